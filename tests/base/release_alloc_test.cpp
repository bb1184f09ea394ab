// A chain of owners freed through ReleaseScope takes no memory and no stack by its length,
// however its links are owned (a unique pointer, an intrusive reference, a shared pointer): freed
// in a small thread with every allocation refused, each link is freed once and nothing is
// allocated. A program of its own because it replaces the global operator new (alloc_counter.h).
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/ref.h"
#include "base/release.h"
#include "base/stack.h"
#include "support/alloc_counter.h"
#include "support/on_thread.h"

namespace quorvela::base {
namespace {

constexpr std::size_t kLength = 100'000;
// Freeing a link inside the one before it takes more than 32 KiB long before kLength links.
constexpr std::size_t kStack = 32 * 1024 * kStackFrameScale;

thread_local std::size_t freed = 0;

// What a link's destructor does: counts the link and frees the next one through a scope, handed
// over when deep.
template <typename Owner>
void free_link(Owner& next) {
  ++freed;
  ReleaseScope scope;
  if (scope.deep()) scope.hand_over(std::move(next));
  next.reset();
}

struct UniqueLink final : ReleaseScope::Link {
  std::unique_ptr<UniqueLink> next;
  ~UniqueLink() { free_link(next); }
  void free_handed_over() const noexcept override { delete this; }
};

struct CountedLink final : RefCounted, ReleaseScope::Link {
  Ref<const CountedLink> next;
  ~CountedLink() { free_link(next); }
  void free_handed_over() const noexcept override { delete this; }
};

struct SharedChainLink final : ReleaseScope::SharedLink {
  std::shared_ptr<const SharedChainLink> next;
  ~SharedChainLink() { free_link(next); }
};

// A part that keeps no place on the list (it owns nothing that could head a chain), beside each
// link of a chain: freed where the link hands it over.
struct Leaf final : ReleaseScope::Part {
  ~Leaf() { ++freed; }
  void free_handed_over() const noexcept override { delete this; }
  const ReleaseScope::Part** place() const noexcept override { return nullptr; }
};

struct LinkWithLeaf final : ReleaseScope::Link {
  std::unique_ptr<LinkWithLeaf> next;
  std::unique_ptr<const Leaf> leaf = std::make_unique<Leaf>();
  ~LinkWithLeaf() {
    ++freed;
    ReleaseScope scope;
    if (scope.deep()) {
      scope.hand_over(std::move(leaf));
      scope.hand_over(std::move(next));
    }
    leaf.reset();
    next.reset();
  }
  void free_handed_over() const noexcept override { delete this; }
};

// Links owned through unique and shared pointers in turn, which wait on two lists: the outermost
// scope frees both, whatever each link hands over to the other.
struct SharedStep;
struct UniqueStep final : ReleaseScope::Link {
  std::shared_ptr<const SharedStep> next;
  ~UniqueStep();
  void free_handed_over() const noexcept override { delete this; }
};
struct SharedStep final : ReleaseScope::SharedLink {
  std::unique_ptr<UniqueStep> next;
  ~SharedStep() { free_link(next); }
};
UniqueStep::~UniqueStep() { free_link(next); }

// A chain of `length` steps in turn, from a unique one.
std::unique_ptr<UniqueStep> alternating_chain(std::size_t length) {
  auto head = std::make_unique<UniqueStep>();
  UniqueStep* last = head.get();
  for (std::size_t i = 1; i < length; i += 2) {
    auto shared = std::make_shared<SharedStep>();
    SharedStep* step = shared.get();
    last->next = std::move(shared);
    if (i + 1 == length) break;
    step->next = std::make_unique<UniqueStep>();
    last = step->next.get();
  }
  return head;
}

using SharedOwner = std::shared_ptr<const SharedChainLink>;
SharedOwner make_shared_link() { return std::make_shared<SharedChainLink>(); }

// A chain of `kLength` links; `keep`, when given, is handed the link at `kLength / 2` (a second
// owner of it, or a weak reference) before the chain is returned.
template <typename Link, typename Owner>
Owner chain(Owner (*make)(),
            const std::type_identity_t<std::function<void(const Owner&)>>& keep = nullptr) {
  Owner head = make();
  const Link* last = head.get();
  for (std::size_t i = 1; i < kLength; ++i) {
    Owner next = make();
    if (keep && i == kLength / 2) keep(next);
    const_cast<Link*>(last)->next = std::move(next);
    last = last->next.get();
  }
  return head;
}

// Frees `owner` in a small thread with every allocation refused; the links freed and the
// allocations asked for.
template <typename Owner>
std::pair<std::size_t, std::size_t> free_refusing(Owner& owner) {
  std::pair<std::size_t, std::size_t> out;
  quorvela::testing::on_thread(kStack, [&] {
    freed = 0;
    allocations = 0;
    counting = refusing = true;
    owner = nullptr;
    counting = refusing = false;
    out = {freed, allocations};
  });
  return out;
}

void expect_in_child(const std::string& label, const std::function<void()>& body) {
  quorvela::testing::expect_in_child(label, body);
}

TEST(ReleaseScope, AChainIsFreedWithoutAllocatingOrRecursing) {
  expect_in_child("unique pointers", [] {
    auto head = chain<UniqueLink>(+[] { return std::make_unique<UniqueLink>(); });
    EXPECT_EQ(free_refusing(head), std::make_pair(kLength, std::size_t{0}));
  });
  expect_in_child("intrusive references", [] {
    auto head = chain<CountedLink>(+[] { return make_ref<CountedLink>(); });
    EXPECT_EQ(free_refusing(head), std::make_pair(kLength, std::size_t{0}));
  });
  expect_in_child("shared pointers", [] {
    auto head = chain<SharedChainLink>(make_shared_link);
    EXPECT_EQ(free_refusing(head), std::make_pair(kLength, std::size_t{0}));
  });
  expect_in_child("unique and shared pointers in turn", [] {
    auto head = alternating_chain(kLength);
    EXPECT_EQ(free_refusing(head), std::make_pair(kLength, std::size_t{0}));
  });
  expect_in_child("a part without a place beside each link", [] {
    auto head = chain<LinkWithLeaf>(+[] { return std::make_unique<LinkWithLeaf>(); });
    EXPECT_EQ(free_refusing(head), std::make_pair(2 * kLength, std::size_t{0}));
  });
}

// A link another owner still holds stays alive, with the rest of the chain behind it; a weak
// reference to a link freed later sees it expire.
TEST(ReleaseScope, ALinkHeldElsewhereOutlivesTheChain) {
  expect_in_child("intrusive references", [] {
    Ref<const CountedLink> kept;
    auto head = chain<CountedLink>(+[] { return make_ref<CountedLink>(); },
                                   [&](const Ref<const CountedLink>& l) { kept = l; });
    EXPECT_EQ(free_refusing(head), std::make_pair(kLength / 2, std::size_t{0}));
    EXPECT_EQ(free_refusing(kept), std::make_pair(kLength / 2, std::size_t{0}));
  });
  expect_in_child("shared pointers", [] {
    SharedOwner kept;
    auto head = chain<SharedChainLink>(make_shared_link, [&](const SharedOwner& l) { kept = l; });
    EXPECT_EQ(free_refusing(head), std::make_pair(kLength / 2, std::size_t{0}));
    EXPECT_EQ(free_refusing(kept), std::make_pair(kLength / 2, std::size_t{0}));
  });
  expect_in_child("a weak reference", [] {
    std::weak_ptr<const SharedChainLink> weak;
    auto head = chain<SharedChainLink>(make_shared_link, [&](const SharedOwner& l) { weak = l; });
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(free_refusing(head), std::make_pair(kLength, std::size_t{0}));
    EXPECT_TRUE(weak.expired());
  });
}

}  // namespace
}  // namespace quorvela::base
