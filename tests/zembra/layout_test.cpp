// Layouts read exactly the maps they were made from, whatever runs they share with other layouts
// of the same load; descriptors count apart from each other and read zeros until they count.
#include "zembra/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace quorvela::zembra {
namespace {

using testing::parse;

// Every slot in order: location, kind, side and counters (of a map or of counted slots).
template <typename Map>
std::vector<std::string> listing(const Map& map) {
  std::vector<std::string> out;
  for (const auto& e : map.entries()) {
    out.push_back(std::string(e.location.text()) + " " +
                  std::to_string(static_cast<int>(e.slot.kind)) + "/" +
                  std::to_string(e.slot.side) + " " + std::to_string(e.slot.valid) + "/" +
                  std::to_string(e.slot.invalid) + "/" + std::to_string(e.slot.skipped));
  }
  return out;
}

KeywordCoverageMap built(const json::Value& root, Draft draft, TargetWalks* walks) {
  KeywordCoverageMap map;
  VisitedTargets visited;
  if (walks != nullptr) walks->keep(root);
  (void)build_keyword_coverage_map(root, root, draft, visited, Location::root(), map, nullptr,
                                   walks);
  propagate_impossible_sides(map);
  return map;
}

// Roots that reach the same components in other orders (a component whose targets another root
// walked first comes out without them in between), with other edits, and with the same
// locations under other kinds and sides: each shared layout reads the map it was made from.
// Returns the runs stored.
std::size_t expect_shared_layouts_read_their_maps(SlotRuns& runs) {
  const char* roots[] = {
      R"({"properties": {"a": {"$ref": "#/definitions/A"}}, "definitions": {
          "A": {"properties": {"b": {"$ref": "#/definitions/B"}, "n": {"type": "integer"}}},
          "B": {"items": {"$ref": "#/definitions/A"}, "minItems": 0}}})",
      R"({"allOf": [{"$ref": "#/definitions/B"}, {"$ref": "#/definitions/A"}], "definitions": {
          "A": {"properties": {"b": {"$ref": "#/definitions/B"}, "n": {"type": "integer"}}},
          "B": {"items": {"$ref": "#/definitions/A"}, "minItems": 0}}})",
      R"({"$ref": "#/definitions/A", "definitions": {
          "A": {"properties": {"b": {"$ref": "#/definitions/B"}, "n": {"type": "string"}}},
          "B": {"type": "array"}}})",
      R"({"$ref": "#/definitions/N", "definitions": {
          "N": {"not": {"$ref": "#/definitions/T"}}, "T": {}}})",
      R"({"$ref": "#/definitions/N", "definitions": {
          "N": {"not": {"$ref": "#/definitions/T"}}, "T": {"type": "string"}}})",
      R"({"properties": {"x": {"enum": [1, 2]}, "y": {"$ref": "#/components/schemas/C"}},
          "components": {"schemas": {"C": {"type": ["string", "null"],
                                            "additionalProperties": true}}}})",
      R"({"items": {"$ref": "#/components/schemas/C"},
          "components": {"schemas": {"C": {"type": ["string", "null"],
                                            "additionalProperties": true}}}})",
      "{}",
  };
  TargetWalks walks;
  std::vector<KeywordCoverageMap> maps;
  std::vector<SlotLayout> layouts;
  std::size_t total = 0;
  for (const char* text : roots) {
    const json::Value root = parse(text);
    maps.push_back(built(root, Draft::Draft4, &walks));
    // The same slots with one side changed, and with one kind changed: never the same run.
    KeywordCoverageMap sided = maps.back();
    KeywordCoverageMap kinded = maps.back();
    if (!sided.empty()) {
      KeywordSlot& s = sided.entries().front().slot;
      s.side = s.side == 1 ? 0 : 1;
      KeywordSlot& k = kinded.entries().back().slot;
      k.kind = k.kind == SlotKind::Schema ? SlotKind::Keyword : SlotKind::Schema;
    }
    maps.push_back(std::move(sided));
    maps.push_back(std::move(kinded));
  }
  for (const KeywordCoverageMap& map : maps) {
    layouts.push_back(runs.layout_of(map));
    total += map.size();
  }
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const CountedSlots shared(&layouts[i]);
    EXPECT_EQ(shared.size(), maps[i].size());
    EXPECT_EQ(listing(shared), listing(maps[i])) << roots[i / 3] << " variant " << i % 3;
    const SlotLayout alone = SlotLayout::of(maps[i]);
    EXPECT_EQ(listing(CountedSlots(&alone)), listing(maps[i]));
    EXPECT_FALSE(alone.shares_store_with(layouts[i]));
  }
  EXPECT_TRUE(layouts[0].shares_store_with(layouts[1]));
  // The components the roots have in common are stored once.
  EXPECT_LT(runs.stored_slots(), total);
  return runs.stored_runs();
}

