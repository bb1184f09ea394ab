// The keyword coverage map of one traced value: under every schema location of the value's
// schema, a slot counting how often the validator found the keyword (or enum/type/required member,
// example, subschema) satisfied, violated or not concerned.
//
// A map is built once at load time in a fixed order, which decides the slot that survives at a
// location: the caller's pre-marks (put_slot, replacing), then build_keyword_coverage_map (only
// where a location is absent), then the unsupported slots (put_slot, replacing). After that only
// counters, `first_covered` and the complete flag change; slots are never removed.
//
// Lookups happen once per traced keyword, so the table is an open-addressing index over a dense
// entry array: a lookup by Location uses the hash stored in the Location, compares a 32-bit tag
// before any text, and allocates nothing. Pointers to slots stay valid until the next insertion.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/check.h"
#include "base/hash.h"
#include "base/result.h"
#include "json/value.h"
#include "tessaly-referencing/meta.h"
#include "tessaly/paths.h"

namespace quorvela::tessaly {
class ValidatorOptions;
}  // namespace quorvela::tessaly

namespace quorvela::zembra {

using tessaly::Location;
using Draft = referencing::Draft;

enum class SlotKind : std::uint8_t {
  Keyword = 0,      // a keyword that can be satisfied or violated
  Member = 1,       // an element of "enum", "type", "required" or a property dependency list
  Example = 2,      // an "example" or "default" value
  Schema = 3,       // a (sub)schema as a whole
  Unsupported = 4,  // a keyword or media type that cannot be traced
};

// Which outcome can never occur; the side byte of kinds Keyword, Member and Schema.
enum class ImpossibleSide : std::uint8_t {
  Neither = 0,
  InvalidImpossible = 1,  // accepts every value
  ValidImpossible = 2,    // accepts no value
};

// Why a slot is Unsupported; the side byte of kind Unsupported.
enum class UnsupportedReason : std::uint8_t {
  InvalidPattern = 0,
  UntraceableMediaType = 1,
};

// "invalid_pattern", "untraceable_media_type"; "" for a byte that names neither.
std::string_view unsupported_reason_text(UnsupportedReason reason) noexcept;

struct KeywordSlot {
  std::uint64_t valid = 0;    // Satisfied events
  std::uint64_t invalid = 0;  // Violated events
  std::uint32_t skipped = 0;  // NotApplicable events
  // Of a `false` subschema (kind Schema, side ValidImpossible): the values among `invalid` whose
  // refusal there is part of why the traced value failed its schema. A `false` that fails where
  // failing makes nothing fail (an `if` condition, a branch of an `anyOf` another branch made
  // good, anything under `not`) counts on `invalid` alone. 0 for every other slot. Both 32-bit
  // counters share one word, so the counters a record notes before it changes them stay the
  // first 32 bytes.
  std::uint32_t refused = 0;
  double first_covered = 0;   // timestamp of the interaction that first covered the slot
  SlotKind kind = SlotKind::Keyword;
  // ImpossibleSide for Keyword, Member and Schema; UnsupportedReason for Unsupported; 0 and
  // never read for Example.
  std::uint8_t side = 0;

  static constexpr KeywordSlot make(SlotKind kind, std::uint8_t side) noexcept {
    KeywordSlot s;
    s.kind = kind;
    s.side = side;
    return s;
  }
  static constexpr KeywordSlot make(SlotKind kind, ImpossibleSide side) noexcept {
    return make(kind, static_cast<std::uint8_t>(side));
  }
  static KeywordSlot unsupported(UnsupportedReason reason) noexcept {
    return make(SlotKind::Unsupported, static_cast<std::uint8_t>(reason));
  }

