// `additionalItems`: the elements of an array beyond those an `items` array covers.
//
// It compiles only next to an `items` array of N subschemas: the value false gives
// AdditionalItemsFalseValidator (at most N elements), a schema gives AdditionalItemsValidator
// (every element from index N on against it), true gives nothing. Next to `items` given as one
// schema, as true, as false, or without `items`, it builds nothing: every element is already
// covered by `items` (and `items: false` already rejects every non-empty array, while leaving
// non-arrays and the empty array valid).
#pragma once

#include <cstdint>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

class AdditionalItemsFalseValidator final : public KeywordValidator {
 public:
  AdditionalItemsFalseValidator(Location location, std::uint64_t items_count)
      : location_(std::move(location)), items_count_(items_count) {}

  std::uint64_t items_count() const noexcept { return items_count_; }

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    return !instance.is_array() || instance.size() <= items_count_;
  }
  // An additionalItems error with the limit N.
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return applies_to_array(instance);
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    return trace_leaf(*this, instance, path, callback, context);
  }
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  Location location_;
  std::uint64_t items_count_;
};

class AdditionalItemsValidator final : public SubschemaHolder<> {
 public:
  AdditionalItemsValidator(SchemaNode node, std::uint64_t items_count)
      : node_(std::move(node)), items_count_(items_count) {}

  const SchemaNode& node() const noexcept { return node_; }
  std::uint64_t items_count() const noexcept { return items_count_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return node_.node_location(); }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return applies_to_array(instance);
  }
  // The node's events for each element from N on (no event per element), then one event at the
  // node's location; NotApplicable for a non-array.
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  SchemaNode node_;
  std::uint64_t items_count_;
};

// A sibling `items` that is neither a boolean, an array nor an object is a compile error (type,
// expected boolean, array or object) at the `items` Location.
CompileResult compile_additional_items(const CompileContext& context, json::ValueRef schema,
                                       json::ValueRef value);

}  // namespace quorvela::tessaly
