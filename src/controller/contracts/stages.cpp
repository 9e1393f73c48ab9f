// The payment and shipment schedules of a contract: one set of pages, the differences between
// the two kept in one table.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/contracts/pages.h"
#include "diverere/tools/tools.h"
#include "lib/contract/states.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace controller::contracts::detail {

namespace {

namespace render = middleware::render;
using lib::contract::Contract;
using lib::contract::DFS;
using lib::contract::Fulfilment;
using services::contract::Client;

// The posted value under this alias becomes the stage's Ord through OrdOf, and Defaults leaves it
// alone.
constexpr std::string_view kOrdinal = "ordinal_number";
constexpr std::string_view kStepNumber = "step_number";
// Keys both the extra column of the list and the cell each row gets for it, so the two must use
// the same alias to meet in the grid.
constexpr std::string_view kCounter = "SYSTEMDEFAULT_pcounter";
// The key of the row cell that holds a stage's links; Contract::Grid and the table template are
// given the same name.
constexpr std::string_view kStageActions = "actions";
constexpr std::string_view kFormPage = "procedure/contract/index.html";

// Everything that tells payments from shipments, so that each page below is written once and picks
// its row with Of. A row that omits a designator still compiles, but leaves an empty text or a
// null member pointer, and calling through a null one is undefined; a new field therefore has to
// be filled in both rows. Designators must follow the order of declaration.
struct Twin {
  std::string_view path;  // "/contract/payments/"
  std::string_view view_right, edit_right;
  // Applied to a loaded contract as contract.MetaInfo.*t.section, so it selects the form section
  // inside that very contract and lives no longer than the contract does.
  DFS lib::contract::ContractMeta::*section;
  std::string_view object;  // event log, files and uploader
  std::string_view sm;      // the side menu's item and the closing documents' entity
  std::string_view title, tag;
  std::string_view list_comment, stage_title, create_comment, view_comment, edit_view_comment, update_comment,
      delete_comment;
  // Decides where the edit page puts the stage's record: inside the uploader object when true,
  // under the page's own "item" key when false.
  bool item_in_uploader;
  std::string_view printed;  // the prefix of the lines the pages print; empty: none
  // Client methods called as (p.contracts.get()->*t.list)(...); get() is needed because the
  // standard smart pointers do not overload ->*. Note that get takes the id before the user, while
  // the others take the user first.
  base::Result<std::vector<Fulfilment>> (Client::*list)(const lib::auth::User&, std::uint64_t) const;
  base::Result<Fulfilment> (Client::*get)(std::uint64_t, const lib::auth::User&) const;
  base::Result<std::uint64_t> (Client::*add)(const lib::auth::User&, const Fulfilment&) const;
  base::Result<> (Client::*edit)(const lib::auth::User&, const Fulfilment&) const;
  base::Result<> (Client::*del)(const lib::auth::User&, std::uint64_t) const;
};

const Twin kPayments{
    .path = "/contract/payments/",
    .view_right = "contract_payments_view",
    .edit_right = "contract_payments_edit",
    .section = &lib::contract::ContractMeta::PaymentsForm,
    .object = "contract_payments",
    .sm = "payments",
    .title = "График платежей",
    .tag = "ГрафикПлатежей",
    .list_comment = "Просмотр графика платежей",
    .stage_title = "Этап графика платежей №{}",
    .create_comment = "Добавлен этап графика платежей",
    .view_comment = "Просмотр этапа графика платежей",
    .edit_view_comment = "Просмотр страницы редактирования этапа графика платежей",
    .update_comment = "Изменен этап графика платежей",
    .delete_comment = "Удаленэтап графика платежей",
    .item_in_uploader = true,
    .printed = "",
    .list = &Client::ListPayments,
    .get = &Client::GetPayment,
    .add = &Client::AddPayment,
    .edit = &Client::EditPayment,
    .del = &Client::DelPayment,
};

const Twin kShipments{
    .path = "/contract/shipments/",
    .view_right = "contract_shipments_view",
    .edit_right = "contract_shipments_edit",
    .section = &lib::contract::ContractMeta::ShipmentsForm,
    .object = "contract_shipments",
    .sm = "shipments",
    .title = "График поставок",
    .tag = "ГрафикПоставок",
    .list_comment = "Просмотр графика поставок",
    .stage_title = "Этап графика поставок №{}",
    .create_comment = "Добавлен этап графика поставок",
    .view_comment = "Просмотр этапа графика поставок",
    .edit_view_comment = "Просмотр страницы редактирования этапа графика поставок",
    .update_comment = "Изменен этап графика поставок",
    .delete_comment = "Удален этап графика поставок",
    .item_in_uploader = false,
    .printed = "editShipments",
    .list = &Client::ListShipments,
    .get = &Client::GetShipment,
    .add = &Client::AddShipment,
    .edit = &Client::EditShipment,
    .del = &Client::DelShipment,
};

// Whatever is not kPayments falls to shipments, so a third schedule would need its own case here.
const Twin& Of(Schedule s) { return s == Schedule::kPayments ? kPayments : kShipments; }

// What a page works on once BeginStage has let it through. The stage is set only when it was asked
// for: pages that dereference it without a check must pass with_stage as true.
struct StageLoaded {
  Contract contract;
  std::optional<Fulfilment> stage;
};

// The shipment edit page says on standard output which call failed.
void Print(std::string_view printed, std::string_view what, const base::Error& e) {
  // An empty prefix keeps the call silent, which is how the payments row and the default argument
  // of BeginStage opt out.
  if (!printed.empty()) logger::Print(fmt::format("{} {} error {}", printed, what, e.Text()));
}

// The contract with the page's right on it and, with `with_stage`, a stage of that contract;
// none when the page has already answered.
std::optional<StageLoaded> BeginStage(diverere::Context& c, const lib::auth::User& user, const Pages& p, const Twin& t,
                                      bool edit, bool with_stage, std::string_view printed = {}) {
  // The contract comes first because both later checks depend on it: the right is asked of this
  // contract, and the stage is compared with its id.
  auto contract = p.Load(c, user);
  if (!contract) {
    Print(printed, "GetContract", contract.error());
    render::Error(c, contract.error());
    return std::nullopt;
  }
  // Checked before the stage is fetched, so a user without the right gets the same refusal whether
  // or not the stage exists.
  if (!contract->HasAccess(edit ? t.edit_right : t.view_right)) {
    render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));
    return std::nullopt;
  }
  StageLoaded out{.contract = std::move(*contract)};
  if (!with_stage) return out;
  // Fetched by its own id alone; nothing in this call ties it to the contract of the path.
  auto stage = (p.contracts.get()->*t.get)(p.ID(c, "itemId"), user);
  if (!stage) {
    Print(printed, "GetShipment", stage.error());
    render::Error(c, stage.error());
    return std::nullopt;
  }
  // The right was checked on the contract of the path, so it says nothing about a stage of another
  // one. With contract 7 in the path and a stage whose ContractID is 9, the page answers
  // forbidden, although the user may hold the right on 7.
  if (stage->ContractID != out.contract.ContractId) {
    render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));
    return std::nullopt;
  }
  out.stage = std::move(*stage);
  return out;
}

