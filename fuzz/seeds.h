// Small valid inputs for the fuzz targets and the robustness tests: Header
// Array files of every header layout the reader knows (V1 "1C", "2I", "2R",
// "RL", "RE" full and sparse, "DL"/"DE"; V3 "rl", "re", "dl", "il"), each in
// both record-marker conventions, built record by record with HarBuilder,
// plus what the project's own writer makes of each of them, again in both
// conventions.  Every file declares the set COM whose first element AGR is
// the one the fixed job of the whole-run target splits.
#ifndef SCINDOR_FUZZ_SEEDS_H_
#define SCINDOR_FUZZ_SEEDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "lheyfile/coding.h"

namespace scindor {

struct SeedFile {
  std::string name;  // file name without folder, e.g. "v1_sets_fj.har"
  Bytes bytes;
  bool IsFujitsu = true;
  bool from_writer = false;  // made by WriteHarFile rather than HarBuilder
};

// Builds every seed file, the writer's copies in a private FakeEnv.  On a
// seed the reader or the writer refuses, returns false with the
// reason in msg.
[[nodiscard]] bool MakeHarSeeds(std::vector<SeedFile>& seeds, std::string& msg);

// Instruction files for the instruction-reader target: the forms of every
// keyword, comments, line ends and limits.
std::vector<SeedFile> InstructionSeeds();

// Shares files for the shares-reader target, for a split into the two new
// elements crops and livestock: one and two key sets, both separators,
// quoted fields, comments and blank lines.
std::vector<SeedFile> SharesSeeds();

// Header Array files for the value-reading targets whose numeric headers
// (without set details)
// hold their values in several blocks or records, in the array's order (a
// full real header in three blocks, a sparse one over three records, an
// integer matrix in three blocks), in both conventions: what a window or a
// stretch passed over must cross.  Kept out of MakeHarSeeds, whose files
// the robustness tests damage one by one.
std::vector<SeedFile> BlockSeeds();

// The split the whole-run target and the robustness tests apply: AGR, an
// element of COM in every seed file, into two new elements.
inline constexpr std::string_view kSeedSplitLine =
    "SPLIT: AGR crops 1 livestock 3";

}  // namespace scindor

#endif  // SCINDOR_FUZZ_SEEDS_H_
