// write_operation_row and its sections. Every count follows the report model's rule for a fully
// covered keyword, so the row, its sections and the JSON report never disagree.
#include "core/html/row.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/check.h"
#include "core/html/annotated.h"
#include "core/html/format.h"
#include "core/html/lazy.h"
#include "core/html/viewer.h"
#include "core/reports/model.h"
#include "json/writer.h"
#include "multipart/multipart.h"
#include "tessaly-referencing/path.h"

namespace quorvela::core::inline html {

namespace {

using zembra::KeywordSlot;
using zembra::SlotKind;

// One example value of the schema with the heading it is listed under. `source` is a parameter's
// name or the path made by body_example_source, and `used` means that the example's slot has
// counted at least one valid hit.
struct ExampleEntry {
  std::string group_label;
  std::string source;
  json::ValueRef value;
  bool used = false;
};

// Keyword counts of one descriptor, kept in a vector parallel to op.parameters, so one index
// serves both.
struct DescriptorFigures {
  std::uint64_t covered = 0;
  std::uint64_t total = 0;
};

// Gives the CSS class of the method label; the visible text comes from http::method_name.
std::string_view lower_method_name(Method m) {
  switch (m) {
    case Method::Get:
      return "get";
    case Method::Put:
      return "put";
    case Method::Query:
      return "query";
    case Method::Post:
      return "post";
    case Method::Delete:
      return "delete";
    case Method::Options:
      return "options";
    case Method::Head:
      return "head";
    case Method::Patch:
      return "patch";
    case Method::Trace:
      return "trace";
  }
  return "get";
}

// Headings for the example groups. They are singular and separate from the section titles in
// write_details, and write_examples sorts by them, so a new wording can also move a group.
std::string_view location_label(ParameterLocation l) {
  switch (l) {
    case ParameterLocation::Path:
      return "Path";
    case ParameterLocation::Query:
      return "Query";
    case ParameterLocation::Header:
      return "Header";
    case ParameterLocation::Cookie:
      return "Cookie";
    case ParameterLocation::FormData:
      return "Form Data";
    case ParameterLocation::Body:
      return "Body";
  }
  return "";
}

// Indents by two spaces a level and recurses with depth + 1. The opening bracket gets no indent of
// its own because the caller has already placed it, after a key or after the item's indent.
// {"a":[1]} gives the lines `{`, `"a": [` at two spaces, `1` at four, `]` at two and `}`.
void write_pretty(std::string& out, json::ValueRef v, std::size_t depth) {
  if (v.is_array() && !v.empty()) {
    out += "[\n";
    bool first = true;
    for (json::ValueRef item : v.items()) {
      if (!first) out += ",\n";
      first = false;
      out.append((depth + 1) * 2, ' ');
      write_pretty(out, item, depth + 1);
    }
    out += '\n';
    out.append(depth * 2, ' ');
    out += ']';
  } else if (v.is_object() && !v.empty()) {
    out += "{\n";
    bool first = true;
    for (auto m : v.members()) {
      if (!first) out += ",\n";
      first = false;
      out.append((depth + 1) * 2, ' ');
      json::write_string(m.key(), out);
      out += ": ";
      write_pretty(out, m.value(), depth + 1);
    }
    out += '\n';
    out.append(depth * 2, ' ');
    out += '}';
  } else {
    // Scalars end up here, and so do empty arrays and objects, which stay on one line instead of
    // being opened around nothing.
    json::write(v, out);
  }
}

// The route with every "{...}" wrapped in a variable span.
void write_route(std::string& out, std::string_view route) {
  // "/users/{id}/pets" gives "/users/" as text, "{id}" in a span, then "/pets" from the tail after
  // the loop. A brace that is never closed ends the loop, and the rest is written as plain text.
  std::size_t at = 0;
  while (at < route.size()) {
    const std::size_t open = route.find('{', at);
    // `close` takes over npos when there is no opening brace, so the one test below covers both a
    // missing "{" and a missing "}".
    const std::size_t close = open == std::string_view::npos ? open : route.find('}', open);
    if (close == std::string_view::npos) break;
    escape_html_text(out, route.substr(at, open - at));
    out += R"(<span class="var">)";
    escape_html_text(out, route.substr(open, close - open + 1));
    out += "</span>";
    at = close + 1;
  }
  escape_html_text(out, route.substr(std::min(at, route.size())));
}

// Zero is dimmed and takes the plural, as does every count except 1.
void write_stat(std::string& out, std::uint64_t n, std::string_view one, std::string_view many) {
  out += n == 0 ? R"(<div class="stat-stack dim">)" : R"(<div class="stat-stack">)";
  out += R"(<span class="n">)";
  append_count(out, n);
  out += R"(</span><span class="l">)";
  out += n == 1 ? one : many;
  out += "</span></div>";
}

void write_errors(std::string& out, const Operation& op) {
  // Views into the operation's own strings, so sorting moves no message text.
  std::vector<std::string_view> errors(op.errors.begin(), op.errors.end());
  // The set has no order of its own; byte order keeps two reports of one state identical.
  std::sort(errors.begin(), errors.end());
  out += R"(<div class="op-errors">)";
  bool first_line = true;
  for (std::string_view message : errors) {
    std::size_t at = 0;
    while (at < message.size()) {
      std::size_t end = message.find('\n', at);
      // Each line of a message becomes a line of the box, with "<br>" between lines and also
      // between messages. A trailing newline adds no blank line, because the loop stops once `at`
      // reaches the end; a blank line in the middle is kept.
      if (end == std::string_view::npos) end = message.size();
      std::string_view line = message.substr(at, end - at);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!first_line) out += "<br>";
      first_line = false;
      escape_html_text(out, line);
      at = end + 1;
    }
  }
  out += "</div>";
}

// A boxed list of the operation's notes, one item each: its load problems (the parts of it that
// are missing from the row's counts) and the values its `false` subschemas refused (counted in
// no keyword figure). `kind` names the classes, `title` is markup.
void write_notes(std::string& out, std::string_view kind, std::string_view title,
                 const std::vector<std::string>& messages) {
  out += R"(<div class="op-)";
  out += kind;
  out += R"("><span class="op-)";
  out += kind;
  out += R"(-title">)";
  out += title;
  out += "</span><ul>";
  for (const std::string& message : messages) {
    out += "<li>";
    escape_html_text(out, message);
    out += "</li>";
  }
  out += "</ul></div>";
}

