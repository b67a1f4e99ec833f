// --json of volken-show (areas, base, dbfiles) and volken-db (count, list,
// find): every line of standard output parsed and compared with the records
// the fixture built, texts with control bytes, quotes, backslashes and bytes
// 128 to 255 included; and the table of dbfiles.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "installation_fixture.h"

namespace volken::test {
namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;

// Every line of `out` as a JSON object; a line that is none fails the test.
// Nothing but the objects and their line ends: no control byte, no line
// without an object.
std::vector<Json> JsonLines(const std::string& out) {
  std::vector<Json> objects;
  EXPECT_TRUE(out.empty() || out.back() == '\n') << out;
  // The loop variable is unsigned because a plain char may be signed, and the bytes of UTF-8
  // glyphs, 128 and up, would then be negative and fail the test against 0x20.
  for (unsigned char c : out) EXPECT_TRUE(c >= 0x20 || c == '\n') << "byte " << int{c};
  for (const std::string& line : OutputLines(out)) {
    // The last argument turns exceptions off. A line that does not parse gives a discarded value,
    // which is no object, so the next check fails and prints the line.
    Json j = Json::parse(line, nullptr, false);
    EXPECT_TRUE(j.is_object()) << line;
    objects.push_back(std::move(j));
  }
  return objects;
}

// Builds the expected records. They are compared as parsed values, so line breaks, indentation and
// the order of keys in the literals do not matter; a malformed literal throws and fails the test.
std::vector<Json> Parse(const std::vector<const char*>& texts) {
  std::vector<Json> out;
  for (const char* t : texts) out.push_back(Json::parse(t));
  return out;
}

class JsonOutput : public InstallationTest {
 protected:
  // Runs the tool inside the installation's directory, so that relative names such as volken.cfg
  // and db are found there.
  RunResult Tool(const std::string& name, const Strings& args) {
    Strings argv = {ToolBinary(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o;
    o.cwd = dir_.path();
    return test::Run(argv, o);
  }
  RunResult Show(const Strings& args) { return Tool("volken-show", args); }
  RunResult Db(const Strings& args) { return Tool("volken-db", args); }
};

// Group 3's and area 3's names hold an escape sequence, quotes, a backslash
// and bytes of the upper half: 0x81 is ü, 0xE9 Θ, 0xFF a no-break space,
// 0x7F ⌂, 0x1B ←, 0x07 •.
constexpr const char* kAreas =
    "group name=\"Utilities\" security=10 flags=3\n"
    "group unused\n"
    "group name=\"Q\\\"uo\\\\te \\x1b]0;X\\x07\" security=5\n"
    "area name=\"Utilities\" path=\"C:\\FILES\\UTIL\" group=1 groups=3,0,2 text=\"more \\\"t\\\"\" "
    "security=7 flags=0x80000001\n"
    "area unused\n"
    "area name=\"F\\x81r \\x1b[2J \\\\ \\\"q\\\" \\xe9\\xff\\x7f\" path=\"D:\\GAMES\" attr=25 "
    "security=-5 group=9\n"
    "area name=\"Q\" path=\"C:\\FILES\\GONE\" group=3\n"
    "dir c/files/util\n"
    "fdb 1\n"
    "headertext desc=\"Welcome\"\n"
    "file name=FOO.ZIP size=12345\n"
    "text desc=\"--- more ---\"\n"
    "file name=BAR.ARJ size=-45\n"
    "fdb 4\n";

// Area 2 is unused and left out, but the areas after it keep their numbers 3 and 4. Area 1 has two
// files of 12345 and -45 bytes, which add up to 12300. Flags are printed unsigned, 0x80000001 as
// 2147483649, while a security of -5 keeps its sign. Group 9 does not exist, so its name is null.
TEST_F(JsonOutput, AreasOneObjectPerAreaInUse) {
  Install(kAreas, "DRIVE C c\r\n");
  // The option is accepted both before and after the file name, with the same output.
  for (const Strings& args :
       {Strings{"areas", "--json", "volken.cfg"}, Strings{"areas", "volken.cfg", "--json"}}) {
    RunResult r = Show(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Files and bytes count the header file's file records; area 3 has no
    // header file, area 4 an empty one.
    EXPECT_EQ(JsonLines(r.out),
              Parse({
                  R"({"area":1,"name":"Utilities","path":"C:\\FILES\\UTIL","attributes":0,
                      "attribute_names":[],"group":1,"group_name":"Utilities",
                      "other_groups":[3,0,2],"security":7,"flags":2147483649,
                      "further_text":"more \"t\"","host_directory":"c/files/util",
                      "host_problem":null,"files":2,"bytes":12300})",
                  R"({"area":3,"name":"F\u00fcr \u2190[2J \\ \"q\" \u0398\u00a0\u2302",
                      "path":"D:\\GAMES","attributes":25,"attribute_names":["new","cdrom","free"],
                      "group":9,"group_name":null,"other_groups":[0,0,0],"security":-5,
                      "flags":0,"further_text":"","host_directory":null,
                      "host_problem":"drive D: has no DRIVE line","files":null,"bytes":null})",
                  R"({"area":4,"name":"Q","path":"C:\\FILES\\GONE","attributes":0,
                      "attribute_names":[],"group":3,"group_name":"Q\"uo\\te \u2190]0;X\u2022",
                      "other_groups":[0,0,0],"security":0,"flags":0,"further_text":"",
                      "host_directory":"c/files/GONE","host_problem":"no such directory",
                      "files":0,"bytes":0})",
              }));
  }
}

