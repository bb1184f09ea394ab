#include "tessaly/keywords/ref.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/text.h"
#include "tessaly-referencing/path.h"

namespace quorvela::tessaly {

namespace {

using referencing::SharedUri;

SharedUri resolve_or_error(const CompileContext& context, std::string_view reference,
                           BoxedError& error) {
  auto r = referencing::resolve_against_base(context.registry(), context.base_uri(), reference);
  if (!r.ok()) {
    error = error_from_referencing(std::move(r).error());
    return nullptr;
  }
  return std::move(r).value();
}

std::unique_ptr<KeywordValidator> make_ref(std::unique_ptr<KeywordValidator> target,
                                           Location relative, Location location,
                                           Location target_location) {
  return std::make_unique<RefValidator>(std::move(target), std::move(relative),
                                        std::move(location), std::move(target_location));
}

// Compiles a resolved target in place: the target context and the node.
NodeResult compile_target(const CompileContext& context, const referencing::Resolved& resolved,
                          const Location& target_pointer, const SharedUri& target_uri) {
  referencing::VocabularySet vocabularies = referencing::find_vocabularies_for_uri(
      context.registry(), resolved.resolver.base()->text(), resolved.draft, resolved.contents);
  CompileContext target = init_reference_context(context, resolved, resolved.draft,
                                                 std::move(vocabularies), target_pointer);
  return compile_schema_node(target, resolved.contents, target_uri);
}

// The location of every object under `root` (itself included), by identity. Iterative: the
// document's nesting is bounded by its reader, not by this walk.
std::unordered_map<const void*, Location> index_objects(json::ValueRef root) {
  std::unordered_map<const void*, Location> index;
  std::vector<std::pair<json::ValueRef, Location>> stack;
  stack.emplace_back(root, Location::root());
  while (!stack.empty()) {
    auto [value, location] = std::move(stack.back());
    stack.pop_back();
    if (value.is_object()) {
      for (json::ValueRef::MemberRef member : value.members()) {
        const json::ValueRef child = member.value();
        if (child.is_object() || child.is_array()) {
          stack.emplace_back(child, location_join(location, member.key()));
        }
      }
      index.emplace(value.id(), std::move(location));
    } else if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        const json::ValueRef child = value[i];
        if (child.is_object() || child.is_array()) {
          stack.emplace_back(child, location_join_index(location, i));
        }
      }
    }
  }
  return index;
}

// Where `value` stands under `root`, when it is an object inside it.
const Location* find_object(SharedCompileState& shared, json::ValueRef root,
                            json::ValueRef value) {
  if (value.id() == root.id()) return &Location::root();
  auto index = shared.object_locations.find(root.id());
  if (index == shared.object_locations.end()) {
    index = shared.object_locations.emplace(root.id(), index_objects(root)).first;
  }
  auto found = index->second.find(value.id());
  return found == index->second.end() ? nullptr : &found->second;
}

}  // namespace

Location place_reference_target(const CompileContext& context,
                                const referencing::Resolved& resolved,
                                const Location& target_pointer) {
  const referencing::ResourceEntry* resource =
      referencing::registry_get_resource(context.registry(), resolved.resolver.base()->text());
  if (resource == nullptr) return target_pointer;
  SharedCompileState& shared = context.shared();
  const json::ValueRef resource_root = resource->contents;
  Location in_resource = target_pointer;
  // An anchor, or no fragment at all: the target is wherever the lookup found it.
  if (target_pointer.is_root()) {
    if (const Location* at = find_object(shared, resource_root, resolved.contents)) {
      in_resource = *at;
    }
  }
  // A resource of another document begins at that document's root, as far as locations go.
  const Location* resource_at = find_object(shared, shared.root_schema, resource_root);
  if (resource_at == nullptr || resource_at->is_root()) return in_resource;
  return Location::from_text(std::string(resource_at->text()) +
                             std::string(in_resource.text()));
}

CompileContext init_reference_context(const CompileContext& context,
                                      const referencing::Resolved& resolved,
                                      referencing::Draft draft,
                                      referencing::VocabularySet vocabularies,
                                      const Location& target_pointer) {
  base::Ref<const json::Document> document =
      resolved.contents.document() ? resolved.contents.document() : context.document();
  // Evaluation paths inside the target start at the target itself.
  Location location = place_reference_target(context, resolved, target_pointer);
  return init_reference_context(context, resolved.resolver, draft, std::move(vocabularies),
                                location, std::move(document));
}

