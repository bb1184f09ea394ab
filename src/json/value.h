// JSON values: the document model used everywhere.
//
// A value is null, a boolean, a number, a string, an array or an object. A number keeps the
// decimal text it was written with (no precision is ever lost); a string is UTF-8; an object's
// members are held in byte order of their keys, one member per key (a later duplicate replaces an
// earlier one).
//
// Values are immutable once built and live in a Document: an arena that owns every node, string
// and number text of one tree. Two handles read them:
//   - ValueRef: a borrowed view (one pointer). Free to copy, valid while its Document lives.
//     Every read operation is on ValueRef; validators and walkers take ValueRefs.
//   - Value: a ValueRef plus a counted reference to its Document, so sharing a value or any
//     sub-value costs one atomic increment and no copy.
// The address of a node is stable for the life of its document, so ValueRef::id() serves as the
// identity of a place in a document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ref.h"
#include "base/release.h"

namespace quorvela::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// "null", "boolean", "number", "string", "array", "object".
std::string_view kind_name(Kind k) noexcept;

struct Member;

// One node of a tree. 16 bytes. Strings and number texts point into their document's arena.
struct Node {
  Kind kind;
  bool boolean;
  std::uint32_t size;  // bytes of a string or number text; items of an array; members of an object
  union {
    const char* text;
    const Node* items;
    const Member* members;
  };
};

struct Member {
  Node key;  // always a String node
  Node value;
};

class Document;

// The first 8 bytes of a text as a big-endian number, zero past the text's end: two words compare
// as the texts' first 8 bytes do, so keys are ordered mostly without a library call. `loaded` is
// the text's first 8 bytes read as a native (little-endian) word, padding included.
inline std::uint64_t key_word_of_loaded(std::uint64_t loaded, std::size_t size) noexcept {
  // Without a branch: key lengths vary from one member to the next, and a mispredicted length
  // test costs more than the comparison it serves. The bytes kept come from a table.
  static constexpr std::uint64_t kKeep[9] = {0,
                                             0xFF,
                                             0xFFFF,
                                             0xFFFFFF,
                                             0xFFFFFFFF,
                                             0xFFFFFFFFFF,
                                             0xFFFFFFFFFFFF,
                                             0xFFFFFFFFFFFFFF,
                                             ~std::uint64_t{0}};
  return __builtin_bswap64(loaded & kKeep[size < 8 ? size : 8]);
}
// The same for any text (no padding needed).
inline std::uint64_t key_word(std::string_view text) noexcept {
  std::uint64_t w = 0;
  std::memcpy(&w, text.data(), text.size() < 8 ? text.size() : 8);
  return __builtin_bswap64(w);
}
// Byte order (-1, 0, 1) of two texts with their key words: one integer comparison settles most.
inline int compare_with_words(std::uint64_t word_a, std::string_view a, std::uint64_t word_b,
                              std::string_view b) noexcept {
  if (word_a != word_b) return word_a < word_b ? -1 : 1;
  // Equal first words: a text of at most 8 bytes is the other's prefix (or equal to it).
  if (a.size() <= 8 || b.size() <= 8) return a.size() < b.size() ? -1 : (a.size() > b.size());
  // The rest, a word at a time while both have 8 more bytes: names are mostly short, and a
  // library call per matched name would cost more than the comparison.
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 8;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t u, v;
    std::memcpy(&u, a.data() + i, 8);
    std::memcpy(&v, b.data() + i, 8);
    if (u != v) return __builtin_bswap64(u) < __builtin_bswap64(v) ? -1 : 1;
  }
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size());
}

class ValueRef {
 public:
  ValueRef() noexcept;  // refers to a static null
  explicit ValueRef(const Node* n) noexcept : n_(n) {}

  Kind kind() const noexcept { return n_->kind; }
  bool is_null() const noexcept { return n_->kind == Kind::Null; }
  bool is_bool() const noexcept { return n_->kind == Kind::Bool; }
  bool is_number() const noexcept { return n_->kind == Kind::Number; }
  bool is_string() const noexcept { return n_->kind == Kind::String; }
  bool is_array() const noexcept { return n_->kind == Kind::Array; }
  bool is_object() const noexcept { return n_->kind == Kind::Object; }

  // Accessors of the wrong kind are invariant failures; check kind() first.
  bool as_bool() const;
  std::string_view number_text() const;  // the decimal text as written
  std::string_view as_string() const;

