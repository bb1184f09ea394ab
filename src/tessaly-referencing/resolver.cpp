#include "tessaly-referencing/resolver.h"

#include <algorithm>
#include <unordered_set>
#include <tuple>
#include <utility>

#include "tessaly-referencing/path.h"

namespace quorvela::referencing {

ScopeNode::~ScopeNode() {
  base::Ref<const ScopeNode> next = std::move(next_);
  while (next && next->ref_count() == 1) next = std::move(next->next_);
}

bool same_scope(const ScopeNode* a, const ScopeNode* b) noexcept {
  if (a && b && !same_uri(a->recursive_end().get(), b->recursive_end().get())) return false;
  while (a != nullptr && b != nullptr) {
    if (a == b) return true;
    if (!same_uri(a->uri().get(), b->uri().get())) return false;
    a = a->next();
    b = b->next();
  }
  return a == b;
}

bool declares_recursive_anchor(json::ValueRef v) noexcept {
  if (!v.is_object()) return false;
  auto a = v.find("$recursiveAnchor");
  return a && a->is_bool() && a->as_bool();
}

RegistryResolver enter_resource(const RegistryResolver& resolver, SharedUri uri) {
  const SharedUri& base = resolver.base();
  const ScopeNode* scope = resolver.scope();
  base::Ref<const ScopeNode> node = resolver.scope_ref();
  if (base && !base->text().empty() && !(scope && same_uri(uri.get(), base.get()))) {
    // Where the walk of lookup_recursive_ref would end once the base is entered: the run of
    // anchored resources goes on through the base, or starts at it, or is broken by it.
    const ResourceEntry* entered = registry_get_resource(resolver.registry(), base->text());
    SharedUri end;
    if (entered != nullptr && declares_recursive_anchor(entered->contents)) {
      end = scope && scope->recursive_end() ? scope->recursive_end() : base;
    }
    const ScopeNode* listed = scope;
    while (listed != nullptr && !same_uri(listed->uri().get(), base.get())) listed = listed->next();
    if (listed == nullptr) {
      node = base::Ref<const ScopeNode>(new ScopeNode(base, std::move(node), end));
    } else if (!same_uri(end.get(), scope->recursive_end().get())) {
      // Listed already: the entries stay as they are, and only the end of the walk can change.
      node = base::Ref<const ScopeNode>(new ScopeNode(scope->uri(), scope->next_ref(), end));
    }
  }
  return RegistryResolver(resolver.registry(), std::move(uri), std::move(node));
}

namespace {

bool in_list(std::string_view name, std::initializer_list<std::string_view> list) noexcept {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Whether a keyword holds one subschema, applied to the value or a part of it, by draft.
bool is_in_value(Draft draft, std::string_view k) noexcept {
  if (k == "additionalProperties" || k == "not") return true;
  if (k == "additionalItems") return draft <= Draft::Draft201909;
  if (k == "items") return draft >= Draft::Draft202012;
  if (k == "contains" || k == "propertyNames") return draft >= Draft::Draft6;
  if (in_list(k, {"if", "then", "else"})) return draft >= Draft::Draft7;
  return draft >= Draft::Draft201909 &&
         in_list(k, {"contentSchema", "unevaluatedItems", "unevaluatedProperties"});
}

// Whether a keyword holds subschemas by index or by name, by draft.
bool is_in_child(Draft draft, std::string_view k) noexcept {
  if (in_list(k, {"allOf", "anyOf", "oneOf", "definitions", "patternProperties", "properties"})) {
    return true;
  }
  if (k == "prefixItems") return draft >= Draft::Draft202012;
  return draft >= Draft::Draft201909 && (k == "$defs" || k == "dependentSchemas");
}

// Whether the segments passed since the base last changed (a member's name, none for an index)
// end at a subresource.
bool ends_at_subresource(Draft draft, const std::vector<std::optional<std::string>>& segments,
                         json::ValueRef value) {
  const bool legacy_items = draft <= Draft::Draft201909;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!segments[i]) continue;
    const std::string& name = *segments[i];
    if (legacy_items && (name == "items" || name == "dependencies") && value.is_object()) {
      return true;
    }
    if (is_in_value(draft, name)) continue;
    // A keyword holding subschemas by index or by name is followed by the step to one of them.
    if (!is_in_child(draft, name) || ++i == segments.size()) return false;
  }
  return true;
}

base::Result<Resolved, ReferencingError> walk_pointer(const ResourceEntry& entry,
                                                      std::string_view fragment,
                                                      RegistryResolver resolver) {
  auto pointer = decode_fragment(fragment.substr(1));
  if (!pointer) return base::err(ReferencingError::invalid_percent_encoding(std::string(fragment)));
  const std::string decoded = std::move(pointer).value();
  json::ValueRef current = entry.contents;
  std::vector<std::optional<std::string>> passed;
  std::string storage;
  for (std::size_t begin = 0; begin <= decoded.size();) {
    const std::string_view segment = next_pointer_step(decoded, begin);
    std::optional<json::ValueRef> next;
    if (current.is_array()) {
      std::uint64_t index = 0;
      IndexParseFailure failure = IndexParseFailure::Empty;
      if (!parse_lax_index(segment, index, failure)) {
        return base::err(ReferencingError::invalid_array_index(std::string(fragment),
                                                               std::string(segment), failure));
      }
      if (index < current.size()) next = current[static_cast<std::size_t>(index)];
      passed.emplace_back();
    } else if (current.is_object()) {
      const std::string_view name = unescape_pointer_segment(segment, storage);
      next = current.find(name);
      passed.emplace_back(name);
    }
    if (!next) return base::err(ReferencingError::pointer_to_nowhere(std::string(fragment)));
    current = *next;
    if (ends_at_subresource(entry.draft, passed, current)) {
      auto next = in_subresource(resolver, current, entry.draft);
      if (!next) return base::err(std::move(next).error());
      if (!same_uri(next->base().get(), resolver.base().get())) passed.clear();
      resolver = std::move(next).value();
    }
  }
  return Resolved{entry.contents.share(current), std::move(resolver), entry.draft, {},
                  json::ValueRef(entry.contents)};
}

}  // namespace

