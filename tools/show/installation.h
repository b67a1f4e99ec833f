// What volken-show knows of an installation: the main configuration read as
// a run reads it (ApplyConfigLine, the DRIVE map on the platform), where a
// name leads on the host, and the Remote Access files opened for reading.
//
// Nothing here writes: every file is opened "rb", sharing deny-none, and
// read without the lock test of the guarded operations (a record a node has
// locked is shown as it stands; the tool never waits).
#ifndef VOLKEN_TOOLS_SHOW_INSTALLATION_H_
#define VOLKEN_TOOLS_SHOW_INSTALLATION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "ra/records.h"

namespace volken::show {

struct Installation {
  explicit Installation(Platform& p) : platform(p) {}
  Platform& platform;
  std::string cfg_name;
  RunSettings settings;
  // The FBBSFMT names in the order of their lines (a run loads each).
  std::vector<std::string> fbbsfmt;
  // The main configuration's warnings, as a run shows them ("Unknown keyword
  // in %s line %d : %s" and the like).
  std::vector<std::string> config_warnings;
};

// Reads the main configuration `cfg` into `inst` and sets the platform's
// DRIVE map and current drive (VOLKENCFGPATH's), as a run does. False with
// *why ("Cannot open %s (%s) : %s") when the file cannot be opened.
bool LoadInstallation(const std::string& cfg, Installation* inst, std::string* why);

// A name as written in a configuration file or a record, and where it leads.
struct Located {
  std::string written;
  std::string host;     // after the DRIVE mapping and the case-blind lookup
  bool mapped = false;  // false: a drive letter without a DRIVE line
  char drive = 0;       // the letter, when not mapped
};
Located Locate(Platform& platform, const std::string& name);

// "NAME (HOST)", or "NAME (drive X: has no DRIVE line)": the form of the
// run's "Cannot open %s (%s) : %s" messages, printable.
std::string Where(const Located& l);

// 0 when `host` is a directory; else ENOENT, ENOTDIR or another errno.
int DirectoryError(const std::string& host);
// The text for it: "no such directory", "not a directory", the reason.
std::string DirectoryReason(int err);

// Opens `name` for reading; nullptr with *err set when it cannot.
std::unique_ptr<Stream> OpenForReading(Platform& platform, const std::string& name, int* err);

// The system's reason for an errno value of the platform: EACCES is a
// sharing conflict ("locked by another program"), EPERM the kernel's
// permission denial.
std::string Reason(int err);

// Text for the terminal. Remote Access's strings are code page 437 and are
// shown as UTF-8 glyph by glyph (no control byte reaches the terminal).
std::string RaText(std::string_view bytes);
// Names from the configuration file and host paths: kept as they are when
// they are UTF-8 without control bytes, else shown as code page 437.
std::string NameText(std::string_view bytes);

// The record's text up to its first zero byte (a run uses the path so).
std::string_view UpToZero(std::string_view s);

// The words of the attribute bits volken reads, after the byte in hex:
// "01 new", "18 cdrom,free" (areas); "04 free", "21 unlisted,missing" (files).
std::string AreaAttributes(uint8_t attr);
std::string FileAttributes(uint8_t attr);

// An upload or file date-time's date in the configuration's ULDATE form
// (07-Jan-96 when ULDATE is no usable code); "-" for none, "?XXXX" for a
// date that is no calendar date.
std::string ShowDate(uint32_t datetime, int uldate);

// The area configuration record by record: Next gives the records in file
// order with their numbers (1-based positions); false at the end or when
// a partial record is all that is left.
class AreaReader {
 public:
  explicit AreaReader(std::unique_ptr<Stream> s) : s_(std::move(s)) {}
  bool Next(AreaRecord* r, uint32_t* number);
  Stream& stream() { return *s_; }

 private:
  std::unique_ptr<Stream> s_;
  uint32_t number_ = 0;
};

// The group file's records, read whole (at most 32767 count).
struct Groups {
  bool opened = false;
  std::vector<GroupRecord> records;
  // The record of group g, or nullptr when the file does not hold it.
  const GroupRecord* Find(uint16_t g) const;
};
Groups ReadGroups(Platform& platform, const std::string& name);

}  // namespace volken::show

#endif  // VOLKEN_TOOLS_SHOW_INSTALLATION_H_
