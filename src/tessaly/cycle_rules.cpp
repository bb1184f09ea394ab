// The rules of cycle_rules.h off the usual path: the verdicts of a work that rested on a
// provisional answer, and the settling of the tentative list.
#include "tessaly/cycle_rules.h"

namespace quorvela::tessaly {

CycleRules::Lookup CycleRules::lookup_held(std::uint64_t hash,
                                           const VerdictTable::Found& found) noexcept {
  if (found.state == VerdictTable::State::kTentative) {
    // Rule 3: what this verdict rested on, the answer rests on.
    note_provisional(found.floor, found.mask, found.non_monotone);
    return Lookup{hash, found.state, found.valid};
  }
  // Taken back: decided again (rule 7).
  return Lookup{hash, found.state, std::nullopt};
}

CycleRules::Ending CycleRules::end_provisional(const Scope& scope) noexcept {
  Ending ending{Keep::kFinal, 0, 0};
  if (bound_floor_ < scope.nesting) {
    ending.keep = Keep::kNot;
  } else {
    bound_floor_ = kNoFloor;
    if (provisional_floor_ < scope.nesting) {
      // The pairs the work pushed itself have left; below 64 their bits go too (rule 2).
      if (scope.nesting < 64) provisional_mask_ &= nesting_bit(scope.nesting) - 1;
      ending = Ending{Keep::kTentative, static_cast<std::uint32_t>(provisional_floor_),
                      provisional_mask_, provisional_non_monotone_};
    } else {
      provisional_floor_ = kNoFloor;
      provisional_mask_ = 0;
      provisional_non_monotone_ = false;
    }
  }
  // What is handed on reaches the enclosing work through a negation when the scope began inside
  // one that the enclosing work opened.
  if (provisional_floor_ != kNoFloor && negations_ > scope.outer_negations) {
    provisional_non_monotone_ = true;
  }
  if (scope.outer_floor < provisional_floor_) provisional_floor_ = scope.outer_floor;
  provisional_mask_ |= scope.outer_mask;
  provisional_non_monotone_ |= scope.outer_non_monotone;
  if (scope.outer_bound < bound_floor_) bound_floor_ = scope.outer_bound;
  return ending;
}

void CycleRules::keep_tentative(const TraceIdentity& id, bool valid, const Ending& ending) {
  verdicts_.keep_tentative(id, valid, ending.floor, ending.mask, ending.non_monotone);
  tentative_.push(id);
}

void CycleRules::settle_listed(std::size_t nesting, std::size_t mark, bool wrong,
                               bool refuted_valid) noexcept {
  std::size_t kept = mark;
  for (std::size_t i = mark; i < tentative_.size(); ++i) {
    const TraceIdentity id = tentative_[i];
    if (verdicts_.settle(id, static_cast<std::uint32_t>(nesting), wrong, refuted_valid)) {
      tentative_[kept++] = id;
    }
  }
  tentative_.truncate(kept);
}

}  // namespace quorvela::tessaly
