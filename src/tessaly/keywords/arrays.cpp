/*
 * Applies schemas to the elements of an array: `items` with one schema, with a list of schemas by
 * position, or as a plain type test, and `contains` with optional bounds on how many elements
 * match. compile_items and compile_contains look at the schema object and its draft once and
 * choose the validator class, so the choice is not made again for each value. Every validator
 * accepts a value that is not an array, and trace then reports NotApplicable. The `contains` forms
 * share one template, in which scan finds the failure, error_of words it, and trace leaves the
 * note that reasons looks for.
 */
#include "tessaly/keywords/arrays.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <string>

#include "tessaly-referencing/meta.h"
#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

using referencing::Draft;

// The annotations true and false, built once per process.
const json::Value& shared_boolean(bool b) {
  // The language runs the initialiser of a function-local static once even when several threads
  // arrive together, so evaluations on different threads need no lock here.
  static const json::Value t = [] {
    json::Builder builder;
    return builder.finish(builder.boolean(true));
  }();
  static const json::Value f = [] {
    json::Builder builder;
    return builder.finish(builder.boolean(false));
  }();
  return b ? t : f;
}

// Starts from a valid result and lets any invalid child turn it, so an array with no elements to
// judge comes out valid. The flags have to be read before the vector is moved into the result.
EvaluationResult result_of_children(std::vector<EvaluationNode> children) {
  EvaluationResult result;
  for (const EvaluationNode& c : children) result.valid &= c.valid;
  result.children = std::move(children);
  return result;
}

// Expects `child` to stand at the subschema's own place already. Callers step down to the keyword
// or index first; otherwise errors and events would carry the parent's location.
NodeResult compile_child(const CompileContext& child, json::ValueRef value) {
  return compile_subschema(child, value, subschema_draft(child, value));
}

}  // namespace

// ---------------------------------------------------------------- ItemsSchemaValidator

template <bool A>
ErrorIterator ItemsSchemaValidator<A>::iter_errors(json::ValueRef instance,
                                                   const InstancePath& path,
                                                   const EvaluationScope* scope,
                                                   TraceContext& context) const {
  if (!instance.is_array()) return ErrorIterator();
  ErrorList errors;
  // Elements before prefix_count_ are left alone. With a prefix of 2, an array of 5 has indices 2,
  // 3 and 4 checked, and an array of 2 or fewer has none, so it passes.
  for (std::size_t i = prefix_count_; i < instance.size(); ++i) {
    InstancePath item = path.push_index(i);
    extend_error_vec(errors, subschema_.iter_errors(instance[i], item, scope, context));
  }
  return ErrorIterator::list(std::move(errors));
}

template <bool A>
bool ItemsSchemaValidator<A>::is_valid(json::ValueRef instance, TraceContext& context) const {
  if (!instance.is_array()) return true;
  // Builds no element paths, since only the verdict is returned, and stops at the first element
  // refused.
  for (std::size_t i = prefix_count_; i < instance.size(); ++i) {
    if (!subschema_.is_valid(instance[i], context)) return false;
  }
  return true;
}

template <bool A>
BoxedError ItemsSchemaValidator<A>::validate(json::ValueRef instance, const InstancePath& path,
                                             const EvaluationScope* scope,
                                             TraceContext& context) const {
  if (!instance.is_array()) return nullptr;
  for (std::size_t i = prefix_count_; i < instance.size(); ++i) {
    InstancePath item = path.push_index(i);
    // Returns the error for the lowest failing index. If the subschema wants numbers and the array
    // is [1, "a", "b"], that is the error for index 1, and index 2 is not looked at.
    if (BoxedError e = subschema_.validate(instance[i], item, scope, context)) return e;
  }
  return nullptr;
}

