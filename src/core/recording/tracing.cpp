// trace_value and the coverage callback.
#include "core/recording/tracing.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "base/check.h"
#include "base/per_thread.h"
#include "core/recording/journal.h"
#include "tessaly-referencing/path.h"
#include "tessaly/exact/cmp.h"
#include "tessaly/verdicts.h"

namespace quorvela::core::inline recording {

namespace {

using zembra::KeywordCoverageMap;
using zembra::KeywordSlot;
using zembra::SlotKind;

// Refusals handed over by the walk of why that met no slot of their trace (refusals_without_slot).
constinit std::atomic<std::uint64_t> slotless_refusals{0};

[[gnu::cold, gnu::noinline]] void count_refusal_without_slot() noexcept {
  slotless_refusals.fetch_add(1, std::memory_order_relaxed);
}

// Events below these are the validator's own bookkeeping of dynamic scopes, not keywords.
bool is_skipped(std::string_view location) {
  // One scan for the "$" that both markers hold; most locations have none.
  const std::size_t dollar = location.find('$');
  if (dollar == std::string_view::npos) return false;
  location.remove_prefix(dollar > 0 ? dollar - 1 : 0);
  return location.find("/$dynamicRef/") != std::string_view::npos ||
         location.find("/$recursiveRef/") != std::string_view::npos;
}

// The last "/"-separated segment of a location.
std::string_view last_segment(std::string_view location) {
  const auto slash = location.rfind('/');
  return slash == std::string_view::npos ? location : location.substr(slash + 1);
}

// Whether the location lies inside a "propertyNames" subschema: its events are about property
// names, traced at the object's instance path, so the instance holds no member to count.
bool inside_property_names(std::string_view location) {
  std::size_t at = 0;
  std::string_view previous;
  while (at < location.size()) {
    const std::size_t next = location.find('/', at + 1);
    const std::string_view segment =
        location.substr(at + 1, next == std::string_view::npos ? std::string_view::npos
                                                                : next - at - 1);
    if (segment == "propertyNames" && !zembra::is_schema_map_keyword(previous) &&
        next != std::string_view::npos) {
      return true;
    }
    previous = segment;
    if (next == std::string_view::npos) break;
    at = next;
  }
  return false;
}

// The value at `path` inside `instance`, walking the path's links from the root; none when a
// link does not lead anywhere.
std::optional<json::ValueRef> value_at(json::ValueRef instance, const tessaly::InstancePath& path) {
  constexpr std::size_t kInline = 64;
  std::array<const tessaly::InstancePath*, kInline> inline_links;
  std::vector<const tessaly::InstancePath*> spill;
  std::size_t count = 0;
  for (const tessaly::InstancePath* p = &path; p != nullptr && !p->is_root(); p = p->parent()) {
    if (count < kInline) {
      inline_links[count] = p;
    } else {
      if (count == kInline) spill.assign(inline_links.begin(), inline_links.end());
      spill.push_back(p);
    }
    ++count;
  }
  json::ValueRef at = instance;
  for (std::size_t i = count; i-- > 0;) {
    const tessaly::InstancePath* link = count > kInline ? spill[i] : inline_links[i];
    if (link->is_index()) {
      if (!at.is_array() || link->index() >= at.size()) return std::nullopt;
      at = at[link->index()];
    } else {
      const auto member = at.find(link->name());
      if (!member) return std::nullopt;
      at = *member;
    }
  }
  return at;
}

// Whether a number text is an integer that fits 64 bits: an optional sign and digits only.
bool is_64_bit_integer_text(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '-') {
    std::int64_t v;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && end == text.data() + text.size();
  }
  std::uint64_t v;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size();
}

// What an event's location says about itself, worked out from its text the first time the location
// comes up in a trace: a list of ten items raises the same keywords ten times, and the text scans
// and the schema lookup behind them cost more than the counting itself.
enum class MemberCount : std::uint8_t { None, Enum, Type };

// A location's note, as a descriptor's index keeps it: never 0 once worked out. Beside what the
// text says, whether the entry credits siblings, which the index fixes for its life.
constexpr std::uint8_t kKnownNote = 1;
constexpr std::uint8_t kSkippedNote = 2;
constexpr std::uint8_t kCreditsNote = 4;
constexpr unsigned kMembersShift = 3;  // the MemberCount, in the bits above

struct LocationFacts {
  std::uint32_t trace = 0;  // the trace these facts were worked out in; 0 never is one
  bool skipped = false;
  MemberCount members = MemberCount::None;
  bool array_known = false;
  // Whether the slot is covered. Counts only grow, so a covered slot stays covered: once true
  // this is never asked again in the trace. Set when the facts are made and whenever this trace
  // covers the slot (its own event or a sibling's credit). Coverage depends only on the slot's
  // fixed kind and side and on which of its valid and invalid counts are above zero, so an
  // uncovered slot is asked again only when that pair changes (bit 0: valid, bit 1: invalid).
  bool covered = false;
  std::uint8_t counts = 0;
  // Whether a Satisfied event here does more than count (members to count, siblings to credit):
  // such an event takes the full path even on a slot the trace has met.
  bool satisfied_does_more = false;
  // The members (of the first 32) whose slot this trace has noted: a member counted again in the
  // same trace needs no second note, since its first holds it as it stood before the trace.
  std::uint32_t members_noted = 0;
  std::optional<json::ValueRef> array;  // the "enum" or "type" value, once looked up
};

// The slots a trace changes are listed as they stood (SlotBefore) before the trace's first event
// there, before a sibling's credit and before a member's first count: a trace that the validator
// could not finish (its reference runs nested deeper than its depth bound) counts nothing, and
// they are put back newest first. Inside a record the list is the record's journal, so that a
// record that fails later puts back this trace too; outside one it is a list per thread, kept
// beside the facts table and reused like it, so that it allocates nothing once it has grown.

// One table per thread, indexed like the map's entries and reused by every trace: a trace number
// marks which entries are current, so starting a trace clears nothing. Facts hold views into the
// traced schema, so they never outlive their trace.
class FactsTable {
 public:
  std::uint32_t begin(std::size_t entries) {
    if (facts_.size() < entries) facts_.resize(entries);
    if (++current_ == 0) {
      // The numbers went round: forget every entry so none passes for current.
      for (LocationFacts& f : facts_) f.trace = 0;
      current_ = 1;
    }
    return current_;
  }
  LocationFacts& at(std::size_t index) noexcept { return facts_[index]; }
  // The first entry: the table does not move between begin() and the end of the trace.
  LocationFacts* data() noexcept { return facts_.data(); }
  // The thread's list of slots as they stood before (SlotBefore): one thread-local for both.
  SlotNotes& slots_before() noexcept { return before_; }

