#include "tessaly-referencing/scope_reach.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "tessaly-referencing/registry/crawl.h"

namespace quorvela::referencing {

namespace {

void add_name(std::vector<std::uint32_t>& names, std::uint32_t id) {
  auto at = std::lower_bound(names.begin(), names.end(), id);
  if (at == names.end() || *at != id) names.insert(at, id);
}

bool reads(const ScopeNeeds& needs, std::uint32_t id) {
  return std::binary_search(needs.names.begin(), needs.names.end(), id);
}

// Appends `word` to a key of the walks' memo, which compares its keys as bytes.
void put(std::string& key, std::uintptr_t word) {
  key.append(reinterpret_cast<const char*>(&word), sizeof word);
}

}  // namespace

bool ScopeReach::inert() {
  if (!indexed_) {
    indexed_ = true;
    for (const Registry* r = registry_; r != nullptr; r = r->parent.get()) {
      r->store.anchors.for_each([&](const SharedUri& uri, const AnchorNameMap& names) {
        names.for_each([&](const std::string& name, const AnchorEntry& entry) {
          if (entry.kind != AnchorKind::Dynamic) return;
          const auto [id, added] = ids_.emplace(name, static_cast<std::uint32_t>(names_.size()));
          if (added) {
            names_.push_back(name);
            declaring_.emplace_back();
          }
          if (r == registry_) declaring_[id->second].emplace_back(&uri, &entry);
        });
      });
      r->store.resources.for_each([&](const SharedUri& uri, const ResourceEntry& entry) {
        if (declares_recursive_anchor(entry.contents)) recursive_.emplace_back(uri->text());
      });
    }
    for (auto& declarations : declaring_) {
      std::sort(declarations.begin(), declarations.end(), [](const auto& a, const auto& b) {
        return (*a.first)->text() < (*b.first)->text();
      });
    }
  }
  return names_.empty() && recursive_.empty();
}

ScopeReach::Declared& ScopeReach::declared(const SharedUri& uri) {
  std::pair<SharedUri, Declared*>& cell = cells_[uri.get()];
  if (cell.second != nullptr) return *cell.second;
  Declared& by_text = *declared_.try_emplace(std::string(uri->text()), names_.size(), 0).first;
  cell = {uri, &by_text};
  return by_text;
}

bool ScopeReach::declares(Declared& uri, std::uint32_t id) {
  if (uri.second[id] == 0) {
    auto found = find_anchor(*registry_, uri.first, names_[id]);
    uri.second[id] = found.ok() && found.value()->kind == AnchorKind::Dynamic ? 2 : 1;
  }
  return uri.second[id] == 2;
}

std::uint32_t ScopeReach::resource_vertex(std::string_view uri, const SharedUri& cell) {
  if (auto it = resources_.find(uri); it != resources_.end()) return it->second;
  const auto v = static_cast<std::uint32_t>(vertices_.size());
  vertices_.push_back(Vertex{.base = cell && cell->text() == uri ? cell : SharedUri(),
                             .resource = std::string(uri)});
  resources_.emplace(std::string(uri), v);
  return v;
}

std::uint32_t ScopeReach::value_vertex(const SharedUri& base, json::ValueRef value, Draft draft) {
  // A resource's root under the resource's own URI is the resource.
  if (const ResourceEntry* entry = registry_get_resource(*registry_, base->text());
      entry != nullptr && entry->contents.id() == value.id()) {
    return resource_vertex(base->text(), base);
  }
  std::vector<std::uint32_t>& known = values_[value.id()];
  for (std::uint32_t v : known) {
    if (vertices_[v].draft == draft && same_uri(vertices_[v].base.get(), base.get())) return v;
  }
  const auto v = static_cast<std::uint32_t>(vertices_.size());
  known.push_back(v);
  vertices_.push_back(Vertex{.base = base, .value = value, .draft = draft});
  return v;
}

void ScopeReach::add_edge(std::uint32_t v, std::string_view resource, const SharedUri& cell) {
  // Made first: a new vertex may move the others.
  const std::uint32_t w = resource_vertex(resource, cell);
  vertices_[v].plain.push_back(w);
}

void ScopeReach::note_reference(std::uint32_t v, const SharedUri& base,
                                std::string_view reference) {
  // Every target the reference can have under any scope (possible_targets), read from where each
  // stands: a pointer or an anchor leads to its subschema, and through a dynamic anchor to the
  // anchor's subschema in every resource that declares it. A reference that does not resolve fails
  // the compilation wherever it is compiled. One with no fragment names a resource's root, its one
  // target whatever the scope: it is read here without the lookup's entered scope.
  if (const std::size_t hash = reference.find('#');
      hash == std::string_view::npos || hash + 1 == reference.size()) {
    SharedUri uri = base;
    if (reference.empty() || reference[0] != '#') {
      auto resolved = resolve_against_base(*registry_, base, reference.substr(0, hash));
      if (!resolved.ok()) return;
      uri = std::move(resolved).value();
    }
    if (registry_get_resource(*registry_, uri->text()) != nullptr) add_edge(v, uri->text(), uri);
    return;
  }
  auto first = resolver_lookup(RegistryResolver(*registry_, base), reference);
  if (!first.ok()) return;
  const Resolved& own = first.value();
  // Through a dynamic anchor: the targets by name (the group's index), the reference's own first.
  std::size_t group = kNone;
  const auto id = ids_.find(own.dynamic_anchor);
  if (id != ids_.end()) {
    add_name(vertices_[v].needs.names, id->second);
    auto& dynamic = vertices_[v].dynamic;
    group = std::find_if(dynamic.begin(), dynamic.end(),
                         [&](const DynamicTargets& d) { return d.name == id->second; }) -
            dynamic.begin();
    if (group == dynamic.size()) dynamic.push_back(DynamicTargets{id->second, {}, {}});
  }
  const auto add = [&](const SharedUri& uri, json::ValueRef contents, Draft draft) {
    if (!uri) {
      vertices_[v].everything = true;
      return;
    }
    // Made first: a new vertex may move the others.
    const std::uint32_t w = value_vertex(uri, contents, draft);
    if (group == kNone) {
      vertices_[v].plain.push_back(w);
      return;
    }
    DynamicTargets& targets_here = vertices_[v].dynamic[group];
    if (contents.id() == own.contents.id()) targets_here.statics.push_back(w);
    targets_here.all.emplace_back(uri, w);
  };
  add(own.resolver.base(), own.contents, own.draft);
  if (own.dynamic_anchor.empty() || id == ids_.end()) return;
  // Then every other declaration of the name, each object once, in its own resource.
  std::unordered_set<const void*> known{own.contents.id()};
  for (const auto& [uri, anchor] : declaring_[id->second]) {
    if (known.insert(anchor->subschema.id()).second) add(*uri, anchor->subschema, anchor->draft);
  }
  if (group == kNone) return;
  auto& all = vertices_[v].dynamic[group].all;
  std::sort(all.begin(), all.end(),
            [](const auto& a, const auto& b) { return a.first->text() < b.first->text(); });
}

void ScopeReach::walk(std::uint32_t v) {
  struct Item {
    json::ValueRef value;
    SharedUri base;
    Draft draft;
    bool names = false;  // an object whose keys are names, not keywords (properties' value)
  };
  std::vector<Item> stack;
  if (vertices_[v].resource.empty()) {
    stack.push_back(Item{vertices_[v].value, vertices_[v].base, vertices_[v].draft});
  } else {
    // A base may keep an empty fragment (one given in the options), which the registry drops.
    const std::string uri_text(strip_trailing_hashes(vertices_[v].resource));
    const ResourceEntry* entry = registry_get_resource(*registry_, uri_text);
    // A URI of that very text, read already, is the one parsing the text gives.
    if (!vertices_[v].base || vertices_[v].base->text() != uri_text) {
      auto parsed = parse_absolute_uri(uri_text);
      vertices_[v].base = parsed.ok() ? make_shared_uri(std::move(parsed).value()) : nullptr;
    }
    if (entry == nullptr || !vertices_[v].base) {
      vertices_[v].everything = true;
      return;
    }
    stack.push_back(Item{entry->contents, vertices_[v].base, entry->draft});
  }
  const void* const root = stack.back().value.id();
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    // An array's elements and a map's values, the next step skipping what is no object or array.
    const auto push = [&](json::ValueRef child) {
      stack.push_back(Item{child, item.base, item.draft});
    };
    if (item.value.is_array()) {
      for (json::ValueRef element : item.value.items()) push(element);
      continue;
    }
    if (!item.value.is_object()) continue;
    if (item.names) {
      for (json::ValueRef::MemberRef member : item.value.members()) push(member.value());
      continue;
    }
    const Draft draft = draft_of_schema(item.draft, item.value);
    SharedUri base = std::move(item.base);
    // The resource's own identifier is its URI already: a target is compiled under the URI it
    // was found by.
    if (std::optional<std::string_view> id = schema_id(draft, item.value);
        id && item.value.id() != root) {
      std::string_view stripped = strip_trailing_hashes(*id);
      if (!stripped.empty()) {
        auto inner = resolve_against_base(*registry_, base, stripped);
        if (!inner.ok()) continue;
        if (!same_uri(inner.value().get(), base.get())) {
          const ResourceEntry* embedded = registry_get_resource(*registry_, inner.value()->text());
          if (embedded != nullptr && embedded->contents.id() == item.value.id()) {
            add_edge(v, inner.value()->text(), inner.value());
            continue;
          }
          // An identifier the registry does not know as this very object: the compiler may read
          // the object under either base, so the walk gives up on precision.
          vertices_[v].everything = true;
          return;
        }
      }
    }
    // What the object applies where it stands: not its data (a {"$ref": ...} under examples or
    // an unknown keyword names nothing), not its definitions, and not a then or else with no if
    // beside it, which the compiler compiles to nothing; each is read where a reference names it.
    // Nor the branch a boolean if never takes: no value enters it and it closes no set, so what
    // its references would look up decides nothing and keeps no two readings of the object apart.
    for (json::ValueRef::MemberRef member : item.value.members()) {
      const std::string_view key = member.key();
      const json::ValueRef value = member.value();
      if (is_data_keyword(key) || key == "$defs" || key == "definitions" ||
          ((key == "then" || key == "else") && !applies_branch(item.value, key))) {
        continue;
      }
      if ((key == "$ref" || key == "$dynamicRef") && value.is_string()) {
        note_reference(v, base, value.as_string());
      } else if (key == "$recursiveRef" && value.is_string()) {
        // Its own target, or any resource where the walk over the scope may end.
        note_reference(v, base, value.as_string());
        vertices_[v].needs.recursive = true;
        for (const std::string& resource : recursive_) add_edge(v, resource);
      }
      // A member that holds no subschema of the draft (an unknown keyword) is data, whatever it
      // looks like: the compiler applies nothing of it, so a {"$ref": ...} there leads nowhere.
      if ((value.is_object() || value.is_array()) &&
          keyword_subresources(draft, key, value, true).kind != SubresourceIter::Kind::Nothing) {
        stack.push_back(Item{value, base, draft, is_name_map(key)});
      }
    }
  }
}

