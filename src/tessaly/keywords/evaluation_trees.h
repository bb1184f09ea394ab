// What the trees of unevaluatedProperties and unevaluatedItems share: while they are built, the
// cell that stands for a tree until it is finished, the registration of trees under construction
// (by the schema object's place and by its context key) that turns reference cycles into cells,
// the reuse of finished reference targets, and the context and build of a reference target; once
// built, the marks the sets of the schema give them; and at run time, the walks.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "base/release.h"
#include "base/stack.h"
#include "base/thread_blocks.h"
#include "json/value.h"
#include "tessaly-referencing/resolver.h"
#include "tessaly/compile_internal.h"
#include "tessaly/cycle_sets.h"
#include "tessaly/evaluated_flags.h"
#include "tessaly/in_place.h"
#include "tessaly/keywords/one_of.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// Stands for the tree of one schema object: filled once, when its build ends. A cell made for a
// tree still being built refers to it weakly (the tree owns, through its subtrees, the references
// to the cell, and must not be kept alive by them); a cell made for a finished target owns it.
template <typename Tree>
class PendingTree {
 public:
  void fill_weak(const std::shared_ptr<const Tree>& tree) { weak_ = tree; }
  void fill_owned(std::shared_ptr<const Tree> tree,
                  std::optional<referencing::Draft> draft = std::nullopt) {
    weak_ = tree;
    owned_ = std::move(tree);
    draft_ = draft;
  }
  // The tree, or null while it is being built.
  std::shared_ptr<const Tree> get() const noexcept { return weak_.lock(); }
  // The draft a finished tree kept for reuse was read in.
  const std::optional<referencing::Draft>& draft() const noexcept { return draft_; }
  // For a cell freed by a tree that hands its parts over (release_tree_parts): the tree it owns
  // goes to `scope` too, rather than being freed with the cell.
  void hand_over_owned(base::ReleaseScope& scope) noexcept { scope.hand_over(std::move(owned_)); }

 private:
  std::optional<referencing::Draft> draft_;
  std::weak_ptr<const Tree> weak_;
  std::shared_ptr<const Tree> owned_;
};

// The cells of one kind of tree in the compilation's shared state.
template <typename Tree>
struct TreeCells {
  SharedCompileState::TreesByKey<Tree>& by_key;
  SharedCompileState::TreesByObject<Tree>& by_object;
  // Every tree the compilation built, with its place, for mark_walk_trees.
  std::vector<SharedCompileState::BuiltTree>& built;
};

// Whether the applicator keywords take part: always in drafts 4, 6 and 7, else with the
// applicator vocabulary.
bool tree_applicators_apply(const CompileContext& context);

// A subschema compiled under the draft its own "$schema" names, else the context's. `verdict_only`:
// the tree only asks its verdicts (every subschema but the keyword's own), so a place still
// compiling answers through the node under way rather than a copy (SharedCompileState).
NodeResult compile_tree_subschema(const CompileContext& context, json::ValueRef value,
                                  bool verdict_only = true);

// The same for a subschema whose verdict the walks ask on the value they walk (an applicator's
// branch, an if's condition or branch, a dependent schema): the node is marked so
// (SchemaNodeInner::asked_by_walks).
NodeResult compile_asked_subschema(const CompileContext& context, json::ValueRef value);

// The part of the context's dynamic scope that `contents` can read (narrowed_scope): scopes that
// agree on it read the object as one place, and its tree is that place's.
base::Ref<const referencing::ScopeNode> tree_place_scope(const CompileContext& context,
                                                         json::ValueRef contents);

// The key under which a finished tree is kept: the object's identity with where it stands, and the
// base and dynamic scope it was read under (references inside it resolve against both), the scope
// narrowed to what the object can read of it (`place_scope`, tree_place_scope). A tree reports its
// keywords where they stand, so one object reached at two locations (a self-contained copy holds a
// definition both where a body's own schema has it and where a pointer names it) has a tree for
// each: a node compiled at one location and lent to another compilation never reports the
// other's locations.
NodeKey finished_tree_key(const CompileContext& context, json::ValueRef contents,
                          const base::Ref<const referencing::ScopeNode>& place_scope);

// The key under which a tree under construction is registered for reference cycles: the object's
// identity, wherever it stands, and the part of the scope it can read. A cycle closes only on the
// same place: the object reached again under a scope that answers one of its lookups otherwise is
// another place, whose tree is built of its own (its references may lead elsewhere, and it may
// stand in a set where the first does not).
NodeKey tree_place_key(json::ValueRef contents,
                       const base::Ref<const referencing::ScopeNode>& place_scope);

