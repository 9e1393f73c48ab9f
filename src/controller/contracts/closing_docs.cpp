// The closing documents of a contract: the contract-wide and per-stage lists, a document's
// view, delete and "last document" mark, the add page (always from a stage of the contract),
// the edit page and the file-list callback of the uploader.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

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
#include "platform/record/json.h"

namespace controller::contracts::detail {

namespace {

namespace render = middleware::render;
using lib::contract::ClDocs;
using lib::contract::Contract;

// Serves the pages of a contract's closing documents and a JSON callback that refreshes a
// document's stored file list. The page handlers start in BeginDoc, which loads the contract,
// checks the view or edit right and, when asked, loads a document and ties it to that contract; an
// empty result means the answer has already been sent. They then read or change data through
// p.contracts, write a log entry, and render or redirect. CardKeys is handed the contract with
// std::move, so whatever else a page needs from it is computed beforehand. UpdateClDocFiles works
// the other way round, reaching the contract from the document.
constexpr std::string_view kDocObject = "contract_fulfilment";
constexpr std::string_view kTag = "ЗакрывающиеДокументы";
constexpr std::string_view kDocsView = "contract_fulfilment_docs_view";
constexpr std::string_view kDocsEdit = "contract_fulfilment_docs_edit";
constexpr std::string_view kDocActions = "actions";
constexpr std::string_view kSm = "fulfilment";

// {"err": null} when done, else why not.
struct FilesAnswer {
  std::optional<std::string> err;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FilesAnswer;
    return record::Describe(TOLM_FIELD(err));
  }
};

// doc is filled only when BeginDoc was called with with_doc set; handlers that dereference it
// without a check rely on having passed true.
struct DocLoaded {
  Contract contract;
  std::optional<ClDocs> doc;
};

// Only writes the answer, it does not stop the handler: the caller must return right after it.
void Refuse(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

// The contract with the page's right on it and, with `with_doc`, a closing document of that
// contract; none when the page has already answered.
std::optional<DocLoaded> BeginDoc(diverere::Context& c, const lib::auth::User& user, const Pages& p, bool edit,
                                  bool with_doc) {
  auto contract = p.Load(c, user);
  if (!contract) {
    render::Error(c, contract.error());
    return std::nullopt;
  }
  // The edit flag selects which right is required. Handlers that change something, and the add and
  // edit pages even when merely displayed, pass true.
  if (!contract->HasAccess(edit ? kDocsEdit : kDocsView)) {
    Refuse(c);
    return std::nullopt;
  }
  DocLoaded out{.contract = std::move(*contract)};
  if (!with_doc) return out;
  auto doc = p.contracts->GetClDoc(p.ID(c, "itemId"), user);
  if (!doc) {
    render::Error(c, doc.error());
    return std::nullopt;
  }
  // The document id and the contract id come from separate parts of the path. A document whose
  // ContractID is 9 under the path of contract 7 is refused, because the right was checked on
  // contract 7 only.
  if (doc->ContractID != out.contract.ContractId) {
    Refuse(c);
    return std::nullopt;
  }
  out.doc = std::move(*doc);
  return out;
}

// Builds a list column that is not part of the configured form. Visibility receives the alias of
// every contract state, so the column is not tied to particular states, and UseLists marks it for
// use in lists.
lib::contract::FormElement SystemColumn(std::string_view name, std::string_view label,
                                        lib::procedure::meta::element::Type kind, std::uint64_t order) {
  std::vector<std::string> states;
  for (const auto& [alias, state] : lib::contract::ContractStates()) states.push_back(alias);
  lib::procedure::meta::element::Element e;
  e.Name = std::string(name);
  e.Label = std::string(label);
  e.Type = kind;
  return {.Element = std::move(e), .Order = order, .Visibility = std::move(states), .UseLists = true};
}

nlohmann::json DocUploader(std::uint64_t doc_id, std::uint64_t contract_id, std::string_view item) {
  nlohmann::json out = {{"entity", kDocObject}, {"entityId", doc_id}, {"parentId", contract_id}};
  // The callback address needs the document's path id, so it is left out when item is empty, as it
  // is on the add page where the document does not exist yet.
  if (!item.empty()) out["callbackUrl"] = fmt::format("/contract/update_cl_docs_files/{}/", item);
  return out;
}

void ToList(diverere::Context& c) {
  // The contract id is copied from the request path as it came, already in its URL form, so it
  // needs no encoding again.
  diverere::tools::Redirect(c, fmt::format("/contract/fulfilment/{}", c.Request.Param("contractId")), 302);
}

// A stage of the contract that a new document may be bound to: a live one of the path's kind.
bool LiveStage(const Pages& p, const lib::auth::User& user, std::string_view entity, std::uint64_t id,
               std::uint64_t contract_id) {
  if (id == 0) return false;
  // Starts as a failure, so an entity other than "payments" or "shipments" falls through both
  // branches and is reported as not live.
  base::Result<lib::contract::Fulfilment> stage = base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  if (entity == "payments") {
    stage = p.contracts->GetPayment(id, user);
  } else if (entity == "shipments") {
    stage = p.contracts->GetShipment(id, user);
  }
  // The result is tested first because a failed read has no stage to look into. A stage of another
  // contract or a deleted one is turned down just like a missing one.
  return stage && stage->ContractID == contract_id && !stage->IsDeleted;
}

}  // namespace

void ListClDocs(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto loaded = BeginDoc(c, user, p, false, false);
  if (!loaded) return;
  Contract& contract = loaded->contract;
  const std::uint64_t id = contract.ContractId;
  const std::string entity = c.Request.Param("entity");
  const std::uint64_t entity_id = p.ID(c, "entityId");
  // Both parts are needed: an entity with an id of 0 falls back to the contract-wide list, which
  // also leaves out the add button.
  const bool by_stage = !entity.empty() && entity_id != 0;
  auto docs =
      by_stage ? p.contracts->ListClDocsByEntity(user, id, entity, entity_id) : p.contracts->ListClDocs(user, id);
  if (!docs) return render::Error(c, docs.error());

  // The section is a reference into the contract loaded for this request, so the extra columns
  // live in memory and are not saved here. insert_or_assign replaces a form element that has the
  // same name. The orders 9996 to 9999 keep the four columns in this sequence, behind elements
  // with lower orders.
  auto& section = contract.MetaInfo.ClDocsForm;
  section.insert_or_assign("SYSTEMDEFAULT_linked_docs",
                           SystemColumn("SYSTEMDEFAULT_linked_docs", "Связанные документы", 34, 9996));
  section.insert_or_assign("SYSTEMDEFAULT_final_step",
                           SystemColumn("SYSTEMDEFAULT_final_step", "Последний закрывающий документ", 6, 9997));
  section.insert_or_assign("SYSTEMDEFAULT_eis_integration",
                           SystemColumn("SYSTEMDEFAULT_eis_integration", "Результаты интеграции с ЕИС", 2, 9998));
  section.insert_or_assign("SYSTEMDEFAULT_files", SystemColumn("SYSTEMDEFAULT_files", "Файлы", 31, 9999));
  std::vector<lib::procedure::EntityValues> rows;
  rows.reserve(docs->size());
  for (auto& doc : *docs) {
    // Moves only the form values out of the document; its linked stages, final mark and files are
    // still read below. The keys added here must equal the column names in the section, or the
    // cells would have no matching column.
    auto values = std::move(doc.MetaInfo.FormValues);
    values.insert_or_assign("SYSTEMDEFAULT_linked_docs", lib::procedure::MetaValue{.Value = AsJson(doc.Fulfilments)});
    values.insert_or_assign("SYSTEMDEFAULT_final_step", lib::procedure::MetaValue{.Value = doc.Final});
    values.insert_or_assign("SYSTEMDEFAULT_eis_integration", lib::procedure::MetaValue{.Value = doc.EisReadable.State});
    values.insert_or_assign("SYSTEMDEFAULT_files",
                            lib::procedure::MetaValue{.Value = 0, .Label = AsJson(doc.MetaInfo.UploadedFiles)});
    // Actions have a value in each row but no element in the section; their name is passed to Grid
    // separately.
    values.insert_or_assign(
        std::string(kDocActions),
        lib::procedure::MetaValue{.Value = "", .Label = AsJson(contract.ClDocsActions(p.ids, doc.ID))});
    rows.push_back(std::move(values));
  }
  auto grid = contract.Grid(user, section, rows, kDocActions, p.Env(user));
  if (!grid) return render::Error(c, grid.error());
  // The count is taken while the header is still intact, since the header is moved into the page
  // data further down. With 7 header columns, actionsIndex is 7.
  const auto columns = static_cast<std::int64_t>(grid->Header.size());
  nlohmann::json global = nlohmann::json::array();
  if (by_stage)
    global.push_back({{"label", "Добавить"},
                      {"href", fmt::format("/contract/cl_docs/{}/add/{}/{}/", c.Request.Param("contractId"), entity,
                                           c.Request.Param("entityId"))}});
  p.LogOn(user, "view", kObject, id, "Просмотр списка закрывающих документов", kTag);
  auto data = CardKeys(std::move(contract), p);
  data.emplace("title", tmpl::Value(std::string("Закрывающие документы")));
  data.emplace("globalActions", tmpl::Value::From(std::move(global)));
  data.emplace("sbmenu", tmpl::Value(std::string(kSm)));
  data.emplace("cols", tmpl::Value::From(std::move(grid->Header)));
  data.emplace("rows", tmpl::Value::From(std::move(grid->Rows)));
  data.emplace("actionsIndex", tmpl::Value::From(columns));
  data.emplace("actions", tmpl::Value(std::string(kDocActions)));
  data.emplace("states", tmpl::Value::From(lib::contract::ContractStatesSorted()));
  data.emplace("refEntity", tmpl::Value(entity));
  render::HTML(c, "procedure/contract/table.html", std::move(data));
}

void ViewClDoc(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto loaded = BeginDoc(c, user, p, false, true);
  if (!loaded) return;
  Contract& contract = loaded->contract;
  ClDocs& doc = *loaded->doc;
  auto groups = p.Groups();
  auto files = p.Files(kDocObject, doc.ID);
  p.LogOn(user, "view", kDocObject, doc.ID, "Просмотр закрывающего документа", kTag);
  auto form = contract.ViewGroups(user, contract.MetaInfo.ClDocsForm, doc.MetaInfo.FormValues, groups, p.Env(user));
  // Must precede CardKeys and the move of doc into the page data, as it reads the ids of both.
  const auto uploader = DocUploader(doc.ID, contract.ContractId, c.Request.Param("itemId"));
  auto data = CardKeys(std::move(contract), p);
  data.emplace("sm", tmpl::Value(std::string(kSm)));
  data.emplace("form", tmpl::Value::From(std::move(form)));
  data.emplace("documents", tmpl::Value::From(std::move(files)));
  data.emplace("item", tmpl::Value::From(std::move(doc)));
  data.emplace("uploader", tmpl::Value::From(uploader));
  render::HTML(c, "procedure/contract/view_fulfilment.html", std::move(data));
}

void DeleteClDoc(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto loaded = BeginDoc(c, user, p, true, true);
  if (!loaded) return;
  const ClDocs& doc = *loaded->doc;
  // A failed delete returns before the log entry, so only completed deletions are recorded.
  if (auto deleted = p.contracts->DelClDoc(user, doc.ID); !deleted) return render::Error(c, deleted.error());
  p.LogOn(user, "delete", kDocObject, doc.ID, "Удалена запись о закрывающих документах", kTag,
          LogRows(loaded->contract.MetaDiffAny(doc.MetaInfo.FormValues, {}, loaded->contract.MetaInfo.ClDocsForm)));
  ToList(c);
}

void FinishClDoc(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto loaded = BeginDoc(c, user, p, true, true);
  if (!loaded) return;
  const std::uint64_t id = loaded->doc->ID;
  // The id was copied out beforehand and serves both the mark and the log entry. The rule for what
  // being last changes belongs to LastClDoc; this handler only reports its failure.
  if (auto marked = p.contracts->LastClDoc(id, user); !marked) return render::Error(c, marked.error());
  p.LogOn(user, "action", kDocObject, id, "Закрывающий документ отмечен как последний", kTag);
  ToList(c);
}

void AddClDoc(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto loaded = BeginDoc(c, user, p, true, false);
  if (!loaded) return;
  Contract& contract = loaded->contract;
  const std::uint64_t id = contract.ContractId;
  const std::string entity = c.Request.Param("entity");
  const std::uint64_t entity_id = p.ID(c, "entityId");
  // Only from a live stage of this very contract: another's would get its counter changed.
  if (!LiveStage(p, user, entity, entity_id, id)) return Refuse(c);
  const auto& section = contract.MetaInfo.ClDocsForm;
  const auto env = p.Env(user);
  lib::procedure::EntityValues values;
  bool valid = true;
  const bool posted = c.Request.IsPost();
  if (posted) {
    // A successful parse leaves this block by returning, either with a redirect or an error.
    // Reaching the code after it means the post was rejected, and the same values object goes on
    // to the redrawn form.
    if (auto parsed = contract.ParseForm(c.Request.HTTP, user, section, values, env); parsed) {
      const std::string ordinal = lib::contract::PlainText(values.ValueOf("ordinal_number"));
      // Field by field: GCC's -O2 takes the designated form's map for uninitialised.
      ClDocs doc;
      doc.ContractID = id;
      doc.Ord = OrdOf(values.ValueOf("ordinal_number"));
      doc.Number = ordinal;
      doc.MetaInfo.FormValues = values;
      doc.Entity = entity;
      doc.EntityID = entity_id;
      auto added = p.contracts->AddClDoc(user, doc);
      if (!added) return render::Error(c, added.error());
      // Registration and logging come after the insert because they need the new document's id or
      // must not describe one that was never stored. The log entry is filed under the contract,
      // not the document.
      p.Register(user, kDocObject, fmt::format("Закрывающий документ №{}", ordinal), *added, id);
      p.LogOn(user, "create", kObject, id, "Добавлена запись о закрывающих документах", kTag,
              LogRows(contract.MetaDiffAny({}, values, section)));
      // Goes back to the list of the stage the document was added from, and the redirect keeps a
      // page reload from posting the form again.
      return diverere::tools::Redirect(c,
                                       fmt::format("/contract/cl_docs/{}/list/{}/{}/", c.Request.Param("contractId"),
                                                   entity, c.Request.Param("entityId")),
                                       302);
    }
    valid = false;
  }
  // Reached by a first display with empty values and by a rejected post with whatever ParseForm
  // left in them.
  Defaults(section, values);
  auto form = contract.FormGroups(user, section, values, p.Groups(), env);
  auto data = CardKeys(std::move(contract), p);
  data.emplace("sm", tmpl::Value(std::string(kSm)));
  data.emplace("form", tmpl::Value::From(std::move(form)));
  data.emplace("formIsValid", tmpl::Value(valid));
  data.emplace("showAlert", tmpl::Value(posted));
  // Document id 0 and an empty item stand for a document not yet stored, so files uploaded here
  // get no callback address.
  data.emplace("uploader", tmpl::Value::From(DocUploader(0, id, {})));
  render::HTML(c, "procedure/contract/index.html", std::move(data));
}

void EditClDoc(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto loaded = BeginDoc(c, user, p, true, true);
  if (!loaded) return;
  Contract& contract = loaded->contract;
  ClDocs& doc = *loaded->doc;
  const auto& section = contract.MetaInfo.ClDocsForm;
  const auto env = p.Env(user);
  // A real copy, not a reference: ParseForm writes into the document's own values, and without the
  // copy the log would compare the new values with themselves.
  const lib::procedure::EntityValues before = doc.MetaInfo.FormValues;
  bool valid = true;
  const bool posted = c.Request.IsPost();
  if (posted) {
    auto& values = doc.MetaInfo.FormValues;
    if (auto parsed = contract.ParseForm(c.Request.HTTP, user, section, values, env); !parsed) {
      // Nothing is saved after a failed parse. The page is drawn again from doc, whose values are
      // the ones ParseForm was given to fill.
      valid = false;
    } else {
      doc.Ord = OrdOf(values.ValueOf("ordinal_number"));
      doc.Number = lib::contract::PlainText(values.ValueOf("step_number"));
      // The whole document is written back, so fields not on the form, such as its uploaded files,
      // keep what was loaded at the start of the request.
      if (auto saved = p.contracts->EditClDoc(user, doc); !saved) return render::Error(c, saved.error());
      p.LogOn(user, "update", kDocObject, doc.ID, "Изменена запись о закрывающих документах", kTag,
              LogRows(contract.MetaDiffAny(before, values, section)));
    }
  }
  auto groups = p.Groups();
  auto files = p.Files(kDocObject, doc.ID);
  // A successful post does not redirect but continues to this point, so it leaves two log entries,
  // the update and this view, and shows the page with the saved values.
  p.LogOn(user, "view", kDocObject, doc.ID, "Просмотр страницы редактирования закрывающего документа", kTag);
  auto form = contract.FormGroups(user, section, doc.MetaInfo.FormValues, groups, env);
  const auto uploader = DocUploader(doc.ID, contract.ContractId, c.Request.Param("itemId"));
  auto data = CardKeys(std::move(contract), p);
  data.emplace("sm", tmpl::Value(std::string(kSm)));
  data.emplace("form", tmpl::Value::From(std::move(form)));
  data.emplace("formIsValid", tmpl::Value(valid));
  // Together with formIsValid this separates three cases: false and true on first display, true
  // and true after a save, true and false after a rejected post.
  data.emplace("showAlert", tmpl::Value(posted));
  data.emplace("documents", tmpl::Value::From(std::move(files)));
  data.emplace("item", tmpl::Value::From(std::move(doc)));
  data.emplace("uploader", tmpl::Value::From(uploader));
  render::HTML(c, "procedure/contract/index.html", std::move(data));
}

void UpdateClDocFiles(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // The uploader expects JSON, so errors are answered in the same shape as success instead of as
  // an error page. render::Public is applied first, and its text is what goes to the client.
  auto fail = [&](const base::Error& e) { render::JSON(c, FilesAnswer{.err = render::Public(c, e).Text()}); };
  auto doc = p.contracts->GetClDoc(p.ID(c, "itemId"), user);
  if (!doc) return fail(doc.error());
  // The contract id is taken from the stored document, so the edit right is checked on the
  // contract that really owns it and no comparison of two path ids is needed.
  auto contract = p.contracts->GetContract(doc->ContractID, user);
  if (!contract) return fail(contract.error());
  if (!contract->HasAccess(kDocsEdit)) return render::JSON(c, FilesAnswer{.err = "FORBIDDEN"});
  if (!p.storage) return fail(base::Error(base::Code::kUnavailable, "contract pages: no storage client"));
  auto files = p.storage->GetObjectFiles(kDocObject, doc->ID, 999, 1);
  if (!files) return fail(files.error());
  // The stored list is replaced, not extended: a file that storage no longer returns disappears
  // from the document too. This happens only after storage has answered, so a failed call leaves
  // the old list in place.
  doc->MetaInfo.UploadedFiles = std::move(files->Files);
  if (auto saved = p.contracts->EditClDoc(user, *doc); !saved) return fail(saved.error());
  render::JSON(c, FilesAnswer{});
}

}  // namespace controller::contracts::detail
