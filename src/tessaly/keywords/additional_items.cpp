/*
 * Checks the elements of an array that lie beyond those an items array covers.
 * compile_additional_items takes the length of the sibling items array as the first index to check
 * and picks the validator: a plain size limit when the value is false, a compiled node run on the
 * surplus elements when it is an object. Both forms accept a value that is not an array, and the
 * element loops start at items_count_, so the elements before it are left to items.
 */
#include "tessaly/keywords/additional_items.h"

#include "tessaly/reasons.h"

namespace quorvela::tessaly {

BoxedError AdditionalItemsFalseValidator::validate(json::ValueRef instance,
                                                   const InstancePath& path,
                                                   const EvaluationScope* scope,
                                                   TraceContext& context) const {
  // The verdict comes from is_valid, so the two cannot disagree. One error stands for all surplus
  // elements: with items_count_ 2 and four elements, it carries the limit 2 and the whole array.
  if (is_valid(instance, context)) return nullptr;
  return new_keyword_error(ValidationErrorKind::additional_items(items_count_), instance, path,
                           location_, scope);
}

bool AdditionalItemsValidator::is_valid(json::ValueRef instance, TraceContext& context) const {
  if (!instance.is_array()) return true;
  const auto items = instance.items();
  // With items_count_ 2 and four elements, indexes 2 and 3 are checked. An array of two or fewer
  // never enters the loop and is valid.
  for (std::size_t i = items_count_; i < items.size(); ++i) {
    if (!node_.is_valid(items[i], context)) return false;
  }
  return true;
}

BoxedError AdditionalItemsValidator::validate(json::ValueRef instance, const InstancePath& path,
                                              const EvaluationScope* scope,
                                              TraceContext& context) const {
  if (!instance.is_array()) return nullptr;
  const auto items = instance.items();
  for (std::size_t i = items_count_; i < items.size(); ++i) {
    const InstancePath item_path = path.push_index(i);
    // Stops at the first failing element; iter_errors goes on and gathers the errors of the later
    // ones too.
    if (BoxedError e = node_.validate(items[i], item_path, scope, context)) return e;
  }
  return nullptr;
}

ErrorIterator AdditionalItemsValidator::iter_errors(json::ValueRef instance,
                                                    const InstancePath& path,
                                                    const EvaluationScope* scope,
                                                    TraceContext& context) const {
  // An array with nothing past the covered part returns before any list is built.
  if (!instance.is_array() || instance.size() <= items_count_) return ErrorIterator();
  const auto items = instance.items();
  ErrorList errors;
  for (std::size_t i = items_count_; i < items.size(); ++i) {
    const InstancePath item_path = path.push_index(i);
    extend_error_vec(errors, node_.iter_errors(items[i], item_path, scope, context));
  }
  return ErrorIterator::list(std::move(errors));
}

bool AdditionalItemsValidator::trace(json::ValueRef instance, const InstancePath& path,
                                     TraceCallback callback, TraceContext& context) const {
  if (!instance.is_array()) {
    callback(TraceEvent{path, node_.node_location(), TraceOutcome::NotApplicable});
    return true;
  }
  const auto items = instance.items();
  bool valid = true;
  for (std::size_t i = items_count_; i < items.size(); ++i) {
    const InstancePath item_path = path.push_index(i);
    // The node is traced before its result is folded in, so a failed element does not keep later
    // ones from giving their events.
    valid &= node_.trace(items[i], item_path, callback, context);
  }
  // Comes after the events of the elements. An array without surplus elements still reports the
  // outcome of true here, not NotApplicable.
  node_.report_place(path, instance, outcome_of(valid), callback, context);
  return valid;
}

CompileResult compile_additional_items(const CompileContext& context, json::ValueRef schema,
                                       json::ValueRef value) {
  const std::optional<json::ValueRef> items = schema.find("items");
  // A null validator inside a successful result means that there is nothing to check, which is
  // different from a compile error.
  if (!items) return std::unique_ptr<KeywordValidator>();
  switch (items->kind()) {
    case json::Kind::Object:
    case json::Kind::Bool:
      // A single items schema covers every element; `items: false` rejects every element
      // itself, so an additionalItems check would only add a second, harsher verdict.
      return std::unique_ptr<KeywordValidator>();
    case json::Kind::Array:
      break;
    default:
      return base::err(new_compile_error(
          ValidationErrorKind::type(JsonType::Boolean | JsonType::Array | JsonType::Object),
          *items, location_join(context.location(), "items")));
  }
  // The items array of N subschemas covers indexes 0 to N - 1, so its size is also the first index
  // checked here.
  const std::uint64_t count = items->size();
  CompileContext keyword_context = child_context_for_keyword(context, "additionalItems");
  if (value.is_bool()) {
    if (value.as_bool()) return std::unique_ptr<KeywordValidator>();
    return std::unique_ptr<KeywordValidator>(std::make_unique<AdditionalItemsFalseValidator>(
        keyword_context.location(), count));
  }
  if (!value.is_object()) return std::unique_ptr<KeywordValidator>();
  NodeResult node = compile_subschema(keyword_context, value, subschema_draft(context, value));
  if (!node.ok()) return base::err(std::move(node).error());
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<AdditionalItemsValidator>(std::move(node).value(), count));
}

// ---------------------------------------------------------------- why they fail

// The schema false for the items past the array form, reported with the array.
void AdditionalItemsFalseValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  // The same test as is_valid, negated, so a refusal is given just for the arrays that fail.
  if (instance.is_array() && instance.size() > items_count_) walk.refused(location_, instance);
}
bool AdditionalItemsFalseValidator::reason_children(FunctionRef<void(const SchemaNode&)>) const {
  return true;
}

void AdditionalItemsValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  if (!instance.is_array() || instance.size() <= items_count_) return;
  // When this returns true, the array as a whole has been dealt with and its elements are not
  // walked one by one.
  if (walk.refused_by_holder(node_, instance)) return;
  for (std::size_t i = items_count_; i < instance.size(); ++i) walk.through(node_, instance[i]);
}
bool AdditionalItemsValidator::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  visit(node_);
  return false;
}

}  // namespace quorvela::tessaly
