// src/python/convert.cpp: the attribute conversions shared by every recorder (headers, times,
// bodies, status codes, seconds, texts, byte sequences, the method and the recorded request).
#include "python/convert.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/per_thread.h"
#include "python/binding.h"
#include "url/percent.h"
#include "url/url.h"

namespace quorvela::python {

namespace {

// The attribute names read from every exchange, in the order of `AttributeName`.
constexpr const char* kAttributeNames[] = {"items",  "headers", "body",  "status_code",
                                           "method", "_store",  "_list", "_encoding"};
enum AttributeName : std::size_t {
  kItems,
  kHeaders,
  kBody,
  kStatusCode,
  kMethod,
  kStore,
  kList,
  kEncodingKept
};
InternedNames attribute_names(kAttributeNames);

// The attribute `name` of `object` (null with an exception set).
PyRef read_attribute(PyObject* object, AttributeName name) {
  PyObject* const* names = attribute_names.get();
  return PyRef::steal(names ? PyObject_GetAttr(object, names[name]) : nullptr);
}

std::string_view bytes_view(PyObject* bytes) {
  return std::string_view(PyBytes_AS_STRING(bytes),
                          static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
}

// Latin-1 maps each byte to the code point of the same number.
void append_latin1_as_utf8(std::string_view in, std::string& out) {
  for (const char c : in) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
}

// A header name or value: exactly a str, or with Tolerant leniency bytes read as Latin-1. `out`
// views the str's own UTF-8 form (valid while the str lives) or, when the text needed converting,
// `scratch`.
bool header_text(PyObject* value, Leniency leniency, std::string& scratch,
                 std::string_view& out) {
  if (PyUnicode_CheckExact(value)) return lossy_text_view(value, scratch, out);
  if (leniency == Leniency::Tolerant && PyBytes_Check(value)) {
    scratch.clear();
    append_latin1_as_utf8(bytes_view(value), scratch);
    out = scratch;
    return true;
  }
  raise_not_instance(value, "str");
  return false;
}

// The (name, value) header pair of two objects, inserted into `out`.
struct HeaderPair {
  std::string name_scratch;
  std::string value_scratch;

  bool insert(PyObject* name, PyObject* value, Leniency leniency,
              http::CaseInsensitiveHeaders& out) {
    std::string_view n;
    std::string_view v;
    if (!header_text(name, leniency, name_scratch, n) ||
        !header_text(value, leniency, value_scratch, v)) {
      return false;
    }
    out.insert(n, v);
    return true;
  }
};

// The dictionary whose entries are the headers: the attribute itself when it is exactly a dict,
// else a new one filled from its `items()`.
PyRef headers_dict(PyObject* headers) {
  if (PyDict_CheckExact(headers)) return PyRef::borrow(headers);
  PyRef items = read_attribute(headers, kItems);
  if (!items) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      PyErr_SetString(PyExc_TypeError, "Expected a dictionary for `headers` attribute");
    }
    return PyRef();
  }
  PyRef pairs = PyRef::steal(PyObject_CallNoArgs(items.get()));
  if (!pairs) return PyRef();
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || PyDict_MergeFromSeq2(dict.get(), pairs.get(), 1) < 0) return PyRef();
  return dict;
}

// Drops an AttributeError (true); any other exception stays (false).
bool drop_attribute_error() {
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
  PyErr_Clear();
  return true;
}

bool index_in_range(PyObject* value, long low, long high, long& out) {
  PyRef index = PyRef::steal(PyNumber_Index(value));
  if (!index) return false;
  int overflow = 0;
  const long n = PyLong_AsLongAndOverflow(index.get(), &overflow);
  if (n == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || n < low || n > high) {
    PyErr_SetString(PyExc_OverflowError, kOutOfRange);
    return false;
  }
  out = n;
  return true;
}

}  // namespace

