// The OpenAPI dialect's formats and keywords: the checks on their own, then each one compiled into
// a schema and traced, where its event at the keyword's location is what coverage counts.
#include "core/preparation/dialect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/reader.h"
#include "support/trace_events.h"
#include "tessaly/compiler.h"
#include "zembra/map.h"

namespace quorvela::core {
namespace {

using referencing::Draft;
using tessaly::TraceOutcome;
using tessaly::testing::Event;
using tessaly::testing::kNA;
using tessaly::testing::kSat;
using tessaly::testing::kViol;
using tessaly::testing::parse;
using tessaly::testing::trace_events;

tessaly::ValidatorOptions dialect_options(Draft draft) {
  tessaly::ValidatorOptions options;
  options.set_draft(draft).set_validate_formats(true).set_ignore_unknown_formats(true);
  register_dialect_extensions(options);
  return options;
}

tessaly::CompiledValidator compile(std::string_view schema_text, Draft draft) {
  return tessaly::testing::compile_ok(schema_text, dialect_options(draft));
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

TEST(DialectRegistration, AllNamesAreRegistered) {
  tessaly::ValidatorOptions options;
  register_dialect_extensions(options);
  for (std::string_view name :
       {"binary", "byte", "uuid", "uuid4", "int64", "int32", "double", "duration", "idn-hostname",
        "iri", "iri-reference", "json-pointer", "relative-json-pointer", "uri-reference",
        "uri-template"}) {
    EXPECT_TRUE(options.custom_format(name).has_value()) << name;
  }
  for (std::string_view name : {"example", "default", "nullable", "x-nullable"}) {
    EXPECT_NE(options.keyword_factory(name), nullptr) << name;
  }
  EXPECT_FALSE(options.custom_format("date").has_value());
}

// ---------------------------------------------------------------- checks on their own

struct CheckCase {
  FormatCheck check;
  const char* name;
  const char* instance;  // JSON text
  bool expected;
};

TEST(DialectFormats, Checks) {
  const std::vector<CheckCase> cases = {
      // int32: exact bounds, the integer reading of fractions and exponents.
      {check_int32_format, "int32", "-2147483648", true},
      {check_int32_format, "int32", "2147483647", true},
      {check_int32_format, "int32", "2147483647.0", true},
      {check_int32_format, "int32", "5.0", true},
      {check_int32_format, "int32", "1e3", true},
      {check_int32_format, "int32", "-0", true},
      {check_int32_format, "int32", "2147483648", false},
      {check_int32_format, "int32", "-2147483649", false},
      {check_int32_format, "int32", "2.147483648e9", false},
      {check_int32_format, "int32", "1e10", false},
      {check_int32_format, "int32", "0.5", false},
      {check_int32_format, "int32", "\"5\"", false},
      {check_int32_format, "int32", "null", false},
      {check_int32_format, "int32", "true", false},
      // Texts a float reading would round onto an integer.
      {check_int32_format, "int32", "1e-400", false},
      {check_int32_format, "int32", "5.00000000000000000001", false},
      // int64: plain digits are exact up to the range; other notations stop at 2^53.
      {check_int64_format, "int64", "9223372036854775807", true},
      {check_int64_format, "int64", "-9223372036854775808", true},
      {check_int64_format, "int64", "9007199254740993", true},
      {check_int64_format, "int64", "9223372036854775808", false},
      {check_int64_format, "int64", "-9223372036854775809", false},
      {check_int64_format, "int64", "340282366920938463463374607431768211456", false},
      {check_int64_format, "int64", "9007199254740992.0", true},
      {check_int64_format, "int64", "9007199254740993.0", false},
      {check_int64_format, "int64", "1e18", false},
      {check_int64_format, "int64", "-1e15", true},
      {check_int64_format, "int64", "1e999999999", false},
      {check_int64_format, "int64", "[1]", false},
      // double: finite after rounding to the nearest float.
      {check_double_format, "double", "1.5", true},
      {check_double_format, "double", "-0", true},
      {check_double_format, "double", "1.7976931348623157e308", true},
      {check_double_format, "double", "1e-400", true},
      {check_double_format, "double", "1e400", false},
      {check_double_format, "double", "-1e400", false},
      {check_double_format, "double", "\"1.5\"", false},
      {check_double_format, "double", "{}", false},
      // uuid and uuid4.
      {check_uuid_format, "uuid", "\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"", true},
      {check_uuid_format, "uuid", "\"F47AC10B-58CC-4372-A567-0E02B2C3D479\"", true},
      {check_uuid_format, "uuid", "\"f47ac10b58cc4372a5670e02b2c3d479\"", false},
      {check_uuid_format, "uuid", "\"{f47ac10b-58cc-4372-a567-0e02b2c3d479}\"", false},
      {check_uuid_format, "uuid", "\"urn:uuid:f47ac10b-58cc-4372-a567-0e02b2c3d479\"", false},
      {check_uuid_format, "uuid", "\"f47ac10b-58cc-4372-a567-0e02b2c3d47g\"", false},
      {check_uuid_format, "uuid", "\"f47ac10b-58cc-4372-a5670-e02b2c3d479\"", false},
      {check_uuid_format, "uuid", "5", true},
      {check_uuid4_format, "uuid4", "\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"", false},
      {check_uuid4_format, "uuid4", "\"f47ac10b-58cc-4372-a567-0e02b2c3d479\"", true},
      {check_uuid4_format, "uuid4", "\"F47AC10B-58CC-4372-B567-0E02B2C3D479\"", true},
      {check_uuid4_format, "uuid4", "\"f47ac10b-58cc-4372-c567-0e02b2c3d479\"", false},
      {check_uuid4_format, "uuid4", "\"f47ac10b-58cc-4372-7567-0e02b2c3d479\"", false},
      {check_uuid4_format, "uuid4", "\"f47ac10b58cc4372a5670e02b2c3d479\"", false},
      {check_uuid4_format, "uuid4", "\"f47ac10b-58cc-4372-a567-0e02b2c3d479a\"", false},
      {check_uuid4_format, "uuid4", "true", true},
      // IRIs and URI references.
      {check_iri_format, "iri", "\"https://ex\xC3\xA4mple.org/p\xC3\xA4th\"", true},
      {check_iri_format, "iri", "\"//example.org/path\"", false},
      {check_iri_reference_format, "iri-reference", "\"//example.org/path\"", true},
      {check_iri_reference_format, "iri-reference", "\"/p\xC3\xA4th?q=1\"", true},
      {check_iri_reference_format, "iri-reference", "\"\\\\\\\\WINDOWS\\\\file\"", false},
      {check_uri_reference_format, "uri-reference", "\"/p\xC3\xA4th?q=1\"", false},
      {check_uri_reference_format, "uri-reference", "\"//example.org/path#frag\"", true},
      {check_uri_reference_format, "uri-reference", "\"a b\"", false},
      // Delegated string checks: a pass and a failure each, and non-strings pass.
      {check_duration_format, "duration", "\"P3Y6M4DT12H30M5S\"", true},
      {check_duration_format, "duration", "\"PT\"", false},
      {check_duration_format, "duration", "12", true},
      {check_idn_hostname_format, "idn-hostname", "\"\xE4\xBE\x8B\xE5\xAD\x90.com\"", true},
      {check_idn_hostname_format, "idn-hostname", "\"-bad-.com\"", false},
      {check_json_pointer_format, "json-pointer", "\"/a~1b/0\"", true},
      {check_json_pointer_format, "json-pointer", "\"a/b\"", false},
      {check_json_pointer_format, "json-pointer", "\"/a~2\"", false},
      {check_relative_json_pointer_format, "relative-json-pointer", "\"1/a\"", true},
      {check_relative_json_pointer_format, "relative-json-pointer", "\"0#\"", true},
      {check_relative_json_pointer_format, "relative-json-pointer", "\"/a\"", false},
      {check_uri_template_format, "uri-template", "\"/users/{id}{?q,page}\"", true},
      {check_uri_template_format, "uri-template", "\"/users/{id\"", false},
      {accept_any_format, "binary", "\"\\u0000anything\"", true},
      {accept_any_format, "binary", "[]", true},
  };
  for (const CheckCase& c : cases) {
    json::Value value = parse(c.instance);
    EXPECT_EQ(c.check(value), c.expected) << c.name << " " << c.instance;
  }
}

// ---------------------------------------------------------------- formats traced

struct TracedFormat {
  const char* format;
  const char* instance;
  TraceOutcome outcome;
};

// The three number formats apply to every value; the string formats report NotApplicable for a
// non-string, which stays valid.
TEST(DialectFormats, TracedAtTheFormatLocation) {
  const std::vector<TracedFormat> cases = {
      {"int32", "\"5\"", kViol},
      {"int32", "5", kSat},
      {"int32", "2147483648", kViol},
      {"int64", "null", kViol},
      {"int64", "-9223372036854775808", kSat},
      {"double", "1e400", kViol},
      {"double", "2.5", kSat},
      {"double", "true", kViol},
      {"uuid", "5", kNA},
      {"uuid", "\"f47ac10b-58cc-4372-a567-0e02b2c3d479\"", kSat},
      {"uuid", "\"f47ac10b58cc4372a5670e02b2c3d479\"", kViol},
      {"uuid4", "\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"", kViol},
      {"uuid4", "{}", kNA},
      {"binary", "\"\\u00ff\"", kSat},
      {"binary", "5", kNA},
      {"byte", "\"not base64 at all\"", kSat},
      {"byte", "[1]", kNA},
      {"duration", "\"P1D\"", kSat},
      {"duration", "\"1D\"", kViol},
      {"idn-hostname", "\"-x\"", kViol},
      {"idn-hostname", "3", kNA},
      {"iri", "\"//example.org/path\"", kViol},
      {"iri", "\"urn:ex\xC3\xA4mple\"", kSat},
      {"iri-reference", "\"//example.org/path\"", kSat},
      {"json-pointer", "\"a\"", kViol},
      {"json-pointer", "\"\"", kSat},
      {"relative-json-pointer", "\"0/a\"", kSat},
      {"relative-json-pointer", "\"-1\"", kViol},
      {"uri-reference", "\"/\xC3\xA4\"", kViol},
      {"uri-reference", "\"../a?b\"", kSat},
      {"uri-template", "\"{+x}\"", kSat},
      {"uri-template", "\"{x\"", kViol},
      {"uri-template", "null", kNA},
  };
  for (Draft draft : {Draft::Draft4, Draft::Draft202012}) {
    for (const TracedFormat& c : cases) {
      SCOPED_TRACE(std::string(c.format) + " " + c.instance +
                   (draft == Draft::Draft4 ? " draft 4" : " draft 2020-12"));
      tessaly::CompiledValidator v =
          compile("{\"format\": " + quoted(c.format) + "}", draft);
      bool valid = false;
      EXPECT_EQ(trace_events(v, c.instance, &valid),
                (std::vector<Event>{{"", "/format", c.outcome}}));
      EXPECT_EQ(valid, c.outcome != kViol);
      json::Value instance = parse(c.instance);
      EXPECT_EQ(v.is_valid(instance), c.outcome != kViol);
    }
  }
}

// The coverage map built for the dialect's options has a "format" slot exactly where the dialect's
// validator reports: the dialect's names and the validator's own for the draft, none for names
// that compile to nothing ("float", "password").
TEST(DialectFormats, MapSlotsFollowWhatCompiles) {
  struct Row {
    const char* format;
    Draft draft;
    int side;  // -1: no slot
  };
  const Row rows[] = {
      {"int32", Draft::Draft4, 0},        {"double", Draft::Draft202012, 0},
      {"binary", Draft::Draft4, 1},       {"byte", Draft::Draft202012, 1},
      {"uuid", Draft::Draft4, 0},         {"date-time", Draft::Draft4, 0},
      {"date", Draft::Draft202012, 0},    {"float", Draft::Draft4, -1},
      {"float", Draft::Draft202012, -1},  {"password", Draft::Draft4, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.format) + " in draft " + std::to_string(static_cast<int>(r.draft)));
    const json::Value schema = parse(R"({"format": )" + quoted(r.format) + "}");
    const tessaly::ValidatorOptions options = dialect_options(r.draft);
    auto map = zembra::prepare_keyword_coverage_map(schema, r.draft, {}, {}, &options);
    ASSERT_TRUE(map.ok());
    const zembra::KeywordSlot* slot = map->find("/format");
    if (r.side < 0) {
      EXPECT_EQ(slot, nullptr);
    } else {
      ASSERT_NE(slot, nullptr);
      EXPECT_EQ(slot->kind, zembra::SlotKind::Keyword);
      EXPECT_EQ(slot->side, r.side);
    }
    const tessaly::CompiledValidator v = compile(R"({"format": )" + quoted(r.format) + "}",
                                                 r.draft);
    for (const char* instance : {R"("x")", "5"}) {
      const std::vector<Event> events = trace_events(v, instance);
      EXPECT_EQ(events.empty(), slot == nullptr) << instance;
    }
  }
}

TEST(DialectFormats, FailureIsAFormatErrorAtItsLocation) {
  tessaly::CompiledValidator v =
      compile(R"({"properties": {"n": {"format": "int32"}}})", Draft::Draft4);
  json::Value instance = parse(R"({"n": 2.5})");
  tessaly::BoxedError e = v.validate(instance);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind().keyword(), "format");
  EXPECT_EQ(e->schema_path().text(), "/properties/n/format");
  EXPECT_EQ(e->instance_path().text(), "/n");
}

// ---------------------------------------------------------------- nullable

struct NullableCase {
  const char* schema;
  const char* instance;
  std::vector<Event> events;
  bool valid;
};

TEST(DialectNullable, Traced) {
  const std::vector<NullableCase> cases = {
      {R"({"nullable": false})", "null", {{"", "/nullable", kViol}}, false},
      {R"({"nullable": false})", R"("null")", {{"", "/nullable", kViol}}, false},
      {R"({"nullable": false})", R"("NULL")", {{"", "/nullable", kSat}}, true},
      {R"({"nullable": false})", R"("")", {{"", "/nullable", kSat}}, true},
      {R"({"nullable": false})", "0", {{"", "/nullable", kSat}}, true},
      {R"({"nullable": true})", "null", {{"", "/nullable", kSat}}, true},
      {R"({"x-nullable": false})", R"("null")", {{"", "/x-nullable", kViol}}, false},
      {R"({"x-nullable": true})", R"("null")", {{"", "/x-nullable", kSat}}, true},
  };
  for (Draft draft : {Draft::Draft4, Draft::Draft202012}) {
    for (const NullableCase& c : cases) {
      SCOPED_TRACE(std::string(c.schema) + " " + c.instance);
      tessaly::CompiledValidator v = compile(c.schema, draft);
      bool valid = !c.valid;
      EXPECT_EQ(trace_events(v, c.instance, &valid), c.events);
      EXPECT_EQ(valid, c.valid);
      EXPECT_EQ(tessaly::testing::agreed_validity(v, c.instance), c.valid);
    }
  }
}

// Under draft 4 (Swagger 2.0, OpenAPI 3.0) a true "nullable" or "x-nullable" lets a null-like
// value satisfy the "type" beside it (and pass an "enum" beside it, below); 2020-12 judges as
// before (OpenAPI 3.1 writes "null" into "type" instead).
TEST(DialectNullable, AdmitsNullAtTypeUnderDraft4) {
  struct Case {
    Draft draft;
    const char* schema;
    const char* instance;
    std::vector<Event> events;
    bool valid;
  };
  const std::vector<Case> cases = {
      {Draft::Draft4, R"({"type": "string", "nullable": true})", "null",
       {{"", "/nullable", kSat}, {"", "/type", kSat}}, true},
      {Draft::Draft4, R"({"type": "integer", "x-nullable": true})", R"("null")",
       {{"", "/type", kSat}, {"", "/x-nullable", kSat}}, true},
      {Draft::Draft4, R"({"type": ["integer", "boolean"], "nullable": true})", "null",
       {{"", "/nullable", kSat}, {"", "/type", kSat}}, true},
      // Other values keep draft 4's own judgement: 1.0 is no integer there.
      {Draft::Draft4, R"({"type": "integer", "nullable": true})", "1.0",
       {{"", "/nullable", kSat}, {"", "/type", kViol}}, false},
      {Draft::Draft4, R"({"type": "integer", "nullable": true})", R"("NULL")",
       {{"", "/nullable", kSat}, {"", "/type", kViol}}, false},
      {Draft::Draft4, R"({"type": "string", "nullable": true, "enum": ["a"]})", "null",
       {{"", "/nullable", kSat}, {"", "/type", kSat}}, true},
      {Draft::Draft4, R"({"type": "string", "nullable": false})", "null",
       {{"", "/type", kViol}, {"", "/nullable", kViol}}, false},
      {Draft::Draft4, R"({"type": "string"})", "null", {{"", "/type", kViol}}, false},
      {Draft::Draft202012, R"({"type": "string", "nullable": true})", "null",
       {{"", "/type", kViol}, {"", "/nullable", kSat}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " " + c.instance);
    tessaly::CompiledValidator v = compile(c.schema, c.draft);
    bool valid = !c.valid;
    EXPECT_EQ(trace_events(v, c.instance, &valid), c.events);
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(tessaly::testing::agreed_validity(v, c.instance), c.valid);
  }
  // A failing value gets the validator's own type error; a malformed "type" still fails to
  // compile as it always did.
  tessaly::CompiledValidator v =
      compile(R"({"properties": {"n": {"type": "integer", "nullable": true}}})", Draft::Draft4);
  json::Value instance = parse(R"({"n": "x"})");
  tessaly::BoxedError e = v.validate(instance);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "\"x\" is not of type \"integer\"");
  EXPECT_EQ(e->schema_path().text(), "/properties/n/type");
  EXPECT_EQ(e->instance_path().text(), "/n");
  EXPECT_NE(tessaly::testing::compile_error(R"({"type": "text", "nullable": true})",
                                            dialect_options(Draft::Draft4)),
            nullptr);
}

// The number formats judge every value, so where a schema object admits null, a null satisfies
// the "format" beside the "type" as it satisfies the type: under draft 4 by a true "nullable" or
// "x-nullable" (a null-like value, the text "null" too), under 2020-12 by a "type" listing
// "null" (JSON null only). The null conforms, and so does the object holding it. Other values keep
// the format's rules; without the flag or the listed type a null fails the format as before.
TEST(DialectNullable, AdmitsNullAtNumberFormats) {
  struct Case {
    Draft draft;
    const char* format;
    const char* members;  // beside "format"
    const char* value;
    TraceOutcome format_outcome;  // also the outcome at "/properties"
  };
  const char* const nullable = R"("type": "number", "nullable": true)";
  const char* const x_nullable = R"("type": "number", "x-nullable": true)";
  const char* const typed_null = R"("type": ["number", "null"])";
  const std::vector<Case> cases = {
      {Draft::Draft4, "int32", nullable, "null", kSat},
      {Draft::Draft4, "int64", nullable, "null", kSat},
      {Draft::Draft4, "double", nullable, "null", kSat},
      {Draft::Draft4, "int32", x_nullable, "null", kSat},
      {Draft::Draft4, "double", x_nullable, R"("null")", kSat},
      {Draft::Draft4, "int32", nullable, R"("abc")", kViol},
      {Draft::Draft4, "int64", x_nullable, "1.5", kViol},
      {Draft::Draft4, "double", nullable, "1e400", kViol},
      {Draft::Draft4, "int32", nullable, "7", kSat},
      {Draft::Draft4, "int32", R"("type": "number", "nullable": false)", "null", kViol},
      {Draft::Draft4, "int64", R"("type": "number", "x-other": true)", "null", kViol},
      {Draft::Draft202012, "int32", nullable, "null", kViol},
      {Draft::Draft202012, "int32", typed_null, "null", kSat},
      {Draft::Draft202012, "int64", R"("type": ["null", "integer"])", "null", kSat},
      {Draft::Draft202012, "double", R"("type": "null")", "null", kSat},
      {Draft::Draft202012, "int32", typed_null, R"("null")", kViol},
      {Draft::Draft202012, "int32", typed_null, R"("abc")", kViol},
      {Draft::Draft202012, "int64", typed_null, "1.5", kViol},
      {Draft::Draft202012, "double", typed_null, "2.5", kSat},
      {Draft::Draft202012, "int32", R"("type": "number")", "null", kViol},
  };
  for (const Case& c : cases) {
    const std::string schema = R"({"properties": {"v": {"format": )" + quoted(c.format) + ", " +
                               c.members + "}}}";
    const std::string instance = std::string(R"({"v": )") + c.value + "}";
    SCOPED_TRACE(schema + " " + instance);
    tessaly::CompiledValidator v = compile(schema, c.draft);
    const std::vector<Event> events = trace_events(v, instance);
    const auto outcome_at = [&](std::string_view location) -> std::optional<TraceOutcome> {
      for (const Event& e : events) {
        if (e.location == location) return e.outcome;
      }
      return std::nullopt;
    };
    EXPECT_EQ(outcome_at("/properties/v/format"), c.format_outcome);
    EXPECT_EQ(outcome_at("/properties"), c.format_outcome == kSat ? kSat : kViol);
    EXPECT_EQ(tessaly::testing::agreed_validity(v, instance), c.format_outcome == kSat);
  }
  // A failing value under the flag gets the validator's own format error.
  tessaly::CompiledValidator v =
      compile(R"({"properties": {"n": {"format": "int32", "nullable": true}}})", Draft::Draft4);
  const json::Value instance = parse(R"({"n": "abc"})");
  tessaly::BoxedError e = v.validate(instance);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind().keyword(), "format");
  EXPECT_EQ(e->message(), "\"abc\" is not a \"int32\"");
  EXPECT_EQ(e->schema_path().text(), "/properties/n/format");
  EXPECT_EQ(e->instance_path().text(), "/n");
}

// Under draft 4 an object that says "nullable": true (or "x-nullable": true) admits a null-like
// value whatever else it says: its applicators let it pass unseen, so nothing at or beneath them
// counts it, and so does an "enum" that does not list it (one that does counts it). Every other
// value is judged as without the flag; a "$ref" beside the flag, a false flag and 2020-12 leave
// the null refused.
TEST(DialectNullable, AdmitsNullWhateverElseTheObjectSays) {
  const std::string a =
      R"("definitions": {"A": {"type": "object", "properties": {"id": {"type": "string"}}}})";
  struct Case {
    const char* members;  // beside "definitions" and the flag
    const char* flag;
    const char* instance;
    std::vector<Event> events;  // of the instance, which conforms
  };
  const std::vector<Event> flag_only = {{"", "/nullable", kSat}};
  const std::vector<Case> cases = {
      {R"("anyOf": [{"type": "string"}, {"$ref": "#/definitions/A"}])", "nullable", "null",
       flag_only},
      {R"("anyOf": [{"$ref": "#/definitions/A"}])", "nullable", "null", flag_only},
      {R"("allOf": [{"$ref": "#/definitions/A"}])", "nullable", "null", flag_only},
      {R"("oneOf": [{"type": "string"}, {"type": "integer"}])", "nullable", "null", flag_only},
      {R"("not": {"type": "null"})", "nullable", "null", flag_only},
      // Applicators that would accept the null pass it unseen too: their failing branches
      // count nothing.
      {R"("anyOf": [{"type": "string"}, {"type": "null"}])", "nullable", "null", flag_only},
      {R"("not": {"type": "string"})", "nullable", "null", flag_only},
      {R"("type": "string", "enum": ["a", "b"])", "nullable", "null",
       {{"", "/nullable", kSat}, {"", "/type", kSat}}},
      {R"("enum": ["a", null])", "nullable", "null", {{"", "/enum", kSat}, {"", "/nullable", kSat}}},
      // Parameter text: "null" is the null.
      {R"("enum": ["a"], "allOf": [{"$ref": "#/definitions/A"}])", "x-nullable", R"("null")",
       {{"", "/x-nullable", kSat}}},
      {R"("enum": ["null"])", "x-nullable", R"("null")",
       {{"", "/enum", kSat}, {"", "/x-nullable", kSat}}},
  };
  for (const Case& c : cases) {
    const std::string schema = std::string("{") + c.members + ", \"" + c.flag + "\": true, " + a +
                               "}";
    SCOPED_TRACE(schema + " " + c.instance);
    tessaly::CompiledValidator v = compile(schema, Draft::Draft4);
    bool valid = false;
    EXPECT_EQ(trace_events(v, c.instance, &valid), c.events);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(tessaly::testing::agreed_validity(v, c.instance));
    EXPECT_TRUE(v.evaluate(parse(c.instance)).valid);
    // Any other value: the events of the object without the flag, and the flag's own.
    const std::string without = std::string("{") + c.members + ", " + a + "}";
    tessaly::CompiledValidator plain = compile(without, Draft::Draft4);
    for (const char* other : {R"("a")", "5", R"({"id": 1})", R"({"id": "x"})", R"("NULL")"}) {
      SCOPED_TRACE(other);
      std::vector<Event> expected = trace_events(plain, other);
      expected.push_back({"", std::string("/") + c.flag, kSat});
      std::vector<Event> events = trace_events(v, other);
      const auto by_place = [](const Event& x, const Event& y) {
        return std::tie(x.location, x.path, x.outcome) < std::tie(y.location, y.path, y.outcome);
      };
      std::sort(expected.begin(), expected.end(), by_place);
      std::sort(events.begin(), events.end(), by_place);
      EXPECT_EQ(events, expected);
      EXPECT_EQ(tessaly::testing::agreed_validity(v, other),
                tessaly::testing::agreed_validity(plain, other));
    }
  }
  // The null stays refused where the flag is false or absent, where it stands beside a "$ref"
  // (draft 4 reads the reference alone), and in 2020-12, where "nullable" admits nothing.
  struct Refused {
    Draft draft;
    std::string schema;
  };
  const std::vector<Refused> refused = {
      {Draft::Draft4, R"({"anyOf": [{"type": "string"}], "nullable": false})"},
      {Draft::Draft4, R"({"anyOf": [{"type": "string"}]})"},
      {Draft::Draft4, R"({"enum": ["a"], "x-nullable": false})"},
      {Draft::Draft4, R"({"$ref": "#/definitions/A", "nullable": true, )" + a + "}"},
      {Draft::Draft202012, R"({"anyOf": [{"type": "string"}], "nullable": true})"},
      {Draft::Draft202012, R"({"enum": ["a"], "nullable": true})"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.schema);
    EXPECT_FALSE(tessaly::testing::agreed_validity(compile(r.schema, r.draft), "null"));
  }
}

// A nullable component reached by reference from several places, and from inside itself: each
// null there conforms, each other value is judged by the component's keywords.
TEST(DialectNullable, AdmitsNullThroughReferences) {
  tessaly::CompiledValidator v = compile(R"({
      "type": "object",
      "properties": {"a": {"$ref": "#/definitions/N"}, "b": {"$ref": "#/definitions/N"},
                     "list": {"type": "array", "items": {"$ref": "#/definitions/N"}}},
      "definitions": {"N": {"anyOf": [{"type": "string"}, {"$ref": "#/definitions/T"}],
                            "nullable": true},
                      "T": {"type": "object", "properties": {"next": {"$ref": "#/definitions/N"}},
                            "required": ["next"]}}})",
                                         Draft::Draft4);
  EXPECT_TRUE(tessaly::testing::agreed_validity(v, R"({"a": null, "b": null, "list": [null]})"));
  EXPECT_TRUE(tessaly::testing::agreed_validity(
      v, R"({"a": {"next": {"next": null}}, "b": "x", "list": [null, {"next": null}]})"));
  EXPECT_FALSE(tessaly::testing::agreed_validity(v, R"({"a": null, "b": 5})"));
  EXPECT_FALSE(tessaly::testing::agreed_validity(v, R"({"a": {"next": {"next": 5}}})"));
  const std::vector<Event> events = trace_events(v, R"({"a": null, "b": null})");
  for (const Event& e : events) {
    EXPECT_NE(e.outcome, kViol) << e;
    EXPECT_EQ(e.location.find("/definitions/T"), std::string::npos) << e;
  }
}

// The walk of why a value fails hands over no literal `false` beneath a nullable object for a null
// there, where it hands over the one that refused any other value.
TEST(DialectNullable, ListsNoRefusalForTheNull) {
  const auto refused = [](const tessaly::CompiledValidator& v, std::string_view instance_text) {
    const json::Value instance = parse(instance_text);
    std::vector<std::string> out;
    const auto wanted = [] { return true; };
    const auto refuse = [&](const tessaly::Location& at, json::ValueRef) {
      out.emplace_back(at.text());
    };
    const tessaly::RefusalRequest request{wanted, refuse};
    EXPECT_FALSE(v.trace(instance, [](const tessaly::TraceEvent&) {}, nullptr, &request));
    return out;
  };
  // Boolean subschemas compile under draft 4 when the meta-schema check is left out.
  const char* const schema = R"({"properties": {"c": {"anyOf": [{"type": "string"}, false]%s}},
                                  "required": ["d"]})";
  const auto with = [&](const char* flag) {
    std::string text = schema;
    text.replace(text.find("%s"), 2, flag);
    return compile(text, Draft::Draft4);
  };
  const tessaly::CompiledValidator nullable = with(R"(, "nullable": true)");
  const tessaly::CompiledValidator plain = with("");
  const std::vector<std::string> at_false = {"/properties/c/anyOf/1"};
  EXPECT_EQ(refused(nullable, R"({"c": null})"), std::vector<std::string>{});
  EXPECT_EQ(refused(nullable, R"({"c": 5})"), at_false);
  EXPECT_EQ(refused(plain, R"({"c": null})"), at_false);
}

TEST(DialectNullable, ErrorCarriesTheMessage) {
  tessaly::CompiledValidator v =
      compile(R"({"items": {"nullable": false}})", Draft::Draft202012);
  json::Value instance = parse(R"([1, null])");
  tessaly::BoxedError e = v.validate(instance);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "instance is null but nullable=false");
  EXPECT_EQ(e->schema_path().text(), "/items/nullable");
  EXPECT_EQ(e->instance_path().text(), "/1");
}

TEST(DialectNullable, NonBooleanFailsTheCompilation) {
  for (std::string_view keyword : {"nullable", "x-nullable"}) {
    for (std::string_view value : {"\"true\"", "1", "null", "[]"}) {
      for (Draft draft : {Draft::Draft4, Draft::Draft202012}) {
        SCOPED_TRACE(std::string(keyword) + " " + std::string(value));
        const std::string schema =
            R"({"properties": {"a": {")" + std::string(keyword) + "\": " + std::string(value) +
            "}}}";
        tessaly::BoxedError e = tessaly::testing::compile_error(schema, dialect_options(draft));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->message(), "`nullable` value should be boolean");
        EXPECT_EQ(e->schema_path().text(), "/properties/a/" + std::string(keyword));
      }
    }
  }
}

