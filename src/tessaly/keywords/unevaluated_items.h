// `unevaluatedItems`: its subschema applies to the elements of an array that no other keyword of
// the same schema object evaluated (items, prefixItems, contains, and the subschemas applied in
// place: allOf, anyOf, oneOf, if/then/else and reference targets). The ItemValidators tree digests
// those keywords at compile time; cycles are handled as for unevaluatedProperties (pending cells
// at compile time, the evaluated stack at run time).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/keywords/evaluation_trees.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

struct ItemValidators;

// Stands for the tree of one schema object (evaluation_trees.h).
using PendingItemValidators = PendingTree<ItemValidators>;

struct ItemValidators : WalkTree {
  ItemValidators() = default;
  // Frees the trees it holds without recursing by their depth (release_tree_parts).
  ~ItemValidators();
  ItemValidators(const ItemValidators&) = delete;
  ItemValidators& operator=(const ItemValidators&) = delete;

  std::optional<SchemaNode> unevaluated;
  std::optional<SchemaNode> contains;
  TreeRefs<ItemValidators> refs;
  // Leading elements "items" covers (all ones: every element).
  std::optional<std::uint64_t> items_limit;
  bool items_all = false;
  std::optional<std::uint64_t> prefix_items;
  std::unique_ptr<TreeConditional<ItemValidators>> conditional;
  std::vector<std::pair<SchemaNode, std::shared_ptr<const ItemValidators>>> all_of;
  std::vector<std::pair<SchemaNode, std::shared_ptr<const ItemValidators>>> any_of;
  std::vector<std::pair<SchemaNode, std::shared_ptr<const ItemValidators>>> one_of;
};

base::Result<std::shared_ptr<const ItemValidators>, BoxedError> build_unevaluated_items(
    const CompileContext& context, json::ValueRef schema);

class UnevaluatedItemsValidator final : public SubschemaHolder<> {
 public:
  UnevaluatedItemsValidator(std::shared_ptr<const ItemValidators> tree, Location location)
      : tree_(std::move(tree)), location_(std::move(location)) {}

  const ItemValidators& tree() const noexcept { return *tree_; }

  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return applies_to_array(instance);
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  std::shared_ptr<const ItemValidators> tree_;
  Location location_;
};

CompileResult compile_unevaluated_items(const CompileContext& context, json::ValueRef schema,
                                        json::ValueRef value);

}  // namespace quorvela::tessaly