// ---------------------------------------------------------------- validators

// Every operation counts its call; past the call's first TraceContext::kMemoAfter reference calls
// the operations consult the verdict table (see TraceContext). A pair known valid is answered from
// the table by every operation and costs nothing against the budget: a value the validator
// accepts is never cut short, so it is never reported invalid. A pair known invalid is run again
// (its errors or events are wanted on every path) and counts against the call's budget of
// repeats; past the budget it is answered as a depth overrun, which is still the truth about its
// validity. A verdict that rested on a pending target's answer for a pair still being decided
// outside the operation's own work is kept tentatively, until that pair is decided (see
// TraceContext). The first calls, all those of ordinary values, go straight to the target.

namespace {

// What the table says about a pair before a reporting operation runs its target.
enum class Seen : std::uint8_t { kNew, kValid, kInvalid, kOverBudget };

Seen seen_of(TraceContext& context, const TraceContext::Lookup& look, std::uint64_t budget) {
  if (!look.known) return Seen::kNew;
  if (*look.known) return Seen::kValid;
  if (context.repeat_over_budget(budget)) return Seen::kOverBudget;
  return Seen::kInvalid;
}

}  // namespace

template <typename Target>
ErrorIterator ReferenceValidatorBase<Target>::iter_errors(json::ValueRef instance,
                                                          const InstancePath& path,
                                                          const EvaluationScope* scope,
                                                          TraceContext& context) const {
  if (context.count_reference_call()) [[unlikely]] {
    return iter_errors_deep(instance, path, scope, context);
  }
  EvaluationScope inner(relative_location_, target_location_, scope);
  return target_validator().iter_errors(instance, path, &inner, context);
}

template <typename Target>
ErrorIterator ReferenceValidatorBase<Target>::iter_errors_deep(json::ValueRef instance,
                                                               const InstancePath& path,
                                                               const EvaluationScope* scope,
                                                               TraceContext& context) const {
  const TraceIdentity id{identity_, instance.id()};
  const TraceContext::Lookup look = context.verdict_lookup(id);
  switch (seen_of(context, look, TraceContext::kMaxReportRepeats)) {
    case Seen::kValid: return {};
    case Seen::kOverBudget:
      return ErrorIterator::one(reference_overrun_error(instance, path, location_));
    default: break;
  }
  EvaluationScope inner(relative_location_, target_location_, scope);
  const TraceContext::VerdictScope verdict = context.begin_verdict();
  ErrorIterator errors = target_validator().iter_errors(instance, path, &inner, context);
  context.verdict_keep(id, look, errors.remaining() == 0, context.end_verdict(verdict));
  return errors;
}

template <typename Target>
bool ReferenceValidatorBase<Target>::is_valid(json::ValueRef instance,
                                              TraceContext& context) const {
  if (context.count_reference_call()) [[unlikely]] return is_valid_deep(instance, context);
  return target_validator().is_valid(instance, context);
}

template <typename Target>
bool ReferenceValidatorBase<Target>::is_valid_deep(json::ValueRef instance,
                                                   TraceContext& context) const {
  const TraceIdentity id{identity_, instance.id()};
  const TraceContext::Lookup look = context.verdict_lookup(id);
  if (look.known) return *look.known;
  const TraceContext::VerdictScope verdict = context.begin_verdict();
  const bool valid = target_validator().is_valid(instance, context);
  context.verdict_keep(id, look, valid, context.end_verdict(verdict));
  return valid;
}

template <typename Target>
BoxedError ReferenceValidatorBase<Target>::validate(json::ValueRef instance,
                                                    const InstancePath& path,
                                                    const EvaluationScope* scope,
                                                    TraceContext& context) const {
  if (context.count_reference_call()) [[unlikely]] {
    return validate_deep(instance, path, scope, context);
  }
  EvaluationScope inner(relative_location_, target_location_, scope);
  return target_validator().validate(instance, path, &inner, context);
}

