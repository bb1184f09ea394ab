// The compiled schema tree at run time. This file's external interface is node.h: TraceContext
// (the per-call state), ErrorIterator, the default operations of KeywordValidator, SchemaNode and
// SchemaNodeInner, PendingTarget with its validator, and CompiledValidator's entry points.
//
// Sections, in order: TraceContext (its sets and table are in cycle_sets.cpp and verdicts.cpp),
// ErrorIterator, defaults, SchemaNodeInner, SchemaNode, PendingTarget, CompiledValidator. Private:
// the depth bound with its error.
//
// Non-obvious choices: is_valid reads a node's checks (NodeCheck), not its entries: type checks
// are answered in the node's own loop, annotations are left out, a node that the value alone
// settles (true, false, empty, a lone type check) is answered inline by its caller, and a node of
// a type check and one other validator ends in a tail call of that validator, since most nodes
// are that small and is_valid is the coverage engine's hot path. The other operations keep the
// entries and their order. A pending target runs the node it names; the reference holding it
// answers pairs decided, sets and the depth bound (see ReferenceValidatorBase).
#include "tessaly/node.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/release.h"
#include "base/stack.h"
#include "tessaly/keywords/type.h"
#include "tessaly/once_per_side.h"
#include "tessaly/reasons.h"

namespace quorvela::tessaly {

// ---------------------------------------------------------------- TraceContext

SetSolve& TraceContext::push_solve(const CycleSet* set, json::ValueRef value) {
  if (open_solves_ > solves_.size()) solves_.push_back(std::make_unique<SetSolve>());
  if (open_solves_ == 0 && !first_solve_) first_solve_.emplace();
  SetSolve& solve = open_solves_ == 0 ? *first_solve_ : *solves_[open_solves_ - 1];
  // Opened before it counts as open: where opening runs out of memory, no solve is left half made.
  solve.open(set, value, readings_epoch);
  ++open_solves_;
  return solve;
}

bool read_kept_subschema(const SchemaNode& subschema, json::ValueRef instance,
                         TraceContext& context) {
  // What costs no more to read again than to look up is read directly: a node the value's kind
  // settles, and a lone reference to a member of the set open on the value (most readings here).
  const SchemaNodeInner& inner = *subschema.inner();
  if (inner.settled()) return inner.settled_verdict(instance);
  if (inner.check_count() == 1 && inner.checks()->op == NodeCheck::Op::Call &&
      inner.checks()->kinds == kAllKinds) {
    if (const std::optional<bool> read =
            inner.checks()->validator->read_open_member(instance, context)) {
      return *read;
    }
  }
  const WalkAnswers::ReadingKey key{&inner, instance.id(), context.negated};
  const std::uint64_t epoch = context.readings_epoch;
  if (const WalkAnswers* kept = context.kept_walk_answers()) {
    if (const WalkAnswers::Reading* known = kept->reading(key, epoch)) {
      context.member_reads += known->member_reads;
      return known->valid;
    }
  }
  const std::uint64_t reads = context.member_reads;
  const bool valid = subschema.is_valid(instance, context);
  // A reading that read no member reads the same both ways, and is asked again by nothing; one
  // made while the readings changed under it (a set decided inside it) is neither epoch's.
  if (context.member_reads != reads && context.readings_epoch == epoch) {
    context.walk_answers().keep_reading(key, epoch,
                                        WalkAnswers::Reading{valid, context.member_reads - reads});
  }
  return valid;
}

bool read_walked_subschema(const SchemaNode& subschema, json::ValueRef instance,
                           TraceContext& context) {
  if (!context.walked_verdicts.empty() && context.open_solves() == 0) {
    if (const TraceContext::WalkedVerdict* known =
            context.walked_verdicts.find([&](const TraceContext::WalkedVerdict& v) {
              return v.node == subschema.inner().get() && v.value == instance.id() &&
                     v.epoch == context.readings_epoch;
            })) {
      return known->valid;
    }
  }
  return subschema.is_valid(instance, context);
}

std::optional<bool> TraceContext::regex_lookup(std::string_view pattern) const {
  if (!regex_) return std::nullopt;
  auto it = regex_->find(pattern);
  if (it == regex_->end()) return std::nullopt;
  return it->second;
}

void TraceContext::regex_store(std::string_view pattern, bool valid) {
  if (!regex_) {
    regex_ = std::make_unique<
        std::unordered_map<std::string, bool, base::SeededStringHash, std::equal_to<>>>();
  }
  regex_->insert_or_assign(std::string(pattern), valid);
}

// ---------------------------------------------------------------- ErrorIterator

ErrorIterator ErrorIterator::one(BoxedError error) {
  ErrorIterator it;
  if (error) it.errors_.push_back(std::move(error));
  return it;
}

ErrorIterator ErrorIterator::list(ErrorList errors) noexcept {
  ErrorIterator it;
  it.errors_ = std::move(errors);
  return it;
}

BoxedError ErrorIterator::next() {
  if (cursor_ >= errors_.size()) return nullptr;
  return std::move(errors_[cursor_++]);
}

ErrorIterator ErrorIterator::stamped(const referencing::SharedUri& uri) && {
  if (uri) {
    for (std::size_t i = cursor_; i < errors_.size(); ++i) errors_[i]->stamp_absolute_location(uri);
  }
  return std::move(*this);
}

ErrorList ErrorIterator::collect() && {
  if (cursor_ == 0) return std::move(errors_);
  ErrorList out;
  out.reserve(errors_.size() - cursor_);
  for (std::size_t i = cursor_; i < errors_.size(); ++i) out.push_back(std::move(errors_[i]));
  return out;
}

void extend_error_vec(ErrorList& out, ErrorIterator it) {
  // Grown as push_back grows it, by doubling: reserving the exact size at every call would move
  // the list once per call, which a keyword appending item after item makes quadratic.
  const std::size_t needed = out.size() + it.remaining();
  if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
  while (BoxedError e = it.next()) out.push_back(std::move(e));
}

// ---------------------------------------------------------------- defaults

ErrorIterator KeywordValidator::iter_errors(json::ValueRef instance, const InstancePath& path,
                                            const EvaluationScope* scope,
                                            TraceContext& context) const {
  return default_iter_errors(*this, instance, path, scope, context);
}

EvaluationResult KeywordValidator::evaluate(json::ValueRef instance, const InstancePath& path,
                                            const EvaluationScope* scope,
                                            TraceContext& context) const {
  return default_evaluate(*this, instance, path, scope, context);
}

ErrorIterator default_iter_errors(const KeywordValidator& v, json::ValueRef instance,
                                  const InstancePath& path, const EvaluationScope* scope,
                                  TraceContext& context) {
  BoxedError e = v.validate(instance, path, scope, context);
  if (!e) return ErrorIterator();
  return ErrorIterator::one(std::move(e));
}

EvaluationResult default_evaluate(const KeywordValidator& v, json::ValueRef instance,
                                  const InstancePath& path, const EvaluationScope* scope,
                                  TraceContext& context) {
  ErrorIterator it = v.iter_errors(instance, path, scope, context);
  EvaluationResult result;
  while (BoxedError e = it.next()) {
    result.errors.push_back(error_description_from_error(*e));
  }
  result.valid = result.errors.empty();
  return result;
}

EvaluationNode::~EvaluationNode() {
  if (children.empty()) return;
  base::ReleaseScope scope;
  if (scope.deep()) {
    // The list moves into its first node (its buffer stays where it is), and that node goes on
    // the list of parts handed over; freeing it takes the list out again and frees them all.
    EvaluationNode& first = children.front();
    first.held_siblings_.nodes = std::move(children);
    scope.hand_over(first);
  }
  children.clear();
}

void EvaluationNode::free_handed_over() const noexcept {
  std::vector<EvaluationNode> siblings =
      std::move(const_cast<EvaluationNode*>(this)->held_siblings_.nodes);
}

Location absolute_keyword_location(const Location& location, const referencing::UriCell* uri) {
  if (uri == nullptr) return location;
  std::string_view base = uri->uri().text_without_fragment();
  std::string_view text = location.text();
  return Location::build(base.size() + 1 + text.size(), [&](char* out) {
    std::memcpy(out, base.data(), base.size());
    out[base.size()] = '#';
    std::memcpy(out + base.size() + 1, text.data(), text.size());
  });
}

// ---------------------------------------------------------------- SchemaNodeInner

SchemaNodeInner::~SchemaNodeInner() {
  base::ReleaseScope scope;
  // What else the node holds owns no node.
  if (scope.deep()) {
    for (KeywordEntry& e : entries_) scope.hand_over(std::move(e.validator));
    scope.hand_over(std::move(boolean_));
  }
  entries_.clear();
  boolean_.reset();
}

std::shared_ptr<const SchemaNodeInner> SchemaNodeInner::boolean(
    std::unique_ptr<KeywordValidator> v) {
  auto inner = std::make_shared<SchemaNodeInner>();
  inner->variant_ = Variant::Boolean;
  inner->settled_ = kSettled | (v == nullptr ? kAllKinds : 0);
  inner->boolean_ = std::move(v);
  return inner;
}

std::shared_ptr<const SchemaNodeInner> SchemaNodeInner::keywords(
    std::vector<KeywordEntry> entries, std::optional<json::Value> unmatched_keywords,
    std::size_t leading) {
  auto inner = std::make_shared<SchemaNodeInner>();
  inner->variant_ = Variant::Keyword;
  inner->traced_as_.store(0, std::memory_order_relaxed);
  inner->leading_ = std::min(leading, entries.size());
  inner->entries_ = std::move(entries);
  inner->unmatched_ = std::move(unmatched_keywords);
  inner->settle_checks();
  return inner;
}

std::shared_ptr<const SchemaNodeInner> SchemaNodeInner::array(std::vector<KeywordEntry> entries) {
  auto inner = std::make_shared<SchemaNodeInner>();
  inner->variant_ = Variant::Array;
  inner->traced_as_.store(0, std::memory_order_relaxed);
  inner->entries_ = std::move(entries);
  inner->settle_checks();
  return inner;
}

std::shared_ptr<const SchemaNodeInner> SchemaNodeInner::place(
    std::unique_ptr<KeywordValidator> reference, Location location) {
  auto inner = std::make_shared<SchemaNodeInner>();
  inner->variant_ = Variant::Place;
  inner->traced_as_.store(0, std::memory_order_relaxed);
  std::vector<KeywordEntry> entries(1);
  entries[0].validator = std::move(reference);
  entries[0].location = std::move(location);
  inner->entries_ = std::move(entries);
  inner->settle_checks();
  return inner;
}

void SchemaNodeInner::settle_checks() {
  checks_ = std::make_unique<NodeCheck[]>(entries_.size());
  std::uint32_t n = 0;
  std::uint32_t leading = 0;
  std::uint32_t own = 0;
  bool own_ended = variant_ != Variant::Keyword;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const NodeCheck check = entries_[i].validator->node_check();
    // A validator that judges no kind (an annotation) has nothing to say to is_valid.
    if (check.op == NodeCheck::Op::Call && check.kinds == 0) continue;
    checks_[n++] = check;
    if (i < leading_) leading = n;
    if (!own_ended && entries_[i].reads_own_value) {
      own = n;
    } else {
      own_ended = true;
    }
  }
  check_count_ = n;
  check_leading_ = leading;
  own_checks_ = own;
  // No check, or a lone type check: the kind settles the verdict, with the integer test for
  // "integer". (A type check leads, so a settled node has no rest.)
  if (n == 0) {
    settled_ = kSettled | kAllKinds;
  } else if (n == 1 && leading == 1) {
    switch (checks_[0].op) {
      case NodeCheck::Op::Kinds:
        settled_ = kSettled | checks_[0].kinds;
        break;
      case NodeCheck::Op::Integer:
        settled_ = kSettled | kOrInteger | checks_[0].kinds;
        break;
      case NodeCheck::Op::IntegerDraft4:
        settled_ = kSettled | kOrInteger | kDraft4Integer | checks_[0].kinds;
        break;
      case NodeCheck::Op::Call:
        break;
    }
  }
}

