/*
 * Stores path templates in a trie with one level per "/"-separated segment, and finds the template
 * for a path by a backtracking search over it. Inserting parses the whole template before touching
 * the trie, then walks or creates one node per segment and puts a leaf on the last. A lookup hands
 * the path to the search, which collects parameter values without names; the names come from the
 * leaf once it is found. Templates that differ only in parameter names therefore end on the same
 * node, which is how conflicts show.
 */
#include "router/router.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/hash.h"

namespace quorvela::router {

std::string_view insert_status_name(InsertStatus status) noexcept {
  switch (status) {
    case InsertStatus::Accepted:
      return "accepted";
    case InsertStatus::Conflict:
      return "conflict";
    case InsertStatus::InvalidParamSegment:
      return "invalid parameter segment";
    case InsertStatus::InvalidParam:
      return "invalid parameter";
    case InsertStatus::InvalidCatchAll:
      return "invalid catch-all";
  }
  return "accepted";
}

namespace {

enum class SegmentKind : std::uint8_t { Static, Param, CatchAll };

// One "/"-separated piece of a template. Static: `prefix` holds the unescaped text.
struct Segment {
  // For "report-{id}.json" the fields are Param, prefix "report-", suffix ".json" and name "id".
  SegmentKind kind = SegmentKind::Static;
  std::string prefix;
  std::string suffix;
  std::string name;
};

// Lives on the heap and is not replaced once set, so pointers to `value` and views of `names`
// survive later inserts and end with the router.
struct Leaf {
  std::string value;
  std::string route;                 // the template as inserted, for conflict reports
  std::vector<std::string> names;    // parameter names in template order
};

}  // namespace

// A node without a leaf is only a step on the way to longer templates; reaching it with the last
// segment is no match.
struct Router::Node {
  struct ParamEdge {
    std::string prefix;
    std::string suffix;
    std::unique_ptr<Node> node;
  };
  struct CatchAllEdge {
    std::string prefix;
    std::unique_ptr<Node> node;
  };
  // The transparent hash and comparison let the search look up a string_view without building a
  // std::string.
  std::unordered_map<std::string, std::unique_ptr<Node>, base::SeededStringHash, std::equal_to<>>
      statics;
  // Edges with equal context length keep their insertion order: of "a-{x}" and "{x}-b", the one
  // inserted first is tried first.
  std::vector<ParamEdge> params;  // longest literal context first
  std::vector<CatchAllEdge> catch_alls;
  std::unique_ptr<Leaf> leaf;
  // The next node to free while the trie is torn down (~Router).
  Node* next_to_free = nullptr;
};

namespace {

using Node = Router::Node;

// Parses one segment; `last` tells whether it ends the template.
InsertStatus parse_segment(std::string_view text, bool last, Segment& out) {
  std::string literal;
  bool has_param = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '{') {
      // The doubled brace is tested before a parameter is opened, so "{{{id}}}" reads as literal
      // "{", parameter "id", literal "}".
      if (i + 1 < text.size() && text[i + 1] == '{') {
        literal.push_back('{');
        i += 2;
        continue;
      }
      const std::size_t close = text.find('}', i + 1);
      if (close == std::string_view::npos) return InsertStatus::InvalidParam;
      std::string_view name = text.substr(i + 1, close - i - 1);
      if (name.empty()) return InsertStatus::InvalidParam;
      const bool catch_all = name.front() == '*';
      if (catch_all) name.remove_prefix(1);
      if (name.empty()) return InsertStatus::InvalidParam;
      // A "{" here means a brace opened inside a name, as in "{a{b}", whose name would be "a{b".
      if (name.find_first_of("*/{") != std::string_view::npos) return InsertStatus::InvalidParam;
      if (has_param) return InsertStatus::InvalidParamSegment;
      has_param = true;
      out.kind = catch_all ? SegmentKind::CatchAll : SegmentKind::Param;
      out.prefix = std::move(literal);
      // A moved-from string has no specified content, so it is cleared before it starts collecting
      // the text after the parameter.
      literal.clear();
      out.name = std::string(name);
      i = close + 1;
      continue;
    }
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        literal.push_back('}');
        i += 2;
        continue;
      }
      return InsertStatus::InvalidParam;
    }
    literal.push_back(c);
    ++i;
  }
  if (!has_param) {
    out.kind = SegmentKind::Static;
    out.prefix = std::move(literal);
    return InsertStatus::Accepted;
  }
  out.suffix = std::move(literal);
  // Text before a catch-all is allowed, text after it is not: "v{*rest}" passes, "{*rest}.txt" and
  // "{*rest}/x" are refused.
  if (out.kind == SegmentKind::CatchAll && (!last || !out.suffix.empty())) {
    return InsertStatus::InvalidCatchAll;
  }
  return InsertStatus::Accepted;
}