// The context in which a reference target's tree is built: the target's resolver, located where
// the target stands; the target's own draft and vocabularies when `own_draft`, else the
// referring schema's.
CompileContext tree_target_context(const CompileContext& context,
                                   const referencing::Resolved& resolved,
                                   std::string_view reference, bool own_draft);

template <typename Tree>
std::shared_ptr<PendingTree<Tree>> find_tree_cell_by_key(TreeCells<Tree> cells,
                                                         const NodeKey& key) {
  auto it = cells.by_key.find(key);
  if (it == cells.by_key.end()) return nullptr;
  return it->second;
}

// The cell of a target under construction (by its place, and for "$recursiveRef" also by its
// context key), else the finished tree of the same target read the same way and in the same
// draft, if any.
template <typename Tree>
std::shared_ptr<PendingTree<Tree>> pending_tree_target(TreeCells<Tree> cells,
                                                       const CompileContext& target,
                                                       json::ValueRef contents, bool by_context) {
  const base::Ref<const referencing::ScopeNode> place = tree_place_scope(target, contents);
  if (!cells.by_object.empty()) {
    if (auto it = cells.by_object.find(tree_place_key(contents, place));
        it != cells.by_object.end()) {
      return it->second;
    }
  }
  if (by_context) {
    if (auto cell = find_tree_cell_by_key<Tree>(cells, target.node_key())) return cell;
  }
  auto finished = find_tree_cell_by_key<Tree>(cells, finished_tree_key(target, contents, place));
  if (finished && finished->draft() == target.draft()) return finished;
  return nullptr;
}

// Trees nested inside one another (through subschemas and reference targets) before the build
// gives up with an error: the nesting the compiler allows its nodes, since a tree follows the
// same subschemas and references (a ring of components the compiler accepts is one the trees
// accept). Each level runs on a stack that holds the next, as the compiler's do.
inline constexpr std::size_t kMaxTreeBuildDepth = SharedCompileState::kMaxDepth;
template <typename Tree>
inline thread_local QV_INITIAL_EXEC std::size_t tree_build_depth = 0;

// A build's hold on the thread's nesting and on the registrations of its cell: the nesting is
// one deeper while it lives, and whatever it registered gives way to the enclosing registration
// when it ends, however the build ends (an error, or an exception such as running out of memory),
// so that a build that failed leaves later builds on the thread as it found them. Putting back
// neither allocates nor throws: each key it registered stays in its map until then (a nested
// build puts back the registration it found), so it is assigned or erased in place.
template <typename Tree>
class TreeRegistration {
 public:
  TreeRegistration(TreeCells<Tree> cells, const NodeKey& key, const NodeKey& place) noexcept
      : cells_(cells), key_(key), place_(place) {
    ++tree_build_depth<Tree>;
  }
  ~TreeRegistration() {
    release_by_key();
    put_back(cells_.by_object, place_, by_object_, previous_by_object_);
    --tree_build_depth<Tree>;
  }
  TreeRegistration(const TreeRegistration&) = delete;
  TreeRegistration& operator=(const TreeRegistration&) = delete;

  // Registers `cell` under the key and the place, the enclosing registrations kept aside.
  void enter(const std::shared_ptr<PendingTree<Tree>>& cell) {
    if (auto it = cells_.by_key.find(key_); it != cells_.by_key.end()) {
      previous_by_key_ = it->second;
    }
    if (auto it = cells_.by_object.find(place_); it != cells_.by_object.end()) {
      previous_by_object_ = it->second;
    }
    cells_.by_key.insert_or_assign(key_, cell);
    by_key_ = true;
    cells_.by_object.insert_or_assign(place_, cell);
    by_object_ = true;
  }
  // Gives the key's registration back to the enclosing one now, before the build's tree is kept
  // under its own key.
  void release_by_key() noexcept { put_back(cells_.by_key, key_, by_key_, previous_by_key_); }

 private:
  template <typename Map, typename Key>
  static void put_back(Map& map, const Key& key, bool& registered,
                       std::shared_ptr<PendingTree<Tree>>& previous) noexcept {
    if (!registered) return;
    registered = false;
    auto it = map.find(key);
    if (it == map.end()) return;
    if (previous) {
      it->second = std::move(previous);
    } else {
      map.erase(it);
    }
  }

  TreeCells<Tree> cells_;
  const NodeKey& key_;
  const NodeKey& place_;
  std::shared_ptr<PendingTree<Tree>> previous_by_key_;
  std::shared_ptr<PendingTree<Tree>> previous_by_object_;
  bool by_key_ = false;
  bool by_object_ = false;
};

