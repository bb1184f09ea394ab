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
// Cost: a compilation with a cache appends a span per node it builds; a lent node's reach is
// worked out once, when it is first lent, in proportion to the spans it reaches. Numbers are per
// cache (every node a cache lends was built by a compilation with that cache) and kept for the
// cache's life; spans are written as nodes end, so a compilation that fails leaves spans of nodes
// that no longer exist, which no live node reaches. Not thread-safe: one cache, one thread, as
// the cache itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>


namespace quorvela::tessaly {

class PendingTarget;
class SchemaNodeInner;

using NumberRun = std::pair<std::uint64_t, std::uint64_t>;  // [begin, end)

// Sorted disjoint runs of numbers.
class NumberRuns {
 public:
  // Adds `runs` (sorted, disjoint); returns how many of their numbers were not held before.
  std::uint64_t add(std::span<const NumberRun> runs);
  // Holds nothing again (keeping the storage).
  void clear() noexcept { runs_.clear(); }
  // Whether `number` is held.
  bool holds(std::uint64_t number) const noexcept;
  std::span<const NumberRun> runs() const noexcept { return runs_; }
  // The runs sorted by begin, adjacent or overlapping ones merged, empty ones left out.
  static std::vector<NumberRun> merged(std::vector<NumberRun> runs);

 private:
  std::vector<NumberRun> runs_;
};

// The runs of nodes and of places that a node stands for, each sorted and merged; valid until
// the table works out another node's reach.
struct NodeReach {
  std::span<const NumberRun> nodes;
  std::span<const NumberRun> places;
};

struct NodeSpan {
  std::uint64_t node_begin = 0, node_end = 0;
  std::uint64_t place_begin = 0, place_end = 0;
  // The nodes finished before it began that it reached while it compiled, each once: `outside`
  // of them from `outside_at` in the table's pool.
  std::uint32_t outside_at = 0;
  std::uint32_t outside = 0;
  // Its reach once asked for, as an index into the table's reaches plus one; 0 until then
  // (spans never change once the compilation that wrote them has ended, and the cache lends only
  // nodes of compilations that ended), so that a node lent again is not walked again.
  mutable std::uint32_t reach = 0;
  // The node still compiling around it that a cycle led back to, once it ended; else null.
  const SchemaNodeInner* whole_of = nullptr;
  // The number of the node that was building when it began (whose body holds the reference that
  // compiled it, or holds it in place); 0 for a compilation's root.
  std::uint64_t parent = 0;
};

// The spans of every node built by the compilations of one cache, and the numbers they use. A
// node finds its span by the number it carries (SchemaNodeInner::span).
class NodeSpans {
 public:
  // What `node` stands for: its span's windows and those of every node its span reaches. A node
  // without a span stands for nothing.
  NodeReach reach(const SchemaNodeInner* node) const;
  const NodeSpan* find(const SchemaNodeInner* node) const;
  // The nodes finished before `span`'s node began that it reached (its span's outside nodes).
  std::span<const SchemaNodeInner* const> outside(const NodeSpan& span) const {
    return outside_of(span);
  }

 private:
  friend class SpanRecorder;
  // Writes the span of `node` (its numbers and its outside nodes, sorted and each once).
  void write(const SchemaNodeInner* node, NodeSpan numbers,
             std::span<const SchemaNodeInner* const> outside);
  NodeSpan* written(const SchemaNodeInner* node);
  std::span<const SchemaNodeInner* const> outside_of(const NodeSpan& span) const {
    return {outside_.data() + span.outside_at, span.outside};
  }

  std::vector<NodeSpan> spans_;
  std::vector<const SchemaNodeInner*> outside_;
  // Each reach worked out: its runs in `reach_runs_`, those of nodes then those of places.
  struct ReachAt {
    std::uint32_t at;
    std::uint32_t nodes;
    std::uint32_t places;
  };
  void keep_reach(const NodeSpan& span, std::span<const NumberRun> nodes,
                  std::span<const NumberRun> places) const;
  mutable std::vector<ReachAt> reaches_;
  mutable std::vector<NumberRun> reach_runs_;
  std::uint64_t next_node_ = 1;
  std::uint64_t next_place_ = 1;
};

// The spans the compilations of one cache record in its table, one compilation at a time (its
// stacks are kept from one to the next, so that a compilation allocates nothing for them once
// they have grown). Every call keeps to the order of the compilation: begin first, open when a
// node begins to build, close when it ends, the others in between.
class SpanRecorder {
 public:
  explicit SpanRecorder(NodeSpans& table) : table_(table) {}

  // A compilation begins: nothing of the one before (finished or failed) is left on the stacks.
  void begin();
  // A node begins to build; `pending` is its cell, which references back to it reach.
  void open(const PendingTarget* pending);
  // A place noted for the first time by a node this compilation builds.
  void new_place() { ++table_.next_place_; }
  // The node that began last ends, as `node`.
  void close(const SchemaNodeInner* node);
  // A finished node taken again (by its key or its target).
  void reused(const SchemaNodeInner* node);
  // A reference to a node still compiling (a cycle back to it).
  void reached(const PendingTarget* pending);
  // A node the cache lends: it is one more node taken from outside, and the nodes and places of
  // its reach that no node lent before in this compilation held, which the call returns.
  std::pair<std::uint64_t, std::uint64_t> lent(const SchemaNodeInner* node);
  // The number of the node building now (the innermost open), 0 when none is.
  std::uint64_t building() const noexcept {
    return windows_.empty() ? 0 : windows_.back().node_begin;
  }
  // What the nodes lent so far in this compilation stand for (the union of their reaches).
  const NumberRuns& lent_nodes() const noexcept { return lent_nodes_; }
  // The spans it records in.
  const NodeSpans& table() const noexcept { return table_; }

 private:
  struct Window {
    std::uint64_t node_begin;
    std::uint64_t place_begin;
    std::size_t outside_from;
    std::size_t waiting_from;
    std::uint64_t lowest;  // the earliest window a cycle led back to from here; ~0: none
    const PendingTarget* pending;
  };

  NodeSpans& table_;
  std::vector<Window> windows_;
  std::vector<const SchemaNodeInner*> outside_;
  // Closed nodes that stand for a window still open, with that window's first number.
  std::vector<std::pair<const SchemaNodeInner*, std::uint64_t>> waiting_;
  NumberRuns lent_nodes_;
  NumberRuns lent_places_;
};

}  // namespace quorvela::tessaly
