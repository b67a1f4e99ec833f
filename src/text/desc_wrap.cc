#include "text/desc_wrap.h"

#include "text/desc_strip.h"

namespace volken {

void WrapDesc(std::string_view source, std::string& target, int width) {
  const size_t len = source.size();
  if (width < 1 || len <= static_cast<size_t>(width)) {
    target.assign(source);
    return;
  }
  const size_t w = static_cast<size_t>(width);
  target.clear();
  target.reserve(len + 2 * (len / w + 1));
  size_t start = 0;
  while (start < len) {
    if (len - start <= w) {
      target.append(source.substr(start));
      return;
    }
    // The last space at distance 1 .. w-1 from the line start.
    size_t end = start + w;
    for (size_t k = start + w - 1; k > start; --k) {
      if (source[k] == ' ') {
        end = k;
        break;
      }
    }
    target.append(source.substr(start, end - start));
    start = end;
    if (source[start] == ' ') ++start;
    target.append("\r\n");
  }
}

ReformatResult ReformatDesc(std::string& description, int width, const DescSettings& settings,
                            std::string& work) {
  if (!settings.dowrap || !settings.wrap) return ReformatResult::kUnchanged;
  if (width < 1) return ReformatResult::kWidthBelowOne;
  if (!settings.striphigh) {
    for (char c : description) {
      if (settings.strip.Has(c)) return ReformatResult::kUnchanged;
    }
  }
  NormalizeDesc(description, work, settings);
  WrapDesc(work, description, width);
  return ReformatResult::kReformatted;
}

}  // namespace volken
