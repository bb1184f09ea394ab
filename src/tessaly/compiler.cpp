#include "tessaly/compiler.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/stack.h"
#include "tessaly-referencing/path.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly/compile_internal.h"
#include "tessaly/keywords/admission.h"
#include "tessaly/keywords/custom.h"
#include "tessaly/keywords/dispatch.h"
#include "tessaly/keywords/evaluation_trees.h"
#include "tessaly/keywords/false_schema.h"
#include "tessaly/keywords/ref.h"
#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

using referencing::Draft;
using referencing::SharedUri;
using referencing::strip_trailing_hashes;

constexpr std::string_view kDefaultBase = "json-schema:///";

bool is_legacy_draft(Draft draft) noexcept {
  return draft == Draft::Draft4 || draft == Draft::Draft6 || draft == Draft::Draft7;
}

// Decrements the compile depth when a node's compilation ends, however it ends.
class DepthGuard {
 public:
  explicit DepthGuard(SharedCompileState& shared) : shared_(shared) { ++shared_.depth; }
  ~DepthGuard() { --shared_.depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  SharedCompileState& shared_;
};

// The members no validator took, as one object. Values are shared with the schema's document
// when it is counted, copied otherwise.
json::Value build_unmatched(const CompileContext& context,
                            const std::vector<std::pair<std::string_view, json::ValueRef>>& in) {
  json::Builder b;
  std::vector<std::pair<std::string_view, json::ValueRef>> members;
  members.reserve(in.size());
  if (context.document()) {
    b.document().keep_alive(context.document());
    members = in;
  } else {
    for (const auto& [name, value] : in) {
      members.emplace_back(name, b.adopt(copy_json_value(value)));
    }
  }
  return b.finish(b.object(members));
}

// In drafts 4, 6 and 7 an object with "$ref" is a reference and nothing else.
NodeResult compile_reference_only(const CompileContext& context, json::ValueRef schema,
                                  json::ValueRef ref) {
  std::vector<std::pair<std::string_view, json::ValueRef>> others;
  for (auto m : schema.members()) {
    if (m.key() != "$ref") others.emplace_back(m.key(), m.value());
  }
  if (!ref.is_string()) return base::err(expected_string_error(context.location(), "$ref", ref));
  CompileResult r = compile_ref(context, ref.as_string(), "$ref", schema.id());
  if (!r.ok()) return base::err(std::move(r).error());
  if (!r.value()) return new_boolean_node(context, nullptr);
  std::vector<CompiledKeyword> keywords;
  keywords.push_back(CompiledKeyword{KeywordId::Ref, {}, std::move(r).value()});
  std::optional<json::Value> unmatched;
  if (!others.empty()) unmatched = build_unmatched(context, others);
  return new_keyword_node(context, std::move(keywords), std::move(unmatched));
}

// The keywords of `keywords` that `admission` names, each in an AdmittingValidator, where the
// object holds the admission; asked only of an object with such a keyword.
void admit_past_keywords(const ValueAdmission& admission, json::ValueRef schema,
                         std::vector<CompiledKeyword>& keywords) {
  const auto named = [&](const CompiledKeyword& k) {
    return k.id && (admission.keywords & keyword_bit(*k.id)) != 0;
  };
  if (std::none_of(keywords.begin(), keywords.end(), named) || !admission.holds(schema)) return;
  for (CompiledKeyword& k : keywords) {
    if (!named(k)) continue;
    const bool counted = (admission.counted & keyword_bit(*k.id)) != 0;
    k.validator =
        std::make_unique<AdmittingValidator>(std::move(k.validator), admission.admits, counted);
  }
}

NodeResult compile_object(const CompileContext& context, json::ValueRef schema) {
  const Draft draft = context.draft();
  if (is_legacy_draft(draft)) {
    if (std::optional<json::ValueRef> ref = schema.find("$ref")) {
      return compile_reference_only(context, schema, *ref);
    }
  }
  const ValidatorOptions& options = context.options();
  std::vector<CompiledKeyword> keywords;
  std::vector<std::pair<std::string_view, json::ValueRef>> unmatched;
  // `if` (with its then and else) compiles after the schema's other keywords, in its place among
  // them: none of them reads it, and an unevaluated keyword beside it then builds its tree of the
  // schemas nested below as it compiles them, so that a nesting too deep for that tree is refused
  // where it is met, not after every level below has built its own tree. The same order whether
  // or not the if has a then or an else: a schema with two faults reports the same one.
  struct Deferred {
    const DispatchRow* row;
    json::ValueRef value;
    std::size_t at;
  };
  std::optional<Deferred> deferred;
  for (auto member : schema.members()) {
    const std::string_view name = member.key();
    const json::ValueRef value = member.value();
    // A registered custom keyword wins over a built-in keyword of the same name; a factory that
    // builds nothing for this schema object leaves the member to the built-in keyword.
    if (const KeywordFactory* factory = options.keyword_factory(name)) {
      Location location = location_join(context.location(), name);
      auto created = factory->create(schema, value, location, name);
      if (!created.ok()) return base::err(std::move(created).error());
      if (std::unique_ptr<CustomKeyword> keyword = std::move(created).value()) {
        keywords.push_back(CompiledKeyword{
            std::nullopt, std::string(name),
            std::make_unique<CustomKeywordValidator>(std::string(name), std::move(keyword),
                                                     std::move(location))});
        continue;
      }
    }
    const DispatchRow* row = find_dispatch_row(name, draft);
    if (row != nullptr && row->compile != nullptr &&
        dispatch_vocabulary_allows(*row, draft, context.vocabularies())) {
      if (row->id == KeywordId::If) {
        deferred = Deferred{row, value, keywords.size()};
        continue;
      }
      CompileResult r = row->compile(context, schema, value);
      if (!r.ok()) return base::err(std::move(r).error());
      if (r.value()) {
        keywords.push_back(CompiledKeyword{row->id, {}, std::move(r).value()});
        continue;
      }
    }
    // Keywords of the draft that give no validator here are read elsewhere (by a sibling's
    // compile function, the identifier, the registry), lack their vocabulary, or asked for
    // nothing; every other member is kept as an annotation.
    if (!referencing::is_draft_keyword(draft, name)) unmatched.emplace_back(name, value);
  }
  if (deferred) {
    CompileResult r = deferred->row->compile(context, schema, deferred->value);
    if (!r.ok()) return base::err(std::move(r).error());
    if (r.value()) {
      keywords.insert(keywords.begin() + static_cast<std::ptrdiff_t>(deferred->at),
                      CompiledKeyword{deferred->row->id, {}, std::move(r).value()});
    }
  }
  if (const std::optional<ValueAdmission>& admission = options.value_admission()) {
    admit_past_keywords(*admission, schema, keywords);
  }
  std::optional<json::Value> unmatched_object;
  if (!unmatched.empty()) unmatched_object = build_unmatched(context, unmatched);
  return new_keyword_node(context, std::move(keywords), std::move(unmatched_object));
}

// Notes the place of a node this compilation uses; where another node has it already, both are
// marked repeated. True when the place is new to the compilation.
bool note_place(SharedCompileState& shared, const NodeKey& key, json::ValueRef schema,
                const SchemaNodeInner& node) {
  // The same place in text can hold another schema object (a target found through an anchor of
  // another resource is placed by the resource its reference names): the object is part of it.
  const std::uint64_t place =
      VerdictTable::mix(key.place, reinterpret_cast<std::uintptr_t>(schema.id()));
  bool added = false;
  const SchemaNodeInner* first = shared.node_places.note(place, &node, added);
  if (added || first == &node) return added;
  if (!first->repeated() && shared.may_mark(*first)) first->set_repeated();
  if (!node.repeated() && shared.may_mark(node)) node.set_repeated();
  shared.repeated_places = true;
  return false;
}

void hash_scope(base::Hasher& h, const referencing::ScopeNode* scope) {
  if (scope != nullptr && scope->recursive_end()) h.write(scope->recursive_end()->text());
  h.write_u8(0);
  for (; scope != nullptr; scope = scope->next()) h.write(scope->uri()->text());
  h.write_u8(0);
}

}  // namespace

