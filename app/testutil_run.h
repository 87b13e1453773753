// Test-only: running the built program as a user would.  A test writes its
// files into a fresh temporary folder, runs the program there with its
// input from /dev/null, and compares what the program printed, with the
// timing figure masked because it changes from run to run.
#ifndef SCINDOR_APP_TESTUTIL_RUN_H_
#define SCINDOR_APP_TESTUTIL_RUN_H_

#include <filesystem>
#include <string>

namespace scindor {

// A fresh folder under the system temporary folder, named prefix followed
// by random digits; removed with everything in it when this goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The program under test, named by the environment variable SCINDOR_BIN
// (which CTest sets), made absolute; empty when the variable is unset or
// empty, so that a test can skip.
std::filesystem::path BuiltProgram();

// The whole content of a file ("" when it cannot be read), and a file
// written with exactly text.
std::string ReadAll(const std::filesystem::path& p);
void WriteAll(const std::filesystem::path& p, const std::string& text);

// "time 0.3 seconds" becomes "time X.X seconds".
std::string MaskTime(const std::string& out);

struct ProgramRun {
  int status = -1;  // exit status; -1 when the shell itself failed
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs bin in folder dir with args (already quoted for the shell).  The
// streams go through stdout.txt, stderr.txt and status.txt in dir.
ProgramRun RunProgramIn(const std::filesystem::path& dir,
                        const std::filesystem::path& bin,
                        const std::string& args);

}  // namespace scindor

#endif  // SCINDOR_APP_TESTUTIL_RUN_H_
