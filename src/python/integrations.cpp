// src/python/integrations.cpp: the plugins, response hooks, method wrappers and awaitables that
// attach a CoverageMap to `requests`, `httpx`, Django and werkzeug (Flask) clients.
#include "python/integrations.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "base/thread_blocks.h"
#include "python/binding.h"
#include "python/borrow_flag.h"
#include "python/convert.h"
#include "python/coverage_map.h"
#include "python/readers.h"

// Member types under their newer names on interpreters before 3.12.
#ifndef Py_T_PYSSIZET
#include <structmember.h>
#define Py_T_PYSSIZET T_PYSSIZET
#define Py_READONLY READONLY
#endif

namespace quorvela::python {

namespace {

using Clock = std::chrono::steady_clock;

CoverageMapObject& map_of(PyObject* coverage) {
  return *reinterpret_cast<CoverageMapObject*>(coverage);
}

// The seconds from `start` to now as a 32-bit float, 0 when the clock went backwards. Whole
// seconds and the nanoseconds are narrowed apart, so long calls keep their sub-second part.
float seconds_since(Clock::time_point start) {
  const Clock::duration elapsed = Clock::now() - start;
  if (elapsed.count() < 0) return 0.0f;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

// Binds a tuple-and-dict call (what a type's constructor receives) like a fast call.
bool bind_tuple_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                          PyObject** out) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
  std::vector<PyObject*> stack(static_cast<std::size_t>(nargs + nkw));
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    stack[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
  }
  PyRef names;
  if (nkw) {
    names = PyRef::steal(PyTuple_New(nkw));
    if (!names) return false;
    Py_ssize_t position = 0;
    Py_ssize_t k = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // The dictionary belongs to this call alone.
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      stack[static_cast<std::size_t>(nargs + k)] = value;
      PyTuple_SET_ITEM(names.get(), k++, Py_NewRef(key));
    }
  }
  return bind_arguments(signature, stack.data(), nargs, names.get(), out);
}

// `value` as the map of a constructor's `coverage` argument, or null with the argument error set.
PyObject* coverage_argument(PyObject* value) {
  PyTypeObject* type = coverage_map_type();
  if (!type) return nullptr;
  if (!PyObject_TypeCheck(value, type)) {
    raise_not_instance(value, "CoverageMap");
    wrap_argument_error("coverage");
    return nullptr;
  }
  return value;
}

PyObject* optional(PyObject* value) { return is_omitted(value) ? nullptr : value; }

// Binds a fast call to `signature` (N parameters) and returns `body(bound)`: a new reference, or
// null with an exception set.
template <std::size_t N, typename Body>
PyObject* bound_call(const Signature& signature, PyObject* const* args, std::size_t nargsf,
                     PyObject* kwnames, Body body) {
  return guarded([&]() -> PyObject* {
    PyObject* bound[N];
    if (!bind_arguments(signature, args, static_cast<Py_ssize_t>(nargsf), kwnames, bound)) {
      return nullptr;
    }
    return body(bound);
  });
}

// None after a step that succeeded, null after one that raised.
PyObject* none_or_error(bool succeeded) { return succeeded ? Py_NewRef(Py_None) : nullptr; }

// Sets StopIteration so that the awaiting code receives `value` whole: a tuple stays one value
// and None is None (the interpreter would unpack a bare tuple into the exception's arguments).
void raise_stop_iteration(PyObject* value) {
  PyRef exception = PyRef::steal(PyObject_CallOneArg(PyExc_StopIteration, value));
  if (exception) PyErr_SetObject(PyExc_StopIteration, exception.get());
}

// Raises what `throw(exc[, value[, traceback]])` asks for, as a generator that never started
// would.
void raise_thrown(PyObject* const* args, Py_ssize_t nargs) {
  PyObject* exc = args[0];
  PyObject* value = nargs > 1 ? args[1] : nullptr;
  if (PyExceptionInstance_Check(exc)) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
  } else if (PyExceptionClass_Check(exc)) {
    PyErr_SetObject(exc, value == Py_None ? nullptr : value);
  } else {
    PyErr_Format(PyExc_TypeError,
                 "exceptions must be classes or instances deriving from BaseException, not %s",
                 Py_TYPE(exc)->tp_name);
  }
}

// The arguments of `throw`: the exception, then optionally a value and a traceback (the older
// three-argument form, which coroutines still accept and pass on).
bool check_throw_arguments(const char* function, Py_ssize_t nargs, PyObject* kwnames) {
  if (kwnames && PyTuple_GET_SIZE(kwnames)) {
    PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", function);
    return false;
  }
  if (nargs < 1 || nargs > 3) {
    PyErr_Format(PyExc_TypeError, "%s() takes from 1 to 3 positional arguments but %zd %s given",
                 function, nargs, nargs == 1 ? "was" : "were");
    return false;
  }
  return true;
}

// The result of one step of a delegating awaitable, turned into what __next__, send and throw
// return: a yielded value as it is, a returned one as StopIteration.
PyObject* step_result(PySendResult outcome, PyObject* value) {
  if (outcome == PYGEN_NEXT) return value;
  if (outcome == PYGEN_ERROR) return nullptr;
  PyRef returned = PyRef::steal(value);
  raise_stop_iteration(returned.get());
  return nullptr;
}

// `__next__` and `send(value)` of an awaitable whose step is `Send` (its am_send slot).
using SendFn = PySendResult (*)(PyObject*, PyObject*, PyObject**);

template <SendFn Send>
PyObject* next_step(PyObject* self) {
  PyObject* value = nullptr;
  const PySendResult outcome = Send(self, Py_None, &value);
  return step_result(outcome, value);
}

constexpr const char* kSendParameters[] = {"value"};

template <SendFn Send, const char* Function>
PyObject* send_step(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature signature{Function, kSendParameters, 1, {}};
    PyObject* bound[1];
    if (!bind_arguments(signature, args, nargsf, kwnames, bound)) return nullptr;
    PyObject* value = nullptr;
    const PySendResult outcome = Send(self, bound[0], &value);
    return step_result(outcome, value);
  });
}

// What a coroutine's `throw` gave back, as a send outcome: a yielded value, a return (its
// StopIteration's value) or an error.
PySendResult thrown_outcome(PyObject* yielded, PyObject** result) {
  *result = yielded;
  if (yielded) return PYGEN_NEXT;
  if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return PYGEN_ERROR;
  PyRef stop = PyRef::steal(take_raised());
  *result = PyObject_GetAttrString(stop.get(), "value");
  return *result ? PYGEN_RETURN : PYGEN_ERROR;
}

// A vectorcall slot in a heap type is declared through this member.
#define QV_VECTORCALL_MEMBER(Object)                                                        \
  {"__vectorcalloffset__", Py_T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(Object, vectorcall)), \
   Py_READONLY, nullptr}

// ============================================================================= GC objects

// tp_traverse of an object whose owned references are the given fields (and its heap type).
template <typename Object, PyObject* Object::*... Fields>
int traverse_fields(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Object* object = reinterpret_cast<Object*>(self);
  for (PyObject* field : {object->*Fields...}) Py_VISIT(field);
  return 0;
}

// tp_clear: drops the fields that can close a cycle.
template <typename Object, PyObject* Object::*... Fields>
int clear_fields(PyObject* self) {
  Object* object = reinterpret_cast<Object*>(self);
  for (PyObject** field : {&(object->*Fields)...}) Py_CLEAR(*field);
  return 0;
}

