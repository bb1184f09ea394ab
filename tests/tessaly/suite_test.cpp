// The official JSON Schema Test Suite, run through the validator for every draft.
//
// Every file of ../shared/jsonschema-test-suite/tests/<draft>/ is read: the required files at the
// top of the folder, and the optional ones under optional/ and optional/format/. Each group's
// schema is compiled (its "$schema" wins, else the draft of the folder), and each test's instance
// is checked with is_valid, validate, iter_errors, evaluate and trace, which must all give the
// expected validity. Remote references are served from the suite's remotes/ folder under
// http://localhost:1234/.
//
// The options follow what each file assumes: the optional format files and format-assertion.json
// run with formats asserted through the options (the validator does not read the assertion from a
// meta-schema's vocabularies); everything else, the required format.json included, runs with the
// defaults (formats asserted up to draft 7, annotations only from 2019-09 on).
//
// Known deviations are listed below, each with its case, the rule that requires the difference
// and why; they are counted apart. A listed deviation that no longer occurs fails the test too, so
// the list stays true. The program prints two lines per draft:
//  JSON-Schema-Test-Suite draft2020-12: P passed, F failed, S skipped, D listed deviations
//  JSON-Schema-Test-Suite draft2020-12 optional: P passed, F failed, S skipped, D listed deviations
// and one line for each file with a failure:
//  JSON-Schema-Test-Suite draft2020-12/optional/id.json: P passed, F failed
// Any failure that is not listed fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "support/shared_data.h"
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

// A known deviation from the suite. draft: the folder, or "*" for every draft whose file holds
// the case; file: the path inside the draft's folder; group and test: the descriptions ("*" for
// every test of the group); rule: which of our format rules makes the difference; reason: why.
struct Deviation {
  std::string_view draft;
  std::string_view file;
  std::string_view group;
  std::string_view test;
  std::string_view rule;
  std::string_view reason;
};

const std::vector<Deviation>& deviations() {
  static const std::vector<Deviation> list = {
      {"*", "optional/format/duration.json", "validation of duration strings",
       "weeks cannot be combined with a time component", "duration format: week counts",
       "\"P1WT1H\": a week count may be followed by a time part; only other date components "
       "are refused beside weeks"},
      {"*", "optional/format/uri-template.json", "format: uri-template",
       "an apostrophe in a literal is valid", "uri-template format: literal bytes",
       "\"a'b\": the template rules list the apostrophe among the bytes a literal may not hold "
       "(RFC 6570 section 2.1 leaves it out of the literals as well)"},
      {"*", "optional/format/hostname.json", "validation of A-label (punycode) host names",
       "contains \"--\" in the 3rd and 4th position",
       "hostname format: A-label prefix",
       "\"XN--aa---o47jg78q\": only the lower-case prefix \"xn--\" marks an A-label; any other "
       "label, hyphens in the third and fourth place included, needs only the letter, digit "
       "and hyphen rules, which it meets"},
      {"*", "optional/format/ecmascript-regex.json",
       "Python-specific regular expression syntax is not valid ECMA 262",
       "Python named group (?P<name>...) is not ECMA 262",
       "regex format: the pattern translation's dialect",
       "\"(?P<name>x)\": \"regex\" accepts exactly what the pattern translation accepts, whose "
       "parser reads the engines' dialect beyond ECMA-262, named groups written (?P<name>...) "
       "among it"},
      {"*", "optional/format/ecmascript-regex.json",
       "global inline flag groups are not valid ECMA 262", "a single global inline flag (?i)",
       "regex format: the pattern translation's dialect",
       "\"(?i)abc\": \"regex\" accepts exactly what the pattern translation accepts, whose "
       "parser reads the engines' inline flags (?ims-ims)"},
      {"*", "optional/format/ecmascript-regex.json",
       "global inline flag groups are not valid ECMA 262", "multiple global inline flags (?ims)",
       "regex format: the pattern translation's dialect",
       "\"(?ims)abc\": \"regex\" accepts exactly what the pattern translation accepts, whose "
       "parser reads the engines' inline flags (?ims-ims)"},
      {"*", "optional/format/ecmascript-regex.json",
       "ECMA 262 lookbehind is valid, including variable width",
       "a variable-width lookbehind (ES2018)", "regex format: what the pattern engine compiles",
       "\"(?<=a+)b\": \"regex\" accepts only what `pattern` can compile, so that a schema the "
       "format check accepts never fails to compile on its patterns; the backtracking engine "
       "holds look-behind of bounded length only"},
  };
  return list;
}

