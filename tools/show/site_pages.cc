/*
 * Writes the pages of a static file-area site into one directory. AreaPages turns the records of
 * an area into table rows as they arrive, starts a new page when one is full, and fills in
 * summaries and page links afterwards, once the totals are known. Rows that qualify are also
 * offered to two RankedFiles, which keep the best ones in a scratch file and only small entries in
 * memory. WriteNewPages and WriteTopPage read those rankings back, so they must run after the
 * areas have been taken; WriteIndexPage needs the finished summaries. Failed writes surface as
 * SiteWriteError.
 */
#include "site_pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lists/list_filters.h"

namespace volken::show {

namespace {

// Room kept at the top and the bottom of an area page for its summary and
// page links, which are known when the area is done.
constexpr size_t kTopPlace = 1024;
// Holds page links alone, so it is smaller than the top place. Finish throws when a block outgrows
// its place, since a longer one would overwrite what follows it.
constexpr size_t kBottomPlace = 768;
// Text records waiting for the next file are written out past this size.
constexpr size_t kTextsMost = 64 * 1024;
// The scratch file of a ranking is rewritten once it holds this much and
// more than four times the rows still kept.
constexpr int64_t kCompactFrom = 32 * 1024 * 1024;

[[noreturn]] void Fail(const std::string& what, int err) {
  throw SiteWriteError{what + " : " + std::strerror(err)};
}

// A negative `at` writes at the file's own position; otherwise the bytes go to that offset and the
// position stays. The kernel may take only part: of 10 bytes for offset 100, if 4 are taken, the
// next round writes 6 at 104.
void WriteAll(int fd, const char* p, size_t n, int64_t at, const std::string& name) {
  while (n > 0) {
    const ssize_t w = at < 0 ? write(fd, p, n) : pwrite(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write " + name, errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
    if (at >= 0) at += w;
  }
}

// The cells of a table's head.
struct Column {
  // Both texts go into the page unescaped, so they must be plain words or valid HTML.
  const char* cls;
  const char* text;
};
const Column kRank = {"rank", "#"};
const Column kFile = {"name", "File"};
const Column kArea = {"area", "Area"};
const Column kSize = {"size", "Size"};
const Column kDate = {"date", "Uploaded"};
const Column kDownloads = {"dl", "Downloads"};
const Column kDesc = {"desc", "Description"};

// The columns of a table: their widths (colgroup, so that the tables of a
// page after its text records line up with the first), and its head when
// `head`. The cells themselves carry no class: the stylesheet finds them by
// their position.
void AppendColumns(std::string& out, std::initializer_list<Column> columns, bool head) {
  out += "<colgroup>";
  for (const Column& c : columns) {
    out += "<col class=\"";
    out += c.cls;
    out += "\">";
  }
  out += "</colgroup>\n";
  if (!head) return;
  out += "<thead><tr>";
  for (const Column& c : columns) {
    out += "<th scope=\"col\">";
    out += c.text;
    out += "</th>";
  }
  out += "</tr></thead>\n";
}

void AppendSizeCell(std::string& out, int64_t bytes) {
  out += "<td>";
  out += HumanSize(bytes);
  out += "</td>";
}

// "N files, SIZE; the newest uploaded DATE."
std::string Figures(int64_t files, int64_t bytes, uint32_t newest) {
  if (files == 0) return "No files.";
  std::string s = Grouped(files) + (files == 1 ? " file, " : " files, ") + HumanSize(bytes);
  // Empty when `newest` is no calendar date, for instance when no file of the area has a usable
  // one; the clause about the upload is then left out.
  const std::string date = IsoDate(newest);
  if (!date.empty()) s += "; the newest uploaded " + date;
  return s + ".";
}

// Links to the pages of a list of `pages` pages, `page` the one shown:
// the first and the last, the neighbours within 3, Previous and Next.
std::string PageLinks(int page, int pages, const std::function<std::string(int)>& name,
                      const char* label) {
  // A single page needs no links, and the empty string lets callers append the result without a
  // test.
  if (pages <= 1) return "";
  std::string s = "<nav class=\"pages\" aria-label=\"";
  s += label;
  s += "\">Page " + std::to_string(page) + " of " + std::to_string(pages) + ":";
  auto link = [&](int k, const std::string& text, const char* rel) {
    s += " <a href=\"" + name(k) + "\"";
    if (rel != nullptr) {
      s += " rel=\"";
      s += rel;
      s += '"';
    }
    s += ">" + text + "</a>";
  };
  if (page > 1) link(page - 1, "Previous", "prev");
  // The last number written, to see gaps. Page 10 of 20 gives 1, an ellipsis, 7 to 13, an
  // ellipsis, 20; page 5 gives 1 to 8 without a gap, then an ellipsis and 20. At most nine numbers
  // appear however long the list is, which is what lets the block fit a place of fixed size.
  int last_shown = 0;
  for (int k = 1; k <= pages; ++k) {
    if (k != 1 && k != pages && (k < page - 3 || k > page + 3)) continue;
    if (last_shown != 0 && k > last_shown + 1) s += " &hellip;";
    if (k == page) {
      s += " <strong class=\"current\">" + std::to_string(k) + "</strong>";
    } else {
      link(k, std::to_string(k), nullptr);
    }
    last_shown = k;
  }
  if (page < pages) link(page + 1, "Next", "next");
  s += "</nav>\n";
  return s;
}

// The first page carries no number because the navigation of every page links to new.html.
std::string NewPageName(int page) {
  return page == 1 ? "new.html" : "new-" + std::to_string(page) + ".html";
}

}  // namespace

// --- SiteFile ---

SiteFile::SiteFile(const SiteInfo& site, std::string name) : name_(std::move(name)) {
  // O_EXCL makes an existing name an error instead of overwriting it, so writing into a directory
  // that already holds such a page fails here.
  fd_ = openat(site.dirfd, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) Fail("Cannot create " + name_, errno);
  // The 64 KB beyond kBuffer let the text grow past that mark without a reallocation.
  buf_.reserve(kBuffer + 64 * 1024);
}

// Only releases the descriptor, for instance while an exception unwinds. Text still in buf_ is
// dropped, so a page is complete only after Close.
SiteFile::~SiteFile() {
  if (fd_ >= 0) close(fd_);
}

void SiteFile::Flush() {
  WriteAll(fd_, buf_.data(), buf_.size(), -1, name_);
  // Counted only after the write succeeded; written_ plus the size of buf_ stays the position of
  // the next byte in the file.
  written_ += static_cast<int64_t>(buf_.size());
  buf_.clear();
}

void SiteFile::Close() {
  Flush();
  const int fd = fd_;
  // Cleared before close, so that the destructor does not close the descriptor a second time when
  // the Fail below throws. The result of close matters because some file systems report a failed
  // write only there.
  fd_ = -1;
  if (close(fd) != 0) Fail("Cannot write " + name_, errno);
}

// Overwrites bytes in the middle of a page already written and closed. There is no O_TRUNC, so the
// rest of the file stays, and no O_CREAT, so a wrong name fails instead of making a new file.
void PatchFile(const SiteInfo& site, const std::string& name, int64_t offset,
               std::string_view bytes) {
  const int fd = openat(site.dirfd, name.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) Fail("Cannot open " + name, errno);
  WriteAll(fd, bytes.data(), bytes.size(), offset, name);
  if (close(fd) != 0) Fail("Cannot write " + name, errno);
}

void WriteWholeFile(const SiteInfo& site, const std::string& name, std::string_view bytes) {
  SiteFile f(site, name);
  f.text().append(bytes);
  f.Close();
}

// --- RankedFiles ---

RankedFiles::RankedFiles(const SiteInfo& site, size_t capacity) : site_(site), capacity_(capacity) {
  fd_ = OpenScratch();
}

RankedFiles::~RankedFiles() {
  if (fd_ >= 0) close(fd_);
}

int RankedFiles::OpenScratch() {
  // O_TMPFILE gives a file without a name that vanishes when its descriptor is closed, so nothing
  // is left among the pages even if the program stops early.
  int fd = openat(site_.dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // No unnamed files here: a named one, its name gone at once.
    static int count = 0;
    // The counter is shared by all rankings, so their names differ. After unlinkat the data lives
    // on until the descriptor is closed.
    const std::string name = ".scratch-" + std::to_string(++count);
    fd = openat(site_.dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) Fail("Cannot create a scratch file", errno);
    unlinkat(site_.dirfd, name.c_str(), 0);
  }
  return fd;
}

// Tells whether a row with this key would be kept, without needing the row itself. The heap is
// ordered by Better, which puts the worst kept entry at the front, so one comparison decides. The
// test for capacity 0 must come first, since front() of an empty heap is undefined.
bool RankedFiles::Wants(int64_t key) const {
  if (capacity_ == 0) return false;
  if (heap_.size() < capacity_) return true;
  return Better(Entry{key, seq_, 0, 0}, heap_.front());
}

int64_t RankedFiles::Append(std::string_view row) {
  // The offset the row will have in the scratch file, even while it still waits in pending_: with
  // 1000 bytes flushed and 200 pending, the row starts at 1200.
  const int64_t at = flushed_ + static_cast<int64_t>(pending_.size());
  pending_.append(row);
  if (pending_.size() >= 1024 * 1024) FlushScratch();
  return at;
}

void RankedFiles::FlushScratch() {
  WriteAll(fd_, pending_.data(), pending_.size(), flushed_, "a scratch file");
  flushed_ += static_cast<int64_t>(pending_.size());
  pending_.clear();
}

// Call it only when Wants has said yes: a full heap gives up its worst entry without comparing,
// and with capacity 0 there would be no entry to remove.
void RankedFiles::Keep(int64_t key, const std::string& row) {
  Entry e{key, seq_, Append(row), static_cast<uint32_t>(row.size())};
  if (heap_.size() == capacity_) {
    std::pop_heap(heap_.begin(), heap_.end(), Better);
    // Only the entry goes; the dropped row's bytes stay in the scratch file until Compact, and the
    // gap between file size and live_bytes_ is what triggers it.
    live_bytes_ -= heap_.back().length;
    heap_.pop_back();
  }
  heap_.push_back(e);
  std::push_heap(heap_.begin(), heap_.end(), Better);
  live_bytes_ += e.length;
  const int64_t size = flushed_ + static_cast<int64_t>(pending_.size());
  // With 33 MB in the scratch file and 8 MB live, both tests hold and the file is rewritten. The
  // factor of four means a rewrite copies less than a quarter of the file, so rewrites stay rare.
  if (size > kCompactFrom && size > 4 * live_bytes_) Compact();
}

std::string RankedFiles::Read(int fd, const Entry& e) {
  std::string row(e.length, '\0');
  size_t got = 0;
  while (got < row.size()) {
    const ssize_t r =
        pread(fd, row.data() + got, row.size() - got, e.offset + static_cast<int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    // A result of 0 means the file ended before the row did; errno is not set in that case, so EIO
    // stands in for it.
    if (r <= 0) Fail("Cannot read a scratch file", r < 0 ? errno : EIO);
    got += static_cast<size_t>(r);
  }
  return row;
}

// The kept rows into a new scratch file, the dropped ones left behind.
void RankedFiles::Compact() {
  // Read takes rows from the file alone, so those still in pending_ must be written before they
  // can be copied.
  FlushScratch();
  const int old = fd_;
  const int fresh = OpenScratch();
  std::string chunk;
  int64_t at = 0;
  for (Entry& e : heap_) {
    chunk += Read(old, e);
    // The row was just added to the chunk, so it starts its own length before the chunk's end:
    // with `at` 0, 100 bytes in the chunk and a row of 50, the offset is 100. Only offsets change,
    // so the heap keeps its order.
    e.offset = at + static_cast<int64_t>(chunk.size()) - e.length;
    if (chunk.size() >= 1024 * 1024) {
      WriteAll(fresh, chunk.data(), chunk.size(), at, "a scratch file");
      at += static_cast<int64_t>(chunk.size());
      chunk.clear();
    }
  }
  WriteAll(fresh, chunk.data(), chunk.size(), at, "a scratch file");
  // Later rows are appended after the copied ones; pending_ is empty since the flush at the start.
  flushed_ = at + static_cast<int64_t>(chunk.size());
  close(old);
  fd_ = fresh;
}

// Hands out the kept rows best first. It sorts a copy, so heap_ stays a valid heap, and reads one
// row at a time, so the rows are never all in memory together.
void RankedFiles::ForEachRow(const std::function<void(const std::string& row)>& take) {
  FlushScratch();
  std::vector<Entry> sorted = heap_;
  std::sort(sorted.begin(), sorted.end(), Better);
  for (const Entry& e : sorted) take(Read(fd_, e));
}

// --- AreaPages ---

std::string AreaPageName(uint16_t area, int page) {
  // Area 12 gives "area-12.html" and its third page "area-12-3.html". Without a number on the
  // first page, the index can link to an area without knowing how many pages it has.
  std::string s = "area-" + std::to_string(area);
  if (page > 1) s += "-" + std::to_string(page);
  return s + ".html";
}

AreaPages::AreaPages(const SiteInfo& site, const Area& area, const LocalTime& today,
                     uint32_t now_packed, int new_days, RankedFiles& new_files,
                     RankedFiles& top_files)
    : site_(site),
      area_(area),
      today_(today),
      now_packed_(now_packed),
      new_days_(new_days),
      new_files_(new_files),
      top_files_(top_files) {
  summary_.number = area.number;
  AppendRaText(summary_.name_html, area.record.name());
  summary_.group = area.record.group();
  // With the base "/dl" and the area path "C:\FILES\UTIL" this is "/dl/UTIL/". Without a base it
  // stays empty, and Take then writes file names without links.
  if (!site.files_url.empty())
    dir_part_ = site.files_url + "/" + EncodePathPart(AreaDirectoryName(area.record.path())) + "/";
}

void AreaPages::OpenPage() {
  ++page_number_;
  page_ = std::make_unique<SiteFile>(site_, AreaPageName(area_.number, page_number_));
  page_files_ = 0;
  page_has_table_ = false;
  PageFrame frame;
  frame.title_html = summary_.name_html;
  if (page_number_ > 1) frame.title_html += ", page " + std::to_string(page_number_);
  frame.made = site_.made;
  frame.search_label = "Search the files of this page";
  std::string& out = page_->text();
  AppendPageStart(out, frame);
  Places p;
  // Taken before the blanks are added, so it is where Finish patches in the summary. What the
  // patch does not cover stays as blanks, which HTML ignores between elements.
  p.top = page_->offset();
  out.append(kTopPlace, ' ');
  out += '\n';
  p.bottom = 0;
  places_.push_back(p);
}

void AreaPages::StartTable() {
  std::string& out = page_->text();
  // A table after a text goes on with the columns of the first.
  out += page_has_table_ ? "<table class=\"files filter more\">\n"
                         : "<table class=\"files filter\">\n";
  AppendColumns(out, {kFile, kSize, kDate, kDownloads, kDesc}, !page_has_table_);
  out += "<tbody>\n";
  in_table_ = true;
  page_has_table_ = true;
}

void AreaPages::EndTable() {
  if (!in_table_) return;
  page_->text() += "</tbody>\n</table>\n";
  in_table_ = false;
}

// Puts the waiting texts before the file that follows them. They are blocks of their own, so an
// open table has to end first. A page must be open whenever a text is waiting.
void AreaPages::FlushTexts() {
  if (texts_.empty()) return;
  EndTable();
  page_->text() += texts_;
  texts_.clear();
}

void AreaPages::ClosePage() {
  EndTable();
  std::string& out = page_->text();
  // Known only now that the content is complete; Finish uses it to place the second set of page
  // links.
  places_.back().bottom = page_->offset();
  out.append(kBottomPlace, ' ');
  out += '\n';
  PageFrame frame;
  frame.made = site_.made;
  AppendPageEnd(out, frame);
  page_->Close();
  page_.reset();
}

void AreaPages::Take(RunContext&, const PassRecord& r) {
  const FileHdrRecord& h = r.hdr();
  if (IsHeaderTextRecord(h)) return;
  if (!r.file_record()) {
    // A long run of texts without a file between them would grow in memory, so it goes to the
    // current page, or to a first one opened for it.
    if (texts_.size() > kTextsMost) {
      if (!page_) OpenPage();
      FlushTexts();
    }
    texts_ += "<div class=\"text\">";
    AppendRaLines(texts_, r.desc());
    texts_ += "</div>\n";
    return;
  }
  // As a file list without MISSING: files left out of the lists, and
  // files that are not there, are not shown.
  if ((h.attribute() & (FileHdrRecord::kUnlisted | FileHdrRecord::kMissing)) != 0) return;

  // A full page is closed only when another file arrives, so an area that fills its pages exactly
  // gets no empty last one. Every page but the last thus holds kPageFiles files, which the ranges
  // in TopBlock rely on.
  if (!page_ || page_files_ == kPageFiles) {
    if (page_) ClosePage();
    OpenPage();
  }
  FlushTexts();
  if (!in_table_) StartTable();

  const int64_t size = h.size();
  const uint32_t upload = h.upload_datetime();
  const int downloads = h.downloads();
  ++summary_.files;
  summary_.bytes += size > 0 ? size : 0;
  // Year, month and day are packed from the high bits down, so a later date is a larger number.
  // The calendar test stops a damaged value, such as month 15, from winning.
  if (upload > summary_.newest && IsCalendarDate(upload)) summary_.newest = upload;

  // The cells of the row, shared by the area's page and the rankings.
  std::string& row = row_;
  row.clear();
  row += "<td>";
  if (!dir_part_.empty()) {
    row += "<a href=\"";
    // The base may hold characters such as &, so it is escaped here; the encoded name after it
    // needs none.
    AppendEscaped(row, dir_part_);
    row += EncodePathPart(h.name());
    row += "\">";
    AppendRaText(row, h.name());
    row += "</a>";
  } else {
    AppendRaText(row, h.name());
  }
  row += "</td>";
  // The rankings insert their area cell at this point, between the file name and the size.
  const size_t name_end = row.size();
  AppendSizeCell(row, size);
  row += "<td>";
  AppendIsoDate(row, upload);
  row += "</td><td>";
  row += std::to_string(downloads);
  row += "</td><td>";
  AppendRaLines(row, r.desc());
  row += "</td>";

  std::string& out = page_->text();
  out += "<tr>";
  out += row;
  out += "</tr>\n";
  ++page_files_;

  // Passed as a function, so the longer row is put together only if Offer calls it. The link leads
  // to the page this file has just been written to.
  auto ranked_row = [&]() {
    std::string s(row, 0, name_end);
    s += "<td><a href=\"";
    s += AreaPageName(area_.number, page_number_);
    s += "\">";
    s += summary_.name_html;
    s += "</a></td>";
    s.append(row, name_end, std::string::npos);
    return s;
  };
  if (new_days_ > 0 && IsNewEnough(upload, new_days_, today_, now_packed_))
    new_files_.Offer(upload, ranked_row);
  if (downloads > 0) top_files_.Offer(downloads, ranked_row);
  page_->Drain();
}

std::string AreaPages::TopBlock(int page, int pages) const {
  std::string s = "<p class=\"summary\">";
  s += Figures(summary_.files, summary_.bytes, summary_.newest);
  if (pages > 1) {
    // If kPageFiles were 500, page 2 of 730 files would start at 1 * 500 + 1 = 501 and end at the
    // smaller of 1000 and 730.
    const int64_t first = static_cast<int64_t>(page - 1) * kPageFiles + 1;
    const int64_t last = std::min<int64_t>(first + kPageFiles - 1, summary_.files);
    s += " Files " + Grouped(first) + " to " + Grouped(last) + " on this page.";
  }
  s += "</p>\n";
  const uint16_t n = area_.number;
  s += PageLinks(
      page, pages, [n](int k) { return AreaPageName(n, k); }, "Pages of the area");
  return s;
}

std::string AreaPages::BottomBlock(int page, int pages) const {
  const uint16_t n = area_.number;
  return PageLinks(
      page, pages, [n](int k) { return AreaPageName(n, k); }, "Pages of the area");
}

void AreaPages::Finish() {
  // An area without files still gets its first page, because the index links to it.
  if (!page_) OpenPage();
  FlushTexts();
  if (summary_.files == 0 && !page_has_table_)
    page_->text() += "<p class=\"empty\">No files.</p>\n";
  ClosePage();
  const int pages = page_number_;
  // Only now are the number of pages and the area's totals final, so each closed page is reopened
  // to fill its two places. A single page has an empty bottom block and keeps its blanks there.
  for (int k = 1; k <= pages; ++k) {
    const Places& p = places_[static_cast<size_t>(k - 1)];
    const std::string name = AreaPageName(area_.number, k);
    std::string top = TopBlock(k, pages), bottom = BottomBlock(k, pages);
    if (top.size() > kTopPlace || bottom.size() > kBottomPlace)
      throw SiteWriteError{"the links of " + name + " do not fit"};
    PatchFile(site_, name, p.top, top);
    if (!bottom.empty()) PatchFile(site_, name, p.bottom, bottom);
  }
}

// --- the rankings ---

void WriteNewPages(const SiteInfo& site, RankedFiles& files, int days) {
  const int64_t kept = static_cast<int64_t>(files.kept());
  // Unlike an area's pages, these know their number beforehand, so the links are written directly.
  // With 500 rows a page, 1001 rows give (1001 + 499) / 500 = 3; no rows still give one page,
  // which the navigation needs.
  const int pages = std::max<int>(1, static_cast<int>((kept + kPageFiles - 1) / kPageFiles));
  std::unique_ptr<SiteFile> page;
  int number = 0, on_page = 0;
  PageFrame frame;
  frame.section = Section::kNew;
  frame.made = site.made;
  frame.search_label = "Search the new files of this page";
  auto open = [&]() {
    ++number;
    page = std::make_unique<SiteFile>(site, NewPageName(number));
    frame.title_html = "New files";
    if (number > 1) frame.title_html += ", page " + std::to_string(number);
    std::string& out = page->text();
    AppendPageStart(out, frame);
    out += "<p class=\"summary\">";
    const uint64_t all = files.offered();
    if (all == 0) {
      out += "No file was uploaded in the last " + std::to_string(days) +
             (days == 1 ? " day." : " days.");
    } else {
      out += Grouped(static_cast<int64_t>(all)) + (all == 1 ? " file" : " files") +
             " uploaded in the last " + std::to_string(days) + (days == 1 ? " day" : " days");
      // More files may have been offered than the ranking could hold; the text then says how many
      // of them are shown.
      if (static_cast<int64_t>(all) > kept) out += "; the " + Grouped(kept) + " newest are shown";
      out += ", the newest first.";
    }
    out += "</p>\n";
    out += PageLinks(number, pages, NewPageName, "Pages of the new files");
    on_page = 0;
  };
  auto close = [&]() {
    std::string& out = page->text();
    if (on_page > 0) out += "</tbody>\n</table>\n";
    out += PageLinks(number, pages, NewPageName, "Pages of the new files");
    AppendPageEnd(out, frame);
    page->Close();
    page.reset();
  };
  open();
  files.ForEachRow([&](const std::string& row) {
    // Turns the page only when another row follows, so the number of pages made agrees with the
    // count worked out above.
    if (on_page == kPageFiles) {
      close();
      open();
    }
    std::string& out = page->text();
    // The table starts with the first row, so a page without rows has none; close() ends it under
    // the same condition.
    if (on_page == 0) {
      out += "<table class=\"ranked filter\">\n";
      AppendColumns(out, {kFile, kArea, kSize, kDate, kDownloads, kDesc}, true);
      out += "<tbody>\n";
    }
    out += "<tr>";
    out += row;
    out += "</tr>\n";
    ++on_page;
    page->Drain();
  });
  close();
}

void WriteTopPage(const SiteInfo& site, RankedFiles& files) {
  SiteFile page(site, "top.html");
  PageFrame frame;
  frame.section = Section::kTop;
  frame.made = site.made;
  frame.title_html = "Most downloaded files";
  frame.search_label = "Search the most downloaded files";
  std::string& out = page.text();
  AppendPageStart(out, frame);
  if (files.kept() == 0) {
    out += "<p class=\"summary\">No file has been downloaded yet.</p>\n";
  } else {
    out += "<p class=\"summary\">The " + Grouped(static_cast<int64_t>(files.kept())) +
           " most downloaded files of the areas shown here.</p>\n";
    out += "<table class=\"ranked top filter\">\n";
    AppendColumns(out, {kRank, kFile, kArea, kSize, kDate, kDownloads, kDesc}, true);
    out += "<tbody>\n";
    int rank = 0;
    // Rows arrive best first, so counting them gives the rank. It is added here because a stored
    // row cannot know its final place; equal counts of downloads still get successive numbers.
    files.ForEachRow([&](const std::string& row) {
      out += "<tr><td>" + std::to_string(++rank) + "</td>";
      out += row;
      out += "</tr>\n";
      page.Drain();
    });
    out += "</tbody>\n</table>\n";
  }
  AppendPageEnd(out, frame);
  page.Close();
}

// --- the index ---

void WriteIndexPage(const SiteInfo& site, const std::string& title_html,
                    const std::vector<IndexGroup>& groups, const std::vector<ReportLink>& reports) {
  SiteFile page(site, "index.html");
  PageFrame frame;
  frame.section = Section::kAreas;
  frame.made = site.made;
  frame.title_html = title_html;
  frame.search_label = "Search the areas";
  std::string& out = page.text();
  AppendPageStart(out, frame);
  int64_t files = 0, bytes = 0, areas = 0;
  // Summed before the tables are written, because the summary stands above them.
  for (const IndexGroup& g : groups)
    for (const AreaSummary& a : g.areas) {
      files += a.files;
      bytes += a.bytes;
      ++areas;
    }
  out += "<p class=\"summary\">";
  // Tests areas, not groups: groups without any area in them also count as nothing to show.
  if (areas == 0) {
    out += "No file area is open to visitors.";
  } else {
    out += Grouped(files) + (files == 1 ? " file in " : " files in ") + Grouped(areas) +
           (areas == 1 ? " area, " : " areas, ") + HumanSize(bytes) + ".";
  }
  out += "</p>\n";
  for (const IndexGroup& g : groups) {
    out += "<section>\n<h2>";
    out += g.name_html;
    out += "</h2>\n<table class=\"areas filter\">\n";
    AppendColumns(out, {{"area", "Area"}, {"count", "Files"}, kSize, {"date", "Newest upload"}},
                  true);
    out += "<tbody>\n";
    for (const AreaSummary& a : g.areas) {
      out += "<tr><td><a href=\"" + AreaPageName(a.number, 1) + "\">";
      out += a.name_html;
      out += "</a></td><td>" + Grouped(a.files) + "</td>";
      AppendSizeCell(out, a.bytes);
      // The cell stays empty for an area in which no file has a calendar date.
      out += "<td>" + IsoDate(a.newest) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</section>\n";
  }
  // Without reports the whole section is left out, heading included.
  if (!reports.empty()) {
    out +=
        "<section>\n<h2 id=\"reports\">Statistics of the last run</h2>\n<ul class=\"reports\">\n";
    for (const ReportLink& r : reports)
      out += "<li><a href=\"" + r.page + "\">" + r.title_html + "</a></li>\n";
    out += "</ul>\n</section>\n";
  }
  AppendPageEnd(out, frame);
  page.Close();
}

}  // namespace volken::show
