#include "services/specification/client.h"

#include <string>

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::specification {

base::Result<lib::specification::List> Client::SpecList(const lib::auth::User& user, std::string_view entity,
                                                        std::uint64_t owner_id) const {
  return rpc_.Call<api::SpecList>(
      request::ListRequest{.User = user, .Entity = std::string(entity), .EntityID = owner_id});
}

}  // namespace services::specification
