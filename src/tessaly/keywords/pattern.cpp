/*
 * Compiles the `pattern` and `patternProperties` keywords and checks instances against them. Both
 * compilers first try to reduce a regex to a plain string test with classify_simple_pattern, and
 * go to a regex engine only for what is left. `pattern` then builds one PatternValidator around
 * the chosen matcher, while `patternProperties` builds a list of entries, each pairing a key test
 * with a compiled subschema. The walks over that list (errors, validity, evaluation, trace,
 * reasons) apply an entry's node to the value of each member whose key its test accepts, so one
 * member may be checked by several entries. Instances of another type pass both keywords.
 */
#include "tessaly/keywords/pattern.h"

#include <algorithm>

#include "tessaly/reasons.h"

namespace quorvela::tessaly {

namespace {

using tessaly_regex::MatchOutcome;

// ASCII characters that stand for themselves in a regex outside a character class. Bytes of 0x80
// and above are not among them, so a pattern with non-ASCII text goes to the engine.
bool is_literal_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '/' || c == '_';
}

// Literal units up to the end of `text`; none at the first character that is not one. With
// `allow_final_dollar`, an unescaped "$" as the very last character ends the literal and sets
// `exact`.
std::optional<std::string> literal_units(std::string_view text, bool allow_final_dollar,
                                         bool& exact) {
  std::string out;
  out.reserve(text.size());
  exact = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // For example `foo\.bar$` with `allow_final_dollar` gives "foo.bar" and sets `exact`, while
    // `a$b` gives none because its "$" is not last.
    const char c = text[i];
    if (is_literal_char(c)) {
      out.push_back(c);
    } else if (c == '\\') {
      // A lone backslash at the end has nothing to escape. compile pieces cut inside an escape end
      // up here too, as classify_simple_pattern splits at every bar.
      if (i + 1 >= text.size()) return std::nullopt;
      const char e = text[++i];
      // Only escapes that mean the character itself are taken. Something like `\d` or `\n` has a
      // meaning of its own and must not be read as a letter.
      if (e != '$' && e != '-' && e != '.' && e != '/' && e != '_') return std::nullopt;
      out.push_back(e);
    } else if (c == '$' && allow_final_dollar && i + 1 == text.size()) {
      exact = true;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// One UTF-8 code point at text[i] (the text is valid UTF-8), advancing i.
char32_t next_code_point(std::string_view text, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The lead byte tells how many continuation bytes follow: 0xF0 and up three, 0xE0 and up two,
  // otherwise one. This relies on valid UTF-8, since a stray continuation byte would be taken for
  // a lead byte.
  int extra = b0 >= 0xF0 ? 3 : (b0 >= 0xE0 ? 2 : 1);
  // The shift leaves the payload bits of the lead byte: mask 0x1F, 0x0F or 0x07 for one, two or
  // three continuation bytes. The bytes E2 80 A8 start with 2, become 0x80, then 0x2028.
  char32_t c = b0 & (0x3F >> extra);
  ++i;
  for (; extra > 0 && i < text.size(); --extra, ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return c;
}

// True when the sibling `additionalProperties` is false or a schema object: its validators then
// check this keyword too.
bool additional_properties_absorbs(json::ValueRef schema) {
  // A missing keyword, `true` or a value of another type gives false, and patternProperties then
  // gets a validator of its own.
  std::optional<json::ValueRef> a = schema.find("additionalProperties");
  return a && (a->is_object() || (a->is_bool() && !a->as_bool()));
}

// The draft is worked out from the subschema's own value, not simply taken over from the
// surrounding context.
NodeResult compile_child(const CompileContext& child, json::ValueRef value) {
  return compile_subschema(child, value, subschema_draft(child, value));
}

// The pattern's text is copied from the schema value, because the validator quotes it in its
// errors whatever matcher does the work.
template <typename Matcher>
CompileResult make_pattern(Matcher matcher, json::ValueRef value, Location location) {
  return std::unique_ptr<KeywordValidator>(std::make_unique<PatternValidator<Matcher>>(
      std::move(matcher), std::string(value.as_string()), std::move(location)));
}

// NoWhitespace carries no data, so it leaves the switch and shares the final return, which also
// gives the function a result on every path.
template <typename Engine>
PropertyPattern<Engine> property_pattern_of(SimplePattern simple) {
  switch (simple.kind) {
    case SimplePattern::Kind::Prefix:
      return PropertyPattern<Engine>::prefix(std::move(simple.literal));
    case SimplePattern::Kind::Exact:
      return PropertyPattern<Engine>::exact(std::move(simple.literal));
    case SimplePattern::Kind::Alternatives:
      return PropertyPattern<Engine>::alternatives(std::move(simple.alternatives));
    case SimplePattern::Kind::NoWhitespace:
      break;
  }
  return PropertyPattern<Engine>::no_whitespace();
}

// The entries of a patternProperties object: literal shapes only (`engine` false), or every key
// through the engine.
template <typename Engine>
base::Result<PatternEntryList<Engine>, BoxedError> compile_entries(
    const CompileContext& keyword, json::ValueRef value, bool engine) {
  PatternEntryList<Engine> entries;
  entries.reserve(value.size());
  for (auto member : value.members()) {
    CompileContext child = child_context_for_keyword(keyword, member.key());
    std::optional<PropertyPattern<Engine>> pattern;
    if (!engine) {
      // The dereference has no check: `engine` may be false only when every key has already been
      // classified as simple, which compile_pattern_properties establishes beforehand.
      pattern = property_pattern_of<Engine>(*classify_simple_pattern(member.key()));
    } else {
      base::Ref<typename Engine::Regex> regex = Engine::compile(keyword, member.key());
      if (!regex) {
        // The failure text is fetched from the shared cache right here, before another key is
        // compiled.
        return base::err(pattern_property_regex_error(
            child.location(), member, keyword.shared().regex_cache.last_failure()));
      }
      pattern = PropertyPattern<Engine>::regex(std::move(regex));
    }
    NodeResult node = compile_child(child, member.value());
    // The first bad key or subschema ends the compilation, and the entries gathered so far are
    // dropped.
    if (!node.ok()) return base::err(std::move(node).error());
    entries.push_back(PatternEntry<Engine>{std::move(*pattern), std::move(node).value()});
  }
  return entries;
}

// `kSimple` is the opposite of the `engine` flag of compile_entries. Together with the one-entry
// test below it picks the validator's template arguments, so each combination reached here needs
// an explicit instantiation further down.
template <typename Engine, bool kSimple>
CompileResult make_pattern_properties(const CompileContext& keyword, json::ValueRef value) {
  auto entries = compile_entries<Engine>(keyword, value, !kSimple);
  if (!entries.ok()) return base::err(std::move(entries).error());
  if (value.size() == 1) {
    return std::unique_ptr<KeywordValidator>(
        std::make_unique<PatternPropertiesValidatorT<Engine, true, kSimple>>(
            std::move(entries).value(), keyword.location()));
  }
  return std::unique_ptr<KeywordValidator>(
      std::make_unique<PatternPropertiesValidatorT<Engine, false, kSimple>>(
          std::move(entries).value(), keyword.location()));
}

}  // namespace

// ---------------------------------------------------------------- simple patterns

bool SimplePattern::matches(std::string_view text) const noexcept {
  switch (kind) {
    case Kind::Prefix:
      return text.starts_with(literal);
    case Kind::Exact:
      return text == literal;
    case Kind::Alternatives:
      for (const std::string& a : alternatives) {
        if (a.size() == text.size() && a == text) return true;
      }
      return false;
    case Kind::NoWhitespace:
      break;
  }
  // `^\S*$` holds exactly when no whitespace occurs anywhere, so the empty string matches.
  return !contains_ecma_whitespace(text);
}

std::optional<SimplePattern> classify_simple_pattern(std::string_view pattern) {
  if (pattern == "^\\S*$") return SimplePattern{SimplePattern::Kind::NoWhitespace, {}, {}};
  // The length test keeps `size() - 4` from wrapping. The shortest pattern accepted is `^()$`,
  // whose one empty alternative matches only the empty string.
  if (pattern.size() >= 4 && pattern.starts_with("^(") && pattern.ends_with(")$")) {
    std::string_view inner = pattern.substr(2, pattern.size() - 4);
    SimplePattern out{SimplePattern::Kind::Alternatives, {}, {}};
    for (;;) {
      // The split ignores escapes, which is harmless: `^(a\|b)$` yields the piece `a\`,
      // literal_units refuses it, and the whole pattern goes to the engine. Nested groups are
      // refused likewise, as parentheses are not literal characters.
      const std::size_t bar = inner.find('|');
      bool exact = false;
      std::optional<std::string> piece = literal_units(inner.substr(0, bar), false, exact);
      if (!piece) return std::nullopt;
      out.alternatives.push_back(std::move(*piece));
      if (bar == std::string_view::npos) break;
      inner.remove_prefix(bar + 1);
    }
    // Order cannot change the outcome, since an alternative must equal the whole text, so sorting
    // is free to rearrange them.
    std::sort(out.alternatives.begin(), out.alternatives.end());
    return out;
  }
  // Without the leading anchor a match could start anywhere in the text, which none of the simple
  // kinds can express.
  if (!pattern.starts_with('^')) return std::nullopt;
  bool exact = false;
  std::optional<std::string> literal = literal_units(pattern.substr(1), true, exact);
  if (!literal) return std::nullopt;
  // `^foo` becomes a prefix and `^foo$` an exact text. A bare `^` becomes the empty prefix, which
  // every string starts with.
  return SimplePattern{exact ? SimplePattern::Kind::Exact : SimplePattern::Kind::Prefix,
                       std::move(*literal),
                       {}};
}

// The set is that of ECMAScript's `\s`: it includes the byte order mark U+FEFF and the line
// separators U+2028 and U+2029, but not U+0085. Whole code points are compared, because a byte
// such as 0xA0 also occurs inside other characters.
bool contains_ecma_whitespace(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
        (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
        c == 0x205F || c == 0x3000 || c == 0xFEFF) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- pattern

template <typename Matcher>
BoxedError PatternValidator<Matcher>::validate(json::ValueRef instance, const InstancePath& path,
                                               const EvaluationScope* scope,
                                               TraceContext&) const {
  if (!instance.is_string()) return nullptr;
  switch (matcher_.match(instance.as_string())) {
    case MatchOutcome::kMatch:
      return nullptr;
    case MatchOutcome::kNoMatch:
      return new_keyword_error(ValidationErrorKind::pattern(pattern_), instance, path, location_,
                               scope);
    case MatchOutcome::kEngineFailure:
      break;
  }
  // An engine that gave up has not decided whether the text matches. The instance is therefore
  // reported with an error kind of its own, neither passed nor called a mismatch.
  PatternEngineFailure failure;
  failure.stage = PatternEngineFailure::Stage::Execute;
  failure.description =
      "the regex engine gave up on this input (a backtracking, depth or memory limit was hit)";
  return new_keyword_error(ValidationErrorKind::pattern_engine_error(std::move(failure)),
                           instance, path, location_, scope);
}

// The member templates are defined in this source file, so each matcher that compile_pattern hands
// to make_pattern must be instantiated here. A new matcher without a line here would fail to link.
template class PatternValidator<PrefixMatcher>;
template class PatternValidator<ExactMatcher>;
template class PatternValidator<AlternativesMatcher>;
template class PatternValidator<NoWhitespaceMatcher>;
template class PatternValidator<RegexMatcher<tessaly_regex::BacktrackingRegex>>;
template class PatternValidator<RegexMatcher<tessaly_regex::AutomatonRegex>>;

CompileResult compile_pattern(const CompileContext& context, json::ValueRef,
                              json::ValueRef value) {
  Location location = location_join(context.location(), "pattern");
  if (!value.is_string()) {
    return base::err(
        new_compile_error(ValidationErrorKind::type(JsonType::String), value, location));
  }
  const std::string_view text = value.as_string();
  // Simple shapes return from inside the switch without touching the regex cache or the engine
  // options.
  if (std::optional<SimplePattern> simple = classify_simple_pattern(text)) {
    switch (simple->kind) {
      case SimplePattern::Kind::Prefix:
        return make_pattern(PrefixMatcher{std::move(simple->literal)}, value,
                            std::move(location));
      case SimplePattern::Kind::Exact:
        return make_pattern(ExactMatcher{std::move(simple->literal)}, value, std::move(location));
      case SimplePattern::Kind::Alternatives:
        return make_pattern(AlternativesMatcher{std::move(simple->alternatives)}, value,
                            std::move(location));
      case SimplePattern::Kind::NoWhitespace:
        return make_pattern(NoWhitespaceMatcher{}, value, std::move(location));
    }
  }
  const PatternOptions options = context.options().pattern_options();
  RegexCache& cache = context.shared().regex_cache;
  if (options.engine == PatternOptions::Engine::Automaton) {
    // A pattern the automaton cannot compile is not retried with the backtracking engine; it falls
    // through to the error below. `location` is still intact there, because it is moved only on
    // the paths that return.
    if (auto regex = cache.automaton(text, options)) {
      return make_pattern(RegexMatcher<tessaly_regex::AutomatonRegex>{std::move(regex)}, value,
                          std::move(location));
    }
  } else if (auto regex = cache.backtracking(text, options)) {
    return make_pattern(RegexMatcher<tessaly_regex::BacktrackingRegex>{std::move(regex)}, value,
                        std::move(location));
  }
  BoxedError error = new_compile_error(ValidationErrorKind::format("regex"), value, location);
  error->set_detail(cache.last_failure());
  return base::err(std::move(error));
}

// ---------------------------------------------------------------- patternProperties

BoxedError pattern_property_regex_error(const Location& location,
                                       json::ValueRef::MemberRef member, std::string detail) {
  // The key is what is not a "regex": the error names it, not the subschema it maps to.
  const json::ValueRef key(&member.raw()->key);
  BoxedError error = ValidationError::create(ValidationErrorKind::format("regex"), key,
                                             Location::root(), location);
  error->set_detail(std::move(detail));
  return error;
}

template <typename E, bool S, bool K>
ErrorIterator PatternPropertiesValidatorT<E, S, K>::iter_errors(json::ValueRef instance,
                                                                const InstancePath& path,
                                                                const EvaluationScope* scope,
                                                                TraceContext& context) const {
  if (!instance.is_object()) return ErrorIterator();
  ErrorList errors;
  // Errors come grouped by entry, then by member. A key that matches two patterns is checked
  // against both subschemas, and may contribute errors from each.
  for (const PatternEntry<E>& entry : entries_) {
    for (auto member : instance.members()) {
      if (!entry.pattern.matches(member.key())) continue;
      InstancePath child = path.push_name(member.key());
      extend_error_vec(errors, entry.node.iter_errors(member.value(), child, scope, context));
    }
  }
  return ErrorIterator::list(std::move(errors));
}

template <typename E, bool S, bool K>
bool PatternPropertiesValidatorT<E, S, K>::is_valid(json::ValueRef instance,
                                                    TraceContext& context) const {
  if (!instance.is_object()) return true;
  for (const PatternEntry<E>& entry : entries_) {
    for (auto member : instance.members()) {
      if (entry.pattern.matches(member.key()) && !entry.node.is_valid(member.value(), context)) {
        return false;
      }
    }
  }
  return true;
}

template <typename E, bool S, bool K>
BoxedError PatternPropertiesValidatorT<E, S, K>::validate(json::ValueRef instance,
                                                          const InstancePath& path,
                                                          const EvaluationScope* scope,
                                                          TraceContext& context) const {
  if (!instance.is_object()) return nullptr;
  // Members form the outer loop here, unlike in iter_errors, so the error returned belongs to the
  // first failing member. With patterns `^a`, `^b` and failing members in the order b, a, this
  // returns b's error, whereas iter_errors lists a's first.
  for (auto member : instance.members()) {
    for (const PatternEntry<E>& entry : entries_) {
      if (!entry.pattern.matches(member.key())) continue;
      InstancePath child = path.push_name(member.key());
      if (BoxedError e = entry.node.validate(member.value(), child, scope, context)) return e;
    }
  }
  return nullptr;
}

template <typename E, bool S, bool K>
EvaluationResult PatternPropertiesValidatorT<E, S, K>::evaluate(json::ValueRef instance,
                                                                const InstancePath& path,
                                                                const EvaluationScope* scope,
                                                                TraceContext& context) const {
  if (!instance.is_object()) return EvaluationResult::valid_result();
  EvaluationResult result;
  json::Builder b;
  std::vector<json::ValueRef> names;
  for (const PatternEntry<E>& entry : entries_) {
    for (auto member : instance.members()) {
      if (!entry.pattern.matches(member.key())) continue;
      InstancePath child = path.push_name(member.key());
      EvaluationNode node = evaluate_child_node(entry.node, member.value(), child, scope, context);
      // A failing child does not stop the loop, so the result holds a node for every match.
      result.valid &= node.valid;
      result.children.push_back(std::move(node));
      // Names are collected per match, so a key matched by two patterns is listed twice, whether
      // or not its value is valid.
      names.push_back(b.string(member.key()));
    }
  }
  // An object without a matching key still gets an annotation, an empty array; only a non-object
  // is left without one.
  result.annotations = b.finish(b.array(names));
  return result;
}

template <typename E, bool S, bool K>
bool PatternPropertiesValidatorT<E, S, K>::trace(json::ValueRef instance,
                                                 const InstancePath& path,
                                                 TraceCallback callback,
                                                 TraceContext& context) const {
  if (!instance.is_object()) {
    callback(TraceEvent{path, location_, TraceOutcome::NotApplicable});
    return true;
  }
  bool applied = false;
  bool valid = true;
  for (const PatternEntry<E>& entry : entries_) {
    for (auto member : instance.members()) {
      if (!entry.pattern.matches(member.key())) continue;
      InstancePath child = path.push_name(member.key());
      // The child is traced before its own place is reported, and the keyword's event comes last.
      // `valid` is combined afterwards with `&=`, so a failure does not hide later members from
      // the callback.
      const bool ok = entry.node.trace(member.value(), child, callback, context);
      entry.node.report_place(child, member.value(), outcome_of(ok), callback, context);
      applied = true;
      valid &= ok;
    }
  }
  // When no key matched, the event says NotApplicable although the function returns true, as
  // nothing was violated.
  callback(TraceEvent{path, location_,
                      applied ? outcome_of(valid) : TraceOutcome::NotApplicable});
  return valid;
}

template <typename E, bool S, bool K>
void PatternPropertiesValidatorT<E, S, K>::reasons(json::ValueRef instance,
                                                   ReasonWalk& walk) const {
  if (!instance.is_object()) return;
  for (const PatternEntry<E>& entry : entries_) {
    // The entry is tested once, before its pattern is run over the members, so a skipped entry
    // costs no matching. For the others, every member with a matching key is passed on, without
    // first asking whether its value fails.
    if (!reaches_false(entry.node)) continue;
    for (auto member : instance.members()) {
      if (entry.pattern.matches(member.key())) walk.through(entry.node, member.value());
    }
  }
}

template <typename E, bool S, bool K>
bool PatternPropertiesValidatorT<E, S, K>::reason_children(
    FunctionRef<void(const SchemaNode&)> visit) const {
  for (const PatternEntry<E>& entry : entries_) visit(entry.node);
  return false;
}

// The arguments are engine, single entry, simple keys. The automaton has no simple forms, because
// compile_pattern_properties builds these with BacktrackingEngine whatever the options say; their
// keys never reach an engine.
template class PatternPropertiesValidatorT<BacktrackingEngine, false, true>;
template class PatternPropertiesValidatorT<BacktrackingEngine, true, true>;
template class PatternPropertiesValidatorT<BacktrackingEngine, false, false>;
template class PatternPropertiesValidatorT<BacktrackingEngine, true, false>;
template class PatternPropertiesValidatorT<AutomatonEngine, false, false>;
template class PatternPropertiesValidatorT<AutomatonEngine, true, false>;

CompileResult compile_pattern_properties(const CompileContext& context, json::ValueRef schema,
                                         json::ValueRef value) {
  // A null validator with no error means there is nothing to run for this keyword here. The test
  // comes before the type check, so in that case a value that is not an object is not reported at
  // this point.
  if (additional_properties_absorbs(schema)) return std::unique_ptr<KeywordValidator>();
  CompileContext keyword = child_context_for_keyword(context, "patternProperties");
  if (!value.is_object()) {
    return base::err(
        new_compile_error(ValidationErrorKind::type(JsonType::Object), value, keyword.location()));
  }
  // It is all or nothing: with keys `^a` and `[0-9]+`, both are compiled by the engine. An empty
  // object counts as simple and gives a validator with no entries, in the form for several.
  bool all_simple = true;
  for (auto member : value.members()) {
    if (!classify_simple_pattern(member.key())) {
      all_simple = false;
      break;
    }
  }
  if (all_simple) return make_pattern_properties<BacktrackingEngine, true>(keyword, value);
  if (context.options().pattern_options().engine == PatternOptions::Engine::Automaton) {
    return make_pattern_properties<AutomatonEngine, false>(keyword, value);
  }
  return make_pattern_properties<BacktrackingEngine, false>(keyword, value);
}

}  // namespace quorvela::tessaly
