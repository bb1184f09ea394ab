// Intake, routing and buffering of interactions; response recording; explicit recording with its
// coverage events.
#include "core/recording/recording.h"

#include <algorithm>
#include <new>

#include "base/ascii.h"
#include "base/stack.h"
#include "core/document/loader.h"
#include "core/recording/journal.h"
#include "core/recording/parameters.h"
#include "core/preparation/preparation.h"
#include "core/recording/query.h"
#include "core/recording/tracing.h"
#include "mediatype/mediatype.h"
#include "xml/parser.h"

namespace quorvela::core::inline recording {

namespace {

bool has_deep_object_query(const Operation& op) {
  return std::any_of(op.parameters.begin(), op.parameters.end(), [](const Parameter& p) {
    return p.family == ParameterFamily::OpenApi3 && p.location == ParameterLocation::Query &&
           p.style == static_cast<std::uint8_t>(QueryStyle::DeepObject);
  });
}

// The first write of a record to an operation: its journal note covers the operation's own
// counters and lists for the rest of the exchange.
void count_hit(Operation& op, double timestamp) {
  if (RecordJournal* journal = active_journal()) journal->note(op);
  if (op.hits == 0) op.first_hit = timestamp;
  ++op.hits;
}

// Lists a problem that recording met in the part `where` of the operation; once per part,
// however many readings recur.
void note_problem(Operation& op, ProblemKind problem, std::string where) {
  problem.where = std::move(where);
  if (std::find(op.load_problems.begin(), op.load_problems.end(), problem) ==
      op.load_problems.end()) {
    op.load_problems.push_back(std::move(problem));
  }
}

// Lists that a reading of the part `where` was left out of every count because the validator
// reached it through more nested references than it follows.
void note_too_deep(Operation& op, std::string where) {
  note_problem(op, ProblemKind::value_nested_too_deep(), std::move(where));
}

// Runs `trace`, the tracing of one part of an exchange, which `where` names. An internal fault of
// the trace (an event without its slot) leaves the reading it met uncounted and the part's other
// readings untraced; it is listed against the part, and the rest of the exchange, and every later
// one, is recorded as usual. Any other internal error still ends the call.
template <typename Where, typename Trace>
void trace_part(Operation& op, Where&& where, Trace&& trace) {
  try {
    trace();
  } catch (const TraceFault& fault) {
    note_problem(op, ProblemKind::recording_fault(fault.what()), where());
  }
}

bool is_request_body_entry(const Parameter& d) {
  return d.family == ParameterFamily::OpenApi3 && d.location == ParameterLocation::Body;
}

// Which of an operation's request-body entries a request's body goes to, decided at the first
// entry met: the entry of the content type's essence whose parameters it carries, else the one of
// its essence without parameters, else the first of its essence, else the narrowest media range
// that covers it. An operation with one entry lets that entry judge the content type itself.
class RequestBodyChoice {
 public:
  RequestBodyChoice(const Operation& op, const Interaction& interaction)
      : op_(op), interaction_(interaction) {}

  // Whether the body goes to another entry than `d` (false for a descriptor that is no OpenAPI 3
  // request body).
  bool passes_over(const Parameter& d) {
    if (!is_request_body_entry(d)) return false;
    if (!decided_) {
      decided_ = true;
      several_ = std::any_of(&d + 1, op_.parameters.data() + op_.parameters.size(),
                             is_request_body_entry);
      if (several_) chosen_ = choose();
    }
    return several_ && chosen_ != &d;
  }

 private:
  const Parameter* choose() const {
    const auto& request = interaction_.request;
    if (!request.body) return nullptr;
    const auto content_type = http::get_header(request.headers, "content-type");
    if (!content_type) return nullptr;
    const auto media = mediatype::parse(*content_type);
    if (!media.ok()) return nullptr;
    std::vector<const Parameter*> entries;
    std::vector<std::optional<mediatype::MediaType>> types;
    for (const Parameter& d : op_.parameters) {
      if (!is_request_body_entry(d)) continue;
      entries.push_back(&d);
      auto parsed = mediatype::parse(d.media_type);
      types.push_back(parsed.ok() ? std::optional(std::move(parsed).value()) : std::nullopt);
    }
    const std::size_t chosen = mediatype::select_entry(*media, entries.size(), [&](std::size_t i) {
      return types[i] ? &*types[i] : nullptr;
    });
    return chosen == entries.size() ? nullptr : entries[chosen];
  }

