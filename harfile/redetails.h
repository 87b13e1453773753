// Set details of real headers ("RE", "DE"; V3 "re", "de", "ie").
//
// On file the set details are one data record (after the 4-byte blank head,
// fields back to back, no gaps):
//   SetsToRead  int32   number of element-name lists that follow
//   acdmkn      logical (-1 true, 0 false; any non-zero reads as true)
//   AcDim       int32   0..15
//   coefficient name    CoefNameLength chars (12 in V1)
//   stknow      logical
//   set names           AcDim x SetNameLength chars
//   statuses            AcDim x 1 char ('k', 'u', 'e'; 'n' read as 'u')
//   sizes               AcDim x int32 (V1) or AcDim x int64 (V3)
//   NEltrd      int32
//   element names       NEltrd x ElementLength chars
// followed by one element-name list (a string list) for each 'k' dimension
// whose set name has not occurred at an earlier 'k' dimension.
//
// Dimension i of a header lives in slot 8 - i of the header's slot arrays
// (Dims, SetNames, SetElements); the routines here take and fill those slot
// arrays directly.  The per-dimension fields of TREDetails are indexed by
// dimension (1..7, or 1..15 for the All* fields); index 0 is unused.
#ifndef SCINDOR_HARFILE_REDETAILS_H_
#define SCINDOR_HARFILE_REDETAILS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lheyfile/lheyfile.h"
#include "newdim/newdim.h"

namespace scindor {

struct THeadRecz;
struct TV3Limits;
struct TV3Info;

// A list of element names: entries 0..N, used from 1 (entry 0 is empty).
using StringVec = std::vector<std::string>;
// An element-name list shared by every slot that carries the same set.
using SharedStrings = std::shared_ptr<StringVec>;

// Slot arrays: index 1..7 (slot i = file dimension 8 - i); index 0 unused.
using SlotInts = Sizes7;  // the same layout as TMat7Rec::Dims
using SlotNames = std::array<std::string, 8>;
using SlotElements = std::array<SharedStrings, 8>;

// Slot of file dimension d (1..7) and the reverse.
constexpr int DimSlot(int d) { return 8 - d; }

// Set details of a real header.  Short fields (StName, RDelst, CoefName,
// eltnam, elno) are the ones used after reading and the only ones written;
// the All* and Full* fields keep what was read.
struct TREDetails {
  std::int32_t AcDim = 0;                 // dimensions described, 0..15
  std::array<std::string, 8> StName;      // [1..7] set names, <= 12 chars
  std::array<char, 8> RDelst{};           // [1..7] 'k', 'e' or 'u'
  bool stknow = false;                    // the set names are known
  std::int32_t NEltrd = 0;                // single-element names in eltnam
  std::string CoefName;                   // <= 15 chars
  bool acdmkn = false;                    // AcDim is known
  std::array<std::string, 8> eltnam;      // [1..7] names of 'e' dims, in order
  std::array<std::int32_t, 8> elno{};     // [1..7] size, or element no. for 'e'
  std::array<std::string, 16> AllStName;  // [1..15] <= 40 chars
  std::array<char, 16> AllRDelst{};       // [1..15]
  std::string FullCoefName;               // <= 40 chars
  std::array<std::string, 16> AllEltnam;  // [1..15] <= 40 chars
  std::array<std::int64_t, 16> AllElno{};  // [1..15]
};

// Longest name held in the All* fields and FullCoefName.
inline constexpr std::int32_t kMaxFullName = 40;

// Reads the set-details record and the element-name lists that follow it.
// Dims are the header's slot sizes (V1); a V3 header takes its list sizes
// from Info.  Fills Details and the slots of SetElements (a repeated 'k' set
// shares the vector of its first dimension).  Suffix " [GetOrgREData]".
// A record too short for its fields, a name longer than 40 characters,
// NEltrd outside 0..15 or sizes that cannot be held are refused.
[[nodiscard]] bool GetOrgREData(LaheyFile& file, const SlotInts& Dims,
                                TREDetails& Details, SlotElements& SetElements,
                                bool IsV3, const TV3Limits& Limits,
                                const TV3Info& Info, bool IsFujitsu,
                                std::string& msg);

// Moves what was read into the header's fields: blanks "Unk<size>" names of
// 'u' dimensions, OrigNDim = AcDim, SetNames from StName (or the element of
// an 'e' dimension).  Cannot fail.
bool TransferREData(TREDetails& Details, std::int32_t& OrigNDim,
                    const SlotElements& SetElements, SlotNames& SetNames,
                    const SlotInts& Dims, std::string& msg);

// GetOrgREData then TransferREData.  Suffix " [GetREData]".
[[nodiscard]] bool GetREData(LaheyFile& file, TREDetails& Details,
                             std::int32_t& OrigNDim, const SlotInts& Dims,
                             SlotElements& SetElements, SlotNames& SetNames,
                             bool IsV3, const TV3Limits& Limits,
                             const TV3Info& Info, bool IsFujitsu,
                             std::string& msg);

// Writes the set-details record (V1 form) and one V1 string record per
// distinct 'k' set.  Suffix " [WriteOrgREData]".  Dimensions above 7 (only
// possible for details read from V3) are refused: they have no short fields.
[[nodiscard]] bool WriteOrgREData(LaheyFile& file, const TREDetails& Details,
                                  const SlotInts& Dims,
                                  const SlotElements& SetElements,
                                  bool IsFujitsu, std::string& msg);

// True when the header's set details can be written.  On refusal msg is the
// reason + " Header:"..." HeadType:"..." OrgHeadType:"..." [ValidREDetails]".
[[nodiscard]] bool ValidREDetails(const THeadRecz* HeadRec, std::string& msg);

// Gives an "RL"/"DL" header blank details ('u' statuses, AcDim = OrigNDim)
// and the type "RE"/"DE".  Suffix " [TurnRLtoRE]".
[[nodiscard]] bool TurnRLtoRE(THeadRecz* HeadRec, std::string& msg);

// Turns a "2R" matrix read by Get2RData (Dim2 rows of Dim1 values, row c
// holding column c of the header) into HeadMat and the type "RL".  With two
// or more rows and columns the matrix storage is taken over without a copy;
// Mat is nil afterwards in every case.  Non-finite values become 424242.0.
// Suffix " [Turn2RtoRL]".
[[nodiscard]] bool Turn2RtoRL(Env& env, THeadRecz& HeadRec, TMat2Root& Mat,
                              std::string& msg);

// Sets the set of dimension Dim (1..7) of a header under construction.
// Elements (entries 0..NumElements) is copied when given; null gives no
// element names (status 'u').  An 'e' status is kept.
// Suffix " [StoreSetDetails2]".
[[nodiscard]] bool StoreSetDetails2(THeadRecz& HeadRec, std::int32_t Dim,
                                    std::string_view SetName,
                                    const StringVec* Elements,
                                    std::int32_t NumElements, std::string& msg);

// Names every blank set name "Unk<size>" and sets stknow; Incomplete tells
// whether some names were known while others were not (see the .cc).
void FillUnkSetNames(TREDetails& Details, bool& Incomplete,
                     const SlotInts& Dims);

// Status of dimension i (1..7) of a header; '\0' outside that range.
char GetRDelst(const THeadRecz& HeadRec, std::int32_t i);

}  // namespace scindor

#endif  // SCINDOR_HARFILE_REDETAILS_H_