TEST(SlotRuns, SharedLayoutsReadTheMapsBuiltAlone) {
  SlotRuns runs;
  expect_shared_layouts_read_their_maps(runs);
}

// Runs are filed by a hash of their slots; when every run has the same hash, different runs
// (other locations, sides or kinds at the same positions) must still be stored apart, and equal
// runs still shared, as many as with the real hash.
TEST(SlotRuns, RunsOfOneHashAreToldApartSlotBySlot) {
  SlotRuns hashed;
  SlotRuns colliding([](std::span<const KeywordCoverageMap::Entry>) noexcept {
    return std::uint64_t{42};
  });
  const std::size_t stored = expect_shared_layouts_read_their_maps(hashed);
  EXPECT_EQ(expect_shared_layouts_read_their_maps(colliding), stored);
  EXPECT_EQ(colliding.stored_slots(), hashed.stored_slots());
}

// Sibling credits read from slots alone, in any order: a schema credits the keywords beneath it
// that cannot fail, in the fixed order of those keywords however the slots stand; a keyword that
// can fail, a keyword not among them, and a slot whose parent is not a slot credit nothing; only
// a first member flags its array.
TEST(SiblingCredits, FollowTheKeywordOrderWhereverTheSlotsStand) {
  constexpr auto kAlways = static_cast<std::uint8_t>(ImpossibleSide::InvalidImpossible);
  constexpr auto kEither = static_cast<std::uint8_t>(ImpossibleSide::Neither);
  struct Slot {
    std::string_view text;
    SlotKind kind;
    std::uint8_t side;
  };
  const std::vector<Slot> slots = {
      {"/properties", SlotKind::Keyword, kAlways},
      {"/enum/1", SlotKind::Member, kEither},
      {"/uniqueItems", SlotKind::Keyword, kEither},
      {"", SlotKind::Schema, kEither},
      {"/enum/0", SlotKind::Member, kEither},
      {"/additionalProperties", SlotKind::Keyword, kAlways},
      {"/enum", SlotKind::Keyword, kEither},
      {"/minimum", SlotKind::Keyword, kAlways},
      {"/gone/additionalItems", SlotKind::Keyword, kAlways},
      {"/gone/0", SlotKind::Member, kEither},
      {"/allOf", SlotKind::Keyword, kAlways},
  };
  const SiblingCredits credits = index_sibling_credits_of(
      slots.size(), [&](std::size_t i) { return slots[i].text; },
      [&](std::size_t i) { return slots[i].kind; }, [&](std::size_t i) { return slots[i].side; },
      [&](std::string_view text) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < slots.size(); ++i) {
          if (slots[i].text == text) return i;
        }
        return std::nullopt;
      });
  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::vector<std::string_view> texts;
    for (std::uint32_t c : credits.credits(i)) texts.push_back(slots[c].text);
    const std::vector<std::string_view> expected =
        slots[i].text.empty()
            ? std::vector<std::string_view>{"/additionalProperties", "/allOf", "/properties"}
            : std::vector<std::string_view>{};
    EXPECT_EQ(texts, expected) << slots[i].text;
    EXPECT_EQ(credits.has_members(i), slots[i].text == "/enum") << slots[i].text;
  }
}

