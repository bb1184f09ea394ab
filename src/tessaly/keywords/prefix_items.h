// `prefixItems`: subschema i applies to element i of an array; elements past the list are left to
// `items` and `unevaluatedItems`. Trace: each element's events, then one event at its subschema's
// location (both at the element's path), and one at the keyword (at the array's path).
#pragma once

#include <vector>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

class PrefixItemsValidator final : public SubschemaHolder<> {
 public:
  PrefixItemsValidator(std::vector<SchemaNode> schemas, Location location)
      : schemas_(std::move(schemas)), location_(std::move(location)) {}

  const std::vector<SchemaNode>& schemas() const noexcept { return schemas_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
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
  std::size_t covered(json::ValueRef array) const noexcept {
    return std::min<std::size_t>(schemas_.size(), array.size());
  }

  std::vector<SchemaNode> schemas_;
  Location location_;
};

CompileResult compile_prefix_items(const CompileContext& context, json::ValueRef schema,
                                   json::ValueRef value);

}  // namespace quorvela::tessaly
