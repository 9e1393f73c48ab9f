/*
 * Turns typed calls on the commission service into RPC requests and serves the browser's named
 * calls as well. The typed methods pack the acting user and their ids into the request struct of
 * an api entry and hand back the result or error of the call. Both vote calls first go through one
 * form parser, so a bad form stops before anything is sent. The browser entry picks a branch by
 * method name, decodes the raw parameters, acts as the signed-in user and answers JSON for
 * failures as well as results. Commission member lists come from the configurator client, not from
 * the RPC stub.
 */
#include "services/commission/client.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::commission {

namespace {

using nlohmann::json;

// The same names as the branches of Client::Request. A method added there needs its name here too,
// or IsBrowserMethod answers false for it.
constexpr std::array<std::string_view, 5> kBrowserMethods = {
    "GetLotDecisions", "ChangeLotDecisions", "SaveLotDecisions", "GetSessionMembers", "GetCommissionMembers"};

// Goes through the record text, so the page gets the keys of Fields(): the Error of a
// SaveDecisionResponse comes out as "e". json::parse throws on malformed text, so MarshalString
// has to give valid JSON.
template <class T>
json ToJson(const T& v) {
  return json::parse(record::MarshalString(v));
}

// "p" of GetCommissionMembers; the user is the signed-in one.
struct CommissionMembersParams {
  std::uint64_t CommissionID = 0;
  template <class = void>
  static constexpr auto Fields() {
    using Self = CommissionMembersParams;
    // The page's {"c": 12} asks for the members of commission 12.
    return record::Describe(TOLM_FIELD(CommissionID).Json("c"));
  }
};

// A refusal of the state or of an agenda change keeps its text; any other failure (decoder,
// transport, database texts) is logged and told plainly.
std::string BrowserText(std::string_view method, const base::Error& e) {
  // The wording is compared literally: if the service changed this text, the error would fall
  // through to the log line and the plain message.
  if (e.Is(base::Code::kForbidden) || e.Is(base::Code::kConflict) || e.Text() == "Wrong params sent") return e.Text();
  logger::Print(fmt::format("RPC {} error: {}", method, e.Text()));
  return std::string(kBrowserFailed);
}

// {"Error", "Result"} of the member lists.
json Members(std::string_view method, const base::Result<std::vector<lib::commission::Member>>& members) {
  // Result is null whenever Error is set, so the page should look at Error first.
  if (!members) return {{"Error", BrowserText(method, members.error())}, {"Result", nullptr}};
  return {{"Error", ""}, {"Result", ToJson(*members)}};
}

}  // namespace

// Tells only whether the session was made. Its id is not returned; GetCurrentSession gives it
// afterwards.
base::Result<> Client::AddSession(const lib::auth::User& user, std::uint64_t procedure_id) const {
  return rpc_.Call<api::AddSession>({.User = user, .ObjectId = procedure_id});
}

// The server accepts the start, stop and cancel actions; another name is refused there, even one
// the user has the right to.
base::Result<> Client::CurrentSessionAction(const lib::auth::User& user, std::uint64_t procedure_id,
                                            std::string_view action) const {
  return rpc_.Call<api::CurrentSessionAction>({.User = user, .ObjectId = procedure_id, .Action = std::string(action)});
}

// The server takes the place, form, dates and CommissionID from the session and loads the members
// itself. Member flags sent here have no effect; they go through SaveMembers.
base::Result<> Client::SaveSession(const lib::auth::User& user, const lib::commission::Session& session) const {
  return rpc_.Call<api::SaveSession>({.User = user, .Session = session});
}

// Takes a whole session, but the server reads just its SessionID and, for each member, the ID with
// the three per-session flags.
base::Result<> Client::SaveMembers(const lib::auth::User& user, const lib::commission::Session& session) const {
  return rpc_.Call<api::SaveMembers>({.User = user, .Session = session});
}

// A procedure without an active session gives an error, not an empty session.
base::Result<lib::commission::Session> Client::GetCurrentSession(const lib::auth::User& user,
                                                                 std::uint64_t procedure_id) const {
  return rpc_.Call<api::GetCurrentSession>({.User = user, .ObjectId = procedure_id});
}

