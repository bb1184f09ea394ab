// The XML hint map: what a body schema says about the places of an XML document (the JSON types
// allowed there, attributes, wrapped arrays, the property an element or attribute stands for),
// keyed by the hint path that the XML body reader forms while it walks a document.
//
// A place is declared by every subschema applied in place there: the declarations themselves and,
// through local references, their "allOf" members, "anyOf" and "oneOf" branches, "then", "else"
// and "dependentSchemas", each schema once. Its hint takes the union of the types those schemas
// declare (each its "type", else its "enum" or "const" values' types, else an array where it has
// "items"; one that declares none, or a `false`, adds nothing) and their "xml" objects (the
// first "name", "prefix" and "namespace"; "attribute" and "wrapped" when any says so). A place's
// children are the "properties" (and an object "additionalProperties") of all of them.
//
// Hint paths are made of the names the document's XML uses: the schema handed in has the empty
// path; a property K adds "/N" (N alone under the root, unescaped), where N is the "name" of K's
// hint when it has a non-empty one, else K; a wrapped array's items add "/[]"; an object
// "additionalProperties" adds "/*", the place of every child element no property names. The
// items of an array that is not wrapped (OpenAPI's default) are the repeated elements
// themselves: they stand at "/N", N being the items' "name", else the array's, else K, with the
// items' hint marked `item` (an array: its types admit an array and nothing else but null). The hint of a place named otherwise than its property keeps the
// property's name, under which the reader stores the member.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/hash.h"
#include "json/value.h"

namespace quorvela::xml {

// What the schema says about one hint path.
struct XmlHint {
  std::optional<std::string> name;        // "xml"."name" when a string: the element's name
  std::optional<std::string> prefix;      // "xml"."prefix" when a string (never consulted)
  std::optional<std::string> namespace_;  // "xml"."namespace" when a string (never consulted)
  bool attribute = false;                 // "xml"."attribute" when a boolean
  bool wrapped = false;                   // "xml"."wrapped" when a boolean
  std::uint8_t types = 0;                 // JsonTypeBits named by "type"; 0 when none
  // The property this place stands for, when the XML names it otherwise (its "xml" "name"): the
  // key the reader stores the member under. Absent where the name in the document is the key.
  std::optional<std::string> property;
  // Each element at this place is one item of its property's array, which is not wrapped: even
  // a single element makes an array.
  bool item = false;

  bool operator==(const XmlHint&) const = default;
};

// Hint path -> hint; one hint per path; storing at a path that holds a hint replaces it. Also
// knows its longest path, so that a reader never hashes a place that is longer than every hint
// path (deep documents with long names would otherwise cost a hash of the whole path per
// attribute).
class XmlHintMap {
 public:
  using Map = std::unordered_map<std::string, XmlHint, base::SeededStringHash, std::equal_to<>>;

  // The hint stored under `path`, or null.
  const XmlHint* find(std::string_view path) const {
    if (path.size() > longest_path_ || map_.empty()) return nullptr;
    auto it = map_.find(path);
    return it == map_.end() ? nullptr : &it->second;
  }
  XmlHint* find(std::string_view path) {
    return const_cast<XmlHint*>(static_cast<const XmlHintMap&>(*this).find(path));
  }
  void insert_or_assign(std::string path, XmlHint hint) {
    if (path.size() > longest_path_) longest_path_ = path.size();
    if (path == "*" || path.ends_with("/*")) has_wildcards_ = true;
    map_.insert_or_assign(std::move(path), std::move(hint));
  }
  // Whether some place has an "additionalProperties" hint ("*"): only then does a reader look for
  // one where a child has no hint of its own.
  bool has_wildcards() const noexcept { return has_wildcards_; }

  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  std::size_t longest_path() const noexcept { return longest_path_; }
  Map::const_iterator begin() const noexcept { return map_.begin(); }
  Map::const_iterator end() const noexcept { return map_.end(); }

 private:
  Map map_;
  std::size_t longest_path_ = 0;
  bool has_wildcards_ = false;
};

// The hint stored under `path`, or null.
inline const XmlHint* find_hint(const XmlHintMap& hints, std::string_view path) {
  return hints.find(path);
}

// The hints of a self-contained schema (its local references resolve within the value itself).
// Never fails: malformed parts contribute nothing. A schema whose properties are already being
// read at an enclosing place adds no children again (a recursive schema's deeper places get no
// hints), which ends every cycle; the walk is bounded in depth and in the number of schemas it
// visits, so a hostile schema (deep reference chains, references fanning out exponentially)
// costs bounded work and simply yields fewer hints.
XmlHintMap build_xml_hints(json::ValueRef schema);

// Bounds of the walk.
inline constexpr std::size_t kMaxHintWalkDepth = 256;
inline constexpr std::size_t kMaxHintWalkVisits = 100'000;

}  // namespace quorvela::xml
