// HTTP method codes, the method list of a path item, the recorded request and its
// case-insensitive header map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/result.h"
#include "url/url.h"

namespace quorvela::http {

// One byte per method. QUERY is 3, the one code that is not a single bit; 0 is never a method
// (it marks a free entry of a MethodList). Codes are never OR-ed into sets.
enum class Method : std::uint8_t {
  Get = 1,
  Put = 2,
  Query = 3,
  Post = 4,
  Delete = 8,
  Options = 16,
  Head = 32,
  Patch = 64,
  Trace = 128,
};

// The method of a name under ASCII case folding ("get", "Get", "GET"); nullopt for anything
// else, including names with blanks or non-ASCII letters. Allocates nothing.
std::optional<Method> parse_method(std::string_view text) noexcept;

// The upper-case display name ("GET"), static text.
std::string_view method_name(Method m) noexcept;

// The method of a byte, nullopt unless it is one of the nine codes.
std::optional<Method> method_from_code(std::uint8_t code) noexcept;

// A text that is no method, kept as given (not case-folded, not trimmed).
struct InvalidMethodError {
  std::string text;

  // "Invalid HTTP method: {text}. Possible values: GET, PUT, POST, DELETE, OPTIONS, HEAD, PATCH,
  // TRACE, QUERY"
  std::string message() const;
};

// Appends the message of `error` to `sink`.
void write_invalid_method_error(const InvalidMethodError& error, std::string& sink);

// The method list of a path item: 16 bytes, codes from the first byte on in the order the
// operations were added, 0 for free entries. Byte i belongs to operation slot i of the item's
// nine slots. Adding does not look for an equal code, so one code can stand twice.
struct MethodList {
  static constexpr std::size_t kSlots = 9;
  std::array<std::uint8_t, 16> bytes{};

  std::size_t size() const noexcept;
  // Appends `m` and returns its slot. Adding a tenth method is an invariant failure.
  std::size_t push(Method m);
  // The slot of the first entry equal to `m`, nullopt when there is none.
  std::optional<std::size_t> find(Method m) const;
};

// Walks a MethodList: each step yields the next (method, slot) pair, in the order the methods were
// added. Holds its own copy of the 16 bytes.
class MethodCursor {
 public:
  explicit MethodCursor(const MethodList& list) noexcept : remaining_(list.bytes) {}
  // nullopt at the end. A byte that is no method code fails with "Invalid method index"; more
  // than nine entries with "Missing operation".
  std::optional<std::pair<Method, std::size_t>> next();

 private:
  std::array<std::uint8_t, 16> remaining_;
  std::size_t slot_ = 0;
};

// The operation of `m` in a path item whose operation slots are `slots` (an indexable container
// of nine entries such as std::array<std::optional<Op>, 9> or of pointers): the slot of the first
// equal method byte, or nullptr when the method is absent or its slot empty.
template <typename Slots>
auto operation_for_method(const MethodList& methods, const Slots& slots, Method m)
    -> decltype(&*slots[0]) {
  const auto slot = methods.find(m);
  if (!slot || !slots[*slot]) return nullptr;
  return &*slots[*slot];
}

// One step of the iteration over a path item's (method, operation) pairs. An empty slot under a
// listed method is the invariant failure "This operation was inserted".
template <typename Slots>
auto path_item_operations_next(MethodCursor& cursor, const Slots& slots)
    -> std::optional<std::pair<Method, decltype(&*slots[0])>> {
  const auto step = cursor.next();
  if (!step) return std::nullopt;
  const auto& slot = slots[step->second];
  QV_CHECK(static_cast<bool>(slot), "This operation was inserted");
  return std::make_pair(step->first, &*slot);
}

// The rank that orders the Markdown summary's unhit operations: "DELETE" 0, "PATCH" 1, "POST" 2,
// "GET" 3, any other name 4 (compared byte for byte, so only display names match).
int method_rank(std::string_view display_name) noexcept;

struct MethodRow {
  std::string_view method;  // display name
  std::string_view path;
};

// Lower rank first, then the path byte for byte (a prefix first). Use with a stable sort.
bool method_rank_less(const MethodRow& a, const MethodRow& b) noexcept;

// Hash and equality of header names under full Unicode case folding ("ß" equals "SS"), with an
// ASCII fast path. The hash is taken over the folded UTF-8 text, so equal names hash alike. Bytes
// that are not well-formed UTF-8 fold to themselves.
struct FoldedNameHash {
  using is_transparent = void;
  // Not noexcept on purpose: the standard library then keeps each entry's hash in its node, so a
  // map that grows while a request's headers go in folds and hashes no stored name a second time.
  std::size_t operator()(std::string_view name) const;
};
struct FoldedNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// Appends the full case folding of `name` to `out`.
void fold_header_name(std::string_view name, std::string& out);

// Header name to value, one value per name; names compare under full case folding and are kept as
// first written. Inserting an equal name replaces the value only. Iteration yields (name, value)
// views in the order names were first inserted; the order is not significant to any reader.
//
// A request carries a handful of headers: the texts live in one buffer and the entries in an
// array, both inside the object up to a few hundred bytes of text and eight entries, so reading
// an ordinary exchange's headers allocates nothing. Lookups compare the folded-name hash first;
// past a few dozen entries an index of those hashes keeps them constant-time.
class CaseInsensitiveHeaders {
 public:
  using value_type = std::pair<std::string_view, std::string_view>;

