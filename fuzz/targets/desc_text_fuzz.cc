// Description normalising, stripping, wrapping and layout, and the blank
// trimming and line cleaning every reader uses, on any bytes with any
// settings.
//
// Input: 8 bytes of settings, a strip table (its length, then its codes),
// then the description.
//   0 switches: 1 DOWRAP, 2 WRAP, 4 STRIPHIGH, 8 FULLSTRIP
//   1 LINELEN (signed)   2 FIRSTX (signed)   3-4 DESCBEGIN   5-7 unused
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "text/blank_trim.h"
#include "text/desc_layout.h"
#include "text/desc_settings.h"
#include "text/desc_strip.h"
#include "text/desc_wrap.h"

namespace {

using namespace volken;

// NormalizeDesc as its contract says it, one byte at a time.
std::string ReferenceNormalize(std::string_view src, const DescSettings& s) {
  std::string out;
  bool prev_space = true;
  for (size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    const bool has_next = i + 1 < src.size();
    if ((c == ';' || c == ',') && !(has_next && src[i + 1] == ' ')) {
      out += c;
      out += ' ';
      prev_space = true;
    } else if (c == ' ') {
      if (!prev_space) out += ' ';
      prev_space = true;
    } else if (c == '\r') {
      if (!prev_space) out += ' ';
      if (has_next && src[i + 1] == '\n') ++i;
      prev_space = true;
    } else if (s.striphigh && s.strip.Has(c) && c != ';' && c != ',') {
      // dropped
    } else {
      out += c;
      prev_space = false;
    }
  }
  return out;
}

// The lines of a wrapped text (CR LF between them).
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  for (size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + 2;
  }
  lines.push_back(text.substr(from));
  return lines;
}