// ---------------------------------------------------------------- keys

NodeKey::NodeKey(SharedUri base_uri, Location location_,
                 base::Ref<const referencing::ScopeNode> scope_)
    : base(std::move(base_uri)), location(std::move(location_)), scope(std::move(scope_)) {
  base::Hasher h;
  h.write(base ? base->text() : std::string_view());
  h.write_u64(location.hash());
  place = h.finish();
  hash_scope(h, scope.get());
  hash = h.finish();
}

bool operator==(const NodeKey& a, const NodeKey& b) noexcept {
  return a.hash == b.hash && referencing::same_uri(a.base.get(), b.base.get()) &&
         a.location == b.location && same_scope(a.scope.get(), b.scope.get());
}

TargetKey::TargetKey(SharedUri uri_, base::Ref<const referencing::ScopeNode> scope_)
    : uri(std::move(uri_)), scope(std::move(scope_)) {
  base::Hasher h;
  h.write(uri ? uri->text() : std::string_view());
  hash_scope(h, scope.get());
  hash = h.finish();
}

bool operator==(const TargetKey& a, const TargetKey& b) noexcept {
  return a.hash == b.hash && referencing::same_uri(a.uri.get(), b.uri.get()) &&
         same_scope(a.scope.get(), b.scope.get());
}

// ---------------------------------------------------------------- scopes

base::Ref<const referencing::ScopeNode> narrowed_scope(
    const CompileContext& context, const referencing::RegistryResolver& resolver,
    json::ValueRef value, Draft draft) {
  if (!resolver.base()) return resolver.scope_ref();
  SharedCompileState& shared = context.shared();
  if (!shared.scope_reach) {
    shared.scope_reach = std::make_unique<referencing::ScopeReach>(resolver.registry());
  }
  QV_CHECK(&shared.scope_reach->registry() == &resolver.registry(),
           "one compilation resolves in one registry");
  return shared.scope_reach->narrow(resolver.scope_ref(), resolver.base(), value, draft);
}

const Location* object_location(SharedCompileState& shared, json::ValueRef root,
                                 json::ValueRef value) {
  if (value.id() == root.id()) return &Location::root();
  auto index = shared.object_locations.find(root.id());
  if (index == shared.object_locations.end()) {
    index = shared.object_locations.emplace(root.id(), index_objects(root)).first;
  }
  auto found = index->second.find(value.id());
  return found == index->second.end() ? nullptr : &found->second;
}

void narrow_lookup_scope(const CompileContext& context, referencing::Resolved& resolved) {
  base::Ref<const referencing::ScopeNode> scope =
      narrowed_scope(context, resolved.resolver, resolved.contents, resolved.draft);
  if (scope.get() == resolved.resolver.scope()) return;
  resolved.resolver = referencing::RegistryResolver(resolved.resolver.registry(),
                                                    resolved.resolver.base(), std::move(scope));
}

// ---------------------------------------------------------------- contexts

json::Value CompileContext::share(json::ValueRef part) const {
  if (document_) return json::Value(document_, part);
  return copy_json_value(part);
}

CompileContext child_context_for_keyword(const CompileContext& context, std::string_view keyword) {
  return context.with_location(location_join(context.location(), keyword));
}

CompileContext child_context_for_index(const CompileContext& context, std::uint64_t index) {
  return context.with_location(location_join_index(context.location(), index));
}

Draft subschema_draft(const CompileContext& context, json::ValueRef schema) {
  return referencing::draft_of_schema(context.draft(), schema);
}

// ---------------------------------------------------------------- nodes

SharedUri absolute_path_of(const SharedUri& base) {
  if (!base || base->uri().scheme() == "json-schema") return nullptr;
  return base;
}

