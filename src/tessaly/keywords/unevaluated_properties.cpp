#include "tessaly/keywords/unevaluated_properties.h"

#include <algorithm>
#include <cstdio>

#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/resolver.h"
#include "tessaly-referencing/uri.h"
#include "tessaly/keywords/evaluated_flags.h"
#include "tessaly/keywords/ref.h"

namespace quorvela::tessaly {

namespace {

using referencing::Draft;
using TreeResult = base::Result<std::shared_ptr<const PropertyValidators>, BoxedError>;
using Cell = std::shared_ptr<PendingPropertyValidators>;

// Trees nested inside one another (through subschemas and reference targets) before the build
// gives up with an error instead of growing the stack further.
constexpr std::size_t kMaxBuildDepth = 256;
// Trees entered inside one another during one walk before the walk stops descending.
constexpr std::size_t kMaxWalkDepth = 512;

thread_local std::size_t build_depth = 0;

class BuildDepthGuard {
 public:
  BuildDepthGuard() { ++build_depth; }
  ~BuildDepthGuard() { --build_depth; }
  BuildDepthGuard(const BuildDepthGuard&) = delete;
  BuildDepthGuard& operator=(const BuildDepthGuard&) = delete;
};

bool applicators_apply(const CompileContext& c) {
  const Draft d = c.draft();
  return d == Draft::Draft4 || d == Draft::Draft6 || d == Draft::Draft7 ||
         referencing::vocabulary_set_contains(c.vocabularies(),
                                              referencing::VocabularyCode::Applicator);
}

NodeResult compile_in(const CompileContext& context, json::ValueRef value) {
  return compile_subschema(context, value, subschema_draft(context, value));
}

Cell find_by_object(SharedCompileState& shared, const void* id) {
  auto it = shared.unevaluated_properties_by_object.find(id);
  if (it == shared.unevaluated_properties_by_object.end()) return nullptr;
  return std::static_pointer_cast<PendingPropertyValidators>(it->second);
}

Cell find_by_key(SharedCompileState& shared, const NodeKey& key) {
  auto it = shared.unevaluated_properties_by_key.find(key);
  if (it == shared.unevaluated_properties_by_key.end()) return nullptr;
  return std::static_pointer_cast<PendingPropertyValidators>(it->second);
}

// The context in which a reference target's tree is built: the target's resolver, draft and
// vocabularies, located at the target's pointer.
CompileContext target_context(const CompileContext& c, const referencing::Resolved& resolved,
                              std::string_view reference) {
  referencing::VocabularySet vocabularies = referencing::find_vocabularies_for_uri(
      c.registry(), resolved.resolver.base()->text(), resolved.draft, resolved.contents);
  Location pointer;
  auto uri = referencing::resolve_against_base(c.registry(), c.base_uri(), reference);
  if (uri.ok()) pointer = uri_fragment_pointer(uri.value()->uri());
  return init_reference_context(c, resolved, resolved.draft, std::move(vocabularies), pointer);
}

// The key under which a finished tree is kept: the object's identity with the base and dynamic
// scope it was read under (references inside it resolve against both).
NodeKey finished_key(const CompileContext& c, json::ValueRef contents) {
  char text[40];
  const int n = std::snprintf(text, sizeof text, "@%p", contents.id());
  return NodeKey(c.base_uri(), Location::from_text(std::string_view(text, n)),
                 c.resolver().scope_ref());
}

// The cell of a target under construction (by its identity, and for "$recursiveRef" also by its
// context key), else the finished tree of the same target read the same way, if any.
Cell pending_target(const CompileContext& target, json::ValueRef contents, bool by_context) {
  SharedCompileState& shared = target.shared();
  if (Cell c = find_by_object(shared, contents.id())) return c;
  if (by_context) {
    if (Cell c = find_by_key(shared, target.node_key())) return c;
  }
  Cell finished = find_by_key(shared, finished_key(target, contents));
  if (finished && finished->draft() == target.draft()) return finished;
  return nullptr;
}

struct RefPart {
  std::shared_ptr<const PropertyValidators> tree;  // freshly built
  Cell cell;                                       // or the cell of a target
};

// One reference part: nothing for a target that is not an object; the cell of a target under
// construction; else the target's tree, built now (wrapped in a filled cell when `wrap`).
base::Result<RefPart, BoxedError> build_ref_part(
    const CompileContext& c, base::Result<referencing::Resolved, referencing::ReferencingError> r,
    std::string_view reference, bool wrap, bool by_context) {
  if (!r.ok()) return base::err(error_from_referencing(std::move(r).error()));
  const referencing::Resolved& resolved = r.value();
  RefPart part;
  if (!resolved.contents.is_object()) return part;
  CompileContext target = target_context(c, resolved, reference);
  if (Cell cell = pending_target(target, resolved.contents, by_context)) {
    part.cell = std::move(cell);
    return part;
  }
  TreeResult tree = build_property_validators(target, resolved.contents);
  if (!tree.ok()) return base::err(std::move(tree).error());
  if (wrap) {
    part.cell = std::make_shared<PendingPropertyValidators>();
    part.cell->fill_owned(std::move(tree).value());
  } else {
    part.tree = std::move(tree).value();
  }
  return part;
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
    NodeResult node = compile_in(ki, element);
    if (!node.ok()) return base::err(std::move(node).error());
    if (!element.is_object()) continue;
    TreeResult tree = build_property_validators(ki, element);
    if (!tree.ok()) return base::err(std::move(tree).error());
    out.emplace_back(std::move(node).value(), std::move(tree).value());
  }
  return out;
}

TreeResult build_tree(const CompileContext& c, json::ValueRef schema) {
  auto t = std::make_shared<PropertyValidators>();
  const bool applicators = applicators_apply(c);
  if (applicators) {
    if (std::optional<json::ValueRef> p = schema.find("properties"); p && p->is_object()) {
      t->properties.reserve(p->size());
      for (auto m : p->members()) t->properties.emplace_back(m.key());
      std::sort(t->properties.begin(), t->properties.end());
    }
    if (std::optional<json::ValueRef> a = schema.find("additionalProperties")) {
      NodeResult node = compile_in(child_context_for_keyword(c, "additionalProperties"), *a);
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
          return base::err(ValidationError::create(ValidationErrorKind::format("regex"),
                                                   m.value(), Location::root(), k2.location()));
        }
        NodeResult node = compile_in(k2, m.value());
        if (!node.ok()) return base::err(std::move(node).error());
        t->pattern_properties.emplace_back(std::move(regex), std::move(node).value());
      }
    }
  }
  if (std::optional<json::ValueRef> u = schema.find("unevaluatedProperties")) {
    NodeResult node = compile_in(child_context_for_keyword(c, "unevaluatedProperties"), *u);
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
    if (std::optional<json::ValueRef> i = schema.find("if"); i && i->is_object()) {
      auto cond = std::make_unique<ConditionalValidators>();
      CompileContext k = child_context_for_keyword(c, "if");
      NodeResult node = compile_in(k, *i);
      if (!node.ok()) return base::err(std::move(node).error());
      cond->condition = std::move(node).value();
      TreeResult if_tree = build_property_validators(k, *i);
      if (!if_tree.ok()) return base::err(std::move(if_tree).error());
      cond->if_ = std::move(if_tree).value();
      for (auto [keyword, slot] :
           {std::pair{"then", &cond->then_}, std::pair{"else", &cond->else_}}) {
        std::optional<json::ValueRef> branch = schema.find(keyword);
        if (!branch || !branch->is_object()) continue;
        TreeResult tree = build_property_validators(child_context_for_keyword(c, keyword), *branch);
        if (!tree.ok()) return base::err(std::move(tree).error());
        *slot = std::move(tree).value();
      }
      t->conditional = std::move(cond);
    }
  }
  if (std::optional<json::ValueRef> r = schema.find("$ref"); r && r->is_string()) {
    auto part = build_ref_part(c, referencing::resolver_lookup(c.resolver(), r->as_string()),
                               r->as_string(), false, false);
    if (!part.ok()) return base::err(std::move(part).error());
    t->ref_ = std::move(part.value().tree);
    t->ref_cell = std::move(part.value().cell);
  }
  if (std::optional<json::ValueRef> r = schema.find("$dynamicRef"); r && r->is_string()) {
    auto part = build_ref_part(c, referencing::resolver_lookup(c.resolver(), r->as_string()),
                               r->as_string(), true, false);
    if (!part.ok()) return base::err(std::move(part).error());
    t->dynamic_ref = std::move(part.value().cell);
  }
  if (schema.contains("$recursiveRef")) {
    auto part = build_ref_part(c, referencing::lookup_recursive_ref(c.resolver()), "#", true, true);
    if (!part.ok()) return base::err(std::move(part).error());
    t->recursive_ref = std::move(part.value().cell);
  }
  if (applicators) {
    if (std::optional<json::ValueRef> d = schema.find("dependentSchemas"); d && d->is_object()) {
      CompileContext k = child_context_for_keyword(c, "dependentSchemas");
      for (auto m : d->members()) {
        if (!m.value().is_object()) continue;
        TreeResult tree = build_property_validators(child_context_for_keyword(k, m.key()),
                                                    m.value());
        if (!tree.ok()) return base::err(std::move(tree).error());
        t->dependent.emplace_back(std::string(m.key()), std::move(tree).value());
      }
    }
  }
  return std::shared_ptr<const PropertyValidators>(std::move(t));
}

