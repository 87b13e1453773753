// The in-memory Header Array file: one header (THeadRecz), the file with its
// header list and standard headers (THarFile), and the small helpers every
// part of the Header Array module uses.
//
// A header is a named array with a type code, a storage method, up to seven
// dimensions and, for real data, set details.  Per-dimension arrays of a
// header are "slot" arrays indexed 1..7 (index 0 unused), held reversed and
// right-aligned: slot i holds file dimension 8 - i, so a header's first
// dimension is slot 7, and slots beyond its dimensions hold size 1.
//
// Type codes: "1C" strings, "2I" integer matrix, "2R" real matrix, "RL"/"RE"
// real arrays without/with set details, "DL"/"DE" their double-precision
// forms; V3 codes "rl", "re", "dl", "de", "il", "ie", "cl", "ce".  After
// reading, real headers are always held as "RE" or "DE".  Storage methods
// "FULL" and "SPSE".
#ifndef SCINDOR_HARFILE_HARFILE_H_
#define SCINDOR_HARFILE_HARFILE_H_

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harfile/rdv3.h"
#include "harfile/redetails.h"
#include "newdim/memstat.h"
#include "newdim/newdim.h"

namespace scindor {

// Fixed widths.
inline constexpr std::size_t kHeaderNameLen = 4;
inline constexpr std::size_t kLongNameLen = 70;
inline constexpr std::size_t kSetNameLen = 12;
inline constexpr std::size_t kElementNameLen = 12;
inline constexpr std::size_t kCoefNameLen = 15;

// Most headers in the list of a THarFile.
inline constexpr std::int32_t kMaxHeaders = 10050;

// Identification of this module, written into "XXCR".
inline constexpr std::string_view kHarfileId = "HARFILE 28/May/2015";
// Compiler name written into "XXCP" (at most 6 upper-case characters).
inline constexpr std::string_view kCompilerName = "GNUCPP";

// Replacement for a non-finite real read from a file.
inline constexpr float kBadRealValue = 424242.0f;

struct ValuesOnFile;
struct SplitPlan;

// One header in memory.  Move-only; owns its data.
struct THeadRecz {
  std::string Header;              // 4 characters, upper case
  std::string LongName;            // at most 70 characters
  std::string OrgHeadType = "??";  // type as found on file; "??" = unknown
  std::string StorageMethod;       // "FULL" or "SPSE"
  std::int32_t NStrings = 0;       // 1C: number of strings
  std::int32_t LenString = 0;      // 1C: length of every string
  std::int32_t Dim1 = 0;           // 2I, 2R: first dimension as on file
  std::int32_t Dim2 = 0;           // 2I, 2R: second dimension as on file
  // Dimensions in use, 0..7 (0: one value); up to 15 after reading V3 set
  // details, which cannot then be written.
  std::int32_t OrigNDim = 0;
  SlotInts Dims{1, 1, 1, 1, 1, 1, 1, 1};  // [1..7] slot sizes
  std::string HeadType;                   // type held in memory
  TREDetails REDetails;                   // set details of a real header
  TV3Limits V3Limits;                     // name lengths of the layout read
  TV3Info V3Info;                         // the V3 header's own description
  IntVec V3Ints;                          // flat V3 integers, until transferred
  SingleVec V3Reals;                      // flat V3 reals, until transferred
  IntArr IntMat;                          // 2I data, Dim1 rows x Dim2 columns
  SlotElements SetElements;    // [1..7] element names of each slot's set
  SlotNames SetNames;          // [1..7] set name of each slot, <= 12
  SlotInts SetNums{};          // [1..7] set-store numbers
  PStrVec Strings;             // 1C data, entries 1..NStrings
  TMat7Rec HeadMat;            // real data; level sizes = Dims slots
  std::string DimText;         // e.g. REG*COM
  std::string DimSizeText;     // e.g. 3*4
  std::int64_t TotalSize = 0;  // product of the dimensions
  bool IsRealData = false;
  bool HasSetDetails = false;
  bool IsV3 = false;
  // Singles stored in the order of the array (what this program writes):
  // full storage whose blocks, as read, ran through the array in order, one
  // run of the slab each, or sparse storage whose positions ascend.
  bool TiledValues = false;
  // Of a sparse payload of singles only checked: the count of its values
  // that are non-zero once read (IsNonZero), -1 when not known.
  std::int64_t StoredNonZero = -1;
  // Where the real values come from when they are not held (HeadMat nil):
  // the file they were read from, checked and left there, or another
  // header's values that they are made from by a split.  At most one is
  // set; see harfile/values.h, which follows them.  WriteHead has the
  // values of such a header read or made for its write only, so that a
  // file is written holding the values of one header at a time.
  std::shared_ptr<const ValuesOnFile> OnFile;
  std::shared_ptr<const SplitPlan> MadeBy;
  // The cache whose blocks the real values are made in, given by whoever
  // holds the header (a run writing it, a reader holding its file open);
  // none, or gone: a block of their own.
  std::weak_ptr<SpareBlocks> Spares;
};

// A Header Array file in memory.  Owns its headers.
struct THarFile {
  // The ordinary headers in file order.  0-based: header number i (1-based,
  // as in messages) is Headers[i - 1]; use At(i).
  std::vector<std::unique_ptr<THeadRecz>> Headers;
  std::unique_ptr<THeadRecz> CreationHeader;  // "XXCD"
  std::unique_ptr<THeadRecz> ProgramHeader;   // "XXCR"
  std::unique_ptr<THeadRecz> CompilerHeader;  // "XXCP"
  std::unique_ptr<THeadRecz> HistoryHeader;   // "XXHS"
  std::unique_ptr<THeadRecz> FFHeader;        // "XXFF": kept, never written
  bool IsOldLahey = false;  // Old Lahey markers; false: New Fujitsu

