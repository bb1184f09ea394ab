// The report model: what the coverage state of a loaded document means, dimension by dimension.
//
// Every writer and every query reads its numbers here and never recounts: one OperationReport per
// operation (its parameters and bodies with the keywords that are not fully covered and the
// `false` subschemas that refused values, its documented, default and unexpected responses,
// warnings and errors) and one CoverageReport for
// the whole document with its summary. The rule that decides whether a request keyword is fully
// covered (classify_keyword) and the per-descriptor tally (tally_descriptor) live here too, so the
// Markdown, text and HTML writers that count for themselves count the same way.
//
// Reports only read the state; the caller applies pending interactions first. Texts of a report
// borrow from the document and from the texts passed in: a report lives no longer than either.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/model.h"
#include "zembra/map.h"

namespace quorvela::core::inline reports {

// ---------------------------------------------------------------------------- identity

// The report format version written into every report.
inline constexpr std::string_view kReportFormatVersion = "1.0";
// The identifier of the JSON report's own schema (the file shipped as
// schemas/coverage-report.v1.json).
inline constexpr std::string_view kReportSchemaUrl =
    "https://quorvela.example/schemas/coverage-report.v1.json";
// Where the footers of the reports point.
inline constexpr std::string_view kProductSiteUrl = "https://quorvela.example";

// The package version ("0.1.0"), read from pyproject.toml by the build.
std::string_view product_version() noexcept;

// ---------------------------------------------------------------------------- counters

// covered x 100 / total in 64-bit floats, multiplying first so that an exact ratio gives its
// exact value (29 of 100 is 29.0, 1 of 3 is 33.333333333333336); none when total is 0.
std::optional<double> coverage_percent(std::uint64_t covered, std::uint64_t total) noexcept;

struct CoverageCount {
  std::uint64_t covered = 0;
  std::uint64_t total = 0;
  std::optional<double> percent;
  friend bool operator==(const CoverageCount&, const CoverageCount&) = default;
};

// Partial items do not count towards the percentage.
struct PartialCoverageCount {
  std::uint64_t covered = 0;
  std::uint64_t partial = 0;
  std::uint64_t total = 0;
  std::optional<double> percent;
  friend bool operator==(const PartialCoverageCount&, const PartialCoverageCount&) = default;
};

// Response body keywords: reached = satisfied or violated at least once; violated is a subset.
struct ReachCount {
  std::uint64_t reached = 0;
  std::uint64_t violated = 0;
  std::uint64_t total = 0;
  std::optional<double> percent;
  friend bool operator==(const ReachCount&, const ReachCount&) = default;
};

CoverageCount make_coverage_count(std::uint64_t covered, std::uint64_t total) noexcept;
PartialCoverageCount make_partial_count(std::uint64_t covered, std::uint64_t partial,
                                        std::uint64_t total) noexcept;
ReachCount make_reach_count(std::uint64_t reached, std::uint64_t violated,
                            std::uint64_t total) noexcept;

// ---------------------------------------------------------------------------- classification

// Refused (in both) marks the entry of a keyword list that is no keyword: a `false` subschema
// that refused values (see RefusalReport). No classification gives it, and no count, percentage
// or state of a body, descriptor, operation or the summary includes it.
enum class KeywordState : std::uint8_t {
  Full = 0,
  Partial = 1,
  Miss = 2,
  Unsupported = 3,
  Refused = 4,
};
enum class ResponseKeywordState : std::uint8_t {
  NotReached = 0,
  Conforming = 1,
  Violating = 2,
  Mixed = 3,
  Refused = 4,
};

// "full", "partial", "miss", "unsupported", "refused".
std::string_view keyword_state_name(KeywordState state) noexcept;
// "not_reached", "conforming", "violating", "mixed", "refused".
std::string_view response_keyword_state_name(ResponseKeywordState state) noexcept;

// A request keyword slot by its counters and impossible side: full when both outcomes were seen,
// or the only outcome that can occur; partial when one was seen otherwise; miss when neither
// (skipped events play no part). Meant for Keyword slots; Unsupported slots give Unsupported.
KeywordState classify_keyword(const zembra::KeywordSlot& slot) noexcept;

// A Keyword slot that request counts include: every one except the root "$ref" ("/$ref"), which
// only forwards to its target's slots.
bool is_counted_request_keyword(std::string_view location, const zembra::KeywordSlot& slot) noexcept;
// A Keyword slot that response counts include: as above, and not the root location either.
bool is_counted_response_keyword(std::string_view location,
                                 const zembra::KeywordSlot& slot) noexcept;

// The counts of one descriptor's map.
struct DescriptorTally {
  std::uint64_t keywords_full = 0;
  std::uint64_t keywords_partial = 0;
  std::uint64_t keywords_total = 0;
  std::uint64_t examples_seen = 0;
  std::uint64_t examples_total = 0;
};
DescriptorTally tally_descriptor(const Parameter& descriptor) noexcept;

// Whether a descriptor counts as covered: traced at least once with every counted keyword full
// (a traced descriptor without counted keywords is covered).
inline bool descriptor_covered(const Parameter& d, const DescriptorTally& t) noexcept {
  return d.hits > 0 && t.keywords_full == t.keywords_total;
}

// ---------------------------------------------------------------------------- refusals

// A subschema that accepts no value (`false`, reached in place or through a reference) and
// refused values where its refusal is part of why a value failed its schema. It is a schema
// slot, not a keyword, so it counts in no keyword total, percentage or state; yet a value it
// refused broke the schema, and every report says so: the keyword lists of the report model hold
// it as an entry of state Refused (valid 0, invalid the values it refused), the other writers as
// a line of text (refusal_messages). A `false` that fails where failing makes nothing fail (an
// `if` condition, a branch of an `anyOf` that another branch made good, `contains: false` under
// `minContains: 0`, anything under `not`) refused nothing here: its line counts the value, and no
// report lists it.
struct RefusalReport {
  std::string_view schema_path;  // the slot's location in its map ("" for the schema itself)
  // The values it refused (KeywordSlot::refused). Where it applies to members
  // (`additionalProperties`, `items`, `unevaluatedProperties`, `propertyNames`), an object or
  // array counts once however many of its members it refused: `additionalProperties: false` on
  // {"x": 1, "y": 2} refused one value.
  std::uint64_t refused = 0;
  friend bool operator==(const RefusalReport&, const RefusalReport&) = default;
};

// The refusals of one map, by schema_path in byte order.
std::vector<RefusalReport> collect_refusals(const CoverageSlots& map);

// ---------------------------------------------------------------------------- records

// One request keyword that is not fully covered, or a `false` subschema that refused values.
struct KeywordReport {
  std::string_view schema_path;
  KeywordState state = KeywordState::Miss;
  std::optional<std::uint64_t> valid;    // partial and refused only (refused: 0)
  std::optional<std::uint64_t> invalid;  // partial and refused only
  std::optional<std::string_view> reason;  // unsupported only
};

// One descriptor of an operation: a parameter or one media type of a request body.
struct ParameterReport {
  ParameterLocation location = ParameterLocation::Path;
  bool is_body = false;   // `name` then holds the media type
  std::string_view name;
  std::uint64_t hits = 0;
  PartialCoverageCount coverage;
  // The keywords that are not full, then the refusing `false` subschemas, together by
  // schema_path in byte order (a keyword before a subschema at the same place).
  std::vector<KeywordReport> keywords;
};

// One violated response keyword, or a `false` subschema that refused values (valid 0).
struct ResponseKeywordReport {
  std::string_view schema_path;
  ResponseKeywordState state = ResponseKeywordState::Violating;  // Violating, Mixed or Refused
  std::uint64_t valid = 0;
  std::uint64_t invalid = 0;
};

struct ResponseBodyReport {
  std::string_view media_type;  // type/subtype, without parameters
  std::uint64_t hits = 0;
  ReachCount coverage;
  // The violated keywords and the refusing `false` subschemas, ordered as a descriptor's.
  std::vector<ResponseKeywordReport> keywords;
};

struct ResponseReport {
  std::string status;  // "404", "4XX", "default", or the received code of an unexpected one
  std::uint64_t hits = 0;
  std::optional<float> avg_elapsed_ms;  // none when hits is 0
  std::vector<ResponseBodyReport> bodies;
};

struct OperationWarning {
  enum class Kind : std::uint8_t { Shadowed = 0, Unroutable = 1 };
  Kind kind = Kind::Shadowed;
  std::string_view by;  // Shadowed: the shadowing route
  UnroutableReason reason = UnroutableReason::MultipleParamsInSegment;  // Unroutable
};

struct OperationCoverage {
  PartialCoverageCount parameters;
  PartialCoverageCount keywords;
  CoverageCount examples;
  CoverageCount responses;
  ReachCount response_keywords;
};

struct OperationReport {
  std::string_view method;
  std::string_view path;
  std::optional<std::string_view> operation_id;
  std::uint64_t hits = 0;
  std::vector<OperationWarning> warnings;  // shadowed first, at most one of each
  OperationCoverage coverage;
  std::vector<ParameterReport> parameters;            // descriptor order
  std::vector<ResponseReport> responses;              // documented order, then "default"
  std::vector<ResponseReport> unexpected_responses;   // first-recorded order
  std::vector<std::string_view> errors;               // byte order, no duplicates
};

struct CoverageSummary {
  CoverageCount operations;
  PartialCoverageCount parameters;
  PartialCoverageCount keywords;
  CoverageCount examples;
  CoverageCount responses;
  ReachCount response_keywords;
};

// One line of a report's lists: where ("POST /api/pets": the operation as its report row names
// it, base path included) and what, as one line of text.
struct ReportNote {
  std::string location;
  std::string message;
  friend bool operator==(const ReportNote&, const ReportNote&) = default;
};

// One problem met while loading the document; a problem of the whole document is located at the
// document's location, or "document" when none was given.
using LoadProblemReport = ReportNote;

struct CoverageReport {
  std::string_view schema = kReportSchemaUrl;
  std::string_view version = kReportFormatVersion;
  std::string_view quorvela_version;
  std::optional<std::string_view> schema_location;
  std::string generated_at;
  CoverageSummary summary;
  std::vector<LoadProblemReport> problems;  // load order
  std::vector<OperationReport> operations;  // path table order, then method order
};

// ---------------------------------------------------------------------------- building

// What a load problem means, as one line for readers of a report, led by the part of the
// operation it concerns when the loader named one, e.g. "request body application/json:
// unresolvable reference #/components/schemas/Pet" or "query parameter \"q\": pattern at /pattern
// is not checked (unknown property name \"Print\" at offset 3)".
std::string load_problem_message(const ProblemKind& problem);

// The document's load problems: those of the whole document first, then those of operations in
// the order the loader met them. Every writer shows this list:
// a part of the document that could not be loaded is missing from every count, and only the
// list says so.
std::vector<LoadProblemReport> build_load_problems(const ApiSpec& spec);

// The refusals of one operation as lines for readers, e.g. "response 200 application/json:
// /additionalProperties refused 2 values" ("the whole schema" when the schema itself is
// `false`): its descriptors first, then its documented responses and "default", each map's
// refusals by schema path.
std::vector<std::string> refusal_messages(const Operation& operation);

// Every operation's refusal lines, located as load problems are, in report order.
std::vector<ReportNote> build_refusal_notes(const ApiSpec& spec);

// One operation's report. `method` and `path` are used as given; `unroutable` is the reason the
// document's unroutable table holds for the route, if any.
OperationReport build_operation_report(std::string_view method, std::string_view path,
                                       const Operation& operation,
                                       std::optional<UnroutableReason> unroutable);

ResponseBodyReport build_response_body_report(const MediaTypeEntry& entry);

// Every operation's report with the summary, stamped with the current UTC time.
CoverageReport build_coverage_report(const ApiSpec& spec);
// The same, stamped with `now` (for reproducible output).
CoverageReport build_coverage_report(const ApiSpec& spec,
                                     std::chrono::sys_time<std::chrono::nanoseconds> now);

// The lazy walk behind a one-by-one listing: yields exactly the reports of
// build_coverage_report, in its order, building each when asked. The document must not change
// while the walk is in use.
class OperationReportWalk {
 public:
  explicit OperationReportWalk(const ApiSpec& spec) noexcept : spec_(&spec) {}
  // The next report, or none at the end (and for ever after).
  std::optional<OperationReport> next();

 private:
  const ApiSpec* spec_;
  std::size_t item_ = 0;  // position in the path table
  std::optional<http::MethodCursor> methods_;
  std::optional<UnroutableReason> unroutable_;
};

inline std::optional<OperationReport> next_operation_report(OperationReportWalk& walk) {
  return walk.next();
}

// "2026-05-01T08:03:07Z", "2026-05-01T08:03:07.25Z": seconds, then the sub-second digits only
// when they are not zero (nanoseconds with trailing zeros removed).
std::string format_generated_at(std::chrono::sys_time<std::chrono::nanoseconds> t);

}  // namespace quorvela::core::reports
