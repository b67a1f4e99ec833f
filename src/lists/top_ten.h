// The top-ten table of a file list: the files with the highest download
// counts among those the list took, for the top-ten report.
//
// A fixed array of NTOPDL entries, allocated once; the entries in use form a
// chain from first() to last() along the down links, in descending order of
// download count (signed), the file entered earlier first among equals.
//
// Filling rules (Enter):
//   - while fewer than NTOPDL entries are in use, every file with a count
//     other than 0 enters (a negative count too);
//   - when the table is full, a file enters only with a count greater than
//     the last entry's, whose entry it then takes over;
//   - a new entry goes behind every entry with a count greater than or equal
//     to its own.
// The files with the counts 5, 9, 5, 7, 9, entered in that order into a
// table of 3, leave the chain 9 (second), 9 (fifth), 7 (fourth).
#ifndef VOLKEN_LISTS_TOP_TEN_H_
#define VOLKEN_LISTS_TOP_TEN_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace volken {

struct TopTenEntry {
  static constexpr size_t kNameSize = 13;
  int16_t up = -1;    // entry ranked just above; -1 for the first
  int16_t down = -1;  // entry ranked just below; -1 for the last
  // The file's area. Unsigned: area numbers run to 65535, and the report
  // opens the area's files by it.
  uint16_t area = 0;
  int32_t downloads = 0;  // the header's 16-bit count, signed
  // Offset of the file's header record in its area's header file as it
  // stands after the run (under /U the new file).
  int32_t position = 0;
  std::array<char, kNameSize> name{};  // zero-terminated, at most 12 characters

  std::string_view file_name() const;
};

class TopTenTable {
 public:
  TopTenTable() = default;
  // A table of `size` entries (none for 0 or less).
  explicit TopTenTable(int size);

  // NTOPDL: the number of entries.
  int size() const { return static_cast<int>(entries_.size()); }
  int count() const { return count_; }  // entries in use
  int first() const { return first_; }  // highest count; -1 when empty
  int last() const { return last_; }    // lowest count; -1 when empty
  const TopTenEntry& operator[](int i) const { return entries_[static_cast<size_t>(i)]; }

  // Enters one file by the rules above.
  void Enter(uint16_t area, int32_t downloads, int32_t position, std::string_view name);

  // The indices of the entries in use, from the first along the down links.
  std::vector<int> Chain() const;

 private:
  void Insert(int s);

  std::vector<TopTenEntry> entries_;
  int first_ = -1;
  int count_ = 0;
  int last_ = -1;
};

}  // namespace volken

#endif  // VOLKEN_LISTS_TOP_TEN_H_
