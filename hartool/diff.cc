// hartool diff: the headers of two files compared one pair at a time, in
// the first file's order, their values a window at a time.
#include <map>
#include <memory>
#include <vector>

#include "check/compare.h"
#include "harfile/describe.h"
#include "harfile/labels.h"
#include "harfile/value_stream.h"
#include "hartool/commands.h"
#include "hartool/csv.h"

namespace scindor {
namespace {

// The differences of two string lists, or "".
std::string StringsDiff(const std::vector<std::string>& a,
                        const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t differ = 0;
  // n stands for no difference within the common length.
  std::size_t first = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (differ++ == 0) first = i;
  }
  std::string text;
  if (a.size() != b.size()) {
    text = std::to_string(a.size()) + " vs " + std::to_string(b.size()) +
           " strings";
    // Lists that agree as far as the shorter one goes give only the counts: {"one", "two"} against
    // {"one"} is "2 vs 1 strings".
    if (first < n) text += ", first difference at " + std::to_string(first + 1);
  } else if (differ > 0) {
    text = std::to_string(differ) + " of " + std::to_string(n) +
           " strings differ, first at " + std::to_string(first + 1);
  }
  // The bound keeps first inside both lists when their lengths differ.
  if (first < n) text += ": \"" + a[first] + "\" vs \"" + b[first] + "\"";
  return text;
}

std::string SetNames(const std::vector<DimInfo>& dims) {
  std::string text;
  for (const DimInfo& d : dims) {
    if (!text.empty()) text += '*';
    // A dimension without a set still takes its place, as in COM*-, so the names stay aligned with
    // the dimensions.
    text += d.set.empty() ? "-" : d.set;
  }
  return text;
}

// Differences in the sets and elements of two shapes of the same sizes.
void LabelsDiff(const std::vector<DimInfo>& a, const std::vector<DimInfo>& b,
                std::vector<std::string>& reasons) {
  if (SetNames(a) != SetNames(b)) {
    reasons.push_back("sets " + SetNames(a) + " vs " + SetNames(b));
  }
  // The sizes of a also index b here, so the caller must have checked SameSizes first.
  for (std::size_t d = 0; d < a.size(); ++d) {
    const std::string what = "elements of dimension " + std::to_string(d + 1) +
                             " (" + a[d].column + ")";
    if (!a[d].elements && !b[d].elements) continue;
    if (!a[d].elements || !b[d].elements) {
      reasons.push_back(what + ": named on one side only");
      continue;
    }
    for (std::int32_t p = 1; p <= a[d].size; ++p) {
      if ((*a[d].elements)[p] != (*b[d].elements)[p]) {
        reasons.push_back(what + " differ at " + std::to_string(p) + ": " +
                          (*a[d].elements)[p] + " vs " + (*b[d].elements)[p]);
        // One reason per dimension is enough; a shifted list would otherwise report nearly every
        // element.
        break;
      }
    }
  }
}

bool SameSizes(const std::vector<DimInfo>& a, const std::vector<DimInfo>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t d = 0; d < a.size(); ++d) {
    if (a[d].size != b[d].size) return false;
  }
  return true;
}

class FileDiff {
 public:
  FileDiff(HarDescriptions& a, HarDescriptions& b, const DiffOptions& options)
      : a_(a), b_(b), options_(options) {}

  // The differences of header ia of A and ib of B, joined by "; " ("" when
  // they agree).  False, with msg, when their values cannot be read.
  bool Header(std::size_t ia, std::size_t ib, std::string& text,
              std::string& msg) {
    const THeadRecz& ha = *a_.headers[ia].head;
    const THeadRecz& hb = *b_.headers[ib].head;
    std::vector<std::string> reasons;
    if (ha.OrgHeadType != hb.OrgHeadType) {
      reasons.push_back("type " + ha.OrgHeadType + " vs " + hb.OrgHeadType);
    }
    const bool strings_a = ha.HeadType == "1C";
    const bool strings_b = hb.HeadType == "1C";
    if (strings_a != strings_b) return Done(reasons, text);
    const std::vector<DimInfo> da = HeaderDims(ha);
    const std::vector<DimInfo> db = HeaderDims(hb);
    if (!strings_a && !SameSizes(da, db)) {
      reasons.push_back("dimensions " + ShapeText(ha) + " vs " + ShapeText(hb));
      return Done(reasons, text);
    }
    if (strings_a) {
      std::unique_ptr<THeadRecz> la;
      std::unique_ptr<THeadRecz> lb;
      if (!LoadHeaderValues(a_, ia, la, msg) ||
          !LoadHeaderValues(b_, ib, lb, msg)) {
        return false;
      }
      const std::string s = StringsDiff(LoadedStrings(*la), LoadedStrings(*lb));
      if (!s.empty()) reasons.push_back(s);
      ReleaseHeaderValues(la);
      ReleaseHeaderValues(lb);
      return Done(reasons, text);
    }
    LabelsDiff(da, db, reasons);
    CellDiff c;
    if (!Values(ia, ib, CellCount(da), c, msg)) return false;
    if (c.differ > 0) {
      std::string s =
          std::to_string(c.differ) + " of " + std::to_string(c.cells) +
          " values differ; largest difference " + NumberText(c.largest);
      const std::string labels = CellLabels(da, c.at);
      if (!labels.empty()) s += " at " + labels;
      s += ": " + NumberText(c.a) + " vs " + NumberText(c.b);
      reasons.push_back(s);
    }
    return Done(reasons, text);
  }

