#include "tessaly/keywords/ref.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/stack.h"
#include "base/text.h"
#include "tessaly-referencing/path.h"
#include "tessaly/evaluated_flags.h"
#include "tessaly/keywords/conditional.h"
#include "tessaly/places.h"
#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

using referencing::SharedUri;

SharedUri resolve_or_error(const CompileContext& context, std::string_view reference,
                           BoxedError& error) {
  auto r = referencing::resolve_against_base(context.registry(), context.base_uri(), reference);
  if (!r.ok()) {
    error = error_from_referencing(std::move(r).error());
    return nullptr;
  }
  return std::move(r).value();
}

std::unique_ptr<KeywordValidator> make_ref(std::unique_ptr<KeywordValidator> target,
                                           Location relative, Location location,
                                           Location target_location,
                                           std::optional<Location> reached = {},
                                           bool in_place = false) {
  if (in_place) {
    return std::make_unique<PlaceRefValidator>(std::move(target), std::move(relative),
                                               std::move(location), std::move(target_location));
  }
  return std::make_unique<RefValidator>(std::move(target), std::move(relative),
                                        std::move(location), std::move(target_location),
                                        std::move(reached));
}

// Where a target stands in its document, where that is not its pointer: an embedded resource
// named by its identifier, one found through an anchor (a fragment that is no pointer), or by a
// pointer read in an embedded resource, so that trace reports the target's own event where the
// target stands, however the reference spells it; none otherwise.
std::optional<Location> reached_target_place(const CompileContext& context,
                                             const referencing::Uri& uri,
                                             const referencing::Resolved& resolved,
                                             const Location& target_pointer) {
  if (!uri.has_fragment() || uri.fragment().empty()) {
    // A resource by its identifier: an embedded resource stands at a place of the document as a
    // pointer to it would name it (the root's own event is the call's).
    if (resolved.contents.id() == context.shared().root_schema.id()) return std::nullopt;
    Location placed = place_reference_target(context, resolved, Location::root());
    if (placed.is_root()) return std::nullopt;
    return placed;
  }
  if (uri.fragment().front() != '/') {
    return place_reference_target(context, resolved, Location::root());
  }
  if (!resolved.pointer_resource ||
      resolved.pointer_resource->id() == context.shared().root_schema.id()) {
    return std::nullopt;
  }
  Location placed = place_reference_target(context, resolved, target_pointer);
  if (placed == target_pointer) return std::nullopt;
  return placed;
}

// Compiles a resolved target in place: the target context and the node. A node still being
// compiled at the target's place under the same scope (the root, or a subschema, that the
// reference leads back to) is the target already: `pending` is set to it and no node is built.
NodeResult compile_target(const CompileContext& context, const referencing::Resolved& resolved,
                          const Location& target_pointer, const SharedUri& target_uri,
                          base::Ref<PendingTarget>& pending) {
  referencing::VocabularySet vocabularies = referencing::find_vocabularies_for_uri(
      context.registry(), resolved.resolver.base()->text(), resolved.draft, resolved.contents);
  CompileContext target = init_reference_context(context, resolved, resolved.draft,
                                                 std::move(vocabularies), target_pointer);
  pending = pending_node_at(target, resolved.contents);
  if (pending) return SchemaNode();
  return compile_schema_node(target, resolved.contents, target_uri);
}

}  // namespace

Location place_reference_target(const CompileContext& context,
                                const referencing::Resolved& resolved,
                                const Location& target_pointer) {
  // A pointer is read in the resource the reference names, which the lookup's base is not where
  // the pointer went on into an embedded resource.
  json::ValueRef resource_root;
  if (!target_pointer.is_root() && resolved.pointer_resource) {
    resource_root = *resolved.pointer_resource;
  } else {
    const referencing::ResourceEntry* resource =
        referencing::registry_get_resource(context.registry(), resolved.resolver.base()->text());
    if (resource == nullptr) return target_pointer;
    resource_root = resource->contents;
  }
  SharedCompileState& shared = context.shared();
  Location in_resource = target_pointer;
  // An anchor, or no fragment at all: the target is wherever the lookup found it.
  if (target_pointer.is_root()) {
    if (const Location* at = object_location(shared, resource_root, resolved.contents)) {
      in_resource = *at;
    }
  }
  // A resource of another document begins at that document's root, as far as locations go.
  const Location* resource_at = object_location(shared, shared.root_schema, resource_root);
  if (resource_at == nullptr || resource_at->is_root()) return in_resource;
  return Location::from_text(std::string(resource_at->text()) +
                             std::string(in_resource.text()));
}

CompileContext init_reference_context(const CompileContext& context,
                                      const referencing::Resolved& resolved,
                                      referencing::Draft draft,
                                      referencing::VocabularySet vocabularies,
                                      const Location& target_pointer) {
  base::Ref<const json::Document> document =
      resolved.contents.document() ? resolved.contents.document() : context.document();
  // Evaluation paths inside the target start at the target itself.
  Location location = place_reference_target(context, resolved, target_pointer);
  return init_reference_context(context, resolved.resolver, draft, std::move(vocabularies),
                                location, std::move(document));
}

// ---------------------------------------------------------------- validators

// A target on no cycle of references on one value runs once per value: when it is tabled (another
// path can meet the pair) its verdict is kept and answers every further path; otherwise nothing
// else can meet the pair, and it is simply run. A target of a set goes through the set's SetSolve
// on the value (cycle_sets.h): inside the set's rounds a reference reads the answer being
// computed; otherwise the set is decided and its members' bodies reported once, after it settled.
//
// trace reports a pair's target events once per call; iter_errors and evaluate list a failing
// pair's errors once (a pair met again adds none); validate, which gives one error, walks a pair
// known invalid again to its first error.

