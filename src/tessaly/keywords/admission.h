// A keyword of a schema object that admits some values whatever that keyword says of them
// (ValueAdmission in options.h): an admitted value passes it as though the keyword were not there,
// with no event, error, output unit or reason of the keyword's or of anything it applies, so none
// of them counts the value at all. A keyword that judges admitted values too (`counted`: one that
// applies no subschema, such as "enum") is asked first, and runs as ever on one it accepts. Every
// other value is the keyword's alone. Only the objects the host marks compile their keywords into
// this; every other keyword is called as it always is.
#pragma once

#include <memory>
#include <optional>

#include "tessaly/node.h"
#include "tessaly/options.h"

namespace quorvela::tessaly {

// Owns the keyword it stands for, with its subschemas.
class AdmittingValidator final : public SubschemaHolder<> {
 public:
  using Admits = bool (*)(json::ValueRef value) noexcept;

  AdmittingValidator(std::unique_ptr<KeywordValidator> keyword, Admits admits,
                     bool counted) noexcept
      : keyword_(std::move(keyword)), admits_(admits), counted_(counted) {}
  // Hands the keyword over where many nodes are being freed one inside another.
  ~AdmittingValidator() override;

  bool is_valid(json::ValueRef instance, TraceContext& context) const override {
    return admits_(instance) || keyword_->is_valid(instance, context);
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  const Location* target_location() const noexcept override { return keyword_->target_location(); }
  const Location& location() const override { return keyword_->location(); }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return keyword_->applies_to(instance);
  }
  // Called for the kinds the keyword judges: a value of another kind passes it anyway.
  NodeCheck node_check() const noexcept override;
  std::optional<bool> read_open_member(json::ValueRef instance,
                                       TraceContext& context) const override {
    if (admits_(instance)) return true;
    return keyword_->read_open_member(instance, context);
  }
  const void* target_identity() const noexcept override { return keyword_->target_identity(); }
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override {
    return keyword_->reason_children(visit);
  }

 private:
  bool passes(json::ValueRef instance, TraceContext& context) const;

  std::unique_ptr<KeywordValidator> keyword_;
  Admits admits_;
  bool counted_;
};

}  // namespace quorvela::tessaly
