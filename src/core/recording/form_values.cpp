#include "core/recording/form_values.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "core/recording/decoding.h"
#include "json/reader.h"

namespace quorvela::core::inline recording {

namespace {

using tessaly::JsonType;
using tessaly::JsonTypeBits;
using Members = std::vector<std::pair<std::string_view, json::ValueRef>>;

// Bracketed names nest no deeper than a name is long; this bound only guards the stack.
constexpr int kMaxPlaceDepth = 64;

// Which declarations a reading takes, and whether it reads every member that admits a string as
// its text.
struct Reading {
  std::uint32_t branch = 0;
  bool text = false;
  friend bool operator==(const Reading&, const Reading&) = default;
};

// One text at its place: `offset` is where the brackets still to be followed begin in its name.
struct At {
  const NamedText* text;
  std::size_t offset;

  bool deeper() const { return offset < text->name.size(); }
};

// The next segment of a bracketed name at `at` ("" for "[]"), and `at` moved past it. A rest that
// is not well formed (a key holding brackets of its own) is one segment up to its final "]".
std::string_view next_segment(At& at) {
  const std::string_view name = at.text->name;
  const std::size_t open = at.offset;
  const std::size_t close = name.find(']', open + 1);
  if (close != std::string_view::npos &&
      (close + 1 == name.size() || name[close + 1] == '[')) {
    at.offset = close + 1;
    return name.substr(open + 1, close - open - 1);
  }
  at.offset = name.size();
  return name.substr(open + 1, name.size() >= open + 2 ? name.size() - open - 2 : 0);
}

// An array index: decimal digits, nothing else, within 32 bits.
std::optional<std::uint32_t> read_index(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

// Hints that read a text as itself wherever a string is admitted.
FormFieldEncoding as_text(FormFieldEncoding hints) {
  if (!hints.type_bits.contains(JsonType::String)) return hints;
  constexpr std::uint8_t kept = static_cast<std::uint8_t>(JsonType::String) |
                                static_cast<std::uint8_t>(JsonType::Array) |
                                static_cast<std::uint8_t>(JsonType::Object);
  hints.type_bits = JsonTypeBits(static_cast<std::uint8_t>(hints.type_bits.bits() & kept));
  return hints;
}

// Distinct keys in first-seen order and where each is: looked up in the list while it is short,
// in a map beyond, so that a body of many names costs no more than its names.
class KeyIndex {
 public:
  // The position of `key`, added at the end where it is new.
  std::size_t insert(std::string_view key) {
    if (map_) {
      auto [at, added] = map_->try_emplace(key, keys_.size());
      if (added) keys_.push_back(key);
      return at->second;
    }
    auto known = std::find(keys_.begin(), keys_.end(), key);
    const auto position = static_cast<std::size_t>(known - keys_.begin());
    if (known != keys_.end()) return position;
    keys_.push_back(key);
    if (keys_.size() > 32) {
      map_.emplace();
      for (std::size_t i = 0; i < keys_.size(); ++i) map_->emplace(keys_[i], i);
    }
    return position;
  }
  const std::vector<std::string_view>& keys() const { return keys_; }
  std::vector<std::string_view> release() && { return std::move(keys_); }
  void reserve(std::size_t n) { keys_.reserve(n); }

 private:
  std::vector<std::string_view> keys_;
  std::optional<std::unordered_map<std::string_view, std::size_t, base::SeededStringHash,
                                   std::equal_to<>>>
      map_;
};

// Whether two values read alike: the same kind, texts, number texts, items and members. The
// comparison json::ContentHasher::equal makes, without the hashes it works out and remembers for
// values it meets again: a later reading is compared once, and hashing it costs more than the
// comparison. (tessaly's json_values_equal compares numbers by value; a reading is traced with
// the texts it holds.)
bool same_value(json::ValueRef a, json::ValueRef b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Kind::Bool:
      return a.as_bool() == b.as_bool();
    case json::Kind::Number:
      return a.number_text() == b.number_text();
    case json::Kind::String:
      return a.as_string() == b.as_string();
    case json::Kind::Array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_value(a[i], b[i])) return false;
      }
      return true;
    case json::Kind::Object: {
      if (a.size() != b.size()) return false;
      auto other = b.members().begin();
      for (auto member : a.members()) {
        const auto theirs = *other;
        ++other;
        if (member.key() != theirs.key() || !same_value(member.value(), theirs.value())) {
          return false;
        }
      }
      return true;
    }
    default:
      return true;
  }
}

