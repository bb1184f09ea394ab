// The decoded query of one recorded request: every name with the values given under it, and, for
// operations that declare a deepObject query parameter, the names of the form base[key] grouped by
// their base.
//
// Decoding follows application/x-www-form-urlencoded and never fails: malformed escapes pass
// through literally and ill-formed UTF-8 becomes U+FFFD, so every URL yields a ParsedQuery. The
// work and memory are linear in the length of the query.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "http/methods.h"

namespace quorvela::core::inline recording {

// A list of texts that keeps its first N entries inside itself, so a name given up to N times
// costs no allocation besides its texts. The entries are contiguous in either state.
template <std::size_t N>
class QueryValueList {
 public:
  QueryValueList() = default;

  void push_back(std::string value) {
    if (size_ < N) {
      inline_[size_] = std::move(value);
    } else {
      if (size_ == N) {
        // The first overflow moves the inline entries out; from then on everything lives on the
        // heap and the inline slots stay empty.
        spill_.reserve(2 * N);
        for (auto& v : inline_) spill_.push_back(std::move(v));
      }
      spill_.push_back(std::move(value));
    }
    ++size_;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const std::string* data() const noexcept { return size_ > N ? spill_.data() : inline_.data(); }
  const std::string* begin() const noexcept { return data(); }
  const std::string* end() const noexcept { return data() + size_; }
  const std::string& operator[](std::size_t i) const noexcept { return data()[i]; }
  std::span<const std::string> values() const noexcept { return {data(), size_}; }

 private:
  std::array<std::string, N> inline_{};
  std::vector<std::string> spill_;
  std::size_t size_ = 0;
};

using QueryValues = QueryValueList<4>;
using DeepObjectValues = QueryValueList<2>;

template <typename V>
using QueryTextMap = std::unordered_map<std::string, V, base::SeededStringHash, std::equal_to<>>;

// Key -> values of one deepObject base name.
using DeepObjectKeys = QueryTextMap<DeepObjectValues>;

// Owned by the caller that applies one interaction; nothing of it outlives that interaction.
// Names and keys compare as exact bytes after decoding; the empty name is a valid name. The order
// of names in either map is not significant, only the order of values within one list.
struct ParsedQuery {
  // Every decoded name -> its decoded values in URL order ("a" alone gives one empty value).
  QueryTextMap<QueryValues> values;
  // Base name -> key -> decoded values, for every name of the form base[key]; filled only when
  // the deepObject flag was set.
  QueryTextMap<DeepObjectKeys> deep_object_values;

  // The values given under `name`, or nullptr.
  const QueryValues* find(std::string_view name) const {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
  // The key map of a deepObject base name, or nullptr.
  const DeepObjectKeys* find_deep_object(std::string_view base) const {
    const auto it = deep_object_values.find(base);
    return it == deep_object_values.end() ? nullptr : &it->second;
  }
};

// Decodes the query component of the request's URL (the text between "?" and "#"). A URL without
// a query, and an empty query, give empty maps. `deep_object` is true when the routed operation
// has a deepObject query parameter; only then is `deep_object_values` filled.
ParsedQuery parse_query(const http::RecordedRequest& request, bool deep_object);

// The same for a raw query text (without "?" and fragment), as the URL parser serialises it.
ParsedQuery parse_query_text(std::string_view query, bool deep_object);

// The (base, key) of a decoded name of the form base[key]: the base is the text before the first
// "[" and must be non-empty; the name must end with "]"; the key is everything between the first
// "[" and that final "]", empty for an appended item (so "a[b][c]" gives ("a", "b][c") and "a[]"
// gives ("a", "")).
std::optional<std::pair<std::string_view, std::string_view>> split_deep_object_name(
    std::string_view name) noexcept;

}  // namespace quorvela::core::recording
