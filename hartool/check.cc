// The check of a disaggregation's outputs against its inputs.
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
//     equal the old value ("duplicated") or add up to it ("split"), as the
//     logical file's action and a long name ending in "|" or "@" say.
// Each dimension is mapped from new positions to old ones through element
// names, as the run maps it: the old elements with each split element
// replaced, where it stands, by the new elements of its SPLIT line (a set
// that already holds one of those new elements is left as it was).  Where
// the input names no elements, the output's names are walked back through
// the SPLIT lines instead.
//
// A split is judged against the rounding it makes: each new value is the
// old value times a weight, both rounded to single precision, so the new
// values of a group add up to the old one within FLT_EPSILON times the sum
// of their magnitudes (plus one smallest single per cell, for values too
// small to be held to full precision).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "env/env.h"
#include "env/msg.h"
#include "hartool/commands.h"
#include "hartool/compare.h"
#include "hartool/csv.h"
#include "hartool/job.h"
#include "hartool/labels.h"
#include "hartool/values.h"
#include "job/rules.h"

namespace scindor {
namespace {

enum class Verdict { kCopied, kExpanded, kDuplicated, kSplit, kMismatch };

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kCopied:
      return "copied";
    case Verdict::kExpanded:
      return "expanded";
    case Verdict::kDuplicated:
      return "duplicated";
    case Verdict::kSplit:
      return "split";
    case Verdict::kMismatch:
      return "MISMATCH";
  }
  return "?";
}

struct Finding {
  Verdict verdict = Verdict::kMismatch;
  std::string detail;
};

Finding Mismatch(std::string detail) {
  return {Verdict::kMismatch, std::move(detail)};
}

std::string Gap(double g) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2g", g);
  return buf;
}

// How one dimension's new positions come from its old ones: the new
// positions of old position o (0-based) are starts[o] .. starts[o + 1] - 1.
struct DimMap {
  std::vector<std::int32_t> starts;
  bool expanded = false;
};

// The elements names (0-based) become when the run expands their set, and
// the groups: each old element's new elements stand where it stood.
void ExpandNames(const JobTables& job, const std::vector<std::string>& names,
                 std::vector<std::string>& expanded, DimMap& map) {
  expanded.clear();
  map.starts.clear();
  // A set that holds an old element and one of its new elements is not
  // split.
  SetConflict conflict;
  const bool split = !FindSetConflict(job, names, conflict);
  for (const std::string& n : names) {
    map.starts.push_back(static_cast<std::int32_t>(expanded.size()));
    const int u = split ? FindSplit(job, n) : 0;
    if (u == 0) {
      expanded.push_back(n);
      continue;
    }
    for (int k = 1; k <= job.NumNewElts[u]; ++k) {
      expanded.push_back(job.Tsplits[u][k]);
    }
  }
  map.starts.push_back(static_cast<std::int32_t>(expanded.size()));
}

// The groups of new elements names (0-based) as the SPLIT lines make them:
// a run of the new elements of one split, in the order of its line, is one
// old element; any other name is one old element.
void CollapseNames(const JobTables& job, const std::vector<std::string>& names,
                   DimMap& map) {
  map.starts.clear();
  std::size_t j = 0;
  while (j < names.size()) {
    map.starts.push_back(static_cast<std::int32_t>(j));
    std::size_t step = 1;
    for (int u = 1; u <= job.NumSplits; ++u) {
      const std::size_t n = static_cast<std::size_t>(job.NumNewElts[u]);
      if (j + n > names.size()) continue;
      bool run = true;
      for (std::size_t k = 0; run && k < n; ++k) {
        run = SameText(names[j + k], job.Tsplits[u][k + 1]);
      }
      if (run) {
        step = n;
        break;
      }
    }
    j += step;
  }
  map.starts.push_back(static_cast<std::int32_t>(names.size()));
}

std::vector<std::string> Names(const DimInfo& d) {
  if (!d.elements) return {};
  return std::vector<std::string>(d.elements->begin() + 1, d.elements->end());
}

