#include "zembra/map.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "json/content_hash.h"
#include "tessaly-referencing/path.h"
#include "tessaly/keywords/dispatch.h"
#include "tessaly/options.h"
#include "tessaly/types.h"
#include "zembra/dynamic_targets.h"
#include "zembra/satisfiability.h"

namespace quorvela::zembra {

// ---------------------------------------------------------------- slots and the table

std::string_view unsupported_reason_text(UnsupportedReason reason) noexcept {
  switch (reason) {
    case UnsupportedReason::InvalidPattern:
      return "invalid_pattern";
    case UnsupportedReason::UntraceableMediaType:
      return "untraceable_media_type";
  }
  return {};
}

bool slot_is_covered(const KeywordSlot& slot) noexcept {
  switch (slot.kind) {
    case SlotKind::Unsupported:
      return false;
    case SlotKind::Example:
      return slot.valid > 0 && slot.invalid > 0;
    default:
      break;
  }
  switch (slot.impossible_side()) {
    case ImpossibleSide::InvalidImpossible:
      return slot.valid > 0;
    case ImpossibleSide::ValidImpossible:
      return slot.invalid > 0;
    default:
      return slot.valid > 0 && slot.invalid > 0;
  }
}

namespace {

// Positions are stored in the lower 32 bits of a bucket.
constexpr std::size_t kMaxEntries = 0xFFFFFFFFull;

}  // namespace

std::size_t KeywordCoverageMap::probe(std::string_view text, std::uint64_t hash) const noexcept {
  return location_buckets::probe(buckets_, text, hash,
                                 [this](std::size_t k) -> const Location& {
                                   return entries_[k].location;
                                 });
}

KeywordSlot* KeywordCoverageMap::find_hashed(std::string_view text, std::uint64_t hash) noexcept {
  if (buckets_.empty()) return nullptr;
  const std::uint64_t b = buckets_[probe(text, hash)];
  if (b == 0) return nullptr;
  return &entries_[location_buckets::position(b)].slot;
}

std::optional<std::size_t> KeywordCoverageMap::index_of(const Location& location) const noexcept {
  return index_of_text(location.text(), location.hash());
}

std::optional<std::size_t> KeywordCoverageMap::index_of_text(std::string_view text,
                                                            std::uint64_t hash) const noexcept {
  if (buckets_.empty()) return std::nullopt;
  const std::uint64_t b = buckets_[probe(text, hash)];
  if (b == 0) return std::nullopt;
  return location_buckets::position(b);
}

void KeywordCoverageMap::index_sibling_credits() {
  credits_ = index_sibling_credits_of(
      entries_.size(), [&](std::size_t i) { return entries_[i].location.text(); },
      [&](std::size_t i) { return entries_[i].slot.kind; },
      [&](std::size_t i) { return entries_[i].slot.side; },
      [&](std::string_view text) { return index_of_text(text, base::hash_bytes(text)); });
}

std::size_t KeywordCoverageMap::uncovered_keywords() noexcept {
  if (uncovered_ < 0) {
    uncovered_ = 0;
    for (const Entry& e : entries_) {
      if (e.slot.kind == SlotKind::Keyword && !slot_is_covered(e.slot)) ++uncovered_;
    }
  }
  return static_cast<std::size_t>(uncovered_);
}

KeywordSlot* KeywordCoverageMap::find_child(const Location& parent, std::string_view segment) {
  return find_child_location(parent, segment, [this](std::string_view text) { return find(text); });
}

KeywordSlot* KeywordCoverageMap::find_child(const Location& parent, std::uint64_t index) {
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  return find_child(parent, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void KeywordCoverageMap::grow() { rehash(buckets_.empty() ? 16 : buckets_.size() * 2); }

void KeywordCoverageMap::rehash(std::size_t capacity) {
  location_buckets::fill(buckets_, capacity, entries_.size(),
                         [this](std::size_t k) { return entries_[k].location.hash(); });
}

void KeywordCoverageMap::reserve(std::size_t slots) {
  entries_.reserve(slots);
  const std::size_t capacity = std::max(buckets_.size(), location_buckets::capacity_for(slots));
  if (capacity != buckets_.size()) rehash(capacity);
}

void KeywordCoverageMap::clear() {
  const std::size_t capacity = location_buckets::capacity_for(entries_.size());
  entries_.clear();
  buckets_.assign(capacity, 0);
  complete_ = false;
  credits_ = SiblingCredits{};
  uncovered_ = -1;
}

bool KeywordCoverageMap::insert(const Location& location, SlotKind kind, std::uint8_t side) {
  // Keep the load at most one half so that probes stay short.
  if ((entries_.size() + 1) * 2 > buckets_.size()) grow();
  const std::size_t i = probe(location.text(), location.hash());
  if (buckets_[i] != 0) return false;
  QV_CHECK(entries_.size() < kMaxEntries, "coverage map too large");
  entries_.push_back(Entry{location, KeywordSlot::make(kind, side)});
  buckets_[i] = location_buckets::bucket(location.hash(), entries_.size() - 1);
  return true;
}

std::optional<KeywordSlot> KeywordCoverageMap::put(const Location& location,
                                                   const KeywordSlot& slot) {
  if ((entries_.size() + 1) * 2 > buckets_.size()) grow();
  const std::size_t i = probe(location.text(), location.hash());
  if (buckets_[i] != 0) {
    KeywordSlot& existing = entries_[location_buckets::position(buckets_[i])].slot;
    const KeywordSlot replaced = existing;
    existing = slot;
    return replaced;
  }
  QV_CHECK(entries_.size() < kMaxEntries, "coverage map too large");
  entries_.push_back(Entry{location, slot});
  buckets_[i] = location_buckets::bucket(location.hash(), entries_.size() - 1);
  return std::nullopt;
}

Location join_slot_path(const Location& prefix, std::string_view segment) {
  return tessaly::location_join(prefix, segment);
}

std::string MapBuildError::message() const {
  switch (kind) {
    case MapBuildErrorKind::InvalidPercentEncoding:
      return "Invalid percent encoding: " + detail;
    case MapBuildErrorKind::FailedToResolve:
      return "Failed to resolve " + detail;
  }
  return detail;
}

// ---------------------------------------------------------------- the builder

namespace {

using json::ValueRef;

enum class Rule : std::uint8_t {
  Walk,              // if, then, else, contains, propertyNames
  Not,
  Items,
  PrefixItems,
  AllOf,
  AnyOf,
  OneOf,
  Additional,        // additionalProperties, unevaluatedProperties, additionalItems, ...Items
  Properties,        // properties, patternProperties
  Dependencies,      // dependencies, dependentSchemas, dependentRequired
  Enum,
  Type,
  Required,
  Ref,
  DynamicRef,
  Pattern,
  Format,
  Content,           // contentMediaType, contentEncoding
  ContentSchema,
  Nullable,          // nullable, x-nullable
  TrueUnlessFalse,   // uniqueItems, exclusiveMaximum, exclusiveMinimum: side 1 when false
  MinCount,          // minLength, minItems, minProperties: side 1 when 0
  Example,           // example, default
  Plain,             // side 0 always
};

struct KeywordRule {
  std::string_view name;
  Rule rule;
};

// Sorted by name (byte order) for binary search.
constexpr std::array<KeywordRule, 49> kKeywordRules = {{
    {"$dynamicRef", Rule::DynamicRef},
    {"$recursiveRef", Rule::Plain},
    {"$ref", Rule::Ref},
    {"additionalItems", Rule::Additional},
    {"additionalProperties", Rule::Additional},
    {"allOf", Rule::AllOf},
    {"anyOf", Rule::AnyOf},
    {"const", Rule::Plain},
    {"contains", Rule::Walk},
    {"contentEncoding", Rule::Content},
    {"contentMediaType", Rule::Content},
    {"contentSchema", Rule::ContentSchema},
    {"default", Rule::Example},
    {"dependencies", Rule::Dependencies},
    {"dependentRequired", Rule::Dependencies},
    {"dependentSchemas", Rule::Dependencies},
    {"else", Rule::Walk},
    {"enum", Rule::Enum},
    {"example", Rule::Example},
    {"exclusiveMaximum", Rule::TrueUnlessFalse},
    {"exclusiveMinimum", Rule::TrueUnlessFalse},
    {"format", Rule::Format},
    {"if", Rule::Walk},
    {"items", Rule::Items},
    {"maxContains", Rule::Plain},
    {"maxItems", Rule::Plain},
    {"maxLength", Rule::Plain},
    {"maxProperties", Rule::Plain},
    {"maximum", Rule::Plain},
    {"minContains", Rule::Plain},
    {"minItems", Rule::MinCount},
    {"minLength", Rule::MinCount},
    {"minProperties", Rule::MinCount},
    {"minimum", Rule::Plain},
    {"multipleOf", Rule::Plain},
    {"not", Rule::Not},
    {"nullable", Rule::Nullable},
    {"oneOf", Rule::OneOf},
    {"pattern", Rule::Pattern},
    {"patternProperties", Rule::Properties},
    {"prefixItems", Rule::PrefixItems},
    {"properties", Rule::Properties},
    {"propertyNames", Rule::Walk},
    {"required", Rule::Required},
    {"then", Rule::Walk},
    {"type", Rule::Type},
    {"unevaluatedItems", Rule::Additional},
    {"unevaluatedProperties", Rule::Additional},
    {"uniqueItems", Rule::TrueUnlessFalse},
}};
// "x-nullable" sorts after every name above; it is looked up apart.

constexpr bool rules_sorted() {
  for (std::size_t i = 1; i < kKeywordRules.size(); ++i) {
    if (!(kKeywordRules[i - 1].name < kKeywordRules[i].name)) return false;
  }
  return true;
}
static_assert(rules_sorted(), "keyword rules must be in byte order");

std::optional<Rule> rule_of(std::string_view name) noexcept {
  if (name == "x-nullable") return Rule::Nullable;
  const auto it = std::lower_bound(
      kKeywordRules.begin(), kKeywordRules.end(), name,
      [](const KeywordRule& r, std::string_view n) { return r.name < n; });
  if (it == kKeywordRules.end() || it->name != name) return std::nullopt;
  return it->rule;
}

}  // namespace

bool keyword_read_in_draft(std::string_view name, Draft draft) noexcept {
  // Read by the keyword they belong to: "if", and from 2019-09 on "contains".
  if (name == "then" || name == "else") name = "if";
  if (name == "minContains" || name == "maxContains") return draft >= Draft::Draft201909;
  // Draft 4's exclusive bounds are flags that its "maximum" and "minimum" read.
  if (draft == Draft::Draft4 && (name == "exclusiveMaximum" || name == "exclusiveMinimum")) {
    return true;
  }
  bool known = false;
  if (const tessaly::DispatchRow* row = tessaly::find_dispatch_row(name, draft, &known)) {
    return row->compile != nullptr;
  }
  // A keyword that the validator compiles in some other draft does nothing in this one; the rest
  // (OpenAPI's own keywords, examples) are no validator keywords at all, and their rules decide.
  return !known;
}

namespace {

constexpr std::uint8_t kNeither = 0;
constexpr std::uint8_t kInvalidImpossible = 1;
constexpr std::uint8_t kValidImpossible = 2;

std::uint8_t schema_side(ValueRef schema) noexcept {
  if (schema_always_true(schema)) return kInvalidImpossible;
  if (schema_always_false(schema)) return kValidImpossible;
  return kNeither;
}

// An unsigned decimal integer text of value 0: an optional "+" and one or more zero digits.
bool is_zero_count(ValueRef v) {
  if (!v.is_number()) return false;
  std::string_view t = v.number_text();
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return c == '0'; });
}

// The recorded walk of one reference target: its slots in the order the walk puts them, and, where
// the walk meets a reference, a step that names the reference's target instead of its walk (the
// target is walked, or not, by whoever replays the tape, as the recursive walk would).
struct Tape {
  enum class Step : std::uint8_t {
    Insert,  // put the slot (kind, side) at location unless present
    Ref,     // the "$ref" at location names texts[aux] (a decoded pointer)
    DynamicRef,  // the "$dynamicRef" at location is texts[aux] (its text, resolved by the
                 // replaying build in its own root)
    Not,     // put the "not" slot at location, its side worked out from values[aux] in the root
             // of the build that replays (its references may lead to targets edited otherwise)
    Fail,    // the walk fails here: kind is the MapBuildErrorKind, texts[aux] the detail
  };
  struct Entry {
    Step step;
    SlotKind kind;
    std::uint8_t side;
    std::uint32_t aux;
    Location location;
  };
  json::ValueRef target;
  std::uint64_t hash = 0;  // of the target's content, once `hashed`
  bool hashed = false;
  std::string pointer;
  std::vector<Entry> entries;
  std::vector<std::string> texts;
  std::vector<json::ValueRef> values;
};


}  // namespace

struct TargetWalks::Impl {
  // A target's walk depends on its content and the pointer it is walked at (the root it sits in
  // is only read through references, which every replay resolves in its own root).
  std::unordered_map<std::string, std::vector<std::unique_ptr<Tape>>, base::SeededStringHash,
                     std::equal_to<>>
      tapes;
  // Target storage (see shared_storage) and pointer already matched to a tape.
  std::unordered_map<const void*, std::vector<const Tape*>, base::SeededIntHash> seen;
  json::ContentHasher hasher;
  std::vector<json::Value> kept;
  std::size_t count = 0;
  // What the walks were recorded for, fixed by the first build that uses them.
  bool bound = false;
  Draft draft = Draft::Draft4;
  const tessaly::ValidatorOptions* options = nullptr;
};

TargetWalks::TargetWalks() : impl_(std::make_unique<Impl>()) {}
TargetWalks::~TargetWalks() = default;

void TargetWalks::keep(const json::Value& root) { impl_->kept.push_back(root); }

std::size_t TargetWalks::size() const noexcept { return impl_->count; }

namespace {

// The walk is depth first in the order of members, subschemas before the slot of the keyword that
// holds them and every keyword before the slot of its schema: that order decides which slot
// survives when two routes reach one location. Reference chains in large documents go thousands
// of schemas deep, so the recursion is kept on an explicit stack of pending actions instead of the
// call stack: a schema expands into its actions in execution order, pushed reversed so that they
// run next, and a reference is resolved only when its turn comes, as a recursive walk would.
class Builder {
 public:
  Builder(ValueRef root, Draft draft, VisitedTargets& visited, KeywordCoverageMap& map,
          const tessaly::ValidatorOptions* options, TargetWalks::Impl* walks = nullptr)
      : root_(root),
        draft_(draft),
        visited_(visited),
        map_(map),
        options_(options),
        walks_(walks) {}

