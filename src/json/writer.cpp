#include "json/writer.h"

#include <cstring>

namespace quorvela::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void write_value(ValueRef v, std::string& out, std::size_t depth);

void write_container(ValueRef v, std::string& out, std::size_t depth) {
  if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (ValueRef item : v.items()) {
      if (!first) out.push_back(',');
      first = false;
      write_value(item, out, depth + 1);
    }
    out.push_back(']');
  } else {
    out.push_back('{');
    bool first = true;
    for (auto m : v.members()) {
      if (!first) out.push_back(',');
      first = false;
      write_string(m.key(), out);
      out.push_back(':');
      write_value(m.value(), out, depth + 1);
    }
    out.push_back('}');
  }
}

void write_value(ValueRef v, std::string& out, std::size_t depth) {
  switch (v.kind()) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Kind::Number:
      out += v.number_text();
      return;
    case Kind::String:
      write_string(v.as_string(), out);
      return;
    case Kind::Array:
    case Kind::Object:
      write_container(v, out, depth);
      return;
  }
}

}  // namespace

namespace {

// The markup-safe form also escapes "<", ">" and "&" (as \u003c, \u003e, \u0026, by the default
// case below), so that no text can close or open markup around the JSON.
template <bool kEscapeMarkup>
void write_string_as(std::string_view s, std::string& out) {
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' &&
        (!kEscapeMarkup || (c != '<' && c != '>' && c != '&'))) {
      continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

}  // namespace

void write_string(std::string_view s, std::string& out) { write_string_as<false>(s, out); }

void write_markup_safe_string(std::string_view s, std::string& out) {
  write_string_as<true>(s, out);
}

void write(ValueRef v, std::string& out) { write_value(v, out, 0); }

std::string to_string(ValueRef v) {
  std::string out;
  write(v, out);
  return out;
}

}  // namespace quorvela::json
