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
// Dimensions are paired in check_dims.h, the weights worked out in
// check_weights.h and the groups walked in check_groups.h.
#include "hartool/check.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "env/env.h"
#include "env/msg.h"
#include "harfile/describe.h"
#include "harfile/labels.h"
#include "hartool/check_dims.h"
#include "hartool/check_groups.h"
#include "hartool/check_weights.h"
#include "hartool/commands.h"
#include "hartool/compare.h"
#include "hartool/csv.h"
#include "hartool/job.h"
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

void CheckStrings(const JobTables& job, const THeadRecz& in_desc,
                  const THeadRecz& in, const THeadRecz& out, CheckedHeader& h) {
  const std::vector<std::string> old = LoadedStrings(in);
  const std::vector<std::string> now = LoadedStrings(out);
  if (old == now) {
    h.verdict = Verdict::kCopied;
    return;
  }
  std::string replaced;
  const std::vector<std::string> want =
      ExpandedStrings(job, in_desc, old, replaced);
  if (want == now) {
    h.verdict = Verdict::kExpanded;
    h.detail = replaced;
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

// The action the run takes on a real header over a split set: the logical
// file's, unless the long name ends in "|" (duplicate) or "@" (split).
char HeaderAction(const THeadRecz& in, char file_action) {
  return scindor::HeaderAction(in.LongName, file_action);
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

// Calls f(offset, cell) for every cell of dims (cell numbers dimension 1
// fastest, offsets by the dimensions' strides).
template <typename F>
void ForEachCell(const std::vector<DimInfo>& dims, F f) {
  const std::int64_t cells = CellCount(dims);
  if (cells == 0) return;
  if (dims.empty()) {
    f(std::int64_t{0}, std::int64_t{0});
    return;
  }
  std::vector<std::int32_t> pos(dims.size(), 0);
  const std::int64_t step = dims[0].stride;
  for (std::int64_t cell = 0; cell < cells;) {
    std::int64_t base = 0;
    for (std::size_t d = 1; d < dims.size(); ++d) {
      base += pos[d] * dims[d].stride;
    }
    for (std::int32_t i = 0; i < dims[0].size; ++i) f(base + i * step, cell++);
    for (std::size_t d = 1; d < dims.size(); ++d) {
      if (++pos[d] < dims[d].size) break;
      pos[d] = 0;
    }
  }
}

double Sum(const CellView& v) {
  double sum = 0;
  ForEachCell(v.dims,
              [&](std::int64_t at, std::int64_t) { sum += v.Value(at); });
  return sum;
}

// A header whose dimensions keep their sizes: every value as it was.
void CheckCopied(const CellView& in, const CellView& out, CheckedHeader& h) {
  std::int64_t differ = 0;
  std::int64_t cells = 0;
  double most = -1;
  std::int64_t at = -1;
  double found = 0;
  double old = 0;
  ForEachCell(in.dims, [&](std::int64_t offset, std::int64_t cell) {
    ++cells;
    const double a = in.Value(offset);
    const double b = out.Value(offset);
    if (a == b) return;
    const double dev = RelativeDeviation(b, a);
    if (dev == 0) return;
    ++differ;
    if (dev <= most) return;
    most = dev;
    at = cell;
    found = b;
    old = a;
  });
  if (differ == 0) {
    h.verdict = Verdict::kCopied;
    return;
  }
  h.max_deviation = most;
  SetMismatch(h, std::to_string(differ) + " of " + std::to_string(cells) +
                     " values differ from the input's, largest at " +
                     CellLabels(in.dims, at) + ": " + NumberText(found) + ", " +
                     NumberText(old) + " in the input");
  h.mismatch = {CellLabels(out.dims, at), old, found, 1, found / old};
}

std::string TrimmedRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// What is known of a header before its values are compared.
void Describe(const THeadRecz& head, CheckedHeader& h) {
  h.name = HeaderName(head);
  h.long_name = TrimmedRight(head.LongName);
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

class FileCheck {
 public:
  FileCheck(const JobTables& job, char action, HarDescriptions& in,
            HarDescriptions& out)
      : job_(job), action_(action), in_(in), out_(out) {}

  // Checks output header io against input header ii into h.  False, with
  // msg, when values cannot be read.
  bool Header(std::size_t ii, std::size_t io, CheckedHeader& h,
              std::string& msg) {
    const THeadRecz& hi = *in_.headers[ii].head;
    const THeadRecz& ho = *out_.headers[io].head;
    const bool strings = hi.HeadType == "1C";
    if (strings != (ho.HeadType == "1C")) {
      SetMismatch(h, "type " + ho.OrgHeadType + ", " + hi.OrgHeadType +
                         " in the input");
      return true;
    }
    std::vector<DimMap> maps;
    std::vector<std::string> run_sets;
    std::vector<std::size_t> kept_in;
    std::vector<std::size_t> kept_out;
    bool squeeze = false;
    bool expanded = false;
    if (!strings) {
      std::vector<DimInfo> di = HeaderDims(hi);
      std::vector<DimInfo> dout = HeaderDims(ho);
      run_sets = RunSetNames(hi, di.size());
      squeeze = di.size() != dout.size();
      if (squeeze) {
        kept_in = Squeezed(di);
        kept_out = Squeezed(dout);
        di = Picked(di, kept_in);
        dout = Picked(dout, kept_out);
        run_sets = Picked(run_sets, kept_in);
      }
      if (di.size() != dout.size()) {
        SetMismatch(h, "dimensions " + ShapeText(ho) + ", " + ShapeText(hi) +
                           " in the input");
        return true;
      }
      for (std::size_t d = 0; d < di.size(); ++d) {
        h.dims.push_back({di[d].set, di[d].size, dout[d].size, false});
      }
      maps.resize(di.size());
      for (std::size_t d = 0; d < di.size(); ++d) {
        std::string why;
        if (!MapDimension(job_, di[d], dout[d], maps[d], why)) {
          SetMismatch(h, why);
          return true;
        }
        h.dims[d].expanded = maps[d].expanded;
        expanded = expanded || maps[d].expanded;
      }
      if (expanded && hi.HeadType == "2I") {
        SetMismatch(h, "integer header with dimensions " + ShapeText(ho) +
                           ", " + ShapeText(hi) + " in the input");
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
      CheckStrings(job_, hi, *li, *lo, h);
      return true;
    }
    CellView vi;
    CellView vo;
    if (!MakeCellView(hi, *li, vi, msg) || !MakeCellView(ho, *lo, vo, msg)) {
      return false;
    }
    if (squeeze) {
      vi.dims = Picked(vi.dims, kept_in);
      vo.dims = Picked(vo.dims, kept_out);
    }
    h.old_sum = Sum(vi);
    h.new_sum = Sum(vo);
    if (!expanded) {
      CheckCopied(vi, vo, h);
      return true;
    }
    const bool split = HeaderAction(hi, action_) == 'S';
    if (CellCount(vi.dims) == 0) {
      h.verdict = split ? Verdict::kSplit : Verdict::kDuplicated;
      return true;
    }
    GroupCheck groups(vi, vo, maps);
    if (!split) {
      groups.Duplicated(h);
      return true;
    }
    ExpectedWeights weights;
    std::string why;
    if (!weights.Build(job_, TrimRight(hi.Header), vi.dims, run_sets, maps,
                       why)) {
      SetMismatch(h, why);
      return true;
    }
    groups.Split(weights, h);
    h.shares_lines = weights.SharesLines();
    return true;
  }

 private:
  const JobTables& job_;
  char action_;
  HarDescriptions& in_;
  HarDescriptions& out_;
};

// Checks the headers of one logical file into f.
bool CheckFile(const JobTables& job, int i, CheckedFile& f, std::string& msg,
               Env& env) {
  HarDescriptions in;
  HarDescriptions made;
  if (!OpenHarFile(f.input, in, msg, env) ||
      !OpenHarFile(f.output, made, msg, env)) {
    return false;
  }
  FileCheck check(job, job.FileActions[i], in, made);
  // The output's headers in file order, each looked for in the input as it
  // comes: each file is passed through once when the run kept the input's
  // order, as it does.
  for (std::size_t o = 0;; ++o) {
    bool got = false;
    if (!DescribeNextHeader(made, got, msg)) return false;
    if (!got) break;
    const THeadRecz& ho = *made.headers[o].head;
    if (IsStandardHeader(ho)) continue;
    int ii = -1;
    if (!FindHeader(in, ho.Header, ii, msg)) return false;
    CheckedHeader h;
    Describe(ho, h);
    if (ii < 0) {
      SetMismatch(h, "not in the input");
      OneSidedDims(ho, false, h);
    } else if (!check.Header(static_cast<std::size_t>(ii), o, h, msg)) {
      return false;
    }
    f.headers.push_back(std::move(h));
  }
  for (std::size_t ii = 0;; ++ii) {
    if (ii == in.headers.size()) {
      bool got = false;
      if (!DescribeNextHeader(in, got, msg)) return false;
      if (!got) break;
    }
    const THeadRecz& hi = *in.headers[ii].head;
    if (IsStandardHeader(hi)) continue;
    int o = -1;
    if (!FindHeader(made, hi.Header, o, msg)) return false;
    if (o >= 0) continue;
    CheckedHeader h;
    Describe(hi, h);
    SetMismatch(h, "missing from the output");
    OneSidedDims(hi, true, h);
    f.headers.push_back(std::move(h));
  }
  return true;
}

}  // namespace

bool CheckJob(const std::string& job_file, JobCheck& result, std::string& msg,
              Env& env) {
  msg.clear();
  result = JobCheck{};
  result.job_file = job_file;
  result.status = kExitOk;
  JobTables job;
  if (!ReadJobFile(job_file, job, msg, env)) return false;
  for (int i = 1; i <= job.NumFiles; ++i) {
    CheckedFile& f = result.files.emplace_back();
    f.logical_name = job.LogicalNames[i];
    f.input = job.InputFiles[i];
    f.output = job.OutputFiles[i];
    f.action = job.FileActions[i];
    f.output_found = env.FileExists(f.output);
    if (f.output_found && !CheckFile(job, i, f, msg, env)) return false;
    f.complete = true;
    for (const CheckedHeader& h : f.headers) {
      if (h.verdict == Verdict::kMismatch) result.status = kExitDiffer;
    }
  }
  return true;
}

}  // namespace scindor