base::Result<lib::commission::Session> Client::GetSessionById(const lib::auth::User& user,
                                                              std::uint64_t session_id) const {
  return rpc_.Call<api::GetSessionById>({.User = user, .ObjectId = session_id});
}

// Newest session first, and at most 1000 of them; the server sets both the order and the cap.
base::Result<std::vector<lib::commission::Session>> Client::GetInactiveSessions(const lib::auth::User& user,
                                                                                std::uint64_t procedure_id) const {
  return rpc_.Call<api::GetInactiveSessions>({.User = user, .ObjectId = procedure_id});
}

base::Result<std::vector<response::InvolvedEntity>> Client::GetInvolvedEntities(const lib::auth::User& user,
                                                                                std::uint64_t session_id) const {
  return rpc_.Call<api::GetInvolvedEntities>({.User = user, .ObjectId = session_id});
}

base::Result<response::SessionContext> Client::GetSessionContext(const lib::auth::User& user,
                                                                 std::uint64_t session_id) const {
  return rpc_.Call<api::GetSessionContext>({.User = user, .ObjectId = session_id});
}

// Gives the members as stored in the session, with their per-session flags, while the
// configurator's list knows the commission alone.
base::Result<std::vector<lib::commission::Member>> Client::GetSessionMembers(const lib::auth::User& user,
                                                                             std::uint64_t session_id) const {
  return rpc_.Call<api::GetSessionMembers>({.ID = session_id, .User = user});
}

base::Result<response::DecisionForm> Client::GetSessionDecision(const lib::auth::User& user,
                                                                std::uint64_t decision_id) const {
  return rpc_.Call<api::GetSessionDecision>({.ID = decision_id, .User = user});
}

base::Result<> Client::ExterminateSessionDecision(const lib::auth::User& user, std::uint64_t decision_id) const {
  return rpc_.Call<api::ExterminateSessionDecision>({.ID = decision_id, .User = user});
}

base::Result<response::SaveDecisionResponse> Client::SaveSessionDecisionParams(
    const lib::auth::User& user, std::uint64_t decision_id,
    const lib::commission::decisions::DecisionMetaValues& values) const {
  return rpc_.Call<api::SaveDecisionParams>({.ID = decision_id, .User = user, .Values = values});
}

// Shared by Votes and SaveVotes, so reading and saving understand the page's form alike. The user,
// the procedure and All come from the caller's arguments; ids_ is there for the scrambled session
// id.
base::Result<request::VoteListRequest> Client::VoteRequest(const lib::auth::User& user, std::uint64_t procedure_id,
                                                           const FormValues& form, bool all) const {
  request::VoteListRequest r{.User = user, .ObjectId = procedure_id, .All = all};
  if (auto parsed = r.ParseForm(form, ids_); !parsed) return std::unexpected(parsed.error());
  return r;
}

base::Result<response::Votes> Client::Votes(const lib::auth::User& user, std::uint64_t procedure_id,
                                            const FormValues& form, bool all) const {
  auto r = VoteRequest(user, procedure_id, form, all);
  if (!r) return std::unexpected(r.error());
  return rpc_.Call<api::Votes>(*r);
}

base::Result<> Client::SaveVotes(const lib::auth::User& user, std::uint64_t procedure_id, const FormValues& form,
                                 bool all) const {
  auto r = VoteRequest(user, procedure_id, form, all);
  if (!r) return std::unexpected(r.error());
  return rpc_.Call<api::SaveVotes>(*r);
}

// The returned function holds its own share of the client and stays usable after the caller drops
// its pointer. The document's id is passed on as the procedure id, and of each session only the id
// and the start date are kept.
services::approval_object::InactiveSessionsFn InactiveSessions(std::shared_ptr<const Client> commission) {
  return [commission = std::move(commission)](
             const lib::auth::User& user,
             std::uint64_t document) -> base::Result<std::vector<services::approval_object::CommissionSession>> {
    auto sessions = commission->GetInactiveSessions(user, document);
    if (!sessions) return std::unexpected(sessions.error());
    std::vector<services::approval_object::CommissionSession> out;
    for (const auto& s : *sessions) out.push_back({.ID = s.SessionID, .DateStart = s.DateStart});
    return out;
  };
}

