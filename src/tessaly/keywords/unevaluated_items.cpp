#include "tessaly/keywords/unevaluated_items.h"

#include <limits>
#include <utility>

#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/resolver.h"
#include "tessaly-referencing/uri.h"
#include "tessaly/evaluated_flags.h"
#include "tessaly/keywords/evaluation_trees.h"
#include "tessaly/keywords/ref.h"
#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

using referencing::Draft;
using TreeResult = base::Result<std::shared_ptr<const ItemValidators>, BoxedError>;

constexpr std::uint64_t kEveryElement = std::numeric_limits<std::uint64_t>::max();

TreeCells<ItemValidators> cells_of(SharedCompileState& shared) {
  return TreeCells<ItemValidators>{shared.unevaluated_items_by_key,
                                   shared.unevaluated_items_by_object, shared.built_item_trees};
}

base::Result<std::vector<std::pair<SchemaNode, std::shared_ptr<const ItemValidators>>>,
             BoxedError>
build_branches(const CompileContext& c, json::ValueRef schema, std::string_view keyword) {
  std::vector<std::pair<SchemaNode, std::shared_ptr<const ItemValidators>>> out;
  std::optional<json::ValueRef> value = schema.find(keyword);
  if (!value || !value->is_array()) return out;
  CompileContext k = child_context_for_keyword(c, keyword);
  for (std::size_t i = 0; i < value->size(); ++i) {
    json::ValueRef element = (*value)[i];
    // A boolean gives no annotations, but a oneOf chooses among every branch that holds.
    const bool counted = element.is_object() || (keyword == "oneOf" && element.is_bool());
    if (!counted) continue;
    CompileContext ki = child_context_for_index(k, i);
    NodeResult node = compile_asked_subschema(ki, element);
    if (!node.ok()) return base::err(std::move(node).error());
    if (!element.is_object()) {
      out.emplace_back(std::move(node).value(), nullptr);
      continue;
    }
    TreeResult tree = build_unevaluated_items(ki, element);
    if (!tree.ok()) return base::err(std::move(tree).error());
    out.emplace_back(std::move(node).value(), std::move(tree).value());
  }
  return out;
}

TreeResult build_tree(const CompileContext& c, json::ValueRef schema) {
  auto t = std::make_shared<ItemValidators>();
  t->schema = schema.id();
  c.shared().walked_schemas.push_back(schema);
  if (schema.empty()) return std::shared_ptr<const ItemValidators>(std::move(t));
  const bool applicators = tree_applicators_apply(c);
  if (std::optional<json::ValueRef> u = schema.find("unevaluatedItems")) {
    NodeResult node = compile_tree_subschema(child_context_for_keyword(c, "unevaluatedItems"), *u, false);
    if (!node.ok()) return base::err(std::move(node).error());
    t->unevaluated = std::move(node).value();
  }
  if (applicators) {
    if (std::optional<json::ValueRef> v = schema.find("contains")) {
      NodeResult node = compile_tree_subschema(child_context_for_keyword(c, "contains"), *v);
      if (!node.ok()) return base::err(std::move(node).error());
      t->contains = std::move(node).value();
    }
  }
  // A "$ref" target is read in the referring schema's draft; the dynamic references read theirs.
  auto refs = build_tree_refs<ItemValidators>(cells_of(c.shared()), c, schema, false,
                                              build_unevaluated_items, t->refs);
  if (!refs.ok()) return base::err(std::move(refs).error());
  if (!applicators) return std::shared_ptr<const ItemValidators>(std::move(t));
  if (std::optional<json::ValueRef> items = schema.find("items")) {
    const Draft d = c.draft();
    if (d == Draft::Draft202012 || d == Draft::Unknown) {
      t->items_all = true;
    } else if (schema.contains("additionalItems") || !items->is_array()) {
      t->items_limit = kEveryElement;
    } else {
      t->items_limit = items->size();
    }
  }
  if (std::optional<json::ValueRef> p = schema.find("prefixItems"); p && p->is_array()) {
    t->prefix_items = p->size();
  }
  auto conditional = build_tree_conditional<ItemValidators>(c, schema, build_unevaluated_items);
  if (!conditional.ok()) return base::err(std::move(conditional).error());
  t->conditional = std::move(conditional).value();
  for (auto [keyword, list] : {std::pair{"allOf", &t->all_of}, std::pair{"anyOf", &t->any_of},
                               std::pair{"oneOf", &t->one_of}}) {
    auto branches = build_branches(c, schema, keyword);
    if (!branches.ok()) return base::err(std::move(branches).error());
    *list = std::move(branches).value();
  }
  return std::shared_ptr<const ItemValidators>(std::move(t));
}