  const Operation& op_;
  const Interaction& interaction_;
  bool decided_ = false;
  bool several_ = false;
  const Parameter* chosen_ = nullptr;
};

void trace_descriptor(Operation& op, const router::PathParams* params,
                      const Interaction& interaction, const ParsedQuery& query, Parameter& d,
                      const PathNameMap* name_map) {
  const std::uint64_t too_deep = d.too_deep;
  trace_part(op, [&] { return parameter_part_label(d); }, [&] {
    if (d.family == ParameterFamily::OpenApi3) {
      trace_parameters(params, interaction, query, d, name_map, interaction.timestamp);
    } else {
      trace_body(params, interaction, query, d, name_map, interaction.timestamp);
    }
  });
  if (d.too_deep != too_deep) note_too_deep(op, parameter_part_label(d));
}

// Whether a Content-Encoding value names a coding other than "identity": a body under it was left
// coded by whoever recorded it (they decode what they can), so its bytes are not the content.
bool names_content_coding(std::optional<std::string_view> value) {
  return value && !http::content_codings(*value).empty();
}

void record_response_of(Operation& op, const Interaction& interaction) {
  if (!interaction.response) return;
  const RecordedResponse& r = *interaction.response;
  record_response(op, r.body.view(), http::get_header(r.headers, "content-type"),
                  interaction.timestamp, r.elapsed, r.status,
                  names_content_coding(http::get_header(r.headers, "content-encoding")));
}

void count_stats(ResponseStats& stats, double timestamp, float elapsed) {
  if (RecordJournal* journal = active_journal()) journal->note(stats);
  if (stats.count == 0) stats.first_seen = timestamp;
  stats.total_elapsed += elapsed;
  ++stats.count;
}

// `status`: the response's key in the document ("200", "2XX", "default").
void trace_response_body(Operation& op, std::string_view status,
                         std::vector<MediaTypeEntry>& content,
                         std::optional<std::string_view> body,
                         std::optional<std::string_view> content_type, double timestamp,
                         bool coded) {
  // No content is no body, whatever the content type says.
  if (content.empty() || !body || body->empty() || !content_type) return;
  const std::string_view text = base::trim_spaces_and_tabs(*content_type);
  // A content type written exactly as the essence of an entry without parameters (lower case,
  // no parameters of its own) takes that entry, whose parsed media type serves: nothing is
  // parsed.
  auto entry = std::find_if(content.begin(), content.end(), [&](const MediaTypeEntry& e) {
    return e.media_type.essence() == text && e.media_type.parameters().empty();
  });
  std::optional<mediatype::MediaType> parsed;
  if (entry == content.end()) {
    auto media = mediatype::parse(text);
    if (!media.ok()) return;
    parsed.emplace(std::move(media).value());
    const std::size_t chosen = mediatype::select_entry(
        *parsed, content.size(), [&](std::size_t i) { return &content[i].media_type; });
    if (chosen == content.size()) return;
    entry = content.begin() + static_cast<std::ptrdiff_t>(chosen);
  }
  const mediatype::MediaType& media = parsed ? *parsed : entry->media_type;
  const std::uint64_t too_deep = entry->too_deep;
  const auto where = [&] {
    return response_part_label(status, *entry);
  };
  trace_part(op, where, [&] {
    DescriptorTrace t(*entry, timestamp);
    if (entry->prepared && !coded) {
      const auto [type, subtype] = mime_parts(media);
      if (is_json_media_type(type, subtype)) {
        if (auto value = parse_json_body(*body)) t.trace(*value);
      } else if (subtype == "xml" && (type == "text" || type == "application")) {
        auto converted = xml::xml_to_value(entry->prepared->xml_hints(), *body);
        if (converted.ok()) t.trace(*converted);
      }
    }
    t.complete();
  });
  if (entry->too_deep != too_deep) note_too_deep(op, where());
}

}  // namespace

MapState new_map_state(ApiSpec spec, bool buffering, MapOptions options) {
  MapState state;
  state.spec = std::move(spec);
  if (buffering) {
    state.interactions.emplace();
    state.base_path = std::move(options.base_path);
    state.location = std::move(options.location);
    state.schema = std::move(options.schema);
  }
  return state;
}

void record_interaction(MapState& state, Interaction&& interaction) {
  if (!state.buffering()) {
    apply_interaction(state, interaction);
    return;
  }
  if (interaction.response) interaction.response->body.own();
  state.interactions->push_back(BufferedInteraction{std::move(interaction), std::nullopt});
}

void apply_pending_interactions(MapState& state) {
  if (!state.buffering()) return;
  auto& entries = *state.interactions;
  while (state.processed < entries.size()) {
    // Each entry counts whole or not at all. One that fails for want of memory stays pending, so
    // that a later call, with memory again, counts it once; one that meets an internal error
    // (which would meet it again every time) is passed over, so that the entries after it, and
    // every report, still go on.
    const BufferedInteraction& entry = entries[state.processed++];
    try {
      if (entry.explicit_path) {
        apply_explicit_interactions(state, entry.interaction.request.method,
                                    *entry.explicit_path, {&entry.interaction});
      } else {
        apply_interaction(state, entry.interaction);
      }
    } catch (const std::bad_alloc&) {
      --state.processed;
      throw;
    }
  }
}

static void apply_interaction_here(MapState& state, const Interaction& interaction);

void apply_interaction(MapState& state, const Interaction& interaction) {
  WholeRecord record(state.journal);
  base::with_stack(base::kDeepWorkStack, [&]() -> decltype(auto) {
    return apply_interaction_here(state, interaction);
  });
  record.keep();
}

static void apply_interaction_here(MapState& state, const Interaction& interaction) {
  ApiSpec& spec = state.spec;
  PathParams params;
  std::string storage;
  Operation* op = lookup_operation(spec, interaction.request.url, interaction.request.method,
                                   params, storage);
  if (op == nullptr) return;
  count_hit(*op, interaction.timestamp);
  const ParsedQuery query = parse_query(interaction.request, has_deep_object_query(*op));
  RequestBodyChoice body(*op, interaction);
  for (Parameter& d : op->parameters) {
    if (body.passes_over(d)) continue;
    trace_descriptor(*op, &params, interaction, query, d, nullptr);
  }
  record_response_of(*op, interaction);
}

// The path item of the operation `method` of the template `path` where the path item or the
// operation has servers of its own (ApiSpec::own_server_routes), with its key; null when none.
static PathItem* own_server_item(ApiSpec& spec, std::string_view path, Method method,
                                 std::string* route) {
  if (spec.own_server_routes.empty()) return nullptr;
  const auto it = spec.own_server_routes.find(path);
  if (it == spec.own_server_routes.end()) return nullptr;
  for (const std::string& key : it->second) {
    PathItem* own = spec.path_items.find(key);
    if (own == nullptr || find_operation(*own, method) == nullptr) continue;
    if (route != nullptr) route->assign(key);
    return own;
  }
  return nullptr;
}

// The path item of an operation named by its template (or by its route, base path included).
static PathItem* item_named(ApiSpec& spec, std::string_view path, Method method,
                            std::string* route) {
  PathItem* item = spec.path_items.find(path);
  if (item != nullptr && find_operation(*item, method) != nullptr) {
    if (route != nullptr) route->assign(path);
    return item;
  }
  if (spec.base_path) {
    std::string text = route_text(spec, path);
    if (PathItem* own = spec.path_items.find(text); own != nullptr) {
      if (find_operation(*own, method) != nullptr || item == nullptr) {
        if (route != nullptr) *route = std::move(text);
        return own;
      }
    }
  }
  if (PathItem* own = own_server_item(spec, path, method, route)) return own;
  if (item != nullptr && route != nullptr) route->assign(path);
  return item;
}

void record_operation_error(MapState& state, Method method, std::string_view path,
                            std::string message) {
  if (state.buffering()) {
    state.errors.push_back(BufferedError{std::string(path), message, method});
  }
  // Kept whole or not at all: a failure leaves no buffered copy behind.
  try {
    PathItem* item = state.spec.path_items.find(route_text(state.spec, path));
    if (item == nullptr || find_operation(*item, method) == nullptr) {
      // An operation named under its own servers' base path.
      if (PathItem* own = own_server_item(state.spec, path, method, nullptr)) item = own;
    }
    if (item == nullptr) return;
    Operation* op = find_operation(*item, method);
    if (op == nullptr) return;
    op->errors.insert(std::move(message));
  } catch (...) {
    if (state.buffering()) state.errors.pop_back();
    throw;
  }
}

// ---------------------------------------------------------------------------- responses

void record_response(Operation& op, std::optional<std::string_view> body,
                     std::optional<std::string_view> content_type, double timestamp,
                     float elapsed, std::uint16_t status, bool coded) {
  for (ResponseEntry& entry : op.responses) {
    if (!entry.status.matches(status)) continue;
    count_stats(entry.stats, timestamp, elapsed);
    trace_response_body(op, entry.status.text(), entry.content, body, content_type, timestamp,
                        coded);
    return;
  }
  if (op.has_default) {
    count_stats(op.default_response.stats, timestamp, elapsed);
    trace_response_body(op, "default", op.default_response.content, body, content_type,
                        timestamp, coded);
    return;
  }
  for (UnexpectedResponse& u : op.unexpected_responses) {
    if (u.status != status) continue;
    if (RecordJournal* journal = active_journal()) {
      journal->note_unexpected(op, static_cast<std::size_t>(&u - op.unexpected_responses.data()));
    }
    if (u.count == 0) u.first_seen = timestamp;
    ++u.count;
    u.total_elapsed += elapsed;
    return;
  }
  op.unexpected_responses.push_back(UnexpectedResponse{status, timestamp, 1, elapsed});
}

// ---------------------------------------------------------------------------- explicit recording

std::string_view coverage_event_kind_name(CoverageEventKind kind) noexcept {
  switch (kind) {
    case CoverageEventKind::Valid:
      return "valid";
    case CoverageEventKind::Invalid:
      return "invalid";
    case CoverageEventKind::Skipped:
      return "skipped";
  }
  return "";
}

namespace {

struct Counters {
  std::uint64_t valid, invalid, skipped;
};

void snapshot(const CoverageSlots& map, std::vector<Counters>& out) {
  out.clear();
  for (const auto& e : map.entries()) out.push_back({e.slot.valid, e.slot.invalid, e.slot.skipped});
}

void collect_coverage_events(const CoverageSlots& map, const std::vector<Counters>& before,
                             std::string_view family, std::string_view method,
                             std::string_view path, std::string_view label,
                             std::string_view name, std::vector<CoverageEvent>& events) {
  std::size_t i = 0;
  for (const auto& e : map.entries()) {
    if (i >= before.size()) break;
    const zembra::KeywordSlot& s = e.slot;
    const Counters& b = before[i++];
    if (s.valid == b.valid && s.invalid == b.invalid && s.skipped == b.skipped) continue;
    std::string key = "quorvela|";
    key.append(family).append("|").append(method).append("|").append(path).append("|");
    key.append(label).append("|").append(name).append("|").append(e.location.text());
    if (s.valid != b.valid) events.push_back({key, CoverageEventKind::Valid});
    if (s.invalid != b.invalid) events.push_back({key, CoverageEventKind::Invalid});
    if (s.skipped != b.skipped) events.push_back({key, CoverageEventKind::Skipped});
  }
}

// The response content lists of an operation in snapshot order, with their labels.
std::vector<std::pair<std::string, std::vector<MediaTypeEntry>*>> response_contents(
    Operation& op) {
  std::vector<std::pair<std::string, std::vector<MediaTypeEntry>*>> out;
  for (ResponseEntry& r : op.responses) out.emplace_back(r.status.text(), &r.content);
  if (op.has_default) out.emplace_back("default", &op.default_response.content);
  return out;
}

}  // namespace

static std::vector<CoverageEvent> apply_explicit_interactions_here(
    MapState& state, Method method, std::string_view path,
    const std::vector<const Interaction*>& interactions);

std::vector<CoverageEvent> apply_explicit_interactions(
    MapState& state, Method method, std::string_view path,
    const std::vector<const Interaction*>& interactions) {
  WholeRecord record(state.journal);
  std::vector<CoverageEvent> events = base::with_stack(base::kDeepWorkStack, [&]() {
    return apply_explicit_interactions_here(state, method, path, interactions);
  });
  record.keep();
  return events;
}

static std::vector<CoverageEvent> apply_explicit_interactions_here(
    MapState& state, Method method, std::string_view path,
    const std::vector<const Interaction*>& interactions) {
  std::vector<CoverageEvent> events;
  ApiSpec& spec = state.spec;
  // The operation by the path as given; a caller who names the template without its base path
  // is served too.
  std::string route;
  PathItem* item = item_named(spec, path, method, &route);
  if (item == nullptr) return events;
  Operation* op = find_operation(*item, method);
  if (op == nullptr) return events;

  const RouteConflict* conflict = nullptr;
  if (auto it = spec.conflicts.find(route); it != spec.conflicts.end()) conflict = &it->second;
  std::optional<std::vector<TemplateSegment>> segments;
  for (const auto& fallback : spec.fallback_templates) {
    if (fallback.template_text == route) {
      segments = fallback.segments;
      break;
    }
  }
  if (!segments && route.find('#') != std::string::npos) {
    if (auto key = normalize_fragment_key(route)) segments = split_path_template(*key);
  }
  const bool deep_object = has_deep_object_query(*op);
  const std::string_view method_text = http::method_name(method);
  std::vector<Counters> before;

  for (const Interaction* interaction : interactions) {
    count_hit(*op, interaction->timestamp);
    const ParsedQuery query = parse_query(interaction->request, deep_object);
    std::string storage;
    std::string_view routing = spec.fragment_variants.empty()
                                   ? interaction->request.url.pathname()
                                   : routing_path(interaction->request.url, storage);
    if (routing.size() > 1 && routing.back() == '/') routing.remove_suffix(1);

    PathParams params;
    const PathNameMap* name_map = nullptr;
    bool have_params = lookup_operation(spec, routing, method, params) == op;
    if (have_params) {
      // The request routes to this very operation: its parameters are named as it names them.
    } else if (const std::string* matched = spec.route_table.lookup(routing, params)) {
      if (*matched == route) {
        have_params = true;
      } else if (conflict != nullptr && *matched == conflict->shadowing_route) {
        have_params = true;
        name_map = &conflict->parameter_names;
      }
    }
    if (!have_params) {
      params.clear();
      if (segments) {
        // Captures count even when the template does not match the path as a whole.
        PathParams captured;
        match_fallback_template(*segments, routing, captured);
        if (captured.empty()) {
          // match_fallback_template leaves the list as before on failure; collect what the
          // segments capture piece by piece instead. Template and path are split alike (both
          // start with the empty piece before their first "/"), so segment k faces piece k; a
          // literal that differs means the path has left the template, and nothing after it
          // belongs to the template's names.
          std::size_t start = 0;
          for (const TemplateSegment& segment : *segments) {
            const std::size_t slash = routing.find('/', start);
            const std::string_view piece = routing.substr(
                start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
            if (const auto* literal = std::get_if<LiteralPiece>(&segment)) {
              if (piece != literal->text) break;
            } else if (const auto* param = std::get_if<ParamPiece>(&segment)) {
              if (!piece.empty()) captured.emplace_back(param->name, piece);
            } else if (const auto* mixed = std::get_if<MixedPiece>(&segment)) {
              match_template_segment(mixed->pieces, piece, &captured);
            }
            if (slash == std::string_view::npos) break;
            start = slash + 1;
          }
        }
        params = std::move(captured);
        have_params = true;
      }
    }
    const PathParams* param_list = have_params ? &params : nullptr;

    RequestBodyChoice body(*op, *interaction);
    for (Parameter& d : op->parameters) {
      if (body.passes_over(d)) continue;
      snapshot(d.keyword_map, before);
      trace_descriptor(*op, param_list, *interaction, query, d, name_map);
      collect_coverage_events(d.keyword_map, before, "schema", method_text, path,
                              parameter_location_name(d.location), d.key(), events);
    }
    if (interaction->response) {
      auto contents = response_contents(*op);
      std::vector<std::vector<Counters>> snapshots;
      for (auto& [label, content] : contents) {
        for (MediaTypeEntry& e : *content) {
          snapshots.emplace_back();
          snapshot(e.keyword_map, snapshots.back());
        }
      }
      record_response_of(*op, *interaction);
      std::size_t k = 0;
      for (auto& [label, content] : contents) {
        for (MediaTypeEntry& e : *content) {
          collect_coverage_events(e.keyword_map, snapshots[k++], "response", method_text,
                                  path, label, media_type_label(e), events);
        }
      }
    }
  }
  return events;
}

std::vector<CoverageEvent> record_explicit_interactions(
    MapState& state, Method method, std::string_view path,
    const std::vector<Interaction>& interactions) {
  std::vector<CoverageEvent> out;
  record_explicit_interactions(state, method, path, interactions,
                               [&](std::vector<CoverageEvent>& events) {
                                 out = std::move(events);
                                 return true;
                               });
  return out;
}

bool record_explicit_interactions(
    MapState& state, Method method, std::string_view path,
    const std::vector<Interaction>& interactions,
    const std::function<bool(std::vector<CoverageEvent>&)>& answer) {
  apply_pending_interactions(state);
  // One record for the whole list, its answer and its buffered copies: a failure anywhere
  // leaves the map as before the call.
  WholeRecord record(state.journal);
  std::vector<const Interaction*> list;
  list.reserve(interactions.size());
  for (const Interaction& i : interactions) list.push_back(&i);
  std::vector<CoverageEvent> events = apply_explicit_interactions(state, method, path, list);
  if (!answer(events)) return false;
  if (state.buffering()) {
    // Copies of what was applied, appended already applied: the watermark moves past them.
    auto& buffer = *state.interactions;
    const std::size_t first = buffer.size();
    try {
      for (const Interaction& i : interactions) {
        buffer.push_back(BufferedInteraction{i, std::string(path)});
      }
    } catch (...) {
      buffer.erase(buffer.begin() + static_cast<std::ptrdiff_t>(first), buffer.end());
      throw;
    }
    state.processed = buffer.size();
  }
  record.keep();
  return true;
}

}  // namespace quorvela::core::recording
