/*
 * Computes a 64-bit content hash of a JSON value and uses it to decide deep equality. Both walks
 * keep their own stack instead of recursing into nested containers. Scalars are hashed afresh,
 * while each finished container's hash goes into memo_, which later calls of hash and equal draw
 * on.
 */
#include "json/content_hash.h"

#include <utility>
#include <vector>

#include "base/check.h"

namespace quorvela::json {

namespace {

// Each result comes back in as the next h, so order counts: [1,2] and [2,1] mix the same hashes in
// a different sequence.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  return base::folded_multiply(h ^ v, 0x9e3779b97f4a7c15ULL) + 0x632be59bd9b4e019ULL;
}

}  // namespace

const void* shared_storage(ValueRef v) noexcept {
  if (v.size() == 0) return nullptr;
  if (v.is_object()) return v.node()->members;
  if (v.is_array()) return v.node()->items;
  return nullptr;
}

std::uint64_t ContentHasher::hash(ValueRef v) {
  switch (v.kind()) {
    case Kind::Null:
      return 0x6e756c6cULL;
    case Kind::Bool:
      return v.as_bool() ? 0x74727565ULL : 0x66616c73ULL;
    case Kind::Number:
      // The tag keeps the number 1 apart from the string "1", whose bytes are the same. Hashing
      // the text also makes 1 and 1.0 differ.
      return mix(0x4e, base::hash_bytes(v.number_text()));
    case Kind::String:
      return mix(0x53, base::hash_bytes(v.as_string()));
    case Kind::Array:
    case Kind::Object:
      break;
  }
  if (const std::uint64_t* known = remembered(v)) return *known;
  struct Frame {
    ValueRef value;
    std::size_t next;
    std::uint64_t h;
  };
  std::vector<Frame> stack;
  // The seed tells the kinds apart: an empty array ends as 0x41, an empty object as 0x4f.
  stack.push_back({v, 0, v.is_array() ? 0x41ULL : 0x4fULL});
  std::uint64_t result = 0;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.value.size()) {
      result = f.h;
      bool added = false;
      const Memo& at = memo_.find_or_add(Memo{ContainerKey::of(f.value), result}, same_key, added);
      // One key, one content: a key met again must have had the same hash. Checked in every
      // build: one comparison beside the insertion the memo makes anyway.
      QV_CHECK(added || at.content == result, "A content-hash memo key names two contents");
      stack.pop_back();
      // Same step as for a remembered child, so the hash does not depend on what memo_ already
      // held.
      if (!stack.empty()) stack.back().h = mix(stack.back().h, result);
      continue;
    }
    // Advanced before any push, so the parent resumes at its next child. A push may move the
    // frames, so f must not be used after it.
    const std::size_t i = f.next++;
    ValueRef child;
    if (f.value.is_array()) {
      child = f.value[i];
    } else {
      const auto m = f.value.members()[i];
      f.h = mix(f.h, base::hash_bytes(m.key()));
      child = m.value();
    }
    if (!child.is_array() && !child.is_object()) {
      f.h = mix(f.h, hash(child));
    } else if (const std::uint64_t* known = remembered(child)) {
      f.h = mix(f.h, *known);
    } else {
      stack.push_back({child, 0, child.is_array() ? 0x41ULL : 0x4fULL});
    }
  }
  return result;
}

bool ContentHasher::equal(ValueRef a, ValueRef b) {
  std::vector<std::pair<ValueRef, ValueRef>> work{{a, b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x.id() == y.id()) continue;
    if (x.kind() == y.kind() && x.size() == y.size() && shared_storage(x) != nullptr &&
        shared_storage(x) == shared_storage(y)) {
      continue;  // copies of one value share its elements
    }
    if (x.kind() != y.kind()) return false;
    switch (x.kind()) {
      case Kind::Null:
        continue;
      case Kind::Bool:
        if (x.as_bool() != y.as_bool()) return false;
        continue;
      case Kind::Number:
        if (x.number_text() != y.number_text()) return false;
        continue;
      case Kind::String:
        if (x.as_string() != y.as_string()) return false;
        continue;
      case Kind::Array:
      case Kind::Object:
        break;
    }
    // Differing hashes prove inequality; equal ones prove nothing, so the children are still
    // compared.
    if (x.size() != y.size() || hash(x) != hash(y)) return false;
    if (x.is_array()) {
      for (std::size_t i = 0; i < x.size(); ++i) work.emplace_back(x[i], y[i]);
    } else {
      const auto mx = x.members();
      const auto my = y.members();
      for (std::size_t i = 0; i < mx.size(); ++i) {
        // Members pair up by position, so equal objects must hold their keys in the same order.
        if (mx[i].key() != my[i].key()) return false;
        work.emplace_back(mx[i].value(), my[i].value());
      }
    }
  }
  return true;
}

}  // namespace quorvela::json
