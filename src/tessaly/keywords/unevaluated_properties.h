// `unevaluatedProperties`: its subschema applies to the members of an object that no other keyword
// of the same schema object evaluated, where the schema object extends through the subschemas
// applied in place (allOf, anyOf, oneOf, if/then/else, dependentSchemas and the targets of $ref,
// $dynamicRef and $recursiveRef). Which members those keywords evaluate is digested at compile
// time into a PropertyValidators tree; at run time the tree is walked over the instance.
//
// Cycles: while the tree of a schema object is built, a pending cell stands for it, registered by
// the object's identity (and by its context key); a reference that leads back to an object under
// construction takes that cell instead of building again. At run time each (tree, instance) pair
// is entered at most once per walk (the context's evaluated stack).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ref.h"
#include "json/value.h"
#include "tessaly-regex/engine.h"
#include "tessaly/compile_internal.h"
#include "tessaly/keywords/evaluation_trees.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

struct PropertyValidators;

// Stands for the tree of one schema object (evaluation_trees.h).
using PendingPropertyValidators = PendingTree<PropertyValidators>;

struct PropertyValidators : WalkTree {
  PropertyValidators() = default;
  // Frees the trees it holds without recursing by their depth (release_tree_parts).
  ~PropertyValidators();
  PropertyValidators(const PropertyValidators&) = delete;
  PropertyValidators& operator=(const PropertyValidators&) = delete;

  std::vector<std::string> properties;  // sorted, for binary search
  std::optional<SchemaNode> additional;
  std::vector<std::pair<base::Ref<tessaly_regex::BacktrackingRegex>, SchemaNode>>
      pattern_properties;
  std::optional<SchemaNode> unevaluated;
  std::vector<std::pair<SchemaNode, std::shared_ptr<const PropertyValidators>>> all_of;
  std::vector<std::pair<SchemaNode, std::shared_ptr<const PropertyValidators>>> any_of;
  std::vector<std::pair<SchemaNode, std::shared_ptr<const PropertyValidators>>> one_of;
  std::unique_ptr<TreeConditional<PropertyValidators>> conditional;
  TreeRefs<PropertyValidators> refs;
  // "dependentSchemas": the member's name, its subschema and the subschema's tree.
  struct Dependent {
    std::string name;
    SchemaNode node;
    std::shared_ptr<const PropertyValidators> tree;
  };
  std::vector<Dependent> dependent;
};

// The tree of the schema object `schema` in `context`, or a compile error.
base::Result<std::shared_ptr<const PropertyValidators>, BoxedError> build_property_validators(
    const CompileContext& context, json::ValueRef schema);

class UnevaluatedPropertiesValidator final : public SubschemaHolder<> {
 public:
  UnevaluatedPropertiesValidator(std::shared_ptr<const PropertyValidators> tree,
                                 Location location)
      : tree_(std::move(tree)), location_(std::move(location)) {}

  const PropertyValidators& tree() const noexcept { return *tree_; }

  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return applies_to_object(instance);
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  std::shared_ptr<const PropertyValidators> tree_;
  Location location_;
};

CompileResult compile_unevaluated_properties(const CompileContext& context,
                                             json::ValueRef schema, json::ValueRef value);

}  // namespace quorvela::tessaly
