// The format keyword through the compiler: which validator a "format" becomes under each draft
// and option, and what each operation (is_valid, validate, evaluate, trace) reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "support/json_text.h"
#include "tessaly/compiler.h"
#include "tessaly/keywords/format.h"
#include "tessaly/options.h"

namespace quorvela::tessaly {
namespace {

using referencing::Draft;

json::Value parse(std::string_view text) { return quorvela::testing::parse_json(text); }

// The location is an owned string, so a collected event stays readable after the trace call that
// reported it has returned.
struct Event {
  std::string location;
  TraceOutcome outcome;
};

struct Traced {
  bool valid;
  std::vector<Event> events;  // without the root event
};

// Collects the events in the order they are reported. The parsed value is local to this function,
// and what is returned holds only the verdict, copied strings and outcomes.
Traced trace(const CompiledValidator& v, std::string_view instance) {
  const json::Value value = parse(instance);
  Traced t{};
  t.valid = v.trace(value, [&](const TraceEvent& e) {
    // Dropping the root event leaves one event for a schema whose only keyword is "format", which
    // is why the tests can look at events[0].
    if (!e.location.is_root()) t.events.push_back({std::string(e.location.text()), e.outcome});
  });
  return t;
}

// For schemas that are expected to compile; a failure is recorded with the schema text and the
// error message. Tests that expect a compile error call compile_document themselves.
CompiledValidator compile(const ValidatorOptions& options, std::string_view schema) {
  auto compiled = compile_document(options, parse(schema));
  EXPECT_TRUE(compiled.ok()) << schema << ": "
                             << (compiled.ok() ? "" : compiled.error()->message());
  return std::move(compiled).value();
}

// Leaves the format options unset, so whether "format" asserts is decided by the draft until a
// test sets it.
ValidatorOptions options_for(Draft draft) {
  ValidatorOptions options;
  options.set_draft(draft);
  return options;
}

TEST(FormatKeyword, AssertionFollowsDraftUnlessSet) {
  const std::string_view schema = R"({"format": "date"})";
  const CompiledValidator annotating = compile(options_for(Draft::Draft202012), schema);
  // February 2024 has 29 days, so this string has the shape of a date but names no real day. It
  // passes here only because draft 2020-12 annotates by default.
  Traced t = trace(annotating, R"("2024-02-30")");
  EXPECT_TRUE(t.valid);
  ASSERT_EQ(t.events.size(), 1u);
  EXPECT_EQ(t.events[0].location, "/format");
  EXPECT_EQ(t.events[0].outcome, TraceOutcome::Satisfied);
  // The type of the instance still matters without assertion: a number is traced as NotApplicable,
  // while any string would count as Satisfied.
  EXPECT_EQ(trace(annotating, "7").events[0].outcome, TraceOutcome::NotApplicable);

  // An explicit option wins over the draft's default: the same schema and string that passed above
  // are now Violated.
  ValidatorOptions on = options_for(Draft::Draft202012);
  on.set_validate_formats(true);
  const CompiledValidator asserting = compile(on, schema);
  t = trace(asserting, R"("2024-02-30")");
  EXPECT_FALSE(t.valid);
  ASSERT_EQ(t.events.size(), 1u);
  EXPECT_EQ(t.events[0].outcome, TraceOutcome::Violated);
  EXPECT_FALSE(asserting.is_valid(parse(R"("2024-02-30")")));

  // Draft 7 is the mirror image: it asserts by default, and setting the option to false lets the
  // same string through.
  EXPECT_FALSE(compile(options_for(Draft::Draft7), schema).is_valid(parse(R"("2024-02-30")")));
  ValidatorOptions off = options_for(Draft::Draft7);
  off.set_validate_formats(false);
  EXPECT_TRUE(compile(off, schema).is_valid(parse(R"("2024-02-30")")));
}

TEST(FormatKeyword, NamesBeforeTheirDraftAreUnknown) {
  // Under draft 4 both names are unknown and, by default, ignored. An ignored format leaves no
  // event at all, unlike an annotating one, which reports Satisfied.
  for (std::string_view name : {"uuid", "duration"}) {
    // The raw strings join to {"format": "uuid"} for the first name; the quotes around the name
    // come from the two literals.
    const std::string schema = R"({"format": ")" + std::string(name) + R"("})";
    const CompiledValidator ignored = compile(options_for(Draft::Draft4), schema);
    const Traced t = trace(ignored, R"("not-a-uuid")");
    EXPECT_TRUE(t.valid);
    EXPECT_TRUE(t.events.empty()) << name;

    ValidatorOptions strict = options_for(Draft::Draft4);
    strict.set_ignore_unknown_formats(false);
    // With unknown formats no longer ignored, the fault surfaces when the schema is compiled,
    // before any instance exists. That is why the error's instance path is the root while its
    // schema path points at the keyword.
    auto failed = compile_document(strict, parse(schema));
    ASSERT_FALSE(failed.ok()) << name;
    EXPECT_EQ(failed.error()->message(), "Unknown format: '" + std::string(name) +
                                             "'. Adjust configuration to ignore unrecognized "
                                             "formats");
    EXPECT_EQ(failed.error()->kind().code(), ValidationErrorKind::Code::Custom);
    EXPECT_EQ(failed.error()->schema_path().text(), "/format");
    EXPECT_TRUE(failed.error()->instance_path().is_root());

    // Both options are needed: 2019-09 would only annotate by default, and refusing unknown
    // formats makes compile fail if a name were still not recognised. The string is neither a UUID
    // nor a duration, so one instance serves both names.
    ValidatorOptions later = options_for(Draft::Draft201909);
    later.set_validate_formats(true).set_ignore_unknown_formats(false);
    EXPECT_FALSE(compile(later, schema).is_valid(parse(R"("not-a-uuid")")));
  }
}

TEST(FormatKeyword, HostnameRulesByDraft) {
  const std::string_view schema = R"({"format": "hostname"})";
  // "xn--a" consists of letters, digits and hyphens, which is enough for draft 6. Draft 7 also
  // judges what follows the "xn--" prefix and refuses it.
  EXPECT_TRUE(compile(options_for(Draft::Draft6), schema).is_valid(parse(R"("xn--a")")));
  EXPECT_FALSE(compile(options_for(Draft::Draft7), schema).is_valid(parse(R"("xn--a")")));
}

TEST(FormatKeyword, NonStringValueIsATypeError) {
  // Draft 7 asserts formats, yet no instance is involved: a "format" that is not a string fails
  // the compilation itself, with a Type error at the keyword.
  auto failed = compile_document(options_for(Draft::Draft7), parse(R"({"format": 12})"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error()->kind().code(), ValidationErrorKind::Code::Type);
  EXPECT_EQ(failed.error()->schema_path().text(), "/format");
}

// A non-string instance is valid under each of these formats, but the trace tells two groups
// apart: "ipv4" and "date" report NotApplicable, while "email", "idn-email" and "regex" report
// Satisfied. Code that reads outcomes depends on this difference.
TEST(FormatKeyword, NonStringsByFormat) {
  struct Row {
    std::string_view format;
    TraceOutcome outcome;
  };
  for (const Row& row : {Row{"ipv4", TraceOutcome::NotApplicable},
                         Row{"date", TraceOutcome::NotApplicable},
                         Row{"email", TraceOutcome::Satisfied},
                         Row{"idn-email", TraceOutcome::Satisfied},
                         Row{"regex", TraceOutcome::Satisfied}}) {
    const CompiledValidator v =
        compile(options_for(Draft::Draft7), R"({"format": ")" + std::string(row.format) + "\"}");
    for (std::string_view instance : {"12", "null", "[1]", "{}"}) {
      const Traced t = trace(v, instance);
      EXPECT_TRUE(t.valid) << row.format << " " << instance;
      ASSERT_EQ(t.events.size(), 1u);
      EXPECT_EQ(t.events[0].outcome, row.outcome) << row.format << " " << instance;
    }
  }
}

TEST(FormatKeyword, ValidateAndEvaluate) {
  const CompiledValidator v = compile(options_for(Draft::Draft7), R"({"format": "date"})");
  // 2023 is not a leap year and 2024 is, so 29 February gives a refused and an accepted string
  // that differ only in the year.
  const json::Value bad = parse(R"("2023-02-29")");
  BoxedError error = v.validate(bad);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind().code(), ValidationErrorKind::Code::Format);
  EXPECT_EQ(error->kind().text(), "date");
  EXPECT_EQ(error->schema_path().text(), "/format");

