// `type` (single, list, draft-4 integers) and draft 4's boolean exclusive bounds: what compiles,
// which numbers pass, the errors and their messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/trace_events.h"
#include "tessaly/keywords/legacy/bounds_draft_4.h"
#include "tessaly/keywords/type.h"

namespace quorvela::tessaly {
namespace {

using namespace quorvela::tessaly::testing;  // NOLINT
using referencing::Draft;

// Borrows the validator of a schema that compiles to a single one, so a test can look at its
// class. The pointer belongs to `v`, which must stay alive while it is used. The count is an
// EXPECT, so a wrong count fails the test but lets it run on; with no entries the result is null,
// and a dynamic_cast of that is null too.
const KeywordValidator* only_validator(const CompiledValidator& v) {
  const auto& entries = v.root.inner()->entries();
  EXPECT_EQ(entries.size(), 1u);
  return entries.empty() ? nullptr : entries.front().validator.get();
}

// The class found by dynamic_cast shows which validator the compiler chose, which results on
// instances alone could not tell apart.
TEST(TypeCompile, PicksOneValidatorPerNameAndABitSetForLists) {
  CompiledValidator single = compile_ok(R"({"type": "string"})");
  EXPECT_NE(dynamic_cast<const StringTypeValidator*>(only_validator(single)), nullptr);
  CompiledValidator one_item = compile_ok(R"({"type": ["string"]})");
  EXPECT_NE(dynamic_cast<const StringTypeValidator*>(only_validator(one_item)), nullptr);
  // Two items, though equal, still take the list form: the one-item shortcut goes by the length of
  // the list, not by the number of distinct names.
  CompiledValidator repeated = compile_ok(R"({"type": ["string", "string"]})");
  auto* multi = dynamic_cast<const MultipleTypesValidator*>(only_validator(repeated));
  ASSERT_NE(multi, nullptr);
  // 16 has a single bit set, so the second "string" sets the same bit again and adds nothing.
  EXPECT_EQ(multi->types().bits(), 16);
  CompiledValidator integer4 = compile_ok(R"({"type": "integer"})", with_draft(Draft::Draft4));
  EXPECT_NE(dynamic_cast<const IntegerTypeDraft4Validator*>(only_validator(integer4)), nullptr);
}

// The error must point at the offending name or item: its instance is that value itself, not the
// whole list, while the schema path stays "/type" with no item index.
TEST(TypeCompile, MalformedValuesAreCompileErrors) {
  struct Case {
    std::string_view schema;
    std::string_view message;
    std::string_view instance;
  };
  // A bad name alone and in a one-item list gives the same short message; in a longer list the
  // message names candidates instead, two plus five others for the seven type names. In ["Foo", 5]
  // both items are wrong and the first one is reported.
  const Case cases[] = {
      {R"({"type": "Integer"})", "Unexpected type", R"("Integer")"},
      {R"({"type": ["Integer"]})", "Unexpected type", R"("Integer")"},
      {R"({"type": ["integer", "Foo"]})",
       R"("Foo" is not one of "array", "boolean" or 5 other candidates)", R"("Foo")"},
      {R"({"type": 5})", R"(5 is not of types "string", "array")", "5"},
      {R"({"type": [5]})", R"(5 is not of type "string")", "5"},
      {R"({"type": ["string", 5]})", R"(5 is not of type "string")", "5"},
      {R"({"type": ["Foo", 5]})", R"("Foo" is not one of "array", "boolean" or 5 other candidates)",
       R"("Foo")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    BoxedError e = compile_error(c.schema);
    // ASSERT leaves the whole test here, because the lines below dereference the error.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message(), c.message);
    // Written back as JSON text, a string keeps its quotes, so "5" and 5 would differ in the
    // comparison.
    std::string instance;
    write_compact_json(e->instance(), instance);
    EXPECT_EQ(instance, c.instance);
    EXPECT_EQ(e->schema_path().text(), "/type");
    // The bad value is itself the instance of this error, so the path to it is empty.
    EXPECT_EQ(e->instance_path().text(), "");
  }
}

// Both rules decide from the number's text, so the same value can get different answers by its
// spelling.
TEST(TypeValidity, IntegersByDraft) {
  struct Case {
    std::string_view number;
    bool draft4;
    bool later;
  };
  // Draft 4 refuses a decimal point even where the value is whole: 2.50e1 is 25 and passes in
  // later drafts only. An exponent alone does no harm: 10e-1 is 1 and passes both, while 1e-3 is
  // 0.001 and fails both. 18446744073709551616 is 2^64 and -9223372036854775809 is -2^63 - 1, each
  // one step outside the 64-bit integers, so a check that parsed into those types would get them
  // wrong.
  const Case cases[] = {
      {"1", true, true},        {"-0", true, true},        {"1.0", false, true},
      {"1e3", true, true},      {"1E3", true, true},       {"10e-1", true, true},
      {"2.50e1", false, true},  {"1.5", false, false},     {"1e-3", false, false},
      {"18446744073709551616", true, true},                {"-9223372036854775809", true, true},
      {"1e-2000000", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(number_text_is_integer_draft4(c.number), c.draft4);
    EXPECT_EQ(number_text_is_integral(c.number), c.later);
  }
  // A huge exponent is decided without building the number.
  EXPECT_FALSE(number_text_is_integral("1.5e-999999"));
  // The same rule through a compiled schema: 1e999999 is whole though far beyond a double, and
  // 1e-999999 is a fraction though a double would round it to zero, which is whole.
  CompiledValidator v = compile_ok(R"({"type": "integer"})");
  EXPECT_TRUE(agreed_validity(v, "1e999999"));
  EXPECT_FALSE(agreed_validity(v, "1e-999999"));
}

// Beside "integer", "number" widens the list, so 2.5 passes through it; "string" does not. In the
// default draft 2.0 counts as an integer, while in draft 4 it passes neither as "integer" nor as
// "null".
TEST(TypeValidity, ListsAcceptIntegersThroughEitherName) {
  CompiledValidator int_or_string = compile_ok(R"({"type": ["integer", "string"]})");
  EXPECT_FALSE(agreed_validity(int_or_string, "2.5"));
  EXPECT_TRUE(agreed_validity(int_or_string, "2"));
  EXPECT_TRUE(agreed_validity(int_or_string, "2.0"));
  CompiledValidator int_or_number = compile_ok(R"({"type": ["integer", "number"]})");
  EXPECT_TRUE(agreed_validity(int_or_number, "2.5"));
  CompiledValidator draft4 =
      compile_ok(R"({"type": ["integer", "null"]})", with_draft(Draft::Draft4));
  EXPECT_FALSE(agreed_validity(draft4, "2.0"));
  EXPECT_TRUE(agreed_validity(draft4, "null"));
}

// A schema that is only a type check is answered from the value's kind, at the root and as a
// property's subschema: every form must agree with the validators' own answer (which trace gives
// and agreed_validity compares), integers included, whose answer needs the number's text.
TEST(TypeValidity, LoneTypeChecksAgreeWithTheirValidators) {
  struct Case {
    std::string type;
    std::vector<std::string> accepted;
  };
  const std::vector<std::string> values = {"null", "true", "2", "2.0", "2.5", R"("s")", "[]", "{}"};
  // The accepted values follow the later drafts; the draft 4 difference is applied in the loop. An
  // empty list compiles and accepts nothing.
  const std::vector<Case> cases = {
      {R"("null")", {"null"}},
      {R"("boolean")", {"true"}},
      {R"("number")", {"2", "2.0", "2.5"}},
      {R"("integer")", {"2", "2.0"}},
      {R"("string")", {R"("s")"}},
      {R"("array")", {"[]"}},
      {R"("object")", {"{}"}},
      {R"(["string", "null"])", {"null", R"("s")"}},
      {R"(["integer", "string"])", {"2", "2.0", R"("s")"}},
      {R"(["integer", "number"])", {"2", "2.0", "2.5"}},
      {"[]", {}},
  };
  for (const Draft draft : {Draft::Draft4, Draft::Draft202012}) {
    for (const Case& c : cases) {
      const std::string root = R"({"type": )" + c.type + "}";
      CompiledValidator alone = compile_ok(root, with_draft(draft));
      CompiledValidator property =
          compile_ok(R"({"properties": {"a": )" + root + "}}", with_draft(draft));
      for (const std::string& value : values) {
        SCOPED_TRACE(root + " on " + value);
        // The lookup compares texts, so an accepted value must be spelled just as in `values`: "2"
        // and "2.0" are separate entries.
        bool expected = std::find(c.accepted.begin(), c.accepted.end(), value) !=
                        c.accepted.end();
        // Draft 4 counts 2.0 as a number only.
        const bool integer_only = c.type.find("integer") != std::string::npos &&
                                  c.type.find("number") == std::string::npos;
        // A list that also holds "number" keeps accepting 2.0 in draft 4, so ["integer", "number"]
        // is left out of the correction while ["integer", "string"] gets it.
        if (draft == Draft::Draft4 && value == "2.0" && integer_only) {
          expected = false;
        }
        EXPECT_EQ(agreed_validity(alone, value), expected);
        EXPECT_EQ(agreed_validity(property, R"({"a": )" + value + "}"), expected);
      }
    }
  }
}

// is_valid asks a node's validators through checks made when the node is built: type checks in
// the node's own loop, the other validators by a call, annotations ("format" when formats do not
// assert) not at all, and a node the value alone settles without a call. Every shape must agree
// with validate, iter_errors and trace, at the root and as a property's subschema (whose value
// checks the property walk asks apart from the rest), in both integer rules.
TEST(TypeValidity, NodeChecksAgreeWithTheValidators) {
  const std::vector<std::string> schemas = {
      "{}",
      "true",
      "false",
      R"({"format": "int32"})",
      R"({"type": "integer", "format": "int32"})",
      R"({"type": "string", "format": "date-time"})",
      R"({"type": "integer", "minimum": 1})",
      R"({"type": ["integer", "null"], "maximum": 5, "format": "int64"})",
      R"({"type": ["integer", "string"], "maxLength": 1})",
      R"({"type": "string", "maxLength": 2, "pattern": "^a"})",
      R"({"minimum": 1})",
      R"({"maxLength": 1, "minLength": 1, "format": "email"})",
      R"({"type": "object", "required": ["a"], "properties": {"a": {"type": "integer"}}})",
      R"({"type": "array", "items": {"type": "integer", "format": "int32"}, "maxItems": 2})",
  };
  const std::vector<std::string> values = {
      "null", "true", "2", "2.0", "1e3", "-7", "2.5", R"("a")", R"("ab")", R"("b")", "[]",
      "[1, 2]", "[1, 2.5]", "[1, 2, 3]", "{}", R"({"a": 1})", R"({"a": "x"})"};
  for (const Draft draft : {Draft::Draft4, Draft::Draft202012}) {
    ValidatorOptions options = with_draft(draft);
    // Set explicitly because draft 4 asserts formats by default; otherwise "format" would be an
    // annotation in one draft and a check in the other.
    options.set_validate_formats(false);
    for (const std::string& schema : schemas) {
      CompiledValidator alone = compile_ok(schema, options);
      CompiledValidator property = compile_ok(R"({"properties": {"p": )" + schema + "}}", options);
      // With a second property the walk has a later member whose cheap check can settle the object
      // before the rest of "p" is asked.
      CompiledValidator two = compile_ok(
          R"({"properties": {"p": )" + schema + R"(, "q": {"type": "integer"}}})", options);
      for (const std::string& value : values) {
        SCOPED_TRACE(schema + " on " + value);
        // There is no table of expected results: the answer for the schema alone is the reference
        // that the property forms must match.
        const bool valid = agreed_validity(alone, value);
        EXPECT_EQ(agreed_validity(property, R"({"p": )" + value + "}"), valid);
        // A failing cheap check on a later member is found before the rest of this one.
        EXPECT_EQ(agreed_validity(two, R"({"p": )" + value + R"(, "q": 1})"), valid);
        // "x" is not an integer, so the object is invalid whatever "p" gives; with "q": 1 above,
        // the result is that of "p".
        EXPECT_FALSE(agreed_validity(two, R"({"p": )" + value + R"(, "q": "x"})"));
      }
    }
  }
}

TEST(TypeErrors, MessagesOfSingleAndListForms) {
  json::Value instance = parse(R"("x")");
  CompiledValidator single = compile_ok(R"({"type": "number"})");
  BoxedError e = single.validate(instance);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), R"("x" is not of type "number")");
  EXPECT_EQ(e->schema_path().text(), "/type");

  json::Value five = parse("5");
  CompiledValidator list = compile_ok(R"({"type": ["string", "array"]})");
  TraceContext context;
  InstancePath root;
  // Asked directly on the validator, because the wording checked here is that of the evaluation
  // result, with its keyword, not of the error validate returns.
  EvaluationResult r = only_validator(list)->evaluate(five, root, nullptr, context);
  ASSERT_FALSE(r.valid);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].keyword, "type");
  EXPECT_EQ(r.errors[0].message, "5 is not of types (string, array)");

