// Compile, is_valid and trace of a "$ref"-heavy schema: a binary tree of 255 definitions joined
// by "$ref" and "$dynamicRef", with a custom keyword at every definition, and a reference cycle
// that tracing re-enters through its pending target; the compile of resources that enter one
// another along many paths under one dynamic anchor.
#include <benchmark/benchmark.h>

#include <string>

#include "fan_out_documents.h"
#include "json/reader.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly/compile_internal.h"
#include "tessaly/compiler.h"

namespace {

using namespace quorvela;
using namespace quorvela::tessaly;

// Times compiling, validating and tracing schemas whose cost lies in following references. Helpers
// generate the schema text, parse it and compile it with options that register a custom keyword,
// so each definition in the tree and the cycle also calls back into code defined here. Some
// benchmarks time the compilation itself, and one of them also reports how many nodes it builds.
// The rest compile once before the loop and then repeat a single operation on a fixed instance.
// Setup that fails aborts the program, so no times are reported for a broken schema.
class Positive final : public CustomKeyword {
 public:
  // Looks at the first character of the number's text, so no conversion is needed: 42 passes, -42
  // fails, and so would -0. Values that are not numbers pass, and testing that first means the
  // text is read for numbers alone.
  bool is_valid(json::ValueRef v) const override {
    return !v.is_number() || v.number_text().front() != '-';
  }
  // A null result means the value is valid. The error carries root locations, not the place where
  // the keyword stands.
  BoxedError validate(json::ValueRef v, const InstancePath& path) const override {
    if (is_valid(v)) return nullptr;
    return ValidationError::create(ValidationErrorKind::custom("", "negative"), v,
                                   Location::root(), Location::root());
  }
  // One value can break this keyword in one way at most, so the single result of validate is all
  // there is to iterate over.
  ErrorIterator iter_errors(json::ValueRef v, const InstancePath& path) const override {
    return ErrorIterator::one(validate(v, path));
  }
  bool is_annotation() const override { return false; }
};

class PositiveFactory final : public KeywordFactory {
 public:
  // The keyword's value is ignored, so "x-positive": false would install the same check as true.
  base::Result<std::unique_ptr<CustomKeyword>, BoxedError> create(
      json::ValueRef, json::ValueRef, const Location&, std::string_view) const override {
    return std::unique_ptr<CustomKeyword>(std::make_unique<Positive>());
  }
};

// 255 is 2^8 - 1, which makes a full binary tree of 8 levels: d0 to d126 have two children each,
// and d127 to d254 are leaves. An even count would leave the last definition without a reference
// to it, because children are added in pairs.
constexpr int kDefinitions = 255;

// d_i refers to d_{2i+1} and d_{2i+2}; the leaves are plain; the root enters at d_0.
std::string ref_tree_schema() {
  std::string s = R"({"$id": "http://example.com/tree.json", "$defs": {)";
  for (int i = 0; i < kDefinitions; ++i) {
    if (i > 0) s += ",";
    s += "\"d" + std::to_string(i) + "\": {\"x-positive\": true";
    // Testing the right child is enough for both. For i = 126 it is d254, which exists; for i =
    // 127 it would be d256, so that definition stays a leaf.
    if (2 * i + 2 < kDefinitions) {
      s += ", \"$ref\": \"#/$defs/d" + std::to_string(2 * i + 1) + "\"";
      // The target is a JSON pointer, not a dynamic anchor, so this resolves as a plain $ref would
      // while still going through the other keyword.
      s += ", \"$dynamicRef\": \"#/$defs/d" + std::to_string(2 * i + 2) + "\"";
    }
    s += "}";
  }
  s += R"(}, "$ref": "#/$defs/d0"})";
  return s;
}

// Both references apply to the same value, with no step into a child, so nothing in the instance
// itself would end the recursion.
const char* kCycle = R"({"$defs": {"a": {"$ref": "#/$defs/b", "x-positive": true},
                                    "b": {"$ref": "#/$defs/a", "x-positive": true}},
                         "$ref": "#/$defs/a"})";

ValidatorOptions bench_options() {
  ValidatorOptions options;
  // Schemas that use x-positive must be compiled with these options; without the factory it is
  // just an unknown keyword.
  options.add_keyword_factory("x-positive", std::make_shared<PositiveFactory>());
  return options;
}

json::Value parse(std::string_view text) { return json::parse(text).value(); }

CompiledValidator compile(const json::Value& schema, const ValidatorOptions& options) {
  auto r = compile_document(options, schema);
  if (!r.ok()) std::abort();
  return std::move(r).value();
}

void BM_CompileRefTree(benchmark::State& state) {
  const json::Value schema = parse(ref_tree_schema());
  const ValidatorOptions options = bench_options();
  for (auto _ : state) {
    // The validator goes out of scope at the end of each iteration, so freeing its nodes is timed
    // along with building them.
    CompiledValidator v = compile(schema, options);
    benchmark::DoNotOptimize(v.root.inner().get());
  }
}
BENCHMARK(BM_CompileRefTree);

