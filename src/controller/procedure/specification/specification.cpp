/*
 * Ties the specification URLs to their handlers and supplies the helpers those handlers share.
 * Routes gathers the clients into one constant Pages object, which the bound closures keep alive
 * through a shared pointer. A request is checked for its route right, then for the presence of the
 * specification client, and then reaches its handler with that object. The handler looks up the
 * object rights for its owner, reads the ids from the path, compares a line's owner and answers
 * through the Fail or GridFail helpers or with an item object.
 */
#include "controller/procedure/specification/specification.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "controller/procedure/specification/pages.h"
#include "helper/decimal.h"
#include "lib/form/elements/elements.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace controller::procedure::specification {

namespace detail {

namespace {
namespace render = middleware::render;
namespace el = lib::form::elements;
}  // namespace

// Lookup by the entity name that also stands in the path and in a line's Entity. The table is
// built once, on the first call, and its views point at string literals, so the result may be
// kept.
OwnerRights RightsOf(std::string_view entity) {
  static const std::map<std::string_view, OwnerRights> table{
      {"gpz", {"gpz_specification_view", "gpz_specification_edit", "gpz_specification_delete"}},
      {"procedure_lot",
       {"procedure_specification_view", "procedure_specification_edit", "procedure_specification_delete"}},
      {"proposal", {"proposal_specification_view", "proposal_specification_edit", "proposal_specification_delete"}},
      {"contract", {"contract_specification_view", "contract_specification_edit", "contract_specification_delete"}},
      {"demand", {"demand_specification_view", "demand_specification_edit", "demand_specification_delete"}},
  };
  const auto it = table.find(entity);
  // An unknown name gives three empty labels, so the caller's HasAccess check is still made, with
  // a label that no user holds.
  return it == table.end() ? OwnerRights{} : it->second;
}

// The returned view points at a literal or is empty, so it does not depend on the lifetime of the
// argument.
std::string_view NameOf(std::string_view entity) {
  static const std::map<std::string_view, std::string_view> table{{"gpz", "позиций плана"},
                                                                  {"procedure_lot", "лотов процедур"},
                                                                  {"contract", "договоров"},
                                                                  {"demand", "потребности"}};
  const auto it = table.find(entity);
  return it == table.end() ? std::string_view() : it->second;
}

// Folds a key that does not unscramble into 0 and reports no error. The caller cannot tell the two
// apart, so 0 must not be treated as the id of a real object.
std::uint64_t Pages::ID(const diverere::Context& c, std::string_view name) const {
  return ids.DecryptURLUint(c.Request.Param(name)).value_or(0);
}

// Returns nothing, so a page is shown even when its log entry could not be written.
void Pages::LogView(const lib::auth::User& user, std::string_view object, std::uint64_t id,
                    const std::vector<std::string>& tags) const {
  if (!log) return;
  if (auto written = log->LogAdd(user.OrganizationID, user.UserID, "view", object, id, kViewComment, tags, {});
      !written)
    logger::Print(fmt::format("{} {} view entry failed: {}", object, id, written.error().Text()));
}

// Without a checker the answer is no, so a missing setup closes access and does not open it.
bool Pages::Holds(const lib::auth::User& user, std::string_view label) const {
  return rights != nullptr && user.HasAccess(rights, label);
}

// Result is null on a refusal, and the text is in Error, which the success replies leave empty.
// The text is sent as given; an error from a service should go through FailWith, which reduces it
// to its public text.
void Fail(diverere::Context& c, std::string_view text) {
  render::JSON(c, Reply{.Error = std::string(text), .Result = nullptr});
}

void FailWith(diverere::Context& c, const base::Error& e) { Fail(c, render::Public(c, e).Text()); }

// The grid's shape has a lower-case "error" and no Result, so the two Fail families are not
// interchangeable for the code that reads the answer.
void GridFail(diverere::Context& c, std::string_view text) { render::JSON(c, GridError{std::string(text)}); }

void GridFailWith(diverere::Context& c, const base::Error& e) { GridFail(c, render::Public(c, e).Text()); }

void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

// The status appears twice, once in the template's data and once on the response. Change both
// together, and keep the headers and the status ahead of the body.
void PageMessage(diverere::Context& c, std::string_view text) {
  tmpl::Context data{{"error", tmpl::Value(std::string(text))}, {"status", tmpl::Value(409)}};
  render::NoCache(c);
  c.WriteHeader(409);
  render::HTML(c, "errors/500.html", std::move(data));
}

// Accumulates the number digit by digit, with no sign, space or prefix allowed. Leading zeros
// pass, so "007" is 7. "0" is valid too, and SaveLine takes it to mean a new line.
base::Result<std::uint64_t> ParseLineID(std::string_view text) {
  auto refused = [&](std::string_view why) {
    return base::Fail(base::Code::kInvalid, fmt::format("strconv.ParseUint: parsing \"{}\": {}", text, why));
  };
  if (text.empty()) return refused("invalid syntax");
  std::uint64_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return refused("invalid syntax");
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 gives a limit of 1844674407370955161 and
    // passes as 2^64-1; a digit 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return refused("value out of range");
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// Compares the element's Name and not the HashName under which the value is sent.
bool IsFigure(std::string_view name) {
  return name == "TRUQuantity" || name == "PriceWithVat" || name == "PriceNoVat" || name == "SumWithVat" ||
         name == "SumNoVat";
}

// Turns whatever an element holds into JSON. Simple types convert directly; the rest are written
// out by the record encoder and parsed back. Parsing runs with exceptions off, so text that does
// not parse gives a discarded value and no throw.
nlohmann::json ValueJson(const el::Value& v) {
  return std::visit(
      [](const auto& x) -> nlohmann::json {
        using V = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<V, std::monostate>)
          return nullptr;
        else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, bool> || std::is_same_v<V, double> ||
                           std::is_same_v<V, std::uint64_t>)
          return x;
        else
          return nlohmann::json::parse(record::MarshalString(x), nullptr, false);
      },
      v);
}

}  // namespace

