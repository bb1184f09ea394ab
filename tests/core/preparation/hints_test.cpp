#include "core/preparation/hints.h"

#include <gtest/gtest.h>

#include <string>

#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "json/reader.h"
#include "json/writer.h"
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
      {R"(true)", "127"},
      // `false` accepts no value: it admits no type, and a branch of it adds none.
      {R"(false)", "0"},
      {R"({"anyOf": [{"type": "string"}, false]})", "16"},
      {R"({"oneOf": [false, {"type": "integer"}]})", "4"},
      {R"({"allOf": [{"type": "string"}, false]})", "0"},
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
  EXPECT_EQ(got.at("tags"),
            (FormFieldEncoding{false, true, QueryStyle::Form, JsonTypeBits(32), true}));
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
  // An object (and no string): a multipart part without a content type of its own is JSON.
  EXPECT_EQ(got.at("deep"), (FormFieldEncoding{false, false, QueryStyle::DeepObject,
                                               JsonTypeBits(64), false, FieldContent::JsonPart}));
  EXPECT_EQ(got.at("pipes"),
            (FormFieldEncoding{false, true, QueryStyle::PipeDelimited, JsonTypeBits(32), true}));
  EXPECT_EQ(got.at("forced"),
            (FormFieldEncoding{false, false, QueryStyle::Form, JsonTypeBits(32), true}));
  // A string and no container: its text, whatever content type a part carries.
  EXPECT_EQ(got.at("plain"), (FormFieldEncoding{false, true, QueryStyle::Form, JsonTypeBits(16),
                                                false, FieldContent::Text}));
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
              (FormFieldEncoding{false, false, QueryStyle::PipeDelimited, JsonTypeBits(32), true}))
        << text;
  }
}

TEST(DeclaresArray, Table) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"type": "array"})", true},
      {R"({"type": ["string", "array"]})", true},
      {R"({"items": {"type": "string"}})", true},
      {R"({"prefixItems": [{"type": "string"}]})", true},
      {R"({"anyOf": [{"type": "string"}, {"type": "array"}]})", true},
      {R"({"allOf": [{"minItems": 1}, {"items": {}}]})", true},
      {R"({"$ref": "#/$defs/L", "$defs": {"L": {"type": "array"}}})", true},
      // Admitting an array is not saying so.
      {R"({})", false},
      {R"(true)", false},
      {R"({"minItems": 1})", false},
      {R"({"anyOf": [{"type": "string"}, {}]})", false},
      {R"({"anyOf": [{"type": "string"}, false]})", false},
      // A "type" decides before "items".
      {R"({"type": "string", "items": {}})", false},
      {R"({"type": "object", "anyOf": [{"type": "array"}]})", false},
      {R"({"$ref": "#"})", false},
  };
  for (const auto& [schema, expected] : cases) {
    EXPECT_EQ(declares_array(parse(schema), parse(schema)), expected) << schema;
  }
}

TEST(ItemsSchema, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type": "array", "items": {"type": "integer"}})", R"({"type":"integer"})"},
      {R"({"anyOf": [{"type": "array", "items": {"type": "string"}}, {"enum": [""]}]})",
       R"({"type":"string"})"},
      {R"({"oneOf": [{"type": "string"}, {"$ref": "#/$defs/L"}],
           "$defs": {"L": {"type": "array", "items": {"type": "boolean"}}}})",
       R"({"type":"boolean"})"},
      // Its own "items" first, then the elements depth first.
      {R"({"items": false, "allOf": [{"items": {}}]})", "false"},
      {R"({"allOf": [{"anyOf": [{"items": 1}]}, {"items": 2}]})", "1"},
      {R"({"type": "array"})", "none"},
      {R"({"anyOf": [{"$ref": "#"}]})", "none"},
  };
  for (const auto& [schema, expected] : cases) {
    const json::Value value = parse(schema);
    const auto items = items_schema(value, value);
    EXPECT_EQ(items ? json::to_string(*items) : "none", expected) << schema;
  }
}

