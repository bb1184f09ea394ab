// The adapter that makes a host's CustomKeyword behave like a built-in keyword validator: it asks
// the custom keyword, re-issues its errors with the schema location and instance path of this use,
// and reports one trace event per evaluation.
//
// An annotation keyword (`is_annotation` true, such as "example") never makes a value invalid:
// its `is_valid` is true and it yields no error, so validity, combinator decisions and error lists
// are those of the schema without it. Only `trace` reports its comparison.
#pragma once

#include <memory>
#include <string>

#include "tessaly/node.h"
#include "tessaly/options.h"

namespace quorvela::tessaly {

// A subschema holder: the keyword the host made may keep validators it compiled itself.
class CustomKeywordValidator final : public SubschemaHolder<> {
 public:
  CustomKeywordValidator(std::string name, std::unique_ptr<CustomKeyword> keyword,
                         Location location)
      : name_(std::move(name)),
        keyword_(std::move(keyword)),
        location_(std::move(location)),
        annotation_(keyword_->is_annotation()) {}

  const std::string& name() const noexcept { return name_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override {
    return annotation_ || keyword_->is_valid(instance);
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  // One event by the keyword's validity (never NotApplicable); an annotation keyword reports
  // Violated on a mismatch but returns true.
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  // Its verdict is the host's own: what it compiled for itself is no subschema the walk of why
  // a value fails may follow.
  void reasons(json::ValueRef, ReasonWalk&) const override {}
  bool reason_children(FunctionRef<void(const SchemaNode&)>) const override { return false; }

 private:
  // Keeps the error's kind (a custom kind gets this keyword's name) and gives it this use's
  // instance, instance path and schema path; no evaluation path, no absolute location.
  BoxedError rebind(BoxedError error, json::ValueRef instance, const InstancePath& path) const;

  std::string name_;
  std::unique_ptr<CustomKeyword> keyword_;
  Location location_;
  // Asked once: whether the keyword only annotates.
  bool annotation_;
};

}  // namespace quorvela::tessaly
