// Schemas that reach one another on one value, decided together as one set.
//
// The references that apply a schema to the value itself (through allOf, anyOf, oneOf, not,
// if/then/else, dependentSchemas, dependencies and the reference keywords) form a graph between
// reference targets. The compiler finds its strongly connected parts (Tarjan's algorithm, run
// without recursion) once, when a schema compiles (mark_cycle_sets): each part with a cycle is a
// CycleSet, and each of its targets knows its set and its index in it. A subschema that a
// member's body reads negatively and that reaches the set again is compiled as a target of its
// own (places.h, for_each_negated_vertex), so negations inside one body are readings between
// members like any other. A target on no cycle is
// decided once per value, with no stack and nothing taken back; a set is decided as a whole for
// a value, by a SetSolve, whichever member is asked first.
//
// The answer for a set on a value is the well-founded answer read in its greatest form (the
// alternating fixpoint of Van Gelder, Ross and Schlipf, with each round a greatest fixpoint):
//
//  - A reading of a member by a keyword of another member is positive where a less valid member
//    can only make the keyword less valid (allOf, anyOf, then, else, a reference, a oneOf's
//    chosen branch, the unevaluated keywords' walk of the branches that pass, an if's condition
//    read for its annotations), and negative where it can make it more valid (not, a oneOf's
//    other branches, in the walks too, an if's condition for its else).
//    TraceContext::negated says which reading is under way.
//  - Round k assumes an answer A (round 1: every member accepts) and takes the greatest answer in
//    which every positive reading reads the answer being computed and every negative reading
//    reads A: a local worklist solver, where each member starts accepted, a member that refuses
//    sends back the members that read it positively, and nothing else is evaluated again.
//  - The next round assumes that answer. The rounds alternate between a harsh answer (odd
//    rounds, every negative reading of a member reading "accepted") and a lenient one, the harsh
//    ones growing and the lenient ones shrinking, until both repeat. A member accepts the value
//    when the settled harsh answer accepts it.
//  - A member whose answer holds whatever the others answer (it read no member, or it refused
//    while every member it read accepted and it read none negatively: a subtype refused by its
//    own marker) is fixed: it keeps that answer in every round, reads the same both ways, and is
//    not evaluated again.
//  - A round that gives back its assumption wherever it read it (at the members it read
//    negatively, fixed ones aside) is final: the next round would read the same everywhere and
//    give it again, so harsh and lenient answers meet there. A round with no negative reading is
//    such a round (every monotone set settles in one round).
//
// Annotations. Inside a set the unevaluated keywords give no annotations: what an unevaluated
// keyword of the set treats as evaluated, and what a member gives every keyword that reads it, is
// what the naming keywords (properties, patternProperties, additionalProperties, prefixItems,
// items, contains) evaluate in subschemas that hold, applied in place, joined around the cycle,
// and what schemas outside the set evaluate. Where walks reach members (CycleSet's trees), once a
// part has been read on the value, each evaluation of a member also walks the member's own tree,
// which notes the members or items it evaluates itself (its local part) and the members its
// passing subschemas refer to (its edges), without entering them. Where the member's own
// unevaluated keyword walks that same tree on the value in the evaluation, positively, the one
// walk serves both (walk_member_for): the two ask the same verdicts under the same readings. Until
// a part is read nothing is walked and no state is made (a member not walked gives everything,
// as in a round's first pass): most sets on most values are never read that way. A part first
// read in a later round ends that round and starts the rounds again, walking, since its
// assumption lacks the states of the rounds before; a solve asked for the same member on another
// non-empty value of the same kind, later in the call, walks from its first round
// (TraceContext::parts_readers), as the rounds started again would. Walking where no part is then
// read changes no answer, only what the rounds cost. What a member gives (its part) is the union of
// the local parts of the members its edges reach through members that accept the value (one that
// refuses gives nothing), or everything where one of them has not been walked yet in the round. So
// it depends on the place and the value alone. The parts are found for the whole set at once
// (compute_given): the edges between accepting members joined into strongly connected components,
// each component's part the union of its members' local parts and of the parts of the components it
// reaches. A reading of a member's part copies its s / 64 + 1 words and registers its reader on
// that member alone. Within a round the parts are found again at the end of each sweep (when no
// member waits to be evaluated) from the states the sweep left, and every reader of a part that
// shrank is sent back, as a refusal sends back the readers of a verdict: a part only shrinks within
// a round. A reading of a part under a negation reads the round's assumption (found once a round,
// on first need, from the states and answers the round before ended with; everything before the
// first round), and a round is consistent only where such readings read what the round gave. The
// settled harsh and lenient parts are those of the rounds whose answers settled; the harsh ones are
// kept past the set's close, for readers on the same value (n parts).
//
// Keywords count on the side they take in the settled harsh round: the members' bodies are walked
// once for report after the set has settled, a positive reading reading the harsh answer and a
// negative one the lenient answer. A member that is only a reference (a target of its own because
// a pointer names it) and stands under a not in another member's body is walked negatively, as
// its holder reads it in place (negated_walks): its reference counts the lenient answer whether
// the pointer or the holder brought the value, as it does where no pointer names it.
//
// Every member of the set takes part from the first round, whichever was asked, and the whole set
// settles at once: a member first met in a later round (a branch an earlier round cut short)
// would have no assumption of its own. Whatever the members' bodies meet outside the set on the
// value is decided once, as every other target.
//
// The cost of a round, for n members and a value of s members or items: each member is evaluated
// once; again once per refusal of another member it read positively (each refuses at most once a
// round, and a refusal never sends back the member that refused: n - 1 at most); once more in the
// round in which a part is first read, where it was evaluated before that reading without its
// walk (the catch-up, kCatchUp below); and, where annotations are tracked, once per shrinking of a
// part it read (each part shrinks at most s + 1 times: from everything, a member or item at a
// time): at most n + n * (n - 1) + n + n * n * (s + 1) = n + n * n + n * n * (s + 1) evaluations,
// which round checks. A sweep ends with one compute_given, which costs O(n + E) for the E edges
// between accepting members, and E unions of s / 64 + 1 words (for a set of at most 16 members,
// the members each reaches as bits, closed in at most n passes of n words, and a union of parts per
// member reached); a round has at most 2 + n * (s + 1) sweeps (one more where the catch-up sends
// members back). After the first pass, a member sent back waits behind those evaluated fewer
// times, so that a member many read looks again once after a wave or a chain of refusals rather
// than once per refusal. The first pass evaluates the members that reach fewer others first
// (mark_cycle_sets), so that fixed members are known before their readers read them.
//
// The rounds, and why they end. A round's answer is every member's verdict with its state (walked
// or not, local part, edges). A round reads its assumption only through negative readings, and a
// greater assumption (more members accepted, more in their states) makes a negative reading more
// valid and so the keyword reading it, and the round's answer, no greater: a round is antimonotone
// in its assumption, two rounds in a row are monotone, the harsh answers (odd rounds) only grow
// and the lenient ones (even rounds) only shrink, in the lattice of verdicts and states, whose
// height is h = n * (s + n + 2) (a member's verdict, walked flag, s local bits and n edge bits).
// The rounds end at a consistent round, or where a round gives back the answer of the round two
// before it, from which on every round would repeat. A strictly growing chain of harsh answers
// holds at most h + 1 of them, as does the shrinking chain of lenient ones, so the repetition
// comes by round 2h + 3 at the latest. Rounds in which no part has been read walk nothing and
// compare no states: they move in the verdicts alone, a lattice of height n, and repeat by round
// 2n + 3 (all of a set's rounds where no annotations are tracked).
//
// A restart, and the rounds in all. Where a part is first read in a round after the first, the
// rounds begin again (every member assumed to accept, nothing walked, none fixed), walking, and
// count from round 1 again. The rounds before it read no part, so the restart comes in round 2n + 3
// at the latest, and the rounds after it repeat by their round 2h + 3. A set settled before any
// reading and decided again, walking, at its first one (annotations) takes as many: at most 2n + 3,
// then 2h + 3. A part first read in the first round only turns that round to walking (its states
// started from nothing walked, as a walking round's do), and a solve opened walking
// (parts_readers), or first asked by a part's reading, walks from round 1: at most 2h + 3 rounds. A
// solve restarts at most once: the first reading of a part is the solve's, not a member's, and no
// phase after it reads a part for the first time again. So the rounds of each phase are checked
// against that phase's bound (2n + 3 without parts, 2h + 3 walking), and every round of the solve,
// the round cut short included, against their sum, 2n + 2h + 6 where annotations are tracked and
// 2n + 3 where not (SetSolve::round_bound, or TraceContext::round_cap below it in tests): `rounds`,
// and so TraceContext::most_set_rounds, never passes the bound the check reads. A solve that
// reaches a bound without repeating is a broken invariant, an internal error that record lists as a
// problem, never an answer. In a call, a set restarts at most once for each member first asked and
// kind of value on non-empty values, while parts_readers keeps its note (the last eight of all
// sets): a solve so noted walks from its first round.
//
// The solve's phase (SetSolve::Phase), what each keeps, and how one leads to the next; no other
// step changes it. While one of the four rounds phases is under way, readings answer from the
// round (kCurrent, kAssumed, given_[now_], given_assumed_), the positive ones noting their reader.
//   kOpen        open's phase; nothing decided. A reading, a decision or a part's first reading
//                solves: kWalkingRounds where a part's first reading asks, or parts_readers notes
//                the member on a non-empty value; kVerdictRounds elsewhere.
//   kVerdictRounds  no part read: no member is walked, and an evaluation of a member with a tree
//                notes it unwalked_. Its rounds are checked against 2n + 3. At settle:
//                kSettledOnVerdicts. At a part's first reading in one of its rounds: kCatchUp in
//                round 1, kRestart in a later round.
//   kRestart     the evaluation under way ends, walking; the round stops before its next
//                evaluation; solve begins the rounds again at round 1: kWalkingRounds.
//   kCatchUp     round 1 goes on walking; at its next sweep's end the members still unwalked_ and
//                not waiting are sent back, one more evaluation each: kWalkingRounds.
//   kWalkingRounds  parts read: every evaluation walks the member's tree where it has one, and the
//                rounds compare states. Its rounds are checked against 2h + 3, counted from round 1
//                or the restart. At settle: kSettled.
//   kSettledOnVerdicts  decided with no part read (every set that tracks no annotations ends
//                here): readings give the settled answers. A part's first reading decides the set
//                again (every member's state written anew): kWalkingRounds.
//   kSettled     decided with parts read: readings give the settled answers and parts; the harsh
//                parts are kept past the close (settled_annotations).
// The flags beside the phase, which it does not decide:
//   walking_     a count, raised and lowered by each Walk of a member's body for report. While
//                nonzero, a negative reading of the settled set reads the lenient answer and part.
//   tracked_     fixed by open from the value's kind and the set's trees; kNone: no parts at all.
//   unwalked_[m] set where an evaluation of m ends in kVerdictRounds and m has a tree; cleared as
//                each round begins, and as the catch-up sends m back. That evaluation fixes no m.
//   given_stale_ set where an evaluation refuses or its walk changes a state; as a round begins,
//                set where no part is read yet and fixed members or a start answer shape the parts,
//                else clear (where parts are read they are found there and then); cleared wherever
//                given_[now_] is found from the round's states (find_round_given: as a walking
//                round begins with members fixed, at a sweep's end and a round's end, and at a
//                part's first reading, which finds them at once). While set in kWalkingRounds, a
//                sweep's end finds the parts again and sends back the readers of those that
//                changed, and the round's end finds them for the rounds after.
//   assumed_given_ready_  cleared as a round begins; set where its first negative reading of a
//                part finds given_assumed_, which the later ones and the consistency check read.
//   doubtful_    cleared before each evaluation; set by a reading of a member not fixed that is
//                negative or finds it refused, and of a part that rests on members not fixed.
//                While set, a refusal does not make the member fixed.
//   walk_pending_  set before an evaluation where parts are read and the member has a tree;
//                cleared by walk_member_for, and as the evaluation ends. While set,
//                walks_member_here lets the member's unevaluated keyword make the round's walk.
//   walked_here_ cleared before each evaluation; set by walk_member_for, with walked_changed_ and
//                walked_read_, its walk's results, which the round then reads instead of walking.
// A member's kFixed lasts until settle or begin writes its state again (begin: every member
// assumed, nothing else), so a restart or a decision again finds the fixed members anew.
//
// Memory: the members' states live only while the set is open on that value: 2 bytes per member
// (state and report marks), 20 for its lists' heads, stamp, evaluation count and place on the
// worklist, 3 for the answers of the last three rounds, and 16 per (member, reader) edge of the
// current round, each recorded once; a set of up to eight members keeps them inline, but for the
// heap of members sent back. Where annotations are tracked, three rounds' states and parts, of
// (1 + s / 64 + n / 64) and (1 + s / 64) words a member.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ref.h"
#include "base/release.h"
#include "json/value.h"
#include "tessaly-referencing/resolver.h"
#include "tessaly/inline_stack.h"

