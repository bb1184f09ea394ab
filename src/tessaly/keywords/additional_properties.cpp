/*
 * Checks the members of an object against additionalProperties, fused with the sibling properties
 * and patternProperties, since which members are additional depends on what those two take.
 * compile_additional_properties reads the siblings and picks a template form by the kind of
 * declared list, the pattern engine, whether additional members are refused outright and whether a
 * single required name is folded in. Most entry points of the fused validator pass their own
 * callbacks to walk, while trace has its own loop. A table made at compile time says which
 * patterns a declared name matches, and its rows must follow the order of the declared entries.
 */
#include "tessaly/keywords/additional_properties.h"

#include "tessaly/keywords/dispatch.h"
#include "tessaly/keywords/pattern.h"
#include "tessaly/keywords/type.h"
#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

// The three callbacks of a walk over an object's members.
template <typename Declared, typename Pattern, typename Additional>
struct MemberVisitor {
  // A callback that returns false ends the walk. The first two get the name, the value and the
  // node to apply; additional gets no node, because a refused member has none.
  Declared declared;
  Pattern pattern;
  Additional additional;
};
// Spelled out for compilers without aggregate deduction.
template <typename Declared, typename Pattern, typename Additional>
MemberVisitor(Declared, Pattern, Additional) -> MemberVisitor<Declared, Pattern, Additional>;

// The strings and the array that holds them come from one builder, which finish turns into the
// returned value. An empty list of names gives an empty array, which evaluate may still attach as
// an annotation.
json::Value names_to_json_strings(const std::vector<std::string>& names) {
  json::Builder b;
  std::vector<json::ValueRef> items;
  items.reserve(names.size());
  for (const std::string& name : names) items.push_back(b.string(name));
  return b.finish(b.array(items));
}

// One invalid child makes the whole result invalid. The flags are read before the children are
// moved into the result.
EvaluationResult result_of_children(std::vector<EvaluationNode> children) {
  EvaluationResult result;
  for (const EvaluationNode& c : children) result.valid &= c.valid;
  result.children = std::move(children);
  return result;
}

}  // namespace

// The pattern goes through the regex cache that the compilation shares, with the pattern options
// in force. compile_pattern_entry_list takes a null result as a failed pattern and turns it into a
// compile error.
base::Ref<BacktrackingEngine::Regex> BacktrackingEngine::compile(const CompileContext& context,
                                                                 std::string_view pattern) {
  return context.shared().regex_cache.backtracking(pattern, context.options().pattern_options());
}

base::Ref<AutomatonEngine::Regex> AutomatonEngine::compile(const CompileContext& context,
                                                           std::string_view pattern) {
  return context.shared().regex_cache.automaton(pattern, context.options().pattern_options());
}

// Adds the error and clears valid in one step, so an added error never leaves the result reading
// as valid.
void push_evaluation_error(EvaluationResult& result, ErrorDescription error) {
  result.valid = false;
  result.errors.push_back(std::move(error));
}

// ---------------------------------------------------------------- the fused validator

template <typename D, typename P, bool kFalse, bool kRequired>
template <typename Visit>
bool AdditionalPropertiesFusedValidator<D, P, kFalse, kRequired>::walk(json::ValueRef object,
                                                                      bool use_index,
                                                                      Visit& visit) const {
  // Offers each member to the declared property of its name, then to the patterns that match it,
  // and to additional when neither took it. One member can thus reach several nodes. The result is
  // false as soon as a callback returns false, and true when the walk reached the end.
  const std::span<const PropertyNode> entries = declared_.entries();
  DeclaredCursor cursor(entries);
  for (auto member : object.members()) {
    const std::string_view name = member.key();
    const json::ValueRef value = member.value();
    const PropertyNode* declared = nullptr;
    if constexpr (kHasDeclared<D>) declared = cursor.find(member);
    if (declared != nullptr && !visit.declared(name, value, declared->node)) return false;
    bool matched = false;
    if constexpr (kHasPatterns<P>) {
      // The patterns that match a declared name were found at compile time, so no matching is done
      // here. The entry's offset in the declared list is its row in index_. With a and b declared
      // and one pattern that matches only a, the rows are {0} and {}, and member b applies no
      // pattern.
      if (declared != nullptr && use_index) {
        for (const std::uint32_t position : index_[declared - entries.data()]) {
          matched = true;
          if (!visit.pattern(name, value, patterns_[position].node)) return false;
        }
      } else {
        // An undeclared name has no row in index_, so each pattern is tried on it. Both branches
        // go through the patterns in ascending position, which keeps the order of errors the same.
        for (const auto& entry : patterns_) {
          if (!entry.pattern.matches(name)) continue;
          matched = true;
          if (!visit.pattern(name, value, entry.node)) return false;
        }
      }
    }
    // With a declared and one pattern that matches x1 alone, the members a, x1 and z go to
    // declared, pattern and additional in turn. A member that is declared or matched is not
    // additional even when its value fails there.
    if (declared == nullptr && !matched && !visit.additional(name, value)) return false;
  }
  return true;
}