namespace {

// A number text without a fraction or an exponent.
bool plain_integer_text(std::string_view text) noexcept {
  for (const char c : text) {
    if (c == '.' || c == 'e' || c == 'E') return false;
  }
  return true;
}

bool integral_number(json::ValueRef number, bool draft4) noexcept {
  // Most integers are written without a fraction or an exponent: then no rule differs.
  const json::Node* n = number.node();
  const std::string_view text(n->text, n->size);
  if (plain_integer_text(text)) return true;
  return draft4 ? number_text_is_integer_draft4(text) : number_text_is_integral(text);
}

// Check `c` on a value of kind `kind`, the last call excepted.
inline bool passes(const NodeCheck& c, unsigned kind, json::ValueRef instance,
                   TraceContext& context) {
  if ((c.kinds >> kind) & 1) {
    return c.op != NodeCheck::Op::Call || c.validator->is_valid(instance, context);
  }
  switch (c.op) {
    case NodeCheck::Op::Kinds:
      return false;
    case NodeCheck::Op::Integer:
      return instance.is_number() && integral_number(instance, false);
    case NodeCheck::Op::IntegerDraft4:
      return instance.is_number() && integral_number(instance, true);
    case NodeCheck::Op::Call:
      return true;
  }
  return true;
}

}  // namespace