namespace quorvela::tessaly {

class KeywordValidator;
class TraceContext;
class SharedCompileState;
class Location;
class EvaluatedFlags;
struct WalkTree;

class SchemaNodeInner;
struct CycleSet;

// How a set's solve walks a member's own tree: the trees give it (walk_member_annotations,
// keywords/evaluation_trees.h), and the compilation hands it to mark_cycle_sets.
using MemberTreeWalk = void (*)(const WalkTree& tree, bool items, json::ValueRef value,
                                TraceContext& context, const CycleSet* set, std::uint64_t* local,
                                std::uint64_t* edges);

// One strongly connected part of the reference graph that holds a cycle: its members, each
// known by its node's inner (which holds the set, so the set keeps no member alive).
struct CycleSet {
  std::uint32_t size = 0;
  std::vector<const SchemaNodeInner*> members;
  // The trees through which the walks of unevaluatedProperties and unevaluatedItems reach each
  // member (empty, or an expired entry, where none does): a member's own walk on an object or an
  // array. Held weakly: the trees hold nodes, which hold the set.
  std::vector<std::weak_ptr<const WalkTree>> property_trees;
  std::vector<std::weak_ptr<const WalkTree>> item_trees;
  // Per member, 1 where trace walks its body for report under a negation, as its holder reads it
  // in place: a member that is only a reference standing under a not in another member's body.
  // Empty where no member is (every body read positively), as in most sets.
  std::vector<std::uint8_t> negated_walks;
  // How the solve walks the members' trees above.
  MemberTreeWalk walk_member_tree = nullptr;
};

// What every tree of the unevaluated keywords (keywords/evaluation_trees.h) holds besides its
// keyword's own parts: the schema object it was built from, and the marks the sets give it once
// its compilation has succeeded (mark_walk_trees), which a tree of a cached node keeps: a node
// reused by a later compilation is never a set's member there. The marks are written by the
// compilation that built the tree, after every tree of it is finished and before any of its
// nodes goes to a cache; where a tree stands, and under which scopes, is kept beside it
// (SharedCompileState::BuiltTree), never written on a tree that later readings find finished.
// The small members share one word, so that a tree's own parts, which every walk reads, start as
// near its beginning as they can.
struct WalkTree : base::ReleaseScope::SharedLink {
  const void* schema = nullptr;
  // The tree is a member's own: a reference to it reads what the member gives its readers from
  // the set's solve instead of walking its body.
  mutable std::shared_ptr<const CycleSet> member_set;
  mutable std::uint32_t member = 0;
  // The schema object stands in place in the body of a set's member: its unevaluated keyword
  // gives no annotations on the member's value, to any keyword inside the set or outside it.
  mutable bool in_set = false;
};

// After a compilation succeeded: finds the sets among the targets it built, marks each target
// with its set or as on no cycle, and marks which targets keep table entries. Each set walks its
// members' trees with `walk_member_tree`.
void mark_cycle_sets(SharedCompileState& shared, MemberTreeWalk walk_member_tree);

// The state of one set on one value while it is open.
class SetSolve {
 public:
  SetSolve() = default;
  SetSolve(const SetSolve&) = delete;
  SetSolve& operator=(const SetSolve&) = delete;