 private:
  std::vector<LocationFacts> facts_;
  SlotNotes before_;
  std::uint32_t current_ = 0;
};

// Made at the thread's first trace, where it may fail as any allocation does (base::per_thread).
FactsTable& facts_table() { return base::per_thread<FactsTable>(); }

// Counts into either kind of map: both give slots by entry index, sibling credits and member
// flags by index, and the complete/uncovered bookkeeping.
template <typename Map>
class KeywordTracer {
  // A descriptor's map keeps its index and counters in place once counting has started (which
  // trace_value does before the trace): the tracer reads them once, not through the map at every
  // event.
  static constexpr bool kCountedSlots = std::is_same_v<Map, zembra::CountedSlots>;

 public:
  KeywordTracer(Map& map, json::ValueRef schema, json::ValueRef instance,
                double timestamp)
      : map_(map),
        schema_(schema),
        instance_(instance),
        timestamp_(timestamp),
        facts_(facts_table()),
        trace_(facts_.begin(map.size())),
        facts_at_(facts_.data()),
        journal_(active_journal()),
        before_(journal_ != nullptr ? journal_->slots() : facts_.slots_before()),
        progress_(map.progress()) {
    if constexpr (kCountedSlots) {
      QV_CHECK(map.touched(), "a descriptor's map traced before it started counting");
      index_ = &map.slot_index();
      slots_ = map.slots();
    }
    if (journal_ != nullptr) {
      journal_->note_progress(map_);
    } else {
      before_.clear();
    }
    first_before_ = before_.size();
  }

