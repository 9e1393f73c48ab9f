// The log of one document by kind: the same filters, paging and view entry for the four
// kinds; each kind loads its document, tests the view right on it and makes its header.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/business_logs/pages.h"
#include "lib/form/form_parser/form_parser.h"
#include "lib/paginator/paginator.h"
#include "lib/procedure/entity.h"
#include "lib/procedure/xlinks/xlinks.h"
#include "lib/references/xrefs.h"
#include "middleware/render/render.h"
#include "platform/tmpl/value.h"

namespace controller::business_logs::detail {

namespace {

namespace render = middleware::render;
using controller::common::HeaderLink;

// What one kind gives the shared part of its page.
struct Document {
  // The callers fill both views of this struct with string literals; text built at run time would
  // have to outlive Show.
  std::string_view object;     // the view entry's object name
  // Kept apart from log_id because the two can come from different places: demand items pass the
  // loaded item's Id here and the id from the address there.
  std::uint64_t entry_id = 0;  // the view entry's object id
  std::uint64_t group = 0;     // the log group of the kind
  std::uint64_t log_id = 0;    // the document's id in the log
  std::string_view page;       // the template
  // Its segments must already be escaped, as the callers do with PathEscape.
  std::string base_path;       // of the page links
  lib::references::XRefs xrefs;
  std::vector<HeaderLink> links;
  // Empty for contracts and demand items, whose template data then has no "xlinks" key at all.
  std::optional<lib::procedure::xlinks::XProcLinks> xlinks;
  // A template value rather than a number, because plan positions pass their plan's key as text
  // while the other kinds pass the unscrambled id.
  tmpl::Value object_id;
  std::string extra_id;
  std::string number;
};

// Null, numbers and objects give empty text, because get<std::string>() throws on anything that is
// not a string.
std::string Text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

using controller::common::FormText;
using controller::common::FromAction;
using controller::common::FromMenu;

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty: it would match at every position and the loop
// would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

// Makes no access test of its own, so a caller must load the document and test its view right
// first. The document comes by value because its parts are moved into the template data.
void Show(diverere::Context& c, const lib::auth::User& user, const Pages& p, Document d) {
  const std::uint64_t page = lib::paginator::CurrentPage(c);
  // Worked out before the log is read, so a page number too large for an offset costs no query.
  // With 20 rows a page, page 3 starts at offset 40.
  auto offset = Offset(page);
  if (!offset) return Fail(c, offset.error());
  const std::string pointer = c.Request.Get("pointer");
  // The pointer goes to the log as text here, hence the check; the generic page reads its pointer
  // as a number instead.
  if (auto checked = CheckText("pointer", pointer); !checked) return Fail(c, checked.error());
  // A user filter that is no number shows every user.
  const std::uint64_t user_filter = lib::form::form_parser::ReadUnsigned(c.Request.Get("user"), 64).value_or(0);
  const std::vector<std::string> types = Types(c, {"create", "view", "update", "delete"});
  // An unreadable date becomes the default Date for the query, while the template still gets the
  // text as it was typed.
  const auto from = ReadTime(c.Request.Get("from"));
  const auto to = ReadTime(c.Request.Get("to"));
  // The organization, the log group and the document id together bound the rows; the remaining
  // arguments only narrow or page them.
  auto [list, read] =
      p.log->ListLogs(user.OrganizationID, user_filter, d.group, d.log_id, types, pointer,
                      from.value_or(lib::sql::Date()), to.value_or(lib::sql::Date()), kRowsPerPage, *offset);
  // Returning here also means that a failed read leaves no view entry.
  if (!read) return Fail(c, read.error());
  // Written after the read, so the page does not show its own visit.
  p.LogView(user, d.object, d.entry_id);
  // Must stay ahead of the template data, which moves Counters.Items away. It counts under the
  // same types as the read, so 45 matching entries make three pages of 20.
  const std::uint64_t total = list.Counters.Total(types);
  auto paginator = lib::paginator::NewPaginator(page, total, kRowsPerPage, d.base_path,
                                                Query(c, {"user", "from", "to", "create", "view", "update", "delete"}));
  // The moved parts of the document and the list are spent after this; only page and xlinks of the
  // document are still used below.
  tmpl::Context data{
      {"logs", tmpl::Value::From(std::move(list.Logs))},
      {"ObjectID", std::move(d.object_id)},
      {"ExtraID", tmpl::Value(std::move(d.extra_id))},
      {"Number", tmpl::Value(std::move(d.number))},
      {"links", tmpl::Value::From(std::move(d.links))},
      {"xrefs", tmpl::Value::From(std::move(d.xrefs))},
      {"pointerFilter", tmpl::Value(pointer)},
      {"userIDFilter", tmpl::Value(user_filter)},
      {"users", tmpl::Value::From(std::move(list.Users))},
      {"counters", tmpl::Value::From(std::move(list.Counters.Items))},
      {"pointers", tmpl::Value::From(std::move(list.Pointers))},
      {"from", tmpl::Value(c.Request.Get("from"))},
      {"to", tmpl::Value(c.Request.Get("to"))},
      {"paginator", tmpl::Value::From(std::move(paginator))},
  };
  // The boxes follow the raw query: a word counts as ticked when its value is not empty, whatever
  // that value is.
  for (std::string_view t : {"create", "view", "update", "delete"})
    data.emplace(std::string(t), tmpl::Value(!c.Request.Get(t).empty()));
  if (d.xlinks) data.emplace("xlinks", tmpl::Value::From(std::move(*d.xlinks)));
  render::HTML(c, d.page, std::move(data));
}

}  // namespace

// The id is unscrambled, the contract is loaded on behalf of the user, and its view right is
// tested before Show touches the log. A key that does not unscramble is looked up as 0, and the
// client's answer decides what follows.
void ContractIndex(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // Clients may be null, so this test has to come before the first call through the pointer.
  if (!p.contracts) return Fail(c, base::Error(base::Code::kUnavailable, "business logs: no contracts client"));
  const std::uint64_t id = p.ID(c, "ObjectID");
  auto contract = p.contracts->GetContract(id, user);
  if (!contract) return Fail(c, contract.error());
  // The role right alone is not the document's: its own view right is needed too.
  if (!contract->HasAccess("contract_view")) return Forbidden(c);
  // A reference into the loaded contract, which must therefore live until Show has been given its
  // own strings.
  const auto& values = contract->MetaInfo.FormValues;
  // Group and log_id select whose entries are shown, so each handler needs its own group number: 1
  // procedure, 2 plan position, 3 contract, 4 demand item. The page links reuse the key from the
  // address, not the plain id.
  Show(c, user, p,
       {.object = "contract",
        .entry_id = id,
        .group = 3,
        .log_id = id,
        .page = "business_logs/contract/index.html",
        .base_path = fmt::format("/business_logs/contract/{}/", PathEscape(c.Request.Param("ObjectID"))),
        .xrefs = {.Type = "contract",
                  .Id = contract->ContractId,
                  .Number = Text(values.ValueOf("contract_number")),
                  .Name = Text(values.ValueOf("contract_object")),
                  .TypeName = contract->MetaInfo.TypeName},
        .links = FromMenu(contract->Menu(p.ids, p.contract_menu)),
        .xlinks = std::nullopt,
        .object_id = tmpl::Value(id),
        .extra_id = {},
        .number = Text(values.ValueOf("contract_number"))});
}

// Works like the contract page, but the names differ by use: the view entry and the references say
// "demand", while the address says "demand_item".
void DemandsIndex(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (!p.demands) return Fail(c, base::Error(base::Code::kUnavailable, "business logs: no demands client"));
  const std::uint64_t id = p.ID(c, "ObjectID");
  auto item = p.demands->GetItem(id, user);
  if (!item) return Fail(c, item.error());
  if (!item->HasAccess("demand_view")) return Forbidden(c);
  // The entry takes the id the service returned; the log is read by the id from the address.
  Show(c, user, p,
       {.object = "demand",
        .entry_id = item->Id,
        .group = 4,
        .log_id = id,
        .page = "business_logs/demands/index.html",
        .base_path = fmt::format("/business_logs/demand_item/{}/", PathEscape(c.Request.Param("ObjectID"))),
        .xrefs = {.Type = "demand",
                  .Id = item->Id,
                  .Number = item->MetaInfo.Number,
                  .Name = FormText(item->MetaInfo.FormValues, "tender_object"),
                  .TypeName = item->MetaInfo.TypeName},
        .links = FromMenu(item->Menu(p.ids, p.demand_menu)),
        .xlinks = std::nullopt,
        .object_id = tmpl::Value(id),
        .extra_id = {},
        .number = item->MetaInfo.Number});
}

// The address carries two keys. Only ExtraID, the position, is unscrambled, loaded and tested;
// ObjectID, the plan, stays text that is put into links and handed to the template.
void GpzIndex(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (!p.gpz) return Fail(c, base::Error(base::Code::kUnavailable, "business logs: no plan client"));
  const std::string plan_key = c.Request.Param("ObjectID");
  const std::string item_key = c.Request.Param("ExtraID");
  const std::uint64_t id = p.ID(c, "ExtraID");
  auto item = p.gpz->GetObject(id, user.UserID);
  if (!item) return Fail(c, item.error());
  if (!item->HasAccess("gpz_view")) return Forbidden(c);
  // The position's actions with its keys in place, each only for a holder of one of its rights.
  std::vector<HeaderLink> links;
  // Each action is copied because its Href is rewritten below, which leaves the loaded item as it
  // was.
  for (lib::procedure::Action a : item->LinksSlice) {
    // One held right is enough. An action that lists no rights is dropped, since any_of over an
    // empty list is false.
    if (!std::ranges::any_of(a.Rights, [&](const std::string& r) { return item->HasAccess(r); })) continue;
    // With plan key "ab" and position key "cd", "/x/:gpzId:/:itemId:/" becomes "/x/ab/cd/".
    // Escaping also covers the colon, so an inserted key cannot form a placeholder that a later
    // replacement would pick up.
    ReplaceAll(a.Href, ":procedureId:", PathEscape(item_key));
    ReplaceAll(a.Href, ":itemId:", PathEscape(item_key));
    ReplaceAll(a.Href, ":gpzId:", PathEscape(plan_key));
    links.push_back(FromAction(a));
  }
  // Seen from the position, the procedure is the other end: ProcId is set and GpzId stays 0. The
  // procedure page does the reverse.
  lib::procedure::xlinks::XProcLinks xlinks{.GpzId = 0,
                                            .ProcNumber = item->ProcNumber,
                                            .GpzLink = {},
                                            .GpzNumber = item->GpzNumber,
                                            .GpzPosNumber = item->Entity_number,
                                            .ProcLink = {},
                                            .ProcId = item->ProcId,
                                            .TenderObject = {}};
  // Has to run before the struct is moved into the document for Show.
  xlinks.Fill(item->Meta_info, p.ids);
  // Plan number "12" and position "3" give the reference number "12/3", while the page's own
  // Number is just "3".
  Show(c, user, p,
       {.object = "gpz_item",
        .entry_id = id,
        .group = 2,
        .log_id = id,
        .page = "business_logs/gpz/index.html",
        .base_path = fmt::format("/business_logs/gpz/{}/{}/", PathEscape(plan_key), PathEscape(item_key)),
        .xrefs = {.Type = "gpz_item",
                  .Id = id,
                  .Number = fmt::format("{}/{}", item->GpzNumber, item->Entity_number),
                  .Name = FormText(item->Meta_info, "tender_object"),
                  .TypeName = "Позиция плана"},
        .links = std::move(links),
        .xlinks = std::move(xlinks),
        .object_id = tmpl::Value(plan_key),
        .extra_id = item_key,
        .number = item->Entity_number});
}

// Follows the same order as the other kinds: client, load, view right, then header and log.
void ProcedureIndex(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (!p.procedures) return Fail(c, base::Error(base::Code::kUnavailable, "business logs: no procedure client"));
  const std::uint64_t id = p.ID(c, "ObjectID");
  auto procedure = p.procedures->GetObject(id, user.UserID);
  if (!procedure) return Fail(c, procedure.error());
  if (!procedure->HasAccess("view_procedure")) return Forbidden(c);
  // The plan position's number is numeric here and text in the links, hence the conversion.
  lib::procedure::xlinks::XProcLinks xlinks{.GpzId = procedure->Gpz_item_id,
                                            .ProcNumber = procedure->Entity_number,
                                            .GpzLink = {},
                                            .GpzNumber = procedure->GpzNumber,
                                            .GpzPosNumber = std::to_string(procedure->GpzPosNumber),
                                            .ProcLink = {},
                                            .ProcId = 0,
                                            .TenderObject = {}};
  xlinks.Fill(procedure->Meta_info, p.ids);
  std::vector<HeaderLink> links;
  // The key is escaped before it goes into the addresses, and the request's own path is passed
  // along with it. FromAction then turns each prepared action into a header link.
  for (const auto& a : lib::procedure::PrepareLinks(
           procedure->LinksSlice, {{"procedureId", PathEscape(c.Request.Param("ObjectID"))}}, c.Request.HTTP.path))
    links.push_back(FromAction(a));
  // Stays empty when the form has no such field or when its label is not a string.
  std::string type_name;
  if (const auto it = procedure->Meta_info.find("procedure_type_name"); it != procedure->Meta_info.end())
    type_name = Text(it->second.Label);
  Show(c, user, p,
       {.object = "procedure",
        .entry_id = id,
        .group = 1,
        .log_id = id,
        .page = "business_logs/procedure/index.html",
        .base_path = fmt::format("/business_logs/procedure/{}/", PathEscape(c.Request.Param("ObjectID"))),
        .xrefs = {.Type = "procedure",
                  .Id = id,
                  .Number = procedure->Entity_number,
                  .Name = FormText(procedure->Meta_info, "tender_object"),
                  .TypeName = std::move(type_name)},
        .links = std::move(links),
        .xlinks = std::move(xlinks),
        .object_id = tmpl::Value(id),
        .extra_id = {},
        .number = procedure->Entity_number});
}

}  // namespace controller::business_logs::detail
