/*
 * Compiles `const` and `uniqueItems` into validators. For `const` the JSON type of the expected
 * value picks the equality test once, at compile time, so a validator later runs just that one
 * comparison. Neither function returns a compile error.
 */
#include "tessaly/keywords/const_.h"


namespace quorvela::tessaly {

namespace {

template <typename Equality>
std::unique_ptr<KeywordValidator> make_const(const CompileContext& context, json::ValueRef value,
                                             Location location) {
  return std::make_unique<ConstValidator<Equality>>(context.share(value), std::move(location));
}

}  // namespace

CompileResult compile_const(const CompileContext& context, json::ValueRef,
                            json::ValueRef value) {
  // Each case moves this location and returns at once, so it is moved from only once.
  Location location = location_join(context.location(), "const");
  switch (value.kind()) {
    case json::Kind::Null:
      return make_const<ConstNullEquality>(context, value, std::move(location));
    case json::Kind::Bool:
      return make_const<ConstBooleanEquality>(context, value, std::move(location));
    case json::Kind::Number:
      return make_const<ConstNumberEquality>(context, value, std::move(location));
    case json::Kind::String:
      return make_const<ConstStringEquality>(context, value, std::move(location));
    case json::Kind::Array:
      return make_const<ConstArrayEquality>(context, value, std::move(location));
    case json::Kind::Object:
      // Object leaves the switch for the return below it, so the function ends in a return.
      break;
  }
  return make_const<ConstObjectEquality>(context, value, std::move(location));
}

CompileResult compile_unique_items(const CompileContext& context, json::ValueRef,
                                   json::ValueRef value) {
  // `false` and values that are not booleans give an empty pointer, meaning no validator, rather
  // than an error.
  if (!value.is_bool() || !value.as_bool()) return std::unique_ptr<KeywordValidator>();
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<UniqueItemsValidator>(location_join(context.location(), "uniqueItems")));
}

}  // namespace quorvela::tessaly
