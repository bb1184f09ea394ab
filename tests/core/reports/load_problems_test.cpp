// Load problems in the reports: the list the model builds from the document's problems (its
// order and the message of every kind of problem), and how the JSON, Markdown and text writers
// show it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/reports/json.h"
#include "core/reports/markdown.h"
#include "core/reports/model.h"
#include "core/reports/text.h"
#include "support/report_fixture.h"

namespace quorvela::core {
namespace {

using testing::fixed_time;
using testing::report_schema;

// A parameter described by "content" in place of a schema, a pattern the engine refuses in a
// parameter and in a response, and a request body whose reference leads nowhere.
constexpr std::string_view kProblemsDocument = R"({
  "openapi": "3.0.3",
  "info": {"title": "problems", "version": "1"},
  "paths": {
    "/pets": {
      "get": {
        "parameters": [
          {"name": "filter", "in": "query",
           "content": {"application/json": {"schema": {"type": "object"}}}},
          {"name": "q", "in": "query", "schema": {"type": "string", "pattern": "\\p{Print}"}}
        ],
        "responses": {"200": {"description": "ok", "content": {"application/json": {
          "schema": {"type": "object", "properties": {"name": {"pattern": "\\p{Print}"}}}}}}}
      },
      "post": {
        "requestBody": {"content": {"application/json": {
          "schema": {"$ref": "#/components/schemas/Missing"}}}},
        "responses": {"201": {"description": "made"}}
      }
    }
  }
})";

// kProblemsDocument loads with these four problems, GET before POST and, within GET, the
// parameters before the response. A pattern problem gives its pointer relative to the schema it
// sits in: /pattern for the parameter, /properties/name/pattern for the response. The engine's
// reason follows in parentheses; offset 3 is the P of Print, after the backslash, the p and the
// brace of \p{Print}. The writer tests below spell out the same messages, so a new wording has to
// be carried over to them.
const std::vector<LoadProblemReport> kExpected = {
    {"GET /pets",
     "query parameter \"filter\": \"content\" in place of \"schema\" is not supported"},
    {"GET /pets", "query parameter \"q\": pattern at /pattern is not checked "
                  "(unknown property name \"Print\" at offset 3)"},
    {"GET /pets", "response 200 application/json: pattern at /properties/name/pattern is not "
                  "checked (unknown property name \"Print\" at offset 3)"},
    {"POST /pets",
     "request body application/json: unresolvable reference #/components/schemas/Missing"},
};

// Turns a list into one line per entry, so that a failed comparison shows readable text and a
// missing, extra or misplaced entry changes the string. An empty list gives the empty string.
std::string printed(const std::vector<LoadProblemReport>& list) {
  std::string out;
  for (const auto& p : list) out += p.location + " | " + p.message + "\n";
  return out;
}

TEST(LoadProblems, ListedInLoadOrder) {
  MapState state = testing::load_state(kProblemsDocument);
  // Compared as text for a readable diff. The next check compares the entries themselves and needs
  // the coverage report to carry the same list in the same order.
  EXPECT_EQ(printed(build_load_problems(state.spec)), printed(kExpected));
  EXPECT_EQ(build_coverage_report(state.spec, fixed_time()).problems, kExpected);
  // The body that did not load is in no count; the parameter and response with a refused
  // pattern are.
  MapState clean = testing::load_state(testing::kPetsDocument);
  // A document that loads without trouble gives an empty list, not an entry that says so.
  EXPECT_TRUE(build_load_problems(clean.spec).empty());
}

