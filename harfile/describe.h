// Reading a Header Array file lazily, as hartool and the Python module do:
// the descriptions of its headers, found one after the other by reading
// only the records that describe each header (the data records are passed
// over), and the values of one header at a time, on demand.  A file is
// described only as far as it is needed, so that a program that takes the
// headers in file order and reads each one's values as it comes passes
// through the file once.  Every call into the file-format library that
// reads values for these readers is in describe.cc, so that the way values
// are had can be changed there alone.
#ifndef SCINDOR_HARFILE_DESCRIBE_H_
#define SCINDOR_HARFILE_DESCRIBE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "harfile/harfile.h"
#include "harfile/reals.h"
#include "lheyfile/lheyfile.h"

namespace scindor {

// One header as its leading records describe it, without its values.
struct HeaderEntry {
  std::unique_ptr<THeadRecz> head;
  // Where the search for this header began: the end of the header before
  // it (of what was read of it, or of its values where FindPayloadEnd
  // worked that out), or the start of the file.
  std::int64_t search_at = 0;
  // Where its description begins (just past its name record), from which
  // its values are read again, and its name as that record gives it.
  std::int64_t details_at = 0;
  std::string name;
};

// A Header Array file open for reading, with the descriptions of its headers
// found so far, in file order (standard headers included).  Move-only: it
// owns the open file, which stays open until it goes.
struct HarDescriptions {
  std::string file_name;
  LaheyFile file;
  bool IsFujitsu = true;
  std::vector<HeaderEntry> headers;
  bool complete = false;         // every header is described
  std::int64_t next_search = 0;  // where the search for the next one begins
  // Whether the search for the next header starts where the values of the
  // one before end as their layout tells (FindPayloadEnd), rather than
  // passing over each of their records.  Either way the same headers are
  // found; false is the plain walk, kept to compare with.
  bool predict_ends = true;
  // The cache of the holder of the file, whose blocks the values loaded
  // are made in; none: blocks of their own.  LoadHeaderValues keeps one
  // block of the largest header's size in it, so that a walk through the
  // file, one header's values at a time, maps that block's pages in once.
  std::weak_ptr<SpareBlocks> spares;
};

// Opens file_name with the reader's checks and messages; describes no
// header yet.  har must be fresh.  Every message of these routines starts
// with the file's name and ": ".  On failure msg says that the file "does
// not exist", "is a folder", "is not a Header Array file" (the program's
// test of its inputs) or "cannot be read", or gives the reader's message
// followed by " [OpenHarFile]".
[[nodiscard]] bool OpenHarFile(const std::string& file_name,
                               HarDescriptions& har, std::string& msg,
                               Env& env);

// Describes the next header of the file, appended to har.headers; got is
// false (and har.complete true) when there is none.  The reader's checks
// and messages (after the file's name), then " [DescribeNextHeader]";
// values are neither read nor checked.
[[nodiscard]] bool DescribeNextHeader(HarDescriptions& har, bool& got,
                                      std::string& msg);

// OpenHarFile, then every header described.
[[nodiscard]] bool ReadHarDescriptions(const std::string& file_name,
                                       HarDescriptions& har, std::string& msg,
                                       Env& env);

// Index in har.headers of the header named name (any case; as the file
// names it, blanks ignored), describing further headers until it is found:
// -1 when the file has none of that name.  False, with DescribeNextHeader's
// message, when a header cannot be described.
[[nodiscard]] bool FindHeader(HarDescriptions& har, std::string_view name,
                              int& index, std::string& msg);

// The header at index read again, now with its values: Strings for a "1C"
// header, IntMat for an integer one, HeadMat (singles) for a real one.  The
// values are checked as the reader checks them; a header whose values
// cannot be read or held fails with the file's name, the reader's message
// and " [LoadHeaderValues]".  loaded is replaced; release it with
// ReleaseHeaderValues as soon as it is no longer needed.  With
// ValueUse::kKeepDoubles a header stored in double precision keeps its
// values as doubles (HeadMat of kind Double).
[[nodiscard]] bool LoadHeaderValues(HarDescriptions& har, std::size_t index,
                                    std::unique_ptr<THeadRecz>& loaded,
                                    std::string& msg,
                                    ValueUse use = ValueUse::kKeep);

// Gives back what LoadHeaderValues made; loaded becomes null.
void ReleaseHeaderValues(std::unique_ptr<THeadRecz>& loaded);

// True for a real header stored in double precision: its values load as
// doubles with ValueUse::kKeepDoubles.
bool HoldsDoubles(const THeadRecz& h);

}  // namespace scindor

#endif  // SCINDOR_HARFILE_DESCRIBE_H_