  BuildStatus run(ValueRef schema, const Location& location) {
    stack_.push_back(Action{Op::Walk, SlotKind::Schema, 0, schema, location});
    while (!stack_.empty()) {
      Action a = std::move(stack_.back());
      stack_.pop_back();
      switch (a.op) {
        case Op::Walk:
          expand(a.value, a.location);
          break;
        case Op::Ref:
          if (tape_ != nullptr) {
            if (!record_reference(a.value, a.location)) return std::monostate{};
          } else if (BuildStatus s = reference(a.value, a.location); !s) {
            return s;
          }
          break;
        case Op::DynamicRef:
          dynamic_reference_step(a.value, a.location);
          break;
        case Op::Insert:
          put(a.location, a.kind, a.side);
          break;
        case Op::RefSlot:
          map_.insert(a.location, SlotKind::Keyword, known_reference_side(a.value));
          break;
        case Op::Replay:
          if (BuildStatus s = replay(*a.tape, a.position); !s) return s;
          break;
        case Op::NotSlot:
          tape_->entries.push_back(Tape::Entry{Tape::Step::Not, SlotKind::Schema, 0,
                                               static_cast<std::uint32_t>(tape_->values.size()),
                                               a.location});
          tape_->values.push_back(a.value);
          break;
      }
    }
    return std::monostate{};
  }

