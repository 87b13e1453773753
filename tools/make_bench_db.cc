// Writes a Header Array file shaped like a large multi-region database, for
// timing the whole job at a chosen size, with the project's own writer.
//
// Sets, each declared by a string header: REG (140 regions), COM (65
// commodities), ACTS (70 activities), SRC (domestic, imported), MAR (3
// margin commodities), FAC (5 endowments), YEAR (the scale: one element
// per period) and DREG (detailed regions: about 100 x the square root of
// the scale, 141 at scale 2, 447 at 20, 894 at 80).  Real headers over
// combinations of them, the large ones with YEAR as their last dimension,
// so that the file grows in proportion to the scale while their shape
// stays the same:
//   COM*SRC*ACTS*REG*YEAR, COM*REG*REG*YEAR, MAR*COM*REG*REG*YEAR,
//   COM*COM*REG*YEAR, COM*ACTS*REG*YEAR, FAC*ACTS*REG*YEAR, COM*REG*YEAR,
//   and small ones without YEAR;
// most are dense; a few mostly zero ones, without YEAR, go out in sparse
// storage.  Last come three mostly zero headers over pairs of detailed
// regions, COM*DREG*DREG, COM*SRC*DREG*DREG and MAR*COM*DREG*DREG (15, 10
// and 20 % of their cells non-zero), stored sparse: their entry counts grow
// with the number of regions, as in a real multi-region database, and so
// also in proportion to the scale (about 12 million entries, 99 MB, at
// scale 20, the largest header 62 MB of them).
// Besides: a long string header (commodity descriptions), two integer
// headers and a real header over sets that are never split.
// About 56 MB of file per unit of scale (51 MB without the detailed
// regions, as the file was before they came).
//
// Usage: make_bench_db FILE SCALE
// Prints one line per real header, "NAME SET*SET*... SIZE*SIZE*...", so that
// a caller can work out the number of cells of any expanded output.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "env/env.h"
#include "harfile/build.h"
#include "harfile/harfile.h"
#include "harfile/writehar.h"

namespace scindor {
namespace {

constexpr std::string_view kProg = "make_bench_db";

using NamedSet = SetSpec;

std::vector<std::string> Numbered(const std::string& stem, int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%03d", stem.c_str(), i);
    v.emplace_back(buf);
  }
  return v;
}

// A small, fast, reproducible generator (xorshift64*).
class Random {
 public:
  explicit Random(std::uint64_t seed) : s_(seed | 1) {}
  std::uint64_t Next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 2685821657736338717ULL;
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  std::uint64_t s_;
};

bool AddStrings(THarFile& file, const std::string& header,
                const std::string& long_name,
                const std::vector<std::string>& strings, std::int32_t len,
                std::string& msg) {
  std::unique_ptr<THeadRecz> head;
  return MakeSetHeader(head, header, long_name, strings, len, msg) &&
         AddHeaderNil(&file, head, msg);
}

bool AddSet(THarFile& file, const std::string& header, const NamedSet& set,
            std::string& msg) {
  return AddStrings(file, header, "Set " + set.name, set.elements,
                    LongestName(set.elements), msg);
}

// A real header with set details over dims (dimension 1 first).  density
// is the share of cells that hold a value; the others stay zero.
bool AddReal(THarFile& file, const std::string& header,
             const std::string& long_name,
             const std::vector<const NamedSet*>& dims, double density,
             std::uint64_t seed, std::ostream& manifest, std::string& msg,
             Env& env) {
  std::vector<NamedSet> sets;
  std::string names;
  std::string sizes;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    sets.push_back(*dims[i]);
    if (i > 0) {
      names += '*';
      sizes += '*';
    }
    names += dims[i]->name;
    sizes += std::to_string(dims[i]->elements.size());
  }
  std::unique_ptr<THeadRecz> head;
  if (!MakeRealHeader(env, head, header, long_name, sets, msg)) return false;
  Random rnd(seed);
  float* v = head->HeadMat.Data();
  const std::int64_t n = head->HeadMat.NumElements();
  if (density >= 1.0) {
    for (std::int64_t i = 0; i < n; ++i) {
      v[i] = static_cast<float>(0.5 + 999.5 * rnd.Unit());
    }
  } else {
    for (std::int64_t i = 0; i < n; ++i) {
      if (rnd.Unit() < density)
        v[i] = static_cast<float>(1.0 + 99.0 * rnd.Unit());
    }
  }
  manifest << header << ' ' << names << ' ' << sizes << '\n';
  return AddHeaderNil(&file, head, msg);
}