bool SchemaNodeInner::settled_integer(json::ValueRef instance, std::uint16_t settled) noexcept {
  return instance.is_number() && integral_number(instance, (settled & kDraft4Integer) != 0);
}

namespace {

// Checks [c, last) (at least two) on a value of kind `kind`.
[[gnu::noinline]] bool run_check_loop(const NodeCheck* c, const NodeCheck* last, unsigned kind,
                                      json::ValueRef instance, TraceContext& context) {
  for (; c != last; ++c) {
    if (!passes(*c, kind, instance, context)) return false;
  }
  return true;
}

}  // namespace

bool SchemaNodeInner::run_checks(const NodeCheck* c, const NodeCheck* last,
                                 json::ValueRef instance, TraceContext& context) {
  // Most nodes are a type check and one other validator: those two are asked here, without a
  // loop, so that the call of the validator ends this function (no frame is kept).
  const unsigned kind = static_cast<unsigned>(instance.kind());
  if (c != last && c->op == NodeCheck::Op::Kinds) {
    if (!((c->kinds >> kind) & 1)) return false;
    ++c;
  }
  if (c == last) return true;
  if (c + 1 == last) {
    if (c->op != NodeCheck::Op::Call) return passes(*c, kind, instance, context);
    if (!((c->kinds >> kind) & 1)) return true;
    return c->validator->is_valid(instance, context);
  }
  return run_check_loop(c, last, kind, instance, context);
}

