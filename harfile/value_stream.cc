// HeaderValueStream: one numeric header's values read a record at a time.
//
// Opening a header checks its records once, as the whole-header reader
// checks them but without holding the values (ValueUse::kCheckOnly, which
// passes over full-storage data records unread), and learns from that pass
// whether the values lie in the array's order.  Only then may a window be
// handed out before the rest is read: a later block or entry that went
// back would change cells already handed out.  Values in order are then
// read record by record, a block decoded straight into the caller's window
// where it fits and into one block's buffer where it does not; anything
// else is loaded whole once.
#include "harfile/value_stream.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "env/msg.h"
#include "harfile/describe.h"
#include "harfile/discover.h"
#include "harfile/harfile.h"
#include "harfile/readhar.h"
#include "harfile/reals.h"
#include "harfile/reals_parts.h"
#include "lheyfile/coding.h"
#include "lheyfile/lheyfile.h"
#include "newdim/newdim.h"

namespace scindor {
namespace {

enum class Layout {
  kHeld,    // loaded whole (LoadHeaderValues)
  kFull,    // full storage, blocks one run each in slab order
  kSparse,  // sparse storage, positions ascending
  kInts,    // "2I" blocks one run each in cell order
};

// The fixed part of an integer block record: KREC, Dim1, Dim2, RowFirst,
// RowLast, ColFirst, ColLast (harfile/strint.h).
constexpr std::int32_t kIntBlockInts = 7;

// An integer block as its record gives it: KREC, its first cell (rows
// fastest) and count of values, and whether those cells are one run.
struct IntBlock {
  std::int32_t krec = 0;
  std::int64_t at = 0;
  std::int64_t count = 0;
  bool one_run = true;
};

// Reads an integer block record of a dim1 x dim2 matrix, its values passed
// over unread where skip and the file allows.  False with msg empty when
// the record is read but is not one the whole-header reader takes.
bool ReadIntBlock(LaheyFile& file, bool IsFujitsu, std::int64_t dim1,
                  std::int64_t dim2, bool skip, RecParts& parts, IntBlock& b,
                  std::string& msg) {
  constexpr std::int32_t kFixed = 4 * kIntBlockInts;
  if (!(skip ? GetRecBufSkipping(file, kFixed, 4, IsFujitsu, parts, msg)
             : GetRecBuf(file, kFixed, 4, IsFujitsu, parts, msg))) {
    return false;
  }
  ByteReader fixed(parts.fixed);
  std::int32_t v[kIntBlockInts] = {};
  for (std::int32_t& x : v) {
    if (!fixed.ReadI32(x)) return false;
  }
  const std::int64_t r0 = v[3], r1 = v[4], c0 = v[5], c1 = v[6];
  const std::int64_t nr = std::max<std::int64_t>(r1 - r0 + 1, 0);
  const std::int64_t nc = std::max<std::int64_t>(c1 - c0 + 1, 0);
  b = IntBlock{};
  b.krec = v[0];
  b.count = reals::CappedProduct(nr, nc);
  if (parts.count != b.count) return false;
  if (b.count == 0) return true;
  if (r0 < 1 || r1 > dim1 || c0 < 1 || c1 > dim2) return false;
  b.at = (c0 - 1) * dim1 + (r0 - 1);
  b.one_run = nc == 1 || nr == dim1;
  return true;
}

}  // namespace

struct HeaderValueStream::State {
  HarDescriptions* har = nullptr;
  std::string name;  // the header's, for messages
  Layout layout = Layout::kHeld;
  bool integers = false;
  std::int64_t size = 0;
  std::int64_t position = 0;

  // kHeld.
  std::unique_ptr<THeadRecz> loaded;

  // Read from records: where the blocks or entries begin (past the
  // dimension or start record), and the next record to read.
  std::int64_t records_at = 0;
  std::int64_t next_at = 0;
  bool last_read = false;  // the record with KREC 1 has been read
  std::int64_t dim1 = 0;   // "2I"
  std::int64_t dim2 = 0;
  std::int32_t nnz = 0;  // kSparse: the count its start record announces
  // kFull: the size of file dimension k, and the distance between
  // neighbours along it.
  std::array<std::int64_t, 8> dims{};
  std::array<std::int64_t, 8> stride{};
  // kFull, kInts: cells [buf_at, buf_at + buffer's size) of the last block
  // read, when it did not go straight to the caller; position lies among
  // them or at their end.
  std::int64_t buf_at = 0;
  std::vector<float> reals;
  std::vector<std::int32_t> ints;
  // kSparse: the 0-based positions and values of the entries of the last
  // record read; those from next_entry on are still to come.
  std::vector<std::int64_t> entry_pos;
  std::vector<float> entry_val;
  std::size_t next_entry = 0;

