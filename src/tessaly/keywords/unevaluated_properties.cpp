#include "tessaly/keywords/unevaluated_properties.h"

#include <algorithm>
#include <utility>

#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/resolver.h"
#include "tessaly-referencing/uri.h"
#include "tessaly/evaluated_flags.h"
#include "tessaly/keywords/evaluation_trees.h"
#include "tessaly/keywords/pattern.h"
#include "tessaly/keywords/ref.h"
#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

using referencing::Draft;
using TreeResult = base::Result<std::shared_ptr<const PropertyValidators>, BoxedError>;

TreeCells<PropertyValidators> cells_of(SharedCompileState& shared) {
  return TreeCells<PropertyValidators>{shared.unevaluated_properties_by_key,
                                       shared.unevaluated_properties_by_object,
                                       shared.built_property_trees};
}

base::Result<std::vector<std::pair<SchemaNode, std::shared_ptr<const PropertyValidators>>>,
             BoxedError>
build_branches(const CompileContext& c, json::ValueRef schema, std::string_view keyword) {
  std::vector<std::pair<SchemaNode, std::shared_ptr<const PropertyValidators>>> out;
  std::optional<json::ValueRef> value = schema.find(keyword);
  if (!value || !value->is_array()) return out;
  CompileContext k = child_context_for_keyword(c, keyword);
  for (std::size_t i = 0; i < value->size(); ++i) {
    json::ValueRef element = (*value)[i];
    CompileContext ki = child_context_for_index(k, i);
    NodeResult node = compile_asked_subschema(ki, element);
    if (!node.ok()) return base::err(std::move(node).error());
    if (!element.is_object()) {
      // A boolean gives no annotations, but a oneOf chooses among every branch that holds.
      if (keyword == "oneOf") out.emplace_back(std::move(node).value(), nullptr);
      continue;
    }
    TreeResult tree = build_property_validators(ki, element);
    if (!tree.ok()) return base::err(std::move(tree).error());
    out.emplace_back(std::move(node).value(), std::move(tree).value());
  }
  return out;
}

TreeResult build_tree(const CompileContext& c, json::ValueRef schema) {
  auto t = std::make_shared<PropertyValidators>();
  t->schema = schema.id();
  c.shared().walked_schemas.push_back(schema);
  const bool applicators = tree_applicators_apply(c);
  if (applicators) {
    if (std::optional<json::ValueRef> p = schema.find("properties"); p && p->is_object()) {
      t->properties.reserve(p->size());
      for (auto m : p->members()) t->properties.emplace_back(m.key());
      std::sort(t->properties.begin(), t->properties.end());
    }
    if (std::optional<json::ValueRef> a = schema.find("additionalProperties")) {
      NodeResult node =
          compile_tree_subschema(child_context_for_keyword(c, "additionalProperties"), *a);
      if (!node.ok()) return base::err(std::move(node).error());
      t->additional = std::move(node).value();
    }
    if (std::optional<json::ValueRef> pp = schema.find("patternProperties");
        pp && pp->is_object()) {
      CompileContext k = child_context_for_keyword(c, "patternProperties");
      for (auto m : pp->members()) {
        CompileContext k2 = child_context_for_keyword(k, m.key());
        base::Ref<tessaly_regex::BacktrackingRegex> regex =
            c.shared().regex_cache.backtracking(m.key(), PatternOptions::backtracking());
        if (!regex) {
          return base::err(pattern_property_regex_error(k2.location(), m,
                                                        c.shared().regex_cache.last_failure()));
        }
        NodeResult node = compile_tree_subschema(k2, m.value());
        if (!node.ok()) return base::err(std::move(node).error());
        t->pattern_properties.emplace_back(std::move(regex), std::move(node).value());
      }
    }
  }
  if (std::optional<json::ValueRef> u = schema.find("unevaluatedProperties")) {
    NodeResult node =
        compile_tree_subschema(child_context_for_keyword(c, "unevaluatedProperties"), *u, false);
    if (!node.ok()) return base::err(std::move(node).error());
    t->unevaluated = std::move(node).value();
  }
  if (applicators) {
    for (auto [keyword, list] : {std::pair{"allOf", &t->all_of}, std::pair{"anyOf", &t->any_of},
                                 std::pair{"oneOf", &t->one_of}}) {
      auto branches = build_branches(c, schema, keyword);
      if (!branches.ok()) return base::err(std::move(branches).error());
      *list = std::move(branches).value();
    }
    auto conditional =
        build_tree_conditional<PropertyValidators>(c, schema, build_property_validators);
    if (!conditional.ok()) return base::err(std::move(conditional).error());
    t->conditional = std::move(conditional).value();
  }
  auto refs = build_tree_refs<PropertyValidators>(cells_of(c.shared()), c, schema, true,
                                                  build_property_validators, t->refs);
  if (!refs.ok()) return base::err(std::move(refs).error());
  if (applicators) {
    if (std::optional<json::ValueRef> d = schema.find("dependentSchemas"); d && d->is_object()) {
      CompileContext k = child_context_for_keyword(c, "dependentSchemas");
      for (auto m : d->members()) {
        if (!m.value().is_object()) continue;
        CompileContext km = child_context_for_keyword(k, m.key());
        NodeResult node = compile_asked_subschema(km, m.value());
        if (!node.ok()) return base::err(std::move(node).error());
        TreeResult tree = build_property_validators(km, m.value());
        if (!tree.ok()) return base::err(std::move(tree).error());
        t->dependent.push_back(PropertyValidators::Dependent{
            std::string(m.key()), std::move(node).value(), std::move(tree).value()});
      }
    }
  }
  return std::shared_ptr<const PropertyValidators>(std::move(t));
}

