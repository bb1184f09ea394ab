// src/python/explicit_recording.cpp: `CoverageMap.record` and
// `CoverageMap.record_brevantis_interactions`.
#include "python/explicit_recording.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/recording/recording.h"
#include "python/binding.h"
#include "python/coverage_map.h"
#include "python/readers.h"

namespace quorvela::python {

namespace {

CoverageMapObject& map_of(PyObject* self) { return *reinterpret_cast<CoverageMapObject*>(self); }

constexpr const char* kRecordPositional[] = {"request", "response", "timestamp"};
constexpr Signature kRecordSignature{"record", kRecordPositional, 2, {}};

constexpr const char* kRecordListPositional[] = {"method", "path", "interactions"};
constexpr Signature kRecordListSignature{"record_brevantis_interactions", kRecordListPositional,
                                         3, {}};

// Replaces the exception being raised while building item `index` by ValueError "Error parsing
// interaction at index {index}: {qualified type name}: {str()}". Interrupts and panics are no
// parsing errors and pass unchanged.
void wrap_item_error(Py_ssize_t index) {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return;
  PyRef raised = PyRef::steal(take_raised());
  PyRef qualname = PyRef::steal(type_qualname(Py_TYPE(raised.get())));
  if (!qualname) return;
  PyRef text = PyRef::steal(PyObject_Str(raised.get()));
  if (!text) {
    PyErr_Clear();
    text = PyRef::steal(PyUnicode_FromString("<exception str() failed>"));
    if (!text) return;
  }
  PyErr_Format(PyExc_ValueError, "Error parsing interaction at index %zd: %S: %S", index,
               qualname.get(), text.get());
}

// A text argument, or TypeError "argument '{name}': ..." for anything but a str.
bool text_argument(PyObject* value, const char* name, std::string_view& out) {
  return text_of(value, out) || wrap_argument_error(name);
}

}  // namespace

PyObject* coverage_map_record(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                              PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* bound[3];
    if (!bind_arguments(kRecordSignature, args, nargsf, kwnames, bound)) return nullptr;
    CoverageMapObject& map = map_of(self);
    Borrow borrow(map.borrow, BorrowMode::Exclusive);
    if (!borrow.held()) return raise_busy(borrow);
    PyObject* response = bound[1] == Py_None ? nullptr : bound[1];
    PyObject* timestamp = is_omitted(bound[2]) ? nullptr : bound[2];
    PyRef keeper;  // outlives the interaction, which may borrow its bytes
    std::optional<core::Interaction> interaction;
    if (!read_plain_exchange(bound[0], response, timestamp, interaction, &keeper)) return nullptr;
    core::record_interaction(map.state, std::move(*interaction));
    Py_RETURN_NONE;
  });
}

PyObject* coverage_map_record_brevantis_interactions(PyObject* self, PyObject* const* args,
                                                     Py_ssize_t nargsf, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* bound[3];
    if (!bind_arguments(kRecordListSignature, args, nargsf, kwnames, bound)) return nullptr;
    CoverageMapObject& map = map_of(self);
    Borrow borrow(map.borrow, BorrowMode::Exclusive);
    if (!borrow.held()) return raise_busy(borrow);

    std::string_view method_text;
    std::string_view path;
    if (!text_argument(bound[0], "method", method_text) ||
        !text_argument(bound[1], "path", path)) {
      return nullptr;
    }
    PyObject* list = bound[2];
    if (!PyList_Check(list)) {
      raise_not_instance(list, "list");
      wrap_argument_error("interactions");
      return nullptr;
    }
    const std::optional<http::Method> method = http::parse_method(method_text);
    if (!method) {
      const std::string message = http::InvalidMethodError{std::string(method_text)}.message();
      PyErr_SetString(PyExc_ValueError, message.c_str());
      return nullptr;
    }

    // Items are read one at a time, each held by its own reference outside the list's critical
    // section: reading runs foreign getters, which may change the list. Items appended meanwhile
    // are not read; a shortened list ends the walk.
    const Py_ssize_t initial = PyList_GET_SIZE(list);
    std::vector<core::Interaction> interactions;
    interactions.reserve(static_cast<std::size_t>(initial));
    for (Py_ssize_t i = 0;; ++i) {
      PyRef item;
      Py_BEGIN_CRITICAL_SECTION(list);
      if (i < initial && i < PyList_GET_SIZE(list)) item = PyRef::borrow(PyList_GET_ITEM(list, i));
      Py_END_CRITICAL_SECTION();
      if (!item) break;
      if (!read_brevantis_interaction(item.get(), *method, interactions.emplace_back())) {
        wrap_item_error(i);
        return nullptr;
      }
    }

    // The list is built before the record counts for good: where it cannot be, the interpreter
    // out of memory, the record is taken back with it.
    PyRef result;
    const auto answer = [&](const std::vector<core::CoverageEvent>& events) {
      result = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(events.size())));
      if (!result) return false;
      for (std::size_t i = 0; i < events.size(); ++i) {
        const std::string_view kind = core::coverage_event_kind_name(events[i].kind);
        PyObject* pair = Py_BuildValue("(s#s#)", events[i].key.data(),
                                       static_cast<Py_ssize_t>(events[i].key.size()),
                                       kind.data(), static_cast<Py_ssize_t>(kind.size()));
        if (!pair) return false;
        PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), pair);
      }
      return true;
    };
    if (!core::record_explicit_interactions(map.state, *method, path, interactions, answer)) {
      return nullptr;
    }
    return result.release();
  });
}

}  // namespace quorvela::python