// Each message names the parameter, body or response that the problem took out of the model.
TEST(LoadProblems, NameThePartOfTheOperation) {
  // Swagger 2.0 keeps the body among the parameters, so its message says body parameter "pet" and
  // names no media type. All three problems sit in one operation: the unresolvable body must not
  // keep the loader from reaching the next parameter or the response.
  MapState swagger = testing::load_state(R"({"swagger": "2.0", "paths": {"/pets": {"post": {
    "parameters": [{"name": "pet", "in": "body", "schema": {"$ref": "#/definitions/Missing"}},
                   {"name": "n", "in": "query", "type": "string", "collectionFormat": "x"}],
    "responses": {"200": {"$ref": "#/responses/Missing"}}}}}})");
  EXPECT_EQ(printed(build_load_problems(swagger.spec)),
            printed({{"POST /pets", "body parameter \"pet\": unresolvable reference "
                                    "#/definitions/Missing"},
                     {"POST /pets", "query parameter \"n\": invalid value for "
                                    "\"collectionFormat\": x"},
                     {"POST /pets", "response 200: unresolvable reference #/responses/Missing"}}));
  // A schema that cannot be resolved is reported against the response's status alone, without the
  // media type that a refused pattern carries. The key 2Y0 has the right length of three, so it
  // fails on its second character and not on its length.
  MapState openapi = testing::load_state(R"({"openapi": "3.0.3", "paths": {
    "/a": {"get": {"responses": {"default": {"description": "e", "content": {"application/json": {
             "schema": {"$ref": "#/components/schemas/Missing"}}}}}}},
    "/b": {"get": {"responses": {"2Y0": {"description": "bad"}}}}}})");
  EXPECT_EQ(printed(build_load_problems(openapi.spec)),
            printed({{"GET /a", "response default: unresolvable reference "
                                "#/components/schemas/Missing"},
                     {"GET /b", "response 2Y0: invalid character \"Y\" in a response status"}}));
}

TEST(LoadProblems, MessageOfEveryKind) {
  // This kind is built from an error object and not from plain texts, so the error is filled in by
  // hand; the kind and the reference are what the expected message shows.
  HydrationError hydration;
  hydration.kind = HydrationError::Kind::NonLocal;
  hydration.reference = "http://x.example/s.json";
  struct Case {
    ProblemKind problem;
    std::string message;
  };
  // Several kinds appear twice to pin an optional part of the message. An empty pointer drops the
  // # after a file name, an empty reason drops the parentheses after a pattern, and a schema error
  // gains " at /required" only when a pointer is given. Two places are joined by "and", three as
  // "/a, /b and /c". A null document gets no article, unlike "an array" and "a string". The found
  // version is shown as JSON text, so "4.0.0" keeps its quotes and the number 1.2 has none.
  const Case cases[] = {
      {ProblemKind::missing_key("name", std::nullopt), "\"name\" is missing"},
      {ProblemKind::unsupported_parameter_content(),
       "\"content\" in place of \"schema\" is not supported"},
      {ProblemKind::wrong_type("responses", tessaly::JsonType::Object),
       "\"responses\" is not of type object"},
      {ProblemKind::wrong_type("explode",
                               tessaly::JsonTypeBits(tessaly::JsonType::Boolean).with(
                                   tessaly::JsonType::String)),
       "\"explode\" is not of type boolean or string"},
      {ProblemKind::invalid_value("sideways", "style"), "invalid value for \"style\": sideways"},
      {ProblemKind::unresolvable_reference("/definitions/Pet"),
       "unresolvable reference #/definitions/Pet"},
      {ProblemKind::non_string_reference("5"), "\"$ref\" is not a string: 5"},
      {ProblemKind::unsupported_reference("http://x.example/a.json"),
       "reference http://x.example/a.json cannot be followed"},
      {ProblemKind::referenced_file("/Pet", "/docs/pet.json", "Can't open file"),
       "Can't open file: /docs/pet.json#/Pet"},
      {ProblemKind::referenced_file("", "/docs/pet.json", "Invalid JSON in referenced file"),
       "Invalid JSON in referenced file: /docs/pet.json"},
      {ProblemKind::invalid_status_length(), "a response status must have three characters"},
      {ProblemKind::invalid_status_character(U'é'),
       "invalid character \"é\" in a response status"},
      {ProblemKind::schema_compile("boom"), "schema does not compile: boom"},
      {ProblemKind::schema_compile("[] is too short", "/required"),
       "schema does not compile: [] is too short at /required"},
      {ProblemKind::from_hydration(hydration), "non-local reference http://x.example/s.json"},
      {ProblemKind::invalid_pattern("/pattern", ""), "pattern at /pattern is not checked"},
      {ProblemKind::path_parameter_not_in_template("Id", "/t/{id}"),
       "path parameter \"Id\" is not in the path template /t/{id}, so no request can set it"},
      {ProblemKind::repeated_dynamic_anchor("T", {"/components/schemas/P0/$defs/T",
                                                  "/components/schemas/P1/$defs/T"}),
       "dynamic anchor #T is declared more than once in one resource: at "
       "/components/schemas/P0/$defs/T and /components/schemas/P1/$defs/T"},
      {ProblemKind::repeated_dynamic_anchor("node", {"/a", "/b", "/c"}),
       "dynamic anchor #node is declared more than once in one resource: at /a, /b and /c"},
      {ProblemKind::document_not_object("array"),
       "not an API description: the document is an array, not an object"},
      {ProblemKind::document_not_object("string"),
       "not an API description: the document is a string, not an object"},
      {ProblemKind::document_not_object("null"),
       "not an API description: the document is null, not an object"},
      {ProblemKind::no_version(),
       "not an API description: the document has neither an \"openapi\" nor a \"swagger\" "
       "member"},
      {ProblemKind::unsupported_version("openapi", "\"4.0.0\""),
       "\"openapi\" is \"4.0.0\", not a version the loader reads (2.0, 3.0.x, 3.1.x, 3.2.x)"},
      {ProblemKind::unsupported_version("swagger", "1.2"),
       "\"swagger\" is 1.2, not a version the loader reads (2.0, 3.0.x, 3.1.x, 3.2.x)"},
      {ProblemKind::no_paths(""), "no \"paths\" object: the document describes no operations"},
      {ProblemKind::no_paths("array"),
       "\"paths\" is an array, not an object: the document describes no operations"},
  };
  for (const Case& c : cases) {
    // The description is only a label that tells which row failed; the message alone is compared.
    EXPECT_EQ(load_problem_message(c.problem), c.message) << c.problem.describe();
  }
  // The factories above leave the message without a prefix. Once "where" is set, its text and a
  // colon go in front, which is how the messages of a loaded document come to name their
  // parameter, body or response.
  ProblemKind tagged = ProblemKind::invalid_status_length();
  tagged.where = "response 20";
  EXPECT_EQ(load_problem_message(tagged),
            "response 20: a response status must have three characters");
}

