// The portal messages of a contract ("ContractRequest") and of a closing document
// ("ContractPerformanceRequest"), keyed by the schema's field names, and the records the
// contract pages keep about one send. The mappers only read, and only the document's own
// organisation: its contract types, its units, its register.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/integration/formatter/any.h"
#include "components/integration/formatter/context.h"
#include "components/integration/formatter/values.h"
#include "components/integration/log.h"
#include "components/integration/mapping/mapping.h"
#include "components/integration/validator/validator.h"
#include "lib/auth/user.h"
#include "lib/contract/contract.h"
#include "lib/procedure/entity.h"
#include "lib/procedure/values.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"

namespace components::integration::eis {

using formatter::Record;
using formatter::Schema;
using mapping::PlanErrors;

inline constexpr std::string_view kContractNode = "ContractRequest";
inline constexpr std::string_view kClDocNode = "ContractPerformanceRequest";

// Aliases of the closing-document form read for the payment record.
inline constexpr std::string_view kPaymentDateAlias = "t6DPeSgIBPCJfNDqew6j";
inline constexpr std::string_view kPaymentPriceAlias = "8oCVFQAxk4URyI9X0ZcM";
inline constexpr std::string_view kPaymentCurrencyAlias = "ucnoyyEroDz6C9SUXwdR";
inline constexpr std::string_view kPaymentPrepaidAlias = "9P3fVlX5urQGUxAugg8M";

// A mapper's answer: the message, the problems met on the way, and the failure that stopped
// it (the message then as far as it got: empty).
struct Mapped {
  Record message;
  PlanErrors errors;
  std::optional<base::Error> error;
};

// The procedure's form values, read on the user's behalf (GetObject of the procedure client).
using ReadProcedure =
    std::function<base::Result<lib::procedure::EntityValues>(std::uint64_t procedure_id, std::uint64_t user_id)>;

struct Sources {
  db::Pool pool;
  ReadProcedure procedure;
  // The register, units and lines; its organisation is taken from the contract.
  formatter::Context ctx;
};

Mapped MapContract(const Schema& s, const lib::contract::Contract& contract, const lib::procedure::Lot& lot,
                   const lib::auth::User& user, const Sources& src);
Mapped MapContractClDoc(const Schema& s, const lib::contract::Contract& contract, lib::contract::ClDocs doc,
                        const lib::auth::User& user, const Sources& src);

// The contract page's record of one send.
struct Contract {
  std::uint64_t ID = 0;
  std::string Title;
  PlanIntegrationMessage IntegrationMessage;
  std::string UpdateReason;
  Record Plan;
  std::uint64_t OrganizationID = 0;
  std::vector<std::uint64_t> SelectedFiles;
  std::uint64_t NewOldContract = 0;
  bool Prolongation = false;
  std::uint64_t DocumentId = 0;
  validator::Validators Validators;

  // Every validator on the message; their messages appended to errors as {"", text}.
  std::pair<bool, PlanErrors> Validate(std::string_view node, const Record& message, PlanErrors& errors) const {
    return mapping::Validate(Validators, node, message, errors);
  }

  // The posted fields, named by the tag "vezede".
  template <class = void>
  static constexpr auto Fields() {
    using Self = Contract;
    return record::Describe(
        TOLM_FIELD(ID), TOLM_FIELD(OrganizationID), TOLM_FIELD(UpdateReason).With("vezede", "update_reason"),
        TOLM_FIELD(SelectedFiles).With("vezede", "files"), TOLM_FIELD(NewOldContract).With("vezede", "n_o_contract"),
        TOLM_FIELD(Prolongation).With("vezede", "prolongation"), TOLM_FIELD(DocumentId).With("vezede", "doc_id"));
  }
};

// The closing-document page's record of one send; closing documents are not validated.
struct ContractClDoc {
  std::uint64_t ID = 0;
  std::uint64_t ContractID = 0;
  PlanIntegrationMessage IntegrationMessage;
  std::string UpdateReason;
  Record Plan;
  std::uint64_t OrganizationID = 0;
  std::vector<std::uint64_t> SelectedFiles;
  bool HasPenalty = false;
  std::string PenaltyInfo;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ContractClDoc;
    return record::Describe(
        TOLM_FIELD(ID), TOLM_FIELD(ContractID), TOLM_FIELD(OrganizationID),
        TOLM_FIELD(UpdateReason).With("vezede", "update_reason"), TOLM_FIELD(SelectedFiles).With("vezede", "files"),
        TOLM_FIELD(HasPenalty).With("vezede", "HasPenalty"), TOLM_FIELD(PenaltyInfo).With("vezede", "PenaltyInfo"));
  }
};

}  // namespace components::integration::eis