namespace {

// Past the nesting bound (TraceContext::may_nest_run, the same for every operation and thread), a
// reference run gives up; the call keeps the overrun and answers with the depth answer.
bool too_deep(const TraceContext& context) noexcept { return !context.may_nest_run(); }

// The event at a target's own place, given the target's traced_as() marks: where the place has
// another node (repeated), the copies' events there are kept once per value and side, as those
// given inside them; where it stands in place inside another schema too, the keyword that applies
// it there reports it as well, and the value counts there once per side, whichever came first.
// A marked place is rare: its handling is kept out of the path of every reference's event.
[[gnu::noinline]] void report_marked_target_place(const TraceEvent& event, std::uint8_t marks,
                                                  const SchemaNodeInner& target,
                                                  json::ValueRef instance, TraceCallback callback,
                                                  TraceContext& context) {
  // A copy of the place under another scope may stand in place where this one does not.
  if ((marks & (SchemaNodeInner::kTraceInPlace | SchemaNodeInner::kTraceRepeated)) &&
      !context.first_place_event(TraceContext::place_identity(target, event.location),
                                 instance.id(), event.outcome)) {
    return;
  }
  const TraceContext::RepeatedTrace inside(context,
                                           (marks & SchemaNodeInner::kTraceRepeated) ? 1 : 0);
  callback(event);
}

[[gnu::always_inline]] inline void report_target_place(const TraceEvent& event,
                                                       const SchemaNodeInner& target,
                                                       json::ValueRef instance,
                                                       TraceCallback callback,
                                                       TraceContext& context) {
  const std::uint8_t marks = target.traced_as();
  if (marks != 0) [[unlikely]] {
    report_marked_target_place(event, marks, target, instance, callback, context);
  } else {
    callback(event);
  }
}

// A run's body on a stack that holds it: where the one the run begins on is short, the body runs
// on a segment of its own, so the nesting a call reaches never depends on its thread. A run with
// room compares its frame with the call's own record of the stack, and calls nothing.
template <typename Body>
[[gnu::always_inline]] inline decltype(auto) on_room(TraceContext& context, Body&& body) {
  return base::with_stack(context.stack_room, body);
}

// One run of a target: counted, nested for the depth bound, and the scope of the verdicts its
// body remembers. A run that only decides its pair (DecidingRun) in an operation that reports may
// be followed by a walk of the same pair (anyOf and oneOf ask a branch's verdict before they
// list it), which runs the body again: the verdicts the deciding run remembered are kept in the
// call's table of decided pairs, so that the walk finds them instead of deciding them again,
// level after level.
template <bool kDecides = false>
class Run {
 public:
  explicit Run(TraceContext& context) noexcept
      : context_(context),
        outer_from_(context.remembered_from),
        size_(context.remembered.size()) {
    ++context_.depth;
    ++context_.runs;
    context_.remembered_from = size_;
  }
  [[gnu::always_inline]] inline ~Run() {
    --context_.depth;
    if constexpr (kDecides) {
      if (context_.reporting && context_.remembered.size() > size_) [[unlikely]] {
        keep_remembered();
      }
    }
    context_.remembered.truncate(size_);
    context_.remembered_from = outer_from_;
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

 private:
  // Keeping them saves a later run the work only: where memory runs out, what is not kept is
  // decided again, and the run still ends as it should (it ends in a destructor).
  [[gnu::noinline]] void keep_remembered() noexcept {
    context_.kept_scoped = true;
    try {
      for (std::size_t i = size_; i < context_.remembered.size(); ++i) {
        const TraceContext::Remembered& r = context_.remembered[i];
        context_.decided_only().keep(r.id, VerdictTable::hash(r.id), r.valid);
      }
    } catch (const std::bad_alloc&) {
    }
  }

  TraceContext& context_;
  std::size_t outer_from_;
  std::size_t size_;
};

// A run that only decides its pair.
using DecidingRun = Run<true>;

// What a call knows of a pair: its verdict, and whether the operation walked it already (its
// events or errors given).
struct Known {
  bool decided = false;
  bool valid = false;
  bool reported = false;
};

[[gnu::always_inline]] inline Known known(TraceContext& context, const TraceIdentity& id,
                                          std::uint64_t hash) {
  const VerdictTable::Found walked = context.table().find(id, hash);
  if (walked.decided) return Known{true, walked.valid, context.reporting};
  if (!context.reporting) return {};
  const VerdictTable::Found decided = context.decided_only().find(id, hash);
  return Known{decided.decided, decided.valid, false};
}

// Keeps a pair's verdict, with the pairs walked when `walked`.
void keep(TraceContext& context, const TraceIdentity& id, std::uint64_t hash, bool valid,
          bool walked) {
  (walked || !context.reporting ? context.table() : context.decided_only()).keep(id, hash, valid);
}

// A set opened by the call that first met it on a value: decided there, and closed when that
// call ends, its members' verdicts kept in the table.
//
// Closing keeps what the set settled, which may need memory: where that fails, the set still
// closes and the failure goes on; where the call is failing already (an exception unwinds
// through it), it only closes. No call is made while an exception unwinds (no destructor
// validates), so any exception in flight at the close is the call's own.
class OwnedSolve {
 public:
  OwnedSolve(TraceContext& context, const CycleSet* set, json::ValueRef instance)
      : context_(context), solve_(context.push_solve(set, instance)), run_(context) {}
  ~OwnedSolve() noexcept(false) {
    struct Close {
      OwnedSolve& owned;
      ~Close() {
        owned.context_.member_evaluations += owned.solve_.evaluations;
        owned.context_.set_rounds += owned.solve_.rounds;
        owned.context_.most_set_rounds =
            std::max<std::uint64_t>(owned.context_.most_set_rounds, owned.solve_.rounds);
        owned.context_.pop_solve();
      }
    } close{*this};
    if (std::uncaught_exceptions() != 0) return;
    solve_.for_each_settled([&](const void* identity, bool valid, bool reported) {
      const TraceIdentity id{identity, solve_.value_id()};
      keep(context_, id, VerdictTable::hash(id), valid, reported);
    });
    if (solve_.has_settled_annotations()) {
      context_.walk_answers().keep_settled(solve_.set(), solve_.value_id(),
                                           solve_.settled_annotations());
    }
  }
  OwnedSolve(const OwnedSolve&) = delete;
  OwnedSolve& operator=(const OwnedSolve&) = delete;
  SetSolve& solve() noexcept { return solve_; }

 private:
  TraceContext& context_;
  SetSolve& solve_;
  Run<> run_;
};

// An OwnedSolve opened on first need, closed with its holder. Not a std::optional: closing may
// throw (OwnedSolve), and std::optional's destructor may not.
class MaybeOwnedSolve {
 public:
  MaybeOwnedSolve() noexcept {}
  ~MaybeOwnedSolve() noexcept(false) {
    if (engaged_) {
      engaged_ = false;
      std::destroy_at(get());
    }
  }
  MaybeOwnedSolve(const MaybeOwnedSolve&) = delete;
  MaybeOwnedSolve& operator=(const MaybeOwnedSolve&) = delete;
  explicit operator bool() const noexcept { return engaged_; }
  OwnedSolve& emplace(TraceContext& context, const CycleSet* set, json::ValueRef instance) {
    std::construct_at(get(), context, set, instance);
    engaged_ = true;
    return *get();
  }

