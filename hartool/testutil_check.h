// Test-only: the check read a window at a time against the plain walk over
// headers loaded whole, on whatever job a test has made.  Header-only.
#ifndef SCINDOR_HARTOOL_TESTUTIL_CHECK_H_
#define SCINDOR_HARTOOL_TESTUTIL_CHECK_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "check/check.h"
#include "env/env.h"
#include "hartool/heat_map.h"

namespace scindor {

// Every number as its exact bits, every text as it is: two findings are the
// same exactly when their texts are.
inline std::string Exact(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

inline std::string FindingsText(const JobCheck& c) {
  std::string t = c.job_file + " outcome " +
                  std::to_string(static_cast<int>(c.outcome)) + "\n";
  for (const std::string& e : c.unsplit) t += "unsplit " + e + "\n";
  for (const CheckedFile& f : c.files) {
    t += "file " + f.logical_name + " " + f.input + " " + f.output + " " +
         f.action + " found " + std::to_string(f.output_found) + " complete " +
         std::to_string(f.complete) + " uncheckable " +
         std::to_string(static_cast<int>(f.uncheckable)) + "\n";
    for (const CheckedHeader& h : f.headers) {
      t += " " + h.name + "|" + h.long_name + "|" + h.type + "|" +
           VerdictName(h.verdict) + "|" + h.detail + "\n";
      for (const CheckedDim& d : h.dims) {
        t += "  dim " + d.set + " " + std::to_string(d.old_size) + " " +
             std::to_string(d.new_size) + " " + std::to_string(d.expanded) +
             "\n";
      }
      t += "  deviation " + Exact(h.max_deviation) + " sums " +
           Exact(h.old_sum) + " " + Exact(h.new_sum) + "\n";
      for (const SplitTotals& s : h.totals) {
        t += "  totals " + std::to_string(s.dim) + " " + s.old_element + " " +
             Exact(s.old_total);
        for (std::size_t k = 0; k < s.new_elements.size(); ++k) {
          t += " " + s.new_elements[k] + "=" + Exact(s.new_totals[k]);
        }
        t += "\n";
      }
      const MismatchCell& m = h.mismatch;
      t += "  worst " + m.cell + " " + Exact(m.old_value) + " " +
           Exact(m.found_value) + " " + Exact(m.expected_share) + " " +
           Exact(m.found_share) + "\n";
      for (int line : h.shares_lines) t += "  shares " + std::to_string(line);
    }
  }
  return t;
}

inline std::string HeatMapsText(const std::vector<HeatMap>& maps) {
  std::string t;
  for (const HeatMap& m : maps) {
    t += std::to_string(m.file) + " " + m.header + " " + m.old_element + " " +
         m.row_set + " x " + m.col_set + " at " + m.fixed + "\n";
    for (const std::string& r : m.rows) t += " " + r;
    t += " |";
    for (const std::string& c : m.cols) t += " " + c;
    t += "\n";
    for (double v : m.values) t += " " + Exact(v);
    t += "\n";
  }
  return t;
}

// The findings and heat maps of the check of job_file, read as options say.
inline std::string CheckedText(const std::string& job_file,
                               const CheckOptions& options, Env& env) {
  JobCheck check;
  HeatMapSlices slices;
  std::string msg;
  const bool ok = CheckJob(job_file, check, msg, options, &slices, env);
  return std::string(ok ? "ok" : "failed: ") + msg + "\n" +
         FindingsText(check) + HeatMapsText(slices.Chosen(check));
}

// The check of job_file read a window of 1, 2, 3, 7 and 64 cells at a time,
// and with the usual window, by one thread and by three (with room for
// every header at once, and for one at a time), finds what the plain walk
// of one thread finds.
inline void ExpectWindowedAsWhole(const std::string& job_file, Env& env) {
  CheckOptions whole;
  whole.whole = true;
  whole.threads = 1;
  const std::string want = CheckedText(job_file, whole, env);
  struct Threads {
    int threads;
    std::int64_t memory;
  };
  for (const std::int64_t window : {1, 2, 3, 7, 64, 1 << 20}) {
    for (const Threads t : {Threads{1, CheckOptions().memory},
                            Threads{3, CheckOptions().memory}, Threads{3, 1}}) {
      CheckOptions options;
      options.window = window;
      options.threads = t.threads;
      options.memory = t.memory;
      EXPECT_EQ(want, CheckedText(job_file, options, env))
          << "window " << window << ", " << t.threads << " threads, "
          << t.memory << " bytes";
    }
  }
}

// ExpectWindowedAsWhole of a job in folder dir, whose files it names
// from there.
inline void ExpectWindowedAsWholeIn(const std::filesystem::path& dir,
                                    const std::string& job_file) {
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const std::unique_ptr<Env> env = NewPosixEnv();
  ExpectWindowedAsWhole(job_file, *env);
  std::filesystem::current_path(was);
}

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_TESTUTIL_CHECK_H_
