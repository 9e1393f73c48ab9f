// The procedure back end's clients: procedures, lots and proposals kept by the outside back
// end, reached through the envelope of lib::backend (procedure family, data under
// "Result"."Result"). The procedure client is the document client of "procedure", "lots" and
// "proposal" (each reads a procedure); LotClient of "procedure_lot"; ProposalClient of
// "procedure_proposal".
#pragma once

#include <any>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/auth/user.h"
#include "lib/backend/envelope.h"
#include "lib/crypto/url/url.h"
#include "lib/procedure/entity.h"
#include "lib/procedure/meta/element/element.h"
#include "platform/base/error.h"
#include "platform/record/json.h"
#include "platform/record/record.h"

namespace services::procedure {

// One state of a list of "getAllStates".
struct StateItem {
  std::uint64_t Id = 0;
  std::string Alias;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = StateItem;
    return record::Describe(TOLM_FIELD(Id), TOLM_FIELD(Alias), TOLM_FIELD(Name));
  }
};
TOLM_RECORD_JSON(StateItem);

struct AllStates {
  std::vector<StateItem> ProcedureStates;
  std::vector<StateItem> ProposalStates;
  std::vector<StateItem> LotStates;

  template <class = void>
  static constexpr auto Fields() {
    using Self = AllStates;
    return record::Describe(TOLM_FIELD(ProcedureStates), TOLM_FIELD(ProposalStates), TOLM_FIELD(LotStates));
  }
};
TOLM_RECORD_JSON(AllStates);

// The verdict of "checkApprovalConditions": the texts of the failed conditions.
struct ConditionsCheck {
  std::vector<std::string> Errors;
  bool Passed = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ConditionsCheck;
    return record::Describe(TOLM_FIELD(Errors), TOLM_FIELD(Passed));
  }
};
TOLM_RECORD_JSON(ConditionsCheck);

// The back end's proposal id for a trading-platform id.
struct SbAstPair {
  std::uint64_t Id = 0;
  std::uint64_t SbAstId = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SbAstPair;
    return record::Describe(TOLM_FIELD(Id), TOLM_FIELD(SbAstId));
  }
};
TOLM_RECORD_JSON(SbAstPair);

// What the three clients share: the transport, the id scrambler and the positional calls.
class Backend {
 public:
  Backend(std::shared_ptr<const lib::backend::Transport> transport, lib::crypto::url::Scrambler ids)
      : transport_(std::move(transport)), ids_(std::move(ids)) {}

  // The data of the call; on failure the log line and the error are written first.
  base::Result<nlohmann::json> Call(std::string_view method, const std::string& params,
                                    std::string_view log_line) const;
  std::string Scramble(std::uint64_t id) const { return ids_.EncryptURLUint(id); }

  // A lot by its id (getLotById): "NOT_FOUND" when none comes back.
  base::Result<lib::procedure::Lot> GetLotByID(std::string_view lot_id, std::uint64_t user_id) const;

 private:
  std::shared_ptr<const lib::backend::Transport> transport_;
  lib::crypto::url::Scrambler ids_;
};

class Client {
 public:
  explicit Client(std::shared_ptr<const Backend> backend) : backend_(std::move(backend)) {}