// Builds the tree of `schema` with `build(context, schema)`, registered under the object's
// place and context key while the build runs (an enclosing registration is restored after),
// and kept afterwards for later references to the same target. `what` names the tracked
// locations in the error of too deep a nesting.
template <typename Tree, typename Build>
base::Result<std::shared_ptr<const Tree>, BoxedError> build_registered_tree(
    TreeCells<Tree> cells, const CompileContext& context, json::ValueRef schema,
    std::string_view what, Build&& build) {
  if (tree_build_depth<Tree> >= kMaxTreeBuildDepth) {
    return base::err(ValidationError::create(
        ValidationErrorKind::custom(
            "", "Schema nesting is too deep to track evaluated " + std::string(what)),
        schema, Location::root(), context.location(),
        EvaluationPath::ready(context.location())));
  }
  // A tree finished before for the same object, read the same way, is that tree: a schema nested
  // in place below several unevaluated keywords (one per level of a literal nest) is built once.
  base::Ref<const referencing::ScopeNode> place = tree_place_scope(context, schema);
  NodeKey finished_key = finished_tree_key(context, schema, place);
  if (auto finished = find_tree_cell_by_key<Tree>(cells, finished_key);
      finished && finished->draft() == context.draft()) {
    if (std::shared_ptr<const Tree> tree = finished->get()) return tree;
  }
  const NodeKey key = context.node_key();
  const NodeKey place_key = tree_place_key(schema, place);
  // Registrations live only while the build runs; an enclosing one is restored.
  TreeRegistration<Tree> registration(cells, key, place_key);
  auto cell = std::make_shared<PendingTree<Tree>>();
  registration.enter(cell);

  base::Result<std::shared_ptr<const Tree>, BoxedError> tree =
      base::with_stack(SharedCompileState::kLevelStack, [&] { return build(context, schema); });

  registration.release_by_key();
  if (tree.ok()) {
    cells.built.push_back(SharedCompileState::BuiltTree{tree.value(), schema, context.base_uri(),
                                                        context.draft(), std::move(place)});
    // A finished tree stays available to later references to the same target, so that a target
    // reached along many paths is built once. The cell owns it: nothing in the tree refers to
    // this cell.
    auto finished = std::make_shared<PendingTree<Tree>>();
    finished->fill_owned(tree.value(), context.draft());
    cells.by_key.try_emplace(std::move(finished_key), std::move(finished));
    cell->fill_weak(tree.value());
  }
  return tree;
}

// One reference part of a tree: nothing for a target that is not an object; the cell of a target
// under construction; else the target's tree, built now (wrapped in a filled cell when `wrap`).
template <typename Tree>
struct TreeRefPart {
  std::shared_ptr<const Tree> tree;
  std::shared_ptr<PendingTree<Tree>> cell;
};

template <typename Tree, typename Build>
base::Result<TreeRefPart<Tree>, BoxedError> build_tree_ref_part(
    TreeCells<Tree> cells, const CompileContext& context,
    base::Result<referencing::Resolved, referencing::ReferencingError> resolved,
    std::string_view reference, bool own_draft, bool wrap, bool by_context, Build&& build) {
  if (!resolved.ok()) return base::err(error_from_referencing(std::move(resolved).error()));
  TreeRefPart<Tree> part;
  if (!resolved.value().contents.is_object()) return part;
  // The target read under the part of its dynamic scope its subtree can read, as the reference's
  // own compilation reads it: the subschemas the tree compiles are then the nodes the validator
  // built for the same places, not copies keyed by scope entries nothing in them reads.
  narrow_lookup_scope(context, resolved.value());
  CompileContext target = tree_target_context(context, resolved.value(), reference, own_draft);
  if (auto cell = pending_tree_target<Tree>(cells, target, resolved.value().contents,
                                            by_context)) {
    part.cell = std::move(cell);
    return part;
  }
  base::Result<std::shared_ptr<const Tree>, BoxedError> tree = [&] {
    const SharedCompileState::OwnerScope owner(target.shared(), target.resolver().scope_ref());
    return build(target, resolved.value().contents);
  }();
  if (!tree.ok()) return base::err(std::move(tree).error());
  if (wrap) {
    part.cell = std::make_shared<PendingTree<Tree>>();
    part.cell->fill_owned(std::move(tree).value());
  } else {
    part.tree = std::move(tree).value();
  }
  return part;
}