 private:
  OwnedSolve* get() noexcept { return std::launder(reinterpret_cast<OwnedSolve*>(storage_)); }
  alignas(OwnedSolve) unsigned char storage_[sizeof(OwnedSolve)];
  bool engaged_ = false;
};

// The verdict of a reference to a set's member on the value, as a reporting operation reads it,
// with the solve that holds the member (opened into `owned` when the set was not open).
bool read_member(const SchemaNodeInner& inner, json::ValueRef instance, TraceContext& context,
                 MaybeOwnedSolve& owned, SetSolve*& solve) {
  solve = context.open_solve(inner.cycle_set(), instance.id());
  if (solve == nullptr) {
    solve = &owned.emplace(context, inner.cycle_set(), instance).solve();
  }
  ++context.member_reads;
  return solve->read(inner.member(), context.negated, context);
}

}  // namespace

void read_member_annotations(const CycleSet& set, std::uint32_t member, json::ValueRef value,
                             EvaluatedFlags& flags, TraceContext& context) {
  if (SetSolve* solve = context.open_solve(&set, value.id())) {
    solve->annotations(member, context.negated, context, flags);
    return;
  }
  // Read from outside the set once it has closed on the value: its settled answer.
  if (const WalkAnswers* kept = context.kept_walk_answers()) {
    if (const std::vector<std::uint64_t>* state = kept->settled(&set, value.id())) {
      SetSolve::annotations_of(*state, set.size, member, flags);
      return;
    }
  }
  if (too_deep(context)) return;
  OwnedSolve owned(context, &set, value);
  owned.solve().annotations(member, false, context, flags);
}

namespace {

// Lists a set member's body for an operation that lists errors or output: marked as being
// listed while `list` runs (a member met again inside its own listing adds nothing), read
// positively from its start, on a stack that holds it as a run's body, and marked as reported
// after.
template <typename List>
auto list_member(SetSolve& solve, std::uint32_t member, TraceContext& context, List&& list) {
  const std::uint8_t marks = solve.marks(member);
  solve.set_marks(member, SetSolve::kListing);
  const TraceContext::Polarity positive(context, false);
  const SetSolve::Walk walk(solve);
  auto listed = on_room(context, list);
  solve.set_marks(member, marks | (context.unlisted != 0 ? SetSolve::kGivenUnlisted
                                                          : SetSolve::kReported));
  return listed;
}

BoxedError false_schema_error(json::ValueRef instance, const InstancePath& path,
                              const Location& location) {
  return ValidationError::create(ValidationErrorKind::false_schema(), instance,
                                 path_to_location(path), location);
}

// A pair's place in the tables; a scoped target's pairs are looked up in the run's own short
// list instead, and are not hashed. (The marks read here, scoped and tabled, are final before a
// compiled schema is used: SchemaNodeInner.)
[[gnu::always_inline]] inline std::uint64_t hash_of(const SchemaNodeInner& inner,
                                                    const TraceIdentity& id) {
  return inner.scoped() ? 0 : VerdictTable::hash(id);
}

// A scoped pair that the run's list lacks, in an operation that reports: decided by an earlier
// run of its holder that only decided it (see Run), or not known.
[[gnu::noinline]] Known recall_decided(TraceContext& context, const TraceIdentity& id) {
  const VerdictTable::Found decided = context.decided_only().find(id, VerdictTable::hash(id));
  return Known{decided.decided, decided.valid, false};
}

// What a call knows of a pair of a target on no cycle: from the remembered verdicts of the
// innermost run for a scoped target, else from the tables.
[[gnu::always_inline]] inline Known recall(TraceContext& context, const SchemaNodeInner& inner,
                                           const TraceIdentity& id, std::uint64_t hash) {
  if (inner.scoped()) {
    const TraceContext::Remembered* remembered = context.recall(id);
    if (remembered != nullptr) {
      return Known{true, remembered->valid, remembered->walked && context.reporting};
    }
    if (!context.kept_scoped) [[likely]] return {};
    return recall_decided(context, id);
  }
  return known(context, id, hash);
}

// Keeps a pair's verdict after its run, given what was known of it before (`before`).
[[gnu::always_inline]] inline void remember(TraceContext& context, const SchemaNodeInner& inner,
                                            const TraceIdentity& id, std::uint64_t hash,
                                            const Known& before, bool valid, bool walked) {
  if (!inner.scoped()) {
    keep(context, id, hash, valid, walked);
  } else if (before.decided) {
    context.remember(id, valid, walked);
  } else {
    // Not in the run's list before the run, and what the run added went with it.
    context.remembered.push(TraceContext::Remembered{id, valid, walked});
  }
}

// trace's answer for a pair it does not walk: the verdict of a pair walked already (its target's
// events for the value were reported then), or the depth bound's refusal.
std::optional<bool> unwalked_answer(const Known& found, const TraceContext& context) {
  if (found.reported) return found.valid;
  if (too_deep(context)) return false;
  return std::nullopt;
}

// A reference call's pair: its target and value, and whether the target keeps its verdicts (with
// the pair's hash and what is known when it does).
struct Pair {
  const SchemaNodeInner& inner;
  TraceIdentity id;
  std::uint64_t hash;
  bool tabled;
  Known found;
};

Pair pair_of(const SchemaNodeInner& inner, json::ValueRef instance, TraceContext& context) {
  ++context.reference_calls;
  const TraceIdentity id{&inner, instance.id()};
  if (!inner.tabled()) return Pair{inner, id, 0, false, Known{}};
  const std::uint64_t hash = hash_of(inner, id);
  return Pair{inner, id, hash, true, recall(context, inner, id, hash)};
}

}  // namespace

namespace {

// A reference's reading of a member of the set open on its value.
bool read_open(SetSolve& solve, const SchemaNodeInner& inner, TraceContext& context) {
  ++context.member_reads;
  return solve.read(inner.member(), context.negated, context);
}

}  // namespace

template <typename Target, bool kInPlace>
std::optional<bool> ReferenceValidatorBase<Target, kInPlace>::read_open_member(
    json::ValueRef instance, TraceContext& context) const {
  if (settled_ != nullptr) return settled_->settled_verdict(instance);
  const SchemaNodeInner& inner = target_inner();
  const CycleSet* set = inner.cycle_set();
  SetSolve* solve = set != nullptr ? context.open_solve(set, instance.id()) : nullptr;
  if (solve == nullptr) return std::nullopt;
  ++context.reference_calls;
  return read_open(*solve, inner, context);
}

template <typename Target, bool kInPlace>
bool ReferenceValidatorBase<Target, kInPlace>::is_valid(json::ValueRef instance,
                                                        TraceContext& context) const {
  // A target the value's kind settles costs less than any lookup, and counts nothing.
  if (settled_ != nullptr) return settled_->settled_verdict(instance);
  ++context.reference_calls;
  const SchemaNodeInner& inner = target_inner();
  if (const CycleSet* set = inner.cycle_set()) [[unlikely]] {
    if (SetSolve* solve = context.open_solve(set, instance.id())) {
      return read_open(*solve, inner, context);
    }
    const TraceIdentity id{&inner, instance.id()};
    const Known found = known(context, id, VerdictTable::hash(id));
    if (found.decided) return found.valid;
    if (too_deep(context)) return false;
    OwnedSolve owned(context, set, instance);
    return owned.solve().decide(inner.member(), context);
  }
  if (!inner.tabled()) {
    if (too_deep(context)) return false;
    const DecidingRun run(context);
    return on_room(context, [&] { return target_validator().is_valid(instance, context); });
  }
  const TraceIdentity id{&inner, instance.id()};
  const std::uint64_t hash = hash_of(inner, id);
  const Known found = recall(context, inner, id, hash);
  if (found.decided) return found.valid;
  if (too_deep(context)) return false;
  bool valid;
  {
    const DecidingRun run(context);
    valid = on_room(context, [&] { return target_validator().is_valid(instance, context); });
  }
  remember(context, inner, id, hash, found, valid, false);
  return valid;
}

template <typename Target, bool kInPlace>
bool ReferenceValidatorBase<Target, kInPlace>::trace(json::ValueRef instance,
                                                     const InstancePath& path,
                                                     TraceCallback callback,
                                                     TraceContext& context) const {
  ++context.reference_calls;
  const SchemaNodeInner& inner = target_inner();
  if (inner.cycle_set() != nullptr) [[unlikely]] {
    return trace_member(instance, path, callback, context);
  }
  // The target's body traced on the value as a run of its own.
  const auto walk_target = [&] {
    const Run<> run(context);
    return on_room(context,
                   [&] { return target_validator().trace(instance, path, callback, context); });
  };
  bool valid;
  if (!inner.tabled()) {
    if (too_deep(context)) {
      report_site(path, callback, false);
      return false;
    }
    valid = walk_target();
  } else {
    const TraceIdentity id{&inner, instance.id()};
    const std::uint64_t hash = hash_of(inner, id);
    const Known found = recall(context, inner, id, hash);
    if (const std::optional<bool> answer = unwalked_answer(found, context)) {
      report_site(path, callback, *answer);
      if (found.reported) report_place_again(path, *answer, inner, instance, callback, context);
      return *answer;
    }
    valid = walk_target();
    remember(context, inner, id, hash, found, valid, true);
  }
  if (!valid) [[unlikely]] note_target_failure(context, inner, instance);
  report_site(path, callback, valid);
  // The root's own event on the value the call began with is the call's (CompiledValidator::
  // trace), given once after its walk; a value the reference brought to the root from inside
  // (a tree's child through the root's dynamic anchor) counts there like at any other target.
  if (!reached_location_.is_root() || (!kInPlace && !path.is_root())) {
    report_target_place(TraceEvent{path, reached_location_, outcome_of(valid)}, inner, instance,
                        callback, context);
  }
  return valid;
}

// A member of a set: the set is decided on the value, and every member its walks meet is queued
// and walked once by the call that opened the set, after it settled, so that each member's
// keywords count the value once, on the side of the settled answers, and no walk of one member
// nests inside another's.
namespace {

// The walk of a set's queued members by the call that opened the set on the value: each member's
// body traced once, in the order met, on the side of its harsh answer, then the event of the
// reference that reached it (none for the root). `after_body(i, next)` runs after each body. A
// body is read positively from its start, but for a member that is only a reference standing
// under a not in another member's body (CycleSet::negated_walks): it is read negatively, as its
// holder reads it in place.
template <typename AfterBody>
void trace_queued_members(SetSolve& solve, const CycleSet& set, json::ValueRef instance,
                          const InstancePath& path, TraceCallback callback, TraceContext& context,
                          AfterBody&& after_body) {
  const TraceContext::Polarity positive(context, false);
  const SetSolve::Walk walk(solve);
  // Null in most sets: no member is walked negatively.
  const std::uint8_t* negated = set.negated_walks.empty() ? nullptr : set.negated_walks.data();
  for (std::size_t i = 0; i < solve.queue().size(); ++i) {
    const SetSolve::Queued next = solve.queue()[i];
    solve.set_marks(next.member, SetSolve::kReported);
    const bool answer = solve.harsh(next.member);
    if (!answer) [[unlikely]] note_target_failure(context, *set.members[next.member], instance);
    // Set by hand, not by a Polarity per member, as the loop meets every member of a large set;
    // `positive` restores it should a walk throw.
    const bool flip = negated != nullptr && negated[next.member] != 0;
    if (flip) [[unlikely]] context.negated = true;
    on_room(context, [&] { return next.runner->trace(instance, path, callback, context); });
    if (flip) [[unlikely]] context.negated = false;
    after_body(i, next);
    // None for a member queued by a reference that stands in place, nor for the root on the
    // value the call began with (the call gives that event); the root reached on a value from
    // inside counts there like any other target.
    if (next.target_location != nullptr &&
        (!next.target_location->is_root() || !path.is_root())) {
      report_target_place(TraceEvent{path, *next.target_location, outcome_of(answer)},
                          *set.members[next.member], instance, callback, context);
    }
  }
}

}  // namespace

template <typename Target, bool kInPlace>
bool ReferenceValidatorBase<Target, kInPlace>::trace_member(json::ValueRef instance,
                                                            const InstancePath& path,
                                                            TraceCallback callback,
                                                            TraceContext& context) const {
  const SchemaNodeInner& inner = target_inner();
  const std::uint32_t member = inner.member();
  SetSolve* solve = context.open_solve(inner.cycle_set(), instance.id());
  MaybeOwnedSolve owned;
  if (solve == nullptr) {
    const TraceIdentity id{&inner, instance.id()};
    const Known found = known(context, id, VerdictTable::hash(id));
    if (const std::optional<bool> answer = unwalked_answer(found, context)) {
      report_site(path, callback, *answer);
      if (found.reported) report_place_again(path, *answer, inner, instance, callback, context);
      return *answer;
    }
    solve = &owned.emplace(context, inner.cycle_set(), instance).solve();
  }
  ++context.member_reads;
  const bool valid = solve->read(member, context.negated, context);
  bool queued = false;
  if (!(solve->marks(member) & (SetSolve::kQueued | SetSolve::kReported))) {
    // A member walked when the set was open on the value before is not walked again.
    const TraceIdentity id{&inner, instance.id()};
    if (owned || !known(context, id, VerdictTable::hash(id)).reported) {
      solve->set_marks(member, solve->marks(member) | SetSolve::kQueued);
      solve->queue().push(SetSolve::Queued{member, kInPlace ? nullptr : &reached_location_,
                                           &target_validator()});
      queued = true;
    } else {
      solve->set_marks(member, solve->marks(member) | SetSolve::kReported);
    }
  }
  // A member queued or walked through another reference, or in place, gives the event at its
  // place there.
  if (!queued && !owned) {
    report_place_again(path, solve->harsh(member), inner, instance, callback, context);
  }
  if (!owned) {
    report_site(path, callback, valid);
    return valid;
  }
  // The call that opened the set walks every member queued, its own first.
  trace_queued_members(*solve, *inner.cycle_set(), instance, path, callback, context,
                       [&](std::size_t i, const SetSolve::Queued& next) {
                         if (i == 0 && next.member == member) report_site(path, callback, valid);
                       });
  if (solve->queue().empty() || solve->queue()[0].member != member) {
    report_site(path, callback, valid);
  }
  return valid;
}

template <typename Target, bool kInPlace>
ErrorIterator ReferenceValidatorBase<Target, kInPlace>::iter_errors(json::ValueRef instance,
                                                                    const InstancePath& path,
                                                                    const EvaluationScope* scope,
                                                                    TraceContext& context) const {
  const Pair pair = pair_of(target_inner(), instance, context);
  const auto& [inner, id, hash, tabled, found] = pair;
  if (tabled) {
    if (found.decided && found.valid) return {};
    if (found.reported) {
      // Its errors were listed where the pair was first met.
      ++context.skipped;
      return {};
    }
  }
  if (too_deep(context)) {
    return ErrorIterator::one(reference_overrun_error(instance, path, location_));
  }
  EvaluationScope within(relative_location_, target_location_, scope);
  const EvaluationScope* under = target_scope(within, scope);
  if (inner.cycle_set() != nullptr) [[unlikely]] {
    MaybeOwnedSolve owned;
    SetSolve* solve = nullptr;
    if (read_member(inner, instance, context, owned, solve)) return {};
    const std::uint32_t member = inner.member();
    if (solve->marks(member) & (SetSolve::kListing | SetSolve::kReported)) {
      ++context.skipped;
      return {};
    }
    ErrorIterator errors = list_member(*solve, member, context, [&] {
      return target_validator().iter_errors(instance, path, under, context);
    });
    if (errors.remaining() == 0) ++context.skipped;
    return errors;
  }
  const std::uint64_t skipped = context.skipped;
  ErrorIterator errors;
  {
    const Run<> run(context);
    errors = on_room(
        context, [&] { return target_validator().iter_errors(instance, path, under, context); });
  }
  if (tabled) {
    // A list found empty means a valid value unless a pair met again was skipped inside it.
    const bool valid = errors.remaining() == 0 &&
                       (context.skipped == skipped ||
                        on_room(context, [&] {
                          return target_validator().is_valid(instance, context);
                        }));
    remember(context, inner, id, hash, found, valid, context.unlisted == 0);
  }
  return errors;
}

template <typename Target, bool kInPlace>
BoxedError ReferenceValidatorBase<Target, kInPlace>::validate(json::ValueRef instance,
                                                              const InstancePath& path,
                                                              const EvaluationScope* scope,
                                                              TraceContext& context) const {
  const Pair pair = pair_of(target_inner(), instance, context);
  const auto& [inner, id, hash, tabled, found] = pair;
  if (tabled && found.decided && found.valid) return nullptr;
  if (too_deep(context)) return reference_overrun_error(instance, path, location_);
  EvaluationScope within(relative_location_, target_location_, scope);
  const EvaluationScope* under = target_scope(within, scope);
  if (inner.cycle_set() != nullptr) [[unlikely]] {
    MaybeOwnedSolve owned;
    SetSolve* solve = nullptr;
    if (read_member(inner, instance, context, owned, solve)) return nullptr;
    const std::uint32_t member = inner.member();
    BoxedError error;
    // The first error of the member's listing, where a member met again while it is being
    // listed adds nothing: the first failure in evaluation order that is the member's own.
    if (!(solve->marks(member) & SetSolve::kListing)) {
      error = list_member(*solve, member, context, [&] {
        return target_validator().iter_errors(instance, path, under, context).next();
      });
    }
    if (error == nullptr) error = false_schema_error(instance, path, location_);
    return error;
  }
  BoxedError error;
  {
    const DecidingRun run(context);
    error = on_room(context,
                    [&] { return target_validator().validate(instance, path, under, context); });
  }
  if (tabled && !found.decided) remember(context, inner, id, hash, found, error == nullptr, false);
  return error;
}

template <typename Target, bool kInPlace>
EvaluationResult ReferenceValidatorBase<Target, kInPlace>::evaluate(json::ValueRef instance,
                                                                    const InstancePath& path,
                                                                    const EvaluationScope* scope,
                                                                    TraceContext& context) const {
  const Pair pair = pair_of(target_inner(), instance, context);
  const auto& [inner, id, hash, tabled, found] = pair;
  // Its output was given where the pair was first met; inside an evaluation whose failing output
  // is dropped, a pair decided already is not listed again there either.
  if (tabled && (found.reported || (found.decided && context.unlisted != 0))) {
    EvaluationResult given;
    given.valid = found.valid;
    // A member of a set open on the value again (its walks for report) is read as the set reads
    // it, by the reading's polarity: a negative reading takes the lenient answer, not the final.
    if (inner.cycle_set() != nullptr) [[unlikely]] {
      if (SetSolve* solve = context.open_solve(inner.cycle_set(), instance.id())) {
        ++context.member_reads;
        given.valid = solve->read(inner.member(), context.negated, context);
      }
    }
    return given;
  }
  if (too_deep(context)) {
    EvaluationResult overrun;
    overrun.valid = false;
    overrun.errors.push_back(
        error_description_from_error(*reference_overrun_error(instance, path, location_)));
    return overrun;
  }
  EvaluationScope within(relative_location_, target_location_, scope);
  const EvaluationScope* under = target_scope(within, scope);
  if (inner.cycle_set() != nullptr) [[unlikely]] {
    MaybeOwnedSolve owned;
    SetSolve* solve = nullptr;
    const bool valid = read_member(inner, instance, context, owned, solve);
    const std::uint32_t member = inner.member();
    EvaluationResult result;
    const std::uint8_t given = SetSolve::kListing | SetSolve::kReported |
                               (context.unlisted != 0 ? SetSolve::kGivenUnlisted : 0);
    if (!(solve->marks(member) & given)) {
      result = list_member(*solve, member, context, [&] {
        return target_validator().evaluate(instance, path, under, context);
      });
    }
    result.valid = valid;
    return result;
  }
  EvaluationResult result;
  {
    const Run<> run(context);
    result = on_room(context,
                     [&] { return target_validator().evaluate(instance, path, under, context); });
  }
  if (tabled) remember(context, inner, id, hash, found, result.valid, context.unlisted == 0);
  return result;
}

// A pair this reference did not walk (walked before, in place or through another reference, for
// another of the place's lines: an items keyword's walk of every item gives the array's event,
// not the item's): where its target also stands in place, the value still counts once on the
// place's own line.
template <typename Target, bool kInPlace>
void ReferenceValidatorBase<Target, kInPlace>::report_place_again(
    const InstancePath& path, bool valid, const SchemaNodeInner& inner, json::ValueRef instance,
    TraceCallback callback, TraceContext& context) const {
  if (!(inner.traced_as() & SchemaNodeInner::kTraceInPlace) || reached_location_.is_root())
      [[likely]] {
    return;
  }
  report_marked_target_place(TraceEvent{path, reached_location_, outcome_of(valid)},
                             inner.traced_as(), inner, instance, callback, context);
}

// The event of the reference itself, after its target's, for every path: each reference is a
// keyword of its own, which sees the value once.
template <typename Target, bool kInPlace>
void ReferenceValidatorBase<Target, kInPlace>::report_site(const InstancePath& path,
                                                           TraceCallback callback,
                                                           bool valid) const {
  if constexpr (!kInPlace) callback(TraceEvent{path, location_, outcome_of(valid)});
}

template <typename Target, bool kInPlace>
void ReferenceValidatorBase<Target, kInPlace>::reasons(json::ValueRef instance,
                                                       ReasonWalk& walk) const {
  // A `false` target refuses at the place trace reports for it: where the reference reached it,
  // or, in place, the place itself.
  walk.target(target_inner(), kInPlace ? target_validator().location() : reached_location_,
              instance);
}

template <typename Target, bool kInPlace>
bool ReferenceValidatorBase<Target, kInPlace>::reason_children(
    FunctionRef<void(const SchemaNode&)> visit) const {
  return target_validator().reason_children(visit);
}

template class ReferenceValidatorBase<std::unique_ptr<KeywordValidator>>;
template class ReferenceValidatorBase<SchemaNode>;
template class ReferenceValidatorBase<std::unique_ptr<KeywordValidator>, true>;
template class ReferenceValidatorBase<SchemaNode, true>;

// ---------------------------------------------------------------- the root's own set

// The value enters the root's node as a reference to it would, with no event or evaluation path
// of a reference: the set is opened on the value, decided, and the root's body reported once.

namespace {

bool enter_set_is_valid(const SchemaNode& root, json::ValueRef instance, TraceContext& context) {
  const SchemaNodeInner& inner = *root.inner();
  OwnedSolve owned(context, inner.cycle_set(), instance);
  return owned.solve().decide(inner.member(), context);
}

BoxedError enter_set_validate(const SchemaNode& root, json::ValueRef instance,
                              const InstancePath& path, TraceContext& context) {
  MaybeOwnedSolve owned;
  SetSolve* solve = nullptr;
  if (read_member(*root.inner(), instance, context, owned, solve)) return nullptr;
  BoxedError error = list_member(*solve, root.inner()->member(), context, [&] {
    return root.iter_errors(instance, path, nullptr, context).next();
  });
  if (error == nullptr) error = false_schema_error(instance, path, root.node_location());
  return error;
}

ErrorIterator enter_set_iter_errors(const SchemaNode& root, json::ValueRef instance,
                                    const InstancePath& path, TraceContext& context) {
  MaybeOwnedSolve owned;
  SetSolve* solve = nullptr;
  if (read_member(*root.inner(), instance, context, owned, solve)) return {};
  return list_member(*solve, root.inner()->member(), context,
                     [&] { return root.iter_errors(instance, path, nullptr, context); });
}

EvaluationResult enter_set_evaluate(const SchemaNode& root, json::ValueRef instance,
                                    const InstancePath& path, TraceContext& context) {
  MaybeOwnedSolve owned;
  SetSolve* solve = nullptr;
  const bool valid = read_member(*root.inner(), instance, context, owned, solve);
  EvaluationResult result = list_member(*solve, root.inner()->member(), context, [&] {
    return root.evaluate(instance, path, nullptr, context);
  });
  result.valid = valid;
  return result;
}

bool enter_set_trace(const SchemaNode& root, json::ValueRef instance, const InstancePath& path,
                     TraceCallback callback, TraceContext& context) {
  const SchemaNodeInner& inner = *root.inner();
  OwnedSolve owned(context, inner.cycle_set(), instance);
  SetSolve& solve = owned.solve();
  ++context.member_reads;
  const bool valid = solve.read(inner.member(), false, context);
  solve.set_marks(inner.member(), solve.marks(inner.member()) | SetSolve::kQueued);
  solve.queue().push(SetSolve::Queued{inner.member(), &Location::root(), &root});
  // The root's body first, then every member its walks met, each once.
  trace_queued_members(solve, *inner.cycle_set(), instance, path, callback, context,
                       [](std::size_t, const SetSolve::Queued&) {});
  return valid;
}

}  // namespace

const RootSetEntry kRootSetEntry{enter_set_is_valid, enter_set_validate, enter_set_iter_errors,
                                 enter_set_evaluate, enter_set_trace};

// ---------------------------------------------------------------- compile helpers

BoxedError expected_string_error(const Location& location, std::string_view keyword,
                                 json::ValueRef value) {
  Location at = location_join(location, keyword);
  return ValidationError::create(ValidationErrorKind::type(JsonType::String), value, at, at,
                                 EvaluationPath::ready(at));
}

Location location_relative_to_resource(const CompileContext& context) {
  const Location& location = context.location();
  const Location& base = context.resource_base();
  QV_CHECK(location.starts_with(base.text()), "location must start with resource_base");
  if (base.is_root()) return location;
  return Location::from_text(location.text().substr(base.size()));
}

Location uri_fragment_pointer(const referencing::Uri& uri) {
  if (!uri.has_fragment()) return Location::root();
  std::string_view fragment = uri.fragment();
  if (fragment.empty() || fragment.front() != '/') return Location::root();
  // The location names the target even where its pointer is not UTF-8 once decoded: such bytes
  // show as U+FFFD.
  const std::string decoded = base::percent_decode(fragment);
  std::string text;
  base::utf8_replace_invalid(decoded, text);
  return Location::from_text(text);
}

namespace {

// The URI a reference's target is known by among compiled targets: the reference's own, unless
// its lookup chose a dynamic anchor's declaration over the scope. That one is named by its
// declaring resource's anchor, so that scopes which choose different declarations keep different
// targets while their scopes carry only what each target reads.
SharedUri target_key_uri(const CompileContext& context, const SharedUri& target,
                         const referencing::Resolved& resolved) {
  if (resolved.dynamic_anchor.empty() || !resolved.resolver.base()) return target;
  SharedCompileState& shared = context.shared();
  std::string& key = shared.anchor_key;
  const auto cell = reinterpret_cast<std::uintptr_t>(resolved.resolver.base().get());
  key.assign(reinterpret_cast<const char*>(&cell), sizeof cell);
  key.append(resolved.dynamic_anchor);
  if (auto known = shared.anchor_target_uris.find(key); known != shared.anchor_target_uris.end()) {
    return known->second.second;
  }
  std::string fragment = "#";
  referencing::push_percent_encoded_fragment(resolved.dynamic_anchor, fragment);
  auto uri = referencing::resolve_against_base(context.registry(), resolved.resolver.base(),
                                               fragment);
  if (!uri.ok()) return target;
  shared.anchor_target_uris.emplace(key, std::make_pair(resolved.resolver.base(), uri.value()));
  return std::move(uri).value();
}

// The target of a reference that closes a cycle: the PendingTarget of a target whose
// compilation under `key` has begun and not ended, else null. Only the same scope closes the
// cycle: under another one the target's dynamic references may resolve elsewhere.
std::unique_ptr<KeywordValidator> cycle_target_of(const SharedCompileState& shared,
                                                  const TargetKey& key) {
  auto pending = shared.pending_by_uri.find(key);
  if (pending == shared.pending_by_uri.end()) return nullptr;
  return std::make_unique<PendingTargetValidator>(pending->second);
}

// compile_pending_reference for a reference already resolved to `target`, whose lookup gives
// the target's resolver `looked_up` (its scope narrowed): the key is the dynamic scope the target
// is compiled under, not the scope of the context that refers to it (entering another resource
// extends it).
std::unique_ptr<KeywordValidator> pending_target_of(const CompileContext& context,
                                                    const SharedUri& target,
                                                    const referencing::Resolved& looked_up) {
  SharedCompileState& shared = context.shared();
  const TargetKey key(target_key_uri(context, target, looked_up), looked_up.resolver.scope_ref());
  if (shared.referenced_uris.contains(target->text())) {
    auto node = shared.nodes_by_uri.find(key);
    if (node != shared.nodes_by_uri.end()) return std::make_unique<SchemaNode>(node->second);
  }
  return cycle_target_of(shared, key);
}

// Registers what a reference held by `holder` leads to: a finished node or a pending target.
// `counts_use` when the node was not compiled for this reference; `in_place` for the reference of
// a place standing in place (`holder` is then the place's own object).
void record_target(const CompileContext& context, const void* holder,
                   const KeywordValidator& target, bool counts_use, bool in_place = false) {
  ReferenceRecord record{holder, nullptr, nullptr, counts_use, in_place,
                         context.shared().owner_scope()};
  if (const auto* node = dynamic_cast<const SchemaNode*>(&target)) {
    record.target = node->inner();
  } else if (const auto* pending = dynamic_cast<const PendingTargetValidator*>(&target)) {
    record.pending = pending->target();
    // A cycle back to a node still compiling: what holds the reference stands for that node.
    if (context.shared().spans) context.shared().spans->reached(record.pending.get());
  } else {
    return;
  }
  context.shared().reference_records.push_back(std::move(record));
}

void record_reference(const CompileContext& context, const SharedUri& target) {
  SharedCompileState& shared = context.shared();
  if (!shared.referenced_uris.contains(target->text())) {
    shared.referenced_uris.emplace(target->text());
  }
}

// A reference to the schema object that holds it: the holder holds when its other keywords
// hold (the greatest answer of `A = A and the rest`), so the reference never changes a verdict
// and is_valid never asks it; trace reports it on the holder's verdict, as every reference reports
// its target's. It holds the holder's pending cell, which refers to the node weakly.
class SelfReferenceValidator final : public AcceptingValidator {
 public:
  SelfReferenceValidator(base::Ref<PendingTarget> holder, Location location)
      : holder_(std::move(holder)), location_(std::move(location)) {}

  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    bool valid;
    {
      // The holder's body, read from its start.
      const TraceContext::Polarity positive(context, false);
      valid = holder_->node().is_valid(instance, context);
    }
    callback(TraceEvent{path, location_, outcome_of(valid)});
    return true;
  }
  const Location& location() const noexcept override { return location_; }
  NodeCheck node_check() const noexcept override { return NodeCheck{NodeCheck::Op::Call, 0, this}; }