  // Most events land on a slot this trace has met already, whose keyword has no members and
  // credits no sibling: such an event only counts, here, in line; every other one takes
  // count_event, which does the same and the rest. (That the map's completeness was checked at
  // the trace's first counted event follows: the first event at a slot that is not skipped took
  // count_event, which checks it.)
  void on_event(const tessaly::TraceEvent& event) {
    if (failure_) [[unlikely]] return;
    const std::size_t index = index_of(event.location);
    if (index == zembra::SlotIndex::kNoPosition) [[unlikely]] {
      missing_slot(event.location);
      return;
    }
    LocationFacts& facts = facts_at_[index];
    if (facts.trace != trace_ ||
        (event.outcome == tessaly::TraceOutcome::Satisfied && facts.satisfied_does_more))
        [[unlikely]] {
      count_event(event, index);
      return;
    }
    if (facts.skipped) return;
    KeywordSlot& slot = slot_at(index);
    count_side(event.outcome, slot);
    if (event.outcome == tessaly::TraceOutcome::Violated && may_refuse(slot)) [[unlikely]] {
      refusal_seen_ = true;
    }
    count_coverage(event, slot, facts);
  }

  const std::optional<std::string>& failure() const { return failure_; }

  // Whether a slot that accepts no value refused one in this trace: only then is it worth asking
  // why a failing value fails.
  bool refusal_seen() const noexcept { return refusal_seen_ && !failure_; }

  // A literal `false` at `at` refused `value`, and that refusal is part of why the traced value
  // fails (the validator's walk of why): its slot's `refused` counts the value, once however
  // many ways the walk meets the pair. Only a slot that accepts no value and that this trace met
  // is credited: the walk hands over no other, and one it would is counted apart for the tests
  // (refusals_without_slot) rather than credited.
  void credit_refusal(const tessaly::Location& at, json::ValueRef value) {
    const std::size_t index = index_of(at);
    if (index == zembra::SlotIndex::kNoPosition || facts_at_[index].trace != trace_ ||
        !may_refuse(slot_at(index))) [[unlikely]] {
      count_refusal_without_slot();
      return;
    }
    KeywordSlot& slot = slot_at(index);
    // Entries are known by their index, shifted clear of the low bits an address key keeps free.
    const tessaly::TraceIdentity id{reinterpret_cast<const void*>((index + 1) << 3), value.id()};
    const std::uint64_t hash = tessaly::VerdictTable::hash(id);
    if (credited_.find(id, hash).decided) return;
    credited_.keep(id, hash, true);
    if (slot.refused != UINT32_MAX) ++slot.refused;
  }

  // Puts every slot and the map's bookkeeping back as they were before the trace.
  void take_back() noexcept {
    before_.put_back_to(first_before_);
    map_.restore(progress_);
  }

 private:
  // The entry of `location`, SlotIndex::kNoPosition for none.
  std::size_t index_of(const tessaly::Location& location) {
    if constexpr (kCountedSlots) {
      return index_->position_of(location);
    } else {
      const std::optional<std::size_t> found = map_.index_of(location);
      return found ? *found : zembra::SlotIndex::kNoPosition;
    }
  }
  KeywordSlot& slot_at(std::size_t index) noexcept {
    if constexpr (kCountedSlots) {
      return slots_[index];
    } else {
      return map_.slot(index);
    }
  }

  // An event whose location has no slot: the validator's bookkeeping of dynamic scopes is
  // passed over; anything else ends the counting of this trace.
  [[gnu::noinline]] void missing_slot(const tessaly::Location& location) {
    const std::string_view text = location.text();
    if (!is_skipped(text)) failure_ = std::string(text);
  }

