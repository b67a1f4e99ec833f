// The top-ten table: its chain after files are entered in order.
#include "lists/top_ten.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace volken {
namespace {

struct File {
  const char* name;
  int32_t downloads;
};

// The chain as "name:count" from the first entry down.
std::vector<std::string> ChainOf(const TopTenTable& t) {
  std::vector<std::string> out;
  for (int i : t.Chain())
    out.push_back(std::string(t[i].file_name()) + ":" + std::to_string(t[i].downloads));
  return out;
}

// Trace of the first case, with room for three: A, B and C give B:9 A:5 C:5, as C goes below the
// equal A. D's 7 beats the last count, so C drops out and D lands above A; E's 9 then drops A and
// goes below the equal B.
TEST(TopTen, ChainAfterEntering) {
  struct Case {
    const char* what;
    int size;
    std::vector<File> files;
    std::vector<std::string> chain;
  } cases[] = {
      {"the worked example: equal counts keep their order, the lowest goes",
       3,
       {{"A", 5}, {"B", 9}, {"C", 5}, {"D", 7}, {"E", 9}},
       {"B:9", "E:9", "D:7"}},
      {"no downloads never enters, even with room", 3, {{"A", 0}, {"B", 2}, {"C", 0}}, {"B:2"}},
      {"a negative count enters a table with room, below the others",
       3,
       {{"A", -3}, {"B", 1}},
       {"B:1", "A:-3"}},
      {"a full table takes only a greater count than its last",
       2,
       {{"A", 4}, {"B", 2}, {"C", 2}, {"D", 3}},
       {"A:4", "D:3"}},
      {"a table of one", 1, {{"A", 4}, {"B", 4}, {"C", 6}, {"D", 5}}, {"C:6"}},
      {"a new leader goes first", 3, {{"A", 1}, {"B", 2}, {"C", 3}}, {"C:3", "B:2", "A:1"}},
      {"a table of none takes nothing", 0, {{"A", 9}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TopTenTable t(c.size);
    // Area and position are the same for every file, so only the count and the order of entering
    // decide the chain.
    for (const File& f : c.files) t.Enter(1, f.downloads, 0, f.name);
    EXPECT_EQ(ChainOf(t), c.chain);
    EXPECT_EQ(t.count(), static_cast<int>(c.chain.size()));
    // An empty table has no entry to index, so the -1 links at both ends are checked only where a
    // chain is expected.
    if (!c.chain.empty()) {
      EXPECT_EQ(t[t.first()].up, -1);
      EXPECT_EQ(t[t.last()].down, -1);
      EXPECT_EQ(t.Chain().back(), t.last());
    }
  }
}

// An area of 40000 would not fit a signed 16-bit field, and the twelve-character name needs a
// thirteenth byte for its closing zero.
TEST(TopTen, EntryKeepsAreaPositionAndAShortName) {
  TopTenTable t(2);
  t.Enter(40000, 7, 194 * 5, "LONGNAME.ZIP");
  ASSERT_EQ(t.count(), 1);
  const TopTenEntry& e = t[t.first()];
  EXPECT_EQ(e.area, 40000);
  EXPECT_EQ(e.downloads, 7);
  EXPECT_EQ(e.position, 970);
  EXPECT_EQ(e.file_name(), "LONGNAME.ZIP");
  EXPECT_EQ(e.name[12], '\0');
}

}  // namespace
}  // namespace volken
