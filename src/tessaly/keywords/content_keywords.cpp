/*
 * Turns `contentMediaType`, `contentEncoding` and `contentSchema` into validators, in an asserting
 * and an annotating form. In the asserting form the options are asked for a check or converter by
 * name, and an unknown name yields an empty pointer, not an error. When both keywords stand in one
 * schema object, the media type side compiles the pair and the encoding side yields nothing. At
 * validation the pair decodes the string first and checks the media type of the decoded text,
 * while a lone keyword checks the string as it stands.
 */
#include "tessaly/keywords/content_keywords.h"

#include "tessaly/keywords/format.h"

namespace quorvela::tessaly {

namespace {

CompileResult annotation(const CompileContext& context, std::string_view keyword,
                         json::ValueRef value) {
  return std::unique_ptr<KeywordValidator>(std::make_unique<AnnotationValidator>(
      context.share(value), location_join(context.location(), keyword)));
}

// Builds the compile error for a keyword value that is not a string. The caller passes the keyword
// the value belongs to, which may differ from the one being compiled.
BoxedError expected_string(const CompileContext& context, std::string_view keyword,
                           json::ValueRef value) {
  return new_compile_error(ValidationErrorKind::type(JsonType::String), value,
                           location_join(context.location(), keyword));
}

}  // namespace

template <bool MediaType>
BoxedError ContentCheckValidator<MediaType>::validate(json::ValueRef instance,
                                                      const InstancePath& path,
                                                      const EvaluationScope* scope,
                                                      TraceContext&) const {
  // Strings alone are judged; an instance of another type passes without the check being called.
  if (!instance.is_string() || check_(instance.as_string())) return nullptr;
  ValidationErrorKind kind = MediaType ? ValidationErrorKind::content_media_type(name_)
                                       : ValidationErrorKind::content_encoding(name_);
  return new_keyword_error(std::move(kind), instance, path, location_, scope);
}

// The body of validate is visible only in this file, so both values of MediaType are instantiated
// here for the other files that use the header.
template class ContentCheckValidator<true>;
template class ContentCheckValidator<false>;

// The two keyword locations are built from the member `location_`, not from the parameter, which
// has been moved from by then. This relies on `location_` being declared before them in the class,
// since members are initialised in declaration order.
ContentMediaTypeAndEncodingValidator::ContentMediaTypeAndEncodingValidator(
    std::string media_type, std::string encoding, ContentMediaTypeCheck check,
    ContentEncodingConverter converter, Location location)
    : media_type_(std::move(media_type)),
      encoding_(std::move(encoding)),
      check_(check),
      converter_(converter),
      location_(std::move(location)),
      encoding_location_(location_join(location_, "contentEncoding")),
      media_type_location_(location_join(location_, "contentMediaType")) {}

bool ContentMediaTypeAndEncodingValidator::is_valid(json::ValueRef instance,
                                                    TraceContext&) const {
  if (!instance.is_string()) return true;
  ContentDecoding decoded = converter_(instance.as_string());
  // A converter error and an empty result both count as invalid here; validate tells them apart.
  // An empty string that was decoded is still a result and goes on to the check.
  if (!decoded.ok() || !decoded.value()) return false;
  return check_(*decoded.value());
}

BoxedError ContentMediaTypeAndEncodingValidator::validate(json::ValueRef instance,
                                                          const InstancePath& path,
                                                          const EvaluationScope* scope,
                                                          TraceContext&) const {
  if (!instance.is_string()) return nullptr;
  ContentDecoding decoded = converter_(instance.as_string());
  if (!decoded.ok()) {
    // The converter's own error keeps only its kind; the rest describes this instance.
    ValidationError converter_error = unbox_validation_error(std::move(decoded).error());
    // Reported under contentEncoding, since the text never reached the media type check.
    return new_keyword_error(std::move(converter_error.kind()), instance, path,
                             encoding_location_, scope);
  }
  // The converter ran without error but gave no text, so the instance is not in the named
  // encoding.
  if (!decoded.value()) {
    return new_keyword_error(ValidationErrorKind::content_encoding(encoding_), instance, path,
                             encoding_location_, scope);
  }
  if (check_(*decoded.value())) return nullptr;
  return new_keyword_error(ValidationErrorKind::content_media_type(media_type_), instance, path,
                           media_type_location_, scope);
}

CompileResult compile_content_media_type(const CompileContext& context, json::ValueRef schema,
                                         json::ValueRef value) {
  if (!value.is_string()) return base::err(expected_string(context, "contentMediaType", value));
  const ValidatorOptions& options = context.options();
  std::optional<ContentMediaTypeCheck> check = options.content_media_type_check(value.as_string());
  // An unknown media type ends the work before contentEncoding is read, so a sibling encoding is
  // then neither type-checked nor asserted.
  if (!check) return std::unique_ptr<KeywordValidator>();
  std::optional<json::ValueRef> encoding = schema.find("contentEncoding");
  if (!encoding) {
    return std::unique_ptr<KeywordValidator>(std::make_unique<ContentMediaTypeValidator>(
        std::string(value.as_string()), *check,
        location_join(context.location(), "contentMediaType")));
  }
  // The sibling's type is checked here because compile_content_encoding returns early when
  // contentMediaType is present.
  if (!encoding->is_string()) {
    return base::err(expected_string(context, "contentEncoding", *encoding));
  }
  std::optional<ContentEncodingConverter> converter =
      options.content_encoding_converter(encoding->as_string());
  // Without a converter there is no decoded text to check, so a known media type beside an unknown
  // encoding asserts nothing.
  if (!converter) return std::unique_ptr<KeywordValidator>();
  // The schema object's location is passed without a keyword; the constructor appends each keyword
  // itself.
  return std::unique_ptr<KeywordValidator>(std::make_unique<ContentMediaTypeAndEncodingValidator>(
      std::string(value.as_string()), std::string(encoding->as_string()), *check, *converter,
      context.location()));
}

CompileResult compile_content_encoding(const CompileContext& context, json::ValueRef schema,
                                       json::ValueRef value) {
  // The pair is compiled by contentMediaType.
  if (schema.contains("contentMediaType")) return std::unique_ptr<KeywordValidator>();
  if (!value.is_string()) return base::err(expected_string(context, "contentEncoding", value));
  std::optional<ContentEncodingCheck> check =
      context.options().content_encoding_check(value.as_string());
  if (!check) return std::unique_ptr<KeywordValidator>();
  return std::unique_ptr<KeywordValidator>(std::make_unique<ContentEncodingValidator>(
      std::string(value.as_string()), *check,
      location_join(context.location(), "contentEncoding")));
}

CompileResult compile_content_media_type_annotation(const CompileContext& context,
                                                    json::ValueRef, json::ValueRef value) {
  // Unlike the asserting form, a value that is not a string is dropped without an error.
  if (!value.is_string()) return std::unique_ptr<KeywordValidator>();
  return annotation(context, "contentMediaType", value);
}

CompileResult compile_content_encoding_annotation(const CompileContext& context, json::ValueRef,
                                                  json::ValueRef value) {
  if (!value.is_string()) return std::unique_ptr<KeywordValidator>();
  return annotation(context, "contentEncoding", value);
}

CompileResult compile_content_schema(const CompileContext& context, json::ValueRef schema,
                                     json::ValueRef value) {
  // contentSchema is kept only beside contentMediaType. Its value is stored as plain JSON of
  // whatever type and is not compiled as a schema here.
  if (!schema.contains("contentMediaType")) return std::unique_ptr<KeywordValidator>();
  return annotation(context, "contentSchema", value);
}

}  // namespace quorvela::tessaly
