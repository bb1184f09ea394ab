// `propertyNames`: a subschema applied to every member name of an object, each name taken as a
// JSON string (the key itself, no copy). Names are visited in the object's member order; the
// subschema's events carry the object's own path. `false` rejects every non-empty object.
#pragma once

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

class PropertyNamesValidator final : public SubschemaHolder<> {
 public:
  explicit PropertyNamesValidator(SchemaNode node) : node_(std::move(node)) {}

  const SchemaNode& node() const noexcept { return node_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return node_.node_location(); }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return applies_to_object(instance);
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  SchemaNode node_;
};

class PropertyNamesFalseValidator final : public KeywordValidator {
 public:
  explicit PropertyNamesFalseValidator(Location location) : location_(std::move(location)) {}

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    return !instance.is_object() || instance.empty();
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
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
  Location location_;
};

// A propertyNames error owning the inner error `inner` about a name of `instance`.
BoxedError new_property_names_error(const Location& schema_path, EvaluationPath evaluation_path,
                                    Location instance_path, json::ValueRef instance,
                                    BoxedError inner);

CompileResult compile_property_names(const CompileContext& context, json::ValueRef schema,
                                     json::ValueRef value);

}  // namespace quorvela::tessaly