  ImpossibleSide impossible_side() const noexcept { return static_cast<ImpossibleSide>(side); }
  UnsupportedReason unsupported_reason() const noexcept {
    return static_cast<UnsupportedReason>(side);
  }
};

// Whether the counters cover the slot: never for Unsupported; both outcomes for Example and for
// side Neither; Satisfied alone for InvalidImpossible; Violated alone for ValidImpossible.
bool slot_is_covered(const KeywordSlot& slot) noexcept;

// The open-addressing index that coverage maps and slot layouts look locations up with: a bucket
// is 0 when empty, else the upper 32 bits of a location's hash above its position + 1, so that a
// probe compares a tag before any text. Kept at most half full so that probes stay short.
namespace location_buckets {

// The bucket count for `count` locations: a power of two, at least 16 and twice the count.
inline std::size_t capacity_for(std::size_t count) noexcept {
  std::size_t capacity = 16;
  while (capacity < count * 2) capacity *= 2;
  return capacity;
}

inline std::uint64_t bucket(std::uint64_t hash, std::size_t position) noexcept {
  return ((hash >> 32) << 32) | (position + 1);
}

// The position a non-empty bucket holds.
inline std::size_t position(std::uint64_t bucket) noexcept {
  return static_cast<std::size_t>((bucket & 0xFFFFFFFFull) - 1);
}

// The bucket holding `text` (whose hash is `hash`), or the empty bucket where it belongs;
// location_at(position) gives the location stored at a position. `buckets` is not empty.
template <typename LocationAt>
std::size_t probe(std::span<const std::uint64_t> buckets, std::string_view text, std::uint64_t hash,
                  LocationAt&& location_at) noexcept {
  const std::size_t mask = buckets.size() - 1;
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  const std::uint64_t tag = hash >> 32;
  for (;;) {
    const std::uint64_t b = buckets[i];
    if (b == 0) return i;
    if ((b >> 32) == tag) {
      const Location& l = location_at(position(b));
      if (l.hash() == hash && l.text() == text) return i;
    }
    i = (i + 1) & mask;
  }
}

// Fills `buckets` (`capacity` of them) with positions 0 .. count - 1, hash_of(k) the hash of the
// location at k; the locations are distinct, so no probe meets an equal one.
template <typename HashOf>
void fill(std::vector<std::uint64_t>& buckets, std::size_t capacity, std::size_t count,
          HashOf&& hash_of) {
  buckets.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint64_t hash = hash_of(k);
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    while (buckets[i] != 0) i = (i + 1) & mask;
    buckets[i] = bucket(hash, k);
  }
}

}  // namespace location_buckets

// For every slot of a map, in order: the slots credited when it is satisfied (see
// KeywordCoverageMap::index_sibling_credits) and whether Member slots lie beneath it. One table,
// so that indexing a map allocates once for both: entry i (i <= count) holds where slot i's
// credits start, counted from the table's start, with kHasMembers set when Member slots lie
// beneath slot i; the credits themselves follow entry `count`.
class SiblingCredits {
 public:
  SiblingCredits() = default;

  bool empty() const noexcept { return table_.empty(); }
  bool has_members(std::size_t index) const noexcept {
    return (table_[index] & kHasMembers) != 0;
  }
  std::span<const std::uint32_t> credits(std::size_t index) const noexcept {
    return {table_.data() + (table_[index] & ~kHasMembers),
            table_.data() + (table_[index + 1] & ~kHasMembers)};
  }

 private:
  template <typename Text, typename Kind, typename Side, typename Find>
  friend SiblingCredits index_sibling_credits_of(std::size_t count, Text&& text_of,
                                                 Kind&& kind_of, Side&& side_of, Find&& find);
  static constexpr std::uint32_t kHasMembers = std::uint32_t{1} << 31;

  std::vector<std::uint32_t> table_;
};

// The credits of `count` slots given by their location texts, kinds and sides in order, with
// `find(text)` the position of a text among them, or none.
template <typename Text, typename Kind, typename Side, typename Find>
SiblingCredits index_sibling_credits_of(std::size_t count, Text&& text_of, Kind&& kind_of,
                                        Side&& side_of, Find&& find);