void ScopeReach::close_from(std::uint32_t start) {
  if (vertices_[start].done) return;
  const auto merge = [](ScopeNeeds& needs, bool& everything, const Vertex& from) {
    for (std::uint32_t id : from.needs.names) add_name(needs.names, id);
    needs.recursive = needs.recursive || from.needs.recursive;
    everything = everything || from.everything;
  };
  // What `start` reaches that is not done yet, numbered here by `order` and each walked once,
  // with the edges among them; the done vertices each leads to join its own needs. A part's reach
  // is its members' needs and the reach of every part it leads to, which the parts give before it.
  met_.clear();
  graph_.clear();
  const auto number = [&](std::uint32_t v) {
    if (vertices_[v].order == kNone) {
      vertices_[v].order = static_cast<std::uint32_t>(met_.size());
      met_.push_back(v);
    }
    return vertices_[v].order;
  };
  number(start);
  for (std::size_t i = 0; i < met_.size(); ++i) {
    walk(met_[i]);
    Vertex& vertex = vertices_[met_[i]];
    graph_.add_vertex();
    const auto edge = [&](std::uint32_t w) {
      if (vertices_[w].done) {
        merge(vertex.needs, vertex.everything, vertices_[w]);
      } else {
        graph_.add_edge(number(w));
      }
    };
    for (std::uint32_t w : vertex.plain) edge(w);
    for (const DynamicTargets& group : vertex.dynamic) {
      for (const auto& target : group.all) edge(target.second);
    }
  }
  for (const std::span<const std::uint32_t> part : graph_.parts()) {
    ScopeNeeds reach;
    bool everything = false;
    for (std::uint32_t m : part) {
      merge(reach, everything, vertices_[met_[m]]);
      for (std::uint32_t w : graph_.edges(m)) {
        if (vertices_[met_[w]].done) merge(reach, everything, vertices_[met_[w]]);
      }
    }
    if (everything) {
      for (std::uint32_t id = 0; id < names_.size(); ++id) add_name(reach.names, id);
      reach.recursive = true;
    }
    for (std::uint32_t m : part) {
      Vertex& member = vertices_[met_[m]];
      member.needs = reach;
      member.everything = everything;
      member.done = true;
      member.order = kNone;
    }
  }
}

