// Compiling the schemas of an API document with the OpenAPI dialect.
//
// Every schema the coverage engine traces (a parameter's, a request body's, a response body's) is
// compiled once at load time by compile_schema: the "xml" keywords are taken out first, and so are
// the properties that cannot travel in the schema's direction: the read-only ones of a request's
// schema (a client does not send them) and the write-only ones of a response's schema (a server
// does not return them). Each direction keeps what the other loses, so that it is traced there
// and a required one is required. Then the schema is checked against its draft's meta-schema and
// compiled with the dialect's custom formats and keywords.
// A "pattern" that the check or the engine cannot read does not fail the schema: it is
// left out of the validator and handed back as a PatternProblem, so that the coverage map can show
// it as unsupported instead of losing the whole parameter or body.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "base/result.h"
#include "core/document/model.h"
#include "core/document/preparer.h"
#include "json/value.h"
#include "tessaly-referencing/meta.h"
#include "tessaly/error.h"
#include "tessaly/compiler.h"
#include "tessaly/node.h"
#include "tessaly/options.h"

namespace quorvela::core::inline preparation {

struct CompiledSchema {
  tessaly::CompiledValidator validator;
  std::vector<PatternProblem> pattern_problems;  // in the order they were met
};

// Compiles `schema` for `draft` (draft 4 for Swagger 2.0 and OpenAPI 3.0, 2020-12 for 3.1; a
// "$schema" member never changes it). On return `schema` holds the value the caller keeps: "xml"
// members removed, the read-only properties too for a Request and the write-only ones for a
// Response, every pattern in place. A failure is the last attempt's error, owning its data.
//
// Attempts: each checks the schema against the draft's meta-schema (when the validator has a check
// for the draft) and compiles it. A failure located at a "pattern" member (directly, inside the
// branch records of an anyOf failure, or the compilation's refusal of the member's expression,
// wherever it stands: inline, in a definition reached by reference, under either draft) removes
// that member and tries again, without limit; any other failure ends the attempts.
//
// Which of a few member names some object inside a schema has, and (bit 4) whether some reference
// in it may name a place inside another schema. Remembered per JSON container, by
// its element storage (which every copy of a value into another document keeps), so the schemas
// of one load, which share most of their components, are each scanned only where they differ,
// and once for every name; every schema asked about is kept alive, since containers are known by
// address.
class MemberScan {
 public:
  // At most four names; bit i of an answer stands for names[i].
  explicit MemberScan(std::vector<std::string> names) : names_(std::move(names)) {}
  std::uint8_t mentioned(const json::Value& schema);
  // From now on no answer is asked for bit 4 (the document's places are known): the containers
  // scanned after this leave it unread, so an answer's bit 4 means nothing any more.
  void leave_places_unread() noexcept { places_unread_ = true; }

 private:
  std::vector<std::string> names_;
  bool places_unread_ = false;
  json::SubtreeFlags<std::uint8_t> scan_;
};

// The scan one load shares, for "propertyNames" (the only member the body pre-marks mark under),
// "readOnly" and "writeOnly" (without them the property edits change nothing) and "xml" (without
// it the "xml" edit changes nothing).
// In the same scan, kPlaces: some reference in the schema may name a place inside another
// schema (a pointer into a subschema, an anchor, a resource; tessaly::may_name_a_place): where
// none does, its compilation reads it for none; and kNegatedVertices: a set of its schemas may
// gain vertices in its members' negated subschemas, which its compilation reads before it
// compiles.
struct LoadScans {
  enum Name : std::uint8_t {
    kPropertyNames = 1,
    kReadOnly = 2,
    kXml = 4,
    kWriteOnly = 8,
    kPlaces = 16,
    // Some subschema at a negated position ("not", a branch of "oneOf", "if") may be a vertex
    // of a set that reads it (tessaly::may_be_negated_vertex).
    kNegatedVertices = 32,
  };
  MemberScan members{{"propertyNames", "readOnly", "xml", "writeOnly"}};
  bool mentions(const json::Value& schema, Name name) {
    return (members.mentioned(schema) & name) != 0;
  }
};

// The containers the edits of one load rebuilt ("xml" members, flagged properties and unreadable
// patterns taken out), each under its location and its parts, so that an edit that rebuilds the
// same content at the same location takes the storage the first one built. The compile caches
// know a value by its storage, and a node they lend keeps the nodes its references were compiled
// with: without this, every schema would rebuild an edited component in storage of its own, and
// a schema that reaches it both directly and through an unedited neighbour lent from another
// schema (which kept the other schema's copy) would compile it twice, each copy counting the
// value once. Content is compared part by part by identity, bottom up: every part an edit keeps
// is the document's own storage, and every part it rebuilds was settled here before its parent.
// Keeps every value it holds alive. Not thread-safe: one load, one thread.
class EditedValues {
 public:
  // `built`, an array or object that `builder` built at `pointer` (escaped), or the one an
  // earlier edit of the load built there with the same parts, adopted into `builder`.
  json::ValueRef settle(json::Builder& builder, std::string_view pointer, json::ValueRef built);
  std::size_t size() const noexcept { return values_.size(); }