// Where the viewers of one row go: into the markup, or (a page with compact data) into marks
// that the page data places between the row's other details.
struct ViewerSink {
  PageCounters& counters;
  PageData* data = nullptr;
  std::vector<ViewerMark> marks;
  bool first = true;  // the operation's first viewer carries the column head
};

void write_viewer(std::string& out, const Parameter& d, ViewerSink& sink) {
  // The keyword map supplies the annotations and the schema the structure, so both must come from
  // the same descriptor.
  SchemaView view = build_schema_view(render_annotated_schema(d.schema, d.keyword_map),
                                      d.schema);
  if (sink.data != nullptr) {
    // The mark records the current length of `out` as the viewer's place. It is only valid if
    // `out` is the very string later passed to add_row with these marks, and if nothing is
    // inserted before that place afterwards.
    sink.marks.push_back(
        ViewerMark{out.size(), sink.data->encode_viewer(view, sink.first, sink.counters.viewer)});
  } else {
    write_schema_view(out, view, sink.first, sink.counters.viewer);
  }
  sink.first = false;
  // Advances in both layouts, so a viewer has the same number whether it is written as markup or
  // encoded as data.
  ++sink.counters.viewer;
}

// Leaves the section's div open: the caller must add its meta span and then close the div.
void write_section_head(std::string& out, std::string_view title) {
  out += R"(<div class="op-section"><span>)";
  out += title;
  out += "</span>";
}