// Writes both parts into the one "item" object. The figures go in raw, so their digits are not
// passed through a double and do not lose precision; each text must therefore already be a valid
// JSON number.
void JsonEncode(::json::Writer& w, const ItemAnswer& a) {
  w.BeginObject();
  w.Key("item");
  w.BeginObject();
  for (const auto& [key, value] : a.item.items()) {
    w.Key(key);
    w.Value(value);
  }
  for (const auto& [key, digits] : a.figures) {
    w.Key(key);
    w.Raw(digits);
  }
  w.EndObject();
  w.EndObject();
}

ItemAnswer ItemObject(const lib::form::Form& form, const lib::specification::Specification& line,
                      std::uint64_t source_line) {
  ItemAnswer answer{.item = nlohmann::json::object(), .figures = {}};
  nlohmann::json& out = answer.item;
  out["ID"] = line.SpecID;
  for (const auto& e : form.Elements) {
    const std::string& kind = e->Template;
    // A figure of the line shown by its digits leaves as a number of those digits.
    if (const auto* digits = std::get_if<std::string>(&e->Value); digits && IsFigure(e->Name))
      if (auto d = helper::Decimal::ParseHeld(*digits)) {
        // The continue keeps the name out of the item object. Without it the same key would be
        // written twice, once from each part. Text that ParseHeld refuses falls through and is
        // handled by its kind below.
        answer.figures.emplace_back(e->HashName, d->Text());
        continue;
      }
    // Creates the member at once as null, so an element still has its key in the answer whatever
    // its value. If two elements shared a HashName, the later one would win.
    nlohmann::json& slot = out[e->HashName];
    if (kind == "date") {
      // A date not given stays empty, so the dialog does not save it back as 01.01.0001.
      const auto* d = std::get_if<el::DateTime>(&e->Value);
      slot = d && !d->IsZero() ? el::DateText(*d) : std::string();
    } else if (kind == "okei") {
      // This kind and the two classifier kinds below take their value from the stored line and not
      // from the form element.
      slot = line.OKEIID;
    } else if (kind == "okpd2") {
      slot = line.OKDPID.Items;
    } else if (kind == "okved2") {
      slot = line.OKVEDID.Items;
    } else if (kind == "nomenclature") {
      const auto* n = std::get_if<el::Nomenclature>(&e->Value);
      // An element that holds something other than a Nomenclature answers 0.
      slot = n ? n->ID : 0;
    } else if (kind == "spec_lot_item" || kind == "spec_proposal_item") {
      // Both source-line kinds answer the caller's argument, which is 0 unless the handler passes
      // one, as ItemProposal does.
      slot = source_line;
    } else {
      slot = ValueJson(e->Value);
    }
  }
  return answer;
}

// Both parts are needed, as ids are only compared within one kind of owner: a line of lot 15 must
// not pass for a line of proposal 15.
bool OwnedBy(const lib::specification::Specification& line, std::string_view entity, std::uint64_t owner) {
  return line.Entity == entity && line.EntityID == owner;
}

std::string LogObject(std::string_view entity) {
  const auto& objects = components::event_log::LogObjects();
  const auto it = objects.find(entity);
  return it == objects.end() ? std::string(entity) : it->second;
}

std::string Text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace detail

