/*
 * Works out from a JSON Schema which JSON types a value may have and how the text of parameters
 * and form members is to be taken. Bounded recursive walks follow local references and the
 * combining keywords; past their step or depth budget they give a fallback answer instead of
 * failing. Form bodies go through `FormBodyReader`: `walk` gathers the declarations of each member
 * over the schemas applied in place, then `finish` merges them into one set of hints per field.
 * `FormBodyFields::member` later answers for one name, in one alternative reading or over all of
 * them, and `form_field_encodings` lays an "encoding" object over the merged hints.
 */
#include "core/preparation/hints.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <unordered_set>

#include "core/document/loader.h"
#include "json/writer.h"
#include "mediatype/mediatype.h"
#include "tessaly-regex/translate.h"
#include "tessaly-referencing/path.h"
#include "zembra/satisfiability.h"

namespace quorvela::core::inline preparation {
namespace {

using tessaly::JsonType;

// Follows local references from `schema` while they resolve; a reference that does not resolve,
// or leads back to a schema already passed on this chain, leaves the schema at hand. `followed`,
// where given, receives the JSON Pointer of the last reference followed (untouched if none was).
json::ValueRef follow_references(json::ValueRef schema, json::ValueRef root,
                                 std::optional<std::string>* followed = nullptr) {
  // Identities met on this chain, so that a cycle ends. With A referring to B and B back to A,
  // starting from A the second step finds A in the set and B is returned, its "$ref" still in
  // place. Callers must therefore expect a result that holds an unfollowed "$ref".
  std::unordered_set<const void*, base::SeededIntHash> passed;
  for (;;) {
    if (!schema.is_object()) return schema;
    auto ref = schema.find("$ref");
    if (!ref || !ref->is_string()) return schema;
    std::string_view text = ref->as_string();
    if (text.empty() || text.front() != '#') return schema;
    auto pointer = zembra::decode_local_reference(text.substr(1));
    if (!pointer) return schema;
    auto target = referencing::lookup_json_pointer(root, *pointer);
    if (!target) return schema;
    // The schema at hand goes in before its target, so a schema that refers to itself is caught on
    // the first step.
    passed.insert(schema.id());
    if (!passed.insert(target->id()).second) return schema;
    schema = *target;
    // Written only once the step is taken, so the pointer names the place of the schema returned,
    // not of a target that was refused.
    if (followed != nullptr) *followed = std::move(*pointer);
  }
}

// Type bit of a JSON value as "enum" and "const" see it: numbers are "number", never "integer".
JsonTypeBits value_type_bit(json::ValueRef value) noexcept {
  return JsonTypeBits(tessaly::json_type_of_kind(value.kind()));
}

using BitsResult = base::Result<JsonTypeBits, ProblemKind>;

// Finds the types a schema admits as a set: "anyOf" or "oneOf" unites its elements, "allOf"
// intersects them. The first malformed "type" met ends the walk with its error. No schema is
// remembered here, so the budget alone stops a recursion through combining keywords.
struct TypeBitsWalk {
  json::ValueRef root;
  // Shared by the whole walk, siblings included: the depth limit alone would not bound a schema
  // that branches widely at each level.
  int steps_left = kMaxHintSteps;

  // "type" as a string: nothing when the name is unknown.
  static std::optional<JsonTypeBits> named_type(std::string_view name) {
    // "file" is a Swagger 2.0 type and no JSON type, so it is taken to admit everything.
    if (name == "file") return JsonTypeBits::all();
    auto type = tessaly::json_type_from_name(name);
    if (!type) return std::nullopt;
    return JsonTypeBits(*type);
  }

  // Needs no walk state, so `own_types` uses it too. An empty list yields the empty set and no
  // error.
  static BitsResult of_type(json::ValueRef type) {
    if (type.is_string()) {
      auto bits = named_type(type.as_string());
      if (!bits) return base::err(ProblemKind::invalid_value(type.as_string(), "type"));
      return *bits;
    }
    if (!type.is_array()) {
      return base::err(
          ProblemKind::wrong_type("type", JsonTypeBits(JsonType::String) | JsonType::Array));
    }
    JsonTypeBits bits;
    for (json::ValueRef element : type.items()) {
      if (!element.is_string()) {
        return base::err(ProblemKind::invalid_value(json::to_string(element), "type"));
      }
      auto element_bits = named_type(element.as_string());
      if (!element_bits) return base::err(ProblemKind::invalid_value(element.as_string(), "type"));
      // "file" in a list already admits every type, so the elements after it are neither read nor
      // checked.
      if (*element_bits == JsonTypeBits::all()) return JsonTypeBits::all();
      bits = bits | *element_bits;
    }
    return bits;
  }

