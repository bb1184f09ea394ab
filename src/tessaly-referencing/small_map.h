// A map that keeps up to two entries inline, in insertion order, and becomes a hash map when a
// third distinct key arrives. Most registries hold one or two resources, and most resources one
// or two anchors: those maps need neither hashing nor a table allocation.
//
// Keys are compared by text (KeyTraits::text(key) -> std::string_view).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/hash.h"

namespace quorvela::referencing {

// The seeded string hash of the hash maps: texts and URI texts hash the same way.
inline std::uint64_t hash_string(std::string_view s) noexcept { return base::hash_bytes(s); }
inline std::uint64_t hash_uri_string(std::string_view uri) noexcept {
  return base::hash_bytes(uri);
}

struct StringKeyTraits {
  static std::string_view text(const std::string& k) noexcept { return k; }
};

template <typename K, typename V, typename KeyTraits>
class SmallMap {
 public:
  SmallMap() = default;
  SmallMap(SmallMap&&) noexcept = default;
  SmallMap& operator=(SmallMap&&) noexcept = default;

  std::size_t size() const noexcept { return hashed_ ? hashed_->size() : inline_count_; }
  bool empty() const noexcept { return size() == 0; }
  bool is_inline() const noexcept { return !hashed_; }

  const V* find(std::string_view key) const {
    if (hashed_) {
      auto it = hashed_->find(key);
      return it == hashed_->end() ? nullptr : &it->second->value;
    }
    for (std::size_t i = 0; i < inline_count_; ++i)
      if (KeyTraits::text(inline_[i]->key) == key) return &inline_[i]->value;
    return nullptr;
  }
  V* find(std::string_view key) {
    return const_cast<V*>(static_cast<const SmallMap*>(this)->find(key));
  }

  // Inserts or replaces. An equal key keeps the stored key and takes the new value; the previous
  // value is handed back.
  std::optional<V> insert(K key, V value) {
    if (V* existing = find(KeyTraits::text(key))) {
      std::optional<V> previous(std::move(*existing));
      *existing = std::move(value);
      return previous;
    }
    emplace_new(std::move(key), std::move(value));
    return std::nullopt;
  }

  // The value under an equal key, or a default value inserted under `key`.
  V& get_or_insert_default(K key) {
    if (V* existing = find(KeyTraits::text(key))) return *existing;
    return emplace_new(std::move(key), V());
  }

  // Calls f(key, value) for every entry: insertion order while inline, table order once hashed.
  template <typename F>
  void for_each(F&& f) const {
    if (hashed_) {
      for (const auto& [text, entry] : *hashed_) f(entry->key, entry->value);
      return;
    }
    for (std::size_t i = 0; i < inline_count_; ++i) f(inline_[i]->key, inline_[i]->value);
  }

 private:
  struct Entry {
    K key;
    V value;
  };
  // Hashed entries are keyed by a view of their own key's text; the entry is boxed so the view
  // stays valid when the table rehashes.
  using Table = std::unordered_map<std::string_view, std::unique_ptr<Entry>, base::SeededStringHash,
                                   std::equal_to<>>;

  V& put_hashed(K key, V value) {
    auto entry = std::make_unique<Entry>(Entry{std::move(key), std::move(value)});
    std::string_view text = KeyTraits::text(entry->key);
    auto it = hashed_->emplace(text, std::move(entry)).first;
    return it->second->value;
  }

  V& emplace_new(K key, V value) {
    if (hashed_) return put_hashed(std::move(key), std::move(value));
    if (inline_count_ < 2) {
      inline_[inline_count_].emplace(Entry{std::move(key), std::move(value)});
      return inline_[inline_count_++]->value;
    }
    hashed_ = std::make_unique<Table>();
    hashed_->reserve(3);
    for (std::size_t i = 0; i < inline_count_; ++i)
      put_hashed(std::move(inline_[i]->key), std::move(inline_[i]->value));
    for (auto& slot : inline_) slot.reset();
    inline_count_ = 0;
    return put_hashed(std::move(key), std::move(value));
  }

  std::array<std::optional<Entry>, 2> inline_;
  std::size_t inline_count_ = 0;
  std::unique_ptr<Table> hashed_;
};

}  // namespace quorvela::referencing
