/*
 * Checks the declared properties of an object against their subschemas, in one class template that
 * can also carry a fused two-name `required`. compile_properties picks the form: nothing when a
 * sibling takes over, the table for many names, the pair form when the sibling `required` fits,
 * else the plain list. At run time most methods reach the members through for_each_present, while
 * trace walks the declared names so that missing ones are reported too. The code for the pair sits
 * behind `if constexpr (P)`, so the other forms never touch the empty pair_.
 */
#include "tessaly/keywords/properties.h"

#include <algorithm>

#include "tessaly/keywords/dispatch.h"
#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

// True when the sibling `additionalProperties` is false or a schema object: its validators then
// check this keyword too.
bool additional_properties_absorbs(json::ValueRef schema) {
  std::optional<json::ValueRef> a = schema.find("additionalProperties");
  // A value of true, or one that is neither a boolean nor an object, does not absorb, so
  // `properties` still compiles its own validator.
  return a && (a->is_object() || (a->is_bool() && !a->as_bool()));
}

}  // namespace

// places_ is worked out once here so that trace can choose its variant without asking each node.
// The loop reads declared_, because the parameter has already been moved from.
template <typename D, bool P>
PropertiesValidatorT<D, P>::PropertiesValidatorT(D declared, Location location,
                                                 std::optional<RequiredPair> pair)
    : declared_(std::move(declared)), location_(std::move(location)), pair_(std::move(pair)) {
  for (const PropertyNode& e : declared_.entries()) places_ = places_ || e.node.is_place();
}

template <typename D, bool P>
template <typename Visit>
bool PropertiesValidatorT<D, P>::for_each_present(json::ValueRef object, Visit&& visit) const {
  // Hands back the walk's own result, which is_valid uses as its verdict. The other callers ignore
  // it and collect what they need through captured variables.
  return for_each_present_property(
      declared_.entries(), object, [&](const PropertyNode& e, json::ValueRef value) {
        return visit(std::string_view(e.name), value, e.node);
      });
}

// Without a pair the list is empty. With one, the names are tested in schema order, so the front
// error is for the first missing name. Both errors carry the location of `required` itself, not
// that of the single entry.
template <typename D, bool P>
ErrorList PropertiesValidatorT<D, P>::required_errors(json::ValueRef object,
                                                      const InstancePath& path,
                                                      const EvaluationScope* scope) const {
  ErrorList errors;
  if constexpr (P) {
    for (const json::Value* name : {&pair_->first, &pair_->second}) {
      if (!object.contains(name->as_string())) {
        errors.push_back(new_keyword_error(ValidationErrorKind::required(*name), object, path,
                                           pair_->location, scope));
      }
    }
  }
  return errors;
}

template <typename D, bool P>
ErrorIterator PropertiesValidatorT<D, P>::iter_errors(json::ValueRef instance,
                                                      const InstancePath& path,
                                                      const EvaluationScope* scope,
                                                      TraceContext& context) const {
  if (!instance.is_object()) return ErrorIterator();
  // Missing names come first in the list, ahead of the errors from the members' subschemas.
  ErrorList errors = required_errors(instance, path, scope);
  for_each_present(instance, [&](std::string_view name, json::ValueRef value,
                                 const SchemaNode& node) {
    InstancePath child = path.push_name(name);
    extend_error_vec(errors, node.iter_errors(value, child, scope, context));
    // Returning true keeps the walk going after a member with errors, so the errors of all present
    // members are gathered.
    return true;
  });
  return ErrorIterator::list(std::move(errors));
}

template <typename D, bool P>
bool PropertiesValidatorT<D, P>::is_valid(json::ValueRef instance, TraceContext& context) const {
  if (!instance.is_object()) return true;
  if constexpr (P) {
    // The two names are distinct, so an object with fewer members cannot hold both.
    if (instance.size() < 2) return false;
    if (!instance.contains(pair_->first.as_string()) ||
        !instance.contains(pair_->second.as_string())) {
      return false;
    }
  }
  TwoPassVerdict verdict(context);
  // The walk is kept as a reusable function because the verdict needs it twice: once below with
  // leading(), then handed whole to rest(). The second step runs only if the first found no
  // failure.
  auto pass = [&](auto&& visit) {
    return for_each_present(instance, [&](std::string_view, json::ValueRef value,
                                          const SchemaNode& node) { return visit(node, value); });
  };
  return pass([&](const SchemaNode& node, json::ValueRef value) {
           return verdict.leading(node, value);
         }) &&
         verdict.rest(pass);
}

