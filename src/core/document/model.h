// The API document model: what a loaded OpenAPI 2.0, 3.0 or 3.1 document becomes.
//
// An ApiSpec holds the routes of the document (a path-template router plus fallback templates
// for the templates the router does not take), one PathItem per route with up to nine
// Operations, and for every operation its parameters, request bodies and documented responses.
// Everything the loader could not use is kept as a load problem, of the operation it concerns or
// of the whole document; no content of a document makes a load fail. After loading, the structure
// never changes: recording only updates counters, and lists the problems recording can meet
// (ValueNestedTooDeep, RecordingFault) among the operation's.
//
// This header also holds the route table (insert_route and the fallback templates), the lookup of
// recorded paths, and the sort orders of the lists handed to users.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/hash.h"
#include "base/ordered_map.h"
#include "core/document/status_pattern.h"
#include "http/methods.h"
#include "json/value.h"
#include "mediatype/mediatype.h"
#include "core/document/hydration.h"
#include "router/router.h"
#include "tessaly/types.h"
#include "url/url.h"
#include "zembra/layout.h"
#include "zembra/map.h"

namespace quorvela::core::inline document {

using http::Method;
using tessaly::JsonTypeBits;

// Fixed at load time: 0 Swagger 2.0, 1 OpenAPI 3.0 (everything that is neither), 2 OpenAPI 3.1
// (and 3.2, which keeps its schema dialect).
enum class SpecVersion : std::uint8_t { Swagger2 = 0, OpenApi30 = 1, OpenApi31 = 2 };

// Draft index handed to schema preparation: 4 (2020-12) for OpenAPI 3.1, 0 (draft 4) otherwise.
inline std::uint8_t draft_index(SpecVersion v) noexcept {
  return v == SpecVersion::OpenApi31 ? 4 : 0;
}

// What went wrong in one part of a document. Kinds and their data:
//   MissingKey             key, expected (none for a key of any type)
//   WrongType              key, expected
//   InvalidValue           text (the value), key (the keyword)
//   UnresolvableReference  text (the pointer after "#")
//   NonStringReference     text (the $ref value as compact JSON)
//   UnsupportedReference   text (the reference)
//   ReferencedFile         text (the fragment), path, message ("Can't open file" or
//                          "Invalid JSON in referenced file")
//   InvalidStatusLength    -
//   InvalidStatusCharacter character
//   SchemaCompile          text (the compile error's message), path (its location in the schema),
//                          message (why, when the error says more than its fixed text: the detail)
//   Hydration              hydration
//   InvalidPattern         path (the "pattern" member's location in the schema), message (why
//                          the engine refused it; may be empty). The schema itself loaded: only
//                          that pattern is not checked and its slot is unsupported.
//   PathParameterNotInTemplate  key (the declared name), text (the path template): the parameter
//                          is kept, but no request can ever give it a value.
//   RepeatedDynamicAnchor  key (the anchor's name), text (its places, escaped JSON pointers into
//                          the document, joined as a list: "/a and /b", "/a, /b and /c"): the
//                          schema can reach a "$dynamicRef" to a name that the document declares
//                          more than once in its own resource, so the reference has no target.
//   UnsupportedParameterContent  - : an OpenAPI 3 parameter described by "content" (a media type
//                          and its schema) in place of "schema", which the loader does not trace.
// Met while recording, not loading (an operation lists each once, however often it recurs):
//   ValueNestedTooDeep     - : a recorded value that the validator reached through more nested
//                          references than it follows was left out of every count.
//   RecordingFault         text (the internal error): an internal error of ours met while a
//                          recorded value was traced; that value was left out of every count.
// Problems of the whole document (ApiSpec::document_problems), each saying why the document
// describes no API or not one the loader reads:
//   DocumentNotObject      text (the JSON type of the top level)
//   NoVersion              - (neither an "openapi" nor a "swagger" member)
//   UnsupportedVersion     key ("openapi" or "swagger"), text (its value as compact JSON)
//   NoPaths                text (the JSON type of "paths"; empty when it is absent)
// Any kind may also say in `where` which part of the operation it concerns: "query parameter
// \"q\"", "request body application/json", "response 200"; empty when the loader met it outside
// such a part or could not name it.
struct ProblemKind {
  enum class Code : std::uint8_t {
    MissingKey = 0,
    WrongType = 1,
    InvalidValue = 2,
    UnresolvableReference = 3,
    NonStringReference = 4,
    UnsupportedReference = 5,
    ReferencedFile = 6,
    InvalidStatusLength = 7,
    InvalidStatusCharacter = 8,
    SchemaCompile = 9,
    Hydration = 10,
    InvalidPattern = 11,
    PathParameterNotInTemplate = 12,
    DocumentNotObject = 13,
    NoVersion = 14,
    UnsupportedVersion = 15,
    NoPaths = 16,
    ValueNestedTooDeep = 17,
    RecordingFault = 18,
    RepeatedDynamicAnchor = 19,
    UnsupportedParameterContent = 20,
  };
  Code code = Code::MissingKey;
  std::string key;
  std::optional<JsonTypeBits> expected;
  std::string text;
  std::string path;
  std::string message;
  char32_t character = 0;
  HydrationError hydration;
  std::string where;

