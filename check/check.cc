// The check of a disaggregation's outputs against its inputs, header by
// header.
//
// For every output header the input header of the same name tells what the
// run must have made of it:
//   - dimensions of the same sizes, strings the same: a copy, value for
//     value ("copied");
//   - a string header whose strings name split elements (strings of at most
//     12 characters): those strings replaced, in place, by their new
//     elements ("expanded");
//   - a real header with a dimension over a split set: a larger header in
//     which each old cell became a group of new cells, which either all
//     equal the old value ("duplicated") or carry it shared out by the
//     weights of the job ("split"), as the logical file's action and a long
//     name ending in "|" or "@" say.
// Dimensions are paired in dims.h, the weights worked out in
// weights.h and the groups walked in groups.h, over values read a window
// at a time (windows.h) by a few threads, a header each.
#include "check/check.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "check/cells.h"
#include "check/compare.h"
#include "check/dims.h"
#include "check/groups.h"
#include "check/job.h"
#include "check/weights.h"
#include "check/windows.h"
#include "env/env.h"
#include "env/msg.h"
#include "harfile/describe.h"
#include "harfile/labels.h"
#include "harfile/value_stream.h"
#include "job/rules.h"

namespace scindor {
namespace {

void SetMismatch(CheckedHeader& h, std::string detail) {
  h.verdict = Verdict::kMismatch;
  h.detail = std::move(detail);
}

// The strings the run writes for a string header: those naming an old
// element (any case) replaced by its new elements, cut to 12 characters.
// Only strings of at most 12 characters are element names.
// A set that holds an old element and one of its new elements is not split:
// its strings stay as they were.
std::vector<std::string> ExpandedStrings(const JobTables& job,
                                         const THeadRecz& in,
                                         const std::vector<std::string>& old,
                                         std::string& replaced) {
  if (!StringsNameElements(in.LenString)) return old;
  SetConflict conflict;
  if (FindSetConflict(job, old, conflict)) return old;
  std::vector<std::string> out;
  for (const std::string& s : old) {
    if (FindSplit(job, s) == 0) {
      out.push_back(s);
      continue;
    }
    if (!replaced.empty()) replaced += "; ";
    replaced += s + " replaced by";
    for (const std::string& part : ExpandedString(job, s)) {
      out.push_back(part);
      replaced += " " + out.back();
    }
  }
  return out;
}

void CheckStrings(const JobTables& job, const THeadRecz& in_desc,
                  const THeadRecz& in, const THeadRecz& out, CheckedHeader& h) {
  const std::vector<std::string> old = LoadedStrings(in);
  const std::vector<std::string> now = LoadedStrings(out);
  std::string replaced;
  const std::vector<std::string> want =
      ExpandedStrings(job, in_desc, old, replaced);
  if (want == now) {
    h.verdict = want == old ? Verdict::kCopied : Verdict::kExpanded;
    if (want != old) h.detail = replaced;
    return;
  }
  if (want.size() != now.size()) {
    SetMismatch(h, std::to_string(now.size()) + " strings; the input's " +
                       std::to_string(old.size()) + " with the splits make " +
                       std::to_string(want.size()));
    return;
  }
  std::size_t p = 0;
  while (want[p] == now[p]) ++p;
  SetMismatch(h, "string " + std::to_string(p + 1) + " is \"" + now[p] +
                     "\"; the splits make \"" + want[p] + "\"");
}

// The positions of the dimensions kept when those of size 1 that name no
// elements are dropped: a "2R" matrix of one row or column is written back
// as a real array of one dimension.  Their position is always the first, so
// the values stay where they were.
std::vector<std::size_t> Squeezed(const std::vector<DimInfo>& dims) {
  std::vector<std::size_t> kept;
  for (std::size_t d = 0; d < dims.size(); ++d) {
    if (dims[d].size != 1 || dims[d].elements) kept.push_back(d);
  }
  return kept;
}

template <typename T>
std::vector<T> Picked(const std::vector<T>& v,
                      const std::vector<std::size_t>& at) {
  std::vector<T> picked;
  for (std::size_t i : at) picked.push_back(v[i]);
  return picked;
}

// The set name of each dimension as the run matches it against the key
// sets of shares: the header's stored one.
std::vector<std::string> RunSetNames(const THeadRecz& h, std::size_t n) {
  std::vector<std::string> names;
  for (std::size_t d = 1; d <= n; ++d) {
    names.push_back(d <= 7 ? h.SetNames[DimSlot(static_cast<int>(d))] : "");
  }
  return names;
}

// Calls f(a_offset, b_offset, cell) for every cell of a's dimensions (cell
// numbers dimension 1 fastest), with the cell's offset in the values of a
// and in those of b, each by its own strides.  REQUIRES: b has a's sizes.
template <typename F>
void ForEachCellPair(const std::vector<DimInfo>& a,
                     const std::vector<DimInfo>& b, F f) {
  const std::int64_t cells = CellCount(a);
  if (cells == 0) return;
  if (a.empty()) {
    f(std::int64_t{0}, std::int64_t{0}, std::int64_t{0});
    return;
  }
  std::vector<std::int32_t> pos(a.size(), 0);
  const std::int64_t step_a = a[0].stride;
  const std::int64_t step_b = b[0].stride;
  for (std::int64_t cell = 0; cell < cells;) {
    std::int64_t base_a = 0;
    std::int64_t base_b = 0;
    for (std::size_t d = 1; d < a.size(); ++d) {
      base_a += pos[d] * a[d].stride;
      base_b += pos[d] * b[d].stride;
    }
    for (std::int32_t i = 0; i < a[0].size; ++i) {
      f(base_a + i * step_a, base_b + i * step_b, cell++);
    }
    for (std::size_t d = 1; d < a.size(); ++d) {
      if (++pos[d] < a[d].size) break;
      pos[d] = 0;
    }
  }
}

// Whether values of dimensions dims lie in cell order (dimension 1
// fastest, no gaps; where a dimension of one element strides to does not
// matter).
bool InCellOrder(const std::vector<DimInfo>& dims) {
  std::int64_t stride = 1;
  for (const DimInfo& d : dims) {
    if (d.stride != stride && d.size != 1) return false;
    stride *= d.size;
  }
  return true;
}

// The sum of v's cells, added in cell order.
double Sum(const CellView& v) {
  double sum = 0;
  if (InCellOrder(v.dims)) {
    const std::int64_t cells = CellCount(v.dims);
    if (v.reals != nullptr) {
      for (std::int64_t i = 0; i < cells; ++i) {
        sum += static_cast<double>(v.reals[i]);
      }
    } else {
      for (std::int64_t i = 0; i < cells; ++i) {
        sum += static_cast<double>(v.ints[i]);
      }
    }
    return sum;
  }
  ForEachCellPair(
      v.dims, v.dims,
      [&](std::int64_t at, std::int64_t, std::int64_t) { sum += v.Value(at); });
  return sum;
}

// A header whose dimensions keep their sizes: every value as it was.  The
// cells are given in cell order.
class CopiedTally {
 public:
  void Cell(double a, double b, std::int64_t cell) {
    ++cells_;
    if (a == b) return;
    const double dev = RelativeDeviation(b, a);
    if (dev == 0) return;
    ++differ_;
    if (dev <= most_) return;
    most_ = dev;
    at_ = cell;
    found_ = b;
    old_ = a;
  }