  // Opens the solve for `set` on `value` (reusing the storage of an earlier one); `readings_epoch`
  // is the call's count of changes to what readings of members answer, which the solve moves.
  void open(const CycleSet* set, json::ValueRef value, std::uint64_t& readings_epoch);
  bool matches(const CycleSet* set, const void* value) const noexcept {
    return set_ == set && value_id_ == value;
  }

  // A reading of member `m` under the given polarity. Inside a round it reads the answer being
  // computed or the assumption; otherwise it decides the set first when needed, and reads the
  // member's settled answer: inside a walk of a member's body (Walk), the harsh answer when read
  // positively and the lenient one when read negatively; outside, the harsh (final) answer
  // whatever the polarity, since the reader is then a schema outside the set.
  bool read(std::uint32_t m, bool negated, TraceContext& context);
  // The settled harsh answer of `m`, deciding the set first when needed.
  bool decide(std::uint32_t m, TraceContext& context);
  // The settled harsh answer of a member decided already.
  bool harsh(std::uint32_t m) const noexcept { return (state_[m] & kHarsh) != 0; }
  // Adds to `flags` (over the value's members or items) what member `m` gives the unevaluated
  // keywords that read it, under the given polarity, read as `read` reads a verdict. Only on a
  // value the set tracks annotations on (a reference to a member's tree reaches it).
  void annotations(std::uint32_t m, bool negated, TraceContext& context, EvaluatedFlags& flags);
  // After the set settled: the settled harsh state, for readers once the set has closed (empty
  // where the solve tracked no annotations), and the same reading of such a state.
  std::vector<std::uint64_t> settled_annotations() const;
  // Whether settled_annotations has anything to give.
  bool has_settled_annotations() const noexcept { return phase_ == Phase::kSettled; }
  static void annotations_of(const std::vector<std::uint64_t>& state, std::uint32_t size,
                             std::uint32_t m, EvaluatedFlags& flags);
  const void* value_id() const noexcept { return value_id_; }
  const CycleSet* set() const noexcept { return set_; }