  // The first keyword that applies decides, in the order "type", "anyOf", "oneOf", "allOf",
  // "enum", "const". {"type": "string", "enum": [1]} thus gives string, and the "enum" is not
  // looked at.
  BitsResult of(json::ValueRef schema, int depth) {
    // Past the budget a schema is taken to admit every type, which only widens what the decoders
    // try.
    if (depth > kMaxHintDepth || --steps_left < 0) return JsonTypeBits::all();
    schema = follow_references(schema, root);
    // `false` accepts no value, so a branch of it adds no type to its "anyOf".
    if (schema.is_bool() && !schema.as_bool()) return JsonTypeBits();
    if (!schema.is_object() || schema.empty()) return JsonTypeBits::all();

    if (auto type = schema.find("type")) return of_type(*type);

    auto alternatives = schema.find("anyOf");
    if (!alternatives) alternatives = schema.find("oneOf");
    if (alternatives) {
      if (!alternatives->is_array()) return JsonTypeBits::all();
      // Starts empty and grows: elements of type string and integer give both bits, and an empty
      // "anyOf" admits nothing.
      JsonTypeBits bits;
      for (json::ValueRef element : alternatives->items()) {
        auto element_bits = of(element, depth + 1);
        if (!element_bits.ok()) return element_bits;
        bits = bits | *element_bits;
      }
      return bits;
    }

    if (auto all_of = schema.find("allOf"); all_of && all_of->is_array()) {
      // Starts full and shrinks: ["string", "null"] beside "string" leaves string, and an empty
      // "allOf" leaves every type.
      JsonTypeBits bits = JsonTypeBits::all();
      for (json::ValueRef element : all_of->items()) {
        auto element_bits = of(element, depth + 1);
        if (!element_bits.ok()) return element_bits;
        bits = bits & *element_bits;
      }
      return bits;
    }

    if (auto values = schema.find("enum"); values && values->is_array()) {
      JsonTypeBits bits;
      for (json::ValueRef value : values->items()) bits = bits | value_type_bit(value);
      return bits;
    }

    if (auto value = schema.find("const")) return value_type_bit(*value);
    return JsonTypeBits::all();
  }
};

// Whether a schema says it describes an array. Running out of budget answers false, as a schema
// that says nothing does.
struct ArrayDeclarationWalk {
  json::ValueRef root;
  int steps_left = kMaxHintSteps;

  bool of(json::ValueRef schema, int depth) {
    if (depth > kMaxHintDepth || --steps_left < 0) return false;
    schema = follow_references(schema, root);
    if (!schema.is_object()) return false;
    // A "type" settles the question alone: ["array", "null"] is an array, while "string" is not,
    // even beside "items".
    if (auto type = schema.find("type")) {
      if (type->is_string()) return type->as_string() == "array";
      if (!type->is_array()) return false;
      for (json::ValueRef element : type->items()) {
        if (element.is_string() && element.as_string() == "array") return true;
      }
      return false;
    }
    if (schema.contains("items") || schema.contains("prefixItems")) return true;
    // One element that declares an array is enough, under "allOf" as under the alternatives.
    for (std::string_view keyword : {"anyOf", "oneOf", "allOf"}) {
      auto elements = schema.find(keyword);
      if (!elements || !elements->is_array()) continue;
      for (json::ValueRef element : elements->items()) {
        if (of(element, depth + 1)) return true;
      }
    }
    return false;
  }
};

// Finds the first "items" depth first: the schema's own, then those beneath "anyOf", "oneOf" and
// "allOf" in that order. "type" plays no part, and the value is returned as it stands, whether or
// not it is an object.
struct ItemsWalk {
  json::ValueRef root;
  int steps_left = kMaxHintSteps;

