// src/python/readers.cpp: the exchange readers of `requests`, `httpx`, werkzeug and Django, the
// test-server URLs of the two test clients, and the hand-over of a finished interaction to a map.
#include "python/readers.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <iterator>
#include <utility>

#include "python/binding.h"
#include "python/content_coding.h"
#include "url/percent.h"

namespace quorvela::python {

namespace {

// The names the readers look up by text on every exchange, made into str objects once: a name
// given as text otherwise costs a new str (and its hash) per lookup.
constexpr const char* kReaderNames[] = {"url",     "body",  "content", "elapsed", "total_seconds",
                                        "read",    "__str__", "META",  "path",    "streaming"};
InternedNames reader_names(kReaderNames);

// The str object of `name` when it is one of the names above, else null (and no exception).
PyObject* reader_name(const char* name) {
  PyObject* const* names = reader_names.get();
  if (names == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  for (std::size_t i = 0; i < std::size(kReaderNames); ++i) {
    if (std::strcmp(kReaderNames[i], name) == 0) return names[i];
  }
  return nullptr;
}

PyRef attribute(PyObject* object, const char* name) {
  if (PyObject* interned = reader_name(name)) {
    return PyRef::steal(PyObject_GetAttr(object, interned));
  }
  return PyRef::steal(PyObject_GetAttrString(object, name));
}

PyRef call_method(PyObject* object, const char* name) {
  if (PyObject* interned = reader_name(name)) {
    return PyRef::steal(PyObject_CallMethodNoArgs(object, interned));
  }
  return PyRef::steal(PyObject_CallMethod(object, name, nullptr));
}

PyRef attribute(PyObject* object, PyObject* name) {
  return PyRef::steal(PyObject_GetAttr(object, name));
}

PyRef call_method(PyObject* object, PyObject* name) {
  return PyRef::steal(PyObject_CallMethodNoArgs(object, name));
}

PyRef call_method(PyObject* object, PyObject* name, PyObject* argument) {
  return PyRef::steal(PyObject_CallMethodOneArg(object, name, argument));
}

PyRef call_method(PyObject* object, PyObject* name, Py_ssize_t argument) {
  PyRef number = PyRef::steal(PyLong_FromSsize_t(argument));
  return number ? call_method(object, name, number.get()) : PyRef();
}

// The names the werkzeug reader looks up on every exchange, in the order of `WerkzeugName`.
constexpr const char* kWerkzeugNames[] = {
    "path",     "script_root", "query_string", "headers", "environ", "get_data",
    "seekable", "tell",        "seek",         "read",    "wsgi.input", "CONTENT_LENGTH",
    "getvalue", "response",    "direct_passthrough", "implicit_sequence_conversion", "close",
    "iter_encoded", "call_on_close", "_ensure_sequence", "make_sequence", "is_sequence",
    "_next", "encode", "func", "args", "keywords"};
enum WerkzeugName : std::size_t {
  kPath,
  kScriptRoot,
  kQueryString,
  kHeaders,
  kEnviron,
  kGetData,
  kSeekable,
  kTell,
  kSeek,
  kRead,
  kWsgiInput,
  kContentLength,
  kGetValue,
  kResponse,
  kDirectPassthrough,
  kImplicitSequenceConversion,
  kClose,
  kIterEncoded,
  kCallOnClose,
  kEnsureSequence,
  kMakeSequence,
  kIsSequence,
  kNext,
  kEncode,
  kFunc,
  kArgs,
  kKeywords,
};
InternedNames werkzeug_names(kWerkzeugNames);

// The attribute `name` of `object` converted as text.
template <typename Name>
bool text_attribute(PyObject* object, Name name, std::string& out) {
  PyRef value = attribute(object, name);
  return value && convert_text(value.get(), out);
}

// After a failed body read: with Tolerant leniency an ordinary exception means "no body". Panics
// and interrupts (BaseException outside Exception) always pass.
template <typename Body>
bool tolerate_body_failure(Leniency leniency, Body& body) {
  if (leniency == Leniency::Strict || !PyErr_ExceptionMatches(PyExc_Exception)) return false;
  PyErr_Clear();
  body.reset();
  return true;
}

// Drops an ordinary exception that the caller treats as "nothing there".
bool drop_ordinary_exception() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
  PyErr_Clear();
  return true;
}

// The `content` rule of `requests` and `httpx`: None absent, exactly bytes its bytes.
bool content_bytes(PyObject* value, std::optional<std::string>& out) {
  out.reset();
  if (value == Py_None) return true;
  if (!PyBytes_CheckExact(value)) {
    raise_not_instance(value, "bytes");
    return false;
  }
  out.emplace(PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
  return true;
}

// The attribute `content` of `object` by the rule above, tolerating an unreadable one.
bool read_content(PyObject* object, Leniency leniency, std::optional<std::string>& out) {
  PyRef content = attribute(object, "content");
  if (content && content_bytes(content.get(), out)) return true;
  return tolerate_body_failure(leniency, out);
}

// A test-client body: the byte-sequence conversion, an empty result absent.
bool test_client_body(PyObject* value, Leniency leniency, std::optional<std::string>& out) {
  std::string bytes;
  if (!convert_byte_sequence(value, bytes)) return tolerate_body_failure(leniency, out);
  if (bytes.empty()) {
    out.reset();
  } else {
    out.emplace(std::move(bytes));
  }
  return true;
}

// A response body given as a bytes object (the object is immutable): borrowed when there is a
// `keeper`, which then holds the object until the exchange is recorded, else copied. With
// `absent_if_empty` (the test clients) empty bytes are no body.
void take_response_bytes(PyObject* bytes, PyRef* keeper, bool absent_if_empty,
                         core::BodyBytes& out) {
  const std::string_view view(PyBytes_AS_STRING(bytes),
                              static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
  if (absent_if_empty && view.empty()) {
    out.reset();
  } else if (keeper != nullptr) {
    *keeper = PyRef::borrow(bytes);
    out = core::BodyBytes::borrow(view);
  } else {
    out = core::BodyBytes(std::string(view));
  }
}

// test_client_body of a response, its bytes taken as above.
bool test_client_response_body(PyObject* value, Leniency leniency, PyRef* keeper,
                               core::BodyBytes& out) {
  if (PyBytes_Check(value)) {
    take_response_bytes(value, keeper, true, out);
    return true;
  }
  std::optional<std::string> body;
  if (!test_client_body(value, leniency, body)) return false;
  out = std::move(body);
  return true;
}

// The `content` of a `requests` or `httpx` response by the rule of content_bytes, its bytes taken
// as above, tolerating an unreadable one.
bool read_response_content(PyObject* response, Leniency leniency, PyRef* keeper,
                           core::BodyBytes& out) {
  out.reset();
  PyRef content = attribute(response, "content");
  if (content) {
    if (content.get() == Py_None) return true;
    if (PyBytes_CheckExact(content.get())) {
      take_response_bytes(content.get(), keeper, false, out);
      return true;
    }
    raise_not_instance(content.get(), "bytes");
  }
  return tolerate_body_failure(leniency, out);
}

// `elapsed.total_seconds()` of a response.
bool read_elapsed(PyObject* response, float& out) {
  PyRef elapsed = attribute(response, "elapsed");
  if (!elapsed) return false;
  PyRef seconds = call_method(elapsed.get(), "total_seconds");
  return seconds && convert_seconds(seconds.get(), out);
}

// The response of a plain exchange: `status_code`, `elapsed` seconds, `body`, headers. A bytes
// body is taken as take_response_bytes does.
bool read_plain_response(PyObject* response, PyRef* keeper, core::RecordedResponse& r) {
  if (!read_status_code(response, r.status)) return false;
  PyRef elapsed = attribute(response, "elapsed");
  if (!elapsed || !convert_seconds(elapsed.get(), r.elapsed)) return false;
  // A caller's own clock can give a negative or NaN duration; it would spoil every average.
  if (!(r.elapsed >= 0.0f)) r.elapsed = 0.0f;
  PyRef body = attribute(response, "body");
  if (!body) return false;
  if (PyBytes_Check(body.get())) {
    take_response_bytes(body.get(), keeper, false, r.body);
  } else {
    std::optional<std::string> converted;
    if (!convert_body_value(body.get(), converted)) return false;
    r.body = std::move(converted);
  }
  return extract_headers(response, Leniency::Strict, r.headers) &&
         decode_response_body(response, ClientDecoding::None, r);
}

// What a reader reads of a request after its method. `url` views either a str that `url_owner`
// holds or `url_text`; headers and body are read straight into the recorded request.
struct RequestParts {
  std::string_view url;
  PyRef url_owner;
  std::string url_text;
  http::CaseInsensitiveHeaders& headers;
  std::optional<std::string>& body;

  // The text of a str attribute, viewed in place.
  template <typename Name>
  bool url_attribute(PyObject* object, Name name) {
    url_owner = attribute(object, name);
    return url_owner && text_of(url_owner.get(), url);
  }
  void own_url(std::string text) {
    url_text = std::move(text);
    url = url_text;
  }
};

// The steps every reader shares: the method first (a tolerant skip ends the reading there), the
// library's request parts, the recorded request, the library's response parts when there is a
// response, then the time. `read_request(RequestParts&)` and `read_response(RecordedResponse&)`
// return false with an exception set.
template <typename ReadRequest, typename ReadResponse>
bool read_exchange(PyObject* request, PyObject* response, PyObject* timestamp, Leniency leniency,
                   ReadRequest read_request, ReadResponse read_response,
                   std::optional<core::Interaction>& out) {
  out.reset();
  std::optional<http::Method> method;
  if (!read_method(request, leniency, method)) return false;
  if (!method) return true;
  // Read in place: the interaction's maps and texts are never moved.
  core::Interaction& interaction = out.emplace();
  auto fail = [&] {
    out.reset();
    return false;
  };
  http::RecordedRequest& recorded = interaction.request;
  RequestParts parts{{}, {}, {}, recorded.headers, recorded.body};
  if (!read_request(parts)) return fail();
  recorded.method = *method;
  if (!parse_request_url(parts.url, kInvalidUrlPrefix, recorded.url)) return fail();
  if (response && !read_response(interaction.response.emplace())) return fail();
  // The time is taken last, when everything else was read.
  double time = 0.0;
  if (timestamp ? !extract_timestamp(timestamp, time) : !now_timestamp(time)) return fail();
  interaction.timestamp = time;
  return true;
}

// Inserts the (name, value) pairs of `mapping.items()` that are tuples of two texts, each name
// passed through `map_name` (which returns false to skip a pair). A failing `items()` means no
// pairs; a failure while iterating propagates.
template <typename MapName>
bool insert_text_pairs(PyObject* mapping, MapName map_name, http::CaseInsensitiveHeaders& out) {
  PyRef items = call_method(mapping, "items");
  if (!items) return drop_ordinary_exception();
  PyRef iterator = PyRef::steal(PyObject_GetIter(items.get()));
  if (!iterator) return false;
  std::string key_scratch;
  std::string name;
  std::string value_scratch;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (!PyTuple_Check(item.get()) || PyTuple_GET_SIZE(item.get()) != 2) continue;
    PyObject* k = PyTuple_GET_ITEM(item.get(), 0);
    PyObject* v = PyTuple_GET_ITEM(item.get(), 1);
    if (!PyUnicode_Check(k) || !PyUnicode_Check(v)) continue;
    std::string_view key;
    std::string_view value;
    if (!lossy_text_view(k, key_scratch, key) || !lossy_text_view(v, value_scratch, value)) {
      return false;
    }
    if (!map_name(key, name)) continue;
    out.insert(name, value);
  }
  return !PyErr_Occurred();
}

// werkzeug's EnvironHeaders class, remembered once a request has shown it.
std::atomic<PyTypeObject*> environ_headers_type{nullptr};

// Whether `headers` is exactly werkzeug's EnvironHeaders: the headers the test client gives every
// request, a view of its WSGI environ.
bool is_environ_headers(PyObject* headers) {
  PyTypeObject* type = Py_TYPE(headers);
  if (PyTypeObject* known = environ_headers_type.load(std::memory_order_acquire)) {
    return type == known;
  }
  if (std::string_view(type->tp_name) != "EnvironHeaders" || type->tp_dict == nullptr) {
    return false;
  }
  // The class's own `__module__`, read from its dictionary: no Python code runs.
  PyObject* module = PyDict_GetItemString(type->tp_dict, "__module__");
  std::string_view module_name;
  if (module == nullptr || !PyUnicode_Check(module) || !text_of(module, module_name)) {
    PyErr_Clear();
    return false;
  }
  if (!module_name.starts_with("werkzeug.")) return false;
  PyTypeObject* expected = nullptr;
  Py_INCREF(type);
  if (!environ_headers_type.compare_exchange_strong(expected, type, std::memory_order_acq_rel)) {
    Py_DECREF(type);
    return type == expected;
  }
  return true;
}

// An environ key after "HTTP_" as EnvironHeaders names its header: "_" as "-", each run of
// letters capitalised (what str.title() does to ASCII text: X_REQUEST_ID gives X-Request-Id).
// Writes key.size() bytes to `name`.
void environ_header_name(std::string_view key, char* name) {
  bool in_word = false;
  for (char c : key) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    if (c == '_') {
      c = '-';
    } else if (upper && in_word) {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (lower && !in_word) {
      c = static_cast<char>(c - 'a' + 'A');
    }
    in_word = upper || lower;
    *name++ = c;
  }
}

// The pairs EnvironHeaders yields, taken from its environ dict directly: in the environ's order,
// each "HTTP_" key but HTTP_CONTENT_TYPE and HTTP_CONTENT_LENGTH named as above, and CONTENT_TYPE
// and CONTENT_LENGTH (as Content-Type and Content-Length) when not empty. Iterating the headers
// object computes the same through a Python generator, at several times the cost of the rest of
// the reading. `done` is false, with `out` empty, when the environ holds what the generator may
// treat otherwise (a key that is not exactly an ASCII str, a header value that is not a str, an
// environ changed while walked): the caller then iterates the headers.
bool environ_headers(PyObject* environ, bool& done, http::CaseInsensitiveHeaders& out) {
  done = false;
  const Py_ssize_t initial = PyDict_GET_SIZE(environ);
  Py_ssize_t position = 0;
  // Names up to this length are spelled on the stack.
  char name_buffer[64];
  std::string long_name;
  std::string value_scratch;
  auto give_up = [&] {
    out.clear();
    return true;
  };
  for (;;) {
    // One entry per critical section, held by new references until converted.
    PyRef key;
    PyRef item;
    bool resized = false;
    Py_BEGIN_CRITICAL_SECTION(environ);
    if (PyDict_GET_SIZE(environ) != initial) {
      resized = true;
    } else {
      PyObject* k = nullptr;
      PyObject* v = nullptr;
      if (PyDict_Next(environ, &position, &k, &v)) {
        key = PyRef::borrow(k);
        item = PyRef::borrow(v);
      }
    }
    Py_END_CRITICAL_SECTION();
    if (resized) return give_up();
    if (!key) break;
    if (!PyUnicode_CheckExact(key.get()) || !PyUnicode_IS_ASCII(key.get())) return give_up();
    const std::string_view text(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(key.get())),
                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(key.get())));
    std::string_view name;
    if (text.starts_with("HTTP_") && text != "HTTP_CONTENT_TYPE" &&
        text != "HTTP_CONTENT_LENGTH") {
      if (!PyUnicode_Check(item.get())) return give_up();
      const std::string_view key_rest = text.substr(5);
      char* spelled = name_buffer;
      if (key_rest.size() > sizeof(name_buffer)) {
        long_name.resize(key_rest.size());
        spelled = long_name.data();
      }
      environ_header_name(key_rest, spelled);
      name = std::string_view(spelled, key_rest.size());
    } else if (text == "CONTENT_TYPE" || text == "CONTENT_LENGTH") {
      if (!PyUnicode_CheckExact(item.get())) return give_up();
      if (PyUnicode_GET_LENGTH(item.get()) == 0) continue;
      name = text == "CONTENT_TYPE" ? "Content-Type" : "Content-Length";
    } else {
      continue;
    }
    std::string_view value;
    if (!lossy_text_view(item.get(), value_scratch, value)) return false;
    out.insert(name, value);
  }
  done = true;
  return true;
}

// A Django META key as a header name: HTTP_X_ID gives X-ID; CONTENT_TYPE and CONTENT_LENGTH
// give CONTENT-TYPE and CONTENT-LENGTH; other keys are no headers.
bool django_header_name(std::string_view key, std::string& name) {
  if (key.starts_with("HTTP_")) {
    key.remove_prefix(5);
  } else if (key != "CONTENT_TYPE" && key != "CONTENT_LENGTH") {
    return false;
  }
  name.assign(key);
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return true;
}

// The request body as the Django test client sent it: the payload object that its request
// funnel received ("wsgi.input" for the sync client, "_body_file" for the async one), kept in the
// dictionary the client attaches to the response as `request`. The payload buffers every byte
// written to it and a view's reads only move its position, so its whole value is the body. A
// payload that is not the client's own, or anything missing, gives an absent body.
bool django_payload_body(PyObject* response, Leniency leniency, std::optional<std::string>& out) {
  out.reset();
  PyRef sent = attribute(response, "request");
  if (!sent) return drop_ordinary_exception();
  if (!PyDict_Check(sent.get())) return true;
  for (const char* key : {"wsgi.input", "_body_file"}) {
    PyObject* payload = PyDict_GetItemString(sent.get(), key);  // borrowed, never raises
    if (!payload) continue;
    PyRef keep = PyRef::borrow(payload);
    PyRef buffer = attribute(payload, "_FakePayload__content");
    if (!buffer) return drop_ordinary_exception();
    PyRef data = call_method(buffer.get(), "getvalue");
    if (!data) return drop_ordinary_exception();
    return test_client_body(data.get(), leniency, out);
  }
  return true;
}

// The item `key` of `mapping`: 1 with `out` set, 0 when there is none (an exact dict raises
// nothing then; any other mapping's KeyError is dropped), -1 with another error set. The test
// client's environ is a dict: asking it directly spares a KeyError for each item it lacks.
int mapping_item(PyObject* mapping, PyObject* key, PyRef& out) {
  if (PyDict_CheckExact(mapping)) {
    if (!dict_item(mapping, key, out)) return -1;
    return out ? 1 : 0;
  }
  out = PyRef::steal(PyObject_GetItem(mapping, key));
  if (out) return 1;
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
  PyErr_Clear();
  return 0;
}

// io.BytesIO, the input stream the test client gives every request; null (and no exception) when
// it cannot be had.
PyTypeObject* bytes_io_type() {
  static std::atomic<PyTypeObject*> known{nullptr};
  if (PyTypeObject* type = known.load(std::memory_order_acquire)) return type;
  PyRef module = PyRef::steal(PyImport_ImportModule("io"));
  PyRef cls = module ? PyRef::steal(PyObject_GetAttrString(module.get(), "BytesIO")) : PyRef();
  if (!cls || !PyType_Check(cls.get())) {
    PyErr_Clear();
    return nullptr;
  }
  PyTypeObject* expected = nullptr;
  PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls.get());
  // The reference the cache keeps lives as long as the process.
  if (known.compare_exchange_strong(expected, type, std::memory_order_acq_rel)) {
    return reinterpret_cast<PyTypeObject*>(cls.release());
  }
  return expected;
}

