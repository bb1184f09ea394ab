// `trace` and `is_valid` through the object, enumeration and applicator keywords: a closed API
// object (additionalProperties false with properties, patterns and one required name), enums of
// each form, anyOf/allOf and dependencies; and single keywords on their common paths, including
// the list (14 declared properties) and hash table (15) forms of the fused validators.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/reader.h"
#include "tessaly/compiler.h"

namespace quorvela::tessaly {
namespace {

// Times compiled validators on object, enum and applicator schemas, either tracing with an event
// callback or asking only for validity. Each benchmark compiles its schema and parses its instance
// before the loop, so neither cost is in the result. The pet pair runs one mixed schema and checks
// in its trace that the instance conforms; the keyword pair takes schema and instance as arguments
// and ignores the verdict. String builders generate the larger schemas and their matching
// instances, and must agree on property names and on the order of value kinds.
constexpr const char* kPetSchema = R"({
  "type": "object",
  "required": ["id"],
  "additionalProperties": false,
  "properties": {
    "id": {"type": "integer"},
    "name": {"type": "string"},
    "status": {"enum": ["available", "pending", "sold"]},
    "kind": {"enum": ["cat","dog","bird","fish","horse","rabbit","snake","lizard","frog",
                      "turtle","hamster","ferret"]},
    "size": {"enum": [1, 2, 3, "large", null]},
    "owner": {"anyOf": [{"type": "null"}, {"$ref": "#/definitions/person"}]},
    "tags": {"type": "array", "items": {"allOf": [{"type": "string"}, {"minLength": 1}]}},
    "extra": {"type": "object", "additionalProperties": {"type": "string"},
              "patternProperties": {"^x-": {}, "_id$": {"type": "integer"}}},
    "billing": {"type": "object", "dependencies": {"card": ["cvc"], "iban": {"required": ["bic"]}}}
  },
  "definitions": {
    "person": {"type": "object", "properties": {"name": {"type": "string"}},
               "required": ["name"], "additionalProperties": false}
  }
})";

// Picks the later alternatives: "ferret" is the last kind, and owner fails the null branch before
// the $ref branch accepts it. In extra, x-source matches "^x-", shelter_id matches "_id$" and must
// be an integer, and note matches neither, so additionalProperties requires a string. The card
// needs cvc, while the iban dependency does not apply.
constexpr const char* kPet = R"({
  "id": 7, "name": "Rex", "status": "sold", "kind": "ferret", "size": 3,
  "owner": {"name": "Ann"}, "tags": ["brown", "small"],
  "extra": {"x-source": "import", "shelter_id": 12, "note": "calm"},
  "billing": {"card": "4111", "cvc": "123"}
})";

// Counts the value itself plus, recursively, its items or member values; member names are not
// counted. The billing object of kPet gives 1 + 2 = 3, and the whole of kPet gives 18.
std::size_t count_values(json::ValueRef v) {
  std::size_t n = 1;
  if (v.is_array()) {
    for (json::ValueRef item : v.items()) n += count_values(item);
  } else if (v.is_object()) {
    for (auto m : v.members()) n += count_values(m.value());
  }
  return n;
}

CompiledValidator compile_or_die(const std::string& schema) {
  ValidatorOptions options;
  // The schemas here rely on Draft 7: later drafts replace "dependencies", and 2020-12 drops the
  // array form of "items" together with "additionalItems".
  options.set_draft(referencing::Draft::Draft7);
  auto compiled = compile_document(options, json::parse(schema).value());
  // Without a validator there is nothing to time, so a schema that fails to compile ends the whole
  // process.
  if (!compiled.ok()) std::abort();
  return std::move(compiled).value();
}

