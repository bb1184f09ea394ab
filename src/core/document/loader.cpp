// Loading an API document into the model. This file's external interface is loader.h: build_spec
// and, for the tests and the other parsers of the document model, the pieces it is made of
// (RefResolver, detect_version, document_base_path, format_server_url, the parameter, content and
// operation parsers, the media type rules).
//
// Private: small JSON accessors, file reading (bounded by kMaxReferencedFileBytes), the
// hydration cache's size test, and the per-version helpers of each parser. Sections, in order:
// resolver, media types, parameters, content, operations, loader (build_spec last).
//
// Non-obvious choices: nothing here fails the load; every fault of one operation becomes a
// load problem of that operation and the rest of the document loads. A reference's pointer is a
// URI fragment, so it is percent-decoded before "~1"/"~0" are unescaped, as every other reader of
// references does (real documents write "#/paths/~1v2~1keys~1%7Bid%7D/..."). Small schemas are
// hydrated once per load and cached by their text, because the same "$ref" wrapper recurs across
// many operations.
#include "core/document/loader.h"


#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/stack.h"
#include "json/reader.h"
#include "json/writer.h"
#include "core/document/dynamic_anchors.h"
#include "core/document/hydration.h"
#include "tessaly-referencing/path.h"
#include "url/url.h"