// Splits at "/" before looking at braces, so "{a/b}" fails as an unclosed "{a". Empty pieces count
// as segments: "/users/{id}" gives "", "users" and "{id}", and a trailing "/" adds an empty one,
// keeping "/a/" apart from "/a". On failure `out` holds the segments parsed so far.
InsertStatus parse_template(std::string_view route, std::vector<Segment>& out) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = route.find('/', start);
    const bool last = slash == std::string_view::npos;
    Segment seg;
    const InsertStatus s = parse_segment(
        route.substr(start, last ? std::string_view::npos : slash - start), last, seg);
    if (s != InsertStatus::Accepted) return s;
    out.push_back(std::move(seg));
    if (last) return InsertStatus::Accepted;
    start = slash + 1;
  }
}

// One level of the backtracking search: a trie node and the offset of the path segment it is
// matched against. `stage` says which kind of edge is tried next.
struct Frame {
  const Node* node;
  std::size_t start;
  std::uint8_t stage;      // 0 literal, 1 parameters, 2 catch-alls
  std::size_t next_param;  // next parameter edge to try
  bool param_pushed;       // a value of the current parameter edge is on `params`
};

// A stack that keeps its first frames inline, so that ordinary lookups allocate nothing, and
// keeps the search off the call stack, so that deep templates cannot exhaust it.
class FrameStack {
 public:
  bool empty() const noexcept { return size_ == 0; }
  // Needs a non-empty stack. Frame 24 is the last inline one and frame 25 is spill_[0]; a push
  // into the spill vector may reallocate it and invalidate a reference returned here.
  Frame& top() noexcept {
    return size_ <= kInline ? inline_[size_ - 1] : spill_[size_ - 1 - kInline];
  }
  void push(const Frame& f) {
    if (size_ < kInline) {
      inline_[size_] = f;
    } else {
      spill_.push_back(f);
    }
    ++size_;
  }
  void pop() {
    if (size_ > kInline) spill_.pop_back();
    --size_;
  }

 private:
  static constexpr std::size_t kInline = 24;
  std::array<Frame, kInline> inline_;
  std::vector<Frame> spill_;
  std::size_t size_ = 0;
};

// Depth-first search in which the top frame is resumed where it stopped, by `stage` and
// `next_param`, whenever the frames above it have been popped. With "/a/b/x" and "/a/{p}/y" held,
// "/a/b/y" first goes down literal "b", fails on "y", returns and succeeds through {p}.
bool match(const Node& root, std::string_view path, PathParams& params, const Leaf*& found) {
  FrameStack stack;
  stack.push(Frame{&root, 0, 0, 0, false});
  while (!stack.empty()) {
    Frame& f = stack.top();
    const Node& node = *f.node;
    const std::size_t slash = path.find('/', f.start);
    const bool last = slash == std::string_view::npos;
    const std::string_view seg =
        path.substr(f.start, last ? std::string_view::npos : slash - f.start);
    if (f.stage == 0) {
      // Advanced before descending, so that a return to this frame goes on with the parameters
      // instead of repeating the literal.
      f.stage = 1;
      if (auto it = node.statics.find(seg); it != node.statics.end()) {
        const Node& child = *it->second;
        if (last) {
          // Without a leaf, the `continue` below takes the same frame again, now at the parameter
          // stage.
          if (child.leaf) {
            found = child.leaf.get();
            return true;
          }
        } else {
          stack.push(Frame{&child, slash + 1, 0, 0, false});
        }
        continue;
      }
    }
    if (f.stage == 1) {
      // Being back here with a value pushed means the branch below failed. Deeper frames have
      // already removed their own values, so the last entry is this frame's.
      if (f.param_pushed) {
        params.pop_back();
        f.param_pushed = false;
      }
      bool descended = false;
      while (f.next_param < node.params.size()) {
        const auto& edge = node.params[f.next_param++];
        // The value must have at least one byte, and the test also keeps prefix and suffix from
        // overlapping and the subtraction below from wrapping. For "report-{id}.json",
        // "report-.json" (12 bytes, 7 + 5) is skipped and "report-7.json" gives "7".
        if (seg.size() <= edge.prefix.size() + edge.suffix.size()) continue;
        if (!seg.starts_with(edge.prefix) || !seg.ends_with(edge.suffix)) continue;
        const std::string_view value =
            seg.substr(edge.prefix.size(), seg.size() - edge.prefix.size() - edge.suffix.size());
        if (last) {
          if (edge.node->leaf) {
            params.emplace_back(std::string_view(), value);
            found = edge.node->leaf.get();
            return true;
          }
          continue;
        }
        params.emplace_back(std::string_view(), value);
        f.param_pushed = true;
        const Node* child = edge.node.get();
        const std::size_t next = slash + 1;
        stack.push(Frame{child, next, 0, 0, false});  // `f` may be invalid from here on
        descended = true;
        break;
      }
      if (descended) continue;
      f.stage = 2;
    }
    // Unlike `seg`, this runs to the end of the path: for "/files/{*p}" and "/files/a/b" it is
    // "a/b". For "/files/" it is empty, which the size test refuses.
    const std::string_view rest = path.substr(f.start);
    for (const auto& edge : node.catch_alls) {
      if (!edge.node->leaf || rest.size() <= edge.prefix.size() || !rest.starts_with(edge.prefix)) {
        continue;
      }
      params.emplace_back(std::string_view(), rest.substr(edge.prefix.size()));
      found = edge.node->leaf.get();
      return true;
    }
    // All three stages are used up; the parent frame resumes with its next choice.
    stack.pop();
  }
  return false;
}

}  // namespace

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() {
  // Tear the trie down without recursion (a template may have any number of segments) and without
  // allocating (a router may be freed because memory ran out): the nodes waiting to be freed are
  // linked through the nodes themselves, each freed once its children are taken from it.
  Node* pending = root_.release();
  // A router whose root was moved away starts with null and skips the loop.
  while (pending != nullptr) {
    Node* n = pending;
    pending = n->next_to_free;
    // Releasing the child empties its owning pointer, so `delete n` finds no children left and
    // does not recurse.
    const auto take = [&](std::unique_ptr<Node>& child) {
      if (Node* c = child.release()) {
        c->next_to_free = pending;
        pending = c;
      }
    };
    for (auto& [text, child] : n->statics) take(child);
    for (auto& e : n->params) take(e.node);
    for (auto& e : n->catch_alls) take(e.node);
    delete n;
  }
}
// Leaves the source with a null root, which the destructor accepts but insert and lookup do not;
// assign a router to it before using it again.
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&& other) noexcept {
  std::swap(root_, other.root_);  // `other` tears our old tree down
  std::swap(size_, other.size_);
  return *this;
}

