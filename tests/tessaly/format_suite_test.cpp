// The format files of the JSON Schema Test Suite run through the validator: every group of
// tests/<draft>/optional/format/*.json compiled with formats asserted, and tests/<draft>/format.json
// with the draft's own default (asserted up to draft 7, annotation only later). Each instance must
// give the expected validity through is_valid, validate and trace alike. Cases where our checks
// deliberately differ from the suite are listed below with their reasons and reported, not hidden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "shared_data.h"
#include "tessaly/compiler.h"
#include "tessaly/options.h"

namespace quorvela::tessaly {
namespace {

namespace fs = std::filesystem;
using referencing::Draft;

// (format, the instance string) -> why our answer differs from the suite's, in every draft.
const std::map<std::pair<std::string_view, std::string_view>, std::string_view>& deviations() {
  // Built once, on first use. The keys and reasons are views of string literals, which live as
  // long as the program; text built at run time could not be stored this way. An entry excuses one
  // exact string under one format, so other disagreements of that format still fail.
  static const std::map<std::pair<std::string_view, std::string_view>, std::string_view> list = {
      {{"duration", "P1WT1H"},
       "a week count may be followed by a time part; only other date components are refused "
       "beside weeks"},
      {{"uri-template", "a'b"},
       "the apostrophe is not a literal character of RFC 6570 section 2.1, and our template "
       "rules list it among the invalid literal bytes"},
      {{"hostname", "XN--aa---o47jg78q"},
       "the \"hostname\" check treats only the lower-case prefix \"xn--\" as an A-label; upper "
       "case is plain letters, digits and hyphens"},
      {{"regex", "(?P<name>x)"},
       "the pattern dialect also accepts what both regex engines share beyond ECMA-262: named "
       "groups written (?P<name>...)"},
      {{"regex", "(?i)abc"},
       "the pattern dialect also accepts the inline flags (?ims-ims) that both engines share"},
      {{"regex", "(?ims)abc"},
       "the pattern dialect also accepts the inline flags (?ims-ims) that both engines share"},
  };
  return list;
}

// "draft2020-12" is reached by falling through, as any unlisted name would be, so a further folder
// needs a line of its own here.
Draft draft_of_folder(std::string_view folder) {
  if (folder == "draft4") return Draft::Draft4;
  if (folder == "draft6") return Draft::Draft6;
  if (folder == "draft7") return Draft::Draft7;
  if (folder == "draft2019-09") return Draft::Draft201909;
  return Draft::Draft202012;
}

// Totals for one draft over all its files. A disagreement that is not listed adds to neither
// number, because it is reported as a failure.
struct Counts {
  int passed = 0;
  int deviations = 0;
};

// Problems of the three operations against the expected validity; empty when they agree.
std::string check_instance(const CompiledValidator& v, json::ValueRef instance, bool expected) {
  // The three operations are compared one by one, so the text names each one that disagrees and
  // not just the first.
  std::string problems;
  if (v.is_valid(instance) != expected) problems += " is_valid disagrees;";
  // validate returns an error or null, so null stands for valid here.
  if ((v.validate(instance) == nullptr) != expected) problems += " validate disagrees;";
  if (v.trace(instance, [](const TraceEvent&) {}) != expected) problems += " trace disagrees;";
  return problems;
}

// Returns void because the ASSERT macros need it. A failed ASSERT ends only this file's run; the
// caller goes on to the next file, and counts and seen keep adding up across files.
void run_file(const fs::path& path, std::string_view folder, const ValidatorOptions& options,
              Counts& counts, std::set<std::string>& seen) {
  std::string text;
  ASSERT_TRUE(testing::read_file(path, text)) << path;
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.ok()) << path << ": " << parsed.error().message();
  for (json::ValueRef group : parsed->items()) {
    // Relies on the layout of the suite: each group has "schema" and "tests", and each test has
    // "data" and "valid".
    const json::Value schema = parsed->share(*group.find("schema"));
    auto compiled = compile_document(options, schema);
    ASSERT_TRUE(compiled.ok()) << path << ": " << compiled.error()->message();
    const auto format = schema.find("format");
    // The name serves the deviation lookup and the failure message; the verdicts do not depend on
    // it.
    const std::string_view name = format && format->is_string() ? format->as_string() : "";
    for (json::ValueRef test : group.find("tests")->items()) {
      const json::ValueRef data = *test.find("data");
      const bool expected = test.find("valid")->as_bool();
      const std::string problems = check_instance(*compiled, data, expected);
      if (problems.empty()) {
        ++counts.passed;
        continue;
      }
      // The list is keyed by strings, so a disagreement on any other type of instance cannot be
      // excused. It is consulted only after a disagreement, so an entry that no longer applies
      // goes unnoticed.
      if (data.is_string()) {
        auto it = deviations().find({name, data.as_string()});
        if (it != deviations().end()) {
          ++counts.deviations;
          // The counter rises at each occurrence, while the set keeps one copy of each text, in
          // sorted order for printing.
          seen.insert(std::string(name) + " \"" + std::string(data.as_string()) +
                      "\": " + std::string(it->second));
          continue;
        }
      }
      // Does not stop the run, so one pass shows every unlisted disagreement in the file.
      ADD_FAILURE() << folder << "/" << path.filename().string() << " \"" << name << "\" "
                    << test.find("description")->as_string() << ": expected "
                    << (expected ? "valid" : "invalid") << ";" << problems;
    }
  }
}

class FormatSuite : public ::testing::TestWithParam<const char*> {};

TEST_P(FormatSuite, Draft) {
  const std::string folder = GetParam();
  const fs::path dir = testing::shared_dir() / "jsonschema-test-suite" / "tests" / folder;
  // The suite is external data; where its folder is absent, the draft is reported as skipped and
  // not as failed.
  if (!fs::is_directory(dir)) {
    GTEST_SKIP() << "JSON Schema Test Suite not found at " << dir;
  }
  // The optional files expect formats to be checked in every draft, so assertion is forced for
  // them. by_draft leaves the option unset, because format.json tests the default itself.
  ValidatorOptions asserting;
  asserting.set_draft(draft_of_folder(folder)).set_validate_formats(true);
  ValidatorOptions by_draft;
  by_draft.set_draft(draft_of_folder(folder));

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir / "optional" / "format")) {
    files.push_back(entry.path());
  }
  // A directory iterator gives entries in no specified order; sorting keeps the order of runs and
  // messages the same everywhere.
  std::sort(files.begin(), files.end());
  Counts counts;
  std::set<std::string> seen;
  for (const fs::path& path : files) run_file(path, folder, asserting, counts, seen);
  run_file(dir / "format.json", folder, by_draft, counts, seen);

  // Printed for the reader only: no expected totals are asserted.
  std::printf("%s: %d passed, %d listed deviations\n", folder.c_str(), counts.passed,
              counts.deviations);
  for (const std::string& d : seen) std::printf("  deviation: %s\n", d.c_str());
}

INSTANTIATE_TEST_SUITE_P(OptionalFormat, FormatSuite,
                         ::testing::Values("draft4", "draft6", "draft7", "draft2019-09",
                                           "draft2020-12"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "draft2019-09" becomes "draft2019_09". The parameter itself
                           // keeps its hyphen, since it is also the folder name.
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace quorvela::tessaly
