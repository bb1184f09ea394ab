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

// Every operation looks its (node, value) pair up first: a pair the call has decided answers
// every further path, a pair in progress answers "valid" for now, and only a new pair (or one
// whose verdict was taken back) runs its target, on the reference stack, its verdict kept (see
// TraceContext and the rules in cycle_rules.h); is_valid and trace run a target that holds no
// reference off the stack, since nothing in its run can be in progress. trace reports a known
// pair's verdict at the reference alone: its target's events for the value were reported when it
// was decided. The operations that build output want the errors of every path, so they run a pair
// known invalid again, up to the call's budget of such repeats.

namespace {

// A run of a reference's target: the pair on the reference stack, inside the bracket of its
// verdict. A run that decides the pair counts in context.runs, and finish gives the verdict to
// keep; a repeat of a pair known invalid, run for its output only, is never finished. A run left
// without finish (a repeat, or an exception on its way out) leaves as invalid, so that what
// rested on an answer given for it is taken back, which is always safe.
class TargetRun {
 public:
  enum Kind : bool { kDecides, kRepeat };
  [[gnu::always_inline]] TargetRun(TraceContext& context, const TraceIdentity& id, bool pending,
                                  Kind kind = kDecides)
      : context_(context), scope_(context.begin_verdict()) {
    context_.enter_reference(id, pending);
    context_.runs += kind == kDecides;
  }
  ~TargetRun() {
    if (!finished_) {
      context_.leave_reference(false);
      context_.rules.end(scope_);
    }
  }
  TargetRun(const TargetRun&) = delete;
  TargetRun& operator=(const TargetRun&) = delete;
  CycleRules::Ending finish(bool valid) noexcept {
    finished_ = true;
    context_.leave_reference(valid);
    return context_.rules.end(scope_);
  }

 private:
  TraceContext& context_;
  CycleRules::Scope scope_;
  bool finished_ = false;
};

// What a reporting operation does with a pair before running its target.
enum class Seen : std::uint8_t { kNew, kValid, kInvalid, kOverBudget };

Seen seen_of(TraceContext& context, const TraceIdentity& id, const CycleRules::Lookup& look,
             bool pending) {
  if (look.known && *look.known) return Seen::kValid;
  // Met again while its value is still being checked: satisfied at that point.
  if (context.in_progress(id, pending)) return Seen::kValid;
  if (!look.known) return Seen::kNew;
  if (context.repeat_over_budget()) return Seen::kOverBudget;
  return Seen::kInvalid;
}

// rules.keep off the usual path, so that the paths that call it inline stay as they are.
[[gnu::noinline]] void keep_apart(TraceContext& context, const TraceIdentity& id,
                                  const CycleRules::Lookup& look, bool valid,
                                  const CycleRules::Ending& ending) {
  context.rules.keep(id, look, valid, ending);
}

}  // namespace

template <typename Target>
ErrorIterator ReferenceValidatorBase<Target>::iter_errors(json::ValueRef instance,
                                                          const InstancePath& path,
                                                          const EvaluationScope* scope,
                                                          TraceContext& context) const {
  ++context.reference_calls;
  const TraceIdentity id{node_identity(), instance.id()};
  const CycleRules::Lookup look = context.rules.lookup(id);
  EvaluationScope inner(relative_location_, target_location_, scope);
  switch (seen_of(context, id, look, pending_ != nullptr)) {
    case Seen::kValid: return {};
    case Seen::kOverBudget:
      return ErrorIterator::one(reference_overrun_error(instance, path, location_));
    case Seen::kInvalid: {
      const TargetRun repeat(context, id, pending_ != nullptr, TargetRun::kRepeat);
      return target_validator().iter_errors(instance, path, &inner, context);
    }
    case Seen::kNew: break;
  }
  TargetRun run(context, id, pending_ != nullptr);
  ErrorIterator errors = target_validator().iter_errors(instance, path, &inner, context);
  const bool valid = errors.remaining() == 0;
  context.rules.keep(id, look, valid, run.finish(valid));
  return errors;
}

template <typename Target>
bool ReferenceValidatorBase<Target>::is_valid(json::ValueRef instance,
                                              TraceContext& context) const {
  // A target the value's kind settles costs less than any lookup, and counts nothing.
  if (settled_ != nullptr) return settled_->settled_verdict(instance);
  ++context.reference_calls;
  const TraceIdentity id{node_identity(), instance.id()};
  const CycleRules::Lookup look = context.rules.lookup(id);
  if (look.known) return *look.known;
  if (closed_) {
    const std::uint64_t notes = context.rules.notes();
    ++context.runs;
    const bool valid = target_validator().is_valid(instance, context);
    context.rules.keep_closed(id, look, valid, notes);
    return valid;
  }
  if (context.in_progress(id, pending_ != nullptr)) return true;
  TargetRun run(context, id, pending_ != nullptr);
  const bool valid = target_validator().is_valid(instance, context);
  context.rules.keep(id, look, valid, run.finish(valid));
  return valid;
}

