// `properties` without an absorbing `additionalProperties` sibling (false or a schema: then the
// additionalProperties validators check the declared properties).
//
// Three forms over the shared declared-property containers: PropertiesValidator (a list, up to 14
// names), PropertiesMapValidator (the table form, from 15 names on; both are walked in step with
// the instance's members) and PropertiesRequiredPairValidator (the list fused with a sibling `required` of exactly two
// names, which then compiles to nothing).
//
// Trace: per declared name in byte order, the subschema's events for a present member and one event at the
// subschema's Location at the member's path (NotApplicable at the object's for a missing one), then
// one event at [properties]: NotApplicable when no declared name was present. The pair form then reports [required]/0,
// [required]/1 and [required].
#pragma once

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/keywords/property_nodes.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// The fused `required` of the pair form.
struct RequiredPair {
  json::Value first;  // the names as the schema's JSON strings (the payload of their errors)
  json::Value second;
  Location location;  // [schema]/required
  Location first_location;   // [schema]/required/0
  Location second_location;  // [schema]/required/1
  Location absolute_text;    // the absolute keyword location of [schema]/required
};

template <typename Declared, bool kPair>
class PropertiesValidatorT final : public SubschemaHolder<> {
  static_assert(!kPair || std::is_same_v<Declared, PropertyNodeList>);

 public:
  PropertiesValidatorT(Declared declared, Location location, std::optional<RequiredPair> pair);

  const Declared& declared() const noexcept { return declared_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return instance.is_object();
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  // Calls visit(name, value, node) for each declared property the object has, in byte order of
  // the names (list order, and the object's key order); stops when visit returns false.
  template <typename Visit>
  bool for_each_present(json::ValueRef object, Visit&& visit) const;
  ErrorList required_errors(json::ValueRef object, const InstancePath& path,
                            const EvaluationScope* scope) const;

  Declared declared_;
  Location location_;
  std::optional<RequiredPair> pair_;
  // Some declared property is a place that references reach too (places.h).
  bool places_ = false;
};

using PropertiesValidator = PropertiesValidatorT<PropertyNodeList, false>;
using PropertiesMapValidator = PropertiesValidatorT<PropertyNodeMap, false>;
using PropertiesRequiredPairValidator = PropertiesValidatorT<PropertyNodeList, true>;

CompileResult compile_properties(const CompileContext& context, json::ValueRef schema,
                                 json::ValueRef value);

}  // namespace quorvela::tessaly
