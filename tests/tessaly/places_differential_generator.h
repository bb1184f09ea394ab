// The places differential's generator: random small schemas whose places reach one another,
// and random values to check them on. What it gives follows its seed and features alone.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "places_differential_schemas.h"

namespace quorvela::tessaly::places_differential {

// Definitions d0 ... d(n-1) that reach one another in place: a ring most of the time (now and then
// with chords), references by name and by pointer into other places, references to the schema
// that holds them, ifs alone and with boolean conditions, targets that refuse what others accept
// (types, required members), and unevaluated keywords beside the references. What else it holds,
// `features` says; with identifiers, definitions that are resources of their own by absolute or
// relative identifiers, some in folders ("sub/r1", "./sub/r1", "a/b/r1"), read through
// references out of them ("../root#/$defs/..."), "#" for a resource itself, and anchors naming
// places that pointers name too; with escapes, indices written with leading zeros or
// percent-encoded digits.
class Generator {
 public:
  Generator(std::uint32_t seed, unsigned features) : rng_(seed), features_(features) {}

  int pick(int n) { return testing::pick(rng_, n); }
  bool chance(int percent) { return testing::chance(rng_, percent); }
  bool has(unsigned feature) const { return (features_ & feature) != 0; }

  // A small value; with escaped names, some of its members named as the schemas' odd names are.
  Val value() {
    Val v = random_value(rng_, 0);
    if (has(kEscapes)) rename(v);
    return v;
  }

  Definitions definitions() {
    if (has(kDynamic)) return dynamic_definitions();
    const int n = 2 + pick(3);
    // Half the schemas are tied into a ring; in the others, places outside sets are common.
    const bool ring = chance(50);
    // Some of the others are dense: each definition lists every other beside unevaluated
    // keywords, with a way of its own.
    const bool dense = !ring && chance(40);
    Definitions d;
    for (int k = 0; k < n; ++k) {
      d.names.push_back("d" + std::to_string(k));
      Schema body = definition_body(3, 40);
      if (ring && chance(80)) {
        // The ring: the next definition, or a place in it, applied in place.
        Schema link;
        link.ref = kNext;
        if (chance(50)) beside(link);
        switch (pick(4)) {
          case 0:
            body.all_of.push_back(std::move(link));
            break;
          case 1:
            body.any_of.push_back(std::move(link));
            break;
          case 2:
            body.one_of.push_back(std::move(link));
            break;
          default:
            if (body.ref.empty()) {
              body.ref = kNext;
            } else {
              body.all_of.push_back(std::move(link));
            }
        }
      }
      if (dense) {
        std::vector<Schema>& list = chance(60) ? body.any_of : body.one_of;
        for (int j = 0; j < n; ++j) {
          if (j == k) continue;
          Schema other;
          other.ref = "?=" + std::to_string(j);
          if (chance(70)) beside(other);
          list.push_back(std::move(other));
        }
        Schema own;
        own.required = {std::string(1, static_cast<char>('a' + pick(3)))};
        list.push_back(std::move(own));
      }
      // A definition of its own, applied nowhere: only a pointer reaches it.
      if (has(kKeywords) && chance(25)) {
        body.def_names = {has(kEscapes) && chance(40) ? "e~f" : "e0"};
        body.def_schemas = {subschema(1)};
      }
      if (has(kIds) && chance(35)) body.id = id_of(k);
      // Data naming a place: what it names matters where the place stands in a set's body.
      if (has(kData) && chance(50)) data(body);
      d.schemas.push_back(std::move(body));
    }
    // A ring with a chord: a member reaches one two steps on as well.
    if (ring && n > 2) {
      for (int k = 0; k < n; ++k) {
        if (!chance(25)) continue;
        Schema chord;
        chord.ref = std::string(kTargeted) + std::to_string((k + 2) % n);
        if (chance(50)) beside(chord);
        (chance(50) ? d.schemas[k].any_of : d.schemas[k].one_of).push_back(std::move(chord));
      }
    }
    if (has(kIds)) name_places(d);
    for (int k = 0; k < n; ++k) fill(d.schemas[k], d, k);
    if (const std::string fault = resolve_references(d); !fault.empty()) {
      ADD_FAILURE() << "the generator wrote " << defs_text(d) << ": " << fault;
    }
    return d;
  }

