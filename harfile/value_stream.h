// Reading one numeric header's values a window at a time, in the array's
// order, from a file the lazy reader (describe.h) describes: what the
// check, hartool diff and the Python module read values through when they
// must not hold a whole header.  The values are those LoadHeaderValues
// gives for the same header, bit for bit; a header whose values cannot
// be had in order (stored sparse out of order, in double precision, V3)
// is loaded whole once and served from memory (held_whole()).
//
// The array's order is that of the header's cells, dimension 1 fastest
// (as HeaderDims numbers them): a real header's slab, and a "2I" matrix
// column by column (IntMat's (r, c) at r + Dim1 * c).  Values read from
// records are held one block at a time (at most a record's worth), never
// the header; Open passes over every record of the values once first, as
// the whole-header reader checks them, to learn whether they are in
// order, so that a damaged record fails there.
#ifndef SCINDOR_HARFILE_VALUE_STREAM_H_
#define SCINDOR_HARFILE_VALUE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "harfile/describe.h"

namespace scindor {

class HeaderValueStream {
 public:
  HeaderValueStream();
  ~HeaderValueStream();
  HeaderValueStream(HeaderValueStream&&) noexcept;
  HeaderValueStream& operator=(HeaderValueStream&&) noexcept;

  // Readies the values of har.headers[index], a real ("RE", "2R") or
  // integer ("2I") header, for reading from the first cell.  Fails as
  // LoadHeaderValues does (the file's name, the reader's message, then
  // " [HeaderValueStream]").  har must outlive the stream; the stream
  // places the file where it reads each time, so other readers of har may
  // use the file between two calls.
  [[nodiscard]] bool Open(HarDescriptions& har, std::size_t index,
                          std::string& msg);

  bool integers() const;          // "2I": read with the int32 Read
  std::int64_t size() const;      // cells of the header
  std::int64_t position() const;  // cells read or skipped so far
  bool held_whole() const;        // loaded whole (see above)

  // The next out.size() cells (at most size() - position()) into out.  A
  // damaged record fails with the reader's message, naming the file.
  [[nodiscard]] bool Read(std::span<float> out, std::string& msg);
  [[nodiscard]] bool Read(std::span<std::int32_t> out, std::string& msg);

  // Passes over the next n cells (at most size() - position()) without
  // decoding them where the layout allows.
  [[nodiscard]] bool Skip(std::int64_t n, std::string& msg);

  // Back to the first cell.
  [[nodiscard]] bool Rewind(std::string& msg);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace scindor

#endif  // SCINDOR_HARFILE_VALUE_STREAM_H_
