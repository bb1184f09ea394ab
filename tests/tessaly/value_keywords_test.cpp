// The keywords of numbers, strings, arrays and combinators: which form each compiles into, their
// exact decisions, their errors, and the trace event sequences the coverage engine depends on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "support/json_text.h"
#include "support/shared_data.h"
#include "tessaly/compiler.h"
#include "tessaly/keywords/arrays.h"
#include "tessaly/keywords/const_.h"
#include "tessaly/keywords/count_limits.h"
#include "tessaly/keywords/numeric.h"
#include "tessaly/keywords/one_of.h"
#include "tessaly/keywords/pattern.h"
#include "tessaly/keywords/properties.h"

namespace quorvela::tessaly {
namespace {

using referencing::Draft;

// Compiles small schemas from text and checks which validator form they become, their verdicts,
// their errors and the order of their trace events. Most tests pass schema text to compile() and
// instance text to valid(), trace_events() or first_message(). valid() runs is_valid, validate and
// trace on the same value and expects one verdict, so a row in a verdict table exercises three
// paths. Checks of the chosen form look at the first entry of the root node, so they depend on
// entry order as well as on type. Schemas that must be refused go straight to compile_document,
// because compile() reports a refusal as a test failure.
json::Value parse(std::string_view text) { return quorvela::testing::parse_json(text); }

ValidatorOptions options_for(Draft draft) {
  ValidatorOptions o;
  o.set_draft(draft);
  return o;
}

// A refused schema is recorded as a non-fatal failure and a default-constructed validator is
// returned, so the calling test keeps running. The schema text goes into the failure message,
// which identifies the row when the call sits in a table loop.
CompiledValidator compile(std::string_view schema, ValidatorOptions options = options_for(
                                                       Draft::Draft202012)) {
  auto r = compile_document(options, parse(schema));
  if (!r.ok()) {
    ADD_FAILURE() << schema << ": " << r.error()->message();
    return {};
  }
  return std::move(r).value();
}

CompiledValidator compile(std::string_view schema, Draft draft) {
  return compile(schema, options_for(draft));
}

// The first validator of the root node.
const KeywordValidator* first_validator(const CompiledValidator& v) {
  // A missing inner node and an empty entry list both give nullptr, which first_is turns into a
  // plain false because dynamic_cast of a null pointer is null. The returned pointer belongs to
  // the validator passed in, so with a temporary it may be used only within the same full
  // expression.
  if (!v.root.inner() || v.root.inner()->entries().empty()) return nullptr;
  return v.root.inner()->entries().front().validator.get();
}

// The dynamic_cast also accepts types derived from T. Each instantiation has the signature of a
// plain function pointer, which lets the numeric form table store it next to the schema it checks.
template <typename T>
bool first_is(const CompiledValidator& v) {
  return dynamic_cast<const T*>(first_validator(v)) != nullptr;
}

// Whether any validator of the root node has type T.
template <typename T>
bool has_validator(const CompiledValidator& v) {
  // Searches all entries instead of only the front one, for checks where the position of the
  // validator in the node is not the point.
  if (!v.root.inner()) return false;
  for (const KeywordEntry& e : v.root.inner()->entries()) {
    if (dynamic_cast<const T*>(e.validator.get())) return true;
  }
  return false;
}

// A trace event reduced to owned text, so that sequences can be compared after the trace has
// ended. The outcome is 'S' for satisfied, 'V' for violated and 'N' for anything else, such as
// minimum meeting a string. The defaulted comparison covers all three fields, so a right outcome
// at a wrong location still fails.
struct Event {
  std::string path;
  std::string location;
  char outcome;
  friend bool operator==(const Event&, const Event&) = default;
};
// GoogleTest finds this operator by argument-dependent lookup and uses it to print both sequences
// when a comparison of event vectors fails.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.path << ", " << e.location << ", " << e.outcome << "}";
}

// The events of tracing the root node's validators (without the root event).
std::vector<Event> trace_events(const CompiledValidator& v, std::string_view instance,
                                bool* valid = nullptr) {
  json::Value value = parse(instance);
  std::vector<Event> events;
  TraceContext context;
  InstancePath path;
  // Tracing starts at the root node with an empty path and a fresh context, so instance paths are
  // relative to the whole instance and nothing carries over between calls. The return value is the
  // verdict, which is separate from the outcomes in the events: a contains event can be 'V' while
  // the whole trace succeeds.
  const bool ok = v.root.trace(value, path, [&](const TraceEvent& e) {
    const char o = e.outcome == TraceOutcome::Satisfied
                       ? 'S'
                       : (e.outcome == TraceOutcome::Violated ? 'V' : 'N');
    // Both texts are copied into strings here, since the path is still changing while the trace
    // walks the instance and the vector is read only afterwards.
    events.push_back(Event{std::string(path_to_location(e.instance_path).text()),
                           std::string(e.location.text()), o});
  }, context);
  if (valid) *valid = ok;
  return events;
}

// The two expectations are non-fatal and name the instance, so a disagreement between the three
// entry points is reported even when the returned is_valid verdict is the one the caller wanted.
bool valid(const CompiledValidator& v, std::string_view instance) {
  json::Value value = parse(instance);
  const bool a = v.is_valid(value);
  const bool b = v.validate(value) == nullptr;
  const bool c = v.trace(value, [](const TraceEvent&) {});
  EXPECT_EQ(a, b) << instance;
  EXPECT_EQ(a, c) << instance;
  return a;
}

std::string first_message(const CompiledValidator& v, std::string_view instance) {
  json::Value value = parse(instance);
  BoxedError e = v.validate(value);
  // A null error means the instance conforms. The placeholder text makes an unexpectedly valid
  // instance show up as a readable mismatch instead of a null dereference.
  return e ? e->message() : std::string("<none>");
}

// ---------------------------------------------------------------- numeric limits

TEST(NumericLimits, FormFollowsTheLimitText) {
  struct Row {
    const char* schema;
    bool (*check)(const CompiledValidator&);
  };
  // The spelling of the limit picks the form, not just its value. Plain digits that fit 64 bits
  // give the U64 form and a leading minus gives I64, even for -0. A point or an exponent leads to
  // BigInt when the value is whole, as 2.50e1 is 25, and to BigFraction otherwise.
  // 18446744073709551616 is 2^64, one past the unsigned range, so it needs BigInt. The two
  // exponents just beyond one million fall to the F64 form.
  const Row rows[] = {
      {R"({"minimum": 5})", first_is<MinimumU64Validator>},
      {R"({"minimum": -5})", first_is<MinimumI64Validator>},
      {R"({"minimum": -0})", first_is<MinimumI64Validator>},
      {R"({"minimum": 1.0})", first_is<MinimumBigIntValidator>},
      {R"({"minimum": 0.5})", first_is<MinimumBigFractionValidator>},
      {R"({"minimum": 18446744073709551616})", first_is<MinimumBigIntValidator>},
      {R"({"minimum": 1e1000001})", first_is<MinimumF64Validator>},
      {R"({"minimum": 1e-1000001})", first_is<MinimumF64Validator>},
      {R"({"maximum": 2.50e1})", first_is<MaximumBigIntValidator>},
      {R"({"exclusiveMinimum": 1.25e-3})", first_is<ExclusiveMinimumBigFractionValidator>},
      {R"({"exclusiveMaximum": 18446744073709551615})", first_is<ExclusiveMaximumU64Validator>},
  };
  for (const Row& row : rows) EXPECT_TRUE(row.check(compile(row.schema))) << row.schema;
}

TEST(NumericLimits, ExactComparisons) {
  struct Row {
    const char* schema;
    const char* instance;
    bool valid;
  };
  // Many rows sit where a double would give the wrong answer. 9007199254740993 is 2^53 + 1, which
  // a double cannot hold. 1e-400 would underflow to 0 yet must exceed 0, and 1e400 would overflow
  // to infinity yet is an ordinary large number. Against the limit 1e1000001 the instance
  // 1e1000000 must still be too small, although both are infinite as doubles. The last two rows
  // show that values other than numbers pass.
  const Row rows[] = {
      {R"({"minimum": 1})", "1", true},
      {R"({"minimum": 1})", "0.5", false},
      {R"({"minimum": 1})", "1.5", true},
      {R"({"minimum": 1})", "-0", false},
      // Exact, not through the nearest float (which is 1.0).
      {R"({"minimum": 1})", "0.99999999999999999999", false},
      {R"({"minimum": 9007199254740993})", "9007199254740993", true},
      {R"({"minimum": 9007199254740993})", "9007199254740993.0", true},
      {R"({"minimum": 9007199254740993})", "9007199254740992.9", false},
      {R"({"maximum": 18446744073709551615})", "18446744073709551616", false},
      {R"({"maximum": 18446744073709551615})", "18446744073709551615.0", true},
      {R"({"maximum": 18446744073709551615})", "-18446744073709551616", true},
      {R"({"exclusiveMinimum": 1})", "1.0", false},
      {R"({"exclusiveMinimum": 1})", "1.0000001", true},
      {R"({"minimum": 0})", "-0.0", true},
      {R"({"exclusiveMinimum": 0})", "-0", false},
      {R"({"exclusiveMinimum": 0})", "1e-400", true},
      {R"({"minimum": -1})", "-1.5", false},
      {R"({"minimum": -1})", "-0.5", true},
      {R"({"minimum": -1})", "5", true},
      {R"({"minimum": 10})", "1e400", true},
      {R"({"maximum": 10})", "1e400", false},
      {R"({"maximum": 10})", "-1e400", true},
      {R"({"minimum": 1e1000001})", "1e308", false},
      {R"({"minimum": 1e1000001})", "1e1000001", true},
      {R"({"minimum": 1e1000001})", "1e1000000", false},
      {R"({"minimum": 1e-1000001})", "0", false},
      {R"({"minimum": 1.0})", "1", true},
      {R"({"minimum": 1.0})", "0.99999999999999999999", false},
      {R"({"minimum": 18446744073709551616})", "18446744073709551616.0", true},
      {R"({"exclusiveMinimum": 18446744073709551616})", "18446744073709551616.0", false},
      {R"({"minimum": 0.5})", "0.5", true},
      {R"({"exclusiveMinimum": 0.5})", "0.5", false},
      {R"({"exclusiveMinimum": 0.5})", "0.50000000000000000001", true},
      {R"({"maximum": 0.5})", "1e400", false},
      {R"({"maximum": 1})", "1.0", true},
      {R"({"exclusiveMaximum": 1})", "1.0", false},
      {R"({"exclusiveMaximum": 972783798187987123879878123.18878137})",
       "972783798187987123879878123.188781371", false},
      {R"({"minimum": 5})", "\"5\"", true},
      {R"({"minimum": 5})", "null", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(valid(compile(row.schema), row.instance), row.valid)
        << row.schema << " " << row.instance;
  }
}

TEST(NumericLimits, MessagesShowTheLimitAsWritten) {
  // The limit and the instance are both printed with their original spelling. A limit stored only
  // as a value would print 1 instead of 1.0, so the validator has to keep the text alongside the
  // number it compares with.
  EXPECT_EQ(first_message(compile(R"({"minimum": 1.0})"), "0.5"),
            "0.5 is less than the minimum of 1.0");
  EXPECT_EQ(first_message(compile(R"({"exclusiveMaximum": 1})"), "1.0"),
            "1.0 is greater than or equal to the maximum of 1");
}

TEST(NumericLimits, TraceReportsOneEventAtTheKeyword) {
  CompiledValidator v = compile(R"({"minimum": 5})");
  EXPECT_EQ(trace_events(v, "4"), (std::vector<Event>{{"", "/minimum", 'V'}}));
  EXPECT_EQ(trace_events(v, "\"x\""), (std::vector<Event>{{"", "/minimum", 'N'}}));
  EXPECT_EQ(trace_events(v, "5.0"), (std::vector<Event>{{"", "/minimum", 'S'}}));
}

TEST(NumericLimits, NamedComparisonsAreExact) {
  // These call the comparison helpers directly at their edges. -1e-400 is just below zero and so
  // is greater than -1. The 1e400 case compares a finite number with infinity, which it cannot
  // exceed even though it would itself become infinity as a double. For -5 against an unsigned 0
  // the sign has to decide, and 9223372036854775808 is one more than the largest signed 64-bit
  // value.
  EXPECT_TRUE(number_at_least_u64("1", 1));
  EXPECT_FALSE(number_at_most_i64("-1e-400", -1));
  EXPECT_TRUE(number_below_f64("0.1", 0.1));  // 0.1 is below the float nearest to it
  EXPECT_FALSE(number_exceeds_f64("1e400", 1.0 / 0.0));
  EXPECT_TRUE(number_below_u64("-5", 0));
  EXPECT_TRUE(number_exceeds_i64("9223372036854775808", 9223372036854775807));
}

// The integer-part fast path agrees with the exact text comparison.
TEST(NumericLimits, PlainDecimalFastPathMatchesTextComparison) {
  const char* texts[] = {"0",    "-0",    "0.0",   "-0.0",  "0.5",  "-0.5", "1",
                         "1.0",  "1.01",  "-1",    "-1.5",  "-2",   "19.99", "9223372036854775807",
                         "9223372036854775808.5", "-9223372036854775808", "-9223372036854775809.1",
                         "18446744073709551615", "9999999999999999999.9", "5", "4.999", "5.000"};
  // The limits are 128 bits wide because one table has to hold both INT64_MIN and UINT64_MAX, and
  // no 64-bit type covers the two.
  const __int128 limits[] = {0, 1, -1, 5, -2, 19, 20, static_cast<__int128>(INT64_MAX),
                             static_cast<__int128>(INT64_MIN), static_cast<__int128>(UINT64_MAX)};
  for (const char* text : texts) {
    for (__int128 limit : limits) {
      // An empty result means the fast path declines the text and says nothing about the order.
      // All texts in this table must be accepted, including the 20-digit 18446744073709551615 and
      // fractions such as 4.999, whose integer part 4 already decides against 5 but whose fraction
      // decides against 4.
      std::optional<std::partial_ordering> fast = order_plain_decimal(text, limit);
      ASSERT_TRUE(fast) << text;
      // std::to_string has no 128-bit overload, so the sign is written by hand and the magnitude
      // is cast to 64 bits. Negating in 128 bits matters for INT64_MIN: its magnitude
      // 9223372036854775808 does not fit a signed 64-bit integer but does fit the unsigned cast.
      const std::string limit_text =
          limit < 0 ? "-" + std::to_string(static_cast<std::uint64_t>(-limit))
                    : std::to_string(static_cast<std::uint64_t>(limit));
      EXPECT_EQ(*fast, compare_number_texts(text, limit_text)) << text << " vs " << limit_text;
    }
  }
  // An exponent and a 21-digit integer are outside what the fast path handles. It must return
  // nothing for them, so that a caller uses the exact text comparison and not an overflowed or
  // truncated integer part.
  EXPECT_FALSE(order_plain_decimal("1e3", 0));
  EXPECT_FALSE(order_plain_decimal("123456789012345678901", 0));
}

// ---------------------------------------------------------------- multipleOf

TEST(MultipleOf, FormsAndExactDecisions) {
  // As with the limits, spelling matters: 3 gives the integer form, while 2.0 gives BigInt despite
  // being whole. The integer form still takes 9007199254740992, which is 2^53, but the next
  // integer goes to BigInt. That is the point from which doubles can no longer represent all
  // integers.
  EXPECT_TRUE(first_is<MultipleOfIntegerValidator>(compile(R"({"multipleOf": 3})")));
  EXPECT_TRUE(first_is<MultipleOfBigIntValidator>(compile(R"({"multipleOf": 2.0})")));
  EXPECT_TRUE(first_is<MultipleOfBigIntValidator>(compile(R"({"multipleOf": 9007199254740993})")));
  EXPECT_TRUE(first_is<MultipleOfIntegerValidator>(compile(R"({"multipleOf": 9007199254740992})")));
  EXPECT_TRUE(first_is<MultipleOfBigFractionValidator>(compile(R"({"multipleOf": 0.1})")));
  EXPECT_TRUE(first_is<MultipleOfBigIntValidator>(compile(R"({"multipleOf": 1e400})")));
  struct Row {
    const char* divisor;
    const char* instance;
    bool valid;
  };
  // The expected values follow from exact decimal arithmetic. 0.3 is three times 0.1, although
  // dividing the doubles gives slightly less than 3, and 0.00751 is 75.1 times 0.0001. A power of
  // ten has only the prime factors 2 and 5, so 3 and 7 never divide 1e400 or 1e999999999999, while
  // 2 does. 18446744073709551617 doubled is 36893488147419103234, and the last row is one more
  // than that.
  const Row rows[] = {
      {"3", "9", true},
      {"3", "-9", true},
      {"3", "10", false},
      {"3", "9.0", true},
      {"3", "9.5", false},
      {"3", "\"x\"", true},
      {"2.0", "4", true},
      {"2.0", "4.0", true},
      {"2.0", "3", false},
      {"2.0", "4.5", false},
      {"0.1", "0.3", true},
      {"0.1", "1e2", true},
      {"0.1", "0.35", false},
      {"0.1", "0", true},
      {"2", "1e400", true},
      {"3", "1e400", false},
      // Exact where a float would round: an odd 21-digit integer is not a multiple of 2.
      {"2", "100000000000000000001", false},
      {"3", "123.0000000000000000001", false},
      {"0.5", "1e308", true},
      {"0.123456789", "1e308", false},
      {"1e-8", "12391239123", true},
      {"1e-400", "1", true},
      {"1e1000001", "5", false},
      {"1e1000001", "2e1000001", true},
      {"7", "1e999999999999", false},
      {"2", "1e999999999999", true},
      {"1.5", "4.5", true},
      {"1.5", "35", false},
      {"0.0001", "0.0075", true},
      {"0.0001", "0.00751", false},
      {"18446744073709551617", "36893488147419103234", true},
      {"18446744073709551617", "36893488147419103235", false},
  };
  for (const Row& row : rows) {
    // The divisor is spliced in as text so that its spelling reaches the compiler unchanged. 2 and
    // 2.0 go through different validator forms here, and both must give exact answers.
    const std::string schema = std::string(R"({"multipleOf": )") + row.divisor + "}";
    EXPECT_EQ(valid(compile(schema), row.instance), row.valid)
        << row.divisor << " " << row.instance;
  }
}

TEST(MultipleOf, ZeroDivisorAndHugeExponentsStayCheap) {
  // Zero is a usable divisor at this level, and only zero counts as a multiple of it. 1e-999999999
  // must be told apart from zero by its digits, since as a double it would be zero.
  std::optional<ExactDivisor> zero = ExactDivisor::from_text("0");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(is_exact_multiple("0", *zero));
  EXPECT_FALSE(is_exact_multiple("5", *zero));
  EXPECT_FALSE(is_exact_multiple("1e-999999999", *zero));
  // The quotients can be found from digits and exponents alone. 6e999999 divided by 3e-999999 is
  // 2e1999998, a whole number, while 1e999999 leaves the factor 3 uncancelled because no power of
  // ten is divisible by 3.
  std::optional<ExactDivisor> three = ExactDivisor::from_text("3e-999999");
  ASSERT_TRUE(three);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(is_exact_multiple("6e999999", *three));
    EXPECT_FALSE(is_exact_multiple("1e999999", *three));
  }
  // Far below what materialising a million digits would take even once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(MultipleOf, ErrorKeepsTheDivisorText) {
  EXPECT_EQ(first_message(compile(R"({"multipleOf": 2.0})"), "3"), "3 is not a multiple of 2.0");
}

// ---------------------------------------------------------------- count limits

TEST(CountLimits, CountsAndLimits) {
  // Each \xc3\xa9 pair is one code point in two UTF-8 bytes, so the string is 4 bytes long but has
  // length 2. Counting bytes would fail maxLength 2 and wrongly satisfy minLength 3.
  EXPECT_EQ(count_code_points("\xc3\xa9\xc3\xa9"), 2u);
  EXPECT_TRUE(valid(compile(R"({"maxLength": 2})"), "\"\xc3\xa9\xc3\xa9\""));
  EXPECT_FALSE(valid(compile(R"({"minLength": 3})"), "\"\xc3\xa9\xc3\xa9\""));
  EXPECT_TRUE(valid(compile(R"({"maxLength": 0})"), "\"\""));
  EXPECT_TRUE(valid(compile(R"({"maxProperties": 0})"), "{}"));
  EXPECT_EQ(trace_events(compile(R"({"minProperties": 1})"), "{}"),
            (std::vector<Event>{{"", "/minProperties", 'V'}}));
  // maxItems does not apply to a string, so the event is 'N' and not 'S', although the instance is
  // valid either way.
  EXPECT_EQ(trace_events(compile(R"({"maxItems": 1})"), "\"ab\""),
            (std::vector<Event>{{"", "/maxItems", 'N'}}));
  struct Row {
    const char* value;
    Draft draft;
    std::optional<std::uint64_t> limit;
  };
  // The draft changes how the same text is read. Draft 4 takes only a plain integer, so 5.0 gives
  // no limit there, while draft 6 reads it as 5. A negative limit is refused in draft 4 but
  // becomes 0 in draft 6. 18446744073709551616 is one too large for 64 bits: draft 4 gives no
  // limit and 2020-12 saturates to UINT64_MAX. An empty optional differs from a limit of 0, so the
  // comparison tells refusal from clamping.
  const Row rows[] = {
      {"5", Draft::Draft4, 5},
      {"5.0", Draft::Draft4, std::nullopt},
      {"5.0", Draft::Draft6, 5},
      {"1e2", Draft::Draft7, 100},
      {"-1", Draft::Draft4, std::nullopt},
      {"-1", Draft::Draft6, 0},
      {"18446744073709551615", Draft::Draft4, UINT64_MAX},
      {"18446744073709551616", Draft::Draft4, std::nullopt},
      {"18446744073709551616", Draft::Draft202012, UINT64_MAX},
      {"2.5", Draft::Draft202012, std::nullopt},
      {"\"5\"", Draft::Draft202012, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(read_count_limit(parse(row.value), row.draft), row.limit) << row.value;
  }
}

TEST(CountLimits, CompileErrors) {
  // The kind of error depends on what is wrong with the limit: a negative integer is reported as a
  // Minimum error and a fraction as a Type error. The path names the keyword inside the schema,
  // since the schema itself is what failed.
  auto negative = compile_document(options_for(Draft::Draft4), parse(R"({"maxLength": -1})"));
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error()->kind().code(), ValidationErrorKind::Code::Minimum);
  EXPECT_EQ(negative.error()->schema_path().text(), "/maxLength");
  auto fraction = compile_document(options_for(Draft::Draft7), parse(R"({"maxLength": 2.5})"));
  ASSERT_FALSE(fraction.ok());
  EXPECT_EQ(fraction.error()->kind().code(), ValidationErrorKind::Code::Type);
}

// ---------------------------------------------------------------- const and uniqueItems

TEST(ConstAndUnique, Equality) {
  // Equality goes by JSON type first and then by value. 1 and 1.0 are the same number, but 1 never
  // equals the string "1" or true, and false differs from both 0 and null. Arrays compare in order
  // with numeric equality inside, and an object with an additional member is not equal.
  CompiledValidator one = compile(R"({"const": 1})");
  EXPECT_TRUE(valid(one, "1.0"));
  EXPECT_FALSE(valid(one, "\"1\""));
  EXPECT_FALSE(valid(one, "true"));
  EXPECT_FALSE(valid(compile(R"({"const": false})"), "0"));
  EXPECT_FALSE(valid(compile(R"({"const": null})"), "false"));
  EXPECT_FALSE(valid(compile(R"({"const": "a"})"), "\"a \""));
  EXPECT_TRUE(valid(compile(R"({"const": [1, 2]})"), "[1.0, 2]"));
  EXPECT_FALSE(valid(compile(R"({"const": [1, 2]})"), "[2, 1]"));
  EXPECT_FALSE(valid(compile(R"({"const": {"a": 1}})"), R"({"a": 1, "b": 2})"));
  // const applies to instances of any type, so a number checked against a string constant is 'V',
  // where a string keyword would report 'N'.
  EXPECT_EQ(trace_events(compile(R"({"const": "x"})"), "5"),
            (std::vector<Event>{{"", "/const", 'V'}}));
  EXPECT_EQ(first_message(compile(R"({"const": 2.50})"), "3"), "2.50 was expected");

  // uniqueItems uses the same equality as const: 1 and 1.0 are duplicates, "1" and 1 are not, and
  // the order of object members is ignored. The long array holds 18 items whose only duplicates
  // are the first and the last, so comparing neighbours or checking only a leading part would miss
  // the pair.
  CompiledValidator unique = compile(R"({"uniqueItems": true})");
  EXPECT_FALSE(valid(unique, "[1, 1.0]"));
  EXPECT_TRUE(valid(unique, R"(["1", 1])"));
  EXPECT_FALSE(valid(unique, R"([{"a": 1, "b": 2}, {"b": 2, "a": 1}])"));
  EXPECT_FALSE(valid(unique, "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,0]"));
  EXPECT_EQ(trace_events(unique, "\"s\""), (std::vector<Event>{{"", "/uniqueItems", 'N'}}));
  // With the value false the keyword leaves no trace at all, not even an 'N' event.
  EXPECT_TRUE(trace_events(compile(R"({"uniqueItems": false})"), "[1, 1]").empty());
}

// ---------------------------------------------------------------- contains

TEST(Contains, DraftsAndBounds) {
  // Draft 7 has no minContains, so there the 0 is ignored and contains still needs one match,
  // which makes the empty array fail. Under 2020-12 the 0 takes effect and the instance is valid,
  // yet the contains event stays 'V' because nothing matched. A consumer of events therefore
  // cannot infer the verdict from the contains event alone.
  const char* schema = R"({"contains": {"type": "integer"}, "minContains": 0})";
  EXPECT_FALSE(valid(compile(schema, Draft::Draft7), "[]"));
  EXPECT_FALSE(valid(compile(schema, Draft::Draft7), "[\"a\"]"));
  bool ok = false;
  EXPECT_EQ(trace_events(compile(schema), "[]", &ok),
            (std::vector<Event>{{"", "/contains", 'V'}, {"", "/minContains", 'S'}}));
  EXPECT_TRUE(ok);

  // maxContains alone does not lift the default need for one match. The empty array fails for lack
  // of a match, and [1] fails because its one match exceeds 0, so no array can satisfy this
  // schema.
  CompiledValidator max0 = compile(R"({"contains": {}, "maxContains": 0})");
  EXPECT_FALSE(valid(max0, "[]"));
  EXPECT_FALSE(valid(max0, "[1]"));

  // Since {} matches all items, the array length is the match count: 1 is below the minimum of 2
  // and 4 is above the maximum of 3. The errors place the bound under /contains, whereas the trace
  // events and compile errors put it beside contains, as in /minContains.
  CompiledValidator both = compile(R"({"contains": {}, "minContains": 2, "maxContains": 3})");
  json::Value one = parse("[1]");
  EXPECT_EQ(both.validate(one)->schema_path().text(), "/contains/minContains");
  json::Value four = parse("[1, 2, 3, 4]");
  EXPECT_EQ(both.validate(four)->schema_path().text(), "/contains/maxContains");

  auto negative =
      compile_document(options_for(Draft::Draft202012),
                       parse(R"({"contains": {}, "minContains": -1})"));
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error()->kind().code(), ValidationErrorKind::Code::Minimum);
  EXPECT_EQ(negative.error()->schema_path().text(), "/minContains");
  // 1e30 does not fit 64 bits but is still an integer, so the schema must compile. The temporary
  // validator lives until the end of the expression, which covers the null check.
  EXPECT_EQ(first_validator(compile(R"({"contains": {}, "minContains": 1e30})")) != nullptr, true);