  std::optional<json::ValueRef> of(json::ValueRef schema, int depth) {
    if (depth > kMaxHintDepth || --steps_left < 0) return std::nullopt;
    schema = follow_references(schema, root);
    if (!schema.is_object()) return std::nullopt;
    if (auto items = schema.find("items")) return items;
    for (std::string_view keyword : {"anyOf", "oneOf", "allOf"}) {
      auto elements = schema.find(keyword);
      if (!elements || !elements->is_array()) continue;
      for (json::ValueRef element : elements->items()) {
        if (auto items = of(element, depth + 1)) return items;
      }
    }
    return std::nullopt;
  }
};

// An optional "+" or "-", then at least one digit and nothing else; negative texts within the
// signed 64-bit range, the others within the unsigned one.
bool is_whole_decimal_text(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // The sign is removed by hand because std::from_chars takes no "+" at all, and no "-" for an
    // unsigned type.
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Digits alone can still overflow: "18446744073709551615" fits, and "18446744073709551616" fails
  // here with an out-of-range error.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // A negative magnitude may reach 2^63, as the signed minimum does: "-9223372036854775808" passes
  // and "-9223372036854775809" does not.
  return !negative || magnitude <= (std::uint64_t{1} << 63);
}

}  // namespace

base::Result<JsonTypeBits, ProblemKind> schema_type_bits(json::ValueRef schema,
                                                         json::ValueRef root) {
  TypeBitsWalk walk{root};
  return walk.of(schema, 0);
}

// Looks at the schema a reference leads to but not into its combining keywords. "pattern" decides
// before "enum", and "enum" before "const"; a keyword of the wrong kind is passed over.
bool expects_numeric_text(json::ValueRef schema, json::ValueRef root) {
  schema = follow_references(schema, root);
  if (!schema.is_object() || schema.empty()) return false;
  if (auto pattern = schema.find("pattern"); pattern && pattern->is_string()) {
    std::string_view text = pattern->as_string();
    // A plain search for the characters \d or [0-9] in the pattern's text; the pattern is not
    // interpreted. "^[0-9]{4}$" counts, while "^[1-9]$" does not.
    return text.find("\\d") != std::string_view::npos ||
           text.find("[0-9]") != std::string_view::npos;
  }
  if (auto values = schema.find("enum"); values && values->is_array()) {
    // One numeric element is enough: ["auto", "12"] counts. A string has to be a whole number, so
    // "1.5" does not count while the number 1.5 does.
    for (json::ValueRef value : values->items()) {
      if (value.is_number()) return true;
      if (value.is_string() && is_whole_decimal_text(value.as_string())) return true;
    }
    return false;
  }
  if (auto value = schema.find("const")) return value->is_number();
  return false;
}

bool declares_array(json::ValueRef schema, json::ValueRef root) {
  ArrayDeclarationWalk walk{root};
  return walk.of(schema, 0);
}

std::optional<json::ValueRef> items_schema(json::ValueRef schema, json::ValueRef root) {
  ItemsWalk walk{root};
  return walk.of(schema, 0);
}

json::ValueRef empty_schema() {
  // Static, so that the reference handed out stays valid after the call returns.
  static const json::Value kEmpty = [] {
    json::Builder b;
    return b.finish(b.object({}));
  }();
  return kEmpty;
}

namespace {

constexpr std::uint8_t bit(JsonType type) { return static_cast<std::uint8_t>(type); }

// The types one schema says by its own keywords: its "type", else its "enum" or "const", else an
// "items" or "prefixItems" (an array); nothing when it says none.
std::optional<BitsResult> own_types(json::ValueRef schema) {
  // Callers follow references first; this reads only the schema at hand. An empty optional means
  // it says nothing of types, whereas an error inside the result means its "type" is malformed.
  if (auto type = schema.find("type")) return TypeBitsWalk::of_type(*type);
  if (auto values = schema.find("enum"); values && values->is_array()) {
    JsonTypeBits bits;
    for (json::ValueRef value : values->items()) bits = bits | value_type_bit(value);
    return BitsResult(bits);
  }
  if (auto value = schema.find("const")) return BitsResult(value_type_bit(*value));
  if (schema.contains("items") || schema.contains("prefixItems")) {
    return BitsResult(JsonTypeBits(JsonType::Array));
  }
  return std::nullopt;
}

// Schemas met on one walk, by identity: a few in a list, more in a set.
class SeenSchemas {
 public:
  // True the first time `id` is offered.
  bool first(const void* id) {
    if (set_) return set_->insert(id).second;
    for (const void* seen : list_) {
      if (seen == id) return false;
    }
    list_.push_back(id);
    // The 17th identity moves the whole list, itself included, into the set. From then on only the
    // set is read, so it has to hold everything met before.
    if (list_.size() > 16) set_.emplace(list_.begin(), list_.end());
    return true;
  }

 private:
  std::vector<const void*> list_;
  std::optional<std::unordered_set<const void*, base::SeededIntHash>> set_;
};

// Calls visit(element, keyword, index) for every subschema `schema` applies in place: "allOf",
// "anyOf" and "oneOf" elements, "then", "else" (index 0) and "dependentSchemas" values (their
// index among the members).
template <typename Visit>
void for_each_in_place(json::ValueRef schema, Visit visit) {
  // The fourth argument of `visit` is the property name for a "dependentSchemas" value and empty
  // for the others. "if" and "not" are not visited.
  for (std::string_view keyword : {"allOf", "anyOf", "oneOf"}) {
    auto elements = schema.find(keyword);
    if (!elements || !elements->is_array()) continue;
    std::size_t i = 0;
    for (json::ValueRef element : elements->items()) visit(element, keyword, i++, std::string_view());
  }
  for (std::string_view keyword : {"then", "else"}) {
    if (auto element = schema.find(keyword)) visit(*element, keyword, 0, std::string_view());
  }
  if (auto dependent = schema.find("dependentSchemas"); dependent && dependent->is_object()) {
    std::size_t i = 0;
    for (auto member : dependent->members()) {
      visit(member.value(), std::string_view("dependentSchemas"), i++, member.key());
    }
  }
}

// Gathers the types named anywhere among the schemas applied in place, as a union even over
// "allOf", where `TypeBitsWalk` intersects. `typed` tells whether any of them declared a type, so
// "no type named" stays distinct from a set of bits.
struct DeclaredTypesWalk {
  explicit DeclaredTypesWalk(json::ValueRef root) : root(root) {}