SchemaNode new_boolean_node(const CompileContext& context,
                            std::unique_ptr<KeywordValidator> validator) {
  return SchemaNode(SchemaNodeInner::boolean(std::move(validator)), context.location(),
                    absolute_path_of(context.base_uri()));
}

namespace {

// The keywords that read only their value and the value's members or items: the value checks,
// and the keywords that apply subschemas to the members or items. An applicator in place, a
// reference and an unevaluated keyword read the value through other schemas.
bool reads_own_value_only(KeywordId id) {
  switch (id) {
    case KeywordId::Ref:
    case KeywordId::AllOf:
    case KeywordId::AnyOf:
    case KeywordId::OneOf:
    case KeywordId::Not:
    case KeywordId::If:
    case KeywordId::Dependencies:
    case KeywordId::DependentSchemas:
    case KeywordId::RecursiveRef:
    case KeywordId::DynamicRef:
    case KeywordId::UnevaluatedItems:
    case KeywordId::UnevaluatedProperties:
    case KeywordId::ContentSchema:
      return false;
    default:
      return true;
  }
}

}  // namespace

SchemaNode new_keyword_node(const CompileContext& context, std::vector<CompiledKeyword> keywords,
                            std::optional<json::Value> unmatched_keywords) {
  std::stable_sort(keywords.begin(), keywords.end(),
                   [](const CompiledKeyword& a, const CompiledKeyword& b) {
                     return a.rank() < b.rank();
                   });
  const SharedUri absolute = absolute_path_of(context.base_uri());
  std::string& fragment = context.shared().scratch;
  std::vector<KeywordEntry> entries;
  entries.reserve(keywords.size());
  // The value checks rank first; patterns, formats and every applicator come after them.
  std::size_t leading = 0;
  while (leading < keywords.size() && keywords[leading].rank() < kLeadingRankLimit) ++leading;
  for (CompiledKeyword& k : keywords) {
    KeywordEntry entry;
    entry.location = location_join(context.location(), k.name());
    if (absolute) {
      fragment.clear();
      referencing::push_percent_encoded_fragment(entry.location.text(), fragment);
      entry.absolute_location =
          referencing::make_shared_uri(absolute->uri().with_fragment(fragment));
    }
    entry.validator = std::move(k.validator);
    entry.reads_own_value = k.id && reads_own_value_only(*k.id);
    entries.push_back(std::move(entry));
  }
  return SchemaNode(
      SchemaNodeInner::keywords(std::move(entries), std::move(unmatched_keywords), leading),
      context.location(), absolute);
}

// ---------------------------------------------------------------- errors

BoxedError error_into_owned(BoxedError error) {
  error->make_owned();
  return error;
}

BoxedError error_from_referencing(referencing::ReferencingError error) {
  std::string hint;
  if (error.kind() == referencing::ReferencingErrorKind::InvalidUri) {
    hint = error.uri_error().fragment_hint();
  }
  json::Builder b;
  BoxedError out = ValidationError::create_owned(
      ValidationErrorKind::referencing(std::move(error)), b.finish(b.null()), Location::root(),
      Location::root(), EvaluationPath::ready(Location::root()));
  if (!hint.empty()) out->set_detail(std::move(hint));
  return out;
}

// ---------------------------------------------------------------- the pipeline

