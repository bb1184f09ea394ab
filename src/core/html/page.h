// The HTML coverage report: one self-contained page (style sheet, script and icons inline, no
// request to anywhere) with five summary cards, a search and filter bar and one collapsible row
// per operation, grouped by tag or by the first meaningful segment of the route.
//
// Every text from the document or from traffic is escaped. The page reads the document model
// and its counters only; the caller applies pending interactions first. A broken internal
// invariant throws base::InvariantError.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/model.h"

namespace quorvela::core::inline html {

// The page, stamped with the current UTC time. No title means "QuorVela Report"; a given title
// is used as it is, also when empty.
std::string render_html_report(const ApiSpec& spec, std::optional<std::string_view> title);
// How the rows' details reach the page. Compact: as data that the page script builds into the
// row when it first opens (the page a user gets: it opens at once however many operations there
// are). Inline: written out as markup in every row, as the built rows are (for comparing the two,
// and as the baseline of the browser measurement).
enum class HtmlLayout : std::uint8_t { Compact, Inline };

// The same, stamped with `now` (for reproducible output).
std::string render_html_report(const ApiSpec& spec, std::optional<std::string_view> title,
                               std::chrono::sys_seconds now,
                               HtmlLayout layout = HtmlLayout::Compact);

// ---------------------------------------------------------------------------- parts

// One header card.
struct SummaryCard {
  enum class Kind : std::uint8_t { NotDeclared = 0, Zero = 1, Full = 2, Partial = 3 };
  Kind kind = Kind::NotDeclared;
  double shown = 0;        // Partial: the percentage cut (never rounded) to one decimal
  bool has_ratio = false;  // Full and Partial
  bool long_ratio = false;  // nine or more digits in covered and total together
  std::uint64_t covered = 0;
  std::uint64_t total = 0;
  std::string_view text;   // NotDeclared: "not declared"; Zero: the card's empty text
  std::string_view label;  // Full and Partial
  std::string_view state_class;
  double raw_percent = 0;  // covered x 100 / total for Full and Partial
};

SummaryCard summary_card(std::uint64_t covered, std::uint64_t total, std::string_view label,
                         std::string_view empty_text);
// Markup: an em dash as the reference "&#8212;" (nothing declared; the card then shows no "%"),
// "0", "100" or the shown value with one decimal ("66.6").
std::string card_percent_text(const SummaryCard& card);
// The card's text, or "12 of 20 called" ("1234 / 56789 covered" when long).
std::string card_ratio_text(const SummaryCard& card);

struct GroupId {
  std::string key;
  std::string name;
};
// The group of an operation: its first non-blank tag, else the first route segment that is not
// "api", a version "v1" to "v3" or a variable, else "other".
GroupId group_of(const Operation& operation, std::string_view route);

}  // namespace quorvela::core::html