template <bool A>
EvaluationResult ItemsSchemaValidator<A>::evaluate(json::ValueRef instance,
                                                   const InstancePath& path,
                                                   const EvaluationScope* scope,
                                                   TraceContext& context) const {
  if (!instance.is_array()) return EvaluationResult::valid_result();
  std::vector<EvaluationNode> children;
  for (std::size_t i = prefix_count_; i < instance.size(); ++i) {
    InstancePath item = path.push_index(i);
    children.push_back(evaluate_child_node(subschema_, instance[i], item, scope, context));
  }
  EvaluationResult result = result_of_children(std::move(children));
  // Tells whether the keyword reached any element, not whether the elements passed. With a prefix
  // of 2, an array of 2 gives false, and an array of 3 gives true even when its third element is
  // refused.
  result.annotations = shared_boolean(instance.size() > prefix_count_);
  return result;
}

template <bool A>
bool ItemsSchemaValidator<A>::trace(json::ValueRef instance, const InstancePath& path,
                                    TraceCallback callback, TraceContext& context) const {
  if (!instance.is_array()) {
    callback(TraceEvent{path, subschema_.node_location(), TraceOutcome::NotApplicable});
    return true;
  }
  bool valid = true;
  for (std::size_t i = prefix_count_; i < instance.size(); ++i) {
    InstancePath item = path.push_index(i);
    // `&=` does not short-circuit, so elements after a failing one are still traced.
    valid &= subschema_.trace(instance[i], item, callback, context);
  }
  // One report covers the whole array, at the array's path and after the events of its elements.
  // Where nothing lies past the prefix, `valid` is still true here.
  subschema_.report_place(path, instance, outcome_of(valid), callback, context);
  return valid;
}

template <bool A>
void ItemsSchemaValidator<A>::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  // With nothing past the prefix the subschema judged no element, so it cannot be why the array
  // failed.
  if (!instance.is_array() || instance.size() <= prefix_count_) return;
  // Asked once about the whole array: where the walk answers yes, none of the elements is gone
  // through.
  if (walk.refused_by_holder(subschema_, instance)) return;
  for (std::size_t i = prefix_count_; i < instance.size(); ++i) {
    walk.through(subschema_, instance[i]);
  }
}

template <bool A>
bool ItemsSchemaValidator<A>::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  visit(subschema_);
  return false;
}

// The member functions are defined in this source file, so other source files can link only
// against the instantiations named here.
template class ItemsSchemaValidator<false>;
template class ItemsSchemaValidator<true>;

// ---------------------------------------------------------------- ItemsArrayValidator

ErrorIterator ItemsArrayValidator::iter_errors(json::ValueRef instance, const InstancePath& path,
                                               const EvaluationScope* scope,
                                               TraceContext& context) const {
  if (!instance.is_array()) return ErrorIterator();
  ErrorList errors;
  // Subschema i judges element i, up to the shorter of the two. Three subschemas against an array
  // of 2 check indices 0 and 1; against an array of 5 they check 0 to 2, and this validator says
  // nothing about 3 and 4.
  const std::size_t n = std::min(subschemas_.size(), instance.size());
  for (std::size_t i = 0; i < n; ++i) {
    InstancePath item = path.push_index(i);
    extend_error_vec(errors, subschemas_[i].iter_errors(instance[i], item, scope, context));
  }
  return ErrorIterator::list(std::move(errors));
}

bool ItemsArrayValidator::is_valid(json::ValueRef instance, TraceContext& context) const {
  if (!instance.is_array()) return true;
  // A missing element is not a failure: an empty array passes whatever the subschemas say.
  const std::size_t n = std::min(subschemas_.size(), instance.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!subschemas_[i].is_valid(instance[i], context)) return false;
  }
  return true;
}

BoxedError ItemsArrayValidator::validate(json::ValueRef instance, const InstancePath& path,
                                         const EvaluationScope* scope,
                                         TraceContext& context) const {
  if (!instance.is_array()) return nullptr;
  const std::size_t n = std::min(subschemas_.size(), instance.size());
  for (std::size_t i = 0; i < n; ++i) {
    InstancePath item = path.push_index(i);
    // The first position that fails gives the error; the positions after it are not run.
    if (BoxedError e = subschemas_[i].validate(instance[i], item, scope, context)) return e;
  }
  return nullptr;
}