// What read_form_body makes of a body: per field "name bits numeric array schema", the schema
// its values are read under as JSON text, "error" for hints in error; then every declaration's
// location and every applied schema's.
std::string form_body_text(std::string_view text) {
  const json::Value schema = parse(text);
  const FormBodyFields body = read_form_body(schema);
  std::string out;
  for (const FormBodyFields::Field& f : body.fields) {
    out += std::string(f.name) + " ";
    if (f.hints) {
      out += std::to_string(f.hints->type_bits.bits()) + (f.hints->numeric_text ? " n" : " -") +
             (f.hints->array_declared ? " a " : " - ");
    } else {
      out += "error ";
    }
    out += json::to_string(f.schema) + "\n";
  }
  for (const FormBodyFields::Declaration& d : body.declarations) {
    out += "declared " + std::string(d.location.text()) + "\n";
  }
  for (const FormBodyFields::Applied& a : body.applied) {
    out += "applied \"" + std::string(a.location.text()) + "\"\n";
  }
  return out;
}

TEST(ReadFormBody, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type": "object", "properties": {"id": {"type": "integer", "pattern": "\\d"},
                                            "tags": {"type": "array"}}})",
       "id 4 n - {\"pattern\":\"\\\\d\",\"type\":\"integer\"}\n"
       "tags 32 - a {\"type\":\"array\"}\n"
       "declared /properties/id\ndeclared /properties/tags\napplied \"\"\n"},
      // Fields declared by an "allOf" member, the body declaring none itself.
      {R"({"allOf": [{"properties": {"count": {"type": "integer"}, "name": {"type": "string"}}}]})",
       "count 4 - - {\"type\":\"integer\"}\nname 16 - - {\"type\":\"string\"}\n"
       "declared /allOf/0/properties/count\ndeclared /allOf/0/properties/name\n"
       "applied \"\"\napplied \"/allOf/0\"\n"},
      // Where all declarations apply, a value passes each: a declaration that says nothing of
      // its type leaves the others' ("1" stays a number, not the boolean true).
      {R"({"properties": {"n": {"type": "integer"}},
           "allOf": [{"properties": {"n": {"minimum": 0}}}]})",
       "n 4 - - {\"type\":\"integer\"}\n"
       "declared /properties/n\ndeclared /allOf/0/properties/n\n"
       "applied \"\"\napplied \"/allOf/0\"\n"},
      // Among branches a value passes one: what any admits. A branch that does not declare the
      // field adds nothing.
      {R"({"anyOf": [{"properties": {"x": {"type": "integer"}}},
                     {"properties": {"x": {"type": "string", "pattern": "[0-9]"}}},
                     {"properties": {"y": {"type": "boolean"}}}]})",
       "x 20 n - {\"type\":\"integer\"}\ny 2 - - {\"type\":\"boolean\"}\n"
       "declared /anyOf/0/properties/x\ndeclared /anyOf/1/properties/x\n"
       "declared /anyOf/2/properties/y\n"
       "applied \"\"\napplied \"/anyOf/0\"\napplied \"/anyOf/1\"\napplied \"/anyOf/2\"\n"},
      // References lead to their targets, which are read at their own locations.
      {R"({"oneOf": [{"$ref": "#/components/schemas/A"}, {"$ref": "#/components/schemas/B"}],
           "components": {"schemas": {
             "A": {"properties": {"kind": {"const": "a"}, "n": {"type": "integer"}}},
             "B": {"properties": {"kind": {"const": "b"}, "s": {"type": "string"}}}}}})",
       "kind 16 - - {\"const\":\"a\"}\nn 4 - - {\"type\":\"integer\"}\n"
       "s 16 - - {\"type\":\"string\"}\n"
       "declared /components/schemas/A/properties/kind\n"
       "declared /components/schemas/A/properties/n\n"
       "declared /components/schemas/B/properties/kind\n"
       "declared /components/schemas/B/properties/s\n"
       "applied \"\"\napplied \"/components/schemas/A\"\napplied \"/components/schemas/B\"\n"},
      // `false` admits nothing: beside a branch or where both apply, it adds nothing and takes
      // nothing away.
      {R"({"properties": {"a": {"anyOf": [{"type": "string"}, false]}},
           "anyOf": [{"properties": {"b": {"type": "string"}}}, {"properties": {"b": false}}],
           "allOf": [{"properties": {"c": {"type": "string"}}}, {"properties": {"c": false}}]})",
       "a 16 - - {\"anyOf\":[{\"type\":\"string\"},false]}\n"
       "c 16 - - {\"type\":\"string\"}\nb 16 - - {\"type\":\"string\"}\n"
       "declared /properties/a\ndeclared /allOf/0/properties/c\n"
       "declared /allOf/1/properties/c\ndeclared /anyOf/0/properties/b\n"
       "declared /anyOf/1/properties/b\n"
       "applied \"\"\napplied \"/allOf/0\"\napplied \"/allOf/1\"\napplied \"/anyOf/0\"\n"
       "applied \"/anyOf/1\"\n"},
      // Values are read under the first declaration that says it holds an array.
      {R"({"properties": {"t": {"description": "tags"}},
           "allOf": [{"properties": {"t": {"type": "array", "items": {"type": "integer"}}}}]})",
       "t 32 - a {\"items\":{\"type\":\"integer\"},\"type\":\"array\"}\n"
       "declared /properties/t\ndeclared /allOf/0/properties/t\n"
       "applied \"\"\napplied \"/allOf/0\"\n"},
      // A declaration in error leaves its field declared, with hints in error.
      {R"({"allOf": [{"properties": {"e": {"type": "int"}}}, {"properties": {"e": {}}}]})",
       "e error {\"type\":\"int\"}\n"
       "declared /allOf/0/properties/e\ndeclared /allOf/1/properties/e\n"
       "applied \"\"\napplied \"/allOf/0\"\napplied \"/allOf/1\"\n"},
      // Each schema is read once: a cycle ends, and a schema reached as a member and as a branch
      // is read the same both times; the field admits what either declaration admits.
      {R"({"allOf": [{"$ref": "#"}, {"$ref": "#/$defs/A"}],
           "anyOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/B"}],
           "$defs": {"A": {"properties": {"x": {"type": "integer"}}},
                     "B": {"properties": {"x": {"type": "string"}}}}})",
       "x 20 - - {\"type\":\"integer\"}\n"
       "declared /$defs/A/properties/x\ndeclared /$defs/B/properties/x\n"
       "applied \"\"\napplied \"/$defs/A\"\napplied \"/$defs/B\"\n"},
      {R"({"$ref": "#/$defs/A", "$defs": {"A": {"$ref": "#/$defs/A"}}})",
       "applied \"/$defs/A\"\n"},
      {R"("form")", "applied \"\"\n"},
      {R"({"properties": []})", "applied \"\"\n"},
  };
  for (const auto& [schema, expected] : cases) {
    EXPECT_EQ(form_body_text(schema), expected) << schema;
  }
}

