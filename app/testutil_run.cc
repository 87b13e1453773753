/*
 * Lets a test run the built program through the shell in a folder of its own and get its streams
 * and exit status back from files written there.
 */
#include "app/testutil_run.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <system_error>

namespace scindor {

TempDir::TempDir(const std::string& prefix) {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          (prefix + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path BuiltProgram() {
  const char* bin = std::getenv("SCINDOR_BIN");
  if (bin == nullptr || *bin == '\0') return {};
  // RunProgramIn changes folder before starting the program, so a relative path would no longer
  // lead to it.
  return std::filesystem::absolute(bin);
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteAll(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

std::string MaskTime(const std::string& out) {
  // Exactly one decimal matches: "time 12.3 seconds" is masked, "time 12.34 seconds" stays.
  static const std::regex time_re("time [0-9]+\\.[0-9] seconds\n");
  return std::regex_replace(out, time_re, "time X.X seconds\n");
}

ProgramRun RunProgramIn(const std::filesystem::path& dir,
                        const std::filesystem::path& bin,
                        const std::string& args) {
  const std::string cmd = "cd '" + dir.string() + "' && '" + bin.string() +
                          "' " + args +
                          " >stdout.txt 2>stderr.txt </dev/null; echo $? "
                          ">status.txt";
  ProgramRun r;
  // The closing echo sets the shell's own status, so a program exiting with 3 still gives 0 here
  // and leaves 3 in status.txt.
  if (std::system(cmd.c_str()) != 0) return r;
  r.out = ReadAll(dir / "stdout.txt");
  r.err = ReadAll(dir / "stderr.txt");
  r.status = std::stoi(ReadAll(dir / "status.txt"));
  return r;
}

}  // namespace scindor
