/*
 * Walks a JSON value one pointer segment at a time, holding a single reference that moves to the
 * child at each step. Each segment is cut at the next "/" while still escaped, then unescaped, so
 * an escaped slash cannot split a key. The first step that fails ends the walk with none.
 */
#include "openapi/pointer.h"

namespace quorvela::openapi {

std::string_view unescape_segment(std::string_view segment, std::string& storage) {
  if (segment.find('~') == std::string_view::npos) return segment;
  storage.clear();
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // One left-to-right pass that skips both characters of an escape: "~01" gives "~1", never "/".
    if (segment[i] == '~' && i + 1 < segment.size() && (segment[i + 1] == '0' || segment[i + 1] == '1')) {
      storage.push_back(segment[i + 1] == '0' ? '~' : '/');
      ++i;
    } else {
      storage.push_back(segment[i]);
    }
  }
  return storage;
}

void push_escaped_segment(std::string& out, std::string_view segment) {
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

std::optional<std::uint64_t> canonical_index(std::string_view segment) noexcept {
  if (segment.empty() || (segment.size() > 1 && segment[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v cannot wrap: at v = 1844674407370955161 a next digit 5
    // passes, 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<json::ValueRef> lookup_pointer(json::ValueRef value, std::string_view pointer) {
  if (pointer.empty()) return value;
  if (pointer[0] != '/') return std::nullopt;
  std::string storage;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = pointer.find('/', start);
    // After a trailing "/", start equals the size and the segment is empty: "/" looks up the key
    // "".
    const std::string_view raw = pointer.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const std::string_view seg = unescape_segment(raw, storage);
    if (value.is_object()) {
      const auto found = value.find(seg);
      if (!found) return std::nullopt;
      value = *found;
    } else if (value.is_array()) {
      const auto index = canonical_index(seg);
      if (!index || *index >= value.size()) return std::nullopt;
      value = value[*index];
    } else {
      return std::nullopt;
    }
    if (slash == std::string_view::npos) return value;
    start = slash + 1;
  }
}

}  // namespace quorvela::openapi
