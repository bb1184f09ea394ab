/*
 * Answers the compiler's lookups by name in the host's settings, and rebuilds errors from keyword
 * factories. For content checks and converters the host's entry hides the built-in one; factories
 * and custom formats have no fallback here, so an unknown name gives null or nothing.
 */
#include "tessaly/options.h"

namespace quorvela::tessaly {

ValidatorOptions::ValidatorOptions() : retriever_(referencing::no_fetch_retriever()) {}

std::optional<ContentMediaTypeCheck> ValidatorOptions::content_media_type_check(
    std::string_view name) const {
  if (auto it = content_media_type_checks_.find(name); it != content_media_type_checks_.end()) {
    return it->second;
  }
  return built_in_content_media_type(name);
}

std::optional<ContentEncodingCheck> ValidatorOptions::content_encoding_check(
    std::string_view name) const {
  if (auto it = content_encoding_checks_.find(name); it != content_encoding_checks_.end()) {
    return it->second.check;
  }
  if (auto f = built_in_content_encoding(name)) return f->check;
  return std::nullopt;
}

std::optional<ContentEncodingConverter> ValidatorOptions::content_encoding_converter(
    std::string_view name) const {
  // A registered entry ends the search, so the check and the converter of one encoding come from
  // the same registration.
  if (auto it = content_encoding_checks_.find(name); it != content_encoding_checks_.end()) {
    return it->second.converter;
  }
  if (auto f = built_in_content_encoding(name)) return f->converter;
  return std::nullopt;
}

const KeywordFactory* ValidatorOptions::keyword_factory(std::string_view name) const {
  if (keyword_factories_.empty()) return nullptr;
  auto it = keyword_factories_.find(name);
  // The pointer is borrowed: the options keep ownership of the factory.
  return it == keyword_factories_.end() ? nullptr : it->second.get();
}

std::optional<RegisteredFormat> ValidatorOptions::custom_format(std::string_view name) const {
  auto it = custom_formats_.find(name);
  if (it == custom_formats_.end()) return std::nullopt;
  // The name views the map's own key rather than the argument, so it stays valid while the entry
  // does.
  return RegisteredFormat{it->first, it->second};
}

BoxedError custom_keyword_compile_error(BoxedError error, json::ValueRef value,
                                        const Location& location, std::string_view name) {
  // The kind is moved out first, since the reset below gives up the error that holds it.
  ValidationErrorKind kind = std::move(error->kind());
  if (kind.code() == ValidationErrorKind::Code::Custom) kind.set_custom_keyword(std::string(name));
  error.reset();
  return ValidationError::create(std::move(kind), value, Location::root(), location,
                                 EvaluationPath::ready(location));
}

}  // namespace quorvela::tessaly
