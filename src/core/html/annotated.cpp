// render_annotated_schema: prints a schema as indented JSON lines and attaches to each line the
// coverage slot of the location it belongs to, dropping documentation, extension and example
// lines. A line ends when the next one starts; at that moment the path stack names the member or
// element the line holds, which is why the slot lookup happens in flush_line.
#include "core/html/annotated.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "json/writer.h"
#include "tessaly-referencing/path.h"

namespace quorvela::core::inline html {

namespace {

constexpr std::size_t kSharedIndent = 128;

// 128 spaces followed by one bracket text; a bracket-only line is a suffix of one of these.
template <std::size_t N>
constexpr std::array<char, kSharedIndent + N> padded(const char (&bracket)[N + 1]) {
  std::array<char, kSharedIndent + N> out{};
  for (std::size_t i = 0; i < kSharedIndent; ++i) out[i] = ' ';
  for (std::size_t i = 0; i < N; ++i) out[kSharedIndent + i] = bracket[i];
  return out;
}
constexpr auto kOpenBrace = padded<1>("{");
constexpr auto kCloseBrace = padded<1>("}");
constexpr auto kOpenBracket = padded<1>("[");
constexpr auto kCloseBracket = padded<1>("]");
constexpr auto kCloseBraceComma = padded<2>("},");
constexpr auto kCloseBracketComma = padded<2>("],");

template <std::size_t M>
std::string_view view(const std::array<char, M>& a) {
  return {a.data(), a.size()};
}

// The constant text that equals `line`, if the line is only indentation and one bracket text.
std::string_view shared_text(std::string_view line) {
  std::size_t indent = line.find_first_not_of(' ');
  if (indent == std::string_view::npos || indent > kSharedIndent) return {};
  std::string_view rest = line.substr(indent);
  std::string_view constant;
  if (rest == "{") {
    constant = view(kOpenBrace);
  } else if (rest == "}") {
    constant = view(kCloseBrace);
  } else if (rest == "[") {
    constant = view(kOpenBracket);
  } else if (rest == "]") {
    constant = view(kCloseBracket);
  } else if (rest == "},") {
    constant = view(kCloseBraceComma);
  } else if (rest == "],") {
    constant = view(kCloseBracketComma);
  } else {
    return {};
  }
  return constant.substr(kSharedIndent - indent);
}

bool is_extension_key(std::string_view key) {
  return key.starts_with("x-") && key != "x-nullable";
}

bool is_schema_map_key(std::string_view key) {
  return key == "$defs" || key == "properties" || key == "definitions" ||
         key == "dependentSchemas" || key == "patternProperties";
}

struct PathEntry {
  bool is_index = false;
  std::uint64_t index = 0;
  std::string key;  // reused for every member of one object
};

using SlotLookup = std::function<std::optional<zembra::KeywordSlot>(std::string_view)>;

template <typename Map>
std::vector<std::string_view> example_locations(const Map& map) {
  std::vector<std::string_view> out;
  for (const auto& entry : map.entries()) {
    if (entry.slot.kind == zembra::SlotKind::Example) out.push_back(entry.location.text());
  }
  return out;
}

class Writer {
 public:
  // `find` gives the slot at a location text, or none; the map's Example slots are at
  // `example_locations`.
  Writer(std::vector<std::string_view> example_locations, SlotLookup find)
      : find_(std::move(find)), example_locations_(std::move(example_locations)) {
    lines_.reserve(32);
    current_.reserve(16);
    location_.reserve(64);
  }

  std::vector<SchemaLine> run(json::ValueRef schema) {
    write_value(schema);
    flush_line();
    return std::move(lines_);
  }

 private:
  void indent() { current_.append(depth_ * 2, ' '); }

