#include "core/preparation/hints.h"

#include <gtest/gtest.h>

#include <string>

#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "json/reader.h"
#include "support/json_text.h"

namespace quorvela::core {
namespace {

json::Value parse(std::string_view text) { return quorvela::testing::parse_json(text); }

// The bits, or the problem's description.
std::string type_bits_of(std::string_view text) {
  auto bits = schema_type_bits(parse(text));
  if (!bits.ok()) return bits.error().describe();
  return std::to_string(bits->bits());
}

std::string invalid_value(std::string_view value, std::string_view key) {
  return ProblemKind::invalid_value(value, key).describe();
}

TEST(SchemaTypeBits, Table) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"type": "integer"})", "4"},
      {R"({"type": ["integer", "null"]})", "5"},
      {R"({"type": "null"})", "1"},
      {R"({"type": "file"})", "127"},
      {R"({"type": ["string", "file"]})", "127"},
      {R"({"type": []})", "0"},
      {R"({"type": 5})",
       ProblemKind::wrong_type("type", JsonTypeBits(tessaly::JsonType::String) |
                                           tessaly::JsonType::Array)
           .describe()},
      {R"({"type": "int"})", invalid_value("int", "type")},
      {R"({"type": ["string", "int"]})", invalid_value("int", "type")},
      {R"({"type": ["string", {"a": 1}]})", invalid_value(R"({"a":1})", "type")},
      {R"({"anyOf": [{"type": "string"}, {"type": "integer"}]})", "20"},
      {R"({"oneOf": [{"type": "boolean"}, {"enum": [null]}]})", "3"},
      {R"({"anyOf": []})", "0"},
      {R"({"anyOf": {"type": "string"}})", "127"},
      {R"({"anyOf": [{"type": "string"}, {"type": "bad"}]})", invalid_value("bad", "type")},
      // "type" decides before the combinators; "anyOf" before "oneOf".
      {R"({"type": "string", "anyOf": [{"type": "integer"}]})", "16"},
      {R"({"anyOf": [{"type": "string"}], "oneOf": [{"type": "integer"}]})", "16"},
      {R"({"allOf": [{"type": ["string", "null"]}, {"type": "string"}]})", "16"},
      {R"({"allOf": []})", "127"},
      {R"({"allOf": "x", "enum": [1]})", "8"},
      {R"({"enum": [1, "a"]})", "24"},
      {R"({"enum": []})", "0"},
      {R"({"enum": [null, true, [], {}]})", "99"},
      {R"({"const": true})", "2"},
      {R"({"const": 3})", "8"},
      {R"({"minimum": 1})", "127"},
      {R"({})", "127"},
      {R"(false)", "127"},
  };
  for (const auto& [schema, expected] : cases) {
    EXPECT_EQ(type_bits_of(schema), expected) << schema;
  }
}

TEST(SchemaTypeBits, FollowsReferences) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"$ref": "#/definitions/A", "definitions": {"A": {"type": "integer"}}})", "4"},
      // Every step of a chain resolves in the whole document.
      {R"({"$ref": "#/definitions/A", "definitions": {
           "A": {"$ref": "#/definitions/B"}, "B": {"type": "boolean"}}})",
       "2"},
      {R"({"$ref": "#/definitions/a%20b", "definitions": {"a b": {"type": "string"}}})", "16"},
      {R"({"anyOf": [{"$ref": "#/definitions/A"}, {"type": "null"}],
           "definitions": {"A": {"type": "integer"}}})",
       "5"},
      // A reference that does not resolve leaves the referring schema, which says nothing.
      {R"({"$ref": "#/definitions/Missing"})", "127"},
      {R"({"$ref": "other.json#/A"})", "127"},
      // Cycles end.
      {R"({"$ref": "#"})", "127"},
      {R"({"$ref": "#/definitions/A", "definitions": {
           "A": {"$ref": "#/definitions/B"}, "B": {"$ref": "#/definitions/A"}}})",
       "127"},
      {R"({"anyOf": [{"$ref": "#"}, {"$ref": "#"}]})", "127"},
  };
  for (const auto& [schema, expected] : cases) {
    EXPECT_EQ(type_bits_of(schema), expected) << schema;
  }
}