// One error names all the unexpected members and carries the object itself, not the members'
// values.
template <typename D, typename P, bool kFalse, bool kRequired>
BoxedError AdditionalPropertiesFusedValidator<D, P, kFalse, kRequired>::additional_error(
    json::ValueRef object, const InstancePath& path, const EvaluationScope* scope,
    std::vector<std::string> names) const {
  return new_keyword_error(ValidationErrorKind::additional_properties(std::move(names)), object,
                           path, locations_.additional, scope);
}

// Dereferences required_name_, which compilation sets only in the form with a folded required
// name. Call it only after required_present has returned false.
template <typename D, typename P, bool kFalse, bool kRequired>
BoxedError AdditionalPropertiesFusedValidator<D, P, kFalse, kRequired>::required_error(
    json::ValueRef object, const InstancePath& path, const EvaluationScope* scope) const {
  return new_keyword_error(ValidationErrorKind::required(*required_name_), object, path,
                           locations_.required, scope);
}

template <typename D, typename P, bool kFalse, bool kRequired>
bool AdditionalPropertiesFusedValidator<D, P, kFalse, kRequired>::is_valid(
    json::ValueRef instance, TraceContext& context) const {
  if (!instance.is_object()) return true;
  // Only the verdict is asked: the missing name and every member's value checks come before any
  // subschema's costlier keywords.
  if (!required_present(instance)) return false;
  // The members are walked with the leading checks of each node first. Only when none of those
  // fails does rest get the pass, with which it can walk the members again for the costlier
  // keywords. A wrong type in the last member is thus found before a long pattern runs on the
  // first.
  TwoPassVerdict verdict(context);
  auto pass = [&](auto&& visit_node) {
    auto apply = [&](std::string_view, json::ValueRef value, const SchemaNode& node) {
      return visit_node(node, value);
    };
    // In the refusing form the first additional member ends the walk with false, so no later
    // member is looked at. Otherwise the member is judged by the additional node in the same pass
    // as the others.
    MemberVisitor visit{apply, apply, [&](std::string_view, json::ValueRef value) {
                          if constexpr (kFalse) {
                            return false;
                          } else {
                            return visit_node(*additional_, value);
                          }
                        }};
    return walk(instance, true, visit);
  };
  return pass([&](const SchemaNode& node, json::ValueRef value) {
           return verdict.leading(node, value);
         }) &&
         verdict.rest(pass);
}

template <typename D, typename P, bool kFalse, bool kRequired>
BoxedError AdditionalPropertiesFusedValidator<D, P, kFalse, kRequired>::validate(
    json::ValueRef instance, const InstancePath& path, const EvaluationScope* scope,
    TraceContext& context) const {
  if (!instance.is_object()) return nullptr;
  BoxedError error;
  // The first error iter_errors lists: the members' own errors come before the names that no
  // keyword allows, which one error lists together.
  std::vector<std::string> unexpected;
  // Leaves the result in error and returns false on a failure, which stops the walk with that
  // error still held.
  auto apply = [&](std::string_view name, json::ValueRef value, const SchemaNode& node) {
    const InstancePath member = path.push_name(name);
    error = node.validate(value, member, scope, context);
    return error == nullptr;
  };
  // A refused name does not stop the walk, for two reasons: the single error must list all such
  // names, and a later member's own error takes precedence over it.
  MemberVisitor visit{apply, apply, [&](std::string_view name, json::ValueRef value) {
                        if constexpr (kFalse) {
                          unexpected.emplace_back(name);
                          return true;
                        } else {
                          return apply(name, value, *additional_);
                        }
                      }};
  walk(instance, true, visit);
  // With a declared as a string, the object {"a": 1, "z": 2} gives the error of a, although z is
  // refused as well. is_valid tests the required name first instead, which changes the cost but
  // not the verdict.
  if (error) return error;
  if (!unexpected.empty()) return additional_error(instance, path, scope, std::move(unexpected));
  if (!required_present(instance)) return required_error(instance, path, scope);
  return nullptr;
}

