/*
 * Wraps ReadInstructions, turning the JobError of a failed read into text.
 */
#include "check/job.h"

namespace scindor {

bool ReadJobFile(const std::string& file_name, JobTables& job, std::string& msg,
                 Env& env) {
  // Leaves a reused msg empty on success.
  msg.clear();
  JobError error;
  if (ReadInstructions(file_name, job, error, env)) return true;
  msg = JobErrorText(error, file_name);
  return false;
}

}  // namespace scindor