const Deviation* find_deviation(std::string_view draft, std::string_view file,
                                std::string_view group, std::string_view test) {
  for (const Deviation& d : deviations()) {
    if ((d.draft == "*" || d.draft == draft) && d.file == file && d.group == group &&
        (d.test == "*" || d.test == test)) {
      return &d;
    }
  }
  return nullptr;
}

Draft draft_of_folder(std::string_view folder) {
  if (folder == "draft4") return Draft::Draft4;
  if (folder == "draft6") return Draft::Draft6;
  if (folder == "draft7") return Draft::Draft7;
  if (folder == "draft2019-09") return Draft::Draft201909;
  return Draft::Draft202012;
}

// True when the schema uses a keyword whose dispatch row has no compile function, in the draft
// that applies where it appears.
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
// its registry holds), uses a keyword that does not compile.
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

  Counts& operator+=(const Counts& o) {
    passed += o.passed;
    failed += o.failed;
    skipped += o.skipped;
    deviations += o.deviations;
    return *this;
  }
};

// Whether the validator agrees with the expected validity through every operation (is_valid,
// validate, iter_errors, evaluate and trace); the disagreements, empty when there are none.
std::string check_instance(const CompiledValidator& v, json::ValueRef instance, bool expected) {
  const bool valid = v.is_valid(instance);
  const bool first_error = v.validate(instance) != nullptr;
  const std::size_t errors = v.iter_errors(instance).size();
  TraceContext context;
  const bool evaluated = v.root.evaluate(instance, InstancePath(), nullptr, context).valid;
  const bool traced = v.trace(instance, [](const TraceEvent&) {});
  std::string problems;
  if (valid != expected) problems += " is_valid gave " + std::string(valid ? "valid" : "invalid");
  if (first_error == expected) {
    problems += " validate gave " + std::string(first_error ? "an error" : "no error");
  }
  if ((errors == 0) != expected) {
    problems += " iter_errors gave " + std::to_string(errors) + " errors";
  }
  if (evaluated != expected) {
    problems += " evaluate gave " + std::string(evaluated ? "valid" : "invalid");
  }
  if (traced != expected) problems += " trace gave " + std::string(traced ? "valid" : "invalid");
  return problems;
}

// Runs one file; `file` is its path inside the draft's folder. Listed deviations met, whether
// they occurred or not, are recorded in `met` (true: it occurred).
Counts run_file(const fs::path& path, const std::string& folder, const std::string& file,
                const ValidatorOptions& options, std::map<const Deviation*, bool>& met) {
  Counts counts;
  std::string text;
  if (!quorvela::testing::read_file(path, text)) {
    ADD_FAILURE() << "cannot read " << path;
    return counts;
  }
  auto parsed = json::parse(text);
  if (!parsed.ok()) {
    ADD_FAILURE() << path << ": " << parsed.error().message();
    return counts;
  }
  for (json::ValueRef group : parsed.value().items()) {
    const std::string_view group_description = group.find("description")->as_string();
    json::Value schema = parsed.value().share(*group.find("schema"));
    json::ValueRef tests = *group.find("tests");
    if (needs_missing_keyword(options, schema)) {
      counts.skipped += static_cast<int>(tests.size());
      continue;
    }
    auto compiled = compile_document(options, schema);
    for (json::ValueRef test : tests.items()) {
      const std::string_view test_description = test.find("description")->as_string();
      const bool expected = test.find("valid")->as_bool();
      const std::string problems =
          compiled.ok() ? check_instance(compiled.value(), *test.find("data"), expected)
                        : " schema did not compile: " + compiled.error()->message();
      const Deviation* d = find_deviation(folder, file, group_description, test_description);
      if (d) met[d] = met[d] || !problems.empty();
      if (problems.empty()) {
        ++counts.passed;
      } else if (d) {
        ++counts.deviations;
        std::printf("  listed deviation %s/%s: %.*s / %.*s: %.*s\n", folder.c_str(),
                    file.c_str(), static_cast<int>(group_description.size()),
                    group_description.data(), static_cast<int>(test_description.size()),
                    test_description.data(), static_cast<int>(d->reason.size()),
                    d->reason.data());
      } else {
        ++counts.failed;
        std::printf("  failed %s/%s: %.*s / %.*s (expected %s):%s\n", folder.c_str(),
                    file.c_str(), static_cast<int>(group_description.size()),
                    group_description.data(), static_cast<int>(test_description.size()),
                    test_description.data(), expected ? "valid" : "invalid", problems.c_str());
      }
    }
  }
  return counts;
}

