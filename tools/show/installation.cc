/*
 * Loads the main configuration into an Installation, resolves names to host paths, and turns
 * errors, texts, attributes and dates into printable form. LoadInstallation comes first, because
 * it gives the platform the drive map and current drive under which later names are looked up.
 * Files are opened through OpenForReading, which reports an errno that Reason puts into words,
 * while Locate and Where supply the name for the message. The area and group readers take whole
 * records only and number them from 1.
 */
#include "installation.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/main_config.h"
#include "platform/dos_path.h"
#include "screen/cp437.h"
#include "template/dates.h"

namespace volken::show {

// Fills `inst` as it goes: after a read error it may already hold settings and warnings, but the
// platform's drive map and current drive are set only on success.
bool LoadInstallation(const std::string& cfg, Installation* inst, std::string* why) {
  inst->cfg_name = cfg;
  int err = 0;
  std::unique_ptr<Stream> f = OpenForReading(inst->platform, cfg, &err);
  if (!f) {
    *why = "Cannot open " + Where(Locate(inst->platform, cfg)) + " : " + Reason(err);
    return false;
  }
  // Line by line as the run reads it; DRIVE lines hold for the whole file.
  ApplyConfigFile(*f, cfg, inst->settings, &inst->fbbsfmt,
                  [inst](const std::string& message) { inst->config_warnings.push_back(message); });
  // Checked after the whole file has been applied, because a read error can otherwise look like an
  // early end of the file.
  if (f->error() != 0) {
    *why = "Cannot read " + Where(Locate(inst->platform, cfg)) + " : " + Reason(f->error());
    return false;
  }
  inst->platform.SetDriveMap(inst->settings.drives);
  inst->platform.SetCurrentDrive(DriveOf(inst->settings.ra_area_cfg));
  return true;
}

// Any non-zero result of HostPath counts as unmapped. The host is then cleared, and the first
// character of the name, in upper case, stands for the drive: "d:\files" gives 'D', an empty name
// '?'.
Located Locate(Platform& platform, const std::string& name) {
  Located l;
  l.written = name;
  l.mapped = platform.HostPath(name, &l.host) == 0;
  if (!l.mapped) {
    l.host.clear();
    l.drive =
        name.empty() ? '?' : static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  }
  return l;
}

std::string Where(const Located& l) {
  std::string s = NameText(l.written) + " (";
  if (l.mapped) {
    s += NameText(l.host);
  } else {
    s += "drive ";
    s += l.drive;
    s += ": has no DRIVE line";
  }
  return s + ")";
}

std::unique_ptr<Stream> OpenForReading(Platform& platform, const std::string& name, int* err) {
  *err = 0;
  // An empty name is answered here with ENOENT and never reaches Stream::Open.
  if (name.empty()) {
    *err = ENOENT;
    return nullptr;
  }
  // Unguarded: looking never waits on a node's record lock.
  std::unique_ptr<Stream> s =
      Stream::Open(platform, name, "rb", ShareMode::kDenyNone, err, Stream::kDefaultBuffer, false);
  // Ensures that a null result always comes with a non-zero error for the caller's message.
  if (!s && *err == 0) *err = ENOENT;
  return s;
}

// stat follows symbolic links, so a link to a directory counts as a directory.
int DirectoryError(const std::string& host) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::string DirectoryReason(int err) {
  if (err == ENOENT) return "no such directory";
  if (err == ENOTDIR) return "not a directory";
  return Reason(err);
}

std::string Reason(int err) {
  // The platform's lock signal, and its name for the kernel's EACCES.
  if (err == EACCES) return "locked by another program";
  // EPERM stands for the kernel's denial here, so it borrows the system text of EACCES, whose own
  // value is taken by the lock message above.
  if (err == EPERM) return std::strerror(EACCES);
  // Zero is read as ENOENT, so a failure is never explained with the text for success.
  return std::strerror(err != 0 ? err : ENOENT);
}

std::string RaText(std::string_view bytes) { return Cp437StringToUtf8(bytes); }

namespace {

// Well-formed UTF-8 without control characters.
bool PlainUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // The lead byte decides how many continuation bytes must follow. Stray continuation bytes,
    // 0xC0, 0xC1 and everything from 0xF5 up match none of the ranges and are rejected by the last
    // branch.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    size_t extra = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else if (c >= 0x80) {
      return false;
    }
    // Rejects a sequence cut off by the end of the string, which also keeps s[i + k] below within
    // bounds: a lone 0xC3 at the end gives i + 1 == size.
    if (i + extra >= s.size() && extra > 0) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    // C1 controls (U+0080 to U+009F) steer terminals too.
    if (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;
    i += extra + 1;
  }
  return true;
}

