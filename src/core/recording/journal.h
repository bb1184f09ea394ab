// What a record changes in a map, kept so that a record that fails half-way (memory running out,
// an internal error) leaves the map exactly as it was: an exchange counts whole or not at all, and
// a caller that records it again after the failure counts it once.
//
// Every write of a record is noted here before it is made: each keyword slot before a trace first
// changes it (and before each member's first count or a sibling credit), and the few counters
// beside the slots (an operation's hits, problems and unexpected responses, a response's stats, a
// descriptor's hits, a map's progress). A note that cannot be taken (no memory for it) fails
// before its write, so there is never a change without its note. Putting back goes newest first:
// a value changed twice gets back the oldest of its notes.
//
// A note is needed wherever a step after its write, in the same record, can throw: the rest of
// the trace (the validator allocates as it walks, the next note may find no room), the parts
// after it and, for an explicit list, the events handed back and the buffered copies. That holds
// for every first write of a trace to a slot, so each takes a note; what takes none is a second
// write to a slot the same trace already noted (an event there, a member counted again), whose
// first note holds the slot as it stood before the trace.
//
// Costs per record: one note per slot a trace touches (where a trace kept one anyway, for taking a
// trace back), one per member a trace counts (at its first count in the trace), one per
// descriptor, trace and response. Room: 40 bytes a slot's note, in blocks taken as notes come and
// never moved. A map keeps its first block (64 notes, 2.5 KB) from record to record; the others
// (twice the last, up to 2,048 notes) come from the thread's spare room and go back to it when the
// record ends. So a map holds 2.5 KB for notes between records, whatever its largest record, and
// a thread keeps at most SlotNotes::kSpareNotes notes' worth (about 640 KB) spare for its next
// record into any map, which then allocates nothing for notes as large as those before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/document/model.h"
#include "zembra/layout.h"
#include "zembra/map.h"

namespace quorvela::core::inline recording {

// A keyword slot's counters as they stood before a change: its leading bytes (valid, invalid,
// skipped and refused, first_covered), copied whole; kind and side never change once a map is
// built. The tracer notes one for nearly every slot a trace reaches, so a note is two 16-byte
// moves.
class SlotBefore {
 public:
  explicit SlotBefore(zembra::KeywordSlot& slot) noexcept : slot_(&slot) {
    std::memcpy(counters_, &slot, sizeof counters_);
  }
  // Its leading bytes alone, as the assertions below lay them out (kind and side stay).
  void put_back() const noexcept {
    std::memcpy(static_cast<void*>(slot_), counters_, sizeof counters_);
  }

 private:
  static_assert(std::is_trivially_copyable_v<zembra::KeywordSlot> &&
                offsetof(zembra::KeywordSlot, valid) == 0 &&
                offsetof(zembra::KeywordSlot, first_covered) == 24 &&
                offsetof(zembra::KeywordSlot, kind) == 32);

  zembra::KeywordSlot* slot_;
  alignas(8) unsigned char counters_[32];
};

// Slots as they stood, oldest first, in blocks that never move: taking a note copies no earlier
// one. The first block (64 notes) is the list's own; the others come from the thread's spare room
// as notes come (else from the allocator: twice the last block, up to 2,048 notes), and
// give_back() returns them there, where the thread keeps at most kSpareNotes notes' worth for the
// next notes taken on it and frees the rest.
class SlotNotes {
 public:
  // The most room a thread keeps spare: about 640 KB.
  static constexpr std::size_t kSpareNotes = 16384;

  SlotNotes() = default;
  SlotNotes(SlotNotes&& other) noexcept { *this = std::move(other); }
  SlotNotes& operator=(SlotNotes&& other) noexcept;
  ~SlotNotes() = default;  // frees its blocks

  // Notes `slot` as it stands. Without room for the note it throws std::bad_alloc and nothing
  // changed, so the caller's write never happens.
  void note(zembra::KeywordSlot& slot) {
    if (next_ == end_) next_block();
    ::new (static_cast<void*>(next_)) SlotBefore(slot);
    ++next_;
  }
  // How many notes are held: a mark that put_back_to() returns to.
  std::size_t size() const noexcept {
    return next_ == nullptr ? 0 : before_current_ + static_cast<std::size_t>(next_ - begin());
  }
  bool empty() const noexcept { return size() == 0; }
  // Puts back the notes from `mark` on, newest first, and drops them.
  void put_back_to(std::size_t mark) noexcept;
  // Drops every note, keeping the room.
  void clear() noexcept;
  // Drops every note and returns the room past the first block to the calling thread's spare
  // room.
  void give_back() noexcept;

 private:
  // Room for `size` notes from std::allocator, made one by one as notes come.
  struct FreeBlock {
    std::size_t size;
    void operator()(SlotBefore* notes) const noexcept {
      std::allocator<SlotBefore>().deallocate(notes, size);
    }
  };
  using Block = std::unique_ptr<SlotBefore[], FreeBlock>;
  static std::size_t size_of(const Block& block) noexcept { return block.get_deleter().size; }
  static constexpr std::size_t kFirstBlock = 64;
  static constexpr std::size_t kLargestBlock = 2048;  // 80 KB: below the allocator's own mapping

  SlotBefore* begin() const noexcept { return blocks_[current_].get(); }
  // Moves on to the next block, taking one when none is held past the current one.
  void next_block();