// tp_dealloc of a collected object: untracked first, then `clear`, then the remaining fields.
template <typename Object, int (*Clear)(PyObject*), PyObject* Object::*... Rest>
void dealloc_fields(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Clear(self);
  clear_fields<Object, Rest...>(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// ============================================================================= holders of a map

// Plugins and hooks: one strong reference to the map and, for the callable hooks, the
// vectorcall entry.
struct HolderObject {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  PyObject* coverage;
};

HolderObject* as_holder(PyObject* self) { return reinterpret_cast<HolderObject*>(self); }

void holder_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_CLEAR(as_holder(self)->coverage);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* new_holder(LazyType& lazy, PyObject* coverage, vectorcallfunc call) {
  PyTypeObject* type = lazy.get();
  if (!type) return nullptr;
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  as_holder(self)->vectorcall = call;
  as_holder(self)->coverage = Py_NewRef(coverage);
  return self;
}

PyMemberDef kHolderMembers[] = {QV_VECTORCALL_MEMBER(HolderObject), {nullptr, 0, 0, 0, nullptr}};

// ============================================================================= gathering

// An httpx response hook runs before the client reads the body, and it cannot tell a call that
// streams its body to the caller from one that reads it next. So while a tracked client's `send`
// runs on this thread, its hooks hand their exchanges over to that call's list instead (tuples of
// map, request and response), and `send` records them once it returns: each body the client read
// is there, a streamed one the caller has not read yet is recorded absent, and the client alone
// reads from the network, so a broken body raises what it raises untracked. Null outside such a
// call; an async call sets it around each step of its coroutine.
thread_local QV_INITIAL_EXEC PyObject* gathering = nullptr;

// Sets the gathering list of this thread for its lifetime, restoring the previous one (a send
// inside a send gathers on its own).
class GatheringScope {
 public:
  explicit GatheringScope(PyObject* list) noexcept : previous_(gathering) { gathering = list; }
  ~GatheringScope() { gathering = previous_; }
  GatheringScope(const GatheringScope&) = delete;
  GatheringScope& operator=(const GatheringScope&) = delete;

 private:
  PyObject* previous_;
};

bool gather(PyObject* coverage, PyObject* request, PyObject* response) {
  PyRef entry = PyRef::steal(PyTuple_Pack(3, coverage, request, response));
  return entry && PyList_Append(gathering, entry.get()) == 0;
}

// Records the gathered exchanges in order, each into its hook's map, reading only what the
// client has read. They are taken out of the list first, so a further step of a finished call
// records nothing again.
bool record_gathered(PyObject* list) {
  PyRef entries = PyRef::steal(PyList_GetSlice(list, 0, PY_SSIZE_T_MAX));
  if (!entries || PyList_SetSlice(list, 0, PY_SSIZE_T_MAX, nullptr) < 0) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
    PyRef entry = PyRef::borrow(PyList_GET_ITEM(entries.get(), i));
    if (!record_httpx_exchange(map_of(PyTuple_GET_ITEM(entry.get(), 0)),
                               PyTuple_GET_ITEM(entry.get(), 1), PyTuple_GET_ITEM(entry.get(), 2),
                               nullptr, HttpxResponseState::AlreadyRead, Leniency::Tolerant)) {
      return false;
    }
  }
  return true;
}

// After a `send` that raised once its hooks had run (a body that broke, a redirect that could not
// be followed): the exchanges the hooks saw are recorded all the same, and the call's own error is
// raised again. Returns false, as the failed step does.
bool record_gathered_after_failure(PyObject* list) {
  if (!list || PyList_GET_SIZE(list) == 0) return false;
  PyRef error = PyRef::steal(take_raised());
  if (record_gathered(list)) restore_raised(error.release());
  return false;
}

// ============================================================================= method wrappers

// What a wrapper calls with the finished exchange: the map, the request, the response, the
// elapsed seconds, and whether the call asked for its response unbuffered (a stream the test reads
// itself); the time of the recording is now.
using RecordFn = bool (*)(CoverageMapObject&, PyObject* request, PyObject* response,
                          float elapsed, bool streamed);

// werkzeug keeps the responses of followed redirects in `history`; each hop is an exchange of
// its own, recorded before the final one. A response without a readable history has none.
constexpr const char* kWerkzeugCallNames[] = {"history", "request"};
InternedNames werkzeug_call_names(kWerkzeugCallNames);

bool record_werkzeug_call(CoverageMapObject& map, PyObject* request, PyObject* response,
                          float elapsed, bool streamed) {
  PyObject* const* names = werkzeug_call_names.get();
  if (!names) return false;
  PyRef history = PyRef::steal(PyObject_GetAttr(response, names[0]));
  if (!history) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyErr_Clear();
  } else if (PyTuple_Check(history.get()) || PyList_Check(history.get())) {
    PyRef hops = PyRef::steal(PySequence_Tuple(history.get()));
    if (!hops) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(hops.get()); ++i) {
      PyObject* hop = PyTuple_GET_ITEM(hops.get(), i);
      PyRef hop_request = PyRef::steal(PyObject_GetAttr(hop, names[1]));
      if (!hop_request || !record_werkzeug_exchange(map, hop_request.get(), hop, nullptr,
                                                    elapsed, Leniency::Tolerant)) {
        return false;
      }
    }
  }
  return record_werkzeug_exchange(map, request, response, nullptr, elapsed, Leniency::Tolerant,
                                  streamed);
}

// Django's test clients take no such argument: a streaming response says so itself.
bool record_django_call(CoverageMapObject& map, PyObject* request, PyObject* response,
                        float elapsed, bool) {
  return record_django_exchange(map, request, response, nullptr, elapsed, Leniency::Tolerant);
}

struct WrapperObject {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  PyObject* coverage;
  PyObject* wrapped;       // the bound method replaced
  PyObject* request_attr;  // interned name of the response attribute that holds the request
  RecordFn record_fn;
};

WrapperObject* as_wrapper(PyObject* self) { return reinterpret_cast<WrapperObject*>(self); }

constexpr auto wrapper_traverse =
    traverse_fields<WrapperObject, &WrapperObject::coverage, &WrapperObject::wrapped>;
constexpr auto wrapper_clear = clear_fields<WrapperObject, &WrapperObject::wrapped>;
constexpr auto wrapper_dealloc = dealloc_fields<WrapperObject, wrapper_clear,
                                                &WrapperObject::coverage,
                                                &WrapperObject::request_attr>;


// The wrapped method, or null with an error when garbage collection already cleared it.
PyObject* wrapped_method(WrapperObject* wrapper) {
  if (!wrapper->wrapped) PyErr_SetString(PyExc_RuntimeError, "the wrapped method is gone");
  return wrapper->wrapped;
}

// Whether a test-client call asked for its response unbuffered (werkzeug's `buffered=False`): 1 or
// 0, -1 with an exception set. Left out, the client's default applies, and the reader judges the
// response by itself.
int asks_unbuffered(PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  if (!kwnames) return 0;
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
    if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, k), "buffered") != 0) continue;
    const int buffered = PyObject_IsTrue(args[nargs + k]);
    return buffered < 0 ? -1 : buffered == 0;
  }
  return 0;
}

PyObject* method_wrapper_call(PyObject* self, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    WrapperObject* wrapper = as_wrapper(self);
    PyRef method = PyRef::borrow(wrapped_method(wrapper));
    if (!method) return nullptr;
    // What the call asks for, read from its own arguments before it runs.
    const int unbuffered = asks_unbuffered(args, nargsf, kwnames);
    if (unbuffered < 0) return nullptr;
    const Clock::time_point start = Clock::now();
    PyRef response = PyRef::steal(PyObject_Vectorcall(method.get(), args, nargsf, kwnames));
    if (!response) return nullptr;
    const float elapsed = seconds_since(start);
    PyRef request = PyRef::steal(PyObject_GetAttr(response.get(), wrapper->request_attr));
    if (!request || !wrapper->record_fn(map_of(wrapper->coverage), request.get(), response.get(),
                                        elapsed, unbuffered != 0)) {
      return nullptr;
    }
    return response.release();
  });
}

// `send` of a tracked sync httpx client: the call gathers its hooks' exchanges and records them
// when it returns.
PyObject* gathering_send_call(PyObject* self, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyRef method = PyRef::borrow(wrapped_method(as_wrapper(self)));
    if (!method) return nullptr;
    PyRef gathered = PyRef::steal(PyList_New(0));
    if (!gathered) return nullptr;
    PyRef response;
    {
      GatheringScope scope(gathered.get());
      response = PyRef::steal(PyObject_Vectorcall(method.get(), args, nargsf, kwnames));
    }
    if (!response) return record_gathered_after_failure(gathered.get()), nullptr;
    if (!record_gathered(gathered.get())) return nullptr;
    return response.release();
  });
}

// Defined with the call awaitable below.
PyObject* new_call_awaitable(WrapperObject* wrapper, PyObject* coroutine, Clock::time_point start,
                             bool gathers);

PyObject* async_method_wrapper_call(PyObject* self, PyObject* const* args, size_t nargsf,
                                    PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    WrapperObject* wrapper = as_wrapper(self);
    PyRef method = PyRef::borrow(wrapped_method(wrapper));
    if (!method) return nullptr;
    const Clock::time_point start = Clock::now();
    PyRef coroutine = PyRef::steal(PyObject_Vectorcall(method.get(), args, nargsf, kwnames));
    if (!coroutine) return nullptr;
    return new_call_awaitable(wrapper, coroutine.get(), start, false);
  });
}

// `send` of a tracked async httpx client: its awaitable gathers the hooks' exchanges while it
// steps the coroutine and records them when the coroutine returns.
PyObject* async_gathering_send_call(PyObject* self, PyObject* const* args, size_t nargsf,
                                    PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    WrapperObject* wrapper = as_wrapper(self);
    PyRef method = PyRef::borrow(wrapped_method(wrapper));
    if (!method) return nullptr;
    PyRef coroutine = PyRef::steal(PyObject_Vectorcall(method.get(), args, nargsf, kwnames));
    if (!coroutine) return nullptr;
    return new_call_awaitable(wrapper, coroutine.get(), Clock::now(), true);
  });
}

PyObject* wrapper_name(PyObject* self, void*) {
  PyObject* method = wrapped_method(as_wrapper(self));
  return method ? PyObject_GetAttrString(method, "__name__") : nullptr;
}

PyObject* wrapper_doc(PyObject* self, void*) {
  PyObject* method = wrapped_method(as_wrapper(self));
  return method ? PyObject_GetAttrString(method, "__doc__") : nullptr;
}

PyObject* wrapper_wrapped(PyObject* self, void*) {
  return Py_XNewRef(wrapped_method(as_wrapper(self)));
}

