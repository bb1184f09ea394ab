// The report model: classification of slots, per-operation reports, the coverage report with its
// summary, the lazy walk over operations and the report time stamp.
#include "core/reports/model.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/text.h"
#include "base/stack.h"
#include "tessaly-referencing/path.h"

#ifndef QV_VERSION
#error "QV_VERSION must name the package version"
#endif

namespace quorvela::core::inline reports {

using zembra::ImpossibleSide;
using zembra::KeywordSlot;
using zembra::SlotKind;

// Turns the hit counters recorded in an ApiSpec into report structures: one report per operation,
// a summary over them, and text lists of load problems and refusals. Slots are first classified
// and tallied per parameter or response body, then added into the OperationCoverage of the
// operation being built. OperationReportWalk yields operation reports one at a time, and
// build_coverage_report adds their counts into the summary. Counts are summed first and
// percentages set last, because the adding helpers leave the percent fields untouched. Refusals of
// `false` subschemas are listed beside the keywords but enter no total.
std::string_view product_version() noexcept { return QV_VERSION; }

// An empty total gives no value instead of a division by zero, so "nothing to cover" stays
// distinct from 0 percent. The result is not rounded: 1 of 8 gives 12.5.
std::optional<double> coverage_percent(std::uint64_t covered, std::uint64_t total) noexcept {
  if (total == 0) return std::nullopt;
  return static_cast<double>(covered) * 100.0 / static_cast<double>(total);
}

CoverageCount make_coverage_count(std::uint64_t covered, std::uint64_t total) noexcept {
  return {covered, total, coverage_percent(covered, total)};
}

// The partial count is carried along but does not raise the percentage: 2 covered and 1 partial of
// 4 gives 50, not 75.
PartialCoverageCount make_partial_count(std::uint64_t covered, std::uint64_t partial,
                                        std::uint64_t total) noexcept {
  return {covered, partial, total, coverage_percent(covered, total)};
}

// The percentage measures what was reached, whether or not it was violated: 3 reached with 2
// violated of 4 gives 75.
ReachCount make_reach_count(std::uint64_t reached, std::uint64_t violated,
                            std::uint64_t total) noexcept {
  return {reached, violated, total, coverage_percent(reached, total)};
}

std::string_view keyword_state_name(KeywordState state) noexcept {
  switch (state) {
    case KeywordState::Full:
      return "full";
    case KeywordState::Partial:
      return "partial";
    case KeywordState::Miss:
      return "miss";
    case KeywordState::Unsupported:
      return "unsupported";
    case KeywordState::Refused:
      return "refused";
  }
  // Reached only by a value that no case names; the switch has no default label.
  return "";
}

std::string_view response_keyword_state_name(ResponseKeywordState state) noexcept {
  switch (state) {
    case ResponseKeywordState::NotReached:
      return "not_reached";
    case ResponseKeywordState::Conforming:
      return "conforming";
    case ResponseKeywordState::Violating:
      return "violating";
    case ResponseKeywordState::Mixed:
      return "mixed";
    case ResponseKeywordState::Refused:
      return "refused";
  }
  return "";
}

// A keyword is full once it was seen both accepting and rejecting a value, or on one side when the
// slot says the other side cannot happen. With valid 3 and invalid 0 it is full if the invalid
// side is impossible, and partial otherwise.
KeywordState classify_keyword(const KeywordSlot& slot) noexcept {
  // Tested before the counters, so an unsupported slot keeps this state whatever its counters
  // hold.
  if (slot.kind == SlotKind::Unsupported) return KeywordState::Unsupported;
  const auto side = slot.impossible_side();
  if (slot.valid > 0 && (slot.invalid > 0 || side == ImpossibleSide::InvalidImpossible)) {
    return KeywordState::Full;
  }
  // Mirror of the case above for a keyword that can only reject: valid 0 and invalid 2 is full
  // when the valid side is impossible.
  if (slot.valid == 0 && slot.invalid > 0 && side == ImpossibleSide::ValidImpossible) {
    return KeywordState::Full;
  }
  // What is left with a nonzero counter lacks a side that could still be seen, so it is partial;
  // both counters at zero is a miss.
  if (slot.valid > 0 || slot.invalid > 0) return KeywordState::Partial;
  return KeywordState::Miss;
}

// The comparison is with the whole location, so only a `$ref` at the root of the schema is left
// out; "/items/$ref" still counts. tally_map applies the same two conditions inline, and the two
// must stay in step.
bool is_counted_request_keyword(std::string_view location, const KeywordSlot& slot) noexcept {
  return slot.kind == SlotKind::Keyword && location != "/$ref";
}

// Differs from the request rule in also leaving out a keyword slot at the empty location, which is
// the schema root itself.
bool is_counted_response_keyword(std::string_view location, const KeywordSlot& slot) noexcept {
  return slot.kind == SlotKind::Keyword && !location.empty() && location != "/$ref";
}

namespace {

// One walk over a descriptor's map: the tally and, when asked, the keywords that are not full
// (partial and missed keywords with their counters, unsupported ones with their reason).
DescriptorTally tally_map(const CoverageSlots& map,
                          std::vector<KeywordReport>* listing) {
  DescriptorTally t;
  for (const auto& e : map.entries()) {
    const KeywordSlot& s = e.slot;
    const std::string_view location = e.location.text();
    switch (s.kind) {
      case SlotKind::Keyword: {
        // The break leaves the switch, not the loop: a root `$ref` enters neither the total nor
        // the listing.
        if (location == "/$ref") break;
        ++t.keywords_total;
        const KeywordState state = classify_keyword(s);
        if (state == KeywordState::Full) {
          ++t.keywords_full;
        } else if (state == KeywordState::Partial) {
          ++t.keywords_partial;
          // Partial keywords are listed with both counters, one of which is zero here, so a reader
          // can see which side is still missing.
          if (listing) listing->push_back({location, state, s.valid, s.invalid, std::nullopt});
        } else if (listing) {
          // Only a miss can get here, as the slot's kind rules out the unsupported state and
          // classify_keyword does not return Refused. Its counters are both zero and are left out
          // of the entry.
          listing->push_back({location, state, std::nullopt, std::nullopt, std::nullopt});
        }
        break;
      }
      case SlotKind::Example:
        ++t.examples_total;
        // An example counts as seen through its valid counter alone; the invalid counter is not
        // consulted.
        if (s.valid > 0) ++t.examples_seen;
        break;
      case SlotKind::Unsupported:
        if (listing) {
          // Unsupported keywords are listed but not added to keywords_total, so they cannot lower
          // the percentage. Any reason other than InvalidPattern takes the second label, so a new
          // reason needs its own branch here.
          listing->push_back({location, KeywordState::Unsupported, std::nullopt, std::nullopt,
                              s.unsupported_reason() == zembra::UnsupportedReason::InvalidPattern
                                  ? std::string_view("invalid_pattern")
                                  : std::string_view("untraceable_media_type")});
        }
        break;
      default:
        break;
    }
  }
  return t;
}

}  // namespace

// The refusals of `map`: its counters say them, since the tracer credits `refused` only to a
// literal `false` whose refusal is part of why the traced value failed (other subschemas that
// accept nothing, {"enum": []} or {"not": {}}, refuse through keywords of their own, which the
// keyword lists show).
std::vector<RefusalReport> collect_refusals(const CoverageSlots& map) {
  std::vector<RefusalReport> out;
  // Nearly every map refused nothing: its counters alone say so (and a map that never counted
  // has none), without a walk over its locations.
  if (!map.touched()) return out;
  bool any = false;
  // Stops at the first nonzero counter; the entries with their locations are walked only when
  // there is something to collect.
  for (std::size_t i = 0; i < map.size() && !any; ++i) any = map.counted(i).refused > 0;
  if (!any) return out;
  for (const auto& e : map.entries()) {
    if (e.slot.refused > 0) out.push_back({e.location.text(), e.slot.refused});
  }
  // Orders by path; refusals with equal paths keep the order of the map.
  std::stable_sort(out.begin(), out.end(), [](const RefusalReport& a, const RefusalReport& b) {
    return a.schema_path < b.schema_path;
  });
  return out;
}

// Passing no listing makes this a pure count: the same walk as for a report, without building any
// keyword entries.
DescriptorTally tally_descriptor(const Parameter& descriptor) noexcept {
  return tally_map(descriptor.keyword_map, nullptr);
}

namespace {

bool by_schema_path(const KeywordReport& a, const KeywordReport& b) {
  return a.schema_path < b.schema_path;
}

// The factor 1000 turns a total in seconds into mean milliseconds: 0.5 over 4 calls gives 125.
// With no calls there is no average, rather than a division by zero.
std::optional<float> average_ms(float total_elapsed, std::uint64_t count) {
  if (count == 0) return std::nullopt;
  return total_elapsed / static_cast<float>(count) * 1000.0f;
}

// Builds one parameter's report and, as a side effect, adds its counts to the operation's
// coverage. It must therefore run exactly once per parameter of an operation, and the percentages
// of `coverage` are not valid until finish_percentages has run.
ParameterReport build_parameter_report(const Parameter& d, OperationCoverage& coverage) {
  ParameterReport r;
  r.location = d.location;
  r.is_body = d.location == ParameterLocation::Body;
  r.name = d.key();
  r.hits = d.hits;
  const DescriptorTally t = tally_map(d.keyword_map, &r.keywords);
  // After the tally, which they are no part of.
  for (const RefusalReport& f : collect_refusals(d.keyword_map)) {
    // A refusal reuses the keyword entry: valid is 0 and the number of refused values stands in
    // the invalid counter.
    r.keywords.push_back({f.schema_path, KeywordState::Refused, 0, f.refused, std::nullopt});
  }
  // Merges refusals and keywords into one list by path. The sort is stable, so at equal paths the
  // keywords, which were added first, stay ahead of the refusals.
  std::stable_sort(r.keywords.begin(), r.keywords.end(), by_schema_path);
  r.coverage = make_partial_count(t.keywords_full, t.keywords_partial, t.keywords_total);

  auto& params = coverage.parameters;
  ++params.total;
  // A parameter without hits adds to the total alone. One with hits is either covered or partial,
  // never both, so covered plus partial cannot exceed the total.
  if (d.hits > 0) {
    if (descriptor_covered(d, t)) {
      ++params.covered;
    } else {
      ++params.partial;
    }
  }
  // Keywords and examples are added even when the parameter had no hits; leaving them out would
  // shrink the totals and make coverage look better than it is.
  coverage.keywords.covered += t.keywords_full;
  coverage.keywords.partial += t.keywords_partial;
  coverage.keywords.total += t.keywords_total;
  coverage.examples.covered += t.examples_seen;
  coverage.examples.total += t.examples_total;
  return r;
}

// Used for responses listed by status and for the default response alike. Adds the reach counts of
// each media type and one response to the operation's coverage, so it too must run once per entry.
ResponseReport build_documented_response(std::string status, const ResponseEntry& entry,
                                         OperationCoverage& coverage) {
  ResponseReport r;
  r.status = std::move(status);
  r.hits = entry.stats.count;
  r.avg_elapsed_ms = average_ms(entry.stats.total_elapsed, entry.stats.count);
  r.bodies.reserve(entry.content.size());
  for (const MediaTypeEntry& media : entry.content) {
    r.bodies.push_back(build_response_body_report(media));
    const ReachCount& c = r.bodies.back().coverage;
    coverage.response_keywords.reached += c.reached;
    coverage.response_keywords.violated += c.violated;
    coverage.response_keywords.total += c.total;
  }
  ++coverage.responses.total;
  // Covered means the response was recorded at least once; whether its body keywords were reached
  // does not matter here.
  if (entry.stats.count > 0) ++coverage.responses.covered;
  return r;
}

// The five dimensions an operation and the summary share (OperationCoverage, CoverageSummary).
template <typename Dimensions>
void finish_percentages(Dimensions& c) {
  // Needs the finished sums, since each percentage comes from summed counts and not from averaging
  // smaller percentages: 1 of 1 and 0 of 3 together give 25, not 50.
  c.parameters.percent = coverage_percent(c.parameters.covered, c.parameters.total);
  c.keywords.percent = coverage_percent(c.keywords.covered, c.keywords.total);
  c.examples.percent = coverage_percent(c.examples.covered, c.examples.total);
  c.responses.percent = coverage_percent(c.responses.covered, c.responses.total);
  // This dimension has no covered count; the reached count takes its place, so violated keywords
  // count as exercised.
  c.response_keywords.percent =
      coverage_percent(c.response_keywords.reached, c.response_keywords.total);
}

// Looks a route up by its exact text in the spec's unroutable map; no entry means no warning. The
// reason belongs to the route, so all operations of one path item share it.
std::optional<UnroutableReason> unroutable_reason_of(const ApiSpec& spec,
                                                     const std::string& route) {
  if (spec.unroutable.empty()) return std::nullopt;
  auto it = spec.unroutable.find(route);
  if (it == spec.unroutable.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Counts all counted keywords of one media type but lists only the violated ones and the refusals.
// A keyword with valid 4 and invalid 0 adds to reached without being listed; with valid 4 and
// invalid 1 it adds to reached and violated and is listed as Mixed; with valid 0 and invalid 1 it
// is Violating.
ResponseBodyReport build_response_body_report(const MediaTypeEntry& entry) {
  ResponseBodyReport r;
  r.media_type = media_type_label(entry);
  r.hits = entry.hits;
  std::uint64_t reached = 0, violated = 0, total = 0;
  for (const auto& e : entry.keyword_map.entries()) {
    const KeywordSlot& s = e.slot;
    if (!is_counted_response_keyword(e.location.text(), s)) continue;
    ++total;
    if (s.valid == 0 && s.invalid == 0) continue;
    ++reached;
    if (s.invalid == 0) continue;
    ++violated;
    r.keywords.push_back({e.location.text(),
                          s.valid > 0 ? ResponseKeywordState::Mixed
                                      : ResponseKeywordState::Violating,
                          s.valid, s.invalid});
  }
  // Added after the counting loop and kept out of reached, violated and total, so the coverage
  // describes keywords only.
  for (const RefusalReport& f : collect_refusals(entry.keyword_map)) {
    r.keywords.push_back({f.schema_path, ResponseKeywordState::Refused, 0, f.refused});
  }
  std::stable_sort(r.keywords.begin(), r.keywords.end(),
                   [](const ResponseKeywordReport& a, const ResponseKeywordReport& b) {
                     return a.schema_path < b.schema_path;
                   });
  r.coverage = make_reach_count(reached, violated, total);
  return r;
}

// Declared ahead because the public function below calls it before its definition.
static OperationReport build_operation_report_here(std::string_view method, std::string_view path,
                                       const Operation& operation,
                                       std::optional<UnroutableReason> unroutable);

// Entry point that runs the real work through with_stack with kDeepWorkStack. The lambda captures
// the arguments by reference, so it must finish before this function returns, which holds because
// its result is what is returned.
OperationReport build_operation_report(std::string_view method, std::string_view path,
                                       const Operation& operation,
                                       std::optional<UnroutableReason> unroutable) {
  return base::with_stack(base::kDeepWorkStack, [&]() -> decltype(auto) {
    return build_operation_report_here(method, path, operation, unroutable);
  });
}

// Does the work of build_operation_report: parameters and documented responses add their counts to
// r.coverage while their reports are built, and the percentages are filled in at the very end.
static OperationReport build_operation_report_here(std::string_view method, std::string_view path,
                                       const Operation& operation,
                                       std::optional<UnroutableReason> unroutable) {
  OperationReport r;
  r.method = method;
  r.path = path;
  if (operation.operation_id) r.operation_id = *operation.operation_id;
  r.hits = operation.hits;

  r.parameters.reserve(operation.parameters.size());
  for (const Parameter& d : operation.parameters) {
    r.parameters.push_back(build_parameter_report(d, r.coverage));
  }

  // Leaves room for the default response, which is stored apart from the listed statuses and
  // appended after them.
  r.responses.reserve(operation.responses.size() + (operation.has_default ? 1 : 0));
  for (const ResponseEntry& entry : operation.responses) {
    r.responses.push_back(build_documented_response(entry.status.text(), entry, r.coverage));
  }
  if (operation.has_default) {
    r.responses.push_back(
        build_documented_response("default", operation.default_response, r.coverage));
  }
  // Undocumented statuses get hits and an average time but no bodies, and they do not touch the
  // coverage: counting them would change a ratio meant for documented responses.
  r.unexpected_responses.reserve(operation.unexpected_responses.size());
  for (const UnexpectedResponse& u : operation.unexpected_responses) {
    ResponseReport ur;
    ur.status = std::to_string(u.status);
    ur.hits = u.count;
    ur.avg_elapsed_ms = average_ms(u.total_elapsed, u.count);
    r.unexpected_responses.push_back(std::move(ur));
  }

  // A shadowed operation that was reached anyway needs no warning: its traffic arrived.
  if (operation.shadowed_by && operation.hits == 0) {
    OperationWarning w;
    w.kind = OperationWarning::Kind::Shadowed;
    w.by = *operation.shadowed_by;
    r.warnings.push_back(w);
  }
  // Unlike the shadowed warning, this one is given whether or not the operation was hit; one
  // operation can carry both.
  if (unroutable) {
    OperationWarning w;
    w.kind = OperationWarning::Kind::Unroutable;
    w.reason = *unroutable;
    r.warnings.push_back(w);
  }

  r.errors.reserve(operation.errors.size());
  for (const std::string& e : operation.errors) r.errors.push_back(e);
  // Sorting makes the report independent of the order in which the errors were recorded.
  std::sort(r.errors.begin(), r.errors.end());

  // Must come after the parameter and response loops, which are the places where the counts grow.
  finish_percentages(r.coverage);
  return r;
}

namespace {

// "an array", "a string", "null": a JSON type name as a phrase.
std::string with_article(std::string_view type_name) {
  if (type_name == "null") return "null";
  // Judges by the first letter only, which suits JSON type names: "an object", "an integer", "a
  // boolean". The emptiness test keeps type_name[0] from being read on an empty name.
  const bool vowel = !type_name.empty() && std::string_view("aeiou").find(type_name[0]) !=
                                               std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(type_name);
}

// The problem itself, without the part of the operation it concerns.
std::string problem_text(const ProblemKind& problem) {
  using Code = ProblemKind::Code;
  auto quoted = [](std::string_view text) {
    std::string out = "\"";
    out += text;
    out += "\"";
    return out;
  };
  switch (problem.code) {
    case Code::MissingKey:
      return quoted(problem.key) + " is missing";
    case Code::WrongType: {
      std::string out = quoted(problem.key) + " is not of type";
      // Starts as a space and becomes " or " after the first type, giving for example: "limit" is
      // not of type integer or null.
      std::string_view separator = " ";
      if (problem.expected) {
        problem.expected->for_each([&](tessaly::JsonType type) {
          out += separator;
          out += tessaly::json_type_name(type);
          separator = " or ";
        });
      }
      return out;
    }
    case Code::InvalidValue:
      return "invalid value for " + quoted(problem.key) + ": " + problem.text;
    case Code::UnresolvableReference:
      return "unresolvable reference #" + problem.text;
    case Code::NonStringReference:
      return quoted("$ref") + " is not a string: " + problem.text;
    case Code::UnsupportedReference:
      return "reference " + problem.text + " cannot be followed";
    case Code::ReferencedFile: {
      std::string out = problem.message + ": " + problem.path;
      // The fragment is appended only when there is one, so a problem with the whole file does not
      // end in a bare "#".
      if (!problem.text.empty()) out += "#" + problem.text;
      return out;
    }
    case Code::InvalidStatusLength:
      return "a response status must have three characters";
    case Code::InvalidStatusCharacter: {
      std::string character;
      // problem.character is a code point, so it is encoded as UTF-8 before being quoted; a
      // character outside ASCII takes several bytes.
      base::append_utf8(character, problem.character);
      return "invalid character " + quoted(character) + " in a response status";
    }
    case Code::SchemaCompile: {
      std::string out = "schema does not compile: " + problem.text;
      if (!problem.path.empty()) out += " at " + problem.path;
      if (!problem.message.empty()) out += " (" + problem.message + ")";
      return out;
    }
    case Code::Hydration:
      return problem.hydration.message();
    case Code::InvalidPattern: {
      std::string out = "pattern at " + problem.path + " is not checked";
      if (!problem.message.empty()) out += " (" + problem.message + ")";
      return out;
    }
    case Code::PathParameterNotInTemplate:
      return "path parameter " + quoted(problem.key) + " is not in the path template " +
             problem.text + ", so no request can set it";
    case Code::DocumentNotObject:
      return "not an API description: the document is " + with_article(problem.text) +
             ", not an object";
    case Code::NoVersion:
      return "not an API description: the document has neither an \"openapi\" nor a "
             "\"swagger\" member";
    case Code::UnsupportedVersion:
      return quoted(problem.key) + " is " + problem.text +
             ", not a version the loader reads (2.0, 3.0.x, 3.1.x, 3.2.x)";
    case Code::NoPaths:
      // An empty text means there is no type to name, so the message says the object is absent;
      // otherwise the text is the type name found in its place.
      if (problem.text.empty()) return "no \"paths\" object: the document describes no operations";
      return quoted("paths") + " is " + with_article(problem.text) +
             ", not an object: the document describes no operations";
    case Code::ValueNestedTooDeep:
      // The validator's bound on nested reference runs.
      return "a recorded value is checked through more than 2048 nested references, so it was "
             "not counted";
    case Code::RecordingFault:
      return "a recorded value met an internal error and was not counted: " +
             problem.text;
    case Code::RepeatedDynamicAnchor:
      return "dynamic anchor #" + problem.key +
             " is declared more than once in one resource: at " + problem.text;
    case Code::UnsupportedParameterContent:
      return quoted("content") + " in place of " + quoted("schema") + " is not supported";
  }
  // Fallback for a code that no case above handles: the problem's name stands in for a sentence.
  return std::string(problem.name());
}

}  // namespace

// Puts the concerned part in front, as in "where: problem". Without a part the problem text stands
// alone, with no stray colon.
std::string load_problem_message(const ProblemKind& problem) {
  if (problem.where.empty()) return problem_text(problem);
  return problem.where + ": " + problem_text(problem);
}

namespace {

// Calls visit(method, route, operation) for every operation in report order.
template <typename Visit>
void for_each_operation(const ApiSpec& spec, Visit&& visit) {
  // Each path item gets a fresh cursor, which path_item_operations_next advances until no
  // operation is left. The load problems and refusal notes both use this walk, so their order
  // follows the path table.
  for (const auto& [route, item] : spec.path_items) {
    http::MethodCursor cursor(item.methods);
    while (auto step = http::path_item_operations_next(cursor, item.operations)) {
      visit(step->first, std::string_view(route), *step->second);
    }
  }
}

// The operation as its report row names it: "GET /api/pets".
std::string operation_location(Method method, std::string_view route) {
  std::string location(http::method_name(method));
  location += " ";
  location += route;
  return location;
}

// Gives texts such as "part: /items refused 2 values". An empty path is the schema root and reads
// "the whole schema refused 1 value".
std::string refusal_message(std::string_view part, const RefusalReport& r) {
  std::string out(part);
  out += ": ";
  if (r.schema_path.empty()) {
    out += "the whole schema";
  } else {
    out += r.schema_path;
  }
  out += " refused " + std::to_string(r.refused) + (r.refused == 1 ? " value" : " values");
  return out;
}

}  // namespace

std::vector<LoadProblemReport> build_load_problems(const ApiSpec& spec) {
  std::vector<LoadProblemReport> out;
  out.reserve(spec.problem_count());
  // A problem of the whole document names the document, as far as it is known.
  const std::string_view document =
      spec.location && !spec.location->empty() ? std::string_view(*spec.location) : "document";
  for (const ProblemKind& p : spec.document_problems) {
    out.push_back({std::string(document), load_problem_message(p)});
  }
  // The loader meets operations in path table order and, within a path item, in the order of
  // its methods, so this walk lists their problems in load order.
  for_each_operation(spec, [&](Method method, std::string_view route, const Operation& op) {
    for (const ProblemKind& p : op.load_problems) {
      // The operation's method and route take the place that the document name has in the entries
      // above.
      out.push_back({operation_location(method, route), load_problem_message(p)});
    }
  });
  return out;
}

// One message per refusing location, in the order parameters, listed responses, default response.
// Within one parameter or media type they are sorted by schema path, as collect_refusals returns
// them.
std::vector<std::string> refusal_messages(const Operation& operation) {
  std::vector<std::string> out;
  for (const Parameter& d : operation.parameters) {
    for (const RefusalReport& r : collect_refusals(d.keyword_map)) {
      out.push_back(refusal_message(parameter_part_label(d), r));
    }
  }
  auto response = [&](std::string_view status, const ResponseEntry& entry) {
    for (const MediaTypeEntry& media : entry.content) {
      for (const RefusalReport& r : collect_refusals(media.keyword_map)) {
        out.push_back(refusal_message(response_part_label(status, media), r));
      }
    }
  };
  for (const ResponseEntry& entry : operation.responses) response(entry.status.text(), entry);
  if (operation.has_default) response("default", operation.default_response);
  return out;
}

std::vector<ReportNote> build_refusal_notes(const ApiSpec& spec) {
  std::vector<ReportNote> out;
  for_each_operation(spec, [&](Method method, std::string_view route, const Operation& op) {
    for (std::string& message : refusal_messages(op)) {
      // The location is built again for each message, so an operation with three refusals yields
      // three notes with the same location; an operation without refusals yields none.
      out.push_back({operation_location(method, route), std::move(message)});
    }
  });
  return out;
}

// Builds one report per call and keeps its place in item_, methods_ and unroutable_ between calls.
// The spec is reached through a pointer, so it must outlive the walk and its path items must not
// change during it. After the last operation item_ stays at the end, and further calls return no
// value again.
std::optional<OperationReport> OperationReportWalk::next() {
  const auto& items = spec_->path_items;
  while (item_ < items.size()) {
    const auto& [route, item] = items.at_position(item_);
    // An empty methods_ means this path item has not been started. The unroutable reason is looked
    // up here once and reused for the item's other operations.
    if (!methods_) {
      methods_.emplace(item.methods);
      unroutable_ = unroutable_reason_of(*spec_, route);
    }
    if (auto step = http::path_item_operations_next(*methods_, item.operations)) {
      return build_operation_report(http::method_name(step->first), route, *step->second,
                                    unroutable_);
    }
    // The item has no operations left. Both steps belong together: without the reset the next path
    // item would be read with a spent cursor and the previous route's reason. The loop also passes
    // over path items that have no operations at all.
    methods_.reset();
    ++item_;
  }
  return std::nullopt;
}

namespace {

// Leaves percent alone, since percentages cannot be added; finish_percentages sets it from the
// final sums.
void add_partial(PartialCoverageCount& sum, const PartialCoverageCount& c) {
  sum.covered += c.covered;
  sum.partial += c.partial;
  sum.total += c.total;
}
void add_count(CoverageCount& sum, const CoverageCount& c) {
  sum.covered += c.covered;
  sum.total += c.total;
}

}  // namespace

static CoverageReport build_coverage_report_here(const ApiSpec& spec,
                                     std::chrono::sys_time<std::chrono::nanoseconds> now);

// Runs the whole build, including the load problems and the walk, through with_stack in the same
// way as a single operation. The time is a parameter, so a caller can fix the stamp and get
// repeatable output.
CoverageReport build_coverage_report(const ApiSpec& spec,
                                     std::chrono::sys_time<std::chrono::nanoseconds> now) {
  return base::with_stack(base::kDeepWorkStack, [&]() -> decltype(auto) {
    return build_coverage_report_here(spec, now);
  });
}

static CoverageReport build_coverage_report_here(const ApiSpec& spec,
                                     std::chrono::sys_time<std::chrono::nanoseconds> now) {
  CoverageReport report;
  report.quorvela_version = product_version();
  if (spec.location) report.schema_location = *spec.location;
  report.generated_at = format_generated_at(now);
  report.problems = build_load_problems(spec);
  report.operations.reserve(spec.operation_count());
  CoverageSummary& s = report.summary;
  OperationReportWalk walk(spec);
  // The walk makes each report on demand, and its counts are added to the summary right away, so
  // the summary and the listed operations come from the same data.
  while (auto op = walk.next()) {
    ++s.operations.total;
    if (op->hits > 0) ++s.operations.covered;
    add_partial(s.parameters, op->coverage.parameters);
    add_partial(s.keywords, op->coverage.keywords);
    add_count(s.examples, op->coverage.examples);
    add_count(s.responses, op->coverage.responses);
    s.response_keywords.reached += op->coverage.response_keywords.reached;
    s.response_keywords.violated += op->coverage.response_keywords.violated;
    s.response_keywords.total += op->coverage.response_keywords.total;
    // Must be the last use of op in the loop: the move hands its contents to the report.
    report.operations.push_back(std::move(*op));
  }
  // Set separately because finish_percentages handles only the five dimensions that an operation
  // and the summary share, and the count of operations exists in the summary alone.
  s.operations.percent = coverage_percent(s.operations.covered, s.operations.total);
  finish_percentages(s);
  return report;
}

CoverageReport build_coverage_report(const ApiSpec& spec) {
  // The system clock's tick need not be a nanosecond, so the time point is converted to the type
  // the other overload takes.
  return build_coverage_report(
      spec, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::string format_generated_at(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  // floor rounds toward the past, so the time of day below is never negative: one second before
  // the epoch becomes 1969-12-31 23:59:59.
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss<nanoseconds> hms(t - day);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()),
                        static_cast<long long>(hms.hours().count()),
                        static_cast<long long>(hms.minutes().count()),
                        static_cast<long long>(hms.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  // Whole seconds get no fraction at all, which gives stamps of varying length, such as
  // "12:00:00Z" and "12:00:00.5Z".
  long long nanos = hms.subseconds().count();
  if (nanos != 0) {
    char frac[16];
    // Padding to nine digits keeps the leading zeros that carry the value: 5000000 nanoseconds
    // become "005000000", and after trailing zeros are dropped ".005". As nanos is not zero, some
    // digit stops the trimming loop before the view is empty.
    std::snprintf(frac, sizeof frac, "%09lld", nanos);
    std::string_view digits(frac, 9);
    while (digits.back() == '0') digits.remove_suffix(1);
    out.push_back('.');
    out += digits;
  }
  // sys_time counts in UTC, so the suffix is right without any zone conversion.
  out.push_back('Z');
  return out;
}

}  // namespace quorvela::core::reports
