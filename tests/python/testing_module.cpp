// tests/python/testing_module.cpp: quorvela_testing, a module for the Python suite only.
//
// It carries the same CoverageMap class as the real module (built from the same sources, so a
// map made here is one these functions can look into) and exposes what the real module keeps
// inside: each exchange reader on its own, returning the interaction it built as a dict, the
// buffered interactions of a map, the refusals that met no slot, and ways to meet an internal
// fault on purpose (a slot taken out of a loaded map, a panic raised outright). Its panics raise
// the real module's PanicException.
// Nothing here is part of the product.
#include <Python.h>

#include <deque>
#include <optional>
#include <string_view>

#include "base/check.h"
#include "core/recording/tracing.h"
#include "python/binding.h"
#include "python/coverage_map.h"
#include "python/readers.h"

namespace quorvela::python {
namespace {

PyObject* text(std::string_view s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
}

PyObject* optional_bytes(std::optional<std::string_view> body) {
  if (!body) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize(body->data(), static_cast<Py_ssize_t>(body->size()));
}

PyObject* headers_dict(const http::CaseInsensitiveHeaders& headers) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [name, value] : headers) {
    PyRef k = PyRef::steal(text(name));
    PyRef v = PyRef::steal(text(value));
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
  }
  return dict.release();
}

// {"method", "url", "headers", "body", "response": None | {"status", "elapsed", "headers",
// "body"}, "timestamp"}.
PyObject* interaction_dict(const core::Interaction& interaction) {
  const http::RecordedRequest& request = interaction.request;
  PyRef response;
  if (interaction.response) {
    const core::RecordedResponse& r = *interaction.response;
    response = PyRef::steal(Py_BuildValue("{s:i,s:d,s:N,s:N}", "status", int{r.status}, "elapsed",
                                          double{r.elapsed}, "headers", headers_dict(r.headers),
                                          "body", optional_bytes(r.body.view())));
    if (!response) return nullptr;
  } else {
    response = PyRef::borrow(Py_None);
  }
  return Py_BuildValue("{s:N,s:N,s:N,s:N,s:O,s:d}", "method",
                       text(http::method_name(request.method)), "url", text(request.url.href()),
                       "headers", headers_dict(request.headers), "body",
                       optional_bytes(request.body), "response", response.get(), "timestamp",
                       interaction.timestamp);
}

// The reader named `kind`: "requests", "httpx", "httpx_read" (response already read),
// "werkzeug", "django" or "plain" (what CoverageMap.record reads).
bool read_by_kind(std::string_view kind, PyObject* request, PyObject* response,
                  PyObject* timestamp, float elapsed, Leniency leniency,
                  std::optional<core::Interaction>& out) {
  if (kind == "requests") {
    return read_requests_exchange(request, response, timestamp, leniency, out);
  }
  if (kind == "httpx" || kind == "httpx_read") {
    const auto state =
        kind == "httpx" ? HttpxResponseState::ReadFirst : HttpxResponseState::AlreadyRead;
    return read_httpx_exchange(request, response, timestamp, state, leniency, out);
  }
  if (kind == "werkzeug") {
    return read_werkzeug_exchange(request, response, timestamp, elapsed, leniency, out);
  }
  if (kind == "django") {
    return read_django_exchange(request, response, timestamp, elapsed, leniency, out);
  }
  if (kind == "plain") return read_plain_exchange(request, response, timestamp, out);
  PyErr_SetString(PyExc_ValueError, "unknown reader");
  return false;
}

// read_exchange(kind, request, response=None, timestamp=None, elapsed=0.0, tolerant=False): the
// interaction as a dict, None when a tolerant reader skipped the exchange.
PyObject* read_exchange(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"kind", "request", "response", "timestamp", "elapsed",
                                   "tolerant", nullptr};
  const char* kind = nullptr;
  PyObject* request = nullptr;
  PyObject* response = Py_None;
  PyObject* timestamp = Py_None;
  float elapsed = 0.0f;
  int tolerant = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sO|OOfp", const_cast<char**>(keywords), &kind,
                                   &request, &response, &timestamp, &elapsed, &tolerant)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    std::optional<core::Interaction> out;
    if (!read_by_kind(kind, request, response == Py_None ? nullptr : response,
                      timestamp == Py_None ? nullptr : timestamp, elapsed,
                      tolerant ? Leniency::Tolerant : Leniency::Strict, out)) {
      return nullptr;
    }
    if (!out) Py_RETURN_NONE;
    return interaction_dict(*out);
  });
}

