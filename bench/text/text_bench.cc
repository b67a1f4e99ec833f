// The description steps the file pass runs once per file record: reformat,
// trim and the FILES.BBS and list layouts.
#include <benchmark/benchmark.h>

#include <string>

#include "text/blank_trim.h"
#include "text/desc_layout.h"
#include "text/desc_settings.h"
#include "text/desc_strip.h"
#include "text/desc_wrap.h"

namespace volken {
namespace {

// Carries work for the reformatter: leading and repeated blanks, runs of punctuation, hard line
// ends, and the high bytes \xb0 to \xb2.
std::string TypicalDesc() {
  return "  SUPER UTILITY v2.1 !!! The best disk tool ever made ---- now with\r\n"
         "more features,faster scanning and a new look <<< NEW >>>\r\n"
         "Shareware \xb0\xb1\xb2 Registered version available... (see docs)\r\n"
         "Requires 386+ ; runs under DOS 3.3 or later.   Enjoy!!!\r\n";
}

// One sample is 242 bytes, so the loop stops at eight copies, 1936 bytes; the cut at 1999 would
// bite only with a longer sample.
std::string LongDesc() {
  std::string d;
  while (d.size() < 1900) d += TypicalDesc();
  return d.substr(0, 1999);
}

DescSettings Settings() {
  DescSettings s;
  s.dowrap = s.wrap = s.striphigh = s.fullstrip = true;
  s.linelen = 45;
  s.firstx = 31;
  // Bytes 176 to 223 take in the sample's \xb0 to \xb2 (176 to 178).
  std::string table;
  for (int c = 176; c <= 223; ++c) table.push_back(static_cast<char>(c));
  s.strip = MakeStripSet(table);
  return s;
}

void PerRecord(benchmark::State& state, const std::string& source) {
  const DescSettings s = Settings();
  // Declared outside the loop so the strings can keep their buffers between records.
  std::string desc, work, layout;
  for (auto _ : state) {
    // Restored each time because reformatting edits desc in place; the copy is part of the
    // measured time.
    desc = source;
    if (ReformatDesc(desc, s.linelen, s, work) == ReformatResult::kReformatted) TrimTrailing(desc);
    IndentDesc(desc, layout, s);
    benchmark::DoNotOptimize(layout.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_RecordTypical(benchmark::State& state) { PerRecord(state, TypicalDesc()); }
void BM_RecordLong(benchmark::State& state) { PerRecord(state, LongDesc()); }

BENCHMARK(BM_RecordTypical);
BENCHMARK(BM_RecordLong);

}  // namespace
}  // namespace volken