class KeywordCoverageMap {
 public:
  struct Entry {
    Location location;
    KeywordSlot slot;
  };

  KeywordCoverageMap() = default;

  // The slot under `location`, or null. Uses the Location's stored hash; never allocates.
  KeywordSlot* find(const Location& location) noexcept {
    return find_hashed(location.text(), location.hash());
  }
  const KeywordSlot* find(const Location& location) const noexcept {
    return const_cast<KeywordCoverageMap*>(this)->find(location);
  }
  // The slot under a location given as text (hashed here); never allocates.
  KeywordSlot* find(std::string_view text) noexcept {
    return find_hashed(text, base::hash_bytes(text));
  }
  const KeywordSlot* find(std::string_view text) const noexcept {
    return const_cast<KeywordCoverageMap*>(this)->find(text);
  }
  bool contains(std::string_view text) const noexcept { return find(text) != nullptr; }
  // The slot under parent + "/" + segment (the segment taken as already escaped), or under
  // parent + "/" + index in decimal: the sibling-keyword and member lookups of tracing. The text
  // is assembled on the stack; only a location longer than 512 bytes allocates.
  KeywordSlot* find_child(const Location& parent, std::string_view segment);
  KeywordSlot* find_child(const Location& parent, std::uint64_t index);

  // Puts a zeroed slot of that kind and side unless the location is present. True when added.
  bool insert(const Location& location, SlotKind kind, std::uint8_t side);
  // Puts `slot` under the location, replacing (counters included); returns the replaced slot.
  std::optional<KeywordSlot> put(const Location& location, const KeywordSlot& slot);

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // Every entry, in the order the locations were first added (an order of no meaning to
  // readers; those that need one sort by location).
  std::span<Entry> entries() noexcept { return entries_; }
  std::span<const Entry> entries() const noexcept { return entries_; }
  void reserve(std::size_t slots);
  // Removes every slot and what was worked out from them, keeping room for as many as there were
  // (a map built again after it grows less).
  void clear();

  // Set by the tracer once every Keyword slot is covered; never cleared.
  bool complete() const noexcept { return complete_; }
  void set_complete() noexcept { complete_ = true; }

  // The entry index of `location`, or none; what find() finds, as a position in entries().
  std::optional<std::size_t> index_of(const Location& location) const noexcept;
  std::optional<std::size_t> index_of(std::string_view text) const noexcept {
    return index_of_text(text, base::hash_bytes(text));
  }

  // Sibling credit: a satisfied schema at L also satisfies the keywords under L that can only be
  // satisfied and that the validator evaluates without an event ("additionalProperties": true and
  // the like). index_sibling_credits() lists, once the slots are final, for every entry the
  // entries at L + "/" + K (K one of `kSiblingKeywords`) that are Keyword slots of side
  // InvalidImpossible; sibling_credits(i) reads the list without hashing any text.
  static constexpr std::array<std::string_view, 10> kSiblingKeywords = {
      "additionalProperties", "additionalItems",  "unevaluatedItems", "unevaluatedProperties",
      "uniqueItems",          "exclusiveMaximum", "exclusiveMinimum", "allOf",
      "properties",           "patternProperties"};
  void index_sibling_credits();
  // Whether the entry has Member slots beneath it (an "enum" or a "type" array), known once
  // index_sibling_credits() ran; true before that, so a caller never skips a count.
  bool has_members(std::size_t index) const noexcept {
    return credits_.empty() || credits_.has_members(index);
  }
  std::span<const std::uint32_t> sibling_credits(std::size_t index) const noexcept {
    if (credits_.empty()) return {};
    return credits_.credits(index);
  }
  // The slot at an entry index.
  KeywordSlot& slot(std::size_t index) noexcept { return entries_[index].slot; }
  // Member `member` of the entry at `index`, whose location is `parent`: find_child(parent,
  // member).
  KeywordSlot* member(std::size_t /*index*/, const Location& parent, std::uint64_t member) {
    return find_child(parent, member);
  }