// ---------------------------------------------------------------- SchemaNode

// Lists of branches, members and items hold nodes by value, and their loops read every node: its
// pointer to virtual functions, its shared inner, its location and its base, and nothing else (a
// node is never handed over to a release scope, its inner's validators are).
static_assert(sizeof(SchemaNode) == 5 * sizeof(void*));

const Location& SchemaNode::absolute_keyword_text() const {
  return inner_->lazy_absolute_text().get(
      [&] { return absolute_keyword_location(location_, absolute_path_.get()); });
}

BoxedError SchemaNode::validate(json::ValueRef instance, const InstancePath& path,
                                const EvaluationScope* scope, TraceContext& context) const {
  const SchemaNodeInner& inner = *inner_;
  if (inner.variant() == SchemaNodeInner::Variant::Boolean) {
    if (inner.boolean_validator() == nullptr) return nullptr;
    BoxedError e = ValidationError::create(ValidationErrorKind::false_schema(), instance,
                                           path_to_location(path), location_,
                                           deferred_evaluation_path(scope, location_));
    e->set_absolute_location(absolute_path_);
    return e;
  }
  for (const KeywordEntry& entry : inner.entries()) {
    if (BoxedError e = entry.validator->validate(instance, path, scope, context)) {
      e->stamp_absolute_location(entry.absolute_location);
      return e;
    }
  }
  return nullptr;
}

ErrorIterator SchemaNode::iter_errors(json::ValueRef instance, const InstancePath& path,
                                      const EvaluationScope* scope, TraceContext& context) const {
  const SchemaNodeInner& inner = *inner_;
  if (inner.variant() == SchemaNodeInner::Variant::Boolean) {
    if (inner.boolean_validator() == nullptr) return ErrorIterator();
    return inner.boolean_validator()
        ->iter_errors(instance, path, scope, context)
        .stamped(absolute_path_);
  }
  const auto& entries = inner.entries();
  if (entries.size() == 1 && inner.variant() != SchemaNodeInner::Variant::Array) {
    return entries.front()
        .validator->iter_errors(instance, path, scope, context)
        .stamped(entries.front().absolute_location);
  }
  // Gathered in the iterator it returns: a list of its own would be one more to free per node.
  ErrorIterator errors;
  for (const KeywordEntry& entry : entries) {
    ErrorIterator it = entry.validator->iter_errors(instance, path, scope, context);
    while (BoxedError e = it.next()) {
      e->stamp_absolute_location(entry.absolute_location);
      errors.append(std::move(e));
    }
  }
  return errors;
}