base::Result<RegistryResolver, ReferencingError> in_subresource(const RegistryResolver& resolver,
                                                                json::ValueRef subschema,
                                                                Draft draft) {
  auto id = schema_id(draft, subschema);
  if (!id) return resolver;
  auto base =
      resolve_against_base(resolver.registry(), resolver.base(), strip_trailing_hashes(*id));
  if (!base) return base::err(std::move(base).error());
  return RegistryResolver(resolver.registry(), std::move(base).value(), resolver.scope_ref());
}

base::Result<const AnchorEntry*, ReferencingError> find_anchor(const Registry& registry,
                                                               std::string_view uri,
                                                               std::string_view name) {
  if (const AnchorEntry* anchor = lookup_anchor(registry, uri, name)) return anchor;
  if (const ResourceEntry* entry = registry_get_resource(registry, uri)) {
    if (auto id = schema_id(entry->draft, entry->contents)) {
      auto parsed = parse_absolute_uri(strip_trailing_hashes(*id));
      if (!parsed) return base::err(std::move(parsed).error());
      if (const auto* anchor = lookup_anchor(registry, parsed->as_str(), name)) return anchor;
    }
  }
  if (name.find('/') != std::string_view::npos) {
    return base::err(ReferencingError::invalid_anchor(std::string(name)));
  }
  return base::err(ReferencingError::no_such_anchor(std::string(name)));
}

base::Result<Resolved, ReferencingError> resolver_lookup(const RegistryResolver& resolver,
                                                         std::string_view reference) {
  const Registry& registry = resolver.registry();
  const std::size_t hash = reference.find('#');
  const std::string_view fragment =
      hash == std::string_view::npos ? std::string_view() : reference.substr(hash + 1);
  SharedUri uri = hash == 0 ? resolver.base() : nullptr;
  if (hash != 0) {
    auto resolved = resolve_against_base(registry, resolver.base(), reference.substr(0, hash));
    if (!resolved) return base::err(std::move(resolved).error());
    uri = std::move(resolved).value();
  }
  const ResourceEntry* entry = registry_get_resource(registry, uri->text());
  if (!entry) {
    return base::err(ReferencingError::unretrievable(
        std::string(uri->text()),
        make_text_error(
            "Retrieving external resources is not supported once the registry is populated")));
  }
  RegistryResolver entered = enter_resource(resolver, uri);
  if (fragment.empty()) return Resolved{entry->contents, std::move(entered), entry->draft};
  if (fragment[0] == '/') return walk_pointer(*entry, fragment, std::move(entered));

  auto found = find_anchor(registry, uri->text(), fragment);
  if (!found) return base::err(std::move(found).error());
  const AnchorEntry* anchor = *found;
  if (anchor->kind == AnchorKind::Plain) {
    return Resolved{anchor->subschema, std::move(entered), anchor->draft};
  }
  // A dynamic anchor: the outermost dynamic anchor of that name in the dynamic scope wins.
  const AnchorEntry* candidate = anchor;
  const ScopeNode* declared_in = nullptr;
  for (const ScopeNode* node = entered.scope(); node != nullptr; node = node->next()) {
    auto outer = find_anchor(registry, node->uri()->text(), fragment);
    if (!outer) {
      if (outer.error().kind() == ReferencingErrorKind::NoSuchAnchor) continue;
      return base::err(std::move(outer).error());
    }
    if ((*outer)->kind == AnchorKind::Dynamic) {
      candidate = *outer;
      declared_in = node;
    }
  }
  // An outer declaration is read in its own resource: its relative references resolve there, and
  // its place is found in that resource, not in the one the reference names. The scope is the
  // lookup's: the resource the reference names was only where the walk began, and is not entered on
  // the way to a declaration it does not hold. An anchor is indexed under the resource it belongs
  // to, whose identifier the declaring schema may carry itself: that identifier is applied already
  // ("sub/r.json" read again inside "sub/r.json" would name "sub/sub/r.json").
  if (declared_in != nullptr && !same_uri(declared_in->uri().get(), entered.base().get())) {
    entered = RegistryResolver(registry, declared_in->uri(), entered.scope_ref());
  }
  return Resolved{candidate->subschema, std::move(entered), candidate->draft,
                  std::string(fragment)};
}

