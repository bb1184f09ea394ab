// src/python/json_objects.cpp: Python objects to JSON values and back.
#include "python/json_objects.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "python/binding.h"

namespace quorvela::python {

namespace {

// Iterative: each container being converted is a frame of an explicit stack, so the conversion
// takes the same stack in every build however deep the document nests (a thread may have 64 KiB),
// and it runs on the caller's own stack, where calls into the interpreter belong.
class ToJson {
 public:
  json::Builder builder;

  // The JSON value of `value`, or false with an exception set.
  bool convert(PyObject* value, json::ValueRef& out) {
    json::ValueRef converted;
    if (begin(value, converted) == Step::Failed) return false;
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next == frame.size()) {
        converted = frame.object ? builder.object(frame.pairs) : builder.array(frame.values);
        frames_.pop_back();
        where_.pop_back();
        leave();
        if (frames_.empty()) break;
        store(frames_.back(), converted);
        continue;
      }
      PyObject* child;
      if (frame.object) {
        if (!key_of(frame)) return false;
        child = frame.members[frame.next].second.get();
      } else {
        where_.back().index = frame.next;
        child = frame.items[frame.next].get();
      }
      const Step step = begin(child, converted);
      if (step == Step::Failed) return false;
      // A child that opened a frame of its own is stored when that frame closes.
      if (step == Step::Done) store(frames_.back(), converted);
    }
    out = converted;
    return true;
  }

 private:
  enum class Step { Failed, Done, Opened };
  // A container being converted: its snapshot (items, or members in the mapping's order), what
  // is converted so far, and the next child.
  struct Frame {
    bool object;
    std::vector<PyRef> items;
    std::vector<std::pair<PyRef, PyRef>> members;
    std::vector<json::ValueRef> values;
    std::vector<std::pair<std::string_view, json::ValueRef>> pairs;
    // Integer keys become their decimal text, as json.dumps writes them: YAML loaders and API
    // frameworks give status codes as ints. These hold the texts made for them.
    std::vector<PyRef> key_texts;
    std::size_t next = 0;
    std::size_t size() const noexcept { return object ? members.size() : items.size(); }
  };
  std::vector<Frame> frames_;
  std::vector<PyObject*> open_;  // containers being converted, outermost first
  // Where the value being converted sits: one step per open container, the member's key or the
  // item's index. Keys are views into key objects that the open containers' snapshots hold.
  struct Where {
    std::string_view key;
    std::size_t index;
    bool is_index;
  };
  std::vector<Where> where_;
  PyRef int_upper_;              // 2**128
  PyRef int_lower_;              // -2**127
  PyRef abc_sequence_;
  PyRef abc_mapping_;

  void store(Frame& frame, json::ValueRef value) {
    if (frame.object) {
      frame.pairs[frame.next].second = value;
    } else {
      frame.values[frame.next] = value;
    }
    ++frame.next;
  }

  // The text of the key of the member at frame.next, kept in the frame's pairs and as the place
  // of what follows.
  bool key_of(Frame& frame) {
    PyObject* key = frame.members[frame.next].first.get();
    if (PyLong_Check(key) && !PyBool_Check(key)) {
      frame.key_texts.push_back(PyRef::steal(PyNumber_ToBase(key, 10)));
      if (!frame.key_texts.back()) return false;
      key = frame.key_texts.back().get();
    } else if (!PyUnicode_Check(key)) {
      raise_key_error(key);
      return false;
    }
    if (!text_of(key, frame.pairs[frame.next].first)) return false;
    where_.back().key = frame.pairs[frame.next].first;
    return true;
  }

