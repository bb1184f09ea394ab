#include "xml/hints.h"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tessaly-referencing/path.h"
#include "tessaly/keywords/type.h"
#include "tessaly/types.h"

namespace quorvela::xml {
namespace {

constexpr std::uint8_t kArray = 32;
// Every type bit but array's and null's: a place typed with one of these holds a value, not the
// items of an array.
constexpr std::uint8_t kNotArray = 2 | 4 | 8 | 16 | 64;

// The schemas applied at one place and what they say together.
struct Place {
  std::vector<json::ValueRef> applied;
  XmlHint hint;
  bool has_items = false;  // an applied schema has an object "items"
};

class HintWalk {
 public:
  HintWalk(json::ValueRef root, XmlHintMap& map) : root_(root), map_(map) {}

  void root(json::ValueRef schema) {
    Place place;
    read({&schema, 1}, place);
    if (says_something(place.hint)) map_.insert_or_assign(std::string(), place.hint);
    children(place, std::string(), 0);
  }

 private:
  // Reads the declarations of one place: every schema they apply in place, each once.
  void read(std::span<const json::ValueRef> declarations, Place& out) {
    ++generation_;
    visited_.clear();
    for (json::ValueRef d : declarations) apply(d, out.applied, 0);
    XmlHint& hint = out.hint;
    for (json::ValueRef schema : out.applied) {
      hint.types |= own_types(schema);
      if (auto items = schema.find("items"); items && items->is_object()) out.has_items = true;
      auto xml = schema.find("xml");
      if (!xml || !xml->is_object()) continue;
      auto text_member = [&](std::optional<std::string>& into, std::string_view key) {
        if (into) return;
        if (auto v = xml->find(key); v && v->is_string()) into = std::string(v->as_string());
      };
      auto flag_member = [&](bool& into, std::string_view key) {
        if (auto v = xml->find(key); v && v->is_bool() && v->as_bool()) into = true;
      };
      text_member(hint.name, "name");
      text_member(hint.prefix, "prefix");
      text_member(hint.namespace_, "namespace");
      flag_member(hint.attribute, "attribute");
      flag_member(hint.wrapped, "wrapped");
    }
  }

  // The types one schema declares by its own keywords: its "type", else the types of its "enum"
  // values or its "const" (a number being a number), else an array where it has "items" or
  // "prefixItems"; 0 where it declares none.
  static std::uint8_t own_types(json::ValueRef schema) {
    if (auto type = schema.find("type")) {
      if (type->is_string()) return tessaly::type_bit_from_name(type->as_string());
      std::uint8_t types = 0;
      if (type->is_array()) {
        for (json::ValueRef item : type->items()) {
          if (item.is_string()) types |= tessaly::type_bit_from_name(item.as_string());
        }
      }
      return types;
    }
    auto bit_of = [](json::ValueRef value) {
      return static_cast<std::uint8_t>(tessaly::json_type_of_kind(value.kind()));
    };
    if (auto values = schema.find("enum"); values && values->is_array()) {
      std::uint8_t types = 0;
      for (json::ValueRef value : values->items()) types |= bit_of(value);
      return types;
    }
    if (auto value = schema.find("const")) return bit_of(*value);
    if (schema.contains("items") || schema.contains("prefixItems")) return kArray;
    return 0;
  }

  // Adds `schema` and what it applies in place to `out`, depth first in document order; a schema
  // already read for this place adds nothing, and neither does one that is no object. A
  // reference is the schema it leads to: the keywords beside it are not read.
  void apply(json::ValueRef schema, std::vector<json::ValueRef>& out, std::size_t depth) {
    if (!schema.is_object()) return;
    // Past these bounds the rest of the schema contributes nothing rather than costing unbounded
    // stack or time.
    if (depth > kMaxHintWalkDepth || ++visits_ > kMaxHintWalkVisits) return;
    if (!first_at_place(schema.id())) return;
    if (auto ref = schema.find("$ref"); ref && ref->is_string()) {
      const std::string_view text = ref->as_string();
      if (text.empty() || text.front() != '#') return;  // another document: nothing known here
      if (auto target = referencing::lookup_local_reference(root_, text)) {
        apply(*target, out, depth + 1);
      }
      return;
    }
    out.push_back(schema);
    for (std::string_view keyword : {"allOf", "anyOf", "oneOf"}) {
      if (auto list = schema.find(keyword); list && list->is_array()) {
        for (json::ValueRef element : list->items()) apply(element, out, depth + 1);
      }
    }
    for (std::string_view keyword : {"then", "else"}) {
      if (auto branch = schema.find(keyword)) apply(*branch, out, depth + 1);
    }
    if (auto dependent = schema.find("dependentSchemas"); dependent && dependent->is_object()) {
      for (auto member : dependent->members()) apply(member.value(), out, depth + 1);
    }
  }

  // Whether the schema `id` is new to the place being read. Most places apply a few schemas,
  // looked through in a list; a place that applies many keeps them in a set as well.
  bool first_at_place(const void* id) {
    if (visited_.size() < kListedAtPlace) {
      if (std::find(visited_.begin(), visited_.end(), id) != visited_.end()) return false;
      visited_.push_back(id);
      return true;
    }
    if (visited_.size() == kListedAtPlace) {
      for (const void* listed : visited_) seen_[listed] = generation_;
      visited_.push_back(nullptr);  // from here on the set alone answers
    }
    auto [seen, first] = seen_.try_emplace(id, generation_);
    if (first) return true;
    if (seen->second == generation_) return false;
    seen->second = generation_;
    return true;
  }

  static bool says_something(const XmlHint& h) {
    return h.name || h.prefix || h.namespace_ || h.attribute || h.wrapped || h.types != 0;
  }

