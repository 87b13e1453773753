// Test-only: builds Header Array files in memory from the record layouts of
// the V1 and V3 headers (harfile/headrec.h, strint.h, reals.h, readhar.h,
// redetails.h), on top of RecordBuilder's framing.  It shares no code with
// the readers and writers under test, so a layout fault cannot hide in a
// fixture.  Also a test-side splitter of written files into record payloads
// and a comparison of two files held in memory.
#ifndef SCINDOR_HARFILE_TESTUTIL_HAR_H_
#define SCINDOR_HARFILE_TESTUTIL_HAR_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harfile/harfile.h"
#include "lheyfile/coding.h"
#include "lheyfile/testutil.h"
#include "newdim/newdim.h"

namespace scindor {

// Set details of a real header as they go on file.  Lists are the
// element-name lists that follow the record, in order.
struct DetailsSpec {
  std::string coef;
  std::vector<std::string> sets;    // AcDim set names
  std::string statuses;             // AcDim characters 'k', 'u', 'e', 'n'
  std::vector<std::int64_t> sizes;  // AcDim sizes (elno)
  std::vector<std::string> eltnam;  // NEltrd single-element names
  std::vector<std::vector<std::string>> lists;
  std::int32_t sets_to_read = -1;  // -1: the number of lists
  bool acdmkn = true;
  bool stknow = true;
};

// A V3 header's description (preamble records A to H).
struct V3Spec {
  std::string type;  // "rl", "re", "dl", "de", "il", "ie", ...
  std::string method = "FULL";
  std::vector<std::int64_t> dims;
  std::string long_name;
  std::int32_t header_len = 4;
  std::int32_t long_name_len = 70;
  std::int32_t set_name_len = 12;
  std::int32_t element_len = 12;
  std::int32_t coef_len = 12;
};

class HarBuilder {
 public:
  explicit HarBuilder(bool IsFujitsu) : rb_(IsFujitsu) {}

  // ---- Records ----
  HarBuilder& Name(std::string_view name);  // header-name record (4 bytes)
  // A data record: 4 blanks, then fixed, then elements.
  HarBuilder& Data(const Bytes& fixed, const Bytes& elements = {});
  // A record with exactly this payload.
  HarBuilder& Record(const Bytes& payload);
  // V1 description record.
  HarBuilder& Desc(std::string_view type, std::string_view method,
                   std::string_view long_name,
                   const std::vector<std::int32_t>& ints);

  // ---- V1 payload records ----
  HarBuilder& StringRecord(std::int32_t krec, std::int32_t total,
                           const std::vector<std::string>& strings,
                           std::int32_t len);
  HarBuilder& IntBlock(std::int32_t krec, std::int32_t dim1, std::int32_t dim2,
                       std::int32_t r0, std::int32_t r1, std::int32_t c0,
                       std::int32_t c1,
                       const std::vector<std::int32_t>& values);
  HarBuilder& RealBlock2R(std::int32_t krec, std::int32_t dim1,
                          std::int32_t dim2, std::int32_t r0, std::int32_t r1,
                          std::int32_t c0, std::int32_t c1,
                          const std::vector<float>& values);
  HarBuilder& DimRecord(std::int32_t krec,
                        const std::array<std::int32_t, 7>& dims);
  // ranges: first, last of dimensions 1..7.
  HarBuilder& PointerRecord(std::int32_t krec,
                            const std::array<std::int32_t, 14>& ranges);
  HarBuilder& FullData(std::int32_t krec, const std::vector<float>& values);
  HarBuilder& FullDataDbl(std::int32_t krec, const std::vector<double>& values);
  HarBuilder& SparseStart(std::int32_t nnz, std::int32_t kind,
                          std::int32_t sizreal);
  HarBuilder& SparseRecord(std::int32_t krec, std::int32_t total,
                           const std::vector<std::int32_t>& positions,
                           const std::vector<float>& values);
  HarBuilder& SparseRecordDbl(std::int32_t krec, std::int32_t total,
                              const std::vector<std::int32_t>& positions,
                              const std::vector<double>& values);
  // Set-details record and its element-name lists (V1: names of 12, sizes
  // int32, V1 string records; V3: the name lengths, int64 sizes, V3
  // string lists).
  HarBuilder& Details(const DetailsSpec& d);
  HarBuilder& DetailsV3(const DetailsSpec& d, const V3Spec& v3);

  // ---- Whole V1 headers ----
  HarBuilder& Header1C(std::string_view name, std::string_view long_name,
                       std::int32_t len,
                       const std::vector<std::string>& strings);
  // values column by column, rows fastest; one record.
  HarBuilder& Header2I(std::string_view name, std::string_view long_name,
                       std::int32_t dim1, std::int32_t dim2,
                       const std::vector<std::int32_t>& values);
  // One dimension record and one block holding every value (dimension 1
  // fastest).  Type "RL", "RE", "DL" or "DE"; details for "RE"/"DE".
  HarBuilder& HeaderFull(std::string_view name, std::string_view type,
                         std::string_view long_name,
                         const std::array<std::int32_t, 7>& dims,
                         const std::vector<float>& values,
                         const DetailsSpec* details = nullptr);

  // ---- V3 ----
  // Description record "03" and preamble records A to H.
  HarBuilder& V3Head(std::string_view name, const V3Spec& v3);
  HarBuilder& V3Start();  // exactly 4 bytes
  HarBuilder& V3Sizes(const std::vector<std::int64_t>& sizes);
  HarBuilder& V3Data(std::int64_t krec, const std::vector<float>& values);
  HarBuilder& V3DataDbl(std::int64_t krec, const std::vector<double>& values);
  HarBuilder& V3DataInt(std::int64_t krec,
                        const std::vector<std::int32_t>& values);
  // A V3 data record announcing n values but holding the given values.
  HarBuilder& V3DataRaw(std::int64_t krec, std::int64_t n, const Bytes& values);
  // V3 string list: start, dimension record, one data record per chunk.
  HarBuilder& V3Strings(const std::vector<std::vector<std::string>>& chunks,
                        std::int32_t len);

  Bytes bytes() const { return rb_.bytes(); }

 private:
  RecordBuilder rb_;
};

// Splits a file image into record payloads.  False on broken framing.
bool SplitRecords(const Bytes& file, bool IsFujitsu,
                  std::vector<Bytes>& records);
// The int32 at byte offset at of a payload.
std::int32_t PayloadI32(const Bytes& payload, std::size_t at);

// Describes the first difference between two headers or files; "" when
// they hold the same names, long names, types, sizes, sets, elements and
// values (reals compared bit for bit).  Storage methods are not compared:
// they are chosen again on writing.
std::string DiffHeads(const THeadRecz& a, const THeadRecz& b);
std::string DiffHarFiles(const THarFile& a, const THarFile& b);

// A ValueSink that gathers the values in a vector and notes the
// length of each run.
class VectorSink final : public ValueSink {
 public:
  float* Room(std::size_t n) override {
    values.resize(size_ + n);
    return values.data() + size_;
  }
  bool Took(std::size_t n, std::int64_t, std::string&) override {
    size_ += n;
    values.resize(size_);
    runs.push_back(n);
    return true;
  }
  std::vector<float> values;
  std::vector<std::size_t> runs;  // length of each run taken

 private:
  std::size_t size_ = 0;
};

}  // namespace scindor

#endif  // SCINDOR_HARFILE_TESTUTIL_HAR_H_