  // Records the walk of `target` at `location` into `tape` instead of putting slots.
  void record(Tape& tape, ValueRef target, const Location& location) {
    tape_ = &tape;
    (void)run(target, location);
  }

 private:
  // Walk: expand a schema; Ref: resolve a reference and schedule its target; DynamicRef: the same
  // for a "$dynamicRef" and each of its targets; Insert: put a slot; RefSlot: put the slot of a
  // reference whose target (value) has been walked; Replay: go on with a recorded target walk from
  // `position`; NotSlot (recording only): the slot of a "not" whose side the replay works out.
  enum class Op : std::uint8_t { Walk, Ref, DynamicRef, Insert, RefSlot, Replay, NotSlot };
  struct Action {
    Op op;
    SlotKind kind;  // Insert
    std::uint8_t side;
    ValueRef value;  // Walk: the schema; Ref, DynamicRef: the keyword's value; RefSlot: the target
    Location location;
    const Tape* tape = nullptr;  // Replay
    std::uint32_t position = 0;  // Replay
  };

  void put(const Location& at, SlotKind kind, std::uint8_t side) {
    if (tape_ != nullptr) {
      tape_->entries.push_back(Tape::Entry{Tape::Step::Insert, kind, side, 0, at});
    } else {
      map_.insert(at, kind, side);
    }
  }