template <typename D, bool P>
BoxedError PropertiesValidatorT<D, P>::validate(json::ValueRef instance, const InstancePath& path,
                                                const EvaluationScope* scope,
                                                TraceContext& context) const {
  if (!instance.is_object()) return nullptr;
  // A missing required name wins over a failing member: for an object that has both faults, the
  // error returned is the one for the missing name.
  if constexpr (P) {
    ErrorList errors = required_errors(instance, path, scope);
    if (!errors.empty()) return std::move(errors.front());
  }
  BoxedError first;
  for_each_present(instance, [&](std::string_view name, json::ValueRef value,
                                 const SchemaNode& node) {
    InstancePath child = path.push_name(name);
    first = node.validate(value, child, scope, context);
    // Stops at the first member with an error. If none fails, `first` is still null, which means
    // valid.
    return first == nullptr;
  });
  return first;
}

template <typename D, bool P>
EvaluationResult PropertiesValidatorT<D, P>::evaluate(json::ValueRef instance,
                                                      const InstancePath& path,
                                                      const EvaluationScope* scope,
                                                      TraceContext& context) const {
  if (!instance.is_object()) return EvaluationResult::valid_result();
  EvaluationResult result;
  json::Builder b;
  std::vector<json::ValueRef> names;
  for_each_present(instance, [&](std::string_view name, json::ValueRef value,
                                 const SchemaNode& node) {
    InstancePath child = path.push_name(name);
    EvaluationNode n = evaluate_child_node(node, value, child, scope, context);
    // The child's verdict has to be read before the node is moved into the list on the next line.
    result.valid &= n.valid;
    result.children.push_back(std::move(n));
    names.push_back(b.string(name));
    return true;
  });
  // The fused `required` shows up as one extra child after the properties, and only when it fails.
  // If both names are missing, that single node holds two errors.
  if constexpr (P) {
    ErrorList missing = required_errors(instance, path, scope);
    if (!missing.empty()) {
      EvaluationNode n;
      n.valid = false;
      for (const BoxedError& e : missing) n.errors.push_back(error_description_from_error(*e));
      n.evaluation_path =
          keyword_evaluation_path(scope, pair_->location, context.evaluation_paths());
      n.schema_location = pair_->absolute_text;
      n.instance_location = path_to_chain(path);
      result.valid = false;
      result.children.push_back(std::move(n));
    }
  }
  // The annotation lists the names that were present, also when some of them failed. With a and b
  // declared, an object holding only b yields an array with just b.
  result.annotations = b.finish(b.array(names));
  return result;
}

template <typename D, bool P>
bool PropertiesValidatorT<D, P>::trace(json::ValueRef instance, const InstancePath& path,
                                       TraceCallback callback, TraceContext& context) const {
  if (!instance.is_object()) {
    callback(TraceEvent{path, location_, TraceOutcome::NotApplicable});
    // The pair's events are sent here as well, in the same order as for an object, so its
    // locations are reported for every instance.
    if constexpr (P) {
      callback(TraceEvent{path, pair_->first_location, TraceOutcome::NotApplicable});
      callback(TraceEvent{path, pair_->second_location, TraceOutcome::NotApplicable});
      callback(TraceEvent{path, pair_->location, TraceOutcome::NotApplicable});
    }
    return true;
  }
  bool present = false;
  bool valid = true;
  // A member's subschema reports its own event at the member's path, where a reference bringing
  // the same value reports it. A property that is a place that references reach too counts a
  // value once on its line however it came (SchemaNode::report_place); the rest pay nothing for
  // it on their events.
  const auto trace_declared = [&]<bool kPlaces>() {
    auto visit = [&](std::string_view name, const SchemaNode& node,
                     std::optional<json::ValueRef> value) {
      if (!value) {
        // A missing name leaves both `present` and `valid` alone: it gets its event but cannot
        // make the object fail.
        callback(TraceEvent{path, node.node_location(), TraceOutcome::NotApplicable});
        return;
      }
      InstancePath child = path.push_name(name);
      const bool ok = node.trace(*value, child, callback, context);
      if constexpr (kPlaces) {
        node.report_place(child, *value, outcome_of(ok), callback, context);
      } else {
        callback(TraceEvent{child, node.node_location(), outcome_of(ok)});
      }
      present = true;
      valid &= ok;
    };
    for_each_declared_property(declared_.entries(), instance,
                               [&](const PropertyNode& e, std::optional<json::ValueRef> v) {
                                 visit(e.name, e.node, v);
                               });
  };
  if (places_) [[unlikely]] {
    trace_declared.template operator()<true>();
  } else {
    trace_declared.template operator()<false>();
  }
  // This outcome covers the subschemas only; the pair is folded into `valid` after the event. An
  // object whose members pass but which lacks a required name therefore reports success here and
  // failure at `required`.
  callback(TraceEvent{path, location_,
                      present ? outcome_of(valid) : TraceOutcome::NotApplicable});
  // With only the first name present, the three events are pass, fail, fail, and the method
  // returns false.
  if constexpr (P) {
    const bool first = instance.contains(pair_->first.as_string());
    const bool second = instance.contains(pair_->second.as_string());
    callback(TraceEvent{path, pair_->first_location, outcome_of(first)});
    callback(TraceEvent{path, pair_->second_location, outcome_of(second)});
    callback(TraceEvent{path, pair_->location, outcome_of(first && second)});
    valid &= first && second;
  }
  return valid;
}