PyGetSetDef kWrapperGetters[] = {
    {"__name__", wrapper_name, nullptr, nullptr, nullptr},
    {"__wrapped__", wrapper_wrapped, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef kWrapperMembers[] = {QV_VECTORCALL_MEMBER(WrapperObject),
                                 {nullptr, 0, 0, 0, nullptr}};

constexpr const char* kMethodWrapperDoc =
    "Shared method wrapper for test client integrations (Django, Flask, etc.)";
constexpr const char* kAsyncMethodWrapperDoc =
    "Async counterpart to `MethodWrapper`. When called, creates the underlying\n"
    "coroutine and wraps it in `AsyncMethodCallAwaitable`.";

// Both wrapper classes: their `__doc__` is the descriptor set when the class is made.
PyType_Slot kWrapperSlots[] = {
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_getset, kWrapperGetters},
    {Py_tp_members, kWrapperMembers},
    {Py_tp_traverse, reinterpret_cast<void*>(wrapper_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(wrapper_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(wrapper_dealloc)},
    {0, nullptr},
};

constexpr unsigned long kWrapperFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC |
                                        Py_TPFLAGS_HAVE_VECTORCALL |
                                        Py_TPFLAGS_DISALLOW_INSTANTIATION;

PyType_Spec kMethodWrapperSpec = {"builtins.MethodWrapper", sizeof(WrapperObject), 0,
                                  kWrapperFlags, kWrapperSlots};
PyType_Spec kAsyncMethodWrapperSpec = {"builtins.AsyncMethodWrapper", sizeof(WrapperObject), 0,
                                       kWrapperFlags, kWrapperSlots};

// `__doc__` of a wrapper class: the class's own text on the class, the wrapped method's
// docstring on an instance (a getter alone would be replaced by the class text).
struct DocDescriptorObject {
  PyObject_HEAD
  PyObject* class_doc;
};

PyObject* doc_descriptor_get(PyObject* self, PyObject* instance, PyObject*) {
  if (!instance || instance == Py_None) {
    return Py_NewRef(reinterpret_cast<DocDescriptorObject*>(self)->class_doc);
  }
  return wrapper_doc(instance, nullptr);
}

void doc_descriptor_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_CLEAR(reinterpret_cast<DocDescriptorObject*>(self)->class_doc);
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Slot kDocDescriptorSlots[] = {
    {Py_tp_descr_get, reinterpret_cast<void*>(doc_descriptor_get)},
    {Py_tp_dealloc, reinterpret_cast<void*>(doc_descriptor_dealloc)},
    {0, nullptr},
};

PyType_Spec kDocDescriptorSpec = {"builtins.WrappedDoc", sizeof(DocDescriptorObject), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                  kDocDescriptorSlots};

LazyType doc_descriptor_type("WrappedDoc", [] { return type_from_spec(&kDocDescriptorSpec); });

// A wrapper class with its `__doc__` descriptor in place.
PyObject* create_wrapper_type(PyType_Spec& spec, const char* doc) {
  PyTypeObject* descriptor_type = doc_descriptor_type.get();
  if (!descriptor_type) return nullptr;
  PyRef type = PyRef::steal(type_from_spec(&spec));
  if (!type) return nullptr;
  PyRef descriptor = PyRef::steal(descriptor_type->tp_alloc(descriptor_type, 0));
  if (!descriptor) return nullptr;
  reinterpret_cast<DocDescriptorObject*>(descriptor.get())->class_doc = PyUnicode_FromString(doc);
  if (!reinterpret_cast<DocDescriptorObject*>(descriptor.get())->class_doc ||
      PyObject_SetAttrString(type.get(), "__doc__", descriptor.get()) < 0) {
    return nullptr;
  }
  return type.release();
}

LazyType method_wrapper_type("MethodWrapper", [] {
  return create_wrapper_type(kMethodWrapperSpec, kMethodWrapperDoc);
});
LazyType async_method_wrapper_type("AsyncMethodWrapper", [] {
  return create_wrapper_type(kAsyncMethodWrapperSpec, kAsyncMethodWrapperDoc);
});

constexpr std::array<const char*, 8> kVerbs = {"get",    "post", "put",     "patch",
                                               "delete", "head", "options", "trace"};

// A new wrapper of `wrapper_type` over `method` (a new reference), or null with an exception set.
PyObject* new_wrapper(LazyType& wrapper_type, PyObject* method, PyObject* coverage,
                      PyObject* attr, RecordFn record_fn, vectorcallfunc call) {
  PyTypeObject* type = wrapper_type.get();
  if (!type) return nullptr;
  PyObject* object = type->tp_alloc(type, 0);
  if (!object) return nullptr;
  WrapperObject* w = as_wrapper(object);
  w->vectorcall = call;
  w->coverage = Py_NewRef(coverage);
  w->wrapped = Py_NewRef(method);
  w->request_attr = Py_NewRef(attr);
  w->record_fn = record_fn;
  return object;
}

// Instance attributes of a client changed whole or not at all. Each change is prepared first: its
// name, its new value and the instance's own value it replaces, if any. Then they are set in
// turn, and where one cannot be set (memory ran out), those set before it are put back (the
// instance's own value again, or no instance attribute): a tracking that fails leaves the client
// as it found it, and a later call starts again from there.
class AttributeChanges {
 public:
  // Notes that the attribute `name` (a str) of `object` becomes `value`. False with an exception
  // set.
  bool add(PyObject* object, PyObject* name, PyObject* value) {
    PyRef previous;
    if (!own_attribute(object, name, previous)) return false;
    changes_.push_back({PyRef::borrow(name), PyRef::borrow(value), std::move(previous)});
    return true;
  }

  // Sets every change, or none: false with the exception of the one that could not be set.
  bool commit(PyObject* object) {
    for (std::size_t i = 0; i < changes_.size(); ++i) {
      if (PyObject_SetAttr(object, changes_[i].name.get(), changes_[i].value.get()) < 0) {
        put_back(object, i);
        return false;
      }
    }
    return true;
  }

 private:
  struct Change {
    PyRef name;
    PyRef value;
    PyRef previous;  // the instance's own value before, or empty: the class's was read
  };

  // The value `object`'s attribute dictionary holds under `name` (a new reference), empty when
  // it holds none or the object has no such dictionary.
  static bool own_attribute(PyObject* object, PyObject* name, PyRef& out) {
    out = PyRef();
    PyRef dict = PyRef::steal(PyObject_GenericGetDict(object, nullptr));
    if (!dict) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
      PyErr_Clear();
      return true;
    }
    return !PyDict_Check(dict.get()) || dict_item(dict.get(), name, out);
  }

  // Puts back the first `count` changes, the last first. Replacing or removing an attribute the
  // instance holds allocates nothing; should one fail all the same, the others are still put
  // back and the exception that made the tracking fail is the one raised.
  void put_back(PyObject* object, std::size_t count) {
    PyRef raised = PyRef::steal(take_raised());
    while (count-- > 0) {
      const Change& change = changes_[count];
      const int outcome = change.previous
                              ? PyObject_SetAttr(object, change.name.get(), change.previous.get())
                              : PyObject_DelAttr(object, change.name.get());
      if (outcome < 0) PyErr_Clear();
    }
    if (raised) restore_raised(raised.release());
  }

  std::vector<Change> changes_;
};

// Whether `method` is a wrapper (sync or async) over `coverage`, directly or through the
// wrappers of other maps it wraps: calling it then already records into that map. 0 or 1, or -1
// with an exception set when a wrapper type cannot be made.
int wraps_for(PyObject* method, PyObject* coverage) {
  PyTypeObject* sync_type = method_wrapper_type.get();
  PyTypeObject* async_type = async_method_wrapper_type.get();
  if (!sync_type || !async_type) return -1;
  // Each wrapper holds the method it replaced, so the chain ends at the client's own method (or
  // at a wrapper that garbage collection cleared).
  for (PyObject* m = method; m && (Py_IS_TYPE(m, sync_type) || Py_IS_TYPE(m, async_type));
       m = as_wrapper(m)->wrapped) {
    if (as_wrapper(m)->coverage == coverage) return 1;
  }
  return 0;
}

// Replaces each named method of `client` with a wrapper over it, as an instance attribute (other
// clients of the class are untouched). A method that already records into `coverage` is left as
// it is, so tracking a client again with the same map records each call once; another map wraps
// the wrapper and records into its own map. Every wrapper is set, or (false, with the exception)
// none: the client is left as it was.
template <std::size_t N>
bool wrap_client_methods(PyObject* client, PyObject* coverage, const char* request_attr,
                         RecordFn record_fn, LazyType& wrapper_type,
                         const std::array<const char*, N>& names) {
  const bool is_async = &wrapper_type == &async_method_wrapper_type;
  PyRef attr = PyRef::steal(PyUnicode_InternFromString(request_attr));
  if (!attr) return false;
  AttributeChanges changes;
  for (const char* text : names) {
    PyRef name = PyRef::steal(PyUnicode_InternFromString(text));
    if (!name) return false;
    PyRef current = PyRef::steal(PyObject_GetAttr(client, name.get()));
    if (!current) return false;
    const int tracked = wraps_for(current.get(), coverage);
    if (tracked < 0) return false;
    if (tracked) continue;
    PyRef wrapper = PyRef::steal(
        new_wrapper(wrapper_type, current.get(), coverage, attr.get(), record_fn,
                    is_async ? async_method_wrapper_call : method_wrapper_call));
    if (!wrapper || !changes.add(client, name.get(), wrapper.get())) return false;
  }
  return changes.commit(client);
}

// ============================================================================= call awaitable

// Drives the coroutine of an async test-client call and records its response when it returns.
struct CallAwaitableObject {
  PyObject_HEAD
  PyObject* request_attr;
  PyObject* coroutine;
  PyObject* coverage;
  RecordFn record_fn;
  Clock::time_point started;
  PyObject* gathered;  // the exchanges of an httpx `send`'s hooks; null for a test-client call
};

CallAwaitableObject* as_call(PyObject* self) {
  return reinterpret_cast<CallAwaitableObject*>(self);
}

constexpr auto call_traverse =
    traverse_fields<CallAwaitableObject, &CallAwaitableObject::coroutine,
                    &CallAwaitableObject::coverage, &CallAwaitableObject::gathered>;
constexpr auto call_clear = clear_fields<CallAwaitableObject, &CallAwaitableObject::coroutine,
                                         &CallAwaitableObject::gathered>;
constexpr auto call_dealloc =
    dealloc_fields<CallAwaitableObject, call_clear, &CallAwaitableObject::coverage,
                   &CallAwaitableObject::request_attr>;


PyType_Spec& call_awaitable_spec();
LazyType call_awaitable_type("AsyncMethodCallAwaitable",
                             [] { return type_from_spec(&call_awaitable_spec()); });

PyObject* new_call_awaitable(WrapperObject* wrapper, PyObject* coroutine, Clock::time_point start,
                             bool gathers) {
  PyTypeObject* type = call_awaitable_type.get();
  if (!type) return nullptr;
  PyRef gathered;
  if (gathers) {
    gathered = PyRef::steal(PyList_New(0));
    if (!gathered) return nullptr;
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CallAwaitableObject* call = as_call(self);
  call->request_attr = Py_NewRef(wrapper->request_attr);
  call->coroutine = Py_NewRef(coroutine);
  call->coverage = Py_NewRef(wrapper->coverage);
  call->record_fn = wrapper->record_fn;
  call->started = start;
  call->gathered = gathered.release();
  return self;
}

// After the coroutine returned `response`: record the exchange (or those its hooks gathered) and
// hand the response on.
PySendResult finish_call(CallAwaitableObject* call, PyObject** result) {
  PyRef response = PyRef::steal(*result);
  *result = nullptr;
  if (!call->record_fn) {  // an httpx `send`
    PyRef gathered = PyRef::borrow(call->gathered);
    if (gathered && !record_gathered(gathered.get())) return PYGEN_ERROR;
    *result = response.release();
    return PYGEN_RETURN;
  }
  const float elapsed = seconds_since(call->started);
  PyRef request = PyRef::steal(PyObject_GetAttr(response.get(), call->request_attr));
  if (!request ||
      !call->record_fn(map_of(call->coverage), request.get(), response.get(), elapsed, false)) {
    return PYGEN_ERROR;
  }
  *result = response.release();
  return PYGEN_RETURN;
}

PyObject* call_coroutine(CallAwaitableObject* call) {
  if (!call->coroutine) PyErr_SetString(PyExc_RuntimeError, "the awaited call is gone");
  return call->coroutine;
}

PySendResult call_send(PyObject* self, PyObject* value, PyObject** result) {
  *result = nullptr;
  return guarded_send(result, [&] {
    CallAwaitableObject* call = as_call(self);
    PyRef coroutine = PyRef::borrow(call_coroutine(call));
    if (!coroutine) return PYGEN_ERROR;
    PyRef gathered = PyRef::borrow(call->gathered);
    PySendResult outcome;
    {
      GatheringScope scope(gathered ? gathered.get() : gathering);
      outcome = PyIter_Send(coroutine.get(), value, result);
    }
    if (outcome == PYGEN_ERROR) record_gathered_after_failure(gathered.get());
    return outcome == PYGEN_RETURN ? finish_call(call, result) : outcome;
  });
}

constexpr char kCallSendName[] = "AsyncMethodCallAwaitable.send";
constexpr auto call_next = next_step<call_send>;
constexpr auto call_send_method = send_step<call_send, kCallSendName>;

PyObject* call_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                     PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (!check_throw_arguments("AsyncMethodCallAwaitable.throw", nargs, kwnames)) return nullptr;
    CallAwaitableObject* call = as_call(self);
    PyRef coroutine = PyRef::borrow(call_coroutine(call));
    if (!coroutine) return nullptr;
    PyRef method = PyRef::steal(PyObject_GetAttrString(coroutine.get(), "throw"));
    if (!method) return nullptr;
    PyRef value;
    PyObject* returned = nullptr;
    PyRef gathered = PyRef::borrow(call->gathered);
    PySendResult outcome;
    {
      GatheringScope scope(gathered ? gathered.get() : gathering);
      outcome = thrown_outcome(PyObject_Vectorcall(method.get(), args, nargs, nullptr), &returned);
    }
    if (outcome == PYGEN_ERROR) record_gathered_after_failure(gathered.get());
    value = PyRef::steal(returned);
    if (outcome == PYGEN_RETURN) {
      returned = value.release();
      outcome = finish_call(call, &returned);
      value = PyRef::steal(returned);
    }
    return step_result(outcome, value.release());
  });
}

