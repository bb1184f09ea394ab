// HTTP method codes, the method list of a path item, the recorded request and its
// case-insensitive header map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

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
// first written. Inserting an equal name replaces the value only.
class CaseInsensitiveHeaders {
 public:
  using Map = std::unordered_map<std::string, std::string, FoldedNameHash, FoldedNameEqual>;

  CaseInsensitiveHeaders() = default;

  void insert(std::string_view name, std::string_view value);
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  // Iteration over (name, value) entries; the order is not significant.
  Map::const_iterator begin() const noexcept { return map_.begin(); }
  Map::const_iterator end() const noexcept { return map_.end(); }

  // The stored value of a name equal to `name`, as a view valid until the map changes.
  std::optional<std::string_view> get(std::string_view name) const;

 private:
  Map map_;
};

inline std::optional<std::string_view> get_header(const CaseInsensitiveHeaders& headers,
                                                  std::string_view name) {
  return headers.get(name);
}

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
