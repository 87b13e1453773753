#include "env/kernels.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace scindor {

bool KernelSetRuns(KernelSet set) {
  switch (set) {
    case KernelSet::kReference:
    case KernelSet::kPortable:
      return true;
    case KernelSet::kSse2:
#if defined(SCINDOR_X86_KERNELS)
      return true;  // part of every x86-64 processor
#else
      return false;
#endif
    case KernelSet::kAvx2:
#if defined(SCINDOR_X86_KERNELS)
      // Also false when the operating system does not save the wide
      // registers: the check covers that.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") != 0;
#else
      return false;
#endif
  }
  return false;
}

KernelSet ChooseKernelSet(const char* reference_variable) {
  if (reference_variable != nullptr && *reference_variable != '\0' &&
      std::strcmp(reference_variable, "0") != 0) {
    return KernelSet::kReference;
  }
  for (KernelSet set : {KernelSet::kAvx2, KernelSet::kSse2}) {
    if (KernelSetRuns(set)) return set;
  }
  return KernelSet::kPortable;
}

KernelSet ProcessKernelSet() {
  // Process-wide on purpose: every loop of one run must come from the same
  // set, and the environment and the processor do not change under a
  // process.  Made on first use, after main has started.
  static const KernelSet set = ChooseKernelSet(std::getenv(kReferenceVariable));
  return set;
}

const char* KernelSetName(KernelSet set) {
  switch (set) {
    case KernelSet::kReference:
      return "reference";
    case KernelSet::kPortable:
      return "portable";
    case KernelSet::kSse2:
      return "sse2";
    case KernelSet::kAvx2:
      return "avx2";
  }
  return "?";
}

}  // namespace scindor