// The compile pipeline alone, over a registry built once.
void BM_CompileRootRefTree(benchmark::State& state) {
  const json::Value schema = parse(ref_tree_schema());
  const ValidatorOptions options = bench_options();
  referencing::RegistryBuildInput input;
  const std::string base = root_base_uri_text(options, schema, referencing::Draft::Draft202012);
  if (!referencing::add_pending_resource(input, base, schema, referencing::Draft::Draft202012)
           .ok()) {
    std::abort();
  }
  auto registry = referencing::build_registry(std::move(input));
  if (!registry.ok()) std::abort();
  for (auto _ : state) {
    // Each round reads the same registry, so loading and indexing the resources is left out,
    // unlike in the benchmark above.
    auto v = compile_root(options, schema, referencing::Draft::Draft202012, *registry.value());
    benchmark::DoNotOptimize(v.ok());
  }
}
BENCHMARK(BM_CompileRootRefTree);

// The compile pipeline over k levels of resources that enter one another along 2^k paths, each
// declaring the same dynamic anchor (dynamic_levels_schema, two answers for it), with the nodes
// one compilation builds.
void BM_CompileDynamicLevels(benchmark::State& state) {
  const json::Value schema = parse(bench::dynamic_levels_schema(
      static_cast<int>(state.range(0)), bench::DynamicLevels::kTwoAnswers));
  const ValidatorOptions options;
  const referencing::Draft draft = referencing::Draft::Draft202012;
  referencing::RegistryBuildInput input;
  const std::string base = root_base_uri_text(options, schema, draft);
  if (!referencing::add_pending_resource(input, base, schema, draft).ok()) std::abort();
  auto registry = referencing::build_registry(std::move(input));
  if (!registry.ok()) std::abort();
  for (auto _ : state) {
    auto v = compile_root(options, schema, draft, *registry.value());
    benchmark::DoNotOptimize(v.ok());
  }
  // A separate compilation after the timed loop, made by hand because the node count lives in the
  // shared state, which has to be in the caller's hands to be read. The resolver starts from the
  // same base URI the schema was registered under, so that its references are found in the
  // registry.
  SharedCompileState shared;
  CompileContext context(
      options,
      referencing::RegistryResolver(
          *registry.value(),
          referencing::make_shared_uri(referencing::parse_absolute_uri(base).value())),
      referencing::find_vocabularies(*registry.value(), draft, schema), Location::root(),
      Location::root(), shared, draft, schema.document());
  if (!compile_subschema(context, schema, draft).ok()) std::abort();
  state.counters["nodes"] = static_cast<double>(shared.compiled_nodes);
}
// Runs k from 4 to 8, so the paths double at each step from 16 to 256, and the node count shows
// whether the work grows with them.
BENCHMARK(BM_CompileDynamicLevels)->DenseRange(4, 8)->Unit(benchmark::kMicrosecond);

void BM_IsValidRefTree(benchmark::State& state) {
  const json::Value schema = parse(ref_tree_schema());
  const CompiledValidator v = compile(schema, bench_options());
  // Argument 1 gives the passing instance and 0 the failing one, -42, which breaks x-positive at
  // d0 already.
  const json::Value instance = parse(state.range(0) ? "42" : "-42");
  for (auto _ : state) benchmark::DoNotOptimize(v.is_valid(instance));
}
BENCHMARK(BM_IsValidRefTree)->Arg(1)->Arg(0);

void BM_TraceRefTree(benchmark::State& state) {
  const json::Value schema = parse(ref_tree_schema());
  const CompiledValidator v = compile(schema, bench_options());
  const json::Value instance = parse(state.range(0) ? "42" : "-42");
  std::size_t events = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.trace(instance, [&](const TraceEvent&) { ++events; }));
  }
  // Here events adds up over all iterations, so a plain rate is right: 1,000 iterations of 500
  // events in 0.01 seconds show as 50 million per second.
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TraceRefTree)->Arg(1)->Arg(0);

void BM_ValidateRefTreeFailing(benchmark::State& state) {
  const json::Value schema = parse(ref_tree_schema());
  const CompiledValidator v = compile(schema, bench_options());
  const json::Value instance = parse("-42");
  // The instance is negative, so each call also pays for creating an error, which the is_valid
  // benchmark does not ask for.
  for (auto _ : state) benchmark::DoNotOptimize(v.validate(instance));
}
BENCHMARK(BM_ValidateRefTreeFailing);

void BM_TraceCycle(benchmark::State& state) {
  const json::Value schema = parse(kCycle);
  const CompiledValidator v = compile(schema, bench_options());
  // 7 passes x-positive in both definitions, so no failure cuts the trace short before it comes
  // back to a.
  const json::Value instance = parse("7");
  std::size_t events = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.trace(instance, [&](const TraceEvent&) { ++events; }));
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TraceCycle);

}  // namespace
