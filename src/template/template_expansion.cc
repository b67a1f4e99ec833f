#include "template/template_expansion.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "template/code_token.h"

namespace volken {
namespace {

// A value as it goes into a field: at most kMaxValue characters, built in a
// fixed buffer so that expanding a line allocates nothing.
struct Value {
  std::array<char, kMaxValue + 1> buf;
  size_t size = 0;
  bool raw = false;  // DC: written as it is, neither padded nor cut to the field

  std::string_view view() const { return std::string_view(buf.data(), size); }

  // A text up to its first zero byte.
  void Text(std::string_view s) {
    size_t n = std::min(s.find('\0'), s.size());
    size = std::min(n, kMaxValue);
    std::copy_n(s.data(), size, buf.data());
  }
  // A number in the token's own width and alignment (as "%*ld" with the
  // negated width prints it): left-aligned tokens give left-aligned digits.
  // Formatted by hand: an entry line of a list formats several per file.
  void Number(long long v, long width) {
    char* b = buf.data();
    const size_t n = static_cast<size_t>(std::to_chars(b, b + buf.size(), v).ptr - b);
    const size_t w = std::min(static_cast<size_t>(width < 0 ? -width : width), kMaxValue);
    const size_t pad = w > n ? w - n : 0;
    if (width > 0) {  // left-aligned
      std::fill_n(b + n, pad, ' ');
    } else if (pad > 0) {
      std::memmove(b + pad, b, n);
      std::fill_n(b, pad, ' ');
    }
    size = std::min(n + pad, kMaxValue);
  }
  // The download counter: "[%0*d]" with `digits` (a negative count pads with
  // blanks on the right, as printf's '-' flag does).
  void Counter(int v, int digits) {
    char num[16];
    char* end = std::to_chars(num, num + sizeof num, v).ptr;
    const bool negative = v < 0;
    const char* mag = negative ? num + 1 : num;
    const size_t n = static_cast<size_t>(end - num);
    const size_t w = static_cast<size_t>(digits < 0 ? -digits : digits);
    std::array<char, kMaxValue + 24> tmp;
    size_t k = 0;
    tmp[k++] = '[';
    if (digits >= 0) {
      if (negative) tmp[k++] = '-';
      for (size_t i = n; i < w; ++i) tmp[k++] = '0';
      for (const char* p = mag; p < end; ++p) tmp[k++] = *p;
    } else {
      for (const char* p = num; p < end; ++p) tmp[k++] = *p;
      for (size_t i = n; i < w; ++i) tmp[k++] = ' ';
    }
    tmp[k++] = ']';
    size = std::min(k, kMaxValue);
    std::copy_n(tmp.data(), size, buf.data());
  }
};

size_t Columns(long width) { return static_cast<size_t>(width < 0 ? -width : width); }

// Blanks the token's columns and copies the value over them from `at` on,
// up to `end`.
void WriteRaw(std::string& text, size_t at, size_t end, long width, std::string_view value) {
  size_t columns = std::min(Columns(width), end - at);
  std::fill_n(text.data() + at, columns, ' ');
  size_t n = std::min(value.size(), end - at);
  std::copy_n(value.data(), n, text.data() + at);
}

// The scan shared by all expansions over the first `end` bytes of `text`.
// `format(code, width, value)` fills the value of code number `code`.
template <typename Format>
void Scan(std::string& text, size_t end, std::span<const std::string_view> table,
          bool advance_by_field, Format format) {
  size_t pos = 0;
  Value value;
  while (pos < end) {
    size_t at = text.find('%', pos);
    if (at == std::string::npos || at >= end) return;
    CodeToken token = ParseCodeToken(std::string_view(text).substr(at + 1, end - at - 1));
    int code = FindCode(table, token.name);
    if (code < 0) {
      pos = at + 1;
      continue;
    }
    value.size = 0;
    value.raw = false;
    format(code, token.width, value);
    if (value.raw) {
      WriteRaw(text, at, end, token.width, value.view());
    } else {
      WriteField(text, at, token.width, value.view());
    }
    // Behind the field at least: the tail of a right-aligned value is data
    // (a file name, a keyword), never template text to expand again.
    size_t step = Columns(token.width);
    if (!advance_by_field) step = std::max(step, value.size);
    pos = at + step;
  }
}

const FileHdrRecord kNoFile{};
const AreaRecord kNoArea{};
const GroupRecord kNoGroup{};

void ShortDate(Value& value, uint32_t datetime, int code) {
  value.size = FormatShortDate(value.buf.data(), static_cast<uint16_t>(datetime >> 16), code);
}

}  // namespace

void ExpandEntryCodes(std::string& text, const TemplateContext& ctx) {
  const FileHdrRecord& file = ctx.file ? *ctx.file : kNoFile;
  const AreaRecord& area = ctx.area ? *ctx.area : kNoArea;
  Scan(text, text.size(), kEntryCodes, false, [&](int code, long /*width*/, Value& value) {
    switch (code) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
        value.Text(file.keyword(code));
        break;
      case 5:
        value.Text(file.uploader());
        break;
      case 6:
        ShortDate(value, file.upload_datetime(), ctx.ul_date);
        break;
      case 7: {
        int digits =
            std::clamp(ctx.count_digit, -static_cast<int>(kMaxValue), static_cast<int>(kMaxValue));
        value.Counter(file.downloads(), digits);
        value.raw = true;
        break;
      }
      case 8: {
        uint8_t a = file.attribute();
        bool free = (a & 4) != 0 || (area.attribute() & 16) != 0;
        const char flags[4] = {' ', free ? 'F' : ' ', (a & 64) ? 'N' : ' ', (a & 32) ? 'M' : ' '};
        value.Text(std::string_view(flags, sizeof flags));
        break;
      }
      case 9:
        value.Text(file.name());
        break;
      case 10:
        value.Number(file.size(), 0);
        break;
      case 11:
        ShortDate(value, file.file_datetime(), ctx.ul_date);
        break;
    }
  });
}

