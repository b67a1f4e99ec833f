// Area list files: the reader of an AREALST file (through the list blocks)
// and MatchAreaList on what it builds, and on the raw bytes.
//
// Input: 2 bytes area number, 2 bytes group number, then the area list
// file.
#include <cstdint>
#include <memory>
#include <string>

#include "core/context.h"
#include "fuzz_support.h"
#include "lists/file_lists.h"
#include "template/area_list.h"

namespace {

using namespace volken;

// Holds for any list text, even raw bytes: it never works out the right answer, only compares
// MatchAreaList with itself after a token is added. The blank before each added token keeps the
// list's own last token from running into it.
void CheckList(const std::string& list, int area, uint16_t group) {
  const bool match = MatchAreaList(list, area, group);
  // Tokens end at a blank: more tokens behind one select more, never fewer.
  if (match) {
    FUZZ_CHECK(MatchAreaList(list + " 1-3 G7", area, group), "a further token lost the area");
  }
  FUZZ_CHECK(MatchAreaList(list + " " + std::to_string(area), area, group),
             "the area's own number does not select it");
  FUZZ_CHECK(MatchAreaList(list + " G" + std::to_string(group), area, group),
             "the area's group does not select it");
  // The upper bound lies beyond 16 bits on purpose: cut to 16 bits, 70000 would become 4464 and
  // every area above that would drop out.
  FUZZ_CHECK(MatchAreaList(list + " 0-70000", area, group), "a range over all does not select");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int area = data[0] | data[1] << 8;
  const uint16_t group = static_cast<uint16_t>(data[2] | data[3] << 8);
  const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);

  for (int a : {area, area + 1, area - 1, 0, 65535})
    if (a >= 0 && a <= 65535) CheckList(text, a, group);

  fuzz::Scratch scratch;
  scratch.Write("areas.lst", text);
  scratch.Write(
      "volken.cfg",
      "BEGIN\r\nEND FILES\r\nBEGIN\r\nAREALST areas.lst\r\nSECURITY 32767\r\nEND FILES\r\n");
  fuzz::SandboxPlatform platform(scratch.path());
  RunContext ctx(platform);
  ctx.stamp = fuzz::SandboxPlatform::FixedTime();
  try {
    std::unique_ptr<FileLists> lists = DecodeFileListCfg(ctx, "volken.cfg");
    FUZZ_CHECK(lists->list_count() == 1, "the list block was not read");
    const FileListDef& d = lists->list(1);
    FUZZ_CHECK(d.area_list.has_value(), "AREALST read no list");
    FUZZ_CHECK(d.area_list->find_first_of(";\r\n") == std::string::npos,
               "the area list holds a comment or a line end");
    for (int a : {area, 0, 65535}) {
      CheckList(*d.area_list, a, group);
      Area ar;
      ar.number = static_cast<uint16_t>(a);
      ar.record.set_name("A");
      ar.record.set_group(static_cast<uint16_t>(group));
      FUZZ_CHECK(lists->SelectListsForArea(ctx, ar) ==
                     (MatchAreaList(*d.area_list, ar.number, group) ? 1 : 0),
                 "the list takes an area its area list does not select, or the reverse");
    }
  } catch (const RunExit&) {
  }
  return 0;
}
