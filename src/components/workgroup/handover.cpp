// Handing a user's places in work groups over to another user, and adding a user to the
// groups where the rules of the documents' templates place him. Both walk their rows a batch
// at a time and save one group at a time under its row's lock, so no job holds all groups.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/workgroup/workgroup.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"

namespace components::workgroup {

namespace {

// A template of the administrator's organisation and the kind of its documents, in a fixed
// order: plan items and procedures, then demands, then contracts.
constexpr std::string_view kTemplates =
    "SELECT T.id, T.ent FROM ("
    " SELECT id, CASE WHEN meta_info ->> 'is_gpz' = 'true' THEN 'gpz_item' ELSE 'procedure' END AS ent, 1 AS o"
    "   FROM configurator.procedure_templates WHERE organization_id = $1"
    " UNION ALL SELECT template_id, 'demand', 2 FROM configurator.demand_templates WHERE organization_id = $1"
    " UNION ALL SELECT template_id, 'contract', 3 FROM configurator.contract_templates WHERE organization_id = $1"
    ") T ORDER BY T.o, T.id";

// The documents of a template in the organisation, a batch above an id at a time.
std::string DocumentsOf(std::string_view kind) {
  if (kind == "demand")
    return "SELECT id FROM demand.items WHERE template_id = $1 AND NOT deleted AND organization_id = $2"
           " AND id > $3 ORDER BY id LIMIT $4";
  if (kind == "contract")
    return "SELECT contracts_id AS id FROM contracts.contracts WHERE template_id = $1 AND NOT is_deleted"
           " AND organization_id = $2 AND contracts_id > $3 ORDER BY contracts_id LIMIT $4";
  if (kind == "gpz_item")
    return "SELECT id FROM gpz.gpz_items WHERE meta_info ->> 'template_id' = $1::text AND organization_id = $2"
           " AND id > $3 ORDER BY id LIMIT $4";
  return "SELECT id FROM procedure_1.procedures WHERE template_id = $1 AND organization_id = $2 AND id > $3"
         " ORDER BY id LIMIT $4";
}

base::Result<std::vector<std::uint64_t>> Ids(const db::Result<db::Rows>& rows) {
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::uint64_t> out;
  out.reserve(rows->Size());
  for (const auto& row : *rows) {
    std::uint64_t id = 0;
    if (auto r = lib::sql::Column(row["id"], id); !r) return std::unexpected(r.error());
    out.push_back(id);
  }
  return out;
}

// The groups that list the user above an id, with their documents and their lists as stored.
constexpr std::string_view kGroupsToHandOver =
    "SELECT W.id, W.object_id, O.object_name, O.object_value, W.users"
    " FROM workgroups.items W JOIN objects.object O ON O.object_id = W.object_id"
    " WHERE W.member_ids @> ARRAY[$1::bigint] AND W.id > $2 ORDER BY W.id LIMIT $3";

// One statement in place of a locked read and a write: the update holds the row's lock while
// it tests that the lists still stand as read, so the change is made on what is stored.
constexpr std::string_view kSaveIfUnchanged =
    "UPDATE workgroups.items SET users = $4::jsonb WHERE id = $1 AND object_id = $2 AND users = $3::jsonb";

// Whether any list of the group holds the user.
bool Lists(const WgUsers& users, std::uint64_t user) {
  return std::ranges::any_of(users.Maps, [&](const WgUser& m) {
    return std::ranges::any_of(m,
                               [&](const auto& kv) { return std::ranges::find(kv.second, user) != kv.second.end(); });
  });
}

struct Template {
  std::uint64_t Id = 0;
  std::string Ent;
  WgUsers WG;  // the group the template's rules produce
};

// Steps of an addition on one group's lists: a role of the produced group that the group
// lacks gets an empty list; then the user joins every list of a role where the produced
// group lists him. One line per joining.
struct Added {
  WgUsers users;
  std::vector<std::string> lines;
  bool changed = false;
};

Added AddUser(const WgUsers& produced, WgUsers users, std::uint64_t user, std::string_view kind, std::uint64_t id) {
  Added out;
  for (const auto& m : produced.Maps)
    for (const auto& [role, ids] : m) {
      (void)ids;
      const bool held = std::ranges::any_of(users.Maps, [&](const WgUser& g) { return g.contains(role); });
      if (!held) users.Append(WgUser{{role, {}}});
    }
  for (const auto& m : produced.Maps)
    for (const auto& [role, ids] : m)
      for (auto listed : ids) {
        if (listed != user) continue;
        for (auto& g : users.Maps) {
          auto it = g.find(role);
          if (it == g.end() || std::ranges::find(it->second, user) != it->second.end()) continue;
          it->second.push_back(user);
          out.lines.push_back(fmt::format("Added user {} to role {} workgroup of {} {}", user, role, kind, id));
          out.changed = true;
        }
      }
  out.users = std::move(users);
  return out;
}

}  // namespace

WgUsers ReplaceUser(const WgUsers& users, std::uint64_t old_user, std::uint64_t new_user) {
  WgUsers out;
  for (const auto& m : users.Maps)
    for (const auto& [role, ids] : m) {
      std::vector<std::uint64_t> next = ids;
      std::ranges::replace(next, old_user, new_user);
      out.Append(WgUser{{role, std::move(next)}});
    }
  return out;
}

base::Result<std::uint64_t> Store::CountGroupsOfUser(std::uint64_t user_id) const {
  auto row = lib::sql::One(pool_.Exec(
      "SELECT count(*) AS n FROM workgroups.items WHERE member_ids @> ARRAY[$1::bigint]", db::Args(user_id)));
  if (!row) return std::unexpected(row.error());
  std::uint64_t n = 0;
  if (auto r = lib::sql::Column((*row)["n"], n); !r) return std::unexpected(r.error());
  return n;
}

base::Result<std::vector<std::uint64_t>> Store::GroupIdsOfUser(std::uint64_t user_id, std::uint64_t after,
                                                               std::uint64_t limit) const {
  return Ids(pool_.Exec(
      "SELECT id FROM workgroups.items WHERE member_ids @> ARRAY[$1::bigint] AND id > $2 ORDER BY id LIMIT $3",
      db::Args(user_id, after, limit)));
}

base::Result<bool> Store::ReplaceUserInGroup(std::uint64_t row_id, std::uint64_t old_user, std::uint64_t new_user,
                                             const lib::auth::User& acting) const {
  auto row =
      lib::sql::One(pool_.Exec("SELECT W.id, W.object_id, O.object_name, O.object_value FROM workgroups.items W"
                               " JOIN objects.object O ON O.object_id = W.object_id WHERE W.id = $1",
                               db::Args(row_id)));
  if (!row) return std::unexpected(row.error());
  std::string kind;
  std::uint64_t entity_id = 0;
  if (auto r = lib::sql::Column((*row)["object_name"], kind); !r) return std::unexpected(r.error());
  if (auto r = lib::sql::Column((*row)["object_value"], entity_id); !r) return std::unexpected(r.error());
  bool listed = true;
  auto change = [&](db::Conn&, const WgUsers& stored) -> base::Result<WgUsers> {
    listed = Lists(stored, old_user);
    // Someone took him out meanwhile: the row stays as it is.
    if (!listed) return base::Fail(base::Code::kConflict, "the group no longer lists the user");
    return ReplaceUser(stored, old_user, new_user);
  };
  auto saved = Rewrite(kind, entity_id, row_id, change, acting, nullptr);
  if (!saved) {
    if (!listed) return false;
    return std::unexpected(saved.error());
  }
  return true;
}

void Store::ReplaceUserInGroups(std::uint64_t old_user, std::uint64_t new_user, const lib::auth::User& acting,
                                const nlohmann::json& request, const Notify& notify,
                                const std::stop_token& stop) const {
  const std::string users = fmt::format("{} => {}", old_user, new_user);
  std::uint64_t total = 0;
  std::uint64_t after = 0;
  // An id a save refuses goes the locked way, which reports the refusal.
  const bool storable =
      new_user != 0 && new_user <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The row saved in one statement when its lists still stand as the batch read them and list
  // the user; false: it goes the locked way, which also tells a row no longer his.
  auto saved_as_read = [&](const db::Row& row, std::uint64_t id) {
    std::uint64_t object_id = 0;
    std::string kind;
    std::uint64_t entity_id = 0;
    WgUsers stored;
    const auto text = row["users"];
    if (!storable || !text || !lib::sql::Column(row["object_id"], object_id) ||
        !lib::sql::Column(row["object_name"], kind) || !lib::sql::Column(row["object_value"], entity_id) ||
        !stored.Scan(text) || !Lists(stored, old_user))
      return false;
    WgUsers next = ReplaceUser(stored, old_user, new_user);
    auto done = pool_.Exec(kSaveIfUnchanged, db::Args(id, object_id, *text, next.Json()));
    if (!done || done->Affected() == 0) return false;
    Announce(kind, entity_id, stored, next, acting);
    return true;
  };
  for (;;) {
    auto rows = pool_.Exec(kGroupsToHandOver, db::Args(old_user, after, kJobBatch));
    auto batch = Ids(rows);
    if (!batch) {
      notify(1, "Error change workgroups by change users",
             {{"Users", users}, {"Error", batch.error().Text()}, {"Request", request}});
      logger::Print("Error change workgroups by change users " + batch.error().Text());
      break;
    }
    for (std::size_t i = 0; i < batch->size(); ++i) {
      if (stop.stop_requested()) return;
      const auto id = (*batch)[i];
      ++total;
      if (!saved_as_read((*rows)[i], id)) {
        auto done = ReplaceUserInGroup(id, old_user, new_user, acting);
        if (!done) {
          notify(1, "Error change workgroups by change users",
                 {{"Users", users}, {"Error", done.error().Text()}, {"Request", request}});
          logger::Print("Error change workgroups by change users " + done.error().Text());
        }
      }
      logger::Printf("Changed user in wg {}", id);
    }
    if (batch->size() < kJobBatch) break;
    after = batch->back();
  }
  notify(-1, "Reassigned workgroups by change users", {{"Total", total}, {"Users", users}});
  logger::Print(
      fmt::format("Завершено изменение пользователя в командах документов, всего обработано документов: {}", total));
}

void Store::UserWGsAdd(std::uint64_t user_id, const lib::auth::User& acting, const Notify& notify) const {
  // Every template and the group its rules produce are read before any document is touched;
  // a failure there ends the job without a word to anybody but the log.
  auto rows = pool_.Exec(kTemplates, db::Args(acting.OrganizationID));
  if (!rows) {
    logger::Stdout("UserWGsAdd: templates not read: " + rows.error().Text());
    return;
  }
  std::vector<Template> templates;
  templates.reserve(rows->Size());
  for (const auto& row : *rows) {
    Template t;
    if (auto r = lib::sql::Column(row["id"], t.Id); !r) return logger::Stdout("UserWGsAdd: " + r.error().Text());
    t.Ent = std::string(row.Text("ent"));
    templates.push_back(std::move(t));
  }
  for (auto& t : templates) {
    auto produced = lib::sql::One(pool_.Exec("SELECT workgroups.build_users_jsonb($1, $2, $3, $4)::text AS users",
                                             db::Args(t.Ent, t.Id, acting.UserID, acting.OrganizationID)));
    if (!produced) return logger::Stdout("UserWGsAdd: build_users_jsonb: " + produced.error().Text());
    if (auto r = t.WG.Scan((*produced)["users"]); !r) return logger::Stdout("UserWGsAdd: " + r.error().Text());
  }

  std::vector<std::string> report;
  std::uint64_t omitted = 0;
  auto line = [&](std::string text) {
    if (report.size() < kMaxReportLines)
      report.push_back(std::move(text));
    else
      ++omitted;
  };
  for (const auto& t : templates) {
    const std::string query = DocumentsOf(t.Ent);
    std::uint64_t after = 0;
    for (;;) {
      auto ids = Ids(pool_.Exec(query, db::Args(t.Id, acting.OrganizationID, after, kJobBatch)));
      if (!ids) {
        logger::Stdout(ids.error().Text());
        break;
      }
      for (auto id : *ids) {
        auto wg = DocumentWorkGroup(t.Ent, id);
        if (!wg) {
          logger::Stdout(wg.error().Text());
          continue;
        }
        // A document without a group row is left alone.
        if (wg->ID == 0 || !wg->Users) continue;
        auto added = AddUser(t.WG, *wg->Users, user_id, t.Ent, id);
        if (!added.changed) continue;
        logger::Stdoutf("Appending user {} to workgroup id {} {} {}", user_id, wg->ID, t.Ent, id);
        // The same additions on the lists as they stand under the row's lock.
        auto change = [&](db::Conn&, const WgUsers& stored) -> base::Result<WgUsers> {
          return AddUser(t.WG, stored, user_id, t.Ent, id).users;
        };
        for (auto& l : added.lines) line(std::move(l));
        if (auto saved = Rewrite(wg->Entity, wg->EntityId, wg->ID, change, acting, nullptr); !saved)
          line(fmt::format("Error updating {}: {}", id, saved.error().Text()));
      }
      if (ids->size() < kJobBatch) break;
      after = ids->back();
    }
  }
  if (omitted > 0) report.push_back(fmt::format("... {} more lines", omitted));
  notify(-1, "Added user to workgroups", {{"Report", report}});
}

}  // namespace components::workgroup
