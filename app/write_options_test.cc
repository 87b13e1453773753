#include "app/write_options.h"

#include <gtest/gtest.h>

#include "env/env.h"
#include "env/fake_env.h"

namespace scindor {
namespace {

// The program's options: each file in the convention its own record names,
// and the sparse threshold of "UseSparse".
TEST(UserWriteOptions, FromUseSparseSetting) {
  FakeEnv env;
  ScopedEnv use(env);
  EXPECT_FALSE(UserWriteOptions().default_markers);
  EXPECT_EQ(60, UserWriteOptions().sparse_threshold);  // missing: true
  env.settings["UseSparse"] = 0;
  EXPECT_EQ(100, UserWriteOptions().sparse_threshold);
  env.settings["UseSparse"] = 1;
  EXPECT_EQ(60, UserWriteOptions().sparse_threshold);
}

}  // namespace
}  // namespace scindor
