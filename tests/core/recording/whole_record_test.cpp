// A record counts whole or not at all. Every allocation of a record is made to fail in turn: the
// record either counts as it does with memory to spare or throws std::bad_alloc, and one that
// threw leaves every counter of the map as it was (its JSON report byte for byte, and the counters
// the report leaves out), so that recording the exchange again counts it once. A program of its
// own because it replaces the global operator new (alloc_counter.h).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/check.h"
#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/recording/recording.h"
#include "core/reports/json.h"
#include "core/test_util.h"
#include "support/alloc_counter.h"

namespace quorvela::core {
namespace {

using testing::parse_json;

// The report's time, fixed so that reports compare byte for byte.
const std::chrono::sys_time<std::chrono::nanoseconds> fixed_time{};

Interaction exchange(http::Method method, std::string_view url,
                     std::vector<std::pair<std::string, std::string>> headers,
                     std::optional<std::string> body, std::uint16_t status,
                     std::optional<std::string> response_body, double timestamp) {
  http::CaseInsensitiveHeaders h;
  for (const auto& [n, v] : headers) h.insert(n, v);
  auto request = http::new_recorded_request(method, url, std::move(body), std::move(h));
  EXPECT_TRUE(request.ok()) << url;
  RecordedResponse r;
  r.status = status;
  r.elapsed = 0.25f;
  if (response_body) r.headers.insert("Content-Type", "application/json");
  r.body = std::move(response_body);
  return Interaction{std::move(request).value(), std::move(r), timestamp};
}

// The chord of record.py's sweeps, smaller: each component anyOf its next two, each reference
// beside unevaluatedProperties, so that a body walks and sets nest.
std::string chord_document(int n) {
  std::string schemas;
  for (int i = 0; i < n; ++i) {
    auto ref = [&](int k) {
      return R"({"$ref": "#/components/schemas/d)" + std::to_string(k % n) +
             R"(", "unevaluatedProperties": {}})";
    };
    schemas += (i ? ", " : "") + std::string("\"d") + std::to_string(i) + R"(": {"anyOf": [)" +
               ref(i + 1) + ", " + ref(i + 2) + "]}";
  }
  return R"({"openapi": "3.1.0", "info": {"title": "t", "version": "1"},
    "components": {"schemas": {)" + schemas + R"(}},
    "paths": {"/v": {"post": {
      "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/d0"}}}},
      "responses": {"200": {"description": "ok"}}}}}})";
}

struct Row {
  std::string name;
  std::string document;
  http::Method method;
  std::string route;  // the template explicit recording names
  std::function<Interaction()> exchange;
};

std::vector<Row> rows() {
  std::vector<Row> out;
  // Parameters, a header, a response body with enum and type members, an example.
  out.push_back({"parameters and a response body", R"({"openapi": "3.1.0",
    "paths": {"/books/{id}": {"get": {"parameters": [
      {"name": "id", "in": "path", "required": true, "schema": {"type": "integer", "minimum": 1}},
      {"name": "author", "in": "query", "schema": {"type": "string", "minLength": 1}},
      {"name": "X-Trace", "in": "header", "schema": {"type": ["string", "null"]}}
    ], "responses": {"200": {"description": "ok", "content": {"application/json": {"schema":
      {"type": "object", "required": ["title"], "properties": {
        "title": {"type": "string", "example": "One"},
        "tags": {"type": "array", "items": {"enum": ["fiction", "poetry"]}},
        "extra": false}}}}}}}}}})",
                 http::Method::Get, "/books/{id}", [] {
                   return exchange(http::Method::Get, "http://h/books/7?author=ann",
                                   {{"X-Trace", "abc"}}, std::nullopt, 200,
                                   R"({"title": "One", "tags": ["fiction", "x"], "extra": 1})",
                                   5.0);
                 }});
  out.push_back({"a body through a chord of references", chord_document(5), http::Method::Post,
                 "/v", [] {
                   return exchange(http::Method::Post, "http://h/v",
                                   {{"Content-Type", "application/json"}}, R"({"c": 1})", 200,
                                   std::nullopt, 6.0);
                 }});
  // A Swagger file field (credited by hand) and a status the operation does not document.
  out.push_back({"a file field and an undocumented status", R"({"swagger": "2.0",
    "paths": {"/up": {"post": {"consumes": ["multipart/form-data"], "parameters": [
      {"name": "f", "in": "formData", "type": "file"},
      {"name": "n", "in": "formData", "type": "integer", "maximum": 3}],
      "responses": {"201": {"description": "made"}}}}}})",
                 http::Method::Post, "/up", [] {
                   return exchange(
                       http::Method::Post, "http://h/up",
                       {{"Content-Type", "multipart/form-data; boundary=XX"}},
                       "--XX\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n"
                       "hi\r\n--XX\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n9\r\n"
                       "--XX--\r\n",
                       500, std::nullopt, 7.0);
                 }});
  return out;
}