  // Resources ("$id" relative, with a folder or not, or absolute) that declare dynamic anchors
  // ("t", "u"; each at most once in a resource) at the definition, in a $defs entry or at a place
  // inside, and read them with {"$dynamicRef": "#t"} (now and then through another resource's
  // URI) at every position: a branch of allOf, anyOf and oneOf, under not and a not of a not, a
  // not of a oneOf, an if's condition beside then or else, then, a member and the items, and a
  // branch that a boolean condition never applies (an else under "if": true), where the anchors
  // it would read are declared all the same; and references into resources from such branches
  // alone, so that what those resources declare enters no scope through them. Beside them, definitions of the document's own
  // resource, whose {"$dynamicRef": "#t"} names a plain "$anchor" "t" of that resource, a "$ref"
  // as written; now and then that resource declares the other name as a dynamic anchor itself,
  // so that, being the outermost resource of every scope, it answers every lookup of the name,
  // and the resources' own declarations of it are targets that no scope reaches. References
  // between them all ("r2.json", "../root#/$defs/d3/...", pointers into another resource, an
  // anchor's name), a ring through them half the time, so that one resource is read under the
  // scopes of the resources that reach it, and cycles close through dynamic references; now and
  // then a fan, where a definition of the document reaches every resource but one and each of
  // those, declaring "t", reaches the last, which is then read under up to three scopes (and,
  // half the time, reaches the fan's definition back, so that all of them stand in one set).
  Definitions dynamic_definitions() {
    static const char* const kNames[] = {"t", "u"};
    const int resources = chance(20) ? 4 : 2 + pick(2);
    const int n = resources + 1 + (resources == 4 ? 0 : pick(2));
    const bool ring = chance(50);
    const bool fan = resources >= 3 && chance(35);
    // The resource every other one reaches in a fan, and the fan's definition.
    const int shared = resources - 1, hub = resources;
    Definitions d;
    for (int k = 0; k < n; ++k) {
      d.names.push_back("d" + std::to_string(k));
      Schema body = definition_body(2, 30);
      if (k < resources) {
        const std::string file = "r" + std::to_string(k + 1) + ".json";
        static const char* const kFolders[] = {"sub/", "./sub/", "", "http://x.test/sub/"};
        body.id = kFolders[pick(4)] + file;
      }
      // A reference into another resource (or the next definition, round the ring) in place.
      if (ring || chance(60)) {
        Schema link;
        link.ref = ring ? std::string(kNext)
                        : std::string(kTargeted) + std::to_string((k + 1 + pick(n - 1)) % n);
        if (chance(40)) beside(link);
        (chance(50) ? body.all_of : chance(50) ? body.any_of : body.one_of)
            .push_back(std::move(link));
      }
      // Now and then a reference into another resource from a branch its condition never applies
      // (an else under "if": true, a then under "if": false): that resource, with the dynamic
      // anchors it declares, enters no scope this way.
      if (chance(20)) {
        Schema unapplied;
        unapplied.ref =
            std::string(kTargeted) + std::to_string((k + 1 + pick(resources - 1)) % resources);
        Schema holder, fixed;
        fixed.boolean = chance(50);
        holder.if_ = {fixed};
        (fixed.boolean ? holder.else_ : holder.then_) = {std::move(unapplied)};
        body.all_of.push_back(std::move(holder));
      }
      if (fan && (k == hub || (k < resources && k != shared) || (k == shared && chance(50)))) {
        // The hub reaches each resource but the shared one; each of those, and half the time
        // the shared one back to the hub, reaches on.
        for (int j = 0; j < resources; ++j) {
          if (k != hub && j > 0) break;
          if (k == hub && j == shared) continue;
          Schema link;
          link.ref = std::string(kTargeted) +
                     std::to_string(k == hub ? j : k == shared ? hub : shared);
          if (chance(30)) beside(link);
          (chance(60) ? body.all_of : body.any_of).push_back(std::move(link));
        }
      }
      if (has(kData) && chance(25)) data(body);
      d.schemas.push_back(std::move(body));
    }
    name_places(d);
    // The dynamic anchors each resource declares, and where.
    for (int k = 0; k < resources; ++k) {
      Schema& body = d.schemas[k];
      std::vector<std::string> declared;
      for (const char* name : kNames) {
        if (chance(name[0] == 't' ? 80 : 40)) declared.emplace_back(name);
      }
      if (declared.empty() || (fan && k != shared && declared[0] != "t")) {
        declared.insert(declared.begin(), "t");
      }
      for (const std::string& name : declared) declare(body, name);
      // Read through dynamic references: "#name" in the resource itself, or through the URI of
      // another resource that declares the name too.
      for (int r = 1 + pick(2); r > 0; --r) {
        const std::string& name = declared[pick(static_cast<int>(declared.size()))];
        Schema dynamic;
        dynamic.dynamic = true;
        dynamic.ref_text = "#" + name;
        if (chance(30)) {
          for (int j = 0; j < resources; ++j) {
            if (j != k && declares(d.schemas[j], name)) {
              dynamic.ref_text = uri_from(resource_uri(d, k), resource_uri(d, j)) + "#" + name;
              break;
            }
          }
        }
        if (chance(30)) beside(dynamic);
        place_dynamic(body, std::move(dynamic));
      }
    }
    // The document's own resource: a plain anchor named as a dynamic one, which its own
    // definitions' "$dynamicRef" names as a "$ref" would; now and then the other name declared
    // as a dynamic anchor there, read by its definitions too.
    const bool own_dynamic = chance(35);
    const int plain = pick(2);
    const std::string plain_name = kNames[plain];
    const std::string own_name = kNames[1 - plain];
    d.schemas[resources + pick(n - resources)].anchor = plain_name;
    if (own_dynamic) declare(d.schemas[resources + pick(n - resources)], own_name);
    for (int k = resources; k < n; ++k) {
      if (!chance(50)) continue;
      Schema dynamic;
      dynamic.dynamic = true;
      dynamic.ref_text = "#" + (own_dynamic && chance(50) ? own_name : plain_name);
      place_dynamic(d.schemas[k], std::move(dynamic));
    }
    if (ring) {
      for (int k = 0; k < n; ++k) {
        if (!chance(20)) continue;
        Schema chord;
        chord.ref = std::string(kTargeted) + std::to_string((k + 2) % n);
        (chance(50) ? d.schemas[k].any_of : d.schemas[k].one_of).push_back(std::move(chord));
      }
    }
    for (int k = 0; k < n; ++k) fill(d.schemas[k], d, k);
    if (const std::string fault = resolve_references(d); !fault.empty()) {
      ADD_FAILURE() << "the generator wrote " << defs_text(d) << ": " << fault;
    }
    return d;
  }

