// The checks behind the fuzz targets of the readers hartool and the Python
// module use: the lazy reader (harfile/describe.h) alone and against the
// whole-file reader, the shares file reader, and the check of a job's
// output.  Each returns "" when the code behaved and a description of what
// went wrong otherwise; crashes, out-of-bounds accesses and leaks are left
// to the sanitizers.  Every check runs inside a FakeEnv with the modest
// memory figures of LimitFakeMemory.
#ifndef SCINDOR_FUZZ_READERS_H_
#define SCINDOR_FUZZ_READERS_H_

#include <cstdint>
#include <span>
#include <string>

namespace scindor {

// The lazy reader on data: opened, every header described, each one's
// values loaded and its labels made.  Every failure must name the file
// first; a header described must keep its description when its values are
// loaded.
std::string CheckLazyRead(std::span<const std::uint8_t> data);

// The lazy reader and the whole-file reader on the same bytes: where both
// accept the file, the same headers (names, types, dimensions, set and
// element names) with the same values bit for bit.
std::string CheckLazyAgainstWhole(std::span<const std::uint8_t> data);

// The shares file reader on data, for a split into two new elements: it
// accepts rows of one key per key set and one weight per new element, or
// refuses with a message that names the shares file.
std::string CheckSharesFile(std::span<const std::uint8_t> data);

// The check of a fixed small job (a split of the seed v1_mixed) whose
// output holds data: the check never passes an output whose headers are
// not those the run writes (the same names, types, dimensions, set and
// element names, strings and values).
std::string CheckJobOutput(std::span<const std::uint8_t> data);

}  // namespace scindor

#endif  // SCINDOR_FUZZ_READERS_H_
