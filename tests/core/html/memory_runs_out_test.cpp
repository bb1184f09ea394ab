// Memory running out at any step of a map's life in a fresh process (its document's load, a
// record, each report, its drop) ends in std::bad_alloc at the caller, never in the end of the
// process. Every allocation is made to fail in turn: each budget runs in a child forked from a
// parent that has not used the libraries, so that every table built at first use (a shared text,
// a keyword index, a slot index, a thread's trace tables) is built, or fails to be, in the child.
// A program of its own: it replaces malloc and its family, so that what the C and C++ runtimes
// allocate for the program (a thread-local's destructor registration, a once-guard's unwinder)
// fails as well as what the libraries ask for.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/stack.h"  // QV_STACK_SANITIZED
#include "core/html/page.h"
#include "core/preparation/preparation.h"
#include "core/recording/recording.h"
#include "core/reports/json.h"
#include "core/reports/markdown.h"
#include "core/reports/text.h"
#include "json/reader.h"

#if !defined(QV_STACK_SANITIZED)
namespace {
// The calling thread may make this many more allocations, then every one fails (-1: all succeed);
// it counts those it made meanwhile.
thread_local long allocations_left = -1;
thread_local long allocations_made = 0;

bool refuse() {
  if (allocations_left < 0) {
    ++allocations_made;
    return false;
  }
  if (allocations_left > 0) {
    --allocations_left;
    ++allocations_made;
    return false;
  }
  errno = ENOMEM;
  return true;
}
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t n) { return refuse() ? nullptr : __libc_malloc(n); }
void* calloc(std::size_t a, std::size_t b) { return refuse() ? nullptr : __libc_calloc(a, b); }
void* realloc(void* p, std::size_t n) { return n != 0 && refuse() ? nullptr : __libc_realloc(p, n); }
void* memalign(std::size_t a, std::size_t n) { return refuse() ? nullptr : __libc_memalign(a, n); }
void* aligned_alloc(std::size_t a, std::size_t n) { return memalign(a, n); }
int posix_memalign(void** out, std::size_t a, std::size_t n) {
  if (refuse()) return ENOMEM;
  *out = __libc_memalign(a, n);
  return *out != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace quorvela::core {
namespace {

struct Exchange {
  http::Method method;
  const char* url;
  const char* content_type;  // of the request body, when there is one
  const char* body;
  std::uint16_t status;
  const char* response_type;
  const char* response_body;
};

struct Shape {
  const char* name;
  std::string document;
  std::vector<Exchange> exchanges;
};

const char* const kRef = "#/components/schemas/";

std::string component_ref(const std::string& name, const char* beside) {
  return R"({"$ref": ")" + std::string(kRef) + name + "\"" + beside + "}";
}

std::string body_document(const std::string& schemas) {
  return R"({"openapi": "3.1.0", "info": {"title": "t", "version": "1"},
    "paths": {"/v": {"post": {
      "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/d0"}}}},
      "responses": {"200": {"description": "ok"}}}}},
    "components": {"schemas": {)" +
         schemas + "}}}";
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  // A ring with chords, each reference beside unevaluatedProperties.
  std::string schemas;
  for (int i = 0; i < 8; ++i) {
    schemas += (i ? ", " : "") + std::string("\"d") + std::to_string(i) + "\": {\"anyOf\": [" +
               component_ref("d" + std::to_string((i + 1) % 8), R"(, "unevaluatedProperties": {})") +
               ", " +
               component_ref("d" + std::to_string((i + 2) % 8), R"(, "unevaluatedProperties": {})") +
               "]}";
  }
  out.push_back({"chord", body_document(schemas),
                 {{http::Method::Post, "http://api.test/v", "application/json", R"({"c": 1})", 200,
                   nullptr, nullptr}}});
  // A list of tagged subtypes under oneOf, each closed by unevaluatedProperties.
  schemas = R"("d0": {"type": "array", "items": {"oneOf": [)";
  for (int i = 0; i < 4; ++i) {
    schemas += (i ? ", " : "") + component_ref("T" + std::to_string(i), "");
  }
  schemas += "]}}";
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    schemas += R"(, "T)" + n + R"(": {"type": "object", "required": ["kind"],
      "properties": {"kind": {"const": "T)" + n + R"("}, "v)" + n + R"(": {"type": "integer"}},
      "unevaluatedProperties": false})";
  }
  out.push_back({"tagged", body_document(schemas),
                 {{http::Method::Post, "http://api.test/v", "application/json",
                   R"([{"kind": "T0", "v0": 1}, {"kind": "T3", "v3": "x"}, {"kind": "T9"}])", 200,
                   nullptr, nullptr}}});
  // Parameters, formats (an international host name among them), a pattern, an XML response and
  // a form body with a field by reference.
  out.push_back({"parameters", R"({"openapi": "3.0.3", "info": {"title": "p", "version": "1"},
    "paths": {"/pets/{id}": {
      "parameters": [{"name": "id", "in": "path", "required": true,
                      "schema": {"type": "string", "pattern": "^[a-z]+[0-9]*$"}}],
      "get": {"parameters": [
          {"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 50}},
          {"name": "X-Trace", "in": "header", "schema": {"type": "string", "format": "uuid"}}],
        "responses": {"200": {"description": "ok", "content": {"application/xml": {"schema": {
          "type": "object", "xml": {"name": "pet"}, "properties": {
            "name": {"type": "string", "format": "email"},
            "host": {"type": "string", "format": "idn-hostname"},
            "tags": {"type": "array", "xml": {"wrapped": true}, "items": {"type": "string"}}}}}}}}},
      "put": {"requestBody": {"content": {"application/x-www-form-urlencoded": {"schema": {
          "type": "object", "properties": {"age": {"$ref": "#/components/schemas/Age"},
                                           "born": {"type": "string", "format": "date-time"}}}}}},
        "responses": {"204": {"description": "done"}}}}},
    "components": {"schemas": {"Age": {"type": "integer", "minimum": 0}}}})",
                 {{http::Method::Get, "http://api.test/pets/rex7?limit=3", nullptr, nullptr, 200,
                   "application/xml", "<pet><name>a@b.example</name><host>\u4f8b\u5b50.\u5e7f\u544a</host>"
                   "<tags><tags>x</tags></tags></pet>"},
                  {http::Method::Put, "http://api.test/pets/Rex", "application/x-www-form-urlencoded",
                   "age=-1&born=2020-01-01T00:00:00Z", 204, nullptr, nullptr}}});
  return out;
}

