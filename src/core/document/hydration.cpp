#include "core/document/hydration.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/hash.h"
#include "tessaly-referencing/path.h"

namespace quorvela::core::inline document {

std::string HydrationError::message() const {
  switch (kind) {
    case Kind::InvalidUtf8:
      return "invalid UTF-8 at byte " + std::to_string(position) + " of a reference pointer";
    case Kind::Unresolvable:
      return "unresolvable reference " + reference;
    case Kind::NonLocal:
      return "non-local reference " + reference;
  }
  return {};
}

namespace {

// The growing tree of copies. A slot holds either a container built along copied paths or a
// document value (shared, not copied), which holds every later copy that leads into it.
struct CopyNode;
using Slot = std::variant<json::ValueRef, std::unique_ptr<CopyNode>>;

struct CopyNode {
  bool is_array = false;
  // Keys are views of the document's member names, which outlive the copy; std::string_view
  // orders by bytes.
  std::map<std::string_view, Slot> members;
  std::vector<Slot> items;
};

std::unique_ptr<CopyNode> container_for(json::ValueRef doc_node) {
  auto n = std::make_unique<CopyNode>();
  n->is_array = doc_node.is_array();
  return n;
}

json::ValueRef build(json::Builder& b, const Slot& slot);

json::ValueRef build(json::Builder& b, const CopyNode& n) {
  if (n.is_array) {
    std::vector<json::ValueRef> items;
    items.reserve(n.items.size());
    for (const auto& s : n.items) items.push_back(build(b, s));
    return b.array(items);
  }
  std::vector<std::pair<std::string_view, json::ValueRef>> members;
  members.reserve(n.members.size());
  for (const auto& [k, s] : n.members) members.emplace_back(k, build(b, s));
  return b.object_sharing_keys(members);
}

json::ValueRef build(json::Builder& b, const Slot& slot) {
  if (const auto* p = std::get_if<std::unique_ptr<CopyNode>>(&slot)) return build(b, **p);
  return std::get<json::ValueRef>(slot);
}

// One step of a pointer into the document: the member name (the document's own key text, which
// copies share) or the item index, and the document's values on either side of it.
struct PathStep {
  std::string_view key;   // objects
  std::size_t index = 0;  // arrays
  json::ValueRef parent;
  json::ValueRef next;
};
using Path = std::vector<PathStep>;

// The steps of pointer `p` (decoded, starting with "/") through `document`, or none when it does
// not lead to a value of the document.
std::optional<Path> resolve_path(std::string_view p, json::ValueRef document) {
  Path path;
  json::ValueRef doc = document;
  std::string storage;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = p.find('/', start);
    const std::string_view raw =
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const std::string_view piece = referencing::unescape_pointer_segment(raw, storage);
    PathStep step{{}, 0, doc, json::ValueRef()};
    if (doc.is_object()) {
      const auto found = doc.find_member(piece);
      if (!found) return std::nullopt;
      step.key = found->key();
      step.next = found->value();
    } else if (doc.is_array()) {
      const auto index = referencing::parse_canonical_index(piece);
      if (!index || *index >= doc.size()) return std::nullopt;
      step.index = *index;
      step.next = doc[*index];
    } else {
      return std::nullopt;
    }
    doc = step.next;
    path.push_back(std::move(step));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return path;
}

// Copies the target at the end of `path` into `copies` and returns it.
json::ValueRef copy_target(const Path& path, CopyNode& copies) {
  CopyNode* node = &copies;
  Slot* last_slot = nullptr;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const PathStep& step = path[i];
    const json::ValueRef doc = step.parent;
    const bool last = i + 1 == path.size();
    if (node == nullptr) {
      // A slot that holds the document's own value holds the target already, where the document
      // has it: the copy stays that value, so that every hydration that copied it shares it.
      if (std::holds_alternative<json::ValueRef>(*last_slot)) return path.back().next;
      // The previous step reached a container built along an earlier copy's path.
      node = std::get<std::unique_ptr<CopyNode>>(*last_slot).get();
    }
    Slot* slot = nullptr;
    if (doc.is_object()) {
      if (node->is_array) {
        // Cannot happen: containers follow the kind of their document node.
        node->is_array = false;
        node->items.clear();
      }
      auto it = node->members.find(step.key);
      if (it == node->members.end()) {
        // A target's new slot holds the document's value (as an untouched container would
        // become below); a slot on the way is a container.
        if (last) {
          node->members.emplace(step.key, step.next);
          return step.next;
        }
        it = node->members.emplace(step.key, container_for(step.next)).first;
      }
      slot = &it->second;
    } else {
      if (!node->is_array) {
        node->is_array = true;
        node->members.clear();
      }
      // Padding elements take the kind of the document's element at their own index, so that a
      // later copy through them finds a container of the right kind.
      while (node->items.size() <= step.index) {
        node->items.emplace_back(container_for(doc[node->items.size()]));
      }
      slot = &node->items[step.index];
    }
    last_slot = slot;
    node = nullptr;
  }
  // The target stands as the document's own value, over whatever deeper copies built below it
  // (they copied parts of that very value): every hydration that copies it then shares it, so
  // their hashes and compiled nodes can be shared too, whatever order the copies came in.
  const json::ValueRef doc = path.back().next;
  *last_slot = doc;
  return doc;
}

// One reference met by the walk of a value: the decoded pointer it names and its text as written,
// and the index of the first reference met after this one's own members; or the failure that
// ends the walk there.
struct KnownTarget;
struct RefEvent {
  std::string pointer;
  std::string_view text;
  std::size_t end = 0;
  std::optional<HydrationError> error;
  // What the memo knows of the pointer's target, once looked up.
  mutable KnownTarget* target = nullptr;
};
using Trace = std::vector<RefEvent>;

// What is known of one target: its pointer, the steps of the pointer (none when it does not
// resolve), the walk of its value once taken, and the hydration that copied it last.
struct KnownTarget {
  const std::string* pointer = nullptr;
  std::optional<Path> path;
  std::optional<Trace> trace;
  std::uint64_t copied_by = 0;
};

// True when the escaped pointer `inner` is `outer` or a pointer below it.
bool within(std::string_view outer, std::string_view inner) {
  return inner == outer || (inner.starts_with(outer) && inner[outer.size()] == '/');
}

// The references met, in order, by the walk of `node` standing at the escaped pointer `path`
// (empty for the schema itself: nothing there stands inside a copied target) without following
// any of them. A reference to the node that holds it or to one of its ancestors within the
// walked target is being copied already: it is left out, but the other members of its object are
// walked like any others (a schema that refers to itself beside an "allOf" still needs what the
// "allOf" reaches). The walk goes depth first in key byte order and stops at the first reference
// that cannot be read.
Trace trace_walk(json::ValueRef root, const std::string& root_path) {
  struct Item {
    json::ValueRef node;
    std::string path;     // escaped pointer of the node in the document; empty for schema nodes
    bool schema_map;      // the node maps names to schemas (its keys are not keywords)
    std::size_t close;    // an item that closes the event of that index instead (~0: none)
  };
  constexpr std::size_t kNone = ~std::size_t{0};
  Trace trace;
  std::vector<Item> work;
  work.push_back({root, root_path, false, kNone});
  while (!work.empty()) {
    Item item = std::move(work.back());
    work.pop_back();
    if (item.close != kNone) {
      trace[item.close].end = trace.size();
      continue;
    }
    const json::ValueRef node = item.node;
    if (node.is_object() && !item.schema_map) {
      if (auto ref = node.find("$ref"); ref && ref->is_string()) {
        const std::string_view t = ref->as_string();
        if (t.size() < 2 || !t.starts_with("#/")) {
          trace.push_back({{}, t, 0,
                           HydrationError{HydrationError::Kind::NonLocal, std::string(t), 0, 0}});
          return trace;
        }
        auto decoded = referencing::decode_fragment(t.substr(1));
        if (!decoded) {
          const base::Utf8Fault& bad = decoded.error();
          trace.push_back({{}, t, 0,
                           HydrationError{HydrationError::Kind::InvalidUtf8, {}, bad.offset,
                                          bad.length}});
          return trace;
        }
        std::string p = std::move(decoded).value();
        // A reference to this node or one of its ancestors inside the target being walked is
        // copied already, with the whole target. One to an ancestor of the target itself is not:
        // the target was copied alone, and the ancestor must be copied whole like any other.
        if (item.path.empty() || !within(p, item.path) || !within(root_path, p)) {
          work.push_back({json::ValueRef(), {}, false, trace.size()});
          trace.push_back({std::move(p), t, 0, std::nullopt});
        }
      }
    }
    if (node.is_object()) {
      // Children are pushed in reverse so that they are taken in key byte order.
      const auto members = node.members();
      for (std::size_t i = members.size(); i-- > 0;) {
        const auto m = members[i];
        const json::ValueRef v = m.value();
        if (!v.is_object() && !v.is_array()) continue;
        if (!item.schema_map && is_data_keyword(m.key())) continue;
        std::string path;
        if (!item.path.empty()) {
          path = item.path;
          path.push_back('/');
          referencing::push_escaped_pointer_segment(path, m.key());
        }
        work.push_back(
            {v, std::move(path), !item.schema_map && is_schema_map_keyword(m.key()), kNone});
      }
    } else if (node.is_array()) {
      for (std::size_t i = node.size(); i-- > 0;) {
        const json::ValueRef v = node[i];
        if (!v.is_object() && !v.is_array()) continue;
        std::string path;
        if (!item.path.empty()) path = item.path + "/" + std::to_string(i);
        work.push_back({v, std::move(path), false, kNone});
      }
    }
  }
  return trace;
}

// Whether a step of `path` leads to the node `node`: the pointer passes through it (or ends there);
// the index of that step, if so.
std::optional<std::size_t> step_into(const Path& path, const void* node) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i].next.id() == node) return i;
  }
  return std::nullopt;
}

