// The text report: the terminal view of parameter coverage. One table line per operation with
// how many of its descriptors were never seen (Missed), seen but not fully exercised (Partial),
// and the share fully exercised (Cover); a TOTAL line; the count of load problems with the first
// five of them, when the document had any; the same for the places where a `false` subschema
// refused values (no keyword figure counts them); optionally the list of descriptors never
// seen. Fitted to a terminal width, with or without ANSI colours. Lines are joined by "\n" and
// the text does not end with one. Paths and names from the document lose their control characters
// (and ill-formed UTF-8) to U+FFFD, so no text can move the cursor or recolour the terminal.
#pragma once

#include <cstdint>
#include <string>

#include "core/document/model.h"

namespace quorvela::core::inline reports {

struct TextReportOptions {
  // Target width in terminal columns; widths above kMaxTableWidth (text_table.h) count as that.
  std::uint64_t width = 80;
  bool show_missing_parameters = false;  // append the "Uncovered Parameters:" section
  bool colored = true;
  bool skip_covered = false;  // leave out operations with nothing missed and nothing partial
  bool skip_empty = false;    // leave out operations in which no descriptor was ever seen
};

std::string render_text_report(const ApiSpec& spec, const TextReportOptions& options);

}  // namespace quorvela::core::reports
