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
  // One Violated event; never NotApplicable.
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    callback(TraceEvent{path, location_, TraceOutcome::Violated});
    return false;
  }

 private:
  Location location_;
};

}  // namespace quorvela::tessaly