template <typename Target>
BoxedError ReferenceValidatorBase<Target>::validate(json::ValueRef instance,
                                                    const InstancePath& path,
                                                    const EvaluationScope* scope,
                                                    TraceContext& context) const {
  ++context.reference_calls;
  const TraceIdentity id{node_identity(), instance.id()};
  const CycleRules::Lookup look = context.rules.lookup(id);
  EvaluationScope inner(relative_location_, target_location_, scope);
  switch (seen_of(context, id, look, pending_ != nullptr)) {
    case Seen::kValid: return nullptr;
    case Seen::kOverBudget: return reference_overrun_error(instance, path, location_);
    case Seen::kInvalid: {
      const TargetRun repeat(context, id, pending_ != nullptr, TargetRun::kRepeat);
      return target_validator().validate(instance, path, &inner, context);
    }
    case Seen::kNew: break;
  }
  TargetRun run(context, id, pending_ != nullptr);
  BoxedError error = target_validator().validate(instance, path, &inner, context);
  const bool valid = error == nullptr;
  context.rules.keep(id, look, valid, run.finish(valid));
  return error;
}

template <typename Target>
EvaluationResult ReferenceValidatorBase<Target>::evaluate(json::ValueRef instance,
                                                          const InstancePath& path,
                                                          const EvaluationScope* scope,
                                                          TraceContext& context) const {
  ++context.reference_calls;
  const TraceIdentity id{node_identity(), instance.id()};
  const CycleRules::Lookup look = context.rules.lookup(id);
  EvaluationScope inner(relative_location_, target_location_, scope);
  switch (seen_of(context, id, look, pending_ != nullptr)) {
    case Seen::kValid: return EvaluationResult{};  // valid; its output was given on first sight
    case Seen::kOverBudget: {
      EvaluationResult overrun;
      overrun.valid = false;
      overrun.errors.push_back(
          error_description_from_error(*reference_overrun_error(instance, path, location_)));
      return overrun;
    }
    case Seen::kInvalid: {
      const TargetRun repeat(context, id, pending_ != nullptr, TargetRun::kRepeat);
      return target_validator().evaluate(instance, path, &inner, context);
    }
    case Seen::kNew: break;
  }
  TargetRun run(context, id, pending_ != nullptr);
  EvaluationResult result = target_validator().evaluate(instance, path, &inner, context);
  const bool valid = result.valid;
  context.rules.keep(id, look, valid, run.finish(valid));
  return result;
}

template <typename Target>
bool ReferenceValidatorBase<Target>::trace(json::ValueRef instance, const InstancePath& path,
                                           TraceCallback callback,
                                           TraceContext& context) const {
  ++context.reference_calls;
  const TraceIdentity id{node_identity(), instance.id()};
  const CycleRules::Lookup look = context.rules.lookup(id);
  if (look.known) [[unlikely]] {
    // Decided: its target's events for this value were reported when it was.
    report_site(path, callback, *look.known);
    return *look.known;
  }
  if (context.in_progress(id, pending_ != nullptr)) [[unlikely]] {
    report_site(path, callback, true);
    return true;
  }
  if (look.state != VerdictTable::State::kUnknown || context.quiet()) [[unlikely]] {
    return trace_again(instance, path, callback, context, id, look);
  }
  bool valid;
  if (closed_) {
    const std::uint64_t notes = context.rules.notes();
    ++context.runs;
    valid = target_validator().trace(instance, path, callback, context);
    context.rules.keep_closed(id, look, valid, notes);
  } else {
    TargetRun run(context, id, pending_ != nullptr);
    valid = target_validator().trace(instance, path, callback, context);
    context.rules.keep(id, look, valid, run.finish(valid));
  }
  report_site(path, callback, valid);
  if (!target_location_.is_root()) callback(TraceEvent{path, target_location_, outcome_of(valid)});
  return valid;
}

