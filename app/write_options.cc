/*
 * Turns the per-user UseSparse setting into write options, looked up at each call.
 */
#include "app/write_options.h"

#include "env/settings.h"

namespace scindor {

WriteOptions UserWriteOptions() {
  WriteOptions options;
  options.sparse_threshold = ReadUserBool("UseSparse", true) ? 60 : 100;
  options.default_markers = false;
  return options;
}

}  // namespace scindor