// ---------------------------------------------------------------- the walk

// `accepted`: see TreeSteps.
void flag_items(const ItemValidators& t, TreeWalk& w, bool with_unevaluated, bool accepted);
using Steps = TreeSteps<ItemValidators, flag_items>;

void flag_items(const ItemValidators& t, TreeWalk& w, bool with_unevaluated, bool accepted) {
  EvaluatedFlags& flags = w.flags;
  TraceContext& context = w.context;
  const json::ValueRef array = w.instance;
  // An unevaluated keyword inside a set gives no annotations (WalkTree::in_set).
  const bool unevaluated = with_unevaluated && t.unevaluated && !t.in_set;
  // A schema that accepts the array and has unevaluatedItems evaluated every element (see
  // the same step for unevaluatedProperties).
  if (t.items_all || flags.all() || (accepted && unevaluated)) {
    flags.set_first(flags.size());
    return;
  }
  const bool siblings = std::exchange(w.siblings_hold, false);
  Steps::enter_refs(t.refs, w, accepted || siblings);
  if (t.items_limit) flags.set_first(static_cast<std::size_t>(std::min<std::uint64_t>(
                         *t.items_limit, flags.size())));
  if (t.prefix_items) flags.set_first(static_cast<std::size_t>(std::min<std::uint64_t>(
                          *t.prefix_items, flags.size())));
  if (flags.all()) return;
  if (t.contains || unevaluated) {
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (flags.test(i)) continue;
      json::ValueRef item = array[i];
      if (t.contains && t.contains->is_valid(item, context)) {
        flags.set(i);
      } else if (unevaluated && t.unevaluated->is_valid(item, context)) {
        flags.set(i);
      }
    }
  }
  Steps::enter_applicators(t, w, siblings);
}

void flag_own(const ItemValidators& tree, json::ValueRef array, EvaluatedFlags& flags,
              TraceContext& context, bool with_unevaluated, bool siblings_hold = false) {
  Steps::walk_own(tree, array, flags, context, with_unevaluated, siblings_hold);
}

bool is_true_schema(const SchemaNode& node) {
  return node.variant() == SchemaNodeInner::Variant::Boolean &&
         node.inner()->boolean_validator() == nullptr;
}

}  // namespace

void walk_member_items(const WalkTree& tree, json::ValueRef value, TraceContext& context,
                       const MemberEdges& edges, EvaluatedFlags& flags) {
  Steps::walk_member(tree, value, context, edges, flags);
}

ItemValidators::~ItemValidators() {
  release_tree_parts(refs, conditional, all_of, any_of, one_of);
}

TreeResult build_unevaluated_items(const CompileContext& context, json::ValueRef schema) {
  return build_registered_tree<ItemValidators>(cells_of(context.shared()), context, schema,
                                               "items", build_tree);
}

bool UnevaluatedItemsValidator::is_valid(json::ValueRef instance, TraceContext& context) const {
  if (!instance.is_array()) return true;
  EvaluatedFlags flags(instance.size());
  flag_own(*tree_, instance, flags, context, true, true);
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags.test(i)) continue;
    if (!tree_->unevaluated || !tree_->unevaluated->is_valid(instance[i], context)) return false;
  }
  return true;
}

