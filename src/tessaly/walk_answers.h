// What one call keeps of the walks of the unevaluated keywords (keywords/evaluation_trees.h): the
// answers of own walks nested in others, per place, value and reading, for as long as the
// readings of sets' members they were made under stand; and what the members of sets that closed
// give their readers on their values.
#pragma once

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

  // The settled state of `set` on `value` (SetSolve::settled_annotations), kept when the set
  // closed; null when none was.
  const std::vector<std::uint64_t>* settled(const CycleSet* set, const void* value) const {
    const auto it = settled_.find(SetKey{set, value});
    return it == settled_.end() ? nullptr : &it->second;
  }
  void keep_settled(const CycleSet* set, const void* value, std::vector<std::uint64_t> state) {
    settled_.insert_or_assign(SetKey{set, value}, std::move(state));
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
  struct SetKey {
    const CycleSet* set;
    const void* value;
    friend bool operator==(const SetKey&, const SetKey&) = default;
  };
  struct SetKeyHash {
    std::size_t operator()(const SetKey& k) const noexcept {
      return static_cast<std::size_t>(VerdictTable::mix(
          reinterpret_cast<std::uintptr_t>(k.set), reinterpret_cast<std::uintptr_t>(k.value)));
    }
  };
  std::unordered_map<Key, Answer, KeyHash> answers_;
  std::uint64_t epoch_ = 0;
  std::unordered_map<SetKey, std::vector<std::uint64_t>, SetKeyHash> settled_;
};

}  // namespace quorvela::tessaly
