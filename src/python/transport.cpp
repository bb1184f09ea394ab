// src/python/transport.cpp: operation errors and the drains of the worker transport.
//
// A map built with buffering keeps every interaction and operation error it records. When a test
// run is split over worker processes, each worker drains them as plain dictionaries (and hands
// over get_options and get_schema); a controller rebuilds an equivalent map with from_dict and
// replays them there. The dictionaries hold only str, bytes, int, float, None, lists and dicts,
// so any inter-process channel can carry them.
//
// A drain builds its whole result before it empties the buffer: if building fails (the
// interpreter out of memory), the entries stay buffered for the next drain instead of being lost.
#include <Python.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/recording/recording.h"
#include "python/binding.h"
#include "python/borrow_flag.h"
#include "python/coverage_map.h"
#include "python/py_values.h"
#include "python/reports.h"

namespace quorvela::python {

namespace {

// A str's text as UTF-8; lone surrogates become U+FFFD instead of failing.
bool lossy_text(PyObject* value, std::string& out) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(value, &size)) {
    out.assign(data, static_cast<std::size_t>(size));
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
  PyErr_Clear();
  PyRef raw = PyRef::steal(PyUnicode_AsEncodedString(value, "utf-8", "surrogatepass"));
  if (!raw) return false;
  PyRef repaired = PyRef::steal(
      PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.get()), PyBytes_GET_SIZE(raw.get()), "replace"));
  if (!repaired) return false;
  const char* data = PyUnicode_AsUTF8AndSize(repaired.get(), &size);
  if (!data) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

// The argument as text, or the argument TypeError for a value that is not a str.
bool text_argument(PyObject* value, const char* name) {
  if (PyUnicode_Check(value)) return true;
  raise_not_instance(value, "str");
  return wrap_argument_error(name);
}

constexpr const char* kRecordErrorParameters[] = {"method", "path", "message"};
constexpr Signature kRecordErrorSignature{"record_error", kRecordErrorParameters, 3, {}};

PyObject* record_error(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                       PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* bound[3];
    if (!bind_arguments(kRecordErrorSignature, args, nargsf, kwnames, bound)) return nullptr;
    Borrow borrow(as_coverage_map(self)->borrow, BorrowMode::Exclusive);
    if (!borrow.held()) return raise_busy(borrow);
    for (int i = 0; i < 3; ++i) {
      if (!text_argument(bound[i], kRecordErrorParameters[i])) return nullptr;
    }
    std::string method_text, path, message;
    if (!lossy_text(bound[0], method_text)) return nullptr;
    const auto method = http::parse_method(method_text);
    if (!method) {
      const std::string text = http::InvalidMethodError{method_text}.message();
      PyRef message_object = PyRef::steal(new_str(text));
      if (!message_object) return nullptr;
      PyErr_SetObject(PyExc_ValueError, message_object.get());
      return nullptr;
    }
    if (!lossy_text(bound[1], path) || !lossy_text(bound[2], message)) return nullptr;
    core::record_operation_error(as_coverage_map(self)->state, *method, path,
                                 std::move(message));
    Py_RETURN_NONE;
  });
}

PyObject* headers_dict(const http::CaseInsensitiveHeaders& headers) {
  DictBuilder d;
  if (!d.ok()) return nullptr;
  for (const auto& [name, value] : headers) {
    PyRef key = PyRef::steal(new_str(name));
    PyRef text = PyRef::steal(new_str(value));
    if (!key || !text || PyDict_SetItem(d.get(), key.get(), text.get()) < 0) return nullptr;
  }
  return d.release();
}

// The keys of a drained interaction, in their order.
constexpr const char* kInteractionKeys[] = {
    "path",        "method",        "url",           "body",             "headers",
    "status_code", "elapsed",       "response_body", "response_headers", "timestamp"};

// The key objects, made once and kept for the life of the process: a drain of many interactions
// then neither creates nor hashes a key string per entry.
InternedNames interaction_keys(kInteractionKeys);

PyObject* drained_interaction(const core::BufferedInteraction& entry, PyObject* const* key) {
  const core::Interaction& i = entry.interaction;
  const auto& response = i.response;
  DictBuilder d;
  if (!d.ok() ||
      !d.set(key[0], entry.explicit_path ? new_str(*entry.explicit_path) : new_none()) ||
      !d.set(key[1], new_str(http::method_name(i.request.method))) ||
      !d.set(key[2], new_str(i.request.url.href())) ||
      !d.set(key[3], new_optional_bytes(i.request.body)) ||
      !d.set(key[4], headers_dict(i.request.headers)) ||
      !d.set(key[5], response ? new_int(response->status) : new_none()) ||
      !d.set(key[6], response ? new_float(response->elapsed) : new_none()) ||
      !d.set(key[7], response ? new_optional_bytes(response->body.view()) : new_none()) ||
      !d.set(key[8], response ? headers_dict(response->headers) : PyDict_New()) ||
      !d.set(key[9], new_float(i.timestamp))) {
    return nullptr;
  }
  return d.release();
}

PyObject* drain_interactions(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    Borrow borrow(as_coverage_map(self)->borrow, BorrowMode::Exclusive);
    if (!borrow.held()) return raise_busy(borrow);
    core::MapState& state = as_coverage_map(self)->state;
    if (!state.buffering()) return PyList_New(0);
    PyObject* const* keys = interaction_keys.get();
    if (!keys) return nullptr;
    const auto& entries = *state.interactions;
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(entries.size())));
    if (!list) return nullptr;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      PyObject* item = drained_interaction(entries[k], keys);
      if (!item) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item);  // takes the reference
    }
    // Entries not applied yet leave without reaching this map: they are the controller's now.
    state.interactions->clear();
    state.processed = 0;
    return list.release();
  });
}

PyObject* drain_errors(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    Borrow borrow(as_coverage_map(self)->borrow, BorrowMode::Exclusive);
    if (!borrow.held()) return raise_busy(borrow);
    core::MapState& state = as_coverage_map(self)->state;
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const core::BufferedError& e : state.errors) {
      DictBuilder d;
      if (!d.ok() || !d.set_str("method", http::method_name(e.method)) ||
          !d.set_str("path", e.path) || !d.set_str("message", e.message) ||
          !append_new(list.get(), d.release())) {
        return nullptr;
      }
    }
    state.errors.clear();
    return list.release();
  });
}

const PyMethodDef kTransportMethods[] = {
    {"record_error", fastcall_function<record_error>(), METH_FASTCALL | METH_KEYWORDS,
     "record_error($self, method, path, message)\n--\n\n"},
    {"drain_interactions", drain_interactions, METH_NOARGS,
     "drain_interactions($self)\n--\n\n"
     "Drain buffered interactions as a list of plain dicts for xdist transport.\n"
     "\n"
     "Each dict has keys: method (str), path (str | None), url (str), body (bytes | None),\n"
     "headers (dict), `status_code` (int | None), elapsed (float | None),\n"
     "`response_body` (bytes | None), `response_headers` (dict), timestamp (float).\n"
     "\n"
     "A non-None path means the interaction was recorded against that operation\n"
     "explicitly and must be replayed the same way.\n"
     "\n"
     "Returns an empty list if buffering was not enabled."},
    {"drain_errors", drain_errors, METH_NOARGS,
     "drain_errors($self)\n--\n\n"
     "Drain buffered operation errors as a list of dicts with keys: method (str),\n"
     "path (str), message (str). Empty if buffering was not enabled."},
};

}  // namespace

std::span<const PyMethodDef> transport_methods() noexcept { return kTransportMethods; }

}  // namespace quorvela::python
