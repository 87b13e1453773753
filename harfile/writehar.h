// Writing a Header Array file held in memory, always in the V1 layouts.
//
// Header order in the file: "XXCD", "XXCR", "XXCP"; "XXHS" when it holds at
// least one line; listed headers whose name is reserved ("XX..."), in list
// order; every other listed header, in list order.  "XXFF" is never written.
#ifndef SCINDOR_HARFILE_WRITEHAR_H_
#define SCINDOR_HARFILE_WRITEHAR_H_

#include <string>
#include <string_view>

#include "env/env.h"
#include "harfile/harfile.h"
#include "lheyfile/lheyfile.h"

namespace scindor {

// Writes HarFile to FileName.  ProgName and DateTime become the contents of
// "XXCR" and "XXCD".  BadHeader receives the name of the last "RE"/"DE"
// header whose set names were incomplete (else empty).
// The file is written under a temporary name in the same folder and renamed
// over FileName only once complete and closed; after a failure the temporary
// file is removed and an existing FileName is left as it was.
// options say how (the defaults: sparse threshold 60, every file in the
// default convention).  Suffix " [WriteHarFile]".
[[nodiscard]] bool WriteHarFile(const std::string& FileName,
                                std::string_view ProgName,
                                std::string_view DateTime, THarFile* HarFile,
                                std::string& BadHeader, std::string& msg,
                                Env& env,
                                const WriteOptions& options = WriteOptions());

// Writes one header by its type.  A real header whose values are had on
// demand (ValuesOnDemand, harfile/values.h) has them read or made for the
// write and released after it.  Suffix " [WriteHead:<Header>]".
[[nodiscard]] bool WriteHead(LaheyFile& file, THeadRecz* HeadRec,
                             bool IsFujitsu, const WriteOptions& options,
                             std::string& msg);

// The start of the temporary name WriteHarFile writes FileName under; a
// suffix that makes it unique follows (Env::CreateUnique).
std::string TempWriteName(const std::string& FileName);

}  // namespace scindor

#endif  // SCINDOR_HARFILE_WRITEHAR_H_
