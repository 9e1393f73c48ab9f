/*
 * Moves a plan position from state to state inside one database transaction. FSM locks the row,
 * parses its JSON, lets MoveState apply the event, and stores the item through gpz.move_item.
 * Conditions named by the transition table reach their functions through Runner, which looks them
 * up in GuardFor. CheckGuards uses the same lookup to find names that have no function.
 */
#include "services/gogpz/server.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "components/fsm_conditions/conditions.h"
#include "lib/auth/user.h"
#include "lib/gpz/gpz.h"
#include "lib/sql/pq.h"
#include "platform/logger/log.h"
#include "services/serve.h"

namespace services::gogpz {

namespace {

namespace guards = components::fsm_conditions;

// Compared with the whole error text of gpz.move_item, so the two must match exactly.
constexpr std::string_view kWorkgroupEmpty = "WORKGROUP_EMPTY";
// Formatted through fmt::runtime, so a wrong placeholder here fails when the message is built, not
// at compile time.
constexpr std::string_view kNobodyInState =
    "в стадии «{}» тип позиции плана не даёт прав ни одному пользователю; настройте права типа для этой стадии";

// The guards the transition table names.
guards::ConditionFn GuardFor(std::string_view name) {
  // Names match exactly, including case. A condition added to the transition table needs its row
  // here too.
  static constexpr guards::Named kGuards[] = {
      {"ItemApproved", &guards::ItemApproved},
      {"GpzItemRequiresOOS", &guards::GpzItemRequiresOOS},
      {"GpzItemNotRequiresOOS", &guards::GpzItemNotRequiresOOS},
      {"ItemPublishedOOS", &guards::ItemPublishedOOS},
      {"ItemBoundedLotExists", &guards::ItemBoundedLotExists},
      {"ItemBoundedLotNotExists", &guards::ItemBoundedLotNotExists},
      {"ItemBoundedLotsFinished", &guards::ItemBoundedLotsFinished},
      {"ItemBoundedContractFinished", &guards::ItemBoundedContractFinished},
  };
  for (const auto& g : kGuards)
    if (g.name == name) return g.fn;
  return nullptr;
}

// A fresh context per guard: the position, the user and its approval state.
lib::gpz::GuardRunner Runner(std::shared_ptr<const guards::Deps> deps) {
  return [deps = std::move(deps)](std::string_view name, const lib::gpz::GuardQuestion& q) -> base::Result<> {
    guards::ConditionFn fn = GuardFor(name);
    // An unknown name answers an error and not success, so a missing function cannot pass as a met
    // condition.
    if (fn == nullptr) return base::Fail(base::Code::kInternal, fmt::format("condition {} is not available", name));
    guards::Context c;
    c.Object = std::string(lib::gpz::kObject);
    c.ObjectId = q.item_id;
    c.User = q.user;
    c.Data = nlohmann::json{{"approval_state", std::string(q.approval_state)}};
    return fn(*deps, c);
  };
}

// A column that holds NULL: the position is refused rather than read as empty.
base::Error NullColumn(std::string_view column) {
  return base::Error(base::Code::kInternal,
                     fmt::format("sql: Scan error on column \"{}\": converting NULL to string is unsupported", column));
}

}  // namespace

base::Result<request::FSMResponse> Server::FSM(const request::ItemFSMRequest& p) const {
  auto deps = h_.guards ? h_.guards : std::make_shared<const guards::Deps>(guards::Deps{.pool = h_.pool});
  const lib::gpz::GuardRunner runner = Runner(std::move(deps));
  db::Pool pool = h_.pool;
  // FOR UPDATE holds the row until the transaction ends, so a second move of the same position
  // waits and reads the state the first one stored. An OrganizationID of 0 becomes NULL in nullif,
  // and coalesce then takes the organisation of the user: 0 with user 7 looks up user 7's, while 5
  // stays 5.
  auto moved = pool.Transaction([&](db::Conn& tx) -> base::Result<request::FSMResponse> {
    // A deleted position, or one of another organisation, reads as missing.
    auto row = lib::sql::One(tx.Exec(
        "SELECT meta_info::text AS meta_info, current_approval_state FROM gpz.gpz_items WHERE id = $1 AND NOT deleted"
        " AND organization_id = coalesce(nullif($2::bigint, 0),"
        " (SELECT organization_id FROM passport.users WHERE user_id = $3::bigint)) FOR UPDATE",
        db::Args(p.Id, p.User.OrganizationID, p.User.UserID)));
    if (!row) return std::unexpected(lib::sql::Error(row.error()));
    if (row->IsNull("meta_info")) return std::unexpected(NullColumn("meta_info"));
    if (row->IsNull("current_approval_state")) return std::unexpected(NullColumn("current_approval_state"));
    auto item = lib::gpz::ParseItem(row->Text("meta_info"));
    if (!item) return std::unexpected(item.error());
    // The request's id and the column's approval state replace whatever the JSON held, and must be
    // set before MoveState runs the guards.
    item->Id = p.Id;
    item->ApprovalState = row->Text("current_approval_state");
    if (auto done = lib::gpz::MoveState(*item, p.Action, p.User, runner); !done) return std::unexpected(done.error());
    auto stored = tx.Exec("SELECT gpz.move_item($1, $2)", db::Args(p.Id, lib::gpz::MarshalItem(*item)));
    if (!stored) {
      // The stored function refuses a move that would leave the position to nobody.
      if (stored.error().Text() != kWorkgroupEmpty) return std::unexpected(lib::sql::Error(stored.error()));
      // item->State is read after MoveState, so the message names the state being entered: by its
      // title, or by the raw state when States() has no entry.
      const auto state = lib::gpz::States().find(item->State);
      return base::Fail(base::Code::kConflict,
                        fmt::format(fmt::runtime(kNobodyInState),
                                    state == lib::gpz::States().end() ? item->State : state->second.Title));
    }
    return request::FSMResponse{.Result = true, .Errors = {}};
  });
  if (!moved) logger::Print(fmt::format("GoGpz FSM {} {}: {}", p.Id, logger::Field(p.Action), moved.error().Text()));
  return moved;
}

// Gathers every missing name before failing, so one run reports them all: with A and B missing,
// the message ends in "A, B".
base::Result<> CheckGuards() {
  std::string missing;
  for (const auto& name : lib::gpz::GuardNames())
    if (GuardFor(name) == nullptr) missing += (missing.empty() ? "" : ", ") + name;
  if (!missing.empty()) return base::Fail(base::Code::kInternal, "plan-position guards without a function: " + missing);
  return {};
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {Bind<api::FSM>(*this, &Server::FSM)};
}

void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Server service(std::move(handles));
  services::Serve(service, listener, options);
}

}  // namespace services::gogpz
