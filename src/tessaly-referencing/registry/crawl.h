// Pieces of the crawl that are visible for testing: the per-draft tables of keywords that hold
// subschemas, and the one-pass scan of a schema object.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.h"
#include "tessaly-referencing/meta.h"

namespace quorvela::referencing {

// What one keyword holds under one draft.
struct SubresourceIter {
  enum class Kind : std::uint8_t {
    Nothing,
    One,              // the value itself
    EachElement,      // every array element, in order
    EachValue,        // every member value, in key order
    EachObjectValue,  // every member value that is an object, in key order
  };
  Kind kind = Kind::Nothing;
  json::ValueRef value;

  // Calls f(child) for every subschema.
  template <typename F>
  void for_each(F&& f) const {
    switch (kind) {
      case Kind::Nothing:
        return;
      case Kind::One:
        f(value);
        return;
      case Kind::EachElement:
        for (json::ValueRef item : value.items()) f(item);
        return;
      case Kind::EachValue:
        for (auto member : value.members()) f(member.value());
        return;
      case Kind::EachObjectValue:
        for (auto member : value.members())
          if (member.value().is_object()) f(member.value());
        return;
    }
  }
};

// The classifier: which subschemas `name` holds under `draft`. For 2019-09 "dependencies" gives
// Nothing here, while the walkers (`for_walker`) walk its object values.
SubresourceIter keyword_subresources(Draft draft, std::string_view name, json::ValueRef value,
                                     bool for_walker = false) noexcept;

// Whether a member's value is data, whatever it holds: const, enum, default, example, examples
// and extension members ("x-..."). A {"$ref": ...} object there names nothing.
bool is_data_keyword(std::string_view key) noexcept;

// Whether the "then" or "else" (`key`) of `schema` is ever applied to its value: an if stands
// beside it, and is not the boolean that never takes it. A branch never applied applies nothing
// where it stands, as one with no if does: no value follows its references, so they close no set.
inline bool applies_branch(json::ValueRef schema, std::string_view key) {
  const std::optional<json::ValueRef> condition = schema.find("if");
  return condition && !(condition->is_bool() && condition->as_bool() == (key == "else"));
}

// Whether a member's value maps names to what they name (properties, definitions, and an OpenAPI
// document's paths, components, responses and the like): its keys are no keywords, so a member
// called "enum" there is no data.
bool is_name_map(std::string_view key) noexcept;

struct ResourceKeywords {
  std::optional<std::string_view> id;
  std::optional<std::string_view> ref;
  std::optional<std::string_view> schema;
  bool has_anchor = false;
};

// Drafts 4 to 7: `id_keyword` is "id" or "$id"; an identifier starting with "#" declares an anchor
// and is then no identifier; neither is one next to a string "$ref".
ResourceKeywords scan_resource_keywords_legacy(json::ValueRef schema,
                                               std::string_view id_keyword) noexcept;
// 2019-09 and later: "$anchor" (and "$dynamicAnchor" when `with_dynamic_anchor`) declare anchors;
// "$id" is reported as written.
ResourceKeywords scan_resource_keywords(json::ValueRef schema, bool with_dynamic_anchor) noexcept;
// The scan a draft uses.
ResourceKeywords scan_for_draft(Draft draft, json::ValueRef schema) noexcept;

// Subresource walks recurse at most this many levels below their start point; deeper subschemas
// are deferred to an explicit stack and walked afterwards.
inline constexpr unsigned kMaxWalkDepth = 127;

}  // namespace quorvela::referencing
