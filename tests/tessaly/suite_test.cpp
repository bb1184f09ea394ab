// The official JSON Schema Test Suite, run through the validator for every draft.
//
// Every file of ../shared/jsonschema-test-suite/tests/<draft>/*.json is read; each group's schema
// is compiled (its "$schema" wins, else the draft of the folder), and each test's instance is
// checked with is_valid, validate and trace, which must all give the expected validity. Remote
// references are served from the suite's remotes/ folder under http://localhost:1234/.
//
// A group whose schema uses a keyword that the build does not compile yet (its dispatch row has no
// compile function) is skipped and counted as such. Known deviations are listed below with their
// reasons and counted apart. The program prints one line per draft:
//   JSON-Schema-Test-Suite draft2020-12: P passed, F failed, S skipped, D listed deviations
// and one line for each file with a failure:
//   JSON-Schema-Test-Suite draft2020-12/ref.json: P passed, F failed
// The files named in kMustPass fail the test when any of their tests fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "shared_data.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly-referencing/retriever.h"
#include "tessaly/compiler.h"
#include "tessaly/keywords/dispatch.h"

namespace quorvela::tessaly {
namespace {

namespace fs = std::filesystem;
using referencing::Draft;

fs::path suite_dir() { return quorvela::testing::shared_dir() / "jsonschema-test-suite"; }

// Serves the suite's remotes/ folder under http://localhost:1234/.
class RemotesRetriever final : public referencing::ResourceRetriever {
 public:
  explicit RemotesRetriever(fs::path root) : root_(std::move(root)) {}

  referencing::RetrieveResult retrieve(const referencing::Uri& uri) const override {
    static constexpr std::string_view kPrefix = "http://localhost:1234/";
    std::string text(uri.text_without_fragment());
    if (!text.starts_with(kPrefix)) {
      return base::err(referencing::make_text_error("not a test suite remote: " + text));
    }
    std::lock_guard lock(mu_);
    if (auto it = cache_.find(text); it != cache_.end()) return it->second;
    std::string body;
    if (!quorvela::testing::read_file(root_ / text.substr(kPrefix.size()), body)) {
      return base::err(referencing::make_text_error("no such remote: " + text));
    }
    auto parsed = json::parse(body);
    if (!parsed.ok()) return base::err(referencing::make_text_error(parsed.error().message()));
    cache_.emplace(text, parsed.value());
    return std::move(parsed).value();
  }

