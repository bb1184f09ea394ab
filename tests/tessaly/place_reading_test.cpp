// Places read once, by one set of rules, wherever the reading starts: every reference resolved in
// the resource it is read in, a pointer written otherwise than canonically naming the same place,
// and a negated subschema of a set's member answering as it would moved into a definition of its
// own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "object_keywords_util.h"
#include "support/shared_data.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;

// The shared files of schemas inside a resource whose relative identifier has a folder: each
// holds a schema, a value and what it should give. Every operation accepts the value, and trace
// counts it at most once on each side of every line (a reference inside the resource that missed
// its place counted the place twice, or ran a pointer ring to the depth bound).
TEST(PlaceReading, ReferencesInsideAResourceWithAFolderFindTheirPlaces) {
  const std::filesystem::path dir =
      quorvela::testing::shared_dir() / "repro/one-reading-of-places";
  for (const char* name : {"folder-id-twice", "folder-id-ring", "folder-id-ring-root"}) {
    SCOPED_TRACE(name);
    std::string text;
    if (!quorvela::testing::read_file(dir / (std::string(name) + ".json"), text)) {
      GTEST_SKIP() << "shared data absent: " << dir << " (the shared folder beside the project)";
    }
    const json::Value file = parse(text);
    const json::Value schema = file.share(*file.find("schema"));
    const json::Value value = file.share(*file.find("value"));
    auto compiled = compile_document(draft_2020(), schema);
    ASSERT_TRUE(compiled.ok()) << compiled.error()->message();
    const CompiledValidator& v = compiled.value();
    EXPECT_EQ(verdicts_of(v, value), std::vector<bool>(5, true));
    for (const auto& [location, side] : sides_of(v, value)) {
      EXPECT_LE(side.first, 1) << location;
      EXPECT_LE(side.second, 1) << location;
    }
    if (std::string(name) == "folder-id-twice") {
      EXPECT_EQ(sides_of(v, value)["/$defs/d0/allOf/0/type"], std::make_pair(1, 0));
    }
  }
}

}  // namespace
}  // namespace quorvela::tessaly
