#include "core/document/model.h"

#include <algorithm>

#include "base/text.h"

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

std::string response_part_label(std::string_view status, const MediaTypeEntry& entry) {
  return "response " + std::string(status) + " " + std::string(entry.media_type.essence());
}

// ---------------------------------------------------------------------------- model

Operation* operation_slot(PathItem& item, Method method) {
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

void add_fallback_template(ApiSpec& spec, std::string_view route) {
  std::string_view text = route;
  if (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  auto segments = split_path_template(text);
  if (!segments) return;
  spec.fallback_templates.push_back(FallbackTemplate{std::move(*segments), std::string(route)});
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

PathItem& insert_route(ApiSpec& spec, std::string_view template_text) {
  std::string route = route_text(spec, template_text);
  if (auto key = normalize_fragment_key(route)) spec.fragment_variants[*key].push_back(route);

  // A segment with two "{" (escaped pairs count) is not given to the router at all.
  bool flag = false;
  bool multiple = false;
  for (char c : route) {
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
  if (multiple) {
    spec.unroutable[route] = UnroutableReason::MultipleParamsInSegment;
    add_fallback_template(spec, route);
  } else {
    std::string_view key = route;
    if (key.size() > 1 && key.back() == '/') key.remove_suffix(1);
    const router::InsertOutcome outcome = spec.route_table.insert(key, route);
    switch (outcome.status) {
      case router::InsertStatus::Accepted:
        break;
      case router::InsertStatus::Conflict: {
        RouteConflict conflict;
        conflict.shadowing_route = outcome.conflicting;
        const auto mine = split_slash(route);
        const auto theirs = split_slash(outcome.conflicting);
        for (std::size_t i = 0; i < mine.size(); ++i) {
          if (!is_braced(mine[i]) || i >= theirs.size() || !is_braced(theirs[i])) continue;
          const std::string_view a = mine[i].substr(1, mine[i].size() - 2);
          const std::string_view b = theirs[i].substr(1, theirs[i].size() - 2);
          if (a != b) conflict.parameter_names.insert_or_assign(std::string(a), std::string(b));
        }
        spec.conflicts[route] = std::move(conflict);
        add_fallback_template(spec, route);
        break;
      }
      case router::InsertStatus::InvalidParamSegment:
        spec.unroutable[route] = UnroutableReason::MultipleParamsInSegment;
        add_fallback_template(spec, route);
        break;
      case router::InsertStatus::InvalidParam:
        spec.unroutable[route] = UnroutableReason::InvalidParam;
        add_fallback_template(spec, route);
        break;
      case router::InsertStatus::InvalidCatchAll:
        spec.unroutable[route] = UnroutableReason::InvalidCatchAll;
        add_fallback_template(spec, route);
        break;
    }
  }
  if (PathItem* item = spec.path_items.find(route)) return *item;
  return spec.path_items.insert_or_assign(std::move(route), PathItem{}).first->second;
}

// ---------------------------------------------------------------------------- route lookup

std::string_view routing_path(const url::Url& url, std::string& storage) {
  const std::string_view path = url.pathname();
  const auto fragment = url.fragment();
  if (fragment && !fragment->empty()) {
    storage.assign(path);
    storage.push_back('#');
    storage.append(*fragment);
    return storage;
  }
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
    if (failed.empty()) failed.assign((pieces.size() + 1) * (whole.size() + 1), false);
    failed[i * (whole.size() + 1) + off] = true;
  }

  // Matches pieces[i..] against whole[off..]; names appended point into `pieces`.
  bool run(std::size_t i, std::size_t off) {
    const std::size_t mark = params ? params->size() : 0;
    const std::size_t i0 = i, off0 = off;
    auto fail = [&]() {
      if (params) params->resize(mark);
      note_failure(i0, off0);
      return false;
    };
    if (known_failure(i, off)) return false;
    while (true) {
      const std::string_view text = whole.substr(off);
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
      if (next == nullptr || next->text.empty()) return fail();
      // The parameter takes at least one byte; each occurrence of the literal is tried, leftmost
      // first, backtracking when the rest does not match.
      for (std::size_t p = text.find(next->text, 1); p != std::string_view::npos;
           p = text.find(next->text, p + 1)) {
        const std::size_t inner = params ? params->size() : 0;
        if (params) params->emplace_back(param.name, text.substr(0, p));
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

const std::string* lookup_route(const ApiSpec& spec, std::string_view path, PathParams& params) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (const std::string* route = spec.route_table.lookup(path, params)) return route;
  params.clear();
  for (const auto& fallback : spec.fallback_templates) {
    if (match_fallback_template(fallback.segments, path, params)) return &fallback.template_text;
  }
  return nullptr;
}

const std::string* lookup_route(const ApiSpec& spec, const url::Url& url, PathParams& params,
                                std::string& storage) {
  const std::string_view path =
      spec.fragment_variants.empty() ? url.pathname() : routing_path(url, storage);
  return lookup_route(spec, path, params);
}

// ---------------------------------------------------------------------------- result orders

GapSortKey gap_sort_key(GapSortKey gap) noexcept {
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
  const GapSortKey a = gap_sort_key(x);
  const GapSortKey b = gap_sort_key(y);
  if (int c = a.path.compare(b.path); c != 0) return c < 0;
  if (int c = a.method.compare(b.method); c != 0) return c < 0;
  if (a.kind != b.kind) return a.kind < b.kind;
  if (int c = a.parameter.compare(b.parameter); c != 0) return c < 0;
  return a.schema_path.compare(b.schema_path) < 0;
}

bool uncovered_keyword_less(const UncoveredKeywordKey& a, const UncoveredKeywordKey& b) noexcept {
  if (int c = a.path.compare(b.path); c != 0) return c < 0;
  if (int c = a.method.compare(b.method); c != 0) return c < 0;
  if (int c = a.parameter.compare(b.parameter); c != 0) return c < 0;
  return a.schema_path.compare(b.schema_path) < 0;
}

}  // namespace quorvela::core::document
