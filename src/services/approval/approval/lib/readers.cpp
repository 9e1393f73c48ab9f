/*
 * Reads routes and their stages straight from the approval tables, without locks or writes. Each
 * function runs one statement limited to the caller's organisation, turns the text columns into
 * plain structs and returns a base::Result. The two functions that take GetRouteParams log a
 * database failure and put their own name before its text, while RouteOffers passes it on as it
 * is.
 */
#include "services/approval/approval/lib/readers.h"

#include <fmt/format.h>

#include <utility>

#include "lib/sql/pq.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"
#include "services/approval/approval/lib/types.h"

namespace services::approval::approval::lib {

base::Result<std::vector<RouteOffer>> RouteOffers(db::Pool pool, std::string_view kind, std::uint64_t organization_id) {
  // The jsonb operator ? holds when the kind is an element of the list. One row more than
  // kMaxOffers is asked for, so that 10,000 routes still pass while 10,001 are noticed without
  // reading the rest.
  auto rows = pool.Exec(
      "SELECT id, name, urgent, object_settings_json FROM approval.routes"
      " WHERE organization_id = $1 AND active = 1"
      " AND object_list_json::jsonb ? $2"
      " ORDER BY id LIMIT $3",
      db::Args(organization_id, kind, kMaxOffers + 1));
  if (!rows) return std::unexpected(::lib::sql::Error(rows.error()));
  if (rows->Size() > kMaxOffers)
    return base::Fail(base::Code::kInternal, fmt::format("more than {} routes for {}", kMaxOffers, kind));
  std::vector<RouteOffer> out;
  out.reserve(rows->Size());
  // PostgreSQL sends a boolean as the text "t" or "f", hence the comparison for Urgent.
  for (const db::Row& r : *rows)
    out.push_back({.Id = static_cast<std::uint32_t>(std::stoul(r.Text("id"))),
                   .Name = r.Text("name"),
                   .Urgent = r.Text("urgent") == "t",
                   .ObjectSettings = r.Text("object_settings_json")});
  return out;
}

base::Result<Route> GetRouteByID(db::Pool pool, const GetRouteParams& p) {
  // Logs and prefixes the message but keeps the error's code, so callers can still tell the kinds
  // of failure apart.
  auto fail = [](const base::Error& e) {
    logger::Print("GetRouteByID " + e.Text());
    return base::Fail(e.code(), "Db GetRouteByID error , " + e.Text());
  };
  // The organisation and the active flag are part of the lookup, so another organisation's route
  // ends like an unknown id.
  auto row =
      ::lib::sql::One(pool.Exec("SELECT id, name, route_conditions, organization_id FROM approval.routes"
                                " WHERE id = $1 AND organization_id = $2 AND active = 1",
                                db::Args(p.ID, p.OrganizationID)));
  if (!row) return fail(::lib::sql::Error(row.error()));
  Route route;
  route.ID = row->Text("id");
  route.Name = row->Text("name");
  route.OrganizationID = static_cast<std::uint32_t>(std::stoul(row->Text("organization_id")));
  if (auto read = record::Unmarshal(row->Text("route_conditions"), route.Conditions); !read)
    return fail(
        base::Error(base::Code::kInternal, "Incompatible type for ApprovalConditionMeta: " + read.error().Text()));
  return route;
}

base::Result<std::vector<RouteStepSetting>> GetRouteStepSettings(db::Pool pool, const GetRouteParams& p) {
  // The join only checks ownership: a foreign route gives an empty list, not an error. The active
  // flag is not looked at here. COLLATE "C" sorts by bytes, so the order does not depend on the
  // database's locale.
  auto rows = pool.Exec(
      "SELECT btrim(S.name) AS step_name, btrim(S.guid) AS guid, btrim(S.entity) AS entity"
      " FROM approval.route_stages S JOIN approval.routes R ON R.id = S.routes_id"
      " WHERE S.routes_id = $1 AND R.organization_id = $2 ORDER BY btrim(S.guid) COLLATE \"C\"",
      db::Args(p.ID, p.OrganizationID));
  if (!rows) {
    const base::Error e = ::lib::sql::Error(rows.error());
    logger::Print("GetRouteStepSettings " + e.Text());
    return base::Fail(e.code(), "Db GetRouteStepSettings error , " + e.Text());
  }
  std::vector<RouteStepSetting> out;
  out.reserve(rows->Size());
  for (const db::Row& r : *rows) {
    RouteStepSetting step{.StepName = r.Text("step_name"), .Guid = r.Text("guid"), .Type = r.Text("entity")};
    // Derived from the kind, not stored: only a commission stage is parallel.
    step.Parallel = step.Type == kEvCommission;
    out.push_back(std::move(step));
  }
  return out;
}

}  // namespace services::approval::approval::lib
