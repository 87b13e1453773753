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
  const std::unique_ptr<scindor::Env> env = scindor::NewPosixEnv();
  const std::int64_t start = env->NowMicros();
  for (int i = 1; i < argc; ++i) {
    std::unique_ptr<scindor::THarFile> har;
    std::ostringstream console;
    std::string msg;
    if (!scindor::ReadHarFile(argv[i], har, console, msg, *env,
                              scindor::ValueUse::kKeep)) {
      std::cerr << "hartool_read_bench: " << argv[i] << ": " << msg << '\n';
      return 1;
    }
    scindor::FreeHarData(har, msg);
  }
  const double seconds = static_cast<double>(env->NowMicros() - start) / 1e6;
  std::cout << seconds << '\n';
  return 0;
}