// `members` holds indices into op.parameters, and `figures` must have an entry at each of them.
// The head shows the sum over the section: descriptors with 2 of 3 and 1 of 1 keywords read "3 of
// 4 keywords covered".
void write_called_section(std::string& out, std::string_view title,
                          const std::vector<std::size_t>& members, const Operation& op,
                          const std::vector<DescriptorFigures>& figures, ViewerSink& sink) {
  std::uint64_t covered = 0;
  std::uint64_t total = 0;
  for (std::size_t i : members) {
    covered += figures[i].covered;
    total += figures[i].total;
  }
  write_section_head(out, title);
  out += R"(<span class="op-section-meta"><b>)";
  append_count(out, covered);
  out += " of ";
  append_count(out, total);
  out += "</b> keywords covered</span></div>";
  for (std::size_t i : members) {
    const Parameter& d = op.parameters[i];
    const DescriptorFigures& f = figures[i];
    out += R"(<div class="op-item"><span class="op-item-name">)";
    escape_html_text(out, d.key());
    out += R"(</span><span class="op-item-meta)";
    // The zero test comes first, since 0 of 0 would otherwise pass as equal and be marked "ok".
    out += f.total == 0 ? " muted" : f.covered == f.total ? " ok" : " bad";
    out += "\">";
    if (f.total == 0) {
      out += "no keywords";
    } else {
      append_count(out, f.covered);
      out += " / ";
      append_count(out, f.total);
    }
    out += "</span></div>";
    write_viewer(out, d, sink);
  }
}

// Used for operations without a hit: no figures are passed in, and every item reads "no coverage
// data" whatever its schema holds. The viewers are still written, so the schema can be read.
void write_uncalled_section(std::string& out, std::string_view title,
                            const std::vector<std::size_t>& members, const Operation& op,
                            ViewerSink& sink) {
  write_section_head(out, title);
  out += R"(<span class="op-section-meta bad">not covered</span></div>)";
  for (std::size_t i : members) {
    const Parameter& d = op.parameters[i];
    out += R"(<div class="op-item"><span class="op-item-name">)";
    escape_html_text(out, d.key());
    out += R"(</span><span class="op-item-meta bad">no coverage data</span></div>)";
    write_viewer(out, d, sink);
  }
}

void write_columns(std::string& out) {
  out += R"(<div class="op-cols"><span class="ch-c">code</span><span class="ch-d">description)"
         R"(</span><span class="ch-h">hits</span><span class="ch-a">avg</span></div>)";
}

// Turns a sum in seconds into a mean in milliseconds: 1.5 over 3 responses gives 500 ms. With a
// count of zero it writes `none` instead, which also avoids the division by zero.
void write_average(std::string& out, float total_elapsed, std::uint64_t count,
                   std::string_view none) {
  out += R"(<span class="avg">)";
  if (count == 0) {
    out += none;
  } else {
    append_whole_f32(out, total_elapsed / static_cast<float>(count) * 1000.0f);
    out += R"(<span class="unit">ms</span>)";
  }
  out += "</span>";
}

void write_response_row(std::string& out, std::string_view row_class, std::string_view code,
                        std::string_view description, std::uint64_t hits, float total_elapsed,
                        std::string_view none) {
  out += R"(<div class="op-resp-row )";
  out += row_class;
  out += R"("><span class="code">)";
  escape_html_text(out, code);
  // The description is written twice, as tooltip and as text, and each place needs its own
  // escaping function.
  out += R"(</span><span class="desc" title=")";
  escape_html_attribute(out, description);
  out += "\">";
  escape_html_text(out, description);
  out += R"(</span><span class="hits">)";
  append_count(out, hits);
  out += "</span>";
  write_average(out, total_elapsed, hits, none);
  out += "</div>";
}