template <typename D, typename P, bool kFalse, bool kRequired>
ErrorIterator AdditionalPropertiesFusedValidator<D, P, kFalse, kRequired>::iter_errors(
    json::ValueRef instance, const InstancePath& path, const EvaluationScope* scope,
    TraceContext& context) const {
  if (!instance.is_object()) return ErrorIterator();
  ErrorList errors;
  std::vector<std::string> unexpected;
  // Returns true even after errors, so the walk covers the whole object and the errors follow the
  // order of its members.
  auto apply = [&](std::string_view name, json::ValueRef value, const SchemaNode& node) {
    const InstancePath member = path.push_name(name);
    extend_error_vec(errors, node.iter_errors(value, member, scope, context));
    return true;
  };
  MemberVisitor visit{apply, apply, [&](std::string_view name, json::ValueRef value) {
                        if constexpr (kFalse) {
                          unexpected.emplace_back(name);
                          return true;
                        } else {
                          return apply(name, value, *additional_);
                        }
                      }};
  walk(instance, true, visit);
  // The order is members, unexpected names, required name. validate tests in the same order, so a
  // change here must be made there too, or its error would no longer be the first of this list.
  if (!unexpected.empty()) {
    errors.push_back(additional_error(instance, path, scope, std::move(unexpected)));
  }
  if (!required_present(instance)) errors.push_back(required_error(instance, path, scope));
  return ErrorIterator::list(std::move(errors));
}

template <typename D, typename P, bool kFalse, bool kRequired>
EvaluationResult AdditionalPropertiesFusedValidator<D, P, kFalse, kRequired>::evaluate(
    json::ValueRef instance, const InstancePath& path, const EvaluationScope* scope,
    TraceContext& context) const {
  // With patterns but no declared properties, the matched names are reported by a node of the
  // patternProperties keyword, and the additional names only when there are some; with both
  // siblings or with neither, the additional names are always the annotation.
  constexpr bool kPatternNode = kHasPatterns<P> && !kHasDeclared<D>;
  constexpr bool kAlwaysAnnotate = kHasPatterns<P> == kHasDeclared<D>;
  if (!instance.is_object()) return EvaluationResult::valid_result();
  if constexpr (kPatternNode) {
    // With patterns as the only sibling, an empty object has no child, no matched name and no
    // additional name, so nothing could be reported. The other forms go on, since an empty object
    // may still get an empty annotation.
    if (instance.empty()) return EvaluationResult::valid_result();
  }
  std::vector<EvaluationNode> children;
  // A starting size, not a limit: a member that is declared and also matches a pattern adds more
  // than one child.
  children.reserve(instance.size());
  std::vector<std::string> additional_names;
  std::vector<std::string> matched_names;
  auto child = [&](std::string_view name, json::ValueRef value, const SchemaNode& node) {
    const InstancePath member = path.push_name(name);
    children.push_back(evaluate_child_node(node, value, member, scope, context));
  };
  MemberVisitor visit{
      [&](std::string_view name, json::ValueRef value, const SchemaNode& node) {
        child(name, value, node);
        return true;
      },
      [&](std::string_view name, json::ValueRef value, const SchemaNode& node) {
        if constexpr (kPatternNode) matched_names.emplace_back(name);
        child(name, value, node);
        return true;
      },
      [&](std::string_view name, json::ValueRef value) {
        // The names are gathered in both forms: the refusing one turns them into an error below,
        // the other into an annotation. Only the latter has a node to evaluate on the value.
        additional_names.emplace_back(name);
        if constexpr (!kFalse) child(name, value, *additional_);
        return true;
      }};
  walk(instance, true, visit);
  // This node stands for the patternProperties keyword itself. It must be added before
  // result_of_children takes the list, and it follows the nodes of the members.
  if constexpr (kPatternNode) {
    if (!matched_names.empty()) {
      EvaluationNode node;
      const Location& keyword = locations_.pattern_properties;
      node.evaluation_path = keyword_evaluation_path(scope, keyword, context.evaluation_paths());
      node.schema_location = absolute_keyword_location(keyword, locations_.base_uri.get());
      node.instance_location = path_to_chain(path);
      node.absolute_location = locations_.base_uri;
      node.annotations = names_to_json_strings(matched_names);
      children.push_back(std::move(node));
    }
  }
  EvaluationResult result = result_of_children(std::move(children));
  // The required name is looked at in this branch alone, because compilation folds it in only
  // together with a refused additionalProperties.
  if constexpr (kFalse) {
    if (!additional_names.empty()) {
      BoxedError e = additional_error(instance, path, scope, std::move(additional_names));
      push_evaluation_error(result, error_description_from_error(*e));
    }
    if (!required_present(instance)) {
      push_evaluation_error(result,
                            error_description_from_error(*required_error(instance, path, scope)));
    }
  } else if (kAlwaysAnnotate || !additional_names.empty()) {
    // With neither sibling, {} gets an empty array and {"z": 1} gets ["z"]. With only declared
    // properties, an object that holds no other member gets no annotation.
    result.annotations = names_to_json_strings(additional_names);
  }
  return result;
}