TEST(LoadProblems, JsonReportListsThemBeforeTheOperations) {
  MapState state = testing::load_state(kProblemsDocument);
  const std::string text = write_json_report(build_coverage_report(state.spec, fixed_time()));
  // Quotes inside a message are escaped in the written JSON, and the raw strings hold those
  // backslashes as they appear in the file. The fragment ends with the comma after the first
  // entry, so that the edits below can swap the whole entry and leave the array well formed.
  const std::string members =
      R"("problems":[{"location":"GET /pets","message":"query parameter \"filter\": )"
      R"(\"content\" in place of \"schema\" is not supported"},)";
  const auto at = text.find(members);
  ASSERT_NE(at, std::string::npos) << text;
  // A missing "summary" would give npos, the largest position, and fail this comparison as well.
  EXPECT_LT(text.find(R"("summary":)"), at);
  EXPECT_GT(text.find(R"("operations":[)"), at);
  // Pins the end of the list: the last entry closes the array and "operations" follows directly,
  // with no other member in between.
  EXPECT_NE(text.find(R"({"location":"POST /pets","message":"request body application/json: )"
                      R"(unresolvable reference #/components/schemas/Missing"}],"operations":)"),
            std::string::npos);
  // The schema's errors are walked one by one, and not reduced to a yes or no, so that a failure
  // shows every broken place with its path.
  json::Value value = testing::parse_json(text);
  for (const auto& e : report_schema().iter_errors(value)) {
    ADD_FAILURE() << e->message() << " at " << e->instance_path().text();
  }
  // The member is optional, but when present it holds complete entries.
  struct Case {
    std::string from, to;
  };
  // Each row replaces the first entry by a faulty one: without a message, with an unknown member,
  // with an empty message. The unedited report has just been checked against the schema, so a
  // refusal comes from the edit.
  for (const Case& c : std::vector<Case>{
           {members, R"("problems":[{"location":"GET /pets"},)"},
           {members, R"("problems":[{"location":"GET /pets","message":"m","x":1},)"},
           {members, R"("problems":[{"location":"GET /pets","message":""},)"},
       }) {
    std::string bad = text;
    // The search cannot miss, because the assertion above already found this fragment; replacing
    // at npos would throw.
    bad.replace(bad.find(c.from), c.from.size(), c.to);
    EXPECT_FALSE(report_schema().is_valid(testing::parse_json(bad))) << c.to;
  }
  // Cuts from "problems" up to "operations" and puts an empty array there. The schema refuses it,
  // so a report without problems has to leave the member out.
  std::string empty = text;
  const auto from = empty.find(R"("problems":)");
  empty.replace(from, empty.find(R"("operations":[)") - from, R"("problems":[],)");
  EXPECT_FALSE(report_schema().is_valid(testing::parse_json(empty)));
}

