#include "env/settings.h"

#include "env/env.h"

namespace scindor {

bool ReadUserBool(std::string_view name, bool def, Env& env) {
  const std::optional<std::int32_t> v = env.UserInt32(name);
  if (!v) return def;
  return *v != 0;
}

std::int64_t FileSize64(const std::string& path, Env& env) {
  return env.FileSize64(path);
}

std::int32_t FileSizeKB(const std::string& path, Env& env) {
  const std::int64_t s = env.FileSize64(path);
  if (s <= 0) return static_cast<std::int32_t>(s);
  return static_cast<std::int32_t>(s / 1024);
}

void InitEnvironment(Env& env) {
  // The foreground lock timeout and keyboard cues are desktop settings of
  // another platform; the setting is still read so that a present but odd
  // value behaves the same, and nothing is adjusted here.
  (void)ReadUserBool("FlashTaskBar", false, env);
}

}  // namespace scindor
