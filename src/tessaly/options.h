// The settings a schema is compiled with, and the interfaces through which a host program plugs
// behaviour into the validator: custom formats, keyword factories (with the custom keywords they
// build), the document retriever (defined by the reference registry) and the values some schema
// objects admit past their keywords.
//
// A ValidatorOptions is filled by its owner before a compilation and only read while the schema
// compiles, through the accessors below. The host objects it holds are shared (atomically counted)
// so that the validators built from them can keep them alive after the options are gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/hash.h"
#include "base/ref.h"
#include "base/result.h"
#include "json/value.h"
#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/retriever.h"
#include "tessaly/content.h"
#include "tessaly/error.h"
#include "tessaly/keyword_id.h"
#include "tessaly/node.h"
#include "tessaly/paths.h"

namespace quorvela::tessaly {

// The engine that compiles `pattern` and `patternProperties`.
struct PatternOptions {
  enum class Engine : std::uint8_t { Backtracking, Automaton };

  Engine engine = Engine::Backtracking;
  // Backtracking only: the backtrack limit (unset: the pattern compile applies 1,000,000).
  std::optional<std::uint64_t> backtrack_limit;
  std::optional<std::uint64_t> size_limit;
  std::optional<std::uint64_t> automaton_size_limit;

  static PatternOptions backtracking(std::optional<std::uint64_t> backtrack_limit = std::nullopt,
                                     std::optional<std::uint64_t> size_limit = std::nullopt,
                                     std::optional<std::uint64_t> automaton_size_limit =
                                         std::nullopt) {
    return {Engine::Backtracking, backtrack_limit, size_limit, automaton_size_limit};
  }
  static PatternOptions automaton(std::optional<std::uint64_t> size_limit = std::nullopt,
                                  std::optional<std::uint64_t> automaton_size_limit =
                                      std::nullopt) {
    return {Engine::Automaton, std::nullopt, size_limit, automaton_size_limit};
  }
};

// The settings of the "email" and "idn-email" checks.
struct EmailOptions {
  std::uint64_t minimum_sub_domains = 0;
  bool allow_domain_literal = true;
  bool allow_display_text = true;
};

// A format supplied by the host.
class CustomFormat {
 public:
  virtual ~CustomFormat() = default;
  // True when the value satisfies the format.
  virtual bool check(json::ValueRef value) const = 0;
  // True when the format concerns the value (for example only strings).
  virtual bool applies(json::ValueRef value) const = 0;
};

// A keyword supplied by the host, built by its KeywordFactory. The validator wraps it and puts the
// keyword's location into its errors.
class CustomKeyword {
 public:
  virtual ~CustomKeyword() = default;
  virtual BoxedError validate(json::ValueRef instance, const InstancePath& path) const = 0;
  virtual bool is_valid(json::ValueRef instance) const = 0;
  virtual ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path) const = 0;
  // True when the keyword only annotates: its trace reports Violated on a mismatch, but the
  // instance stays valid.
  virtual bool is_annotation() const = 0;
};

class KeywordFactory {
 public:
  virtual ~KeywordFactory() = default;
  // parent: the schema object holding the keyword; value: the keyword's value; location: the
  // keyword's Location; name: the member name. An error is reported as the compile error (see
  // custom_keyword_compile_error). A null keyword declines: the member is then compiled as the
  // draft's own keyword of that name (or kept as an annotation when the draft has none).
  virtual base::Result<std::unique_ptr<CustomKeyword>, BoxedError> create(
      json::ValueRef parent, json::ValueRef value, const Location& location,
      std::string_view name) const = 0;
};

// Values that some schema objects take whatever some of their keywords say of them: a host's word
// written beside the keywords (OpenAPI's "nullable": true lets null past the "enum" and the
// applicators of its object). In an object that `holds`, a value that `admits` takes passes each
// keyword of `keywords` (bit i for KeywordId i, keyword_bit) as though it were not there: the
// keyword reports nothing for the value, lists no error and hands the walk of why nothing, and
// nothing it applies sees the value. A keyword of `counted` (a keyword that applies no subschema,
// such as "enum") still judges such a value: one it accepts it counts as any value it accepts,
// one it refuses passes it as above. An object that is a reference and nothing else (drafts 4, 6
// and 7) is never asked. Plain functions, which the compiled keywords keep.
struct ValueAdmission {
  bool (*holds)(json::ValueRef schema) = nullptr;
  bool (*admits)(json::ValueRef value) noexcept = nullptr;
  std::uint64_t keywords = 0;
  std::uint64_t counted = 0;
};

constexpr std::uint64_t keyword_bit(KeywordId id) noexcept {
  return std::uint64_t{1} << static_cast<unsigned>(id);
}

// Format assertion: off, on, or unset (on for drafts 4, 6 and 7; annotation only later).
enum class FormatAssertion : std::uint8_t { Off = 0, On = 1, Unset = 2 };

// What a "format" member compiles to. The coverage map reads it to put a slot only where the
// validator reports, and with the outcomes it can report.
enum class FormatCompilation : std::uint8_t {
  Nothing,     // no validator: an unknown name (ignored, or refused as a compile error)
  Annotation,  // formats do not assert: never fails; Satisfied for strings, else NotApplicable
  Check,       // a custom format registered under the name, else a built-in one of the draft
};

// A custom format found by name.
struct RegisteredFormat {
  std::string_view name;
  std::shared_ptr<const CustomFormat> format;
};