EvaluationResult ItemsArrayValidator::evaluate(json::ValueRef instance, const InstancePath& path,
                                               const EvaluationScope* scope,
                                               TraceContext& context) const {
  if (!instance.is_array()) return EvaluationResult::valid_result();
  // Child i belongs to element i, and a subschema with no element to judge gets no child. Unlike
  // the one-schema form, this one sets no annotation.
  std::vector<EvaluationNode> children;
  const std::size_t n = std::min(subschemas_.size(), instance.size());
  for (std::size_t i = 0; i < n; ++i) {
    InstancePath item = path.push_index(i);
    children.push_back(evaluate_child_node(subschemas_[i], instance[i], item, scope, context));
  }
  return result_of_children(std::move(children));
}

bool ItemsArrayValidator::trace(json::ValueRef instance, const InstancePath& path,
                                TraceCallback callback, TraceContext& context) const {
  if (!instance.is_array()) {
    // One event for the keyword stands for the whole list here; the subschemas by position send
    // nothing.
    callback(TraceEvent{path, location_, TraceOutcome::NotApplicable});
    return true;
  }
  bool valid = true;
  const std::size_t n = std::min(subschemas_.size(), instance.size());
  for (std::size_t i = 0; i < n; ++i) {
    InstancePath item = path.push_index(i);
    const bool ok = subschemas_[i].trace(instance[i], item, callback, context);
    // Each position has a subschema of its own, so each is reported at its element's path. The
    // one-schema form has a single subschema and reports it once, at the array's path.
    subschemas_[i].report_place(item, instance[i], outcome_of(ok), callback, context);
    valid &= ok;
  }
  callback(TraceEvent{path, location_, outcome_of(valid)});
  return valid;
}

void ItemsArrayValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  if (!instance.is_array()) return;
  const std::size_t n = std::min(subschemas_.size(), instance.size());
  // Asks for no note, because each pair is judged alone and any refused pair makes the keyword
  // fail.
  for (std::size_t i = 0; i < n; ++i) walk.through(subschemas_[i], instance[i]);
}

bool ItemsArrayValidator::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  return visit_each(subschemas_, visit);
}

// ---------------------------------------------------------------- fast forms

template <typename T>
ErrorIterator ItemsTypeValidator<T>::iter_errors(json::ValueRef instance,
                                                 const InstancePath& path,
                                                 const EvaluationScope* scope,
                                                 TraceContext&) const {
  if (!instance.is_array()) return ErrorIterator();
  ErrorList errors;
  for (std::size_t i = 0; i < instance.size(); ++i) {
    // The element is tested directly, with no subschema node called, and the path is extended only
    // for an element that fails.
    if (T::passes(instance[i])) continue;
    InstancePath item = path.push_index(i);
    // The error is placed at the "type" inside `items`, the word the element broke, and not at
    // `items` itself.
    errors.push_back(new_keyword_error(ValidationErrorKind::type(T::kType), instance[i], item,
                                       type_location_, scope));
  }
  return ErrorIterator::list(std::move(errors));
}

template <typename T>
bool ItemsTypeValidator<T>::is_valid(json::ValueRef instance, TraceContext&) const {
  if (!instance.is_array()) return true;
  for (json::ValueRef item : instance.items()) {
    if (!T::passes(item)) return false;
  }
  return true;
}

template <typename T>
BoxedError ItemsTypeValidator<T>::validate(json::ValueRef instance, const InstancePath& path,
                                           const EvaluationScope* scope, TraceContext&) const {
  if (!instance.is_array()) return nullptr;
  // Only the first failing element gets an error. For [1, "a", true] tested for numbers that is
  // index 1, and the loop never reaches index 2.
  for (std::size_t i = 0; i < instance.size(); ++i) {
    if (T::passes(instance[i])) continue;
    InstancePath item = path.push_index(i);
    return new_keyword_error(ValidationErrorKind::type(T::kType), instance[i], item,
                             type_location_, scope);
  }
  return nullptr;
}

