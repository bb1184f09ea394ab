// The meta-schema check entries: a schema value is tested against its draft's meta-schema before
// it is compiled, and the first violation comes back as a ValidationError whose schema path is a
// location inside the meta-schema document and whose instance is borrowed from the schema value.
//
// The caller owns the returned failure and must release it, or make it own its instance
// (error_into_owned), before the schema value goes away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "json/value.h"
#include "tessaly/error.h"

namespace quorvela::tessaly {

// The forms in which a meta-schema location's check exists.
enum class MetaCheckMode : std::uint8_t {
  Validate,           // (instance, path) -> the first failure or none
  IsValid,            // (instance) -> whether Validate would report none
  Collect,            // (instance, path, list) -> appends every failure
  EvaluatedProperty,  // (name) -> whether the location evaluates the property
  EvaluatedItems,     // () -> whether the location evaluates every item
};

// Subschema nesting that a check follows at most. Values read from JSON text cannot get there
// (their nesting is bounded below it); a deeper value built in memory fails at that depth with
// a falseSchema failure at the meta-schema root instead of exhausting the stack.
inline constexpr std::size_t kMetaCheckDepthLimit = 128;

using MetaCheckEntry = BoxedError (*)(json::ValueRef schema);

// The check entries by draft code (0 draft 4, 1 draft 6, 2 draft 7, 3 2019-09, 4 2020-12, 5 a
// "$schema" naming no known draft, checked as 2020-12). A slot without an entry (null) has no
// check yet, and its schemas are compiled unchecked.
extern const std::array<MetaCheckEntry, 6> meta_check_by_draft;

}  // namespace quorvela::tessaly