// "Responses" of a called operation (documented, default and undocumented rows with their
// counts), or "Expected Responses" of one never called (every documented row unseen; the default
// response is counted but not listed).
void write_responses(std::string& out, const Operation& op, bool called) {
  const std::uint64_t documented = op.responses.size() + (op.has_default ? 1 : 0);
  std::uint64_t received = 0;
  if (called) {
    // Counts responses seen at least once, not their hits: a 200 received five times adds 1 to the
    // figure.
    for (const auto& r : op.responses) received += r.stats.count > 0 ? 1 : 0;
    if (op.has_default && op.default_response.stats.count > 0) ++received;
  }
  write_section_head(out, called ? "Responses" : "Expected Responses");
  out += called ? R"(<span class="op-section-meta"><b>)" : R"(<span class="op-section-meta bad"><b>)";
  append_count(out, received);
  out += " of ";
  append_count(out, documented);
  out += "</b> documented received</span></div>";
  write_columns(out);
  std::string row_class;
  for (const auto& r : op.responses) {
    const std::string code = r.status.text();
    const std::uint64_t hits = called ? r.stats.count : 0;
    // Builds "success " for a 200 that was received, and "success never" for one that was not,
    // whether the operation was called or not. The blank is added first, and "never" only follows
    // it separately in the called case.
    row_class.assign(response_status_class(code));
    row_class += called ? " " : " never";
    if (called && hits == 0) row_class += "never";
    write_response_row(out, row_class, code, r.description, hits,
                       called ? r.stats.total_elapsed : 0.0f, "never seen");
  }
  // Without a call there can be no counts for the default response and no undocumented ones, so
  // the list ends here.
  if (!called) return;
  if (op.has_default) {
    const auto& r = op.default_response;
    write_response_row(out, "default ", "default", r.description, r.stats.count,
                       r.stats.total_elapsed, "-");
  }
  // Statuses that were received without being documented. They are left out of the "N of M
  // documented received" figure above and get their own column head.
  if (!op.unexpected_responses.empty()) {
    out += R"(<div class="op-subsection">Undocumented <span class="hint">- not in spec</span>)"
           "</div>";
    write_columns(out);
    std::string code;
    for (const auto& u : op.unexpected_responses) {
      code.clear();
      append_count(code, u.status);
      // A 404 gets the classes "undocumented client". Its description is the standard reason
      // phrase, since the document has none to offer; a code that reason_phrase does not list
      // leaves the description empty.
      row_class.assign("undocumented ");
      row_class += response_status_class(code);
      write_response_row(out, row_class, code, reason_phrase(u.status), u.count,
                         u.total_elapsed, "-");
    }
  }
}

void write_examples(std::string& out, std::vector<ExampleEntry>& entries) {
  // Brings the entries of one group together, because the loop below writes a heading whenever the
  // label changes. The stable sort keeps the collected order inside a group. The caller's vector
  // is reordered in place.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ExampleEntry& a, const ExampleEntry& b) {
                     return a.group_label < b.group_label;
                   });
  std::uint64_t used = 0;
  for (const auto& e : entries) used += e.used ? 1 : 0;
  write_section_head(out, "Examples");
  out += R"(<span class="op-section-meta)";
  // Green only when every example was used and red when none was; anything between gets no extra
  // class. The caller passes at least one entry, so "0 / 0" does not arise.
  out += used == entries.size() ? " ok" : used == 0 ? " bad" : "";
  out += "\">";
  append_count(out, used);
  out += " / ";
  append_count(out, entries.size());
  out += " used</span></div>";
  std::string json;
  const std::string* previous = nullptr;
  for (const auto& e : entries) {
    if (previous == nullptr || *previous != e.group_label) {
      out += R"(<div class="op-examples-group-head">)";
      std::string_view label = e.group_label;
      // The prefix comes from write_operation_row. It is taken off here so that only the media
      // type stands in bold.
      if (label.starts_with("Body: ")) {
        out += "Body: ";
        label.remove_prefix(6);
      }
      out += "<b>";
      escape_html_text(out, label);
      out += "</b></div>";
    }
    // Points into `entries`, which must therefore not be reordered or resized during the loop.
    previous = &e.group_label;
    out += e.used ? R"(<div class="op-example">)" : R"(<div class="op-example unused">)";
    out += R"(<span class="dot"></span><span class="value" title=")";
    // The buffer is used twice: first for the compact JSON in the tooltip, then for the indented
    // form shown in the row.
    json.clear();
    json::write(e.value, json);
    escape_html_attribute(out, json);
    out += "\">";
    json.clear();
    write_pretty(json, e.value, 0);
    escape_html_text(out, json);
    out += R"(</span><span class="source" title=")";
    escape_html_attribute(out, e.source);
    out += "\">";
    // Shortens the source for display, while the tooltip keeps it whole. "pet.name.example" loses
    // its ending and becomes "pet.name", shown as "pet." followed by "name" in the leaf span. A
    // plain "example" has no dot before it and stays as it is.
    std::string_view shown = e.source;
    if (shown.ends_with(".example")) {
      shown.remove_suffix(8);
    } else if (shown.ends_with(".default")) {
      shown.remove_suffix(8);
    }
    const std::size_t dot = shown.rfind('.');
    if (dot != std::string_view::npos) {
      escape_html_text(out, shown.substr(0, dot));
      out += '.';
      shown.remove_prefix(dot + 1);
    }
    out += R"(<span class="leaf">)";
    escape_html_text(out, shown);
    out += "</span></span></div>";
  }
}

