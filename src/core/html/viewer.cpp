// The schema viewer: splitting a descriptor's lines into its own part and its definitions, and
// writing the numbered rows with their counter cells. The depth bookkeeping reads the printed
// lines, so it skips JSON strings: a pattern such as "[^\\]]" or a key holding a brace must not
// move the nesting.
#include "core/html/viewer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/hash.h"
#include "core/html/format.h"
#include "core/reports/model.h"
#include "json/reader.h"
#include "tessaly-referencing/meta.h"
#include "tessaly-referencing/path.h"
#include "tessaly-referencing/registry/build.h"
#include "tessaly-referencing/registry/crawl.h"
#include "tessaly-referencing/resolver.h"
#include "url/percent.h"

namespace quorvela::core::inline html {

namespace {

using zembra::KeywordSlot;
using zembra::SlotKind;

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The definition name a reference names. A local pointer ("#/...") names one only when it points
// at a definition itself, one segment under the block ("#/components/schemas/" or
// "#/definitions/"), percent-decoded (a URI fragment) and unescaped (a JSON Pointer segment), so
// "#/definitions/a%20b" and "#/definitions/a~1b" name "a b" and "a/b" as the block spells them.
// A pointer into a definition's inside ("#/components/schemas/Order/properties/billing") names
// none: its last segment is a property, and a definition called "billing" is another schema.
// Any other text names what follows its last "/".
std::optional<std::string> referenced_name(std::string_view reference) {
  std::string storage;
  if (!reference.starts_with("#/")) {
    const std::size_t slash = reference.rfind('/');
    const std::string_view last =
        slash == std::string_view::npos ? reference : reference.substr(slash + 1);
    return std::string(referencing::unescape_pointer_segment(url::percent_decode(last), storage));
  }
  const std::string pointer = url::percent_decode(reference.substr(1));
  for (std::string_view block : {"/components/schemas/", "/definitions/"}) {
    if (!pointer.starts_with(block)) continue;
    const std::string_view name = std::string_view(pointer).substr(block.size());
    if (name.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(referencing::unescape_pointer_segment(name, storage));
  }
  return std::nullopt;
}

// The end (exclusive) of the JSON string starting at `begin` (a double quote), or npos.
std::size_t string_end(std::string_view s, std::size_t begin) {
  for (std::size_t i = begin + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Brackets opened minus brackets closed on one line, outside strings.
int bracket_balance(std::string_view line) {
  int balance = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      const std::size_t end = string_end(line, i);
      if (end == std::string_view::npos) break;
      i = end - 1;
    } else if (c == '{' || c == '[') {
      ++balance;
    } else if (c == '}' || c == ']') {
      --balance;
    }
  }
  return balance;
}

// The decoded key of a member line ("key": ...), or none for a line that is not a member.
std::optional<std::string> member_key(std::string_view trimmed) {
  if (!trimmed.starts_with('"')) return std::nullopt;
  const std::size_t end = string_end(trimmed, 0);
  if (end == std::string_view::npos || trimmed.substr(end).substr(0, 1) != ":") {
    return std::nullopt;
  }
  auto parsed = json::parse(trimmed.substr(0, end));
  if (!parsed.ok() || !parsed.value().is_string()) return std::nullopt;
  return std::string(parsed.value().as_string());
}

// The value part of a member line: after '": ', without a trailing comma.
std::string_view member_value(std::string_view trimmed) {
  const std::size_t end = string_end(trimmed, 0);
  std::string_view rest = trimmed.substr(end + 1);
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  if (rest.ends_with(',')) rest.remove_suffix(1);
  return rest;
}

// Whether a printed line is a "$dynamicRef" member.
bool is_dynamic_ref_line(std::string_view text) {
  return trim(text).starts_with("\"$dynamicRef\":");
}

// The anchor name a reference ("#name") names, percent-decoded; none for any other reference.
std::optional<std::string> anchor_name(std::string_view reference) {
  if (!reference.starts_with('#') || reference.size() < 2 || reference[1] == '/') {
    return std::nullopt;
  }
  return url::percent_decode(reference.substr(1));
}

// The definition a local reference reaches: a pointer ("#/.../name") names it by its last segment,
// an anchor ("#name") through what the operation's scope resolves it to (`scoped`, given for a
// "$dynamicRef") or else the definition that declares it.
std::optional<std::string> reached_definition(std::string_view reference,
                                              const AnchorOwners& owners,
                                              const ScopedAnchors* scoped = nullptr) {
  if (reference.starts_with("#/")) return referenced_name(reference);
  const std::optional<std::string> anchor = anchor_name(reference);
  if (!anchor) return std::nullopt;
  if (scoped != nullptr) {
    for (const ScopedAnchor& s : *scoped) {
      if (s.anchor == *anchor) return s.definition;
    }
  }
  for (const AnchorOwner& owner : owners) {
    if (owner.anchor == *anchor) return owner.definition;
  }
  return std::nullopt;
}

bool is_keyword_line(const SchemaLine& line) {
  return line.slot() != nullptr && line.slot()->kind == SlotKind::Keyword;
}

// The definitions block of `schema` ("components" -> "schemas", else "definitions"), with the key
// that holds it; none when the schema has no such block or it is empty.
std::optional<json::ValueRef> definitions_block(json::ValueRef schema,
                                                std::string_view& block_key) {
  if (!schema.is_object()) return std::nullopt;
  auto components = schema.find("components");
  if (components && components->is_object()) {
    auto schemas = components->find("schemas");
    if (schemas && schemas->is_object() && !schemas->empty()) {
      block_key = "components";
      return schemas;
    }
  }
  auto definitions = schema.find("definitions");
  if (definitions && definitions->is_object() && !definitions->empty()) {
    block_key = "definitions";
    return definitions;
  }
  return std::nullopt;
}

// Every anchor a definition declares as its own member, with that definition; a name that two
// definitions declare is left out.
AnchorOwners anchor_owners(json::ValueRef block) {
  AnchorOwners owners;
  std::vector<std::string> shared;
  for (auto definition : block.members()) {
    if (!definition.value().is_object()) continue;
    for (std::string_view keyword : {"$anchor", "$dynamicAnchor"}) {
      auto anchor = definition.value().find(keyword);
      if (!anchor || !anchor->is_string()) continue;
      const std::string_view name = anchor->as_string();
      auto it = std::find_if(owners.begin(), owners.end(),
                             [&](const AnchorOwner& o) { return o.anchor == name; });
      if (it == owners.end()) {
        owners.push_back(AnchorOwner{std::string(name), std::string(definition.key())});
      } else if (it->definition != definition.key()) {
        shared.emplace_back(name);
      }
    }
  }
  std::erase_if(owners, [&](const AnchorOwner& o) {
    return std::find(shared.begin(), shared.end(), o.anchor) != shared.end();
  });
  return owners;
}

using ComponentMap =
    std::unordered_map<std::string, ViewComponent, base::SeededStringHash, std::equal_to<>>;

// An object or array keyword prints an opening and a closing line carrying (copies of) the same
// slot: the slot counts on its opening line only.
void count_keyword(ViewComponent& c, const SchemaLine& line) {
  if (!is_keyword_line(line)) return;
  const std::string_view trimmed = trim(line.text());
  if (trimmed.starts_with('}') || trimmed.starts_with(']')) return;
  ++c.total;
  if (classify_keyword(*line.slot()) == KeywordState::Full) ++c.covered;
}

// Forms the components of the definitions block and lists the positions of every other line in
// `main`; `lines` stay whole, so a view that falls back to all lines copies nothing. Depths
// count the containers open before a line: the root's members are at 1, the block's members at 2,
// and the definitions at 2 ("definitions") or 3 ("components" -> "schemas"). Returns whether a
// line of `main` carries a slot that counts values of its own: any but the root's brackets (the
// whole value) and the root's "$ref" member (which only forwards to its target's slots).
bool split_lines(const std::vector<SchemaLine>& lines, std::string_view block_key,
                 std::vector<std::size_t>& main, ComponentMap& formed) {
  const bool in_components = block_key == "components";
  const int member_depth = in_components ? 3 : 2;
  int depth = 0;
  bool in_block = false;
  bool in_map = false;               // among the definitions
  ViewComponent* current = nullptr;  // the definition whose inner lines are being read
  std::size_t strip = 0;             // indentation of its first inner line
  bool first_inner = false;
  std::string reindented;
  bool own_slot = false;

  for (std::size_t index = 0; index < lines.size(); ++index) {
    const SchemaLine& line = lines[index];
    const std::string_view text = line.text();
    const std::string_view trimmed = trim(text);
    const int before = depth;
    depth = std::max(0, depth + bracket_balance(trimmed));

    if (!in_block) {
      // Only a member of the root object opens the block: a property that happens to be
      // called "components" sits deeper.
      if (before == 1 && depth > 1) {
        auto key = member_key(trimmed);
        if (key && *key == block_key) {
          in_block = true;
          in_map = !in_components;
          continue;
        }
      }
      if (!own_slot && line.slot() != nullptr && before > 0 && depth > 0) {
        own_slot = before > 1 || depth > 1 || member_key(trimmed) != "$ref";
      }
      main.push_back(index);
      continue;
    }
    if (depth <= 1) {  // the block's closing line
      in_block = false;
      continue;
    }
    if (current != nullptr) {
      count_keyword(*current, line);
      if (depth <= member_depth) {  // the definition's closing line
        current->lines.push_back(SchemaLine::shared("}", line.slot()));
        current = nullptr;
        continue;
      }
      if (first_inner) {
        strip = text.find_first_not_of(' ');
        if (strip == std::string_view::npos) strip = 0;
        first_inner = false;
      }
      if (text.size() >= strip) {
        reindented.assign("  ");
        reindented += text.substr(strip);
        current->lines.push_back(SchemaLine::from_text(reindented, line.slot()));
      } else {
        current->lines.push_back(line);
      }
      continue;
    }
    if (in_components && before == 2) {  // a member of "components"
      auto key = member_key(trimmed);
      in_map = key && *key == "schemas" && depth > 2;
      continue;
    }
    if (!in_map || before != member_depth) continue;
    auto key = member_key(trimmed);
    if (!key) continue;  // the closing line of "schemas"
    ViewComponent& c = formed[*key];
    c.name = *key;
    count_keyword(c, line);
    if (depth > before) {
      c.lines.push_back(SchemaLine::shared("{", line.slot()));
      current = &c;
      first_inner = true;
    } else {
      // A boolean (or other one-line) definition shows its value alone.
      c.lines.push_back(SchemaLine::owned(std::string(member_value(trimmed)), line.slot()));
    }
  }
  return own_slot;
}

// ------------------------------------------- what "$dynamicRef" reaches in the operation's scope

// Places and scopes the walk below visits at most: past that, nothing is known of the scope.
constexpr std::size_t kMaxScopedVisits = 20'000;

// For each part of the view (-1: the schema's own lines; else a definition, by its index in the
// block) and each anchor a "$dynamicRef" of that part names, what it resolved to on every way
// from the root (a definition's index, or -1 for anything else, an unresolved reference
// included). Empty when the walk passed its bound or the schema's resources cannot be read.
using DynamicTargets = std::map<std::pair<int, std::string>, std::vector<int>>;

DynamicTargets dynamic_targets(json::ValueRef schema, json::ValueRef block) {
  using referencing::RegistryResolver;
  constexpr referencing::Draft kDraft = referencing::Draft::Draft202012;
  // The definitions by their values, and the part of every object of theirs that holds a
  // "$dynamicRef"; any other holder stands in the schema's own lines. And how many times the root
  // and the definitions declare each anchor name in each resource (a definition's own
  // identifier, as written, or the document's): a name declared twice in one resource names
  // neither declaration for certain, whichever the validator takes.
  std::unordered_map<const void*, int> definitions;
  std::unordered_map<const void*, int> holders;
  std::vector<std::string_view> resources;  // by definition index
  std::map<std::pair<std::string_view, std::string_view>, int> declared;
  const auto declare = [&](json::ValueRef v, std::string_view resource) {
    if (!v.is_object()) return;
    for (std::string_view keyword : {"$anchor", "$dynamicAnchor"}) {
      if (auto name = v.find(keyword); name && name->is_string()) {
        ++declared[{resource, name->as_string()}];
      }
    }
  };
  declare(schema, {});
  {
    int index = 0;
    std::vector<json::ValueRef> stack;
    for (auto definition : block.members()) {
      definitions.emplace(definition.value().id(), index);
      std::string_view resource;
      if (auto id = referencing::schema_id(kDraft, definition.value())) resource = *id;
      resources.push_back(resource);
      declare(definition.value(), resource);
      stack.push_back(definition.value());
      while (!stack.empty()) {
        const json::ValueRef v = stack.back();
        stack.pop_back();
        if (v.is_object()) {
          if (v.contains("$dynamicRef")) holders.emplace(v.id(), index);
          for (auto m : v.members()) stack.push_back(m.value());
        } else if (v.is_array()) {
          for (json::ValueRef item : v.items()) stack.push_back(item);
        }
      }
      ++index;
    }
  }

  // The schema as the validator reads it: one document, its own identifier or the default base.
  std::string_view base_text = "json-schema:///";
  if (auto id = referencing::schema_id(kDraft, schema)) {
    std::string_view stripped = *id;
    while (stripped.ends_with('#')) stripped.remove_suffix(1);
    if (!stripped.empty()) base_text = stripped;
  }
  auto base = referencing::parse_absolute_uri(base_text);
  if (!base.ok()) return {};
  referencing::RegistryBuildInput input;
  input.draft = kDraft;
  input.add(base.value(), referencing::PendingResource::borrowed_resource(schema, kDraft));
  auto registry = referencing::build_registry(std::move(input));
  if (!registry.ok()) return {};

  struct Visit {
    json::ValueRef value;
    RegistryResolver resolver;
    bool target;  // reached by a reference: its identifier is the resolver's already
  };
  std::vector<Visit> work;
  work.push_back(Visit{schema,
                       RegistryResolver(*registry.value(),
                                        referencing::make_shared_uri(std::move(base).value())),
                       true});
  std::unordered_set<std::string> seen;
  std::string key;
  DynamicTargets out;
  while (!work.empty()) {
    Visit visit = std::move(work.back());
    work.pop_back();
    if (!visit.value.is_object()) continue;
    RegistryResolver resolver = visit.resolver;
    if (auto id = referencing::schema_id(kDraft, visit.value); id && !visit.target) {
      std::string_view stripped = *id;
      while (stripped.ends_with('#')) stripped.remove_suffix(1);
      if (!stripped.empty()) {
        auto entered =
            referencing::resolve_against_base(resolver.registry(), resolver.base(), stripped);
        if (!entered.ok()) continue;
        // An embedded resource enters the scope as a reference to it would.
        resolver = referencing::same_uri(entered.value().get(), resolver.base().get())
                       ? RegistryResolver(resolver.registry(), std::move(entered).value(),
                                          resolver.scope_ref())
                       : referencing::enter_resource(resolver, std::move(entered).value());
      }
    }
    // A place is the value under its base and scope: what its references resolve against.
    const void* id = visit.value.id();
    key.assign(reinterpret_cast<const char*>(&id), sizeof id);
    key += resolver.base()->text();
    for (const referencing::ScopeNode* node = resolver.scope(); node != nullptr;
         node = node->next()) {
      key += '\n';
      key += node->uri()->text();
    }
    if (!seen.insert(key).second) continue;
    if (seen.size() > kMaxScopedVisits) return {};

    for (auto m : visit.value.members()) {
      const std::string_view name = m.key();
      const json::ValueRef value = m.value();
      if ((name == "$ref" || name == "$dynamicRef") && value.is_string()) {
        auto resolved = referencing::resolver_lookup(resolver, value.as_string());
        if (name == "$dynamicRef") {
          if (std::optional<std::string> anchor = anchor_name(value.as_string())) {
            const auto holder = holders.find(visit.value.id());
            const int part = holder == holders.end() ? -1 : holder->second;
            int target = -1;
            if (resolved.ok()) {
              const auto found = definitions.find(resolved.value().contents.id());
              if (found != definitions.end()) {
                const auto count = declared.find({resources[found->second], *anchor});
                if (count != declared.end() && count->second == 1) target = found->second;
              }
            }
            std::vector<int>& targets = out[{part, std::move(*anchor)}];
            if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
              targets.push_back(target);
            }
          }
        }
        if (resolved.ok()) {
          work.push_back(Visit{resolved.value().contents, resolved.value().resolver, true});
        }
        continue;
      }
      // The subschemas the validator compiles in place, as the crawl of resources knows them;
      // definitions ("$defs", "definitions", the components) are entered only through references.
      if (name == "$defs" || name == "definitions") continue;
      referencing::keyword_subresources(kDraft, name, value, true).for_each([&](json::ValueRef v) {
        work.push_back(Visit{v, resolver, false});
      });
    }
  }
  return out;
}

// Whether any line is a "$dynamicRef" to an anchor name.
bool has_dynamic_anchor_line(const std::vector<SchemaLine>& lines) {
  for (const SchemaLine& line : lines) {
    if (!is_dynamic_ref_line(line.text())) continue;
    const std::optional<std::size_t> open = ref_link_value(line.text());
    if (open && line.text().substr(*open).starts_with("\"#") &&
        !line.text().substr(*open).starts_with("\"#/")) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::size_t> ref_link_value(std::string_view text) {
  // A printed member line starts with its key, so the key is looked for there only.
  const std::size_t indent = std::min(text.find_first_not_of(' '), text.size());
  const std::string_view member = text.substr(indent);
  constexpr std::string_view kKeys[] = {"\"$ref\":", "\"$dynamicRef\":"};
  std::size_t key_end = 0;
  for (std::string_view key : kKeys) {
    if (member.starts_with(key)) key_end = indent + key.size();
  }
  if (key_end == 0) return std::nullopt;
  const std::size_t open = text.find('"', key_end);
  const std::size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view value = text.substr(open + 1, close - open - 1);
  const std::size_t slash = value.rfind('/');
  if (value.size() > 1 && value.starts_with("#/") && slash + 1 < value.size()) return open;
  if (value.size() > 1 && value.starts_with('#') && slash == std::string_view::npos) return open;
  return std::nullopt;
}

std::optional<std::string> ref_link_target(std::string_view text, const AnchorOwners& owners,
                                           const ScopedAnchors& scoped) {
  const std::optional<std::size_t> open = ref_link_value(text);
  if (!open) return std::nullopt;
  const std::size_t close = text.find('"', *open + 1);
  return reached_definition(text.substr(*open + 1, close - *open - 1), owners,
                            is_dynamic_ref_line(text) ? &scoped : nullptr);
}

std::string_view viewer_cell_class(ViewerCell cell) noexcept {
  switch (cell) {
    case ViewerCell::Hit:
      return "hit";
    case ViewerCell::Miss:
      return "miss";
    case ViewerCell::Na:
      return "na";
    case ViewerCell::Empty:
      return "empty";
  }
  return "empty";
}

void append_viewer_cell_text(std::string& out, ViewerCell cell, std::uint64_t count) {
  switch (cell) {
    case ViewerCell::Hit:
      append_count(out, count);
      return;
    case ViewerCell::Miss:
      out += '0';
      return;
    case ViewerCell::Na:
      out += "n/a";
      return;
    case ViewerCell::Empty:
      return;
  }
}

SchemaView build_schema_view(std::vector<SchemaLine> lines, json::ValueRef schema) {
  SchemaView view;
  std::string_view block_key;
  const std::optional<json::ValueRef> block = definitions_block(schema, block_key);
  if (!block) {
    view.lines = std::move(lines);
    return view;
  }
  std::vector<std::string> names;
  for (auto m : block->members()) names.emplace_back(m.key());
  view.anchor_owners = anchor_owners(*block);
  // What the "$dynamicRef" lines reach in the operation's scope, by part: the schema's own lines
  // take theirs now, the definitions once formed.
  std::vector<std::pair<int, ScopedAnchor>> scoped;
  if (has_dynamic_anchor_line(lines)) {
    for (auto& [where, targets] : dynamic_targets(schema, *block)) {
      ScopedAnchor s{where.second, std::nullopt};
      if (targets.size() == 1 && targets.front() >= 0) s.definition = names[targets.front()];
      if (where.first < 0) {
        view.scoped.push_back(std::move(s));
      } else {
        scoped.emplace_back(where.first, std::move(s));
      }
    }
  }
  // A root reference that reaches no definition (one that is not there, or a pointer into a
  // definition's inside) shows every line as it stands; an anchor that no single definition
  // owns is shown as a schema without a root reference.
  bool root_reference = false;
  std::optional<std::string> referenced;
  if (auto ref = schema.find("$ref"); ref && ref->is_string()) {
    root_reference = true;
    referenced = referenced_name(ref->as_string());
  } else if (auto dynamic = schema.find("$dynamicRef"); dynamic && dynamic->is_string()) {
    referenced = reached_definition(dynamic->as_string(), view.anchor_owners, &view.scoped);
    root_reference = referenced || dynamic->as_string().starts_with("#/");
  }
  std::vector<std::size_t> main;
  ComponentMap formed;
  const bool own_slot = split_lines(lines, block_key, main, formed);
  for (auto& [part, s] : scoped) {
    if (auto it = formed.find(names[part]); it != formed.end()) {
      it->second.scoped.push_back(std::move(s));
    }
  }

  auto take_in_name_order = [&](std::string_view skip, std::vector<ViewComponent>& out) {
    for (const std::string& name : names) {
      if (name == skip) continue;
      auto it = formed.find(name);
      if (it != formed.end()) out.push_back(std::move(it->second));
    }
  };
  auto take_main_lines = [&] {
    view.lines.reserve(main.size());
    for (std::size_t i : main) view.lines.push_back(std::move(lines[i]));
    // When the block was the root's last member, the line before the root's closing brace kept
    // the comma that separated it from the block.
    if (view.lines.size() >= 2) view.lines[view.lines.size() - 2].drop_trailing_comma();
  };

  if (root_reference) {
    auto it = referenced ? formed.find(*referenced) : formed.end();
    const bool found = it != formed.end() &&
                       std::find(names.begin(), names.end(), *referenced) != names.end();
    if (!found) {
      view.lines = std::move(lines);
      return view;
    }
    view.kind = names.size() == 1 ? SchemaView::Kind::SingleRef : SchemaView::Kind::MultiRef;
    view.components.push_back(std::move(it->second));
    formed.erase(it);
    if (view.kind == SchemaView::Kind::MultiRef) take_in_name_order(*referenced, view.components);
    // A schema that is only its reference reads as its target. From JSON Schema 2019-09 on, the
    // keywords beside a "$ref" apply too (an "unevaluatedProperties": false that makes a shared
    // tree strict, the "$defs" a generic's "$dynamicRef" resolves to), and they count values:
    // shown only through its target, such a schema would leave those lines and their counters
    // nowhere on the page. It then keeps its own lines above the target.
    if (own_slot) take_main_lines();
    return view;
  }
  view.kind = SchemaView::Kind::WithComponents;
  take_main_lines();
  take_in_name_order({}, view.components);
  return view;
}

namespace {

// The components a viewer gives an anchor: those listed under "Referenced Components".
std::span<const ViewComponent> view_anchors(const std::vector<ViewComponent>& components,
                                            std::size_t from) noexcept {
  if (components.size() <= from) return {};
  return std::span<const ViewComponent>(components).subspan(from);
}

void write_ref_header(std::string& out, const ViewComponent& c) {
  out += R"(<div class="ic"><div class="ic-h"><svg class="ic-i" width="14" height="14">)"
         R"(<use href="#icon-ref"></use></svg><span class="ic-n">)";
  escape_html_text(out, c.name);
  out += "</span></div>";
}

// The schema's own lines when it keeps them (the column head on them), then the header and the
// lines of the definition its root reference names.
void write_referenced(std::string& out, const SchemaView& view, bool first, std::uint64_t number,
                      std::span<const ViewComponent> anchors) {
  const ViewComponent& top = view.components.front();
  if (!view.lines.empty()) {
    write_viewer_rows(out, view.lines, first, number, anchors, view.anchor_owners, view.scoped);
    first = false;
  }
  write_ref_header(out, top);
  write_viewer_rows(out, top.lines, first, number, anchors, view.anchor_owners, top.scoped);
  out += "</div>";
}

void write_components_section(std::string& out, const std::vector<ViewComponent>& components,
                              std::size_t from, std::uint64_t number,
                              const AnchorOwners& owners) {
  if (components.size() <= from) return;
  const std::span<const ViewComponent> anchors = view_anchors(components, from);
  std::uint64_t full = 0;
  for (std::size_t i = from; i < components.size(); ++i) {
    if (components[i].total > 0 && components[i].covered == components[i].total) ++full;
  }
  out += R"(<details class="ref-components-section"><summary class="ref-components-toggle">)"
         "<span>Referenced Components (";
  append_count(out, components.size() - from);
  out += R"()</span><span class="ref-components-summary">)";
  append_count(out, full);
  out += R"( covered</span><svg class="toggle-icon" width="12" height="12">)"
         R"(<use href="#icon-arrow"></use></svg></summary><div class="ref-components-list">)";
  for (std::size_t i = from; i < components.size(); ++i) {
    const ViewComponent& c = components[i];
    out += R"(<details class="ref-component" id="acc)";
    append_count(out, number);
    out += "-ref-";
    escape_html_attribute(out, c.name);
    out += R"("><summary class="ref-component-header"><span class="ref-component-name">)";
    escape_html_text(out, c.name);
    out += R"(</span><span class="ref-component-stats">)";
    append_count(out, c.covered);
    out += " of ";
    append_count(out, c.total);
    out += R"( keywords</span><svg class="toggle-icon" width="10" height="10">)"
           R"(<use href="#icon-arrow"></use></svg></summary><div class="ref-component-content">)";
    write_viewer_rows(out, c.lines, false, number, anchors, owners, c.scoped);
    out += "</div></details>";
  }
  out += "</div></details>";
}

void write_code(std::string& out, std::string_view text, std::uint64_t number,
                std::span<const ViewComponent> anchors, const AnchorOwners& owners,
                const ScopedAnchors& scoped) {
  if (std::optional<std::size_t> at = ref_link_value(text)) {
    const std::size_t open = *at;
    const std::size_t close = text.find('"', open + 1);
    const std::string_view value = text.substr(open + 1, close - open - 1);
    const std::optional<std::string> name =
        reached_definition(value, owners, is_dynamic_ref_line(text) ? &scoped : nullptr);
    const bool rendered =
        name && std::any_of(anchors.begin(), anchors.end(),
                            [&](const ViewComponent& c) { return c.name == *name; });
    if (rendered) {
      escape_html_text(out, text.substr(0, open + 1));
      out += R"(<a class="ref-link" href="#acc)";
      append_count(out, number);
      out += "-ref-";
      escape_html_attribute(out, *name);
      out += "\">";
      escape_html_text(out, value);
      out += "</a>";
      escape_html_text(out, text.substr(close));
      return;
    }
  }
  escape_html_text(out, text);
}

}  // namespace

LineCells line_cells(const KeywordSlot* slot) noexcept {
  LineCells c;
  if (slot == nullptr) return c;
  c.valid = slot->valid;
  c.invalid = slot->invalid;
  const auto by_count = [](std::uint64_t n) { return n > 0 ? ViewerCell::Hit : ViewerCell::Miss; };
  if (slot->kind == SlotKind::Unsupported) {
    c.v = c.i = ViewerCell::Na;
  } else if (slot->kind == SlotKind::Example) {
    c.v = by_count(c.valid);
    c.i = by_count(c.invalid);
  } else {
    c.v = slot->impossible_side() == zembra::ImpossibleSide::ValidImpossible ? ViewerCell::Na
                                                                             : by_count(c.valid);
    c.i = slot->impossible_side() == zembra::ImpossibleSide::InvalidImpossible
              ? ViewerCell::Na
              : by_count(c.invalid);
  }
  return c;
}

void write_viewer_rows(std::string& out, const std::vector<SchemaLine>& lines, bool head,
                       std::uint64_t number, std::span<const ViewComponent> anchors,
                       const AnchorOwners& owners, const ScopedAnchors& scoped) {
  out += R"(<div class="sv"><div class="sc">)";
  if (head) {
    out += R"(<div class="sv-head"><span class="h-ln">#</span><span class="h-v">valid</span>)"
           R"(<span class="h-i">invalid</span><span class="h-code">schema</span></div>)";
  }
  std::uint64_t n = 0;
  for (const SchemaLine& line : lines) {
    ++n;
    const LineCells c = line_cells(line.slot());
    const ViewerCell v = c.v;
    const ViewerCell i = c.i;
    const auto quiet = [](ViewerCell x) { return x == ViewerCell::Na || x == ViewerCell::Empty; };
    std::string_view row_class;
    if (v == ViewerCell::Empty && i == ViewerCell::Empty) {
      row_class = {};
    } else if (quiet(v) && quiet(i)) {
      row_class = "l-na";
    } else if ((v == ViewerCell::Hit && (i == ViewerCell::Hit || i == ViewerCell::Na)) ||
               (v == ViewerCell::Na && i == ViewerCell::Hit)) {
      row_class = "l-f";
    } else if ((v == ViewerCell::Hit && i == ViewerCell::Miss) ||
               (v == ViewerCell::Miss && i == ViewerCell::Hit)) {
      row_class = "l-p";
    } else {
      row_class = "l-n";
    }
    out += R"(<div class="sv-row)";
    if (!row_class.empty()) {
      out += ' ';
      out += row_class;
    }
    out += R"("><span class="ln">)";
    append_count(out, n);
    out += R"(</span><span class="cell v )";
    out += viewer_cell_class(v);
    out += "\">";
    append_viewer_cell_text(out, v, c.valid);
    out += R"(</span><span class="cell i )";
    out += viewer_cell_class(i);
    out += "\">";
    append_viewer_cell_text(out, i, c.invalid);
    out += R"(</span><span class="cl">)";
    write_code(out, line.text(), number, anchors, owners, scoped);
    out += "</span></div>";
  }
  out += "</div></div>";
}

