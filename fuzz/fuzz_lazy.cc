// libFuzzer target: the lazy reader of hartool and the Python module on
// arbitrary bytes: every header described, its values loaded, its labels.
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
      scindor::CheckLazyRead(std::span<const std::uint8_t>(data, size));
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_lazy: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
