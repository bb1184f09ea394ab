// src/python/binding.cpp: the module's binding layer (panic exception, argument binder,
// conversion errors, lazily created type objects).
#include "python/binding.h"

#include <exception>

#include <memory>
#include <new>
#include <string>

#include "base/thread_blocks.h"
#include "tessaly-regex/engine.h"

namespace quorvela::python {

namespace {

constexpr const char* kPanicDoc =
    "A broken internal invariant of quorvela_velunda.\n\n"
    "Derives from BaseException so that handlers for Exception do not hide a bug.";

// Set once and never released. Threads that race to make it each make a class and all but the
// first to publish drop theirs (see LazyType::get for why nobody waits).
std::atomic<PyObject*> panic_type{nullptr};

// Publishes `made` (a new reference) in `slot` unless another thread published first; returns
// the published object (borrowed), having dropped `made` if it lost.
PyObject* publish(std::atomic<PyObject*>& slot, PyObject* made) {
  PyObject* published = nullptr;
  if (slot.compare_exchange_strong(published, made, std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return made;
  }
  Py_DECREF(made);
  return published;
}

std::string plural(std::size_t n, const char* word) {
  std::string s = std::to_string(n) + " " + word;
  if (n != 1) s += "s";
  return s;
}

}  // namespace

PyObject* take_raised() {
#if PY_VERSION_HEX >= 0x030C0000
  return PyErr_GetRaisedException();
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
#endif
}

void restore_raised(PyObject* exception) {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exception);
#else
  PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exception)));
  PyErr_Restore(type, exception, PyException_GetTraceback(exception));
#endif
}

PyObject* panic_exception_type() {
  if (PyObject* type = panic_type.load(std::memory_order_acquire)) return type;
  PyObject* made = PyErr_NewExceptionWithDoc("quorvela_velunda.PanicException", kPanicDoc,
                                             PyExc_BaseException, nullptr);
  if (!made) return nullptr;
  return publish(panic_type, made);
}

bool adopt_panic_exception_type(PyObject* type) {
  if (PyObject* published = panic_type.load(std::memory_order_acquire)) return published == type;
  return publish(panic_type, Py_NewRef(type)) == type;
}

void raise_panic(std::string_view message) {
  PyObject* type = panic_exception_type();
  if (!type) return;  // the creation error stays set
  PyRef text = PyRef::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;
  PyErr_SetObject(type, text.get());
}

namespace {

// Set once the calling thread has entered the module and its blocks are made.
constinit thread_local QV_INITIAL_EXEC bool thread_prepared = false;

// A first exception's state: the C++ runtime makes it at the thread's first throw or catch.
void touch_exception_state() noexcept {
  // Declared pure: a result nothing reads would be dropped, with the call.
  const int uncaught = std::uncaught_exceptions();
  asm volatile("" : : "r"(uncaught));
}

}  // namespace

bool prepare_thread() noexcept {
  if (thread_prepared) [[likely]] return true;
  if (!base::make_lazy_thread_blocks()) return false;
  // Made by now where the blocks are known; elsewhere the C library makes it here, while memory
  // is more likely to be there than at a first exception thrown because it ran out.
  touch_exception_state();
  thread_prepared = true;
  return true;
}

void prepare_process() noexcept {
  touch_exception_state();
  try {
    // The automaton engine keeps thread-locals of its own, which its searches touch.
    auto automaton = tessaly_regex::AutomatonRegex::compile("a");
    if (automaton.ok()) automaton.value()->search("");
  } catch (const std::exception&) {
    // Not known then: a thread's first search makes the engine's block as before.
  }
  base::learn_lazy_thread_blocks();
}

void raise_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic("unknown internal error");
  }
}

namespace {

bool bind_arguments_or_throw(const Signature& signature, PyObject* const* args,
                             Py_ssize_t nargsf, PyObject* kwnames, PyObject** out) {
  const std::size_t count = signature.count();
  for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
  const auto nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
  const std::size_t max_positional = signature.positional.size();
  if (nargs > max_positional) {
    std::string takes =
        signature.required == max_positional
            ? plural(max_positional, "positional argument")
            : "from " + std::to_string(signature.required) + " to " +
                  plural(max_positional, "positional argument");
    PyErr_Format(PyExc_TypeError, "%s() takes %s but %zu %s given", signature.function,
                 takes.c_str(), nargs, nargs == 1 ? "was" : "were");
    return false;
  }
  for (std::size_t i = 0; i < nargs; ++i) out[i] = args[i];

  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    std::size_t index = count;
    for (std::size_t i = 0; i < count; ++i) {
      const char* name = i < max_positional ? signature.positional[i]
                                             : signature.keyword_only[i - max_positional];
      if (PyUnicode_CompareWithASCIIString(key, name) == 0) {
        index = i;
        break;
      }
    }
    if (index == count) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                   signature.function, key);
      return false;
    }
    if (out[index]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'",
                   signature.function, key);
      return false;
    }
    out[index] = args[static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)) + k];
  }

  std::string missing;
  std::size_t missing_count = 0;
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (out[i]) continue;
    if (missing_count) missing += " and ";
    missing += "'";
    missing += signature.positional[i];
    missing += "'";
    ++missing_count;
  }
  if (missing_count) {
    PyErr_Format(PyExc_TypeError, "%s() missing %s: %s", signature.function,
                 plural(missing_count, "required positional argument").c_str(), missing.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Some methods bind their arguments before they enter `guarded`: the texts of the error messages
// must not let an allocation failure escape, and a thread's first call makes its blocks here.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargsf,
                    PyObject* kwnames, PyObject** out) {
  if (!prepare_thread()) [[unlikely]] {
    PyErr_NoMemory();
    return false;
  }
  try {
    return bind_arguments_or_throw(signature, args, nargsf, kwnames, out);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
}

PyObject* type_name(PyTypeObject* type) {
  return PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__");
}

PyObject* type_qualname(PyTypeObject* type) {
  return PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__qualname__");
}

void raise_not_instance(PyObject* value, std::string_view expected) {
  const std::string expected_text(expected);
  if (value == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected_text.c_str());
    return;
  }
  PyRef qualname = PyRef::steal(type_qualname(Py_TYPE(value)));
  if (!qualname) return;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qualname.get(),
               expected_text.c_str());
}

