// Compiled schemas: the keyword validator interface, schema nodes, pending reference targets, and
// what flows through them (trace events, the per-call TraceContext, error iterators, evaluation
// output).
//
// Every compiled keyword check is a KeywordValidator with eight operations. `trace` is the one
// the coverage engine is built on: it walks an instance through the schema and reports, for every
// keyword it evaluates, whether the value satisfied it, violated it or was not its concern. It is
// designed for the hot path: one virtual call per keyword, no allocation when the instance
// conforms and meets few references (the verdict table keeps its first entries inline), no
// Location text built (events refer to Locations the validators hold), and the
// callback a non-owning FunctionRef.
//
// Ownership: a SchemaNode shares its SchemaNodeInner (atomically counted); a node's entries own
// their validators; a PendingTarget holds only a weak reference to the node it stands for, so a
// reference cycle in a schema never becomes an ownership cycle. Compiled trees are immutable and
// may be used from several threads at once; a TraceContext, an InstancePath chain and a callback
// belong to one call on one thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/flat_set.h"
#include "base/ref.h"
#include "base/release.h"
#include "base/stack.h"
#include "json/value.h"
#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/uri.h"
#include "tessaly/error.h"
#include "tessaly/function_ref.h"
#include "tessaly/paths.h"
#include "tessaly/cycle_sets.h"
#include "tessaly/inline_stack.h"
#include "tessaly/walk_answers.h"
#include "tessaly/verdicts.h"

namespace quorvela::tessaly {

// ---------------------------------------------------------------- tracing

class EvaluatedFlags;
class ReasonNotes;
class ReasonWalk;
class SchemaNode;

enum class TraceOutcome : std::uint8_t { Satisfied = 0, Violated = 1, NotApplicable = 2 };

// One evaluated keyword. The references are valid only during the callback; a callback that keeps
// anything copies it.
struct TraceEvent {
  const InstancePath& instance_path;
  const Location& location;
  TraceOutcome outcome;
};

// Receives the events of one trace, synchronously and in order. It cannot fail or stop the trace.
using TraceCallback = FunctionRef<void(const TraceEvent&)>;

inline TraceOutcome outcome_of(bool valid) noexcept {
  return valid ? TraceOutcome::Satisfied : TraceOutcome::Violated;
}

// The scratch state of one top-level validation call. The caller creates it empty, every
// operation receives it and passes it on unchanged, and the caller drops it afterwards, with
// every table in it. Nothing in it allocates until first needed.
//
// Every reference call goes through it. A target on no cycle of references on one value is run
// once per value: its verdict is final at once, and kept in the verdict table when another path
// can meet the same pair (SchemaNodeInner::tabled). A target of a set (cycle_sets.h) is decided
// with the rest of its set on that value by a SetSolve, opened here while the set is open on the
// value. So each pair is decided once, whatever the shape of the references, and trace reports a
// target's events for a value once: a keyword's counts are the values it saw.
class TraceContext {
 public:
  // Reference runs nested in one call (each on a value inside the last, or along a chain of
  // distinct targets) allowed before a call gives up, reporting the instance as invalid, instead
  // of nesting further. The same in every thread and build: where the stack a run begins on is
  // short, its body runs on a segment of its own (base::with_stack, at every run).
  static constexpr std::size_t kMaxReferenceDepth = 2048;
  // The most stack a run's body may take before the next run begins and looks again: the schema
  // nested inline between two references, at most the compiler's 512 levels (evaluate's frames
  // the largest, about 1.3 KiB a level in an optimised build), and building its errors.
  static constexpr std::size_t kRunAhead = std::size_t{1} << 20;

  TraceContext() = default;
  TraceContext(const TraceContext&) = delete;
  TraceContext& operator=(const TraceContext&) = delete;

  // 1. The walks of unevaluatedProperties and unevaluatedItems (keywords/evaluation_trees.h):
  // how deep the trees they entered one inside another are, the (tree, value) pairs of the
  // keywords whose own walks are under way, outermost first, and the answers the call keeps.
  std::size_t walk_depth = 0;
  class WalkLevel {
   public:
    explicit WalkLevel(TraceContext& context) noexcept : context_(context) {
      ++context_.walk_depth;
    }
    ~WalkLevel() { --context_.walk_depth; }
    WalkLevel(const WalkLevel&) = delete;
    WalkLevel& operator=(const WalkLevel&) = delete;

   private:
    TraceContext& context_;
  };
  InlineStack<TraceIdentity, 8> own_walks;
  // A keyword's own walk of its tree for a value, from its construction to its destruction. If
  // the entry cannot be made (no memory), nothing is changed.
  class OwnWalk {
   public:
    OwnWalk(TraceContext& context, const TraceIdentity& id) : context_(context) {
      context_.own_walks.push(id);
    }
    ~OwnWalk() { context_.own_walks.pop(); }
    OwnWalk(const OwnWalk&) = delete;
    OwnWalk& operator=(const OwnWalk&) = delete;

   private:
    TraceContext& context_;
  };
  // The answers of own walks nested in others, each kept for the readings of set members it was
  // made under (walk_own_tree): `readings_epoch` moves wherever those readings may change (a set
  // opened, a member's evaluation begun, a set settled, a walk of members' bodies begun or ended);
  // and what the members of sets closed already give their readers on their values.
  std::uint64_t readings_epoch = 0;
  WalkAnswers& walk_answers() {
    if (!walk_answers_) walk_answers_ = std::make_unique<WalkAnswers>();
    return *walk_answers_;
  }
  WalkAnswers* kept_walk_answers() noexcept { return walk_answers_.get(); }

  // The events given at the places that stand in place and that references reach too (places.h):
  // whether this is the first at `place` (the target's node) for `value` on `outcome`'s side in
  // the call, so that a value that came there in place and through a reference counts once on
  // the place's own line.
  bool first_place_event(const void* place, const void* value, TraceOutcome outcome);
  // The `place` of first_place_event for the target `node` standing at `at`: the node itself, or,
  // where the place has copies under several dynamic scopes (SchemaNodeInner::repeated), its
  // location, which every copy shares (odd, so never a node's address).
  static const void* place_identity(const SchemaNodeInner& node, const Location& at) noexcept;

  // 2. The verdict tables: the pairs an operation that reports has walked (or, for is_valid,
  // every pair decided), and the pairs a reporting operation only decided (see verdicts.h).
  // `reporting` is false only for is_valid as an operation of its own, which reports nothing;
  // left true, such a call keeps its verdicts apart, which is still exact.
  bool reporting = true;
  VerdictTable& table() noexcept { return verdicts_; }
  VerdictTable& decided_only() noexcept { return decided_; }
  const VerdictTable& verdicts() const noexcept { return verdicts_; }
  const VerdictTable& decided_verdicts() const noexcept { return decided_; }