// An exact, case-sensitive match of the name; the parameters are not looked at.
bool Client::IsBrowserMethod(std::string_view method) {
  for (auto m : kBrowserMethods)
    if (m == method) return true;
  return false;
}

json Client::Request(const lib::auth::User& user, std::string_view method, std::string_view raw_params) const {
  const auto unmarshal = [&](auto& params) {
    // The decoder's details go to the log, and the page gets one fixed text.
    if (auto decoded = record::Unmarshal(raw_params, params); !decoded) {
      logger::Print("RPC unmarshal params error: " + decoded.error().Text());
      return base::Result<>(std::unexpected(base::Error(base::Code::kInvalid, "Wrong params sent")));
    }
    return base::Result<>();
  };
  if (method == "GetLotDecisions") {
    request::LotDataParams p;
    // nlohmann::json turns a brace list of pairs that start with a string into an object, so this
    // is {"Error": text} even with a single pair.
    if (auto ok = unmarshal(p); !ok) return {{"Error", ok.error().Text()}};
    // Has to follow the decoding: LotDataParams describes a User field, so a user in the sent JSON
    // would replace one set earlier.
    p.User = user;
    auto data = rpc_.Call<api::SessionData>(p);
    if (!data) return {{"Error", BrowserText("SessionData", data.error())}};
    return ToJson(*data);
  }
  if (method == "ChangeLotDecisions" || method == "SaveLotDecisions") {
    request::DecisionParams p;
    // This branch reports failures inside SaveDecisionResponse, not under "Error", so the page
    // reads one shape for a refusal and a success.
    if (auto ok = unmarshal(p); !ok) return ToJson(response::SaveDecisionResponse{.Error = ok.error().Text()});
    p.User = user;
    const bool save = method == "SaveLotDecisions";
    auto answer = save ? rpc_.Call<api::SaveLotDecisions>(p) : rpc_.Call<api::ChangeLotDecision>(p);
    if (!answer) {
      // Only the agenda's index refuses a save as a conflict: the decision is there already.
      if (save && answer.error().Is(base::Code::kConflict))
        return ToJson(response::SaveDecisionResponse{.Error = std::string(kDuplicateMessage)});
      // A conflict of ChangeLotDecisions keeps the service's own text here; for a save that code
      // was answered above.
      return ToJson(response::SaveDecisionResponse{.Error = BrowserText(method, answer.error())});
    }
    return ToJson(*answer);
  }
  if (method == "GetSessionMembers") {
    request::GetDecisionParams p;
    if (auto ok = unmarshal(p); !ok) return {{"Error", ok.error().Text()}, {"Result", nullptr}};
    // The user decoded into p is ignored; the signed-in one goes into the call.
    return Members("GetSessionMembers", GetSessionMembers(user, p.ID));
  }
  if (method == "GetCommissionMembers") {
    CommissionMembersParams p;
    if (auto ok = unmarshal(p); !ok) return {{"Error", ok.error().Text()}, {"Result", nullptr}};
    // The constructor lets the configurator be null. BrowserText does not pass kUnavailable
    // through, so this text ends up in the log and the page gets kBrowserFailed.
    if (!configurator_)
      return Members("ListCommissionMembers",
                     base::Fail(base::Code::kUnavailable, "the configurator is not available"));
    return Members("ListCommissionMembers", configurator_->ListCommissionMembers(user, p.CommissionID));
  }
  logger::Print("Method not found " + logger::Field(method));
  // Echoes at most 100 bytes of the name, so a name of 250 bytes comes back as its first 100.
  return {{"Error", fmt::format("Method not found {}", method.substr(0, 100))}};
}

}  // namespace services::commission
