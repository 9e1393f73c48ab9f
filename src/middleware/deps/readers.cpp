/*
 * Adapts the document store and the references client to the function types the fsm conditions
 * call. Each closure takes the request's arguments, asks its handle, passes an error on with its
 * own value, and copies the needed fields into an fsm type. The closure owns the shared_ptr, so
 * the handle lives as long as the function does.
 */
#include "middleware/deps/readers.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/auth/user.h"

namespace middleware::deps {

namespace fsm = components::fsm_conditions;

components::fsm_conditions::ContainerReader ContainerReader(
    std::shared_ptr<const components::procedure::documents::Store> store) {
  // Tested once, at construction: the closure below dereferences store with no test of its own.
  if (!store) return {};
  return [store = std::move(store)](std::uint64_t id, const lib::auth::User* user) -> base::Result<fsm::Container> {
    // A null user is asked for as a default-constructed User; otherwise *user is copied, since the
    // other branch is a temporary.
    auto c = store->GetContainer(id, user ? *user : lib::auth::User{});
    if (!c) return std::unexpected(c.error());
    return fsm::Container{.TypeID = c->TypeID,
                          .Entity = c->Entity,
                          .EntityID = c->EntityID,
                          .IsIntegratedEis = c->MetaInfo.IsIntegratedEis,
                          .IsIntegratedEtp = c->MetaInfo.IsIntegratedEtp};
  };
}

components::fsm_conditions::TopParentReader TopParents(
    std::shared_ptr<const components::procedure::documents::Store> store) {
  if (!store) return {};
  return [store = std::move(store)](std::uint64_t id) -> base::Result<fsm::TopParent> {
    auto top = store->GetTopParentId(id);
    if (!top) return std::unexpected(top.error());
    return fsm::TopParent{.ID = top->ID, .Object = top->Object};
  };
}

components::fsm_conditions::FulfilmentRefs FulfilmentRefs(std::shared_ptr<const services::references::Client> refs) {
  if (!refs) return {};
  return [refs = std::move(refs)](const lib::auth::User* user, std::string_view kind,
                                  std::uint64_t id) -> base::Result<std::vector<fsm::Reference>> {
    auto got = refs->GetContractFulfilmentRefs(user ? *user : lib::auth::User{}, kind, id);
    if (!got) return std::unexpected(got.error());
    // No references found is a success with an empty vector, distinct from the error returned
    // above.
    std::vector<fsm::Reference> out;
    out.reserve(got->size());
    for (const auto& r : *got) out.push_back({.ObjectId = r.ObjectId, .ObjectType = r.ObjectType});
    return out;
  };
}

}  // namespace middleware::deps