  void Finish(const std::vector<DimInfo>& in_dims,
              const std::vector<DimInfo>& out_dims, CheckedHeader& h) const {
    if (differ_ == 0) {
      h.verdict = Verdict::kCopied;
      return;
    }
    h.max_deviation = most_;
    SetMismatch(h, std::to_string(differ_) + " of " + std::to_string(cells_) +
                       " values differ from the input's, largest at " +
                       CellLabels(in_dims, at_) + ": " + NumberText(found_) +
                       ", " + NumberText(old_) + " in the input");
    h.mismatch = {CellLabels(out_dims, at_), old_, found_, 1, found_ / old_};
  }

 private:
  std::int64_t differ_ = 0;
  std::int64_t cells_ = 0;
  double most_ = -1;
  std::int64_t at_ = -1;
  double found_ = 0;
  double old_ = 0;
};

void CheckCopied(const CellView& in, const CellView& out, CheckedHeader& h) {
  CopiedTally tally;
  ForEachCellPair(
      in.dims, out.dims,
      [&](std::int64_t offset_in, std::int64_t offset_out, std::int64_t cell) {
        tally.Cell(in.Value(offset_in), out.Value(offset_out), cell);
      });
  tally.Finish(in.dims, out.dims, h);
}

// CheckCopied of cells cells in cell order, window cells at a time.
template <typename T>
void CheckCopied(CellSource<T>& in, CellSource<T>& out, std::int64_t cells,
                 std::int64_t window, const std::vector<DimInfo>& in_dims,
                 const std::vector<DimInfo>& out_dims, CheckedHeader& h) {
  CopiedTally tally;
  for (std::int64_t at = 0; at < cells; at += window) {
    const std::int64_t n = std::min(window, cells - at);
    in.Release(at);
    out.Release(at);
    const T* a = in.Cells(at, n);
    const T* b = out.Cells(at, n);
    for (std::int64_t i = 0; i < n; ++i) {
      tally.Cell(static_cast<double>(a[i]), static_cast<double>(b[i]), at + i);
    }
  }
  tally.Finish(in_dims, out_dims, h);
}

// Whether a stream of a header's values (described is its description)
// fills its cells, as MakeCellView asks of loaded values.
template <typename Stream>
bool FillsCells(const THeadRecz& described, const Stream& s, std::string& msg) {
  const std::int64_t cells = CellCount(HeaderDims(described));
  const bool ints = described.HeadType == "2I";
  const std::int64_t held = s.integers() == ints ? s.size() : -1;
  if (held == cells) return true;
  msg = "Header " + TrimRight(described.Header) + ": " + std::to_string(held) +
        " values held for " + std::to_string(cells) + " cells";
  return false;
}

// What is known of a header before its values are compared.
void Describe(const THeadRecz& head, CheckedHeader& h) {
  h.name = TrimRight(head.Header);
  h.long_name = TrimRight(head.LongName);
  h.type = head.OrgHeadType;
}

// The dimensions of a header found on one side only.
void OneSidedDims(const THeadRecz& head, bool input, CheckedHeader& h) {
  for (const DimInfo& d : HeaderDims(head)) {
    CheckedDim c;
    c.set = d.set;
    (input ? c.old_size : c.new_size) = d.size;
    h.dims.push_back(std::move(c));
  }
}

using ValueStream = HeaderValueStream;

// What the check of a header holds whatever its size: the buffers of its
// two files and streams, about.
constexpr std::int64_t kTaskBytes = std::int64_t{5} << 20;

// What is settled of a real or integer header before its values are read.
struct NumericPlan {
  std::vector<DimInfo> in_dims;   // dimensions compared (size-1 ones
  std::vector<DimInfo> out_dims;  // dropped where one side lost them)
  std::vector<DimMap> maps;
  std::vector<std::string> run_sets;
  bool expanded = false;
  bool split = false;
};

class FileCheck {
 public:
  FileCheck(const JobTables& job, char action, HarDescriptions& in,
            HarDescriptions& out, std::size_t file, const CheckOptions& options,
            SplitHeaderValues* seen)
      : job_(job),
        action_(action),
        in_(in),
        out_(out),
        file_(file),
        options_(options),
        seen_(seen) {}

