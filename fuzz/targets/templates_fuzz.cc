// Every template expansion: entry, area, total and summary codes, and the
// top-ten line, over any template text with records of any bytes.
//
// Input: a bundle (fuzz_support.h) of
//   text    the template
//   file    a 194-byte header record     area   a 168-byte area record
//   group   a 153-byte group record      stats  50 bytes of AreaStats
//   values  little-endian numbers: ULDATE (2), COUNTDIGIT (2), area number
//           (4), report position (4), summary length (4), description
//           lines (2), switches (1: DOWRAP 1, WRAP 2, STRIPHIGH 4,
//           FULLSTRIP 8), day, month, weekday (1 each), year (2), then the
//           summary entry: total KB, download KB, files, downloads (4 each),
//           area (2)
//   title   the TITLE value   desc   a description   strip  strip codes
// Missing bytes are zeros.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/context.h"
#include "fuzz_support.h"
#include "reports/top_ten_report.h"
#include "template/template_expansion.h"

namespace {

using namespace volken;

template <size_t N>
void Fill(std::array<uint8_t, N>& b, const std::string* bytes) {
  if (bytes == nullptr) return;
  std::memcpy(b.data(), bytes->data(), std::min(N, bytes->size()));
}

class Reader {
 public:
  explicit Reader(const std::string* s) : s_(s ? *s : std::string()) {}
  int64_t Get(int n, bool is_signed) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      const uint8_t b = at_ < s_.size() ? static_cast<uint8_t>(s_[at_]) : 0;
      ++at_;
      v |= static_cast<uint64_t>(b) << (8 * i);
    }
    if (is_signed && n < 8 && (v >> (8 * n - 1)) != 0)
      return static_cast<int64_t>(v) - (int64_t{1} << (8 * n));
    return static_cast<int64_t>(v);
  }

 private:
  std::string s_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Bundle b =
      fuzz::ParseBundle(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string* text_p = fuzz::Find(b, "text");
  if (text_p == nullptr) return 0;
  const std::string& text = *text_p;

  FileHdrRecord file;
  AreaRecord area;
  GroupRecord group;
  AreaStats stats;
  Fill(file.b, fuzz::Find(b, "file"));
  Fill(area.b, fuzz::Find(b, "area"));
  Fill(group.b, fuzz::Find(b, "group"));
  Fill(stats.b, fuzz::Find(b, "stats"));
  Reader v(fuzz::Find(b, "values"));
  TemplateContext t;
  t.file = &file;
  t.area = &area;
  t.group = &group;
  t.ul_date = static_cast<int16_t>(v.Get(2, true));
  t.count_digit = static_cast<int16_t>(v.Get(2, true));
  const int number = static_cast<int>(v.Get(4, true));
  const int position = static_cast<int>(v.Get(4, true));
  const size_t length = static_cast<size_t>(v.Get(4, false));
  const int max_lines = static_cast<int16_t>(v.Get(2, true));
  const int switches = static_cast<int>(v.Get(1, false));
  t.today.day = static_cast<int>(v.Get(1, false));
  t.today.month = static_cast<int>(v.Get(1, false));
  t.today.weekday = static_cast<int>(v.Get(1, false));
  t.today.year = static_cast<int>(v.Get(2, false));
  AreaEntry entry;
  entry.total_kb = static_cast<int32_t>(v.Get(4, true));
  entry.download_kb = static_cast<int32_t>(v.Get(4, true));
  entry.files = static_cast<int32_t>(v.Get(4, true));
  entry.downloads = static_cast<int32_t>(v.Get(4, true));
  entry.area = static_cast<uint16_t>(v.Get(2, false));
  const std::string title = fuzz::Find(b, "title") ? *fuzz::Find(b, "title") : "";

  // The expansions in place keep the text's length.
  std::string s;
  ExpandEntryTemplate(s, text, t);
  FUZZ_CHECK(s.size() == text.size(), "ExpandEntryTemplate changed the length");
  TemplateContext none;
  s = text;
  ExpandEntryCodes(s, none);
  FUZZ_CHECK(s.size() == text.size(), "ExpandEntryCodes changed the length");
  for (AreaCodeTable table : {AreaCodeTable::kArea, AreaCodeTable::kTotal}) {
    s = text;
    ExpandAreaCodes(s, number, stats, table, t);
    FUZZ_CHECK(s.size() == text.size(), "ExpandAreaCodes changed the length");
    s = text;
    ExpandAreaCodes(s, number, stats, table, none);
    FUZZ_CHECK(s.size() == text.size(), "ExpandAreaCodes changed the length");
  }
  s = text;
  ExpandSummaryCodes(s, length, entry, position, title, &area);
  FUZZ_CHECK(s.size() == text.size(), "ExpandSummaryCodes changed the length");
  if (length < text.size())
    FUZZ_CHECK(s.compare(length, std::string::npos, text, length, std::string::npos) == 0,
               "ExpandSummaryCodes wrote beyond its length");
  s = text;
  ExpandSummaryCodes(s, text.size(), entry, position, title, nullptr);
  FUZZ_CHECK(s.size() == text.size(), "ExpandSummaryCodes changed the length");

  // The top-ten line, for a header and for an entry.
  RunContext ctx(RealPlatform());
  ctx.settings.uldate = static_cast<int16_t>(t.ul_date);
  ctx.settings.count_digit = static_cast<int16_t>(t.count_digit);
  ctx.settings.dowrap = switches & 1;
  ctx.settings.wrap = switches & 2;
  ctx.settings.strip_high = (switches & 4) != 0;
  ctx.settings.full_strip = (switches & 8) != 0;
  ctx.settings.linelen = 45;
  if (const std::string* strip = fuzz::Find(b, "strip")) ctx.settings.strip_codes = *strip;
  ctx.stamp = fuzz::SandboxPlatform::FixedTime();
  TopTenFile top;
  top.area_number = entry.area;
  top.area = area;
  top.header = file;
  if (const std::string* desc = fuzz::Find(b, "desc")) top.description = *desc;
  s = text;
  ExpandTopTenLine(ctx, s, nullptr, 0, 0, title);
  FUZZ_CHECK(s.size() == text.size(), "a top-ten header changed its length");
  s = text;
  ExpandTopTenLine(ctx, s, &top, position, std::clamp(max_lines, -5, 200), {});
  const size_t lines = static_cast<size_t>(std::clamp(max_lines, 1, 200));
  FUZZ_CHECK(s.size() <= lines * (text.size() + 2) + text.size(), "a top-ten entry grew too much");
  return 0;
}
