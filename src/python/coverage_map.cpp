// src/python/coverage_map.cpp: the CoverageMap type object, its constructors `from_dict`,
// `from_path` and `from_url`, and the methods that hand over what a map was built with
// (`get_options`, `get_schema`).
//
// Every method with a receiver follows one order: bind the arguments, take the map (exclusive or
// shared), convert the arguments, run, release on every path. Constructors take no borrow: the
// new map is invisible until it is returned.
#include "python/coverage_map.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "python/binding.h"
#include "python/document_text.h"
#include "python/explicit_recording.h"
#include "python/integrations.h"
#include "python/json_objects.h"
#include "python/reports.h"
#include "tessaly/http_client.h"
#include "url/url.h"
#include "yaml/reader.h"

namespace quorvela::python {

namespace {

constexpr const char* kClassDoc =
    "Tracks API test coverage against an `OpenAPI` specification.\n"
    "\n"
    "The main entry point for `QuorVela`. Load your `OpenAPI` spec, record HTTP\n"
    "traffic, and generate coverage reports.\n"
    "\n"
    "Example:\n"
    "```python\n"
    ">>> import quorvela\n"
    ">>> import requests\n"
    ">>>\n"
    ">>> coverage = quorvela.CoverageMap.from_path(\"openapi.json\")\n"
    ">>> session = coverage.requests.track_session(requests.Session())\n"
    ">>> session.get(\"https://api.example.com/users\")\n"
    ">>> coverage.save_report(output_file=\"coverage.html\")\n"
    "```";

constexpr const char* kFromDictDoc =
    "from_dict($cls, schema, *, base_path=None, location=None, buffering=None)\n--\n\n"
    "Create a coverage map from a parsed OpenAPI specification.\n"
    "\n"
    "Args:\n"
    "    schema: The OpenAPI specification as a dictionary.\n"
    "    base_path: Base path prefix for all operations.\n"
    "    location: Location hint for error messages.\n"
    "    buffering: Enable interaction buffering (default: auto-detect via env var).\n"
    "\n"
    "Returns:\n"
    "    A new `CoverageMap` instance.";

constexpr const char* kFromPathDoc =
    "from_path($cls, path, *, base_path=None, buffering=None)\n--\n\n";

constexpr const char* kFromUrlDoc =
    "from_url($cls, url, *, base_path=None, buffering=None)\n--\n\n"
    "Create a coverage map from an OpenAPI specification URL.\n"
    "\n"
    "Fetches the schema from the given URL and parses it as JSON or YAML.\n"
    "\n"
    "Args:\n"
    "    url: URL to fetch the OpenAPI specification from.\n"
    "    base_path: Base path prefix for all operations.\n"
    "    buffering: Enable interaction buffering (default: auto-detect via env var).\n"
    "\n"
    "Returns:\n"
    "    A new `CoverageMap` instance.";

constexpr const char* kGetOptionsDoc =
    "get_options($self)\n--\n\n"
    "Return the arguments this map was built with, as a dict with keys `base_path`\n"
    "and location (both str | None). Empty values if buffering is not enabled.\n"
    "\n"
    "Used by xdist workers so the controller can rebuild an equivalent map.";

constexpr const char* kGetSchemaDoc =
    "get_schema($self)\n--\n\n"
    "Return the stored `OpenAPI` schema dict, or None if buffering is not enabled.\n"
    "\n"
    "Used by xdist workers to send the schema to the controller process.";

CoverageMapObject* as_map(PyObject* self) { return as_coverage_map(self); }

void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  as_map(self)->state.~MapState();
  as_map(self)->borrow.~BorrowFlag();
  type->tp_free(self);
  Py_DECREF(type);
}

// Wraps a finished state in a new object.
PyObject* new_coverage_map(core::MapState state) {
  PyTypeObject* type = coverage_map_type();
  if (!type) return nullptr;
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  new (&as_map(self)->state) core::MapState(std::move(state));
  new (&as_map(self)->borrow) BorrowFlag();
  return self;
}

// The common tail once the document is loaded: keep the options and wrap the state. The stored
// location never holds the credentials of a URL.
PyObject* wrap_map(core::ApiSpec spec, json::Value document, std::optional<std::string> base_path,
                   const std::optional<std::string>& location, bool buffering) {
  core::MapOptions options;
  options.base_path = std::move(base_path);
  if (location) options.location = url::redact_userinfo(*location);
  options.schema = std::move(document);
  return new_coverage_map(core::new_map_state(std::move(spec), buffering, std::move(options)));
}

// What `from_dict` and `from_path` do once the document is a JSON value: load it and wrap the
// result. The loader may fetch referenced documents, so it runs with the thread state detached;
// it reads only `document` and the copied texts.
PyObject* build_map(json::Value document, std::optional<std::string> base_path,
                    std::optional<std::string> location, bool buffering) {
  core::ApiSpec spec = [&] {
    DetachedThreadState detached;
    return core::build_spec(document, base_path, location);
  }();
  return wrap_map(std::move(spec), std::move(document), std::move(base_path), location,
                  buffering);
}

constexpr const char* kFromDictPositional[] = {"schema"};
constexpr const char* kFromDictKeywordOnly[] = {"base_path", "location", "buffering"};
constexpr Signature kFromDictSignature{"from_dict", kFromDictPositional, 1, kFromDictKeywordOnly};

PyObject* from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* bound[4];
    if (!bind_arguments(kFromDictSignature, args, nargsf, kwnames, bound)) return nullptr;
    PyObject* schema = bound[0];
    if (!PyDict_Check(schema)) {
      raise_not_instance(schema, "dict");
      wrap_argument_error("schema");
      return nullptr;
    }
    std::optional<std::string> base_path, location;
    std::optional<bool> buffering;
    if (!optional_text_argument(bound[1], "base_path", base_path) ||
        !optional_text_argument(bound[2], "location", location) ||
        !optional_bool_argument(bound[3], "buffering", buffering)) {
      return nullptr;
    }
    const bool buffered = buffering.value_or(buffering_from_environment());
    json::Value document;
    if (!python_to_json(schema, document)) return nullptr;
    return build_map(std::move(document), std::move(base_path), std::move(location), buffered);
  });
}