  // 3. The sets open on a value, innermost last. A set is open on one value at most once at a
  // time, and a reference to one of its members on that value is met only while it is the
  // innermost (a value's calls nest inside its holder's, and what a set's members reach on the
  // same value outside the set cannot reach the set again), so finding it reads one entry.
  SetSolve* open_solve(const CycleSet* set, const void* value) noexcept {
    if (open_solves_ == 0) return nullptr;
    SetSolve* top = open_solves_ == 1 ? &*first_solve_ : solves_[open_solves_ - 2].get();
    return top->matches(set, value) ? top : nullptr;
  }
  SetSolve& push_solve(const CycleSet* set, json::ValueRef value);
  // The set whose round is evaluating a member now, while that member's own walk may still be
  // made by its unevaluated keyword (SetSolve::walks_member_here); null elsewhere.
  SetSolve* member_walk = nullptr;
  void pop_solve() noexcept { --open_solves_; }
  std::size_t open_solves() const noexcept { return open_solves_; }

  // 4. Whether the keyword being evaluated reads its subschema negatively (inside a not, a
  // oneOf's other branches, an if's condition for its else): how a reading of a set's member
  // answers (cycle_sets.h). Polarity sets it for a scope; Negation flips it.
  bool negated = false;
  class Polarity {
   public:
    Polarity(TraceContext& context, bool negated) noexcept
        : context_(context), outer_(context.negated) {
      context.negated = negated;
    }
    ~Polarity() { context_.negated = outer_; }
    Polarity(const Polarity&) = delete;
    Polarity& operator=(const Polarity&) = delete;

   private:
    TraceContext& context_;
    bool outer_;
  };
  class Negation : public Polarity {
   public:
    explicit Negation(TraceContext& context) noexcept : Polarity(context, !context.negated) {}
  };
  // Readings of a set's members so far: a subschema whose evaluation read none reads the same
  // under both polarities.
  std::uint64_t member_reads = 0;

  // 5. Reference runs in progress, for the depth bound, and the verdicts of scoped targets
  // (SchemaNodeInner::scoped) met during the innermost run, from `remembered_from` on: a run
  // begins its own part of the list and drops it when it ends.
  std::size_t depth = 0;
  // The stack runs find room on, kept by the call so that a run with room reads no thread-local:
  // every run's body, and every walk that nests like one, goes through base::with_stack with it.
  base::StackRoom stack_room{kRunAhead};
  // Whether one more run may begin inside the `depth` runs in progress. When not, the call has
  // overrun: it keeps that for the rest of the call (overran()), and every later reference gives
  // up at once. Const because the references that ask hold the context as such; what it changes
  // is the call's own bookkeeping of the bound.
  bool may_nest_run() const noexcept {
    if (depth < nest_below_) [[likely]] return true;
    // A shallower run after the overrun would walk again, building errors and output the call
    // drops, what the depth answer already decided: refusing at once keeps the call's cost that
    // of reaching the bound.
    overran_ = true;
    nest_below_ = 0;
    return false;
  }
  // Whether a run gave up for the depth bound during the call. The call's answer is then the
  // depth answer (invalid; for the operations that list errors, the overrun error alone),
  // whatever the keywords above made of that run's refusal (a not, a oneOf's other branch).
  bool overran() const noexcept { return overran_; }
  struct Remembered {
    TraceIdentity id;
    bool valid;
    bool walked;
  };
  InlineStack<Remembered, 16> remembered;
  std::size_t remembered_from = 0;
  // The property name whose events a trace is giving, while propertyNames gives them: they come
  // at the object's instance path, so the path alone does not tell one name's events from
  // another's (CompiledValidator::trace keeps one event per keyword, value and side).
  const void* traced_name = nullptr;
  // Traces of nodes whose place has another node (SchemaNodeInner::repeated) in progress: only
  // the events given while one is can repeat another's.
  std::uint32_t repeated_traces = 0;
  class RepeatedTrace {
   public:
    RepeatedTrace(TraceContext& context, std::uint32_t repeated) noexcept
        : context_(context), repeated_(repeated) {
      context_.repeated_traces += repeated_;
    }
    ~RepeatedTrace() { context_.repeated_traces -= repeated_; }
    RepeatedTrace(const RepeatedTrace&) = delete;
    RepeatedTrace& operator=(const RepeatedTrace&) = delete;

   private:
    TraceContext& context_;
    std::uint32_t repeated_;
  };
  // Whether a run that only decided its pair kept what it remembered in the table of decided
  // pairs, where a later run of the same holder looks for what its own list lacks (keywords/ref).
  bool kept_scoped = false;
  [[gnu::always_inline]] Remembered* recall(const TraceIdentity& id) noexcept {
    for (std::size_t i = remembered.size(); i-- > remembered_from;) {
      if (remembered[i].id == id) return &remembered[i];
    }
    return nullptr;
  }
  void remember(const TraceIdentity& id, bool valid, bool walked) {
    if (Remembered* known = recall(id)) {
      known->valid = valid;
      known->walked |= walked;
    } else {
      remembered.push(Remembered{id, valid, walked});
    }
  }

  // 6. Operations that list errors (iter_errors, evaluate) list a failing pair's errors once per
  // call: a pair met again adds none. `skipped` counts the pairs so answered, so that a list
  // found empty is known to mean a valid value only when none was skipped while it was built.
  std::uint64_t skipped = 0;
  // Evaluations whose failing output is dropped (an if's condition, contains' items) under way: a
  // pair walked there is kept as decided only, so that the next path that needs its errors or
  // output lists them.
  std::uint32_t unlisted = 0;
  class Unlisted {
   public:
    explicit Unlisted(TraceContext& context) noexcept : context_(context) { ++context_.unlisted; }
    ~Unlisted() { --context_.unlisted; }
    Unlisted(const Unlisted&) = delete;
    Unlisted& operator=(const Unlisted&) = delete;

   private:
    TraceContext& context_;
  };

  // The verdicts trace found last for nodes a walk asks (SchemaNodeInner::asked_by_walks), on
  // values outside sets, each with the readings epoch it was found in: a walk asks the subschemas
  // applied in place below its keyword right after trace walked them on the value, so a few
  // recent ones serve it, kept inline (read_walked_subschema).
  struct WalkedVerdict {
    const void* node;
    const void* value;
    std::uint64_t epoch;
    bool valid;
  };
  RecentRing<WalkedVerdict, 8> walked_verdicts;

  // The sets whose parts a reading asked for in this call, with the member whose reading opened
  // the solve and the kind of value (SetSolve::Tracked): a solve opened the same way on another
  // value of that kind walks its members from its first round, rather than deciding a round or
  // two without their walks and starting again at the first reading (cycle_sets.cpp). The last
  // few are kept inline; a set that drops out only starts again at its next first reading.
  struct PartsReader {
    const void* set;
    std::uint32_t member;
    std::uint8_t kind;
  };
  RecentRing<PartsReader, 8> parts_readers;

