// Reads Header Array files whole with the program's reader, one after the
// other, each freed before the next, and prints the time taken: the
// yardstick against which hartool's diff and check are timed (see
// hartool/bench/bench.sh).
// Usage: hartool_read_bench FILE...
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "env/env.h"
#include "harfile/harfile.h"
#include "harfile/readhar.h"

int main(int argc, char** argv) {
  using namespace scindor;
  const std::int64_t start = CurrentEnv().NowMicros();
  for (int i = 1; i < argc; ++i) {
    std::unique_ptr<THarFile> har;
    std::ostringstream console;
    std::string msg;
    if (!ReadHarFile(argv[i], har, console, msg)) {
      std::cerr << "hartool_read_bench: " << argv[i] << ": " << msg << '\n';
      return 1;
    }
    FreeHarData(har, msg);
  }
  const double seconds =
      static_cast<double>(CurrentEnv().NowMicros() - start) / 1e6;
  std::cout << seconds << '\n';
  return 0;
}