constexpr const char* kFromPathPositional[] = {"path"};
constexpr const char* kFromPathKeywordOnly[] = {"base_path", "buffering"};
constexpr Signature kFromPathSignature{"from_path", kFromPathPositional, 1, kFromPathKeywordOnly};

// The text of a `path` argument: a str, or a pathlib.Path read through its __str__.
bool path_text(PyObject* path, std::string& out) {
  std::string_view text;
  if (PyUnicode_Check(path)) {
    if (!text_of(path, text)) return false;
    out.assign(text);
    return true;
  }
  PyRef pathlib = PyRef::steal(PyImport_ImportModule("pathlib"));
  if (!pathlib) return false;
  PyRef path_class = PyRef::steal(PyObject_GetAttrString(pathlib.get(), "Path"));
  if (!path_class) return false;
  const int is_path = PyObject_IsInstance(path, path_class.get());
  if (is_path < 0) return false;
  if (!is_path) {
    PyErr_SetString(PyExc_ValueError, "path must be a string or pathlib.Path object");
    return false;
  }
  PyRef str = PyRef::steal(PyObject_CallMethod(path, "__str__", nullptr));
  if (!str || !text_of(str.get(), text)) return false;
  out.assign(text);
  return true;
}

PyObject* from_path(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* bound[3];
    if (!bind_arguments(kFromPathSignature, args, nargsf, kwnames, bound)) return nullptr;
    std::optional<std::string> base_path;
    std::optional<bool> buffering;
    if (!optional_text_argument(bound[1], "base_path", base_path) ||
        !optional_bool_argument(bound[2], "buffering", buffering)) {
      return nullptr;
    }
    std::string path;
    if (!path_text(bound[0], path)) return nullptr;
    const bool buffered = buffering.value_or(buffering_from_environment());

    auto text = read_document_file(path);
    if (!text.ok()) {
      const FileReadError& error = text.error();
      if (error.not_found) {
        // As the interpreter's own opening of a file raises it: the error number, the text and
        // the path as `filename`, which the message ends with.
        PyRef raised = PyRef::steal(PyObject_CallFunction(
            PyExc_FileNotFoundError, "is#s#", ENOENT, error.text.data(),
            static_cast<Py_ssize_t>(error.text.size()), path.data(),
            static_cast<Py_ssize_t>(path.size())));
        if (raised) PyErr_SetObject(PyExc_FileNotFoundError, raised.get());
      } else {
        SchemaLoadError load{SchemaLoadError::Kind::Read, error.text, {}, {}};
        PyErr_Format(PyExc_ValueError, "Failed to parse schema: %s", load.text().c_str());
      }
      return nullptr;
    }
    auto document = parse_schema_text(text.value(), yaml::has_yaml_extension(path));
    if (!document.ok()) {
      PyErr_Format(PyExc_ValueError, "Failed to parse schema: %s",
                   document.error().text().c_str());
      return nullptr;
    }
    return build_map(std::move(document).value(), std::move(base_path), path, buffered);
  });
}