  std::int32_t NumHeaders() const {
    return static_cast<std::int32_t>(Headers.size());
  }
  std::unique_ptr<THeadRecz>& At(std::int32_t i) { return Headers[i - 1]; }
  const std::unique_ptr<THeadRecz>& At(std::int32_t i) const {
    return Headers[i - 1];
  }
};

// The marker convention of a new file (NewHarFile), and of every file
// written with WriteOptions::default_markers: New Fujitsu.
inline constexpr bool kDefaultFujitsu = true;

// How files are written.  Built once by whoever writes (the program from
// the user's settings, UserWriteOptions in app/write_options.h; a tool or
// test as it likes) and passed down to every writer.
struct WriteOptions {
  // Percentage of zero values above which a real header is written sparse:
  // 60 by default, 100 never, 0 always (where sparse storage can hold it).
  std::int32_t sparse_threshold = 60;
  // True: every file is written in the default convention (kDefaultFujitsu)
  // and says so; false: each file in the convention its own record names
  // (IsOldLahey), as the program writes what it read.
  bool default_markers = true;
  // Threads a large split may make its leaves on (newdim/split_pool.h);
  // 1: the caller's alone.  The output is the same either way.
  std::int32_t split_threads = 1;
};

// ---- Type predicates (a null header gives false) ----
bool Is1CHeader(const THeadRecz* h);        // HeadType "1C"
bool IsRealHeader(const THeadRecz* h);      // HeadType "RE" or "RL"
bool IsIntegerType(std::string_view code);  // "2I", "il", "ie"
bool IsCharType(std::string_view code);     // "1C", "cl", "ce"
bool IsRealType(std::string_view code);     // "2R","RL","RE","rl","re"
bool IsDoubleType(std::string_view code);   // "dl", "de"
bool IsDetailsType(std::string_view code);  // "RE","re","de","ie","ce"
bool IsV3Type(std::string_view code);       // the eight V3 codes
// The same on a header's HeadType.
bool IsIntegerType(const THeadRecz* h);
bool IsCharType(const THeadRecz* h);
bool IsRealType(const THeadRecz* h);
bool IsDoubleType(const THeadRecz* h);
bool IsDetailsType(const THeadRecz* h);
bool IsV3Type(const THeadRecz* h);
// The name, normalised, begins with "XX".
bool IsReservedHeader(std::string_view name);
// The standard headers, each kept by the reader in its own slot of
// THarFile, never among Headers: those a file's writer makes itself
// ("XXCD" creation date, "XXCR" program, "XXCP" compiler, "XXHS" history)
// and "XXFF", kept but never written.  The stored name, compared exactly.
bool IsStandardHeaderName(std::string_view name);
bool IsReservedHeader(const THeadRecz* h);

// ---- Dimension helpers ----
// Position of the last file dimension whose size is not 1, at least 1.
// A negative size met first fails with "Dimension < 0 [FindNDim]".
[[nodiscard]] bool FindNDim(const SlotInts& slots, std::int32_t& ndim,
                            std::string& msg);
std::int64_t DimProduct(const SlotInts& slots);
// Slot 7 down to slot 8 - count, set names (or sizes) joined by "*"; "1"
// for count 0.
std::string DimDescription(const SlotInts& slots, const SlotNames& set_names,
                           std::int32_t count, bool sizes_only);
// True when min <= value <= max; else the "too small=/too large=" message.
[[nodiscard]] bool CheckRange(std::int64_t value, std::int64_t min,
                              std::int64_t max, std::string_view what,
                              std::string& msg);

// ---- Header-name rules ----
// Keeps characters '!'..'~', upper case, first 4, blank-padded to 4.
std::string NormaliseHeaderName(std::string_view name);
// Normalises header (blanks removed, NormaliseHeaderName) and checks it.
// On failure header holds the name as far as it was normalised.
[[nodiscard]] bool CheckHeaderName(std::string& header, std::string& msg);

// ---- Fixed-width string helpers ----
std::string TrimRight(std::string_view s);   // drops trailing blanks
std::string FilterName(std::string_view s);  // TrimRight, keep A-Za-z0-9@_
std::string PadChars(std::string_view s, std::size_t n);  // cut or pad
std::string CleanLongName(std::string_view s);

// ---- Non-finite reals ----
// Replace infinity or NaN by 424242.0; true when they did.  Inline: they
// run once per value read.
inline bool FixBadSingle(float& v) {
  if ((std::bit_cast<std::uint32_t>(v) & 0x7F800000u) == 0x7F800000u) {
    v = kBadRealValue;
    return true;
  }
  return false;
}
inline bool FixBadDouble(double& v) {
  constexpr std::uint64_t kExp = 0x7FF0000000000000ull;
  if ((std::bit_cast<std::uint64_t>(v) & kExp) == kExp) {
    v = kBadRealValue;
    return true;
  }
  return false;
}

// ---- The header list and standard headers ----
// Creates an empty file with its standard headers.  Suffix " [NewHarFile]".
[[nodiscard]] bool NewHarFile(std::unique_ptr<THarFile>& HarFile,
                              std::string_view ProgName,
                              std::string_view DateTime, std::string& msg);
// Completes HeadRec and appends it; on success HeadRec becomes null.  On
// failure (" [AddHeaderNil]") it stays with the caller.
[[nodiscard]] bool AddHeaderNil(THarFile* HarFile,
                                std::unique_ptr<THeadRecz>& HeadRec,
                                std::string& msg);
// Makes sure "XXHS", "XXCD" and "XXCR"/"XXCP" exist.
[[nodiscard]] bool CompleteHarFile(THarFile* HarFile, std::string& msg);
[[nodiscard]] bool CreateHistoryHeader(THarFile* HarFile, std::string& msg);
[[nodiscard]] bool SetCreationDateHeader(THarFile* HarFile,
                                         std::string_view DateTime,
                                         std::string& msg);
[[nodiscard]] bool SetCreatingProgHeader(THarFile* HarFile,
                                         std::string_view ProgName,
                                         std::string& msg);
// Moves headers whose stored name begins with "XX" to the front.
void MoveReservedFirst(THarFile* HarFile);
// False only when HarFile is null; msg names the first illegal or duplicate
// header name.  Accepted names are put in normal form.
[[nodiscard]] bool CheckHarFile(THarFile* HarFile, std::string& msg);
// Builds a complete "1C" header; takes Strings (entries 1..NStrings), which
// becomes null.  A header already in HeadRec is freed first.
[[nodiscard]] bool Create1C(std::unique_ptr<THeadRecz>& HeadRec,
                            std::string_view Name, std::string_view LongName,
                            PStrVec& Strings, std::int32_t NStrings,
                            std::int32_t LenString, std::string& msg);
// Frees a header and all it owns; never fails.
bool FreeHead(std::unique_ptr<THeadRecz>& HeadRec, std::string& msg);
// Frees a file and all its headers; never fails.
bool FreeHarData(std::unique_ptr<THarFile>& HarFile, std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_HARFILE_HARFILE_H_
