/*
 * Feeds arbitrary bytes to the Header Array readers, the shares reader and the job check, and
 * turns a broken rule into a line of text. Each check puts its bytes where the code under test
 * expects them, calls that code and returns at the first thing amiss. A refusal of the input is
 * mostly good behaviour, so the deeper tests begin once the bytes are accepted. From there two of
 * the checks pair up headers from two sources and pass them to CompareHeaders, which wants equal
 * bits from two readers of one file but allows for rounding in a job's output.
 */
#include "fuzz/readers.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "env/env.h"
#include "env/fake_env.h"
#include "env/msg.h"
#include "fuzz/harness.h"
#include "fuzz/seeds.h"
#include "harfile/describe.h"
#include "harfile/labels.h"
#include "harfile/readhar.h"
#include "hartool/commands.h"
#include "hartool/csv.h"
#include "job/shares.h"

namespace scindor {
namespace {

// A text shorter than head compares unequal, because substr cuts the range at the end of s instead
// of failing.
bool StartsWith(std::string_view s, std::string_view head) {
  return s.substr(0, head.size()) == head;
}

// How two values may differ: not at all, or (the check's oracle) by the
// rounding of a share, a few units in the last place of a single.
enum class Values { kExact, kRounded };

// Bits are compared first, so a NaN equals the same NaN, while under kExact plus zero and minus
// zero count as different.
bool SameValue(double a, double b, Values how) {
  if (std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b)) {
    return true;
  }
  if (how == Values::kExact) return false;
  // Without this test an infinity would match a finite number under kRounded, since the difference
  // and the tolerance computed below would both be infinite.
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  // The tolerance is relative, with FLT_MIN as a floor so that it does not vanish near zero. At
  // 1.0 it is 2^-21, four steps of a single: 1 against 1 + 2^-22 passes, 1 against 1 + 2^-20 does
  // not.
  const double scale =
      std::max({std::fabs(a), std::fabs(b), static_cast<double>(FLT_MIN)});
  return std::fabs(a - b) <= 0x1p-21 * scale;
}

// Joins the labels, numbered from 1, into one text for comparing and for messages: labels a and b
// give "a,b,". The "(none)" keeps a dimension without element names apart from one that has names
// but size zero.
std::string Elements(const DimInfo& d) {
  if (!d.elements) return "(none)";
  std::string text;
  for (std::int32_t p = 1; p <= d.size; ++p) text += d.Label(p) + ",";
  return text;
}

// "" when header a (described da, loaded la) and b (db, lb) agree in
// type, dimensions, set and element names, strings and values.
std::string CompareHeaders(const THeadRecz& da, const THeadRecz& la,
                           const THeadRecz& db, const THeadRecz& lb,
                           Values how) {
  // The order of the tests matters: types, then dimensions, then values. The walk over the cells
  // uses one position for both sides, which is valid only once the sizes are known to be equal.
  const std::string name = HeaderName(da);
  if (da.OrgHeadType != db.OrgHeadType || la.HeadType != lb.HeadType) {
    return name + ": type " + da.OrgHeadType + " against " + db.OrgHeadType;
  }
  // Strings have no cell view, so they are compared here and must match exactly, even under
  // kRounded.
  if (la.HeadType == "1C") {
    if (LoadedStrings(la) != LoadedStrings(lb)) return name + ": strings";
    return "";
  }
  CellView va;
  CellView vb;
  std::string msg;
  const bool ok_a = MakeCellView(da, la, va, msg);
  const bool ok_b = MakeCellView(db, lb, vb, msg);
  if (ok_a != ok_b) return name + ": values viewed on one side only: " + msg;
  // Neither side could be viewed, so there are no values to compare and the pair counts as equal.
  if (!ok_a) return "";
  if (va.dims.size() != vb.dims.size()) return name + ": number of dims";
  for (std::size_t d = 0; d < va.dims.size(); ++d) {
    const DimInfo& x = va.dims[d];
    const DimInfo& y = vb.dims[d];
    // The check's oracle: the run writes a set as it first met it, so old
    // elements and set names may differ in case.
    const bool same_labels =
        how == Values::kExact
            ? x.set == y.set && Elements(x) == Elements(y)
            : SameText(x.set, y.set) && SameText(Elements(x), Elements(y));
    if (x.size != y.size || !same_labels) {
      return name + ": dimension " + std::to_string(d + 1) + " " + x.set + "(" +
             std::to_string(x.size) + ") " + Elements(x) + " against " + y.set +
             "(" + std::to_string(y.size) + ") " + Elements(y);
    }
  }
  // A null reals pointer marks integer values. Comparing an integer header with a real one as
  // doubles could hide the difference in kind.
  if ((va.reals == nullptr) != (vb.reals == nullptr)) {
    return name + ": integer against real values";
  }
  const std::int64_t cells = CellCount(va.dims);
  // Counts through the cells with dimension 1 fastest: sizes 3 and 2 give (0,0), (1,0), (2,0),
  // (0,1) and so on. Each side turns the position into its own offset, so the two may lay out
  // their values differently.
  std::vector<std::int32_t> pos(va.dims.size(), 0);
  for (std::int64_t cell = 0; cell < cells; ++cell) {
    const double a = va.Value(va.Offset(pos));
    const double b = vb.Value(vb.Offset(pos));
    if (!SameValue(a, b, how)) {
      std::ostringstream s;
      s << name << ": cell " << CellLabels(va.dims, cell) << " " << a
        << " against " << b;
      return s.str();
    }
    for (std::size_t d = 0; d < pos.size(); ++d) {
      if (++pos[d] < va.dims[d].size) break;
      pos[d] = 0;
    }
  }
  return "";
}

}  // namespace

