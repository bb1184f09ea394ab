/*
 * Holds the parts of tree building and walking that do not depend on the kind of tree. During a
 * build, subschemas and reference checks are compiled here, and keys and target contexts are made
 * for the templates that register and reuse trees. At run time, walk_member_annotations runs one
 * set member's walk and writes its result as bit words.
 */
#include "tessaly/keywords/evaluation_trees.h"

#include <cstdio>
#include <vector>

#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/uri.h"
#include "tessaly/in_place.h"
#include "tessaly/keywords/ref.h"

namespace quorvela::tessaly {

bool tree_applicators_apply(const CompileContext& context) {
  // Vocabularies came in after draft 7, so these three drafts are answered by the draft alone.
  const referencing::Draft d = context.draft();
  return d == referencing::Draft::Draft4 || d == referencing::Draft::Draft6 ||
         d == referencing::Draft::Draft7 ||
         referencing::vocabulary_set_contains(context.vocabularies(),
                                              referencing::VocabularyCode::Applicator);
}

NodeResult compile_tree_subschema(const CompileContext& context, json::ValueRef value,
                                  bool verdict_only) {
  return compile_subschema(context, value, subschema_draft(context, value), verdict_only);
}

namespace {

// Whether an unevaluated keyword stands in `schema` or in a subschema it applies in place: its
// verdict then runs a walk of its own, which a walk asking it again would run again.
bool walks_in_place(json::ValueRef schema) {
  // An explicit stack keeps deeply nested schemas from using up the call stack. The visiting order
  // does not matter, since one hit settles the answer.
  std::vector<json::ValueRef> stack{schema};
  while (!stack.empty()) {
    const json::ValueRef s = stack.back();
    stack.pop_back();
    // A boolean schema holds no keywords and applies nothing further.
    if (!s.is_object()) continue;
    if (s.contains("unevaluatedProperties") || s.contains("unevaluatedItems")) return true;
    in_place_children(s, stack);
  }
  return false;
}

}  // namespace

NodeResult compile_asked_subschema(const CompileContext& context, json::ValueRef value) {
  NodeResult node = compile_tree_subschema(context, value);
  // Only where a second asking costs a walk: a subschema without one is asked again cheaply.
  // A node the cache lent keeps its marks: one that lacks this one is built again.
  if (node.ok() && node.value().inner() && walks_in_place(value)) {
    const SchemaNodeInner& inner = *node.value().inner();
    // The node is reached through a const reference and may be shared, so the mark is set only
    // where it is still absent and the shared state allows it.
    if (!inner.asked_by_walks() && context.shared().may_mark(inner)) inner.set_asked_by_walks();
  }
  return node;
}

base::Ref<const referencing::ScopeNode> tree_place_scope(const CompileContext& context,
                                                         json::ValueRef contents) {
  return narrowed_scope(context, context.resolver(), contents, context.draft());
}

namespace {

// The text is the object's address, not its content: two equal schemas at different addresses get
// different keys. "@" and a 64-bit address in hexadecimal take about 19 characters, well within
// the buffer.
std::string object_text(json::ValueRef contents) {
  char text[40];
  const int n = std::snprintf(text, sizeof text, "@%p", contents.id());
  return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace

NodeKey finished_tree_key(const CompileContext& context, json::ValueRef contents,
                          const base::Ref<const referencing::ScopeNode>& place_scope) {
  // Address and location are joined, so an object at 0x1000 reached at /a and at /b has two
  // finished keys, while tree_place_key gives both the same place.
  std::string key = object_text(contents);
  key += context.location().text();
  return NodeKey(context.base_uri(), Location::from_text(key), place_scope);
}

NodeKey tree_place_key(json::ValueRef contents,
                       const base::Ref<const referencing::ScopeNode>& place_scope) {
  return NodeKey(nullptr, Location::from_text(object_text(contents)), place_scope);
}

CompileContext tree_target_context(const CompileContext& context,
                                   const referencing::Resolved& resolved,
                                   std::string_view reference, bool own_draft) {
  referencing::Draft draft = context.draft();
  referencing::VocabularySet vocabularies = context.vocabularies();
  // Draft and vocabularies change together: the target's draft with the referrer's vocabularies
  // could switch the wrong keywords on.
  if (own_draft) {
    draft = resolved.draft;
    vocabularies = referencing::find_vocabularies_for_uri(
        context.registry(), resolved.resolver.base()->text(), resolved.draft, resolved.contents);
  }
  // If the reference does not resolve against the base, the pointer stays a default Location and
  // no error is raised here.
  Location pointer;
  auto uri = referencing::resolve_against_base(context.registry(), context.base_uri(), reference);
  if (uri.ok()) pointer = uri_fragment_pointer(uri.value()->uri());
  return init_reference_context(context, resolved, draft, std::move(vocabularies), pointer);
}

base::Result<std::unique_ptr<KeywordValidator>, BoxedError> compile_reference_check(
    const CompileContext& context, json::ValueRef schema, std::string_view keyword) {
  const std::optional<json::ValueRef> value = schema.find(keyword);
  // An absent keyword gives a null validator in a successful result, so callers must test the
  // pointer as well as the result.
  if (!value) return std::unique_ptr<KeywordValidator>();
  // Any keyword other than the first two is compiled as "$recursiveRef", so callers must pass one
  // of the three names.
  CompileResult compiled =
      keyword == "$ref"          ? compile_ref_keyword(context, schema, *value)
      : keyword == "$dynamicRef" ? compile_dynamic_ref(context, schema, *value)
                                 : compile_recursive_ref(context, schema, *value);
  if (!compiled.ok()) return base::err(std::move(compiled).error());
  return std::move(compiled).value();
}

void walk_member_annotations(const WalkTree& tree, bool items, json::ValueRef value,
                             TraceContext& context, const CycleSet* set, std::uint64_t* local,
                             std::uint64_t* edges) {
  EvaluatedFlags flags(value.size());
  // The walk sets edge bits straight into the caller's words: member 70 is bit 6 of word 1. The
  // evaluated flags reach `local` only once the walk has ended.
  const MemberEdges noted{set, edges};
  // `items` must match the tree's real kind, because TreeSteps::walk_member casts the tree without
  // checking it.
  if (items) {
    walk_member_items(tree, value, context, noted, flags);
  } else {
    walk_member_properties(tree, value, context, noted, flags);
  }
  flags.to_words(local);
}

}  // namespace quorvela::tessaly