  // About what the check of output header io against input header ii
  // holds while it runs, in bytes.
  std::int64_t Cost(std::size_t ii, std::size_t io) {
    const THeadRecz& hi = *in_.headers[ii].head;
    const THeadRecz& ho = *out_.headers[io].head;
    if (hi.HeadType == "1C" || ho.HeadType == "1C") return kTaskBytes;
    CheckedHeader scratch;
    NumericPlan plan;
    if (!Plan(hi, ho, plan, scratch)) return kTaskBytes;
    const std::int64_t cells =
        CellCount(plan.in_dims) + CellCount(plan.out_dims);
    std::int64_t bytes = kTaskBytes;
    if (options_.whole || !InCellOrder(plan.in_dims) ||
        !InCellOrder(plan.out_dims)) {
      bytes += cells * std::int64_t{sizeof(float)};
    } else {
      bytes +=
          std::min(cells, 2 * options_.window) * std::int64_t{sizeof(float)};
    }
    if (plan.expanded && CellCount(plan.in_dims) > 0) {
      bytes += GroupCheck::HeldBytes(plan.in_dims, plan.out_dims, plan.maps);
      if (plan.split) {
        bytes += ExpectedWeights::BuildBytes(plan.in_dims, plan.maps);
      }
    }
    return bytes;
  }