  // The member a round is evaluating walks its own tree once for both readers of it: the round,
  // for what the member gives, and the member's unevaluated keyword, whose own walk of that tree
  // on the value, read positively, finds its local part and what its edges give (the two walks
  // ask the same verdicts in the same evaluation). `walks_member_here` says whether an own walk
  // of `tree` on `value` is that one, still to be made; `walk_member_for` makes it, adding to
  // `flags` what the keyword's walk finds.
  bool walks_member_here(const WalkTree* tree, const void* value) const noexcept {
    return walk_pending_ && value == value_id_ && tree == trees_[evaluating_].get();
  }
  void walk_member_for(TraceContext& context, EvaluatedFlags& flags);

  // Marks a walk of a member's body for report (a trace walk of the queued members, or a listing
  // of a member's errors or output) for as long as it lives.
  class Walk {
   public:
    explicit Walk(SetSolve& solve) noexcept : solve_(solve) {
      ++solve_.walking_;
      ++*solve_.readings_epoch_;
    }
    ~Walk() {
      --solve_.walking_;
      ++*solve_.readings_epoch_;
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

   private:
    SetSolve& solve_;
  };

  // Report bookkeeping: a member whose body is being reported (listing) or has been (reported).
  // kGivenUnlisted: its output was given inside an evaluation whose failing output is dropped
  // (TraceContext::unlisted), which answers it again without listing it; elsewhere it is listed.
  enum Mark : std::uint8_t { kListing = 1, kReported = 2, kQueued = 4, kGivenUnlisted = 8 };
  std::uint8_t marks(std::uint32_t m) const noexcept { return marks_[m]; }
  void set_marks(std::uint32_t m, std::uint8_t marks) noexcept { marks_[m] = marks; }

