/*
 * Compiles draft 4 `maximum` and `minimum`, whose strictness depends on a sibling boolean. Both
 * entry points run compile_bound_draft4, which looks up that flag first. If it is true, the limit
 * text is parsed into one of three forms and a strict validator is built around it; otherwise the
 * call passes to the Draft6 row of the same keyword.
 */
#include "tessaly/keywords/legacy/bounds_draft_4.h"

#include "tessaly/exact/numeric.h"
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
  // A missing, false or non-boolean flag all lead here, so a flag of the wrong type raises no
  // error at this point.
  if (!flag || !flag->is_bool() || !flag->as_bool()) {
    // Not strict: the keyword compiles as in the later drafts.
    const DispatchRow* later = find_dispatch_row(kKeyword, Draft::Draft6);
    // An empty pointer is a successful result without a validator, not an error.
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
  // Moves the limit and both locations out of the enclosing scope, so it can run only once; each
  // branch below returns at once.
  auto make = [&](auto form) {
    using Form = decltype(form);
    return CompileResult(std::unique_ptr<KeywordValidator>(
        std::make_unique<ExclusiveBoundDraft4Validator<Maximum, Form>>(
            std::move(form), std::move(limit), std::move(exclusive_location),
            std::move(keyword_location))));
  };
  // The order decides the form: 5 is held as unsigned, -5 fails this parse and is held as signed.
  if (std::optional<std::uint64_t> u = parse_u64(text)) {
    return make(U64Limit{*u, std::string(text)});
  }
  if (std::optional<std::int64_t> i = parse_i64(text)) {
    return make(I64Limit{*i, std::string(text)});
  }
  return make(F64Limit{std::string(text), parse_f64(text).value_or(0)});
}

}  // namespace

CompileResult compile_maximum_draft4(const CompileContext& context, json::ValueRef schema,
                                     json::ValueRef value) {
  return compile_bound_draft4<true>(context, schema, value);
}

CompileResult compile_minimum_draft4(const CompileContext& context, json::ValueRef schema,
                                     json::ValueRef value) {
  return compile_bound_draft4<false>(context, schema, value);
}

}  // namespace quorvela::tessaly
