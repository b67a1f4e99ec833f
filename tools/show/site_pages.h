// The pages of the site, written as the area pass goes: a file per page in
// the building directory, the area pages while the area's records come,
// the new and most downloaded files kept in bounded tables.
//
// Pages (all in one directory, linked relatively):
//   index.html          the groups and their areas, the reports
//   area-N.html         area N's first 1000 files, area-N-2.html the next ...
//   new.html            the newest files (new-2.html ...), at most kNewMost
//   top.html            the kTopMost most downloaded files
//   report-NAME.html    a statistics report of the last run
// A page's rows are its files (or areas): the text records of an area stand
// between its tables, not in them, so every table row is one file.
//
// Writing errors are thrown as SiteWriteError; the site is then dropped.
#ifndef VOLKEN_TOOLS_SHOW_SITE_PAGES_H_
#define VOLKEN_TOOLS_SHOW_SITE_PAGES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/area.h"
#include "filebase/area_consumer.h"
#include "platform/platform.h"
#include "site_html.h"

namespace volken::show {

// Files on an area page, and rows on a page of new files.
inline constexpr int kPageFiles = 1000;
// The newest files new.html keeps, the most downloaded top.html shows.
inline constexpr size_t kNewMost = 10000;
inline constexpr size_t kTopMost = 100;

struct SiteWriteError {
  std::string what;
};

// What every page needs to know of the site.
struct SiteInfo {
  int dirfd = -1;         // the building directory
  std::string files_url;  // --files-url, checked; empty: names are no links
  std::string made;       // "YYYY-MM-DD HH:MM"
};

// One file of the site, written through a buffer.
class SiteFile {
 public:
  // Creates `name` in the building directory (throws when it cannot).
  SiteFile(const SiteInfo& site, std::string name);
  ~SiteFile();  // closes without flushing when Close was not called
  SiteFile(const SiteFile&) = delete;
  SiteFile& operator=(const SiteFile&) = delete;

  // Appended text goes out when the buffer is large.
  std::string& text() { return buf_; }
  void Drain() {
    if (buf_.size() >= kBuffer) Flush();
  }
  // Bytes of the file so far, the buffer included.
  int64_t offset() const { return written_ + static_cast<int64_t>(buf_.size()); }
  void Flush();
  void Close();

 private:
  static constexpr size_t kBuffer = 256 * 1024;
  std::string name_;
  int fd_ = -1;
  std::string buf_;
  int64_t written_ = 0;
};

// Overwrites `bytes` at `offset` of the site's file `name` (a place kept
// free for it).
void PatchFile(const SiteInfo& site, const std::string& name, int64_t offset,
               std::string_view bytes);
// A whole small file.
void WriteWholeFile(const SiteInfo& site, const std::string& name, std::string_view bytes);

// The best `capacity` files by a key (larger first; among equal keys the
// one offered first), their rows kept in a scratch file of the building
// directory: memory holds a few numbers per file kept.
class RankedFiles {
 public:
  RankedFiles(const SiteInfo& site, size_t capacity);
  ~RankedFiles();
  RankedFiles(const RankedFiles&) = delete;
  RankedFiles& operator=(const RankedFiles&) = delete;

  // A file of `key`: kept when it ranks, with the table cells `make_row()`
  // gives (made only then).
  template <typename MakeRow>
  void Offer(int64_t key, MakeRow make_row) {
    if (Wants(key)) Keep(key, make_row());
    ++seq_;
  }
  // Files offered, kept or not.
  uint64_t offered() const { return seq_; }
  size_t kept() const { return heap_.size(); }
  // The kept rows, best first, one at a time.
  void ForEachRow(const std::function<void(const std::string& row)>& take);

 private:
  struct Entry {
    int64_t key;
    uint64_t seq;
    int64_t offset;
    uint32_t length;
  };
  static bool Better(const Entry& a, const Entry& b) {
    return a.key > b.key || (a.key == b.key && a.seq < b.seq);
  }
  bool Wants(int64_t key) const;
  void Keep(int64_t key, const std::string& row);
  int64_t Append(std::string_view row);
  void FlushScratch();
  std::string Read(int fd, const Entry& e);
  void Compact();
  int OpenScratch();

  const SiteInfo& site_;
  size_t capacity_;
  std::vector<Entry> heap_;  // the worst kept file at the front
  uint64_t seq_ = 0;
  int fd_ = -1;          // the scratch file (no name)
  std::string pending_;  // its bytes from flushed_ on, not yet written
  int64_t flushed_ = 0;
  int64_t live_bytes_ = 0;  // of the kept rows
};

// The area's page file names: area-N.html, then area-N-2.html ...
std::string AreaPageName(uint16_t area, int page);

// What the index shows of an area.
struct AreaSummary {
  uint16_t number = 0;
  std::string name_html;
  uint16_t group = 0;
  int64_t files = 0;
  int64_t bytes = 0;
  uint32_t newest = 0;  // upload date-time of the newest file; 0: none
};

// The pages of one area, fed by the area pass.
class AreaPages : public AreaConsumer {
 public:
  AreaPages(const SiteInfo& site, const Area& area, const LocalTime& today, uint32_t now_packed,
            int new_days, RankedFiles& new_files, RankedFiles& top_files);
  // Takes a record of the area pass: a file record becomes a row, a text
  // record a text between the tables.
  void Take(RunContext& ctx, const PassRecord& record) override;
  // Closes the last page and fills in every page's summary and links.
  void Finish();
  const AreaSummary& summary() const { return summary_; }

 private:
  void OpenPage();
  void ClosePage();
  void StartTable();
  void EndTable();
  void FlushTexts();
  std::string TopBlock(int page, int pages) const;
  std::string BottomBlock(int page, int pages) const;

  const SiteInfo& site_;
  const Area& area_;
  const LocalTime& today_;
  uint32_t now_packed_;
  int new_days_;
  RankedFiles& new_files_;
  RankedFiles& top_files_;
  std::string dir_part_;  // the area directory's part of a file link
  AreaSummary summary_;

  std::unique_ptr<SiteFile> page_;
  int page_number_ = 0;  // of the open page
  int page_files_ = 0;   // rows on it
  bool in_table_ = false;
  bool page_has_table_ = false;
  std::string texts_;  // text records waiting for the next file
  std::string row_;
  struct Places {
    int64_t top, bottom;  // the places kept for the summary and the links
  };
  std::vector<Places> places_;
};

// The new and most downloaded files' pages (new.html ..., top.html).
void WriteNewPages(const SiteInfo& site, RankedFiles& files, int days);
void WriteTopPage(const SiteInfo& site, RankedFiles& files);

// One group of areas on the index.
struct IndexGroup {
  std::string name_html;  // escaped already
  std::vector<AreaSummary> areas;
};
struct ReportLink {
  std::string page;
  std::string title_html;
};
void WriteIndexPage(const SiteInfo& site, const std::string& title_html,
                    const std::vector<IndexGroup>& groups, const std::vector<ReportLink>& reports);

}  // namespace volken::show

#endif  // VOLKEN_TOOLS_SHOW_SITE_PAGES_H_