void ScopeReach::push_followed(const DynamicTargets& group, const Answers& answers,
                               std::vector<std::uint32_t>& stack) {
  const auto at = std::lower_bound(answers.begin(), answers.end(), group.name,
                                   [](const auto& a, std::uint32_t id) { return a.first < id; });
  if (at == answers.end() || at->first != group.name) {
    for (const auto& target : group.all) stack.push_back(target.second);
    return;
  }
  const std::string_view text = (*at->second)->text();
  const auto by_text = [](const auto& a, std::string_view t) { return a.first->text() < t; };
  for (auto it = std::lower_bound(group.all.begin(), group.all.end(), text, by_text);
       it != group.all.end() && it->first->text() == text; ++it) {
    stack.push_back(it->second);
  }
}

template <typename Visit>
bool ScopeReach::walk_reach(std::span<const std::uint32_t> from, const Answers& answers,
                            std::uint32_t unanswered, bool& asked, Visit&& visit) {
  if (marks_.size() < vertices_.size()) marks_.resize(vertices_.size(), 0);
  if (++walk_mark_ == 0) {
    std::fill(marks_.begin(), marks_.end(), 0);
    walk_mark_ = 1;
  }
  // The stack keeps its room from walk to walk: a compilation walks once or more per reference.
  std::vector<std::uint32_t>& stack = walk_stack_;
  stack.assign(from.begin(), from.end());
  while (!stack.empty()) {
    const std::uint32_t v = stack.back();
    stack.pop_back();
    if (marks_[v] == walk_mark_) continue;
    marks_[v] = walk_mark_;
    Vertex& vertex = vertices_[v];
    const Step step = visit(vertex);
    if (step == Step::kStop) return false;
    if (step == Step::kPass) continue;
    stack.insert(stack.end(), vertex.plain.begin(), vertex.plain.end());
    for (const DynamicTargets& group : vertex.dynamic) {
      if (group.name == unanswered) {
        stack.insert(stack.end(), group.statics.begin(), group.statics.end());
      } else {
        asked = true;
        push_followed(group, answers, stack);
      }
    }
  }
  return true;
}