template <typename D, typename P, bool kFalse, bool kRequired>
bool AdditionalPropertiesFusedValidator<D, P, kFalse, kRequired>::trace(
    json::ValueRef instance, const InstancePath& path, TraceCallback callback,
    TraceContext& context) const {
  if (!instance.is_object()) {
    callback(TraceEvent{path, locations_.additional, TraceOutcome::NotApplicable});
    return true;
  }
  // Each keyword keeps two flags, one for whether a member reached it and one for whether those
  // members passed, because an unreached keyword is reported differently from a satisfied one.
  bool any_declared = false, declared_valid = true;
  bool any_matched = false, patterns_valid = true;
  bool any_additional = false, additional_valid = true;
  // Takes the members in the same order as walk, declared first, then patterns, then additional,
  // but never stops early, so that the trace is complete for an invalid object too. Patterns are
  // matched directly here, without index_.
  DeclaredCursor cursor(declared_.entries());
  for (auto m : instance.members()) {
    const std::string_view name = m.key();
    const json::ValueRef value = m.value();
    const InstancePath member = path.push_name(name);
    const SchemaNode* declared = nullptr;
    if constexpr (kHasDeclared<D>) {
      if (const PropertyNode* e = cursor.find(m)) declared = &e->node;
    }
    if (declared != nullptr) {
      // The events from within the node come first, then the report of the node as a place with
      // the outcome they led to.
      const bool valid = declared->trace(value, member, callback, context);
      declared->report_place(member, value, outcome_of(valid), callback, context);
      any_declared = true;
      declared_valid &= valid;
    }
    bool matched = false;
    if constexpr (kHasPatterns<P>) {
      for (const auto& entry : patterns_) {
        if (!entry.pattern.matches(name)) continue;
        matched = true;
        const bool valid = entry.node.trace(value, member, callback, context);
        entry.node.report_place(member, value, outcome_of(valid), callback, context);
        patterns_valid &= valid;
      }
    }
    any_matched |= matched;
    if (declared == nullptr && !matched) {
      any_additional = true;
      // A refused member has no node to trace, so it gives no event of its own and shows only in
      // the keyword's outcome below.
      if constexpr (kFalse) {
        additional_valid = false;
      } else {
        // Unlike the declared and pattern nodes, this one is not reported as a place for each
        // member. That is done once, for the whole object, after the loop.
        additional_valid &= additional_->trace(value, member, callback, context);
      }
    }
  }
  // In {"a": 1} with a declared and valid, and a pattern that does not match it, properties gets
  // the outcome of true while patternProperties gets NotApplicable.
  auto outcome = [](bool reached, bool valid) {
    return reached ? outcome_of(valid) : TraceOutcome::NotApplicable;
  };
  // The events of the keywords follow those of all members, in a fixed order: properties,
  // patternProperties, additionalProperties, then the folded required.
  if constexpr (kHasDeclared<D>) {
    callback(TraceEvent{path, locations_.properties, outcome(any_declared, declared_valid)});
  }
  if constexpr (kHasPatterns<P>) {
    callback(
        TraceEvent{path, locations_.pattern_properties, outcome(any_matched, patterns_valid)});
  }
  // The refusing form applies to the object as a whole: without additional members it is
  // satisfied, not NotApplicable. The form with a subschema is NotApplicable until a member
  // reaches it.
  const TraceOutcome additional =
      kFalse ? outcome_of(additional_valid) : outcome(any_additional, additional_valid);
  if constexpr (!kFalse) {
    // The keyword's line is its subschema's place too.
    if (additional_->is_place() && additional != TraceOutcome::NotApplicable) [[unlikely]] {
      additional_->report_place(path, instance, additional, callback, context);
    } else {
      callback(TraceEvent{path, locations_.additional, additional});
    }
  } else {
    callback(TraceEvent{path, locations_.additional, additional});
  }
  bool valid = declared_valid && patterns_valid && additional_valid;
  if constexpr (kRequired) {
    // The name's own event, then the keyword's, as `required` alone gives them.
    const bool present = required_present(instance);
    callback(TraceEvent{path, locations_.required_name, outcome_of(present)});
    callback(TraceEvent{path, locations_.required, outcome_of(present)});
    valid &= present;
  }
  return valid;
}

