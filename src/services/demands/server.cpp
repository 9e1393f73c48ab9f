/*
 * Serves the demands calls from PostgreSQL: moving, saving, adding, reading, deleting and
 * unblocking demands, refreshing their forms and listing groups. A change to the meta of an
 * existing demand reads the row under a lock, unmarshals it, edits MetaInfo and passes it to
 * Store, which marshals it again for a stored function. Log entries and events for a successful
 * move or creation go out only after the transaction has succeeded, and their failure is printed
 * without failing the call. InitServer hands the service to the listener, with Methods tying api
 * methods to members.
 */
#include "services/demands/server.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "components/procedure/numbering/numbering.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "services/serve.h"

namespace services::demands {

namespace {

constexpr std::string_view kObject = "demand";
// Compared with the whole error text, so it has to equal what the database raises, character for
// character.
constexpr std::string_view kWorkgroupEmpty = "WORKGROUP_EMPTY";
constexpr std::string_view kCanceledPrefix = "transition canceled with error: ";
constexpr std::string_view kNobodyInState =
    "в стадии «{}» тип потребности не даёт прав ни одному пользователю; настройте права типа для этой стадии";

// The item columns; the reader's rights are its entry of the rights map, "[]" without one.
constexpr std::string_view kColumns =
    "id, template_id, user_id, organization_id, subdivision_id, group_id, pos_number, meta_info::text AS meta_info,"
    " coalesce(current_rights -> $3::text, '[]'::jsonb)::text AS current_rights, current_approval_state,"
    " last_approval_id";

// A demand of the organisation (0: the reader's own, from the user's row).
base::Result<lib::demands::DemandItem> Read(db::Conn& conn, std::uint64_t id, std::uint64_t organization_id,
                                            std::uint64_t user_id, bool lock) {
  // An organization_id of 0 becomes NULL through nullif, so coalesce falls back to the user's
  // organisation; 7 stays 7. kColumns itself refers to $3, so the user id must remain the third
  // argument. FOR UPDATE makes a second writer of the same row wait until the first transaction
  // ends, which keeps read, change and store from interleaving.
  return lib::sql::One<lib::demands::DemandItem>(conn.Exec(
      fmt::format("SELECT {} FROM demand.items WHERE id = $1 AND organization_id = coalesce(nullif($2::bigint, 0),"
                  " (SELECT organization_id FROM passport.users WHERE user_id = $3::bigint)){}",
                  kColumns, lock ? " FOR UPDATE" : ""),
      db::Args(id, organization_id, user_id)));
}

// Strips each occurrence of the prefix, since nested failures can repeat it: the prefix twice
// followed by "x" becomes "x". Searching again from the start is bound to end because each pass
// shortens the text.
std::string WithoutCanceled(std::string text) {
  for (auto at = text.find(kCanceledPrefix); at != std::string::npos; at = text.find(kCanceledPrefix))
    text.erase(at, kCanceledPrefix.size());
  return text;
}

// The stored function's failures: nobody in the team keeps the text pages compare.
base::Error StoreError(const base::Error& e) {
  base::Error read = lib::sql::Error(e);
  // Move recognises this case by the exact text "pq: WORKGROUP_EMPTY", so the prefix here and the
  // comparison there must change together.
  if (read.Text() == kWorkgroupEmpty) return base::Error(base::Code::kConflict, "pq: " + std::string(kWorkgroupEmpty));
  return read;
}

// Writes the demand through demand.save_item and returns the id the function reports, which is how
// AddItem learns the id of a new demand.
base::Result<std::uint64_t> Store(db::Conn& conn, lib::demands::DemandItem& item) {
  // Has to precede the query, because the query sends RawMeta and not MetaInfo; edits to MetaInfo
  // would otherwise not reach the database.
  if (auto ok = item.Marshal(); !ok) return std::unexpected(ok.error());
  auto saved =
      lib::sql::One(conn.Exec("SELECT demand.save_item($1, $2, $3, $4, $5, $6, $7, $8) AS id",
                              db::Args(item.Id, item.TemplateId, item.GroupID, item.UserId, item.OrganizationId,
                                       item.SubdivisionId, item.RawMeta, item.PosNumber)));
  if (!saved) return std::unexpected(StoreError(saved.error()));
  return std::stoull(saved->Text("id"));
}

}  // namespace

// Does nothing when no firer was supplied. A failed event is only printed, because by then the
// change it reports has already been made.
void Server::Fire(const lib::business_events::Event& e) const {
  if (!h_.firer) return;
  if (auto fired = h_.firer->Fire(e); !fired) logger::Print("demand event not fired: " + fired.error().Text());
}

// Runs one state change inside the caller's transaction. It sends nothing about a success itself
// but queues that in fx, so the caller must run fx once the transaction has succeeded and drop it
// otherwise.
base::Result<request::FSMResponse> Server::Move(db::Conn& tx, const request::ItemFSMRequest& p, Effects& fx) const {
  auto item = Read(tx, p.Id, p.User.OrganizationID, p.User.UserID, true);
  if (!item) return std::unexpected(item.error());
  (void)item->Unmarshal();  // a broken meta moves from no state and is refused below
  // Copied before MoveState, which changes the item in place; the old state is needed later for
  // the log entry and the event.
  const std::optional<lib::demands::State> old = item->MetaInfo.CurrentState;
  const lib::business_events::Event* event = p.E ? &*p.E : nullptr;
  // Records a failed attempt under "errors" at once instead of queuing it in fx, because effects
  // are not run when the move fails.
  auto refused = [&](std::string_view reason) {
    const std::string comment =
        fmt::format("Неудачная попытка изменения статуса потребности: {}", WithoutCanceled(std::string(reason)));
    if (auto logged = log_.LogAdd(p.User.OrganizationID, p.User.UserID, "errors", kObject, p.Id, comment,
                                  {"СменаСтадий", "Карточка"}, {});
        !logged)
      logger::Print("demand log entry failed: " + logged.error().Text());
  };
  if (auto moved = item->MoveState(p.Action, p.User, event, h_.guards); !moved) {
    // A move with nothing to do is still returned as an error, but it is not written to the
    // demand's log as a failed attempt.
    if (moved.error().Text() != lib::demands::kNothingToDo) refused(moved.error().Text());
    return std::unexpected(moved.error());
  }
  if (auto stored = Store(tx, *item); !stored) {
    // The stored function refuses a move that would leave the demand to nobody.
    if (stored.error().Text() != "pq: " + std::string(kWorkgroupEmpty)) return std::unexpected(stored.error());
    // MoveState has already put the new state into the item, so the title names the stage the
    // demand was going to, not the one it is in.
    const std::string reason = fmt::format(fmt::runtime(kNobodyInState), item->MetaInfo.CurrentState->Title);
    refused(reason);
    return base::Fail(base::Code::kConflict, reason);
  }
  const lib::demands::State now = *item->MetaInfo.CurrentState;
  // A demand without a previous state is reported with the fields of a default State, so the log
  // and the event need no separate case.
  const lib::demands::State before = old.value_or(lib::demands::State{});
  // Runs after Move has returned, so the request and both states are captured by value; references
  // to the locals would dangle by then.
  fx.after.push_back([this, p, now, before] {
    if (auto logged =
            log_.LogAdd(p.User.OrganizationID, p.User.UserID, "action", kObject, p.Id, "Изменение статуса потребности",
                        {"СменаСтадий", "Карточка"},
                        {{.Label = "Статус потребности", .CurrentValue = now.Title, .LastValue = before.Title}});
        !logged)
      logger::Print("demand log entry failed: " + logged.error().Text());
    lib::business_events::Event e{
        .Object = std::string(kObject),
        .ObjectId = p.Id,
        .BusinessEvent = "document_changed_state",
        .EventData = std::map<std::string, nlohmann::json>{{"prevState", before.Alias}, {"newState", now.Alias}}};
    e.SetUser(p.User);
    Fire(e);
  });
  return request::FSMResponse{.Result = true, .Errors = {}};
}

base::Result<request::FSMResponse> Server::FSM(const request::ItemFSMRequest& p) const {
  logger::Print("Demands FSM called with action " + logger::Field(p.Action));
  Effects fx;
  // Effects are kept outside the transaction and run below only on success, so nobody is told of a
  // state that was not stored.
  auto moved = Db().Transaction([&](db::Conn& tx) { return Move(tx, p, fx); });
  if (!moved) return std::unexpected(moved.error());
  fx.Run();
  return moved;
}

// Starts from the stored row and lays the sent meta over it, so columns such as template, group
// and owner cannot be changed through a save. The row lock makes a save and a concurrent move of
// the same demand take turns.
base::Result<> Server::Save(db::Conn& tx, const request::SaveItemRequest& p) const {
  auto stored = Read(tx, p.Item->Id, p.User.OrganizationID, p.User.UserID, true);
  if (!stored) return std::unexpected(stored.error());
  lib::demands::DemandItem kept = *stored;
  // Unlike in Move, an unreadable stored meta stops the save, because the state and number to be
  // kept could not be taken from it.
  if (auto read = kept.Unmarshal(); !read) return std::unexpected(read.error());
  // Only the meta comes from the caller; the state is the stored one, so a card opened
  // before a move cannot undo it.
  lib::demands::DemandItem item = *stored;
  item.MetaInfo = p.Item->MetaInfo;
  item.MetaInfo.CurrentState = kept.MetaInfo.CurrentState;
  // The number is kept for the same reason as the state: it was given by the numbering, and a
  // caller's copy must not replace it.
  item.MetaInfo.Number = kept.MetaInfo.Number;
  if (auto saved = Store(tx, item); !saved) return std::unexpected(saved.error());
  return {};
}

base::Result<lib::rpc::NoResult> Server::SaveItem(const request::SaveItemRequest& p) const {
  auto saved = Db().Transaction([&](db::Conn& tx) { return Save(tx, p); });
  if (!saved) {
    logger::Print("demand save error " + saved.error().Text());
    return std::unexpected(saved.error());
  }
  return lib::rpc::NoResult{};
}

// Loads the type, takes a number and stores the demand in one transaction, then logs and fires
// "document_created". It dereferences p.Template unchecked, so the request must satisfy IsValid.
base::Result<std::uint64_t> Server::AddItem(const request::AddItemRequestParams& p) const {
  // The handle can supply the clock; without one the system time is used. The time is taken once,
  // before the transaction.
  const auto at = h_.now ? h_.now() : std::chrono::system_clock::now();
  auto added = Db().Transaction([&](db::Conn& tx) -> base::Result<std::uint64_t> {
    // The type is read afresh in the user's organisation; the sent one only names it.
    auto type = lib::sql::One<lib::demands::Template>(tx.Exec(
        "SELECT template_id, template_name, description, is_deleted, meta_info::text AS meta_info"
        " FROM configurator.demand_templates WHERE template_id = $1 AND organization_id = $2 AND NOT is_deleted",
        db::Args(p.Template->TemplateID, p.User.OrganizationID)));
    if (!type) return std::unexpected(type.error());
    if (auto read = type->Unmarshal(); !read) return std::unexpected(read.error());
    // A type with no numbering of its own gets a default Nv, and NewNumbering decides whether that
    // is acceptable; its error ends the call before anything is stored.
    auto numbering =
        components::procedure::numbering::NewNumbering(type->MetaInfo.Numbering.value_or(lib::demands::Nv{}));
    if (!numbering) return std::unexpected(numbering.error());
    // Must be set before GetNumber, so that the group is in the context when the number is made.
    numbering->Context["group_id"] = p.GroupID;
    auto number = numbering->GetNumber(tx, p.User.OrganizationID);
    if (!number) return std::unexpected(number.error());
    auto item = lib::demands::CreateItem(*type, p.User, p.TenderObject, p.GroupID, *number, at);
    return Store(tx, item);
  });
  if (!added) {
    logger::Print("demand add error " + added.error().Text());
    return std::unexpected(added.error());
  }
  // Reached only when the demand is stored. A failed log entry is printed and the id still
  // returned, since an error here would suggest that the demand was not created.
  if (auto logged = log_.LogAdd(p.User.OrganizationID, p.User.UserID, "create", kObject, *added,
                                "Создана новая потребность", {"Карточка"}, {});
      !logged)
    logger::Print("demand log entry failed: " + logged.error().Text());
  lib::business_events::Event e{.Object = std::string(kObject),
                                .ObjectId = *added,
                                .BusinessEvent = "document_created",
                                .EventData = std::map<std::string, nlohmann::json>{}};
  e.SetUser(p.User);
  Fire(e);
  return *added;
}

// A plain read without a row lock, so it does not wait for a move or save in progress. The rights
// returned are the entry of p.UserID, or "[]" when there is none.
base::Result<lib::demands::DemandItem> Server::GetItem(const request::GetItem& p) const {
  auto conn = Db().Acquire();
  if (!conn) return std::unexpected(lib::sql::Error(conn.error()));
  auto item = Read(*conn, p.ID, p.OrganizationID, p.UserID, false);
  if (!item) logger::Print(fmt::format("Demands.GetItem error {} {} {}", item.error().Text(), p.ID, p.UserID));
  return item;
}

// Marks the row as deleted instead of removing it, and removes its rights rows in the same
// transaction, so the two steps do not come apart.
base::Result<lib::rpc::NoResult> Server::DeleteItem(const request::GetItem& p) const {
  auto deleted = Db().Transaction([&](db::Conn& tx) -> base::Result<lib::rpc::NoResult> {
    // The statements below select by id alone; this read is what confines them to a demand of the
    // right organisation, and it also locks the row.
    auto item = Read(tx, p.ID, p.OrganizationID, p.UserID, true);
    if (!item) return std::unexpected(item.error());
    auto marked = tx.Exec("UPDATE demand.items SET deleted = true WHERE id = $1", db::Args(p.ID));
    if (!marked) return std::unexpected(lib::sql::Error(marked.error()));
    auto rights = tx.Exec("DELETE FROM demand.items_rights WHERE item_id = $1", db::Args(p.ID));
    if (!rights) return std::unexpected(lib::sql::Error(rights.error()));
    return lib::rpc::NoResult{};
  });
  return deleted;
}

// Clears only current_approval_state, in a single statement; the meta and last_approval_id keep
// their values. The organisation is resolved as in Read, with 0 meaning the user's own.
base::Result<lib::rpc::NoResult> Server::Unblock(const request::GetItem& p) const {
  return lib::sql::Changed(Db().Exec(
      "UPDATE demand.items SET current_approval_state = '' WHERE id = $1 AND organization_id ="
      " coalesce(nullif($2::bigint, 0), (SELECT organization_id FROM passport.users WHERE user_id = $3::bigint))",
      db::Args(p.ID, p.OrganizationID, p.UserID)));
}

// Copies the type's current form into each undeleted demand of that type. Each demand has its own
// transaction, so an error at the third of five leaves the first two updated and the last two
// untouched; a repeated call writes the same form to them again.
base::Result<std::vector<lib::demands::DemandItem>> Server::UpdateForms(const request::UpdateForms& p) const {
  auto items = lib::sql::All<lib::demands::DemandItem>(
      Db().Exec("SELECT id, template_id, user_id, organization_id, subdivision_id, group_id, pos_number,"
                " meta_info::text AS meta_info, current_approval_state, last_approval_id FROM demand.items"
                " WHERE template_id = $1 AND organization_id = $2 AND NOT deleted ORDER BY id",
                db::Args(p.TemplateID, p.User.OrganizationID)));
  if (!items) return std::unexpected(items.error());
  // Has no filter on is_deleted, unlike the query in AddItem: no new demand can be made from a
  // deleted type, but existing ones can still take its form.
  auto type = lib::sql::One<lib::demands::Template>(
      Db().Exec("SELECT template_id, template_name, description, is_deleted, meta_info::text AS meta_info"
                " FROM configurator.demand_templates WHERE template_id = $1 AND organization_id = $2",
                db::Args(p.TemplateID, p.User.OrganizationID)));
  if (!type) return std::unexpected(type.error());
  if (auto read = type->Unmarshal(); !read) return std::unexpected(read.error());
  for (lib::demands::DemandItem item : *items) {
    auto saved = Db().Transaction([&](db::Conn& tx) -> base::Result<> {
      // Read again under a lock because the list above was read without one; storing the listed
      // copy could undo a move or save made in between.
      auto stored = Read(tx, item.Id, p.User.OrganizationID, p.User.UserID, true);
      if (!stored) return std::unexpected(stored.error());
      if (auto read = stored->Unmarshal(); !read) return read;
      // Only the form is replaced, and state and number stay as stored. A type without a form
      // gives the demand a default DFS, which replaces the form it had.
      stored->MetaInfo.Form = type->MetaInfo.Form.value_or(lib::demands::DFS{});
      if (auto s = Store(tx, *stored); !s) return std::unexpected(s.error());
      return {};
    });
    if (!saved) return std::unexpected(saved.error());
  }
  return items;
}

base::Result<std::vector<lib::demands::DemandGroup>> Server::AvailableGroups(
    const request::AvailableGroupsRequest& p) const {
  // With the flag false, NOT $2 is true for each row and is_active has no effect; with it true,
  // only rows with is_active remain.
  return lib::sql::All<lib::demands::DemandGroup>(
      Db().Exec("SELECT demand_group_id, name, period, user_id, subdivision_id, organization_id, is_active"
                " FROM demand.groups WHERE organization_id = $1 AND (NOT $2::boolean OR is_active)"
                " ORDER BY demand_group_id",
                db::Args(p.User.OrganizationID, p.IsActiveFltr)));
}

// Ties each api method to the member that answers it; a new api method needs its own Bind entry
// here.
lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::FSM>(*this, &Server::FSM),
      Bind<api::SaveItem>(*this, &Server::SaveItem),
      Bind<api::AddItem>(*this, &Server::AddItem),
      Bind<api::GetItem>(*this, &Server::GetItem),
      Bind<api::DeleteItem>(*this, &Server::DeleteItem),
      Bind<api::Unblock>(*this, &Server::Unblock),
      Bind<api::UpdateForms>(*this, &Server::UpdateForms),
      Bind<api::AvailableGroups>(*this, &Server::AvailableGroups),
      Bind<api::ConsolidationStart>(*this, &Server::ConsolidationStart),
      Bind<api::ConsolidationStop>(*this, &Server::ConsolidationStop),
      Bind<api::ConsolidationSessionByGpzId>(*this, &Server::ConsolidationSessionByGpzId),
      Bind<api::AppendItemToConsolidationSession>(*this, &Server::AppendItemToConsolidationSession),
      Bind<api::ListItemsSelection>(*this, &Server::ListItemsSelection),
      Bind<api::ListItemsSelected>(*this, &Server::ListItemsSelected),
      Bind<api::GetUndistributedAmount>(*this, &Server::GetUndistributedAmount),
      Bind<api::CheckCombinations>(*this, &Server::CheckCombinations),
      Bind<api::Consolidate>(*this, &Server::Consolidate),
      Bind<api::ExterminateItems>(*this, &Server::ExterminateItems),
  };
}

void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  // The service takes over the handles and lives in this frame, so it exists only for the duration
  // of this call.
  Server service(std::move(handles));
  services::Serve(service, listener, options);
}

}  // namespace services::demands