  static constexpr const char* kAny = "?";
  static constexpr const char* kNext = "?next";
  static constexpr const char* kTargeted = "?=";
  // Member names that a pointer must escape ("~1", "~0") or a URI percent-encode ("%25", "%20").
  static constexpr const char* kOddNames[] = {"x/y", "x~y", "x%y", "x y"};

  void rename(Val& v) {
    for (std::string& name : v.names) {
      if (name == "c" && chance(60)) name = kOddNames[pick(4)];
    }
    for (Val& m : v.members) rename(m);
    for (Val& item : v.items) rename(item);
  }

  std::string member_name() {
    if (has(kEscapes) && chance(35)) return kOddNames[pick(4)];
    return std::string(1, static_cast<char>('a' + pick(3)));
  }

  // The places a reference may name inside definition k: each object branch of its own allOf,
  // anyOf and oneOf, or every place at every depth.
  // The document with one more definition, "zz", whose properties hold pointers to up to four
  // places of the others under a member no value has, so that no value follows them. None
  // where the run does not point into every position.
  std::optional<Definitions> with_unused_pointers(const Definitions& d) {
    if (!has(kPointers)) return std::nullopt;
    Schema holder;
    for (int k = 1 + pick(4); k > 0; --k) {
      const std::vector<std::string> inside = places(d, pick(static_cast<int>(d.names.size())));
      if (inside.empty()) continue;
      Schema ref;
      ref.ref = inside[pick(static_cast<int>(inside.size()))];
      ref.ref_text = "#" + fragment_of("/$defs/" + ref.ref, [](char) { return false; });
      holder.any_of.push_back(std::move(ref));
    }
    if (holder.any_of.empty()) return std::nullopt;
    Definitions out = d;
    Schema zz;
    zz.property_names = {"zz"};
    zz.property_schemas = {std::move(holder)};
    out.names.push_back("zz");
    out.schemas.push_back(std::move(zz));
    return out;
  }