// Every state of the contract, so a system column shows in each.
std::vector<std::string> AllStates() {
  std::vector<std::string> out;
  for (const auto& [alias, state] : lib::contract::ContractStates()) out.push_back(alias);
  return out;
}

// Describes a column that is computed rather than entered: ListStages adds it to the section and
// fills its cells from ClDocsCount.
lib::contract::FormElement CounterColumn() {
  lib::procedure::meta::element::Element e;
  e.Name = std::string(kCounter);
  e.Label = "Количество закрывающих документов";
  e.Type = 2;
  return {.Element = std::move(e), .Order = 9999, .Visibility = AllStates(), .UseLists = true};
}

nlohmann::json Link(std::string_view value, std::string href) {
  return {{"value", std::string(value)}, {"href", std::move(href)}};
}

}  // namespace

// Takes the diff by value so that its texts can be moved into the log rows instead of copied.
components::event_log::Rows LogRows(std::vector<lib::contract::DiffRow> diff) {
  components::event_log::Rows rows;
  for (auto& row : diff)
    rows.push_back({.Label = std::move(row.Label),
                    .CurrentValue = std::move(row.CurrentValue),
                    .LastValue = std::move(row.LastValue)});
  return rows;
}

// Reads the whole text as an unsigned decimal or gives 0: "12" gives 12, while "12a" stops early,
// "-3" has a sign that from_chars refuses for unsigned types, and a number above 64 bits reports
// out of range. A 0 may therefore mean either a typed zero or an unreadable text.
std::uint64_t OrdOf(const nlohmann::json& value) {
  const std::string text = lib::contract::PlainText(value);
  std::uint64_t n = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || stop != end) return 0;
  return n;
}

