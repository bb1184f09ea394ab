// `additionalProperties` and the siblings it absorbs.
//
// When `additionalProperties` is false or a schema, one validator enforces it together with the
// sibling `properties` and `patternProperties` of the same schema object (and, for false with
// `properties`, no `patternProperties` and a `required` of exactly one name, that `required` too),
// so that each member of an object instance is looked at once for all of them; the absorbed
// keywords then compile to nothing. The value true absorbs nothing.
//
// Each member (in key order) is applied to its declared subschema, then to the subschema of every
// pattern that matches its name; a member neither declared nor matched is additional: it is
// applied to the `additionalProperties` subschema, or, for false, is unexpected.
//
// Trace reports, per member, the events of every subschema applied to it followed by one event at
// that subschema's location (an additional member gets no event of its own), then one event per
// absorbed keyword at the object's path: `properties` and `patternProperties` (NotApplicable when
// no member reached them), `additionalProperties` (the schema forms: NotApplicable when no member
// was additional; false: Violated when a member was unexpected, else Satisfied) and `required`
// (Satisfied when the name is present). A non-object gets a single NotApplicable event at the
// `additionalProperties` location.
//
// Errors: those of the applied subschemas in walk order; the false forms add one
// `additionalProperties` error listing every unexpected name (iter_errors: after all other
// errors; validate: at the first unexpected member, naming only it); the required form then adds
// its `required` error.
//
// The forms differ by type parameters: the declared properties (none, a list, the table form), the
// patterns (none, or the compiled patterns of one engine) and whether the value is false.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <span>
#include <variant>
#include <vector>

#include "base/ref.h"
#include "json/value.h"
#include "tessaly-regex/engine.h"
#include "tessaly/compile_internal.h"
#include "tessaly/keywords/property_nodes.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// ---------------------------------------------------------------- patterns

struct BacktrackingEngine {
  using Regex = tessaly_regex::BacktrackingRegex;
  static base::Ref<Regex> compile(const CompileContext& context, std::string_view pattern);
  // An engine failure (a limit hit) counts as no match.
  static bool matches(const Regex& regex, std::string_view name) {
    return regex.search(name) == tessaly_regex::MatchOutcome::kMatch;
  }
};

struct AutomatonEngine {
  using Regex = tessaly_regex::AutomatonRegex;
  static base::Ref<Regex> compile(const CompileContext& context, std::string_view pattern);
  static bool matches(const Regex& regex, std::string_view name) {
    return regex.search(name) == tessaly_regex::MatchOutcome::kMatch;
  }
};

// True when `text` holds an ECMA-262 white-space or line-terminator character (keywords/pattern.h).
bool contains_ecma_whitespace(std::string_view text) noexcept;

// One compiled key of `patternProperties`. Literal shapes are tested on the text; only the Regex
// form runs the engine.
template <typename Engine>
class PropertyPattern {
 public:
  enum class Form : std::uint8_t { Prefix, Exact, Alternatives, NoWhitespace, Regex };

  static PropertyPattern prefix(std::string literal) {
    return PropertyPattern(Form::Prefix, std::make_shared<const std::string>(std::move(literal)));
  }
  static PropertyPattern exact(std::string literal) {
    return PropertyPattern(Form::Exact, std::make_shared<const std::string>(std::move(literal)));
  }
  static PropertyPattern alternatives(std::vector<std::string> literals) {
    return PropertyPattern(Form::Alternatives,
                           std::make_shared<const std::vector<std::string>>(std::move(literals)));
  }
  static PropertyPattern no_whitespace() { return PropertyPattern(Form::NoWhitespace, {}); }
  static PropertyPattern regex(base::Ref<typename Engine::Regex> regex) {
    return PropertyPattern(Form::Regex, std::move(regex));
  }

  Form form() const noexcept { return form_; }

  bool matches(std::string_view name) const {
    switch (form_) {
      case Form::Prefix:
        return name.starts_with(*std::get<Literal>(payload_));
      case Form::Exact:
        return name == *std::get<Literal>(payload_);
      case Form::Alternatives:
        for (const std::string& a : *std::get<Literals>(payload_)) {
          if (a.size() == name.size() && a == name) return true;
        }
        return false;
      case Form::NoWhitespace:
        return !contains_ecma_whitespace(name);
      case Form::Regex:
        return Engine::matches(*std::get<RegexRef>(payload_), name);
    }
    return false;
  }