// The references of a schema object as its tree reads them: each target's tree (a freshly built
// one, or the cell of a target under construction), and each reference as a validator of its own,
// whose verdict the walk asks before it reads the target: a target that refuses the value gives
// no annotations, as a failing allOf branch gives none.
template <typename Tree>
struct TreeRefs {
  std::shared_ptr<const Tree> ref_;
  std::shared_ptr<PendingTree<Tree>> ref_cell;
  std::shared_ptr<PendingTree<Tree>> dynamic_ref;
  std::shared_ptr<PendingTree<Tree>> recursive_ref;
  std::unique_ptr<KeywordValidator> ref_check;
  std::unique_ptr<KeywordValidator> dynamic_check;
  std::unique_ptr<KeywordValidator> recursive_check;
};

// The reference keyword `keyword` ("$ref", "$dynamicRef" or "$recursiveRef") of `schema` compiled
// as the schema's own keyword compiles it, for its verdict alone (keywords/ref.h): null where it
// compiles to nothing (a reference to the schema that holds it).
base::Result<std::unique_ptr<KeywordValidator>, BoxedError> compile_reference_check(
    const CompileContext& context, json::ValueRef schema, std::string_view keyword);

// Fills `refs` from the reference keywords of `schema`. `own_draft`: a "$ref" target is read in
// its own draft (the dynamic references always are).
template <typename Tree, typename Build>
base::Result<std::monostate, BoxedError> build_tree_refs(TreeCells<Tree> cells,
                                                         const CompileContext& c,
                                                         json::ValueRef schema, bool own_draft,
                                                         Build&& build, TreeRefs<Tree>& refs) {
  const auto check = [&](std::string_view keyword,
                         std::unique_ptr<KeywordValidator>& out) -> BoxedError {
    auto compiled = compile_reference_check(c, schema, keyword);
    if (!compiled.ok()) return std::move(compiled).error();
    out = std::move(compiled).value();
    return nullptr;
  };
  if (std::optional<json::ValueRef> r = schema.find("$ref"); r && r->is_string()) {
    auto part = build_tree_ref_part<Tree>(
        cells, c, referencing::resolver_lookup(c.resolver(), r->as_string()), r->as_string(),
        own_draft, false, false, build);
    if (!part.ok()) return base::err(std::move(part).error());
    refs.ref_ = std::move(part.value().tree);
    refs.ref_cell = std::move(part.value().cell);
    if (BoxedError e = check("$ref", refs.ref_check)) return base::err(std::move(e));
  }
  if (std::optional<json::ValueRef> r = schema.find("$dynamicRef"); r && r->is_string()) {
    auto part = build_tree_ref_part<Tree>(
        cells, c, referencing::resolver_lookup(c.resolver(), r->as_string()), r->as_string(), true,
        true, false, build);
    if (!part.ok()) return base::err(std::move(part).error());
    refs.dynamic_ref = std::move(part.value().cell);
    if (BoxedError e = check("$dynamicRef", refs.dynamic_check)) return base::err(std::move(e));
  }
  if (schema.contains("$recursiveRef")) {
    auto part = build_tree_ref_part<Tree>(cells, c, referencing::lookup_recursive_ref(c.resolver()),
                                          "#", true, true, true, build);
    if (!part.ok()) return base::err(std::move(part).error());
    refs.recursive_ref = std::move(part.value().cell);
    if (BoxedError e = check("$recursiveRef", refs.recursive_check)) return base::err(std::move(e));
  }
  return std::monostate{};
}

// An if with its then and else as a walk reads them: the condition's node and, for an object, its
// tree; each branch's node and tree (none for a boolean branch, which gives no annotations).
template <typename Tree>
struct TreeConditional {
  SchemaNode condition;
  std::shared_ptr<const Tree> if_;
  std::optional<SchemaNode> then_node;
  std::optional<SchemaNode> else_node;
  std::shared_ptr<const Tree> then_;
  std::shared_ptr<const Tree> else_;
};

// What a tree hands over rather than frees while deep (release_tree_parts): each further tree and
// validator among its parts, and the tree a cell it alone holds owns. The rest (names, regexes,
// nodes, shared cells) is freed in place: it reaches further trees only through nodes, which
// free themselves the same way, or through cells others still hold.
template <typename Tree>
void hand_over_tree_part(base::ReleaseScope& scope, std::shared_ptr<const Tree>& tree) noexcept {
  scope.hand_over(std::move(tree));
}
template <typename Tree>
using TreeBranches = std::vector<std::pair<SchemaNode, std::shared_ptr<const Tree>>>;
template <typename Tree>
void hand_over_tree_part(base::ReleaseScope& scope, TreeBranches<Tree>& branches) noexcept {
  for (auto& branch : branches) scope.hand_over(std::move(branch.second));
}
template <typename Tree>
void hand_over_tree_part(base::ReleaseScope& scope,
                         std::unique_ptr<TreeConditional<Tree>>& conditional) noexcept {
  if (conditional == nullptr) return;
  scope.hand_over(std::move(conditional->if_));
  scope.hand_over(std::move(conditional->then_));
  scope.hand_over(std::move(conditional->else_));
}
template <typename Tree>
void hand_over_tree_part(base::ReleaseScope& scope, TreeRefs<Tree>& refs) noexcept {
  scope.hand_over(std::move(refs.ref_));
  for (std::shared_ptr<PendingTree<Tree>>* cell : {&refs.ref_cell, &refs.dynamic_ref,
                                                   &refs.recursive_ref}) {
    if (*cell != nullptr && cell->use_count() == 1) (*cell)->hand_over_owned(scope);
  }
  scope.hand_over(std::move(refs.ref_check));
  scope.hand_over(std::move(refs.dynamic_check));
  scope.hand_over(std::move(refs.recursive_check));
}