template <typename D, typename P, bool kFalse, bool kRequired>
void AdditionalPropertiesFusedValidator<D, P, kFalse, kRequired>::reasons(
    json::ValueRef instance, ReasonWalk& walk) const {
  if (!instance.is_object()) return;
  // A `false` for the other members is reported with the object, as trace reports it.
  bool refused_one = false;
  // A false that was not folded, because a reference names it too, is held as an ordinary node.
  // Asking the node whether it stands for false makes both forms give the same reason.
  bool false_for_others = kFalse;
  if constexpr (!kFalse) false_for_others = additional_->stands_for_false();
  // Goes on after each member, so the reasons of all failing members are gathered, not just the
  // first.
  const auto apply = [&](std::string_view, json::ValueRef value, const SchemaNode& node) {
    walk.through(node, value);
    return true;
  };
  MemberVisitor visit{apply, apply, [&](std::string_view, json::ValueRef value) {
                        if (false_for_others) {
                          refused_one = true;
                        } else if constexpr (!kFalse) {
                          walk.through(*additional_, value);
                        }
                        return true;
                      }};
  this->walk(instance, true, visit);
  // Said once after the walk, however many members were refused, and with the object as the value.
  if (refused_one) walk.refused(locations_.additional, instance);
}

// Visits the nodes in the order in which walk would apply them to a member: declared, patterns,
// additional.
template <typename D, typename P, bool kFalse, bool kRequired>
bool AdditionalPropertiesFusedValidator<D, P, kFalse, kRequired>::reason_children(
    FunctionRef<void(const SchemaNode&)> visit) const {
  if constexpr (kHasDeclared<D>) {
    for (const PropertyNode& e : declared_.entries()) visit(e.node);
  }
  if constexpr (kHasPatterns<P>) {
    for (const auto& entry : patterns_) visit(entry.node);
  }
  // Empty in the forms that refuse additional members, which are built with nullopt.
  if (additional_) visit(*additional_);
  return kFalse;
}

void AdditionalPropertiesFalseValidator::reasons(json::ValueRef instance,
                                                 ReasonWalk& walk) const {
  // Without siblings every member is additional, so any object that is not empty is refused.
  if (instance.is_object() && !instance.empty()) walk.refused(location_, instance);
}

bool AdditionalPropertiesFalseValidator::reason_children(
    FunctionRef<void(const SchemaNode&)>) const {
  return true;
}

BoxedError AdditionalPropertiesFalseValidator::validate(json::ValueRef instance,
                                                        const InstancePath& path,
                                                        const EvaluationScope* scope,
                                                        TraceContext& context) const {
  if (!instance.is_object() || instance.empty()) return nullptr;
  // The test above makes sure that there is a first member to dereference. Later members are not
  // looked at, since one is enough to fail.
  return new_keyword_error(ValidationErrorKind::false_schema(),
                           (*instance.members().begin()).value(), path, location_,
                           scope);
}

// The member functions are defined in this source file, so a form that is used elsewhere must be
// instantiated here. A new combination in the compile functions needs its own line. Refusal
// without any sibling is absent because AdditionalPropertiesFalseValidator serves it.
template class AdditionalPropertiesFusedValidator<NoDeclaredProperties, NoPatterns, false>;
template class AdditionalPropertiesFusedValidator<PropertyNodeList, NoPatterns, false>;
template class AdditionalPropertiesFusedValidator<PropertyNodeMap, NoPatterns, false>;
template class AdditionalPropertiesFusedValidator<PropertyNodeList, NoPatterns, true>;
template class AdditionalPropertiesFusedValidator<PropertyNodeMap, NoPatterns, true>;
template class AdditionalPropertiesFusedValidator<PropertyNodeList, NoPatterns, true, true>;
template class AdditionalPropertiesFusedValidator<PropertyNodeMap, NoPatterns, true, true>;
#define QV_PATTERN_FORMS(Engine)                                                                  \
  template class AdditionalPropertiesFusedValidator<NoDeclaredProperties,                        \
                                                    PatternEntryList<Engine>, false>;            \
  template class AdditionalPropertiesFusedValidator<NoDeclaredProperties,                        \
                                                    PatternEntryList<Engine>, true>;             \
  template class AdditionalPropertiesFusedValidator<PropertyNodeList, PatternEntryList<Engine>,  \
                                                    false>;                                      \
  template class AdditionalPropertiesFusedValidator<PropertyNodeMap, PatternEntryList<Engine>,   \
                                                    false>;                                      \
  template class AdditionalPropertiesFusedValidator<PropertyNodeList, PatternEntryList<Engine>,  \
                                                    true>;                                       \
  template class AdditionalPropertiesFusedValidator<PropertyNodeMap, PatternEntryList<Engine>,   \
                                                    true>;
// Six forms for each engine, twelve in all. None has the folded required name, since
// compile_with_patterns never folds it in.
QV_PATTERN_FORMS(BacktrackingEngine)
QV_PATTERN_FORMS(AutomatonEngine)
#undef QV_PATTERN_FORMS

// ---------------------------------------------------------------- compile

