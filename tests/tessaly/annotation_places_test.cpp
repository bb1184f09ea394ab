// What an unevaluated keyword treats as evaluated depends on its place (with its dynamic scope)
// and the value alone: inside a set the unevaluated keywords give no annotations, so an answer is
// the same whoever asks, in every operation, and is found once per place and value, at a cost
// that grows as a polynomial of the places and values on every graph. And an if with neither then
// nor else counts each value once, as the same condition under anyOf beside true does.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "object_keywords_util.h"
#include "support/shared_data.h"

namespace quorvela::tessaly {
namespace {

using namespace testing;
using Sides = std::map<std::string, std::pair<int, int>>;

std::string defs(const std::string& root, const std::string& definitions) {
  return "{" + root + ", \"$defs\": {" + definitions + "}}";
}

std::string name(const char* prefix, int i) { return prefix + std::to_string(i); }

std::string def_ref(const std::string& target) {
  return R"({"$ref": "#/$defs/)" + target + "\"}";
}

struct Work {
  bool valid = false;
  std::uint64_t walks = 0;    // trees the walks entered
  std::uint64_t members = 0;  // evaluations of set members
};

// One operation's verdict and work with a fresh context (in kOperations' order).
Work work_of(const CompiledValidator& v, const json::Value& value, int op) {
  TraceContext context;
  Work w;
  w.valid = run_operation(v, value, op, context);
  w.walks = context.walk_entries;
  w.members = context.member_evaluations;
  return w;
}

// ---------------------------------------------------------------- the shapes of the work

// dense K: K schemas, each an anyOf of references to all the others beside
// unevaluatedProperties: {}, and a way of its own; chord N: a ring with one chord per member, both
// beside unevaluated keywords under a oneOf; dag N: N levels of two schemas, each applying both
// schemas of the next level beside unevaluated keywords (2^N paths, no cycle); nest N: N levels
// each applying the next in place beside its own properties and unevaluatedProperties: false
// (literal to 60 levels, the reader's bound leaving room, and through references below).
struct Shape {
  const char* name;
  std::string (*schema)(int size);
  const char* instance;
  bool valid;
  int small;
  int large;
  // The most walk steps and member evaluations allowed at `size`: a polynomial with room.
  std::uint64_t (*bound)(std::uint64_t size);
};

std::string dense(int k) {
  std::string d;
  for (int i = 0; i < k; ++i) {
    std::string branches;
    for (int j = 0; j < k; ++j) {
      if (j != i) {
        branches += R"({"$ref": "#/$defs/)" + name("d", j) + R"(", "unevaluatedProperties": {}}, )";
      }
    }
    d += (i ? ", \"" : "\"") + name("d", i) + R"(": {"anyOf": [)" + branches +
         R"({"required": [")" + name("a", i) + "\"]}]}";
  }
  return defs(R"("$ref": "#/$defs/d0")", d);
}

std::string chord(int n) {
  std::string d;
  for (int i = 0; i < n; ++i) {
    d += (i ? ", \"" : "\"") + name("d", i) + R"(": {"oneOf": [{"$ref": "#/$defs/)" +
         name("d", (i + 1) % n) + R"(", "unevaluatedProperties": false}, {"$ref": "#/$defs/)" +
         name("d", (i + 2) % n) + R"(", "unevaluatedProperties": {}}]})";
  }
  return defs(R"("$ref": "#/$defs/d0")", d);
}

std::string dag(int levels) {
  std::string d;
  for (int l = 0; l < levels; ++l) {
    for (int s = 0; s < 2; ++s) {
      const std::string next0 = name("n", (l + 1) * 2), next1 = name("n", (l + 1) * 2 + 1);
      d += "\"" + name("n", l * 2 + s) + R"(": {"allOf": [{"$ref": "#/$defs/)" + next0 +
           R"(", "unevaluatedProperties": {}}, {"$ref": "#/$defs/)" + next1 +
           R"(", "unevaluatedProperties": {}}], "properties": {")" + name("p", l) +
           R"(": {}}, "unevaluatedProperties": false}, )";
    }
  }
  d += "\"" + name("n", levels * 2) + R"(": {"properties": {"z": {}}}, ")" +
       name("n", levels * 2 + 1) + R"(": {"properties": {"z": {}}})";
  return defs(R"("$ref": "#/$defs/n0")", d);
}

std::string nest(int levels) {
  // Literal to 60 levels; each further level a definition referring to the next.
  std::string inner = R"({"properties": {"z": {"type": "integer"}}})";
  std::string d;
  const int literal = levels < 60 ? levels : 60;
  for (int k = levels - 1; k >= literal; --k) {
    d += "\"" + name("l", k) + R"(": {"allOf": [)" +
         (k + 1 < levels ? def_ref(name("l", k + 1)) : inner) + R"(], "properties": {")" +
         name("p", k) + R"(": {"type": "integer"}}, "unevaluatedProperties": false}, )";
  }
  std::string schema = literal < levels ? def_ref(name("l", literal)) : inner;
  for (int k = literal - 1; k >= 0; --k) {
    schema = R"({"allOf": [)" + schema + R"(], "properties": {")" + name("p", k) +
             R"(": {"type": "integer"}}, "unevaluatedProperties": false})";
  }
  d += R"("unused": {})";
  return "{\"allOf\": [" + schema + "], \"$defs\": {" + d + "}}";
}