// Each Param or CatchAll segment adds one name here and one value in the search, which keeps the
// two lists aligned in lookup.
InsertOutcome Router::insert(std::string_view route, std::string value) {
  std::vector<Segment> segments;
  if (const InsertStatus s = parse_template(route, segments); s != InsertStatus::Accepted) {
    return InsertOutcome{s, {}};
  }
  Node* node = root_.get();
  std::vector<std::string> names;
  for (Segment& seg : segments) {
    switch (seg.kind) {
      case SegmentKind::Static: {
        // A new key starts with a null pointer, which tells a fresh edge from one shared with an
        // earlier template.
        auto& child = node->statics[seg.prefix];
        if (!child) child = std::make_unique<Node>();
        node = child.get();
        break;
      }
      case SegmentKind::Param: {
        auto it = std::find_if(node->params.begin(), node->params.end(), [&](const auto& e) {
          return e.prefix == seg.prefix && e.suffix == seg.suffix;
        });
        if (it == node->params.end()) {
          node->params.push_back({seg.prefix, seg.suffix, std::make_unique<Node>()});
          // Edges with more literal context are more specific and are tried first.
          std::stable_sort(node->params.begin(), node->params.end(),
                           [](const auto& a, const auto& b) {
                             return a.prefix.size() + a.suffix.size() >
                                    b.prefix.size() + b.suffix.size();
                           });
          // The push may reallocate and the sort moves edges, so the old iterator is useless and
          // the edge is searched for again. The nodes stay in place behind their pointers.
          it = std::find_if(node->params.begin(), node->params.end(), [&](const auto& e) {
            return e.prefix == seg.prefix && e.suffix == seg.suffix;
          });
        }
        node = it->node.get();
        names.push_back(std::move(seg.name));
        break;
      }
      case SegmentKind::CatchAll: {
        auto it = std::find_if(node->catch_alls.begin(), node->catch_alls.end(),
                               [&](const auto& e) { return e.prefix == seg.prefix; });
        if (it == node->catch_alls.end()) {
          node->catch_alls.push_back({seg.prefix, std::make_unique<Node>()});
          std::stable_sort(
              node->catch_alls.begin(), node->catch_alls.end(),
              [](const auto& a, const auto& b) { return a.prefix.size() > b.prefix.size(); });
          it = std::find_if(node->catch_alls.begin(), node->catch_alls.end(),
                            [&](const auto& e) { return e.prefix == seg.prefix; });
        }
        node = it->node.get();
        names.push_back(std::move(seg.name));
        break;
      }
    }
  }
  // A leaf here means that the whole chain of nodes existed already, so refusing adds nothing to
  // the trie. The returned value pointer refers into that leaf.
  if (node->leaf) {
    return InsertOutcome{InsertStatus::Conflict, node->leaf->route, &node->leaf->value};
  }
  node->leaf = std::make_unique<Leaf>(Leaf{std::move(value), std::string(route), std::move(names)});
  ++size_;
  return InsertOutcome{};
}

const std::string* Router::lookup(std::string_view path, PathParams& params) const {
  params.clear();
  const Leaf* found = nullptr;
  if (!match(*root_, path, params, found)) return nullptr;
  // The search pushed empty names, because an edge may be shared by templates that name its
  // parameter differently; only the leaf knows which names apply.
  for (std::size_t i = 0; i < params.size() && i < found->names.size(); ++i) {
    params[i].first = found->names[i];
  }
  return &found->value;
}

}  // namespace quorvela::router