  EXPECT_EQ(trace_events(compile(R"({"contains": false})"), "[1]"),
            (std::vector<Event>{{"", "/contains", 'V'}}));
  EXPECT_EQ(trace_events(compile(R"({"contains": {}, "maxContains": 1})"), "\"x\""),
            (std::vector<Event>{{"", "/contains", 'N'}, {"", "/maxContains", 'N'}}));
}

TEST(Contains, BoundsAreReadStrictly) {
  struct Row {
    const char* value;
    bool ok;
    std::uint64_t count;
    ValidationErrorKind::Code error;
  };
  using C = ValidationErrorKind::Code;
  // The error column is read only for rows that are refused; in accepted rows it merely fills the
  // field. 2.0 counts as the integer 2, and 1e30 saturates to UINT64_MAX instead of being
  // rejected. A fraction and the non-numeric values are Type errors, with no conversion of the
  // string "2".
  const Row rows[] = {
      {"2", true, 2, C::Type},       {"2.0", true, 2, C::Type},
      {"1e30", true, UINT64_MAX, C::Type}, {"-3.0", true, 0, C::Type},
      {"-1", false, 0, C::Minimum},  {"2.5", false, 0, C::Type},
      {"\"2\"", false, 0, C::Type}, {"true", false, 0, C::Type},
      {"null", false, 0, C::Type},
  };
  for (const Row& row : rows) {
    json::Value schema = parse(std::string(R"({"minContains": )") + row.value + "}");
    auto bound = read_contains_bound(schema, Location::root(), "minContains");
    ASSERT_EQ(bound.ok(), row.ok) << row.value;
    if (row.ok) {
      EXPECT_TRUE(bound.value().present);
      EXPECT_EQ(bound.value().count, row.count) << row.value;
    } else {
      EXPECT_EQ(bound.error()->kind().code(), row.error) << row.value;
      EXPECT_EQ(bound.error()->schema_path().text(), "/minContains");
    }
  }
  // Both bounds are wrong here, and only the one for minContains is reported, so the order in
  // which the two are checked is visible to callers.
  auto both = compile_document(options_for(Draft::Draft202012),
                               parse(R"({"contains": {}, "minContains": "a", "maxContains": -1})"));
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error()->schema_path().text(), "/minContains");
  // A subschema naming draft 4 compiles under draft 4: 1.0 is not an integer there.
  CompiledValidator v = compile(
      R"({"contains": {"$schema": "http://json-schema.org/draft-04/schema#", "type": "integer"}})");
  EXPECT_FALSE(valid(v, "[1.0]"));
  EXPECT_TRUE(valid(v, "[1]"));
}

