// A router is freed without allocating and without recursing by the length of its templates: one
// dropped because memory ran out is freed as any other. A program of its own because it replaces
// the global operator new (alloc_counter.h).
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "router/router.h"
#include "support/alloc_counter.h"
#include "support/on_thread.h"

namespace quorvela::router {
namespace {

TEST(RouterMemory, FreedWithEveryAllocationRefused) {
  std::optional<Router> r(std::in_place);
  // Literal, parameter and catch-all edges, at the root and below, and one template of 20,000
  // segments: a trie freed one node inside another took a frame a segment.
  std::string deep;
  for (int i = 0; i < 20'000; ++i) deep += (i % 2 ? "/{p" + std::to_string(i) + "}" : "/a");
  for (const std::string& route : {std::string("/"), std::string("/pets/{id}"),
                                   std::string("/pets/{id}/photo-{n}.png"),
                                   std::string("/files/{*rest}"), std::string("/{*all}"), deep}) {
    ASSERT_EQ(r->insert(route, route).status, InsertStatus::Accepted) << route.substr(0, 40);
  }
  quorvela::testing::expect_in_child("a router dropped in a 64 KiB thread", [&] {
    std::size_t asked = 0;
    quorvela::testing::on_thread(64 * 1024, [&] {
      counting = refusing = true;
      r.reset();
      counting = refusing = false;
      asked = allocations;
    });
    EXPECT_EQ(asked, 0u);
  });
}

}  // namespace
}  // namespace quorvela::router