  class const_iterator {
   public:
    using value_type = CaseInsensitiveHeaders::value_type;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    value_type operator*() const { return owner_->entry(at_); }
    const_iterator& operator++() noexcept {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.at_ == b.at_;
    }

   private:
    friend class CaseInsensitiveHeaders;
    const_iterator(const CaseInsensitiveHeaders* owner, std::size_t at) noexcept
        : owner_(owner), at_(at) {}
    const CaseInsensitiveHeaders* owner_ = nullptr;
    std::size_t at_ = 0;
  };

  CaseInsensitiveHeaders() noexcept {}
  CaseInsensitiveHeaders(const CaseInsensitiveHeaders& other);
  CaseInsensitiveHeaders& operator=(const CaseInsensitiveHeaders& other);
  CaseInsensitiveHeaders(CaseInsensitiveHeaders&& other) noexcept;
  CaseInsensitiveHeaders& operator=(CaseInsensitiveHeaders&& other) noexcept;

  void insert(std::string_view name, std::string_view value);
  // Forgets every entry, keeping any storage for the next.
  void clear() noexcept;
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator end() const noexcept { return const_iterator(this, size_); }

  // The stored value of a name equal to `name`, as a view valid until the map changes.
  std::optional<std::string_view> get(std::string_view name) const;

 private:
  struct Entry {
    std::size_t hash;  // FoldedNameHash of the name
    std::uint32_t name_at, name_size, value_at, value_size;
  };
  static constexpr std::size_t kInlineEntries = 8;
  static constexpr std::size_t kInlineText = 256;
  // Up to this many entries a lookup scans them; past it the hash index answers.
  static constexpr std::size_t kScanLimit = 32;

  const Entry* entries() const noexcept {
    return size_ > kInlineEntries ? spill_entries_.data() : inline_entries_.data();
  }
  Entry* entries() noexcept {
    return size_ > kInlineEntries ? spill_entries_.data() : inline_entries_.data();
  }
  const char* text() const noexcept { return text_spilled_ ? spill_text_.data() : inline_text_; }
  char* text() noexcept { return text_spilled_ ? spill_text_.data() : inline_text_; }
  std::string_view text(std::uint32_t at, std::uint32_t size) const noexcept {
    return std::string_view(text() + at, size);
  }
  value_type entry(std::size_t i) const noexcept {
    const Entry& e = entries()[i];
    return {text(e.name_at, e.name_size), text(e.value_at, e.value_size)};
  }
  std::uint32_t append_text(std::string_view bytes);
  // Copies the used part of the inline storage of `other` and the counts (the storage past them
  // is never read, so it is left uninitialised: an exchange's maps move several times).
  void copy_inline(const CaseInsensitiveHeaders& other) noexcept;
  // Moves `other`'s entries and text here, leaving `other` empty.
  void take(CaseInsensitiveHeaders& other) noexcept;
  void push_entry(const Entry& e);
  void index_entry(std::size_t i);
  // The number of the entry of a name equal to `name` (whose hash is `hash`), size() if none.
  std::size_t find(std::string_view name, std::size_t hash) const;

  std::size_t size_ = 0;
  std::array<Entry, kInlineEntries> inline_entries_;
  std::vector<Entry> spill_entries_;
  std::vector<std::uint32_t> index_;  // open addressing over entry number + 1; 0 is free
  std::size_t text_size_ = 0;
  bool text_spilled_ = false;
  std::string spill_text_;
  char inline_text_[kInlineText];
};

inline std::optional<std::string_view> get_header(const CaseInsensitiveHeaders& headers,
                                                  std::string_view name) {
  return headers.get(name);
}

// The codings a Content-Encoding value names, in the order they were applied, in lower case,
// without "identity" (which changes nothing).
std::vector<std::string> content_codings(std::string_view value);

// The request half of an exchange.
struct RecordedRequest {
  url::Url url;
  std::optional<std::string> body;  // bytes; absent when the request had none
  CaseInsensitiveHeaders headers;
  Method method;
};

// Parses `url` as an absolute URL (no base) and moves the other parts in. On failure the body and
// headers are released and the parser's error comes back.
base::Result<RecordedRequest, url::ParseError> new_recorded_request(Method method,
                                                                    std::string_view url,
                                                                    std::optional<std::string> body,
                                                                    CaseInsensitiveHeaders headers);

// "Invalid URL: " followed by the parser's error text.
std::string invalid_url_message(url::ParseError error);

}  // namespace quorvela::http