TEST(DialectKeywords, CustomKeywordErrorShape) {
  tessaly::BoxedError e = custom_keyword_error("some message");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind().code(), tessaly::ValidationErrorKind::Code::Custom);
  EXPECT_EQ(e->message(), "some message");
  EXPECT_TRUE(e->instance().is_null());
  EXPECT_EQ(e->instance_path().text(), "");
  EXPECT_EQ(e->schema_path().text(), "");
}

// ---------------------------------------------------------------- example and default

struct ExampleCase {
  const char* schema;
  const char* instance;
  TraceOutcome outcome;
};

// An example never makes a traced value invalid; its event records whether the value equals it.
TEST(DialectExample, TracedAsAnAnnotation) {
  const std::vector<ExampleCase> cases = {
      {R"({"example": 5})", "5.0", kSat},
      {R"({"example": 5})", "5", kSat},
      {R"({"example": 5})", "6", kViol},
      {R"({"example": 5})", R"("5")", kViol},
      {R"({"example": null})", "null", kSat},
      {R"({"example": "a"})", R"("a")", kSat},
      {R"({"example": [1, {"b": true}]})", R"([1.0, {"b": true}])", kSat},
      {R"({"default": {"a": [1, 2]}})", R"({"a": [1, 2]})", kSat},
      {R"({"default": {"a": [1, 2]}})", R"({"a": [2, 1]})", kViol},
      {R"({"default": {"a": [1, 2]}})", R"({"a": [1, 2], "b": 0})", kViol},
  };
  for (Draft draft : {Draft::Draft4, Draft::Draft202012}) {
    for (const ExampleCase& c : cases) {
      SCOPED_TRACE(std::string(c.schema) + " " + c.instance);
      tessaly::CompiledValidator v = compile(c.schema, draft);
      const std::string location = std::string(c.schema).find("default") != std::string::npos
                                       ? "/default"
                                       : "/example";
      bool valid = false;
      EXPECT_EQ(trace_events(v, c.instance, &valid),
                (std::vector<Event>{{"", location, c.outcome}}));
      EXPECT_TRUE(valid);
    }
  }
}

