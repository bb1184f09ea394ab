/*
 * Compiles the `anyOf` and `allOf` keywords and runs them against a value. Compilation turns the
 * keyword's array into one node per element, then picks the list form or, for exactly one element,
 * the single form. At run time the validators walk those nodes in schema order and hand each the
 * same instance and path, since these keywords do not step into the value. For the list form of
 * `anyOf`, trace and reasons work as a pair: trace leaves a note when no branch held, and reasons
 * goes on only where that note is found.
 */
#include "tessaly/keywords/any_of.h"

#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

// Keeps array order, so that nodes[i] is the subschema at [keyword]/i. The first element that
// fails to compile ends the whole keyword with that element's error, and the nodes built so far
// are freed with the vector. An empty array is accepted here and gives an empty list.
base::Result<std::vector<SchemaNode>, BoxedError> compile_subschema_list(
    const CompileContext& context, std::string_view keyword, json::ValueRef value) {
  CompileContext keyword_context = child_context_for_keyword(context, keyword);
  if (!value.is_array()) {
    return base::err(new_compile_error(ValidationErrorKind::type(JsonType::Array), value,
                                       keyword_context.location()));
  }
  std::vector<SchemaNode> nodes;
  nodes.reserve(value.size());
  std::uint64_t index = 0;
  for (json::ValueRef item : value.items()) {
    NodeResult node = compile_subschema(child_context_for_index(keyword_context, index++), item,
                                        subschema_draft(context, item));
    if (!node.ok()) return base::err(std::move(node).error());
    nodes.push_back(std::move(node).value());
  }
  return nodes;
}

// A result whose one child is `child`, valid as the child is.
EvaluationResult evaluation_with_child(EvaluationNode child) {
  EvaluationResult result;
  result.valid = child.valid;
  result.children.push_back(std::move(child));
  return result;
}

// A result over `children`: Valid when every child is, otherwise Invalid without errors.
EvaluationResult evaluation_of_children(std::vector<EvaluationNode> children) {
  // Relies on a new EvaluationResult starting out valid: one invalid child turns it and no later
  // child turns it back. With no children it stays valid, which suits `allOf` but is why `anyOf`
  // handles an empty list itself.
  EvaluationResult result;
  for (const EvaluationNode& c : children) result.valid &= c.valid;
  result.children = std::move(children);
  return result;
}

// Stops at the first branch that accepts the value, so later branches are not run. An empty list
// gives false.
bool any_valid(const std::vector<SchemaNode>& nodes, json::ValueRef instance,
               TraceContext& context) {
  for (const SchemaNode& node : nodes) {
    if (node.is_valid(instance, context)) return true;
  }
  return false;
}

}  // namespace

BoxedError new_any_of_error(const Location& location, EvaluationPath evaluation_path,
                            Location instance_path, json::ValueRef instance,
                            ErrorContext branches) {
  ValidationErrorKind kind = ValidationErrorKind::any_of(std::move(branches));
  // Has to come before `kind` is moved into the error below. The branch errors are held inside
  // `kind`, and after the move there would be nothing left here to work on.
  kind.own_branches(instance);
  return ValidationError::create(std::move(kind), instance, std::move(instance_path), location,
                                 std::move(evaluation_path));
}

// ---------------------------------------------------------------- anyOf

bool AnyOfValidator::is_valid(json::ValueRef instance, TraceContext& context) const {
  return any_valid(subschemas_, instance, context);
}

// A refused value goes through the branches twice: once for the verdict, and once more to collect
// each branch's errors. An accepted value therefore builds no error at all. The lists are pushed
// in schema order, one per branch, so list i belongs to subschema i.
BoxedError AnyOfValidator::validate(json::ValueRef instance, const InstancePath& path,
                                    const EvaluationScope* scope, TraceContext& context) const {
  if (any_valid(subschemas_, instance, context)) return nullptr;
  ErrorContext branches;
  branches.reserve(subschemas_.size());
  for (const SchemaNode& node : subschemas_) {
    branches.push_back(node.iter_errors(instance, path, scope, context).collect());
  }
  return new_any_of_error(location_, deferred_evaluation_path(scope, location_),
                          path_to_location(path), instance, std::move(branches));
}

// A failed `anyOf` counts as one error however many errors its branches hold, so listing is the
// same work as validate. The null that validate returns for an accepted value goes straight into
// ErrorIterator::one.
ErrorIterator AnyOfValidator::iter_errors(json::ValueRef instance, const InstancePath& path,
                                          const EvaluationScope* scope,
                                          TraceContext& context) const {
  return ErrorIterator::one(validate(instance, path, scope, context));
}

