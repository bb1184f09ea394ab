// Schema preparation: prepare_schema (the steps by use), the descriptor pre-marks, and the
// per-load DocumentPreparer that prepares each distinct schema once.
//
// Sections: pre-marks of the descriptor builders; prepare_schema; structural keys (hashing and
// comparing hydrated schemas cheaply, by remembering the hash of every shared subtree); the
// DocumentPreparer.
#include "core/preparation/preparation.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "json/content_hash.h"
#include "core/document/loader.h"
#include "mediatype/mediatype.h"
#include "tessaly-referencing/path.h"
#include "zembra/premarks.h"

namespace quorvela::core::inline preparation {

namespace {

using zembra::ImpossibleSide;
using zembra::KeywordCoverageMap;
using zembra::KeywordSlot;
using zembra::Location;
using zembra::SlotKind;

// Hops a "$ref" chain may take before a walk gives up (chains that come back on themselves).
constexpr int kMaxReferenceHops = 64;

// An optional "+" and decimal digits only, with the value 1 (leading zeros allowed).
bool is_integer_one(json::ValueRef v) {
  if (!v.is_number()) return false;
  std::string_view text = v.number_text();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto first = text.find_first_not_of('0');
  return first != std::string_view::npos && text.substr(first) == "1";
}

void put_side_one(KeywordCoverageMap& map, std::string_view location) {
  zembra::put_slot(map, Location::from_text(location),
                   KeywordSlot::make(SlotKind::Keyword, ImpossibleSide::InvalidImpossible));
}

}  // namespace

bool is_client_managed_header(std::string_view name) noexcept {
  return base::equals_ignoring_ascii_case(name, "host") ||
         base::equals_ignoring_ascii_case(name, "content-length") ||
         base::equals_ignoring_ascii_case(name, "transfer-encoding");
}

void mark_min_length_one(json::ValueRef schema, KeywordCoverageMap& map) {
  if (!schema.is_object()) return;
  std::string pointer;
  json::ValueRef at = schema;
  for (int hops = 0;; ++hops) {
    const auto ref = at.find("$ref");
    if (!ref || !ref->is_string()) break;
    // A chain that does not end is left unmarked: marking nothing is the safe answer.
    if (hops == kMaxReferenceHops) return;
    std::string_view text = ref->as_string();
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // The pointer is a URI fragment: decoded before it is walked, and the slot is placed under
    // the decoded text, as the coverage map places every slot.
    auto decoded = referencing::decode_fragment(text);
    if (!decoded) return;
    const auto target = referencing::lookup_json_pointer(schema, *decoded);
    if (!target) return;
    pointer = std::move(decoded).value();
    at = *target;
    if (!at.is_object()) return;
  }
  const auto min_length = at.find("minLength");
  if (!min_length || !is_integer_one(*min_length)) return;
  put_side_one(map, pointer + "/minLength");
}

void mark_form_field_slots(json::ValueRef schema, const FormBodyFields& body,
                           const FormFieldEncodings& encodings, KeywordCoverageMap& map) {
  for (const FormBodyFields::Applied& applied : body.applied) {
    if (!applied.schema.is_object()) continue;
    const auto type = applied.schema.find("type");
    if (type && type->is_string() && type->as_string() == "object") {
      zembra::put_slot(map, zembra::join_slot_path(applied.location, "type"),
                       KeywordSlot::make(SlotKind::Keyword, ImpossibleSide::InvalidImpossible));
    }
  }
  // A declaration that admits less than its field (a branch's "string" beside another's
  // "integer") may see a value other than its text, and so may one whose field admits an object
  // (bracketed names build it) or is read as JSON: its slots are left to the values.
  for (const FormBodyFields::Declaration& d : body.declarations) {
    if (d.field == FormBodyFields::kOpen || !d.typed || !d.hints) continue;
    const FormBodyFields::Field& field = body.fields[d.field];
    if (!field.hints || field.hints->type_bits != d.hints->type_bits ||
        field.hints->type_bits.contains(tessaly::JsonType::Object)) {
      continue;
    }
    if (auto it = encodings.find(field.name); it != encodings.end()) {
      if (it->second.content == FieldContent::Json) continue;
    }
    zembra::mark_string_typed_slots(schema, d.schema, map, d.location);
  }
}

void mark_container_type_slots(json::ValueRef schema, KeywordCoverageMap& map) {
  if (!schema.is_object()) return;
  const auto type = schema.find("type");
  if (!type) return;
  bool array = false;
  if (type->is_string()) {
    const std::string_view t = type->as_string();
    if (t != "object" && t != "array") return;
    put_side_one(map, "/type");
    array = t == "array";
  } else if (type->is_array()) {
    bool container = false;
    for (json::ValueRef item : type->items()) {
      if (!item.is_string()) continue;
      const std::string_view t = item.as_string();
      container = container || t == "object" || t == "array";
      array = array || t == "array";
    }
    if (!container) return;
    put_side_one(map, "/type");
  } else {
    return;
  }
  if (!array) return;
  if (const auto min_items = schema.find("minItems"); min_items && is_integer_one(*min_items)) {
    put_side_one(map, "/minItems");
  }
}

// ---------------------------------------------------------------------------- prepare_schema

namespace {

BodyClass body_class(std::optional<std::string_view> media_type) {
  return media_type ? core::body_class(*media_type) : BodyClass::Other;
}

bool is_traceable(const mediatype::MediaType& media_type) {
  const auto [type, subtype] = mime_parts(media_type);
  return is_json_media_type(type, subtype) ||
         (subtype == "xml" && (type == "application" || type == "text"));
}

// A response body is read when its media type is JSON or XML. An entry keyed by a media range
// takes the bodies it covers, each read by its own content type: it is traceable when it covers
// a JSON or XML type ("*/*", "application/*", "text/*", "application/*+json", "*/json"), not when
// it covers none ("image/*", "application/*+xml").
bool is_traceable_response(std::string_view media_type) {
  auto parsed = mediatype::parse(media_type);
  if (!parsed.ok()) return false;
  if (!mediatype::is_range(*parsed)) return is_traceable(*parsed);
  const std::string_view type = parsed->type();
  if (parsed->subtype_without_suffix() == "*") {
    const auto suffix = parsed->suffix();
    if (!suffix) return type == "*" || type == "application" || type == "text";
    return *suffix == "json" && (type == "*" || type == "application");
  }
  // Any type of one subtype ("*/json").
  const std::string_view subtype = parsed->subtype();
  return is_json_media_type("application", subtype) || is_json_media_type("text", subtype) ||
         subtype == "xml";
}

ProblemKind map_problem(const zembra::MapBuildError& error) {
  if (error.kind == zembra::MapBuildErrorKind::FailedToResolve) {
    return ProblemKind::unresolvable_reference(error.detail);
  }
  return ProblemKind::invalid_value(error.detail, "$ref");
}

bool is_simple_parameter(SchemaUse use) {
  return use != SchemaUse::RequestBody && use != SchemaUse::SwaggerBody &&
         use != SchemaUse::ResponseBody;
}

// The schema with "type": "file" put in (a Swagger file field keeps it in its stored schema).
json::Value with_file_type(const json::Value& schema) {
  json::Builder b;
  b.adopt(schema);
  std::vector<std::pair<std::string_view, json::ValueRef>> members;
  for (auto m : schema.members()) members.emplace_back(m.key(), m.value());
  members.emplace_back("type", b.string("file"));
  return b.finish(b.object(members));
}

json::Value without_type(const json::Value& schema) {
  json::Builder b;
  b.adopt(schema);
  std::vector<std::pair<std::string_view, json::ValueRef>> members;
  for (auto m : schema.members()) {
    if (m.key() != "type") members.emplace_back(m.key(), m.value());
  }
  return b.finish(b.object(members));
}

}  // namespace

base::Result<std::shared_ptr<const PreparedSchema>, ProblemKind> prepare_schema(
    const PreparationRequest& request, CompileCaches* caches, zembra::TargetWalks* walks,
    LoadScans* scans, zembra::SlotRuns* runs) {
  const referencing::Draft draft = document_draft(request.draft_index);
  auto out = std::make_shared<PreparedSchema>();
  json::Value schema = request.schema;
  const SchemaUse use = request.use;
  const bool body = !is_simple_parameter(use);

  // XML names come from the "xml" members, which compilation removes.
  if (body) out->source_schema = request.schema;

  // A Swagger file field: the validator never sees the type "file", the stored schema keeps it.
  bool file = false;
  if (use == SchemaUse::FormDataParameter && schema.is_object()) {
    if (auto type = schema.find("type"); type && type->is_string() && type->as_string() == "file") {
      schema = without_type(schema);
      file = true;
    }
  }

  // Read-only properties travel in responses only, write-only ones in requests only: each schema
  // keeps those of its own direction, so that they are traced and a required one is required.
  const Direction direction =
      use == SchemaUse::ResponseBody ? Direction::Response : Direction::Request;
  auto compiled =
      compile_schema(schema, draft, caches, scans, direction, request.reads_own_places);
  if (!compiled.ok()) {
    const tessaly::BoxedError& error = compiled.error();
    ProblemKind problem =
        ProblemKind::schema_compile(error->message(), error->instance_path().text());
    problem.message = error->detail();
    return base::err(std::move(problem));
  }
  out->validator = std::move(compiled->validator);
  out->pattern_problems = std::move(compiled->pattern_problems);
  if (file) schema = with_file_type(schema);

  // A body's fields as a form reads them, read once for a form body's marks and hints; what it
  // holds points into `schema`, which the prepared schema keeps.
  std::shared_ptr<FormBodyFields> fields_read;
  auto form_body = [&]() -> const FormBodyFields& {
    if (!fields_read) fields_read = std::make_shared<FormBodyFields>(read_form_body(schema));
    return *fields_read;
  };
  auto form_body_shared = [&]() -> std::shared_ptr<const FormBodyFields> {
    form_body();
    return fields_read;
  };
  // Only a body whose requests a form reader may read has fields: an OpenAPI 3 request body is
  // read as its own media type, a Swagger body as whatever its request says it is.
  const BodyClass own_class = body_class(request.media_type);
  const bool form_read = use == SchemaUse::SwaggerBody ||
                         (use == SchemaUse::RequestBody &&
                          (own_class == BodyClass::Form || own_class == BodyClass::Multipart));
  if (form_read) {
    out->form_fields = form_field_encodings(
        form_body(), use == SchemaUse::RequestBody ? request.encoding : std::nullopt);
  }

  KeywordCoverageMap own;
  KeywordCoverageMap& map = runs != nullptr ? runs->workspace() : own;
  const Location& root = Location::root();
  bool build = true;
  switch (use) {
    case SchemaUse::PathParameter:
    case SchemaUse::QueryParameter:
    case SchemaUse::HeaderParameter:
    case SchemaUse::CookieParameter:
      if (use == SchemaUse::PathParameter) mark_min_length_one(schema, map);
      mark_container_type_slots(schema, map);
      zembra::mark_string_typed_slots(schema, schema, map, root);
      break;
    case SchemaUse::FormDataParameter:
      if (file) {
        zembra::put_slot(map, root,
                         KeywordSlot::make(SlotKind::Schema, ImpossibleSide::InvalidImpossible));
        put_side_one(map, "/type");
      } else {
        zembra::mark_string_typed_slots(schema, schema, map, root);
      }
      mark_container_type_slots(schema, map);
      break;
    case SchemaUse::SwaggerBody:
      switch (body_class(request.form_media_type)) {
        case BodyClass::PlainText:
          zembra::mark_string_typed_slots(schema, schema, map, root);
          break;
        case BodyClass::Form:
          mark_form_field_slots(schema, form_body(), out->form_fields, map);
          mark_container_type_slots(schema, map);
          break;
        case BodyClass::Multipart:
          zembra::mark_binary_string_slots(schema, map);
          mark_form_field_slots(schema, form_body(), out->form_fields, map);
          mark_container_type_slots(schema, map);
          break;
        case BodyClass::Other:
          // A body that is one binary string has nothing else to trace.
          build = !zembra::mark_binary_string_slots(schema, map);
          break;
      }
      break;
    case SchemaUse::RequestBody:
      switch (body_class(request.media_type)) {
        case BodyClass::PlainText:
          zembra::mark_string_typed_slots(schema, schema, map, root);
          break;
        case BodyClass::Form:
          mark_form_field_slots(schema, form_body(), out->form_fields, map);
          break;
        case BodyClass::Multipart:
          zembra::mark_binary_string_slots(schema, map);
          mark_form_field_slots(schema, form_body(), out->form_fields, map);
          break;
        case BodyClass::Other:
          zembra::mark_binary_string_slots(schema, map);
          break;
      }
      if (!scans || scans->mentions(schema, LoadScans::kPropertyNames)) {
        zembra::mark_string_typed_locations(schema, map, draft);
      }
      break;
    case SchemaUse::ResponseBody:
      zembra::mark_binary_string_slots(schema, map);
      if (!scans || scans->mentions(schema, LoadScans::kPropertyNames)) {
        zembra::mark_string_typed_locations(schema, map, draft);
      }
      break;
  }

  if (build) {
    zembra::VisitedTargets visited;
    if (walks != nullptr) walks->keep(schema);
    auto built = zembra::build_keyword_coverage_map(schema, schema, draft, visited, root, map,
                                                    &dialect_options(draft), walks);
    if (!built.ok()) return base::err(map_problem(built.error()));
  }
  zembra::propagate_impossible_sides(map);

  if (use == SchemaUse::HeaderParameter && is_client_managed_header(request.name)) {
    for (auto& entry : map.entries()) {
      const SlotKind kind = entry.slot.kind;
      if (kind == SlotKind::Keyword || kind == SlotKind::Member || kind == SlotKind::Schema) {
        entry.slot.side = static_cast<std::uint8_t>(ImpossibleSide::InvalidImpossible);
      }
    }
  }
  for (const PatternProblem& problem : out->pattern_problems) {
    zembra::put_slot(map, Location::from_text(problem.location),
                     KeywordSlot::unsupported(zembra::UnsupportedReason::InvalidPattern));
  }
  if (use == SchemaUse::ResponseBody && !is_traceable_response(request.media_type)) {
    zembra::mark_untraceable_media_type(map);
  }

  if (body) {
    if (form_read) out->form_body = form_body_shared();
  } else {
    auto bits = schema_type_bits(schema);
    if (!bits.ok()) return base::err(std::move(bits).error());
    out->value_hints.type_bits = *bits;
    out->value_hints.numeric_text = expects_numeric_text(schema);
    out->value_hints.style = QueryStyle::Form;
    out->value_hints.explode = true;
    // A query object or array is built from several names: its members and items are read by
    // their declarations.
    if (use == SchemaUse::QueryParameter && (bits->contains(tessaly::JsonType::Object) ||
                                             bits->contains(tessaly::JsonType::Array))) {
      out->form_body = form_body_shared();
    }
  }
  out->schema = std::move(schema);
  out->layout = runs != nullptr ? runs->layout_of(map) : zembra::SlotLayout::of(map);
  return std::shared_ptr<const PreparedSchema>(std::move(out));
}

// ---------------------------------------------------------------------------- structural keys

namespace {

// What, besides the schema, a prepared result depends on.
struct Variant {
  SchemaUse use = SchemaUse::PathParameter;
  std::uint8_t draft_index = 0;
  // Header: client managed; Swagger bodies and request bodies: the BodyClass; responses:
  // traceable.
  std::uint8_t flag = 0;
  bool reads_own_places = false;
  bool operator==(const Variant&) const = default;
};

Variant variant_of(const PreparationRequest& r) {
  Variant v{r.use, r.draft_index, 0, r.reads_own_places};
  switch (r.use) {
    case SchemaUse::HeaderParameter:
      v.flag = is_client_managed_header(r.name) ? 1 : 0;
      break;
    case SchemaUse::SwaggerBody:
      v.flag = static_cast<std::uint8_t>(body_class(r.form_media_type));
      break;
    case SchemaUse::RequestBody:
      v.flag = static_cast<std::uint8_t>(body_class(r.media_type));
      break;
    case SchemaUse::ResponseBody:
      v.flag = is_traceable_response(r.media_type) ? 1 : 0;
      break;
    default:
      break;
  }
  return v;
}

}  // namespace

struct DocumentPreparer::Cache {
  struct Entry {
    Variant variant;
    json::Value schema;
    std::optional<json::Value> encoding;
    base::Result<std::shared_ptr<const PreparedSchema>, ProblemKind> result;
  };
  // The preparer keeps every value it hashes alive (pinned), as the hasher requires.
  json::ContentHasher hasher;
  std::unordered_multimap<std::uint64_t, Entry> entries;
  // Compiled nodes, shared between the schemas whose strips allow it (CompileCaches).
  CompileCaches compiled;
  LoadScans scans;
  // Per draft index (0: draft 4, 4: 2020-12): the walks of reference targets already mapped.
  std::array<std::unique_ptr<zembra::TargetWalks>, 5> walks;
  // The slot runs of every layout prepared for this load.
  zembra::SlotRuns runs;
  // Every value handed in, kept alive so that remembered addresses stay unique.
  std::vector<json::Value> pinned;
};

DocumentPreparer::DocumentPreparer() : cache_(std::make_unique<Cache>()) {}
DocumentPreparer::~DocumentPreparer() = default;

std::size_t DocumentPreparer::stored_slots() const noexcept { return cache_->runs.stored_slots(); }

base::Result<std::shared_ptr<const PreparedSchema>, ProblemKind> DocumentPreparer::prepare(
    const PreparationRequest& request) {
  ++requests_;
  Cache& c = *cache_;
  const Variant variant = variant_of(request);
  std::optional<json::Value> encoding;
  if (request.use == SchemaUse::RequestBody && request.encoding) {
    // The encoding object lives in the document, which the loader keeps alive for the load; a
    // copy makes the entry independent of that.
    json::Builder b;
    encoding = b.finish(b.copy(*request.encoding));
    // Hashed below, so kept alive like the schemas: a freed copy's addresses would stand in
    // the hasher's memory for whatever is allocated there next.
    c.pinned.push_back(*encoding);
  }
  c.pinned.push_back(request.schema);
  std::uint64_t key = c.hasher.hash(request.schema);
  key ^= static_cast<std::uint64_t>(variant.use) << 56 ^
         static_cast<std::uint64_t>(variant.draft_index) << 48 ^
         static_cast<std::uint64_t>(variant.flag) << 40 ^
         static_cast<std::uint64_t>(variant.reads_own_places) << 32;
  if (encoding) key ^= c.hasher.hash(*encoding) * 31;

  auto [begin, end] = c.entries.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    const Cache::Entry& e = it->second;
    if (!(e.variant == variant) || e.encoding.has_value() != encoding.has_value()) continue;
    if (encoding && !c.hasher.equal(*e.encoding, *encoding)) continue;
    if (!c.hasher.equal(e.schema, request.schema)) continue;
    return e.result;
  }
  ++prepared_;
  auto& walks = c.walks[std::min<std::size_t>(request.draft_index, c.walks.size() - 1)];
  if (!walks) walks = std::make_unique<zembra::TargetWalks>();
  auto result = prepare_schema(request, &c.compiled, walks.get(), &c.scans, &c.runs);
  c.entries.emplace(key, Cache::Entry{variant, request.schema, std::move(encoding), result});
  return result;
}

void DocumentPreparer::begin_document(const json::Value& document) {
  cache_->compiled.set_document(document);
}

ApiSpec build_spec(const json::Value& document, std::optional<std::string_view> base_path,
                   std::optional<std::string_view> location) {
  DocumentPreparer preparer;
  return build_spec(document, base_path, location, preparer);
}

}  // namespace quorvela::core::preparation