  // The procedure; flags are ignored. "NOT_FOUND" when it has no "procedure_id".
  base::Result<lib::procedure::ApprovalEntity> GetObject(std::uint64_t id, std::uint64_t user_id,
                                                         std::initializer_list<bool> flags = {}) const;
  base::Result<AllStates> GetAllStates() const;
  base::Result<std::vector<lib::procedure::Lot>> GetLotList(std::uint64_t procedure_id, std::uint64_t user_id) const;
  // Sends the procedure before the lot, although it takes them the other way round.
  base::Result<lib::procedure::Lot> GetLot(std::string_view lot_id, std::string_view procedure_id,
                                           std::uint64_t user_id) const;
  base::Result<lib::procedure::Lot> GetLotByID(std::string_view lot_id, std::uint64_t user_id) const {
    return backend_->GetLotByID(lot_id, user_id);
  }
  base::Result<std::vector<lib::procedure::Proposal>> GetLotProposals(std::string_view lot_id,
                                                                      std::string_view procedure_id,
                                                                      std::uint64_t user_id) const;
  base::Result<std::vector<lib::procedure::Proposal>> GetProcedureProposals(std::uint64_t procedure_id,
                                                                            std::uint64_t user_id) const;
  // None, and no error, when the back end answers no proposal.
  base::Result<std::optional<lib::procedure::Proposal>> GetProcedureProposal(std::uint64_t procedure_id,
                                                                             std::uint64_t proposal_id,
                                                                             std::uint64_t user_id) const;
  base::Result<nlohmann::json> ApproveProposal(std::uint64_t procedure_id, std::uint64_t proposal_id,
                                               const lib::auth::User& user) const;
  base::Result<nlohmann::json> DeclineProposal(std::uint64_t procedure_id, std::uint64_t proposal_id,
                                               const lib::auth::User& user) const;
  base::Result<nlohmann::json> UnblockObject(std::uint64_t procedure_id, const lib::auth::User& user) const;
  base::Result<std::map<std::string, std::string>> ListWfConditions() const;
  // A reply with "error" is an error, whatever data it carries beside it.
  base::Result<ConditionsCheck> CheckApprovalConditions(std::uint64_t route_id, std::uint64_t object_id,
                                                        const lib::auth::User& user) const;
  // Moves the procedure by the business event `e` holds; anything else is refused unsent.
  base::Result<> MoveObjectState(const std::any& e, std::uint64_t id) const;

 private:
  base::Result<nlohmann::json> UpdateProposal(std::uint64_t procedure_id, std::uint64_t proposal_id,
                                              const lib::auth::User& user, std::string_view action) const;

  std::shared_ptr<const Backend> backend_;
};

class LotClient {
 public:
  explicit LotClient(std::shared_ptr<const Backend> backend) : backend_(std::move(backend)) {}

  base::Result<lib::procedure::Lot> GetLotByID(std::string_view lot_id, std::uint64_t user_id) const {
    return backend_->GetLotByID(lot_id, user_id);
  }
  // The lot as a document; flags are ignored. "NOT_FOUND" when its id is 0.
  base::Result<lib::procedure::ApprovalEntity> GetObject(std::uint64_t id, std::uint64_t user_id,
                                                         std::initializer_list<bool> flags = {}) const;
  // Reads the lot for the event's user, then asks the move; an event without a user is refused.
  base::Result<> MoveObjectState(const std::any& e, std::uint64_t id) const;

 private:
  std::shared_ptr<const Backend> backend_;
};

class ProposalClient {
 public:
  explicit ProposalClient(std::shared_ptr<const Backend> backend) : backend_(std::move(backend)) {}

  // None, and no error, when the back end answers no proposal.
  base::Result<std::optional<lib::procedure::Proposal>> GetProcedureProposal(std::string_view proposal_id,
                                                                             std::uint64_t user_id) const;
  // Lot id, procedure id and the proposal's form; "NOT_FOUND" when absent or its id is 0.
  base::Result<lib::procedure::ApprovalEntity> GetObject(std::uint64_t id, std::uint64_t user_id,
                                                         std::initializer_list<bool> flags = {}) const;
  // Proposals are not moved through the back end: nothing is sent.
  base::Result<> MoveObjectState(const std::any& e, std::uint64_t id) const;
  base::Result<std::vector<SbAstPair>> UpsertProposalBySbAST(const std::vector<lib::procedure::Proposal>& proposals,
                                                             const lib::auth::User& user) const;

 private:
  std::shared_ptr<const Backend> backend_;
};

// The field library's lot reader: lot and procedure ids as plain decimal text, scrambled here
// for the back end; the lot with the user's rights on it.
lib::procedure::meta::element::LotLoader LotReader(std::shared_ptr<const Client> procedures,
                                                   lib::crypto::url::Scrambler ids);

}  // namespace services::procedure
