// `pattern` and `patternProperties`.
//
// Patterns of four anchored literal shapes are decided by byte comparisons without any engine
// (classify_simple_pattern): a literal prefix (^abc), an exact literal (^abc$), a choice of exact
// literals (^(a|b)$) and the absence of white space (^\S*$). Every other pattern is translated to
// the engines' dialect and compiled once per compilation through the RegexCache, by the engine
// the options select: the backtracking engine (default; look-around and back-references, every
// search bounded by its backtrack limit) or the automaton engine (linear time).
//
// `pattern`: one validator template over the matcher (the four literal shapes and the two
// engines). A search the backtracking engine gives up on makes the string invalid and is reported
// as a regexEngineError, never as a plain mismatch.
//
// `patternProperties`: one validator template over the engine (the keys' literal shapes are
// tested without it) and whether it has one key. Each (pattern, matching member) pair applies the
// pattern's subschema to the member; a search that fails counts as no match. Trace: per applied
// pair the subschema's events, then one event at the subschema's Location (at the member's path,
// where the value that reached it stands), then one closing event at the keyword's Location (at
// the object's path): NotApplicable when no pair applied. The
// single-key forms report exactly like the others, so the keyword's own slot is reachable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ref.h"
#include "json/value.h"
#include "tessaly-regex/engine.h"
#include "tessaly/compile_internal.h"
#include "tessaly/keywords/additional_properties.h"
#include "tessaly/node.h"

namespace quorvela::tessaly {

// ---------------------------------------------------------------- simple patterns

struct SimplePattern {
  enum class Kind : std::uint8_t { Prefix, Exact, Alternatives, NoWhitespace };
  Kind kind = Kind::Prefix;
  std::string literal;                    // Prefix, Exact (escapes resolved)
  std::vector<std::string> alternatives;  // Alternatives: sorted in byte order, never empty

  bool matches(std::string_view text) const noexcept;
};

// The literal shape of a pattern text, or none (see the top of this file). A literal unit is an
// ASCII letter or digit, "-", "/", "_", or one of the escapes \$ \- \. \/ \_.
std::optional<SimplePattern> classify_simple_pattern(std::string_view pattern);

// True when the UTF-8 text holds an ECMA-262 white-space or line-terminator character (U+0009 to
// U+000D, U+0020, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000,
// U+FEFF).
bool contains_ecma_whitespace(std::string_view text) noexcept;

// ---------------------------------------------------------------- pattern

struct PrefixMatcher {
  std::string literal;
  tessaly_regex::MatchOutcome match(std::string_view s) const noexcept {
    return s.starts_with(literal) ? tessaly_regex::MatchOutcome::kMatch
                                  : tessaly_regex::MatchOutcome::kNoMatch;
  }
};
struct ExactMatcher {
  std::string literal;
  tessaly_regex::MatchOutcome match(std::string_view s) const noexcept {
    return s == literal ? tessaly_regex::MatchOutcome::kMatch
                        : tessaly_regex::MatchOutcome::kNoMatch;
  }
};
struct AlternativesMatcher {
  std::vector<std::string> alternatives;
  tessaly_regex::MatchOutcome match(std::string_view s) const noexcept {
    for (const std::string& a : alternatives) {
      if (a.size() == s.size() && a == s) return tessaly_regex::MatchOutcome::kMatch;
    }
    return tessaly_regex::MatchOutcome::kNoMatch;
  }
};
struct NoWhitespaceMatcher {
  tessaly_regex::MatchOutcome match(std::string_view s) const noexcept {
    return contains_ecma_whitespace(s) ? tessaly_regex::MatchOutcome::kNoMatch
                                       : tessaly_regex::MatchOutcome::kMatch;
  }
};
template <typename Regex>
struct RegexMatcher {
  base::Ref<Regex> regex;
  tessaly_regex::MatchOutcome match(std::string_view s) const { return regex->search(s); }
};

// `pattern` (the keyword's text as written, the payload of its errors) against one matcher.
template <typename Matcher>
class PatternValidator final : public KeywordValidator {
 public:
  PatternValidator(Matcher matcher, std::string pattern, Location location)
      : matcher_(std::move(matcher)),
        pattern_(std::move(pattern)),
        location_(std::move(location)) {}

