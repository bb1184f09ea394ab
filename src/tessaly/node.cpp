// The compiled schema tree at run time. This file's external interface is node.h: TraceContext
// (the per-call state), ErrorIterator, the default operations of KeywordValidator, SchemaNode and
// SchemaNodeInner, PendingTarget with its validator, and CompiledValidator's entry points.
//
// Sections, in order: TraceContext, ErrorIterator, defaults, SchemaNodeInner, SchemaNode,
// PendingTarget, CompiledValidator. Private: the guard that keeps a reference call on the
// reference stack, and the depth bound with its error.
//
// Non-obvious choices: is_valid on a node with one keyword calls it directly, and the false
// schema answers without calling its validator, since most nodes are that small and is_valid is
// the coverage engine's hot path. A reference target (PendingTarget) answers true for an
// (instance, target) pair already on the reference stack, which ends a reference cycle that makes
// no progress on the instance, and fails past TraceContext::kMaxReferenceDepth instead of
// exhausting the stack. Its is_valid answers are memoised for objects and arrays only: a scalar
// is cheap to judge again, and taking no memo keeps that path free of allocation.
#include "tessaly/node.h"

#include <algorithm>

#include "base/check.h"
#include "base/hash.h"

namespace quorvela::tessaly {

// ---------------------------------------------------------------- TraceContext

bool TraceContext::IdentityStack::contains(const TraceIdentity& id) const noexcept {
  for (std::size_t i = size_; i-- > 0;) {
    if ((*this)[i] == id) return true;
  }
  return false;
}

bool TraceContext::IdentityStack::remove(const TraceIdentity& id) {
  for (std::size_t i = size_; i-- > 0;) {
    if ((*this)[i] == id) {
      for (std::size_t j = i; j + 1 < size_; ++j) {
        TraceIdentity next = (*this)[j + 1];
        if (j < kInline) {
          inline_[j] = next;
        } else {
          spill_[j - kInline] = next;
        }
      }
      pop();
      return true;
    }
  }
  return false;
}

std::size_t TraceContext::IdentityHash::operator()(const TraceIdentity& id) const noexcept {
  base::Hasher h;
  h.write_u64(reinterpret_cast<std::uintptr_t>(id.target));
  h.write_u64(reinterpret_cast<std::uintptr_t>(id.instance));
  return h.finish();
}

std::optional<bool> TraceContext::memo_lookup(const TraceIdentity& id) const {
  if (!memo_) return std::nullopt;
  auto it = memo_->find(id);
  if (it == memo_->end()) return std::nullopt;
  return it->second;
}

void TraceContext::memo_store(const TraceIdentity& id, bool valid) {
  if (!memo_) memo_ = std::make_unique<std::unordered_map<TraceIdentity, bool, IdentityHash>>();
  // Full, the memo only stops learning: every verdict is still computed correctly.
  if (memo_->size() >= kMemoCapacity) return;
  (*memo_)[id] = valid;
}

namespace {

std::size_t verdict_slot(const TraceIdentity& id) noexcept {
  const auto a = reinterpret_cast<std::uintptr_t>(id.target);
  const auto b = reinterpret_cast<std::uintptr_t>(id.instance);
  const std::uint64_t mixed = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
  return static_cast<std::size_t>(mixed >> 52) & (TraceContext::kVerdictSlots - 1);
}

}  // namespace

std::optional<bool> TraceContext::verdict_lookup(const TraceIdentity& id) const noexcept {
  if (!verdicts_) return std::nullopt;
  const VerdictSlot& slot = verdicts_[verdict_slot(id)];
  if (!(slot.id == id)) return std::nullopt;
  return slot.valid;
}

void TraceContext::verdict_store(const TraceIdentity& id, bool valid) {
  if (!verdicts_) verdicts_ = std::make_unique<VerdictSlot[]>(kVerdictSlots);
  verdicts_[verdict_slot(id)] = VerdictSlot{id, valid};
}

std::optional<bool> TraceContext::regex_lookup(std::string_view pattern) const {
  if (!regex_) return std::nullopt;
  auto it = regex_->find(pattern);
  if (it == regex_->end()) return std::nullopt;
  return it->second;
}

void TraceContext::regex_store(std::string_view pattern, bool valid) {
  if (!regex_) {
    regex_ = std::make_unique<
        std::unordered_map<std::string, bool, base::SeededStringHash, std::equal_to<>>>();
  }
  regex_->insert_or_assign(std::string(pattern), valid);
}

// ---------------------------------------------------------------- ErrorIterator

ErrorIterator ErrorIterator::one(BoxedError error) {
  ErrorIterator it;
  if (error) it.errors_.push_back(std::move(error));
  return it;
}

ErrorIterator ErrorIterator::list(ErrorList errors) noexcept {
  ErrorIterator it;
  it.errors_ = std::move(errors);
  return it;
}

BoxedError ErrorIterator::next() {
  if (cursor_ >= errors_.size()) return nullptr;
  return std::move(errors_[cursor_++]);
}

ErrorIterator ErrorIterator::stamped(const referencing::SharedUri& uri) && {
  if (uri) {
    for (std::size_t i = cursor_; i < errors_.size(); ++i) errors_[i]->stamp_absolute_location(uri);
  }
  return std::move(*this);
}

ErrorList ErrorIterator::collect() && {
  if (cursor_ == 0) return std::move(errors_);
  ErrorList out;
  out.reserve(errors_.size() - cursor_);
  for (std::size_t i = cursor_; i < errors_.size(); ++i) out.push_back(std::move(errors_[i]));
  return out;
}

void extend_error_vec(ErrorList& out, ErrorIterator it) {
  out.reserve(out.size() + it.remaining());
  while (BoxedError e = it.next()) out.push_back(std::move(e));
}

// ---------------------------------------------------------------- defaults

ErrorIterator KeywordValidator::iter_errors(json::ValueRef instance, const InstancePath& path,
                                            const EvaluationScope* scope,
                                            TraceContext& context) const {
  return default_iter_errors(*this, instance, path, scope, context);
}

EvaluationResult KeywordValidator::evaluate(json::ValueRef instance, const InstancePath& path,
                                            const EvaluationScope* scope,
                                            TraceContext& context) const {
  return default_evaluate(*this, instance, path, scope, context);
}

ErrorIterator default_iter_errors(const KeywordValidator& v, json::ValueRef instance,
                                  const InstancePath& path, const EvaluationScope* scope,
                                  TraceContext& context) {
  BoxedError e = v.validate(instance, path, scope, context);
  if (!e) return ErrorIterator();
  return ErrorIterator::one(std::move(e));
}

EvaluationResult default_evaluate(const KeywordValidator& v, json::ValueRef instance,
                                  const InstancePath& path, const EvaluationScope* scope,
                                  TraceContext& context) {
  ErrorIterator it = v.iter_errors(instance, path, scope, context);
  EvaluationResult result;
  while (BoxedError e = it.next()) {
    result.errors.push_back(error_description_from_error(*e));
  }
  result.valid = result.errors.empty();
  return result;
}

Location absolute_keyword_location(const Location& location, const referencing::UriCell* uri) {
  if (uri == nullptr) return location;
  std::string_view base = uri->uri().text_without_fragment();
  std::string_view text = location.text();
  return Location::build(base.size() + 1 + text.size(), [&](char* out) {
    std::memcpy(out, base.data(), base.size());
    out[base.size()] = '#';
    std::memcpy(out + base.size() + 1, text.data(), text.size());
  });
}

// ---------------------------------------------------------------- SchemaNodeInner

std::shared_ptr<const SchemaNodeInner> SchemaNodeInner::boolean(
    std::unique_ptr<KeywordValidator> v) {
  auto inner = std::make_shared<SchemaNodeInner>();
  inner->variant_ = Variant::Boolean;
  inner->boolean_ = std::move(v);
  return inner;
}

std::shared_ptr<const SchemaNodeInner> SchemaNodeInner::keywords(
    std::vector<KeywordEntry> entries, std::optional<json::Value> unmatched_keywords,
    std::size_t leading) {
  auto inner = std::make_shared<SchemaNodeInner>();
  inner->variant_ = Variant::Keyword;
  inner->leading_ = std::min(leading, entries.size());
  if (entries.size() == 1 && inner->leading_ == 1) {
    inner->kind_mask_ = kind_check_mask(*entries.front().validator);
  }
  inner->entries_ = std::move(entries);
  inner->unmatched_ = std::move(unmatched_keywords);
  return inner;
}

std::shared_ptr<const SchemaNodeInner> SchemaNodeInner::array(std::vector<KeywordEntry> entries) {
  auto inner = std::make_shared<SchemaNodeInner>();
  inner->variant_ = Variant::Array;
  inner->entries_ = std::move(entries);
  return inner;
}

// ---------------------------------------------------------------- SchemaNode

const Location& SchemaNode::absolute_keyword_text() const {
  return inner_->lazy_absolute_text().get(
      [&] { return absolute_keyword_location(location_, absolute_path_.get()); });
}

bool SchemaNode::is_valid(json::ValueRef instance, TraceContext& context) const {
  const SchemaNodeInner& inner = *inner_;
  if (inner.variant() == SchemaNodeInner::Variant::Boolean) {
    // The false schema's validator is not called: its answer is known.
    return inner.boolean_validator() == nullptr;
  }
  if (const std::uint8_t mask = inner.kind_mask()) {
    return (mask >> static_cast<unsigned>(instance.kind())) & 1;
  }
  const auto& entries = inner.entries();
  if (entries.size() == 1 && inner.variant() == SchemaNodeInner::Variant::Keyword) {
    return entries.front().validator->is_valid(instance, context);
  }
  for (const KeywordEntry& e : entries) {
    if (!e.validator->is_valid(instance, context)) return false;
  }
  return true;
}

bool SchemaNode::is_valid_leading(json::ValueRef instance, TraceContext& context) const {
  const SchemaNodeInner& inner = *inner_;
  if (inner.variant() == SchemaNodeInner::Variant::Boolean) {
    return inner.boolean_validator() == nullptr;
  }
  if (const std::uint8_t mask = inner.kind_mask()) {
    return (mask >> static_cast<unsigned>(instance.kind())) & 1;
  }
  const KeywordEntry* e = inner.entries().data();
  for (const KeywordEntry* end = e + inner.leading(); e != end; ++e) {
    if (!e->validator->is_valid(instance, context)) return false;
  }
  return true;
}

bool SchemaNode::is_valid_rest(json::ValueRef instance, TraceContext& context) const {
  const SchemaNodeInner& inner = *inner_;
  if (inner.variant() == SchemaNodeInner::Variant::Boolean) return true;
  const auto& entries = inner.entries();
  for (std::size_t i = inner.leading(); i < entries.size(); ++i) {
    if (!entries[i].validator->is_valid(instance, context)) return false;
  }
  return true;
}

BoxedError SchemaNode::validate(json::ValueRef instance, const InstancePath& path,
                                const EvaluationScope* scope, TraceContext& context) const {
  const SchemaNodeInner& inner = *inner_;
  if (inner.variant() == SchemaNodeInner::Variant::Boolean) {
    if (inner.boolean_validator() == nullptr) return nullptr;
    BoxedError e = ValidationError::create(ValidationErrorKind::false_schema(), instance,
                                           path_to_location(path), location_,
                                           deferred_evaluation_path(scope, location_));
    e->set_absolute_location(absolute_path_);
    return e;
  }
  for (const KeywordEntry& entry : inner.entries()) {
    if (BoxedError e = entry.validator->validate(instance, path, scope, context)) {
      e->stamp_absolute_location(entry.absolute_location);
      return e;
    }
  }
  return nullptr;
}

ErrorIterator SchemaNode::iter_errors(json::ValueRef instance, const InstancePath& path,
                                      const EvaluationScope* scope, TraceContext& context) const {
  const SchemaNodeInner& inner = *inner_;
  if (inner.variant() == SchemaNodeInner::Variant::Boolean) {
    if (inner.boolean_validator() == nullptr) return ErrorIterator();
    return inner.boolean_validator()
        ->iter_errors(instance, path, scope, context)
        .stamped(absolute_path_);
  }
  const auto& entries = inner.entries();
  if (entries.size() == 1 && inner.variant() == SchemaNodeInner::Variant::Keyword) {
    return entries.front()
        .validator->iter_errors(instance, path, scope, context)
        .stamped(entries.front().absolute_location);
  }
  ErrorList errors;
  for (const KeywordEntry& entry : entries) {
    ErrorIterator it = entry.validator->iter_errors(instance, path, scope, context);
    while (BoxedError e = it.next()) {
      e->stamp_absolute_location(entry.absolute_location);
      errors.push_back(std::move(e));
    }
  }
  return ErrorIterator::list(std::move(errors));
}

EvaluationResult SchemaNode::evaluate(json::ValueRef instance, const InstancePath& path,
                                      const EvaluationScope* scope, TraceContext& context) const {
  const SchemaNodeInner& inner = *inner_;
  if (inner.variant() == SchemaNodeInner::Variant::Boolean) {
    if (inner.boolean_validator() == nullptr) return EvaluationResult::valid_result();
    return inner.boolean_validator()->evaluate(instance, path, scope, context);
  }
  const Location instance_location = path_to_location(path);
  EvaluationResult result;
  result.children.reserve(inner.entries().size());
  for (const KeywordEntry& entry : inner.entries()) {
    EvaluationResult r = entry.validator->evaluate(instance, path, scope, context);
    EvaluationNode child;
    child.valid = r.valid;
    child.errors = std::move(r.errors);
    child.children = std::move(r.children);
    if (r.valid) {
      child.annotations = std::move(r.annotations);
    } else {
      child.dropped_annotations = std::move(r.annotations);
    }
    child.evaluation_path =
        scope ? keyword_evaluation_path(*scope, entry.location) : entry.location;
    if (const Location* target = entry.validator->target_location()) {
      child.schema_location = absolute_keyword_location(*target, entry.absolute_location.get());
    } else {
      child.schema_location = entry.absolute_keyword_text();
    }
    child.instance_location = instance_location;
    child.absolute_location = entry.absolute_location;
    if (!child.valid) result.valid = false;
    result.children.push_back(std::move(child));
  }
  if (inner.variant() == SchemaNodeInner::Variant::Keyword) {
    result.annotations = inner.unmatched_keywords();
  }
  return result;
}

bool SchemaNode::trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
                       TraceContext& context) const {
  const SchemaNodeInner& inner = *inner_;
  if (inner.variant() == SchemaNodeInner::Variant::Boolean) {
    const KeywordValidator* v = inner.boolean_validator();
    return v == nullptr || v->trace(instance, path, callback, context);
  }
  // No short cut: every keyword of the node reports its events.
  bool valid = true;
  for (const KeywordEntry& entry : inner.entries()) {
    valid &= entry.validator->trace(instance, path, callback, context);
  }
  return valid;
}

