/*
 * Turns raw values into pieces of HTML: names and descriptions in code page 437, URLs, numbers,
 * sizes and packed dates, plus the fixed head and foot around a page. Code page 437 text goes
 * through one table, built on first use, that maps a byte to its glyph or character reference;
 * text already in UTF-8 takes a separate path that only escapes. The Append functions write to the
 * end of a string the caller owns, so a page can grow in one buffer. A page needs AppendPageStart,
 * then its content, then AppendPageEnd.
 */
#include "site_html.h"

#include <array>
#include <cstdio>

#include "screen/cp437.h"
#include "template/dates.h"

namespace volken::show {

namespace {

// The character reference of a byte that HTML gives a meaning, or null.
const char* Reference(unsigned char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

// What each code page 437 byte becomes on a page.
struct GlyphTable {
  std::array<std::string_view, 256> text;
  std::array<bool, 256> plain{};  // the byte stands for itself
  GlyphTable() {
    for (int b = 0; b < 256; ++b) {
      const unsigned char c = static_cast<unsigned char>(b);
      if (const char* r = Reference(c)) {
        text[c] = r;
      } else {
        text[c] = Cp437ToUtf8(c);
        // True for 0x20 to 0x7E, less the five characters Reference handles, which stay false from
        // the initialiser.
        plain[c] = c >= 0x20 && c < 0x7F;
      }
    }
  }
};

const GlyphTable& Glyphs() {
  static const GlyphTable table;
  return table;
}

// Copies each stretch of plain bytes with one append and looks up only the byte that ends it:
// "AT&T" is "AT", a reference, then "T".
void AppendRun(std::string& out, std::string_view s) {
  const GlyphTable& g = Glyphs();
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && g.plain[static_cast<unsigned char>(s[j])]) ++j;
    out.append(s.data() + i, j - i);
    if (j == s.size()) break;
    out.append(g.text[static_cast<unsigned char>(s[j])]);
    i = j + 1;
  }
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view utf8) {
  // The bytes of multi-byte UTF-8 characters are 0x80 or more, so none is taken for one of the
  // five characters.
  for (char ch : utf8) {
    const char* r = Reference(static_cast<unsigned char>(ch));
    if (r != nullptr) {
      out += r;
    } else {
      out += ch;
    }
  }
}

void AppendRaText(std::string& out, std::string_view cp437) { AppendRun(out, cp437); }

void AppendRaLines(std::string& out, std::string_view cp437) {
  // Line ends at the end show nothing.
  while (!cp437.empty() && cp437.back() == '\n') {
    cp437.remove_suffix(1);
    // A CR goes only together with the LF after it; a lone CR at the end stays and shows its
    // glyph.
    if (!cp437.empty() && cp437.back() == '\r') cp437.remove_suffix(1);
  }
  size_t start = 0;
  while (start <= cp437.size()) {
    size_t lf = cp437.find('\n', start);
    if (lf == std::string_view::npos) {
      AppendRun(out, cp437.substr(start));
      break;
    }
    size_t end = lf;
    // The test end > start keeps the look back inside this line; an empty line has no byte of its
    // own to look at.
    if (end > start && cp437[end - 1] == '\r') --end;
    AppendRun(out, cp437.substr(start, end - start));
    out += '\n';
    start = lf + 1;
  }
}

// Byte 0x81 is C3 BC in UTF-8 and becomes "%C3%BC"; a slash becomes "%2F" and so does not split
// the part. The result holds only unreserved bytes, % and hex digits, so it needs no HTML
// escaping.
std::string EncodePathPart(std::string_view cp437) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : cp437) {
    for (unsigned char c : Cp437ToUtf8(static_cast<unsigned char>(ch))) {
      if (Unreserved(c)) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  }
  return out;
}

bool CheckFilesUrl(std::string* base) {
  for (unsigned char c : *base)
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\') return false;
  // A scheme: letters first, then letters, digits, + - . up to a colon.
  size_t i = 0;
  auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!base->empty() && letter(static_cast<unsigned char>((*base)[0]))) {
    while (i < base->size()) {
      const unsigned char c = static_cast<unsigned char>((*base)[i]);
      if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') break;
      ++i;
    }
    // Only a colon right after the scheme's characters counts: "files/a:b" stops at the slash and
    // is taken as a path, while "data:x" is refused. The comparison uses a lower-case copy, so
    // "HTTP" passes and the base keeps its spelling.
    if (i < base->size() && (*base)[i] == ':') {
      std::string scheme = base->substr(0, i);
      for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (scheme != "http" && scheme != "https" && scheme != "ftp") return false;
      if (base->compare(i, 3, "://") != 0 || base->size() == i + 3) return false;
    }
  }
  if (base->empty()) return false;
  while (base->size() > 1 && base->back() == '/') base->pop_back();
  return true;
}