constexpr const char* kFromUrlPositional[] = {"url"};
constexpr const char* kFromUrlKeywordOnly[] = {"base_path", "buffering"};
constexpr Signature kFromUrlSignature{"from_url", kFromUrlPositional, 1, kFromUrlKeywordOnly};

PyObject* from_url(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* bound[3];
    if (!bind_arguments(kFromUrlSignature, args, nargsf, kwnames, bound)) return nullptr;
    std::string_view url_text;
    if (!text_of(bound[0], url_text)) {
      wrap_argument_error("url");
      return nullptr;
    }
    std::optional<std::string> base_path;
    std::optional<bool> buffering;
    if (!optional_text_argument(bound[1], "base_path", base_path) ||
        !optional_bool_argument(bound[2], "buffering", buffering)) {
      return nullptr;
    }
    const bool buffered = buffering.value_or(buffering_from_environment());

    // Fetching, parsing and loading run without the thread state, so that other Python threads
    // run during a slow fetch; they read only the copies made here.
    const std::string url(url_text);
    std::optional<std::string> fetch_error;
    std::optional<SchemaLoadError> parse_error;
    json::Value document;
    std::optional<core::ApiSpec> spec;
    {
      DetachedThreadState detached;
      auto fetched = tessaly::fetch_document(url);
      if (!fetched.ok()) {
        fetch_error = std::move(fetched).error();
      } else if (auto parsed = parse_schema_text(fetched->text, fetched->yaml_first);
                 !parsed.ok()) {
        parse_error = std::move(parsed).error();
      } else {
        document = std::move(parsed).value();
        spec.emplace(core::build_spec(document, base_path, url));
      }
    }
    if (fetch_error) {
      PyErr_Format(PyExc_OSError, "Failed to fetch schema: %s", fetch_error->c_str());
      return nullptr;
    }
    if (parse_error) {
      PyErr_Format(PyExc_ValueError, "Failed to parse schema: %s", parse_error->text().c_str());
      return nullptr;
    }
    return wrap_map(std::move(*spec), std::move(document), std::move(base_path), url, buffered);
  });
}

PyObject* optional_str(const std::optional<std::string>& text) {
  if (!text) Py_RETURN_NONE;
  return PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()),
                              "surrogatepass");
}