  [[gnu::noinline]] void count_event(const tessaly::TraceEvent& event, std::size_t index) {
    KeywordSlot& slot = slot_at(index);
    LocationFacts& facts = facts_of(index, event.location.text(), slot);
    if (facts.skipped) return;
    if (!complete_checked_) {
      // The map turns complete only as keywords turn covered: asked at the first counted event
      // of the trace and after each newly covered keyword.
      complete_checked_ = true;
      check_complete();
    }
    count_side(event.outcome, slot);
    if (event.outcome == tessaly::TraceOutcome::Violated && may_refuse(slot)) {
      refusal_seen_ = true;
    }
    if (event.outcome == tessaly::TraceOutcome::Satisfied && facts.satisfied_does_more) {
      if (facts.members != MemberCount::None) {
        count_member(event, index, facts);
        if (failure_) return;
      }
      for (std::uint32_t sibling : map_.sibling_credits(index)) {
        KeywordSlot& credited = slot_at(sibling);
        if (credited.valid != 0) continue;
        // A sibling slot has side InvalidImpossible: one valid count covers it.
        LocationFacts& credited_facts = facts_at_[sibling];
        if (credited_facts.trace == trace_) {
          credited_facts.covered = true;
        } else {
          // A later event there notes the slot as credited; this older note is put back last.
          before_.note(credited);
        }
        credited.valid = 1;
        credited.first_covered = timestamp_;
        map_.note_keyword_covered();
        check_complete();
      }
    }
    count_coverage(event, slot, facts);
  }

  // A slot that a literal `false` may stand at: a schema's own line that accepts no value, or one
  // a `not` took first, whose side is the keyword's ({"not": false} accepts every value), where a
  // pointer to that `false` brings it values it refuses.
  static bool may_refuse(const KeywordSlot& slot) noexcept {
    return slot.kind == SlotKind::Schema &&
           slot.impossible_side() != zembra::ImpossibleSide::Neither;
  }

  // The side of `slot` an event's outcome adds one to, without a branch on the outcome, which
  // varies from one event to the next.
  static void count_side(tessaly::TraceOutcome outcome, KeywordSlot& slot) noexcept {
    slot.valid += outcome == tessaly::TraceOutcome::Satisfied ? 1 : 0;
    slot.invalid += outcome == tessaly::TraceOutcome::Violated ? 1 : 0;
    slot.skipped += outcome == tessaly::TraceOutcome::NotApplicable ? 1 : 0;
  }

  // What an event that counted into `slot` does to its coverage.
  void count_coverage(const tessaly::TraceEvent& event, KeywordSlot& slot, LocationFacts& facts) {
    if (slot.kind == SlotKind::Example) {
      // An example counts as used from its first match on, so its time is that match's, not
      // the later moment a mismatch would complete both outcomes.
      if (event.outcome == tessaly::TraceOutcome::Satisfied && slot.valid == 1) {
        slot.first_covered = timestamp_;
      }
    } else if (!facts.covered) {
      const std::uint8_t counts = nonzero_counts(slot);
      if (counts != facts.counts) {
        facts.counts = counts;
        if (zembra::slot_is_covered(slot)) {
          facts.covered = true;
          slot.first_covered = timestamp_;
          if (slot.kind == SlotKind::Keyword) {
            map_.note_keyword_covered();
            check_complete();
          }
        }
      }
    }
  }

  static std::uint8_t nonzero_counts(const KeywordSlot& slot) noexcept {
    return static_cast<std::uint8_t>((slot.valid != 0 ? 1 : 0) | (slot.invalid != 0 ? 2 : 0));
  }

  void check_complete() {
    if (!map_.complete() && map_.uncovered_keywords() == 0) map_.set_complete();
  }