EvaluationResult SchemaNode::evaluate(json::ValueRef instance, const InstancePath& path,
                                      const EvaluationScope* scope, TraceContext& context) const {
  const SchemaNodeInner& inner = *inner_;
  if (inner.variant() == SchemaNodeInner::Variant::Boolean) {
    if (inner.boolean_validator() == nullptr) return EvaluationResult::valid_result();
    return inner.boolean_validator()->evaluate(instance, path, scope, context);
  }
  // The place's own node answers as it would in place: its output units are this node's.
  if (inner.variant() == SchemaNodeInner::Variant::Place) {
    return inner.entries().front().validator->evaluate(instance, path, scope, context);
  }
  const PathChain instance_location = path_to_chain(path);
  EvaluationResult result;
  result.children.reserve(inner.entries().size());
  for (const KeywordEntry& entry : inner.entries()) {
    EvaluationResult r = entry.validator->evaluate(instance, path, scope, context);
    EvaluationNode child;
    child.valid = r.valid;
    child.errors = std::move(r.errors);
    child.children = std::move(r.children);
    if (r.valid) {
      child.annotations = std::move(r.annotations);
    } else {
      child.dropped_annotations = std::move(r.annotations);
    }
    child.evaluation_path =
        keyword_evaluation_path(scope, entry.location, context.evaluation_paths());
    if (const Location* target = entry.validator->target_location()) {
      child.schema_location = entry.absolute_target_keyword_text(*target);
    } else {
      child.schema_location = entry.absolute_keyword_text();
    }
    child.instance_location = instance_location;
    child.absolute_location = entry.absolute_location;
    if (!child.valid) result.valid = false;
    result.children.push_back(std::move(child));
  }
  if (inner.variant() == SchemaNodeInner::Variant::Keyword) {
    result.annotations = inner.unmatched_keywords();
  }
  return result;
}

// Inline in trace: a call of its own for every node traced costs more than the loop it runs.
[[gnu::always_inline]] inline bool SchemaNode::trace_entries(json::ValueRef instance,
                                                             const InstancePath& path,
                                                             TraceCallback callback,
                                                             TraceContext& context) const {
  // No short cut: every keyword of the node reports its events.
  bool valid = true;
  for (const KeywordEntry& entry : inner_->entries()) {
    valid &= entry.validator->trace(instance, path, callback, context);
  }
  return valid;
}

// Kept for the walk that asks next (read_walked_subschema): outside sets a node's verdict on a
// value is the same whoever reads it.
inline void SchemaNode::keep_walked_verdict(std::uint64_t epoch, json::ValueRef instance,
                                            bool valid, TraceContext& context) const {
  if (context.open_solves() == 0 && context.readings_epoch == epoch) {
    context.walked_verdicts.push(
        TraceContext::WalkedVerdict{inner_.get(), instance.id(), epoch, valid});
  }
}

bool SchemaNode::trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
                       TraceContext& context) const {
  // A node of keywords whose place has no other node: the one test it pays.
  const std::uint8_t traced_as = inner_->traced_as();
  if (traced_as == 0) [[likely]] return trace_entries(instance, path, callback, context);
  // One that walks ask and nothing else marks: kept here, without the call to the general case
  // (walks of unevaluated keywords meet such nodes on every item).
  if ((traced_as & ~(SchemaNodeInner::kTraceAsked | SchemaNodeInner::kTraceInPlace)) == 0) {
    const std::uint64_t epoch = context.readings_epoch;
    const bool valid = trace_entries(instance, path, callback, context);
    if ((traced_as & SchemaNodeInner::kTraceAsked) != 0) {
      keep_walked_verdict(epoch, instance, valid, context);
    }
    return valid;
  }
  return trace_marked(traced_as, instance, path, callback, context);
}

void SchemaNode::report_place_once(const InstancePath& path, json::ValueRef value,
                                   TraceOutcome outcome, TraceCallback callback,
                                   TraceContext& context) const {
  const KeywordValidator& reference = *inner_->entries().front().validator;
  const void* place = reference.target_identity();
  if (place != nullptr) {
    place = TraceContext::place_identity(*static_cast<const SchemaNodeInner*>(place), location_);
  }
  if (place == nullptr || context.first_place_event(place, value.id(), outcome)) {
    callback(TraceEvent{path, location_, outcome});
  }
}

const void* TraceContext::place_identity(const SchemaNodeInner& node,
                                         const Location& at) noexcept {
  if (!node.repeated()) [[likely]] return &node;
  return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(at.hash()) | 1);
}

bool TraceContext::first_place_event(const void* place, const void* value,
                                     TraceOutcome outcome) {
  if (!place_events_) place_events_ = std::make_unique<base::FlatSet<PlaceEvents, 0>>();
  // A block number leaves the top bits of the address free (kBlockShift > 2), so the side fits
  // below it without losing any.
  static_assert(static_cast<unsigned>(TraceOutcome::NotApplicable) < 4);
  const std::uintptr_t block =
      (VerdictTable::block_of(value) << 2) | static_cast<std::uintptr_t>(outcome);
  bool added;
  PlaceEvents& events = place_events_->find_or_add(
      PlaceEvents{place, block, 0},
      [](const PlaceEvents& a, const PlaceEvents& b) {
        return a.place == b.place && a.block == b.block;
      },
      added);
  const std::uint64_t bit = VerdictTable::slot_bit(value);
  const bool first = (events.seen & bit) == 0;
  events.seen |= bit;
  return first;
}