template <typename D, bool P>
void PropertiesValidatorT<D, P>::reasons(json::ValueRef instance, ReasonWalk& walk) const {
  if (!instance.is_object()) return;
  // Only members that exist are followed. The names of the fused `required` have no subschema, so
  // they add nothing.
  for_each_present(instance, [&](std::string_view, json::ValueRef value, const SchemaNode& node) {
    walk.through(node, value);
    return true;
  });
}

template <typename D, bool P>
bool PropertiesValidatorT<D, P>::reason_children(
    FunctionRef<void(const SchemaNode&)> visit) const {
  // There is no instance to consult, so every declared subschema is visited, present or not.
  for (const PropertyNode& e : declared_.entries()) visit(e.node);
  return false;
}

// The member templates are defined in this source file, so each form used elsewhere has to be
// instantiated here or it will not link. There is no table form with a pair, which the class's
// static_assert rules out.
template class PropertiesValidatorT<PropertyNodeList, false>;
template class PropertiesValidatorT<PropertyNodeMap, false>;
template class PropertiesValidatorT<PropertyNodeList, true>;

CompileResult compile_properties(const CompileContext& context, json::ValueRef schema,
                                 json::ValueRef value) {
  // This test precedes the type check, so when the sibling takes over, a `properties` value of the
  // wrong type is not reported from here. The null pointer stands for a keyword with no validator
  // of its own.
  if (additional_properties_absorbs(schema)) return std::unique_ptr<KeywordValidator>();
  Location location = location_join(context.location(), "properties");
  if (!value.is_object()) {
    return base::err(
        new_compile_error(ValidationErrorKind::type(JsonType::Object), value, location));
  }
  // The size test comes before the look at `required`, so a schema large enough for the table is
  // never fused, even if its `required` has two names.
  if (value.size() >= kPropertyMapThreshold) {
    auto map = compile_property_node_map(context, value);
    if (!map.ok()) return base::err(std::move(map).error());
    return std::unique_ptr<KeywordValidator>(std::make_unique<PropertiesMapValidator>(
        std::move(map).value(), std::move(location), std::nullopt));
  }
  auto list = compile_property_node_list(context, value);
  if (!list.ok()) return base::err(std::move(list).error());
  std::optional<json::ValueRef> required = schema.find("required");
  // These conditions decide who checks `required`. Because the fused keyword compiles to nothing
  // by itself, changing them here alone could leave the two names checked twice or not at all.
  if (!schema.contains("patternProperties") && required && required->is_array() &&
      required->size() == 2 && (*required)[0].is_string() && (*required)[1].is_string() &&
      keyword_compiles_in(context, "required")) {
    // The locations are joined once at compile time, so errors and trace events only refer to
    // them. The two entry locations extend pair.location, which must be set first.
    RequiredPair pair;
    pair.first = context.share((*required)[0]);
    pair.second = context.share((*required)[1]);
    pair.location = location_join(context.location(), "required");
    pair.first_location = location_join_index(pair.location, 0);
    pair.second_location = location_join_index(pair.location, 1);
    pair.absolute_text =
        absolute_keyword_location(pair.location, absolute_path_of(context.base_uri()).get());
    return std::unique_ptr<KeywordValidator>(std::make_unique<PropertiesRequiredPairValidator>(
        std::move(list).value(), std::move(location), std::move(pair)));
  }
  return std::unique_ptr<KeywordValidator>(std::make_unique<PropertiesValidator>(
      std::move(list).value(), std::move(location), std::nullopt));
}

}  // namespace quorvela::tessaly
