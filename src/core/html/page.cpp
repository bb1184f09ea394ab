// render_html_report: the head, the cards, the tool bar and the groups of operation rows. Rows
// are written into their group's markup as the operations are walked in document order; the
// tool bar, which shows the final counts, and the sorted groups follow.
#include "core/html/page.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/stack.h"
#include "core/html/assets.h"
#include "core/html/format.h"
#include "core/html/lazy.h"
#include "core/html/problems.h"
#include "core/html/row.h"
#include "core/reports/model.h"
#include "core/reports/statistics.h"
#include "multipart/multipart.h"

namespace quorvela::core::inline html {

namespace {

constexpr std::string_view kDefaultTitle = "QuorVela Report";
constexpr std::string_view kFeedbackUrl = "https://quorvela.example/feedback";

struct OperationGroup {
  std::string key;
  std::string name;
  std::string markup;
  std::uint64_t covered_keywords = 0;
  std::uint64_t total_keywords = 0;
  std::uint32_t operations = 0;
  std::uint32_t covered = 0;
  std::uint32_t partial = 0;
  std::uint32_t uncovered = 0;
};

// Number of decimal digits; starting at 1 gives zero its one digit.
int digits(std::uint64_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// An empty string passes too, so callers that need at least one character check that first.
bool lower_alnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Lowercases ASCII letters and digits and turns each run of other bytes into one hyphen. The
// hyphen is written only when another letter or digit follows and something stands before it, so
// none leads or trails: " Pet  Store!" gives "pet-store". Bytes of non-ASCII characters count as
// separators, so a name without ASCII letters or digits gives an empty string, which group_of has
// to handle.
std::string slug(std::string_view s) {
  std::string out;
  bool pending = false;
  for (char c : s) {
    if (ascii_alnum(c)) {
      if (pending && !out.empty()) out += '-';
      pending = false;
      out += base::ascii_lower(c);
    } else {
      pending = true;
    }
  }
  return out;
}

// Formats in UTC, which is what the "Z" in the page's ISO time relies on. strftime returns 0 when
// the result does not fit, and the function then returns an empty string.
std::string format_time(std::chrono::sys_seconds now, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// floor(percent x 10) as a whole number of tenths, clamped to what a u32 holds.
std::uint64_t tenths(double percent) {
  const double v = std::floor(percent * 10.0);
  // Written as a negated test so that NaN also ends up as 0, along with zero and negative values.
  if (!(v > 0)) return 0;
  // The clamp has to come before the cast, because converting a double outside the target's range
  // is undefined.
  if (v > 4294967295.0) return 4294967295u;
  return static_cast<std::uint64_t>(v);
}

// Title and description go in as markup without escaping, so they must be texts of the page's own.
// The bar gets the unrounded percent through --pct, while the number beside it is the floored text
// of card_percent_text.
void write_card(std::string& out, std::string_view title, std::string_view description,
                const SummaryCard& card) {
  out += R"(<div class="mc magnitude )";
  out += card.state_class;
  out += R"(" style="--pct: )";
  append_f64(out, card.raw_percent);
  out += R"("><div class="mc-head"><span class="mc-title">)";
  out += title;
  out += R"(</span><span class="mc-state"></span></div><div class="mc-desc">)";
  out += description;
  out += R"(</div><div class="mc-body"><div class="mc-arc"></div><div class="mc-num">)"
         R"(<span class="big">)";
  out += card_percent_text(card);
  // Nothing was measured: the dash stands alone, as it does in rows and groups (followed by "%"
  // it read as a percentage).
  if (card.kind != SummaryCard::Kind::NotDeclared) out += R"(<span class="unit">%</span>)";
  out += R"(</span><span class="sub">)";
  out += card_ratio_text(card);
  out += R"(</span></div></div><div class="mc-accent"><span class="fill"></span></div></div>)";
}

// The flag on sets only aria-pressed. The matching "on" class has to be part of cls, so a caller
// must keep the two in step.
void write_chip(std::string& out, std::string_view cls, std::string_view filter, bool on,
                std::string_view text, std::uint32_t count) {
  out += R"(<button type="button" class="filter-chip )";
  out += cls;
  out += R"(" data-filter=")";
  out += filter;
  out += R"(" aria-pressed=")";
  out += on ? "true" : "false";
  out += R"("><span class="dot"></span>)";
  out += text;
  out += R"(<span class="ct">)";
  append_count(out, count);
  out += "</span></button>";
}