  // Checks output header io against input header ii into h.  False, with
  // msg, when values cannot be read.
  bool Header(std::size_t ii, std::size_t io, CheckedHeader& h,
              std::string& msg) {
    const THeadRecz& hi = *in_.headers[ii].head;
    const THeadRecz& ho = *out_.headers[io].head;
    const bool strings = hi.HeadType == "1C";
    if (strings != (ho.HeadType == "1C") ||
        (hi.HeadType == "2I") != (ho.HeadType == "2I")) {
      SetMismatch(h, "type " + ho.OrgHeadType + ", " + hi.OrgHeadType +
                         " in the input");
      return true;
    }
    if (strings) {
      std::unique_ptr<THeadRecz> li;
      std::unique_ptr<THeadRecz> lo;
      if (!LoadHeaderValues(in_, ii, li, msg) ||
          !LoadHeaderValues(out_, io, lo, msg)) {
        return false;
      }
      CheckStrings(job_, hi, *li, *lo, h);
      return true;
    }
    NumericPlan plan;
    if (!Plan(hi, ho, plan, h)) return true;
    if (options_.whole || !InCellOrder(plan.in_dims) ||
        !InCellOrder(plan.out_dims)) {
      return Whole(ii, io, plan, h, msg);
    }
    return Windowed(ii, io, plan, h, msg);
  }

 private:
  // Pairs the dimensions of a numeric header; false when they cannot be
  // paired (h is then a MISMATCH).
  bool Plan(const THeadRecz& hi, const THeadRecz& ho, NumericPlan& plan,
            CheckedHeader& h) {
    std::vector<DimInfo>& di = plan.in_dims;
    std::vector<DimInfo>& dout = plan.out_dims;
    di = HeaderDims(hi);
    dout = HeaderDims(ho);
    plan.run_sets = RunSetNames(hi, di.size());
    if (di.size() != dout.size()) {
      const std::vector<std::size_t> kept_in = Squeezed(di);
      const std::vector<std::size_t> kept_out = Squeezed(dout);
      di = Picked(di, kept_in);
      dout = Picked(dout, kept_out);
      plan.run_sets = Picked(plan.run_sets, kept_in);
    }
    if (di.size() != dout.size()) {
      SetMismatch(h, "dimensions " + ShapeText(ho) + ", " + ShapeText(hi) +
                         " in the input");
      return false;
    }
    for (std::size_t d = 0; d < di.size(); ++d) {
      h.dims.push_back({di[d].set, di[d].size, dout[d].size, false});
    }
    for (std::size_t d = 0; d < di.size(); ++d) {
      if (SameText(di[d].set, dout[d].set)) continue;
      SetMismatch(h, "set of dimension " + std::to_string(d + 1) + " is " +
                         (dout[d].set.empty() ? "none" : dout[d].set) + ", " +
                         (di[d].set.empty() ? "none" : di[d].set) +
                         " in the input");
      return false;
    }
    plan.maps.resize(di.size());
    for (std::size_t d = 0; d < di.size(); ++d) {
      std::string why;
      if (!MapDimension(job_, di[d], dout[d], plan.maps[d], why)) {
        SetMismatch(h, why);
        return false;
      }
      h.dims[d].expanded = plan.maps[d].expanded;
      plan.expanded = plan.expanded || plan.maps[d].expanded;
    }
    if (plan.expanded && hi.HeadType == "2I") {
      SetMismatch(h, "integer header with dimensions " + ShapeText(ho) + ", " +
                         ShapeText(hi) + " in the input");
      return false;
    }
    plan.split = HeaderAction(hi.LongName, action_) == 'S';
    return true;
  }

  // The walk of an expanded header over in and out, out watched through
  // watch (which Begin gets ready).  Sets h's verdict and findings, not
  // its sums.
  template <typename Watch>
  void Expanded(const THeadRecz& hi, const THeadRecz& ho,
                const NumericPlan& plan, CellSource<float>& in,
                CellSource<float>& out, Watch watch, bool& watched,
                CheckedHeader& h) {
    watched = false;
    if (CellCount(plan.in_dims) == 0) {
      h.verdict = plan.split ? Verdict::kSplit : Verdict::kDuplicated;
      return;
    }
    GroupCheck groups(plan.in_dims, plan.out_dims, plan.maps, in, out);
    if (!plan.split) {
      groups.Duplicated(h);
      return;
    }
    ExpectedWeights weights;
    std::string why;
    if (!weights.Build(job_, TrimRight(hi.Header), plan.in_dims, plan.run_sets,
                       plan.maps, why)) {
      SetMismatch(h, why);
      return;
    }
    if (seen_ != nullptr) {
      CheckedHeader preview = h;
      AddSplitTotals(plan.in_dims, plan.out_dims, plan.maps, nullptr, nullptr,
                     preview.totals);
      watch_ = seen_->Begin(file_, preview, HeaderDims(ho));
      watched = watch_ != nullptr;
      if (watched) watch();
    }
    groups.Split(weights, h);
    h.shares_lines = weights.SharesLines();
  }

