/*
 * Stands in for the file system, memory figures and user settings with data held in memory, so
 * code can run without a disk. Names map to shared byte buffers, and opening or creating a file
 * hands out a FakeFile that shares the buffer but keeps its own position. What one handle writes
 * is thus seen at once through other handles and linked names on that buffer. Faults are set
 * beforehand in the environment's fields and show up as null handles, exceptions, short writes or
 * false.
 */
#include "env/fake_env.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace scindor {
namespace {

class FakeFile final : public File {
 public:
  FakeFile(FakeEnv& env, std::shared_ptr<FakeBytes> bytes, bool fail_read)
      : env_(env),
        owned_(std::move(bytes)),
        bytes_(*owned_),
        fail_read_(fail_read) {}

  std::int64_t Read(std::span<std::uint8_t> dst) override {
    if (fail_read_) throw IoError("read error (injected)");
    // The position may lie past the end after a Seek, so it is tested first; the unsigned
    // subtraction would wrap otherwise.
    const std::size_t n =
        pos_ >= bytes_.size() ? 0 : std::min(dst.size(), bytes_.size() - pos_);
    if (n > 0) std::memcpy(dst.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }

  // All or nothing: with 10 bytes, position 8 and n = 3, the view is empty and the position stays
  // 8. The view points into the shared buffer, so a write that grows the file can leave it
  // dangling.
  std::span<const std::uint8_t> Borrow(std::size_t n) override {
    if (fail_read_) throw IoError("read error (injected)");
    if (pos_ > bytes_.size() || bytes_.size() - pos_ < n) return {};
    const std::span<const std::uint8_t> view(bytes_.data() + pos_, n);
    pos_ += n;
    return view;
  }

  bool Skip(std::size_t n) override {
    if (fail_read_) throw IoError("read error (injected)");
    if (pos_ > bytes_.size() || bytes_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }

  std::int64_t Write(std::span<const std::uint8_t> src) override {
    std::size_t n = src.size();
    // The budget is shared by all files of the environment, and a negative one means no limit.
    // With 10 left, writes of 8 and 5 bytes return 8 and 2, and later ones return 0.
    if (env_.write_budget >= 0) {
      n = std::min<std::size_t>(n, static_cast<std::size_t>(env_.write_budget));
      env_.write_budget -= static_cast<std::int64_t>(n);
    }
    // After a seek past the end, resize fills the gap with zeros.
    if (bytes_.size() < pos_ + n) bytes_.resize(pos_ + n);
    if (n > 0) std::memcpy(bytes_.data() + pos_, src.data(), n);
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }

  void Seek(std::int64_t pos) override {
    if (pos < 0) throw IoError("seek error (negative position)");
    pos_ = static_cast<std::size_t>(pos);
  }
  std::int64_t Tell() override { return static_cast<std::int64_t>(pos_); }
  bool CutHere() override {
    if (bytes_.size() > pos_) bytes_.resize(pos_);
    return true;
  }
  bool Close() override { return true; }

 private:
  FakeEnv& env_;
  std::shared_ptr<FakeBytes> owned_;
  // Bound to *owned_, so it must stay declared after owned_: members are initialised in
  // declaration order.
  FakeBytes& bytes_;
  bool fail_read_;
  std::size_t pos_ = 0;
};

}  // namespace

FakeEnv::FakeEnv() {
  memory.memory_load = 10;
  memory.total_phys_kb = 8 * 1024 * 1024;  // 8 GB
  memory.avail_phys_kb = 6 * 1024 * 1024;
  memory.total_page_file_kb = 16 * 1024 * 1024;
  memory.avail_page_file_kb = 12 * 1024 * 1024;
  memory.total_virtual_kb = 2 * 1024 * 1024;
  memory.avail_virtual_kb = 2 * 1024 * 1024 - 100 * 1024;
  memory.working_set_kb = 20 * 1024;
}

// Installs a new buffer instead of changing the old one, so open handles and linked names keep the
// earlier bytes.
void FakeEnv::SetFile(const std::string& name, FakeBytes bytes) {
  files_[name] = std::make_shared<FakeBytes>(std::move(bytes));
}

void FakeEnv::SetTextFile(const std::string& name, const std::string& text) {
  files_[name] = std::make_shared<FakeBytes>(text.begin(), text.end());
}

bool FakeEnv::HasFile(const std::string& name) const {
  return files_.count(name) != 0;
}

const FakeBytes& FakeEnv::GetFile(const std::string& name) const {
  return *files_.at(name);
}

std::vector<std::string> FakeEnv::FileNames() const {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files_) names.push_back(name);
  return names;
}

std::unique_ptr<File> FakeEnv::OpenRead(const std::string& name) {
  auto it = files_.find(name);
  if (it == files_.end()) return nullptr;
  // The read fault is fixed at opening; changing fail_read later does not affect this handle.
  return std::make_unique<FakeFile>(*this, it->second,
                                    fail_read.count(name) != 0);
}

std::unique_ptr<File> FakeEnv::Create(const std::string& name) {
  if (fail_create.count(name) != 0) return nullptr;
  // Like O_TRUNC: an existing file is emptied in place.
  std::shared_ptr<FakeBytes>& b = files_[name];
  // operator[] leaves a null pointer under a new name.
  if (b == nullptr) b = std::make_shared<FakeBytes>();
  b->clear();
  return std::make_unique<FakeFile>(*this, b, false);
}

std::unique_ptr<File> FakeEnv::CreateUnique(const std::string& prefix,
                                            std::string& name) {
  if (fail_create.count(prefix) != 0) return nullptr;
  // Takes the first free number: if "t.1" exists, prefix "t" gives "t.2".
  for (int n = 1;; ++n) {
    name = prefix + "." + std::to_string(n);
    if (files_.count(name) == 0) return Create(name);
  }
}

bool FakeEnv::FileExists(const std::string& name) {
  return files_.count(name) != 0;
}

std::int64_t FakeEnv::FileSize64(const std::string& name) {
  auto it = files_.find(name);
  return it == files_.end() ? -1
                            : static_cast<std::int64_t>(it->second->size());
}

bool FakeEnv::ReadTextFile(const std::string& name, std::string& content,
                           std::string& err) {
  auto it = files_.find(name);
  if (it == files_.end()) {
    err = "No such file or directory";
    return false;
  }
  content.assign(it->second->begin(), it->second->end());
  return true;
}

// Both names share one buffer. An unknown existing name makes at() throw.
void FakeEnv::LinkFile(const std::string& name, const std::string& existing) {
  files_[name] = files_.at(existing);
}

// Works on the text alone; the other methods look names up exactly as given.
std::string FakeEnv::AbsolutePath(const std::string& name) {
  const std::string path =
      !name.empty() && name[0] == '/' ? name : current_folder + "/" + name;
  return std::filesystem::path(path).lexically_normal().string();
}

bool FakeEnv::IdentifyFile(const std::string& name, FileIdentity& id) {
  auto it = files_.find(name);
  if (it == files_.end()) return false;
  id.device = 1;
  // The buffer's address serves as identity: links compare equal, while separate files with the
  // same content differ.
  id.inode = reinterpret_cast<std::uintptr_t>(it->second.get());
  return true;
}

bool FakeEnv::CanWriteInFolder(const std::string& folder, std::string& reason) {
  const auto it = folder_faults.find(folder);
  if (it == folder_faults.end()) return true;
  reason = it->second;
  return false;
}

bool FakeEnv::Rename(const std::string& from, const std::string& to) {
  if (fail_rename) return false;
  auto it = files_.find(from);
  if (it == files_.end()) return false;
  // Take the buffer before erase invalidates the iterator; this order also lets a file be renamed
  // to its own name.
  std::shared_ptr<FakeBytes> b = std::move(it->second);
  files_.erase(it);
  files_[to] = std::move(b);
  return true;
}

// Drops only the name; open handles and links keep the buffer alive.
bool FakeEnv::Remove(const std::string& name) {
  return files_.erase(name) != 0;
}

std::optional<std::int32_t> FakeEnv::UserInt32(std::string_view name) {
  auto it = settings.find(name);
  if (it == settings.end()) return std::nullopt;
  return it->second;
}

}  // namespace scindor