  std::vector<float>& Buffer(float*) { return reals; }
  std::vector<std::int32_t>& Buffer(std::int32_t*) { return ints; }

  std::int64_t BufEnd() const {
    return buf_at +
           static_cast<std::int64_t>(integers ? ints.size() : reals.size());
  }

  // The file, placed at the next record if another reader moved it.
  LaheyFile& File() {
    LaheyFile& file = har->file;
    if (file.f->Tell() != next_at) file.f->Seek(next_at);
    return file;
  }

  bool Failed(std::string& msg) const {
    msg.insert(0, har->file_name + ": ");
    return Fail(msg, "HeaderValueStream");
  }

  bool ReadFailed(std::string& msg) const {
    NameEndOfFile(msg);
    return Failed(msg);
  }

  // A record the check on opening passed that now says otherwise.
  bool Changed(std::string& msg) const {
    msg = "The values of header " + name + " changed on file while read";
    return Failed(msg);
  }

  void Restart() {
    position = 0;
    next_at = records_at;
    last_read = false;
    buf_at = 0;
    reals.clear();
    ints.clear();
    entry_pos.clear();
    entry_val.clear();
    next_entry = 0;
  }

  // Reads the next block, of count cells from position on.  When count is
  // at most room its values go to dst, or are passed over unread when dst
  // is null; otherwise they go to the buffer (buf_at = position).
  bool NextBlock(float* dst, std::int64_t room, std::int64_t& count,
                 std::string& msg) {
    if (last_read) return Changed(msg);
    LaheyFile& file = File();
    IntsArr range{};
    if (!GetRecBufInts(file, 15, har->IsFujitsu, range, msg)) {
      return ReadFailed(msg);
    }
    count = 1;
    std::int64_t at = 0;
    bool inside = true;
    for (int k = 1; k <= 7; ++k) {
      const std::int64_t first = range[2 * k - 1];
      const std::int64_t ext = std::int64_t{range[2 * k]} - first + 1;
      count = reals::CappedProduct(count, std::max<std::int64_t>(ext, 0));
      inside = inside && first >= 1 && first + ext - 1 <= dims[k];
      if (inside) at += (first - 1) * stride[k];
    }
    if (count > size - position || (count > 0 && (!inside || at != position))) {
      return Changed(msg);
    }
    const bool skip = dst == nullptr && count <= room;
    RecParts parts;
    if (!(skip ? GetRecBufSkipping(file, 4, 4, har->IsFujitsu, parts, msg)
               : GetRecBuf(file, 4, 4, har->IsFujitsu, parts, msg))) {
      return ReadFailed(msg);
    }
    ByteReader fixed(parts.fixed);
    std::int32_t krec = 0;
    if (!fixed.ReadI32(krec) || parts.count != count) return Changed(msg);
    last_read = krec == 1;
    if (!skip && count > 0) {
      if (count > room) {
        buf_at = position;
        reals.resize(static_cast<std::size_t>(count));
        dst = reals.data();
      }
      (void)reals::DecodeSingles(
          parts.elements.first(static_cast<std::size_t>(4 * count)), dst);
    }
    next_at = file.f->Tell();
    return true;
  }

  // The same for an integer block.  Its count is known only once its
  // record is read: a block to pass over is read skipping, and read again
  // whole when the stretch ends inside it.
  bool NextBlock(std::int32_t* dst, std::int64_t room, std::int64_t& count,
                 std::string& msg) {
    if (last_read) return Changed(msg);
    const std::int64_t record_at = next_at;
    LaheyFile& file = File();
    RecParts parts;
    IntBlock b;
    bool skip = dst == nullptr;
    for (;;) {
      if (!ReadIntBlock(file, har->IsFujitsu, dim1, dim2, skip, parts, b,
                        msg)) {
        return msg.empty() ? Changed(msg) : ReadFailed(msg);
      }
      if (!skip || b.count <= room) break;
      file.f->Seek(record_at);
      skip = false;
    }
    count = b.count;
    if (count > size - position || (count > 0 && b.at != position)) {
      return Changed(msg);
    }
    last_read = b.krec == 1;
    if (!skip && count > 0) {
      if (count > room) {
        buf_at = position;
        ints.resize(static_cast<std::size_t>(count));
        dst = ints.data();
      }
      for (std::int64_t j = 0; j < count; ++j) {
        dst[j] = DecodeI32(parts.elements.data() + 4 * j);
      }
    }
    next_at = file.f->Tell();
    return true;
  }

