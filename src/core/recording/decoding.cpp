// The decoders of recorded texts: scalar readings, the container forms of each location, the
// candidate builders, the Swagger collection formats and the structured query values.
//
// Sections: schema reading (references, hints); scalar readings; splitting and object forms;
// the per-location decoders (one template over the location); candidates; collection formats;
// structured query values.
#include "core/recording/decoding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "base/ascii.h"
#include "tessaly-referencing/path.h"
#include "zembra/satisfiability.h"

namespace quorvela::core::inline recording {

namespace {

using tessaly::JsonType;
using tessaly::JsonTypeBits;
using Members = std::vector<std::pair<std::string_view, json::ValueRef>>;

// The longest "$ref" chain resolve_schema follows, so that references which lead back to
// themselves still end.
constexpr int kMaxReferenceHops = 64;

// Tests one type bit. A hint may admit several types at once, so the order in which callers ask
// decides which reading wins.
bool admits(const FormFieldEncoding& hints, JsonType type) {
  return hints.type_bits.contains(type);
}

// A member of a schema object after following its references; none when absent.
std::optional<json::ValueRef> schema_member(json::ValueRef schema, std::string_view key,
                                            json::ValueRef root) {
  // References are followed first, so a member written beside a string "$ref" that resolves is not
  // seen: the lookup runs on the target. A boolean schema has no members and gives none.
  const json::ValueRef resolved = resolve_schema(schema, root);
  if (!resolved.is_object()) return std::nullopt;
  return resolved.find(key);
}

// -------------------------------------------------------------------------- scalar readings

using base::equals_ignoring_ascii_case;

// Any letter case counts, so "NULL" reads as null. An empty text does not, and goes on to the next
// reading.
std::optional<json::ValueRef> read_null(json::Builder& b, std::string_view text) {
  if (equals_ignoring_ascii_case(text, "null")) return b.null();
  return std::nullopt;
}

// Beside true and false this takes the usual form spellings in any letter case, so "Off" is false
// and "YES" is true. "0" and "1" count too. As scalar_reading asks for booleans before integers,
// "1" under a schema that admits both becomes true, not 1.
std::optional<json::ValueRef> read_boolean(json::Builder& b, std::string_view text) {
  for (std::string_view t : {"0", "no", "off", "false"}) {
    if (equals_ignoring_ascii_case(text, t)) return b.boolean(false);
  }
  for (std::string_view t : {"1", "on", "yes", "true"}) {
    if (equals_ignoring_ascii_case(text, t)) return b.boolean(true);
  }
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer of any size, as the JSON reader keeps one: a digit string beyond 64 bits is the
// integer it spells, not a text.
std::optional<json::ValueRef> read_integer(json::Builder& b, std::string_view text) {
  // A lone "-", "+" or letter cannot be an integer. A single digit, "0" included, goes on to the
  // builder.
  if (text.size() == 1 && !is_digit(text[0])) return std::nullopt;
  // Texts such as "00" or "007" are refused, so they can stay strings and keep their zeros.
  // read_number applies the same check; without it there, "007" would come back as the number 7
  // under a schema that admits numbers.
  if (text.size() >= 2 && text.starts_with("00")) return std::nullopt;
  return b.integer(text);
}

// The decimal floating-point grammar: sign, digits with an optional fraction (digits on at least
// one side of the "."), an optional exponent; or inf, infinity, nan in any letter case.
bool is_float_text(std::string_view text) {
  // One index moves through sign, digits, fraction and exponent, each part optional. The text
  // passes only if the index ends at its end, so "1e5x" and "1 " fail at the last line.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::string_view rest = text.substr(i);
  // Compared after the sign, so "-inf" and "+Infinity" pass as well. read_number later turns them
  // into null, since JSON has no such numbers.
  if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity") ||
      equals_ignoring_ascii_case(rest, "nan")) {
    return true;
  }
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
  }
  // ".5" and "5." each have a digit on one side and pass. A bare ".", a bare sign and the empty
  // text have none and fail.
  if (int_digits + frac_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    // Once an "e" is seen, digits must follow: "1e" and "1e+" are not numbers.
    if (exp_digits == 0) return false;
  }
  return i == text.size();
}

std::optional<json::ValueRef> read_number(json::Builder& b, std::string_view text) {
  if (text.size() >= 2 && text.starts_with("00")) return std::nullopt;
  if (!is_float_text(text)) return std::nullopt;
  // std::from_chars accepts a leading "-" but no leading "+", so the plus is dropped first.
  // Calling front() is valid here because is_float_text has already refused the empty text.
  std::string_view body = text.front() == '+' ? text.substr(1) : text;
  double v = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // On this error from_chars leaves v as it was, so the result has to be chosen from the text:
  // "1e400" becomes null, while "1e-400" has a negative exponent and becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Magnitudes beyond the double range overflow to infinity (a null) or underflow to zero.
    bool tiny = body.find_first_of("eE") != std::string_view::npos &&
                body.find("e-") != std::string_view::npos;
    tiny = tiny || body.find("E-") != std::string_view::npos;
    if (!tiny) return b.null();
    // The sign survives the underflow: "-1e-400" gives -0.0.
    v = body.front() == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  // from_chars parses "inf" and "nan" without an error, so these values are caught here and become
  // null.
  if (!std::isfinite(v)) return b.null();
  return b.number(v);
}

// The first scalar reading that succeeds, in the order null, boolean, integer, number.
std::optional<json::ValueRef> scalar_reading(json::Builder& b, std::string_view text,
                                             const FormFieldEncoding& hints) {
  // When the schema admits strings and the hints say numeric text is expected, digits stay text:
  // "12" gets no integer or number reading and the caller falls back to the string "12". Null and
  // boolean readings are not held back by this. append_scalar_readings applies the same rule, and
  // the two must agree.
  const bool numbers_as_text = admits(hints, JsonType::String) && hints.numeric_text;
  if (admits(hints, JsonType::Null)) {
    if (auto v = read_null(b, text)) return v;
  }
  if (admits(hints, JsonType::Boolean)) {
    if (auto v = read_boolean(b, text)) return v;
  }
  if (!numbers_as_text && admits(hints, JsonType::Integer)) {
    if (auto v = read_integer(b, text)) return v;
  }
  if (!numbers_as_text && admits(hints, JsonType::Number)) {
    if (auto v = read_number(b, text)) return v;
  }
  // No scalar fits. A string reading is left to the caller, which may first want to try an array
  // or an object.
  return std::nullopt;
}

// ------------------------------------------------------------------- splits and object forms

std::vector<std::string_view> split(std::string_view text, char separator) {
  // The pieces are views into `text`, which must outlive them. Empty pieces are kept: "a,,b" gives
  // "a", "" and "b", "a," gives "a" and "", and an empty text gives one empty piece, so the result
  // is never empty.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    // Continuing just past the separator is valid even at the end of the text: find then reports
    // no match and substr gives the last, empty piece.
    start = at + 1;
  }
}

