// The service "commission": a procedure's commission sessions with the commission frozen into
// them, the members present and the quorum, the agenda decisions, the votes and the protocol
// context. Every session, decision and vote it reads or changes is one of the acting user's
// organisation; changes of a session are moved by its state's actions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "lib/business_events/business_events.h"
#include "lib/commission/decisions/decisions.h"
#include "lib/commission/session.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/commission/api.h"
#include "services/configurator/client.h"
#include "services/elements/client.h"
#include "services/procedure/client.h"

namespace services::commission {

// The service's refusals.
inline constexpr std::string_view kCannotCreate = "Couldn't create new session";
inline constexpr std::string_view kCannotAct = "Cannot act like that during this state!";
inline constexpr std::string_view kUnknownHandler = "Unknown handler!";
inline constexpr std::string_view kWrongParams = "Wrong params sent";
inline constexpr std::string_view kNotReady = "Заседание не готово к началу";
inline constexpr std::string_view kDuplicateDecision =
    "duplicate key value violates unique constraint \"idx_session_proc_ent\"";

struct Handles {
  db::Pool pool;
  lib::crypto::url::Scrambler ids;
  std::shared_ptr<const services::procedure::Client> procedures;
  std::shared_ptr<const services::configurator::Client> configurator;
  std::shared_ptr<const services::elements::Client> elements;   // null: library contexts stay
  std::optional<lib::business_events::Firer> commission_firer;  // "commission-session-events"
  std::optional<lib::business_events::Firer> firer;             // "business-events"; held, never fired
};

class Server {
 public:
  explicit Server(Handles h) : h_(std::move(h)), log_(h_.pool) {}

  // Sessions, members and state moves.
  base::Result<lib::rpc::NoResult> AddSession(const request::SessionRequest& p) const;
  base::Result<lib::commission::Session> GetSessionById(const request::SessionRequest& p) const;
  base::Result<lib::commission::Session> GetCurrentSession(const request::SessionRequest& p) const;
  base::Result<std::vector<lib::commission::Session>> GetInactiveSessions(const request::SessionRequest& p) const;
  base::Result<lib::rpc::NoResult> SaveSession(const request::SaveSessionRequest& p) const;
  base::Result<lib::rpc::NoResult> SaveMembers(const request::SaveSessionRequest& p) const;
  base::Result<lib::rpc::NoResult> CurrentSessionAction(const request::SessionChangeStateRequest& p) const;
  base::Result<std::vector<lib::commission::Member>> GetSessionMembers(const request::GetDecisionParams& p) const;

  // The agenda.
  base::Result<std::vector<response::LotDecision>> SessionData(const request::LotDataParams& p) const;
  base::Result<response::SaveDecisionResponse> ChangeLotDecision(const request::DecisionParams& p) const;
  base::Result<response::SaveDecisionResponse> SaveLotDecisions(const request::DecisionParams& p) const;
  base::Result<response::DecisionForm> GetSessionDecision(const request::GetDecisionParams& p) const;
  base::Result<response::SaveDecisionResponse> SaveDecisionParams(const request::SaveDecisionParamsParams& p) const;
  base::Result<lib::rpc::NoResult> ExterminateSessionDecision(const request::GetDecisionParams& p) const;

  // Votes and the protocol context.
  base::Result<response::Votes> Votes(const request::VoteListRequest& p) const;
  base::Result<lib::rpc::NoResult> SaveVotes(const request::VoteListRequest& p) const;
  base::Result<response::SessionContext> GetSessionContext(const request::SessionRequest& p) const;
  base::Result<std::vector<response::InvolvedEntity>> GetInvolvedEntities(const request::SessionRequest& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  db::Pool Db() const { return h_.pool; }
  // The procedure as its back end gives it to the user.
  base::Result<lib::procedure::ApprovalEntity> Procedure(const lib::auth::User& user, std::uint64_t id) const;
  // The decision with its session, both of the user's organisation, the procedure read for
  // the user; the decision's changes need edit_process.
  struct DecisionContext {
    lib::commission::decisions::SessionDecision decision;
    lib::commission::Session session;
    lib::procedure::ApprovalEntity procedure;
  };
  base::Result<DecisionContext> EditableDecision(const lib::auth::User& user, std::uint64_t decision_id) const;
  // Fires the move's event and writes its log entry; called after the commit.
  void Announce(const lib::auth::User& user, const lib::commission::Session& s, std::string_view event,
                std::string_view comment) const;

  Handles h_;
  mutable components::event_log::Store log_;
};

// The library fields of the user's organisation by id.
using LibraryFields = std::function<base::Result<lib::commission::decisions::Elements>(std::uint64_t field)>;
// Every user-classifier element (kind 1000) of a decision's form takes the loader context of
// the library field its context names (the last one found); without one it keeps its own.
void TakeLibraryContexts(lib::commission::decisions::Elements& form, const LibraryFields& fields);

// Reads one session row; "sql: no rows in result set" when none matches.
base::Result<lib::commission::Session> ReadSession(db::Conn& conn, std::string_view where, const db::Params& args);
// The check list of the session after a change of its data, members or agenda.
base::Result<> UpdateCheckList(db::Conn& conn, std::uint64_t session_id);

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::commission
