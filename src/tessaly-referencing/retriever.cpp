/*
 * Answers every retrieval with an error, as a free function and as a shared object.
 */
#include "tessaly-referencing/retriever.h"

namespace quorvela::referencing {

RetrieveResult no_fetch_retrieve(const Uri&) {
  return base::err(ErrorCausePtr(std::make_shared<DefaultRetrieverError>()));
}

RetrieveResult NoFetchRetriever::retrieve(const Uri& uri) const { return no_fetch_retrieve(uri); }

const base::Ref<const ResourceRetriever>& no_fetch_retriever() {
  // Built on the first call, and only once even if threads race.
  static const base::Ref<const ResourceRetriever> instance(new NoFetchRetriever());
  return instance;
}

}  // namespace quorvela::referencing