namespace {

// A class of a client library, known by its name and module, remembered once an object has
// shown it (a later check is one pointer comparison). The last class of the same name from
// another module is remembered too (the Headers of httpx and of werkzeug), so that objects of it
// are turned away without reading its module again. That one is kept by address alone: a class
// made later at the same address is turned away as well, which only costs the caller its fast
// path, whose result the general one gives too.
class KnownClass {
 public:
  constexpr KnownClass(const char* name, const char* module) noexcept
      : name_(name), module_(module) {}

  // Whether `object` is exactly of this class (subclasses may read otherwise).
  bool is_type_of(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    if (PyTypeObject* known = type_.load(std::memory_order_acquire)) return type == known;
    if (std::string_view(type->tp_name) != name_ || type->tp_dict == nullptr ||
        type == namesake_.load(std::memory_order_relaxed)) {
      return false;
    }
    // The class's own `__module__`, read from its dictionary: no Python code runs.
    PyObject* module = PyDict_GetItemString(type->tp_dict, "__module__");
    std::string_view module_name;
    if (module == nullptr || !PyUnicode_Check(module) || !text_of(module, module_name)) {
      PyErr_Clear();
      return false;
    }
    if (module_name != module_) {
      namesake_.store(type, std::memory_order_relaxed);
      return false;
    }
    PyTypeObject* expected = nullptr;
    Py_INCREF(type);
    if (!type_.compare_exchange_strong(expected, type, std::memory_order_acq_rel)) {
      Py_DECREF(type);
      return type == expected;
    }
    return true;
  }

 private:
  std::string_view name_;
  std::string_view module_;
  std::atomic<PyTypeObject*> type_{nullptr};
  std::atomic<PyTypeObject*> namesake_{nullptr};  // never dereferenced
};

// requests' CaseInsensitiveDict: original name by lower-case name in `_store`, as (name, value)
// tuples in insertion order. Its `items()` yields those pairs through two Python generators.
KnownClass requests_headers_class("CaseInsensitiveDict", "requests.structures");
// werkzeug's Headers (the headers of its responses): the (name, value) tuples in `_list`, which
// its `items()` yields one by one through a generator.
KnownClass werkzeug_headers_class("Headers", "werkzeug.datastructures.headers");
// httpx's Headers (of its requests and responses): (raw name, lower-case name, value) tuples of
// bytes in `_list`. Its `items()` decodes each lower-case name and value by the object's
// `encoding` and joins the values of a name met again in a dictionary, through Python code that
// costs more than the rest of the exchange's reading.
KnownClass httpx_headers_class("Headers", "httpx");

// Calls visit(key, value) for each entry of `dict`, one entry per critical section, each held by
// new references until visited (the visit can run Python code, and another thread may change a
// caller's dict meanwhile). A size change during the walk is the panic of extract_headers.
template <typename Visit>
bool walk_dict(PyObject* dict, Visit&& visit) {
  const Py_ssize_t initial = PyDict_GET_SIZE(dict);
  Py_ssize_t position = 0;
  Py_ssize_t seen = 0;
  for (;;) {
    PyRef key;
    PyRef item;
    bool resized = false;
    Py_BEGIN_CRITICAL_SECTION(dict);
    if (PyDict_GET_SIZE(dict) != initial) {
      resized = true;
    } else {
      PyObject* k = nullptr;
      PyObject* v = nullptr;
      if (PyDict_Next(dict, &position, &k, &v)) {
        key = PyRef::borrow(k);
        item = PyRef::borrow(v);
      }
    }
    Py_END_CRITICAL_SECTION();
    if (resized) {
      raise_panic("dictionary changed size during iteration");
      return false;
    }
    if (!key) return true;
    if (++seen > initial) {
      raise_panic("dictionary keys changed during iteration");
      return false;
    }
    if (!visit(key.get(), item.get())) return false;
  }
}

// The (name, value) pairs of a requests CaseInsensitiveDict, read from its store: the pairs its
// `items()` gives, in the same order. `done` is false, with nothing inserted, when the store is
// not what that class keeps (the caller then goes through `items()`).
bool requests_headers(PyObject* headers, Leniency leniency, bool& done,
                      http::CaseInsensitiveHeaders& out) {
  done = false;
  PyRef store = read_attribute(headers, kStore);
  if (!store) return drop_attribute_error();
  if (!PyDict_Check(store.get())) return true;
  // Every entry must be a tuple of two before anything is taken, so that a store of another shape
  // falls back whole.
  bool shaped = true;
  if (!walk_dict(store.get(), [&](PyObject*, PyObject* entry) {
        shaped = shaped && PyTuple_CheckExact(entry) && PyTuple_GET_SIZE(entry) == 2;
        return true;
      })) {
    return false;
  }
  if (!shaped) return true;
  HeaderPair pair;
  if (!walk_dict(store.get(), [&](PyObject*, PyObject* entry) {
        if (!PyTuple_CheckExact(entry) || PyTuple_GET_SIZE(entry) != 2) {
          raise_panic("dictionary keys changed during iteration");
          return false;
        }
        return pair.insert(PyTuple_GET_ITEM(entry, 0), PyTuple_GET_ITEM(entry, 1), leniency, out);
      })) {
    return false;
  }
  done = true;
  return true;
}

// The items of `list`, each held by a new reference (the list may change while they are read):
// false, with `out` incomplete, as soon as one is not a tuple of `size` items that `shaped`
// accepts.
template <typename Shape>
bool tuples_of(PyObject* list, Py_ssize_t size, Shape shaped, std::vector<PyRef>& out) {
  bool all = true;
  Py_BEGIN_CRITICAL_SECTION(list);
  const Py_ssize_t n = PyList_GET_SIZE(list);
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n && all; ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    all = PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) == size && shaped(item);
    out.push_back(PyRef::borrow(item));
  }
  Py_END_CRITICAL_SECTION();
  return all;
}