  void write_value(json::ValueRef v) {
    switch (v.kind()) {
      case json::Kind::Null:
        current_ += "null";
        return;
      case json::Kind::Bool:
        current_ += v.as_bool() ? "true" : "false";
        return;
      case json::Kind::Number:
        current_ += v.number_text();
        return;
      case json::Kind::String:
        json::write_string(v.as_string(), current_);
        return;
      case json::Kind::Array:
        write_array(v);
        return;
      case json::Kind::Object:
        write_object(v);
        return;
    }
  }

  void write_array(json::ValueRef v) {
    ++depth_;
    current_ += '[';
    bool wrote = false;
    std::size_t inner = 0;
    for (json::ValueRef item : v.items()) {
      if (wrote) current_ += ',';
      flush_line();
      indent();
      if (!wrote) {
        inner = lines_.size();
        push_index();
      } else {
        ++stack_[depth_of_stack_ - 1].index;
      }
      write_value(item);
      wrote = true;
    }
    --depth_;
    if (wrote) {
      flush_line();
      end_inner_lines(inner);
      indent();
      pop();
    }
    current_ += ']';
  }

  void write_object(json::ValueRef v) {
    ++depth_;
    current_ += '{';
    bool wrote = false;
    std::size_t inner = 0;
    for (auto member : v.members()) {
      if (wrote) current_ += ',';
      flush_line();
      indent();
      if (!wrote) {
        inner = lines_.size();
        push_key(member.key());
      } else {
        stack_[depth_of_stack_ - 1].key.assign(member.key());
      }
      json::write_string(member.key(), current_);
      current_ += ": ";
      write_value(member.value());
      wrote = true;
    }
    --depth_;
    if (wrote) {
      flush_line();
      end_inner_lines(inner);
      indent();
      current_ += '}';
      pop();
    } else {
      current_ += '}';
    }
  }

  // A member's or element's separating comma is written when the next one begins, before
  // anyone knows whether that next one will be shown. When every line after the last shown one
  // of a container (from `inner` on) was left out, that line ends with a comma that nothing
  // follows; it is taken off here. A line ends with ',' only through a separator: a string
  // value ends with its quote.
  void end_inner_lines(std::size_t inner) {
    if (lines_.size() > inner) lines_.back().drop_trailing_comma();
  }

  // The stack keeps popped entries so their key buffers are reused by the next push.
  void push_index() {
    if (depth_of_stack_ == stack_.size()) stack_.emplace_back();
    PathEntry& e = stack_[depth_of_stack_++];
    e.is_index = true;
    e.index = 0;
  }
  void push_key(std::string_view key) {
    if (depth_of_stack_ == stack_.size()) stack_.emplace_back();
    PathEntry& e = stack_[depth_of_stack_++];
    e.is_index = false;
    e.key.assign(key);
  }
  void pop() { --depth_of_stack_; }

  // Whether the key at stack position `i` names a property or definition rather than a keyword.
  bool in_schema_map(std::size_t i) const {
    return i > 0 && !stack_[i - 1].is_index && is_schema_map_key(stack_[i - 1].key);
  }

  void build_location() {
    location_.clear();
    for (std::size_t i = 0; i < depth_of_stack_; ++i) {
      location_ += '/';
      const PathEntry& e = stack_[i];
      if (e.is_index) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, e.index);
        location_.append(buf, r.ptr);
      } else {
        referencing::push_escaped_pointer_segment(location_, e.key);
      }
    }
  }

  bool hidden(const zembra::KeywordSlot* slot) const {
    if (slot != nullptr && slot->kind == zembra::SlotKind::Example) return true;
    if (slot == nullptr && depth_of_stack_ > 0) {
      const std::size_t top = depth_of_stack_ - 1;
      const PathEntry& e = stack_[top];
      if (!e.is_index) {
        const std::string_view k = e.key;
        if (k == "title" || k == "examples" || k == "deprecated" || k == "description") {
          return true;
        }
        if ((is_extension_key(k) || k == "discriminator") && !in_schema_map(top)) return true;
      }
      for (std::size_t i = 0; i < depth_of_stack_; ++i) {
        const PathEntry& s = stack_[i];
        if (s.is_index) continue;
        if (s.key == "examples" && i + 1 < depth_of_stack_ && stack_[i + 1].is_index) return true;
        if ((is_extension_key(s.key) || s.key == "discriminator") && !in_schema_map(i)) {
          return true;
        }
      }
    }
    for (std::string_view l : example_locations_) {
      if (l.empty()) return true;
      if (std::string_view(location_).starts_with(l) &&
          (location_.size() == l.size() || location_[l.size()] == '/')) {
        return true;
      }
    }
    return false;
  }