// Removes the whole run of `c`, not just one: "..a" becomes "a". The label and matrix path styles
// use it to drop their leading "." or ";".
std::string_view strip_leading(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return text;
}

// The members of an object sent as text, each read as a form field of the object's schema is: by
// every declaration the schema applies to it. A member nothing declares stays a string.
class MemberReader {
 public:
  // Keeps a reference to the builder, so a reader must not outlive the decoding call that created
  // it.
  MemberReader(json::Builder& b, json::ValueRef schema, json::ValueRef root)
      : b_(b), schema_(schema), root_(root) {}

  json::ValueRef read(std::string_view name, std::string_view text) {
    // The object's declarations, read on its first member: most objects sent as text are small
    // and rare beside scalar parameters.
    if (!level_) level_ = read_form_level(std::span<const json::ValueRef>(&schema_, 1), root_);
    // Looks up the member by name across the declarations in the level. The result carries its
    // merged hints and a schema, from which item hints can be derived.
    const FormBodyFields::Member m = level_->member(name);
    if (!m.declared) return b_.string(text);
    // A member that holds an array, sent once, is an array of one, as such a form field is.
    if (m.hints.array_declared && m.hints.type_bits.contains(JsonType::Array)) {
      // The text is taken as one item under the item hints and is not split, even if it holds a
      // comma. With integer items, "3" gives [3]; an item that no scalar reading fits stays a
      // string.
      const auto value = scalar_reading(b_, text, field_item_hints(m.schema, root_).first);
      return b_.array({value ? *value : b_.string(text)});
    }
    if (auto value = scalar_reading(b_, text, m.hints)) return *value;
    return b_.string(text);
  }

 private:
  json::Builder& b_;
  json::ValueRef schema_;
  json::ValueRef root_;
  std::optional<FormBodyFields> level_;
};

// Keys and values alternating between separators; a final key without a value is dropped.
json::ValueRef pairs_to_object(json::Builder& b, std::string_view text, char separator,
                               MemberReader& reader) {
  // "R,100,G,200" splits into four pieces and gives R and G with the texts "100" and "200", each
  // then read by its own declaration. Names are used as they stand.
  const auto pieces = split(text, separator);
  Members members;
  // Testing i + 1 keeps the value access in range. With three pieces, "R,100,G", the loop ends
  // after R; with the single piece of an empty text it never runs and the object is empty.
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    members.emplace_back(pieces[i], reader.read(pieces[i], pieces[i + 1]));
  }
  return b.object(members);
}

// key=value pieces between delimiters; a piece without "=" is skipped.
json::ValueRef assignments_to_object(json::Builder& b, std::string_view text, char delimiter,
                                     MemberReader& reader) {
  Members members;
  for (std::string_view piece : split(text, delimiter)) {
    // Only the first "=" separates, so "a=1=2" has the key "a" and the text "1=2". "a=" is kept
    // with an empty text.
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = piece.substr(0, eq);
    members.emplace_back(key, reader.read(key, piece.substr(eq + 1)));
  }
  return b.object(members);
}