// Frees the parts of a tree that hold further trees (its branches, its conditional, its
// references' targets and checks, its dependent schemas), which its destructor passes in to be
// moved from. Trees nest one inside another as deep as the build allows (a ring of components
// beside an unevaluated keyword builds one level per branch and reference around it), so they are
// freed as nodes are, without recursing by that depth (base::ReleaseScope): inside the scope
// while few are open, else handed over to the outermost one. The tree's other members (names,
// regexes, the nodes of subschemas) reach further trees only through nodes, which free
// themselves the same way.
template <typename... Parts>
void release_tree_parts(Parts&... parts) noexcept {
  base::ReleaseScope scope;
  if (scope.deep()) (hand_over_tree_part(scope, parts), ...);
  // What is left is freed here, before the scope closes, so that the trees it holds count it.
  std::tuple<Parts...> held(std::move(parts)...);
}

// The conditional of `schema`, when it has an "if" (an object or a boolean), built with `build`;
// null without one.
template <typename Tree, typename Build>
base::Result<std::unique_ptr<TreeConditional<Tree>>, BoxedError> build_tree_conditional(
    const CompileContext& c, json::ValueRef schema, Build&& build) {
  std::unique_ptr<TreeConditional<Tree>> out;
  const std::optional<json::ValueRef> condition = schema.find("if");
  if (!condition || !(condition->is_object() || condition->is_bool())) return out;
  out = std::make_unique<TreeConditional<Tree>>();
  CompileContext k = child_context_for_keyword(c, "if");
  NodeResult node = compile_asked_subschema(k, *condition);
  if (!node.ok()) return base::err(std::move(node).error());
  out->condition = std::move(node).value();
  if (condition->is_object()) {
    auto tree = build(k, *condition);
    if (!tree.ok()) return base::err(std::move(tree).error());
    out->if_ = std::move(tree).value();
  }
  for (auto [keyword, branch_node, branch_tree] :
       {std::tuple{"then", &out->then_node, &out->then_},
        std::tuple{"else", &out->else_node, &out->else_}}) {
    // A branch the condition never takes builds nothing (conditional.cpp).
    std::optional<json::ValueRef> branch = schema.find(keyword);
    if (!branch || !branch->is_object() || !applies_branch(schema, keyword)) continue;
    CompileContext kb = child_context_for_keyword(c, keyword);
    NodeResult branch_compiled = compile_asked_subschema(kb, *branch);
    if (!branch_compiled.ok()) return base::err(std::move(branch_compiled).error());
    *branch_node = std::move(branch_compiled).value();
    auto tree = build(kb, *branch);
    if (!tree.ok()) return base::err(std::move(tree).error());
    *branch_tree = std::move(tree).value();
  }
  return out;
}

// How many trees walks may have entered, one inside another, before they stop descending.
inline constexpr std::size_t kMaxEvaluationWalkDepth = 512;

// A member's own walk (SetSolve): a reference to a member of `set` is noted as an edge of the
// member's annotations instead of being read (the set joins the members' parts itself).
struct MemberEdges {
  const CycleSet* set;
  std::uint64_t* words;
};

// One walk over trees for one value (an object's members or an array's items): its flags, the
// context, and (in a member's own walk) where references to the set's members are noted.
struct TreeWalk {
  json::ValueRef instance;
  EvaluatedFlags& flags;
  TraceContext& context;
  const MemberEdges* edges = nullptr;
  // For is_valid's own walk, at its own tree alone: the keywords beside the walking one are taken
  // to hold. is_valid of the schema object is the AND of its keywords, so where one of them
  // refuses, the object refuses whatever the unevaluated keyword answers, and where all hold the
  // assumption is their answer: the references beside it, its allOf branches, the dependent
  // schemas of members present, and the branch its if takes are entered unasked. (A nest of
  // levels each holding the next in an allOf beside an unevaluated keyword then asks each level
  // once, not once per level above it.) The other operations report the keyword's own answer,
  // and ask.
  bool siblings_hold = false;
};