  static ProblemKind missing_key(std::string_view key, std::optional<JsonTypeBits> expected);
  static ProblemKind wrong_type(std::string_view key, JsonTypeBits expected);
  static ProblemKind invalid_value(std::string_view value, std::string_view keyword);
  static ProblemKind unresolvable_reference(std::string_view pointer);
  static ProblemKind non_string_reference(std::string_view json_text);
  static ProblemKind unsupported_reference(std::string_view reference);
  static ProblemKind referenced_file(std::string_view fragment, std::string_view path,
                                     std::string_view message);
  static ProblemKind invalid_status_length();
  static ProblemKind invalid_status_character(char32_t c);
  static ProblemKind schema_compile(std::string_view message);
  // A compile failure with where, inside the schema, it was met (the member that breaks the
  // meta-schema, for a meta-schema failure); kept in `path`.
  static ProblemKind schema_compile(std::string_view message, std::string_view location);
  static ProblemKind from_hydration(HydrationError error);
  static ProblemKind invalid_pattern(std::string_view location, std::string_view reason);
  static ProblemKind path_parameter_not_in_template(std::string_view name,
                                                    std::string_view template_text);
  static ProblemKind repeated_dynamic_anchor(std::string_view name,
                                             const std::vector<std::string>& places);
  static ProblemKind unsupported_parameter_content();
  static ProblemKind document_not_object(std::string_view type_name);
  static ProblemKind no_version();
  static ProblemKind unsupported_version(std::string_view key, std::string_view json_text);
  // `type_name` empty when "paths" is absent.
  static ProblemKind no_paths(std::string_view type_name);
  static ProblemKind value_nested_too_deep();
  static ProblemKind recording_fault(std::string_view message);

  // The kind's name in snake case ("missing_key", "hydration", ...).
  std::string_view name() const noexcept;
  // A one-line description for diagnostics and tests, e.g. "wrong_type responses (64)"; `where`
  // is not part of it.
  std::string describe() const;

  friend bool operator==(const ProblemKind&, const ProblemKind&) = default;
};

enum class ParameterLocation : std::uint8_t {
  Path = 0,
  Query = 1,
  Header = 2,
  Cookie = 3,
  Body = 4,
  FormData = 5,
};

// "path", "query", "header", "cookie", "body", "form_data".
std::string_view parameter_location_name(ParameterLocation location) noexcept;

// Parameters of OpenAPI 3.x documents and of Swagger 2.0 documents never mix in one model.
enum class ParameterFamily : std::uint8_t { OpenApi3 = 0, Swagger = 1 };

// Path style: simple 0, label 1, matrix 2. Query style: form 0, spaceDelimited 1,
// pipeDelimited 2, deepObject 3.
enum class PathStyle : std::uint8_t { Simple = 0, Label = 1, Matrix = 2 };
enum class QueryStyle : std::uint8_t {
  Form = 0,
  SpaceDelimited = 1,
  PipeDelimited = 2,
  DeepObject = 3,
};
enum class CollectionFormat : std::uint8_t { Csv = 0, Ssv = 1, Tsv = 2, Pipes = 3, Multi = 4 };

// What schema preparation made of one schema (core/document/preparer.h): the schema as
// compiled, its validator, the slot layout of its keyword coverage map and its decoding hints.
// Immutable once built and shared by every descriptor whose schema is the same.
struct PreparedSchema;

// The keyword coverage map of one descriptor. It reads the shared slot layout of its prepared
// schema, with zero counters, until the first event is counted; only then does it get counters of
// its own, so memory follows traffic rather than the document's size. An unprepared descriptor
// reads an empty map.
using CoverageSlots = zembra::CountedSlots;

// One input of an operation. Within one operation a parameter is unique by (location, key), the
// key being the media type of a body and the name of everything else.
struct Parameter {
  ParameterFamily family = ParameterFamily::OpenApi3;
  ParameterLocation location = ParameterLocation::Path;
  std::string name;        // as written; Swagger bodies keep theirs, OpenAPI 3 bodies have none
  std::string media_type;  // bodies only
  std::uint8_t style = 0;  // PathStyle or QueryStyle, by location
  bool explode = false;
  CollectionFormat collection_format = CollectionFormat::Csv;
  // The schema: self-contained when handed to preparation, then the value as compilation left
  // it (the one the map, the annotated lines and the reports read).
  json::Value schema;
  // What preparation made of it; null when the load ran without preparation.
  std::shared_ptr<const PreparedSchema> prepared;
  CoverageSlots keyword_map;
  std::uint64_t hits = 0;
  double completed_at = 0.0;  // timestamp of the interaction that made the map complete
  // Readings left out of every count: reached through more nested references than the
  // validator follows (the operation lists the problem).
  std::uint64_t too_deep = 0;

