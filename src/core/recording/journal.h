// What a record changes in a map, kept so that a record that fails half-way (memory running out,
// an internal error) leaves the map exactly as it was: an exchange counts whole or not at all, and
// a caller that records it again after the failure counts it once.
//
// Every write of a record is noted here before it is made: each keyword slot before a trace first
// changes it (and before each member count or sibling credit), and the few counters beside the
// slots (an operation's hits, problems and unexpected responses, a response's stats, a
// descriptor's hits, a map's progress). A note that cannot be taken (no memory for it) fails
// before its write, so there is never a change without its note. Putting back goes newest first:
// a value changed twice gets back the oldest of its notes.
//
// A map keeps one journal and reuses its room record after record: once it has grown to the
// largest record, noting allocates nothing. Costs per record: one note per slot a trace touches
// (where a trace kept one anyway, for taking a trace back), one per descriptor, trace and response.
// Room: 40 bytes a note, and a trace makes room for a note on every slot of its map when it
// begins, so the list holds at least the largest map a record traced (as the thread's table of
// location facts does, at 32 bytes a slot).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/document/model.h"
#include "zembra/layout.h"
#include "zembra/map.h"

namespace quorvela::core::inline recording {

// A keyword slot's counters as they stood before a change: its leading bytes (valid, invalid,
// skipped, first_covered), copied whole; kind and side never change once a map is built. The
// tracer notes one for nearly every slot a trace reaches, so a note is two 16-byte moves.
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

class RecordJournal {
 public:
  RecordJournal() = default;
  RecordJournal(RecordJournal&&) noexcept = default;
  RecordJournal& operator=(RecordJournal&&) noexcept = default;

  // The slots as they stood. The tracer appends to the list itself, and takes a trace back by
  // putting back and dropping what it appended.
  std::vector<SlotBefore>& slots() noexcept { return slots_; }
  void note(zembra::KeywordSlot& slot) { slots_.emplace_back(slot); }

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

  // Puts back everything noted, newest first, and forgets it.
  void undo() noexcept;
  // Forgets everything noted, keeping the room.
  void clear() noexcept {
    slots_.clear();
    changes_.clear();
  }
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
  std::vector<SlotBefore> slots_;
  std::vector<Change> changes_;
};

// The journal of the record running on this thread, or none: counting notes into it wherever it
// is called from (tracing, a descriptor's counters, a response's stats), and counting outside a
// record (a test tracing one value) notes nothing.
RecordJournal* active_journal() noexcept;

// One record into the map that keeps `journal`, whole or not at all: from construction the
// journal notes every write; unless keep() is called before the end of the scope (an exception
// leaving it, or an early return), what was noted is put back. Either way the journal is empty
// afterwards. Inside another record of the same journal it does nothing: the outer one decides.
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
