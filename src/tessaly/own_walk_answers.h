// The answers of the unevaluated keywords' own walks that one call keeps (walk_own_tree).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessaly/verdicts.h"

namespace quorvela::tessaly {

class OwnWalkAnswers {
 public:
  // What a walk knows of where it stands: the chain of own walks around it (interned, so that
  // equal chains compare as one number), its keyword's schema and value, and how it reads (the
  // polarity, and whether it reads unevaluated keywords' own subschemas).
  struct Key {
    std::uint32_t chain;
    const void* schema;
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

  // The number of the chain of `walks` (a stack of (schema, value) pairs, outermost first, not
  // empty). The chain last asked for is kept beside its numbers, so that a walk nested in it finds
  // its own by extending it rather than from the bottom.
  template <typename Stack>
  std::uint32_t chain_of(const Stack& walks) {
    std::size_t same = 0;
    while (same < last_.size() && same < walks.size() && last_[same].first == walks.at(same)) {
      ++same;
    }
    last_.resize(same);
    for (std::size_t i = same; i < walks.size(); ++i) {
      const std::uint32_t parent = i == 0 ? 0 : last_[i - 1].second;
      const auto it = chains_
                          .try_emplace(Link{parent, walks.at(i)},
                                       static_cast<std::uint32_t>(chains_.size() + 1))
                          .first;
      last_.emplace_back(walks.at(i), it->second);
    }
    return last_.back().second;
  }
  // The answer kept for `key` while the readings of set members stood at `epoch`, if any.
  const Answer* find(const Key& key, std::uint64_t epoch) {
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

 private:
  struct Link {
    std::uint32_t parent;
    TraceIdentity id;
    friend bool operator==(const Link&, const Link&) = default;
  };
  struct LinkHash {
    std::size_t operator()(const Link& l) const noexcept {
      return static_cast<std::size_t>(VerdictTable::mix(
          reinterpret_cast<std::uintptr_t>(l.id.target) ^ l.parent,
          reinterpret_cast<std::uintptr_t>(l.id.instance)));
    }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return static_cast<std::size_t>(VerdictTable::mix(
          reinterpret_cast<std::uintptr_t>(k.schema) ^ (std::uint64_t{k.chain} << 8 | k.mode),
          reinterpret_cast<std::uintptr_t>(k.instance)));
    }
  };
  std::unordered_map<Link, std::uint32_t, LinkHash> chains_;
  std::vector<std::pair<TraceIdentity, std::uint32_t>> last_;
  std::unordered_map<Key, Answer, KeyHash> answers_;
  std::uint64_t epoch_ = 0;
};

}  // namespace quorvela::tessaly
