// Damaged Header Array files through a whole run: every truncation and many
// byte and bit flips of small valid files of each convention and layout,
// and every input the fuzzers ever found (fuzz/regressions).  Each run must
// end with exit status 0 or 1 and the program's own report, leave the
// output of the logical file before the damaged one exactly as a clean run
// makes it, and leave the damaged file's existing output untouched when it
// fails.  Crashes and out-of-bounds accesses are the sanitizer build's to
// catch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "env/env.h"
#include "env/fake_env.h"
#include "fuzz/harness.h"
#include "fuzz/seeds.h"
#include "harfile/harfile.h"
#include "harfile/readhar.h"
#include "harfile/testutil_har.h"

namespace scindor {
namespace {

const std::vector<SeedFile>& Seeds() {
  static const std::vector<SeedFile> seeds = [] {
    std::vector<SeedFile> s;
    std::string msg;
    EXPECT_TRUE(MakeHarSeeds(s, msg)) << msg;
    return s;
  }();
  return seeds;
}

const SeedFile& Seed(const std::string& name) {
  for (const SeedFile& s : Seeds()) {
    if (s.name == name) return s;
  }
  ADD_FAILURE() << "no seed " << name;
  static const SeedFile none;
  return none;
}

// Every seed is a valid file: it reads without a word on the console, and
// its first record says which convention it uses.  (The fuzzers start from
// these files, and the tests below damage them.)
TEST(SeedFilesTest, EveryLayoutAndConventionReads) {
  ASSERT_GE(Seeds().size(), 48u);
  for (const SeedFile& s : Seeds()) {
    SCOPED_TRACE(s.name);
    FakeEnv env;
    env.SetFile(s.name, s.bytes);
    std::unique_ptr<THarFile> har;
    std::ostringstream console;
    std::string msg;
    ASSERT_TRUE(ReadHarFile(s.name, har, console, msg, env)) << msg;
    EXPECT_EQ("", console.str());
    EXPECT_EQ(!s.IsFujitsu, har->IsOldLahey);
    EXPECT_GE(har->NumHeaders(), 1);
    std::vector<Bytes> records;
    EXPECT_TRUE(SplitRecords(s.bytes, s.IsFujitsu, records));
  }
}

struct DamageCase {
  std::string seed;
  int flip_step;  // every flip_step-th byte is inverted
};

// The files damaged: the mixed V1 layouts, sparse storage as the writer
// makes it and as built by hand, a "2R" matrix as the writer turns it into
// a real array, and V3 headers with set details; both conventions.
const DamageCase kDamageCases[] = {
    {"v1_mixed_fj.har", 1},      {"v1_mixed_ol.har", 1},
    {"w_v1_zeros_fj_fj.har", 2}, {"w_v1_zeros_fj_ol.har", 2},
    {"v3_re_fj.har", 1},         {"v3_re_ol.har", 1},
    {"v1_sparse_ol.har", 1},     {"w_v1_2r_fj_fj.har", 2},
};

class DamagedInputTest : public testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override {
    good_ = Seed(GetParam().seed).bytes;
    ASSERT_FALSE(good_.empty());
    is_fujitsu_ = Seed(GetParam().seed).IsFujitsu;
    std::string msg;
    reference_ = ReferenceOutput(good_, msg);
    ASSERT_EQ("", msg);
    ASSERT_FALSE(reference_.empty());
  }

  // Runs the job with damaged as the second input; "" when it behaved.
  std::string RunDamaged(const Bytes& damaged, int& status) {
    return CheckRunPair(good_, damaged, reference_, &status);
  }

  Bytes good_;
  Bytes reference_;
  bool is_fujitsu_ = true;
};

// A file cut short anywhere is refused, unless the cut falls between
// records and what is left is a complete file.
TEST_P(DamagedInputTest, TruncatedAtEveryOffset) {
  int failed = 0;
  for (std::size_t n = 0; n < good_.size(); ++n) {
    const Bytes cut(good_.begin(), good_.begin() + static_cast<long>(n));
    int status = -1;
    const std::string problem = RunDamaged(cut, status);
    if (!problem.empty()) {
      ADD_FAILURE() << "cut at " << n << ": " << problem;
      if (++failed > 5) return;
      continue;
    }
    std::vector<Bytes> records;
    if (status == 0 && !SplitRecords(cut, is_fujitsu_, records)) {
      ADD_FAILURE() << "a file cut inside a record at " << n << " was accepted";
      if (++failed > 5) return;
    }
  }
}

// Every byte inverted in turn (every second byte for the larger files),
// then single bits at random places.
TEST_P(DamagedInputTest, BytesAndBitsFlipped) {
  int failed = 0;
  std::vector<std::pair<std::size_t, std::uint8_t>> flips;
  for (std::size_t at = 0; at < good_.size();
       at += static_cast<std::size_t>(GetParam().flip_step)) {
    flips.emplace_back(at, 0xFF);
  }
  std::mt19937 rng(20261215);
  for (int i = 0; i < 400; ++i) {
    flips.emplace_back(rng() % good_.size(),
                       static_cast<std::uint8_t>(1u << (rng() % 8)));
  }
  for (const auto& [at, mask] : flips) {
    Bytes damaged = good_;
    damaged[at] ^= mask;
    int status = -1;
    const std::string problem = RunDamaged(damaged, status);
    if (!problem.empty()) {
      ADD_FAILURE() << "byte " << at << " xor " << int{mask} << ": " << problem;
      if (++failed > 5) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DamagedInputTest,
                         testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                           std::string name = info.param.seed.substr(
                               0, info.param.seed.size() - 4);
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// Every input a fuzzer found, replayed through the check that found it.
TEST(RegressionInputsTest, EveryFuzzFindingStaysFixed) {
  const std::filesystem::path root = SCINDOR_FUZZ_REGRESSIONS;
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  const std::map<std::string, std::string (*)(std::span<const std::uint8_t>)>
      checks = {{"readhar", &CheckReadHar},
                {"instructions", &CheckInstructions},
                {"run", &CheckRun}};
  int replayed = 0;
  for (const auto& [target, check] : checks) {
    const std::filesystem::path dir = root / target;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      SCOPED_TRACE(entry.path().string());
      std::ifstream f(entry.path(), std::ios::binary);
      const Bytes input((std::istreambuf_iterator<char>(f)),
                        std::istreambuf_iterator<char>());
      EXPECT_EQ("", check(input));
      // The run check also takes every Header Array finding.
      if (target == "readhar") {
        EXPECT_EQ("", CheckRun(input));
      }
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace scindor
