// src/python/readers.cpp: the exchange readers of `requests`, `httpx`, werkzeug and Django, the
// test-server URLs of the two test clients, and the hand-over of a finished interaction to a map.
#include "python/readers.h"

#include <charconv>
#include <utility>

#include "python/binding.h"
#include "url/percent.h"

namespace quorvela::python {

namespace {

PyRef attribute(PyObject* object, const char* name) {
  return PyRef::steal(PyObject_GetAttrString(object, name));
}

PyRef call_method(PyObject* object, const char* name) {
  return PyRef::steal(PyObject_CallMethod(object, name, nullptr));
}

PyRef call_method(PyObject* object, const char* name, Py_ssize_t argument) {
  return PyRef::steal(PyObject_CallMethod(object, name, "n", argument));
}

// The attribute `name` of `object` converted as text.
bool text_attribute(PyObject* object, const char* name, std::string& out) {
  PyRef value = attribute(object, name);
  return value && convert_text(value.get(), out);
}

// After a failed body read: with Tolerant leniency an ordinary exception means "no body". Panics
// and interrupts (BaseException outside Exception) always pass.
bool tolerate_body_failure(Leniency leniency, std::optional<std::string>& body) {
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

// `elapsed.total_seconds()` of a response.
bool read_elapsed(PyObject* response, float& out) {
  PyRef elapsed = attribute(response, "elapsed");
  if (!elapsed) return false;
  PyRef seconds = call_method(elapsed.get(), "total_seconds");
  return seconds && convert_seconds(seconds.get(), out);
}

// The interaction of a finished request and response, stamped with the given time or now.
bool finish(http::RecordedRequest request, std::optional<core::RecordedResponse> response,
            PyObject* timestamp, std::optional<core::Interaction>& out) {
  double time = 0.0;
  if (timestamp ? !extract_timestamp(timestamp, time) : !now_timestamp(time)) return false;
  out.emplace(core::Interaction{std::move(request), std::move(response), time});
  return true;
}

// The response of a plain exchange: `status_code`, `elapsed` seconds, `body`, headers.
bool read_plain_response(PyObject* response, core::RecordedResponse& r) {
  if (!read_status_code(response, r.status)) return false;
  PyRef elapsed = attribute(response, "elapsed");
  return elapsed && convert_seconds(elapsed.get(), r.elapsed) &&
         read_body_attribute(response, r.body) &&
         extract_headers(response, Leniency::Strict, r.headers);
}

// What a reader reads of a request after its method.
struct RequestParts {
  std::string url;
  http::CaseInsensitiveHeaders headers;
  std::optional<std::string> body;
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
  RequestParts parts;
  if (!read_request(parts)) return false;
  http::RecordedRequest recorded;
  if (!build_recorded_request(*method, parts.url, std::move(parts.body), std::move(parts.headers),
                              kInvalidUrlPrefix, recorded)) {
    return false;
  }
  std::optional<core::RecordedResponse> received;
  if (response && !read_response(received.emplace())) return false;
  return finish(std::move(recorded), std::move(received), timestamp, out);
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
  std::string key;
  std::string name;
  std::string value;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (!PyTuple_Check(item.get()) || PyTuple_GET_SIZE(item.get()) != 2) continue;
    PyObject* k = PyTuple_GET_ITEM(item.get(), 0);
    PyObject* v = PyTuple_GET_ITEM(item.get(), 1);
    if (!PyUnicode_Check(k) || !PyUnicode_Check(v)) continue;
    if (!lossy_text(k, key) || !lossy_text(v, value)) return false;
    if (!map_name(key, name)) continue;
    out.insert(name, value);
  }
  return !PyErr_Occurred();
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

// A werkzeug request body read again from the start of its input stream, which the test client
// keeps in memory: after the view read the body, `get_data()` has nothing left (or raises).
// `found` is false when the stream cannot seek.
bool werkzeug_stream_body(PyObject* request, bool& found, std::string& out) {
  found = false;
  PyRef environ = attribute(request, "environ");
  if (!environ) return false;
  PyRef stream = PyRef::steal(PyMapping_GetItemString(environ.get(), "wsgi.input"));
  if (!stream) return false;
  PyRef seekable = call_method(stream.get(), "seekable");
  if (!seekable) return false;
  const int can_seek = PyObject_IsTrue(seekable.get());
  if (can_seek <= 0) return can_seek == 0;

  // Beyond CONTENT_LENGTH the stream holds no part of this request.
  Py_ssize_t length = -1;
  PyRef declared = PyRef::steal(PyMapping_GetItemString(environ.get(), "CONTENT_LENGTH"));
  if (!declared) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return false;
    PyErr_Clear();
  } else if (PyUnicode_Check(declared.get())) {
    std::string_view text;
    if (!text_of(declared.get(), text)) return false;
    Py_ssize_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error == std::errc() && end == text.data() + text.size() && n >= 0) length = n;
  }