 private:
  base::Ref<PendingTarget> holder_;
  Location location_;
};

// The pending node of the schema object `holder`, compiling at the context's place, where it is a
// reference target or the root (which the reference then reaches); else null.
base::Ref<PendingTarget> pending_target_of_holder(const CompileContext& context,
                                                  const void* holder) {
  SharedCompileState& shared = context.shared();
  const auto it = shared.pending.find(context.node_key());
  if (it == shared.pending.end()) return nullptr;
  if (it->second == shared.root_pending && shared.root_schema.id() == holder) {
    shared.root_reached = true;
    return it->second;
  }
  const auto targets = shared.pending_targets.find(holder);
  if (targets == shared.pending_targets.end() ||
      std::find(targets->second.begin(), targets->second.end(), it->second.get()) ==
          targets->second.end()) {
    return nullptr;
  }
  return it->second;
}

CompileResult self_reference(const CompileContext& context, std::string_view keyword) {
  const auto holder = context.shared().pending.find(context.node_key());
  if (holder == context.shared().pending.end()) return std::unique_ptr<KeywordValidator>();
  return std::unique_ptr<KeywordValidator>(std::make_unique<SelfReferenceValidator>(
      holder->second, location_join(context.location(), keyword)));
}

// A reference resolved to `resolved` (its scope narrowed), named `target`, held by `holder`: the
// target's node, compiled now or found finished, or the pending target of a cycle.
CompileResult compile_resolved_ref(const CompileContext& context, referencing::Resolved& resolved,
                                   const SharedUri& target, const void* holder, Location relative,
                                   Location location, Location target_pointer,
                                   std::optional<Location> reached, bool in_place) {
  const SharedUri key_uri = target_key_uri(context, target, resolved);
  if (std::unique_ptr<KeywordValidator> pending =
          cycle_target_of(context.shared(), TargetKey(key_uri, resolved.resolver.scope_ref()))) {
    record_target(context, holder, *pending, true, in_place);
    return make_ref(std::move(pending), std::move(relative), std::move(location),
                    std::move(target_pointer), std::move(reached), in_place);
  }
  record_reference(context, target);
  base::Ref<PendingTarget> in_progress;
  NodeResult node = compile_target(context, resolved, target_pointer, key_uri, in_progress);
  if (!node.ok()) return base::err(error_into_owned(std::move(node).error()));
  if (in_progress) {
    auto pending = std::make_unique<PendingTargetValidator>(std::move(in_progress));
    record_target(context, holder, *pending, true, in_place);
    return make_ref(std::move(pending), std::move(relative), std::move(location),
                    std::move(target_pointer), std::move(reached), in_place);
  }
  record_target(context, holder, node.value(), false, in_place);
  if (in_place) {
    return std::unique_ptr<KeywordValidator>(std::make_unique<ResolvedPlaceRefValidator>(
        std::move(node).value(), std::move(relative), std::move(location),
        std::move(target_pointer)));
  }
  return std::unique_ptr<KeywordValidator>(std::make_unique<ResolvedRefValidator>(
      std::move(node).value(), std::move(relative), std::move(location), std::move(target_pointer),
      std::move(reached)));
}

}  // namespace

