// Value tracing: one decoded value (a parameter value, a request or response body) traced through
// its compiled schema, every event counted into the keyword coverage map built from the same
// schema.
//
// The map's keys and the validator's schema locations are the same JSON Pointer texts, so an
// event finds its slot by the hash its Location already carries: counting allocates nothing and
// hashes no text, except for the members of an "enum" or "type" array (their slots are children
// of the keyword's location). What a location's text tells (a dynamic-scope marker, a keyword
// with members) is worked out once per entry of a descriptor's layout and kept in its index; what
// a trace learns of a slot (its array in the schema, whether it is covered) is kept for that trace
// in a table per thread that grows to the largest map traced on it and is then reused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/check.h"
#include "json/value.h"
#include "tessaly/node.h"
#include "zembra/layout.h"
#include "zembra/map.h"

namespace quorvela::core::inline recording {

// Traces `instance` through `validator` and counts every event into `map`, then one more event
// for the whole schema at the root location. `schema` is the document the map's locations point
// into (read for the arrays of "enum" and "type"). `timestamp` is written into the
// `first_covered` of each slot this trace covers first.
//
// A broken agreement between the map and the validator (an event without a slot) ends the
// counting of this trace and takes back what it counted, as if the value had not been traced;
// the location comes back as the text of the internal error "Coverage entry missing for: {}";
// none when all went well.
//
// A value whose reference runs nest deeper than the validator follows (tessaly's depth bound,
// the same in every thread) counts nothing at all: the map is left as it was, and `too_deep`, when
// given, is set true (false otherwise).
//
// `accepted`, when given, is set to whether the schema accepts the value, as `validator.is_valid`
// would say (the trace works it out anyway): false for a value too deep.
//
// Inside a record (journal.h) every slot a trace changes is noted in the record's journal first,
// so that a record that fails, in this trace (memory running out) or later, puts it back too.
std::optional<std::string> trace_value(zembra::KeywordCoverageMap& map, json::ValueRef schema,
                                       json::ValueRef instance,
                                       const tessaly::CompiledValidator& validator,
                                       double timestamp, bool* too_deep = nullptr,
                                       bool* accepted = nullptr);
// The same, counting into a descriptor's map (which gets its counters on the first trace).
std::optional<std::string> trace_value(zembra::CountedSlots& map, json::ValueRef schema,
                                       json::ValueRef instance,
                                       const tessaly::CompiledValidator& validator,
                                       double timestamp, bool* too_deep = nullptr,
                                       bool* accepted = nullptr);

// The internal error of a failed trace_value. It is an InvariantError like any other, so that a
// caller that does not expect it reports it as a bug of ours; recording catches it for the one
// value it concerns, lists it, and goes on with the rest of the exchange and with later ones.
class TraceFault : public base::InvariantError {
 public:
  using base::InvariantError::InvariantError;
};

// Throws the internal error of a failed trace_value, if any (TraceFault).
void check_trace(const std::optional<std::string>& failure);

// How many refusals the walk of why a value fails handed over, in this process so far, that met
// no slot the same trace met, or one that accepts values: none while the walk and the map agree.
// Such a refusal is counted here rather than credited, for the tests to see.
std::uint64_t refusals_without_slot() noexcept;

}  // namespace quorvela::core::recording
