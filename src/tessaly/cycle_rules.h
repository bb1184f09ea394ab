// How a verdict reached inside a reference cycle is kept, confirmed or taken back.
//
// A validation call keeps every verdict it decides in its VerdictTable (verdicts.h), so that a
// (node, value) pair is judged once. Inside a cycle of references on one value a pair can be met
// again before it is decided; the answer given then is provisional, and so is every verdict
// reached with it. These rules say which verdicts may be kept, and for how long.
//
//  1. A pair met again while it is still being decided (a cycle that makes no progress on the
//     value) answers "valid" at that point: the call's answer is then the greatest fixpoint of
//     the pairs on the cycle, the one under which every schema that only reaches itself again
//     holds. The answer is provisional: it is right only if the pair, once decided, is valid.
//  2. A verdict reached with a provisional answer about a pair that was already in progress when
//     its own work began is kept tentatively, with what it rested on: the lowest nesting among
//     those pairs (its floor) and the set of their nestings modulo 64 (its mask; two nestings 64
//     apart share a bit, which can only take back more than needed). Answers about pairs its own
//     work pushed are part of its own result, the same wherever it is reached from. Kept, so
//     that the work of a cycle is not done again on every path through it.
//  3. A verdict reached with a tentative one rests on that one's floor and mask, not on anything
//     else listed: taking back what does not rest on a refuted answer would decide it again.
//  4. When a pair leaves the stack, a tentative verdict whose mask holds it is taken back if an
//     answer given for the pair in progress turned out wrong (a reference answered "valid" and
//     found invalid; a walk of evaluated members entered again, which is never known to have
//     added nothing); one that rests on nothing below becomes final. The verdicts listed since
//     the pair was pushed are the only candidates; those whose mask misses it stay as they are.
//  5. Except: an "invalid" verdict that rested on a refuted "valid" only through monotone
//     keywords stays, since with that pair invalid it is invalid all the more. A keyword that
//     judges a subschema where a less valid subschema can make it more valid (not, oneOf, the
//     condition of if, contains with a maximum, the unevaluated keywords) marks what rests on
//     the subschema as non-monotone (a Negation), and such verdicts are taken back either way.
//  6. A pair is in progress by its node and value, whichever reference reached the node, so it is
//     never run inside itself and never decided while in progress: a pair met again on the stack
//     is answered by rule 1 before any run, and one decided is answered by its verdict (a fact,
//     resting on nothing) wherever it is met after. (Deciding a pair inside its own run, and then
//     answering "valid" for it again, took back what rested on it once per run.) A node whose
//     subtree holds no reference cannot be met again inside its own run, so its runs take no
//     place on the stack (see notes()).
//  7. A taken-back verdict is decided again when next met, with the pair it rested on decided
//     by then, so the rerun no longer rests on that pair. A verdict known to rest on a refuted
//     answer is never kept as final. Trace reports nothing of a rerun but the reference's own
//     event: the pair's first walk counted the value (where the answer in progress counted as
//     satisfied), and a value is counted once.
//
// The bound: each pair is decided once, plus once per pair it rested on that settled against it.
// For every pair, the keyword evaluations spent on it are those of its own node on its own value,
// times one more than the refuted pairs below its floor. No budget or table size enters a
// verdict.
//
// A depth bound (too many nested calls through cycles) answers "invalid" or adds nothing, an
// answer that depends on the whole stack and on no pair: a verdict that rested on it is not kept
// at all, unless its work began at the bottom of the stacks.
//
// Nestings are positions on the call's two stacks of pairs in progress (TraceContext's reference
// and evaluation stacks, counted together); a "mark" is the length of the tentative list when a
// pair was pushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tessaly/inline_stack.h"
#include "tessaly/verdicts.h"

namespace quorvela::tessaly {

class CycleRules {
 public:
  // No provisional answer (every bit set, so that two floors can be tested for it at once).
  static constexpr std::size_t kNoFloor = ~std::size_t{0};

  CycleRules() = default;
  CycleRules(const CycleRules&) = delete;
  CycleRules& operator=(const CycleRules&) = delete;

  // A pair looked up in the table: its hash and what the table knows. A tentative verdict found
  // answers, and what it rested on the answer rests on (rule 3); a taken-back one is not known,
  // and is decided again (rule 7).
  struct Lookup {
    std::uint64_t hash;
    VerdictTable::State state;
    std::optional<bool> known;
  };
  Lookup lookup(const TraceIdentity& id) {
    const std::uint64_t hash = VerdictTable::hash(id);
    const VerdictTable::Found found = verdicts_.find(id, hash);
    if (found.state == VerdictTable::State::kFinal) [[likely]] {
      return Lookup{hash, found.state, found.valid};
    }
    if (found.state == VerdictTable::State::kUnknown) return Lookup{hash, found.state, {}};
    return lookup_held(hash, found);
  }