// Every piece becomes a string as it stands, with no item hints applied.
json::ValueRef string_array(json::Builder& b, const std::vector<std::string_view>& pieces) {
  std::vector<json::ValueRef> items;
  items.reserve(pieces.size());
  for (std::string_view p : pieces) items.push_back(b.string(p));
  return b.array(items);
}

// ------------------------------------------------------------------- per-location decoders

enum class Place : std::uint8_t { Form, Header, Path, Cookie };

// Declared ahead because the decoders call each other in a ring: decode_value reaches
// decode_array, which reaches decode_pieces, which decodes each piece with decode_value again.
json::ValueRef decode_value(Place place, json::Builder& b, std::string_view text,
                            const FormFieldEncoding& hints, DecodeContext context,
                            json::ValueRef schema, json::ValueRef root);

// Pieces of a split array, each decoded as a single value under the item hints.
json::ValueRef decode_pieces(Place place, json::Builder& b,
                             const std::vector<std::string_view>& pieces, DecodeContext context,
                             json::ValueRef schema, json::ValueRef root) {
  // items_hints removes the array and object bits, so the decode_value calls below end in a scalar
  // or a string. That is what stops the recursion after one level, and why passing the same
  // context down cannot split a piece a second time.
  const auto [item_hints, item_schema] = items_hints(schema, root);
  std::vector<json::ValueRef> items;
  items.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    items.push_back(decode_value(place, b, piece, item_hints, context, item_schema, root));
  }
  return b.array(items);
}

// The array reading of a place.
json::ValueRef decode_array(Place place, json::Builder& b, std::string_view text,
                            DecodeContext context, json::ValueRef schema, json::ValueRef root) {
  switch (place) {
    case Place::Form:
      switch (context.style) {
        case 0:
          // An exploded form array is sent as one name per item, so a single text is not a list
          // and stays whole: "a,b" remains "a,b". The space and pipe styles below follow the same
          // rule; without explode they differ only in the separator.
          if (context.explode) return b.string(text);
          return decode_pieces(place, b, split(text, ','), context, schema, root);
        case 1:
          if (context.explode) return b.string(text);
          return decode_pieces(place, b, split(text, ' '), context, schema, root);
        case 2:
          if (context.explode) return b.string(text);
          return decode_pieces(place, b, split(text, '|'), context, schema, root);
        default:
          return b.string(text);
      }
    case Place::Header: {
      // Header lists allow optional white space around their items.
      auto pieces = split(text, ',');
      for (auto& piece : pieces) piece = base::trim_spaces_and_tabs(piece);
      return decode_pieces(place, b, pieces, context, schema, root);
    }
    case Place::Cookie:
      // As in a form, exploded cookie text is left whole; otherwise it is split at commas.
      if (context.explode) return b.string(text);
      return decode_pieces(place, b, split(text, ','), context, schema, root);
    case Place::Path:
      switch (context.style) {
        case 1: {
          // Label style: the leading dot goes first, or the split would begin with an empty item.
          // Exploded ".3.4" and plain ".3,4" both yield the pieces "3" and "4".
          const std::string_view rest = strip_leading(text, '.');
          return decode_pieces(place, b, split(rest, context.explode ? '.' : ','), context,
                               schema, root);
        }
        case 2: {
          // Matrix style: exploded ";id=3;id=4" repeats the name, and plain ";id=3,4" gives it
          // once. Both yield "3" and "4". The name itself is not compared with the parameter's.
          const std::string_view rest = strip_leading(text, ';');
          std::vector<std::string_view> values;
          if (context.explode) {
            for (std::string_view piece : split(rest, ';')) {
              const std::size_t eq = piece.find('=');
              // An exploded piece without "=" carries no value and is left out. In the plain form
              // a text without "=" gives an empty array.
              if (eq != std::string_view::npos) values.push_back(piece.substr(eq + 1));
            }
          } else {
            const std::size_t eq = rest.find('=');
            if (eq != std::string_view::npos) values = split(rest.substr(eq + 1), ',');
          }
          return string_array(b, values);
        }
        default:
          // The remaining path styles have no prefix, so "3,4" is split as it stands.
          return decode_pieces(place, b, split(text, ','), context, schema, root);
      }
  }
  return b.string(text);
}

