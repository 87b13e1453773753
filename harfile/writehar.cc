#include "harfile/writehar.h"

#include <string>

#include "env/env.h"
#include "env/msg.h"
#include "harfile/reals.h"
#include "harfile/redetails.h"
#include "harfile/strint.h"
#include "harfile/values.h"
#include "lheyfile/lheyfile.h"

namespace scindor {
namespace {

// The history header's lines are always written 60 characters wide.
constexpr std::int32_t kHistoryLen = 60;

// Everything of WriteHarFile after the output has been created; the caller
// closes, renames or removes the file.
bool WriteAllHeaders(LaheyFile& file, std::string_view ProgName,
                     std::string_view DateTime, THarFile& har, bool IsFujitsu,
                     const WriteOptions& options, std::string& BadHeader,
                     std::string& msg) {
  if (!SetCreationDateHeader(&har, DateTime, msg) ||
      !SetCreatingProgHeader(&har, ProgName, msg)) {
    return false;
  }
  for (auto* slot :
       {&har.CreationHeader, &har.ProgramHeader, &har.CompilerHeader}) {
    if (*slot && !WriteHead(file, slot->get(), IsFujitsu, options, msg))
      return false;
  }
  if (har.HistoryHeader) {
    THeadRecz& hs = *har.HistoryHeader;
    if (hs.LenString != kHistoryLen) {
      msg = "History strings are of length " + std::to_string(hs.LenString) +
            " should be " + std::to_string(kHistoryLen) + ".";
      return false;
    }
    if (hs.NStrings >= 1 && !WriteHead(file, &hs, IsFujitsu, options, msg)) {
      return false;
    }
  }
  // Reserved headers first, then the others, each in list order.
  for (const bool reserved_pass : {true, false}) {
    for (auto& h : har.Headers) {
      if (!h || h->Header == "XXFF") continue;
      if (IsReservedHeader(h.get()) != reserved_pass) continue;
      if (h->HeadType == "RE" || h->HeadType == "DE") {
        bool incomplete = false;
        FillUnkSetNames(h->REDetails, incomplete, h->Dims);
        if (incomplete) BadHeader = h->Header.substr(0, 4);
      }
      if (!WriteHead(file, h.get(), IsFujitsu, options, msg)) return false;
    }
  }
  return true;
}

}  // namespace

std::string TempWriteName(const std::string& FileName) {
  // Beside the output, so that the final rename stays within one folder.
  return FileName + ".tmp";
}

bool WriteHead(LaheyFile& file, THeadRecz* HeadRec, bool IsFujitsu,
               const WriteOptions& options, std::string& msg) {
  msg.clear();
  if (IsNilError(HeadRec, msg)) return Fail(msg, "WriteHead:");
  THeadRecz& h = *HeadRec;
  bool ok = false;
  if (h.IsRealData && h.OrigNDim >= 8) {
    msg = "Cannot write header \"" + h.Header +
          "\" as v1 header, reason: More than 7 dimensions";
  } else if (h.IsRealData) {
    ok = WriteRLData(file, h, IsFujitsu, options, msg);
  } else if (h.HeadType == "1C") {
    ok = Write1CData(file, &h, IsFujitsu, msg);
  } else if (h.HeadType == "2I") {
    ok = Write2IData(file, &h, IsFujitsu, msg);
  } else {
    msg = "unknown header type: \"" + h.HeadType + "\"";
  }
  if (!ok) return Fail(msg, "WriteHead:" + h.Header);
  return true;
}

bool WriteHarFile(const std::string& FileName, std::string_view ProgName,
                  std::string_view DateTime, THarFile* HarFile,
                  std::string& BadHeader, std::string& msg, Env& env,
                  const WriteOptions& options) {
  msg.clear();
  BadHeader.clear();
  if (IsNilError(HarFile, msg)) return Fail(msg, "WriteHarFile");
  THarFile& har = *HarFile;
  if (!CompleteHarFile(&har, msg)) return Fail(msg, "WriteHarFile");
  if (!CheckHarFile(&har, msg) || !msg.empty()) {
    return Fail(msg, "WriteHarFile");
  }
  bool IsFujitsu = true;
  if (options.default_markers) {
    IsFujitsu = kDefaultFujitsu;
    har.IsOldLahey = !kDefaultFujitsu;
  } else {
    IsFujitsu = !har.IsOldLahey;
  }
  // The file is written under a temporary name and renamed over FileName
  // only when complete: a failed write must not destroy an existing file of
  // that name, which may be the very file that was read.  The temporary name
  // is one no other file has, so that runs writing the same output at the
  // same time never write into one file: the last rename wins, with one
  // run's complete file.
  const std::string prefix = TempWriteName(FileName);
  LaheyFile file;
  if (!CreateUniqueLaheyFile(file, prefix, IsFujitsu, msg, env)) {
    // The message names the file the caller asked for.
    for (auto at = msg.find(prefix); at != std::string::npos;
         at = msg.find(prefix, at + FileName.size())) {
      msg.replace(at, prefix.size(), FileName);
    }
    if (file.name != prefix) env.Remove(file.name);
    return Fail(msg, "WriteHarFile");
  }
  const std::string temp = file.name;
  bool ok = WriteAllHeaders(file, ProgName, DateTime, har, IsFujitsu, options,
                            BadHeader, msg);
  // A header written again in its place may have left bytes past the end.
  if (ok) ok = CutLaheyFile(file, msg);
  if (ok) {
    ok = CloseLaheyFile(file, msg);
  } else {
    std::string ignored;
    (void)CloseLaheyFile(file, ignored);  // the first failure is reported
  }
  if (ok && !env.Rename(temp, FileName)) {
    msg = "Cannot rename " + temp + " to " + FileName;
    ok = false;
  }
  if (!ok) {
    env.Remove(temp);
    return Fail(msg, "WriteHarFile");
  }
  return true;
}

}  // namespace scindor