// The reference text that names, from the copy's root, where the steps after `at` lead: "#" and
// the escaped pointer, percent-encoded as a fragment ("#" alone for the root itself).
std::string pointer_from_root(const Path& path, std::size_t at) {
  std::string pointer;
  for (std::size_t i = at + 1; i < path.size(); ++i) {
    pointer.push_back('/');
    if (path[i].parent.is_array()) {
      pointer += std::to_string(path[i].index);
    } else {
      referencing::push_escaped_pointer_segment(pointer, path[i].key);
    }
  }
  std::string text = "#";
  referencing::push_percent_encoded_fragment(pointer, text);
  return text;
}

// One container of the copy on the way to a reference written anew: its children on the way, by
// member or item index, and the new text of its own "$ref" where it has one.
struct Rewrite {
  std::map<std::size_t, std::unique_ptr<Rewrite>> children;
  std::optional<std::string> reference;
};

json::ValueRef build_rewrite(json::Builder& b, json::ValueRef original, const Rewrite& r) {
  if (original.is_array()) {
    std::vector<json::ValueRef> items;
    items.reserve(original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
      const auto child = r.children.find(i);
      items.push_back(child == r.children.end() ? original[i]
                                                : build_rewrite(b, original[i], *child->second));
    }
    return b.array(items);
  }
  std::vector<std::pair<std::string_view, json::ValueRef>> members;
  members.reserve(original.size());
  const auto all = original.members();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto m = all[i];
    const auto child = r.children.find(i);
    if (r.reference && m.key() == "$ref") {
      members.emplace_back(m.key(), b.string(*r.reference));
    } else if (child != r.children.end()) {
      members.emplace_back(m.key(), build_rewrite(b, m.value(), *child->second));
    } else {
      members.emplace_back(m.key(), m.value());
    }
  }
  return b.object_sharing_keys(members);
}

