/*
 * Reads and writes JSON Pointers and the URI fragments that carry them. A fragment is
 * percent-decoded as a whole and checked as UTF-8 first; the pointer is then cut at "/" and each
 * step unescaped on its own. Evaluating a pointer and splitting it into a location path share
 * those last two steps, but only evaluation has a document to tell an array index from a member
 * name. The functions keep no state, yet a returned view may point into the caller's `storage`,
 * which must outlive it.
 */
#include "tessaly-referencing/path.h"

#include "tessaly-referencing/uri_chars.h"

namespace quorvela::referencing {

// `out` is written only on success and `failure` only on failure, so the result has to be looked
// at before either is read. "+07" gives 7, while a lone "+" is an invalid digit and not an empty
// index.
bool parse_lax_index(std::string_view s, std::uint64_t& out, IndexParseFailure& failure) {
  if (s.empty()) {
    failure = IndexParseFailure::Empty;
    return false;
  }
  std::string_view digits = s;
  if (digits[0] == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) {
      failure = IndexParseFailure::InvalidDigit;
      return false;
    }
  }
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      failure = IndexParseFailure::InvalidDigit;
      return false;
    }
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d against the 64-bit limit before computing it. With v = 1844674407370955161,
    // d = 5 passes and gives exactly UINT64_MAX, while d = 6 lowers the bound by one and is
    // refused.
    if (v > (UINT64_MAX - d) / 10) {
      failure = IndexParseFailure::Overflow;
      return false;
    }
    v = v * 10 + d;
  }
  out = v;
  return true;
}

std::optional<std::uint64_t> parse_canonical_index(std::string_view s) noexcept {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string_view unescape_pointer_segment(std::string_view segment, std::string& storage) {
  std::size_t tilde = segment.find('~');
  if (tilde == std::string_view::npos) return segment;
  storage.clear();
  storage.reserve(segment.size());
  std::size_t i = 0;
  while (i < segment.size()) {
    char c = segment[i];
    // A pair is consumed in one go and its result is not read again, so "~01" becomes "~1" and not
    // "/". A "~" at the very end has no partner and is copied as it is.
    if (c == '~' && i + 1 < segment.size()) {
      char next = segment[i + 1];
      if (next == '0') {
        storage.push_back('~');
      } else if (next == '1') {
        storage.push_back('/');
      } else {
        storage.push_back('~');
        storage.push_back(next);
      }
      i += 2;
    } else {
      storage.push_back(c);
      ++i;
    }
  }
  return storage;
}

base::Result<std::string, base::Utf8Fault> decode_fragment(std::string_view fragment) {
  std::string pointer = base::percent_decode(fragment);
  if (auto bad = base::first_invalid_utf8(pointer)) return base::err(*bad);
  return pointer;
}

std::optional<std::string_view> fragment_pointer(std::string_view fragment, std::string& storage) {
  if (fragment.find('%') == std::string_view::npos) {
    if (!base::is_valid_utf8(fragment)) return std::nullopt;
    return fragment;
  }
  auto decoded = decode_fragment(fragment);
  if (!decoded) return std::nullopt;
  storage = std::move(decoded).value();
  return std::string_view(storage);
}

std::optional<json::ValueRef> lookup_fragment(json::ValueRef value, std::string_view fragment) {
  std::string storage;
  const std::optional<std::string_view> pointer = fragment_pointer(fragment, storage);
  if (!pointer) return std::nullopt;
  return lookup_json_pointer(value, *pointer);
}

std::optional<json::ValueRef> lookup_local_reference(json::ValueRef document,
                                                     std::string_view reference) {
  if (reference.empty() || reference.front() != '#') return std::nullopt;
  return lookup_fragment(document, reference.substr(1));
}

std::optional<json::ValueRef> lookup_json_pointer(json::ValueRef value, std::string_view pointer) {
  if (pointer.empty()) return value;
  if (pointer[0] != '/') return std::nullopt;
  std::string storage;
  json::ValueRef current = value;
  // `<=` lets an empty last step through: "/a/" has size 3 and after "a" `begin` is 3, which
  // yields the member name "" before `begin` becomes 4.
  for (std::size_t begin = 1; begin <= pointer.size();) {
    std::string_view segment = unescape_pointer_segment(next_pointer_step(pointer, begin), storage);
    if (current.is_object()) {
      auto member = current.find(segment);
      if (!member) return std::nullopt;
      current = *member;
    } else if (current.is_array()) {
      auto index = parse_canonical_index(segment);
      if (!index || *index >= current.size()) return std::nullopt;
      current = current[static_cast<std::size_t>(*index)];
    } else {
      return std::nullopt;
    }
  }
  return current;
}

void push_escaped_pointer_segment(std::string& out, std::string_view segment) {
  if (segment.find_first_of("~/") == std::string_view::npos) {
    out.append(segment);
    return;
  }
  for (char c : segment) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
}

void push_percent_encoded_fragment(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // The fragment characters of RFC 3986 less "?" (pchar and "/"), and never "%" itself.
    if (is_unreserved(ch) || is_sub_delim(ch) || ch == ':' || ch == '@' || ch == '/') {
      out.push_back(ch);
    } else {
      // Goes through unsigned char because a plain char may be negative and would index outside
      // kHex; byte 0xE9 gives "%E9".
      const auto c = static_cast<unsigned char>(ch);
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::optional<LocationPath> pointer_to_location_path(std::string_view pointer) {
  LocationPath path;
  if (pointer.empty()) return path;
  if (pointer[0] != '/') return std::nullopt;
  std::string storage;
  for (std::size_t begin = 1; begin <= pointer.size();) {
    std::string_view segment = unescape_pointer_segment(next_pointer_step(pointer, begin), storage);
    // No document is at hand here, so "0" becomes an index even where it names a member; whoever
    // walks the path must allow for both.
    if (auto index = parse_canonical_index(segment)) {
      path.emplace_back(*index);
    } else {
      path.emplace_back(std::string(segment));
    }
  }
  return path;
}

}  // namespace quorvela::referencing
