// Per-user settings, the start-up adjustments and the file-size query,
// each asked of the Env it is given.
// Nothing here can fail: a missing setting gives its default, a missing file
// gives -1.
#ifndef SCINDOR_ENV_SETTINGS_H_
#define SCINDOR_ENV_SETTINGS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "env/env.h"

namespace scindor {

// The named per-user setting read as a boolean (non-zero = true), or def.
bool ReadUserBool(std::string_view name, bool def, Env& env);

// Size in bytes of the named file, or -1 when there is none.
std::int64_t FileSize64(const std::string& path, Env& env);

// -1 when missing, 0 when empty, else the size div 1024 (1..1023 bytes: 0).
std::int32_t FileSizeKB(const std::string& path, Env& env);

// Start-up of the environment: reads "FlashTaskBar" and makes the desktop
// adjustments, which do nothing on this platform.  The program calls it when
// a job starts, so that nothing else touches the settings store.
void InitEnvironment(Env& env);

}  // namespace scindor

#endif  // SCINDOR_ENV_SETTINGS_H_