  // The plain walk: both headers loaded whole.
  bool Whole(std::size_t ii, std::size_t io, const NumericPlan& plan,
             CheckedHeader& h, std::string& msg) {
    const THeadRecz& hi = *in_.headers[ii].head;
    const THeadRecz& ho = *out_.headers[io].head;
    std::unique_ptr<THeadRecz> li;
    std::unique_ptr<THeadRecz> lo;
    if (!LoadHeaderValues(in_, ii, li, msg) ||
        !LoadHeaderValues(out_, io, lo, msg)) {
      return false;
    }
    CellView vi;
    CellView vo;
    if (!MakeCellView(hi, *li, vi, msg) || !MakeCellView(ho, *lo, vo, msg)) {
      return false;
    }
    const std::int64_t cells = CellCount(vo.dims);
    vi.dims = plan.in_dims;
    vo.dims = plan.out_dims;
    h.old_sum = Sum(vi);
    h.new_sum = Sum(vo);
    if (!plan.expanded) {
      CheckCopied(vi, vo, h);
      return true;
    }
    HeldCells<float> in(vi.reals);
    HeldCells<float> out(vo.reals);
    bool watched = false;
    Expanded(
        hi, ho, plan, in, out, [] {}, watched, h);
    if (watched) {
      watch_->Values(
          0, std::span<const float>(vo.reals, static_cast<std::size_t>(cells)));
      watch_->End(h);
      watch_.reset();
    }
    return true;
  }

  // Both headers read forward a window at a time.
  bool Windowed(std::size_t ii, std::size_t io, const NumericPlan& plan,
                CheckedHeader& h, std::string& msg) {
    const THeadRecz& hi = *in_.headers[ii].head;
    const THeadRecz& ho = *out_.headers[io].head;
    ValueStream si;
    ValueStream so;
    if (!si.Open(in_, ii, msg) || !so.Open(out_, io, msg)) return false;
    if (!FillsCells(hi, si, msg) || !FillsCells(ho, so, msg)) return false;
    const std::int64_t window = std::max<std::int64_t>(options_.window, 1);
    if (so.integers()) {
      WindowedCells<std::int32_t, ValueStream> in(si, window);
      WindowedCells<std::int32_t, ValueStream> out(so, window);
      CheckCopied(in, out, si.size(), window, plan.in_dims, plan.out_dims, h);
      return Finish(in, out, h, msg);
    }
    WindowedCells<float, ValueStream> in(si, window);
    WindowedCells<float, ValueStream> out(so, window);
    if (!plan.expanded) {
      CheckCopied(in, out, si.size(), window, plan.in_dims, plan.out_dims, h);
      return Finish(in, out, h, msg);
    }
    bool watched = false;
    Expanded(
        hi, ho, plan, in, out,
        [&] {
          out.Watch([this](std::int64_t first, std::span<const float> v) {
            watch_->Values(first, v);
          });
        },
        watched, h);
    const bool read = Finish(in, out, h, msg);
    if (watched && read) watch_->End(h);
    watch_.reset();
    return read;
  }

  // Reads what the walk left of both headers, for their sums.
  template <typename Cells>
  static bool Finish(Cells& in, Cells& out, CheckedHeader& h,
                     std::string& msg) {
    if (!in.Finish() || !out.Finish()) {
      msg = in.failed() ? in.message() : out.message();
      return false;
    }
    h.old_sum = in.sum();
    h.new_sum = out.sum();
    return true;
  }

