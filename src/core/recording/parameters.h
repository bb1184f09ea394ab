// Tracing an operation's inputs for one interaction: each descriptor finds its raw text (a path
// capture, the parsed query, a header, a cookie, the body), decodes it the way the document says
// it is serialised, and traces every reading into its keyword coverage map.
//
// A descriptor whose input is absent is neither traced nor counted. Otherwise its `hits` grows by
// one per interaction, and `completed_at` takes the interaction's time when its map became
// complete during it. Decoding never fails: a text that fits nothing is traced as a string, so the
// schema's type keywords record it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/ordered_map.h"
#include "core/recording/decoding.h"
#include "core/recording/interaction.h"
#include "core/recording/journal.h"
#include "core/document/model.h"
#include "core/preparation/preparation.h"
#include "core/recording/query.h"
#include "core/recording/tracing.h"
#include "router/router.h"

namespace quorvela::core::inline recording {

// Traces the readings of one descriptor (a Parameter or a response's MediaTypeEntry) and keeps
// its counters: `hits` once per interaction, `completed_at` when this interaction completed the
// map. An unprepared descriptor counts its hits and traces nothing. A reading whose reference
// runs nest deeper than the validator follows counts nothing (trace_value) but the
// descriptor's `too_deep`, from which the caller lists the problem.
template <typename Descriptor>
class DescriptorTrace {
 public:
  DescriptorTrace(Descriptor& d, double timestamp)
      : d_(d), timestamp_(timestamp), was_complete_(d.keyword_map.complete()) {}

  void trace(json::ValueRef value) {
    if (!d_.prepared) return;
    note();
    bool too_deep = false;
    check_trace(trace_value(d_.keyword_map, d_.schema, value,
                            d_.prepared->validator, timestamp_, &too_deep));
    if (too_deep) ++d_.too_deep;
  }
  void trace(const ValueCandidates& values) {
    for (std::size_t i = 0; i < values.size(); ++i) trace(values[i]);
  }

  // Whether a trace can be taken back: inside a record, whose journal notes what it changes.
  static bool can_take_back() noexcept { return active_journal() != nullptr; }
  // A trace made by trace_tentatively: where it began, whether the schema accepts its value, and
  // the internal error it met, held until keep() raises it or take_back() drops it.
  struct Tentative {
    RecordJournal::Mark mark;
    bool noted = false;
    std::uint64_t too_deep = 0;
    bool accepted = true;
    std::optional<std::string> failure;
  };
  // Traces `value` as trace() does, where a trace can be taken back, and says whether the schema
  // accepts it (Tentative::accepted).
  Tentative trace_tentatively(json::ValueRef value) {
    if (!d_.prepared) return Tentative{};
    RecordJournal* journal = active_journal();
    QV_CHECK(journal != nullptr, "a trace to take back outside a record");
    Tentative t{journal->mark(), noted_, d_.too_deep};
    note();
    bool too_deep = false;
    t.failure = trace_value(d_.keyword_map, d_.schema, value, d_.prepared->validator, timestamp_,
                            &too_deep, &t.accepted);
    if (too_deep) ++d_.too_deep;
    return t;
  }
  // Keeps the trace `t`, raising its internal error if it met one.
  void keep(Tentative& t) { check_trace(std::exchange(t.failure, std::nullopt)); }
  // Puts back everything noted since the trace `t` began (its counts, the descriptor's
  // `too_deep`), as if it had never run.
  void take_back(const Tentative& t) noexcept {
    if (!d_.prepared) return;
    active_journal()->undo_to(t.mark);
    // The counters noted after the mark were put back with it (and need noting again); the
    // descriptor's `too_deep` stands as before the trace either way.
    noted_ = t.noted;
    d_.too_deep = t.too_deep;
  }

  // The counters; call once after the last value.
  void complete() {
    note();
    if (!was_complete_ && d_.keyword_map.complete()) d_.completed_at = timestamp_;
    ++d_.hits;
  }

 private:
  // The counters as they stood, in the running record's journal, before this trace's first
  // change to them.
  void note() {
    if (noted_) return;
    if (RecordJournal* journal = active_journal()) journal->note_counters(d_);
    noted_ = true;
  }

  Descriptor& d_;
  double timestamp_;
  bool was_complete_;
  bool noted_ = false;
};

// From an operation's path-parameter names to the names its shadowing route uses.
using PathNameMap = base::InsertionOrderedMap<std::string, std::string>;

// The value of the first capture named `name`, still percent-encoded.
std::optional<std::string_view> path_parameter_value(const router::PathParams* params,
                                                     std::string_view name);

// One OpenAPI 3 descriptor (path, query, header, cookie, or a request-body media type).
void trace_parameters(const router::PathParams* path_params, const Interaction& interaction,
                      const ParsedQuery& query, Parameter& descriptor,
                      const PathNameMap* name_map, double timestamp);

// One Swagger 2.0 descriptor (path, query, header, formData, or the body).
void trace_body(const router::PathParams* path_params, const Interaction& interaction,
                const ParsedQuery& query, Parameter& descriptor, const PathNameMap* name_map,
                double timestamp);

// A request body through a body descriptor. OpenAPI 3 descriptors are traced only for a request
// whose content type has the descriptor's essence or lies in its media range (which of an
// operation's entries takes a request is chosen before, by the recording of the exchange); a
// Swagger body takes any content type. Either decodes the body by the request's content type.
void trace_request_body(Parameter& descriptor, const Interaction& interaction, double timestamp);

// Exactly one JSON text, whitespace around it, at most 128 levels deep; one UTF-8 byte order mark
// before it is skipped.
std::optional<json::Value> parse_json_body(std::string_view bytes);

}  // namespace quorvela::core::recording