// A werkzeug request body read again from the start of its input stream, which the test client
// keeps in memory: after the view read the body, `get_data()` has nothing left (or raises).
// `found` is false when the stream cannot seek.
bool werkzeug_stream_body(PyObject* request, PyObject* const* names, bool& found,
                          std::string& out) {
  found = false;
  PyRef environ = attribute(request, names[kEnviron]);
  if (!environ) return false;
  PyRef stream;
  const int has_stream = mapping_item(environ.get(), names[kWsgiInput], stream);
  if (has_stream <= 0) return has_stream == 0;
  // An exact BytesIO gives its whole buffer without moving: what rewinding, reading to the end
  // and seeking back give, in one call, which raises for a closed stream as `seekable()` does.
  PyRef whole;
  const bool in_memory = Py_IS_TYPE(stream.get(), bytes_io_type());
  if (in_memory) {
    whole = call_method(stream.get(), names[kGetValue]);
    if (!whole) return false;
  } else {
    PyRef seekable = call_method(stream.get(), names[kSeekable]);
    if (!seekable) return false;
    const int can_seek = PyObject_IsTrue(seekable.get());
    if (can_seek <= 0) return can_seek == 0;
  }

  // Beyond CONTENT_LENGTH the stream holds no part of this request.
  Py_ssize_t length = -1;
  PyRef declared;
  const int has_length = mapping_item(environ.get(), names[kContentLength], declared);
  if (has_length < 0) return false;
  if (has_length > 0 && PyUnicode_Check(declared.get())) {
    std::string_view text;
    if (!text_of(declared.get(), text)) return false;
    Py_ssize_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error == std::errc() && end == text.data() + text.size() && n >= 0) length = n;
  }
  // A declared empty body reads as nothing: the stream need not move.
  if (length == 0) {
    out.clear();
    found = true;
    return true;
  }
  if (in_memory && PyBytes_CheckExact(whole.get())) {
    const Py_ssize_t size = PyBytes_GET_SIZE(whole.get());
    out.assign(PyBytes_AS_STRING(whole.get()),
               static_cast<std::size_t>(length < 0 || length > size ? size : length));
    found = true;
    return true;
  }

  PyRef position = call_method(stream.get(), names[kTell]);
  if (!position || !call_method(stream.get(), names[kSeek], Py_ssize_t{0})) return false;
  PyRef data = length < 0 ? call_method(stream.get(), names[kRead])
                          : call_method(stream.get(), names[kRead], length);
  if (!data) return false;
  // The stream is left where it was, for whoever reads it next.
  if (!call_method(stream.get(), names[kSeek], position.get())) return false;
  if (!convert_byte_sequence(data.get(), out)) return false;
  found = true;
  return true;
}