TEST(Contains, EvaluateAnnotatesMatchingIndices) {
  CompiledValidator v = compile(R"({"contains": {"type": "integer"}})");
  json::Value value = parse(R"([1, "a", 2])");
  TraceContext context;
  InstancePath path;
  // Calls the keyword's own evaluate, bypassing the root node, so the children and annotations are
  // those of contains alone. Only the matching items at indices 0 and 2 become children, and the
  // annotation lists those indices in order.
  EvaluationResult r = first_validator(v)->evaluate(value, path, nullptr, context);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.children.size(), 2u);
  std::string text;
  write_compact_json(*r.annotations, text);
  EXPECT_EQ(text, "[0,2]");
}

// ---------------------------------------------------------------- items

TEST(Items, FastFormsTraceBothLocations) {
  CompiledValidator v = compile(R"({"items": {"type": "number"}})");
  EXPECT_TRUE(first_is<ItemsNumberTypeValidator>(v));
  bool ok = true;
  // The trace goes on after the first violation: item 1 still gets its event although item 0 has
  // already decided the verdict. The keyword's own event comes last, after those of its items.
  // validate, in contrast, returns the error for item 0.
  EXPECT_EQ(trace_events(v, R"(["a", 2])", &ok),
            (std::vector<Event>{
                {"/0", "/items/type", 'V'}, {"/1", "/items/type", 'S'}, {"", "/items", 'V'}}));
  EXPECT_FALSE(ok);
  json::Value value = parse(R"(["a", 2])");
  BoxedError e = v.validate(value);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->instance_path().text(), "/0");
  EXPECT_EQ(e->schema_path().text(), "/items/type");
  // For an instance that is not an array the fast form reports both locations as 'N', with /items
  // ahead of /items/type, the reverse of the order used for array items. An empty array gives only
  // the /items event, because there is no item to carry the type event.
  EXPECT_EQ(trace_events(compile(R"({"items": {"type": "string"}})"), "{}"),
            (std::vector<Event>{{"", "/items", 'N'}, {"", "/items/type", 'N'}}));
  EXPECT_EQ(trace_events(compile(R"({"items": {"type": "string"}})"), "[]"),
            (std::vector<Event>{{"", "/items", 'S'}}));

  // Draft 4 decides integers by spelling, so 1.0 is refused there and accepted from draft 6 on,
  // while 1e3 is accepted even in draft 4. The fast item forms have to carry the draft's rule with
  // them.
  EXPECT_FALSE(valid(compile(R"({"items": {"type": "integer"}})", Draft::Draft4), "[1.0]"));
  EXPECT_TRUE(valid(compile(R"({"items": {"type": "integer"}})", Draft::Draft6), "[1.0]"));
  EXPECT_TRUE(valid(compile(R"({"items": {"type": "integer"}})", Draft::Draft4), "[1e3]"));
  // Not all type schemas have a fast form. "null" and a type given as a one-element array both use
  // the general ItemsValidator.
  EXPECT_TRUE(first_is<ItemsValidator>(compile(R"({"items": {"type": "null"}})")));
  EXPECT_TRUE(first_is<ItemsValidator>(compile(R"({"items": {"type": ["string"]}})")));
}

