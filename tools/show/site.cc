/*
 * Builds the static site from a loaded installation. SiteMain reads the options, loads the
 * configuration and sets up a run context over a read-only platform, then hands over to
 * SiteBuild::Run. Run goes through the area records and sends each area that may be shown through
 * one FilePass into its pages, while two rankings shared by all areas collect files for the new
 * and top pages. Those pages, the reports and the index follow the area loop, because they need
 * what it gathered. Publishing is the last step, so any earlier failure leaves the old site in
 * place.
 */
#include "site.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "config/strip_table.h"
#include "core/context.h"
#include "filebase/area_files.h"
#include "filebase/file_pass.h"
#include "installation.h"
#include "lists/file_lists.h"
#include "lists/list_filters.h"
#include "reports/report_files.h"
#include "site_ansi.h"
#include "site_assets.h"
#include "site_html.h"
#include "site_pages.h"
#include "site_platform.h"
#include "site_publish.h"

namespace volken::show {

const char kSiteUsage[] =
    "       volken-show site <cfg filename> <outdir> [--security N] [--days N]\n"
    "                        [--files-url URL] [--title TEXT]\n";

namespace {

const char kSiteHelp[] =
    "Usage: volken-show site <cfg filename> <outdir> [options]\n"
    "\n"
    "Writes a static web site of the file areas into <outdir>: index.html with\n"
    "the groups and their areas, a page per area (1000 files a page), new.html,\n"
    "top.html and the statistics reports of the last run. The installation is\n"
    "only read; a file a node holds is left out with a note on stderr. The site\n"
    "is built beside <outdir> and put in its place when it is complete.\n"
    "\n"
    "  --security N     show the areas a visitor of security level N may list\n"
    "                   (default 0: one who has not logged in); an area with a\n"
    "                   password is never shown\n"
    "  --days N         new.html: the files uploaded in the last N days\n"
    "                   (default 14)\n"
    "  --files-url URL  file names link to URL/<area directory>/<file>, the area\n"
    "                   directory being the last part of the area's path\n"
    "  --title TEXT     the title of index.html (default \"File areas\")\n"
    "\n"
    "Exit codes: 0 the site is in place, 1 a bad command line or a configuration\n"
    "that cannot be read, 2 the site could not be written (the old one stays).\n";

// The defaults are also stated in kSiteHelp; change both together.
struct Options {
  std::string cfg, outdir;
  int security = 0;
  int days = 14;
  std::string files_url;
  std::string title = "File areas";
};

void Note(const std::string& text) { fprintf(stderr, "volken-show: %s\n", text.c_str()); }

// Returns the exit code for a bad command line, so that callers can report and return in one
// statement.
int BadUse(const std::string& why) {
  Note(why);
  fputs(
      "Usage: volken-show site <cfg filename> <outdir> [--security N] [--days N]\n"
      "                        [--files-url URL] [--title TEXT]\n"
      "       volken-show site --help\n",
      stderr);
  return 1;
}

// Takes a decimal number only when the whole text is one and it lies in the range: "14" passes,
// "14x" and "" do not. `*out` is written on success alone, so a refused value leaves the default
// as it was.
bool Number(const char* text, long low, long high, int* out) {
  if (*text == '\0') return false;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would otherwise refuse a
  // good number.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

// 0 when the command line is good, else the exit code (help: -1).
int ParseOptions(int argc, char** argv, Options* o) {
  std::vector<std::string> positional;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") return -1;
    // Everything that does not begin with two dashes is positional, a single-dash word such as
    // "-x" included.
    if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
      positional.push_back(a);
      continue;
    }
    std::string value;
    const size_t eq = a.find('=');
    bool have = false;
    // Both "--days=7" and "--days 7" are taken. The split is at the first '=', so a URL may
    // contain more of them, and `have` lets "--title=" stand for an empty title instead of taking
    // the next argument.
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
      a.resize(eq);
      have = true;
    }
    // The name is checked before a value is fetched, so an unknown option at the end of the line
    // is reported as unknown, not as lacking a value.
    if (a != "--security" && a != "--days" && a != "--files-url" && a != "--title")
      return BadUse("unknown option " + a);
    if (!have) {
      if (i + 1 >= argc) return BadUse(a + " wants a value");
      // The next argument is the value whatever it looks like, even when it begins with dashes;
      // the increment keeps the loop from reading it again.
      value = argv[++i];
    }
    if (a == "--security") {
      if (!Number(value.c_str(), -32768, 32767, &o->security))
        return BadUse("--security wants a security level from -32768 to 32767");
    } else if (a == "--days") {
      if (!Number(value.c_str(), 1, 36500, &o->days))
        return BadUse("--days wants a number of days from 1 to 36500");
    } else if (a == "--files-url") {
      o->files_url = value;
      if (!CheckFilesUrl(&o->files_url))
        return BadUse("--files-url wants an http, https or ftp URL or a path, without blanks");
    } else {
      o->title = value;
    }
  }
  if (positional.size() != 2) return BadUse("site wants a configuration file and a directory");
  o->cfg = positional[0];
  o->outdir = positional[1];
  return 0;
}

