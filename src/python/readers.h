// Exchange readers: one client library's request and response objects in, one recorded
// interaction out.
//
// Each reader reads the attributes it needs in a fixed order and converts each value at once
// (python/convert.h). Everything is read before the map is touched, so a reader that fails leaves
// the map as it was; `record_into_map` then takes the map exclusively only to hand over the
// finished interaction.
//
// Inputs: `request` any object; `response` null when the exchange has none (nothing of a response
// is read then); `timestamp` null for "now" (taken after everything else was read). The test-
// client readers also take the elapsed seconds their caller measured.
//
// Every function follows the C API convention: false means a Python exception is set. On success
// `out` holds the interaction, or is empty when Tolerant leniency skipped an exchange whose method
// is none of the nine.
//
// `body_keeper`: when given, a response body the library holds as a bytes object is borrowed, not
// copied, and `*body_keeper` holds that object; it must outlive the recording of `out` (declare
// it before `out`). Without it every body is copied.
//
// A response body read is handed to decode_response_body (python/content_coding.h) with what its
// library decodes itself: the recorded body is the content, decoded where it came coded.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/recording/interaction.h"
#include "python/binding.h"
#include "python/convert.h"
#include "python/coverage_map.h"

namespace quorvela::python {

// The hosts of the simulated servers in test-client URLs: werkzeug's test client serves
// "localhost", Django's test client names its server "testserver".
inline constexpr std::string_view kWerkzeugTestHost = "localhost";
inline constexpr std::string_view kDjangoTestHost = "testserver";

// "http://{host}{root}{path}" and "?{query}" when the query is not empty. `root` and `path` are
// decoded texts: "%", "?", "#" and every byte outside the URL path set are percent-encoded, so a
// path segment holding "?" stays in the path.
std::string test_server_url(std::string_view host, std::string_view root, std::string_view path,
                            std::string_view query);

// `requests`: the prepared request (method, url, headers, body: None, bytes or str) and the
// response (status_code, elapsed.total_seconds(), content: None or exactly bytes, headers). A
// `streamed` response's body belongs to the caller: it is not read and the body is absent.
bool read_requests_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                            Leniency leniency, std::optional<core::Interaction>& out,
                            bool streamed = false, PyRef* body_keeper = nullptr);

// Whether an httpx reading must read the response body itself (the sync hook runs before the
// client read it) or finds it read already (the async hook awaited `aread()` first).
enum class HttpxResponseState : std::uint8_t { ReadFirst, AlreadyRead };

// `httpx`: method, str(url), headers, request.read() then content; status_code, (read(),)
// elapsed.total_seconds(), (read(),) content, headers.
bool read_httpx_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                         HttpxResponseState state, Leniency leniency,
                         std::optional<core::Interaction>& out, PyRef* body_keeper = nullptr);

// werkzeug (and Flask) test client: the URL of the werkzeug test host from script_root, path and
// query_string (bytes, decoded leniently); headers from request.headers.items() (pairs of two
// texts; anything else skipped, a failing items() means no headers); the body from the rewound
// wsgi.input up to CONTENT_LENGTH, else get_data(); an empty body is absent. The response:
// status_code, headers, get_data(), and `elapsed`. A `streamed` response (the call asked for it
// unbuffered), or one whose iterable is no list yet and whose length no Content-Length declares,
// is the test's to read: its body is not read and is absent.
bool read_werkzeug_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                            float elapsed, Leniency leniency,
                            std::optional<core::Interaction>& out, PyRef* body_keeper = nullptr,
                            bool streamed = false);

// Django test client (sync and async): the URL of the Django test host from path and
// META["QUERY_STRING"] (KeyError propagates; a non-text gives no query); headers from the META
// keys HTTP_* (rest of the key, "_" as "-") and CONTENT_TYPE, CONTENT_LENGTH; body from
// request.body, or, when a view consumed the stream (a multipart form), from the test client's
// payload that the response's `request` dict holds (absent when there is none). The response:
// status_code, content (absent for a streaming response, whose iterator is never touched),
// headers, and `elapsed`. Empty bodies are absent.
bool read_django_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                          float elapsed, Leniency leniency,
                          std::optional<core::Interaction>& out, PyRef* body_keeper = nullptr);

// A plain exchange as `CoverageMap.record` takes it: request `method`, `url` (a str, no
// __str__), headers and `body` (any value, see convert_body_value); response (may be null)
// `status_code`, `elapsed` (a number of seconds), `body`, headers. Always strict.
bool read_plain_exchange(PyObject* request, PyObject* response, PyObject* timestamp,
                         std::optional<core::Interaction>& out, PyRef* body_keeper = nullptr);

// One interaction object of the API-testing tool, recorded with `method`: `request` (`url`
// exactly a str, `body`, headers), `response` (None, or `status_code`, `elapsed`, `body`,
// headers) and `timestamp` (required). A URL that does not parse raises ValueError
// "Invalid request URL: ...".
bool read_brevantis_interaction(PyObject* item, http::Method method, core::Interaction& out);

// Takes `map` exclusively and records `interaction`. A map held on another thread is waited for
// (with the thread state detached); one held by the calling thread itself raises RuntimeError
// "Already borrowed" and records nothing. The map is released on every path; a
// broken invariant inside the recorder leaves as a C++ exception for the caller's `guarded`.
bool record_into_map(CoverageMapObject& map, core::Interaction&& interaction);

// Each reader followed by record_into_map: what the hooks, wrappers and plugins call. An exchange
// that Tolerant leniency skipped records nothing and succeeds.
bool record_requests_exchange(CoverageMapObject& map, PyObject* request, PyObject* response,
                              PyObject* timestamp, Leniency leniency, bool streamed = false);
bool record_httpx_exchange(CoverageMapObject& map, PyObject* request, PyObject* response,
                           PyObject* timestamp, HttpxResponseState state, Leniency leniency);
bool record_werkzeug_exchange(CoverageMapObject& map, PyObject* request, PyObject* response,
                              PyObject* timestamp, float elapsed, Leniency leniency,
                              bool streamed = false);
bool record_django_exchange(CoverageMapObject& map, PyObject* request, PyObject* response,
                            PyObject* timestamp, float elapsed, Leniency leniency);

}  // namespace quorvela::python