bool trace_root_validators(const SchemaNode& node, json::ValueRef instance,
                           const InstancePath& path, TraceCallback callback,
                           TraceContext& context) {
  return node.trace(instance, path, callback, context);
}

EvaluationNode evaluate_child_node(const SchemaNode& child, json::ValueRef instance,
                                   const InstancePath& path, const EvaluationScope* scope,
                                   TraceContext& context) {
  EvaluationNode out;
  out.instance_location = path_to_location(path);
  out.evaluation_path =
      scope ? keyword_evaluation_path(*scope, child.node_location()) : child.node_location();
  out.schema_location = child.absolute_keyword_text();
  out.absolute_location = child.absolute_path();
  EvaluationResult r = child.evaluate(instance, path, scope, context);
  out.valid = r.valid;
  out.errors = std::move(r.errors);
  out.children = std::move(r.children);
  if (r.valid) {
    out.annotations = std::move(r.annotations);
  } else {
    out.dropped_annotations = std::move(r.annotations);
  }
  return out;
}

// ---------------------------------------------------------------- PendingTarget

void PendingTarget::fill(const SchemaNode& node) {
  QV_CHECK(!filled_, "pending node initialized twice");
  inner_ = node.inner();
  location_ = node.node_location();
  absolute_path_ = node.absolute_path();
  filled_ = true;
}

