// Writes the seed corpora of the fuzz targets:
//   <folder>/readhar/       every seed Header Array file
//   <folder>/run/           the same files (the second input of the run)
//   <folder>/instructions/  the instruction-file seeds
//   <folder>/lazy/, lazy_whole/, stream/, check/   the Header Array files
//                           again (the lazy readers' and the value
//                           stream's input, the checked job's output)
//   <folder>/shares/        shares files
// Usage: make_seeds <folder>   (the sub-folders must exist)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/seeds.h"

namespace {

bool WriteFile(const std::string& path, const scindor::Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()),
          static_cast<std::streamsize>(bytes.size()));
  f.close();
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds <folder>\n";
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<scindor::SeedFile> seeds;
  std::string msg;
  if (!scindor::MakeHarSeeds(seeds, msg)) {
    std::cerr << "make_seeds: " << msg << '\n';
    return 1;
  }
  int written = 0;
  for (const scindor::SeedFile& s : seeds) {
    for (const char* target :
         {"readhar", "run", "lazy", "lazy_whole", "check", "stream"}) {
      if (!WriteFile(folder + "/" + target + "/" + s.name, s.bytes)) {
        std::cerr << "make_seeds: cannot write " << s.name << '\n';
        return 1;
      }
    }
    ++written;
  }
  for (const scindor::SeedFile& s : scindor::BlockSeeds()) {
    for (const char* target : {"lazy", "lazy_whole", "stream"}) {
      if (!WriteFile(folder + "/" + target + "/" + s.name, s.bytes)) {
        std::cerr << "make_seeds: cannot write " << s.name << '\n';
        return 1;
      }
    }
    ++written;
  }
  for (const scindor::SeedFile& s : scindor::InstructionSeeds()) {
    if (!WriteFile(folder + "/instructions/" + s.name, s.bytes)) {
      std::cerr << "make_seeds: cannot write " << s.name << '\n';
      return 1;
    }
  }
  for (const scindor::SeedFile& s : scindor::SharesSeeds()) {
    if (!WriteFile(folder + "/shares/" + s.name, s.bytes)) {
      std::cerr << "make_seeds: cannot write " << s.name << '\n';
      return 1;
    }
  }
  std::cout << "make_seeds: " << written << " Header Array seeds\n";
  return 0;
}