  json::ValueRef root;
  int steps_left = kMaxHintSteps;
  DeclaredTypes out;
  SeenSchemas seen;
  std::optional<ProblemKind> error;

  void of(json::ValueRef schema, int depth) {
    // Once an error is set, the visits still pending for sibling elements return here, so the
    // first error is the one kept.
    if (error) return;
    if (depth > kMaxHintDepth || --steps_left < 0) {
      // Later siblings can only add bits, so the result stays "every type" whatever else is read.
      out = {JsonTypeBits::all(), true};
      return;
    }
    std::optional<std::string> followed;
    schema = follow_references(schema, root, &followed);
    if (!schema.is_object() || schema.empty()) return;
    // Only references lead back to a schema met before: only their targets are remembered.
    if (followed && !seen.first(schema.id())) return;
    if (auto own = own_types(schema)) {
      if (!own->ok()) {
        error = own->error();
        return;
      }
      // The first dereference opens the optional, the second the result, which was checked just
      // above.
      out.bits = out.bits | **own;
      out.typed = true;
    }
    for_each_in_place(schema, [&](json::ValueRef element, std::string_view, std::size_t,
                                  std::string_view) { of(element, depth + 1); });
  }
};

// An array and nothing else but null: a form reads one text of it as an array of one.
bool holds_array(JsonTypeBits bits) {
  // Every type bit except array and null. {array, null} leaves nothing under this mask and passes;
  // {array, string} leaves string and does not.
  constexpr std::uint8_t others =
      static_cast<std::uint8_t>(JsonTypeBits::kAllBits & ~(bit(JsonType::Array) | bit(JsonType::Null)));
  return bits.contains(JsonType::Array) && (bits.bits() & others) == 0;
}

// How a part's text is taken, from the types its declarations admit and the schema its values
// are read under (for the items of an array).
FieldContent content_of(JsonTypeBits bits, bool typed, json::ValueRef schema, json::ValueRef root) {
  // A string type wins unless an object or array is admitted beside it, which leaves the choice
  // open. Without string, an object is a JSON part, and so is an array whose items may be objects:
  // items of type integer give Default, items of type object give JsonPart.
  if (!typed) return FieldContent::Default;
  const bool text = bits.contains(JsonType::String);
  const bool object = bits.contains(JsonType::Object);
  const bool array = bits.contains(JsonType::Array);
  if (text) return object || array ? FieldContent::Default : FieldContent::Text;
  if (object) return FieldContent::JsonPart;
  if (array) {
    if (auto items = items_schema(schema, root)) {
      // Looks one level down only, as `declared_types` does not come back here. An array of arrays
      // of objects therefore stays Default.
      auto item_types = declared_types(*items, root);
      if (item_types.ok() && item_types->typed && item_types->bits.contains(JsonType::Object)) {
        return FieldContent::JsonPart;
      }
    }
  }
  return FieldContent::Default;
}

// The hints of declarations that admit `bits` together (`typed` when one declares a type).
FormFieldEncoding hints_of_types(JsonTypeBits bits, bool typed, bool numeric,
                                 json::ValueRef schema, json::ValueRef root) {
  // With no type declared, `numeric` is dropped too: the open encoding sets its own.
  if (!typed) return open_field_encoding();
  FormFieldEncoding hints;
  hints.type_bits = bits;
  hints.numeric_text = numeric;
  hints.array_declared = holds_array(bits);
  hints.content = content_of(bits, typed, schema, root);
  return hints;
}

}  // namespace

// Unlike `schema_type_bits`, which answers "every type" for a schema that says nothing, this
// reports such a schema through `typed` being false.
base::Result<DeclaredTypes, ProblemKind> declared_types(json::ValueRef schema,
                                                        json::ValueRef root) {
  DeclaredTypesWalk walk(root);
  walk.of(schema, 0);
  if (walk.error) return base::err(std::move(*walk.error));
  return walk.out;
}

// The encoding of a member whose type is not declared, and the fallback of
// `FormBodyFields::member` where a declaration's "type" is malformed.
FormFieldEncoding open_field_encoding() {
  FormFieldEncoding e;
  e.numeric_text = true;
  e.explode = true;
  e.style = QueryStyle::Form;
  e.type_bits = JsonTypeBits::all();
  return e;
}

// Empty when a "type" in the schema is malformed; a schema without types gives the open encoding
// instead.
std::optional<FormFieldEncoding> form_field_hints(json::ValueRef schema, json::ValueRef root) {
  auto types = declared_types(schema, root);
  if (!types.ok()) return std::nullopt;
  return hints_of_types(types->bits, types->typed, expects_numeric_text(schema, root), schema,
                        root);
}

// True when string is admitted and none of the other types could claim the text. String beside
// integer passes only with `numeric_text` set; string beside null or boolean never does, and so
// the open encoding, which admits all types, does not either.
bool reads_as_text(const FormFieldEncoding& hints) noexcept {
  const JsonTypeBits b = hints.type_bits;
  if (!b.contains(JsonType::String) || b.contains(JsonType::Null) ||
      b.contains(JsonType::Boolean)) {
    return false;
  }
  if ((b.contains(JsonType::Integer) || b.contains(JsonType::Number)) && !hints.numeric_text) {
    return false;
  }
  if (b.contains(JsonType::Array) || b.contains(JsonType::Object)) return false;
  return hints.content != FieldContent::Json && hints.content != FieldContent::JsonPart;
}

// ------------------------------------------------------------------------- the reader of a value

namespace {

// What declarations admit together while they are gathered.
struct Gathered {
  JsonTypeBits bits;
  bool typed = false;
  bool numeric = false;
  bool error = false;
  bool any = false;     // some declaration
  bool named = false;   // some "properties" or "patternProperties" declaration
  json::ValueRef first, first_typed, first_array;
  bool has_first = false, has_typed = false, has_array = false;