Interaction interaction_of(const Exchange& e) {
  http::CaseInsensitiveHeaders headers;
  std::optional<std::string> body;
  if (e.body != nullptr) {
    headers.insert("Content-Type", e.content_type);
    body = e.body;
  }
  auto request = http::new_recorded_request(e.method, e.url, std::move(body), std::move(headers));
  EXPECT_TRUE(request.ok()) << e.url;
  RecordedResponse response;
  response.status = e.status;
  if (e.response_body != nullptr) {
    response.headers.insert("Content-Type", e.response_type);
    response.body = BodyBytes::borrow(e.response_body);
  }
  return Interaction{std::move(request).value(), std::move(response), 1.0};
}

// A map's whole life: load, record every exchange, each report, drop.
void whole_life(const std::string& document, std::vector<Interaction>& exchanges) {
  auto parsed = json::parse(document);
  if (!parsed.ok()) throw std::runtime_error("the document does not parse");
  MapState state = new_map_state(build_spec(parsed.value()), false, {});
  for (Interaction& exchange : exchanges) record_interaction(state, std::move(exchange));
  (void)render_json_report(state.spec);
  (void)render_markdown_report(state.spec, MarkdownOptions{});
  (void)render_text_report(state.spec, TextReportOptions{});
  (void)render_html_report(state.spec, std::nullopt);
}

