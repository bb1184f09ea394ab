#include "tessaly/keywords/legacy/bounds_draft_4.h"

#include <compare>

#include "tessaly/ext/numeric.h"
#include "tessaly/keywords/dispatch.h"

namespace quorvela::tessaly {

namespace {

using referencing::Draft;

template <bool Maximum>
CompileResult compile_bound_draft4(const CompileContext& context, json::ValueRef schema,
                                   json::ValueRef value) {
  constexpr std::string_view kKeyword = Maximum ? "maximum" : "minimum";
  constexpr std::string_view kExclusive = Maximum ? "exclusiveMaximum" : "exclusiveMinimum";
  std::optional<json::ValueRef> flag = schema.find(kExclusive);
  if (!flag || !flag->is_bool() || !flag->as_bool()) {
    // Not strict: the keyword compiles as in the later drafts.
    const DispatchRow* later = find_dispatch_row(kKeyword, Draft::Draft6);
    if (later == nullptr || later->compile == nullptr) return std::unique_ptr<KeywordValidator>();
    return later->compile(context, schema, value);
  }
  Location keyword_location = location_join(context.location(), kKeyword);
  if (!value.is_number()) {
    return base::err(
        new_compile_error(ValidationErrorKind::type(JsonType::Number), value, keyword_location));
  }
  Location exclusive_location = location_join(context.location(), kExclusive);
  const std::string_view text = value.number_text();
  json::Value limit = context.share(value);
  if (std::optional<std::uint64_t> u = parse_u64(text)) {
    return std::unique_ptr<KeywordValidator>(
        std::make_unique<ExclusiveBoundDraft4Validator<Maximum, Draft4LimitForm::U64>>(
            std::move(limit), std::move(exclusive_location), std::move(keyword_location), *u,
            0));
  }
  if (std::optional<std::int64_t> i = parse_i64(text)) {
    return std::unique_ptr<KeywordValidator>(
        std::make_unique<ExclusiveBoundDraft4Validator<Maximum, Draft4LimitForm::I64>>(
            std::move(limit), std::move(exclusive_location), std::move(keyword_location), 0,
            *i));
  }
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<ExclusiveBoundDraft4Validator<Maximum, Draft4LimitForm::F64>>(
          std::move(limit), std::move(exclusive_location), std::move(keyword_location), 0, 0));
}

}  // namespace

template <bool Maximum, Draft4LimitForm Form>
bool ExclusiveBoundDraft4Validator<Maximum, Form>::within(std::string_view text) const noexcept {
  std::partial_ordering order = std::partial_ordering::unordered;
  if constexpr (Form == Draft4LimitForm::U64) {
    order = compare_number_text_with_u64(text, u64_);
  } else if constexpr (Form == Draft4LimitForm::I64) {
    order = compare_number_text_with_i64(text, i64_);
  } else {
    order = compare_number_texts(text, limit_value_.number_text());
  }
  return Maximum ? order == std::partial_ordering::less
                 : order == std::partial_ordering::greater;
}

template <bool Maximum, Draft4LimitForm Form>
BoxedError ExclusiveBoundDraft4Validator<Maximum, Form>::validate(json::ValueRef instance,
                                                                  const InstancePath& path,
                                                                  const EvaluationScope* scope,
                                                                  TraceContext&) const {
  if (!instance.is_number() || within(instance.number_text())) return nullptr;
  ValidationErrorKind kind = Maximum ? ValidationErrorKind::exclusive_maximum(limit_value_)
                                     : ValidationErrorKind::exclusive_minimum(limit_value_);
  return new_keyword_error(std::move(kind), instance, path, exclusive_location_, scope);
}

template class ExclusiveBoundDraft4Validator<true, Draft4LimitForm::U64>;
template class ExclusiveBoundDraft4Validator<true, Draft4LimitForm::I64>;
template class ExclusiveBoundDraft4Validator<true, Draft4LimitForm::F64>;
template class ExclusiveBoundDraft4Validator<false, Draft4LimitForm::U64>;
template class ExclusiveBoundDraft4Validator<false, Draft4LimitForm::I64>;
template class ExclusiveBoundDraft4Validator<false, Draft4LimitForm::F64>;

CompileResult compile_maximum_draft4(const CompileContext& context, json::ValueRef schema,
                                     json::ValueRef value) {
  return compile_bound_draft4<true>(context, schema, value);
}

CompileResult compile_minimum_draft4(const CompileContext& context, json::ValueRef schema,
                                     json::ValueRef value) {
  return compile_bound_draft4<false>(context, schema, value);
}

}  // namespace quorvela::tessaly
