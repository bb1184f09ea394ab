// Response bodies that reach a reader still under a content coding (the test clients hand over
// what the application wrote, gzip-compressed by its middleware and all): decoded here for
// tracing, the client's own response left as it is.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "core/recording/interaction.h"

namespace quorvela::python {

// Who decoded a response's codings before its body reached the reader: the test clients and a
// plain `record` hand the bytes over as the application wrote them; `requests` (through urllib3)
// and `httpx` decode the codings they know, and leave the others.
enum class ClientDecoding : std::uint8_t { None, Requests, Httpx };

// The most a body may decode to; a body that would decode to more counts as not decodable, so a
// small body that inflates without end costs no more than this.
inline constexpr std::size_t kMaxDecodedBody = std::size_t{64} << 20;

// Decodes `r.body` under the codings its Content-Encoding header names, last applied first, when
// its client left them: "gzip" and "x-gzip", "deflate" (zlib or raw), "br" where the brotli module
// can be imported. When every coding named was decoded, by the client or here, the body becomes
// the decoded bytes and the header is dropped, so the recorded response reads as one sent without
// a coding. Otherwise (a coding that cannot be decoded here, bytes that do not decode, more than
// kMaxDecodedBody) body and header stay as they are, and the recording counts the body without
// reading it. Without the header, or without a body, nothing is done. `response` is the client's
// response object, asked which codings its client decoded (only when the header names one).
// False with an exception set only for what must pass: memory that ran out, an interrupt.
bool decode_response_body(PyObject* response, ClientDecoding client,
                          core::RecordedResponse& r);

}  // namespace quorvela::python
