// Params and reply records of the demands service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/business_events/event.h"
#include "lib/demands/demands.h"
#include "lib/demands/item.h"
#include "platform/record/record.h"

namespace services::demands::request {

// A demand by id for a user; an organisation of 0 is the user's own.
struct GetItem {
  static constexpr std::string_view kTypeName = "demands.GetItem";

  std::uint64_t ID = 0;
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  bool NoRightsCheck = false;

  // The user is required even when an organisation is given: with OrganizationID 0 the server
  // finds the organisation through the user's row, and the rights it returns are looked up by this
  // id. OrganizationID may therefore stay 0.
  bool IsValid() const { return ID != 0 && UserID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetItem;
    return record::Describe(TOLM_FIELD(ID).Json("i"), TOLM_FIELD(UserID).Json("u"),
                            TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(NoRightsCheck).Json("n"));
  }
};

// Carries a whole demand, but Server::Save takes only its Id and MetaInfo, and within the meta the
// stored state and number win over the sent ones.
struct SaveItemRequest {
  static constexpr std::string_view kTypeName = "demands.SaveItemRequest";

  lib::auth::User User;
  std::optional<lib::demands::DemandItem> Item;

  // Item is tested first because the checks after it read through the optional, which is undefined
  // when it is empty; Save relies on this and dereferences Item unchecked.
  bool IsValid() const { return Item && Item->Id != 0 && User.IsActing(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = SaveItemRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(Item).Json("c"));
  }
};

// Of Template only TemplateID matters to Server::AddItem, which loads the type itself;
// TenderObject and GroupID go into the new demand, and GroupID also feeds the numbering.
struct AddItemRequestParams {
  static constexpr std::string_view kTypeName = "demands.AddItemRequestParams";

  lib::auth::User User;
  std::string TenderObject;
  std::string Number;  // not used: the numbering gives it
  std::uint64_t GroupID = 0;
  std::optional<lib::demands::Template> Template;

  bool IsValid() const { return Template && Template->TemplateID != 0 && User.IsActing() && GroupID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddItemRequestParams;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(TenderObject).Json("c"),
                            TOLM_FIELD(Number).Json("n"), TOLM_FIELD(GroupID).Json("g"),
                            TOLM_FIELD(Template).Json("t"));
  }
};

struct UpdateForms {
  static constexpr std::string_view kTypeName = "demands.UpdateForms";

  std::uint64_t TemplateID = 0;
  lib::auth::User User;

  // Asks for an organisation but no user: a nonzero OrganizationID selects the rows directly, so
  // the lookup through the user's row is not needed.
  bool IsValid() const { return TemplateID != 0 && User.OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UpdateForms;
    return record::Describe(TOLM_FIELD(TemplateID).Json("i"), TOLM_FIELD(User).Json("au"));
  }
};

struct AvailableGroupsRequest {
  static constexpr std::string_view kTypeName = "demands.AvailableGroupsRequest";

  lib::auth::User User;
  // False lists every group of the organisation, true only those with is_active set.
  bool IsActiveFltr = false;

  bool IsValid() const { return User.IsActing(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AvailableGroupsRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(IsActiveFltr));
  }
};

// A move of a demand by an action, with the business event that asks for it.
struct ItemFSMRequest {
  static constexpr std::string_view kTypeName = "demands.ItemFSMRequest";

  lib::auth::User User;
  std::uint64_t Id = 0;
  std::string Action;
  std::optional<lib::business_events::Event> E;

  // The event is mandatory here although E is optional. A user text of "null" counts as no user,
  // just like an empty one, so JSON null does not pass as a value.
  bool IsValid() const {
    return Id != 0 && User.IsActing() && E && !E->User.text.empty() && E->User.text != "null" && E->ObjectId != 0;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ItemFSMRequest;
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(Id).Json("c"), TOLM_FIELD(Action).Json("a"),
                            TOLM_FIELD(E).Json("e"));
  }
};

// A successful move gives Result true with Errors empty. A refused move does not arrive here at
// all: Server::Move returns it as the call's error.
struct FSMResponse {
  static constexpr std::string_view kTypeName = "demands.FSMResponse";

  bool Result = false;
  std::vector<std::string> Errors;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FSMResponse;
    return record::Describe(TOLM_FIELD(Result), TOLM_FIELD(Errors).NullEmpty());
  }
};

}  // namespace services::demands::request
