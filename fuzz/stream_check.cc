// The check of the windowed value reader on arbitrary bytes: each numeric
// header's values read through HeaderValueStream against the cells
// LoadHeaderValues gives for it.
#include "fuzz/stream_check.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "env/fake_env.h"
#include "fuzz/harness.h"
#include "harfile/describe.h"
#include "harfile/harfile.h"
#include "harfile/labels.h"
#include "harfile/value_stream.h"

namespace scindor {
namespace {

using Cells = std::vector<std::uint32_t>;

// Windows of one cell, a few, a few thousand (more and fewer than a
// record's block) and the whole header (0).
constexpr std::int64_t kWindows[] = {1, 7, 4093, 0, 2, 64, 1000, 7001};
// How many windows' worth a stretch passed over spans.
constexpr std::int64_t kSkipWindows[] = {1, 3, 50, 1000};
// The most reads one pass makes: a small window over a large header grows.
constexpr std::int64_t kMostReads = 1 << 16;
// The largest window allocated at once.
constexpr std::int64_t kLargestWindow = std::int64_t{1} << 22;

bool Named(const std::string& msg) {
  return msg.starts_with("in.har: ") && msg.ends_with(" [HeaderValueStream]");
}

// A refusal because the values could not be held in the memory left.
bool CouldNotHold(std::string_view msg) {
  for (const std::string_view what :
       {"Out of Memory", "Not enough memory", "Insufficient Memory",
        "cannot be held", "Dimension too large", "Too many rows",
        "Too many cols"}) {
    if (msg.find(what) != std::string_view::npos) return true;
  }
  return false;
}

// The cells of a loaded numeric header as bits, in the cells' order
// (dimension 1 fastest, as HeaderDims numbers them); "" or what is amiss.
std::string ReferenceCells(const THeadRecz& described, const THeadRecz& loaded,
                           bool& integers, Cells& cells) {
  const std::vector<DimInfo> dims = HeaderDims(described);
  integers = loaded.IntMat.has_value();
  const std::int64_t held =
      integers ? static_cast<std::int64_t>(loaded.IntMat->data.size())
               : loaded.HeadMat.NumElements();
  const float* reals = loaded.HeadMat.Data();
  const std::int64_t count = CellCount(dims);
  if (count > held || (!integers && count > 0 && reals == nullptr)) {
    return "LoadHeaderValues holds " + std::to_string(held) + " values of " +
           std::to_string(count) + " cells";
  }
  cells.assign(static_cast<std::size_t>(count), 0);
  std::vector<std::int32_t> pos(dims.size(), 0);
  for (std::int64_t c = 0; c < count; ++c) {
    std::int64_t at = 0;
    for (std::size_t d = 0; d < dims.size(); ++d) at += pos[d] * dims[d].stride;
    if (at < 0 || at >= held) return "a cell beyond the values loaded";
    cells[static_cast<std::size_t>(c)] =
        integers ? std::bit_cast<std::uint32_t>(
                       loaded.IntMat->data[static_cast<std::size_t>(at)])
                 : std::bit_cast<std::uint32_t>(reals[at]);
    for (std::size_t d = 0; d < dims.size(); ++d) {
      if (++pos[d] < dims[d].size) break;
      pos[d] = 0;
    }
  }
  return "";
}

// One header's stream, and the cells it must give when they are known.
class Walk {
 public:
  Walk(HeaderValueStream& s, const Cells* want) : s_(s), want_(want) {}

  // The cells are no longer known (the file changed).
  void Forget() { want_ = nullptr; }

  // Reads n cells and compares them with want.  False when the stream
  // failed (msg) or gave other cells (problem).
  bool Read(std::int64_t n, std::string& msg, std::string& problem) {
    const std::int64_t at = s_.position();
    const auto count = static_cast<std::size_t>(n);
    const void* got = nullptr;
    bool ok = false;
    if (s_.integers()) {
      ints_.assign(count, 0x5a5a5a5a);
      ok = s_.Read(std::span<std::int32_t>(ints_.data(), count), msg);
      got = ints_.data();
    } else {
      reals_.assign(count, -7.5f);
      ok = s_.Read(std::span<float>(reals_.data(), count), msg);
      got = reals_.data();
    }
    if (!ok) return false;
    if (s_.position() != at + n) {
      problem = "a read of " + std::to_string(n) + " at " + std::to_string(at) +
                " ends at " + std::to_string(s_.position());
      return false;
    }
    if (want_ != nullptr && n > 0 &&
        std::memcmp(got, want_->data() + at, 4 * count) != 0) {
      std::size_t k = 0;
      while (std::memcmp(static_cast<const std::uint32_t*>(got) + k,
                         want_->data() + at + k, 4) == 0) {
        ++k;
      }
      problem = "cell " + std::to_string(at + static_cast<std::int64_t>(k)) +
                " differs from LoadHeaderValues's (window of " +
                std::to_string(n) + " at " + std::to_string(at) + ")";
      return false;
    }
    return true;
  }

