#include "core/document/hydration.h"

#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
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
// clone of a document value (shared, not copied); a clone that a later copy walks through is
// turned into a container holding clones of its members.
struct CopyNode;
using Slot = std::variant<json::ValueRef, std::unique_ptr<CopyNode>>;

struct CopyNode {
  bool is_array = false;
  std::map<std::string, Slot> members;  // std::string orders by bytes
  std::vector<Slot> items;
};

std::unique_ptr<CopyNode> container_for(json::ValueRef doc_node) {
  auto n = std::make_unique<CopyNode>();
  n->is_array = doc_node.is_array();
  return n;
}

// Makes `slot` a container of the kind of `doc_node`, keeping what a clone held.
CopyNode& as_container(Slot& slot, json::ValueRef doc_node) {
  if (auto* p = std::get_if<std::unique_ptr<CopyNode>>(&slot)) {
    if ((*p)->is_array == doc_node.is_array()) return **p;
    *p = container_for(doc_node);
    return **p;
  }
  const json::ValueRef clone = std::get<json::ValueRef>(slot);
  auto n = container_for(doc_node);
  if (clone.kind() == doc_node.kind()) {
    if (clone.is_object()) {
      for (auto m : clone.members()) n->members.emplace(std::string(m.key()), m.value());
    } else if (clone.is_array()) {
      for (auto item : clone.items()) n->items.emplace_back(item);
    }
  }
  slot = std::move(n);
  return *std::get<std::unique_ptr<CopyNode>>(slot);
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
  return b.object(members);
}

json::ValueRef build(json::Builder& b, const Slot& slot) {
  if (const auto* p = std::get_if<std::unique_ptr<CopyNode>>(&slot)) return build(b, **p);
  return std::get<json::ValueRef>(slot);
}

bool is_data_keyword(std::string_view key) {
  return key == "example" || key == "examples" || key == "default" || key == "enum" ||
         key == "const";
}

bool is_schema_map_keyword(std::string_view key) {
  return key == "properties" || key == "patternProperties" || key == "definitions" ||
         key == "$defs" || key == "dependentSchemas";
}

struct WorkItem {
  json::ValueRef node;
  std::string path;     // escaped pointer of the node in the document; empty for schema nodes
  bool schema_map;      // the node maps names to schemas (its keys are not keywords)
};

// Copies the target of pointer `p` (decoded, starting with "/") into `copies`.
std::optional<json::ValueRef> copy_target(std::string_view p, std::string_view ref,
                                          json::ValueRef document, CopyNode& copies,
                                          HydrationError& error) {
  json::ValueRef doc = document;
  CopyNode* node = &copies;
  Slot* last_slot = nullptr;
  std::string storage;
  std::size_t start = 1;
  auto fail = [&]() {
    error = HydrationError{HydrationError::Kind::Unresolvable, std::string(ref), 0, 0};
    return std::nullopt;
  };
  while (true) {
    const std::size_t slash = p.find('/', start);
    const std::string_view raw =
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const std::string_view piece = referencing::unescape_pointer_segment(raw, storage);
    if (node == nullptr) {
      // The previous step reached a slot that must become a container before we can go on.
      node = &as_container(*last_slot, doc);
    }
    Slot* slot = nullptr;
    json::ValueRef next;
    if (doc.is_object()) {
      const auto found = doc.find(piece);
      if (!found) return fail();
      next = *found;
      if (node->is_array) {
        // Cannot happen: containers follow the kind of their document node.
        node->is_array = false;
        node->items.clear();
      }
      auto it = node->members.find(std::string(piece));
      if (it == node->members.end()) {
        it = node->members.emplace(std::string(piece), container_for(next)).first;
      }
      slot = &it->second;
    } else if (doc.is_array()) {
      const auto index = referencing::parse_canonical_index(piece);
      if (!index || *index >= doc.size()) return fail();
      next = doc[*index];
      if (!node->is_array) {
        node->is_array = true;
        node->members.clear();
      }
      // Padding elements take the kind of the document's element at their own index, so that a
      // later copy through them finds a container of the right kind.
      while (node->items.size() <= *index) {
        node->items.emplace_back(container_for(doc[node->items.size()]));
      }
      slot = &node->items[*index];
    } else {
      return fail();
    }
    doc = next;
    last_slot = slot;
    if (slash == std::string_view::npos) break;
    node = nullptr;
    start = slash + 1;
  }
  // The target: an object gets its members cloned over whatever deeper copies placed there; any
  // other value stands at its location as it is (a false schema must stay false).
  // A target nothing was copied into yet stands as the document's own node: every copy of the
  // document then shares it, so their hashes and compiled nodes can be shared too.
  auto* container = std::get_if<std::unique_ptr<CopyNode>>(last_slot);
  const bool untouched = container != nullptr && (*container)->members.empty() &&
                         (*container)->items.empty();
  if (doc.is_object() && !doc.empty() && !untouched) {
    CopyNode& target = as_container(*last_slot, doc);
    for (auto m : doc.members()) target.members[std::string(m.key())] = m.value();
  } else if (!doc.is_object() || untouched) {
    *last_slot = doc;
  }
  return doc;
}

}  // namespace

base::Result<json::Value, HydrationError> hydrate(const json::Value& schema,
                                                  const json::Value& document) {
  CopyNode copies;
  std::unordered_set<std::string, base::SeededStringHash, std::equal_to<>> visited;
  std::vector<WorkItem> work;
  work.push_back({schema, std::string(), false});
  std::string child_path;
  while (!work.empty()) {
    WorkItem item = std::move(work.back());
    work.pop_back();
    const json::ValueRef node = item.node;
    if (node.is_object() && !item.schema_map) {
      if (auto ref = node.find("$ref"); ref && ref->is_string()) {
        const std::string_view t = ref->as_string();
        if (t.size() < 2 || !t.starts_with("#/")) {
          return base::err(HydrationError{HydrationError::Kind::NonLocal, std::string(t), 0, 0});
        }
        auto decoded = referencing::decode_fragment(t.substr(1));
        if (!decoded) {
          const base::Utf8Fault& bad = decoded.error();
          return base::err(
              HydrationError{HydrationError::Kind::InvalidUtf8, {}, bad.offset, bad.length});
        }
        const std::string p = std::move(decoded).value();
        if (!item.path.empty() &&
            (item.path == p || (item.path.starts_with(p) && item.path[p.size()] == '/'))) {
          continue;  // a reference to this node or an ancestor, which is being copied already
        }
        // Keyed by the decoded pointer: texts that differ only in percent-escapes name the same
        // target, and copying it once keeps the work linear in the document.
        if (!visited.contains(p)) {
          visited.emplace(p);
          HydrationError error;
          const auto target = copy_target(p, t, document, copies, error);
          if (!target) return base::err(std::move(error));
          // The target's own escaped path: p is already in escaped pointer form.
          work.push_back({*target, p, false});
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
        work.push_back({v, std::move(path), !item.schema_map && is_schema_map_keyword(m.key())});
      }
    } else if (node.is_array()) {
      for (std::size_t i = node.size(); i-- > 0;) {
        const json::ValueRef v = node[i];
        if (!v.is_object() && !v.is_array()) continue;
        std::string path;
        if (!item.path.empty()) path = item.path + "/" + std::to_string(i);
        work.push_back({v, std::move(path), false});
      }
    }
  }
  if (visited.empty()) return schema;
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
  return b.finish(b.object(members));
}

}  // namespace quorvela::core::document
