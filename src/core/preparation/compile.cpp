// compile_schema and the edits it makes before compiling: the "xml" keywords, and the read-only
// or the write-only properties (one walk, told which flag to read).
//
// Values are immutable, so an "edit" builds a new value that shares every untouched part with the
// old one: only the spine from the root to a changed member is rebuilt. A walk that changes
// nothing returns the value it was given, so the common case (no "xml", no readOnly or writeOnly)
// costs one read of the schema and no allocation.
#include "core/preparation/compile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "core/preparation/dialect.h"
#include "tessaly-referencing/path.h"
#include "tessaly/compiler.h"
#include "tessaly/exact/cmp.h"
#include "tessaly/meta_checks/entry.h"
#include "tessaly/options.h"
#include "tessaly/places.h"

namespace quorvela::core::inline preparation {

namespace {

using Draft = referencing::Draft;
using Members = std::vector<std::pair<std::string_view, json::ValueRef>>;

// Walks stop descending past this nesting: values read from text are far shallower, and a deeper
// value built in memory is left as it is rather than exhausting the stack.
constexpr int kMaxEditDepth = 256;

// ---------------------------------------------------------------- where an edit stands

void push_segment(std::string& path, std::string_view name) {
  path.push_back('/');
  referencing::push_escaped_pointer_segment(path, name);
}

void push_segment(std::string& path, std::size_t index) {
  path.push_back('/');
  path += std::to_string(index);
}

// Where an edit stands, and what settles the containers it rebuilds (EditedValues). A walk
// enters and leaves every member it visits, but needs the escaped pointer of a place only where
// it rebuilt something or asks whether a reference leads there, which is rare: the segments are
// kept as they are met (the names the value holds, or indexes), and the pointer is written only
// when asked, from where the last one written still holds.
class EditPlace {
 public:
  explicit EditPlace(EditedValues* edited) : edited_(edited) {}

  EditedValues* edited() const noexcept { return edited_; }

  void enter(std::string_view name) { segments_.push_back(Segment{name, 0, false}); }
  void enter(std::size_t index) { segments_.push_back(Segment{{}, index, true}); }
  void leave() {
    segments_.pop_back();
    if (written_ > segments_.size()) {
      written_ = segments_.size();
      path_.resize(written_ == 0 ? 0 : ends_[written_ - 1]);
    }
  }

  // The escaped pointer of the place.
  const std::string& path() {
    for (; written_ < segments_.size(); ++written_) {
      const Segment& s = segments_[written_];
      if (s.is_index) {
        push_segment(path_, s.index);
      } else {
        push_segment(path_, s.name);
      }
      if (ends_.size() <= written_) ends_.resize(written_ + 1);
      ends_[written_] = path_.size();
    }
    return path_;
  }

