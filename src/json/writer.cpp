#include "json/writer.h"

#include <cstring>
#include <vector>

namespace quorvela::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// A scalar, or nothing for a container (the caller opens it).
bool write_scalar(ValueRef v, std::string& out) {
  switch (v.kind()) {
    case Kind::Null:
      out += "null";
      return true;
    case Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return true;
    case Kind::Number:
      out += v.number_text();
      return true;
    case Kind::String:
      write_string(v.as_string(), out);
      return true;
    case Kind::Array:
    case Kind::Object:
      return false;
  }
  return true;
}

// The containers being written, outermost first, each with the next of its items or members.
// Iterative: a value's nesting (a reader may be told to allow any) never deepens the call
// stack. The first levels live here, deeper ones on the heap.
class OpenContainers {
 public:
  struct Open {
    const Node* container;
    std::size_t next;
  };
  bool empty() const noexcept { return size_ == 0; }
  Open& top() noexcept {
    return size_ <= kInline ? inline_[size_ - 1] : spill_[size_ - 1 - kInline];
  }
  void push(ValueRef container) {
    if (size_ < kInline) {
      inline_[size_] = Open{container.node(), 0};
    } else {
      spill_.resize(size_ + 1 - kInline);
      spill_.back() = Open{container.node(), 0};
    }
    ++size_;
  }
  void pop() noexcept {
    --size_;
    if (size_ >= kInline) spill_.pop_back();
  }

 private:
  static constexpr std::size_t kInline = 32;
  Open inline_[kInline];
  std::vector<Open> spill_;
  std::size_t size_ = 0;
};

void write_value(ValueRef root, std::string& out) {
  if (write_scalar(root, out)) return;
  OpenContainers open;
  out.push_back(root.is_array() ? '[' : '{');
  open.push(root);
  while (!open.empty()) {
    OpenContainers::Open& top = open.top();
    const ValueRef container(top.container);
    if (top.next == container.size()) {
      out.push_back(container.is_array() ? ']' : '}');
      open.pop();
      continue;
    }
    const std::size_t i = top.next++;
    if (i > 0) out.push_back(',');
    ValueRef v;
    if (container.is_array()) {
      v = container[i];
    } else {
      const ValueRef::MemberRef m = container.members()[i];
      write_string(m.key(), out);
      out.push_back(':');
      v = m.value();
    }
    if (write_scalar(v, out)) continue;
    out.push_back(v.is_array() ? '[' : '{');
    open.push(v);  // `top` is not used after this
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

void write(ValueRef v, std::string& out) { write_value(v, out); }

std::string to_string(ValueRef v) {
  std::string out;
  write(v, out);
  return out;
}

}  // namespace quorvela::json
