/*
 * Assembles header records in memory, with neither a file read nor one written. The real and
 * integer builders fill a local record, allocate its matrix last and hand it to the caller only
 * once nothing can fail, so a refused call leaves the caller's head as it was. The set builder
 * instead passes the caller's head straight to Create1C. The overload taking values builds on the
 * plain real one and then copies the values in.
 */
#include "harfile/build.h"

#include <algorithm>
#include <utility>

#include "env/msg.h"
#include "harfile/redetails.h"
#include "newdim/memstat.h"
#include "newdim/newdim.h"

namespace scindor {

// Starting at 1 keeps the length usable for an empty list or a list of empty names.
std::int32_t LongestName(const std::vector<std::string>& names) {
  std::int32_t len = 1;
  for (const std::string& s : names) {
    len = std::max(len, static_cast<std::int32_t>(s.size()));
  }
  return len;
}

bool MakeSetHeader(std::unique_ptr<THeadRecz>& head, const std::string& header,
                   const std::string& long_name,
                   const std::vector<std::string>& elements, std::int32_t len,
                   std::string& msg) {
  msg.clear();
  // The count given to Create1C is that of elements, not of this vector, which is one longer.
  PStrVec strings(std::vector<std::string>(1));  // entry 0 unused
  strings->insert(strings->end(), elements.begin(), elements.end());
  if (!Create1C(head, header, long_name, strings,
                static_cast<std::int32_t>(elements.size()), len, msg)) {
    return Fail(msg, "MakeSetHeader");
  }
  return true;
}

bool MakeSetHeader(std::unique_ptr<THeadRecz>& head, const std::string& header,
                   const std::string& long_name,
                   const std::vector<std::string>& elements, std::string& msg) {
  return MakeSetHeader(head, header, long_name, elements, LongestName(elements),
                       msg);
}

bool MakeRealHeader(Env& env, std::unique_ptr<THeadRecz>& head,
                    const std::string& header, const std::string& long_name,
                    const std::vector<SetSpec>& dims, std::string& msg) {
  msg.clear();
  // Must come before the loop, which turns each dimension number into a slot of fixed arrays.
  if (dims.size() > 7) {
    msg = "Header " + header + ": " + std::to_string(dims.size()) +
          " dimensions, at most 7";
    return Fail(msg, "MakeRealHeader");
  }
  auto h = std::make_unique<THeadRecz>();
  h->Header = header;
  h->LongName = long_name;
  h->HeadType = "RE";
  h->StorageMethod = "FULL";
  h->OrigNDim = static_cast<std::int32_t>(dims.size());
  TREDetails& d = h->REDetails;
  d.AcDim = h->OrigNDim;
  d.acdmkn = true;
  d.stknow = true;
  d.CoefName = header;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const int dim = static_cast<int>(i) + 1;
    const std::int32_t size = dims[i].Size();
    // The header's own arrays go by slot, dimension 1 in slot 7 and dimension 2 in slot 6, while
    // those of d go by dimension number.
    h->Dims[DimSlot(dim)] = size;
    d.StName[dim] = dims[i].name;
    // Without elements the size decides: 0 or more is unknown, but the default -1 makes a known
    // set of size 0, whose list holds just the unused entry.
    const bool unknown = dims[i].elements.empty() && dims[i].size >= 0;
    d.RDelst[dim] = unknown ? 'u' : 'k';
    d.elno[dim] = size;
    h->SetNames[DimSlot(dim)] = dims[i].name;
    if (unknown) continue;
    auto list = std::make_shared<StringVec>(1);  // entry 0 unused
    list->insert(list->end(), dims[i].elements.begin(), dims[i].elements.end());
    h->SetElements[DimSlot(dim)] = std::move(list);
  }
  // Needs the sizes set above.
  if (!AllocMat7(env, h->HeadMat, h->Dims, msg))
    return Fail(msg, "MakeRealHeader");
  head = std::move(h);
  return true;
}

bool MakeRealHeader(Env& env, std::unique_ptr<THeadRecz>& head,
                    const std::string& header, const std::string& long_name,
                    const std::vector<SetSpec>& dims,
                    const std::vector<float>& values, std::string& msg) {
  std::unique_ptr<THeadRecz> h;
  // The message already ends in this function's level, so none is added.
  if (!MakeRealHeader(env, h, header, long_name, dims, msg)) return false;
  const std::int64_t cells = h->HeadMat.NumElements();
  if (cells != static_cast<std::int64_t>(values.size())) {
    msg = "Header " + header + ": " + std::to_string(values.size()) +
          " values for " + std::to_string(cells) + " cells";
    return Fail(msg, "MakeRealHeader");
  }
  // A flat copy is enough, as the cells lie together with dimension 1 varying fastest.
  std::copy(values.begin(), values.end(), h->HeadMat.Data());
  head = std::move(h);
  return true;
}

bool MakeIntHeader(Env& env, std::unique_ptr<THeadRecz>& head,
                   const std::string& header, const std::string& long_name,
                   std::int32_t rows, std::int32_t cols, std::string& msg) {
  msg.clear();
  auto h = std::make_unique<THeadRecz>();
  h->Header = header;
  h->LongName = long_name;
  h->HeadType = "2I";
  h->StorageMethod = "FULL";
  h->Dim1 = rows;
  h->Dim2 = cols;
  if (!AllocArr1(env, h->IntMat, rows, cols, msg))
    return Fail(msg, "MakeIntHeader");
  head = std::move(h);
  return true;
}

}  // namespace scindor