 private:
  struct Segment {
    std::string_view name;
    std::size_t index;
    bool is_index;
  };
  EditedValues* edited_;
  std::vector<Segment> segments_;
  // The pointer of the first `written_` segments, and where each of them ends in it.
  std::string path_;
  std::vector<std::size_t> ends_;
  std::size_t written_ = 0;
};

// `built`, the rebuilt value of the member or item `segment` of the value at `place`, settled in
// the load's EditedValues (as it is without them).
template <typename Segment>
json::ValueRef settle_child(json::Builder& b, EditPlace& place, const Segment& segment,
                            json::ValueRef built) {
  if (place.edited() == nullptr) return built;
  place.enter(segment);
  built = place.edited()->settle(b, place.path(), built);
  place.leave();
  return built;
}

// Runs `edit` on the member or item `segment` of the value at `place`, with the place moved
// there for the time of it.
template <typename Segment, typename Edit>
std::optional<json::ValueRef> edit_child(EditPlace& place, const Segment& segment, Edit edit) {
  if (place.edited() == nullptr) return edit();
  place.enter(segment);
  auto edited = edit();
  place.leave();
  return edited;
}

// ------------------------------------------------------------------------------- strip "xml"

enum class XmlWalk : std::uint8_t { Schema, EachElement, EachMemberValue, Components };

XmlWalk xml_walk_of(std::string_view key, bool& descend) {
  descend = true;
  if (key == "if" || key == "not" || key == "then" || key == "else" || key == "contains" ||
      key == "additionalProperties" || key == "items") {
    return XmlWalk::Schema;
  }
  if (key == "allOf" || key == "anyOf" || key == "oneOf") return XmlWalk::EachElement;
  if (key == "properties" || key == "definitions" || key == "patternProperties") {
    return XmlWalk::EachMemberValue;
  }
  if (key == "components") return XmlWalk::Components;
  descend = false;
  return XmlWalk::Schema;
}

std::optional<json::ValueRef> strip_xml(json::Builder& b, json::ValueRef v, int depth,
                                        EditPlace& place);

// Applies strip_xml to every element of an array; nullopt when none changes.
std::optional<json::ValueRef> strip_xml_elements(json::Builder& b, json::ValueRef array,
                                                 int depth, EditPlace& place) {
  std::vector<json::ValueRef> items;
  bool changed = false;
  for (std::size_t i = 0; i < array.size(); ++i) {
    auto edited =
        edit_child(place, i, [&] { return strip_xml(b, array[i], depth + 1, place); });
    if (edited && !changed) {
      changed = true;
      items.reserve(array.size());
      for (std::size_t j = 0; j < i; ++j) items.push_back(array[j]);
    }
    if (changed) items.push_back(edited ? settle_child(b, place, i, *edited) : array[i]);
  }
  if (!changed) return std::nullopt;
  return b.array(items);
}

// Applies strip_xml to every member value of an object (never to the object itself).
std::optional<json::ValueRef> strip_xml_values(json::Builder& b, json::ValueRef object,
                                               int depth, EditPlace& place) {
  Members members;
  bool changed = false;
  std::size_t i = 0;
  for (auto m : object.members()) {
    auto edited =
        edit_child(place, m.key(), [&] { return strip_xml(b, m.value(), depth + 1, place); });
    if (edited && !changed) {
      changed = true;
      members.reserve(object.size());
      for (std::size_t j = 0; j < i; ++j) {
        auto prior = object.members()[j];
        members.emplace_back(prior.key(), prior.value());
      }
    }
    if (changed) {
      members.emplace_back(m.key(), edited ? settle_child(b, place, m.key(), *edited) : m.value());
    }
    ++i;
  }
  if (!changed) return std::nullopt;
  return b.object(members);
}

std::optional<json::ValueRef> strip_xml(json::Builder& b, json::ValueRef v, int depth,
                                        EditPlace& place) {
  if (depth > kMaxEditDepth) return std::nullopt;
  if (v.is_array()) return strip_xml_elements(b, v, depth, place);
  if (!v.is_object()) return std::nullopt;
  bool changed = false;
  Members members;
  members.reserve(v.size());
  for (auto m : v.members()) {
    const std::string_view key = m.key();
    if (key == "xml") {
      changed = true;
      continue;
    }
    bool descend = false;
    const XmlWalk walk = xml_walk_of(key, descend);
    std::optional<json::ValueRef> edited;
    if (descend) {
      const json::ValueRef value = m.value();
      edited = edit_child(place, key, [&]() -> std::optional<json::ValueRef> {
        switch (walk) {
          case XmlWalk::Schema:
            return strip_xml(b, value, depth + 1, place);
          case XmlWalk::EachElement:
            if (value.is_array()) return strip_xml_elements(b, value, depth, place);
            return std::nullopt;
          case XmlWalk::EachMemberValue:
            if (value.is_object()) return strip_xml_values(b, value, depth, place);
            return std::nullopt;
          case XmlWalk::Components:
            if (auto schemas = value.find("schemas"); schemas && schemas->is_object()) {
              auto new_schemas = edit_child(place, std::string_view("schemas"), [&] {
                return strip_xml_values(b, *schemas, depth + 1, place);
              });
              if (new_schemas) {
                const json::ValueRef settled =
                    settle_child(b, place, std::string_view("schemas"), *new_schemas);
                Members inner;
                for (auto c : value.members()) {
                  inner.emplace_back(c.key(), c.key() == "schemas" ? settled : c.value());
                }
                return b.object(inner);
              }
            }
            return std::nullopt;
        }
        return std::nullopt;
      });
    }
    if (edited) changed = true;
    members.emplace_back(key, edited ? settle_child(b, place, key, *edited) : m.value());
  }
  if (!changed) return std::nullopt;
  return b.object(members);
}

// ---------------------------------------------------- strip read-only or write-only properties

// Hops a chain of references may take, and schemas a closure may hold, while the allOf branches
// that declare the names of a "required" are collected: a longer chain is read as far as that,
// and a larger closure not at all ("required" then loses only the names that its own object's
// "properties" flag). Flags themselves are read without a limit (FlagReader walks each schema
// once).
constexpr int kMaxFlagHops = 64;
constexpr std::size_t kMaxClosureSchemas = 4096;

// What a schema says about a flag: nothing, or the flag set to true or to false. Ordered so that
// combining the answers of several schemas is their maximum: false wins over true, and either
// over nothing.
enum class FlagAnswer : std::uint8_t { None, Flagged, Unflagged };

// Reads flags where a property's schema gets them, against the root of the value being edited
// (the self-contained schema, whose local references all resolve inside it). One reader serves
// one strip of one value, which outlives it.
//
// A schema's own flag answers for it. A schema without one passes the question on to the target
// of its local reference (whatever stands beside the reference: in 3.0 the validator ignores
// those keywords, and in 3.1 they only add to the target) and to its allOf branches (how a 3.0
// document puts keywords beside a reference), and combines their answers. Schemas that reach each
// other again (a loop of references or branches) share one answer: every flag reached from any
// of them, combined.
// With `dynamic` (a 2020-12 schema), a "$dynamicRef" is read like a "$ref" where every dynamic
// scope gives it the same target: a pointer, or an anchor name that one object of the value alone
// declares ("$dynamicAnchor" or "$anchor"), whichever resource the reference is read in. Such a
// reference names the place a "$ref" to it would, so the two spellings strip alike; one whose
// target a scope decides is not followed.
class FlagReader {
 public:
  FlagReader(json::ValueRef root, std::string_view flag_name, bool dynamic = false)
      : root_(root), flag_name_(flag_name), dynamic_(dynamic) {}

  // The schema a local reference leads to, none when it leads nowhere.
  std::optional<json::ValueRef> target_of(json::ValueRef schema) {
    if (auto ref = schema.find("$ref"); ref && ref->is_string()) {
      return referencing::lookup_local_reference(root_, ref->as_string());
    }
    if (!dynamic_) return std::nullopt;
    auto ref = schema.find("$dynamicRef");
    if (!ref || !ref->is_string()) return std::nullopt;
    const std::string_view text = ref->as_string();
    if (text.starts_with("#/") || text == "#") {
      return referencing::lookup_local_reference(root_, text);
    }
    if (!text.starts_with('#')) return std::nullopt;
    return sole_declaration(text.substr(1));
  }