  // How many Keyword slots are not covered yet: counted once on first use, then kept by the
  // tracer (note_keyword_covered) as slots turn covered, so no event scans the map.
  std::size_t uncovered_keywords() noexcept;
  void note_keyword_covered() noexcept {
    if (uncovered_ > 0) --uncovered_;
  }

  // The bookkeeping beside the counters that a trace changes, for a tracer that takes a trace
  // back whole (its slots it restores itself).
  struct Progress {
    bool complete = false;
    std::int64_t uncovered = -1;
  };
  Progress progress() const noexcept { return {complete_, uncovered_}; }
  void restore(const Progress& p) noexcept {
    complete_ = p.complete;
    uncovered_ = p.uncovered;
  }

 private:
  KeywordSlot* find_hashed(std::string_view text, std::uint64_t hash) noexcept;
  std::optional<std::size_t> index_of_text(std::string_view text, std::uint64_t hash) const noexcept;
  // Index of the bucket holding `text`, or of the empty bucket where it belongs.
  std::size_t probe(std::string_view text, std::uint64_t hash) const noexcept;
  void grow();
  // Rebuilds the index at `capacity` buckets (a power of two above twice the entries).
  void rehash(std::size_t capacity);

  // 0: empty; otherwise the upper 32 bits of the hash above (entry index + 1).
  std::vector<std::uint64_t> buckets_;
  std::vector<Entry> entries_;
  bool complete_ = false;
  SiblingCredits credits_;  // empty until index_sibling_credits()
  std::int64_t uncovered_ = -1;  // -1 until counted
};

template <typename Text, typename Kind, typename Side, typename Find>
SiblingCredits index_sibling_credits_of(std::size_t count, Text&& text_of, Kind&& kind_of,
                                        Side&& side_of, Find&& find) {
  // One pass over the slots: each sibling keyword slot and each first member finds its parent
  // by the text before its last "/", one lookup apiece; no text is built per slot, and only a
  // slot of those kinds reads its text at all.
  const auto rank = [](std::string_view segment) {
    return static_cast<std::uint32_t>(std::find(KeywordCoverageMap::kSiblingKeywords.begin(),
                                                KeywordCoverageMap::kSiblingKeywords.end(),
                                                segment) -
                                      KeywordCoverageMap::kSiblingKeywords.begin());
  };
  // Offsets into the table, and the flag beside them, take 32 bits.
  QV_CHECK(count < (std::size_t{1} << 30), "a map of 2^30 slots or more cannot be indexed");
  struct Credit {
    std::uint32_t parent;
    std::uint32_t rank;
    std::uint32_t slot;
  };
  std::vector<Credit> credited;
  SiblingCredits out;
  std::vector<std::uint32_t>& table = out.table_;
  table.assign(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const SlotKind kind = kind_of(i);
    if (kind == SlotKind::Member) {
      const std::string_view text = text_of(i);
      if (!text.ends_with("/0")) continue;
      const std::optional<std::size_t> parent = find(text.substr(0, text.size() - 2));
      if (parent) table[*parent] |= SiblingCredits::kHasMembers;
      continue;
    }
    if (kind != SlotKind::Keyword ||
        side_of(i) != static_cast<std::uint8_t>(ImpossibleSide::InvalidImpossible)) {
      continue;
    }
    const std::string_view text = text_of(i);
    const std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos) continue;
    const std::uint32_t r = rank(text.substr(slash + 1));
    if (r == KeywordCoverageMap::kSiblingKeywords.size()) continue;
    const std::optional<std::size_t> parent = find(text.substr(0, slash));
    if (!parent) continue;
    credited.push_back(
        {static_cast<std::uint32_t>(*parent), r, static_cast<std::uint32_t>(i)});
  }
  // Credited in the fixed order of the sibling keywords; a parent holds each keyword once.
  std::sort(credited.begin(), credited.end(), [](const Credit& a, const Credit& b) {
    return a.parent != b.parent ? a.parent < b.parent : a.rank < b.rank;
  });
  // Credits are rare (a schema beside keywords that cannot fail), so the table grows for them
  // only where there are some.
  table.resize(count + 1 + credited.size());
  std::size_t at = count + 1;
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    table[i] |= static_cast<std::uint32_t>(at);
    for (; next < credited.size() && credited[next].parent == i; ++next) {
      table[at++] = credited[next].slot;
    }
  }
  table[count] = static_cast<std::uint32_t>(at);
  return out;
}