  // A scalar's value into `out` (Done), or a container's frame opened (Opened).
  Step begin(PyObject* value, json::ValueRef& out) {
    if (value == Py_None) {
      out = builder.null();
      return Step::Done;
    }
    if (PyBool_Check(value)) {
      out = builder.boolean(value == Py_True);
      return Step::Done;
    }
    if (PyLong_Check(value)) return done(convert_int(value, out));
    if (PyList_Check(value) || PyTuple_Check(value)) return open_sequence(value);
    if (PyDict_Check(value)) return open_dict(value, out);
    if (PyUnicode_Check(value)) {
      std::string_view text;
      if (!text_of(value, text)) return Step::Failed;
      out = builder.string(text);
      return Step::Done;
    }
    if (PyBytes_Check(value) || PyByteArray_Check(value)) {
      PyErr_Format(PyExc_Exception,
                   "unsupported type %s: byte strings cannot be part of a JSON document",
                   Py_TYPE(value)->tp_name);
      return Step::Failed;
    }
    if (PyFloat_Check(value)) {
      const double d = PyFloat_AsDouble(value);
      if (d == -1.0 && PyErr_Occurred()) return Step::Failed;
      out = builder.number(d);
      return Step::Done;
    }
    if (PyAnySet_Check(value)) return open_iterable(value);
    return open_other(value, out);
  }

  static Step done(bool ok) noexcept { return ok ? Step::Done : Step::Failed; }

  // Marks `container` as open; refuses a container met inside itself and nesting too deep.
  bool enter(PyObject* container) {
    for (PyObject* open : open_) {
      if (open == container) {
        PyErr_Format(PyExc_ValueError,
                     "the document contains itself: a %s holds a reference to itself",
                     Py_TYPE(container)->tp_name);
        return false;
      }
    }
    if (open_.size() >= kMaxNesting) {
      PyErr_Format(PyExc_ValueError, "the document is nested deeper than %zu levels",
                   kMaxNesting);
      return false;
    }
    open_.push_back(container);
    return true;
  }
  void leave() { open_.pop_back(); }

  bool convert_int(PyObject* value, json::ValueRef& out) {
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (small == -1 && PyErr_Occurred()) return false;
    if (overflow == 0) {
      out = builder.number(static_cast<std::int64_t>(small));
      return true;
    }
    if (!int_upper_) {
      int_upper_ = PyRef::steal(
          PyLong_FromString("340282366920938463463374607431768211456", nullptr, 10));
      int_lower_ = PyRef::steal(
          PyLong_FromString("-170141183460469231731687303715884105728", nullptr, 10));
      if (!int_upper_ || !int_lower_) return false;
    }
    const int too_big = PyObject_RichCompareBool(value, int_upper_.get(), Py_GE);
    const int too_small = too_big == 0 ? PyObject_RichCompareBool(value, int_lower_.get(), Py_LT)
                                       : 0;
    if (too_big < 0 || too_small < 0) return false;
    if (too_big || too_small) {
      PyErr_SetString(PyExc_OverflowError, "Python int larger than 128 bits");
      return false;
    }
    // Decimal text of the int value itself, whatever a subtype's __str__ says.
    PyRef text = PyRef::steal(PyNumber_ToBase(value, 10));
    if (!text) return false;
    std::string_view digits;
    if (!text_of(text.get(), digits)) return false;
    out = builder.number_text(digits);
    return true;
  }

  // Opens the frame of a list snapshot or a tuple, or of a set's or sequence's items.
  Step open_items(PyObject* container, std::vector<PyRef> items) {
    if (!enter(container)) return Step::Failed;
    Frame& frame = frames_.emplace_back();
    frame.object = false;
    frame.values.resize(items.size());
    frame.items = std::move(items);
    where_.push_back({{}, 0, true});
    return Step::Opened;
  }

