/*
 * Lays out text tables whose columns fit their widest cell. The constructor starts the widths at
 * the titles, add widens them as it stores rows, and print widens them for the totals before it
 * writes the first line.
 */
#include "table.hpp"

#include <algorithm>
#include <utility>

namespace vesk::cli {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): the pair C3 A9 counts 1.
std::size_t width(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Table::Table(std::vector<Column> columns) : columns_(std::move(columns)), widths_(columns_.size()) {
  for (std::size_t i = 0; i < columns_.size(); ++i) widths_[i] = width(columns_[i].title);
}

void Table::add(std::vector<std::string> cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) widths_[i] = std::max(widths_[i], width(cells[i]));
  rows_.push_back(std::move(cells));
}

void Table::print(std::ostream& out, std::vector<std::string> totals) {
  for (std::size_t i = 0; i < totals.size(); ++i) widths_[i] = std::max(widths_[i], width(totals[i]));
  std::vector<std::string> titles;
  std::vector<std::string> rule;
  std::vector<std::string> total_rule;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    titles.emplace_back(columns_[i].title);
    rule.emplace_back(widths_[i], '-');
    total_rule.emplace_back(columns_[i].dashed_in_total ? widths_[i] : 0, '-');
  }
  line(out, titles);
  line(out, rule);
  for (const auto& row : rows_) line(out, row);
  line(out, total_rule);
  line(out, totals);
}

void Table::line(std::ostream& out, const std::vector<std::string>& cells) const {
  std::string text;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) text += "  ";
    // Unsigned subtraction: a cell wider than widths_[i] would wrap to a huge count, so widths_
    // must cover every cell first.
    const std::string padding(widths_[i] - width(cells[i]), ' ');
    text += columns_[i].align == Align::right ? padding + cells[i] : cells[i] + padding;
  }
  // For a line of blanks the search gives npos, and npos + 1 is 0, so all goes.
  text.erase(text.find_last_not_of(' ') + 1);
  out << text << "\n";
}

}  // namespace vesk::cli
