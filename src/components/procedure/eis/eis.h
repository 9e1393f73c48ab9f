// The portal messages of a procedure: the purchase ("PurchaseRequest", from the procedure's and
// its lots' form values through the procedure type's mapping and fixed rules) and the protocol
// of a document container ("ProtocolRequest": the lots with the whole criteria tree and every
// offer with its scores), and the records the portal pages keep about one send. The mappers
// only read, and only the organisation of the formatting context: its procedure types, its
// units, its register.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/criteria/criteria.h"
#include "components/integration/formatter/any.h"
#include "components/integration/formatter/context.h"
#include "components/integration/formatter/values.h"
#include "components/integration/log.h"
#include "components/integration/mapping/mapping.h"
#include "components/integration/validator/validator.h"
#include "components/procedure/documents/documents.h"
#include "lib/auth/user.h"
#include "lib/procedure/entity.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"

namespace components::procedure::eis {

using integration::formatter::Any;
using integration::formatter::List;
using integration::formatter::Record;
using integration::formatter::Schema;
using integration::mapping::Mapping;
using integration::mapping::PlanErrors;

inline constexpr std::string_view kPurchaseNode = "PurchaseRequest";
inline constexpr std::string_view kProtocolNode = "ProtocolRequest";

inline constexpr std::string_view kNoMappingField = "Интеграция";
inline constexpr std::string_view kNoMapping = "Не найден мапинг для документа";
inline constexpr std::string_view kDeliveryPlaceField = "Место поставки";
inline constexpr std::string_view kNoDeliveryPlace = "Нет данных в процедуре или лоте";
inline constexpr std::string_view kNoDeliveryPlaceField = "Нет поля в процедуре или лоте (проверьте маппинг)";
inline constexpr std::string_view kNoCriteriaField = "Критерии процедуры (лота)";
inline constexpr std::string_view kNoCriteria = "Не удалось получить критерии";
inline constexpr std::string_view kNoSignDate = "Дата документа не заполнена или имеет неверный формат";

// Proposal states the offers' acceptance reads.
inline constexpr std::string_view kApproved = "state_proposal_approved";
inline constexpr std::string_view kDeclined = "state_proposal_declined";

// A mapper's answer: the message, the problems met on the way, and the failure that stopped it.
struct Mapped {
  Record message;
  PlanErrors errors;
  std::optional<base::Error> error;
};

using ReadTree = std::function<base::Result<std::vector<criteria::Criteria>>(std::uint64_t procedure_id)>;
using ReadRanks = std::function<base::Result<std::vector<criteria::CriteriaRanks>>(std::uint64_t procedure_id,
                                                                                   std::uint64_t proposal_id)>;

struct Sources {
  db::Pool pool;  // the procedure types' mappings and the lots' plan links
  // The register, units and lines; its organisation is the procedure's, whose types alone are read.
  integration::formatter::Context ctx;
  ReadTree tree;
  ReadRanks ranks;

  // The criteria read from the pool's store.
  static Sources On(db::Pool pool, integration::formatter::Context ctx);
};

// The purchase message of the procedure and its lots, in the order given. The error is set
// only when the mapping cannot be read or decoded; the message is then empty.
Mapped MapProcedure(const Schema& s, const lib::procedure::ApprovalEntity& procedure,
                    const std::vector<lib::procedure::Lot>& lots, const lib::auth::User& user, const Sources& src);

// The protocol message of the container: the lots given, each with the offers among the
// proposals given that are its own. The error is set only when the mapping cannot be read or
// parsed; the message is then empty.
Mapped MapProtocol(const Schema& s, const lib::procedure::ApprovalEntity& procedure,
                   const std::vector<lib::procedure::Lot>& lots, const std::vector<lib::procedure::Proposal>& proposals,
                   const lib::auth::User& user, const documents::DocContainer& container, const Sources& src);

// The procedure page's record of one send.
struct Procedure {
  std::uint64_t ID = 0;
  std::string Title;
  integration::PlanIntegrationMessage IntegrationMessage;
  std::string UpdateReason;
  Record Plan;
  std::uint64_t OrganizationID = 0;
  std::vector<std::uint64_t> SelectedFiles;
  integration::validator::Validators Validators;

  // Every validator on the message; their messages appended to errors as {"", text}.
  std::pair<bool, PlanErrors> Validate(std::string_view node, const Record& message, PlanErrors& errors) const {
    return integration::mapping::Validate(Validators, node, message, errors);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Procedure;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Title), TOLM_FIELD(UpdateReason).With("vezede", "update_reason"),
                            TOLM_FIELD(OrganizationID).Db("organization_id"),
                            TOLM_FIELD(SelectedFiles).With("vezede", "files"));
  }
};

// The protocol page's record of one send.
struct Protocol {
  std::uint64_t ID = 0;
  std::string Title;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string UpdateReason;
  std::int64_t ProtocolType = 0;
  Record Plan;
  std::vector<std::uint64_t> SelectedFiles;
  integration::PlanIntegrationMessage IntegrationMessage;
  integration::validator::Validators Validators;

  std::pair<bool, PlanErrors> Validate(std::string_view node, const Record& message, PlanErrors& errors) const {
    return integration::mapping::Validate(Validators, node, message, errors);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Protocol;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Title), TOLM_FIELD(OrganizationID).Db("organization_id"),
                            TOLM_FIELD(SubdivisionID), TOLM_FIELD(UpdateReason).With("vezede", "update_reason"),
                            TOLM_FIELD(ProtocolType).With("vezede", "protocol_type"),
                            TOLM_FIELD(SelectedFiles).With("vezede", "files"));
  }
};

}  // namespace components::procedure::eis