  const Matcher& matcher() const noexcept { return matcher_; }
  const std::string& pattern() const noexcept { return pattern_; }

  bool is_valid(json::ValueRef instance, TraceContext&) const override {
    return !instance.is_string() ||
           matcher_.match(instance.as_string()) == tessaly_regex::MatchOutcome::kMatch;
  }
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return instance.is_string();
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override {
    return trace_leaf(*this, instance, path, callback, context);
  }

 private:
  Matcher matcher_;
  std::string pattern_;
  Location location_;
};

using PatternPrefixValidator = PatternValidator<PrefixMatcher>;
using PatternExactValidator = PatternValidator<ExactMatcher>;
using PatternAlternativesValidator = PatternValidator<AlternativesMatcher>;
using PatternNoWhitespaceValidator = PatternValidator<NoWhitespaceMatcher>;
using PatternBacktrackingValidator =
    PatternValidator<RegexMatcher<tessaly_regex::BacktrackingRegex>>;
using PatternAutomatonValidator = PatternValidator<RegexMatcher<tessaly_regex::AutomatonRegex>>;

CompileResult compile_pattern(const CompileContext& context, json::ValueRef schema,
                              json::ValueRef value);

// ---------------------------------------------------------------- patternProperties

// The format "regex" compile error of a `patternProperties` key no engine accepts: instance the
// key itself (the string node of the member), root instance path, schema path `location`
// ([patternProperties]/key), and `detail` (why the key is refused) as its detail.
BoxedError pattern_property_regex_error(const Location& location,
                                       json::ValueRef::MemberRef member, std::string detail = {});

// kSimple: every key has a literal shape (the engine is never asked); kSingle: exactly one key.
template <typename Engine, bool kSingle, bool kSimple>
class PatternPropertiesValidatorT final : public SubschemaHolder<> {
 public:
  PatternPropertiesValidatorT(PatternEntryList<Engine> entries, Location location)
      : entries_(std::move(entries)), location_(std::move(location)) {}

  const PatternEntryList<Engine>& entries() const noexcept { return entries_; }

  ErrorIterator iter_errors(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  bool is_valid(json::ValueRef instance, TraceContext& context) const override;
  BoxedError validate(json::ValueRef instance, const InstancePath& path,
                      const EvaluationScope* scope, TraceContext& context) const override;
  EvaluationResult evaluate(json::ValueRef instance, const InstancePath& path,
                            const EvaluationScope* scope, TraceContext& context) const override;
  const Location& location() const noexcept override { return location_; }
  bool applies_to(json::ValueRef instance) const noexcept override {
    return instance.is_object();
  }
  bool trace(json::ValueRef instance, const InstancePath& path, TraceCallback callback,
             TraceContext& context) const override;
  void reasons(json::ValueRef instance, ReasonWalk& walk) const override;
  bool reason_children(FunctionRef<void(const SchemaNode&)> visit) const override;

 private:
  PatternEntryList<Engine> entries_;
  Location location_;
};

using PatternPropertiesSimpleValidator =
    PatternPropertiesValidatorT<BacktrackingEngine, false, true>;
using SinglePatternPropertiesSimpleValidator =
    PatternPropertiesValidatorT<BacktrackingEngine, true, true>;
using PatternPropertiesBacktrackingValidator =
    PatternPropertiesValidatorT<BacktrackingEngine, false, false>;
using SinglePatternPropertiesBacktrackingValidator =
    PatternPropertiesValidatorT<BacktrackingEngine, true, false>;
using PatternPropertiesAutomatonValidator =
    PatternPropertiesValidatorT<AutomatonEngine, false, false>;
using SinglePatternPropertiesAutomatonValidator =
    PatternPropertiesValidatorT<AutomatonEngine, true, false>;

// Nothing when the sibling `additionalProperties` is false or an object (its validators apply
// the patterns); a type error for a value that is not an object.
CompileResult compile_pattern_properties(const CompileContext& context, json::ValueRef schema,
                                         json::ValueRef value);

}  // namespace quorvela::tessaly