bool SchemaNode::trace_marked(std::uint8_t traced_as, json::ValueRef instance,
                              const InstancePath& path, TraceCallback callback,
                              TraceContext& context) const {
  const std::uint32_t repeated = (traced_as & SchemaNodeInner::kTraceRepeated) != 0 ? 1 : 0;
  const TraceContext::RepeatedTrace inside(context, repeated);
  if (traced_as & SchemaNodeInner::kTraceBoolean) {
    const KeywordValidator* v = inner_->boolean_validator();
    return v == nullptr || v->trace(instance, path, callback, context);
  }
  const std::uint64_t epoch = context.readings_epoch;
  const bool valid = trace_entries(instance, path, callback, context);
  if ((traced_as & SchemaNodeInner::kTraceAsked) != 0) {
    keep_walked_verdict(epoch, instance, valid, context);
  }
  return valid;
}

bool trace_root_validators(const SchemaNode& node, json::ValueRef instance,
                           const InstancePath& path, TraceCallback callback,
                           TraceContext& context) {
  return node.trace(instance, path, callback, context);
}

EvaluationNode evaluate_child_node(const SchemaNode& child, json::ValueRef instance,
                                   const InstancePath& path, const EvaluationScope* scope,
                                   TraceContext& context) {
  EvaluationNode out;
  out.instance_location = path_to_chain(path);
  out.evaluation_path =
      keyword_evaluation_path(scope, child.node_location(), context.evaluation_paths());
  out.schema_location = child.absolute_keyword_text();
  out.absolute_location = child.absolute_path();
  EvaluationResult r = child.evaluate(instance, path, scope, context);
  out.valid = r.valid;
  out.errors = std::move(r.errors);
  out.children = std::move(r.children);
  if (r.valid) {
    out.annotations = std::move(r.annotations);
  } else {
    out.dropped_annotations = std::move(r.annotations);
  }
  return out;
}

// ---------------------------------------------------------------- PendingTarget

void PendingTarget::fill(const SchemaNode& node) {
  QV_CHECK(!filled_, "pending node initialized twice");
  inner_ = node.inner();
  node_address_ = node.inner().get();
  location_ = node.node_location();
  absolute_path_ = node.absolute_path();
  filled_ = true;
}

SchemaNode PendingTarget::node() const {
  QV_CHECK(filled_, "pending node accessed before initialization");
  std::shared_ptr<const SchemaNodeInner> inner = inner_.lock();
  QV_CHECK(inner != nullptr, "pending schema target dropped");
  return SchemaNode(std::move(inner), location_, absolute_path_);
}

const Location& PendingTarget::location() const {
  QV_CHECK(filled_, "pending node accessed before initialization");
  return location_;
}

BoxedError reference_overrun_error(json::ValueRef instance, const InstancePath& path,
                                   const Location& location) {
  return ValidationError::create(
      ValidationErrorKind::custom("$ref", std::string(kReferenceOverrunMessage)), instance,
      path_to_location(path), location);
}

// The reference that holds a pending target has already answered a pair decided, a set's member
// and the depth bound (see ReferenceValidatorBase); what is left is to run the node.
bool PendingTargetValidator::is_valid(json::ValueRef instance, TraceContext& context) const {
  return target_->node().is_valid(instance, context);
}

BoxedError PendingTargetValidator::validate(json::ValueRef instance, const InstancePath& path,
                                            const EvaluationScope* scope,
                                            TraceContext& context) const {
  return target_->node().validate(instance, path, scope, context);
}

ErrorIterator PendingTargetValidator::iter_errors(json::ValueRef instance,
                                                  const InstancePath& path,
                                                  const EvaluationScope* scope,
                                                  TraceContext& context) const {
  return target_->node().iter_errors(instance, path, scope, context);
}

EvaluationResult PendingTargetValidator::evaluate(json::ValueRef instance,
                                                  const InstancePath& path,
                                                  const EvaluationScope* scope,
                                                  TraceContext& context) const {
  return target_->node().evaluate(instance, path, scope, context);
}

bool PendingTargetValidator::trace(json::ValueRef instance, const InstancePath& path,
                                   TraceCallback callback, TraceContext& context) const {
  return target_->node().trace(instance, path, callback, context);
}

// ---------------------------------------------------------------- CompiledValidator

