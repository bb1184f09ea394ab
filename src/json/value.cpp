#include "json/value.h"

#include <emmintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "base/check.h"
#include "base/release.h"

namespace quorvela::json {

namespace {

const Node kNullNode{Kind::Null, false, 0, {nullptr}};
const Node kTrueNode{Kind::Bool, true, 0, {nullptr}};
const Node kFalseNode{Kind::Bool, false, 0, {nullptr}};

inline std::string_view key_of(const Member& m) noexcept { return {m.key.text, m.key.size}; }

// Byte order of two keys, without a library call per comparison: sorting the members of every
// object is a large share of reading a document. Every key text is followed by at least 8
// readable bytes (see copy_key), so short keys compare as one masked word.
inline int compare_keys(const Node& a, const Node& b) noexcept {
  std::size_t n = a.size < b.size ? a.size : b.size;
  const auto* x = reinterpret_cast<const unsigned char*>(a.text);
  const auto* y = reinterpret_cast<const unsigned char*>(b.text);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t u, v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    if (u != v) return __builtin_bswap64(u) < __builtin_bswap64(v) ? -1 : 1;
  }
  if (i < n) {
    std::uint64_t u, v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    std::uint64_t mask = ~std::uint64_t{0} >> (8 * (8 - (n - i)));
    u &= mask;
    v &= mask;
    if (u != v) return __builtin_bswap64(u) < __builtin_bswap64(v) ? -1 : 1;
  }
  return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
}

}  // namespace

std::string_view kind_name(Kind k) noexcept {
  switch (k) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "unknown";
}

// ---------------------------------------------------------------- ValueRef

ValueRef::ValueRef() noexcept : n_(&kNullNode) {}

bool ValueRef::as_bool() const {
  QV_CHECK(n_->kind == Kind::Bool, "as_bool of a non-boolean");
  return n_->boolean;
}

std::string_view ValueRef::number_text() const {
  QV_CHECK(n_->kind == Kind::Number, "number_text of a non-number");
  return {n_->text, n_->size};
}

std::string_view ValueRef::as_string() const {
  QV_CHECK(n_->kind == Kind::String, "as_string of a non-string");
  return {n_->text, n_->size};
}

ValueRef ValueRef::operator[](std::size_t i) const {
  QV_CHECK(n_->kind == Kind::Array && i < n_->size, "array index out of range");
  return ValueRef(&n_->items[i]);
}

