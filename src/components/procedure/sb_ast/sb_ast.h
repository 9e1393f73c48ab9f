// The trading platform's messages of a procedure: the purchase ("SBPurchase", built from the
// procedure's and its lots' form values through the procedure type's mapping) and the generic
// protocol of a document container ("SBGenericProtocol": a fixed head, then the lots and their
// proposals by the protocol's kind), and the records the platform pages keep about one send.
// The mappers only read: the procedure type's mapping of the user's organisation, the lots'
// specification lines, the proposals and the commission's decisions.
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
#include "components/procedure/documents/documents.h"
#include "lib/auth/user.h"
#include "lib/commission/decisions/decisions.h"
#include "lib/procedure/entity.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"

namespace components::procedure::sb_ast {

using integration::formatter::Any;
using integration::formatter::List;
using integration::formatter::Record;
using integration::formatter::Schema;
using integration::mapping::PlanErrors;

// The records the mappers fill; the required-field check runs on them.
inline constexpr std::string_view kPurchaseNode = "Purchase";
inline constexpr std::string_view kProtocolNode = "GenericProtocol";
// The key of the procedure type's mapping under its "integration" settings.
inline constexpr std::string_view kMappingKey = "procedure_sb";

// Form aliases the protocol reads.
inline constexpr std::string_view kLotNumberAlias = "lot_number";
inline constexpr std::string_view kLotSubjectAlias = "tender_object";
inline constexpr std::string_view kProposalNumberAlias = "q52TCw6yP1E5k5sZyVX7";
inline constexpr std::string_view kLastBidAtAlias = "CZSrvFDewX7RM1wXjI7Z";
inline constexpr std::string_view kLastBidPriceAlias = "L4Le35zZWEWMyP3FqT5Y";
inline constexpr std::string_view kReviewCommentAlias = "review_comment";
inline constexpr std::string_view kApprovedProposal = "state_proposal_approved";

inline constexpr std::string_view kUnknownKind = "Неизвестный тип протокола";

// A mapper's answer: the message, the problems met on the way, and the failure that stopped it.
struct Mapped {
  Record message;
  PlanErrors errors;
  std::optional<base::Error> error;
};

// The procedure's proposals, one of them (none when the back end has no such proposal), and the
// decisions of a commission session's protocol, each read on the user's behalf.
using ReadProposals = std::function<base::Result<std::vector<lib::procedure::Proposal>>(std::uint64_t procedure_id,
                                                                                        const lib::auth::User& user)>;
using ReadProposal = std::function<base::Result<std::optional<lib::procedure::Proposal>>(
    std::uint64_t procedure_id, std::uint64_t proposal_id, const lib::auth::User& user)>;
using ReadDecisions = std::function<base::Result<std::vector<lib::commission::decisions::SessionDecision>>(
    const lib::auth::User& user, std::uint64_t session_id)>;

struct Sources {
  std::optional<db::Pool> pool;  // the procedure types' mappings; none: no mapping reads
  // The register, units and lines; its organisation is the user's.
  integration::formatter::Context ctx;
  ReadProposals proposals;
  ReadProposal proposal;
  ReadDecisions decisions;
};

// The purchase message of the procedure and its lots, in the order given. The error is set
// only when the mapping cannot be read or parsed; the message is then empty.
Mapped MapProcedure(const Schema& s, const lib::procedure::ApprovalEntity& procedure,
                    const std::vector<lib::procedure::Lot>& lots, const lib::auth::User& user, const Sources& src);

// The protocol's head; lots are the protocol's (one for a container on a lot). Never fails.
Mapped MapProtocol(const Schema& s, const lib::procedure::ApprovalEntity& procedure,
                   const std::vector<lib::procedure::Lot>& lots, const documents::DocContainer& container);

// "2006-01-02T15:04:05" in the date's own zone, the fraction only when not zero.
std::string ProtocolDate(const lib::sql::Date& d);

// The procedure page's record of one send.
struct Procedure {
  std::uint64_t ID = 0;
  std::string Title;
  integration::PlanIntegrationMessage IntegrationMessage;
  std::uint64_t OrganizationID = 0;
  std::vector<std::uint64_t> SelectedFiles;
  std::vector<std::uint64_t> ChangesFiles;
  integration::validator::Validators Validators;
  Record Plan;
  std::string UpdateReason;

  // Every validator on the message, their messages appended to errors as {"", text}.
  bool Validate(std::string_view node, const Record& message, PlanErrors& errors) const {
    return integration::mapping::Validate(Validators, node, message, errors).first;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Procedure;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Title), TOLM_FIELD(OrganizationID).Db("organization_id"),
                            TOLM_FIELD(SelectedFiles).With("vezede", "files"),
                            TOLM_FIELD(ChangesFiles).With("vezede", "filesChanges"),
                            TOLM_FIELD(UpdateReason).With("vezede", "update_reason"));
  }
};

// The protocol page's record of one send.
struct Protocol {
  std::uint64_t ID = 0;
  std::string Title;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::string ProtocolType;
  std::uint64_t CommissionID = 0;
  Record Plan;
  std::vector<std::uint64_t> SelectedFiles;
  integration::PlanIntegrationMessage IntegrationMessage;
  integration::validator::Validators Validators;
  std::vector<std::uint64_t> ChangesFiles;
  bool Final = false;
  std::string UpdateReason;

  // Writes "Lots" into Plan by the kind; "TenderProtocol" adds nothing, an unknown kind fails
  // with kUnknownKind. A failure appends its entry and leaves Plan without "Lots".
  base::Result<> RemapProtocol(const lib::procedure::ApprovalEntity& procedure,
                               const std::vector<lib::procedure::Lot>& lots, const lib::auth::User& user,
                               PlanErrors& errors, const Sources& src);

  bool Validate(std::string_view node, const Record& message, PlanErrors& errors) const {
    return integration::mapping::Validate(Validators, node, message, errors).first;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Protocol;
    return record::Describe(
        TOLM_FIELD(ID), TOLM_FIELD(Title), TOLM_FIELD(OrganizationID).Db("organization_id"), TOLM_FIELD(SubdivisionID),
        TOLM_FIELD(ProtocolType).With("vezede", "protocol_type"),
        TOLM_FIELD(CommissionID).With("vezede", "commissions"), TOLM_FIELD(SelectedFiles).With("vezede", "files"),
        TOLM_FIELD(ChangesFiles).With("vezede", "filesChanges"), TOLM_FIELD(Final).With("vezede", "final_protocol"),
        TOLM_FIELD(UpdateReason).With("vezede", "update_reason"));
  }

 private:
  base::Result<List> openEnvelopeProtocol(const lib::procedure::ApprovalEntity& procedure,
                                          const std::vector<lib::procedure::Lot>& lots, const lib::auth::User& user,
                                          PlanErrors& errors, const Sources& src) const;
  base::Result<List> reviewRequestProtocol(const lib::procedure::ApprovalEntity& procedure,
                                           const std::vector<lib::procedure::Lot>& lots, const lib::auth::User& user,
                                           PlanErrors& errors, const Sources& src) const;
  base::Result<List> resultProtocol(const lib::procedure::ApprovalEntity& procedure,
                                    const std::vector<lib::procedure::Lot>& lots, const lib::auth::User& user,
                                    PlanErrors& errors, const Sources& src) const;
};

}  // namespace components::procedure::sb_ast