// The body of a werkzeug request or test response through `get_data()`: a raising call means no
// body.
bool werkzeug_get_data(PyObject* object, PyObject* const* names, Leniency leniency,
                       std::optional<std::string>& out) {
  out.reset();
  PyRef data = call_method(object, names[kGetData]);
  if (!data) return drop_ordinary_exception();
  return test_client_body(data.get(), leniency, out);
}

// The members of werkzeug's Response that decide what `get_data()` does: while a response's
// class takes these four from werkzeug's own class, its `get_data()` is the one that
// read_sequence_data follows (the members it calls, `iter_encoded` and `call_on_close`, are
// called as the class has them).
constexpr WerkzeugName kDataMembers[] = {kGetData, kEnsureSequence, kMakeSequence, kIsSequence};

// werkzeug's own members above (kept for the life of the process), null when werkzeug has not been
// imported (no exception then). werkzeug is looked up among the imported modules, never imported
// here: no response of its classes exists before it is imported, and an import would ask for it
// again on every exchange where it is not installed (see imported_module).
PyObject* const* werkzeug_data_members(PyObject* const* names) {
  static std::atomic<PyObject**> known{nullptr};
  if (PyObject** members = known.load(std::memory_order_acquire)) return members;
  PyRef module;
  if (!imported_module("werkzeug.wrappers.response", module)) module = PyRef();
  PyRef cls = module ? PyRef::steal(PyObject_GetAttrString(module.get(), "Response")) : PyRef();
  if (!cls) {
    PyErr_Clear();
    return nullptr;
  }
  auto* members = new PyObject*[std::size(kDataMembers)]();
  for (std::size_t i = 0; i < std::size(kDataMembers); ++i) {
    members[i] = PyObject_GetAttr(cls.get(), names[kDataMembers[i]]);
    if (!members[i]) {
      PyErr_Clear();
      for (std::size_t j = 0; j < i; ++j) Py_DECREF(members[j]);
      delete[] members;
      return nullptr;
    }
  }
  PyObject** expected = nullptr;
  if (!known.compare_exchange_strong(expected, members, std::memory_order_acq_rel)) {
    for (std::size_t i = 0; i < std::size(kDataMembers); ++i) Py_DECREF(members[i]);
    delete[] members;
    return expected;
  }
  return members;
}