  // 7. For tests and benchmarks: the reference calls made, those that ran their target, the
  // evaluations of set members' bodies while deciding their sets, and the steps of the walks of
  // the unevaluated keywords.
  std::uint64_t reference_calls = 0;
  std::uint64_t runs = 0;
  std::uint64_t member_evaluations = 0;
  // The rounds the sets decided in the call took, and the most one set took; and, for tests, a
  // bound lower than SetSolve::round_bound that a set reaching it breaks as it would that one
  // (0: none).
  std::uint64_t set_rounds = 0;
  std::uint64_t most_set_rounds = 0;
  std::uint64_t round_cap = 0;
  // The trees the walks of unevaluatedProperties and unevaluatedItems entered, each walk's own
  // included.
  std::uint64_t walk_entries = 0;

  // 8. The evaluation paths of evaluate's output units, each made once per call (PathInterner).
  PathInterner& evaluation_paths() {
    if (!paths_) paths_ = std::make_unique<PathInterner>();
    return *paths_;
  }

  // 9. Where the caller asked why a failing value fails (reasons.h): the reference targets that
  // failed, and where a failure passes to a subschema only sometimes, whether it did; null
  // otherwise.
  ReasonNotes* reasons = nullptr;

  // 10. The results of the "regex" format check by pattern text.
  std::optional<bool> regex_lookup(std::string_view pattern) const;
  void regex_store(std::string_view pattern, bool valid);

 private:
  mutable bool overran_ = false;
  // kMaxReferenceDepth until the call overruns, 0 after.
  mutable std::size_t nest_below_ = kMaxReferenceDepth;

  VerdictTable verdicts_;
  VerdictTable decided_;
  // The outermost open set inline (a call that meets a set allocates nothing for it), those
  // opened inside it on the heap. Built when a set is first opened: a solve is large, and most
  // calls meet no set, so that they neither clear nor free one.
  std::optional<SetSolve> first_solve_;
  std::vector<std::unique_ptr<SetSolve>> solves_;
  std::size_t open_solves_ = 0;
  std::unique_ptr<
      std::unordered_map<std::string, bool, base::SeededStringHash, std::equal_to<>>>
      regex_;
  std::unique_ptr<PathInterner> paths_;
  std::unique_ptr<WalkAnswers> walk_answers_;
  // The place events given so far, kept as the verdict tables keep pairs: an entry says, for one
  // place and side, which of the 64 value slots of one block of addresses had theirs
  // (verdicts.h), so that a place met on every item of a long array keeps about a bit per item,
  // not an entry of 24 bytes at half load. Exact: values are distinct nodes of documents that
  // outlive the call, so no two share a slot and no address is reused within it.
  struct PlaceEvents {
    const void* place = nullptr;  // null: a free slot
    std::uintptr_t block = 0;     // the value's block, times four, plus the side
    std::uint64_t seen = 0;       // one bit per value slot of the block
    bool empty() const noexcept { return place == nullptr; }
    std::uint64_t hash() const noexcept {
      return VerdictTable::mix(reinterpret_cast<std::uintptr_t>(place), block);
    }
  };
  std::unique_ptr<base::FlatSet<PlaceEvents, 0>> place_events_;
};

// Releases a TraceContext (its destructor does the work; kept for the callers that name it).
inline void drop_trace_context(std::unique_ptr<TraceContext> context) { context.reset(); }

// ---------------------------------------------------------------- errors and output

// An iterator over boxed errors. The errors are collected when the iterator is made; the empty
// iterator allocates nothing.
class ErrorIterator {
 public:
  ErrorIterator() noexcept : errors_() {}
  ErrorIterator(ErrorIterator&& o) noexcept : errors_(std::move(o.errors_)), cursor_(o.cursor_) {}
  ErrorIterator& operator=(ErrorIterator&& o) noexcept {
    errors_ = std::move(o.errors_);
    cursor_ = o.cursor_;
    return *this;
  }
  // A list that never held an error owns nothing: most iterators, one made and dropped for
  // every keyword a node runs, end without the call the list's destructor would be.
  ~ErrorIterator() {
    if (errors_.capacity() != 0) [[unlikely]] errors_.~ErrorList();
  }
  static ErrorIterator one(BoxedError error);
  static ErrorIterator list(ErrorList errors) noexcept;

  // Adds `error` at the end.
  void append(BoxedError error) { errors_.push_back(std::move(error)); }
  // The next error, or null at the end.
  BoxedError next();
  std::size_t remaining() const noexcept { return errors_.size() - cursor_; }
  // Gives every remaining error without an absolute location this one (the stamping shape).
  ErrorIterator stamped(const referencing::SharedUri& uri) &&;
  // The remaining errors, in order.
  ErrorList collect() &&;

 private:
  union {
    ErrorList errors_;  // destroyed by ~ErrorIterator, only when it allocated
  };
  std::size_t cursor_ = 0;
};

// Appends every remaining error of `it` to `out`.
void extend_error_vec(ErrorList& out, ErrorIterator it);

// One child of an evaluation result (defined before EvaluationResult, which holds a list of
// them by value: every compiler must see the complete type there). The children of a node nest
// as deep as the value the schema was evaluated on: a node frees them without recursing by that
// depth (base::ReleaseScope). A node that hands its children over keeps the list in its first
// child, which carries the list's place among the parts handed over.
struct EvaluationNode : base::ReleaseScope::Link {
  EvaluationNode() = default;
  EvaluationNode(const EvaluationNode&) = default;
  EvaluationNode(EvaluationNode&&) noexcept = default;
  EvaluationNode& operator=(const EvaluationNode&) = default;
  EvaluationNode& operator=(EvaluationNode&&) noexcept = default;
  ~EvaluationNode();

  bool valid = true;
  std::vector<ErrorDescription> errors;
  std::vector<EvaluationNode> children;
  // Chains: a node's evaluation path and instance location extend its parent's.
  PathChain evaluation_path;
  // The absolute keyword location text, or the plain location without an absolute URI.
  Location schema_location;
  PathChain instance_location;
  referencing::SharedUri absolute_location;
  std::optional<json::Value> annotations;          // when valid
  std::optional<json::Value> dropped_annotations;  // when invalid

 private:
  // The list of this node and its siblings while it waits to be freed; empty otherwise. A copy
  // or a move of the node leaves it empty.
  struct HeldSiblings {
    HeldSiblings() noexcept = default;
    HeldSiblings(const HeldSiblings&) noexcept {}
    HeldSiblings& operator=(const HeldSiblings&) noexcept { return *this; }
    std::vector<EvaluationNode> nodes;
  };
  HeldSiblings held_siblings_;
  // Frees the list held, this node with it.
  void free_handed_over() const noexcept final;
};

// The result of `evaluate`: Valid (children, annotations) or Invalid (errors, children, the
// annotations the failure dropped).
struct EvaluationResult {
  bool valid = true;
  std::vector<ErrorDescription> errors;
  std::vector<EvaluationNode> children;
  std::optional<json::Value> annotations;

