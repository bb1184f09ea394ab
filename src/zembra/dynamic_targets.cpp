// DynamicTargets: the places a "$dynamicRef" can lead to, read from the registry the validator's
// compiler builds for the same document.
#include "zembra/dynamic_targets.h"

#include <algorithm>
#include <string>

#include "tessaly-referencing/registry/build.h"
#include "tessaly-referencing/resolver.h"
#include "tessaly-referencing/uri.h"
#include "tessaly/compiler.h"
#include "tessaly/options.h"

namespace quorvela::zembra {

DynamicTargets::DynamicTargets(json::ValueRef root, referencing::Draft draft,
                               const tessaly::ValidatorOptions* options)
    : root_(root), draft_(draft), options_(options) {}

DynamicTargets::~DynamicTargets() = default;

// Runs the build at most once. The flag is set before any work, so a failed attempt is not
// repeated: later calls see the null registry_ and return false again.
bool DynamicTargets::prepare() {
  if (prepared_) return registry_.get() != nullptr;
  prepared_ = true;
  // The base the compiler starts from, and its registry of the document alone: every target a
  // map is built for lies inside the document.
  const tessaly::ValidatorOptions defaults;
  std::string base_text =
      tessaly::root_base_uri_text(options_ != nullptr ? *options_ : defaults, root_, draft_);
  while (base_text.ends_with('#')) base_text.pop_back();
  auto base = referencing::parse_absolute_uri(base_text);
  if (!base.ok()) return false;
  // Must come before the std::move(base) below, which gives the parsed URI away.
  base_ = referencing::make_shared_uri(base.value());
  referencing::RegistryBuildInput input;
  input.draft = draft_;
  input.add(std::move(base).value(),
            referencing::PendingResource::borrowed_resource(root_, draft_));
  auto registry = referencing::build_registry(std::move(input));
  if (!registry.ok()) return false;
  registry_ = std::move(registry).value();

  places_ = tessaly::index_objects(root_);
  // Needs places_ filled first. An entry whose contents are not an indexed object of the document
  // is left out.
  registry_->store.resources.for_each(
      [&](const referencing::SharedUri& uri, const referencing::ResourceEntry& entry) {
        if (const Location* at = place_of(entry.contents)) resources_.emplace_back(uri, *at);
      });
  std::sort(resources_.begin(), resources_.end(),
            [](const auto& a, const auto& b) { return a.first->text() < b.first->text(); });
  return true;
}

// Looks up by node identity, not by equality, so two equal subschemas at different places stay
// distinct. Null means the value is not an indexed object.
const Location* DynamicTargets::place_of(json::ValueRef value) const {
  const auto found = places_.find(value.id());
  return found == places_.end() ? nullptr : &found->second;
}

const std::vector<DynamicTarget>& DynamicTargets::of(const Location& holder,
                                                     std::string_view reference) {
  // The length keeps joined texts apart: "/a" with "b#x" and "/ab" with "#x" both join to "/ab#x",
  // but their lengths are 2 and 3.
  const std::size_t length = holder.text().size();
  key_.assign(reinterpret_cast<const char*>(&length), sizeof length);
  key_.append(holder.text());
  key_.append(reference);
  if (auto known = answers_.find(key_); known != answers_.end()) return known->second;
  // The empty list is stored before anything can fail, so each early return below is remembered as
  // the answer too. References into an unordered_map survive rehashing, which keeps earlier lists
  // valid.
  std::vector<DynamicTarget>& out = answers_[key_];
  if (!prepare()) return out;
  // The resource that holds the reference: the innermost whose place encloses the holder's.
  const std::string_view text = holder.text();
  const referencing::SharedUri* lexical = nullptr;
  std::size_t longest = 0;
  for (const auto& [uri, at] : resources_) {
    const std::string_view place = at.text();
    // The '/' test stops "/$defs/a" from enclosing "/$defs/ab". The index is in range because
    // equal texts were accepted just before.
    const bool encloses = place.empty() || text == place ||
                          (text.starts_with(place) && text[place.size()] == '/');
    // The null test lets the root's empty place win at length 0. For "/$defs/a/items", the place
    // "/$defs/a" (8) then replaces it. On equal lengths the first URI in sorted order stays.
    if (!encloses || (lexical != nullptr && place.size() <= longest)) continue;
    lexical = &uri;
    longest = place.size();
  }
  if (lexical == nullptr) return out;
  auto targets = referencing::possible_targets(
      referencing::RegistryResolver(*registry_, *lexical), "$dynamicRef", reference, base_);
  if (!targets.ok()) return out;
  // Each object once, in possible_targets' order.
  for (const referencing::Resolved& target : targets.value()) {
    if (const Location* at = place_of(target.contents)) {
      out.push_back(DynamicTarget{target.contents, *at});
    }
  }
  return out;
}

}  // namespace quorvela::zembra
