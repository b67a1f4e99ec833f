// The records of the database outputs as bytes: the file record built from
// a header record, the records.dif entry, the records.are and records.grp
// records, and which areas and groups a list shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/area_group_files.h"
#include "db/file_record.h"
#include "lists/list_filters.h"

namespace volken {
namespace {

// A header record whose every byte is its offset + 100 (no zero byte in
// it), with the name field and the password field set from the texts given
// (length byte, then the bytes).
FileHdrRecord Header(const std::string& name_field, const std::string& password_field) {
  FileHdrRecord h;
  // The value changes from one offset to the next, so a field copied from a place one byte off
  // shows up in the comparisons.
  for (size_t i = 0; i < FileHdrRecord::kSize; ++i) h.b[i] = static_cast<uint8_t>(i + 100);
  // Just the bytes given are overwritten, and the rest of the field keeps the pattern. In the
  // password field at 72 to 87 that pattern is 172 to 187, so blanking meets no zero byte there
  // except one that a case puts in.
  std::memcpy(&h.b[0], name_field.data(), name_field.size());
  std::memcpy(&h.b[72], password_field.data(), password_field.size());
  return h;
}

// The length is passed on to the string, so zero bytes inside the range are compared too instead
// of ending it.
std::string Field(const FileRecord& r, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char*>(&r.b[off]), n);
}

// Header offset h lands at record offset h + 12. The name loses its length byte and so starts at
// 12 itself, one place earlier than a plain copy would put it.
TEST(FileRecord, NameAsTextThePasswordBlankedTheRestAsRead) {
  struct Case {
    const char* what;
    std::string name_field;  // header bytes from 0
    std::string text;        // record bytes from 12, its terminator included; the
                             // header's bytes follow up to offset 25
  };
  const Case cases[] = {
      {"a short name",
       std::string("\x05"
                   "A.ZIP",
                   6),
       std::string("A.ZIP\0", 6)},
      {"twelve characters, the terminator where the last one was",
       std::string("\x0c"
                   "ABCDEFGH.ZIP",
                   13),
       std::string("ABCDEFGH.ZIP\0", 13)},
      {"a length byte beyond the field counts 12",
       std::string("\xff"
                   "ABCDEFGH.ZIP",
                   13),
       std::string("ABCDEFGH.ZIP\0", 13)},
      // As "%*.*s" leaves it: what stands before the zero, right-aligned.
      {"a zero byte inside the name",
       std::string("\x05"
                   "AB\0CD",
                   6),
       std::string("   AB\0", 6)},
      {"a text record", std::string("\x00", 1), std::string("\0", 1)},
  };
  // With "A.ZIP" the text and its zero fill record bytes 12 to 17, and bytes 18 to 24 must still
  // be header bytes 6 to 12. A name of twelve characters uses all 13 bytes, so no header byte is
  // left to compare; a text record writes the single zero and leaves the other twelve.
  for (const Case& c : cases) {
    const FileHdrRecord h = Header(c.name_field, "");
    const FileRecord r = MakeFileRecord(h, 7, 0);
    EXPECT_EQ(Field(r, 12, 13),
              c.text + std::string(reinterpret_cast<const char*>(&h.b[c.text.size()]),
                                   13 - c.text.size()))
        << c.what;
    // Everything behind the name and outside the password is the header's.
    EXPECT_EQ(Field(r, 25, 72 - 13), std::string(reinterpret_cast<const char*>(&h.b[13]), 59))
        << c.what;
    // Record bytes 84 to 99, the password field, are left out here because blanking may change
    // them; the next test checks them one by one.
    EXPECT_EQ(Field(r, 100, 94), std::string(reinterpret_cast<const char*>(&h.b[88]), 94))
        << c.what;
  }
}

// Blanking starts at the length byte and goes by the bytes it meets, not by the length. A length
// of 3 with "ABC" and a zero behind it clears 4 bytes, but without that zero it clears all 16. A
// zero length byte stops it at once, so "SECRET" behind it stays.
TEST(FileRecord, PasswordBlankingStopsAtTheFirstZeroAndAtTheFieldsEnd) {
  struct Case {
    const char* what;
    std::string password_field;  // header bytes from 72
    size_t zeroed;               // record bytes from 84 that become zero
  };
  const Case cases[] = {
      {"no password: the length byte is zero", std::string("\0SECRET", 7), 0},
      {"a password ended by a zero byte",
       std::string("\x03"
                   "ABC\0",
                   5),
       4},
      // Fifteen characters fill the field: the keywords behind it stay.
      {"a full password",
       std::string("\x0f"
                   "ABCDEFGHIJKLMNO",
                   16),
       16},
      {"a password without a zero byte behind it",
       std::string("\x03"
                   "ABC",
                   4),
       16},
  };
  for (const Case& c : cases) {
    const FileHdrRecord h = Header(std::string("\x01X", 2), c.password_field);
    const FileRecord r = MakeFileRecord(h, 1, 0);
    for (size_t i = 0; i < 16; ++i) {
      // From the stopping place on, the header's own byte is expected, so clearing too much fails
      // as well as clearing too little.
      const uint8_t want = i < c.zeroed ? 0 : h.b[72 + i];
      EXPECT_EQ(r.b[84 + i], want) << c.what << " at " << i;
    }
    EXPECT_EQ(r.b[100], h.b[88]) << c.what;  // the first keyword's length byte
  }
}

TEST(FileRecord, NumbersAndTheCappedDescriptionLength) {
  const FileHdrRecord h = Header(std::string("\x01X", 2), "");
  // The length has to be capped before it is narrowed to 16 bits: 65536 and 1 << 20 would both
  // wrap to 0, where 65535 is wanted.
  for (const size_t layout :
       {size_t{0}, size_t{2000}, size_t{65535}, size_t{65536}, size_t{1} << 20}) {
    const FileRecord r = MakeFileRecord(h, 65535, layout);
    // Address and sequence number start at 0, and a caller that needs a sequence number sets it
    // afterwards, as the next test does.
    EXPECT_EQ(r.address(), 0);
    EXPECT_EQ(r.area(), 65535);
    EXPECT_EQ(r.sequence(), 0);
    EXPECT_EQ(r.desc_length(), std::min<size_t>(layout, 65535)) << layout;
    EXPECT_EQ(r.b[210], 0);
  }
}

// Dropping the first four bytes, the address, puts each field 4 lower in the entry than in the
// record: the area goes from 4 to 0, the description length from 206 to 202.
TEST(FileRecord, DifferenceEntryIsTheRecordFromOffset4AndFourZeros) {
  FileRecord r = MakeFileRecord(Header(std::string("\x03"
                                                   "A.B",
                                                   4),
                                       ""),
                                12, 30);
  r.set_sequence(5);
  const auto e = MakeDiffEntry(r);
  ASSERT_EQ(e.size(), 211u);
  EXPECT_EQ(std::memcmp(e.data(), &r.b[4], 207), 0);
  EXPECT_EQ(e[0], 12);
  EXPECT_EQ(e[202], 30);
  // Byte 206 is still the record's, its offset 210; the four zeros added to the 207 copied bytes
  // are 207 to 210.
  for (size_t i = 206; i < 211; ++i) EXPECT_EQ(e[i], 0) << i;
}

// An area record with every field the database record takes.
AreaRecord Area(const std::string& name, const std::string& path, const std::string& text,
                uint16_t group, std::vector<uint16_t> others, int16_t security = 0,
                uint32_t flags = 0) {
  AreaRecord a;
  // The filler runs from 0xA0 to 0xAF and is never zero, so a byte wrongly carried over into the
  // database record stands out against the zeros expected there.
  for (size_t i = 0; i < AreaRecord::kSize; ++i) a.b[i] = static_cast<uint8_t>(0xA0 + i % 16);
  a.set_name(name);
  a.set_path(path);
  a.set_further_text(text);
  a.set_group(group);
  // Further groups not given become 0, so the loop below can always read three.
  others.resize(3);
  for (int i = 0; i < 3; ++i) a.set_other_group(i, others[static_cast<size_t>(i)]);
  a.set_security(security);
  a.set_flags(flags);
  return a;
}

// Numbers stand low byte first in two bytes each, so further groups 5, 0 and 9 go to 231, 233 and
// 235, and the middle one leaves only zeros.
TEST(DbAreaRecord, TheWorkedLayout) {
  const AreaRecord a = Area("Utilities", "C:\\FILES\\UTIL", "Tools and more", 3, {5, 0, 9});
  const auto r = MakeDbAreaRecord(12, a);
  std::string want(251, '\0');
  want[0] = 12;
  want.replace(87, 9, "Utilities");
  want.replace(129, 13, "C:\\FILES\\UTIL");
  want.replace(174, 14, "Tools and more");
  want[194] = 3;
  want[231] = 5;
  want[235] = 9;
  EXPECT_EQ(std::string(r.begin(), r.end()), want);

  // Fields full to their limits keep their terminators.
  const std::string forty(40, 'n'), nineteen(19, 't');
  // Forty characters leave two zeros in the 42 bytes from 87 and five in the 45 bytes from 129;
  // nineteen leave one in the 20 bytes from 174.
  const auto full = MakeDbAreaRecord(65535, Area(forty, forty, nineteen, 65535, {1, 2, 3}));
  EXPECT_EQ(full[0], 0xFF);
  EXPECT_EQ(full[1], 0xFF);
  EXPECT_EQ(std::string(full.begin() + 87, full.begin() + 129), forty + std::string(2, '\0'));
  EXPECT_EQ(std::string(full.begin() + 129, full.begin() + 174), forty + std::string(5, '\0'));
  EXPECT_EQ(std::string(full.begin() + 174, full.begin() + 194), nineteen + '\0');
}

TEST(DbGroupRecord, NameMovedToOffset2AsTextTheRestAsRead) {
  for (const size_t n : {size_t{0}, size_t{5}, size_t{40}, size_t{42}}) {
    GroupRecord g;
    for (size_t i = 0; i < GroupRecord::kSize; ++i) g.b[i] = static_cast<uint8_t>(0x41 + i % 26);
    g.b[2] = static_cast<uint8_t>(n);  // 42: a damaged length byte
    const GroupRecord r = MakeDbGroupRecord(g);
    // With a length of 5, bytes 3 to 7 move to 2 to 6, the zero goes to 7, and byte 8 onwards
    // stays. At 40 the zero goes to 42, just before the level. An uncapped 42 would put it at 44,
    // inside the level.
    const size_t len = std::min<size_t>(n, 40);
    std::string want(reinterpret_cast<const char*>(g.b.data()), GroupRecord::kSize);
    want.replace(2, len, reinterpret_cast<const char*>(&g.b[3]), len);
    want[2 + len] = '\0';
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.b.data()), GroupRecord::kSize), want)
        << n;
    EXPECT_EQ(r.security(), g.security()) << n;  // the level at 43 is never touched
  }
}