TEST(LoadProblems, MarkdownFoldsThemAfterTheSummary) {
  MapState state = testing::load_state(kProblemsDocument);
  // A fifth problem, added after loading, brings characters with a meaning in Markdown or HTML
  // into both the route and the message.
  testing::add_load_problem(state.spec, "/a|b", http::Method::Get,
                            ProblemKind::invalid_value("<img src=x> *bold* `tick`", "in"));
  const std::string text = render_markdown_report(state.spec, MarkdownOptions{});
  // The route stands in a code span, where only the bar is escaped. The message is plain text, so
  // angle brackets, stars, backticks and the # of a reference each get a backslash, while quotes,
  // slashes and parentheses stay as they are. The blank line after the summary is needed for the
  // list to be read as Markdown inside the HTML element.
  const std::string section =
      "<details>\n<summary>Load problems (5)</summary>\n\n"
      "- `GET /pets`: query parameter \"filter\": \"content\" in place of \"schema\" is not "
      "supported\n"
      "- `GET /pets`: query parameter \"q\": pattern at /pattern is not checked (unknown "
      "property name \"Print\" at offset 3)\n"
      "- `GET /pets`: response 200 application/json: pattern at /properties/name/pattern is "
      "not checked (unknown property name \"Print\" at offset 3)\n"
      "- `POST /pets`: request body application/json: unresolvable reference "
      "\\#/components/schemas/Missing\n"
      "- `GET /a\\|b`: invalid value for \"in\": \\<img src=x\\> \\*bold\\* \\`tick\\`\n"
      "\n</details>\n\n";
  const auto at = text.find(section);
  ASSERT_NE(at, std::string::npos) << text;
  // The first code fence opens the summary block, so the folded list has to come later than that.
  EXPECT_LT(text.find("```\n"), at);
  // The first heading of the report must start on its second line, right after the first line
  // feed.
  EXPECT_EQ(text.find("## "), text.find('\n') + 1);  // the headline is unchanged
  MapState clean = testing::load_state(testing::kPetsDocument);
  // Without problems the whole fold is left out, not shown with a count of 0.
  EXPECT_EQ(render_markdown_report(clean.spec, MarkdownOptions{}).find("Load problems"),
            std::string::npos);
}