template <typename Tree, typename Walk>
void walk_own_tree(const Tree& tree, json::ValueRef instance, EvaluatedFlags& flags,
                   TraceContext& context, bool with_unevaluated, bool siblings_hold, Walk&& walk);

// The steps a walk takes between trees of one kind, whose own flagging is
// `Collect(tree, walk, with_unevaluated, accepted)` (`accepted`: the walk entered the tree through
// subschemas that accept the value, so that the tree's own schema accepts it too).
template <typename Tree, void (*Collect)(const Tree&, TreeWalk&, bool, bool)>
struct TreeSteps {
  // Enters `tree` once per walk: a tree this walk visited already (a reference cycle, or several
  // branches reaching one target), or one past the depth bound, adds nothing.
  static void enter(const Tree* tree, TreeWalk& w, bool accepted = true) {
    if (tree == nullptr || w.context.walk_depth >= kMaxEvaluationWalkDepth) return;
    if (!w.flags.first_visit(tree)) return;
    ++w.context.walk_entries;
    const TraceContext::WalkLevel level(w.context);
    // A walk follows references between trees without a run of its own: each tree it enters is
    // a level that must find room on the stack like a run's body.
    base::with_stack(w.context.stack_room, [&] { Collect(*tree, w, true, accepted); });
  }

  // Enters the target of a reference, or a subschema applied in place (which may be a place that
  // references reach too, places.h): a member of a set gives what the set's solve answers for it
  // on the value (or, inside that member's own walk, an edge), never a walk of its body; any
  // other tree is walked.
  static void enter_ref(const Tree* tree, TreeWalk& w, bool accepted) {
    if (tree == nullptr) return;
    if (const CycleSet* set = tree->member_set.get()) [[unlikely]] {
      ++w.context.member_reads;
      if (w.edges != nullptr && w.edges->set == set) {
        w.edges->words[tree->member / 64] |= std::uint64_t{1} << (tree->member % 64);
      } else {
        read_member_annotations(*set, tree->member, w.instance, w.flags, w.context);
      }
      return;
    }
    enter(tree, w, accepted);
  }

  // The targets of a tree's references whose verdict holds on the value: a reference the walk
  // came through accepting holds unasked; any other is asked (a reference to a set's member
  // reads the set's answer there).
  static void enter_refs(const TreeRefs<Tree>& refs, TreeWalk& w, bool accepted) {
    // A finished target is read where it is kept; a cell's tree is held (a temporary of the full
    // expression) while it is entered.
    if (refs.ref_ != nullptr) {
      enter_if_held(refs.ref_check.get(), refs.ref_.get(), w, accepted);
    } else if (refs.ref_cell != nullptr) {
      enter_if_held(refs.ref_check.get(), refs.ref_cell->get().get(), w, accepted);
    }
    if (refs.recursive_ref != nullptr) {
      enter_if_held(refs.recursive_check.get(), refs.recursive_ref->get().get(), w, accepted);
    }
    if (refs.dynamic_ref != nullptr) {
      enter_if_held(refs.dynamic_check.get(), refs.dynamic_ref->get().get(), w, accepted);
    }
  }

  // One reference of enter_refs: its target entered where it holds, and then as accepting. A
  // set's member is entered unasked: what the set answers for it already gives nothing where it
  // refuses. A reference compiled to nothing (`check` null: one to the schema that holds it)
  // leads back to a tree the walk has entered already. Always in line: every walk of a tree with
  // references passes here, and a call per reference costs more than its tests.
  [[gnu::always_inline]] static void enter_if_held(const KeywordValidator* check,
                                                   const Tree* target, TreeWalk& w,
                                                   bool accepted) {
    if (target == nullptr) return;
    const bool held = accepted || target->member_set != nullptr ||
                      (check != nullptr && check->is_valid(w.instance, w.context));
    if (held || check == nullptr) enter_ref(target, w, held);
  }