  static EvaluationResult valid_result() { return {}; }
};

// Without `uri`: `location` itself. With one: the URI's text without its fragment, "#", and the
// location's text (not percent-encoded).
Location absolute_keyword_location(const Location& location, const referencing::UriCell* uri);

// A Location computed on first use and then kept. Concurrent first uses may each compute it, but
// one result is published (atomically) and every reader sees that one. Empty, it costs one
// pointer and no allocation; movable while unused (nodes are moved only while they compile).
class LazyLocation {
 public:
  LazyLocation() noexcept = default;
  LazyLocation(LazyLocation&& o) noexcept
      : value_(o.value_.exchange(nullptr, std::memory_order_acq_rel)) {}
  LazyLocation& operator=(LazyLocation&& o) noexcept {
    delete value_.exchange(o.value_.exchange(nullptr, std::memory_order_acq_rel),
                           std::memory_order_acq_rel);
    return *this;
  }
  ~LazyLocation() { delete value_.load(std::memory_order_acquire); }

  template <typename Compute>
  const Location& get(Compute&& compute) const {
    if (const Location* v = value_.load(std::memory_order_acquire)) return *v;
    auto* fresh = new Location(compute());
    const Location* expected = nullptr;
    if (value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      return *fresh;
    }
    delete fresh;
    return *expected;
  }

 private:
  mutable std::atomic<const Location*> value_{nullptr};
};

// ---------------------------------------------------------------- the interface

// Bits 1 << json::Kind.
constexpr std::uint8_t kind_bit(json::Kind kind) noexcept {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
}
inline constexpr std::uint8_t kAllKinds = 0x3F;

class KeywordValidator;

// How is_valid asks one validator of a node, settled when the node is built: a type check that
// the value's kind (and, for "integer", its text) settles is answered in the node's own loop, and
// every other validator is called only for the kinds it judges. The checks sit in one small array
// beside the entries, so that is_valid reads neither the entries nor, mostly, the validators.
struct NodeCheck {
  enum class Op : std::uint8_t {
    Kinds,           // valid when the value's kind is in `kinds`
    Integer,         // ... or it is a number whose value is an integer
    IntegerDraft4,   // ... or it is a number whose text is an integer by the draft-4 rule
    Call,            // valid when the value's kind is not in `kinds` or the validator says so
  };
  Op op = Op::Call;
  std::uint8_t kinds = kAllKinds;
  const KeywordValidator* validator = nullptr;

  // A call of `v` for values of the kinds `judged` (the kinds whose values its is_valid may
  // reject; a value of any other kind is valid without asking).
  static NodeCheck call(const KeywordValidator& v, std::uint8_t judged = kAllKinds) noexcept {
    return NodeCheck{Op::Call, judged, &v};
  }
};

// A node that frees its validators while many nodes are being freed one inside another hands
// them over instead (SchemaNodeInner::~SchemaNodeInner). Only a validator that owns subschemas
// (SubschemaHolder) keeps a place on that list; any other owns nothing that frees a node and is
// freed where it is handed over, so that it, and a node held by value (SchemaNode), pays nothing
// for the list.
class KeywordValidator : public base::ReleaseScope::Part {
 public:
  KeywordValidator() = default;
  KeywordValidator(const KeywordValidator&) = delete;
  KeywordValidator& operator=(const KeywordValidator&) = delete;
  virtual ~KeywordValidator() = default;

  // 1. Every error, in the keyword's order. Default: validate's error, if any.
  virtual ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                                    const EvaluationScope* scope, TraceContext& context) const;
  // 2. True when the instance satisfies the keyword. Builds nothing.
  virtual bool is_valid(json::ValueRef instance, TraceContext& context) const = 0;
  // 3. The first error, or null.
  virtual BoxedError validate(json::ValueRef instance, const InstancePath& path,
                              const EvaluationScope* scope, TraceContext& context) const = 0;
  // 4. The output unit. Default: the descriptions of iter_errors, no children, no annotations.
  virtual EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                                    const EvaluationScope* scope, TraceContext& context) const;
  // 5. The JSON Pointer of a reference's target; none for every other keyword.
  virtual const Location* target_location() const noexcept { return nullptr; }
  // 6. The keyword's schema Location. (Not noexcept: a pending target that was never filled
  // reports a broken invariant here.)
  virtual const Location& location() const = 0;
  // 7. Whether the keyword concerns the instance's JSON kind. Default: always.
  virtual bool applies_to(json::ValueRef instance) const noexcept { return true; }
  // 8. Reports the keyword's events through `callback` and returns the instance's validity for
  // the keyword. Never fails.
  virtual bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
                     TraceContext& context) const = 0;
  // 9. How a node's is_valid asks this validator. Default: a call, for values of every kind.
  virtual NodeCheck node_check() const noexcept { return NodeCheck::call(*this); }
  // 10. is_valid's answer where it is a reading of a member of the set open on `instance` or of
  // a target the value's kind settles (a reference to one), which costs no more to make again
  // than a kept reading costs to find (read_kept_subschema); none for anything else. Default:
  // none.
  virtual std::optional<bool> read_open_member(json::ValueRef, TraceContext&) const {
    return std::nullopt;
  }
  // 11. For a reference: the node its target is (its shared inner), which every reference to the
  // target shares; null for every other keyword.
  virtual const void* target_identity() const noexcept { return nullptr; }
  // 12. Why the keyword fails, as far as `false` subschemas go (reasons.h): hands `walk` each
  // subschema it applied to `instance` or to its members or items whose failure there would be
  // part of why the keyword fails, as trace applied it. Asked wherever the walk meets the node
  // holding the keyword on `instance`, which may have held there: nothing a node that held
  // applies in place is a refusal the walk credits. Default: nothing (a keyword that applies no
  // subschema; one that does, a SubschemaHolder, must say).
  virtual void reasons(json::ValueRef instance, ReasonWalk& walk) const {}
  // 13. The subschemas `reasons` may hand on, each given to `visit`; true when the keyword is
  // itself a literal `false` that refuses what it applies to (`additionalProperties: false`
  // compiled into the keyword). Default: none.
  virtual bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const {
    return false;
  }

 private:
  void free_handed_over() const noexcept final { delete this; }
  const base::ReleaseScope::Part** place() const noexcept override { return nullptr; }
};

// A validator that owns subschemas: nodes, the trees of an unevaluated keyword, validators of its
// own (`Base` is KeywordValidator or one of its kinds). A chain of nodes that own one another
// (references compiled target after target, or schemas nested in place) runs through such
// validators, so each keeps its place among the parts handed over: one pointer.
//
// Such a validator says how its failure passes on to its subschemas (reasons, reason_children),
// even where it passes nowhere: it inherits no default that would pass nothing by omission.
template <typename Base = KeywordValidator>
class SubschemaHolder : public Base {
 public:
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override = 0;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override = 0;

 private:
  const base::ReleaseScope::Part** place() const noexcept final { return &next_; }
  mutable const base::ReleaseScope::Part* next_ = nullptr;
};

