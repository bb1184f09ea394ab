// The document retriever interface: how a registry build obtains a referenced document that it
// does not hold. The build calls `retrieve` at most once per absolute URI (without fragment) and
// never afterwards; the finished Registry keeps no retriever.
#pragma once

#include "base/ref.h"
#include "base/result.h"
#include "json/value.h"
#include "tessaly-referencing/error.h"
#include "tessaly-referencing/uri.h"

namespace quorvela::referencing {

using RetrieveResult = base::Result<json::Value, ErrorCausePtr>;

class ResourceRetriever : public base::RefCounted {
 public:
  virtual ~ResourceRetriever() = default;
  // `uri` is absolute and has no fragment. The document returned is the caller's; an error is
  // reported to the user unchanged (it is neither retried nor inspected).
  virtual RetrieveResult retrieve(const Uri& uri) const = 0;
};

// The retriever that refuses to fetch anything. Stateless; any thread may call it.
class NoFetchRetriever final : public ResourceRetriever {
 public:
  RetrieveResult retrieve(const Uri& uri) const override;
};

// Always fails with DefaultRetrieverError.
RetrieveResult no_fetch_retrieve(const Uri& uri);

// One shared instance.
const base::Ref<const ResourceRetriever>& no_fetch_retriever();

}  // namespace quorvela::referencing
