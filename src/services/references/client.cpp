/*
 * Asks the references service for the documents linked to one document, either through typed calls
 * that each fill in one id or through a raw JSON request. The raw path decodes the parameters,
 * sets the user, checks that the user may read the document asked about, and then joins the typed
 * path at Get. Typed calls return errors in the Result, while the raw path logs them and answers
 * with JSON.
 */
#include "services/references/client.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "platform/logger/log.h"
#include "services/references/server.h"

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::references {

base::Result<request::GetRefsResponse> Client::Get(request::GetRefsRequest p) const { return rpc_.Call<api::Get>(p); }

base::Result<request::GetRefsResponse> Client::GetProcedureRefs(const lib::auth::User& user, std::uint64_t id) const {
  // Only the id of the wanted kind is set; the others keep their defaults. The four getters below
  // work the same way.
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

base::Result<request::References> Client::GetContractFulfilmentRefs(const lib::auth::User& user,
                                                                    std::string_view object, std::uint64_t id) const {
  auto got = rpc_.Call<api::GetFulfilmentRefs>({.Object = std::string(object), .ObjectId = id, .User = user});
  if (!got) return std::unexpected(got.error());
  return std::move(*got);
}

nlohmann::json Client::Request(const lib::auth::User& user, std::string_view method, std::string_view raw_params,
                               const DocumentReader& read) const {
  // An unknown method is answered with an empty object, without the "Error" key that the other
  // failures carry.
  if (method != "Get") {
    logger::Print(fmt::format("Method not found {}", method));
    return nlohmann::json::object();
  }
  request::GetRefsRequest p;
  if (auto decoded = record::Unmarshal(raw_params, p); !decoded) {
    logger::Print("RPC unmarshal params error: " + decoded.error().Text());
    return {{"Error", decoded.error().Text()}};
  }
  // Set after decoding, so the caller's user replaces any user named in the raw parameters.
  p.User = user;
  // Gathering the steps in a lambda lets every failure reach the single log line and "Error"
  // answer below.
  auto answer = [&]() -> base::Result<request::GetRefsResponse> {
    if (auto asking = AskingOf(p)) {
      // Without a reader the question cannot be checked, so it is refused instead of being sent
      // on.
      if (!read) return base::Fail(base::Code::kUnavailable, "no document reader");
      if (auto readable = read(asking->kind, asking->id, user); !readable) return std::unexpected(readable.error());
    }
    return Get(p);
  }();
  if (!answer) {
    logger::Print("RPC Refs.Get error: " + answer.error().Text());
    return {{"Error", answer.error().Text()}};
  }
  return nlohmann::json::parse(record::MarshalString(*answer));
}

}  // namespace services::references