namespace {

NodeResult compile_node_here(const CompileContext& context, json::ValueRef schema,
                             const SharedUri& target_uri, bool verdict_only);

// Counts `nodes` more nodes, or refuses them past the compilation's bounds: one built, or what a
// node a cache lends stands for, once its places are counted: the state a compilation that built
// it would be in when it ended, so that a lent node past the bound is refused as built ones are,
// whatever compiles after it.
BoxedError count_node(const CompileContext& context, json::ValueRef schema,
                      std::size_t nodes = 1) {
  SharedCompileState& shared = context.shared();
  const auto refusal = [&](std::string message) {
    return ValidationError::create(ValidationErrorKind::custom("", std::move(message)), schema,
                                   Location::root(), context.location(),
                                   EvaluationPath::ready(context.location()));
  };
  if (shared.depth >= SharedCompileState::kMaxDepth) {
    return refusal("Schema nesting is deeper than " +
                   std::to_string(SharedCompileState::kMaxDepth) + " levels");
  }
  shared.compiled_nodes += nodes;
  if (shared.compiled_nodes > shared.max_nodes) {
    return refusal("Schema compiles to more than " + std::to_string(shared.max_nodes) + " nodes");
  }
  const std::size_t places = shared.places();
  if (shared.compiled_nodes > SharedCompileState::kFreeNodes + shared.nodes_per_place * places) {
    return refusal("Schema's dynamic references need more than " +
                   std::to_string(shared.nodes_per_place) + " compiled nodes per schema place (" +
                   std::to_string(shared.compiled_nodes) + " nodes for " +
                   std::to_string(places) + " places)");
  }
  return nullptr;
}

// Whether `node` reaches a node the compilation refuses, whose place it gives its own node: the
// refused node began in a window that `node` stands for (node_spans.h), its own or one of the
// nodes its span took from outside or the node a cycle led it back to, which each began before it
// (so the walk ends). A span's outside nodes are those of its whole window, so what a node holds
// is answered through them. Each node's answer is kept until the refused nodes change, since the
// compilation asks it of every node its cache would lend and, before another attempt, of every
// node it built, and a lent node stands for much.
bool reaches_refused(SharedCompileState& shared, const SchemaNodeInner& node) {
  if (shared.refused.empty()) return false;
  const NodeSpans& spans = shared.spans->table();
  auto& known = shared.reaches_refused;
  if (known.empty()) {
    shared.refused_numbers.clear();
    for (const SchemaNodeInner* refused : shared.refused) {
      known.emplace(refused, true);
      if (const NodeSpan* span = spans.find(refused)) {
        shared.refused_numbers.push_back(span->node_begin);
      }
    }
    std::sort(shared.refused_numbers.begin(), shared.refused_numbers.end());
  }
  if (const auto it = known.find(&node); it != known.end()) return it->second;
  // Depth first, each node answered once its nodes before it are.
  std::vector<std::pair<const SchemaNodeInner*, bool>> stack{{&node, false}};
  while (!stack.empty()) {
    const auto [at, expanded] = stack.back();
    const NodeSpan* span = spans.find(at);
    if (span == nullptr) {
      known.emplace(at, false);
      stack.pop_back();
      continue;
    }
    const auto next_of = [&](const auto& f) {
      for (const SchemaNodeInner* other : spans.outside(*span)) f(other);
      if (span->whole_of != nullptr) f(span->whole_of);
    };
    if (!expanded) {
      stack.back().second = true;
      next_of([&](const SchemaNodeInner* other) {
        if (!known.contains(other)) stack.emplace_back(other, false);
      });
      continue;
    }
    stack.pop_back();
    if (known.contains(at)) continue;
    const auto inside = std::lower_bound(shared.refused_numbers.begin(),
                                         shared.refused_numbers.end(), span->node_begin);
    bool found = inside != shared.refused_numbers.end() && *inside < span->node_end;
    next_of([&](const SchemaNodeInner* other) {
      const auto it = known.find(other);
      found = found || (it != known.end() && it->second);
    });
    known.emplace(at, found);
  }
  return known.at(&node);
}

// Whether the compilation may take `node` from its cache. A lent node is never marked again
// (SharedCompileState::lent), so it is refused where an attempt before found it needs marks
// otherwise, and where the compilation knows so already: a node that keeps its verdicts for the
// run of one holder's body alone (scoped) and is lent anywhere but as the root has a place that
// the compilation which built it never saw, outside that body. Nor is a node that reaches a
// refused one taken: the refused place has the compilation's own node, and a lent one would run
// the cache's beside it. What the compilation does not take it builds, as one whose cache lacks
// the node would.
bool may_borrow(SharedCompileState& shared, const SchemaNodeInner& node) {
  if (node.scoped() && shared.root_pending) {
    shared.refuse(node, /*next_attempt=*/false);
    return false;
  }
  return !reaches_refused(shared, node);
}

// How many of the places a node keeps no verdicts for are in what the nodes lent to this
// compilation stand for (`lent`): the one it was built at, and those later compilations ran it
// from (CompileCache::held_elsewhere); up to 2.
std::size_t places_lent(const NodeSpan& span, const NumberRuns& lent,
                        const CompileCache::HeldElsewhere* held) {
  std::size_t found = span.parent != 0 && lent.holds(span.parent) ? 1 : 0;
  if (held == nullptr) return found;
  const std::span<const NumberRun> runs = lent.runs();
  // Both sorted: each holder looked up in the runs, or each run's holders found, whichever is
  // fewer.
  if (held->holders.size() <= runs.size()) {
    for (const std::uint64_t holder : held->holders) {
      if (lent.holds(holder) && ++found > 1) return found;
    }
    return found;
  }
  for (const NumberRun& run : runs) {
    auto at = std::lower_bound(held->holders.begin(), held->holders.end(), run.first);
    for (; at != held->holders.end() && *at < run.second; ++at) {
      if (++found > 1) return found;
    }
  }
  return found;
}

// After a compilation with a cache built its nodes: refuses the nodes it was lent, or holds
// through those, that keep no verdicts and that it runs from two places (which would run them
// twice on one value): its own references and lending, and the places of earlier compilations in
// what the nodes lent to it stand for. A node that keeps no verdicts is run from one place by each
// compilation that holds it.
void refuse_reached_twice(SharedCompileState& shared) {
  const NodeSpans& spans = shared.spans->table();
  const NumberRuns& lent = shared.spans->lent_nodes();
  const auto& held_elsewhere = shared.external->held_elsewhere();
  const auto held_of = [&](const NodeSpan& span) -> const CompileCache::HeldElsewhere* {
    const auto it = held_elsewhere.find(span.node_begin);
    return it == held_elsewhere.end() ? nullptr : &it->second;
  };
#ifndef NDEBUG
  for (const auto& [node, marks] : shared.lent_marks) {
    QV_CHECK(marks == SharedCompileState::marks_of(*node), "a compilation wrote on a lent node");
  }
#endif
  for (const auto& [node, holder] : shared.lent) {
    if (node->tabled()) continue;
    const NodeSpan* span = spans.find(node);
    if (span == nullptr) continue;
    const auto uses = shared.node_uses.find(node);
    const std::size_t own = uses == shared.node_uses.end() ? 1 : uses->second.count;
    if (own > 1 || own + places_lent(*span, lent, held_of(*span)) > 1) {
      shared.refuse(*node);
    }
  }
  if (held_elsewhere.empty()) return;
  for (const NumberRun& run : lent.runs()) {
    for (auto it = held_elsewhere.lower_bound(run.first);
         it != held_elsewhere.end() && it->first < run.second; ++it) {
      const SchemaNodeInner& node = *it->second.node;
      if (node.tabled() || shared.lent.contains(&node)) continue;
      const NodeSpan* span = spans.find(&node);
      if (span != nullptr && places_lent(*span, lent, &it->second) > 1) {
        shared.refuse(node);
      }
    }
  }
}

// Gives the cache the nodes the compilation built that `keep` takes, and notes the places the
// lent nodes that keep no verdicts were run from here, where compilations after it may meet them
// beside another (CompileCache::held_elsewhere).
template <typename Keep>
void keep_in_cache(SharedCompileState& shared, CompileCache& cache, const Keep& keep) {
  for (SharedCompileState::StagedNode& staged : shared.staged) {
    if (!keep(*staged.node.inner())) continue;
    cache.insert(staged.key, std::move(staged.node), std::move(staged.document));
  }
  const NodeSpans& spans = shared.spans->table();
  for (const auto& [lent, holder] : shared.lent) {
    if (holder == 0 || lent->tabled() || shared.refused.contains(lent)) continue;
    const NodeSpan* span = spans.find(lent);
    const auto uses = shared.node_uses.find(lent);
    if (span != nullptr && uses != shared.node_uses.end()) {
      cache.add_holder(span->node_begin, uses->second.node, holder);
    }
  }
}

// The node of a schema value: a boolean node, or an object's keywords.
NodeResult build_node(const CompileContext& context, json::ValueRef schema) {
  switch (schema.kind()) {
    case json::Kind::Bool:
      if (schema.as_bool()) return new_boolean_node(context, nullptr);
      return new_boolean_node(context, std::make_unique<FalseSchemaValidator>(context.location()));
    case json::Kind::Object:
      return compile_object(context, schema);
    default:
      return base::err(ValidationError::create(
          ValidationErrorKind::type(JsonType::Boolean | JsonType::Object), schema,
          Location::root(), context.location(), EvaluationPath::ready(context.location())));
  }
}

}  // namespace

