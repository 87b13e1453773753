// The project's executables with HOME pointing at an empty folder and no
// XDG_CONFIG_HOME: only a job of the program reads the per-user settings,
// and so only a job creates their folder.  The generators and a program
// asked for nothing leave the folder as they found it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/testutil_run.h"

namespace scindor {
namespace {

namespace fs = std::filesystem;

// Every entry under dir, as paths relative to it, in sorted order.
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class StartupTest : public testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("scindor_startup_");
    home_ = tmp_->path() / "home";
    work_ = tmp_->path() / "work";
    fs::create_directories(home_);
    fs::create_directories(work_);
  }

  // Runs command (quoted for the shell) in the work folder with HOME at the
  // empty folder; its exit status.
  int RunWithEmptyHome(const std::string& command) {
    const std::string line =
        "cd '" + work_.string() + "' && env -u XDG_CONFIG_HOME HOME='" +
        home_.string() + "' " + command + " >out.txt 2>err.txt </dev/null";
    const int ws = std::system(line.c_str());
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  }

  std::optional<TempDir> tmp_;
  fs::path home_;
  fs::path work_;
};

TEST_F(StartupTest, OnlyAJobTouchesTheSettings) {
  const std::string program = "'" + std::string(SCINDOR_BUILT_BIN) + "'";
  const std::string demo = "'" + std::string(SCINDOR_DEMO_BIN) + "'";
  const std::string bench = "'" + std::string(SCINDOR_BENCH_DB_BIN) + "'";
  struct Case {
    std::string command;
    int want_status;
  };
  for (const Case& c : std::vector<Case>{
           {demo + " .", 0}, {bench, 2}, {program, 1}, {program + " a b", 1}}) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(c.want_status, RunWithEmptyHome(c.command))
        << ReadAll(work_ / "err.txt");
    EXPECT_EQ(std::vector<std::string>{}, Tree(home_));
  }

  // A job reads the settings, creating their folder, empty, as always.
  WriteAll(work_ / "jobs.txt", "FILE: base d base.har out.har\n");
  ASSERT_EQ(0, RunWithEmptyHome(program + " jobs.txt"))
      << ReadAll(work_ / "out.txt");
  EXPECT_EQ((std::vector<std::string>{".config", ".config/Software",
                                      ".config/Software/Quorvex"}),
            Tree(home_));
}

}  // namespace
}  // namespace scindor