// Walk steps and member evaluations on every graph: a record of each shape at two sizes costs a
// small polynomial of its size in all five operations, one verdict everywhere. Keeping a walk's
// answer per chain of walks around it made these follow the paths of the graph: dense 5 took 20
// minutes, a chord doubled a member, a nest a level.
TEST(Work, AnswersPerPlaceCostAPolynomialOnEveryGraph) {
  const std::vector<Shape> shapes = {
      {"dense", dense, R"({"c": 1})", true, 6, 12,
       [](std::uint64_t k) { return 16 * k * k * k * k; }},
      {"chord", chord, R"({"c": 1})", true, 16, 64,
       [](std::uint64_t n) { return 64 * n * n; }},
      {"dag", dag, R"({"p0": 1, "z": 2})", true, 16, 64,
       [](std::uint64_t l) { return 64 * l * l; }},
      {"nest", nest, R"({"z": 2})", true, 40, 160,
       [](std::uint64_t l) { return 16 * l * l; }},
  };
  for (const Shape& shape : shapes) {
    for (const int size : {shape.small, shape.large}) {
      SCOPED_TRACE(std::string(shape.name) + " " + std::to_string(size));
      const CompiledValidator v = compile_ok(shape.schema(size), draft_2020());
      const json::Value value = parse(shape.instance);
      for (int op = 0; op < 5; ++op) {
        SCOPED_TRACE(kOperations[op]);
        const Work w = work_of(v, value, op);
        EXPECT_EQ(w.valid, shape.valid);
        EXPECT_LE(w.walks, shape.bound(size)) << "walk steps";
        EXPECT_LE(w.members, shape.bound(size)) << "member evaluations";
      }
      // Past the bound at the small size, the large one would not end.
      if (HasFailure()) return;
    }
  }
}

