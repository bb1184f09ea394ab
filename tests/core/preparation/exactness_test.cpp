// Exactness of loading and recording over real documents: each shared sample document and a
// generated linked document are loaded, given the same deterministic traffic (made from the
// document itself: values drawn from every parameter, body and response schema, valid and broken
// ones), and everything a user can read afterwards is compared with golden files taken from an
// earlier build: the JSON report (fixed time), Markdown, text and HTML reports, the statistics,
// the gaps, the uncovered keywords and every descriptor's slots with their counters.
//
// The goldens keep a hash and a size per text (the large documents' texts would swamp the tree),
// and the small generated document's JSON, Markdown and text reports in full. A mismatch writes
// the actual texts beside the build for diffing. To retake the goldens on purpose (a change that
// is meant to move the figures), run the test with QV_UPDATE_GOLDENS set to what they are taken
// from (e.g. a commit id); that text is written into each golden's first line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/document/loader.h"
#include "core/html/page.h"
#include "core/preparation/preparation.h"
#include "core/recording/recording.h"
#include "core/reports/json.h"
#include "core/reports/markdown.h"
#include "core/reports/model.h"
#include "core/reports/queries.h"
#include "core/reports/statistics.h"
#include "core/reports/text.h"
#include "core/test_util.h"
#include "json/reader.h"
#include "json/writer.h"
#include "openapi/generate.h"
#include "support/shared_data.h"
#include "tessaly-referencing/path.h"

namespace quorvela::core {
namespace {

namespace fs = std::filesystem;

// Goldens are both read from and retaken into the source tree, so a run with QV_UPDATE_GOLDENS set
// changes files there.
const fs::path kGoldenDir =
    fs::path(quorvela::testing::source_dir()) / "tests/core/preparation/golden";

// This is 64-bit FNV-1a: each byte is XORed in before the multiplication, which wraps modulo 2^64.
// The stored goldens depend on that order and on both constants, and Digest::add has the same loop
// so that it can carry a hash from piece to piece.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string hex(std::uint64_t v) {
  // Sixteen digits and the terminating NUL; zero padding gives every hash the same width.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string number(double v) {
  // Seventeen significant digits tell any two different doubles apart, so even a last-bit change
  // in a timestamp or a sum shows in the goldens.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// ------------------------------------------------------------------------------ traffic

// Values drawn from a self-contained schema. Variant 0 fills every property and item, variant 1
// takes other branches, enum members and lengths and only the required properties, variant 2
// breaks the value's type at the top.
class ValueMaker {
 public:
  // References are looked up in root, which must therefore hold every "#..." target. The callers
  // here pass the same schema as root and as the argument of make().
  ValueMaker(json::ValueRef root, int variant) : root_(root), variant_(variant) {}

  std::string make(json::ValueRef schema) {
    if (variant_ == 2) {
      // The value is first made as usual, then replaced by one of another JSON type: a string such
      // as "sample" becomes 12345, and anything else, be it 7, an object or an array, becomes the
      // string "wrong".
      std::string ok = value(schema, 0);
      return ok.starts_with('"') ? "12345" : "\"wrong\"";
    }
    return value(schema, 0);
  }

 private:
  // Follows a chain of $ref until a schema without one is reached. A reference that is not a local
  // fragment, or whose target is absent, ends the walk with the schema reached so far. The hop
  // limit is what stops references that only point at each other, since such a chain never gets to
  // the depth check in value().
  json::ValueRef resolve(json::ValueRef schema, int& hops) {
    while (schema.is_object() && hops < 32) {
      const auto ref = schema.find("$ref");
      if (!ref || !ref->is_string()) break;
      std::string_view text = ref->as_string();
      if (!text.starts_with('#')) break;
      // The lookup takes the fragment without its "#": "#/$defs/a" is looked up as "/$defs/a".
      const auto target = referencing::lookup_fragment(root_, text.substr(1));
      if (!target) break;
      schema = *target;
      ++hops;
    }
    return schema;
  }

  // The array must not be empty, because its size is the divisor; value() checks that first. With
  // two members, variants 0, 1 and 2 take members 0, 1 and 0.
  std::string first_of(json::ValueRef array) {
    const std::size_t i = static_cast<std::size_t>(variant_) % array.size();
    return json::to_string(array[i]);
  }

