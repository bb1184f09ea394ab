// The CoverageMap class: its type object, the state a map wraps, and the constructors.
//
// A CoverageMap is built only by its class methods `from_dict` and `from_path` (the class has no
// constructor and cannot be subclassed). Its type object is made from a type specification on
// first use and kept for the life of the process; its module attribute reads "builtins".
#pragma once

#include <Python.h>

#include "core/recording/recording.h"
#include "python/borrow_flag.h"

namespace quorvela::python {

struct CoverageMapObject {
  PyObject_HEAD
  core::MapState state;
  BorrowFlag borrow;
};

inline CoverageMapObject* as_coverage_map(PyObject* self) noexcept {
  return reinterpret_cast<CoverageMapObject*>(self);
}

// Raises the RuntimeError of a refused take; returns null.
PyObject* raise_busy(const Borrow& borrow);

// The CoverageMap type object (borrowed), created on first use; null with the panic set when it
// cannot be created.
PyTypeObject* coverage_map_type();

// The buffering switch when a constructor's `buffering` is omitted: on exactly when the
// environment variable _QUORVELA_XDIST is "1". Read at each construction.
bool buffering_from_environment() noexcept;

}  // namespace quorvela::python