// Why a file of the installation could not be opened.
std::string OpenReason(int err) {
  if (err == EBUSY) return "held by another program";
  return Reason(err);
}

std::string Made(const LocalTime& t) {
  char buf[32];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return buf;
}

// A statistics report of the last run: its .ANS file and its title.
struct Report {
  std::string ans;    // the report's name with ".ANS"
  std::string title;  // code page 437
  std::string base;   // the report's base name
};

// The reports the file lists ask for, as the run writes them.
std::vector<Report> FindReports(RunContext& ctx, const std::string& cfg) {
  std::vector<Report> reports;
  std::unique_ptr<FileLists> lists;
  try {
    // Reports are an extra: when the file lists cannot be decoded, a note is printed, the result
    // is empty and the site is built without them.
    lists = DecodeFileListCfg(ctx, cfg);
  } catch (const RunExit& e) {
    std::string text = "the file lists of " + NameText(cfg) + " cannot be read";
    if (!e.message.empty()) text += " (" + e.message + ")";
    Note(text + ": the site has no reports");
    return reports;
  }
  const StatReports stats = StatReports::Read(ctx, *lists);
  std::set<std::string> seen;
  // Lists are numbered from 1. Each may ask for all three kinds, and this order is also the order
  // of the links on the index.
  for (int k = 1; k <= lists->list_count(); ++k) {
    for (ReportKind kind : {ReportKind::kVolume, ReportKind::kTopArea, ReportKind::kTopTen}) {
      const StatReport* s = stats.Find(k, kind);
      if (s == nullptr || s->open_error != 0) continue;
      const std::string& base = s->lines[3];
      if (base.empty()) continue;
      // The title: line 5 of an area ranking, line 6 of the top ten.
      Report r{base + ".ANS", s->lines.back(), base};
      // Several lists may name the same report file. Comparing host paths finds it under different
      // spellings too; a name that maps to no host path stands for itself. The first list to name
      // the file supplies the title.
      std::string host;
      if (ctx.platform.HostPath(r.ans, &host) != 0) host = r.ans;
      if (!seen.insert(host).second) continue;
      reports.push_back(r);
    }
  }
  return reports;
}

// report-NAME.html from the report's base name.
std::string ReportPageName(const std::string& base, std::set<std::string>* taken) {
  // Runs of other characters become one dash, none at the start or the end: from "My_Top--10!" the
  // loop makes "my-top-10-" and the trimming "my-top-10".
  std::string stem;
  for (char c : AreaDirectoryName(base)) {
    // The character functions need an unsigned value, and the test against 0x80 keeps out letters
    // that a locale may see in the upper half of the code page.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) && u < 0x80) {
      stem += static_cast<char>(std::tolower(u));
    } else if (!stem.empty() && stem.back() != '-') {
      stem += '-';
    }
  }
  while (!stem.empty() && stem.back() == '-') stem.pop_back();
  // A name without a single ASCII letter or digit still needs a page.
  if (stem.empty()) stem = "report";
  std::string name = "report-" + stem + ".html";
  // The insertion both tests and reserves the name: a second "top" becomes report-top-2.html, a
  // third report-top-3.html.
  for (int k = 2; !taken->insert(name).second; ++k)
    name = "report-" + stem + "-" + std::to_string(k) + ".html";
  return name;
}