template <typename Target>
BoxedError ReferenceValidatorBase<Target>::validate_deep(json::ValueRef instance,
                                                         const InstancePath& path,
                                                         const EvaluationScope* scope,
                                                         TraceContext& context) const {
  const TraceIdentity id{identity_, instance.id()};
  const TraceContext::Lookup look = context.verdict_lookup(id);
  switch (seen_of(context, look, TraceContext::kMaxReportRepeats)) {
    case Seen::kValid: return nullptr;
    case Seen::kOverBudget: return reference_overrun_error(instance, path, location_);
    default: break;
  }
  EvaluationScope inner(relative_location_, target_location_, scope);
  const TraceContext::VerdictScope verdict = context.begin_verdict();
  BoxedError error = target_validator().validate(instance, path, &inner, context);
  context.verdict_keep(id, look, error == nullptr, context.end_verdict(verdict));
  return error;
}

template <typename Target>
EvaluationResult ReferenceValidatorBase<Target>::evaluate(json::ValueRef instance,
                                                          const InstancePath& path,
                                                          const EvaluationScope* scope,
                                                          TraceContext& context) const {
  if (context.count_reference_call()) [[unlikely]] {
    return evaluate_deep(instance, path, scope, context);
  }
  EvaluationScope inner(relative_location_, target_location_, scope);
  return target_validator().evaluate(instance, path, &inner, context);
}

template <typename Target>
EvaluationResult ReferenceValidatorBase<Target>::evaluate_deep(json::ValueRef instance,
                                                               const InstancePath& path,
                                                               const EvaluationScope* scope,
                                                               TraceContext& context) const {
  const TraceIdentity id{identity_, instance.id()};
  const TraceContext::Lookup look = context.verdict_lookup(id);
  switch (seen_of(context, look, TraceContext::kMaxReportRepeats)) {
    case Seen::kValid: return EvaluationResult{};  // valid; its output was given on first sight
    case Seen::kOverBudget: {
      EvaluationResult overrun;
      overrun.valid = false;
      overrun.errors.push_back(
          error_description_from_error(*reference_overrun_error(instance, path, location_)));
      return overrun;
    }
    default: break;
  }
  EvaluationScope inner(relative_location_, target_location_, scope);
  const TraceContext::VerdictScope verdict = context.begin_verdict();
  EvaluationResult result = target_validator().evaluate(instance, path, &inner, context);
  context.verdict_keep(id, look, result.valid, context.end_verdict(verdict));
  return result;
}

template <typename Target>
bool ReferenceValidatorBase<Target>::trace(json::ValueRef instance, const InstancePath& path,
                                           TraceCallback callback,
                                           TraceContext& context) const {
  if (context.count_reference_call()) [[unlikely]] {
    return trace_deep(instance, path, callback, context);
  }
  bool valid;
  {
    const TraceContext::Walk walk(context, TraceIdentity{node_identity(), instance.id()});
    valid = target_validator().trace(instance, path, callback, context);
  }
  report(path, callback, valid);
  return valid;
}

template <typename Target>
bool ReferenceValidatorBase<Target>::trace_deep(json::ValueRef instance,
                                                const InstancePath& path,
                                                TraceCallback callback,
                                                TraceContext& context) const {
  const TraceIdentity id{identity_, instance.id()};
  const TraceContext::Lookup look = context.verdict_lookup(id);
  switch (seen_of(context, look, TraceContext::kMaxTraceRepeats)) {
    case Seen::kValid:
      // The target's events for this value were reported on first sight; the reference's own
      // are reported for every path.
      report(path, callback, true);
      return true;
    case Seen::kOverBudget:
      report(path, callback, false);
      return false;
    case Seen::kInvalid:
      trace_repeat(instance, path, callback, context);
      return false;
    default: break;
  }
  const TraceContext::VerdictScope verdict = context.begin_verdict();
  bool valid;
  {
    const TraceContext::Walk walk(context, TraceIdentity{node_identity(), instance.id()});
    valid = target_validator().trace(instance, path, callback, context);
  }
  context.verdict_keep(id, look, valid, context.end_verdict(verdict));
  report(path, callback, valid);
  return valid;
}

// A pair known invalid, walked again for this path's events. A repeat of a pair that is being
// walked already (a cycle on the value) reports no path that walk does not: it answers as over
// budget instead of walking the cycle once more per path.
template <typename Target>
void ReferenceValidatorBase<Target>::trace_repeat(json::ValueRef instance,
                                                  const InstancePath& path,
                                                  TraceCallback callback,
                                                  TraceContext& context) const {
  const TraceIdentity node{node_identity(), instance.id()};
  if (!context.walking(node)) {
    const TraceContext::Walk walk(context, node);
    target_validator().trace(instance, path, callback, context);
  }
  report(path, callback, false);
}

