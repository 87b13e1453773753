// hartool report: the HTML writer's escaping, and pages rendered from
// findings made by hand: well-formed, complete, failures first, charts with
// their numbers, and legible with many rows of shares.
#include "hartool/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hartool/heat_map.h"
#include "hartool/html.h"
#include "hartool/testutil_html.h"
#include "job/shares.h"

namespace scindor {
namespace {

// The cases go byte by byte: markup characters become entities, tab and newline stay, and other
// control bytes become U+FFFD. Where a sequence is not valid UTF-8, each of its bytes is read
// alone and decoding goes on at the next one.
TEST(Html, EscapesEveryByteThatCouldChangeThePage) {
  // The explicit length 13 keeps the NUL inside the string, where a plain literal would end at it.
  // The expected text is cut into pieces after \xBD because a hex escape would otherwise swallow
  // the b of "bel" as another digit. In the overlong case 0x85 and 0x86 are C1 controls and are
  // replaced, while C0, AF and E2 become the two-byte forms of their Latin-1 letters.
  const std::pair<std::string, std::string> cases[] = {
      {"AGR", "AGR"},
      {"<script>x</script>", "&lt;script&gt;x&lt;/script&gt;"},
      {"a&b \"c\" 'd'", "a&amp;b &quot;c&quot; &#39;d&#39;"},
      {"tab\tline\n", "tab\tline\n"},
      {std::string("nul\0bel\a del\x7F", 13),
       "nul\xEF\xBF\xBD"
       "bel\xEF\xBF\xBD del\xEF\xBF\xBD"},
      // Valid UTF-8 stays; a C1 control does not.
      {"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80"},
      {"\xC2\x85", "\xEF\xBF\xBD"},
      // Bytes that are not UTF-8 (an overlong form, a cut sequence, a
      // surrogate) read as Latin-1 where printable, else replaced.
      {"caf\xE9", "caf\xC3\xA9"},
      {"\x85\xC0\xAF\xE2\x86",
       "\xEF\xBF\xBD\xC3\x80\xC2\xAF\xC3\xA2\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xEF\xBF\xBD"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(want, Escaped(in));
  }
}

// The second argument of Fixed is the largest number of decimals, and that of Significant the
// number of significant digits. So 0.0222 at 2 keeps 0.022.
TEST(Html, NumbersWithoutLocaleOrTrailingZeros) {
  EXPECT_EQ("40", Fixed(40.0, 1));
  EXPECT_EQ("33.3", Fixed(100.0 / 3, 1));
  // Rounding -0.01 to one decimal gives minus zero, and the sign has to go with the digits.
  EXPECT_EQ("0", Fixed(-0.01, 1));
  EXPECT_EQ("-12.5", Fixed(-12.5, 2));
  EXPECT_EQ("1.5e+06", Significant(1.5e6, 2));
  EXPECT_EQ("0.022", Significant(0.0222, 2));
  EXPECT_EQ("NaN", Fixed(std::nan(""), 1));
}

TEST(Html, WriterClosesInOrderAndEscapesAttributes) {
  HtmlWriter w;
  // Open leaves its element open and returns the writer, so the text that follows lands inside it.
  // Here p and b are both open, which is the depth of 2 expected below.
  w.Open("p", {{"title", "a\"b<c"}}).Text("x<y").Open("b").Text("&");
  EXPECT_EQ(2u, w.depth());
  w.Close();
  // A void element adds nothing to the stack. Finish therefore has i and then p left to close,
  // innermost first.
  w.Void("br", {});
  w.Open("i");
  EXPECT_EQ("<p title=\"a&quot;b&lt;c\">x&lt;y<b>&amp;</b><br><i></i></p>",
            w.Finish());
}

// ---- Pages made from findings made by hand ------------------------------

std::vector<std::string> kNew = {"crops", "livestock", "othagr"};

// The demo's job: two files, AGR split 40:35:25 with shares by region.
JobTables DemoJob(const std::string& shares_csv) {
  // Files, splits and new elements are all numbered from 1 here, so the loops and tests below use
  // slot 1 for the first of each.
  JobTables job;
  job.NumFiles = 2;
  job.LogicalNames[1] = "base";
  job.InputFiles[1] = "base.har";
  job.OutputFiles[1] = "base_split.har";
  job.FileActions[1] = 'S';
  job.LogicalNames[2] = "prices";
  job.InputFiles[2] = "prices.har";
  job.OutputFiles[2] = "prices_dup.har";
  job.FileActions[2] = 'D';
  job.NumSplits = 1;
  // Slot 0 of a split's row is the element being replaced, and slots 1 to 3 are its new elements,
  // in step with SplitWeights. The weights sum to 100, so they read directly as percentages.
  job.Tsplits[1][0] = "AGR";
  const float weights[] = {40, 35, 25};
  for (int k = 1; k <= 3; ++k) {
    job.Tsplits[1][k] = kNew[k - 1];
    job.SplitWeights[1][k] = weights[k - 1];
  }
  job.NumNewElts[1] = 3;
  // An empty text leaves Shares[1] as constructed, which gives a job split by its weights alone.
  if (!shares_csv.empty()) {
    std::string msg;
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed parse is
    // recorded and the job is still returned.
    EXPECT_TRUE(
        ParseShares(shares_csv, "agr_shares.csv", kNew, job.Shares[1], msg))
        << msg;
  }
  return job;
}

// EAST repeats the SPLIT weights and so moves by nothing, NORTH moves by 20 points and SOUTH by
// 35. The page's numbers are checked against these.
const std::string kDemoShares =
    "REG,crops,livestock,othagr\nNORTH,60,30,10\nSOUTH,20,70,10\n"
    "EAST,40,35,25\n";

// Builds one finding with the fields that the headers share. Totals, deviation and mismatch keep
// their defaults, and the caller fills them where the case needs them.
CheckedHeader Header(std::string name, Verdict v, std::string type,
                     std::vector<CheckedDim> dims, std::string detail = "") {
  CheckedHeader h;
  h.name = std::move(name);
  // Reads h.name because the parameter has already been moved from.
  h.long_name = "long name of " + h.name;
  h.type = std::move(type);
  h.verdict = v;
  h.dims = std::move(dims);
  h.detail = std::move(detail);
  return h;
}

// One of the ten old elements gives way to three new ones: 10 - 1 + 3 = 12.
const CheckedDim kComDim{"COM", 10, 12, true};
const CheckedDim kRegDim{"REG", 3, 3, false};

// Findings for six passing headers, five in base and one in prices. Tests reach into them by
// position: headers[2] of the first file is PROD and headers[3] is SHR, so a header added before
// these changes what those tests alter.
JobCheck DemoCheck() {
  JobCheck c;
  c.job_file = "demo.txt";
  CheckedFile base{"base", "base.har", "base_split.har", 'S', true, {}};
  base.headers.push_back(Header("COM", Verdict::kExpanded, "1C", {},
                                "AGR replaced by crops livestock othagr"));
  base.headers.push_back(Header("REG", Verdict::kCopied, "1C", {}));
  CheckedHeader prod = Header("PROD", Verdict::kSplit, "RE", {kComDim, kRegDim},
                              "largest relative gap 0");
  prod.max_deviation = 1.2e-8;
  // The leading 0 is the position of COM among the dimensions, counted from 0. The new totals are
  // 120 shared out 40:35:25, that is 48, 42 and 30, and they add up to the old total.
  prod.totals.push_back({0, "AGR", 120, kNew, {48, 42, 30}});
  base.headers.push_back(prod);
  base.headers.push_back(Header("SHR", Verdict::kDuplicated, "RE", {kComDim}));
  base.headers.push_back(Header("YRS", Verdict::kCopied, "2I",
                                {{"", 2, 2, false}, {"", 3, 3, false}}));
  CheckedFile prices{"prices", "prices.har", "prices_dup.har", 'D', true, {}};
  prices.headers.push_back(
      Header("PBAS", Verdict::kDuplicated, "RE", {kComDim}));
  c.files = {base, prices};
  return c;
}

// Each test gets its own findings and job, changes what it needs and then renders. Render changes
// nothing, so it can be called again after a further change.
struct Page {
  JobCheck check = DemoCheck();
  JobTables job = DemoJob(kDemoShares);
  std::vector<HeatMap> maps;
  std::string Render() const {
    ReportInput in;
    // The input points into this Page and does not outlive the call, while the maps are copied
    // into it.
    in.check = &check;
    in.job = &job;
    // A fixed time keeps the page independent of the clock.
    in.made = "16/12/2026 01:30:00";
    in.heat_maps = maps;
    return RenderReport(in);
  }
};

// The text of the first element <tag ...>...</tag> after at, tags kept.
std::string ElementAfter(const std::string& page, const std::string& open,
                         const std::string& close, std::size_t at = 0) {
  // The opening text may be the start of a tag, so attributes after it need not be spelled out. If
  // it is not found the result is empty, and a later search in it fails the test.
  const std::size_t b = page.find(open, at);
  if (b == std::string::npos) return "";
  const std::size_t e = page.find(close, b);
  // Without a closing tag the rest of the page is returned. The cut is made at the first closing
  // tag, so this does not suit elements nested in their own kind.
  return page.substr(b, e == std::string::npos ? e : e + close.size() - b);
}

TEST(Report, DemoPageHoldsEveryPart) {
  Page p;
  HeatMap m;
  m.file = 0;
  m.header = "PROD";
  m.old_element = "AGR";
  m.row_set = "COM";
  m.col_set = "REG";
  m.rows = kNew;
  m.cols = {"NORTH", "SOUTH", "EAST"};
  // Values run row by row, one row per new element: livestock in SOUTH is at 1 * 3 + 1 = 4, which
  // is 14. The smallest and largest, 1 and 14, are the ends of the scale checked below.
  m.values = {6, 4, 8, 3, 14, 7, 1, 2, 5};
  p.maps.push_back(m);
  const std::string page = p.Render();
  EXPECT_EQ("", HtmlFault(page));
  // Self-contained: nothing fetched.
  for (const char* outside : {"src=", "href=\"http", "url(", "@import"}) {
    // These are the ways a page could load something from elsewhere; links within the page start
    // with # and do not match.
    EXPECT_EQ(std::string::npos, page.find(outside)) << outside;
  }
  // The parts in the order of the page.
  std::size_t at = 0;
  for (
      const char* part :
      {"<p class=\"status pass\" id=\"status\">All pass: 6 headers checked in 2 files.",
       "<section id=\"job\">", "<td>crops 40%, livestock 35%, othagr 25%</td>",
       "<td class=\"name\">agr_shares.csv</td><td class=\"name\">AGR</td>"
       "<td class=\"name\">REG</td><td class=\"num\">3</td>",
       "<section id=\"shares\">", "<section id=\"headers\">",
       "base: base.har \xE2\x86\x92 base_split.har (split)",
       "<p>5 headers, all pass (2 copied, 1 expanded, 1 duplicated, 1 "
       "split).</p>",
       "<section id=\"heatmaps\">"}) {
    // Each search starts where the last part was found, so a part that comes too early is missed.
    // The ASSERT stops the loop before npos could become the next start.
    const std::size_t found = page.find(part, at);
    ASSERT_NE(std::string::npos, found) << part;
    at = found;
  }
  // Every header with its verdict.
  for (const auto& [name, verdict] :
       std::vector<std::pair<std::string, std::string>>{
           {"COM", "expanded"},
           {"REG", "copied"},
           {"PROD", "split"},
           {"SHR", "duplicated"},
           {"YRS", "copied"},
           {"PBAS", "duplicated"}}) {
    EXPECT_NE(std::string::npos,
              page.find("<td class=\"name\">" + name +
                        "</td><td class=\"verdict\">" + verdict + "</td>"))
        << name;
  }
  EXPECT_NE(std::string::npos, page.find("<td class=\"name\">COM(10\xE2\x86\x92"
                                         "12)*REG(3)</td>"));
  // One bar per region, each with its percentages; the SPLIT line on top.
  const std::string chart = ElementAfter(
      page, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"shares\"",
      "</svg>");
  // The bar for the SPLIT line has a class of its own, so the count of bars is the count of
  // regions.
  EXPECT_EQ(3u, Occurrences(chart, "<g class=\"bar\">"));
  EXPECT_EQ(1u, Occurrences(chart, "<g class=\"ref\">"));
  for (const char* title :
       {"<title>SPLIT line: crops 40%, livestock 35%, othagr 25%</title>",
        "<title>NORTH: crops 60%, livestock 30%, othagr 10%</title>",
        "<title>SOUTH: crops 20%, livestock 70%, othagr 10%</title>",
        "<title>EAST: crops 40%, livestock 35%, othagr 25%</title>"}) {
    EXPECT_NE(std::string::npos, chart.find(title)) << title;
  }
  // The numbers beside it: how much each region moves from the weights.
  const std::string table =
      ElementAfter(page, "<table class=\"shares-numbers\">", "</table>");
  // The last cell is half the sum of the differences from the weights: SOUTH has (20 + 35 + 15) /
  // 2 = 35. Half, because what some elements gain the others lose.
  EXPECT_NE(
      std::string::npos,
      table.find(
          "<td class=\"name\">SOUTH</td><td class=\"num\">20%</td><td class=\"num\">70%</td><td class=\"num\">10%</td><td class=\"num\">35%</td>"));
  // The totals of the split header: old, new, and the share of each.
  EXPECT_NE(std::string::npos,
            page.find("<td class=\"num\">120</td><td class=\"num\">120</td>"
                      "<td>crops 40%, livestock 35%, othagr 25%</td>"));
  // The heat map with its scale and a title per cell.
  const std::string heat =
      ElementAfter(page, "<figure class=\"heatmap\">", "</figure>");
  EXPECT_NE(std::string::npos,
            heat.find("base / PROD: the new elements of AGR by REG"));
  // Three rows by three columns. The bare g tag marks a cell, as the bars of the shares chart
  // carry a class.
  EXPECT_EQ(9u, Occurrences(heat, "<g><title>"));
  EXPECT_NE(std::string::npos,
            heat.find("<title>livestock, SOUTH: 14</title>"));
  EXPECT_NE(std::string::npos, heat.find(">1</text>"));  // the scale's ends
  EXPECT_NE(std::string::npos, heat.find(">14</text>"));
}

TEST(Report, MismatchComesFirstAndStandsOut) {
  Page p;
  CheckedHeader& shr = p.check.files[0].headers[3];
  shr.verdict = Verdict::kMismatch;
  shr.detail = "4 of 30 new cells differ from their old cell";
  shr.mismatch = {"(crops,NORTH)", 0.5, 0.25, 1, 0.5};
  p.check.outcome = Outcome::kFail;
  const std::string page = p.Render();
  EXPECT_EQ("", HtmlFault(page));
  const std::size_t status = page.find(
      "<div class=\"status fail\" id=\"status\">MISMATCH: 1 of 6 headers fails its check.");
  ASSERT_NE(std::string::npos, status);
  EXPECT_LT(status, page.find("<section id=\"job\">"));
  EXPECT_NE(
      std::string::npos,
      page.find(
          "<li><a href=\"#f1-h4\"><span class=\"name\">SHR</span></a> in base: 4 of 30 new cells differ from their old cell</li>"));
  // First row of its file's table, marked.
  const std::string table =
      ElementAfter(page, "<table class=\"headers\">", "</table>");
  const std::string first = ElementAfter(table, "<tr id=", "</tr>");
  EXPECT_NE(
      std::string::npos,
      first.find(
          "<tr id=\"f1-h4\" class=\"fail\"><td class=\"name\">SHR</td><td class=\"verdict bad\">MISMATCH</td>"))
      << first;
  // The worst cell in its own column, the detail on one line (all of it in
  // its title).
  EXPECT_NE(std::string::npos,
            first.find("<td class=\"name\">(crops,NORTH): share 0.5, "
                       "expected 1 (old 0.5, new 0.25)</td>"))
      << first;
  // The others keep their order after it.
  EXPECT_LT(table.find(">COM<"), table.find(">REG<"));
  EXPECT_LT(table.find(">REG<"), table.find(">PROD<"));
  shr.detail =
      "6 of 36 new values are not old value x weight; largest "
      "relative deviation 0.5 at (crops,NORTH)";
  const std::string again = p.Render();
  EXPECT_NE(std::string::npos,
            again.find("<td class=\"detail\" title=\"6 of 36 new values are "
                       "not old value x weight; largest relative deviation "
                       "0.5 at (crops,NORTH)\">6 of 36 new values are not old "
                       "value x weight</td>"));
}

// A job passes only when everything was there to check: a MISSING output,
// one that cannot be checked or an element split nowhere fails the banner
// though no header fails.
TEST(Report, WhatWasNotVerifiedFailsTheBanner) {
  struct Case {
    std::function<void(JobCheck&)> spoil;
    std::string banner;
    std::string note;  // in the file's section
  };
  const Case cases[] = {
      {[](JobCheck& c) {
         c.files[1].output_found = false;
         c.files[1].headers.clear();
       },
       "MISSING output: prices.", "Output prices_dup.har MISSING."},
      {[](JobCheck& c) {
         c.files[1].uncheckable = Uncheckable::kSameFile;
         c.files[1].headers.clear();
       },
       "Cannot be checked, the output replaced its input: prices.",
       "Cannot be checked: the output is the input file."},
      {[](JobCheck& c) {
         c.unsplit = {"AGRI", "SRV"};
       },
       "Split nowhere, in no set of any input: AGRI, SRV.", ""},
  };
  for (const Case& c : cases) {
    Page p;
    c.spoil(p.check);
    const std::string page = p.Render();
    EXPECT_EQ("", HtmlFault(page));
    EXPECT_EQ(std::string::npos, page.find("All pass")) << c.banner;
    EXPECT_NE(std::string::npos,
              page.find("<div class=\"status fail\" id=\"status\">" + c.banner +
                        "</div>"))
        << c.banner;
    if (!c.note.empty()) {
      EXPECT_NE(std::string::npos,
                page.find("<p class=\"note\">" + c.note + "</p>"))
          << c.note;
    }
  }
}

TEST(Report, DatesInIsoForm) {
  Page p;
  const std::string page = p.Render();
  EXPECT_NE(std::string::npos, page.find("<dd>2026-12-16 01:30</dd>"));
  EXPECT_NE(std::string::npos,
            page.find("Made by hartool report on 2026-12-16 01:30."));
  EXPECT_EQ(std::string::npos, page.find("16/12/2026"));
}

TEST(Report, NamesFromFilesAreEscapedEverywhere) {
  Page p;
  // Holds the characters that open and close a tag and start an entity. It is put in places that
  // reach the page by different routes: the summary, the tables, the totals, the job section and
  // the heat map.
  const std::string evil = "<img src=x onerror=alert(1)>&";
  p.check.job_file = evil;
  p.check.files[0].headers[2].name = evil;
  p.check.files[0].headers[2].long_name = evil;
  p.check.files[0].headers[2].totals[0].new_elements[0] = evil;
  p.check.files[0].logical_name = evil;
  // Set after DemoJob has parsed the shares, whose columns had to match the plain names in kNew.
  p.job.Tsplits[1][1] = evil;
  HeatMap m;
  m.header = evil;
  m.old_element = evil;
  m.col_set = evil;
  m.rows = {evil};
  m.cols = {evil, "x"};
  m.values = {1, 2};
  m.fixed = evil;
  p.maps.push_back(m);
  const std::string page = p.Render();
  EXPECT_EQ("", HtmlFault(page));
  // This is the check that covers each place at once, as one unescaped copy is enough to fail it.
  // The search after it shows that the name was written rather than dropped.
  EXPECT_EQ(std::string::npos, page.find("<img"));
  EXPECT_NE(std::string::npos,
            page.find("&lt;img src=x onerror=alert(1)&gt;&amp;"));
}

// 140 regions: the chart keeps 40 bars, those whose shares move most from
// the SPLIT weights, in the file's order, and says so; the table keeps all.
TEST(Report, ManyRegionsStayLegible) {
  std::string csv = "REG,crops,livestock,othagr\n";
  std::vector<std::string> far;  // the 40 regions furthest from 40:35:25
  for (int r = 1; r <= 140; ++r) {
    // Pads the number to three digits: 5 becomes 1005, and dropping the first digit gives r005.
    const std::string name = "r" + std::to_string(1000 + r).substr(1);
    // Every third region from 5 on moves (r % 7) + 10 points, the rest at
    // most 3.
    const bool moved = r >= 5 && (r - 5) % 3 == 0 && far.size() < 40;
    // The chosen regions move 10 to 16 points and the others 0 to 3, so no tie arises at the edge
    // of the forty. For r005, d is 10 + 5 = 15 and the row reads 55, 35, 10. At most 16 is taken
    // from 25, so no share turns negative.
    const int d = moved ? 10 + r % 7 : r % 4;
    if (moved) far.push_back(name);
    csv += name + "," + std::to_string(40 + d) + ",35," +
           std::to_string(25 - d) + "\n";
  }
  Page p;
  p.job = DemoJob(csv);
  const std::string page = p.Render();
  EXPECT_EQ("", HtmlFault(page));
  const std::string chart = ElementAfter(
      page, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"shares\"",
      "</svg>");
  EXPECT_EQ(40u, Occurrences(chart, "<g class=\"bar\">"));
  std::size_t at = 0;
  for (const std::string& name : far) {
    // Searching on from the last hit proves the order as well as the presence of each bar.
    const std::size_t found = chart.find("<title>" + name + ":", at);
    ASSERT_NE(std::string::npos, found) << name;
    at = found;
  }
  EXPECT_NE(
      std::string::npos,
      page.find(
          "The chart shows the 40 of 140 rows of REG whose shares differ most from the SPLIT weights"));
  const std::string table =
      ElementAfter(page, "<table class=\"shares-numbers\">", "</table>");
  EXPECT_EQ(141u, Occurrences(table, "<tr><td"));
  // One mark for each row that the chart draws, which ties the table to the chart.
  EXPECT_EQ(40u, Occurrences(table, "<td>yes</td>"));
  // Bars 24 pixels apart: the chart grows with them and no further.
  EXPECT_NE(std::string::npos, chart.find("height=\"1022\""));
}

// A slice over many elements (140 regions and more): drawn in parts of at
// most 60 columns, every label at least 10 px, every cell drawn; the table
// lists all.
TEST(Report, HeatMapOfManyColumns) {
  Page p;
  HeatMap m;
  m.header = "PROD";
  m.old_element = "AGR";
  m.col_set = "REG";
  m.rows = {"crops"};
  for (int c = 0; c < 250; ++c) {
    m.cols.push_back("r" + std::to_string(c));
    m.values.push_back(c);
  }
  p.maps.push_back(m);
  const std::string page = p.Render();
  EXPECT_EQ("", HtmlFault(page));
  const std::string heat =
      ElementAfter(page, "<figure class=\"heatmap\">", "</figure>");
  EXPECT_EQ(250u, Occurrences(heat, "<g><title>"));
  EXPECT_NE(std::string::npos, heat.find("<title>crops, r249: 249</title>"));
  EXPECT_NE(std::string::npos,
            heat.find("The 250 elements of REG in 5 parts of at most 60; the "
                      "table below lists every value."));
  // Five parts and the legend.
  EXPECT_EQ(6u, Occurrences(heat, "<svg "));
  EXPECT_EQ(0u, Occurrences(heat, "font-size=\"8\""));
  EXPECT_EQ(0u, Occurrences(heat, "font-size=\"9\""));
  EXPECT_EQ(250u, Occurrences(heat, "<tr><td class=\"name\">r"));
}

// The colour of a cell follows its rank: one huge value leaves the others
// as far apart as without it, and the legend gives the median.
TEST(Report, HeatMapColoursByQuantile) {
  Page p;
  HeatMap m;
  m.header = "PROD";
  m.old_element = "AGR";
  m.col_set = "REG";
  m.rows = {"crops"};
  m.cols = {"a", "b", "c", "d", "e"};
  m.values = {1, 2, 3, 4, 1e9};
  p.maps.push_back(m);
  const std::string heat =
      ElementAfter(p.Render(), "<figure class=\"heatmap\">", "</figure>");
  std::vector<std::string> fills;
  for (std::size_t at = heat.find("<rect "); at != std::string::npos;
       at = heat.find("<rect ", at + 1)) {
    const std::size_t f = heat.find("fill=\"", at) + 6;
    fills.push_back(heat.substr(f, 7));
  }
  ASSERT_GE(fills.size(), 5u);
  // Viridis ends, and five different colours in the map.
  EXPECT_EQ("#440154", fills[0]);
  EXPECT_EQ("#fde725", fills[4]);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_NE(fills[i - 1], fills[i]);
  const std::string legend = ElementAfter(
      heat, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"heat-legend\"",
      "</svg>");
  EXPECT_NE(std::string::npos, legend.find(">3</text>")) << legend;
  EXPECT_NE(std::string::npos, legend.find("by quantile"));
}

// At most five heat maps: those of the split headers with the largest
// totals; the others are named.
TEST(Report, HeatMapsForTheLargestSplitHeaders) {
  JobCheck c;
  CheckedFile f{"base", "b.har", "o.har", 'S', true, {}};
  for (int k = 0; k < 8; ++k) {
    CheckedHeader h = Header("H" + std::to_string(k), Verdict::kSplit, "RE",
                             {kComDim, kRegDim});
    h.totals.push_back({0, "AGR", k == 2 ? -1000.0 : 10.0 * k, kNew, {}});
    f.headers.push_back(h);
  }
  f.headers.push_back(Header("ONE", Verdict::kSplit, "RE", {kComDim}));
  f.headers.back().totals.push_back({0, "AGR", 1e9, kNew, {}});
  c.files = {f};
  const std::vector<std::pair<std::size_t, std::size_t>> want = {
      {0, 2}, {0, 4}, {0, 5}, {0, 6}, {0, 7}};
  EXPECT_EQ(want, HeatMapHeaders(c));

  Page p;
  p.check = c;
  for (const auto& [file, header] : want) {
    HeatMap m;
    m.file = file;
    m.header = c.files[file].headers[header].name;
    m.old_element = "AGR";
    m.col_set = "REG";
    m.rows = {"crops"};
    m.cols = {"a"};
    m.values = {1};
    p.maps.push_back(m);
  }
  const std::string page = p.Render();
  EXPECT_EQ("", HtmlFault(page));
  EXPECT_EQ(5u, Occurrences(page, "<figure class=\"heatmap\">"));
  EXPECT_NE(std::string::npos,
            page.find("No map for the other split headers (their totals are "
                      "in the headers section): base / H0, base / H1, base / "
                      "H3."));
}

TEST(Report, RowsShownPicksTheFurthestInRowOrder) {
  const std::vector<double> ref = {0.5, 0.5};
  const std::vector<std::vector<double>> rows = {
      {0.5, 0.5}, {0.9, 0.1}, {0.4, 0.6}, {0.1, 0.9}, {0.6, 0.4}};
  // When as many rows are asked for as there are, they all come back in order.
  EXPECT_EQ((std::vector<std::size_t>{0, 1, 2, 3, 4}), RowsShown(rows, ref, 5));
  EXPECT_EQ((std::vector<std::size_t>{1, 3}), RowsShown(rows, ref, 2));
  // A tie goes to the earlier row.
  EXPECT_EQ((std::vector<std::size_t>{1, 2, 3}), RowsShown(rows, ref, 3));
  // The five rows move by 0, 0.4, 0.1, 0.4 and 0.1. Rows 2 and 4 have the same two differences in
  // swapped order, so their tie is exact and the third place depends on position alone.
  EXPECT_DOUBLE_EQ(0.4, ShareMoved(ref, rows[1]));
  // The differences 0.25, 0.75 and 0.5 add up to 1.5, and half of that is 0.75.
  EXPECT_DOUBLE_EQ(0.75, ShareMoved({0.25, 0.75, 0}, {0.5, 0, 0.5}));
}

TEST(Report, NegativeWeightsDrawLeftOfZero) {
  Page p;
  p.job = DemoJob("");
  // Slot 3 still holds the weight 25 but no longer counts. The total is 3 - 1 = 2, which gives
  // 150% and -50%.
  p.job.NumNewElts[1] = 2;
  p.job.SplitWeights[1][1] = 3;
  p.job.SplitWeights[1][2] = -1;
  std::string msg;
  // Parsed here against two names, since DemoJob would have expected the three of kNew.
  ASSERT_TRUE(ParseShares(
      "REG,crops,livestock\nNORTH,1,1\nSOUTH,3,-1\n", "s.csv",
      std::vector<std::string>{"crops", "livestock"}, p.job.Shares[1], msg))
      << msg;
  const std::string page = p.Render();
  EXPECT_EQ("", HtmlFault(page));
  EXPECT_NE(std::string::npos,
            page.find("<td>crops 150%, livestock -50%</td>"));
  EXPECT_NE(std::string::npos,
            page.find("<title>SOUTH: crops 150%, livestock -50%</title>"));
  EXPECT_NE(std::string::npos, page.find(">-50%</text>"));  // an axis label
}

// ---- The slice of a heat map ---------------------------------------------

TEST(HeatMap, SliceWhereTheValuesAreLargest) {
  // PROD over REG(2) x COM(4) x YR(2), dimension 1 fastest; AGR became a1
  // a2 at COM positions 2 and 3.
  auto names = [](std::vector<std::string> v) {
    // Element names are counted from 1, so slot 0 is filled with an empty name.
    v.insert(v.begin(), "");
    return std::make_shared<StringVec>(std::move(v));
  };
  std::vector<DimInfo> dims(3);
  // The last field is the distance in the array between neighbours along that dimension: 1, then
  // 2, then 2 * 4 = 8.
  dims[0] = {"REG", 2, names({"N", "S"}), "REG", 1};
  dims[1] = {"COM", 4, names({"MIN", "a1", "a2", "SER"}), "COM", 2};
  // Without names the dimension can be told by position alone, hence YR=2 in the result.
  dims[2] = {"YR", 2, nullptr, "YR", 8};
  std::vector<float> v(16);
  for (int i = 0; i < 16; ++i) v[i] = static_cast<float>(i);
  // Position 11 is year 2, a1, S. By size year 2 holds far more than year 1, but a plain sum would
  // choose year 1, with 14 against -65. The choice must therefore go by absolute values.
  v[8 + 2 * 1 + 1] = -100;  // a1, S in year 2: the larger slice
  CellView view;
  view.header = "PROD";
  view.dims = dims;
  // The view points into v, which has to live as long as the view is used.
  view.reals = v.data();
  // The 1 is the position of COM counted from 0. The names are in upper case on purpose: they must
  // match a1 and a2 whatever the case, and the rows keep the spelling of the dimension.
  SplitTotals t{1, "AGR", 0, {"A1", "A2"}, {}};
  HeatMap m;
  ASSERT_TRUE(SliceOf(view, t, m));
  EXPECT_EQ("COM", m.row_set);
  EXPECT_EQ("REG", m.col_set);
  EXPECT_EQ((std::vector<std::string>{"a1", "a2"}), m.rows);
  EXPECT_EQ((std::vector<std::string>{"N", "S"}), m.cols);
  // Rows are the new elements although REG runs fastest in the array. For a2 the cells are 8 + 4 =
  // 12 and 13.
  EXPECT_EQ((std::vector<double>{10, -100, 12, 13}), m.values);
  EXPECT_EQ("YR=2", m.fixed);
  // The new elements not found together: no slice.
  t.new_elements = {"a2", "a1"};
  // The same names in the other order do not match the run of elements in COM.
  EXPECT_FALSE(SliceOf(view, t, m));
  // With REG alone left, position 1 of the totals points past the dimensions, and SliceOf has to
  // refuse before using it. The names are put right again so that the refusal rests on this alone.
  view.dims.resize(1);
  t.new_elements = {"a1", "a2"};
  EXPECT_FALSE(SliceOf(view, t, m));
}

// The slice built from values given a stretch at a time is SliceOf's, in
// every placement of the split dimension, the columns and the further
// dimensions, with ties, infinities and NaNs among the values.
TEST(HeatMap, SliceBuiltFromStretchesIsSliceOf) {
  struct Layout {
    std::vector<std::int32_t> sizes;
    std::size_t split;  // the dimension holding the new elements
  };
  const Layout layouts[] = {
      {{4, 3}, 0},       {{3, 4}, 1},       {{4, 3, 2}, 0},
      {{3, 4, 2}, 1},    {{2, 3, 4}, 2},    {{1, 4, 3, 2}, 1},
      {{2, 2, 4, 3}, 2}, {{4, 1, 1, 2}, 0}, {{2, 4, 2, 2, 3}, 1},
  };
  for (const Layout& l : layouts) {
    std::vector<DimInfo> dims;
    std::int64_t stride = 1;
    for (std::size_t d = 0; d < l.sizes.size(); ++d) {
      auto names = std::make_shared<StringVec>();
      names->push_back("");
      for (std::int32_t p = 1; p <= l.sizes[d]; ++p) {
        names->push_back(d == l.split && p == 2   ? "a1"
                         : d == l.split && p == 3 ? "a2"
                                                  : "E" + std::to_string(p));
      }
      const std::string set = "S" + std::to_string(d);
      dims.push_back({set, l.sizes[d], names, set, stride});
      stride *= l.sizes[d];
    }
    std::vector<float> v(static_cast<std::size_t>(stride));
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Few distinct magnitudes, so that slices tie.
      v[i] = static_cast<float>((i * 7) % 5) - 2;
    }
    v[v.size() / 2] = INFINITY;
    v[v.size() / 3] = NAN;
    const SplitTotals t{l.split, "AGR", 0, {"a1", "a2"}, {}};
    CellView view;
    view.header = "H";
    view.dims = dims;
    view.reals = v.data();
    HeatMap want;
    ASSERT_TRUE(SliceOf(view, t, want));
    for (const std::size_t step : {std::size_t{1}, std::size_t{5}, v.size()}) {
      SCOPED_TRACE(testing::Message()
                   << "layout " << &l - layouts << ", stretches of " << step);
      SliceBuilder b;
      ASSERT_TRUE(b.Start(dims, t));
      for (std::size_t at = 0; at < v.size(); at += step) {
        b.Add(static_cast<std::int64_t>(at),
              std::span<const float>(v).subspan(at,
                                                std::min(step, v.size() - at)));
      }
      HeatMap got;
      b.Finish(got);
      EXPECT_EQ(want.fixed, got.fixed);
      EXPECT_EQ(want.row_set, got.row_set);
      EXPECT_EQ(want.col_set, got.col_set);
      EXPECT_EQ(want.rows, got.rows);
      EXPECT_EQ(want.cols, got.cols);
      EXPECT_EQ(want.old_element, got.old_element);
      ASSERT_EQ(want.values.size(), got.values.size());
      for (std::size_t k = 0; k < want.values.size(); ++k) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(want.values[k]),
                  std::bit_cast<std::uint64_t>(got.values[k]))
            << k;
      }
    }
  }
}

}  // namespace
}  // namespace scindor
