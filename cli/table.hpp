// The tables vesk list and vesk scan show people: columns as wide as their
// widest cell, a rule under the titles, the totals under a rule of their own.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

// Columns as a terminal shows them: each character of shown text is one
// column wide, and UTF-8 continuation bytes take none.
std::size_t width(std::string_view text);

enum class Align { left, right };

struct Column {
  std::string_view title;
  Align align;
  bool dashed_in_total;
};

class Table {
 public:
  explicit Table(std::vector<Column> columns);
  void add(std::vector<std::string> cells);
  // The header, a rule, the rows, a rule under the totals' columns, the totals.
  void print(std::ostream& out, std::vector<std::string> totals);

 private:
  void line(std::ostream& out, const std::vector<std::string>& cells) const;
  std::vector<Column> columns_;
  std::vector<std::size_t> widths_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace vesk::cli
