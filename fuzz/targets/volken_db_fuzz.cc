// volken-db on damaged database files: every command ends with one of its
// exit codes, never a crash; a command that never ends is caught by the
// fuzzer's time limit.
//
// Input: a bundle (fuzz_support.h) with the four files INDEXES.FAT,
// INDEXES.DAT, RECORDS.FAT and RECORDS.DAT (any of them missing) and
// "args", the command and its values separated by blanks ("list 2",
// "find 1 --mode 4 7 FILE.ZIP", "check", "maintain 0", "pack 2", "count").
// The tool's main is built into the target under another name.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"

int VolkenDbToolMain(int argc, char** argv);

namespace {

constexpr const char* kFiles[] = {"INDEXES.FAT", "INDEXES.DAT", "RECORDS.FAT", "RECORDS.DAT"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  volken::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volken;
  const fuzz::Bundle b =
      fuzz::ParseBundle(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Scratch scratch;
  for (const char* f : kFiles)
    if (const std::string* bytes = fuzz::Find(b, f)) scratch.Write(std::string("db/") + f, *bytes);
  scratch.Write("db/.keep", "");

  std::vector<std::string> args = {"volken-db", scratch.path() + "/db"};
  if (const std::string* a = fuzz::Find(b, "args")) {
    size_t from = 0;
    while (from < a->size() && args.size() < 12) {
      size_t end = a->find_first_of(" \t\r\n", from);
      if (end == std::string::npos) end = a->size();
      if (end > from) args.push_back(a->substr(from, end - from));
      from = end + 1;
    }
  }
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int code = VolkenDbToolMain(static_cast<int>(args.size()), argv.data());
  FUZZ_CHECK(code >= 0 && code <= 2, "an exit code other than 0, 1 or 2");
  std::fflush(stdout);
  return 0;
}
