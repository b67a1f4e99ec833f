/*
 * Checks the files and directories a run depends on, prints one line per finding and closes with
 * their number or an all-clear line. The settings and the files shared by all areas come first;
 * then each area in use has its group, directory, file base and leftovers examined. Results carry
 * over between the steps in the checker's fields: a base directory found wanting keeps the area
 * files of that kind from being opened, so one cause does not repeat for every area. The result is
 * 0 without findings and 1 with any.
 */
#include <cstdio>
#include <string>

#include "commands.h"
#include "filebase/area_files.h"

namespace volken::show {

namespace {

// Offsets past the end shown one by one per area; the rest are counted.
constexpr int kOffsetsShown = 3;

// These tables are indexed by kIndexFile, kHeaderFile and kTextFile, as is base_dir_ok_, so their
// entries must keep the order of those constants.
const char* const kBaseFileWords[kBaseFiles] = {"index file", "header file", "description file"};
const char* const kBaseDirs[kBaseFiles] = {"idx", "hdr", "txt"};
// The 0 marks the description file as having no fixed record size. FileBase skips the length check
// for it, which would otherwise divide by zero.
const size_t kRecordSize[kBaseFiles] = {FileIdxRecord::kSize, FileHdrRecord::kSize, 0};

// Good for one Run: the counters and flags are not reset. It keeps references into the
// installation, which must outlive it.
class Checker {
 public:
  explicit Checker(Installation& inst) : inst_(inst), p_(inst.platform), s_(inst.settings) {}

  int Run();

 private:
  // The result rests on findings_, so a problem printed in any other way would still end in the
  // all-clear line.
  void Say(const std::string& line) {
    printf("%s\n", line.c_str());
    ++findings_;
  }
  // Hides show::Where inside the class, so code that already holds a Located has to write
  // show::Where.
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
  void Directories(uint16_t n, const AreaRecord& r);
  void FileBase(uint16_t n);
  void Leftovers(uint16_t n);