// The object reading of a place: the members its style splits out, each read by what declares it.
json::ValueRef decode_object(Place place, json::Builder& b, std::string_view text,
                             DecodeContext context, json::ValueRef schema, json::ValueRef root) {
  // Building the reader costs little: it reads the schema's declarations only when a first member
  // is decoded, so the branches that return the whole text never pay for them.
  MemberReader reader(b, schema, root);
  switch (place) {
    case Place::Form:
      switch (context.style) {
        case 0:
          // Exploded form members arrive under names of their own, so this text is no member list
          // and is kept as a string. Without explode the text alternates names and values, as in
          // "R,100,G,200".
          if (context.explode) return b.string(text);
          return pairs_to_object(b, text, ',', reader);
        case 1:
          if (context.explode) return b.string(text);
          return pairs_to_object(b, text, ' ', reader);
        case 2:
          if (context.explode) return b.string(text);
          return pairs_to_object(b, text, '|', reader);
        default:
          return b.string(text);
      }
    case Place::Header:
      // With explode the header reads "R=100,G=200", without it "R,100,G,200". Both give the same
      // members.
      return context.explode ? assignments_to_object(b, text, ',', reader)
                             : pairs_to_object(b, text, ',', reader);
    case Place::Cookie:
      return context.explode ? b.string(text) : pairs_to_object(b, text, ',', reader);
    case Place::Path:
      switch (context.style) {
        case 1: {
          // Exploded ".R=100.G=200" has its pairs between dots; plain ".R,100,G,200" alternates
          // after the one prefix.
          const std::string_view rest = strip_leading(text, '.');
          return context.explode ? assignments_to_object(b, rest, '.', reader)
                                 : pairs_to_object(b, rest, ',', reader);
        }
        case 2: {
          const std::string_view rest = strip_leading(text, ';');
          // Exploded ";R=100;G=200" names the members directly. Plain ";color=R,100,G,200" starts
          // with the parameter's name, so the list begins after the first "=".
          if (context.explode) return assignments_to_object(b, rest, ';', reader);
          const std::size_t eq = rest.find('=');
          // Without "=" there is no member list, and the result is an empty object rather than a
          // string.
          if (eq == std::string_view::npos) return b.object({});
          return pairs_to_object(b, rest.substr(eq + 1), ',', reader);
        }
        default:
          return context.explode ? assignments_to_object(b, text, ',', reader)
                                 : pairs_to_object(b, text, ',', reader);
      }
  }
  return b.string(text);
}

// Gives the single reading of a text. Scalars come first, then the array, then the object, and the
// plain string last. Under a schema that admits strings and arrays, a comma-split place therefore
// reads "a,b" as an array; the string reading appears only among the candidates.
json::ValueRef decode_value(Place place, json::Builder& b, std::string_view text,
                            const FormFieldEncoding& hints, DecodeContext context,
                            json::ValueRef schema, json::ValueRef root) {
  if (auto v = scalar_reading(b, text, hints)) return *v;
  if (admits(hints, JsonType::Array)) return decode_array(place, b, text, context, schema, root);
  if (admits(hints, JsonType::Object)) return decode_object(place, b, text, context, schema, root);
  return b.string(text);
}

// Each step clears the lowest set bit, so the loop runs once per admitted type: bits 0110 become
// 0100, then 0, and the count is 2.
std::size_t type_count(const FormFieldEncoding& hints) {
  std::size_t n = 0;
  for (std::uint8_t bits = hints.type_bits.bits(); bits != 0; bits &= bits - 1) ++n;
  return n;
}

// Every reading the types admit, in the order null, boolean, integer, number, string, array,
// object.
// The scalar readings the types admit, in the order null, boolean, integer, number, string.
void append_scalar_readings(json::Builder& b, std::string_view text,
                            const FormFieldEncoding& hints, ValueCandidates& out) {
  // The conditions match those of scalar_reading, but nothing stops at the first success. With
  // boolean, integer and string admitted and no numeric text expected, "1" yields true, 1 and "1",
  // in that order.
  const bool numbers_as_text = admits(hints, JsonType::String) && hints.numeric_text;
  if (admits(hints, JsonType::Null)) {
    if (auto v = read_null(b, text)) out.push_back(*v);
  }
  if (admits(hints, JsonType::Boolean)) {
    if (auto v = read_boolean(b, text)) out.push_back(*v);
  }
  if (!numbers_as_text && admits(hints, JsonType::Integer)) {
    if (auto v = read_integer(b, text)) out.push_back(*v);
  }
  if (!numbers_as_text && admits(hints, JsonType::Number)) {
    if (auto v = read_number(b, text)) out.push_back(*v);
  }
  if (admits(hints, JsonType::String)) out.push_back(b.string(text));
}

// Every reading the types admit, in the order null, boolean, integer, number, string, array,
// object; the one reading of `single` when they admit at most one type.
template <typename Single, typename ArrayReading, typename ObjectReading>
ValueCandidates build_candidates(json::Builder& b, std::string_view text,
                                 const FormFieldEncoding& hints, Single single,
                                 ArrayReading array, ObjectReading object) {
  ValueCandidates out;
  // A schema with no type bits at all also lands here, and its single reading is the plain string.
  if (type_count(hints) < 2) {
    out.push_back(single());
    return out;
  }
  append_scalar_readings(b, text, hints, out);
  // The container readings are callables, so the splitting is done only for types that are
  // admitted.
  if (admits(hints, JsonType::Array)) out.push_back(array());
  if (admits(hints, JsonType::Object)) out.push_back(object());
  // Callers get at least one candidate. Text "abc" under null and integer fits neither, so the
  // string itself is offered and can be judged against the schema.
  if (out.empty()) out.push_back(b.string(text));
  return out;
}