  // The members queued for their trace walk, each with the target pointer its first reference
  // reports beside it (null for a reference that stands in place, which reports none).
  struct Queued {
    std::uint32_t member;
    const Location* target_location;
    const KeywordValidator* runner;
  };
  InlineStack<Queued, 4>& queue() noexcept { return queue_; }

  // Calls `keep(identity, harsh answer, reported)` for every member, once the set has settled.
  template <typename Keep>
  void for_each_settled(Keep&& keep) const {
    if (!settled()) return;
    for (std::uint32_t m = 0; m < set_->size; ++m) {
      keep(static_cast<const void*>(set_->members[m]), (state_[m] & kHarsh) != 0,
           (marks_[m] & kReported) != 0);
    }
  }

  // Evaluations of member bodies and rounds taken on the value, for tests and benchmarks: every
  // round of every phase, those before a restart or a decision again included (at most
  // round_bound).
  std::uint64_t evaluations = 0;
  std::uint32_t rounds = 0;

  // The most rounds a solve of a set of `n` members takes on a value of `s` members or items, in
  // all (the bound proved above): `annotations` when the solve tracks them. Those of its phases:
  // the rounds in which no part has been read, and the rounds that walk, from round 1 or a
  // restart.
  static std::uint64_t round_bound(std::uint64_t n, std::uint64_t s, bool annotations) noexcept {
    return verdict_round_bound(n) + (annotations ? walking_round_bound(n, s) : 0);
  }
  static std::uint64_t verdict_round_bound(std::uint64_t n) noexcept { return 2 * n + 3; }
  static std::uint64_t walking_round_bound(std::uint64_t n, std::uint64_t s) noexcept {
    return 2 * n * (s + n + 2) + 3;
  }