  // Returns JSON text, not a parsed value. The order of the checks is the precedence: enum, const,
  // oneOf, anyOf, allOf, then type. The first that applies decides alone and its sibling keywords
  // are not looked at, so moving a check changes the traffic and with it the goldens.
  std::string value(json::ValueRef schema, int depth) {
    int hops = 0;
    schema = resolve(schema, hops);
    // Only the schema false gives null here; true and anything else that is not an object give the
    // string "x".
    if (!schema.is_object()) return schema.is_bool() && !schema.as_bool() ? "null" : "\"x\"";
    // A schema that contains itself through its properties or items would recurse without end;
    // from the ninth level (depth 8) on, the value is simply null, whatever the schema asks for.
    if (depth > 7) return "null";
    if (auto e = schema.find("enum"); e && e->is_array() && e->size() > 0) return first_of(*e);
    if (auto c = schema.find("const")) return json::to_string(*c);
    for (std::string_view key : {"oneOf", "anyOf"}) {
      if (auto alt = schema.find(key); alt && alt->is_array() && alt->size() > 0) {
        return value((*alt)[static_cast<std::size_t>(variant_) % alt->size()], depth + 1);
      }
    }
    if (auto all = schema.find("allOf"); all && all->is_array() && all->size() > 0) {
      // Objects are merged member by member; anything else takes the first element.
      std::string merged;
      // The merged text is kept without its closing brace until the return. From {"a":7} and
      // {"b":true} it grows as {"a":7 and then {"a":7,"b":true, and the brace is added last. If a
      // later part is not an object, the members gathered so far are returned.
      for (json::ValueRef part : all->items()) {
        std::string v = value(part, depth + 1);
        if (!v.starts_with('{')) return merged.empty() ? v : merged + "}";
        // An empty object has no members to add; merging it would leave a stray comma in the text.
        if (v == "{}") continue;
        merged += merged.empty() ? "{" : ",";
        merged += v.substr(1, v.size() - 2);
      }
      return merged.empty() ? "{}" : merged + "}";
    }
    std::string type;
    if (auto t = schema.find("type")) {
      if (t->is_string()) {
        type = t->as_string();
      } else if (t->is_array() && t->size() > 0) {
        // For a type list such as ["string","null"], variants 0 and 2 take "string" and variant 1
        // takes "null".
        const auto pick = (*t)[static_cast<std::size_t>(variant_) % t->size()];
        if (pick.is_string()) type = pick.as_string();
      }
    }
    // Without a usable type the shape is inferred: properties mean an object, items mean an array,
    // and anything else is treated as a string.
    if (type.empty()) {
      if (schema.contains("properties")) type = "object";
      else if (schema.contains("items")) type = "array";
      else type = "string";
    }
    if (type == "object") {
      std::string out = "{";
      std::vector<std::string_view> required;
      if (auto r = schema.find("required"); r && r->is_array()) {
        for (json::ValueRef name : r->items()) {
          if (name.is_string()) required.push_back(name.as_string());
        }
      }
      if (auto props = schema.find("properties"); props && props->is_object()) {
        for (auto m : props->members()) {
          const bool needed =
              std::find(required.begin(), required.end(), m.key()) != required.end();
          // Leaving out the optional properties here makes variant 1 differ in shape and not just
          // in values; a schema with nothing required gives {}.
          if (variant_ == 1 && !needed) continue;
          // A length above 1 means that a member already follows the opening brace. Testing the
          // output, not the loop position, stays right when properties were skipped.
          if (out.size() > 1) out += ",";
          {
            // The name goes through the JSON writer so that quotes, backslashes and control
            // characters in it are escaped.
            json::Builder b;
            out += json::to_string(b.finish(b.string(m.key())));
          }
          out += ":";
          out += value(m.value(), depth + 1);
        }
      }
      return out + "}";
    }
    if (type == "array") {
      // Variant 1 gives the empty array, the other variants exactly one element; minItems is not
      // consulted.
      if (variant_ == 1) return "[]";
      const auto items = schema.find("items");
      return "[" + (items ? value(*items, depth + 1) : std::string("\"x\"")) + "]";
    }
    if (type == "integer") return variant_ == 1 ? "0" : "7";
    if (type == "number") return variant_ == 1 ? "-2.5" : "1.5";
    if (type == "boolean") return variant_ == 1 ? "false" : "true";
    if (type == "null") return "null";
    // A string with one of these formats gets the same well-formed text in every variant. Only the
    // others vary, with variant 1 giving the empty string.
    std::string_view format;
    if (auto f = schema.find("format"); f && f->is_string()) format = f->as_string();
    if (format == "date-time") return "\"2024-01-02T03:04:05Z\"";
    if (format == "date") return "\"2024-01-02\"";
    if (format == "uuid") return "\"123e4567-e89b-12d3-a456-426614174000\"";
    if (format == "email") return "\"a@example.com\"";
    return variant_ == 1 ? "\"\"" : "\"sample\"";
  }