SchemaNode PendingTarget::node() const {
  QV_CHECK(filled_, "pending node accessed before initialization");
  std::shared_ptr<const SchemaNodeInner> inner = inner_.lock();
  QV_CHECK(inner != nullptr, "pending schema target dropped");
  return SchemaNode(std::move(inner), location_, absolute_path_);
}

const Location& PendingTarget::location() const {
  QV_CHECK(filled_, "pending node accessed before initialization");
  return location_;
}

namespace {

// Pushes a call's identity for the length of the call.
class ReferenceGuard {
 public:
  ReferenceGuard(TraceContext& context, const TraceIdentity& id) : context_(context) {
    context_.reference_stack.push(id);
  }
  ~ReferenceGuard() { context_.reference_stack.pop(); }
  ReferenceGuard(const ReferenceGuard&) = delete;
  ReferenceGuard& operator=(const ReferenceGuard&) = delete;

 private:
  TraceContext& context_;
};

bool too_deep(const TraceContext& context) noexcept {
  return context.reference_stack.size() >= TraceContext::kMaxReferenceDepth;
}

BoxedError depth_error(json::ValueRef instance, const InstancePath& path,
                       const Location& location) {
  return reference_overrun_error(instance, path, location);
}

}  // namespace

BoxedError reference_overrun_error(json::ValueRef instance, const InstancePath& path,
                                   const Location& location) {
  return ValidationError::create(
      ValidationErrorKind::custom("$ref", "Maximum reference depth exceeded"), instance,
      path_to_location(path), location);
}

