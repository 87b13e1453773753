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
// Appends the shortest decimal text that reads back as exactly v.
void AppendNumber(std::string& line, float v);
void AppendNumber(std::string& line, std::int32_t v);

// A header's values seen cell by cell: the dimensions of its description
// and the values that LoadHeaderValues gave (one of the two pointers set).
// Valid while the loaded header lives.
struct CellView {
  std::string header;
  std::vector<DimInfo> dims;
  const float* reals = nullptr;
  const std::int32_t* ints = nullptr;

  // Offset in the values of the cell at 0-based positions pos.
  std::int64_t Offset(const std::vector<std::int32_t>& pos) const;
  // The value at offset as CSV text.
  void AppendValue(std::string& line, std::int64_t offset) const;
  double Value(std::int64_t offset) const {
    return reals != nullptr ? static_cast<double>(reals[offset])
                            : static_cast<double>(ints[offset]);
  }
};

// Builds the view of a numeric header: described is its description,
// loaded the same header with its values.  A string header, or values that
// do not fill its cells, fail with a message naming the header.
[[nodiscard]] bool MakeCellView(const THeadRecz& described,
                                const THeadRecz& loaded, CellView& view,
                                std::string& msg);

// Parses "SET=ELEMENT,..." against dims into fixed (one entry per
// dimension: 0 where free, else the 1-based position chosen).  SET is a
// column name and ELEMENT an element name, both in any case; a dimension
// without element names takes a position.  Empty choices fix nothing.
[[nodiscard]] bool ParseSlice(std::string_view choices,
                              const std::vector<DimInfo>& dims,
                              std::vector<std::int32_t>& fixed,
                              std::string& msg);

// One choice of a slice: fixes the dimension whose column is set (any
// case) at element (any case; a position for a dimension without element
// names), in fixed (resized to one entry per dimension, 0 where free).
// Messages begin with what ("--slice" for the command line).
[[nodiscard]] bool FixSlice(std::string_view set, std::string_view element,
                            const std::vector<DimInfo>& dims,
                            std::vector<std::int32_t>& fixed,
                            std::string_view what, std::string& msg);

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

// The strings of a loaded string header, trailing blanks removed.
std::vector<std::string> LoadedStrings(const THeadRecz& loaded);

// A string header loaded with its strings: "Value", then one row per
// string with its trailing blanks removed.
[[nodiscard]] bool WriteStringsCsv(const THeadRecz& loaded, TextSink& out,
                                   std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_CSV_H_