  std::vector<Block> blocks_;
  std::size_t current_ = 0;         // the block notes go to; meaningful when next_ is not null
  std::size_t before_current_ = 0;  // notes in the blocks before it
  SlotBefore* next_ = nullptr;      // where the next note goes; null before the first block
  SlotBefore* end_ = nullptr;       // the end of the current block
};

class RecordJournal {
 public:
  RecordJournal() = default;
  RecordJournal(RecordJournal&&) noexcept = default;
  RecordJournal& operator=(RecordJournal&&) noexcept = default;

  // The other notes' room kept between records (an explicit list of many exchanges takes more).
  static constexpr std::size_t kKeptChanges = 64;

  // The slots as they stood. The tracer appends to the list itself, and takes a trace back by
  // putting back and dropping what it appended.
  SlotNotes& slots() noexcept { return slots_; }
  void note(zembra::KeywordSlot& slot) { slots_.note(slot); }

  // An operation's hits and first hit, and how many problems and unexpected responses it lists
  // (a record only appends to either list).
  void note(Operation& op) {
    changes_.emplace_back(OperationBefore{&op, op.hits, op.first_hit, op.load_problems.size(),
                                          op.unexpected_responses.size()});
  }
  void note(ResponseStats& stats) { changes_.emplace_back(StatsBefore{&stats, stats}); }
  // The unexpected response at `index` of the operation's list (by position: the list may grow
  // later in the same record).
  void note_unexpected(Operation& op, std::size_t index) {
    changes_.emplace_back(UnexpectedBefore{&op, index, op.unexpected_responses[index]});
  }
  // A descriptor's counters (a Parameter or a MediaTypeEntry).
  template <typename Descriptor>
  void note_counters(Descriptor& d) {
    changes_.emplace_back(
        CountersBefore{&d.hits, &d.too_deep, &d.completed_at, d.hits, d.too_deep, d.completed_at});
  }
  // A keyword map's bookkeeping beside its slots (a KeywordCoverageMap, or a CountedSlots that
  // has started counting).
  template <typename Map>
  void note_progress(Map& map) {
    changes_.emplace_back(ProgressBefore{
        &map, [](void* m, const Progress& p) noexcept { static_cast<Map*>(m)->restore(p); },
        map.progress()});
  }

  // How much is noted: a point undo_to() returns to.
  struct Mark {
    std::size_t slots = 0;
    std::size_t changes = 0;
  };
  Mark mark() const noexcept { return Mark{slots_.size(), changes_.size()}; }
  // Puts back what was noted since `mark`, newest first, and forgets it; what was noted before
  // stays noted. So one step of a record (a trace whose value another reading replaces) can be
  // taken back as if it never ran, the record going on.
  void undo_to(Mark mark) noexcept;
  // Puts back everything noted, newest first, and forgets it.
  void undo() noexcept;
  // Forgets everything noted, keeping the room.
  void clear() noexcept {
    slots_.clear();
    changes_.clear();
  }
  // Forgets everything noted and gives back its room: the slot notes' to the thread's spare
  // room, the other notes' past kKeptChanges.
  void give_back_room() noexcept;
  bool empty() const noexcept { return slots_.empty() && changes_.empty(); }

 private:
  using Progress = zembra::KeywordCoverageMap::Progress;
  struct OperationBefore {
    Operation* op;
    std::uint64_t hits;
    double first_hit;
    std::size_t problems;
    std::size_t unexpected;
  };
  struct StatsBefore {
    ResponseStats* stats;
    ResponseStats before;
  };
  struct UnexpectedBefore {
    Operation* op;
    std::size_t index;
    UnexpectedResponse before;
  };
  struct CountersBefore {
    std::uint64_t* hits;
    std::uint64_t* too_deep;
    double* completed_at;
    std::uint64_t hits_before;
    std::uint64_t too_deep_before;
    double completed_at_before;
  };
  struct ProgressBefore {
    void* map;
    void (*restore)(void* map, const Progress& before) noexcept;
    Progress before;
  };
  using Change =
      std::variant<OperationBefore, StatsBefore, UnexpectedBefore, CountersBefore, ProgressBefore>;

  // Slots and the rest never share a byte, so each list is put back on its own.
  SlotNotes slots_;
  std::vector<Change> changes_;
};

// The journal of the record running on this thread, or none: counting notes into it wherever it
// is called from (tracing, a descriptor's counters, a response's stats), and counting outside a
// record (a test tracing one value) notes nothing.
RecordJournal* active_journal() noexcept;

// One record into the map that keeps `journal`, whole or not at all: from construction the
// journal notes every write; unless keep() is called before the end of the scope (an exception
// leaving it, or an early return), what was noted is put back. Either way the journal is empty
// afterwards, the room of its notes past the first block given back to the thread. Inside another
// record of the same journal it does nothing: the outer one decides.
class WholeRecord {
 public:
  explicit WholeRecord(RecordJournal& journal) noexcept;
  ~WholeRecord();
  WholeRecord(const WholeRecord&) = delete;
  WholeRecord& operator=(const WholeRecord&) = delete;

  // The record counts: nothing is put back.
  void keep() noexcept { kept_ = true; }

 private:
  RecordJournal* journal_;  // null inside an outer record
  RecordJournal* outer_;
  bool kept_ = false;
};

}  // namespace quorvela::core::recording
