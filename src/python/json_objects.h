// Conversion between Python objects and JSON values, both ways.
//
// Python to JSON (the documents handed to `CoverageMap.from_dict`), by the value's type, tested
// in this order:
//   None -> null; bool -> boolean;
//   int (and subtypes) -> number with the exact decimal text, for -2**127 .. 2**128-1
//     (others: OverflowError "Python int larger than 128 bits");
//   list, tuple -> array; dict -> object, keys str or int (never bool), an int key taking its
//     decimal text as json.dumps writes it; any other key is a TypeError that names the key and
//     the JSON pointer of the object holding it. A dict whose
//     first key is kNumberMarker is a number: its value must be a str (TypeError) holding a JSON
//     number text (a plain Exception otherwise), kept exactly; other members are not read;
//   str -> string; bytes, bytearray -> refused with a plain Exception (JSON holds no bytes);
//   float -> shortest round-trip text ("2.0", "0.1"), NaN and the infinities -> null;
//   set, frozenset -> array in iteration order;
//   other collections.abc Sequences and Mappings -> array or object;
//   anything else -> TypeError "unsupported type {name}".
// Containers nest at most kMaxNesting deep (ValueError beyond), and a container that holds
// itself, directly or further down, raises ValueError instead of recursing. Dictionaries and
// lists are read inside their critical section, each entry held by a new reference until it is
// converted, so another thread changing them cannot free what is being read. An exception raised
// by a container while it is read passes unchanged.
//
// JSON to Python (`get_schema`): null -> None, booleans, strings, arrays -> list, objects ->
// dict with keys inserted in byte order, and every number -> {kNumberMarker: decimal text}, so
// the result fed back to the first direction gives an equal document, numbers exact.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string_view>

#include "json/value.h"

namespace quorvela::python {

// A key no API document uses.
inline constexpr std::string_view kNumberMarker = "$quorvela:number";

inline constexpr std::size_t kMaxNesting = 128;

// False with a Python exception set on failure.
bool python_to_json(PyObject* value, json::Value& out);

// A new reference, or null with a Python exception set.
PyObject* json_to_python(json::ValueRef value);

}  // namespace quorvela::python