enum Exit : int { kDone = 0, kRefused = 3, kOther = 4 };

// Where a counting child writes how many allocations its work made.
int count_pipe = -1;

// Runs `work` in the calling thread with `budget` allocations allowed (-1: all, and the count goes
// to count_pipe), and tells how it ended: done, refused (std::bad_alloc reached the caller) or
// another exception.
int outcome_of(long budget, auto&& work) {
  int outcome = kDone;
#if !defined(QV_STACK_SANITIZED)
  allocations_made = 0;
  allocations_left = budget;
#endif
  try {
    work();
  } catch (const std::bad_alloc&) {
    outcome = kRefused;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    outcome = kOther;
  }
#if !defined(QV_STACK_SANITIZED)
  allocations_left = -1;
  const long made = allocations_made;
  if (budget < 0 && write(count_pipe, &made, sizeof made) != sizeof made) outcome = kOther;
#endif
  return outcome;
}

// Runs `child(budget)` in a child process once with every allocation allowed, counting them, then
// for budget 0, `step`, 2 * `step`... up to that count: every child must end with kDone or
// kRefused. Returns how many were refused.
std::size_t sweep(std::size_t step, auto&& child) {
  int ends[2];
  if (pipe(ends) != 0) {
    ADD_FAILURE() << "no pipe";
    return 0;
  }
  std::size_t refused = 0;
  long total = -1;
  for (long budget = -1; budget <= total; budget += budget < 0 ? 1 : static_cast<long>(step)) {
    const pid_t pid = fork();
    if (pid == 0) {
      count_pipe = ends[1];
      _exit(child(budget));
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status) ||
        (WEXITSTATUS(status) != kDone && WEXITSTATUS(status) != kRefused)) {
      ADD_FAILURE() << "budget " << budget << ": the child "
                    << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                            : "exited " + std::to_string(WEXITSTATUS(status)));
      break;
    }
    if (budget < 0 && read(ends[0], &total, sizeof total) != sizeof total) {
      ADD_FAILURE() << "no count";
      break;
    }
    if (WEXITSTATUS(status) == kRefused) ++refused;
  }
  close(ends[0]);
  close(ends[1]);
  return refused;
}

#if !defined(QV_STACK_SANITIZED)
constexpr bool kReplacesMalloc = true;
#else
constexpr bool kReplacesMalloc = false;
#endif

class MemoryRunsOut : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MemoryRunsOut, AtEveryStepOfAFirstMapsLife) {
  if (!kReplacesMalloc) GTEST_SKIP() << "the sanitizers' runtime owns malloc";
  const Shape shape = shapes().at(GetParam());
  const std::size_t refused = sweep(1, [&](long budget) {
    std::vector<Interaction> exchanges;
    for (const Exchange& e : shape.exchanges) exchanges.push_back(interaction_of(e));
    return outcome_of(budget, [&] { whole_life(shape.document, exchanges); });
  });
  EXPECT_GT(refused, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MemoryRunsOut, ::testing::Range<std::size_t>(0, 3),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(shapes().at(info.param).name);
                         });

// A thread's first record: its trace tables are made then, where memory may have run out.
TEST(MemoryRunsOutInAThread, AtEveryStepOfItsFirstRecord) {
  if (!kReplacesMalloc) GTEST_SKIP() << "the sanitizers' runtime owns malloc";
  const Shape shape = shapes()[1];
  const std::size_t refused = sweep(1, [&](long budget) {
    auto parsed = json::parse(shape.document);
    MapState state = new_map_state(build_spec(parsed.value()), false, {});
    int outcome = kOther;
    std::thread worker([&] {
      Interaction exchange = interaction_of(shape.exchanges[0]);
      outcome = outcome_of(budget, [&] { record_interaction(state, std::move(exchange)); });
    });
    worker.join();
    return outcome;
  });
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace quorvela::core