  PyRef position = call_method(stream.get(), "tell");
  if (!position || !call_method(stream.get(), "seek", 0)) return false;
  PyRef data = length < 0 ? call_method(stream.get(), "read")
                          : call_method(stream.get(), "read", length);
  if (!data) return false;
  // The stream is left where it was, for whoever reads it next.
  if (!PyRef::steal(PyObject_CallMethod(stream.get(), "seek", "O", position.get()))) return false;
  if (!convert_byte_sequence(data.get(), out)) return false;
  found = true;
  return true;
}

// The body of a werkzeug request or test response through `get_data()`: a raising call means no
// body.
bool werkzeug_get_data(PyObject* object, Leniency leniency, std::optional<std::string>& out) {
  out.reset();
  PyRef data = call_method(object, "get_data");
  if (!data) return drop_ordinary_exception();
  return test_client_body(data.get(), leniency, out);
}

bool werkzeug_request_body(PyObject* request, Leniency leniency,
                           std::optional<std::string>& out) {
  bool found = false;
  std::string bytes;
  if (werkzeug_stream_body(request, found, bytes)) {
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
  return werkzeug_get_data(request, leniency, out);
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
                            Leniency leniency, std::optional<core::Interaction>& out) {
  auto read_request = [&](RequestParts& parts) {
    if (!text_attribute(request, "url", parts.url) ||
        !extract_headers(request, leniency, parts.headers)) {
      return false;
    }
    PyRef body = attribute(request, "body");
    return body && requests_body(body.get(), leniency, parts.body);
  };
  auto read_response = [&](core::RecordedResponse& r) {
    return read_status_code(response, r.status) && read_elapsed(response, r.elapsed) &&
           read_content(response, leniency, r.body) &&
           extract_headers(response, leniency, r.headers);
  };
  return read_exchange(request, response, timestamp, leniency, read_request, read_response, out);
}

bool read_httpx_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                         HttpxResponseState state, Leniency leniency,
                         std::optional<core::Interaction>& out) {
  auto read_request = [&](RequestParts& parts) {
    PyRef url = attribute(request, "url");
    if (!url) return false;
    PyRef url_text = call_method(url.get(), "__str__");
    if (!url_text || !convert_text(url_text.get(), parts.url) ||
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
    if (readable && !read_content(response, leniency, r.body)) return false;
    return extract_headers(response, leniency, r.headers);
  };
  return read_exchange(request, response, timestamp, leniency, read_request, read_response, out);
}

bool read_werkzeug_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                            float elapsed, Leniency leniency,
                            std::optional<core::Interaction>& out) {
  auto read_request = [&](RequestParts& parts) {
    std::string path;
    if (!text_attribute(request, "path", path)) return false;
    // The mount point of the application is part of the URL the client asked for.
    std::string root;
    PyRef root_object = attribute(request, "script_root");
    if (!root_object) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
      PyErr_Clear();
    } else if (!convert_text(root_object.get(), root)) {
      return false;
    }
    PyRef query_object = attribute(request, "query_string");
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
    parts.url = test_server_url(kWerkzeugTestHost, root, path, query);

    PyRef headers = attribute(request, "headers");
    auto same_name = [](std::string_view key, std::string& name) {
      name.assign(key);
      return true;
    };
    return headers && insert_text_pairs(headers.get(), same_name, parts.headers) &&
           werkzeug_request_body(request, leniency, parts.body);
  };
  auto read_response = [&](core::RecordedResponse& r) {
    r.elapsed = elapsed;
    return read_status_code(response, r.status) &&
           werkzeug_get_data(response, leniency, r.body) &&
           extract_headers(response, leniency, r.headers);
  };
  return read_exchange(request, response, timestamp, leniency, read_request, read_response, out);
}

bool read_django_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                          float elapsed, Leniency leniency,
                          std::optional<core::Interaction>& out) {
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
    parts.url = test_server_url(kDjangoTestHost, "", path, query);

    meta = attribute(request, "META");
    if (!meta || !insert_text_pairs(meta.get(), django_header_name, parts.headers)) return false;
    // After a view parsed a multipart body Django refuses to give the raw body again.
    PyRef body = attribute(request, "body");
    if (!body) return drop_ordinary_exception();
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
      } else if (!test_client_body(content.get(), leniency, r.body)) {
        return false;
      }
    }
    return extract_headers(response, leniency, r.headers);
  };
  return read_exchange(request, response, timestamp, leniency, read_request, read_response, out);
}

bool read_plain_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                         std::optional<core::Interaction>& out) {
  auto read_request = [&](RequestParts& parts) {
    return text_attribute(request, "url", parts.url) &&
           extract_headers(request, Leniency::Strict, parts.headers) &&
           read_body_attribute(request, parts.body);
  };
  auto read_response = [&](core::RecordedResponse& r) { return read_plain_response(response, r); };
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
  if (response.get() != Py_None && !read_plain_response(response.get(), received.emplace())) {
    return false;
  }
  PyRef timestamp = attribute(item, "timestamp");
  if (!timestamp) return false;
  double time = 0.0;
  if (!extract_timestamp(timestamp.get(), time)) return false;
  out = core::Interaction{std::move(recorded), std::move(received), time};
  return true;
}

bool record_into_map(CoverageMapObject& map, core::Interaction interaction) {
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
                              PyObject* timestamp, Leniency leniency) {
  std::optional<core::Interaction> interaction;
  return record_read(
      map, read_requests_exchange(request, response, timestamp, leniency, interaction),
      interaction);
}

bool record_httpx_exchange(CoverageMapObject& map, PyObject* request, PyObject* response,
                           PyObject* timestamp, HttpxResponseState state, Leniency leniency) {
  std::optional<core::Interaction> interaction;
  return record_read(
      map, read_httpx_exchange(request, response, timestamp, state, leniency, interaction),
      interaction);
}

bool record_werkzeug_exchange(CoverageMapObject& map, PyObject* request, PyObject* response,
                              PyObject* timestamp, float elapsed, Leniency leniency) {
  std::optional<core::Interaction> interaction;
  return record_read(
      map, read_werkzeug_exchange(request, response, timestamp, elapsed, leniency, interaction),
      interaction);
}

bool record_django_exchange(CoverageMapObject& map, PyObject* request, PyObject* response,
                            PyObject* timestamp, float elapsed, Leniency leniency) {
  std::optional<core::Interaction> interaction;
  return record_read(
      map, read_django_exchange(request, response, timestamp, elapsed, leniency, interaction),
      interaction);
}

}  // namespace quorvela::python