void ExpandEntryTemplate(std::string& target, std::string_view tmpl, const TemplateContext& ctx) {
  target.assign(tmpl);
  ExpandEntryCodes(target, ctx);
}

void ExpandAreaCodes(std::string& text, int number, const AreaStats& stats, int selector,
                     const TemplateContext& ctx) {
  const AreaRecord& area = ctx.area ? *ctx.area : kNoArea;
  const GroupRecord& group = ctx.group ? *ctx.group : kNoGroup;
  // Today's date is formatted once per expansion, when a DATE code asks.
  std::string today;
  bool today_done = false;
  Scan(text, text.size(), selector == 1 ? kAreaCodes : kTotalCodes, false,
       [&](int code, long width, Value& value) {
         switch (code) {
           case 0:
             value.Number(number, width);
             break;
           case 1:
             value.Text(area.name());
             break;
           case 2:
             value.Number(area.as_number(), width);
             break;
           case 3:
             value.Number(area.group(), width);
             break;
           case 4:
             value.Text(group.name());
             break;
           case 5:
             value.Number(stats.files(), width);
             break;
           case 6:
             value.Number(stats.total_kb(), width);
             break;
           case 7:
             value.Number(stats.largest_size() / 1024, width);
             break;
           case 8:
             value.Text(stats.largest_name());
             break;
           case 9:
             value.Number(stats.most_downloads(), width);
             break;
           case 10:
             value.Text(stats.most_downloaded_name());
             break;
           case 11:
             value.Number(stats.downloads(), width);
             break;
           case 12:
             value.Number(stats.download_kb(), width);
             break;
           case 13:
             if (!today_done) FormatLongDate(today, ctx.today);
             today_done = true;
             value.Text(today);
             break;
         }
       });
}

void ExpandSummaryCodes(std::string& text, size_t length, const AreaEntry& entry, int position,
                        std::string_view title, const AreaRecord* area) {
  std::string_view area_name;
  if (entry.area != 0 && area != nullptr) area_name = area->name();
  Scan(text, std::min(length, text.size()), kSummaryCodes, true,
       [&](int code, long width, Value& value) {
         switch (code) {
           case 0:
             value.Number(entry.area, width);
             break;
           case 1:
             value.Text(area_name);
             break;
           case 2:
             value.Number(entry.total_kb, width);
             break;
           case 3:
             value.Number(entry.files, width);
             break;
           case 4:
             value.Number(entry.download_kb, width);
             break;
           case 5:
             value.Number(entry.downloads, width);
             break;
           case 6:
             value.Number(position, width);
             break;
           case 7:
             value.Text(title);
             break;
         }
       });
}

}  // namespace volken
