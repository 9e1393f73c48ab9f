// The typed client of the commission service, and its browser entry for "/xhr/".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/client.h"
#include "services/approval_object/form.h"
#include "services/commission/api.h"
#include "services/configurator/client.h"

namespace services::commission {

// The answer of a refused SaveLotDecisions when the decision is on the object's agenda already.
inline constexpr std::string_view kDuplicateMessage = "Такое решение уже есть в повестке этого объекта!";
// What the browser gets when the service fails; the details go to the log.
inline constexpr std::string_view kBrowserFailed = "Не удалось выполнить запрос";

// The page's form values: a name with its values.
using FormValues = std::map<std::string, std::vector<std::string>>;

class Client {
 public:
  Client(std::shared_ptr<const lib::rpc::client::Client> rpc, lib::crypto::url::Scrambler ids,
         std::shared_ptr<const services::configurator::Client> configurator = nullptr)
      : rpc_(std::move(rpc)), ids_(std::move(ids)), configurator_(std::move(configurator)) {}

  base::Result<> AddSession(const lib::auth::User& user, std::uint64_t procedure_id) const;
  base::Result<> CurrentSessionAction(const lib::auth::User& user, std::uint64_t procedure_id,
                                      std::string_view action) const;
  base::Result<> SaveSession(const lib::auth::User& user, const lib::commission::Session& session) const;
  base::Result<> SaveMembers(const lib::auth::User& user, const lib::commission::Session& session) const;
  base::Result<lib::commission::Session> GetCurrentSession(const lib::auth::User& user,
                                                           std::uint64_t procedure_id) const;
  base::Result<lib::commission::Session> GetSessionById(const lib::auth::User& user, std::uint64_t session_id) const;
  base::Result<std::vector<lib::commission::Session>> GetInactiveSessions(const lib::auth::User& user,
                                                                          std::uint64_t procedure_id) const;
  base::Result<std::vector<response::InvolvedEntity>> GetInvolvedEntities(const lib::auth::User& user,
                                                                          std::uint64_t session_id) const;
  base::Result<response::SessionContext> GetSessionContext(const lib::auth::User& user, std::uint64_t session_id) const;
  base::Result<std::vector<lib::commission::Member>> GetSessionMembers(const lib::auth::User& user,
                                                                       std::uint64_t session_id) const;
  base::Result<response::DecisionForm> GetSessionDecision(const lib::auth::User& user, std::uint64_t decision_id) const;
  base::Result<> ExterminateSessionDecision(const lib::auth::User& user, std::uint64_t decision_id) const;
  base::Result<response::SaveDecisionResponse> SaveSessionDecisionParams(
      const lib::auth::User& user, std::uint64_t decision_id,
      const lib::commission::decisions::DecisionMetaValues& values) const;
  // The request is made from the form values; a form that does not parse is not sent.
  base::Result<response::Votes> Votes(const lib::auth::User& user, std::uint64_t procedure_id, const FormValues& form,
                                      bool all) const;
  base::Result<> SaveVotes(const lib::auth::User& user, std::uint64_t procedure_id, const FormValues& form,
                           bool all) const;

  // The browser entry: GetLotDecisions, ChangeLotDecisions, SaveLotDecisions, GetSessionMembers
  // and GetCommissionMembers, always as the signed-in user whatever the parameters carry. Any
  // other name answers {"Error": "Method not found <name>"}.
  nlohmann::json Request(const lib::auth::User& user, std::string_view method, std::string_view raw_params) const;
  static bool IsBrowserMethod(std::string_view method);

 private:
  base::Result<request::VoteListRequest> VoteRequest(const lib::auth::User& user, std::uint64_t procedure_id,
                                                     const FormValues& form, bool all) const;

  lib::rpc::client::Stub<api::Api> rpc_;
  lib::crypto::url::Scrambler ids_;
  std::shared_ptr<const services::configurator::Client> configurator_;
};

// The route-start form's closed sessions of a document, read through the client; a document
// without any lists none.
services::approval_object::InactiveSessionsFn InactiveSessions(std::shared_ptr<const Client> commission);

}  // namespace services::commission