// Each level on a stack that holds the next: where the one it begins on is short, the level runs on
// a segment of its own, so that only kMaxDepth bounds the nesting, in every thread.
NodeResult compile_schema_node(const CompileContext& context, json::ValueRef schema,
                               const SharedUri& target_uri, bool verdict_only) {
  return base::with_stack(SharedCompileState::kLevelStack, [&] {
    return compile_node_here(context, schema, target_uri, verdict_only);
  });
}

namespace {

// The cache keys' values of what has no storage of its own (CompileCache::Key::value): three
// objects, so three addresses.
constexpr char kEmptyObjectKey = 'o', kTrueKey = 't', kFalseKey = 'f';

NodeResult compile_node_here(const CompileContext& context, json::ValueRef schema,
                             const SharedUri& target_uri, bool verdict_only) {
  SharedCompileState& shared = context.shared();
  NodeKey key = context.node_key();
  // A node taken again is one more place that runs it.
  const auto reused = [&shared](SchemaNode node) -> NodeResult {
    shared.count_use(node.inner());
    if (shared.spans) shared.spans->reused(node.inner().get());
    return node;
  };
  std::optional<TargetKey> target_key;
  if (target_uri) {
    target_key.emplace(target_uri, key.scope);
    auto it = shared.nodes_by_uri.find(*target_key);
    if (it != shared.nodes_by_uri.end()) return reused(it->second);
  }
  if (auto it = shared.nodes.find(key); it != shared.nodes.end()) return reused(it->second);
  if (auto it = shared.pending.find(key); it != shared.pending.end()) {
    if (it->second->filled()) return reused(it->second->node());
    // A place still compiling, asked again by an unevaluated keyword's tree for its verdicts
    // alone: the tree runs the node under way once it is filled. A copy would be a second node
    // of the place, which trace would have to keep from counting a value twice. A target or the
    // root is left to build its copy: a set decides its members through references only.
    if (verdict_only && !target_uri && it->second != shared.root_pending &&
        !shared.pending_targets.contains(schema.id())) {
      if (shared.spans) shared.spans->reached(it->second.get());
      std::vector<CompiledKeyword> keywords;
      keywords.push_back(CompiledKeyword{
          KeywordId::Ref, {}, std::make_unique<PendingTargetValidator>(it->second)});
      return new_keyword_node(context, std::move(keywords), std::nullopt);
    }
  }
  std::optional<CompileCache::Key> cache_key;
  // Custom vocabularies are not part of the key: such nodes are never shared. A boolean is shared
  // where it is a reference's target: a node lent to this compilation (a component that names a
  // `false` one, a place a pointer names inside it) may hold a reference to it, and a node of the
  // compilation's own beside the lent one's would be a second node of one place, each counting
  // the value there. One in place is held by its parent alone, and shared with it.
  if (shared.external != nullptr && context.document() &&
      (schema.is_object() || (target_uri && schema.is_bool())) &&
      context.vocabularies().custom.empty()) {
    // Filled in place: its texts are built where they stay until the staged entry takes them.
    CompileCache::Key& k = cache_key.emplace();
    if (key.scope && key.scope->recursive_end()) {
      k.scope.append(key.scope->recursive_end()->text());
      k.scope.push_back('\n');
    }
    for (const referencing::ScopeNode* s = key.scope.get(); s != nullptr; s = s->next()) {
      if (s->uri()) k.scope.append(s->uri()->text());
      k.scope.push_back(' ');
    }
    // An object is known by its members' storage: a copy of it into another document (a
    // self-contained copy of a schema) shares them, and so shares its compiled node. A boolean
    // and an empty object have no storage that a copy shares: they are known by what they are,
    // which at one place (the rest of the key) compiles to one node.
    k.value = schema.size() > 0 ? static_cast<const void*>(schema.node()->members)
              : schema.is_object()  ? &kEmptyObjectKey
              : schema.as_bool()    ? &kTrueKey
                                    : &kFalseKey;
    k.size = static_cast<std::uint32_t>(schema.size());
    k.location.append(context.location().text());
    if (context.base_uri()) k.base.append(context.base_uri()->text());
    k.resource_base.append(context.resource_base().text());
    k.draft = context.draft();
    k.vocabularies = context.vocabularies().bits;
  }
  if (cache_key) {
    const SchemaNode* cached = shared.external->find(*cache_key);
    if (cached != nullptr && may_borrow(shared, *cached->inner())) {
      const SchemaNodeInner& lent = *cached->inner();
      shared.lent.emplace(&lent, shared.spans->building());
#ifndef NDEBUG
      shared.lent_marks.emplace(&lent, SharedCompileState::marks_of(lent));
#endif
      // Counted as what it stands for, less what nodes lent before in this compilation stand for
      // too; its own place is counted there, so a place new to the compilation is not added again.
      const auto [nodes, places] = shared.spans->lent(&lent);
      shared.lent_places += places;
      if (note_place(shared, key, schema, lent) && places > 0) --shared.lent_places;
      if (BoxedError refused = count_node(context, schema, nodes)) {
        return base::err(std::move(refused));
      }
      shared.nodes.insert_or_assign(key, *cached);
      if (target_key) shared.nodes_by_uri.insert_or_assign(std::move(*target_key), *cached);
      return reused(*cached);
    }
  }

  if (BoxedError refused = count_node(context, schema)) return base::err(std::move(refused));
  DepthGuard depth(shared);

  auto pending = base::make_ref<PendingTarget>();
  if (shared.spans) shared.spans->open(pending.get());
  if (!shared.root_pending) {
    shared.root_pending = pending;
    shared.root_scope = key.scope;
  }
  shared.pending.insert_or_assign(key, pending);
  if (target_key) {
    shared.pending_by_uri.insert_or_assign(*target_key, pending);
    shared.pending_targets[schema.id()].push_back(pending.get());
  }

  // A target's (and the root's) body is its own: what it holds is known with its scope.
  std::optional<SharedCompileState::OwnerScope> owner;
  if (target_uri || pending == shared.root_pending) owner.emplace(shared, key.scope);
  NodeResult result = build_node(context, schema);
  owner.reset();
  // On error the pending target stays unfilled: the whole compilation fails, so nothing can
  // reach it.
  if (!result.ok()) return result;

  const SchemaNode& node = result.value();
  const bool new_place = note_place(shared, key, schema, *node.inner());
  if (shared.spans) {
    if (new_place) shared.spans->new_place();
    shared.spans->close(node.inner().get());
  }
  if (target_uri || (shared.root_reached && pending == shared.root_pending)) {
    // What another compilation the cache lends the target to may need marked on it, where that
    // compilation, which never writes on a lent node, would otherwise build its own copy: a
    // second place that runs it, its place standing in place.
    const bool lent = cache_key.has_value();
    shared.built_targets.push_back(SharedCompileState::BuiltTarget{
        node.inner(), schema, key.scope, lent,
        lent && shared.document_places != nullptr && is_place(context, schema, context.draft())});
  }
  pending->fill(node);
  shared.pending.erase(key);
  shared.nodes.insert_or_assign(key, node);
  if (cache_key) {
    shared.staged.push_back(
        SharedCompileState::StagedNode{std::move(*cache_key), node, context.document()});
  }
  if (target_uri) {
    const auto targets = shared.pending_targets.find(schema.id());
    std::erase(targets->second, pending.get());
    if (targets->second.empty()) shared.pending_targets.erase(targets);
    shared.pending_by_uri.erase(*target_key);
    shared.nodes_by_uri.insert_or_assign(std::move(*target_key), node);
  }
  return result;
}

}  // namespace