TEST(SchemaTypeBits, BranchingReferencesStayWithinBudget) {
  // Each definition refers twice to the next: without a budget the evaluation would take 2^60
  // steps.
  std::string text = R"({"$ref": "#/d/0", "d": [)";
  for (int i = 0; i < 60; ++i) {
    const std::string next = R"({"$ref": "#/d/)" + std::to_string(i + 1) + R"("})";
    text += R"({"anyOf": [)" + next + "," + next + "]},";
  }
  text += R"({"type": "string"}]})";
  EXPECT_EQ(type_bits_of(text), "127");
}

TEST(ExpectsNumericText, Table) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"pattern": "^\\d{4}$"})", true},
      {R"({"pattern": "^[0-9]+$"})", true},
      {R"({"pattern": "^[a-z]+$", "enum": [1, 2]})", false},
      {R"({"pattern": 5, "enum": [1]})", true},
      {R"({"enum": ["001", "abc"]})", true},
      {R"({"enum": ["-9223372036854775808"]})", true},
      {R"({"enum": ["-9223372036854775809"]})", false},
      {R"({"enum": ["18446744073709551615"]})", true},
      {R"({"enum": ["+18446744073709551616"]})", false},
      {R"({"enum": ["1.5", "+", "", " 1"]})", false},
      {R"({"enum": [1.5]})", true},
      {R"({"enum": []})", false},
      {R"({"const": "42"})", false},
      {R"({"const": 42})", true},
      {R"({"type": "integer"})", false},
      {R"({})", false},
      {R"({"$ref": "#/definitions/Code", "definitions": {"Code": {"const": 1}}})", true},
      {R"({"$ref": "#"})", false},
  };
  for (const auto& [schema, expected] : cases) {
    EXPECT_EQ(expects_numeric_text(parse(schema)), expected) << schema;
  }
}

TEST(FormFieldEncodings, WithoutEncodingEveryFieldIsExplodedForm) {
  const json::Value schema = parse(R"({"properties": {
      "id": {"type": "integer", "pattern": "\\d"}, "tags": {"type": "array"}}})");
  const FormFieldEncodings got = form_field_encodings(schema, std::nullopt);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at("id"), (FormFieldEncoding{true, true, QueryStyle::Form, JsonTypeBits(4)}));
  EXPECT_EQ(got.at("tags"), (FormFieldEncoding{false, true, QueryStyle::Form, JsonTypeBits(32)}));
}

TEST(FormFieldEncodings, EncodingEntries) {
  const json::Value schema = parse(R"({
      "properties": {
        "deep": {"type": "object"},
        "pipes": {"type": "array"},
        "forced": {"type": "array"},
        "plain": {"type": "string"},
        "bad_style": {"type": "string"},
        "bad_type": {"type": 7},
        "aliased": {"$ref": "#/definitions/N"}
      },
      "definitions": {"N": {"type": "number"}}})");
  const json::Value encoding = parse(R"({
      "deep": {"style": "deepObject"},
      "pipes": {"style": "pipeDelimited", "explode": true},
      "forced": {"explode": false, "style": 3},
      "plain": "not an object",
      "bad_style": {"style": "matrix"}})");
  const FormFieldEncodings got = form_field_encodings(schema, json::ValueRef(encoding));
  EXPECT_EQ(got.size(), 5u);
  EXPECT_EQ(got.at("deep"),
            (FormFieldEncoding{false, false, QueryStyle::DeepObject, JsonTypeBits(64)}));
  EXPECT_EQ(got.at("pipes"),
            (FormFieldEncoding{false, true, QueryStyle::PipeDelimited, JsonTypeBits(32)}));
  EXPECT_EQ(got.at("forced"),
            (FormFieldEncoding{false, false, QueryStyle::Form, JsonTypeBits(32)}));
  EXPECT_EQ(got.at("plain"), (FormFieldEncoding{false, true, QueryStyle::Form, JsonTypeBits(16)}));
  EXPECT_EQ(got.at("aliased").type_bits, JsonTypeBits(8));
  EXPECT_FALSE(got.contains("bad_style"));
  EXPECT_FALSE(got.contains("bad_type"));
}

