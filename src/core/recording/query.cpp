#include "core/recording/query.h"

#include <optional>

#include "url/percent.h"

namespace quorvela::core::inline recording {

std::optional<std::pair<std::string_view, std::string_view>> split_deep_object_name(
    std::string_view name) noexcept {
  const std::size_t open = name.find('[');
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  if (name.back() != ']') return std::nullopt;
  // The name ends with "]" and has a "[" before it, so the key's range is never negative.
  // "base[]" gives the empty key: an item appended to an array.
  const std::string_view key = name.substr(open + 1, name.size() - open - 2);
  return std::make_pair(name.substr(0, open), key);
}

ParsedQuery parse_query_text(std::string_view query, bool deep_object) {
  ParsedQuery parsed;
  // Decoded into scratch texts first so that a name seen before costs a lookup and no allocation
  // of its own; only the value is moved into the list.
  std::string name;
  url::for_each_form_pair(query, [&](std::string_view raw_name, std::string_view raw_value) {
    name.clear();
    url::form_decode(raw_name, name);
    std::string value;
    url::form_decode(raw_value, value);

    if (deep_object) {
      if (const auto split = split_deep_object_name(name)) {
        auto base = parsed.deep_object_values.find(split->first);
        if (base == parsed.deep_object_values.end()) {
          base = parsed.deep_object_values.emplace(std::string(split->first), DeepObjectKeys{})
                     .first;
        }
        auto key = base->second.find(split->second);
        if (key == base->second.end()) {
          key = base->second.emplace(std::string(split->second), DeepObjectValues{}).first;
        }
        key->second.push_back(value);
      }
    }

    auto entry = parsed.values.find(name);
    if (entry == parsed.values.end()) {
      entry = parsed.values.emplace(name, QueryValues{}).first;
    }
    entry->second.push_back(std::move(value));
  });
  return parsed;
}

ParsedQuery parse_query(const http::RecordedRequest& request, bool deep_object) {
  const std::optional<std::string_view> query = request.url.query();
  if (!query || query->empty()) return ParsedQuery{};
  return parse_query_text(*query, deep_object);
}

}  // namespace quorvela::core::recording
