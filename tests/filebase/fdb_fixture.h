// Installations with file bases, runs of build/volken and
// build/volken-faulty on them, and the file base read back as records.
#ifndef VOLKEN_TESTS_FILEBASE_FDB_FIXTURE_H_
#define VOLKEN_TESTS_FILEBASE_FDB_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installation_fixture.h"
#include "record_bytes.h"
#include "test_support.h"

namespace volken::test {

// An area's three files as records.
using Base = FileBaseFiles;

// What an update without reformatting makes of `old`: the records in order
// (header text records dropped when `drop_header_text`), each description
// once with its zero byte, offsets in both records, -1 for an empty
// description, and no index record for header records beyond the old index.
inline Base PlainUpdate(const Base& old, bool drop_header_text) {
  Base out;
  size_t x = 0;
  for (const std::string& h : old.hdr) {
    std::string desc = TextAt(old.txt, I32At(h, 170));
    if (drop_header_text && IsHeaderText(h)) {
      ++x;
      continue;
    }
    int32_t off = -1;
    if (!desc.empty()) {
      off = static_cast<int32_t>(out.txt.size());
      out.txt += desc;
      out.txt += '\0';
    }
    out.hdr.push_back(WithI32(h, 170, off));
    if (x < old.idx.size()) out.idx.push_back(WithI32(old.idx[x], 37, off));
    ++x;
  }
  return out;
}

inline bool operator==(const Base& a, const Base& b) {
  return a.hdr == b.hdr && a.idx == b.idx && a.txt == b.txt;
}

// A snapshot of a directory: every file by its path there.
using Files = std::map<std::string, std::string>;

// Area n's three files in a snapshot of fdb/ ("<missing>" for one that is
// not there).
inline Files AreaOf(const Files& all, int n) {
  Files out;
  for (const char* kind : {"hdr", "idx", "txt"}) {
    const std::string name = std::string(kind) + "/fdb" + std::to_string(n) + "." + kind;
    auto it = all.find(name);
    out[name] = it == all.end() ? "<missing>" : it->second;
  }
  return out;
}

// Puts fdb/ below `dir` back as `snapshot` holds it, nothing else in it.
inline void PutBaseBack(const std::string& dir, const Files& snapshot) {
  std::filesystem::remove_all(dir + "/fdb");
  for (const auto& [name, bytes] : snapshot) WriteFile(dir + "/fdb/" + name, bytes);
}

using FileBaseTest = InstallationTest;

}  // namespace volken::test

#endif  // VOLKEN_TESTS_FILEBASE_FDB_FIXTURE_H_