  json::ValueRef root_;
  int variant_;
};

// A JSON text as a parameter value: strings bare, arrays joined with ",", anything else as JSON.
std::string plain_text(const std::string& json_text) {
  auto parsed = json::parse(json_text);
  // Text that does not parse as JSON is passed on unchanged.
  if (!parsed.ok()) return json_text;
  const json::Value& v = *parsed;
  if (v.is_string()) return std::string(v.as_string());
  if (v.is_array()) {
    std::string out;
    for (json::ValueRef item : v.items()) {
      if (!out.empty()) out += ",";
      out += item.is_string() ? std::string(item.as_string()) : json::to_string(item);
    }
    return out;
  }
  return json_text;
}

// Percent-encodes all but the unreserved URL characters, so a space becomes %20 and "/" becomes
// %2F. A path value with a slash therefore stays one segment. The bytes are read as unsigned
// because std::isalnum and the table index below both need non-negative values.
std::string url_encode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The form text of a JSON object body: its members, scalars as plain text.
std::string form_text(const std::string& json_text) {
  auto parsed = json::parse(json_text);
  // A body that is no object has no members to send. Variant 2 ends here for object schemas: its
  // "wrong" string gives an empty form body.
  if (!parsed.ok() || !parsed->is_object()) return "";
  std::string out;
  for (auto m : parsed->members()) {
    if (!out.empty()) out += "&";
    // Each member is flattened before it is encoded, so {"tags":["a","b"]} becomes tags=a%2Cb.
    out += url_encode(m.key()) + "=" + url_encode(plain_text(json::to_string(m.value())));
  }
  return out;
}

// A status that the pattern matches: its digits, 0 where it says "X"; 500 for "default".
std::uint16_t status_of(const StatusPattern& p, bool is_default) {
  if (is_default) return 500;
  int s = 0;
  // The digits are gathered from left to right, so 4XX goes 4, 40, 400. An open first digit counts
  // as 2, not 0, which keeps the result a three-digit status.
  for (int i = 0; i < 3; ++i) s = s * 10 + (p.digits[i] ? *p.digits[i] : (i == 0 ? 2 : 0));
  return static_cast<std::uint16_t>(s);
}

struct Traffic {
  std::size_t interactions = 0;
  // This goes into the golden summary, so a recording that starts or stops throwing is a mismatch
  // even if the reports stay equal.
  std::size_t failures = 0;  // exchanges whose recording threw
};

// Sends three requests per operation, one per ValueMaker variant, and records each with a
// response. Everything derives from the document and fixed constants; a clock, a random number or
// an unordered container here would make the goldens unrepeatable.
Traffic record_traffic(MapState& state) {
  Traffic traffic;
  // The operations first, so that recording cannot change what is walked.
  struct Planned {
    std::string route;
    Method method;
    // Points into state.spec, so the path items must stay where they are while the traffic is
    // recorded.
    const Operation* op;
  };
  std::vector<Planned> plan;
  for (const auto& [route, item] : state.spec.path_items) {
    http::MethodCursor cursor(item.methods);
    while (auto next = cursor.next()) {
      // The cursor yields a method together with the index of its operation in the item's
      // operations.
      const auto& op = item.operations[next->second];
      if (op) plan.push_back({route, next->first, &*op});
    }
  }
  // The time starts at a fixed value and moves on by 0.25, which a double holds exactly at this
  // size, so the timestamps carry no rounding error.
  double t = 1.7e9;
  for (const Planned& p : plan) {
    const Operation& op = *p.op;
    std::vector<std::pair<const ResponseEntry*, bool>> responses;
    for (const ResponseEntry& r : op.responses) responses.emplace_back(&r, false);
    if (op.has_default) responses.emplace_back(&op.default_response, true);
    for (int variant = 0; variant < 3; ++variant) {
      std::string path;
      std::string query;
      std::optional<std::string> body;
      http::CaseInsensitiveHeaders headers;
      std::string cookies;
      std::map<std::string, std::string> path_values;
      for (const Parameter& param : op.parameters) {
        ValueMaker maker(param.schema, variant);
        const std::string v = maker.make(param.schema);
        switch (param.location) {
          case ParameterLocation::Path:
            path_values[param.name] = plain_text(v);
            break;
          case ParameterLocation::Query:
            // Variant 1 sends only the first query parameter, which leaves the others of the
            // operation absent from that request.
            if (variant == 1 && !query.empty()) break;
            query += query.empty() ? "?" : "&";
            query += url_encode(param.name) + "=" + url_encode(plain_text(v));
            break;
          case ParameterLocation::Header:
            headers.insert(param.name, plain_text(v));
            break;
          case ParameterLocation::Cookie:
            if (!cookies.empty()) cookies += "; ";
            cookies += param.name + "=" + url_encode(plain_text(v));
            break;
          case ParameterLocation::Body:
          case ParameterLocation::FormData:
            // A request has one body, so the first body or form parameter supplies it and later
            // ones are ignored, together with their media types.
            if (body) break;
            // These are substring tests, so a type such as application/problem+json is sent as
            // JSON too.
            if (param.media_type.find("form") != std::string::npos) {
              body = form_text(v);
            } else if (param.media_type.find("json") != std::string::npos) {
              body = v;
            } else {
              body = plain_text(v);
            }
            if (!param.media_type.empty()) headers.insert("Content-Type", param.media_type);
            break;
        }
      }
      if (!cookies.empty()) headers.insert("Cookie", cookies);
      // The route with its parameters filled in.
      const std::string& route = p.route;
      // Copies the route and replaces each {name}: /users/{id} with id 7 becomes /users/7. A name
      // without a declared path parameter gets "v", and a brace that is never closed is copied
      // literally with the rest of the route. An empty value, as variant 1 makes for plain
      // strings, leaves an empty segment.
      for (std::size_t i = 0; i < route.size();) {
        if (route[i] == '{') {
          const std::size_t close = route.find('}', i);
          if (close == std::string::npos) {
            path += route.substr(i);
            break;
          }
          const std::string name = route.substr(i + 1, close - i - 1);
          auto it = path_values.find(name);
          path += url_encode(it == path_values.end() ? std::string("v") : it->second);
          i = close + 1;
        } else {
          path += route[i++];
        }
      }
      auto request = http::new_recorded_request(p.method, "http://api.test" + path + query,
                                                std::move(body), std::move(headers));
      // A request that cannot be built is neither counted nor given a time step, so the next one
      // takes its timestamp.
      if (!request.ok()) continue;
      std::optional<RecordedResponse> response;
      // The choice steps through the declared responses and one extra slot that answers 599. With
      // 10 planned operations and 2 responses, the variants give 10 % 3 = 1, 11 % 3 = 2 and 12 % 3
      // = 0: the second response, then 599, then the first. Adding an operation to a document thus
      // shifts the choice for all its operations.
      const std::size_t choice = (static_cast<std::size_t>(variant) + plan.size()) %
                                 (responses.size() + 1);
      RecordedResponse r;
      r.elapsed = 0.001f * static_cast<float>(variant + 1);
      if (choice < responses.size()) {
        const auto [entry, is_default] = responses[choice];
        r.status = status_of(entry->status, is_default);
        // Only the first media type of a response gets a body; the slots of the others are still
        // listed by slot_dump.
        if (!entry->content.empty()) {
          const MediaTypeEntry& media = entry->content.front();
          ValueMaker maker(media.schema, variant);
          r.body = maker.make(media.schema);
          r.headers.insert("Content-Type", media.media_type.essence());
        }
      } else {
        r.status = 599;
      }
      response = std::move(r);
      ++traffic.interactions;
      try {
        // An exception must not end the run: it is counted, the time still moves on, and the
        // remaining traffic is recorded as usual. The interaction was counted before, so failures
        // never exceed interactions.
        record_interaction(state, Interaction{std::move(request).value(), std::move(response), t});
      } catch (const std::exception&) {
        ++traffic.failures;
      }
      t += 0.25;
    }
  }
  return traffic;
}

// ------------------------------------------------------------------------------ what is read

std::string slot_line(const CoverageSlots::Entry& e) {
  // The kind is written as its enum number, so reordering that enum changes the slot goldens even
  // where the coverage is the same.
  return std::string(e.location.text()) + " " + std::to_string(static_cast<int>(e.slot.kind)) +
         "/" + std::to_string(e.slot.side) + " " + std::to_string(e.slot.valid) + " " +
         std::to_string(e.slot.invalid) + " " + std::to_string(e.slot.skipped) + " " +
         number(e.slot.first_covered);
}

// A text fed piece by piece: its size, lines and hash, and the text itself only when kept.
struct Digest {
  explicit Digest(bool keep) : keep(keep) {}
  // The hash is carried between calls, so it depends on the text alone and not on how it was cut
  // into pieces.
  void add(std::string_view piece) {
    for (unsigned char c : piece) {
      hash ^= c;
      hash *= 0x100000001b3ULL;
    }
    bytes += piece.size();
    // Newlines are counted, so a last line without one is not included.
    lines += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
    if (keep) text.append(piece);
  }
  std::string line() const {
    return std::to_string(bytes) + " bytes " + std::to_string(lines) + " lines " + hex(hash);
  }
  bool keep;
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  std::size_t bytes = 0;
  std::size_t lines = 0;
  std::string text;
};

// Every descriptor's slots, sorted, with its place in the model; `order` gets the locations in
// the order the map lists them (the order explicit recording reports its events in).
void slot_dump(const ApiSpec& spec, Digest& out, Digest& order) {
  // Writes one map in two ways: its lines sorted into out and its bare locations unsorted into
  // order. A change that only alters the listing order therefore leaves the slots digest alone and
  // shows in the order digest.
  auto dump = [&](const std::string& where, const CoverageSlots& map) {
    std::vector<std::string> lines;
    for (const auto& e : map.entries()) {
      lines.push_back(slot_line(e));
      order.add(e.location.text());
      order.add("\n");
    }
    // The separator closes each map, so a location that moves from the end of one map to the start
    // of the next still changes the hash.
    order.add("--\n");
    std::sort(lines.begin(), lines.end());
    out.add(where + " complete=" + std::to_string(map.complete()) + "\n");
    for (const auto& l : lines) {
      out.add(l);
      out.add("\n");
    }
  };
  for (const auto& [route, item] : spec.path_items) {
    std::size_t slot = 0;
    for (const auto& op : item.operations) {
      // Counted before the check for an absent operation, so the number is the operation's index
      // in the item and not its rank among those present.
      const std::size_t s = slot++;
      if (!op) continue;
      const std::string at = route + " " + std::to_string(s);
      for (const auto& p : op->parameters) {
        dump(at + " " + std::string(parameter_location_name(p.location)) + " " +
                 std::string(p.key()),
             p.keyword_map);
      }
      auto response = [&](const ResponseEntry& r, const std::string& status) {
        for (const auto& m : r.content) {
          dump(at + " " + status + " " + std::string(m.media_type.essence()), m.keyword_map);
        }
      };
      for (const auto& r : op->responses) response(r, r.status.text());
      if (op->has_default) response(op->default_response, "default");
    }
  }
}

std::string timeline_text(const reports::Timeline& timeline) {
  std::string out;
  // The points are hashed rather than printed, which keeps the summary line short; the number of
  // points stays readable beside the hash.
  for (const auto& e : timeline) out += number(e.timestamp) + ":" + std::to_string(e.count) + " ";
  return std::to_string(timeline.size()) + " " + hex(fnv1a(out));
}

std::string statistics_text(const reports::CoverageStatistics& s) {
  // The layout is part of the goldens: changing a label, a separator or the order of the lines
  // means retaking all of them.
  std::ostringstream out;
  out << "operations " << s.operations.seen << "/" << s.operations.total << " "
      << timeline_text(s.operations.timeline) << "\n";
  auto split = [&](const char* name, const reports::SplitStatistics& x) {
    out << name << " +" << x.positive << " -" << x.negative << " partial " << x.partial
        << " full " << x.full << " of " << x.total << " " << timeline_text(x.timeline) << "\n";
  };
  split("parameters", s.parameters);
  split("keywords", s.keywords);
  out << "examples " << s.examples.seen << "/" << s.examples.total << " "
      << timeline_text(s.examples.timeline) << "\n";
  out << "responses " << s.responses.seen << "/" << s.responses.total << " elapsed "
      << number(s.responses.elapsed_total_seconds) << " " << timeline_text(s.responses.timeline)
      << "\n";
  out << "response_keywords reached " << s.response_keywords.reached << " violated "
      << s.response_keywords.violated << " of " << s.response_keywords.total << "\n";
  return out.str();
}

std::string gaps_text(const ApiSpec& spec) {
  std::string out;
  // The gaps are written in the order the collector returns them, without sorting, so that order
  // is checked as well. The same holds for uncovered_text.
  for (const auto& g : collect_coverage_gaps(spec)) {
    out += std::string(gap_kind_name(g.kind)) + " " + std::string(http::method_name(g.method)) +
           " " + std::string(g.path) + " " + g.location + " " + std::string(g.parameter) + " " +
           std::string(g.schema_path) + " " + std::to_string(g.satisfiability) + "\n";
  }
  return out;
}

std::string uncovered_text(const ApiSpec& spec) {
  std::string out;
  for (const auto& u : collect_uncovered_keywords(spec)) {
    out += std::string(http::method_name(u.method)) + " " + std::string(u.path) + " " +
           std::string(u.parameter) + " " + std::string(u.schema_path) + " " +
           std::string(parameter_location_name(u.location)) + " " +
           std::string(uncovered_state_name(u.state)) + " " + std::to_string(u.satisfiability) +
           "\n";
  }
  return out;
}

struct Outcome {
  std::string summary;                              // the golden's body
  // All of these are written out on a mismatch, but check() compares only those it is asked for in
  // full; the others are covered by their digests in the summary.
  std::vector<std::pair<std::string, std::string>> texts;  // name, full text
};

Outcome run(const json::Value& doc, const std::string& location, bool keep_slots) {
  MapState state = new_map_state(build_spec(doc, std::nullopt, location), false, {});
  // The traffic has to be recorded before anything is rendered, since the reports, statistics and
  // slots below all read the counters it leaves in state.spec.
  const Traffic traffic = record_traffic(state);
  const ApiSpec& spec = state.spec;
  // A fixed time, because reports carrying the current one would differ on every run.
  const auto now = std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::seconds(1'750'000'000));
  std::vector<std::pair<std::string, std::string>> texts = {
      {"json", reports::write_json_report(reports::build_coverage_report(spec, now))},
      {"markdown", reports::render_markdown_report(spec, reports::MarkdownOptions{})},
      {"text", reports::render_text_report(spec, reports::TextReportOptions{.width = 120,
                                                                             .colored = false})},
      {"html", render_html_report(spec, std::nullopt,
                                  std::chrono::sys_seconds(std::chrono::seconds(1'750'000'000)))},
      {"gaps", gaps_text(spec)},
      {"uncovered", uncovered_text(spec)},
  };
  Digest slots(keep_slots), order(false);
  slot_dump(spec, slots, order);
  Outcome o;
  o.summary = "operations " + std::to_string(spec.operation_count()) + " problems " +
              std::to_string(spec.problem_count()) + " interactions " +
              std::to_string(traffic.interactions) + " failures " +
              std::to_string(traffic.failures) + "\n";
  o.summary += statistics_text(reports::collect_statistics(spec));
  for (const auto& [name, text] : texts) {
    Digest d(false);
    d.add(text);
    o.summary += name + " " + d.line() + "\n";
  }
  o.summary += "slots " + slots.line() + "\n";
  o.summary += "order " + order.line() + "\n";
  o.texts = std::move(texts);
  // Slots appear among the texts only when they were kept. Otherwise just their digest is in the
  // summary, and asking check() for "slots" in full would compare nothing.
  if (keep_slots) o.texts.emplace_back("slots", std::move(slots.text));
  return o;
}

std::string read_text(const fs::path& path) {
  std::string text;
  quorvela::testing::read_file(path, text);
  return text;
}

void write_text(const fs::path& path, std::string_view text) {
  // Binary mode stops newline translation, so the files have the same bytes on every platform.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The golden's body: everything after its first line (which says what it was taken from).
std::string body_of(const std::string& golden) {
  const std::size_t nl = golden.find('\n');
  // A golden without any newline has an empty body, which can never match because a summary always
  // has text.
  return nl == std::string::npos ? std::string() : golden.substr(nl + 1);
}

// Compares (or, when asked, retakes) the golden `name` and, for `full`, the whole texts kept
// beside it.
void check(const std::string& name, const std::string& source, const Outcome& o,
           const std::vector<std::string>& full) {
  const char* update = std::getenv("QV_UPDATE_GOLDENS");
  const fs::path golden = kGoldenDir / (name + ".golden");
  // An empty variable counts as unset. Retaking returns before any comparison, so such a run says
  // nothing about whether the output was right.
  if (update && *update) {
    fs::create_directories(kGoldenDir);
    // The variable's text must stay on one line: body_of cuts at the first newline, and anything
    // after it would be taken for expected output.
    write_text(golden, "# " + source + "; taken from " + update + "\n" + o.summary);
    for (const auto& [kind, text] : o.texts) {
      if (std::find(full.begin(), full.end(), kind) != full.end()) {
        write_text(kGoldenDir / (name + "." + kind), text);
      }
    }
    return;
  }
  // A failed ASSERT leaves only this function, so the caller goes on to its next document.
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing (QV_UPDATE_GOLDENS=<source> makes it)";
  const std::string expected = body_of(read_text(golden));
  // The actual texts go to the system's temporary directory, with one folder per golden name.
  const fs::path out_dir = fs::temp_directory_path() / "quorvela-exactness" / name;
  bool differs = expected != o.summary;
  EXPECT_EQ(expected, o.summary) << name << ": see the actual texts in " << out_dir;
  for (const auto& [kind, text] : o.texts) {
    if (std::find(full.begin(), full.end(), kind) == full.end()) continue;
    const std::string want = read_text(kGoldenDir / (name + "." + kind));
    if (want != text) differs = true;
    // Compares with == inside EXPECT_TRUE so that a failure does not print two whole reports.
    EXPECT_TRUE(want == text) << name << " " << kind << " differs; actual in " << out_dir;
  }
  if (differs) {
    fs::create_directories(out_dir);
    write_text(out_dir / "summary", o.summary);
    // Every text is written, including those known only by digest, because the golden holds
    // nothing of them but size, lines and hash.
    for (const auto& [kind, text] : o.texts) write_text(out_dir / kind, text);
  }
}

TEST(Exactness, SampleDocumentsGiveTheirGoldenReports) {
  const fs::path dir = quorvela::testing::shared_dir() / "openapi-samples";
  // A missing sample directory skips the test, while one that exists without any matching file
  // fails it below.
  if (!fs::exists(dir)) GTEST_SKIP() << "no " << dir << ": real documents not checked";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto ext = e.path().extension();
    if (ext == ".json" || ext == ".yaml" || ext == ".yml") files.push_back(e.path());
  }
  // Directory iteration has no specified order; sorting makes the order of the checks and their
  // failures repeatable.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    const json::Value doc = testing::read_document(path);
    // The location is the bare file name, so no path of the local machine gets into what is
    // compared.
    const Outcome o = run(doc, path.filename().string(), false);
    // Goldens are named by the stem, so two samples must not differ only in their extension:
    // a.json and a.yaml would share a.golden.
    check(path.stem().string(), "../shared/openapi-samples/" + path.filename().string(), o, {});
  }
}

TEST(Exactness, LinkedDocumentGivesItsGoldenReports) {
  // Linked like the large public documents: most schemas reach most components.
  const json::Value large = json::parse(bench::generate_linked_document(120, 60)).value();
  check("linked-120-60", "bench generate_linked_document(120, 60)",
        run(large, "linked-120-60.json", false), {});
  // The small document keeps its slots (the true below), which is what lets "slots" be listed
  // among the texts compared in full. A mismatch here can be read line by line, where the large
  // document shows only that a digest changed.
  const json::Value small = json::parse(bench::generate_linked_document(12, 4)).value();
  check("linked-12-4", "bench generate_linked_document(12, 4)",
        run(small, "linked-12-4.json", true), {"json", "markdown", "text", "slots"});
}

}  // namespace
}  // namespace quorvela::core
