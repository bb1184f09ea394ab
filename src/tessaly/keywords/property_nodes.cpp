#include "tessaly/keywords/property_nodes.h"

namespace quorvela::tessaly {

namespace {

template <typename Add>
base::Result<std::monostate, BoxedError> compile_members(const CompileContext& context,
                                                         json::ValueRef properties, Add&& add) {
  const CompileContext properties_context = child_context_for_keyword(context, "properties");
  for (auto member : properties.members()) {
    const json::ValueRef value = member.value();
    NodeResult node = compile_subschema(child_context_for_keyword(properties_context, member.key()),
                                        value, subschema_draft(context, value));
    if (!node.ok()) return base::err(std::move(node).error());
    add(std::string(member.key()), std::move(node).value());
  }
  return std::monostate{};
}

}  // namespace

std::optional<SchemaNode> property_node_map_insert(PropertyNodeMap& map, std::string name,
                                                   SchemaNode node) {
  auto [it, inserted] = map.map_.try_emplace(std::move(name), node);
  if (inserted) return std::nullopt;
  SchemaNode replaced = std::move(it->second);
  it->second = std::move(node);
  return replaced;
}

base::Result<PropertyNodeList, BoxedError> compile_property_node_list(
    const CompileContext& context, json::ValueRef properties) {
  PropertyNodeList list;
  list.reserve(properties.size());
  auto r = compile_members(context, properties, [&](std::string name, SchemaNode node) {
    list.push(std::move(name), std::move(node));
  });
  if (!r.ok()) return base::err(std::move(r).error());
  return list;
}

base::Result<PropertyNodeMap, BoxedError> compile_property_node_map(const CompileContext& context,
                                                                   json::ValueRef properties) {
  PropertyNodeMap map;
  map.reserve(properties.size());
  auto r = compile_members(context, properties, [&](std::string name, SchemaNode node) {
    property_node_map_insert(map, std::move(name), std::move(node));
  });
  if (!r.ok()) return base::err(std::move(r).error());
  return map;
}

}  // namespace quorvela::tessaly
