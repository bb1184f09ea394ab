/*
 * Builds the in-memory model of an API document and answers questions about it: load failures
 * become coded problems with a text form, and path templates become routes that request paths are
 * matched against. Registration and lookup share the tables in ApiSpec, where each base path has a
 * router, fallback templates for routes the router refused or found in conflict, and lists of
 * equivalent routes. Both sides cut one trailing slash, so that rule must change on both together.
 * A lookup yields a route key, which leads through path_items to the operation of the method.
 */
#include "core/document/model.h"

#include <algorithm>

#include "base/text.h"
#include "url/percent.h"

namespace quorvela::core::inline document {

// ---------------------------------------------------------------------------- problems

namespace {

// A problem that carries one text besides its code (a pointer, a reference, a message).
ProblemKind problem_with_text(ProblemKind::Code code, std::string_view text) {
  ProblemKind p;
  p.code = code;
  p.text = text;
  return p;
}

}  // namespace

ProblemKind ProblemKind::missing_key(std::string_view key, std::optional<JsonTypeBits> expected) {
  ProblemKind p;
  p.code = Code::MissingKey;
  p.key = key;
  p.expected = expected;
  return p;
}

ProblemKind ProblemKind::wrong_type(std::string_view key, JsonTypeBits expected) {
  ProblemKind p;
  p.code = Code::WrongType;
  p.key = key;
  p.expected = expected;
  return p;
}

ProblemKind ProblemKind::invalid_value(std::string_view value, std::string_view keyword) {
  ProblemKind p;
  p.code = Code::InvalidValue;
  p.text = value;
  p.key = keyword;
  return p;
}

ProblemKind ProblemKind::unresolvable_reference(std::string_view pointer) {
  return problem_with_text(Code::UnresolvableReference, pointer);
}

ProblemKind ProblemKind::non_string_reference(std::string_view json_text) {
  return problem_with_text(Code::NonStringReference, json_text);
}

ProblemKind ProblemKind::unsupported_reference(std::string_view reference) {
  return problem_with_text(Code::UnsupportedReference, reference);
}

// The fragment goes into `text`, not `key`, since describe writes the place as path#text: fragment
// "/a", path "b.json" and message "m" give "referenced_file b.json#/a: m".
ProblemKind ProblemKind::referenced_file(std::string_view fragment, std::string_view path,
                                         std::string_view message) {
  ProblemKind p;
  p.code = Code::ReferencedFile;
  p.text = fragment;
  p.path = path;
  p.message = message;
  return p;
}

ProblemKind ProblemKind::invalid_status_length() {
  ProblemKind p;
  p.code = Code::InvalidStatusLength;
  return p;
}

ProblemKind ProblemKind::invalid_status_character(char32_t c) {
  ProblemKind p;
  p.code = Code::InvalidStatusCharacter;
  p.character = c;
  return p;
}

ProblemKind ProblemKind::schema_compile(std::string_view message) {
  return problem_with_text(Code::SchemaCompile, message);
}

ProblemKind ProblemKind::schema_compile(std::string_view message, std::string_view location) {
  ProblemKind p = problem_with_text(Code::SchemaCompile, message);
  p.path = std::string(location);
  return p;
}

ProblemKind ProblemKind::from_hydration(HydrationError error) {
  ProblemKind p;
  p.code = Code::Hydration;
  p.hydration = std::move(error);
  return p;
}

ProblemKind ProblemKind::invalid_pattern(std::string_view location, std::string_view reason) {
  ProblemKind p;
  p.code = Code::InvalidPattern;
  p.path = location;
  p.message = reason;
  return p;
}

ProblemKind ProblemKind::path_parameter_not_in_template(std::string_view name,
                                                        std::string_view template_text) {
  ProblemKind p = problem_with_text(Code::PathParameterNotInTemplate, template_text);
  p.key = name;
  return p;
}

ProblemKind ProblemKind::repeated_dynamic_anchor(std::string_view name,
                                                 const std::vector<std::string>& places) {
  std::string list;
  for (std::size_t i = 0; i < places.size(); ++i) {
    // The last place gets " and ", the ones between a comma: with three places, i = 1 tests 2 == 3
    // and adds ", ", then i = 2 tests 3 == 3 and adds " and ", giving "a, b and c".
    if (i > 0) list += i + 1 == places.size() ? " and " : ", ";
    list += places[i];
  }
  ProblemKind p = problem_with_text(Code::RepeatedDynamicAnchor, list);
  p.key = name;
  return p;
}

ProblemKind ProblemKind::unsupported_parameter_content() {
  ProblemKind p;
  p.code = Code::UnsupportedParameterContent;
  return p;
}

ProblemKind ProblemKind::document_not_object(std::string_view type_name) {
  return problem_with_text(Code::DocumentNotObject, type_name);
}

ProblemKind ProblemKind::no_version() {
  ProblemKind p;
  p.code = Code::NoVersion;
  return p;
}

ProblemKind ProblemKind::unsupported_version(std::string_view key, std::string_view json_text) {
  ProblemKind p = problem_with_text(Code::UnsupportedVersion, json_text);
  p.key = key;
  return p;
}

ProblemKind ProblemKind::no_paths(std::string_view type_name) {
  return problem_with_text(Code::NoPaths, type_name);
}

ProblemKind ProblemKind::value_nested_too_deep() {
  ProblemKind p;
  p.code = Code::ValueNestedTooDeep;
  return p;
}

ProblemKind ProblemKind::recording_fault(std::string_view message) {
  return problem_with_text(Code::RecordingFault, message);
}

// The names are string literals, so the view outlives the problem. Without a default case,
// compilers can warn when an enumerator is added without a name.
std::string_view ProblemKind::name() const noexcept {
  switch (code) {
    case Code::MissingKey:
      return "missing_key";
    case Code::WrongType:
      return "wrong_type";
    case Code::InvalidValue:
      return "invalid_value";
    case Code::UnresolvableReference:
      return "unresolvable_reference";
    case Code::NonStringReference:
      return "non_string_reference";
    case Code::UnsupportedReference:
      return "unsupported_reference";
    case Code::ReferencedFile:
      return "referenced_file";
    case Code::InvalidStatusLength:
      return "invalid_status_length";
    case Code::InvalidStatusCharacter:
      return "invalid_status_character";
    case Code::SchemaCompile:
      return "schema_compile";
    case Code::Hydration:
      return "hydration";
    case Code::InvalidPattern:
      return "invalid_pattern";
    case Code::PathParameterNotInTemplate:
      return "path_parameter_not_in_template";
    case Code::DocumentNotObject:
      return "document_not_object";
    case Code::NoVersion:
      return "no_version";
    case Code::UnsupportedVersion:
      return "unsupported_version";
    case Code::NoPaths:
      return "no_paths";
    case Code::ValueNestedTooDeep:
      return "value_nested_too_deep";
    case Code::RecordingFault:
      return "recording_fault";
    case Code::RepeatedDynamicAnchor:
      return "repeated_dynamic_anchor";
    case Code::UnsupportedParameterContent:
      return "unsupported_parameter_content";
  }
  return "";
}

// Begins with the code's name and adds fields chosen by the code, so a new code needs a case here
// as well as in name(). A missing key "id" with no expected type reads "missing_key id".
std::string ProblemKind::describe() const {
  std::string out(name());
  switch (code) {
    case Code::MissingKey:
    case Code::WrongType:
      out += " " + key;
      if (expected) out += " (" + std::to_string(expected->bits()) + ")";
      break;
    case Code::InvalidValue:
      out += " " + key + " " + text;
      break;
    case Code::UnresolvableReference:
    case Code::NonStringReference:
    case Code::UnsupportedReference:
      out += " " + text;
      break;
    case Code::SchemaCompile:
      out += " " + text;
      if (!message.empty()) out += " (" + message + ")";
      break;
    case Code::ReferencedFile:
      out += " " + path + "#" + text + ": " + message;
      break;
    case Code::InvalidStatusLength:
      break;
    case Code::InvalidStatusCharacter:
      out += " ";
      base::append_utf8(out, character);
      break;
    case Code::Hydration:
      out += " " + hydration.message();
      break;
    case Code::InvalidPattern:
      out += " " + path;
      if (!message.empty()) out += " (" + message + ")";
      break;
    case Code::PathParameterNotInTemplate:
    case Code::UnsupportedVersion:
      out += " " + key + " " + text;
      break;
    case Code::RepeatedDynamicAnchor:
      out += " " + key + " at " + text;
      break;
    case Code::DocumentNotObject:
    case Code::NoPaths:
    case Code::RecordingFault:
      if (!text.empty()) out += " " + text;
      break;
    case Code::NoVersion:
    case Code::ValueNestedTooDeep:
    case Code::UnsupportedParameterContent:
      break;
  }
  return out;
}

std::string_view parameter_location_name(ParameterLocation location) noexcept {
  switch (location) {
    case ParameterLocation::Path:
      return "path";
    case ParameterLocation::Query:
      return "query";
    case ParameterLocation::Header:
      return "header";
    case ParameterLocation::Cookie:
      return "cookie";
    case ParameterLocation::Body:
      return "body";
    case ParameterLocation::FormData:
      return "form_data";
  }
  return "";
}

// An OpenAPI 3 body has no parameter name, so it is told by its media type ("request body
// application/json"). Other parameters, and the body of the other family, are told by location and
// name.
std::string parameter_part_label(const Parameter& d) {
  if (d.family == ParameterFamily::OpenApi3 && d.location == ParameterLocation::Body) {
    return "request body " + d.media_type;
  }
  std::string label(d.location == ParameterLocation::FormData
                        ? std::string_view("formData")
                        : parameter_location_name(d.location));
  label += " parameter \"";
  label += d.name;
  label += "\"";
  return label;
}

// The entry's own key wins; the parsed essence stands in when the key is empty. In the first case
// the view points into the entry and must not outlive it.
std::string_view media_type_label(const MediaTypeEntry& entry) noexcept {
  return entry.key.empty() ? entry.media_type.essence() : std::string_view(entry.key);
}

std::string response_part_label(std::string_view status, const MediaTypeEntry& entry) {
  return "response " + std::string(status) + " " + std::string(media_type_label(entry));
}

// ---------------------------------------------------------------------------- model

Operation* operation_slot(PathItem& item, Method method) {
  // The index is taken before the push, which keeps methods and operations parallel: the method at
  // slot i has its operation at operations[i]. A full list gives null and leaves the item
  // unchanged, so the caller must test the result.
  const std::size_t index = item.methods.size();
  if (index >= http::MethodList::kSlots) return nullptr;
  item.methods.push(method);
  if (!item.operations[index]) {
    item.operations[index].emplace();
    item.operations[index]->default_response = ResponseEntry{};
  }
  return &*item.operations[index];
}

const Operation* find_operation(const PathItem& item, Method method) {
  return http::operation_for_method(item.methods, item.operations, method);
}

Operation* find_operation(PathItem& item, Method method) {
  const auto slot = item.methods.find(method);
  if (!slot || !item.operations[*slot]) return nullptr;
  return &*item.operations[*slot];
}

std::size_t ApiSpec::operation_count() const {
  std::size_t n = 0;
  for (const auto& [route, item] : path_items) n += item.methods.size();
  return n;
}

std::size_t ApiSpec::problem_count() const {
  std::size_t n = document_problems.size();
  for (const auto& [route, item] : path_items) {
    for (const auto& op : item.operations) {
      if (op) n += op->load_problems.size();
    }
  }
  return n;
}

ApiSpec new_spec(std::size_t capacity, std::optional<std::string_view> base_path,
                 std::optional<std::string_view> location) {
  ApiSpec spec;
  (void)capacity;  // the insertion-ordered map grows on demand
  // Routes are made by joining base path and template, and templates begin with "/", so trailing
  // slashes would double: "/api/" and "/pets" would give "/api//pets". Here "/api//" becomes
  // "/api" and "/" becomes "", which is still a set base path, not an absent one.
  if (base_path) {
    std::string_view b = *base_path;
    while (!b.empty() && b.back() == '/') b.remove_suffix(1);
    spec.base_path = std::string(b);
  }
  if (location) spec.location = url::redact_userinfo(*location);
  return spec;
}

// ---------------------------------------------------------------------------- route table

std::string_view unroutable_reason_name(UnroutableReason reason) noexcept {
  switch (reason) {
    case UnroutableReason::MultipleParamsInSegment:
      return "multiple_params_in_segment";
    case UnroutableReason::InvalidParam:
      return "invalid_param";
    case UnroutableReason::InvalidCatchAll:
      return "invalid_catch_all";
  }
  return "";
}

// Gives the path a fragment route stands for, or none when there is no "#". The text between "#"
// and its first "/" is dropped: "/a/#/b" and "/a#x/b" both give "/a/b". Without a "/" in the
// fragment only the part before "#" is left: "/a#x" gives "/a".
std::optional<std::string> normalize_fragment_key(std::string_view text) {
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view p = text.substr(0, hash);
  const std::string_view r = text.substr(hash + 1);
  const std::size_t slash = r.find('/');
  if (slash == std::string_view::npos) return std::string(p);
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string key(p);
  key.push_back('/');
  key.append(r.substr(slash + 1));
  return key;
}

// Cuts at each "/" first and reads the braces inside a piece afterwards, so a placeholder cannot
// span a slash: "{a/b}" gives none. A leading "/" makes the first segment an empty literal.
// "/pets/{id}.json" becomes "", "pets" and a mixed segment of parameter id and literal ".json".
std::optional<std::vector<TemplateSegment>> split_path_template(std::string_view text) {
  std::vector<TemplateSegment> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::string_view piece = text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.find('{') == std::string_view::npos) {
      segments.emplace_back(LiteralPiece{std::string(piece)});
    } else {
      std::vector<TemplatePiece> pieces;
      std::string buffer;
      for (std::size_t i = 0; i < piece.size();) {
        if (piece[i] != '{') {
          buffer.push_back(piece[i++]);
          continue;
        }
        if (!buffer.empty()) {
          pieces.emplace_back(LiteralPiece{std::move(buffer)});
          // A moved-from string has no specified content, so it is emptied before it collects the
          // next literal.
          buffer.clear();
        }
        const std::size_t close = piece.find('}', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string name(piece.substr(i + 1, close - i - 1));
        // Two parameters with nothing between them act as one, named after the first.
        if (pieces.empty() || !std::holds_alternative<ParamPiece>(pieces.back())) {
          pieces.emplace_back(ParamPiece{std::move(name)});
        }
        i = close + 1;
      }
      if (!buffer.empty()) pieces.emplace_back(LiteralPiece{std::move(buffer)});
      // A lone parameter is stored unwrapped, so matching can take the whole segment without the
      // backtracking search. In a mixed segment two literals never stand side by side, nor two
      // parameters, and no literal is empty; SegmentMatch relies on this to find where a parameter
      // ends.
      if (pieces.size() == 1) {
        if (auto* l = std::get_if<LiteralPiece>(&pieces[0])) {
          segments.emplace_back(std::move(*l));
        } else {
          segments.emplace_back(std::get<ParamPiece>(std::move(pieces[0])));
        }
      } else {
        segments.emplace_back(MixedPiece{std::move(pieces)});
      }
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

namespace {

std::vector<std::string_view> split_slash(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_braced(std::string_view s) {
  return s.size() >= 2 && s.front() == '{' && s.back() == '}';
}

}  // namespace

std::string route_text(const ApiSpec& spec, std::string_view template_text) {
  std::string route = spec.base_path ? *spec.base_path : std::string();
  route += template_text;
  return route;
}

namespace {

// The text the router matches for a route: its literal bytes as a URL parser writes them in a
// path (the path percent-encode set, upper-case hex), its "{...}" and any "#" as they stand.
std::string routed_text(std::string_view route) {
  std::string out;
  out.reserve(route.size());
  for (const char c : route) {
    const auto byte = static_cast<unsigned char>(c);
    if (c != '{' && c != '}' && c != '#' && url::in_encode_set(url::EncodeSet::Path, byte)) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Applies the same test as routed_text and must change with it, because register_route calls that
// function only when this one returns true. Routes with nothing to encode then need no copy.
bool needs_encoding(std::string_view route) {
  return std::any_of(route.begin(), route.end(), [](char c) {
    return c != '{' && c != '}' && c != '#' &&
           url::in_encode_set(url::EncodeSet::Path, static_cast<unsigned char>(c));
  });
}

// The parameter names of a route in template order, as the router reads them ("{{" and "}}"
// are literal braces; a catch-all's "*" is not part of its name).
std::vector<std::string> parameter_names(std::string_view route) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < route.size(); ++i) {
    if (route[i] != '{') continue;
    if (i + 1 < route.size() && route[i + 1] == '{') {
      ++i;
      continue;
    }
    const std::size_t close = route.find('}', i + 1);
    if (close == std::string_view::npos) break;
    std::string_view name = route.substr(i + 1, close - i - 1);
    if (name.starts_with('*')) name.remove_prefix(1);
    names.emplace_back(name);
    i = close;
  }
  return names;
}

// The routes of one base path: the document's own (the ApiSpec's members) or another.
struct RouteTable {
  // These are references into the ApiSpec or one of its other_bases, not copies. Adding a base
  // inserts into other_bases and can move its elements, so a table is used up before table_for is
  // called for a new base.
  router::Router& router;
  std::vector<FallbackTemplate>& fallbacks;
  StringMap<std::vector<EquivalentRoute>>& equivalents;
};

RouteTable table_for(ApiSpec& spec, std::string_view base) {
  // A spec without a base path owns the routes of base "", so an absent and an empty base path
  // share one set of tables.
  if (base == std::string_view(spec.base_path ? *spec.base_path : std::string_view())) {
    return {spec.route_table, spec.fallback_templates, spec.equivalents};
  }
  auto& others = spec.other_bases;
  auto it = std::find_if(others.begin(), others.end(), [&](const auto& b) { return b.base == base; });
  if (it == others.end()) {
    // Kept longest first, the order in which lookup tries them.
    it = std::find_if(others.begin(), others.end(),
                      [&](const auto& b) { return b.base.size() < base.size(); });
    BaseRoutes routes;
    routes.base = std::string(base);
    it = others.insert(it, std::move(routes));
  }
  return {it->route_table, it->fallback_templates, it->equivalents};
}

void add_fallback(std::vector<FallbackTemplate>& fallbacks, std::string_view routed,
                  const std::string& key) {
  std::string_view text = routed;
  // The slash is cut as lookup cuts it from the request path; otherwise the extra empty segment
  // would keep "/a/" from matching the path "/a". The route "/" keeps its slash. A template that
  // split_path_template cannot read gets no fallback.
  if (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  auto segments = split_path_template(text);
  if (!segments) return;
  fallbacks.push_back(FallbackTemplate{std::move(*segments), key});
}

// Registers `route` for the PathItem `key` in `table`. The registration that names the item
// (route and key alike) also records, as the reports show them, why the router refused it.
void register_route(ApiSpec& spec, RouteTable table, const std::string& route,
                    const std::string& key) {
  const bool names_item = route == key;
  // Once fragment_variants has an entry, URL lookups go through routing_path and see the fragment
  // as part of the path. Aliases are listed too, with their own route text.
  if (auto fragment = normalize_fragment_key(route)) {
    spec.fragment_variants[*fragment].push_back(route);
  }
  std::string encoded;
  if (needs_encoding(route)) encoded = routed_text(route);
  // `routed` views either `encoded` or `route`, so both must stay alive and unchanged to the end.
  // An empty `encoded` can only mean that no encoding was needed.
  const std::string_view routed = encoded.empty() ? std::string_view(route) : encoded;

  // A segment with two "{" (escaped pairs count) is not given to the router at all.
  bool flag = false;
  // A segment such as "{a}-{b}" sets this at its second brace, since `flag` is cleared only at
  // "/"; "/{a}/{b}" does not.
  bool multiple = false;
  for (char c : routed) {
    if (c == '/') {
      flag = false;
    } else if (c == '{') {
      if (flag) {
        multiple = true;
        break;
      }
      flag = true;
    }
  }
  // A route the router cannot take is matched by a fallback template, once however often it is
  // registered.
  auto refuse = [&](UnroutableReason reason) {
    // emplace fails when this route was refused before, and the fallback is then not added again.
    // An alias gets no entry in `unroutable`, so the fallbacks themselves are searched for its
    // key.
    if (names_item) {
      if (!spec.unroutable.emplace(route, reason).second) return;
    } else if (std::any_of(table.fallbacks.begin(), table.fallbacks.end(),
                           [&](const FallbackTemplate& f) { return f.template_text == key; })) {
      return;
    }
    add_fallback(table.fallbacks, routed, key);
  };
  if (multiple) {
    refuse(UnroutableReason::MultipleParamsInSegment);
    return;
  }
  std::string_view router_key = routed;
  // The router gets its keys without the trailing slash, as lookup paths come without it; the
  // value stored with them is `key` as it was written, slash included.
  if (router_key.size() > 1 && router_key.back() == '/') router_key.remove_suffix(1);
  const router::InsertOutcome outcome = table.router.insert(router_key, key);
  switch (outcome.status) {
    case router::InsertStatus::Accepted:
      break;
    case router::InsertStatus::Conflict: {
      // The router goes on holding the earlier route. The new key is listed as its equivalent,
      // with its own parameter names, so that equivalent_operation can still reach methods that
      // only the new path item has.
      const std::string& held = *outcome.conflicting_value;
      if (held == key) break;  // the same path item, registered here already
      auto& equivalents = table.equivalents[held];
      if (std::none_of(equivalents.begin(), equivalents.end(),
                       [&](const EquivalentRoute& e) { return e.route == key; })) {
        equivalents.push_back({key, parameter_names(route)});
      }
      if (!names_item) break;
      RouteConflict conflict;
      std::string_view shadowing = held;
      if (shadowing.size() > 1 && shadowing.back() == '/') shadowing.remove_suffix(1);
      conflict.shadowing_route = std::string(shadowing);
      const auto mine = split_slash(route);
      const auto theirs = split_slash(shadowing);
      // Segments are paired by position, and only pairs that are both wholly in braces and differ
      // in name are kept. With "/pets/{id}" held and "/pets/{petId}" new, the third segments give
      // petId mapped to id.
      for (std::size_t i = 0; i < mine.size(); ++i) {
        if (!is_braced(mine[i]) || i >= theirs.size() || !is_braced(theirs[i])) continue;
        const std::string_view a = mine[i].substr(1, mine[i].size() - 2);
        const std::string_view b = theirs[i].substr(1, theirs[i].size() - 2);
        if (a != b) conflict.parameter_names.insert_or_assign(std::string(a), std::string(b));
      }
      spec.conflicts[route] = std::move(conflict);
      // lookup_in and lookup_route try this fallback only for paths that the router does not find.
      add_fallback(table.fallbacks, routed, key);
      break;
    }
    case router::InsertStatus::InvalidParamSegment:
      refuse(UnroutableReason::MultipleParamsInSegment);
      break;
    case router::InsertStatus::InvalidParam:
      refuse(UnroutableReason::InvalidParam);
      break;
    case router::InsertStatus::InvalidCatchAll:
      refuse(UnroutableReason::InvalidCatchAll);
      break;
  }
}

}  // namespace

PathItem& insert_route(ApiSpec& spec, std::string_view template_text) {
  return insert_route(spec, spec.base_path ? std::string_view(*spec.base_path) : std::string_view(),
                      template_text);
}

// Calling this again with the same base and template returns the existing PathItem with its
// operations instead of replacing it. Route and key are the same string here, which is what marks
// the item's own registration.
PathItem& insert_route(ApiSpec& spec, std::string_view base, std::string_view template_text) {
  std::string route(base);
  route += template_text;
  register_route(spec, table_for(spec, base), route, route);
  if (PathItem* item = spec.path_items.find(route)) return *item;
  return spec.path_items.insert_or_assign(std::move(route), PathItem{}).first->second;
}

// Makes `base` plus template lead to the item stored under `key`. No PathItem is created, so a key
// that path_items lacks finds no operation at lookup.
void add_route_alias(ApiSpec& spec, std::string_view base, std::string_view template_text,
                     const std::string& key) {
  std::string route(base);
  route += template_text;
  register_route(spec, table_for(spec, base), route, key);
}

// ---------------------------------------------------------------------------- route lookup

std::string_view routing_path(const url::Url& url, std::string& storage) {
  const std::string_view path = url.pathname();
  // Either the URL's fragment is joined on, giving "/a#x", or "%23" in the path is turned back
  // into "#", so "/a%23b" gives "/a#b". With a fragment present, "%23" stays as it is. An empty
  // fragment counts as none.
  const auto fragment = url.fragment();
  if (fragment && !fragment->empty()) {
    storage.assign(path);
    storage.push_back('#');
    storage.append(*fragment);
    return storage;
  }
  // Without "%23" the result views the URL itself; in the other cases it views `storage`, so both
  // must outlive it.
  if (path.find("%23") == std::string_view::npos) return path;
  storage.clear();
  for (std::size_t i = 0; i < path.size();) {
    if (path.compare(i, 3, "%23") == 0) {
      storage.push_back('#');
      i += 3;
    } else {
      storage.push_back(path[i++]);
    }
  }
  return storage;
}

namespace {

// Pieces of one segment beyond which a template is not matched at all: the search recurses once
// per parameter of the segment.
constexpr std::size_t kMaxSegmentPieces = 512;

// Matches one segment that mixes literals and parameters. With "{a}-{b}.json" and "x-y-z.json", a
// takes "x" up to the first "-", b takes "y-z" up to ".json", and the search ends at offset 10,
// the full length. A null `params` asks only whether the segment matches. One object serves one
// search, since `failed` belongs to this text and these pieces.
struct SegmentMatch {
  const std::vector<TemplatePiece>& pieces;
  std::string_view whole;
  PathParams* params;
  // (piece index, offset) pairs known not to match, so that backtracking stays polynomial.
  std::vector<bool> failed;

  bool known_failure(std::size_t i, std::size_t off) const {
    return !failed.empty() && failed[i * (whole.size() + 1) + off];
  }
  void note_failure(std::size_t i, std::size_t off) {
    // The grid is allocated at the first failure, so a segment that matches at once costs none.
    // Index and offset can both equal their sizes, when all pieces or all text are used up, hence
    // the + 1 in each dimension.
    if (failed.empty()) failed.assign((pieces.size() + 1) * (whole.size() + 1), false);
    failed[i * (whole.size() + 1) + off] = true;
  }

  // Matches pieces[i..] against whole[off..]; names appended point into `pieces`.
  bool run(std::size_t i, std::size_t off) {
    const std::size_t mark = params ? params->size() : 0;
    // The start values are kept because i and off move on while literals are consumed, and a
    // failure must be recorded under the state that a later call will ask about.
    const std::size_t i0 = i, off0 = off;
    // Undoes the parameters this call added, so a caller that backtracks finds the list as it was.
    auto fail = [&]() {
      if (params) params->resize(mark);
      note_failure(i0, off0);
      return false;
    };
    if (known_failure(i, off)) return false;
    while (true) {
      const std::string_view text = whole.substr(off);
      // Text left over after the last piece is a failure: the segment must be consumed whole.
      if (i == pieces.size()) return text.empty() ? true : fail();
      if (const auto* lit = std::get_if<LiteralPiece>(&pieces[i])) {
        if (!text.starts_with(lit->text)) return fail();
        off += lit->text.size();
        ++i;
        continue;
      }
      const auto& param = std::get<ParamPiece>(pieces[i]);
      if (i + 1 == pieces.size()) {
        if (text.empty()) return fail();
        if (params) params->emplace_back(param.name, text);
        return true;
      }
      const auto* next = std::get_if<LiteralPiece>(&pieces[i + 1]);
      // Templates from split_path_template have a non-empty literal here. Without one there is no
      // mark of where the parameter ends, and an empty one would be found at any offset.
      if (next == nullptr || next->text.empty()) return fail();
      // The parameter takes at least one byte; each occurrence of the literal is tried, leftmost
      // first, backtracking when the rest does not match.
      for (std::size_t p = text.find(next->text, 1); p != std::string_view::npos;
           p = text.find(next->text, p + 1)) {
        const std::size_t inner = params ? params->size() : 0;
        if (params) params->emplace_back(param.name, text.substr(0, p));
        // The literal at p is already matched, so the search goes on two pieces further, just
        // after it. With "{a}-x" and "p-xq-x", the first try gives a = "p" and leaves "q-x", which
        // fails; the next gives a = "p-xq" and ends at offset 6, the full length.
        if (run(i + 2, off + p + next->text.size())) return true;
        if (params) params->resize(inner);
      }
      return fail();
    }
  }
};

}  // namespace

bool match_template_segment(const std::vector<TemplatePiece>& pieces, std::string_view text,
                            PathParams* params) {
  if (pieces.size() > kMaxSegmentPieces) return false;
  SegmentMatch m{pieces, text, params, {}};
  return m.run(0, 0);
}

bool match_fallback_template(const std::vector<TemplateSegment>& segments, std::string_view path,
                             PathParams& params) {
  // Both sides must have the same number of segments. For "/a/{x}", the path "/a" is exhausted
  // while {x} is still to come, and "/a/b/c" is not exhausted after the last segment; both fail.
  // Entries already in `params` are kept, and those added by a failed match are removed.
  const std::size_t mark = params.size();
  std::size_t start = 0;
  bool exhausted = false;
  for (const auto& segment : segments) {
    if (exhausted) {
      params.resize(mark);
      return false;
    }
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (slash == std::string_view::npos) {
      exhausted = true;
    } else {
      start = slash + 1;
    }
    bool ok = true;
    if (const auto* lit = std::get_if<LiteralPiece>(&segment)) {
      ok = piece == lit->text;
    } else if (const auto* param = std::get_if<ParamPiece>(&segment)) {
      // A parameter segment refuses an empty piece, so "/a/" does not match "/a/{x}".
      ok = !piece.empty();
      if (ok) params.emplace_back(param->name, piece);
    } else {
      ok = match_template_segment(std::get<MixedPiece>(segment).pieces, piece, &params);
    }
    if (!ok) {
      params.resize(mark);
      return false;
    }
  }
  if (!exhausted) {
    params.resize(mark);
    return false;
  }
  return true;
}

namespace {

// Whether two fallback templates differ at most in their parameters' names.
bool same_shape(const std::vector<TemplateSegment>& a, const std::vector<TemplateSegment>& b) {
  if (a.size() != b.size()) return false;
  auto same_piece = [](const TemplatePiece& x, const TemplatePiece& y) {
    if (x.index() != y.index()) return false;
    const auto* lx = std::get_if<LiteralPiece>(&x);
    return lx == nullptr || lx->text == std::get<LiteralPiece>(y).text;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].index() != b[i].index()) return false;
    if (const auto* l = std::get_if<LiteralPiece>(&a[i])) {
      if (l->text != std::get<LiteralPiece>(b[i]).text) return false;
    } else if (const auto* m = std::get_if<MixedPiece>(&a[i])) {
      const auto& other = std::get<MixedPiece>(b[i]).pieces;
      if (m->pieces.size() != other.size()) return false;
      for (std::size_t k = 0; k < other.size(); ++k) {
        if (!same_piece(m->pieces[k], other[k])) return false;
      }
    }
  }
  return true;
}

// The operation of `method` in the path item `key`, when it is served under `base`.
inline Operation* operation_under(ApiSpec& spec, const std::string& key, Method method,
                                  std::string_view base) {
  PathItem* item = spec.path_items.find(key);
  if (item == nullptr) return nullptr;
  Operation* op = find_operation(*item, method);
  // With fewer than two server lists there is nothing to tell apart, so the base path is not
  // checked. Otherwise `servers` picks the operation's list, and an operation whose list lacks
  // `base` counts as not there, though its path item was found.
  if (op == nullptr || spec.server_lists.size() < 2) return op;
  const auto& bases = spec.server_lists[op->servers];
  return std::find(bases.begin(), bases.end(), base) != bases.end() ? op : nullptr;
}

// The routes of one base path, read-only.
struct RoutesOf {
  std::string_view base;
  const router::Router& router;
  const std::vector<FallbackTemplate>& fallbacks;
  const StringMap<std::vector<EquivalentRoute>>& equivalents;
};

// The operation of the first equivalent of the held route `key` that has one for the method.
Operation* equivalent_operation(ApiSpec& spec, const RoutesOf& routes, const std::string& key,
                                Method method, PathParams& params, const std::string** route) {
  if (routes.equivalents.empty()) return nullptr;
  const auto it = routes.equivalents.find(key);
  if (it == routes.equivalents.end()) return nullptr;
  for (const EquivalentRoute& other : it->second) {
    Operation* op = operation_under(spec, other.route, method, routes.base);
    if (op == nullptr) continue;
    // The parameters were filled in under the names of the held route, so the names are replaced
    // by position and the values stay. If "/pets/{id}" is held and "/pets/{petId}" has the method,
    // id = 7 becomes petId = 7.
    for (std::size_t i = 0; i < params.size() && i < other.names.size(); ++i) {
      params[i].first = other.names[i];
    }
    if (route != nullptr) *route = &other.route;
    return op;
  }
  return nullptr;
}

// The operation of the first fallback template that matches `path`, or of a later one of the
// same shape that has one for the method.
Operation* fallback_operation(ApiSpec& spec, const RoutesOf& routes, std::string_view path,
                              Method method, PathParams& params, const std::string** route) {
  const auto& fallbacks = routes.fallbacks;
  params.clear();
  for (std::size_t i = 0; i < fallbacks.size(); ++i) {
    if (!match_fallback_template(fallbacks[i].segments, path, params)) continue;
    // The first match settles the shape. Later templates are tried only when they differ in
    // parameter names alone, such as "/{a}-{b}" and "/{x}-{y}", where one may have GET and the
    // other POST.
    for (std::size_t k = i; k < fallbacks.size(); ++k) {
      if (k != i) {
        if (!same_shape(fallbacks[i].segments, fallbacks[k].segments)) continue;
        // The match is run again to fill in the names of this template; the list is emptied first
        // because matching appends.
        params.clear();
        if (!match_fallback_template(fallbacks[k].segments, path, params)) continue;
      }
      if (Operation* op = operation_under(spec, fallbacks[k].template_text, method, routes.base)) {
        if (route != nullptr) *route = &fallbacks[k].template_text;
        return op;
      }
    }
    // A later template of another shape is not tried, even if it would match and has the method.
    // `params` can still hold values here, so it means nothing when the result is null.
    return nullptr;
  }
  return nullptr;
}

// The operation `path` reaches under one base path: the route the router holds, else the first
// fallback template that matches; the operation of the method in it, else in its equivalents.
inline Operation* lookup_in(ApiSpec& spec, const RoutesOf& routes, std::string_view path,
                            Method method, PathParams& params, const std::string** route) {
  // Once the router finds the path, the fallbacks are left out, even when neither the held route
  // nor its equivalents have the method.
  if (const std::string* key = routes.router.lookup(path, params)) {
    if (Operation* op = operation_under(spec, *key, method, routes.base)) {
      if (route != nullptr) *route = key;
      return op;
    }
    return equivalent_operation(spec, routes, *key, method, params, route);
  }
  return fallback_operation(spec, routes, path, method, params, route);
}

// Under each base path, the longest first; the document's own among them by its length.
Operation* lookup_across_bases(ApiSpec& spec, const RoutesOf& own, std::string_view path,
                               Method method, PathParams& params, const std::string** route) {
  bool own_tried = false;
  for (const BaseRoutes& b : spec.other_bases) {
    // Puts the document's own base in its place by length, ahead of another of equal length. With
    // own "/api" and others "/api/v2" and "", the order is "/api/v2", "/api", "", so the more
    // specific base is asked first.
    if (!own_tried && b.base.size() <= own.base.size()) {
      own_tried = true;
      if (Operation* op = lookup_in(spec, own, path, method, params, route)) return op;
    }
    const RoutesOf routes{b.base, b.route_table, b.fallback_templates, b.equivalents};
    // A base whose routes match but lack the method does not end the search; the next base is
    // tried.
    if (Operation* op = lookup_in(spec, routes, path, method, params, route)) return op;
  }
  if (!own_tried) return lookup_in(spec, own, path, method, params, route);
  return nullptr;
}

inline Operation* lookup_path(ApiSpec& spec, std::string_view path, Method method,
                              PathParams& params, const std::string** route) {
  // Mirrors the cut made at registration. The length test keeps "/" from becoming empty.
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const RoutesOf own{spec.base_path ? std::string_view(*spec.base_path) : std::string_view(),
                     spec.route_table, spec.fallback_templates, spec.equivalents};
  if (spec.other_bases.empty()) return lookup_in(spec, own, path, method, params, route);
  return lookup_across_bases(spec, own, path, method, params, route);
}

}  // namespace

// Finds a route by path alone, with no regard to methods or server lists, and returns the path
// item key held inside the spec. Unlike lookup_operation, it asks the document's own base first
// whatever its length, then the others from longest to shortest.
const std::string* lookup_route(const ApiSpec& spec, std::string_view path, PathParams& params) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto in = [&](const router::Router& router,
                const std::vector<FallbackTemplate>& fallbacks) -> const std::string* {
    if (const std::string* route = router.lookup(path, params)) return route;
    params.clear();
    for (const auto& fallback : fallbacks) {
      if (match_fallback_template(fallback.segments, path, params)) return &fallback.template_text;
    }
    return nullptr;
  };
  if (const std::string* route = in(spec.route_table, spec.fallback_templates)) return route;
  for (const BaseRoutes& b : spec.other_bases) {
    if (const std::string* route = in(b.route_table, b.fallback_templates)) return route;
  }
  return nullptr;
}

const std::string* lookup_route(const ApiSpec& spec, const url::Url& url, PathParams& params,
                                std::string& storage) {
  // Only a spec with "#" routes pays for rewriting the path; without them "%23" stays encoded and
  // `storage` is not touched.
  const std::string_view path =
      spec.fragment_variants.empty() ? url.pathname() : routing_path(url, storage);
  return lookup_route(spec, path, params);
}

Operation* lookup_operation(ApiSpec& spec, std::string_view path, Method method,
                            PathParams& params, const std::string** route) {
  return lookup_path(spec, path, method, params, route);
}

Operation* lookup_operation(ApiSpec& spec, const url::Url& url, Method method, PathParams& params,
                            std::string& storage, const std::string** route) {
  const std::string_view path =
      spec.fragment_variants.empty() ? url.pathname() : routing_path(url, storage);
  return lookup_path(spec, path, method, params, route);
}

// ---------------------------------------------------------------------------- result orders

GapSortKey gap_sort_key(GapSortKey gap) noexcept {
  // Fields that do not count for the kind are emptied, so stray values in them cannot reorder gaps
  // of these kinds; other kinds keep all their fields.
  switch (gap.kind) {
    case GapKind::OperationUnseen:
    case GapKind::ResponseUncovered:
      gap.parameter = {};
      gap.schema_path = {};
      break;
    case GapKind::ParameterUncovered:
    case GapKind::ExampleUnseen:
      gap.schema_path = {};
      break;
    default:
      break;
  }
  return gap;
}

bool gap_less(const GapSortKey& x, const GapSortKey& y) noexcept {
  // Both sides are reduced first, which makes two OperationUnseen gaps with the same path and
  // method equal, whatever their other fields hold.
  const GapSortKey a = gap_sort_key(x);
  const GapSortKey b = gap_sort_key(y);
  if (int c = a.path.compare(b.path); c != 0) return c < 0;
  if (int c = a.method.compare(b.method); c != 0) return c < 0;
  // Kinds compare by their enumerator values, so reordering GapKind reorders the results.
  if (a.kind != b.kind) return a.kind < b.kind;
  if (int c = a.parameter.compare(b.parameter); c != 0) return c < 0;
  return a.schema_path.compare(b.schema_path) < 0;
}

// Follows the order of gap_less without a kind. Keys equal in all four fields are not less than
// each other, as sorting requires.
bool uncovered_keyword_less(const UncoveredKeywordKey& a, const UncoveredKeywordKey& b) noexcept {
  if (int c = a.path.compare(b.path); c != 0) return c < 0;
  if (int c = a.method.compare(b.method); c != 0) return c < 0;
  if (int c = a.parameter.compare(b.parameter); c != 0) return c < 0;
  return a.schema_path.compare(b.schema_path) < 0;
}

}  // namespace quorvela::core::document