// "example" and "default" never decide validity: is_valid, validate, iter_errors and the
// combinators' decisions are those of the schema without them; trace still reports the comparison.
TEST(DialectExample, NeverDecidesValidity) {
  struct Row {
    const char* schema;
    const char* instance;
    bool valid;
    std::size_t errors;
    bool conditional = false;  // "if" is no keyword of draft 4
  };
  const Row rows[] = {
      {R"({"example": 5})", "6", true, 0},
      {R"({"type": "integer", "default": "x"})", R"("a")", false, 1},
      {R"({"type": "integer", "default": "x"})", "1", true, 0},
      // The first branch holds for every value: 2 matches only it, "a" matches both.
      {R"({"oneOf": [{"example": 1}, {"type": "string"}]})", "2", true, 0},
      {R"({"oneOf": [{"example": 1}, {"type": "string"}]})", R"("a")", false, 1},
      {R"({"anyOf": [{"example": "x", "type": "integer"}, {"type": "string"}]})", "3", true, 0},
      {R"({"not": {"default": 1}})", "2", false, 1},
      {R"({"not": {"default": 1, "type": "string"}})", "2", true, 0},
      // The "if" always holds, so "then" decides.
      {R"({"if": {"example": 1}, "then": {"type": "string"}, "else": {"type": "integer"}})", "2",
       false, 1, true},
      {R"({"if": {"example": 1}, "then": {"type": "string"}, "else": {"type": "integer"}})",
       R"("a")", true, 0, true},
  };
  for (Draft draft : {Draft::Draft4, Draft::Draft202012}) {
    for (const Row& r : rows) {
      if (r.conditional && draft == Draft::Draft4) continue;
      SCOPED_TRACE(std::string(r.schema) + " with " + r.instance);
      tessaly::CompiledValidator v = compile(r.schema, draft);
      const json::Value instance = parse(r.instance);
      EXPECT_EQ(v.is_valid(instance), r.valid);
      EXPECT_EQ(v.validate(instance) == nullptr, r.valid);
      EXPECT_EQ(v.iter_errors(instance).size(), r.errors);
      bool traced = !r.valid;
      trace_events(v, r.instance, &traced);
      EXPECT_EQ(traced, r.valid);
    }
  }
  // The mismatch inside a branch is still reported where coverage counts it.
  tessaly::CompiledValidator v = compile(R"({"oneOf": [{"example": 1}, {"type": "string"}]})",
                                         Draft::Draft4);
  EXPECT_EQ(trace_events(v, "2"), (std::vector<Event>{{"", "/oneOf/0/example", kViol},
                                                      {"", "/oneOf/0", kSat},
                                                      {"", "/oneOf/1/type", kViol},
                                                      {"", "/oneOf/1", kViol},
                                                      {"", "/oneOf", kSat}}));
}

