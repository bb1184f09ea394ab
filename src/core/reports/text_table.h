// A small text-table renderer for terminals: cells measured by display width (ANSI escape
// sequences take none, wide characters two), left or right alignment with inner spacing per
// column, "-" lines before chosen rows, and fitting the whole table to a width by narrowing
// columns (cells wrap by hard breaks, colours kept on every wrapped line) or widening one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvela::core::inline reports {

// A `min_content` that keeps the column's widest cell whole: fitting never narrows it.
inline constexpr std::size_t kKeepWidest = static_cast<std::size_t>(-1);

struct TableColumn {
  enum class Align : unsigned char { Left, Right };
  Align align = Align::Left;
  std::size_t left_spacing = 0;   // blanks before the content, part of the column's width
  std::size_t right_spacing = 0;  // blanks after it
  // Fitting narrows the content no further than this (nor than the widest cell).
  std::size_t min_content = 0;
};

struct TextTable {
  std::vector<TableColumn> columns;
  // One text per column; "\n" separates the lines of a cell.
  std::vector<std::vector<std::string>> rows;
  // Row positions before which a line of "-" as wide as the table is drawn (each once).
  std::vector<std::size_t> lines_before;
};

// The widest width render_table builds; a larger target is treated as this one, so that an
// absurd terminal width cannot make the text grow without bound.
inline constexpr std::size_t kMaxTableWidth = 10000;

// Renders the table fitted to `width` (see the file comment), lines joined by "\n", no line feed
// at the end. Narrowing takes one column one character per step: the narrowest column still wider
// than its spacing and its `min_content`, the rightmost of equals, until the table fits or nothing
// can be narrowed (the table is then wider than asked). Widening gives all the room to the widest
// column, the leftmost of equals. Cells whose content no longer fits are wrapped at the content
// width, blanks at the end of a line dropped first; content width 0 leaves the cell empty.
std::string render_table(const TextTable& table, std::size_t width);

// Display width of a text: escape sequences 0, other code points by their terminal width
// (combining marks 0, wide characters 2); a byte that is not UTF-8 counts 1.
std::size_t display_width(std::string_view text);

}  // namespace quorvela::core::reports