  const JobTables& job_;
  char action_;
  HarDescriptions& in_;
  HarDescriptions& out_;
  std::size_t file_;
  const CheckOptions& options_;
  SplitHeaderValues* seen_;
  std::unique_ptr<HeaderValuesWatch> watch_;  // of the header being read
};

// The threads the check uses unless told otherwise: enough to keep the
// walks level with reading, each holding a few MB.
constexpr std::size_t kMostThreads = 6;

// An output header whose values are to be compared with its input
// header's: their indexes in the two files, and where its findings go in
// CheckedFile::headers.
struct HeaderTask {
  std::size_t in = 0;
  std::size_t out = 0;
  std::size_t slot = 0;
};

// Runs tasks into headers with options.threads threads (the first on in
// and out, the others on files of their own, opened as in and out were);
// each task's findings go to its slot.  The index of the first task that
// failed, with its message, or -1.
std::int64_t RunTasks(const JobTables& job, char action, std::size_t file,
                      HarDescriptions& in, HarDescriptions& out,
                      const CheckOptions& options, SplitHeaderValues* seen,
                      const std::vector<HeaderTask>& tasks,
                      std::vector<CheckedHeader>& headers, std::string& msg,
                      Env& env) {
  std::vector<std::string> msgs(tasks.size());
  std::vector<char> failed(tasks.size(), 0);
  // The largest headers first, so that the last to finish is a small one.
  std::vector<std::size_t> order(tasks.size());
  std::vector<std::int64_t> cells(tasks.size());
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    order[t] = t;
    cells[t] = CellCount(HeaderDims(*out.headers[tasks[t].out].head));
  }
  std::stable_sort(
      order.begin(), order.end(),
      [&](std::size_t a, std::size_t b) { return cells[a] > cells[b]; });
  // Headers start while what those running hold stays within
  // options.memory; one alone always starts.
  std::vector<std::int64_t> cost(tasks.size());
  {
    FileCheck check(job, action, in, out, file, options, seen);
    for (std::size_t t = 0; t < tasks.size(); ++t) {
      cost[t] = check.Cost(tasks[t].in, tasks[t].out);
    }
  }
  std::mutex mutex;
  std::condition_variable settled;
  std::int64_t held = 0;
  int running = 0;
  std::atomic<std::size_t> next{0};
  const auto work = [&](HarDescriptions& wi, HarDescriptions& wo) {
    FileCheck check(job, action, wi, wo, file, options, seen);
    for (std::size_t k; (k = next.fetch_add(1)) < tasks.size();) {
      const std::size_t t = order[k];
      const HeaderTask& task = tasks[t];
      {
        std::unique_lock<std::mutex> lock(mutex);
        settled.wait(lock, [&] {
          return running == 0 || held + cost[t] <= options.memory;
        });
        ++running;
        held += cost[t];
      }
      struct Done {
        std::mutex& mutex;
        std::condition_variable& settled;
        std::int64_t& held;
        int& running;
        std::int64_t cost;
        ~Done() {
          {
            const std::lock_guard<std::mutex> lock(mutex);
            --running;
            held -= cost;
          }
          settled.notify_all();
        }
      } done_with{mutex, settled, held, running, cost[t]};
      std::string& m = msgs[t];
      bool got = true;
      // A worker's files are described as far as its headers.
      while (got && wi.headers.size() <= task.in) {
        if (!DescribeNextHeader(wi, got, m)) break;
      }
      while (got && m.empty() && wo.headers.size() <= task.out) {
        if (!DescribeNextHeader(wo, got, m)) break;
      }
      if (!m.empty() || !got ||
          !check.Header(task.in, task.out, headers[task.slot], m)) {
        if (m.empty()) m = "cannot describe the header again";
        failed[t] = 1;
      }
    }
  };
  std::size_t threads = static_cast<std::size_t>(options.threads);
  if (options.threads <= 0) {
    threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                      kMostThreads);
  }
  threads = std::min(threads, tasks.size());
  std::vector<std::thread> others;
  std::atomic<bool> done{false};
  for (const HarDescriptions* har : {&in, &out}) {
    // Each file read through once, in order, ahead of the workers, so that
    // one not yet in the page cache comes from the disk at its pace rather
    // than a stretch for each worker at a time.
    if (!options.read_ahead || threads < 2) break;
    others.emplace_back([&, har] {
      std::unique_ptr<File> f = env.OpenRead(har->file_name);
      if (!f) return;
      std::vector<std::uint8_t> scratch(std::size_t{1} << 20);
      while (!done.load(std::memory_order_relaxed) && f->Read(scratch) > 0) {
      }
    });
  }
  for (std::size_t k = 1; k < threads; ++k) {
    others.emplace_back([&] {
      HarDescriptions wi;
      HarDescriptions wo;
      std::string m;
      if (!OpenHarFile(in.file_name, wi, m, env) ||
          !OpenHarFile(out.file_name, wo, m, env)) {
        // The first thread does the work alone.
        return;
      }
      work(wi, wo);
    });
  }
  work(in, out);
  done = true;
  for (std::thread& t : others) t.join();
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    if (!failed[t]) continue;
    msg = msgs[t];
    return static_cast<std::int64_t>(t);
  }
  return -1;
}

