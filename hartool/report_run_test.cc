// hartool report on the outputs of the built program: the demo's page
// whole and well-formed, a job whose outputs do not match it shown failing
// first with check's status, and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/testutil_run.h"
#include "env/env.h"
#include "env/fake_env.h"
#include "hartool/testutil_files.h"
#include "hartool/testutil_html.h"

namespace scindor {
namespace {

// The demo job run by the built program in a fresh folder, as
// scripts/run-demo.sh runs it; job is the instruction file's text (the
// demo's own when empty).
class DemoRun {
 public:
  explicit DemoRun(const std::string& job = "") : dir_("hartool_report_") {
    if (BuiltProgram().empty()) return;
    const std::filesystem::path demo = SCINDOR_DEMO_DIR;
    WriteAll(dir_.path() / "demo.txt",
             job.empty() ? ReadAll(demo / "demo.txt") : job);
    WriteAll(dir_.path() / "agr_shares.csv", ReadAll(demo / "agr_shares.csv"));
    ready_ = RunProgramIn(dir_.path(), SCINDOR_DEMO_BIN, ".").status == 0 &&
             RunProgramIn(dir_.path(), BuiltProgram(), "demo.txt").status == 0;
  }
  bool ready() const { return ready_; }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool ready_ = false;
};

TEST(ReportRun, DemoPageIsWellFormedAndComplete) {
  const DemoRun demo;
  if (!demo.ready()) GTEST_SKIP() << "SCINDOR_BIN not set";
  const ProgramRun r =
      RunProgramIn(demo.path(), HARTOOL_BIN, "report demo.txt");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Wrote report.html\n", r.out);
  EXPECT_EQ("", r.err);
  const std::string page = ReadAll(demo.path() / "report.html");
  EXPECT_EQ("", HtmlFault(page));
  EXPECT_NE(std::string::npos,
            page.find("All pass: 12 headers checked in 2 files."));
  // Every header of each file, with its verdict, as check prints them.
  const ProgramRun check =
      RunProgramIn(demo.path(), HARTOOL_BIN, "check demo.txt");
  std::size_t headers = 0;
  std::size_t at = 0;
  while (at < check.out.size()) {
    const std::size_t eol = check.out.find('\n', at);
    const std::string line = check.out.substr(at, eol - at);
    at = eol + 1;
    if (!line.starts_with("  ") || line[2] == ' ' ||
        line.find(':') != std::string::npos)
      continue;
    const std::size_t name_end = line.find(' ', 2);
    const std::string name = line.substr(2, name_end - 2);
    const std::size_t v = line.find_first_not_of(' ', name_end);
    const std::string verdict = line.substr(v, line.find(' ', v) - v);
    ++headers;
    EXPECT_NE(std::string::npos,
              page.find("<td class=\"name\">" + name +
                        "</td><td class=\"verdict\">" + verdict + "</td>"))
        << name << " " << verdict;
  }
  EXPECT_EQ(12u, headers) << check.out;
  // The shares chart: one bar per region with its percentages.
  EXPECT_EQ(3u, Occurrences(page, "<g class=\"bar\">"));
  for (const char* title :
       {"<title>NORTH: crops 60%, livestock 30%, othagr 10%</title>",
        "<title>SOUTH: crops 20%, livestock 70%, othagr 10%</title>",
        "<title>EAST: crops 40%, livestock 35%, othagr 25%</title>"}) {
    EXPECT_NE(std::string::npos, page.find(title)) << title;
  }
  // A heat map for each split header over two dimensions: PROD and FLOW.
  EXPECT_EQ(2u, Occurrences(page, "<figure class=\"heatmap\">"));
  // Nowhere to write: status 2, and nothing left behind.
  const ProgramRun lost =
      RunProgramIn(demo.path(), HARTOOL_BIN, "report demo.txt -o no/r.html");
  EXPECT_EQ(2, lost.status);
  EXPECT_EQ("", lost.out);
  EXPECT_EQ("hartool: cannot create no/r.html\n", lost.err);
}

// The demo's outputs made with other weights, checked against the demo's
// job: the split headers fail, first on the page, and the status is 1.
TEST(ReportRun, MismatchFirstWithCheckStatus) {
  std::string job =
      ReadAll(std::filesystem::path(SCINDOR_DEMO_DIR) / "demo.txt");
  const std::string line = "SPLIT: AGR crops 40 livestock 35 othagr 25";
  const std::size_t at = job.find(line);
  ASSERT_NE(std::string::npos, at);
  const DemoRun demo(std::string(job).replace(
      at, line.size(), "SPLIT: AGR crops 50 livestock 30 othagr 20"));
  if (!demo.ready()) GTEST_SKIP() << "SCINDOR_BIN not set";
  WriteAll(demo.path() / "demo.txt", job);
  const ProgramRun r =
      RunProgramIn(demo.path(), HARTOOL_BIN, "report demo.txt -o out.html");
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("Wrote out.html\n", r.out);
  const std::string page = ReadAll(demo.path() / "out.html");
  EXPECT_EQ("", HtmlFault(page));
  const std::size_t status =
      page.find("<div class=\"status fail\" id=\"status\">MISMATCH: ");
  ASSERT_NE(std::string::npos, status);
  EXPECT_LT(status, page.find("<section id=\"job\">"));
  // EXPT and FLOW are split by the SPLIT weights alone (PROD by the
  // regions' shares, which are the same): they fail, are named at the top,
  // and lead their files' tables.
  EXPECT_NE(std::string::npos,
            page.find("MISMATCH: 2 of 12 headers fail their check."));
  for (const char* name : {"EXPT", "FLOW"}) {
    EXPECT_NE(std::string::npos,
              page.find(std::string("<span class=\"name\">") + name +
                        "</span></a> in "))
        << name;
  }
  std::size_t tables = 0;
  for (std::size_t at = page.find("<table class=\"headers\">");
       at != std::string::npos;
       at = page.find("<table class=\"headers\">", at + 1)) {
    ++tables;
    const std::string table = page.substr(at, page.find("</table>", at) - at);
    const std::size_t first_row = table.find("<tr id=");
    const std::string row =
        table.substr(first_row, table.find("</tr>", first_row) - first_row);
    EXPECT_NE(std::string::npos, row.find("class=\"fail\"")) << row;
    EXPECT_LT(table.rfind("class=\"fail\""), table.find("class=\"pass\""))
        << table;
    EXPECT_NE(std::string::npos,
              table.find("<td class=\"verdict bad\">MISMATCH</td>"));
  }
  EXPECT_EQ(2u, tables);
}

TEST(Report, HelpAndRefusalsWriteNothing) {
  FakeEnv env;
  const ToolRun help = Hartool({"report", "--help"}, env);
  EXPECT_EQ(0, help.status);
  EXPECT_TRUE(
      help.out.starts_with("Usage: hartool report JOBFILE [-o FILE]\n"));
  const ToolRun none = Hartool({"report", "nojob.txt"}, env);
  EXPECT_EQ(2, none.status);
  EXPECT_EQ("", none.out);
  EXPECT_TRUE(
      none.err.starts_with("hartool: Cannot open instruction file nojob.txt: "))
      << none.err;
  EXPECT_FALSE(env.FileExists("report.html"));
  const ToolRun usage = Hartool({"report", "job.txt", "-o"}, env);
  EXPECT_EQ(2, usage.status);
  EXPECT_EQ("hartool: option -o needs a value\n",
            usage.err.substr(0, usage.err.find('\n') + 1));
}

}  // namespace
}  // namespace scindor
