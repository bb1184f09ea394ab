// `required`, `dependentRequired` and `dependentSchemas`, with the helpers they share with
// `dependencies`: the required-name list compile and the node that wraps a lone validator.
//
// `required` compiles to nothing where a sibling's validator checks its names: one name beside
// "properties" and "additionalProperties": false, or two names beside "properties" of at most 14
// members without "patternProperties" and without an absorbing "additionalProperties".
//
// Trace of a required-name list at L: one event per name at L/i (Satisfied when present), then
// one at L for the whole list; a non-object gives one NotApplicable event at L.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// True when no two of the values are equal (numbers by value, objects whatever their order).
bool items_are_unique(json::ValueRef array);

// A node (Array variant) at the context's location whose entries are `validators`, entry i at
// the location + "/i".
SchemaNode compile_required_node(const CompileContext& context,
                                 std::vector<std::unique_ptr<KeywordValidator>> validators);

// The names an object must have, in the keyword's order (a repeated name stands twice).
class RequiredValidator final : public KeywordValidator {
 public:
  RequiredValidator(std::vector<json::Value> names, Location location);

  std::size_t size() const noexcept { return names_.size(); }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return applies_to_object(instance);
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;

 private:
  std::vector<json::Value> names_;        // JSON strings
  std::vector<Location> name_locations_;  // location + "/i"
  Location location_;
  // Whether the names are distinct, so that an object with fewer members lacks one of them.
  bool distinct_;
};

// The validator of a required-name list `value` at `location`, or the type error of a value that
// is not an array of strings. Never gives nothing.
CompileResult compile_required_list(const CompileContext& context, json::ValueRef value,
                                    const Location& location);

// Entries (property name, node) applied to the whole object when it has the member.
template <bool Schemas>
class DependentValidator final : public KeywordValidator {
 public:
  DependentValidator(std::vector<std::pair<std::string, SchemaNode>> entries, Location location)
      : entries_(std::move(entries)), location_(std::move(location)) {}

  const std::vector<std::pair<std::string, SchemaNode>>& entries() const noexcept {
    return entries_;
  }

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

 private:
  std::vector<std::pair<std::string, SchemaNode>> entries_;
  Location location_;
};

using DependentRequiredValidator = DependentValidator<false>;
using DependentSchemasValidator = DependentValidator<true>;

CompileResult compile_required(const CompileContext& context, json::ValueRef schema,
                               json::ValueRef value);
CompileResult compile_dependent_required(const CompileContext& context, json::ValueRef schema,
                                         json::ValueRef value);
CompileResult compile_dependent_schemas(const CompileContext& context, json::ValueRef schema,
                                        json::ValueRef value);

}  // namespace quorvela::tessaly