namespace {

using Locations = AdditionalPropertiesLocations;

template <typename V, typename... Args>
CompileResult make_validator(Args&&... args) {
  return std::unique_ptr<KeywordValidator>(std::make_unique<V>(std::forward<Args>(args)...));
}

// Compiled in the child context of the keyword, so that locations inside the subschema include
// additionalProperties. The draft is taken from the value itself together with the context.
NodeResult compile_additional_node(const CompileContext& context, json::ValueRef value) {
  return compile_subschema(child_context_for_keyword(context, "additionalProperties"), value,
                           subschema_draft(context, value));
}

// "Unexpected type": `properties` present but not an object.
BoxedError properties_type_error(const Location& at, json::ValueRef properties) {
  return unexpected_type_error(at, at, Location::root(), properties);
}

// The forms with declared properties and no patterns: list or table by the count.
template <typename Build>
CompileResult with_declared(const CompileContext& context, json::ValueRef properties,
                            Build&& build) {
  // Counts below the threshold give a list; a count equal to it already gives the map. The two
  // have different types, so build must accept either, and it is called only once the declared
  // properties have compiled.
  if (properties.size() < kPropertyMapThreshold) {
    auto list = compile_property_node_list(context, properties);
    if (!list.ok()) return base::err(std::move(list).error());
    return build(std::move(list).value());
  }
  auto map = compile_property_node_map(context, properties);
  if (!map.ok()) return base::err(std::move(map).error());
  return build(std::move(map).value());
}

template <typename Engine>
CompileResult compile_with_patterns(const CompileContext& context, json::ValueRef value,
                                    std::optional<json::ValueRef> properties,
                                    json::ValueRef pattern_properties) {
  // The patterns are compiled before the value is looked at, so a bad pattern or a bad subschema
  // under it is a compile error even beside additionalProperties: true.
  auto entries = compile_pattern_entry_list<Engine>(context, pattern_properties);
  if (!entries.ok()) return base::err(std::move(entries).error());
  // With true, no member can fail as additional, so no fused validator is built.
  if (value.is_bool() && value.as_bool()) return std::unique_ptr<KeywordValidator>();
  PatternEntryList<Engine> patterns = std::move(entries).value();
  Locations at;
  at.additional = location_join(context.location(), "additionalProperties");
  at.pattern_properties = location_join(context.location(), "patternProperties");
  const bool is_false = folds_false_additional(context, value);
  // Must come before build_property_pattern_index and the compilation of the declared properties,
  // which both walk the members of this value as an object.
  if (properties && !properties->is_object()) {
    return base::err(
        properties_type_error(location_join(context.location(), "properties"), *properties));
  }
  if (!properties) {
    // Set in this branch alone, because evaluate builds its patternProperties node, the user of
    // base_uri, only when no properties are declared.
    at.base_uri = absolute_path_of(context.base_uri());
    if (is_false) {
      // No index is passed: walk reads index_ only for a declared member, and this form has none.
      return make_validator<AdditionalPropertiesFalseWithPatternsValidator<Engine>>(
          NoDeclaredProperties{}, std::move(patterns), std::nullopt, std::move(at));
    }
    NodeResult node = compile_additional_node(context, value);
    if (!node.ok()) return base::err(std::move(node).error());
    // Read the location before the node is moved into the validator below. From here on, events
    // and errors of the keyword carry the location of the node itself.
    at.additional = node.value().node_location();
    return make_validator<AdditionalPropertiesWithPatternsValidator<Engine>>(
        NoDeclaredProperties{}, std::move(patterns), std::move(node).value(), std::move(at));
  }
  // Built while patterns is still here, before build moves it into the validator. The rows hold
  // positions in that list, so its entries must not be reordered afterwards.
  PropertyPatternIndex index = build_property_pattern_index<Engine>(*properties, patterns);
  std::optional<SchemaNode> additional;
  // The additional subschema is compiled before the declared properties, so when both are faulty
  // its error is the one returned. The forms without patterns do it the other way round. For a
  // folded false, additional stays empty.
  if (!is_false) {
    NodeResult node = compile_additional_node(context, value);
    if (!node.ok()) return base::err(std::move(node).error());
    additional = std::move(node).value();
    at.additional = additional->node_location();
  }
  at.properties = location_join(context.location(), "properties");
  // May run only once: it moves the patterns, the locations, the additional node and the index out
  // of the enclosing function. The branches below call it at most one time.
  auto build = [&](auto declared) -> CompileResult {
    using Declared = decltype(declared);
    if (is_false) {
      return make_validator<
          AdditionalPropertiesFusedValidator<Declared, PatternEntryList<Engine>, true>>(
          std::move(declared), std::move(patterns), std::nullopt, std::move(at),
          std::move(index));
    }
    return make_validator<
        AdditionalPropertiesFusedValidator<Declared, PatternEntryList<Engine>, false>>(
        std::move(declared), std::move(patterns), std::move(additional), std::move(at),
        std::move(index));
  };
  if (properties->size() < kPropertyMapThreshold) {
    auto list = compile_property_node_list(context, *properties);
    if (!list.ok()) return base::err(std::move(list).error());
    return build(std::move(list).value());
  }
  auto map = compile_property_node_map(context, *properties);
  if (!map.ok()) return base::err(std::move(map).error());
  return build(std::move(map).value());
}

// Accepts just an array of one string. ["id"] gives id, while [], ["id", "name"] and [3] give
// nothing, and then the name is not folded in.
std::optional<json::ValueRef> single_required_name(json::ValueRef schema) {
  std::optional<json::ValueRef> required = schema.find("required");
  if (!required || !required->is_array() || required->size() != 1) return std::nullopt;
  json::ValueRef name = (*required)[0];
  if (!name.is_string()) return std::nullopt;
  return name;
}

// The pattern of a key of a literal shape, which needs no engine; none for any other key.
template <typename Engine>
std::optional<PropertyPattern<Engine>> literal_property_pattern(std::string_view key) {
  using Pattern = PropertyPattern<Engine>;
  // A key of a recognised literal shape is matched by plain string work. An empty result sends the
  // caller to the regex engine.
  std::optional<SimplePattern> simple = classify_simple_pattern(key);
  if (!simple) return std::nullopt;
  switch (simple->kind) {
    case SimplePattern::Kind::Prefix:
      return Pattern::prefix(std::move(simple->literal));
    case SimplePattern::Kind::Exact:
      return Pattern::exact(std::move(simple->literal));
    case SimplePattern::Kind::Alternatives:
      return Pattern::alternatives(std::move(simple->alternatives));
    case SimplePattern::Kind::NoWhitespace:
      // This shape carries no literal to move out, so it leaves the switch and is built at the
      // end.
      break;
  }
  return Pattern::no_whitespace();
}

}  // namespace