  std::string_view key() const noexcept {
    return location == ParameterLocation::Body ? std::string_view(media_type)
                                               : std::string_view(name);
  }
};

struct MediaTypeEntry {
  mediatype::MediaType media_type;
  // The content key as the document writes it, kept only when it has parameters and another
  // entry of the list has its essence: such entries ("application/json" beside
  // "application/json;stream=watch") are told apart by it.
  std::string key;
  std::uint64_t hits = 0;
  double completed_at = 0.0;
  std::uint64_t too_deep = 0;  // as Parameter::too_deep
  json::Value schema;  // self-contained, then as compilation left it
  std::shared_ptr<const PreparedSchema> prepared;  // null when not prepared
  CoverageSlots keyword_map;
};

// How reports name a content entry: its essence ("application/json"), or its key as written when
// its parameters tell it apart from another entry of that essence.
std::string_view media_type_label(const MediaTypeEntry& entry) noexcept;

// The part of an operation a descriptor stands for, as problems and reports name it: "query
// parameter \"q\"", "request body application/json", "formData parameter \"f\"".
std::string parameter_part_label(const Parameter& d);
// The same for a response body: "response 200 application/json", `status` being the response's
// key in the document ("200", "2XX", "default").
std::string response_part_label(std::string_view status, const MediaTypeEntry& entry);

struct ResponseStats {
  double first_seen = 0.0;
  std::uint32_t count = 0;
  float total_elapsed = 0.0f;
};

struct ResponseEntry {
  std::string description;
  std::vector<MediaTypeEntry> content;  // most specific media range first
  ResponseStats stats;
  StatusPattern status;  // no digit for the default response
};

struct UnexpectedResponse {
  std::uint16_t status = 0;
  double first_seen = 0.0;
  std::uint32_t count = 0;
  float total_elapsed = 0.0f;
};

struct Operation {
  std::vector<Parameter> parameters;
  std::vector<ResponseEntry> responses;  // without "default", most specific status first
  ResponseEntry default_response;
  bool has_default = false;
  std::vector<UnexpectedResponse> unexpected_responses;
  std::vector<std::string> tags;
  std::optional<std::string> operation_id;
  std::optional<std::string> shadowed_by;
  std::unordered_set<std::string, base::SeededStringHash, std::equal_to<>> errors;
  // What the loader could not use of this operation's description, in the order it met them:
  // the parts named here are missing from the operation's counts.
  std::vector<ProblemKind> load_problems;
  std::uint64_t hits = 0;
  double first_hit = 0.0;
  // The base paths the operation is served under: an index into ApiSpec::server_lists.
  std::uint32_t servers = 0;
  bool deprecated = false;
};

struct PathItem {
  http::MethodList methods;
  std::array<std::optional<Operation>, http::MethodList::kSlots> operations;
};

// A new, empty slot for `method` (the same method may take two slots). Returns null when the
// item's nine slots are used up: the surplus method key is then ignored.
Operation* operation_slot(PathItem& item, Method method);

// The first operation of `method`, or null.
const Operation* find_operation(const PathItem& item, Method method);
Operation* find_operation(PathItem& item, Method method);

// ---------------------------------------------------------------------------- route table

enum class UnroutableReason : std::uint8_t {
  MultipleParamsInSegment = 0,
  InvalidParam = 1,
  InvalidCatchAll = 2,
};

// "multiple_params_in_segment", "invalid_param", "invalid_catch_all".
std::string_view unroutable_reason_name(UnroutableReason reason) noexcept;

struct RouteConflict {
  // The route the router holds instead, in its router form (trailing "/" removed).
  std::string shadowing_route;
  // Parameter name of the refused route -> name the shadowing route uses at that position (only
  // where they differ).
  base::InsertionOrderedMap<std::string, std::string> parameter_names;
};

struct LiteralPiece {
  std::string text;
  friend bool operator==(const LiteralPiece&, const LiteralPiece&) = default;
};
struct ParamPiece {
  std::string name;
  friend bool operator==(const ParamPiece&, const ParamPiece&) = default;
};
using TemplatePiece = std::variant<LiteralPiece, ParamPiece>;
struct MixedPiece {
  std::vector<TemplatePiece> pieces;  // never two ParamPieces side by side
  friend bool operator==(const MixedPiece&, const MixedPiece&) = default;
};
using TemplateSegment = std::variant<LiteralPiece, ParamPiece, MixedPiece>;

struct FallbackTemplate {
  // One per "/"-separated piece of the route as it is matched (literals percent-encoded as a URL
  // writes them), trailing "/" excluded.
  std::vector<TemplateSegment> segments;
  std::string template_text;  // the key of the route's PathItem: the full route, trailing "/" kept
};

using StringMapHash = base::SeededStringHash;
template <typename V>
using StringMap = std::unordered_map<std::string, V, StringMapHash, std::equal_to<>>;

// A route that differs from one the router holds only in its parameters' names or a trailing
// "/" (OpenAPI forbids such pairs; real documents have them). A request that matches the held
// route goes to the first of them, in document order, whose path item has its method.
struct EquivalentRoute {
  std::string route;               // the key of its PathItem
  std::vector<std::string> names;  // its parameter names, in template order
};

// The routes registered under one base path other than the document's own (ApiSpec::base_path):
// a second server of a list, or the servers of a path item or an operation.
struct BaseRoutes {
  std::string base;  // never ends with "/"; "" for the root
  router::Router route_table;
  std::vector<FallbackTemplate> fallback_templates;
  // The key of a route the router holds -> its equivalents, in document order.
  StringMap<std::vector<EquivalentRoute>> equivalents;
};

struct ApiSpec {
  router::Router route_table;
  base::InsertionOrderedMap<std::string, PathItem> path_items;
  // Why the document as a whole is no API description, or not one the loader reads (not an
  // object, no version, an unknown version, no "paths"), in that order; they belong to no
  // operation.
  std::vector<ProblemKind> document_problems;
  std::vector<FallbackTemplate> fallback_templates;
  std::optional<std::string> base_path;  // never ends with "/"
  std::optional<std::string> location;   // as given, with any URL userinfo removed
  StringMap<RouteConflict> conflicts;
  StringMap<UnroutableReason> unroutable;
  StringMap<std::vector<std::string>> fragment_variants;
  // The equivalents of the routes `route_table` holds.
  StringMap<std::vector<EquivalentRoute>> equivalents;
  // The routes under other base paths, the longest base first. Usually empty.
  std::vector<BaseRoutes> other_bases;
  // The lists of base paths operations are served under (Operation::servers), each in the order
  // of its servers; the first is the document's. Routing checks them only when there are two
  // or more.
  std::vector<std::vector<std::string>> server_lists;
  // A template -> the keys of its path items named under another base path than `base_path`
  // (the item's or operation's own servers), for callers that name an operation by its template.
  StringMap<std::vector<std::string>> own_server_routes;

