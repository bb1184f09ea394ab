// The module's own thin binding layer over the CPython C API.
//
// The classes of this module are built from type specifications with exact flags, docstrings,
// argument-binding order and error texts, so the layer is written directly against the C API
// rather than through a general binding library. It supplies:
//   - PyRef: an owning reference (one Py_DECREF on destruction);
//   - the panic exception: what a broken internal invariant becomes in Python. It derives from
//     BaseException, so `except Exception` in a test does not swallow a bug of ours;
//   - guarded: runs a method body and turns escaping C++ exceptions into Python ones
//     (InvariantError and anything unexpected: the panic exception; std::bad_alloc: MemoryError);
//   - bind_arguments: the fast-call argument binder (positional-or-keyword parameters followed by
//     keyword-only ones) with the interpreter's own TypeError texts;
//   - the conversion errors "'{}' object is not an instance of '{}'" and their wrapping as
//     "argument '{}': {}";
//   - DetachedThreadState: the interpreter's thread state released for a stretch of pure C++
//     work, restored on every path;
//   - LazyType: a type object created once on first use and kept for the life of the process;
//   - imported_module: a module the process has imported, read without importing it;
//   - InternedNames: str objects of fixed names, made once, for lookups on every call.
//
// Every function that returns a bool or a pointer follows the C API convention: false or null
// means a Python exception is set.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Critical sections exist on interpreters from 3.13 on; before that the interpreter lock already
// serialises access to a container.
#ifndef Py_BEGIN_CRITICAL_SECTION
#define Py_BEGIN_CRITICAL_SECTION(op) {
#define Py_END_CRITICAL_SECTION() }
#endif

namespace quorvela::python {

// ------------------------------------------------------------------------------- references

class PyRef {
 public:
  PyRef() noexcept = default;
  // Takes over a new reference (may be null).
  static PyRef steal(PyObject* o) noexcept { return PyRef(o); }
  // Adds a reference to a borrowed object.
  static PyRef borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return PyRef(o);
  }
  PyRef(PyRef&& o) noexcept : o_(std::exchange(o.o_, nullptr)) {}
  PyRef& operator=(PyRef&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(o_);
      o_ = std::exchange(o.o_, nullptr);
    }
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(o_); }

  PyObject* get() const noexcept { return o_; }
  explicit operator bool() const noexcept { return o_ != nullptr; }
  // Hands the reference to the caller.
  PyObject* release() noexcept { return std::exchange(o_, nullptr); }

 private:
  explicit PyRef(PyObject* o) noexcept : o_(o) {}
  PyObject* o_ = nullptr;
};

// ------------------------------------------------------------------------------- panics

// The panic exception class (created on first use, which the module's import is; null with an
// error set if that fails).
PyObject* panic_exception_type();

// Makes `type` the panic exception class when none has been made yet (true when it now is). The
// test-only module carries its own copy of this layer and takes the class the module exports, so
// that its internal errors raise what users catch.
bool adopt_panic_exception_type(PyObject* type);

// Sets the panic exception with `message`.
void raise_panic(std::string_view message);

// From inside a catch handler: sets the Python exception for the C++ exception being handled.
// std::bad_alloc becomes MemoryError, every other exception (broken invariants above all) the
// panic exception with the exception's text.
void raise_current_exception() noexcept;

// Makes the calling thread's blocks of thread-locals that a call may reach (the C++ runtime's
// exception state, the regular-expression engine's; this module's own are in the thread's static
// block, made with the thread), the first time the thread enters the module: false, with
// MemoryError to raise, where memory ran out. The C library would make each at the thread's first
// use and end the process where it cannot allocate (base/thread_blocks.h). After the first call, a
// read of a thread-local.
bool prepare_thread() noexcept;

// At import, on the importing thread: touches those thread-locals (a first exception's state, a
// first search of the automaton engine), so that the libraries whose blocks the C library makes at
// first use are known, and prepare_thread makes them for each thread that enters later.
void prepare_process() noexcept;

// Runs `body` (which returns a new reference or null with an error set) and converts a C++
// exception escaping it (raise_current_exception). Cleanup that must happen on every path belongs
// in destructors inside `body`.
template <typename F>
PyObject* guarded(F&& body) noexcept {
  if (!prepare_thread()) [[unlikely]] {
    PyErr_NoMemory();
    return nullptr;
  }
  try {
    return body();
  } catch (...) {
    raise_current_exception();
  }
  return nullptr;
}

// `guarded` for the send slot of an awaitable, which reports through its result code: a C++
// exception leaves `*result` empty and the step failed with the Python exception set.
template <typename F>
PySendResult guarded_send(PyObject** result, F&& body) noexcept {
  if (!prepare_thread()) [[unlikely]] {
    PyErr_NoMemory();
    Py_CLEAR(*result);
    return PYGEN_ERROR;
  }
  try {
    return body();
  } catch (...) {
    raise_current_exception();
  }
  Py_CLEAR(*result);
  return PYGEN_ERROR;
}

// ------------------------------------------------------------------------------- arguments

// A method's parameters: `positional` may be given by position or keyword (the first `required`
// of them must be given), `keyword_only` only by keyword and are optional.
struct Signature {
  const char* function;
  std::span<const char* const> positional;
  std::size_t required = 0;
  std::span<const char* const> keyword_only;

  std::size_t count() const noexcept { return positional.size() + keyword_only.size(); }
};