std::string CheckLazyRead(std::span<const std::uint8_t> data) {
  FakeEnv env;
  LimitFakeMemory(env);
  env.SetFile("in.har", Bytes(data.begin(), data.end()));
  const std::string prefix = "in.har: ";
  HarDescriptions har;
  std::string msg;
  if (!OpenHarFile("in.har", har, msg, env)) {
    if (!StartsWith(msg, prefix)) return "OpenHarFile message: " + msg;
    return "";
  }
  // A successful call must add exactly one header, so the list holds i + 1 entries after step i. A
  // failure ends the walk but not the check: the headers described before it are still loaded
  // below.
  for (std::size_t i = 0;; ++i) {
    bool got = false;
    if (!DescribeNextHeader(har, got, msg)) {
      if (!StartsWith(msg, prefix)) return "DescribeNextHeader message: " + msg;
      break;
    }
    if (!got) break;
    if (har.headers.size() != i + 1) return "a header described twice";
  }
  // Each header's values, and finding it by name again.
  for (std::size_t i = 0; i < har.headers.size(); ++i) {
    const THeadRecz& described = *har.headers[i].head;
    int found = -1;
    // With repeated names an earlier header may be found: for A, B, A the lookup made for index 2
    // may give 0. An index above i would mean that the header itself was passed over.
    if (!FindHeader(har, described.Header, found, msg)) {
      return "FindHeader of a described header failed: " + msg;
    }
    // (A blank name is never looked for.)
    if (!HeaderName(described).empty() &&
        (found < 0 || static_cast<std::size_t>(found) > i)) {
      return "FindHeader lost " + HeaderName(described);
    }
    std::unique_ptr<THeadRecz> loaded;
    // Values may be damaged although the description was readable, so a refusal that names the
    // file is accepted and the loop moves on.
    if (!LoadHeaderValues(har, i, loaded, msg)) {
      if (!StartsWith(msg, prefix)) return "LoadHeaderValues message: " + msg;
      continue;
    }
    if (loaded->Header != described.Header ||
        loaded->OrgHeadType != described.OrgHeadType) {
      return "the header loaded is not the one described: " +
             HeaderName(described);
    }
    if (described.HeadType == "1C") {
      (void)LoadedStrings(*loaded);
    } else {
      CellView view;
      if (MakeCellView(described, *loaded, view, msg)) {
        const std::int64_t cells = CellCount(view.dims);
        double sum = 0;
        std::vector<std::int32_t> pos(view.dims.size(), 0);
        // Reads at most 4096 cells, which bounds the time spent on a header that declares a huge
        // array. The sum only gives the reads a use; its value is not checked.
        for (std::int64_t c = 0; c < cells && c < 4096; ++c) {
          sum += view.Value(view.Offset(pos));
          for (std::size_t d = 0; d < pos.size(); ++d) {
            if (++pos[d] < view.dims[d].size) break;
            pos[d] = 0;
          }
        }
        (void)sum;
        // The last cell has the highest position in every dimension, so its labels reach the end
        // of each element list. With no cells the index would be -1, hence the test.
        if (cells > 0) (void)CellLabels(view.dims, cells - 1);
      }
      (void)ShapeText(described);
    }
    ReleaseHeaderValues(loaded);
  }
  return "";
}