namespace quorvela::core::inline document {

namespace {

constexpr JsonTypeBits kObjectBits{tessaly::JsonType::Object};
constexpr JsonTypeBits kStringBits{tessaly::JsonType::String};
constexpr JsonTypeBits kBooleanBits{tessaly::JsonType::Boolean};

// Referenced files larger than this are refused like files that cannot be read.
constexpr std::size_t kMaxReferencedFileBytes = 64u << 20;

std::optional<json::ValueRef> member(json::ValueRef v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  return v.find(key);
}

std::optional<std::string_view> string_member(json::ValueRef v, std::string_view key) {
  auto m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

bool has_scheme_prefix(std::string_view s) {
  const std::size_t colon = s.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = s[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

// The path without its last component ("a/b.json" -> "a", "b.json" -> "", "/x" -> "/").
std::string parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::optional<std::string> read_small_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string data;
  // Read into the data itself: a buffer on the stack would take a small thread's caller past
  // what it has before anything could switch to a segment.
  constexpr std::size_t kChunk = 65536;
  bool ok = true;
  while (true) {
    const std::size_t size = data.size();
    data.resize(size + kChunk);
    const std::size_t n = std::fread(data.data() + size, 1, kChunk, f);
    data.resize(size + n);
    if (data.size() > kMaxReferencedFileBytes) {
      ok = false;
      break;
    }
    if (n < kChunk) {
      ok = std::ferror(f) == 0;
      break;
    }
  }
  std::fclose(f);
  if (!ok) return std::nullopt;
  return data;
}

}  // namespace

// ---------------------------------------------------------------------------- resolver

namespace {

// The values a small schema (at most kSmallNodes, is_small) is made of, and the values its
// references lead to in its document. A schema refers into itself when one of the second is one
// of the first: its hydration then depends on where it stands, not only on what it holds (see
// hydrate). The targets follow from the text alone (every reference is a pointer into the one
// document), so the copies cached by text keep them, and a schema of the same text asks only
// whether it holds one of them. Nothing here allocates: small schemas are asked on every use.
constexpr std::size_t kSmallNodes = 16;
struct SmallValues {
  std::array<const void*, kSmallNodes> ids;
  std::size_t size = 0;
  bool holds_any_of(const SmallValues& other) const {
    for (std::size_t i = 0; i < other.size; ++i) {
      if (std::find(ids.begin(), ids.begin() + size, other.ids[i]) != ids.begin() + size) {
        return true;
      }
    }
    return false;
  }
};

// The values of the small `schema`, and (with `document`) the targets of its references.
void read_small_schema(json::ValueRef schema, SmallValues& own, SmallValues* targets,
                       json::ValueRef document) {
  std::array<json::ValueRef, kSmallNodes> work;
  std::size_t pending = 0;
  work[pending++] = schema;
  while (pending > 0 && own.size < own.ids.size()) {
    const json::ValueRef v = work[--pending];
    own.ids[own.size++] = v.id();
    if (v.is_object()) {
      for (auto m : v.members()) {
        if (pending == work.size()) break;
        if (targets != nullptr && m.key() == "$ref" && m.value().is_string() &&
            targets->size < targets->ids.size()) {
          if (auto target = referencing::lookup_local_reference(document, m.value().as_string())) {
            targets->ids[targets->size++] = target->id();
          }
        }
        work[pending++] = m.value();
      }
    } else if (v.is_array()) {
      for (json::ValueRef item : v.items()) {
        if (pending == work.size()) break;
        work[pending++] = item;
      }
    }
  }
}

// A small schema's copy, kept by its text, with the targets of its references.
struct SmallCopy {
  base::Result<json::Value, HydrationError> copy;
  SmallValues targets;
};

}  // namespace

struct RefResolver::Cache {
  StringMap<std::unique_ptr<DocumentScope>> files;
  StringMap<SmallCopy> hydrated;
  HydrationMemo hydration;
  // Per document of the load (OpenAPI 3.1 only): its repeated dynamic anchors, found once.
  std::unordered_map<const DocumentScope*, std::vector<RepeatedAnchor>> repeated_anchors;
  // The copies that refer into their own schema (hydrate's `into_itself`), kept alive so that an
  // address stands for one copy for the whole load.
  std::vector<json::Value> into_themselves;
  std::unordered_set<const void*> into_themselves_ids;
};

namespace {

// Counts nodes up to `limit`; true when the value has at most that many.
bool is_small(json::ValueRef v, int& budget) {
  if (--budget < 0) return false;
  if (v.is_object()) {
    for (auto m : v.members()) {
      if (!is_small(m.value(), budget)) return false;
    }
  } else if (v.is_array()) {
    for (auto item : v.items()) {
      if (!is_small(item, budget)) return false;
    }
  }
  return true;
}

// Appends a text that only values of equal content share: each kind's tag, then sizes and raw
// texts (a number as written), depth first. Cheaper than writing JSON, which escapes.
void append_content_key(json::ValueRef v, std::string& out) {
  auto text = [&out](std::string_view t) {
    out += std::to_string(t.size());
    out.push_back(':');
    out.append(t);
  };
  switch (v.kind()) {
    case json::Kind::Null:
      out.push_back('n');
      return;
    case json::Kind::Bool:
      out.push_back(v.as_bool() ? 't' : 'f');
      return;
    case json::Kind::Number:
      out.push_back('d');
      text(v.number_text());
      return;
    case json::Kind::String:
      out.push_back('s');
      text(v.as_string());
      return;
    case json::Kind::Array:
      out.push_back('[');
      for (json::ValueRef item : v.items()) append_content_key(item, out);
      out.push_back(']');
      return;
    case json::Kind::Object:
      out.push_back('{');
      for (auto m : v.members()) {
        text(m.key());
        append_content_key(m.value(), out);
      }
      out.push_back('}');
      return;
  }
}

}  // namespace

base::Result<json::Value, ProblemKind> RefResolver::traced_schema(json::ValueRef schema,
                                                                   const DocumentScope& scope) {
  base::Result<json::Value, HydrationError> copy = [&] {
    int budget = static_cast<int>(kSmallNodes);
    // Hydrated where it stands: a large schema, or a small one that refers into itself (another
    // schema of the same text elsewhere refers into that one, not into itself).
    const auto in_place = [&] {
      bool into_itself = false;
      auto result =
          core::hydrate(scope.root.share(schema), scope.root, &cache_->hydration, &into_itself);
      if (into_itself && result.ok()) {
        cache_->into_themselves.push_back(result.value());
        cache_->into_themselves_ids.insert(result.value().id());
      }
      return result;
    };
    if (!is_small(schema, budget)) return in_place();
    std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(&scope));
    key.push_back(' ');
    // Small values only: the recursion stays shallow.
    append_content_key(schema, key);
    SmallValues own;
    if (auto it = cache_->hydrated.find(key); it != cache_->hydrated.end()) {
      if (it->second.targets.size == 0) return it->second.copy;
      read_small_schema(schema, own, nullptr, scope.root);
      return own.holds_any_of(it->second.targets) ? in_place() : it->second.copy;
    }
    SmallValues targets;
    read_small_schema(schema, own, &targets, scope.root);
    if (own.holds_any_of(targets)) return in_place();
    auto result = core::hydrate(scope.root.share(schema), scope.root, &cache_->hydration);
    cache_->hydrated.emplace(std::move(key), SmallCopy{result, targets});
    return result;
  }();
  if (!copy.ok()) return base::err(ProblemKind::from_hydration(std::move(copy).error()));
  // Only 2020-12 schemas declare dynamic anchors; most documents declare none, and then the walk
  // of the document is all this costs.
  if (version_ != SpecVersion::OpenApi31) return std::move(copy).value();
  auto [at, first] = cache_->repeated_anchors.try_emplace(&scope);
  if (first) at->second = repeated_dynamic_anchors(scope.root);
  if (const RepeatedAnchor* reached = reached_repeated_anchor(schema, scope.root, at->second)) {
    return base::err(ProblemKind::repeated_dynamic_anchor(reached->name, reached->places));
  }
  return std::move(copy).value();
}

bool RefResolver::reads_own_places(const json::Value& traced) const {
  return !cache_->into_themselves_ids.empty() && cache_->into_themselves_ids.contains(traced.id());
}

RefResolver::RefResolver(const json::Value& document, SpecVersion version,
                         std::optional<std::string_view> location, SchemaPreparer& preparer)
    : root_(std::make_unique<DocumentScope>()),
      cache_(std::make_unique<Cache>()),
      version_(version),
      preparer_(preparer) {
  root_->root = document;
  preparer_.begin_document(document);
  if (location) {
    if (has_scheme_prefix(*location)) {
      // A document fetched from a URL may not make us read local files.
      root_->files_allowed = false;
      root_->directory = std::string(*location);
    } else {
      std::error_code ec;
      const std::string loc(*location);
      // A location naming the document file itself stands for the file's directory.
      root_->directory =
          std::filesystem::is_regular_file(loc, ec) ? parent_of(loc) : loc;
    }
  } else {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (!ec) root_->directory = cwd.string();
  }
}

RefResolver::~RefResolver() = default;

base::Result<Resolved, ProblemKind> RefResolver::resolve_ref(json::ValueRef ref,
                                                             const DocumentScope& scope) {
  if (!ref.is_string()) return base::err(ProblemKind::non_string_reference(json::to_string(ref)));
  const std::string_view text = ref.as_string();
  if (text.starts_with("#")) {
    // The pointer is a URI fragment: percent-escapes are decoded before "~1" and "~0".
    if (auto found = referencing::lookup_local_reference(scope.root, text)) {
      return Resolved{scope.root.share(*found), &scope};
    }
    return base::err(ProblemKind::unresolvable_reference(text.substr(1)));
  }
  if (text.starts_with("http://") || text.starts_with("https://")) {
    // Problems are shown to users: credentials in a URL never reach them.
    return base::err(ProblemKind::unsupported_reference(url::redact_userinfo(text)));
  }
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos || !scope.files_allowed) {
    return base::err(ProblemKind::unsupported_reference(text));
  }
  const std::string_view file = text.substr(0, hash);
  const std::string_view fragment = text.substr(hash + 1);
  std::string path;
  if (file.starts_with("/")) {
    path = file;
  } else {
    path = scope.directory;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(file);
  }
  auto it = cache_->files.find(path);
  if (it == cache_->files.end()) {
    const auto data = read_small_file(path);
    if (!data) return base::err(ProblemKind::referenced_file(fragment, path, "Can't open file"));
    ++files_read_;
    auto parsed = json::parse(*data);
    if (!parsed.ok()) {
      return base::err(
          invalid_referenced_json_problem(fragment, std::string(path)));
    }
    auto entry = std::make_unique<DocumentScope>();
    entry->root = std::move(parsed).value();
    entry->directory = parent_of(path);
    it = cache_->files.emplace(path, std::move(entry)).first;
  }
  const DocumentScope& target = *it->second;
  if (auto found = referencing::lookup_fragment(target.root, fragment)) {
    return Resolved{target.root.share(*found), &target};
  }
  return base::err(ProblemKind::unresolvable_reference(fragment));
}

// ---------------------------------------------------------------------------- media types

std::pair<std::string_view, std::string_view> mime_parts(const mediatype::MediaType& media_type) {
  return {media_type.type(), media_type.subtype()};
}

bool is_json_media_type(std::string_view type, std::string_view subtype) noexcept {
  if (type == "text") return subtype == "json";
  if (type == "application") {
    return subtype == "json" || subtype == "jwt" || subtype == "x-json" ||
           subtype == "jose+jwe" || (subtype.size() > 4 && subtype.ends_with("+json"));
  }
  return false;
}

int media_type_specificity(const mediatype::MediaType& media_type) noexcept {
  return (media_type.type() != "*" ? 1 : 0) + (media_type.subtype_without_suffix() != "*" ? 1 : 0);
}

bool is_plain_text_media_type(std::string_view text) noexcept {
  if (!text.starts_with("text/")) return false;
  const std::string_view subtype = text.substr(5);
  if (subtype == "json" || subtype == "yaml" || subtype == "xml") return false;
  return !(text.ends_with("+json") || text.ends_with("+yaml") || text.ends_with("+xml"));
}

// ---------------------------------------------------------------------------- parameters

void insert_parameter(std::vector<Parameter>& list, Parameter parameter) {
  for (auto& existing : list) {
    if (existing.family == parameter.family && existing.location == parameter.location &&
        existing.key() == parameter.key()) {
      existing = std::move(parameter);
      return;
    }
  }
  list.push_back(std::move(parameter));
}

namespace {

SchemaUse use_of(ParameterLocation location) {
  switch (location) {
    case ParameterLocation::Path:
      return SchemaUse::PathParameter;
    case ParameterLocation::Query:
      return SchemaUse::QueryParameter;
    case ParameterLocation::Header:
      return SchemaUse::HeaderParameter;
    case ParameterLocation::Cookie:
      return SchemaUse::CookieParameter;
    case ParameterLocation::FormData:
      return SchemaUse::FormDataParameter;
    case ParameterLocation::Body:
      return SchemaUse::SwaggerBody;
  }
  return SchemaUse::PathParameter;
}

// Keeps what preparation made: the descriptor then holds the schema as compiled and reads the
// shared slot layout until it counts its first event.
template <typename Descriptor>
void attach_prepared(Descriptor& d, std::shared_ptr<const PreparedSchema> prepared) {
  if (prepared) {
    d.schema = prepared->schema;
    d.keyword_map = CoverageSlots(&prepared->layout);
  }
  d.prepared = std::move(prepared);
}

// Hands the parameter's schema to preparation and fills in what came back.
base::Result<Parameter, ProblemKind> prepare_parameter(RefResolver& resolver, Parameter p,
                                                       std::uint8_t draft) {
  PreparationRequest request;
  request.use = use_of(p.location);
  request.family = p.family;
  request.name = p.name;
  request.media_type = p.media_type;
  if (p.location == ParameterLocation::Body && resolver.form_media_type) {
    request.form_media_type = *resolver.form_media_type;
  }
  request.schema = p.schema;
  request.reads_own_places = resolver.reads_own_places(p.schema);
  request.draft_index = draft;
  request.style = p.style;
  request.explode = p.explode;
  request.collection_format = p.collection_format;
  auto prepared = resolver.preparer().prepare(request);
  if (!prepared.ok()) return base::err(std::move(prepared).error());
  attach_prepared(p, std::move(prepared).value());
  return p;
}

std::optional<std::uint8_t> parse_style(json::ValueRef v, bool path, ProblemKind& problem) {
  const auto text = string_member(v, "style");
  if (!text) return 0;
  static constexpr std::string_view kPath[] = {"simple", "label", "matrix"};
  static constexpr std::string_view kQuery[] = {"form", "spaceDelimited", "pipeDelimited",
                                                "deepObject"};
  if (path) {
    for (std::uint8_t i = 0; i < 3; ++i) {
      if (*text == kPath[i]) return i;
    }
  } else {
    for (std::uint8_t i = 0; i < 4; ++i) {
      if (*text == kQuery[i]) return i;
    }
  }
  problem = ProblemKind::invalid_value(*text, "style");
  return std::nullopt;
}

std::optional<CollectionFormat> parse_collection_format(json::ValueRef v, bool multi,
                                                        ProblemKind& problem) {
  const auto text = string_member(v, "collectionFormat");
  if (!text) return CollectionFormat::Csv;
  if (*text == "csv") return CollectionFormat::Csv;
  if (*text == "ssv") return CollectionFormat::Ssv;
  if (*text == "tsv") return CollectionFormat::Tsv;
  if (*text == "pipes") return CollectionFormat::Pipes;
  if (multi && *text == "multi") return CollectionFormat::Multi;
  problem = ProblemKind::invalid_value(*text, "collectionFormat");
  return std::nullopt;
}

constexpr std::string_view kSwaggerKeywords[] = {
    "type",      "format",    "items",       "maximum",  "exclusiveMaximum", "minimum",
    "exclusiveMinimum", "maxLength", "minLength", "pattern", "maxItems", "minItems",
    "uniqueItems", "enum", "multipleOf", "x-nullable"};
constexpr std::string_view kSwaggerFormKeywords[] = {
    "format",   "items",    "collectionFormat", "maximum",  "exclusiveMaximum",
    "minimum",  "exclusiveMinimum", "maxLength", "minLength", "pattern", "maxItems",
    "minItems", "uniqueItems", "enum", "multipleOf", "x-nullable"};

// A schema object made of the parameter's own schema keywords, self-contained.
template <std::size_t N>
base::Result<json::Value, HydrationError> swagger_parameter_schema(
    ScopedValue parameter, const std::string_view (&keywords)[N], bool add_type) {
  json::Builder b;
  b.adopt(parameter.scope->root);
  std::vector<std::pair<std::string_view, json::ValueRef>> members;
  for (std::string_view k : keywords) {
    if (auto v = parameter.value.find(k)) members.emplace_back(k, *v);
  }
  if (add_type) {
    if (auto t = parameter.value.find("type")) members.emplace_back("type", *t);
  }
  const json::Value schema = b.finish(b.object(members));
  return core::hydrate(schema, parameter.scope->root);
}

}  // namespace

base::Result<Parameter, ProblemKind> parse_parameter(RefResolver& resolver, ScopedValue scoped) {
  const json::ValueRef v = scoped.value;
  const auto name = member(v, "name");
  if (!name) return base::err(ProblemKind::missing_key("name", kStringBits));
  if (!name->is_string()) return base::err(ProblemKind::wrong_type("name", kStringBits));
  const auto in_value = member(v, "in");
  if (!in_value) return base::err(ProblemKind::missing_key("in", kStringBits));
  if (!in_value->is_string()) return base::err(ProblemKind::wrong_type("in", kStringBits));
  const std::string_view in = in_value->as_string();
  const DocumentScope& scope = *scoped.scope;
  const std::uint8_t draft = draft_index(resolver.version());

  Parameter p;
  p.name = name->as_string();
  ProblemKind problem;
  if (resolver.version() != SpecVersion::Swagger2) {
    p.family = ParameterFamily::OpenApi3;
    if (in == "path") {
      p.location = ParameterLocation::Path;
    } else if (in == "query") {
      p.location = ParameterLocation::Query;
    } else if (in == "header") {
      p.location = ParameterLocation::Header;
    } else if (in == "cookie") {
      p.location = ParameterLocation::Cookie;
    } else {
      return base::err(ProblemKind::invalid_value(in, "in"));
    }
    const auto schema = member(v, "schema");
    if (!schema) {
      // "content" is OpenAPI 3's other way to describe a parameter, one the loader does not
      // trace: the problem names it, where "schema is missing" would read as a broken document.
      if (member(v, "content")) {
        return base::err(ProblemKind::unsupported_parameter_content());
      }
      return base::err(ProblemKind::missing_key("schema", std::nullopt));
    }
    auto hydrated = resolver.traced_schema(*schema, scope);
    if (!hydrated.ok()) return base::err(std::move(hydrated).error());
    p.schema = std::move(hydrated).value();
    if (p.location == ParameterLocation::Path || p.location == ParameterLocation::Query) {
      const auto style = parse_style(v, p.location == ParameterLocation::Path, problem);
      if (!style) return base::err(std::move(problem));
      p.style = *style;
    }
    const auto explode = member(v, "explode");
    if (!explode) {
      p.explode = p.location == ParameterLocation::Query || p.location == ParameterLocation::Cookie;
    } else if (explode->is_bool()) {
      p.explode = explode->as_bool();
    } else {
      return base::err(ProblemKind::wrong_type("explode", kBooleanBits));
    }
    return prepare_parameter(resolver, std::move(p), draft);
  }

  p.family = ParameterFamily::Swagger;
  if (in == "path" || in == "query" || in == "header" || in == "formData") {
    const bool form = in == "formData";
    p.location = in == "path"     ? ParameterLocation::Path
                 : in == "query"  ? ParameterLocation::Query
                 : in == "header" ? ParameterLocation::Header
                                  : ParameterLocation::FormData;
    auto schema = form ? swagger_parameter_schema(scoped, kSwaggerFormKeywords, true)
                       : swagger_parameter_schema(scoped, kSwaggerKeywords, false);
    if (!schema.ok()) return base::err(ProblemKind::from_hydration(std::move(schema).error()));
    p.schema = std::move(schema).value();
    const bool multi = p.location == ParameterLocation::Query || form;
    const auto format = parse_collection_format(v, multi, problem);
    if (!format) return base::err(std::move(problem));
    p.collection_format = *format;
    return prepare_parameter(resolver, std::move(p), 0);
  }
  if (in == "body") {
    p.location = ParameterLocation::Body;
    const auto schema = member(v, "schema");
    if (!schema) return base::err(ProblemKind::missing_key("schema", std::nullopt));
    auto hydrated = resolver.traced_schema(*schema, scope);
    if (!hydrated.ok()) return base::err(std::move(hydrated).error());
    p.schema = std::move(hydrated).value();
    p.media_type = resolver.body_media_type;
    return prepare_parameter(resolver, std::move(p), 0);
  }
  return base::err(ProblemKind::invalid_value(in, "in"));
}

namespace {

// The "pattern" members that preparation had to leave out of a schema, as load problems: the
// schema loaded and is traced, but those patterns are never checked, and only a problem says so.
void note_pattern_problems(const PreparedSchema* prepared, std::vector<ProblemKind>& problems) {
  if (prepared == nullptr) return;
  for (const PatternProblem& p : prepared->pattern_problems) {
    problems.push_back(ProblemKind::invalid_pattern(p.location, p.reason));
  }
}

// Names the part of the operation in the problems from `first` on that do not name one yet, so
// that a report can say which parameter, body or response was lost.
void name_part(std::vector<ProblemKind>& problems, std::size_t first, std::string_view where) {
  if (where.empty()) return;
  for (std::size_t i = first; i < problems.size(); ++i) {
    if (problems[i].where.empty()) problems[i].where = where;
  }
}

// `query parameter "limit"`, with the document's own "in" text; less when the element lacks
// either member.
std::string parameter_label(json::ValueRef element) {
  const auto name = string_member(element, "name");
  const auto in = string_member(element, "in");
  std::string label;
  if (in) {
    label += *in;
    label += " ";
  }
  if (name) {
    label += "parameter \"";
    label += *name;
    label += "\"";
  } else if (in) {
    label += "parameter";
  }
  return label;
}

// One element of a "parameters" array: follows a "$ref", parses, inserts.
void parameter_intake(RefResolver& resolver, Operation& operation, ScopedValue v,
                      std::vector<ProblemKind>& problems) {
  if (auto ref = member(v.value, "$ref")) {
    auto target = resolver.resolve_ref(*ref, *v.scope);
    if (!target.ok()) {
      problems.push_back(std::move(target).error());
      return;
    }
    v = ScopedValue{target->value, target->scope};
  }
  const std::size_t first = problems.size();
  auto parsed = parse_parameter(resolver, v);
  if (!parsed.ok()) {
    problems.push_back(std::move(parsed).error());
  } else {
    note_pattern_problems(parsed->prepared.get(), problems);
    insert_parameter(operation.parameters, std::move(parsed).value());
  }
  name_part(problems, first, parameter_label(v.value));
}

}  // namespace

void parse_parameters(RefResolver& resolver, Operation& operation, ScopedValue operation_value,
                      std::vector<ProblemKind>& problems) {
  const auto list = member(operation_value.value, "parameters");
  if (!list || !list->is_array()) return;
  for (json::ValueRef element : list->items()) {
    parameter_intake(resolver, operation, ScopedValue{element, operation_value.scope}, problems);
  }
}

namespace {

// The variables of a path template, in order of appearance, repeats included: the text after
// each "{" up to the next "}" (or the end of the template); "{}" names none.
std::vector<std::string_view> template_variables(std::string_view template_text) {
  std::vector<std::string_view> names;
  std::size_t i = 0;
  while ((i = template_text.find('{', i)) != std::string_view::npos) {
    const std::size_t close = template_text.find('}', i + 1);
    const std::string_view name = template_text.substr(
        i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
    i = close == std::string_view::npos ? template_text.size() : close + 1;
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// A declared path parameter that the template does not name stays in the operation, but no
// request can ever set it, so its coverage can never grow: only a problem tells the user why.
void check_declared_path_parameters(const Operation& operation, std::string_view template_text,
                                    std::vector<ProblemKind>& problems) {
  const std::vector<std::string_view> names = template_variables(template_text);
  for (const Parameter& p : operation.parameters) {
    if (p.location != ParameterLocation::Path) continue;
    if (std::find(names.begin(), names.end(), p.name) != names.end()) continue;
    problems.push_back(ProblemKind::path_parameter_not_in_template(p.name, template_text));
  }
}

}  // namespace

void implicit_path_parameters(RefResolver& resolver, Operation& operation,
                              std::string_view template_text) {
  for (const std::string_view name : template_variables(template_text)) {
    const bool declared =
        std::any_of(operation.parameters.begin(), operation.parameters.end(), [&](const auto& p) {
          return p.location == ParameterLocation::Path && p.name == name;
        });
    if (declared) continue;
    static const json::Value kStringSchema = [] {
      json::Builder b;
      return b.finish(b.object({{"type", b.string("string")}}));
    }();
    Parameter p;
    p.family = resolver.version() == SpecVersion::Swagger2 ? ParameterFamily::Swagger
                                                           : ParameterFamily::OpenApi3;
    p.location = ParameterLocation::Path;
    p.name = std::string(name);
    p.schema = kStringSchema;
    const std::uint8_t draft =
        p.family == ParameterFamily::Swagger ? 0 : draft_index(resolver.version());
    auto prepared = prepare_parameter(resolver, std::move(p), draft);
    if (prepared.ok()) insert_parameter(operation.parameters, std::move(prepared).value());
  }
}

// ---------------------------------------------------------------------------- content

std::vector<MediaTypeEntry> parse_content(ScopedValue object, RefResolver& resolver,
                                          std::vector<ProblemKind>& problems) {
  std::vector<MediaTypeEntry> entries;
  const auto content = member(object.value, "content");
  if (!content || !content->is_object()) return entries;
  entries.reserve(content->size());
  const DocumentScope& scope = *object.scope;
  for (auto m : content->members()) {
    const std::string_view key = m.key();
    const json::ValueRef media = m.value();
    if (!media.is_object() || media.empty()) continue;
    const auto schema = media.find("schema");
    if (!schema) continue;
    auto parsed = mediatype::parse(key);
    if (!parsed.ok()) {
      problems.push_back(ProblemKind::invalid_value(key, "content"));
      continue;
    }
    // Keys that differ in their parameters are entries of their own; keys that parse alike
    // (the same essence and parameters, whatever their case or spacing) are one.
    const auto duplicate = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
      return e.media_type.essence() == parsed->essence() &&
             e.media_type.parameters().size() == parsed->parameters().size() &&
             mediatype::carries_parameters(e.media_type, *parsed);
    });
    if (duplicate != entries.end()) {
      std::string text = "`";
      text.append(key);
      text += "` duplicates `";
      text.append(media_type_label(*duplicate));
      text += "`";
      problems.push_back(ProblemKind::invalid_value(text, "content"));
      continue;
    }
    auto hydrated = resolver.traced_schema(*schema, scope);
    if (!hydrated.ok()) {
      problems.push_back(std::move(hydrated).error());
      continue;
    }
    PreparationRequest request;
    request.use = SchemaUse::ResponseBody;
    request.family = resolver.version() == SpecVersion::Swagger2 ? ParameterFamily::Swagger
                                                                 : ParameterFamily::OpenApi3;
    request.media_type = key;
    request.schema = *hydrated;
    request.reads_own_places = resolver.reads_own_places(*hydrated);
    request.draft_index = draft_index(resolver.version());
    auto prepared = resolver.preparer().prepare(request);
    if (!prepared.ok()) {
      problems.push_back(std::move(prepared).error());
      continue;
    }
    MediaTypeEntry entry;
    entry.media_type = std::move(parsed).value();
    if (!entry.media_type.parameters().empty()) entry.key = std::string(key);
    entry.schema = std::move(hydrated).value();
    attach_prepared(entry, std::move(prepared).value());
    entries.push_back(std::move(entry));
  }
  // An entry keeps its key, parameters and all, only where another entry has its essence: a lone
  // "application/xml; charset=utf-8" is named "application/xml", as it always was.
  for (MediaTypeEntry& entry : entries) {
    if (entry.key.empty()) continue;
    const bool shared = std::any_of(entries.begin(), entries.end(), [&](const auto& other) {
      return &other != &entry && other.media_type.essence() == entry.media_type.essence();
    });
    if (!shared) entry.key.clear();
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return media_type_specificity(a.media_type) > media_type_specificity(b.media_type);
  });
  return entries;
}

// ---------------------------------------------------------------------------- operations

namespace {

void read_identity(Operation& op, json::ValueRef v) {
  if (auto id = string_member(v, "operationId")) op.operation_id = std::string(*id);
  if (auto d = member(v, "deprecated"); d && d->is_bool()) op.deprecated = d->as_bool();
  if (auto tags = member(v, "tags"); tags && tags->is_array()) {
    for (json::ValueRef t : tags->items()) {
      if (t.is_string()) op.tags.emplace_back(t.as_string());
    }
  }
}

void parse_request_body(RefResolver& resolver, Operation& op, ScopedValue v,
                        std::vector<ProblemKind>& problems) {
  auto body = member(v.value, "requestBody");
  if (!body || !body->is_object() || body->empty()) return;
  ScopedValue object{*body, v.scope};
  if (auto ref = body->find("$ref")) {
    auto target = resolver.resolve_ref(*ref, *v.scope);
    if (!target.ok()) {
      problems.push_back(std::move(target).error());
      return;
    }
    if (!target->value.is_object()) {
      problems.push_back(ProblemKind::wrong_type("$ref", kObjectBits));
      return;
    }
    if (target->value.empty()) return;
    object = ScopedValue{target->value, target->scope};
  }
  const auto content = member(object.value, "content");
  if (!content || !content->is_object() || content->empty()) return;
  const DocumentScope& scope = *object.scope;
  for (auto m : content->members()) {
    const json::ValueRef media = m.value();
    if (!media.is_object()) continue;
    const auto schema = media.find("schema");
    if (!schema) continue;
    std::optional<json::ValueRef> encoding;
    if (auto e = media.find("encoding"); e && e->is_object()) encoding = *e;
    const std::size_t first = problems.size();
    const std::string where = "request body " + std::string(m.key());
    auto hydrated = resolver.traced_schema(*schema, scope);
    if (!hydrated.ok()) {
      problems.push_back(std::move(hydrated).error());
      name_part(problems, first, where);
      continue;
    }
    PreparationRequest request;
    request.use = SchemaUse::RequestBody;
    request.family = ParameterFamily::OpenApi3;
    request.media_type = m.key();
    request.encoding = encoding;
    request.schema = *hydrated;
    request.reads_own_places = resolver.reads_own_places(*hydrated);
    request.draft_index = draft_index(resolver.version());
    auto prepared = resolver.preparer().prepare(request);
    if (!prepared.ok()) {
      problems.push_back(std::move(prepared).error());
      name_part(problems, first, where);
      continue;
    }
    Parameter p;
    p.family = ParameterFamily::OpenApi3;
    p.location = ParameterLocation::Body;
    p.media_type = std::string(m.key());
    p.schema = std::move(hydrated).value();
    attach_prepared(p, std::move(prepared).value());
    note_pattern_problems(p.prepared.get(), problems);
    name_part(problems, first, where);
    insert_parameter(op.parameters, std::move(p));
  }
}

void parse_responses(RefResolver& resolver, Operation& op, ScopedValue v,
                     std::vector<ProblemKind>& problems) {
  const auto responses = member(v.value, "responses");
  if (!responses) return;
  if (!responses->is_object()) {
    problems.push_back(ProblemKind::wrong_type("responses", kObjectBits));
    return;
  }
  std::vector<ResponseEntry> entries;
  entries.reserve(responses->size());
  ResponseEntry default_response;
  bool has_default = false;
  // One response that cannot be read costs only itself: the operation keeps the others.
  for (auto m : responses->members()) {
    const std::string where = "response " + std::string(m.key());
    const bool is_default = m.key() == "default";
    StatusPattern status;
    if (!is_default) {
      // A key that is no status pattern leaves out its response alone.
      StatusPatternError error;
      const auto pattern = parse_status_pattern(m.key(), error);
      if (!pattern) {
        problems.push_back(error.bad_length
                               ? ProblemKind::invalid_status_length()
                               : ProblemKind::invalid_status_character(error.character));
        name_part(problems, problems.size() - 1, where);
        continue;
      }
      status = *pattern;
    }
    ScopedValue response{m.value(), v.scope};
    bool unresolved = false;
    if (response.value.is_object() && !response.value.empty()) {
      if (auto ref = response.value.find("$ref")) {
        auto target = resolver.resolve_ref(*ref, *v.scope);
        if (target.ok()) {
          response = ScopedValue{target->value, target->scope};
        } else {
          // Still documented under its status, so its responses are expected ones, but without
          // content: there is no schema to trace its bodies with.
          problems.push_back(std::move(target).error());
          name_part(problems, problems.size() - 1, where);
          unresolved = true;
        }
      }
    }
    ResponseEntry entry;
    entry.description = std::string(string_member(response.value, "description").value_or(""));
    if (!unresolved) {
      const std::size_t first = problems.size();
      entry.content = parse_content(response, resolver, problems);
      name_part(problems, first, where);
      for (const MediaTypeEntry& media : entry.content) {
        const std::size_t mark = problems.size();
        note_pattern_problems(media.prepared.get(), problems);
        name_part(problems, mark, where + " " + std::string(media_type_label(media)));
      }
    }
    entry.status = status;
    if (is_default) {
      default_response = std::move(entry);
      has_default = true;
    } else {
      entries.push_back(std::move(entry));
    }
  }
  sort_by_specificity(entries);
  if (!has_default) {
    default_response = ResponseEntry{};
    default_response.description = "Default";
  }
  op.responses = std::move(entries);
  op.default_response = std::move(default_response);
  op.unexpected_responses.clear();
  op.has_default = has_default;
}

}  // namespace

void parse_operation_v3(PathItem& item, std::string_view key, std::string_view template_text,
                        ScopedValue value, RefResolver& resolver,
                        const std::vector<ScopedValue>& path_parameters) {
  const auto method = http::parse_method(key);
  if (!method) return;
  Operation* op = operation_slot(item, *method);
  if (op == nullptr) return;
  std::vector<ProblemKind> problems;
  read_identity(*op, value.value);
  for (const ScopedValue& p : path_parameters) parameter_intake(resolver, *op, p, problems);
  parse_parameters(resolver, *op, value, problems);
  check_declared_path_parameters(*op, template_text, problems);
  implicit_path_parameters(resolver, *op, template_text);
  parse_request_body(resolver, *op, value, problems);
  parse_responses(resolver, *op, value, problems);
  op->load_problems = std::move(problems);
}

void parse_operation_v2(PathItem& item, std::string_view key, std::string_view template_text,
                        ScopedValue value, RefResolver& resolver,
                        const std::vector<ScopedValue>& path_parameters) {
  const auto method = http::parse_method(key);
  if (!method) return;
  Operation* op = operation_slot(item, *method);
  if (op == nullptr) return;
  std::vector<ProblemKind> problems;
  read_identity(*op, value.value);

  // The media types of the body and form parameters come from "consumes".
  auto consumes = member(value.value, "consumes");
  if (!consumes || !consumes->is_array()) consumes = member(resolver.root_scope().root, "consumes");
  resolver.form_media_type.reset();
  resolver.body_media_type = "application/json";
  if (consumes && consumes->is_array() && !consumes->empty()) {
    bool all_form = true;
    for (json::ValueRef entry : consumes->items()) {
      if (!entry.is_string()) {
        all_form = false;
        break;
      }
      const std::string_view t = entry.as_string();
      if (body_class(t) == BodyClass::Other) {
        all_form = false;
        break;
      }
    }
    if (all_form) resolver.form_media_type = std::string((*consumes)[0].as_string());
    for (json::ValueRef entry : consumes->items()) {
      if (entry.is_string()) {
        resolver.body_media_type = std::string(entry.as_string());
        break;
      }
    }
  }
  for (const ScopedValue& p : path_parameters) parameter_intake(resolver, *op, p, problems);
  parse_parameters(resolver, *op, value, problems);
  resolver.form_media_type.reset();
  resolver.body_media_type = "application/json";
  check_declared_path_parameters(*op, template_text, problems);
  implicit_path_parameters(resolver, *op, template_text);
  parse_responses(resolver, *op, value, problems);
  op->load_problems = std::move(problems);
}

// ---------------------------------------------------------------------------- loader

namespace {

// The versions the loader reads, and how it reads each. An OpenAPI version names its line
// ("3.1") or a release of it ("3.1.0", "3.0.4-rc1": the line and a "."), so "3.10" is none of
// them; Swagger has the one version "2.0". A version the loader does not know is still read by
// the line it begins with ("3.10" and "3.2x" as 3.1, which is what their authors most likely
// meant), and as 3.0 when it begins with none.
struct KnownVersion {
  std::string_view key;
  std::string_view line;
  bool releases;  // the line followed by "." and anything is the same version
  SpecVersion dialect;
};
constexpr KnownVersion kKnownVersions[] = {
    {"swagger", "2.0", false, SpecVersion::Swagger2},
    {"openapi", "3.0", true, SpecVersion::OpenApi30},
    {"openapi", "3.1", true, SpecVersion::OpenApi31},
    // OpenAPI 3.2 keeps the schema dialect of 3.1 (JSON Schema 2020-12).
    {"openapi", "3.2", true, SpecVersion::OpenApi31},
};

// The entry whose line begins the version, and whether the version is that line or a release
// of it.
struct VersionMatch {
  const KnownVersion* entry = nullptr;
  bool exact = false;
};

VersionMatch match_version(std::string_view key, json::ValueRef value) {
  if (!value.is_string()) return {};
  const std::string_view v = value.as_string();
  for (const KnownVersion& known : kKnownVersions) {
    if (known.key != key || !v.starts_with(known.line)) continue;
    const std::string_view rest = v.substr(known.line.size());
    return {&known, rest.empty() || (known.releases && rest.front() == '.')};
  }
  return {};
}

}  // namespace

DocumentVersion read_version(json::ValueRef document) {
  DocumentVersion out;
  if (!document.is_object()) return out;
  // The "swagger" member decides the version whenever it is present, whatever its value.
  const bool swagger = document.find("swagger").has_value();
  out.key = swagger ? "swagger" : "openapi";
  out.dialect = swagger ? SpecVersion::Swagger2 : SpecVersion::OpenApi30;
  out.value = document.find(out.key);
  if (!out.value) return out;
  const VersionMatch match = match_version(out.key, *out.value);
  if (match.entry != nullptr) out.dialect = match.entry->dialect;
  out.known = match.exact;
  return out;
}

SpecVersion detect_version(json::ValueRef document) { return read_version(document).dialect; }

std::optional<std::string> format_server_url(
    std::string_view url, const std::vector<std::pair<std::string, std::string>>& variables) {
  std::string out;
  for (std::size_t i = 0; i < url.size();) {
    const char c = url[i];
    if (c == '{') {
      if (i + 1 < url.size() && url[i + 1] == '{') {
        out.push_back('{');
        i += 2;
        continue;
      }
      const std::size_t close = url.find('}', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view inner = url.substr(i + 1, close - i - 1);
      if (inner.find('{') != std::string_view::npos) return std::nullopt;
      if (const std::size_t colon = inner.find(':'); colon != std::string_view::npos) {
        inner = inner.substr(0, colon);
      }
      const auto it = std::find_if(variables.begin(), variables.end(),
                                   [&](const auto& v) { return v.first == inner; });
      if (it == variables.end()) return std::nullopt;
      out.append(it->second);
      i = close + 1;
      continue;
    }
    if (c == '}') {
      if (i + 1 < url.size() && url[i + 1] == '}') {
        out.push_back('}');
        i += 2;
        continue;
      }
      return std::nullopt;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

namespace {

// The base path of one server object: the path of its URL with its variables' defaults filled
// in; none when it cannot be worked out.
std::optional<std::string> server_base_path(json::ValueRef server) {
  const auto url = string_member(server, "url");
  if (!url) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> variables;
  if (auto vars = member(server, "variables"); vars && vars->is_object()) {
    for (auto m : vars->members()) {
      if (auto def = string_member(m.value(), "default")) {
        variables.emplace_back(std::string(m.key()), std::string(*def));
      }
    }
  }
  const auto formatted = format_server_url(*url, variables);
  if (!formatted) return std::nullopt;
  const std::string_view t = *formatted;
  if (t.starts_with("//")) {
    const std::size_t slash = t.find('/', 2);
    if (slash == std::string_view::npos) return std::nullopt;
    return std::string(t.substr(slash));
  }
  if (t.starts_with("/")) return std::string(t);
  if (auto parsed = url::parse(t); parsed.ok()) {
    if (parsed->scheme() == "http" || parsed->scheme() == "https") {
      const std::string_view path = parsed->pathname();
      return path.empty() ? std::string("/") : std::string(path);
    }
  }
  const std::size_t slash = t.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(t.substr(slash));
}

std::string without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

std::optional<std::string> document_base_path(json::ValueRef document) {
  // Only a known Swagger version, "2.0", has a basePath.
  if (const DocumentVersion v = read_version(document);
      v.known && v.dialect == SpecVersion::Swagger2) {
    if (auto base = string_member(document, "basePath")) return std::string(*base);
    return std::nullopt;
  }
  const auto servers = member(document, "servers");
  if (!servers || !servers->is_array()) return std::nullopt;
  for (json::ValueRef server : servers->items()) {
    if (auto base = server_base_path(server)) return base;
  }
  return std::nullopt;
}

std::vector<std::string> server_base_paths(json::ValueRef servers) {
  std::vector<std::string> bases;
  if (!servers.is_array()) return bases;
  for (json::ValueRef server : servers.items()) {
    auto base = server_base_path(server);
    if (!base) continue;
    std::string path = without_trailing_slashes(*base);
    if (std::find(bases.begin(), bases.end(), path) == bases.end()) bases.push_back(std::move(path));
  }
  return bases;
}

namespace {

// Why the document as a whole is not one the loader reads, if it is not: a file that is no API
// description at all (another format, a web page) otherwise loads as a map without operations
// that nothing flags. These checks never change what loads; they only say why little or nothing
// did.
std::vector<ProblemKind> document_problems(json::ValueRef document) {
  std::vector<ProblemKind> problems;
  if (!document.is_object()) {
    problems.push_back(ProblemKind::document_not_object(json::kind_name(document.kind())));
    return problems;
  }
  const DocumentVersion version = read_version(document);
  if (!version.value) {
    // Not an API description: whether it has "paths" says nothing more.
    problems.push_back(ProblemKind::no_version());
    return problems;
  }
  if (!version.known) {
    problems.push_back(
        ProblemKind::unsupported_version(version.key, json::to_string(*version.value)));
  }
  const auto paths = document.find("paths");
  if (!paths) {
    problems.push_back(ProblemKind::no_paths(""));
  } else if (!paths->is_object()) {
    problems.push_back(ProblemKind::no_paths(json::kind_name(paths->kind())));
  }
  return problems;
}

void mark_shadowed(ApiSpec& spec) {
  struct Note {
    std::string route;
    Method method;
    std::string other;
  };
  std::vector<Note> notes;
  for (const auto& [route, conflict] : spec.conflicts) {
    const PathItem* mine = spec.path_items.find(route);
    std::string other = conflict.shadowing_route;
    const PathItem* theirs = spec.path_items.find(other);
    if (theirs == nullptr) {
      // The router names a route without the trailing "/" that its key may have.
      other.push_back('/');
      theirs = spec.path_items.find(other);
    }
    if (mine == nullptr || theirs == nullptr) continue;
    http::MethodCursor cursor(mine->methods);
    while (auto step = cursor.next()) {
      if (theirs->methods.find(step->first)) notes.push_back({route, step->first, other});
    }
  }
  for (auto& note : notes) {
    if (Operation* op = find_operation(*spec.path_items.find(note.route), note.method)) {
      op->shadowed_by = std::move(note.other);
    }
  }
}

}  // namespace

static ApiSpec build_spec_here(
    const json::Value& document, std::optional<std::string_view> base_path,
    std::optional<std::string_view> location, SchemaPreparer& preparer);

ApiSpec build_spec(const json::Value& document, std::optional<std::string_view> base_path,
                   std::optional<std::string_view> location, SchemaPreparer& preparer) {
  return base::with_stack(base::kDeepWorkStack, [&]() -> decltype(auto) {
    return build_spec_here(document, base_path, location, preparer);
  });
}

static ApiSpec build_spec_here(
    const json::Value& document, std::optional<std::string_view> base_path,
    std::optional<std::string_view> location, SchemaPreparer& preparer) {
  const auto paths = member(document, "paths");
  if (!paths || !paths->is_object()) {
    ApiSpec empty = new_spec(0, base_path, location);
    empty.document_problems = document_problems(document);
    return empty;
  }
  // The base paths: the caller's, which replaces every other; a Swagger 2.0 document's basePath;
  // else every server of the document's list, and a path item's or an operation's own servers
  // in place of the document's for that path item or operation.
  std::optional<std::string> derived;
  std::vector<std::string> document_bases;
  const DocumentVersion declared = read_version(document);
  const bool own_servers =
      !base_path && !(declared.known && declared.dialect == SpecVersion::Swagger2);
  if (own_servers) {
    if (auto servers = member(document, "servers")) document_bases = server_base_paths(*servers);
    if (!document_bases.empty()) derived = document_bases.front();
  } else if (!base_path) {
    derived = document_base_path(document);
  }
  std::optional<std::string_view> chosen = base_path;
  if (!chosen && derived) chosen = *derived;
  ApiSpec spec = new_spec(paths->size(), chosen, location);
  spec.document_problems = document_problems(document);
  if (document_bases.empty()) document_bases.push_back(spec.base_path.value_or(std::string()));
  spec.server_lists.push_back(std::move(document_bases));
  const SpecVersion version = detect_version(document);
  RefResolver resolver(document, version, location, preparer);
  const DocumentScope* root = &resolver.root_scope();
  auto parse = version == SpecVersion::Swagger2 ? parse_operation_v2 : parse_operation_v3;

  // The index in spec.server_lists of the base paths of a value's own servers, added when new;
  // none when it has no servers that give a base path.
  auto servers_of = [&](json::ValueRef value) -> std::optional<std::uint32_t> {
    if (!own_servers) return std::nullopt;
    const auto servers = member(value, "servers");
    if (!servers) return std::nullopt;
    std::vector<std::string> bases = server_base_paths(*servers);
    if (bases.empty()) return std::nullopt;
    auto& lists = spec.server_lists;
    const auto it = std::find(lists.begin(), lists.end(), bases);
    if (it != lists.end()) return static_cast<std::uint32_t>(it - lists.begin());
    lists.push_back(std::move(bases));
    return static_cast<std::uint32_t>(lists.size() - 1);
  };

  std::vector<ScopedValue> path_parameters;
  // The path items of the template being read under other lists of base paths than its own
  // (operations with servers of their own), with their keys.
  std::vector<std::pair<std::uint32_t, std::string>> others;
  for (auto entry : paths->members()) {
    const std::string_view template_text = entry.key();
    const json::ValueRef item_value = entry.value();
    if (!item_value.is_object()) continue;
    path_parameters.clear();
    if (auto params = item_value.find("parameters"); params && params->is_array()) {
      for (json::ValueRef p : params->items()) path_parameters.push_back({p, root});
    }
    // An operation is named by the first base path of its list; its path item is registered
    // under every base path of the list.
    auto register_item = [&](std::uint32_t list) -> PathItem& {
      const std::vector<std::string>& bases = spec.server_lists[list];
      PathItem& item = insert_route(spec, bases.front(), template_text);
      if (bases.size() > 1 || bases.front() != spec.server_lists.front().front()) {
        std::string key = bases.front();
        key += template_text;
        for (std::size_t i = 1; i < bases.size(); ++i) {
          add_route_alias(spec, bases[i], template_text, key);
        }
        if (bases.front() != spec.server_lists.front().front()) {
          auto& named = spec.own_server_routes[std::string(template_text)];
          if (std::find(named.begin(), named.end(), key) == named.end()) named.push_back(key);
        }
      }
      return item;
    };
    const std::uint32_t item_servers = servers_of(item_value).value_or(0);
    PathItem* own = &register_item(item_servers);
    others.clear();
    auto item_for = [&](std::uint32_t list) -> PathItem& {
      if (list == item_servers) return *own;
      for (const auto& [known, key] : others) {
        if (known == list) return *spec.path_items.find(key);
      }
      std::string key = spec.server_lists[list].front();
      key += template_text;
      register_item(list);
      // The insertion may have moved the path items.
      std::string own_key = spec.server_lists[item_servers].front();
      own_key += template_text;
      own = spec.path_items.find(own_key);
      others.emplace_back(list, std::move(key));
      return *spec.path_items.find(others.back().second);
    };
    auto parse_member = [&](std::string_view key, ScopedValue value) {
      std::uint32_t list = item_servers;
      if (own_servers && http::parse_method(key)) list = servers_of(value.value).value_or(list);
      PathItem& item = item_for(list);
      const std::size_t slot = item.methods.size();
      parse(item, key, template_text, value, resolver, path_parameters);
      if (item.methods.size() > slot && item.operations[slot]) item.operations[slot]->servers = list;
    };
    for (auto m : item_value.members()) {
      if (m.key() == "$ref") {
        auto target = resolver.resolve_ref(m.value(), *root);
        // A path item reference that cannot be followed is dropped without a problem.
        if (target.ok() && target->value.is_object()) {
          for (auto t : target->value.members()) {
            parse_member(t.key(), ScopedValue{t.value(), target->scope});
          }
        }
        continue;
      }
      if (!m.value().is_object()) continue;
      parse_member(m.key(), ScopedValue{m.value(), root});
    }
  }
  mark_shadowed(spec);
  return spec;
}

BodyClass body_class(std::string_view media_type) {
  if (is_plain_text_media_type(media_type)) return BodyClass::PlainText;
  auto parsed = mediatype::parse(media_type);
  if (!parsed.ok()) return BodyClass::Other;
  if (parsed->essence() == "application/x-www-form-urlencoded") return BodyClass::Form;
  if (parsed->type() == "multipart") return BodyClass::Multipart;
  return BodyClass::Other;
}

ProblemKind invalid_referenced_json_problem(std::string_view fragment, std::string path) {
  return ProblemKind::referenced_file(fragment, path, "Invalid JSON in referenced file");
}

}  // namespace quorvela::core::document