// The index a layout builds for tracing finds every slot at its place in the order, and gives the
// same sibling credits and member flags as the map's own.
TEST(SlotRuns, IndexAgreesWithTheMap) {
  const json::Value root = parse(R"({"properties": {"a": {"$ref": "#/definitions/A"},
      "t": {"type": ["integer", "string"], "enum": ["x", 1]}},
      "additionalProperties": true, "uniqueItems": true,
      "definitions": {"A": {"properties": {}, "enum": [1], "additionalProperties": true}}})");
  KeywordCoverageMap map = built(root, Draft::Draft202012, nullptr);
  map.index_sibling_credits();
  SlotRuns runs;
  const SlotLayout layout = runs.layout_of(map);
  EXPECT_GT(layout.runs().size(), 1u);
  const SlotIndex& index = layout.index();
  ASSERT_EQ(index.size(), map.size());
  std::size_t i = 0;
  for (const auto& e : map.entries()) {
    EXPECT_EQ(index.index_of(e.location.text(), e.location.hash()), std::optional<std::size_t>(i));
    EXPECT_EQ(index.location(i), e.location);
    EXPECT_EQ(index.kind(i), e.slot.kind);
    EXPECT_EQ(index.side(i), e.slot.side);
    EXPECT_EQ(index.has_members(i), map.has_members(i)) << e.location.text();
    const auto credits = index.sibling_credits(i);
    const auto expected = map.sibling_credits(i);
    EXPECT_EQ(std::vector<std::uint32_t>(credits.begin(), credits.end()),
              std::vector<std::uint32_t>(expected.begin(), expected.end()))
        << e.location.text();
    ++i;
  }
  EXPECT_FALSE(index.index_of("/nowhere", base::hash_bytes("/nowhere")).has_value());
  // What both give: a schema credits the keywords beneath it that cannot fail, in the fixed
  // order of those keywords whatever order they were written in, and only a keyword over an
  // array has members.
  const auto credited = [&](std::string_view text) {
    std::vector<std::string> out;
    const auto at = index.index_of(text, base::hash_bytes(text));
    if (!at) return out;
    for (std::uint32_t c : index.sibling_credits(*at)) out.emplace_back(index.location(c).text());
    return out;
  };
  EXPECT_EQ(credited("/definitions/A"),
            (std::vector<std::string>{"/definitions/A/additionalProperties",
                                      "/definitions/A/properties"}));
  EXPECT_EQ(credited(""), std::vector<std::string>{"/additionalProperties"});
  EXPECT_TRUE(credited("/properties/t").empty());
  for (std::size_t p = 0; p < index.size(); ++p) {
    const std::string_view text = index.location(p).text();
    EXPECT_EQ(index.has_members(p), text.ends_with("/enum") || text == "/properties/t/type")
        << text;
  }
  // Members found by their place in the order are the ones found by location.
  for (std::size_t p = 0; p < index.size(); ++p) {
    const std::size_t n = index.members_in_order(p);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ(index.location(p - n + k).text(),
                std::string(index.location(p).text()) + "/" + std::to_string(k));
    }
  }
  for (const char* keyword : {"/properties/t/enum", "/properties/t/type", "/definitions/A/enum"}) {
    const auto at = index.index_of(keyword, base::hash_bytes(keyword));
    ASSERT_TRUE(at.has_value()) << keyword;
    EXPECT_EQ(index.members_in_order(*at), std::string_view(keyword).ends_with("A/enum") ? 1u : 2u)
        << keyword;
  }
}

// A trace looks a location up by the position kept with its text after the first lookup. The
// position is the one of the index asked: a text that two indexes hold at different places, or
// that one lacks, answers each as a lookup by text does, however the lookups alternate.
TEST(SlotRuns, APositionKeptWithATextAnswersForItsOwnIndexOnly) {
  const json::Value first = parse(R"({"properties": {"a": {"type": "string"}}})");
  const json::Value second = parse(R"({"required": ["b"], "minProperties": 1,
      "properties": {"b": {}, "a": {"type": "string", "minLength": 1}}})");
  SlotRuns runs;
  const SlotLayout one = runs.layout_of(built(first, Draft::Draft202012, nullptr));
  const SlotLayout two = runs.layout_of(built(second, Draft::Draft202012, nullptr));
  const std::string_view shared = "/properties/a/type";
  const std::string_view only_two = "/properties/a/minLength";
  const auto by_text = [](const SlotLayout& layout, std::string_view text) {
    return layout.index().index_of(text, base::hash_bytes(text));
  };
  ASSERT_TRUE(by_text(one, shared).has_value());
  ASSERT_TRUE(by_text(two, shared).has_value());
  ASSERT_NE(by_text(one, shared), by_text(two, shared));
  ASSERT_FALSE(by_text(one, only_two).has_value());
  // Locations of their own, as a compiled schema's keywords hold, and a copy of one.
  const Location a = Location::from_text(shared);
  const Location a_copy = a;
  const Location b = Location::from_text(only_two);
  for (int round = 0; round < 3; ++round) {
    for (const SlotLayout* layout : {&one, &two, &one}) {
      EXPECT_EQ(layout->index().index_of(a), by_text(*layout, shared));
      EXPECT_EQ(layout->index().index_of(a_copy), by_text(*layout, shared));
      EXPECT_EQ(layout->index().index_of(b), by_text(*layout, only_two));
    }
  }
}