  Step open_sequence(PyObject* value) {
    std::vector<PyRef> items;
    Py_BEGIN_CRITICAL_SECTION(value);
    const Py_ssize_t n = PyList_Check(value) ? PyList_GET_SIZE(value) : PyTuple_GET_SIZE(value);
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      items.push_back(PyRef::borrow(PyList_Check(value) ? PyList_GET_ITEM(value, i)
                                                        : PyTuple_GET_ITEM(value, i)));
    }
    Py_END_CRITICAL_SECTION();
    return open_items(value, std::move(items));
  }

  Step open_iterable(PyObject* value) {
    PyRef iterator = PyRef::steal(PyObject_GetIter(value));
    if (!iterator) return Step::Failed;
    std::vector<PyRef> items;
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) items.push_back(std::move(item));
    if (PyErr_Occurred()) return Step::Failed;
    return open_items(value, std::move(items));
  }

  // Members given as (key, value) pairs, in the mapping's order: a number marker's value, or the
  // frame of an object.
  Step open_members(PyObject* mapping, std::vector<std::pair<PyRef, PyRef>> members,
                    json::ValueRef& out) {
    if (!members.empty() && PyUnicode_Check(members.front().first.get())) {
      std::string_view first_key;
      if (!text_of(members.front().first.get(), first_key)) return Step::Failed;
      if (first_key == kNumberMarker) {
        return done(convert_marked_number(members.front().second.get(), out));
      }
    }
    if (!enter(mapping)) return Step::Failed;
    Frame& frame = frames_.emplace_back();
    frame.object = true;
    frame.pairs.resize(members.size());
    frame.members = std::move(members);
    where_.push_back({{}, 0, false});
    return Step::Opened;
  }

  // TypeError for a key that is neither a str nor an int, naming the object that holds it by its
  // JSON pointer, so the key can be found in a large document. The last step is that object's
  // own walk over its members.
  void raise_key_error(PyObject* key) {
    std::string pointer;
    for (const Where& step : std::span(where_).first(where_.size() - 1)) {
      pointer.push_back('/');
      if (step.is_index) {
        pointer.append(std::to_string(step.index));
        continue;
      }
      for (const char c : step.key) {
        if (c == '~') {
          pointer.append("~0");
        } else if (c == '/') {
          pointer.append("~1");
        } else {
          pointer.push_back(c);
        }
      }
    }
    PyRef location = PyRef::steal(PyUnicode_DecodeUTF8(
        pointer.data(), static_cast<Py_ssize_t>(pointer.size()), "surrogatepass"));
    if (!location) return;
    if (pointer.empty()) {
      PyErr_Format(PyExc_TypeError,
                   "unsupported type %s: object keys must be str (key %R in the document root)",
                   Py_TYPE(key)->tp_name, key);
    } else {
      PyErr_Format(PyExc_TypeError, "unsupported type %s: object keys must be str (key %R at %U)",
                   Py_TYPE(key)->tp_name, key, location.get());
    }
  }

  bool convert_marked_number(PyObject* text_object, json::ValueRef& out) {
    if (!PyUnicode_Check(text_object)) {
      PyErr_Format(PyExc_TypeError, "unsupported type %s: a number marker holds a str",
                   Py_TYPE(text_object)->tp_name);
      return false;
    }
    std::string_view text;
    if (!text_of(text_object, text)) return false;
    if (!json::is_json_number_text(text)) {
      PyErr_Format(PyExc_Exception, "invalid number text %R", text_object);
      return false;
    }
    out = builder.number_text(text);
    return true;
  }

  Step open_dict(PyObject* value, json::ValueRef& out) {
    std::vector<std::pair<PyRef, PyRef>> members;
    Py_BEGIN_CRITICAL_SECTION(value);
    members.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(value)));
    Py_ssize_t pos = 0;
    PyObject *key, *item;
    while (PyDict_Next(value, &pos, &key, &item)) {
      members.emplace_back(PyRef::borrow(key), PyRef::borrow(item));
    }
    Py_END_CRITICAL_SECTION();
    return open_members(value, std::move(members), out);
  }

  bool load_abcs() {
    if (abc_sequence_) return true;
    PyRef module = PyRef::steal(PyImport_ImportModule("collections.abc"));
    if (!module) return false;
    abc_sequence_ = PyRef::steal(PyObject_GetAttrString(module.get(), "Sequence"));
    if (!abc_sequence_) return false;
    abc_mapping_ = PyRef::steal(PyObject_GetAttrString(module.get(), "Mapping"));
    if (!abc_mapping_) {
      abc_sequence_ = PyRef();
      return false;
    }
    return true;
  }

  Step open_other(PyObject* value, json::ValueRef& out) {
    if (!load_abcs()) return Step::Failed;
    const int is_mapping = PyObject_IsInstance(value, abc_mapping_.get());
    if (is_mapping < 0) return Step::Failed;
    if (is_mapping) {
      PyRef pairs = PyRef::steal(PyMapping_Items(value));
      if (!pairs) return Step::Failed;
      std::vector<std::pair<PyRef, PyRef>> members;
      const Py_ssize_t n = PyList_GET_SIZE(pairs.get());
      for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GET_ITEM(pairs.get(), i);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
          PyErr_SetString(PyExc_TypeError, "mapping items must be (key, value) pairs");
          return Step::Failed;
        }
        members.emplace_back(PyRef::borrow(PyTuple_GET_ITEM(pair, 0)),
                             PyRef::borrow(PyTuple_GET_ITEM(pair, 1)));
      }
      return open_members(value, std::move(members), out);
    }
    const int is_sequence = PyObject_IsInstance(value, abc_sequence_.get());
    if (is_sequence < 0) return Step::Failed;
    if (is_sequence) return open_iterable(value);
    PyRef name = PyRef::steal(type_name(Py_TYPE(value)));
    if (!name) return Step::Failed;
    PyErr_Format(PyExc_TypeError, "unsupported type %U", name.get());
    return Step::Failed;
  }
};

