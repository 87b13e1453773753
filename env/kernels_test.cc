#include "env/kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace scindor {
namespace {

// The widest set this machine runs, as the choice must find it.
KernelSet Widest() {
  if (KernelSetRuns(KernelSet::kAvx2)) return KernelSet::kAvx2;
  if (KernelSetRuns(KernelSet::kSse2)) return KernelSet::kSse2;
  return KernelSet::kPortable;
}

TEST(ChooseKernelSet, ReferenceVariableForcesTheReference) {
  struct Case {
    const char* value;  // of SCINDOR_REFERENCE; null: not set
    bool forced;
  };
  const Case kCases[] = {
      {nullptr, false}, {"", false},   {"0", false},
      {"1", true},      {"yes", true}, {"00", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    EXPECT_EQ(c.forced ? KernelSet::kReference : Widest(),
              ChooseKernelSet(c.value));
  }
}

TEST(KernelSetRuns, ReferenceAndPortableRunEverywhere) {
  EXPECT_TRUE(KernelSetRuns(KernelSet::kReference));
  EXPECT_TRUE(KernelSetRuns(KernelSet::kPortable));
#if defined(SCINDOR_X86_KERNELS)
  EXPECT_TRUE(KernelSetRuns(KernelSet::kSse2));
#else
  EXPECT_FALSE(KernelSetRuns(KernelSet::kSse2));
  EXPECT_FALSE(KernelSetRuns(KernelSet::kAvx2));
#endif
}

// The process's choice is made once, so each case runs in a process of its
// own: the test program started again for this test alone ("threadsafe"),
// the variable set before anything asks for the choice.  The exit code
// carries the set chosen.
int ExitCodeOf(KernelSet set) { return 10 + static_cast<int>(set); }

TEST(ProcessKernelSetDeathTest, FollowsTheReferenceVariable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv(kReferenceVariable, "1", 1);
        std::exit(ExitCodeOf(ProcessKernelSet()));
      },
      testing::ExitedWithCode(ExitCodeOf(KernelSet::kReference)), "");
  EXPECT_EXIT(
      {
        ::unsetenv(kReferenceVariable);
        std::exit(ExitCodeOf(ProcessKernelSet()));
      },
      testing::ExitedWithCode(ExitCodeOf(Widest())), "");
}

}  // namespace
}  // namespace scindor
