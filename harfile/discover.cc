#include "harfile/discover.h"

#include <algorithm>

#include "env/msg.h"
#include "harfile/headrec.h"
#include "harfile/redetails.h"

namespace scindor {

namespace {

// Loads the slots from the V3 sizes: file dimension k goes to slot 8 - k.
void LoadV3Slots(THeadRecz& h) {
  for (int k = 1; k <= 7; ++k) {
    h.Dims[DimSlot(k)] = k <= h.V3Info.V3NDim ? h.V3Info.V3Dims[k] : 1;
  }
}

// The work of GetHeaderDetails after the description was read; every
// failure here is reported with the header's name in front.
bool FillFromDesc(LaheyFile& file, bool IsFujitsu, THeadRecz& h,
                  const std::vector<std::int32_t>& ints, std::string_view name,
                  std::string& msg) {
  auto I = [&ints](std::size_t k) { return ints[k - 1]; };  // I1, I2, ...
  if (h.HeadType == "03") {
    h.IsV3 = true;
    if (!IsV3Type(h.V3Info.V3Type)) {
      msg = "Unrecognized V3 Data Type " + h.V3Info.V3Type;
      return false;
    }
    h.OrgHeadType = h.V3Info.V3Type;
  } else {
    const std::string& t = h.HeadType;
    // GetDesc has checked the number of integers against the type.
    if (t == "1C") {
      h.OrigNDim = 1;
      h.NStrings = I(2);
      h.LenString = I(3);
      if (h.NStrings < 0 || h.LenString < 0) {
        msg = "Negative size in description record";
        return false;
      }
    } else if (t == "RL" || t == "RE" || t == "DL" || t == "DE") {
      h.IsRealData = true;
      for (int k = 1; k <= 7; ++k) h.Dims[DimSlot(k)] = I(k + 1);
      if (!FindNDim(h.Dims, h.OrigNDim, msg)) return false;
    } else if (t == "2I" || t == "2R") {
      h.Dim1 = I(2);
      h.Dim2 = I(3);
      if (h.Dim1 < 0 || h.Dim2 < 0) {
        msg = "Negative size in description record";
        return false;
      }
    }
    h.OrgHeadType = t;
  }
  const bool details = h.IsV3 ? IsDetailsType(h.V3Info.V3Type)
                              : (h.HeadType == "RE" || h.HeadType == "DE");
  if (details) {
    if (h.IsV3) LoadV3Slots(h);
    if (!GetREData(file, h.REDetails, h.OrigNDim, h.Dims, h.SetElements,
                   h.SetNames, h.IsV3, h.V3Limits, h.V3Info, IsFujitsu, msg)) {
      return false;
    }
  }
  if (h.IsV3) {
    std::string v1type;
    std::string why;
    if (!CouldBeV1Header(h.V3Info, h.V3Limits, v1type, why)) {
      msg = "Cannnot yet process this V3 Data Type \"" + h.V3Info.V3Type +
            "\" at header " + std::string(name) + std::string(kCrLf) + why +
            std::string(kCrLf) +
            "You may need a later program version to read this file";
      return false;
    }
    h.HeadType = v1type;
    LoadV3Slots(h);
    if (h.HeadType == "2I") {
      h.Dim1 = h.Dims[7];
      h.Dim2 = h.Dims[6];
    } else if (!details) {
      // A V3 real header without set details holds its real dimensions:
      // the count comes from the V3 sizes, not from the (absent) details.
      h.OrigNDim = h.V3Info.V3NDim;
    }
  }
  return CompleteHeaderRecord(&h, msg);
}

}  // namespace

bool GetHeaderRecord(LaheyFile& file, THeadRecz* header, bool IsFujitsu,
                     bool& got_header, std::string& msg) {
  got_header = false;
  msg.clear();
  if (IsNilError(header, msg)) return Fail(msg, "GetHeaderRecord");
  std::string name;
  bool found = false;
  if (!GetHead(file, IsFujitsu, name, found, msg)) {
    return Fail(msg, "GetHeaderRecord");
  }
  if (!found) return true;
  bool got_details = false;
  if (!GetHeaderDetails(file, name, IsFujitsu, header, got_details, msg)) {
    return Fail(msg, "GetHeaderRecord");
  }
  if (!got_details) {
    msg.insert(0,
               "Bad details at header \"" + name + "\"" + std::string(kCrLf));
    return Fail(msg, "GetHeaderRecord");
  }
  got_header = true;
  return true;
}

bool GetHeaderDetails(LaheyFile& file, std::string_view name, bool IsFujitsu,
                      THeadRecz* header, bool& got_details, std::string& msg) {
  msg.clear();
  got_details = false;
  if (IsNilError(header, msg)) return Fail(msg, "GetHeaderDetails");
  THeadRecz& h = *header;
  h = THeadRecz{};
  h.Header = std::string(name);
  std::vector<std::int32_t> ints;
  if (!GetDesc(file, IsFujitsu, h.HeadType, h.StorageMethod, h.LongName, ints,
               h.V3Limits, h.V3Info, msg)) {
    AddLevel(msg, "GetHeaderDetails");
    return true;
  }
  got_details = true;
  if (!FillFromDesc(file, IsFujitsu, h, ints, name, msg)) {
    NameEndOfFile(msg);  // the file ends inside the header's set details
    msg.insert(0, "At header " + std::string(name) + std::string(kCrLf));
    return Fail(msg, "GetHeaderDetails");
  }
  return true;
}

bool CompleteHeaderRecord(THeadRecz* header, std::string& msg) {
  msg.clear();
  if (IsNilError(header, msg)) return Fail(msg, "CompleteHeaderRecord");
  THeadRecz& h = *header;
  h.Header = NormaliseHeaderName(h.Header);
  h.LongName = CleanLongName(h.LongName).substr(0, kLongNameLen);
  if (h.HeadType == "RL" || h.HeadType == "DL") {
    h.IsRealData = true;
    h.HasSetDetails = false;
    if (!TurnRLtoRE(&h, msg)) return Fail(msg, "CompleteHeaderRecord");
  }
  if (h.OrgHeadType == "??" || h.OrgHeadType.empty())
    h.OrgHeadType = h.HeadType;
  if (h.HeadType == "1C") {
    h.OrigNDim = 1;
    h.DimText =
        std::to_string(h.NStrings) + " length " + std::to_string(h.LenString);
    h.DimSizeText = h.DimText;
  } else if (h.HeadType == "2I" || h.HeadType == "2R") {
    h.Dims.fill(1);
    h.TotalSize = std::int64_t{h.Dim1} * h.Dim2;
    h.OrigNDim = 1;
    if (h.Dim1 != 1 && h.Dim2 != 1) {
      h.OrigNDim = 2;
      h.Dims[7] = h.Dim1;
      h.Dims[6] = h.Dim2;
      h.DimText = std::to_string(h.Dim1) + "*" + std::to_string(h.Dim2);
    } else if (h.Dim2 != 1) {
      h.Dims[7] = h.Dim2;
      h.DimText = std::to_string(h.Dim2);
    } else if (h.Dim1 != 1) {
      h.Dims[7] = h.Dim1;
      h.DimText = std::to_string(h.Dim1);
    } else {
      h.DimText = "1";
    }
    h.DimSizeText = h.DimText;
  } else if (h.HeadType == "RE" || h.HeadType == "DE") {
    h.IsRealData = true;
    h.HasSetDetails = true;
    h.TotalSize = DimProduct(h.Dims);
    h.DimText = DimDescription(h.Dims, h.SetNames, h.OrigNDim, false);
    h.DimSizeText = DimDescription(h.Dims, h.SetNames, h.OrigNDim, true);
    if (h.LongName.empty()) {
      h.LongName = h.REDetails.CoefName.substr(
          0, std::min(h.REDetails.CoefName.size(), kLongNameLen));
    }
    if (h.LongName == "?") h.LongName = " ";
  } else {
    msg = "Unrecognized Header Type \"" + h.HeadType + "\"";
    return Fail(msg, "CompleteHeaderRecord");
  }
  return true;
}

bool CheckSetSizes(const THeadRecz& header, std::string& msg) {
  msg.clear();
  if (header.HeadType != "RE" && header.HeadType != "DE") return true;
  const int ndim = std::min(header.OrigNDim, 7);
  for (int c = 2; c <= ndim; ++c) {
    const std::string& name = header.SetNames[DimSlot(c)];
    if (name.empty()) continue;
    for (int e = 1; e < c; ++e) {
      if (header.SetNames[DimSlot(e)] == name &&
          header.Dims[DimSlot(e)] != header.Dims[DimSlot(c)]) {
        msg = "Header " + header.Header + " has two sets named " + name +
              " with different sizes.";
        return false;
      }
    }
  }
  return true;
}

}  // namespace scindor
