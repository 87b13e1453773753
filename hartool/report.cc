/*
 * Renders a finished check of a job as one HTML page with its style sheet and SVG charts inline.
 * RenderReport passes a single HtmlWriter through the sections in page order; a section closes
 * what it opens, because Close names no tag and ends whatever is innermost, while html and body
 * stay open until Finish. The job tables, counted from 1, supply files, splits and shares; the
 * check, counted from 0, supplies verdicts and totals. The summary's links work because it and the
 * header table build the same anchors from the same indices. HeatMapHeaders picks the headers
 * worth a map, but the maps themselves arrive ready in the input.
 */
#include "hartool/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "hartool/check_text.h"
#include "hartool/html.h"
#include "job/rules.h"

namespace scindor {
namespace {

// The style sheet.  Backgrounds are kept when printed: they mark failures.
constexpr std::string_view kStyle = R"css(
:root{--ink:#1a1a1a;--muted:#555;--rule:#d4d4d4;--fail:#D55E00;--pass:#009E73}
*{box-sizing:border-box}
body{font:15px/1.45 "DejaVu Sans",system-ui,sans-serif;color:var(--ink);background:#fff;margin:0 auto;max-width:1120px;padding:20px 28px 48px}
h1{font-size:1.55em;margin:0 0 .2em}
h2{font-size:1.25em;margin:1.8em 0 .6em;padding-bottom:.15em;border-bottom:2px solid var(--ink)}
h3{font-size:1.05em;margin:1.4em 0 .4em}
table{border-collapse:collapse;margin:.3em 0 1em;font-variant-numeric:tabular-nums}
th,td{padding:3px 10px;border-bottom:1px solid var(--rule);text-align:left;vertical-align:top}
th{background:#efefef;font-weight:600}
.num{text-align:right;white-space:nowrap}
.name{font-family:"DejaVu Sans Mono",ui-monospace,monospace;white-space:nowrap}
td.detail{white-space:nowrap;overflow:hidden;text-overflow:ellipsis;max-width:30em}
.note{color:var(--muted);margin:.2em 0 .6em}
.status{padding:9px 14px;border-left:6px solid;margin:.6em 0 1em;font-weight:600}
.status.pass{background:#e3f3ed;border-color:var(--pass)}
.status.fail{background:#fbe6da;border-color:var(--fail)}
.status ul{margin:.3em 0 0;font-weight:400}
tr.fail td{background:#fbe6da}
tr.fail td:first-child{box-shadow:inset 5px 0 0 var(--fail)}
.bad{font-weight:700;color:#9c3a00}
.scroll{max-height:440px;overflow:auto;display:inline-block;max-width:100%}
.wide{overflow-x:auto}
figure{margin:.6em 0 1.2em}
figcaption{font-weight:600;margin-bottom:.3em}
caption{text-align:left;padding:0 0 .3em}
ul.legend{list-style:none;padding:0;margin:.2em 0 .4em;display:flex;flex-wrap:wrap;gap:2px 18px}
ul.legend svg{vertical-align:-2px;margin-right:5px}
dl.facts{display:grid;grid-template-columns:max-content auto;gap:2px 16px;margin:.4em 0 1em}
dl.facts dt{font-weight:600}
dl.facts dd{margin:0}
svg text{font-family:"DejaVu Sans",system-ui,sans-serif}
@media print{body{max-width:none;padding:0}.scroll,.wide{max-height:none;overflow:visible}*{-webkit-print-color-adjust:exact;print-color-adjust:exact}h2,h3{break-after:avoid}figure,tr{break-inside:avoid}}
)css";

// Okabe-Ito, one colour for each new element of a split (in the order of
// its SPLIT line); from the ninth on, the colours come round again.
struct Colour {
  const char* fill;
  const char* text;  // the one of black and white that reads best on it
};
constexpr std::array<Colour, 8> kPalette = {{
    {"#0072B2", "#ffffff"},
    {"#E69F00", "#000000"},
    {"#009E73", "#000000"},
    {"#CC79A7", "#000000"},
    {"#56B4E9", "#000000"},
    {"#D55E00", "#000000"},
    {"#F0E442", "#000000"},
    {"#999999", "#000000"},
}};

// k is the new element's place in its SPLIT line, from 0. Bar and Legend both pass that place,
// which is what makes a segment match its legend entry. k = 8 gets the colour of k = 0.
const Colour& PaletteColour(std::size_t k) {
  return kPalette[k % kPalette.size()];
}

// "1 header", "2 headers".
std::string Count(std::size_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// share is a fraction of 1: 0.125 gives "12.5%" and 0.25 gives "25%", as Fixed drops trailing
// zeros.
std::string Percent(double share) { return Fixed(share * 100, 1) + "%"; }

// A value of a header: seven significant digits, what single precision
// holds.
std::string Value(double v) { return Significant(v, 7); }

// A name shortened to n characters for a chart's label (its title keeps
// it whole).  Counts bytes, which is enough for the element names of files.
std::string Shortened(const std::string& s, std::size_t n) {
  // REQUIRES: n is at least 1, since n - 1 below is unsigned. The callers pass 20 and 26, the same
  // limits they use when they reserve room for the labels.
  if (s.size() <= n) return s;
  // One place is kept for the ellipsis: with n = 20 a name of 25 bytes keeps its first 19. If byte
  // 19 continues a UTF-8 character, the cut moves back to that character's first byte and drops it
  // whole.
  std::size_t cut = n - 1;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut) + "\xE2\x80\xA6";  // ...
}

// A tenth of a pixel is fine enough for drawing and keeps the page small. Fixed ignores the
// locale, so a decimal comma cannot get into an SVG attribute.
std::string Px(double v) { return Fixed(v, 1); }

// "2026-12-16 01:30" for the clock's "16/12/2026 01:30:00"; any other text
// as it is.
std::string IsoDate(const std::string& t) {
  // True when the n characters from at on are all decimal digits; running off the end of t counts
  // as a failure.
  const auto digits = [&](std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i) {
      if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
    }
    return true;
  };
  // Sixteen characters reach to the end of the minutes. Seconds are neither required nor looked
  // at, and they do not appear in the result.
  if (t.size() < 16 || !digits(0, 2) || t[2] != '/' || !digits(3, 2) ||
      t[5] != '/' || !digits(6, 4) || t[10] != ' ' || !digits(11, 2) ||
      t[13] != ':' || !digits(14, 2)) {
    return t;
  }
  // Year from position 6, month from 3, day from 0, then the five characters of hours and minutes
  // from 11.
  return t.substr(6, 4) + "-" + t.substr(3, 2) + "-" + t.substr(0, 2) + " " +
         t.substr(11, 5);
}

// "base, prices".
std::string JoinedList(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) {
    if (!s.empty()) s += ", ";
    s += n;
  }
  return s;
}

// The single test of failure for the page: the summary's count and links, the order and colour of
// the table rows and the Worst cell column all go through it, so they agree.
bool Fails(const CheckedHeader& h) { return h.verdict == Verdict::kMismatch; }

// A set COM grown from 2 to 3 elements, REG of 5 and a dimension of 4 without a set give
// COM(2->3)*REG(5)*4, with a UTF-8 arrow in place of the ->.
std::string DimsText(const CheckedHeader& h) {
  std::string s;
  for (const CheckedDim& d : h.dims) {
    if (!s.empty()) s += '*';
    s += d.set;
    const std::string sizes = d.old_size == d.new_size
                                  ? std::to_string(d.new_size)
                                  : std::to_string(d.old_size) +
                                        "\xE2\x86\x92" +  // ->
                                        std::to_string(d.new_size);
    s += d.set.empty() ? sizes : "(" + sizes + ")";
  }
  return s;
}

// The anchor of header j of file i, for the links of the summary.
std::string Anchor(std::size_t i, std::size_t j) {
  // Built from places, not names, so repeated header names still get different ids. i = 0, j = 2
  // gives "f1-h3". j must be the header's place in f.headers, not its row in the sorted table.
  return "f" + std::to_string(i + 1) + "-h" + std::to_string(j + 1);
}

// The old elements of job's splits, their new elements and the shares
// their weights give.
struct SplitView {
  std::string old_element;
  // names, weights and shares run in parallel: entry k of each belongs to the same new element.
  std::vector<std::string> names;
  std::vector<double> weights;
  std::vector<double> shares;
};

// u counts from 1. Column 0 of Tsplits[u] is the old element and columns 1 to NumNewElts[u] the
// new ones, so names[0] here is Tsplits[u][1]. Weights 1 and 3 give shares 0.25 and 0.75.
SplitView ViewOf(const JobTables& job, int u) {
  SplitView v;
  v.old_element = job.Tsplits[u][0];
  for (int k = 1; k <= job.NumNewElts[u]; ++k) {
    v.names.push_back(job.Tsplits[u][k]);
    v.weights.push_back(job.SplitWeights[u][k]);
  }
  v.shares = Shares(v.weights);
  return v;
}

// The headers whose split the shares of line sh weighed, as the check found
// them: "PROD in base, VXMD in base", or "no header".
std::string AppliedTo(const JobCheck& check, const SplitShares& sh) {
  std::string text;
  for (const CheckedFile& f : check.files) {
    for (const CheckedHeader& h : f.headers) {
      // The line number ties a SHARES line of the job to the headers of the check. A header is
      // named once however often the number stands in its list.
      if (std::find(h.shares_lines.begin(), h.shares_lines.end(), sh.line) ==
          h.shares_lines.end()) {
        continue;
      }
      if (!text.empty()) text += ", ";
      text += h.name + " in " + f.logical_name;
    }
  }
  return text.empty() ? "no header" : text;
}

// ---- The parts of the page ------------------------------------------------

void Head(HtmlWriter& w, const ReportInput& in) {
  // The doctype has to be the first thing in the page, or browsers fall back to quirks mode. It
  // goes through Raw because Text would escape its angle brackets.
  w.Raw("<!DOCTYPE html>\n");
  // Left open on purpose: the body has to go inside it, and Finish closes it at the end.
  w.Open("html", {{"lang", "en"}});
  w.Open("head");
  // Stands before the title, whose length depends on the job file's name: HTML wants the encoding
  // declared within the first 1024 bytes.
  w.Void("meta", {{"charset", "utf-8"}});
  w.Void("meta", {{"name", "viewport"},
                  {"content", "width=device-width, initial-scale=1"}});
  w.Element("title", "Disaggregation report: " + in.check->job_file);
  // Raw, because the sheet has quotes around its font names. Escaped, they would become character
  // references, which browsers do not decode inside a style element.
  w.Open("style").Raw(kStyle).Close();
  w.Close();  // head
}

// The verdict of the whole job at the top: failing headers first.  A job
// passes only when every output was there to check, every header passes
// and every old element was split somewhere.
void Summary(HtmlWriter& w, const JobCheck& check) {
  std::size_t headers = 0;
  std::size_t failing = 0;
  std::vector<std::string> missing;
  std::vector<std::string> unchecked;
  for (const CheckedFile& f : check.files) {
    if (!f.output_found) missing.push_back(f.logical_name);
    // Both ways of being uncheckable (same file, or an input already split) end in one list here;
    // FilesSection tells them apart.
    if (f.uncheckable != Uncheckable::kNo) unchecked.push_back(f.logical_name);
    headers += f.headers.size();
    for (const CheckedHeader& h : f.headers) failing += Fails(h) ? 1 : 0;
  }
  if (failing == 0 && missing.empty() && unchecked.empty() &&
      check.unsplit.empty()) {
    w.Open("p", {{"class", "status pass"}, {"id", "status"}});
    w.Text("All pass: " + Count(headers, "header") + " checked in " +
           Count(check.files.size(), "file") + ".");
    w.Close();
    return;
  }
  // A div, where the passing case uses a p, because the list of failing headers goes inside it and
  // a p element cannot hold a ul.
  w.Open("div", {{"class", "status fail"}, {"id", "status"}});
  std::vector<std::string> why;
  // Each reason that applies adds one sentence, in this fixed order. The noun follows the number
  // of headers and the verb the number failing: "MISMATCH: 1 of 14 headers fails its check."
  if (failing > 0) {
    why.push_back("MISMATCH: " + std::to_string(failing) + " of " +
                  Count(headers, "header") +
                  (failing == 1 ? " fails its check." : " fail their check."));
  }
  if (!missing.empty()) {
    why.push_back("MISSING output: " + JoinedList(missing) + ".");
  }
  if (!unchecked.empty()) {
    why.push_back("Cannot be checked, the output replaced its input: " +
                  JoinedList(unchecked) + ".");
  }
  if (!check.unsplit.empty()) {
    why.push_back("Split nowhere, in no set of any input: " +
                  JoinedList(check.unsplit) + ".");
  }
  std::string text;
  for (const std::string& t : why) text += (text.empty() ? "" : " ") + t;
  w.Text(text);
  // Missing, uncheckable or unsplit entries are already named in the text; without a failing
  // header the list below would be empty.
  if (failing == 0) {
    w.Close();
    return;
  }
  w.Open("ul");
  // Counted by index, since the link needs the places i and j that HeaderTable gives to Anchor for
  // its row ids.
  for (std::size_t i = 0; i < check.files.size(); ++i) {
    const CheckedFile& f = check.files[i];
    for (std::size_t j = 0; j < f.headers.size(); ++j) {
      const CheckedHeader& h = f.headers[j];
      if (!Fails(h)) continue;
      w.Open("li");
      w.Open("a", {{"href", "#" + Anchor(i, j)}});
      w.Element("span", {{"class", "name"}}, h.name);
      w.Close();
      w.Text(" in " + f.logical_name + ": " + h.detail);
      w.Close();
    }
  }
  w.Close();  // ul
  w.Close();
}

void Job(HtmlWriter& w, const ReportInput& in) {
  const JobTables& job = *in.job;
  w.Open("section", {{"id", "job"}});
  w.Element("h2", "The job");
  w.Open("dl", {{"class", "facts"}});
  w.Element("dt", "Instruction file").Element("dd", in.check->job_file);
  w.Element("dt", "Report made").Element("dd", IsoDate(in.made));
  w.Close();

  w.Element("h3", "Files");
  w.Open("table").Open("thead").Open("tr");
  for (const char* c : {"Logical name", "Input", "Output", "Action"}) {
    w.Element("th", c);
  }
  w.Close().Close().Open("tbody");
  // The job's tables start at 1, so the loop runs to NumFiles inclusive.
  for (int i = 1; i <= job.NumFiles; ++i) {
    w.Open("tr");
    w.Element("td", {{"class", "name"}}, job.LogicalNames[i]);
    w.Element("td", {{"class", "name"}}, job.InputFiles[i]);
    w.Element("td", {{"class", "name"}}, job.OutputFiles[i]);
    // 'D' marks a duplicated file; any other action is shown as a split, here and in the headings
    // of FilesSection.
    w.Element("td", job.FileActions[i] == 'D' ? "duplicate" : "split");
    w.Close();
  }
  w.Close().Close();

  w.Element("h3", "Splits");
  if (job.NumSplits == 0) {
    w.Element("p", {{"class", "note"}}, "The job splits no element.");
  } else {
    w.Open("table").Open("thead").Open("tr");
    for (const char* c : {"Old element", "New elements (weight)", "Shares"}) {
      w.Element("th", c);
    }
    w.Close().Close().Open("tbody");
    for (int u = 1; u <= job.NumSplits; ++u) {
      const SplitView s = ViewOf(job, u);
      w.Open("tr");
      w.Element("td", {{"class", "name"}}, s.old_element);
      std::string parts;
      for (std::size_t k = 0; k < s.names.size(); ++k) {
        if (!parts.empty()) parts += ", ";
        parts += s.names[k] + " " + Percent(s.shares[k]);
      }
      w.Element("td", parts);
      std::string lines;
      // SharesLines pairs a split's number with one of its SHARES lines. The whole list is gone
      // through for each split and the lines of other splits passed over, so one split can collect
      // several, joined by "; ".
      for (const auto& [v, sh] : SharesLines(job)) {
        if (v != u) continue;
        if (!lines.empty()) lines += "; ";
        lines += "by " + sh->KeySetsText() + " from " + sh->SourceText();
        // An empty for_headers means the line names no headers, and the "for" part is left out.
        if (!sh->for_headers.empty()) {
          lines += " for";
          for (const std::string& h : sh->for_headers) lines += " " + h;
        }
      }
      // No line was collected for this split, so its SPLIT weights are used throughout.
      w.Element("td", lines.empty() ? std::string("SPLIT weights everywhere")
                                    : lines);
      w.Close();
    }
    w.Close().Close();
  }

  const std::vector<SharesOfSplit> shares_lines = SharesLines(job);
  if (!shares_lines.empty()) {
    w.Element("h3", "Shares files");
    w.Open("table").Open("thead").Open("tr");
    for (const char* c : {"File", "Split", "Key sets"}) w.Element("th", c);
    w.Element("th", {{"class", "num"}}, "Rows");
    w.Element("th", "Applied to");
    w.Close().Close().Open("tbody");
    // One row per SHARES line, not per split: a split with two lines stands here twice.
    for (const auto& [u, sh] : shares_lines) {
      w.Open("tr");
      w.Element("td", {{"class", "name"}}, sh->SourceText());
      w.Element("td", {{"class", "name"}}, job.Tsplits[u][0]);
      w.Element("td", {{"class", "name"}}, sh->KeySetsText());
      w.Element("td", {{"class", "num"}}, std::to_string(sh->rows().size()));
      // Taken from the check, so it tells where the line was in fact applied, not where the job
      // asked for it.
      w.Element("td", {{"class", "name"}}, AppliedTo(*in.check, *sh));
      w.Close();
    }
    w.Close().Close();
  }
  w.Close();  // section
}

// Where a share falls along a chart's bars: positive shares stack to the
// right of 0, negative ones to the left.
struct Axis {
  double lo = 0;  // share at the left edge
  double hi = 1;  // at the right edge
  double x0 = 0;  // pixel of the left edge
  double width = 1;
  // REQUIRES: hi > lo, which holds as SharesChart starts from 0 and 1 and only widens. With lo =
  // -0.25, hi = 1, x0 = 100 and width = 600, share 0 falls at 100 + 0.25 / 1.25 * 600 = 220.
  double X(double share) const { return x0 + (share - lo) / (hi - lo) * width; }
};

// One stacked bar: its segments, each with its colour and, where it is
// wide enough, its percentage; a title with every percentage.
void Bar(HtmlWriter& w, const Axis& axis, double y, double h,
         const std::string& label, const std::vector<std::string>& names,
         const std::vector<double>& shares, bool reference) {
  // The title lists all the percentages, also those of segments too narrow for a number or too
  // small to draw.
  std::string title = label + ":";
  for (std::size_t k = 0; k < shares.size(); ++k) {
    title += (k == 0 ? " " : ", ") + names[k] + " " + Percent(shares[k]);
  }
  // The title is the first child of a group, so browsers show it as a tooltip over the whole bar
  // and its label.
  w.Open("g", {{"class", reference ? "ref" : "bar"}});
  w.Element("title", title);
  // The label ends 8 px left of the bar. Text is placed by its baseline, so 4 px below the bar's
  // middle centres it by eye.
  w.Element("text",
            {{"x", Px(axis.x0 - 8)},
             {"y", Px(y + h / 2 + 4)},
             {"text-anchor", "end"},
             {"font-size", "12"},
             {"font-weight", reference ? "700" : "400"}},
            Shortened(label, 26));
  // The outer ends of the two stacks, both growing away from 0. Shares 0.7, -0.2 and 0.5 are drawn
  // from 0 to 0.7, from -0.2 to 0 and from 0.7 to 1.2.
  double pos = 0;
  double neg = 0;
  for (std::size_t k = 0; k < shares.size(); ++k) {
    const double s = shares[k];
    double from = 0;
    double to = 0;
    if (s >= 0) {
      from = pos;
      to = pos += s;
    } else {
      // The old end of the negative stack is the segment's right edge and the new end its left, so
      // from stays below to and the width below comes out positive.
      to = neg;
      from = neg += s;
    }
    const double x1 = axis.X(from);
    const double x2 = axis.X(to);
    // A share of 0 draws nothing, but k still moves on, so the segments after it keep their own
    // colours.
    if (x2 - x1 <= 0) continue;
    const Colour& c = PaletteColour(k);
    w.Open("rect", {{"x", Px(x1)},
                    {"y", Px(y)},
                    {"width", Px(x2 - x1)},
                    {"height", Px(h)},
                    {"fill", c.fill},
                    {"stroke", "#ffffff"},
                    {"stroke-width", "0.5"}})
        .Close();
    const std::string text = Percent(s);
    // Allows 7 px a character and 6 px of margin. At 600 px for a share of 1, "12.5%" needs 41 px
    // and has 75; "5.5%" needs 34 px, has 33 and is left out.
    if (x2 - x1 >= 7.0 * static_cast<double>(text.size()) + 6) {
      w.Element("text",
                {{"x", Px((x1 + x2) / 2)},
                 {"y", Px(y + h / 2 + 4)},
                 {"text-anchor", "middle"},
                 {"font-size", "11"},
                 {"fill", c.text}},
                text);
    }
  }
  // The outline comes after the segments because SVG paints in order; drawn earlier, it would be
  // covered by them. It runs from the end of the negative stack to the end of the positive one.
  if (reference) {
    w.Open("rect", {{"x", Px(axis.X(neg))},
                    {"y", Px(y)},
                    {"width", Px(axis.X(pos) - axis.X(neg))},
                    {"height", Px(h)},
                    {"fill", "none"},
                    {"stroke", "#000000"},
                    {"stroke-width", "1.5"}})
        .Close();
  }
  w.Close();
}

void Legend(HtmlWriter& w, const std::vector<std::string>& names) {
  w.Open("ul", {{"class", "legend"}});
  for (std::size_t k = 0; k < names.size(); ++k) {
    w.Open("li");
    // The swatch is a small SVG rather than a CSS background, so its colour is a fill like that of
    // the bars. It is hidden from screen readers, as the name follows as text.
    w.Open("svg", {{"width", "12"},
                   {"height", "12"},
                   {"viewBox", "0 0 12 12"},
                   {"aria-hidden", "true"}});
    w.Open("rect",
           {{"width", "12"}, {"height", "12"}, {"fill", PaletteColour(k).fill}})
        .Close();
    w.Close();
    w.Element("span", {{"class", "name"}}, names[k]);
    w.Close();
  }
  w.Close();
}

// The chart of one SHARES line's shares, the headers they applied to and the
// table of their numbers.
void SharesChart(HtmlWriter& w, const JobTables& job, const JobCheck& check,
                 int u, const SplitShares& sh) {
  const SplitView s = ViewOf(job, u);
  // rows, labels and sh.rows() share one index, the row's place in the shares file; the chart and
  // the table below both rely on it.
  std::vector<std::vector<double>> rows;
  std::vector<std::string> labels;
  std::size_t longest = 10;  // "SPLIT line"
  for (const SplitShares::Row& r : sh.rows()) {
    // Each row is scaled by its own sum, so rows with weights 1, 3 and 25, 75 give the same bar.
    rows.push_back(
        Shares(std::vector<double>(r.weights.begin(), r.weights.end())));
    labels.push_back(JoinedList(r.keys));
    // 26 is the length to which Bar shortens a label; a longer key must not widen the left margin
    // beyond that.
    longest =
        std::max(longest, std::min<std::size_t>(labels.back().size(), 26));
  }
  // Indices into rows, in ascending order. The "In the chart" column further down depends on that
  // order.
  const std::vector<std::size_t> shown =
      RowsShown(rows, s.shares, kMaxShareBars);

  Axis axis;
  // Widens the axis to hold both stacks of one bar. Since shares add up to 1, the default 0 to 1
  // is enough unless some are negative: 1.2 and -0.2 stretch it to -0.2 .. 1.2.
  auto extend = [&](const std::vector<double>& shares) {
    double pos = 0;
    double neg = 0;
    for (double x : shares) (x >= 0 ? pos : neg) += x;
    axis.lo = std::min(axis.lo, neg);
    axis.hi = std::max(axis.hi, pos);
  };
  extend(s.shares);
  // Rows left out of the chart do not count here, so they cannot squeeze the bars that are drawn.
  for (std::size_t i : shown) extend(rows[i]);
  // 7.5 px per byte of the longest label plus a gap. The shortest case, 10 bytes, puts the bars'
  // left edge at 91 px.
  axis.x0 = 7.5 * static_cast<double>(longest) + 16;
  axis.width = 600;
  const double bar = 18;
  const double step = 24;
  const double top = 24;
  // 24 + 24 + 10 = 58 px. With three rows the height below becomes 58 + 3 * 24 + 4 = 134 px.
  const double first = top + step + 10;  // the key rows, below the reference
  const double height = first + step * static_cast<double>(shown.size()) + 4;
  const double width = axis.x0 + axis.width + 24;

  const std::string key_sets = sh.KeySetsText();
  w.Open("figure");
  w.Element("figcaption", "Shares of " + s.old_element + " by " + key_sets +
                              " (" + sh.SourceText() + ")");
  w.Element("p", {{"class", "note"}},
            "Applied to " + AppliedTo(check, sh) + ".");
  Legend(w, s.names);
  if (shown.size() < rows.size()) {
    w.Element("p", {{"class", "note"}},
              "The chart shows the " + std::to_string(shown.size()) + " of " +
                  std::to_string(rows.size()) + " rows of " + key_sets +
                  " whose shares differ most from the SPLIT weights (the "
                  "largest part of the old value moved to other new "
                  "elements), in the file's order; the table below lists "
                  "all " +
                  std::to_string(rows.size()) + ".");
  }
  w.Open("div", {{"class", "wide"}});
  w.Open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                 {"class", "shares"},
                 {"width", Px(width)},
                 {"height", Px(height)},
                 {"viewBox", "0 0 " + Px(width) + " " + Px(height)}});
  w.Element("title", "Shares of " + s.old_element + " by " + key_sets +
                         ", one bar per row of the shares file, the SPLIT "
                         "weights on top");
  // Grid lines every 25 points (or wider when the shares reach far).
  double tick = 0.25;
  while ((axis.hi - axis.lo) / tick > 8) tick *= 2;
  // Starts at the first multiple of tick inside the axis; the 1e-9 saves the last line from
  // rounding built up by the additions. On an axis from -0.2 to 1.2 the span holds 5.6 ticks of
  // 0.25, so tick stays and lines fall at 0, 0.25, 0.5, 0.75 and 1.
  for (double t = std::ceil(axis.lo / tick) * tick; t <= axis.hi + 1e-9;
       t += tick) {
    const std::string x = Px(axis.X(t));
    // The line at 0 is darker, as negative shares start to its left. t reaches 0 by repeated
    // addition when the axis starts below it, hence the tolerance instead of a test for equality.
    w.Open("line", {{"x1", x},
                    {"x2", x},
                    {"y1", Px(top - 4)},
                    {"y2", Px(height - 2)},
                    {"stroke", std::abs(t) < 1e-9 ? "#555555" : "#dddddd"},
                    {"stroke-width", "1"}})
        .Close();
    w.Element("text",
              {{"x", x},
               {"y", Px(top - 8)},
               {"text-anchor", "middle"},
               {"font-size", "11"},
               {"fill", "#555555"}},
              Percent(std::abs(t) < 1e-9 ? 0 : t));
  }
  // The reference bar goes by the name "SPLIT line", whose 10 bytes are the minimum for longest
  // above.
  Bar(w, axis, top, bar, "SPLIT line", s.names, s.shares, true);
  for (std::size_t n = 0; n < shown.size(); ++n) {
    // n is the bar's place in the chart, i the row's place in the file; labels and shares are
    // looked up by i.
    const std::size_t i = shown[n];
    Bar(w, axis, first + step * static_cast<double>(n), bar, labels[i], s.names,
        rows[i], false);
  }
  // Where the SPLIT weights divide the bar, dashed down through the rows.
  double pos = 0;
  // Stops before the last element, since the end of the whole bar is no division between two.
  // Shares 0.25 and 0.75 give one line, at 0.25.
  for (std::size_t k = 0; k + 1 < s.shares.size(); ++k) {
    // Negative shares stack to the left of 0 in Bar and so move no boundary on the positive side.
    if (s.shares[k] < 0) continue;
    pos += s.shares[k];
    const std::string x = Px(axis.X(pos));
    w.Open("line", {{"x1", x},
                    {"x2", x},
                    {"y1", Px(top + bar)},
                    {"y2", Px(height - 2)},
                    {"stroke", "#000000"},
                    {"stroke-width", "1"},
                    {"stroke-dasharray", "3 3"}})
        .Close();
  }
  w.Close().Close();  // svg, div

  // The numbers.
  w.Open("div", {{"class", "scroll"}});
  w.Open("table", {{"class", "shares-numbers"}});
  w.Element("caption", {{"class", "note"}},
            "Shares of " + s.old_element + " by " + key_sets +
                ", in percent of the old value");
  w.Open("thead").Open("tr");
  for (const std::string& k : sh.key_sets) w.Element("th", k);
  for (const std::string& n : s.names) {
    w.Element("th", {{"class", "num"}}, n);
  }
  w.Element("th", {{"class", "num"}}, "Moved from SPLIT");
  // This column exists only when the chart leaves rows out. The heading, the SPLIT row and the
  // file's rows all test the same condition; changing one alone would put the cells out of line
  // with the headings.
  if (shown.size() < rows.size()) w.Element("th", "In the chart");
  w.Close().Close().Open("tbody");
  w.Open("tr");
  // The label spans the key columns, so that the shares after it stand under the names of their
  // new elements.
  w.Element("td", {{"colspan", std::to_string(sh.key_sets.size())}},
            "SPLIT line");
  for (double x : s.shares) w.Element("td", {{"class", "num"}}, Percent(x));
  // Empty, because this row is what the others are measured against.
  w.Element("td", {{"class", "num"}}, "");
  if (shown.size() < rows.size()) w.Element("td", "");
  w.Close();
  // Walks through shown in step with the table's rows. With shown = {1, 4} it matches at i = 1,
  // moves on and matches again at i = 4; this works only because RowsShown returns ascending
  // indices.
  std::size_t next = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    w.Open("tr");
    for (const std::string& k : sh.rows()[i].keys) {
      w.Element("td", {{"class", "name"}}, k);
    }
    for (double x : rows[i]) w.Element("td", {{"class", "num"}}, Percent(x));
    // In percent of the old value: 30% means that this part goes to other new elements than the
    // SPLIT weights would send it to.
    w.Element("td", {{"class", "num"}}, Percent(ShareMoved(s.shares, rows[i])));
    if (shown.size() < rows.size()) {
      const bool in_chart = next < shown.size() && shown[next] == i;
      if (in_chart) ++next;
      w.Element("td", in_chart ? "yes" : "");
    }
    w.Close();
  }
  w.Close().Close().Close();  // tbody, table, div
  w.Close();                  // figure
}

void SharesSection(HtmlWriter& w, const JobTables& job, const JobCheck& check) {
  const std::vector<SharesOfSplit> lines = SharesLines(job);
  // Without SHARES lines the section is left out whole, heading included.
  if (lines.empty()) return;
  w.Open("section", {{"id", "shares"}});
  w.Element("h2", "Shares applied");
  w.Element("p", {{"class", "note"}},
            "Each bar divides the old element's value among its new "
            "elements as one row of the shares file does; the bar on top, "
            "and the dashed lines, are the SPLIT line's weights.");
  for (const auto& [u, sh] : lines) SharesChart(w, job, check, u, *sh);
  w.Close();
}

std::string FileSummary(const CheckedFile& f) {
  return Count(f.headers.size(), "header") + ", " + VerdictTally(f) + ".";
}

// The Detail column's one line: a failing header's first finding (the
// numbers are in their own columns), else what the check says.
std::string DetailLine(const CheckedHeader& h) {
  if (!Fails(h)) return h.detail;
  // Findings are taken to be separated by "; ". What is cut off here is not lost: HeaderTable puts
  // the whole detail into the cell's title.
  const std::size_t cut = h.detail.find("; ");
  return cut == std::string::npos ? h.detail : h.detail.substr(0, cut);
}

// Where a failing header is furthest off: its cell, the share found and
// the share expected.
std::string WorstCell(const CheckedHeader& h) {
  const MismatchCell& m = h.mismatch;
  // A failing header can come without a cell, and its column then stays empty too.
  if (!Fails(h) || m.cell.empty()) return "";
  return m.cell + ": share " + Significant(m.found_share, 6) + ", expected " +
         Significant(m.expected_share, 6) + " (old " + Value(m.old_value) +
         ", new " + Value(m.found_value) + ")";
}

void HeaderTable(HtmlWriter& w, const CheckedFile& f, std::size_t i) {
  // Failing headers first, each group in output order.
  std::vector<std::size_t> order(f.headers.size());
  // Places are sorted, not the headers themselves: j remains the header's place in the output,
  // which Anchor needs for the summary's links to land on the right row.
  std::iota(order.begin(), order.end(), 0);
  std::stable_partition(order.begin(), order.end(),
                        [&](std::size_t j) { return Fails(f.headers[j]); });
  w.Open("table", {{"class", "headers"}}).Open("thead").Open("tr");
  for (const char* c :
       {"Header", "Verdict", "Long name", "Type", "Dimensions"}) {
    w.Element("th", c);
  }
  w.Element("th", {{"class", "num"}}, "Largest deviation");
  w.Element("th", "Worst cell");
  w.Element("th", "Detail");
  w.Close().Close().Open("tbody");
  for (std::size_t j : order) {
    const CheckedHeader& h = f.headers[j];
    const bool bad = Fails(h);
    // The row's id is the target of the link that Summary writes for a failing header.
    w.Open("tr", {{"id", Anchor(i, j)}, {"class", bad ? "fail" : "pass"}});
    w.Element("td", {{"class", "name"}}, h.name);
    w.Element("td", {{"class", bad ? "verdict bad" : "verdict"}},
              VerdictName(h.verdict));
    w.Element("td", h.long_name);
    w.Element("td", {{"class", "name"}}, h.type);
    w.Element("td", {{"class", "name"}}, DimsText(h));
    // A 1C header holds text, so it has no numeric deviation and the cell stays blank rather than
    // showing a 0.
    w.Element(
        "td", {{"class", "num"}},
        h.type == "1C" ? std::string("") : Significant(h.max_deviation, 2));
    w.Element("td", {{"class", "name"}}, WorstCell(h));
    w.Element("td", {{"class", "detail"}, {"title", h.detail}}, DetailLine(h));
    w.Close();
  }
  w.Close().Close();
}

// Dimension d of h as show names its column: the set, "_2", "_3", ...
// after a set met again, "Dim<n>" where there is none.
std::string DimName(const CheckedHeader& h, std::size_t d) {
  // d counts from 0 and the name from 1. A d beyond the header's dimensions is accepted as well: d
  // = 3 in a header of two gives "Dim4".
  if (d >= h.dims.size() || h.dims[d].set.empty()) {
    return "Dim" + std::to_string(d + 1);
  }
  // Counts the dimensions up to d over the same set. For REG, COM, REG the names come out as REG,
  // COM and REG_2.
  int seen = 1;
  for (std::size_t e = 0; e < d; ++e) {
    if (h.dims[e].set == h.dims[d].set) ++seen;
  }
  return h.dims[d].set + (seen > 1 ? "_" + std::to_string(seen) : "");
}

void TotalsTable(HtmlWriter& w, const CheckedFile& f) {
  bool any = false;
  // Looks for at least one header with totals first, so that a file without split headers gets no
  // heading over an empty table.
  for (const CheckedHeader& h : f.headers) any = any || !h.totals.empty();
  if (!any) return;
  w.Element("h4", "Totals of the split headers");
  w.Open("table", {{"class", "totals"}}).Open("thead").Open("tr");
  for (const char* c : {"Header", "Dimension", "Old element"})
    w.Element("th", c);
  w.Element("th", {{"class", "num"}}, "Old total");
  w.Element("th", {{"class", "num"}}, "Sum of the new cells");
  w.Element("th", "Share of each new element");
  w.Close().Close().Open("tbody");
  for (const CheckedHeader& h : f.headers) {
    // One row for each old element split along a dimension, so a header can fill several rows.
    for (const SplitTotals& t : h.totals) {
      // Shares are measured against the sum of the new cells, not against the old total. New
      // totals 30 and 10 beside an old total of 50 show 75% and 25%; the gap is visible in the two
      // total columns.
      double sum = 0;
      for (double x : t.new_totals) sum += x;
      std::string parts;
      for (std::size_t k = 0; k < t.new_elements.size(); ++k) {
        if (!parts.empty()) parts += ", ";
        parts += t.new_elements[k] + " ";
        // A dash stands where no share can be given: the new cells add up to 0, or the element has
        // no total of its own.
        parts += sum != 0 && k < t.new_totals.size()
                     ? Percent(t.new_totals[k] / sum)
                     : std::string("-");
      }
      w.Open("tr", {{"class", Fails(h) ? "fail" : "pass"}});
      w.Element("td", {{"class", "name"}}, h.name);
      w.Element("td", {{"class", "name"}}, DimName(h, t.dim));
      w.Element("td", {{"class", "name"}}, t.old_element);
      w.Element("td", {{"class", "num"}}, Value(t.old_total));
      w.Element("td", {{"class", "num"}}, Value(sum));
      w.Element("td", parts);
      w.Close();
    }
  }
  w.Close().Close();
}

void FilesSection(HtmlWriter& w, const JobCheck& check) {
  w.Open("section", {{"id", "headers"}});
  w.Element("h2", "Headers");
  for (std::size_t i = 0; i < check.files.size(); ++i) {
    const CheckedFile& f = check.files[i];
    w.Element("h3", f.logical_name + ": " + f.input + " \xE2\x86\x92 " +
                        f.output + " (" +
                        (f.action == 'D' ? "duplicate" : "split") + ")");
    // The three cases that follow write a note in place of the tables and go on to the next file.
    // i still counts the skipped files, so the anchors of later ones stay in step with the
    // summary.
    if (!f.output_found) {
      w.Element("p", {{"class", "note"}}, "Output " + f.output + " MISSING.");
      continue;
    }
    if (f.uncheckable == Uncheckable::kSameFile) {
      w.Element("p", {{"class", "note"}},
                "Cannot be checked: the output is the input file.");
      continue;
    }
    if (f.uncheckable == Uncheckable::kInputSplit) {
      w.Element("p", {{"class", "note"}},
                "Cannot be checked: " + f.input +
                    " holds new elements of the SPLIT lines and none of "
                    "their old ones.");
      continue;
    }
    w.Element("p", FileSummary(f));
    HeaderTable(w, f, i);
    TotalsTable(w, f);
  }
  w.Close();
}

// ---- Heat maps -------------------------------------------------------------

struct Rgb {
  // Channels run from 0 to 255 but are kept as doubles, so that mixing does not round; Hex rounds
  // once at the end.
  double r, g, b;
};

// t = 0 gives a and t = 1 gives b, each channel moving in a straight line between them.
Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Colour at t in [0, 1] along anchors spaced evenly.
template <std::size_t N>
Rgb Along(const std::array<Rgb, N>& anchors, double t) {
  // Turns t into a position among the anchors: with 5 of them, t = 0.6 becomes 2.4, which is 0.4
  // of the way from anchor 2 to anchor 3.
  t = std::clamp(t, 0.0, 1.0) * static_cast<double>(N - 1);
  // At t = 1 the position is N - 1, and the anchor after it would lie outside the array. Held at N
  // - 2, the mix uses its full weight of 1 and still ends on the last anchor. N must be at least
  // 2.
  const std::size_t i = std::min(static_cast<std::size_t>(t), N - 2);
  return Mix(anchors[i], anchors[i + 1], t - static_cast<double>(i));
}

constexpr std::array<Rgb, 9> kViridis = {{{68, 1, 84},
                                          {71, 44, 122},
                                          {59, 81, 139},
                                          {44, 113, 142},
                                          {33, 144, 141},
                                          {39, 173, 129},
                                          {92, 200, 99},
                                          {170, 220, 50},
                                          {253, 231, 37}}};
// Purple (negative) through white to orange (positive).
constexpr std::array<Rgb, 5> kDiverging = {{{84, 39, 136},
                                            {153, 142, 195},
                                            {247, 247, 247},
                                            {241, 163, 64},
                                            {179, 88, 6}}};

std::string Hex(const Rgb& c) {
  static const char* digits = "0123456789abcdef";
  std::string s = "#";
  for (double v : {c.r, c.g, c.b}) {
    // The clamp keeps x within 0 .. 255 and so both indices into digits within 0 .. 15. The first
    // viridis anchor, 68, 1, 84, becomes "#440154".
    const int x = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
    s += digits[x / 16];
    s += digits[x % 16];
  }
  return s;
}

bool Dark(const Rgb& c) {
  // Brightness with the eye's weights for red, green and blue (Rec. 709), on a scale of 0 to 255.
  // The first viridis anchor comes to about 21 and gets white text; the middle of the diverging
  // scale, 247, gets black.
  return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b < 128;
}

// How values become colours: by their rank among the map's values (a
// quantile scale), so that one large cell leaves the others apart; viridis
// from the smallest to the largest or, when values of both signs are
// present, the diverging scale with 0 in its middle, negative values by
// their rank among the negative ones, positive among the positive.
class HeatScale {
 public:
  explicit HeatScale(const std::vector<double>& values) {
    for (double v : values) {
      // NaN and infinite values take no part in the ranking, and At paints them white.
      if (!std::isfinite(v)) continue;
      (v < 0 ? negative_ : positive_).push_back(v < 0 ? -v : v);
      // The signed value goes in here, while negative_ takes magnitudes; all_ serves the viridis
      // scale and the quantiles of the legend.
      all_.push_back(v);
    }
    std::sort(negative_.begin(), negative_.end());
    std::sort(positive_.begin(), positive_.end());
    std::sort(all_.begin(), all_.end());
    // Zeros are filed under positive_, so that list being non-empty does not prove a value above
    // 0. A map of negative values and zeros therefore stays on viridis.
    diverging_ =
        !negative_.empty() && !positive_.empty() && positive_.back() > 0;
  }
  bool diverging() const { return diverging_; }
  Rgb At(double v) const {
    if (!std::isfinite(v)) return {255, 255, 255};
    if (!diverging_) return Along(kViridis, Rank(all_, v));
    // Zero is set to the middle by hand. Its rank among the positive values, where zeros are
    // counted, could move it towards orange.
    if (v == 0) return Along(kDiverging, 0.5);
    // Looked up by magnitude. With -4, -2 and -1 the list is 1, 2, 4: -4 has rank 1 and gets the
    // purple end, -1 has rank 0 and gets the middle colour.
    return v < 0 ? Along(kDiverging, 0.5 - 0.5 * Rank(negative_, -v))
                 : Along(kDiverging, 0.5 + 0.5 * Rank(positive_, v));
  }
  // The value at quantile t (0..1) of the map's values, and its colour.
  double ValueAt(double t) const {
    // Reached when the map has no finite value at all; the legend is then drawn with 0 throughout.
    if (all_.empty()) return 0;
    // Picks a value that occurs in the map instead of interpolating. For five values t = 0.5 gives
    // the third; for four, 1.5 rounds up and gives the third as well.
    const std::size_t k = static_cast<std::size_t>(
        std::lround(t * static_cast<double>(all_.size() - 1)));
    return all_[std::min(k, all_.size() - 1)];
  }

 private:
  // Where v stands in sorted (0 the smallest, 1 the largest; values equal
  // to v share their middle place).
  static double Rank(const std::vector<double>& sorted, double v) {
    // A lone value goes to the middle of the scale. This also keeps the division by size - 1 below
    // from being one by 0.
    if (sorted.size() < 2) return 0.5;
    const auto lo = std::lower_bound(sorted.begin(), sorted.end(), v);
    const auto hi = std::upper_bound(lo, sorted.end(), v);
    // Places of the first and the last value equal to v. In 1, 2, 2, 5 the value 2 has places 1
    // and 2, so its rank is 1.5 / 3 = 0.5.
    const double first = static_cast<double>(lo - sorted.begin());
    const double last = static_cast<double>(hi - sorted.begin()) - 1;
    // The clamp matters for a v that is not in sorted: beyond either end the middle place falls
    // half a step outside 0 .. 1.
    return std::clamp(
        (first + last) / 2 / static_cast<double>(sorted.size() - 1), 0.0, 1.0);
  }

  std::vector<double> all_;
  std::vector<double> negative_;  // magnitudes
  std::vector<double> positive_;
  bool diverging_ = false;
};

// One part of a heat map: columns c0 .. c1 - 1 of m, as an SVG.
void HeatMapPart(HtmlWriter& w, const HeatMap& m, const HeatScale& scale,
                 const std::string& what, std::size_t c0, std::size_t c1,
                 bool numbers_inside) {
  const std::size_t nr = m.rows.size();
  const std::size_t nc = m.cols.size();
  const std::size_t drawn = c1 - c0;
  std::size_t row_len = 4;
  // Measured over all the rows, which the parts share, so that the left margin is the same in
  // every part of one map. Column labels are measured for the drawn part alone.
  for (const std::string& r : m.rows) row_len = std::max(row_len, r.size());
  std::size_t col_len = 1;
  for (std::size_t c = c0; c < c1; ++c) {
    col_len = std::max(col_len, m.cols[c].size());
  }
  // The same 20 to which the labels are shortened below; a longer name must not take more room
  // than it is given.
  row_len = std::min<std::size_t>(row_len, 20);
  col_len = std::min<std::size_t>(col_len, 20);
  // At most kHeatColumnsPerPart columns: never narrower than 12 px, room
  // for labels of 10 px and more.
  const double cw =
      numbers_inside
          ? 64
          : std::clamp(760.0 / static_cast<double>(drawn), 12.0, 24.0);
  const double ch = numbers_inside ? 26 : 20;
  // Labels are turned when the longest of them is wider than a column. In a column of 64 px 8
  // characters need 62 and stay level, while 9 need 69 and all are turned.
  const bool turn = 7.0 * static_cast<double>(col_len) + 6 > cw;
  const double left = 7.5 * static_cast<double>(row_len) + 14;
  // Room above the map: level labels take 22 px, turned ones grow with their length, 12 characters
  // needing 92 px.
  const double top = turn ? 6.5 * static_cast<double>(col_len) + 14 : 22;
  const double map_w = cw * static_cast<double>(drawn);
  const double map_h = ch * static_cast<double>(nr);
  const double width = left + map_w + 20;
  const double height = top + map_h + 6;
  w.Open("div", {{"class", "wide"}});
  w.Open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                 {"width", Px(width)},
                 {"height", Px(height)},
                 {"viewBox", "0 0 " + Px(width) + " " + Px(height)}});
  w.Element("title", what);
  for (std::size_t c = c0; c < c1; ++c) {
    const double x = left + cw * (static_cast<double>(c - c0) + 0.5);
    std::vector<Attr> a = {{"font-size", "11"}};
    if (turn) {
      // Moves the origin to the label's start first and turns about that point, so the text climbs
      // up and to the right from its column. x and y are left out, as they would be turned too.
      a.push_back({"transform", "translate(" + Px(x + 3) + "," + Px(top - 5) +
                                    ") rotate(-60)"});
    } else {
      a.push_back({"x", Px(x)});
      a.push_back({"y", Px(top - 7)});
      a.push_back({"text-anchor", "middle"});
    }
    w.Element("text", a, Shortened(m.cols[c], 20));
  }
  for (std::size_t r = 0; r < nr; ++r) {
    const double y = top + ch * static_cast<double>(r);
    w.Element("text",
              {{"x", Px(left - 8)},
               {"y", Px(y + ch / 2 + 4)},
               {"text-anchor", "end"},
               {"font-size", "12"}},
              Shortened(m.rows[r], 20));
    for (std::size_t c = c0; c < c1; ++c) {
      // Values lie row after row over the full width of the map, so the step is nc and not the
      // number of columns drawn in this part.
      const double v = m.values[r * nc + c];
      const Rgb colour = scale.At(v);
      const double x = left + cw * static_cast<double>(c - c0);
      // The group lets the title answer for the rectangle and for the number on top of it.
      w.Open("g");
      w.Element("title", m.rows[r] + ", " + m.cols[c] + ": " + Value(v));
      w.Open("rect", {{"x", Px(x)},
                      {"y", Px(y)},
                      {"width", Px(cw)},
                      {"height", Px(ch)},
                      {"fill", Hex(colour)},
                      {"stroke", "#ffffff"},
                      {"stroke-width", "1"}})
          .Close();
      if (numbers_inside) {
        w.Element("text",
                  {{"x", Px(x + cw / 2)},
                   {"y", Px(y + ch / 2 + 4)},
                   {"text-anchor", "middle"},
                   {"font-size", "11"},
                   {"fill", Dark(colour) ? "#ffffff" : "#000000"}},
                  Significant(v, 4));
      }
      w.Close();
    }
  }
  w.Close().Close();  // svg, div
}

// The legend of a quantile scale: twenty steps, each holding a twentieth
// of the cells, with the smallest value, the median and the largest.
void HeatLegend(HtmlWriter& w, const HeatScale& scale) {
  const int steps = 20;
  const double sw = 14;
  const double left = 10;
  const double width = left + sw * steps + 200;
  w.Open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                 {"class", "heat-legend"},
                 {"width", Px(width)},
                 {"height", "48"},
                 {"viewBox", "0 0 " + Px(width) + " 48"}});
  w.Element("title", "Colour scale by quantile");
  for (int k = 0; k < steps; ++k) {
    // The middle of the step, from 0.025 for the first to 0.975 for the last, so that a step shows
    // a colour typical of its twentieth rather than one from its edge.
    const double t = (k + 0.5) / steps;
    w.Open("rect", {{"x", Px(left + sw * k)},
                    {"y", "4"},
                    {"width", Px(sw)},
                    {"height", "12"},
                    {"fill", Hex(scale.At(scale.ValueAt(t)))}})
        .Close();
  }
  // The outer two labels are anchored at their own ends, so they stay within the width of the
  // scale instead of being centred on its edges.
  const struct {
    double t;
    const char* anchor;
  } ticks[] = {{0, "start"}, {0.5, "middle"}, {1, "end"}};
  for (const auto& tick : ticks) {
    w.Element("text",
              {{"x", Px(left + sw * steps * tick.t)},
               {"y", "30"},
               {"text-anchor", tick.anchor},
               {"font-size", "11"}},
              Value(scale.ValueAt(tick.t)));
  }
  w.Element(
      "text",
      {{"x", Px(left + sw * steps + 12)}, {"y", "14"}, {"font-size", "11"}},
      "by quantile: each step");
  w.Element(
      "text",
      {{"x", Px(left + sw * steps + 12)}, {"y", "28"}, {"font-size", "11"}},
      "holds as many cells");
  w.Element("text", {{"x", Px(left)}, {"y", "44"}, {"font-size", "11"}},
            "smallest, median and largest value");
  w.Close();
}