class ToPython {
 public:
  PyObject* convert(json::ValueRef value) {
    switch (value.kind()) {
      case json::Kind::Null:
        Py_RETURN_NONE;
      case json::Kind::Bool:
        return PyBool_FromLong(value.as_bool());
      case json::Kind::Number: {
        if (!marker_) {
          marker_ = PyRef::steal(PyUnicode_FromStringAndSize(
              kNumberMarker.data(), static_cast<Py_ssize_t>(kNumberMarker.size())));
          if (!marker_) return nullptr;
        }
        PyRef text = string(value.number_text());
        if (!text) return nullptr;
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict || PyDict_SetItem(dict.get(), marker_.get(), text.get()) < 0) return nullptr;
        return dict.release();
      }
      case json::Kind::String:
        return string(value.as_string()).release();
      case json::Kind::Array: {
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(value.size())));
        if (!list) return nullptr;
        Py_ssize_t i = 0;
        for (json::ValueRef item : value.items()) {
          PyObject* converted = convert(item);
          if (!converted) return nullptr;
          PyList_SET_ITEM(list.get(), i++, converted);
        }
        return list.release();
      }
      case json::Kind::Object: {
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return nullptr;
        for (auto member : value.members()) {
          PyRef key = string(member.key());
          if (!key) return nullptr;
          PyRef converted = PyRef::steal(convert(member.value()));
          if (!converted || PyDict_SetItem(dict.get(), key.get(), converted.get()) < 0) {
            return nullptr;
          }
        }
        return dict.release();
      }
    }
    Py_RETURN_NONE;
  }

 private:
  PyRef marker_;

  static PyRef string(std::string_view text) {
    return PyRef::steal(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass"));
  }
};

}  // namespace

bool python_to_json(PyObject* value, json::Value& out) {
  ToJson converter;
  json::ValueRef root;
  if (!converter.convert(value, root)) return false;
  out = converter.builder.finish(root);
  return true;
}

PyObject* json_to_python(json::ValueRef value) {
  ToPython converter;
  return converter.convert(value);
}

}  // namespace quorvela::python