// A keyword that never refuses and lists nothing: an annotation, a reference to the schema that
// holds it, an `if` alone. Every operation but trace answers without looking at the value; what
// each gives trace is its own.
class AcceptingValidator : public KeywordValidator {
 public:
  ErrorIterator iter_errors(json::ValueRef, const InstancePath&, const EvaluationScope*,
                            TraceContext&) const override {
    return ErrorIterator();
  }
  bool is_valid(json::ValueRef, TraceContext&) const override { return true; }
  BoxedError validate(json::ValueRef, const InstancePath&, const EvaluationScope*,
                      TraceContext&) const override {
    return nullptr;
  }
  EvaluationResult evaluate(json::ValueRef, const InstancePath&, const EvaluationScope*,
                            TraceContext&) const override {
    return EvaluationResult::valid_result();
  }
};

// The shared applicability tests (integers are numbers; there is none for null or boolean).
inline bool applies_to_number(json::ValueRef v) noexcept { return v.is_number(); }
inline bool applies_to_string(json::ValueRef v) noexcept { return v.is_string(); }
inline bool applies_to_array(json::ValueRef v) noexcept { return v.is_array(); }
inline bool applies_to_object(json::ValueRef v) noexcept { return v.is_object(); }

// The default operations, for types that override them and still want the shared behaviour.
ErrorIterator default_iter_errors(const KeywordValidator& v, json::ValueRef instance,
                                  const InstancePath& path, const EvaluationScope* scope,
                                  TraceContext& context);
EvaluationResult default_evaluate(const KeywordValidator& v, json::ValueRef instance,
                                  const InstancePath& path, const EvaluationScope* scope,
                                  TraceContext& context);

// The leaf trace rule: NotApplicable (and true) when `applies_to` rejects the instance, else one
// event by `is_valid`.
inline bool trace_leaf(const KeywordValidator& v, json::ValueRef instance,
                       const InstancePath& path, TraceCallback callback, TraceContext& context) {
  if (!v.applies_to(instance)) {
    callback(TraceEvent{path, v.location(), TraceOutcome::NotApplicable});
    return true;
  }
  const bool valid = v.is_valid(instance, context);
  callback(TraceEvent{path, v.location(), outcome_of(valid)});
  return valid;
}

// ---------------------------------------------------------------- nodes

// One validator of a node.
struct KeywordEntry {
  std::unique_ptr<KeywordValidator> validator;
  // The node's location, "/" and the keyword name escaped.
  Location location;
  // The base URI with the keyword location, percent-encoded, as its fragment; null for a base of
  // the "json-schema" scheme.
  referencing::SharedUri absolute_location;
  // absolute_keyword_location(location, absolute_location), computed on first use.
  LazyLocation absolute_text;
  // The keyword reads only its value and the value's members or items: never a reference or a
  // walk on the value itself (SchemaNodeInner::own_checks).
  bool reads_own_value = false;

  const Location& absolute_keyword_text() const {
    return absolute_text.get(
        [&] { return absolute_keyword_location(location, absolute_location.get()); });
  }
  // For a reference, whose output units stand where its target does: the same for the target's
  // Location (`target`, which the reference always gives the same), computed on first use.
  LazyLocation absolute_target_text;
  const Location& absolute_target_keyword_text(const Location& target) const {
    return absolute_target_text.get(
        [&] { return absolute_keyword_location(target, absolute_location.get()); });
  }
};

class SchemaNodeInner {
 public:
  // Place: a subschema that references reach too, standing in place; its one entry refers to the
  // place's own node, compiled as a reference target (places.h), and every operation is that
  // reference's, with no output unit or event of its own.
  enum class Variant : std::uint8_t { Boolean, Keyword, Array, Place };

  SchemaNodeInner() = default;
  // Frees the validators without recursing by the length of a chain of nodes that own one
  // another through them (base::ReleaseScope): a chain of references compiled target after
  // target may be as long as the document has definitions.
  ~SchemaNodeInner();
  SchemaNodeInner(const SchemaNodeInner&) = delete;
  SchemaNodeInner& operator=(const SchemaNodeInner&) = delete;

  // The schema true (no validator) or false (its FalseSchemaValidator).
  static std::shared_ptr<const SchemaNodeInner> boolean(std::unique_ptr<KeywordValidator> v);
  // `leading`: how many of the first entries are value checks (no subschema, nothing costlier
  // than a lookup of names), which is_valid may ask before other nodes' costlier keywords.
  static std::shared_ptr<const SchemaNodeInner> keywords(
      std::vector<KeywordEntry> entries, std::optional<json::Value> unmatched_keywords,
      std::size_t leading = 0);
  // Validators not tied to keywords of a schema object (the required checks of dependencies).
  static std::shared_ptr<const SchemaNodeInner> array(std::vector<KeywordEntry> entries);
  // A place reached in place (Variant::Place): `reference` leads to the place's own node.
  static std::shared_ptr<const SchemaNodeInner> place(std::unique_ptr<KeywordValidator> reference,
                                                      Location location);

  Variant variant() const noexcept { return variant_; }
  // Boolean: the validator (null for the schema true).
  const KeywordValidator* boolean_validator() const noexcept { return boolean_.get(); }
  // Keyword and Array: the entries in rank order.
  const std::vector<KeywordEntry>& entries() const noexcept { return entries_; }
  // Keyword: the count of leading value checks among the entries.
  std::size_t leading() const noexcept { return leading_; }
  // Keyword: the members no validator took, in key order; none when there are none.
  const std::optional<json::Value>& unmatched_keywords() const noexcept { return unmatched_; }
  // A node whose verdict the value alone settles (the schemas true and false, a schema without
  // validators for is_valid, one whose only such validator is a type check), so that is_valid
  // asks no validator: kSettled with the bits (1 << json::Kind) of the kinds it accepts, and
  // kOrInteger when numbers with an integer value pass too (kDraft4Integer: by the draft-4 rule);
  // 0 otherwise.
  std::uint16_t settled() const noexcept { return settled_; }
  static constexpr std::uint16_t kSettled = 0x100;
  static constexpr std::uint16_t kOrInteger = 0x200;
  static constexpr std::uint16_t kDraft4Integer = 0x400;
  // The verdict of a settled node.
  bool settled_verdict(json::ValueRef instance) const noexcept {
    if ((settled_ >> static_cast<unsigned>(instance.kind())) & 1) return true;
    return (settled_ & kOrInteger) != 0 && settled_integer(instance, settled_);
  }
  static bool settled_integer(json::ValueRef instance, std::uint16_t settled) noexcept;

