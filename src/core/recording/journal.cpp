// RecordJournal's putting back, and the record running on each thread.
#include "core/recording/journal.h"

#include "base/thread_blocks.h"

namespace quorvela::core::inline recording {

namespace {

// A plain pointer: constant-initialised, so a thread's first record neither allocates nor
// registers anything to destroy.
thread_local QV_INITIAL_EXEC RecordJournal* active = nullptr;

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Written out: not every compiler deduces an aggregate's arguments yet.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void RecordJournal::undo() noexcept {
  for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) it->put_back();
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    std::visit(Overloaded{
                   [](const OperationBefore& c) {
                     c.op->hits = c.hits;
                     c.op->first_hit = c.first_hit;
                     // Only appended to: the entries past the old length are this record's.
                     c.op->load_problems.erase(c.op->load_problems.begin() + c.problems,
                                               c.op->load_problems.end());
                     c.op->unexpected_responses.erase(
                         c.op->unexpected_responses.begin() + c.unexpected,
                         c.op->unexpected_responses.end());
                   },
                   [](const StatsBefore& c) { *c.stats = c.before; },
                   [](const UnexpectedBefore& c) { c.op->unexpected_responses[c.index] = c.before; },
                   [](const CountersBefore& c) {
                     *c.hits = c.hits_before;
                     *c.too_deep = c.too_deep_before;
                     *c.completed_at = c.completed_at_before;
                   },
                   [](const ProgressBefore& c) { c.restore(c.map, c.before); },
               },
               *it);
  }
  clear();
}

RecordJournal* active_journal() noexcept { return active; }

WholeRecord::WholeRecord(RecordJournal& journal) noexcept
    : journal_(active == &journal ? nullptr : &journal), outer_(active) {
  if (journal_ != nullptr) active = journal_;
}

WholeRecord::~WholeRecord() {
  if (journal_ == nullptr) return;
  if (kept_) {
    journal_->clear();
  } else {
    journal_->undo();
  }
  active = outer_;
}

}  // namespace quorvela::core::recording
