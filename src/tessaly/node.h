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
#include <utility>
#include <vector>

#include "base/ref.h"
#include "json/value.h"
#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/uri.h"
#include "tessaly/error.h"
#include "tessaly/function_ref.h"
#include "tessaly/paths.h"
#include "tessaly/cycle_rules.h"
#include "tessaly/inline_stack.h"
#include "tessaly/verdicts.h"

namespace quorvela::tessaly {

// ---------------------------------------------------------------- tracing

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
// Every reference call goes through it: a (node, value) pair decided once answers every further
// path that reaches it for the rest of the call, and a pair met again while it is still being
// decided answers by the rules of cycle_rules.h, which keep the call's verdict table. So each
// pair is run once, plus its reruns, whatever the shape of the references, and trace reports a
// node's events for a value once: a keyword's counts are the values it saw.
class TraceContext {
 public:
  // Nested calls through pending reference targets (references that close a cycle in the schema)
  // allowed before a call gives up (reporting the instance as invalid) instead of growing the
  // stack further.
  static constexpr std::size_t kMaxReferenceDepth = 512;

  TraceContext() = default;
  TraceContext(const TraceContext&) = delete;
  TraceContext& operator=(const TraceContext&) = delete;

  // A stack of pairs in progress. Each entry also keeps the nesting (see nesting()) and the mark
  // of the cycle rules at its push, and whether an answer was given for it while it was in
  // progress; the stack keeps where the last entry pushed by a call through a pending target is.
  class IdentityStack {
   public:
    static constexpr std::size_t kAbsent = ~std::size_t{0};
    static constexpr std::uint32_t kNoPending = ~std::uint32_t{0};
    struct Entry {
      TraceIdentity id;
      std::uint32_t nesting;
      std::uint32_t mark;
      std::uint32_t last_pending;  // the stack's last_pending_ before this entry was pushed
      bool answered;
    };
    void push(const TraceIdentity& id, std::size_t nesting, std::size_t mark,
              bool pending = false) {
      entries_.push(Entry{id, static_cast<std::uint32_t>(nesting),
                          static_cast<std::uint32_t>(mark), last_pending_, false});
      if (pending) {
        last_pending_ = static_cast<std::uint32_t>(size() - 1);
        ++pending_;
      }
    }
    void pop() noexcept {
      if (last_pending_ == size() - 1) --pending_;
      last_pending_ = top().last_pending;
      entries_.pop();
    }
    // The entries pushed by calls through a pending target.
    std::size_t pending() const noexcept { return pending_; }
    // The position of the last occurrence of `id`, or kAbsent.
    std::size_t find(const TraceIdentity& id) const noexcept;
    // The same among the entries on top that hold `id`'s instance: a call on a value is made
    // below every call on that value still in progress and above those on the values that hold
    // it, so the pairs of one value in progress are a run at the top of the stack. A pair met
    // again closes a cycle of the schema on its value, and every cycle of a compiled schema
    // passes through a reference to a pending target (a node still compiling when the reference
    // to it was), so unless `pending` (the call is through one) or such a call is in progress
    // on the value, there is nothing to look for.
    std::size_t find_on_top(const TraceIdentity& id, bool pending) const noexcept {
      if (!pending) {
        if (last_pending_ == kNoPending) return kAbsent;
        if (entry(last_pending_).id.instance != id.instance) return kAbsent;
      }
      for (std::size_t i = size(); i-- > 0;) {
        const TraceIdentity& held = entries_[i].id;
        if (held.instance != id.instance) return kAbsent;
        if (held.target == id.target) return i;
      }
      return kAbsent;
    }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    const Entry& entry(std::size_t i) const noexcept { return entries_[i]; }
    const Entry& top() const noexcept { return entries_.top(); }
    void note_answered(std::size_t i) noexcept { entries_[i].answered = true; }