// Closing the awaitable closes the coroutine it drives (what `close` of an enclosing coroutine
// asks of the object it awaits).
PyObject* call_close(PyObject* self, PyObject*) {
  PyRef coroutine = PyRef::borrow(as_call(self)->coroutine);
  if (!coroutine) Py_RETURN_NONE;
  PyRef method = PyRef::steal(PyObject_GetAttrString(coroutine.get(), "close"));
  if (!method) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  return PyObject_CallNoArgs(method.get());
}

PyObject* self_reference(PyObject* self) { return Py_NewRef(self); }
PyObject* self_reference_method(PyObject* self, PyObject*) { return Py_NewRef(self); }

PyMethodDef kCallAwaitableMethods[] = {
    {"send", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call_send_method)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call_throw)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"close", call_close, METH_NOARGS, nullptr},
    {"__await__", self_reference_method, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kCallAwaitableDoc =
    "Awaitable that delegates to the underlying async Django test client coroutine,\n"
    "then records coverage when the coroutine completes.";

PyType_Slot kCallAwaitableSlots[] = {
    {Py_tp_doc, const_cast<char*>(kCallAwaitableDoc)},
    {Py_tp_methods, kCallAwaitableMethods},
    {Py_am_await, reinterpret_cast<void*>(self_reference)},
    {Py_am_send, reinterpret_cast<void*>(call_send)},
    {Py_tp_iter, reinterpret_cast<void*>(self_reference)},
    {Py_tp_iternext, reinterpret_cast<void*>(call_next)},
    {Py_tp_traverse, reinterpret_cast<void*>(call_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(call_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(call_dealloc)},
    {0, nullptr},
};

PyType_Spec kCallAwaitableSpec = {
    "builtins.AsyncMethodCallAwaitable", sizeof(CallAwaitableObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kCallAwaitableSlots};

PyType_Spec& call_awaitable_spec() { return kCallAwaitableSpec; }

// ============================================================================= hook awaitable

// What an async `httpx` response hook returns. The hook runs before the client has read the
// body, so the first step awaits `response.aread()` (passing its yields, sends and throws
// through), then reads the exchange as the sync hook would and records it. Once finished it
// completes with its result on every further step.
struct HookAwaitableObject {
  PyObject_HEAD
  enum class State : std::uint8_t { Pending, Reading, Finished } state;
  PyObject* result;
  PyObject* coverage;
  PyObject* request;
  PyObject* response;
  PyObject* reading;  // the coroutine of response.aread() while the body is read
  BorrowFlag borrow;
};

HookAwaitableObject* as_hook_awaitable(PyObject* self) {
  return reinterpret_cast<HookAwaitableObject*>(self);
}

int hook_awaitable_traverse(PyObject* self, visitproc visit, void* arg) {
  HookAwaitableObject* a = as_hook_awaitable(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(a->result);
  Py_VISIT(a->coverage);
  Py_VISIT(a->request);
  Py_VISIT(a->response);
  Py_VISIT(a->reading);
  return 0;
}

// Drops everything but the map; a cleared awaitable is finished with result None.
int hook_awaitable_clear(PyObject* self) {
  HookAwaitableObject* a = as_hook_awaitable(self);
  a->state = HookAwaitableObject::State::Finished;
  Py_CLEAR(a->result);
  Py_CLEAR(a->request);
  Py_CLEAR(a->response);
  Py_CLEAR(a->reading);
  return 0;
}

void hook_awaitable_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  hook_awaitable_clear(self);
  Py_CLEAR(as_hook_awaitable(self)->coverage);
  as_hook_awaitable(self)->borrow.~BorrowFlag();
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Spec& hook_awaitable_spec();
LazyType hook_awaitable_type("AsyncResponseHookAwaitable",
                             [] { return type_from_spec(&hook_awaitable_spec()); });

PyObject* new_hook_awaitable(PyTypeObject* type, PyObject* coverage, PyObject* request,
                             PyObject* response, PyObject* result) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  HookAwaitableObject* a = as_hook_awaitable(self);
  new (&a->borrow) BorrowFlag();
  a->state = HookAwaitableObject::State::Pending;
  a->result = Py_NewRef(result);
  a->coverage = Py_NewRef(coverage);
  a->request = Py_NewRef(request);
  a->response = Py_NewRef(response);
  a->reading = nullptr;
  return self;
}

// Ends the awaitable: on success it completes with its result, after a failure with None.
PySendResult finish_hook_awaitable(HookAwaitableObject* a, bool succeeded, PyObject** result) {
  a->state = HookAwaitableObject::State::Finished;
  Py_CLEAR(a->reading);
  Py_CLEAR(a->request);
  Py_CLEAR(a->response);
  if (!succeeded) {
    Py_CLEAR(a->result);
    return PYGEN_ERROR;
  }
  *result = Py_NewRef(a->result ? a->result : Py_None);
  return PYGEN_RETURN;
}

PySendResult hook_awaitable_advance(HookAwaitableObject* a, PyObject* value,
                                    PyObject* const* thrown, Py_ssize_t nthrown,
                                    PyObject** result);

// One step: `value` is sent in, or, when `thrown` is given, that exception is thrown in. A step
// that fails, an internal error included, finishes the awaitable.
PySendResult hook_awaitable_step(PyObject* self, PyObject* value, PyObject* const* thrown,
                                 Py_ssize_t nthrown, PyObject** result) {
  *result = nullptr;
  HookAwaitableObject* a = as_hook_awaitable(self);
  Borrow borrow(a->borrow, BorrowMode::Exclusive);
  if (!borrow.held()) {
    PyErr_SetString(PyExc_RuntimeError, kAlreadyBorrowed);
    return PYGEN_ERROR;
  }
  const PySendResult outcome = guarded_send(
      result, [&] { return hook_awaitable_advance(a, value, thrown, nthrown, result); });
  if (outcome == PYGEN_ERROR && a->state != HookAwaitableObject::State::Finished) {
    return finish_hook_awaitable(a, false, result);
  }
  return outcome;
}

PySendResult hook_awaitable_advance(HookAwaitableObject* a, PyObject* value,
                                    PyObject* const* thrown, Py_ssize_t nthrown,
                                    PyObject** result) {
  using State = HookAwaitableObject::State;
  if (a->state == State::Finished) {
    *result = Py_NewRef(a->result ? a->result : Py_None);
    return PYGEN_RETURN;
  }
  if (a->state == State::Pending) {
    if (thrown) {
      raise_thrown(thrown, nthrown);
      return finish_hook_awaitable(a, false, result);
    }
    a->state = State::Reading;
    a->reading = PyObject_CallMethod(a->response, "aread", nullptr);
    if (!a->reading) return finish_hook_awaitable(a, false, result);
  }
  PyRef reading = PyRef::borrow(a->reading);
  PySendResult outcome;
  if (thrown) {
    PyRef method = PyRef::steal(PyObject_GetAttrString(reading.get(), "throw"));
    outcome = method ? thrown_outcome(PyObject_Vectorcall(method.get(), thrown, nthrown, nullptr),
                                      result)
                     : PYGEN_ERROR;
  } else {
    outcome = PyIter_Send(reading.get(), value, result);
  }
  if (outcome == PYGEN_NEXT) return outcome;
  if (outcome == PYGEN_ERROR) return finish_hook_awaitable(a, false, result);
  Py_CLEAR(*result);  // what aread() returned: the body, read again below
  PyRef request = PyRef::borrow(a->request);
  PyRef response = PyRef::borrow(a->response);
  const bool recorded =
      record_httpx_exchange(map_of(a->coverage), request.get(), response.get(), nullptr,
                            HttpxResponseState::AlreadyRead, Leniency::Tolerant);
  return finish_hook_awaitable(a, recorded, result);
}

PySendResult hook_awaitable_send(PyObject* self, PyObject* value, PyObject** result) {
  return hook_awaitable_step(self, value, nullptr, 0, result);
}

constexpr char kHookSendName[] = "AsyncResponseHookAwaitable.send";
constexpr auto hook_awaitable_next = next_step<hook_awaitable_send>;
constexpr auto hook_awaitable_send_method = send_step<hook_awaitable_send, kHookSendName>;

PyObject* hook_awaitable_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                               PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!check_throw_arguments("AsyncResponseHookAwaitable.throw", nargs, kwnames)) return nullptr;
  PyObject* value = nullptr;
  const PySendResult outcome = hook_awaitable_step(self, nullptr, args, nargs, &value);
  return step_result(outcome, value);
}

// __await__ and __iter__: the awaitable itself, refused while another caller steps it.
PyObject* hook_awaitable_self(PyObject* self) {
  Borrow borrow(as_hook_awaitable(self)->borrow, BorrowMode::Shared);
  if (!borrow.held()) {
    PyErr_SetString(PyExc_RuntimeError, kAlreadyMutablyBorrowed);
    return nullptr;
  }
  return Py_NewRef(self);
}

PyObject* hook_awaitable_self_method(PyObject* self, PyObject*) {
  return hook_awaitable_self(self);
}

constexpr const char* kHookAwaitableParameters[] = {"coverage", "request", "response", "result"};

PyObject* hook_awaitable_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature signature{"AsyncResponseHookAwaitable", kHookAwaitableParameters,
                                         4, {}};
    PyObject* bound[4];
    if (!bind_tuple_arguments(signature, args, kwargs, bound)) return nullptr;
    PyObject* coverage = coverage_argument(bound[0]);
    if (!coverage) return nullptr;
    return new_hook_awaitable(type, coverage, bound[1], bound[2], bound[3]);
  });
}