  // Recording: the reference as a step; false when the walk ends here with a failure.
  bool record_reference(ValueRef v, const Location& at) {
    if (!v.is_string()) {
      put(at, SlotKind::Keyword, kNeither);
      return true;
    }
    auto fail = [&](MapBuildErrorKind kind, std::string detail) {
      tape_->entries.push_back(Tape::Entry{Tape::Step::Fail, SlotKind::Keyword,
                                           static_cast<std::uint8_t>(kind),
                                           static_cast<std::uint32_t>(tape_->texts.size()), at});
      tape_->texts.push_back(std::move(detail));
      return false;
    };
    auto decoded = decode_local_reference(v.as_string());
    if (!decoded) {
      return fail(MapBuildErrorKind::InvalidPercentEncoding,
                  std::move(decoded.error().description));
    }
    // Whether the pointer resolves is a question for the root of each build that replays.
    tape_->entries.push_back(Tape::Entry{Tape::Step::Ref, SlotKind::Keyword, 0,
                                         static_cast<std::uint32_t>(tape_->texts.size()), at});
    tape_->texts.push_back(std::move(decoded).value());
    return true;
  }

  // The recorded walk of a target with the content of `target` at `pointer`, recorded now when
  // none was yet.
  const Tape& tape_of(ValueRef target, const std::string& pointer) {
    const void* storage = json::shared_storage(target);
    std::vector<const Tape*>* seen = nullptr;
    if (storage != nullptr) {
      seen = &walks_->seen[storage];
      for (const Tape* t : *seen) {
        if (t->pointer == pointer) return *t;
      }
    }
    auto& candidates = walks_->tapes[pointer];
    // Contents are hashed only once a pointer has met two targets: most pointers of a load name
    // one shared node throughout.
    std::uint64_t hash = 0;
    if (!candidates.empty()) {
      hash = walks_->hasher.hash(target);
      for (const auto& t : candidates) {
        if (!t->hashed) {
          t->hash = walks_->hasher.hash(t->target);
          t->hashed = true;
        }
        if (t->hash == hash && walks_->hasher.equal(t->target, target)) {
          if (seen) seen->push_back(t.get());
          return *t;
        }
      }
    }
    auto tape = std::make_unique<Tape>();
    tape->target = target;
    tape->hash = hash;
    tape->hashed = !candidates.empty();
    tape->pointer = pointer;
    VisitedTargets unused_visited;
    KeywordCoverageMap unused_map;
    Builder recorder(root_, draft_, unused_visited, unused_map, options_);
    recorder.record(*tape, target, Location::from_text(pointer));
    ++walks_->count;
    if (seen) seen->push_back(tape.get());
    candidates.push_back(std::move(tape));
    return *candidates.back();
  }

  // Puts the slots of a recorded walk from `position` on, as the walk itself would: a reference
  // to a target not walked yet in this build stops here, with the target's walk, the reference's
  // slot and the rest of this walk scheduled in that order.
  BuildStatus replay(const Tape& tape, std::uint32_t position) {
    for (std::uint32_t i = position; i < tape.entries.size(); ++i) {
      const Tape::Entry& e = tape.entries[i];
      switch (e.step) {
        case Tape::Step::Insert:
          map_.insert(e.location, e.kind, e.side);
          break;
        case Tape::Step::Not:
          map_.insert(e.location, SlotKind::Schema, not_side(tape.values[e.aux]));
          break;
        case Tape::Step::Fail:
          return base::err(
              MapBuildError{static_cast<MapBuildErrorKind>(e.side), tape.texts[e.aux]});
        case Tape::Step::DynamicRef:
          dynamic_reference(tape.texts[e.aux], e.location, &tape, i + 1);
          return std::monostate{};
        case Tape::Step::Ref: {
          const std::string& pointer = tape.texts[e.aux];
          const auto target = resolve_replayed(pointer);
          if (!target) return base::err(MapBuildError{MapBuildErrorKind::FailedToResolve, pointer});
          if (!visited_.insert(target->id()).second) {
            map_.insert(e.location, SlotKind::Keyword, known_reference_side(*target));
            break;
          }
          stack_.push_back(Action{Op::Replay, SlotKind::Keyword, 0, ValueRef(), Location(), &tape,
                                  i + 1});
          stack_.push_back(Action{Op::RefSlot, SlotKind::Keyword, 0, *target, e.location});
          stack_.push_back(Action{Op::Replay, SlotKind::Keyword, 0, ValueRef(), Location(),
                                  &tape_of(*target, pointer), 0});
          return std::monostate{};
        }
      }
    }
    return std::monostate{};
  }

  void walk(ValueRef v, Location at) {
    stack_.push_back(Action{Op::Walk, SlotKind::Schema, 0, v, std::move(at)});
  }
  void insert(Location at, SlotKind kind, std::uint8_t side) {
    stack_.push_back(Action{Op::Insert, kind, side, ValueRef(), std::move(at)});
  }
  void slot(Location at, std::uint8_t side) { insert(std::move(at), SlotKind::Keyword, side); }

  // The actions of one schema: its keywords in byte order of their names, then its own slot.
  void expand(ValueRef schema, const Location& location) {
    const std::size_t first = stack_.size();
    if (schema.is_object() && !schema.empty()) {
      const bool ref_only = draft_ <= Draft::Draft7 && schema.contains("$ref");
      for (auto member : schema.members()) {
        const std::string_view name = member.key();
        if (ref_only && name != "$ref") continue;
        const std::optional<Rule> rule = rule_of(name);
        if (rule && keyword_read_in_draft(name, draft_)) {
          keyword(*rule, name, member.value(), schema, location);
        }
      }
    }
    insert(location, SlotKind::Schema, schema_side(schema));
    std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(first), stack_.end());
  }

  void walk_items(ValueRef array, const Location& at) {
    for (std::size_t i = 0; i < array.size(); ++i) {
      walk(array[i], tessaly::location_join_index(at, i));
    }
  }