// Families of sets beside unevaluated keywords grown from 4 to 128 members: none more than
// quadruples its walk steps or member evaluations per doubling.
TEST(Work, FamiliesGrowAtMostFourTimesPerDoubling) {
  struct Family {
    const char* name;
    const char* instance;
    // Member i of n, given the references to the next two members.
    std::string (*member)(int i, const std::string& next, const std::string& after);
  };
  static const std::vector<Family> families = {
      {"oneOf of two references", R"({"c": 1})",
       [](int, const std::string& next, const std::string& after) {
         return R"({"oneOf": [{"$ref": ")" + next + R"(", "unevaluatedProperties": false}, )" +
                R"({"$ref": ")" + after + R"(", "unevaluatedProperties": {}}]})";
       }},
      {"oneOf of three references", R"({"c": 1})",
       [](int i, const std::string& next, const std::string& after) {
         return R"({"oneOf": [{"$ref": ")" + next + R"(", "unevaluatedProperties": false}, )" +
                R"({"$ref": ")" + after + R"(", "unevaluatedProperties": {}}, )" +
                R"({"required": ["a)" + std::to_string(i) + R"("]}]})";
       }},
      {"anyOf of references", R"({"c": 1})",
       [](int, const std::string& next, const std::string& after) {
         return R"({"anyOf": [{"$ref": ")" + next + R"(", "unevaluatedProperties": {}}, )" +
                R"({"$ref": ")" + after + R"(", "unevaluatedProperties": false}]})";
       }},
      {"allOf of references", R"({"c": 1})",
       [](int, const std::string& next, const std::string& after) {
         return R"({"allOf": [{"$ref": ")" + next + R"(", "unevaluatedProperties": {}}, )" +
                R"({"$ref": ")" + after + R"("}], "unevaluatedProperties": {"type": "integer"}})";
       }},
      {"if then else", R"({"c": 1})",
       [](int i, const std::string& next, const std::string& after) {
         return R"({"if": {"$ref": ")" + next + R"(", "unevaluatedProperties": false}, )" +
                R"("then": {"$ref": ")" + after + R"("}, "else": {"required": ["a)" +
                std::to_string(i) + R"("]}})";
       }},
      {"not", R"({"c": 1})",
       [](int, const std::string& next, const std::string& after) {
         return R"({"not": {"$ref": ")" + next + R"(", "unevaluatedProperties": false}, )" +
                R"("anyOf": [{"$ref": ")" + after + R"(", "unevaluatedProperties": {}}, true]})";
       }},
      {"dependentSchemas", R"({"c": 1})",
       [](int, const std::string& next, const std::string& after) {
         return R"({"dependentSchemas": {"c": {"$ref": ")" + next +
                R"(", "unevaluatedProperties": {}}}, "anyOf": [{"$ref": ")" + after +
                R"("}, true], "unevaluatedProperties": false})";
       }},
      {"items", "[1, 2]",
       [](int, const std::string& next, const std::string& after) {
         return R"({"oneOf": [{"$ref": ")" + next + R"(", "unevaluatedItems": false}, )" +
                R"({"$ref": ")" + after + R"(", "items": {"type": "integer"}}]})";
       }},
      {"prefixItems", "[1, 2]",
       [](int, const std::string& next, const std::string& after) {
         return R"({"anyOf": [{"$ref": ")" + next + R"(", "prefixItems": [true]}, )" +
                R"({"$ref": ")" + after + R"("}], "unevaluatedItems": {"type": "integer"}})";
       }},
      {"contains", "[1, 2]",
       [](int, const std::string& next, const std::string& after) {
         return R"({"allOf": [{"$ref": ")" + next + R"(", "contains": {"type": "integer"}}, )" +
                R"({"$ref": ")" + after + R"(", "unevaluatedItems": false}]})";
       }},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    Work last[5];
    for (int n = 4; n <= 128; n *= 2) {
      SCOPED_TRACE(n);
      std::string d;
      for (int i = 0; i < n; ++i) {
        d += (i ? ", \"" : "\"") + name("d", i) + "\": " +
             family.member(i, "#/$defs/" + name("d", (i + 1) % n),
                           "#/$defs/" + name("d", (i + 2) % n));
      }
      const CompiledValidator v = compile_ok(defs(R"("$ref": "#/$defs/d0")", d), draft_2020());
      const json::Value value = parse(family.instance);
      const std::vector<bool> verdicts = verdicts_of(v, value);
      EXPECT_EQ(verdicts, std::vector<bool>(5, verdicts[0]));
      for (int op = 0; op < 5; ++op) {
        SCOPED_TRACE(kOperations[op]);
        const Work w = work_of(v, value, op);
        if (n > 4) {
          EXPECT_LE(w.walks, 4 * last[op].walks + 16) << "walk steps";
          EXPECT_LE(w.members, 4 * last[op].members + 16) << "member evaluations";
        }
        last[op] = w;
      }
      if (HasFailure()) return;
    }
  }
}

// ---------------------------------------------------------------- one answer whoever asks

// A nested walk's kept answer stands only while the set's readings stand: A's branch holds
// B's unevaluated keyword, which B's annotations first satisfy (B not walked yet: everything),
// then refuse ("s" is named by nothing B reaches, and B reads A only through not). Asked again
// inside A's own keyword's walk on A's second evaluation, the branch must see B as it is now.
// B's two negations do not cancel: the inner one is a member of the set of its own, so B reads
// A through two rounds' readings, B holds in no answer that holds up both ways, and A's "d" is
// evaluated by nothing that holds.
TEST(CycleSets, ANestedWalkIsAskedAgainWhenTheSetMoves) {
  const CompiledValidator v = compile_ok(
      R"({"$ref": "#/$defs/A", "$defs": {
            "A": {"anyOf": [{"$ref": "#/$defs/B", "properties": {"d": {}},
                             "unevaluatedProperties": {"type": "integer"}}, true],
                  "properties": {"s": {}}, "unevaluatedProperties": false},
            "B": {"not": {"not": {"$ref": "#/$defs/A"}}}}})",
      draft_2020());
  EXPECT_EQ(verdicts_of(v, parse(R"({"d": 1, "s": "x"})")), std::vector<bool>(5, false));
  EXPECT_EQ(verdicts_of(v, parse(R"({"d": 1, "s": 2})")), std::vector<bool>(5, false));
  EXPECT_EQ(verdicts_of(v, parse(R"({"s": 2})")), std::vector<bool>(5, true));
}