// The report's page, when the last run left the report. False when there
// is none.
bool WriteReportPage(RunContext& ctx, const SiteInfo& site, const Report& r,
                     const std::string& page_name, std::string* title_html) {
  int err = 0;
  std::unique_ptr<Stream> f =
      Stream::Open(ctx.platform, r.ans, "rb", ShareMode::kDenyNone, &err, Stream::kDefaultBuffer,
                   /*guarded=*/false);
  if (!f) {
    // A report the run has not written (yet) is no fault of the site.
    if (err != ENOENT) Note("Cannot open " + NameText(r.ans) + " : " + OpenReason(err));
    return false;
  }
  title_html->clear();
  AppendRaText(*title_html, r.title.empty() ? std::string_view(r.base) : r.title);
  // The page is begun only after the report has been opened, so returning false leaves no page
  // started.
  SiteFile page(site, page_name);
  PageFrame frame;
  frame.section = Section::kReport;
  frame.made = site.made;
  frame.title_html = *title_html;
  frame.search_label = "Search the lines of this report";
  std::string& out = page.text();
  AppendPageStart(out, frame);
  out += "<p class=\"summary\">As the last run of volken wrote it.</p>\n<pre class=\"ans filter\">";
  // The renderer appends to the page's own text buffer, so `page` has to outlive it and markup
  // written here lands between its lines in call order.
  AnsiRenderer ansi(&out);
  char buf[64 * 1024];
  size_t got;
  while ((got = f->Read(buf, 1, sizeof buf)) > 0) {
    ansi.Feed(std::string_view(buf, got));
    // Draining after every block keeps a long report from piling up in the page's buffer.
    page.Drain();
  }
  // A read error is only noted: the page is completed with what was read, and the result is still
  // true so that it gets its link.
  if (f->error() != 0) Note("Cannot read " + NameText(r.ans) + " : " + OpenReason(f->error()));
  // The rows still in the renderer's window come out only now, so this must precede the closing
  // tag. It can also reach the line limit, which is why cut() is asked afterwards.
  ansi.Finish();
  out += "</pre>\n";
  if (ansi.cut())
    out += "<p class=\"note\">The report goes on beyond " + Grouped(AnsiRenderer::kMaxLines) +
           " lines; the rest is left out.</p>\n";
  AppendPageEnd(out, frame);
  page.Close();
  return true;
}

// One build of the site, for a single call of Run. The options, installation and context are held
// by reference and must outlive it.
class SiteBuild {
 public:
  SiteBuild(const Options& o, Installation& inst, RunContext& ctx)
      : o_(o), inst_(inst), ctx_(ctx) {}

  // The exit code.
  int Run();

 private:
  bool Published(const AreaRecord& r, uint16_t n) const;
  void BuildArea(uint16_t n, const AreaRecord& r, const Groups& groups, FilePass& pass);

  const Options& o_;
  Installation& inst_;
  RunContext& ctx_;
  // Shared by all pages; Run fills it before it creates the rankings or writes the first file.
  SiteInfo site_;
  // Offered the files of every area during the area loop, written after it and then released.
  std::unique_ptr<RankedFiles> new_files_, top_files_;
  // One entry per area whose pages were finished, in the order of the area configuration; the
  // index is made from these alone.
  std::vector<AreaSummary> areas_;
};

bool SiteBuild::Published(const AreaRecord& r, uint16_t n) const {
  // The file lists' own test, as a list of SECURITY N without FLAG,
  // GROUP or AREALST lines takes areas.
  FileListDef visitor;
  // Fits, because ParseOptions admits only -32768 to 32767.
  visitor.security = static_cast<int16_t>(o_.security);
  if (!ListMayShowArea(visitor, r, n)) return false;
  // The further text of the area record is the area's password: an area
  // that has one is never published.
  return r.further_text().empty();
}