// Prints the counters as they stand at the call, so it may run only after the last operation row
// has been written.
void write_tool_bar(std::string& out, const PageCounters& c) {
  out += R"(<div class="coverage-tools"><div class="search-bar">)"
         R"(<svg class="search-icon" aria-hidden="true"><use href="#icon-search"></use></svg>)"
         R"(<label for="search-input" class="sr-only">Search</label>)"
         R"(<input type="text" id="search-input" class="search-input" )"
         R"(placeholder="Search operations...">)"
         R"(<button type="button" class="clear-btn" aria-label="Clear search">)"
         R"(<svg><use href="#icon-close"></use></svg></button></div>)"
         R"(<div class="filter-group" role="group" aria-label="Coverage filters">)"
         R"(<span class="filter-group-label">Show</span>)";
  write_chip(out, "covered on", "covered", true, "Covered", c.covered);
  write_chip(out, "partial on", "partial", true, "Partial", c.partial);
  write_chip(out, "uncovered on", "uncovered", true, "Uncovered", c.uncovered);
  // This chip appears only when there is something to filter. Unlike the three before it, it
  // starts unpressed and without the "on" class.
  if (c.deprecated > 0) {
    out += R"(<span class="filter-divider" aria-hidden="true"></span>)";
    write_chip(out, "deprecated", "deprecated", false, "Deprecated", c.deprecated);
  }
  out += R"(</div><button type="button" class="toggle-all-btn" id="toggle-all">)"
         R"(<svg id="toggle-icon" class="toggle-icon"><use href="#icon-arrow"></use></svg>)"
         R"(<span id="toggle-text">Expand all</span></button></div>)"
         R"(<div id="empty-state" class="empty-state" style="display:none">)"
         R"(<b id="empty-state-title">Nothing to show</b>)"
         R"(<span id="empty-state-msg">Turn on at least one filter to see operations.</span>)"
         "</div>";
}

void write_group(std::string& out, const OperationGroup& g) {
  // A group without keywords has measured nothing: it shows a dash, and its bar the share of its
  // operations that are covered.
  const std::optional<double> keyword_percent =
      coverage_percent(g.covered_keywords, g.total_keywords);
  // With no keywords and 3 of 4 operations covered, the bar stands at 75 while the text shows a
  // dash.
  const double bar = keyword_percent ? *keyword_percent
                                     : coverage_percent(g.covered, g.operations).value_or(0.0);
  out += R"(<details open class="group" id="group-)";
  // A key taken from a route segment is only lowercased, not reduced to a slug, so it may still
  // hold characters that need escaping.
  escape_html_attribute(out, g.key);
  out += R"(" data-group=")";
  escape_html_attribute(out, g.key);
  out += R"("><summary class="group-head magnitude" style="--pct: )";
  append_f64(out, bar);
  out += R"("><span class="group-chev" aria-hidden="true"><svg><use href="#icon-arrow"></use>)"
         R"(</svg></span><span class="group-name">)";
  escape_html_text(out, g.name);
  out += R"(</span><span class="group-count"><span class="ops">)";
  append_count(out, g.operations);
  out += g.operations == 1 ? " operation" : " operations";
  out += "</span>";
  const std::pair<std::string_view, std::uint32_t> badges[] = {
      {"b ok", g.covered}, {"b wn", g.partial}, {"b bd", g.uncovered}};
  // Matched to badges by index, so the two arrays must keep the same order. Each word carries the
  // space that parts it from its count.
  const std::string_view words[] = {" covered", " partial", " uncovered"};
  for (std::size_t i = 0; i < 3; ++i) {
    out += R"(<span class=")";
    out += badges[i].first;
    if (badges[i].second == 0) out += " zero";
    out += "\">";
    append_count(out, badges[i].second);
    out += words[i];
    out += "</span>";
  }
  out += R"(</span><span class="group-bar"><span class="fill"></span></span>)"
         R"(<span class="group-pct">)";
  if (keyword_percent) {
    // Whole tenths are split into the digits before and after the point: 2 of 3 is 66.66..., which
    // gives 666 and prints "66.6%". Rounding down keeps a group that falls just short from reading
    // as 100.0%.
    const std::uint64_t v = tenths(*keyword_percent);
    append_count(out, v / 10);
    out += '.';
    append_count(out, v % 10);
    out += '%';
  } else {
    out += kNothingMeasured;
  }
  out += R"(</span></summary><a class="anchor" href="#group-)";
  escape_html_attribute(out, g.key);
  out += R"(" aria-label="Link to )";
  escape_html_attribute(out, g.name);
  out += R"(">#</a><div class="group-body">)";
  // The rows are finished markup from write_operation_row; escaping them here would show their
  // tags as text.
  out += g.markup;
  out += "</div></details>";
}

}  // namespace