void BM_TracePet(benchmark::State& state) {
  const CompiledValidator v = compile_or_die(kPetSchema);
  const json::Value instance = json::parse(kPet).value();
  const std::size_t values = count_values(instance);
  std::size_t events = 0;
  for (auto _ : state) {
    // Reset in each iteration, so that after the loop the count is that of one trace and not the
    // sum over all iterations.
    events = 0;
    const bool ok = v.trace(instance, [&](const TraceEvent& e) {
      ++events;
      benchmark::DoNotOptimize(e.outcome);
    });
    // A rejected instance could end evaluation on a different path, so the run is reported as an
    // error instead of a time.
    if (!ok) state.SkipWithError("instance does not conform");
  }
  state.counters["values"] = static_cast<double>(values);
  state.counters["events_per_value"] = static_cast<double>(events) / values;
}
BENCHMARK(BM_TracePet);

// Same schema and instance as BM_TracePet but with no callback, so the gap between the two is the
// price of reporting events.
void BM_IsValidPet(benchmark::State& state) {
  const CompiledValidator v = compile_or_die(kPetSchema);
  const json::Value instance = json::parse(kPet).value();
  for (auto _ : state) benchmark::DoNotOptimize(v.is_valid(instance));
}
BENCHMARK(BM_IsValidPet);

void BM_TraceKeyword(benchmark::State& state, std::string schema, const char* instance) {
  const CompiledValidator v = compile_or_die(schema);
  const json::Value value = json::parse(instance).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.trace(value, [](const TraceEvent& e) {
      benchmark::DoNotOptimize(e.outcome);
    }));
  }
}

// `additionalProperties: false` with n declared properties p0..p(n-1), traced with p(n-1).
std::string closed_object(int n) {
  std::string s = R"({"additionalProperties": false, "properties": {)";
  for (int i = 0; i < n; ++i) {
    // The comma goes before each entry but the first. For n = 2 the properties read "p0": {},
    // "p1": {}.
    s += (i ? ", \"p" : "\"p") + std::to_string(i) + "\": {}";
  }
  return s + "}}";
}

BENCHMARK_CAPTURE(BM_TraceKeyword, enum_strings, std::string(R"({"enum": ["a", "bb", "ccc"]})"),
                  R"("ccc")");
BENCHMARK_CAPTURE(BM_TraceKeyword, enum_string_set,
                  std::string(R"({"enum": ["a","b","c","d","e","f","g","h","i","j","k","l"]})"),
                  R"("l")");
// The match is the last entry and needs equality by value, as 2.0 equals 2.
BENCHMARK_CAPTURE(BM_TraceKeyword, enum_mixed, std::string(R"({"enum": [1, "a", {"b": 2}]})"),
                  R"({"b": 2.0})");
// Only the third branch accepts a string, so the first two fail before it.
BENCHMARK_CAPTURE(BM_TraceKeyword, any_of_3, std::string(R"({"anyOf": [
                    {"type": "null"}, {"type": "integer"}, {"type": "string"}]})"),
                  R"("s")");
BENCHMARK_CAPTURE(BM_TraceKeyword, closed_object_list_14, closed_object(14), R"({"p13": 1})");
BENCHMARK_CAPTURE(BM_TraceKeyword, closed_object_map_15, closed_object(15), R"({"p14": 1})");
// The one schema in "items" covers index 0; the integer check of additionalItems applies to the
// seven items after it.
BENCHMARK_CAPTURE(BM_TraceKeyword, additional_items,
                  std::string(R"({"items": [{}], "additionalItems": {"type": "integer"}})"),
                  "[0, 1, 2, 3, 4, 5, 6, 7]");

// The verdict is not checked, because some cases time a rejection.
void BM_IsValidKeyword(benchmark::State& state, std::string schema, std::string instance) {
  const CompiledValidator v = compile_or_die(schema);
  const json::Value value = json::parse(instance).value();
  for (auto _ : state) benchmark::DoNotOptimize(v.is_valid(value));
}

