// Rendering of validation errors: every kind's message and keyword.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "support/json_text.h"
#include "tessaly/error.h"

namespace quorvela::tessaly {
namespace {

// Parsed numbers keep their source text. The table below depends on this: the limit 1.50 and the
// instance 1e1 must appear in messages exactly as written, not normalised.
json::Value parse(std::string_view text) { return quorvela::testing::parse_json(text); }

// One row of the table. The instance is held as JSON text and parsed when the row runs; keyword
// and message are compared for exact equality, so punctuation and quoting count.
struct MessageCase {
  const char* label;
  std::string instance;
  // A factory instead of a finished kind, so each row builds its payload only when the loop
  // reaches it. Filling a vector from a braced list copies the rows, and a std::function can be
  // copied whether or not the kind it returns can be.
  std::function<ValidationErrorKind()> kind;
  // Not always a schema keyword fixed by the kind: the custom row passes in "nullable" itself, and
  // the referencing row expects "$ref".
  std::string keyword;
  std::string message;
};

// A newly created error does not own its instance, so the value passed here must outlive the
// result. The const reference would also accept a temporary, which would leave the error referring
// to a destroyed value. Both locations are the root because the message and keyword checks do not
// look at them.
BoxedError make(const json::Value& instance, ValidationErrorKind kind) {
  return ValidationError::create(std::move(kind), instance, Location::root(), Location::root());
}

// Messages combine the instance with the payload of the kind, and the rows pair up around the
// points where the wording changes. A limit of 1 gives "1 character" and 2 gives "2 characters";
// one unexpected name takes "was", two take "were". The propertyNames kind wraps another error and
// has its own test below.
TEST(ValidationErrorMessage, EveryKindRendersItsTemplate) {
  // Some rows fix less obvious rules. Up to three enum candidates are all listed, but five give
  // the first two and "3 other candidates". Object keys are printed sorted, so {"b":1,"a":2}
  // becomes {"a":2,"b":1}. For additionalItems the payload is a start index: with 1, the instance
  // [1,{"k":[true]},null] reports its last two elements. Type names follow bit order, so String |
  // Null prints "null" first.
  std::vector<MessageCase> cases = {
      {"maxLength one", "\"ab\"", [] { return ValidationErrorKind::max_length(1); }, "maxLength",
       "\"ab\" is longer than 1 character"},
      {"maxLength many", "\"abc\"", [] { return ValidationErrorKind::max_length(2); },
       "maxLength", "\"abc\" is longer than 2 characters"},
      {"minLength", "\"\"", [] { return ValidationErrorKind::min_length(3); }, "minLength",
       "\"\" is shorter than 3 characters"},
      {"minProperties one", "{}", [] { return ValidationErrorKind::min_properties(1); },
       "minProperties", "{} has less than 1 property"},
      {"maxProperties many", "{\"a\":1,\"b\":2,\"c\":3}",
       [] { return ValidationErrorKind::max_properties(2); }, "maxProperties",
       "{\"a\":1,\"b\":2,\"c\":3} has more than 2 properties"},
      {"maxItems one", "[1,2]", [] { return ValidationErrorKind::max_items(1); }, "maxItems",
       "[1,2] has more than 1 item"},
      {"minItems", "[]", [] { return ValidationErrorKind::min_items(2); }, "minItems",
       "[] has less than 2 items"},
      {"enum five", "7", [] { return ValidationErrorKind::enumeration(parse("[1,2,3,4,5]")); },
       "enum", "7 is not one of 1, 2 or 3 other candidates"},
      {"enum two", "7", [] { return ValidationErrorKind::enumeration(parse("[1,2]")); }, "enum",
       "7 is not one of 1 or 2"},
      {"enum three", "7", [] { return ValidationErrorKind::enumeration(parse("[1,\"a\",null]")); },
       "enum", "7 is not one of 1, \"a\" or null"},
      {"enum one", "7",
       [] { return ValidationErrorKind::enumeration(parse("[{\"b\":1,\"a\":2}]")); },
       "enum", "7 is not one of {\"a\":2,\"b\":1}"},
      {"enum none", "7", [] { return ValidationErrorKind::enumeration(parse("[]")); }, "enum",
       "7 is not one of "},
      {"additionalProperties two", "{}",
       [] { return ValidationErrorKind::additional_properties({"a", "b"}); },
       "additionalProperties", "Additional properties are not allowed ('a', 'b' were unexpected)"},
      {"additionalProperties one", "{}",
       [] { return ValidationErrorKind::additional_properties({"a"}); }, "additionalProperties",
       "Additional properties are not allowed ('a' was unexpected)"},
      {"additionalItems one", "[1,2,\"x\"]",
       [] { return ValidationErrorKind::additional_items(2); },
       "additionalItems", "Additional items are not allowed (\"x\" was unexpected)"},
      {"additionalItems two", "[1,{\"k\":[true]},null]",
       [] { return ValidationErrorKind::additional_items(1); }, "additionalItems",
       "Additional items are not allowed ({\"k\":[true]}, null were unexpected)"},
      {"unevaluatedProperties", "{}",
       [] { return ValidationErrorKind::unevaluated_properties({"x"}); },
       "unevaluatedProperties", "Unevaluated properties are not allowed ('x' was unexpected)"},
      {"unevaluatedItems", "[]",
       [] { return ValidationErrorKind::unevaluated_items({"1", "\"a\""}); }, "unevaluatedItems",
       "Unevaluated items are not allowed (1, \"a\" were unexpected)"},
      {"type set in bit order", "5",
       [] { return ValidationErrorKind::type(JsonType::String | JsonType::Null); }, "type",
       "5 is not of types \"null\", \"string\""},
      {"type empty set", "5", [] { return ValidationErrorKind::type(JsonTypeBits()); }, "type",
       "5 is not of types "},
      {"type single", "5", [] { return ValidationErrorKind::type(JsonType::String); }, "type",
       "5 is not of type \"string\""},
      {"required", "{}", [] { return ValidationErrorKind::required(parse("\"id\"")); },
       "required", "\"id\" is a required property"},
      {"not", "\"a\"", [] { return ValidationErrorKind::negation(parse("{\"type\":\"string\"}")); },
       "not", "{\"type\":\"string\"} is not allowed for \"a\""},
      {"maximum keeps text", "2", [] { return ValidationErrorKind::maximum(parse("1.50")); },
       "maximum", "2 is greater than the maximum of 1.50"},
      {"minimum", "-1", [] { return ValidationErrorKind::minimum(parse("0")); }, "minimum",
       "-1 is less than the minimum of 0"},
      {"exclusiveMaximum", "3", [] { return ValidationErrorKind::exclusive_maximum(parse("3")); },
       "exclusiveMaximum", "3 is greater than or equal to the maximum of 3"},
      {"exclusiveMinimum", "1e1",
       [] { return ValidationErrorKind::exclusive_minimum(parse("10")); }, "exclusiveMinimum",
       "1e1 is less than or equal to the minimum of 10"},
      {"multipleOf", "7", [] { return ValidationErrorKind::multiple_of(parse("2")); },
       "multipleOf", "7 is not a multiple of 2"},
      {"const", "1", [] { return ValidationErrorKind::constant(parse("\"x\"")); }, "const",
       "\"x\" was expected"},
      {"contains", "[1]", [] { return ValidationErrorKind::contains(); }, "contains",
       "None of [1] are valid under the given schema"},
      {"contentEncoding", "\"!\"", [] { return ValidationErrorKind::content_encoding("base64"); },
       "contentEncoding", "\"!\" is not compliant with \"base64\" content encoding"},
      {"contentMediaType", "\"{\"",
       [] { return ValidationErrorKind::content_media_type("application/json"); },
       "contentMediaType", "\"{\" is not compliant with \"application/json\" media type"},
      {"custom", "1", [] { return ValidationErrorKind::custom("nullable", "custom text"); },
       "nullable", "custom text"},
      {"falseSchema", "{\"a\":[]}", [] { return ValidationErrorKind::false_schema(); },
       "falseSchema", "False schema does not allow {\"a\":[]}"},
      {"format", "\"x\"", [] { return ValidationErrorKind::format("date"); }, "format",
       "\"x\" is not a \"date\""},
      {"utf8 with length", "null",
       [] { return ValidationErrorKind::content_encoding_utf8({"\xff", 0, 1}); },
       "contentEncoding", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"utf8 cut off", "null",
       [] { return ValidationErrorKind::content_encoding_utf8({"a\xe2\x82", 1, std::nullopt}); },
       "contentEncoding", "incomplete utf-8 byte sequence from index 1"},
      {"oneOf several", "1", [] { return ValidationErrorKind::one_of_several_valid({}); },
       "oneOf", "1 is valid under more than one of the schemas listed in the 'oneOf' keyword"},
      {"oneOf none", "1", [] { return ValidationErrorKind::one_of_none_valid({}); }, "oneOf",
       "1 is not valid under any of the schemas listed in the 'oneOf' keyword"},
      {"anyOf", "1", [] { return ValidationErrorKind::any_of({}); }, "anyOf",
       "1 is not valid under any of the schemas listed in the 'anyOf' keyword"},
      {"pattern", "\"b\"", [] { return ValidationErrorKind::pattern("^a"); }, "pattern",
       "\"b\" does not match \"^a\""},
      {"pattern evaluation", "\"b\"",
       [] {
         // The given text is the whole message; the instance "b" is not added to it, unlike in the
         // plain pattern row above.
         return ValidationErrorKind::pattern_evaluation_failed(
             "Regex engine failed to evaluate pattern '^(a+)+$'");
       },
       "pattern", "Regex engine failed to evaluate pattern '^(a+)+$'"},
      {"pattern parse", "\"b\"",
       [] {
         // At the Parse stage the position is part of the message, here 3.
         return ValidationErrorKind::pattern_engine_error(
             {PatternEngineFailure::Stage::Parse, 3, "missing )"});
       },
       "pattern", "Parsing error at position 3: missing )"},
      {"pattern execute", "\"b\"",
       [] {
         // At the Execute stage the message leaves out the position, so the 0 passed here does not
         // show up in the expected text.
         return ValidationErrorKind::pattern_engine_error(
             {PatternEngineFailure::Stage::Execute, 0, "match limit exceeded"});
       },
       "pattern", "Error executing regex: match limit exceeded"},
      {"uniqueItems", "[1,1]", [] { return ValidationErrorKind::unique_items(); }, "uniqueItems",
       "[1,1] has non-unique elements"},
      {"referencing", "null",
       [] {
         // The message is the text of the wrapped referencing error alone, and the null instance
         // plays no part in it.
         return ValidationErrorKind::referencing(
             referencing::ReferencingError::pointer_to_nowhere("/definitions/x"));
       },
       "$ref", "Pointer '/definitions/x' does not exist"},
  };
  for (const MessageCase& c : cases) {
    // Declared before the error that refers to it, so it is destroyed after that error at the end
    // of each pass.
    json::Value instance = parse(c.instance);
    BoxedError e = make(instance, c.kind());
    ErrorDescription d = error_description_from_error(*e);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label tells
    // which row failed.
    EXPECT_EQ(d.keyword, c.keyword) << c.label;
    EXPECT_EQ(d.message, c.message) << c.label;
  }
}

// Nests a maxLength error inside two propertyNames errors, so the message has to be found through
// more than one level of wrapping.
TEST(ValidationErrorMessage, PropertyNamesShowsTheInnermostMessage) {
  json::Value name = parse("\"toolong\"");
  BoxedError inner = ValidationError::create(ValidationErrorKind::max_length(3), name,
                                             Location::root(), Location::root());
  // The wrapper takes over the inner error, so inner must not be used after this statement; the
  // same holds for middle below.
  BoxedError middle = ValidationError::create(
      ValidationErrorKind::property_names(std::move(inner)), name, Location::root(),
      Location::root());
  BoxedError outer = ValidationError::create(
      ValidationErrorKind::property_names(std::move(middle)), name, Location::root(),
      Location::root());
  ErrorDescription d = error_description_from_error(*outer);
  // The two fields come from opposite ends of the chain: the keyword from the outermost error, the
  // message from the innermost.
  EXPECT_EQ(d.keyword, "propertyNames");
  EXPECT_EQ(d.message, "\"toolong\" is longer than 3 characters");
}

// Building an error does not check that payload and instance fit together. A mismatch surfaces
// only when the message is rendered, as a thrown InvariantError.
TEST(ValidationErrorMessage, BrokenPayloadShapesAreInvariantFailures) {
  json::Value not_array = parse("{}");
  // The kind holds just a start index and takes the items from the instance, which is an object
  // here and not an array.
  BoxedError items = make(not_array, ValidationErrorKind::additional_items(0));
  EXPECT_THROW(items->message(), base::InvariantError);
  // This time the payload has the wrong shape: the candidates are the number 1, where enum
  // rendering needs an array.
  BoxedError options = make(not_array, ValidationErrorKind::enumeration(parse("1")));
  EXPECT_THROW(options->message(), base::InvariantError);
}

TEST(ValidationError, OwnedCopiesOutliveTheirDocument) {
  // Declared outside the inner block so that the error is still alive once the document has been
  // destroyed.
  BoxedError e;
  {
    json::Value doc = parse("{\"limit\":{\"deep\":[1,\"two\",null]}}");
    json::ValueRef part = *doc.find("limit");
    // The constant and the instance are both taken from the same part of doc, so the payload of
    // the kind has to survive the document as well as the instance.
    e = ValidationError::create(ValidationErrorKind::constant(json::Value(nullptr, part)), part,
                                Location::from_text("/a"), Location::from_text("/b"));
    EXPECT_FALSE(e->owns_instance());
    // Has to run while doc is still alive, because the copies are made from it.
    e->make_owned();
    EXPECT_TRUE(e->owns_instance());
  }
  // This message prints the constant and not the instance, so it checks that make_owned also
  // reached the payload inside the kind.
  EXPECT_EQ(e->message(), "{\"deep\":[1,\"two\",null]} was expected");
  // The last argument of create is the one read back as the evaluation path.
  EXPECT_EQ(e->evaluation_path().text(), "/b");
}

// The first stamp wins: a later call leaves the location alone, so code that stamps an error again
// cannot replace the one already set.
TEST(ValidationError, StampKeepsAnExistingAbsoluteLocation) {
  json::Value v = parse("1");
  BoxedError e = make(v, ValidationErrorKind::false_schema());
  // The parse result is dereferenced without a check, so these literals must be valid absolute
  // URIs.
  auto first = referencing::make_shared_uri(*referencing::parse_absolute_uri("file:///a.json"));
  auto second = referencing::make_shared_uri(*referencing::parse_absolute_uri("file:///b.json"));
  e->stamp_absolute_location(first);
  e->stamp_absolute_location(second);
  EXPECT_EQ(e->absolute_location()->text(), "file:///a.json");
}

}  // namespace
}  // namespace quorvela::tessaly