void HeatMapFigure(HtmlWriter& w, const JobCheck& check, const HeatMap& m) {
  const std::size_t nr = m.rows.size();
  const std::size_t nc = m.cols.size();
  // The drawing and the table below index values by r * nc + c without further checks, so a map
  // whose size does not fit its labels is left out.
  if (nr == 0 || nc == 0 || m.values.size() != nr * nc) return;
  const std::string file =
      m.file < check.files.size() ? check.files[m.file].logical_name : "";
  // One scale for the whole map: a colour means the same in all its parts, and a single legend
  // serves them.
  const HeatScale scale(m.values);
  // Twelve columns of 64 px take 768 px, about what the map may take when it has no numbers.
  const bool numbers_inside = nc <= 12;
  // Rounded up, so that columns left over get a part of their own.
  const std::size_t parts =
      (nc + kHeatColumnsPerPart - 1) / kHeatColumnsPerPart;
  const std::string what = file + " / " + m.header + ": the new elements of " +
                           m.old_element + " by " + m.col_set +
                           (m.fixed.empty() ? "" : ", at " + m.fixed);
  w.Open("figure", {{"class", "heatmap"}});
  w.Element("figcaption", what);
  if (parts > 1) {
    w.Element("p", {{"class", "note"}},
              "The " + std::to_string(nc) + " elements of " + m.col_set +
                  " in " + std::to_string(parts) + " parts of at most " +
                  std::to_string(kHeatColumnsPerPart) +
                  "; the table below lists every value.");
  }
  for (std::size_t p = 0; p < parts; ++p) {
    const std::size_t c0 = p * kHeatColumnsPerPart;
    // The last part ends at nc, however few columns remain.
    HeatMapPart(w, m, scale, what, c0, std::min(nc, c0 + kHeatColumnsPerPart),
                numbers_inside);
  }
  HeatLegend(w, scale);
  if (!numbers_inside) {
    // Too many columns for numbers in the cells: a table of them, a
    // column of the map on each row.
    w.Open("div", {{"class", "scroll"}});
    w.Open("table", {{"class", "heat-numbers"}});
    w.Open("thead").Open("tr");
    w.Element("th", m.col_set);
    for (const std::string& r : m.rows) w.Element("th", {{"class", "num"}}, r);
    w.Close().Close().Open("tbody");
    // Turned round against the map: its columns become the rows here, since they are the many and
    // a table grows downwards more easily. The index into values stays the same.
    for (std::size_t c = 0; c < nc; ++c) {
      w.Open("tr");
      w.Element("td", {{"class", "name"}}, m.cols[c]);
      for (std::size_t r = 0; r < nr; ++r) {
        w.Element("td", {{"class", "num"}}, Value(m.values[r * nc + c]));
      }
      w.Close();
    }
    w.Close().Close().Close();
  }
  w.Close();  // figure
}

