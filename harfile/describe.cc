#include "harfile/describe.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "env/env.h"
#include "env/msg.h"
#include "harfile/discover.h"
#include "harfile/readhar.h"
#include "harfile/reals.h"

namespace scindor {

bool OpenHarFile(const std::string& file_name, HarDescriptions& har,
                 std::string& msg, Env& env) {
  msg.clear();
  har.file_name = file_name;
  if (!env.FileExists(file_name)) {
    // Only a folder has a size but is no file.
    msg = file_name + (env.FileSize64(file_name) >= 0 ? ": is a folder"
                                                      : ": does not exist");
    return false;
  }
  // The test the program makes of its inputs, with its words.
  if (!IsLaheyFile(file_name, env)) {
    msg = file_name + (env.OpenRead(file_name) ? ": is not a Header Array file"
                                               : ": cannot be read");
    return false;
  }
  if (!OpenLaheyFile(har.file, file_name, har.IsFujitsu, msg, env)) {
    AddLevel(msg, "OpenHarFile");
    msg.insert(0, file_name + ": ");
    return false;
  }
  // The program skips through files of 2 GB and more by reading, as it
  // always has; here the descriptions of a large file are found by seeking
  // past its data records, whatever its size, so that describing a file
  // never reads its values.
  har.file.SkipByReading = false;
  har.next_search = har.file.f->Tell();
  // Where the platform has a buffered reader the file is read through it
  // rather than the mapping OpenRead gives: describing a file touches
  // a few bytes of every record, and a mapping pays a page fault for each
  // stretch of the file so touched, which costs more than copying the file
  // through a buffer (the listing of the 1 GB benchmark database took 0.7 s
  // mapped and 0.25 s buffered; diff and check gain as much).  A test's
  // Env keeps its own files.
  if (std::unique_ptr<File> buffered = env.OpenReadBuffered(file_name)) {
    buffered->Seek(har.next_search);
    har.file.f = std::move(buffered);
  }
  return true;
}

namespace {

// GetHeaderRecord, with the same checks and messages, noting where the
// header's description begins (just past its name) in entry.details_at.
bool FindAndDescribe(HarDescriptions& har, HeaderEntry& entry, bool& got,
                     std::string& msg) {
  got = false;
  std::string name;
  bool found = false;
  if (!GetHead(har.file, har.IsFujitsu, name, found, msg)) {
    return Fail(msg, "GetHeaderRecord");
  }
  if (!found) return true;
  entry.name = name;
  entry.details_at = har.file.f->Tell();
  bool got_details = false;
  if (!GetHeaderDetails(har.file, name, har.IsFujitsu, entry.head.get(),
                        got_details, msg)) {
    return Fail(msg, "GetHeaderRecord");
  }
  if (!got_details) {
    msg.insert(0,
               "Bad details at header \"" + name + "\"" + std::string(kCrLf));
    return Fail(msg, "GetHeaderRecord");
  }
  got = true;
  return true;
}

}  // namespace

bool DescribeNextHeader(HarDescriptions& har, bool& got, std::string& msg) {
  msg.clear();
  got = false;
  if (har.complete) return true;
  HeaderEntry entry;
  entry.search_at = har.next_search;
  entry.head = std::make_unique<THeadRecz>();
  har.file.f->Seek(entry.search_at);
  if (!FindAndDescribe(har, entry, got, msg)) {
    got = false;
    AddLevel(msg, "DescribeNextHeader");
    msg.insert(0, har.file_name + ": ");
    return false;
  }
  if (!got) {
    har.complete = true;
    return true;
  }
  har.next_search = har.file.f->Tell();
  // A listing reads the few records that describe each header and, with
  // the prediction, two or three more of its values; the records between
  // them are neither read nor passed over one by one.
  std::int64_t end = 0;
  if (har.predict_ends &&
      FindPayloadEnd(har.file, *entry.head, har.IsFujitsu, end)) {
    har.next_search = end;
  }
  har.headers.push_back(std::move(entry));
  return true;
}

bool ReadHarDescriptions(const std::string& file_name, HarDescriptions& har,
                         std::string& msg, Env& env) {
  if (!OpenHarFile(file_name, har, msg, env)) return false;
  for (bool got = true; got;) {
    if (!DescribeNextHeader(har, got, msg)) return false;
  }
  return true;
}

bool FindHeader(HarDescriptions& har, std::string_view name, int& index,
                std::string& msg) {
  msg.clear();
  index = -1;
  std::string wanted;
  for (char c : name) {
    if (c != ' ') wanted += UpCaseChar(c);
  }
  // Stored names are at most 4 characters: a longer name matches none
  // (rather than the header named by its first four).
  if (wanted.empty() || wanted.size() > kHeaderNameLen) return true;
  for (std::size_t i = 0;; ++i) {
    if (i == har.headers.size()) {
      bool got = false;
      if (!DescribeNextHeader(har, got, msg)) return false;
      if (!got) return true;
    }
    if (TrimRight(har.headers[i].head->Header) == wanted) {
      index = static_cast<int>(i);
      return true;
    }
  }
}

namespace {

// Bytes of the block a real header's values take (0 for other headers).
std::int64_t ValueBytes(const THeadRecz& h) {
  const bool doubles = HoldsDoubles(h);
  if (!doubles && !IsRealType(&h)) return 0;
  return SlabCount7(h.Dims) * (doubles ? 8 : 4);
}

// Readies the file's cache for the next header's values: one block of
// the largest header's size is kept, the others given back.
void ReadySpares(const HarDescriptions& har) {
  const std::shared_ptr<SpareBlocks> spares = har.spares.lock();
  if (!spares) return;
  std::int64_t largest = 0;
  for (const HeaderEntry& e : har.headers) {
    largest = std::max(largest, ValueBytes(*e.head));
  }
  spares->Trim(largest);
  spares->Reserve(*har.file.env, largest);
}

}  // namespace

bool LoadHeaderValues(HarDescriptions& har, std::size_t index,
                      std::unique_ptr<THeadRecz>& loaded, std::string& msg,
                      ValueUse use) {
  msg.clear();
  ReleaseHeaderValues(loaded);
  const HeaderEntry& entry = har.headers.at(index);
  // The header is read again from its own records, so that what reading
  // its values changes (a "2R" matrix becomes a real array) never touches
  // its description.
  // Straight to its description: the records before it are not passed
  // over again.
  har.file.f->Seek(entry.details_at);
  ReadySpares(har);
  auto h = std::make_unique<THeadRecz>();
  bool got = false;
  bool ok =
      GetHeaderDetails(har.file, entry.name, har.IsFujitsu, h.get(), got, msg);
  // After the details, which start the header afresh.
  h->Spares = har.spares;
  if (ok && !got) {
    msg.insert(
        0, "Bad details at header \"" + entry.name + "\"" + std::string(kCrLf));
    ok = false;
  }
  if (ok && h->Header != entry.head->Header) {
    msg = "Header " + entry.head->Header + " not found again";
    ok = false;
  }
  if (ok) {
    ok = ReadHeaderData(har.file, h.get(), har.IsFujitsu, msg, use);
  }
  if (!ok) {
    AddLevel(msg, "LoadHeaderValues");
    msg.insert(0, har.file_name + ": ");
    return false;
  }
  // The search for the next header goes on from the end of these values
  // rather than passing over them again.
  if (index + 1 == har.headers.size() && !har.complete) {
    har.next_search = har.file.f->Tell();
  }
  loaded = std::move(h);
  return true;
}

void ReleaseHeaderValues(std::unique_ptr<THeadRecz>& loaded) {
  std::string ignored;
  FreeHead(loaded, ignored);
}

bool HoldsDoubles(const THeadRecz& h) {
  return h.HeadType == "DE" || h.HeadType == "DL" || IsDoubleType(&h);
}

}  // namespace scindor
