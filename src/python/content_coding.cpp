// src/python/content_coding.cpp: the content codings a response body still carries, decoded with
// Python's zlib and, where it can be imported, brotli.
#include "python/content_coding.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "python/binding.h"

namespace quorvela::python {

namespace {

// What one decoding step came to: the decoded bytes, a body that does not decode (or decodes to
// too much), or an exception that must pass.
enum class Step : std::uint8_t { Decoded, Undecodable, Failed };

// After a call that raised: memory that ran out and what is no ordinary exception pass; any other
// error (zlib.error, brotli.error, a decoder that refuses its input) means "does not decode".
Step undecodable_unless_fatal() {
  if (PyErr_ExceptionMatches(PyExc_MemoryError) || !PyErr_ExceptionMatches(PyExc_Exception)) {
    return Step::Failed;
  }
  PyErr_Clear();
  return Step::Undecodable;
}

// After a call that raised where an ordinary failure means "nothing there": true with the error
// dropped, false for what must pass.
bool dropped_unless_fatal() { return undecodable_unless_fatal() != Step::Failed; }

// The attribute `name` of `object` as a bool, -1 with an exception set.
int bool_attribute(PyObject* object, const char* name) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(object, name));
  return value ? PyObject_IsTrue(value.get()) : -1;
}

Py_ssize_t bytes_size(PyObject* bytes) { return PyBytes_Check(bytes) ? PyBytes_GET_SIZE(bytes) : -1; }

// One zlib stream of `input` (a bytes-like object) with `wbits`, decoded to at most `budget`
// bytes: the output in `out`, what follows the stream in `rest`. A stream that breaks off, or that
// would decode to more than `budget`, does not decode.
Step inflate_stream(PyObject* zlib, PyObject* input, int wbits, std::size_t budget, PyRef& out,
                    PyRef& rest) {
  PyRef decoder = PyRef::steal(PyObject_CallMethod(zlib, "decompressobj", "i", wbits));
  if (!decoder) return undecodable_unless_fatal();
  out = PyRef::steal(PyObject_CallMethod(decoder.get(), "decompress", "On", input,
                                         static_cast<Py_ssize_t>(budget + 1)));
  if (!out) return undecodable_unless_fatal();
  const Py_ssize_t size = bytes_size(out.get());
  if (size < 0 || static_cast<std::size_t>(size) > budget) return Step::Undecodable;
  const int ended = bool_attribute(decoder.get(), "eof");
  if (ended < 0) return undecodable_unless_fatal();
  if (!ended) return Step::Undecodable;
  rest = PyRef::steal(PyObject_GetAttrString(decoder.get(), "unused_data"));
  if (!rest) return undecodable_unless_fatal();
  return Step::Decoded;
}

constexpr int kMaxWindowBits = 15;

// gzip: one member after another, as a writer may concatenate them; bytes after a member that
// start no other are left, as the HTTP clients leave them.
Step gunzip(PyObject* zlib, PyObject* input, std::size_t budget, PyRef& out) {
  std::vector<PyRef> members;
  std::size_t total = 0;
  PyRef next = PyRef::borrow(input);
  while (true) {
    PyRef member;
    PyRef rest;
    const Step step = inflate_stream(zlib, next.get(), 16 + kMaxWindowBits, budget - total,
                                     member, rest);
    if (step != Step::Decoded) return step;
    total += static_cast<std::size_t>(PyBytes_GET_SIZE(member.get()));
    members.push_back(std::move(member));
    const Py_ssize_t left = bytes_size(rest.get());
    if (left < 2 || PyBytes_AS_STRING(rest.get())[0] != '\x1f' ||
        PyBytes_AS_STRING(rest.get())[1] != '\x8b') {
      break;
    }
    next = std::move(rest);
  }
  if (members.size() == 1) {
    out = std::move(members.front());
    return Step::Decoded;
  }
  out = PyRef::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total)));
  if (!out) return Step::Failed;
  char* at = PyBytes_AS_STRING(out.get());
  for (const PyRef& member : members) {
    const Py_ssize_t size = PyBytes_GET_SIZE(member.get());
    std::copy_n(PyBytes_AS_STRING(member.get()), size, at);
    at += size;
  }
  return Step::Decoded;
}