void HeatMapsSection(HtmlWriter& w, const ReportInput& in) {
  if (in.heat_maps.empty()) return;
  w.Open("section", {{"id", "heatmaps"}});
  w.Element("h2", "Split headers, one slice each");
  w.Element("p", {{"class", "note"}},
            "For the " + std::to_string(kMaxHeatMaps) +
                " split headers over two dimensions or more with the largest "
                "totals: the new elements of its first split element by the "
                "header's first other dimension, further dimensions fixed "
                "where the slice is largest. Under each map its scale; a "
                "value is in each cell, in its title or in the table below "
                "the map.");
  for (const HeatMap& m : in.heat_maps) HeatMapFigure(w, *in.check, m);
  // The split headers without a map.
  std::vector<std::string> others;
  for (std::size_t i = 0; i < in.check->files.size(); ++i) {
    const CheckedFile& f = in.check->files[i];
    for (const CheckedHeader& h : f.headers) {
      // The same test by which HeatMapHeaders takes its candidates, so the note names the headers
      // that qualified but have no map.
      if (!WantsHeatMap(h)) continue;
      bool drawn = false;
      for (const HeatMap& m : in.heat_maps) {
        // A map is matched by its file's place in the check and its header's name; the name alone
        // would mix up files that hold headers of the same name.
        drawn = drawn || (m.file == i && m.header == h.name);
      }
      if (!drawn) others.push_back(f.logical_name + " / " + h.name);
    }
  }
  if (!others.empty()) {
    w.Element("p", {{"class", "note"}},
              "No map for the other split headers (their totals are in the "
              "headers section): " +
                  JoinedList(others) + ".");
  }
  w.Close();
}

}  // namespace