  // The same list and value in draft 4 give another wording: names in quotes and no parentheses.
  CompiledValidator list4 =
      compile_ok(R"({"type": ["string", "array"]})", with_draft(Draft::Draft4));
  EvaluationResult r4 = only_validator(list4)->evaluate(five, root, nullptr, context);
  ASSERT_EQ(r4.errors.size(), 1u);
  EXPECT_EQ(r4.errors[0].message, R"(5 is not of types "string", "array")");
}

// ---------------------------------------------------------------- draft-4 exclusive bounds

TEST(ExclusiveBoundsDraft4, LimitForms) {
  const ValidatorOptions d4 = with_draft(Draft::Draft4);
  // `form` returns a pointer into a compiled schema, so the schema is kept here; as a local of the
  // lambda it would be destroyed on return and leave the pointer dangling.
  std::vector<CompiledValidator> kept;
  auto form = [&](std::string_view schema) {
    kept.push_back(compile_ok(schema, d4));
    return only_validator(kept.back());
  };
  // The limit's spelling picks the class. 18446744073709551615 is the largest unsigned 64-bit
  // value and one more falls to the F64 form; -3 takes the signed form; 1e3 is whole but, written
  // with an exponent, takes F64. Bound and flag together build one validator, as only_validator
  // expects.
  EXPECT_NE(dynamic_cast<const ExclusiveMaximumU64Draft4Validator*>(
                form(R"({"maximum": 18446744073709551615, "exclusiveMaximum": true})")),
            nullptr);
  EXPECT_NE(dynamic_cast<const ExclusiveMaximumF64Draft4Validator*>(
                form(R"({"maximum": 18446744073709551616, "exclusiveMaximum": true})")),
            nullptr);
  EXPECT_NE(dynamic_cast<const ExclusiveMinimumI64Draft4Validator*>(
                form(R"({"minimum": -3, "exclusiveMinimum": true})")),
            nullptr);
  EXPECT_NE(dynamic_cast<const ExclusiveMinimumF64Draft4Validator*>(
                form(R"({"minimum": 1e3, "exclusiveMinimum": true})")),
            nullptr);
}