// The names after the colons are the ones the handlers ask for through Param, so renaming one here
// means changing its handler as well.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const detail::Pages&);
  // Built once and shared as const by the handlers. Without a database pool the log stays null,
  // and LogView then does nothing.
  auto pages = std::make_shared<const detail::Pages>(detail::Pages{
      .specification = deps.clients.specification,
      .demands = deps.clients.demands,
      .contracts = deps.clients.contract,
      .procedures = deps.clients.procedure,
      .refs = deps.clients.refs,
      .documents = deps.clients.document_entity_clients,
      .log = deps.pool ? std::make_shared<components::event_log::Store>(*deps.pool) : nullptr,
      .form_hooks = deps.form_hooks,
      .ids = deps.ids,
      .rights = deps.rights,
  });
  // The closure holds its own copy of the shared pointer, so Pages outlives this function. The
  // specification client is tested here once, which lets handlers use it unchecked; the other
  // clients remain theirs to test.
  auto bind = [pages](Fn fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) {
      if (!pages->specification)
        return middleware::render::Error(c, base::Error(base::Code::kUnavailable, "specification: no client"));
      fn(c, u, *pages);
    };
  };
  namespace auth = middleware::authentication;
  const std::string procedure(kProcedureRight), contracts(kContractsRight), demands(kDemandsRight),
      demands_edit(kDemandsEditRight);
  using namespace detail;
  // The list routes use kForm because their handlers serve both the page and its POST. For demand
  // items, reading one line or deleting it takes the edit right, while the list and the grids take
  // the plain demands right.
  return {
      auth::Page(Methods::kForm, "/specification/list/:entity/:entityId", procedure, bind(List)),
      auth::JSON(Methods::kGet, "/specification/grid/:entity/:entityId", procedure, bind(GridAny)),
      auth::JSON(Methods::kGet, "/specification/item/:entity/:entityId/:itemId", procedure, bind(Item)),
      auth::Page(Methods::kGet, "/specification/delete_item/:entity/:entityId/:itemId", procedure, bind(ItemDelete))
          .OneClick(),
      auth::Page(Methods::kForm, "/specification/procedure_lot/list/:entityId/:lotId", procedure, bind(ListLot)),
      auth::JSON(Methods::kGet, "/specification/procedure_lot/grid/:entityId/:lotId", procedure, bind(GridLot)),
      auth::JSON(Methods::kGet, "/specification/procedure_lot/item/:entityId/:lotId/:itemId", procedure, bind(ItemLot)),
      auth::Page(Methods::kGet, "/specification/procedure_lot/delete_item/:entityId/:lotId/:itemId", procedure,
                 bind(ItemDeleteLot))
          .OneClick(),
      auth::Page(Methods::kGet, "/specification/procedure_lot/update_by_gpz/:entityId/:lotId", procedure,
                 bind(UpdateByGpz))
          .OneClick(),
      auth::Page(Methods::kForm, "/specification/proposal/list/:entityId/:proposalId", procedure, bind(ListProposal)),
      auth::JSON(Methods::kGet, "/specification/proposal/grid/:entityId/:proposalId", procedure, bind(GridProposal)),
      auth::JSON(Methods::kGet, "/specification/proposal/item/:entityId/:proposalId/:itemId", procedure,
                 bind(ItemProposal)),
      auth::Page(Methods::kGet, "/specification/proposal/delete_item/:entityId/:proposalId/:itemId", procedure,
                 bind(ItemDeleteProposal))
          .OneClick(),
      auth::Page(Methods::kForm, "/specification/contract/list/:entityId", contracts, bind(ListContract)),
      auth::JSON(Methods::kGet, "/specification/contract/grid/:entityId", contracts, bind(GridContract)),
      auth::JSON(Methods::kGet, "/specification/contract/item/:entityId/:itemId", contracts, bind(ItemContract)),
      auth::Page(Methods::kGet, "/specification/contract/delete_item/:entityId/:itemId", contracts,
                 bind(ItemDeleteContract))
          .OneClick(),
      auth::Page(Methods::kForm, "/specification/demand_item/list/:entityId", demands, bind(ListDemandItem)),
      auth::JSON(Methods::kGet, "/specification/demand_item/grid/:entityId", demands, bind(GridDemandItem)),
      auth::JSON(Methods::kGet, "/specification/demand_item/item/:entityId/:itemId", demands_edit,
                 bind(ItemDemandItem)),
      auth::Page(Methods::kGet, "/specification/demand_item/delete_item/:entityId/:itemId", demands_edit,
                 bind(ItemDeleteDemandItem))
          .OneClick(),
      auth::JSON(Methods::kGet, "/specification/demand_item/consolidated_grid/:entityId", demands,
                 bind(GridConsolidatedDemandItem)),
  };
}

}  // namespace controller::procedure::specification