  // True when the schema's answer is the flag set to true.
  bool flagged(json::ValueRef schema) {
    if (!schema.is_object()) return false;
    if (auto flag = own_flag(schema)) return *flag;
    // The common property schema leads nowhere: no walk, no allocation.
    if (!refers(schema) && !schema.contains("allOf")) return false;
    return answer_of(schema) == FlagAnswer::Flagged;
  }

 private:
  bool refers(json::ValueRef schema) const {
    return schema.contains("$ref") || (dynamic_ && schema.contains("$dynamicRef"));
  }

  // The one object of the value that declares the anchor `name`, none when no object or several
  // do. The declarations are read once per reader, at the first dynamic reference to a name, from
  // every member: one that only looks like a declaration (inside "examples", say) makes a name
  // declared twice, which leaves its references unfollowed, never the other way round.
  std::optional<json::ValueRef> sole_declaration(std::string_view name) {
    if (!declarations_) {
      declarations_.emplace();
      std::vector<json::ValueRef> work{root_};
      while (!work.empty()) {
        const json::ValueRef v = work.back();
        work.pop_back();
        if (v.is_array()) {
          for (json::ValueRef item : v.items()) work.push_back(item);
          continue;
        }
        if (!v.is_object()) continue;
        for (std::string_view keyword : {"$dynamicAnchor", "$anchor"}) {
          auto anchor = v.find(keyword);
          if (!anchor || !anchor->is_string()) continue;
          auto [it, added] = declarations_->try_emplace(anchor->as_string(), v);
          // Declared again: by another object, or by one object under both keywords alike.
          if (!added && it->second && it->second->id() != v.id()) it->second.reset();
        }
        for (auto m : v.members()) work.push_back(m.value());
      }
    }
    const auto it = declarations_->find(name);
    if (it == declarations_->end()) return std::nullopt;
    return it->second;
  }

  // The schema's own flag, none when it has none (a flag that is not a boolean counts for
  // nothing).
  std::optional<bool> own_flag(json::ValueRef schema) const {
    auto flag = schema.find(flag_name_);
    if (!flag || !flag->is_bool()) return std::nullopt;
    return flag->as_bool();
  }

  // The answer of a schema that has no flag of its own, by a depth-first walk over the schemas
  // it passes the question to, grouping those that reach each other (Tarjan's strongly connected
  // components) so that each group's answer is final when the group is left. Answers are kept for
  // the reader's life: over one strip, every schema is walked once, however many properties and
  // declarations reach it, so no limit on chains or closures is needed.
  FlagAnswer answer_of(json::ValueRef start) {
    if (auto known = answers_.find(start.id()); known != answers_.end()) return known->second;
    struct Frame {
      json::ValueRef schema;
      std::optional<json::ValueRef> target;  // the reference's target, asked first
      std::optional<json::ValueRef> all_of;
      std::size_t next = 0;  // 0: the target; i > 0: branch i - 1
      std::size_t index;
      std::size_t low;
      FlagAnswer answer = FlagAnswer::None;
    };
    // The order in which this walk entered each schema, and the entered schemas whose group is
    // not closed yet (an entered schema is either answered or there).
    std::unordered_map<const void*, std::size_t, base::SeededIntHash> index_of;
    std::vector<json::ValueRef> group;
    std::vector<Frame> frames;
    auto enter = [&](json::ValueRef schema) {
      const std::size_t index = index_of.size();
      index_of.emplace(schema.id(), index);
      group.push_back(schema);
      auto all_of = schema.find("allOf");
      if (all_of && !all_of->is_array()) all_of.reset();
      frames.push_back(Frame{schema, target_of(schema), all_of, 0, index, index});
    };
    enter(start);
    FlagAnswer result = FlagAnswer::None;
    while (!frames.empty()) {
      Frame& frame = frames.back();
      std::optional<json::ValueRef> next;
      if (frame.next == 0) {
        next = frame.target;
      } else if (frame.all_of && frame.next - 1 < frame.all_of->size()) {
        next = (*frame.all_of)[frame.next - 1];
      } else {
        // Every schema this one asks has answered. The first schema of its group to be entered
        // closes the group: each member gets the answer gathered from all of them.
        Frame done = frame;
        frames.pop_back();
        if (done.low == done.index) {
          json::ValueRef member;
          do {
            member = group.back();
            group.pop_back();
            answers_[member.id()] = done.answer;
          } while (member.id() != done.schema.id());
        }
        if (frames.empty()) {
          result = done.answer;
        } else {
          // A parent outside the group gets the group's final answer; one inside it collects
          // what this member gathered.
          Frame& parent = frames.back();
          parent.low = std::min(parent.low, done.low);
          parent.answer = std::max(parent.answer, done.answer);
        }
        continue;
      }
      ++frame.next;
      if (!next || !next->is_object()) continue;
      if (auto flag = own_flag(*next)) {
        frame.answer = std::max(frame.answer, *flag ? FlagAnswer::Flagged : FlagAnswer::Unflagged);
      } else if (auto known = answers_.find(next->id()); known != answers_.end()) {
        frame.answer = std::max(frame.answer, known->second);
      } else if (auto seen = index_of.find(next->id()); seen != index_of.end()) {
        // Visited in this walk and not answered: a member of a group still open, on the way here.
        frame.low = std::min(frame.low, seen->second);
      } else if (refers(*next) || next->contains("allOf")) {
        enter(*next);
      }
    }
    return result;
  }

