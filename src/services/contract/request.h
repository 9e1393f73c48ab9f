// Params and reply records of the contracts service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/business_events/event.h"
#include "lib/contract/contract.h"
#include "lib/contract/template.h"
#include "lib/procedure/entity.h"
#include "platform/record/record.h"

namespace services::contract::request {

struct AddContractRequestParams {
  static constexpr std::string_view kTypeName = "contract.AddContractRequestParams";

  lib::auth::User User;
  std::string ContractObject;
  std::string Parent;  // the new contract's parents path
  std::string Number;
  std::optional<lib::contract::Template> Template;
  std::optional<lib::procedure::ApprovalEntity> Procedure;
  std::optional<lib::procedure::Proposal> Proposal;
  std::optional<lib::procedure::Lot> Lot;

  bool IsValid() const { return Template && Template->TemplateID != 0 && User.UserID != 0 && User.OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    using R = AddContractRequestParams;
    return record::Describe(F("User", &R::User).Json("u"), F("ContractObject", &R::ContractObject).Json("c"),
                            F("Parent", &R::Parent).Json("p"), F("Number", &R::Number).Json("n"),
                            F("Template", &R::Template).Json("t"), F("Procedure", &R::Procedure).Json("procedure"),
                            F("Proposal", &R::Proposal).Json("proposal"), F("Lot", &R::Lot).Json("lot"));
  }
};

struct SaveContractRequest {
  static constexpr std::string_view kTypeName = "contract.SaveContractRequest";

  lib::auth::User User;
  std::optional<lib::contract::Contract> Contract;

  bool IsValid() const { return Contract && Contract->ContractId != 0 && User.UserID != 0 && User.OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("User", &SaveContractRequest::User).Json("u"),
                            F("Contract", &SaveContractRequest::Contract).Json("c"));
  }
};

// A contract by id for a user; an organisation of 0 is the user's own, from his row.
struct GetContract {
  static constexpr std::string_view kTypeName = "contract.GetContract";

  std::uint64_t ContractID = 0;
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  bool NoRightsCheck = false;
  std::optional<lib::auth::User> User;

  bool IsValid() const { return ContractID != 0 && (UserID != 0 || OrganizationID != 0); }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("ContractID", &GetContract::ContractID).Json("i"), F("UserID", &GetContract::UserID).Json("u"),
        F("OrganizationID", &GetContract::OrganizationID).Json("o"),
        F("NoRightsCheck", &GetContract::NoRightsCheck).Json("n"), F("User", &GetContract::User).Json("au"));
  }
};

struct GetContractTree {
  static constexpr std::string_view kTypeName = "contract.GetContractTree";

  std::uint64_t ContractID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t NodeID = 0;

  bool IsValid() const { return ContractID != 0 && OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("ContractID", &GetContractTree::ContractID).Json("i"),
                            F("OrganizationID", &GetContractTree::OrganizationID).Json("o"),
                            F("NodeID", &GetContractTree::NodeID).Json("n"));
  }
};

struct GetElementOptions {
  static constexpr std::string_view kTypeName = "contract.GetElementOptions";

  std::uint64_t OrganizationID = 0;
  std::uint64_t ItemID = 0;
  std::string Query;

  bool IsValid() const { return OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("OrganizationID", &GetElementOptions::OrganizationID).Json("o"),
                            F("ItemID", &GetElementOptions::ItemID).Json("i"),
                            F("Query", &GetElementOptions::Query).Json("q"));
  }
};

struct UpdateContractForms {
  static constexpr std::string_view kTypeName = "contract.UpdateContractForms";

  std::uint64_t TemplateID = 0;
  std::optional<lib::auth::User> User;

  bool IsValid() const { return TemplateID != 0 && User && User->UserID != 0 && User->OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("TemplateID", &UpdateContractForms::TemplateID).Json("i"),
                            F("User", &UpdateContractForms::User).Json("au"));
  }
};

// A move of a contract by an event name, with the business event that asks for it.
struct ContractFSMRequest {
  static constexpr std::string_view kTypeName = "contract.ContractFSMRequest";

  lib::auth::User User;
  std::uint64_t ContractId = 0;
  std::string Action;
  std::optional<lib::business_events::Event> E;

  bool IsValid() const { return ContractId != 0 && User.UserID != 0 && User.OrganizationID != 0 && E.has_value(); }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("User", &ContractFSMRequest::User).Json("u"), F("ContractId", &ContractFSMRequest::ContractId).Json("c"),
        F("Action", &ContractFSMRequest::Action).Json("a"), F("E", &ContractFSMRequest::E).Json("e"));
  }
};

struct FSMResponse {
  static constexpr std::string_view kTypeName = "contract.FSMResponse";

  bool Result = false;
  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Result", &FSMResponse::Result), F("Errors", &FSMResponse::Errors).NullEmpty());
  }
};

struct SaveShipmentRequest {
  static constexpr std::string_view kTypeName = "contract.SaveShipmentRequest";

  lib::auth::User User;
  std::optional<lib::contract::Fulfilment> FF;

  bool IsValid() const { return User.UserID != 0 && User.OrganizationID != 0 && FF && FF->ContractID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("User", &SaveShipmentRequest::User).Json("u"),
                            F("FF", &SaveShipmentRequest::FF).Json("f"));
  }
};

struct SaveClDocRequest {
  static constexpr std::string_view kTypeName = "contract.SaveClDocRequest";

  lib::auth::User User;
  std::optional<lib::contract::ClDocs> FF;

  bool IsValid() const { return User.UserID != 0 && User.OrganizationID != 0 && FF && FF->ContractID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("User", &SaveClDocRequest::User).Json("u"), F("FF", &SaveClDocRequest::FF).Json("f"));
  }
};

// A stage or closing document by id.
struct GetFulfilmentRequest {
  static constexpr std::string_view kTypeName = "contract.GetFulfilmentRequest";

  lib::auth::User User;
  std::uint64_t ID = 0;

  bool IsValid() const { return ID != 0 && User.UserID != 0 && User.OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("User", &GetFulfilmentRequest::User).Json("u"),
                            F("ID", &GetFulfilmentRequest::ID).Json("c"));
  }
};

// The stages or closing documents of a contract.
struct ListFulfilmentsRequest {
  static constexpr std::string_view kTypeName = "contract.ListFulfilmentsRequest";

  lib::auth::User User;
  std::uint64_t ContactID = 0;

  bool IsValid() const { return ContactID != 0 && User.UserID != 0 && User.OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("User", &ListFulfilmentsRequest::User).Json("u"),
                            F("ContactID", &ListFulfilmentsRequest::ContactID).Json("c"));
  }
};

struct ListFulfilmentsByEntityRequest {
  static constexpr std::string_view kTypeName = "contract.ListFulfilmentsByEntityRequest";

  lib::auth::User User;
  std::uint64_t ContactID = 0;
  std::string Entity;  // "payments" or "shipments"
  std::uint64_t EntityId = 0;

  bool IsValid() const {
    return ContactID != 0 && !Entity.empty() && EntityId != 0 && User.UserID != 0 && User.OrganizationID != 0;
  }

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    using R = ListFulfilmentsByEntityRequest;
    return record::Describe(F("User", &R::User).Json("u"), F("ContactID", &R::ContactID).Json("c"),
                            F("Entity", &R::Entity).Json("e"), F("EntityId", &R::EntityId).Json("i"));
  }
};

}  // namespace services::contract::request