// read_only(kind, request, response): the strict reader of `kind` alone, its result dropped; for
// benchmarks that split a recording's time between the reader and the engine.
PyObject* read_only(PyObject*, PyObject* args) {
  const char* kind = nullptr;
  PyObject* request = nullptr;
  PyObject* response = nullptr;
  if (!PyArg_ParseTuple(args, "sOO", &kind, &request, &response)) return nullptr;
  return guarded([&]() -> PyObject* {
    std::optional<core::Interaction> out;
    if (!read_by_kind(kind, request, response == Py_None ? nullptr : response, nullptr, 0.0f,
                      Leniency::Strict, out)) {
      return nullptr;
    }
    Py_RETURN_NONE;
  });
}

CoverageMapObject* checked_map(PyObject* value) {
  PyTypeObject* type = coverage_map_type();
  if (!type) return nullptr;
  if (!PyObject_TypeCheck(value, type)) {
    raise_not_instance(value, "CoverageMap");
    return nullptr;
  }
  return reinterpret_cast<CoverageMapObject*>(value);
}

// record_exchange(map, kind, request, response, tolerant=False): records with the reader of
// `kind` as a hook or wrapper does ("plain" reads as CoverageMap.record does).
PyObject* record_exchange(PyObject*, PyObject* args) {
  PyObject* map = nullptr;
  const char* kind = nullptr;
  PyObject* request = nullptr;
  PyObject* response = nullptr;
  int tolerant = 0;
  if (!PyArg_ParseTuple(args, "OsOO|p", &map, &kind, &request, &response, &tolerant)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    CoverageMapObject* m = checked_map(map);
    if (!m) return nullptr;
    PyObject* r = response == Py_None ? nullptr : response;
    const Leniency leniency = tolerant ? Leniency::Tolerant : Leniency::Strict;
    const std::string_view k = kind;
    bool ok = false;
    if (k == "requests") {
      ok = record_requests_exchange(*m, request, r, nullptr, leniency);
    } else if (k == "httpx") {
      ok = record_httpx_exchange(*m, request, r, nullptr, HttpxResponseState::ReadFirst, leniency);
    } else if (k == "werkzeug") {
      ok = record_werkzeug_exchange(*m, request, r, nullptr, 0.0f, leniency);
    } else if (k == "django") {
      ok = record_django_exchange(*m, request, r, nullptr, 0.0f, leniency);
    } else {
      std::optional<core::Interaction> out;
      ok = read_by_kind(kind, request, r, nullptr, 0.0f, leniency, out) &&
           record_into_map(*m, std::move(*out));
    }
    if (!ok) return nullptr;
    Py_RETURN_NONE;
  });
}

// buffered(map): the buffered interactions of a buffering map, each dict with "path" (the
// explicit path or None); None when the map does not buffer.
PyObject* buffered(PyObject*, PyObject* map) {
  return guarded([&]() -> PyObject* {
    CoverageMapObject* m = checked_map(map);
    if (!m) return nullptr;
    Borrow borrow(m->borrow, BorrowMode::Shared);
    if (!borrow.held()) {
      PyErr_SetString(PyExc_RuntimeError, borrow.refusal());
      return nullptr;
    }
    if (!m->state.interactions) Py_RETURN_NONE;
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const core::BufferedInteraction& entry : *m->state.interactions) {
      PyRef dict = PyRef::steal(interaction_dict(entry.interaction));
      if (!dict) return nullptr;
      PyRef path = entry.explicit_path ? PyRef::steal(text(*entry.explicit_path))
                                       : PyRef::borrow(Py_None);
      if (!path || PyDict_SetItemString(dict.get(), "path", path.get()) < 0 ||
          PyList_Append(list.get(), dict.get()) < 0) {
        return nullptr;
      }
    }
    return list.release();
  });
}

// Slot layouts made by forget_slot, kept for the life of the process: descriptors read them by
// address.
std::deque<zembra::SlotLayout>& forgotten_layouts() {
  static auto* layouts = new std::deque<zembra::SlotLayout>();
  return *layouts;
}

// The slots of `map` without the one at `location`.
zembra::SlotLayout layout_without(const zembra::CountedSlots& map, std::string_view location) {
  zembra::KeywordCoverageMap kept;
  for (const auto& entry : map.entries()) {
    if (entry.location.text() == location) continue;
    kept.insert(entry.location, entry.slot.kind, entry.slot.side);
  }
  return zembra::SlotLayout::of(kept);
}