 private:
  std::vector<std::string> places(const Definitions& d, int k) const {
    std::vector<std::string> out;
    const Schema& s = d.schemas[k];
    if (!has(kPointers)) {
      const auto list = [&](const std::vector<Schema>& subs, const char* key) {
        for (std::size_t i = 0; i < subs.size(); ++i) {
          if (!subs[i].boolean) out.push_back(d.names[k] + "/" + key + "/" + std::to_string(i));
        }
      };
      list(s.all_of, "allOf");
      list(s.any_of, "anyOf");
      list(s.one_of, "oneOf");
      return out;
    }
    const auto walk = [&](auto& self, const Schema& at, const std::string& path) -> void {
      each_placed(at, [&](const Schema& sub, const std::string& suffix) {
        out.push_back(path + suffix);
        self(self, sub, path + suffix);
      });
    };
    walk(walk, s, d.names[k]);
    return out;
  }

  // "?next": the next definition; "?=k": definition k; "?": any; each, or a place inside it.
  // With pointers, a reference standing at `position` (the keyword whose subschema holds it,
  // "items") names a place at the same kind of position half the time: the same value, or the
  // same member or item, then reaches the place both in place and through the pointer.
  std::string place_for(const std::string& wanted, const Definitions& d, int def, int percent,
                        const std::string& position = "") {
    const int n = static_cast<int>(d.names.size());
    int target = wanted == kNext                 ? (def + 1) % n
                 : wanted.starts_with(kTargeted) ? std::stoi(wanted.substr(2))
                                                 : pick(n);
    if (wanted == kAny && chance(20)) target = def;
    std::vector<std::string> inside = places(d, target);
    if (has(kPointers) && !position.empty() && chance(50)) {
      std::vector<std::string> alike;
      for (int k = 0; k < n; ++k) {
        for (const std::string& place : places(d, k)) {
          if (position_of(place) == position) alike.push_back(place);
        }
      }
      if (!alike.empty()) inside = std::move(alike);
    }
    return !inside.empty() && chance(percent) ? inside[pick(static_cast<int>(inside.size()))]
                                              : d.names[target];
  }



  // A definition's "$id": absolute, beside the document's URI, or in a folder below it
  // ("sub/r1", "./sub/r1", "a/b/r1"), so that references out of it climb with "../".
  std::string id_of(int k) {
    const std::string name = "r" + std::to_string(k);
    switch (pick(5)) {
      case 0: return "http://x.test/" + name;
      case 1: return name;
      case 2: return "sub/" + name;
      case 3: return "./sub/" + name;
      default: return "a/b/" + name;
    }
  }

  // Gives some places below the definitions an "$anchor" (each name once in the document), so
  // that references name them by anchor where pointers name them too.
  void name_places(Definitions& d) {
    int count = 0;
    for (Schema& s : d.schemas) {
      const auto walk = [&](auto& self, Schema& at) -> void {
        each_placed(at, [&](Schema& sub, const std::string& suffix) {
          if (suffix.starts_with("/$defs/")) return;
          if (!sub.boolean && chance(12)) sub.anchor = "a" + std::to_string(count++);
          self(self, sub);
        });
      };
      walk(walk, s);
    }
  }

  // `to` (absolute) as a reference from the resource `from` (absolute): absolute, or relative,
  // climbing out of `from`'s folder with "../" where it must.
  std::string uri_from(const std::string& from, const std::string& to) {
    if (chance(40)) return to;
    const auto segments = [](const std::string& uri) {
      std::vector<std::string> out;
      for (std::size_t at = uri.find('/', 7) + 1, end; at <= uri.size(); at = end + 1) {
        end = std::min(uri.find('/', at), uri.size());
        out.push_back(uri.substr(at, end - at));
      }
      return out;
    };
    const std::vector<std::string> a = segments(from), b = segments(to);
    std::size_t common = 0;
    while (common + 1 < a.size() && common + 1 < b.size() && a[common] == b[common]) ++common;
    std::string out;
    for (std::size_t k = common; k + 1 < a.size(); ++k) out += "../";
    for (std::size_t k = common; k < b.size(); ++k) out += (k > common ? "/" : "") + b[k];
    return out;
  }

