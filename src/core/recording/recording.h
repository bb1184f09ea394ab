// Recording: the coverage state of one loaded document and the ways exchanges enter it.
//
// A MapState owns the ApiSpec (which carries every counter) and, in buffering mode, the ordered
// buffer of recorded exchanges with the options the map was built from, so that another process
// can build an equivalent map and replay them. Interactions are routed by URL to an operation
// (record_interaction), or recorded against an operation the caller names (explicit recording,
// which answers with the counters each exchange raised). Nothing here returns an error: an
// exchange no route accepts leaves no trace.
//
// A record counts whole or not at all: when one throws (memory running out, a broken internal
// invariant: base::InvariantError), the map is put back as it was before the call (journal.h), so
// a caller that records the same exchange again counts it once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/recording/interaction.h"
#include "core/recording/journal.h"
#include "core/document/model.h"
#include "json/value.h"

namespace quorvela::core::inline recording {

struct BufferedInteraction {
  Interaction interaction;
  // Absent: routed by URL when applied; present: the path template explicit recording used.
  std::optional<std::string> explicit_path;
};

struct BufferedError {
  std::string path;  // the template as the caller gave it
  std::string message;
  Method method = Method::Get;
};

// What a map was built from, kept so that an equivalent map can be built elsewhere.
struct MapOptions {
  std::optional<std::string> base_path;
  std::optional<std::string> location;
  std::optional<json::Value> schema;
};

struct MapState {
  ApiSpec spec;
  std::vector<BufferedError> errors;                             // buffering mode only
  std::optional<std::vector<BufferedInteraction>> interactions;  // present in buffering mode
  std::optional<std::string> base_path;
  std::optional<std::string> location;
  std::optional<json::Value> schema;
  std::uint64_t processed = 0;  // entries of `interactions` already applied
  // What the running record changed, to put back if it fails; empty between records.
  RecordJournal journal;

  bool buffering() const noexcept { return interactions.has_value(); }
};

MapState new_map_state(ApiSpec spec, bool buffering, MapOptions options);

// Direct mode: applied now. Buffering mode: appended (owning its bytes), applied by
// apply_pending_interactions.
void record_interaction(MapState& state, Interaction&& interaction);

// Applies the buffered entries past the watermark, in order, each whole or not at all. An entry
// that fails for want of memory (std::bad_alloc) stays pending for the next call; one that meets
// an internal error is passed over.
void apply_pending_interactions(MapState& state);

// Routes one interaction and counts everything it reaches; on failure, nothing.
void apply_interaction(MapState& state, const Interaction& interaction);

// An error text against the operation with this method and path template (the base path is put
// in front when the document has one). Kept for the controller in buffering mode.
void record_operation_error(MapState& state, Method method, std::string_view path,
                            std::string message);

// ------------------------------------------------------------------------- explicit recording

enum class CoverageEventKind : std::uint8_t { Valid = 0, Invalid = 1, Skipped = 2 };

// "valid", "invalid", "skipped".
std::string_view coverage_event_kind_name(CoverageEventKind kind) noexcept;

struct CoverageEvent {
  // "quorvela|schema|POST|/pets|body|application/json|/properties/name/type" and
  // "quorvela|response|GET|/pets|2XX|application/json|".
  std::string key;
  CoverageEventKind kind = CoverageEventKind::Valid;
};

// Applies what is pending, then records `interactions` against the operation of `method` at
// `path` (a template, looked up as given, else after the base path) and returns the counters
// they raised. With buffering, copies are appended already applied. The list is one record:
// a failure leaves none of it counted or buffered.
std::vector<CoverageEvent> record_explicit_interactions(MapState& state, Method method,
                                                        std::string_view path,
                                                        const std::vector<Interaction>& interactions);

// The same, handing the events to `answer` before the record counts for good, so that whoever
// turns them into its own answer (the Python list) can fail too: when `answer` returns false or
// throws, the map is left as before the call. Returns what `answer` returned.
bool record_explicit_interactions(MapState& state, Method method, std::string_view path,
                                  const std::vector<Interaction>& interactions,
                                  const std::function<bool(std::vector<CoverageEvent>&)>& answer);

// The work of record_explicit_interactions without the buffer bookkeeping.
std::vector<CoverageEvent> apply_explicit_interactions(MapState& state, Method method,
                                                       std::string_view path,
                                                       const std::vector<const Interaction*>& interactions);

// ------------------------------------------------------------------------- responses

// Counts a response on the first documented status pattern it matches, else on "default", else
// as unexpected, and traces its body through the matching content entry. An empty body is no
// body. A `coded` body (still under a content coding) counts its entry's hit and is not read.
void record_response(Operation& operation, std::optional<std::string_view> body,
                     std::optional<std::string_view> content_type, double timestamp,
                     float elapsed, std::uint16_t status, bool coded = false);

}  // namespace quorvela::core::recording
