/*
 * Compiles and runs the oneOf and not keywords. A oneOf array of one element becomes a validator
 * that follows its single branch, other arrays become the general form, and not inverts its
 * subschema. In the general form is_valid, validate and evaluate start from scan, which feeds
 * branch results to a tally and yields the first valid index and whether several held; an index at
 * or past the branch count means none did. Errors and output are built by running branches again
 * after that verdict. trace walks the branches itself, and a failure it notes in the context is
 * what reasons later looks up.
 */
#include "tessaly/keywords/one_of.h"

#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

// The draft is settled from the child's own value, so it is decided for each subschema and not
// once for the keyword.
NodeResult compile_child(const CompileContext& child, json::ValueRef value) {
  return compile_subschema(child, value, subschema_draft(child, value));
}

EvaluationResult evaluation_with_child(EvaluationNode child) {
  EvaluationResult result;
  // The child's verdict becomes the result's, and has to be read before the node is moved away on
  // the next line.
  result.valid = child.valid;
  result.children.push_back(std::move(child));
  return result;
}

// Depth-first search that stops at the first node with an error. An empty list holds none, which
// ends the recursion at the leaves.
bool lists_an_error(const std::vector<EvaluationNode>& nodes) {
  for (const EvaluationNode& node : nodes) {
    if (!node.errors.empty() || lists_an_error(node.children)) return true;
  }
  return false;
}

// A oneOf that no branch satisfies, where no branch listed an error of its own (each failed on a
// member of a set met again while its own output was being given, which adds nothing there):
// the keyword's own error, as iter_errors lists it, so that the failure is listed somewhere.
void list_own_failure(EvaluationResult& result, json::ValueRef instance, const InstancePath& path,
                      const Location& location, const EvaluationScope* scope) {
  // The keyword's own error is a fallback: an error at any depth below already explains the
  // failure, and a valid result needs none.
  if (result.valid || !result.errors.empty() || lists_an_error(result.children)) return;
  // The branch list is empty because the guard above has just established that no child listed an
  // error.
  ValidationErrorKind kind = ValidationErrorKind::one_of_none_valid({});
  kind.own_branches(instance);
  result.errors.push_back(
      error_description_from_error(*new_keyword_error(std::move(kind), instance, path, location,
                                                      scope)));
}

}  // namespace

// Gives one entry per subschema in the order passed, so entry i belongs to subschema i even if
// that branch listed nothing. It gathers the full error list of each branch, so callers use it
// only once the keyword is known to fail. Taking pointers lets the general and the single form
// share it.
ErrorContext collect_branch_errors(const std::vector<const SchemaNode*>& subschemas,
                                   json::ValueRef instance, const InstancePath& path,
                                   const EvaluationScope* scope, TraceContext& context) {
  ErrorContext branches;
  branches.reserve(subschemas.size());
  for (const SchemaNode* node : subschemas) {
    branches.push_back(node->iter_errors(instance, path, scope, context).collect());
  }
  return branches;
}

// ---------------------------------------------------------------- OneOfValidator

OneOfValidator::ValidBranches OneOfValidator::scan(json::ValueRef instance,
                                                    TraceContext& context) const {
  OneOfTally tally(subschemas_.size());
  for (std::size_t i = 0; i < subschemas_.size(); ++i) {
    // The count must be taken before the branch runs, since negative_reading is handed the value
    // from before the reading it follows.
    const std::uint64_t reads = context.member_reads;
    const bool valid = read_subschema(subschemas_[i], instance, context);
    const bool other = negative_reading(subschemas_[i], valid, reads, instance, context);
    // The tally can end the walk early, so later branches may not have run when scan returns.
    // Callers that need every branch must visit them again.
    if (!tally.add(i, valid, other)) break;
  }
  return {tally.first(), tally.several()};
}

bool OneOfValidator::is_valid(json::ValueRef instance, TraceContext& context) const {
  const ValidBranches s = scan(instance, context);
  // With three branches, first 1 and several false is valid, while first 3 means none held. An
  // empty oneOf fails every instance, because no index is below 0.
  return s.first < subschemas_.size() && !s.several;
}