void CheckTrims(const std::string& text) {
  std::string a = text, b = text, c = text;
  TrimTrailing(a);
  TrimLeading(b);
  CleanCfgLine(c);
  FUZZ_CHECK(a.size() <= text.size() && text.compare(0, a.size(), a) == 0, "TrimTrailing");
  FUZZ_CHECK(a.empty() || !IsBlank(a.back()), "TrimTrailing left a blank");
  FUZZ_CHECK(b.empty() || !IsBlank(b.front()), "TrimLeading left a blank");
  FUZZ_CHECK(c.find_first_of(";\r\n") == std::string::npos, "CleanCfgLine left a line end");
  // The C string forms agree up to the first zero byte.
  const std::string upto(text.c_str());
  std::vector<char> buf(upto.begin(), upto.end());
  buf.push_back('\0');
  std::string s = upto;
  FUZZ_CHECK(std::string(CleanCfgLine(buf.data())) == CleanCfgLine(s),
             "the two CleanCfgLine forms differ");
  buf.assign(upto.begin(), upto.end());
  buf.push_back('\0');
  s = upto;
  FUZZ_CHECK(std::string(TrimLeading(TrimTrailing(buf.data()))) == TrimLeading(TrimTrailing(s)),
             "the two trim forms differ");
  // ReadNumber16 is atoi modulo 65536.
  const char* p = upto.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = (v * 10 + static_cast<uint32_t>(*p++ - '0')) % 65536;
  if (negative) v = (65536 - v) % 65536;
  FUZZ_CHECK(ReadNumber16(upto.c_str()) == v, "ReadNumber16 is not atoi modulo 65536");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  DescSettings s;
  s.dowrap = data[0] & 1;
  s.wrap = data[0] & 2;
  s.striphigh = data[0] & 4;
  s.fullstrip = data[0] & 8;
  s.linelen = static_cast<int8_t>(data[1]);
  s.firstx = static_cast<int8_t>(data[2]);
  s.descbegin = static_cast<int16_t>(data[3] | data[4] << 8);
  size_t table_len = data[8];
  size_t at = 9;
  if (table_len > size - at) table_len = size - at;
  const std::string_view table(reinterpret_cast<const char*>(data + at), table_len);
  s.strip = MakeStripSet(table);
  FUZZ_CHECK(!s.strip.in[0], "byte 0 in the strip set");
  at += table_len;
  const std::string desc(reinterpret_cast<const char*>(data + at), size - at);

  // Normalising, against the rules one byte at a time (the fast path works
  // on blocks).
  std::string normal;
  NormalizeDesc(desc, normal, s);
  DescSettings plain = s;
  plain.fullstrip = false;
  std::string unstripped;
  NormalizeDesc(desc, unstripped, plain);
  FUZZ_CHECK(unstripped == ReferenceNormalize(desc, plain), "NormalizeDesc against its rules");
  FUZZ_CHECK(normal.size() <= 2 * desc.size(), "NormalizeDesc more than doubled");
  FUZZ_CHECK(unstripped.empty() || unstripped[0] != ' ', "NormalizeDesc starts with a space");
  FUZZ_CHECK(unstripped.find("  ") == std::string::npos, "NormalizeDesc left two spaces");
  std::string stripped = unstripped;
  FullStripDesc(stripped);
  FUZZ_CHECK(stripped == normal || !s.fullstrip, "FULLSTRIP is not NormalizeDesc's last step");
  FUZZ_CHECK(stripped.size() <= unstripped.size(), "FullStripDesc grew the text");

  // Wrapping: no line wider than the width.
  for (int width : {s.linelen, 1, 2, 45}) {
    if (width < 1) continue;
    std::string wrapped;
    WrapDesc(unstripped, wrapped, width);
    if (unstripped.find_first_of("\r\n") == std::string::npos) {
      for (std::string_view line : Lines(wrapped))
        FUZZ_CHECK(line.size() <= static_cast<size_t>(width),
                   "a wrapped line wider than its width");
    }
    std::string w2;
    WrapDesc(std::string_view(), w2, width);
    FUZZ_CHECK(w2.empty(), "an empty text wrapped to something");
  }

  // The reformat step reformats its own result to itself. Not with
  // FULLSTRIP: a word cut hard inside "..." (or "->", "!=") is stripped
  // otherwise once the next run joins its pieces; a second run then
  // changes it as it changes a sound base.
  std::string once = desc, work;
  const ReformatResult r = ReformatDesc(once, s.linelen, s, work, true);
  if (r == ReformatResult::kReformatted && !s.fullstrip) {
    TrimTrailing(once);
    std::string twice = once;
    // Left alone is fine too: the line breaks of the wrap may be strip codes.
    if (ReformatDesc(twice, s.linelen, s, work, true) == ReformatResult::kReformatted)
      TrimTrailing(twice);
    FUZZ_CHECK(twice == once, "a reformatted description reformats to something else");
  } else if (r != ReformatResult::kReformatted) {
    FUZZ_CHECK(once == desc, "a description not reformatted was changed");
  }

  // Layouts: every line gets its prefix, the layout ends with a line break.
  std::string layout;
  IndentDesc(desc, layout, s);
  FUZZ_CHECK(!layout.empty() && layout.back() == '\n',
             "IndentDesc without a line break at the end");
  PrefixDesc(desc, layout, s);
  FUZZ_CHECK(!layout.empty() && layout.back() == '\n',
             "PrefixDesc without a line break at the end");
  if (desc.find('\0') == std::string::npos)
    FUZZ_CHECK(layout.find('\0') == std::string::npos, "PrefixDesc put a zero byte in");
  std::string filled = "x";
  const size_t end = FillPattern(filled, table, s.linelen);
  FUZZ_CHECK(end == filled.size(), "FillPattern's end");
  FUZZ_CHECK(filled.size() == 1 + (table.empty() || s.linelen <= 0 ? 0 : size_t(s.linelen)),
             "FillPattern's count");

  CheckTrims(desc);
  return 0;
}
