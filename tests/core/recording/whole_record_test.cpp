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
#include <thread>
#include <vector>

#include "base/check.h"
#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/recording/recording.h"
#include "core/recording/journal.h"
#include "core/recording/tracing.h"
#include "core/reports/json.h"
#include "core/test_util.h"
#include "base/stack.h"
#include "json/value.h"
#include "tessaly/node.h"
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
  // A form body whose first reading fails and whose second branch holds: the record traces the
  // first reading, takes that trace back and traces the second.
  out.push_back({"a form body read by a later branch", R"({"openapi": "3.1.0",
    "paths": {"/f": {"post": {"requestBody": {"content": {"application/x-www-form-urlencoded":
      {"schema": {"oneOf": [
        {"type": "object", "additionalProperties": false, "required": ["m"],
         "properties": {"n": {"type": "integer"}, "m": {"type": "integer"}}},
        {"type": "object", "additionalProperties": false, "required": ["tag"],
         "properties": {"n": {"type": "string"}, "tag": {"type": "string", "enum": ["t"]}}}]}}}},
      "responses": {"200": {"description": "ok"}}}}}})",
                 http::Method::Post, "/f", [] {
                   return exchange(http::Method::Post, "http://h/f",
                                   {{"Content-Type", "application/x-www-form-urlencoded"}},
                                   "n=5&tag=t", 200, std::nullopt, 9.0);
                 }});
  return out;
}

// A request body of `width` string properties and a list whose items repeat the members of their
// "enum" and "type", beside `deep` (a reference run into itself through arrays): a record notes
// several hundred slots, more than one block of notes holds, and counts members again.
std::string wide_document(int width) {
  std::string properties;
  for (int i = 0; i < width; ++i) {
    properties += "\"p" + std::to_string(i) + R"(": {"type": "string", "maxLength": 8}, )";
  }
  return R"({"openapi": "3.1.0", "info": {"title": "t", "version": "1"},
    "components": {"schemas": {"T": {"anyOf": [{"type": "integer"},
                                               {"type": "array", "items": {"$ref": "#/components/schemas/T"}}]}}},
    "paths": {"/w": {"post": {
      "requestBody": {"content": {"application/json": {"schema": {"type": "object", "properties": {)" +
         properties + R"("list": {"type": "array", "items": {"enum": ["a", "b"], "type": "string"}},
         "deep": {"$ref": "#/components/schemas/T"}}}}}},
      "responses": {"200": {"description": "ok"}}}}}})";
}

Interaction wide_exchange(int width) {
  std::string body = "{";
  for (int i = 0; i < width; ++i) body += "\"p" + std::to_string(i) + "\": \"x\", ";
  body += R"("list": ["a", "b", "a", "a", "b", "b"], "deep": [[1]]})";
  return exchange(http::Method::Post, "http://h/w", {{"Content-Type", "application/json"}},
                  std::move(body), 200, std::nullopt, 8.0);
}

