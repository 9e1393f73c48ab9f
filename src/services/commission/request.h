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
    using Self = SessionRequest;
    return record::Describe(TOLM_FIELD(User), TOLM_FIELD(ObjectId));
  }
};

struct SaveSessionRequest {
  static constexpr std::string_view kTypeName = "commission.SaveSessionRequest";
  lib::auth::User User;
  lib::commission::Session Session;
  bool IsValid() const { return Session.SessionID != 0 && User.UserID != 0; }
  template <class = void>
  static constexpr auto Fields() {
    using Self = SaveSessionRequest;
    return record::Describe(TOLM_FIELD(User), TOLM_FIELD(Session));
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
    using Self = SessionChangeStateRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(ObjectId).Json("i"), TOLM_FIELD(Action).Json("s"));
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
    using Self = GetDecisionParams;
    return record::Describe(TOLM_FIELD(ID).Json("i"), TOLM_FIELD(User).Json("u"));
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
    using Self = LotDataParams;
    return record::Describe(TOLM_FIELD(LotId).Json("lot_id"), TOLM_FIELD(SessionId).Json("session_id"),
                            TOLM_FIELD(ProcedureId).Json("procedure_id"), TOLM_FIELD(User));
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
    using Self = DecisionParams;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Action).Json("action"), TOLM_FIELD(LotId).Json("lot"),
                            TOLM_FIELD(Params).Json("params"), TOLM_FIELD(User));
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
    using Self = SaveDecisionParamsParams;
    return record::Describe(TOLM_FIELD(ID).Json("i"), TOLM_FIELD(User).Json("u"), TOLM_FIELD(Values));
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
    using Self = VoteListRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(ObjectId).Json("i"), TOLM_FIELD(SessionId).Json("s"),
                            TOLM_FIELD(Bucket).Json("b"), TOLM_FIELD(Entity).Json("e"), TOLM_FIELD(EntityId).Json("ei"),
                            TOLM_FIELD(All).Json("a"), TOLM_FIELD(Votes).Json("v"));
  }
};

}  // namespace services::commission::request