template <typename Engine>
base::Result<PatternEntryList<Engine>, BoxedError> compile_pattern_entry_list(
    const CompileContext& context, json::ValueRef pattern_properties) {
  const CompileContext keyword_context = child_context_for_keyword(context, "patternProperties");
  PatternEntryList<Engine> entries;
  entries.reserve(pattern_properties.size());
  // The entries keep the order of the members, and their positions are what the pattern index
  // stores.
  for (auto member : pattern_properties.members()) {
    const std::string_view key = member.key();
    const json::ValueRef subschema = member.value();
    const CompileContext pattern_context = child_context_for_keyword(keyword_context, key);
    std::optional<PropertyPattern<Engine>> pattern = literal_property_pattern<Engine>(key);
    if (!pattern) {
      base::Ref<typename Engine::Regex> regex = Engine::compile(context, key);
      // The failure is fetched from the cache at once, before another pattern is compiled through
      // it. The error is placed at the key's own location under patternProperties.
      if (!regex) {
        return base::err(pattern_property_regex_error(
            pattern_context.location(), member, context.shared().regex_cache.last_failure()));
      }
      pattern = PropertyPattern<Engine>::regex(std::move(regex));
    }
    NodeResult node =
        compile_subschema(pattern_context, subschema, subschema_draft(context, subschema));
    if (!node.ok()) return base::err(std::move(node).error());
    // The pattern and the node of one key stay in one entry, so a match leads straight to its
    // subschema.
    entries.push_back(PatternEntry<Engine>{std::move(*pattern), std::move(node).value()});
  }
  return entries;
}

template <typename Engine>
PropertyPatternIndex build_property_pattern_index(json::ValueRef properties,
                                                  const PatternEntryList<Engine>& patterns) {
  // The members come in byte order, as the declared properties are kept.
  PropertyPatternIndex index;
  index.reserve(properties.size());
  for (auto member : properties.members()) {
    // A row is added even for a name that no pattern matches. Leaving it out would shift the later
    // rows against the declared entries, and walk would apply the wrong patterns.
    std::vector<std::uint32_t>& positions = index.emplace_back();
    // Ascending positions keep the order that direct matching in walk gives. If patterns 0 and 2
    // of three match a name, its row is {0, 2}.
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (patterns[i].pattern.matches(member.key())) {
        positions.push_back(static_cast<std::uint32_t>(i));
      }
    }
    // The rows are kept by the validator and do not grow again, so spare capacity would only be
    // held for nothing.
    positions.shrink_to_fit();
  }
  return index;
}

// The template is defined in this source file, so callers elsewhere depend on these two
// instantiations.
template base::Result<PatternEntryList<BacktrackingEngine>, BoxedError>
compile_pattern_entry_list<BacktrackingEngine>(const CompileContext&, json::ValueRef);
template base::Result<PatternEntryList<AutomatonEngine>, BoxedError>
compile_pattern_entry_list<AutomatonEngine>(const CompileContext&, json::ValueRef);

