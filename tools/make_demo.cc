// Writes the small Header Array files of the bundled demo, with the
// project's own writer:
//   base.har    sets COM (10 commodities) and REG (3 regions), production by
//               commodity and region, exports by commodity, a commodity
//               share ending in "|" (always duplicated), regional population
//               and a 2 x 3 integer table;
//   prices.har  sets COM and MAR (margins), basic prices by commodity,
//               margin rates by margin and commodity, and input-output flows
//               over COM x COM whose long name ends in "@" (always split).
// Usage: make_demo [folder]   (default: the current folder)
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "env/env.h"
#include "harfile/build.h"
#include "harfile/harfile.h"
#include "harfile/writehar.h"

namespace scindor {
namespace {

// The && keeps a header that failed to build from reaching AddHeaderNil. Both calls get the same
// msg, so the caller reads one text whichever step failed.
bool AddSet(THarFile& file, const std::string& header,
            const std::string& long_name,
            const std::vector<std::string>& elements, std::string& msg) {
  std::unique_ptr<THeadRecz> head;
  return MakeSetHeader(head, header, long_name, elements, msg) &&
         AddHeaderNil(&file, head, msg);
}

// A real header with set details over dims (dimension 1 first), values
// given with dimension 1 varying fastest.
bool AddReal(THarFile& file, const std::string& header,
             const std::string& long_name, const std::vector<SetSpec>& dims,
             const std::vector<float>& values, std::string& msg, Env& env) {
  // Values must hold one number per cell, the product of the set sizes, in the order the callers'
  // loops produce.
  std::unique_ptr<THeadRecz> head;
  return MakeRealHeader(env, head, header, long_name, dims, values, msg) &&
         AddHeaderNil(&file, head, msg);
}

// Fills the table with values that reveal their position: row r, column c, counted from 0, holds
// 10 * (r + 1) + c + 1. A 2 x 3 table reads 11 12 13, then 21 22 23. With more than ten columns,
// values would repeat between rows.
bool AddInts(THarFile& file, const std::string& header,
             const std::string& long_name, std::int32_t rows, std::int32_t cols,
             std::string& msg, Env& env) {
  std::unique_ptr<THeadRecz> head;
  // This check has to come before the loops, which write through head->IntMat.
  if (!MakeIntHeader(env, head, header, long_name, rows, cols, msg))
    return false;
  for (std::int32_t r = 0; r < rows; ++r) {
    for (std::int32_t c = 0; c < cols; ++c) {
      head->IntMat->At(r, c) = 10 * (r + 1) + c + 1;
    }
  }
  return AddHeaderNil(&file, head, msg);
}

// The order here fixes each element's index, and the lengths size the loops that generate values.
const std::vector<std::string> kCom = {"AGR",   "MIN",  "FOOD", "TEX",  "CHEM",
                                       "METAL", "MACH", "UTIL", "CONS", "SERV"};
const std::vector<std::string> kReg = {"NORTH", "SOUTH", "EAST"};
const std::vector<std::string> kMar = {"TRADE", "TRANSPORT"};

// The name left in bad_header is dropped; callers get only the result and msg.
bool WriteFile(const std::string& name, THarFile& file, std::string& msg,
               Env& env) {
  std::string bad_header;
  return WriteHarFile(name, "make_demo", env.NowText(), &file, bad_header, msg,
                      env);
}

// Fills the file in memory and writes it last, so a header that fails returns before WriteFile is
// called.
bool MakeBase(const std::string& name, std::string& msg, Env& env) {
  std::unique_ptr<THarFile> file;
  if (!NewHarFile(file, "make_demo", env.NowText(), msg)) return false;
  std::vector<float> prod;
  std::vector<float> exports;
  std::vector<float> share;
  // COM is dimension 1 of PROD, so commodities run in the inner loop. FOOD (c = 2) in SOUTH (r =
  // 1) gets 200 + 20 = 220 at index 12. Swapping the loops would still give 30 values, but in the
  // wrong cells.
  for (std::size_t r = 0; r < kReg.size(); ++r) {
    for (std::size_t c = 0; c < kCom.size(); ++c) {
      prod.push_back(100.0f * static_cast<float>(r + 1) +
                     10.0f * static_cast<float>(c));
    }
  }
  for (std::size_t c = 0; c < kCom.size(); ++c) {
    exports.push_back(20.0f + static_cast<float>(c));
    // Ten commodities at 0.1 add up to about 1; a change in the length of kCom breaks that.
    share.push_back(0.1f);
  }
  const SetSpec com{"COM", kCom};
  const SetSpec reg{"REG", kReg};
  if (!AddSet(*file, "COM", "Set COM commodities", kCom, msg)) return false;
  if (!AddSet(*file, "REG", "Set REG regions", kReg, msg)) return false;
  if (!AddReal(*file, "PROD", "production by commodity and region", {com, reg},
               prod, msg, env)) {
    return false;
  }
  if (!AddReal(*file, "EXPT", "exports by commodity", {com}, exports, msg,
               env)) {
    return false;
  }
  if (!AddReal(*file, "SHR", "share of each commodity in output|", {com}, share,
               msg, env)) {
    return false;
  }
  // Listed by hand in the order of kReg, so a new region needs a value here too.
  const std::vector<float> pop = {12.5f, 8.0f, 4.25f};
  if (!AddReal(*file, "POP", "population by region", {reg}, pop, msg, env)) {
    return false;
  }
  if (!AddInts(*file, "YRS", "survey years", 2, 3, msg, env)) return false;
  return WriteFile(name, *file, msg, env);
}

bool MakePrices(const std::string& name, std::string& msg, Env& env) {
  std::unique_ptr<THarFile> file;
  if (!NewHarFile(file, "make_demo", env.NowText(), msg)) return false;
  std::vector<float> price;
  std::vector<float> margin;
  std::vector<float> flows;
  for (std::size_t c = 0; c < kCom.size(); ++c) {
    price.push_back(1.0f + 0.5f * static_cast<float>(c));
  }
  // MAR is dimension 1 here, so margins run fastest: each commodity gets 0.05 for TRADE, then 0.10
  // for TRANSPORT.
  for (std::size_t c = 0; c < kCom.size(); ++c) {
    for (std::size_t m = 0; m < kMar.size(); ++m) {
      margin.push_back(0.05f * static_cast<float>(m + 1));
    }
  }
  // The first dimension is i, the second j. Off the diagonal the value depends on i alone, so the
  // matrix is not symmetric: i = 3, j = 0 gives 8, while i = 0, j = 3 gives 5.
  for (std::size_t j = 0; j < kCom.size(); ++j) {
    for (std::size_t i = 0; i < kCom.size(); ++i) {
      flows.push_back(i == j ? 50.0f : 5.0f + static_cast<float>(i));
    }
  }
  const SetSpec com{"COM", kCom};
  const SetSpec mar{"MAR", kMar};
  if (!AddSet(*file, "COM", "Set COM commodities", kCom, msg)) return false;
  if (!AddSet(*file, "MAR", "Set MAR margins", kMar, msg)) return false;
  if (!AddReal(*file, "PBAS", "basic prices", {com}, price, msg, env))
    return false;
  if (!AddReal(*file, "MRGN", "margin rates", {mar, com}, margin, msg, env)) {
    return false;
  }
  if (!AddReal(*file, "FLOW", "input-output flows, always split@", {com, com},
               flows, msg, env)) {
    return false;
  }
  return WriteFile(name, *file, msg, env);
}

}  // namespace
}  // namespace scindor

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  // "out" becomes "out/", ready for a file name to be appended. An empty argument stays empty,
  // since adding a slash would point at the root folder.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::string msg;
  const std::unique_ptr<scindor::Env> env = scindor::NewPosixEnv();
  // Both makers share one signature, so a single loop runs them. The first failure ends the
  // program with status 1, leaving a base.har already written in place.
  for (const auto& [name, make] :
       {std::pair{"base.har", &scindor::MakeBase},
        std::pair{"prices.har", &scindor::MakePrices}}) {
    if (!make(folder + name, msg, *env)) {
      std::cerr << "make_demo: cannot write " << folder << name << ": " << msg
                << '\n';
      return 1;
    }
    std::cout << "Wrote " << folder << name << '\n';
  }
  return 0;
}
