/*
 * Lists the areas in use from the area configuration, as a table or as one JSON line per area.
 * Each record's path is looked up on the host once, and the result feeds either the table cell or
 * the JSON fields; the header files are counted for JSON only. JSON lines go out while the
 * configuration is read, the table after the loop. A read error is reported last, after what could
 * be read has been shown, and makes the exit code 1.
 */
#include <cstdio>
#include <optional>
#include <string>

#include "commands.h"
#include "filebase/area_files.h"
#include "json_lines.h"
#include "table.h"

namespace volken::show {

namespace {

// The group number, with the group's name when the group file holds it.
std::string GroupCell(const Groups& groups, uint16_t g) {
  // Group 0 and a group file that could not be opened both give the bare number, since there is no
  // name to look for.
  std::string s = std::to_string(g);
  if (g == 0 || !groups.opened) return s;
  const GroupRecord* r = groups.Find(g);
  if (r == nullptr) return s + " (not in the group file)";
  if (r->name_length() == 0) return s + " (not in use)";
  return s + " " + RaText(r->name());
}

// Where the area's path leads on the host, or why it leads nowhere.
struct HostDirectory {
  // Both fields can be set: a path that maps to a host directory which cannot be used keeps the
  // directory and gains a problem. Without a mapping there is a problem alone.
  std::optional<std::string> directory;  // shown as NameText
  std::string problem;                   // empty: none
};
HostDirectory FindHostDirectory(Platform& platform, std::string_view path) {
  HostDirectory h;
  if (path.empty()) {
    h.problem = "no directory";
    return h;
  }
  const Located l = Locate(platform, std::string(path));
  if (!l.mapped) {
    h.problem = std::string("drive ") + l.drive + ": has no DRIVE line";
    return h;
  }
  h.directory = NameText(l.host);
  const int err = DirectoryError(l.host);
  if (err != 0) h.problem = DirectoryReason(err);
  return h;
}

// Gives the problem alone, the directory alone, or "directory (problem)".
std::string HostCell(const HostDirectory& h) {
  if (!h.directory) return h.problem;
  if (h.problem.empty()) return *h.directory;
  return *h.directory + " (" + h.problem + ")";
}

// The file records of area n's header file (text records left out) and
// their sizes; nothing when the header file cannot be read.
struct FileCount {
  int64_t files = 0;
  int64_t bytes = 0;
};
std::optional<FileCount> CountFiles(Installation& inst, uint32_t n) {
  const AreaFileNames names =
      AreaFileNamesFor(inst.settings.ra_base_path, static_cast<uint16_t>(n));
  int err = 0;
  std::unique_ptr<Stream> hdr = OpenForReading(inst.platform, names.file[kHeaderFile], &err);
  if (!hdr) return std::nullopt;
  FileCount c;
  FileHdrRecord h;
  // Read returns 1 for a full record only, so a partial record at the end of the file is not
  // counted.
  while (hdr->Read(h.b.data(), FileHdrRecord::kSize, 1) == 1) {
    if (h.is_text()) continue;
    ++c.files;
    c.bytes += h.size();
  }
  // The loop stops alike at the end of the file and on an error. A total cut short by an error is
  // dropped rather than passed off as the whole.
  if (hdr->error() != 0) return std::nullopt;
  return c;
}

// What is not known is given as a default Json value instead of being left out, so each area's
// object has the same keys.
Json AreaJson(Installation& inst, const Groups& groups, uint32_t n, const AreaRecord& r,
              const HostDirectory& host) {
  Json j;
  j["area"] = n;
  j["name"] = JsonText(r.name());
  j["path"] = JsonText(UpToZero(r.path()));
  j["attributes"] = r.attribute();
  j["attribute_names"] = AreaAttributeNames(r.attribute());
  j["group"] = r.group();
  const GroupRecord* g = groups.Find(r.group());
  j["group_name"] = g != nullptr && g->name_length() != 0 ? Json(JsonText(g->name())) : Json();
  j["other_groups"] = {r.other_group(0), r.other_group(1), r.other_group(2)};
  j["security"] = r.security();
  j["flags"] = r.flags();
  j["further_text"] = JsonText(r.further_text());
  j["host_directory"] = host.directory ? Json(*host.directory) : Json();
  j["host_problem"] = host.problem.empty() ? Json() : Json(host.problem);
  const std::optional<FileCount> count = CountFiles(inst, n);
  j["files"] = count ? Json(count->files) : Json();
  j["bytes"] = count ? Json(count->bytes) : Json();
  return j;
}

}  // namespace

int ShowAreas(Installation& inst, Output output) {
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
  // The reader takes over the stream; f is empty from here on, and errors are asked for through
  // areas.stream().
  AreaReader areas(std::move(f));
  AreaRecord r;
  uint32_t n = 0;
  bool more = false;
  while (areas.Next(&r, &n)) {
    // n is wider than an area number. Past 65535 the 16-bit cast in CountFiles would wrap, 65536
    // to 0, and name the wrong files.
    if (n > 65535) {
      more = true;
      break;
    }
    if (!r.in_use()) continue;
    const std::string_view path = UpToZero(r.path());
    const HostDirectory host = FindHostDirectory(inst.platform, path);
    if (output == Output::kJson) {
      PrintJsonLine(AreaJson(inst, groups, n, r, host), stdout);
      continue;
    }
    t.Add({std::to_string(n), RaText(r.name()), RaText(path), AreaAttributes(r.attribute()),
           GroupCell(groups, r.group()), std::to_string(r.security()), HostCell(host)});
  }
  const int read_error = areas.stream().error();
  if (output == Output::kTable) t.Print(stdout);
  if (more) fprintf(stderr, "volken-show: more than 65535 areas: a run ignores the rest\n");
  if (read_error != 0) {
    fprintf(stderr, "volken-show: Cannot read %s : %s\n",
            Where(Locate(inst.platform, s.ra_area_cfg)).c_str(), Reason(read_error).c_str());
    return 1;
  }
  return 0;
}

}  // namespace volken::show
