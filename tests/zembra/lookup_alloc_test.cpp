// Slot lookups run once per traced keyword: none of them may allocate, present or absent.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/alloc_counter.h"
#include "zembra/layout.h"
#include "zembra/map.h"

namespace quorvela::zembra {
namespace {

// Every Location is made before counting starts, and results are checked only after it stops,
// since building texts or reporting a failed assertion may allocate and would be charged to the
// lookups.
TEST(SlotLookup, AllocatesNothing) {
  auto schema = json::parse(R"({"properties": {"a": {"type": "string", "enum": ["x", "y"]}},
                                "additionalProperties": true})");
  ASSERT_TRUE(schema.ok());
  auto map = prepare_keyword_coverage_map(*schema, Draft::Draft202012, {}, {});
  ASSERT_TRUE(map.ok());
  // The validator holds Locations of its own: equal texts, different objects.
  const Location type = Location::from_text("/properties/a/type");
  const Location absent = Location::from_text("/properties/b/type");
  const Location parent = Location::from_text("/properties/a");
  const Location enum_location = Location::from_text("/properties/a/enum");

  counting = true;
  allocations = 0;
  KeywordSlot* found = map->find(type);
  const KeywordSlot* missing = map->find(absent);
  KeywordSlot* by_text = map->find(std::string_view("/additionalProperties"));
  // The root's text is empty, so joining it with the segment gives "/additionalProperties", the
  // same location as the lookup by text above; both must return the same slot address.
  KeywordSlot* sibling = map->find_child(Location::root(), "additionalProperties");
  // The parent has a slot but no such keyword beneath it, so this covers a miss on a joined
  // location.
  KeywordSlot* no_sibling = map->find_child(parent, "unevaluatedItems");
  // The index 1 stands for "/properties/a/enum/1", the slot of "y"; the explicit std::uint64_t
  // asks for a child by number instead of by name.
  KeywordSlot* member = map->find_child(enum_location, std::uint64_t{1});
  counting = false;

  EXPECT_EQ(allocations, 0u);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(missing, nullptr);
  ASSERT_NE(by_text, nullptr);
  EXPECT_EQ(sibling, by_text);
  EXPECT_EQ(no_sibling, nullptr);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->kind, SlotKind::Member);
}

// A descriptor's map over a shared layout: once it counts, its lookups allocate nothing either.
TEST(SlotLookup, CountedSlotsAllocateNothingOnceCounting) {
  auto schema = json::parse(R"({"properties": {"a": {"type": "string", "enum": ["x", "y"]}},
                                "additionalProperties": true})");
  ASSERT_TRUE(schema.ok());
  auto map = prepare_keyword_coverage_map(*schema, Draft::Draft202012, {}, {});
  ASSERT_TRUE(map.ok());
  const SlotLayout layout = SlotLayout::of(*map);
  CountedSlots slots(&layout);
  // A find on an untouched descriptor makes it start counting, so this is done ahead of the
  // measured window to keep that one-time setup out of the total.
  slots.start_counting();
  const Location type = Location::from_text("/properties/a/type");
  const Location absent = Location::from_text("/properties/b/type");
  const Location enum_location = Location::from_text("/properties/a/enum");

  counting = true;
  allocations = 0;
  // index_of yields an optional position, not a pointer; position 0 is a valid answer, so presence
  // is tested with has_value().
  const auto found = slots.index_of(type);
  const auto missing = slots.index_of(absent);
  KeywordSlot* by_text = slots.find(std::string_view("/additionalProperties"));
  KeywordSlot* sibling = slots.find_child(Location::root(), "additionalProperties");
  KeywordSlot* member = slots.find_child(enum_location, std::uint64_t{1});
  counting = false;

  EXPECT_EQ(allocations, 0u);
  ASSERT_TRUE(found.has_value());
  // The position and the text must lead to the very same counter slot, hence the comparison of
  // addresses instead of contents.
  EXPECT_EQ(&slots.slot(*found), slots.find(std::string_view("/properties/a/type")));
  EXPECT_FALSE(missing.has_value());
  ASSERT_NE(by_text, nullptr);
  EXPECT_EQ(sibling, by_text);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->kind, SlotKind::Member);
}

}  // namespace
}  // namespace quorvela::zembra
