#include "tessaly/exact/cmp.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tessaly/exact/numeric.h"

namespace quorvela::tessaly {

namespace {

using json::Kind;
using json::Node;

// One container being compared: the next pair of children to look at.
struct Frame {
  const Node* a;
  const Node* b;
  std::uint32_t index;
};

// A stack that lives on the machine stack for ordinary depths and spills to the heap only for
// deeply nested values.
class FrameStack {
 public:
  bool empty() const noexcept { return size_ == 0; }
  Frame& back() noexcept {
    return size_ <= kInline ? inline_[size_ - 1] : spill_.back();
  }
  void push(const Frame& f) {
    if (size_ < kInline) {
      inline_[size_] = f;
    } else {
      spill_.push_back(f);
    }
    ++size_;
  }
  void pop() noexcept {
    if (size_ > kInline) spill_.pop_back();
    --size_;
  }

 private:
  static constexpr std::size_t kInline = 32;
  Frame inline_[kInline];
  std::vector<Frame> spill_;
  std::size_t size_ = 0;
};

inline std::string_view text_of(const Node& n) noexcept { return {n.text, n.size}; }

// Compares two nodes; containers of equal size are pushed for their children.
bool compare_nodes(const Node* a, const Node* b, FrameStack& stack) {
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a->boolean == b->boolean;
    case Kind::Number:
      return number_texts_equal(text_of(*a), text_of(*b));
    case Kind::String:
      return a->size == b->size && (a->size == 0 || std::memcmp(a->text, b->text, a->size) == 0);
    case Kind::Array:
    case Kind::Object:
      if (a->size != b->size) return false;
      if (a->size > 0) stack.push(Frame{a, b, 0});
      return true;
  }
  return false;
}

// Values are bounded in depth where they enter the system; this bound only keeps a hand-built
// value from exhausting the machine stack. Cutting off at the same place in equal values keeps
// their hashes equal.
constexpr int kMaxHashDepth = 512;

void hash_node(const Node& n, base::Hasher& hasher, int depth) noexcept {
  switch (n.kind) {
    case Kind::Null:
      hasher.write_u32(0xC0000001u);
      return;
    case Kind::Bool:
      hasher.write_u8(n.boolean ? 1 : 0);
      return;
    case Kind::Number: {
      const std::string_view text = text_of(n);
      double x;
      if (auto i = parse_i64(text)) {
        x = static_cast<double>(*i);  // rounds to nearest, as the text's own float does
      } else if (auto f = parse_f64(text)) {
        x = *f;
      } else {
        return;
      }
      if (!std::isfinite(x)) return;
      if (x == 0) x = 0.0;  // both zeros feed the same bits
      hasher.write_u64(std::bit_cast<std::uint64_t>(x));
      return;
    }
    case Kind::String:
      hasher.write(n.text, n.size);
      hasher.write_u8(0xFF);
      return;
    case Kind::Array:
      if (depth >= kMaxHashDepth) return;
      for (std::uint32_t i = 0; i < n.size; ++i) hash_node(n.items[i], hasher, depth + 1);
      return;
    case Kind::Object: {
      if (depth >= kMaxHashDepth) return;
      std::uint64_t combined = 0;
      for (std::uint32_t i = 0; i < n.size; ++i) {
        base::Hasher member;
        member.write(n.members[i].key.text, n.members[i].key.size);
        member.write_u8(0xFF);
        hash_node(n.members[i].value, member, depth + 1);
        combined ^= member.finish();
      }
      hasher.write_u64(combined);
      return;
    }
  }
}

}  // namespace

bool number_texts_equal(std::string_view left, std::string_view right) noexcept {
  return compare_number_texts(left, right) == std::partial_ordering::equivalent;
}

bool json_values_equal(json::ValueRef a, json::ValueRef b) {
  FrameStack stack;
  if (!compare_nodes(a.node(), b.node(), stack)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.index == top.a->size) {
      stack.pop();
      continue;
    }
    const std::uint32_t i = top.index++;
    const Node* x;
    const Node* y;
    if (top.a->kind == Kind::Object) {
      const json::Member& ma = top.a->members[i];
      const json::Member& mb = top.b->members[i];
      if (ma.key.size != mb.key.size ||
          (ma.key.size > 0 && std::memcmp(ma.key.text, mb.key.text, ma.key.size) != 0)) {
        return false;
      }
      x = &ma.value;
      y = &mb.value;
    } else {
      x = &top.a->items[i];
      y = &top.b->items[i];
    }
    // May push: `top` is not used after this point.
    if (!compare_nodes(x, y, stack)) return false;
  }
  return true;
}

void hash_json_value(json::ValueRef value, base::Hasher& hasher) noexcept {
  hash_node(*value.node(), hasher, 0);
}

}  // namespace quorvela::tessaly