  void add(const FormBodyFields::Declaration& d) {
    any = true;
    named = named || d.kind != FormBodyFields::Kind::Additional;
    if (!has_first) first = d.schema, has_first = true;
    // One malformed declaration leaves the whole member without hints, whatever the others say.
    if (!d.hints) {
      error = true;
      return;
    }
    numeric = numeric || d.numeric_text;
    // An untyped declaration carries the open encoding, whose bits are all set. Adding them would
    // turn {"type": "integer"} beside {"description": "x"} into "every type". Its numeric hint has
    // been counted already.
    if (!d.typed) return;
    bits = bits | d.hints->type_bits;
    typed = true;
    if (!has_typed) first_typed = d.schema, has_typed = true;
    if (!has_array && d.hints->type_bits.contains(JsonType::Array)) {
      first_array = d.schema;
      has_array = true;
    }
  }

  json::ValueRef schema() const {
    // An array declaration comes first because `content_of` looks for "items" in this schema.
    // Meaningful only once something has been added.
    if (has_array) return first_array;
    if (has_typed) return first_typed;
    return first;
  }

  std::optional<FormFieldEncoding> hints(json::ValueRef root, bool exhausted) const {
    if (error) return std::nullopt;
    // After an unfinished walk some declarations may not have been met, so every type is admitted
    // and the member counts as typed.
    const JsonTypeBits admitted = exhausted ? JsonTypeBits::all() : bits;
    return hints_of_types(admitted, typed || exhausted, numeric, schema(), root);
  }
};

}  // namespace

namespace {

// The pattern of a "patternProperties" key compiled; none where it does not compile (it then
// matches no name here; the validator reports it). A level read while recording meets the same
// patterns again: each thread keeps the last few hundred compiled.
base::Ref<tessaly_regex::BacktrackingRegex> compiled_pattern(std::string_view pattern) {
  using Regex = base::Ref<tessaly_regex::BacktrackingRegex>;
  // One cache per thread, so no lock is needed.
  thread_local std::unordered_map<std::string, Regex, base::SeededStringHash, std::equal_to<>>
      compiled;
  if (auto at = compiled.find(pattern); at != compiled.end()) return at->second;
  Regex regex;
  if (auto translated = tessaly_regex::translate_ecma_regex(pattern); translated.ok()) {
    tessaly_regex::BacktrackingLimits limits;
    limits.backtrack_limit = tessaly_regex::kDefaultBacktrackLimit;
    auto result = tessaly_regex::BacktrackingRegex::compile(translated->text(), limits);
    if (result.ok()) regex = std::move(result).value();
  }
  // The whole cache is dropped when it reaches 256 entries, which bounds its size without tracking
  // use.
  if (compiled.size() >= 256) compiled.clear();
  // A pattern that did not compile is kept as an empty Ref, so it is not translated again on each
  // meeting.
  compiled.emplace(std::string(pattern), regex);
  return regex;
}

}  // namespace

// Fills `out` in two phases: `walk` once per schema of the level, then `finish` once. Fields hold
// no hints until `finish` has run.
struct FormBodyReader {
  FormBodyReader(json::ValueRef root, FormBodyFields& out, bool locate)
      : root(root), out(out), locate(locate) {}

  json::ValueRef root;
  FormBodyFields& out;
  // Whether the locations are worked out (a body's marks read them; a level read while
  // recording does not).
  bool locate;
  // Shared by all the schemas of a level and, unlike in `DeclaredTypesWalk`, offered every schema.
  // One reached by two paths is thus declared once, with the location and branch of the first
  // path.
  SeenSchemas done;
  int steps_left = kMaxHintSteps;
  JsonTypeBits own_bits;
  bool own_error = false;