  json::ValueRef root_;
  std::string_view flag_name_;  // "readOnly" or "writeOnly"
  bool dynamic_ = false;
  // Anchor names, each with the one object that declares it (none for a name declared twice).
  std::optional<std::unordered_map<std::string_view, std::optional<json::ValueRef>,
                                   base::SeededStringHash, std::equal_to<>>>
      declarations_;
  // The answer of every schema walked so far, by its node. A node's address is its identity in
  // the value (no two nodes share one), and its answer depends only on that node and the root.
  std::unordered_map<const void*, FlagAnswer, base::SeededIntHash> answers_;
};

// The pointers (escaped, as the value's own locations are written) that local references of the
// value lead to, with every pointer above them: a flagged property at one of them is the target
// of a reference, or holds one, and must stay where the reference finds it.
using PointerSet = std::unordered_set<std::string, base::SeededStringHash, std::equal_to<>>;

void collect_reference_targets(json::ValueRef v, PointerSet& out, int depth) {
  if (depth > kMaxEditDepth) return;
  if (v.is_array()) {
    for (json::ValueRef item : v.items()) collect_reference_targets(item, out, depth + 1);
    return;
  }
  if (!v.is_object()) return;
  if (auto ref = v.find("$ref"); ref && ref->is_string()) {
    const std::string_view text = ref->as_string();
    if (text.starts_with("#/")) {
      if (auto pointer = referencing::decode_fragment(text.substr(1)); pointer.ok()) {
        std::string p = std::move(pointer).value();
        while (!p.empty() && !out.contains(p)) {
          const std::size_t slash = p.rfind('/');
          out.emplace(p);
          p.resize(slash == std::string::npos ? 0 : slash);
        }
      }
    }
  }
  for (auto m : v.members()) collect_reference_targets(m.value(), out, depth + 1);
}

// Whether each name declared by `schema`'s own "properties" or by the "properties" of its allOf
// branches (each followed through its chain of references, at any depth of allOf) is flagged in
// every declaration: the names a "required" of `schema` may drop. None when the closure is larger
// than the walk reads.
using Declarations =
    std::unordered_map<std::string_view, bool, base::SeededStringHash, std::equal_to<>>;

std::optional<Declarations> declarations_of(json::ValueRef schema, FlagReader& flags) {
  Declarations out;
  std::unordered_set<const void*, base::SeededIntHash> seen{schema.id()};
  std::vector<json::ValueRef> work{schema};
  auto add_branch = [&](json::ValueRef branch) {
    // The branch, and every schema its chain of references passes through.
    for (int hop = 0; hop <= kMaxFlagHops && branch.is_object(); ++hop) {
      if (!seen.insert(branch.id()).second) return;
      work.push_back(branch);
      auto target = flags.target_of(branch);
      if (!target) return;
      branch = *target;
    }
  };
  while (!work.empty()) {
    if (seen.size() > kMaxClosureSchemas) return std::nullopt;
    const json::ValueRef at = work.back();
    work.pop_back();
    if (auto properties = at.find("properties"); properties && properties->is_object()) {
      for (auto p : properties->members()) {
        const bool flagged = flags.flagged(p.value());
        auto [it, added] = out.try_emplace(p.key(), flagged);
        if (!added) it->second = it->second && flagged;
      }
    }
    if (auto all_of = at.find("allOf"); all_of && all_of->is_array()) {
      for (json::ValueRef branch : all_of->items()) add_branch(branch);
    }
  }
  return out;
}

// The walk's state: how flags are read, the referenced pointers, where it stands (followed when
// there are references to check or rebuilt values to settle), and the flagged properties that
// stayed because a reference leads to or into them.
struct FlaggedWalk {
  FlagReader& flags;
  const PointerSet& targets;
  EditPlace place;
  std::vector<std::string> kept;
};

std::optional<json::ValueRef> strip_flagged(json::Builder& b, json::ValueRef v, int depth,
                                            FlaggedWalk& walk);

// Visits a member or item value with the walk's path extended by its name or index.
template <typename Segment>
std::optional<json::ValueRef> strip_flagged_child(json::Builder& b, json::ValueRef v, int depth,
                                                  FlaggedWalk& walk, const Segment& segment) {
  if (walk.targets.empty() && walk.place.edited() == nullptr) {
    return strip_flagged(b, v, depth, walk);
  }
  walk.place.enter(segment);
  auto edited = strip_flagged(b, v, depth, walk);
  walk.place.leave();
  return edited;
}

std::optional<json::ValueRef> strip_flagged(json::Builder& b, json::ValueRef v, int depth,
                                            FlaggedWalk& walk) {
  if (depth > kMaxEditDepth) return std::nullopt;
  if (v.is_array()) {
    std::vector<json::ValueRef> items;
    bool changed = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto edited = strip_flagged_child(b, v[i], depth + 1, walk, i);
      if (edited && !changed) {
        changed = true;
        items.reserve(v.size());
        for (std::size_t j = 0; j < i; ++j) items.push_back(v[j]);
      }
      if (changed) items.push_back(edited ? settle_child(b, walk.place, i, *edited) : v[i]);
    }
    if (!changed) return std::nullopt;
    return b.array(items);
  }
  if (!v.is_object()) return std::nullopt;