  void flush_line() {
    build_location();
    const std::optional<zembra::KeywordSlot> found = find_(std::string_view(location_));
    const zembra::KeywordSlot* slot = found ? &*found : nullptr;
    if (!hidden(slot)) lines_.push_back(SchemaLine::from_text(current_, slot));
    current_.clear();
  }

  SlotLookup find_;
  std::vector<std::string_view> example_locations_;
  std::vector<SchemaLine> lines_;
  std::string current_;
  std::string location_;
  std::size_t depth_ = 0;
  std::vector<PathEntry> stack_;
  std::size_t depth_of_stack_ = 0;
};

}  // namespace

SchemaLine SchemaLine::shared(std::string_view constant, const zembra::KeywordSlot* slot) {
  SchemaLine line;
  line.shared_ = true;
  line.borrowed_ = constant;
  if (slot != nullptr) line.slot_ = *slot;
  else line.slot_.kind = static_cast<zembra::SlotKind>(kNoSlot);
  return line;
}

SchemaLine SchemaLine::owned(std::string text, const zembra::KeywordSlot* slot) {
  SchemaLine line;
  line.own_ = std::move(text);
  if (slot != nullptr) line.slot_ = *slot;
  else line.slot_.kind = static_cast<zembra::SlotKind>(kNoSlot);
  return line;
}

SchemaLine SchemaLine::from_text(std::string_view text, const zembra::KeywordSlot* slot) {
  const std::string_view constant = shared_text(text);
  return constant.empty() ? owned(std::string(text), slot) : shared(constant, slot);
}

void SchemaLine::drop_trailing_comma() {
  const std::string_view line = text();
  if (!line.ends_with(',')) return;
  const std::string_view kept = line.substr(0, line.size() - 1);
  if (shared_) {
    // A bracket line with a comma shares a suffix of a padded constant; the same bracket
    // without it is a suffix of another constant.
    borrowed_ = shared_text(kept);
  } else {
    own_.pop_back();
  }
}

std::vector<SchemaLine> render_annotated_schema(json::ValueRef schema,
                                                const zembra::KeywordCoverageMap& map) {
  return Writer(example_locations(map), [&](std::string_view text) {
           const zembra::KeywordSlot* slot = map.find(text);
           return slot != nullptr ? std::optional<zembra::KeywordSlot>(*slot) : std::nullopt;
         }).run(schema);
}

std::vector<SchemaLine> render_annotated_schema(json::ValueRef schema,
                                                const zembra::CountedSlots& map) {
  // The layout's own index when tracing built it; otherwise one for this page only, so that a
  // report does not leave an index behind for every layout it shows.
  const zembra::SlotLayout* layout = map.layout();
  std::optional<zembra::SlotIndex> local;
  const zembra::SlotIndex* index = nullptr;
  if (layout != nullptr) index = layout->indexed() ? &layout->index() : &local.emplace(*layout);
  return Writer(example_locations(map), [&](std::string_view text)
                    -> std::optional<zembra::KeywordSlot> {
           if (index == nullptr) return std::nullopt;
           const auto at = index->index_of(text, base::hash_bytes(text));
           if (!at) return std::nullopt;
           return map.touched() ? map.counted(*at)
                                : zembra::KeywordSlot::make(index->kind(*at), index->side(*at));
         }).run(schema);
}

}  // namespace quorvela::core::html
