/*
 * Prints a table of the areas in use, with group numbers and paths resolved so that a mistake
 * shows in the row it belongs to. The group file is read once beforehand; the area records then
 * stream past in file order and their rows are gathered until the table is printed at the end. A
 * bad group or directory is just text in its cell, while a missing setting or an area
 * configuration that cannot be opened or read gives 1.
 */
#include <cstdio>
#include <string>

#include "commands.h"
#include "table.h"

namespace volken::show {

namespace {

// The group number, with the group's name when the group file holds it.
std::string GroupCell(const Groups& groups, uint16_t g) {
  // Group 0 is not looked up, and without an opened group file the number stands alone, so a
  // missing file does not mark every group as absent.
  std::string s = std::to_string(g);
  if (g == 0 || !groups.opened) return s;
  const GroupRecord* r = groups.Find(g);
  if (r == nullptr) return s + " (not in the group file)";
  if (r->name_length() == 0) return s + " (not in use)";
  return s + " " + RaText(r->name());
}

// Where the area's path leads on the host, or why it leads nowhere.
std::string HostCell(Platform& platform, std::string_view path) {
  if (path.empty()) return "no directory";
  const Located l = Locate(platform, std::string(path));
  // Tested before l.host is used: a path on an unmapped drive has no host directory to examine.
  if (!l.mapped) return std::string("drive ") + l.drive + ": has no DRIVE line";
  const int err = DirectoryError(l.host);
  if (err == 0) return NameText(l.host);
  return NameText(l.host) + " (" + DirectoryReason(err) + ")";
}

}  // namespace

int ShowAreas(Installation& inst) {
  const RunSettings& s = inst.settings;
  if (s.ra_area_cfg.empty()) {
    fprintf(stderr, "volken-show: VOLKENCFGPATH is not set in %s\n",
            NameText(inst.cfg_name).c_str());
    return 1;
  }
  int err = 0;
  std::unique_ptr<Stream> f = OpenForReading(inst.platform, s.ra_area_cfg, &err);
  if (!f) {
    fprintf(stderr, "volken-show: Cannot open %s : %s\n",
            Where(Locate(inst.platform, s.ra_area_cfg)).c_str(), Reason(err).c_str());
    return 1;
  }
  const Groups groups = ReadGroups(inst.platform, s.grp_path);

  Table t({{"Area", Table::kRight},
           {"Name"},
           {"Path"},
           {"Attr"},
           {"Group"},
           {"Security", Table::kRight},
           {"Host directory"}});
  AreaReader areas(std::move(f));
  AreaRecord r;
  uint32_t n = 0;
  bool more = false;
  while (areas.Next(&r, &n)) {
    // Tested before the in-use test, so even an unused record past the limit ends the listing. The
    // rows gathered so far are still printed, and this alone does not make the result 1.
    if (n > 65535) {
      more = true;
      break;
    }
    if (!r.in_use()) continue;
    const std::string_view path = UpToZero(r.path());
    t.Add({std::to_string(n), RaText(r.name()), RaText(path), AreaAttributes(r.attribute()),
           GroupCell(groups, r.group()), std::to_string(r.security()),
           HostCell(inst.platform, path)});
  }
  // Next returns false at the end and on a failure alike, so the stream's error tells them apart.
  // It is reported after the table, which keeps the rows read before it.
  const int read_error = areas.stream().error();
  t.Print(stdout);
  if (more) fprintf(stderr, "volken-show: more than 65535 areas: a run ignores the rest\n");
  if (read_error != 0) {
    fprintf(stderr, "volken-show: Cannot read %s : %s\n",
            Where(Locate(inst.platform, s.ra_area_cfg)).c_str(), Reason(read_error).c_str());
    return 1;
  }
  return 0;
}

}  // namespace volken::show