 private:
  using Literal = std::shared_ptr<const std::string>;
  using Literals = std::shared_ptr<const std::vector<std::string>>;
  using RegexRef = base::Ref<typename Engine::Regex>;
  using Payload = std::variant<std::monostate, Literal, Literals, RegexRef>;

  PropertyPattern(Form form, Payload payload) : form_(form), payload_(std::move(payload)) {}

  Form form_;
  Payload payload_;
};

template <typename Engine>
struct PatternEntry {
  PropertyPattern<Engine> pattern;
  SchemaNode node;
};

template <typename Engine>
using PatternEntryList = std::vector<PatternEntry<Engine>>;

// For each declared name, in the byte order of the declared properties, the ascending positions
// of the patterns that match it. Built once while compiling, so declared members are not matched
// again.
using PropertyPatternIndex = std::vector<std::vector<std::uint32_t>>;

// ---------------------------------------------------------------- the shapes

// No `properties` sibling.
struct NoDeclaredProperties {
  std::span<const PropertyNode> entries() const noexcept { return {}; }
};
// No `patternProperties` sibling.
struct NoPatterns {};

template <typename T>
inline constexpr bool kHasDeclared = !std::is_same_v<T, NoDeclaredProperties>;
template <typename T>
inline constexpr bool kHasPatterns = !std::is_same_v<T, NoPatterns>;

template <typename T>
struct PatternsEngine {
  using type = void;
};
template <typename E>
struct PatternsEngine<PatternEntryList<E>> {
  using type = E;
};

// The locations and extras a fused validator may hold; only those its shape uses are set.
struct AdditionalPropertiesLocations {
  Location additional;          // [schema]/additionalProperties
  Location properties;          // [schema]/properties
  Location pattern_properties;  // [schema]/patternProperties
  Location required;            // [schema]/required
  Location required_name;       // [schema]/required/0, its one name's
  referencing::SharedUri base_uri;  // patterns without properties: for evaluate's annotation node
};

template <typename Declared, typename Patterns, bool kFalse, bool kRequired = false>
class AdditionalPropertiesFusedValidator final : public SubschemaHolder<> {
  static_assert(!kRequired || (kFalse && kHasDeclared<Declared> && !kHasPatterns<Patterns>));

 public:
  AdditionalPropertiesFusedValidator(Declared declared, Patterns patterns,
                                     std::optional<SchemaNode> additional,
                                     AdditionalPropertiesLocations locations,
                                     PropertyPatternIndex index = {},
                                     std::optional<json::Value> required_name = std::nullopt)
      : declared_(std::move(declared)),
        patterns_(std::move(patterns)),
        additional_(std::move(additional)),
        locations_(std::move(locations)),
        index_(std::move(index)),
        required_name_(std::move(required_name)) {}

  const Declared& declared() const noexcept { return declared_; }
  const Patterns& patterns() const noexcept { return patterns_; }
  const std::optional<SchemaNode>& additional() const noexcept { return additional_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return locations_.additional; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return applies_to_object(instance);
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  // Calls, for each member in key order, visit.declared / visit.pattern / visit.additional;
  // stops (returning false) when one returns false. `use_index`: take the patterns of declared
  // members from the index instead of matching them.
  template <typename Visit>
  bool walk(json::ValueRef object, bool use_index, Visit& visit) const;

  bool required_present(json::ValueRef object) const {
    if constexpr (kRequired) {
      return object.find(required_name_->as_string()).has_value();
    } else {
      return true;
    }
  }
  BoxedError additional_error(json::ValueRef object, const InstancePath& path,
                              const EvaluationScope* scope, std::vector<std::string> names) const;
  BoxedError required_error(json::ValueRef object, const InstancePath& path,
                            const EvaluationScope* scope) const;

  Declared declared_;
  Patterns patterns_;
  std::optional<SchemaNode> additional_;
  AdditionalPropertiesLocations locations_;
  PropertyPatternIndex index_;
  std::optional<json::Value> required_name_;
};

// `additionalProperties: false` alone: any member is unexpected. Its error is a falseSchema
// error about the value of the first member in key order, at the object's path.
class AdditionalPropertiesFalseValidator final : public KeywordValidator {
 public:
  explicit AdditionalPropertiesFalseValidator(Location location)
      : location_(std::move(location)) {}

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    return !instance.is_object() || instance.empty();
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return applies_to_object(instance);
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    return trace_leaf(*this, instance, path, callback, context);
  }
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  Location location_;
};

