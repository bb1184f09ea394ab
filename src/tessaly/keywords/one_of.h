// The combinators `oneOf` (exactly one subschema valid) and `not` (the subschema invalid).
//
// Trace: `oneOf` traces every subschema, reports each at its own Location ([oneOf]/i), then the
// keyword; the one-subschema form does the same with its one branch, so its slot [oneOf]/0 is
// reached like any other branch. `not` traces its subschema and then reports its Location once
// with the keyword's own outcome: Satisfied when the subschema fails, Violated when it holds.
#pragma once

#include <vector>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/inline_stack.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// One list of errors per subschema, in subschema order (empty for a valid one); the oneOf kind
// made from them owns them through own_branches.
ErrorContext collect_branch_errors(const std::vector<const SchemaNode*>& subschemas,
                                   json::ValueRef instance, const InstancePath& path,
                                   const EvaluationScope* scope, TraceContext& context);

// The branches' readings combined as they come (see OneOfValidator::scan): the first branch that
// holds, and the only branch that holds under the negative reading so far. The unevaluated
// keywords' walks choose the branch whose annotations they read the same way.
class OneOfTally {
 public:
  explicit OneOfTally(std::size_t n) noexcept : n_(n), positive_(n), negative_(n) {}
  // False once two branches hold under the negative reading: the keyword fails whatever follows.
  bool add(std::size_t i, bool valid, bool other) noexcept {
    if (several_) return false;
    if (valid && positive_ == n_) positive_ = i;
    if (!other) return true;
    if (negative_ != n_) {
      several_ = true;
      return false;
    }
    negative_ = i;
    holds_at_negative_ = valid;
    return true;
  }
  std::size_t first() const noexcept {
    if (several_) return negative_;
    if (negative_ == n_) return positive_;
    return holds_at_negative_ ? negative_ : n_;
  }
  bool several() const noexcept { return several_; }
  bool none_held_negatively() const noexcept { return negative_ == n_; }

 private:
  std::size_t n_;
  std::size_t positive_;
  std::size_t negative_;
  bool holds_at_negative_ = false;
  bool several_ = false;
};

// Enters, through `enter(i)`, the branches of a oneOf whose annotations an unevaluated keyword's
// walk reads, among `branches` (pairs of a branch's node and what the walk enters): the branch
// that holds alone, the others read as the keyword reads them (negatively, where they read a
// member of a set being decided: a branch failing there can only leave the chosen one alone).
// Where no branch holds under the negative reading while several hold under the positive one
// (inside a set's round), every one of those: what the oneOf gives then only shrinks as the
// round's positive readings do, and where the round settles, one branch holds alone. None where
// no branch holds alone.
template <typename Branches, typename Enter>
void enter_one_of_annotated(const Branches& branches, json::ValueRef instance,
                            TraceContext& context, Enter&& enter) {
  // A lone branch has no others to hold beside it: its positive reading chooses it. (Reading it
  // negatively as well would ask it twice at every level of a cycle through such oneOfs.)
  if (branches.size() == 1) {
    if (read_subschema(branches[0].first, instance, context)) enter(0);
    return;
  }
  OneOfTally tally(branches.size());
  // The branches that hold positively, however many.
  InlineStack<std::size_t, 8> holding;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const std::uint64_t reads = context.member_reads;
    const bool holds = read_subschema(branches[i].first, instance, context);
    const bool other = negative_reading(branches[i].first, holds, reads, instance, context);
    if (holds) holding.push(i);
    if (!tally.add(i, holds, other)) return;
  }
  const std::size_t first = tally.first();
  if (first >= branches.size()) return;
  if (!tally.none_held_negatively()) {
    enter(first);
    return;
  }
  for (std::size_t k = 0; k < holding.size(); ++k) enter(holding[k]);
}

class OneOfValidator final : public SubschemaHolder<> {
 public:
  OneOfValidator(std::vector<SchemaNode> subschemas, Location location)
      : subschemas_(std::move(subschemas)), location_(std::move(location)) {}

  const std::vector<SchemaNode>& subschemas() const noexcept { return subschemas_; }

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
  // The index of the valid subschema, or of the first of several valid ones and `several`. A
  // branch that read a member of a set being decided is also read negatively: the value is
  // valid when one branch holds and every other fails under the negative reading (the two
  // readings agree everywhere else).
  struct ValidBranches {
    std::size_t first;
    bool several;
  };
  ValidBranches scan(json::ValueRef instance, TraceContext& context) const;

  std::vector<SchemaNode> subschemas_;
  Location location_;
};

class OneOfSingleValidator final : public SubschemaHolder<> {
 public:
  OneOfSingleValidator(SchemaNode subschema, Location location)
      : subschema_(std::move(subschema)), location_(std::move(location)) {}

  const SchemaNode& subschema() const noexcept { return subschema_; }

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

class NotValidator final : public SubschemaHolder<> {
 public:
  NotValidator(json::Value schema, SchemaNode subschema)
      : schema_(std::move(schema)), subschema_(std::move(subschema)) {}

  bool is_valid(json::ValueRef instance, TraceContext& context) const override {
    const TraceContext::Negation negation(context);
    return !subschema_.is_valid(instance, context);
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return subschema_.node_location(); }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  // Nothing under a `not` is why it fails.
  void reasons(json::ValueRef, ReasonWalk&) const override {}
  bool reason_children(FunctionRef<void(const SchemaNode&)>) const override { return false; }

 private:
  json::Value schema_;
  SchemaNode subschema_;
};

// A one-element array gives OneOfSingleValidator; any other value compile_one_of_list.
CompileResult compile_one_of(const CompileContext& context, json::ValueRef schema,
                             json::ValueRef value);
// An array (also empty) gives OneOfValidator; anything else a type error expecting array.
CompileResult compile_one_of_list(const CompileContext& context, json::ValueRef value);
CompileResult compile_not(const CompileContext& context, json::ValueRef schema,
                          json::ValueRef value);

}  // namespace quorvela::tessaly