// The details of an operation: errors, load problems, refusals of `false` subschemas, parameter
// and body sections with their viewers, responses and examples.
void write_details(std::string& out, const Operation& op,
                   const std::vector<DescriptorFigures>& figures,
                   std::vector<ExampleEntry>& examples, ViewerSink& sink) {
  // Errors and notes come before anything that depends on calls, so an operation that was never
  // called shows them too.
  if (!op.errors.empty()) write_errors(out, op);
  if (!op.load_problems.empty()) {
    std::vector<std::string> messages;
    messages.reserve(op.load_problems.size());
    for (const ProblemKind& p : op.load_problems) messages.push_back(load_problem_message(p));
    write_notes(out, "problems", "Load problems", messages);
  }
  if (const std::vector<std::string> refusals = refusal_messages(op); !refusals.empty()) {
    write_notes(out, "refusals", "Refused by <code>false</code> subschemas", refusals);
  }

  const bool called = op.hits > 0;
  if (called || !op.parameters.empty()) {
    // Sections in a fixed order of locations, each keeping descriptor order.
    constexpr std::array<std::pair<ParameterLocation, std::string_view>, 6> kSections = {{
        {ParameterLocation::Path, "Path Parameters"},
        {ParameterLocation::Query, "Query Parameters"},
        {ParameterLocation::Header, "Headers"},
        {ParameterLocation::Cookie, "Cookies"},
        {ParameterLocation::FormData, "Form Parameters"},
        {ParameterLocation::Body, "Body"},
    }};
    std::vector<std::size_t> members;
    for (const auto& [location, title] : kSections) {
      members.clear();
      // Scans all descriptors once per section, which gives the order of sections without
      // disturbing the order of descriptors. The indices stay valid for `figures`.
      for (std::size_t i = 0; i < op.parameters.size(); ++i) {
        if (op.parameters[i].location == location) members.push_back(i);
      }
      if (members.empty()) continue;
      if (called) {
        write_called_section(out, title, members, op, figures, sink);
      } else {
        write_uncalled_section(out, title, members, op, sink);
      }
    }
  }
  if (called || !op.responses.empty() || op.has_default) write_responses(out, op, called);
  // Examples appear for called operations only; on others, their count of used ones would say
  // nothing new.
  if (called && !examples.empty()) write_examples(out, examples);
}

}  // namespace

// Looks only at the first character after trimming, so "404" and a range such as "4XX" share the
// class "client". Text that starts with none of the digits 1 to 5, "default" included, gives
// "default".
std::string_view response_status_class(std::string_view status) {
  const std::string_view s = multipart::trim_unicode_whitespace(status);
  // Must stay ahead of the switch: front() on an empty view is undefined.
  if (s.empty()) return "default";
  switch (s.front()) {
    case '1':
      return "info";
    case '2':
      return "success";
    case '3':
      return "redirect";
    case '4':
      return "client";
    case '5':
      return "server";
    default:
      return "default";
  }
}

