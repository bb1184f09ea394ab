// Small builders of the Python results of the report, query and transport methods: new str,
// int, float, bytes and None objects from C++ values, and a dictionary filled key by key in the
// order the caller inserts (the order a caller sees when iterating it).
//
// Every function returns a new reference, or null with a Python exception set; a setter given a
// null value fails at once, so calls can be chained without checking each value.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "python/binding.h"

namespace quorvela::python {

// Texts from the document or from traffic may hold ill-formed UTF-8: it becomes U+FFFD.
inline PyObject* new_str(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

inline PyObject* new_int(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

inline PyObject* new_float(double value) { return PyFloat_FromDouble(value); }

inline PyObject* new_bytes(std::string_view data) {
  return PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size()));
}

inline PyObject* new_none() { Py_RETURN_NONE; }

inline PyObject* new_optional_float(const std::optional<double>& value) {
  return value ? new_float(*value) : new_none();
}

inline PyObject* new_optional_bytes(const std::optional<std::string>& data) {
  return data ? new_bytes(*data) : new_none();
}
inline PyObject* new_optional_bytes(std::optional<std::string_view> data) {
  return data ? new_bytes(*data) : new_none();
}

class DictBuilder {
 public:
  DictBuilder() : dict_(PyRef::steal(PyDict_New())) {}

  bool ok() const noexcept { return static_cast<bool>(dict_); }

  // Takes over `value` (a new reference, may be null after a failed build).
  bool set(const char* key, PyObject* value) {
    PyRef owned = PyRef::steal(value);
    if (!dict_ || !owned) return false;
    return PyDict_SetItemString(dict_.get(), key, owned.get()) == 0;
  }
  // The same with a key object (borrowed), for keys kept across calls.
  bool set(PyObject* key, PyObject* value) {
    PyRef owned = PyRef::steal(value);
    if (!dict_ || !owned) return false;
    return PyDict_SetItem(dict_.get(), key, owned.get()) == 0;
  }
  bool set_str(const char* key, std::string_view text) { return set(key, new_str(text)); }
  bool set_int(const char* key, std::uint64_t value) { return set(key, new_int(value)); }

  PyObject* get() const noexcept { return dict_.get(); }
  // The dictionary (a new reference); call once every set succeeded.
  PyObject* release() noexcept { return dict_.release(); }

 private:
  PyRef dict_;
};

// Appends `item` (a new reference, may be null) to `list`.
inline bool append_new(PyObject* list, PyObject* item) {
  PyRef owned = PyRef::steal(item);
  return owned && PyList_Append(list, owned.get()) == 0;
}

}  // namespace quorvela::python
