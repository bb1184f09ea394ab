// RecordJournal's putting back, and the record running on each thread.
#include "core/recording/journal.h"

#include <algorithm>
#include <utility>

#include "base/per_thread.h"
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

// A spare block of notes: where it starts, its size and the next spare block, kept in the
// block's own first bytes, so that giving a block back allocates nothing.
struct SpareBlock {
  SpareBlock* next;
  std::size_t size;
};
static_assert(sizeof(SpareBlock) <= sizeof(SlotBefore) &&
              alignof(SpareBlock) <= alignof(SlotBefore));

// The blocks of notes a thread keeps spare, at most SlotNotes::kSpareNotes notes' worth, the
// last given back first.
struct SpareBlocks {
  SpareBlock* first = nullptr;
  std::size_t notes = 0;

  SpareBlocks() = default;
  SpareBlocks(const SpareBlocks&) = delete;
  SpareBlocks& operator=(const SpareBlocks&) = delete;
  ~SpareBlocks() {
    while (first != nullptr) {
      SpareBlock* block = std::exchange(first, first->next);
      std::allocator<SlotBefore>().deallocate(reinterpret_cast<SlotBefore*>(block), block->size);
    }
  }
};

}  // namespace

SlotNotes& SlotNotes::operator=(SlotNotes&& other) noexcept {
  blocks_ = std::move(other.blocks_);
  other.blocks_.clear();
  current_ = std::exchange(other.current_, 0);
  before_current_ = std::exchange(other.before_current_, 0);
  next_ = std::exchange(other.next_, nullptr);
  end_ = std::exchange(other.end_, nullptr);
  return *this;
}

void SlotNotes::next_block() {
  if (next_ != nullptr && current_ + 1 < blocks_.size()) {
    before_current_ += size_of(blocks_[current_]);
    ++current_;
  } else {
    // The list's room first, so that a block once taken always finds its place.
    if (blocks_.size() == blocks_.capacity()) {
      blocks_.reserve(std::max<std::size_t>(8, 2 * blocks_.size()));
    }
    // The first block is the list's own, kept from record to record: a small record never goes
    // to the thread's spare room.
    SpareBlocks* spare = blocks_.empty() ? nullptr : &base::per_thread<SpareBlocks>();
    if (spare != nullptr && spare->first != nullptr) {
      SpareBlock* block = std::exchange(spare->first, spare->first->next);
      const std::size_t size = block->size;
      spare->notes -= size;
      blocks_.emplace_back(reinterpret_cast<SlotBefore*>(block), FreeBlock{size});
    } else {
      // Twice the last block, up to the largest: few blocks for a large record.
      const std::size_t size =
          blocks_.empty() ? kFirstBlock : std::min(2 * size_of(blocks_.back()), kLargestBlock);
      blocks_.emplace_back(std::allocator<SlotBefore>().allocate(size), FreeBlock{size});
    }
    if (next_ != nullptr) {
      before_current_ += size_of(blocks_[current_]);
      ++current_;
    }
  }
  next_ = begin();
  end_ = next_ + size_of(blocks_[current_]);
}

void SlotNotes::put_back_to(std::size_t mark) noexcept {
  if (next_ == nullptr) return;
  for (std::size_t held = size(); held > mark; --held) {
    if (next_ == begin()) {
      // The current block is empty: the newest notes end the block before it, which is full.
      --current_;
      before_current_ -= size_of(blocks_[current_]);
      end_ = begin() + size_of(blocks_[current_]);
      next_ = end_;
    }
    --next_;
    next_->put_back();
  }
}

void SlotNotes::clear() noexcept {
  if (next_ == nullptr) return;
  current_ = 0;
  before_current_ = 0;
  next_ = begin();
  end_ = next_ + size_of(blocks_[0]);
}

void SlotNotes::give_back() noexcept {
  if (blocks_.empty()) return;
  // Made on this thread by the second block taken on it, so nothing is made here.
  SpareBlocks* spare = base::made_per_thread<SpareBlocks>();
  for (std::size_t i = 1; i < blocks_.size(); ++i) {
    Block& block = blocks_[i];
    const std::size_t size = size_of(block);
    if (spare == nullptr || spare->notes + size > kSpareNotes) continue;  // freed below
    spare->first = ::new (static_cast<void*>(block.release())) SpareBlock{spare->first, size};
    spare->notes += size;
  }
  blocks_.erase(blocks_.begin() + 1, blocks_.end());
  clear();
}

void RecordJournal::give_back_room() noexcept {
  slots_.give_back();
  if (changes_.capacity() > kKeptChanges) {
    std::vector<Change>().swap(changes_);
  } else {
    changes_.clear();
  }
}

void RecordJournal::undo() noexcept {
  undo_to(Mark{});
  clear();
}

void RecordJournal::undo_to(Mark mark) noexcept {
  slots_.put_back_to(mark.slots);
  const auto first = changes_.begin() + static_cast<std::ptrdiff_t>(mark.changes);
  for (auto it = changes_.rbegin(); it.base() != first; ++it) {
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
  changes_.erase(first, changes_.end());
}

RecordJournal* active_journal() noexcept { return active; }

WholeRecord::WholeRecord(RecordJournal& journal) noexcept
    : journal_(active == &journal ? nullptr : &journal), outer_(active) {
  if (journal_ != nullptr) active = journal_;
}

WholeRecord::~WholeRecord() {
  if (journal_ == nullptr) return;
  if (!kept_) journal_->undo();
  journal_->give_back_room();
  active = outer_;
}

}  // namespace quorvela::core::recording