std::vector<std::uint32_t> ScopeReach::unreached_names(std::uint32_t start,
                                                       const Answers& answers) {
  // The names not met yet: the walk ends when none is left, and passes a vertex whose needs
  // (what it can reach) hold none of them.
  std::vector<std::uint32_t> missing(answers.size());
  for (std::size_t k = 0; k < answers.size(); ++k) missing[k] = answers[k].first;
  // Kept (walks_) where the walk never asks what the scope answers: by the value and the names.
  std::string& key = walk_key_;
  key.assign(1, 'u');
  put(key, start);
  for (std::uint32_t name : missing) put(key, name);
  if (auto known = walks_.find(key); known != walks_.end()) return known->second.second;
  bool asked = false, found_all = false;
  const bool whole = walk_reach({&start, 1}, answers, kNone, asked, [&](const Vertex& vertex) {
    if (vertex.everything) return Step::kStop;
    const auto needed = [&](std::uint32_t name) { return reads(vertex.needs, name); };
    if (std::none_of(missing.begin(), missing.end(), needed)) return Step::kPass;
    for (const DynamicTargets& group : vertex.dynamic) {
      auto at = std::lower_bound(missing.begin(), missing.end(), group.name);
      if (at != missing.end() && *at == group.name) missing.erase(at);
    }
    found_all = missing.empty();
    return found_all ? Step::kStop : Step::kEnter;
  });
  // A vertex whose text the walk cannot follow can look up everything.
  if (!whole && !found_all) missing.clear();
  if (!asked) walks_.emplace(key, std::make_pair(nullptr, missing));
  return missing;
}

