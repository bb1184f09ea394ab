// trace's filter of repeated events: one event per keyword location, value and side, where the
// location is told by its text, never by its hash alone.
#include "tessaly/once_per_side.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvela::tessaly {
namespace {

// Every location hashes alike, as two texts whose 64-bit hashes collide would.
std::uint64_t one_hash(const Location&) noexcept { return 42; }

TEST(OncePerSide, TellsLocationsApartByTextWhenTheirHashesCollide) {
  OncePerSide given(one_hash);
  const InstancePath root;
  const InstancePath item = root.push_index(3);
  const std::string name_a = "name";
  const std::string name_b = "name";  // the same text in other storage
  const InstancePath named_a = root.push_name(name_a);
  const InstancePath named_b = root.push_name(name_b);
  const Location type_a = Location::from_text("/a/type");
  const Location type_b = Location::from_text("/b/type");
  // The text of /a/type again, in a Location of its own (another identity).
  const Location type_a_again = Location::from_text("/a/type");
  const struct {
    const InstancePath& path;
    const Location& location;
    TraceOutcome outcome;
    bool first;
  } events[] = {
      {root, type_a, TraceOutcome::Satisfied, true},
      {root, type_b, TraceOutcome::Satisfied, true},
      {root, type_a, TraceOutcome::Satisfied, false},
      {root, type_a_again, TraceOutcome::Satisfied, false},
      {root, type_b, TraceOutcome::Violated, true},
      {root, type_a_again, TraceOutcome::Violated, true},
      {item, type_a, TraceOutcome::Satisfied, true},
      {item, type_b, TraceOutcome::Satisfied, true},
      {item, type_a_again, TraceOutcome::Satisfied, false},
      {named_a, type_a, TraceOutcome::NotApplicable, true},
      {named_b, type_a_again, TraceOutcome::NotApplicable, false},
      {named_b, type_b, TraceOutcome::NotApplicable, true},
  };
  int row = 0;
  for (const auto& e : events) {
    EXPECT_EQ(given.first(TraceEvent{e.path, e.location, e.outcome}, nullptr), e.first)
        << "row " << row << ": " << e.location.text();
    ++row;
  }
  // A name that propertyNames gives events for keeps its own events apart.
  const int name = 0;
  EXPECT_TRUE(given.first(TraceEvent{root, type_a, TraceOutcome::Satisfied}, &name));
  EXPECT_FALSE(given.first(TraceEvent{root, type_a_again, TraceOutcome::Satisfied}, &name));
  EXPECT_TRUE(given.first(TraceEvent{root, type_b, TraceOutcome::Satisfied}, &name));
}

}  // namespace
}  // namespace quorvela::tessaly