// Header names in order of first appearance: index_of gives a name's place among those seen,
// size() before the call when it is new. A response has a handful of headers: scanning the names
// seen costs less than hashing them, up to a few dozen.
class DistinctNames {
 public:
  explicit DistinctNames(std::size_t expected) : hashed_(expected > kScanned) {
    names_.reserve(expected);
  }
  std::size_t index_of(std::string_view name) {
    if (!hashed_) {
      for (std::size_t k = 0; k < names_.size(); ++k) {
        if (names_[k] == name) return k;
      }
      names_.push_back(name);
      return names_.size() - 1;
    }
    const auto [at, added] = index_.emplace(name, names_.size());
    if (added) names_.push_back(name);
    return at->second;
  }

 private:
  static constexpr std::size_t kScanned = 32;
  bool hashed_;
  std::vector<std::string_view> names_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// The (name, value) pairs of a werkzeug Headers, read from its list, with what the dictionary
// made of its `items()` would hold: one entry per distinct name (exact comparison), at the place
// of its first pair, with the value of its last. `done` is false, with nothing inserted, when the
// list holds anything but tuples of an exact str and a value (the caller then goes through
// `items()`).
bool werkzeug_headers(PyObject* headers, Leniency leniency, bool& done,
                      http::CaseInsensitiveHeaders& out) {
  done = false;
  PyRef list = read_attribute(headers, kList);
  if (!list) return drop_attribute_error();
  if (!PyList_CheckExact(list.get())) return true;
  std::vector<PyRef> pairs;
  const auto str_name = [](PyObject* pair) {
    return PyUnicode_CheckExact(PyTuple_GET_ITEM(pair, 0)) != 0;
  };
  if (!tuples_of(list.get(), 2, str_name, pairs)) return true;
  // Distinct names in order of first appearance, each with the index of its last pair.
  DistinctNames names(pairs.size());
  std::vector<std::size_t> last_pair;
  last_pair.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::string_view name;
    if (!text_of(PyTuple_GET_ITEM(pairs[i].get(), 0), name)) {
      // A name that has no UTF-8 form: left to the general path.
      PyErr_Clear();
      return true;
    }
    const std::size_t at = names.index_of(name);
    if (at == last_pair.size()) {
      last_pair.push_back(i);
    } else {
      last_pair[at] = i;
    }
  }
  HeaderPair converted;
  for (const std::size_t last : last_pair) {
    PyObject* pair = pairs[last].get();
    if (!converted.insert(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1), leniency, out)) {
      return false;
    }
  }
  done = true;
  return true;
}