base::Result<std::unique_ptr<KeywordValidator>, BoxedError> compile_pending_reference(
    const CompileContext& context, std::string_view reference) {
  BoxedError error;
  SharedUri target = resolve_or_error(context, reference, error);
  if (!target) return base::err(std::move(error));
  if (!context.shared().referenced_uris.contains(target->text())) {
    return std::unique_ptr<KeywordValidator>();
  }
  auto resolved = referencing::resolver_lookup(context.resolver(), reference);
  if (!resolved.ok()) return base::err(error_from_referencing(std::move(resolved).error()));
  narrow_lookup_scope(context, resolved.value());
  return pending_target_of(context, target, resolved.value());
}

base::Result<std::monostate, BoxedError> find_compiled_reference(const CompileContext& context,
                                                                 std::string_view reference) {
  BoxedError error;
  SharedUri target = resolve_or_error(context, reference, error);
  if (!target) return base::err(std::move(error));
  record_reference(context, target);
  return std::monostate{};
}

std::unique_ptr<KeywordValidator> box_node_as_ref_target(Location relative_location,
                                                         Location location,
                                                         Location target_location,
                                                         SchemaNode node) {
  return make_ref(std::make_unique<SchemaNode>(std::move(node)), std::move(relative_location),
                  std::move(location), std::move(target_location));
}