std::string_view reason_phrase(std::uint16_t code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// Makes a short name from the JSON pointer of a body example. Named examples give their name, so
// "/examples/cat/value" becomes "cat". Examples inside a schema give the path of schema and
// property names, and other locations fall back to the last segment.
std::string body_example_source(std::string_view location) {
  std::string_view l = location;
  if (l.starts_with('/')) l.remove_prefix(1);
  if (l.empty() || l == "example") return "example";
  if (l == "default") return "default";
  if (l.starts_with("examples/")) {
    l.remove_prefix(9);
    return std::string(l.substr(0, l.find('/')));
  }
  // "/schema/properties/pet/properties/name/example" has the head
  // "schema/properties/pet/properties/name". Only segments right after "schemas" or "properties"
  // are kept, here "pet" and "name", and the result is "pet.name.example". write_examples later
  // cuts that ending off.
  for (std::string_view ending : {std::string_view("/example"), std::string_view("/default")}) {
    if (!l.ends_with(ending)) continue;
    const std::string_view head = l.substr(0, l.size() - ending.size());
    std::string joined;
    std::string_view previous;
    std::size_t at = 0;
    // The comparison includes the size so that a last, empty segment is also visited; `end + 1`
    // then passes the size and ends the loop.
    while (at <= head.size()) {
      std::size_t end = head.find('/', at);
      if (end == std::string_view::npos) end = head.size();
      const std::string_view segment = head.substr(at, end - at);
      const bool container = segment == "schemas" || segment == "properties";
      if (!container && (previous == "schemas" || previous == "properties")) {
        if (!joined.empty()) joined += '.';
        joined += segment;
      }
      previous = segment;
      at = end + 1;
    }
    if (!joined.empty()) {
      joined += '.';
      joined += ending.substr(1);
      return joined;
    }
    // A location has at most one of the two endings. When the path names no schema or property, as
    // in "/items/default", the last segment below decides and gives "default".
    break;
  }
  const std::size_t slash = l.rfind('/');
  if (slash == std::string_view::npos) return "example";
  const std::string_view rest = l.substr(slash + 1);
  if (rest.empty() || rest == "example") return "example";
  return std::string(rest);
}

RowResult write_operation_row(std::string& out, std::string_view route, Method method,
                              const Operation& op, PageCounters& counters) {
  // Passing no page data selects the inline layout, with the details written into the row itself.
  return write_operation_row(out, route, method, op, counters, nullptr);
}

// Gathers figures and examples first, since the header needs totals and state before any detail is
// written. It then updates the page counters, writes the header and hands the details to the
// markup or the page data. Rows of one page must share one `counters`, because the element ids
// come from it.
RowResult write_operation_row(std::string& out, std::string_view route, Method method,
                              const Operation& op, PageCounters& counters, PageData* data) {
  // One pass over every descriptor's slots: keyword figures and example entries.
  std::vector<DescriptorFigures> figures(op.parameters.size());
  std::vector<ExampleEntry> examples;
  std::uint64_t covered = 0;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < op.parameters.size(); ++i) {
    const Parameter& d = op.parameters[i];
    for (const auto& entry : d.keyword_map.entries()) {
      const std::string_view location = entry.location.text();
      if (entry.slot.kind == SlotKind::Example) {
        // The slot's location doubles as a JSON pointer into the descriptor's schema. An example
        // slot without its value means that map and schema have drifted apart, which counts as a
        // broken invariant and not as bad input.
        auto value = referencing::lookup_json_pointer(d.schema, location);
        QV_CHECK(value.has_value(), "Should be present");
        ExampleEntry e;
        if (d.location == ParameterLocation::Body) {
          e.group_label = "Body: " + d.media_type;
          e.source = body_example_source(location);
        } else {
          e.group_label = location_label(d.location);
          e.source = d.name;
        }
        e.value = *value;
        e.used = entry.slot.valid > 0;
        examples.push_back(std::move(e));
        // Example slots never reach the keyword figures; they are counted only in the Examples
        // section.
        continue;
      }
      if (!is_counted_request_keyword(location, entry.slot)) continue;
      ++figures[i].total;
      // A keyword that is only partly covered raises the total but not `covered`, so 3 keywords
      // with 2 full ones read 2 of 3.
      if (classify_keyword(entry.slot) == KeywordState::Full) ++figures[i].covered;
    }
    covered += figures[i].covered;
    total += figures[i].total;
  }
  const float keyword_percent =
      total == 0 ? 100.0f
                 : static_cast<float>(static_cast<double>(covered) * 100.0 /
                                      static_cast<double>(total));

  // A called operation is covered in the sense every report gives the word, so without errors
  // it is never "uncovered", even when none of its keywords is full yet. One with load problems
  // is at most partial: the parts that did not load are in none of its counts.
  std::string_view state;
  // The order of the tests matters. Errors win even over hits and full keywords. Next, an
  // operation without hits that another one shadows is partial, while one that is merely uncalled
  // is uncovered. Only called operations without errors reach the last two branches.
  if (!op.errors.empty()) {
    state = "uncovered";
  } else if (op.hits == 0 && op.shadowed_by) {
    state = "partial";
  } else if (op.hits == 0) {
    state = "uncovered";
  } else if ((total == 0 || covered == total) && op.load_problems.empty()) {
    state = "covered";
  } else {
    state = "partial";
  }
  std::string_view icon;
  if (state == "covered") {
    ++counters.covered;
    icon = "check";
  } else if (state == "partial") {
    ++counters.partial;
    icon = "half";
  } else {
    ++counters.uncovered;
    icon = "x";
  }
  if (op.deprecated) ++counters.deprecated;
  // Raised before the ids are written, so the checkbox and its label below carry the same fresh
  // number. That pairing is what lets a click on the header toggle the checkbox.
  ++counters.accordion;

  out += R"(<div class="accordion" data-covered=")";
  out += state;
  out += '"';
  if (op.deprecated) out += R"( data-deprecated="true")";
  out += R"(><input type="checkbox" id="acc-toggle)";
  append_count(out, static_cast<std::uint64_t>(counters.accordion));
  out += R"("><label for="acc-toggle)";
  append_count(out, static_cast<std::uint64_t>(counters.accordion));
  out += R"(" class="accordion-header magnitude state-)";
  out += state;
  if (op.deprecated) out += " deprecated";
  // A row without keywords has measured nothing: its percent reads as a dash, not 100, and its
  // bar tells only whether the operation is covered.
  const bool measured = total > 0;
  // An uncovered row has an empty bar even if some keywords are full: with errors and 2 of 3
  // keywords the bar is 0, while the text still says 66%. The next line replaces the 100 that
  // stands in for a percent when there are no keywords.
  float bar = state == "uncovered" ? 0.0f : keyword_percent;
  if (!measured) bar = state == "covered" ? 100.0f : 0.0f;
  out += R"(" style="--pct: )";
  append_f32(out, bar);
  out += R"("><span class="row-status" aria-hidden="true"><svg width="11" height="11">)"
         R"(<use href="#icon-)";
  out += icon;
  out += R"("></use></svg></span><span class="method )";
  out += lower_method_name(method);
  out += "\">";
  out += http::method_name(method);
  out += R"(</span><span class="operation path" data-search=")";
  // The route appears three times: as the text to search, as the tooltip and, with its variables
  // marked, as the visible label.
  escape_html_attribute(out, route);
  out += R"(" title=")";
  escape_html_attribute(out, route);
  out += "\">";
  write_route(out, route);
  out += "</span>";
  write_stat(out, op.parameters.size(), "parameter", "parameters");
  write_stat(out, total, "keyword", "keywords");
  out += R"(<div class="coverage-cell"><div class="progress-bar"><div class="progress-fill">)"
         R"(</div></div><span class="progress-text">)";
  if (measured) {
    // Cut down and not rounded, so 1999 of 2000 keywords read 99% and not 100%.
    append_count(out, static_cast<std::uint64_t>(std::floor(keyword_percent)));
    out += R"(<span class="unit">%</span>)";
  } else {
    out += kNothingMeasured;
  }
  out += R"(</span></div><span class="accordion-arrow" )"
         R"(aria-hidden="true"><svg width="12" height="12"><use href="#icon-arrow"></use>)"
         R"(</svg></span></label>)";

  // With page data the details go there (the script builds them when the row opens) and the row
  // ends after its header.
  std::string detail_markup;
  // In the compact layout the details start in an empty string of their own, so the marks count
  // from the start of the details and not from the start of the page.
  std::string& detail = data != nullptr ? detail_markup : out;
  if (data == nullptr) out += R"(<div class="accordion-content"><div class="op-detail">)";
  ViewerSink sink{counters, data, {}, true};
  write_details(detail, op, figures, examples, sink);
  if (data != nullptr) {
    // Runs for each row with page data, also when the details are empty, so no row is left without
    // an entry.
    data->add_row(detail_markup, sink.marks);
    out += "</div>";
  } else {
    // Closes op-detail, accordion-content and the accordion; the compact branch opened only the
    // last of these.
    out += "</div></div></div>";
  }
  // `state` views a string literal, so it outlives this call.
  return RowResult{state, covered, total};
}

}  // namespace quorvela::core::html