  // Takes the keyword's validator out of the compiled tree, so evaluate shows the result of
  // "format" alone. The schema has one keyword, hence entry 0; the pointer is borrowed from v and
  // must not outlive it.
  const KeywordValidator* validator = v.root.inner()->entries().at(0).validator.get();
  TraceContext context;
  InstancePath root;
  EvaluationResult good = validator->evaluate(parse(R"("2024-02-29")"), root, nullptr, context);
  EXPECT_TRUE(good.valid);
  ASSERT_TRUE(good.annotations.has_value());
  EXPECT_EQ(good.annotations->as_string(), "date");

  // The format name is annotated on a failed string as well as on a good one; only the number
  // below, to which the format does not apply, gets no annotation.
  EvaluationResult failed = validator->evaluate(bad, root, nullptr, context);
  EXPECT_FALSE(failed.valid);
  EXPECT_EQ(failed.errors.size(), 1u);
  ASSERT_TRUE(failed.annotations.has_value());
  EXPECT_EQ(failed.annotations->as_string(), "date");

  EvaluationResult number = validator->evaluate(parse("3"), root, nullptr, context);
  EXPECT_TRUE(number.valid);
  EXPECT_FALSE(number.annotations.has_value());
}

TEST(FormatKeyword, EmailOptionsComeFromTheValidatorOptions) {
  ValidatorOptions options = options_for(Draft::Draft7);
  EmailOptions email;
  // "example.com" has two labels and "mail.example.com" has three, so a minimum of 3 separates the
  // two addresses. Both would do as ordinary addresses, which shows that the option reached the
  // check.
  email.minimum_sub_domains = 3;
  options.set_email_options(email);
  const CompiledValidator v = compile(options, R"({"format": "email"})");
  EXPECT_FALSE(v.is_valid(parse(R"("joe@example.com")")));
  EXPECT_TRUE(v.is_valid(parse(R"("joe@mail.example.com")")));
}

TEST(FormatKeyword, RegexResultsAreCachedPerCall) {
  TraceContext context;
  // The lookup has three answers: no value for a pattern not yet checked, and otherwise true or
  // false for the remembered result.
  EXPECT_FALSE(context.regex_lookup("(a").has_value());
  EXPECT_FALSE(check_regex_cached("(a", context));
  EXPECT_TRUE(check_regex_cached("(?<=a)b", context));
  EXPECT_TRUE(check_regex_cached("(a)\\1", context));
  // A refusal is remembered too: "(a", whose group is never closed, now has a value, and that
  // value is false. Testing only has_value() would mistake it for a valid pattern.
  ASSERT_TRUE(context.regex_lookup("(a").has_value());
  EXPECT_FALSE(*context.regex_lookup("(a"));
  EXPECT_TRUE(check_regex_cached("^(?=a)a$", context));
  // The results live in the context, so a new one starts without them.
  TraceContext fresh;
  EXPECT_FALSE(fresh.regex_lookup("(a").has_value());
}

// A host format with programmable answers.
class TestFormat final : public CustomFormat {
 public:
  // Both answers are plain function pointers, so the functions below can be passed for either one.
  // The tests vary them separately to show which part of a result comes from check and which from
  // applies.
  TestFormat(bool (*check)(json::ValueRef), bool (*applies)(json::ValueRef))
      : check_(check), applies_(applies) {}
  bool check(json::ValueRef v) const override { return check_(v); }
  bool applies(json::ValueRef v) const override { return applies_(v); }