// Whether every byte of `bytes` is ASCII: what decoding it as "ascii" accepts.
bool all_ascii(PyObject* bytes) {
  const std::string_view view = bytes_view(bytes);
  return std::all_of(view.begin(), view.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// 1 when `bytes` decodes as UTF-8, 0 when that raises UnicodeDecodeError (dropped), -1 with
// another error set.
int decodes_as_utf8(PyObject* bytes) {
  PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes),
                                                 PyBytes_GET_SIZE(bytes), nullptr));
  if (text) return 1;
  if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return -1;
  PyErr_Clear();
  return 0;
}

// The encoding of an httpx Headers, as its `encoding` property gives it: `_encoding` when set,
// else the first of "ascii" and "utf-8" that decodes every raw name and value, else
// "iso-8859-1", kept in `_encoding` as the property keeps it. `entries` are the object's `_list`
// tuples. Null with no exception when `_encoding` is neither None nor a str (the caller then goes
// through items()).
PyRef httpx_headers_encoding(PyObject* headers, const std::vector<PyRef>& entries) {
  PyRef kept = read_attribute(headers, kEncodingKept);
  if (!kept) return PyRef();
  if (PyUnicode_CheckExact(kept.get())) return kept;
  if (kept.get() != Py_None) return PyRef();
  const char* found = "iso-8859-1";
  const bool ascii = std::all_of(entries.begin(), entries.end(), [](const PyRef& entry) {
    return all_ascii(PyTuple_GET_ITEM(entry.get(), 0)) &&
           all_ascii(PyTuple_GET_ITEM(entry.get(), 2));
  });
  if (ascii) {
    found = "ascii";
  } else {
    bool utf8 = true;
    for (const PyRef& entry : entries) {
      for (Py_ssize_t i : {0, 2}) {
        const int decodes = decodes_as_utf8(PyTuple_GET_ITEM(entry.get(), i));
        if (decodes < 0) return PyRef();
        utf8 = decodes == 1;
        if (!utf8) break;
      }
      if (!utf8) break;
    }
    if (utf8) found = "utf-8";
  }
  PyRef encoding = PyRef::steal(PyUnicode_FromString(found));
  PyObject* const* names = attribute_names.get();
  if (!encoding || !names || PyObject_SetAttr(headers, names[kEncodingKept], encoding.get()) < 0) {
    return PyRef();
  }
  return encoding;
}