  // The flagged names of this object's own "properties", in byte order, and which of them stay
  // in "properties" because a reference leads into them.
  std::vector<std::string_view> names;
  std::vector<bool> kept_for_reference;
  std::optional<json::ValueRef> properties = v.find("properties");
  if (properties && properties->is_object()) {
    std::string at;
    for (auto p : properties->members()) {
      if (!walk.flags.flagged(p.value())) continue;
      names.push_back(p.key());
      bool referenced = false;
      if (!walk.targets.empty()) {
        at.assign(walk.place.path());
        at += "/properties/";
        referencing::push_escaped_pointer_segment(at, p.key());
        referenced = walk.targets.contains(at);
        if (referenced) walk.kept.push_back(at);
      }
      kept_for_reference.push_back(referenced);
    }
  }
  auto named = [&](std::string_view text) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return i;
    }
    return std::nullopt;
  };

  // The names "required" drops: those whose every declaration, here or in an allOf branch, is
  // flagged. Without allOf (or past what the closure walk reads) that is this object's flagged
  // names.
  std::optional<json::ValueRef> required = v.find("required");
  std::optional<Declarations> declarations;
  if (required && required->is_array() && !required->empty() && v.contains("allOf")) {
    declarations = declarations_of(v, walk.flags);
  }
  const bool through_all_of = declarations.has_value();
  auto dropped = [&](json::ValueRef item) {
    if (!item.is_string()) return false;
    const std::string_view name = item.as_string();
    if (!through_all_of) return named(name).has_value();
    auto it = declarations->find(name);
    return it != declarations->end() && it->second;
  };

  bool changed = !names.empty();
  Members members;
  members.reserve(v.size());
  for (auto m : v.members()) {
    json::ValueRef value = m.value();
    if (!names.empty() && m.key() == "properties") {
      Members kept;
      for (auto p : properties->members()) {
        const auto i = named(p.key());
        if (!i || kept_for_reference[*i]) kept.emplace_back(p.key(), p.value());
      }
      value = b.object(kept);
    } else if (m.key() == "required" && value.is_array() && (through_all_of || !names.empty())) {
      std::vector<json::ValueRef> kept;
      for (json::ValueRef item : value.items()) {
        if (!dropped(item)) kept.push_back(item);
      }
      if (kept.size() != value.size()) {
        changed = true;
        // Draft 4 demands at least one name: a list the strip empties goes altogether.
        if (kept.empty()) continue;
        value = b.array(kept);
      }
    }
    // Every remaining member value is visited, whatever its name.
    if (auto edited = strip_flagged_child(b, value, depth + 1, walk, m.key())) {
      value = *edited;
      changed = true;
    }
    // "properties" and "required" may be rebuilt here and again by the visit: the last is
    // settled.
    if (value.id() != m.value().id()) value = settle_child(b, walk.place, m.key(), value);
    members.emplace_back(m.key(), value);
  }
  if (!changed) return std::nullopt;
  return b.object(members);
}

template <typename Edit>
json::Value edit_value(const json::Value& value, Edit edit) {
  json::Builder b;
  b.adopt(value);
  auto edited = edit(b, static_cast<json::ValueRef>(value), 0);
  if (!edited) return value;
  return b.finish(*edited);
}

// ------------------------------------------------------------------------ pattern removal

// The value with the member `key` removed from the object at `pointer`, or none when the pointer
// does not lead to an object holding that member. `edited`, when given, settles what is rebuilt.
std::optional<json::Value> without_member_at(const json::Value& root, std::string_view pointer,
                                             std::string_view key, EditedValues* edited) {
  auto path = referencing::pointer_to_location_path(pointer);
  if (!path) return std::nullopt;
  // The nodes along the path, root first.
  std::vector<json::ValueRef> spine{root};
  for (const auto& segment : *path) {
    const json::ValueRef at = spine.back();
    std::optional<json::ValueRef> next;
    if (at.is_object()) {
      if (const auto* name = std::get_if<std::string>(&segment)) {
        next = at.find(*name);
      } else {
        next = at.find(std::to_string(std::get<std::uint64_t>(segment)));
      }
    } else if (at.is_array()) {
      if (const auto* index = std::get_if<std::uint64_t>(&segment); index && *index < at.size()) {
        next = at[*index];
      }
    }
    if (!next) return std::nullopt;
    spine.push_back(*next);
  }
  const json::ValueRef target = spine.back();
  if (!target.is_object() || !target.contains(key)) return std::nullopt;

  json::Builder b;
  b.adopt(root);
  Members members;
  for (auto m : target.members()) {
    if (m.key() != key) members.emplace_back(m.key(), m.value());
  }
  // The escaped pointer of each node of the spine below the root, as the other edits write them.
  std::vector<std::string> places;
  if (edited != nullptr) {
    std::string at;
    for (const auto& segment : *path) {
      if (const auto* name = std::get_if<std::string>(&segment)) {
        push_segment(at, std::string_view(*name));
      } else {
        push_segment(at, static_cast<std::size_t>(std::get<std::uint64_t>(segment)));
      }
      places.push_back(at);
    }
  }
  auto settled = [&](std::size_t depth, json::ValueRef built) {
    return edited != nullptr && depth > 0 ? edited->settle(b, places[depth - 1], built) : built;
  };
  json::ValueRef rebuilt = settled(path->size(), b.object(members));
  // Rebuild the spine upwards, each parent with its one child replaced.
  for (std::size_t i = path->size(); i-- > 0;) {
    const json::ValueRef parent = spine[i];
    const json::ValueRef old_child = spine[i + 1];
    if (parent.is_object()) {
      Members parent_members;
      for (auto m : parent.members()) {
        parent_members.emplace_back(m.key(), m.value().id() == old_child.id() ? rebuilt : m.value());
      }
      rebuilt = settled(i, b.object(parent_members));
    } else {
      std::vector<json::ValueRef> items;
      for (json::ValueRef item : parent.items()) {
        items.push_back(item.id() == old_child.id() ? rebuilt : item);
      }
      rebuilt = settled(i, b.array(items));
    }
  }
  return b.finish(rebuilt);
}

constexpr std::string_view kPatternSuffix = "/pattern";

bool ends_at_pattern(std::string_view location) {
  return location.size() >= kPatternSuffix.size() && location.ends_with(kPatternSuffix);
}

