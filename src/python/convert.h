// Conversions of foreign request and response attributes into the fields of a recorded exchange.
//
// Client libraries hand over objects of their own types; the recorders read them by duck typing,
// one attribute at a time, and convert each value at once with the functions below. Every
// function follows the C API convention: false means a Python exception is set and `out` is
// unspecified. None of them touches a CoverageMap, so a failed conversion leaves no trace.
//
// Type errors use the binding layer's text "'{}' object is not an instance of '{}'" (see
// raise_not_instance) with the expected name each function gives.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "http/methods.h"

namespace quorvela::python {

// How a recorder treats values a client library may legitimately hold but the recorder cannot
// use. Strict: the documented errors. Tolerant (the hooks and wrappers that ride along a user's
// call, which must never break it): bytes header names and values are read as Latin-1, and a
// body that cannot be read is recorded as absent.
enum class Leniency : std::uint8_t { Strict, Tolerant };

// The headers of `object` (its attribute `headers`): an exact dict is read directly; anything
// else must have a method `items` (else TypeError "Expected a dictionary for `headers`
// attribute") whose pairs are merged into a new dict, a later key replacing an earlier one. Names
// and values must be exactly str (TypeError with "str"); lone surrogates become U+FFFD. A name
// equal to an earlier one under case folding replaces its value. The dict is walked one entry at
// a time inside its critical section; a size change during the walk is the panic "dictionary
// changed size during iteration" (or "dictionary keys changed during iteration").
bool extract_headers(PyObject* object, Leniency leniency, http::CaseInsensitiveHeaders& out);

// An exact float, or an exact int widened to float (OverflowError when too large). Anything else,
// bool and subclasses included: TypeError with "int".
bool extract_timestamp(PyObject* value, double& out);

// The wall clock as seconds since the UNIX epoch; a clock before the epoch is the panic
// "SystemTime before UNIX EPOCH".
bool now_timestamp(double& out);

// A body value: None absent; bytes or bytearray (or subclasses) its bytes, empty included; str
// (or subclass) its UTF-8; bool or NumPy bool "true"/"false"; anything else its str() as UTF-8
// (errors of str() and of the encoding propagate).
bool convert_body_value(PyObject* value, std::optional<std::string>& out);

// convert_body_value of the attribute `body` of `object` (a request or a response).
bool read_body_attribute(PyObject* object, std::optional<std::string>& out);

// The attribute `status_code` through the index protocol (the interpreter's TypeError for a
// non-integer); outside 0..65535 OverflowError "out of range integral type conversion attempted".
bool read_status_code(PyObject* response, std::uint16_t& out);

// A number of seconds: an exact float directly, anything else through float() (its TypeError
// propagates); narrowed to the nearest 32-bit float (1e39 becomes infinity).
bool convert_seconds(PyObject* value, float& out);

// A str (or subclass) as owned UTF-8 text; anything else TypeError with "str".
bool convert_text(PyObject* value, std::string& out);

// The UTF-8 text of a str (or subclass) whose lone surrogates become U+FFFD: for header texts,
// which may come from anywhere and should not fail an exchange.
bool lossy_text(PyObject* text, std::string& out);

// The same as a view: of the str's own UTF-8 form when it has one (valid while the str lives and
// is not changed), else of `scratch`, which holds the repaired text.
bool lossy_text_view(PyObject* text, std::string& scratch, std::string_view& out);

// bytes and bytearray (or subclasses) copied, a bytearray inside its critical section; str
// refused; any other sequence item by item, each an integer 0..255 (OverflowError "out of range
// integral type conversion attempted" outside); anything else TypeError with "Sequence".
bool convert_byte_sequence(PyObject* value, std::string& out);

// The attribute `method` of `request` as text, parsed. A text naming no method: with Strict,
// ValueError with the invalid-method text; with Tolerant, success with `out` empty, meaning the
// exchange is skipped.
bool read_method(PyObject* request, Leniency leniency, std::optional<http::Method>& out);

// The recorded request of the converted parts. User name and password in the URL are dropped so
// no credential is stored. A URL that does not parse: ValueError `url_error_prefix` followed by
// the parser's error text.
bool build_recorded_request(http::Method method, std::string_view url,
                            std::optional<std::string> body, http::CaseInsensitiveHeaders headers,
                            const char* url_error_prefix, http::RecordedRequest& out);

// The URL part of build_recorded_request: `url` parsed into `out`, credentials dropped.
bool parse_request_url(std::string_view url, const char* url_error_prefix, url::Url& out);

// The prefixes of that ValueError: readers and `record`, and the explicit list recorder.
inline constexpr const char* kInvalidUrlPrefix = "Invalid URL: ";
inline constexpr const char* kInvalidRequestUrlPrefix = "Invalid request URL: ";

// The OverflowError text of an integer outside its target type.
inline constexpr const char* kOutOfRange = "out of range integral type conversion attempted";

}  // namespace quorvela::python