// Whether the class of `response` takes get_data() and the members it calls from werkzeug's own
// Response. 1 or 0, -1 with an exception set.
int has_werkzeug_get_data(PyObject* response, PyObject* const* names) {
  PyObject* const* own = werkzeug_data_members(names);
  if (!own) return 0;
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(response));
  for (std::size_t i = 0; i < std::size(kDataMembers); ++i) {
    PyRef member = PyRef::steal(PyObject_GetAttr(type, names[kDataMembers[i]]));
    if (!member) return drop_ordinary_exception() ? 0 : -1;
    if (member.get() != own[i]) return 0;
  }
  return 1;
}

// werkzeug's own Response.iter_encoded, its ClosingIterator class, functools.partial and the
// builtin next (kept for the life of the process); null where any cannot be had (no exception
// then), werkzeug's while it has not been imported (as for werkzeug_data_members).
struct WerkzeugIteration {
  PyObject* iter_encoded;
  PyObject* closing_iterator;
  PyObject* partial;
  PyObject* next;
};

const WerkzeugIteration* werkzeug_iteration(PyObject* const* names) {
  static std::atomic<WerkzeugIteration*> known{nullptr};
  if (WerkzeugIteration* kept = known.load(std::memory_order_acquire)) return kept;
  const auto member = [](const char* module_name, const char* name, bool imported_only) {
    PyRef module;
    if (!imported_only) {
      module = PyRef::steal(PyImport_ImportModule(module_name));
    } else if (!imported_module(module_name, module)) {
      module = PyRef();
    }
    return module ? PyRef::steal(PyObject_GetAttrString(module.get(), name)) : PyRef();
  };
  PyRef response = member("werkzeug.wrappers.response", "Response", true);
  PyRef iter_encoded =
      response ? PyRef::steal(PyObject_GetAttr(response.get(), names[kIterEncoded])) : PyRef();
  PyRef closing = iter_encoded ? member("werkzeug.wsgi", "ClosingIterator", true) : PyRef();
  PyRef partial = closing ? member("functools", "partial", false) : PyRef();
  PyRef next = partial ? member("builtins", "next", false) : PyRef();
  if (!iter_encoded || !closing || !partial || !next) {
    PyErr_Clear();
    return nullptr;
  }
  auto* made = new WerkzeugIteration{iter_encoded.release(), closing.release(), partial.release(),
                                     next.release()};
  WerkzeugIteration* expected = nullptr;
  if (!known.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    for (PyObject* o : {made->iter_encoded, made->closing_iterator, made->partial, made->next}) {
      Py_DECREF(o);
    }
    delete made;
    return expected;
  }
  return made;
}