bool PendingTargetValidator::is_valid(json::ValueRef instance, TraceContext& context) const {
  const TraceIdentity id{target_.get(), instance.id()};
  const bool composite = instance.is_array() || instance.is_object();
  if (composite) {
    if (std::optional<bool> memo = context.memo_lookup(id)) return *memo;
  }
  if (context.on_reference_stack(id)) return true;
  if (too_deep(context)) return false;
  bool valid;
  {
    ReferenceGuard guard(context, id);
    valid = target_->node().is_valid(instance, context);
  }
  if (composite) context.memo_store(id, valid);
  return valid;
}

BoxedError PendingTargetValidator::validate(json::ValueRef instance, const InstancePath& path,
                                            const EvaluationScope* scope,
                                            TraceContext& context) const {
  const TraceIdentity id{target_.get(), instance.id()};
  if (context.on_reference_stack(id)) return nullptr;
  if (too_deep(context)) return depth_error(instance, path, target_->location());
  ReferenceGuard guard(context, id);
  return target_->node().validate(instance, path, scope, context);
}

ErrorIterator PendingTargetValidator::iter_errors(json::ValueRef instance,
                                                  const InstancePath& path,
                                                  const EvaluationScope* scope,
                                                  TraceContext& context) const {
  const TraceIdentity id{target_.get(), instance.id()};
  if (context.on_reference_stack(id)) return ErrorIterator();
  if (too_deep(context)) {
    return ErrorIterator::one(depth_error(instance, path, target_->location()));
  }
  ReferenceGuard guard(context, id);
  return target_->node().iter_errors(instance, path, scope, context);
}