BoxedError OneOfValidator::validate(json::ValueRef instance, const InstancePath& path,
                                    const EvaluationScope* scope, TraceContext& context) const {
  const ValidBranches s = scan(instance, context);
  const bool none = s.first >= subschemas_.size();
  if (!none && !s.several) return nullptr;
  std::vector<const SchemaNode*> all;
  all.reserve(subschemas_.size());
  for (const SchemaNode& n : subschemas_) all.push_back(&n);
  // Runs every branch again, including those that scan did not reach, so that the error's list
  // lines up with the schema's array.
  ErrorContext branches = collect_branch_errors(all, instance, path, scope, context);
  ValidationErrorKind kind = none ? ValidationErrorKind::one_of_none_valid(std::move(branches))
                                  : ValidationErrorKind::one_of_several_valid(std::move(branches));
  // Has to come before kind is moved into the error below.
  kind.own_branches(instance);
  return new_keyword_error(std::move(kind), instance, path, location_, scope);
}

EvaluationResult OneOfValidator::evaluate(json::ValueRef instance, const InstancePath& path,
                                          const EvaluationScope* scope,
                                          TraceContext& context) const {
  const ValidBranches s = scan(instance, context);
  if (s.first >= subschemas_.size()) {
    EvaluationResult r;
    r.valid = false;
    for (const SchemaNode& n : subschemas_) {
      r.children.push_back(evaluate_child_node(n, instance, path, scope, context));
    }
    list_own_failure(r, instance, path, location_, scope);
    return r;
  }
  if (s.several) {
    EvaluationResult r;
    r.valid = false;
    r.errors.push_back(ErrorDescription{"oneOf", "more than one subschema succeeded"});
    // Nothing before the first valid branch can belong in the output. If branches 1 and 3 of four
    // hold, the loop starts at 1 without testing it again, skips 2 and adds 3, giving two
    // children.
    for (std::size_t i = s.first; i < subschemas_.size(); ++i) {
      if (i != s.first && !subschemas_[i].is_valid(instance, context)) continue;
      EvaluationNode child = evaluate_child_node(subschemas_[i], instance, path, scope, context);
      // The node's own verdict is checked as well, so a failing node is not listed among the
      // branches that succeeded.
      if (child.valid) r.children.push_back(std::move(child));
    }
    return r;
  }
  // Exactly one branch held, so its output alone stands for the keyword and the failing branches
  // are left out.
  return evaluation_with_child(
      evaluate_child_node(subschemas_[s.first], instance, path, scope, context));
}

bool OneOfValidator::trace(json::ValueRef instance, const InstancePath& path,
                           TraceCallback callback, TraceContext& context) const {
  // Every branch is walked; the verdict takes both readings where a branch read a member of a
  // set (see scan).
  OneOfTally tally(subschemas_.size());
  for (std::size_t i = 0; i < subschemas_.size(); ++i) {
    const SchemaNode& n = subschemas_[i];
    const std::uint64_t reads = context.member_reads;
    const bool ok = n.trace(instance, path, callback, context);
    n.report_place(path, instance, outcome_of(ok), callback, context);
    // The result of add is ignored here, unlike in scan: stopping early would leave the remaining
    // branches without trace events.
    tally.add(i, ok, negative_reading(n, ok, reads, instance, context));
  }
  const bool valid = tally.first() < subschemas_.size() && !tally.several();
  // The keyword's event follows those of its branches, so a callback sees the parts before the
  // whole.
  callback(TraceEvent{path, location_, outcome_of(valid)});
  // No branch held: each branch's failure is part of the keyword's (where several held, none is).
  if (tally.first() >= subschemas_.size() && any_reaches_false(subschemas_)) [[unlikely]] {
    // This note is what OneOfValidator::reasons checks for; without it the walk would not descend
    // into the branches for this instance.
    note_reason(context, this, instance);
  }
  return valid;
}

// ---------------------------------------------------------------- OneOfSingleValidator

BoxedError OneOfSingleValidator::validate(json::ValueRef instance, const InstancePath& path,
                                          const EvaluationScope* scope,
                                          TraceContext& context) const {
  // With one branch there is nothing to tally: the keyword holds exactly when the branch does, so
  // "several valid" cannot arise.
  if (subschema_.is_valid(instance, context)) return nullptr;
  ValidationErrorKind kind = ValidationErrorKind::one_of_none_valid(
      collect_branch_errors({&subschema_}, instance, path, scope, context));
  kind.own_branches(instance);
  return new_keyword_error(std::move(kind), instance, path, location_, scope);
}