// Whether the class of `response` takes iter_encoded() from werkzeug's own Response. 1 or 0, -1
// with an exception set.
int has_werkzeug_iter_encoded(PyObject* response, PyObject* const* names) {
  const WerkzeugIteration* own = werkzeug_iteration(names);
  if (!own) return 0;
  PyRef member = PyRef::steal(
      PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(response)), names[kIterEncoded]));
  if (!member) return drop_ordinary_exception() ? 0 : -1;
  return member.get() == own->iter_encoded ? 1 : 0;
}

// The next item of an iteration: a new reference, or null at its end (no exception) or on an
// error (exception set).
using NextItem = PyRef (*)(PyObject* source);

PyRef next_of_iterator(PyObject* iterator) { return PyRef::steal(PyIter_Next(iterator)); }

PyRef next_of_callable(PyObject* next) {
  PyRef item = PyRef::steal(PyObject_CallNoArgs(next));
  if (!item && PyErr_ExceptionMatches(PyExc_StopIteration)) PyErr_Clear();
  return item;
}

// The list that `list(response.iter_encoded())` makes of werkzeug's own iter_encoded (its
// generator yields each item of the iterable, a str encoded as `item.encode()` does), without the
// generator's frames. The test client's body is a werkzeug ClosingIterator, whose `__next__`
// calls its `_next`, mostly `partial(next, iterator)`: that iterator is then stepped directly,
// else `_next` is called, so each step runs what the Python frames would run, in the same order.
// Null with an exception set where a step raised.
PyRef encoded_list(PyObject* iterable, PyObject* const* names) {
  const WerkzeugIteration* own = werkzeug_iteration(names);
  PyRef source;
  NextItem step = next_of_iterator;
  if (own != nullptr && Py_TYPE(iterable) == reinterpret_cast<PyTypeObject*>(own->closing_iterator)) {
    // Its __iter__ gives itself; its __next__ returns self._next().
    source = attribute(iterable, names[kNext]);
    if (!source) return PyRef();
    PyObject* next = source.get();
    if (Py_TYPE(next) == reinterpret_cast<PyTypeObject*>(own->partial)) {
      PyRef func = attribute(next, names[kFunc]);
      PyRef args = func ? attribute(next, names[kArgs]) : PyRef();
      PyRef keywords = args ? attribute(next, names[kKeywords]) : PyRef();
      if (!keywords) return PyRef();
      if (func.get() == own->next && PyTuple_CheckExact(args.get()) &&
          PyTuple_GET_SIZE(args.get()) == 1 && PyDict_CheckExact(keywords.get()) &&
          PyDict_GET_SIZE(keywords.get()) == 0 &&
          PyIter_Check(PyTuple_GET_ITEM(args.get(), 0))) {
        source = PyRef::borrow(PyTuple_GET_ITEM(args.get(), 0));
      } else {
        step = next_of_callable;
      }
    } else {
      step = next_of_callable;
    }
  } else {
    source = PyRef::steal(PyObject_GetIter(iterable));
    if (!source) return PyRef();
  }
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return PyRef();
  while (PyRef item = step(source.get())) {
    if (PyUnicode_Check(item.get())) {
      item = call_method(item.get(), names[kEncode]);
      if (!item) return PyRef();
    }
    if (PyList_Append(list.get(), item.get()) < 0) return PyRef();
  }
  if (PyErr_Occurred()) return PyRef();
  return list;
}

