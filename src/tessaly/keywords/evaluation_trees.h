// What the trees of unevaluatedProperties and unevaluatedItems share while they are built: the
// cell that stands for a tree until it is finished, the registration of trees under construction
// (by the schema object's identity and by its context key) that turns reference cycles into cells,
// the reuse of finished reference targets, and the context and build of a reference target.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/stack.h"
#include "json/value.h"
#include "tessaly-referencing/resolver.h"
#include "tessaly/compile_internal.h"
#include "tessaly/keywords/evaluated_flags.h"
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
};

// Whether the applicator keywords take part: always in drafts 4, 6 and 7, else with the
// applicator vocabulary.
bool tree_applicators_apply(const CompileContext& context);

// A subschema compiled under the draft its own "$schema" names, else the context's. `verdict_only`:
// the tree only asks its verdicts (every subschema but the keyword's own), so a place still
// compiling answers through the node under way rather than a copy (SharedCompileState).
NodeResult compile_tree_subschema(const CompileContext& context, json::ValueRef value,
                                  bool verdict_only = true);

// The key under which a finished tree is kept: the object's identity with the base and dynamic
// scope it was read under (references inside it resolve against both), the scope narrowed to what
// the object can read of it.
NodeKey finished_tree_key(const CompileContext& context, json::ValueRef contents);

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

// The cell of a target under construction (by its identity, and for "$recursiveRef" also by its
// context key), else the finished tree of the same target read the same way and in the same
// draft, if any.
template <typename Tree>
std::shared_ptr<PendingTree<Tree>> pending_tree_target(TreeCells<Tree> cells,
                                                       const CompileContext& target,
                                                       json::ValueRef contents, bool by_context) {
  if (auto it = cells.by_object.find(contents.id()); it != cells.by_object.end()) {
    return it->second;
  }
  if (by_context) {
    if (auto cell = find_tree_cell_by_key<Tree>(cells, target.node_key())) return cell;
  }
  auto finished = find_tree_cell_by_key<Tree>(cells, finished_tree_key(target, contents));
  if (finished && finished->draft() == target.draft()) return finished;
  return nullptr;
}

// Trees nested inside one another (through subschemas and reference targets) before the build
// gives up with an error instead of growing the stack further.
inline constexpr std::size_t kMaxTreeBuildDepth = 256;
template <typename Tree>
inline thread_local std::size_t tree_build_depth = 0;

// Builds the tree of `schema` with `build(context, schema)`, registered under the object's
// identity and context key while the build runs (an enclosing registration is restored after),
// and kept afterwards for later references to the same target. `what` names the tracked
// locations in the error of too deep a nesting.
template <typename Tree, typename Build>
base::Result<std::shared_ptr<const Tree>, BoxedError> build_registered_tree(
    TreeCells<Tree> cells, const CompileContext& context, json::ValueRef schema,
    std::string_view what, Build&& build) {
  std::size_t& depth = tree_build_depth<Tree>;
  if (depth >= kMaxTreeBuildDepth) {
    return base::err(ValidationError::create(
        ValidationErrorKind::custom(
            "", "Schema nesting is too deep to track evaluated " + std::string(what)),
        schema, Location::root(), context.location(),
        EvaluationPath::ready(context.location())));
  }
  ++depth;
  auto cell = std::make_shared<PendingTree<Tree>>();
  const NodeKey key = context.node_key();
  const void* identity = schema.id();
  std::shared_ptr<PendingTree<Tree>> previous_by_key;
  std::shared_ptr<PendingTree<Tree>> previous_by_object;
  if (auto it = cells.by_key.find(key); it != cells.by_key.end()) previous_by_key = it->second;
  if (auto it = cells.by_object.find(identity); it != cells.by_object.end()) {
    previous_by_object = it->second;
  }
  cells.by_key.insert_or_assign(key, cell);
  cells.by_object.insert_or_assign(identity, cell);

  base::Result<std::shared_ptr<const Tree>, BoxedError> tree = build(context, schema);

  // Registrations live only while the build runs; an enclosing one is restored.
  if (previous_by_key) {
    cells.by_key.insert_or_assign(key, std::move(previous_by_key));
  } else {
    cells.by_key.erase(key);
  }
  if (tree.ok()) {
    // A finished tree stays available to later references to the same target, so that a target
    // reached along many paths is built once. The cell owns it: nothing in the tree refers to
    // this cell.
    auto finished = std::make_shared<PendingTree<Tree>>();
    finished->fill_owned(tree.value(), context.draft());
    cells.by_key.try_emplace(finished_tree_key(context, schema), std::move(finished));
  }
  if (previous_by_object) {
    cells.by_object.insert_or_assign(identity, std::move(previous_by_object));
  } else {
    cells.by_object.erase(identity);
  }
  if (tree.ok()) cell->fill_weak(tree.value());
  --depth;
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
  base::Result<std::shared_ptr<const Tree>, BoxedError> tree =
      build(target, resolved.value().contents);
  if (!tree.ok()) return base::err(std::move(tree).error());
  if (wrap) {
    part.cell = std::make_shared<PendingTree<Tree>>();
    part.cell->fill_owned(std::move(tree).value());
  } else {
    part.tree = std::move(tree).value();
  }
  return part;
}

// How many trees one walk may have entered, one inside another, before it stops descending.
inline constexpr std::size_t kMaxEvaluationWalkDepth = 512;

