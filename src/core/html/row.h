// One operation of the HTML report: a collapsible row with the method, the route, the numbers of
// parameters and keywords and the coverage bar, opening into the recorded errors, the load
// problems, the values `false` subschemas refused (request and response bodies alike), the
// parameter and body sections with their schema viewers, the responses and the example values.
// Writing a row also decides the operation's state (covered, partial or uncovered), which drives
// the page's filters and group counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/model.h"

namespace quorvela::core::inline html {

class PageData;

// Counters shared by every row of one page.
struct PageCounters {
  std::uint32_t covered = 0;
  std::uint32_t partial = 0;
  std::uint32_t uncovered = 0;
  std::uint32_t deprecated = 0;
  std::int32_t accordion = 0;  // raised before each row: the first row is number 1
  std::uint64_t viewer = 0;    // raised after each schema viewer
};

struct RowResult {
  std::string_view state;  // "covered", "partial" or "uncovered"
  std::uint64_t covered_keywords = 0;
  std::uint64_t total_keywords = 0;
};

// Appends the row of `operation` (routed at `route`, the text the document model keys it by).
// A broken invariant (an example slot whose location is not in its schema) throws.
RowResult write_operation_row(std::string& out, std::string_view route, Method method,
                              const Operation& operation, PageCounters& counters);
// The same for a page with compact data: `out` gets the row without its details (its header and
// the row's end), `data` gets the details for the page script to build when the row opens.
// Built, they are exactly the markup the call above writes. Both list the operation's load
// problems, and an operation that lost part of its description is never shown as covered (its
// counts leave out what was not loaded).
RowResult write_operation_row(std::string& out, std::string_view route, Method method,
                              const Operation& operation, PageCounters& counters, PageData* data);

// The colour class of a status text: "info", "success", "redirect", "client", "server" by the
// first digit; "default" for "default" (any case) and everything else.
std::string_view response_status_class(std::string_view status);

// The reason phrase shown for an undocumented status code; "" for codes without one.
std::string_view reason_phrase(std::uint16_t code);

// Where a body's example or default value sits, as a short dotted name: "/properties/user/
// properties/name/example" gives "user.name.example", "/examples/first/value" gives "first".
std::string body_example_source(std::string_view location);

}  // namespace quorvela::core::html
