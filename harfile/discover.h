// Header discovery: finding the next header of a file and filling a header
// record from its leading records (name, description, V3 preamble, set
// details), and completing a header's derived fields.
#ifndef SCINDOR_HARFILE_DISCOVER_H_
#define SCINDOR_HARFILE_DISCOVER_H_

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

}  // namespace scindor

#endif  // SCINDOR_HARFILE_DISCOVER_H_