// forget_slot(map, location): every descriptor of the map (parameters, bodies, response bodies)
// whose slots hold `location` loses that slot, and with it what it had counted, so that the next
// value that reaches the keyword meets the internal fault of an event without its slot. The
// number of descriptors changed.
PyObject* forget_slot(PyObject*, PyObject* args) {
  PyObject* map = nullptr;
  const char* location = nullptr;
  if (!PyArg_ParseTuple(args, "Os", &map, &location)) return nullptr;
  return guarded([&]() -> PyObject* {
    CoverageMapObject* m = checked_map(map);
    if (!m) return nullptr;
    Borrow borrow(m->borrow, BorrowMode::Exclusive);
    if (!borrow.held()) {
      PyErr_SetString(PyExc_RuntimeError, borrow.refusal());
      return nullptr;
    }
    long changed = 0;
    const auto forget = [&](zembra::CountedSlots& slots) {
      if (!slots.get(location)) return;
      forgotten_layouts().push_back(layout_without(slots, location));
      slots = zembra::CountedSlots(&forgotten_layouts().back());
      ++changed;
    };
    for (auto& [route, item] : m->state.spec.path_items) {
      for (auto& operation : item.operations) {
        if (!operation) continue;
        for (core::Parameter& d : operation->parameters) forget(d.keyword_map);
        for (core::ResponseEntry& r : operation->responses) {
          for (core::MediaTypeEntry& e : r.content) forget(e.keyword_map);
        }
        for (core::MediaTypeEntry& e : operation->default_response.content) {
          forget(e.keyword_map);
        }
      }
    }
    return PyLong_FromLong(changed);
  });
}

// panic(text): an internal error with `text`, as a broken invariant raises it.
PyObject* panic(PyObject*, PyObject* args) {
  const char* message = nullptr;
  if (!PyArg_ParseTuple(args, "s", &message)) return nullptr;
  return guarded([&]() -> PyObject* { throw base::InvariantError(message); });
}

// test_server_url(host, root, path, query)
PyObject* server_url(PyObject*, PyObject* args) {
  const char* host;
  const char* root;
  const char* path;
  const char* query;
  if (!PyArg_ParseTuple(args, "ssss", &host, &root, &path, &query)) return nullptr;
  return guarded([&]() -> PyObject* { return text(test_server_url(host, root, path, query)); });
}

// lazy_type(maker): a type made on first use, as the module's classes are, whose making first calls
// `maker()` (the caller's own: a call that makes the type runs its caller's maker). The maker can
// hold the making up (a thread inside it while another forks) or fail it: by raising, or by
// returning NotImplemented, which makes the making fail without an exception (a broken maker).
constinit thread_local PyObject* current_maker = nullptr;

PyType_Slot kLazySlots[] = {{0, nullptr}};
PyType_Spec kLazySpec = {"quorvela_testing.Lazy", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT,
                         kLazySlots};

LazyType lazy_type_object("Lazy", [] {
  PyRef made = PyRef::steal(PyObject_CallNoArgs(current_maker));
  if (!made || made.get() == Py_NotImplemented) return static_cast<PyObject*>(nullptr);
  return type_from_spec(&kLazySpec);
});

PyObject* lazy_type(PyObject*, PyObject* maker) {
  current_maker = maker;
  PyTypeObject* type = lazy_type_object.get();
  current_maker = nullptr;
  return Py_XNewRef(reinterpret_cast<PyObject*>(type));
}

// refusals_without_slot(): how many refusals handed over by the walk of why a value fails met no
// slot of their trace in this process so far, in maps of this module's CoverageMap.
PyObject* refusals_without_slot(PyObject*, PyObject*) {
  return PyLong_FromUnsignedLongLong(core::refusals_without_slot());
}

PyMethodDef kFunctions[] = {
    {"read_exchange", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_exchange)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"record_exchange", record_exchange, METH_VARARGS, nullptr},
    {"read_only", read_only, METH_VARARGS, nullptr},
    {"buffered", buffered, METH_O, nullptr},
    {"forget_slot", forget_slot, METH_VARARGS, nullptr},
    {"test_server_url", server_url, METH_VARARGS, nullptr},
    {"panic", panic, METH_VARARGS, nullptr},
    {"lazy_type", lazy_type, METH_O, nullptr},
    {"refusals_without_slot", refusals_without_slot, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject* module) {
  prepare_process();
  // Internal errors raise the real module's class, the one a test catches as users do.
  PyRef real = PyRef::steal(PyImport_ImportModule("quorvela_velunda"));
  if (!real) return -1;
  PyRef panic_type = PyRef::steal(PyObject_GetAttrString(real.get(), "PanicException"));
  if (!panic_type) return -1;
  if (!adopt_panic_exception_type(panic_type.get())) {
    PyErr_SetString(PyExc_ImportError, "a panic exception class was made before the module's");
    return -1;
  }
  PyTypeObject* type = coverage_map_type();
  if (!type) return -1;
  return PyModule_AddObjectRef(module, "CoverageMap", reinterpret_cast<PyObject*>(type));
}

PyModuleDef_Slot kSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(module_exec)}, {0, nullptr}};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "quorvela_testing", nullptr, 0, kFunctions, kSlots,
                       nullptr, nullptr, nullptr};

}  // namespace
}  // namespace quorvela::python

PyMODINIT_FUNC PyInit_quorvela_testing(void) {
  return PyModuleDef_Init(&quorvela::python::kModule);
}