PyMethodDef kHookAwaitableMethods[] = {
    {"send",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(hook_awaitable_send_method)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(hook_awaitable_throw)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"__await__", hook_awaitable_self_method, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kHookAwaitableSlots[] = {
    {Py_tp_doc,
     const_cast<char*>("AsyncResponseHookAwaitable(coverage, request, response, result)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(hook_awaitable_new)},
    {Py_tp_methods, kHookAwaitableMethods},
    {Py_am_await, reinterpret_cast<void*>(hook_awaitable_self)},
    {Py_am_send, reinterpret_cast<void*>(hook_awaitable_send)},
    {Py_tp_iter, reinterpret_cast<void*>(hook_awaitable_self)},
    {Py_tp_iternext, reinterpret_cast<void*>(hook_awaitable_next)},
    {Py_tp_traverse, reinterpret_cast<void*>(hook_awaitable_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(hook_awaitable_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(hook_awaitable_dealloc)},
    {0, nullptr},
};

PyType_Spec kHookAwaitableSpec = {"builtins.AsyncResponseHookAwaitable",
                                  sizeof(HookAwaitableObject), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kHookAwaitableSlots};

PyType_Spec& hook_awaitable_spec() { return kHookAwaitableSpec; }

// ============================================================================= response hooks

// The request a client attached to its response.
PyRef response_request(PyObject* response) {
  return PyRef::steal(PyObject_GetAttrString(response, "request"));
}

constexpr const char* kResponseParameters[] = {"response"};
constexpr const char* kResponseHookParameters[] = {"response", "timestamp"};

// `requests` calls its hooks with the response and its own keyword arguments (timeout, verify,
// proxies, stream, cert): those are accepted and dropped.
PyObject* response_hook_call(PyObject* self, PyObject* const* args, size_t nargsf,
                             PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature signature{"ResponseHook.__call__", kResponseHookParameters, 1, {}};
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject* bound[2];
    if (nargs > 2) return bind_arguments(signature, args, nargsf, nullptr, bound), nullptr;
    // Only `response` and `timestamp` are bound; other keywords are left out of the binding.
    std::array<PyObject*, 4> stack{};
    for (Py_ssize_t i = 0; i < nargs; ++i) stack[static_cast<std::size_t>(i)] = args[i];
    std::array<PyObject*, 2> kept_names{};
    Py_ssize_t kept = 0;
    // `requests` passes `stream`: a streamed body is the caller's to read, so it is not read
    // here and the exchange is recorded without it.
    int streamed = 0;
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      if (PyUnicode_CompareWithASCIIString(key, "stream") == 0) {
        streamed = PyObject_IsTrue(args[nargs + k]);
        if (streamed < 0) return nullptr;
      }
      if (PyUnicode_CompareWithASCIIString(key, "response") != 0 &&
          PyUnicode_CompareWithASCIIString(key, "timestamp") != 0) {
        continue;
      }
      if (kept == 2) {  // one of the two given twice: let the binder say so
        return bind_arguments(signature, args, nargsf, kwnames, bound), nullptr;
      }
      stack[static_cast<std::size_t>(nargs + kept)] = args[nargs + k];
      kept_names[static_cast<std::size_t>(kept++)] = key;
    }
    PyRef names;
    if (kept) {
      names = PyRef::steal(PyTuple_New(kept));
      if (!names) return nullptr;
      for (Py_ssize_t i = 0; i < kept; ++i) {
        PyTuple_SET_ITEM(names.get(), i, Py_NewRef(kept_names[static_cast<std::size_t>(i)]));
      }
    }
    if (!bind_arguments(signature, stack.data(), nargs, names.get(), bound)) return nullptr;
    PyRef request = response_request(bound[0]);
    if (!request ||
        !record_requests_exchange(map_of(as_holder(self)->coverage), request.get(), bound[0],
                                  optional(bound[1]), Leniency::Tolerant, streamed != 0)) {
      return nullptr;
    }
    Py_RETURN_NONE;
  });
}

PyObject* sync_response_hook_call(PyObject* self, PyObject* const* args, size_t nargsf,
                                  PyObject* kwnames) {
  static constexpr Signature signature{"SyncResponseHook.__call__", kResponseParameters, 1, {}};
  return bound_call<1>(signature, args, nargsf, kwnames, [&](PyObject** bound) {
    PyRef request = response_request(bound[0]);
    if (request && gathering) {
      return none_or_error(gather(as_holder(self)->coverage, request.get(), bound[0]));
    }
    // A hook set up by hand, outside a tracked `send`: the body is read here.
    return none_or_error(request && record_httpx_exchange(map_of(as_holder(self)->coverage),
                                                          request.get(), bound[0], nullptr,
                                                          HttpxResponseState::ReadFirst,
                                                          Leniency::Tolerant));
  });
}

PyObject* async_response_hook_call(PyObject* self, PyObject* const* args, size_t nargsf,
                                   PyObject* kwnames) {
  static constexpr Signature signature{"AsyncResponseHook.__call__", kResponseParameters, 1, {}};
  return bound_call<1>(signature, args, nargsf, kwnames, [&](PyObject** bound) -> PyObject* {
    PyRef request = response_request(bound[0]);
    if (!request) return nullptr;
    PyTypeObject* type = hook_awaitable_type.get();
    if (!type) return nullptr;
    PyRef awaitable = PyRef::steal(
        new_hook_awaitable(type, as_holder(self)->coverage, request.get(), bound[0], Py_None));
    if (!awaitable || !gathering) return awaitable.release();
    // Within a tracked `send`, which records the exchange when it returns: the awaitable has
    // nothing left to do.
    if (!gather(as_holder(self)->coverage, request.get(), bound[0])) return nullptr;
    PyObject* ignored = nullptr;
    finish_hook_awaitable(as_hook_awaitable(awaitable.get()), true, &ignored);
    Py_XDECREF(ignored);
    return awaitable.release();
  });
}

// ============================================================================= holder types

constexpr const char* kCoverageParameters[] = {"coverage"};

// The seven classes that hold nothing but a map: four plugins and three hooks.
enum HolderKind : std::size_t {
  kRequestsPlugin,
  kHttpxPlugin,
  kDjangoPlugin,
  kFlaskPlugin,
  kResponseHook,
  kSyncResponseHook,
  kAsyncResponseHook,
  kHolderKinds
};

constexpr std::array<const char*, kHolderKinds> kHolderNames = {
    "RequestsPlugin", "HttpxPlugin",      "DjangoPlugin",     "FlaskPlugin",
    "ResponseHook",   "SyncResponseHook", "AsyncResponseHook"};

constexpr std::array<vectorcallfunc, kHolderKinds> kHolderCalls = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    response_hook_call,
    sync_response_hook_call,
    async_response_hook_call};

PyObject* create_holder_type(HolderKind kind);

template <HolderKind K>
PyObject* create_holder_type() {
  return create_holder_type(K);
}

std::array<LazyType, kHolderKinds> holder_types = {
    LazyType("RequestsPlugin", create_holder_type<kRequestsPlugin>),
    LazyType("HttpxPlugin", create_holder_type<kHttpxPlugin>),
    LazyType("DjangoPlugin", create_holder_type<kDjangoPlugin>),
    LazyType("FlaskPlugin", create_holder_type<kFlaskPlugin>),
    LazyType("ResponseHook", create_holder_type<kResponseHook>),
    LazyType("SyncResponseHook", create_holder_type<kSyncResponseHook>),
    LazyType("AsyncResponseHook", create_holder_type<kAsyncResponseHook>),
};

PyObject* new_holder(HolderKind kind, PyObject* coverage) {
  return new_holder(holder_types[kind], coverage, kHolderCalls[kind]);
}

template <HolderKind K>
PyObject* holder_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature signature{kHolderNames[K], kCoverageParameters, 1, {}};
    PyObject* bound[1];
    if (!bind_tuple_arguments(signature, args, kwargs, bound)) return nullptr;
    PyObject* coverage = coverage_argument(bound[0]);
    return coverage ? new_holder(K, coverage) : nullptr;
  });
}