bool wrap_argument_error(const char* name) {
  // Exactly TypeError: a subclass raised by a user's conversion method is the user's own error
  // and passes unchanged.
  if (PyErr_Occurred() != PyExc_TypeError) return false;
  PyRef raised = PyRef::steal(take_raised());
  PyRef message = PyRef::steal(PyObject_Str(raised.get()));
  if (!message) return false;
  PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, message.get());
  return false;
}

bool text_of(PyObject* value, std::string_view& out) {
  if (!PyUnicode_Check(value)) {
    raise_not_instance(value, "str");
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (!data) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

bool optional_text_argument(PyObject* value, const char* name, std::optional<std::string>& out) {
  out.reset();
  if (is_omitted(value)) return true;
  std::string_view text;
  if (!text_of(value, text)) return wrap_argument_error(name);
  out.emplace(text);
  return true;
}

// NumPy's boolean scalar type is named "bool_" (NumPy 1) or "bool" (NumPy 2), in module numpy.
bool is_numpy_bool(PyObject* value) {
  PyTypeObject* type = Py_TYPE(value);
  PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type),
                                                     "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_Check(module.get()) ||
      PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) {
    return false;
  }
  PyRef name = PyRef::steal(python::type_name(type));
  if (!name) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_Check(name.get()) &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

bool optional_bool_argument(PyObject* value, const char* name, std::optional<bool>& out) {
  out.reset();
  if (is_omitted(value)) return true;
  if (PyBool_Check(value)) {
    out = value == Py_True;
    return true;
  }
  if (is_numpy_bool(value)) {
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
  }
  raise_not_instance(value, "bool");
  return wrap_argument_error(name);
}

PyObject* type_from_spec(PyType_Spec* spec) {
  PyObject* type = PyType_FromSpec(spec);
  if (!type && !PyErr_Occurred()) PyErr_NoMemory();
  return type;
}

PyTypeObject* LazyType::get() {
  if (PyObject* type = type_.load(std::memory_order_acquire)) {
    return reinterpret_cast<PyTypeObject*>(type);
  }
  // No lock is held while `create_` runs. It may run Python code (a collection's finalizers),
  // during which other threads take the interpreter lock, and one of them may fork: a lock held
  // here would stay taken in the child for ever, since its holder does not come across the fork.
  // So another thread may make a type of its own meanwhile; the first one published is the
  // type, the others are dropped unused.
  PyObject* made = create_();
  if (!made) {
    // What the making raised is the caller's answer (MemoryError where memory ran out): nothing
    // was published, so the next call makes the type again. A making that fails without saying
    // why is a broken invariant.
    if (!PyErr_Occurred()) {
      PyObject* panic = panic_exception_type();
      if (!panic) return nullptr;
      // Formatted by the interpreter: a message that cannot be made leaves MemoryError set.
      PyRef message =
          PyRef::steal(PyUnicode_FromFormat("failed to create type object for `%s`", name_));
      if (message) PyErr_SetObject(panic, message.get());
    }
    return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(publish(type_, made));
}

bool dict_item(PyObject* dict, PyObject* key, PyRef& out) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* found = nullptr;
  const int outcome = PyDict_GetItemRef(dict, key, &found);
  out = PyRef::steal(found);
  return outcome >= 0;
#else
  PyObject* found = PyDict_GetItemWithError(dict, key);  // borrowed
  out = PyRef::borrow(found);
  return found || !PyErr_Occurred();
#endif
}

bool imported_module(const char* name, PyRef& out) {
  out = PyRef();
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  PyRef key = PyRef::steal(PyUnicode_FromString(name));
  if (!key) return false;
  if (PyDict_Check(modules)) {
    if (!dict_item(modules, key.get(), out)) return false;
  } else {
    out = PyRef::steal(PyObject_GetItem(modules, key.get()));
    if (!out) {
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) return false;
      PyErr_Clear();
    }
  }
  if (out.get() == Py_None) out = PyRef();
  return true;
}

PyObject* const* InternedNames::get() {
  if (PyObject** ready = names_.load(std::memory_order_acquire)) return ready;
  auto made = std::make_unique<PyObject*[]>(texts_.size());
  for (std::size_t k = 0; k < texts_.size(); ++k) {
    made[k] = PyUnicode_InternFromString(texts_[k]);
    if (!made[k]) {
      while (k-- > 0) Py_DECREF(made[k]);
      return nullptr;
    }
  }
  PyObject** expected = nullptr;
  if (names_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
    return made.release();
  }
  for (std::size_t k = 0; k < texts_.size(); ++k) Py_DECREF(made[k]);
  return expected;
}

}  // namespace quorvela::python