// find(text) of the location parent + "/" + segment (the segment taken as already escaped), the
// text assembled on the stack; only a location longer than 512 bytes allocates.
template <typename Find>
KeywordSlot* find_child_location(const Location& parent, std::string_view segment, Find&& find) {
  const std::string_view prefix = parent.text();
  const std::size_t length = prefix.size() + 1 + segment.size();
  std::array<char, 512> buffer;
  std::string spill;
  char* out = buffer.data();
  if (length > buffer.size()) {
    spill.resize(length);
    out = spill.data();
  }
  std::memcpy(out, prefix.data(), prefix.size());
  out[prefix.size()] = '/';
  std::memcpy(out + prefix.size() + 1, segment.data(), segment.size());
  return find(std::string_view(out, length));
}

// Free forms of the two ways slots are put.
inline bool insert_slot(KeywordCoverageMap& map, const Location& location, SlotKind kind,
                        std::uint8_t side) {
  return map.insert(location, kind, side);
}
inline std::optional<KeywordSlot> put_slot(KeywordCoverageMap& map, const Location& location,
                                           const KeywordSlot& slot) {
  return map.put(location, slot);
}

// prefix + "/" + segment with "~" written "~0" and "/" written "~1". The prefix is not inspected.
Location join_slot_path(const Location& prefix, std::string_view segment);

// ---------------------------------------------------------------- building

enum class MapBuildErrorKind : std::uint8_t {
  InvalidPercentEncoding,  // a local reference whose decoded bytes are not UTF-8
  FailedToResolve,         // a local reference that names nothing in the root document
};

struct MapBuildError {
  MapBuildErrorKind kind;
  // InvalidPercentEncoding: the UTF-8 error; FailedToResolve: the decoded reference text.
  std::string detail;

  // "Invalid percent encoding: {detail}", "Failed to resolve {detail}".
  std::string message() const;
};

// Reference targets already walked, by identity (their address inside the root document).
using VisitedTargets = std::unordered_set<const void*, base::SeededIntHash>;

using BuildStatus = base::Result<std::monostate, MapBuildError>;

// The walks of reference targets, recorded the first time a build reaches a target and replayed
// into every later map of the same load that reaches it: the builder then puts the same slots in
// the same order without walking the target's JSON again, and the maps share the targets' location
// texts instead of building their own. Targets are known by identity (their address) and the
// pointer they are walked at, so every root whose targets are looked up must stay alive as long
// as the walks: keep() holds it. One set of walks serves one draft and one set of options.
class TargetWalks {
 public:
  TargetWalks();
  ~TargetWalks();
  TargetWalks(const TargetWalks&) = delete;
  TargetWalks& operator=(const TargetWalks&) = delete;

  // Holds `root` (a schema document whose targets may be walked) alive.
  void keep(const json::Value& root);
  // Targets walked so far.
  std::size_t size() const noexcept;