  zembra::Location place(const zembra::Location& location, std::string_view segment) const {
    return locate ? zembra::join_slot_path(location, segment) : location;
  }

  // `branch` 0 marks what applies in every reading; another number marks what belongs to one
  // alternative.
  void walk(json::ValueRef schema, zembra::Location location, int depth, std::uint32_t branch) {
    if (depth > kMaxHintDepth || --steps_left < 0) {
      // Part of the level stays unread. `finish` and `FormBodyFields::member` read this flag and
      // widen the hints to every type.
      out.exhausted = true;
      return;
    }
    // A reference is the schema it leads to, at that schema's location.
    std::optional<std::string> followed;
    schema = follow_references(schema, root, &followed);
    if (followed && locate) location = zembra::Location::from_text(*followed);
    if (!done.first(schema.id())) return;
    // Taken before the push, so it is this schema's index. Each declaration keeps it to find its
    // siblings in `out_applies`.
    const auto applied = static_cast<std::uint32_t>(out.applied.size());
    out.applied.push_back({schema, location, branch});
    if (!schema.is_object()) return;
    if (auto own = own_types(schema)) {
      if (own->ok()) {
        own_bits = own_bits | **own;
        out.own_typed = true;
      } else {
        // The walk goes on, so the members are still read; only the level's own hints are left
        // unset.
        own_error = true;
      }
    }
    // Builds a declaration without storing it, so the caller can add a pattern or drop it. A
    // malformed "type" leaves `hints` empty, which `Gathered` takes as an error.
    auto declare = [&](std::size_t field, json::ValueRef value, const zembra::Location& at,
                       FormBodyFields::Kind kind, std::string_view key) {
      FormBodyFields::Declaration d;
      auto types = declared_types(value, root);
      d.numeric_text = expects_numeric_text(value, root);
      if (types.ok()) {
        d.typed = types->typed;
        d.hints = hints_of_types(types->bits, types->typed, d.numeric_text, value, root);
      }
      d.field = field;
      d.schema = value;
      if (locate) d.location = zembra::join_slot_path(at, key);
      d.branch = branch;
      d.applied = applied;
      d.kind = kind;
      d.key = key;
      return d;
    };
    if (auto properties = schema.find("properties"); properties && properties->is_object()) {
      const zembra::Location at = place(location, "properties");
      for (auto member : properties->members()) {
        // The next free position is offered as the index. For "a", "b" and again "a" under "allOf"
        // the indices are 0, 1 and 0: the repeat adds a declaration but no second field.
        auto [index, inserted] = out.index_.try_emplace(member.key(), out.fields.size());
        if (inserted) out.fields.push_back({member.key(), std::nullopt, member.value()});
        out.declarations.push_back(declare(index->second, member.value(), at,
                                           FormBodyFields::Kind::Property, member.key()));
      }
    }
    if (auto patterns = schema.find("patternProperties"); patterns && patterns->is_object()) {
      const zembra::Location at = place(location, "patternProperties");
      for (auto member : patterns->members()) {
        // `kOpen` stands in place of a field index: which names the declaration covers is decided
        // by matching, in `out_applies`.
        FormBodyFields::Declaration d = declare(FormBodyFields::kOpen, member.value(), at,
                                                FormBodyFields::Kind::Pattern, member.key());
        d.pattern = compiled_pattern(member.key());
        out.declarations.push_back(std::move(d));
        out.has_open = true;
      }
    }
    if (auto additional = schema.find("additionalProperties")) {
      // Given `location` itself, because `declare` appends the key, which here is the keyword.
      FormBodyFields::Declaration d = declare(FormBodyFields::kOpen, *additional, location,
                                              FormBodyFields::Kind::Additional,
                                              "additionalProperties");
      // One that declares no type ({}, true, false) is as if absent.
      if (!d.hints || d.typed) {
        // A malformed one is kept as well, so that the members it covers end up without hints
        // rather than seeming undeclared.
        out.declarations.push_back(std::move(d));
        out.has_open = true;
      }
    }
    for_each_in_place(schema, [&](json::ValueRef element, std::string_view keyword,
                                  std::size_t i, std::string_view key) {
      const bool alternative = keyword == "anyOf" || keyword == "oneOf" || keyword == "then" ||
                               keyword == "else";
      std::uint32_t element_branch = branch;
      // Only the outermost alternative gets a number. Two "anyOf" elements get a number each, and
      // a "oneOf" inside the first keeps the first's number. "allOf" and "dependentSchemas" pass
      // on the branch they are in.
      if (alternative && branch == 0) element_branch = ++out.branches;
      zembra::Location at = place(location, keyword);
      // The path below the keyword differs: a property name for "dependentSchemas", nothing for
      // "then" and "else", an index for the rest, as in allOf/0.
      if (keyword == "dependentSchemas") {
        at = place(at, key);
      } else if (locate && keyword != "then" && keyword != "else") {
        at = zembra::join_slot_path(at, std::to_string(i));
      }
      walk(element, at, depth + 1, element_branch);
    });
  }