TEST(LoadProblems, TextShowsTheCountAndTheFirstFive) {
  MapState state = testing::load_state(kProblemsDocument);
  TextReportOptions options;
  // With colours off the report writes no escape sequences of its own, so the last check of this
  // test can treat any escape character as one that leaked from the document.
  options.colored = false;
  // Brings in the section that follows the list, so that the expected text can pin the single
  // blank line between the two.
  options.show_missing_parameters = true;
  std::string text = render_text_report(state.spec, options);
  const std::string four =
      "\n\nLoad problems (4):"
      "\n    GET /pets: query parameter \"filter\": \"content\" in place of \"schema\" is not "
      "supported"
      "\n    GET /pets: query parameter \"q\": pattern at /pattern is not checked (unknown "
      "property name \"Print\" at offset 3)"
      "\n    GET /pets: response 200 application/json: pattern at /properties/name/pattern is "
      "not checked (unknown property name \"Print\" at offset 3)"
      "\n    POST /pets: request body application/json: unresolvable reference "
      "#/components/schemas/Missing"
      "\n\nUncovered Parameters:";
  EXPECT_NE(text.find(four), std::string::npos) << text;

  // Past five, the rest are counted; control characters of document texts never reach the
  // terminal.
  for (int i = 0; i < 3; ++i) {
    // Three equal problems raise the count from 4 to 7. The route holds an escape character and
    // the reference a line feed, which would otherwise colour the terminal and break the entry
    // over two lines.
    testing::add_load_problem(state.spec, "/x\x1b[31m", http::Method::Delete,
                              ProblemKind::unresolvable_reference("/a\nb"));
  }
  // Without the parameter section the problem list is the end of the report, which lets the next
  // check compare the tail.
  options.show_missing_parameters = false;
  text = render_text_report(state.spec, options);
  // The fifth line shown is the first DELETE entry, after the four of the document; 7 - 5 leaves
  // "2 more". Both control characters become U+FFFD. The literal is split before the b because a
  // hex escape would take that letter as another digit.
  const std::string seven =
      "\n    DELETE /x\xEF\xBF\xBD[31m: unresolvable reference #/a\xEF\xBF\xBD" "b"
      "\n    … and 2 more";
  // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GE(text.size(), seven.size());
  EXPECT_EQ(text.substr(text.size() - seven.size()), seven) << text;
  EXPECT_NE(text.find("\n\nLoad problems (7):"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// A response that cannot be read costs only itself: one whose reference leads nowhere stays
// documented under its status (the default too) without content, one whose key is no status is
// left out alone, and the others of the operation stay. Both document families share the rule.
TEST(LoadProblems, OneUnreadableResponseCostsOnlyItself) {
  struct Case {
    std::string document;
    std::vector<LoadProblemReport> problems;
    std::size_t bodies_of_200;  // media types the 200 response traced
  };
  // The problems are expected as 2Y0, 404, default, the byte order of the keys, although the
  // documents write 404 before 2Y0. The Swagger 200 has no schema, so it traces no body, while the
  // OpenAPI one traces one.
  const std::vector<Case> cases = {
      {R"({"openapi": "3.0.3", "paths": {"/pets/{id}": {"get": {"responses": {
         "200": {"description": "ok", "content": {"application/json": {"schema": {
           "type": "object", "properties": {"id": {"type": "integer"}}}}}},
         "404": {"$ref": "#/components/responses/Missing"},
         "2Y0": {"description": "bad"},
         "default": {"$ref": "#/components/responses/Gone"}}}}}})",
       {{"GET /pets/{id}", "response 2Y0: invalid character \"Y\" in a response status"},
        {"GET /pets/{id}", "response 404: unresolvable reference #/components/responses/Missing"},
        {"GET /pets/{id}",
         "response default: unresolvable reference #/components/responses/Gone"}},
       1},
      {R"({"swagger": "2.0", "paths": {"/pets/{id}": {"get": {"responses": {
         "200": {"description": "ok"},
         "404": {"$ref": "#/responses/Missing"},
         "2Y0": {"description": "bad"},
         "default": {"$ref": "#/responses/Gone"}}}}}})",
       {{"GET /pets/{id}", "response 2Y0: invalid character \"Y\" in a response status"},
        {"GET /pets/{id}", "response 404: unresolvable reference #/responses/Missing"},
        {"GET /pets/{id}", "response default: unresolvable reference #/responses/Gone"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    MapState state = testing::load_state(c.document);
    // One call for each response that stays. The 500 has no entry of its own and so falls to the
    // default.
    testing::record(state, {http::Method::Get, "http://h/pets/1", std::nullopt, 200,
                            R"({"id": 1})"});
    testing::record(state, {http::Method::Get, "http://h/pets/2", std::nullopt, 404,
                            R"({"id": "x"})"});
    // The id is a string here and in the 404 call, yet no body is traced for either, since a
    // response that did not resolve has no schema to check against.
    testing::record(state, {http::Method::Get, "http://h/pets/3", std::nullopt, 500,
                            R"({"id": "y"})"});
    const CoverageReport report = build_coverage_report(state.spec, fixed_time());
    EXPECT_EQ(printed(report.problems), printed(c.problems));
    ASSERT_EQ(report.operations.size(), 1u);
    const OperationReport& op = report.operations[0];
    // Had the unresolved default been dropped, the 500 would have no documented response to count
    // for.
    EXPECT_TRUE(op.unexpected_responses.empty());
    // 200, 404 and default remain; 2Y0 is gone. The assertion also protects the indexing below.
    ASSERT_EQ(op.responses.size(), 3u);
    EXPECT_EQ(op.responses[0].status, "200");
    EXPECT_EQ(op.responses[0].bodies.size(), c.bodies_of_200);
    EXPECT_EQ(op.responses[1].status, "404");
    EXPECT_EQ(op.responses[2].status, "default");
    for (const ResponseReport& r : op.responses) {
      EXPECT_EQ(r.hits, 1u) << r.status;
      if (r.status != "200") EXPECT_TRUE(r.bodies.empty()) << r.status;
    }
    // A response counts as covered once its status was seen. The OpenAPI 200 got just one valid id
    // and no invalid one, and still counts.
    EXPECT_EQ(op.coverage.responses, make_coverage_count(3, 3));
  }
}