   private:
    // Deeper than references usually nest on one value (a chain of twenty definitions, say).
    InlineStack<Entry, 32> entries_;
    // The position of the last entry pushed by a call through a pending target, if any, and
    // how many such entries the stack holds.
    std::uint32_t last_pending_ = kNoPending;
    std::size_t pending_ = 0;
  };

  // 1. Reference calls in progress, by (node, instance): the node a reference runs, whichever
  // reference reached it.
  IdentityStack reference_stack;
  // 2. (validator, instance) pairs in progress in the unevaluated-keyword bookkeeping.
  IdentityStack evaluated_stack;
  // The entries both stacks hold. Both grow and shrink with the calls, one call inside another,
  // so of two entries on them the one pushed first was pushed at the smaller nesting, and every
  // entry pushed since a piece of work began was pushed at a nesting of at least the one the work
  // began at.
  std::size_t nesting() const noexcept { return reference_stack.size() + evaluated_stack.size(); }

  // 3. The verdict table and the rules that keep it. A reference call looks its pair up
  // (rules.lookup); a new pair is run inside begin_verdict and rules.end, pushed by
  // enter_reference and popped by leave_reference, and its verdict kept by rules.keep.
  CycleRules rules;
  CycleRules::Scope begin_verdict() noexcept { return rules.begin(nesting()); }
  // True, after noting the provisional answer (rule 1), when `id` is already being decided;
  // `pending` when the call is through a reference to a pending target.
  bool in_progress(const TraceIdentity& id, bool pending) noexcept {
    const std::size_t at = reference_stack.find_on_top(id, pending);
    if (at == IdentityStack::kAbsent) [[likely]] return false;
    note_in_progress(reference_stack, at);
    return true;
  }
  void enter_reference(const TraceIdentity& id, bool pending) {
    reference_stack.push(id, nesting(), rules.mark(), pending);
  }
  // Pops the pair with its verdict, settling what rested on it; its answer in progress was
  // "valid", so only an invalid verdict makes it wrong.
  void leave_reference(bool valid) noexcept {
    const IdentityStack::Entry& top = reference_stack.top();
    rules.settle(top.nesting, top.mark, top.answered && !valid, true);
    reference_stack.pop();
  }
  // Pushes (tree, instance) on the unevaluated-keyword bookkeeping for a walk of it; false,
  // after noting the answer, when that pair is already being walked (its walk entered again adds
  // nothing for now, a provisional answer) or the walk is `max_depth` deep. A true answer is
  // followed by leave_evaluation.
  bool enter_evaluation(const TraceIdentity& id, std::size_t max_depth) {
    const std::size_t at = evaluated_stack.find(id);
    if (at != IdentityStack::kAbsent) {
      note_in_progress(evaluated_stack, at);
      return false;
    }
    if (evaluated_stack.size() >= max_depth) {
      rules.note_depth_bound();
      return false;
    }
    evaluated_stack.push(id, nesting(), rules.mark());
    return true;
  }
  // A walk entered again is never known to have added nothing: what rested on it is wrong.
  void leave_evaluation() noexcept {
    const IdentityStack::Entry& top = evaluated_stack.top();
    rules.settle(top.nesting, top.mark, top.answered, false);
    evaluated_stack.pop();
  }

  // The callback of a trace while a pair taken back is run again without reporting (see
  // ReferenceValidatorBase::trace_again): a rerun walks with a callback that drops every event,
  // and a pair met for the first time inside it walks with this one again.
  class Quiet {
   public:
    // `rerun`: the walk of a pair taken back, quiet; else the first walk of a pair met inside a
    // quiet rerun, with the trace's own callback.
    Quiet(TraceContext& context, TraceCallback callback, bool rerun) noexcept
        : context_(context),
          outer_(context.loud_),
          own_(callback),
          walk_(rerun ? TraceCallback(kDropEvents) : *context.loud_) {
      if (!rerun) {
        context_.loud_ = nullptr;
      } else if (context_.loud_ == nullptr) {
        context_.loud_ = &own_;
      }
    }
    ~Quiet() { context_.loud_ = outer_; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
    // The callback the walk reports to.
    TraceCallback callback() const noexcept { return walk_; }

   private:
    static constexpr auto kDropEvents = [](const TraceEvent&) {};
    TraceContext& context_;
    const TraceCallback* outer_;
    TraceCallback own_;  // the caller's: the trace's own when this rerun is the outermost
    TraceCallback walk_;
  };
  // True inside a quiet rerun.
  bool quiet() const noexcept { return loud_ != nullptr; }