// Maps one dimension of the output header back to the input's; false with
// the reason when the output's cannot come from the input's.
bool MapDimension(const JobTables& job, const DimInfo& in, const DimInfo& out,
                  DimMap& map, std::string& why) {
  const std::vector<std::string> old_names = Names(in);
  const std::vector<std::string> new_names = Names(out);
  if (in.size == out.size) {
    map.expanded = false;
    map.starts.resize(static_cast<std::size_t>(std::max(in.size, 0)) + 1);
    for (std::size_t o = 0; o < map.starts.size(); ++o) {
      map.starts[o] = static_cast<std::int32_t>(o);
    }
    if (in.elements && out.elements && old_names != new_names) {
      for (std::size_t p = 0; p < old_names.size(); ++p) {
        if (old_names[p] == new_names[p]) continue;
        why = "element " + std::to_string(p + 1) + " of " + in.column + " is " +
              new_names[p] + ", " + old_names[p] + " in the input";
        return false;
      }
    }
    return true;
  }
  map.expanded = true;
  if (in.elements) {
    std::vector<std::string> expanded;
    ExpandNames(job, old_names, expanded, map);
    if (static_cast<std::int64_t>(expanded.size()) != out.size) {
      why = in.column + " has " + std::to_string(out.size) +
            " elements; the input's " + std::to_string(in.size) +
            " with the splits in place make " + std::to_string(expanded.size());
      return false;
    }
    for (std::size_t p = 0; out.elements && p < expanded.size(); ++p) {
      if (SameText(expanded[p], new_names[p])) continue;
      why = "element " + std::to_string(p + 1) + " of " + in.column + " is " +
            new_names[p] + "; the splits make " + expanded[p];
      return false;
    }
    return true;
  }
  if (out.elements) {
    CollapseNames(job, new_names, map);
    if (static_cast<std::int64_t>(map.starts.size()) - 1 == in.size) {
      return true;
    }
    why = "the " + std::to_string(out.size) + " elements of " + in.column +
          " do not come from its " + std::to_string(in.size) +
          " through the SPLIT lines";
    return false;
  }
  why = in.column + " grows from " + std::to_string(in.size) + " to " +
        std::to_string(out.size) + " elements with no names to map them";
  return false;
}

// Walks every old cell of a real header and its group of new cells, a row
// of old cells at a time.  A row is the block of the dimensions up to the
// first expanded one: the dimensions before it are the same in old and new,
// so the new cells of a row lie in one stretch of the new array for each
// new row of its group, and the work goes with the number of new cells, not
// with the number of rows.  REQUIRES: at least one dimension and one cell.
class GroupCheck {
 public:
  GroupCheck(const CellView& in, const CellView& out,
             const std::vector<DimMap>& maps)
      : in_(in), out_(out), maps_(maps) {
    const std::size_t n = maps.size();
    std::size_t e = 0;
    while (e + 1 < n && !maps[e].expanded) ++e;
    std::int64_t inner = 1;
    for (std::size_t d = 0; d < e; ++d) inner *= in.dims[d].size;
    // The sums of a row are kept: a row too long for that is cut back to
    // the first dimension alone.
    if (inner * in.dims[e].size > kMaxRow) {
      e = 0;
      inner = 1;
    }
    row_dim_ = e;
    inner_ = inner;
  }

