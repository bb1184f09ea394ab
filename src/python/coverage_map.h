// The CoverageMap class: its type object, the state a map wraps, and the constructors.
//
// A CoverageMap is built only by its class methods `from_dict` and `from_path` (the class has no
// constructor and cannot be subclassed). Its type object is made from a type specification on
// first use and kept for the life of the process; its module attribute reads "builtins".
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>

#include "core/openapi/model.h"
#include "json/value.h"
#include "python/borrow_flag.h"

namespace quorvela::python {

// What a map is built with besides the loaded document.
struct MapOptions {
  std::optional<std::string> base_path;  // as the caller gave it
  std::optional<std::string> location;   // URL credentials removed
  json::Value schema;                    // the document as handed to the loader
};

// The state a map wraps. The kept options exist only when buffering is on: they are what a
// worker process hands to the controller that rebuilds the map. The interaction list and the
// buffered errors join this record with recording; `buffering` stands for the presence of the
// interaction list until then.
struct MapState {
  core::ApiSpec spec;
  bool buffering = false;
  std::optional<std::string> base_path;
  std::optional<std::string> location;
  std::optional<json::Value> schema;
  std::size_t processed = 0;  // buffered interactions already applied
};

MapState new_map_state(core::ApiSpec spec, bool buffering, MapOptions options);

struct CoverageMapObject {
  PyObject_HEAD
  MapState state;
  BorrowFlag borrow;
};

// The CoverageMap type object (borrowed), created on first use; null with the panic set when it
// cannot be created.
PyTypeObject* coverage_map_type();

// The buffering switch when a constructor's `buffering` is omitted: on exactly when the
// environment variable _QUORVELA_XDIST is "1". Read at each construction.
bool buffering_from_environment() noexcept;

}  // namespace quorvela::python