// Binds the three readings to one place, so a text with several admitted types is split by the
// same style rules as in decode_value.
ValueCandidates candidates(Place place, json::Builder& b, std::string_view text,
                           const FormFieldEncoding& hints, DecodeContext context,
                           json::ValueRef schema, json::ValueRef root) {
  return build_candidates(
      b, text, hints, [&] { return decode_value(place, b, text, hints, context, schema, root); },
      [&] { return decode_array(place, b, text, context, schema, root); },
      [&] { return decode_object(place, b, text, context, schema, root); });
}

}  // namespace

// ------------------------------------------------------------------------------ schema reading

json::ValueRef resolve_schema(json::ValueRef schema, json::ValueRef root) {
  json::ValueRef at = schema;
  // The loop ends at a boolean schema, at a schema without a string "$ref", or after the hop
  // limit. For a cycle the result is the schema reached by the last hop, which may itself still
  // hold a "$ref", so callers cannot assume a resolved schema.
  for (int hops = 0; hops < kMaxReferenceHops && at.is_object(); ++hops) {
    const auto ref = at.find("$ref");
    if (!ref || !ref->is_string()) return at;
    auto pointer = zembra::decode_local_reference(ref->as_string());
    // A reference that cannot be decoded or found is not reported: the schema that holds it is
    // returned, and callers read its own members.
    if (!pointer.ok()) return at;
    const auto target = referencing::lookup_json_pointer(root, *pointer);
    // Pointers are looked up from `root` at each hop, not from the schema that holds the
    // reference, so `root` must be the document the references were written for.
    if (!target) return at;
    at = *target;
  }
  return at;
}

// Works out the hints from the schema at each call. Callers that decode many texts under one
// schema should call it once, as array_from_values does.
FormFieldEncoding hints_of(json::ValueRef schema, json::ValueRef root) {
  FormFieldEncoding hints;
  auto bits = schema_type_bits(schema, root);
  if (!bits.ok()) {
    // If the types cannot be determined, every type is admitted and numeric text is expected.
    // Together these keep "12" from becoming a number, though "true" still reads as a boolean.
    hints.type_bits = JsonTypeBits::all();
    hints.numeric_text = true;
    return hints;
  }
  hints.type_bits = *bits;
  hints.numeric_text = expects_numeric_text(schema, root);
  return hints;
}

// Gives the item hints for split texts, along with the item schema they came from. Without an item
// schema the empty schema stands in. Array and object bits are absent on both return paths;
// decode_pieces and split_collection rely on that to end their recursion.
std::pair<FormFieldEncoding, json::ValueRef> items_hints(json::ValueRef schema,
                                                         json::ValueRef root) {
  json::ValueRef item = empty_schema();
  if (auto items = items_schema(schema, root)) item = *items;
  FormFieldEncoding hints;
  auto bits = schema_type_bits(item, root);
  if (!bits.ok()) {
    // The fallback names the five scalar types instead of all(), because all() would bring the
    // container bits back.
    hints.type_bits = JsonTypeBits(static_cast<std::uint8_t>(
        static_cast<std::uint8_t>(JsonType::Null) | static_cast<std::uint8_t>(JsonType::Boolean) |
        static_cast<std::uint8_t>(JsonType::Integer) | static_cast<std::uint8_t>(JsonType::Number) |
        static_cast<std::uint8_t>(JsonType::String)));
    hints.numeric_text = true;
    return {hints, item};
  }
  const std::uint8_t containers =
      static_cast<std::uint8_t>(JsonType::Array) | static_cast<std::uint8_t>(JsonType::Object);
  // A piece of a split text has no separator left for a second level, so an item type of array or
  // object is dropped. An item that admits only containers ends with no bits and is read as a
  // string.
  hints.type_bits = JsonTypeBits(static_cast<std::uint8_t>(bits->bits() & ~containers));
  // Stricter than hints_of: an item that admits strings keeps its digits as text even when it also
  // admits integers, so "1,2" under string or integer items gives "1" and "2" as strings.
  hints.numeric_text =
      expects_numeric_text(item, root) || bits->contains(JsonType::String);
  return {hints, item};
}

// The item hints for a member or field holding an array, taken from the form reading of the item
// schema. Unlike items_hints it leaves the container bits in place.
std::pair<FormFieldEncoding, json::ValueRef> field_item_hints(json::ValueRef schema,
                                                              json::ValueRef root) {
  json::ValueRef item = empty_schema();
  if (auto items = items_schema(schema, root)) item = *items;
  auto hints = form_field_hints(item, root);
  // Hints that are missing or admit every type say nothing useful about the item, so its declared
  // types are used instead.
  if (!hints || hints->type_bits == JsonTypeBits::all()) return {hints_of(item, root), item};
  return {*hints, item};
}

// ------------------------------------------------------------------------------ public decoders