// What werkzeug's `get_data()` gives, done here for a response whose class takes it from werkzeug
// (has_werkzeug_get_data): a response iterable that is no list or tuple yet becomes the list of
// `iter_encoded()`, with the iterable's `close` handed to `call_on_close`, as `make_sequence()`
// does; then a list or tuple of bytes is the body (one item as it is). Every step a Python object
// sees is one `get_data()` takes, in its order, and raises what it raises; the Python frames of
// `get_data`, `_ensure_sequence`, `make_sequence`, `is_sequence` and the second encoding pass
// are what is spared. `data` stays null (and no exception) where `get_data()` itself must answer:
// a class of its own, a response that refuses the conversion (it raises then), or items that
// need encoding.
bool read_sequence_data(PyObject* response, PyObject* const* names, PyRef& data) {
  const int own = has_werkzeug_get_data(response, names);
  if (own <= 0) return own == 0;
  PyRef iterable = attribute(response, names[kResponse]);
  if (!iterable) return false;
  if (!PyList_Check(iterable.get()) && !PyTuple_Check(iterable.get())) {
    for (WerkzeugName refusal : {kDirectPassthrough, kImplicitSequenceConversion}) {
      PyRef flag = attribute(response, names[refusal]);
      if (!flag) return false;
      const int truth = PyObject_IsTrue(flag.get());
      if (truth < 0) return false;
      if ((truth != 0) == (refusal == kDirectPassthrough)) return true;
    }
    PyRef close = attribute(iterable.get(), names[kClose]);
    if (!close) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
      PyErr_Clear();
    }
    const int own_encoding = has_werkzeug_iter_encoded(response, names);
    if (own_encoding < 0) return false;
    if (own_encoding) {
      iterable = encoded_list(iterable.get(), names);
    } else {
      PyRef encoded = call_method(response, names[kIterEncoded]);
      if (!encoded) return false;
      iterable = PyRef::steal(PySequence_List(encoded.get()));
    }
    if (!iterable || PyObject_SetAttr(response, names[kResponse], iterable.get()) < 0) {
      return false;
    }
    if (close && close.get() != Py_None &&
        !call_method(response, names[kCallOnClose], close.get())) {
      return false;
    }
  }
  // The items are held while they are joined: nothing here runs Python code, but the sequence
  // is the response's own.
  PyRef items = PyRef::steal(PySequence_Tuple(iterable.get()));
  if (!items) return false;
  const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
  Py_ssize_t size = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(items.get(), i);
    if (!PyBytes_CheckExact(item)) return true;
    size += PyBytes_GET_SIZE(item);
  }
  if (n == 1) {
    data = PyRef::borrow(PyTuple_GET_ITEM(items.get(), 0));
    return true;
  }
  data = PyRef::steal(PyBytes_FromStringAndSize(nullptr, size));
  if (!data) return false;
  char* at = PyBytes_AS_STRING(data.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(items.get(), i);
    std::memcpy(at, PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
    at += PyBytes_GET_SIZE(item);
  }
  return true;
}

bool werkzeug_response_data(PyObject* response, PyObject* const* names, Leniency leniency,
                            PyRef* keeper, core::BodyBytes& out) {
  out.reset();
  PyRef data;
  if (!read_sequence_data(response, names, data)) return drop_ordinary_exception();
  if (!data) data = call_method(response, names[kGetData]);
  if (!data) return drop_ordinary_exception();
  return test_client_response_body(data.get(), leniency, keeper, out);
}

// Whether a werkzeug test response's body is a stream the test has not read: its iterable is no
// list yet (the test client hands the application's iterable over as it is unless asked to
// buffer it) and no Content-Length bounds it, as when the application yields its body as it goes
// (an event stream may never end). 1 or 0, -1 with an exception set.
int werkzeug_unbounded_stream(PyObject* response, PyObject* const* names,
                              const http::CaseInsensitiveHeaders& headers) {
  if (headers.get("content-length")) return 0;
  PyRef iterable = attribute(response, names[kResponse]);
  if (!iterable) return drop_ordinary_exception() ? 0 : -1;
  return PyList_Check(iterable.get()) || PyTuple_Check(iterable.get()) ? 0 : 1;
}

bool werkzeug_request_body(PyObject* request, PyObject* const* names, Leniency leniency,
                           std::optional<std::string>& out) {
  bool found = false;
  std::string bytes;
  if (werkzeug_stream_body(request, names, found, bytes)) {
    if (found) {
      if (bytes.empty()) {
        out.reset();
      } else {
        out.emplace(std::move(bytes));
      }
      return true;
    }
  } else if (!drop_ordinary_exception()) {
    return false;
  }
  return werkzeug_get_data(request, names, leniency, out);
}

// The body of a `requests` prepared request: None, bytes or str. Files and generators are
// streamed by the client and cannot be read again.
bool requests_body(PyObject* value, Leniency leniency, std::optional<std::string>& out) {
  out.reset();
  if (value == Py_None) return true;
  if (PyBytes_Check(value)) {
    out.emplace(PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
    return true;
  }
  if (PyUnicode_Check(value) || leniency == Leniency::Strict) {
    std::string text;
    if (!convert_text(value, text)) return false;
    out.emplace(std::move(text));
  }
  return true;
}

// Percent-encodes a decoded path for a URL: the path set, and "%" itself, so the text comes back
// unchanged when the router decodes it.
void append_path(std::string_view text, std::string& out) {
  for (;;) {
    const std::size_t percent = text.find('%');
    url::percent_encode(text.substr(0, percent), url::EncodeSet::Path, out);
    if (percent == std::string_view::npos) return;
    out.append("%25");
    text.remove_prefix(percent + 1);
  }
}

}  // namespace

