// The Markdown report: a short summary for a pull-request comment. It opens with a fixed HTML
// comment that marks the text as this report, states in one headline whether every operation was
// exercised, shows a legend and progress bars for operations and the chosen counters, warns when
// parameter or keyword coverage is zero, folds the document's load problems and the values that
// `false` subschemas refused (which no keyword figure counts) into counted lists, lists untested
// and tested operations in tables (the first ten shown, the next forty folded, the rest counted)
// and ends with a footer. The messages of those lists are escaped so that no character of theirs
// acts as Markdown or HTML.
//
// Methods and paths go into the tables as code spans that survive any text: "|" is escaped for
// the table, a backtick run is fenced by a longer one, control characters and ill-formed UTF-8
// become U+FFFD. `report_url` and `sub_text` are the caller's own texts and are written as given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/model.h"

namespace quorvela::core::inline reports {

// Which counters the summary block and the tables show.
enum ColumnBits : std::uint8_t {
  kColumnParameters = 1,
  kColumnKeywords = 2,
  kColumnResponses = 4,
  kColumnExamples = 8,
  kAllColumns = 15,
};

struct ColumnSet {
  std::uint8_t bits = kAllColumns;
  bool has(ColumnBits bit) const noexcept { return (bits & bit) != 0; }
};

// The names of the set's columns in the order parameters, keywords, responses, examples, joined
// by ", " ("parameters, keywords, responses, examples" for the full set).
std::string column_set_text(ColumnSet columns);

struct MarkdownOptions {
  std::optional<std::string> report_url;  // link to the full report
  std::optional<std::string> sub_text;    // small print at the very end
  // Parameter-coverage ratio below which a tested operation counts as partially covered; used
  // as given, even outside 0 to 1.
  double weak_threshold = 1.0;
  ColumnSet columns;
  bool is_pull_request = false;  // the headline's pull-request wording
};

// The whole report. Cannot fail on a loaded document.
std::string render_markdown_report(const ApiSpec& spec, const MarkdownOptions& options);

// A percentage as shown: covered x 100 / total rounded to the nearest whole number (halves away
// from zero), except that only an exact 100 shows 100 and only an exact 0 shows 0 (199 of 200 is
// 99, 1 of 1000 is 1). `total` must not be 0.
std::uint64_t shown_percentage(std::uint64_t covered, std::uint64_t total) noexcept;

// Appends `text` as a Markdown code span fit for a table cell (see the file comment).
void append_code_span(std::string_view text, std::string& out);

}  // namespace quorvela::core::reports