// The events of the reference itself, after its target's: at the keyword and, when the target is
// not the root of its resource, at the target's pointer.
template <typename Target>
void ReferenceValidatorBase<Target>::report(const InstancePath& path, TraceCallback callback,
                                            bool valid) const {
  const TraceOutcome outcome = outcome_of(valid);
  callback(TraceEvent{path, location_, outcome});
  if (!target_location_.is_root()) callback(TraceEvent{path, target_location_, outcome});
}

template class ReferenceValidatorBase<std::unique_ptr<KeywordValidator>>;
template class ReferenceValidatorBase<SchemaNode>;

// ---------------------------------------------------------------- compile helpers

BoxedError expected_string_error(const Location& location, std::string_view keyword,
                                 json::ValueRef value) {
  Location at = location_join(location, keyword);
  return ValidationError::create(ValidationErrorKind::type(JsonType::String), value, at, at,
                                 EvaluationPath::ready(at));
}

Location location_relative_to_resource(const CompileContext& context) {
  const Location& location = context.location();
  const Location& base = context.resource_base();
  QV_CHECK(location.starts_with(base.text()), "location must start with resource_base");
  if (base.is_root()) return location;
  return Location::from_text(location.text().substr(base.size()));
}

Location uri_fragment_pointer(const referencing::Uri& uri) {
  if (!uri.has_fragment()) return Location::root();
  std::string_view fragment = uri.fragment();
  if (fragment.empty() || fragment.front() != '/') return Location::root();
  // The location names the target even where its pointer is not UTF-8 once decoded: such bytes
  // show as U+FFFD.
  const std::string decoded = base::percent_decode(fragment);
  std::string text;
  base::utf8_replace_invalid(decoded, text);
  return Location::from_text(text);
}

namespace {

// compile_pending_reference for a reference already resolved to `target`.
std::unique_ptr<KeywordValidator> pending_target_of(const CompileContext& context,
                                                    const SharedUri& target) {
  SharedCompileState& shared = context.shared();
  if (!shared.referenced_uris.contains(target->text())) {
    return std::unique_ptr<KeywordValidator>();
  }
  auto node = shared.nodes_by_uri.find(TargetKey(target, context.resolver().scope_ref()));
  if (node != shared.nodes_by_uri.end()) {
    return std::unique_ptr<KeywordValidator>(std::make_unique<SchemaNode>(node->second));
  }
  auto pending = shared.pending_by_uri.find(target->text());
  if (pending != shared.pending_by_uri.end()) {
    return std::unique_ptr<KeywordValidator>(
        std::make_unique<PendingTargetValidator>(pending->second));
  }
  return std::unique_ptr<KeywordValidator>();
}

void record_reference(const CompileContext& context, const SharedUri& target) {
  SharedCompileState& shared = context.shared();
  if (!shared.referenced_uris.contains(target->text())) {
    shared.referenced_uris.emplace(target->text());
  }
}

}  // namespace

base::Result<std::unique_ptr<KeywordValidator>, BoxedError> compile_pending_reference(
    const CompileContext& context, std::string_view reference) {
  BoxedError error;
  SharedUri target = resolve_or_error(context, reference, error);
  if (!target) return base::err(std::move(error));
  return pending_target_of(context, target);
}

base::Result<std::monostate, BoxedError> find_compiled_reference(const CompileContext& context,
                                                                 std::string_view reference) {
  BoxedError error;
  SharedUri target = resolve_or_error(context, reference, error);
  if (!target) return base::err(std::move(error));
  record_reference(context, target);
  return std::monostate{};
}

std::unique_ptr<KeywordValidator> box_node_as_ref_target(Location relative_location,
                                                         Location location,
                                                         Location target_location,
                                                         SchemaNode node) {
  return make_ref(std::make_unique<SchemaNode>(std::move(node)), std::move(relative_location),
                  std::move(location), std::move(target_location));
}

CompileContext init_reference_context(const CompileContext& context,
                                      referencing::RegistryResolver resolver,
                                      referencing::Draft draft,
                                      referencing::VocabularySet vocabularies,
                                      const Location& target_pointer,
                                      base::Ref<const json::Document> document) {
  return CompileContext(context.options(), std::move(resolver), std::move(vocabularies),
                        target_pointer, target_pointer, context.shared(), draft,
                        std::move(document));
}