  // An if's condition where it holds (a boolean one gives no annotations of its own), then where
  // the condition holds and else where it fails, each only where it holds itself: a branch that
  // refuses the value gives nothing. The condition is read for then, and for else under the
  // negative reading: they differ only where it read a member of a set being decided, and then
  // both branches may give. Each branch's verdict is asked even where the walk came through
  // schemas that accept the value: inside a set's round that acceptance may rest on the other
  // branch, and what a branch gives only shrinks as the round's readings do.
  // `siblings`: the conditional stands beside is_valid's walking keyword (TreeWalk::
  // siblings_hold), so the one branch its condition takes holds: then where the condition holds
  // and does not fail under the negative reading, else where it fails and does not hold (the
  // keyword reads its condition both ways too). Where it does both, either branch may be the one
  // that holds, and each is asked.
  static void enter_conditional(const TreeConditional<Tree>& c, TreeWalk& w,
                                bool siblings = false) {
    TraceContext& context = w.context;
    const std::uint64_t reads = context.member_reads;
    const bool holds = read_subschema(c.condition, w.instance, context);
    const bool fails = (c.else_ || (siblings && holds)) &&
                       !negative_reading(c.condition, holds, reads, w.instance, context);
    if (holds) {
      enter_ref(c.if_.get(), w, true);
      if (c.then_ && ((siblings && !fails) || read_subschema(*c.then_node, w.instance, context))) {
        enter_ref(c.then_.get(), w, true);
      }
    }
    if (fails && c.else_ &&
        ((siblings && !holds) || read_subschema(*c.else_node, w.instance, context))) {
      enter_ref(c.else_.get(), w, true);
    }
  }

  // The subschemas the tree's schema applies in place by its applicators, where they hold: its
  // if with its branches, its allOf and anyOf branches, and a holding oneOf's one branch
  // (enter_one_of_annotated). `siblings`: the schema stands beside is_valid's walking keyword
  // (TreeWalk::siblings_hold), so its allOf branches hold unasked.
  static void enter_applicators(const Tree& t, TreeWalk& w, bool siblings) {
    if (t.conditional) enter_conditional(*t.conditional, w, siblings);
    for (const auto& [node, tree] : t.all_of) {
      if (siblings || read_walked_subschema(node, w.instance, w.context)) {
        enter_ref(tree.get(), w, true);
      }
    }
    for (const auto& [node, tree] : t.any_of) {
      if (read_walked_subschema(node, w.instance, w.context)) enter_ref(tree.get(), w, true);
    }
    if (t.one_of.empty()) return;
    enter_one_of_annotated(t.one_of, w.instance, w.context,
                           [&](std::size_t i) { enter_ref(t.one_of[i].second.get(), w, true); });
  }

  // A keyword's own walk of its tree for `instance` (walk_own_tree): `siblings_hold` for
  // is_valid's (TreeWalk::siblings_hold).
  static void walk_own(const Tree& tree, json::ValueRef instance, EvaluatedFlags& flags,
                       TraceContext& context, bool with_unevaluated, bool siblings_hold) {
    walk_own_tree(tree, instance, flags, context, with_unevaluated, siblings_hold, [&] {
      TreeWalk w{instance, flags, context};
      w.siblings_hold = siblings_hold;
      Collect(tree, w, with_unevaluated, false);
    });
  }

  // A member's own walk for the set's solve (walk_member_annotations).
  static void walk_member(const WalkTree& tree, json::ValueRef value, TraceContext& context,
                          const MemberEdges& edges, EvaluatedFlags& flags) {
    TreeWalk w{value, flags, context, &edges};
    flags.first_visit(&tree);
    Collect(static_cast<const Tree&>(tree), w, true, false);
  }
};