// Every counter a record may change: the JSON report, then what it leaves out (times, the
// counters of every slot, the buffer).
std::string counters(const MapState& state) {
  std::string out = write_json_report(build_coverage_report(state.spec, fixed_time)) + "\n";
  auto number = [&](auto n) { out += " " + std::to_string(n); };
  auto slots = [&](const CoverageSlots& map) {
    for (const auto& e : map.entries()) {
      out += " " + std::string(e.location.text());
      for (auto n : {e.slot.valid, e.slot.invalid, e.slot.skipped}) number(n);
      number(e.slot.first_covered);
    }
    number(map.complete());
  };
  auto descriptor = [&](const auto& d) {
    for (auto n : {d.hits, d.too_deep}) number(n);
    number(d.completed_at);
    slots(d.keyword_map);
  };
  auto stats = [&](const ResponseStats& s) {
    number(s.count);
    number(s.first_seen);
    number(s.total_elapsed);
  };
  for (const auto& [route, item] : state.spec.path_items) {
    for (const auto& op : item.operations) {
      if (!op) continue;
      out += "\n" + route;
      number(op->hits);
      number(op->first_hit);
      number(op->load_problems.size());
      for (const auto& u : op->unexpected_responses) {
        number(u.status);
        stats({u.first_seen, u.count, u.total_elapsed});
      }
      for (const auto& d : op->parameters) descriptor(d);
      for (const auto& r : op->responses) {
        stats(r.stats);
        for (const auto& e : r.content) descriptor(e);
      }
      stats(op->default_response.stats);
    }
  }
  if (state.buffering()) {
    number(state.interactions->size());
    number(state.processed);
  }
  return out;
}

// The ways a caller records: `prepare` with memory to spare, then `record` under the failing
// allocation, and after a failure `again`, with memory, what the caller does to count it once.
struct Mode {
  std::string name;
  bool buffering;
  std::function<void(MapState&, const Row&)> prepare, record, again;
};

void record_two_explicitly(MapState& state, const Row& row) {
  std::vector<Interaction> list;
  list.push_back(row.exchange());
  list.push_back(row.exchange());
  record_explicit_interactions(state, row.method, row.route, list);
}

std::vector<Mode> modes() {
  auto nothing = [](MapState&, const Row&) {};
  auto direct = [](MapState& state, const Row& row) { record_interaction(state, row.exchange()); };
  auto apply = [](MapState& state, const Row&) { apply_pending_interactions(state); };
  return {
      {"direct", false, nothing, direct, direct},
      // Appended, then applied by the next report: the entry that failed stays pending.
      {"buffered", true, direct, apply, apply},
      {"explicit list", true, nothing, record_two_explicitly, record_two_explicitly},
  };
}

// `warm` earlier records of the same exchange, then the preparation of the one under test.
MapState loaded(const Row& row, const Mode& mode, int warm) {
  MapState state = new_map_state(build_spec(parse_json(row.document)), mode.buffering, {});
  EXPECT_EQ(state.spec.problem_count(), 0u) << ::testing::PrintToString(
      testing::problem_texts(state.spec));
  for (int i = 0; i < warm; ++i) {
    mode.prepare(state, row);
    mode.record(state, row);
  }
  mode.prepare(state, row);
  return state;
}

TEST(WholeRecords, EveryFailingAllocationLeavesTheMapAsItWas) {
  for (const Row& row : rows()) {
    for (const Mode& mode : modes()) {
      // A first record (counters made, tables sized) and a later one.
      for (int warm : {0, 1}) {
        SCOPED_TRACE(row.name + ", " + mode.name + ", after " + std::to_string(warm));
        MapState reference = loaded(row, mode, warm);
        mode.record(reference, row);
        const std::string once_more = counters(reference);
        std::size_t steps = 0;
        {
          MapState state = loaded(row, mode, warm);
          allocations = 0;
          counting = true;
          mode.record(state, row);
          counting = false;
          steps = allocations;
          ASSERT_EQ(counters(state), once_more);
        }
        std::size_t failed = 0;
        for (std::size_t at = 1; at <= steps; ++at) {
          SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(steps));
          MapState state = loaded(row, mode, warm);
          const std::string before = counters(state);
          bool threw = false;
          fail_at = at;
          counting = true;
          try {
            mode.record(state, row);
          } catch (const std::bad_alloc&) {
            threw = true;
          }
          counting = false;
          fail_at = 0;
          if (threw) {
            ++failed;
            ASSERT_EQ(counters(state), before);
            mode.again(state, row);
          }
          ASSERT_EQ(counters(state), once_more);
        }
        EXPECT_GT(failed, 0u);
      }
    }
  }
}

// An internal error at the last moment of a record, everything counted: the answer of an
// explicit recording that cannot be handed on. The map and its buffer stay as they were, and the
// same list recorded again counts once.
TEST(WholeRecords, AnAnswerThatFailsTakesTheRecordBack) {
  const Row row = rows().front();
  for (bool buffering : {false, true}) {
    SCOPED_TRACE(buffering ? "buffering" : "direct");
    MapState state = new_map_state(build_spec(parse_json(row.document)), buffering, {});
    MapState reference = new_map_state(build_spec(parse_json(row.document)), buffering, {});
    std::vector<Interaction> list{row.exchange(), row.exchange()};
    record_explicit_interactions(state, row.method, row.route, list);
    record_explicit_interactions(reference, row.method, row.route, list);
    const std::string before = counters(state);
    EXPECT_THROW(record_explicit_interactions(state, row.method, row.route, list,
                                              [](std::vector<CoverageEvent>& events) -> bool {
                                                EXPECT_FALSE(events.empty());
                                                throw base::InvariantError("broken on purpose");
                                              }),
                 base::InvariantError);
    EXPECT_EQ(counters(state), before);
    EXPECT_FALSE(record_explicit_interactions(state, row.method, row.route, list,
                                              [](std::vector<CoverageEvent>&) { return false; }));
    EXPECT_EQ(counters(state), before);
    record_explicit_interactions(state, row.method, row.route, list);
    record_explicit_interactions(reference, row.method, row.route, list);
    EXPECT_EQ(counters(state), counters(reference));
  }
}

}  // namespace
}  // namespace quorvela::core