json::ValueRef decode_text_value(json::Builder& b, std::string_view text,
                                 const FormFieldEncoding& hints, DecodeContext context,
                                 json::ValueRef schema, json::ValueRef root) {
  // Query and form texts share the Form place and differ from the other locations only in how
  // containers are split.
  return decode_value(Place::Form, b, text, hints, context, schema, root);
}
json::ValueRef decode_header_value(json::Builder& b, std::string_view text,
                                   const FormFieldEncoding& hints, DecodeContext context,
                                   json::ValueRef schema, json::ValueRef root) {
  return decode_value(Place::Header, b, text, hints, context, schema, root);
}
json::ValueRef decode_path_value(json::Builder& b, std::string_view text,
                                 const FormFieldEncoding& hints, DecodeContext context,
                                 json::ValueRef schema, json::ValueRef root) {
  return decode_value(Place::Path, b, text, hints, context, schema, root);
}
json::ValueRef decode_cookie_value(json::Builder& b, std::string_view text,
                                   const FormFieldEncoding& hints, DecodeContext context,
                                   json::ValueRef schema, json::ValueRef root) {
  return decode_value(Place::Cookie, b, text, hints, context, schema, root);
}

// Use this instead of decode_text_value when a text can mean several things: it returns each
// admitted reading, while the decoder settles on the first. The header, path and cookie versions
// below pair with their decoders in the same way.
ValueCandidates query_value_candidates(json::Builder& b, std::string_view text,
                                       const FormFieldEncoding& hints, DecodeContext context,
                                       json::ValueRef schema, json::ValueRef root) {
  return candidates(Place::Form, b, text, hints, context, schema, root);
}
ValueCandidates header_value_candidates(json::Builder& b, std::string_view text,
                                        const FormFieldEncoding& hints, DecodeContext context,
                                        json::ValueRef schema, json::ValueRef root) {
  return candidates(Place::Header, b, text, hints, context, schema, root);
}
ValueCandidates path_value_candidates(json::Builder& b, std::string_view text,
                                      const FormFieldEncoding& hints, DecodeContext context,
                                      json::ValueRef schema, json::ValueRef root) {
  return candidates(Place::Path, b, text, hints, context, schema, root);
}
ValueCandidates cookie_value_candidates(json::Builder& b, std::string_view text,
                                        const FormFieldEncoding& hints, DecodeContext context,
                                        json::ValueRef schema, json::ValueRef root) {
  return candidates(Place::Cookie, b, text, hints, context, schema, root);
}

// ------------------------------------------------------------------------------ Swagger 2.0

namespace {

// Declared ahead because split_collection decodes its pieces with it, while it calls
// split_collection for container types. `form` matters only to the multi format.
json::ValueRef decode_v2(bool form, json::Builder& b, std::string_view text,
                         const FormFieldEncoding& hints, CollectionFormat format,
                         json::ValueRef schema, json::ValueRef root);

json::ValueRef split_collection(bool form, json::Builder& b, std::string_view text,
                                CollectionFormat format, json::ValueRef schema,
                                json::ValueRef root) {
  char separator = ',';
  switch (format) {
    case CollectionFormat::Csv:
      separator = ',';
      break;
    case CollectionFormat::Ssv:
      separator = ' ';
      break;
    case CollectionFormat::Tsv:
      separator = '\t';
      break;
    case CollectionFormat::Pipes:
      separator = '|';
      break;
    case CollectionFormat::Multi:
      // Query and form texts of a multi parameter come one value per name: the text is whole.
      if (form) return b.string(text);
      // Outside queries and forms a name cannot be repeated, so a multi collection is split at
      // commas, like csv.
      separator = ',';
      break;
  }
  // With pipes and integer items, "3|4" gives [3, 4]. Passing `format` down does not split a piece
  // again, since the item hints admit no containers.
  const auto [item_hints, item_schema] = items_hints(schema, root);
  std::vector<json::ValueRef> items;
  for (std::string_view piece : split(text, separator)) {
    items.push_back(decode_v2(form, b, piece, item_hints, format, item_schema, root));
  }
  return b.array(items);
}

json::ValueRef decode_v2(bool form, json::Builder& b, std::string_view text,
                         const FormFieldEncoding& hints, CollectionFormat format,
                         json::ValueRef schema, json::ValueRef root) {
  if (auto v = scalar_reading(b, text, hints)) return *v;
  // Array and object types take the same path, so an object type also yields an array of pieces
  // here.
  if (admits(hints, JsonType::Array) || admits(hints, JsonType::Object)) {
    return split_collection(form, b, text, format, schema, root);
  }
  return b.string(text);
}

// With at most one admitted type this gives the decode_v2 reading. If both array and object are
// admitted, the split is offered twice, once for each.
ValueCandidates candidates_v2(bool form, json::Builder& b, std::string_view text,
                              const FormFieldEncoding& hints, CollectionFormat format,
                              json::ValueRef schema, json::ValueRef root) {
  // The array and the object reading are both the collection-format split.
  auto split = [&] { return split_collection(form, b, text, format, schema, root); };
  return build_candidates(
      b, text, hints, [&] { return decode_v2(form, b, text, hints, format, schema, root); }, split,
      split);
}

}  // namespace