  // Every new cell equal to its old cell.
  Finding Duplicated() {
    std::int64_t bad = 0;
    std::int64_t cells = 0;
    std::int64_t first = -1;
    double first_new = 0;
    double first_old = 0;
    const std::vector<std::int32_t>& starts = maps_[row_dim_].starts;
    WalkRows([](std::int64_t) {},
             [&](std::int64_t old_row, std::int64_t new_row) {
               for (std::size_t o = 0; o + 1 < starts.size(); ++o) {
                 const float* old_values = in_.reals + old_row + o * inner_;
                 for (std::int32_t j = starts[o]; j < starts[o + 1]; ++j) {
                   const float* v = out_.reals + new_row + j * inner_;
                   cells += inner_;
                   for (std::int64_t p = 0; p < inner_; ++p) {
                     if (v[p] == old_values[p]) continue;
                     if (bad++ == 0) {
                       first =
                           old_row + static_cast<std::int64_t>(o) * inner_ + p;
                       first_new = v[p];
                       first_old = old_values[p];
                     }
                   }
                 }
               }
             },
             [](std::int64_t) {});
    if (bad == 0) return {Verdict::kDuplicated, ""};
    return Mismatch(std::to_string(bad) + " of " + std::to_string(cells) +
                    " new cells differ from their old cell, first of " +
                    CellLabels(in_.dims, first) + ": " + NumberText(first_new) +
                    ", old value " + NumberText(first_old));
  }

  // The new cells of every old cell adding up to it.
  Finding Split() {
    std::int64_t bad = 0;
    std::int64_t old_cells = 0;
    double largest = 0;     // largest relative gap of any old cell
    double worst_bad = -1;  // largest relative gap of a failing one
    std::int64_t worst = -1;
    double worst_sum = 0;
    double worst_old = 0;
    const std::vector<std::int32_t>& starts = maps_[row_dim_].starts;
    const std::size_t groups = starts.size() - 1;
    const std::size_t row = groups * static_cast<std::size_t>(inner_);
    std::vector<double> sum(row);
    std::vector<double> magnitude(row);
    std::int64_t new_rows = 0;
    WalkRows(
        [&](std::int64_t) {
          std::fill(sum.begin(), sum.end(), 0.0);
          std::fill(magnitude.begin(), magnitude.end(), 0.0);
          new_rows = 0;
        },
        [&](std::int64_t, std::int64_t new_row) {
          ++new_rows;
          for (std::size_t o = 0; o < groups; ++o) {
            double* s = sum.data() + o * inner_;
            double* m = magnitude.data() + o * inner_;
            for (std::int32_t j = starts[o]; j < starts[o + 1]; ++j) {
              const float* v = out_.reals + new_row + j * inner_;
              for (std::int64_t p = 0; p < inner_; ++p) {
                s[p] += v[p];
                m[p] += std::fabs(static_cast<double>(v[p]));
              }
            }
          }
        },
        [&](std::int64_t old_row) {
          // Locals, so that the loop keeps them in registers; the gap is
          // divided only when it may be the largest.
          const float* old_values = in_.reals + old_row;
          double most = largest;
          std::int64_t failed = 0;
          for (std::size_t o = 0; o < groups; ++o) {
            const double tiny = static_cast<double>(starts[o + 1] - starts[o]) *
                                new_rows * double{FLT_TRUE_MIN};
            for (std::size_t k = o * inner_; k < (o + 1) * inner_; ++k) {
              const double old_value = old_values[k];
              const double gap = std::fabs(sum[k] - old_value);
              const double scale = std::max(std::fabs(old_value), magnitude[k]);
              if (gap > most * scale) most = gap / scale;
              if (gap <= kSplitTolerance * magnitude[k] + tiny) continue;
              ++failed;
              const double rel = gap / scale;
              if (rel > worst_bad) {
                worst_bad = rel;
                worst = old_row + static_cast<std::int64_t>(k);
                worst_sum = sum[k];
                worst_old = old_value;
              }
            }
          }
          largest = most;
          bad += failed;
          old_cells += static_cast<std::int64_t>(row);
        });
    if (bad == 0) {
      return {Verdict::kSplit, "largest relative gap " + Gap(largest)};
    }
    return Mismatch(std::to_string(bad) + " of " + std::to_string(old_cells) +
                    " old cells are not the total of their new cells; "
                    "largest relative gap " +
                    Gap(worst_bad) + " at " + CellLabels(in_.dims, worst) +
                    ": new cells add up to " + NumberText(worst_sum) +
                    ", old value " + NumberText(worst_old));
  }