  template <typename T>
  bool ReadBlocks(std::span<T> out, std::string& msg) {
    std::vector<T>& buf = Buffer(static_cast<T*>(nullptr));
    std::size_t done = 0;
    while (done < out.size()) {
      const std::int64_t left = BufEnd() - position;
      if (left > 0) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(left, out.size() - done));
        std::copy_n(buf.begin() + (position - buf_at), n, out.begin() + done);
        position += static_cast<std::int64_t>(n);
        done += n;
        continue;
      }
      buf.clear();
      const auto room = static_cast<std::int64_t>(out.size() - done);
      std::int64_t count = 0;
      if (!NextBlock(out.data() + done, room, count, msg)) return false;
      if (count <= room) {
        position += count;
        done += static_cast<std::size_t>(count);
      }
    }
    return true;
  }

  template <typename T>
  bool SkipBlocks(std::int64_t n, std::string& msg) {
    std::vector<T>& buf = Buffer(static_cast<T*>(nullptr));
    const std::int64_t target = position + n;
    position = std::min(target, std::max(position, BufEnd()));
    while (position < target) {
      buf.clear();
      const std::int64_t room = target - position;
      std::int64_t count = 0;
      if (!NextBlock(static_cast<T*>(nullptr), room, count, msg)) return false;
      position = count <= room ? position + count : target;
    }
    return true;
  }

  // Reads the next sparse record's entries.  Their values are decoded only
  // when some entry is at or past from.
  bool NextEntries(std::int64_t from, std::string& msg) {
    entry_pos.clear();
    entry_val.clear();
    next_entry = 0;
    LaheyFile& file = File();
    RecParts parts;
    if (!GetRecBuf(file, 12, 4, har->IsFujitsu, parts, msg)) {
      return ReadFailed(msg);
    }
    ByteReader fixed(parts.fixed);
    std::int32_t krec = 0, total = 0, nhere = 0;
    if (!fixed.ReadI32(krec) || !fixed.ReadI32(total) ||
        !fixed.ReadI32(nhere) || total != nnz || nhere < 0 ||
        parts.count / 2 != nhere) {
      return Changed(msg);
    }
    last_read = krec == 1;
    const auto n = static_cast<std::size_t>(nhere);
    entry_pos.resize(n);
    std::int64_t last = position - 1;
    for (std::size_t e = 0; e < n; ++e) {
      const std::int64_t p =
          std::int64_t{DecodeI32(parts.elements.data() + 4 * e)} - 1;
      if (p <= last || p >= size) return Changed(msg);
      entry_pos[e] = last = p;
    }
    if (n > 0 && last >= from) {
      entry_val.resize(n);
      (void)reals::DecodeSingles(parts.elements.subspan(4 * n, 4 * n),
                                 entry_val.data());
    } else {
      next_entry = n;  // every entry is before from: none is wanted
    }
    next_at = file.f->Tell();
    return true;
  }

  bool ReadSparse(std::span<float> out, std::string& msg) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (next_entry == entry_pos.size() && !last_read) {
        if (!NextEntries(position, msg)) return false;
        continue;
      }
      // Cells up to the window's end, or to the last entry of the record
      // read: zeros, then the entries among them put in place.
      std::int64_t stop =
          position + static_cast<std::int64_t>(out.size() - done);
      if (next_entry < entry_pos.size()) {
        stop = std::min(stop, entry_pos.back() + 1);
      }
      const auto n = static_cast<std::size_t>(stop - position);
      std::fill_n(out.begin() + done, n, 0.0f);
      const std::size_t at = done - static_cast<std::size_t>(position);
      for (; next_entry < entry_pos.size() && entry_pos[next_entry] < stop;
           ++next_entry) {
        out[at + static_cast<std::size_t>(entry_pos[next_entry])] =
            entry_val[next_entry];
      }
      position = stop;
      done += n;
    }
    return true;
  }

  bool SkipSparse(std::int64_t n, std::string& msg) {
    const std::int64_t target = position + n;
    for (;;) {
      while (next_entry < entry_pos.size() && entry_pos[next_entry] < target) {
        ++next_entry;
      }
      if (next_entry < entry_pos.size() || last_read) break;
      if (!NextEntries(target, msg)) return false;
    }
    position = target;
    return true;
  }

  template <typename T>
  void ReadHeld(std::span<T> out) {
    if constexpr (std::is_same_v<T, float>) {
      std::copy_n(loaded->HeadMat.Data() + position, out.size(), out.begin());
    } else {
      // Held row by row (Dim1 rows): cell (r, c) of the cells' order,
      // rows fastest, is At(r, c).
      TIntArr& m = *loaded->IntMat;
      std::int32_t r = static_cast<std::int32_t>(position % m.NRows);
      std::int32_t c = static_cast<std::int32_t>(position / m.NRows);
      for (T& v : out) {
        v = m.At(r, c);
        if (++r == m.NRows) {
          r = 0;
          ++c;
        }
      }
    }
    position += static_cast<std::int64_t>(out.size());
  }

  template <typename T>
  bool Read(std::span<T> out, std::string& msg) {
    msg.clear();
    if (integers != std::is_same_v<T, std::int32_t>) {
      msg = "Header " + name + (integers ? " holds integers" : " holds reals") +
            ": read as the other kind";
      return Failed(msg);
    }
    if (static_cast<std::int64_t>(out.size()) > size - position) {
      msg = "Header " + name + ": " + std::to_string(out.size()) +
            " values asked for at cell " + std::to_string(position) + " of " +
            std::to_string(size);
      return Failed(msg);
    }
    if (out.empty()) return true;
    switch (layout) {
      case Layout::kHeld:
        ReadHeld(out);
        return true;
      case Layout::kSparse:
        if constexpr (std::is_same_v<T, float>) return ReadSparse(out, msg);
        break;
      case Layout::kFull:
      case Layout::kInts:
        return ReadBlocks(out, msg);
    }
    return Changed(msg);
  }

  bool Skip(std::int64_t n, std::string& msg) {
    msg.clear();
    if (n < 0 || n > size - position) {
      msg = "Header " + name + ": " + std::to_string(n) +
            " values passed over at cell " + std::to_string(position) + " of " +
            std::to_string(size);
      return Failed(msg);
    }
    if (n == 0) return true;
    switch (layout) {
      case Layout::kHeld:
        position += n;
        return true;
      case Layout::kSparse:
        return SkipSparse(n, msg);
      case Layout::kFull:
        return SkipBlocks<float>(n, msg);
      case Layout::kInts:
        return SkipBlocks<std::int32_t>(n, msg);
    }
    return Changed(msg);
  }

  // Loads the header whole; msg, on failure, is LoadHeaderValues's.
  bool Hold(std::size_t index, std::string& msg) {
    if (!LoadHeaderValues(*har, index, loaded, msg)) {
      return Fail(msg, "HeaderValueStream");
    }
    layout = Layout::kHeld;
    integers = loaded->IntMat.has_value();
    size = integers ? static_cast<std::int64_t>(loaded->IntMat->data.size())
                    : loaded->HeadMat.NumElements();
    return true;
  }

  // The blocks of a "2I" header from the file's position on: true when
  // each is one run of cells and they tile the matrix in order, as its
  // writer makes them.  Any record the whole-header reader would not take
  // makes it false: the header is then loaded whole, with that reader's
  // message if it fails.
  bool IntsInOrder() {
    LaheyFile& file = har->file;
    RecParts parts;
    IntBlock b;
    std::int64_t tiled = 0;
    std::string ignored;
    for (;;) {
      if (!ReadIntBlock(file, har->IsFujitsu, dim1, dim2, true, parts, b,
                        ignored)) {
        return false;
      }
      if (b.count > 0) {
        if (!b.one_run || b.at != tiled) return false;
        tiled += b.count;
      }
      if (b.krec == 1) return tiled == size;
    }
  }

  // Opens har.headers[index] for reading from its records where they
  // allow, else loads it whole.
  bool Open(std::size_t index, std::string& msg) {
    const HeaderEntry& entry = har->headers[index];
    const THeadRecz& described = *entry.head;
    name = TrimRight(described.Header);
    if (IsCharType(&described)) {
      msg = "Header " + name + " holds strings, not numbers";
      return Failed(msg);
    }
    const std::string& type = described.HeadType;
    const bool reals_in_records =
        (type == "RE" || type == "RL") && (described.StorageMethod == "FULL" ||
                                           described.StorageMethod == "SPSE");
    if (described.IsV3 || (!reals_in_records && type != "2I")) {
      return Hold(index, msg);
    }
    // The header read again up to its values, as LoadHeaderValues reads it;
    // anything amiss there is left to LoadHeaderValues to report.
    LaheyFile& file = har->file;
    file.f->Seek(entry.details_at);
    auto h = std::make_unique<THeadRecz>();
    bool got = false;
    if (!GetHeaderDetails(file, entry.name, har->IsFujitsu, h.get(), got,
                          msg) ||
        !got || h->Header != described.Header) {
      return Hold(index, msg);
    }
    const std::int64_t values_at = file.f->Tell();
    if (type == "2I") {
      integers = true;
      dim1 = h->Dim1;
      dim2 = h->Dim2;
      size = dim1 * dim2;
      if (dim1 < 0 || dim2 < 0 || !IntsInOrder()) return Hold(index, msg);
      layout = Layout::kInts;
      records_at = values_at;
    } else {
      if (!ReadHeaderData(file, h.get(), har->IsFujitsu, msg,
                          ValueUse::kCheckOnly)) {
        return Failed(msg);
      }
      if (!h->TiledValues) return Hold(index, msg);
    }
    // The search for the next header goes on from the end of these values,
    // as after LoadHeaderValues.
    if (index + 1 == har->headers.size() && !har->complete) {
      har->next_search = file.f->Tell();
    }
    if (type == "2I") return true;
    // Past the dimension record (full) or the start record (sparse).
    file.f->Seek(values_at);
    IntsArr start{};
    const bool full = h->StorageMethod == "FULL";
    if (!GetRecBufInts(file, full ? 9 : 3, har->IsFujitsu, start, msg)) {
      return ReadFailed(msg);
    }
    layout = full ? Layout::kFull : Layout::kSparse;
    size = SlabCount7(h->Dims);
    dims = reals::FileDims(*h);
    if (size > 0) {
      stride[1] = 1;
      for (int k = 2; k <= 7; ++k) stride[k] = stride[k - 1] * dims[k - 1];
    }
    nnz = start[0];
    records_at = file.f->Tell();
    return true;
  }
};