TEST(Items, ArrayAndPrefixForms) {
  CompiledValidator array = compile(R"({"items": [{"type": "string"}, {}]})", Draft::Draft7);
  // Each item reports its subschema's keywords first, then the position, and /items closes the
  // sequence. The third item has no schema at its position, so it leaves no event and cannot fail.
  EXPECT_EQ(trace_events(array, R"(["a", 1, 2])"),
            (std::vector<Event>{{"/0", "/items/0/type", 'S'},
                                {"/0", "/items/0", 'S'},
                                {"/1", "/items/1", 'S'},
                                {"", "/items", 'S'}}));
  CompiledValidator prefix = compile(R"({"prefixItems": [{}, {}], "items": {"minimum": 0}})");
  bool ok = true;
  // With two prefixItems schemas, items starts at index 2, so "x" and "y" never meet the minimum
  // and only -1 fails. The test searches for the two events instead of comparing the whole list,
  // leaving the events of prefixItems unpinned.
  const std::vector<Event> events = trace_events(prefix, R"(["x", "y", -1])", &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(std::find(events.begin(), events.end(), Event{"", "/items", 'V'}), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), Event{"/2", "/items/minimum", 'V'}),
            events.end());
  EXPECT_EQ(trace_events(compile(R"({"items": false})"), "[1, 2]"),
            (std::vector<Event>{{"", "/items", 'V'}}));
}