  // 4. For tests and benchmarks: the reference calls made, those that ran their target (a pair
  // decided for the first time or again), and the verdict table.
  std::uint64_t reference_calls = 0;
  std::uint64_t runs = 0;
  const VerdictTable& verdicts() const noexcept { return rules.verdicts(); }

  // 5. Operations that build output (validate, iter_errors, evaluate) want the errors of every
  // path, so a pair known invalid is run again for them; past kMaxReportRepeats such repeats in
  // one call, a repeat answers with the reference's own error instead of its target's, which is
  // still the truth about the value. (trace never repeats: a pair known is answered.)
  static constexpr std::uint64_t kMaxReportRepeats = 256;
  std::uint64_t repeated_pairs = 0;
  bool repeat_over_budget() noexcept { return ++repeated_pairs > kMaxReportRepeats; }

  // 6. The results of the "regex" format check by pattern text.
  std::optional<bool> regex_lookup(std::string_view pattern) const;
  void regex_store(std::string_view pattern, bool valid);

 private:
  // Notes the provisional answer given for the pair at `at` of `stack` (rule 1).
  void note_in_progress(IdentityStack& stack, std::size_t at) noexcept {
    stack.note_answered(at);
    const std::size_t nesting = stack.entry(at).nesting;
    rules.note_provisional(nesting, CycleRules::nesting_bit(nesting));
  }

  // The trace's own callback while a quiet rerun is in progress (see Quiet), else null.
  const TraceCallback* loud_ = nullptr;
  std::unique_ptr<
      std::unordered_map<std::string, bool, base::SeededStringHash, std::equal_to<>>>
      regex_;
};

// Releases a TraceContext (its destructor does the work; kept for the callers that name it).
inline void drop_trace_context(std::unique_ptr<TraceContext> context) { context.reset(); }

// ---------------------------------------------------------------- errors and output

// An iterator over boxed errors. The errors are collected when the iterator is made; the empty
// iterator allocates nothing.
class ErrorIterator {
 public:
  ErrorIterator() noexcept = default;
  static ErrorIterator one(BoxedError error);
  static ErrorIterator list(ErrorList errors) noexcept;

  // The next error, or null at the end.
  BoxedError next();
  std::size_t remaining() const noexcept { return errors_.size() - cursor_; }
  // Gives every remaining error without an absolute location this one (the stamping shape).
  ErrorIterator stamped(const referencing::SharedUri& uri) &&;
  // The remaining errors, in order.
  ErrorList collect() &&;

 private:
  ErrorList errors_;
  std::size_t cursor_ = 0;
};

// Appends every remaining error of `it` to `out`.
void extend_error_vec(ErrorList& out, ErrorIterator it);

// One child of an evaluation result (defined before EvaluationResult, which holds a list of
// them by value: every compiler must see the complete type there).
struct EvaluationNode {
  bool valid = true;
  std::vector<ErrorDescription> errors;
  std::vector<EvaluationNode> children;
  Location evaluation_path;
  // The absolute keyword location text, or the plain location without an absolute URI.
  Location schema_location;
  Location instance_location;
  referencing::SharedUri absolute_location;
  std::optional<json::Value> annotations;          // when valid
  std::optional<json::Value> dropped_annotations;  // when invalid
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

class KeywordValidator {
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

  const Location& absolute_keyword_text() const {
    return absolute_text.get(
        [&] { return absolute_keyword_location(location, absolute_location.get()); });
  }
};

class SchemaNodeInner {
 public:
  enum class Variant : std::uint8_t { Boolean, Keyword, Array };