  void finish() {
    std::vector<Gathered> gathered(out.fields.size());
    // Declarations under "properties" are added before the open ones, so the first schema kept for
    // a field is one that names it.
    for (const FormBodyFields::Declaration& d : out.declarations) {
      if (d.field != FormBodyFields::kOpen) gathered[d.field].add(d);
    }
    for (std::size_t i = 0; i < out.fields.size(); ++i) {
      FormBodyFields::Field& f = out.fields[i];
      if (out.has_open) {
        for (const FormBodyFields::Declaration& d : out.declarations) {
          // A listed name can also be covered by a pattern, or by another schema's
          // "additionalProperties"; those types join its own.
          if (d.field == FormBodyFields::kOpen && applies(d, f.name)) gathered[i].add(d);
        }
      }
      f.schema = gathered[i].schema();
      f.hints = gathered[i].hints(root, out.exhausted);
    }
    const bool typed = out.own_typed || out.exhausted;
    if (!own_error) {
      // Nothing is recorded when no schema was given or the budget ran out at once; the root then
      // stands in.
      const json::ValueRef first = out.applied.empty() ? root : out.applied.front().schema;
      out.own = hints_of_types(out.exhausted ? JsonTypeBits::all() : own_bits, typed,
                               expects_numeric_text(first, root), first, root);
    }
    // Set last and apart from the hints: the level counts as typed after an exhausted walk even if
    // no type was met.
    out.own_typed = typed;
  }

  // Whether the open declaration `d` declares the member `name`.
  bool applies(const FormBodyFields::Declaration& d, std::string_view name) const {
    return out_applies(out, d, name);
  }