TEST(FormFieldEncodings, NoPropertiesObjectGivesNothing) {
  for (const char* text : {R"({"type": "object"})", R"({"properties": []})", R"("x")",
                           R"({"$ref": "#/definitions/Missing"})",
                           R"({"$ref": "#"})", R"({"$ref": "#/$defs/A", "$defs": {
                               "A": {"$ref": "#/$defs/B"}, "B": {"$ref": "#/$defs/A"}}})"}) {
    EXPECT_TRUE(form_field_encodings(parse(text), std::nullopt).empty()) << text;
  }
}

// A hydrated form body refers to its component, which carries the fields; the pointer is a URI
// fragment (percent-escapes decoded) and a chain of references is followed to its end.
TEST(FormFieldEncodings, BodyReferenceIsFollowed) {
  const json::Value encoding = parse(R"({"tags": {"style": "pipeDelimited"}})");
  for (const char* text : {
           R"({"$ref": "#/components/schemas/Form", "components": {"schemas": {"Form": {
                 "properties": {"id": {"$ref": "#/components/schemas/Id"},
                                "tags": {"type": "array"}}},
               "Id": {"type": "integer", "pattern": "\\d"}}}})",
           R"({"$ref": "#/components/schemas/My%20Form", "components": {"schemas": {"My Form": {
                 "$ref": "#/components/schemas/Form"}, "Form": {
                 "properties": {"id": {"$ref": "#/components/schemas/Id"},
                                "tags": {"type": "array"}}},
               "Id": {"type": "integer", "pattern": "\\d"}}}})"}) {
    const FormFieldEncodings got = form_field_encodings(parse(text), json::ValueRef(encoding));
    ASSERT_EQ(got.size(), 2u) << text;
    EXPECT_EQ(got.at("id"), (FormFieldEncoding{true, true, QueryStyle::Form, JsonTypeBits(4)}))
        << text;
    EXPECT_EQ(got.at("tags"),
              (FormFieldEncoding{false, false, QueryStyle::PipeDelimited, JsonTypeBits(32)}))
        << text;
  }
}

TEST(ParseStyleName, Names) {
  EXPECT_EQ(*parse_style_name("form"), QueryStyle::Form);
  EXPECT_EQ(*parse_style_name("spaceDelimited"), QueryStyle::SpaceDelimited);
  EXPECT_EQ(*parse_style_name("pipeDelimited"), QueryStyle::PipeDelimited);
  EXPECT_EQ(*parse_style_name("deepObject"), QueryStyle::DeepObject);
  for (std::string_view bad : {"Form", "", "simple", "form "}) {
    auto got = parse_style_name(bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error(), ProblemKind::invalid_value(bad, "style"));
  }
}

TEST(IsPlainTextMediaType, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"text/plain", true},         {"text/html", true},
      {"text/csv", true},           {"text/", true},
      {"text/plain+xml2", true},    {"text", false},
      {"text/xml", false},          {"text/json", false},
      {"text/yaml", false},         {"text/+xml", false},
      {"text/+json", false},        {"text/+yaml", false},
      {"text/a+xml", false},        {"text/x+yaml", false},
      {"text/vnd.api+json", false}, {"application/xml+text", false},
      {"Text/plain", false},
  };
  for (const auto& [media_type, expected] : cases) {
    EXPECT_EQ(is_plain_text_media_type(media_type), expected) << media_type;
  }
}

}  // namespace
}  // namespace quorvela::core