json::ValueRef decode_simple_value_v2(json::Builder& b, std::string_view text,
                                      const FormFieldEncoding& hints, CollectionFormat format,
                                      json::ValueRef schema, json::ValueRef root) {
  return decode_v2(false, b, text, hints, format, schema, root);
}
json::ValueRef decode_form_value_v2(json::Builder& b, std::string_view text,
                                    const FormFieldEncoding& hints, CollectionFormat format,
                                    json::ValueRef schema, json::ValueRef root) {
  return decode_v2(true, b, text, hints, format, schema, root);
}
ValueCandidates simple_value_candidates_v2(json::Builder& b, std::string_view text,
                                           const FormFieldEncoding& hints,
                                           CollectionFormat format, json::ValueRef schema,
                                           json::ValueRef root) {
  return candidates_v2(false, b, text, hints, format, schema, root);
}
ValueCandidates form_value_candidates_v2(json::Builder& b, std::string_view text,
                                         const FormFieldEncoding& hints, CollectionFormat format,
                                         json::ValueRef schema, json::ValueRef root) {
  return candidates_v2(true, b, text, hints, format, schema, root);
}

// ------------------------------------------------------------------------------ structured query

namespace {

// Explode is on with style 0, so a text under an array or object type is left whole: structured
// values get their shape from the names, not from separators inside a text.
constexpr DecodeContext kFormExploded{true, 0};
// Style 3 has no split of its own in the Form place, so container types again keep the text whole.
constexpr DecodeContext kDeepObject{true, 3};

json::ValueRef decode_leaf(json::Builder& b, std::string_view text, json::ValueRef schema,
                           json::ValueRef root, DecodeContext context = kFormExploded) {
  return decode_text_value(b, text, hints_of(schema, root), context, schema, root);
}

// Unsigned 32-bit index: optional "+", digits, leading zeros allowed.
std::optional<std::uint32_t> read_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  // "+007" starts at the 7 and gives 7. "000" has no digit other than zero to start from, so it is
  // answered as 0 before the pointer arithmetic below.
  const std::size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  std::uint32_t v;
  const auto [end, ec] = std::from_chars(text.data() + first, text.data() + text.size(), v);
  // Only digits are left at this point, so a failure means overflow: 4294967295 is the largest
  // index accepted, and 4294967296 gives none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// "a.b.c" gives "a" and "b.c". Both "a" and "a." give an empty rest, which build_nested_child
// takes as a value sitting at this level. The views point into `path`.
std::pair<std::string_view, std::string_view> split_first_segment(std::string_view path) {
  const std::size_t dot = path.find('.');
  if (dot == std::string_view::npos) return {path, std::string_view()};
  return {path.substr(0, dot), path.substr(dot + 1)};
}

json::ValueRef build_nested_child(json::Builder& b, const DottedPairs& group,
                                  json::ValueRef schema, json::ValueRef root, int depth);

// Builds one level from the first segment of each path and hands the rest to build_nested_child.
// The declared type, not the look of the names, decides the shape: a segment "0" is a member name
// under an object and an index under an array.
json::ValueRef build_nested(json::Builder& b, const DottedPairs& pairs, json::ValueRef schema,
                            json::ValueRef root, int depth) {
  const json::ValueRef resolved = resolve_schema(schema, root);
  std::optional<std::string_view> type;
  if (resolved.is_object()) {
    // Only a single type name is taken. With a list of types, or none, the pairs are not grouped
    // and the first text is decoded as a leaf.
    if (auto t = resolved.find("type"); t && t->is_string()) type = t->as_string();
  }
  // Dotted names nest no deeper than a query name is long; this bound only guards the stack.
  if (depth < 128 && type == "object") {
    std::optional<json::ValueRef> properties = resolved.find("properties");
    if (properties && !properties->is_object()) properties.reset();
    // Pairs that share a first segment are gathered wherever they stand in the query, so "a.x",
    // "b" and "a.y" make two groups. The map also orders the members by name rather than by
    // arrival.
    std::map<std::string_view, DottedPairs> groups;
    for (const auto& [path, text] : pairs) {
      const auto [first, rest] = split_first_segment(path);
      groups[first].emplace_back(rest, text);
    }
    Members members;
    for (const auto& [segment, group] : groups) {
      // A segment that no property declares is kept and read under the empty schema.
      json::ValueRef child = empty_schema();
      if (properties) {
        if (auto declared = properties->find(segment)) child = *declared;
      }
      members.emplace_back(segment, build_nested_child(b, group, child, root, depth + 1));
    }
    return b.object(members);
  }
  if (depth < 128 && type == "array") {
    json::ValueRef item = empty_schema();
    if (auto items = resolved.find("items"); items && items->is_object()) item = *items;
    // Keyed by number, so "10" follows "2", and "1" and "01" fall into one group.
    std::map<std::uint32_t, DottedPairs> groups;
    for (const auto& [path, text] : pairs) {
      const auto [first, rest] = split_first_segment(path);
      // A segment that is no valid index is dropped with its text. If that leaves no groups, the
      // array is empty.
      if (auto index = read_index(first)) groups[*index].emplace_back(rest, text);
    }
    std::vector<json::ValueRef> items;
    // Indexes give the order only and gaps close up: indexes 2 and 5 produce an array of two
    // items.
    for (const auto& [index, group] : groups) {
      items.push_back(build_nested_child(b, group, item, root, depth + 1));
    }
    return b.array(items);
  }
  if (pairs.empty()) return b.null();
  // For a leaf type only the first pair counts; later pairs and any remaining path segments are
  // ignored.
  return decode_leaf(b, pairs.front().second, schema, root);
}

json::ValueRef build_nested_child(json::Builder& b, const DottedPairs& group,
                                  json::ValueRef schema, json::ValueRef root, int depth) {
  // The usual end of a path: one text with no segments left, decoded under the child's own schema.
  if (group.size() == 1 && group.front().first.empty()) {
    return decode_leaf(b, group.front().second, schema, root);
  }
  // A name may come both with and without deeper segments, as in "a=x" beside "a.b=y". The deeper
  // pairs win and "x" is ignored, because one member cannot be both a leaf and a container.
  DottedPairs deeper;
  for (const auto& pair : group) {
    if (!pair.first.empty()) deeper.push_back(pair);
  }
  if (!deeper.empty()) return build_nested(b, deeper, schema, root, depth);
  // Reached when several texts share the same place, for example "1" and "01" as indexes. The
  // first is used. The group is never empty, since both maps create a group only to add a pair to
  // it.
  return decode_leaf(b, group.front().second, schema, root);
}

}  // namespace

