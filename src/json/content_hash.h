// Hashing and comparing JSON values by content (numbers by their text, byte for byte), with the
// hash of every array and object remembered by its element storage.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "base/hash.h"
#include "json/value.h"

namespace quorvela::json {

// What a non-empty array or object's content is known by: its element storage. A value copied
// into another document (every hydrated schema holds its components so) gets a node of its own
// that points to the same elements, so the node's address differs from copy to copy while its
// storage does not; equal storage means equal content, since values never change. Null for
// scalars and empty containers.
const void* shared_storage(ValueRef v) noexcept;

// Hashes and compares JSON values by content, remembering the hash of every array and object by
// its element storage: copies of a document share their elements, so a value met again in another
// copy costs a lookup, and only the parts a copy rebuilt are hashed anew. The values handed in
// must outlive the hasher (an address must never name two values). Iterative: documents nest
// deeper than the call stack allows.
class ContentHasher {
 public:
  std::uint64_t hash(ValueRef v);
  bool equal(ValueRef a, ValueRef b);

 private:
  std::unordered_map<const void*, std::uint64_t, base::SeededIntHash> memo_;
};

}  // namespace quorvela::json