  // The anchor of `place`, and the definition whose resource holds it (-1: the document's).
  std::pair<std::string, int> anchor_of(const std::string& place, const Definitions& d) const {
    const std::size_t slash = place.find('/');
    const std::string name = place.substr(0, slash);
    const int target = static_cast<int>(std::find(d.names.begin(), d.names.end(), name) -
                                        d.names.begin());
    std::string anchor;
    const auto walk = [&](auto& self, const Schema& s, const std::string& at) -> void {
      if (at == place) anchor = s.anchor;
      each_placed(s, [&](const Schema& sub, const std::string& suffix) {
        self(self, sub, at + suffix);
      });
    };
    walk(walk, d.schemas[target], name);
    return {anchor, d.schemas[target].id.empty() ? -1 : target};
  }

  // A pointer with an index written with a leading zero now and then.
  std::string padded_indices(const std::string& pointer) {
    std::string out;
    for (std::size_t at = 1, end; at <= pointer.size(); at = end + 1) {
      end = std::min(pointer.find('/', at), pointer.size());
      const std::string step = pointer.substr(at, end - at);
      const bool index = !step.empty() && std::isdigit(static_cast<unsigned char>(step[0]));
      out += "/" + std::string(index && chance(20) ? "0" : "") + step;
    }
    return out;
  }

  // A text naming `place` from inside definition `home`: through the document's own resource
  // (with its URI where `home` is a resource of its own), through the URI of the resource that
  // holds the place, absolute or relative to the reader's (climbing out of its folder), a
  // fragment alone in that resource itself ("#" for the resource), or the place's anchor in the
  // resource that holds it; with escapes, some characters percent-encoded that need not be
  // (never a "/", which would join two segments into one) and indices with leading zeros.
  std::string spelling(const std::string& place, const Definitions& d, int home) {
    const std::size_t slash = place.find('/');
    const std::string name = place.substr(0, slash);
    const std::string rest = slash == std::string::npos ? "" : place.substr(slash);
    const int target = static_cast<int>(std::find(d.names.begin(), d.names.end(), name) -
                                        d.names.begin());
    const std::string& id = d.schemas[target].id;
    const bool home_resource = !d.schemas[home].id.empty();
    const std::string home_uri = resource_uri(d, home_resource ? home : -1);
    struct Form {
      std::string uri, pointer;
    };
    std::vector<Form> forms;
    forms.push_back({home_resource ? uri_from(home_uri, std::string(kRootUri)) : "",
                     "/$defs/" + place});
    if (!id.empty()) {
      forms.push_back({uri_from(home_uri, resource_uri(d, target)), rest});
      if (home == target) forms.push_back({"", rest});
    }
    if (has(kIds) && !rest.empty()) {
      if (const auto [anchor, in] = anchor_of(place, d); !anchor.empty()) {
        const int home_in = home_resource ? home : -1;
        forms.push_back({in == home_in ? "" : uri_from(home_uri, resource_uri(d, in)),
                         anchor});
      }
    }
    const Form& form = forms.size() == 1 || chance(40)
                           ? forms[0]
                           : forms[1 + pick(static_cast<int>(forms.size()) - 1)];
    if (form.pointer.empty()) return form.uri.empty() ? "#" : form.uri;
    if (form.pointer[0] != '/') return form.uri + "#" + form.pointer;
    const auto also = [&](char c) { return c != '/' && has(kEscapes) && chance(12); };
    return form.uri + "#" +
           fragment_of(has(kEscapes) ? padded_indices(form.pointer) : form.pointer, also);
  }

  // A definition's body: up to `keywords` keywords, and now and then (`percent`) an unevaluated
  // keyword beside them: what the definition's unevaluated keyword reads is what most checks
  // turn on.
  Schema definition_body(int keywords, int percent) {
    Schema body;
    for (int i = 1 + pick(keywords); i > 0; --i) keyword(body, 0);
    if (body.unevaluated_properties.empty() && body.unevaluated_items.empty() && chance(percent)) {
      beside(body);
    }
    return body;
  }

