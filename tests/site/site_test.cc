// volken-show site on fixture installations: which areas and files a
// visitor sees, text from the installation made safe, the pages of a large
// area, links to the files, the site put in place whole (or not at all),
// nodes that hold files, and the pieces: ANSI reports, sizes, links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "installation_fixture.h"
#include "site_ansi.h"
#include "site_html.h"

namespace volken::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
// "aaa". The tests count tags with it, where hits cannot overlap.
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t i = text.find(needle); i != std::string::npos; i = text.find(needle, i + 1)) ++n;
  return n;
}

// The body rows of a page's tables (one per file or area).
size_t Rows(const std::string& page) { return Count(page, "<tr><td"); }

// Fixture for the site command. The installation lies in dir_ and the site goes to web_, a second
// temporary directory, so a snapshot of dir_ shows whether the installation was touched, and the
// parent of the site holds nothing but what the tool leaves there.
class Site : public InstallationTest {
 protected:
  std::string Web() const { return web_ / "site"; }
  std::string Page(const std::string& name) const { return ReadFile(Web() + "/" + name); }
  // Runs the command directly, or through /bin/sh when a prefix is given. The prefix must end in a
  // semicolon, because exec and the command follow it on the same line.
  RunResult Show(const Strings& args, const std::string& prefix = "") {
    Strings argv = {ToolBinary("volken-show"), "site"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!prefix.empty()) {
      // Through a shell that sets limits first.
      std::string line = prefix + " exec";
      // Single quotes keep spaces and shell characters literal, so an argument on this path must
      // not contain a single quote itself.
      for (const std::string& a : argv) line += " '" + a + "'";
      // The exec in the line replaces the shell by the tool, which keeps the limits and ignored
      // signals set by the prefix, and whose exit code is the one seen here.
      argv = {"/bin/sh", "-c", line};
    }
    RunOptions o;
    o.cwd = dir_.path();
    return test::Run(argv, o);
  }
  // The usual call: the installation's own configuration, the site in web_, further options behind
  // them. Calling it again replaces the site of the call before.
  RunResult Make(Strings extra = {}) {
    Strings args = {"volken.cfg", Web()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Show(args);
  }
  Strings SiteFiles() const {
    Strings names;
    for (const auto& e : fs::directory_iterator(Web())) names.push_back(e.path().filename());
    // A directory is read in no particular order, so the names are sorted before they are compared
    // with a fixed list. The site has to exist, since opening a missing directory throws.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Entries of the site's parent other than the site.
  Strings Beside() const {
    // Dot files are included, which matters because the temporary directory of an unfinished run
    // has a name such as .site.site-dead01. The names are not sorted; the tests expect at most
    // one.
    Strings names;
    for (const auto& e : fs::directory_iterator(web_.path()))
      if (e.path().filename() != "site") names.push_back(e.path().filename());
    return names;
  }

  // Empty at the start of a test: the site directory inside it is left for the tool to make.
  TempDir web_;
};

// Five area records, each a different case for a visitor: 1 is open, 2 unused, 3 needs security
// 10, 4 has a password, 5 is open but has no group and no files. File base 1 mixes listed files
// with one marked as unlisted (1), one marked as missing (32), a header text and a text record.
constexpr const char* kAreas =
    "group name=\"Tools\"\n"
    "area name=\"Utilities\" path=\"C:\\FILES\\UTIL\" group=1\n"
    "area unused\n"
    "area name=\"Members\" path=\"C:\\FILES\\MEMBERS\" group=1 security=10\n"
    "area name=\"Secret\" path=\"C:\\FILES\\SECRET\" text=\"SESAME\"\n"
    "area name=\"Loose\" path=\"C:\\FILES\\LOOSE\"\n"
    "fdb 1\n"
    "headertext desc=\"Welcome to the utilities\"\n"
    "file name=FOO.ZIP size=2048 dl=7 desc=\"The foo tool\\r\\nsecond line\"\n"
    "file name=GONE.ZIP attr=1 desc=\"left out of the lists\"\n"
    "file name=AWAY.ZIP attr=32 desc=\"missing\"\n"
    "text desc=\"--- more tools ---\"\n"
    "file name=BAR.ARJ size=99 desc=\"bar\"\n"
    "fdb 3\n"
    "file name=MEMBER.ZIP desc=\"for members\"\n"
    "fdb 4\n"
    "file name=SECRET.ZIP desc=\"never on the web\"\n"
    "fdb 5\n";

// Follows one installation through the pages, then raises the visitor's level. What is hidden must
// be absent from the index as well as from the area pages, since a name in the index would already
// give an area away.
TEST_F(Site, ShowsWhatAVisitorMaySeeAndChangesNothing) {
  Install(kAreas);
  const auto before = Snapshot("");
  RunResult r = Make();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_SAME_FILES(Snapshot(""), before);
  EXPECT_EQ(Beside(), Strings{});
  // Pages are named after the record number of the area, not its place among the shown ones. The
  // second visible area is therefore area-5.html.
  EXPECT_EQ(SiteFiles(), (Strings{".volken-site", "area-1.html", "area-5.html", "index.html",
                                  "new.html", "site.css", "site.js", "top.html"}));

  // Security 0 and no password: areas 1 and 5, by group, the loose one last.
  const std::string index = Page("index.html");
  EXPECT_EQ(Rows(index), 2u);
  // Comparing positions tests the order on the page: group title, then its area, then the heading
  // for areas without a group.
  EXPECT_LT(index.find("<h2>Tools</h2>"), index.find("href=\"area-1.html\">Utilities<"));
  EXPECT_LT(index.find("href=\"area-1.html\""), index.find("<h2>Other areas</h2>"));
  EXPECT_NE(index.find("href=\"area-5.html\">Loose<"), std::string::npos);
  EXPECT_EQ(index.find("Members"), std::string::npos);
  EXPECT_EQ(index.find("Secret"), std::string::npos);

  // The files a list without MISSING shows; the text record between two
  // tables; the header text is no row.
  const std::string area = Page("area-1.html");
  EXPECT_EQ(Rows(area), 2u);
  // 2048 bytes are 2 KB, the record has no upload date and so an empty cell, and the CR LF inside
  // the description has become a single line feed.
  EXPECT_NE(area.find("<tr><td>FOO.ZIP</td><td>2 KB</td><td></td><td>7</td>"
                      "<td>The foo tool\nsecond line</td></tr>"),
            std::string::npos)
      << area;
  EXPECT_EQ(area.find("GONE.ZIP"), std::string::npos);
  EXPECT_EQ(area.find("AWAY.ZIP"), std::string::npos);
  EXPECT_EQ(area.find("Welcome"), std::string::npos);
  const size_t text = area.find("<div class=\"text\">--- more tools ---</div>");
  // Must stop the test here: npos is the largest size_t, so with the text missing the next
  // comparison would pass for the wrong reason.
  ASSERT_NE(text, std::string::npos);
  EXPECT_LT(area.find("FOO.ZIP"), text);
  EXPECT_LT(text, area.find("BAR.ARJ"));
  // Counts shown files only: 2048 and 99 bytes are 2147, given as 2 KB.
  EXPECT_NE(area.find("<p class=\"summary\">2 files, 2 KB.</p>"), std::string::npos);
  // An area without files still gets its page, because the index links to it.
  EXPECT_NE(Page("area-5.html").find("No files."), std::string::npos);
  EXPECT_NE(Page("top.html").find("FOO.ZIP"), std::string::npos);

  // A visitor of level 10 sees the members' area; the password keeps the
  // secret one off whatever the level.
  r = Make({"--security", "10"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(FileExists(Web() + "/area-3.html"));
  EXPECT_FALSE(FileExists(Web() + "/area-4.html"));
  // The highest level a signed 16-bit number can hold, in the form with an equals sign. Even this
  // level does not open an area that has a password.
  r = Make({"--security=32767"});
  EXPECT_FALSE(FileExists(Web() + "/area-4.html"));
  EXPECT_EQ(Page("index.html").find("Secret"), std::string::npos);
}

// Puts markup, control bytes and quotes into every kind of text the site shows: group, area, file
// name, description, text record and title. Each must come out as visible characters. The places
// differ in what they need: text is escaped as HTML, a link is percent-encoded as well.
TEST_F(Site, TextFromTheInstallationIsShownNeverObeyed) {
  Install(
      "group name=\"<b>G</b>\"\n"
      "area name=\"<script>alert('a')</script>\\x1b[2J\" path=\"C:\\FILES\\X\" group=1\n"
      "fdb 1\n"
      "file name=\"<i>&\\\"'.ZIP\" dl=3 desc=\"<script>alert(1)</script> F\\x81r "
      "\\x01\\x7f\\x1b[31m"
      "\\r\\n<img src=x onerror=alert(2)>\"\n"
      "text desc=\"</div><script>alert(3)</script>\"\n");
  RunResult r = Make({"--title", "<em>My BBS</em>", "--files-url", "https://bbs.example/f"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const std::string& name : SiteFiles()) {
    // Leaves out the style sheet, the script and the marker file, where the counts below would
    // mean nothing.
    if (name.size() < 5 || name.substr(name.size() - 5) != ".html") continue;
    const std::string page = Page(name);
    SCOPED_TRACE(name);
    // Our script only; no element from the installation.
    EXPECT_EQ(Count(page, "<script"), 1u);
    EXPECT_EQ(Count(page, "<img"), 0u);
    EXPECT_EQ(Count(page, "<b>"), 0u);
    EXPECT_EQ(Count(page, "<i>"), 0u);
    // Line feed is the only control character allowed. The test c >= 0 lets the bytes of UTF-8
    // characters pass where char is signed and they are negative.
    for (char c : page) EXPECT_FALSE((c >= 0 && c < 0x20 && c != '\n') || c == 0x7F);
  }
  const std::string area = Page("area-1.html");
  // The bytes 01, 7F and 1B have become the glyphs code page 437 gives them, so nothing is dropped
  // silently and no escape sequence survives.
  EXPECT_NE(area.find("&lt;script&gt;alert(1)&lt;/script&gt; Für ☺⌂←[31m\n"
                      "&lt;img src=x onerror=alert(2)&gt;"),
            std::string::npos);
  // The same name in two encodings: in the link < is %3C and the quote %22, in the text they are
  // entities. The X before it is the last part of the area's path.
  EXPECT_NE(area.find("<a href=\"https://bbs.example/f/X/%3Ci%3E%26%22%27.ZIP\">"
                      "&lt;i&gt;&amp;&quot;&#39;.ZIP</a>"),
            std::string::npos);
  EXPECT_NE(area.find("<title>&lt;script&gt;alert(&#39;a&#39;)&lt;/script&gt;←[2J</title>"),
            std::string::npos);
  EXPECT_NE(area.find("&lt;/div&gt;&lt;script&gt;alert(3)"), std::string::npos);
  const std::string index = Page("index.html");
  // The title comes from the command line and not from the installation, and is escaped all the
  // same.
  EXPECT_NE(index.find("<h1>&lt;em&gt;My BBS&lt;/em&gt;</h1>"), std::string::npos);
  EXPECT_NE(index.find("<h2>&lt;b&gt;G&lt;/b&gt;</h2>"), std::string::npos);
  EXPECT_NE(Page("top.html").find("&lt;i&gt;&amp;&quot;&#39;.ZIP"), std::string::npos);
}

// 2500 files give pages of 1000, 1000 and 500. Text records do not count towards the 1000, so the
// three of them do not shift the page breaks.
TEST_F(Site, ALargeAreaIsSplitIntoPagesOf1000Files) {
  std::string inst = "area name=\"Big\" path=\"C:\\FILES\\BIG\"\nfdb 1\n";
  for (int i = 1; i <= 2500; ++i) {
    // Written before the file of the same number: part 1 before F700, part 2 before F1400, part 3
    // before F2100. This puts one text record on each page.
    if (i % 700 == 0) inst += "text desc=\"--- part " + std::to_string(i / 700) + " ---\"\n";
    // Downloads run from 0 to 49 and repeat, so 50 files have 49 downloads and 50 have 48.
    // Together they fill the list of the 100 most downloaded exactly.
    inst += "file name=F" + std::to_string(i) + ".ZIP dl=" + std::to_string(i % 50) +
            " desc=\"file " + std::to_string(i) + "\"\n";
  }
  Install(inst);
  RunResult r = Make();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string p1 = Page("area-1.html"), p2 = Page("area-1-2.html"),
                    p3 = Page("area-1-3.html");
  // The first page carries no page number in its name, so links to the area stay the same however
  // many pages it has.
  EXPECT_FALSE(FileExists(Web() + "/area-1-4.html"));
  EXPECT_EQ(Rows(p1), 1000u);
  EXPECT_EQ(Rows(p2), 1000u);
  EXPECT_EQ(Rows(p3), 500u);
  EXPECT_NE(p1.find(">F1000.ZIP<"), std::string::npos);
  // The angle brackets around the name make the match exact, so a longer name that contains it
  // does not count.
  EXPECT_NE(p2.find(">F1001.ZIP<"), std::string::npos);
  // The text records stay with the files after them.
  EXPECT_NE(p2.find("--- part 2 ---"), std::string::npos);
  EXPECT_NE(p3.find("--- part 3 ---"), std::string::npos);
  for (const std::string* p : {&p1, &p2, &p3}) EXPECT_NE(p->find("2,500 files"), std::string::npos);
  EXPECT_NE(p2.find("Page 2 of 3: <a href=\"area-1.html\" rel=\"prev\">Previous</a>"),
            std::string::npos);
  EXPECT_NE(p2.find("<a href=\"area-1-3.html\" rel=\"next\">Next</a>"), std::string::npos);
  EXPECT_EQ(p3.find("rel=\"next\""), std::string::npos);
  EXPECT_EQ(Count(p2, "<nav class=\"pages\""), 2u);
  // The most downloaded: 100 files of 49 downloads down, earlier first.
  const std::string top = Page("top.html");
  EXPECT_EQ(Rows(top), 100u);
  // F49 and F99 both have 49 downloads; with equal numbers the earlier record comes first, which
  // keeps the list the same from run to run.
  EXPECT_LT(top.find(">F49.ZIP<"), top.find(">F99.ZIP<"));
  EXPECT_NE(top.find("<tr><td>1</td><td>F49.ZIP</td><td><a href=\"area-1.html\">Big</a>"),
            std::string::npos);
}

// Ages are relative to today, so the test does not grow old. With the 14 days used when no option
// is given, the files of 1 and 6 days are in and the one of 20 is out. ANCIENT has a fixed date in
// 1988 with month 0 and stays out in both runs.
TEST_F(Site, NewFilesAreTheNewestOfTheirDays) {
  Install(
      "area name=\"A\" path=\"C:\\FILES\\A\"\n"
      "area name=\"B\" path=\"C:\\FILES\\B\"\n"
      "fdb 1\n"
      "file name=OLD.ZIP age=20\n"
      "file name=WEEK.ZIP age=6\n"
      "fdb 2\n"
      "file name=DAY.ZIP age=1\n"
      "file name=ANCIENT.ZIP upload=0x10000000\n");
  RunResult r = Make();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string page = Page("new.html");
  EXPECT_EQ(Rows(page), 2u);
  EXPECT_LT(page.find(">DAY.ZIP<"), page.find(">WEEK.ZIP<"));
  // The list mixes files of several areas, so each row links to the area it came from.
  EXPECT_NE(page.find("<td><a href=\"area-2.html\">B</a></td>"), std::string::npos);
  EXPECT_NE(page.find("2 files uploaded in the last 14 days"), std::string::npos);
  r = Make({"--days", "30"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // 30 days let in OLD.ZIP, 20 days old, as the third row.
  EXPECT_EQ(Rows(Page("new.html")), 3u);
  // No record here has a download count, and the page says so instead of showing an empty table.
  EXPECT_NE(Page("top.html").find("No file has been downloaded yet."), std::string::npos);
}

// The link is built from the given address, the last part of the area's path and the file name.
// The slashes at the end of the address and the backslash at the end of the path must not lead to
// doubled slashes or an empty part.
TEST_F(Site, FileLinksAreEncodedAndOnlyOfSafeSchemes) {
  Install(
      "area name=\"A\" path=\"C:\\FILES\\UTIL\\\\\"\n"
      "fdb 1\n"
      "file name=\"A B\\x81.ZIP\"\n");
  RunResult r = Make({"--files-url", "http://bbs.example/files//"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The byte 81 is ü in code page 437. It is turned into UTF-8 first, C3 BC, and then
  // percent-encoded.
  EXPECT_NE(Page("area-1.html").find("<a href=\"http://bbs.example/files/UTIL/A%20B%C3%BC.ZIP\">"),
            std::string::npos);
  // An address without a scheme is accepted when it is a path, for a site served from the same
  // host as the files.
  r = Make({"--files-url", "/downloads"});
  EXPECT_NE(Page("area-1.html").find("href=\"/downloads/UTIL/A%20B%C3%BC.ZIP\""),
            std::string::npos);
  // Refused are schemes a browser would run or render, in whatever case they are written, an
  // address without a host, and blanks or quotes, which do not belong in a link.
  for (const char* bad : {"javascript:alert(1)", "JavaScript://x", "data:text/html,x", "vbscript:x",
                          "http://a b", "http://a\"b", "http://", ""}) {
    SCOPED_TRACE(bad);
    r = Make({"--files-url", bad});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("--files-url"), std::string::npos);
  }
}

// The reports the lists make, each once, with the title of its stat
// configuration; one the last run has not left is no page.
TEST_F(Site, TheReportsOfTheListsAreShownOnce) {
  // Three blocks that differ in what they ask for. The first two name the same configuration as
  // vol.cfg and VOL.CFG, which must give one page. The third names a TOPDL configuration without a
  // NTOPDL number, so no such report is made.
  Install("area name=\"A\" path=\"C:\\A\"\nfdb 1\n",
          "BEGIN\r\nNTOPAREA 3\r\nVOLUME vol.cfg\r\nTOPAREA top.cfg\r\nEND\r\n"
          "BEGIN\r\nNTOPAREA 3\r\nVOLUME VOL.CFG\r\nNTOPDL 10\r\nTOPDL dl.cfg\r\nEND\r\n"
          "BEGIN\r\nTOPDL unasked.cfg\r\nEND\r\n");
  // The fourth line is the name of the report and the fifth its title. The download configurations
  // below have a number on the fifth line, so their title is on the sixth.
  WriteFile(dir_ / "vol.cfg", "h\r\ne\r\nf\r\nvolrep\r\nVolume of the areas\r\n");
  WriteFile(dir_ / "top.cfg", "h\r\ne\r\nf\r\ntoprep\r\nTop areas\r\n");
  WriteFile(dir_ / "dl.cfg", "h\r\ne\r\nf\r\ndlrep\r\n3\r\nMost downloaded\r\n");
  WriteFile(dir_ / "unasked.cfg", "h\r\ne\r\nf\r\nunasked\r\n3\r\nNever\r\n");
  // There is no toprep.ANS, the report a run has not left yet. An unasked.ANS does exist, so its
  // page is absent because of the settings and not because the file is missing.
  for (const char* name : {"volrep.ANS", "dlrep.ANS", "unasked.ANS"})
    WriteFile(dir_ / name, std::string("\x1b[1m") + name + "\x1b[0m\r\n");
  RunResult r = Make();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A report that is not there yet is a normal state and earns no warning.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(SiteFiles(),
            (Strings{".volken-site", "area-1.html", "index.html", "new.html", "report-dlrep.html",
                     "report-volrep.html", "site.css", "site.js", "top.html"}));
  const std::string index = Page("index.html");
  EXPECT_NE(index.find("Volume of the areas"), std::string::npos) << index;
  EXPECT_NE(index.find("Most downloaded"), std::string::npos) << index;
  EXPECT_EQ(index.find("Never"), std::string::npos);
  EXPECT_NE(Page("report-dlrep.html").find("dlrep.ANS"), std::string::npos);
}

// A bad command line ends with 1 here, not with the 2 of the other commands; for site 2 stands for
// a site that could not be put in place.
TEST_F(Site, CommandLineAndConfiguration) {
  Install("area name=\"A\" path=\"C:\\A\"\nfdb 1\n");
  RunResult r = Show({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("Usage: volken-show site <cfg filename> <outdir>"), 0u);
  r = test::Run({ToolBinary("volken-show"), "--help"}, RunOptions());
  EXPECT_NE(r.out.find("volken-show site <cfg filename> <outdir>"), std::string::npos);
  // Besides missing and surplus names: a number of days below 1, an option without its value, a
  // level beyond 16 bits signed, and an unknown option.
  for (const Strings& bad :
       {Strings{}, Strings{"volken.cfg"}, Strings{"volken.cfg", "a", "b"},
        Strings{"volken.cfg", "web", "--days", "0"}, Strings{"volken.cfg", "web", "--days"},
        Strings{"volken.cfg", "web", "--security", "40000"},
        Strings{"volken.cfg", "web", "--colour", "1"}}) {
    r = Show(bad);
    EXPECT_EQ(r.exit_code, 1) << bad.size();
    EXPECT_NE(r.err.find("Usage: volken-show site"), std::string::npos);
  }
  // A configuration that cannot be read: 1, and no site.
  r = Show({"nothere.cfg", Web()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Cannot open nothere.cfg"), std::string::npos);
  // Overwrites a working configuration with one that can be read but lacks a setting the command
  // needs.
  WriteFile(dir_ / "volken.cfg", "VOLKENPATH fdb\r\n");
  r = Make();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("VOLKENCFGPATH is not set"), std::string::npos);
  // Both failures come before anything is written, so neither a site nor a temporary directory
  // beside it may be there.
  EXPECT_FALSE(fs::exists(Web()));
  EXPECT_EQ(Beside(), Strings{});
}

// Walks through the states the output path can be in: a foreign directory, a plain file, an
// earlier site, a full disk as good as simulated, and a symbolic link. The steps build on each
// other, so their order matters. The 300 files make the area page larger than the 8 KB limit used
// below.
TEST_F(Site, TheSiteIsPutInPlaceWholeOrNotAtAll) {
  std::string inst = "area name=\"A\" path=\"C:\\A\"\nfdb 1\n";
  for (int i = 0; i < 300; ++i) inst += "file name=F" + std::to_string(i) + ".ZIP desc=\"x\"\n";
  Install(inst);
  // A directory that is no site is left alone.
  fs::create_directories(Web());
  WriteFile(Web() + "/precious.txt", "mine");
  RunResult r = Make();
  // Replacing a directory deletes what is in it, so one that was not made by this command is
  // refused and its contents stay.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("no site of volken-show"), std::string::npos);
  EXPECT_EQ(SiteFiles(), Strings{"precious.txt"});
  fs::remove_all(Web());
  WriteFile(Web(), "a file");
  EXPECT_EQ(Make().exit_code, 2);
  EXPECT_EQ(ReadFile(Web()), "a file");
  fs::remove(Web());

  // A site replaces the site before it whole, and the leftover of a
  // killed run goes.
  ASSERT_EQ(Make().exit_code, 0);
  // A page that the new site does not have. It disappears only if the directory is exchanged as a
  // whole and not written over file by file.
  WriteFile(Web() + "/stale.html", "old");
  // Named like the temporary directory of a run that was killed before it finished.
  fs::create_directories(web_ / ".site.site-dead01");
  WriteFile(web_ / ".site.site-dead01/index.html", "half");
  r = Make();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(FileExists(Web() + "/stale.html"));
  EXPECT_EQ(Beside(), Strings{});

  // A write that fails (files may not grow past 8 KB): exit 2, the old
  // site as it was, nothing left beside it.
  std::map<std::string, std::string> old;
  // Contents are kept as well as names, so a page that was partly rewritten would show up below.
  for (const std::string& name : SiteFiles()) old[name] = Page(name);
  // The limit counts blocks of 512 bytes, so 16 are 8 KB. Going past it normally kills a process
  // with SIGXFSZ; with the signal ignored, which exec preserves, the write fails instead and the
  // tool has to deal with the error.
  r = Show({"volken.cfg", Web()}, "trap '' XFSZ; ulimit -f 16;");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("the old site stays"), std::string::npos);
  std::map<std::string, std::string> now;
  for (const std::string& name : SiteFiles()) now[name] = Page(name);
  EXPECT_SAME_FILES(now, old);
  EXPECT_EQ(Beside(), Strings{});

  // Through a link: the target gets the site, the link stays.
  fs::rename(Web(), web_ / "real");
  // The link is relative and resolves inside web_. Exchanging the directory by the name of the
  // link would replace the link itself, so the tool has to work on the target.
  fs::create_directory_symlink("real", Web());
  r = Make();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(Web()));
  EXPECT_TRUE(FileExists(web_ / "real/index.html"));
  // Only the target may be left: the temporary directory is gone here too.
  EXPECT_EQ(Beside(), Strings{"real"});
}

// Four runs write to the same site, three in the background and one in front. Each has to succeed,
// and the pages have to be of one complete site.
TEST_F(Site, TwoRunsAtOnceLeaveOneWholeSite) {
  std::string inst = "area name=\"A\" path=\"C:\\A\"\nfdb 1\n";
  // 5000 files make five full pages, which keeps the runs busy long enough to overlap.
  for (int i = 0; i < 5000; ++i) inst += "file name=F" + std::to_string(i) + ".ZIP desc=\"x\"\n";
  Install(inst);
  ChildOptions o;
  o.cwd = dir_.path();
  std::vector<std::unique_ptr<Child>> runs;
  for (int k = 0; k < 3; ++k)
    runs.push_back(std::make_unique<Child>(
        Strings{ToolBinary("volken-show"), "site", "volken.cfg", Web()}, o));
  RunResult r = Make();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Waits for the background runs before the pages are read, since a run that is still going could
  // exchange the site in between.
  for (auto& c : runs) EXPECT_EQ(c->Wait(), 0) << c->output();
  EXPECT_EQ(Rows(Page("area-1-5.html")), 1000u);
  EXPECT_EQ(Rows(Page("index.html")), 1u);
  EXPECT_EQ(Beside(), Strings{});
}

// Two ways another node can be in the way. Denying read access means the file cannot be opened,
// and the area is left out with a message. A lock on a record does not keep the file's name off
// the page. Neither may make the run wait or fail.
TEST_F(Site, AFileANodeHoldsIsLeftOutWithoutWaiting) {
  Install(
      "area name=\"A\" path=\"C:\\A\"\n"
      "area name=\"B\" path=\"C:\\B\"\n"
      "fdb 1\nfile name=ONE.ZIP\n"
      "fdb 2\nfile name=TWO.ZIP\n");
  // A node that denies reading area 1's header, and one that has locked
  // the record of area 2's file.
  auto deny = StartNode({"share", dir_ / "fdb/hdr/fdb1.hdr", "denyall", "rw"});
  // The run may start only when the other process really holds the file; otherwise it could slip
  // in before.
  ASSERT_TRUE(deny->ready());
  // Offset 0 and length 194 cover exactly the first header record, the one of TWO.ZIP.
  auto lock = StartNode({"lock", dir_ / "fdb/hdr/fdb2.hdr", "0", "194"});
  ASSERT_TRUE(lock->ready());
  RunResult r = Make();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("area 1 left out: Cannot open fdb\\hdr\\fdb1.hdr"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("held by another program"), std::string::npos);
  EXPECT_FALSE(FileExists(Web() + "/area-1.html"));
  EXPECT_NE(Page("area-2.html").find(">TWO.ZIP<"), std::string::npos);
  // The area left out is missing from the index too, so no link leads to a page that was not
  // written.
  EXPECT_EQ(Rows(Page("index.html")), 1u);
}

// --- the pieces ---

TEST(SiteAnsi, RendersAsATerminalShowsIt) {
  // Input bytes and the markup wanted for them. Classes f and b carry the PC colour numbers for
  // text and background. ANSI counts red as 1 and blue as 4, the PC the other way round, so 31
  // becomes f4 and 44 becomes b1; bold adds 8, which turns blue into f9.
  struct Case {
    std::string ans, html;
  };
  const std::string line = "<span class=\"line\">";
  // In the case with cursor moves, A is in column 1, the cursor goes from 2 to 5 for B, then back
  // to column 2 for Z: "AZ  B". In the next, two steps back from column 4 reach column 2, and
  // erasing to the end of the line leaves the a.
  const Case cases[] = {
      // ANSI blue is PC blue (1), bright 9; ANSI yellow is PC brown (6).
      {"\x1b[0;1;34mAB\x1b[0m\r\n", line + "<span class=\"f9 b0\">AB</span>\n</span>"},
      {"\x1b[33;44mY\x1b[31mR",
       line + "<span class=\"f6 b1\">Y</span><span class=\"f4 b1\">R</span>\n</span>"},
      // Blink is bold; grey on black needs no span.
      {"\x1b[5mX\x1b[25mz", line + "<span class=\"f7 b0 k\">X</span>z\n</span>"},
      // Code page 437 glyphs, escaped markup, control bytes as glyphs.
      {"\xC9\xCD<&>\x01", line + "╔═&lt;&amp;&gt;☺\n</span>"},
      // An 80-column line and its CR LF make one line; a longer one wraps.
      {std::string(80, '-') + "\r\nx",
       line + std::string(80, '-') + "\n</span>" + line + "x\n</span>"},
      {std::string(81, '-'), line + std::string(80, '-') + "\n</span>" + line + "-\n</span>"},
      // Cursor moves and erasing; SUB ends the text.
      {"A\x1b[3CB\x1b[1;2HZ", line + "AZ  B\n</span>"},
      {"abc\x1b[2D\x1b[K\x1a\r\nlost", line + "a\n</span>"},
      {"a\r\n\r\n\x1b[2Jb", line + "b\n</span>"},
      // Trailing blanks on black go, coloured ones stay.
      {"a   \x1b[41m  ", line + "a   <span class=\"f7 b4\">  </span>\n</span>"},
  };
  for (const Case& c : cases) {
    std::string out;
    // A renderer per case, because colours and cursor position carry over from one Feed to the
    // next.
    show::AnsiRenderer r(&out);
    r.Feed(c.ans);
    r.Finish();
    EXPECT_EQ(out, c.html) << c.ans;
  }
  // Lines that scroll out of the window are written at once.
  std::string out;
  show::AnsiRenderer r(&out);
  for (int i = 0; i < 30; ++i) r.Feed("line\r\n");
  EXPECT_EQ(Count(out, "line\n"), 6u);
  r.Finish();
  // Finish writes what is still in the window, the other 24 lines; without it the end of a report
  // would be lost.
  EXPECT_EQ(Count(out, "line\n"), 30u);
}

// Checks the edges of the small conversions: where a unit changes, which dates exist, and what a
// path part may contain.
TEST(SiteHtml, SizesDatesAndLinkParts) {
  EXPECT_EQ(show::HumanSize(0), "0 bytes");
  EXPECT_EQ(show::HumanSize(1), "1 byte");
  EXPECT_EQ(show::HumanSize(1023), "1023 bytes");
  EXPECT_EQ(show::HumanSize(1536), "2 KB");
  // One byte short of 1 MB would round to 1024 KB, so it moves on to the next unit.
  EXPECT_EQ(show::HumanSize(1048575), "1.0 MB");
  EXPECT_EQ(show::HumanSize(2394115), "2.3 MB");
  // From some size on the decimal is dropped: 2.3 MB above, but 150 MB here.
  EXPECT_EQ(show::HumanSize(150 * 1048576LL), "150 MB");
  EXPECT_EQ(show::HumanSize(5LL << 40), "5.0 TB");
  // The upper word 1D57 holds 14, 10 and 23: 1980 plus 14, October, the 23rd. The lower word is
  // the time and does not show.
  EXPECT_EQ(show::IsoDate(0x1D5711E3u), "1994-10-23");
  EXPECT_EQ(show::IsoDate(0x20000000u), "");  // month 0
  EXPECT_EQ(show::IsoDate((uint32_t{(1999 - 1980) << 9 | 2 << 5 | 29}) << 16), "");
  // Packs a date the way the records hold it, with time 0. The cast comes before the shift by 16,
  // because for late years the result does not fit a signed int.
  auto dos = [](int y, int m, int d) { return uint32_t(((y - 1980) << 9 | m << 5 | d)) << 16; };
  EXPECT_EQ(show::IsoDate(dos(2000, 2, 29)), "2000-02-29");
  // 2100 can be divided by 100 but not by 400, so it has no 29 February, while 2000 has one.
  EXPECT_EQ(show::IsoDate(dos(2100, 2, 29)), "");
  EXPECT_EQ(show::IsoDate(dos(1996, 4, 31)), "");
  EXPECT_EQ(show::IsoDate(dos(1996, 13, 1)), "");
  EXPECT_EQ(show::IsoDate(dos(1996, 12, 0)), "");
  // A slash inside a part is encoded too, otherwise one name would become two steps of the path.
  EXPECT_EQ(show::EncodePathPart("a b/\x81~"), "a%20b%2F%C3%BC~");
  EXPECT_EQ(show::AreaDirectoryName("C:\\FILES\\UTIL\\"), "UTIL");
  // A bare drive has no last directory, and the result is empty rather than the drive letter.
  EXPECT_EQ(show::AreaDirectoryName("D:"), "");
  EXPECT_EQ(show::Grouped(1234567), "1,234,567");
  std::string url = "HTTPS://x.example/a/";
  // The address is changed in place: the slash at the end goes, so that parts can be joined with
  // one, and the scheme is accepted in capitals and left as written.
  EXPECT_TRUE(show::CheckFilesUrl(&url));
  EXPECT_EQ(url, "HTTPS://x.example/a");
}

}  // namespace
}  // namespace volken::test