CompileContext init_reference_context(const CompileContext& context,
                                      referencing::RegistryResolver resolver,
                                      referencing::Draft draft,
                                      referencing::VocabularySet vocabularies,
                                      const Location& target_pointer,
                                      base::Ref<const json::Document> document) {
  return CompileContext(context.options(), std::move(resolver), std::move(vocabularies),
                        target_pointer, target_pointer, context.shared(), draft,
                        std::move(document));
}

namespace {

// Whether a reference's pointer may be written otherwise than canonically: a percent-escape, or an
// array index with a sign or a leading zero.
bool may_be_uncanonical(std::string_view reference) {
  const std::size_t hash = reference.find('#');
  if (hash == std::string_view::npos) return false;
  const std::string_view fragment = reference.substr(hash + 1);
  if (fragment.find('%') != std::string_view::npos) return true;
  for (std::size_t i = 0; i + 1 < fragment.size(); ++i) {
    if (fragment[i] != '/') continue;
    const char next = fragment[i + 1];
    if (next == '+') return true;
    if (next == '0' && i + 2 < fragment.size() && fragment[i + 2] >= '0' && fragment[i + 2] <= '9') {
      return true;
    }
  }
  return false;
}

// The reference with its pointer written canonically (places.h, canonical_pointer), where that
// differs from how it is written; none otherwise, and where it does not resolve.
std::optional<std::string> canonical_reference(const CompileContext& context,
                                               std::string_view reference) {
  const std::size_t hash = reference.find('#');
  auto decoded = referencing::decode_fragment(reference.substr(hash + 1));
  if (!decoded.ok() || decoded.value().empty() || decoded.value().front() != '/') {
    return std::nullopt;
  }
  auto resolved = referencing::resolver_lookup(context.resolver(), reference);
  if (!resolved.ok() || !resolved.value().pointer_resource) return std::nullopt;
  const std::optional<std::string> pointer =
      canonical_pointer(*resolved.value().pointer_resource, decoded.value());
  if (!pointer) return std::nullopt;
  std::string canonical(reference.substr(0, hash + 1));
  referencing::push_percent_encoded_fragment(*pointer, canonical);
  if (canonical == reference) return std::nullopt;
  return canonical;
}

}  // namespace