namespace {

// The calls that need a context, apart, so that the settled answers above them set up no frame.
[[gnu::noinline]] bool root_is_valid(const SchemaNode& root, const RootSetEntry* in_set,
                                     json::ValueRef instance) {
  TraceContext context;
  context.reporting = false;
  const bool valid =
      in_set ? in_set->is_valid(root, instance, context) : root.is_valid(instance, context);
  return valid && !context.overran();
}

// The error a call that overran gives: the first overrun error among `errors` (the one met
// where the bound was passed, with its place), else one at the root, when the keywords above
// turned it into another error or into none.
BoxedError overrun_answer(ErrorList& errors, json::ValueRef instance, const SchemaNode& root) {
  for (BoxedError& e : errors) {
    if (e && is_reference_overrun(*e)) return std::move(e);
  }
  const InstancePath path;
  return reference_overrun_error(instance, path, root.node_location());
}

[[gnu::noinline]] BoxedError root_validate(const SchemaNode& root, const RootSetEntry* in_set,
                                           json::ValueRef instance) {
  TraceContext context;
  InstancePath path;
  BoxedError error = in_set ? in_set->validate(root, instance, path, context)
                            : root.validate(instance, path, nullptr, context);
  if (!context.overran()) return error;
  ErrorList errors;
  errors.push_back(std::move(error));
  return overrun_answer(errors, instance, root);
}

}  // namespace

bool is_reference_overrun(const ValidationError& error) noexcept {
  const ValidationErrorKind& kind = error.kind();
  return kind.code() == ValidationErrorKind::Code::Custom && kind.custom_keyword() == "$ref" &&
         kind.text() == kReferenceOverrunMessage;
}

bool CompiledValidator::is_valid(json::ValueRef instance) const {
  // A root settled by the value alone needs no context.
  const SchemaNodeInner* inner = root.inner().get();
  if (inner != nullptr && inner->settled()) return inner->settled_verdict(instance);
  return base::with_stack(TraceContext::kRunAhead,
                          [&] { return root_is_valid(root, root_set_entry, instance); });
}

BoxedError CompiledValidator::validate(json::ValueRef instance) const {
  // A value that a settled root accepts has no error to report.
  const SchemaNodeInner* inner = root.inner().get();
  if (inner != nullptr && inner->settled() && inner->settled_verdict(instance)) return nullptr;
  return base::with_stack(TraceContext::kRunAhead,
                          [&] { return root_validate(root, root_set_entry, instance); });
}

ErrorList CompiledValidator::iter_errors(json::ValueRef instance) const {
  return base::with_stack(TraceContext::kRunAhead, [&] { return root_iter_errors(instance); });
}

namespace {

// Copies of one place list the same failing keyword on the same value: the first error stays.
// A keyword lists a value once however many scopes lead the value to it, and copies under two
// scopes may refuse it for different reasons (a oneOf that no branch passes under one and two
// pass under the other), so an error is known by its location, value and keyword, not by its
// text. The schema false that a pointer names may stand on a line that is also the keyword's
// applying it (contains, the unevaluated keywords): where both refuse one value, the line lists
// it once, as trace counts it once there, whichever came first. (Errors are few; these keys are
// made only where a place has another node or the schema false refused something.)
class RepeatedErrors {
 public:
  // Whether the error of `keyword` at `location` on the value at `path` was listed before.
  bool seen(std::string_view location, std::string_view path, std::string_view keyword) {
    key_.assign(location);
    key_.push_back('\0');
    key_.append(path);
    const bool is_false = keyword == kFalse;
    std::uint8_t& line = lines_[key_];
    key_.push_back('\0');
    key_.append(keyword);
    const bool repeated =
        is_false ? line != 0 : (line & kFalseListed) != 0 || listed_.contains(key_);
    line |= is_false ? kFalseListed : kKeywordListed;
    if (!is_false) listed_.insert(key_);
    return repeated;
  }

  static constexpr std::string_view kFalse = "falseSchema";

