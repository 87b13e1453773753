#include "app/write_options.h"

#include <gtest/gtest.h>

#include <optional>

#include "env/env.h"
#include "env/fake_env.h"

namespace scindor {
namespace {

// The program's options: each file in the convention its own record names,
// and the sparse threshold of "UseSparse".
TEST(UserWriteOptions, FromUseSparseSetting) {
  FakeEnv env;
  EXPECT_FALSE(UserWriteOptions(env).default_markers);
  EXPECT_EQ(60, UserWriteOptions(env).sparse_threshold);  // missing: true
  env.settings["UseSparse"] = 0;
  EXPECT_EQ(100, UserWriteOptions(env).sparse_threshold);
  env.settings["UseSparse"] = 1;
  EXPECT_EQ(60, UserWriteOptions(env).sparse_threshold);
}

// The split's threads: none but the caller's unless the user asks; 0 asks
// for one a processor; never more than kMostSplitThreads.
TEST(UserWriteOptions, SplitThreadsFromSetting) {
  struct Case {
    std::optional<std::int32_t> setting;
    int processors;
    std::int32_t want;
  };
  const Case cases[] = {
      {std::nullopt, 8, 1},
      {1, 8, 1},
      {-3, 8, 1},
      {0, 1, 1},
      {0, 2, 2},
      {0, 15, 4},
      {3, 1, 3},
      {9, 2, kMostSplitThreads},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, SplitThreadsFor(c.setting, c.processors))
        << c.setting.value_or(-99) << " on " << c.processors;
  }
  FakeEnv env;
  EXPECT_EQ(1, UserWriteOptions(env).split_threads);
  env.settings["SplitThreads"] = 3;
  EXPECT_EQ(3, UserWriteOptions(env).split_threads);
}

}  // namespace
}  // namespace scindor