namespace {

// Inlined into both lookups: find is among the hottest calls of a load.
[[gnu::always_inline]] inline const Member* find_member_of(const Node* n,
                                                            std::string_view key) noexcept {
  if (n->kind != Kind::Object) return nullptr;
  const Member* lo = n->members;
  std::size_t count = n->size;
  // The first words settle most comparisons without a library call.
  const std::uint64_t word = key_word(key);
  auto compare = [&](const Member& m) {
    return compare_with_words(ValueRef::MemberRef(&m).key_word(), key_of(m), word, key);
  };
  // Small objects dominate schemas: a linear scan beats binary search there.
  if (count <= 8) {
    for (std::size_t i = 0; i < count; ++i) {
      const int c = compare(lo[i]);
      if (c == 0) return &lo[i];
      if (c > 0) break;
    }
    return nullptr;
  }
  while (count > 0) {
    std::size_t half = count / 2;
    const Member* mid = lo + half;
    if (compare(*mid) < 0) {
      lo = mid + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  if (lo != n->members + n->size && compare(*lo) == 0) return lo;
  return nullptr;
}

}  // namespace

std::optional<ValueRef> ValueRef::find(std::string_view key) const noexcept {
  if (const Member* m = find_member_of(n_, key)) return ValueRef(&m->value);
  return std::nullopt;
}

std::optional<ValueRef::MemberRef> ValueRef::find_member(std::string_view key) const noexcept {
  if (const Member* m = find_member_of(n_, key)) return MemberRef(m);
  return std::nullopt;
}

ValueRef::Range<ValueRef, Node> ValueRef::items() const noexcept {
  if (n_->kind != Kind::Array) return {nullptr, 0};
  return {n_->items, n_->size};
}

ValueRef::Range<ValueRef::MemberRef, Member> ValueRef::members() const noexcept {
  if (n_->kind != Kind::Object) return {nullptr, 0};
  return {n_->members, n_->size};
}

// ---------------------------------------------------------------- Document

struct Document::Chunk {
  Chunk* next;
  std::size_t size;
  // payload follows
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

Document::Document() = default;

Document::Document(std::size_t expected_bytes) {
  if (expected_bytes > next_chunk_) next_chunk_ = std::min(expected_bytes, kLargestExpectedChunk);
  if (expected_bytes > next_chunk_) expected_rest_ = expected_bytes - next_chunk_;
}

Document::~Document() {
  Chunk* c = head_;
  while (c) {
    Chunk* next = c->next;
    ::operator delete(c);
    c = next;
  }
  // Documents kept alive by one another may form a chain as long as the steps that built them:
  // released without recursing by its length. Most keep none, and open no scope (a thread-local
  // access, a call in a shared library).
  if (kept_.empty()) return;
  base::ReleaseScope scope;
  if (scope.deep()) {
    for (base::Ref<const Document>& d : kept_) scope.hand_over(std::move(d));
  }
  kept_.clear();
}

void* Document::allocate(std::size_t bytes, std::size_t align) {
  auto aligned = [&](char* p) {
    auto v = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<char*>((v + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1));
  };
  if (cursor_) {
    char* p = aligned(cursor_);
    if (p + bytes <= limit_) {
      cursor_ = p + bytes;
      return p;
    }
  }
  // Large requests get a chunk of their own; small ones a fresh chunk that doubles in size.
  std::size_t want = bytes + align;
  std::size_t chunk_size = std::max(next_chunk_, want);
  if (expected_rest_ > 0) {
    // Large expected content goes on in chunks no larger than the first, the last one sized to
    // what is left, so that a parse frees no more than the C library keeps for the next one.
    next_chunk_ = std::min(std::max<std::size_t>(expected_rest_, 4096), kLargestExpectedChunk);
    expected_rest_ -= std::min(expected_rest_, next_chunk_);
  } else if (next_chunk_ < (std::size_t{1} << 20)) {
    next_chunk_ *= 2;
  }
  auto* c = static_cast<Chunk*>(::operator new(sizeof(Chunk) + chunk_size));
  c->next = head_;
  c->size = chunk_size;
  head_ = c;
  bytes_allocated_ += chunk_size;
  char* p = aligned(c->data());
  cursor_ = p + bytes;
  limit_ = c->data() + chunk_size;
  return p;
}

const char* Document::copy_text(std::string_view text) {
  if (text.empty()) return "";
  auto* p = static_cast<char*>(allocate(text.size(), 1));
  std::memcpy(p, text.data(), text.size());
  return p;
}

const char* Document::copy_key(std::string_view text) {
  auto* p = static_cast<char*>(allocate(text.size() + kKeyPadding, 1));
  std::memcpy(p, text.data(), text.size());
  std::memset(p + text.size(), 0, kKeyPadding);
  return p;
}

void Document::keep_alive(base::Ref<const Document> other) {
  if (!other || other.get() == this) return;
  for (const auto& k : kept_) {
    if (k == other) return;
  }
  kept_.push_back(std::move(other));
}

// ---------------------------------------------------------------- Builder

Builder::Builder() : doc_(base::make_ref<Document>()) {}

ValueRef Builder::null() const noexcept { return ValueRef(&kNullNode); }

ValueRef Builder::boolean(bool b) const noexcept { return ValueRef(b ? &kTrueNode : &kFalseNode); }

ValueRef Builder::number_text(std::string_view text) {
  QV_CHECK(text.size() <= UINT32_MAX, "number text too long");
  auto* n = static_cast<Node*>(doc_->allocate(sizeof(Node), alignof(Node)));
  n->kind = Kind::Number;
  n->boolean = false;
  n->size = static_cast<std::uint32_t>(text.size());
  n->text = doc_->copy_text(text);
  return ValueRef(n);
}

ValueRef Builder::number(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return number_text(std::string_view(buf, r.ptr - buf));
}

ValueRef Builder::number(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return number_text(std::string_view(buf, r.ptr - buf));
}

std::optional<ValueRef> Builder::integer(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return number_text("0");
  digits.remove_prefix(first);
  if (!negative) return number_text(digits);
  std::string signed_text;
  signed_text.reserve(digits.size() + 1);
  signed_text.push_back('-');
  signed_text.append(digits);
  return number_text(signed_text);
}

ValueRef Builder::number(double v) {
  if (v != v || v == HUGE_VAL || v == -HUGE_VAL) return null();
  return number_text(format_double(v));
}

ValueRef Builder::string(std::string_view text) {
  QV_CHECK(text.size() <= UINT32_MAX, "string too long");
  auto* n = static_cast<Node*>(doc_->allocate(sizeof(Node), alignof(Node)));
  n->kind = Kind::String;
  n->boolean = false;
  n->size = static_cast<std::uint32_t>(text.size());
  n->text = doc_->copy_text(text);
  return ValueRef(n);
}

ValueRef Builder::array(std::span<const ValueRef> items) {
  QV_CHECK(items.size() <= UINT32_MAX, "array too long");
  Node* block = nullptr;
  if (!items.empty()) {
    block = static_cast<Node*>(doc_->allocate(sizeof(Node) * items.size(), alignof(Node)));
    for (std::size_t i = 0; i < items.size(); ++i) block[i] = *items[i].node();
  }
  auto* n = static_cast<Node*>(doc_->allocate(sizeof(Node), alignof(Node)));
  n->kind = Kind::Array;
  n->boolean = false;
  n->size = static_cast<std::uint32_t>(items.size());
  n->items = block;
  return ValueRef(n);
}

ValueRef Builder::object(std::span<const std::pair<std::string_view, ValueRef>> members) {
  return make_object(members, true);
}

ValueRef Builder::object_sharing_keys(
    std::span<const std::pair<std::string_view, ValueRef>> members) {
  return make_object(members, false);
}

ValueRef Builder::make_object(std::span<const std::pair<std::string_view, ValueRef>> members,
                              bool copy_keys) {
  QV_CHECK(members.size() <= UINT32_MAX, "object too large");
  Member* block = nullptr;
  std::size_t count = 0;
  if (!members.empty()) {
    block = static_cast<Member*>(doc_->allocate(sizeof(Member) * members.size(), alignof(Member)));
    for (std::size_t i = 0; i < members.size(); ++i) {
      Node& k = block[i].key;
      k.kind = Kind::String;
      k.boolean = false;
      k.size = static_cast<std::uint32_t>(members[i].first.size());
      k.text = copy_keys ? doc_->copy_key(members[i].first) : members[i].first.data();
      block[i].value = *members[i].second.node();
    }
    count = sort_members(block, members.size());
  }
  auto* n = static_cast<Node*>(doc_->allocate(sizeof(Node), alignof(Node)));
  n->kind = Kind::Object;
  n->boolean = false;
  n->size = static_cast<std::uint32_t>(count);
  n->members = block;
  return ValueRef(n);
}

ValueRef Builder::adopt(const Value& v) {
  doc_->keep_alive(v.document());
  return v;
}

ValueRef Builder::copy(ValueRef root) {
  auto leaf = [&](ValueRef v) -> ValueRef {
    switch (v.kind()) {
      case Kind::Null:
        return null();
      case Kind::Bool:
        return boolean(v.as_bool());
      case Kind::Number:
        return number_text(v.number_text());
      case Kind::String:
        return string(v.as_string());
      case Kind::Array:
      case Kind::Object:
        break;
    }
    QV_CHECK(false, "leaf copy of a container");
    return null();
  };
  if (!root.is_array() && !root.is_object()) return leaf(root);
  // Post-order walk: a container is built once all its children are, from the copies collected
  // above its frame's base in `built`.
  struct Frame {
    ValueRef source;
    std::size_t next;
    std::size_t base;
  };
  std::vector<Frame> stack{{root, 0, 0}};
  std::vector<ValueRef> built;
  std::vector<std::pair<std::string_view, ValueRef>> members;
  for (;;) {
    Frame& frame = stack.back();
    if (frame.next < frame.source.size()) {
      ValueRef child = frame.source.is_array() ? frame.source[frame.next]
                                               : frame.source.members()[frame.next].value();
      ++frame.next;
      if (child.is_array() || child.is_object()) {
        stack.push_back({child, 0, built.size()});
      } else {
        built.push_back(leaf(child));
      }
      continue;
    }
    ValueRef made;
    if (frame.source.is_array()) {
      made = array(std::span<const ValueRef>(built.data() + frame.base, built.size() - frame.base));
    } else {
      members.clear();
      auto source_members = frame.source.members();
      for (std::size_t i = 0; i < source_members.size(); ++i) {
        members.emplace_back(source_members[i].key(), built[frame.base + i]);
      }
      made = object(members);
    }
    built.resize(frame.base);
    stack.pop_back();
    if (stack.empty()) return made;
    built.push_back(made);
  }
}

// ---------------------------------------------------------------- helpers

namespace {

constexpr std::size_t kNetworkSortMax = 16;

// Batcher's odd-even merge sort of 16 places; its first 5 pairs sort 4 places and its first 19
// sort 8.
constexpr std::uint8_t kNetwork[63][2] = {
    {0, 1},   {2, 3},   {0, 2},   {1, 3},   {1, 2},   {4, 5},   {6, 7},   {4, 6},   {5, 7},
    {5, 6},   {0, 4},   {2, 6},   {2, 4},   {1, 5},   {3, 7},   {3, 5},   {1, 2},   {3, 4},
    {5, 6},   {8, 9},   {10, 11}, {8, 10},  {9, 11},  {9, 10},  {12, 13}, {14, 15}, {12, 14},
    {13, 15}, {13, 14}, {8, 12},  {10, 14}, {10, 12}, {9, 13},  {11, 15}, {11, 13}, {9, 10},
    {11, 12}, {13, 14}, {0, 8},   {4, 12},  {4, 8},   {2, 10},  {6, 14},  {6, 10},  {2, 4},
    {6, 8},   {10, 12}, {1, 9},   {5, 13},  {5, 9},   {3, 11},  {7, 15},  {7, 11},  {3, 5},
    {7, 9},   {11, 13}, {1, 2},   {3, 4},   {5, 6},   {7, 8},   {9, 10},  {11, 12}, {13, 14}};

template <std::size_t Places, std::size_t Pairs>
inline void sort_network(std::uint64_t* v) {
#pragma GCC unroll 63
  for (std::size_t k = 0; k < Pairs; ++k) {
    const std::uint64_t a = v[kNetwork[k][0]], b = v[kNetwork[k][1]];
    v[kNetwork[k][0]] = a < b ? a : b;
    v[kNetwork[k][1]] = a < b ? b : a;
  }
}

// Orders a small object by the first 7 bytes of its keys when those differ for every pair of
// members, with a sorting network: no branch depends on the keys, where a comparison sort
// mispredicts on most steps. Each entry is the 7 bytes in byte order over the member's index.
// False, with nothing moved, when two keys share their first 7 bytes (or are duplicates).
#if defined(__GNUC__) && !defined(__clang__)
// GCC turns the copy back into a string instruction otherwise (see the end of the function).
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
bool sort_by_distinct_prefixes(Member* members, std::size_t count) {
  std::uint64_t v[kNetworkSortMax];
  for (std::size_t i = 0; i < count; ++i) {
    v[i] = (ValueRef::MemberRef(&members[i]).key_word() & ~std::uint64_t{0xFF}) | i;
  }
  // Padding sorts last: no key starts with seven 0xFF bytes, which UTF-8 never holds.
  const std::size_t places = count <= 4 ? 4 : count <= 8 ? 8 : 16;
  for (std::size_t i = count; i < places; ++i) v[i] = ~std::uint64_t{0};
  if (places == 4) {
    sort_network<4, 5>(v);
  } else if (places == 8) {
    sort_network<8, 19>(v);
  } else {
    sort_network<16, 63>(v);
  }
  std::uint64_t ties = 0, moved = 0;
  for (std::size_t k = 0; k + 1 < count; ++k) ties |= ((v[k] ^ v[k + 1]) >> 8) == 0;
  for (std::size_t k = 0; k < count; ++k) moved |= (v[k] & 0xFF) ^ k;
  if (ties) return false;
  if (!moved) return true;
  // Moved 16 bytes at a time by hand: a copy of variable length becomes a string instruction
  // whose start-up costs more than these few members.
  static_assert(sizeof(Member) == 32);
  __m128i placed[2 * kNetworkSortMax];
  for (std::size_t k = 0; k < count; ++k) {
    const auto* from = reinterpret_cast<const __m128i*>(&members[v[k] & 0xFF]);
    placed[2 * k] = _mm_loadu_si128(from);
    placed[2 * k + 1] = _mm_loadu_si128(from + 1);
  }
  auto* to = reinterpret_cast<__m128i*>(members);
  for (std::size_t k = 0; k < 2 * count; ++k) _mm_storeu_si128(to + k, placed[k]);
  return true;
}

}  // namespace

std::size_t sort_members(Member* members, std::size_t count) {
  if (count < 2) return count;
  // Most documents come with their keys in order already. Strictly rising leading words prove
  // it without a branch per pair; equal words (a shared 8-byte prefix) need the full comparison.
  std::uint64_t out_of_order = 0;
  std::uint64_t previous = ValueRef::MemberRef(&members[0]).key_word();
  for (std::size_t i = 1; i < count; ++i) {
    const std::uint64_t word = ValueRef::MemberRef(&members[i]).key_word();
    out_of_order |= previous >= word;
    previous = word;
  }
  if (!out_of_order) return count;
  return sort_members_not_rising(members, count);
}

std::size_t sort_members_not_rising(Member* members, std::size_t count) {
  // Two members need one exchange at most: the network would only add work.
  if (count > 2 && count <= kNetworkSortMax && sort_by_distinct_prefixes(members, count)) {
    return count;
  }
  std::size_t first_unsorted = 1;
  while (first_unsorted < count &&
         compare_keys(members[first_unsorted - 1].key, members[first_unsorted].key) < 0) {
    ++first_unsorted;
  }
  if (first_unsorted == count) return count;
  auto less = [](const Member& a, const Member& b) { return compare_keys(a.key, b.key) < 0; };
  if (count <= 16) {
    // Insertion sort: stable, and the fastest for the small objects schemas are made of.
    for (std::size_t i = first_unsorted; i < count; ++i) {
      Member m = members[i];
      std::size_t j = i;
      while (j > 0 && less(m, members[j - 1])) {
        members[j] = members[j - 1];
        --j;
      }
      members[j] = m;
    }
  } else {
    std::stable_sort(members, members + count, less);
  }
  // Duplicate keys are adjacent and in input order: keep the last of each run.
  std::size_t out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && compare_keys(members[i].key, members[i + 1].key) == 0) continue;
    members[out++] = members[i];
  }
  return out;
}

namespace {

// The shortest digits that read back as the same value of the float's own width, laid out as
// format_double documents.
template <typename Float>
std::string format_shortest(Float v) {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form: d[.ddd]e[-]x.
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, r.ptr - sci);
  bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  std::size_t e_pos = s.find('e');
  std::string_view mantissa = s.substr(0, e_pos);
  int exponent = 0;
  std::from_chars(s.data() + e_pos + 1 + (s[e_pos + 1] == '+'), s.data() + s.size(), exponent);
  std::string digits;
  digits.reserve(20);
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  std::string out;
  if (negative) out.push_back('-');
  const double magnitude = negative ? -static_cast<double>(v) : static_cast<double>(v);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    // Plain decimal: the point sits after (exponent + 1) digits.
    int point = exponent + 1;
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(point) - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(point));
    }
  } else {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(exponent);
  }
  return out;
}

}  // namespace

std::string format_double(double v) {
  QV_CHECK(v == v && v != HUGE_VAL && v != -HUGE_VAL, "format_double of a non-finite float");
  return format_shortest(v);
}

std::string format_float(float v) {
  QV_CHECK(v == v && v != HUGE_VALF && v != -HUGE_VALF, "format_float of a non-finite float");
  return format_shortest(v);
}

bool is_json_number_text(std::string_view t) noexcept {
  std::size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n) return false;
  if (t[i] == '0') {
    ++i;
  } else if (t[i] >= '1' && t[i] <= '9') {
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
  } else {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t start = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start) return false;
  }
  return i == n;
}

}  // namespace quorvela::json