// Binds a fast call's arguments to `signature`: out[i] receives a borrowed reference to the value
// of parameter i (positional ones first, then keyword-only), or null when it was not given. A
// surplus positional argument, an unknown keyword, a parameter given twice or a missing required
// one raises the interpreter's TypeError texts ("f() takes 1 positional argument but 2 were
// given", "f() got an unexpected keyword argument 'x'", "f() got multiple values for argument
// 'x'", "f() missing 1 required positional argument: 'x'"). `out` has signature.count() slots.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargsf,
                    PyObject* kwnames, PyObject** out);

// The exception being raised, taken out of the interpreter (a new reference; the error indicator
// is cleared).
PyObject* take_raised();

// Raises `exception` again, as take_raised gave it (steals the reference).
void restore_raised(PyObject* exception);

// A METH_FASTCALL | METH_KEYWORDS function in the method table's function pointer type.
template <auto F>
PyCFunction fastcall_function() noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

// A given argument that is None counts as omitted.
inline bool is_omitted(PyObject* v) noexcept { return v == nullptr || v == Py_None; }

// A type's __name__ or __qualname__ (new reference; null with an error set).
PyObject* type_name(PyTypeObject* type);
PyObject* type_qualname(PyTypeObject* type);

// Sets TypeError "'{qualname}' object is not an instance of '{expected}'" ("'None' is not an
// instance of '{expected}'" for None).
void raise_not_instance(PyObject* value, std::string_view expected);

// Wraps the TypeError being raised as TypeError "argument '{name}': {message}"; any other
// exception, a subclass of TypeError included, is left as it is. Returns false so callers can
// `return wrap_argument_error(...)`.
bool wrap_argument_error(const char* name);

// The UTF-8 text of a str (or subtype). Not a str: the not-an-instance TypeError. Text with lone
// surrogates: the interpreter's UnicodeEncodeError. The view lives as long as `value`.
bool text_of(PyObject* value, std::string_view& out);

// Argument conversions for optional parameters: omitted (or None) leaves `out` empty; a wrong
// type raises "argument '{name}': ...".
bool optional_text_argument(PyObject* value, const char* name, std::optional<std::string>& out);
// True for NumPy's boolean scalars, which the boolean conversions accept beside bool. Never
// raises.
bool is_numpy_bool(PyObject* value);

// Accepts bool and NumPy's boolean scalars (read through their truth value).
bool optional_bool_argument(PyObject* value, const char* name, std::optional<bool>& out);

// ------------------------------------------------------------------------------- threads

// Releases the calling thread's interpreter state for its lifetime. Nothing inside may touch a
// Python object; the state comes back on every path, exceptions included.
class DetachedThreadState {
 public:
  DetachedThreadState() noexcept : state_(PyEval_SaveThread()) {}
  ~DetachedThreadState() { PyEval_RestoreThread(state_); }
  DetachedThreadState(const DetachedThreadState&) = delete;
  DetachedThreadState& operator=(const DetachedThreadState&) = delete;

 private:
  PyThreadState* state_;
};

// ------------------------------------------------------------------------------- type objects

// PyType_FromSpec, with MemoryError set where the interpreter returns null without an exception:
// its copy of the type's name is an allocation whose failure it does not report (CPython before
// gh-151126), and a failed making must still say why.
PyObject* type_from_spec(PyType_Spec* spec);

// A type object built on first use by `create` (which returns a new reference or null with an
// error set) and kept for the life of the process. Nobody waits and no lock is held while a type
// is made, so a fork or a thread switch in the middle of it leaves nothing taken: threads that
// race may each make a type, the first one published is the one every caller gets, and the
// others are dropped before anyone saw them. A failed creation raises what `create` raised
// (MemoryError where memory ran out), or the panic "failed to create type object for `{name}`"
// when it returned null without an exception; nothing is kept of it, so a later call tries again.
class LazyType {
 public:
  using Create = PyObject* (*)();
  constexpr LazyType(const char* name, Create create) noexcept : name_(name), create_(create) {}

  // Borrowed reference, or null with the creation's exception set.
  PyTypeObject* get();

 private:
  const char* name_;
  Create create_;
  std::atomic<PyObject*> type_{nullptr};  // set once, by the first creation to finish
};

// ------------------------------------------------------------------------------- dictionaries

// The value of `key` in the dict `dict` (a new reference in `out`), `out` empty when it has none.
// False with an exception set where the key cannot be hashed or compared.
bool dict_item(PyObject* dict, PyObject* key, PyRef& out);

// ------------------------------------------------------------------------------- modules

// The module `name` if this process has imported it: a new reference in `out`, read from
// sys.modules without the import system; `out` is empty when it has not been imported (or is
// blocked there with None). The question "is this object one of package P's" never needs an import:
// no object of P's classes exists before P is imported. An import would instead ask every finder
// again, on each call, for a package that is not installed, and in a process forked while another
// thread was inside that import, the child would wait for ever on the module's import lock. False
// with an exception set when sys.modules cannot be read.
bool imported_module(const char* name, PyRef& out);

// ------------------------------------------------------------------------------- names

// Interned str objects of fixed names (attribute, method and key names read on every call), made
// on first use and kept for the life of the process: a lookup by a ready name neither creates nor
// hashes a string. Making them runs no Python code, so threads that race each make a set and all
// but one drop theirs; nobody waits.
class InternedNames {
 public:
  // `texts` must live as long as the program (an array of literals).
  constexpr explicit InternedNames(std::span<const char* const> texts) noexcept : texts_(texts) {}

  // The names in the order of the texts (borrowed), or null with an exception set.
  PyObject* const* get();

 private:
  std::span<const char* const> texts_;
  std::atomic<PyObject**> names_{nullptr};
};

}  // namespace quorvela::python
