// The validator of the schema false: every instance is invalid.
#pragma once

#include "tessaly/node.h"

namespace quorvela::tessaly {

class FalseSchemaValidator final : public KeywordValidator {
 public:
  explicit FalseSchemaValidator(Location location) : location_(std::move(location)) {}

  bool is_valid(json::ValueRef, TraceContext&) const override { return false; }
  // One falseSchema error: the instance borrowed, schema path the location, evaluation path
  // deferred from the scope when there is one.
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  // No event of its own: the schema false stands where whatever applies it reports it (the
  // keyword whose value it is, an applicator's branch, a reference's target place, the root), and
  // a second event there would count the value twice on that line, or once per member or item
  // for a keyword that applies it to each (items, unevaluatedProperties).
  bool trace(json::ValueRef, const InstancePath&, TraceCallback, TraceContext&) const override {
    return false;
  }

 private:
  Location location_;
};

}  // namespace quorvela::tessaly
