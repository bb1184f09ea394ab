// Keyword coverage maps as a loaded model keeps them: what a slot is (location, kind, side) apart
// from what a descriptor counted into it.
//
// A document's schemas reach the same components again and again, and every map that reaches a
// component holds the same slots for it, in the same order. A finished map (KeywordCoverageMap,
// built at load time) is therefore cut into runs of slots, and a SlotRuns keeps one copy of each
// distinct run for the whole load: a SlotLayout is the list of runs its map is made of. Two runs
// are the same only when every slot of one equals the slot of the other at the same position
// (location text, kind, side), so a layout reads exactly the map it was made from.
//
// Counters are per descriptor (CountedSlots) and exist only once a descriptor counts its first
// event; until then it reads zeros. The lookup index that tracing needs is built per layout the
// first time one of its descriptors counts, and is shared by all of them: memory follows traffic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zembra/map.h"

namespace quorvela::zembra {

// The slots of every distinct run of one load, kept by position; only SlotRuns adds to it, and
// only while the load prepares its schemas.
struct SlotStore {
  std::vector<Location> locations;
  std::vector<SlotKind> kinds;
  std::vector<std::uint8_t> sides;
};

// What tracing looks slots up with: an open-addressing index over the layout's locations (the same
// probe as KeywordCoverageMap's), the slots' kinds and sides in order, and the sibling credits and
// member flags of KeywordCoverageMap::index_sibling_credits. The first trace of a layout builds
// it, in four allocations.
class SlotIndex {
 public:
  explicit SlotIndex(const class SlotLayout& layout);
  // With the tag given rather than the next one: tests build an index under tag 0, as the counter
  // gives once it has handed out every other tag.
  SlotIndex(const class SlotLayout& layout, std::uint32_t tag);

  std::size_t size() const noexcept { return slots_.size(); }
  // The position of `location`, kept with its text after the first lookup (Location::
  // kept_position): a trace looks up the same few hundred texts on every value, and a kept
  // position reads none of the index, nor anything of the slot it names: a trace's events land
  // on slots all over a large layout, and a read of the slot's own text there would cost a cache
  // miss or two per event.
  //
  // A tag is handed out once in a process, so a position kept under this index's tag is one this
  // index found. An index made once every tag is spent has tag 0 and no room (kept_size_ 0): it
  // keeps no position and trusts none, and looks every text up.
  std::optional<std::size_t> index_of(const Location& location) const noexcept {
    const std::size_t position = position_of(location);
    if (position == kNoPosition) return std::nullopt;
    return position;
  }
  // index_of with kNoPosition for none: what a trace asks at every event, without an optional
  // for the compiler to build and take apart around the kept position.
  static constexpr std::size_t kNoPosition = SIZE_MAX;
  std::size_t position_of(const Location& location) const noexcept {
    if (const std::optional<std::uint32_t> kept =
            location.kept_position_below(tag_, kept_size_)) [[likely]] {
      return *kept;
    }
    return look_up_and_keep(location);
  }
  std::optional<std::size_t> index_of(std::string_view text, std::uint64_t hash) const noexcept {
    if (buckets_.empty()) return std::nullopt;
    const std::uint64_t b = buckets_[location_buckets::probe(
        buckets_, text, hash, [this](std::size_t k) -> const Location& { return location(k); })];
    if (b == 0) return std::nullopt;
    return location_buckets::position(b);
  }
  const Location& location(std::size_t index) const noexcept { return slots_[index].location; }
  SlotKind kind(std::size_t index) const noexcept { return slots_[index].kind; }
  std::uint8_t side(std::size_t index) const noexcept { return slots_[index].side; }
  bool has_members(std::size_t index) const noexcept { return credits_.has_members(index); }
  // How many Member slots come right before the slot at `index` as its members 0, 1, ..., n - 1
  // (the order the builder puts them in): member k is then at index - n + k. At most 255; 0 when
  // the members stand elsewhere.
  std::size_t members_in_order(std::size_t index) const noexcept {
    return slots_[index].members_in_order;
  }
  std::span<const std::uint32_t> sibling_credits(std::size_t index) const noexcept {
    return credits_.credits(index);
  }
  // A byte per slot that a reader works out from the slot's location the first time it needs it
  // and keeps here for every later reader of the index, in any thread (0 until then; what the
  // other values mean is the reader's). The value stored for a slot must depend on its location
  // alone, so that readers racing to store it store the same byte.
  std::uint8_t reader_note(std::size_t index) const noexcept {
    return std::atomic_ref<std::uint8_t>(reader_notes_[index]).load(std::memory_order_relaxed);
  }
  void keep_reader_note(std::size_t index, std::uint8_t note) const noexcept {
    std::atomic_ref<std::uint8_t>(reader_notes_[index]).store(note, std::memory_order_relaxed);
  }

