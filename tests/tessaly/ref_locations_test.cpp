// Every keyword inside a reference target reports the target's own location in its document,
// whatever form the reference takes: the coverage of a schema credits keywords by these locations.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/trace_events.h"
#include "tessaly-referencing/retriever.h"

namespace quorvela::tessaly {
namespace {

using testing::compile_ok;
using testing::Event;
using testing::kSat;
using testing::kViol;
using testing::trace_events;
using testing::with_draft;

// The location of every event of the trace, in order.
std::vector<std::string> locations_of(const std::vector<Event>& events) {
  // Repeats and order are kept, so comparing the result also checks how often and when each
  // location reports. Instance paths and outcomes are dropped, which is why callers need a
  // separate check of the verdict.
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.location);
  return out;
}

// One form of reference with the exact trace it must give. The instance has to satisfy the schema,
// because the loop below expects a valid verdict from every case.
struct Case {
  const char* name;
  const char* schema;
  const char* instance;
  // In trace order: the target's keywords, the reference that led to them, the target itself, then
  // the place that holds the reference. For a target at /$defs/x reached from p that is
  // /$defs/x/type, /properties/p/$ref, /$defs/x, /properties/p.
  std::vector<std::string> locations;
};

// A target found through an anchor reports its event where it stands, as a pointer's does.
TEST(ReferenceTargetLocations, KeywordsOfTheTargetReportWhereTheyStand) {
  // In the whole document case /maxProperties comes twice at the head, once for the outer object
  // and once for the empty object under p. Inside that empty object /properties/p and /properties
  // still report although it has no member p, and both come again when the outer object's own
  // properties finish.
  const Case cases[] = {
      {"anchor", R"({"$defs": {"x": {"$anchor": "foo", "type": "string"}},
                    "properties": {"p": {"$ref": "#foo"}}, "type": "object"})",
       R"({"p": "a"})",
       {"/type", "/$defs/x/type", "/properties/p/$ref", "/$defs/x", "/properties/p",
        "/properties"}},
      {"dynamic anchor", R"({"$defs": {"x": {"$dynamicAnchor": "foo", "minLength": 2}},
                            "properties": {"p": {"$dynamicRef": "#foo"}}})",
       R"({"p": "ab"})",
       {"/$defs/x/minLength", "/properties/p/$dynamicRef", "/$defs/x", "/properties/p",
        "/properties"}},
      {"pointer", R"({"$defs": {"x": {"type": "string"}},
                     "properties": {"p": {"$ref": "#/$defs/x"}}})",
       R"({"p": "a"})",
       {"/$defs/x/type", "/properties/p/$ref", "/$defs/x", "/properties/p", "/properties"}},
      // The root's own event for the value the reference brought there; the call gives the
      // one for the value it began with.
      {"whole document", R"({"properties": {"p": {"$ref": "#"}}, "maxProperties": 1})",
       R"({"p": {}})",
       {"/maxProperties", "/maxProperties", "/properties/p", "/properties",
        "/properties/p/$ref", "", "/properties/p", "/properties"}},
      {"subresource by its identifier",
       R"({"$id": "http://example.com/root.json",
           "$defs": {"s": {"$id": "s.json", "type": "string"}},
           "properties": {"p": {"$ref": "s.json"}}})",
       R"({"p": "a"})",
       {"/$defs/s/type", "/properties/p/$ref", "/$defs/s", "/properties/p", "/properties"}},
      {"anchor in a subresource",
       R"({"$id": "http://example.com/root.json",
           "$defs": {"s": {"$id": "s.json", "$defs": {"y": {"$anchor": "bar", "minimum": 1}}}},
           "properties": {"p": {"$ref": "s.json#bar"}}})",
       R"({"p": 2})",
       {"/$defs/s/$defs/y/minimum", "/properties/p/$ref", "/$defs/s/$defs/y", "/properties/p",
        "/properties"}},
      {"pointer inside a subresource",
       R"({"$id": "http://example.com/root.json",
           "$defs": {"s": {"$id": "s.json", "$defs": {"y": {"minimum": 1}}}},
           "properties": {"p": {"$ref": "s.json#/$defs/y"}}})",
       R"({"p": 2})",
       {"/$defs/s/$defs/y/minimum", "/properties/p/$ref", "/$defs/s/$defs/y", "/properties/p",
        "/properties"}},
      // The outermost declaration stands in a resource the reference's own resource does not
      // hold: its keywords are placed where they stand there.
      {"dynamic anchor of an outer resource",
       R"({"$id": "https://x.test/list", "$defs": {"item": {"$dynamicAnchor": "T", "minimum": 5}},
           "allOf": [{"$id": "https://x.test/page", "items": {"$dynamicRef": "#T"},
                      "$defs": {"T": {"$dynamicAnchor": "T", "type": "string"}}}]})",
       "[7]",
       {"/$defs/item/minimum", "/allOf/0/items/$dynamicRef", "/$defs/item", "/allOf/0/items",
        "/allOf/0"}},
      {"reference from inside a target",
       R"({"$defs": {"x": {"$anchor": "foo", "properties": {"q": {"$ref": "#/$defs/y"}}},
                     "y": {"type": "integer"}},
           "$ref": "#foo"})",
       R"({"q": 1})",
       {"/$defs/y/type", "/$defs/x/properties/q/$ref", "/$defs/y", "/$defs/x/properties/q",
        "/$defs/x/properties", "/$ref", "/$defs/x"}},
  };
  for (const Case& c : cases) {
    // All cases share the same expectations, so a failure needs the name to tell which schema it
    // came from.
    SCOPED_TRACE(c.name);
    // None of the schemas has a "$schema", so the draft is given here. "$dynamicAnchor" and
    // "$dynamicRef" are keywords of 2020-12 and would not work as references under an older draft.
    CompiledValidator v = compile_ok(c.schema, with_draft(referencing::Draft::Draft202012));
    // Starts as false so that the check after the trace passes only if the call wrote a true
    // verdict.
    bool valid = false;
    EXPECT_EQ(locations_of(trace_events(v, c.instance, &valid)), c.locations);
    // The locations alone do not show which side a keyword took. With the outer resource's dynamic
    // anchor, 7 passes "minimum": 5 of /$defs/item but is not a string, so choosing the inner "T"
    // would turn the verdict as well as the locations.
    EXPECT_TRUE(valid);
  }
}