  // For a reference target: the set of targets that reach one another on one value that it
  // belongs to (null when it is on no such cycle) and its index there; and whether its verdicts
  // are kept in the call's verdict table, because another path can meet the same pair. Marked
  // once the compilation that built the node has succeeded (mark_cycle_sets). Until marked, a
  // node keeps entries.
  //
  // These marks, and those below, are final before a compiled schema can be reached from another
  // thread: only the compilation that built the node writes them, before it returns the node and
  // before its CompileCache may lend it. A later compilation that takes the node from the cache
  // never writes them: where it needs them otherwise it builds a copy of its own (CompileCache),
  // so a validator answers alike whatever compiles after it. So a call reads each mark once per
  // pair, with relaxed loads, and a pair's verdict is kept in the one place the marks named for
  // the whole call.
  const CycleSet* cycle_set() const noexcept { return cycle_set_.get(); }
  std::uint32_t member() const noexcept { return member_; }
  bool tabled() const noexcept { return tabled_.load(std::memory_order_relaxed); }
  // Whether its verdicts are kept only for the run of the one target whose body holds every
  // reference to it, on the same value (TraceContext::remember): no other run can meet its pairs.
  bool scoped() const noexcept { return scoped_.load(std::memory_order_relaxed); }
  void set_scoped(bool scoped) const noexcept {
    scoped_.store(scoped, std::memory_order_relaxed);
  }
  void set_cycle(std::shared_ptr<const CycleSet> set, std::uint32_t member) const noexcept {
    cycle_set_ = std::move(set);
    member_ = member;
  }
  void set_tabled(bool tabled) const noexcept {
    tabled_.store(tabled, std::memory_order_relaxed);
  }
  // Whether the node's place (base and location) has another node too, in a compilation that
  // holds it (two dynamic scopes that answer differently): trace keeps one event per keyword,
  // value and side for the events given inside such nodes (CompiledValidator::trace). Marked by
  // the compilation that built the node, as tabled is.
  bool repeated() const noexcept { return (traced_as() & kTraceRepeated) != 0; }
  void set_repeated() const noexcept {
    traced_as_.store(traced_as() | kTraceRepeated, std::memory_order_relaxed);
  }
  // Whether the node is a place that stands in place inside another schema too (places.h): the
  // keyword that applies it there reports its place, so a reference reaching it reports none.
  bool stands_in_place() const noexcept { return (traced_as() & kTraceInPlace) != 0; }
  void set_stands_in_place() const noexcept {
    traced_as_.store(traced_as() | kTraceInPlace, std::memory_order_relaxed);
  }
  // Whether an unevaluated keyword's walk asks the node's verdict (a subschema applied in place
  // below the keyword): trace keeps the verdict it finds on a value outside sets, where the walk
  // that asks it after it reads it (else each level of a nest of such keywords would ask the
  // whole nest below it again).
  bool asked_by_walks() const noexcept { return (traced_as() & kTraceAsked) != 0; }
  void set_asked_by_walks() const noexcept {
    traced_as_.store(traced_as() | kTraceAsked, std::memory_order_relaxed);
  }
  // Whether a literal `false` stands below the node through what its keywords apply (itself,
  // for the schema false): where the walk of why a value fails goes (reasons.h). Marked after the
  // compilation that built the node, before the node can be lent or reached from another thread;
  // what it says follows from the node alone, so a later marking writes the same.
  bool reaches_false() const noexcept { return false_reach_state() == kReachesFalse; }
  // The mark itself: 0 until marked, then kReachesNoFalse or kReachesFalse. The marking keeps
  // its own state in it while it runs (mark_false_reach, reasons.h), on nodes no other thread
  // can reach yet.
  std::uint8_t false_reach_state() const noexcept {
    return false_reach_.load(std::memory_order_relaxed);
  }
  void set_false_reach_state(std::uint8_t state) const noexcept {
    false_reach_.store(state, std::memory_order_relaxed);
  }
  static constexpr std::uint8_t kReachesNoFalse = 1;
  static constexpr std::uint8_t kReachesFalse = 2;
  // How trace runs the node, settled when it is built and when it is marked repeated, so that a
  // node of keywords whose place has no other node (nearly every node) is told by one test:
  // 0, else kTraceBoolean (the node is Boolean), kTraceRepeated (repeated()), kTraceInPlace
  // (stands_in_place()) and kTraceAsked (asked_by_walks()).
  static constexpr std::uint8_t kTraceBoolean = 1;
  static constexpr std::uint8_t kTraceRepeated = 2;
  static constexpr std::uint8_t kTraceInPlace = 4;
  static constexpr std::uint8_t kTraceAsked = 8;
  std::uint8_t traced_as() const noexcept { return traced_as_.load(std::memory_order_relaxed); }
  // Where the compilation that built the node, with a cache, wrote what the node stands for in
  // that cache's table of spans (node_spans.h), plus one; 0 without a cache. A node is built by
  // one compilation and lent only by its cache, so one number is enough. Written as the node
  // ends, while compilations run.
  std::uint32_t span() const noexcept { return span_; }
  void set_span(std::uint32_t span) const noexcept { span_ = span; }

  // The is_valid checks of the entries, in the entries' order, without those of annotations; the
  // first check_leading() are those of the leading value checks.
  const NodeCheck* checks() const noexcept { return checks_.get(); }
  std::uint32_t check_count() const noexcept { return check_count_; }
  std::uint32_t check_leading() const noexcept { return check_leading_; }
  // How many of the first checks read nothing but the value itself and what its members or items
  // are (the value checks, and the keywords that apply subschemas to the members or items), so
  // that no reference or walk of theirs reaches back to the node's own value: a set decides them
  // before its rounds (SetSolve::round).
  std::uint32_t own_checks() const noexcept { return own_checks_; }
  // Runs checks [first, last) on the instance: true when all pass.
  static bool run_checks(const NodeCheck* first, const NodeCheck* last, json::ValueRef instance,
                         TraceContext& context);

  const LazyLocation& lazy_absolute_text() const noexcept { return absolute_text_; }

 private:
  void settle_checks();

  Variant variant_ = Variant::Boolean;
  mutable std::atomic<std::uint8_t> traced_as_{kTraceBoolean};
  mutable std::atomic<bool> tabled_{true};
  mutable std::atomic<bool> scoped_{false};
  mutable std::atomic<std::uint8_t> false_reach_{0};  // false_reach_state()
  mutable std::uint32_t span_ = 0;
  mutable std::uint32_t member_ = 0;
  mutable std::shared_ptr<const CycleSet> cycle_set_;
  std::uint16_t settled_ = 0;
  std::uint32_t check_count_ = 0;
  std::uint32_t check_leading_ = 0;
  std::uint32_t own_checks_ = 0;
  std::unique_ptr<NodeCheck[]> checks_;
  std::unique_ptr<KeywordValidator> boolean_;
  std::vector<KeywordEntry> entries_;
  std::size_t leading_ = 0;
  std::optional<json::Value> unmatched_;
  LazyLocation absolute_text_;
};