CompileResult compile_ref(const CompileContext& context, std::string_view reference,
                          std::string_view keyword, const void* holder) {
  // Two spellings of one pointer name one place: each reaches the target the canonical one does.
  std::optional<std::string> canonical;
  if (may_be_uncanonical(reference)) [[unlikely]] {
    canonical = canonical_reference(context, reference);
    if (canonical) reference = *canonical;
  }
  BoxedError error;
  SharedUri target = resolve_or_error(context, reference, error);
  if (!target) return base::err(std::move(error));

  // The URI of the value that holds the reference: the base with the location as fragment
  // (built directly: resolving it through the registry's cache would fill the cache with one
  // entry per reference site).
  const std::string_view base_text = context.base_uri()->uri().text_without_fragment();
  std::string& current = context.shared().scratch;
  current.assign(base_text.data(), base_text.size());
  current.push_back('#');
  referencing::push_percent_encoded_fragment(context.location().text(), current);
  // A reference to the schema that holds it adds nothing to its verdict, but is a keyword that
  // sees each value the holder sees. Where the holder is a reference target (or the root, once a
  // reference reaches it), the reference is an edge of the reference graph from the holder to
  // itself: a set of one, whose unevaluated keywords give no annotations to its own.
  if (target->text() == current) {
    if (base::Ref<PendingTarget> own = pending_target_of_holder(context, holder)) {
      auto pending = std::make_unique<PendingTargetValidator>(std::move(own));
      record_target(context, holder, *pending, true);
      return make_ref(std::move(pending),
                      location_join(location_relative_to_resource(context), keyword),
                      location_join(context.location(), keyword), context.location());
    }
    return self_reference(context, keyword);
  }
  if (reference.empty() && target->uri().text_without_fragment() == base_text) {
    return std::unique_ptr<KeywordValidator>();
  }

  Location relative = location_join(location_relative_to_resource(context), keyword);
  Location location = location_join(context.location(), keyword);
  Location target_pointer = uri_fragment_pointer(target->uri());

  // A target finished under the same key is shared through compile_schema_node. The key's scope
  // is the part of the lookup's scope the target can read, and the answer that chose the target.
  auto resolved = referencing::resolver_lookup(context.resolver(), reference);
  if (!resolved.ok()) return base::err(error_from_referencing(std::move(resolved).error()));
  narrow_lookup_scope(context, resolved.value());
  std::optional<Location> reached =
      reached_target_place(context, target->uri(), resolved.value(), target_pointer);
  return compile_resolved_ref(context, resolved.value(), target, holder, std::move(relative),
                              std::move(location), std::move(target_pointer), std::move(reached),
                              false);
}