// Every counter a record may change: the JSON report, then what it leaves out (times, the
// counters of every slot, the buffer).
std::string counters(const MapState& state) {
  std::string out = write_json_report(build_coverage_report(state.spec, fixed_time)) + "\n";
  auto number = [&](auto n) { out += " " + std::to_string(n); };
  auto slots = [&](const CoverageSlots& map) {
    for (const auto& e : map.entries()) {
      out += " " + std::string(e.location.text());
      for (std::uint64_t n : {e.slot.valid, e.slot.invalid, std::uint64_t{e.slot.skipped},
                              std::uint64_t{e.slot.refused}}) {
        number(n);
      }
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

// Records `row` once with each of its allocations failing in turn, each in a map loaded afresh
// and run by `run` (on the calling thread, or on a thread of its own): a record that raises
// leaves the map's counters as they were, and recording again counts once.
void each_failing_allocation(const Row& row, const Mode& mode, int warm,
                             const std::function<void(const std::function<void()>&)>& run) {
  MapState reference = loaded(row, mode, warm);
  mode.record(reference, row);
  const std::string once_more = counters(reference);
  std::size_t steps = 0;
  {
    MapState state = loaded(row, mode, warm);
    run([&] {
      allocations = 0;
      counting = true;
      mode.record(state, row);
      counting = false;
      steps = allocations;
    });
    ASSERT_EQ(counters(state), once_more);
  }
  std::size_t failed = 0;
  for (std::size_t at = 1; at <= steps; ++at) {
    SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(steps));
    MapState state = loaded(row, mode, warm);
    const std::string before = counters(state);
    bool threw = false;
    run([&] {
      fail_at = at;
      counting = true;
      try {
        mode.record(state, row);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      counting = false;
      fail_at = 0;
    });
    if (threw) {
      ++failed;
      ASSERT_EQ(counters(state), before);
      mode.again(state, row);
    }
    ASSERT_EQ(counters(state), once_more);
  }
  EXPECT_GT(failed, 0u);
}

void on_this_thread(const std::function<void()>& work) { work(); }

TEST(WholeRecords, EveryFailingAllocationLeavesTheMapAsItWas) {
  for (const Row& row : rows()) {
    for (const Mode& mode : modes()) {
      // A first record (counters made, tables sized) and a later one.
      for (int warm : {0, 1}) {
        SCOPED_TRACE(row.name + ", " + mode.name + ", after " + std::to_string(warm));
        each_failing_allocation(row, mode, warm, on_this_thread);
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

// Runs `body` on a thread of its own, which holds no room for notes from earlier records.
void on_fresh_thread(const std::function<void()>& body) {
  std::thread thread(body);
  thread.join();
}

// The same, with every record under test on a thread of its own: the notes' room that earlier
// records gave back to their thread is not there, so the record takes each block of notes anew
// (and the thread's tables), and each of those allocations fails in turn. The record notes
// several blocks' worth of slots and counts members more than once.
TEST(WholeRecords, EveryFailingAllocationOnAFreshThreadLeavesTheMapAsItWas) {
  // About a hundred notes: two blocks.
  const Row row{"a wide body", wide_document(48), http::Method::Post, "/w",
                [] { return wide_exchange(48); }};
  // A thread's first record makes its tables too (some 1,400 allocations, each failing in
  // turn): a map's first record directly, and a later one of two exchanges.
  for (const Mode& mode : modes()) {
    if (mode.name == "buffered") continue;
    for (int warm : {mode.name == "direct" ? 0 : 1}) {
      SCOPED_TRACE(mode.name + ", after " + std::to_string(warm));
      each_failing_allocation(row, mode, warm, on_fresh_thread);
    }
  }
}

// A trace that reaches past the validator's reference bound after noting more slots than one
// block holds counts nothing: inside a record, it puts back every slot it noted, across blocks,
// and the record that keeps it and the one that raises after it both leave the map's slots as
// they were before the trace.
TEST(WholeRecords, ATraceTakenBackAcrossBlocksOfNotesCountsNothing) {
  constexpr int kWidth = 150;  // some 470 notes
  MapState state = new_map_state(build_spec(parse_json(wide_document(kWidth))), false, {});
  record_interaction(state, wide_exchange(kWidth));
  Operation* op = find_operation(*state.spec.path_items.find("/w"), http::Method::Post);
  ASSERT_NE(op, nullptr);
  Parameter* body = nullptr;
  for (Parameter& d : op->parameters) {
    if (d.prepared) body = &d;
  }
  ASSERT_NE(body, nullptr);
  // The wide body again, its "deep" nested past the bound.
  json::Builder b;
  json::ValueRef deep = b.number(1);
  for (std::size_t i = 0; i < tessaly::TraceContext::kMaxReferenceDepth + 10; ++i) {
    deep = b.array({deep});
  }
  std::vector<std::string> names;
  for (int i = 0; i < kWidth; ++i) names.push_back("p" + std::to_string(i));
  std::vector<std::pair<std::string_view, json::ValueRef>> members;
  for (const std::string& name : names) members.emplace_back(name, b.string("y"));
  members.emplace_back("list", b.array({b.string("b"), b.string("a"), b.string("b")}));
  members.emplace_back("deep", deep);
  const json::Value value = b.finish(b.object(members));

  const std::string before = counters(state);
  for (bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "a record that raises after the trace" : "a record that keeps it");
    bool too_deep = false;
    // On a thread of its own: the notes take blocks of 64, 128 and 256 notes, and more.
    const auto trace = [&] {
      WholeRecord record(state.journal);
      base::with_stack(base::kDeepWorkStack, [&] {
        check_trace(trace_value(body->keyword_map, body->schema, value, body->prepared->validator,
                                9.0, &too_deep));
      });
      // Something of the trace was noted (its progress) even though its slots are back.
      EXPECT_FALSE(state.journal.empty());
      EXPECT_EQ(state.journal.slots().size(), 0u);
      if (raise) throw std::bad_alloc();
      record.keep();
    };
    on_fresh_thread([&] {
      if (raise) {
        EXPECT_THROW(trace(), std::bad_alloc);
      } else {
        trace();
      }
    });
    EXPECT_TRUE(too_deep);
    EXPECT_EQ(counters(state), before);
    EXPECT_TRUE(state.journal.empty());
  }
}

// Inside a record, undo_to() puts back what was noted after its mark (a trace's slots and its
// map's progress, a descriptor's counters) and nothing before: the record goes on from the state
// at the mark, and one that raises afterwards still puts back everything, the part before the
// mark too.
TEST(WholeRecords, AMarkPutsBackOnlyWhatCameAfterIt) {
  const json::Value kept = parse_json(R"({"p0": "x", "list": ["a"], "deep": 1})");
  // Another value: slots the first never met, others on their other side, the map covered
  // further, the descriptor's counters changed.
  const json::Value taken_back = parse_json(R"({"p0": "far too long", "p1": 3, "list": ["c", 1],
                                                "deep": [[2]]})");
  for (bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "a record that raises after putting back" : "a record that keeps it");
    MapState state = new_map_state(build_spec(parse_json(wide_document(2))), false, {});
    Operation* op = find_operation(*state.spec.path_items.find("/w"), http::Method::Post);
    ASSERT_NE(op, nullptr);
    Parameter* body = nullptr;
    for (Parameter& d : op->parameters) {
      if (d.prepared) body = &d;
    }
    ASSERT_NE(body, nullptr);
    const auto trace = [&](const json::Value& value, double timestamp) {
      check_trace(trace_value(body->keyword_map, body->schema, value, body->prepared->validator,
                              timestamp));
    };
    const std::string before = counters(state);
    std::string at_mark;
    const auto record = [&] {
      WholeRecord record(state.journal);
      trace(kept, 1.0);
      at_mark = counters(state);
      const RecordJournal::Mark mark = state.journal.mark();
      state.journal.note_counters(*body);
      ++body->hits;
      body->completed_at = 2.0;
      trace(taken_back, 2.0);
      EXPECT_NE(counters(state), at_mark);
      state.journal.undo_to(mark);
      EXPECT_EQ(counters(state), at_mark);
      EXPECT_EQ(state.journal.mark().slots, mark.slots);
      EXPECT_EQ(state.journal.mark().changes, mark.changes);
      if (raise) throw std::bad_alloc();
      record.keep();
    };
    if (raise) {
      EXPECT_THROW(record(), std::bad_alloc);
      EXPECT_EQ(counters(state), before);
    } else {
      record();
      EXPECT_EQ(counters(state), at_mark);
    }
    EXPECT_NE(at_mark, before);
    EXPECT_TRUE(state.journal.empty());
  }
}

}  // namespace
}  // namespace quorvela::core