std::string CheckLazyAgainstWhole(std::span<const std::uint8_t> data) {
  FakeEnv env;
  LimitFakeMemory(env);
  env.SetFile("in.har", Bytes(data.begin(), data.end()));
  std::unique_ptr<THarFile> whole;
  std::ostringstream console;
  std::string msg;
  // The comparison runs one way: bytes the whole-file reader refuses prove nothing here, but once
  // it accepts them a refusal by the lazy reader is reported.
  if (!ReadHarFile("in.har", whole, console, msg, env)) return "";
  // A header skipped for memory is on one side only.
  if (!console.str().empty()) return "";
  HarDescriptions lazy;
  if (!ReadHarDescriptions("in.har", lazy, msg, env)) {
    return "the whole-file reader accepts what the lazy reader refuses: " + msg;
  }
  // The whole-file reader files the ordinary headers in an order of its
  // own (those named XX... first): each is paired with the header of its
  // name and rank on the other side.
  std::vector<std::size_t> ordinary;
  // Standard headers are left out of the count, which is held against the Headers list of the
  // whole-file reader.
  for (std::size_t i = 0; i < lazy.headers.size(); ++i) {
    if (!IsStandardHeader(*lazy.headers[i].head)) ordinary.push_back(i);
  }
  // With equal counts, giving each lazy header its own partner also accounts for every whole-file
  // header, so no second pass in the other direction is needed.
  if (ordinary.size() != whole->Headers.size()) {
    return "the lazy reader finds " + std::to_string(ordinary.size()) +
           " headers, the whole-file reader " +
           std::to_string(whole->Headers.size());
  }
  std::map<std::string, std::vector<std::size_t>> by_name;
  for (std::size_t k = 0; k < whole->Headers.size(); ++k) {
    by_name[TrimRight(whole->Headers[k]->Header)].push_back(k);
  }
  // Counts how often a name has been met so far. The second header of a name gets n = 1 and is
  // paired with the second index stored under that name, so repeated names are compared in their
  // order of appearance.
  std::map<std::string, std::size_t> rank;
  for (const std::size_t i : ordinary) {
    const THeadRecz& d = *lazy.headers[i].head;
    const std::string name = TrimRight(d.Header);
    const std::size_t n = rank[name]++;
    const auto w = by_name.find(name);
    if (w == by_name.end() || n >= w->second.size()) {
      return "header " + name + " (" + std::to_string(n + 1) +
             ") is found lazily only";
    }
    const THeadRecz& whole_head = *whole->Headers[w->second[n]];
    std::unique_ptr<THeadRecz> loaded;
    if (!LoadHeaderValues(lazy, i, loaded, msg)) {
      return "the lazy reader cannot load what the whole-file reader read: " +
             msg;
    }
    // The whole-file header is passed twice because one record holds both its description and its
    // values, while the lazy side keeps them in two.
    const std::string problem =
        CompareHeaders(d, *loaded, whole_head, whole_head, Values::kExact);
    if (!problem.empty()) return "lazy against whole: " + problem;
    ReleaseHeaderValues(loaded);
  }
  return "";
}