// deflate: the zlib format HTTP names (a two-byte header: method 8, a multiple of 31), or the bare
// deflate stream that some servers send instead, which the HTTP clients take too.
Step inflate(PyObject* zlib, PyObject* input, std::string_view bytes, std::size_t budget,
             PyRef& out) {
  const bool wrapped = bytes.size() >= 2 && (static_cast<unsigned char>(bytes[0]) & 0x0f) == 8 &&
                       (static_cast<unsigned char>(bytes[0]) * 256u +
                        static_cast<unsigned char>(bytes[1])) % 31 == 0;
  PyRef rest;
  return inflate_stream(zlib, input, wrapped ? kMaxWindowBits : -kMaxWindowBits, budget, out,
                        rest);
}

// br with the brotli module's Decompressor. Its releases from 1.2 bound the output of a call;
// earlier ones are fed a byte at a time (a byte of input decodes to a bounded amount), so that a
// body that inflates without end stops soon after the budget as well.
Step unbrotli(PyObject* brotli, PyObject* input, std::string_view bytes, std::size_t budget,
              PyRef& out) {
  PyRef decoder = PyRef::steal(PyObject_CallMethod(brotli, "Decompressor", nullptr));
  if (!decoder) return undecodable_unless_fatal();
  const int bounded = PyObject_HasAttrString(decoder.get(), "can_accept_more_data");
  if (bounded) {
    PyRef process = PyRef::steal(PyObject_GetAttrString(decoder.get(), "process"));
    PyRef limit = PyRef::steal(PyLong_FromSize_t(budget + 1));
    PyRef keywords = PyRef::steal(PyDict_New());
    PyRef args = PyRef::steal(PyTuple_Pack(1, input));
    if (!process || !limit || !keywords || !args ||
        PyDict_SetItemString(keywords.get(), "output_buffer_limit", limit.get()) < 0) {
      return undecodable_unless_fatal();
    }
    out = PyRef::steal(PyObject_Call(process.get(), args.get(), keywords.get()));
    if (!out) return undecodable_unless_fatal();
    const Py_ssize_t size = bytes_size(out.get());
    if (size < 0 || static_cast<std::size_t>(size) > budget) return Step::Undecodable;
  } else {
    PyRef pieces = PyRef::steal(PyList_New(0));
    if (!pieces) return Step::Failed;
    std::size_t total = 0;
    for (const char& byte : bytes) {
      PyRef piece = PyRef::steal(
          PyObject_CallMethod(decoder.get(), "process", "y#", &byte, Py_ssize_t{1}));
      if (!piece) return undecodable_unless_fatal();
      const Py_ssize_t size = bytes_size(piece.get());
      if (size < 0) return Step::Undecodable;
      total += static_cast<std::size_t>(size);
      if (total > budget) return Step::Undecodable;
      if (size > 0 && PyList_Append(pieces.get(), piece.get()) < 0) return Step::Failed;
    }
    PyRef empty = PyRef::steal(PyBytes_FromStringAndSize(nullptr, 0));
    out = empty ? PyRef::steal(PyObject_CallMethod(empty.get(), "join", "O", pieces.get()))
                : PyRef();
    if (!out) return Step::Failed;
  }
  const int finished = bool_attribute(decoder.get(), "is_finished");
  if (finished < 0) return undecodable_unless_fatal();
  return finished ? Step::Decoded : Step::Undecodable;
}

// Adds the texts of the str items of `items` (any iterable; its dict keys for a dict) in lower case.
// Anything unreadable adds nothing.
bool add_coding_names(PyObject* items, std::vector<std::string>& out) {
  PyRef iterator = PyRef::steal(PyObject_GetIter(items));
  if (!iterator) return dropped_unless_fatal();
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    std::string_view text;
    if (!PyUnicode_Check(item.get()) || !text_of(item.get(), text)) {
      PyErr_Clear();
      continue;
    }
    std::string name(text);
    for (char& c : name) c = base::ascii_lower(c);
    out.push_back(std::move(name));
  }
  return !PyErr_Occurred() || dropped_unless_fatal();
}

