// The write options the program writes its outputs with, read from the
// user's settings.
#ifndef SCINDOR_APP_WRITE_OPTIONS_H_
#define SCINDOR_APP_WRITE_OPTIONS_H_

#include <cstdint>
#include <optional>

#include "env/env.h"
#include "harfile/harfile.h"

namespace scindor {

// The most threads a split is given: the leaf loop is bound by memory, and
// more threads only add to the CPU time.
inline constexpr std::int32_t kMostSplitThreads = 4;

// The threads a split is given for the setting "SplitThreads" (absent: no
// value) on a machine where the process may run on `processors`
// processors: none but the caller's when the setting is absent, 1 or
// negative (the default: on the benchmark the pool saves no time, see
// docs/benchmark.md); one a processor for 0; else the number set; at most
// kMostSplitThreads.
std::int32_t SplitThreadsFor(std::optional<std::int32_t> setting,
                             int processors);

// The write options of the user's settings in env: a sparse threshold of 60
// when the per-user setting "UseSparse" is true (its default), 100 (never) when
// it is false; each file in its own convention; the split's threads by
// SplitThreadsFor.
WriteOptions UserWriteOptions(Env& env);

}  // namespace scindor

#endif  // SCINDOR_APP_WRITE_OPTIONS_H_