TEST(ExclusiveBoundsDraft4, ExactComparisons) {
  struct Case {
    std::string_view schema;
    std::string_view number;
    bool valid;
  };
  // Rounding to double would break several rows. 1e-400 would become 0 and fail the minimum of 0
  // that it exceeds. Near 1e20 doubles are 16384 apart, so 99999999999999999999 would equal the
  // limit it lies below. 1e399 and 1e400 would both be infinite. Equality goes by value, not text:
  // 5e0 equals 5 and -0 equals 0, so both are refused.
  const Case cases[] = {
      {R"({"maximum": 5, "exclusiveMaximum": true})", "4", true},
      {R"({"maximum": 5, "exclusiveMaximum": true})", "4.999", true},
      {R"({"maximum": 5, "exclusiveMaximum": true})", "5", false},
      {R"({"maximum": 5, "exclusiveMaximum": true})", "5e0", false},
      {R"({"minimum": 0, "exclusiveMinimum": true})", "-0", false},
      {R"({"minimum": 0, "exclusiveMinimum": true})", "0", false},
      {R"({"minimum": 0, "exclusiveMinimum": true})", "1e-9", true},
      {R"({"minimum": 0, "exclusiveMinimum": true})", "1e-400", true},
      {R"({"minimum": 0, "exclusiveMinimum": true})", "-1", false},
      {R"({"minimum": -5, "exclusiveMinimum": true})", "-5", false},
      {R"({"minimum": -5, "exclusiveMinimum": true})", "-4.5", true},
      {R"({"minimum": -5, "exclusiveMinimum": true})", "-5.5", false},
      {R"({"maximum": -5, "exclusiveMaximum": true})", "-5.5", true},
      {R"({"maximum": 2.5, "exclusiveMaximum": true})", "2", true},
      {R"({"maximum": 2.5, "exclusiveMaximum": true})", "2.5", false},
      {R"({"maximum": 2.5, "exclusiveMaximum": true})", "3", false},
      // Both texts round to the same float; the comparison stays exact.
      {R"({"maximum": -9223372036854775808.0, "exclusiveMaximum": true})",
       "-9223372036854775809", true},
      {R"({"maximum": 1e20, "exclusiveMaximum": true})", "99999999999999999999", true},
      {R"({"minimum": 1e20, "exclusiveMinimum": true})", "100000000000000000001", true},
      {R"({"maximum": 0.1, "exclusiveMaximum": true})", "0.1", false},
      // Beyond the float range.
      {R"({"maximum": 5, "exclusiveMaximum": true})", "1e400", false},
      {R"({"minimum": 5, "exclusiveMinimum": true})", "1e400", true},
      {R"({"maximum": 5, "exclusiveMaximum": true})", "-1e400", true},
      {R"({"minimum": -5, "exclusiveMinimum": true})", "-1e400", false},
      {R"({"maximum": 1e400, "exclusiveMaximum": true})", "1e399", true},
      {R"({"maximum": 1e400, "exclusiveMaximum": true})", "1e400", false},
      // Short texts of huge magnitude stay cheap.
      {R"({"maximum": 5, "exclusiveMaximum": true})", "1e999999999", false},
      {R"({"minimum": 5.5, "exclusiveMinimum": true})", "-1e999999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " " + std::string(c.number));
    CompiledValidator v = compile_ok(c.schema, with_draft(Draft::Draft4));
    EXPECT_EQ(agreed_validity(v, c.number), c.valid);
  }
}

// Just the boolean true makes the bound exclusive. With false, or even the string "yes", the
// schema still compiles and the limit stays inclusive: 5 passes a maximum of 5 and 6 does not.
TEST(ExclusiveBoundsDraft4, FlagsThatAreNotTrueLeaveTheBoundPlain) {
  for (std::string_view flag : {"false", "\"yes\""}) {
    const std::string schema = std::string(R"({"maximum": 5, "exclusiveMaximum": )") +
                               std::string(flag) + "}";
    CompiledValidator v = compile_ok(schema, with_draft(Draft::Draft4));
    EXPECT_TRUE(agreed_validity(v, "5")) << schema;
    EXPECT_FALSE(agreed_validity(v, "6")) << schema;
  }
  // A flag without its bound builds nothing.
  CompiledValidator alone =
      compile_ok(R"({"exclusiveMinimum": true})", with_draft(Draft::Draft4));
  // Checked on the entries directly, since only_validator expects exactly one.
  EXPECT_TRUE(alone.root.inner()->entries().empty());
}

TEST(ExclusiveBoundsDraft4, ErrorsNameTheFlag) {
  CompiledValidator v =
      compile_ok(R"({"properties": {}, "maximum": 5, "exclusiveMaximum": true})",
                 with_draft(Draft::Draft4));
  json::Value five = parse("5");
  BoxedError e = v.validate(five);
  ASSERT_NE(e, nullptr);
  // The path names the flag, although the limit in the message comes from "maximum".
  EXPECT_EQ(e->schema_path().text(), "/exclusiveMaximum");
  EXPECT_EQ(e->message(), "5 is greater than or equal to the maximum of 5");

  CompiledValidator minimum =
      compile_ok(R"({"minimum": 1.5, "exclusiveMinimum": true})", with_draft(Draft::Draft4));
  // 1 lies below 1.5 and would fail a plain minimum too; the message still has the exclusive
  // wording.
  json::Value one = parse("1");
  BoxedError m = minimum.validate(one);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->message(), "1 is less than or equal to the minimum of 1.5");
  EXPECT_EQ(only_validator(minimum)->location().text(), "/exclusiveMinimum");

  // A limit that is not a number is reported at "/maximum", where the bad value stands, unlike a
  // failed comparison, which is reported at the flag.
  BoxedError bad = compile_error(R"({"maximum": "5", "exclusiveMaximum": true})",
                                 with_draft(Draft::Draft4));
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->schema_path().text(), "/maximum");
  EXPECT_EQ(bad->instance_path().text(), "");
}

}  // namespace
}  // namespace quorvela::tessaly