  // Whether a place of the resource s (not of another inside it) declares the dynamic anchor.
  static bool declares(const Schema& s, const std::string& name) {
    bool found = s.dynamic_anchor == name;
    each_placed(s, [&](const Schema& sub, const std::string&) {
      found = found || declares(sub, name);
    });
    return found;
  }

  // Declares the dynamic anchor `name` in the resource body: at the body, at a place inside it
  // at any depth that applies something (never one that only refers), or in a $defs entry.
  void declare(Schema& body, const std::string& name) {
    std::vector<Schema*> inside;
    const auto walk = [&](auto& self, Schema& at) -> void {
      each_placed(at, [&](Schema& sub, const std::string& suffix) {
        if (sub.boolean || suffix.starts_with("/$defs/")) return;
        if (sub.dynamic_anchor.empty() && sub.ref.empty()) inside.push_back(&sub);
        self(self, sub);
      });
    };
    walk(walk, body);
    const int where = pick(3);
    if (where == 0 && body.dynamic_anchor.empty()) {
      body.dynamic_anchor = name;
    } else if (where == 1 && !inside.empty()) {
      inside[pick(static_cast<int>(inside.size()))]->dynamic_anchor = name;
    } else {
      Schema leaf_schema = chance(50) ? leaf() : subschema(1);
      if (leaf_schema.boolean) leaf_schema = Schema{};
      leaf_schema.dynamic_anchor = name;
      body.def_names.push_back("n" + name);
      body.def_schemas.push_back(std::move(leaf_schema));
    }
  }

  // Puts a dynamic reference into body at one position of many: positive, negated (under not,
  // a not of a not, a not of a oneOf, a oneOf's branch, an if's condition beside then or else)
  // or below a member or the items.
  void place_dynamic(Schema& body, Schema dynamic) {
    const auto wrapped = [&](auto&& make) {
      Schema holder;
      make(holder);
      body.all_of.push_back(std::move(holder));
    };
    switch (pick(12)) {
      case 0:
        body.all_of.push_back(std::move(dynamic));
        break;
      case 1:
        body.any_of.push_back(std::move(dynamic));
        if (body.any_of.size() == 1) body.any_of.push_back(branch(1));
        break;
      case 2:
        body.one_of.push_back(std::move(dynamic));
        if (body.one_of.size() == 1) body.one_of.push_back(branch(1));
        break;
      case 3:
        wrapped([&](Schema& h) { h.not_ = {std::move(dynamic)}; });
        break;
      case 4:
        wrapped([&](Schema& h) {
          Schema inner;
          inner.not_ = {std::move(dynamic)};
          h.not_ = {std::move(inner)};
        });
        break;
      case 5:
        wrapped([&](Schema& h) {
          Schema one;
          one.one_of = {chance(50) ? Schema{} : leaf(), std::move(dynamic)};
          if (one.one_of[0].type.empty() && !one.one_of[0].boolean) one.one_of[0].boolean = true;
          h.not_ = {std::move(one)};
        });
        break;
      case 6:
        wrapped([&](Schema& h) {
          h.if_ = {std::move(dynamic)};
          if (chance(70)) h.then_ = {branch(1)};
          if (h.then_.empty() || chance(40)) h.else_ = {branch(1)};
        });
        break;
      case 7:
        wrapped([&](Schema& h) {
          h.if_ = {branch(1)};
          (chance(50) ? h.then_ : h.else_) = {std::move(dynamic)};
        });
        break;
      case 8:
        add_named(body.property_names, body.property_schemas, member_name(),
                  [&] { return std::move(dynamic); });
        break;
      case 10:
        // A branch the condition never applies: what it would read changes nothing.
        wrapped([&](Schema& h) {
          const bool condition = chance(50);
          Schema fixed;
          fixed.boolean = condition;
          h.if_ = {fixed};
          (condition ? h.else_ : h.then_) = {std::move(dynamic)};
          if (chance(40)) (condition ? h.then_ : h.else_) = {branch(1)};
        });
        break;
      default:
        if (body.items.empty()) {
          body.items = {std::move(dynamic)};
        } else {
          wrapped([&](Schema& h) { h.items = {std::move(dynamic)}; });
        }
    }
  }

