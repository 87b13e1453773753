// libFuzzer target: the shares file reader on arbitrary bytes.
// Any check that fails is reported and aborts, so libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "fuzz/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string problem =
      scindor::CheckSharesFile(std::span<const std::uint8_t>(data, size));
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_shares: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
