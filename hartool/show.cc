/*
 * Prints one header of a Header Array file as CSV, or writes each header to a CSV file of its own
 * in a folder. Both commands go through WriteHeader, which loads one header's values, picks a
 * writer by header type and sends the text to a TextSink. A step that fails returns false with msg
 * filled, and the command then returns kExitError.
 */
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "env/env.h"
#include "env/msg.h"
#include "harfile/describe.h"
#include "hartool/commands.h"
#include "hartool/csv.h"

namespace scindor {
namespace {

// Writes the header at index of har to out as show prints it.
bool WriteHeader(HarDescriptions& har, std::size_t index,
                 const ShowOptions& options, TextSink& out, std::string& msg) {
  // The type and shape come from the listed description, because loading values may alter the
  // loaded copy.
  const THeadRecz& described = *har.headers[index].head;
  std::unique_ptr<THeadRecz> loaded;
  if (!LoadHeaderValues(har, index, loaded, msg)) return false;
  bool ok = false;
  if (described.HeadType == "1C") {
    if (options.matrix || !options.slice.empty()) {
      msg = std::string(options.matrix ? "--matrix" : "--slice") + ": header " +
            HeaderName(described) + " holds strings, not an array";
    } else {
      ok = WriteStringsCsv(*loaded, out, msg);
    }
  } else {
    CellView view;
    std::vector<std::int32_t> fixed;
    // Order matters: ParseSlice needs the dims that MakeCellView fills, and the writers need
    // fixed. The first failure stops the chain, so its msg is the one reported.
    ok = MakeCellView(described, *loaded, view, msg) &&
         ParseSlice(options.slice, view.dims, fixed, msg) &&
         (options.matrix ? WriteMatrixCsv(view, fixed, out, msg)
                         : WriteCellsCsv(view, fixed, out, msg));
  }
  // Reached after a refusal or failed write too. It must follow the writers, since view is built
  // from the loaded values.
  ReleaseHeaderValues(loaded);
  return ok;
}

// A TextSink on a file being written.
class FileSink final : public TextSink {
 public:
  // Keeps a reference only: the File must outlive the sink, and closing it is left to the caller.
  FileSink(File& file, std::string name)
      : file_(file), name_(std::move(name)) {}
  bool Put(std::string_view text, std::string& msg) override {
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // A short count is a failure, just like an error return.
    if (file_.Write(bytes) == static_cast<std::int64_t>(bytes.size())) {
      return true;
    }
    msg = "cannot write " + name_ + " (probably no space)";
    return false;
  }

 private:
  File& file_;
  std::string name_;
};

// A header name made fit to be a file name everywhere: characters that some
// system refuses in a file name become "_".
std::string SafeFileStem(const std::string& name) {
  std::string stem;
  for (char c : name) {
    // The cast keeps bytes from 128 up, which a signed char would make negative and so less than
    // 0x20.
    const bool bad =
        static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
        std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
    stem += bad ? '_' : c;
  }
  return stem;
}

bool MakeFolder(const std::string& dir, std::string& msg) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The result of create_directories is ignored because it is false for a folder that already
  // exists; ec and is_directory decide instead.
  if (!ec && std::filesystem::is_directory(dir, ec)) return true;
  msg = "cannot make folder " + dir + ": " +
        (ec ? ec.message() : std::string("a file of that name exists"));
  return false;
}

}  // namespace

int ShowCommand(const std::string& file, std::string_view header,
                const ShowOptions& options, std::ostream& out, std::string& msg,
                Env& env) {
  HarDescriptions har;
  int index = -1;
  if (!OpenHarFile(file, har, msg, env) ||
      !FindHeader(har, header, index, msg)) {
    return kExitError;
  }
  // FindHeader returning true means only that the search ran without error; a negative index means
  // no match.
  if (index < 0) {
    msg = "no header " + std::string(header) + " in " + file;
    return kExitError;
  }
  StreamSink sink(out, "standard output");
  if (!WriteHeader(har, static_cast<std::size_t>(index), options, sink, msg)) {
    return kExitError;
  }
  out.flush();
  return kExitOk;
}

int ExportCommand(const std::string& file, const std::string& dir,
                  std::ostream& out, std::string& msg, Env& env) {
  HarDescriptions har;
  // The input is opened first, so an unreadable file leaves no new folder behind.
  if (!OpenHarFile(file, har, msg, env) || !MakeFolder(dir, msg)) {
    return kExitError;
  }
  std::set<std::string> used;  // upper case: some systems ignore case
  // Each header is written as soon as it is found: one pass through the
  // file.
  for (std::size_t i = 0;; ++i) {
    bool got = false;
    if (!DescribeNextHeader(har, got, msg)) return kExitError;
    if (!got) break;
    const std::string name = HeaderName(*har.headers[i].head);
    std::string stem = SafeFileStem(name);
    // Each try restarts from the plain stem, so suffixes don't pile up: "A?", "A*" and "A:" give
    // "A_", "A__2" and "A__3".
    for (int k = 2; used.count(UpperCase(stem)) > 0; ++k) {
      stem = SafeFileStem(name) + "_" + std::to_string(k);
    }
    used.insert(UpperCase(stem));
    const std::string path =
        (std::filesystem::path(dir) / (stem + ".csv")).string();
    if (stem != name) {
      out << "Header \"" << name << "\" written as " << stem << ".csv\n";
    }
    std::unique_ptr<File> f = env.Create(path);
    if (!f) {
      msg = "cannot create " + path;
      return kExitError;
    }
    FileSink sink(*f, path);
    if (!WriteHeader(har, i, ShowOptions{}, sink, msg)) return kExitError;
    // Closing can still fail after every Put succeeded, so the file counts as written only once
    // this returns true.
    if (!f->Close()) {
      msg = "cannot write " + path + " (probably no space)";
      return kExitError;
    }
  }
  out << "Wrote " << har.headers.size() << " files to " << dir << '\n';
  return kExitOk;
}

}  // namespace scindor
