// What one call keeps of the walks of the unevaluated keywords (keywords/evaluation_trees.h): the
// answers of own walks nested in others, per place, value and reading, for as long as the
// readings of sets' members they were made under stand; the verdicts of subschemas read inside
// an open set under each polarity, for as long too (read_subschema, node.h); and what the members
// of sets that closed give their readers on their values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessaly/verdicts.h"

namespace quorvela::tessaly {

struct CycleSet;

class WalkAnswers {
 public:
  // A walk's place is its tree: one per schema object and dynamic scope, so an answer is never
  // read under a scope it was not made under. `mode`: the polarity, and whether the walk reads
  // its keyword's own subschema.
  struct Key {
    const void* tree;
    const void* instance;
    std::uint8_t mode;
    friend bool operator==(const Key&, const Key&) = default;
  };
  // The members or elements a walk found evaluated (every one when `all`), and the readings of
  // set members it made, which a reader that reuses it makes too.
  struct Answer {
    bool all = false;
    std::vector<std::uint32_t> evaluated;
    std::uint64_t member_reads = 0;
  };

  // The answer kept for `key` while the readings of set members stood at `epoch`, if any.
  const Answer* find(const Key& key, std::uint64_t epoch) const {
    if (epoch != epoch_) return nullptr;
    const auto it = answers_.find(key);
    return it == answers_.end() ? nullptr : &it->second;
  }
  // Keeps `answer` for `key`; answers of an earlier epoch are dropped first: nothing reads them
  // again.
  void keep(const Key& key, std::uint64_t epoch, Answer answer) {
    if (epoch != epoch_) {
      answers_.clear();
      epoch_ = epoch;
    }
    answers_.insert_or_assign(key, std::move(answer));
  }

  // A subschema's verdict on a value under one polarity (`negated`), read where a set is open:
  // the subschema by its node's shared inner, so that every SchemaNode of one node shares it.
  struct ReadingKey {
    const void* node;
    const void* instance;
    bool negated;
    friend bool operator==(const ReadingKey&, const ReadingKey&) = default;
  };
  // The verdict, and the readings of set members it made, which a reader that reuses it makes
  // too (so that it reads the subschema under the other polarity where the first reading did).
  struct Reading {
    bool valid = false;
    std::uint64_t member_reads = 0;
  };
  const Reading* reading(const ReadingKey& key, std::uint64_t epoch) const {
    if (readings_epoch_ != epoch || reading_count_ == 0) return nullptr;
    const ReadingSlot& slot = readings_[probe(readings_, key, epoch)];
    return slot.live(epoch) ? &slot.reading : nullptr;
  }
  void keep_reading(const ReadingKey& key, std::uint64_t epoch, Reading reading) {
    if (readings_epoch_ != epoch) {
      readings_epoch_ = epoch;
      reading_count_ = 0;
    }
    if ((reading_count_ + 1) * 2 > readings_.size()) grow_readings(epoch);
    ReadingSlot& slot = readings_[probe(readings_, key, epoch)];
    if (!slot.live(epoch)) {
      slot = ReadingSlot{key, reading, epoch, true};
      ++reading_count_;
    } else {
      slot.reading = reading;
    }
  }

  // The settled state of `set` on `value` (SetSolve::settled_annotations), kept when the set
  // closed; null when it was not, or no longer is. The last few sets closed are kept: a reader
  // outside a set reads it on the value right after the set closes (the unevaluated keyword
  // beside the reference that decided it), and a reader that finds nothing decides the set
  // again, to the same answer. So a set decided on every item of a long array keeps nothing per
  // item.
  const std::vector<std::uint64_t>* settled(const CycleSet* set, const void* value) const {
    for (const Settled& kept : settled_) {
      if (kept.set == set && kept.value == value) return &kept.state;
    }
    return nullptr;
  }
  void keep_settled(const CycleSet* set, const void* value, std::vector<std::uint64_t> state) {
    for (Settled& kept : settled_) {
      if (kept.set == set && kept.value == value) {
        kept.state = std::move(state);
        return;
      }
    }
    Settled& slot = settled_[next_settled_++ % settled_.size()];
    slot.set = set;
    slot.value = value;
    slot.state = std::move(state);
  }

  // For tests: the answers kept in the current epoch.
  std::size_t size() const noexcept { return answers_.size(); }

 private:
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return static_cast<std::size_t>(
          VerdictTable::mix(reinterpret_cast<std::uintptr_t>(k.tree) ^ k.mode,
                            reinterpret_cast<std::uintptr_t>(k.instance)));
    }
  };
  // The readings are kept in one open-addressed table whose slots carry the epoch they were
  // kept in: a slot of an earlier epoch is free, so that a new epoch clears nothing and a set
  // decided on every item of an array allocates nothing per item once the table has grown.
  struct ReadingSlot {
    ReadingKey key{};
    Reading reading;
    std::uint64_t epoch = 0;
    bool used = false;
    bool live(std::uint64_t now) const noexcept { return used && epoch == now; }
  };
  static std::size_t reading_hash(const ReadingKey& k) noexcept {
    return static_cast<std::size_t>(
        VerdictTable::mix(reinterpret_cast<std::uintptr_t>(k.node) ^ (k.negated ? 1 : 0),
                          reinterpret_cast<std::uintptr_t>(k.instance)));
  }
  // The slot of `key` among `slots` kept in `epoch`, or the free slot where it would go.
  static std::size_t probe(const std::vector<ReadingSlot>& slots, const ReadingKey& key,
                           std::uint64_t epoch) noexcept {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = reading_hash(key) & mask;; i = (i + 1) & mask) {
      if (!slots[i].live(epoch) || slots[i].key == key) return i;
    }
  }
  // Doubles the table (16 slots at first), keeping the slots of `epoch`.
  void grow_readings(std::uint64_t epoch) {
    std::vector<ReadingSlot> old(readings_.empty() ? 16 : readings_.size() * 2);
    old.swap(readings_);
    for (const ReadingSlot& slot : old) {
      if (slot.live(epoch)) readings_[probe(readings_, slot.key, epoch)] = slot;
    }
  }
  struct Settled {
    const CycleSet* set = nullptr;
    const void* value = nullptr;
    std::vector<std::uint64_t> state;
  };
  std::unordered_map<Key, Answer, KeyHash> answers_;
  std::uint64_t epoch_ = 0;
  std::vector<ReadingSlot> readings_;
  std::uint64_t readings_epoch_ = 0;
  std::size_t reading_count_ = 0;
  std::array<Settled, 16> settled_;
  std::size_t next_settled_ = 0;
};

}  // namespace quorvela::tessaly