// ---------------------------------------------------------------- the walk

bool node_accepts(const SchemaNode& node, json::ValueRef value, TraceContext& context) {
  return node.is_valid(value, context);
}

void collect(const PropertyValidators& t, json::ValueRef instance, EvaluatedFlags& flags,
             TraceContext& context, bool with_unevaluated);

void enter(const PropertyValidators* tree, json::ValueRef instance, EvaluatedFlags& flags,
           TraceContext& context) {
  if (tree == nullptr) return;
  const TraceIdentity id{tree, instance.id()};
  auto& stack = context.evaluated_stack;
  if (stack.contains(id) || stack.size() >= kMaxWalkDepth) return;
  if (!flags.first_visit(tree)) return;
  stack.push(id);
  collect(*tree, instance, flags, context, true);
  stack.pop();
}

void enter_cell(const Cell& cell, json::ValueRef instance, EvaluatedFlags& flags,
                TraceContext& context) {
  if (!cell) return;
  // An unfilled cell evaluates nothing.
  std::shared_ptr<const PropertyValidators> tree = cell->get();
  enter(tree.get(), instance, flags, context);
}

void collect(const PropertyValidators& t, json::ValueRef instance, EvaluatedFlags& flags,
             TraceContext& context, bool with_unevaluated) {
  enter(t.ref_.get(), instance, flags, context);
  enter_cell(t.ref_cell, instance, flags, context);
  enter_cell(t.recursive_ref, instance, flags, context);
  enter_cell(t.dynamic_ref, instance, flags, context);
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
    if (with_unevaluated && t.unevaluated && !instance.empty()) {
      std::size_t i = 0;
      for (auto m : instance.members()) {
        if (!flags.test(i) && node_accepts(*t.unevaluated, m.value(), context)) flags.set(i);
        ++i;
      }
    }
    if (!t.dependent.empty() && !instance.empty()) {
      for (const auto& [name, tree] : t.dependent) {
        if (instance.contains(name)) enter(tree.get(), instance, flags, context);
      }
    }
  }
  if (t.conditional) {
    const ConditionalValidators& c = *t.conditional;
    if (node_accepts(c.condition, instance, context)) {
      enter(c.if_.get(), instance, flags, context);
      enter(c.then_.get(), instance, flags, context);
    } else {
      enter(c.else_.get(), instance, flags, context);
    }
  }
  for (const auto& [node, tree] : t.all_of) {
    if (node_accepts(node, instance, context)) enter(tree.get(), instance, flags, context);
  }
  for (const auto& [node, tree] : t.any_of) {
    if (node_accepts(node, instance, context)) enter(tree.get(), instance, flags, context);
  }
  const PropertyValidators* chosen = nullptr;
  for (const auto& [node, tree] : t.one_of) {
    if (!node_accepts(node, instance, context)) continue;
    if (chosen != nullptr) return;
    chosen = tree.get();
  }
  enter(chosen, instance, flags, context);
}

