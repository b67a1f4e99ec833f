// Strip table lines: the table a file of any bytes builds, read line by
// line as the run reads it, and the strip set made from it.
#include <cstdint>
#include <string>

#include "config/strip_table.h"
#include "core/context.h"
#include "fuzz_support.h"
#include "text/desc_settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  volken::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volken;
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Line by line, as given.
  StripTableBuilder direct;
  size_t from = 0;
  while (from < text.size()) {
    size_t lf = text.find('\n', from);
    size_t end = lf == std::string::npos ? text.size() : lf + 1;
    if (end - from > 255) end = from + 255;
    direct.AddLine(std::string_view(text).substr(from, end - from));
    from = end;
  }
  const StripTable& t = direct.table();
  FUZZ_CHECK(t.view().size() <= 255, "more than 255 codes");
  FUZZ_CHECK(t.codes[255] == 0, "the table lost its terminating zero");
  const StripSet set = MakeStripSet(t.view());
  FUZZ_CHECK(!set.in[0], "byte 0 in the strip set");
  for (char c : t.view()) FUZZ_CHECK(set.Has(c), "a code of the table not in the set");

  // The same file through the loader, which reads it as the run does.
  fuzz::Scratch scratch;
  scratch.Write("strip.tbl", text);
  fuzz::SandboxPlatform platform(scratch.path());
  RunContext ctx(platform);
  ctx.settings.strip_table = "strip.tbl";
  try {
    const StripTable loaded = LoadStripTable(ctx);
    FUZZ_CHECK(loaded.codes == t.codes, "the loaded table differs from the lines given");
  } catch (const RunExit&) {
    fuzz::Fail("a strip table that exists could not be loaded");
  }
  return 0;
}