TEST(DialectExample, KeywordOperations) {
  json::Value stored = parse(R"({"a": [1, 2]})");
  auto created = ExampleKeywordFactory().create(stored, stored, tessaly::Location::root(),
                                                "default");
  ASSERT_TRUE(created.ok());
  const auto& keyword = *created.value();
  EXPECT_TRUE(keyword.is_annotation());
  json::Value same = parse(R"({"a": [1.0, 2]})");
  json::Value other = parse(R"({"a": [2, 1]})");
  tessaly::InstancePath root;
  EXPECT_EQ(keyword.validate(same, root), nullptr);
  EXPECT_EQ(keyword.iter_errors(same, root).remaining(), 0u);
  tessaly::BoxedError e = keyword.validate(other, root);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "Example does not match");
  EXPECT_EQ(keyword.iter_errors(other, root).remaining(), 1u);
  EXPECT_FALSE(NullableKeyword(false).is_annotation());
}

// The keyword keeps its own copy: the schema document may go away after compiling.
TEST(DialectExample, OutlivesTheSchemaDocument) {
  tessaly::CompiledValidator v;
  {
    json::Value schema = parse(R"({"example": {"k": ["v", 1.5, null]}})");
    auto r = tessaly::compile_document(dialect_options(Draft::Draft4), schema);
    ASSERT_TRUE(r.ok());
    v = std::move(r).value();
  }
  EXPECT_EQ(trace_events(v, R"({"k": ["v", 1.50, null]})"),
            (std::vector<Event>{{"", "/example", kSat}}));
}

}  // namespace
}  // namespace quorvela::core