// One compiled (sub)schema. Copies share their parts (three counted references; the inner part
// through std::shared_ptr, since a PendingTarget closing a reference cycle holds it weakly). Also a
// KeywordValidator, so that a node can stand where a validator is expected (a reference's target);
// applicators call the node operations directly (the class is final, so those calls are not
// virtual).
class SchemaNode final : public KeywordValidator {
 public:
  SchemaNode() = default;
  SchemaNode(std::shared_ptr<const SchemaNodeInner> inner, Location location,
             referencing::SharedUri absolute_path) noexcept
      : inner_(std::move(inner)),
        location_(std::move(location)),
        absolute_path_(std::move(absolute_path)) {}
  SchemaNode(const SchemaNode& o) noexcept
      : KeywordValidator(), inner_(o.inner_), location_(o.location_),
        absolute_path_(o.absolute_path_) {}
  SchemaNode(SchemaNode&& o) noexcept
      : KeywordValidator(), inner_(std::move(o.inner_)), location_(std::move(o.location_)),
        absolute_path_(std::move(o.absolute_path_)) {}
  SchemaNode& operator=(const SchemaNode& o) noexcept {
    inner_ = o.inner_;
    location_ = o.location_;
    absolute_path_ = o.absolute_path_;
    return *this;
  }
  SchemaNode& operator=(SchemaNode&& o) noexcept {
    inner_ = std::move(o.inner_);
    location_ = std::move(o.location_);
    absolute_path_ = std::move(o.absolute_path_);
    return *this;
  }

  const std::shared_ptr<const SchemaNodeInner>& inner() const noexcept { return inner_; }
  SchemaNodeInner::Variant variant() const noexcept { return inner_->variant(); }
  const Location& node_location() const noexcept { return location_; }
  // Whether the node stands for a place in place (Variant::Place). Read from the inner, which the
  // keyword asking has just run: a flag of the node's own would make every node 48 bytes rather
  // than 40, and each list of branches or members a fifth longer to read.
  bool is_place() const noexcept {
    return inner_ != nullptr && inner_->variant() == SchemaNodeInner::Variant::Place;
  }
  // Whether the node is the schema false.
  bool is_false() const noexcept {
    return inner_ != nullptr && inner_->variant() == SchemaNodeInner::Variant::Boolean &&
           inner_->boolean_validator() != nullptr;
  }
  // Whether the node is the schema false, or a place standing in place for one (a `false` that a
  // pointer names elsewhere): either way, the keyword applying it reports what it refused at the
  // node's location.
  bool stands_for_false() const noexcept;
  // The event at the node's own place, given by the keyword that applied the node to `value`
  // (`path` as that keyword reports it), or by a keyword whose location is its subschema's (not,
  // items, contains) for the value it holds: where the node is a place that references reach too,
  // a value counts there once per side however it came (in place, through a reference, or both).
  void report_place(const InstancePath& path, json::ValueRef value, TraceOutcome outcome,
                    TraceCallback callback, TraceContext& context) const {
    if (!is_place()) [[likely]] {
      callback(TraceEvent{path, location_, outcome});
      return;
    }
    report_place_once(path, value, outcome, callback, context);
  }
  // The base URI the node was compiled under; null for the "json-schema" scheme.
  const referencing::SharedUri& absolute_path() const noexcept { return absolute_path_; }
  // absolute_keyword_location(location, absolute_path), computed once per inner.
  const Location& absolute_keyword_text() const;

  // The node operations. is_valid answers a node that the value's kind settles inline (most
  // subschemas are a lone type check or empty), without a call.
  bool is_valid(json::ValueRef instance, TraceContext& context) const override {
    const SchemaNodeInner& inner = *inner_;
    if (inner.settled()) return inner.settled_verdict(instance);
    return SchemaNodeInner::run_checks(inner.checks(), inner.checks() + inner.check_count(),
                                       instance, context);
  }
  // is_valid in two halves whose AND is is_valid, for applicators that ask the value checks of
  // all their subschemas before any costlier keyword, so that an invalid instance is found
  // early: the leading value checks (and the schema false), then the rest in the node's order.
  // Only for is_valid: the other operations keep the node's order throughout.
  bool is_valid_leading(json::ValueRef instance, TraceContext& context) const {
    const SchemaNodeInner& inner = *inner_;
    if (inner.settled()) return inner.settled_verdict(instance);
    return SchemaNodeInner::run_checks(inner.checks(), inner.checks() + inner.check_leading(),
                                       instance, context);
  }
  bool is_valid_rest(json::ValueRef instance, TraceContext& context) const {
    const SchemaNodeInner& inner = *inner_;
    return SchemaNodeInner::run_checks(inner.checks() + inner.check_leading(),
                                       inner.checks() + inner.check_count(), instance, context);
  }
  // False when is_valid_rest has nothing to ask.
  bool has_rest() const noexcept { return inner_->check_leading() < inner_->check_count(); }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;

  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef) const noexcept override { return true; }
  // A node standing where a validator is expected (a reference's target) is walked as itself.
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override {
    visit(*this);
    return false;
  }

 private:
  bool trace_entries(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
                     TraceContext& context) const;
  void keep_walked_verdict(std::uint64_t epoch, json::ValueRef instance, bool valid,
                           TraceContext& context) const;
  // report_place of a place in place (out of line: rare).
  [[gnu::noinline]] void report_place_once(const InstancePath& path, json::ValueRef value,
                                           TraceOutcome outcome, TraceCallback callback,
                                           TraceContext& context) const;
  // trace of a Boolean node or one whose place is traced again inside it (out of line: rare).
  [[gnu::noinline]] bool trace_marked(std::uint8_t traced_as, json::ValueRef instance,
                                      const InstancePath& path, TraceCallback callback,
                                      TraceContext& context) const;

  std::shared_ptr<const SchemaNodeInner> inner_;
  Location location_;
  referencing::SharedUri absolute_path_;
};

// A subschema's verdict under the context's polarity, as a keyword that may also read it the
// other way asks it (a oneOf's branches, a negative reading). Where a set is open, a reading that
// read its members is asked again under the other polarity, and so is every subschema in place
// below it on the same value: a chain of such subschemas (oneOfs nested in a member's body) would
// ask its last one twice per level. So there the verdict is kept for as long as the readings of
// members stand (TraceContext::readings_epoch), with the readings it made, and each subschema is
// read at most once per polarity and value while they stand, as a walk's answer is kept
// (walk_answers.h). A lone reference to a member of the set open on the value, and a node the
// value's kind settles, are read directly (KeywordValidator::read_open_member): asked again,
// they cost what finding a kept reading would.
bool read_kept_subschema(const SchemaNode& subschema, json::ValueRef instance,
                         TraceContext& context);
inline bool read_subschema(const SchemaNode& subschema, json::ValueRef instance,
                           TraceContext& context) {
  if (context.open_solves() == 0) [[likely]] return subschema.is_valid(instance, context);
  return read_kept_subschema(subschema, instance, context);
}

// The verdict of a subschema an unevaluated keyword's walk asks: where no set is open, the one
// trace found for it on the value if it was traced just before (asked_by_walks), else its own.
bool read_walked_subschema(const SchemaNode& subschema, json::ValueRef instance,
                           TraceContext& context);

// A subschema's negative reading (inside not, as a oneOf's other branch, as an if's condition
// for its else), given `valid`, its positive reading made since `reads` member readings: the
// same, unless that reading read a member of a set being decided or walked (cycle_sets.h). Where
// no set is open, every reading of a member is its final answer (or, for its annotations, its
// settled harsh state), whatever the polarity: a set that the reading opened has closed again.
inline bool negative_reading(const SchemaNode& subschema, bool valid, std::uint64_t reads,
                             json::ValueRef instance, TraceContext& context) {
  if (context.member_reads == reads || context.open_solves() == 0) [[likely]] return valid;
  const TraceContext::Negation negation(context);
  return read_subschema(subschema, instance, context);
}