// The order of the tests matters: 0 of 0 must become NotDeclared before the zero test could claim
// that nothing declared was covered. Both early returns leave has_ratio unset here, and
// card_ratio_text then prints the card's text instead of numbers.
SummaryCard summary_card(std::uint64_t covered, std::uint64_t total, std::string_view label,
                         std::string_view empty_text) {
  SummaryCard c;
  if (total == 0) {
    c.kind = SummaryCard::Kind::NotDeclared;
    c.text = "not declared";
    c.state_class = "state-neutral";
    return c;
  }
  if (covered == 0) {
    c.kind = SummaryCard::Kind::Zero;
    c.text = empty_text;
    c.state_class = "state-uncovered";
    return c;
  }
  c.kind = covered == total ? SummaryCard::Kind::Full : SummaryCard::Kind::Partial;
  c.state_class = covered == total ? "state-covered" : "state-partial";
  c.has_ratio = true;
  c.covered = covered;
  c.total = total;
  c.label = label;
  // Nine or more digits in total switch the ratio to the shorter separator: 1234 of 56789 has 4 +
  // 5 digits and prints "1234 / 56789".
  c.long_ratio = digits(covered) + digits(total) >= 9;
  // Multiplying first keeps exact ratios exact (29 of 100 is 29, not 28.99...).
  c.raw_percent = coverage_percent(covered, total).value_or(0.0);
  // Goes through the same tenths as card_percent_text, so the stored number and the printed one
  // agree: 1 of 3 gives 33.3.
  if (c.kind == SummaryCard::Kind::Partial) c.shown = static_cast<double>(tenths(c.raw_percent)) / 10;
  return c;
}

// Zero and Full print whole numbers, and only a partial card gets a decimal. Because the tenths
// are floored, 9999 of 10000 prints "99.9" and never looks complete, while 1 of 10000 prints "0.0"
// although its card is not Zero.
std::string card_percent_text(const SummaryCard& card) {
  switch (card.kind) {
    case SummaryCard::Kind::NotDeclared:
      return "&#8212;";  // an em dash, as a reference like every mark of the page's own
    case SummaryCard::Kind::Zero:
      return "0";
    case SummaryCard::Kind::Full:
      return "100";
    case SummaryCard::Kind::Partial:
      break;
  }
  const std::uint64_t v = tenths(card.raw_percent);
  std::string out;
  append_count(out, v / 10);
  out += '.';
  append_count(out, v % 10);
  return out;
}

std::string card_ratio_text(const SummaryCard& card) {
  if (!card.has_ratio) return std::string(card.text);
  std::string out;
  append_count(out, card.covered);
  out += card.long_ratio ? " / " : " of ";
  append_count(out, card.total);
  out += ' ';
  out += card.label;
  return out;
}

// Picks one group per operation: the first tag that is not blank, otherwise the first telling
// segment of the route, otherwise "other". Later tags are ignored, so an operation is never listed
// twice. The key identifies the group and serves in its element id; the name is what the reader
// sees.
GroupId group_of(const Operation& operation, std::string_view route) {
  for (const std::string& tag : operation.tags) {
    const std::string_view trimmed = multipart::trim_unicode_whitespace(tag);
    if (trimmed.empty()) continue;
    GroupId id;
    id.name = std::string(trimmed);
    // Tags that differ only in case or punctuation meet in one key: "Pets" and "pets" both give
    // "pets".
    id.key = lower_alnum(trimmed) ? std::string(trimmed) : slug(trimmed);
    // A tag without ASCII letters or digits has an empty slug. It shares the key of the catch-all
    // group but keeps its own text as the name.
    if (id.key.empty()) id.key = "other";
    return id;
  }
  std::size_t at = 0;
  // The last segment ends at route.size(), which moves at one past the size and ends the loop. The
  // leading slash yields an empty segment that is skipped below.
  while (at <= route.size()) {
    std::size_t end = route.find('/', at);
    if (end == std::string_view::npos) end = route.size();
    const std::string_view segment = route.substr(at, end - at);
    at = end + 1;
    if (segment.empty() || base::equals_ignoring_ascii_case(segment, "api")) continue;
    // Only v1 to v3, in either case, are passed over as version prefixes; "v4" or "v10" would
    // become a group name. "/api/v2/{id}/Users" skips three segments and gives "users".
    if (segment.size() == 2 && (segment[0] == 'v' || segment[0] == 'V') && segment[1] >= '1' &&
        segment[1] <= '3') {
      continue;
    }
    // Only a segment that is a path parameter as a whole is skipped; "{id}.json" still counts as a
    // name.
    if (segment.front() == '{' && segment.back() == '}') continue;
    std::string text(segment);
    if (!lower_alnum(segment)) {
      for (char& c : text) c = base::ascii_lower(c);
    }
    return GroupId{text, text};
  }
  return GroupId{"other", "other"};
}

