/*
 * Checks how schema locations and instance paths turn into JSON Pointer text, and when two results
 * hold the same stored text rather than equal text. The tests build on one another: escaping one
 * segment, joining segments onto a Location, keeping a position with a text, converting
 * InstancePath chains, and joining evaluation paths through references. EXPECT_EQ on locations
 * compares what they read, while shares_text_with asks for identity, so a change that rebuilds a
 * text can keep the former passing and still break the latter.
 */
#include "tessaly/paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quorvela::tessaly {
namespace {

TEST(PointerSegments, Escaping) {
  struct Case {
    const char* segment;
    const char* want;
  };
  // Each input character is escaped once. In "/~1" the slash becomes "~1", the tilde "~0" and the
  // digit stays, giving "~1~01"; replacing slashes first and tildes afterwards would escape the
  // new tildes too.
  const Case cases[] = {
      {"plain", "plain"}, {"a/b", "a~1b"}, {"m~n", "m~0n"}, {"~/", "~0~1"},
      {"/~1", "~1~01"},   {"", ""},        {"~~", "~0~0"},
  };
  for (const auto& c : cases) {
    // The starting text must survive: the function appends to it, adds no separator and leaves the
    // slashes already there unescaped.
    std::string out = "/x/";
    push_escaped_pointer_segment(out, c.segment);
    EXPECT_EQ(out, std::string("/x/") + c.want) << c.segment;
    // The size is that of the escaped form, so "a/b" counts 4, not 3.
    EXPECT_EQ(escaped_pointer_segment_size(c.segment), std::string(c.want).size()) << c.segment;
  }
}

TEST(Locations, JoinAndShare) {
  const Location& root = Location::root();
  EXPECT_TRUE(root.is_root());
  EXPECT_EQ(root.text(), "");
  EXPECT_TRUE(Location().shares_text_with(root));
  EXPECT_TRUE(Location::from_text("").shares_text_with(root));

  const Location properties = location_join(root, "properties");
  EXPECT_EQ(properties, "/properties");
  EXPECT_EQ(location_join(properties, "a/b"), "/properties/a~1b");
  // An empty name is still a segment; the trailing slash tells the member "" apart from its
  // parent.
  EXPECT_EQ(location_join(properties, ""), "/properties/");
  EXPECT_EQ(location_join_index(properties, 12), "/properties/12");
  // The largest unsigned 64-bit value, 20 digits long, must print in full.
  EXPECT_EQ(location_join_index(root, 18446744073709551615ull), "/18446744073709551615");
  EXPECT_TRUE(location_join_index(root, 7).shares_text_with(root_index_location(7)));

  // Joining texts: an empty side gives the other side itself.
  EXPECT_TRUE(join_locations(properties, root).shares_text_with(properties));
  EXPECT_TRUE(join_locations(root, properties).shares_text_with(properties));
  // The second side is pointer text already, so its slash stays a separator, whereas location_join
  // above escaped the one in "a/b".
  EXPECT_EQ(join_locations(properties, Location::from_text("/a/b")), "/properties/a/b");
}

TEST(Locations, EqualityAndHashFollowTheText) {
  const Location a = location_join(location_join(Location::root(), "items"), "0");
  const Location b = Location::from_text("/items/0");
  EXPECT_FALSE(a.shares_text_with(b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  // The hash must be that of the plain bytes, since a search by string_view finds an entry only if
  // text and Location hash alike.
  EXPECT_EQ(a.hash(), base::hash_bytes("/items/0"));
  EXPECT_NE(a, Location::from_text("/items/1"));
  EXPECT_EQ(std::hash<Location>()(a), a.hash());

  // Maps keyed by Location can be searched with a plain text.
  std::unordered_map<Location, int, LocationHash, LocationEq> map;
  map.emplace(a, 1);
  map.emplace(Location::from_text("/type"), 2);
  EXPECT_EQ(map.at(b), 1);
  auto it = map.find(std::string_view("/type"));
  ASSERT_NE(it, map.end());
  EXPECT_EQ(it->second, 2);
  EXPECT_EQ(map.find(std::string_view("/nope")), map.end());
}

// A position kept with a text is read back, in one compare, only for the table's own tag and
// below the size asked: a tag just above or below, the ends of the tag range, a position at or
// past the size and a text never kept all read as none.
TEST(Locations, AKeptPositionIsReadForItsTagBelowTheSize) {
  struct Case {
    std::uint32_t kept_tag;
    std::uint32_t kept_at;
    std::uint32_t tag;
    std::uint32_t size;
    std::optional<std::uint32_t> want;
  };
  constexpr std::uint32_t kMax = UINT32_MAX;
  // Position 3 is below size 4 and is returned; 4 equals the size and reads as none. With both
  // tags at the maximum, kMax - 1 is the highest position that can be read.
  const Case cases[] = {
      {7, 3, 7, 4, 3},
      {7, 0, 7, 1, 0},
      {7, 4, 7, 4, std::nullopt},
      {7, 9, 7, 4, std::nullopt},
      {6, 3, 7, 4, std::nullopt},
      {8, 3, 7, 4, std::nullopt},
      {1, 0, kMax, kMax, std::nullopt},
      {kMax, 0, 1, kMax, std::nullopt},
      {kMax, kMax - 1, kMax, kMax, kMax - 1},
      {kMax, kMax, kMax, kMax, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh Location per row is needed: one reused across rows would still hold the previous
    // row's position at the "never kept" check.
    const Location location = Location::from_text("/properties/a/type");
    EXPECT_EQ(location.kept_position_below(c.tag, c.size), std::nullopt) << "never kept";
    location.keep_position(c.kept_tag, c.kept_at);
    EXPECT_EQ(location.kept_position_below(c.tag, c.size), c.want)
        << "kept " << c.kept_tag << ":" << c.kept_at << ", asked " << c.tag << " below " << c.size;
    // A copy shares what was kept.
    EXPECT_EQ(Location(location).kept_position_below(c.tag, c.size), c.want);
  }
}

TEST(InstancePaths, ToLocation) {
  const InstancePath root;
  EXPECT_TRUE(path_to_location(root).shares_text_with(Location::root()));

  const InstancePath third = root.push_index(3);
  const Location l3 = path_to_location(third);
  EXPECT_EQ(l3, "/3");
  EXPECT_TRUE(l3.shares_text_with(path_to_location(third)));  // shared, not rebuilt

  // Directly under the root, index 15 still comes from the shared texts; 16 is built anew on each
  // conversion, so two results are equal but not shared.
  const InstancePath fifteen = root.push_index(15);
  EXPECT_TRUE(path_to_location(fifteen).shares_text_with(root_index_location(15)));
  const InstancePath sixteen = root.push_index(16);
  EXPECT_EQ(path_to_location(sixteen), "/16");
  EXPECT_FALSE(path_to_location(sixteen).shares_text_with(path_to_location(sixteen)));

  const InstancePath items = root.push_name("items");
  const InstancePath item0 = items.push_index(0);
  const InstancePath x = item0.push_name("x");
  EXPECT_EQ(path_to_location(x), "/items/0/x");
  EXPECT_EQ(x.depth(), 3u);

  EXPECT_EQ(path_to_location(root.push_name("a/b")), "/a~1b");
  EXPECT_EQ(path_to_location(root.push_name("m~n")), "/m~0n");
  EXPECT_EQ(path_to_location(root.push_name("")), "/");

  // A name segment that owns its text, and an index under a name (never shared).
  const InstancePath owned = items.push_owned_name(std::string("built ~/ here"));
  // Only the tilde and slash change; spaces stay as they are.
  EXPECT_EQ(path_to_location(owned), "/items/built ~0~1 here");
  EXPECT_EQ(path_to_location(items.push_index(2).push_index(10)), "/items/2/10");
}

TEST(InstancePaths, SharedLocationsAreBuiltOnceAcrossThreads) {
  // Sized before the threads start, so each writes its own element without a lock and nothing
  // reallocates.
  std::vector<Location> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] { got[t] = root_index_location(5); });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < 8; ++t) EXPECT_TRUE(got[t].shares_text_with(got[0]));
  EXPECT_EQ(got[0], "/5");
}

TEST(EvaluationPaths, ThroughReferences) {
  const Location relative = Location::from_text("/properties/next/$ref");
  const Location target = Location::from_text("/definitions/node");
  const EvaluationScope scope(relative, target, nullptr);
  EXPECT_EQ(scope.evaluation_path(), "/properties/next/$ref");

  const Location type = Location::from_text("/definitions/node/type");
  // The target's text is cut from the front of the keyword's location and the rest, "/type",
  // follows the scope's path.
  EXPECT_EQ(keyword_evaluation_path(scope, type), "/properties/next/$ref/type");
  // The target itself leaves nothing to append.
  EXPECT_EQ(keyword_evaluation_path(scope, target), "/properties/next/$ref");
  // A keyword outside the target keeps its whole location as suffix.
  EXPECT_EQ(keyword_evaluation_path(scope, Location::from_text("/other")),
            "/properties/next/$ref/other");

  // Deferred: joined when first read, then kept.
  EvaluationPath deferred = deferred_evaluation_path(&scope, type);
  EXPECT_EQ(deferred.state(), EvaluationPath::State::Deferred);
  const Location first = deferred.resolve(type);
  EXPECT_EQ(first, "/properties/next/$ref/type");
  EXPECT_EQ(deferred.state(), EvaluationPath::State::Ready);
  EXPECT_TRUE(deferred.resolve(type).shares_text_with(first));

  // Outside any reference the schema path serves.
  EvaluationPath absent = deferred_evaluation_path(nullptr, type);
  EXPECT_TRUE(absent.is_absent());
  EXPECT_TRUE(absent.resolve(type).shares_text_with(type));
  EvaluationPath ready = EvaluationPath::ready(Location::from_text("/x"));
  // A ready path ignores the schema path passed in.
  EXPECT_EQ(ready.resolve(type), "/x");

  // A nested scope follows its parent's path.
  const Location inner_relative = Location::from_text("/items/$ref");
  const Location inner_target = Location::from_text("/definitions/leaf");
  // Passing the outer scope as parent puts its path in front of this reference's own relative
  // location.
  const EvaluationScope inner(inner_relative, inner_target, &scope);
  EXPECT_EQ(inner.evaluation_path(), "/properties/next/$ref/items/$ref");
  EXPECT_TRUE(inner.evaluation_path().shares_text_with(inner.evaluation_path()));
  // Only the innermost target is cut off, leaving "/minimum" to append.
  EXPECT_EQ(keyword_evaluation_path(inner, Location::from_text("/definitions/leaf/minimum")),
            "/properties/next/$ref/items/$ref/minimum");
}

}  // namespace
}  // namespace quorvela::tessaly
