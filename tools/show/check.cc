/*
 * Looks over the configuration and the files a run would use, prints one line per finding, and
 * returns 0 only when there are none. Settings, drives, text files and file base directories come
 * first, then the areas in use, then the list blocks. The order matters: the directory pass
 * decides which base files are opened for each area, and the area pass collects the areas that the
 * list pass hands to the run's own file check. Messages from the run's code are caught by a
 * display object and turned into findings like the rest.
 */
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "config/main_config.h"
#include "core/context.h"
#include "core/run_files.h"
#include "db/database_outputs.h"
#include "filebase/area_files.h"
#include "filebase/files_bbs.h"
#include "lists/file_lists.h"
#include "lists/list_files.h"
#include "reports/report_files.h"

namespace volken::show {

namespace {

// Offsets past the end shown one by one per area; the rest are counted.
constexpr int kOffsetsShown = 3;

// These arrays are indexed with kIndexFile, kHeaderFile and kDescriptionFile, so their order must
// follow those constants.
const char* const kBaseFileWords[kBaseFiles] = {"index file", "header file", "description file"};
const char* const kBaseDirs[kBaseFiles] = {"idx", "hdr", "txt"};
// 0 stands for no fixed record size: FileBase makes no length test for the description file.
const size_t kRecordSize[kBaseFiles] = {FileIdxRecord::kSize, FileHdrRecord::kSize, 0};

// What the passes of a run show while the check makes them as the run
// would: each a finding.
class Shown : public NullDisplay {
 public:
  // The message class is dropped, so a mere note from a pass counts as much as an error.
  void Message(const std::string& text, MessageClass) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

// Keeps references into the installation, which must outlive it. The counters and flags are never
// reset, so one object serves one Run.
class Checker {
 public:
  explicit Checker(Installation& inst) : inst_(inst), p_(inst.platform), s_(inst.settings) {}

  int Run();

 private:
  // Each call adds to the count and so makes the exit code 1; a line that is only information must
  // not go through here.
  void Say(const std::string& line) {
    printf("%s\n", line.c_str());
    ++findings_;
  }
  // Hides the function of the same name inside the class, so code that already has a Located must
  // write show::Where.
  std::string Where(const std::string& name) { return show::Where(Locate(p_, name)); }

  // Opens a file a run needs; a finding when it cannot. `setting` names the
  // keyword for an empty name.
  std::unique_ptr<Stream> Needed(const std::string& prefix, const std::string& what,
                                 const std::string& name, const char* setting);
  // A record file whose length is not a whole number of records.
  void WholeRecords(const std::string& prefix, const std::string& what, const std::string& name,
                    Stream& f, size_t size);
  // A text file Remote Access reads whose `bytes` have bare LF line ends.
  void LineEnds(const char* setting, const std::string& name, std::string_view bytes);
  void TextFiles();
  void DriveLines();
  void FileBaseDirectories();
  void Area(uint16_t n, const AreaRecord& r, const Groups& groups);
  void Lists();
  void Said(Shown& shown);
  void OutputDirectory(const std::string& prefix, const char* keyword, const std::string& name);
  void ListFiles(const FileLists& lists, int k, const LocalTime& now);
  void Reports(const StatReports& reports, int k);
  void Directories(uint16_t n, const AreaRecord& r);
  void FileBase(uint16_t n);
  void Leftovers(uint16_t n);

