// The content keywords. In drafts 6 and 7 `contentMediaType` and `contentEncoding` assert on
// strings (names the options do not know are ignored); a pair of them is one validator that
// decodes and then checks the media type, reporting at the schema object's own location. From
// 2019-09 on all three keywords only annotate (AnnotationValidator).
#pragma once

#include <string>

#include "json/value.h"
#include "tessaly/compile_internal.h"
#include "tessaly/content.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// One check on a string's text: `MediaType` picks the error kind.
template <bool MediaType>
class ContentCheckValidator final : public KeywordValidator {
 public:
  using Check = bool (*)(std::string_view);
  ContentCheckValidator(std::string name, Check check, Location location)
      : name_(std::move(name)), check_(check), location_(std::move(location)) {}

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    return !instance.is_string() || check_(instance.as_string());
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return applies_to_string(instance);
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    return trace_leaf(*this, instance, path, callback, context);
  }

 private:
  std::string name_;
  Check check_;
  Location location_;
};

using ContentMediaTypeValidator = ContentCheckValidator<true>;
using ContentEncodingValidator = ContentCheckValidator<false>;

class ContentMediaTypeAndEncodingValidator final : public KeywordValidator {
 public:
  ContentMediaTypeAndEncodingValidator(std::string media_type, std::string encoding,
                                       ContentMediaTypeCheck check,
                                       ContentEncodingConverter converter, Location location);

  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  // The schema object's Location (the check belongs to both keywords).
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return applies_to_string(instance);
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    return trace_leaf(*this, instance, path, callback, context);
  }

 private:
  std::string media_type_;
  std::string encoding_;
  ContentMediaTypeCheck check_;
  ContentEncodingConverter converter_;
  Location location_;
  Location encoding_location_;
  Location media_type_location_;
};

CompileResult compile_content_media_type(const CompileContext& context, json::ValueRef schema,
                                         json::ValueRef value);
CompileResult compile_content_encoding(const CompileContext& context, json::ValueRef schema,
                                       json::ValueRef value);
CompileResult compile_content_media_type_annotation(const CompileContext& context,
                                                    json::ValueRef schema, json::ValueRef value);
CompileResult compile_content_encoding_annotation(const CompileContext& context,
                                                  json::ValueRef schema, json::ValueRef value);
CompileResult compile_content_schema(const CompileContext& context, json::ValueRef schema,
                                     json::ValueRef value);

}  // namespace quorvela::tessaly