// The description offsets follow from the texts, each with one byte after it. "Welcome" takes 7 +
// 1 bytes, so FOO.ZIP starts at 8; its own text takes 38 + 1, so the next one starts at 47. Record
// 4 has no description: offset -1 gives an empty string and no note. Offsets 9999 and -7 point
// outside the file and give null. The empty keyword between the two commas is dropped.
TEST_F(JsonOutput, BaseOneObjectPerRecordNotesOnStderr) {
  // Dates: 7 January 1996 at midnight; 5 January 1996 20:47:08; a day 0 and
  // an hour 24 are none.
  Install(
      "area name=\"Utilities\" path=\"C:\\FILES\\UTIL\"\n"
      "fdb 1 idxcount=4\n"
      "headertext desc=\"Welcome\"\n"
      "file name=FOO.ZIP size=12345 dl=3 attr=4 upload=0x20270000 date=0x2025A5E4 "
      "uploader=\"Sys\\xffop\" keywords=GAME,,DOS "
      "desc=\"A great t\\x81ol\\r\\nsecond \\\"line\\\"\\nC:\\\\X\\r\\n\\x01end\"\n"
      "text desc=\"--- more ---\"\n"
      "file name=\"B\\x01\\\"\\\\.AR\\xe9\" size=-1 dl=-2 attr=99 upload=0x20200000 "
      "date=0x2045C000\n"
      "file name=BAD.ZIP desc=\"z\" offset=9999\n"
      "text offset=-7\n"
      "raw fdb/hdr/fdb1.hdr 0102\n");
  RunResult r = Show({"--json", "base", "volken.cfg", "1"});
  // Damaged records are reported but are no failure: the run still ends with 0 and prints all six
  // records.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(JsonLines(r.out),
            Parse({
                R"({"area":1,"record":1,"kind":"header text","name":"","size":0,"uploader":"",
                    "uploaded":null,"file_date":null,"downloads":0,"attributes":32,
                    "attribute_names":["missing"],"keywords":[],"description_offset":0,
                    "description":"Welcome"})",
                R"({"area":1,"record":2,"kind":"file","name":"FOO.ZIP","size":12345,
                    "uploader":"Sys\u00a0op","uploaded":"1996-01-07T00:00:00",
                    "file_date":"1996-01-05T20:47:08","downloads":3,"attributes":4,
                    "attribute_names":["free"],"keywords":["GAME","DOS"],
                    "description_offset":8,
                    "description":"A great t\u00fcol\nsecond \"line\"\nC:\\X\n\u263aend"})",
                R"({"area":1,"record":3,"kind":"text","name":"","size":0,"uploader":"",
                    "uploaded":null,"file_date":null,"downloads":0,"attributes":0,
                    "attribute_names":[],"keywords":[],"description_offset":47,
                    "description":"--- more ---"})",
                R"({"area":1,"record":4,"kind":"file","name":"B\u263a\"\\.AR\u0398","size":-1,
                    "uploader":"","uploaded":null,"file_date":null,"downloads":-2,
                    "attributes":99,"attribute_names":["unlisted","missing","N"],
                    "keywords":[],"description_offset":-1,"description":""})",
                R"({"area":1,"record":5,"kind":"file","name":"BAD.ZIP","size":0,"uploader":"",
                    "uploaded":null,"file_date":null,"downloads":0,"attributes":0,
                    "attribute_names":[],"keywords":[],"description_offset":9999,
                    "description":null})",
                R"({"area":1,"record":6,"kind":"text","name":"","size":0,"uploader":"",
                    "uploaded":null,"file_date":null,"downloads":0,"attributes":0,
                    "attribute_names":[],"keywords":[],"description_offset":-7,
                    "description":null})",
            }));
  // The notes stay plain text on standard error, so that standard output holds nothing but
  // objects. The two bytes come from the raw line of the fixture, and the 4 index records from
  // idxcount, against 6 in the header file.
  EXPECT_EQ(Lines(r.err),
            (Strings{
                "volken-show: record 5 (BAD.ZIP): description offset 9999 is past the end of "
                "the description file",
                "volken-show: record 6 (a text record): description offset -7 points nowhere",
                "volken-show: The header file ends in a partial record of 2 bytes",
                "volken-show: The index file fdb\\idx\\fdb1.idx (fdb/idx/fdb1.idx) has 4 "
                "records, the header file 6",
            }));
}

