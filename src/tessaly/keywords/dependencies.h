// `dependencies`: for each listed property name, an object that has that member must also satisfy
// what the name depends on, a subschema or a list of further required names. The dependent
// subschema applies to the whole object, at the object's own path.
//
// Trace: a non-object, an empty object or an empty list gives one NotApplicable event at the
// keyword. Otherwise each triggered dependency, in name order, is traced in full (a subschema
// dependency then reports one event at [dependencies]/[name]; a name list only reports the events
// of its required check), and the keyword reports NotApplicable when none was triggered, else
// whether all of them held.
#pragma once

#include <string>
#include <vector>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

struct Dependency {
  std::string name;
  SchemaNode node;
  // The member's value was a list of required names (its node holds their check).
  bool is_property_list;
};

class DependenciesValidator final : public SubschemaHolder<> {
 public:
  DependenciesValidator(std::vector<Dependency> dependencies, Location location)
      : dependencies_(std::move(dependencies)), location_(std::move(location)) {}

  const std::vector<Dependency>& dependencies() const noexcept { return dependencies_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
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
  std::vector<Dependency> dependencies_;
  Location location_;
};

// A value that is not an object is a compile error (type, expected object); so is a name list
// holding a non-string.
CompileResult compile_dependencies(const CompileContext& context, json::ValueRef schema,
                                   json::ValueRef value);

}  // namespace quorvela::tessaly
