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

// What AddContract needs to build a contract. Only the id is taken from Template; Procedure,
// Proposal and Lot are optional sources for the contract's data, links and specification.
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

  // AddContract reads Template through the arrow with no test of its own, so this must hold before
  // it runs. Template comes first here because its id can only be read when the optional is
  // filled.
  bool IsValid() const { return Template && Template->TemplateID != 0 && User.IsActing(); }

  // As a template, the body and its deduced return type are instantiated on use, when the record
  // is complete. The records below follow the same form.
  template <class = void>
  static constexpr auto Fields() {
    using Self = AddContractRequestParams;
    // The Json names are the keys of the encoded record, so changing one breaks a peer that still
    // sends the old key.
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(ContractObject).Json("c"),
                            TOLM_FIELD(Parent).Json("p"), TOLM_FIELD(Number).Json("n"), TOLM_FIELD(Template).Json("t"),
                            TOLM_FIELD(Procedure).Json("procedure"), TOLM_FIELD(Proposal).Json("proposal"),
                            TOLM_FIELD(Lot).Json("lot"));
  }
};

// SaveContract takes just the id and the meta from Contract; the other columns, and the current
// state inside the meta, stay as stored.
struct SaveContractRequest {
  static constexpr std::string_view kTypeName = "contract.SaveContractRequest";

  lib::auth::User User;
  std::optional<lib::contract::Contract> Contract;

  // An id of 0 is refused, so this record cannot create a contract; SaveContract also dereferences
  // Contract untested.
  bool IsValid() const { return Contract && Contract->ContractId != 0 && User.IsActing(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = SaveContractRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(Contract).Json("c"));
  }
};

// A contract by id for a user; an organisation of 0 is the user's own, from his row.
struct GetContract {
  static constexpr std::string_view kTypeName = "contract.GetContract";

  std::uint64_t ContractID = 0;
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  bool NoRightsCheck = false;
  // Names the user for the event Unblock fires; without it Unblock makes one from UserID and
  // OrganizationID.
  std::optional<lib::auth::User> User;

  // One of the two ids is enough: with organisation 0 the query finds it through the user, so user
  // 7 with organisation 0 passes, but 0 with 0 leaves nothing to look in.
  bool IsValid() const { return ContractID != 0 && (UserID != 0 || OrganizationID != 0); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetContract;
    return record::Describe(TOLM_FIELD(ContractID).Json("i"), TOLM_FIELD(UserID).Json("u"),
                            TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(NoRightsCheck).Json("n"),
                            TOLM_FIELD(User).Json("au"));
  }
};

struct GetContractTree {
  static constexpr std::string_view kTypeName = "contract.GetContractTree";

  std::uint64_t ContractID = 0;
  std::uint64_t OrganizationID = 0;
  // 0 asks for the opening view around ContractID; another value asks for the direct children of
  // that node.
  std::uint64_t NodeID = 0;

  bool IsValid() const { return ContractID != 0 && OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetContractTree;
    return record::Describe(TOLM_FIELD(ContractID).Json("i"), TOLM_FIELD(OrganizationID).Json("o"),
                            TOLM_FIELD(NodeID).Json("n"));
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
    using Self = GetElementOptions;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(ItemID).Json("i"),
                            TOLM_FIELD(Query).Json("q"));
  }
};

struct UpdateContractForms {
  static constexpr std::string_view kTypeName = "contract.UpdateContractForms";

  std::uint64_t TemplateID = 0;
  std::optional<lib::auth::User> User;

  // UpdateForms dereferences User at once, so an empty one must be stopped here, though the field
  // is optional.
  bool IsValid() const { return TemplateID != 0 && User && User->IsActing(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UpdateContractForms;
    return record::Describe(TOLM_FIELD(TemplateID).Json("i"), TOLM_FIELD(User).Json("au"));
  }
};

// A move of a contract by an event name, with the business event that asks for it.
struct ContractFSMRequest {
  static constexpr std::string_view kTypeName = "contract.ContractFSMRequest";

  lib::auth::User User;
  std::uint64_t ContractId = 0;
  std::string Action;
  std::optional<lib::business_events::Event> E;

  // FSM dereferences E without a test, so it must be filled. Action is not checked: an empty or
  // unknown name is left to MoveState.
  bool IsValid() const { return ContractId != 0 && User.IsActing() && E.has_value(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ContractFSMRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(ContractId).Json("c"), TOLM_FIELD(Action).Json("a"),
                            TOLM_FIELD(E).Json("e"));
  }
};

// The one record here that a method returns, so it has no IsValid. A refused move reaches the
// caller as an error of the call, not through this record.
struct FSMResponse {
  static constexpr std::string_view kTypeName = "contract.FSMResponse";

  bool Result = false;
  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FSMResponse;
    return record::Describe(TOLM_FIELD(Result), TOLM_FIELD(Errors).NullEmpty());
  }
};

struct SaveShipmentRequest {
  static constexpr std::string_view kTypeName = "contract.SaveShipmentRequest";

  lib::auth::User User;
  std::optional<lib::contract::Fulfilment> FF;

  // FF->ID is not checked because the same record serves adding, where no id exists yet, and
  // editing, which finds the row by it.
  bool IsValid() const { return User.IsActing() && FF && FF->ContractID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = SaveShipmentRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(FF).Json("f"));
  }
};

struct SaveClDocRequest {
  static constexpr std::string_view kTypeName = "contract.SaveClDocRequest";

  lib::auth::User User;
  std::optional<lib::contract::ClDocs> FF;

  bool IsValid() const { return User.IsActing() && FF && FF->ContractID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = SaveClDocRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(FF).Json("f"));
  }
};

// A stage or closing document by id.
struct GetFulfilmentRequest {
  static constexpr std::string_view kTypeName = "contract.GetFulfilmentRequest";

  lib::auth::User User;
  // The method called decides whether this is a payment, a shipment or a closing document; the id
  // alone does not tell.
  std::uint64_t ID = 0;

  bool IsValid() const { return ID != 0 && User.IsActing(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetFulfilmentRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(ID).Json("c"));
  }
};

// The stages or closing documents of a contract.
struct ListFulfilmentsRequest {
  static constexpr std::string_view kTypeName = "contract.ListFulfilmentsRequest";

  lib::auth::User User;
  // Compared with contracts_id in the queries, so it takes a contract's id.
  std::uint64_t ContactID = 0;

  bool IsValid() const { return ContactID != 0 && User.IsActing(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ListFulfilmentsRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(ContactID).Json("c"));
  }
};

struct ListFulfilmentsByEntityRequest {
  static constexpr std::string_view kTypeName = "contract.ListFulfilmentsByEntityRequest";

  lib::auth::User User;
  std::uint64_t ContactID = 0;
  std::string Entity;  // "payments" or "shipments"
  std::uint64_t EntityId = 0;

  // Entity must not be empty: Documents reads an empty one as no filter and would return the whole
  // contract's documents instead of one stage's.
  bool IsValid() const { return ContactID != 0 && !Entity.empty() && EntityId != 0 && User.IsActing(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ListFulfilmentsByEntityRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(ContactID).Json("c"), TOLM_FIELD(Entity).Json("e"),
                            TOLM_FIELD(EntityId).Json("i"));
  }
};

}  // namespace services::contract::request