BoxedError UnevaluatedItemsValidator::validate(json::ValueRef instance, const InstancePath& path,
                                               const EvaluationScope* scope,
                                               TraceContext& context) const {
  if (!instance.is_array()) return nullptr;
  EvaluatedFlags flags(instance.size());
  flag_own(*tree_, instance, flags, context, true);
  std::vector<std::string> unexpected;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags.test(i)) continue;
    if (!tree_->unevaluated || !tree_->unevaluated->is_valid(instance[i], context)) {
      std::string text;
      write_compact_json(instance[i], text);
      unexpected.push_back(std::move(text));
    }
  }
  if (unexpected.empty()) return nullptr;
  return new_keyword_error(ValidationErrorKind::unevaluated_items(std::move(unexpected)),
                           instance, path, location_, scope);
}

EvaluationResult UnevaluatedItemsValidator::evaluate(json::ValueRef instance,
                                                     const InstancePath& path,
                                                     const EvaluationScope* scope,
                                                     TraceContext& context) const {
  EvaluationResult result;
  if (!instance.is_array()) return result;
  EvaluatedFlags flags(instance.size());
  flag_own(*tree_, instance, flags, context, false);
  std::vector<std::string> unexpected;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags.test(i)) continue;
    bool valid = false;
    if (tree_->unevaluated) {
      InstancePath item = path.push_index(i);
      EvaluationNode child =
          evaluate_child_node(*tree_->unevaluated, instance[i], item, scope, context);
      valid = child.valid;
      result.children.push_back(std::move(child));
    }
    if (!valid) {
      std::string text;
      write_compact_json(instance[i], text);
      unexpected.push_back(std::move(text));
    }
  }
  if (!unexpected.empty()) {
    BoxedError e = new_keyword_error(ValidationErrorKind::unevaluated_items(std::move(unexpected)),
                                     instance, path, location_, scope);
    result.valid = false;
    result.errors.push_back(error_description_from_error(*e));
  }
  return result;
}

bool UnevaluatedItemsValidator::trace(json::ValueRef instance, const InstancePath& path,
                                      TraceCallback callback, TraceContext& context) const {
  if (!instance.is_array()) {
    callback(TraceEvent{path, location_, TraceOutcome::NotApplicable});
    return true;
  }
  EvaluatedFlags flags(instance.size());
  flag_own(*tree_, instance, flags, context, false);
  bool valid = true;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags.test(i)) continue;
    if (!tree_->unevaluated) {
      valid = false;
      continue;
    }
    if (is_true_schema(*tree_->unevaluated)) continue;
    InstancePath item = path.push_index(i);
    const SchemaNode& node = *tree_->unevaluated;
    const bool held = node.trace(instance[i], item, callback, context);
    if (!held) [[unlikely]] note_unevaluated_part(context, node, instance[i]);
    valid &= held;
  }
  // The keyword's line is its subschema's place too.
  if (tree_->unevaluated) {
    tree_->unevaluated->report_place(path, instance, outcome_of(valid), callback, context);
  } else {
    callback(TraceEvent{path, location_, outcome_of(valid)});
  }
  if (!valid) [[unlikely]] note_unevaluated_failure(context, this, tree_->unevaluated, instance);
  return valid;
}

void UnevaluatedItemsValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  if (instance.is_array()) {
    walk.unevaluated(this, location_, tree_->unevaluated, instance, instance.items());
  }
}

bool UnevaluatedItemsValidator::reason_children(
    FunctionRef<void(const SchemaNode&)> visit) const {
  if (!tree_->unevaluated) return true;
  visit(*tree_->unevaluated);
  return false;
}

CompileResult compile_unevaluated_items(const CompileContext& context, json::ValueRef schema,
                                        json::ValueRef value) {
  if (value.is_bool() && value.as_bool()) return std::unique_ptr<KeywordValidator>();
  TreeResult tree = build_unevaluated_items(context, schema);
  if (!tree.ok()) return base::err(error_into_owned(std::move(tree).error()));
  return std::unique_ptr<KeywordValidator>(std::make_unique<UnevaluatedItemsValidator>(
      std::move(tree).value(), location_join(context.location(), "unevaluatedItems")));
}

}  // namespace quorvela::tessaly
