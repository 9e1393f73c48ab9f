// What the specification editor's handlers share: the clients, the right tables, the answer
// shapes, the line-id reading and the edit dialog's item object.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/event_log/event_log.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/form/form.h"
#include "lib/specification/specification.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"
#include "services/contract/client.h"
#include "services/demands/client.h"
#include "services/procedure/client.h"
#include "services/references/client.h"
#include "services/specification/client.h"

namespace controller::procedure::specification::detail {

// The object rights of one owner entity; empty labels for an entity the tables lack, which no
// user holds.
struct OwnerRights {
  std::string_view view;
  std::string_view edit;
  std::string_view remove;
};
OwnerRights RightsOf(std::string_view entity);
// The genitive plural shown as "entityName"; empty when absent.
std::string_view NameOf(std::string_view entity);

inline constexpr std::string_view kLinkedRight = "procedure_specification_edit_linked";
inline constexpr std::string_view kNotAllowed = "not allowed!";
inline constexpr std::string_view kGridNotAllowed = "Not allowed!";
inline constexpr std::string_view kParseID = "Couldn't parse ID";
inline constexpr std::string_view kInvalidForm = "Ошибки при заполнении формы";
inline constexpr std::string_view kPlanLink = "Не могу определить связь с планом: ";
inline constexpr std::string_view kViewComment = "Просмотрена спецификация";
inline constexpr std::string_view kTag = "Спецификация";

struct Pages {
  std::shared_ptr<const services::specification::Client> specification;
  std::shared_ptr<const services::demands::Client> demands;
  std::shared_ptr<const services::contract::Client> contracts;
  std::shared_ptr<const services::procedure::Client> procedures;
  std::shared_ptr<const services::references::Client> refs;
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> documents;
  std::shared_ptr<components::event_log::Store> log;  // null: nothing logged
  std::shared_ptr<const lib::form::Hooks> form_hooks;
  lib::crypto::url::Scrambler ids;
  lib::auth::AccessCheckerFunc rights = nullptr;

  // A scrambled id of the path; 0 when it does not unscramble.
  std::uint64_t ID(const diverere::Context& c, std::string_view name) const;
  // The view entry of the event log; a failure is only printed.
  void LogView(const lib::auth::User& user, std::string_view object, std::uint64_t id,
               const std::vector<std::string>& tags) const;
  // Whether the user holds the route right (a catalogue label).
  bool Holds(const lib::auth::User& user, std::string_view label) const;
};

// {"Error": text, "Result": value}.
struct Reply {
  std::string Error;
  nlohmann::json Result;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Reply;
    return record::Describe(TOLM_FIELD(Error), TOLM_FIELD(Result));
  }
};

// {"error": text}.
struct GridError {
  std::string error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = GridError;
    return record::Describe(TOLM_FIELD(error));
  }
};

// JSON text passed on as it is (lines listed by the service, written into a grid unread).
struct JsonText {
  std::string text;
};
inline void JsonEncode(::json::Writer& w, const JsonText& v) { w.Raw(v.text); }

// {"items": lines, "canEdit", "canDelete"}.
template <class Items>
struct Grid {
  Items items;
  bool canEdit = false;
  bool canDelete = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Grid;
    return record::Describe(TOLM_FIELD(items), TOLM_FIELD(canEdit), TOLM_FIELD(canDelete));
  }
};

// {"item": object}: the members of `item`, then the line's figures as JSON numbers written from
// their digits (input name to the decimal's text).
struct ItemAnswer {
  nlohmann::json item;
  std::vector<std::pair<std::string, std::string>> figures;
};
void JsonEncode(::json::Writer& w, const ItemAnswer& a);

void Fail(diverere::Context& c, std::string_view text);
void FailWith(diverere::Context& c, const base::Error& e);
void GridFail(diverere::Context& c, std::string_view text);
void GridFailWith(diverere::Context& c, const base::Error& e);
// The forbidden page.
void Forbidden(diverere::Context& c);
// "errors/500.html" with a message of the page's own (not a service's text).
void PageMessage(diverere::Context& c, std::string_view text);

// A line id in plain decimal: digits only, at most 2^64-1. The error text says what was read.
base::Result<std::uint64_t> ParseLineID(std::string_view text);

// The edit dialog's object: "ID" and one member per element under its input name; the
// source-line choice answers the line's source line.
ItemAnswer ItemObject(const lib::form::Form& form, const lib::specification::Specification& line,
                      std::uint64_t source_line = 0);

// The line belongs to the owner named in the path.
bool OwnedBy(const lib::specification::Specification& line, std::string_view entity, std::uint64_t owner);

// The event log's object name of an owner entity; the entity itself when the table lacks it.
std::string LogObject(std::string_view entity);

// A form value as text; empty for anything else.
std::string Text(const nlohmann::json& v);

// The handlers.
void List(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void GridAny(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void Item(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void ItemDelete(diverere::Context& c, const lib::auth::User& user, const Pages& p);

void ListLot(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void GridLot(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void ItemLot(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void ItemDeleteLot(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void UpdateByGpz(diverere::Context& c, const lib::auth::User& user, const Pages& p);

void ListProposal(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void GridProposal(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void ItemProposal(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void ItemDeleteProposal(diverere::Context& c, const lib::auth::User& user, const Pages& p);

void ListContract(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void GridContract(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void ItemContract(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void ItemDeleteContract(diverere::Context& c, const lib::auth::User& user, const Pages& p);

void ListDemandItem(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void GridDemandItem(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void ItemDemandItem(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void ItemDeleteDemandItem(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void GridConsolidatedDemandItem(diverere::Context& c, const lib::auth::User& user, const Pages& p);

}  // namespace controller::procedure::specification::detail