// A problem names its operation as the operation's row does, base path included, whichever way
// the base path came.
TEST(LoadProblems, LocationsCarryTheBasePath) {
  // The unknown "in" value makes the parameter a load problem, while the operation itself stays
  // and gets a row to compare with.
  constexpr std::string_view kOperation =
      R"("/recipes": {"post": {"parameters": [{"name": "x", "in": "nowhere"}]}})";
  struct Case {
    std::string head;  // the document's members before "paths"
    std::optional<std::string> base_path;
    std::string route;
  };
  // A server URL gives only its path, and a trailing slash is dropped before the route is joined:
  // /api/v2/ and /recipes make /api/v2/recipes. A base path given by the caller wins over the
  // document's own, so /given/ replaces /api/v2.
  const std::vector<Case> cases = {
      {R"("openapi": "3.0.3", "servers": [{"url": "https://api.example/api/v2/"}])",
       std::nullopt, "/api/v2/recipes"},
      {R"("swagger": "2.0", "basePath": "/api/v2")", std::nullopt, "/api/v2/recipes"},
      {R"("openapi": "3.0.3", "servers": [{"url": "/api/v2"}])", "/given/", "/given/recipes"},
      {R"("openapi": "3.0.3")", std::nullopt, "/recipes"},
  };
  for (const Case& c : cases) {
    // The braces and the comma before "paths" are added here, so a head must be a bare, non-empty
    // list of members.
    const std::string document = "{" + c.head + R"(, "paths": {)" + std::string(kOperation) + "}}";
    SCOPED_TRACE(document);
    // The spec is built directly because the caller's base path is an argument of this call.
    const ApiSpec spec = build_spec(testing::parse_json(document), c.base_path);
    const auto problems = build_load_problems(spec);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(problems.empty());
    for (const LoadProblemReport& p : problems) EXPECT_EQ(p.location, "POST " + c.route);
    const CoverageReport report = build_coverage_report(spec, fixed_time());
    ASSERT_EQ(report.operations.size(), 1u);
    EXPECT_EQ(report.operations[0].path, c.route);
  }
}