class ValueReader {
 public:
  ValueReader(json::Builder& b, const FormBodyFields& level, const FormFieldEncodings* encodings)
      : b_(b), level_(level), encodings_(encodings), root_(level.root) {}

  // Whether the texts read so far would read otherwise as their text.
  bool text_differs() const { return text_differs_; }

  // Places each text under its member: its own name, or the name before its brackets where
  // that member is declared and the whole name is not a property of its own. Once per value:
  // every reading groups the texts alike.
  void place_members(std::span<const NamedText> texts) {
    ats_.reserve(texts.size());
    KeyIndex index;
    index.reserve(texts.size());
    // Each text's member, by its rank in first-seen order: kept only from the first name sent
    // again on (until then each text's rank is its position, and every member has one text).
    std::vector<std::size_t> ranks;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const NamedText& t = texts[i];
      std::string_view key = t.name;
      std::size_t offset = t.name.size();
      if (!t.name.empty() && t.name.back() == ']' && !level_.find(t.name)) {
        if (auto split = split_bracketed_name(t.name); split && takes_brackets(split->first)) {
          key = split->first;
          offset = key.size();
        }
      }
      deeper_ = deeper_ || offset < t.name.size();
      const std::size_t rank = index.insert(key);
      if (rank != i && ranks.empty()) {
        ranks.reserve(texts.size());
        for (std::size_t j = 0; j < i; ++j) ranks.push_back(j);
      }
      if (!ranks.empty()) ranks.push_back(rank);
      ats_.push_back(At{&t, offset});
    }
    keys_ = std::move(index).release();
    if (ranks.empty()) return;
    // Grouped by member in first-seen order, each member's texts in their order.
    const std::vector<At> sent = ats_;
    ends_.assign(keys_.size(), 0);
    for (std::size_t rank : ranks) ++ends_[rank];
    // Each member's start, moved on as its texts are placed: its end once all are.
    std::size_t start = 0;
    for (std::size_t& count : ends_) start += std::exchange(count, start);
    for (std::size_t i = 0; i < sent.size(); ++i) ats_[ends_[ranks[i]]++] = sent[i];
  }

  json::ValueRef members(Reading reading) {
    reading_ = reading;
    // The hints reads_as_first worked out for this reading, where it did.
    const bool hinted = !hinted_.empty() && hinted_for_ == reading;
    Members out;
    out.reserve(keys_.size());
    for (std::size_t rank = 0; rank < keys_.size(); ++rank) {
      const std::string_view key = keys_[rank];
      const auto [hints, schema] = hinted ? hinted_[rank] : member_hints(key);
      out.emplace_back(key, value_of(hints, schema, Declared{&level_, key}, group(rank), 0));
    }
    return b_.object(out);
  }

  // Whether `reading` reads the members as the first reading does (so that it builds the value
  // the first built): each member with the same hints, none going deeper. The hints of both
  // readings are kept, for the next reading compared and for members() to build this one.
  bool reads_as_first(Reading reading) {
    if (deeper_) return false;
    if (first_.empty()) {
      reading_ = Reading{};
      first_.reserve(keys_.size());
      for (std::string_view key : keys_) first_.push_back(member_hints(key));
    }
    reading_ = reading;
    hinted_.clear();
    hinted_.reserve(keys_.size());
    for (std::string_view key : keys_) hinted_.push_back(member_hints(key));
    hinted_for_ = reading;
    reading_ = Reading{};
    for (std::size_t rank = 0; rank < keys_.size(); ++rank) {
      if (!(hinted_[rank].first == first_[rank].first)) return false;
    }
    return true;
  }

  json::ValueRef inside(std::span<const NamedText> texts, Reading reading) {
    reading_ = reading;
    std::vector<At> ats;
    ats.reserve(texts.size());
    for (const NamedText& t : texts) ats.push_back({&t, 0});
    return container(level_, reading.branch, ats, 0);
  }

  // One text read by the value's own declarations (a query object sent under its own name).
  json::ValueRef own(const NamedText& text, Reading reading) {
    reading_ = reading;
    const FormFieldEncoding hints = reading.text ? as_text(level_.own) : level_.own;
    return leaf(hints, level_.applied.empty() ? root_ : level_.applied.front().schema, text);
  }

 private:
  // The declarations of a place: member `name` of `level`.
  struct Declared {
    const FormBodyFields* level;
    std::string_view name;
  };

  // Whether a bracketed name under member `base` builds that member's value: the member is
  // named by a property or a pattern, or an open declaration admits an object or an array.
  bool takes_brackets(std::string_view base) const {
    const FormBodyFields::Member m = level_.member(base, reading_.branch);
    if (m.named) return true;
    return m.declared && (m.hints.type_bits.contains(JsonType::Object) ||
                          m.hints.type_bits.contains(JsonType::Array));
  }

  // The hints and schema of a member of the top level, with its body encoding.
  std::pair<FormFieldEncoding, json::ValueRef> member_hints(std::string_view name) const {
    const FormBodyFields::Member m = level_.member(name, reading_.branch);
    FormFieldEncoding hints = m.hints;
    if (encodings_ != nullptr) {
      if (auto it = encodings_->find(name); it != encodings_->end()) {
        if (reading_.branch == 0) {
          hints = it->second;
        } else {
          hints.style = it->second.style;
          hints.explode = it->second.explode;
          if (it->second.content == FieldContent::Json &&
              hints.content != FieldContent::Text) {
            hints.content = FieldContent::Json;
          }
        }
      }
    }
    if (reading_.text) hints = as_text(hints);
    return {hints, m.schema};
  }

  // The readings' branches are the top level's: a nested level reads every declaration.
  void declarations_of(const Declared& d, std::vector<json::ValueRef>& out) const {
    d.level->member_declarations(d.name, d.level == &level_ ? reading_.branch : 0, out);
  }

  // The value of one place from the texts that reach it.
  json::ValueRef value_of(const FormFieldEncoding& hints, json::ValueRef schema,
                          const Declared& declared, std::span<At> ats, int depth) {
    // A name that goes on wins over one that ends here.
    if (std::vector<At> on = going_on(ats, depth); !on.empty()) {
      std::vector<json::ValueRef> schemas;
      declarations_of(declared, schemas);
      const FormBodyFields nested = read_form_level(schemas, root_);
      return container(nested, 0, on, depth + 1);
    }
    if (ats.size() == 1) {
      const At& only = ats.front();
      // One text of an array field sent under an exploded style is an array of one; one part
      // that already holds a JSON array is the field's whole value.
      if (hints.array_declared && hints.explode &&
          hints.type_bits.contains(JsonType::Array)) {
        if (auto value = json_of(hints, *only.text); value && value->is_array()) return *value;
        return b_.array({item_of(schema, *only.text)});
      }
      return leaf(hints, schema, *only.text);
    }
    // Sent more than once: every value, in order. The items of an array field are read by its
    // items' declarations, the values of any other by the field's own.
    std::vector<json::ValueRef> items;
    items.reserve(ats.size());
    const bool array_field = hints.array_declared ||
                             (hints.type_bits.contains(JsonType::Array) &&
                              hints.type_bits != JsonTypeBits::all());
    for (const At& at : ats) {
      items.push_back(array_field ? item_of(schema, *at.text) : leaf(hints, schema, *at.text));
    }
    return b_.array(items);
  }

  json::ValueRef item_of(json::ValueRef schema, const NamedText& text) {
    auto [hints, item] = field_item_hints(schema, root_);
    if (reading_.text) hints = as_text(hints);
    return leaf(hints, item, text);
  }

  // A place reached by bracketed names: an array where its declarations admit an array and no
  // object and every segment is an index or "[]" (or admit an array and every segment is "[]"),
  // an object of the segments otherwise.
  json::ValueRef container(const FormBodyFields& level, std::uint32_t branch, std::span<At> ats,
                           int depth) {
    std::vector<std::pair<std::string_view, At>> segments;
    segments.reserve(ats.size());
    bool indices = true;
    bool appends = true;
    for (At at : ats) {
      const std::string_view segment = next_segment(at);
      segments.emplace_back(segment, at);
      if (!segment.empty()) {
        appends = false;
        if (!read_index(segment)) indices = false;
      }
    }
    const JsonTypeBits admitted = level.own.type_bits;
    const bool array = admitted.contains(JsonType::Array) &&
                       ((indices && !admitted.contains(JsonType::Object)) || appends);
    if (array) {
      std::vector<json::ValueRef> schemas;
      level.item_declarations(branch, schemas);
      const FormBodyFields items = read_form_level(schemas, root_);
      FormFieldEncoding hints = items.own;
      if (reading_.text) hints = as_text(hints);
      const json::ValueRef item_schema = schemas.empty() ? empty_schema() : schemas.front();
      // Indexed items in ascending order, without gaps, then the appended ones in order.
      std::map<std::uint32_t, std::vector<At>> indexed;
      std::vector<json::ValueRef> out;
      std::vector<At> appended;
      for (const auto& [segment, at] : segments) {
        if (segment.empty()) {
          appended.push_back(at);
        } else {
          indexed[*read_index(segment)].push_back(at);
        }
      }
      for (auto& [index, group] : indexed) {
        out.push_back(item_value(items, hints, item_schema, group, depth));
      }
      for (At& at : appended) {
        out.push_back(item_value(items, hints, item_schema, std::span<At>(&at, 1), depth));
      }
      return b_.array(out);
    }
    // An object: one member per segment, in first-seen order.
    KeyIndex index;
    std::vector<std::vector<At>> groups;
    for (const auto& [segment, at] : segments) {
      const std::size_t position = index.insert(segment);
      if (position == groups.size()) groups.emplace_back();
      groups[position].push_back(at);
    }
    const std::vector<std::string_view>& keys = index.keys();
    Members out;
    out.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const FormBodyFields::Member m = level.member(keys[i], branch);
      FormFieldEncoding hints = m.hints;
      if (reading_.text) hints = as_text(hints);
      out.emplace_back(keys[i], value_of(hints, m.schema, Declared{&level, keys[i]},
                                         groups[i], depth));
    }
    return b_.object(out);
  }

  // One item of an array built from bracketed names: its texts read by the items' declarations.
  json::ValueRef item_value(const FormBodyFields& items, const FormFieldEncoding& hints,
                            json::ValueRef schema, std::span<At> group, int depth) {
    if (std::vector<At> on = going_on(group, depth); !on.empty()) {
      return container(items, 0, on, depth + 1);
    }
    if (group.size() == 1) return leaf(hints, schema, *group.front().text);
    std::vector<json::ValueRef> values;
    for (const At& at : group) values.push_back(leaf(hints, schema, *at.text));
    return b_.array(values);
  }

  // The texts of `ats` whose names go on past this place, at `depth`; none past the bound, where
  // every text ends here.
  static std::vector<At> going_on(std::span<const At> ats, int depth) {
    std::vector<At> on;
    if (depth >= kMaxPlaceDepth) return on;
    const auto count = static_cast<std::size_t>(
        std::count_if(ats.begin(), ats.end(), [](const At& at) { return at.deeper(); }));
    if (count == 0) return on;
    on.reserve(count);
    for (const At& at : ats) {
      if (at.deeper()) on.push_back(at);
    }
    return on;
  }

  // The JSON a text holds, where its field or part is read as JSON.
  std::optional<json::ValueRef> json_of(const FormFieldEncoding& hints, const NamedText& text) {
    if (hints.content == FieldContent::Text) return std::nullopt;
    const bool json =
        hints.content == FieldContent::Json || text.source == TextSource::JsonPart ||
        (hints.content == FieldContent::JsonPart && text.source == TextSource::Part);
    if (!json) return std::nullopt;
    auto value = json::parse(text.text);
    if (!value.ok()) return std::nullopt;
    return b_.adopt(*value);
  }

  // One text read by its hints: the JSON it holds where its field or part is read as JSON,
  // else decoded by its types.
  json::ValueRef leaf(const FormFieldEncoding& hints, json::ValueRef schema,
                      const NamedText& text) {
    if (auto value = json_of(hints, text)) return *value;
    const DecodeContext context{hints.explode, static_cast<std::uint8_t>(hints.style)};
    const json::ValueRef value = decode_text_value(b_, text.text, hints, context, schema, root_);
    if (!reading_.text && !value.is_string() && hints.type_bits.contains(JsonType::String)) {
      text_differs_ = true;
    }
    return value;
  }

  std::span<At> group(std::size_t rank) {
    if (ends_.empty()) return std::span<At>(ats_.data() + rank, 1);
    const std::size_t begin = rank == 0 ? 0 : ends_[rank - 1];
    return std::span<At>(ats_.data() + begin, ends_[rank] - begin);
  }

  json::Builder& b_;
  const FormBodyFields& level_;
  const FormFieldEncodings* encodings_;
  json::ValueRef root_;
  Reading reading_;
  bool text_differs_ = false;
  // The members placed by place_members, each one's texts a range of `ats_` ending at `ends_`
  // (`ends_` empty where every member has one text, the texts in their order).
  std::vector<std::string_view> keys_;
  std::vector<At> ats_;
  std::vector<std::size_t> ends_;
  bool deeper_ = false;  // some text goes on to a place inside its member
  // Each member's hints and schema under the first reading and under reading `hinted_for_`, by
  // rank: worked out by reads_as_first, once later readings are tried.
  std::vector<std::pair<FormFieldEncoding, json::ValueRef>> first_;
  std::vector<std::pair<FormFieldEncoding, json::ValueRef>> hinted_;
  Reading hinted_for_;
};

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> split_bracketed_name(
    std::string_view name) noexcept {
  const std::size_t open = name.find('[');
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  std::size_t at = open;
  while (at < name.size()) {
    if (name[at] != '[') return std::nullopt;
    const std::size_t close = name.find_first_of("[]", at + 1);
    if (close == std::string_view::npos || name[close] != ']') return std::nullopt;
    at = close + 1;
  }
  return std::make_pair(name.substr(0, open), name.substr(open));
}

