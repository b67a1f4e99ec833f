// Aligned plain-text columns: a heading row, then one row per record, each
// column as wide as its widest cell (counted in UTF-8 characters), two
// blanks between columns, the last column unpadded. Every record stays one
// line, so grep finds it whole.
#ifndef VOLKEN_TOOLS_SHOW_TABLE_H_
#define VOLKEN_TOOLS_SHOW_TABLE_H_

#include <cstdio>
#include <string>
#include <vector>

namespace volken::show {

class Table {
 public:
  enum Align { kLeft, kRight };
  struct Column {
    std::string heading;
    Align align = kLeft;
  };
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

  // One row; missing cells are empty.
  void Add(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  bool empty() const { return rows_.empty(); }
  void Print(FILE* out) const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// Characters of a UTF-8 text (bytes that do not continue a sequence).
size_t TextWidth(const std::string& s);

}  // namespace volken::show

#endif  // VOLKEN_TOOLS_SHOW_TABLE_H_
