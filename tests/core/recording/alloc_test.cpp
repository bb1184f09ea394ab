// Recording an ordinary exchange allocates nothing beyond the parsed response body's own tree:
// no header node, query map, value builder of an absent parameter, media-type parse or body copy.
#include <gtest/gtest.h>

#include <string>

#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/recording/recording.h"
#include "core/test_util.h"
#include "json/reader.h"
#include "support/alloc_counter.h"

namespace quorvela::core {
namespace {

// None of the three parameters is sent by list_exchange, so the recording takes the absent path
// for two query parameters and a header.
constexpr std::string_view kDocument = R"({
  "openapi": "3.0.3",
  "paths": {"/books": {"get": {"parameters": [
    {"name": "author", "in": "query", "schema": {"type": "string", "minLength": 1}},
    {"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 50}},
    {"name": "X-Trace", "in": "header", "schema": {"type": "string"}}
  ], "responses": {"200": {"description": "ok", "content": {"application/json": {"schema":
    {"type": "array", "items": {"type": "object", "required": ["id", "title"], "properties": {
      "id": {"type": "integer", "minimum": 1},
      "title": {"type": "string"},
      "tags": {"type": "array", "items": {"enum": ["fiction", "poetry"]}}}}}}}}}}}}})";

// Both items satisfy the schema: ids 1 and 2 meet the minimum, and the second item's empty tags
// array is also valid.
constexpr std::string_view kBody =
    R"([{"id": 1, "title": "One", "tags": ["fiction"]}, {"id": 2, "title": "Two", "tags": []}])";

// Building the exchange allocates by itself, so call this outside the measured work. The check is
// an EXPECT because ASSERT macros need a function returning void.
Interaction list_exchange() {
  http::CaseInsensitiveHeaders request_headers;
  request_headers.insert("Host", "localhost");
  request_headers.insert("User-Agent", "a-client-with-a-longer-name/1.0");
  request_headers.insert("Accept", "application/json");
  auto request = http::new_recorded_request(http::Method::Get, "http://localhost/books",
                                            std::nullopt, std::move(request_headers));
  EXPECT_TRUE(request.ok());
  RecordedResponse response;
  response.status = 200;
  response.headers.insert("Content-Type", "application/json");
  response.headers.insert("Content-Length", std::to_string(kBody.size()));
  // kBody has static storage, so the borrowed bytes outlive the interaction.
  response.body = BodyBytes::borrow(kBody);
  return Interaction{std::move(request).value(), std::move(response), 1.0};
}

// The counter restarts from zero here, so each call measures its own work and not a running total.
std::size_t allocations_of(auto&& work) {
  counting = true;
  allocations = 0;
  work();
  counting = false;
  return allocations;
}

TEST(RecordingAllocations, OnlyTheBodysTree) {
  MapState state = new_map_state(build_spec(testing::parse_json(kDocument)), false, {});
  ASSERT_EQ(state.spec.problem_count(), 0u);
  // The first recording sizes the per-thread tables the tracer reuses.
  record_interaction(state, list_exchange());

  // The baseline is measured, not written as a number, so it follows changes in the parser's tree.
  const std::size_t tree = allocations_of([] { ASSERT_TRUE(json::parse(kBody).ok()); });
  Interaction exchange = list_exchange();
  const std::size_t recording =
      allocations_of([&] { record_interaction(state, std::move(exchange)); });
  // Equality is strict in both directions: one extra allocation fails, and so does one fewer.
  EXPECT_EQ(recording, tree);
  const Operation& op = testing::op_at(state.spec, "/books", 0);
  // Two hits are the warm-up plus the measured recording, which proves that the second one reached
  // the operation and its media type and did not match the count by stopping early.
  EXPECT_EQ(op.hits, 2u);
  EXPECT_EQ(op.responses.at(0).content.at(0).hits, 2u);
}

}  // namespace
}  // namespace quorvela::core