// Reads the clock once and drops the fraction of a second. Callers that need a fixed time on the
// page use the overload that takes it.
std::string render_html_report(const ApiSpec& spec, std::optional<std::string_view> title) {
  return render_html_report(
      spec, title, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

static std::string render_html_report_here(
    const ApiSpec& spec, std::optional<std::string_view> title,
    std::chrono::sys_seconds now, HtmlLayout layout);

std::string render_html_report(const ApiSpec& spec, std::optional<std::string_view> title,
                               std::chrono::sys_seconds now, HtmlLayout layout) {
  // The lambda refers to this call's parameters, so it has to finish before with_stack returns.
  // Its result is the finished page.
  return base::with_stack(base::kDeepWorkStack, [&]() -> decltype(auto) {
    return render_html_report_here(spec, title, now, layout);
  });
}

static std::string render_html_report_here(
    const ApiSpec& spec, std::optional<std::string_view> title,
    std::chrono::sys_seconds now, HtmlLayout layout) {
  // Only a missing title falls back to the default; an empty one is used as given.
  const std::string_view shown_title = title.value_or(kDefaultTitle);
  std::size_t slots = 0;
  for (const auto& [route, item] : spec.path_items) slots += item.methods.size();
  std::string out;
  // A size guess to spare reallocations, not a limit: ten operations reserve 32768 + 40960 bytes.
  out.reserve(32768 + 4096 * slots);

  const CoverageStatistics stats = collect_statistics(spec);
  // The order must match kTitles and kDescriptions below, which are joined to the cards by index.
  // Parameters and keywords count only full coverage, whereas operations, examples and responses
  // count as soon as they are seen.
  const SummaryCard cards[] = {
      summary_card(stats.operations.seen, stats.operations.total, "called",
                   "no operations called"),
      summary_card(stats.parameters.full, stats.parameters.total, "covered",
                   "no parameters covered"),
      summary_card(stats.keywords.full, stats.keywords.total, "covered", "no keywords covered"),
      summary_card(stats.examples.seen, stats.examples.total, "used", "no examples used"),
      summary_card(stats.responses.seen, stats.responses.total, "received",
                   "no responses recorded"),
  };

  out += R"(<!DOCTYPE html><html lang="en"><head><meta charset="UTF-8">)"
         R"(<meta name="viewport" content="width=device-width, initial-scale=1.0"><title>)";
  escape_html_text(out, shown_title);
  out += R"(</title><link rel="icon" type="image/svg+xml" href=")";
  out += html_assets::kFavicon;
  out += R"("><style>)";
  out += html_assets::kStyle;
  // The three show attributes agree with the chips that write_tool_bar writes as pressed. The
  // deprecated filter starts off and has no attribute here.
  out += R"(</style></head><body data-show-covered data-show-partial data-show-uncovered>)";
  out += html_assets::kSprite;
  out += R"(<header class="container"><div class="header-title"><div class="logotype">)"
         R"(<svg class="qv-header-mark" aria-hidden="true"><use href="#qv-mark"></use></svg>)";
  escape_html_text(out, shown_title);
  out += R"(</div><div class="subtitle">API Coverage Report</div></div><div class="time" )"
         R"(data-iso=")";
  out += format_time(now, "%Y-%m-%dT%H:%M:%SZ");
  out += R"("><span class="rel"></span><span class="abs">)";
  out += format_time(now, "%Y-%m-%d %H:%M:%S");
  out += R"(</span></div></header><div class="container"><div class="charts">)";
  static constexpr std::string_view kTitles[] = {"Operations", "Parameters", "Keywords",
                                                 "Examples", "Responses"};
  static constexpr std::string_view kDescriptions[] = {
      "Operations called at least once", "Tested with valid and invalid values",
      "Constraints tested both ways", "Schema examples sent in tests",
      "Documented response codes hit"};
  for (std::size_t i = 0; i < 5; ++i) write_card(out, kTitles[i], kDescriptions[i], cards[i]);
  out += "</div>";
  // Holds a value only for the compact layout. In any other layout the writers below receive a
  // null pointer and have no place for separate data.
  std::optional<PageData> data;
  if (layout == HtmlLayout::Compact) data.emplace();
  write_load_problems(out, build_load_problems(spec), data ? &*data : nullptr);
  write_refusals(out, build_refusal_notes(spec), data ? &*data : nullptr);

  PageCounters counters;
  std::vector<OperationGroup> groups;
  // Maps a key to an index into groups rather than to an address, because push_back may move the
  // elements.
  std::unordered_map<std::string, std::size_t, base::SeededStringHash, std::equal_to<>> by_key;
  std::string row;
  for (const auto& [route, item] : spec.path_items) {
    http::MethodCursor cursor(item.methods);
    while (auto step = http::path_item_operations_next(cursor, item.operations)) {
      const Operation& op = *step->second;
      // One buffer serves all rows; without the clear, each row would carry the earlier ones into
      // its group.
      row.clear();
      // Rows have to be written in walk order, since PageData numbers them by the order in which
      // they are added.
      const RowResult r = write_operation_row(row, route, step->first, op, counters,
                                              data ? &*data : nullptr);
      GroupId id = group_of(op, route);
      // try_emplace copies the key, so id.key can still be moved into the new group. groups.size()
      // is the index that group is about to take.
      auto [it, added] = by_key.try_emplace(id.key, groups.size());
      if (added) {
        groups.push_back(OperationGroup{});
        groups.back().key = std::move(id.key);
        groups.back().name = std::move(id.name);
      }
      // Taken only after the possible push_back, which could leave an earlier reference dangling.
      OperationGroup& g = groups[it->second];
      ++g.operations;
      if (r.state == "covered") {
        ++g.covered;
      } else if (r.state == "partial") {
        ++g.partial;
      } else {
        // Any other state lands here, so the three badge counts always add up to the group's
        // operations.
        ++g.uncovered;
      }
      // Summing the counts weights each operation by its keywords: 1 of 2 and 9 of 10 make 10 of
      // 12, or 83.3%, not the 70% an average of the two would give.
      g.covered_keywords += r.covered_keywords;
      g.total_keywords += r.total_keywords;
      g.markup += row;
    }
  }
  // The rows are still held in their groups at this point, so the tool bar can show final counts
  // and yet stand above them in the page.
  write_tool_bar(out, counters);

  // Sorts by the bytes of the key with "other" last: when just one side is "other", a goes first
  // exactly if b is the one. Whole groups move, so the rows inside each keep document order, and
  // the row data keeps the order of the walk.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const OperationGroup& a, const OperationGroup& b) {
                     const bool a_other = a.key == "other";
                     const bool b_other = b.key == "other";
                     if (a_other != b_other) return b_other;
                     return a.key < b.key;
                   });
  // The 1024 bytes per group allow for its heading and closing tags. As above, this only spares
  // reallocations.
  std::size_t markup = 0;
  for (const OperationGroup& g : groups) markup += g.markup.size() + 1024;
  out.reserve(out.size() + markup + html_assets::kScript.size() + 1024 +
              (data ? data->size() + 256 : 0));
  out += R"(<div class="operation-list">)";
  for (const OperationGroup& g : groups) write_group(out, g);
  out += R"(</div></div><footer class="report-footer"><a href=")";
  out += kFeedbackUrl;
  out += R"(" target="_blank" rel="noopener">Help improve QuorVela: Share feedback</a>)"
         R"(<a href=")";
  out += kProductSiteUrl;
  out += R"(" target="_blank" rel="noopener" class="report-footer-brand">)"
         R"(<svg class="qv-footer-mark" aria-hidden="true"><use href="#qv-mark"></use></svg>)"
         R"(QuorVela<span class="report-footer-version">v)";
  out += product_version();
  out += R"(</span></a></footer>)";
  // The data elements precede the script element because an inline script runs as soon as it is
  // parsed and could not find elements that come later.
  if (data) data->write(out);
  out += "<script>";
  out += html_assets::kScript;
  out += "</script></body></html>";
  return out;
}

}  // namespace quorvela::core::html
