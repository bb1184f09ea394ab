// Why a value fails, as far as the literal `false` subschemas in it go.
//
// A `false` that refused a value is part of why the value fails its schema only where its failure
// passes up to the root: through a failing allOf member, a branch of an anyOf or oneOf none of
// whose branches holds, a property, item or reference through which the value fails, the branch
// a conditional took. It does not pass through an `if` condition, a branch another branch made
// good, a oneOf that failed because several branches held, `contains` that failed because too
// many items matched or holds anyway (minContains 0), or anything under `not`.
//
// The rule is stated here once, and each keyword says only how it applies its subschemas
// (KeywordValidator::reasons). After a trace that failed, a walk goes down from the root along
// those applications, where a `false` stands below (reaches_false, fixed when the schema
// compiles), and hands over each literal `false` it meets with the value it refused. It decides
// nothing again: the trace noted on the way (ReasonNotes), on failing values only, each reference
// target below which a `false` stands that failed on a value, and, where a failure passes only
// sometimes (an anyOf or a oneOf none of whose branches held, a conditional's branch, contains
// with too few matches, an unevaluated keyword's members), that it did. The walk follows the
// subschemas a keyword applies in place as it applies them, and a reference only to a target
// noted failing: a value's parts that held cost it a step to the next reference at most. It
// builds no error, message or copy of a value, and walks each reference target once per value.
#pragma once

#include <cstdint>
#include <optional>

#include "base/stack.h"
#include "json/value.h"
#include "tessaly/function_ref.h"
#include "tessaly/node.h"
#include "tessaly/verdicts.h"

namespace quorvela::tessaly {

// What a trace noted for the walk: (key, value) pairs, the key a reference target that failed on
// the value, or a keyword (or the subschema whose failure it names) whose failure passed on there,
// and the value its own node's, so a pair is one place on one value wherever the trace met it.
class ReasonNotes {
 public:
  void note(const void* key, json::ValueRef value) {
    const TraceIdentity id{key, value.id()};
    notes_.keep(id, VerdictTable::hash(id), true);
  }
  bool noted(const void* key, json::ValueRef value) const noexcept {
    const TraceIdentity id{key, value.id()};
    return notes_.find(id, VerdictTable::hash(id)).decided;
  }
  // Whether the pair is noted and not taken yet; taken from then on (a note is kept with its
  // second bit set until taken).
  bool take(const void* key, json::ValueRef value) {
    const TraceIdentity id{key, value.id()};
    const std::uint64_t hash = VerdictTable::hash(id);
    if (!notes_.find(id, hash).valid) return false;
    notes_.keep(id, hash, false);
    return true;
  }

 private:
  VerdictTable notes_;
};

// Notes that the failure of `key` on `value` passes on, where the trace asks for notes.
inline void note_reason(TraceContext& context, const void* key, json::ValueRef value) {
  if (context.reasons != nullptr) [[unlikely]] context.reasons->note(key, value);
}

// Notes that a reference's target below which a `false` stands failed on `value`: where the walk
// of why may follow the reference (the schema false fails wherever it is applied, unnoted).
inline void note_target_failure(TraceContext& context, const SchemaNodeInner& target,
                                json::ValueRef value) {
  if (context.reasons != nullptr && target.reaches_false() &&
      target.variant() != SchemaNodeInner::Variant::Boolean) [[unlikely]] {
    context.reasons->note(&target, value);
  }
}

// Whether a literal `false` stands below the node, through what its keywords apply.
inline bool reaches_false(const SchemaNode& node) noexcept {
  return node.inner() != nullptr && node.inner()->reaches_false();
}
// What an unevaluated keyword notes for the walk (UnevaluatedItemsValidator,
// UnevaluatedPropertiesValidator), since which parts of its value the keyword's tree left
// unevaluated is known to its trace alone: each part (an item, a member's value) on which its
// subschema failed, but for the schema false, which the walk reports with the holder unnoted...
inline void note_unevaluated_part(TraceContext& context, const SchemaNode& subschema,
                                  json::ValueRef part) {
  if (!subschema.is_false() && reaches_false(subschema)) note_reason(context, &subschema, part);
}
// ...and the keyword's own failure on `holder`, with or without a subschema (without one, it
// refuses every part nothing evaluated).
inline void note_unevaluated_failure(TraceContext& context, const void* key,
                                     const std::optional<SchemaNode>& subschema,
                                     json::ValueRef holder) {
  if (!subschema || reaches_false(*subschema)) note_reason(context, key, holder);
}
// Hands each node of a keyword's list to `visit` (KeywordValidator::reason_children): false, as
// such a list is never itself a literal `false`.
template <typename Nodes>
bool visit_each(const Nodes& nodes, FunctionRef<void(const SchemaNode&)> visit) {
  for (const SchemaNode& node : nodes) visit(node);
  return false;
}
template <typename Nodes>
bool any_reaches_false(const Nodes& nodes) noexcept {
  for (const SchemaNode& n : nodes) {
    if (reaches_false(n)) return true;
  }
  return false;
}

// The walk of one failed value.
class ReasonWalk {
 public:
  // `refused(at, value)`: the literal `false` at `at` refused `value` (for a keyword that
  // reports a `false` with the value holding what it refused, that holder), and that refusal is
  // part of why the value fails. A pair may be given more than once (a `false` that two paths
  // of the walk reach): the caller counts it once.
  using Refused = FunctionRef<void(const Location& at, json::ValueRef value)>;

