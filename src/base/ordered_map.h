// An insertion-ordered map: iteration follows the order in which keys were first inserted;
// lookup goes through a seeded hash index. Re-inserting an existing key replaces its value in
// place and keeps its position.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/hash.h"

namespace quorvela::base {

template <typename K, typename V, typename Hash = SeededStringHash, typename Eq = std::equal_to<>>
class InsertionOrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  // Inserts or replaces; returns the entry and whether it was new.
  template <typename KK, typename VV>
  std::pair<value_type*, bool> insert_or_assign(KK&& key, VV&& value) {
    if (auto it = index_.find(key); it != index_.end()) {
      entries_[it->second].second = std::forward<VV>(value);
      return {&entries_[it->second], false};
    }
    entries_.emplace_back(K(std::forward<KK>(key)), V(std::forward<VV>(value)));
    index_.emplace(entries_.back().first, entries_.size() - 1);
    return {&entries_.back(), true};
  }

  // Returns the value for key, inserting a default-constructed one at the end when absent.
  template <typename KK>
  V& operator[](KK&& key) {
    if (auto it = index_.find(key); it != index_.end()) return entries_[it->second].second;
    entries_.emplace_back(K(std::forward<KK>(key)), V());
    index_.emplace(entries_.back().first, entries_.size() - 1);
    return entries_.back().second;
  }

  template <typename KK>
  const V* find(const KK& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  template <typename KK>
  V* find(const KK& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  template <typename KK>
  bool contains(const KK& key) const {
    return index_.find(key) != index_.end();
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void clear() {
    entries_.clear();
    index_.clear();
  }
  const value_type& at_position(std::size_t i) const { return entries_[i]; }

  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

 private:
  std::vector<value_type> entries_;
  std::unordered_map<K, std::size_t, Hash, Eq> index_;
};

}  // namespace quorvela::base
