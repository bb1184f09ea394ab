/*
 * Builds a Registry by crawling the pending documents for identifiers, anchors and references
 * until no new document turns up. Documents are stored and indexed under their URI, then queued;
 * draining the queue walks their subschemas and collects references, the targets of local
 * references are walked next, and external ones are retrieved, which may fill the queue again. The
 * stages share one Crawl, which holds the resource store, the visited set, the documents by URI,
 * the known URIs and the URI resolution cache. The finished store moves into the registry only
 * after every custom meta-schema proved to be a known URI.
 */
#include "tessaly-referencing/registry/build.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/check.h"
#include "base/hash.h"
#include "base/stack.h"
#include "tessaly-referencing/path.h"
#include "tessaly-referencing/registry/crawl.h"
#include "tessaly-referencing/resource.h"

namespace quorvela::referencing {

using Unit = std::monostate;
using Status = base::Result<Unit, ReferencingError>;

// ---------------------------------------------------------------------------------------------
// Keyword tables and scans.

SubresourceIter keyword_subresources(Draft draft, std::string_view name, json::ValueRef value,
                                     bool for_walker) noexcept {
  using K = SubresourceIter::Kind;
  // A list or map keyword whose value has the wrong shape gives an empty iterator and no error.
  // Keywords that take a single schema mostly pass their value on whatever it is, so the walkers
  // must cope with children that are not objects, and both do.
  const auto d = static_cast<unsigned>(draft);
  const bool d4 = draft == Draft::Draft4;
  const bool d6 = draft == Draft::Draft6;
  const bool d2019 = draft == Draft::Draft201909;
  const bool d2020 = d >= 4;  // 2020-12 and Unknown
  auto one = [&] { return SubresourceIter{K::One, value}; };
  auto nothing = [] { return SubresourceIter{}; };
  auto elements = [&] {
    return value.is_array() ? SubresourceIter{K::EachElement, value} : SubresourceIter{};
  };
  auto values = [&] {
    return value.is_object() ? SubresourceIter{K::EachValue, value} : SubresourceIter{};
  };
  // Serves "dependencies", whose values may be schemas or plain arrays of property names.
  auto object_values = [&] {
    return value.is_object() ? SubresourceIter{K::EachObjectValue, value} : SubresourceIter{};
  };
  auto one_if_object = [&] { return value.is_object() ? one() : nothing(); };
  auto one_or_elements = [&] {
    return value.is_array() ? SubresourceIter{K::EachElement, value} : one();
  };
  // Draft 4 recognises the keywords of every later draft too; drafts 6 and 7 do not.
  const bool later_known = d4 || d2019 || d2020;

  switch (name.size()) {
    case 2:
      if (name == "if") return (d6 ? nothing() : one());
      break;
    case 3:
      if (name == "not") return one();
      break;
    case 4:
      if (name == "then" || name == "else") return (d6 ? nothing() : one());
      break;
    case 5:
      if (name == "$defs") return later_known ? values() : nothing();
      if (name == "allOf" || name == "anyOf" || name == "oneOf") return elements();
      if (name == "items") return d2020 ? one() : one_or_elements();
      break;
    case 8:
      if (name == "contains") return one();
      break;
    case 10:
      if (name == "properties") return values();
      break;
    case 11:
      if (name == "definitions") return values();
      // 2019-09 gives nothing although later_known holds for it, because "prefixItems" came with
      // 2020-12.
      if (name == "prefixItems") return (d4 || d2020) ? elements() : nothing();
      break;
    case 12:
      if (name == "dependencies") {
        if (d2020) return nothing();
        // Under 2019-09 only a caller that sets for_walker, as walk_subresources_here does,
        // descends into "dependencies"; for any other caller the keyword holds no subresources.
        if (d2019 && !for_walker) return nothing();
        return object_values();
      }
      break;
    case 13:
      if (name == "contentSchema") return later_known ? one() : nothing();
      if (name == "propertyNames") return one();
      break;
    case 15:
      if (name == "additionalItems") {
        // Draft 4 also allows a boolean here, which is not a schema in that draft, so only an
        // object is passed on.
        if (d4) return one_if_object();
        return d2020 ? nothing() : one();
      }
      break;
    case 16:
      if (name == "dependentSchemas") return later_known ? values() : nothing();
      if (name == "unevaluatedItems") return later_known ? one() : nothing();
      break;
    case 17:
      if (name == "patternProperties") return values();
      break;
    case 20:
      if (name == "additionalProperties") return d4 ? one_if_object() : one();
      break;
    case 21:
      if (name == "unevaluatedProperties") return later_known ? one() : nothing();
      break;
    default:
      break;
  }
  return nothing();
}

bool is_data_keyword(std::string_view key) noexcept {
  // A name has to follow the prefix: "x-a" counts as data, the bare "x-" does not.
  if (key.size() > 2 && key[0] == 'x' && key[1] == '-') return true;
  // Every member of a document may be asked: settled by its length first.
  switch (key.size()) {
    case 4: return key == "enum";
    case 5: return key == "const";
    case 7: return key == "default" || key == "example";
    case 8: return key == "examples";
    default: return false;
  }
}

// The keys are those of JSON Schema and OpenAPI under which members are names picked by the
// document's author: "enum" inside "properties" is a property, not the keyword. A key added here
// must stand under the case of its exact length, or its comparison can never succeed.
bool is_name_map(std::string_view key) noexcept {
  switch (key.size()) {
    case 5: return key == "$defs" || key == "paths";
    case 7: return key == "schemas" || key == "headers" || key == "content";
    case 8: return key == "webhooks";
    case 9: return key == "responses" || key == "callbacks" || key == "pathItems";
    case 10: return key == "properties" || key == "components" || key == "parameters";
    case 11: return key == "definitions";
    case 12: return key == "dependencies";
    case 13: return key == "requestBodies";
    case 16: return key == "dependentSchemas";
    case 17: return key == "patternProperties";
    default: return false;
  }
}

ResourceKeywords scan_resource_keywords_legacy(json::ValueRef schema,
                                               std::string_view id_keyword) noexcept {
  ResourceKeywords out;
  if (!schema.is_object()) return out;
  for (auto member : schema.members()) {
    std::string_view key = member.key();
    json::ValueRef v = member.value();
    // A value that is not a string counts as absent. In the object under "properties", for
    // example, "$ref" may be the name of a property whose value is a schema.
    auto text = v.is_string() ? std::optional(v.as_string()) : std::nullopt;
    if (key == id_keyword) {
      out.id = text;
    } else if (key == "$ref") {
      out.ref = text;
    } else if (key == "$schema") {
      out.schema = text;
    }
  }
  // In drafts 4 to 7 an anchor is written as an identifier that starts with "#", such as "#item";
  // the test for empty text guards the index.
  out.has_anchor = out.id && !out.id->empty() && (*out.id)[0] == '#';
  // A "$ref" in these drafts overrides its siblings, so an identifier beside it must not move the
  // base, and an anchor is no base URI either. The flag is worked out before the reset and stays
  // true beside a "$ref".
  if (out.ref || out.has_anchor) out.id.reset();
  return out;
}

// Unlike the legacy scan, this one keeps "$id" beside "$ref", since both apply from 2019-09 on.
// `with_dynamic_anchor` is false for 2019-09, where "$dynamicAnchor" is not yet a keyword.
ResourceKeywords scan_resource_keywords(json::ValueRef schema, bool with_dynamic_anchor) noexcept {
  ResourceKeywords out;
  if (!schema.is_object()) return out;
  for (auto member : schema.members()) {
    std::string_view key = member.key();
    json::ValueRef v = member.value();
    auto text = v.is_string() ? std::optional(v.as_string()) : std::nullopt;
    if (key == "$id") {
      out.id = text;
    } else if (key == "$ref") {
      out.ref = text;
    } else if (key == "$schema") {
      out.schema = text;
    } else if (key == "$anchor") {
      if (text) out.has_anchor = true;
    } else if (key == "$dynamicAnchor") {
      if (text && with_dynamic_anchor) out.has_anchor = true;
    }
  }
  return out;
}

ResourceKeywords scan_for_draft(Draft draft, json::ValueRef schema) noexcept {
  switch (draft) {
    case Draft::Draft4:
      return scan_resource_keywords_legacy(schema, "id");
    case Draft::Draft6:
    case Draft::Draft7:
      return scan_resource_keywords_legacy(schema, "$id");
    case Draft::Draft201909:
      return scan_resource_keywords(schema, false);
    case Draft::Draft202012:
    case Draft::Unknown:
      return scan_resource_keywords(schema, true);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Crawl state.

namespace {

struct StoredDocument : base::RefCounted {
  StoredDocument(json::Value c, Draft d) : contents(std::move(c)), draft(d) {}
  json::Value contents;
  Draft draft;
};

// Keeps the shared URI cell beside the document. Visited keys compare bases by cell, so
// collect_local_reference_targets starts from this one to arrive at the same keys as the walk of
// the document.
struct DocumentEntry {
  SharedUri uri;
  base::Ref<StoredDocument> document;
};

// Stored documents by URI text; an equal key replaces (and releases) the earlier entry.
class DocumentMap {
 public:
  const DocumentEntry* find(std::string_view uri) const {
    auto it = map_.find(uri);
    return it == map_.end() ? nullptr : &it->second;
  }
  bool contains(std::string_view uri) const { return map_.find(uri) != map_.end(); }
  void insert(SharedUri uri, base::Ref<StoredDocument> doc) {
    // The key is copied out in a statement of its own because `uri` is moved from in the next one,
    // where the order in which arguments are evaluated is not fixed.
    std::string key(uri->text());
    map_.insert_or_assign(std::move(key), DocumentEntry{std::move(uri), std::move(doc)});
  }

 private:
  std::unordered_map<std::string, DocumentEntry, base::SeededStringHash, std::equal_to<>> map_;
};

// `document` finds the stored document and `base` is the URI its walk begins with; wherever a task
// is queued here the two are the same. An empty pointer stands for the root, which
// drain_crawl_queue passes on as `is_root`.
struct CrawlTask {
  std::string pointer;  // decoded: ready for lookup_json_pointer
  SharedUri base;
  SharedUri document;
  Draft draft;
};

struct LocalReferenceTarget {
  std::string pointer;  // decoded: ready for lookup_json_pointer
  SharedUri document;
  json::ValueRef value;
};

// The kind decides what a failed retrieval means: for Ref it ends the build, for Schema it is
// passed over.
enum class ReferenceKind : std::uint8_t { Ref, Schema };

struct CollectedReference {
  std::string text;
  SharedUri uri;
  ReferenceKind kind;
};

// Keys made of a base URI's identity and something else. Each key holds its URI so that the
// identity cannot be reused by another cell while the set lives.
struct VisitKey {
  const void* subschema;
  SharedUri base;
  Draft draft;
  // Bases are compared by cell and not by text. Equal texts in two cells make two keys, which
  // costs a second visit but never drops one. A different draft also makes a new key, because it
  // changes which members are keywords.
  bool operator==(const VisitKey& o) const noexcept {
    return subschema == o.subschema && base.get() == o.base.get() && draft == o.draft;
  }
};
struct VisitKeyHash {
  std::size_t operator()(const VisitKey& k) const noexcept {
    base::Hasher h;
    h.write_u64(reinterpret_cast<std::uintptr_t>(k.subschema));
    h.write_u64(reinterpret_cast<std::uintptr_t>(k.base.get()));
    h.write_u8(static_cast<std::uint8_t>(k.draft));
    return h.finish();
  }
};

struct LocalKey {
  SharedUri base;
  std::string text;
  bool operator==(const LocalKey& o) const noexcept {
    return base.get() == o.base.get() && text == o.text;
  }
};
struct LocalKeyHash {
  std::size_t operator()(const LocalKey& k) const noexcept {
    base::Hasher h;
    h.write_u64(reinterpret_cast<std::uintptr_t>(k.base.get()));
    h.write(k.text);
    return h.finish();
  }
};
using SeenLocalReferences = std::unordered_set<LocalKey, LocalKeyHash>;

// What the stages hand to one another. collect_references fills the local targets and the
// collected references; collect_local_reference_targets and retrieve_collected each take their
// list whole and leave it empty. `collected_keys` mirrors `collected_references` and must be
// cleared along with it.
struct CrawlState {
  ResourceStore store;
  std::deque<CrawlTask> queue;
  std::vector<std::string> custom_metaschema_uris;
  std::string fragment_scratch;
  std::vector<LocalReferenceTarget> local_reference_targets;
  std::vector<CollectedReference> collected_references;
  std::unordered_set<std::string, base::SeededStringHash, std::equal_to<>> collected_keys;
  std::unordered_set<VisitKey, VisitKeyHash> visited_subresources;
  bool refers_to_metaschemas = false;
  // Drafts whose standard meta-schema URIs a "$ref" named (bit n = draft code n).
  std::uint8_t referenced_metaschema_drafts = 0;

  void add_collected(std::string_view text, SharedUri uri, ReferenceKind kind) {
    // The NUL keeps pairs apart that would otherwise join to one key, such as "a" with "bc" and
    // "ab" with "c". The leading letter keeps a "$ref" and a "$schema" with the same text and URI
    // as two entries, since their failures are treated differently. The 2 in the reserve is for
    // these two characters.
    std::string key;
    key.reserve(text.size() + uri->text().size() + 2);
    key.push_back(kind == ReferenceKind::Ref ? 'r' : 's');
    key.append(text);
    key.push_back('\0');
    key.append(uri->text());
    if (!collected_keys.insert(std::move(key)).second) return;
    collected_references.push_back(CollectedReference{std::string(text), std::move(uri), kind});
  }
};

// `known_uris` refers to the registry's own set, so what the crawl adds needs no copying back. The
// cache and the retriever are borrowed from build_registry and must outlive the crawl.
struct Crawl {
  CrawlState state;
  DocumentMap documents;
  UriSet& known_uris;
  ResolutionMap& cache;
  const ResourceRetriever& retriever;
  Draft default_draft;
};

// Returns true when the key was there already, the reverse of what insert reports, and records it
// otherwise.
bool mark_visited(CrawlState& state, json::ValueRef subschema, const SharedUri& base, Draft draft) {
  return !state.visited_subresources.insert(VisitKey{subschema.id(), base, draft}).second;
}

// The draft whose standard meta-schema a reference text names, if any.
std::optional<Draft> standard_metaschema_draft(std::string_view text) noexcept {
  // Each draft is recognised under one scheme only: 2019-09 and 2020-12 after the https prefix,
  // 04, 06 and 07 after the http one. "07/schema#" after the http prefix gives draft 7, after the
  // https prefix nothing.
  if (text.starts_with(kStandardHttpsPrefix)) {
    std::string_view rest = text.substr(kStandardHttpsPrefix.size());
    if (rest.starts_with("2019-09/")) return Draft::Draft201909;
    if (rest.starts_with("2020-12/")) return Draft::Draft202012;
  } else if (text.starts_with(kStandardHttpPrefix)) {
    std::string_view rest = text.substr(kStandardHttpPrefix.size());
    if (rest.starts_with("04/")) return Draft::Draft4;
    if (rest.starts_with("06/")) return Draft::Draft6;
    if (rest.starts_with("07/")) return Draft::Draft7;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Reference collection.

Status collect_references(Crawl& crawl, const SharedUri& base, json::ValueRef document_root,
                          std::optional<std::string_view> ref,
                          std::optional<std::string_view> schema, const SharedUri& document_uri,
                          SeenLocalReferences& seen_local) {
  CrawlState& state = crawl.state;
  const bool base_is_standard = base->text().starts_with(kStandardHttpsPrefix);
  const std::pair<std::optional<std::string_view>, ReferenceKind> candidates[] = {
      {ref, ReferenceKind::Ref}, {schema, ReferenceKind::Schema}};
  for (const auto& [candidate, kind] : candidates) {
    if (!candidate) continue;
    std::string_view text = *candidate;
    // References to standard meta-schemas, and all those under a base with the https prefix, are
    // not resolved or retrieved. A "$ref" among them sets the flags by which
    // process_pending_resources later adds the built-in documents; a "$schema" leaves no trace,
    // since naming a dialect does not call for its document.
    if (text.starts_with(kStandardHttpsPrefix) || text.starts_with(kStandardHttpPrefix) ||
        base_is_standard) {
      if (kind == ReferenceKind::Ref) {
        state.refers_to_metaschemas = true;
        if (auto d = standard_metaschema_draft(text)) {
          state.referenced_metaschema_drafts |=
              static_cast<std::uint8_t>(1u << static_cast<unsigned>(*d));
        }
      }
      continue;
    }
    if (text == "#") continue;
    if (text.size() >= 2 && text[0] == '#') {
      if (!seen_local.insert(LocalKey{base, std::string(text)}).second) continue;
      std::string_view fragment = text;
      while (!fragment.empty() && fragment[0] == '#') fragment.remove_prefix(1);
      auto pointer = decode_fragment(fragment);
      // A local reference that is not UTF-8 or leads nowhere is no error at this stage. An anchor
      // reference such as "#item" ends here too: its text lacks the leading "/" and the lookup
      // finds nothing.
      if (!pointer) continue;
      if (auto target = lookup_json_pointer(document_root, *pointer)) {
        state.local_reference_targets.push_back(
            LocalReferenceTarget{std::move(pointer).value(), document_uri, *target});
      }
      continue;
    }
    SharedUri resolved;
    if (!base->uri().has_fragment()) {
      auto r = resolve_with_cache(crawl.cache, base, text);
      if (!r) return base::err(std::move(r).error());
      resolved = std::move(r).value();
    } else {
      // A base with a fragment cannot take references by RFC 3986: resolve against the base
      // without it and carry the reference's own fragment over.
      SharedUri bare = make_shared_uri(base->uri().without_fragment());
      // For "b.json#/x" only "b.json" is resolved and "/x" is put back afterwards. Without a "#"
      // `hash` is npos, substr takes the whole text and no fragment is added.
      std::size_t hash = text.find('#');
      auto r = resolve_with_cache(crawl.cache, bare, text.substr(0, hash));
      if (!r) return base::err(std::move(r).error());
      resolved = std::move(r).value();
      if (hash != std::string_view::npos) {
        std::string_view fragment = text.substr(hash + 1);
        if (is_valid_fragment(fragment)) {
          resolved = make_shared_uri(resolved->uri().with_fragment(fragment));
        } else {
          state.fragment_scratch.clear();
          push_percent_encoded_fragment(fragment, state.fragment_scratch);
          resolved = make_shared_uri(resolved->uri().with_fragment(state.fragment_scratch));
          state.fragment_scratch.clear();
        }
      }
    }
    state.add_collected(text, std::move(resolved), kind);
  }
  return Unit{};
}

// ---------------------------------------------------------------------------------------------
// Subresource walking.

struct DeferredSubresource {
  // A child met at the depth limit, kept with the base and draft in force there so that its walk
  // can begin anew at depth 0.
  SharedUri base;
  json::ValueRef subschema;
  Draft draft;
};

// Lives for one crawl task. Inner nodes are shared out of `document_root` when they are indexed.
// drain_crawl_queue fills the members by position, so their order matters.
struct WalkContext {
  std::vector<DeferredSubresource> deferred;
  json::Value document_root;
  SharedUri document_uri;
  Crawl& crawl;
  SeenLocalReferences seen_local;
};

struct SubresourceBase {
  SharedUri base;
  bool changed;
};

base::Result<SubresourceBase, ReferencingError> resolve_subresource_base(Crawl& crawl,
                                                                         const SharedUri& base,
                                                                         std::string_view id) {
  SubresourceBase out{base, false};
  // An identifier such as "#item" is an anchor and leaves the base alone. Otherwise one trailing
  // "#" is dropped, so that "a.json#" and "a.json" give the same URI.
  if (!id.empty() && id[0] == '#') {
    insert_unique_uri(crawl.known_uris, base->text());
    return out;
  }
  if (!id.empty() && id.back() == '#') id.remove_suffix(1);
  auto r = resolve_with_cache(crawl.cache, base, id);
  if (!r) return base::err(std::move(r).error());
  out.base = std::move(r).value();
  out.changed = out.base.get() != base.get() && out.base->text() != base->text();
  // Making the identifier known is what keeps retrieve_collected from fetching a schema that is
  // embedded in a document already at hand.
  insert_unique_uri(crawl.known_uris, out.base->text());
  return out;
}

Draft child_draft(json::ValueRef child, Draft current) noexcept {
  if (child.is_object()) {
    auto s = child.find("$schema");
    if (s && s->is_string()) return draft_from_url(s->as_string());
  }
  return current;
}

// Declared ahead because the two functions call each other: walk_subresources sees to the stack,
// this one does the work of a level.
Status walk_subresources_here(WalkContext& ctx, SharedUri base, json::ValueRef subschema,
                              Draft draft, bool is_root, unsigned depth);

// The most stack one level of the walk takes before the next begins (its keyword scan, a base
// URI's resolution, indexing a resource), with a wide allowance.
constexpr std::size_t kWalkLevelStack = std::size_t{16} << 10;

// Each level on a stack that holds the next: where the one it begins on is short, the level runs
// on a segment of its own, so that a deep document walks the same in every thread.
Status walk_subresources(WalkContext& ctx, SharedUri base, json::ValueRef subschema, Draft draft,
                         bool is_root, unsigned depth) {
  if (!subschema.is_object()) return Unit{};
  return base::with_stack(kWalkLevelStack, [&] {
    return walk_subresources_here(ctx, std::move(base), subschema, draft, is_root, depth);
  });
}

Status walk_subresources_here(WalkContext& ctx, SharedUri base, json::ValueRef subschema,
                              Draft draft, bool is_root, unsigned depth) {
  Crawl& crawl = ctx.crawl;
  ResourceKeywords keywords = scan_for_draft(draft, subschema);
  if (keywords.id) {
    auto next = resolve_subresource_base(crawl, base, *keywords.id);
    if (!next) return base::err(std::move(next).error());
    // The base changes before references are collected and children walked, since the identifier
    // applies to both.
    base = std::move(next->base);
    // The whole document under its own URI was registered by the crawl already.
    if (!(is_root && base->text() == ctx.document_uri->text())) {
      index_resource(crawl.state.store, base, draft, next->changed,
                     ctx.document_root.share(subschema));
    }
  } else if (!is_root && keywords.has_anchor) {
    // Without an identifier, a node is indexed under the enclosing base for the sake of its
    // anchor. The root is left out because its document was indexed when it was stored.
    index_resource(crawl.state.store, base, draft, false, ctx.document_root.share(subschema));
  }
  // mark_visited stands first so that a node without references is recorded too, and
  // collect_subschema_references can pass over it later. An earlier visit only prevents collecting
  // again; the descent below still takes place.
  if (!mark_visited(crawl.state, subschema, base, draft) && (keywords.ref || keywords.schema)) {
    auto collected = collect_references(crawl, base, ctx.document_root, keywords.ref,
                                        keywords.schema, ctx.document_uri, ctx.seen_local);
    if (!collected) return collected;
  }
  for (auto member : subschema.members()) {
    SubresourceIter children = keyword_subresources(draft, member.key(), member.value(), true);
    if (children.kind == SubresourceIter::Kind::Nothing) continue;
    // The callback returns nothing and so cannot stop the iteration: the first failure is kept
    // here and the remaining children are passed over.
    std::optional<ReferencingError> failure;
    children.for_each([&](json::ValueRef child) {
      if (failure) return;
      Draft d = child_draft(child, draft);
      // Bounds the recursion. Deeper children wait in `deferred`, and drain_crawl_queue starts
      // each at depth 0 as a walk that is not at the root.
      if (depth < kMaxWalkDepth) {
        auto r = walk_subresources(ctx, base, child, d, false, depth + 1);
        if (!r) failure = std::move(r).error();
      } else {
        ctx.deferred.push_back(DeferredSubresource{base, child, d});
      }
    });
    if (failure) return base::err(std::move(*failure));
  }
  return Unit{};
}

// ---------------------------------------------------------------------------------------------
// The crawl.

Status drain_crawl_queue(Crawl& crawl) {
  CrawlState& state = crawl.state;
  while (!state.queue.empty()) {
    CrawlTask task = std::move(state.queue.front());
    state.queue.pop_front();
    const DocumentEntry* doc = crawl.documents.find(task.document->text());
    if (!doc) continue;
    // The entry stays alive for the walk: the map is not changed while walking.
    base::Ref<StoredDocument> stored = doc->document;
    json::ValueRef target = stored->contents;
    if (!task.pointer.empty()) {
      auto found = lookup_json_pointer(stored->contents, task.pointer);
      if (!found) continue;
      target = *found;
    }
    WalkContext ctx{{}, stored->contents, task.document, crawl, {}};
    auto r = walk_subresources(ctx, task.base, target, task.draft, task.pointer.empty(), 0);
    if (!r) return r;
    while (!ctx.deferred.empty()) {
      // Taken out of the vector before the walk, which may append to `deferred` itself and move
      // its elements. The loop therefore also covers nodes deferred by deferred nodes.
      DeferredSubresource d = std::move(ctx.deferred.back());
      ctx.deferred.pop_back();
      auto rd = walk_subresources(ctx, std::move(d.base), d.subschema, d.draft, false, 0);
      if (!rd) return rd;
    }
  }
  return Unit{};
}

// Collects the references of `target` and every subschema it holds, and indexes the anchors they
// declare. Iterative (an explicit stack), so the nesting of the document never deepens the call
// stack; `mark_visited` stops a subschema from being handled twice.
//
// A reference target is a schema wherever it stands, under a member that no keyword reads
// included (the components of an API description, say): an anchor declared inside it belongs to
// its resource as much as one the walk of the document met (walk_subresources), so that a
// "$dynamicRef" or "$ref" to it resolves.
Status collect_subschema_references(Crawl& crawl, json::ValueRef target, SharedUri base,
                                    const json::Value& document_root, Draft draft,
                                    const SharedUri& document_uri,
                                    SeenLocalReferences& seen_local) {
  struct Item {
    json::ValueRef subschema;
    SharedUri base;
    Draft draft;
  };
  std::vector<Item> stack;
  stack.push_back(Item{target, std::move(base), draft});
  std::vector<Item> children;
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    SharedUri current = std::move(item.base);
    // The same rule as in resolve_subresource_base: "#item" leaves the base alone, and a trailing
    // "#" is dropped before resolving.
    if (auto id = schema_id(item.draft, item.subschema); id && (id->empty() || (*id)[0] != '#')) {
      std::string_view text = *id;
      if (!text.empty() && text.back() == '#') text.remove_suffix(1);
      auto r = resolve_with_cache(crawl.cache, current, text);
      if (!r) return base::err(std::move(r).error());
      current = std::move(r).value();
    }
    // The key holds the base after the node's own identifier was applied, as it does in
    // walk_subresources_here; with the enclosing base the two would not recognise each other's
    // visits.
    if (mark_visited(crawl.state, item.subschema, current, item.draft)) continue;
    if (!item.subschema.is_object()) continue;
    if (item.subschema.id() != document_root.id() &&
        scan_for_draft(item.draft, item.subschema).has_anchor) {
      index_resource(crawl.state.store, current, item.draft, false,
                     document_root.share(item.subschema));
    }
    // Under a "urn" base no references are collected from the node, local ones included, but its
    // children are still visited.
    if (current->uri().scheme() != "urn") {
      auto ref = item.subschema.find("$ref");
      auto schema = item.subschema.find("$schema");
      std::optional<std::string_view> ref_text, schema_text;
      if (ref && ref->is_string()) ref_text = ref->as_string();
      if (schema && schema->is_string()) schema_text = schema->as_string();
      if (ref_text || schema_text) {
        auto r = collect_references(crawl, current, document_root, ref_text, schema_text,
                                    document_uri, seen_local);
        if (!r) return r;
      }
    }
    children.clear();
    for (auto member : item.subschema.members()) {
      keyword_subresources(item.draft, member.key(), member.value())
          .for_each([&](json::ValueRef child) {
            children.push_back(Item{child, current, child_draft(child, item.draft)});
          });
    }
    // Pushed in reverse so that the stack gives the children back in document order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  return Unit{};
}

Status collect_local_reference_targets(Crawl& crawl) {
  CrawlState& state = crawl.state;
  // One set for all rounds, so that targets referring to each other come to an end: if "#/a" holds
  // a reference to "#/b" and "#/b" one to "#/a", each text is taken once for its base and the list
  // then stays empty.
  SeenLocalReferences seen_local;
  while (!state.local_reference_targets.empty()) {
    // The list is taken whole because collect_references appends to the one in `state` while the
    // targets are handled, which would upset a loop over it.
    std::vector<LocalReferenceTarget> targets = std::move(state.local_reference_targets);
    state.local_reference_targets.clear();
    for (LocalReferenceTarget& entry : targets) {
      const DocumentEntry* doc = crawl.documents.find(entry.document->text());
      if (!doc) continue;
      base::Ref<StoredDocument> stored = doc->document;
      SharedUri document_uri = doc->uri;
      Draft draft = stored->draft;
      SharedUri base = document_uri;
      auto path = pointer_to_location_path(entry.pointer);
      if (!path) continue;
      json::ValueRef current = stored->contents;
      bool reached = true;
      for (const LocationSegment& segment : *path) {
        // Every value on the way to the target applies its identifier to the base.
        if (auto id = schema_id(draft, current); id && (id->empty() || (*id)[0] != '#')) {
          std::string_view text = *id;
          if (!text.empty() && text.back() == '#') text.remove_suffix(1);
          auto r = resolve_with_cache(crawl.cache, base, text);
          if (!r) return base::err(std::move(r).error());
          base = std::move(r).value();
        }
        std::optional<json::ValueRef> next;
        // An index segment may stand for an array element or a member name. Turning it back into
        // text gives the exact name, because only canonical digits become an index: "7" does, "07"
        // stays a string.
        if (const auto* index = std::get_if<std::uint64_t>(&segment)) {
          if (current.is_array()) {
            if (*index < current.size()) next = current[static_cast<std::size_t>(*index)];
          } else if (current.is_object()) {
            // A member whose name is all digits: the pointer found it by name.
            next = current.find(std::to_string(*index));
          }
        } else if (current.is_object()) {
          next = current.find(std::get<std::string>(segment));
        }
        if (!next) {
          reached = false;
          break;
        }
        current = *next;
        // The draft is settled before the next round reads this value's identifier, as the draft
        // decides which keyword holds it.
        draft = child_draft(current, draft);
      }
      if (!reached) continue;
      // `base` covers the values on the way but not the target itself, whose own identifier
      // collect_subschema_references applies.
      auto r = collect_subschema_references(crawl, current, base, stored->contents, draft,
                                            document_uri, seen_local);
      if (!r) return r;
    }
  }
  return Unit{};
}

// Only notes the URI. Its document may turn up later in the crawl, so build_registry checks the
// list at the end.
void note_custom_metaschema(CrawlState& state, Draft draft, json::ValueRef contents) {
  if (draft != Draft::Unknown || !contents.is_object()) return;
  auto s = contents.find("$schema");
  if (s && s->is_string()) state.custom_metaschema_uris.emplace_back(s->as_string());
}

Status retrieve_collected(Crawl& crawl) {
  CrawlState& state = crawl.state;
  std::vector<CollectedReference> references = std::move(state.collected_references);
  state.collected_references.clear();
  state.collected_keys.clear();
  for (CollectedReference& reference : references) {
    std::string_view key = reference.uri->uri().text_without_fragment();
    // Known URIs include those of the parent registry, of documents retrieved earlier and of
    // identifiers met in the walk. The key has no fragment, so "a.json#/x" and "a.json#/y" ask for
    // one document only.
    if (crawl.known_uris.find(key) != crawl.known_uris.end()) continue;
    Uri key_uri = reference.uri->uri().without_fragment();
    auto retrieved = crawl.retriever.retrieve(key_uri);
    if (!retrieved) {
      // A "$schema" that cannot be retrieved does not stop the build here; the one at the root of
      // a document with an unknown draft is still checked in build_registry.
      if (reference.kind == ReferenceKind::Schema) continue;
      if (reference.uri->uri().scheme() == "json-schema") {
        return base::err(ReferencingError::unretrievable(
            reference.text, make_text_error("No base URI is available")));
      }
      return base::err(
          ReferencingError::unretrievable(std::string(key), std::move(retrieved).error()));
    }
    json::Value document = std::move(retrieved).value();
    Draft draft = draft_of_schema(crawl.default_draft, document);
    SharedUri shared_key = make_shared_uri(std::move(key_uri));
    crawl.documents.insert(shared_key, base::make_ref<StoredDocument>(document, draft));
    insert_unique_uri(crawl.known_uris, shared_key->text());
    const DocumentEntry* stored = crawl.documents.find(shared_key->text());
    QV_CHECK(stored != nullptr, "retrieved document was just inserted into the store");
    index_resource(state.store, shared_key, draft, true, stored->document->contents);
    note_custom_metaschema(state, draft, document);
    if (reference.uri->uri().has_fragment()) {
      auto pointer = decode_fragment(reference.uri->uri().fragment());
      std::optional<json::ValueRef> target;
      if (pointer) target = lookup_json_pointer(document, *pointer);
      // The target is queued besides the whole document because it may stand under a member that
      // no keyword reads, where the walk from the root would not reach it. A fragment that leads
      // nowhere is no failure here.
      if (target) {
        state.queue.push_back(CrawlTask{std::move(pointer).value(), shared_key, shared_key,
                                        draft_of_schema(crawl.default_draft, *target)});
      }
    }
    state.queue.push_back(CrawlTask{std::string(), shared_key, shared_key, draft});
  }
  state.collected_references.clear();
  state.collected_keys.clear();
  return Unit{};
}

Status add_builtin_documents(Crawl& crawl, Draft list_draft) {
  for (const BuiltinResource& resource : builtin_resources(list_draft)) {
    std::string_view text = resource.uri;
    while (!text.empty() && text.back() == '#') text.remove_suffix(1);
    auto parsed = parse_absolute_uri(text);
    if (!parsed) return base::err(std::move(parsed).error());
    // A document already stored under this URI wins, be it the caller's own or one added for
    // another draft.
    if (crawl.documents.contains(parsed->as_str())) continue;
    const json::Value& document = *resource.document;
    Draft draft = draft_of_schema(Draft::Draft202012, document);
    SharedUri uri = make_shared_uri(std::move(parsed).value());
    crawl.documents.insert(uri, base::make_ref<StoredDocument>(document, draft));
    insert_unique_uri(crawl.known_uris, uri->text());
    const DocumentEntry* stored = crawl.documents.find(uri->text());
    QV_CHECK(stored != nullptr, "meta-schema document was just inserted into the store");
    index_resource(crawl.state.store, uri, draft, true, stored->document->contents);
    crawl.state.queue.push_back(CrawlTask{std::string(), uri, uri, draft});
  }
  return Unit{};
}

// A draft given with the resource comes before the one set for the whole build, and that before
// the one taken from the value itself.
Draft seeding_draft(const PendingResource& pending, std::optional<Draft> input_draft) {
  switch (pending.kind) {
    case PendingKind::OwnedResource:
    case PendingKind::BorrowedResource:
      return pending.draft;
    default:
      break;
  }
  if (input_draft) return *input_draft;
  return draft_of_schema(Draft::Draft202012, pending.value);
}

// True when the only pending value is one the crawl would find nothing in (InertValues) under a
// base that is not a standard meta-schema's: its crawl would store its root resource alone.
bool crawl_finds_nothing(RegistryBuildInput& input) {
  if (input.inert == nullptr || input.pending.size() != 1) return false;
  const auto& [uri, pending] = input.pending.front();
  const std::string_view text = uri.as_str();
  if (text.starts_with(kStandardHttpsPrefix) || text.starts_with(kStandardHttpPrefix)) return false;
  // A borrowed value's document is not counted: its address could not be remembered safely.
  if (!pending.value.document()) return false;
  return input.inert->inert(pending.value);
}

Status process_pending_resources(Crawl& crawl, RegistryBuildInput& input) {
  CrawlState& state = crawl.state;
  // Has to be settled before the loop, which moves the URIs and values out of `input.pending`.
  const bool walk = !crawl_finds_nothing(input);
  // Every pending document is stored and made known before any is walked, so that references
  // between them, in either direction, cause no retrieval.
  for (auto& [uri, pending] : input.pending) {
    SharedUri shared = make_shared_uri(std::move(uri));
    Draft draft = seeding_draft(pending, input.draft);
    json::Value contents = std::move(pending.value);
    crawl.documents.insert(shared, base::make_ref<StoredDocument>(contents, draft));
    insert_unique_uri(crawl.known_uris, shared->text());
    index_resource(state.store, shared, draft, true, contents);
    note_custom_metaschema(state, draft, contents);
    if (walk) state.queue.push_back(CrawlTask{std::string(), shared, shared, draft});
  }
  input.pending.clear();

  // Each round walks the queued documents, then the targets of their local references, then
  // fetches external ones, which fills the queue for the next round. Retrieval comes last so that
  // identifiers met in the walk are known by then. The loop ends with the first round that
  // retrieves nothing new.
  while (!state.queue.empty()) {
    if (auto r = drain_crawl_queue(crawl); !r) return r;
    if (auto r = collect_local_reference_targets(crawl); !r) return r;
    if (auto r = retrieve_collected(crawl); !r) return r;
  }

  if (state.refers_to_metaschemas) {
    // The default draft's documents first, then those of any other standard meta-schema a
    // reference named, so that such a reference resolves whatever the default draft.
    Draft primary =
        crawl.default_draft == Draft::Unknown ? Draft::Draft202012 : crawl.default_draft;
    if (auto r = add_builtin_documents(crawl, primary); !r) return r;
    for (unsigned d = 0; d <= static_cast<unsigned>(Draft::Draft202012); ++d) {
      if (d == static_cast<unsigned>(primary)) continue;
      if ((state.referenced_metaschema_drafts >> d) & 1u) {
        if (auto r = add_builtin_documents(crawl, static_cast<Draft>(d)); !r) return r;
      }
    }
    // The built-in documents are walked for their identifiers, anchors and local targets, but no
    // retrieval follows, so they cause no fetch.
    if (!state.queue.empty()) {
      if (auto r = drain_crawl_queue(crawl); !r) return r;
      if (auto r = collect_local_reference_targets(crawl); !r) return r;
    }
  }
  return Unit{};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Inert values.

bool InertValues::inert(const json::Value& value) {
  // Whether one member makes its object a place the crawl acts on.
  return !notable_.scan(value, [](std::string_view key, json::ValueRef v) {
    if (key.empty() || (key[0] != '$' && key != "id")) return false;
    // A reference that starts with "#" stays within the document and brings in no other, so it
    // does not count.
    if (key == "$ref") return v.is_string() && !v.as_string().starts_with('#');
    // "id" is also a common property name: under "properties" its value is a schema and not a
    // string, and such a member must not count. The "$" keys below count whatever their value.
    if (key == "id") return v.is_string();
    return key == "$id" || key == "$schema" || key == "$anchor" || key == "$dynamicAnchor" ||
           key == "$recursiveAnchor";
  });
}

// ---------------------------------------------------------------------------------------------
// Public entry points.

void RegistryBuildInput::add(Uri uri, PendingResource resource) {
  for (auto& entry : pending) {
    if (entry.first.as_str() == uri.as_str()) {
      // The later resource replaces the earlier one but keeps its place in the order.
      entry.second = std::move(resource);
      return;
    }
  }
  pending.emplace_back(std::move(uri), std::move(resource));
}

// Trailing "#" characters are cut first, so "a#" and "a" name one entry. When the URI does not
// parse, `input` is left as it was.
base::Result<std::monostate, ReferencingError> add_pending_resource(RegistryBuildInput& input,
                                                                    std::string_view uri,
                                                                    json::ValueRef schema,
                                                                    Draft draft) {
  while (!uri.empty() && uri.back() == '#') uri.remove_suffix(1);
  auto parsed = parse_absolute_uri(uri);
  if (!parsed) return base::err(std::move(parsed).error());
  input.add(std::move(parsed).value(), PendingResource::borrowed_resource(schema, draft));
  return std::monostate{};
}

base::Result<base::Ref<Registry>, ReferencingError> build_registry(RegistryBuildInput input) {
  auto registry = base::make_ref<Registry>();
  // The parent's URIs are copied so that the crawl does not fetch what the parent holds. Its
  // resources are not: registry_get_resource and lookup_anchor reach them through `parent`.
  if (input.parent) registry->known_uris = input.parent->known_uris;
  ResolutionMap cache;
  const Draft default_draft = input.draft.value_or(Draft::Draft202012);
  base::Ref<const ResourceRetriever> retriever = input.retriever;
  if (!retriever) retriever = no_fetch_retriever();
  Crawl crawl{CrawlState{}, DocumentMap{}, registry->known_uris, cache, *retriever, default_draft};
  if (auto r = process_pending_resources(crawl, input); !r) return base::err(std::move(r).error());

  // Runs after the crawl, when every document that could supply a meta-schema has been stored. The
  // comparison leaves the fragment out, and a text that is not an absolute URI is reported in the
  // same way as an unknown one.
  for (const std::string& text : crawl.state.custom_metaschema_uris) {
    auto parsed = parse_absolute_uri(text);
    if (!parsed ||
        registry->known_uris.find(parsed->text_without_fragment()) == registry->known_uris.end()) {
      return base::err(ReferencingError::unknown_meta_schema(text));
    }
  }
  registry->store = std::move(crawl.state.store);
  registry->parent = std::move(input.parent);
  return registry;
}

}  // namespace quorvela::referencing
