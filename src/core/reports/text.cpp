// The text report writer: rows by the descriptor classification, the table, the uncovered list.
#include "core/reports/text.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/text.h"
#include "base/stack.h"
#include "core/reports/model.h"
#include "core/reports/text_table.h"
#include "url/percent.h"

namespace quorvela::core::inline reports {

namespace {

constexpr std::size_t kOperationMinWidth = 30;
// Lines of each list after the table; the rest are counted.
constexpr std::size_t kShownNotes = 5;

// A text for the terminal: ill-formed UTF-8 and control characters (ESC and CSI among them)
// become U+FFFD.
std::string terminal_text(std::string_view text) {
  std::string fixed;
  if (!url::is_valid_utf8(text)) {
    url::utf8_replace_invalid(text, fixed);
    text = fixed;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const std::size_t control = base::control_character_length(text, i)) {
      out += "\xEF\xBF\xBD";
      i += control - 1;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

int percent_colour(std::optional<double> p, bool colored) {
  if (!colored || !p) return 0;
  if (std::fabs(*p - 100.0) < DBL_EPSILON) return 32;
  if (*p >= 80.0) return 33;
  return 31;
}

std::string coloured(std::string text, int colour) {
  if (colour == 0) return text;
  return "\x1b[" + std::to_string(colour) + "m" + text + "\x1b[0m";
}

std::string cover_text(std::optional<double> p) {
  if (!p) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f%%", *p);
  return buf;
}

// Pads a one-line cell to the Operation column's least width; the blanks become part of the text
// and wrap with it.
std::string operation_cell(std::string text) {
  const std::size_t w = display_width(text);
  if (w < kOperationMinWidth) text.append(kOperationMinWidth - w, ' ');
  return text;
}

std::vector<std::string> row_cells(std::string operation, std::uint64_t params,
                                   std::uint64_t missed, std::uint64_t partial,
                                   std::uint64_t covered, bool colored) {
  const std::optional<double> p = coverage_percent(covered, params);
  const int colour = percent_colour(p, colored);
  return {operation_cell(std::move(operation)), std::to_string(params),
          coloured(std::to_string(missed), colour), coloured(std::to_string(partial), colour),
          coloured(cover_text(p), colour)};
}

struct Counts {
  std::uint64_t covered = 0, partial = 0, missed = 0;
};

Counts classify(const Operation& op) {
  Counts c;
  for (const Parameter& d : op.parameters) {
    if (d.hits == 0) {
      ++c.missed;
    } else if (descriptor_covered(d, tally_descriptor(d))) {
      ++c.covered;
    } else {
      ++c.partial;
    }
  }
  return c;
}

bool any_seen(const Operation& op) {
  for (const Parameter& d : op.parameters) {
    if (d.hits > 0) return true;
  }
  return false;
}

void write_uncovered(const ApiSpec& spec, const TextReportOptions& options, std::string& out) {
  bool heading = false;
  for (const auto& [route, item] : spec.path_items) {
    http::MethodCursor cursor(item.methods);
    while (auto step = http::path_item_operations_next(cursor, item.operations)) {
      const Operation& op = *step->second;
      if (options.skip_empty && !any_seen(op)) continue;
      // Groups by location in the order each location first occurs among the missed ones.
      std::vector<std::pair<ParameterLocation, std::vector<std::string_view>>> groups;
      for (const Parameter& d : op.parameters) {
        if (d.hits != 0) continue;
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& e) { return e.first == d.location; });
        if (g == groups.end()) {
          groups.push_back({d.location, {}});
          g = groups.end() - 1;
        }
        g->second.push_back(d.key());
      }
      if (groups.empty()) continue;
      if (!heading) {
        out += "\n\nUncovered Parameters:";
        heading = true;
      }
      out += "\n";
      out += http::method_name(step->first);
      out += " ";
      out += terminal_text(route);
      out += ":";
      for (const auto& [location, names] : groups) {
        out += "\n    ";
        out += parameter_location_name(location);
        out += ": ";
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (i) out += ", ";
          out += terminal_text(names[i]);
        }
      }
    }
  }
}

// A counted list after the table, the first lines shown and the rest counted: the load problems
// (the parts of the document they name are missing from every count above) and the refusals of
// `false` subschemas (counted in no keyword figure above).
void write_notes(std::string_view title, const std::vector<ReportNote>& notes, std::string& out) {
  if (notes.empty()) return;
  out += "\n\n";
  out += title;
  out += " (" + std::to_string(notes.size()) + "):";
  const std::size_t shown = std::min(notes.size(), kShownNotes);
  for (std::size_t i = 0; i < shown; ++i) {
    out += "\n    ";
    out += terminal_text(notes[i].location);
    out += ": ";
    out += terminal_text(notes[i].message);
  }
  if (notes.size() > shown) {
    out += "\n    … and " + std::to_string(notes.size() - shown) + " more";
  }
}

}  // namespace

static std::string render_text_report_here(const ApiSpec& spec, const TextReportOptions& options);

std::string render_text_report(const ApiSpec& spec, const TextReportOptions& options) {
  return base::with_stack(base::kDeepWorkStack, [&]() -> decltype(auto) {
    return render_text_report_here(spec, options);
  });
}

static std::string render_text_report_here(const ApiSpec& spec, const TextReportOptions& options) {
  // A narrow width is taken from the Operation column first, down to its header's width (the
  // names wrap); the figures are never cut. What still does not fit makes the table wider.
  TextTable table;
  const TableColumn numeric{TableColumn::Align::Right, 3, 0, kKeepWidest};
  constexpr std::string_view kOperationHeader = "Operation";
  table.columns = {TableColumn{TableColumn::Align::Left, 0, 0, display_width(kOperationHeader)},
                   numeric, numeric, numeric, numeric};
  table.rows.push_back(
      {operation_cell(std::string(kOperationHeader)), "Params", "Missed", "Partial", "Cover"});

  Counts totals;
  for (const auto& [route, item] : spec.path_items) {
    http::MethodCursor cursor(item.methods);
    while (auto step = http::path_item_operations_next(cursor, item.operations)) {
      const Operation& op = *step->second;
      const Counts c = classify(op);
      if (c.missed == 0 && c.partial == 0 && options.skip_covered) {
        totals.covered += c.covered;
        continue;
      }
      if (options.skip_empty && !any_seen(op)) continue;
      std::string name(http::method_name(step->first));
      name += " ";
      name += terminal_text(route);
      table.rows.push_back(row_cells(std::move(name), c.covered + c.partial + c.missed, c.missed,
                                     c.partial, c.covered, options.colored));
      totals.covered += c.covered;
      totals.partial += c.partial;
      totals.missed += c.missed;
    }
  }
  const std::size_t total_row = table.rows.size();
  table.rows.push_back(row_cells("TOTAL", totals.covered + totals.partial + totals.missed,
                                 totals.missed, totals.partial, totals.covered, options.colored));
  table.lines_before = {1};
  if (total_row != 1) table.lines_before.push_back(total_row);

  const auto width = static_cast<std::size_t>(
      std::min<std::uint64_t>(options.width, static_cast<std::uint64_t>(kMaxTableWidth)));
  std::string out = render_table(table, width);
  write_notes("Load problems", build_load_problems(spec), out);
  write_notes("Refused by false subschemas", build_refusal_notes(spec), out);
  if (options.show_missing_parameters) write_uncovered(spec, options, out);
  return out;
}

}  // namespace quorvela::core::reports