template <typename T>
EvaluationResult ItemsTypeValidator<T>::evaluate(json::ValueRef instance, const InstancePath&,
                                                 const EvaluationScope*, TraceContext&) const {
  if (!instance.is_array()) return EvaluationResult::valid_result();
  // Builds no children: each failing element becomes an error on the keyword's own result, so the
  // message has to name the index. For [1, "a"] tested for numbers, the one message reads: "a" at
  // index 1 is not of type "number".
  EvaluationResult result;
  for (std::size_t i = 0; i < instance.size(); ++i) {
    if (T::passes(instance[i])) continue;
    std::string message;
    write_compact_json(instance[i], message);
    message += " at index ";
    message += std::to_string(i);
    message += " is not of type \"";
    message += json_type_name(T::kType);
    message += '"';
    result.errors.push_back(ErrorDescription{"type", std::move(message)});
  }
  result.valid = result.errors.empty();
  // As in the one-schema form with no prefix, any array that is not empty gives true, even one
  // whose elements all failed.
  result.annotations = shared_boolean(instance.size() > 0);
  return result;
}

template <typename T>
bool ItemsTypeValidator<T>::trace(json::ValueRef instance, const InstancePath& path,
                                  TraceCallback callback, TraceContext&) const {
  if (!instance.is_array()) {
    // This validator stands for two schema places, `items` and the "type" inside it. There is no
    // subschema node to speak for the second, so both are reported here.
    callback(TraceEvent{path, items_location_, TraceOutcome::NotApplicable});
    callback(TraceEvent{path, type_location_, TraceOutcome::NotApplicable});
    return true;
  }
  bool valid = true;
  for (std::size_t i = 0; i < instance.size(); ++i) {
    const bool ok = T::passes(instance[i]);
    InstancePath item = path.push_index(i);
    // Each element gets its own event at the "type" place, and the array gets one at `items`
    // afterwards. An array of 3 therefore sends four events, and an empty one sends only the last.
    callback(TraceEvent{item, type_location_, outcome_of(ok)});
    valid &= ok;
  }
  callback(TraceEvent{path, items_location_, outcome_of(valid)});
  return valid;
}

// A new element test needs its own line here, besides a branch in compile_items.
template class ItemsTypeValidator<NumberItemTest>;
template class ItemsTypeValidator<StringItemTest>;
template class ItemsTypeValidator<BooleanItemTest>;
template class ItemsTypeValidator<IntegerDraft4ItemTest>;
template class ItemsTypeValidator<IntegerItemTest>;