// What the sets of an input hold of the job's elements: which old elements
// (by split) and whether any new one.  The sets are the string headers
// whose strings are element names and the element names of every
// dimension's set details.
struct InputSets {
  std::vector<bool> old_found;  // [u], 1..NumSplits
  bool any_new = false;
};

bool ScanInput(const JobTables& job, HarDescriptions& in, InputSets& sets,
               std::string& msg) {
  std::vector<std::string> new_names;
  for (int u = 1; u <= job.NumSplits; ++u) {
    for (int k = 1; k <= job.NumNewElts[u]; ++k) {
      new_names.push_back(job.Tsplits[u][k]);
    }
  }
  const auto note = [&](const std::string& name) {
    const int u = FindSplit(job, name);
    if (u > 0) sets.old_found[static_cast<std::size_t>(u)] = true;
    if (sets.any_new) return;
    for (const std::string& n : new_names) {
      if (SameText(n, name)) sets.any_new = true;
    }
  };
  for (std::size_t i = 0;; ++i) {
    if (i == in.headers.size()) {
      bool got = false;
      if (!DescribeNextHeader(in, got, msg)) return false;
      if (!got) break;
    }
    const THeadRecz& head = *in.headers[i].head;
    if (IsStandardHeaderName(head.Header)) continue;
    if (head.HeadType == "1C") {
      if (!StringsNameElements(head.LenString)) continue;
      std::unique_ptr<THeadRecz> loaded;
      if (!LoadHeaderValues(in, i, loaded, msg)) return false;
      for (const std::string& s : LoadedStrings(*loaded)) note(s);
      ReleaseHeaderValues(loaded);
      continue;
    }
    for (const DimInfo& d : HeaderDims(head)) {
      if (!d.elements) continue;
      for (std::int32_t p = 1; p <= d.size; ++p) note((*d.elements)[p]);
    }
  }
  return true;
}

bool SameFile(const std::string& a, const std::string& b, Env& env) {
  if (env.AbsolutePath(a) == env.AbsolutePath(b)) return true;
  FileIdentity ia;
  FileIdentity ib;
  return env.IdentifyFile(a, ia) && env.IdentifyFile(b, ib) && ia == ib;
}