TEST(DbSelection, AreasAListShows) {
  FileListDef list;
  list.security = 10;
  // Each variant differs from the plain list in one setting, so a case that fails points at one
  // rule.
  auto with = [](auto change) {
    FileListDef d;
    d.security = 10;
    change(d);
    return d;
  };
  const FileListDef group5 = with([](FileListDef& d) { d.group = 5; });
  const FileListDef flag_a1 = with([](FileListDef& d) { d.flags = 1; });
  // Number ranges and groups are alternatives: area 40 lies outside 1-3 but is shown because its
  // group is 7.
  const FileListDef selected = with([](FileListDef& d) { d.area_list = "1-3 G7 "; });
  // Age-filtered lists show areas outside the new-files scan too.
  const FileListDef aged = with([](FileListDef& d) { d.new_days = 14; });
  const struct {
    const char* what;
    const FileListDef& list;
    AreaRecord area;
    uint16_t number;
    bool shown;
  } cases[] = {
      {"security 10 of 10", list, Area("A", "P", "", 0, {}, 10), 1, true},
      {"security 11 of 10", list, Area("A", "P", "", 0, {}, 11), 1, false},
      {"GROUP 5, area of group 5", group5, Area("A", "P", "", 5, {}), 1, true},
      {"GROUP 5 among the further groups", group5, Area("A", "P", "", 2, {0, 0, 5}), 1, true},
      {"GROUP 5, area of group 2", group5, Area("A", "P", "", 2, {1, 3, 4}), 1, false},
      {"FLAGA X, an area without flags", flag_a1, Area("A", "P", "", 0, {}, 0, 0), 1, true},
      {"FLAGA X, an area of A1", flag_a1, Area("A", "P", "", 0, {}, 0, 1), 1, true},
      {"FLAGA X, an area of A2", flag_a1, Area("A", "P", "", 0, {}, 0, 2), 1, false},
      {"AREALST range", selected, Area("A", "P", "", 0, {}), 3, true},
      {"AREALST outside", selected, Area("A", "P", "", 0, {}), 4, false},
      {"AREALST group", selected, Area("A", "P", "", 7, {}), 40, true},
      {"NEWDAYS, an area without attribute bit 0", aged, Area("A", "P", "", 0, {}), 1, true},
  };
  for (const auto& c : cases) {
    // The cases are const, so the attribute is cleared on a copy; without that it would hold
    // filler from Area().
    AreaRecord a = c.area;
    a.set_attribute(0);  // not in the new-files scan
    EXPECT_EQ(ListMayShowArea(c.list, a, c.number), c.shown) << c.what;
  }
}