// Totals are needed to weigh a header against the others, and a second dimension to give the map
// its columns.
bool WantsHeatMap(const CheckedHeader& h) {
  return !h.totals.empty() && h.dims.size() >= 2;
}

// REQUIRES: the weights do not add up to 0. They may be negative: 3 and -1 give 1.5 and -0.5,
// which still add up to 1.
std::vector<double> Shares(const std::vector<double>& weights) {
  double sum = 0;
  for (double w : weights) sum += w;
  std::vector<double> shares;
  for (double w : weights) shares.push_back(w / sum);
  return shares;
}

double ShareMoved(const std::vector<double>& a, const std::vector<double>& b) {
  double moved = 0;
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
    moved += std::abs(a[k] - b[k]);
  }
  // Halved because a part moved counts twice, once where it is missing and once where it arrives.
  // From 0.5, 0.5 to 0.8, 0.2 the differences add up to 0.6, but 0.3 has moved.
  return moved / 2;
}

std::vector<std::size_t> RowsShown(const std::vector<std::vector<double>>& rows,
                                   const std::vector<double>& reference,
                                   std::size_t max) {
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  // When everything fits, all rows are returned; callers compare the sizes to tell whether any
  // were left out.
  if (rows.size() <= max) return order;
  std::vector<double> moved;
  for (const std::vector<double>& r : rows) {
    moved.push_back(ShareMoved(reference, r));
  }
  // Stable, so that among rows moved equally far the earlier one in the file wins the last place.
  std::stable_sort(
      order.begin(), order.end(),
      [&](std::size_t a, std::size_t b) { return moved[a] > moved[b]; });
  order.resize(max);
  // Back into file order, on which SharesChart relies. With max = 2 and rows moved by 0.3, 0.1 and
  // 0.5, the sort gives 2, 0, 1, the cut leaves 2, 0 and the result is 0, 2.
  std::sort(order.begin(), order.end());
  return order;
}