CompileResult compile_place_reference(const CompileContext& context,
                                      referencing::Resolved& resolved, const SharedUri& target,
                                      json::ValueRef place, const Location& relative,
                                      bool resource) {
  narrow_lookup_scope(context, resolved);
  return compile_resolved_ref(context, resolved, target, place.id(), relative, context.location(),
                              resource ? Location::root() : relative, std::nullopt, true);
}

CompileResult compile_ref_keyword(const CompileContext& context, json::ValueRef schema,
                                  json::ValueRef value) {
  if (!value.is_string()) {
    return base::err(expected_string_error(context.location(), "$ref", value));
  }
  return compile_ref(context, value.as_string(), "$ref", schema.id());
}

CompileResult compile_dynamic_ref(const CompileContext& context, json::ValueRef schema,
                                  json::ValueRef value) {
  if (!value.is_string()) {
    return base::err(expected_string_error(context.location(), "$dynamicRef", value));
  }
  return compile_ref(context, value.as_string(), "$dynamicRef", schema.id());
}

CompileResult compile_recursive_ref(const CompileContext& context, json::ValueRef schema,
                                    json::ValueRef value) {
  constexpr std::string_view kKeyword = "$recursiveRef";
  if (!value.is_string()) {
    return base::err(expected_string_error(context.location(), kKeyword, value));
  }
  const std::string_view reference = value.as_string();
  BoxedError error;
  SharedUri static_target = resolve_or_error(context, reference, error);
  if (!static_target) return base::err(std::move(error));

  Location relative = location_join(location_relative_to_resource(context), kKeyword);
  Location location = location_join(context.location(), kKeyword);
  Location target_pointer = uri_fragment_pointer(static_target->uri());

  auto resolved = referencing::lookup_recursive_ref(context.resolver());
  if (!resolved.ok()) return base::err(error_from_referencing(std::move(resolved).error()));
  narrow_lookup_scope(context, resolved.value());
  // The target chosen over the dynamic scope, under the same reference text: the key under which
  // it is compiled, with the scope of its lookup.
  auto target = referencing::resolve_against_base(context.registry(),
                                                   resolved.value().resolver.base(), reference);
  if (!target.ok()) return base::err(error_from_referencing(std::move(target).error()));
  if (std::unique_ptr<KeywordValidator> pending = cycle_target_of(
          context.shared(), TargetKey(target.value(), resolved.value().resolver.scope_ref()))) {
    record_target(context, schema.id(), *pending, true);
    return make_ref(std::move(pending), std::move(relative), std::move(location),
                    std::move(target_pointer));
  }
  record_reference(context, target.value());
  base::Ref<PendingTarget> in_progress;
  NodeResult node =
      compile_target(context, resolved.value(), target_pointer, target.value(), in_progress);
  if (!node.ok()) return base::err(error_into_owned(std::move(node).error()));
  if (in_progress) {
    auto pending = std::make_unique<PendingTargetValidator>(std::move(in_progress));
    record_target(context, schema.id(), *pending, true);
    return make_ref(std::move(pending), std::move(relative), std::move(location),
                    std::move(target_pointer));
  }
  record_target(context, schema.id(), node.value(), false);
  return box_node_as_ref_target(std::move(relative), std::move(location),
                                std::move(target_pointer), std::move(node).value());
}

}  // namespace quorvela::tessaly