// ---------------------------------------------------------------- oneOf and not

TEST(OneOfNot, TraceSequences) {
  // A second match makes oneOf fail, but its branch is still traced before the keyword's own 'V'.
  // An empty list has no branch that could match, so it always fails.
  EXPECT_EQ(trace_events(compile(R"({"oneOf": [true, true]})"), "1"),
            (std::vector<Event>{
                {"", "/oneOf/0", 'S'}, {"", "/oneOf/1", 'S'}, {"", "/oneOf", 'V'}}));
  EXPECT_EQ(trace_events(compile(R"({"oneOf": [false, {}]})"), "1"),
            (std::vector<Event>{{"", "/oneOf/0", 'V'},
                                {"", "/oneOf/1", 'S'},
                                {"", "/oneOf", 'S'}}));
  EXPECT_EQ(trace_events(compile(R"({"oneOf": []})"), "1"),
            (std::vector<Event>{{"", "/oneOf", 'V'}}));
  // The one-branch form traces its branch like the general form, so [oneOf]/0 is reachable.
  CompiledValidator single = compile(R"({"oneOf": [{"type": "string"}]})");
  EXPECT_TRUE(first_is<OneOfSingleValidator>(single));
  EXPECT_EQ(trace_events(single, "5"),
            (std::vector<Event>{
                {"", "/oneOf/0/type", 'V'}, {"", "/oneOf/0", 'V'}, {"", "/oneOf", 'V'}}));
  // The error keeps one list of errors per branch. With the single string branch and the instance
  // 5, that is one list holding one type error.
  json::Value five = parse("5");
  BoxedError e = single.validate(five);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::OneOfNoneValid);
  EXPECT_EQ(e->kind().context().size(), 1u);
  EXPECT_EQ(e->kind().context()[0].size(), 1u);

  // "not" reports once at its location, by its own outcome, after its subschema's events.
  EXPECT_EQ(trace_events(compile(R"({"not": {}})"), "1"),
            (std::vector<Event>{{"", "/not", 'V'}}));
  // The schema false gives no event of its own: the not's is the one at its place.
  EXPECT_EQ(trace_events(compile(R"({"not": false})"), "1"),
            (std::vector<Event>{{"", "/not", 'S'}}));
  // The subschema's event and that of not have opposite outcomes: the string satisfies type and so
  // violates not. The inner outcome is reported as it was, without being inverted.
  const CompiledValidator not_string = compile(R"({"not": {"type": "string"}})");
  EXPECT_EQ(trace_events(not_string, "\"a\""),
            (std::vector<Event>{{"", "/not/type", 'S'}, {"", "/not", 'V'}}));
  EXPECT_EQ(trace_events(not_string, "5"),
            (std::vector<Event>{{"", "/not/type", 'V'}, {"", "/not", 'S'}}));
  EXPECT_EQ(first_message(compile(R"({"not": {"type": "string"}})"), "\"a\""),
            R"({"type":"string"} is not allowed for "a")");
  EXPECT_FALSE(compile_document(options_for(Draft::Draft7), parse(R"({"oneOf": {}})")).ok());
}

// ---------------------------------------------------------------- properties

