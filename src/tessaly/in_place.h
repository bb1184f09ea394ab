// The walk of what a schema applies to its own value (the subschemas it reads in place, not the
// ones it moves to a member, an item or a name). The place reader (places.h) and the sets of
// schemas that reach one another on one value (cycle_sets.h) both build their graphs of schemas
// with it, so that both know one set of in-place positions, and neither reads the other for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "tessaly-referencing/registry/crawl.h"

namespace quorvela::tessaly {

// Appends to `out` the schema objects that `schema` applies to its own value: its allOf, anyOf
// and oneOf branches, not, if (read positively, as an allOf branch is, with or without then and
// else), then and else where applies_branch says so, and the subschemas of dependentSchemas and
// dependencies. Anything else moves to another value (a member, an item, a name, decoded content)
// or applies nothing.
void in_place_children(json::ValueRef schema, std::vector<json::ValueRef>& out);

// The step from a schema to one of the schema objects it applies to its own value: the keyword,
// and the branch's index or the dependent schema's name.
struct InPlaceStep {
  std::string_view keyword;
  std::size_t index = 0;          // allOf, anyOf, oneOf
  std::string_view name = {};     // dependentSchemas, dependencies
};

// The rule for a then or an else is the registry's, which the scope walks read too.
using referencing::applies_branch;

// Calls visit(step, child) for each object in_place_children gives, in its order. The condition
// of an if with neither then nor else applies nothing, but an unevaluated keyword beside it reads
// its annotations where it holds, and trace applies it for its keywords' figures: it is read
// positively, as an allOf branch is, wherever it stands. A then or an else is applied only where
// applies_branch says so.
template <typename Visit>
void for_each_in_place_child(json::ValueRef schema, Visit&& visit) {
  for (json::ValueRef::MemberRef member : schema.members()) {
    const std::string_view key = member.key();
    const json::ValueRef value = member.value();
    if (key == "allOf" || key == "anyOf" || key == "oneOf") {
      if (!value.is_array()) continue;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i].is_object()) visit(InPlaceStep{key, i}, value[i]);
      }
    } else if (key == "not" || key == "if" ||
               ((key == "then" || key == "else") && applies_branch(schema, key))) {
      if (value.is_object()) visit(InPlaceStep{key}, value);
    } else if (key == "dependentSchemas" || key == "dependencies") {
      if (!value.is_object()) continue;
      for (json::ValueRef::MemberRef dependency : value.members()) {
        if (dependency.value().is_object()) {
          visit(InPlaceStep{key, 0, dependency.key()}, dependency.value());
        }
      }
    }
  }
}

}  // namespace quorvela::tessaly