  LocationFacts& facts_of(std::size_t index, std::string_view text, KeywordSlot& slot) {
    LocationFacts& facts = facts_at_[index];
    if (facts.trace == trace_) return facts;
    // The first event of the trace at this slot: whatever the trace does to it comes after.
    before_.note(slot);
    facts = LocationFacts{};
    facts.trace = trace_;
    const std::uint8_t note = text_note(index, text);
    facts.skipped = (note & kSkippedNote) != 0;
    facts.members = static_cast<MemberCount>(note >> kMembersShift);
    facts.satisfied_does_more = facts.members != MemberCount::None || (note & kCreditsNote) != 0;
    facts.covered = zembra::slot_is_covered(slot);
    facts.counts = nonzero_counts(slot);
    return facts;
  }

  // What the location's text says (skipped, members counted) and whether the entry credits
  // siblings, worked out once per entry of a descriptor's layout and kept in its index for every
  // later trace (the credits are the index's own, so every reader works out the same note); a map
  // without an index of its own works it out at every trace.
  std::uint8_t text_note(std::size_t index, std::string_view text) {
    if constexpr (requires { map_.reader_note(index); }) {
      if (const std::uint8_t kept = map_.reader_note(index); kept != 0) return kept;
      const std::uint8_t note = text_note_of(index, text);
      map_.keep_reader_note(index, note);
      return note;
    } else {
      return text_note_of(index, text);
    }
  }

  std::uint8_t text_note_of(std::size_t index, std::string_view text) const {
    std::uint8_t note = kKnownNote;
    if (is_skipped(text)) note |= kSkippedNote;
    if (!map_.sibling_credits(index).empty()) note |= kCreditsNote;
    // Most entries have no members: their text is not scanned for the keyword.
    if (!map_.has_members(index)) return note;
    const std::string_view keyword = last_segment(text);
    if ((keyword == "enum" || keyword == "type") && !inside_property_names(text)) {
      const MemberCount members = keyword == "enum" ? MemberCount::Enum : MemberCount::Type;
      note |= static_cast<std::uint8_t>(static_cast<std::uint8_t>(members) << kMembersShift);
    }
    return note;
  }

  void count_member(const tessaly::TraceEvent& event, std::size_t index, LocationFacts& facts) {
    if (!facts.array_known) {
      facts.array = referencing::lookup_json_pointer(schema_, event.location.text());
      facts.array_known = true;
    }
    const std::optional<json::ValueRef>& keyword_value = facts.array;
    const bool is_enum = facts.members == MemberCount::Enum;
    if (!keyword_value || !keyword_value->is_array()) return;
    // A value the path does not lead to (it cannot happen for a keyword the validator reports
    // about a member of the traced value) counts nothing rather than stopping the recording.
    const auto value = value_at(instance_, event.instance_path);
    if (!value) return;
    if (is_enum) {
      std::size_t i = 0;
      for (json::ValueRef member : keyword_value->items()) {
        if (tessaly::json_values_equal(member, *value)) {
          bump_member(facts, index, event.location, i, false);
          return;
        }
        ++i;
      }
      return;  // no member equals the value: nothing to count
    }
    // "type": the value's type names, "integer" before "number" for 64-bit integer texts.
    std::array<std::string_view, 2> names{};
    std::size_t count = 1;
    switch (value->kind()) {
      case json::Kind::Null:
        names[0] = "null";
        break;
      case json::Kind::Bool:
        names[0] = "boolean";
        break;
      case json::Kind::String:
        names[0] = "string";
        break;
      case json::Kind::Array:
        names[0] = "array";
        break;
      case json::Kind::Object:
        names[0] = "object";
        break;
      case json::Kind::Number:
        if (is_64_bit_integer_text(value->number_text())) {
          names = {"integer", "number"};
          count = 2;
        } else {
          names[0] = "number";
        }
        break;
    }
    for (std::size_t n = 0; n < count; ++n) {
      std::size_t i = 0;
      for (json::ValueRef member : keyword_value->items()) {
        if (member.is_string() && member.as_string() == names[n]) {
          bump_member(facts, index, event.location, i, true);
          break;
        }
        ++i;
      }
      if (failure_) return;
    }
  }