// Enters `tree` for `instance` once per walk: a tree already being walked for this instance (a
// reference cycle), one this walk already visited, or one past the depth bound adds nothing.
// `walk` is called with the tree and does the keyword-specific flagging.
template <typename Tree, typename Walk>
void enter_evaluation_tree(const Tree* tree, json::ValueRef instance, EvaluatedFlags& flags,
                           TraceContext& context, Walk&& walk) {
  if (tree == nullptr) return;
  // The schema of a keyword whose own walk of the value is under way gives nothing to a walk:
  // its annotations would be the keyword's own, vouching for itself through a cycle.
  if (context.walking_own(TraceIdentity{tree->schema, instance.id()})) return;
  if (!context.enter_evaluation(TraceIdentity{tree, instance.id()}, kMaxEvaluationWalkDepth)) {
    return;
  }
  // A walk follows references between trees without a run of its own: each tree it enters is a
  // level that must find room on the stack like a run's body.
  if (flags.first_visit(tree)) {
    base::with_stack(context.stack_room, [&] { walk(*tree); });
  }
  context.leave_evaluation();
}

// A keyword's own walk of its tree for `instance` (TraceContext::OwnWalk), with `flags` its own
// and fresh: the pairs of walks under way around it are left out of its walk, so that what an
// outer walk entered first does not starve it.
//
// A keyword asked again on the value inside its own walk (the walk asked a subschema whose
// verdict reads the keyword's schema, through references and the trees they reach) is on a cycle
// through itself. Its verdict holds there, as a cycle read positively holds when the rest of its
// schemas hold (the greatest consistent answer, which the outer walk then settles on), and a
// negative reading of a set's member reads it accepted in the first round too. But its
// annotations give nothing to any walk under way: no walk enters the schema of a keyword whose
// own walk of the value is under way (enter_evaluation_tree), so a member counts as evaluated only
// where some other keyword applied a subschema to it, never because the asking keyword vouched
// for itself around the cycle.
//
// The cost. A walk reads the verdicts of the branches it meets, and a branch holding another
// unevaluated keyword runs that keyword's own walk, nested in this one; a oneOf's branches and an
// if's condition are read both ways where they read a set's member. Walking again each time
// would make a ring of n such keywords cost 2^n walks. So a walk nested in another keeps its
// answer for the call: by the chain of own walks around it (what it may not enter, and where it
// is asked again), its keyword's schema, the value and how it reads (polarity, and whether it
// reads unevaluated keywords' own subschemas), for as long as the readings of sets' members stay
// what they were (TraceContext::readings_epoch).
//
// So within one epoch a walk runs at most once per (chain, keyword, value, reading): at most
// 4 * P walks on a value, where P counts the chains met, the lines of distinct keywords on the
// value each asked by the walk before it (the paths of the graph in which a keyword's walk reads a
// branch holding another keyword). A ring, a line or a tree of k such keywords has P <= k * k;
// only keywords that each read many others on one value meet more. Each walk enters every tree at
// most once (EvaluatedFlags' visits), so its steps are at most the trees it can reach. The epoch
// moves once per evaluation of a set's member, which its rounds bound (cycle_sets.h: at most
// n + n * n evaluations a round, 2n + 4 rounds, for n members), and a walk that is no other's
// keeps nothing: only a walk nested in it could ask it again within its epoch.
//
// The depth: own walks nest at most once per (schema, instance) pair (TraceContext::walking_own),
// and each walk enters a pair at most once and at most kMaxEvaluationWalkDepth deep
// (enter_evaluation_tree).
template <typename Tree, typename Walk>
void walk_own_tree(const Tree& tree, json::ValueRef instance, EvaluatedFlags& flags,
                   TraceContext& context, bool with_unevaluated, Walk&& walk) {
  const TraceIdentity id{tree.schema, instance.id()};
  if (context.walking_own(id)) {
    flags.set_first(flags.size());
    return;
  }
  if (context.own_walks.empty()) {
    const TraceContext::OwnWalk own(context, id);
    walk();
    return;
  }
  const OwnWalkAnswers::Key key{
      context.own_chain(), tree.schema, instance.id(),
      static_cast<std::uint8_t>((context.negated ? 1 : 0) | (with_unevaluated ? 2 : 0))};
  const std::uint64_t epoch = context.readings_epoch;
  if (const OwnWalkAnswers::Answer* known = context.own_answers->find(key, epoch)) {
    if (known->all) {
      flags.set_first(flags.size());
    } else {
      for (const std::uint32_t i : known->evaluated) flags.set(i);
    }
    context.member_reads += known->member_reads;
    return;
  }
  const std::uint64_t reads = context.member_reads;
  {
    const TraceContext::OwnWalk own(context, id);
    walk();
  }
  // An answer made while the readings changed under it (a set decided inside the walk) is not
  // the answer of either epoch.
  if (context.readings_epoch != epoch) return;
  OwnWalkAnswers::Answer answer;
  answer.all = flags.all();
  if (!answer.all) {
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (flags.test(i)) answer.evaluated.push_back(static_cast<std::uint32_t>(i));
    }
  }
  answer.member_reads = context.member_reads - reads;
  context.own_answers->keep(key, epoch, std::move(answer));
}

}  // namespace quorvela::tessaly