// Writes the pages of one area and records its summary. An area whose header or description file
// cannot be opened gets neither, so the index does not mention it and the rest of the site goes
// on.
void SiteBuild::BuildArea(uint16_t n, const AreaRecord& r, const Groups& groups, FilePass& pass) {
  Platform& p = ctx_.platform;
  const AreaFileNames names = AreaFileNamesFor(ctx_.settings.ra_base_path, n);
  Area area;
  area.number = n;
  area.record = r;
  // Without a matching group record the area keeps the default one.
  if (const GroupRecord* g = groups.Find(r.group())) area.group = *g;
  OldBase old;
  // Both files are opened before any page object exists, so leaving the area out here leaves no
  // half-written page.
  for (BaseFile k : {kHeaderFile, kDescriptionFile}) {
    int err = 0;
    std::unique_ptr<Stream> s = Stream::Open(p, names.file[k], "rb", ShareMode::kDenyNone, &err,
                                             Stream::kDefaultBuffer, /*guarded=*/false);
    if (!s) {
      Note("area " + std::to_string(n) + " left out: Cannot open " +
           Where(Locate(p, names.file[k])) + " : " + OpenReason(err != 0 ? err : ENOENT));
      return;
    }
    old.Adopt(k, std::move(s));
  }
  // Takes over the two open streams; from here on they are reached through files.old().
  AreaFiles files(n, std::move(old));
  AreaPages pages(site_, area, ctx_.stamp, PackedTime(ctx_.stamp), o_.days, *new_files_,
                  *top_files_);
  AreaConsumer* consumers[] = {&pages};
  pass.ProcessAreaFiles(ctx_, area, files, consumers);
  // Read errors are looked for after the pass. Unlike a failed open they do not drop the area:
  // what was read is kept and a note tells where it ends.
  for (BaseFile k : {kHeaderFile, kDescriptionFile}) {
    Stream& s = k == kHeaderFile ? files.old().header() : files.old().description();
    if (s.error() != 0)
      Note("area " + std::to_string(n) + ": Cannot read " + Where(Locate(p, names.file[k])) +
           " : " + OpenReason(s.error()) + "; its pages end there");
  }
  // The summary is taken after Finish, when the area's pages are complete.
  pages.Finish();
  areas_.push_back(pages.summary());
}

