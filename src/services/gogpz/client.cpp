/*
 * Sends one position move to the service and reduces the reply to success or the call's error,
 * since refusals arrive as errors.
 */
#include "services/gogpz/client.h"

#include <string>

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::gogpz {

base::Result<> Client::FSM(const lib::auth::User& user, std::uint64_t id, std::string_view action) const {
  auto moved = rpc_.Call<api::FSM>(request::ItemFSMRequest{.User = user, .Id = id, .Action = std::string(action)});
  if (!moved) return std::unexpected(moved.error());
  return {};
}

}  // namespace services::gogpz
