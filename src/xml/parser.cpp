#include "xml/parser.h"

#include <expat.h>

#include <charconv>
#include <climits>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"

namespace quorvela::xml {
namespace {

constexpr std::uint8_t kNull = 1, kBoolean = 2, kInteger = 4, kNumber = 8, kString = 16,
                       kArray = 32, kObject = 64;

using base::equals_ignoring_ascii_case;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, one or more digits (leading zeros allowed), within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (UINT64_MAX - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// A finite double in the usual decimal syntax: optional sign, digits with an optional point (at
// least one digit on either side), optional exponent. The words for infinity and not-a-number
// are numbers too but never finite, so they give nothing here. Underflow reads as zero; overflow
// gives nothing.
std::optional<double> parse_finite_double(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t mantissa_start = i;
  std::size_t int_digits = 0, frac_digits = 0;
  // Decimal position of the first non-zero digit relative to the point, for telling underflow
  // from overflow when the converter reports a range error.
  long long first_significant = LLONG_MIN;
  while (i < n && is_digit(text[i])) {
    if (text[i] != '0' && first_significant == LLONG_MIN) first_significant = 0;
    if (first_significant != LLONG_MIN) ++first_significant;
    ++int_digits, ++i;
  }
  if (i < n && text[i] == '.') {
    ++i;
    long long position = 0;
    while (i < n && is_digit(text[i])) {
      --position;
      if (text[i] != '0' && first_significant == LLONG_MIN) first_significant = position + 1;
      ++frac_digits, ++i;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    if (i == n || !is_digit(text[i])) return std::nullopt;
    while (i < n && is_digit(text[i])) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;

  double value = 0;
  const char* begin = text.data() + mantissa_start;
  auto [end, ec] = std::from_chars(begin, text.data() + n, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (first_significant == LLONG_MIN || first_significant + exponent < 0) {
      value = 0;  // underflow
    } else {
      return std::nullopt;  // overflow: not finite
    }
  } else if (ec != std::errc() || end != text.data() + n) {
    return std::nullopt;
  }
  if (!(value - value == 0)) return std::nullopt;
  return negative ? -value : value;
}

json::ValueRef empty_value(std::uint8_t types, json::Builder& b) {
  if (types & kString) return b.string("");
  if (types & kObject) return b.object({});
  if (types & kArray) return b.array({});
  return b.null();
}

// Whether a number's text is an integer's: digits, with a minus sign at most.
bool is_integer_text(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

bool type_allowed(json::ValueRef v, std::uint8_t types) {
  switch (v.kind()) {
    case json::Kind::Null: return types & kNull;
    case json::Kind::Bool: return types & kBoolean;
    case json::Kind::String: return types & kString;
    case json::Kind::Array: return types & kArray;
    case json::Kind::Object: return types & kObject;
    case json::Kind::Number:
      return (types & kNumber) || ((types & kInteger) && is_integer_text(v.number_text()));
  }
  return false;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_all_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const base::Utf8CodePoint cp = base::decode_utf8(s, i);
    if (cp.length == 0 || !is_white_space(cp.value)) return false;
    i += cp.length;
  }
  return true;
}

// Whether `body` opens a DOCTYPE once comments, processing instructions and white space from
// `from` on are skipped. Two places need it: the prolog of a body that holds no element (the
// reader announces a DOCTYPE only once its name and identifiers are complete, so a body cut off
// inside one, "<!DOCTYPE r", reaches the end without an announcement) and what follows the root
// element, which the reader is stopped before. Both are refused like every other DOCTYPE.
bool opens_doctype(std::string_view body, std::size_t from) {
  std::size_t i = from;
  while (i < body.size()) {
    const char c = body[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (body.substr(i).starts_with("<?")) {
      const std::size_t end = body.find("?>", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else if (body.substr(i).starts_with("<!--")) {
      const std::size_t end = body.find("-->", i + 4);
      if (end == std::string_view::npos) return false;
      i = end + 3;
    } else {
      return body.substr(i).starts_with("<!DOCTYPE");
    }
  }
  return false;
}

std::string_view local_name(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Namespace declarations ("xmlns", "xmlns:p") say how names are read; they are no members.
bool is_namespace_declaration(std::string_view qualified) {
  return qualified.starts_with("xmlns") && (qualified.size() == 5 || qualified[5] == ':');
}

constexpr std::size_t kLinearChildren = 8;

// A member of an element's child entries: one value, or the values of a repeated element.
struct ChildEntry {
  std::string key;
  json::ValueRef single;
  std::vector<json::ValueRef> items;
  bool list = false;
};

// One open element.
struct Frame {
  std::size_t parent_path_length = 0;  // where this element's path segment starts
  std::size_t path_length = 0;
  const XmlHint* hint = nullptr;
  bool wrapped = false;
  bool empty_element = false;
  std::vector<std::pair<std::string, json::ValueRef>> attributes;
  std::vector<ChildEntry> children;
  std::unordered_map<std::string, std::size_t, base::SeededStringHash, std::equal_to<>>
      child_index;
  std::vector<json::ValueRef> items;  // a wrapped element's children in document order
  std::string text;
  // The element's path names its parent's "*" rather than the element: its own name is here.
  bool wildcard = false;
  std::string wildcard_name;

  void reset() {
    attributes.clear();
    children.clear();
    child_index.clear();
    items.clear();
    text.clear();
    wildcard = false;
    wildcard_name.clear();
  }
};

class Conversion {
 public:
  Conversion(const XmlHintMap& hints, std::string_view body) : hints_(hints), body_(body) {}

  base::Result<json::Value, XmlError> run() {
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate("UTF-8"), &XML_ParserFree);  // the declared encoding is not honoured
    if (!parser) throw std::bad_alloc();
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    // No parameter entities and no external subset: a DTD is refused outright below anyway.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(parser_, &Conversion::on_start, &Conversion::on_end);
    XML_SetCharacterDataHandler(parser_, &Conversion::on_text);
    XML_SetCdataSectionHandler(parser_, &Conversion::on_cdata_start, &Conversion::on_cdata_end);
    XML_SetCommentHandler(parser_, &Conversion::on_comment);
    XML_SetProcessingInstructionHandler(parser_, &Conversion::on_instruction);
    XML_SetStartDoctypeDeclHandler(parser_, &Conversion::on_doctype);
    XML_SetEntityDeclHandler(parser_, &Conversion::on_entity);

    std::string_view rest = body_;
    XML_Status status = XML_STATUS_OK;
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    do {
      const std::size_t n = rest.size() < kChunk ? rest.size() : kChunk;
      const bool final_chunk = n == rest.size();
      status = XML_Parse(parser_, rest.data(), static_cast<int>(n), final_chunk);
      rest.remove_prefix(n);
    } while (status == XML_STATUS_OK && !rest.empty());

    if (done_) {
      // Nothing after the root element is read, but a DTD there is refused as anywhere else.
      if (opens_doctype(body_, root_end_)) return base::err(XmlError::Doctype);
      return builder_.finish(result_);
    }
    if (failure_) return base::err(*failure_);
    if (status == XML_STATUS_OK) {
      // The whole input was read and the root never closed (cannot normally happen: the reader
      // reports it), or no element was ever seen.
      if (depth_ == 0 && !root_started_) return empty_body();
      return base::err(XmlError::Truncated);
    }
    const XML_Error code = XML_GetErrorCode(parser_);
    if (code == XML_ERROR_NO_ELEMENTS) {
      if (!root_started_) return empty_body();
      return base::err(XmlError::Truncated);
    }
    if (code == XML_ERROR_UNCLOSED_TOKEN && root_started_) return base::err(XmlError::Truncated);
    return base::err(XmlError::Malformed);
  }

 private:
  static Conversion& self(void* data) { return *static_cast<Conversion*>(data); }

  // A body without any element: null, unless it was cut off inside a DOCTYPE.
  base::Result<json::Value, XmlError> empty_body() {
    if (opens_doctype(body_, body_.starts_with("\xEF\xBB\xBF") ? 3 : 0)) {
      return base::err(XmlError::Doctype);
    }
    return builder_.finish(builder_.null());
  }

  void fail(XmlError e) {
    if (!failure_) failure_ = e;
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  // Ends the run of character data that markup has just interrupted.
  void flush_run() {
    if (run_.empty()) return;
    if (depth_ > 0 && !is_all_white_space(run_)) frames_[depth_ - 1].text += run_;
    run_.clear();
  }

  static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    self(data).start(name, atts);
  }
  static void XMLCALL on_end(void* data, const XML_Char*) { self(data).end(); }
  static void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    Conversion& c = self(data);
    if (c.stopped_ || c.depth_ == 0) return;
    if (c.in_cdata_) {
      c.frames_[c.depth_ - 1].text.append(s, static_cast<std::size_t>(len));
    } else {
      c.run_.append(s, static_cast<std::size_t>(len));
    }
  }
  static void XMLCALL on_cdata_start(void* data) {
    Conversion& c = self(data);
    c.flush_run();
    c.in_cdata_ = true;
  }
  static void XMLCALL on_cdata_end(void* data) { self(data).in_cdata_ = false; }
  static void XMLCALL on_comment(void* data, const XML_Char*) { self(data).flush_run(); }
  static void XMLCALL on_instruction(void* data, const XML_Char*, const XML_Char*) {
    self(data).flush_run();
  }
  static void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                 int) {
    self(data).fail(XmlError::Doctype);
  }
  static void XMLCALL on_entity(void* data, const XML_Char*, int, const XML_Char*, int,
                                const XML_Char*, const XML_Char*, const XML_Char*,
                                const XML_Char*) {
    self(data).fail(XmlError::Doctype);
  }

  void start(const XML_Char* qualified, const XML_Char** atts) {
    if (stopped_) return;
    flush_run();
    if (depth_ == kMaxXmlDepth) return fail(XmlError::TooDeep);
    root_started_ = true;

    // The element's hint path: the root's is empty; below a wrapped element every child is
    // read at "[]"; a child that has no place of its own is read at its parent's "*", where
    // there is one.
    const std::size_t parent_length = path_.size();
    const std::string_view local = local_name(qualified);
    bool wildcard = false;
    const XmlHint* hint = nullptr;
    if (depth_ > 0) {
      const Frame& parent = frames_[depth_ - 1];
      if (!path_.empty()) path_.push_back('/');
      const std::size_t segment = path_.size();
      if (parent.hint && parent.hint->wrapped) {
        path_ += "[]";
        hint = find_hint(hints_, path_);
      } else {
        path_ += local;
        hint = find_hint(hints_, path_);
        if (hint == nullptr && hints_.has_wildcards()) {
          path_.resize(segment);
          path_.push_back('*');
          hint = find_hint(hints_, path_);
          wildcard = hint != nullptr;
          if (!wildcard) {
            path_.resize(segment);
            path_ += local;
          }
        }
      }
    } else {
      hint = find_hint(hints_, path_);
    }
    if (frames_.size() == depth_) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.reset();
    f.parent_path_length = parent_length;
    f.path_length = path_.size();
    f.hint = hint;
    f.wrapped = hint && hint->wrapped;
    if (wildcard) {
      f.wildcard = true;
      f.wildcard_name.assign(local);
    }

    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    const int count = XML_GetCurrentByteCount(parser_);
    if (at < 0 || count < 2 || static_cast<std::size_t>(at) + count > body_.size()) {
      return fail(XmlError::Malformed);
    }
    last_tag_end_ = static_cast<std::size_t>(at) + static_cast<std::size_t>(count);
    f.empty_element = body_[last_tag_end_ - 2] == '/';

    // The reader hands the values with their references replaced and their white space
    // normalised, as XML 1.0 reads an attribute's value. The element's path is copied once; each
    // attribute only replaces its own last segment.
    if (atts[0] == nullptr) return;
    attribute_path_.assign(path_, 0, f.path_length);
    if (!attribute_path_.empty()) attribute_path_.push_back('/');
    const std::size_t attribute_base = attribute_path_.size();
    for (std::size_t i = 0; atts[i] != nullptr; i += 2) {
      const std::string_view qualified_name(atts[i]);
      if (is_namespace_declaration(qualified_name)) continue;
      const std::string_view key = local_name(qualified_name);
      const std::string_view value(atts[i + 1]);
      attribute_path_.resize(attribute_base);
      attribute_path_ += key;
      const XmlHint* h = find_hint(hints_, attribute_path_);
      if ((h == nullptr || !h->attribute) && hints_.has_wildcards()) {
        attribute_path_.resize(attribute_base);
        attribute_path_.push_back('*');
        if (const XmlHint* any = find_hint(hints_, attribute_path_); any && any->attribute) {
          f.attributes.emplace_back(std::string(key), coerce_text(value, any->types, builder_));
          continue;
        }
      }
      if (h && h->attribute) {
        f.attributes.emplace_back(h->property ? *h->property : std::string(key),
                                  coerce_text(value, h->types, builder_));
      } else {
        f.attributes.emplace_back(std::string(key), coerce_text(value, 0, builder_));
      }
    }
  }

  void end() {
    if (stopped_) return;
    flush_run();
    Frame& f = frames_[depth_ - 1];
    const std::uint8_t types = f.hint ? f.hint->types : 0;
    json::ValueRef value;
    if (f.empty_element) {
      value = f.attributes.empty() ? empty_value(types, builder_) : build_object(f);
    } else if (f.wrapped) {
      // Attributes and text of a wrapped element are dropped.
      value = builder_.array(f.items);
    } else if (f.attributes.empty() && f.children.empty()) {
      value = f.text.empty() ? empty_value(types, builder_) : coerce_text(f.text, types, builder_);
    } else {
      value = build_object(f);
    }

    --depth_;
    if (depth_ == 0) {
      result_ = value;
      done_ = true;
      // An empty-element root has no end tag of its own: it ends with its start tag.
      const XML_Index at = XML_GetCurrentByteIndex(parser_);
      const int count = XML_GetCurrentByteCount(parser_);
      root_end_ = f.empty_element || at < 0 || count <= 0
                      ? last_tag_end_
                      : static_cast<std::size_t>(at) + static_cast<std::size_t>(count);
      stopped_ = true;
      XML_StopParser(parser_, XML_FALSE);  // nothing after the root element is read
      return;
    }
    Frame& parent = frames_[depth_ - 1];
    if (parent.wrapped) {
      parent.items.push_back(value);
    } else {
      place_child(parent, local_name_of_path(f), f.hint, value);
    }
    path_.resize(f.parent_path_length);
  }

  std::string_view local_name_of_path(const Frame& f) const {
    if (f.wildcard) return f.wildcard_name;
    std::string_view p(path_.data() + f.parent_path_length, f.path_length - f.parent_path_length);
    if (!p.empty() && p.front() == '/') p.remove_prefix(1);
    return p;
  }

  // Child entries override attributes of the same key, and "#text" goes last.
  json::ValueRef build_object(Frame& f) {
    members_.clear();
    for (const auto& [key, v] : f.attributes) members_.emplace_back(key, v);
    for (ChildEntry& c : f.children) {
      members_.emplace_back(c.key, c.list ? builder_.array(c.items) : c.single);
    }
    if (!f.text.empty() && !f.empty_element) {
      members_.emplace_back("#text", coerce_text(f.text, 0, builder_));
    }
    return builder_.object(members_);
  }

  static void place_child(Frame& parent, std::string_view local, const XmlHint* hint,
                          json::ValueRef value) {
    // A renamed property is stored under its own name, whatever the document calls it.
    const std::string_view key =
        hint && hint->property ? std::string_view(*hint->property) : local;
    ChildEntry* existing = nullptr;
    if (parent.children.size() <= kLinearChildren) {
      for (ChildEntry& e : parent.children) {
        if (e.key == key) existing = &e;
      }
    } else if (auto it = parent.child_index.find(key); it != parent.child_index.end()) {
      existing = &parent.children[it->second];
    }
    if (existing) {
      ChildEntry& e = *existing;
      if (!e.list) {
        e.list = true;
        e.items.clear();
        if (e.single.is_array()) {
          for (json::ValueRef item : e.single.items()) e.items.push_back(item);
        } else {
          e.items.push_back(e.single);
        }
      }
      e.items.push_back(value);
      return;
    }
    ChildEntry e;
    e.key = std::string(key);
    if (hint && (hint->item || ((hint->types & kArray) && !type_allowed(value, hint->types)))) {
      e.list = true;
      e.items.push_back(value);
    } else {
      e.single = value;
    }
    parent.children.push_back(std::move(e));
    // Few children are found by a scan; an element with many distinct children gets an index so
    // that hostile bodies stay linear.
    if (parent.children.size() == kLinearChildren + 1) {
      for (std::size_t i = 0; i < parent.children.size(); ++i) {
        parent.child_index.emplace(parent.children[i].key, i);
      }
    } else if (parent.children.size() > kLinearChildren + 1) {
      parent.child_index.emplace(parent.children.back().key, parent.children.size() - 1);
    }
  }


  const XmlHintMap& hints_;
  std::string_view body_;
  XML_Parser parser_ = nullptr;
  json::Builder builder_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::string path_;
  std::string attribute_path_;
  std::string run_;
  std::vector<std::pair<std::string_view, json::ValueRef>> members_;
  bool in_cdata_ = false;
  bool root_started_ = false;
  bool stopped_ = false;
  bool done_ = false;
  std::size_t root_end_ = 0;      // the byte after the root element
  std::size_t last_tag_end_ = 0;  // the byte after the last start tag read
  json::ValueRef result_;
  std::optional<XmlError> failure_;
};

}  // namespace

std::string_view xml_error_message(XmlError e) noexcept {
  switch (e) {
    case XmlError::Malformed: return "malformed XML";
    case XmlError::Doctype: return "DTDs are not accepted";
    case XmlError::TooDeep: return "XML nesting too deep";
    case XmlError::Truncated: return "XML ended inside an element";
  }
  return "malformed XML";
}

base::Result<json::Value, XmlError> xml_to_value(const XmlHintMap& hints, std::string_view body) {
  return Conversion(hints, body).run();
}

json::ValueRef coerce_text(std::string_view text, std::uint8_t types, json::Builder& b) {
  if (types != 0) {
    if ((types & kNull) && equals_ignoring_ascii_case(text, "null")) return b.null();
    if (types & kBoolean) {
      if (text == "1" || equals_ignoring_ascii_case(text, "true")) return b.boolean(true);
      if (text == "0" || equals_ignoring_ascii_case(text, "false")) return b.boolean(false);
    }
    if ((types & kInteger) && !(types & kString)) {
      // Whatever its size, as the JSON reader keeps it.
      if (auto i = b.integer(text)) return *i;
    }
    if ((types & kNumber) && !(types & kString)) {
      if (auto d = parse_finite_double(text)) return b.number(*d);
    }
    return b.string(text);
  }
  if (equals_ignoring_ascii_case(text, "true")) return b.boolean(true);
  if (equals_ignoring_ascii_case(text, "false")) return b.boolean(false);
  if (auto i = parse_i64(text)) return b.number(*i);
  if (auto d = parse_finite_double(text)) return b.number(*d);
  return b.string(text);
}

std::string child_hint_path(const XmlHintMap& hints, std::string_view parent_path,
                            std::string_view local) {
  const XmlHint* h = find_hint(hints, parent_path);
  std::string out(parent_path);
  if (!out.empty()) out.push_back('/');
  if (h && h->wrapped) {
    out += "[]";
    return out;
  }
  const std::size_t segment = out.size();
  out += local;
  if (hints.has_wildcards() && find_hint(hints, out) == nullptr) {
    out.resize(segment);
    out.push_back('*');
    if (find_hint(hints, out) == nullptr) {
      out.resize(segment);
      out += local;
    }
  }
  return out;
}

}  // namespace quorvela::xml