// The (name, value) pairs an httpx Headers' `items()` gives, read from its list as items() reads
// it: each lower-case name and value decoded by the object's encoding as `bytes.decode` does, and
// the value of a name met again appended after ", ", at the place of the name's first pair. The
// encoding is worked out (and kept) only when there are headers, as items() reads it only then.
// With "ascii", the encoding of nearly every exchange, the bytes are the texts and are taken as
// they are; with another, each is decoded into a str and the pairs gathered in `dict`, which the
// caller inserts. `done` is false, with nothing inserted and `dict` null, when the list holds
// anything but tuples of three bytes objects, the kept encoding is of another type or the
// encoding cannot decode a name or value (the caller then goes through `items()`, which raises
// what decoding raises).
bool httpx_headers(PyObject* headers, bool& done, PyRef& dict,
                   http::CaseInsensitiveHeaders& out) {
  done = false;
  PyRef list = read_attribute(headers, kList);
  if (!list) return drop_attribute_error();
  if (!PyList_CheckExact(list.get())) return true;
  std::vector<PyRef> entries;
  const auto three_bytes = [](PyObject* entry) {
    return PyBytes_CheckExact(PyTuple_GET_ITEM(entry, 0)) &&
           PyBytes_CheckExact(PyTuple_GET_ITEM(entry, 1)) &&
           PyBytes_CheckExact(PyTuple_GET_ITEM(entry, 2));
  };
  if (!tuples_of(list.get(), 3, three_bytes, entries)) return true;
  if (entries.empty()) {
    done = true;
    return true;
  }
  PyRef encoding_object = httpx_headers_encoding(headers, entries);
  if (!encoding_object) return !PyErr_Occurred() || drop_attribute_error();
  // An encoding name with no UTF-8 form or a NUL in it is left to items().
  Py_ssize_t size = 0;
  const char* encoding = PyUnicode_AsUTF8AndSize(encoding_object.get(), &size);
  if (encoding == nullptr) {
    PyErr_Clear();
    return true;
  }
  const std::string_view encoding_name(encoding, static_cast<std::size_t>(size));
  if (encoding_name.find('\0') != std::string_view::npos) return true;

  if (encoding_name == "ascii") {
    const bool ascii = std::all_of(entries.begin(), entries.end(), [](const PyRef& entry) {
      return all_ascii(PyTuple_GET_ITEM(entry.get(), 1)) &&
             all_ascii(PyTuple_GET_ITEM(entry.get(), 2));
    });
    if (!ascii) return true;
    // Distinct names in order of first appearance, each with its values joined.
    DistinctNames names(entries.size());
    std::vector<std::pair<std::string_view, std::string>> joined;
    joined.reserve(entries.size());
    for (const PyRef& entry : entries) {
      const std::string_view name = bytes_view(PyTuple_GET_ITEM(entry.get(), 1));
      const std::string_view value = bytes_view(PyTuple_GET_ITEM(entry.get(), 2));
      const std::size_t at = names.index_of(name);
      if (at == joined.size()) {
        joined.emplace_back(name, std::string(value));
      } else {
        joined[at].second.append(", ").append(value);
      }
    }
    for (const auto& [name, value] : joined) out.insert(name, value);
    done = true;
    return true;
  }

  PyRef made = PyRef::steal(PyDict_New());
  if (!made) return false;
  const auto decoded = [&](PyObject* bytes) {
    return PyRef::steal(
        PyUnicode_Decode(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes), encoding, nullptr));
  };
  PyRef separator;
  for (const PyRef& entry : entries) {
    PyRef key = decoded(PyTuple_GET_ITEM(entry.get(), 1));
    PyRef value = key ? decoded(PyTuple_GET_ITEM(entry.get(), 2)) : PyRef();
    if (!value) {
      // items() raises it again, with its own frames.
      if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError) &&
          !PyErr_ExceptionMatches(PyExc_LookupError)) {
        return false;
      }
      PyErr_Clear();
      return true;
    }
    PyObject* earlier = PyDict_GetItemWithError(made.get(), key.get());  // borrowed
    if (earlier != nullptr) {
      if (!separator) separator = PyRef::steal(PyUnicode_FromString(", "));
      PyRef joined = separator ? PyRef::steal(PyUnicode_Concat(earlier, separator.get())) : PyRef();
      if (joined) joined = PyRef::steal(PyUnicode_Concat(joined.get(), value.get()));
      if (!joined) return false;
      value = std::move(joined);
    } else if (PyErr_Occurred()) {
      return false;
    }
    if (PyDict_SetItem(made.get(), key.get(), value.get()) < 0) return false;
  }
  dict = std::move(made);
  done = true;
  return true;
}

}  // namespace