std::string CheckSharesFile(std::span<const std::uint8_t> data) {
  const std::string text(data.begin(), data.end());
  const std::vector<std::string> new_elements = {"crops", "livestock"};
  SplitShares shares;
  std::string msg;
  if (!ParseShares(text, "agr.csv", new_elements, shares, msg)) {
    if (!StartsWith(msg, "Shares file agr.csv")) {
      return "a refusal without the shares file's name: " + msg;
    }
    // A refusal must leave shares empty, so that a caller cannot go on with half a table.
    if (!shares.empty() || !shares.rows().empty()) {
      return "a refusal left rows behind";
    }
    return "";
  }
  if (!msg.empty()) return "accepted with a message: " + msg;
  if (shares.file != "agr.csv") return "accepted under another name";
  if (shares.key_sets.empty()) return "accepted without key sets";
  for (const SplitShares::Row& row : shares.rows()) {
    if (row.keys.size() != shares.key_sets.size()) {
      return "a row of " + std::to_string(row.keys.size()) + " keys for " +
             std::to_string(shares.key_sets.size()) + " key sets";
    }
    if (row.weights.size() != new_elements.size()) {
      return "a row of " + std::to_string(row.weights.size()) + " weights";
    }
    // Looks each stored row up by its own keys, which tests the lookup against the rows it is
    // meant to serve.
    if (shares.FindRow(row.keys) < 0) return "a row that cannot be found";
  }
  return "";
}

std::string CheckJobOutput(std::span<const std::uint8_t> data) {
  // The job's input and the run's own output are the fixed side of this check; only out.har comes
  // from data.
  const SeedJob& fixed = MixedSeedJob();
  if (!fixed.problem.empty()) return "set-up: " + fixed.problem;

  FakeEnv env;
  LimitFakeMemory(env);
  env.SetFile("good.har", fixed.input);
  env.SetFile("made.har", fixed.output);
  env.SetFile("out.har", Bytes(data.begin(), data.end()));
  env.SetTextFile("jobs.txt", "FILE: good s good.har out.har\n" +
                                  std::string(kSeedSplitLine) + "\n");
  // One thread, so that an input costs no thread started; the window taken
  // from the input's size, so that the walk is cut at every kind of place.
  CheckOptions options;
  options.threads = 1;
  constexpr std::int64_t kWindows[] = {1, 3, 64, CheckOptions().window};
  // The size modulo 4 picks the window, so an input of 1001 bytes is checked with a window of 3.
  // The same bytes get the same window again, which keeps a finding repeatable.
  options.window = kWindows[data.size() % 4];
  JobCheck check;
  std::string msg;
  const bool ok = CheckJob("jobs.txt", check, msg, options, nullptr, env);
  // Only a pass makes a claim that can be tested here. Damaged bytes may rightly end in another
  // outcome, and those are accepted without a look at the message.
  if (!ok || check.outcome != Outcome::kPass) return "";
  for (const CheckedFile& f : check.files) {
    if (!f.complete || !f.output_found) {
      return "a pass of a file not checked through";
    }
  }
  // A pass: the output must be what the run writes, header for header.
  std::unique_ptr<THarFile> got;
  std::unique_ptr<THarFile> want;
  std::ostringstream console;
  if (!ReadHarFile("out.har", got, console, msg, env)) {
    return "a pass of an output the program cannot read: " + msg;
  }
  if (!ReadHarFile("made.har", want, console, msg, env)) {
    return "set-up: the run's own output cannot be read: " + msg;
  }
  // The map holds plain pointers into want, which must therefore stay alive until the loop below
  // is done.
  std::map<std::string, const THeadRecz*> wanted;
  for (const auto& h : want->Headers) wanted[HeaderName(*h)] = h.get();
  std::map<std::string, int> seen;
  for (const auto& h : got->Headers) {
    const std::string name = HeaderName(*h);
    if (++seen[name] > 1)
      return "a pass of an output holding " + name + " twice";
    const auto w = wanted.find(name);
    if (w == wanted.end()) return "a pass of an output holding " + name;
    const std::string problem =
        CompareHeaders(*h, *h, *w->second, *w->second, Values::kRounded);
    if (!problem.empty()) return "a pass of an output whose " + problem;
  }
  // Names in seen are distinct and were each found in wanted, so equal sizes mean that no wanted
  // header is missing.
  if (seen.size() != wanted.size())
    return "a pass of an output missing headers";
  return "";
}

}  // namespace scindor