// How read_form_body reads one member under one reading: "bits numeric array content declared
// named schema", the schema as JSON text.
std::string member_text(const json::Value& schema, std::string_view name, std::uint32_t branch) {
  const FormBodyFields body = read_form_body(schema);
  const FormBodyFields::Member m = body.member(name, branch);
  return std::to_string(m.hints.type_bits.bits()) + (m.hints.numeric_text ? " n" : " -") +
         (m.hints.array_declared ? " a " : " - ") +
         std::to_string(static_cast<int>(m.hints.content)) + (m.declared ? " d" : " -") +
         (m.named ? " p " : " - ") + json::to_string(m.schema);
}

// A member admits the union of what its declarations declare, wherever the body applies them:
// beside "properties", through "patternProperties" and "additionalProperties", "then", "else" and
// "dependentSchemas". Each branch of the root is a reading of its own.
TEST(ReadFormBody, Members) {
  struct Case {
    const char* schema;
    const char* name;
    std::uint32_t branch;
    const char* expected;
  };
  const Case cases[] = {
      // A number and an integer: both readings, not none.
      {R"({"properties": {"v": {"type": "number"}},
           "allOf": [{"properties": {"v": {"type": "integer"}}}]})",
       "v", 0, "12 - - 0 d p {\"type\":\"number\"}"},
      // A typeless branch adds nothing; a false declaration neither.
      {R"({"properties": {"n": {"anyOf": [{"type": "integer", "minimum": 1}, {}]}},
           "allOf": [{"properties": {"n": false}}]})",
       "n", 0, "4 - - 0 d p {\"anyOf\":[{\"minimum\":1,\"type\":\"integer\"},{}]}"},
      // No declaration names a type: the open encoding.
      {R"({"properties": {"q": {"minLength": 2}}})", "q", 0, "127 n - 0 d p {\"minLength\":2}"},
      // An array where nothing but an array (or null) is admitted.
      {R"({"properties": {"n": {"anyOf": [{"type": "array", "items": {"type": "integer"}},
                                          {"type": "integer"}]}}})",
       "n", 0,
       "36 - - 0 d p {\"anyOf\":[{\"items\":{\"type\":\"integer\"},\"type\":\"array\"},"
       "{\"type\":\"integer\"}]}"},
      {R"({"properties": {"t": {"type": ["array", "null"]}}})", "t", 0,
       "33 - a 0 d p {\"type\":[\"array\",\"null\"]}"},
      // How a part's text is taken: a file is its text, an object or an array of objects JSON.
      {R"({"properties": {"f": {"type": "string", "format": "binary"}}})", "f", 0,
       "16 - - 1 d p {\"format\":\"binary\",\"type\":\"string\"}"},
      {R"({"properties": {"p": {"type": "array", "items": {"type": "object"}}}})", "p", 0,
       "32 - a 3 d p {\"items\":{\"type\":\"object\"},\"type\":\"array\"}"},
      {R"({"properties": {"p": {"anyOf": [{"type": "object"}, {"type": "string"}]}}})", "p", 0,
       "80 - - 0 d p {\"anyOf\":[{\"type\":\"object\"},{\"type\":\"string\"}]}"},
      // Conditional declarations: "then" and "else" are branches of the root, a
      // "dependentSchemas" value applies to every reading.
      {R"({"if": {"required": ["kind"]}, "then": {"properties": {"n": {"type": "integer"}}},
           "else": {"properties": {"n": {"type": "boolean"}}},
           "dependentSchemas": {"k": {"properties": {"m": {"type": "number"}}}}})",
       "n", 0, "6 - - 0 d p {\"type\":\"integer\"}"},
      {R"({"if": {"required": ["kind"]}, "then": {"properties": {"n": {"type": "integer"}}},
           "else": {"properties": {"n": {"type": "boolean"}}}})",
       "n", 2, "2 - - 0 d p {\"type\":\"boolean\"}"},
      {R"({"dependentSchemas": {"k": {"properties": {"m": {"type": "number"}}}}})", "m", 0,
       "8 - - 0 d p {\"type\":\"number\"}"},
      // Patterns name the members they match; "additionalProperties" declares the others of its
      // own schema, those another schema names included.
      {R"({"properties": {"a": {"type": "string"}}, "patternProperties": {"^x-": {"type": "integer"}},
           "additionalProperties": {"type": "boolean"}})",
       "x-1", 0, "4 - - 0 d p {\"type\":\"integer\"}"},
      {R"({"properties": {"a": {"type": "string"}}, "patternProperties": {"^x-": {"type": "integer"}},
           "additionalProperties": {"type": "boolean"}})",
       "zz", 0, "2 - - 0 d - {\"type\":\"boolean\"}"},
      {R"({"properties": {"a": {"type": "string"}}, "patternProperties": {"^x-": {"type": "integer"}},
           "additionalProperties": {"type": "boolean"}})",
       "a", 0, "16 - - 1 d p {\"type\":\"string\"}"},
      {R"({"properties": {"a": {"type": "string"}},
           "allOf": [{"additionalProperties": {"type": "integer"}}]})",
       "a", 0, "20 - - 1 d p {\"type\":\"string\"}"},
      // An open declaration that declares no type is as if absent.
      {R"({"additionalProperties": {"description": "any"}})", "q", 0, "127 n - 0 - - {}"},
      {R"({"properties": {"a": {"type": "string"}}})", "b", 0, "127 n - 0 - - {}"},
      // Each branch of the root reads its own declarations; a member a branch does not type is
      // read as every declaration reads it.
      {R"({"oneOf": [{"properties": {"count": {"type": "integer"}}},
                     {"properties": {"count": {"type": "string"}, "tag": {"type": "string"}}}]})",
       "count", 0, "20 - - 1 d p {\"type\":\"integer\"}"},
      {R"({"oneOf": [{"properties": {"count": {"type": "integer"}}},
                     {"properties": {"count": {"type": "string"}, "tag": {"type": "string"}}}]})",
       "count", 2, "16 - - 1 d p {\"type\":\"string\"}"},
      {R"({"oneOf": [{"properties": {"count": {"type": "integer"}}},
                     {"properties": {"count": {"type": "string"}, "tag": {"type": "string"}}}]})",
       "tag", 1, "16 - - 1 d p {\"type\":\"string\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(member_text(parse(c.schema), c.name, c.branch), c.expected)
        << c.schema << " " << c.name << " " << c.branch;
  }
}