std::string Hex2(uint8_t v) {
  char buf[3];
  snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

// A mask of several bits matches when any of them is set, so a file attribute of 2 gives "02
// unlisted" through mask 3. Bits without a word show only in the hex, and 0 gives just "00".
std::string Words(uint8_t attr, std::initializer_list<std::pair<uint8_t, const char*>> bits) {
  std::string s = Hex2(attr);
  bool first = true;
  for (const auto& [mask, word] : bits) {
    if ((attr & mask) == 0) continue;
    s += first ? " " : ",";
    s += word;
    first = false;
  }
  return s;
}

}  // namespace

// Decided for the string as a whole: one byte that fails the test sends all of it through the code
// page 437 conversion.
std::string NameText(std::string_view bytes) {
  return PlainUtf8(bytes) ? std::string(bytes) : Cp437StringToUtf8(bytes);
}

// Without a zero byte find returns npos, and substr then keeps the whole text. The result views
// the caller's bytes.
std::string_view UpToZero(std::string_view s) { return s.substr(0, s.find('\0')); }

std::string AreaAttributes(uint8_t attr) {
  return Words(attr, {{1, "new"}, {8, "cdrom"}, {16, "free"}});
}

std::string FileAttributes(uint8_t attr) {
  // Bits 0 and 1 both leave the file out of every list; bit 6 is the N of
  // the attribute template code.
  return Words(attr, {{3, "unlisted"}, {4, "free"}, {32, "missing"}, {64, "N"}});
}

std::string ShowDate(uint32_t datetime, int uldate) {
  // The high half is a DOS date: day in bits 0 to 4, month in bits 5 to 8, year since 1980 above.
  // 0x2027 is day 7, month 1, year 16, so 7 January 1996; 0x2020 has day 0 and comes out as
  // "?2020".
  const uint16_t date = static_cast<uint16_t>(datetime >> 16);
  if (date == 0) return "-";
  const int month = (date >> 5) & 15;
  const int day = date & 31;
  if (month < 1 || month > 12 || day < 1) {
    char buf[8];
    snprintf(buf, sizeof buf, "?%04X", date);
    return buf;
  }
  const int order = uldate / 10, form = uldate % 10;
  // Tens of 1 to 3 with units of 1 or 2 are usable, so 32 is kept, while 25 or 0 falls back to 11.
  const int code = order >= 1 && order <= 3 && (form == 1 || form == 2) ? uldate : 11;
  std::string s;
  return FormatShortDate(s, date, code);
}

// The count moves on only after a full record, so `number` is left untouched when Next returns
// false.
bool AreaReader::Next(AreaRecord* r, uint32_t* number) {
  if (s_->Read(r->b.data(), AreaRecord::kSize, 1) != 1) return false;
  *number = ++number_;
  return true;
}

// Group g is the g-th record, so 0 has none. The signed test also refuses numbers above 32768:
// 32769 - 1 turns negative as an int16_t. The pointer leads into `records` and holds only while
// that vector is unchanged.
const GroupRecord* Groups::Find(uint16_t g) const {
  if (g == 0 || static_cast<int16_t>(g - 1) < 0 || g > records.size()) return nullptr;
  return &records[g - 1];
}

Groups ReadGroups(Platform& platform, const std::string& name) {
  Groups groups;
  int err = 0;
  std::unique_ptr<Stream> s = OpenForReading(platform, name, &err);
  if (!s) return groups;
  // Tells a file that opened but holds no records from one that could not be opened; both leave
  // `records` empty.
  groups.opened = true;
  GroupRecord r;
  // The limit is tested before the read, so nothing past record 32767 is fetched.
  while (groups.records.size() < 32767 && s->Read(r.b.data(), GroupRecord::kSize, 1) == 1)
    groups.records.push_back(r);
  return groups;
}

}  // namespace volken::show
