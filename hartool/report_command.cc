// hartool report: the check of a job, the slices of its split headers and
// the page drawn from them, written whole beside its place and renamed
// over it, so that a failed write never leaves half a page.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "check/check.h"
#include "check/job.h"
#include "env/env.h"
#include "hartool/check_text.h"
#include "hartool/commands.h"
#include "hartool/heat_map.h"
#include "hartool/report.h"

namespace scindor {
namespace {

bool WritePage(const std::string& file, const std::string& page,
               std::string& msg, Env& env) {
  std::string part;
  std::unique_ptr<File> f = env.CreateUnique(file + ".part", part);
  if (!f) {
    msg = "cannot create " + file;
    return false;
  }
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(page.data()), page.size());
  const bool written =
      f->Write(bytes) == static_cast<std::int64_t>(bytes.size());
  const bool closed = f->Close();
  f.reset();
  if (!written || !closed) {
    env.Remove(part);
    msg = "cannot write " + file + " (probably no space)";
    return false;
  }
  if (!env.Rename(part, file)) {
    env.Remove(part);
    msg = "cannot write " + file;
    return false;
  }
  return true;
}

}  // namespace

int ReportCommand(const std::string& job_file, const std::string& out_file,
                  std::ostream& out, std::string& msg, Env& env) {
  auto job = std::make_unique<JobTables>();
  if (!ReadJobFile(job_file, *job, msg, env)) return kExitError;
  JobCheck check;
  HeatMapSlices slices;
  if (!CheckJob(job_file, check, msg, CheckOptions(), &slices, env)) {
    return kExitError;
  }
  ReportInput in;
  in.check = &check;
  in.job = job.get();
  in.made = env.NowText();
  in.heat_maps = slices.Chosen(check);
  if (!WritePage(out_file, RenderReport(in), msg, env)) return kExitError;
  out << "Wrote " << out_file << '\n';
  return ExitStatus(check);
}

}  // namespace scindor