class ValidatorOptions {
 public:
  template <typename V>
  using NameMap = std::unordered_map<std::string, V, base::SeededStringHash, std::equal_to<>>;

  ValidatorOptions();

  // ---- settings (chainable)
  ValidatorOptions& set_draft(referencing::Draft draft) {
    draft_ = draft;
    return *this;
  }
  ValidatorOptions& set_base_uri(std::string uri) {
    base_uri_ = std::move(uri);
    return *this;
  }
  ValidatorOptions& set_validate_schema(bool on) {
    validate_schema_ = on;
    return *this;
  }
  ValidatorOptions& set_validate_formats(bool on) {
    validate_formats_ = on ? FormatAssertion::On : FormatAssertion::Off;
    return *this;
  }
  ValidatorOptions& set_ignore_unknown_formats(bool on) {
    ignore_unknown_formats_ = on;
    return *this;
  }
  ValidatorOptions& add_custom_format(std::string name, std::shared_ptr<const CustomFormat> f) {
    custom_formats_.insert_or_assign(std::move(name), std::move(f));
    return *this;
  }
  ValidatorOptions& add_keyword_factory(std::string name,
                                        std::shared_ptr<const KeywordFactory> factory) {
    keyword_factories_.insert_or_assign(std::move(name), std::move(factory));
    return *this;
  }
  ValidatorOptions& set_retriever(base::Ref<const referencing::ResourceRetriever> retriever) {
    retriever_ = std::move(retriever);
    return *this;
  }
  ValidatorOptions& add_content_media_type(std::string name, ContentMediaTypeCheck check) {
    content_media_type_checks_.insert_or_assign(std::move(name), check);
    return *this;
  }
  ValidatorOptions& add_content_encoding(std::string name, ContentEncodingCheck check,
                                         ContentEncodingConverter converter) {
    content_encoding_checks_.insert_or_assign(std::move(name),
                                              ContentEncodingFunctions{check, converter});
    return *this;
  }
  ValidatorOptions& set_pattern_options(PatternOptions options) {
    pattern_options_ = options;
    return *this;
  }
  ValidatorOptions& set_email_options(std::optional<EmailOptions> options) {
    email_options_ = options;
    return *this;
  }
  ValidatorOptions& set_value_admission(std::optional<ValueAdmission> admission) {
    value_admission_ = admission;
    return *this;
  }

  // ---- plain reads
  // The draft to compile for; none when unset.
  std::optional<referencing::Draft> draft() const noexcept { return draft_; }
  const std::optional<std::string>& base_uri() const noexcept { return base_uri_; }
  bool validate_schema() const noexcept { return validate_schema_; }
  const base::Ref<const referencing::ResourceRetriever>& retriever() const noexcept {
    return retriever_;
  }

  // ---- the nine accessor operations
  // 1. Off, On or Unset.
  FormatAssertion validate_formats() const noexcept { return validate_formats_; }
  // 2.
  bool ignore_unknown_formats() const noexcept { return ignore_unknown_formats_; }
  // 3-5. The options' own entry of that exact name, else the built-in one, else none.
  std::optional<ContentMediaTypeCheck> content_media_type_check(std::string_view name) const;
  std::optional<ContentEncodingCheck> content_encoding_check(std::string_view name) const;
  std::optional<ContentEncodingConverter> content_encoding_converter(std::string_view name) const;
  // 6. The factory registered under exactly that name.
  const KeywordFactory* keyword_factory(std::string_view name) const;
  // 7. The custom format registered under exactly that name.
  std::optional<RegisteredFormat> custom_format(std::string_view name) const;
  // 8.
  PatternOptions pattern_options() const noexcept { return pattern_options_; }
  // 9.
  const std::optional<EmailOptions>& email_options() const noexcept { return email_options_; }

  bool has_keyword_factories() const noexcept { return !keyword_factories_.empty(); }
  // The values some schema objects admit past some of their keywords; none when unset.
  const std::optional<ValueAdmission>& value_admission() const noexcept {
    return value_admission_;
  }

 private:
  std::optional<referencing::Draft> draft_;
  std::optional<std::string> base_uri_;
  bool validate_schema_ = true;
  FormatAssertion validate_formats_ = FormatAssertion::Unset;
  bool ignore_unknown_formats_ = true;
  NameMap<std::shared_ptr<const CustomFormat>> custom_formats_;
  NameMap<std::shared_ptr<const KeywordFactory>> keyword_factories_;
  base::Ref<const referencing::ResourceRetriever> retriever_;
  NameMap<ContentMediaTypeCheck> content_media_type_checks_;
  NameMap<ContentEncodingFunctions> content_encoding_checks_;
  PatternOptions pattern_options_;
  std::optional<EmailOptions> email_options_;
  std::optional<ValueAdmission> value_admission_;
};

// What a "format" member naming `name` compiles to in `draft` under `options` (the rules are
// those of the format keyword's compile step, which asks this same function).
FormatCompilation format_compilation(const ValidatorOptions& options, referencing::Draft draft,
                                     std::string_view name);

// The compile error reported for a KeywordFactory's failure: the factory error's kind (a custom
// kind gets `name` as its keyword), with the keyword's value as instance (borrowed), the root as
// instance path, and `location` as schema path and (ready) evaluation path.
BoxedError custom_keyword_compile_error(BoxedError error, json::ValueRef value,
                                        const Location& location, std::string_view name);

}  // namespace quorvela::tessaly