TEST(Properties, FormsAndRequiredPair) {
  // The text is left open on purpose, because each use below closes it differently. Fourteen names
  // still compile to the list form; adding p14 as the fifteenth switches to the map form.
  std::string fourteen = R"({"properties": {)";
  for (int i = 0; i < 14; ++i) {
    fourteen += (i ? ", \"p" : "\"p") + std::to_string(i) + "\": {}";
  }
  EXPECT_TRUE(first_is<PropertiesValidator>(compile(fourteen + "}}")));
  EXPECT_TRUE(first_is<PropertiesMapValidator>(compile(fourteen + R"(, "p14": {}}})")));
  // With additionalProperties false the first validator of the node is located at
  // /additionalProperties, even though properties comes first in the schema text.
  EXPECT_EQ(first_validator(compile(R"({"properties": {"a": {}}, "additionalProperties": false})"))
                ->location()
                .text(),
            "/additionalProperties");

  CompiledValidator pair =
      compile(R"({"properties": {"a": {"type": "string"}}, "required": ["a", "b"]})");
  EXPECT_TRUE(first_is<PropertiesRequiredPairValidator>(pair));
  ASSERT_EQ(pair.root.inner()->entries().size(), 1u);  // required folded in
  json::Value a1 = parse(R"({"a": 1})");
  // The fused validator reports the missing "b" before the type error at /a, while the trace below
  // visits properties first and required afterwards. The two orders are independent, and changing
  // one to match the other would break callers of that path.
  ErrorList errors = pair.iter_errors(a1);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]->kind().code(), ValidationErrorKind::Code::Required);
  EXPECT_EQ(errors[1]->instance_path().text(), "/a");
  EXPECT_EQ(trace_events(pair, R"({"a": 1})"),
            (std::vector<Event>{{"/a", "/properties/a/type", 'V'},
                                {"/a", "/properties/a", 'V'},
                                {"", "/properties", 'V'},
                                {"", "/required/0", 'S'},
                                {"", "/required/1", 'V'},
                                {"", "/required", 'V'}}));
  // Folding required into properties in this form takes exactly two names in these cases; with
  // three the ordinary PropertiesValidator is used.
  EXPECT_TRUE(has_validator<PropertiesValidator>(compile(
      R"({"properties": {"a": {}}, "required": ["a", "b", "c"]})")));

  CompiledValidator list = compile(R"({"properties": {"a": {}, "b": false}})");
  // A declared name that is absent reports 'N' at the path of the object itself, since there is no
  // member path to give. When none of the declared names is present, properties is 'N' as well. In
  // the next case "b" is present and its false schema gives 'V' at /b.
  EXPECT_EQ(trace_events(list, "{}"),
            (std::vector<Event>{
                {"", "/properties/a", 'N'}, {"", "/properties/b", 'N'}, {"", "/properties", 'N'}}));
  EXPECT_EQ(trace_events(list, R"({"b": 1})"),
            (std::vector<Event>{{"", "/properties/a", 'N'},
                                {"/b", "/properties/b", 'V'},
                                {"", "/properties", 'V'}}));
  EXPECT_EQ(trace_events(list, "3"), (std::vector<Event>{{"", "/properties", 'N'}}));
}

// Declared names are paired with members by their first 8 bytes and then the rest: names that
// share those bytes, end inside them or hold NUL bytes must still find their own subschemas, in
// the list form, the table form and the fused forms.
TEST(Properties, NamesSharingTheirFirstBytes) {
  const std::string declared =
      R"("ab": {"type": "string"}, "ab\u0000": {"type": "integer"},
         "abcdefgh": {"type": "string"}, "abcdefghi": {"type": "integer"},
         "abcdefgh\u0000x": {"type": "boolean"}, "\u00e9": {"type": "null"})";
  std::string padding;
  // The 12 extra names bring the 6 declared ones to 18, past the 14 that the list form holds,
  // which forces the table form without affecting the cases.
  for (int i = 0; i < 12; ++i) padding += ", \"q" + std::to_string(i) + "\": {}";
  const std::string conforming =
      R"({"ab": "s", "ab\u0000": 1, "abcdefgh": "s", "abcdefghi": 1, "abcdefgh\u0000x": true,
          "\u00e9": null})";
  struct Case {
    std::string instance;
    bool plain;     // under properties alone
    bool closed;    // with additionalProperties false
    std::string at;  // the instance path of validate's error, when closed rejects it
  };
  // The last case uses names that resemble declared ones without being equal to any. They must be
  // ignored by properties alone and rejected once additional members are forbidden. Its path is
  // left empty because three members are at fault, and the check of the path is skipped.
  const Case cases[] = {
      {conforming, true, true, ""},
      {R"({"ab\u0000": "s"})", false, false, R"(/ab\u0000)"},
      {R"({"abcdefghi": "s"})", false, false, "/abcdefghi"},
      {R"({"abcdefgh\u0000x": 1})", false, false, R"(/abcdefgh\u0000x)"},
      {R"({"abcdefgh": 1, "\u00e9": null})", false, false, "/abcdefgh"},
      {R"({"abcdefgha": 1, "a": 1, "abcdefgh\u0000": 1})", true, false, ""},
  };
  for (const bool table : {false, true}) {
    const std::string props = declared + (table ? padding : "");
    const CompiledValidator plain = compile(R"({"properties": {)" + props + "}}");
    const CompiledValidator closed =
        compile(R"({"additionalProperties": false, "properties": {)" + props + "}}");
    EXPECT_EQ(table, first_is<PropertiesMapValidator>(plain));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.instance + (table ? " (table form)" : " (list form)"));
      EXPECT_EQ(valid(plain, c.instance), c.plain);
      EXPECT_EQ(valid(closed, c.instance), c.closed);
      if (!c.at.empty()) {
        json::Value value = parse(c.instance);
        BoxedError e = closed.validate(value);
        ASSERT_NE(e, nullptr);
        // The expected path is written with JSON escapes and decoded by the parser, so the
        // comparison is made against real NUL bytes.
        EXPECT_EQ(e->instance_path().text(), parse("\"" + c.at + "\"").as_string());
      }
    }
  }
  // The table form traces its names in byte order, like the list form.
  const CompiledValidator table = compile(R"({"properties": {)" + declared + padding + "}}");
  std::vector<std::string> order;
  for (const Event& e : trace_events(table, "{}")) order.push_back(e.location);
  // The final event belongs to /properties itself and is left out of the sorted range. With an
  // empty object each declared name reports one event, so the rest of the list shows the complete
  // visiting order.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end() - 1)) << ::testing::PrintToString(order);
}

// is_valid asks the value checks of every member before the costlier keywords of any: its verdict
// must stay the AND of the members' verdicts, also past the members it keeps on the stack.
TEST(Properties, VerdictOfManyMembersAgreesWithValidate) {
  std::string props, members;
  for (int i = 0; i < 40; ++i) {
    // Single-digit numbers are padded with a zero, so all names have three characters and their
    // byte order equals their numeric order. It also keeps one quoted name from being found inside
    // another when the text is edited below.
    const std::string name = (i < 10 ? "p0" : "p") + std::to_string(i);
    props += (i ? ", \"" : "\"") + name +
             R"(": {"type": "object", "properties": {"v": {"minimum": 0}}})";
    members += (i ? ", \"" : "\"") + name + R"(": {"v": 1})";
  }
  // The three forms share the same declared members, so their verdicts must be equal. In the
  // third, "^p3" also matches p30 to p39 but its schema accepts everything, and the string rule
  // for additional members never applies because all names are declared.
  const std::string forms[] = {
      R"({"properties": {)" + props + "}}",
      R"({"additionalProperties": false, "properties": {)" + props + "}}",
      R"({"additionalProperties": {"type": "string"}, "patternProperties": {"^p3": {}},
          "properties": {)" + props + "}}",
  };
  for (const std::string& form : forms) {
    const CompiledValidator v = compile(form);
    EXPECT_TRUE(valid(v, "{" + members + "}"));
    // The violation is placed at the first and last members and on both sides of the 16th and
    // 32nd, where a mistake in handling members in groups would show.
    for (const char* bad : {"p00", "p15", "p16", "p31", "p32", "p39"}) {
      // A rest violation (the nested minimum), and then also a value-check violation after it.
      std::string one = "{" + members + "}";
      // The replaced span is the name plus 12 characters: the opening quote and the 11 characters
      // from the closing quote through the brace. For p15 that is 15 characters, and a miscount
      // would leave broken JSON.
      one.replace(one.find(std::string("\"") + bad + R"(": {"v": 1})"),
                  std::strlen(bad) + 12, std::string("\"") + bad + R"(": {"v": -1})");
      SCOPED_TRACE(one);
      EXPECT_FALSE(valid(v, one));
      EXPECT_EQ(v.validate(parse(one))->instance_path().text(), std::string("/") + bad + "/v");
      std::string two = one;
      // Replaces the 13 characters up to the value of v, opening an array in front of the object
      // of p39; the next line closes it before the outermost brace. p39 then violates type
      // "object". The search text stops before the number, so it also matches when p39 is the
      // member already changed to -1.
      two.replace(two.find(R"("p39": {"v": )"), 13, R"("p39": [{"v": )");
      two.insert(two.rfind('}'), "]");
      EXPECT_FALSE(valid(v, two));
    }
  }
}