// ============================================================================= plugins

PyObject* coverage_of(PyObject* plugin) { return as_holder(plugin)->coverage; }

PyRef import_attribute(const char* module, const char* name) {
  PyRef imported = PyRef::steal(PyImport_ImportModule(module));
  if (!imported) return {};
  return PyRef::steal(PyObject_GetAttrString(imported.get(), name));
}

// 1 when `object` is an instance of `cls` (subclasses included), 0 when not, -1 on an error of
// the test.
int instance_of(PyObject* object, PyObject* cls) { return PyObject_IsInstance(object, cls); }

// True when `object` is an instance of `module`.`name` (subclasses included); false with the
// error of the import or the test, or TypeError `message` when it is not one.
bool require_instance(PyObject* object, const char* module, const char* name,
                      const char* message) {
  PyRef cls = import_attribute(module, name);
  if (!cls) return false;
  const int is = instance_of(object, cls.get());
  if (is == 0) PyErr_SetString(PyExc_TypeError, message);
  return is > 0;
}

// Whether `list` holds a hook of one of `kinds` over `coverage`. 0 or 1, or -1 with an exception
// set when a hook type cannot be made.
int holds_hook_for(PyObject* list, PyObject* coverage, std::initializer_list<HolderKind> kinds) {
  std::vector<PyTypeObject*> types;
  for (HolderKind kind : kinds) {
    PyTypeObject* type = holder_types[kind].get();
    if (!type) return -1;
    types.push_back(type);
  }
  int found = 0;
  // Only types and fields are compared, so the items need no references of their own.
  Py_BEGIN_CRITICAL_SECTION(list);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list) && !found; ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    for (PyTypeObject* type : types) {
      if (Py_IS_TYPE(item, type) && as_holder(item)->coverage == coverage) found = 1;
    }
  }
  Py_END_CRITICAL_SECTION();
  return found;
}

// The types of the three kinds of response hooks, or false with an exception set when one cannot
// be made.
bool map_hook_types(std::array<PyTypeObject*, 3>& out) {
  std::size_t i = 0;
  for (HolderKind kind : {kResponseHook, kSyncResponseHook, kAsyncResponseHook}) {
    out[i] = holder_types[kind].get();
    if (!out[i++]) return false;
  }
  return true;
}