// Fills in the section's default values where the form has none. Null, a missing key and an empty
// string count as empty; a 0 or false is a value and stays. AddStage calls it after a failed post
// too, so a field the user cleared comes back with its default.
void Defaults(const DFS& section, lib::procedure::EntityValues& values) {
  for (const auto& [alias, field] : section) {
    // The position and number of a stage are its own, so a default from the section is not offered
    // for them.
    if (alias == kOrdinal || alias == kStepNumber) continue;
    if (!field.DefaultValue || field.DefaultValue->Value.is_null()) continue;
    const auto it = values.find(alias);
    const bool empty = it == values.end() || it->second.Value.is_null() ||
                       (it->second.Value.is_string() && it->second.Value.get_ref<const std::string&>().empty());
    if (empty) values.insert_or_assign(alias, *field.DefaultValue);
  }
}

// The keys shared by the pages of both schedules. The contract is taken by value and ends up
// inside the result, so a caller that moves its contract in must have read everything it needs
// from it, the section included.
tmpl::Context CardKeys(Contract contract, const Pages& p) {
  // The state buttons only for a user who may press them, as on the card.
  if (!contract.HasAccess("contract_change_state")) contract.Actions.clear();
  // The references and the menu are built while the contract is still whole; the last entry of the
  // result moves it away.
  auto refs = Refs(contract);
  auto links = contract.Menu(p.ids);
  return {{"xrefs", tmpl::Value::From(std::move(refs))},
          {"links", tmpl::Value::From(std::move(links))},
          {"contract", tmpl::Value::From(std::move(contract))}};
}