// The shared files: a self-cycle entered through another member under a oneOf (refused: d1's
// false sees "c" evaluated by no keyword that names it), and a condition whose branches reach one
// resource under two dynamic scopes, answered as its static twin (the shared resource copied once
// per scope) is: one verdict in all five operations, whatever asks first.
TEST(CycleSets, TheSharedFilesAnswerOnceInEveryOperation) {
  const std::filesystem::path dir = quorvela::testing::shared_dir() / "repro/one-answer-per-place";
  struct File {
    const char* name;
    bool valid;
  };
  for (const File& file :
       {File{"self-cycle", false}, File{"scope-key", true}, File{"scope-key-static", true}}) {
    SCOPED_TRACE(file.name);
    std::string schema, instance;
    if (!quorvela::testing::read_file(dir / (std::string(file.name) + ".schema.json"), schema) ||
        !quorvela::testing::read_file(dir / (std::string(file.name) + ".inst.0.json"),
                                      instance)) {
      GTEST_SKIP() << "shared data absent: " << dir << " (the shared folder beside the project)";
    }
    const CompiledValidator v = compile_ok(schema, draft_2020());
    EXPECT_EQ(verdicts_of(v, parse(instance)), std::vector<bool>(5, file.valid));
  }
  // The self-cycle entered through d1 first, and through each member alone.
  for (const char* root : {R"("anyOf": [{"$ref": "#/$defs/d1"}, {"$ref": "#/$defs/d0"}])",
                           R"("$ref": "#/$defs/d1")", R"("$ref": "#/$defs/d0")"}) {
    SCOPED_TRACE(root);
    const CompiledValidator v = compile_ok(
        defs(root, R"("d0": {"allOf": [{"$ref": "#/$defs/d1", "unevaluatedProperties": {}}]},
                      "d1": {"allOf": [{"$ref": "#/$defs/d1", "unevaluatedProperties": {}}],
                             "unevaluatedProperties": false})"),
        draft_2020());
    EXPECT_EQ(verdicts_of(v, parse(R"({"c": 1})")), std::vector<bool>(5, false));
    EXPECT_EQ(verdicts_of(v, parse("{}")), std::vector<bool>(5, true));
  }
}

// The examples: a ring whose first branches never hold accepts at every size (its verdict once
// followed the ring's parity); every member's keyword applies its subschema to what nothing
// names; and a strict polymorphic hierarchy keeps its answers.
TEST(CycleSets, AnnotationsComeFromTheKeywordsThatNameMembers) {
  for (const int n : {2, 3, 8, 9}) {
    SCOPED_TRACE(n);
    const CompiledValidator v = compile_ok(chord(n), draft_2020());
    EXPECT_EQ(verdicts_of(v, parse(R"({"c": 1})")), std::vector<bool>(5, true));
    EXPECT_EQ(sides_of(v, parse(R"({"c": 1})"))["/$defs/d0/oneOf"], std::make_pair(1, 0));
  }
  for (const int n : {1, 3}) {
    SCOPED_TRACE(n);
    std::string d;
    for (int i = 0; i < n; ++i) {
      d += (i ? ", \"" : "\"") + name("S", i) + R"(": {"oneOf": [{"$ref": "#/$defs/)" +
           name("S", (i + 1) % n) +
           R"(", "unevaluatedProperties": {"type": "integer"}}, {"required": [")" +
           name("s", i) + "\"]}]}";
    }
    const CompiledValidator v = compile_ok(defs(R"("$ref": "#/$defs/S0")", d), draft_2020());
    const json::Value note = parse(R"({"note": 1})");
    EXPECT_EQ(verdicts_of(v, note), std::vector<bool>(5, true));
    Sides sides = sides_of(v, note);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(sides["/$defs/" + name("S", i) + "/oneOf/0/unevaluatedProperties/type"],
                std::make_pair(1, 0))
          << i;
    }
  }
  const CompiledValidator pets = compile_ok(kStrictPets, draft_2020());
  EXPECT_EQ(verdicts_of(pets, parse(R"({"name": "x", "meow": 1})")), std::vector<bool>(5, true));
  EXPECT_EQ(verdicts_of(pets, parse(R"({"name": "x", "meow": 1, "bark": 2})")),
            std::vector<bool>(5, false));
  EXPECT_EQ(verdicts_of(pets, parse(R"({"name": "x", "meow": 1, "purr": 2})")),
            std::vector<bool>(5, false));
}

// ---------------------------------------------------------------- random schemas

// Random definitions that reach one another beside unevaluated keywords, and a few values.
class Generator {
 public:
  // `beside_references`: unevaluated keywords stand beside references in branches too, not
  // only at a definition's top. `positive`: only keywords that read their subschemas positively
  // (allOf, anyOf, dependentSchemas, and conditions of ifs alone of those).
  Generator(std::uint32_t seed, bool beside_references, bool positive)
      : random_(seed), beside_references_(beside_references), positive_(positive) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string unevaluated() {
    static const char* const kChoices[] = {"{}", "false", R"({"type": "integer"})"};
    return kChoices[pick(3)];
  }

  // A subschema that refers to a definition (`to`, else any), with some of its neighbours'
  // keywords.
  std::string branch(int n, int to = -1) {
    std::string out = R"({"$ref": "#/$defs/)" + name("d", to < 0 ? pick(n) : to) + "\"";
    if (beside_references_ && pick(2)) out += R"(, "unevaluatedProperties": )" + unevaluated();
    if (pick(4) == 0) out += R"(, "properties": {"c": {"type": "integer"}})";
    return out + "}";
  }

  std::string list(int n, int to = -1) {
    std::string out = "[" + branch(n, to);
    if (pick(2)) out += ", " + branch(n);
    if (pick(3) == 0) out += R"(, {"required": ["a"]})";
    return out + "]";
  }

  // A definition: a few parts, the first applying definition `next` in place (so that the
  // definitions make a ring, one set). `lone_if` gives it an if with neither then nor else
  // instead of the applicators (and no anyOf, which its twin takes).
  std::string definition(int n, bool lone_if, int next) {
    std::vector<std::string> parts;
    if (lone_if) {
      const char* list_keyword = positive_ ? "allOf" : "oneOf";
      parts.push_back(R"("if": )" + (pick(2) ? branch(n, next)
                                             : "{\"" + std::string(list_keyword) +
                                                   "\": " + list(n, next) + "}"));
      if (pick(2)) parts.push_back(R"("allOf": )" + list(n));
      if (!positive_ && pick(3) == 0) parts.push_back(R"("not": )" + branch(n));
    } else if (positive_) {
      switch (pick(3)) {
        case 0: parts.push_back(R"("allOf": )" + list(n, next)); break;
        case 1: parts.push_back(R"("allOf": [{"anyOf": )" + list(n, next) + "}]"); break;
        default: parts.push_back(R"("dependentSchemas": {"c": )" + branch(n, next) + "}"); break;
      }
    } else {
      const int main = pick(6);
      switch (main) {
        case 0: parts.push_back(R"("allOf": )" + list(n, next)); break;
        case 1: parts.push_back(R"("anyOf": )" + list(n, next)); break;
        case 2: parts.push_back(R"("oneOf": )" + list(n, next)); break;
        case 3: parts.push_back(R"("not": )" + branch(n, next)); break;
        case 4:
          parts.push_back(R"("if": )" + branch(n, next) + R"(, "then": )" + branch(n) +
                          (pick(2) ? R"(, "else": )" + branch(n) : std::string()));
          break;
        default: parts.push_back(R"("dependentSchemas": {"c": )" + branch(n, next) + "}"); break;
      }
      if (main != 1 && pick(3) == 0) parts.push_back(R"("anyOf": )" + list(n));
    }
    if (pick(3) == 0) parts.push_back(R"("properties": {"d": {}})");
    if (pick(2)) parts.push_back(R"("unevaluatedProperties": )" + unevaluated());
    std::string out = "{";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out + "}";
  }

 private:
  std::mt19937 random_;
  bool beside_references_;
  bool positive_;
};

constexpr const char* kValues[] = {R"({"c": 1})", R"({"c": "s"})", R"({"c": 1, "d": "s"})", "{}",
                                   R"({"a": true, "c": 2})"};

// Sides and verdicts of every value, the locations passed through `rename` (an empty name drops
// the event).
struct Answers {
  std::vector<std::vector<bool>> verdicts;
  std::vector<Sides> sides;
  friend bool operator==(const Answers&, const Answers&) = default;
};

template <typename Rename>
Answers answers_of(const std::string& schema, Rename&& rename) {
  Answers out;
  const CompiledValidator v = compile_ok(schema, draft_2020());
  for (const char* text : kValues) {
    const json::Value value = parse(text);
    out.verdicts.push_back(verdicts_of(v, value));
    Sides renamed;
    for (const auto& [location, side] : sides_of(v, value)) {
      const std::string to = rename(location);
      if (to.empty()) continue;
      renamed[to].first += side.first;
      renamed[to].second += side.second;
    }
    out.sides.push_back(std::move(renamed));
  }
  return out;
}

// Where `a` differs from `b`: the values and locations.
std::string differences(const Answers& a, const Answers& b) {
  std::string out;
  for (std::size_t i = 0; i < a.verdicts.size(); ++i) {
    if (a.verdicts[i] != b.verdicts[i]) out += std::string(kValues[i]) + ": verdicts differ\n";
    std::map<std::string, std::pair<std::pair<int, int>, std::pair<int, int>>> both;
    for (const auto& [l, s] : a.sides[i]) both[l].first = s;
    for (const auto& [l, s] : b.sides[i]) both[l].second = s;
    for (const auto& [l, s] : both) {
      if (s.first == s.second) continue;
      out += std::string(kValues[i]) + " " + l + ": (" + std::to_string(s.first.first) + ", " +
             std::to_string(s.first.second) + ") against (" + std::to_string(s.second.first) +
             ", " + std::to_string(s.second.second) + ")\n";
    }
  }
  return out;
}

std::string describe(const Answers& a) {
  std::string out;
  for (std::size_t i = 0; i < a.verdicts.size(); ++i) {
    out += std::string(kValues[i]) + ":";
    for (const bool v : a.verdicts[i]) out += v ? " 1" : " 0";
    for (const auto& [location, side] : a.sides[i]) {
      out += " " + location + "(" + std::to_string(side.first) + "," +
             std::to_string(side.second) + ")";
    }
    out += "\n";
  }
  return out;
}

// Wrapping a member of a set in {allOf: [S]} is the same schema: no verdict, operation or side
// changes, whichever members are wrapped (once, keeping answers per schema object, it did). The
// definitions make a ring, so that each is a member.
TEST(CycleSets, AWrappedMemberAnswersAsItself) {
  Generator generate(20261215, true, false);
  for (int round = 0; round < 2000; ++round) {
    const int n = 2 + generate.pick(3);
    std::vector<std::string> members;
    for (int i = 0; i < n; ++i) members.push_back(generate.definition(n, false, (i + 1) % n));
    const std::string root = generate.pick(2) ? R"("$ref": "#/$defs/d0")"
                                              : R"("anyOf": [{"$ref": "#/$defs/d0"}, {"type": "string"}])";
    std::string plain, wrapped;
    std::vector<bool> wraps(n);
    for (int i = 0; i < n; ++i) {
      wraps[i] = generate.pick(2) == 0;
      const std::string key = (i ? ", \"" : "\"") + name("d", i) + "\": ";
      plain += key + members[i];
      wrapped += key + (wraps[i] ? R"({"allOf": [)" + members[i] + "]}" : members[i]);
    }
    const std::string a = defs(root, plain), b = defs(root, wrapped);
    SCOPED_TRACE(a + "\nwrapped: " + b);
    const Answers expected = answers_of(a, [](const std::string& l) { return l; });
    for (const std::vector<bool>& verdicts : expected.verdicts) {
      EXPECT_EQ(verdicts, std::vector<bool>(5, verdicts[0]));
    }
    const Answers got = answers_of(b, [&](std::string l) -> std::string {
      for (int i = 0; i < n; ++i) {
        if (!wraps[i]) continue;
        const std::string member = "/$defs/" + name("d", i);
        if (l == member + "/allOf" || l == member + "/allOf/0") return "";
        if (l.rfind(member + "/allOf/0/", 0) == 0) return member + l.substr(member.size() + 8);
      }
      return l;
    });
    EXPECT_EQ(got, expected) << differences(got, expected);
    if (HasFailure()) return;
  }
}

// Failing branches ahead of a oneOf's own change nothing: no verdict, operation or side, however
// many (a walk once kept its record of the branches that hold in 64 bits, and lost the rest).
TEST(CycleSets, FailingBranchesBeforeAOneOfChangeNothing) {
  constexpr int kPad = 64;
  std::string pad;
  for (int i = 0; i < kPad; ++i) pad += "false, ";
  const auto padded = [&](std::string schema) {
    const std::string open = R"("oneOf": [)";
    for (std::size_t at = schema.find(open); at != std::string::npos;
         at = schema.find(open, at + open.size() + pad.size())) {
      schema.insert(at + open.size(), pad);
    }
    return schema;
  };
  // A location under the padded schema as under the plain one; the padding's own events dropped.
  const auto unpad = [&](const std::string& l) -> std::string {
    std::string out;
    const std::string step = "/oneOf/";
    std::size_t from = 0;
    for (std::size_t at = l.find(step); at != std::string::npos; at = l.find(step, from)) {
      std::size_t end = at + step.size();
      while (end < l.size() && l[end] != '/') ++end;
      const int index = std::stoi(l.substr(at + step.size(), end - at - step.size()));
      if (index < kPad) return "";
      out += l.substr(from, at - from) + step + std::to_string(index - kPad);
      from = end;
    }
    return out + l.substr(from);
  };
  std::vector<std::string> schemas = {chord(3), chord(8)};
  Generator generate(20261216, true, false);
  while (schemas.size() < 300) {
    const int n = 2 + generate.pick(3);
    std::string d;
    for (int i = 0; i < n; ++i) {
      d += (i ? ", \"" : "\"") + name("d", i) + "\": " + generate.definition(n, false, (i + 1) % n);
    }
    if (d.find("oneOf") != std::string::npos) schemas.push_back(defs(R"("$ref": "#/$defs/d0")", d));
  }
  for (const std::string& schema : schemas) {
    SCOPED_TRACE(schema);
    const Answers expected = answers_of(schema, [](const std::string& l) { return l; });
    const Answers got = answers_of(padded(schema), unpad);
    EXPECT_EQ(got, expected) << differences(got, expected);
    if (HasFailure()) return;
  }
}

// An if with neither then nor else applies its condition to each value once, and counts as the
// same condition under {anyOf: [C, true]} would, where conditions lead back to the schemas that
// hold them (on these, the figures once differed in one pair in a hundred).
//
// The twin's anyOf, unlike a lone if, is an edge between the schemas its condition reaches: it
// puts them into one set with the schema that holds it. So two things are left out, where the two
// would differ for that reason alone: keywords that read their subschemas negatively (not, oneOf,
// an if's condition, which a set reads in rounds and a schema outside it by final verdicts), and
// unevaluated keywords beside references inside branches (such a keyword reads a referenced
// schema outside any set whether or not it accepts the value, a member of a set only where it
// does).
TEST(LoneIf, CountsAsTheConditionBesideTrue) {
  Generator generate(4842, false, true);
  for (int round = 0; round < 2000; ++round) {
    const int n = 2 + generate.pick(3);
    std::vector<std::string> members;
    std::vector<bool> lone(n);
    for (int i = 0; i < n; ++i) {
      lone[i] = i == 0 || generate.pick(2) == 0;
      members.push_back(generate.definition(n, lone[i], (i + 1) % n));
    }
    std::string plain, twin;
    for (int i = 0; i < n; ++i) {
      const std::string key = (i ? ", \"" : "\"") + name("d", i) + "\": ";
      plain += key + members[i];
      std::string member = members[i];
      if (lone[i]) {
        // "if": C  ->  "anyOf": [C, true] (C ends where the member's next part begins).
        const std::size_t at = member.find(R"("if": )");
        const std::size_t start = at + 6;
        int level = 0;
        std::size_t end = start;
        for (; end < member.size(); ++end) {
          if (member[end] == '{' || member[end] == '[') ++level;
          if (member[end] == '}' || member[end] == ']') {
            if (--level == 0) break;
          }
        }
        member = member.substr(0, at) + R"("anyOf": [)" + member.substr(start, end + 1 - start) +
                 ", true]" + member.substr(end + 1);
      }
      twin += key + member;
    }
    const std::string root = R"("$ref": "#/$defs/d0")";
    const std::string a = defs(root, plain), b = defs(root, twin);
    SCOPED_TRACE(a + "\ntwin: " + b);
    const Answers expected = answers_of(a, [](const std::string& l) { return l; });
    const Answers got = answers_of(b, [&](const std::string& l) -> std::string {
      for (int i = 0; i < n; ++i) {
        if (!lone[i]) continue;
        const std::string any = "/$defs/" + name("d", i) + "/anyOf";
        if (l == any || l == any + "/0" || l.rfind(any + "/1", 0) == 0) return "";
        if (l.rfind(any + "/0/", 0) == 0) return "/$defs/" + name("d", i) + "/if" + l.substr(any.size() + 2);
      }
      return l;
    });
    EXPECT_EQ(got, expected) << differences(got, expected);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace quorvela::tessaly
namespace quorvela::tessaly {
namespace {

// A walk's kept answer gives its reader the readings of set members the walk made, so that a
// keyword deciding whether to read a subschema again under a negation (a oneOf's other branches,
// a not) sees that members were read, as the walk itself would have shown it.
TEST(OwnWalks, AKeptAnswerReadsTheMembersItsWalkRead) {
  const CompiledValidator v = compile_ok(
      R"({"$ref": "#/$defs/d0", "unevaluatedProperties": false, "$defs": {
            "d0": {"anyOf": [{"$ref": "#/$defs/d0"}, {"properties": {"c": {}}}]}}})",
      draft_2020());
  const KeywordValidator* keyword = nullptr;
  for (const KeywordEntry& entry : v.root.inner()->entries()) {
    if (entry.location.text() == "/unevaluatedProperties") keyword = entry.validator.get();
  }
  ASSERT_NE(keyword, nullptr);
  const json::Value value = parse(R"({"c": 1})");
  TraceContext context;
  // A walk under way around the keyword's, so that its answer is kept.
  const int outer = 0;
  const TraceContext::OwnWalk around(context, TraceIdentity{&outer, value.id()});
  std::vector<std::uint64_t> reads;
  std::vector<std::uint64_t> entries;
  for (int call = 0; call < 3; ++call) {
    const std::uint64_t before = context.member_reads;
    const std::uint64_t walked = context.walk_entries;
    EXPECT_TRUE(keyword->is_valid(value, context));
    reads.push_back(context.member_reads - before);
    entries.push_back(context.walk_entries - walked);
  }
  // The first call decides the set (its epoch moves: nothing kept), the second walks and keeps
  // its answer, the third reads it: no tree entered, the same member readings.
  EXPECT_GT(reads[1], 0u);
  EXPECT_EQ(entries[2], 0u);
  EXPECT_EQ(reads[2], reads[1]);
}

}  // namespace
}  // namespace quorvela::tessaly
namespace quorvela::tessaly {
namespace {

// An if alone counts each value once for each keyword its condition reaches: where the condition
// leads back through targets trace is walking already (d2 and d0 of the first row, d0 of the
// second: answered with their verdicts there), and where the reference that reached the holder
// names the holder's own place (A's allOf branch: A is walked once, first inside the condition,
// as the same condition under anyOf beside true walks it).
TEST(LoneIf, EachKeywordCountsTheValueOnce) {
  struct Row {
    const char* name;
    const char* schema;
    const char* instance;
    Sides sides;
  };
  const std::vector<Row> rows = {
      {"back through two targets",
       R"({"anyOf": [{"$ref": "#/$defs/d2"}], "$defs": {"d0": {"not": {"$ref": "#/$defs/d1"}},
            "d1": {"if": {"$ref": "#/$defs/d2"}}, "d2": {"oneOf": [{"$ref": "#/$defs/d0"}]}}})",
       "null",
       {{"/$defs/d0/not/$ref", {1, 0}},
        {"/$defs/d1/if/$ref", {0, 1}},
        {"/$defs/d2/oneOf", {0, 1}},
        {"/$defs/d2/oneOf/0/$ref", {0, 1}}}},
      {"back through an outer target",
       R"({"$ref": "#/$defs/d0", "$defs": {
            "d0": {"oneOf": [{"$ref": "#/$defs/d1"}, {"type": "string"}], "minProperties": 1},
            "d1": {"if": {"$ref": "#/$defs/d0"}, "properties": {"k": {"type": "integer"}}}}})",
       R"({"k": 1})",
       {{"/$defs/d0/oneOf", {1, 0}},
        {"/$defs/d0/minProperties", {1, 0}},
        {"/$defs/d1/if/$ref", {1, 0}},
        {"/$defs/d1/properties/k/type", {1, 0}}}},
      {"a reference to the holder's place",
       R"({"$ref": "#/$defs/A/allOf/0", "$defs": {
            "A": {"allOf": [{"if": {"$ref": "#/$defs/A"}, "minProperties": 1}], "type": "object",
                  "properties": {"k": {"type": "integer"}}}}})",
       R"({"k": 1})",
       {{"/$defs/A/type", {1, 0}},
        {"/$defs/A/properties", {1, 0}},
        {"/$defs/A/properties/k/type", {1, 0}},
        {"/$defs/A/allOf/0/if/$ref", {1, 0}},
        {"/$defs/A/allOf/0/minProperties", {1, 0}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CompiledValidator v = compile_ok(row.schema, draft_2020());
    Sides sides = sides_of(v, parse(row.instance));
    for (const auto& [location, side] : row.sides) {
      EXPECT_EQ(sides[location], side) << location;
    }
  }
}

}  // namespace
}  // namespace quorvela::tessaly
