// A path-template router: maps request paths to the templates of an API description.
//
// Template syntax:
//   - literal bytes, matched exactly ("#" and every other byte are ordinary literals);
//   - {name}: a named parameter, taking one or more bytes of one "/"-separated segment; a segment
//     may hold literal text before and after it ("report-{id}.json"), but at most one parameter;
//   - {*name}: a catch-all parameter taking the rest of the path (one or more bytes, "/" included);
//     it must end the template;
//   - "{{" and "}}": a literal "{" and "}".
//
// Two templates conflict when they are equal once their parameter names are ignored; the second
// is refused and the router names the first, written with its own parameter names. A refused
// template leaves the router unchanged.
//
// Lookup prefers, segment by segment, a literal segment over a parameter segment over a catch-all,
// and backtracks when a preferred branch cannot match the rest of the path. Parameter values are
// slices of the looked-up path (no decoding). Lookup allocates nothing beyond growing the caller's
// parameter list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvela::router {

enum class InsertStatus : std::uint8_t {
  Accepted,
  Conflict,              // equal to a held template up to parameter names
  InvalidParamSegment,   // a segment holds a second parameter
  InvalidParam,          // "}" without "{", "{}" , unclosed "{", "/" or "*" inside a name, "{*}"
  InvalidCatchAll,       // a catch-all that does not end the template
};

// "accepted", "conflict", "invalid parameter segment", "invalid parameter", "invalid catch-all".
std::string_view insert_status_name(InsertStatus status) noexcept;

struct InsertOutcome {
  InsertStatus status = InsertStatus::Accepted;
  // For Conflict: the template already held, as it was inserted, and its value.
  std::string conflicting;
  const std::string* conflicting_value = nullptr;
};

// (parameter name, value) pairs in the order of the template; both views borrow from the router
// (names) and from the looked-up path (values).
using PathParams = std::vector<std::pair<std::string_view, std::string_view>>;

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Registers `route` with `value`. Never throws for bad templates: they are reported.
  InsertOutcome insert(std::string_view route, std::string value);

  // The value of the template that matches `path`, or null. On a match `params` holds the
  // template's parameters (it is cleared first); on no match its contents are unspecified.
  const std::string* lookup(std::string_view path, PathParams& params) const;

  std::size_t size() const noexcept { return size_; }

  struct Node;

 private:
  std::unique_ptr<Node> root_;
  std::size_t size_ = 0;
};

}  // namespace quorvela::router
