// src/python/json_objects.cpp: Python objects to JSON values and back.
#include "python/json_objects.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "python/binding.h"

namespace quorvela::python {

namespace {

class ToJson {
 public:
  json::Builder builder;

  // The JSON value of `value`, or false with an exception set.
  bool convert(PyObject* value, json::ValueRef& out) {
    if (value == Py_None) {
      out = builder.null();
      return true;
    }
    if (PyBool_Check(value)) {
      out = builder.boolean(value == Py_True);
      return true;
    }
    if (PyLong_Check(value)) return convert_int(value, out);
    if (PyList_Check(value) || PyTuple_Check(value)) return convert_sequence(value, out);
    if (PyDict_Check(value)) return convert_dict(value, out);
    if (PyUnicode_Check(value)) {
      std::string_view text;
      if (!text_of(value, text)) return false;
      out = builder.string(text);
      return true;
    }
    if (PyBytes_Check(value) || PyByteArray_Check(value)) {
      PyErr_Format(PyExc_Exception,
                   "unsupported type %s: byte strings cannot be part of a JSON document",
                   Py_TYPE(value)->tp_name);
      return false;
    }
    if (PyFloat_Check(value)) {
      const double d = PyFloat_AsDouble(value);
      if (d == -1.0 && PyErr_Occurred()) return false;
      out = builder.number(d);
      return true;
    }
    if (PyAnySet_Check(value)) return convert_iterable(value, out);
    return convert_other(value, out);
  }

 private:
  std::vector<PyObject*> open_;  // containers being converted, outermost first
  // Where the value being converted sits: one step per open container, the member's key or the
  // item's index. Keys are views into key objects that the open containers' snapshots hold.
  struct Step {
    std::string_view key;
    std::size_t index;
    bool is_index;
  };
  std::vector<Step> where_;
  PyRef int_upper_;              // 2**128
  PyRef int_lower_;              // -2**127
  PyRef abc_sequence_;
  PyRef abc_mapping_;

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

  // Converts the items of a list snapshot or a tuple.
  bool convert_items(PyObject* container, const std::vector<PyRef>& items, json::ValueRef& out) {
    if (!enter(container)) return false;
    std::vector<json::ValueRef> converted(items.size());
    where_.push_back({{}, 0, true});
    for (std::size_t i = 0; i < items.size(); ++i) {
      where_.back().index = i;
      if (!convert(items[i].get(), converted[i])) return false;
    }
    where_.pop_back();
    leave();
    out = builder.array(converted);
    return true;
  }

  bool convert_sequence(PyObject* value, json::ValueRef& out) {
    std::vector<PyRef> items;
    Py_BEGIN_CRITICAL_SECTION(value);
    const Py_ssize_t n = PyList_Check(value) ? PyList_GET_SIZE(value) : PyTuple_GET_SIZE(value);
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      items.push_back(PyRef::borrow(PyList_Check(value) ? PyList_GET_ITEM(value, i)
                                                        : PyTuple_GET_ITEM(value, i)));
    }
    Py_END_CRITICAL_SECTION();
    return convert_items(value, items, out);
  }

  bool convert_iterable(PyObject* value, json::ValueRef& out) {
    PyRef iterator = PyRef::steal(PyObject_GetIter(value));
    if (!iterator) return false;
    std::vector<PyRef> items;
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) items.push_back(std::move(item));
    if (PyErr_Occurred()) return false;
    return convert_items(value, items, out);
  }

  // Members given as (key, value) pairs, in the mapping's order.
  bool convert_members(PyObject* mapping, const std::vector<std::pair<PyRef, PyRef>>& members,
                       json::ValueRef& out) {
    if (!members.empty() && PyUnicode_Check(members.front().first.get())) {
      std::string_view first_key;
      if (!text_of(members.front().first.get(), first_key)) return false;
      if (first_key == kNumberMarker) {
        return convert_marked_number(members.front().second.get(), out);
      }
    }
    if (!enter(mapping)) return false;
    std::vector<std::pair<std::string_view, json::ValueRef>> converted(members.size());
    // Integer keys become their decimal text, as json.dumps writes them: YAML loaders and API
    // frameworks give status codes as ints. These hold the texts made for them.
    std::vector<PyRef> key_texts;
    where_.push_back({{}, 0, false});
    for (std::size_t i = 0; i < members.size(); ++i) {
      PyObject* key = members[i].first.get();
      if (PyLong_Check(key) && !PyBool_Check(key)) {
        key_texts.push_back(PyRef::steal(PyNumber_ToBase(key, 10)));
        if (!key_texts.back()) return false;
        key = key_texts.back().get();
      } else if (!PyUnicode_Check(key)) {
        raise_key_error(key);
        return false;
      }
      if (!text_of(key, converted[i].first)) return false;
      where_.back().key = converted[i].first;
      if (!convert(members[i].second.get(), converted[i].second)) return false;
    }
    where_.pop_back();
    leave();
    out = builder.object(converted);
    return true;
  }

  // TypeError for a key that is neither a str nor an int, naming the object that holds it by its
  // JSON pointer, so the key can be found in a large document. The last step is that object's
  // own walk over its members.
  void raise_key_error(PyObject* key) {
    std::string pointer;
    for (const Step& step : std::span(where_).first(where_.size() - 1)) {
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

  bool convert_dict(PyObject* value, json::ValueRef& out) {
    std::vector<std::pair<PyRef, PyRef>> members;
    Py_BEGIN_CRITICAL_SECTION(value);
    members.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(value)));
    Py_ssize_t pos = 0;
    PyObject *key, *item;
    while (PyDict_Next(value, &pos, &key, &item)) {
      members.emplace_back(PyRef::borrow(key), PyRef::borrow(item));
    }
    Py_END_CRITICAL_SECTION();
    return convert_members(value, members, out);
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

  bool convert_other(PyObject* value, json::ValueRef& out) {
    if (!load_abcs()) return false;
    const int is_mapping = PyObject_IsInstance(value, abc_mapping_.get());
    if (is_mapping < 0) return false;
    if (is_mapping) {
      PyRef pairs = PyRef::steal(PyMapping_Items(value));
      if (!pairs) return false;
      std::vector<std::pair<PyRef, PyRef>> members;
      const Py_ssize_t n = PyList_GET_SIZE(pairs.get());
      for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GET_ITEM(pairs.get(), i);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
          PyErr_SetString(PyExc_TypeError, "mapping items must be (key, value) pairs");
          return false;
        }
        members.emplace_back(PyRef::borrow(PyTuple_GET_ITEM(pair, 0)),
                             PyRef::borrow(PyTuple_GET_ITEM(pair, 1)));
      }
      return convert_members(value, members, out);
    }
    const int is_sequence = PyObject_IsInstance(value, abc_sequence_.get());
    if (is_sequence < 0) return false;
    if (is_sequence) return convert_iterable(value, out);
    PyRef name = PyRef::steal(type_name(Py_TYPE(value)));
    if (!name) return false;
    PyErr_Format(PyExc_TypeError, "unsupported type %U", name.get());
    return false;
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