std::string test_server_url(std::string_view host, std::string_view root, std::string_view path,
                            std::string_view query) {
  std::string out = "http://";
  out.append(host);
  append_path(root, out);
  append_path(path, out);
  if (!query.empty()) {
    out.push_back('?');
    out.append(query);
  }
  return out;
}

bool read_requests_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                            Leniency leniency, std::optional<core::Interaction>& out,
                            bool streamed, PyRef* body_keeper) {
  auto read_request = [&](RequestParts& parts) {
    if (!parts.url_attribute(request, "url") ||
        !extract_headers(request, leniency, parts.headers)) {
      return false;
    }
    PyRef body = attribute(request, "body");
    return body && requests_body(body.get(), leniency, parts.body);
  };
  auto read_response = [&](core::RecordedResponse& r) {
    return read_status_code(response, r.status) && read_elapsed(response, r.elapsed) &&
           (streamed || read_response_content(response, leniency, body_keeper, r.body)) &&
           extract_headers(response, leniency, r.headers) &&
           decode_response_body(response, ClientDecoding::Requests, r);
  };
  return read_exchange(request, response, timestamp, leniency, read_request, read_response, out);
}

bool read_httpx_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                         HttpxResponseState state, Leniency leniency,
                         std::optional<core::Interaction>& out, PyRef* body_keeper) {
  auto read_request = [&](RequestParts& parts) {
    PyRef url = attribute(request, "url");
    if (!url) return false;
    parts.url_owner = call_method(url.get(), "__str__");
    if (!parts.url_owner || !text_of(parts.url_owner.get(), parts.url) ||
        !extract_headers(request, leniency, parts.headers)) {
      return false;
    }
    if (call_method(request, "read")) return read_content(request, leniency, parts.body);
    return tolerate_body_failure(leniency, parts.body);
  };
  auto read_response = [&](core::RecordedResponse& r) {
    if (!read_status_code(response, r.status)) return false;
    const bool reads = state == HttpxResponseState::ReadFirst;
    bool readable = !reads || call_method(response, "read");
    if (!readable && !tolerate_body_failure(leniency, r.body)) return false;
    if (!read_elapsed(response, r.elapsed)) {
      // httpx times a response when its stream closes; one whose body could not be read, or
      // that a mock transport built already read, never was.
      if (leniency == Leniency::Strict || !drop_ordinary_exception()) return false;
      r.elapsed = 0.0f;
    }
    if (readable && reads && !call_method(response, "read")) {
      if (!tolerate_body_failure(leniency, r.body)) return false;
      readable = false;
    }
    if (readable && !read_response_content(response, leniency, body_keeper, r.body)) {
      return false;
    }
    return extract_headers(response, leniency, r.headers) &&
           decode_response_body(response, ClientDecoding::Httpx, r);
  };
  return read_exchange(request, response, timestamp, leniency, read_request, read_response, out);
}

bool read_werkzeug_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                            float elapsed, Leniency leniency,
                            std::optional<core::Interaction>& out, PyRef* body_keeper,
                            bool streamed) {
  PyObject* const* names = werkzeug_names.get();
  if (!names) return false;
  auto read_request = [&](RequestParts& parts) {
    std::string path;
    if (!text_attribute(request, names[kPath], path)) return false;
    // The mount point of the application is part of the URL the client asked for.
    std::string root;
    PyRef root_object = attribute(request, names[kScriptRoot]);
    if (!root_object) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
      PyErr_Clear();
    } else if (!convert_text(root_object.get(), root)) {
      return false;
    }
    PyRef query_object = attribute(request, names[kQueryString]);
    if (!query_object) return false;
    if (!PyBytes_Check(query_object.get())) {
      raise_not_instance(query_object.get(), "bytes");
      return false;
    }
    std::string query;
    url::utf8_replace_invalid(
        std::string_view(PyBytes_AS_STRING(query_object.get()),
                         static_cast<std::size_t>(PyBytes_GET_SIZE(query_object.get()))),
        query);
    parts.own_url(test_server_url(kWerkzeugTestHost, root, path, query));

    PyRef headers = attribute(request, names[kHeaders]);
    if (!headers) return false;
    bool done = false;
    if (is_environ_headers(headers.get())) {
      PyRef environ = attribute(headers.get(), names[kEnviron]);
      if (!environ) {
        // Iterating the headers meets the same failure and reports it.
        if (!drop_ordinary_exception()) return false;
      } else if (PyDict_CheckExact(environ.get()) &&
                 !environ_headers(environ.get(), done, parts.headers)) {
        return false;
      }
    }
    auto same_name = [](std::string_view key, std::string& name) {
      name.assign(key);
      return true;
    };
    return (done || insert_text_pairs(headers.get(), same_name, parts.headers)) &&
           werkzeug_request_body(request, names, leniency, parts.body);
  };
  auto read_response = [&](core::RecordedResponse& r) {
    r.elapsed = elapsed;
    if (!read_status_code(response, r.status) || !extract_headers(response, leniency, r.headers)) {
      return false;
    }
    // A stream is the test's to read: the exchange is recorded without its body.
    const int stream = streamed ? 1 : werkzeug_unbounded_stream(response, names, r.headers);
    if (stream < 0) return false;
    return stream || (werkzeug_response_data(response, names, leniency, body_keeper, r.body) &&
                      decode_response_body(response, ClientDecoding::None, r));
  };
  return read_exchange(request, response, timestamp, leniency, read_request, read_response, out);
}