// Shows the stages as a grid: loads the contract and its list, turns each stage into a row of form
// values with a counter and a links cell, and lets the contract lay out the rows by its section.
void ListStages(diverere::Context& c, const lib::auth::User& user, const Pages& p, Schedule s) {
  const Twin& t = Of(s);
  auto loaded = BeginStage(c, user, p, t, false, false);
  if (!loaded) return;
  Contract& contract = loaded->contract;
  const std::uint64_t id = contract.ContractId;
  auto stages = (p.contracts.get()->*t.list)(user, id);
  if (!stages) return render::Error(c, stages.error());
  // Logged against the contract, since a list has no single stage to name.
  p.LogOn(user, "view", kObject, id, t.list_comment, t.tag);

  // A reference into the loaded contract, so the counter column is added to this request's copy
  // and the stored form is not touched.
  DFS& section = contract.MetaInfo.*t.section;
  section.insert_or_assign(std::string(kCounter), CounterColumn());
  // The still scrambled id from the path is reused as it is in the links, while the numeric id
  // above goes to the client and the log.
  const std::string cid = c.Request.Param("contractId");
  std::vector<lib::procedure::EntityValues> rows;
  rows.reserve(stages->size());
  for (auto& stage : *stages) {
    // Only the form values are moved out; ID and ClDocsCount are read from the stage afterwards.
    auto values = std::move(stage.MetaInfo.FormValues);
    values.insert_or_assign(std::string(kCounter), lib::procedure::MetaValue{.Value = stage.ClDocsCount});
    const std::string sid = p.ids.EncryptURLUint(stage.ID);
    nlohmann::json links = nlohmann::json::array();
    links.push_back(Link("Просмотр", fmt::format("{}{}/view/{}/", t.path, cid, sid)));
    links.push_back(Link("Редактировать", fmt::format("{}{}/edit/{}/", t.path, cid, sid)));
    // The delete link is offered only while the stage has no closing documents; with a ClDocsCount
    // of 2 the row shows four links, with 0 it shows five.
    if (stage.ClDocsCount == 0) links.push_back(Link("Удалить", fmt::format("{}{}/exterminate/{}/", t.path, cid, sid)));
    links.push_back(
        Link("Список закрывающих документов", fmt::format("/contract/cl_docs/{}/list/{}/{}/", cid, t.sm, sid)));
    links.push_back(
        Link("Добавить закрывающий документ", fmt::format("/contract/cl_docs/{}/add/{}/{}/", cid, t.sm, sid)));
    // The links travel in Label, with an empty Value, under the alias that Grid is told to treat
    // as the actions.
    values.insert_or_assign(std::string(kStageActions),
                            lib::procedure::MetaValue{.Value = "", .Label = std::move(links)});
    rows.push_back(std::move(values));
  }
  auto grid = contract.Grid(user, section, rows, kStageActions, p.Env(user));
  if (!grid) return render::Error(c, grid.error());
  // Counted before the header is moved into the page data below. With six header columns
  // actionsIndex is 6, one past the last zero-based index.
  const auto columns = static_cast<std::int64_t>(grid->Header.size());
  nlohmann::json global =
      nlohmann::json::array({{{"label", "Добавить"}, {"href", fmt::format("{}{}/add/", t.path, cid)}}});
  auto data = CardKeys(std::move(contract), p);
  data.emplace("title", tmpl::Value(std::string(t.title)));
  data.emplace("globalActions", tmpl::Value::From(std::move(global)));
  data.emplace("sbmenu", tmpl::Value(std::string(t.sm)));
  data.emplace("cols", tmpl::Value::From(std::move(grid->Header)));
  data.emplace("rows", tmpl::Value::From(std::move(grid->Rows)));
  data.emplace("actionsIndex", tmpl::Value::From(columns));
  data.emplace("actions", tmpl::Value(std::string(kStageActions)));
  data.emplace("states", tmpl::Value::From(lib::contract::ContractStatesSorted()));
  render::HTML(c, "procedure/contract/table.html", std::move(data));
}