// The location of a failure at a "pattern" member: the failure's own instance location, else one
// found in the branch records of an anyOf/oneOf failure (a draft-4 check reports an unreadable
// pattern under "items" or "additionalProperties" as a failure of the enclosing anyOf), else,
// for the compilation's refusal of a "pattern" keyword's value (an expression no engine takes, or
// not a string), the keyword's location.
// The last is how a pattern the meta-schema check never reads fails: one in a definition that a
// reference reaches (the check does not walk "components" or "definitions" by reference), one
// the engine refuses after the check accepted it, and every one under 2020-12, whose check
// asserts no format.
std::optional<std::string> pattern_failure_location(const tessaly::ValidationError& error,
                                                    int depth = 0) {
  const std::string_view own = error.instance_path().text();
  if (ends_at_pattern(own)) return std::string(own);
  using Code = tessaly::ValidationErrorKind::Code;
  const Code code = error.kind().code();
  const bool refused_value = (code == Code::Format && error.kind().text() == "regex") ||
                             code == Code::Type;  // not a string
  if (depth == 0 && refused_value && own.empty() && ends_at_pattern(error.schema_path().text())) {
    return std::string(error.schema_path().text());
  }
  if (depth > 16) return std::nullopt;
  if (code != Code::AnyOf && code != Code::OneOfNoneValid && code != Code::OneOfSeveralValid) {
    return std::nullopt;
  }
  for (const auto& branch : error.kind().context()) {
    for (const auto& inner : branch) {
      if (auto found = pattern_failure_location(*inner, depth + 1)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

// One ValidatorOptions per draft, built once: the settings are fixed, and the formats and keyword
// factories they hold are immutable and shared.
const tessaly::ValidatorOptions& dialect_options(Draft draft) {
  auto make = [](Draft d) {
    tessaly::ValidatorOptions options;
    options.set_draft(d);
    options.set_validate_schema(true);
    options.set_validate_formats(true);
    options.set_ignore_unknown_formats(true);
    register_dialect_extensions(options);
    // A bounded backtrack limit everywhere: an unbounded one would let one pattern in a user's
    // document hang the test run.
    constexpr std::uint64_t kSizeLimit = std::uint64_t{128} << 20;
    options.set_pattern_options(
        tessaly::PatternOptions::backtracking(1'000'000, kSizeLimit, kSizeLimit));
    return options;
  };
  static const tessaly::ValidatorOptions draft4 = make(Draft::Draft4);
  static const tessaly::ValidatorOptions draft202012 = make(Draft::Draft202012);
  return draft == Draft::Draft4 ? draft4 : draft202012;
}

namespace {

tessaly::MetaCheckEntry meta_check_of(Draft draft) {
  const auto index = static_cast<std::size_t>(draft);
  return index < tessaly::meta_check_by_draft.size() ? tessaly::meta_check_by_draft[index]
                                                     : nullptr;
}

// One attempt: the meta-schema check, then the compilation.
base::Result<tessaly::CompiledValidator, tessaly::BoxedError> attempt(
    const tessaly::ValidatorOptions& options, const json::Value& schema, Draft draft,
    tessaly::CompileCache* cache, bool may_hold_places) {
  const bool trivial = schema.is_bool() || (schema.is_object() && schema.empty());
  if (options.validate_schema() && !trivial) {
    if (const tessaly::MetaCheckEntry check = meta_check_of(draft)) {
      if (tessaly::BoxedError failure = check(schema)) {
        return base::err(tessaly::error_into_owned(std::move(failure)));
      }
    }
  }
  return tessaly::compile_document_as(options, schema, draft, cache, may_hold_places);
}

}  // namespace

Draft document_draft(std::uint8_t draft_index) noexcept {
  return draft_index == 4 ? Draft::Draft202012 : Draft::Draft4;
}

json::Value strip_xml_keywords(const json::Value& value, EditedValues* edited) {
  EditPlace place(edited);
  return edit_value(value, [&place](json::Builder& b, json::ValueRef v, int depth) {
    return strip_xml(b, v, depth, place);
  });
}

PropertyStrip strip_flagged_properties(const json::Value& value, Direction direction,
                                       EditedValues* edited, Draft draft) {
  FlagReader flags(value, direction == Direction::Request ? "readOnly" : "writeOnly",
                   draft == Draft::Draft202012);
  // A reference keeps its target only when the reference itself stays, and one held inside a
  // flagged property stays only when that property does: a property can hold the only reference
  // into itself (or two properties each the only one into the other). So the kept set grows from
  // nothing: strip with the references that stand outside every flagged property, then with those
  // the last strip left (which adds the references inside the properties it kept), until a strip
  // keeps no more than the one before. Each strip keeps at least what the one before did, so this
  // ends, with every reference that is left still finding its target.
  PointerSet targets;
  std::vector<std::string> kept;
  while (true) {
    FlaggedWalk walk{flags, targets, EditPlace(edited), {}};
    json::Value edited = edit_value(value, [&walk](json::Builder& b, json::ValueRef v, int depth) {
      return strip_flagged(b, v, depth, walk);
    });
    std::sort(walk.kept.begin(), walk.kept.end());
    if (!targets.empty() && walk.kept == kept) {
      return PropertyStrip{std::move(edited), std::move(kept)};
    }
    kept = std::move(walk.kept);
    PointerSet left;
    collect_reference_targets(edited, left, 0);
    // No reference is left to keep anything more.
    if (left.empty()) return PropertyStrip{std::move(edited), std::move(kept)};
    targets = std::move(left);
  }
}

namespace {

// What the parents of a part hold of it, which is all the edits' comparisons read: its kind and,
// for a boolean, its value, and for a container, string or number its size and the storage it
// points to (none when empty). Every copy of a value into another document keeps its storage, so
// two parts that are the same here hold the same.
struct PartIdentity {
  json::Kind kind;
  bool boolean;
  std::uint32_t size;
  const void* storage;

  bool operator==(const PartIdentity&) const noexcept = default;
};

PartIdentity identity_of(const json::Node& part) noexcept {
  if (part.kind == json::Kind::Null || part.kind == json::Kind::Bool) {
    return {part.kind, part.kind == json::Kind::Bool && part.boolean, 0, nullptr};
  }
  const void* storage = nullptr;
  if (part.size != 0) {
    if (part.kind == json::Kind::Array) {
      storage = part.items;
    } else if (part.kind == json::Kind::Object) {
      storage = part.members;
    } else {
      storage = part.text;
    }
  }
  return {part.kind, false, part.size, storage};
}

// Whether two parts hold the same: one identity.
bool same_part(const json::Node& a, const json::Node& b) noexcept {
  return identity_of(a) == identity_of(b);
}

// Whether two containers hold the same parts, in order (and, for objects, under the same names).
bool same_parts(json::ValueRef a, json::ValueRef b) noexcept {
  if (a.kind() != b.kind() || a.size() != b.size()) return false;
  if (a.is_object()) {
    const json::Member* x = a.node()->members;
    const json::Member* y = b.node()->members;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const json::Node& kx = x[i].key;
      const json::Node& ky = y[i].key;
      if (std::string_view(kx.text, kx.size) != std::string_view(ky.text, ky.size) ||
          !same_part(x[i].value, y[i].value)) {
        return false;
      }
    }
    return true;
  }
  const json::Node* x = a.node()->items;
  const json::Node* y = b.node()->items;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_part(x[i], y[i])) return false;
  }
  return true;
}

// A digest of what same_parts compares, equal for containers it finds the same: the parts'
// identities, and for an object the length of each name (the names' bytes are left to same_parts:
// the storage of the parts tells nearly every two containers apart already).
std::uint64_t parts_digest(json::ValueRef container) noexcept {
  base::Hasher h;
  h.write_u64(static_cast<std::uint64_t>(container.kind()) << 32 | container.size());
  auto put = [&h](const json::Node& part) {
    const PartIdentity id = identity_of(part);
    h.write_u64(reinterpret_cast<std::uintptr_t>(id.storage));
    h.write_u64(static_cast<std::uint64_t>(id.kind) << 40 |
                static_cast<std::uint64_t>(id.boolean) << 32 | id.size);
  };
  if (container.is_object()) {
    const json::Member* m = container.node()->members;
    for (std::size_t i = 0; i < container.size(); ++i) {
      h.write_u64(m[i].key.size);
      put(m[i].value);
    }
  } else {
    const json::Node* items = container.node()->items;
    for (std::size_t i = 0; i < container.size(); ++i) put(items[i]);
  }
  return h.finish();
}

}  // namespace

json::ValueRef EditedValues::settle(json::Builder& builder, std::string_view pointer,
                                    json::ValueRef built) {
  // An empty container has no parts to share: its parent's storage is its identity.
  if (built.empty()) return built;
  // Found by the place and a digest of the parts, then compared part by part: a place that many
  // schemas of a load hold (a property common to many bodies) collects dozens of rebuilt values,
  // and the digest leads to the one that can be the same without reading the others.
  const std::uint64_t digest = parts_digest(built);
  const Probe probe{pointer, digest, base::hash_bytes(pointer) ^ digest};
  const auto [first, last] = values_.equal_range(probe);
  for (auto it = first; it != last; ++it) {
    if (same_parts(it->second, built)) return builder.adopt(it->second);
  }
  values_.emplace(Place{std::string(pointer), digest, probe.hash},
                  json::Value(builder.document_ref(), built));
  return built;
}

std::uint8_t MemberScan::mentioned(const json::Value& schema) {
  return scan_.scan(schema, [this](std::string_view key, json::ValueRef value) {
    std::uint8_t bits = 0;
    for (std::size_t n = 0; n < names_.size(); ++n) {
      if (key == names_[n]) bits |= static_cast<std::uint8_t>(1u << n);
    }
    if (!places_unread_) {
      if (key.size() > 1 && key[0] == '$') {
        if (key == "$recursiveRef" ||
            ((key == "$ref" || key == "$dynamicRef") && value.is_string() &&
             tessaly::may_name_a_place(value.as_string()))) {
          bits |= LoadScans::kPlaces;
        }
      } else if (key == "not" || key == "if") {
        if (tessaly::may_be_negated_vertex(value)) bits |= LoadScans::kNegatedVertices;
      } else if (key == "oneOf" && value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
          if (tessaly::may_be_negated_vertex(value[i])) bits |= LoadScans::kNegatedVertices;
        }
      }
    }
    return bits;
  });
}

