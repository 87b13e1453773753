// Which build of the hot loops over values a process runs.
//
// Each hot operation (decoding a run of stored singles, the split's leaf
// loop, the sparse writer's scan for non-zero values) has a plain reference
// implementation in its main file and faster variants beside it in an
// internal file (harfile/reals_fast.cc, newdim/split_fast.cc), all behind the
// reference's signature and all giving its results bit for bit.  A
// KernelSet names one variant of each operation; the process picks its set
// once (ProcessKernelSet), and the tests run every set that the machine can.
#ifndef SCINDOR_ENV_KERNELS_H_
#define SCINDOR_ENV_KERNELS_H_

// The variants built with x86-64 instruction sets (SSE2, AVX2), each
// function built for its own target so that the rest of the program stays
// portable.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SCINDOR_X86_KERNELS 1
#endif

namespace scindor {

enum class KernelSet {
  kReference,  // the plain loops of the main files
  kPortable,   // plain C++ laid out for the compiler to vectorise
  kSse2,       // kPortable, with the scan written in SSE2 instructions
  kAvx2,       // the loops built for AVX2, the scan in AVX2 instructions
};

// The environment variable that, set to anything but "" or "0", makes the
// process run the reference loops: the same output, more slowly, with no
// instruction-set code involved.
inline constexpr char kReferenceVariable[] = "SCINDOR_REFERENCE";

// True when this build has the set and this machine's processor (and
// operating system) can run it.
bool KernelSetRuns(KernelSet set);

// The set a process runs, given the value of kReferenceVariable (null when
// it is not set): the reference when that value forces it, else the widest
// set that KernelSetRuns.
KernelSet ChooseKernelSet(const char* reference_variable);

// The set this process runs: ChooseKernelSet on the real environment,
// called once, on first use (never during static initialisation), and the
// same for the rest of the process.
KernelSet ProcessKernelSet();

// "reference", "portable", "sse2" or "avx2".
const char* KernelSetName(KernelSet set);

}  // namespace scindor

#endif  // SCINDOR_ENV_KERNELS_H_