 private:
  enum State : std::uint8_t {
    kHarsh = 1,     // the settled answers, once the set has settled
    kLenient = 2,
    kCurrent = 4,   // the answer of the round under way
    kAssumed = 8,   // the assumption of the round under way
    kWorking = 16,  // on the worklist
    kFixed = 32,    // its answer holds whatever the others answer: the same in every round
    kReadNegatively = 64,  // read negatively in the round under way, while not fixed
    kAnnotationsReadNegatively = 128,  // its annotations, so
  };
  // The solve's phase on its value (see above): the order makes each question one comparison.
  enum class Phase : std::uint8_t {
    kOpen,
    kVerdictRounds,
    kRestart,
    kCatchUp,
    kWalkingRounds,
    kSettled,
    kSettledOnVerdicts,
  };
  // Whether the rounds are under way; whether some part has been read on the value (from then on
  // every evaluation walks its member's tree, and the members' states and parts exist); whether
  // the set has settled.
  bool deciding() const noexcept {
    return phase_ >= Phase::kVerdictRounds && phase_ <= Phase::kWalkingRounds;
  }
  bool parts_read() const noexcept {
    return phase_ >= Phase::kRestart && phase_ <= Phase::kSettled;
  }
  bool settled() const noexcept { return phase_ >= Phase::kSettled; }
  // Decides the set, asked for member `m` first: walking from round 1 where `walking` (a part has
  // been read), or where parts_readers notes the member.
  void solve(std::uint32_t m, bool walking, TraceContext& context);
  // A part's first reading on the value, by member `m`.
  void first_part_reading(std::uint32_t m, TraceContext& context);
  // Whether a solve of this set opened for `m` read parts earlier in the call (TraceContext::
  // parts_readers), and the note that this one did.
  bool parts_read_before(std::uint32_t m, const TraceContext& context) const noexcept;
  void note_parts_read(TraceContext& context) const;
  // One round; `start`: the buffer of the answer it starts from (every member accepting, nothing
  // walked, where negative).
  void round(TraceContext& context, int start);
  void add_reader(std::uint32_t m, std::uint32_t reader);

  // Small sets keep everything inline, so that deciding one allocates nothing: the lists a
  // round grows (Small), and the arrays of a value per member (PerMember), read at every step
  // of a round and so kept in one piece.
  template <typename T>
  using Small = InlineStack<T, 8>;
  template <typename T>
  class PerMember {
   public:
    PerMember() = default;
    PerMember(const PerMember&) = delete;
    PerMember& operator=(const PerMember&) = delete;
    void assign(std::size_t n, const T& value) {
      if (n <= kInline) {
        // The whole inline array, a size known here: a few stores rather than a call.
        data_ = inline_.data();
        inline_.fill(value);
      } else {
        heap_.assign(n, value);
        data_ = heap_.data();
      }
    }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }

   private:
    static constexpr std::size_t kInline = 8;
    // Not initialised: only the first n entries after an assign are read.
    std::array<T, kInline> inline_;
    std::vector<T> heap_;
    T* data_ = inline_.data();
  };

  // What every open, round and evaluation touches comes first, the scalars together, so that a
  // solve opened on each of many values touches few cache lines; the buffers of annotations and
  // the scratch of compute_given, which few solves use, come last.
  const CycleSet* set_ = nullptr;
  std::uint64_t* readings_epoch_ = nullptr;
  json::ValueRef value_;
  const void* value_id_ = nullptr;
  Phase phase_ = Phase::kOpen;
  // The walks of members' bodies under way (Walk); the member whose body the round is evaluating.
  // Whether the evaluation under way read a member negatively or read a refused one.
  bool doubtful_ = false;
  std::uint32_t walking_ = 0;
  std::uint32_t evaluating_ = 0;
  // The number of the evaluation under way, which stamps the members it read (see head_).
  std::uint32_t evaluation_ = 0;
  // Annotations (see above): whether the solve tracks them on its value, and for which kind of
  // tree.
  enum class Tracked : std::uint8_t { kNone, kProperties, kItems };
  Tracked tracked_ = Tracked::kNone;
  // A member's state or answer changed since given_[now_] was found.
  bool given_stale_ = false;
  bool assumed_given_ready_ = false;
  // The walk of the member under evaluation, where its keyword may make it (walks_member_here):
  // pending, made (with whether it changed the member's state and read a member), and the walk
  // depth of the round, at which it is made.
  bool walk_pending_ = false;
  bool walked_here_ = false;
  bool walked_changed_ = false;
  bool walked_read_ = false;
  std::size_t round_walk_depth_ = 0;
  // The buffers of the round under way, of its assumption, and the settled harsh and lenient
  // ones (see states_).
  std::uint8_t now_ = 0;
  std::uint8_t assumed_ = 0;
  std::uint8_t harsh_states_ = 0;
  std::uint8_t lenient_states_ = 0;
  // The member the solve was first asked for.
  std::uint32_t asked_ = 0;
  // The words of a member's state (a word whose low bit says it has been walked, the local
  // part's bits, the edges' bits), and of what it gives (see given_).
  std::size_t local_words_ = 0;
  std::size_t stride_ = 0;
  std::size_t given_stride_ = 0;
  const std::vector<std::weak_ptr<const WalkTree>>* tree_list_ = nullptr;
  PerMember<std::uint8_t> state_;
  PerMember<std::uint8_t> marks_;
  // The members of the round under way evaluated without their walk, before a part was read,
  // which the catch-up looks at again.
  PerMember<std::uint8_t> unwalked_;
  // What each member's own checks answered on the value, read once in the solve (round).
  static constexpr std::uint8_t kOwnUnread = 0;
  static constexpr std::uint8_t kOwnPassed = 1;
  static constexpr std::uint8_t kOwnRefused = 2;
  PerMember<std::uint8_t> own_read_;
  // The answers of the last three rounds, a byte per member (see solve).
  PerMember<std::uint8_t> results_[3];
  // The worklist of the round under way: every member once, in order, then the members sent
  // back by refusals, fewest evaluations in the round first (a heap of (evaluations and order,
  // member)); and each member's evaluations in the round.
  Small<std::uint32_t> work_;
  PerMember<std::uint32_t> looks_;
  // The members that read each member positively in the round under way: a list per member
  // (its first edge in head_), and for each reader the list of the members it read (reads_), so
  // that an edge is recorded once per round however often its reader is evaluated again: before
  // a member is evaluated, the members it read are stamped with the evaluation's number.
  static constexpr std::uint32_t kNoEdge = ~std::uint32_t{0};
  struct Edge {
    std::uint32_t reader;
    std::uint32_t next;       // in the list of the member read
    std::uint32_t member;
    std::uint32_t next_read;  // in the list of the reader
  };
  PerMember<std::uint32_t> head_;
  PerMember<std::uint32_t> reads_;
  PerMember<std::uint32_t> stamp_;
  InlineStack<Queued, 4> queue_;
  InlineStack<Edge, 16> edges_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> again_;

