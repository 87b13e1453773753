// Header discovery: finding the next header of a file and filling a header
// record from its leading records (name, description, V3 preamble, set
// details), completing a header's derived fields, and finding where a
// header's values end without reading them.
#ifndef SCINDOR_HARFILE_DISCOVER_H_
#define SCINDOR_HARFILE_DISCOVER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "harfile/harfile.h"
#include "lheyfile/lheyfile.h"

namespace scindor {

// Finds the next header and fills header (already allocated).  At the end
// of the file succeeds with got_header false.  A header whose description
// cannot be read fails with "Bad details at header "<name>"" + CR LF + ...
// Suffix " [GetHeaderRecord]".
[[nodiscard]] bool GetHeaderRecord(LaheyFile& file, THeadRecz* header,
                                   bool IsFujitsu, bool& got_header,
                                   std::string& msg);

// Fills header from its description onward.  When the description itself
// cannot be read it succeeds with got_details false and the reason in msg.
// Suffix " [GetHeaderDetails]".
[[nodiscard]] bool GetHeaderDetails(LaheyFile& file, std::string_view name,
                                    bool IsFujitsu, THeadRecz* header,
                                    bool& got_details, std::string& msg);

// Normalises the header and derives DimText, DimSizeText, TotalSize and the
// like; "RL"/"DL" become "RE"/"DE".  Suffix " [CompleteHeaderRecord]".
[[nodiscard]] bool CompleteHeaderRecord(THeadRecz* header, std::string& msg);

// For an "RE"/"DE" header: no two dimensions may carry the same set name
// with different sizes.  No suffix.
[[nodiscard]] bool CheckSetSizes(const THeadRecz& header, std::string& msg);

// Where the values of header end, worked out from their layout rather than
// found by passing over each of their records.  file is positioned at the
// first record of the values (just past the header's description and set
// details); header is that header as GetHeaderDetails filled it.
//
// Only a V1 real header's values are worked out: in sparse storage from the
// start record's count of entries (every record but the last holds 2333),
// in full storage from the dimension record and the block of the first
// pointer record (the blocks tile the array as that block does: dimensions
// before one of them whole, that one in steps of the block's extent, later
// ones one index at a time).  The records so predicted are not read; the
// last one (and the pointer record before it, in full storage) is read and
// must be what the prediction says, markers included, as must the marker
// of the record before it.  Then end is the offset just past the values:
// true.  False when the header is of another kind or the file says
// anything else, with the file's position anywhere: the caller then passes
// over the records one by one from where it was.  Nothing else is checked
// (a record in between is not read), so a prediction that holds says only
// where the search for the next header goes on.  Never a failure: a read
// past the end of the file is a false prediction.  The platform's IoError
// passes through.
bool FindPayloadEnd(LaheyFile& file, const THeadRecz& header, bool IsFujitsu,
                    std::int64_t& end);

// Bytes on file of a record of payload length L, markers included, as the
// writer frames it (an Old Lahey marker in the fewest bytes that hold it).
std::int64_t RecordBytes(std::int32_t L, bool IsFujitsu);

}  // namespace scindor

#endif  // SCINDOR_HARFILE_DISCOVER_H_