// A new response hook over a map for the list under "response" of a client's hook dictionary,
// made before anything changes: adding it then either happens whole or leaves the dictionary and
// its lists as they were, and a hook added can be taken back.
class PendingHook {
 public:
  // Makes a hook of `kind` over `coverage` for `hooks`, and a new list when the entry is missing
  // or unreadable. None is made (`ready()` is false) when the entry already holds a hook of one
  // of `tracking` over `coverage`: the client records into that map already, and a second hook
  // would record every exchange twice. False with an exception set: TypeError `dict_error` when
  // `hooks` is no dictionary, `list_error` when the entry is no list, or what reading or making
  // raised (MemoryError).
  bool prepare(PyObject* hooks, HolderKind kind, PyObject* coverage,
               std::initializer_list<HolderKind> tracking, const char* dict_error,
               const char* list_error) {
    if (!PyDict_Check(hooks)) {
      PyErr_SetString(PyExc_TypeError, dict_error);
      return false;
    }
    hooks_ = PyRef::borrow(hooks);
    key_ = PyRef::steal(PyUnicode_FromString("response"));
    if (!key_) return false;
    list_ = PyRef::steal(PyObject_GetItem(hooks, key_.get()));
    if (!list_) {
      // Memory that ran out is no missing entry: a new list would drop the client's hooks.
      if (PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
      PyErr_Clear();
      list_ = PyRef::steal(PyList_New(0));
      if (!list_) return false;
      new_list_ = true;
    } else if (!PyList_Check(list_.get())) {
      PyErr_SetString(PyExc_TypeError, list_error);
      return false;
    }
    const int tracked = holds_hook_for(list_.get(), coverage, tracking);
    if (tracked != 0) return tracked > 0;
    hook_ = PyRef::steal(new_holder(kind, coverage));
    return bool(hook_);
  }

  bool ready() const noexcept { return bool(hook_); }

  // Adds the hook: false with an exception set, the dictionary and the list as they were. It goes
  // before every hook of the client's own (after those of other maps), so that a hook that raises
  // (`raise_for_status`) cannot keep the exchange from being recorded; hooks appended later run
  // after it too.
  bool add() {
    if (new_list_) {
      // The new list is nobody else's until it is set.
      return PyList_Append(list_.get(), hook_.get()) == 0 &&
             PyObject_SetItem(hooks_.get(), key_.get(), list_.get()) == 0;
    }
    // The entry is set again first (to the list it holds), so that the one change others see,
    // the insertion, comes last.
    std::array<PyTypeObject*, 3> map_hooks{};
    if (!map_hook_types(map_hooks) ||
        PyObject_SetItem(hooks_.get(), key_.get(), list_.get()) != 0) {
      return false;
    }
    Py_ssize_t at = 0;
    // Only types are compared, so the items need no references of their own.
    Py_BEGIN_CRITICAL_SECTION(list_.get());
    while (at < PyList_GET_SIZE(list_.get()) &&
           std::ranges::find(map_hooks, Py_TYPE(PyList_GET_ITEM(list_.get(), at))) !=
               map_hooks.end()) {
      ++at;
    }
    Py_END_CRITICAL_SECTION();
    return PyList_Insert(list_.get(), at, hook_.get()) == 0;
  }

  // Takes an added hook back out (a new list with it), after a later step of the same tracking
  // failed; the exception being raised is kept.
  void take_back() {
    PyRef raised = PyRef::steal(take_raised());
    if (new_list_) {
      if (PyObject_DelItem(hooks_.get(), key_.get()) < 0) PyErr_Clear();
    } else {
      Py_ssize_t index = -1;
      Py_BEGIN_CRITICAL_SECTION(list_.get());
      for (Py_ssize_t i = PyList_GET_SIZE(list_.get()); i-- > 0;) {
        if (PyList_GET_ITEM(list_.get(), i) == hook_.get()) {
          index = i;
          break;
        }
      }
      Py_END_CRITICAL_SECTION();
      if (index >= 0 && PySequence_DelItem(list_.get(), index) < 0) PyErr_Clear();
    }
    if (raised) restore_raised(raised.release());
  }

 private:
  PyRef hooks_;
  PyRef key_;
  PyRef list_;
  PyRef hook_;
  bool new_list_ = false;
};

PyObject* requests_track_session(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                                 PyObject* kwnames) {
  static constexpr const char* parameters[] = {"session"};
  static constexpr Signature signature{"RequestsPlugin.track_session", parameters, 1, {}};
  auto track = [&](PyObject** bound) -> PyObject* {
    PyObject* session = bound[0];
    if (!require_instance(session, "requests", "Session",
                          "Expected a `requests.Session` instance")) {
      return nullptr;
    }
    PyRef hooks = PyRef::steal(PyObject_GetAttrString(session, "hooks"));
    if (!hooks) return nullptr;
    PendingHook hook;
    if (!hook.prepare(hooks.get(), kResponseHook, coverage_of(self), {kResponseHook},
                      "Session hooks must be a dictionary",
                      "Session response hooks must be a list") ||
        (hook.ready() && !hook.add())) {
      return nullptr;
    }
    return Py_NewRef(session);
  };
  return bound_call<1>(signature, args, static_cast<std::size_t>(nargsf), kwnames, track);
}

// Whether `method` is the gathering `send` that `track_client` sets on an httpx client.
// 0 or 1, or -1 with an exception set when a wrapper type cannot be made.
int gathers(PyObject* method) {
  PyTypeObject* sync_type = method_wrapper_type.get();
  PyTypeObject* async_type = async_method_wrapper_type.get();
  if (!sync_type || !async_type) return -1;
  if (!Py_IS_TYPE(method, sync_type) && !Py_IS_TYPE(method, async_type)) return 0;
  const vectorcallfunc call = as_wrapper(method)->vectorcall;
  return call == gathering_send_call || call == async_gathering_send_call;
}

// Whether `object` is an instance of the class `name` of the module `module` as this process has
// imported it: 0 when the module has not been imported (no instance of its classes exists then)
// or does not define the class yet (another thread is importing it), -1 with an exception set.
int instance_of_imported(PyObject* object, const char* module, const char* name) {
  PyRef imported;
  if (!imported_module(module, imported)) return -1;
  if (!imported) return 0;
  PyRef cls = PyRef::steal(PyObject_GetAttrString(imported.get(), name));
  if (!cls) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
  }
  return instance_of(object, cls.get());
}

PyObject* httpx_track_client(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames) {
  static constexpr const char* parameters[] = {"client"};
  static constexpr Signature signature{"HttpxPlugin.track_client", parameters, 1, {}};
  auto track = [&](PyObject** bound) -> PyObject* {
    PyObject* client = bound[0];
    // httpx2 is seldom installed: the packages are looked up among those imported, never
    // imported here (see imported_module).
    bool is_sync = false;
    bool is_async = false;
    for (const char* module : {"httpx2", "httpx"}) {
      for (auto [class_name, found] :
           {std::pair{"Client", &is_sync}, std::pair{"AsyncClient", &is_async}}) {
        if (*found) continue;
        const int is = instance_of_imported(client, module, class_name);
        if (is < 0) return nullptr;
        *found = is != 0;
      }
    }
    if (!is_sync && !is_async) {
      PyErr_SetString(PyExc_TypeError,
                      "Expected a `Client` or `AsyncClient` instance from `httpx2` or `httpx`");
      return nullptr;
    }
    PyRef hooks = PyRef::steal(PyObject_GetAttrString(client, "event_hooks"));
    if (!hooks) return nullptr;
    PendingHook hook;
    if (!hook.prepare(hooks.get(), is_async ? kAsyncResponseHook : kSyncResponseHook,
                      coverage_of(self), {kSyncResponseHook, kAsyncResponseHook},
                      "Client event_hooks must be a dictionary",
                      "Client response hooks must be a list")) {
      return nullptr;
    }
    if (!hook.ready()) return Py_NewRef(client);
    // The classes an async client's calls make are made now, where running out of memory fails
    // the tracking rather than a request.
    if (is_async && (!call_awaitable_type.get() || !hook_awaitable_type.get())) return nullptr;
    // Every request of the client, streamed ones included, goes through `send`: wrapped, it
    // records what its hooks saw once the client has read what it reads. One gathering `send`
    // serves the hooks of every map (each exchange it gathers names its map), so a client that
    // another map tracks already keeps its `send`.
    PyRef send = PyRef::steal(PyObject_GetAttrString(client, "send"));
    if (!send) return nullptr;
    const int gathering_send = gathers(send.get());
    if (gathering_send < 0) return nullptr;
    AttributeChanges changes;
    if (!gathering_send) {
      PyRef name = PyRef::steal(PyUnicode_InternFromString("send"));
      PyRef attr = name ? PyRef::steal(PyUnicode_InternFromString("request")) : PyRef();
      if (!attr) return nullptr;
      PyRef wrapper = PyRef::steal(
          new_wrapper(is_async ? async_method_wrapper_type : method_wrapper_type, send.get(),
                      coverage_of(self), attr.get(), nullptr,
                      is_async ? async_gathering_send_call : gathering_send_call));
      if (!wrapper || !changes.add(client, name.get(), wrapper.get())) return nullptr;
    }
    // The hook and the `send` that gathers what it sees are set together or not at all.
    if (!hook.add()) return nullptr;
    if (!changes.commit(client)) {
      hook.take_back();
      return nullptr;
    }
    return Py_NewRef(client);
  };
  return bound_call<1>(signature, args, static_cast<std::size_t>(nargsf), kwnames, track);
}

// Django's test clients send every request, redirect hops included, through `request`: one
// wrapper there records each exchange once.
constexpr std::array<const char*, 1> kDjangoFunnel = {"request"};

PyObject* django_track_client(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                              PyObject* kwnames) {
  static constexpr const char* parameters[] = {"client"};
  static constexpr Signature signature{"DjangoPlugin.track_client", parameters, 1, {}};
  auto track = [&](PyObject** bound) -> PyObject* {
    PyObject* client = bound[0];
    PyRef module = PyRef::steal(PyImport_ImportModule("django.test"));
    if (!module) return nullptr;
    PyRef async_class = PyRef::steal(PyObject_GetAttrString(module.get(), "AsyncClient"));
    if (!async_class) return nullptr;
    PyRef sync_class = PyRef::steal(PyObject_GetAttrString(module.get(), "Client"));
    if (!sync_class) return nullptr;
    const int is_async = instance_of(client, async_class.get());
    if (is_async < 0) return nullptr;
    bool wrapped = false;
    if (is_async) {
      // The awaitable of the client's calls is made now, where running out of memory fails the
      // tracking rather than a request.
      if (!call_awaitable_type.get()) return nullptr;
      wrapped = wrap_client_methods(client, coverage_of(self), "asgi_request", record_django_call,
                                    async_method_wrapper_type, kDjangoFunnel);
    } else {
      const int is_sync = instance_of(client, sync_class.get());
      if (is_sync < 0) return nullptr;
      if (!is_sync) {
        PyErr_SetString(PyExc_TypeError,
                        "Expected an instance of `django.test.Client`, `django.test.AsyncClient`, "
                        "or their subclasses");
        return nullptr;
      }
      wrapped = wrap_client_methods(client, coverage_of(self), "wsgi_request", record_django_call,
                                    method_wrapper_type, kDjangoFunnel);
    }
    return wrapped ? Py_NewRef(client) : nullptr;
  };
  return bound_call<1>(signature, args, static_cast<std::size_t>(nargsf), kwnames, track);
}