// ---------------------------------------------------------------- the walk

bool node_accepts(const SchemaNode& node, json::ValueRef value, TraceContext& context) {
  return read_walked_subschema(node, value, context);
}

// `accepted`: see TreeSteps.
void collect(const PropertyValidators& t, TreeWalk& w, bool with_unevaluated, bool accepted);
using Steps = TreeSteps<PropertyValidators, collect>;

void collect(const PropertyValidators& t, TreeWalk& w, bool with_unevaluated, bool accepted) {
  EvaluatedFlags& flags = w.flags;
  TraceContext& context = w.context;
  const json::ValueRef instance = w.instance;
  if (flags.all()) return;
  // An unevaluated keyword inside a set gives no annotations (WalkTree::in_set).
  const bool unevaluated = with_unevaluated && t.unevaluated && !t.in_set;
  // A schema that accepts the value and has unevaluatedProperties evaluated every member: what
  // its other keywords left, its unevaluatedProperties accepted. So a level of strict
  // inheritance reads the level below it in one step, never walking that level's branches again.
  if (accepted && unevaluated) {
    flags.set_first(flags.size());
    return;
  }
  const bool siblings = std::exchange(w.siblings_hold, false);
  Steps::enter_refs(t.refs, w, accepted || siblings);
  if (instance.is_object()) {
    if (!t.properties.empty()) {
      std::size_t i = 0;
      for (auto m : instance.members()) {
        if (std::binary_search(t.properties.begin(), t.properties.end(), m.key(),
                               std::less<>())) {
          flags.set(i);
        }
        ++i;
      }
    }
    if (!t.pattern_properties.empty()) {
      std::size_t i = 0;
      for (auto m : instance.members()) {
        if (!flags.test(i)) {
          for (const auto& [regex, node] : t.pattern_properties) {
            if (regex->search(m.key()) == tessaly_regex::MatchOutcome::kMatch) {
              flags.set(i);
              break;
            }
          }
        }
        ++i;
      }
    }
    if (t.additional) flags.set_first(flags.size());
    if (unevaluated && !instance.empty()) {
      std::size_t i = 0;
      for (auto m : instance.members()) {
        if (!flags.test(i) && node_accepts(*t.unevaluated, m.value(), context)) flags.set(i);
        ++i;
      }
    }
    if (!t.dependent.empty() && !instance.empty()) {
      for (const PropertyValidators::Dependent& d : t.dependent) {
        if (!instance.contains(d.name)) continue;
        // A dependent schema is read as an allOf branch is: one that refuses the value gives no
        // annotations, and one that accepts it is entered as accepting, so a chain of levels
        // each applying the next through dependentSchemas reads the next level in one step
        // instead of walking its whole subtree again. Where the walk came through schemas that
        // accept the value, their dependent schemas accept it too, unasked.
        if (accepted || siblings || node_accepts(d.node, instance, context)) {
          Steps::enter_ref(d.tree.get(), w, true);
        }
      }
    }
  }
  Steps::enter_applicators(t, w, siblings);
}

// The flags of `instance` under the validator's own tree (walk_own_tree).
void collect_own(const PropertyValidators& tree, json::ValueRef instance, EvaluatedFlags& flags,
                 TraceContext& context, bool with_unevaluated, bool siblings_hold = false) {
  Steps::walk_own(tree, instance, flags, context, with_unevaluated, siblings_hold);
}

}  // namespace

void walk_member_properties(const WalkTree& tree, json::ValueRef value, TraceContext& context,
                            const MemberEdges& edges, EvaluatedFlags& flags) {
  Steps::walk_member(tree, value, context, edges, flags);
}

void hand_over_tree_part(base::ReleaseScope& scope,
                         std::vector<PropertyValidators::Dependent>& dependent) noexcept {
  for (PropertyValidators::Dependent& d : dependent) scope.hand_over(std::move(d.tree));
}

PropertyValidators::~PropertyValidators() {
  release_tree_parts(refs, all_of, any_of, one_of, conditional, dependent);
}