// evaluate: children in visiting order and the annotations of the object and array keywords.
TEST(Evaluate, ChildrenAndAnnotations) {
  // Renders a result as the verdict, the annotation if there is one, and each child's instance
  // path followed by + or -. Calling the first validator directly keeps the root node's own result
  // out of the text.
  auto evaluate_first = [](const CompiledValidator& v, std::string_view instance) {
    json::Value value = parse(instance);
    TraceContext context;
    InstancePath path;
    EvaluationResult r = first_validator(v)->evaluate(value, path, nullptr, context);
    std::string annotation;
    if (r.annotations) write_compact_json(*r.annotations, annotation);
    std::string children;
    for (const EvaluationNode& c : r.children) {
      children += std::string(c.instance_location.text()) + (c.valid ? "+" : "-") + " ";
    }
    return std::string(r.valid ? "valid " : "invalid ") + annotation + " " + children;
  };
  CompiledValidator properties = compile(R"({"properties": {"a": {}, "b": {}}})");
  // Children follow the order of the declared names, not the order of the instance, where "b"
  // comes first. The undeclared "z" appears in neither the annotation nor the children.
  EXPECT_EQ(evaluate_first(properties, R"({"b": 1, "a": 2, "z": 3})"),
            R"(valid ["a","b"] /a+ /b+ )");
  EXPECT_EQ(evaluate_first(properties, R"({"z": 3})"), "valid [] ");
  CompiledValidator patterns =
      compile(R"({"patternProperties": {"^a": {"type": "integer"}, "b": {"minimum": 0}}})");
  // The name "ab" matches both patterns, so it is evaluated twice and also annotated twice. The
  // annotation is a record per match, not a set of names.
  EXPECT_EQ(evaluate_first(patterns, R"({"ab": 1})"), R"(valid ["ab","ab"] /ab+ /ab+ )");
  EXPECT_EQ(evaluate_first(patterns, R"({"c": 1})"), "valid [] ");
  CompiledValidator items = compile(R"({"items": {"minimum": 0}})");
  // The items annotation tells whether there were items to check, not whether they passed: it is
  // true beside a failing -1 and false for an empty array. Both items become children, so
  // evaluation does not stop at a failure.
  EXPECT_EQ(evaluate_first(items, "[1, -1]"), "invalid true /0+ /1- ");
  EXPECT_EQ(evaluate_first(items, "[]"), "valid false ");
  CompiledValidator fast = compile(R"({"items": {"type": "string"}})");
  json::Value mixed = parse(R"(["a", 1])");
  TraceContext context;
  InstancePath root;
  EvaluationResult r = first_validator(fast)->evaluate(mixed, root, nullptr, context);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, R"(1 at index 1 is not of type "string")");
  CompiledValidator one_of = compile(R"({"oneOf": [true, true]})");
  // The branches apply to the root instance, so their paths are empty and only the signs remain.
  // There is no annotation either, which explains the two spaces in a row.
  EXPECT_EQ(evaluate_first(one_of, "1"), "invalid  + + ");
}

// ---------------------------------------------------------------- patterns

TEST(Patterns, SimpleShapes) {
  struct Row {
    const char* pattern;
    std::optional<SimplePattern::Kind> kind;
    std::vector<std::string> literals;
  };
  using K = SimplePattern::Kind;
  // Only patterns that can be decided by comparing strings are classified, and the rest must give
  // no kind so that a regex engine handles them. Alternatives come back sorted, so b|a|c is stored
  // as a, b, c, and an empty alternative is kept. An escaped punctuation character becomes a
  // literal, but an unescaped dot, a missing ^, a $ in the middle, a trailing backslash or a
  // non-ASCII character rules the shortcut out.
  const Row rows[] = {
      {R"(^\S*$)", K::NoWhitespace, {}},
      {R"(^\S+$)", std::nullopt, {}},
      {"^(b|a|c)$", K::Alternatives, {"a", "b", "c"}},
      {"^(a|b)", std::nullopt, {}},
      {"^(a|b.c)$", std::nullopt, {}},
      {R"(^(a|b\.c)$)", K::Alternatives, {"a", "b.c"}},
      {"^(a||b)$", K::Alternatives, {"", "a", "b"}},
      {R"(^(a\|b)$)", std::nullopt, {}},
      {"^abc", K::Prefix, {"abc"}},
      {"^abc$", K::Exact, {"abc"}},
      {R"(^a\$b)", K::Prefix, {"a$b"}},
      {"^a$b", std::nullopt, {}},
      {R"(^a\)", std::nullopt, {}},
      {"abc", std::nullopt, {}},
      {"^a-b_c/d", K::Prefix, {"a-b_c/d"}},
      {"^\xc3\xa9", std::nullopt, {}},
      {"^", K::Prefix, {""}},
      {"^$", K::Exact, {""}},
  };
  for (const Row& row : rows) {
    std::optional<SimplePattern> p = classify_simple_pattern(row.pattern);
    // Comparing presence first means that past the next line both optionals hold a value, so the
    // dereferences of kind are valid.
    ASSERT_EQ(p.has_value(), row.kind.has_value()) << row.pattern;
    if (!p) continue;
    EXPECT_EQ(p->kind, *row.kind) << row.pattern;
    if (p->kind == K::Alternatives) {
      EXPECT_EQ(p->alternatives, row.literals) << row.pattern;
    } else if (p->kind != K::NoWhitespace) {
      EXPECT_EQ(p->literal, row.literals[0]) << row.pattern;
    }
  }
  // The set follows ECMAScript's \s, which differs from Unicode's white space property: U+FEFF
  // belongs to \s only, and U+0085 to the Unicode property only.
  EXPECT_TRUE(contains_ecma_whitespace("a\xe2\x80\xa8"));  // U+2028
  EXPECT_TRUE(contains_ecma_whitespace("\xef\xbb\xbf"));   // U+FEFF
  EXPECT_FALSE(contains_ecma_whitespace("\xc2\x85"));      // U+0085
}