// Returns 1 when the area configuration is not set, cannot be opened or cannot be read to its end,
// and 2 when the output directory cannot be begun or published. Failures while writing come as
// exceptions, which SiteMain turns into 2.
int SiteBuild::Run() {
  const RunSettings& s = ctx_.settings;
  if (s.ra_area_cfg.empty()) {
    Note("VOLKENCFGPATH is not set in " + NameText(inst_.cfg_name));
    return 1;
  }
  int err = 0;
  std::unique_ptr<Stream> area_cfg =
      Stream::Open(ctx_.platform, s.ra_area_cfg, "rb", ShareMode::kDenyNone, &err,
                   Stream::kDefaultBuffer, /*guarded=*/false);
  if (!area_cfg) {
    Note("Cannot open " + Where(Locate(ctx_.platform, s.ra_area_cfg)) + " : " + OpenReason(err));
    return 1;
  }
  const Groups groups = ReadGroups(ctx_.platform, s.grp_path);
  // Looked up before the output directory is begun; whether each report file exists is only found
  // out when its page is written.
  const std::vector<Report> reports = FindReports(ctx_, inst_.cfg_name);

  std::string why;
  std::unique_ptr<SiteDir> dir = SiteDir::Begin(o_.outdir, &why);
  if (!dir) {
    Note(why);
    return 2;
  }
  site_.dirfd = dir->fd();
  site_.files_url = o_.files_url;
  site_.made = Made(ctx_.stamp);
  // Created once site_ is complete, since both are given it.
  new_files_ = std::make_unique<RankedFiles>(site_, kNewMost);
  top_files_ = std::make_unique<RankedFiles>(site_, kTopMost);

  WriteWholeFile(site_, kSiteMark,
                 "This directory is a site made by volken-show site; its next run replaces it "
                 "whole.\n");
  WriteWholeFile(site_, "site.css", kSiteCss);
  WriteWholeFile(site_, "site.js", kSiteJs);

  FilePass pass;
  AreaReader reader(std::move(area_cfg));
  AreaRecord r;
  // Wider than an area number, so that record 65536 is seen as such and ends the loop; 16 bits
  // would wrap to 0 and go on.
  uint32_t n = 0;
  while (reader.Next(&r, &n) && n <= 65535) {
    if (!r.in_use() || !Published(r, static_cast<uint16_t>(n))) continue;
    BuildArea(static_cast<uint16_t>(n), r, groups, pass);
  }
  // The loop also ends on a read error. Returning before Publish keeps a site with only part of
  // the areas from replacing a whole one.
  if (reader.stream().error() != 0) {
    Note("Cannot read " + Where(Locate(ctx_.platform, s.ra_area_cfg)) + " : " +
         OpenReason(reader.stream().error()));
    return 1;
  }

  WriteNewPages(site_, *new_files_, o_.days);
  WriteTopPage(site_, *top_files_);
  new_files_.reset();
  top_files_.reset();

  std::vector<ReportLink> links;
  std::set<std::string> taken;
  for (const Report& report : reports) {
    ReportLink link;
    // The name is reserved even if the report turns out to be missing, so of two reports with the
    // same stem the second gets "-2" in either case.
    link.page = ReportPageName(report.base, &taken);
    if (WriteReportPage(ctx_, site_, report, link.page, &link.title_html)) links.push_back(link);
  }

  // The groups in their order, the areas of none (or of a group the group
  // file lacks) at the end.
  std::map<uint16_t, IndexGroup> by_group;
  IndexGroup others;
  others.name_html = "Other areas";
  for (const AreaSummary& a : areas_) {
    const GroupRecord* g = groups.Find(a.group);
    if (g == nullptr || g->name_length() == 0) {
      others.areas.push_back(a);
      continue;
    }
    // Created by the first area of the group, so groups without a shown area do not appear. The
    // map's key gives the order: ascending group number, whatever the order of the areas.
    IndexGroup& ig = by_group[a.group];
    if (ig.name_html.empty()) AppendRaText(ig.name_html, g->name());
    ig.areas.push_back(a);
  }
  std::vector<IndexGroup> index;
  for (auto& [number, g] : by_group) index.push_back(std::move(g));
  if (!others.areas.empty()) index.push_back(std::move(others));
  std::string title_html;
  AppendEscaped(title_html, NameText(o_.title));
  WriteIndexPage(site_, title_html, index, links);

  // The step that puts the new site in place; all pages have been written by now.
  if (!dir->Publish(&why)) {
    Note(why + "; the old site stays");
    return 2;
  }
  return 0;
}

}  // namespace

// Help ends with 0, and a bad command line or an unreadable configuration with 1, before anything
// is written.
int SiteMain(int argc, char** argv) {
  Options o;
  const int bad = ParseOptions(argc, argv, &o);
  if (bad == -1) {
    fputs(kSiteHelp, stdout);
    return 0;
  }
  if (bad != 0) return bad;

  Installation inst(RealPlatform());
  std::string why;
  if (!LoadInstallation(o.cfg, &inst, &why)) {
    Note(why);
    return 1;
  }
  // The build reaches files through this wrapper and not through the real platform. It is declared
  // before the context, which uses it until the end.
  ReadOnlyPlatform platform(RealPlatform());
  RunContext ctx(platform);
  ctx.settings = inst.settings;
  // Taken once, so that the time shown on the pages and the start of the --days period agree
  // however long the build takes.
  ctx.stamp = platform.Now();
  // A strip table that cannot be loaded costs only the stripping; the site is still built.
  if (!ctx.settings.strip_table.empty()) {
    try {
      ctx.settings.strip_codes = std::string(LoadStripTable(ctx).view());
    } catch (const RunExit&) {
      Note("Cannot read the strip table " + NameText(ctx.settings.strip_table) +
           ": descriptions are shown without it");
    }
  }
  // Each exception caught here comes out of Run before publishing has succeeded, so all of them
  // share exit code 2.
  try {
    return SiteBuild(o, inst, ctx).Run();
  } catch (const SiteWriteError& e) {
    Note(e.what + "; the old site stays");
  } catch (const RunExit& e) {
    Note((e.message.empty() ? std::string("the site was stopped") : e.message) +
         "; the old site stays");
  } catch (const std::bad_alloc&) {
    Note("Not enough memory; the old site stays");
  }
  return 2;
}

}  // namespace volken::show
