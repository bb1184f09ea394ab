/*
 * Converts HTTP methods between text, display name and one-byte code, walks the methods of a path
 * item in step with their operation slots, and stores request headers under names compared without
 * regard to case. A header name is folded and hashed once per lookup or insert; entries hold that
 * hash and offsets into one text buffer. Few entries are scanned in order, more are reached
 * through an open-addressing index, and both entries and text move from inline storage to the heap
 * as they outgrow it. Hashing and equality must fold names alike, or lookups would miss headers
 * that are present. The rest builds recorded requests from a parsed URL and splits lists of
 * content codings.
 */
#include "http/methods.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "base/hash.h"

namespace quorvela::http {
namespace {

// Equal under ASCII case folding of the text only: `lower` is already lower case, and a byte of the
// text that is not A-Z must match exactly.
bool equals_folded(std::string_view text, std::string_view lower) noexcept {
  // Reads as many bytes of the text as `lower` has, so the caller must have matched the lengths
  // first; parse_method does so by switching on the size.
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

char lower_ascii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

std::optional<Method> parse_method(std::string_view text) noexcept {
  // The shortest names have three letters and the longest, "options", seven. Leaving here also
  // guarantees that text[0] exists.
  if (text.size() < 3 || text.size() > 7) return std::nullopt;
  // The first letter picks at most one candidate per length, so a text is compared in full with no
  // more than one name.
  const char first = lower_ascii(text[0]);
  switch (text.size()) {
    case 3:
      if (first == 'g' && equals_folded(text, "get")) return Method::Get;
      if (first == 'p' && equals_folded(text, "put")) return Method::Put;
      break;
    case 4:
      if (first == 'h' && equals_folded(text, "head")) return Method::Head;
      if (first == 'p' && equals_folded(text, "post")) return Method::Post;
      break;
    case 5:
      if (first == 't' && equals_folded(text, "trace")) return Method::Trace;
      if (first == 'q' && equals_folded(text, "query")) return Method::Query;
      if (first == 'p' && equals_folded(text, "patch")) return Method::Patch;
      break;
    case 6:
      if (first == 'd' && equals_folded(text, "delete")) return Method::Delete;
      break;
    case 7:
      if (first == 'o' && equals_folded(text, "options")) return Method::Options;
      break;
  }
  return std::nullopt;
}

std::string_view method_name(Method m) noexcept {
  switch (m) {
    case Method::Get:
      return "GET";
    case Method::Put:
      return "PUT";
    case Method::Query:
      return "QUERY";
    case Method::Post:
      return "POST";
    case Method::Delete:
      return "DELETE";
    case Method::Options:
      return "OPTIONS";
    case Method::Head:
      return "HEAD";
    case Method::Patch:
      return "PATCH";
    case Method::Trace:
      return "TRACE";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an unchecked
  // byte.
  return "";
}

std::optional<Method> method_from_code(std::uint8_t code) noexcept {
  switch (code) {
    // All codes but 3 are single bits, and 3 equals 1 | 2, so codes have to be compared as whole
    // values and not tested as bit masks. Code 0 is refused; MethodList uses it for a free place.
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
    case 16:
    case 32:
    case 64:
    case 128:
      return static_cast<Method>(code);
    default:
      return std::nullopt;
  }
}

void write_invalid_method_error(const InvalidMethodError& error, std::string& sink) {
  sink.append("Invalid HTTP method: ");
  sink.append(error.text);
  sink.append(". Possible values: GET, PUT, POST, DELETE, OPTIONS, HEAD, PATCH, TRACE, QUERY");
}

std::string InvalidMethodError::message() const {
  std::string out;
  write_invalid_method_error(*this, out);
  return out;
}

std::size_t MethodList::size() const noexcept {
  // Codes are packed from the front, so the first zero byte ends the list.
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  return n;
}

std::size_t MethodList::push(Method m) {
  const std::size_t n = size();
  QV_CHECK(n < kSlots, "a path item holds at most nine methods");
  bytes[n] = static_cast<std::uint8_t>(m);
  // The position returned is also the method's operation slot. Nothing here looks for a method
  // already in the list.
  return n;
}

std::optional<std::size_t> MethodList::find(Method m) const {
  const auto code = static_cast<std::uint8_t>(m);
  // Scans the whole array rather than the first size() bytes, so a code lying past the operation
  // slots trips the check instead of being returned as an index.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == code) {
      QV_CHECK(i < kSlots, "method index beyond the operation slots");
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<Method, std::size_t>> MethodCursor::next() {
  const auto it =
      std::find_if(remaining_.begin(), remaining_.end(), [](std::uint8_t b) { return b != 0; });
  if (it == remaining_.end()) return std::nullopt;
  const auto method = method_from_code(*it);
  QV_CHECK(method.has_value(), "Invalid method index");
  // Shifting by one drops the byte just read because the codes are packed and the first nonzero
  // one is at index 0. Since the bytes move, the slot is counted separately: codes {1, 2} give
  // slot 0, then slot 1.
  std::memmove(remaining_.data(), remaining_.data() + 1, remaining_.size() - 1);
  remaining_.back() = 0;
  const std::size_t slot = slot_++;
  QV_CHECK(slot < MethodList::kSlots, "Missing operation");
  return std::make_pair(*method, slot);
}

// The comparison is exact, so names must be in the upper case method_name returns; "get" would
// rank 4 with the remaining methods.
int method_rank(std::string_view display_name) noexcept {
  if (display_name == "DELETE") return 0;
  if (display_name == "PATCH") return 1;
  if (display_name == "POST") return 2;
  if (display_name == "GET") return 3;
  return 4;
}

bool method_rank_less(const MethodRow& a, const MethodRow& b) noexcept {
  // Rows of equal rank and path compare as equivalent even when their methods differ, for example
  // PUT and HEAD, so their relative order is left to the sort.
  const int ra = method_rank(a.method), rb = method_rank(b.method);
  if (ra != rb) return ra < rb;
  return a.path < b.path;  // byte order, a prefix first
}

// --- Header names ---------------------------------------------------------------------------

namespace {

bool is_ascii(std::string_view s) noexcept {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void append_utf8(utf8proc_int32_t cp, std::string& out) {
  // Four bytes hold the longest UTF-8 form of a code point.
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Folded text of a name, on the stack for ordinary lengths.
class Folded {
 public:
  // The view points into this object's own buffer or string, so a Folded has to stay where it was
  // built and outlive each use of view(). Names that are not ASCII go to the heap because folding
  // can change their length.
  explicit Folded(std::string_view name) {
    if (is_ascii(name) && name.size() <= sizeof(inline_)) {
      for (std::size_t i = 0; i < name.size(); ++i) inline_[i] = lower_ascii(name[i]);
      view_ = std::string_view(inline_, name.size());
    } else {
      fold_header_name(name, heap_);
      view_ = heap_;
    }
  }
  std::string_view view() const noexcept { return view_; }

 private:
  char inline_[128];
  std::string heap_;
  std::string_view view_;
};

}  // namespace

// Appends to `out` without clearing it. ASCII bytes take a short path that must give the same
// result as lower_ascii, since Folded and FoldedNameEqual use that directly for ASCII names.
void fold_header_name(std::string_view name, std::string& out) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(name.size());
  while (left > 0) {
    if (*p < 0x80) {
      out.push_back(lower_ascii(static_cast<char>(*p)));
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp;
    const utf8proc_ssize_t used = utf8proc_iterate(p, left, &cp);
    if (used <= 0 || cp < 0) {
      out.push_back(static_cast<char>(*p));  // ill-formed: the byte stands for itself
      ++p;
      --left;
      continue;
    }
    // One code point may fold to several: U+00DF becomes "ss".
    utf8proc_int32_t folded[8];
    int boundclass = 0;
    const utf8proc_ssize_t n =
        utf8proc_decompose_char(cp, folded, 8, UTF8PROC_CASEFOLD, &boundclass);
    // utf8proc reports errors as negative values and a buffer that is too small as a count above
    // 8. In either case the original bytes are kept unfolded.
    if (n <= 0 || n > 8) {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(used));
    } else {
      for (utf8proc_ssize_t i = 0; i < n; ++i) append_utf8(folded[i], out);
    }
    p += used;
    left -= used;
  }
}

std::size_t FoldedNameHash::operator()(std::string_view name) const {
  // Hashes the folded text, so "Accept" and "ACCEPT" get the same hash, as the equality below
  // requires.
  const Folded f(name);
  return base::hash_bytes(f.view());
}

bool FoldedNameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  // Two ASCII names are compared without building folded copies. A mixed pair cannot be rejected
  // early: the Kelvin sign U+212A folds to a plain "k", and lengths may differ before folding.
  if (is_ascii(a) && is_ascii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
  }
  const Folded fa(a), fb(b);
  return fa.view() == fb.view();
}

void CaseInsensitiveHeaders::copy_inline(const CaseInsensitiveHeaders& other) noexcept {
  size_ = other.size_;
  text_size_ = other.text_size_;
  text_spilled_ = other.text_spilled_;
  // Entries and text spill independently, so each is tested on its own. Whatever has spilled is
  // carried over by the caller through the heap members; only the used part of the inline arrays
  // is copied.
  if (size_ <= kInlineEntries) {
    std::copy_n(other.inline_entries_.begin(), size_, inline_entries_.begin());
  }
  if (!text_spilled_) std::memcpy(inline_text_, other.inline_text_, text_size_);
}

CaseInsensitiveHeaders::CaseInsensitiveHeaders(const CaseInsensitiveHeaders& other)
    : spill_entries_(other.spill_entries_), index_(other.index_), spill_text_(other.spill_text_) {
  // Entries refer to their text by offset, not by pointer, so they stay valid in the copy without
  // any adjustment.
  copy_inline(other);
}

CaseInsensitiveHeaders& CaseInsensitiveHeaders::operator=(const CaseInsensitiveHeaders& other) {
  if (this == &other) return *this;
  spill_entries_ = other.spill_entries_;
  index_ = other.index_;
  spill_text_ = other.spill_text_;
  copy_inline(other);
  return *this;
}

CaseInsensitiveHeaders::CaseInsensitiveHeaders(CaseInsensitiveHeaders&& other) noexcept {
  take(other);
}

CaseInsensitiveHeaders& CaseInsensitiveHeaders::operator=(CaseInsensitiveHeaders&& other) noexcept {
  // Without this test a self-move would empty the object, because take() clears its source.
  if (this != &other) take(other);
  return *this;
}

void CaseInsensitiveHeaders::take(CaseInsensitiveHeaders& other) noexcept {
  spill_entries_ = std::move(other.spill_entries_);
  index_ = std::move(other.index_);
  spill_text_ = std::move(other.spill_text_);
  // Inline storage cannot change hands and is copied. This has to happen before the source's sizes
  // are reset below, as they say how much to copy.
  copy_inline(other);
  // The source is left empty.
  other.size_ = 0;
  other.text_size_ = 0;
  other.text_spilled_ = false;
  // A moved-from container is only promised to be valid, not empty, hence the explicit clears.
  other.spill_entries_.clear();
  other.index_.clear();
  other.spill_text_.clear();
}

void CaseInsensitiveHeaders::clear() noexcept {
  size_ = 0;
  text_size_ = 0;
  text_spilled_ = false;
  spill_entries_.clear();
  // With the index empty, the next growth past kScanLimit rebuilds it from scratch in push_entry.
  index_.clear();
  spill_text_.clear();
}

std::uint32_t CaseInsensitiveHeaders::append_text(std::string_view bytes) {
  // Offsets are 32 bits wide. Subtracting from the limit rather than adding the sizes keeps the
  // test itself from overflowing.
  QV_CHECK(bytes.size() <= UINT32_MAX - text_size_, "header text too long");
  const auto at = static_cast<std::uint32_t>(text_size_);
  if (bytes.empty()) return at;  // an empty view may have no data pointer to copy from
  if (!text_spilled_ && bytes.size() <= kInlineText - text_size_) {
    std::memcpy(inline_text_ + text_size_, bytes.data(), bytes.size());
  } else {
    if (!text_spilled_) {
      spill_text_.reserve(2 * (text_size_ + bytes.size()));
      // The inline text goes to the front of the heap string, so offsets handed out earlier still
      // point at the same bytes. From then on all text is in the heap string, until the object is
      // cleared, assigned or moved from.
      spill_text_.assign(inline_text_, text_size_);
      text_spilled_ = true;
    }
    spill_text_.append(bytes);
  }
  text_size_ += bytes.size();
  return at;
}

void CaseInsensitiveHeaders::index_entry(std::size_t i) {
  // The mask works only for a power-of-two size. Probing is linear and wraps: with 8 places and
  // place 7 taken, the next one tried is (7 + 1) & 7 = 0. At least one place must be free or the
  // loop would not end.
  const std::size_t mask = index_.size() - 1;
  for (std::size_t at = entries()[i].hash & mask;; at = (at + 1) & mask) {
    if (index_[at] == 0) {
      // Stored as i + 1 because 0 marks a free place.
      index_[at] = static_cast<std::uint32_t>(i + 1);
      return;
    }
  }
}

void CaseInsensitiveHeaders::push_entry(const Entry& e) {
  QV_CHECK(size_ < UINT32_MAX, "too many headers");
  if (size_ < kInlineEntries) {
    inline_entries_[size_] = e;
  } else {
    // On the first overflow the inline entries are copied over too, so that all entries again lie
    // in one array.
    if (size_ == kInlineEntries) {
      spill_entries_.reserve(2 * kInlineEntries);
      spill_entries_.assign(inline_entries_.begin(), inline_entries_.end());
    }
    spill_entries_.push_back(e);
  }
  ++size_;
  if (size_ <= kScanLimit) return;
  // An index of 64 places takes 32 entries; the 33rd gives 66 > 64, and the rebuild doubles the
  // capacity until it reaches at least 132, which is 256. An empty index always lands here, so
  // entries added while scanning was enough are indexed as well.
  if (2 * size_ > index_.size()) {
    // Rebuilt, a power of two at least four times the entries, whenever it would be over half
    // full: a probe always meets a free place.
    std::size_t capacity = 4 * kScanLimit;
    while (capacity < 4 * size_) capacity *= 2;
    index_.assign(capacity, 0);
    for (std::size_t i = 0; i < size_; ++i) index_entry(i);
  } else {
    index_entry(size_ - 1);
  }
}

// Returns size_ when the name is absent. The hash must come from FoldedNameHash; comparing it
// first spares most of the text comparisons.
std::size_t CaseInsensitiveHeaders::find(std::string_view name, std::size_t hash) const {
  const FoldedNameEqual equal;
  const Entry* all = entries();
  if (size_ <= kScanLimit) {
    for (std::size_t i = 0; i < size_; ++i) {
      const Entry& e = all[i];
      if (e.hash == hash && equal(text(e.name_at, e.name_size), name)) return i;
    }
    return size_;
  }
  const std::size_t mask = index_.size() - 1;
  // Follows the same steps as index_entry, so a free place means the name was never put on this
  // path.
  for (std::size_t at = hash & mask; index_[at] != 0; at = (at + 1) & mask) {
    const std::size_t i = index_[at] - 1;
    const Entry& e = all[i];
    if (e.hash == hash && equal(text(e.name_at, e.name_size), name)) return i;
  }
  return size_;
}

void CaseInsensitiveHeaders::insert(std::string_view name, std::string_view value) {
  // One fold and hash of the name: a name already present keeps its first spelling and takes the
  // new value, in place when it fits.
  const std::size_t hash = FoldedNameHash{}(name);
  if (const std::size_t i = find(name, hash); i < size_) {
    // The room compared with is the current value's size, not the largest it ever had: after "abc"
    // is replaced by "ab", a new "abc" no longer fits and is appended. The bytes left behind are
    // not reused.
    if (value.size() <= entries()[i].value_size) {
      if (!value.empty()) std::memcpy(text() + entries()[i].value_at, value.data(), value.size());
    } else {
      const std::uint32_t at = append_text(value);
      entries()[i].value_at = at;
    }
    entries()[i].value_size = static_cast<std::uint32_t>(value.size());
    return;
  }
  // Checked before the sizes are narrowed to 32 bits in the entry.
  QV_CHECK(name.size() <= UINT32_MAX && value.size() <= UINT32_MAX, "header text too long");
  Entry e{hash, 0, static_cast<std::uint32_t>(name.size()), 0,
          static_cast<std::uint32_t>(value.size())};
  // Text goes in before the entry, so no entry refers to bytes that are not stored yet.
  e.name_at = append_text(name);
  e.value_at = append_text(value);
  push_entry(e);
}

std::optional<std::string_view> CaseInsensitiveHeaders::get(std::string_view name) const {
  if (size_ == 0) return std::nullopt;
  const std::size_t i = find(name, FoldedNameHash{}(name));
  if (i == size_) return std::nullopt;
  const Entry& e = entries()[i];
  // The view points into this object's text, so a later insert may overwrite or move what it
  // shows. A header with an empty value gives an empty view, distinct from nullopt for an absent
  // one.
  return text(e.value_at, e.value_size);
}

// --- Recorded request ------------------------------------------------------------------------

base::Result<RecordedRequest, url::ParseError> new_recorded_request(
    Method method, std::string_view url, std::optional<std::string> body,
    CaseInsensitiveHeaders headers) {
  auto parsed = url::parse(url);
  // A URL that does not parse yields only the error; the body and headers passed in are dropped
  // with the call.
  if (!parsed.ok()) return base::err(parsed.error());
  return RecordedRequest{std::move(parsed).value(), std::move(body), std::move(headers), method};
}

std::string invalid_url_message(url::ParseError error) {
  std::string out = "Invalid URL: ";
  out.append(url::error_text(error));
  return out;
}

// Codings come out in list order, trimmed and in lower case: "GZIP, identity,, br" gives "gzip"
// and "br". Empty items are skipped, and so is "identity", which stands for no encoding.
std::vector<std::string> content_codings(std::string_view value) {
  std::vector<std::string> codings;
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view token = base::trim_spaces_and_tabs(value.substr(0, comma));
    if (!token.empty()) {
      std::string coding(token);
      for (char& c : coding) c = base::ascii_lower(c);
      if (coding != "identity") codings.push_back(std::move(coding));
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, nothing would be removed and the loop
    // would repeat the last item forever.
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return codings;
}

}  // namespace quorvela::http