EvaluationResult PendingTargetValidator::evaluate(json::ValueRef instance,
                                                  const InstancePath& path,
                                                  const EvaluationScope* scope,
                                                  TraceContext& context) const {
  const TraceIdentity id{target_.get(), instance.id()};
  if (context.on_reference_stack(id)) return EvaluationResult::valid_result();
  if (too_deep(context)) {
    EvaluationResult r;
    r.valid = false;
    r.errors.push_back(
        error_description_from_error(*depth_error(instance, path, target_->location())));
    return r;
  }
  ReferenceGuard guard(context, id);
  return target_->node().evaluate(instance, path, scope, context);
}

bool PendingTargetValidator::trace(json::ValueRef instance, const InstancePath& path,
                                   TraceCallback callback, TraceContext& context) const {
  const TraceIdentity id{target_.get(), instance.id()};
  if (context.on_reference_stack(id)) return true;
  if (too_deep(context)) {
    callback(TraceEvent{path, target_->location(), TraceOutcome::Violated});
    return false;
  }
  ReferenceGuard guard(context, id);
  return target_->node().trace(instance, path, callback, context);
}

// ---------------------------------------------------------------- CompiledValidator

namespace {

// Whether the root is a lone type check that the value's kind passes: then no operation that
// reports only failures needs a context.
bool passes_kind_check(const SchemaNode& root, json::ValueRef instance, bool& checked) noexcept {
  checked = false;
  const SchemaNodeInner* inner = root.inner().get();
  if (inner == nullptr) return false;
  const std::uint8_t mask = inner->kind_mask();
  if (mask == 0) return false;
  checked = true;
  return (mask >> static_cast<unsigned>(instance.kind())) & 1;
}

}  // namespace

bool CompiledValidator::is_valid(json::ValueRef instance) const {
  bool checked = false;
  const bool passes = passes_kind_check(root, instance, checked);
  if (checked) return passes;
  TraceContext context;
  return root.is_valid(instance, context);
}

BoxedError CompiledValidator::validate(json::ValueRef instance) const {
  bool checked = false;
  if (passes_kind_check(root, instance, checked)) return nullptr;
  TraceContext context;
  InstancePath path;
  return root.validate(instance, path, nullptr, context);
}

ErrorList CompiledValidator::iter_errors(json::ValueRef instance) const {
  TraceContext context;
  InstancePath path;
  return root.iter_errors(instance, path, nullptr, context).collect();
}

bool CompiledValidator::trace(json::ValueRef instance, TraceCallback callback) const {
  TraceContext context;
  InstancePath path;
  const bool valid = trace_root_validators(root, instance, path, callback, context);
  callback(TraceEvent{path, Location::root(), outcome_of(valid)});
  return valid;
}

}  // namespace quorvela::tessaly