 private:
  // position_of past its kept position: the probe, out of line so that the callers the kept
  // position answers (every event of a trace) stay small.
  std::size_t look_up_and_keep(const Location& location) const noexcept;

  struct Slot {
    Location location;
    SlotKind kind;
    std::uint8_t side;
    std::uint8_t members_in_order;
  };

  // Names this index in the positions kept with location texts: no other index's, ever; 0 where
  // every tag was spent.
  std::uint32_t tag_;
  // How many positions may be kept, in the 32 bits a kept one is written in (0 under tag 0):
  // beside the tag, which every lookup reads.
  std::uint32_t kept_size_ = 0;
  std::vector<std::uint64_t> buckets_;
  std::vector<Slot> slots_;
  SiblingCredits credits_;
  // Plain bytes, zeroed in one fill and read through atomic_ref: an array of atomics would be
  // set one by one, a cost the size of the layout on its first trace.
  std::unique_ptr<std::uint8_t[]> reader_notes_;
};

class SlotLayout {
 public:
  // A stretch of the store: `size` slots from position `begin`.
  struct Run {
    std::uint32_t begin = 0;
    std::uint32_t size = 0;
  };

  SlotLayout();
  ~SlotLayout();
  SlotLayout(SlotLayout&&) noexcept;
  SlotLayout& operator=(SlotLayout&&) noexcept;

  // A layout with a store of its own: the slots of `map`, in its order, without counters.
  static SlotLayout of(const KeywordCoverageMap& map);

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<const Run> runs() const noexcept { return runs_; }
  const SlotStore* store() const noexcept { return store_.get(); }
  bool shares_store_with(const SlotLayout& other) const noexcept {
    return store_ != nullptr && store_ == other.store_;
  }

  // Calls f(const Location&, SlotKind, side) for every slot, in order.
  template <typename F>
  void for_each(F&& f) const {
    for (const Run& r : runs_) {
      for (std::uint32_t p = r.begin; p < r.begin + r.size; ++p) {
        f(store_->locations[p], store_->kinds[p], store_->sides[p]);
      }
    }
  }

  // Built on first use (once, safe from any thread) and kept as long as the layout.
  const SlotIndex& index() const;
  bool indexed() const noexcept;

 private:
  friend class SlotRuns;
  struct Lazy;

  std::shared_ptr<const SlotStore> store_;
  std::vector<Run> runs_;
  std::size_t size_ = 0;
  std::unique_ptr<Lazy> lazy_;
};

// The runs of one load. A run ends where a location leaves the owner of the one before it (the
// component under "/components/<kind>/<name>", else the first two segments of its location) and
// before every "$ref" slot: a component whose reference targets were walked before, in another
// map, then comes out as the same runs as in a map that walks them in between. Where runs are cut
// decides only how much is shared, never what a layout reads. Not thread-safe: one load, one
// thread.
class SlotRuns {
 public:
  // The hash runs are filed under; equal runs must hash equal.
  using RunHash = std::uint64_t (*)(std::span<const KeywordCoverageMap::Entry> run) noexcept;
  static std::uint64_t content_hash(std::span<const KeywordCoverageMap::Entry> run) noexcept;

  SlotRuns();
  // With another hash: tests give every run the same one, to show that runs meeting under one
  // hash are still told apart slot by slot.
  explicit SlotRuns(RunHash hash);
  ~SlotRuns();
  SlotRuns(const SlotRuns&) = delete;
  SlotRuns& operator=(const SlotRuns&) = delete;

  // The layout of a finished map; its runs are shared with every earlier layout that holds them.
  SlotLayout layout_of(const KeywordCoverageMap& map);

  // An empty map to build the next layout in, with the room the last one took: maps of one load
  // are alike in size, and each would otherwise grow from nothing.
  KeywordCoverageMap& workspace() {
    workspace_.clear();
    return workspace_;
  }

  // Slots and runs stored so far (each distinct run once).
  std::size_t stored_slots() const noexcept { return store_->locations.size(); }
  std::size_t stored_runs() const noexcept { return runs_.size(); }

 private:
  // An open-addressing table of the stored runs by the hash of their content (0: empty).
  struct Bucket {
    std::uint64_t hash = 0;
    std::uint32_t run = 0;
  };

  SlotLayout::Run intern(std::span<const KeywordCoverageMap::Entry> run);
  void grow();

  RunHash hash_;
  std::shared_ptr<SlotStore> store_;
  std::vector<SlotLayout::Run> runs_;
  std::vector<Bucket> buckets_;
  KeywordCoverageMap workspace_;
};

// The keyword coverage map of one traced value: the slots of its layout and, once it counts its
// first event, counters of its own. Before that it reads zero counters.
class CountedSlots {
 public:
  CountedSlots() = default;
  explicit CountedSlots(const SlotLayout* layout) noexcept : layout_(layout) {}
  CountedSlots(CountedSlots&&) noexcept = default;
  CountedSlots& operator=(CountedSlots&&) noexcept = default;