// A tag is handed out once; once all 2^32 - 1 are spent, an index gets tag 0, the tag every text's
// word reads as before its first lookup (position 0). Such an index keeps nothing and trusts
// nothing kept: every text, never looked up or kept by another index at a position past its end,
// at another text's or at one it lacks, answers as a lookup by text does, and what the other index
// kept stays kept for it.
TEST(SlotRuns, AnIndexMadeOnceTagsAreSpentKeepsNoPositionAndTrustsNone) {
  const json::Value first = parse(R"({"required": ["a"], "minProperties": 1,
      "properties": {"a": {"type": "string"}, "b": {"minimum": 1}, "c": {"maxLength": 3},
                     "d": {"pattern": "x", "minLength": 1}}})");
  const json::Value second = parse(R"({"properties": {"d": {"pattern": "x"},
      "a": {"type": "string"}, "e": {"enum": [1]}}})");
  SlotRuns runs;
  const SlotLayout one_layout = runs.layout_of(built(first, Draft::Draft202012, nullptr));
  const SlotLayout two_layout = runs.layout_of(built(second, Draft::Draft202012, nullptr));
  constexpr std::uint32_t kTag = 7;
  const SlotIndex tagged(one_layout, kTag);
  const SlotIndex spent(two_layout, 0);
  const auto by_text = [](const SlotIndex& index, std::string_view text) {
    return index.index_of(text, base::hash_bytes(text));
  };
  std::vector<std::string> texts;
  for (std::size_t p = 0; p < tagged.size(); ++p) texts.emplace_back(tagged.location(p).text());
  for (std::size_t p = 0; p < spent.size(); ++p) {
    if (!by_text(tagged, spent.location(p).text())) texts.emplace_back(spent.location(p).text());
  }
  // The kinds of text a trusted word would answer wrongly: one the spent index holds at another
  // position than the tagged one's, and one it lacks.
  std::size_t elsewhere = 0, lacked = 0;
  for (const std::string& text : texts) {
    const Location never_kept = Location::from_text(text);
    EXPECT_EQ(spent.index_of(never_kept), by_text(spent, text)) << text << " never looked up";
    if (!by_text(tagged, text)) continue;
    const Location location = Location::from_text(text);
    ASSERT_EQ(tagged.index_of(location), by_text(tagged, text)) << text;
    const std::optional<std::uint32_t> kept = location.kept_position(kTag);
    ASSERT_TRUE(kept.has_value()) << text;
    const std::optional<std::size_t> right = by_text(spent, text);
    if (right != std::optional<std::size_t>(*kept)) ++(right ? elsewhere : lacked);
    for (int round = 0; round < 3; ++round) {
      for (const SlotIndex* index : {&spent, &tagged, &spent}) {
        EXPECT_EQ(index->index_of(location), by_text(*index, text))
            << text << " asked of the " << (index == &spent ? "spent" : "tagged") << " index";
      }
    }
    EXPECT_EQ(location.kept_position(kTag), kept) << text;
  }
  EXPECT_GT(elsewhere, 0u);
  EXPECT_GT(lacked, 0u);
}

TEST(CountedSlots, ZerosUntilCountingAndEachDescriptorApart) {
  const json::Value root = parse(R"({"properties": {"a": {"type": "string", "enum": ["x", "y"]}},
                                      "additionalProperties": true})");
  const KeywordCoverageMap map = built(root, Draft::Draft202012, nullptr);
  const SlotLayout layout = SlotLayout::of(map);
  CountedSlots first(&layout);
  CountedSlots second(&layout);

  // Reading builds nothing per descriptor: zero counters, not complete.
  EXPECT_EQ(listing(first), listing(map));
  EXPECT_EQ(first.get("/properties/a/type")->valid, 0u);
  EXPECT_FALSE(first.get("/properties/b").has_value());
  EXPECT_FALSE(first.touched());
  EXPECT_FALSE(first.complete());

  KeywordSlot* type = first.find("/properties/a/type");
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(first.touched());
  EXPECT_EQ(type->kind, SlotKind::Keyword);
  ++type->valid;
  type->first_covered = 5.0;
  KeywordSlot* member = first.find_child(Location::from_text("/properties/a/enum"), std::uint64_t{1});
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->kind, SlotKind::Member);
  ++member->invalid;

  EXPECT_EQ(first.get("/properties/a/type")->valid, 1u);
  EXPECT_EQ(first.get("/properties/a/type")->first_covered, 5.0);
  EXPECT_EQ(first.get("/properties/a/enum/1")->invalid, 1u);
  // The other descriptor of the same layout counted nothing and still reads the layout.
  EXPECT_FALSE(second.touched());
  EXPECT_EQ(listing(second), listing(map));
  // Counts appear in the map's order, at their own slots only.
  std::vector<std::string> expected = listing(map);
  std::size_t i = 0;
  for (const auto& e : map.entries()) {
    if (e.location.text() == "/properties/a/type") {
      expected[i] = "/properties/a/type 0/0 1/0/0";
    } else if (e.location.text() == "/properties/a/enum/1") {
      expected[i] = "/properties/a/enum/1 1/1 0/1/0";
    }
    ++i;
  }
  EXPECT_EQ(listing(first), expected);

  // Uncovered keywords are counted from the counters; complete is the descriptor's own.
  const std::size_t keywords = first.uncovered_keywords();
  EXPECT_GT(keywords, 0u);
  first.set_complete();
  EXPECT_TRUE(first.complete());
  EXPECT_FALSE(second.complete());

  // An empty descriptor reads nothing and finds nothing.
  CountedSlots none;
  EXPECT_EQ(none.size(), 0u);
  EXPECT_FALSE(none.get("").has_value());
  EXPECT_EQ(none.find(""), nullptr);
}

}  // namespace
}  // namespace quorvela::zembra