// A keyword's own walk of its tree for `instance`, with `flags` its own and fresh.
//
// What a walk finds evaluated depends on the place and the value alone. Inside a set
// (cycle_sets.h) the unevaluated keywords give no annotations (WalkTree::in_set), and a walk
// reaches a member only through a reference, which reads what the member gives its readers from
// the set's solve: the members or items the naming keywords (properties, patternProperties,
// additionalProperties, prefixItems, items, contains) evaluate in the member's passing
// subschemas, joined around the cycle. So no walk runs through another member's body: the only
// readings that could come back to the asking keyword go through the set, which decides them
// in rounds, and a walk never meets itself.
//
// The cost. A walk reads the verdicts of the branches it meets, and a branch holding another
// unevaluated keyword runs that keyword's own walk, nested in this one. So a walk nested in
// another keeps its answer for the call: by its tree (the place, with the dynamic scope the tree
// was built under), the value and how it reads (polarity, and whether it reads its own
// subschema, and whether it takes its schema's other keywords to hold), for as long as the
// readings of sets' members stay what they were (TraceContext::readings_epoch). A walk that is no
// other's keeps nothing (an ordinary schema allocates nothing for it): only a walk nested in it
// could ask it again within its epoch. A verdict a walk asks again of a subschema trace has just
// traced is read from what trace kept (read_walked_subschema), and is_valid's walk asks none its
// schema's other keywords require (TreeWalk::siblings_hold): so trace and is_valid decide a
// literal nest of levels, each holding the next beside an unevaluated keyword, in proportion to
// its levels. validate, iter_errors and evaluate ask each level's verdict once per level above it.
//
// So within one epoch a walk runs at most eight times per place and value, and each enters every
// tree it reaches at most once (EvaluatedFlags' visits): the steps of an epoch are at most
// 8 * K * T for K places of unevaluated keywords and T trees they reach on the value, and the
// verdicts each step asks are evaluated at most once per walk. Outside sets the epoch does not
// move. Inside a set it moves once per evaluation of a member (and when the set opens, settles,
// and a walk of members' bodies begins or ends); the rounds bound those (cycle_sets.h): for n
// members and a value of s members or items, at most n + n * n + n * n * (s + 1) evaluations a
// round and R = SetSolve::round_bound(n, s) rounds, so a call's walk steps on one set's value are
// at most R * (n + n * n + n * n * (s + 1)) * 8 * K * T, a polynomial of the places and the
// value, on every graph. A step that reads a member of a set reads its part in s / 64 + 1 words.
//
// A oneOf that holds gives the annotations of its one holding branch, the branch found under the
// readings that decide the oneOf itself: in a set's round, the branch that holds while the other
// branches are read negatively. Where, in a round, no branch holds under the negative reading
// while several hold under the positive one, the walk enters every one of those: what the oneOf
// gives then only shrinks as the round's positive readings do, as a part must within a round,
// and where the rounds settle one branch holds alone (enter_one_of_annotated).
template <typename Tree, typename Walk>
void walk_own_tree(const Tree& tree, json::ValueRef instance, EvaluatedFlags& flags,
                   TraceContext& context, bool with_unevaluated, bool siblings_hold, Walk&& walk) {
  const TraceIdentity id{&tree, instance.id()};
  flags.first_visit(&tree);
  // The member a set's round evaluates walks this tree for the round as well: one walk serves
  // both (SetSolve::walk_member_for).
  SetSolve* member = context.member_walk;
  const auto walk_once = [&] {
    if (member != nullptr && with_unevaluated && !context.negated &&
        member->walks_member_here(&tree, instance.id()) &&
        context.open_solve(member->set(), instance.id()) == member) {
      member->walk_member_for(context, flags);
    } else {
      walk();
    }
  };
  if (context.own_walks.empty()) {
    ++context.walk_entries;
    const TraceContext::OwnWalk own(context, id);
    walk_once();
    return;
  }
  const WalkAnswers::Key key{
      &tree, instance.id(),
      static_cast<std::uint8_t>((context.negated ? 1 : 0) | (with_unevaluated ? 2 : 0) |
                                (siblings_hold ? 4 : 0))};
  const std::uint64_t epoch = context.readings_epoch;
  WalkAnswers& answers = context.walk_answers();
  if (const WalkAnswers::Answer* known = answers.find(key, epoch)) {
    if (known->all) {
      flags.set_first(flags.size());
    } else {
      for (const std::uint32_t i : known->evaluated) flags.set(i);
    }
    context.member_reads += known->member_reads;
    return;
  }
  const std::uint64_t reads = context.member_reads;
  ++context.walk_entries;
  {
    const TraceContext::OwnWalk own(context, id);
    walk_once();
  }
  // An answer made while the readings changed under it (a set decided inside the walk) is not
  // the answer of either epoch.
  if (context.readings_epoch != epoch) return;
  WalkAnswers::Answer answer;
  answer.all = flags.all();
  if (!answer.all) {
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (flags.test(i)) answer.evaluated.push_back(static_cast<std::uint32_t>(i));
    }
  }
  answer.member_reads = context.member_reads - reads;
  answers.keep(key, epoch, std::move(answer));
}

// A member's own walk for the set's solve (SetSolve): the members or items `tree` (the member's
// own) evaluates on `value` into `local` (a bit per member or item), and the set's members its
// passing subschemas reach through references into `edges` (a bit per member). `items`: the tree
// is an ItemValidators, else a PropertyValidators.
void walk_member_annotations(const WalkTree& tree, bool items, json::ValueRef value,
                             TraceContext& context, const CycleSet* set, std::uint64_t* local,
                             std::uint64_t* edges);

// The two kinds' member walks (unevaluated_properties.cpp, unevaluated_items.cpp).
void walk_member_properties(const WalkTree& tree, json::ValueRef value, TraceContext& context,
                            const MemberEdges& edges, EvaluatedFlags& flags);
void walk_member_items(const WalkTree& tree, json::ValueRef value, TraceContext& context,
                       const MemberEdges& edges, EvaluatedFlags& flags);

}  // namespace quorvela::tessaly
