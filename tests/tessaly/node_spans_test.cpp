// What a lent node stands for: the windows its span reaches, each number once, whatever order
// the nodes it reached were compiled in.
#include "tessaly/node_spans.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tessaly/node.h"

namespace quorvela::tessaly {
namespace {

// Nodes, each table's numbering written on them afresh; cells are known by address alone.
const SchemaNodeInner* node_named(char name) {
  static const std::vector<std::shared_ptr<const SchemaNodeInner>> nodes = [] {
    std::vector<std::shared_ptr<const SchemaNodeInner>> out;
    for (int i = 0; i < 26; ++i) out.push_back(SchemaNodeInner::boolean(nullptr));
    return out;
  }();
  return nodes[static_cast<std::size_t>(name - 'A')].get();
}
const PendingTarget* cell_named(char name) {
  static char storage[26];
  return reinterpret_cast<const PendingTarget*>(&storage[name - 'A']);
}

std::uint64_t size_of(std::span<const NumberRun> runs) {
  std::uint64_t n = 0;
  for (const auto& [begin, end] : runs) n += end - begin;
  return n;
}

// Plays a compilation's events, one word each: "(A" A begins, ")A" A ends with a new place,
// "]A" A ends at a place met before, "rA" A (finished) is taken again, "cA" a reference back to
// A (still compiling), "lA" the cache lends A (the words of the result name what it added: the
// nodes and places, "A+2/2"), "|" the compilation ends and the next one begins.
std::string play(NodeSpans& table, const std::string& script) {
  std::istringstream words(script);
  std::string word;
  std::string lends;
  for (char name = 'A'; name <= 'Z'; ++name) node_named(name)->set_span(0);
  SpanRecorder recorder(table);
  recorder.begin();
  while (words >> word) {
    const char name = word.size() > 1 ? word[1] : 'A';
    switch (word[0]) {
      case '(':
        recorder.open(cell_named(name));
        break;
      case ')':
        recorder.new_place();
        [[fallthrough]];
      case ']':
        recorder.close(node_named(name));
        break;
      case 'r':
        recorder.reused(node_named(name));
        break;
      case 'c':
        recorder.reached(cell_named(name));
        break;
      case 'l': {
        const auto [nodes, places] = recorder.lent(node_named(name));
        lends += std::string(1, name) + "+" + std::to_string(nodes) + "/" +
                 std::to_string(places) + " ";
        break;
      }
      case '|':
        recorder.begin();
        break;
      default:
        ADD_FAILURE() << "unknown word " << word;
    }
  }
  return lends;
}

TEST(NodeSpans, ALentNodeStandsForEveryNodeAndPlaceItReachesOnce) {
  struct Case {
    const char* what;
    const char* script;
    // Nodes and places each node named stands for, "A2/2 B1/1".
    const char* reach;
    // What the lends of the script added.
    const char* lends = "";
  };
  const Case cases[] = {
      {"a node alone", "(A )A", "A1/1"},
      {"what it compiled in its window", "(A (B )B (C )C )A", "A3/3 B1/1 C1/1"},
      {"a place met before counts no place", "(A (B )B (C ]C )A", "A3/2 C1/0"},
      {"a target compiled before it began", "(A )A (B rA )B", "A1/1 B2/2"},
      {"one compiled in its own window is no target from outside", "(B (A )A rA )B", "B2/2"},
      {"a target taken twice counts once", "(A )A (B rA rA )B", "B2/2"},
      {"targets that share a part count it once", "(A )A (B rA )B (C rA rB )C", "C3/3"},
      {"a target found in a child's window", "(A )A (B (C rA )C )B", "B3/3 C2/2"},
      {"a target built inside the parent stays in the parent", "(P (A )A (C rA )C )P",
       "P3/3 C2/2"},
      {"a cycle back to the node around it", "(A (B cA )B )A", "A2/2 B2/2"},
      {"a cycle two levels up", "(A (B (C cA )C )B )A", "A3/3 B3/3 C3/3"},
      {"a cycle to its parent inside a larger window", "(A (B (C cB )C )B (D )D )A",
       "A4/4 B2/2 C2/2"},
      {"a reference to itself is no cycle", "(A cA )A", "A1/1"},
      {"nested cycles", "(A (B (C cB cA )C )B )A", "B3/3 C3/3"},
      {"across compilations, through lent nodes", "(A (B )B )A | (C lA )C", "C3/3", "A+2/2 "},
      {"a lend inside what was lent before adds nothing", "(A (B )B )A | (C lA lB )C", "C3/3",
       "A+2/2 B+0/0 "},
      {"a lent target reused", "(A )A | (C lA )C (D rC )D", "D3/3", "A+1/1 "},
  };
  for (const Case& c : cases) {
    NodeSpans table;
    EXPECT_EQ(play(table, c.script), c.lends) << c.what;
    std::istringstream expected(c.reach);
    std::string word;
    while (expected >> word) {
      const NodeReach reach = table.reach(node_named(word[0]));
      EXPECT_EQ(std::string(1, word[0]) + std::to_string(size_of(reach.nodes)) + "/" +
                    std::to_string(size_of(reach.places)),
                word)
          << c.what << ": " << c.script;
    }
  }
}

TEST(NodeSpans, RunsAddWhatTheyDidNotHold) {
  NumberRuns runs;
  const auto add = [&](std::vector<NumberRun> more) { return runs.add(more); };
  EXPECT_EQ(add({{10, 20}}), 10u);
  EXPECT_EQ(add({{15, 25}}), 5u);
  EXPECT_EQ(add({{0, 5}, {12, 14}, {30, 31}}), 6u);
  EXPECT_EQ(add({{0, 31}}), 10u);
  EXPECT_EQ(add({{3, 4}}), 0u);
  EXPECT_EQ(add({{31, 40}}), 9u);
  EXPECT_EQ(NumberRuns::merged({{5, 6}, {1, 3}, {2, 4}, {4, 5}, {7, 7}}),
            (std::vector<NumberRun>{{1, 6}}));
}

}  // namespace
}  // namespace quorvela::tessaly