// Adds to `flags` what member `member` of `set` gives the unevaluated keywords that read it on
// `value` (cycle_sets.h), deciding the set there first where it is not open (keywords/ref.cpp).
void read_member_annotations(const CycleSet& set, std::uint32_t member, json::ValueRef value,
                             EvaluatedFlags& flags, TraceContext& context);

// A cell that stands for a node whose compilation has started: filled once, when the node is
// finished, with a weak reference to its inner, its location and its absolute path.
class PendingTarget : public base::RefCounted {
 public:
  bool filled() const noexcept { return filled_; }
  // Fills the cell; filling it twice is a broken invariant.
  void fill(const SchemaNode& node);
  // A strong node for the filled target. Broken invariants: an unfilled target ("pending node
  // accessed before initialization"), a dropped node ("pending schema target dropped").
  SchemaNode node() const;
  const Location& location() const;
  // The address of the node's shared inner once filled (null before): the node's identity, which
  // a reference straight to the node has too, read without taking a strong reference.
  const void* node_address() const noexcept { return node_address_; }

 private:
  std::weak_ptr<const SchemaNodeInner> inner_;
  const void* node_address_ = nullptr;
  Location location_;
  referencing::SharedUri absolute_path_;
  bool filled_ = false;
};

// A PendingTarget as a KeywordValidator, always held by a reference. Its operations run the node
// the target names; the reference holding it answers a pair decided, a set's member and the
// depth bound before it is reached (see ReferenceValidatorBase).
class PendingTargetValidator final : public KeywordValidator {
 public:
  explicit PendingTargetValidator(base::Ref<PendingTarget> target) noexcept
      : target_(std::move(target)) {}

  const base::Ref<PendingTarget>& target() const noexcept { return target_; }

  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  const Location& location() const override { return target_->location(); }
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  base::Ref<PendingTarget> target_;
};

// What a reference call past the nesting or work bound reports from validate, iter_errors and
// evaluate: "Maximum reference depth exceeded" (custom, keyword "$ref") at `location`.
inline constexpr std::string_view kReferenceOverrunMessage = "Maximum reference depth exceeded";
BoxedError reference_overrun_error(json::ValueRef instance, const InstancePath& path,
                                   const Location& location);

// The output unit of one child node, for the `evaluate` of an applicator: instance location from
// the path, keyword location the node's (or, inside a reference scope, its evaluation path),
// absolute keyword location the node's (computed once per node), and the node's own result.
EvaluationNode evaluate_child_node(const SchemaNode& child, json::ValueRef instance,
                                   const InstancePath& path, const EvaluationScope* scope,
                                   TraceContext& context);

// What a caller of trace asks about why a failing value fails (reasons.h): once the trace has
// ended invalid, without overrunning, `wanted()` says whether to look (a literal `false` refused
// something there), and `refused` receives each refusal that is part of why.
struct RefusalRequest {
  FunctionRef<bool()> wanted;
  FunctionRef<void(const Location& at, json::ValueRef value)> refused;
};

// The immutable result of compiling a schema.
struct CompiledValidator {
  SchemaNode root;
  // The draft the options named (2020-12 when they named none).
  referencing::Draft draft = referencing::Draft::Draft202012;
  // Whether some place of the schema (base and location) was compiled into more than one node:
  // a target compiled under two dynamic scopes that answer differently. Each copy runs its
  // keywords on the values it meets, and trace gives each keyword's event once per value and
  // side, however many copies gave it (SchemaNodeInner::repeated).
  bool repeated_places = false;
  // Whether the compilation read places of its own (none of its document's were given) and found
  // some: a host that compiles more schemas of one document reads the document's places once
  // rather than each schema its own.
  bool read_own_places = false;
  // Where references lead back to the root on the value that entered it, the root is a member of
  // a set (cycle_sets.h), and the value enters it as a reference to it would, through these
  // (given by the compiler), so that the set decides it and walks its body once; null otherwise.
  const struct RootSetEntry* root_set_entry = nullptr;

  // Convenience entry points: a fresh TraceContext and the root InstancePath per call, on a stack
  // that holds the call (a segment of its own where the caller's is short). A call
  // whose reference runs nest deeper than it allows (TraceContext::may_nest_run) gives the depth
  // answer, the same from every operation: invalid; validate and iter_errors give the error
  // "Maximum reference depth exceeded" (the first one met, else one at the root) and nothing
  // else, evaluate an invalid result with that error alone.
  bool is_valid(json::ValueRef instance) const;
  BoxedError validate(json::ValueRef instance) const;
  ErrorList iter_errors(json::ValueRef instance) const;
  EvaluationResult evaluate(json::ValueRef instance) const;
  // Traces the root node's validators, then reports the root event at "" (the AND of their
  // results); returns that AND. The events of a call that overran stop making sense where the
  // depth answer replaced a verdict: `overran`, when given, says whether it did, for a caller
  // that counts events to drop them. With `refusals`, a trace that failed is followed by the walk
  // of why (reasons.h), whose refusals go to the request.
  bool trace(json::ValueRef instance, TraceCallback callback, bool* overran = nullptr,
             const RefusalRequest* refusals = nullptr) const;

 private:
  // The same on a stack that holds the call's first run.
  ErrorList root_iter_errors(json::ValueRef instance) const;
  EvaluationResult root_evaluate(json::ValueRef instance) const;
  bool root_trace(json::ValueRef instance, TraceCallback callback, bool* overran,
                  const RefusalRequest* refusals) const;
};

// The value entering `root`, a member of a set, as a reference to it would with no event or
// evaluation path of its own (keywords/ref.cpp gives them): the set decided on the value, and the
// root's body reported once.
struct RootSetEntry {
  bool (*is_valid)(const SchemaNode& root, json::ValueRef instance, TraceContext& context);
  BoxedError (*validate)(const SchemaNode& root, json::ValueRef instance, const InstancePath& path,
                         TraceContext& context);
  ErrorIterator (*iter_errors)(const SchemaNode& root, json::ValueRef instance,
                               const InstancePath& path, TraceContext& context);
  EvaluationResult (*evaluate)(const SchemaNode& root, json::ValueRef instance,
                               const InstancePath& path, TraceContext& context);
  bool (*trace)(const SchemaNode& root, json::ValueRef instance, const InstancePath& path,
                TraceCallback callback, TraceContext& context);
};

// Whether `error` is the depth bound's error (reference_overrun_error).
bool is_reference_overrun(const ValidationError& error) noexcept;

// Traces the validators of `node` as the outer caller of a trace does (no root event).
bool trace_root_validators(const SchemaNode& node, json::ValueRef instance,
                           const InstancePath& path, TraceCallback callback,
                           TraceContext& context);

}  // namespace quorvela::tessaly
