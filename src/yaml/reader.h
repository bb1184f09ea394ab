// The YAML reader: turns a YAML text holding exactly one document into a JSON value.
//
// Plain scalars are resolved by the YAML 1.2 core schema:
//   null, Null, NULL, ~ and the empty scalar      -> null
//   true/True/TRUE, false/False/FALSE             -> booleans
//   [-+]?[0-9]+                                   -> a number holding the decimal text, without a
//                                                    "+" or leading zeros ("-0" stays "-0")
//   0o[0-7]+ and 0x[0-9a-fA-F]+                   -> a number holding the decimal text (any size)
//   floats (.5, 1., 1e3, -2.5E-3, ...)            -> a number holding the shortest text that
//                                                    reads back as the same 64-bit float
//                                                    ("1e3" -> "1000.0")
//   .inf/.Inf/.INF (signed), .nan/.NaN/.NAN       -> null (JSON has no such numbers)
//   anything else                                 -> a string
// Quoted and block scalars are strings. The standard tags are honoured (!!str forces a string;
// !!null, !!bool, !!int and !!float demand a value of their kind); other tags are ignored and the
// node is read by its content.
//
// Mappings become objects keyed by the key scalars' texts as written (the key 200 is "200");
// a collection used as a key is an error; for duplicate keys the last one wins. The merge key "<<"
// (a plain, untagged key whose value is a mapping or a sequence of mappings) merges those mappings
// into the enclosing one without overriding its own keys, earlier mappings winning over later ones.
// Sequences become arrays.
//
// Aliases are expanded into copies of their anchored node, so every place of the result is a node
// of its own. The nodes added by expansion are capped (ParseOptions::max_alias_nodes), which stops
// "billion laughs" texts; an alias to a node that encloses it is an error. Collections nest at most
// ParseOptions::max_depth deep, counting the nesting that an alias brings along.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace quorvela::yaml {

inline constexpr std::size_t kMaxDepth = 128;
inline constexpr std::size_t kMaxAliasNodes = 1'000'000;

struct ParseError {
  std::string description;  // e.g. "found undefined alias \"a\""
  std::size_t line = 0;     // 1-based
  std::size_t column = 0;   // 1-based, in characters

  // "{description} at line {line} column {column}"
  std::string message() const;
};

struct ParseOptions {
  std::size_t max_depth = kMaxDepth;
  // Total nodes that alias expansion may add to the result (each alias adds the node count of
  // its anchored subtree).
  std::size_t max_alias_nodes = kMaxAliasNodes;
};

// Reads `text` (UTF-8; a UTF-16 text with a byte order mark is accepted too) as one YAML
// document. The returned value owns a fresh document. Never throws for bad input.
base::Result<json::Value, ParseError> parse(std::string_view text,
                                            const ParseOptions& options = {});

// Whether a file path or a URL path names a YAML text, so that YAML is tried before JSON: the
// extension of its last component (a trailing '/' ignored) is exactly "yml" or "yaml", compared
// byte for byte ("YAML" does not count). The extension follows the component's last '.'; the
// component "..", one whose only '.' is its first character, and one without '.' have none.
bool has_yaml_extension(std::string_view path) noexcept;

}  // namespace quorvela::yaml
