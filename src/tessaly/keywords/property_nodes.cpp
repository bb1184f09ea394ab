/*
 * Compiles the members of a `properties` object into sorted entries, for the list and the table
 * form alike. Both entry points reserve room, then let compile_members compile each member and
 * hand its name and node to a callback that inserts them; SortedPropertyNodes::insert keeps the
 * order that forward walks over the entries depend on. The first subschema that fails ends the
 * work, and the partly filled container is dropped.
 */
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

std::optional<SchemaNode> SortedPropertyNodes::insert(std::string name, SchemaNode node) {
  const std::uint64_t word = json::key_word(name);
  // Names come in byte order while compiling, so the usual place is the end.
  auto at = entries_.end();
  // Equality goes in here too, so that a repeated name is found by the search. With `a` and `c`
  // held, `d` skips this and is appended, while `b` stops the search at `c` and goes in before it.
  if (!entries_.empty() && compare_declared(entries_.back(), word, name) >= 0) {
    at = std::lower_bound(entries_.begin(), entries_.end(), name,
                          [&](const PropertyNode& e, std::string_view n) {
                            return compare_declared(e, word, n) < 0;
                          });
    // `at` is not the end here: the last entry is known not to precede `name`, so the search
    // stopped on an entry.
    if (compare_declared(*at, word, name) == 0) {
      SchemaNode replaced = std::move(at->node);
      at->node = std::move(node);
      return replaced;
    }
  }
  // `word` was taken from `name` at the top, before this move empties it.
  entries_.insert(at, PropertyNode{std::move(name), std::move(node), word});
  return std::nullopt;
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