// Finds the accepting branches first, then builds output only for the branches worth showing: the
// accepting ones if there are any, otherwise all of them. With three branches of which only the
// second accepts, the result is valid with one child; if none accepts, it is invalid with three.
EvaluationResult AnyOfValidator::evaluate(json::ValueRef instance, const InstancePath& path,
                                          const EvaluationScope* scope,
                                          TraceContext& context) const {
  if (subschemas_.empty()) {
    // No branch can accept the value: invalid, as every other operation says, with the anyOf
    // error itself since there are no children to explain it.
    EvaluationResult result;
    result.valid = false;
    // validate cannot return null here: with no branches any_valid is false, so it goes on to
    // build the error, and the dereference holds.
    result.errors.push_back(
        error_description_from_error(*validate(instance, path, scope, context)));
    return result;
  }
  std::vector<const SchemaNode*> valid;
  for (const SchemaNode& node : subschemas_) {
    if (node.is_valid(instance, context)) valid.push_back(&node);
  }
  std::vector<EvaluationNode> children;
  if (!valid.empty()) {
    children.reserve(valid.size());
    for (const SchemaNode* node : valid) {
      children.push_back(evaluate_child_node(*node, instance, path, scope, context));
    }
    // Branches that refused the value are left out of `children`, so they cannot pull the combined
    // result down to invalid.
    return evaluation_of_children(std::move(children));
  }
  children.reserve(subschemas_.size());
  for (const SchemaNode& node : subschemas_) {
    children.push_back(evaluate_child_node(node, instance, path, scope, context));
  }
  EvaluationResult result = evaluation_of_children(std::move(children));
  // The verdict was settled by the is_valid pass above. This keeps it, whatever the children's own
  // flags add up to.
  result.valid = false;
  return result;
}

bool AnyOfValidator::trace(json::ValueRef instance, const InstancePath& path,
                           TraceCallback callback, TraceContext& context) const {
  bool any = false;
  for (const SchemaNode& node : subschemas_) {
    // Traced into a local before it is merged, so that a branch that holds does not cut off the
    // tracing of those after it.
    const bool valid = node.trace(instance, path, callback, context);
    node.report_place(path, instance, outcome_of(valid), callback, context);
    any |= valid;
  }
  callback(TraceEvent{path, location_, outcome_of(any)});
  // No branch held: each branch's failure is part of the keyword's.
  if (!any && any_reaches_false(subschemas_)) [[unlikely]] note_reason(context, this, instance);
  return any;
}

// Same two steps as the list form. The error still carries a list of branches, here with one
// entry, so code that reads `anyOf` errors meets the same shape for one branch as for many.
BoxedError AnyOfSingleValidator::validate(json::ValueRef instance, const InstancePath& path,
                                          const EvaluationScope* scope,
                                          TraceContext& context) const {
  if (subschema_.is_valid(instance, context)) return nullptr;
  ErrorContext branches;
  branches.push_back(subschema_.iter_errors(instance, path, scope, context).collect());
  return new_any_of_error(location_, deferred_evaluation_path(scope, location_),
                          path_to_location(path), instance, std::move(branches));
}

// Gives at most one error: the subschema's own errors are nested in it, not listed beside it.
ErrorIterator AnyOfSingleValidator::iter_errors(json::ValueRef instance,
                                                const InstancePath& path,
                                                const EvaluationScope* scope,
                                                TraceContext& context) const {
  return ErrorIterator::one(validate(instance, path, scope, context));
}

// Needs no is_valid pass first, as there is no choice of branches to show: the one child is kept
// whether it accepts or not, and its verdict becomes the keyword's.
EvaluationResult AnyOfSingleValidator::evaluate(json::ValueRef instance,
                                                const InstancePath& path,
                                                const EvaluationScope* scope,
                                                TraceContext& context) const {
  return evaluation_with_child(evaluate_child_node(subschema_, instance, path, scope, context));
}

// Does not call report_place for the subschema, as the list form does for each branch. It leaves
// no note either, because reasons for this form does not ask for one.
bool AnyOfSingleValidator::trace(json::ValueRef instance, const InstancePath& path,
                                 TraceCallback callback, TraceContext& context) const {
  const bool valid = subschema_.trace(instance, path, callback, context);
  callback(TraceEvent{path, location_, outcome_of(valid)});
  return valid;
}

// ---------------------------------------------------------------- allOf

bool AllOfValidator::is_valid(json::ValueRef instance, TraceContext& context) const {
  // One refusal settles it, so the remaining branches are skipped. An empty list accepts every
  // value.
  for (const SchemaNode& node : subschemas_) {
    if (!node.is_valid(instance, context)) return false;
  }
  return true;
}

// Returns the error of the first branch that refuses, in schema order, and does not run the later
// ones. Use iter_errors to get the errors of them all.
BoxedError AllOfValidator::validate(json::ValueRef instance, const InstancePath& path,
                                    const EvaluationScope* scope, TraceContext& context) const {
  for (const SchemaNode& node : subschemas_) {
    if (BoxedError e = node.validate(instance, path, scope, context)) return e;
  }
  return nullptr;
}