  Installation& inst_;
  Platform& p_;
  const RunSettings& s_;
  int findings_ = 0;
  // These two totals feed the all-clear line and have no part in the result.
  int areas_ = 0;
  int64_t records_ = 0;
  // The file base directories a run can reach (VOLKENPATH\hdr and so on).
  bool base_dir_ok_[kBaseFiles] = {false, false, false};
  // CDFILESBBS, which serves every CD-ROM area, found wanting.
  bool cd_dir_said_ = false;
};

std::unique_ptr<Stream> Checker::Needed(const std::string& prefix, const std::string& what,
                                        const std::string& name, const char* setting) {
  // A null `setting` makes the file optional: an empty name is then passed over in silence, as for
  // RAHEADER. In each case a null result tells the caller to skip what it would do with the
  // contents.
  if (name.empty()) {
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
  // An unknown (negative) length is passed over and an empty file counts as whole. With 100-byte
  // records, 1050 bytes leave 50 over and are reported. `size` must not be 0.
  if (length < 0 || length % static_cast<int64_t>(size) == 0) return;
  Say(prefix + what + " " + Where(name) + " : " + std::to_string(length) +
      " bytes, not a whole number of " + std::to_string(size) + "-byte records");
}

void Checker::LineEnds(const char* setting, const std::string& name, std::string_view bytes) {
  // Stops at the first bare LF, so a file gives one finding at most. In "a\r\nb\n" the LF at 2
  // follows a CR and passes, while the one at 4 follows "b" and is reported. An LF at position 0
  // has nothing before it and counts as bare.
  for (size_t i = bytes.find('\n'); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
    if (i > 0 && bytes[i - 1] == '\r') continue;
    Say(std::string(setting) + " " + Where(name) +
        " has LF line ends; Remote Access expects CR LF");
    return;
  }
}

// The program's own files: a run stops when one of them is missing.
void Checker::TextFiles() {
  // The returned stream is dropped at once: for these two files, being set and opening is the
  // whole check.
  Needed("", "STRIPTABLE", s_.strip_table, "STRIPTABLE");
  Needed("", "LOGO", s_.logo, "LOGO");
  // The pieces are joined before the check, so a CR ending one piece and an LF starting the next
  // are judged together.
  if (std::unique_ptr<Stream> f = Needed("", "RAHEADER", s_.ra_header, nullptr)) {
    std::string bytes, line;
    while (f->GetLine(&line, 255)) bytes += line;
    LineEnds("RAHEADER", s_.ra_header, bytes);
  }
  for (const std::string& name : inst_.fbbsfmt) {
    std::unique_ptr<Stream> f = Needed("", "FBBSFMT", name, nullptr);
    std::string line;
    // Just the first piece is examined, so a bare LF further down in a format file is not
    // reported.
    if (f && f->GetLine(&line, 255)) LineEnds("FBBSFMT", name, line);
  }
}

// Every DRIVE line's directory: a path on that drive leads nowhere without it.
void Checker::DriveLines() {
  for (const auto& [letter, dir] : s_.drives) {
    // `dir` is a host directory already and needs no Locate, unlike the paths in the settings and
    // area records.
    const int err = DirectoryError(dir);
    if (err != 0)
      Say(std::string("DRIVE ") + letter + " " + NameText(dir) + " : " + DirectoryReason(err));
  }
}

// VOLKENPATH\hdr, \idx and \txt: said once here, not for every area.
void Checker::FileBaseDirectories() {
  if (s_.ra_base_path.empty()) Say("VOLKENPATH is not set");
  // An empty setting does not end the check. The names built below then become "\hdr", "\idx" and
  // "\txt", so "\hdr" is located to learn whether their drive is mapped.
  const Located base = Locate(p_, s_.ra_base_path.empty() ? "\\hdr" : s_.ra_base_path);
  // Returning here leaves base_dir_ok_ all false, so FileBase opens nothing and the unmapped drive
  // stays a single finding.
  if (!base.mapped) {
    Say("VOLKENPATH " + show::Where(base));
    return;
  }
  for (int k = 0; k < kBaseFiles; ++k) {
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
    // DirectoryError is asked only about a mapped path. The 0 for an unmapped one is not taken for
    // success, because the branch on l.mapped comes first.
    const int err = l.mapped ? DirectoryError(l.host) : 0;
    if (!l.mapped)
      Say(prefix + "directory " + show::Where(l));
    else if (err != 0)
      Say(prefix + "directory " + show::Where(l) + " : " + DirectoryReason(err));
  }
  // Bit value 8 marks a CD-ROM area: an attribute of 12 goes on to the checks below, one of 5
  // returns.
  if ((r.attribute() & 8) == 0) return;
  // A missing setting is reported for each CD-ROM area, since every one of them lacks a place for
  // its list; a bad directory is said once.
  if (s_.cd_files_bbs.empty()) {
    Say(prefix + "a CD-ROM area, and CDFILESBBS is not set: no place for its FILES.BBS");
    return;
  }
  // One directory for every CD-ROM area: said once.
  if (cd_dir_said_) return;
  const Located l = Locate(p_, s_.cd_files_bbs);
  const int err = l.mapped ? DirectoryError(l.host) : 0;
  if (!l.mapped || err != 0) {
    // Set on a finding alone, so a directory in order is looked at again for the next CD-ROM area
    // without printing anything.
    cd_dir_said_ = true;
    Say(prefix + "CDFILESBBS " + show::Where(l) + (l.mapped ? " : " + DirectoryReason(err) : ""));
  }
}

void Checker::FileBase(uint16_t n) {
  const std::string prefix = "area " + std::to_string(n) + ": ";
  const AreaFileNames names = AreaFileNamesFor(s_.ra_base_path, n);
  std::unique_ptr<Stream> f[kBaseFiles];
  for (int k : {kHeaderFile, kIndexFile, kTextFile}) {
    // The missing directory has been reported already; opening the file would add a second line
    // with the same cause.
    if (!base_dir_ok_[k]) continue;
    f[k] = Needed(prefix, kBaseFileWords[k], names.file[k], nullptr);
    if (f[k] && kRecordSize[k] != 0)
      WholeRecords(prefix, kBaseFileWords[k], names.file[k], *f[k], kRecordSize[k]);
  }
  Stream* hdr = f[kHeaderFile].get();
  Stream* idx = f[kIndexFile].get();
  Stream* txt = f[kTextFile].get();
  // Without the header file there is no record count to compare and no offset to follow, so the
  // rest of the area's file base goes unchecked.
  if (hdr == nullptr) return;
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
    // In a file of 1000 bytes offset 999 passes, while 1000 and -2 are findings.
    if (off == -1 || (off >= 0 && off < txt_length)) continue;
    // bad goes on counting after the lines stop. With five bad offsets three are printed one by
    // one, and the line after the loop tells of 2 more.
    if (++bad > kOffsetsShown) continue;
    const std::string name = h.is_text() ? "a text record" : RaText(h.name());
    Say(prefix + "record " + std::to_string(i) + " (" + name + "): description offset " +
        std::to_string(off) +
        (off < 0 ? " points nowhere"
                 : " is past the end of " + Where(names.file[kTextFile]) + ", " +
                       std::to_string(txt_length) + " bytes long"));
  }
  if (bad > kOffsetsShown)
    Say(prefix + std::to_string(bad - kOffsetsShown) +
        " more description offsets point past the end or nowhere");
  // A failed read ends the loop just as the end of the file does, so the error has to be asked for
  // separately.
  if (hdr->error() != 0)
    Say(prefix + "header file " + Where(names.file[kHeaderFile]) + " : " + Reason(hdr->error()));
}

// What an interrupted or failed run left: the next run settles it.
void Checker::Leftovers(uint16_t n) {
  const std::string prefix = "area " + std::to_string(n) + ": ";
  const AreaFileNames names = AreaFileNamesFor(s_.ra_base_path, n);
  const bool interrupted = p_.Exists(names.update_pending);
  if (interrupted)
    Say(prefix + "intent file " + Where(names.update_pending) +
        " : an update was interrupted; the next run puts the backups back");
  // While the intent file exists, the backups belong to the interrupted update and its line covers
  // them. The lines below would announce a different outcome for the same files.
  if (interrupted) return;
  for (int k = 0; k < kBaseFiles; ++k) {
    if (!p_.Exists(names.backup[k])) continue;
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
  const std::string prefix = "area " + std::to_string(n) + ": ";
  const uint16_t g = r.group();
  // Group 0 is not looked up. A group file that did not open is a finding of Run already, so it is
  // not held against each area.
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

int Checker::Run() {
  for (const std::string& line : inst_.unknown_keywords) Say(line);
  std::unique_ptr<Stream> areas = Needed("", "area configuration", s_.ra_area_cfg, "VOLKENCFGPATH");
  if (areas) WholeRecords("", "area configuration", s_.ra_area_cfg, *areas, AreaRecord::kSize);
  // This stream serves the length check and closes with the block; ReadGroups opens the file again
  // for its contents.
  if (std::unique_ptr<Stream> groups = Needed("", "group configuration", s_.grp_path, "GRPPATH"))
    WholeRecords("", "group configuration", s_.grp_path, *groups, GroupRecord::kSize);
  DriveLines();
  TextFiles();
  // Has to run before the area loop: base_dir_ok_ starts out false, and without its results
  // FileBase would skip every file.
  FileBaseDirectories();
  if (areas) {
    const Groups groups = ReadGroups(p_, s_.grp_path);
    AreaReader reader(std::move(areas));
    AreaRecord r;
    uint32_t n = 0;
    while (reader.Next(&r, &n)) {
      // Keeps n within 16 bits for the cast below; 65536 would otherwise become area 0.
      if (n > 65535) {
        Say("more than 65535 areas : a run ignores the rest");
        break;
      }
      if (r.in_use()) Area(static_cast<uint16_t>(n), r, groups);
    }
    if (reader.stream().error() != 0)
      Say("area configuration " + Where(s_.ra_area_cfg) + " : " + Reason(reader.stream().error()));
  }
  if (findings_ == 0) {
    printf("All is well: %d area%s in use, %lld record%s\n", areas_, areas_ == 1 ? "" : "s",
           static_cast<long long>(records_), records_ == 1 ? "" : "s");
    return 0;
  }
  printf("%d finding%s\n", findings_, findings_ == 1 ? "" : "s");
  return 1;
}

}  // namespace

// When the settings did not load, `why` is the one finding and `inst` is left alone, as there is
// nothing in it to check.
int ShowCheck(Installation& inst, bool loaded, const std::string& why) {
  if (!loaded) {
    printf("%s\n1 finding\n", why.c_str());
    return 1;
  }
  return Checker(inst).Run();
}

}  // namespace volken::show