bool ScopeReach::answered_alike(std::uint32_t start, std::uint32_t name, const SharedUri& answer,
                                const Answers& answers) {
  // Kept (walks_) where the walk never asks what the scope answers for the other names: by the
  // value, the name and the answer, an empty list for alike.
  std::string& key = walk_key_;
  key.assign(1, 'a');
  put(key, start);
  put(key, name);
  put(key, reinterpret_cast<std::uintptr_t>(answer.get()));
  if (auto known = walks_.find(key); known != walks_.end()) return known->second.second.empty();
  bool asked = false;
  // Vertices in another resource that declares the name, met before any declaration.
  std::vector<std::uint32_t> elsewhere;
  // A lookup of the name that nothing before it answers goes to its static target alone.
  const bool alike = walk_reach({&start, 1}, answers, name, asked, [&](Vertex& vertex) {
    if (vertex.everything) return Step::kStop;
    if (!reads(vertex.needs, name)) return Step::kPass;
    // A vertex's resource is in scope for every lookup in or below it: the first
    // declaration on the way answers every lookup below it.
    if (vertex.base && !vertex.base_declared) vertex.base_declared = &declared(vertex.base);
    if (vertex.base_declared != nullptr && declares(*vertex.base_declared, name)) {
      if (!same_uri(vertex.base.get(), answer.get())) {
        elsewhere.push_back(static_cast<std::uint32_t>(&vertex - vertices_.data()));
      }
      return Step::kPass;
    }
    // Where nothing declares the name before it, a lookup of it goes to its static target.
    for (const DynamicTargets& group : vertex.dynamic) {
      if (group.name != name) continue;
      for (std::uint32_t to : group.statics) {
        if (!same_uri(vertices_[to].base.get(), answer.get())) return Step::kStop;
      }
    }
    return Step::kEnter;
  });
  // What such a vertex reaches counts only where a lookup of the name lies below it under the
  // answers (its needs hold every target of every lookup, taken or not): one walk from them all.
  const bool apart = !alike || (!elsewhere.empty() && looks_up(elsewhere, answers, name, asked));
  if (!asked) walks_.emplace(key, std::make_pair(answer, std::vector<std::uint32_t>(apart, 0)));
  return !apart;
}

bool ScopeReach::looks_up(std::span<const std::uint32_t> from, const Answers& answers,
                          std::uint32_t name, bool& asked) {
  bool met = false;
  walk_reach(from, answers, kNone, asked, [&](const Vertex& vertex) {
    if (!reads(vertex.needs, name)) return Step::kPass;
    met = vertex.everything ||
          std::any_of(vertex.dynamic.begin(), vertex.dynamic.end(),
                      [&](const DynamicTargets& group) { return group.name == name; });
    return met ? Step::kStop : Step::kEnter;
  });
  return met;
}

std::vector<std::size_t> ScopeReach::oldest_first(
    const std::vector<SharedUri>& kept,
    const std::vector<std::pair<std::uint32_t, std::size_t>>& answers) {
  // Each round places the first one ready by URI text (the texts differ: kept is of distinct URIs).
  const std::size_t n = kept.size();
  std::vector<std::size_t> by_text(n), order;
  for (std::size_t i = 0; i < n; ++i) by_text[i] = i;
  std::sort(by_text.begin(), by_text.end(),
            [&kept](std::size_t a, std::size_t b) { return kept[a]->text() < kept[b]->text(); });
  std::vector<std::uint8_t> after(n * n, 0);  // after[i * n + j]: i must come after j
  for (std::size_t i = 0; i < n && !answers.empty(); ++i) {
    Declared& declared_here = declared(kept[i]);
    for (const auto& [id, answer] : answers) {
      if (i != answer && declares(declared_here, id)) after[i * n + answer] = 1;
    }
  }
  std::vector<std::uint8_t> placed(n, 0);
  const auto ready = [&](std::size_t i) {
    if (placed[i]) return false;
    for (std::size_t j = 0; j < n; ++j) {
      if (after[i * n + j] && !placed[j]) return false;
    }
    return true;
  };
  while (order.size() < n) {
    const std::size_t i = *std::find_if(by_text.begin(), by_text.end(), ready);
    placed[i] = 1;
    order.push_back(i);
  }
  return order;
}

ScopeReach::Answers ScopeReach::answers_of(const base::Ref<const ScopeNode>& scope,
                                           const SharedUri& base,
                                           const std::vector<std::uint32_t>& names) {
  // The last declaration met from the newest. The base is in scope as the newest entry whether
  // or not the scope lists it yet (a lookup from it, or from any resource it leads to, enters it
  // first), so that a scope that lists it and one that does not give one narrowed scope.
  Answers answers;
  if (names.empty()) return answers;
  for (std::uint32_t name : names) answers.emplace_back(name, nullptr);
  const auto meet = [&](const SharedUri& uri) {
    Declared& declared_here = declared(uri);
    for (auto& [name, outermost] : answers) {
      if (declares(declared_here, name)) outermost = &uri;
    }
  };
  if (base) meet(base);
  for (const ScopeNode* s = scope.get(); s != nullptr; s = s->next()) meet(s->uri());
  std::erase_if(answers, [](const auto& answer) { return answer.second == nullptr; });
  return answers;
}

