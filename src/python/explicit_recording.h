// The CoverageMap methods that record exchanges handed over explicitly, without a client
// integration: `record` (one request and response of any library, read through generic attribute
// names and routed by URL) and `record_brevantis_interactions` (the API-testing tool's
// interactions, recorded against a named operation, answered with the coverage events they
// raised).
//
// Both take the map exclusively as soon as their arguments are bound and hold it until they
// return, released on every path; a busy map raises RuntimeError "Already borrowed". Every value
// is read and converted before anything is recorded, so a failure leaves the map as it was.
#pragma once

#include <Python.h>

namespace quorvela::python {

inline constexpr const char* kRecordDoc =
    "record($self, request, response, timestamp=None)\n--\n\n";
inline constexpr const char* kRecordBrevantisInteractionsDoc =
    "record_brevantis_interactions($self, method, path, interactions)\n--\n\n";

// record(request, response, timestamp=None) -> None. `response` None records the request alone;
// `timestamp` None means now.
PyObject* coverage_map_record(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                              PyObject* kwnames);

// record_brevantis_interactions(method, path, interactions) -> list of (key, kind) tuples, kind
// "valid", "invalid" or "skipped". `method` and `path` are texts, `interactions` a list. Any
// failure while building item i raises ValueError "Error parsing interaction at index {i}:
// {type}: {text}" and records none of the list.
PyObject* coverage_map_record_brevantis_interactions(PyObject* self, PyObject* const* args,
                                                     Py_ssize_t nargsf, PyObject* kwnames);

}  // namespace quorvela::python