// Draft 7 has no "$anchor"; there an "$id" that is only a fragment gives the subschema its plain
// name, and "#foo" must find it in the same way.
TEST(ReferenceTargetLocations, AnchorsOfDraftSevenIdentifiers) {
  CompiledValidator v = compile_ok(
      R"({"definitions": {"x": {"$id": "#foo", "type": "string"}},
          "properties": {"p": {"$ref": "#foo"}}})",
      with_draft(referencing::Draft::Draft7));
  // Whole events are compared here, outcomes included. The number 1 fails the string type, and the
  // violation passes up through the reference, the target and the member to /properties. Only that
  // last event is on the object itself, so its instance path is empty.
  EXPECT_EQ(trace_events(v, R"({"p": 1})"),
            (std::vector<Event>{{"/p", "/definitions/x/type", kViol},
                                {"/p", "/properties/p/$ref", kViol},
                                {"/p", "/definitions/x", kViol},
                                {"/p", "/properties/p", kViol},
                                {"", "/properties", kViol}}));
}

// Targets are told apart by where they stand: an anchor's target is not the document itself.
TEST(ReferenceTargetLocations, AnAnchorAndTheWholeDocumentAreDifferentTargets) {
  CompiledValidator v = compile_ok(
      R"({"$defs": {"x": {"$anchor": "foo", "type": "string"}},
          "properties": {"a": {"$ref": "#foo"}, "b": {"$ref": "#"}}, "type": "object"})",
      with_draft(referencing::Draft::Draft202012));
  bool valid = false;
  // The value of b is an object whose a is a string, so the root accepts it. If "#" were given the
  // anchor's target, the object would fail the string type.
  trace_events(v, R"({"a": "s", "b": {"a": "t"}})", &valid);
  EXPECT_TRUE(valid);
  // Now b is a string, which the anchor's target would accept and the root, wanting an object,
  // refuses. The flag is still true from the call before, so the next check also needs this call
  // to write it.
  trace_events(v, R"({"a": "s", "b": "t"})", &valid);
  EXPECT_FALSE(valid);
}

// A target in another document reports locations inside that document.
TEST(ReferenceTargetLocations, RemoteTargetsReportTheirOwnDocumentsPointers) {
  // Serves one document from memory, so the test depends on no network or file.
  class Remote final : public referencing::ResourceRetriever {
   public:
    referencing::RetrieveResult retrieve(const referencing::Uri& uri) const override {
      // The address compared has no fragment, though two of the three references carry one. They
      // find this document only when the fragment is split off before the retriever is asked and
      // resolved inside the document afterwards.
      if (uri.as_str() == "http://example.com/other.json") {
        return testing::parse(
            R"({"$defs": {"n": {"$anchor": "n", "type": "number"}}, "type": "object"})");
      }
      // An unknown address is an error and not an empty schema, which would accept everything and
      // hide a wrongly resolved address.
      return base::err(referencing::make_text_error("not here"));
    }
  };
  ValidatorOptions options = with_draft(referencing::Draft::Draft202012);
  // The retriever has to be in the options before they are passed to compile_ok, since the schema
  // itself does not hold the document it refers to.
  options.set_retriever(base::Ref<const referencing::ResourceRetriever>(new Remote()));
  CompiledValidator v = compile_ok(
      R"({"properties": {"a": {"$ref": "http://example.com/other.json#n"},
                         "b": {"$ref": "http://example.com/other.json#/$defs/n"},
                         "c": {"$ref": "http://example.com/other.json"}}})",
      options);
  // The anchor of a and the pointer of b lead to one place and report the same /$defs/n locations.
  // For c the target is the whole remote document, whose location is empty. Locations do not name
  // their document: /type under /c is the remote's, while /properties/c/$ref belongs to the
  // referring schema.
  EXPECT_EQ(trace_events(v, R"({"a": 1, "b": 2, "c": {}})"),
            (std::vector<Event>{{"/a", "/$defs/n/type", kSat},
                                {"/a", "/properties/a/$ref", kSat},
                                {"/a", "/$defs/n", kSat},
                                {"/a", "/properties/a", kSat},
                                {"/b", "/$defs/n/type", kSat},
                                {"/b", "/properties/b/$ref", kSat},
                                {"/b", "/$defs/n", kSat},
                                {"/b", "/properties/b", kSat},
                                {"/c", "/type", kSat},
                                {"/c", "/properties/c/$ref", kSat},
                                {"/c", "", kSat},
                                {"/c", "/properties/c", kSat},
                                {"", "/properties", kSat}}));
}

}  // namespace
}  // namespace quorvela::tessaly