using AdditionalPropertiesValidator =
    AdditionalPropertiesFusedValidator<NoDeclaredProperties, NoPatterns, false>;
using AdditionalPropertiesWithPropertiesValidator =
    AdditionalPropertiesFusedValidator<PropertyNodeList, NoPatterns, false>;
using AdditionalPropertiesWithPropertiesMapValidator =
    AdditionalPropertiesFusedValidator<PropertyNodeMap, NoPatterns, false>;
using AdditionalPropertiesFalseWithPropertiesValidator =
    AdditionalPropertiesFusedValidator<PropertyNodeList, NoPatterns, true>;
using AdditionalPropertiesFalseWithPropertiesMapValidator =
    AdditionalPropertiesFusedValidator<PropertyNodeMap, NoPatterns, true>;
using AdditionalPropertiesFalseWithPropertiesRequiredValidator =
    AdditionalPropertiesFusedValidator<PropertyNodeList, NoPatterns, true, true>;
using AdditionalPropertiesFalseWithPropertiesMapRequiredValidator =
    AdditionalPropertiesFusedValidator<PropertyNodeMap, NoPatterns, true, true>;
template <typename Engine>
using AdditionalPropertiesWithPatternsValidator =
    AdditionalPropertiesFusedValidator<NoDeclaredProperties, PatternEntryList<Engine>, false>;
template <typename Engine>
using AdditionalPropertiesFalseWithPatternsValidator =
    AdditionalPropertiesFusedValidator<NoDeclaredProperties, PatternEntryList<Engine>, true>;
template <typename Engine>
using AdditionalPropertiesWithPropertiesPatternsValidator =
    AdditionalPropertiesFusedValidator<PropertyNodeList, PatternEntryList<Engine>, false>;
template <typename Engine>
using AdditionalPropertiesWithPropertiesMapPatternsValidator =
    AdditionalPropertiesFusedValidator<PropertyNodeMap, PatternEntryList<Engine>, false>;
template <typename Engine>
using AdditionalPropertiesFalseWithPropertiesPatternsValidator =
    AdditionalPropertiesFusedValidator<PropertyNodeList, PatternEntryList<Engine>, true>;
template <typename Engine>
using AdditionalPropertiesFalseWithPropertiesMapPatternsValidator =
    AdditionalPropertiesFusedValidator<PropertyNodeMap, PatternEntryList<Engine>, true>;

// Adds one error to an evaluation result: a Valid result becomes Invalid with it as its only
// error, keeping its children and annotations.
void push_evaluation_error(EvaluationResult& result, ErrorDescription error);

// The compiled keys of a `patternProperties` object (in key order) with their subschemas, for one
// engine: a key of a literal shape needs no engine; one the engine cannot compile is the compile
// error of plain `patternProperties` (pattern_property_regex_error at the key's Location).
template <typename Engine>
base::Result<PatternEntryList<Engine>, BoxedError> compile_pattern_entry_list(
    const CompileContext& context, json::ValueRef pattern_properties);

template <typename Engine>
PropertyPatternIndex build_property_pattern_index(json::ValueRef properties,
                                                  const PatternEntryList<Engine>& patterns);

// Whether `additionalProperties` of the schema compiling in `context` is the schema false folded
// into its keyword's validator (no node of its own): not where a reference names it too.
bool folds_false_additional(const CompileContext& context, json::ValueRef value);

// The compile function of `additionalProperties`: picks the form by the value and the siblings.
CompileResult compile_additional_properties(const CompileContext& context, json::ValueRef schema,
                                            json::ValueRef value);

}  // namespace quorvela::tessaly