  // An answer rests on pairs in progress: the lowest pushed at `nesting`, the others' nesting
  // bits in `mask` (rules 1 and 3); `non_monotone` when it reached them through a Negation.
  void note_provisional(std::size_t nesting, std::uint64_t mask,
                        bool non_monotone = false) noexcept {
    ++notes_;
    if (nesting < provisional_floor_) provisional_floor_ = nesting;
    provisional_mask_ |= mask;
    if (non_monotone || negations_ > scope_negations_) provisional_non_monotone_ = true;
  }
  static std::uint64_t nesting_bit(std::size_t nesting) noexcept {
    return std::uint64_t{1} << (nesting & 63);
  }
  // A depth bound answered.
  void note_depth_bound() noexcept {
    ++notes_;
    bound_floor_ = 0;
  }
  // The provisional answers and depth bounds noted so far. A target that holds no reference is
  // run without the bracket of begin and end: nothing in its run can be met in progress, so its
  // verdict is final when the notes are the same after the run as before (keep_closed), and a
  // note it did meet (a depth bound) reaches the enclosing work as if the target's nodes were
  // the enclosing work's own.
  std::uint64_t notes() const noexcept { return notes_; }
  void keep_closed(const TraceIdentity& id, const Lookup& look, bool valid,
                   std::uint64_t notes_before) {
    if (notes_ == notes_before) [[likely]] verdicts_.keep_final(id, look.hash, valid);
  }

  // Every reference call brackets its work with begin and end; end says how the verdict may be
  // kept, and keep keeps it so.
  enum class Keep : std::uint8_t { kFinal, kTentative, kNot };
  struct Scope {
    std::size_t outer_floor;
    std::uint64_t outer_mask;
    std::size_t outer_bound;
    std::size_t nesting;
    std::uint32_t outer_negations;
    bool outer_non_monotone;
  };
  struct Ending {
    Keep keep;
    std::uint32_t floor;
    std::uint64_t mask;
    bool non_monotone = false;
  };
  // A work that begins with `nesting` pairs in progress.
  Scope begin(std::size_t nesting) noexcept {
    const Scope scope{provisional_floor_, provisional_mask_, bound_floor_,
                      nesting,            scope_negations_,  provisional_non_monotone_};
    provisional_floor_ = kNoFloor;
    provisional_mask_ = 0;
    provisional_non_monotone_ = false;
    scope_negations_ = negations_;
    bound_floor_ = kNoFloor;
    return scope;
  }
  // How the verdict reached since `scope` began may be kept. The answers it rested on below its
  // nesting are handed on to the enclosing work (rule 3).
  Ending end(const Scope& scope) noexcept {
    scope_negations_ = scope.outer_negations;
    if ((provisional_floor_ & bound_floor_) == kNoFloor) [[likely]] {
      // Nothing provisional since the scope began.
      provisional_floor_ = scope.outer_floor;
      provisional_mask_ = scope.outer_mask;
      provisional_non_monotone_ = scope.outer_non_monotone;
      bound_floor_ = scope.outer_bound;
      return Ending{Keep::kFinal, 0, 0};
    }
    return end_provisional(scope);
  }
  void keep(const TraceIdentity& id, const Lookup& look, bool valid, const Ending& ending) {
    if (ending.keep == Keep::kFinal) [[likely]] {
      verdicts_.keep_final(id, look.hash, valid);
    } else if (ending.keep == Keep::kTentative) {
      keep_tentative(id, valid, ending);
    }
  }

  // The mark of a pair pushed now.
  std::size_t mark() const noexcept { return tentative_.size(); }
  // The pair pushed at `nesting` with `mark` leaves its stack; `wrong` when an answer given for
  // it in progress turned out wrong (`refuted_valid`: the answer was "valid" and the pair is
  // invalid): rules 4 and 5 for the verdicts listed since it was pushed.
  void settle(std::size_t nesting, std::size_t mark, bool wrong, bool refuted_valid) noexcept {
    if (tentative_.size() > mark) [[unlikely]] settle_listed(nesting, mark, wrong, refuted_valid);
  }

  // Held by a keyword while it judges a subschema in a position where a less valid subschema
  // can make the keyword more valid: what rests on a provisional answer through it is
  // non-monotone (rule 5).
  class Negation {
   public:
    explicit Negation(CycleRules& rules, bool active = true) noexcept
        : rules_(rules), active_(active) {
      rules_.negations_ += active_;
    }
    ~Negation() { rules_.negations_ -= active_; }
    Negation(const Negation&) = delete;
    Negation& operator=(const Negation&) = delete;

   private:
    CycleRules& rules_;
    bool active_;
  };

  // For tests and benchmarks.
  const VerdictTable& verdicts() const noexcept { return verdicts_; }

 private:
  Lookup lookup_held(std::uint64_t hash, const VerdictTable::Found& found) noexcept;
  Ending end_provisional(const Scope& scope) noexcept;
  void keep_tentative(const TraceIdentity& id, bool valid, const Ending& ending);
  void settle_listed(std::size_t nesting, std::size_t mark, bool wrong,
                     bool refuted_valid) noexcept;

  VerdictTable verdicts_;
  // Every verdict kept tentatively and not yet settled, in the order kept. Never capped: it
  // holds at most the verdicts kept while a cycle is open, each once per keeping.
  InlineStack<TraceIdentity, 16> tentative_;
  // What the current work's answers rested on so far: the lowest nesting and the nesting bits of
  // the pairs in progress, whether through a Negation, and the floor of a depth bound.
  std::size_t provisional_floor_ = kNoFloor;
  std::uint64_t provisional_mask_ = 0;
  bool provisional_non_monotone_ = false;
  std::size_t bound_floor_ = kNoFloor;
  // Negations entered, in all and when the current work began.
  std::uint32_t negations_ = 0;
  std::uint32_t scope_negations_ = 0;
  std::uint64_t notes_ = 0;
};

}  // namespace quorvela::tessaly