 private:
  fs::path root_;
  mutable std::mutex mu_;
  mutable std::map<std::string, json::Value> cache_;
};

// A known deviation from the suite: the file, the group and test descriptions ("*" for every
// test of the group) and why.
struct Deviation {
  std::string_view draft;
  std::string_view file;
  std::string_view group;
  std::string_view test;
  std::string_view reason;
};

const std::vector<Deviation>& deviations() {
  static const std::vector<Deviation> list = {};
  return list;
}

const Deviation* find_deviation(std::string_view draft, std::string_view file,
                                std::string_view group, std::string_view test) {
  for (const Deviation& d : deviations()) {
    if (d.draft == draft && d.file == file && d.group == group &&
        (d.test == "*" || d.test == test)) {
      return &d;
    }
  }
  return nullptr;
}

// Files that must pass in full for the keywords that exist.
const std::set<std::string>& must_pass() {
  static const std::set<std::string> files = {"boolean_schema.json", "ref.json",
                                              "refRemote.json",      "defs.json",
                                              "definitions.json",    "anchor.json",
                                              "id.json",
      // type, conditional, required, dependent, prefix, unevaluated and content keywords
      "type.json", "required.json", "if-then-else.json", "propertyNames.json",
      "dependentRequired.json", "dependentSchemas.json", "prefixItems.json",
      "unevaluatedItems.json", "unevaluatedProperties.json", "content.json",
      // numbers, strings, arrays and combinators (with the optional files run below)
      "minimum.json", "maximum.json", "exclusiveMinimum.json", "exclusiveMaximum.json",
      "multipleOf.json", "minLength.json", "maxLength.json", "minItems.json", "maxItems.json",
      "minProperties.json", "maxProperties.json", "contains.json", "minContains.json",
      "maxContains.json", "const.json", "uniqueItems.json", "properties.json",
      "patternProperties.json", "pattern.json", "oneOf.json", "not.json", "items.json",
      "bignum.json", "float-overflow.json", "non-bmp-regex.json", "ecmascript-regex.json",
      // object properties, enumerations and references
      "additionalProperties.json", "additionalItems.json", "enum.json", "anyOf.json",
      "allOf.json", "dependencies.json", "infinite-loop-detection.json", "recursiveRef.json",
      "dynamicRef.json"};
  return files;
}

Draft draft_of_folder(std::string_view folder) {
  if (folder == "draft4") return Draft::Draft4;
  if (folder == "draft6") return Draft::Draft6;
  if (folder == "draft7") return Draft::Draft7;
  if (folder == "draft2019-09") return Draft::Draft201909;
  return Draft::Draft202012;
}

// True when the schema uses a keyword whose dispatch row has no compile function yet, in the
// draft that applies where it appears.
bool uses_missing_keyword(json::ValueRef value, Draft draft, int depth = 0) {
  if (depth > 200) return false;
  if (value.is_array()) {
    for (json::ValueRef item : value.items()) {
      if (uses_missing_keyword(item, draft, depth + 1)) return true;
    }
    return false;
  }
  if (!value.is_object()) return false;
  draft = referencing::draft_of_schema(draft, value);
  for (auto m : value.members()) {
    if (const DispatchRow* row = find_dispatch_row(m.key(), draft); row && !row->compile) {
      return true;
    }
    if (uses_missing_keyword(m.value(), draft, depth + 1)) return true;
  }
  return false;
}

// True when the schema, or a document it references (remote documents and meta-schemas that
// its registry holds), uses a keyword that does not compile yet.
bool needs_missing_keyword(const ValidatorOptions& options, const json::Value& schema) {
  Draft draft = options.draft().value_or(Draft::Draft202012);
  draft = referencing::draft_of_schema(draft, schema);
  if (uses_missing_keyword(schema, draft)) return true;
  referencing::RegistryBuildInput input;
  input.retriever = options.retriever();
  input.draft = draft;
  if (!referencing::add_pending_resource(input, root_base_uri_text(options, schema, draft), schema,
                                         draft)
           .ok()) {
    return false;
  }
  auto registry = referencing::build_registry(std::move(input));
  if (!registry.ok()) return false;
  bool missing = false;
  registry.value()->store.resources.for_each(
      [&](const referencing::SharedUri&, const referencing::ResourceEntry& entry) {
        if (!missing && uses_missing_keyword(entry.contents, entry.draft)) missing = true;
      });
  return missing;
}

struct Counts {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  int deviations = 0;
};

// Whether the validator agrees with the expected validity through all three operations.
std::string check_instance(const CompiledValidator& v, json::ValueRef instance, bool expected) {
  const bool valid = v.is_valid(instance);
  const bool first_error = v.validate(instance) != nullptr;
  const bool traced = v.trace(instance, [](const TraceEvent&) {});
  std::string problems;
  if (valid != expected) problems += " is_valid gave " + std::string(valid ? "valid" : "invalid");
  if (first_error == expected) {
    problems += " validate gave " + std::string(first_error ? "an error" : "no error");
  }
  if (traced != expected) problems += " trace gave " + std::string(traced ? "valid" : "invalid");
  return problems;
}

Counts run_file(const fs::path& path, std::string_view folder, const ValidatorOptions& base_options,
                Counts& file_counts) {
  std::string text;
  EXPECT_TRUE(quorvela::testing::read_file(path, text)) << path;
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << path;
  Counts counts;
  if (!parsed.ok()) return counts;
  const std::string file = path.filename().string();
  for (json::ValueRef group : parsed.value().items()) {
    const std::string_view group_description = group.find("description")->as_string();
    json::Value schema = parsed.value().share(*group.find("schema"));
    json::ValueRef tests = *group.find("tests");
    if (needs_missing_keyword(base_options, schema)) {
      counts.skipped += static_cast<int>(tests.size());
      continue;
    }
    auto compiled = compile_document(base_options, schema);
    for (json::ValueRef test : tests.items()) {
      const std::string_view test_description = test.find("description")->as_string();
      const bool expected = test.find("valid")->as_bool();
      std::string problems;
      if (!compiled.ok()) {
        problems = " schema did not compile: " + compiled.error()->message();
      } else {
        problems = check_instance(compiled.value(), *test.find("data"), expected);
      }
      if (problems.empty()) {
        ++counts.passed;
        ++file_counts.passed;
      } else if (const Deviation* d =
                     find_deviation(folder, file, group_description, test_description)) {
        ++counts.deviations;
        std::printf("  listed deviation %s/%s: %.*s / %.*s: %.*s\n", std::string(folder).c_str(),
                    file.c_str(), static_cast<int>(group_description.size()),
                    group_description.data(), static_cast<int>(test_description.size()),
                    test_description.data(), static_cast<int>(d->reason.size()),
                    d->reason.data());
      } else {
        ++counts.failed;
        ++file_counts.failed;
        std::printf("  failed %s/%s: %.*s / %.*s (expected %s):%s\n", std::string(folder).c_str(),
                    file.c_str(), static_cast<int>(group_description.size()),
                    group_description.data(), static_cast<int>(test_description.size()),
                    test_description.data(), expected ? "valid" : "invalid", problems.c_str());
      }
    }
  }
  return counts;
}

class SuiteTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SuiteTest, Draft) {
  const std::string folder = GetParam();
  const fs::path dir = suite_dir() / "tests" / folder;
  if (!fs::is_directory(dir)) {
    GTEST_SKIP() << "JSON Schema Test Suite not found at " << dir
                 << " (expected ../shared/jsonschema-test-suite beside the project)";
  }
  ValidatorOptions options;
  options.set_draft(draft_of_folder(folder));
  options.set_retriever(base::Ref<const referencing::ResourceRetriever>(
      new RemotesRetriever(suite_dir() / "remotes")));

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  // Optional files run as well (those whose keywords the build has).
  for (const char* name : {"bignum.json", "float-overflow.json", "non-bmp-regex.json",
                           "ecmascript-regex.json"}) {
    const fs::path optional = dir / "optional" / name;
    if (fs::is_regular_file(optional)) files.push_back(optional);
  }

  Counts total;
  std::vector<std::string> file_lines;
  for (const fs::path& path : files) {
    Counts file_counts;
    Counts c = run_file(path, folder, options, file_counts);
    total.passed += c.passed;
    total.failed += c.failed;
    total.skipped += c.skipped;
    total.deviations += c.deviations;
    const std::string name = path.filename().string();
    if (file_counts.failed > 0) {
      file_lines.push_back("JSON-Schema-Test-Suite " + folder + "/" + name + ": " +
                           std::to_string(file_counts.passed) + " passed, " +
                           std::to_string(file_counts.failed) + " failed");
      if (must_pass().contains(name)) {
        ADD_FAILURE() << folder << "/" << name << " has " << file_counts.failed << " failures";
      }
    }
  }
  std::printf("JSON-Schema-Test-Suite %s: %d passed, %d failed, %d skipped, %d listed deviations\n",
              folder.c_str(), total.passed, total.failed, total.skipped, total.deviations);
  for (const std::string& line : file_lines) std::printf("%s\n", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(JsonSchemaTestSuite, SuiteTest,
                         ::testing::Values("draft4", "draft6", "draft7", "draft2019-09",
                                           "draft2020-12"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace quorvela::tessaly