  void keyword(Rule rule, std::string_view name, ValueRef v, ValueRef schema,
               const Location& parent) {
    Location at = join_slot_path(parent, name);
    switch (rule) {
      case Rule::Walk:
        walk(v, std::move(at));
        return;
      case Rule::Not:
        if ((v.is_bool() && v.as_bool()) || (v.is_object() && v.empty())) {
          slot(std::move(at), kValidImpossible);
          return;
        }
        // "not" reports at the subschema's location with its own outcome, the opposite of the
        // subschema's: the slot put there first takes the side of the keyword, and the walk's own
        // schema slot then finds the location taken.
        if (tape_ != nullptr) {
          stack_.push_back(Action{Op::NotSlot, SlotKind::Schema, 0, v, at});
        } else {
          insert(at, SlotKind::Schema, not_side(v));
        }
        walk(v, std::move(at));
        return;
      case Rule::Items:
        if (!v.is_array()) {
          walk(v, std::move(at));
          return;
        }
        walk_items(v, at);
        slot(std::move(at), kNeither);
        return;
      case Rule::PrefixItems:
        if (v.is_array()) walk_items(v, at);
        slot(std::move(at), kNeither);
        return;
      case Rule::AllOf:
      case Rule::AnyOf:
      case Rule::OneOf:
        if (!v.is_array()) {
          slot(std::move(at), kNeither);
          return;
        }
        walk_items(v, at);
        slot(std::move(at), combinator_side(rule, v));
        return;
      case Rule::Additional:
        if (!schema_always_true(v)) {
          walk(v, std::move(at));
          return;
        }
        if (v.is_object() && !v.empty()) walk(v, at);
        slot(std::move(at), kInvalidImpossible);
        return;
      case Rule::Properties: {
        if (!v.is_object()) {
          slot(std::move(at), kNeither);
          return;
        }
        bool all_true = true;
        for (auto member : v.members()) {
          walk(member.value(), join_slot_path(at, member.key()));
          if (all_true && !schema_always_true(member.value())) all_true = false;
        }
        slot(std::move(at), all_true ? kInvalidImpossible : kNeither);
        return;
      }
      case Rule::Dependencies:
        if (v.is_object()) {
          for (auto member : v.members()) {
            Location p = join_slot_path(at, member.key());
            const ValueRef w = member.value();
            if (w.is_array()) {
              for (std::size_t i = 0; i < w.size(); ++i) {
                insert(tessaly::location_join_index(p, i), SlotKind::Member, kNeither);
              }
              insert(std::move(p), SlotKind::Member, kNeither);
            } else {
              walk(w, std::move(p));
            }
          }
        }
        slot(std::move(at), kNeither);
        return;
      case Rule::Enum:
      case Rule::Type: {
        if (!v.is_array()) {
          slot(std::move(at), kNeither);
          return;
        }
        std::uint8_t bits = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
          insert(tessaly::location_join_index(at, i), SlotKind::Member, kInvalidImpossible);
          if (v[i].is_string()) {
            if (const auto t = tessaly::json_type_from_name(v[i].as_string())) {
              bits |= static_cast<std::uint8_t>(*t);
            }
          }
        }
        const bool all_types = rule == Rule::Type && bits == tessaly::JsonTypeBits::kAllBits;
        slot(std::move(at), all_types ? kInvalidImpossible : kNeither);
        return;
      }
      case Rule::Required:
        if (v.is_array()) {
          for (std::size_t i = 0; i < v.size(); ++i) {
            insert(tessaly::location_join_index(at, i), SlotKind::Member, kNeither);
          }
        }
        slot(std::move(at), kNeither);
        return;
      case Rule::Ref:
        stack_.push_back(Action{Op::Ref, SlotKind::Keyword, 0, v, std::move(at)});
        return;
      case Rule::DynamicRef:
        stack_.push_back(Action{Op::DynamicRef, SlotKind::Keyword, 0, v, std::move(at)});
        return;
      case Rule::Pattern: {
        std::uint8_t side = kNeither;
        if (v.is_string()) {
          if (pattern_matches_everything(v.as_string())) {
            side = kInvalidImpossible;
          } else if (pattern_never_matches(v.as_string())) {
            side = kValidImpossible;
          }
        }
        slot(std::move(at), side);
        return;
      }
      case Rule::Format: {
        if (!v.is_string()) {
          slot(std::move(at), kNeither);
          return;
        }
        const std::string_view format = v.as_string();
        // Without the compile options every name is taken to be checked: a slot that nothing
        // reaches only stays uncovered, while an event without a slot would stop the recording.
        const tessaly::FormatCompilation compiled =
            options_ ? tessaly::format_compilation(*options_, draft_, format)
                     : tessaly::FormatCompilation::Check;
        switch (compiled) {
          case tessaly::FormatCompilation::Nothing:
            return;  // nothing is compiled, so nothing could ever count into a slot
          case tessaly::FormatCompilation::Annotation:
            slot(std::move(at), kInvalidImpossible);
            return;
          case tessaly::FormatCompilation::Check:
            break;
        }
        const bool opaque = format == "binary" || format == "byte";
        slot(std::move(at), opaque ? kInvalidImpossible : kNeither);
        return;
      }
      case Rule::Content:
        // Draft 4 has no content keywords; drafts 6 and 7 check a string's content; later drafts
        // only annotate a string value (a value of another type compiles to nothing).
        if (draft_ == Draft::Draft4) return;
        if (draft_ <= Draft::Draft7) {
          slot(std::move(at), kNeither);
        } else if (v.is_string()) {
          slot(std::move(at), kInvalidImpossible);
        }
        return;
      case Rule::ContentSchema:
        // An annotation, made only beside a "contentMediaType"; its schema is never applied.
        if (draft_ > Draft::Draft7 && schema.contains("contentMediaType")) {
          slot(std::move(at), kInvalidImpossible);
        }
        return;
      case Rule::Nullable:
        slot(std::move(at), v.is_bool() && v.as_bool() ? kInvalidImpossible : kNeither);
        return;
      case Rule::TrueUnlessFalse:
        slot(std::move(at), v.is_bool() && !v.as_bool() ? kInvalidImpossible : kNeither);
        return;
      case Rule::MinCount:
        slot(std::move(at), is_zero_count(v) ? kInvalidImpossible : kNeither);
        return;
      case Rule::Example:
        insert(std::move(at), SlotKind::Example, 0);
        return;
      case Rule::Plain:
        slot(std::move(at), kNeither);
        return;
    }
  }