// Serves both the empty form and its post. A good post saves, registers and logs the stage and
// then redirects; a GET or a post that does not parse falls through to the form, which shows
// whatever values were read.
void AddStage(diverere::Context& c, const lib::auth::User& user, const Pages& p, Schedule s) {
  const Twin& t = Of(s);
  auto loaded = BeginStage(c, user, p, t, true, false);
  if (!loaded) return;
  Contract& contract = loaded->contract;
  const std::uint64_t id = contract.ContractId;
  // Points into the contract, so it is valid only until CardKeys takes the contract; the form has
  // to be built before that.
  const DFS& section = contract.MetaInfo.*t.section;
  const auto env = p.Env(user);
  lib::procedure::EntityValues values;
  bool valid = true;
  const bool posted = c.Request.IsPost();
  if (posted) {
    // The result is declared in the if itself so that the else branch can still read its error.
    if (auto parsed = contract.ParseForm(c.Request.HTTP, user, section, values, env); parsed) {
      // Field by field: GCC's -O2 takes the designated form's map for uninitialised.
      Fulfilment stage;
      stage.ContractID = id;
      // Ord and Number are kept beside the form values as fields of their own, so they must be
      // derived again from the values on every save, as EditStage also does.
      stage.Ord = OrdOf(values.ValueOf(kOrdinal));
      stage.Number = lib::contract::PlainText(values.ValueOf(kStepNumber));
      stage.MetaInfo.FormValues = values;
      auto added = (p.contracts.get()->*t.add)(user, stage);
      if (!added) return render::Error(c, added.error());
      // fmt checks format strings at compile time, and this one is chosen at run time, hence
      // fmt::runtime. A payment stage numbered 3 is registered as "Этап графика платежей №3", with
      // the new id from the client and the contract as parent.
      p.Register(user, t.object, fmt::format(fmt::runtime(t.stage_title), stage.Number), *added, id);
      // Compared with an empty set, so the log shows the entered values as changes from nothing.
      p.LogOn(user, "create", kObject, id, t.create_comment, t.tag, LogRows(contract.MetaDiffAny({}, values, section)));
      // The redirect turns the post into a GET of the list, so reloading the page does not add the
      // stage a second time.
      return diverere::tools::Redirect(c, fmt::format("{}{}/", t.path, c.Request.Param("contractId")), 302);
    } else {
      if (!t.printed.empty()) logger::Print(parsed.error().Text());
      valid = false;
    }
  }
  Defaults(section, values);
  auto form = contract.FormGroups(user, section, values, p.Groups(), env);
  // The stage has no id before it is saved, so the uploader gets 0 for it and the contract's id as
  // parent.
  const nlohmann::json uploader = {{"entity", t.object}, {"entityId", 0}, {"parentId", id}};
  auto data = CardKeys(std::move(contract), p);
  data.emplace("sm", tmpl::Value(std::string(t.sm)));
  data.emplace("form", tmpl::Value::From(std::move(form)));
  // Two flags tell the template what happened: a first visit gives true and false, a failed post
  // false and true. A successful post never gets here.
  data.emplace("formIsValid", tmpl::Value(valid));
  data.emplace("showAlert", tmpl::Value(posted));
  data.emplace("uploader", tmpl::Value::From(uploader));
  render::HTML(c, kFormPage, std::move(data));
}

// Shows one stage read-only, with its files. The view right is enough, and the stage is known to
// be present because BeginStage was asked for it.
void ViewStage(diverere::Context& c, const lib::auth::User& user, const Pages& p, Schedule s) {
  const Twin& t = Of(s);
  auto loaded = BeginStage(c, user, p, t, false, true);
  if (!loaded) return;
  Contract& contract = loaded->contract;
  Fulfilment& stage = *loaded->stage;
  auto groups = p.Groups();
  auto files = p.Files(t.object, stage.ID);
  p.LogOn(user, "view", t.object, stage.ID, t.view_comment, t.tag);
  // Built before CardKeys moves the contract and before the stage is moved into "item", since it
  // reads from both.
  auto form = contract.ViewGroups(user, contract.MetaInfo.*t.section, stage.MetaInfo.FormValues, groups, p.Env(user));
  const nlohmann::json uploader = {{"entity", t.object}, {"entityId", stage.ID}, {"parentId", contract.ContractId}};
  auto data = CardKeys(std::move(contract), p);
  data.emplace("sm", tmpl::Value(std::string(t.sm)));
  data.emplace("entityId", tmpl::Value::From(stage.ID));
  data.emplace("form", tmpl::Value::From(std::move(form)));
  data.emplace("documents", tmpl::Value::From(std::move(files)));
  // Moves the stage away, so the uses of its id and values come earlier.
  data.emplace("item", tmpl::Value::From(std::move(stage)));
  data.emplace("uploader", tmpl::Value::From(uploader));
  render::HTML(c, "procedure/contract/view_fulfilment.html", std::move(data));
}