 private:
  bool (*check_)(json::ValueRef);
  bool (*applies_)(json::ValueRef);
};

bool is_string(json::ValueRef v) { return v.is_string(); }
bool always(json::ValueRef) { return true; }
bool never(json::ValueRef) { return false; }
// Strings must be "ok"; anything else passes.
bool string_is_ok(json::ValueRef v) { return !v.is_string() || v.as_string() == "ok"; }
// Numbers must be 1; anything else passes.
bool number_is_one(json::ValueRef v) { return !v.is_number() || v.number_text() == "1"; }

TEST(FormatKeyword, CustomFormatAdapter) {
  ValidatorOptions options = options_for(Draft::Draft202012);
  options.set_validate_formats(true);
  // With this check only the string "ok" passes, so refusing the real date "2024-01-01" below
  // proves that the built-in rule is no longer asked.
  options.add_custom_format("date", std::make_shared<TestFormat>(string_is_ok, is_string));
  options.add_custom_format("one", std::make_shared<TestFormat>(number_is_one, always));
  options.add_custom_format("never", std::make_shared<TestFormat>(never, never));

  // Replaces the built-in "date".
  const CompiledValidator date = compile(options, R"({"format": "date"})");
  EXPECT_TRUE(date.is_valid(parse(R"("ok")")));
  EXPECT_FALSE(date.is_valid(parse(R"("2024-01-01")")));
  // string_is_ok lets the number pass and is_string says the format does not apply to it, which
  // gives a valid result traced as NotApplicable.
  Traced t = trace(date, "5");
  EXPECT_TRUE(t.valid);
  EXPECT_EQ(t.events.at(0).outcome, TraceOutcome::NotApplicable);

  const CompiledValidator one = compile(options, R"({"format": "one"})");
  // This format applies to every type, so a number gets a real outcome: 1 is Satisfied and 2 is
  // Violated.
  EXPECT_EQ(trace(one, "1").events.at(0).outcome, TraceOutcome::Satisfied);
  t = trace(one, "2");
  EXPECT_FALSE(t.valid);
  EXPECT_EQ(t.events.at(0).outcome, TraceOutcome::Violated);

  // A format that applies to nothing yet rejects everything: NotApplicable, still invalid.
  const CompiledValidator refusing = compile(options, R"({"format": "never"})");
  t = trace(refusing, "2");
  EXPECT_FALSE(t.valid);
  EXPECT_EQ(t.events.at(0).outcome, TraceOutcome::NotApplicable);
  EXPECT_FALSE(refusing.is_valid(parse("2")));
  BoxedError error = refusing.validate(parse("2"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind().text(), "never");
  TraceContext context;
  InstancePath root;
  const KeywordValidator* validator = refusing.root.inner()->entries().at(0).validator.get();
  // evaluate differs from the three operations above on the number: it answers valid, without an
  // annotation. The string is refused and still carries the format name.
  EvaluationResult number = validator->evaluate(parse("2"), root, nullptr, context);
  EXPECT_TRUE(number.valid);
  EXPECT_FALSE(number.annotations.has_value());
  EvaluationResult text = validator->evaluate(parse(R"("x")"), root, nullptr, context);
  EXPECT_FALSE(text.valid);
  ASSERT_TRUE(text.annotations.has_value());
  EXPECT_EQ(text.annotations->as_string(), "never");

  // Not asserting: neither the custom nor the built-in format is consulted.
  ValidatorOptions annotating = options_for(Draft::Draft202012);
  annotating.add_custom_format("never", std::make_shared<TestFormat>(never, never));
  const CompiledValidator plain = compile(annotating, R"({"format": "never"})");
  EXPECT_TRUE(plain.is_valid(parse(R"("x")")));
  // The registered format answers false to both questions, yet the outcome is Satisfied, so
  // applies is not asked either.
  EXPECT_EQ(trace(plain, R"("x")").events.at(0).outcome, TraceOutcome::Satisfied);
}

}  // namespace
}  // namespace quorvela::tessaly