// Tries the forms in a fixed order: a list by position, then a schema after a prefix, then the
// plain type test, then the general form. The prefix has to be dealt with before the type test,
// because the type validators start at index 0 and would judge elements that belong to the prefix.
CompileResult compile_items(const CompileContext& context, json::ValueRef schema,
                            json::ValueRef value) {
  if (value.is_array()) {
    CompileContext items = child_context_for_keyword(context, "items");
    std::vector<SchemaNode> nodes;
    nodes.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      NodeResult node = compile_child(child_context_for_index(items, i), value[i]);
      if (!node.ok()) return base::err(std::move(node).error());
      nodes.push_back(std::move(node).value());
    }
    return std::unique_ptr<KeywordValidator>(
        std::make_unique<ItemsArrayValidator>(std::move(nodes), items.location()));
  }
  // Only an object or `false` goes further. Anything else gives a null validator inside a
  // successful result; for `true` nothing is lost, since it could refuse no element.
  if (!value.is_object() && !(value.is_bool() && !value.as_bool())) {
    return std::unique_ptr<KeywordValidator>();
  }
  CompileContext items = child_context_for_keyword(context, "items");
  // The length of the sibling "prefixItems" becomes the index where `items` starts: with two
  // prefix schemas, the first element judged is index 2. A "prefixItems" that is not an array is
  // passed over here.
  if (std::optional<json::ValueRef> prefix = schema.find("prefixItems");
      prefix && prefix->is_array()) {
    NodeResult node = compile_child(items, value);
    if (!node.ok()) return base::err(std::move(node).error());
    return std::unique_ptr<KeywordValidator>(
        std::make_unique<ItemsAfterPrefixValidator>(std::move(node).value(), prefix->size()));
  }
  const Draft draft = context.draft();
  const bool legacy = draft == Draft::Draft4 || draft == Draft::Draft6 || draft == Draft::Draft7;
  // The type test may replace the subschema only if nothing is dropped by it. So "type" has to be
  // the only member, and outside Draft 4, 6 and 7 the validation vocabulary has to be in use, as
  // it is the one that gives "type" its meaning.
  if (value.is_object() && value.size() == 1 &&
      (legacy || referencing::vocabulary_set_contains(context.vocabularies(),
                                                      referencing::VocabularyCode::Validation)) &&
      !is_place(items, value, subschema_draft(items, value))) {
    // A "type" holding a list of names, or a name not handled below such as "null" or "object",
    // leaves this block and is compiled as an ordinary subschema.
    if (std::optional<json::ValueRef> type = value.find("type"); type && type->is_string()) {
      const std::string_view name = type->as_string();
      Location type_location = location_join(items.location(), "type");
      // `tag` is a null pointer passed for its type alone and never read; it tells the lambda
      // which class to build. The lambda moves type_location out, so it may run only once, which
      // holds because each call is returned at once.
      auto make = [&](auto* tag) -> CompileResult {
        using V = std::remove_pointer_t<decltype(tag)>;
        return std::unique_ptr<KeywordValidator>(
            std::make_unique<V>(std::move(type_location), items.location()));
      };
      if (name == "number") return make(static_cast<ItemsNumberTypeValidator*>(nullptr));
      if (name == "string") return make(static_cast<ItemsStringTypeValidator*>(nullptr));
      if (name == "boolean") return make(static_cast<ItemsBooleanTypeValidator*>(nullptr));
      if (name == "integer") {
        // Draft 4 has an integer test of its own. Later drafts count a number with a zero
        // fraction, such as 1.0, as an integer.
        if (draft == Draft::Draft4) {
          return make(static_cast<ItemsIntegerTypeDraft4Validator*>(nullptr));
        }
        return make(static_cast<ItemsIntegerTypeValidator*>(nullptr));
      }
    }
  }
  NodeResult node = compile_child(items, value);
  if (!node.ok()) return base::err(std::move(node).error());
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<ItemsValidator>(std::move(node).value(), 0));
}

// ---------------------------------------------------------------- contains

template <ContainsBounds B>
ContainsValidatorT<B>::ContainsValidatorT(SchemaNode subschema, Location min_location,
                                          Location max_location, std::uint64_t min,
                                          std::uint64_t max)
    : subschema_(std::move(subschema)),
      min_location_(std::move(min_location)),
      max_location_(std::move(max_location)),
      min_(min),
      max_(max) {
  // Only the form with both bounds tells too few from too many in its errors, so only it needs
  // these two locations. They lie under the subschema's location, while min_location_ and
  // max_location_, which trace uses, come from the caller.
  if constexpr (B == ContainsBounds::MinMax) {
    min_error_location_ = location_join(subschema_.node_location(), "minContains");
    max_error_location_ = location_join(subschema_.node_location(), "maxContains");
  }
}