// With --json a failure still prints its message as plain text on standard error and leaves
// standard output empty. Exit code 1 stands for files that cannot be opened, 2 for a wrong command
// line.
TEST_F(JsonOutput, FailuresAndBadUseAsInTheTextForm) {
  Install("area name=\"A\" path=\"A\"\nfdb 1 nohdr\nfile name=X.ZIP\n");
  RunResult r = Show({"base", "volken.cfg", "1", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "volken-show: Cannot open fdb\\hdr\\fdb1.hdr (fdb/hdr/fdb1.hdr) : No such file or "
            "directory\n");
  r = Show({"dbfiles", "--json", "nosuch"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // Both missing files are named; the first failure does not end the run before the second file is
  // tried.
  EXPECT_EQ(Lines(r.err),
            (Strings{"volken-show: Cannot open nosuch/records.are (nosuch/records.are) : No such "
                     "file or directory",
                     "volken-show: Cannot open nosuch/records.grp (nosuch/records.grp) : No such "
                     "file or directory"}));
  for (const Strings& args :
       {Strings{"check", "--json", "volken.cfg"}, Strings{"areas", "--json"}, Strings{"dbfiles"},
        Strings{"dbfiles", "a", "b"}, Strings{"--json", "dbfiles", "a", "b"}}) {
    // The remainder keeps the index valid for the case with a single argument, where it falls back
    // to 0.
    SCOPED_TRACE(args[0] + " " + args[1 % args.size()]);
    r = Show(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // rfind from position 0 can match only at the start, so this asks whether the message begins
    // with the usage line.
    EXPECT_EQ(r.err.rfind("Usage: volken-show areas <cfg filename>\n", 0), 0u) << r.err;
  }
}

// A list with a database of areas 1 and 3, both groups (its SECURITY is
// above their levels), the files of both areas laid out with FIRSTX 2.
constexpr const char* kDatabase =
    "group name=\"Utilities\" security=10 flags=3\n"
    "group name=\"G\\\\2 \\\"x\\\" \\x01\\x82\" security=20\n"
    "area name=\"Utilities \\x01\\\"\\\\\\x82\" path=\"C:\\FILES\\UTIL\" group=1 groups=2,0,0 "
    "text=\"t\\\"x\\\\\"\n"
    "area unused\n"
    "area name=\"Other\" path=\"C:\\FILES\\OTHER\" group=2\n"
    "fdb 1\n"
    "file name=FOO.ZIP size=12345 dl=3 upload=0x20270000 date=0x2025A5E4 uploader=\"Sysop\" "
    "keywords=GAME,DOS desc=\"A great t\\x81ol\\r\\nsecond line\"\n"
    "file name=\"\\x82T\\\"\\\\.ZIP\" size=100 attr=4 desc=\"q\\\"b\\\\s\"\n"
    "fdb 3\n"
    "file name=BAR.ARJ size=5\n";
constexpr const char* kDatabaseList =
    "BEGIN\r\nFIRSTX 2\r\nEND\r\nBEGIN\r\nDATABASE db\r\nSECURITY 100\r\nEND FILES\r\n";

// Adds a finished database to the installation, built by a real run of the program, so the tools
// are tested on what it writes and not on files made by hand.
class JsonDatabase : public JsonOutput {
 protected:
  void SetUp() override {
    Install(kDatabase, kDatabaseList);
    std::filesystem::create_directory(dir_ / "db");
    RunResult run = Volken({"volken.cfg", "/N", "/D"});
    // A failed assertion in SetUp keeps the test body from running, so no test goes on with a
    // database that was not built.
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }
};

// The two blanks before each line of the description come from FIRSTX 2. The length counts the
// stored bytes, with two after each line: 14 + 2 for the first and 13 + 2 for the second make 31,
// though the text shown here has a single newline and none at its end.
const char* const kFoo =
    R"({"area":1,"sequence":1,"kind":"file","name":"FOO.ZIP","size":12345,"uploader":"Sysop",
        "uploaded":"1996-01-07T00:00:00","file_date":"1996-01-05T20:47:08","downloads":3,
        "attributes":0,"attribute_names":[],"keywords":["GAME","DOS"],"description_length":31,
        "description":"  A great t\u00fcol\n  second line"})";
// The first byte of the name, 0x82, is é in code page 437 and must come out as that letter. The
// length is 7 characters and 2 more bytes, 9.
const char* const kEte =
    R"({"area":1,"sequence":2,"kind":"file","name":"\u00e9T\"\\.ZIP","size":100,"uploader":"",
        "uploaded":null,"file_date":null,"downloads":0,"attributes":4,
        "attribute_names":["free"],"keywords":[],"description_length":9,
        "description":"  q\"b\\s"})";