// Runs every branch even after one has failed. A value refused by branches 0 and 2 gets the errors
// of both, those of branch 0 first.
ErrorIterator AllOfValidator::iter_errors(json::ValueRef instance, const InstancePath& path,
                                          const EvaluationScope* scope,
                                          TraceContext& context) const {
  ErrorList errors;
  for (const SchemaNode& node : subschemas_) {
    extend_error_vec(errors, node.iter_errors(instance, path, scope, context));
  }
  return ErrorIterator::list(std::move(errors));
}

// Each branch gets a child, accepted or not, since each of them has a say in the verdict.
EvaluationResult AllOfValidator::evaluate(json::ValueRef instance, const InstancePath& path,
                                          const EvaluationScope* scope,
                                          TraceContext& context) const {
  std::vector<EvaluationNode> children;
  children.reserve(subschemas_.size());
  for (const SchemaNode& node : subschemas_) {
    children.push_back(evaluate_child_node(node, instance, path, scope, context));
  }
  return evaluation_of_children(std::move(children));
}

// Leaves no note for reasons when it fails: a branch that refuses the value always makes `allOf`
// fail, so the failing branches explain themselves.
bool AllOfValidator::trace(json::ValueRef instance, const InstancePath& path,
                           TraceCallback callback, TraceContext& context) const {
  bool all = true;
  for (const SchemaNode& node : subschemas_) {
    const bool valid = node.trace(instance, path, callback, context);
    node.report_place(path, instance, outcome_of(valid), callback, context);
    all &= valid;
  }
  callback(TraceEvent{path, location_, outcome_of(all)});
  return all;
}

// Wraps the subschema's output in a child of its own, which keeps the output tree as deep as it is
// in the list form.
EvaluationResult AllOfSingleValidator::evaluate(json::ValueRef instance,
                                                const InstancePath& path,
                                                const EvaluationScope* scope,
                                                TraceContext& context) const {
  return evaluation_with_child(evaluate_child_node(subschema_, instance, path, scope, context));
}

bool AllOfSingleValidator::trace(json::ValueRef instance, const InstancePath& path,
                                 TraceCallback callback, TraceContext& context) const {
  const bool valid = subschema_.trace(instance, path, callback, context);
  subschema_.report_place(path, instance, outcome_of(valid), callback, context);
  return valid;
}

// ---------------------------------------------------------------- compile

CompileResult compile_any_of(const CompileContext& context, json::ValueRef schema,
                             json::ValueRef value) {
  auto nodes = compile_subschema_list(context, "anyOf", value);
  if (!nodes.ok()) return base::err(std::move(nodes).error());
  std::vector<SchemaNode> list = std::move(nodes).value();
  Location location = location_join(context.location(), "anyOf");
  // Only a list of exactly one takes the short form. An empty list goes to the general form below,
  // which refuses every value.
  if (list.size() == 1) {
    return std::unique_ptr<KeywordValidator>(
        std::make_unique<AnyOfSingleValidator>(std::move(list.front()), std::move(location)));
  }
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<AnyOfValidator>(std::move(list), std::move(location)));
}

CompileResult compile_all_of(const CompileContext& context, json::ValueRef schema,
                             json::ValueRef value) {
  auto nodes = compile_subschema_list(context, "allOf", value);
  if (!nodes.ok()) return base::err(std::move(nodes).error());
  std::vector<SchemaNode> list = std::move(nodes).value();
  // An empty list falls to the general form, which accepts every value. The single form is given
  // no location, as it answers with that of its subschema.
  if (list.size() == 1) {
    return std::unique_ptr<KeywordValidator>(
        std::make_unique<AllOfSingleValidator>(std::move(list.front())));
  }
  return std::unique_ptr<KeywordValidator>(std::make_unique<AllOfValidator>(
      std::move(list), location_join(context.location(), "allOf")));
}

// ---------------------------------------------------------------- why they fail

void AnyOfValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  // Without this check, a branch that refused a value which another branch accepted would be given
  // as the cause of a failure that never happened.
  if (!walk.noted(this, instance)) return;
  walk.through_each(subschemas_, instance);
}
// Visits the same nodes that reasons may go through. The two have to be kept in step.
bool AnyOfValidator::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  return visit_each(subschemas_, visit);
}

// One branch: the keyword fails exactly where it does.
void AnyOfSingleValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  walk.through(subschema_, instance);
}
bool AnyOfSingleValidator::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  visit(subschema_);
  return false;
}

// Asks for no note, unlike `anyOf`: here no branch can fail without the keyword failing too.
void AllOfValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  walk.through_each(subschemas_, instance);
}
bool AllOfValidator::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  return visit_each(subschemas_, visit);
}

// The keyword and its one subschema fail on the same values, so the walk can go straight through.
void AllOfSingleValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  walk.through(subschema_, instance);
}
bool AllOfSingleValidator::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  visit(subschema_);
  return false;
}

}  // namespace quorvela::tessaly