TEST(Patterns, ValidatorsAndErrors) {
  CompiledValidator prefix = compile(R"({"pattern": "^a\\.b"})");
  EXPECT_TRUE(first_is<PatternPrefixValidator>(prefix));
  EXPECT_TRUE(valid(prefix, "\"a.bc\""));
  EXPECT_FALSE(valid(prefix, "\"axb\""));
  json::Value axb = parse("\"axb\"");
  BoxedError e = prefix.validate(axb);
  ASSERT_TRUE(e);
  // The error carries the pattern as written, with its backslash, and not the unescaped literal
  // a.b that the prefix form compares with.
  EXPECT_EQ(e->kind().text(), "^a\\.b");
  // Without the backslash the dot is a wildcard, so the pattern cannot be reduced to a prefix
  // comparison and goes to the regex engine.
  EXPECT_TRUE(first_is<PatternBacktrackingValidator>(compile(R"({"pattern": "^a.b"})")));
  CompiledValidator alternatives = compile(R"({"pattern": "^(a|)$"})");
  EXPECT_TRUE(valid(alternatives, "\"\""));
  EXPECT_FALSE(valid(alternatives, "\"b\""));
  EXPECT_EQ(trace_events(prefix, "1"), (std::vector<Event>{{"", "/pattern", 'N'}}));
  auto bad = compile_document(options_for(Draft::Draft7), parse(R"({"pattern": "("})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error()->kind().code(), ValidationErrorKind::Code::Format);
}

TEST(Patterns, CatastrophicBacktrackingEndsAsAnEngineFailure) {
  // The nested repetition can split a run of a's in exponentially many ways, and the final b makes
  // each split fail. The engine has to give up instead of trying them all. Giving up counts as
  // invalid, and the error kind distinguishes it from an ordinary mismatch.
  CompiledValidator v = compile(R"({"pattern": "^(a+)+$"})");
  const std::string subject = "\"" + std::string(5000, 'a') + "b\"";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(valid(v, subject));
  json::Value value = parse(subject);
  BoxedError e = v.validate(value);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind().code(), ValidationErrorKind::Code::PatternEngineError);
  bool ok = true;
  EXPECT_EQ(trace_events(v, subject, &ok), (std::vector<Event>{{"", "/pattern", 'V'}}));
  EXPECT_FALSE(ok);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // In patternProperties the failing search counts as no match.
  CompiledValidator props = compile(R"({"patternProperties": {"^(a+)+$": false}})");
  // The subschema false would reject the member if its name had matched, so a valid result shows
  // that the failed search was taken as no match.
  EXPECT_TRUE(valid(props, "{\"" + std::string(5000, 'a') + "b\": 1}"));
}

TEST(Patterns, PatternPropertiesTrace) {
  CompiledValidator v =
      compile(R"({"patternProperties": {"^a": {"type": "integer"}, "b": {"minimum": 0}}})");
  EXPECT_TRUE(first_is<PatternPropertiesBacktrackingValidator>(v));
  // Both patterns match the one member, and each reports its subschema's keywords and then itself
  // at /ab before the keyword closes the list. A pattern that matches no member leaves no event of
  // its own, as the next case shows with a single 'N'.
  EXPECT_EQ(trace_events(v, R"({"ab": 1})"),
            (std::vector<Event>{{"/ab", "/patternProperties/^a/type", 'S'},
                                {"/ab", "/patternProperties/^a", 'S'},
                                {"/ab", "/patternProperties/b/minimum", 'S'},
                                {"/ab", "/patternProperties/b", 'S'},
                                {"", "/patternProperties", 'S'}}));
  EXPECT_EQ(trace_events(v, R"({"c": 1})"),
            (std::vector<Event>{{"", "/patternProperties", 'N'}}));
  EXPECT_EQ(trace_events(v, "[1]"), (std::vector<Event>{{"", "/patternProperties", 'N'}}));

  ValidatorOptions automaton = options_for(Draft::Draft202012);
  automaton.set_pattern_options(PatternOptions::automaton());
  // A pattern that classifies as a simple prefix takes the simple form even when the automaton
  // engine is selected. "x-.*" below has no leading ^, so it needs the engine.
  EXPECT_TRUE(first_is<SinglePatternPropertiesSimpleValidator>(
      compile(R"({"patternProperties": {"^x-": {"type": "string"}}})", automaton)));
  CompiledValidator single =
      compile(R"({"patternProperties": {"x-.*": {"type": "string"}}})", automaton);
  EXPECT_TRUE(first_is<SinglePatternPropertiesAutomatonValidator>(single));
  bool ok = true;
  // "y" does not match and leaves no event. The violation at x-b is the last match, and the
  // keyword's own outcome reflects it.
  EXPECT_EQ(trace_events(single, R"({"x-a": "s", "y": 1, "x-b": 2})", &ok),
            (std::vector<Event>{{"/x-a", "/patternProperties/x-.*/type", 'S'},
                                {"/x-a", "/patternProperties/x-.*", 'S'},
                                {"/x-b", "/patternProperties/x-.*/type", 'V'},
                                {"/x-b", "/patternProperties/x-.*", 'V'},
                                {"", "/patternProperties", 'V'}}));
  EXPECT_FALSE(ok);
  auto bad = compile_document(automaton, parse(R"({"patternProperties": {"(": {}}})"));
  ASSERT_FALSE(bad.ok());
  // The path goes down to the pattern that failed to compile, so the user can tell which of
  // several patterns is at fault.
  EXPECT_EQ(bad.error()->schema_path().text(), "/patternProperties/(");
}

TEST(Patterns, SamePatternTextIsCompiledOnce) {
  CompiledValidator v = compile(R"({"properties": {"a": {"pattern": "^a.b"},
                                                   "b": {"pattern": "^a.b"}}})");
  const auto& entries = v.root.inner()->entries();
  const auto* properties = dynamic_cast<const PropertiesValidator*>(entries[0].validator.get());
  ASSERT_TRUE(properties);
  const auto& list = properties->declared().entries();
  // The cast result is used without a check, so this relies on pattern being the only keyword of
  // each node and on its dot keeping it out of the simple forms. Comparing the raw pointers then
  // shows that both nodes share one compiled regex object, not merely equal ones.
  auto regex_of = [](const SchemaNode& node) {
    return dynamic_cast<const PatternBacktrackingValidator*>(
               node.inner()->entries()[0].validator.get())
        ->matcher()
        .regex.get();
  };
  EXPECT_EQ(regex_of(list[0].node), regex_of(list[1].node));
}

// The same suite groups compiled under both engines give the same verdicts wherever both
// engines accept the patterns.
TEST(Patterns, BothEnginesAgree) {
  namespace fs = std::filesystem;
  // The suite is read from the shared data directory. Where it is absent the test is skipped, so a
  // passing run without the data does not mean the engines were compared.
  const fs::path dir = quorvela::testing::shared_dir() / "jsonschema-test-suite" / "tests" /
                       "draft2020-12";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "JSON Schema Test Suite not found at " << dir;
  ValidatorOptions backtracking = options_for(Draft::Draft202012);
  ValidatorOptions automaton = options_for(Draft::Draft202012);
  automaton.set_pattern_options(PatternOptions::automaton());
  int compared = 0;
  int automaton_refused = 0;
  for (const char* file :
       {"pattern.json", "patternProperties.json", "optional/ecmascript-regex.json",
        "optional/non-bmp-regex.json", "additionalProperties.json"}) {
    std::string text;
    ASSERT_TRUE(quorvela::testing::read_file(dir / file, text)) << file;
    json::Value groups = parse(text);
    for (json::ValueRef group : groups.items()) {
      json::Value schema = groups.share(*group.find("schema"));
      auto a = compile_document(backtracking, schema);
      auto b = compile_document(automaton, schema);
      // Only groups that both engines accept can be compared. The counter goes up just for those
      // the automaton alone refuses; a group the backtracking engine refuses is passed over
      // without being counted.
      if (!a.ok() || !b.ok()) {
        automaton_refused += a.ok() && !b.ok();
        continue;
      }
      for (json::ValueRef test : group.find("tests")->items()) {
        json::ValueRef data = *test.find("data");
        EXPECT_EQ(a.value().is_valid(data), b.value().is_valid(data))
            << file << ": " << group.find("description")->as_string() << " / "
            << test.find("description")->as_string();
        ++compared;
      }
    }
  }
  // Guards against passing with little or nothing compared, for example if most groups were
  // refused by one of the engines.
  EXPECT_GT(compared, 100);
  std::printf("both engines: %d instances compared, %d groups the automaton engine refuses\n",
              compared, automaton_refused);
}

}  // namespace
}  // namespace quorvela::tessaly