base::Ref<PendingTarget> pending_node_at(const CompileContext& context, json::ValueRef schema) {
  SharedCompileState& shared = context.shared();
  // A target found through an anchor of another resource is placed by the resource its
  // reference names: only the same schema object at the same place is the same node.
  const bool root = shared.root_pending && !shared.root_pending->filled() &&
                    shared.root_schema.id() == schema.id();
  const auto targets = shared.pending_targets.find(schema.id());
  if (!root && targets == shared.pending_targets.end()) return nullptr;
  const auto it = shared.pending.find(context.node_key());
  if (it == shared.pending.end()) return nullptr;
  if (root && it->second == shared.root_pending) {
    shared.root_reached = true;
    return it->second;
  }
  if (targets == shared.pending_targets.end() ||
      std::find(targets->second.begin(), targets->second.end(), it->second.get()) ==
          targets->second.end()) {
    return nullptr;
  }
  return it->second;
}

namespace {

// The node of a place standing in place at the context's location: one of Variant::Place, whose
// reference leads to the place compiled as a target. The reference that names the place is its
// pointer inside its resource, or the resource itself; none (an empty node) where that reference
// does not find this very object, which is then compiled in place.
NodeResult compile_place(const CompileContext& context, json::ValueRef schema) {
  const bool resource = referencing::schema_id(context.draft(), schema).has_value();
  std::string_view inside = context.location().text();
  if (const referencing::ResourceEntry* entry =
          referencing::registry_get_resource(context.registry(), context.base_uri()->text())) {
    const Location* at =
        object_location(context.shared(), context.shared().root_schema, entry->contents);
    if (at != nullptr && inside.starts_with(at->text())) inside.remove_prefix(at->size());
  }
  const Location relative = Location::from_text(inside);
  std::string reference = "#";
  if (!resource) referencing::push_percent_encoded_fragment(relative.text(), reference);
  auto target =
      referencing::resolve_against_base(context.registry(), context.base_uri(), reference);
  if (!target.ok()) return SchemaNode();
  auto resolved = referencing::resolver_lookup(context.resolver(), reference);
  if (!resolved.ok() || resolved.value().contents.id() != schema.id()) return SchemaNode();
  CompileResult validator = compile_place_reference(context, resolved.value(), target.value(),
                                                    schema, relative, resource);
  if (!validator.ok()) return base::err(std::move(validator).error());
  return SchemaNode(SchemaNodeInner::place(std::move(validator).value(), context.location()),
                    context.location(), absolute_path_of(context.base_uri()));
}

}  // namespace

bool is_place(const CompileContext& child, json::ValueRef schema, Draft draft) {
  const SharedCompileState& shared = child.shared();
  const PlaceTargets& places =
      shared.document_places != nullptr ? *shared.document_places : shared.place_targets;
  return !places.empty() && schema.id() != shared.root_schema.id() &&
         places.holds(schema, draft, child.location());
}