  // Static, so that `declares` can use it on a finished body without a reader.
  static bool out_applies(const FormBodyFields& body, const FormBodyFields::Declaration& d,
                          std::string_view name) {
    if (d.kind == FormBodyFields::Kind::Pattern) {
      // Any outcome other than a match, as well as a pattern that did not compile, counts as not
      // covering the name.
      return d.pattern && d.pattern->search(name) == tessaly_regex::MatchOutcome::kMatch;
    }
    // A "properties" declaration is matched by its field index and not here.
    if (d.kind != FormBodyFields::Kind::Additional) return false;
    // Its schema's own properties and patterns claim the names they declare.
    const json::ValueRef holder = body.applied[d.applied].schema;
    if (auto properties = holder.find("properties"); properties && properties->is_object() &&
                                                     properties->contains(name)) {
      return false;
    }
    for (const FormBodyFields::Declaration& p : body.declarations) {
      // Only patterns of the same schema object count, as JSON Schema has it: a pattern under a
      // sibling "allOf" element does not take the name away. The recursion is one deep, since a
      // pattern is decided above.
      if (p.kind == FormBodyFields::Kind::Pattern && p.applied == d.applied &&
          out_applies(body, p, name)) {
        return false;
      }
    }
    return true;
  }
};

// Knows only names listed under "properties"; one covered by a pattern or "additionalProperties"
// alone is not found.
std::optional<std::size_t> FormBodyFields::find(std::string_view name) const {
  auto at = index_.find(name);
  if (at == index_.end()) return std::nullopt;
  return at->second;
}

namespace {

// Whether `d` of `body` declares the member `name`, `field` being body.find(name). Asked of every
// declaration a member lookup walks: kept where the compiler sees it.
inline bool declares(const FormBodyFields& body, const FormBodyFields::Declaration& d,
                     std::string_view name, std::optional<std::size_t> field) {
  // The caller looks `field` up once, so walking the declarations costs an index comparison for
  // each named one.
  return d.field == FormBodyFields::kOpen ? FormBodyReader::out_applies(body, d, name)
                                          : field && d.field == *field;
}

}  // namespace

FormBodyFields::Member FormBodyFields::member(std::string_view name, std::uint32_t branch) const {
  const std::optional<std::size_t> field = find(name);
  // `finish` has already merged every declaration of a listed name, open ones included, so the
  // general reading needs no walk.
  if (field && branch == 0) {
    const Field& f = fields[*field];
    return {f.hints ? *f.hints : open_field_encoding(), f.schema, true, true};
  }
  // No declaration can cover the name, so the walk is skipped.
  if (!field && !has_open) return {open_field_encoding(), empty_schema(), false, false};
  Gathered g;
  for (const Declaration& d : declarations) {
    if (in_reading(d, branch) && declares(*this, d, name, field)) g.add(d);
  }
  // A reading that types the member nowhere reads it as every declaration does.
  if (branch != 0 && !g.typed) return member(name, 0);
  if (!g.any) return {open_field_encoding(), empty_schema(), false, false};
  auto hints = g.hints(root, exhausted);
  // A malformed "type" falls back to the open encoding, yet the member still counts as declared.
  // The last value is false when only "additionalProperties" covers the name.
  return {hints ? *hints : open_field_encoding(), g.schema(), true, g.named};
}

void FormBodyFields::member_declarations(std::string_view name, std::uint32_t branch,
                                         std::vector<json::ValueRef>& out) const {
  // Appends to `out` without clearing it, in the order the walk met the declarations, untyped and
  // malformed ones included.
  const std::optional<std::size_t> field = find(name);
  for (const Declaration& d : declarations) {
    if (in_reading(d, branch) && declares(*this, d, name, field)) out.push_back(d.schema);
  }
}


void FormBodyFields::item_declarations(std::uint32_t branch,
                                       std::vector<json::ValueRef>& out) const {
  for (const Applied& a : applied) {
    // Branch 0 on either side passes. Asked for branch 2, schemas of branches 0 and 2 are read and
    // those of branch 1 are not.
    if (branch != 0 && a.branch != 0 && a.branch != branch) continue;
    if (!a.schema.is_object()) continue;
    // The array form of "items", one schema per position, is left out: it is not a single schema
    // for every item.
    if (auto items = a.schema.find("items"); items && (items->is_object() || items->is_bool())) {
      out.push_back(*items);
    }
  }
}

namespace {

FormBodyFields read_level(std::span<const json::ValueRef> schemas, json::ValueRef root,
                          bool locate) {
  FormBodyFields body;
  body.root = root;
  FormBodyReader reader(root, body, locate);
  // One reader takes all the schemas, so their members merge as if under one "allOf", with one
  // shared budget. `finish` has to wait for the last of them, since it merges what all have
  // declared.
  for (json::ValueRef schema : schemas) reader.walk(schema, zembra::Location::root(), 0, 0);
  reader.finish();
  return body;
}

}  // namespace

FormBodyFields read_form_level(std::span<const json::ValueRef> schemas, json::ValueRef root) {
  return read_level(schemas, root, false);
}

FormBodyFields read_form_body(json::ValueRef schema) {
  // The schema is its own root, so its local references are resolved within it.
  return read_level(std::span<const json::ValueRef>(&schema, 1), schema, true);
}

namespace {

// A "contentType" text naming a JSON media type (one of a comma-separated list).
bool names_json_media_type(std::string_view text) {
  // "text/plain, application/json" counts through its second entry. An entry that does not parse
  // is skipped and does not end the search.
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view one = text.substr(0, comma);
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
    if (auto media = mediatype::parse(one); media.ok()) {
      const auto [type, subtype] = mime_parts(*media);
      if (is_json_media_type(type, subtype)) return true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

FormFieldEncodings form_field_encodings(const FormBodyFields& body,
                                        std::optional<json::ValueRef> encoding) {
  FormFieldEncodings encodings;
  for (const FormBodyFields::Field& f : body.fields) {
    // A field with a malformed "type" gets no entry in the result.
    if (!f.hints) continue;
    FormFieldEncoding field = *f.hints;
    std::optional<json::ValueRef> entry;
    if (encoding && encoding->is_object()) entry = encoding->find(f.name);
    if (entry && entry->is_object()) {
      if (auto style = entry->find("style"); style && style->is_string()) {
        auto parsed = parse_style_name(style->as_string());
        // An unknown style leaves the whole field out, not just its style.
        if (!parsed.ok()) continue;
        field.style = *parsed;
      }
      auto explode = entry->find("explode");
      // Comes after the style, on which the default depends: without a boolean "explode", "form"
      // explodes and the other styles do not. A field with no encoding entry keeps the value from
      // its hints.
      field.explode = explode && explode->is_bool() ? explode->as_bool()
                                                    : field.style == QueryStyle::Form;
      // A field read purely as text stays so, even where its content type is a JSON one.
      if (auto type = entry->find("contentType"); type && type->is_string() &&
                                                  field.content != FieldContent::Text &&
                                                  names_json_media_type(type->as_string())) {
        field.content = FieldContent::Json;
      }
    }
    encodings.insert_or_assign(std::string(f.name), field);
  }
  return encodings;
}

// Names match exactly, case included; any other text is reported as an invalid "style".
base::Result<QueryStyle, ProblemKind> parse_style_name(std::string_view text) {
  if (text == "form") return QueryStyle::Form;
  if (text == "spaceDelimited") return QueryStyle::SpaceDelimited;
  if (text == "pipeDelimited") return QueryStyle::PipeDelimited;
  if (text == "deepObject") return QueryStyle::DeepObject;
  return base::err(ProblemKind::invalid_value(text, "style"));
}

}  // namespace quorvela::core::preparation