std::string_view AreaDirectoryName(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  // The colon ends a drive letter: "C:\" has lost its backslash by now, and "C:" gives an empty
  // name. The result points into the caller's path.
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  // Length of the leading group: 1234567 has seven digits, so it starts with "1" and the loop adds
  // "234" and "567". The sign is added last, so it never counts as a digit.
  const size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits, 0, first);
  for (size_t i = first; i < digits.size(); i += 3) {
    out += ',';
    out.append(digits, i, 3);
  }
  return n < 0 ? "-" + out : out;
}

std::string HumanSize(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  // Tenths of the unit, rounded; whole units from 100 on and for KB.
  int unit = 0;
  int64_t scale = 1024;
  // Moves up a twentieth of a unit early, where the value would round to 1024.0: 1048525 bytes
  // already show as "1.0 MB". TB is the last unit, so larger values just get more digits.
  while (unit < 3 && bytes >= scale * 1024 - scale / 20) {
    scale *= 1024;
    ++unit;
  }
  // Half of scale rounds to the nearest tenth: 2500000 bytes give (25000000 + 524288) / 1048576 =
  // 24, shown as "2.4 MB".
  const int64_t tenths = (bytes * 10 + scale / 2) / scale;
  std::string s;
  if (unit == 0 || tenths >= 1000) {
    s = std::to_string((tenths + 5) / 10);
  } else {
    s = std::to_string(tenths / 10);
    s += '.';
    s += static_cast<char>('0' + tenths % 10);
  }
  s += ' ';
  s += kUnits[unit];
  return s;
}

bool IsCalendarDate(uint32_t datetime) {
  // The high 16 bits hold the date: 7 bits of years since 1980, 4 of month, 5 of day. 0x586F
  // splits into 44, 3 and 15, that is 2024-03-15.
  const uint16_t date = static_cast<uint16_t>(datetime >> 16);
  return DayOfYear((date >> 5) & 15, date & 31, (date >> 9) + 1980) >= 1;
}

void AppendIsoDate(std::string& out, uint32_t datetime) {
  if (!IsCalendarDate(datetime)) return;
  const uint16_t date = static_cast<uint16_t>(datetime >> 16);
  const int year = (date >> 9) + 1980, month = (date >> 5) & 15, day = date & 31;
  // Seven bits of year reach from 1980 to 2107, so four digits are enough. The buffer has no
  // terminating zero, hence the append with its size.
  char buf[10] = {static_cast<char>('0' + year / 1000),
                  static_cast<char>('0' + year / 100 % 10),
                  static_cast<char>('0' + year / 10 % 10),
                  static_cast<char>('0' + year % 10),
                  '-',
                  static_cast<char>('0' + month / 10),
                  static_cast<char>('0' + month % 10),
                  '-',
                  static_cast<char>('0' + day / 10),
                  static_cast<char>('0' + day % 10)};
  out.append(buf, sizeof buf);
}

std::string IsoDate(uint32_t datetime) {
  std::string s;
  AppendIsoDate(s, datetime);
  return s;
}

void AppendPageStart(std::string& out, const PageFrame& f) {
  // Only the site's own script and style; no inline script or style, no
  // other origin, no plug-ins, no frames.
  out +=
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'self'; style-src 'self'; img-src 'self'; base-uri 'none'; "
      "form-action 'self'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"volken-show\">\n"
      "<title>";
  out += f.title_html;
  out +=
      "</title>\n"
      "<link rel=\"stylesheet\" href=\"site.css\">\n"
      "<script src=\"site.js\" defer></script>\n"
      "</head>\n"
      "<body>\n"
      "<header>\n<nav class=\"site\" aria-label=\"Site\">\n";
  struct Link {
    Section section;
    const char* href;
    const char* text;
  };
  // Section::kReport has no entry here, so a page of that section marks no link as current.
  static const Link kLinks[] = {{Section::kAreas, "index.html", "File areas"},
                                {Section::kNew, "new.html", "New files"},
                                {Section::kTop, "top.html", "Most downloaded"}};
  for (const Link& l : kLinks) {
    out += "<a href=\"";
    out += l.href;
    out += '"';
    if (l.section == f.section) out += " class=\"current\"";
    out += '>';
    out += l.text;
    out += "</a>\n";
  }
  out += "</nav>\n</header>\n<main>\n<h1>";
  out += f.title_html;
  out += "</h1>\n";
  if (f.search) {
    // Hidden until the script shows it: without JavaScript it could not
    // filter anything.
    out +=
        "<form class=\"search\" role=\"search\" action=\"\" method=\"get\" hidden>\n"
        "<label for=\"q\">";
    AppendEscaped(out, f.search_label);
    out +=
        "</label>\n"
        "<input type=\"search\" id=\"q\" name=\"q\" autocomplete=\"off\">\n"
        "</form>\n";
  }
}

// Reads only f.made, so a frame with nothing else filled in will do, as in AreaPages::ClosePage.
void AppendPageEnd(std::string& out, const PageFrame& f) {
  out += "</main>\n<footer>\n<p>Made by volken-show on ";
  AppendEscaped(out, f.made);
  out += ".</p>\n</footer>\n</body>\n</html>\n";
}

}  // namespace volken::show