  std::size_t size() const noexcept { return layout_ != nullptr ? layout_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  // Set once every Keyword slot is covered; never cleared.
  bool complete() const noexcept { return counts_ != nullptr && counts_->complete; }
  // Whether the counters exist (something started counting).
  bool touched() const noexcept { return counts_ != nullptr; }
  const SlotLayout* layout() const noexcept { return layout_; }
  // The slot at an index of the layout's index, once touched.
  const KeywordSlot& counted(std::size_t index) const noexcept { return counts_->slots[index]; }

  // One slot as it stands.
  struct Entry {
    const Location& location;
    KeywordSlot slot;
  };
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;

    Entry operator*() const noexcept {
      const std::uint32_t p = run_->begin + at_;
      return Entry{store_->locations[p],
                   counts_ != nullptr ? counts_[index_]
                                      : KeywordSlot::make(store_->kinds[p], store_->sides[p])};
    }
    Iterator& operator++() noexcept {
      ++index_;
      if (++at_ == run_->size) {
        ++run_;
        at_ = 0;
      }
      return *this;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept {
      return a.index_ == b.index_;
    }

   private:
    friend class CountedSlots;
    const SlotStore* store_ = nullptr;
    const SlotLayout::Run* run_ = nullptr;
    std::uint32_t at_ = 0;
    std::size_t index_ = 0;
    const KeywordSlot* counts_ = nullptr;
  };
  struct Entries {
    Iterator first, last;
    Iterator begin() const noexcept { return first; }
    Iterator end() const noexcept { return last; }
  };
  // Every slot in the map's order (the order explicit recording reports events in).
  Entries entries() const noexcept;

  // The slot under `text` as it stands, or none.
  std::optional<KeywordSlot> get(std::string_view text) const;

  // Counting. Each gives the map its counters (and its layout its index) on first use; after
  // that, lookups allocate nothing.
  void start_counting() {
    // In line: every event of a trace asks, and only the first one makes the counters.
    if (counts_ == nullptr) [[unlikely]] make_counts();
  }
  std::optional<std::size_t> index_of(const Location& location) {
    start_counting();
    return counts_->index->index_of(location);
  }
  KeywordSlot& slot(std::size_t index) noexcept { return counts_->slots[index]; }
  // Once counting has started: the index and the first counter, which stay where they are for
  // the map's life (a trace keeps them rather than reading them through the map at every event).
  const SlotIndex& slot_index() const noexcept { return *counts_->index; }
  KeywordSlot* slots() noexcept { return counts_->slots.data(); }
  KeywordSlot* find(std::string_view text);
  KeywordSlot* find_child(const Location& parent, std::string_view segment);
  KeywordSlot* find_child(const Location& parent, std::uint64_t index);
  // Member `member` of the slot at `index` (whose location is `parent`): by its place in the
  // order when the members stand right before their slot, else looked up as find_child does.
  KeywordSlot* member(std::size_t index, const Location& parent, std::uint64_t member) {
    const std::size_t in_order = counts_->index->members_in_order(index);
    if (member < in_order) return &counts_->slots[index - in_order + member];
    return find_child(parent, member);
  }
  bool has_members(std::size_t index) const noexcept { return counts_->index->has_members(index); }
  std::span<const std::uint32_t> sibling_credits(std::size_t index) const noexcept {
    return counts_->index->sibling_credits(index);
  }
  // The index's reader notes (SlotIndex::reader_note), once counting has started.
  std::uint8_t reader_note(std::size_t index) const noexcept {
    return counts_->index->reader_note(index);
  }
  void keep_reader_note(std::size_t index, std::uint8_t note) const noexcept {
    counts_->index->keep_reader_note(index, note);
  }
  // How many Keyword slots are not covered yet (see KeywordCoverageMap::uncovered_keywords).
  std::size_t uncovered_keywords();
  void note_keyword_covered() noexcept {
    if (counts_->uncovered > 0) --counts_->uncovered;
  }
  void set_complete() noexcept { counts_->complete = true; }

  // As KeywordCoverageMap::progress and restore, once counting has started.
  using Progress = KeywordCoverageMap::Progress;
  Progress progress() const noexcept { return {counts_->complete, counts_->uncovered}; }
  void restore(const Progress& p) noexcept {
    counts_->complete = p.complete;
    counts_->uncovered = p.uncovered;
  }

 private:
  struct Counts {
    const SlotIndex* index = nullptr;
    std::vector<KeywordSlot> slots;
    bool complete = false;
    std::int64_t uncovered = -1;  // -1 until counted
  };

  void make_counts();

  const SlotLayout* layout_ = nullptr;  // owned by whoever prepared the schema
  std::unique_ptr<Counts> counts_;
};

}  // namespace quorvela::zembra