bool ScopeReach::may_look_up(const base::Ref<const ScopeNode>& scope, const SharedUri& base,
                             json::ValueRef value, Draft draft, std::string_view name) {
  if (inert()) return false;
  const std::uint32_t start = value_vertex(base, value, draft);
  close_from(start);
  const ScopeNeeds& needs = vertices_[start].needs;
  if (name.empty()) return needs.recursive;
  const auto id = ids_.find(name);
  if (id == ids_.end() || !reads(needs, id->second)) return false;
  const Answers answers = answers_of(scope, base, needs.names);
  bool asked = false;
  return answers.empty() || looks_up({&start, 1}, answers, id->second, asked);
}

base::Ref<const ScopeNode> ScopeReach::narrow(const base::Ref<const ScopeNode>& scope,
                                              const SharedUri& base, json::ValueRef value,
                                              Draft draft) {
  if (inert()) return nullptr;
  const std::uint32_t start = value_vertex(base, value, draft);
  close_from(start);
  const SharedUri end = vertices_[start].needs.recursive && scope ? scope->recursive_end() : nullptr;
  const Answers scope_answers = answers_of(scope, base, vertices_[start].needs.names);
  // The resources kept, and for each name kept the one that answers it.
  std::vector<SharedUri> kept;
  const auto keep = [&kept](const SharedUri& uri) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (same_uri(kept[i].get(), uri.get())) return i;
    }
    kept.push_back(uri);
    return kept.size() - 1;
  };
  // A name answered alike (answered_alike: a scope without its outermost declaration compiles
  // the value alike) keeps the declaration only where a resource kept for another answer
  // declares the name: without it, the name would resolve to that one. (The base is no such
  // declaration: every scope the value is compiled under holds it.)
  //
  // A dynamic reference to a name the scope answers leads to that answer's declaration alone, so
  // what the value can look up under the scope is what it reaches through those: a name met
  // only through the other declarations is no lookup here, and is not kept either.
  const std::vector<std::uint32_t> unreached =
      scope_answers.empty() ? std::vector<std::uint32_t>() : unreached_names(start, scope_answers);
  Answers pending = scope_answers;  // cleared once kept, or where the name is unreached
  std::vector<std::uint8_t> alike(pending.size(), 0);
  for (std::size_t k = 0; k < pending.size(); ++k) {
    auto& [name, answer] = pending[k];
    if (std::binary_search(unreached.begin(), unreached.end(), name)) answer = nullptr;
    alike[k] = answer != nullptr && !same_uri(answer->get(), base.get()) &&
               answered_alike(start, name, *answer, scope_answers);
  }
  // The walk's end is a resource the scope lists; kept as the newest entry's, it goes on from
  // there as it would from the whole scope.
  if (end) keep(end);
  std::vector<std::pair<std::uint32_t, std::size_t>> answers;
  for (bool more = true; more;) {
    more = false;
    for (std::size_t k = 0; k < pending.size(); ++k) {
      auto& [name, answer] = pending[k];
      if (answer == nullptr) continue;
      bool needed = !alike[k];
      for (std::size_t i = 0; i < kept.size() && !needed; ++i) {
        needed = declares(declared(kept[i]), name);
      }
      if (!needed) continue;
      answers.emplace_back(name, keep(*answer));
      answer = nullptr;
      more = true;
    }
  }
  if (kept.empty()) return nullptr;

  const std::size_t n = kept.size();
  const std::vector<std::size_t> order =
      n == 1 ? std::vector<std::size_t>{0} : oldest_first(kept, answers);

  // The scope itself when it is already that list.
  const ScopeNode* s = scope.get();
  bool same = s != nullptr && same_uri(s->recursive_end().get(), end.get());
  for (std::size_t k = n; same && k > 0; --k) {
    same = s != nullptr && same_uri(s->uri().get(), kept[order[k - 1]].get());
    if (same) s = s->next();
  }
  if (same && s == nullptr) return scope;

  base::Ref<const ScopeNode> narrowed;
  for (std::size_t k = 0; k < n; ++k) {
    narrowed = base::Ref<const ScopeNode>(new ScopeNode(
        kept[order[k]], std::move(narrowed), k + 1 == n ? end : SharedUri()));
  }
  return narrowed;
}

}  // namespace quorvela::referencing
