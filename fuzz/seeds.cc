/*
 * Builds the seed inputs in memory and hands them back as named byte strings; writing them to disk
 * is left to the caller. MakeHarSeeds takes the layouts of V1Seeds and V3Seeds in both marker
 * conventions, stores each file in one FakeEnv and has Rewrite read it back and write it again in
 * either convention. A seed that the project's reader or writer refuses therefore stops the build.
 * The block, instruction and shares seeds are assembled directly, without being read back, so a
 * mistake in those goes unreported here.
 */
#include "fuzz/seeds.h"

#include <memory>
#include <sstream>
#include <utility>

#include "env/env.h"
#include "env/fake_env.h"
#include "harfile/harfile.h"
#include "harfile/readhar.h"
#include "harfile/testutil_har.h"
#include "harfile/writehar.h"

namespace scindor {
namespace {

// The element counts are repeated as literals in this file: 3 for COM in ComDetails and in the
// headers' dimensions, 2 for REG. Changing a list means changing those and the values with them.
const std::vector<std::string> kCom = {"AGR", "MIN", "SER"};
const std::vector<std::string> kReg = {"NORTH", "SOUTH"};

// Set details of a header over COM (and REG when two dimensions).
DetailsSpec ComDetails(const std::string& coef, bool with_reg) {
  // The lists sets, sizes, lists and statuses run in parallel, one entry per dimension. With REG
  // included the sizes are 3 and 2 and the statuses are "kk".
  DetailsSpec d;
  d.coef = coef;
  d.sets = {"COM"};
  d.sizes = {3};
  d.lists = {kCom};
  if (with_reg) {
    d.sets.push_back("REG");
    d.sizes.push_back(2);
    d.lists.push_back(kReg);
  }
  // Built whole rather than assigned from a literal: GCC 12 warns falsely
  // (-Wrestrict) on that assignment in optimised builds.
  d.statuses = std::string(d.sets.size(), 'k');
  return d;
}

// One file of each V1 layout, and one that mixes them.
void V1Seeds(bool fj, std::vector<std::pair<std::string, Bytes>>& out) {
  // These two specs are passed by address or reference to several builders below. The sizes in
  // com_reg fit headers of 3 x 2 cells, those in com fit headers of 3.
  const DetailsSpec com_reg = ComDetails("PROD", true);
  const DetailsSpec com = ComDetails("SHR", false);
  // Puts strings, reals with and without set details, and integers into one file, so that a reader
  // has to change layout between headers.
  out.emplace_back(
      "v1_mixed",
      HarBuilder(fj)
          .Header1C("COM ", "Set COM commodities", 12, kCom)
          .Header1C("REG ", "Set REG regions", 5, kReg)
          .HeaderFull("PROD", "RE", "production by commodity and region",
                      {3, 2, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 6}, &com_reg)
          .HeaderFull("EXPT", "RL", "exports", {3, 1, 1, 1, 1, 1, 1}, {7, 8, 9})
          .Header2I("YRS ", "survey years", 2, 3, {1, 2, 3, 4, 5, 6})
          .bytes());
  out.emplace_back(
      "v1_1c",
      HarBuilder(fj).Header1C("COM ", "Set COM commodities", 4, kCom).bytes());
  out.emplace_back(
      "v1_re", HarBuilder(fj)
                   .Header1C("COM ", "Set COM commodities", 12, kCom)
                   .HeaderFull("SHR ", "RE", "shares|", {3, 1, 1, 1, 1, 1, 1},
                               {0.5f, 0.25f, 0.25f}, &com)
                   .bytes());
  // Mostly zeros: the writer stores these sparse.
  out.emplace_back(
      "v1_zeros",
      HarBuilder(fj)
          .Header1C("COM ", "Set COM commodities", 12, kCom)
          .Header1C("REG ", "Set REG regions", 12, kReg)
          .HeaderFull("SPRS", "RE", "mostly zero", {3, 2, 1, 1, 1, 1, 1},
                      {0, 0, 2.5f, 0, 0, 0}, &com_reg)
          .bytes());
  // Doubles with set details.  (A run stops at a "DE" header over a split
  // set, so the run's damage tests leave this one to the reader's.)
  out.emplace_back(
      "v1_de", HarBuilder(fj)
                   .Header1C("COM ", "Set COM commodities", 12, kCom)
                   .Header1C("REG ", "Set REG regions", 12, kReg)
                   .HeaderFull("DBLE", "DE", "doubles", {3, 2, 1, 1, 1, 1, 1},
                               {0, 1.25f, 0, 0, 0, 0}, &com_reg)
                   .bytes());
  // Two nonzero values of a three-cell header, one per record. Positions count from 1, and the
  // first argument of SparseRecord counts down to 1 at the last record. Read in full the cells are
  // 4.5, 0 and -1.
  out.emplace_back(
      "v1_sparse",
      HarBuilder(fj)
          .Header1C("COM ", "Set COM commodities", 12, kCom)
          .Name("SPSE")
          .Desc("RE", "SPSE", "stored sparse", {7, 3, 1, 1, 1, 1, 1, 1})
          .Details(com)
          .SparseStart(2, 4, 4)
          .SparseRecord(2, 2, {1}, {4.5f})
          .SparseRecord(1, 2, {3}, {-1.0f})
          .bytes());
  out.emplace_back("v1_dl",
                   HarBuilder(fj)
                       .HeaderFull("DBL ", "DL", "doubles without sets",
                                   {2, 2, 1, 1, 1, 1, 1}, {0, 0, 0, 1e30f})
                       .Header1C("COM ", "Set COM commodities", 12, kCom)
                       .bytes());
  // A single block covers rows 1 to 3 and columns 1 to 2 of a 3 x 2 matrix, so it carries all six
  // values.
  out.emplace_back("v1_2r",
                   HarBuilder(fj)
                       .Header1C("COM ", "Set COM commodities", 12, kCom)
                       .Name("TWOR")
                       .Desc("2R", "FULL", "a real matrix", {2, 3, 2})
                       .RealBlock2R(1, 3, 2, 1, 3, 1, 2, {1, 2, 3, 4, 5, 6})
                       .bytes());
  // The values include a negative and 40000, which is beyond a signed 16-bit integer, so a reader
  // that narrowed them would change the data.
  out.emplace_back(
      "v1_2i", HarBuilder(fj)
                   .Header2I("INTS", "integers", 3, 2, {1, -2, 3, 40000, 5, 6})
                   .Header1C("COM ", "Set COM", 12, kCom)
                   .bytes());
}

// Only the type and the dimensions differ between the V3 seeds; the long name is shared.
V3Spec V3(std::string type, std::vector<std::int64_t> dims) {
  V3Spec v;
  v.type = std::move(type);
  v.dims = std::move(dims);
  v.long_name = "a V3 header";
  return v;
}

void V3Seeds(bool fj, std::vector<std::pair<std::string, Bytes>>& out) {
  // Each spec declares the dimensions that V3Sizes repeats further down, and the two must stay in
  // step.
  const V3Spec rl = V3("rl", {3});
  const V3Spec re = V3("re", {3, 2});
  const V3Spec dl = V3("dl", {2});
  const V3Spec il = V3("il", {3, 2});
  out.emplace_back("v3_rl",
                   HarBuilder(fj)
                       .Header1C("COM ", "Set COM commodities", 12, kCom)
                       .V3Head("V3RL", rl)
                       .V3Start()
                       .V3Sizes({3})
                       .V3Data(1, {1.5f, 2.5f, 3.5f})
                       .bytes());
  // The six values come in two records of 4 and 2, numbered down to 1. The break is not at a
  // multiple of 3, the first dimension, so a reader must carry its place across records. COM
  // appears here only through the set details.
  out.emplace_back("v3_re", HarBuilder(fj)
                                .V3Head("V3RE", re)
                                .DetailsV3(ComDetails("V3RE", true), re)
                                .V3Start()
                                .V3Sizes({3, 2})
                                .V3Data(2, {1, 2, 3, 4})
                                .V3Data(1, {5, 6})
                                .bytes());
  // Both values are exact in single precision too, so converting these doubles to singles loses
  // nothing.
  out.emplace_back("v3_dl",
                   HarBuilder(fj)
                       .Header1C("COM ", "Set COM commodities", 12, kCom)
                       .V3Head("V3DL", dl)
                       .V3Start()
                       .V3Sizes({2})
                       .V3DataDbl(1, {0.125, -1e10})
                       .bytes());
  out.emplace_back("v3_il",
                   HarBuilder(fj)
                       .Header1C("COM ", "Set COM commodities", 12, kCom)
                       .V3Head("V3IL", il)
                       .V3Start()
                       .V3Sizes({3, 2})
                       .V3DataInt(1, {1, 2, 3, 4, 5, 6})
                       .bytes());
}

// Reads name from env and writes it back as out_name in the convention
// IsFujitsu, through the project's reader and writer.
bool Rewrite(FakeEnv& env, const std::string& name, const std::string& out_name,
             bool IsFujitsu, std::string& msg) {
  // Anything printed to the console while reading counts as a failure, even if the read succeeded,
  // because a seed is meant to be read without remarks.
  std::unique_ptr<THarFile> har;
  std::ostringstream console;
  if (!ReadHarFile(name, har, console, msg, env)) return false;
  if (!console.str().empty()) {
    msg = "unexpected console output: " + console.str();
    return false;
  }
  // The flag is the reverse of IsFujitsu and must be set before the write, since har was filled
  // from a file that may use the other convention.
  har->IsOldLahey = !IsFujitsu;
  std::string bad_header;
  // Each file in its own convention, as the program writes.
  WriteOptions options;
  options.default_markers = false;
  // The name and the time are constants, so these arguments do not make the written bytes vary
  // from one run to the next.
  if (!WriteHarFile(out_name, "fuzzseed", "15/12/2026 10:00:00", har.get(),
                    bad_header, msg, env, options)) {
    return false;
  }
  // The caller fetches the bytes by this name straight afterwards, so a write counts as done only
  // if the file is there.
  return env.HasFile(out_name);
}

}  // namespace

// Both outputs are cleared first. The 13 layouts in two conventions, each with its two writer
// copies, give 78 seeds. On failure seeds keeps what was built up to that point, so it is of use
// only when the result is true.
bool MakeHarSeeds(std::vector<SeedFile>& seeds, std::string& msg) {
  msg.clear();
  seeds.clear();
  FakeEnv env;
  bool ok = true;
  for (bool fj : {true, false}) {
    std::vector<std::pair<std::string, Bytes>> built;
    V1Seeds(fj, built);
    V3Seeds(fj, built);
    const std::string suffix = fj ? "_fj" : "_ol";
    for (auto& [stem, bytes] : built) {
      const std::string name = stem + suffix + ".har";
      // The file has to be stored before the next statement moves its bytes into the seed; Rewrite
      // then finds it by name.
      env.SetFile(name, bytes);
      seeds.push_back({name, std::move(bytes), fj, false});
      // The writer's copy, in the other convention for half of them, so
      // that both conventions get writer-made files of every layout.
      for (bool out_fj : {true, false}) {
        // The name shows the source convention first and the written one second: v1_1c_fj.har
        // gives w_v1_1c_fj_fj.har and w_v1_1c_fj_ol.har.
        const std::string out_name =
            "w_" + stem + suffix + (out_fj ? "_fj" : "_ol") + ".har";
        if (!Rewrite(env, name, out_name, out_fj, msg)) {
          msg = name + " -> " + out_name + ": " + msg;
          ok = false;
          break;
        }
        seeds.push_back({out_name, env.GetFile(out_name), out_fj, true});
      }
      // A break leaves one loop only, so ok carries the failure outwards through the remaining
      // two.
      if (!ok) break;
    }
    if (!ok) break;
  }
  return ok;
}

std::vector<SeedFile> InstructionSeeds() {
  // Text has no record markers, so the convention flag is just left at its default of true.
  auto text = [](std::string name, std::string s) {
    return SeedFile{std::move(name), Bytes(s.begin(), s.end()), true, false};
  };
  // The first text mixes line ends, letter case, tabs and number forms. In weights.txt 1e38 and
  // 3.4e38 each fit a single, but their sum does not. In ctrlz.txt the blank after \x1A ends the
  // escape; a hex digit there would become part of it.
  return {
      text("job.txt",
           "! split agriculture\r\n"
           "FILE: base d base.har basesplit.har\r\n"
           "file: upd S upd.har updsplit.har   ! second file\r\n"
           "SPLIT: AGR crops 40 livestock 35 othagr 25\r\n"
           "split: SER\tpub 1.5e1 priv .5 oth -1\n"),
      text("splits_only.txt",
           "SPLIT: A a1 1 a2 2\nSPLIT: B b1 -1 b2 -1\nSPLIT: C c1 0 c2 0\n"),
      text("errors.txt", "FILE: base x base.har out.har\n"),
      text("ctrlz.txt", "SPLIT: A b 1 c 2\n\x1A junk\n"),
      text("weights.txt", "SPLIT: AGR p 1e38 q 3.4e38 r +007. s -.25E-3\n"),
      text("shares.txt",
           "SPLIT: AGR crops 40 livestock 35 othagr 25\n"
           "SHARES: agr shares.csv\nSPLIT: A a1 1 a2 2\nSHARES: A a.csv\n"),
  };
}

std::vector<SeedFile> BlockSeeds() {
  std::vector<SeedFile> seeds;
  for (const bool fj : {true, false}) {
    const std::string suffix = fj ? "_fj.har" : "_ol.har";
    // 4 x 3 cells: column 1, then rows 1..2 and 3..4 of columns 2..3.
    HarBuilder full(fj);
    // The first number of the last seven records counts them down from 7 to 1, so an added block
    // means renumbering those before it. Each pointer record starts with the first and last index
    // of a dimension: 1, 4, 2, 2 is rows 1 to 4 of column 2. Three blocks of 4 fill the 12 cells.
    full.Header1C("COM ", "Set COM commodities", 12, kCom)
        .Name("FULL")
        .Desc("RL", "FULL", "three blocks", {7, 4, 3, 1, 1, 1, 1, 1})
        .DimRecord(7, {4, 3, 1, 1, 1, 1, 1})
        .PointerRecord(6, {1, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
        .FullData(5, {1, 2, 3, 4})
        .PointerRecord(4, {1, 4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
        .FullData(3, {5, 6, 7, 8})
        .PointerRecord(2, {1, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
        .FullData(1, {9, 10, 11, -12});
    seeds.push_back({"blocks_full" + suffix, full.bytes(), fj, false});
    HarBuilder sparse(fj);
    // Five nonzero values among 10 x 2 cells, spread over records of 2, 1 and 2. Positions run
    // down the columns from 1, so 12 is row 2 of column 2 and 20 is the last cell.
    sparse.Name("SPRS")
        .Desc("RL", "SPSE", "three records", {7, 10, 2, 1, 1, 1, 1, 1})
        .SparseStart(5, 4, 4)
        .SparseRecord(3, 5, {1, 4}, {1.5f, -2})
        .SparseRecord(2, 5, {5}, {3})
        .SparseRecord(1, 5, {12, 20}, {4, 5e30f})
        .Header1C("COM ", "Set COM commodities", 12, kCom);
    seeds.push_back({"blocks_sparse" + suffix, sparse.bytes(), fj, false});
    HarBuilder ints(fj);
    // One column per block, with the first argument counting the blocks down to 1. The 3 x 3
    // matrix is complete after the third.
    ints.Name("INTS")
        .Desc("2I", "FULL", "three blocks", {2, 3, 3})
        .IntBlock(3, 3, 3, 1, 3, 1, 1, {1, -2, 3})
        .IntBlock(2, 3, 3, 1, 3, 2, 2, {4, 5, 6})
        .IntBlock(1, 3, 3, 1, 3, 3, 3, {7, 8, 40000});
    seeds.push_back({"blocks_ints" + suffix, ints.bytes(), fj, false});
  }
  return seeds;
}

std::vector<SeedFile> SharesSeeds() {
  auto text = [](std::string name, std::string s) {
    return SeedFile{std::move(name), Bytes(s.begin(), s.end()), true, false};
  };
  // In reg.csv livestock comes before crops, so weights must be matched by heading and not by
  // place. In two_keys.csv EU appears twice and only the pair of keys tells the rows apart. The
  // semicolons in semicolon.csv leave 50,5 as one field, and "a""b" in quoted.csv stands for a"b.
  return {
      text("reg.csv", "REG,livestock,crops\nEU,30,50\n\"USA\",20,60\n"),
      text("two_keys.csv",
           "REG,ACTS,crops,livestock\nEU,a1,1,2\nEU,a2,1,1\nUS,a1,0,1e3\n"),
      text("semicolon.csv", "REG;crops;livestock\r\nEU;50,5;30\r\n"),
      text("quoted.csv",
           "\n;;\n\"REG\";\"crops\";livestock \n\"a\"\"b\";1;2\n"),
      text("blanks.csv",
           " \"REG\" ,\tcrops ,\"livestock\"\n EU , .5 , 1.5E-1\n"),
  };
}

}  // namespace scindor
