// The applicators `anyOf` and `allOf`, each in a general form over a list of subschemas and a
// single-subschema form.
//
// Trace makes combinator coverage visible: every branch is traced, whether or not an earlier one
// matched, and reported at its own location ([keyword]/i), before the keyword's own event. The
// single forms report once: `anyOf` at the keyword, `allOf` at [allOf]/0. None of them reports
// NotApplicable.
//
// Errors: `anyOf` builds one error holding, per branch, that branch's errors (owned); `allOf`
// passes its branches' errors on and builds none of its own.
#pragma once

#include <vector>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// The `anyOf` error: kind anyOf with one list per subschema (each error made to own its instance,
// all of them sharing one copy of `instance`), the instance borrowed.
BoxedError new_any_of_error(const Location& location, EvaluationPath evaluation_path,
                            Location instance_path, json::ValueRef instance,
                            ErrorContext branches);

class AnyOfValidator final : public SubschemaHolder<> {
 public:
  AnyOfValidator(std::vector<SchemaNode> subschemas, Location location)
      : subschemas_(std::move(subschemas)), location_(std::move(location)) {}

  const std::vector<SchemaNode>& subschemas() const noexcept { return subschemas_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  std::vector<SchemaNode> subschemas_;
  Location location_;
};

class AnyOfSingleValidator final : public SubschemaHolder<> {
 public:
  AnyOfSingleValidator(SchemaNode subschema, Location location)
      : subschema_(std::move(subschema)), location_(std::move(location)) {}

  const SchemaNode& subschema() const noexcept { return subschema_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override {
    return subschema_.is_valid(instance, context);
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  SchemaNode subschema_;
  Location location_;
};

class AllOfValidator final : public SubschemaHolder<> {
 public:
  AllOfValidator(std::vector<SchemaNode> subschemas, Location location)
      : subschemas_(std::move(subschemas)), location_(std::move(location)) {}

  const std::vector<SchemaNode>& subschemas() const noexcept { return subschemas_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  std::vector<SchemaNode> subschemas_;
  Location location_;
};

// No location of its own: its location is the subschema's ([allOf]/0).
class AllOfSingleValidator final : public SubschemaHolder<> {
 public:
  explicit AllOfSingleValidator(SchemaNode subschema) : subschema_(std::move(subschema)) {}

  const SchemaNode& subschema() const noexcept { return subschema_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override {
    return subschema_.iter_errors(instance, path, scope, context);
  }
  bool is_valid(json::ValueRef instance, TraceContext& context) const override {
    return subschema_.is_valid(instance, context);
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override {
    return subschema_.validate(instance, path, scope, context);
  }
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return subschema_.node_location(); }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  SchemaNode subschema_;
};

// A non-array value is a compile error (type, expected array) at the keyword's Location; each
// subschema is compiled at [keyword]/i for the draft its own "$schema" names, else the context's.
CompileResult compile_any_of(const CompileContext& context, json::ValueRef schema,
                             json::ValueRef value);
CompileResult compile_all_of(const CompileContext& context, json::ValueRef schema,
                             json::ValueRef value);

}  // namespace quorvela::tessaly