  // The side of the slot at a "not" location, whose events are the keyword's own outcome. A
  // subschema that only refers to an always-true target makes the keyword fail every value too.
  std::uint8_t not_side(ValueRef subschema) {
    if (schema_always_true_resolving(subschema, root_, resolve_)) return kValidImpossible;
    if (schema_always_false(subschema)) return kInvalidImpossible;
    return kNeither;
  }

  static std::uint8_t combinator_side(Rule rule, ValueRef array) {
    if (rule == Rule::AllOf) {
      bool all_true = true;
      for (ValueRef e : array.items()) {
        if (!schema_always_true(e)) {
          all_true = false;
          break;
        }
      }
      return all_true || array.size() == 1 ? kInvalidImpossible : kNeither;
    }
    if (rule == Rule::AnyOf) {
      for (ValueRef e : array.items()) {
        if (schema_always_true(e)) return kInvalidImpossible;
      }
      return types_cover_all(array) ? kInvalidImpossible : kNeither;
    }
    return kNeither;
  }

  // Runs when the reference's turn comes: resolves it, then walks its target (first time only)
  // before its own slot is put.
  BuildStatus reference(ValueRef v, const Location& at) {
    if (!v.is_string()) {
      map_.insert(at, SlotKind::Keyword, kNeither);
      return std::monostate{};
    }
    auto decoded = decode_local_reference(v.as_string());
    if (!decoded) {
      return base::err(MapBuildError{MapBuildErrorKind::InvalidPercentEncoding,
                                     std::move(decoded.error().description)});
    }
    const std::string& pointer = *decoded;
    const auto target = referencing::lookup_json_pointer(root_, pointer);
    if (!target) return base::err(MapBuildError{MapBuildErrorKind::FailedToResolve, pointer});

    // One walk per target, however often it is referenced; this also ends reference cycles.
    if (visited_.insert(target->id()).second) {
      // The side is worked out once the target's walk is done: by then the references inside the
      // target have been judged and remembered, so a long chain of references is judged from its
      // end, one step per link, instead of from its start over and over.
      stack_.push_back(Action{Op::RefSlot, SlotKind::Keyword, 0, *target, at});
      if (walks_ != nullptr) {
        stack_.push_back(Action{Op::Replay, SlotKind::Keyword, 0, ValueRef(), Location(),
                                &tape_of(*target, pointer), 0});
      } else {
        walk(*target, Location::from_text(pointer));
      }
    } else {
      map_.insert(at, SlotKind::Keyword, known_reference_side(*target));
    }
    return std::monostate{};
  }

  // A "$dynamicRef" whose turn came in the walk: recorded for the replay, or followed now. Out of
  // line: most documents have none, and the loop of every build stays as small as without it.
  [[gnu::noinline]] void dynamic_reference_step(ValueRef value, const Location& at) {
    if (!value.is_string()) {
      put(at, SlotKind::Keyword, kNeither);
    } else if (tape_ != nullptr) {
      tape_->entries.push_back(Tape::Entry{Tape::Step::DynamicRef, SlotKind::Keyword, 0,
                                           static_cast<std::uint32_t>(tape_->texts.size()), at});
      tape_->texts.emplace_back(value.as_string());
    } else {
      dynamic_reference(value.as_string(), at, nullptr, 0);
    }
  }