  bool Skip(std::int64_t n, std::string& msg, std::string& problem) {
    const std::int64_t at = s_.position();
    if (!s_.Skip(n, msg)) return false;
    if (s_.position() != at + n) {
      problem = "passing over " + std::to_string(n) + " at " +
                std::to_string(at) + " ends at " +
                std::to_string(s_.position());
      return false;
    }
    return true;
  }

 private:
  HeaderValueStream& s_;
  const Cells* want_;
  std::vector<float> reals_;
  std::vector<std::int32_t> ints_;
};

// Moves the file between two windows as another reader of it would: the
// values of another header loaded, or a stream of its own opened and read.
void UseFileElsewhere(HarDescriptions& har, std::size_t other, bool stream) {
  std::string msg;
  if (stream) {
    HeaderValueStream s;
    if (!s.Open(har, other, msg)) return;
    const auto n =
        static_cast<std::size_t>(std::min<std::int64_t>(s.size(), 9));
    if (s.integers()) {
      std::vector<std::int32_t> v(n);
      (void)s.Read(v, msg);
    } else {
      std::vector<float> v(n);
      (void)s.Read(v, msg);
    }
    return;
  }
  std::unique_ptr<THeadRecz> loaded;
  if (LoadHeaderValues(har, other, loaded, msg)) ReleaseHeaderValues(loaded);
}

// Another program rewriting in.har under the reader: the file, damaged
// (a byte changed, or cut short), written over in place, and put back as
// it was when this goes.
class Rewrite {
 public:
  Rewrite(FakeEnv& env, const Bytes& original)
      : env_(env), original_(original) {}
  ~Rewrite() {
    if (damaged_) Write(original_);
  }

  void Damage(unsigned pick, std::size_t i) {
    if (original_.empty()) return;
    Bytes bytes = original_;
    const std::size_t at =
        (pick * 2654435761u + static_cast<unsigned>(i) * 40503u) % bytes.size();
    if ((pick >> 12) & 1u) {
      bytes.resize(at);
    } else {
      bytes[at] ^= static_cast<std::uint8_t>(0xa5u ^ (pick >> 13));
    }
    Write(bytes);
    damaged_ = true;
  }

 private:
  void Write(const Bytes& bytes) {
    // Emptied in place, as an open-for-writing: open readers see the new
    // contents.
    const std::unique_ptr<File> f = env_.Create("in.har");
    if (f != nullptr) (void)f->Write(bytes);
  }

