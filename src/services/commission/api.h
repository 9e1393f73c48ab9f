// The methods of the commission service, shared by its server and its client.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/commission/session.h"
#include "lib/rpc/method.h"
#include "lib/rpc/protocol.h"
#include "services/commission/request.h"
#include "services/commission/response.h"

namespace services::commission::api {

using lib::rpc::Method;
using lib::rpc::NoResult;
namespace rq = services::commission::request;
namespace rs = services::commission::response;

// Each type here ties a method's name to its parameters and its result, and adds no members of its
// own. A new one must also be listed in Api below to become part of the service.
struct GetSessionDecision : Method<"GetSessionDecision", rq::GetDecisionParams, rs::DecisionForm> {};
struct ExterminateSessionDecision : Method<"ExterminateSessionDecision", rq::GetDecisionParams, NoResult> {};
// Shares its parameters with SaveLotDecisions, but the keys differ: this one reads "id" and
// "procedure_id", the other "session_id", "procedure_id", "entity" and "entity_id".
struct ChangeLotDecision : Method<"ChangeLotDecision", rq::DecisionParams, rs::SaveDecisionResponse> {};
// Fills in a decision that already exists; SaveLotDecisions is the one that creates it.
struct SaveDecisionParams : Method<"SaveDecisionParams", rq::SaveDecisionParamsParams, rs::SaveDecisionResponse> {};
struct SaveLotDecisions : Method<"SaveLotDecisions", rq::DecisionParams, rs::SaveDecisionResponse> {};
// The list begins with the lot itself, followed by one entry for each of its proposals.
struct SessionData : Method<"SessionData", rq::LotDataParams, std::vector<rs::LotDecision>> {};
struct Votes : Method<"Votes", rq::VoteListRequest, rs::Votes> {};
struct SaveVotes : Method<"SaveVotes", rq::VoteListRequest, NoResult> {};
// SessionRequest serves the methods from here to GetInactiveSessions, so a change made to it for
// one of them reaches the others.
struct GetSessionContext : Method<"GetSessionContext", rq::SessionRequest, rs::SessionContext> {};
struct GetInvolvedEntities : Method<"GetInvolvedEntities", rq::SessionRequest, std::vector<rs::InvolvedEntity>> {};
struct AddSession : Method<"AddSession", rq::SessionRequest, NoResult> {};
struct GetSessionById : Method<"GetSessionById", rq::SessionRequest, lib::commission::Session> {};
struct GetCurrentSession : Method<"GetCurrentSession", rq::SessionRequest, lib::commission::Session> {};
struct GetInactiveSessions : Method<"GetInactiveSessions", rq::SessionRequest, std::vector<lib::commission::Session>> {
};
struct SaveSession : Method<"SaveSession", rq::SaveSessionRequest, NoResult> {};
struct SaveMembers : Method<"SaveMembers", rq::SaveSessionRequest, NoResult> {};
struct CurrentSessionAction : Method<"CurrentSessionAction", rq::SessionChangeStateRequest, NoResult> {};
// Reuses the parameters of the decision methods, so a change to GetDecisionParams touches this
// method too.
struct GetSessionMembers : Method<"GetSessionMembers", rq::GetDecisionParams, std::vector<lib::commission::Member>> {};

using Api = lib::rpc::Service<"commission", GetSessionDecision, ExterminateSessionDecision, ChangeLotDecision,
                              SaveDecisionParams, SaveLotDecisions, SessionData, Votes, SaveVotes, GetSessionContext,
                              GetInvolvedEntities, AddSession, GetSessionById, GetCurrentSession, GetInactiveSessions,
                              SaveSession, SaveMembers, CurrentSessionAction, GetSessionMembers>;

}  // namespace services::commission::api