// One level of a value several schemas declare: the member's declarations read together, its
// items, and the value's own types.
TEST(ReadFormBody, NestedLevels) {
  const json::Value root = parse(R"({"properties": {
      "address": {"anyOf": [{"type": "object", "properties": {"city": {"type": "string"}},
                             "additionalProperties": {"type": "integer"}},
                            {"type": "string", "enum": [""]}]},
      "tags": {"type": "array", "items": {"type": "string", "maxLength": 3}}}})");
  const FormBodyFields body = read_form_body(root);
  std::vector<json::ValueRef> schemas;
  body.member_declarations("address", 0, schemas);
  ASSERT_EQ(schemas.size(), 1u);
  const FormBodyFields address = read_form_level(schemas, root);
  EXPECT_EQ(address.own.type_bits.bits(), 80);
  EXPECT_EQ(address.branches, 2u);
  EXPECT_EQ(address.member("city").hints.type_bits.bits(), 16);
  EXPECT_EQ(address.member("zip").hints.type_bits.bits(), 4);
  EXPECT_FALSE(address.member("zip").named);

  schemas.clear();
  body.member_declarations("tags", 0, schemas);
  const FormBodyFields tags = read_form_level(schemas, root);
  EXPECT_TRUE(tags.own.array_declared);
  std::vector<json::ValueRef> items;
  tags.item_declarations(0, items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(json::to_string(items[0]), R"({"maxLength":3,"type":"string"})");
}

