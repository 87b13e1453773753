// libFuzzer target: a whole run (read, expand, write) with a fixed
// instruction file whose second logical file holds arbitrary bytes.
// Any check that fails is reported and aborts, so libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string problem =
      scindor::CheckRun(std::span<const std::uint8_t>(data, size));
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_run: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
