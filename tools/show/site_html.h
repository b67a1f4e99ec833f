// The pieces every page of the site is made of: text from the installation
// made safe for HTML, links, sizes and dates, the head and foot of a page.
//
// Every text from the installation is code page 437: each byte becomes its
// glyph as UTF-8 (control bytes included, so no byte reaches the page as a
// control character), and & < > " ' become character references, so the
// same text is safe between tags and inside a quoted attribute value.
#ifndef VOLKEN_TOOLS_SHOW_SITE_HTML_H_
#define VOLKEN_TOOLS_SHOW_SITE_HTML_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace volken::show {

// UTF-8 text (our own, or a host name) escaped for HTML.
void AppendEscaped(std::string& out, std::string_view utf8);
// Code page 437 text escaped for HTML, one glyph per byte.
void AppendRaText(std::string& out, std::string_view cp437);
// A description as the BBS shows it: its lines (ended by CR LF, or a bare
// LF) as lines ended by "\n", the line ends at its end left out; every
// other byte as AppendRaText.
void AppendRaLines(std::string& out, std::string_view cp437);

// Percent-encoding of one path part (RFC 3986 unreserved bytes kept), of
// the UTF-8 form of a code page 437 name.
std::string EncodePathPart(std::string_view cp437);

// A base for --files-url: an http, https or ftp URL, or a path without a
// scheme, with no blank or control character. False for anything else
// (javascript:, data: ...). The base loses its trailing slashes.
bool CheckFilesUrl(std::string* base);
// The last part of an area's directory ("C:\FILES\UTIL" gives "UTIL"),
// where --files-url expects the area's files.
std::string_view AreaDirectoryName(std::string_view path);

// 1,234,567
std::string Grouped(int64_t n);
// "512 bytes", "198 KB", "2.3 MB", "1.0 GB" (units of 1024).
std::string HumanSize(int64_t bytes);
// Whether the date of a DOS packed date-time is a calendar date.
bool IsCalendarDate(uint32_t datetime);
// That date as YYYY-MM-DD; empty (nothing appended) when it is none.
std::string IsoDate(uint32_t datetime);
void AppendIsoDate(std::string& out, uint32_t datetime);

// The pages of the site, for the navigation.
enum class Section { kAreas, kNew, kTop, kReport };

struct PageFrame {
  std::string title_html;  // the <title> and the heading, escaped already
  Section section = Section::kAreas;
  std::string made;          // when the site was made, "YYYY-MM-DD HH:MM"
  bool search = true;        // the search box
  std::string search_label;  // "Search files", "Search areas" ...
};

// The page up to and including the heading and the search box.
void AppendPageStart(std::string& out, const PageFrame& frame);
// The rest: closes <main>, the footer, </html>.
void AppendPageEnd(std::string& out, const PageFrame& frame);

}  // namespace volken::show

#endif  // VOLKEN_TOOLS_SHOW_SITE_HTML_H_