bool extract_headers(PyObject* object, Leniency leniency, http::CaseInsensitiveHeaders& out) {
  out.clear();
  PyRef attribute = read_attribute(object, kHeaders);
  if (!attribute) return false;
  if (requests_headers_class.is_type_of(attribute.get())) {
    bool done = false;
    if (!requests_headers(attribute.get(), leniency, done, out)) return false;
    if (done) return true;
  } else if (werkzeug_headers_class.is_type_of(attribute.get())) {
    bool done = false;
    if (!werkzeug_headers(attribute.get(), leniency, done, out)) return false;
    if (done) return true;
  }
  PyRef dict;
  if (httpx_headers_class.is_type_of(attribute.get())) {
    bool done = false;
    if (!httpx_headers(attribute.get(), done, dict, out)) return false;
    if (done && !dict) return true;
  }
  if (!dict) dict = headers_dict(attribute.get());
  if (!dict) return false;
  HeaderPair pair;
  return walk_dict(dict.get(), [&](PyObject* key, PyObject* item) {
    return pair.insert(key, item, leniency, out);
  });
}

bool extract_timestamp(PyObject* value, double& out) {
  if (PyFloat_CheckExact(value)) {
    out = PyFloat_AS_DOUBLE(value);
    return true;
  }
  if (PyLong_CheckExact(value)) {
    out = PyLong_AsDouble(value);
    return !(out == -1.0 && PyErr_Occurred());
  }
  raise_not_instance(value, "int");
  return false;
}

bool now_timestamp(double& out) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (nanos < 0) {
    raise_panic("SystemTime before UNIX EPOCH");
    return false;
  }
  out = static_cast<double>(nanos / 1'000'000'000) +
        static_cast<double>(nanos % 1'000'000'000) / 1e9;
  return true;
}

bool convert_body_value(PyObject* value, std::optional<std::string>& out) {
  out.reset();
  if (value == Py_None) return true;
  if (PyBytes_Check(value)) {
    out.emplace(bytes_view(value));
    return true;
  }
  if (PyByteArray_Check(value)) {
    // A bytearray is bytes too; its str() text ("bytearray(b'...')") is no body anyone sent.
    std::string bytes;
    if (!convert_byte_sequence(value, bytes)) return false;
    out.emplace(std::move(bytes));
    return true;
  }
  if (PyUnicode_Check(value)) {
    std::string_view text;
    if (!text_of(value, text)) return false;
    out.emplace(text);
    return true;
  }
  if (PyBool_Check(value) || is_numpy_bool(value)) {
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return false;
    out.emplace(truth ? "true" : "false");
    return true;
  }
  PyRef text = PyRef::steal(PyObject_Str(value));
  if (!text) return false;
  std::string_view view;
  if (!text_of(text.get(), view)) return false;
  out.emplace(view);
  return true;
}

bool read_body_attribute(PyObject* object, std::optional<std::string>& out) {
  PyRef body = read_attribute(object, kBody);
  if (!body) return false;
  return convert_body_value(body.get(), out);
}

bool read_status_code(PyObject* response, std::uint16_t& out) {
  PyRef status = read_attribute(response, kStatusCode);
  if (!status) return false;
  long code = 0;
  if (!index_in_range(status.get(), 0, 65535, code)) return false;
  out = static_cast<std::uint16_t>(code);
  return true;
}

bool convert_seconds(PyObject* value, float& out) {
  double seconds = 0.0;
  if (PyFloat_CheckExact(value)) {
    seconds = PyFloat_AS_DOUBLE(value);
  } else {
    seconds = PyFloat_AsDouble(value);
    if (seconds == -1.0 && PyErr_Occurred()) return false;
  }
  // IEEE narrowing: to the nearest float, infinity past the largest.
  out = static_cast<float>(seconds);
  return true;
}

bool convert_text(PyObject* value, std::string& out) {
  std::string_view text;
  if (!text_of(value, text)) return false;
  out.assign(text);
  return true;
}

bool lossy_text_view(PyObject* text, std::string& scratch, std::string_view& out) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) {
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
  PyErr_Clear();
  PyRef bytes = PyRef::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
  if (!bytes) return false;
  scratch.clear();
  url::utf8_replace_invalid(bytes_view(bytes.get()), scratch);
  out = scratch;
  return true;
}