  // `position`: the keyword whose subschema s is ("" for a definition).
  void fill(Schema& s, const Definitions& d, int def, const std::string& position = "") {
    if (s.ref.starts_with("?")) {
      s.ref = place_for(s.ref, d, def, has(kPointers) ? 50 : 35, position);
      s.ref_text = spelling(s.ref, d, def);
    }
    for (DataRef& data : s.data) {
      // Mostly a place inside a definition, which only a reference would make a vertex.
      data.place = place_for(kAny, d, def, 80);
      data.text = spelling(data.place, d, def);
    }
    each_placed(s, [&](Schema& sub, const std::string& suffix) {
      fill(sub, d, def, suffix.substr(1, suffix.find('/', 1) - 1));
    });
  }

  Schema unevaluated() {
    Schema s;
    switch (pick(3)) {
      case 0:
        s.boolean = false;
        break;
      case 1:
        break;
      default:
        s.type = "integer";
    }
    return s;
  }

  // An empty schema, or with booleans, true or false now and then; with pointers, a type alone
  // now and then.
  Schema leaf() {
    Schema s;
    if (has(kBooleans) && chance(35)) s.boolean = chance(70);
    // A type alone, the shape a compile may take as one check.
    if (!s.boolean && has(kPointers) && chance(50)) s.type = chance(70) ? "integer" : "string";
    return s;
  }

  // An unevaluated keyword beside a reference, most of the time.
  void beside(Schema& s) {
    if (chance(70)) {
      s.unevaluated_properties = {unevaluated()};
    } else {
      s.unevaluated_items = {unevaluated()};
    }
  }

  // A branch: a reference with an unevaluated keyword beside it, or a small subschema.
  Schema branch(int depth) {
    if (chance(45)) {
      Schema s;
      s.ref = kAny;
      if (chance(60)) beside(s);
      if (chance(25)) name_one(s);
      return s;
    }
    Schema s = subschema(depth);
    if (!s.boolean && chance(25)) name_one(s);
    return s;
  }

  // Adds `name` to a keyword's map, with the schema `make` gives (made only then), where the map
  // does not hold the name yet.
  template <typename Make>
  static void add_named(std::vector<std::string>& names, std::vector<Schema>& schemas,
                        std::string name, Make&& make) {
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    names.push_back(std::move(name));
    schemas.push_back(make());
  }

  // A member or the first item named, so that a branch evaluates something.
  void name_one(Schema& s) {
    if (chance(75)) {
      add_named(s.property_names, s.property_schemas, member_name(), [] { return Schema{}; });
    } else if (s.prefix_items.empty()) {
      s.prefix_items = {Schema{}};
    }
  }

  Schema subschema(int depth) {
    Schema s;
    if (depth > 0 && chance(has(kBooleans) ? 20 : 8)) {
      s.boolean = chance(60);
      return s;
    }
    for (int i = depth == 0 ? 1 + pick(2) : 1 + chance(30); i > 0; --i) keyword(s, depth);
    return s;
  }

  // {"$ref": <a place>} as data: beside the other keywords, or as the value of a const or an
  // enum in a branch that does not decide the verdict (under not, or beside an empty branch).
  void data(Schema& s) {
    static const char* const kKeywordNames[] = {"examples", "default", "x-note",
                                                "extra",    "const",   "enum"};
    DataRef ref{kKeywordNames[pick(6)], kAny, ""};
    if (ref.keyword != "const" && ref.keyword != "enum") {
      s.data.push_back(std::move(ref));
      return;
    }
    Schema holder;
    holder.data.push_back(std::move(ref));
    if (s.not_.empty() && chance(50)) {
      s.not_ = {std::move(holder)};
      return;
    }
    if (s.any_of.empty()) s.any_of.push_back(Schema{});
    s.any_of.push_back(std::move(holder));
  }