json::ValueRef read_declared_text(json::Builder& b, const NamedText& text,
                                  const FormBodyFields& level,
                                  const tessaly::CompiledValidator* validator,
                                  FirstVerdict first_holds) {
  ValueReader reader(b, level, nullptr);
  const json::ValueRef first = reader.own(text, Reading{});
  if (validator == nullptr || !reader.text_differs() || first_holds(first)) return first;
  const json::ValueRef value = reader.own(text, Reading{0, true});
  return validator->is_valid(value) ? value : first;
}

json::ValueRef read_declared_value(json::Builder& b, std::span<const NamedText> texts,
                                   NamePlaces places, const FormBodyFields& level,
                                   const FormFieldEncodings* encodings,
                                   const tessaly::CompiledValidator* validator,
                                   FirstVerdict first_holds) {
  ValueReader reader(b, level, encodings);
  const bool members = places == NamePlaces::Members;
  if (members) reader.place_members(texts);
  auto read = [&](Reading reading) {
    return members ? reader.members(reading) : reader.inside(texts, reading);
  };
  const json::ValueRef first = read(Reading{});
  // Other readings only where there are some, and only for a value the first fails.
  if (validator == nullptr || (level.branches == 0 && !reader.text_differs())) return first;
  if (first_holds(first)) return first;
  for (std::uint32_t branch = 1; branch <= level.branches; ++branch) {
    // A branch that reads every member as the first reading does builds the same value.
    if (members && reader.reads_as_first(Reading{branch, false})) continue;
    const json::ValueRef value = read(Reading{branch, false});
    if (!same_value(value, first) && validator->is_valid(value)) return value;
  }
  if (reader.text_differs()) {
    const json::ValueRef value = read(Reading{0, true});
    if (validator->is_valid(value)) return value;
  }
  return first;
}

}  // namespace quorvela::core::recording
