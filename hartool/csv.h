// The values of one header as comma-separated text: quoting as RFC 4180
// has it (a field holding a comma, a double quote, CR or LF is put in
// double quotes, with each double quote doubled), numbers in the shortest
// form that reads back to the same value, and LF line ends.  Such text is
// read without options by the usual spreadsheet and data-frame readers.
#ifndef SCINDOR_HARTOOL_CSV_H_
#define SCINDOR_HARTOOL_CSV_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "check/cells.h"
#include "harfile/harfile.h"
#include "harfile/labels.h"

namespace scindor {

// Where text goes, a piece at a time.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // False, with msg, when the text could not be written.
  virtual bool Put(std::string_view text, std::string& msg) = 0;
};

// A TextSink on a stream; a stream in a failed state gives
// "cannot write to <what>".
class StreamSink final : public TextSink {
 public:
  StreamSink(std::ostream& out, std::string what)
      : out_(out), what_(std::move(what)) {}
  bool Put(std::string_view text, std::string& msg) override;

 private:
  std::ostream& out_;
  std::string what_;
};

// Appends field, quoted when it must be.
void AppendCsvField(std::string& line, std::string_view field);
// Appends the value at offset of view as CSV text.
void AppendCellValue(std::string& line, const CellView& view,
                     std::int64_t offset);

// Parses "SET=ELEMENT,..." against dims into fixed (one entry per
// dimension: 0 where free, else the 1-based position chosen).  SET is a
// column name and ELEMENT an element name, both in any case; a dimension
// without element names takes a position.  Empty choices fix nothing.
[[nodiscard]] bool ParseSlice(std::string_view choices,
                              const std::vector<DimInfo>& dims,
                              std::vector<std::int32_t>& fixed,
                              std::string& msg);

// One row per cell of view whose positions agree with fixed, dimension 1
// fastest: a column per dimension, then "Value".
[[nodiscard]] bool WriteCellsCsv(const CellView& view,
                                 const std::vector<std::int32_t>& fixed,
                                 TextSink& out, std::string& msg);

// The two dimensions left free by fixed as a table: the first dimension's
// elements down, the second's across, its column name in the corner.  Free
// dimensions of size 1 are fixed when more than two are free; one free
// dimension gives a single column "Value".  More than two free dimensions
// fail with a message naming them.
[[nodiscard]] bool WriteMatrixCsv(const CellView& view,
                                  std::vector<std::int32_t> fixed,
                                  TextSink& out, std::string& msg);

// A string header loaded with its strings: "Value", then one row per
// string with its trailing blanks removed.
[[nodiscard]] bool WriteStringsCsv(const THeadRecz& loaded, TextSink& out,
                                   std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_CSV_H_