  FakeEnv& env_;
  const Bytes& original_;
  bool damaged_ = false;
};

// Header i of har read through a stream, pick choosing the window and
// which windows are passed over, and whether the file is rewritten under
// the stream after the first window; "" when the stream behaved.
std::string StreamOne(HarDescriptions& har, std::size_t i, unsigned pick,
                      FakeEnv& env, const Bytes& original) {
  Rewrite rewrite(env, original);
  const THeadRecz& described = *har.headers[i].head;
  const bool strings = IsCharType(&described);
  std::string load_msg;
  bool loaded_ok = false;
  bool integers = false;
  Cells want;
  {
    std::unique_ptr<THeadRecz> loaded;
    loaded_ok = LoadHeaderValues(har, i, loaded, load_msg);
    if (loaded_ok && !strings) {
      const std::string problem =
          ReferenceCells(described, *loaded, integers, want);
      if (!problem.empty()) return problem;
    }
    if (loaded_ok) ReleaseHeaderValues(loaded);
  }
  bool known = loaded_ok && !strings;
  const bool damage = ((pick >> 10) & 3u) == 3u;
  // A refusal other than for memory: the stream must refuse it too.
  bool refused = !loaded_ok && !CouldNotHold(load_msg);

  HeaderValueStream s;
  std::string msg;
  if (!s.Open(har, i, msg)) {
    if (!Named(msg)) return "Open's message: " + msg;
    if (known && !CouldNotHold(msg)) {
      return "Open refuses what LoadHeaderValues loads: " + msg;
    }
    return "";
  }
  if (strings) return "a header of strings opened";
  if (known && (s.integers() != integers ||
                s.size() != static_cast<std::int64_t>(want.size()))) {
    return "opened as " + std::to_string(s.size()) +
           (s.integers() ? " integers" : " reals") + ", loaded as " +
           std::to_string(want.size()) + (integers ? " integers" : " reals");
  }
  if (s.position() != 0) return "opened past the first cell";

  const std::int64_t size = s.size();
  std::int64_t w = kWindows[pick % 8];
  if (w == 0) w = size;
  w = std::clamp<std::int64_t>(w, (size + kMostReads - 1) / kMostReads,
                               kLargestWindow);
  w = std::max<std::int64_t>(w, 1);
  // Which steps pass over a stretch: never the first, always the second.
  const unsigned skips = ((pick >> 3) | 0x2u) & ~0x1u;
  const std::int64_t stretch = w * kSkipWindows[(pick >> 8) % 4];
  // A header too large to be loaded is not walked through cell by cell:
  // its first window, the stretch to its last, and that.
  const bool far = !known && size > 4 * w;
  Walk walk(s, known ? &want : nullptr);
  std::string problem;
  // A failure of the stream: a fault where the header was loaded (unless
  // it could not be held), else the refusal expected.
  const auto failed = [&](const char* what) -> std::string {
    if (!problem.empty()) return problem;
    if (!Named(msg)) return std::string(what) + "'s message: " + msg;
    if (known && !CouldNotHold(msg)) {
      return std::string(what) + " fails where LoadHeaderValues loads: " + msg;
    }
    return "";
  };

  // The first pass: windows read or passed over, the file used by another
  // reader after the first.
  for (unsigned k = 0; s.position() < size; ++k) {
    const std::int64_t at = s.position();
    const bool skip = (skips >> (k % 8)) & 1u;
    std::int64_t n = std::min(skip ? stretch : w, size - at);
    if (far && k == 1) n = size - at - std::min(w, size - at - 1);
    if (skip ? !walk.Skip(n, msg, problem) : !walk.Read(n, msg, problem)) {
      return failed(skip ? "Skip" : "Read");
    }
    if (k == 0 && damage) {
      // Whatever the stream gives from now on, it must not crash.
      rewrite.Damage(pick, i);
      walk.Forget();
      known = false;
      refused = false;
    } else if (k == 0 && har.headers.size() > 1) {
      UseFileElsewhere(har, (i + 1) % har.headers.size(), (pick & 0x40) != 0);
    }
  }
  if (refused) {
    return "every cell handed out of a header LoadHeaderValues refuses: " +
           load_msg;
  }
  // Nothing beyond the last cell.
  {
    std::vector<float> one(1);
    std::vector<std::int32_t> one_int(1);
    const bool read = s.integers() ? s.Read(one_int, msg) : s.Read(one, msg);
    if (read) return "a cell read beyond the last";
    if (!Named(msg)) return "Read's message: " + msg;
    if (s.Skip(1, msg)) return "a cell passed over beyond the last";
    if (!Named(msg)) return "Skip's message: " + msg;
  }

  // The second pass: from the first cell again, in one window (or a few
  // large ones); a header not loaded (or changed) only as far as its first
  // window.
  if (!s.Rewind(msg)) return "Rewind: " + msg;
  if (s.position() != 0) return "Rewind leaves the stream past the first cell";
  const std::int64_t end = known ? size : std::min(size, w);
  while (s.position() < end) {
    const std::int64_t n = std::min(kLargestWindow, end - s.position());
    if (!walk.Read(n, msg, problem)) return failed("Read after Rewind");
  }
  return "";
}

// The descriptions of in.har as a plain walk makes them: where each header
// is, and how the walk ended.
std::string Descriptions(const HarDescriptions& har, const std::string& end) {
  std::string text;
  for (const HeaderEntry& e : har.headers) {
    text += e.name + "@" + std::to_string(e.details_at) + " " +
            e.head->OrgHeadType + ",";
  }
  return text + " / " + end;
}

}  // namespace

std::string CheckValueStreams(std::span<const std::uint8_t> data) {
  FakeEnv env;
  LimitFakeMemory(env);
  const Bytes original(data.begin(), data.end());
  env.SetFile("in.har", original);
  // The reading is picked by the last two bytes (the file's own too).
  const std::size_t n = data.size();
  const unsigned pick =
      (n > 0 ? data[n - 1] : 0u) | (n > 1 ? data[n - 2] << 8 : 0u);
  // Each header streamed as soon as it is described, or once all are.
  const bool as_described = (pick & 0x80) != 0;
  HarDescriptions har;
  std::string msg;
  if (!OpenHarFile("in.har", har, msg, env)) return "";
  std::string end = "complete";
  for (;;) {
    bool got = false;
    if (!DescribeNextHeader(har, got, msg)) {
      end = msg;
      break;
    }
    if (!got) break;
    if (as_described) {
      const std::size_t i = har.headers.size() - 1;
      const std::string problem = StreamOne(har, i, pick + i, env, original);
      if (!problem.empty())
        return TrimRight(har.headers[i].head->Header) + ": " + problem;
    }
  }
  if (as_described) {
    HarDescriptions plain;
    std::string plain_end = "complete";
    if (!OpenHarFile("in.har", plain, msg, env)) return "reopening: " + msg;
    for (;;) {
      bool got = false;
      if (!DescribeNextHeader(plain, got, msg)) {
        plain_end = msg;
        break;
      }
      if (!got) break;
    }
    const std::string a = Descriptions(har, end);
    const std::string b = Descriptions(plain, plain_end);
    if (a != b) {
      return "streaming while describing finds " + a +
             " where a plain walk finds " + b;
    }
    return "";
  }
  for (std::size_t i = 0; i < har.headers.size(); ++i) {
    const std::string problem = StreamOne(har, i, pick + i, env, original);
    if (!problem.empty())
      return TrimRight(har.headers[i].head->Header) + ": " + problem;
  }
  return "";
}

}  // namespace scindor