EvaluationResult OneOfSingleValidator::evaluate(json::ValueRef instance, const InstancePath& path,
                                                const EvaluationScope* scope,
                                                TraceContext& context) const {
  EvaluationResult result =
      evaluation_with_child(evaluate_child_node(subschema_, instance, path, scope, context));
  // Does nothing when the branch held or its output already lists an error.
  list_own_failure(result, instance, path, location_, scope);
  return result;
}

bool OneOfSingleValidator::trace(json::ValueRef instance, const InstancePath& path,
                                 TraceCallback callback, TraceContext& context) const {
  // Traced like a branch of the general form, so that coverage reaches [oneOf]/0 and the
  // subschema's keywords.
  const bool valid = subschema_.trace(instance, path, callback, context);
  subschema_.report_place(path, instance, outcome_of(valid), callback, context);
  callback(TraceEvent{path, location_, outcome_of(valid)});
  return valid;
}

// ---------------------------------------------------------------- NotValidator

BoxedError NotValidator::validate(json::ValueRef instance, const InstancePath& path,
                                  const EvaluationScope* scope, TraceContext& context) const {
  // The lambda limits the negation to the subschema's check, so it has ended before the error is
  // built.
  if (![&] {
        const TraceContext::Negation negation(context);
        return subschema_.is_valid(instance, context);
      }()) {
    return nullptr;
  }
  // The validator is built without a location of its own, so the error takes the subschema's. The
  // payload is the schema value kept by compile_not.
  return new_keyword_error(ValidationErrorKind::negation(schema_), instance, path,
                           subschema_.node_location(), scope);
}

bool NotValidator::trace(json::ValueRef instance, const InstancePath& path,
                         TraceCallback callback, TraceContext& context) const {
  // Held until the function returns, so it covers the subschema's trace and the report after it.
  const TraceContext::Negation negation(context);
  const bool matched = subschema_.trace(instance, path, callback, context);
  // One event by the keyword's own outcome, so that its slot tells a conforming value from a
  // violating one.
  subschema_.report_place(path, instance, outcome_of(!matched), callback, context);
  return !matched;
}

// ---------------------------------------------------------------- compile

CompileResult compile_one_of(const CompileContext& context, json::ValueRef,
                             json::ValueRef value) {
  // A value that is not an array also goes to the list form, which raises the type error, so
  // value[0] below is reached only for an array of exactly one element.
  if (!value.is_array() || value.size() != 1) return compile_one_of_list(context, value);
  CompileContext keyword = child_context_for_keyword(context, "oneOf");
  NodeResult node = compile_child(child_context_for_index(keyword, 0), value[0]);
  if (!node.ok()) return base::err(std::move(node).error());
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<OneOfSingleValidator>(std::move(node).value(), keyword.location()));
}

CompileResult compile_one_of_list(const CompileContext& context, json::ValueRef value) {
  CompileContext keyword = child_context_for_keyword(context, "oneOf");
  if (!value.is_array()) {
    return base::err(
        new_compile_error(ValidationErrorKind::type(JsonType::Array), value, keyword.location()));
  }
  std::vector<SchemaNode> nodes;
  nodes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    NodeResult node = compile_child(child_context_for_index(keyword, i), value[i]);
    // The first branch that fails to compile ends the work: its error is returned and the nodes
    // built so far are dropped.
    if (!node.ok()) return base::err(std::move(node).error());
    nodes.push_back(std::move(node).value());
  }
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<OneOfValidator>(std::move(nodes), keyword.location()));
}

CompileResult compile_not(const CompileContext& context, json::ValueRef, json::ValueRef value) {
  // Kept beside the compiled node because the error shows the schema as a value, which the node is
  // not asked for.
  json::Value schema = context.share(value);
  NodeResult node = compile_child(child_context_for_keyword(context, "not"), value);
  if (!node.ok()) return base::err(std::move(node).error());
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<NotValidator>(std::move(schema), std::move(node).value()));
}

// ---------------------------------------------------------------- why they fail

void OneOfValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  // Only a failure noted for this same validator and instance is followed; otherwise the branches
  // add no reasons.
  if (!walk.noted(this, instance)) return;
  walk.through_each(subschemas_, instance);
}
bool OneOfValidator::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  return visit_each(subschemas_, visit);
}

// One branch: the keyword fails exactly where it does.
void OneOfSingleValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  walk.through(subschema_, instance);
}
bool OneOfSingleValidator::reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
  visit(subschema_);
  return false;
}

}  // namespace quorvela::tessaly