 private:
  // Compares the values of header ia of A and ib of B, both of cells
  // cells, a window at a time.  Values that do not fill the cells of their
  // header are left to the comparison of the headers held whole, which
  // says so.
  bool Values(std::size_t ia, std::size_t ib, std::int64_t cells, CellDiff& c,
              std::string& msg) {
    HeaderValueStream sa;
    HeaderValueStream sb;
    if (!sa.Open(a_, ia, msg) || !sb.Open(b_, ib, msg)) return false;
    if (sa.size() == cells && sb.size() == cells) {
      const std::int64_t window =
          options_.window > 0 ? options_.window : kCompareWindow;
      return CompareStreams(sa, sb, options_.rel, options_.abs, window, c, msg);
    }
    return WholeValues(ia, ib, c, msg);
  }

  // The same comparison of the headers held whole (LoadHeaderValues).
  bool WholeValues(std::size_t ia, std::size_t ib, CellDiff& c,
                   std::string& msg) {
    std::unique_ptr<THeadRecz> la;
    std::unique_ptr<THeadRecz> lb;
    if (!LoadHeaderValues(a_, ia, la, msg) ||
        !LoadHeaderValues(b_, ib, lb, msg)) {
      return false;
    }
    CellView va;
    CellView vb;
    if (!MakeCellView(*a_.headers[ia].head, *la, va, msg) ||
        !MakeCellView(*b_.headers[ib].head, *lb, vb, msg)) {
      return false;
    }
    c = CompareCells(va, vb, options_.rel, options_.abs);
    ReleaseHeaderValues(la);
    ReleaseHeaderValues(lb);
    return true;
  }

  // Returns true so that Header can end with it: differences found are a success, and false is
  // kept for values that cannot be read.
  static bool Done(const std::vector<std::string>& reasons, std::string& text) {
    text.clear();
    for (const std::string& r : reasons) {
      if (!text.empty()) text += "; ";
      text += r;
    }
    return true;
  }

  HarDescriptions& a_;
  HarDescriptions& b_;
  const DiffOptions& options_;
};

// Sets index to the place in har.headers of header's (n + 1)-th header of
// the same stored name, describing further headers until it is found: -1
// when the file has no such header.  False, with DescribeNextHeader's
// message, when a header cannot be described.
bool FindOccurrence(HarDescriptions& har, const std::string& header, int n,
                    int& index, std::string& msg) {
  index = -1;
  const std::string name = TrimRight(header);
  for (std::size_t i = 0;; ++i) {
    if (i == har.headers.size()) {
      bool got = false;
      if (!DescribeNextHeader(har, got, msg)) return false;
      if (!got) return true;
    }
    if (TrimRight(har.headers[i].head->Header) != name) continue;
    if (n-- == 0) {
      index = static_cast<int>(i);
      return true;
    }
  }
}

// " (header 2 of this name)" for the second header of a name, "" for the
// first.
std::string Repeat(int n) {
  if (n == 0) return "";
  return " (header " + std::to_string(n + 1) + " of this name)";
}

std::string Line(const std::string& name, const std::string& text) {
  std::string padded = name;
  // Only short names are padded, since resize would cut a longer one. "YRS" gains one blank, then
  // the two separating blanks.
  if (padded.size() < 4) padded.resize(4, ' ');
  return padded + "  " + text + "\n";
}

}  // namespace

int DiffCommand(const std::string& a, const std::string& b,
                const DiffOptions& options, std::ostream& out, std::string& msg,
                Env& env) {
  HarDescriptions ha;
  HarDescriptions hb;
  if (!OpenHarFile(a, ha, msg, env) || !OpenHarFile(b, hb, msg, env)) {
    return kExitError;
  }
  FileDiff diff(ha, hb, options);
  bool differ = false;
  auto compared = [&options](const THeadRecz& h) {
    return options.all || !IsStandardHeader(h);
  };
  // A's headers in file order, each looked for in B as it comes: files
  // whose headers come in the same order are each passed through once.  A
  // name met more than once pairs its n-th header on one side with its
  // n-th on the other.
  std::map<std::string, int> seen_a;
  for (std::size_t i = 0;; ++i) {
    bool got = false;
    if (!DescribeNextHeader(ha, got, msg)) return kExitError;
    if (!got) break;
    const THeadRecz& h = *ha.headers[i].head;
    if (!compared(h)) continue;
    const int n = seen_a[TrimRight(h.Header)]++;
    int j = -1;
    if (!FindOccurrence(hb, h.Header, n, j, msg)) return kExitError;
    std::string text;
    if (j < 0) {
      text = "only in " + a + Repeat(n);
    } else if (!diff.Header(i, static_cast<std::size_t>(j), text, msg)) {
      return kExitError;
    } else if (!text.empty() && n > 0) {
      text = "header " + std::to_string(n + 1) + " of this name: " + text;
    }
    if (text.empty()) continue;
    differ = true;
    out << Line(HeaderName(h), text);
  }
  std::map<std::string, int> seen_b;
  for (std::size_t j = 0;; ++j) {
    if (j == hb.headers.size()) {
      bool got = false;
      if (!DescribeNextHeader(hb, got, msg)) return kExitError;
      if (!got) break;
    }
    const THeadRecz& h = *hb.headers[j].head;
    if (!compared(h)) continue;
    const int n = seen_b[TrimRight(h.Header)]++;
    int i = -1;
    if (!FindOccurrence(ha, h.Header, n, i, msg)) return kExitError;
    if (i >= 0) continue;
    differ = true;
    out << Line(HeaderName(h), "only in " + b + Repeat(n));
  }
  return differ ? kExitDiffer : kExitOk;
}

}  // namespace scindor
