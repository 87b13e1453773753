// The report of a disaggregation as one self-contained HTML page: what the
// job asked for, the shares it applied, each header's verdict with its
// totals, and a slice of each split header as a heat map.  The page is a
// pure function of the check's findings, the job's tables and the slices,
// so that it can be made from values built by hand; reading them from the
// files is ReportCommand's part (commands.h) and heat_map.h's.
//
// The page holds its style sheet and its charts (SVG) inline and needs no
// script, no font and no other file.  Every chart comes with its numbers:
// a table, and a title on each bar and cell.  The colours of the new
// elements are those of the Okabe-Ito palette, the heat maps' scale is
// viridis (or purple to orange through white when values change sign): both
// stay distinguishable with the common colour-vision deficiencies.
#ifndef SCINDOR_HARTOOL_REPORT_H_
#define SCINDOR_HARTOOL_REPORT_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "check/job.h"
#include "check/result.h"

namespace scindor {

// A chart of shares shows at most this many rows of key elements: those
// whose shares move most of the old value away from the SPLIT line's
// weights.  The table under it lists every row.
inline constexpr std::size_t kMaxShareBars = 40;

// A heat map draws at most this many columns side by side (each label at
// least 10 px); more are drawn in parts of this many, one under the other.
inline constexpr std::size_t kHeatColumnsPerPart = 60;

// Heat maps are drawn for at most this many split headers, those with the
// largest totals; the others are listed.
inline constexpr std::size_t kMaxHeatMaps = 5;

// One two-dimensional slice of the new block of a split header: the new
// elements of one old element (rows) by the elements of the header's first
// other dimension (columns), every further dimension fixed.
struct HeatMap {
  std::size_t file = 0;  // index of the logical file in JobCheck::files
  std::string header;    // as CheckedHeader::name
  std::string old_element;
  std::string row_set;  // the split dimension's set (or "Dim<n>")
  std::string col_set;  // the other dimension's set (or "Dim<n>")
  std::vector<std::string> rows;
  std::vector<std::string> cols;
  std::vector<double> values;  // rows x cols, a row after the other
  // The further dimensions at their fixed elements, "ACT=x, YR=2"; empty
  // when the header has two dimensions.
  std::string fixed;
};

// What the page is made from.  job holds the tables the instruction file
// gave (the splits, their weights and shares); made is the time of the
// report as text; heat_maps come in the order they are drawn.
struct ReportInput {
  const JobCheck* check = nullptr;
  const JobTables* job = nullptr;
  std::string made;
  std::vector<HeatMap> heat_maps;
};

// Whether h may have a heat map: it has split totals and two dimensions
// or more.
bool WantsHeatMap(const CheckedHeader& h);

// The split headers of check that get a heat map, as (file, header)
// indices in check's order: of those WantsHeatMap takes, the kMaxHeatMaps whose
// old totals are largest in magnitude (the earlier on a tie).
std::vector<std::pair<std::size_t, std::size_t>> HeatMapHeaders(
    const JobCheck& check);

// The whole page.  REQUIRES: check and job set.
std::string RenderReport(const ReportInput& in);

// The share of one old value each new element of a split gets: weights
// (one per new element) divided by their sum.  REQUIRES: a sum other than
// 0.
std::vector<double> Shares(const std::vector<double>& weights);

// Half the sum of the absolute differences between two lists of shares:
// the part of the old value that goes to other new elements under b than
// under a (0 when they agree, 1 at most for shares from 0 to 1).
double ShareMoved(const std::vector<double>& a, const std::vector<double>& b);

// Which of rows (the shares of each key row) a chart shows when it may
// show max of them: all when there are no more, else the max whose shares
// move most from reference, ties to the earlier row; indices in row order.
std::vector<std::size_t> RowsShown(const std::vector<std::vector<double>>& rows,
                                   const std::vector<double>& reference,
                                   std::size_t max);

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_REPORT_H_