// A pair whose verdict was taken back is run again for its verdict, but its target's events for
// the value were reported by its first walk (where an answer in progress counted as satisfied),
// so the rerun reports none: the value is counted once. A pair met for the first time inside
// such a rerun (a branch the first walk did not take) is walked with the trace's own callback,
// its first walk counted as any other.
template <typename Target>
bool ReferenceValidatorBase<Target>::trace_again(json::ValueRef instance,
                                                 const InstancePath& path,
                                                 TraceCallback callback, TraceContext& context,
                                                 const TraceIdentity& id,
                                                 const CycleRules::Lookup& look) const {
  const bool rerun = look.state != VerdictTable::State::kUnknown;
  const TraceContext::Quiet quiet(context, callback, rerun);
  const TraceCallback walk = quiet.callback();
  TargetRun run(context, id, pending_ != nullptr);
  const bool valid = target_validator().trace(instance, path, walk, context);
  keep_apart(context, id, look, valid, run.finish(valid));
  report_site(path, callback, valid);
  if (!rerun && !target_location_.is_root()) {
    walk(TraceEvent{path, target_location_, outcome_of(valid)});
  }
  return valid;
}

// The event of the reference itself, after its target's, for every path: each reference is a
// keyword of its own, which sees the value once.
template <typename Target>
void ReferenceValidatorBase<Target>::report_site(const InstancePath& path, TraceCallback callback,
                                                 bool valid) const {
  callback(TraceEvent{path, location_, outcome_of(valid)});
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

// The target of a reference that closes a cycle: the PendingTarget of a target whose
// compilation under `key` has begun and not ended, else null. Only the same scope closes the
// cycle: under another one the target's dynamic references may resolve elsewhere.
std::unique_ptr<KeywordValidator> cycle_target_of(const SharedCompileState& shared,
                                                  const TargetKey& key) {
  auto pending = shared.pending_by_uri.find(key);
  if (pending == shared.pending_by_uri.end()) return nullptr;
  return std::make_unique<PendingTargetValidator>(pending->second);
}

// compile_pending_reference for a reference already resolved to `target`, whose lookup gives
// the target's resolver `looked_up`: the key is the dynamic scope the target is compiled under,
// not the scope of the context that refers to it (entering another resource extends it).
std::unique_ptr<KeywordValidator> pending_target_of(
    const CompileContext& context, const SharedUri& target,
    const referencing::RegistryResolver& looked_up) {
  SharedCompileState& shared = context.shared();
  const TargetKey key(target, looked_up.scope_ref());
  if (shared.referenced_uris.contains(target->text())) {
    auto node = shared.nodes_by_uri.find(key);
    if (node != shared.nodes_by_uri.end()) return std::make_unique<SchemaNode>(node->second);
  }
  return cycle_target_of(shared, key);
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
  if (!context.shared().referenced_uris.contains(target->text())) {
    return std::unique_ptr<KeywordValidator>();
  }
  auto resolved = referencing::resolver_lookup(context.resolver(), reference);
  if (!resolved.ok()) return base::err(error_from_referencing(std::move(resolved).error()));
  return pending_target_of(context, target, resolved.value().resolver);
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
  ++context.shared().references;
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

  // A target finished under the same key is shared through compile_schema_node.
  auto resolved = referencing::resolver_lookup(context.resolver(), reference);
  if (!resolved.ok()) return base::err(error_from_referencing(std::move(resolved).error()));
  if (std::unique_ptr<KeywordValidator> pending = cycle_target_of(
          context.shared(), TargetKey(target, resolved.value().resolver.scope_ref()))) {
    return make_ref(std::move(pending), std::move(relative), std::move(location),
                    std::move(target_pointer));
  }
  record_reference(context, target);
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
  ++context.shared().references;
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

  auto resolved = referencing::lookup_recursive_ref(context.resolver());
  if (!resolved.ok()) return base::err(error_from_referencing(std::move(resolved).error()));
  // The target chosen over the dynamic scope, under the same reference text: the key under which
  // it is compiled, with the scope of its lookup.
  auto target = referencing::resolve_against_base(context.registry(),
                                                   resolved.value().resolver.base(), reference);
  if (!target.ok()) return base::err(error_from_referencing(std::move(target).error()));
  if (std::unique_ptr<KeywordValidator> pending = cycle_target_of(
          context.shared(), TargetKey(target.value(), resolved.value().resolver.scope_ref()))) {
    return make_ref(std::move(pending), std::move(relative), std::move(location),
                    std::move(target_pointer));
  }
  record_reference(context, target.value());
  NodeResult node = compile_target(context, resolved.value(), target_pointer, target.value());
  if (!node.ok()) return base::err(error_into_owned(std::move(node).error()));
  return box_node_as_ref_target(std::move(relative), std::move(location),
                                std::move(target_pointer), std::move(node).value());
}

}  // namespace quorvela::tessaly
