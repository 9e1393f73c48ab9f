// Params and reply of the references service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "platform/record/record.h"

namespace services::references::request {

// The asking document: the first id that is not 0, in the order of AskingOrder(). The
// service answers only documents of User's organisation.
struct GetRefsRequest {
  // The service answers for one id even when several are set, and the order of the fields below is
  // not the order of choice: AskingOf tries ProcedureId, ProcId2, LotId, ContractId, GpzItemId,
  // DemandId. With LotId 5 and ProcId2 7 the asking document is procedure 7.
  static constexpr std::string_view kTypeName = "references.GetRefsRequest";

  std::uint64_t ProcedureId = 0;
  std::uint64_t LotId = 0;
  std::uint64_t GpzItemId = 0;
  std::uint64_t ContractId = 0;
  std::uint64_t DemandId = 0;
  std::uint64_t ProcId2 = 0;  // "procedure_lot_id": a procedure all the same
  // Server::Get takes only OrganizationID from it, and an organisation of 0 is answered as not
  // found.
  lib::auth::User User;

  // Tests the same six ids as AskingOf, so a valid request is one for which AskingOf finds a
  // document. A new id field has to be added to both. The user is not looked at here.
  bool IsValid() const {
    return ProcedureId != 0 || LotId != 0 || GpzItemId != 0 || ContractId != 0 || DemandId != 0 || ProcId2 != 0;
  }

  // Being a template, the body and its deduced return type are instantiated only on use, when the
  // struct is complete.
  template <class = void>
  static constexpr auto Fields() {
    using Self = GetRefsRequest;
    return record::Describe(
        TOLM_FIELD(ProcedureId).Json("procedure_id").OmitEmpty(), TOLM_FIELD(LotId).Json("lot_id").OmitEmpty(),
        TOLM_FIELD(GpzItemId).Json("gpz_item_id").OmitEmpty(), TOLM_FIELD(ContractId).Json("contract_id").OmitEmpty(),
        TOLM_FIELD(DemandId).Json("demand_id").OmitEmpty(), TOLM_FIELD(ProcId2).Json("procedure_lot_id").OmitEmpty(),
        TOLM_FIELD(User));
  }
};

// One linked document.
struct Entity {
  static constexpr std::string_view kTypeName = "references.Entity";

  std::string Number;
  // The page prefix of the kind followed by the scrambled id, while ID below carries the same id
  // in plain form.
  std::string Url;
  std::uint64_t ID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Entity;
    return record::Describe(TOLM_FIELD(Number).Json("number"), TOLM_FIELD(Url).Json("url").OmitEmpty(),
                            TOLM_FIELD(ID).Json("id"));
  }
};

// A status of the asking document; an unfilled one is {"", "", 0}.
struct IS {
  static constexpr std::string_view kTypeName = "references.IS";

  // "DD.MM.YYYY HH:MM:SS" as text, empty when the column is NULL.
  std::string Date;
  std::string State;
  // Also 0 when the stored code is negative or not a number. A code without a label keeps its
  // number here while State stays empty.
  std::uint64_t StateId = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = IS;
    return record::Describe(TOLM_FIELD(Date), TOLM_FIELD(State), TOLM_FIELD(StateId));
  }
};

// Server::Get fills the four lists from the link rows, then Summary sets the fields below them
// that suit the asking kind. The others keep their defaults, so an empty status can simply mean
// that the kind has none.
struct GetRefsResponse {
  static constexpr std::string_view kTypeName = "references.GetRefsResponse";