// The file has no description, yet its record holds the two blanks of the indent and the two bytes
// after them, which gives length 4. The sequence starts again at 1 in each area.
const char* const kBar =
    R"({"area":3,"sequence":1,"kind":"file","name":"BAR.ARJ","size":5,"uploader":"",
        "uploaded":null,"file_date":null,"downloads":0,"attributes":0,"attribute_names":[],
        "keywords":[],"description_length":4,"description":"  "})";

// The records without their addresses, which the library chose; those are
// checked to be numbers, each another.
std::vector<Json> WithoutAddresses(std::vector<Json> records) {
  // The list is taken by value, so the addresses are erased from a copy. The set drops duplicates,
  // and its size equals the number of records only when no address occurs twice.
  std::set<int64_t> addresses;
  for (Json& j : records) {
    // If the key is missing, the lookup adds it as null, so this check fails and shows the record.
    EXPECT_TRUE(j["address"].is_number_integer()) << j;
    addresses.insert(j["address"].get<int64_t>());
    j.erase("address");
  }
  EXPECT_EQ(addresses.size(), records.size());
  return records;
}

TEST_F(JsonDatabase, VolkenDbCountListAndFind) {
  // The option may stand before the directory, after the command or at the very end; the calls in
  // this test try all three places.
  RunResult r = Db({"--json", dir_ / "db", "count"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(JsonLines(r.out), Parse({R"({"count":3})"}));

  r = Db({dir_ / "db", "list", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(WithoutAddresses(JsonLines(r.out)), Parse({kFoo, kEte, kBar}));
  // Index 2: by name, 'é' (130) after the letters.
  r = Db({dir_ / "db", "list", "2", "--json"});
  // Without an index number the records came in the order of areas and sequences, FOO, é, BAR;
  // here BAR.ARJ comes first although it belongs to the last area.
  EXPECT_EQ(WithoutAddresses(JsonLines(r.out)), Parse({kBar, kFoo, kEte}));

  // The name is typed in UTF-8, where é is the two bytes C3 A9, and has to match the single byte
  // 0x82 of the record.
  r = Db({dir_ / "db", "find", "--json", "2", "\xC3\xA9T\"\\.ZIP"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(WithoutAddresses(JsonLines(r.out)), Parse({kEte}));
  // A name that is not there gives exit code 1 and a plain message, with no object and no null on
  // standard output.
  r = Db({dir_ / "db", "find", "2", "NONE.ZIP", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "not found\n");

  // Only the commands that print records take it.
  for (const char* command : {"check", "maintain"}) {
    // A refused option is bad use, so the exit code is 2, and the first line on standard error
    // names the commands that accept it.
    r = Db({dir_ / "db", command, "--json"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err)[0], "volken-db: --json is for count, list and find");
  }
}

// Reads the area and group files of the database directly, first as JSON, then as a table, then
// with a damaged group file. The snapshot taken at the start is compared at the end, to show that
// reading leaves the directory as it was.
TEST_F(JsonDatabase, DbFilesAreasAndGroups) {
  const auto before = Snapshot("db");
  RunResult r = Show({"dbfiles", "db", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Areas come before groups, and each kind counts its records from 1. The unused area 2 has no
  // record, so record 2 is area 3: the two numbers must not be confused.
  EXPECT_EQ(JsonLines(r.out),
            Parse({
                R"({"kind":"area","record":1,"area":1,"name":"Utilities \u263a\"\\\u00e9",
                    "path":"C:\\FILES\\UTIL","further_text":"t\"x\\","group":1,
                    "other_groups":[2,0,0]})",
                R"({"kind":"area","record":2,"area":3,"name":"Other","path":"C:\\FILES\\OTHER",
                    "further_text":"","group":2,"other_groups":[0,0,0]})",
                R"({"kind":"group","record":1,"name":"Utilities","security":10,"flags":3})",
                R"({"kind":"group","record":2,"name":"G\\2 \"x\" \u263a\u00e9","security":20,
                    "flags":0})",
            }));

  r = Show({"dbfiles", "db"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The table shows the same records for people: other groups that are 0 are left blank, and the
  // flags are eight hex digits where JSON has a plain number.
  EXPECT_EQ(Lines(r.out), (Strings{
                              "Areas: db/records.are (db/records.are), 2 records",
                              "Area  Name            Path            Text  Group  Other groups",
                              "   1  Utilities ☺\"\\é  C:\\FILES\\UTIL   t\"x\\      1  2",
                              "   3  Other           C:\\FILES\\OTHER            2",
                              "",
                              "Groups: db/records.grp (db/records.grp), 2 records",
                              "#  Name        Security  Flags",
                              "1  Utilities         10  00000003",
                              "2  G\\2 \"x\" ☺é        20  00000000",
                          }));

  // A partial record is a note, below the table or on stderr; the names
  // are found whatever their case.
  std::filesystem::rename(dir_ / "db/records.grp", dir_ / "db/RECORDS.GRP");
  // The 3 extra bytes are too few for a record, so both group records must still be read whole.
  WriteFile(dir_ / "db/RECORDS.GRP", ReadFile(dir_ / "db/RECORDS.GRP") + "xyz");
  r = Show({"dbfiles", "--json", "db"});
  EXPECT_EQ(r.exit_code, 0);
  // Still two areas and two groups: the partial record adds no object and is no failure, as the
  // exit code 0 above shows.
  EXPECT_EQ(JsonLines(r.out).size(), 4u);
  EXPECT_EQ(r.err, "volken-show: db/records.grp: The file ends in a partial record of 3 bytes\n");
  r = Show({"dbfiles", "db"});
  // The heading gives the name looked for and, in parentheses, the name found on disk, which here
  // differ in case.
  EXPECT_TRUE(Has(r.out, "Groups: db/records.grp (db/RECORDS.GRP), 2 records")) << r.out;
  EXPECT_TRUE(Has(r.out, "The file ends in a partial record of 3 bytes")) << r.out;
  // The test's own changes, the new name and the added bytes, are undone first, or the comparison
  // below would report them.
  std::filesystem::rename(dir_ / "db/RECORDS.GRP", dir_ / "db/records.grp");
  WriteFile(dir_ / "db/records.grp", before.at("records.grp"));
  EXPECT_SAME_FILES(Snapshot("db"), before);
}

}  // namespace
}  // namespace volken::test
