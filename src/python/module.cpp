// src/python/module.cpp: the extension module quorvela_velunda.
//
// Importing it hands the interpreter a module definition for multi-phase initialisation: no
// docstring text (so `__doc__` is ""), no functions, one execution step, and two declarations:
// the module runs without the interpreter lock, and it cannot live in several interpreters of one
// process (its type objects are process-wide). The execution step registers `CoverageMap` and
// `PanicException`, the class an internal error raises: made at import, so that a caller can
// name it in an `except` clause before anything has gone wrong. It also registers the fork
// handlers of the maps' borrow flags, which a map's flag cannot report failing to.
#include <Python.h>

#include <utility>

#include "python/binding.h"
#include "python/borrow_flag.h"
#include "python/coverage_map.h"

namespace quorvela::python {
namespace {

int module_exec(PyObject* module) {
  PyObject* result = guarded([&]() -> PyObject* {
    if (!PyModule_Check(module)) {
      raise_not_instance(module, "PyModule");
      return nullptr;
    }
    prepare_process();
    // Registered now, where the C library's failing to is MemoryError: every map's flag relies on
    // them, and a flag is made where nothing can be reported.
    if (!detail::install_fork_handlers()) return PyErr_NoMemory();
    // Made now so that a later panic does not depend on creating a class.
    PyObject* panic = panic_exception_type();
    if (!panic) return nullptr;
    PyTypeObject* type = coverage_map_type();
    if (!type) return nullptr;

    PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
      PyErr_Clear();
      all = PyRef::steal(PyList_New(0));
      if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return nullptr;
    } else if (!PyList_Check(all.get())) {
      raise_not_instance(all.get(), "PyList");
      return nullptr;
    }
    const std::pair<const char*, PyObject*> exported[] = {
        {"CoverageMap", reinterpret_cast<PyObject*>(type)}, {"PanicException", panic}};
    for (const auto& [text, object] : exported) {
      PyRef name = PyRef::steal(PyUnicode_FromString(text));
      if (!name) return nullptr;
      if (PyList_Append(all.get(), name.get()) < 0) {
        PyErr_Clear();
        raise_panic("could not append __name__ to __all__");
        return nullptr;
      }
      if (PyObject_SetAttr(module, name.get(), object) < 0) return nullptr;
    }
    Py_RETURN_NONE;
  });
  if (!result) return -1;
  Py_DECREF(result);
  return 0;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
#if PY_VERSION_HEX >= 0x030D0000
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "quorvela_velunda",
    "",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace quorvela::python

PyMODINIT_FUNC PyInit_quorvela_velunda(void) {
  return PyModuleDef_Init(&quorvela::python::kModule);
}
