// What a node lent by a compile cache counts toward the node bound of the compilation that takes
// it: the nodes and places a compilation of it alone would build, each once, so that a schema is
// refused or compiled alike whether or not a cache holds a part of it (CompileCache).
//
// A node's span is what the compilation that built it met between its start and its end: the
// nodes it built (numbered in the order they start, so those built while a node compiles are
// one run of numbers, its window) and the places they noted first (numbered the same way); the
// nodes it took that were finished before it began (a target another part compiled first, a node
// the cache lent), which are part of what it stands for with their own spans; and, for a node on
// a cycle of references back to a node still compiling around it, that node, which it stands for
// whole. What a node stands for is the union of the windows its span reaches, so a part two of
// its targets share counts once, and a node nested in another's window is never added twice.
//
// Numbers are per cache (every node a cache lends was built by a compilation with that cache),
// and kept for the cache's life. Not thread-safe: one cache, one thread, as the cache itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvela::tessaly {

class PendingTarget;
class SchemaNodeInner;

// Sorted disjoint runs [begin, end) of numbers.
class NumberRuns {
 public:
  // Adds `runs` (sorted, disjoint); returns how many of their numbers were not held before.
  std::uint64_t add(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs);
  // The runs, sorted by begin; adjacent or overlapping ones are merged.
  static std::vector<std::pair<std::uint64_t, std::uint64_t>> merged(
      std::vector<std::pair<std::uint64_t, std::uint64_t>> runs);

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;
};

struct NodeSpan {
  std::uint64_t node_begin = 0, node_end = 0;
  std::uint64_t place_begin = 0, place_end = 0;
  // Finished before the node began, reached while it compiled; each once.
  std::vector<const SchemaNodeInner*> outside;
  // The node still compiling around it that a cycle led back to, once known; null otherwise.
  const SchemaNodeInner* whole_of = nullptr;
};

// The spans of every node built by the compilations of one cache, and the numbers they use.
class NodeSpans {
 public:
  // The runs of nodes and of places that `node` stands for, each sorted and merged: its span's
  // windows and those of every node its span reaches. A node without a span stands for itself.
  struct Reach {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> nodes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> places;
  };
  Reach reach(const SchemaNodeInner* node) const;

  const NodeSpan* find(const SchemaNodeInner* node) const {
    const auto it = spans_.find(node);
    return it == spans_.end() ? nullptr : &it->second;
  }

 private:
  friend class SpanRecorder;
  std::unordered_map<const SchemaNodeInner*, NodeSpan> spans_;
  std::uint64_t next_node_ = 1;
  std::uint64_t next_place_ = 1;
};

// The spans one compilation records, kept apart until it succeeds (commit): a compilation that
// fails leaves its cache as it was. Every call keeps to the order of the compilation: open when a
// node begins to build, close when it ends, the others in between.
class SpanRecorder {
 public:
  explicit SpanRecorder(NodeSpans& table);

  // A node begins to build; `pending` is its cell, which references back to it reach.
  void open(const PendingTarget* pending);
  // A place noted for the first time by a node this compilation builds.
  void new_place() { ++place_; }
  // The node that began last ends, as `node`.
  void close(const SchemaNodeInner* node);
  // A finished node taken again (by its key or its target).
  void reused(const SchemaNodeInner* node);
  // A reference to a node still compiling (a cycle back to it).
  void reached(const PendingTarget* pending);
  // A node the cache lends: it is one more node taken from outside, and the nodes and places of
  // its reach that no node lent before in this compilation held, which the call returns.
  std::pair<std::uint64_t, std::uint64_t> lent(const SchemaNodeInner* node);
  // Hands the spans to the cache.
  void commit();

 private:
  struct Window {
    std::uint64_t node_begin;
    std::uint64_t place_begin;
    std::size_t outside_from;
    std::size_t waiting_from;
    std::uint64_t lowest;  // the earliest window a cycle led back to from here; ~0: none
    const PendingTarget* pending;
  };
  // The span of a node finished in this compilation or before it.
  const NodeSpan* span_of(const SchemaNodeInner* node) const;
  void take_outside(const SchemaNodeInner* node);

  NodeSpans& table_;
  std::uint64_t node_;
  std::uint64_t place_;
  std::vector<Window> windows_;
  std::vector<const SchemaNodeInner*> outside_;
  // Closed nodes that stand for a window still open, with that window's first number.
  std::vector<std::pair<const SchemaNodeInner*, std::uint64_t>> waiting_;
  std::unordered_map<const PendingTarget*, std::uint64_t> pending_begin_;
  std::unordered_map<const SchemaNodeInner*, NodeSpan> spans_;
  NumberRuns lent_nodes_;
  NumberRuns lent_places_;
};

}  // namespace quorvela::tessaly
