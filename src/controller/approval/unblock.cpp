#include "controller/approval/unblock.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/approval/approval.h"
#include "controller/approval/doc_container.h"
#include "controller/approval/sheet.h"
#include "diverere/tools/tools.h"
#include "lib/procedure/entity.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "services/contract/client.h"
#include "services/demands/client.h"
#include "services/gpz/client/client.h"
#include "services/procedure/client.h"

namespace controller::approval::unblock {

namespace {

namespace render = middleware::render;
using lib::procedure::ApprovalEntity;

constexpr std::string_view kWithdrawMenu = "approval_withdraw";
constexpr std::string_view kUnblockAction = "Снять блокировку документа";

struct Services {
  std::shared_ptr<const services::demands::Client> demands;
  std::shared_ptr<const services::contract::Client> contracts;
  std::shared_ptr<const services::gpz::client::Client> gpz;
  std::shared_ptr<const services::procedure::Client> procedures;
  std::shared_ptr<components::event_log::Store> log;
  lib::crypto::url::Scrambler ids;
  Menus menus;
};

void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

base::Error NoClient(std::string_view kind) {
  return base::Error(base::Code::kUnavailable, fmt::format("approval reset: no {} client", kind));
}

std::uint64_t PathId(const diverere::Context& c, const Services& s, std::string_view name) {
  return s.ids.DecryptURLUint(c.Request.Param(std::string(name))).value_or(0);
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void Demand(diverere::Context& c, const lib::auth::User& user, const Services& s) {
  if (!s.demands) return render::Error(c, NoClient("demands"));
  const std::string object_text = c.Request.Param("ObjectID");
  const std::uint64_t id = PathId(c, s, "ObjectID");
  auto item = s.demands->GetItem(id, user);
  if (!item) return render::Error(c, item.error());
  if (!item->HasAccess("demand_view")) return Forbidden(c);
  if (c.Request.IsPost()) {
    if (!item->HasAccess("demand_approval_unblock")) return Forbidden(c);
    if (auto done = s.demands->UnblockObject(item->Id, user); !done) return render::Error(c, done.error());
    return Finish(c, s.log.get(), user, "demand", id, {"Согласование"},
                  fmt::format("/demand_item/view/{}/", PathEscape(object_text)));
  }
  const std::string& number = item->MetaInfo.Number;
  Render(c, Confirmation{.object_id = tmpl::Value(id),
                         .obj = "demand",
                         .breadcrumb = fmt::format("Потребность {}", number),
                         .bclink = fmt::format("/demand_item/view/{}/", PathEscape(object_text)),
                         .links = MenuWithActive(item->Menu(s.ids, s.menus.demand), kWithdrawMenu),
                         .number = number,
                         .xrefs = {.Type = "demand",
                                   .Id = item->Id,
                                   .Number = number,
                                   .Name = sheet::TextValue(item->MetaInfo.FormValues, "tender_object"),
                                   .TypeName = item->MetaInfo.TypeName},
                         .xlinks = std::nullopt,
                         .entity = std::nullopt,
                         .approval_state = item->ApprovalState});
}

void Contract(diverere::Context& c, const lib::auth::User& user, const Services& s) {
  if (!s.contracts) return render::Error(c, NoClient("contracts"));
  const std::string object_text = c.Request.Param("ObjectID");
  const std::uint64_t id = PathId(c, s, "ObjectID");
  auto contract = s.contracts->GetContract(id, user);
  if (!contract) return render::Error(c, contract.error());
  if (!contract->HasAccess("contract_view")) return Forbidden(c);
  if (c.Request.IsPost()) {
    if (!contract->HasAccess("contract_approval_unblock")) return Forbidden(c);
    if (auto done = s.contracts->UnblockObject(contract->ContractId, user); !done)
      return render::Error(c, done.error());
    return Finish(c, s.log.get(), user, "contract", id, {"Согласование"},
                  fmt::format("/contract/view/{}/", PathEscape(object_text)));
  }
  const auto& values = contract->MetaInfo.FormValues;
  const std::string number = sheet::StoredValue(values, "contract_number");
  Render(c, Confirmation{.object_id = tmpl::Value(id),
                         .obj = "contract",
                         .breadcrumb = fmt::format("Договор {}", number),
                         .bclink = fmt::format("/contract/view/{}/", PathEscape(object_text)),
                         .links = MenuWithActive(contract->Menu(s.ids, s.menus.contract), kWithdrawMenu),
                         .number = number,
                         .xrefs = {.Type = "contract",
                                   .Id = contract->ContractId,
                                   .Number = sheet::TextValue(values, "contract_number"),
                                   .Name = sheet::TextValue(values, "contract_object"),
                                   .TypeName = contract->MetaInfo.TypeName},
                         .xlinks = std::nullopt,
                         .entity = std::nullopt,
                         .approval_state = contract->ApprovalState});
}

// The position's card actions: placeholders filled with the path values as received, the
// actions the position's rights show, the reset itself marked.
std::vector<common::HeaderLink> PositionLinks(const ApprovalEntity& e, std::string_view object_text,
                                              std::string_view extra_text) {
  std::vector<common::HeaderLink> out;
  for (const auto& a : e.LinksSlice) {
    if (!std::ranges::any_of(a.Rights, [&](const std::string& r) { return e.HasAccess(r); })) continue;
    lib::procedure::Action filled = a;
    filled.Href = Replace(Replace(filled.Href, ":procedureId:", extra_text), ":itemId:", extra_text);
    filled.Href = Replace(filled.Href, ":gpzId:", object_text);
    if (filled.Value == kUnblockAction) filled.Active = true;
    common::HeaderLink link = common::FromAction(filled);
    link.Value = filled.Value.empty() ? filled.ActionText : filled.Value;
    out.push_back(std::move(link));
  }
  return out;
}

void Gpz(diverere::Context& c, const lib::auth::User& user, const Services& s) {
  if (!s.gpz) return render::Error(c, NoClient("plan positions"));
  const std::string object_text = c.Request.Param("ObjectID");
  const std::string extra_text = c.Request.Param("ExtraID");
  const std::uint64_t id = PathId(c, s, "ExtraID");
  auto e = s.gpz->GetObject(id, user.UserID);
  if (!e) return render::Error(c, e.error());
  if (!e->HasAccess("gpz_view")) return Forbidden(c);
  if (c.Request.IsPost()) {
    if (!e->HasAccess("gpz_approval_block_override")) return Forbidden(c);
    if (auto done = s.gpz->UnblockObject(id, user); !done) return render::Error(c, done.error());
    return Finish(c, s.log.get(), user, "gpz_item", id, {"Согласование"},
                  fmt::format("/gpz/edit_item/{}/", PathEscape(extra_text)));
  }
  lib::procedure::xlinks::XProcLinks xlinks{.GpzId = 0,
                                            .ProcNumber = e->ProcNumber,
                                            .GpzLink = {},
                                            .GpzNumber = e->GpzNumber,
                                            .GpzPosNumber = e->Entity_number,
                                            .ProcLink = {},
                                            .ProcId = e->ProcId,
                                            .TenderObject = {}};
  xlinks.Fill(e->Meta_info, s.ids);
  // The position's card is its edit page, addressed by the position's own id.
  Render(c, Confirmation{.object_id = tmpl::Value(object_text),
                         .obj = "gpz",
                         .breadcrumb = fmt::format("Заявка на закупку {}", e->Entity_number),
                         .bclink = fmt::format("/gpz/edit_item/{}/", PathEscape(extra_text)),
                         .links = PositionLinks(*e, object_text, extra_text),
                         .number = e->Entity_number,
                         .xrefs = {.Type = "gpz_item",
                                   .Id = id,
                                   .Number = fmt::format("{}/{}", e->GpzNumber, e->Entity_number),
                                   .Name = sheet::TextValue(e->Meta_info, "tender_object"),
                                   .TypeName = "Позиция плана"},
                         .xlinks = std::move(xlinks),
                         .entity = std::nullopt,
                         .approval_state = e->ApprovalState});
}

void Procedure(diverere::Context& c, const lib::auth::User& user, const Services& s) {
  if (!s.procedures) return render::Error(c, NoClient("procedures"));
  const std::string object_text = c.Request.Param("ObjectID");
  const std::uint64_t id = PathId(c, s, "ObjectID");
  auto e = s.procedures->GetObject(id, user.UserID);
  if (!e) return render::Error(c, e.error());
  if (!e->HasAccess("view_procedure")) return Forbidden(c);
  if (c.Request.IsPost()) {
    if (!e->HasAccess("procedure_approval_block_override")) return Forbidden(c);
    if (auto done = s.procedures->UnblockObject(id, user); !done) return render::Error(c, done.error());
    return Finish(c, s.log.get(), user, "procedure", id, {"Согласование"},
                  fmt::format("/procedure/view/{}/", PathEscape(object_text)));
  }
  lib::procedure::xlinks::XProcLinks xlinks{.GpzId = e->Gpz_item_id,
                                            .ProcNumber = e->Entity_number,
                                            .GpzLink = {},
                                            .GpzNumber = e->GpzNumber,
                                            .GpzPosNumber = std::to_string(e->GpzPosNumber),
                                            .ProcLink = {},
                                            .ProcId = 0,
                                            .TenderObject = {}};
  xlinks.Fill(e->Meta_info, s.ids);
  std::vector<common::HeaderLink> links;
  for (const auto& a : lib::procedure::PrepareLinks(e->LinksSlice, {{"procedureId", object_text}}, c.Request.HTTP.path))
    links.push_back(common::FromAction(a));
  Render(c, Confirmation{.object_id = tmpl::Value(id),
                         .obj = "procedure",
                         .breadcrumb = fmt::format("Процедура {}", e->Entity_number),
                         .bclink = fmt::format("/procedure/view/{}/", PathEscape(object_text)),
                         .links = std::move(links),
                         .number = e->Entity_number,
                         .xrefs = {.Type = "procedure",
                                   .Id = e->ProcId,
                                   .Number = e->ProcNumber,
                                   .Name = sheet::TextValue(e->Meta_info, "tender_object"),
                                   .TypeName = sheet::TextValue(e->Meta_info, "procedure_type_name")},
                         .xlinks = std::move(xlinks),
                         .entity = std::nullopt,
                         .approval_state = e->ApprovalState});
}

}  // namespace

void Render(diverere::Context& c, Confirmation page) {
  tmpl::Context data{
      {"ObjectID", std::move(page.object_id)},
      {"obj", tmpl::Value(std::string(page.obj))},
      {"breadcrumb", tmpl::Value(std::move(page.breadcrumb))},
      {"bclink", tmpl::Value(std::move(page.bclink))},
      {"links", tmpl::Value::From(std::move(page.links))},
      {"number", tmpl::Value(std::move(page.number))},
      {"xrefs", tmpl::Value::From(std::move(page.xrefs))},
      {"approvalState", tmpl::Value(std::move(page.approval_state))},
  };
  if (page.xlinks) data.emplace("xlinks", tmpl::Value::From(std::move(*page.xlinks)));
  if (page.entity) data.emplace("entity", tmpl::Value(std::move(*page.entity)));
  render::HTML(c, kPage, std::move(data));
}

void Finish(diverere::Context& c, components::event_log::Store* log, const lib::auth::User& user,
            std::string_view object, std::uint64_t id, const std::vector<std::string>& tags,
            const std::string& location) {
  if (log)
    if (auto logged = log->LogAdd(user.OrganizationID, user.UserID, "action", object, id, kComment, tags, {}); !logged)
      logger::Print(fmt::format("approval reset log: {}", logged.error().Text()));
  diverere::tools::Redirect(c, location, 302);
}

std::vector<common::HeaderLink> MenuWithActive(const std::vector<std::map<std::string, std::string>>& menu,
                                               std::string_view submenu) {
  std::vector<common::HeaderLink> out = common::FromMenu(menu);
  for (std::size_t i = 0; i < menu.size() && i < out.size(); ++i) {
    const auto it = menu[i].find("submenu");
    if (it != menu[i].end() && it->second == submenu) {
      out[i].Active = true;
      break;
    }
  }
  return out;
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, const common::DocumentGUIData& header,
                                    Menus menus) {
  using diverere::Methods;
  namespace auth = middleware::authentication;
  auto s = std::make_shared<const Services>(Services{
      .demands = deps.clients.demands,
      .contracts = deps.clients.contract,
      .gpz = deps.clients.gpz,
      .procedures = deps.clients.procedure,
      .log = deps.pool ? std::make_shared<components::event_log::Store>(*deps.pool) : nullptr,
      .ids = deps.ids,
      .menus = std::move(menus),
  });
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Services&);
  auto bind = [s](Fn fn) { return [s, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *s); }; };
  return {
      auth::Page(Methods::kForm, "/object_approval/unblock/gpz/:ObjectID/:ExtraID/", "gpz/edit", bind(Gpz)),
      auth::Page(Methods::kForm, "/object_approval/unblock/procedure/:ObjectID/:ExtraID/", "procedure/edit",
                 bind(Procedure)),
      auth::Page(Methods::kForm, "/object_approval/unblock/demand_item/:ObjectID/:ExtraID/", "demands/edit",
                 bind(Demand)),
      // Contracts and containers are reset under the demands' route right.
      auth::Page(Methods::kForm, "/object_approval/unblock/contract/:ObjectID/:ExtraID/", "demands/edit",
                 bind(Contract)),
      doc_container::UnblockRoute(deps, header),
  };
}

}  // namespace controller::approval::unblock