std::string RenderReport(const ReportInput& in) {
  HtmlWriter w;
  Head(w, in);
  w.Open("body");
  w.Open("header");
  w.Element("h1", "Disaggregation report: " + in.check->job_file);
  Summary(w, *in.check);
  w.Close();
  Job(w, in);
  SharesSection(w, *in.job, *in.check);
  FilesSection(w, *in.check);
  HeatMapsSection(w, in);
  w.Open("footer");
  w.Element("p", {{"class", "note"}},
            "Made by hartool report on " + IsoDate(in.made) + ".");
  w.Close();
  // Finish closes body and html, the two elements still open here.
  return w.Finish() + "\n";
}

std::vector<std::pair<std::size_t, std::size_t>> HeatMapHeaders(
    const JobCheck& check) {
  struct Candidate {
    double size;
    std::size_t file;
    std::size_t header;
  };
  std::vector<Candidate> all;
  for (std::size_t i = 0; i < check.files.size(); ++i) {
    const CheckedFile& f = check.files[i];
    for (std::size_t j = 0; j < f.headers.size(); ++j) {
      const CheckedHeader& h = f.headers[j];
      if (!WantsHeatMap(h)) continue;
      double size = 0;
      // Magnitudes are added, so that totals of opposite sign do not cancel: -80 and 30 count as
      // 110.
      for (const SplitTotals& t : h.totals) size += std::fabs(t.old_total);
      // A NaN compares false with everything and would break the ordering that the sort needs.
      // Infinite sizes are treated alike, and both rank with the zeros.
      if (!std::isfinite(size)) size = 0;
      all.push_back({size, i, j});
    }
  }
  // Stable, so that equal sizes keep the order of files and headers, and the choice is the same on
  // every run.
  std::stable_sort(
      all.begin(), all.end(),
      [](const Candidate& a, const Candidate& b) { return a.size > b.size; });
  if (all.size() > kMaxHeatMaps) all.resize(kMaxHeatMaps);
  std::vector<std::pair<std::size_t, std::size_t>> chosen;
  for (const Candidate& c : all) chosen.push_back({c.file, c.header});
  // Size decides who is chosen, not the order: the pairs go back to file order and, within a file,
  // to header order.
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

}  // namespace scindor
