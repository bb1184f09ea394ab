// The checks of the last three 2019-09 vocabulary documents, which hold annotations: meta-data
// ("title", "description" strings; "deprecated", "readOnly", "writeOnly" booleans; "examples" an
// array; "default" anything), format ("format" a string, the name not looked up) and content
// ("contentEncoding", "contentMediaType" strings, "contentSchema" a schema checked against the
// whole meta-schema through "$recursiveRef").
#include <string_view>

#include "tessaly/meta_checks/draft2019.h"
#include "tessaly/meta_checks/draft2019_forms.h"

namespace quorvela::tessaly {
namespace {

using namespace draft2019_forms;

// A member whose whole test is one JSON type.
struct TypedKey {
  JsonType type;
  // Schema location given to the failure, written from the root of the document that declares the
  // key. The rows below point it at string literals, so the view stays valid for the whole
  // program.
  std::string_view location;
};

// A document whose members are all plain types, in byte order of their names.
template <std::size_t N, typename Sink>
void typed_members(Sink& s, json::ValueRef v, const InstancePath& p,
                   const std::string_view (&names)[N], const TypedKey (&keys)[N]) {
  // Members are looked at only after the value has passed the document's own type test.
  if (!document_type(s, v, p)) return;
  walk_members(s, v, p, names, [&](int key, json::ValueRef m, const InstancePath& q) {
    // The index found in names is used unchanged in keys, so row i of one must describe row i of
    // the other: "examples" is index 2 and keys[2] asks for an array. The shared N turns a
    // difference in length into a compile error, but two swapped rows would compile and test the
    // wrong type.
    require_type(s, m, q, keys[key].type, keys[key].location);
  });
}

// "default" is left out because it has no type to test; it appears only in the evaluated list
// below. A new typed key needs a row here, one at the same index in kMetaDataTypes and one in
// kMetaDataEvaluated.
constexpr std::string_view kMetaDataKeys[] = {
    "deprecated", "description", "examples", "readOnly", "title", "writeOnly",
};
// Parallel to kMetaDataKeys, row by row.
constexpr TypedKey kMetaDataTypes[] = {
    {JsonType::Boolean, "/properties/deprecated/type"},
    {JsonType::String, "/properties/description/type"},
    {JsonType::Array, "/properties/examples/type"},
    {JsonType::Boolean, "/properties/readOnly/type"},
    {JsonType::String, "/properties/title/type"},
    {JsonType::Boolean, "/properties/writeOnly/type"},
};
// "default" is evaluated (annotated) but any value passes.
constexpr std::string_view kMetaDataEvaluated[] = {
    "default", "deprecated", "description", "examples", "readOnly", "title", "writeOnly",
};

// Serves both the member walk and the evaluated-property answer, since this document has no member
// that goes untested.
constexpr std::string_view kFormatKeys[] = {"format"};
constexpr TypedKey kFormatTypes[] = {{JsonType::String, "/properties/format/type"}};

// Byte order holds through the first letter after "content": E, M, S. ContentKey must list the
// same order.
constexpr std::string_view kContentKeys[] = {"contentEncoding", "contentMediaType",
                                             "contentSchema"};
// Each enumerator equals its name's index in kContentKeys, so "contentMediaType" arrives in the
// switch as 1.
enum ContentKey : int { kContentEncoding, kContentMediaType, kContentSchema };

// Stateless; the one template is instantiated for each sink, so the validate, is_valid and collect
// forms share the same tests and cannot drift apart.
struct MetaDataBody {
  template <typename Sink>
  void operator()(json::ValueRef v, const InstancePath& p, Sink& s) const {
    typed_members(s, v, p, kMetaDataKeys, kMetaDataTypes);
  }
};

struct FormatBody {
  template <typename Sink>
  void operator()(json::ValueRef v, const InstancePath& p, Sink& s) const {
    typed_members(s, v, p, kFormatKeys, kFormatTypes);
  }
};

// Cannot go through typed_members, because "contentSchema" needs a whole schema check where the
// other two need only a JSON type.
struct ContentBody {
  template <typename Sink>
  void operator()(json::ValueRef v, const InstancePath& p, Sink& s) const {
    if (!document_type(s, v, p)) return;
    walk_members(s, v, p, kContentKeys, [&s](int key, json::ValueRef m, const InstancePath& q) {
      switch (key) {
        case kContentEncoding:
          require_type(s, m, q, JsonType::String, "/properties/contentEncoding/type");
          return;
        case kContentMediaType:
          require_type(s, m, q, JsonType::String, "/properties/contentMediaType/type");
          return;
        // Only kContentSchema is left here. Below the entry the reference leads to the root's
        // check, so {"contentSchema": {"title": 5}} fails although this document knows nothing of
        // "title". A key added to kContentKeys without a case of its own would also be checked as
        // a schema.
        default:
          apply(s, kRecursiveRef, m, q);
          return;
      }
    });
  }
};

// Filled by position: is_valid, evaluated property, evaluated items, validate, collect, then the
// recursive anchor mark. The evaluated-items form is the shared one that answers false.
constexpr Resource kMetaDataResource = {&meta_draft2019_meta_data_is_valid,
                                        &meta_draft2019_meta_data_evaluated_property,
                                        &meta_draft2019_vocabulary_evaluated_items,
                                        &meta_draft2019_meta_data_validate,
                                        &meta_draft2019_meta_data_collect,
                                        true};

constexpr Resource kFormatResource = {&meta_draft2019_format_is_valid,
                                      &meta_draft2019_format_evaluated_property,
                                      &meta_draft2019_vocabulary_evaluated_items,
                                      &meta_draft2019_format_validate,
                                      &meta_draft2019_format_collect,
                                      true};

// The mark matters when this check is started by itself: its registration is then the outermost
// anchored one, so "contentSchema" resolves to the content check and not to the root's.
constexpr Resource kContentResource = {&meta_draft2019_content_is_valid,
                                       &meta_draft2019_content_evaluated_property,
                                       &meta_draft2019_vocabulary_evaluated_items,
                                       &meta_draft2019_content_validate,
                                       &meta_draft2019_content_collect,
                                       true};

}  // namespace

// Null means no failure. For {"title": 2, "deprecated": 1} the failure returned is the one for
// "deprecated", whatever the order in the value.
BoxedError meta_draft2019_meta_data_validate(json::ValueRef value, const InstancePath& path) {
  return run_validate(kMetaDataResource, MetaDataBody{}, value, path);
}

bool meta_draft2019_meta_data_is_valid(json::ValueRef value) {
  return run_is_valid(kMetaDataResource, MetaDataBody{}, value);
}

// Appends to out and leaves what is already there; {"title": 2, "deprecated": 1} adds a failure
// for each of the two members.
void meta_draft2019_meta_data_collect(json::ValueRef value, const InstancePath& path,
                                      ErrorList& out) {
  run_collect(kMetaDataResource, MetaDataBody{}, value, path, out);
}

// Looks in the evaluated list and not in kMetaDataKeys, so "default" answers true. It has index 0
// there, which is why the test is >= 0; a name not found gives a negative index.
bool meta_draft2019_meta_data_evaluated_property(std::string_view name) {
  return run_evaluated_property(&meta_draft2019_meta_data_evaluated_property, true,
                                [name] { return key_index(kMetaDataEvaluated, name) >= 0; });
}

BoxedError meta_draft2019_format_validate(json::ValueRef value, const InstancePath& path) {
  return run_validate(kFormatResource, FormatBody{}, value, path);
}

bool meta_draft2019_format_is_valid(json::ValueRef value) {
  return run_is_valid(kFormatResource, FormatBody{}, value);
}

void meta_draft2019_format_collect(json::ValueRef value, const InstancePath& path,
                                   ErrorList& out) {
  run_collect(kFormatResource, FormatBody{}, value, path, out);
}

bool meta_draft2019_format_evaluated_property(std::string_view name) {
  return run_evaluated_property(&meta_draft2019_format_evaluated_property, true,
                                [name] { return key_index(kFormatKeys, name) >= 0; });
}

BoxedError meta_draft2019_content_validate(json::ValueRef value, const InstancePath& path) {
  return run_validate(kContentResource, ContentBody{}, value, path);
}

bool meta_draft2019_content_is_valid(json::ValueRef value) {
  return run_is_valid(kContentResource, ContentBody{}, value);
}

void meta_draft2019_content_collect(json::ValueRef value, const InstancePath& path,
                                    ErrorList& out) {
  run_collect(kContentResource, ContentBody{}, value, path, out);
}

// True for "contentSchema" as well: the answer depends on the name alone, not on how its value is
// checked.
bool meta_draft2019_content_evaluated_property(std::string_view name) {
  return run_evaluated_property(&meta_draft2019_content_evaluated_property, true,
                                [name] { return key_index(kContentKeys, name) >= 0; });
}

}  // namespace quorvela::tessaly
