// The Markdown summary writer.
#include "core/reports/markdown.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/text.h"
#include "base/stack.h"
#include "core/reports/model.h"
#include "url/percent.h"

namespace quorvela::core::inline reports {

namespace {

// These limits hold for each section: ten rows in the open, up to forty more folded, and the rest
// only counted. With 63 operations a section shows 10, folds 40 and reports 13 more.
constexpr std::size_t kFirstRows = 10;
constexpr std::size_t kFoldedRows = 40;
constexpr std::size_t kListedRows = kFirstRows + kFoldedRows;

// One coverage fraction. `exercised` is filled for parameters and keywords only and stays 0 for
// operations, responses and examples, so it must not be read for those.
struct Pair {
  std::uint64_t covered = 0;
  std::uint64_t total = 0;
  // Parameters and keywords: those exercised at all (fully covered or partly).
  std::uint64_t exercised = 0;
};

// One operation's line in the tables. Method and path are views, the path into the spec's route
// key, so a row must not outlive the spec it was built from.
struct Row {
  std::string_view method;
  std::string_view path;
  std::uint64_t hits = 0;
  Pair parameters, keywords, responses, examples;
  // The loader met problems in the operation: parts of it are in none of the counts.
  bool has_problems = false;
};

struct Totals {
  Pair operations, parameters, keywords, responses, examples;
};

// 0: none covered; 1: weak; 2: otherwise; 3: no parameters. An operation with load problems is
// weak whatever its counts say: what did not load was never counted.
int parameter_state(const Row& r, double threshold) {
  // The zero total is settled first, which also keeps the division below from being 0/0.
  if (r.parameters.total == 0) return r.has_problems ? 1 : 3;
  // Covering nothing outranks load problems, so such an operation is red rather than yellow.
  if (r.parameters.covered == 0) return 0;
  const double ratio =
      static_cast<double>(r.parameters.covered) / static_cast<double>(r.parameters.total);
  // The comparison is strict: 3 of 4 parameters is weak at a threshold of 0.8, but not at 0.75.
  return ratio < threshold || r.has_problems ? 1 : 2;
}

// Decides what the headline and legend count as partial. It differs from parameter_state at a
// threshold of 0: an operation covering none of its parameters is still in state 0, yet it is not
// weak unless it has load problems.
bool is_weak(const Row& r, double threshold) {
  if (r.has_problems) return true;
  return r.parameters.total != 0 &&
         static_cast<double>(r.parameters.covered) / static_cast<double>(r.parameters.total) <
             threshold;
}

std::string_view state_marker(int state) {
  switch (state) {
    case 0:
      return "🔴";
    case 1:
      return "🟡";
    // States 2 and 3 share the green marker, so an operation without parameters does not stand out
    // as a gap.
    default:
      return "🟢";
  }
}

// Reduces an operation to its fractions in one pass over its parameters and one over its
// responses. Keywords and examples are summed across the parameters, so response keywords are not
// part of these numbers.
Row build_row(std::string_view method, std::string_view path, const Operation& op,
              bool has_problems) {
  Row r;
  r.method = method;
  r.path = path;
  r.hits = op.hits;
  r.has_problems = has_problems;
  for (const Parameter& d : op.parameters) {
    const DescriptorTally t = tally_descriptor(d);
    ++r.parameters.total;
    // Covered and exercised are separate tests: a parameter that was hit but does not meet
    // descriptor_covered raises only `exercised`, which the zero coverage warnings rely on.
    if (descriptor_covered(d, t)) ++r.parameters.covered;
    if (d.hits > 0) ++r.parameters.exercised;
    r.keywords.covered += t.keywords_full;
    r.keywords.total += t.keywords_total;
    r.keywords.exercised += t.keywords_full + t.keywords_partial;
    r.examples.covered += t.examples_seen;
    r.examples.total += t.examples_total;
  }
  for (const ResponseEntry& e : op.responses) {
    ++r.responses.total;
    if (e.stats.count > 0) ++r.responses.covered;
  }
  // The default response is kept outside the list, so it is added by hand as one more item to
  // cover.
  if (op.has_default) {
    ++r.responses.total;
    if (op.default_response.stats.count > 0) ++r.responses.covered;
  }
  return r;
}

void add(Pair& sum, const Pair& p) {
  sum.covered += p.covered;
  sum.total += p.total;
  sum.exercised += p.exercised;
}

// covered x scale / total, rounded half away from zero, kept off the ends unless exact.
std::uint64_t rounded_share(std::uint64_t covered, std::uint64_t total, std::uint64_t scale) {
  // `total` must not be zero; callers check that first. The product is taken in doubles because
  // covered x scale could overflow 64-bit integers.
  const double exact = static_cast<double>(covered) * static_cast<double>(scale) /
                       static_cast<double>(total);
  auto r = static_cast<std::uint64_t>(std::min(std::round(exact), static_cast<double>(scale)));
  // Only exact values may reach the ends. On a scale of 100, 199 of 200 gives 99.5, rounds to 100
  // and is put back to 99, while 1 of 300 rounds to 0 and is raised to 1.
  if (r == scale && covered < total) r = scale - 1;
  if (r == 0 && covered > 0) r = 1;
  return r;
}

// Adds only the blanks, before the text is appended. The caller gives the length because a text's
// byte count may differ from its width: the dash of an empty row is three bytes but one column.
void pad_left(std::string& out, std::size_t width, std::size_t length) {
  if (length < width) out.append(width - length, ' ');
}

void write_summary_row(std::string& out, std::string_view label, const Pair& p,
                       std::size_t width) {
  out += label;
  // With nothing defined there is no share to compute, so the row gets an empty bar and a dash,
  // and shown_percentage is never called with a zero total.
  if (p.total == 0) {
    for (int i = 0; i < 20; ++i) out += "░";
    out += "  ";
    pad_left(out, width, 1);
    out += "—\n";
    return;
  }
  // The bar follows the same rule as the percentage: 1 of 50 is 0.4 cells but still fills one, and
  // all 20 are filled only at full coverage.
  const std::uint64_t full = rounded_share(p.covered, p.total, 20);
  for (std::uint64_t i = 0; i < 20; ++i) out += i < full ? "█" : "░";
  out += "  ";
  const std::string count = std::to_string(p.covered) + "/" + std::to_string(p.total);
  pad_left(out, width, count.size());
  out += count;
  out += "  ";
  const std::string percent = std::to_string(shown_percentage(p.covered, p.total));
  pad_left(out, 4, percent.size());
  out += percent;
  out += "%\n";
}

// A zero coverage line says whether nothing was exercised or some items were, none of them
// fully: a parameter counts as exercised once traced, a keyword once it saw a value either way.
void write_zero_coverage_warning(std::string& out, std::string_view prefix, std::string_view noun,
                                 const Pair& p) {
  // Silent when nothing is defined or something is covered. With 12 parameters, none covered but 3
  // exercised, the line ends in "12 parameters defined, 3 tested but none fully covered."
  if (p.total == 0 || p.covered > 0) return;
  out += prefix;
  out += std::to_string(p.total);
  out += noun;
  if (p.exercised == 0) {
    out += " defined but none were tested.\n";
  } else {
    out += " defined, " + std::to_string(p.exercised) + " tested but none fully covered.\n";
  }
}

void write_zero_coverage_warnings(std::string& out, const Totals& t) {
  write_zero_coverage_warning(out, "> ⚠️ **Parameter coverage is 0%** — ", " parameters",
                              t.parameters);
  write_zero_coverage_warning(out, "> ⚠️ **Keyword coverage is 0%** — ", " keywords",
                              t.keywords);
}

// Ties a column's selection bit to its title and to the Row member it shows. The header, its
// alignment line and the rows all loop over the one array below, which keeps their cells in the
// same order and number.
struct Column {
  ColumnBits bit;
  std::string_view title;
  Pair Row::*field;
};
constexpr Column kColumns[] = {
    {kColumnParameters, "Parameters", &Row::parameters},
    {kColumnKeywords, "Keywords", &Row::keywords},
    {kColumnResponses, "Responses", &Row::responses},
    {kColumnExamples, "Examples", &Row::examples},
};

void write_table_header(std::string& out, ColumnSet columns) {
  out += "| | Method | Path";
  for (const Column& c : kColumns) {
    if (columns.has(c.bit)) out.append(" | ").append(c.title);
  }
  // Markdown recognises a table only if this delimiter row has as many cells as the header, so
  // both must apply the same column filter.
  out += " |\n|:---:|--------|------";
  for (const Column& c : kColumns) {
    if (columns.has(c.bit)) out += "|:---:";
  }
  out += "|\n";
}

// Writes `count` rows starting at `first`, under a header of their own, since the folded part is a
// separate table. The caller must keep first + count within the list.
void write_table(std::string& out, const std::vector<const Row*>& rows, std::size_t first,
                 std::size_t count, ColumnSet columns, bool untested, double threshold) {
  write_table_header(out, columns);
  for (std::size_t i = first; i < first + count; ++i) {
    const Row& r = *rows[i];
    out += "| ";
    out += untested ? std::string_view("❌") : state_marker(parameter_state(r, threshold));
    out += " | ";
    append_code_span(r.method, out);
    out += " | ";
    append_code_span(r.path, out);
    for (const Column& c : kColumns) {
      if (!columns.has(c.bit)) continue;
      const Pair& p = r.*(c.field);
      out += " | ";
      // Untested rows show 0 as covered but keep the real total, so the reader sees how much is
      // waiting to be tested.
      out += untested ? "0" : std::to_string(p.covered);
      out += "/";
      out += std::to_string(p.total);
    }
    out += " |\n";
  }
}

void write_section(std::string& out, std::string_view heading, std::string_view marker,
                   const std::vector<const Row*>& rows, const MarkdownOptions& options,
                   bool untested) {
  const std::size_t n = rows.size();
  out += "### ";
  out += marker;
  out += " ";
  out += heading;
  out += " (" + std::to_string(n) + ")\n\n";
  write_table(out, rows, 0, std::min(n, kFirstRows), options.columns, untested,
              options.weak_threshold);
  if (n > kFirstRows) {
    const std::size_t folded = std::min(n - kFirstRows, kFoldedRows);
    // The empty line after the summary element ends the HTML block; without it the table below
    // would be shown as plain text.
    out += "\n<details>\n<summary>" + std::to_string(folded) + " more</summary>\n\n";
    write_table(out, rows, kFirstRows, folded, options.columns, untested,
                options.weak_threshold);
    out += "\n</details>\n";
  }
  if (n > kListedRows) {
    // Counts what neither table lists, so the heading's number equals the open rows plus the
    // folded ones plus this remainder.
    out += "\n… and " + std::to_string(n - kListedRows) + " more";
    if (options.report_url) out += " — [view full report](" + *options.report_url + ")";
    out += "\n";
  }
}

void write_footer(std::string& out, const MarkdownOptions& options) {
  if (options.report_url) out += "📊 [View full report](" + *options.report_url + ") | ";
  out += "Powered by [QuorVela](";
  out += kProductSiteUrl;
  out += ") v";
  out += product_version();
  out += "\n";
  if (options.sub_text) out += "\n<sub>" + *options.sub_text + "</sub>\n";
}

void write_headline(std::string& out, std::size_t n, std::size_t untested, std::size_t weak,
                    const Totals& t, bool pr) {
  const std::string count = std::to_string(n);
  const std::string_view noun = n == 1 ? "operation" : "operations";
  // The first matching case wins, from worst to best: all untested, some untested, no parameter
  // covered anywhere, some weak, all fine. The n > 0 test matters because an empty spec has 0
  // untested of 0 and would otherwise match here; it falls through to the last case.
  if (n > 0 && untested == n) {
    out += pr ? "## Merging this PR will leave all " : "## All ";
    out += count + " " + std::string(noun) + " untested. Please review.\n";
  } else if (untested > 0) {
    out += pr ? "## Merging this PR will leave " : "## ";
    out += std::to_string(untested) + " of " + count + " " + std::string(noun) +
           " untested. Please review.\n";
  } else if (t.parameters.total > 0 && t.parameters.covered == 0) {
    out += pr ? "## Merging this PR leaves all " : "## All ";
    out += count + " " + std::string(noun) +
           " tested — but 0% parameter coverage. Please review.\n";
  } else if (weak > 0) {
    out += pr ? "## Merging this PR leaves all " : "## All ";
    out += count + " " + std::string(noun) + " tested — " + std::to_string(weak) +
           " with partial coverage. Please review.\n";
  } else {
    out += "## All " + count + " " + std::string(noun) + " tested.\n";
  }
}

// Whether the text needs a blank inside the fence: a code span strips one blank from each end
// when both ends have one, and a backtick at an end would join the fence.
bool needs_padding(std::string_view s) {
  if (s.empty()) return false;
  if (s.front() == '`' || s.back() == '`') return true;
  // Text made only of blanks is exempt, because Markdown does not strip blanks from such a span
  // and padding would lengthen it.
  return s.front() == ' ' && s.back() == ' ' && s.find_first_not_of(' ') != std::string_view::npos;
}

// Plain text inside Markdown: every character Markdown or HTML could take as markup is escaped
// with a backslash, and control characters (a line break would end the list item) become U+FFFD.
void append_markdown_text(std::string_view text, std::string& out) {
  // Declared outside the branch because `text` is made to point into it and is read until the end
  // of the function.
  std::string fixed;
  if (!url::is_valid_utf8(text)) {
    url::utf8_replace_invalid(text, fixed);
    text = fixed;
  }
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass through unchanged. They belong to multi-byte characters, which the
    // repair above has made well formed.
    if (b < 0x20 || b == 0x7F) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    if (std::string_view("\\`*_[]<>|~&!#").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
}

// A folded list after the summary block, its count in the summary line: the load problems and
// the refusals of `false` subschemas. `title` is HTML; locations and messages are escaped.
void write_notes(std::string& out, std::string_view title, const std::vector<ReportNote>& notes) {
  if (notes.empty()) return;
  out += "<details>\n<summary>";
  out += title;
  out += " (" + std::to_string(notes.size()) + ")</summary>\n\n";
  for (const ReportNote& p : notes) {
    out += "- ";
    append_code_span(p.location, out);
    out += ": ";
    append_markdown_text(p.message, out);
    out += "\n";
  }
  out += "\n</details>\n\n";
}

}  // namespace

std::string column_set_text(ColumnSet columns) {
  static constexpr std::string_view kNames[] = {"parameters", "keywords", "responses", "examples"};
  std::string out;
  // Bit i stands for name i, so this array has to follow the order of the column bits. Bits 0 and
  // 2 together give "parameters, responses"; an empty set gives an empty text.
  for (int i = 0; i < 4; ++i) {
    if ((columns.bits & (1u << i)) == 0) continue;
    if (!out.empty()) out += ", ";
    out += kNames[i];
  }
  return out;
}

// The percentage as the report prints it, never 0 or 100 unless that is exact. `total` must be
// greater than zero.
std::uint64_t shown_percentage(std::uint64_t covered, std::uint64_t total) noexcept {
  return rounded_share(covered, total, 100);
}

void append_code_span(std::string_view text, std::string& out) {
  std::string clean;
  clean.reserve(text.size());
  std::string fixed;
  if (!url::is_valid_utf8(text)) {
    url::utf8_replace_invalid(text, fixed);
    text = fixed;
  }
  std::size_t longest_run = 0, run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Tracks the longest row of backticks, which decides the fence. Any other character ends the
    // current run.
    run = c == '`' ? run + 1 : 0;
    longest_run = std::max(longest_run, run);
    if (const std::size_t control = base::control_character_length(text, i)) {
      clean += "\xEF\xBF\xBD";  // a line break would end the table row
      // A control character may take several bytes. The loop's own increment covers the first of
      // them, so only the others are skipped here.
      i += control - 1;
    } else if (c == '|') {
      clean += "\\|";  // a table cell ends at an unescaped bar, code span or not
    } else {
      clean.push_back(c);
    }
  }
  // A code span is closed by a backtick run of exactly its opening length, so a fence one longer
  // than any run inside cannot be closed early: text holding two in a row gets a fence of three.
  const std::string fence(longest_run + 1, '`');
  const bool pad = needs_padding(clean);
  out += fence;
  if (pad) out.push_back(' ');
  out += clean;
  if (pad) out.push_back(' ');
  out += fence;
}

static std::string render_markdown_report_here(
    const ApiSpec& spec, const MarkdownOptions& options);

std::string render_markdown_report(const ApiSpec& spec, const MarkdownOptions& options) {
  // The lambda refers to the spec and options without copying them, and the finished text comes
  // back by value.
  return base::with_stack(base::kDeepWorkStack, [&]() -> decltype(auto) {
    return render_markdown_report_here(spec, options);
  });
}

static std::string render_markdown_report_here(
    const ApiSpec& spec, const MarkdownOptions& options) {
  // Filled completely before any pointer into it is taken. The two lists below hold addresses of
  // these rows, so adding a row after that point could leave them dangling.
  std::vector<Row> rows;
  rows.reserve(spec.operation_count());
  Totals totals;
  for (const auto& [route, item] : spec.path_items) {
    http::MethodCursor cursor(item.methods);
    while (auto step = http::path_item_operations_next(cursor, item.operations)) {
      rows.push_back(build_row(http::method_name(step->first), route, *step->second,
                               !step->second->load_problems.empty()));
      const Row& r = rows.back();
      // An operation counts as covered once it was hit at all, however little of it was exercised.
      ++totals.operations.total;
      if (r.hits > 0) ++totals.operations.covered;
      add(totals.parameters, r.parameters);
      add(totals.keywords, r.keywords);
      add(totals.responses, r.responses);
      add(totals.examples, r.examples);
    }
  }
  const double threshold = options.weak_threshold;
  std::vector<const Row*> untested, tested;
  std::size_t weak = 0;
  bool some_state0 = false, some_state1 = false;
  for (const Row& r : rows) {
    if (r.hits == 0) {
      untested.push_back(&r);
      continue;
    }
    tested.push_back(&r);
    if (is_weak(r, threshold)) ++weak;
    const int state = parameter_state(r, threshold);
    some_state0 |= state == 0;
    some_state1 |= state == 1;
  }
  // Untested operations are ordered by method_rank_less, tested ones by state first, so the worst
  // come before the fold. Being stable, the second sort keeps operations with the same state and
  // path in the spec's order.
  std::stable_sort(untested.begin(), untested.end(), [](const Row* a, const Row* b) {
    return http::method_rank_less({a->method, a->path}, {b->method, b->path});
  });
  std::stable_sort(tested.begin(), tested.end(), [threshold](const Row* a, const Row* b) {
    const int sa = parameter_state(*a, threshold), sb = parameter_state(*b, threshold);
    if (sa != sb) return sa < sb;
    return a->path < b->path;
  });

  const std::size_t n = rows.size();
  const std::size_t u = untested.size();
  // Cannot go below zero, because only tested rows are counted as weak. Of 20 operations with 5
  // untested and 3 weak, 12 remain.
  const std::size_t t_count = n - u - weak;
  std::string out;
  // The estimate stops growing at two full sections, since rows past the listed limit add no text
  // of their own.
  out.reserve(2048 + 128 * std::min(n, kListedRows * 2));
  out += "<!-- quorvela-coverage-report -->\n";
  write_headline(out, n, u, weak, totals, options.is_pull_request);
  out += "\n";

  // Legend. Its partial marker is red when a tested operation has parameters and covers none of
  // them (a threshold of 0 makes nothing weak, so then the marker stays yellow).
  const bool red_partial = some_state0 && threshold > 0;
  if (u == 0 && weak == 0) {
    out += "`✅ " + std::to_string(t_count) + "` tested\n";
  } else {
    // The two blanks before the line feed are a Markdown hard break; without them the legend
    // entries would run together on one line.
    if (u > 0) out += "`❌ " + std::to_string(u) + "` untested  \n";
    if (weak > 0) {
      out += "`";
      out += red_partial ? "🔴" : "🟡";
      out += " " + std::to_string(weak) + "` partial  \n";
    }
    if (t_count > 0) out += "`✅ " + std::to_string(t_count) + "` tested\n";
  }
  out += "\n";

  // Summary block: the count texts of the shown rows with a total share one width.
  struct SummaryLine {
    std::string_view label;
    const Pair* pair;
  };
  // The labels are padded to twelve characters each so that the bars start in the same column.
  // Operations are shown whatever columns were chosen.
  std::vector<SummaryLine> lines = {{"Operations  ", &totals.operations}};
  if (options.columns.has(kColumnParameters)) lines.push_back({"Parameters  ", &totals.parameters});
  if (options.columns.has(kColumnKeywords)) lines.push_back({"Keywords    ", &totals.keywords});
  if (options.columns.has(kColumnResponses)) lines.push_back({"Responses   ", &totals.responses});
  if (options.columns.has(kColumnExamples)) lines.push_back({"Examples    ", &totals.examples});
  std::size_t width = 1;
  bool any = false;
  for (const SummaryLine& l : lines) {
    // Rows without a total print only a dash and do not widen the column. Counts of 3/12 and
    // 118/240 need 4 and 7 characters, so 7 is used for every row.
    if (l.pair->total == 0) continue;
    const std::size_t w =
        std::to_string(l.pair->covered).size() + 1 + std::to_string(l.pair->total).size();
    width = any ? std::max(width, w) : w;
    any = true;
  }
  out += "```\n";
  for (const SummaryLine& l : lines) write_summary_row(out, l.label, *l.pair, width);
  out += "```\n";
  // These warnings follow the totals alone, so they appear even when the parameter or keyword
  // column is switched off.
  write_zero_coverage_warnings(out, totals);
  out += "\n";
  write_notes(out, "Load problems", build_load_problems(spec));
  write_notes(out, "Refused by <code>false</code> subschemas", build_refusal_notes(spec));

  if (u > 0) {
    out += "---\n\n";
    write_section(out, "Untested", "❌", untested, options, true);
    out += "\n";
  }
  if (!tested.empty()) {
    // The section takes the marker of its worst row, so one operation with no covered parameter
    // turns the heading red.
    const std::string_view marker = some_state0 ? "🔴" : some_state1 ? "🟡" : "🟢";
    write_section(out, "Tested", marker, tested, options, false);
    out += "\n";
  }
  out += "---\n\n";
  write_footer(out, options);
  return out;
}

}  // namespace quorvela::core::reports