 private:
  // A split's new values may miss their old value by this much of the sum
  // of their magnitudes: each is rounded twice (its weight, and the product)
  // to single precision, half an epsilon each; a thousandth more for the
  // sum itself, taken in double.
  static constexpr double kSplitTolerance = FLT_EPSILON * 1.001;
  // Most old cells in a row (their sums are kept while it is walked).
  static constexpr std::int64_t kMaxRow = std::int64_t{1} << 20;

  // For each row of old cells (old_row is the offset of its first cell):
  // start(old_row), then row(old_row, new_row) for each new row of its
  // group (new_row: the offset of the first new cell of the row's
  // dimensions), then end(old_row).  Real arrays are held dimension 1
  // fastest, so old offsets are cell numbers too.
  template <typename Start, typename Row, typename End>
  void WalkRows(Start start, Row row, End end) {
    const std::size_t n = in_.dims.size();
    const std::size_t first = row_dim_ + 1;  // the first outer dimension
    std::vector<std::int32_t> old_pos(n, 0);
    std::vector<std::int32_t> new_pos(n, 0);
    while (true) {
      std::int64_t old_row = 0;
      for (std::size_t d = first; d < n; ++d) {
        old_row += old_pos[d] * in_.dims[d].stride;
        new_pos[d] = maps_[d].starts[old_pos[d]];
      }
      start(old_row);
      // The new rows of this old row: an odometer over the group of each
      // outer dimension.
      while (true) {
        std::int64_t new_row = 0;
        for (std::size_t d = first; d < n; ++d) {
          new_row += new_pos[d] * out_.dims[d].stride;
        }
        row(old_row, new_row);
        std::size_t d = first;
        for (; d < n; ++d) {
          if (++new_pos[d] < maps_[d].starts[old_pos[d] + 1]) break;
          new_pos[d] = maps_[d].starts[old_pos[d]];
        }
        if (d >= n) break;
      }
      end(old_row);
      std::size_t d = first;
      for (; d < n; ++d) {
        if (++old_pos[d] < in_.dims[d].size) break;
        old_pos[d] = 0;
      }
      if (d >= n) break;
    }
  }

  const CellView& in_;
  const CellView& out_;
  const std::vector<DimMap>& maps_;
  std::size_t row_dim_ = 0;  // the last dimension of a row
  std::int64_t inner_ = 1;   // cells of the dimensions before it
};