TEST(ReadsAsText, Table) {
  auto hints = [](std::uint8_t bits, bool numeric, FieldContent content = FieldContent::Default) {
    return FormFieldEncoding{numeric, true, QueryStyle::Form, JsonTypeBits(bits), false, content};
  };
  EXPECT_TRUE(reads_as_text(hints(16, false)));
  EXPECT_TRUE(reads_as_text(hints(20, true)));   // digits stay text
  EXPECT_FALSE(reads_as_text(hints(20, false)));  // "5" is 5
  EXPECT_FALSE(reads_as_text(hints(17, true)));   // "null" is null
  EXPECT_FALSE(reads_as_text(hints(80, false)));  // an object from bracketed names
  EXPECT_FALSE(reads_as_text(hints(16, false, FieldContent::Json)));
  EXPECT_FALSE(reads_as_text(hints(4, false)));
}

// A body of `n` definitions, each referring twice to the next: each is read once, so the walk
// reads n + 1 schemas, where following every route would read 2^n.
TEST(ReadFormBody, BranchingReferencesAreReadOnce) {
  for (int n : {10, 20, 40}) {
    std::string text = R"({"$ref": "#/d/0", "d": [)";
    for (int i = 0; i < n; ++i) {
      const std::string next = R"({"$ref": "#/d/)" + std::to_string(i + 1) + R"("})";
      text += R"({"properties": {"f)" + std::to_string(i) + R"(": {"type": "integer"}},)" +
              R"("anyOf": [)" + next + "," + next + "]},";
    }
    text += R"({"properties": {"last": {"type": "string"}}}]})";
    const FormBodyFields body = read_form_body(parse(text));
    EXPECT_EQ(body.applied.size(), static_cast<std::size_t>(n + 1)) << n;
    ASSERT_EQ(body.fields.size(), static_cast<std::size_t>(n + 1)) << n;
    EXPECT_EQ(body.fields.back().hints->type_bits.bits(), 16) << n;
  }
}

// Past kMaxHintDepth nested schemas the walk stops: the fields it found admit every type.
TEST(ReadFormBody, PastTheDepthEveryFieldAdmitsEveryType) {
  const int length = kMaxHintDepth + 10;
  std::string text = R"({"$ref": "#/d/0", "d": [)";
  for (int i = 0; i < length; ++i) {
    text += R"({"properties": {"f": {"type": "integer"}}, "allOf": [{"$ref": "#/d/)" +
            std::to_string(i + 1) + R"("}]},)";
  }
  text += "{}]}";
  const FormBodyFields body = read_form_body(parse(text));
  ASSERT_EQ(body.fields.size(), 1u);
  EXPECT_EQ(body.fields[0].hints->type_bits, JsonTypeBits::all());
  EXPECT_EQ(body.applied.size(), static_cast<std::size_t>(kMaxHintDepth + 1));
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