  // The name the document gives a place whose hint is `hint`, else `fallback`.
  static std::string_view element_name(const XmlHint& hint, std::string_view fallback) {
    return hint.name && !hint.name->empty() ? std::string_view(*hint.name) : fallback;
  }

  static std::string join(const std::string& parent, std::string_view segment) {
    if (parent.empty()) return std::string(segment);
    std::string out;
    out.reserve(parent.size() + 1 + segment.size());
    out.append(parent).push_back('/');
    out.append(segment);
    return out;
  }

  // The places below an element at `path` whose declarations `place` read. A schema whose
  // properties are already being read at an enclosing place adds none here.
  void children(const Place& place, const std::string& path, std::size_t depth) {
    if (depth > kMaxHintWalkDepth) return;
    if (place.hint.wrapped) {
      // The children of a wrapped element are the array's items, whatever their names.
      std::vector<json::ValueRef> items;
      for (json::ValueRef schema : place.applied) {
        if (auto i = schema.find("items")) items.push_back(*i);
      }
      if (items.empty()) return;
      Place item;
      read(items, item);
      const std::string item_path = join(path, "[]");
      if (says_something(item.hint)) map_.insert_or_assign(item_path, item.hint);
      children(item, item_path, depth + 1);
      return;
    }

    // Every property declaration of the applied schemas, in order.
    std::vector<std::pair<std::string_view, json::ValueRef>> declared;
    std::size_t declaring = 0;  // applied schemas with properties
    std::vector<json::ValueRef> additional;
    const std::size_t entered = entering_.size();
    for (json::ValueRef schema : place.applied) {
      if (!expanding_.insert(schema.id()).second) continue;
      entering_.push_back(schema.id());
      if (auto props = schema.find("properties"); props && props->is_object()) {
        ++declaring;
        for (auto member : props->members()) declared.emplace_back(member.key(), member.value());
      }
      if (auto extra = schema.find("additionalProperties"); extra && extra->is_object()) {
        additional.push_back(*extra);
      }
    }
    // Where undeclared children have a place of their own, every declared one keeps its own
    // place even when its declarations say nothing, so that it is not read as undeclared.
    const bool mark_declared = !additional.empty();
    if (declaring <= 1) {
      // One "properties" names each property once.
      for (const auto& [key, value] : declared) {
        property(key, {&value, 1}, path, depth + 1, mark_declared);
      }
    } else {
      // Each property with all its declarations, in the order first declared.
      std::vector<std::pair<std::string_view, std::vector<json::ValueRef>>> properties;
      std::unordered_map<std::string_view, std::size_t, base::SeededStringHash, std::equal_to<>>
          index;
      for (const auto& [key, value] : declared) {
        auto [at, inserted] = index.try_emplace(key, properties.size());
        if (inserted) properties.push_back({key, {}});
        properties[at->second].second.push_back(value);
      }
      for (const auto& [key, declarations] : properties) {
        property(key, declarations, path, depth + 1, mark_declared);
      }
    }
    if (!additional.empty()) {
      Place extra;
      read(additional, extra);
      place_at(extra, path, std::nullopt, depth + 1, true);
    }
    while (entering_.size() > entered) {
      expanding_.erase(entering_.back());
      entering_.pop_back();
    }
  }

  void property(std::string_view key, std::span<const json::ValueRef> declarations,
                const std::string& parent, std::size_t depth, bool mark_declared) {
    Place place;
    read(declarations, place);
    place_at(place, parent, key, depth, mark_declared);
  }

  // Stores the hint of `place`, the declarations of the property `key` below the element at
  // `parent` (none: the undeclared children, "*", each stored under its own name), and the places
  // below it. An array that is not wrapped stands for its items, which are the repeated elements
  // themselves.
  void place_at(Place& place, const std::string& parent, std::optional<std::string_view> key,
                std::size_t depth, bool mark_declared) {
    XmlHint& hint = place.hint;
    std::string_view name = key ? element_name(hint, *key) : std::string_view("*");
    const bool array = (hint.types & kArray) != 0 && (hint.types & kNotArray) == 0;
    if (!hint.attribute && !hint.wrapped && place.has_items && array) {
      std::vector<json::ValueRef> items;
      for (json::ValueRef schema : place.applied) {
        if (auto i = schema.find("items"); i && i->is_object()) items.push_back(*i);
      }
      Place item;
      read(items, item);
      if (key) name = element_name(item.hint, name);
      item.hint.item = true;
      item.hint.attribute = false;
      if (key && name != *key) item.hint.property = std::string(*key);
      const std::string path = join(parent, name);
      map_.insert_or_assign(path, item.hint);
      children(item, path, depth);
      return;
    }
    if (key && name != *key) hint.property = std::string(*key);
    const std::string path = join(parent, name);
    if (mark_declared || says_something(hint) || hint.property) map_.insert_or_assign(path, hint);
    // Nothing is read below an attribute.
    if (!hint.attribute) children(place, path, depth);
  }

  json::ValueRef root_;
  XmlHintMap& map_;
  // The schemas met at the place being read (first_at_place), and per schema the last read that
  // met it beyond the list: a schema counts once per place.
  static constexpr std::size_t kListedAtPlace = 16;
  std::vector<const void*> visited_;
  std::unordered_map<const void*, std::uint64_t, base::SeededIntHash> seen_;
  std::uint64_t generation_ = 0;
  // The schemas whose properties are being read at the enclosing places.
  std::unordered_set<const void*, base::SeededIntHash> expanding_;
  std::vector<const void*> entering_;
  std::size_t visits_ = 0;
};

}  // namespace

XmlHintMap build_xml_hints(json::ValueRef schema) {
  XmlHintMap map;
  HintWalk(schema, map).root(schema);
  return map;
}

}  // namespace quorvela::xml
