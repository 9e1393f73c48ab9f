// Params of the commission service's methods. Every request carries the acting user.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/commission/decisions/decisions.h"
#include "lib/commission/session.h"
#include "lib/crypto/url/url.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace services::commission::request {

// ObjectId is a procedure (AddSession, GetCurrentSession, GetInactiveSessions) or a session
// (GetSessionById, GetSessionContext, GetInvolvedEntities).
struct SessionRequest {
  static constexpr std::string_view kTypeName = "commission.SessionRequest";
  lib::auth::User User;
  std::uint64_t ObjectId = 0;
  bool IsValid() const { return ObjectId != 0 && User.UserID != 0; }
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("User", &SessionRequest::User), F("ObjectId", &SessionRequest::ObjectId));
  }
};

struct SaveSessionRequest {
  static constexpr std::string_view kTypeName = "commission.SaveSessionRequest";
  lib::auth::User User;
  lib::commission::Session Session;
  bool IsValid() const { return Session.SessionID != 0 && User.UserID != 0; }
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("User", &SaveSessionRequest::User), F("Session", &SaveSessionRequest::Session));
  }
};

struct SessionChangeStateRequest {
  static constexpr std::string_view kTypeName = "commission.SessionChangeStateRequest";
  lib::auth::User User;
  std::uint64_t ObjectId = 0;  // the procedure
  std::string Action;
  bool IsValid() const { return ObjectId != 0 && User.UserID != 0; }
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("User", &SessionChangeStateRequest::User).Json("u"),
                            F("ObjectId", &SessionChangeStateRequest::ObjectId).Json("i"),
                            F("Action", &SessionChangeStateRequest::Action).Json("s"));
  }
};

// ID is a session (GetSessionMembers) or a session decision.
struct GetDecisionParams {
  static constexpr std::string_view kTypeName = "commission.GetDecisionParams";
  std::uint64_t ID = 0;
  lib::auth::User User;
  bool IsValid() const { return ID != 0 && User.UserID != 0; }
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("ID", &GetDecisionParams::ID).Json("i"), F("User", &GetDecisionParams::User).Json("u"));
  }
};

// The agenda view of one lot; the ids scrambled as in addresses.
struct LotDataParams {
  static constexpr std::string_view kTypeName = "commission.LotDataParams";
  std::string LotId;
  std::string SessionId;
  std::string ProcedureId;
  lib::auth::User User;
  bool IsValid() const { return !LotId.empty() && User.UserID != 0; }
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("LotId", &LotDataParams::LotId).Json("lot_id"), F("SessionId", &LotDataParams::SessionId).Json("session_id"),
        F("ProcedureId", &LotDataParams::ProcedureId).Json("procedure_id"), F("User", &LotDataParams::User));
  }
};

// A drop-down option the page sends back: Action is the decision kind, Params what the option
// carried ("session_id", "procedure_id", "entity", "entity_id", "id").
struct DecisionParams {
  static constexpr std::string_view kTypeName = "commission.DecisionParams";
  std::uint64_t ID = 0;
  std::uint64_t Action = 0;
  std::string LotId;
  std::map<std::string, nlohmann::json> Params;
  lib::auth::User User;
  bool IsValid() const {
    auto s = Params.find("session_id");
    return User.UserID != 0 && s != Params.end() && !s->second.is_null();
  }
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("ID", &DecisionParams::ID), F("Action", &DecisionParams::Action).Json("action"),
                            F("LotId", &DecisionParams::LotId).Json("lot"),
                            F("Params", &DecisionParams::Params).Json("params"), F("User", &DecisionParams::User));
  }
};

struct SaveDecisionParamsParams {
  static constexpr std::string_view kTypeName = "commission.SaveDecisionParamsParams";
  std::uint64_t ID = 0;
  lib::auth::User User;
  lib::commission::decisions::DecisionMetaValues Values;
  bool IsValid() const { return ID != 0 && User.UserID != 0; }
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("ID", &SaveDecisionParamsParams::ID).Json("i"),
                            F("User", &SaveDecisionParamsParams::User).Json("u"),
                            F("Values", &SaveDecisionParamsParams::Values));
  }
};

// One bucket of one lot or proposal: its votes to read or the entries to save.
struct VoteListRequest {
  static constexpr std::string_view kTypeName = "commission.VoteListRequest";
  lib::auth::User User;
  std::uint64_t ObjectId = 0;  // the procedure
  std::uint64_t SessionId = 0;
  std::uint64_t Bucket = 0;
  std::string Entity;
  std::uint64_t EntityId = 0;
  bool All = false;  // the caller sees and casts the votes of every member present
  std::map<std::string, std::string> Votes;

  bool IsValid() const {
    return User.UserID != 0 && ObjectId != 0 && SessionId != 0 && Bucket != 0 && EntityId != 0 && !Entity.empty();
  }
  // The page's form values: "bucket", "entity_id" (decimal), "entity", "session_id" (scrambled)
  // and every "vote_..." entry; a name with other than one value fails with "Wrong params sent".
  base::Result<> ParseForm(const std::map<std::string, std::vector<std::string>>& form,
                           const lib::crypto::url::Scrambler& ids);

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("User", &VoteListRequest::User).Json("u"), F("ObjectId", &VoteListRequest::ObjectId).Json("i"),
        F("SessionId", &VoteListRequest::SessionId).Json("s"), F("Bucket", &VoteListRequest::Bucket).Json("b"),
        F("Entity", &VoteListRequest::Entity).Json("e"), F("EntityId", &VoteListRequest::EntityId).Json("ei"),
        F("All", &VoteListRequest::All).Json("a"), F("Votes", &VoteListRequest::Votes).Json("v"));
  }
};

}  // namespace services::commission::request