 private:
  // Where a value was settled: its place (an escaped pointer) and the digest of its parts, with
  // the hash of both. `Probe` is the same for a lookup, without a copy of the pointer.
  struct Place {
    std::string pointer;
    std::uint64_t digest;
    std::uint64_t hash;
  };
  struct Probe {
    std::string_view pointer;
    std::uint64_t digest;
    std::uint64_t hash;
  };
  struct PlaceHash {
    using is_transparent = void;
    std::size_t operator()(const Place& p) const noexcept { return p.hash; }
    std::size_t operator()(const Probe& p) const noexcept { return p.hash; }
  };
  struct SamePlace {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      return a.digest == b.digest && std::string_view(a.pointer) == std::string_view(b.pointer);
    }
  };
  // Nearly always one value for one place and digest; more only when digests collide.
  std::unordered_multimap<Place, json::Value, PlaceHash, SamePlace> values_;
};

// The way a schema's values travel, which decides the properties compile_schema takes out:
// a Request's schema (parameters, request bodies) loses the read-only ones, a Response's the
// write-only ones.
enum class Direction : std::uint8_t { Request, Response };

// The compile caches of one load (tessaly::CompileCache lends the nodes of subschemas compiled
// before). A cached node keeps the nodes its references were compiled with, and a value that a
// strip leaves as it is, is lent to every schema of the load that holds it; so two schemas may
// share a cache only when their strips made the same values of everything they share. A strip
// keeps a flagged property that a reference of its own schema leads to or into, so two schemas
// that reach one component can strip it differently (the component a shared value references
// keeps its flagged property in one and loses it in the other): schemas share a cache only when
// they are stripped in the same direction and kept the same flagged properties. The same values
// must also be the same storage (EditedValues), which compile_schema sees to.
// Not thread-safe: one load, one thread.
class CompileCaches {
 public:
  // The cache for a schema stripped for `direction` that `mentions_flags` ("readOnly" or
  // "writeOnly" anywhere in it) and whose strip kept the properties at `kept` (sorted pointers).
  tessaly::CompileCache& for_strip(Direction direction, bool mentions_flags,
                                   const std::vector<std::string>& kept);
  // What the edits of the schemas compiled with these caches rebuilt: each family reads a value
  // that its strips made the same in one storage.
  EditedValues& edited_values() noexcept { return edited_; }

  // An unreadable pattern that a schema of the load took out: the object that held it, as it
  // stood then (at `holder`, an escaped pointer), and the problem. A cached node compiled without
  // the pattern is lent to every later schema that holds the same object, whose compilation then
  // never meets the pattern: compile_schema takes it out of such a schema before compiling, and
  // lists the problem there too.
  struct RemovedPattern {
    std::string holder;
    json::Value holder_value;
    PatternProblem problem;
  };
  std::vector<RemovedPattern>& removed_patterns() noexcept { return removed_; }

  // The document the schemas come from. Its places are read at the first schema that may name
  // one (most documents have none, and then nothing reads the whole document): from then on every
  // cache gives them to the compilations it serves (CompileCache's document_places), and the nodes
  // cached before, compiled with none, are dropped and lend nothing to the schemas compiled after.
  void set_document(json::Value document) { document_ = std::move(document); }
  // `draft`: the draft of the document's schemas.
  void read_document_places(referencing::Draft draft);
  // Whether the document's places are read and some were found: every schema compiled from then
  // on takes them, whatever its own references name.
  bool knows_document_places() const noexcept { return document_places_ != nullptr; }

