// The declared properties of a schema object (the members of its `properties`), compiled, as the
// property validators and the fused `additionalProperties` validators hold them: a list searched
// front to back while there are fewer than kPropertyMapThreshold of them, a hash table from then
// on. Names are compared as bytes. Each node sits at [properties location]/[escaped name] and is
// compiled for the draft its own "$schema" names, else the context's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/hash.h"
#include "json/value.h"
#include "tessaly/compiler.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// From this many declared properties on, the hash table form is used.
inline constexpr std::size_t kPropertyMapThreshold = 15;

struct PropertyNode {
  std::string name;
  SchemaNode node;
};

class PropertyNodeList {
 public:
  void reserve(std::size_t n) { entries_.reserve(n); }
  void push(std::string name, SchemaNode node) {
    entries_.push_back(PropertyNode{std::move(name), std::move(node)});
  }
  // The node declared under `name`, or null.
  const SchemaNode* find(std::string_view name) const noexcept {
    for (const PropertyNode& e : entries_) {
      if (e.name.size() == name.size() && e.name == name) return &e.node;
    }
    return nullptr;
  }
  std::size_t size() const noexcept { return entries_.size(); }
  const std::vector<PropertyNode>& entries() const noexcept { return entries_; }

 private:
  std::vector<PropertyNode> entries_;
};

class PropertyNodeMap {
 public:
  void reserve(std::size_t n) { map_.reserve(n); }
  const SchemaNode* find(std::string_view name) const noexcept {
    auto it = map_.find(name);
    return it == map_.end() ? nullptr : &it->second;
  }
  std::size_t size() const noexcept { return map_.size(); }
  template <typename F>
  void for_each(F&& f) const {
    for (const auto& [name, node] : map_) f(name, node);
  }

 private:
  friend std::optional<SchemaNode> property_node_map_insert(PropertyNodeMap& map,
                                                            std::string name, SchemaNode node);
  std::unordered_map<std::string, SchemaNode, base::SeededStringHash, std::equal_to<>> map_;
};

// Inserts the pair; returns the node it replaces, if any.
std::optional<SchemaNode> property_node_map_insert(PropertyNodeMap& map, std::string name,
                                                   SchemaNode node);

// The `properties` object compiled member by member in key order, in the context of the schema
// object; the first subschema error is returned.
base::Result<PropertyNodeList, BoxedError> compile_property_node_list(
    const CompileContext& context, json::ValueRef properties);
base::Result<PropertyNodeMap, BoxedError> compile_property_node_map(const CompileContext& context,
                                                                   json::ValueRef properties);

}  // namespace quorvela::tessaly
