/*
 * Turns the user's settings, read through env, into write options, with SplitThreadsFor limiting
 * the thread count.
 */
#include "app/write_options.h"

#include <algorithm>
#include <optional>

#include "env/env.h"
#include "env/settings.h"
#include "newdim/split_pool.h"

namespace scindor {

std::int32_t SplitThreadsFor(std::optional<std::int32_t> setting,
                             int processors) {
  if (!setting || *setting == 1 || *setting < 0) return 1;
  // On 15 processors, 0 asks for 15 and gets 4, and 3 stays 3; a processor count of 0 still yields
  // 1.
  const int want = *setting == 0 ? processors : *setting;
  return static_cast<std::int32_t>(std::clamp(want, 1, kMostSplitThreads));
}

WriteOptions UserWriteOptions(Env& env) {
  WriteOptions options;
  options.sparse_threshold = ReadUserBool("UseSparse", true, env) ? 60 : 100;
  options.default_markers = false;
  options.split_threads = SplitThreadsFor(env.UserInt32("SplitThreads"),
                                          SplitPool::ProcessorsAvailable());
  return options;
}

}  // namespace scindor