PyObject* flask_track_client(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames) {
  static constexpr const char* parameters[] = {"client"};
  static constexpr Signature signature{"FlaskPlugin.track_client", parameters, 1, {}};
  auto track = [&](PyObject** bound) -> PyObject* {
    PyObject* client = bound[0];
    if (!require_instance(client, "werkzeug.test", "Client",
                          "Expected an instance of `werkzeug.test.Client` or its subclass "
                          "(e.g., `flask.testing.FlaskClient`)")) {
      return nullptr;
    }
    if (!wrap_client_methods(client, coverage_of(self), "request", record_werkzeug_call,
                             method_wrapper_type, kVerbs)) {
      return nullptr;
    }
    return Py_NewRef(client);
  };
  return bound_call<1>(signature, args, static_cast<std::size_t>(nargsf), kwnames, track);
}

constexpr const char* kRecordParameters[] = {"request", "response", "timestamp"};
constexpr const char* kTimedRecordParameters[] = {"request", "response", "timestamp", "elapsed"};

PyObject* requests_record(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                          PyObject* kwnames) {
  static constexpr Signature signature{"RequestsPlugin.record", kRecordParameters, 2, {}};
  auto record = [&](PyObject** bound) {
    return none_or_error(record_requests_exchange(map_of(coverage_of(self)), bound[0],
                                                  optional(bound[1]), optional(bound[2]),
                                                  Leniency::Strict));
  };
  return bound_call<3>(signature, args, static_cast<std::size_t>(nargsf), kwnames, record);
}

PyObject* httpx_record(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                       PyObject* kwnames) {
  static constexpr Signature signature{"HttpxPlugin.record", kRecordParameters, 1, {}};
  auto record = [&](PyObject** bound) {
    return none_or_error(record_httpx_exchange(map_of(coverage_of(self)), bound[0],
                                               optional(bound[1]), optional(bound[2]),
                                               HttpxResponseState::ReadFirst, Leniency::Strict));
  };
  return bound_call<3>(signature, args, static_cast<std::size_t>(nargsf), kwnames, record);
}

// The `elapsed` argument of a test-client `record`: None is 0 seconds.
bool elapsed_argument(PyObject* value, float& out) {
  out = 0.0f;
  if (is_omitted(value)) return true;
  return convert_seconds(value, out) || wrap_argument_error("elapsed");
}

using TestClientReader = bool (*)(CoverageMapObject&, PyObject*, PyObject*, PyObject*, float,
                                  Leniency);

template <TestClientReader Reader>
PyObject* test_client_record(const Signature& signature, PyObject* self, PyObject* const* args,
                             Py_ssize_t nargsf, PyObject* kwnames) {
  auto record = [&](PyObject** bound) {
    float elapsed = 0.0f;
    return none_or_error(elapsed_argument(bound[3], elapsed) &&
                         Reader(map_of(coverage_of(self)), bound[0], optional(bound[1]),
                                optional(bound[2]), elapsed, Leniency::Strict));
  };
  return bound_call<4>(signature, args, static_cast<std::size_t>(nargsf), kwnames, record);
}

PyObject* django_record(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                        PyObject* kwnames) {
  static constexpr Signature signature{"DjangoPlugin.record", kTimedRecordParameters, 1, {}};
  return test_client_record<record_django_exchange>(signature, self, args, nargsf, kwnames);
}

bool record_werkzeug_response(CoverageMapObject& map, PyObject* request, PyObject* response,
                              PyObject* timestamp, float elapsed, Leniency leniency) {
  return record_werkzeug_exchange(map, request, response, timestamp, elapsed, leniency);
}

PyObject* flask_record(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                       PyObject* kwnames) {
  static constexpr Signature signature{"FlaskPlugin.record", kTimedRecordParameters, 1, {}};
  return test_client_record<record_werkzeug_response>(signature, self, args, nargsf, kwnames);
}

PyObject* requests_response_hook(PyObject* self, PyObject*) {
  return guarded([&] { return new_holder(kResponseHook, coverage_of(self)); });
}

PyObject* httpx_response_hook(PyObject* self, PyObject*) {
  return guarded([&] { return new_holder(kSyncResponseHook, coverage_of(self)); });
}

// The async client awaits what its hooks return, so its hook is the async one.
PyObject* httpx_async_response_hook(PyObject* self, PyObject*) {
  return guarded([&] { return new_holder(kAsyncResponseHook, coverage_of(self)); });
}

#define QV_FASTCALL(function)                                         \
  reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)), \
      METH_FASTCALL | METH_KEYWORDS

PyMethodDef kRequestsPluginMethods[] = {
    {"track_session", QV_FASTCALL(requests_track_session), nullptr},
    {"record", QV_FASTCALL(requests_record), nullptr},
    {"response_hook", requests_response_hook, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef kHttpxPluginMethods[] = {
    {"track_client", QV_FASTCALL(httpx_track_client), nullptr},
    {"record", QV_FASTCALL(httpx_record), nullptr},
    {"response_hook", httpx_response_hook, METH_NOARGS, nullptr},
    {"async_response_hook", httpx_async_response_hook, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef kDjangoPluginMethods[] = {
    {"track_client", QV_FASTCALL(django_track_client), nullptr},
    {"record", QV_FASTCALL(django_record), nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef kFlaskPluginMethods[] = {
    {"track_client", QV_FASTCALL(flask_track_client), nullptr},
    {"record", QV_FASTCALL(flask_record), nullptr},
    {nullptr, nullptr, 0, nullptr},
};

constexpr std::array<PyMethodDef*, kHolderKinds> kHolderMethods = {
    kRequestsPluginMethods, kHttpxPluginMethods, kDjangoPluginMethods, kFlaskPluginMethods,
    nullptr, nullptr, nullptr};

constexpr std::array<newfunc, kHolderKinds> kHolderConstructors = {
    holder_new<kRequestsPlugin>, holder_new<kHttpxPlugin>,      holder_new<kDjangoPlugin>,
    holder_new<kFlaskPlugin>,    holder_new<kResponseHook>,     holder_new<kSyncResponseHook>,
    holder_new<kAsyncResponseHook>};

constexpr std::array<const char*, kHolderKinds> kHolderDocs = {
    "RequestsPlugin(coverage)\n--\n\n", "HttpxPlugin(coverage)\n--\n\n",
    "DjangoPlugin(coverage)\n--\n\n",   "FlaskPlugin(coverage)\n--\n\n",
    "ResponseHook(coverage)\n--\n\n",   "SyncResponseHook(coverage)\n--\n\n",
    "AsyncResponseHook(coverage)\n--\n\n"};

constexpr std::array<const char*, kHolderKinds> kHolderQualifiedNames = {
    "builtins.RequestsPlugin", "builtins.HttpxPlugin",      "builtins.DjangoPlugin",
    "builtins.FlaskPlugin",    "builtins.ResponseHook",     "builtins.SyncResponseHook",
    "builtins.AsyncResponseHook"};

PyObject* create_holder_type(HolderKind kind) {
  const bool callable = kHolderCalls[kind] != nullptr;
  std::vector<PyType_Slot> slots = {
      {Py_tp_doc, const_cast<char*>(kHolderDocs[kind])},
      {Py_tp_new, reinterpret_cast<void*>(kHolderConstructors[kind])},
      {Py_tp_dealloc, reinterpret_cast<void*>(holder_dealloc)},
  };
  if (kHolderMethods[kind]) slots.push_back({Py_tp_methods, kHolderMethods[kind]});
  if (callable) {
    slots.push_back({Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)});
    slots.push_back({Py_tp_members, kHolderMembers});
  }
  slots.push_back({0, nullptr});
  PyType_Spec spec = {
      kHolderQualifiedNames[kind], static_cast<int>(sizeof(HolderObject)), 0,
      static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | (callable ? Py_TPFLAGS_HAVE_VECTORCALL : 0)),
      slots.data()};
  return type_from_spec(&spec);
}

// ============================================================================= getters

// A plugin needs only a new reference to the map, which the interpreter's reference count
// guards; the map's state is not read, so the getter works whoever holds the map (a recorder on
// another thread holds it exclusively for as long as it waits for the interpreter).
template <HolderKind K>
PyObject* plugin_getter(PyObject* self, void*) {
  return guarded([&] { return new_holder(K, self); });
}

PyGetSetDef kPluginGetters[] = {
    {"requests", plugin_getter<kRequestsPlugin>, nullptr, nullptr, nullptr},
    {"httpx", plugin_getter<kHttpxPlugin>, nullptr, nullptr, nullptr},
    {"django", plugin_getter<kDjangoPlugin>, nullptr, nullptr, nullptr},
    {"flask", plugin_getter<kFlaskPlugin>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyGetSetDef* coverage_map_plugin_getters() { return kPluginGetters; }

}  // namespace quorvela::python