// The .json files directly inside `dir`, sorted.
std::vector<fs::path> json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void print_line(const std::string& label, const Counts& c) {
  std::printf("JSON-Schema-Test-Suite %s: %d passed, %d failed, %d skipped, %d listed deviations\n",
              label.c_str(), c.passed, c.failed, c.skipped, c.deviations);
}

class SuiteTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SuiteTest, Draft) {
  const std::string folder = GetParam();
  const fs::path dir = suite_dir() / "tests" / folder;
  if (!fs::is_directory(dir)) {
    GTEST_SKIP() << "JSON Schema Test Suite not found at " << dir
                 << " (expected ../shared/jsonschema-test-suite beside the project)";
  }
  ValidatorOptions defaults;
  defaults.set_draft(draft_of_folder(folder));
  defaults.set_retriever(base::Ref<const referencing::ResourceRetriever>(
      new RemotesRetriever(suite_dir() / "remotes")));
  ValidatorOptions asserting = defaults;
  asserting.set_validate_formats(true);

  struct FileSet {
    std::vector<fs::path> files;
    Counts counts;
  };
  FileSet required{json_files(dir), {}};
  FileSet optional{json_files(dir / "optional"), {}};
  for (const fs::path& path : json_files(dir / "optional" / "format")) {
    optional.files.push_back(path);
  }

  std::map<const Deviation*, bool> met;
  std::vector<std::string> file_lines;
  for (FileSet* part : {&required, &optional}) {
    for (const fs::path& path : part->files) {
      const std::string file = fs::relative(path, dir).generic_string();
      const bool formats =
          file.starts_with("optional/format/") || file == "optional/format-assertion.json";
      Counts c = run_file(path, folder, file, formats ? asserting : defaults, met);
      part->counts += c;
      if (c.failed > 0) {
        file_lines.push_back("JSON-Schema-Test-Suite " + folder + "/" + file + ": " +
                             std::to_string(c.passed) + " passed, " + std::to_string(c.failed) +
                             " failed");
        ADD_FAILURE() << folder << "/" << file << " has " << c.failed << " unexpected failures";
      }
    }
  }
  print_line(folder, required.counts);
  print_line(folder + " optional", optional.counts);
  for (const std::string& line : file_lines) std::printf("%s\n", line.c_str());
  for (const auto& [d, occurred] : met) {
    if (!occurred) {
      ADD_FAILURE() << "listed deviation no longer occurs: " << folder << "/" << d->file << ": "
                    << d->group << " / " << d->test;
    }
  }
}

// Every listed deviation names a case of some draft's files.
TEST(SuiteDeviations, EachNamesACase) {
  const fs::path tests = suite_dir() / "tests";
  if (!fs::is_directory(tests)) GTEST_SKIP() << "JSON Schema Test Suite not found at " << tests;
  for (const Deviation& d : deviations()) {
    bool found = false;
    for (const char* folder : {"draft4", "draft6", "draft7", "draft2019-09", "draft2020-12"}) {
      if (d.draft != "*" && d.draft != folder) continue;
      std::string text;
      if (!quorvela::testing::read_file(tests / folder / std::string(d.file), text)) continue;
      auto parsed = json::parse(text);
      if (!parsed.ok()) continue;
      for (json::ValueRef group : parsed.value().items()) {
        if (group.find("description")->as_string() != d.group) continue;
        for (json::ValueRef test : group.find("tests")->items()) {
          if (d.test == "*" || test.find("description")->as_string() == d.test) found = true;
        }
      }
    }
    EXPECT_TRUE(found) << "no such case: " << d.file << ": " << d.group << " / " << d.test;
    EXPECT_FALSE(d.rule.empty() || d.reason.empty()) << d.file << ": " << d.test;
  }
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