TEST(DbSelection, GroupsByTheirLevelAndFlags) {
  auto group = [](uint16_t level, uint32_t flags) {
    GroupRecord g;
    g.set_name("G");
    g.set_security(level);
    g.set_flags(flags);
    return g;
  };
  FileListDef list;
  list.security = 10;
  FileListDef flagged = list;
  flagged.flags = 0x80000001;  // FLAGA X, FLAGD -------X
  FileListDef negative;
  // Level 0 is above -1, so this list does not show even a group that asks for no level.
  negative.security = -1;
  const struct {
    const char* what;
    const FileListDef& list;
    GroupRecord group;
    bool shown;
  } cases[] = {
      {"level 10 of 10", list, group(10, 0), true},
      {"level 11 of 10", list, group(11, 0), false},
      // The flags at 45 no longer count as the level.
      {"flags that read as a large level", list, group(0, 0x00010000), true},
      {"a level above 32767", list, group(40000, 0), false},
      {"SECURITY -1, level 0", negative, group(0, 0), false},
      {"flags the list holds", flagged, group(0, 0x80000001), true},
      {"a flag the list lacks", flagged, group(0, 0x00000002), false},
      {"a list without flags takes any", list, group(0, 0xFFFFFFFF), true},
  };
  // The level has to be compared as an unsigned number: 40000 read as a signed 16-bit value is
  // -25536, which would pass a list of security 10.
  for (const auto& c : cases) EXPECT_EQ(DbListShowsGroup(c.list, c.group), c.shown) << c.what;
}

}  // namespace
}  // namespace volken