  // The states of the last three rounds, as results_ (round 0's: nothing walked); the members'
  // trees while the solve is open; and a scratch state.
  std::vector<std::uint64_t> states_[3];
  std::vector<std::shared_ptr<const WalkTree>> trees_;
  std::vector<std::uint64_t> walked_;
  // What each member gives its readers (given_stride_ words a member: a word of flags, then the
  // members or items): found for the whole set at once, from the members' states and answers
  // (compute_given), rather than by each reading. given_[b] from states_[b] as a round ended, or
  // during the round under way (b = now_) at the end of each of its sweeps; given_assumed_ from
  // the round's assumption, for negative readings, on first need.
  static constexpr std::uint64_t kGivesAll = 1;      // it reaches a member not walked yet
  static constexpr std::uint64_t kRestsOnFixed = 2;  // every member it reaches is fixed
  std::vector<std::uint64_t> given_[3];
  std::vector<std::uint64_t> given_assumed_;
  // Scratch of compute_given: the accepting members' edges as lists, their components and the
  // stack of its walk.
  std::vector<std::uint32_t> first_edge_;
  std::vector<std::uint32_t> edge_to_;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> low_;
  std::vector<std::uint32_t> component_;
  std::vector<std::uint32_t> path_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls_;
  std::vector<std::uint64_t> previous_given_;
  // Makes the members' states, parts and trees, at the first reading of a part; and whether
  // member `m` has a tree of the value's kind, before then.
  void prepare_parts();
  bool has_tree(std::uint32_t m) const noexcept;
  // Walks member `m`'s own tree into walked_; true when its state changed.
  bool walk_member(std::uint32_t m, TraceContext& context);
  static constexpr std::uint32_t kSmallSet = 16;
  template <typename Accepts, typename StateOf, typename Fixed>
  void compute_small_given(std::vector<std::uint64_t>& out, Accepts&& accepts,
                           StateOf&& state_of, Fixed&& fixed);
  // Finds into `out` what every member gives (see given_), each member's answer read from
  // `accepts(x)`, its state from `state_of(x)` and its fixedness from `fixed(x)`.
  template <typename Accepts, typename StateOf, typename Fixed>
  void compute_given(std::vector<std::uint64_t>& out, Accepts&& accepts, StateOf&& state_of,
                     Fixed&& fixed);
  // Finds given_[now_], what every member gives from the states and answers of the round under
  // way; it is then no longer stale.
  void find_round_given();
  // Every member gives everything (no member walked yet).
  void give_everything(std::vector<std::uint64_t>& out) const;
  // given_[now_] found again from the round's states and answers; the readers of every member
  // whose part changed are sent back. True when one was.
  bool refresh_given(std::uint64_t& queued);
  // Joins into `part` a member's own local part (its `state`), the member `fixed` or not.
  void join_local_part(std::uint64_t* part, const std::uint64_t* state, bool fixed) const noexcept;
  // Writes `part` in its one form: everything where it names every member or item, and then no
  // words.
  void finish_part(std::uint64_t* part) const noexcept;
  // Whether `words` (local_words_ of them) name every member or item of the value.
  bool covers_all(const std::uint64_t* words) const noexcept;
  // Adds the part `given` of a member to `flags`.
  static void add_given(const std::uint64_t* given, EvaluatedFlags& flags);
  std::uint64_t* state(std::uint8_t buffer, std::uint32_t m) noexcept {
    return states_[buffer].data() + m * stride_;
  }
  const std::uint64_t* given(const std::vector<std::uint64_t>& buffer,
                             std::uint32_t m) const noexcept {
    return buffer.data() + m * given_stride_;
  }
  bool same_state(std::uint8_t a, std::uint8_t b, std::uint32_t m) const noexcept;
};

}  // namespace quorvela::tessaly
