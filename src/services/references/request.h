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
  static constexpr std::string_view kTypeName = "references.GetRefsRequest";

  std::uint64_t ProcedureId = 0;
  std::uint64_t LotId = 0;
  std::uint64_t GpzItemId = 0;
  std::uint64_t ContractId = 0;
  std::uint64_t DemandId = 0;
  std::uint64_t ProcId2 = 0;  // "procedure_lot_id": a procedure all the same
  lib::auth::User User;

  bool IsValid() const {
    return ProcedureId != 0 || LotId != 0 || GpzItemId != 0 || ContractId != 0 || DemandId != 0 || ProcId2 != 0;
  }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("ProcedureId", &GetRefsRequest::ProcedureId).Json("procedure_id").OmitEmpty(),
                            F("LotId", &GetRefsRequest::LotId).Json("lot_id").OmitEmpty(),
                            F("GpzItemId", &GetRefsRequest::GpzItemId).Json("gpz_item_id").OmitEmpty(),
                            F("ContractId", &GetRefsRequest::ContractId).Json("contract_id").OmitEmpty(),
                            F("DemandId", &GetRefsRequest::DemandId).Json("demand_id").OmitEmpty(),
                            F("ProcId2", &GetRefsRequest::ProcId2).Json("procedure_lot_id").OmitEmpty(),
                            F("User", &GetRefsRequest::User));
  }
};

// One linked document.
struct Entity {
  static constexpr std::string_view kTypeName = "references.Entity";

  std::string Number;
  std::string Url;
  std::uint64_t ID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Number", &Entity::Number).Json("number"), F("Url", &Entity::Url).Json("url").OmitEmpty(),
                            F("ID", &Entity::ID).Json("id"));
  }
};

// A status of the asking document; an unfilled one is {"", "", 0}.
struct IS {
  static constexpr std::string_view kTypeName = "references.IS";

  std::string Date;
  std::string State;
  std::uint64_t StateId = 0;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Date", &IS::Date), F("State", &IS::State), F("StateId", &IS::StateId));
  }
};

struct GetRefsResponse {
  static constexpr std::string_view kTypeName = "references.GetRefsResponse";

  std::vector<Entity> GpzItems;
  std::vector<Entity> Procedures;
  std::vector<Entity> Contracts;
  std::vector<Entity> Demands;
  IS IntegrationStatus;
  IS ETPIntegrationStatus;
  IS ProtocolIntegrationStatus;
  IS OnecIntegrationStatus;
  std::string ApprovalState;
  std::string EISUrl;
  std::string EISProtocolUrl;
  bool GpzIsConsolidating = false;
  std::string ETPUrl;
  std::string ETPState;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    using R = GetRefsResponse;
    return record::Describe(
        F("GpzItems", &R::GpzItems).Json("gpz_items").OmitEmpty(),
        F("Procedures", &R::Procedures).Json("procedures").OmitEmpty(),
        F("Contracts", &R::Contracts).Json("contracts").OmitEmpty(),
        F("Demands", &R::Demands).Json("demands").OmitEmpty(),
        F("IntegrationStatus", &R::IntegrationStatus).Json("integration_state"),
        F("ETPIntegrationStatus", &R::ETPIntegrationStatus).Json("etp_integration_state"),
        F("ProtocolIntegrationStatus", &R::ProtocolIntegrationStatus).Json("protocol_integration_state"),
        F("OnecIntegrationStatus", &R::OnecIntegrationStatus).Json("onec_integration_state"),
        F("ApprovalState", &R::ApprovalState).Json("approval_state"), F("EISUrl", &R::EISUrl).Json("eis_url"),
        F("EISProtocolUrl", &R::EISProtocolUrl).Json("eis_protocol_url"),
        F("GpzIsConsolidating", &R::GpzIsConsolidating).Json("gpz_is_consolidating"),
        F("ETPUrl", &R::ETPUrl).Json("etp_url"), F("ETPState", &R::ETPState).Json("etp_state"));
  }
};

// The numbers a link row carries.
struct ReferenceMeta {
  static constexpr std::string_view kTypeName = "references.ReferenceMeta";

  std::string ProcedureNumber;
  std::string ContractNumber;
  std::string GpzNumber;
  std::int64_t GpzPosNumber = 0;
  std::string DemandItemNumber;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    using R = ReferenceMeta;
    return record::Describe(F("ProcedureNumber", &R::ProcedureNumber).Json("procedure_number"),
                            F("ContractNumber", &R::ContractNumber).Json("contract_number"),
                            F("GpzNumber", &R::GpzNumber).Json("gpz_number"),
                            F("GpzPosNumber", &R::GpzPosNumber).Json("gpz_pos_number"),
                            F("DemandItemNumber", &R::DemandItemNumber).Json("demand_item_number"));
  }
};

// One linked document of the closing-documents family.
struct Reference {
  static constexpr std::string_view kTypeName = "references.Reference";

  std::uint64_t ObjectId = 0;
  std::string ObjectType;
  ReferenceMeta Meta;

  friend bool operator==(const Reference& a, const Reference& b) {
    return a.ObjectId == b.ObjectId && a.ObjectType == b.ObjectType;
  }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("ObjectId", &Reference::ObjectId), F("ObjectType", &Reference::ObjectType),
                            F("Meta", &Reference::Meta));
  }
};

// The contract, closing documents, payment and shipment stages linked to one of them.
struct GetFulfilmentRefsRequest {
  static constexpr std::string_view kTypeName = "references.GetFulfilmentRefsRequest";

  std::string Object;  // "contract", "contract_fulfilment", "contract_payments", "contract_shipments"
  std::uint64_t ObjectId = 0;
  lib::auth::User User;

  bool IsValid() const { return !Object.empty() && ObjectId != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    using R = GetFulfilmentRefsRequest;
    return record::Describe(F("Object", &R::Object), F("ObjectId", &R::ObjectId), F("User", &R::User));
  }
};

using References = std::vector<Reference>;

}  // namespace services::references::request
