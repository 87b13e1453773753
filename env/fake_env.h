// Test-only Env: files are byte vectors keyed by name, the clock and date
// are fixed, memory figures and settings are settable, and knobs make
// writes fail, so every "cannot write" and "Not enough memory" text can be
// checked exactly.
#ifndef SCINDOR_ENV_FAKE_ENV_H_
#define SCINDOR_ENV_FAKE_ENV_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "env/env.h"

namespace scindor {

using FakeBytes = std::vector<std::uint8_t>;

class FakeEnv : public Env {
 public:
  FakeEnv();

  // Files.
  void SetFile(const std::string& name, FakeBytes bytes);
  void SetTextFile(const std::string& name, const std::string& text);
  bool HasFile(const std::string& name) const;
  const FakeBytes& GetFile(const std::string& name) const;  // must exist
  std::vector<std::string> FileNames() const;
  // Makes name a second name of the existing file existing (a hard link:
  // both names then share one content and one identity).
  void LinkFile(const std::string& name, const std::string& existing);

  // Knobs.
  std::int64_t write_budget =
      -1;  // bytes that may still be written; -1: no limit
  std::set<std::string> fail_create;  // names (or unique prefixes) that fail
  std::set<std::string> fail_read;    // names whose Read throws IoError
  bool fail_rename = false;
  // Folders that CanWriteInFolder refuses, with its reason; every other
  // folder is writable.
  std::map<std::string, std::string> folder_faults;
  MemoryFigures memory;  // returned by Memory(); large figures by default
  std::map<std::string, std::int32_t, std::less<>> settings;
  std::int64_t now_micros = 0;
  std::string now_text = "15/12/2026 10:00:00";
  bool under_debugger = false;
  std::string current_folder = "/work";  // what relative names start from

  std::unique_ptr<File> OpenRead(const std::string& name) override;
  std::unique_ptr<File> Create(const std::string& name) override;
  // Names prefix + ".1", ".2", ...: the first one not present.  Fails when
  // prefix is in fail_create.
  std::unique_ptr<File> CreateUnique(const std::string& prefix,
                                     std::string& name) override;
  bool FileExists(const std::string& name) override;
  std::int64_t FileSize64(const std::string& name) override;
  bool ReadTextFile(const std::string& name, std::string& content,
                    std::string& err) override;
  // current_folder + "/" + name for a relative name, normalised.
  std::string AbsolutePath(const std::string& name) override;
  // One identity per content: names linked with LinkFile share one.
  bool IdentifyFile(const std::string& name, FileIdentity& id) override;
  bool CanWriteInFolder(const std::string& folder,
                        std::string& reason) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& name) override;
  std::optional<std::int32_t> UserInt32(std::string_view name) override;
  MemoryFigures Memory() override { return memory; }
  std::int64_t NowMicros() override { return now_micros; }
  std::string NowText() override { return now_text; }
  bool UnderDebugger() override { return under_debugger; }

 private:
  // Shared with the files open on them: like an open file on a real
  // system, a file being read keeps its bytes when its name is renamed
  // over or removed.
  std::map<std::string, std::shared_ptr<FakeBytes>> files_;
};

}  // namespace scindor

#endif  // SCINDOR_ENV_FAKE_ENV_H_
