// libFuzzer target: the windowed value reader of hartool and the Python
// module (harfile/value_stream.h) on arbitrary bytes, against
// LoadHeaderValues.  Any check that fails is reported and aborts, so
// libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "fuzz/stream_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string problem =
      scindor::CheckValueStreams(std::span<const std::uint8_t>(data, size));
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_stream: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