  std::size_t operation_count() const;
  // The document's problems and those of every operation (Operation::load_problems).
  std::size_t problem_count() const;
};

// An empty model. Every trailing "/" of the base path is removed ("/" becomes "", which is
// present). A location that is a URL with userinfo is stored without it.
ApiSpec new_spec(std::size_t capacity, std::optional<std::string_view> base_path,
                 std::optional<std::string_view> location);

// The route of a path template: the base path, if any, followed by the template. It is the key of
// the template's PathItem in `path_items`.
std::string route_text(const ApiSpec& spec, std::string_view template_text);

// Registers the route of a template and returns its PathItem (created empty on first use).
// Never fails: refused routes go to `conflicts` or `unroutable` with a fallback template.
// Literal text is routed as a URL parser writes a path (percent-encoded where it must be), so
// that `/café` matches the request path `/caf%C3%A9`. The returned reference lasts until the
// next insertion.
PathItem& insert_route(ApiSpec& spec, std::string_view template_text);

// The same under the base path `base` ("" for the root; no trailing "/"): the PathItem's key is
// `base` followed by the template.
PathItem& insert_route(ApiSpec& spec, std::string_view base, std::string_view template_text);

// Registers `base` followed by the template as a further route of the PathItem `key`, which must
// exist: the path item is served under several base paths.
void add_route_alias(ApiSpec& spec, std::string_view base, std::string_view template_text,
                     const std::string& key);

// The key of a route with "#" in `fragment_variants`, none when the text has no "#".
std::optional<std::string> normalize_fragment_key(std::string_view text);

// None when a "{" is not closed within its segment.
std::optional<std::vector<TemplateSegment>> split_path_template(std::string_view text);

// ---------------------------------------------------------------------------- route lookup

using PathParams = router::PathParams;

// The path text routed for a URL when fragment variants exist: the path, "#" and a non-empty
// fragment; else the path with every "%23" turned into "#". Borrows the URL's path when no change
// is needed, else builds the text in `storage`.
std::string_view routing_path(const url::Url& url, std::string& storage);

// Whether `path` matches the segments; on success the parameters were appended to `params`, on
// failure `params` is as before.
bool match_fallback_template(const std::vector<TemplateSegment>& segments, std::string_view path,
                             PathParams& params);
bool match_template_segment(const std::vector<TemplatePiece>& pieces, std::string_view text,
                            PathParams* params);

// The route of a request path: the router first, then the fallback templates in order. Returns
// the route text (a key of `path_items`) or null; `params` receives the path parameters.
const std::string* lookup_route(const ApiSpec& spec, std::string_view path, PathParams& params);

// lookup_route over a URL: routing_path when fragment variants exist, else the URL's path.
// `storage` holds a built routing path; parameter values may point into it or into the URL.
const std::string* lookup_route(const ApiSpec& spec, const url::Url& url, PathParams& params,
                                std::string& storage);

// The operation a request reaches. The path is matched under each base path the document
// serves operations under, the longest first; under one, the route the router (then the
// fallback templates) finds gives the operation of the method when its path item has one that
// is served there, else the first of the route's equivalents that has one. Null when none does.
// `params` receives the path parameters, named as the reached route names them; `route`, when
// given, the reached route (a key of `path_items`).
Operation* lookup_operation(ApiSpec& spec, std::string_view path, Method method,
                            PathParams& params, const std::string** route = nullptr);
Operation* lookup_operation(ApiSpec& spec, const url::Url& url, Method method, PathParams& params,
                            std::string& storage, const std::string** route = nullptr);

// ---------------------------------------------------------------------------- result orders

// Kinds of coverage gaps, by code.
enum class GapKind : std::uint8_t {
  OperationUnseen = 0,
  ResponseUncovered = 1,
  ParameterUncovered = 2,
  KeywordMiss = 3,
  KeywordNeedsValid = 4,
  KeywordNeedsInvalid = 5,
  ExampleUnseen = 6,
};

// The fields of a gap that take part in its order. Fields a kind lacks are empty; gap_sort_key
// clears them so a producer may leave them filled.
struct GapSortKey {
  std::string_view path;
  std::string_view method;  // display name
  GapKind kind = GapKind::OperationUnseen;
  std::string_view parameter;
  std::string_view schema_path;
};

GapSortKey gap_sort_key(GapSortKey gap) noexcept;
// Path, method name, kind code, parameter, schema path; texts byte for byte. Use a stable sort.
bool gap_less(const GapSortKey& a, const GapSortKey& b) noexcept;

struct UncoveredKeywordKey {
  std::string_view path;
  std::string_view method;
  std::string_view parameter;
  std::string_view schema_path;
};
// Path, method name, parameter, schema path. Use a stable sort.
bool uncovered_keyword_less(const UncoveredKeywordKey& a, const UncoveredKeywordKey& b) noexcept;

}  // namespace quorvela::core::document