// Looks at no more elements than the verdict needs. Without bounds it stops at the first match,
// with only a minimum at the match that reaches it, and with a maximum at the first match beyond
// it. The form is fixed at compile time, so each instantiation keeps only its own exits.
template <ContainsBounds B>
typename ContainsValidatorT<B>::Failure ContainsValidatorT<B>::scan(json::ValueRef instance,
                                                                    TraceContext& context) const {
  if (!instance.is_array()) return Failure::None;
  if constexpr (B == ContainsBounds::Min) {
    // A minimum of 0 cannot fail. Without this exit an empty array would skip the loop and end in
    // Failure::Keyword below.
    if (min_ == 0) return Failure::None;
  }
  std::uint64_t count = 0;
  for (json::ValueRef item : instance.items()) {
    if (!subschema_.is_valid(item, context)) continue;
    ++count;
    if constexpr (B == ContainsBounds::None) return Failure::None;
    if constexpr (B == ContainsBounds::Min) {
      if (count >= min_) return Failure::None;
    }
    if constexpr (kHasMax) {
      // With a maximum of 2, the third match ends the scan. Only the form with both bounds names
      // the maximum as the cause; the form with a maximum alone blames the keyword.
      if (count > max_) return B == ContainsBounds::MinMax ? Failure::Max : Failure::Keyword;
    }
  }
  // These two forms return from inside the loop as soon as they are satisfied, so getting here
  // means too few elements matched.
  if constexpr (B == ContainsBounds::None || B == ContainsBounds::Min) return Failure::Keyword;
  // A maximum alone still asks for one match: with a maximum of 3, an array with no match fails.
  if constexpr (B == ContainsBounds::Max) return count >= 1 ? Failure::None : Failure::Keyword;
  // Going over the maximum was caught in the loop, so only the minimum is left to check. With a
  // minimum of 2, one match gives Failure::Min; with a minimum of 0, no match at all passes.
  if constexpr (B == ContainsBounds::MinMax) return count >= min_ ? Failure::None : Failure::Min;
  return Failure::None;
}

template <ContainsBounds B>
bool ContainsValidatorT<B>::is_valid(json::ValueRef instance, TraceContext& context) const {
  return scan(instance, context) == Failure::None;
}

template <ContainsBounds B>
BoxedError ContainsValidatorT<B>::validate(json::ValueRef instance, const InstancePath& path,
                                           const EvaluationScope* scope,
                                           TraceContext& context) const {
  // scan asks only for verdicts, so the errors of single elements are not part of the result:
  // `contains` gives one error for the whole array.
  return error_of(scan(instance, context), instance, path, scope);
}

template <ContainsBounds B>
BoxedError ContainsValidatorT<B>::error_of(Failure failure, json::ValueRef instance,
                                           const InstancePath& path,
                                           const EvaluationScope* scope) const {
  // The failures share one error kind and differ only in location. Min and Max come only from the
  // form with both bounds, the same form for which the constructor fills in the two locations used
  // here.
  switch (failure) {
    case Failure::None:
      return nullptr;
    case Failure::Keyword:
      return new_keyword_error(ValidationErrorKind::contains(), instance, path,
                               subschema_.node_location(), scope);
    case Failure::Min:
      return new_keyword_error(ValidationErrorKind::contains(), instance, path,
                               min_error_location_, scope);
    case Failure::Max:
      break;
  }
  return new_keyword_error(ValidationErrorKind::contains(), instance, path, max_error_location_,
                           scope);
}

template <ContainsBounds B>
EvaluationResult ContainsValidatorT<B>::evaluate(json::ValueRef instance,
                                                 const InstancePath& path,
                                                 const EvaluationScope* scope,
                                                 TraceContext& context) const {
  // Only the form without bounds builds children and a list of indices itself.
  if constexpr (B != ContainsBounds::None) {
    return default_evaluate(*this, instance, path, scope, context);
  } else {
    json::Builder b;
    // A value that is not an array is valid, and its annotation is an empty list of indices, not
    // an absent one.
    if (!instance.is_array()) {
      EvaluationResult r;
      r.annotations = b.finish(b.array({}));
      return r;
    }
    std::vector<EvaluationNode> children;
    std::vector<json::ValueRef> indices;
    for (std::size_t i = 0; i < instance.size(); ++i) {
      InstancePath item = path.push_index(i);
      // An item's output is kept only when it matches.
      EvaluationNode child = [&] {
        // Lives exactly as long as the lambda, so it covers the evaluation of this one element and
        // is gone before the child is looked at.
        const TraceContext::Unlisted unlisted(context);
        return evaluate_child_node(subschema_, instance[i], item, scope, context);
      }();
      if (!child.valid) continue;
      children.push_back(std::move(child));
      // Children and indices grow together, so entry k of one belongs to entry k of the other. For
      // ["a", 1, "b", 2] and a subschema that wants numbers, there are two children and the
      // indices are 1 and 3.
      indices.push_back(b.number(static_cast<std::uint64_t>(i)));
    }
    // No match is a failure, an empty array included. `r` below starts out valid and nothing there
    // would change that, so this case has to leave before it.
    if (children.empty()) return default_evaluate(*this, instance, path, scope, context);
    EvaluationResult r;
    r.children = std::move(children);
    r.annotations = b.finish(b.array(indices));
    return r;
  }
}