void CompileCaches::read_document_places(Draft draft) {
  if (places_read_ || !document_) return;
  places_read_ = true;
  auto places = std::make_shared<tessaly::PlaceTargets>(
      tessaly::collect_document_place_targets(*document_, draft));
  if (places->empty()) return;
  document_places_ = std::move(places);
  caches_.clear();
}

tessaly::CompileCache& CompileCaches::for_strip(Direction direction, bool mentions_flags,
                                                const std::vector<std::string>& kept) {
  // Requests, and responses that mention neither flag, share one family: a response of that kind
  // reaches no flagged property, so no value it holds is edited by either strip. Responses that
  // mention a flag are edited by the write-only strip and requests by the read-only one, so a
  // value both hold can come out differently: each family has caches of its own.
  std::string key = direction == Direction::Response && mentions_flags ? "R" : "";
  // Within a family, strips of one load differ only by the flagged properties a reference kept
  // (everything else a strip reads, flags through references and allOf branches, and allOf
  // declarations, is the document's, the same in every schema): one cache per kept set, each
  // pointer length-prefixed.
  for (const std::string& pointer : kept) {
    key += std::to_string(pointer.size());
    key += ':';
    key += pointer;
  }
  const auto [cache, added] = caches_.try_emplace(key);
  if (added && document_places_) cache->second.set_document_places(document_places_);
  return cache->second;
}