// `copy` (the hydration of `schema`, which stands at its root) with every reference at a schema
// position that leads into `schema` in `document` written as a pointer from the copy's root: the
// copy holds `schema` at its root, not where the document has it, so the reference names that very
// subschema rather than a second copy of it beside the first.
json::Value point_into_root(const json::Value& copy, json::ValueRef schema,
                            json::ValueRef document) {
  struct Item {
    json::ValueRef node;
    std::size_t parent;  // index in `items` of the container holding it (~0 for the root)
    std::size_t index;   // its member or item index there
    bool schema_map;
  };
  constexpr std::size_t kNone = ~std::size_t{0};
  std::vector<Item> items;
  std::vector<std::size_t> work{0};
  items.push_back({copy, kNone, 0, false});
  Rewrite root;
  bool rewritten = false;
  while (!work.empty()) {
    const std::size_t at = work.back();
    work.pop_back();
    const Item item = items[at];
    const json::ValueRef node = item.node;
    if (node.is_object()) {
      if (auto ref = node.find("$ref"); !item.schema_map && ref && ref->is_string() &&
                                        ref->as_string().starts_with("#/")) {
        auto pointer = referencing::decode_fragment(ref->as_string().substr(1));
        std::optional<Path> path;
        if (pointer.ok()) path = resolve_path(pointer.value(), document);
        if (const auto step = path ? step_into(*path, schema.id()) : std::nullopt) {
          // The containers from the root down to this one, outermost first.
          std::vector<std::size_t> way;
          for (std::size_t i = at; items[i].parent != kNone; i = items[i].parent) {
            way.push_back(items[i].index);
          }
          Rewrite* r = &root;
          for (std::size_t i = way.size(); i-- > 0;) {
            auto& child = r->children[way[i]];
            if (!child) child = std::make_unique<Rewrite>();
            r = child.get();
          }
          r->reference = pointer_from_root(*path, *step);
          rewritten = true;
        }
      }
      const auto members = node.members();
      for (std::size_t i = 0; i < members.size(); ++i) {
        const auto m = members[i];
        const json::ValueRef v = m.value();
        if (!v.is_object() && !v.is_array()) continue;
        if (!item.schema_map && is_data_keyword(m.key())) continue;
        work.push_back(items.size());
        items.push_back({v, at, i, !item.schema_map && is_schema_map_keyword(m.key())});
      }
    } else if (node.is_array()) {
      for (std::size_t i = 0; i < node.size(); ++i) {
        const json::ValueRef v = node[i];
        if (!v.is_object() && !v.is_array()) continue;
        work.push_back(items.size());
        items.push_back({v, at, i, false});
      }
    }
  }
  if (!rewritten) return copy;
  json::Builder b;
  const json::ValueRef original = b.adopt(copy);
  return b.finish(build_rewrite(b, original, root));
}

}  // namespace

