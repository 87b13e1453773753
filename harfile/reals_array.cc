// The array a real header's values are held in: checked against the
// header's sizes before a writer walks it, allocated (or only checked)
// before a reader fills it.
#include <string>

#include "harfile/harfile.h"
#include "harfile/reals_parts.h"
#include "newdim/newdim.h"

namespace scindor::reals {

bool SlabMatchesDims(const THeadRecz& h, std::string& msg) {
  const TMat7Rec& m = h.HeadMat;
  for (int k = 1; k <= 7; ++k) {
    if (h.Dims[k] < 0) {
      msg = "Dimension < 0";
      return false;
    }
  }
  bool same = m.Data() != nullptr || m.NumElements() == 0;
  for (int k = 1; k <= 7 && same; ++k) same = m.Dims[k] == h.Dims[k];
  if (same && m.NumElements() == SlabCount7(h.Dims)) return true;
  msg = "HeadMat sizes (" + DimsText(m.Dims) + ") differ from header sizes (" +
        DimsText(h.Dims) + ")";
  return false;
}

bool ReaderArray(Env& env, THeadRecz& h, ValueUse use, std::string& msg,
                 SlabFill fill) {
  if (use == ValueUse::kKeepDoubles && IsDoubleHead(h)) {
    return AllocMat7UK(env, h.HeadMat, h.Dims, ElemKind::Double, msg,
                       SlabFill::kZero, h.Spares.lock().get());
  }
  if (use != ValueUse::kCheckOnly) {
    return AllocMat7UK(env, h.HeadMat, h.Dims, ElemKind::Real, msg, fill,
                       h.Spares.lock().get());
  }
  // Values checked and left on file are held, if ever, only when written;
  // their memory is tested then (see ReadMoreIntoHarFile).
  return CheckAllocMat7UK(env, h.Dims, ElemKind::Real, msg,
                          MemoryTest::kWhenHeld);
}

}  // namespace scindor::reals