NodeResult compile_subschema(const CompileContext& context, json::ValueRef schema, Draft draft,
                             bool verdict_only) {
  CompileContext child = context.with_draft(draft);
  if (std::optional<std::string_view> id = referencing::schema_id(draft, schema)) {
    std::string_view stripped = strip_trailing_hashes(*id);
    if (!stripped.empty()) {
      auto base = referencing::resolve_against_base(context.registry(), context.base_uri(),
                                                    stripped);
      if (!base.ok()) return base::err(error_from_referencing(std::move(base).error()));
      // The identifier opens a new resource scope for everything below this value.
      child = child.with_base_uri(std::move(base).value());
    }
  }
  // A place that references reach is compiled once, as their target; here it is referred to.
  if (is_place(child, schema, draft)) {
    NodeResult place = compile_place(child, schema);
    if (!place.ok() || place.value().inner()) return place;
  }
  return compile_schema_node(child, schema, nullptr, verdict_only);
}

std::string root_base_uri_text(const ValidatorOptions& options, json::ValueRef schema,
                               Draft draft) {
  if (options.base_uri()) return *options.base_uri();
  if (std::optional<std::string_view> id = referencing::schema_id(draft, schema)) {
    return std::string(strip_trailing_hashes(*id));
  }
  return std::string(kDefaultBase);
}

CompileCache::StoredKey CompileCache::view_of(const Key& key) noexcept {
  base::Hasher h;
  h.write_u64(reinterpret_cast<std::uintptr_t>(key.value));
  h.write_u64(key.size);
  h.write(key.location);
  h.write(key.base);
  h.write(key.resource_base);
  h.write(key.scope);
  h.write_u8(static_cast<std::uint8_t>(key.draft));
  h.write_u8(key.vocabularies);
  return StoredKey{key.value,       key.size,  key.location,     key.base,
                   key.resource_base, key.scope, key.draft,        key.vocabularies,
                   static_cast<std::size_t>(h.finish())};
}

void CompileCache::insert(const Key& key, SchemaNode node,
                          base::Ref<const json::Document> document) {
  StoredKey stored = view_of(key);
  if (auto it = nodes_.find(stored); it != nodes_.end()) {
    it->second = Entry{std::move(node), std::move(document)};
    return;
  }
  const std::size_t length =
      key.location.size() + key.base.size() + key.resource_base.size() + key.scope.size();
  char* at = length == 0 ? nullptr : static_cast<char*>(arena_.allocate(length, 1));
  for (std::string_view* text :
       {&stored.location, &stored.base, &stored.resource_base, &stored.scope}) {
    if (text->empty()) {
      *text = {};
      continue;
    }
    std::memcpy(at, text->data(), text->size());
    *text = std::string_view(at, text->size());
    at += text->size();
  }
  nodes_.emplace(stored, Entry{std::move(node), std::move(document)});
}

namespace {

// What an attempt at a compilation leaves the next, where it asks for one.
struct NextAttempt {
  // Whether the schema's places are read (its sets read negatively subschemas that only the
  // reading of places makes vertices).
  bool may_hold_places;
  // The cache's nodes the compilation builds copies of (SharedCompileState::refused).
  std::unordered_set<const SchemaNodeInner*> refused;
};

using Compiled = base::Result<CompiledValidator, BoxedError>;

// One attempt: the compiled schema or its error, or nothing where `next` says how to compile
// again.
std::optional<Compiled> compile_root_here(const ValidatorOptions& options,
                                          const json::Value& schema, Draft draft,
                                          const referencing::Registry& registry,
                                          CompileCache* cache, NextAttempt& next);

}  // namespace

// The whole compilation (the reading of the schema's places, its levels, the marking of its sets)
// begins where the stack holds a level: where the caller's is short, on a segment of its own, as
// each level does, so that no thread's stack decides what compiles.
base::Result<CompiledValidator, BoxedError> compile_root(const ValidatorOptions& options,
                                                         const json::Value& schema, Draft draft,
                                                         const referencing::Registry& registry,
                                                         CompileCache* cache,
                                                         bool may_hold_places) {
  return base::with_stack(SharedCompileState::kLevelStack, [&] {
    // Each attempt ends (and frees what it built) before the next begins. The attempts are few:
    // each one after the first reads places it did not, or builds more of the cache's nodes
    // itself, and the cache holds finitely many.
    NextAttempt next{may_hold_places, {}};
    for (;;) {
      if (std::optional<Compiled> done =
              compile_root_here(options, schema, draft, registry, cache, next)) {
        return std::move(*done);
      }
    }
  });
}