  void keyword(Schema& s, int depth) {
    static const char* const kTypes[] = {"object", "array", "integer", "string"};
    static const char* const kPatterns[] = {"^a", "b", "^x", "[/~ ]"};
    // Applicators only in the first two levels, so every schema stays small.
    const int nest = depth < 2 ? 1 : 0;
    const int more = has(kKeywords) ? nest : 0;
    const int data_weight = has(kData) ? 3 : 0;
    // With pointers, arrays' keywords more often: their places are where one item is reached
    // both in place and through a pointer.
    const int items = has(kPointers) ? 3 * nest : nest;
    const int weights[] = {3,        3,        2 * nest, items,    items,    3 * nest,
                           3 * nest, 3 * nest, 2 * nest, 4 * nest, 2 * nest, 5,
                           3,        2,        2 * more, more,     more,     more,
                           data_weight};
    int total = 0;
    for (int w : weights) total += w;
    int r = pick(total);
    int kind = 0;
    while (r >= weights[kind]) r -= weights[kind++];
    switch (kind) {
      case 0:
        s.type = kTypes[pick(4)];
        break;
      case 1:
        s.required = {member_name()};
        break;
      case 2:
        add_named(s.property_names, s.property_schemas, member_name(),
                  [&] { return chance(40) ? leaf() : branch(depth + 1); });
        break;
      case 3:
        s.prefix_items.clear();
        for (int k = 1 + pick(2); k > 0; --k) {
          s.prefix_items.push_back(chance(40) ? leaf() : branch(depth + 1));
        }
        break;
      case 4:
        s.items = {chance(has(kPointers) ? 50 : 30) ? leaf() : branch(depth + 1)};
        break;
      case 5:
        for (int k = 1 + pick(2); k > 0; --k) s.all_of.push_back(branch(depth + 1));
        break;
      case 6:
        for (int k = 1 + pick(3); k > 0; --k) s.any_of.push_back(branch(depth + 1));
        break;
      case 7:
        s.one_of.clear();
        for (int k = 2; k > 0; --k) s.one_of.push_back(branch(depth + 1));
        break;
      case 8:
        s.not_ = {branch(depth + 1)};
        break;
      case 9: {
        s.then_.clear();
        s.else_.clear();
        const int form = pick(10);
        if (form < 2) {
          // A boolean condition: only its branch applies.
          Schema condition;
          condition.boolean = chance(50);
          s.if_ = {condition};
        } else {
          s.if_ = {branch(depth + 1)};
        }
        // Forms 2 to 4 stand alone.
        if (form < 2 || form > 4) {
          if (chance(75)) s.then_ = {branch(depth + 1)};
          if (s.then_.empty() || chance(40)) s.else_ = {branch(depth + 1)};
          // A branch that names a member beside a keyword that reads it.
          for (auto* branch : {&s.then_, &s.else_}) {
            if (!branch->empty() && !(*branch)[0].boolean && chance(50)) name_one((*branch)[0]);
          }
        }
        if (s.unevaluated_properties.empty() && s.unevaluated_items.empty() && chance(50)) {
          beside(s);
        }
        break;
      }
      case 10: {
        s.dependent_names = {member_name()};
        s.dependent_schemas = {branch(depth + 1)};
        break;
      }
      case 11:
        if (s.ref.empty()) {
          s.ref = kAny;
        } else {
          Schema wrapped;
          wrapped.ref = kAny;
          s.all_of.push_back(std::move(wrapped));
        }
        if (chance(50)) beside(s);
        break;
      case 12:
        s.unevaluated_properties = {unevaluated()};
        break;
      case 13:
        s.unevaluated_items = {unevaluated()};
        break;
      case 14:
        add_named(s.pattern_names, s.pattern_schemas, kPatterns[pick(has(kEscapes) ? 4 : 3)],
                  [&] { return chance(40) ? leaf() : branch(depth + 1); });
        break;
      case 15:
        s.additional_properties = {chance(50) ? unevaluated() : branch(depth + 1)};
        break;
      case 16:
        s.contains = {branch(depth + 1)};
        break;
      case 17:
        // A then or else with no if beside it: applied nowhere, a place of its own where a
        // pointer names it.
        if (s.if_.empty()) {
          const int which = pick(4);
          if (which != 1) s.then_ = {branch(depth + 1)};
          if (which != 0) s.else_ = {branch(depth + 1)};
          Schema& applied_nowhere = s.then_.empty() ? s.else_[0] : s.then_[0];
          if (!applied_nowhere.boolean && chance(30)) beside(applied_nowhere);
        }
        break;
      default:
        data(s);
        break;
    }
  }

  std::mt19937 rng_;
  unsigned features_;
};

}  // namespace quorvela::tessaly::places_differential