base::Result<CompiledSchema, tessaly::BoxedError> compile_schema(json::Value& schema, Draft draft,
                                                                 CompileCaches* caches,
                                                                 LoadScans* scans,
                                                                 Direction direction,
                                                                 bool own_places) {
  // Each edit settles what it rebuilds, so that the schemas of one load that share a cache read
  // an edited value in one storage.
  EditedValues* edited = caches != nullptr ? &caches->edited_values() : nullptr;
  // Read before any edit, which rebuilds what it changes: the scan knows the document's storage.
  // Once the document's places are known, what the schema's own references name is not asked.
  const bool places_known = !own_places && caches != nullptr && caches->knows_document_places();
  const bool may_name_places =
      own_places || (!places_known && (!scans || scans->mentions(schema, LoadScans::kPlaces)));
  // The document's places, read once for the load: the scan then asks no more about them.
  const auto read_document_places = [&] {
    caches->read_document_places(draft);
    if (scans && caches->knows_document_places()) scans->members.leave_places_unread();
  };
  if (may_name_places && caches != nullptr && !own_places) read_document_places();
  // A schema whose sets may gain vertices in their members' negated subschemas reads its own
  // places before it compiles (where the document's are not known), or its compilation would find
  // them itself and start again. Few schemas hold such a subschema: the reading of the whole
  // document is kept for those that name places.
  const bool may_hold_places =
      may_name_places ||
      (!places_known && scans != nullptr && scans->mentions(schema, LoadScans::kNegatedVertices));
  if (!scans || scans->mentions(schema, LoadScans::kXml)) {
    schema = strip_xml_keywords(schema, edited);
  }
  const bool read_only = !scans || scans->mentions(schema, LoadScans::kReadOnly);
  const bool write_only = !scans || scans->mentions(schema, LoadScans::kWriteOnly);
  std::vector<std::string> kept;
  if (direction == Direction::Request ? read_only : write_only) {
    PropertyStrip strip = strip_flagged_properties(schema, direction, edited, draft);
    schema = std::move(strip.value);
    kept = std::move(strip.kept);
  }
  tessaly::CompileCache* cache = caches != nullptr && !own_places
                                     ? &caches->for_strip(direction, read_only || write_only, kept)
                                     : nullptr;
  const tessaly::ValidatorOptions& options = dialect_options(draft);

  CompiledSchema result;
  // The value each attempt compiles: `schema` minus the patterns taken out so far. `schema`
  // itself keeps them, which is where they would be put back.
  json::Value current = schema;
  // The patterns earlier schemas took out of objects this one holds as they were: a node the
  // cache lends may reach them compiled without the pattern, and this schema would never fail at
  // it. The same removal, settled like the first, gives the same storage the lent nodes read.
  if (caches != nullptr) {
    for (const CompileCaches::RemovedPattern& removed : caches->removed_patterns()) {
      const auto holder = referencing::lookup_json_pointer(current, removed.holder);
      // The same object: the same members, in the same storage.
      if (!holder || !holder->is_object() ||
          !same_part(*holder->node(), *removed.holder_value.node())) {
        continue;
      }
      if (auto without = without_member_at(current, removed.holder, "pattern", edited)) {
        current = std::move(*without);
        result.pattern_problems.push_back(removed.problem);
      }
    }
  }
  while (true) {
    auto compiled = attempt(options, current, draft, cache, may_hold_places);
    if (compiled.ok()) {
      result.validator = std::move(compiled).value();
      // A schema that found places of its own: the load's later schemas take the document's.
      if (result.validator.read_own_places && caches != nullptr && !own_places) {
        read_document_places();
      }
      return result;
    }
    tessaly::BoxedError failure = std::move(compiled).error();
    if (auto location = pattern_failure_location(*failure)) {
      const std::string_view parent =
          std::string_view(*location).substr(0, location->size() - kPatternSuffix.size());
      const auto holder = referencing::lookup_json_pointer(current, parent);
      if (holder && holder->is_object()) {
        auto pattern = holder->find("pattern");
        // A compilation failure names the value it refused: the member must hold it (the
        // failure of a property named "pattern" is never one of the pattern keyword's).
        const bool same = !failure->instance_path().text().empty() ||
                          (pattern && tessaly::json_values_equal(*pattern, failure->instance()));
        if (pattern && same) {
          PatternProblem problem{*location, json::Value(), failure->detail()};
          json::Builder copy;
          problem.pattern = copy.finish(copy.copy(*pattern));
          if (auto removed = without_member_at(current, parent, "pattern", edited)) {
            if (caches != nullptr) {
              caches->removed_patterns().push_back(CompileCaches::RemovedPattern{
                  std::string(parent), current.share(*holder), problem});
            }
            current = std::move(*removed);
            result.pattern_problems.push_back(std::move(problem));
            continue;
          }
        }
      }
    }
    // Attempts are deterministic: a failure that removes nothing would repeat unchanged until
    // the fifth attempt, so it is returned at once.
    return base::err(std::move(failure));
  }
}


}  // namespace quorvela::core::preparation