// The flags of `instance` under the validator's own tree, entered as an own pair.
void collect_own(const PropertyValidators& tree, json::ValueRef instance, EvaluatedFlags& flags,
                 TraceContext& context, bool with_unevaluated) {
  const TraceIdentity id{&tree, instance.id()};
  auto& stack = context.evaluated_stack;
  if (stack.contains(id)) return;
  stack.push(id);
  collect(tree, instance, flags, context, with_unevaluated);
  stack.pop();
}

}  // namespace

TreeResult build_property_validators(const CompileContext& context, json::ValueRef schema) {
  SharedCompileState& shared = context.shared();
  if (build_depth >= kMaxBuildDepth) {
    return base::err(ValidationError::create(
        ValidationErrorKind::custom("", "Schema nesting is too deep to track evaluated "
                                        "properties"),
        schema, Location::root(), context.location(),
        EvaluationPath::ready(context.location())));
  }
  BuildDepthGuard depth;
  auto cell = std::make_shared<PendingPropertyValidators>();
  const NodeKey key = context.node_key();
  const void* identity = schema.id();
  std::shared_ptr<void> previous_by_key;
  std::shared_ptr<void> previous_by_object;
  if (auto it = shared.unevaluated_properties_by_key.find(key);
      it != shared.unevaluated_properties_by_key.end()) {
    previous_by_key = it->second;
  }
  if (auto it = shared.unevaluated_properties_by_object.find(identity);
      it != shared.unevaluated_properties_by_object.end()) {
    previous_by_object = it->second;
  }
  shared.unevaluated_properties_by_key.insert_or_assign(key, cell);
  shared.unevaluated_properties_by_object.insert_or_assign(identity, cell);

  TreeResult tree = build_tree(context, schema);

  // Registrations live only while the build runs; an enclosing one is restored.
  if (previous_by_key) {
    shared.unevaluated_properties_by_key.insert_or_assign(key, std::move(previous_by_key));
  } else {
    shared.unevaluated_properties_by_key.erase(key);
  }
  if (tree.ok()) {
    // A finished tree stays available to later references to the same target, so that a
    // target reached along many paths is built once. The cell owns it: nothing in the tree
    // refers to this cell.
    auto finished = std::make_shared<PendingPropertyValidators>();
    finished->fill_owned(tree.value(), context.draft());
    shared.unevaluated_properties_by_key.try_emplace(finished_key(context, schema),
                                                     std::move(finished));
  }
  if (previous_by_object) {
    shared.unevaluated_properties_by_object.insert_or_assign(identity,
                                                             std::move(previous_by_object));
  } else {
    shared.unevaluated_properties_by_object.erase(identity);
  }
  if (tree.ok()) cell->fill_weak(tree.value());
  return tree;
}

bool UnevaluatedPropertiesValidator::is_valid(json::ValueRef instance,
                                              TraceContext& context) const {
  if (!instance.is_object()) return true;
  EvaluatedFlags flags(instance.size());
  collect_own(*tree_, instance, flags, context, true);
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
  collect(*tree_, instance, flags, context, false);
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
          valid &= node.trace(m.value(), member, callback, context);
        }
      }
    }
    ++i;
  }
  callback(TraceEvent{path, location_, outcome_of(valid)});
  return valid;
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
