// The text-table renderer: measuring, fitting, wrapping and drawing.
#include "core/reports/text_table.h"

#include <algorithm>
#include <utf8proc.h>

namespace quorvela::core::inline reports {

namespace {

// One piece of a cell line: an escape sequence (width 0, kept whole) or one code point.
struct Piece {
  std::string_view bytes;
  std::size_t width = 0;
  bool escape = false;
};

// The next piece of `text` at `i`. CSI sequences run from ESC "[" to a byte in 0x40..0x7E; any
// other ESC is taken with the byte after it.
Piece next_piece(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b == 0x1B) {
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '[') {
      ++j;
      while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
      if (j < text.size()) ++j;
    } else if (j < text.size()) {
      ++j;
    }
    return {text.substr(i, j - i), 0, true};
  }
  utf8proc_int32_t cp = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  if (n <= 0) return {text.substr(i, 1), 1, false};
  const int w = utf8proc_charwidth(cp);
  return {text.substr(i, static_cast<std::size_t>(n)), w > 0 ? static_cast<std::size_t>(w) : 0,
          false};
}

constexpr std::string_view kReset = "\x1b[0m";

// Wraps one line at `width` display columns. A colour set inside the line is closed at each break
// and set again on the next line, so every wrapped line stands on its own.
void wrap_line(std::string_view line, std::size_t width, std::vector<std::string>& out) {
  std::string current;
  std::size_t used = 0;
  std::string_view active;  // the last colour sequence not yet reset
  for (std::size_t i = 0; i < line.size();) {
    const Piece p = next_piece(line, i);
    i += p.bytes.size();
    if (p.escape) {
      current += p.bytes;
      active = p.bytes == kReset ? std::string_view() : p.bytes;
      continue;
    }
    if (used > 0 && used + p.width > width) {
      if (!active.empty()) current += kReset;
      out.push_back(std::move(current));
      current.assign(active);
      used = 0;
    }
    current += p.bytes;
    used += p.width;
  }
  out.push_back(std::move(current));
}

std::vector<std::string_view> split_lines(std::string_view cell) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = cell.find('\n', start);
    lines.push_back(cell.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Piece p = next_piece(text, i);
    i += p.bytes.size();
    w += p.width;
  }
  return w;
}

std::string render_table(const TextTable& table, std::size_t width) {
  width = std::min(width, kMaxTableWidth);
  const std::size_t ncols = table.columns.size();
  std::vector<std::size_t> widths(ncols, 0);
  for (std::size_t c = 0; c < ncols; ++c) {
    const TableColumn& col = table.columns[c];
    std::size_t content = 0;
    for (const auto& row : table.rows) {
      if (c >= row.size()) continue;
      for (std::string_view line : split_lines(row[c])) {
        content = std::max(content, display_width(line));
      }
    }
    widths[c] = content + col.left_spacing + col.right_spacing;
  }
  auto spacing = [&](std::size_t c) {
    return table.columns[c].left_spacing + table.columns[c].right_spacing;
  };
  // The narrowest each column may become: its spacing and at most its widest cell.
  std::vector<std::size_t> floors(ncols, 0);
  for (std::size_t c = 0; c < ncols; ++c) {
    floors[c] = spacing(c) + std::min(table.columns[c].min_content, widths[c] - spacing(c));
  }
  std::size_t total = 0;
  for (std::size_t w : widths) total += w;

  if (total > width) {
    for (std::size_t step = total - width; step > 0; --step) {
      std::size_t pick = ncols;
      for (std::size_t c = 0; c < ncols; ++c) {
        if (widths[c] <= floors[c]) continue;
        if (pick == ncols || widths[c] <= widths[pick]) pick = c;
      }
      if (pick == ncols) break;
      --widths[pick];
      --total;
    }
  } else if (total < width && ncols > 0) {
    std::size_t pick = 0;
    for (std::size_t c = 1; c < ncols; ++c) {
      if (widths[c] > widths[pick]) pick = c;
    }
    widths[pick] += width - total;
    total = width;
  }

  std::string out;
  bool first_line = true;
  auto new_line = [&] {
    if (!first_line) out.push_back('\n');
    first_line = false;
  };
  std::vector<std::vector<std::string>> cells(ncols);
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    if (std::find(table.lines_before.begin(), table.lines_before.end(), r) !=
        table.lines_before.end()) {
      new_line();
      out.append(total, '-');
    }
    const auto& row = table.rows[r];
    std::size_t height = 1;
    for (std::size_t c = 0; c < ncols; ++c) {
      cells[c].clear();
      const std::size_t content = widths[c] - spacing(c);
      if (content == 0 || c >= row.size()) continue;
      for (std::string_view line : split_lines(row[c])) {
        // Blanks at the end of a line that does not fit (the padding of a narrowed column) would
        // only wrap into empty lines.
        if (display_width(line) > content) {
          while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        }
        wrap_line(line, content, cells[c]);
      }
      height = std::max(height, cells[c].size());
    }
    for (std::size_t l = 0; l < height; ++l) {
      new_line();
      for (std::size_t c = 0; c < ncols; ++c) {
        const TableColumn& col = table.columns[c];
        const std::size_t content = widths[c] - spacing(c);
        const std::string_view text =
            l < cells[c].size() ? std::string_view(cells[c][l]) : std::string_view();
        const std::size_t used = display_width(text);
        const std::size_t pad = content > used ? content - used : 0;
        out.append(col.left_spacing, ' ');
        if (col.align == TableColumn::Align::Right) out.append(pad, ' ');
        out += text;
        if (col.align == TableColumn::Align::Left) out.append(pad, ' ');
        out.append(col.right_spacing, ' ');
      }
    }
  }
  if (std::find(table.lines_before.begin(), table.lines_before.end(), table.rows.size()) !=
      table.lines_before.end()) {
    new_line();
    out.append(total, '-');
  }
  return out;
}

}  // namespace quorvela::core::reports
