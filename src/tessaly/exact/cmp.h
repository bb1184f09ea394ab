// JSON equality and hashing. Numbers are equal when their values are equal, whatever their
// notation: 1, 1.0, 1e0 and 10e-1 are one value, and every zero equals every other zero. Strings
// compare by bytes (no Unicode normalisation); arrays item by item; objects member by member in
// key order, which is equality of key sets with equal values under each key.
#pragma once

#include <string_view>

#include "base/hash.h"
#include "json/value.h"

namespace quorvela::tessaly {

// True when the two values are equal as above. Walks without recursion or copies and stops at
// the first difference.
bool json_values_equal(json::ValueRef a, json::ValueRef b);

// True when both texts are numbers of the same value. Exact for every pair of number texts,
// however long their digits or exponents; a text that is not a number equals nothing.
bool number_texts_equal(std::string_view left, std::string_view right) noexcept;

// Feeds `value` into `hasher` so that values equal under json_values_equal feed equal input:
//   null: the 32-bit constant 0xC0000001; boolean: one byte 1 or 0;
//   number: the 64 bits of its nearest float (negative zero as positive zero), nothing when that
//           float is infinite;
//   string: its bytes then the byte 0xFF; array: each item in order into the same hasher;
//   object: the XOR of one hash per member (a fresh hasher fed the key's bytes, 0xFF and the
//           value), fed as one 64-bit value, so member order does not matter.
void hash_json_value(json::ValueRef value, base::Hasher& hasher) noexcept;

}  // namespace quorvela::tessaly
