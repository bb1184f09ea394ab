// Which flags the object members of a value raise, at any depth, remembered per container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/flat_set.h"
#include "base/hash.h"
#include "json/content_hash.h"
#include "json/value.h"

namespace quorvela::json {

// The flags of a value are the union of what `of_member(key, value)` says of every member of every
// object inside it. Answers are remembered by each container's element storage, which every copy
// of the value into another document keeps, so the many copies of one component that a load's
// self-contained schemas hold are scanned once. Every value scanned is kept alive, since its
// containers are known by address. Iterative: documents nest deeper than the call stack allows.
template <typename Flags>
class SubtreeFlags {
 public:
  template <typename OfMember>
  Flags scan(const Value& value, OfMember&& of_member) {
    if (!container(value)) return Flags{};
    if (const Flags* known = remembered(value)) return *known;
    kept_.push_back(value);
    // Depth first over the containers not answered yet; a container's answer is known once all
    // its children's are. Answers are remembered for containers that hold a few others: scanning
    // a small one again costs less than remembering it.
    constexpr std::size_t kRememberedSize = 4;
    struct Frame {
      ValueRef value;
      std::size_t next = 0;
      Flags found{};
      std::size_t containers = 1;  // in its subtree, itself included (those scanned here)
    };
    std::vector<Frame> stack;
    stack.push_back({value});
    Flags answer{};
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.value.size()) {
        answer = f.found;
        const std::size_t containers = f.containers;
        if (containers >= kRememberedSize || stack.size() == 1) {
          bool added = false;
          memo_.find_or_add(Memo{ContainerKey::of(f.value), answer}, same_key, added);
        }
        stack.pop_back();
        if (!stack.empty()) {
          stack.back().found |= answer;
          stack.back().containers += containers;
        }
        continue;
      }
      const std::size_t i = f.next++;
      ValueRef child;
      if (f.value.is_object()) {
        const auto m = f.value.members()[i];
        child = m.value();
        f.found |= of_member(m.key(), child);
      } else {
        child = f.value[i];
      }
      if (!container(child)) continue;
      if (const Flags* known = remembered(child)) {
        f.found |= *known;
      } else {
        stack.push_back({child});
      }
    }
    return answer;
  }

 private:
  static bool container(ValueRef v) noexcept { return v.is_object() || v.is_array(); }

  // A container's answer under its key, in one table of entries rather than a block per entry.
  struct Memo {
    ContainerKey key{nullptr, 0, Kind::Null};
    Flags flags{};
    bool empty() const noexcept { return key.storage == nullptr; }
    std::size_t hash() const noexcept { return ContainerKeyHash{}(key); }
  };
  static bool same_key(const Memo& a, const Memo& b) noexcept { return a.key == b.key; }
  const Flags* remembered(ValueRef v) {
    const Memo* memo = memo_.find(Memo{ContainerKey::of(v)}, same_key);
    return memo != nullptr ? &memo->flags : nullptr;
  }

  base::FlatSet<Memo, 0> memo_;
  std::vector<Value> kept_;
};

}  // namespace quorvela::json