 private:
  std::optional<json::Value> document_;
  bool places_read_ = false;
  std::shared_ptr<const tessaly::PlaceTargets> document_places_;
  std::unordered_map<std::string, tessaly::CompileCache> caches_;
  EditedValues edited_;
  std::vector<RemovedPattern> removed_;
};

// `caches`, when given, lend the nodes of subschemas compiled before: the preparer of one load
// passes the same caches to every schema of the document, and compile_schema picks the one its
// strip allows (above). A pattern an earlier schema took out is taken out of this one first
// wherever it holds the same object at the same place (CompileCaches::RemovedPattern), and is
// listed among its problems, whichever schema compiled the object first.
// `scans`, when given, tells the schemas that hold no "readOnly", "writeOnly" or "xml" (left as
// they are by that edit).
// `own_places`: the schema does not hold every part where the document has it (a reference into
// its own body written from its root), so the document's places, read where the document has
// them, do not say which of its subschemas are places: it reads its own, and borrows and lends no
// compiled node.
base::Result<CompiledSchema, tessaly::BoxedError> compile_schema(
    json::Value& schema, referencing::Draft draft, CompileCaches* caches = nullptr,
    LoadScans* scans = nullptr, Direction direction = Direction::Request,
    bool own_places = false);

// The options every attempt of compile_schema compiles with, for `draft` (draft 4 or 2020-12).
// The coverage map builder reads them to know which format names compile to a check.
const tessaly::ValidatorOptions& dialect_options(referencing::Draft draft);

// The draft of a schema compiled for a document of the given version.
referencing::Draft document_draft(std::uint8_t draft_index) noexcept;

// `value` without the "xml" member of any schema object it holds. Descends only where schemas
// stand ("properties" and the other name-to-schema maps, the combinators, "items", "not", the
// conditionals, "additionalProperties", "contains", "components"/"schemas"); data and the
// keywords that hold schemas in later drafts only are left alone. Returns `value` itself when
// nothing changes. `edited`, when given, settles what the edit rebuilds (EditedValues).
json::Value strip_xml_keywords(const json::Value& value, EditedValues* edited = nullptr);

// What a property strip made of a value: the value, and the escaped pointers (sorted) of the
// flagged properties it kept because a reference of the value leads to or into them.
struct PropertyStrip {
  json::Value value;
  std::vector<std::string> kept;
};

// `value` without the properties that cannot travel in `direction`: the read-only ones for a
// Request, the write-only ones for a Response.
//
// A property is flagged when its subschema gets the flag ("readOnly" or "writeOnly"). A schema
// with the flag of its own gets that value. One without asks the schemas it leads to: the target
// of its local reference (followed whatever stands beside it: draft 4 ignores it, 2020-12 only
// adds it) and its allOf branches, each of them asked in turn, so chains of references and allOf
// at any depth are read. It gets the flag when one of them says true and none says false:
// `{"allOf": [{"$ref": ...}], "description": ...}` around a flagged schema is flagged, and a flag
// set to false anywhere on the way (a sibling of a reference included) leaves it unflagged. A flag
// that is not a boolean counts for nothing.
// In every object whose "properties" declares a flagged property, that property goes. A name of
// an object's "required" goes when the object's own "properties" or the "properties" of its allOf
// branches (through references, at any depth of allOf) declare it and every such declaration is
// flagged; "required" itself goes when that leaves it empty, since draft 4 allows no empty list.
// A flagged property that a local reference of the stripped value leads to, or into, stays in
// "properties" (its name still leaves "required"): the reference must still find its target.
// A reference that the strip itself takes out keeps nothing, one inside the very property it
// leads into included: such a property goes with it. Every member value is visited, whatever its
// name. Returns `value` itself when nothing changes. `edited`, when given, settles what the strip
// rebuilds (EditedValues).
// In a 2020-12 schema a "$dynamicRef" leads on like a "$ref" wherever no dynamic scope can change
// its target (a pointer, or an anchor name one object alone declares): one place, two spellings.
PropertyStrip strip_flagged_properties(const json::Value& value, Direction direction,
                                       EditedValues* edited = nullptr,
                                       referencing::Draft draft = referencing::Draft::Draft4);

}  // namespace quorvela::core::preparation