// The strings the run writes for a string header: those naming an old
// element (any case) replaced by its new elements, cut to 12 characters.
// Only strings of at most 12 characters are element names.
std::vector<std::string> ExpandedStrings(const JobTables& job,
                                         const THeadRecz& in,
                                         const std::vector<std::string>& old,
                                         std::string& replaced) {
  if (!StringsNameElements(in.LenString)) return old;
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

Finding CheckStrings(const JobTables& job, const THeadRecz& in_desc,
                     const THeadRecz& in, const THeadRecz& out) {
  const std::vector<std::string> old = LoadedStrings(in);
  const std::vector<std::string> now = LoadedStrings(out);
  if (old == now) return {Verdict::kCopied, ""};
  std::string replaced;
  const std::vector<std::string> want =
      ExpandedStrings(job, in_desc, old, replaced);
  if (want == now) return {Verdict::kExpanded, replaced};
  if (want.size() != now.size()) {
    return Mismatch(std::to_string(now.size()) + " strings; the input's " +
                    std::to_string(old.size()) + " with the splits make " +
                    std::to_string(want.size()));
  }
  std::size_t p = 0;
  while (want[p] == now[p]) ++p;
  return Mismatch("string " + std::to_string(p + 1) + " is \"" + now[p] +
                  "\"; the splits make \"" + want[p] + "\"");
}

// The action the run takes on a real header over a split set: the logical
// file's, unless the long name ends in "|" (duplicate) or "@" (split).
char HeaderAction(const THeadRecz& in, char file_action) {
  return scindor::HeaderAction(in.LongName, file_action);
}

class FileCheck {
 public:
  FileCheck(const JobTables& job, char action, HarDescriptions& in,
            HarDescriptions& out)
      : job_(job), action_(action), in_(in), out_(out) {}

  // The finding for output header io against input header ii.  False, with
  // msg, when values cannot be read.
  bool Header(std::size_t ii, std::size_t io, Finding& f, std::string& msg) {
    const THeadRecz& hi = *in_.headers[ii].head;
    const THeadRecz& ho = *out_.headers[io].head;
    squeeze_ = false;
    const bool strings = hi.HeadType == "1C";
    if (strings != (ho.HeadType == "1C")) {
      f = Mismatch("type " + ho.OrgHeadType + ", " + hi.OrgHeadType +
                   " in the input");
      return true;
    }
    std::vector<DimMap> maps;
    bool expanded = false;
    if (!strings) {
      std::vector<DimInfo> di = HeaderDims(hi);
      std::vector<DimInfo> dout = HeaderDims(ho);
      squeeze_ = di.size() != dout.size();
      if (squeeze_) {
        di = Squeezed(di);
        dout = Squeezed(dout);
      }
      if (di.size() != dout.size()) {
        f = Mismatch("dimensions " + ShapeText(ho) + ", " + ShapeText(hi) +
                     " in the input");
        return true;
      }
      maps.resize(di.size());
      for (std::size_t d = 0; d < di.size(); ++d) {
        std::string why;
        if (!MapDimension(job_, di[d], dout[d], maps[d], why)) {
          f = Mismatch(why);
          return true;
        }
        expanded = expanded || maps[d].expanded;
      }
      if (expanded && hi.HeadType == "2I") {
        f = Mismatch("integer header with dimensions " + ShapeText(ho) + ", " +
                     ShapeText(hi) + " in the input");
        return true;
      }
    }
    std::unique_ptr<THeadRecz> li;
    std::unique_ptr<THeadRecz> lo;
    if (!LoadHeaderValues(in_, ii, li, msg) ||
        !LoadHeaderValues(out_, io, lo, msg)) {
      return false;
    }
    if (strings) {
      f = CheckStrings(job_, hi, *li, *lo);
      return true;
    }
    CellView vi;
    CellView vo;
    if (!MakeCellView(hi, *li, vi, msg) || !MakeCellView(ho, *lo, vo, msg)) {
      return false;
    }
    if (squeeze_) {
      vi.dims = Squeezed(vi.dims);
      vo.dims = Squeezed(vo.dims);
    }
    if (!expanded) {
      const CellDiff c = CompareCells(vi, vo, 0, 0);
      if (c.differ == 0) {
        f = {Verdict::kCopied, ""};
      } else {
        f = Mismatch(std::to_string(c.differ) + " of " +
                     std::to_string(c.cells) +
                     " values differ from the input's, largest at " +
                     CellLabels(vi.dims, c.at) + ": " + NumberText(c.b) + ", " +
                     NumberText(c.a) + " in the input");
      }
      return true;
    }
    if (CellCount(vi.dims) == 0) {
      f = {HeaderAction(hi, action_) == 'D' ? Verdict::kDuplicated
                                            : Verdict::kSplit,
           ""};
      return true;
    }
    GroupCheck groups(vi, vo, maps);
    f = HeaderAction(hi, action_) == 'D' ? groups.Duplicated() : groups.Split();
    return true;
  }

 private:
  // The dimensions without those of size 1 that name no elements: a "2R"
  // matrix of one row or column is written back as a real array of one
  // dimension.  Their position is always the first, so the values stay
  // where they were.
  static std::vector<DimInfo> Squeezed(const std::vector<DimInfo>& dims) {
    std::vector<DimInfo> kept;
    for (const DimInfo& d : dims) {
      if (d.size != 1 || d.elements) kept.push_back(d);
    }
    return kept;
  }

  const JobTables& job_;
  char action_;
  HarDescriptions& in_;
  HarDescriptions& out_;
  bool squeeze_ = false;  // the header's dimensions are compared squeezed
};

std::string Line(const std::string& name, Verdict v,
                 const std::string& detail) {
  std::string line = "  " + name;
  line.resize(std::max<std::size_t>(line.size(), 6), ' ');
  line += "  ";
  line += VerdictName(v);
  if (!detail.empty()) {
    line.resize(std::max<std::size_t>(line.size(), 20), ' ');
    line += detail;
  }
  return line + "\n";
}

}  // namespace