  struct Impl;
  Impl* impl() noexcept { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Adds the slots of `schema` (located at `location` in `root`, against which local references
// resolve) and of every subschema and reference target it reaches. Locations already present keep
// their slots. Each reference target is walked once per `visited` set (callers pass an empty one;
// a target already in it keeps only the "$ref" slot); a "$dynamicRef" walks in that way every
// target the compiler can give it (DynamicTargets). Drafts 4, 6 and 7 ignore the siblings of
// "$ref".
// `options` are those the schema is compiled with: a slot stands only where that validator builds
// something that reports, with the side its reports allow. A "format" gets a slot when its name
// compiles to a check (side 1 for "binary" and "byte") or to an annotation (side 1), none when
// the name compiles to nothing. Without options the builder cannot tell, and every format name
// gets a slot as if checked (pass the options wherever the validator is compiled here). From
// 2019-09 on the content keywords only annotate (side 1; a "contentSchema" only beside a
// "contentMediaType"); draft 4 has no content keywords. A keyword that the draft's validator does
// not read gets no slot, nor do its subschemas (keyword_read_in_draft).
// On failure the slots made so far stay in the map. The walk keeps its pending work on the heap,
// so neither nesting nor long reference chains deepen the call stack; the satisfiability checks
// it makes are bounded by kMaxPredicateDepth.
// With `walks`, reference targets are walked through it (recorded once, replayed after); the map
// comes out the same, slot for slot and in the same order. `root` must be kept by `walks`.
BuildStatus build_keyword_coverage_map(json::ValueRef root, json::ValueRef schema, Draft draft,
                                       VisitedTargets& visited, const Location& location,
                                       KeywordCoverageMap& map,
                                       const tessaly::ValidatorOptions* options = nullptr,
                                       TargetWalks* walks = nullptr);

// ---------------------------------------------------------------- the load-time sequence

// A slot set before the builder runs (string-typed and binary marks, the descriptor builders'
// own marks). Whoever computes them hands them over in this form.
struct PreMark {
  Location location;
  KeywordSlot slot;
};

// The whole sequence for one traced value: pre-marks, the builder over the (already edited)
// schema with the root as its own document, then an Unsupported "invalid_pattern" slot at every
// listed "pattern" keyword location (the patterns the compiler had to take out). A failure is the
// failure of this one traced value, for the caller to keep as a load problem. `options` as for
// build_keyword_coverage_map.
base::Result<KeywordCoverageMap, MapBuildError> prepare_keyword_coverage_map(
    json::ValueRef schema, Draft draft, std::span<const PreMark> pre_marks,
    std::span<const Location> invalid_patterns,
    const tessaly::ValidatorOptions* options = nullptr);

// Whether the validator of `draft` reads the keyword `name` at all. One that it ignores compiles
// to nothing ("const", "contains", "propertyNames" and "if" under draft 4), so no value could ever
// count into a slot of it or of its subschemas: the builder gives it none, as it gives none to a
// format that compiles to nothing. Names that no draft's validator compiles (OpenAPI's own
// keywords, examples) count as read.
bool keyword_read_in_draft(std::string_view name, Draft draft) noexcept;

// Whether a location segment names a map from names to subschemas, so that the segment after it
// is a name, not a keyword ("properties/not" is a property called "not").
bool is_schema_map_keyword(std::string_view segment) noexcept;

// Raises a Keyword or Schema slot of side Neither to InvalidImpossible when every Keyword slot
// beneath it (locations that extend it by "/" and more; for the root, every other location) has
// side InvalidImpossible and there is at least one, and no Schema slot beneath it has side
// ValidImpossible (a subschema that refuses every value, such as `false`, can make it fail),
// but for a branch of an "anyOf" or "oneOf" keyword whose slot the map holds: such a branch
// never makes its keyword fail, the other branches decide.
// Deeper locations are settled first, so a raised keyword counts for its ancestors. Members,
// examples and unsupported slots never count.
// Linear in the slots: each location finds its nearest ancestor in the map (from the entries
// around it in build order, looking a text up only where they cannot tell), then one pass,
// deeper locations first, adds every location's counts to its ancestor's.
void propagate_impossible_sides(KeywordCoverageMap& map);

// Marks every location already in the map Unsupported, "untraceable_media_type".
void mark_untraceable_media_type(KeywordCoverageMap& map);

}  // namespace quorvela::zembra