// Checks the headers of one logical file into f; the elements its input's
// sets hold are added to found.
bool CheckFile(const JobTables& job, int i, CheckedFile& f,
               std::vector<bool>& found, const CheckOptions& options,
               SplitHeaderValues* seen, std::string& msg, Env& env) {
  HarDescriptions in;
  if (!OpenHarFile(f.input, in, msg, env)) return false;
  // What the input's sets hold, looked at once its headers are described
  // (after the check, which describes them as it goes).
  InputSets sets;
  sets.old_found.assign(static_cast<std::size_t>(job.NumSplits) + 1, false);
  bool any_old = false;
  const auto scan = [&]() {
    if (!ScanInput(job, in, sets, msg)) return false;
    for (std::size_t u = 1; u < sets.old_found.size(); ++u) {
      if (sets.old_found[u]) found[u] = any_old = true;
    }
    return true;
  };
  f.output_found = env.FileExists(f.output);
  if (!f.output_found) return scan();
  if (SameFile(f.input, f.output, env)) {
    f.uncheckable = Uncheckable::kSameFile;
    return true;
  }
  HarDescriptions made;
  if (!OpenHarFile(f.output, made, msg, env)) return false;
  // The output's headers in file order, each looked for in the input as it
  // comes: each file is passed through once when the run kept the input's
  // order, as it does.  The run writes each header once.  The values of
  // the pairs found are compared once the output is passed through; an
  // error stops the check where it is met, after the headers before it.
  std::vector<std::string> names;
  std::vector<HeaderTask> tasks;
  bool stopped = false;
  std::string stop_msg;
  for (std::size_t o = 0; !stopped; ++o) {
    bool got = false;
    if (!DescribeNextHeader(made, got, stop_msg)) {
      stopped = true;
      break;
    }
    if (!got) break;
    const THeadRecz& ho = *made.headers[o].head;
    if (IsStandardHeaderName(ho.Header)) {
      // Read as the program reads it: an output it refuses fails here.
      std::unique_ptr<THeadRecz> loaded;
      if (!LoadHeaderValues(made, o, loaded, stop_msg)) stopped = true;
      ReleaseHeaderValues(loaded);
      continue;
    }
    CheckedHeader h;
    Describe(ho, h);
    const std::string name = TrimRight(ho.Header);
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      SetMismatch(h, "a second header of this name in the output");
      OneSidedDims(ho, false, h);
      f.headers.push_back(std::move(h));
      continue;
    }
    names.push_back(name);
    int ii = -1;
    if (!FindHeader(in, ho.Header, ii, stop_msg)) {
      stopped = true;
      break;
    }
    if (ii < 0) {
      SetMismatch(h, "not in the input");
      OneSidedDims(ho, false, h);
    } else {
      tasks.push_back({static_cast<std::size_t>(ii), o, f.headers.size()});
    }
    f.headers.push_back(std::move(h));
  }
  const std::int64_t failed =
      RunTasks(job, job.FileActions[i], static_cast<std::size_t>(i - 1), in,
               made, options, seen, tasks, f.headers, msg, env);
  if (failed >= 0) {
    f.headers.resize(tasks[static_cast<std::size_t>(failed)].slot);
    return false;
  }
  if (stopped) {
    msg = stop_msg;
    return false;
  }
  for (std::size_t ii = 0; ii < in.headers.size(); ++ii) {
    const THeadRecz& hi = *in.headers[ii].head;
    if (IsStandardHeaderName(hi.Header)) continue;
    int o = -1;
    if (!FindHeader(made, hi.Header, o, msg)) return false;
    if (o >= 0) continue;
    CheckedHeader h;
    Describe(hi, h);
    SetMismatch(h, "missing from the output");
    OneSidedDims(hi, true, h);
    f.headers.push_back(std::move(h));
  }
  if (!scan()) return false;
  if (!any_old && sets.any_new) {
    // Compared with an input that is split already, the output says
    // nothing.
    f.uncheckable = Uncheckable::kInputSplit;
    f.headers.clear();
  }
  return true;
}

}  // namespace

bool CheckJob(const std::string& job_file, JobCheck& result, std::string& msg,
              Env& env) {
  return CheckJob(job_file, result, msg, CheckOptions(), nullptr, env);
}

bool CheckJob(const std::string& job_file, JobCheck& result, std::string& msg,
              const CheckOptions& options, SplitHeaderValues* seen, Env& env) {
  msg.clear();
  result = JobCheck{};
  result.job_file = job_file;
  JobTables job;
  if (!ReadJobFile(job_file, job, msg, env)) return false;
  std::vector<bool> found(static_cast<std::size_t>(job.NumSplits) + 1, false);
  bool uncheckable = false;
  for (int i = 1; i <= job.NumFiles; ++i) {
    CheckedFile& f = result.files.emplace_back();
    f.logical_name = job.LogicalNames[i];
    f.input = job.InputFiles[i];
    f.output = job.OutputFiles[i];
    f.action = job.FileActions[i];
    if (!CheckFile(job, i, f, found, options, seen, msg, env)) return false;
    f.complete = true;
    if (FileFails(f)) result.outcome = Outcome::kFail;
    if (f.uncheckable != Uncheckable::kNo) uncheckable = true;
  }
  if (uncheckable) {
    // An input already split says nothing of what the job's sets held.
    result.outcome = Outcome::kUncheckable;
    return true;
  }
  for (int u = 1; u <= job.NumSplits; ++u) {
    if (found[static_cast<std::size_t>(u)]) continue;
    result.unsplit.push_back(job.Tsplits[u][0]);
    result.outcome = Outcome::kFail;
  }
  return true;
}

}  // namespace scindor