  // The schema true (no validator) or false (its FalseSchemaValidator).
  static std::shared_ptr<const SchemaNodeInner> boolean(std::unique_ptr<KeywordValidator> v);
  // `leading`: how many of the first entries are value checks (no subschema, nothing costlier
  // than a lookup of names), which is_valid may ask before other nodes' costlier keywords.
  static std::shared_ptr<const SchemaNodeInner> keywords(
      std::vector<KeywordEntry> entries, std::optional<json::Value> unmatched_keywords,
      std::size_t leading = 0);
  // Validators not tied to keywords of a schema object (the required checks of dependencies).
  static std::shared_ptr<const SchemaNodeInner> array(std::vector<KeywordEntry> entries);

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

  // True when no reference is reachable from the node without going through another reference's
  // target, that is when its subtree holds no reference keyword: a run of it on a value can meet
  // no (node, value) pair of the call in progress. False when not known.
  bool closed() const noexcept { return closed_; }
  // Set by the compiler once the node's subtree is compiled, before the node is shared.
  void set_closed(bool closed) noexcept { closed_ = closed; }

  // The is_valid checks of the entries, in the entries' order, without those of annotations; the
  // first check_leading() are those of the leading value checks.
  const NodeCheck* checks() const noexcept { return checks_.get(); }
  std::uint32_t check_count() const noexcept { return check_count_; }
  std::uint32_t check_leading() const noexcept { return check_leading_; }
  // Runs checks [first, last) on the instance: true when all pass.
  static bool run_checks(const NodeCheck* first, const NodeCheck* last, json::ValueRef instance,
                         TraceContext& context);

  const LazyLocation& lazy_absolute_text() const noexcept { return absolute_text_; }

 private:
  void settle_checks();

  Variant variant_ = Variant::Boolean;
  bool closed_ = false;
  std::uint16_t settled_ = 0;
  std::uint32_t check_count_ = 0;
  std::uint32_t check_leading_ = 0;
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

 private:
  std::shared_ptr<const SchemaNodeInner> inner_;
  Location location_;
  referencing::SharedUri absolute_path_;
};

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
// the target names, past the depth bound answering "invalid"; the reference holding it answers a
// (node, value) pair decided or already in progress before it is reached (see
// ReferenceValidatorBase).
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

 private:
  base::Ref<PendingTarget> target_;
};

// What a reference call past the nesting or work bound reports from validate, iter_errors and
// evaluate: "Maximum reference depth exceeded" (custom, keyword "$ref") at `location`.
BoxedError reference_overrun_error(json::ValueRef instance, const InstancePath& path,
                                   const Location& location);

// The output unit of one child node, for the `evaluate` of an applicator: instance location from
// the path, keyword location the node's (or, inside a reference scope, its evaluation path),
// absolute keyword location the node's (computed once per node), and the node's own result.
EvaluationNode evaluate_child_node(const SchemaNode& child, json::ValueRef instance,
                                   const InstancePath& path, const EvaluationScope* scope,
                                   TraceContext& context);

// The immutable result of compiling a schema.
struct CompiledValidator {
  SchemaNode root;
  // The draft the options named (2020-12 when they named none).
  referencing::Draft draft = referencing::Draft::Draft202012;

  // Convenience entry points: a fresh TraceContext and the root InstancePath per call.
  bool is_valid(json::ValueRef instance) const;
  BoxedError validate(json::ValueRef instance) const;
  ErrorList iter_errors(json::ValueRef instance) const;
  // Traces the root node's validators, then reports the root event at "" (the AND of their
  // results); returns that AND.
  bool trace(json::ValueRef instance, TraceCallback callback) const;
};

// Traces the validators of `node` as the outer caller of a trace does (no root event).
bool trace_root_validators(const SchemaNode& node, json::ValueRef instance,
                           const InstancePath& path, TraceCallback callback,
                           TraceContext& context);

}  // namespace quorvela::tessaly
