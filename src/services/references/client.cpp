#include "services/references/client.h"

#include <utility>

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::references {

base::Result<request::GetRefsResponse> Client::Get(request::GetRefsRequest p) const { return rpc_.Call<api::Get>(p); }

base::Result<request::GetRefsResponse> Client::GetProcedureRefs(const lib::auth::User& user, std::uint64_t id) const {
  return Get({.ProcedureId = id, .User = user});
}

base::Result<request::GetRefsResponse> Client::GetLotRefs(const lib::auth::User& user, std::uint64_t id) const {
  return Get({.LotId = id, .User = user});
}

base::Result<request::GetRefsResponse> Client::GetGpzRefs(const lib::auth::User& user, std::uint64_t id) const {
  return Get({.GpzItemId = id, .User = user});
}

base::Result<request::GetRefsResponse> Client::GetContractRefs(const lib::auth::User& user, std::uint64_t id) const {
  return Get({.ContractId = id, .User = user});
}

base::Result<request::GetRefsResponse> Client::GetDemandRefs(const lib::auth::User& user, std::uint64_t id) const {
  return Get({.DemandId = id, .User = user});
}

}  // namespace services::references