 private:
  static constexpr std::uint8_t kKeywordListed = 1, kFalseListed = 2;
  std::unordered_set<std::string> listed_;
  std::unordered_map<std::string, std::uint8_t> lines_;
  std::string key_;
};

bool holds_false_error(const ErrorList& errors) {
  return std::any_of(errors.begin(), errors.end(), [](const BoxedError& e) {
    return e->kind().code() == ValidationErrorKind::Code::FalseSchema;
  });
}

bool holds_false_error(const std::vector<EvaluationNode>& units) {
  std::vector<const std::vector<EvaluationNode>*> stack{&units};
  while (!stack.empty()) {
    const std::vector<EvaluationNode>* siblings = stack.back();
    stack.pop_back();
    for (const EvaluationNode& unit : *siblings) {
      for (const ErrorDescription& e : unit.errors) {
        if (e.keyword == RepeatedErrors::kFalse) return true;
      }
      if (!unit.children.empty()) stack.push_back(&unit.children);
    }
  }
  return false;
}

void drop_repeated_errors(ErrorList& errors) {
  RepeatedErrors repeated;
  std::erase_if(errors, [&](const BoxedError& e) {
    return repeated.seen(e->schema_path().text(), e->instance_path().text(), e->kind().keyword());
  });
}

// The same for evaluate's output units, each error known by its unit's keyword location,
// instance location and keyword, in the order of the output (without recursing by its depth).
void drop_repeated_errors(std::vector<EvaluationNode>& units) {
  RepeatedErrors repeated;
  std::string instance;
  std::vector<std::pair<std::vector<EvaluationNode>*, std::size_t>> stack{{&units, 0}};
  while (!stack.empty()) {
    auto& [siblings, next] = stack.back();
    if (next == siblings->size()) {
      stack.pop_back();
      continue;
    }
    EvaluationNode& unit = (*siblings)[next++];
    instance.assign(unit.instance_location.text());
    std::erase_if(unit.errors, [&](const ErrorDescription& e) {
      return repeated.seen(unit.schema_location.text(), instance, e.keyword);
    });
    if (!unit.children.empty()) stack.emplace_back(&unit.children, 0);
  }
}

}  // namespace

ErrorList CompiledValidator::root_iter_errors(json::ValueRef instance) const {
  TraceContext context;
  InstancePath path;
  ErrorList errors = (root_set_entry ? root_set_entry->iter_errors(root, instance, path, context)
                                  : root.iter_errors(instance, path, nullptr, context))
                         .collect();
  if (errors.size() > 1 && (repeated_places || holds_false_error(errors))) [[unlikely]] {
    drop_repeated_errors(errors);
  }
  if (!context.overran()) return errors;
  BoxedError overrun = overrun_answer(errors, instance, root);
  errors.clear();
  errors.push_back(std::move(overrun));
  return errors;
}

EvaluationResult CompiledValidator::evaluate(json::ValueRef instance) const {
  return base::with_stack(TraceContext::kRunAhead, [&] { return root_evaluate(instance); });
}

EvaluationResult CompiledValidator::root_evaluate(json::ValueRef instance) const {
  TraceContext context;
  InstancePath path;
  EvaluationResult result = root_set_entry ? root_set_entry->evaluate(root, instance, path, context)
                                        : root.evaluate(instance, path, nullptr, context);
  if (!result.valid && (repeated_places || holds_false_error(result.children))) [[unlikely]] {
    drop_repeated_errors(result.children);
  }
  if (!context.overran()) return result;
  // The output of the runs around the overrun says what the keywords made of a refusal that was
  // none: only the depth answer is kept.
  EvaluationResult overrun;
  overrun.valid = false;
  overrun.errors.push_back(error_description_from_error(
      *reference_overrun_error(instance, path, root.node_location())));
  return overrun;
}

bool CompiledValidator::trace(json::ValueRef instance, TraceCallback callback,
                              bool* overran, const RefusalRequest* refusals) const {
  return base::with_stack(TraceContext::kRunAhead,
                          [&] { return root_trace(instance, callback, overran, refusals); });
}

bool CompiledValidator::root_trace(json::ValueRef instance, TraceCallback callback,
                                   bool* overran, const RefusalRequest* refusals) const {
  TraceContext context;
  // Kept only where the caller asks why: the notes cost nothing on a value that conforms.
  std::optional<ReasonNotes> notes;
  if (refusals != nullptr) context.reasons = &notes.emplace();
  InstancePath path;
  const auto run = [&](TraceCallback to) {
    if (root_set_entry) [[unlikely]] {
      return root_set_entry->trace(root, instance, path, to, context);
    }
    return trace_root_validators(root, instance, path, to, context);
  };
  bool valid;
  if (repeated_places) [[unlikely]] {
    // Copies of one place give the same keyword's event on the same value: one per side.
    // Made at the first event given inside such a node: most values never reach one.
    std::optional<OncePerSide> given;
    const auto once = [&](const TraceEvent& event) {
      if (context.repeated_traces != 0) [[unlikely]] {
        if (!given) given.emplace();
        if (!given->first(event, context.traced_name)) return;
      }
      callback(event);
    };
    valid = run(once) && !context.overran();
  } else {
    valid = run(callback) && !context.overran();
  }
  callback(TraceEvent{path, Location::root(), outcome_of(valid)});
  if (overran != nullptr) *overran = context.overran();
  if (!valid && !context.overran() && refusals != nullptr && refusals->wanted()) {
    ReasonWalk walk(*notes, refusals->refused);
    walk.run(root, instance);
  }
  return valid;
}

}  // namespace quorvela::tessaly