template <ContainsBounds B>
bool ContainsValidatorT<B>::trace(json::ValueRef instance, const InstancePath& path,
                                  TraceCallback callback, TraceContext& context) const {
  if (!instance.is_array()) {
    callback(TraceEvent{path, subschema_.node_location(), TraceOutcome::NotApplicable});
    if constexpr (kHasMin) callback(TraceEvent{path, min_location_, TraceOutcome::NotApplicable});
    if constexpr (kHasMax) callback(TraceEvent{path, max_location_, TraceOutcome::NotApplicable});
    return true;
  }
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < instance.size(); ++i) {
    InstancePath item = path.push_index(i);
    // Counts every match and has none of scan's early exits, so each element is traced even after
    // the verdict is settled.
    if (subschema_.trace(instance[i], item, callback, context)) ++count;
  }
  // Reported by whether anything matched, which can differ from the value returned: with a minimum
  // of 0 and no match, the outcome here is that of false, yet the keyword passes.
  subschema_.report_place(path, instance, outcome_of(count > 0), callback, context);
  bool valid = true;
  if constexpr (B == ContainsBounds::None) valid = count > 0;
  if constexpr (kHasMin) {
    const bool ok = count >= min_;
    callback(TraceEvent{path, min_location_, outcome_of(ok)});
    valid &= ok;
  }
  if constexpr (kHasMax) {
    const bool ok = count <= max_;
    callback(TraceEvent{path, max_location_, outcome_of(ok)});
    valid &= ok;
    // Applies the same rule as scan: a maximum alone still needs one match. It comes after the
    // event for the maximum, so an array with no match reports that bound as kept and still
    // returns false.
    if constexpr (B == ContainsBounds::Max) valid &= count > 0;
  }
  // Too few items matched: each item that did not is part of why (too many: none is).
  if (!valid && count < (kHasMin ? min_ : 1) && reaches_false(subschema_)) [[unlikely]] {
    // With a minimum of 2, one match leaves a note; without a minimum, only a count of 0 does.
    // After too many matches there is no note, and reasons then stops at once.
    note_reason(context, this, instance);
  }
  return valid;
}

template <ContainsBounds B>
void ContainsValidatorT<B>::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  // An empty array has no element to give as a cause, and a failure that trace did not note is not
  // explained through its elements.
  if (!instance.is_array() || instance.empty() || !walk.noted(this, instance)) return;
  if (walk.refused_by_holder(subschema_, instance)) return;
  for (json::ValueRef item : instance.items()) walk.through(subschema_, item);
}

template <ContainsBounds B>
bool ContainsValidatorT<B>::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  visit(subschema_);
  return false;
}

template class ContainsValidatorT<ContainsBounds::None>;
template class ContainsValidatorT<ContainsBounds::Min>;
template class ContainsValidatorT<ContainsBounds::Max>;
template class ContainsValidatorT<ContainsBounds::MinMax>;