PyObject* get_options(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    Borrow borrow(as_map(self)->borrow, BorrowMode::Shared);
    if (!borrow.held()) return raise_busy(borrow);
    const core::MapState& state = as_map(self)->state;
    PyRef result = PyRef::steal(PyDict_New());
    if (!result) return nullptr;
    PyRef base_path = PyRef::steal(optional_str(state.base_path));
    if (!base_path || PyDict_SetItemString(result.get(), "base_path", base_path.get()) < 0) {
      return nullptr;
    }
    PyRef location = PyRef::steal(optional_str(state.location));
    if (!location || PyDict_SetItemString(result.get(), "location", location.get()) < 0) {
      return nullptr;
    }
    return result.release();
  });
}

PyObject* get_schema(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    Borrow borrow(as_map(self)->borrow, BorrowMode::Shared);
    if (!borrow.held()) return raise_busy(borrow);
    const core::MapState& state = as_map(self)->state;
    if (!state.schema) Py_RETURN_NONE;
    return json_to_python(*state.schema);
  });
}

PyMethodDef kMethods[] = {
    {"from_dict", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(from_dict)),
     METH_FASTCALL | METH_KEYWORDS | METH_CLASS, kFromDictDoc},
    {"from_path", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(from_path)),
     METH_FASTCALL | METH_KEYWORDS | METH_CLASS, kFromPathDoc},
    {"from_url", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(from_url)),
     METH_FASTCALL | METH_KEYWORDS | METH_CLASS, kFromUrlDoc},
    {"get_options", get_options, METH_NOARGS, kGetOptionsDoc},
    {"get_schema", get_schema, METH_NOARGS, kGetSchemaDoc},
    {"record", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_record)),
     METH_FASTCALL | METH_KEYWORDS, kRecordDoc},
    {"record_brevantis_interactions",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(coverage_map_record_brevantis_interactions)),
     METH_FASTCALL | METH_KEYWORDS, kRecordBrevantisInteractionsDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The class's method table: the methods above (without their sentinel), then those of the
// report and transport files, then the sentinel. Built when the type object is first created and
// kept for the life of the process (the type's methods point into it). Like the type, it is
// published without a lock or a once-guard: threads that race each build one and all but the first
// to publish drop theirs, and a build that runs out of memory leaves nothing behind.
PyMethodDef* method_table() {
  static constinit std::atomic<PyMethodDef*> published{nullptr};
  if (PyMethodDef* table = published.load(std::memory_order_acquire)) return table;
  const std::span<const PyMethodDef> own(std::begin(kMethods), std::end(kMethods) - 1);
  const std::span<const PyMethodDef> parts[] = {own, report_methods(), transport_methods()};
  std::size_t size = 1;
  for (auto part : parts) size += part.size();
  auto made = std::make_unique<PyMethodDef[]>(size);
  PyMethodDef* end = made.get();
  for (auto part : parts) end = std::copy(part.begin(), part.end(), end);
  *end = {nullptr, nullptr, 0, nullptr};
  PyMethodDef* expected = nullptr;
  if (published.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
    return made.release();
  }
  return expected;
}

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>(kClassDoc)},
    {Py_tp_methods, nullptr},  // method_table(), set in create_type
    {Py_tp_getset, coverage_map_plugin_getters()},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {0, nullptr},
};

// Default flags plus "no instantiation": no base-type flag (no subclasses), no GC, no
// instance dictionary or weak references, and the type stays mutable.
PyType_Spec kSpec = {
    "builtins.CoverageMap",
    static_cast<int>(sizeof(CoverageMapObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kSlots,
};

PyObject* create_type() {
  kSlots[1].pfunc = method_table();
  return type_from_spec(&kSpec);
}

LazyType coverage_map_type_object("CoverageMap", create_type);

}  // namespace

PyObject* raise_busy(const Borrow& borrow) {
  PyErr_SetString(PyExc_RuntimeError, borrow.refusal());
  return nullptr;
}

PyTypeObject* coverage_map_type() { return coverage_map_type_object.get(); }

bool buffering_from_environment() noexcept {
  const char* value = std::getenv("_QUORVELA_XDIST");
  return value && std::string_view(value) == "1";
}

}  // namespace quorvela::python