bool read_django_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                          float elapsed, Leniency leniency,
                          std::optional<core::Interaction>& out, PyRef* body_keeper) {
  auto read_request = [&](RequestParts& parts) {
    std::string path;
    if (!text_attribute(request, "path", path)) return false;
    std::string query;
    PyRef meta = attribute(request, "META");
    if (!meta) return false;
    PyRef query_object = PyRef::steal(PyMapping_GetItemString(meta.get(), "QUERY_STRING"));
    if (!query_object) return false;
    if (PyUnicode_Check(query_object.get()) && !lossy_text(query_object.get(), query)) {
      return false;
    }
    parts.own_url(test_server_url(kDjangoTestHost, "", path, query));

    meta = attribute(request, "META");
    if (!meta || !insert_text_pairs(meta.get(), django_header_name, parts.headers)) return false;
    // After a view parsed a multipart body Django refuses to give the raw body again; the test
    // client's own payload still holds it. An explicit `record` reports the error instead.
    PyRef body = attribute(request, "body");
    if (!body) {
      if (leniency == Leniency::Strict || !drop_ordinary_exception()) return false;
      return !response || django_payload_body(response, leniency, parts.body);
    }
    return test_client_body(body.get(), leniency, parts.body);
  };
  auto read_response = [&](core::RecordedResponse& r) {
    r.elapsed = elapsed;
    if (!read_status_code(response, r.status)) return false;
    // A streaming response's iterator belongs to the test; reading it would consume it.
    int streaming = 0;
    PyRef streaming_object = attribute(response, "streaming");
    if (streaming_object) {
      streaming = PyObject_IsTrue(streaming_object.get());
      if (streaming < 0) return false;
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
    } else {
      return false;
    }
    if (!streaming) {
      PyRef content = attribute(response, "content");
      if (!content) {
        if (!tolerate_body_failure(leniency, r.body)) return false;
      } else if (!test_client_response_body(content.get(), leniency, body_keeper, r.body)) {
        return false;
      }
    }
    return extract_headers(response, leniency, r.headers) &&
           decode_response_body(response, ClientDecoding::None, r);
  };
  return read_exchange(request, response, timestamp, leniency, read_request, read_response, out);
}

bool read_plain_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                         std::optional<core::Interaction>& out, PyRef* body_keeper) {
  auto read_request = [&](RequestParts& parts) {
    return parts.url_attribute(request, "url") &&
           extract_headers(request, Leniency::Strict, parts.headers) &&
           read_body_attribute(request, parts.body);
  };
  auto read_response = [&](core::RecordedResponse& r) {
    return read_plain_response(response, body_keeper, r);
  };
  return read_exchange(request, response, timestamp, Leniency::Strict, read_request,
                       read_response, out);
}

bool read_brevantis_interaction(PyObject* item, http::Method method, core::Interaction& out) {
  PyRef request = attribute(item, "request");
  if (!request) return false;
  PyRef url = attribute(request.get(), "url");
  if (!url) return false;
  if (!PyUnicode_CheckExact(url.get())) {
    raise_not_instance(url.get(), "str");
    return false;
  }
  std::string_view url_text;
  http::CaseInsensitiveHeaders headers;
  std::optional<std::string> body;
  if (!text_of(url.get(), url_text) || !read_body_attribute(request.get(), body) ||
      !extract_headers(request.get(), Leniency::Strict, headers)) {
    return false;
  }
  http::RecordedRequest recorded;
  if (!build_recorded_request(method, url_text, std::move(body), std::move(headers),
                              kInvalidRequestUrlPrefix, recorded)) {
    return false;
  }
  std::optional<core::RecordedResponse> received;
  PyRef response = attribute(item, "response");
  if (!response) return false;
  if (response.get() != Py_None &&
      !read_plain_response(response.get(), nullptr, received.emplace())) {
    return false;
  }
  PyRef timestamp = attribute(item, "timestamp");
  if (!timestamp) return false;
  double time = 0.0;
  if (!extract_timestamp(timestamp.get(), time)) return false;
  out = core::Interaction{std::move(recorded), std::move(received), time};
  return true;
}

bool record_into_map(CoverageMapObject& map, core::Interaction&& interaction) {
  // While it waits for another thread, that thread may need to run Python code to finish.
  Borrow borrow(map.borrow, WaitForOtherThreads{}, [](auto wait) {
    DetachedThreadState detached;
    wait();
  });
  if (!borrow.held()) {
    PyErr_SetString(PyExc_RuntimeError, kAlreadyBorrowed);
    return false;
  }
  core::record_interaction(map.state, std::move(interaction));
  return true;
}

namespace {

bool record_read(CoverageMapObject& map, bool read, std::optional<core::Interaction>& interaction) {
  if (!read) return false;
  return !interaction || record_into_map(map, std::move(*interaction));
}

}  // namespace

bool record_requests_exchange(CoverageMapObject& map, PyObject* request, PyObject* response,
                              PyObject* timestamp, Leniency leniency, bool streamed) {
  PyRef keeper;  // outlives the interaction, which may borrow its bytes
  std::optional<core::Interaction> interaction;
  return record_read(map,
                     read_requests_exchange(request, response, timestamp, leniency, interaction,
                                            streamed, &keeper),
                     interaction);
}

bool record_httpx_exchange(CoverageMapObject& map, PyObject* request, PyObject* response,
                           PyObject* timestamp, HttpxResponseState state, Leniency leniency) {
  PyRef keeper;
  std::optional<core::Interaction> interaction;
  return record_read(
      map,
      read_httpx_exchange(request, response, timestamp, state, leniency, interaction, &keeper),
      interaction);
}

bool record_werkzeug_exchange(CoverageMapObject& map, PyObject* request, PyObject* response,
                              PyObject* timestamp, float elapsed, Leniency leniency,
                              bool streamed) {
  PyRef keeper;
  std::optional<core::Interaction> interaction;
  return record_read(map,
                     read_werkzeug_exchange(request, response, timestamp, elapsed, leniency,
                                            interaction, &keeper, streamed),
                     interaction);
}

bool record_django_exchange(CoverageMapObject& map, PyObject* request, PyObject* response,
                            PyObject* timestamp, float elapsed, Leniency leniency) {
  PyRef keeper;
  std::optional<core::Interaction> interaction;
  return record_read(map,
                     read_django_exchange(request, response, timestamp, elapsed, leniency,
                                          interaction, &keeper),
                     interaction);
}

}  // namespace quorvela::python