// The codings the client of `response` decodes itself. urllib3, under `requests`, lists them on
// its response class (CONTENT_DECODERS: gzip, x-gzip, deflate, and br or zstd where their modules
// are installed); a `requests` response over anything else had its bytes read as they came. httpx
// keeps a table of its decoders beside its models; every release decodes gzip and deflate.
bool codings_decoded_by(PyObject* response, ClientDecoding client, std::vector<std::string>& out) {
  if (client == ClientDecoding::Requests) {
    PyRef raw = PyRef::steal(PyObject_GetAttrString(response, "raw"));
    PyRef decoders = raw ? PyRef::steal(PyObject_GetAttrString(raw.get(), "CONTENT_DECODERS"))
                         : PyRef();
    if (!decoders) return dropped_unless_fatal();
    return add_coding_names(decoders.get(), out);
  }
  PyRef module_name = PyRef::steal(
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(response)), "__module__"));
  std::string_view text;
  if (module_name && PyUnicode_Check(module_name.get()) && text_of(module_name.get(), text)) {
    const std::string table = std::string(text.substr(0, text.find('.'))) + "._decoders";
    PyRef module;
    if (!imported_module(table.c_str(), module)) return false;
    PyRef decoders =
        module ? PyRef::steal(PyObject_GetAttrString(module.get(), "SUPPORTED_DECODERS")) : PyRef();
    if (decoders) return add_coding_names(decoders.get(), out);
  }
  PyErr_Clear();
  out = {"gzip", "deflate"};
  return true;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

// `headers` without Content-Encoding.
void drop_content_encoding(http::CaseInsensitiveHeaders& headers) {
  http::CaseInsensitiveHeaders kept;
  for (const auto& [name, value] : headers) {
    if (!http::FoldedNameEqual{}(name, "content-encoding")) kept.insert(name, value);
  }
  headers = std::move(kept);
}

}  // namespace

bool decode_response_body(PyObject* response, ClientDecoding client,
                          core::RecordedResponse& r) {
  if (!r.body) return true;
  const auto header = r.headers.get("content-encoding");
  if (!header) return true;
  std::vector<std::string> codings = http::content_codings(*header);
  if (codings.empty()) return true;
  if (client != ClientDecoding::None) {
    std::vector<std::string> decoded;
    if (!codings_decoded_by(response, client, decoded)) return false;
    std::erase_if(codings, [&](const std::string& c) { return contains(decoded, c); });
  }
  if (codings.empty()) {
    drop_content_encoding(r.headers);
    return true;
  }
  // The codings are undone from the last applied; the first that cannot be leaves everything.
  std::string_view bytes = *r.body;
  PyRef current = PyRef::steal(PyMemoryView_FromMemory(
      const_cast<char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size()), PyBUF_READ));
  if (!current) return false;
  for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
    const bool gzip = *coding == "gzip" || *coding == "x-gzip";
    PyRef module;
    if (gzip || *coding == "deflate") {
      module = PyRef::steal(PyImport_ImportModule("zlib"));
    } else if (*coding == "br") {
      module = PyRef::steal(PyImport_ImportModule("brotli"));
    } else {
      return true;
    }
    if (!module) return dropped_unless_fatal();
    PyRef decoded;
    const Step step =
        gzip                   ? gunzip(module.get(), current.get(), kMaxDecodedBody, decoded)
        : *coding == "deflate" ? inflate(module.get(), current.get(), bytes, kMaxDecodedBody, decoded)
                               : unbrotli(module.get(), current.get(), bytes, kMaxDecodedBody,
                                          decoded);
    if (step != Step::Decoded) return step == Step::Undecodable;
    current = std::move(decoded);
    bytes = std::string_view(PyBytes_AS_STRING(current.get()),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(current.get())));
  }
  r.body = core::BodyBytes(std::string(bytes));
  drop_content_encoding(r.headers);
  return true;
}

}  // namespace quorvela::python