bool AddInts(THarFile& file, const std::string& header,
             const std::string& long_name, std::int32_t rows, std::int32_t cols,
             std::string& msg, Env& env) {
  std::unique_ptr<THeadRecz> head;
  if (!MakeIntHeader(env, head, header, long_name, rows, cols, msg))
    return false;
  for (std::int32_t r = 0; r < rows; ++r) {
    for (std::int32_t c = 0; c < cols; ++c) {
      head->IntMat->At(r, c) = 1000 * (r + 1) + c;
    }
  }
  return AddHeaderNil(&file, head, msg);
}

// The number of detailed regions at a scale: cells over pairs of them grow
// in proportion to the scale, as the rest of the file does.
int DetailedRegions(int scale) {
  return static_cast<int>(std::lround(100.0 * std::sqrt(scale)));
}

bool MakeDatabase(const std::string& name, int scale, std::ostream& manifest,
                  std::string& msg, Env& env) {
  const NamedSet reg{"REG", Numbered("r", 140)};
  const NamedSet com{"COM", Numbered("c", 65)};
  const NamedSet acts{"ACTS", Numbered("a", 70)};
  const NamedSet src{"SRC", {"dom", "imp"}};
  const NamedSet mar{"MAR", {"otp", "wtp", "atp"}};
  const NamedSet fac{"FAC", {"land", "unsklab", "sklab", "capital", "natres"}};
  const NamedSet year{"YEAR", Numbered("y", scale)};
  const NamedSet dreg{"DREG", Numbered("d", DetailedRegions(scale))};

  std::unique_ptr<THarFile> file;
  if (!NewHarFile(file, kProg, env.NowText(), msg)) return false;
  THarFile& f = *file;
  bool ok = AddSet(f, "H1", reg, msg) && AddSet(f, "H2", com, msg) &&
            AddSet(f, "H3", acts, msg) && AddSet(f, "H4", src, msg) &&
            AddSet(f, "H5", mar, msg) && AddSet(f, "H6", fac, msg) &&
            AddSet(f, "H7", year, msg) && AddSet(f, "H8", dreg, msg);
  if (!ok) return false;

  std::vector<std::string> descriptions;
  for (const std::string& c : com.elements) {
    descriptions.push_back("Commodity " + c + ", description of forty chars");
  }
  ok = AddStrings(f, "CDES", "commodity descriptions", descriptions, 40, msg) &&
       AddInts(f, "DIMS", "set sizes by year", 7, scale, msg, env) &&
       AddInts(f, "FLAG", "model flags", 10, 4, msg, env);
  if (!ok) return false;

  struct RealSpec {
    const char* header;
    const char* long_name;
    std::vector<const NamedSet*> dims;
    double density;
  };
  const std::vector<RealSpec> reals = {
      {"VDFB",
       "domestic purchases by firms at basic prices",
       {&com, &acts, &reg, &year},
       1.0},
      {"VDFP",
       "domestic purchases by firms at purchasers' prices",
       {&com, &acts, &reg, &year},
       1.0},
      {"VMFB",
       "imported purchases by firms at basic prices",
       {&com, &acts, &reg, &year},
       1.0},
      {"VFSR",
       "firms' purchases by source",
       {&com, &src, &acts, &reg, &year},
       1.0},
      {"VXSB",
       "bilateral exports at basic prices",
       {&com, &reg, &reg, &year},
       1.0},
      {"VFOB",
       "bilateral exports at world prices",
       {&com, &reg, &reg, &year},
       1.0},
      {"VCIF",
       "bilateral imports at world prices",
       {&com, &reg, &reg, &year},
       1.0},
      {"VMSB",
       "bilateral imports at basic prices",
       {&com, &reg, &reg, &year},
       1.0},
      {"VTWR",
       "margins on bilateral trade",
       {&mar, &com, &reg, &reg, &year},
       1.0},
      {"VTMS", "margins by route, base period", {&mar, &com, &reg, &reg}, 0.08},
      {"MAKB", "make matrix, base period", {&com, &acts, &reg}, 0.04},
      {"IOTB", "commodity by commodity flows", {&com, &com, &reg, &year}, 1.0},
      {"EVFB", "endowments by activity", {&fac, &acts, &reg, &year}, 1.0},
      {"VDPB",
       "private household domestic purchases",
       {&com, &reg, &year},
       1.0},
      {"VMPB",
       "private household imported purchases",
       {&com, &reg, &year},
       1.0},
      {"VDGB", "government domestic purchases", {&com, &reg, &year}, 1.0},
      {"VMGB", "government imported purchases", {&com, &reg, &year}, 1.0},
      {"VDIB", "investment domestic purchases", {&com, &reg, &year}, 1.0},
      {"VMIB", "investment imported purchases", {&com, &reg, &year}, 1.0},
      {"VST", "margin exports", {&mar, &reg, &year}, 1.0},
      {"SAVE", "savings", {&reg, &year}, 1.0},
      {"POP", "population", {&reg, &year}, 1.0},
      {"ESBD",
       "Armington elasticity, domestic and imported",
       {&com, &reg},
       1.0},
      {"ESBM", "Armington elasticity among sources", {&com, &reg}, 1.0},
      {"ESBT", "transformation elasticity", {&acts, &reg}, 1.0},
      {"ESBV", "substitution elasticity, value added", {&acts, &reg}, 1.0},
      {"ETRE", "endowment transformation elasticity", {&fac, &reg}, 1.0},
      {"INCP", "income parameters|", {&com, &reg}, 1.0},
      {"SUBP", "substitution parameters", {&com, &reg}, 1.0},
      {"TARF", "bilateral tariff rates", {&com, &reg, &reg}, 0.15},
      {"DIST", "distances between regions", {&reg, &reg}, 1.0},
      {"TECH", "technology flags", {&com, &acts}, 0.05},
      {"MSHR", "margin shares@", {&mar, &com}, 1.0},
      {"DXSB",
       "bilateral exports between detailed regions",
       {&com, &dreg, &dreg},
       0.15},
      {"DSSB",
       "bilateral sales by source between detailed regions",
       {&com, &src, &dreg, &dreg},
       0.10},
      {"DTWR",
       "margins on routes between detailed regions",
       {&mar, &com, &dreg, &dreg},
       0.20},
  };
  std::uint64_t seed = 20260101;
  for (const RealSpec& r : reals) {
    if (!AddReal(f, r.header, r.long_name, r.dims, r.density, ++seed, manifest,
                 msg, env)) {
      return false;
    }
  }
  std::string bad_header;
  return WriteHarFile(name, kProg, env.NowText(), file.get(), bad_header, msg,
                      env);
}

}  // namespace
}  // namespace scindor

int main(int argc, char** argv) {
  int scale = 0;
  if (argc == 3) {
    const std::string_view s = argv[2];
    const auto [end, ec] =
        std::from_chars(s.data(), s.data() + s.size(), scale);
    if (ec != std::errc() || end != s.data() + s.size()) scale = 0;
  }
  if (scale < 1 || scale > 1000) {
    std::cerr << "usage: make_bench_db FILE SCALE   (SCALE 1..1000, about 56 "
                 "MB of file each)\n";
    return 2;
  }
  std::string msg;
  const std::unique_ptr<scindor::Env> env = scindor::NewPosixEnv();
  if (!scindor::MakeDatabase(argv[1], scale, std::cout, msg, *env)) {
    std::cerr << "make_bench_db: cannot write " << argv[1] << ": " << msg
              << '\n';
    return 1;
  }
  return 0;
}
