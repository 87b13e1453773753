#include "hartool/values.h"

#include <utility>

#include "env/env.h"
#include "env/msg.h"
#include "harfile/discover.h"
#include "harfile/readhar.h"
#include "harfile/reals.h"

namespace scindor {

bool ReadHarDescriptions(const std::string& file_name, HarDescriptions& har,
                         std::string& msg) {
  msg.clear();
  har.file_name = file_name;
  if (!CurrentEnv().FileExists(file_name)) {
    msg = "File " + file_name + " does not exist. ";
    return Fail(msg, "ReadHarDescriptions");
  }
  if (!OpenLaheyFile(har.file, file_name, har.IsFujitsu, msg)) {
    return Fail(msg, "ReadHarDescriptions");
  }
  // The program skips through files of 2 GB and more by reading, as it
  // always has; here the descriptions of a large file are found by seeking
  // past its data records, whatever its size, so that a listing never
  // reads the values.
  har.file.SkipByReading = false;
  while (true) {
    HeaderEntry entry;
    entry.search_at = har.file.f->Tell();
    entry.head = std::make_unique<THeadRecz>();
    bool got = false;
    if (!GetHeaderRecord(har.file, entry.head.get(), har.IsFujitsu, got, msg)) {
      return Fail(msg, "ReadHarDescriptions");
    }
    if (!got) break;
    har.headers.push_back(std::move(entry));
  }
  return true;
}

int FindHeader(const HarDescriptions& har, std::string_view name) {
  std::string wanted;
  for (char c : name) {
    if (c != ' ') wanted += UpCaseChar(c);
  }
  // Stored names are at most 4 characters: a longer name matches none
  // (rather than the header named by its first four).
  if (wanted.empty() || wanted.size() > kHeaderNameLen) return -1;
  for (std::size_t i = 0; i < har.headers.size(); ++i) {
    if (TrimRight(har.headers[i].head->Header) == wanted) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool LoadHeaderValues(HarDescriptions& har, std::size_t index,
                      std::unique_ptr<THeadRecz>& loaded, std::string& msg) {
  msg.clear();
  ReleaseHeaderValues(loaded);
  const HeaderEntry& entry = har.headers.at(index);
  // The header is read again from its own records, so that what reading
  // its values changes (a "2R" matrix becomes a real array) never touches
  // the description that was listed.
  har.file.f->Seek(entry.search_at);
  auto h = std::make_unique<THeadRecz>();
  bool got = false;
  if (!GetHeaderRecord(har.file, h.get(), har.IsFujitsu, got, msg)) {
    return Fail(msg, "LoadHeaderValues");
  }
  if (!got || h->Header != entry.head->Header) {
    msg =
        "Header " + entry.head->Header + " not found again in " + har.file_name;
    return Fail(msg, "LoadHeaderValues");
  }
  if (!ReadHeaderData(har.file, h.get(), har.IsFujitsu, msg, ValueUse::kKeep)) {
    return Fail(msg, "LoadHeaderValues");
  }
  loaded = std::move(h);
  return true;
}

void ReleaseHeaderValues(std::unique_ptr<THeadRecz>& loaded) {
  std::string ignored;
  FreeHead(loaded, ignored);
}

}  // namespace scindor