  // Runs when a "$dynamicRef"'s turn comes (`at` its location), in a build or in the replay of
  // `tape`, which goes on from `resume` afterwards: walks each target it can lead to (first time
  // only), then puts its slot. Its side stays open: which target a value meets depends on the
  // path it came by. A reference that leads nowhere in this root keeps its slot alone; the
  // compiler refuses such a document, so no map of it is traced.
  void dynamic_reference(std::string_view reference, const Location& at, const Tape* tape,
                         std::uint32_t resume) {
    if (tape != nullptr) {
      stack_.push_back(Action{Op::Replay, SlotKind::Keyword, 0, ValueRef(), Location(), tape,
                              resume});
    }
    insert(at, SlotKind::Keyword, kNeither);
    if (!dynamic_) dynamic_ = std::make_unique<DynamicTargets>(root_, draft_, options_);
    const std::string_view text = at.text();
    const Location holder = Location::from_text(text.substr(0, text.rfind('/')));
    const std::vector<DynamicTarget>& targets = dynamic_->of(holder, reference);
    // Pushed last first, so that the targets are walked in their order.
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
      if (!visited_.insert(it->value.id()).second) continue;
      if (walks_ != nullptr) {
        stack_.push_back(Action{Op::Replay, SlotKind::Keyword, 0, ValueRef(), Location(),
                                &tape_of(it->value, std::string(it->location.text())), 0});
      } else {
        walk(it->value, it->location);
      }
    }
  }

  std::uint8_t reference_side(ValueRef target) {
    if (reference_target_always_true(target, root_, resolve_)) return kInvalidImpossible;
    if (schema_always_false(target)) return kValidImpossible;
    return kNeither;
  }

  // The target a replayed reference names in this build's root. Many recorded walks refer to the
  // same few components, and the root does not change while the build runs, so each pointer text
  // is looked up once per build (the texts live in the tapes, which outlive the build).
  [[gnu::noinline]] std::optional<ValueRef> resolve_replayed(const std::string& pointer) {
    const std::uint64_t hash = base::hash_bytes(pointer) | 1;
    Known& k = known(hash, [&](const Known& e) {
      return !e.judged && e.text.size() == pointer.size() &&
             std::memcmp(e.text.data(), pointer.data(), pointer.size()) == 0;
    });
    if (k.key == 0) {
      k.key = hash;
      k.text = pointer;
      const auto target = referencing::lookup_json_pointer(root_, pointer);
      k.resolves = target.has_value();
      if (target) k.target = *target;
    }
    if (!k.resolves) return std::nullopt;
    return k.target;
  }

  // reference_side of a target in this build. Its always-true answer is memoised per target at
  // the first question, so the side never changes within a build: it is worked out once per
  // target, not once per reference to it.
  [[gnu::noinline]] std::uint8_t known_reference_side(ValueRef target) {
    const auto id = reinterpret_cast<std::uintptr_t>(target.id());
    const std::uint64_t hash = (static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) | 1;
    Known& k = known(hash, [&](const Known& e) { return e.judged && e.target.id() == target.id(); });
    if (k.key == 0) {
      k.key = hash;
      k.judged = true;
      k.target = target;
      k.side = reference_side(target);
    }
    return k.side;
  }

  // Both answers above, in one open-addressing table for the build: a pointer text, or a target
  // already judged.
  struct Known {
    std::uint64_t key = 0;  // the hash, odd; 0 for an empty bucket
    std::string_view text;
    ValueRef target;
    bool judged = false;  // a target's side; else a pointer text and its target
    bool resolves = false;
    std::uint8_t side = 0;
  };
  template <typename Same>
  Known& known(std::uint64_t hash, Same&& same) {
    if ((known_used_ + 1) * 2 > known_.size()) {
      std::vector<Known> old = std::move(known_);
      known_.assign(old.empty() ? 16 : old.size() * 2, Known{});
      for (const Known& e : old) {
        if (e.key == 0) continue;
        std::size_t i = static_cast<std::size_t>(e.key >> 7) & (known_.size() - 1);
        while (known_[i].key != 0) i = (i + 1) & (known_.size() - 1);
        known_[i] = e;
      }
    }
    const std::size_t mask = known_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash >> 7) & mask;; i = (i + 1) & mask) {
      Known& e = known_[i];
      if (e.key == 0) {
        ++known_used_;
        return e;
      }
      if (e.key == hash && same(e)) return e;
    }
  }

  ValueRef root_;
  Draft draft_;
  VisitedTargets& visited_;
  KeywordCoverageMap& map_;
  const tessaly::ValidatorOptions* options_;
  TargetWalks::Impl* walks_;
  Tape* tape_ = nullptr;  // recording: where the steps go instead of the map
  // Answers about reference targets, shared by every "$ref" slot of this build.
  ResolveChain resolve_;
  // Where the "$dynamicRef"s of this root lead; made at the first one.
  std::unique_ptr<DynamicTargets> dynamic_;
  std::vector<Action> stack_;
  std::vector<Known> known_;
  std::size_t known_used_ = 0;
};

}  // namespace

BuildStatus build_keyword_coverage_map(json::ValueRef root, json::ValueRef schema, Draft draft,
                                       VisitedTargets& visited, const Location& location,
                                       KeywordCoverageMap& map,
                                       const tessaly::ValidatorOptions* options,
                                       TargetWalks* walks) {
  TargetWalks::Impl* recorded = walks ? walks->impl() : nullptr;
  if (recorded != nullptr && !recorded->bound) {
    recorded->bound = true;
    recorded->draft = draft;
    recorded->options = options;
  }
  // Walks recorded under another draft or other options would put other slots: walk anew.
  if (recorded != nullptr && (recorded->draft != draft || recorded->options != options)) {
    recorded = nullptr;
  }
  Builder builder(root, draft, visited, map, options, recorded);
  return builder.run(schema, location);
}

base::Result<KeywordCoverageMap, MapBuildError> prepare_keyword_coverage_map(
    json::ValueRef schema, Draft draft, std::span<const PreMark> pre_marks,
    std::span<const Location> invalid_patterns, const tessaly::ValidatorOptions* options) {
  KeywordCoverageMap map;
  for (const PreMark& mark : pre_marks) map.put(mark.location, mark.slot);
  VisitedTargets visited;
  if (BuildStatus s = build_keyword_coverage_map(schema, schema, draft, visited, Location::root(),
                                                 map, options);
      !s) {
    return base::err(std::move(s).error());
  }
  for (const Location& at : invalid_patterns) {
    map.put(at, KeywordSlot::unsupported(UnsupportedReason::InvalidPattern));
  }
  return map;
}

namespace {

// Whether a location names a "not" keyword: its last segment is "not" and the segment before is
// not a map of names to subschemas (where "not" would be a property's name).
bool is_not_keyword(std::string_view location) {
  const std::size_t slash = location.rfind('/');
  if (slash == std::string_view::npos || location.substr(slash + 1) != "not") return false;
  const std::string_view parent = location.substr(0, slash);
  const std::size_t before = parent.rfind('/');
  const std::string_view segment =
      before == std::string_view::npos ? parent : parent.substr(before + 1);
  return !is_schema_map_keyword(segment);
}

// Whether `location` is a branch of the "anyOf" or "oneOf" keyword whose slot is `holder`: the
// holder is a Keyword slot at `location` cut before its last "/", its own last segment naming one
// of them (a property called "anyOf" has a Schema slot).
bool is_alternative_of(const KeywordCoverageMap::Entry& holder, std::string_view location) {
  if (holder.slot.kind != SlotKind::Keyword) return false;
  const std::string_view at = holder.location.text();
  const std::size_t slash = location.rfind('/');
  if (slash == std::string_view::npos || location.substr(0, slash) != at) return false;
  const std::size_t before = at.rfind('/');
  const std::string_view segment = before == std::string_view::npos ? at : at.substr(before + 1);
  return segment == "anyOf" || segment == "oneOf";
}

}  // namespace

bool is_schema_map_keyword(std::string_view segment) noexcept {
  return segment == "properties" || segment == "patternProperties" || segment == "definitions" ||
         segment == "$defs" || segment == "dependentSchemas" || segment == "dependencies";
}