  // Arrays: item count; objects: member count; 0 for other kinds.
  std::size_t size() const noexcept {
    return (n_->kind == Kind::Array || n_->kind == Kind::Object) ? n_->size : 0;
  }
  bool empty() const noexcept { return size() == 0; }

  // Array item i (i < size()).
  ValueRef operator[](std::size_t i) const;

  // Object member lookup by key (binary search over the byte-ordered members).
  // Returns nullopt for a missing key or a value that is not an object.
  std::optional<ValueRef> find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key).has_value(); }

  class MemberRef {
   public:
    explicit MemberRef(const Member* m) noexcept : m_(m) {}
    std::string_view key() const noexcept { return {m_->key.text, m_->key.size}; }
    // key_word(key()), read as one word from the padding every key has (Document::copy_key).
    std::uint64_t key_word() const noexcept {
      std::uint64_t w;
      std::memcpy(&w, m_->key.text, 8);
      return key_word_of_loaded(w, m_->key.size);
    }
    ValueRef value() const noexcept { return ValueRef(&m_->value); }
    const Member* raw() const noexcept { return m_; }

   private:
    const Member* m_;
  };

  template <typename T, typename Raw>
  class Range {
   public:
    class iterator {
     public:
      using difference_type = std::ptrdiff_t;
      using value_type = T;
      iterator() = default;
      explicit iterator(const Raw* p) : p_(p) {}
      T operator*() const { return T(p_); }
      iterator& operator++() {
        ++p_;
        return *this;
      }
      iterator operator++(int) {
        auto c = *this;
        ++p_;
        return c;
      }
      bool operator==(const iterator& o) const { return p_ == o.p_; }

     private:
      const Raw* p_ = nullptr;
    };
    Range(const Raw* b, std::size_t n) : b_(b), n_(n) {}
    iterator begin() const { return iterator(b_); }
    iterator end() const { return iterator(b_ + n_); }
    std::size_t size() const { return n_; }
    T operator[](std::size_t i) const { return T(b_ + i); }

   private:
    const Raw* b_;
    std::size_t n_;
  };

  // The member that find(key) would return the value of, with the key text as stored.
  std::optional<MemberRef> find_member(std::string_view key) const noexcept;

  // Items of an array (empty range for other kinds).
  Range<ValueRef, Node> items() const noexcept;
  // Members of an object in byte order of their keys (empty range for other kinds).
  Range<MemberRef, Member> members() const noexcept;

  const Node* node() const noexcept { return n_; }
  // Identity of this place in its document.
  const void* id() const noexcept { return n_; }

 private:
  const Node* n_;
};

// The arena that owns one or more trees. Shared by reference count; immutable once a tree has
// been handed out. A document may borrow nodes from other documents: it then keeps them alive.
// Documents keep one another alive (keep_alive) in chains: one freed while many are being freed
// one inside another is handed over (base::ReleaseScope), and carries its place on that list.
class Document final : public base::RefCounted, public base::ReleaseScope::Link {
 public:
  Document();
  // Sizes the chunks for about `expected_bytes` of content, so that a reader that knows its input
  // size allocates once; content larger than kLargestExpectedChunk gets chunks of at most that
  // size, the last one sized to what is left.
  explicit Document(std::size_t expected_bytes);
  // glibc serves a block above its mmap threshold with a mapping of its own and unmaps it when
  // freed; the threshold follows the blocks freed but never exceeds 32 MiB. A larger chunk would
  // be mapped and faulted in afresh by every parse of a large document, while chunks up to this
  // size come back from what the last parse freed.
  static constexpr std::size_t kLargestExpectedChunk = std::size_t{31} << 20;
  ~Document();

  // Allocates uninitialised, suitably aligned bytes owned by the document.
  void* allocate(std::size_t bytes, std::size_t align = alignof(std::max_align_t));
  // Copies text into the arena.
  const char* copy_text(std::string_view text);
  // Copies an object key into the arena with kKeyPadding readable bytes after it. Every object
  // key must be stored this way (or lie inside a buffer padded the same way) because key
  // comparison reads whole words.
  static constexpr std::size_t kKeyPadding = 8;
  const char* copy_key(std::string_view text);
  // Keeps another document alive for as long as this one lives.
  void keep_alive(base::Ref<const Document> other);

  std::size_t bytes_allocated() const noexcept { return bytes_allocated_; }

