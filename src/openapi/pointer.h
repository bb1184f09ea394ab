// JSON Pointer steps used while loading a document: evaluation, segment escaping and canonical
// array indices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace quorvela::openapi {

// The value `pointer` names inside `value`, or none. The empty pointer names the value itself;
// any other pointer must start with "/"; segments are unescaped ("~1" is "/", "~0" is "~", any
// other "~" stays); objects are entered by key, arrays by a canonical decimal index.
std::optional<json::ValueRef> lookup_pointer(json::ValueRef value, std::string_view pointer);

// The segment with "~1" turned into "/" and "~0" into "~"; the input itself when it holds no "~",
// otherwise a text built in `storage`.
std::string_view unescape_segment(std::string_view segment, std::string& storage);

// Appends `segment` with "~" written "~0" and "/" written "~1".
void push_escaped_segment(std::string& out, std::string_view segment);

// Digits only, no sign, no leading zero unless "0", no overflow.
std::optional<std::uint64_t> canonical_index(std::string_view segment) noexcept;

}  // namespace quorvela::openapi