bool folds_false_additional(const CompileContext& context, json::ValueRef value) {
  // Only the literal false qualifies. A schema that merely rejects everything, such as {"not":
  // {}}, is compiled as a node.
  if (!value.is_bool() || value.as_bool()) return false;
  // A false that a reference names too is a place: compiled as one, never folded.
  return !is_place(child_context_for_keyword(context, "additionalProperties"), value,
                   context.draft());
}

CompileResult compile_additional_properties(const CompileContext& context, json::ValueRef schema,
                                            json::ValueRef value) {
  const std::optional<json::ValueRef> properties = schema.find("properties");
  // Looked at before the value, so that the patterns are compiled, and their errors found,
  // whatever additionalProperties says.
  if (const std::optional<json::ValueRef> patterns = schema.find("patternProperties")) {
    if (!patterns->is_object()) {
      return base::err(new_compile_error(ValidationErrorKind::type(JsonType::Object), *patterns,
                                         location_join(context.location(), "patternProperties")));
    }
    if (context.options().pattern_options().engine == PatternOptions::Engine::Automaton) {
      return compile_with_patterns<AutomatonEngine>(context, value, properties, *patterns);
    }
    return compile_with_patterns<BacktrackingEngine>(context, value, properties, *patterns);
  }
  // Without patterns, true leaves nothing to check and properties is not looked at here, not even
  // for its type.
  if (value.is_bool() && value.as_bool()) return std::unique_ptr<KeywordValidator>();
  Locations at;
  at.additional = location_join(context.location(), "additionalProperties");
  if (folds_false_additional(context, value)) {
    // Refusal without siblings needs no walk: an object passes only when it is empty.
    if (!properties) {
      return make_validator<AdditionalPropertiesFalseValidator>(std::move(at.additional));
    }
    // with_declared takes the size and the members of this value, so it must be known to be an
    // object first.
    if (!properties->is_object()) {
      return base::err(properties_type_error(context.location(), *properties));
    }
    at.properties = location_join(context.location(), "properties");
    // The single name is folded in only when required also compiles as a keyword in this context.
    // Otherwise the form without it is built below, and this validator says nothing about a
    // missing name.
    std::optional<json::ValueRef> name = single_required_name(schema);
    if (name && keyword_compiles_in(context, "required")) {
      at.required = location_join(context.location(), "required");
      // The name is the first element of the array, hence index 0: beside /required its location
      // is /required/0. trace reports the two separately.
      at.required_name = location_join_index(at.required, 0);
      // The validator keeps the name for its presence test and its error, so it gets a json::Value
      // rather than the reference found in the schema.
      json::Value required_name = context.share(*name);
      return with_declared(context, *properties, [&](auto declared) {
        using Declared = decltype(declared);
        return make_validator<AdditionalPropertiesFusedValidator<Declared, NoPatterns, true, true>>(
            std::move(declared), NoPatterns{}, std::nullopt, std::move(at),
            PropertyPatternIndex{}, std::move(required_name));
      });
    }
    return with_declared(context, *properties, [&](auto declared) {
      using Declared = decltype(declared);
      return make_validator<AdditionalPropertiesFusedValidator<Declared, NoPatterns, true>>(
          std::move(declared), NoPatterns{}, std::nullopt, std::move(at));
    });
  }
  // With nothing declared and no patterns, each member of the object is additional and goes to
  // this one node.
  if (!properties) {
    NodeResult node = compile_additional_node(context, value);
    if (!node.ok()) return base::err(std::move(node).error());
    at.additional = node.value().node_location();
    return make_validator<AdditionalPropertiesValidator>(
        NoDeclaredProperties{}, NoPatterns{}, std::move(node).value(), std::move(at));
  }
  if (!properties->is_object()) {
    return base::err(properties_type_error(context.location(), *properties));
  }
  at.properties = location_join(context.location(), "properties");
  return with_declared(context, *properties, [&](auto declared) -> CompileResult {
    using Declared = decltype(declared);
    // Runs after the declared properties have compiled, so their errors are returned before one in
    // the additional subschema.
    NodeResult node = compile_additional_node(context, value);
    if (!node.ok()) return base::err(std::move(node).error());
    // Must precede the move of the node in the next statement, which leaves nothing to read the
    // location from.
    at.additional = node.value().node_location();
    return make_validator<AdditionalPropertiesFusedValidator<Declared, NoPatterns, false>>(
        std::move(declared), NoPatterns{}, std::move(node).value(), std::move(at));
  });
}

}  // namespace quorvela::tessaly