  std::vector<Entity> GpzItems;
  std::vector<Entity> Procedures;
  std::vector<Entity> Contracts;
  std::vector<Entity> Demands;
  IS IntegrationStatus;
  IS ETPIntegrationStatus;
  IS ProtocolIntegrationStatus;
  // Set only for an asking contract that has an export row with both a guid and an update time.
  IS OnecIntegrationStatus;
  // The label for display from ApprovalLabel, not the stored state; it stays empty for a lot.
  std::string ApprovalState;
  std::string EISUrl;
  std::string EISProtocolUrl;
  // Set only when the asking document is a gpz_item with an active consolidation session.
  bool GpzIsConsolidating = false;
  std::string ETPUrl;
  std::string ETPState;

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetRefsResponse;
    // The lists are marked OmitEmpty and the statuses are not, so a reader has to expect a missing
    // list but an unfilled status.
    return record::Describe(
        TOLM_FIELD(GpzItems).Json("gpz_items").OmitEmpty(), TOLM_FIELD(Procedures).Json("procedures").OmitEmpty(),
        TOLM_FIELD(Contracts).Json("contracts").OmitEmpty(), TOLM_FIELD(Demands).Json("demands").OmitEmpty(),
        TOLM_FIELD(IntegrationStatus).Json("integration_state"),
        TOLM_FIELD(ETPIntegrationStatus).Json("etp_integration_state"),
        TOLM_FIELD(ProtocolIntegrationStatus).Json("protocol_integration_state"),
        TOLM_FIELD(OnecIntegrationStatus).Json("onec_integration_state"),
        TOLM_FIELD(ApprovalState).Json("approval_state"), TOLM_FIELD(EISUrl).Json("eis_url"),
        TOLM_FIELD(EISProtocolUrl).Json("eis_protocol_url"),
        TOLM_FIELD(GpzIsConsolidating).Json("gpz_is_consolidating"), TOLM_FIELD(ETPUrl).Json("etp_url"),
        TOLM_FIELD(ETPState).Json("etp_state"));
  }
};

// The numbers a link row carries.
struct ReferenceMeta {
  static constexpr std::string_view kTypeName = "references.ReferenceMeta";

  std::string ProcedureNumber;
  std::string ContractNumber;
  std::string GpzNumber;
  // NumberOf joins it to GpzNumber with a slash: "15" and 3 read "15/3".
  std::int64_t GpzPosNumber = 0;
  std::string DemandItemNumber;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ReferenceMeta;
    return record::Describe(TOLM_FIELD(ProcedureNumber).Json("procedure_number"),
                            TOLM_FIELD(ContractNumber).Json("contract_number"),
                            TOLM_FIELD(GpzNumber).Json("gpz_number"), TOLM_FIELD(GpzPosNumber).Json("gpz_pos_number"),
                            TOLM_FIELD(DemandItemNumber).Json("demand_item_number"));
  }
};

// One linked document of the closing-documents family.
struct Reference {
  static constexpr std::string_view kTypeName = "references.Reference";

  std::uint64_t ObjectId = 0;
  std::string ObjectType;
  ReferenceMeta Meta;

  // Identity is the id together with the type; Meta is left out, so two links to contract 8 are
  // equal even when their numbers differ.
  friend bool operator==(const Reference& a, const Reference& b) {
    return a.ObjectId == b.ObjectId && a.ObjectType == b.ObjectType;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Reference;
    return record::Describe(TOLM_FIELD(ObjectId), TOLM_FIELD(ObjectType), TOLM_FIELD(Meta));
  }
};

// The contract, closing documents, payment and shipment stages linked to one of them.
struct GetFulfilmentRefsRequest {
  static constexpr std::string_view kTypeName = "references.GetFulfilmentRefsRequest";

  std::string Object;  // "contract", "contract_fulfilment", "contract_payments", "contract_shipments"
  std::uint64_t ObjectId = 0;
  lib::auth::User User;

  // Accepts any non-empty Object. A name outside the four passes here and gets an empty list from
  // the server.
  bool IsValid() const { return !Object.empty() && ObjectId != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetFulfilmentRefsRequest;
    return record::Describe(TOLM_FIELD(Object), TOLM_FIELD(ObjectId), TOLM_FIELD(User));
  }
};

using References = std::vector<Reference>;

}  // namespace services::references::request