std::span<const ViewComponent> view_anchors(const SchemaView& view) noexcept {
  switch (view.kind) {
    case SchemaView::Kind::Plain:
    case SchemaView::Kind::SingleRef:
      return {};
    case SchemaView::Kind::MultiRef:
      return view_anchors(view.components, 1);
    case SchemaView::Kind::WithComponents:
      return view_anchors(view.components, 0);
  }
  return {};
}

void write_schema_view(std::string& out, const SchemaView& view, bool first,
                       std::uint64_t number) {
  const std::span<const ViewComponent> anchors = view_anchors(view);
  switch (view.kind) {
    case SchemaView::Kind::Plain:
      write_viewer_rows(out, view.lines, first, number, anchors, view.anchor_owners, view.scoped);
      return;
    case SchemaView::Kind::SingleRef:
      write_referenced(out, view, first, number, anchors);
      return;
    case SchemaView::Kind::MultiRef:
      out += R"(<div class="multi-ref-schema">)";
      write_referenced(out, view, first, number, anchors);
      write_components_section(out, view.components, 1, number, view.anchor_owners);
      out += "</div>";
      return;
    case SchemaView::Kind::WithComponents:
      out += R"(<div class="with-components-schema">)";
      write_viewer_rows(out, view.lines, first, number, anchors, view.anchor_owners, view.scoped);
      write_components_section(out, view.components, 0, number, view.anchor_owners);
      out += "</div>";
      return;
  }
}

}  // namespace quorvela::core::html