// A large API object: n declared properties f00..f(n-1) of assorted small schemas, a required
// list of the first three, and (when `closed`) additionalProperties false.
std::string wide_object_schema(int n, bool closed) {
  // wide_object picks its values by the same i % 5, so both arrays must keep the same length and
  // order. For i = 7 the index is 2: a string or null here, null there.
  const char* kinds[] = {R"({"type": "string", "maxLength": 200})", R"({"type": "integer"})",
                         R"({"type": ["string", "null"]})", R"({"type": "boolean"})",
                         R"({"type": "object", "properties": {"id": {"type": "string"}}})"};
  // These names are required whatever n is, so n must be at least 3 for them to be declared too.
  std::string s = R"({"type": "object", "required": ["f00", "f01", "f02"], )";
  if (closed) s += R"("additionalProperties": false, )";
  s += R"("properties": {)";
  for (int i = 0; i < n; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02d", i);
    s += (i ? ", \"" : "\"") + std::string(name) + "\": " + kinds[i % 5];
  }
  return s + "}}";
}

// An instance with the first `present` declared properties (all valid), or without "f00".
std::string wide_object(int present, bool drop_required) {
  const char* values[] = {R"("some text")", "42", "null", "true", R"({"id": "x"})"};
  std::string s = "{";
  // A flag rather than i == 0, because the loop starts at 1 when f00 is dropped and the first
  // member must still have no comma.
  bool first = true;
  // Dropping f00 does not add another member: wide_object(40, true) holds the 39 names f01 to f39.
  for (int i = drop_required ? 1 : 0; i < present; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02d", i);
    s += (first ? "\"" : ", \"") + std::string(name) + "\": " + values[i % 5];
    first = false;
  }
  return s + "}";
}

// The empty schema accepts every value, which leaves little but the cost of the is_valid call.
BENCHMARK_CAPTURE(BM_IsValidKeyword, empty_schema, std::string("{}"), std::string(R"("s")"));
BENCHMARK_CAPTURE(BM_IsValidKeyword, type_string, std::string(R"({"type": "string"})"),
                  std::string(R"("s")"));
BENCHMARK_CAPTURE(BM_IsValidKeyword, wide_60_of_40, wide_object_schema(60, false),
                  wide_object(40, false));
BENCHMARK_CAPTURE(BM_IsValidKeyword, wide_closed_60_of_40, wide_object_schema(60, true),
                  wide_object(40, false));
BENCHMARK_CAPTURE(BM_IsValidKeyword, wide_12_of_12, wide_object_schema(12, false),
                  wide_object(12, false));
// Each member present is valid, so the missing f00 is the only ground for rejection.
BENCHMARK_CAPTURE(BM_IsValidKeyword, wide_60_of_40_missing_required, wide_object_schema(60, false),
                  wide_object(40, true));
// `required` of 8 names against an object of 11 members that has all but the last name.
BENCHMARK_CAPTURE(BM_IsValidKeyword, required_8_last_missing,
                  std::string(R"({"required": ["id", "name", "email", "created_at", "updated_at",
                                               "status", "owner_id", "team_id"]})"),
                  std::string(R"({"created_at": "2024-01-01", "description": "d", "email": "e",
                                  "id": 1, "labels": [], "name": "n", "owner_id": 2,
                                  "priority": 3, "status": "open", "updated_at": "2024-01-02",
                                  "url": "u"})"));
// Also 11 members, eight of them required, so the size matches the case above while no name is
// missing.
BENCHMARK_CAPTURE(BM_IsValidKeyword, required_8_all_present,
                  std::string(R"({"required": ["id", "name", "email", "created_at", "updated_at",
                                               "status", "owner_id", "team_id"]})"),
                  std::string(R"({"created_at": "2024-01-01", "email": "e", "id": 1, "name": "n",
                                  "owner_id": 2, "priority": 3, "status": "open", "team_id": 4,
                                  "updated_at": "2024-01-02", "url": "u", "x": 0})"));
// The macro places its arguments inside the call to BM_TraceKeyword, so the temporary string
// behind c_str() lives until that call returns.
BENCHMARK_CAPTURE(BM_TraceKeyword, wide_60_of_40, wide_object_schema(60, false),
                  wide_object(40, false).c_str());
BENCHMARK_CAPTURE(BM_TraceKeyword, type_string, std::string(R"({"type": "string"})"), R"("s")");

}  // namespace
}  // namespace quorvela::tessaly