 private:
  struct Chunk;
  Chunk* head_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  std::size_t next_chunk_ = 256;
  std::size_t expected_rest_ = 0;  // expected content beyond the next chunk
  std::size_t bytes_allocated_ = 0;
  std::vector<base::Ref<const Document>> kept_;

  void free_handed_over() const noexcept override { delete this; }
};

// An owning handle: a ValueRef that keeps its document alive.
class Value : public ValueRef {
 public:
  Value() noexcept = default;  // null, owning nothing
  Value(base::Ref<const Document> doc, ValueRef v) noexcept : ValueRef(v), doc_(std::move(doc)) {}

  // A sub-value of this value's document, sharing its ownership. `part` must lie in the same
  // document (as returned by this value's accessors).
  Value share(ValueRef part) const noexcept { return Value(doc_, part); }

  const base::Ref<const Document>& document() const noexcept { return doc_; }

 private:
  base::Ref<const Document> doc_;
};

// Builds values in a fresh document. Values from other documents may be used as parts: the new
// document then keeps theirs alive (adopt) so no copy is made.
class Builder {
 public:
  Builder();

  ValueRef null() const noexcept;
  ValueRef boolean(bool b) const noexcept;
  // `text` must be a valid JSON number text; it is kept as given.
  ValueRef number_text(std::string_view text);
  ValueRef number(std::int64_t v);
  ValueRef number(std::uint64_t v);
  // The integer `text` spells, whatever its size, as the JSON reader keeps numbers of any size:
  // `text` is an optional sign and one or more decimal digits, leading zeros allowed. The number's
  // text is the integer's plain decimal form: no plus sign, no leading zeros, minus zero as 0.
  // None when `text` is not so written.
  std::optional<ValueRef> integer(std::string_view text);
  ValueRef number(int v) { return number(static_cast<std::int64_t>(v)); }
  // Finite floats become their shortest round-trip text (see format_double); NaN and the
  // infinities become null.
  ValueRef number(double v);
  // `text` must be valid UTF-8 (not checked here; the readers check their input).
  ValueRef string(std::string_view text);
  ValueRef array(std::span<const ValueRef> items);
  ValueRef array(std::initializer_list<ValueRef> items) {
    return array(std::span<const ValueRef>(items.begin(), items.size()));
  }
  // Members are sorted by key bytes; for duplicate keys the last one given wins.
  ValueRef object(std::span<const std::pair<std::string_view, ValueRef>> members);
  ValueRef object(std::initializer_list<std::pair<std::string_view, ValueRef>> members) {
    return object(std::span<const std::pair<std::string_view, ValueRef>>(members.begin(),
                                                                         members.size()));
  }

  // object() without copying the keys: each key must be the key text of a member of a value
  // this builder keeps alive (ValueRef::MemberRef::key() of an adopted value), which already has
  // the padding key comparison reads.
  ValueRef object_sharing_keys(std::span<const std::pair<std::string_view, ValueRef>> members);

  // Makes a value of another document usable as a part of this one.
  ValueRef adopt(const Value& v);

  // Copies a borrowed value, however deep, into this builder's document (iteratively: nesting
  // costs heap, not stack).
  ValueRef copy(ValueRef v);

  // Hands out an owning handle to `root`, which must have been built by this builder (or adopted).
  Value finish(ValueRef root) const { return Value(doc_, root); }

  Document& document() noexcept { return *doc_; }
  const base::Ref<Document>& document_ref() const noexcept { return doc_; }

 private:
  ValueRef make_object(std::span<const std::pair<std::string_view, ValueRef>> members,
                       bool copy_keys);

  base::Ref<Document> doc_;
};

// Shortest round-trip decimal text of a finite float: integral values keep ".0"; exponent form
// (no "+", e.g. "1e300", "1e-7", "1.5e16") outside 1e-5 <= |x| < 1e16; "-0.0" for negative zero.
std::string format_double(double v);
// The same for a 32-bit float: the shortest text that reads back as the same float (0.1f gives
// "0.1", not the digits of its widened double).
std::string format_float(float v);

// True when `text` is a JSON number text per RFC 8259.
bool is_json_number_text(std::string_view text) noexcept;

// Sorts members by key bytes in place and removes duplicates (last wins). Returns the new count.
std::size_t sort_members(Member* members, std::size_t count);
// The same for members whose keys' leading words (key_word) are known not to rise strictly, as a
// reader finds while reading them: skips the check for members already in order.
std::size_t sort_members_not_rising(Member* members, std::size_t count);

}  // namespace quorvela::json