int CheckCommand(const std::string& job_file, std::ostream& out,
                 std::string& msg) {
  JobTables job;
  if (!ReadJobFile(job_file, job, msg)) return kExitError;
  bool pass = true;
  for (int i = 1; i <= job.NumFiles; ++i) {
    const std::string& logical = job.LogicalNames[i];
    const std::string& in_name = job.InputFiles[i];
    const std::string& out_name = job.OutputFiles[i];
    const char action = job.FileActions[i];
    out << "File " << logical << ": " << in_name << " -> " << out_name << " ("
        << (action == 'D' ? "duplicate" : "split") << ")\n";
    if (!CurrentEnv().FileExists(out_name)) {
      out << "  " << logical << ": no output " << out_name << "; not checked\n";
      continue;
    }
    HarDescriptions in;
    HarDescriptions made;
    if (!OpenHarFile(in_name, in, msg) || !OpenHarFile(out_name, made, msg)) {
      return kExitError;
    }
    FileCheck check(job, action, in, made);
    int counts[5] = {};
    int headers = 0;
    auto note = [&](const std::string& name, const Finding& f) {
      ++headers;
      ++counts[static_cast<int>(f.verdict)];
      out << Line(name, f.verdict, f.detail);
    };
    // The output's headers in file order, each looked for in the input as
    // it comes: each file is passed through once when the run kept the
    // input's order, as it does.
    for (std::size_t o = 0;; ++o) {
      bool got = false;
      if (!DescribeNextHeader(made, got, msg)) return kExitError;
      if (!got) break;
      const THeadRecz& h = *made.headers[o].head;
      if (IsStandardHeader(h)) continue;
      int ii = -1;
      if (!FindHeader(in, h.Header, ii, msg)) return kExitError;
      Finding f = Mismatch("not in the input");
      if (ii >= 0 && !check.Header(static_cast<std::size_t>(ii), o, f, msg)) {
        return kExitError;
      }
      note(HeaderName(h), f);
    }
    for (std::size_t i = 0;; ++i) {
      if (i == in.headers.size()) {
        bool got = false;
        if (!DescribeNextHeader(in, got, msg)) return kExitError;
        if (!got) break;
      }
      const THeadRecz& h = *in.headers[i].head;
      if (IsStandardHeader(h)) continue;
      int o = -1;
      if (!FindHeader(made, h.Header, o, msg)) return kExitError;
      if (o >= 0) continue;
      note(HeaderName(h), Mismatch("missing from the output"));
    }
    const int bad = counts[static_cast<int>(Verdict::kMismatch)];
    std::string summary =
        "  " + logical + ": " + std::to_string(headers) + " headers";
    if (bad == 0) {
      summary += ", all pass";
    } else {
      pass = false;
      summary += ", " + std::to_string(bad) + " MISMATCH";
    }
    std::string parts;
    for (Verdict v : {Verdict::kCopied, Verdict::kExpanded,
                      Verdict::kDuplicated, Verdict::kSplit}) {
      const int n = counts[static_cast<int>(v)];
      if (n == 0) continue;
      if (!parts.empty()) parts += ", ";
      parts += std::to_string(n) + " " + VerdictName(v);
    }
    if (!parts.empty()) summary += " (" + parts + ")";
    out << summary << "\n";
  }
  return pass ? kExitOk : kExitDiffer;
}

}  // namespace scindor