  // Member `position` of the keyword at entry `index` (location `location`, facts `facts`).
  void bump_member(LocationFacts& facts, std::size_t index, const zembra::Location& location,
                   std::size_t position, bool both) {
    KeywordSlot* member = map_.member(index, location, position);
    if (member == nullptr) {
      failure_ = std::string(location.text()) + "/" + std::to_string(position);
      return;
    }
    const std::uint32_t bit = position < 32 ? std::uint32_t{1} << position : 0;
    if ((facts.members_noted & bit) == 0) {
      before_.note(*member);
      facts.members_noted |= bit;
    }
    ++member->valid;
    if (both) ++member->invalid;
  }

  Map& map_;
  json::ValueRef schema_;
  json::ValueRef instance_;
  double timestamp_;
  FactsTable& facts_;
  std::uint32_t trace_;
  LocationFacts* facts_at_;  // facts_.data(), for this trace
  // A descriptor's index and counters (kCountedSlots only).
  const zembra::SlotIndex* index_ = nullptr;
  KeywordSlot* slots_ = nullptr;
  RecordJournal* journal_;
  SlotNotes& before_;
  std::size_t first_before_ = 0;  // this trace's part of before_ starts here
  typename Map::Progress progress_;
  bool complete_checked_ = false;
  bool refusal_seen_ = false;
  std::optional<std::string> failure_;
  // The (entry, value) pairs credited as refused in this trace.
  tessaly::VerdictTable credited_;
};

template <typename Map>
std::optional<std::string> trace_into(Map& map, json::ValueRef schema, json::ValueRef instance,
                                      const tessaly::CompiledValidator& validator,
                                      double timestamp, bool* too_deep, bool* accepted) {
  KeywordTracer<Map> tracer(map, schema, instance, timestamp);
  bool overran = false;
  // Which refusals are part of why a failing value fails, asked of the validator once its trace
  // has failed, where a slot that accepts no value refused something.
  const auto wanted = [&] { return tracer.refusal_seen(); };
  const auto refused = [&](const tessaly::Location& at, json::ValueRef value) {
    tracer.credit_refusal(at, value);
  };
  const tessaly::RefusalRequest refusals{wanted, refused};
  bool valid = false;
  try {
    valid = validator.trace(
        instance, [&](const tessaly::TraceEvent& e) { tracer.on_event(e); }, &overran,
        &refusals);
  } catch (...) {
    // Memory ran out: the value counts nothing, as any failed trace.
    tracer.take_back();
    throw;
  }
  // Where the depth bound replaced a verdict the events no longer say what the value did: the
  // value counts nothing on either side, and the caller says why.
  if (overran || tracer.failure()) tracer.take_back();
  if (too_deep != nullptr) *too_deep = overran;
  if (accepted != nullptr) *accepted = valid && !overran;
  return tracer.failure();
}

}  // namespace

std::optional<std::string> trace_value(KeywordCoverageMap& map, json::ValueRef schema,
                                       json::ValueRef instance,
                                       const tessaly::CompiledValidator& validator,
                                       double timestamp, bool* too_deep, bool* accepted) {
  return trace_into(map, schema, instance, validator, timestamp, too_deep, accepted);
}

std::optional<std::string> trace_value(zembra::CountedSlots& map, json::ValueRef schema,
                                       json::ValueRef instance,
                                       const tessaly::CompiledValidator& validator,
                                       double timestamp, bool* too_deep, bool* accepted) {
  // Counters (and the layout's index) before the first event, so no event allocates.
  map.start_counting();
  return trace_into(map, schema, instance, validator, timestamp, too_deep, accepted);
}

void check_trace(const std::optional<std::string>& failure) {
  if (failure) throw TraceFault("Coverage entry missing for: " + *failure);
}

std::uint64_t refusals_without_slot() noexcept {
  return slotless_refusals.load(std::memory_order_relaxed);
}

}  // namespace quorvela::core::recording