  ReasonWalk(ReasonNotes& notes, Refused refused) noexcept : notes_(notes), refused_(refused) {}
  ReasonWalk(const ReasonWalk&) = delete;
  ReasonWalk& operator=(const ReasonWalk&) = delete;

  // From the root, which failed on `instance`.
  void run(const SchemaNode& root, json::ValueRef instance) {
    if (reaches_false(root)) walk(*root.inner(), root.node_location(), instance);
  }

  // What keywords hand the walk (KeywordValidator::reasons):
  // A subschema applied to `value` where its failure is the keyword's. One that held there meets
  // no `false` the walk credits: what it applies in place failed nowhere, and its references'
  // targets were noted by trace only where they failed.
  void through(const SchemaNode& node, json::ValueRef value) {
    if (reaches_false(node)) walk(*node.inner(), node.node_location(), value);
  }
  // The same for every node of a keyword's list (allOf's members, the branches of an anyOf or a
  // oneOf none of which held).
  template <typename Nodes>
  void through_each(const Nodes& nodes, json::ValueRef value) {
    for (const SchemaNode& node : nodes) through(node, value);
  }
  // A reference's target on `value`: a target that several paths may reach is walked once per
  // value.
  void target(const SchemaNodeInner& inner, const Location& location, json::ValueRef value);
  // The names of `object`'s members, under `names` (propertyNames): a `false` below refuses a
  // name, and is reported with the object, as the trace reports it.
  void names(const SchemaNode& names, json::ValueRef object);
  // A literal `false` at `at`, reported with `value`.
  void refused(const Location& at, json::ValueRef value) {
    refused_(at, holder_ ? *holder_ : value);
  }
  // An unevaluated keyword `key` at `at` on `holder`, whose `parts` (the holder's items, or its
  // members) nothing else evaluated: where trace noted the keyword failing, without a subschema
  // it refused them at its own location; with one, each part trace noted failing under it is
  // walked (note_unevaluated_part, note_unevaluated_failure).
  template <typename Parts>
  void unevaluated(const void* key, const Location& at,
                   const std::optional<SchemaNode>& subschema, json::ValueRef holder,
                   const Parts& parts) {
    if (!noted(key, holder)) return;
    if (!subschema) {
      refused(at, holder);
      return;
    }
    if (refused_by_holder(*subschema, holder)) return;
    for (const auto& part : parts) {
      const json::ValueRef value = value_of(part);
      if (noted(&*subschema, value)) through(*subschema, value);
    }
  }
  // Whether the trace noted the failure of `key` on `value` as passing on.
  bool noted(const void* key, json::ValueRef value) const noexcept {
    return notes_.noted(key, value);
  }
  // A keyword whose subschema for the members or items of `holder` stands for a literal `false`
  // reports what it refused with the holder, as trace reports it: true, having credited the
  // holder, where it does.
  bool refused_by_holder(const SchemaNode& subschema, json::ValueRef holder) {
    if (!subschema.stands_for_false()) return false;
    refused(subschema.node_location(), holder);
    return true;
  }

 private:
  void walk(const SchemaNodeInner& inner, const Location& location, json::ValueRef value);
  static json::ValueRef value_of(json::ValueRef item) noexcept { return item; }
  static json::ValueRef value_of(const json::ValueRef::MemberRef& member) noexcept {
    return member.value();
  }

  // What the trace noted; a target that several paths reach takes its note when it is walked.
  ReasonNotes& notes_;
  Refused refused_;
  // The object whose names are walked, while they are.
  std::optional<json::ValueRef> holder_;
  base::StackRoom stack_room_{kWalkAhead};
  // What the walk may take between two targets: a schema nested inline, a few frames a level.
  static constexpr std::size_t kWalkAhead = std::size_t{256} << 10;
};

// After a compilation: marks every node reachable from `root` whose walk may meet a literal
// `false` (SchemaNodeInner::reaches_false). A node marked already (a cache's, marked by the
// compilation that built it) is taken as it is: what a node reaches is fixed once it is built.
void mark_false_reach(const SchemaNode& root);

}  // namespace quorvela::tessaly