// For a name sent several times, one item per value. No text is split, so "a,b" stays one item,
// and no values give an empty array.
json::ValueRef array_from_values(json::Builder& b, std::span<const std::string> values,
                                 json::ValueRef schema, json::ValueRef root) {
  json::ValueRef item = empty_schema();
  if (auto items = items_schema(schema, root)) item = *items;
  // Computed once, as all items share a schema. hints_of is used rather than items_hints, so the
  // item's string type does not by itself keep digits as text.
  const FormFieldEncoding hints = hints_of(item, root);
  std::vector<json::ValueRef> out;
  out.reserve(values.size());
  for (const std::string& v : values) {
    out.push_back(decode_text_value(b, v, hints, kFormExploded, item, root));
  }
  return b.array(out);
}

json::ValueRef build_deep_object_value(json::Builder& b, const DeepObjectKeys& keys,
                                       json::ValueRef schema, json::ValueRef root) {
  std::optional<json::ValueRef> properties = schema_member(schema, "properties", root);
  // A "properties" that is not an object is treated as absent, so its keys are still kept, read
  // under the empty schema.
  if (properties && !properties->is_object()) properties.reset();
  Members members;
  for (const auto& [key, values] : keys) {
    json::ValueRef child = empty_schema();
    if (properties) {
      if (auto declared = properties->find(key)) child = *declared;
    }
    // A key sent once gives the value itself; any other number of values gives an array in the
    // order they came.
    if (values.size() == 1) {
      members.emplace_back(key, decode_leaf(b, values[0], child, root, kDeepObject));
      continue;
    }
    std::vector<json::ValueRef> items;
    for (const std::string& v : values.values()) {
      items.push_back(decode_leaf(b, v, child, root, kDeepObject));
    }
    members.emplace_back(key, b.array(items));
  }
  return b.object(members);
}

std::optional<DottedPairs> collect_dotted_values(const ParsedQuery& query, std::string_view name) {
  DottedPairs pairs;
  for (const auto& [key, values] : query.values) {
    // For the name "user", "user.name" is taken. "username" has no dot in the right place, and
    // "user." has nothing after it. The size check comes first, which keeps the index on the last
    // test in range.
    if (key.size() <= name.size() + 1 || !key.starts_with(name) || key[name.size()] != '.') {
      continue;
    }
    if (values.empty()) continue;
    // Stores the path without the name and its dot: "user.address.city" becomes "address.city". If
    // a name was sent several times, only its first value is used.
    pairs.emplace_back(std::string_view(key).substr(name.size() + 1), std::string_view(values[0]));
  }
  // No match is reported as none rather than an empty list, so a caller can tell that the
  // parameter was not sent in dotted form.
  if (pairs.empty()) return std::nullopt;
  return pairs;
}

json::ValueRef build_nested_value(json::Builder& b, const DottedPairs& pairs,
                                  json::ValueRef schema, json::ValueRef root) {
  // Starts at depth 0; each nested object or array adds one until build_nested stops at its bound
  // and reads a leaf.
  return build_nested(b, pairs, schema, root, 0);
}

}  // namespace quorvela::core::recording
