#include "text/desc_settings.h"

namespace volken {

StripSet MakeStripSet(std::string_view table) {
  StripSet set;
  for (char c : table) {
    if (c == '\0') break;
    set.in[static_cast<unsigned char>(c)] = true;
  }
  return set;
}

}  // namespace volken