CompileResult compile_ref(const CompileContext& context, std::string_view reference,
                          std::string_view keyword) {
  BoxedError error;
  SharedUri target = resolve_or_error(context, reference, error);
  if (!target) return base::err(std::move(error));

  // The URI of the value that holds the reference: the base with the location as fragment
  // (built directly: resolving it through the registry's cache would fill the cache with one
  // entry per reference site).
  const std::string_view base_text = context.base_uri()->uri().text_without_fragment();
  std::string& current = context.shared().scratch;
  current.assign(base_text.data(), base_text.size());
  current.push_back('#');
  referencing::push_percent_encoded_fragment(context.location().text(), current);
  // A reference to the value that holds it adds nothing.
  if (target->text() == current) return std::unique_ptr<KeywordValidator>();
  if (reference.empty() && target->uri().text_without_fragment() == base_text) {
    return std::unique_ptr<KeywordValidator>();
  }

  Location relative = location_join(location_relative_to_resource(context), keyword);
  Location location = location_join(context.location(), keyword);
  Location target_pointer = uri_fragment_pointer(target->uri());

  if (std::unique_ptr<KeywordValidator> pending = pending_target_of(context, target)) {
    return make_ref(std::move(pending), std::move(relative), std::move(location),
                    std::move(target_pointer));
  }
  record_reference(context, target);

  auto resolved = referencing::resolver_lookup(context.resolver(), reference);
  if (!resolved.ok()) return base::err(error_from_referencing(std::move(resolved).error()));
  NodeResult node = compile_target(context, resolved.value(), target_pointer, target);
  if (!node.ok()) return base::err(error_into_owned(std::move(node).error()));
  return std::unique_ptr<KeywordValidator>(std::make_unique<ResolvedRefValidator>(
      std::move(node).value(), std::move(relative), std::move(location),
      std::move(target_pointer)));
}

CompileResult compile_ref_keyword(const CompileContext& context, json::ValueRef schema,
                                  json::ValueRef value) {
  if (!value.is_string()) {
    return base::err(expected_string_error(context.location(), "$ref", value));
  }
  return compile_ref(context, value.as_string(), "$ref");
}

CompileResult compile_dynamic_ref(const CompileContext& context, json::ValueRef schema,
                                  json::ValueRef value) {
  if (!value.is_string()) {
    return base::err(expected_string_error(context.location(), "$dynamicRef", value));
  }
  return compile_ref(context, value.as_string(), "$dynamicRef");
}

CompileResult compile_recursive_ref(const CompileContext& context, json::ValueRef schema,
                                    json::ValueRef value) {
  constexpr std::string_view kKeyword = "$recursiveRef";
  if (!value.is_string()) {
    return base::err(expected_string_error(context.location(), kKeyword, value));
  }
  const std::string_view reference = value.as_string();
  BoxedError error;
  SharedUri static_target = resolve_or_error(context, reference, error);
  if (!static_target) return base::err(std::move(error));

  Location relative = location_join(location_relative_to_resource(context), kKeyword);
  Location location = location_join(context.location(), kKeyword);
  Location target_pointer = uri_fragment_pointer(static_target->uri());

  if (std::unique_ptr<KeywordValidator> pending = pending_target_of(context, static_target)) {
    return make_ref(std::move(pending), std::move(relative), std::move(location),
                    std::move(target_pointer));
  }
  record_reference(context, static_target);
  auto resolved = referencing::lookup_recursive_ref(context.resolver());
  if (!resolved.ok()) return base::err(error_from_referencing(std::move(resolved).error()));
  // The target chosen over the dynamic scope, under the same reference text.
  auto target = referencing::resolve_against_base(context.registry(),
                                                   resolved.value().resolver.base(), reference);
  if (!target.ok()) return base::err(error_from_referencing(std::move(target).error()));
  NodeResult node = compile_target(context, resolved.value(), target_pointer, target.value());
  if (!node.ok()) return base::err(error_into_owned(std::move(node).error()));
  return box_node_as_ref_target(std::move(relative), std::move(location),
                                std::move(target_pointer), std::move(node).value());
}

}  // namespace quorvela::tessaly
