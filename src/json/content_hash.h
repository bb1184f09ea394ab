// Hashing and comparing JSON values by content (numbers by their text, byte for byte), with the
// hash of every array and object remembered by its element storage.
#pragma once

#include <cstdint>

#include "base/flat_set.h"
#include "base/hash.h"
#include "json/value.h"

namespace quorvela::json {

// What a non-empty array or object's content is known by: its element storage. A value copied
// into another document (every hydrated schema holds its components so) gets a node of its own
// that points to the same elements, so the node's address differs from copy to copy while its
// storage does not; equal storage means equal content, since values never change. Null for
// scalars and empty containers.
const void* shared_storage(ValueRef v) noexcept;

// What a memo knows an array or object by: its element storage (its node when empty), with its
// size and kind. The address alone is not enough: an array's elements start with its first
// element's node, so `[[]]` and the `[]` inside it stand at one address; with the size and kind
// beside it, one key names one content.
struct ContainerKey {
  const void* storage;
  std::uint32_t size;
  Kind kind;

  static ContainerKey of(ValueRef v) noexcept {
    const void* storage = shared_storage(v);
    return ContainerKey{storage != nullptr ? storage : v.id(), static_cast<std::uint32_t>(v.size()),
                        v.kind()};
  }
  friend bool operator==(const ContainerKey&, const ContainerKey&) = default;
};

struct ContainerKeyHash {
  std::size_t operator()(const ContainerKey& k) const noexcept {
    base::Hasher h;
    h.write_u64(reinterpret_cast<std::uintptr_t>(k.storage) ^ (std::uint64_t{k.size} << 48) ^
                (static_cast<std::uint64_t>(k.kind) << 44));
    return static_cast<std::size_t>(h.finish());
  }
};

// Hashes and compares JSON values by content, remembering the hash of every array and object by
// its element storage (ContainerKey): copies of a document share their elements, so a value met
// again in another copy costs a lookup, and only the parts a copy rebuilt are hashed anew. The
// values handed in must outlive the hasher (an address must never name two values). Iterative:
// documents nest deeper than the call stack allows.
class ContentHasher {
 public:
  std::uint64_t hash(ValueRef v);
  bool equal(ValueRef a, ValueRef b);

 private:
  // A container's hash under its key. A load remembers tens of thousands: one table of entries,
  // not a block per entry.
  struct Memo {
    ContainerKey key{nullptr, 0, Kind::Null};
    std::uint64_t content = 0;
    bool empty() const noexcept { return key.storage == nullptr; }
    std::size_t hash() const noexcept { return ContainerKeyHash{}(key); }
  };
  static bool same_key(const Memo& a, const Memo& b) noexcept { return a.key == b.key; }
  // The hash remembered for `v`'s key, or null.
  const std::uint64_t* remembered(ValueRef v) {
    const Memo* memo = memo_.find(Memo{ContainerKey::of(v)}, same_key);
    return memo != nullptr ? &memo->content : nullptr;
  }
  base::FlatSet<Memo, 0> memo_;
};

}  // namespace quorvela::json