void propagate_impossible_sides(KeywordCoverageMap& map) {
  auto entries = map.entries();
  const std::size_t n = entries.size();
  if (n < 2) return;
  constexpr std::uint32_t kNone = ~std::uint32_t{0};

  // Each location's nearest ancestor in the map: the longest of its texts cut before a "/" (at a
  // position past the first byte) that the map holds, else the root when present. The
  // descendants of a location are then exactly its subtree along these links.
  //
  // The builder walks depth first and puts a schema's own slot after the slots beneath it, so
  // read backwards the entries after a location usually end with its parent. A stack of the
  // entries read so far, each an ancestor of the one above it, offers the deepest such ancestor
  // with one comparison of texts; only the cut texts longer than it (pre-marks, absent
  // intermediate segments) are looked up, so the link is the same as climbing every "/" and
  // looking each cut text up.
  std::vector<std::uint32_t> parent(n, kNone);
  std::optional<std::uint32_t> root;
  if (auto at = map.index_of(Location::root())) root = static_cast<std::uint32_t>(*at);
  std::vector<std::uint32_t> chain;
  bool parents_after = true;  // every link points to a later entry
  bool parents_before = true;  // every link points to an earlier entry
  std::size_t longest = 0;
  for (std::size_t i = n; i-- > 0;) {
    const std::string_view text = entries[i].location.text();
    longest = std::max(longest, text.size());
    if (text.empty()) continue;
    while (!chain.empty()) {
      const std::string_view top = entries[chain.back()].location.text();
      if (top.size() < text.size() && text[top.size()] == '/' &&
          std::memcmp(text.data(), top.data(), top.size()) == 0) {
        break;
      }
      chain.pop_back();
    }
    const std::size_t known = chain.empty() ? 0 : entries[chain.back()].location.size();
    // The usual case: the ancestor offered is the text cut at its last "/".
    if (known > 0 && std::memchr(text.data() + known + 1, '/', text.size() - known - 1) == nullptr) {
      parent[i] = chain.back();
      if (parent[i] < i) parents_after = false;
      if (parent[i] > i) parents_before = false;
      chain.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    std::size_t end = text.size();
    while (true) {
      const std::size_t slash = text.substr(0, end).rfind('/');
      if (slash == std::string_view::npos || slash == 0) {
        if (root) parent[i] = *root;
        break;
      }
      if (slash == known) {
        parent[i] = chain.back();
        break;
      }
      if (auto p = map.index_of(text.substr(0, slash))) {
        parent[i] = static_cast<std::uint32_t>(*p);
        break;
      }
      end = slash;
    }
    if (parent[i] != kNone) {
      if (parent[i] < i) parents_after = false;
      if (parent[i] > i) parents_before = false;
    }
    chain.push_back(static_cast<std::uint32_t>(i));
  }

  // Every location is settled before any of its ancestors is looked at. When each link points
  // to a later entry, that is the entries in order; when each points to an earlier one, the
  // entries backwards; otherwise the longest texts first (an ancestor's text is a strict prefix,
  // the root's the shortest), bucketed by length in one pass.
  std::vector<std::uint32_t> order(n);
  if (parents_after) {
    for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::uint32_t>(k);
  } else if (parents_before) {
    for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::uint32_t>(n - 1 - k);
  } else {
    std::vector<std::uint32_t> start(longest + 2, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[longest - entries[i].location.size() + 1];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (std::uint32_t i = 0; i < n; ++i) {
      order[start[longest - entries[i].location.size()]++] = i;
    }
  }

  // Per location: Keyword slots beneath it, and how many slots beneath it can refuse a value
  // (Keyword slots not InvalidImpossible, Schema slots that refuse every value).
  std::vector<std::uint32_t> keywords(n, 0), unraised(n, 0);
  const auto invalid_impossible = static_cast<std::uint8_t>(ImpossibleSide::InvalidImpossible);
  const auto valid_impossible = static_cast<std::uint8_t>(ImpossibleSide::ValidImpossible);
  for (std::uint32_t i : order) {
    KeywordSlot& slot = entries[i].slot;
    if ((slot.kind == SlotKind::Keyword || slot.kind == SlotKind::Schema) &&
        slot.side == static_cast<std::uint8_t>(ImpossibleSide::Neither) && keywords[i] > 0 &&
        unraised[i] == 0) {
      // A "not" counts its own outcome: when nothing beneath it can be violated, its subschema
      // always holds, so the "not" itself can never be satisfied.
      slot.side = is_not_keyword(entries[i].location.text())
                      ? static_cast<std::uint8_t>(ImpossibleSide::ValidImpossible)
                      : invalid_impossible;
    }
    const std::uint32_t up = parent[i];
    if (up == kNone) continue;
    keywords[up] += keywords[i];
    unraised[up] += unraised[i];
    if (slot.kind == SlotKind::Keyword) {
      ++keywords[up];
      if (slot.side != invalid_impossible) ++unraised[up];
    } else if (slot.kind == SlotKind::Schema && slot.side == valid_impossible &&
               !is_alternative_of(entries[up], entries[i].location.text())) {
      // A subschema that refuses every value reaching it (a `false`, a "not" that always fails)
      // has no keyword of its own, yet the schema holding it refuses such a value too: a closed
      // object whose only keyword is a "type" that cannot fail (a form body's "object") still
      // refuses a member it does not name, and its own slot must show that side. A branch of an
      // "anyOf" or "oneOf" is not such a subschema: one that refuses every value never decides
      // whether its keyword holds (the other branches do), so it keeps nothing from being raised.
      ++unraised[up];
    }
  }
}

void mark_untraceable_media_type(KeywordCoverageMap& map) {
  for (auto& entry : map.entries()) {
    entry.slot = KeywordSlot::unsupported(UnsupportedReason::UntraceableMediaType);
  }
}

}  // namespace quorvela::zembra