  Installation& inst_;
  Platform& p_;
  const RunSettings& s_;
  int findings_ = 0;
  int areas_ = 0;
  int64_t records_ = 0;
  // The file base directories a run can reach (VOLKENPATH\hdr and so on).
  bool base_dir_ok_[kBaseFiles] = {false, false, false};
  // CDFILESBBS, which serves every CD-ROM area, found wanting.
  bool cd_dir_said_ = false;
  // The areas in use, for the check of the run's files.
  std::vector<volken::Area> in_use_;
};

std::unique_ptr<Stream> Checker::Needed(const std::string& prefix, const std::string& what,
                                        const std::string& name, const char* setting) {
  if (name.empty()) {
    // A null `setting` makes an empty name acceptable: the caller gets no stream, and nothing is
    // said.
    if (setting != nullptr) Say(prefix + setting + " is not set");
    return nullptr;
  }
  int err = 0;
  std::unique_ptr<Stream> f = OpenForReading(p_, name, &err);
  if (!f) Say(prefix + what + " " + Where(name) + " : " + Reason(err));
  return f;
}

void Checker::WholeRecords(const std::string& prefix, const std::string& what,
                           const std::string& name, Stream& f, size_t size) {
  const int64_t length = f.Length();
  // With 100-byte records, a length of 250 is a finding and an empty file is not. A negative
  // length is passed over.
  if (length < 0 || length % static_cast<int64_t>(size) == 0) return;
  Say(prefix + what + " " + Where(name) + " : " + std::to_string(length) +
      " bytes, not a whole number of " + std::to_string(size) + "-byte records");
}

void Checker::LineEnds(const char* setting, const std::string& name, std::string_view bytes) {
  // In "a\r\nb\n" the first LF follows a CR and passes; the second follows "b" and is reported.
  // The search ends there, so a file gives one finding however many bare LFs it has.
  for (size_t i = bytes.find('\n'); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
    // An LF as the very first byte has nothing before it and counts as bare.
    if (i > 0 && bytes[i - 1] == '\r') continue;
    Say(std::string(setting) + " " + Where(name) +
        " has LF line ends; Remote Access expects CR LF");
    return;
  }
}

// The program's own files: a run stops when one of them is missing.
void Checker::TextFiles() {
  // The stream is dropped at once: being able to open the file is the whole test.
  Needed("", "STRIPTABLE", s_.strip_table, "STRIPTABLE");
  Needed("", "LOGO", s_.logo, "LOGO");
  // The null setting means that a configuration without RAHEADER is no finding.
  if (std::unique_ptr<Stream> f = Needed("", "RAHEADER", s_.ra_header, nullptr)) {
    std::string bytes, line;
    while (f->GetLine(&line, 255)) bytes += line;
    LineEnds("RAHEADER", s_.ra_header, bytes);
  }
  for (const std::string& name : inst_.fbbsfmt) {
    std::unique_ptr<Stream> f = Needed("", "FBBSFMT", name, nullptr);
    std::string line;
    // The first line stands for the whole format file, while the header file above is tested in
    // full.
    if (f && f->GetLine(&line, 255)) LineEnds("FBBSFMT", name, line);
  }
}

// Every DRIVE line's directory, looked up case-blind as a run does: a path
// on that drive leads nowhere without it.
void Checker::DriveLines() {
  for (const auto& [letter, dir] : s_.drives) {
    // Starts as the path as written, because the result of HostPath is not looked at: if no host
    // path is filled in, the written one is tested.
    std::string host = dir;
    p_.HostPath(dir, &host);
    const int err = DirectoryError(host);
    if (err != 0)
      Say(std::string("DRIVE ") + letter + " " + NameText(dir) + " : " + DirectoryReason(err));
  }
}

// VOLKENPATH\hdr, \idx and \txt: said once here, not for every area.
void Checker::FileBaseDirectories() {
  if (s_.ra_base_path.empty()) Say("VOLKENPATH is not set");
  // Without a VOLKENPATH the paths built below begin at the root, as in "\hdr", so such a path is
  // used to test the drive.
  const Located base = Locate(p_, s_.ra_base_path.empty() ? "\\hdr" : s_.ra_base_path);
  if (!base.mapped) {
    Say("VOLKENPATH " + show::Where(base));
    // Leaves base_dir_ok_ all false, so FileBase opens nothing and the areas do not repeat this
    // finding.
    return;
  }
  for (int k = 0; k < kBaseFiles; ++k) {
    // With a VOLKENPATH of C:\RA the header directory is C:\RA\hdr.
    const std::string dir = s_.ra_base_path + "\\" + kBaseDirs[k];
    const Located l = Locate(p_, dir);
    const int err = DirectoryError(l.host);
    base_dir_ok_[k] = err == 0;
    if (err != 0) Say("file base directory " + show::Where(l) + " : " + DirectoryReason(err));
  }
}

// The area's directory (its files, and its FILES.BBS unless it is a CD-ROM
// area, whose FILES.BBS goes to CDFILESBBS).
void Checker::Directories(uint16_t n, const AreaRecord& r) {
  const std::string prefix = "area " + std::to_string(n) + ": ";
  const std::string path(UpToZero(r.path()));
  if (path.empty()) {
    Say(prefix + "the area has no directory");
  } else {
    const Located l = Locate(p_, path);
    // The directory is tested only when the drive maps to a host path; otherwise the missing
    // mapping is the finding.
    const int err = l.mapped ? DirectoryError(l.host) : 0;
    if (!l.mapped)
      Say(prefix + "directory " + show::Where(l));
    else if (err != 0)
      Say(prefix + "directory " + show::Where(l) + " : " + DirectoryReason(err));
  }
  // The bit of value 8 marks a CD-ROM area; the others are done here.
  if ((r.attribute() & 8) == 0) return;
  if (s_.cd_files_bbs.empty()) {
    Say(prefix + "a CD-ROM area, and CDFILESBBS is not set: no place for its FILES.BBS");
    return;
  }
  // One directory for every CD-ROM area: said once.
  if (cd_dir_said_) return;
  const Located l = Locate(p_, s_.cd_files_bbs);
  const int err = l.mapped ? DirectoryError(l.host) : 0;
  if (!l.mapped || err != 0) {
    // Set only when something is wrong. While the directory is fine, each CD-ROM area tests it
    // again and says nothing.
    cd_dir_said_ = true;
    Say(prefix + "CDFILESBBS " + show::Where(l) + (l.mapped ? " : " + DirectoryReason(err) : ""));
  }
}

void Checker::FileBase(uint16_t n) {
  const std::string prefix = "area " + std::to_string(n) + ": ";
  const AreaFileNames names = AreaFileNamesFor(s_.ra_base_path, n);
  // The array owns the streams; the plain pointers taken below are good until this method returns.
  std::unique_ptr<Stream> f[kBaseFiles];
  for (int k : {kHeaderFile, kIndexFile, kDescriptionFile}) {
    // A directory found wanting has been reported once already; without this line every area would
    // add its own finding for it.
    if (!base_dir_ok_[k]) continue;
    f[k] = Needed(prefix, kBaseFileWords[k], names.file[k], nullptr);
    if (f[k] && kRecordSize[k] != 0)
      WholeRecords(prefix, kBaseFileWords[k], names.file[k], *f[k], kRecordSize[k]);
  }
  Stream* hdr = f[kHeaderFile].get();
  Stream* idx = f[kIndexFile].get();
  Stream* txt = f[kDescriptionFile].get();
  // Without the header file there is nothing to compare the index with and there are no offsets to
  // test.
  if (hdr == nullptr) return;
  // Counts whole records by file length, text records included; a partial one at the end has been
  // reported by WholeRecords.
  const int64_t hdr_records = hdr->Length() / static_cast<int64_t>(FileHdrRecord::kSize);
  records_ += hdr_records;
  if (idx != nullptr) {
    const int64_t idx_records = idx->Length() / static_cast<int64_t>(FileIdxRecord::kSize);
    if (idx_records != hdr_records)
      Say(prefix + "index file " + Where(names.file[kIndexFile]) + " has " +
          std::to_string(idx_records) + " records, header file " + Where(names.file[kHeaderFile]) +
          " has " + std::to_string(hdr_records));
  }
  if (txt == nullptr) return;
  // Every header record's description offset: -1, or inside the file.
  const int64_t txt_length = txt->Length();
  FileHdrRecord h;
  int64_t i = 0, bad = 0;
  while (hdr->Read(h.b.data(), FileHdrRecord::kSize, 1) == 1) {
    ++i;
    const int64_t off = h.desc_offset();
    // In a file of 500 bytes offset 499 passes and offset 500 does not. In an empty file every
    // offset but -1 is a finding.
    if (off == -1 || (off >= 0 && off < txt_length)) continue;
    // Counting goes on past the limit so that the rest can be summed up: with five bad offsets,
    // three are shown and the line after the loop says 2 more.
    if (++bad > kOffsetsShown) continue;
    const std::string name = h.is_text() ? "a text record" : RaText(h.name());
    Say(prefix + "record " + std::to_string(i) + " (" + name + "): description offset " +
        std::to_string(off) +
        (off < 0 ? " points nowhere"
                 : " is past the end of " + Where(names.file[kDescriptionFile]) + ", " +
                       std::to_string(txt_length) + " bytes long"));
  }
  if (bad > kOffsetsShown)
    Say(prefix + std::to_string(bad - kOffsetsShown) +
        " more description offsets point past the end or nowhere");
  // A read error ends the loop just as the end of the file does. Without this test the records
  // after it would pass as good.
  if (hdr->error() != 0)
    Say(prefix + "header file " + Where(names.file[kHeaderFile]) + " : " + Reason(hdr->error()));
}

// What an interrupted or failed run left: the next run settles it.
void Checker::Leftovers(uint16_t n) {
  const std::string prefix = "area " + std::to_string(n) + ": ";
  const AreaFileNames names = AreaFileNamesFor(s_.ra_base_path, n);
  const bool interrupted = p_.Exists(names.intent);
  if (interrupted)
    Say(prefix + "intent file " + Where(names.intent) +
        " : an update was interrupted; the next run puts the backups back");
  // With an intent file present the next run puts the backups back, so the remarks below about
  // single backups would not hold.
  if (interrupted) return;
  for (int k = 0; k < kBaseFiles; ++k) {
    if (!p_.Exists(names.backup[k])) continue;
    // A backup whose file is gone is the only copy left and gets renamed back; one that stands
    // beside its file is left over and gets deleted.
    if (!p_.Exists(names.file[k]))
      Say(prefix + "backup " + Where(names.backup[k]) + " without its " + kBaseFileWords[k] +
          " : the next run renames it back");
    else
      Say(prefix + "backup " + Where(names.backup[k]) +
          " left by an earlier run : the next /U deletes it");
  }
}

void Checker::Area(uint16_t n, const AreaRecord& r, const Groups& groups) {
  ++areas_;
  // The qualifier is needed because Area alone names this method inside the class.
  volken::Area a;
  a.number = n;
  a.record = r;
  // Kept for Lists, which adds the files of these areas to the run's file check.
  in_use_.push_back(a);
  const std::string prefix = "area " + std::to_string(n) + ": ";
  const uint16_t g = r.group();
  // Group 0 is no group. A group file that cannot be opened is a finding from Run, not one for
  // each area.
  if (g != 0 && groups.opened) {
    const GroupRecord* gr = groups.Find(g);
    if (gr == nullptr)
      Say(prefix + "group " + std::to_string(g) + " is not in the group file (it holds " +
          std::to_string(groups.records.size()) + ")");
    else if (gr->name_length() == 0)
      Say(prefix + "group " + std::to_string(g) + " is not in use");
  }
  Directories(n, r);
  FileBase(n);
  Leftovers(n);
}

void Checker::Said(Shown& shown) {
  for (const std::string& text : shown.texts) Say(text);
  // Emptied so that the next pass can use the same object without its earlier messages being
  // counted again.
  shown.texts.clear();
}

// The directory an output goes to (a run makes the file, not its
// directory).
void Checker::OutputDirectory(const std::string& prefix, const char* keyword,
                              const std::string& name) {
  const Located l = Locate(p_, name);
  if (!l.mapped) {
    Say(prefix + keyword + " " + show::Where(l));
    return;
  }
  const size_t slash = l.host.find_last_of('/');
  // "/a/b/out.txt" gives "/a/b", "/out.txt" gives "/", and a name without a slash gives ".".
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : l.host.substr(0, slash);
  const int err = DirectoryError(dir);
  if (err != 0) Say(prefix + keyword + " " + show::Where(l) + " : " + DirectoryReason(err));
}

// A list's own files: its templates, where its list, database and stamp go.
void Checker::ListFiles(const FileLists& lists, int k, const LocalTime& now) {
  const FileListDef& d = lists.list(k);
  char prefix[32];
  snprintf(prefix, sizeof prefix, "filelist %03d: ", k);
  if (!d.output_name.empty()) {
    OutputDirectory(prefix, "OUTFILE", d.output_name);
    // The templates are looked at only for a list that has an output file and is not a path list.
    if (!d.path_list) {
      Needed(prefix, "TOPBANNER", d.banner_name, "TOPBANNER");
      Needed(prefix, "HEADER", d.header_name, "HEADER");
      // Footer and bottom may be left out, hence the null setting; the banner and header above are
      // reported when they are not set.
      Needed(prefix, "FOOTER", d.footer_name, nullptr);
      Needed(prefix, "BOTTOM", d.bottom_name, nullptr);
    }
  }
  if (!d.database_dir.empty()) {
    const Located l = Locate(p_, d.database_dir);
    const int err = l.mapped ? DirectoryError(l.host) : 0;
    if (!l.mapped || err != 0)
      Say(prefix + std::string("DATABASE ") + show::Where(l) +
          (l.mapped ? " : " + DirectoryReason(err) : ""));
  }
  if (!d.since_last_run) return;
  // Before the first run there is no stamp yet, so the directory it would go to is tested instead.
  if (!p_.Exists(d.last_run_name)) {
    OutputDirectory(prefix, "FROMLAST", d.last_run_name);
    return;
  }
  std::unique_ptr<Stream> f = Needed(prefix, "FROMLAST", d.last_run_name, nullptr);
  LastRunStamp stamp;
  if (!f || f->Read(stamp.b.data(), LastRunStamp::kSize, 1) != 1) return;
  const LocalTime t = stamp.time();
  // Ordered from year down to second, so that comparing element by element compares the times: in
  // the same year, month 2 against 3 decides before the days are looked at.
  const int a[] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
  const int b[] = {now.year, now.month, now.day, now.hour, now.minute, now.second};
  // True only when now lies before the stamp; equal times are no finding.
  if (std::lexicographical_compare(std::begin(b), std::end(b), std::begin(a), std::end(a)))
    Say(prefix + std::string("FROMLAST ") + Where(d.last_run_name) +
        " is a stamp in the future : a run leaves the list and the stamp as they were");
}

// A list's reports: their stat configurations, the templates they name and
// where the reports go.
void Checker::Reports(const StatReports& reports, int k) {
  char prefix[32];
  snprintf(prefix, sizeof prefix, "filelist %03d: ", k);
  const std::pair<ReportKind, const char*> kinds[] = {{ReportKind::kVolume, "VOLUME"},
                                                      {ReportKind::kTopArea, "TOPAREA"},
                                                      {ReportKind::kTopTen, "TOPDL"}};
  for (const auto& [kind, keyword] : kinds) {
    const StatReport* r = reports.Find(k, kind);
    // The list has no report of this kind, which is no finding.
    if (r == nullptr) continue;
    if (r->open_error != 0) {
      Say(prefix + std::string(keyword) + " " + Where(r->cfg_name) + " : " + Reason(r->open_error));
      continue;
    }
    if (r->lines[3].empty()) {
      Say(prefix + std::string(keyword) + " " + Where(r->cfg_name) + " names no report file");
      continue;
    }
    // Each extension has its own three templates and its own report, so one stat configuration is
    // tested once per extension.
    for (std::string_view ext : kReportExtensions) {
      for (size_t t = 0; t < 3; ++t)
        Needed(prefix, (std::string(keyword) + " template").c_str(), r->lines[t] + std::string(ext),
               nullptr);
      OutputDirectory(prefix, (std::string(keyword) + " report").c_str(),
                      r->lines[3] + std::string(ext));
    }
  }
}

// The list blocks as a run reads them, and the run's check of its files:
// what it would say and what it would trip on.
void Checker::Lists() {
  // Declared before the context that points to it, so it lives at least as long.
  Shown shown;
  RunContext ctx(p_);
  ctx.display = &shown;
  ctx.settings = s_;
  ctx.stamp = p_.Now();
  // Copied before the day may be changed below: the FROMLAST stamps are compared with the real
  // time.
  const LocalTime now = ctx.stamp;
  // A DATABASE line narrows its list on every day but the first of a
  // month: the check reads the blocks as such a day would.
  if (ctx.stamp.day == 1) ctx.stamp.day = 2;
  DatabaseOutputs databases;
  std::unique_ptr<FileLists> lists;
  try {
    // A RunExit here is a point where a run would stop. The messages gathered before it come
    // first, then its own, if it has one, and the check of the lists ends.
    lists = ReadFileListCfg(ctx, inst_.cfg_name, &databases);
  } catch (const RunExit& e) {
    Said(shown);
    if (!e.message.empty()) Say(e.message);
    return;
  }
  Said(shown);
  // Without list blocks the run's file check below is skipped as well.
  if (lists->list_count() == 0) return;
  const StatReports reports = StatReports::Read(ctx, *lists);
  Said(shown);
  for (int k = 1; k <= lists->list_count(); ++k) {
    ListFiles(*lists, k, now);
    Reports(reports, k);
  }
  RunFiles files;
  AddMainConfigFiles(s_, files);
  for (const volken::Area& a : in_use_) AddAreaRunFiles(ctx, a, false, files);
  databases.AddFiles(files);
  StatReports(reports).AddFiles(files);
  lists->AddFiles(files);
  // The check speaks through the context's display, so Said must follow it. Files added after this
  // call would go untested.
  files.Check(ctx);
  Said(shown);
}

int Checker::Run() {
  // Warnings from reading the configuration count as findings, so they alone are enough to make
  // the result 1.
  for (const std::string& line : inst_.config_warnings) Say(line);
  // Stays open past the length test: the same stream is handed to the reader below.
  std::unique_ptr<Stream> areas = Needed("", "area configuration", s_.ra_area_cfg, "VOLKENCFGPATH");
  if (areas) WholeRecords("", "area configuration", s_.ra_area_cfg, *areas, AreaRecord::kSize);
  // Opened for the length test only and closed at the end of this statement; ReadGroups takes the
  // file by its name again.
  if (std::unique_ptr<Stream> groups = Needed("", "group configuration", s_.grp_path, "GRPPATH"))
    WholeRecords("", "group configuration", s_.grp_path, *groups, GroupRecord::kSize);
  DriveLines();
  TextFiles();
  // Must come before the areas: until it has run, base_dir_ok_ is all false and FileBase would
  // open nothing.
  FileBaseDirectories();
  if (areas) {
    const Groups groups = ReadGroups(p_, s_.grp_path);
    AreaReader reader(std::move(areas));
    AreaRecord r;
    uint32_t n = 0;
    while (reader.Next(&r, &n)) {
      if (n > 65535) {
        Say("more than 65535 areas : a run ignores the rest");
        break;
      }
      // Area numbers are 16 bits wide, and the test above keeps this cast from wrapping.
      if (r.in_use()) Area(static_cast<uint16_t>(n), r, groups);
    }
    if (reader.stream().error() != 0)
      Say("area configuration " + Where(s_.ra_area_cfg) + " : " + Reason(reader.stream().error()));
    // A copy cut short: a run with /N would empty every list.
    if (areas_ == 0)
      Say("area configuration " + Where(s_.ra_area_cfg) +
          " holds no area in use : a run with /N leaves the lists, reports and databases as "
          "they were");
  }
  // Made even when the area configuration could not be opened; the run's file check then has no
  // areas to add.
  Lists();
  if (findings_ == 0) {
    printf("All is well: %d area%s in use, %lld record%s\n", areas_, areas_ == 1 ? "" : "s",
           static_cast<long long>(records_), records_ == 1 ? "" : "s");
    return 0;
  }
  printf("%d finding%s\n", findings_, findings_ == 1 ? "" : "s");
  return 1;
}

}  // namespace

// When the configuration did not load, `why` is the single finding and the installation is not
// looked at.
int ShowCheck(Installation& inst, bool loaded, const std::string& why) {
  if (!loaded) {
    printf("%s\n1 finding\n", why.c_str());
    return 1;
  }
  return Checker(inst).Run();
}

}  // namespace volken::show
