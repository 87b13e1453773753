/*
 * Prints one line per header of a file. Descriptions are read first and the rows gathered before
 * any is written, since ListLine takes the width of the widest shape, known after the last header.
 */
#include <algorithm>
#include <vector>

#include "harfile/describe.h"
#include "harfile/labels.h"
#include "hartool/commands.h"

namespace scindor {

bool IsStandardHeader(const THeadRecz& h) {
  return IsStandardHeaderName(h.Header);
}

std::string HeaderName(const THeadRecz& h) { return TrimRight(h.Header); }

int ListCommand(const std::string& file, std::ostream& out, std::string& msg,
                Env& env) {
  HarDescriptions har;
  // A failed read ends the command before anything reaches out; msg was passed along for the
  // reason.
  if (!ReadHarDescriptions(file, har, msg, env)) return kExitError;
  struct Row {
    std::string name, type, storage, shape, long_name;
  };
  std::vector<Row> rows;
  std::size_t shape_width = 0;
  for (const HeaderEntry& e : har.headers) {
    const THeadRecz& h = *e.head;
    Row r{HeaderName(h), h.OrgHeadType, h.IsV3 ? "V3" : h.StorageMethod,
          ShapeText(h), h.LongName};
    shape_width = std::max(shape_width, r.shape.size());
    rows.push_back(std::move(r));
  }
  for (const Row& r : rows) {
    out << ListLine(r.name, r.type, r.storage, r.shape, r.long_name,
                    shape_width)
        << '\n';
  }
  return kExitOk;
}

}  // namespace scindor