namespace {

std::optional<Compiled> compile_root_here(const ValidatorOptions& options,
                                          const json::Value& schema, Draft draft,
                                          const referencing::Registry& registry,
                                          CompileCache* cache, NextAttempt& next) {
  const bool may_hold_places = next.may_hold_places;
  const std::string base_text = root_base_uri_text(options, schema, draft);
  auto parsed = referencing::parse_absolute_uri(base_text);
  if (!parsed.ok()) return Compiled(base::err(error_from_referencing(std::move(parsed).error())));
  SharedUri base = referencing::make_shared_uri(std::move(parsed).value());

  // The caller registers the root under the same URI; this only guards that invariant.
  const referencing::ResourceEntry* root =
      referencing::registry_get_resource(registry, base->text());
  if (root == nullptr && base->text().ends_with('#')) {
    root = referencing::registry_get_resource(registry, base->uri().text_without_fragment());
  }
  QV_CHECK(root != nullptr,
           "generated registry is missing root URI '" + std::string(base->text()) + "'");

  referencing::VocabularySet vocabularies = referencing::find_vocabularies(registry, draft, schema);
  SharedCompileState shared;
  shared.root_schema = schema;
  shared.refused = std::move(next.refused);
  // Where the cache knows the document's places, they are all the schema needs: its own
  // references are among the document's.
  const PlaceTargets* document = cache != nullptr ? cache->document_places() : nullptr;
  shared.places_read = document != nullptr || may_hold_places;
  if (may_hold_places && document == nullptr) {
    shared.place_targets = collect_place_targets(
        schema, referencing::RegistryResolver(registry, base), draft,
        [&shared, &schema](json::ValueRef object) {
          return object_location(shared, schema, object);
        });
  }
  // A node lent by the cache holds a place as a reference to it where the compilation that built
  // it took it for one: the cache lends only between compilations that take the same subschemas
  // for places, those of the document where the cache knows them, else none. A schema with places
  // of its own in a document whose places the cache does not know compiles on its own, and lends
  // nothing to others.
  if (document != nullptr) {
    shared.document_places = document;
    shared.external = cache;
  } else if (cache != nullptr && shared.place_targets.empty()) {
    shared.external = cache;
  }
  if (shared.external != nullptr) {
    shared.spans = &cache->span_recorder();
    shared.spans->begin();
  }
  CompileContext context(options, referencing::RegistryResolver(registry, base), vocabularies,
                         Location::root(), Location::root(), shared, draft, schema.document());
  // The root's resource is the first entry of its dynamic scope. Its node is keyed, as a
  // reference target is, by what its subtree reads of that scope, so that a reference leading
  // back to the root under the same answers (the dynamic root of an extensible tree) reaches the
  // root's own node, not a copy of it.
  if (base::Ref<const referencing::ScopeNode> scope =
          narrowed_scope(context, context.resolver(), schema, draft)) {
    context = CompileContext(options,
                             referencing::RegistryResolver(registry, base, std::move(scope)),
                             std::move(vocabularies), Location::root(), Location::root(), shared,
                             draft, schema.document());
  }
  // A base URI given in the options wins over the root's own identifier.
  NodeResult node = options.base_uri() ? compile_schema_node(context, schema, nullptr)
                                       : compile_subschema(context, schema, draft);
  if (!node.ok()) return Compiled(base::err(error_into_owned(std::move(node).error())));
  // A node's error fails the whole compilation, so every node begun has ended here: a reference
  // bound to a target that never finished would run a null node.
  QV_CHECK(shared.pending.empty() && shared.pending_by_uri.empty(),
           "a compilation succeeded with a node left unfinished");
  mark_cycle_sets(shared, walk_member_annotations);
  // Before any node it built goes to the cache, even one this attempt drops.
  mark_false_reach(node.value());
  if (!shared.lent.empty()) refuse_reached_twice(shared);
  // A node lent before the compilation refused it, or one it reaches: the refused place would
  // have two nodes, the cache's run through the lent one.
  if (!shared.refused.empty()) {
    for (const auto& [lent, holder] : shared.lent) {
      if (reaches_refused(shared, *lent)) shared.refuse(*lent);
    }
  }
  // Its sets read negatively subschemas that the reading of places makes vertices, or it needs a
  // node the cache lent marked otherwise than the node is: the schema is compiled again with its
  // places read (what was compiled is dropped, nothing of it lent), or with copies of its own of
  // the nodes it refuses. The nodes it built that reach none of those are what the next attempt
  // would build again, marked alike (their places are the same there): the cache keeps them, and
  // lends them to it.
  if (shared.negated_vertices_unread || shared.refused_more) {
    next.may_hold_places = may_hold_places || shared.negated_vertices_unread;
    if (!shared.negated_vertices_unread && shared.external != nullptr) {
      const SchemaNodeInner* root_node = node.value().inner().get();
      keep_in_cache(shared, *cache, [&](const SchemaNodeInner& built) {
        return &built != root_node && !reaches_refused(shared, built);
      });
    }
    next.refused = std::move(shared.refused);
    return std::nullopt;
  }
  // A root that references lead back to on the value that entered it is a member of a set of
  // targets (a reference reached it while it compiled, so it is a vertex of the graph), decided
  // with its set: the value enters it as a reference to it would.
  const bool root_in_set = shared.root_reached && node.value().inner()->cycle_set() != nullptr;
  if (root_in_set) {
    // Another compilation that took the root's node from the cache as its own root would run it
    // outside its set.
    std::erase_if(shared.staged, [&](const SharedCompileState::StagedNode& staged) {
      return staged.node.inner() == node.value().inner();
    });
  }
  if (shared.external != nullptr) {
    keep_in_cache(shared, *cache, [](const SchemaNodeInner&) { return true; });
  }
  CompiledValidator compiled{std::move(node).value(),
                             options.draft().value_or(Draft::Draft202012)};
  compiled.repeated_places = shared.repeated_places;
  compiled.read_own_places = !shared.place_targets.empty();
  compiled.root_set_entry = root_in_set ? &kRootSetEntry : nullptr;
  return Compiled(std::move(compiled));
}

}  // namespace

base::Result<CompiledValidator, BoxedError> compile_document(const ValidatorOptions& options,
                                                             const json::Value& schema) {
  Draft draft = options.draft().value_or(Draft::Draft202012);
  if (schema.is_object()) {
    if (std::optional<json::ValueRef> s = schema.find("$schema"); s && s->is_string()) {
      draft = referencing::draft_from_url(s->as_string());
    }
  }
  return compile_document_as(options, schema, draft);
}

base::Result<CompiledValidator, BoxedError> compile_document_as(const ValidatorOptions& options,
                                                                const json::Value& schema,
                                                                Draft draft,
                                                                CompileCache* cache,
                                                                bool may_hold_places) {
  const std::string base_text = root_base_uri_text(options, schema, draft);
  auto uri = referencing::parse_absolute_uri(strip_trailing_hashes(base_text));
  if (!uri.ok()) return base::err(error_from_referencing(std::move(uri).error()));

  referencing::RegistryBuildInput input;
  input.retriever = options.retriever();
  // A referenced document without "$schema" is read in the draft of the schema that refers to it.
  input.draft = draft;
  if (cache != nullptr) input.inert = &cache->inert_values();
  input.add(std::move(uri).value(),
            referencing::PendingResource{referencing::PendingKind::OwnedResource, schema, draft});
  auto registry = referencing::build_registry(std::move(input));
  if (!registry.ok()) return base::err(error_from_referencing(std::move(registry).error()));
  return compile_root(options, schema, draft, *registry.value(), cache, may_hold_places);
}

}  // namespace quorvela::tessaly