base::Result<Resolved, ReferencingError> lookup_recursive_ref(const RegistryResolver& resolver) {
  auto resolved = resolver_lookup(resolver, "#");
  if (!resolved || !declares_recursive_anchor(resolved->contents)) return resolved;
  // The walk from the newest entered resource to the oldest, which takes each one that has
  // "$recursiveAnchor" true and stops at the first that lacks it, ends where the scope says.
  const ScopeNode* scope = resolver.scope();
  if (scope == nullptr || !scope->recursive_end()) return resolved;
  return resolver_lookup(resolver, scope->recursive_end()->text());
}

base::Result<std::vector<Resolved>, ReferencingError> possible_targets(
    const RegistryResolver& resolver, std::string_view keyword, std::string_view reference,
    const SharedUri& outermost) {
  const bool recursive = keyword == "$recursiveRef";
  auto first = recursive ? lookup_recursive_ref(resolver) : resolver_lookup(resolver, reference);
  if (!first) return base::err(std::move(first).error());
  std::vector<Resolved> out;
  out.push_back(std::move(first).value());
  // The anchor the lookup went through, which reads the scope for "$ref" as for "$dynamicRef";
  // none for "$recursiveRef".
  const std::string name = recursive ? std::string() : out.front().dynamic_anchor;
  if (name.empty() && !(recursive && declares_recursive_anchor(out.front().contents))) return out;
  const Registry& registry = resolver.registry();
  if (!name.empty() && outermost) {
    // Every scope meets the outermost resource first: its declaration wins wherever it is one.
    auto anchor = find_anchor(registry, outermost->text(), name);
    if (anchor.ok() && anchor.value()->kind == AnchorKind::Dynamic) {
      out.front() = Resolved{anchor.value()->subschema, enter_resource(resolver, outermost),
                             anchor.value()->draft, name};
      return out;
    }
  }
  // The other resources, by URI text, so that the order never depends on the registry's storage.
  // Each resource is entered under the URI the registry keeps for it, read once already.
  std::vector<std::tuple<const SharedUri*, const json::Value*, Draft>> others;
  if (!name.empty()) {
    registry.store.anchors.for_each([&](const SharedUri& uri, const AnchorNameMap& names) {
      const AnchorEntry* anchor = names.find(name);
      if (anchor != nullptr && anchor->kind == AnchorKind::Dynamic) {
        others.emplace_back(&uri, &anchor->subschema, anchor->draft);
      }
    });
  } else {
    registry.store.resources.for_each([&](const SharedUri& uri, const ResourceEntry& entry) {
      if (declares_recursive_anchor(entry.contents)) {
        others.emplace_back(&uri, &entry.contents, entry.draft);
      }
    });
  }
  std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) {
    return (*std::get<0>(a))->text() < (*std::get<0>(b))->text();
  });
  // Each object once, the first lookup's target first (an object kept under two URIs is one
  // target).
  std::unordered_set<const void*> known{out.front().contents.id()};
  for (const auto& [uri, contents, draft] : others) {
    if (known.insert(contents->id()).second) {
      out.push_back(Resolved{*contents, enter_resource(resolver, *uri), draft, name});
    }
  }
  return out;
}

}  // namespace quorvela::referencing
