/*
 * Wraps a shared classifier client in callbacks for the form engine. The lambdas hold the shared
 * pointer, so the client lives as long as a hook that uses it.
 */
#include "services/users_classifiers/readers.h"

#include <string>
#include <utility>
#include <vector>

namespace services::users_classifiers {

void FillLoaderHooks(lib::procedure::meta::form::options_loaders::Hooks& hooks, std::shared_ptr<const Client> client) {
  // A null client leaves the hooks untouched, so the lambdas can dereference theirs without a
  // test.
  if (!client) return;
  hooks.GetLabels = [client](std::uint64_t classifier, std::uint64_t version, const std::vector<std::string>& values) {
    return client->GetLabels(classifier, version, values);
  };
  hooks.UCLDirectLoader = [client](std::uint64_t classifier, std::uint64_t version) {
    return client->DirectLoader(classifier, version);
  };
}

lib::procedure::meta::render::ListItemReader ListItems(std::shared_ptr<const Client> client) {
  if (!client) return {};
  return [client = std::move(client)](std::uint64_t organization, std::uint64_t classifier,
                                      std::uint64_t item) -> base::Result<std::string> {
    // The hook gets the organisation first, GetListItem takes it last; a swap would still compile.
    auto row = client->GetListItem(classifier, item, organization);
    if (!row) return std::unexpected(row.error());
    return std::move(row->ViewMeta);
  };
}

}  // namespace services::users_classifiers
