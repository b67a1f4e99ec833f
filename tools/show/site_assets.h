// The site's own stylesheet and script, built into volken-show from
// tools/show/site_assets/.
#ifndef VOLKEN_TOOLS_SHOW_SITE_ASSETS_H_
#define VOLKEN_TOOLS_SHOW_SITE_ASSETS_H_

#include <string_view>

namespace volken::show {

extern const std::string_view kSiteCss;  // site.css
extern const std::string_view kSiteJs;   // site.js

}  // namespace volken::show

#endif  // VOLKEN_TOOLS_SHOW_SITE_ASSETS_H_