bool lossy_text(PyObject* text, std::string& out) {
  std::string_view view;
  if (!lossy_text_view(text, out, view)) return false;
  if (view.data() != out.data()) out.assign(view);
  return true;
}

bool convert_byte_sequence(PyObject* value, std::string& out) {
  out.clear();
  if (PyBytes_Check(value)) {
    out.assign(bytes_view(value));
    return true;
  }
  if (PyByteArray_Check(value)) {
    Py_BEGIN_CRITICAL_SECTION(value);
    out.assign(PyByteArray_AS_STRING(value), static_cast<std::size_t>(PyByteArray_GET_SIZE(value)));
    Py_END_CRITICAL_SECTION();
    return true;
  }
  if (PyUnicode_Check(value)) {
    // A text has no single byte form; taking its characters as numbers would be a guess.
    PyErr_SetString(PyExc_TypeError, "a str cannot be converted to a byte sequence");
    return false;
  }
  if (!PySequence_Check(value)) {
    raise_not_instance(value, "Sequence");
    return false;
  }
  const Py_ssize_t size = PySequence_Size(value);
  if (size < 0) return false;
  out.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyRef item = PyRef::steal(PySequence_GetItem(value, i));
    if (!item) return false;
    long byte = 0;
    if (!index_in_range(item.get(), 0, 255, byte)) return false;
    out.push_back(static_cast<char>(byte));
  }
  return true;
}

bool read_method(PyObject* request, Leniency leniency, std::optional<http::Method>& out) {
  out.reset();
  PyRef method = read_attribute(request, kMethod);
  if (!method) return false;
  std::string_view text;
  if (!text_of(method.get(), text)) return false;
  out = http::parse_method(text);
  if (out || leniency == Leniency::Tolerant) return true;
  const std::string message = http::InvalidMethodError{std::string(text)}.message();
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return false;
}

namespace {

// The last URL text this thread parsed and what parse_request_url made of it: a test suite asks
// for the same few URLs call after call, and a copy of the parsed URL costs a fraction of the
// parse. The answer is a pure function of the text, so the memo changes no result. `text` is
// empty while the entry is being replaced, so an allocation that fails halfway leaves no entry
// that answers for another text.
struct LastParsedUrl {
  std::string text;
  url::Url parsed;
};

}  // namespace

bool parse_request_url(std::string_view url, const char* url_error_prefix, url::Url& out) {
  LastParsedUrl& last = base::per_thread<LastParsedUrl>();
  if (!url.empty() && last.text == url) {
    out = last.parsed;
    return true;
  }
  auto parsed = url::parse(url);
  if (!parsed.ok()) {
    std::string message = url_error_prefix;
    message.append(url::error_text(parsed.error()));
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return false;
  }
  out = std::move(parsed).value();
  if (out.has_credentials()) {
    // Recorded exchanges are kept, buffered and handed to other processes; a token in the URL
    // must not travel with them. The text without them parses, since the original did.
    auto cleaned = url::parse(out.href_without_credentials());
    if (cleaned.ok()) out = std::move(cleaned).value();
  }
  last.text.clear();
  last.parsed = out;
  last.text.assign(url);
  return true;
}

bool build_recorded_request(http::Method method, std::string_view url,
                            std::optional<std::string> body, http::CaseInsensitiveHeaders headers,
                            const char* url_error_prefix, http::RecordedRequest& out) {
  if (!parse_request_url(url, url_error_prefix, out.url)) return false;
  out.body = std::move(body);
  out.headers = std::move(headers);
  out.method = method;
  return true;
}

}  // namespace quorvela::python