// A problem of the whole document names the document (its location, else "document") in every
// writer, and the JSON report still validates.
TEST(LoadProblems, DocumentLevelProblemInEveryWriter) {
  const std::string message =
      "not an API description: the document has neither an \"openapi\" nor a \"swagger\" "
      "member";
  // Loaded without a location, so the entry falls back to the word "document".
  MapState unnamed = testing::load_state(R"({"asyncapi": "2.6.0", "channels": {}})");
  EXPECT_EQ(printed(build_load_problems(unnamed.spec)), printed({{"document", message}}));

  // The second argument is the document's location, which takes the place of a method and route in
  // the entry.
  MapState state =
      testing::load_state(R"({"asyncapi": "2.6.0", "channels": {}})", "/specs/events.json");
  EXPECT_EQ(printed(build_load_problems(state.spec)), printed({{"/specs/events.json", message}}));

  const std::string json = write_json_report(build_coverage_report(state.spec, fixed_time()));
  // The fragment runs on to the empty operations array: such a document still gives a complete
  // report, just without rows.
  EXPECT_NE(json.find(R"("problems":[{"location":"/specs/events.json","message":"not an API )"
                      R"(description: the document has neither an \"openapi\" nor a \"swagger\" )"
                      R"(member"}],"operations":[])"),
            std::string::npos)
      << json;
  for (const auto& e : report_schema().iter_errors(testing::parse_json(json))) {
    ADD_FAILURE() << e->message() << " at " << e->instance_path().text();
  }

  const std::string markdown = render_markdown_report(state.spec, MarkdownOptions{});
  // The location gets a code span like a route does, and the count in the summary includes this
  // problem though it belongs to no operation.
  EXPECT_NE(markdown.find("<details>\n<summary>Load problems (1)</summary>\n\n"
                          "- `/specs/events.json`: " + message + "\n\n</details>"),
            std::string::npos)
      << markdown;

  TextReportOptions options;
  options.colored = false;
  const std::string text = render_text_report(state.spec, options);
  EXPECT_NE(text.find("Load problems (1):\n    /specs/events.json: " + message),
            std::string::npos)
      << text;
}

// An OpenAPI 3.2 document's schemas compile with the dialect of 3.1 (JSON Schema 2020-12): a
// numeric exclusiveMinimum, prefixItems and const load and are traced.
TEST(LoadProblems, OpenApi32SchemasUseTheDialectOf31) {
  // In OpenAPI 3.0 exclusiveMinimum is a boolean, and prefixItems and const are not part of its
  // schemas, so this document tells the two dialects apart.
  MapState state = testing::load_state(R"({"openapi": "3.2.0", "paths": {"/m": {"post": {
    "requestBody": {"content": {"application/json": {"schema": {"type": "object", "properties": {
      "n": {"type": "number", "exclusiveMinimum": 0},
      "t": {"type": "array", "prefixItems": [{"type": "string"}]},
      "c": {"const": "x"}}}}}},
    "responses": {"200": {"description": "ok"}}}}}})");
  EXPECT_EQ(printed(build_load_problems(state.spec)), "");
  // The first body satisfies all three keywords and the second breaks each of them: 0 is not above
  // an exclusive bound of 0, the first item is a number, and "y" is not the constant.
  testing::record(state, {http::Method::Post, "http://h/m", R"({"n": 5, "t": ["a"], "c": "x"})"});
  testing::record(state, {http::Method::Post, "http://h/m", R"({"n": 0, "t": [1], "c": "y"})"});
  const Operation* op = find_operation(*state.spec.path_items.find("/m"), http::Method::Post);
  ASSERT_NE(op, nullptr);
  // The document declares no parameters; the one entry is the request body, which is traced among
  // them.
  ASSERT_EQ(op->parameters.size(), 1u);
  const CoverageSlots& map = op->parameters[0].keyword_map;
  // Slots are keyed by the pointer to the keyword inside the body's schema.
  for (std::string_view keyword :
       {"/properties/n/exclusiveMinimum", "/properties/t/prefixItems/0/type", "/properties/c/const"}) {
    const auto slot = map.get(keyword);
    ASSERT_TRUE(slot.has_value()) << keyword;
    EXPECT_EQ(slot->valid, 1u) << keyword;
    // All three are counted as invalid in the same call, so tracing goes on after the first
    // keyword that fails.
    EXPECT_EQ(slot->invalid, 1u) << keyword;
  }
}

}  // namespace
}  // namespace quorvela::core