HeaderValueStream::HeaderValueStream() = default;
HeaderValueStream::~HeaderValueStream() = default;
HeaderValueStream::HeaderValueStream(HeaderValueStream&&) noexcept = default;
HeaderValueStream& HeaderValueStream::operator=(HeaderValueStream&&) noexcept =
    default;

bool HeaderValueStream::Open(HarDescriptions& har, std::size_t index,
                             std::string& msg) {
  msg.clear();
  state_.reset();
  auto s = std::make_unique<State>();
  s->har = &har;
  if (index >= har.headers.size()) {
    msg = "No header " + std::to_string(index + 1) + " described";
    return s->Failed(msg);
  }
  if (!s->Open(index, msg)) return false;
  s->Restart();
  state_ = std::move(s);
  return true;
}

bool HeaderValueStream::integers() const { return state_ && state_->integers; }
std::int64_t HeaderValueStream::size() const {
  return state_ ? state_->size : 0;
}
std::int64_t HeaderValueStream::position() const {
  return state_ ? state_->position : 0;
}
bool HeaderValueStream::held_whole() const {
  return state_ && state_->layout == Layout::kHeld;
}

namespace {

bool NotOpen(std::string& msg) {
  msg = "No header open";
  return Fail(msg, "HeaderValueStream");
}

}  // namespace

bool HeaderValueStream::Read(std::span<float> out, std::string& msg) {
  if (!state_) return NotOpen(msg);
  return state_->Read(out, msg);
}

bool HeaderValueStream::Read(std::span<std::int32_t> out, std::string& msg) {
  if (!state_) return NotOpen(msg);
  return state_->Read(out, msg);
}

bool HeaderValueStream::Skip(std::int64_t n, std::string& msg) {
  if (!state_) return NotOpen(msg);
  return state_->Skip(n, msg);
}

bool HeaderValueStream::Rewind(std::string& msg) {
  msg.clear();
  if (!state_) return NotOpen(msg);
  state_->Restart();
  return true;
}

}  // namespace scindor
