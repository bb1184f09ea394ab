// Failures of anyOf and oneOf made to own their instances: every failure inside one failure tree
// reads its instance from one copy of the outermost value (nested combinators no longer copy their
// part again at each level), and the tree reads the same, message for message, once the value it
// describes is gone. Both the validator's combinators and the meta-schema checks' anyOf failures.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "json/reader.h"
#include "support/json_text.h"
#include "tessaly/compiler.h"
#include "tessaly/meta_checks/draft2020.h"
#include "tessaly/meta_checks/draft4.h"
#include "tessaly/meta_checks/draft6_7.h"

namespace quorvela::tessaly {
namespace {

json::Value parse(std::string_view text) { return quorvela::testing::parse_json(text); }

void for_each_failure(const ValidationError& e, const std::function<void(const ValidationError&)>& f) {
  f(e);
  const auto code = e.kind().code();
  if (code != ValidationErrorKind::Code::AnyOf && code != ValidationErrorKind::Code::OneOfNoneValid &&
      code != ValidationErrorKind::Code::OneOfSeveralValid) {
    return;
  }
  for (const ErrorList& list : e.kind().context()) {
    for (const BoxedError& inner : list) for_each_failure(*inner, f);
  }
}

// Every failure of the tree, one line each: keyword, message, paths and instance.
std::vector<std::string> dump(const ValidationError& top) {
  std::vector<std::string> lines;
  for_each_failure(top, [&](const ValidationError& e) {
    std::string line(e.kind().keyword());
    line += " | " + e.message() + " | ";
    line += e.schema_path().text();
    line += " @";
    line += e.instance_path().text();
    line += " | ";
    write_compact_json(e.instance(), line);
    lines.push_back(std::move(line));
  });
  return lines;
}

// Where a value's contents are stored: a copy that takes over another keeps its storage, so two
// handles of one stored value agree here even when their own nodes differ. Null for values
// without storage of their own (null, booleans, empty containers).
const void* storage(json::ValueRef v) {
  const json::Node* n = v.node();
  switch (v.kind()) {
    case json::Kind::String:
    case json::Kind::Number:
      return n->text;
    case json::Kind::Array:
      return v.empty() ? nullptr : static_cast<const void*>(n->items);
    case json::Kind::Object:
      return v.empty() ? nullptr : static_cast<const void*>(n->members);
    default:
      return nullptr;
  }
}

// The storage of every part of `v`.
std::set<const void*> storage_within(json::ValueRef v) {
  std::set<const void*> out;
  std::vector<json::ValueRef> stack{v};
  while (!stack.empty()) {
    json::ValueRef at = stack.back();
    stack.pop_back();
    out.insert(storage(at));
    for (json::ValueRef item : at.items()) stack.push_back(item);
    for (auto member : at.members()) stack.push_back(member.value());
  }
  return out;
}

// Makes `failure` own its instance, drops the value it was found in, and checks that the tree
// reads as before and that every instance of the tree lies in the top failure's one copy.
void expect_one_shared_copy(BoxedError failure, json::Value& checked, const std::string& label) {
  ASSERT_TRUE(failure) << label;
  const std::vector<std::string> before = dump(*failure);
  failure = error_into_owned(std::move(failure));
  checked = json::Value();
  EXPECT_EQ(dump(*failure), before) << label;
  const std::set<const void*> copy = storage_within(failure->instance());
  std::size_t failures = 0;
  for_each_failure(*failure, [&](const ValidationError& e) {
    ++failures;
    EXPECT_TRUE(e.owns_instance()) << label << ": " << e.instance_path().text();
    const void* where = storage(e.instance());
    if (where != nullptr) {
      EXPECT_TRUE(copy.contains(where))
          << label << ": the instance at " << e.instance_path().text() << " ("
          << e.schema_path().text() << ") is a copy of its own";
    }
  });
  EXPECT_GT(failures, 2u) << label;
}

TEST(OwnedFailures, NestedCombinatorsShareOneCopyOfTheirInstance) {
  struct Row {
    const char* schema;
    const char* instance;
  };
  const Row rows[] = {
      // The second branch fails below the value that the first branch's oneOf fails on, and the
      // oneOf's second branch is an anyOf over that same value.
      {R"({"anyOf": [
          {"type": "object", "properties": {"a": {"oneOf": [
              {"type": "string"},
              {"anyOf": [{"type": "null"}, {"required": ["z"]},
                         {"properties": {"b": {"type": "string"}}}]}]}}},
          {"type": "object",
           "properties": {"a": {"properties": {"b": {"type": "string"}, "c": {"minimum": 5}}}}},
          {"type": "string"}]})",
       R"({"a": {"b": 1, "c": [1, 2]}, "d": "x"})"},
      // Combinators at every item, inside a oneOf at the top.
      {R"({"oneOf": [{"type": "array",
                      "items": {"anyOf": [{"type": "string"},
                                          {"type": "integer", "maximum": 0},
                                          {"items": {"oneOf": [{"type": "string"}]}}]}},
                     {"type": "null"}]})",
       R"([[1, 2], 3, {"q": 4}, [[5]]])"},
  };
  for (const Row& row : rows) {
    ValidatorOptions options;
    options.set_draft(referencing::Draft::Draft7);
    auto compiled = compile_document(options, parse(row.schema));
    ASSERT_TRUE(compiled.ok());
    json::Value instance = parse(row.instance);
    expect_one_shared_copy(compiled->validate(instance), instance, row.instance);
  }
}

// A chain of `depth` schemas nested under `key` (under "dependencies", as the dependency of "a")
// around an array of numbers that no meta-schema admits as a schema.
json::Value nested_around_array(std::string_view key, std::size_t depth, std::size_t items) {
  json::Builder b;
  std::vector<json::ValueRef> numbers;
  for (std::size_t i = 0; i < items; ++i) numbers.push_back(b.number(static_cast<std::int64_t>(i)));
  json::ValueRef inner = b.array(numbers);
  for (std::size_t i = 0; i < depth; ++i) {
    if (key == "dependencies") inner = b.object({{"a", inner}});
    inner = b.object({{key, inner}, {"title", b.string("t")}});
  }
  return b.finish(inner);
}

TEST(OwnedFailures, NestedMetaSchemaFailuresShareOneCopyOfTheSchema) {
  struct Row {
    const char* label;
    BoxedError (*check)(json::ValueRef);
    const char* key;
  };
  const Row rows[] = {
      {"draft 4 items", &meta_draft4_check, "items"},
      {"draft 4 dependencies", &meta_draft4_check, "dependencies"},
      {"draft 6 items", &meta_draft6_check, "items"},
      {"draft 7 dependencies", &meta_draft7_check, "dependencies"},
      {"2020-12 dependencies", &meta_draft2020_check, "dependencies"},
  };
  for (const Row& row : rows) {
    json::Value schema = nested_around_array(row.key, 20, 50);
    expect_one_shared_copy(row.check(schema), schema, row.label);
  }
}

}  // namespace
}  // namespace quorvela::tessaly