TreeResult build_property_validators(const CompileContext& context, json::ValueRef schema) {
  return build_registered_tree<PropertyValidators>(cells_of(context.shared()), context, schema,
                                                   "properties", build_tree);
}

bool UnevaluatedPropertiesValidator::is_valid(json::ValueRef instance,
                                              TraceContext& context) const {
  if (!instance.is_object()) return true;
  EvaluatedFlags flags(instance.size());
  collect_own(*tree_, instance, flags, context, true, true);
  if (flags.all()) return true;
  std::size_t i = 0;
  for (auto m : instance.members()) {
    if (!flags.test(i) &&
        (!tree_->unevaluated || !node_accepts(*tree_->unevaluated, m.value(), context))) {
      return false;
    }
    ++i;
  }
  return true;
}

BoxedError UnevaluatedPropertiesValidator::validate(json::ValueRef instance,
                                                    const InstancePath& path,
                                                    const EvaluationScope* scope,
                                                    TraceContext& context) const {
  if (!instance.is_object()) return nullptr;
  EvaluatedFlags flags(instance.size());
  collect_own(*tree_, instance, flags, context, true);
  if (flags.all()) return nullptr;
  std::vector<std::string> unexpected;
  std::size_t i = 0;
  for (auto m : instance.members()) {
    if (!flags.test(i) &&
        (!tree_->unevaluated || !node_accepts(*tree_->unevaluated, m.value(), context))) {
      unexpected.emplace_back(m.key());
    }
    ++i;
  }
  if (unexpected.empty()) return nullptr;
  return new_keyword_error(ValidationErrorKind::unevaluated_properties(std::move(unexpected)),
                           instance, path, location_, scope);
}

EvaluationResult UnevaluatedPropertiesValidator::evaluate(json::ValueRef instance,
                                                          const InstancePath& path,
                                                          const EvaluationScope* scope,
                                                          TraceContext& context) const {
  EvaluationResult result;
  if (!instance.is_object()) return result;
  EvaluatedFlags flags(instance.size());
  collect_own(*tree_, instance, flags, context, false);
  std::vector<std::string> unexpected;
  std::size_t i = 0;
  for (auto m : instance.members()) {
    if (!flags.test(i)) {
      if (tree_->unevaluated) {
        InstancePath member = path.push_name(m.key());
        EvaluationNode child =
            evaluate_child_node(*tree_->unevaluated, m.value(), member, scope, context);
        if (!child.valid) unexpected.emplace_back(m.key());
        result.children.push_back(std::move(child));
      } else {
        unexpected.emplace_back(m.key());
      }
    }
    ++i;
  }
  if (!unexpected.empty()) {
    BoxedError e =
        new_keyword_error(ValidationErrorKind::unevaluated_properties(std::move(unexpected)),
                          instance, path, location_, scope);
    result.valid = false;
    result.errors.push_back(error_description_from_error(*e));
  }
  return result;
}

bool UnevaluatedPropertiesValidator::trace(json::ValueRef instance, const InstancePath& path,
                                           TraceCallback callback,
                                           TraceContext& context) const {
  if (!instance.is_object()) {
    callback(TraceEvent{path, location_, TraceOutcome::NotApplicable});
    return true;
  }
  EvaluatedFlags flags(instance.size());
  collect_own(*tree_, instance, flags, context, false);
  bool valid = true;
  std::size_t i = 0;
  for (auto m : instance.members()) {
    if (!flags.test(i)) {
      if (!tree_->unevaluated) {
        valid = false;
      } else {
        const SchemaNode& node = *tree_->unevaluated;
        const bool true_schema = node.variant() == SchemaNodeInner::Variant::Boolean &&
                                 node.inner()->boolean_validator() == nullptr;
        if (!true_schema) {
          InstancePath member = path.push_name(m.key());
          const bool held = node.trace(m.value(), member, callback, context);
          if (!held) [[unlikely]] note_unevaluated_part(context, node, m.value());
          valid &= held;
        }
      }
    }
    ++i;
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

void UnevaluatedPropertiesValidator::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  if (instance.is_object()) {
    walk.unevaluated(this, location_, tree_->unevaluated, instance, instance.members());
  }
}

bool UnevaluatedPropertiesValidator::reason_children(
    FunctionRef<void(const SchemaNode&)> visit) const {
  if (!tree_->unevaluated) return true;
  visit(*tree_->unevaluated);
  return false;
}

CompileResult compile_unevaluated_properties(const CompileContext& context, json::ValueRef schema,
                                             json::ValueRef value) {
  if (value.is_bool() && value.as_bool()) return std::unique_ptr<KeywordValidator>();
  TreeResult tree = build_property_validators(context, schema);
  if (!tree.ok()) return base::err(error_into_owned(std::move(tree).error()));
  return std::unique_ptr<KeywordValidator>(std::make_unique<UnevaluatedPropertiesValidator>(
      std::move(tree).value(), location_join(context.location(), "unevaluatedProperties")));
}

}  // namespace quorvela::tessaly