// The walks of a document's reference targets, by decoded pointer (a target is the same value
// wherever a schema reaches it from), for every document hydrated from.
struct HydrationMemo::Impl {
  struct Document {
    json::Value root;  // kept alive: paths and traces hold views of its values and texts
    std::unordered_map<std::string, KnownTarget, base::SeededStringHash, std::equal_to<>> targets;
  };
  std::unordered_map<const void*, Document> documents;
  // Hydrations so far: a target copied by the current one is marked with its number.
  std::uint64_t hydrations = 0;
};

HydrationMemo::HydrationMemo() : impl_(std::make_unique<Impl>()) {}
HydrationMemo::~HydrationMemo() = default;

base::Result<json::Value, HydrationError> hydrate(const json::Value& schema,
                                                  const json::Value& document,
                                                  HydrationMemo* memo, bool* into_itself_out) {
  std::optional<HydrationMemo> local;
  if (!memo) memo = &local.emplace();
  HydrationMemo::Impl& impl = *memo->impl_;
  auto [at, added] = impl.documents.try_emplace(document.id());
  if (added) at->second.root = document;
  auto& targets = at->second.targets;

  CopyNode copies;
  const std::uint64_t hydration = ++impl.hydrations;
  bool copied = false;
  bool into_itself = false;
  // The walk of the schema, then of every target it reaches, each target walked after the
  // members of the object whose reference reached it first: traces are replayed in that order,
  // copying each target the first time a reference names it.
  struct Frame {
    const Trace* trace;
    std::size_t next = 0;
    // The targets this trace reached and still has to walk, each with the index at which its
    // reference's members end (innermost last).
    std::vector<std::pair<std::size_t, std::pair<KnownTarget*, json::ValueRef>>> reached;
  };
  const Trace own = trace_walk(schema, std::string());
  std::vector<Frame> frames;
  frames.push_back({&own});
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (!f.reached.empty() && f.reached.back().first == f.next) {
      const auto [known, value] = f.reached.back().second;
      f.reached.pop_back();
      if (!known->trace) known->trace = trace_walk(value, *known->pointer);
      frames.push_back({&*known->trace});
      continue;
    }
    if (f.next == f.trace->size()) {
      frames.pop_back();
      continue;
    }
    const RefEvent& event = (*f.trace)[f.next++];
    if (event.error) return base::err(*event.error);
    // Keyed by the decoded pointer: texts that differ only in percent-escapes name the same
    // target, and copying it once keeps the work linear in the document.
    if (event.target == nullptr) {
      auto [at_target, first] = targets.try_emplace(event.pointer);
      if (first) {
        at_target->second.pointer = &at_target->first;
        at_target->second.path = resolve_path(event.pointer, document);
      }
      event.target = &at_target->second;
    }
    KnownTarget& known = *event.target;
    if (known.copied_by == hydration) continue;
    known.copied_by = hydration;
    if (!known.path) {
      return base::err(
          HydrationError{HydrationError::Kind::Unresolvable, std::string(event.text), 0, 0});
    }
    // A target inside the schema itself (a pointer into the body's own schema, as generators
    // that share an inline subschema write them) is there already, at the copy's root, and its
    // references are the schema's own: the reference is written anew once the copy is built.
    if (step_into(*known.path, schema.id())) {
      into_itself = true;
      continue;
    }
    copied = true;
    const json::ValueRef target = copy_target(*known.path, copies);
    f.reached.push_back({event.end, {&known, target}});
  }
  if (into_itself_out != nullptr) *into_itself_out = into_itself;
  if (!copied) return into_itself ? point_into_root(schema, schema, document) : schema;
  if (!schema.is_object() && !schema.is_null()) return schema;

  json::Builder b;
  b.adopt(document);
  b.adopt(schema);
  std::vector<std::pair<std::string_view, json::ValueRef>> members;
  if (schema.is_object()) {
    for (auto m : schema.members()) members.emplace_back(m.key(), m.value());
  }
  std::vector<json::ValueRef> built;
  built.reserve(copies.members.size());
  for (const auto& [k, s] : copies.members) built.push_back(build(b, s));
  std::size_t i = 0;
  for (const auto& [k, s] : copies.members) members.emplace_back(k, built[i++]);
  // Every key is a member key of the schema or the document, both kept alive by the result.
  json::Value result = b.finish(b.object_sharing_keys(members));
  // The schema's own references and those of the copied targets (a component that names a part
  // of the body) alike.
  return into_itself ? point_into_root(result, schema, document) : result;
}

}  // namespace quorvela::core::document