// Shows the filled form and takes its post. Unlike AddStage it does not redirect after a save: the
// same page is drawn again from the values just stored.
void EditStage(diverere::Context& c, const lib::auth::User& user, const Pages& p, Schedule s) {
  const Twin& t = Of(s);
  auto loaded = BeginStage(c, user, p, t, true, true, t.printed);
  if (!loaded) return;
  Contract& contract = loaded->contract;
  Fulfilment& stage = *loaded->stage;
  const DFS& section = contract.MetaInfo.*t.section;
  const auto env = p.Env(user);
  // A real copy, because ParseForm writes into the stage's own values; with a reference the log
  // would compare the new values with themselves and find no change.
  const lib::procedure::EntityValues before = stage.MetaInfo.FormValues;
  bool valid = true;
  const bool posted = c.Request.IsPost();
  if (posted) {
    auto& values = stage.MetaInfo.FormValues;
    // On failure nothing is sent to the client, and the form below is drawn from the stage's
    // values as the parse left them.
    if (auto parsed = contract.ParseForm(c.Request.HTTP, user, section, values, env); !parsed) {
      valid = false;
    } else {
      stage.Ord = OrdOf(values.ValueOf(kOrdinal));
      stage.Number = lib::contract::PlainText(values.ValueOf(kStepNumber));
      // Ord and Number must be set by now, as the whole stage is sent. An error ends the request
      // before any update is logged.
      if (auto saved = (p.contracts.get()->*t.edit)(user, stage); !saved) {
        Print(t.printed, "EditShipment", saved.error());
        return render::Error(c, saved.error());
      }
      p.LogOn(user, "update", t.object, stage.ID, t.update_comment, t.tag,
              LogRows(contract.MetaDiffAny(before, values, section)));
    }
  }
  auto groups = p.Groups();
  auto files = p.Files(t.object, stage.ID);
  // Logged for every drawing of the page, so a successful save leaves two entries, the update and
  // then this view.
  p.LogOn(user, "view", t.object, stage.ID, t.edit_view_comment, t.tag);
  auto form = contract.FormGroups(user, section, stage.MetaInfo.FormValues, groups, env);
  nlohmann::json uploader = {{"entity", t.object}, {"entityId", stage.ID}, {"parentId", contract.ContractId}};
  auto data = CardKeys(std::move(contract), p);
  // AsJson reads the stage and the other branch moves it away; either way the files, the form and
  // the uploader's id have been taken from it already.
  if (t.item_in_uploader) {
    uploader["item"] = AsJson(stage);
  } else {
    data.emplace("item", tmpl::Value::From(std::move(stage)));
  }
  data.emplace("sm", tmpl::Value(std::string(t.sm)));
  data.emplace("form", tmpl::Value::From(std::move(form)));
  data.emplace("formIsValid", tmpl::Value(valid));
  data.emplace("showAlert", tmpl::Value(posted));
  data.emplace("documents", tmpl::Value::From(std::move(files)));
  data.emplace("uploader", tmpl::Value::From(uploader));
  render::HTML(c, kFormPage, std::move(data));
}

// Deletes the stage and returns to the list. The edit right is asked for, as there is no separate
// right to delete.
void DeleteStage(diverere::Context& c, const lib::auth::User& user, const Pages& p, Schedule s) {
  const Twin& t = Of(s);
  auto loaded = BeginStage(c, user, p, t, true, true);
  if (!loaded) return;
  const Fulfilment& stage = *loaded->stage;
  if (auto deleted = (p.contracts.get()->*t.del)(user, stage.ID); !deleted) return render::Error(c, deleted.error());
  // The loaded copy outlives the deleted record, which lets the log list the lost values against
  // an empty set. Logging comes after the deletion so that a failed one leaves no entry.
  p.LogOn(user, "delete", t.object, stage.ID, t.delete_comment, t.tag,
          LogRows(loaded->contract.MetaDiffAny(stage.MetaInfo.FormValues, {}, loaded->contract.MetaInfo.*t.section)));
  diverere::tools::Redirect(c, fmt::format("{}{}/", t.path, c.Request.Param("contractId")), 302);
}

}  // namespace controller::contracts::detail