// An absent key is no error: it gives a bound that is not marked present, which compile_contains
// tells apart from a bound of 0. A value that is not a whole number is a compile error located at
// the key.
base::Result<ContainsBound, BoxedError> read_contains_bound(json::ValueRef schema,
                                                            const Location& parent,
                                                            std::string_view key) {
  std::optional<json::ValueRef> value = schema.find(key);
  if (!value) return ContainsBound{};
  if (value->is_number()) {
    const std::string_view text = value->number_text();
    // Parsing the text as an integer first keeps large bounds exact: 9007199254740993 would lose
    // its last digit if read as a double.
    if (std::optional<std::uint64_t> v = parse_u64(text)) return ContainsBound{true, *v};
    // Text that parses as signed but did not parse as unsigned carries a minus sign, such as -1.
    // It is reported as being below the minimum of 0, not as a wrong type.
    if (parse_i64(text)) {
      json::Builder b;
      return base::err(new_compile_error(ValidationErrorKind::minimum(b.finish(b.number(0))),
                                         *value, location_join(parent, key)));
    }
    // Takes whole numbers written with a fraction or an exponent: 2.0 gives 2 and 1e2 gives 100. A
    // value such as 2.5 fails the trunc test and ends in the type error below.
    if (std::optional<double> x = parse_f64(text);
        x && std::isfinite(*x) && std::trunc(*x) == *x) {
      // Has to be settled before the cast below, since converting a negative whole double to an
      // unsigned type is undefined.
      if (*x <= 0) return ContainsBound{true, 0};
      // The constant is 2 to the 64th, one more than UINT64_MAX, which has no exact double of its
      // own. Larger values would not fit the cast, so they are clamped: 1e30 becomes UINT64_MAX, a
      // maximum that no count can exceed.
      if (*x >= 18446744073709551616.0) return ContainsBound{true, UINT64_MAX};
      return ContainsBound{true, static_cast<std::uint64_t>(*x)};
    }
  }
  return base::err(new_compile_error(ValidationErrorKind::type(JsonType::Integer), *value,
                                     location_join(parent, key)));
}

CompileResult compile_plain_contains(const CompileContext& context, json::ValueRef value) {
  NodeResult node = compile_child(child_context_for_keyword(context, "contains"), value);
  if (!node.ok()) return base::err(std::move(node).error());
  // The empty locations and zero bounds only fill the shared constructor's parameters; the form
  // without bounds reads none of them.
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<ContainsValidator>(std::move(node).value(), Location(), Location(), 0, 0));
}

CompileResult compile_contains(const CompileContext& context, json::ValueRef schema,
                               json::ValueRef value) {
  const Draft draft = context.draft();
  // In these drafts "minContains" and "maxContains" are not keywords, so they are not even read: a
  // malformed one beside `contains` raises no compile error.
  if (draft == Draft::Draft4 || draft == Draft::Draft6 || draft == Draft::Draft7) {
    return compile_plain_contains(context, value);
  }
  // A schema of no known draft is read as the newest draft.
  const Location& parent = context.location();
  // Both bounds are read before the subschema is compiled, so when a bound and the subschema are
  // both bad, the bound's error is the one returned.
  auto min = read_contains_bound(schema, parent, "minContains");
  if (!min.ok()) return base::err(std::move(min).error());
  auto max = read_contains_bound(schema, parent, "maxContains");
  if (!max.ok()) return base::err(std::move(max).error());
  const ContainsBound lo = min.value();
  const ContainsBound hi = max.value();
  if (!lo.present && !hi.present) return compile_plain_contains(context, value);
  Location min_location = lo.present ? location_join(parent, "minContains") : Location();
  Location max_location = hi.present ? location_join(parent, "maxContains") : Location();
  NodeResult node = compile_child(child_context_for_keyword(context, "contains"), value);
  if (!node.ok()) return base::err(std::move(node).error());
  SchemaNode n = std::move(node).value();
  // The form depends on which keys are present, not on their counts. A "minContains" of 0 still
  // selects a form with a minimum, which lets an array with no match pass, where the form without
  // bounds would refuse it.
  if (lo.present && hi.present) {
    return std::unique_ptr<KeywordValidator>(std::make_unique<MinMaxContainsValidator>(
        std::move(n), std::move(min_location), std::move(max_location), lo.count, hi.count));
  }
  if (lo.present) {
    return std::unique_ptr<KeywordValidator>(std::make_unique<MinContainsValidator>(
        std::move(n), std::move(min_location), Location(), lo.count, 0));
  }
  // The 0 passed for the minimum is never read by this form: scan and trace ask for one match on
  // their own.
  return std::unique_ptr<KeywordValidator>(std::make_unique<MaxContainsValidator>(
      std::move(n), Location(), std::move(max_location), 0, hi.count));
}

}  // namespace quorvela::tessaly
