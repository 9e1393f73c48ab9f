/*
 * Wraps the counters RPC in a typed call: it packs the user id and the counter name into the
 * request parameters and sends them through the stub.
 */
#include "services/counters/client.h"

#include <utility>

#include "services/counters/request.h"

namespace services::counters {

base::Result<response::CounterResponse> Client::Counter(std::uint64_t user_id, std::string counter) const {
  request::RequestParams p;
  p.User = request::User{.UserID = user_id};
  p.Counter = std::move(counter);
  return rpc_.Call<api::Counter>(p);
}

}  // namespace services::counters
