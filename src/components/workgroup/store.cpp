// Reading and saving groups and rules on the shared pool.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "components/workgroup/workgroup.h"
#include "lib/business_events/event.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"

namespace components::workgroup {
namespace {

// Reads the group of a document, stores changed member lists and keeps the rules set for
// templates. SaveDocumentWorkGroup and AppendByRefs both end in Rewrite, which locks the row,
// passes the stored lists to a change function, checks the result with Storable and writes it in
// one transaction. Announce then logs the change and fires an event. Plain reads take no lock, so
// a change that builds on existing members must start from the lists Rewrite hands over. Failures
// go back to the caller as errors, except in the option lists, which log them and come back empty.
constexpr std::string_view kGroupOfDocument =
    "SELECT W.id, W.object_id, O.object_name, O.object_value, W.users"
    " FROM workgroups.items W JOIN objects.object O ON O.object_id = W.object_id"
    " WHERE O.object_name = $1 AND O.object_value = $2";
// The member-id index answers it.
constexpr std::string_view kGroupsOfUser =
    "SELECT W.id, W.object_id, O.object_name, O.object_value"
    " FROM workgroups.items W JOIN objects.object O ON O.object_id = W.object_id"
    " WHERE W.member_ids @> ARRAY[$1::bigint] ORDER BY W.id LIMIT $2";

// The group of a row; its lists only when the query read them.
base::Result<Workgroup> GroupOf(const db::Row& row, bool with_users = true) {
  Workgroup wg;
  if (auto r = lib::sql::Column(row["id"], wg.ID); !r) return std::unexpected(r.error());
  if (auto r = lib::sql::Column(row["object_id"], wg.ObjectId); !r) return std::unexpected(r.error());
  if (auto r = lib::sql::Column(row["object_name"], wg.Entity); !r) return std::unexpected(r.error());
  if (auto r = lib::sql::Column(row["object_value"], wg.EntityId); !r) return std::unexpected(r.error());
  // Users stays unset here, which means the lists were not read, not that the group is empty.
  if (!with_users) return wg;
  WgUsers users;
  if (auto r = users.Scan(row["users"]); !r) return std::unexpected(r.error());
  wg.Users = std::move(users);
  return wg;
}

// Tells "no such row" from a failed query, so that DocumentWorkGroup and WorkGroup can answer the
// first with an empty record and still pass on the second.
bool Missing(const base::Error& e) { return e.code() == base::Code::kNotFound; }

// Lists a save may store: ids of users, never 0, within the database's signed range.
base::Result<> Storable(const WgUsers& users) {
  for (const auto& m : users.Maps)
    for (const auto& [key, ids] : m) {
      // The same test as RoleKey in types.cpp, so what is saved here can be read back by
      // WgUsers::Scan; change both together. Eighteen digits stay below the signed 64-bit limit,
      // which has nineteen.
      if (key.empty() || key.size() > 18 ||
          !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return base::Fail(base::Code::kInvalid, "work group: bad role key");
      // WgUsers::Scan takes any unsigned number, 0 included, so the range of ids is enforced at
      // this point, before the write.
      for (auto id : ids)
        if (id == 0 || id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return base::Fail(base::Code::kInvalid, "work group: bad user id");
    }
  return {};
}

// Turns the rows of either options query into choices of full name and user id. A failed query is
// logged under the caller's name and gives an empty list, so callers cannot tell it from a
// document with nobody involved.
std::vector<lib::jvezede::Options> OptionsOf(const db::Result<db::Rows>& rows, std::string_view op) {
  std::vector<lib::jvezede::Options> out;
  if (!rows) {
    logger::Print(fmt::format("{} {}", op, rows.error().Text()));
    return out;
  }
  out.reserve(rows->Size());
  for (const auto& row : *rows) {
    std::int64_t id = 0;
    if (auto r = lib::sql::Column(row["user_id"], id); !r) {
      logger::Print(fmt::format("{} {}", op, r.error().Text()));
      // One unreadable id drops the choices already collected too, so a partial list is not
      // returned.
      return {};
    }
    out.push_back({.Name = fmt::format("{} {} {}", row.Text("user_firstname"), row.Text("user_middlename"),
                                       row.Text("user_lastname")),
                   .Value = id});
  }
  return out;
}

}  // namespace

// A lot has no group of its own: its id is first swapped for that of its procedure, and the group
// found carries Entity "procedure" and the procedure's id. A document without a group gives an
// empty Workgroup and no error, so callers test ID or Users; a lot that does not exist is an
// error.
base::Result<Workgroup> Store::DocumentWorkGroup(std::string_view kind, std::uint64_t id) const {
  std::string k(kind);
  if (kind == "procedure_lot") {
    auto lot = lib::sql::One(pool_.Exec("SELECT procedure_id FROM procedure_1.lots WHERE id = $1", db::Args(id)));
    if (!lot) return std::unexpected(lot.error());
    if (auto r = lib::sql::Column((*lot)["procedure_id"], id); !r) return std::unexpected(r.error());
    k = "procedure";
  }
  auto row = lib::sql::One(pool_.Exec(kGroupOfDocument, db::Args(k, id)));
  if (!row) {
    if (Missing(row.error())) return Workgroup{};
    return std::unexpected(row.error());
  }
  return GroupOf(*row);
}

// Replaces the lists as a whole: the stored ones are ignored and no expected state is passed, so
// of two concurrent saves the later one wins. With ID 0 the group row is made first.
base::Result<> Store::SaveDocumentWorkGroup(const Workgroup& wg, const lib::auth::User& user) const {
  if (!wg.Users) return base::Fail(base::Code::kInvalid, "work group: no member lists");
  // Rewrite checks the lists again, but testing them here keeps bad input from creating a group
  // row through ensure_group.
  if (auto ok = Storable(*wg.Users); !ok) return ok;
  std::uint64_t row_id = wg.ID;
  if (row_id == 0) {
    // A kind outside GroupKind is refused, "procedure_lot" among them, although DocumentWorkGroup
    // can read a group through a lot. The id must be nonzero and fit the database's signed range.
    if (!GroupKind(wg.Entity) || wg.EntityId == 0 ||
        wg.EntityId > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return base::Fail(base::Code::kInvalid, "work group: no group can be made for " + wg.Entity);
    // This runs on the pool, apart from the transaction in Rewrite, so a later failure there does
    // not roll back the new row.
    auto made = lib::sql::One(pool_.Exec("SELECT workgroups.ensure_group($1, $2, 0, $3, $4) AS id",
                                         db::Args(wg.Entity, wg.EntityId, user.UserID, user.OrganizationID)));
    if (!made) return std::unexpected(made.error());
    if (auto r = lib::sql::Column((*made)["id"], row_id); !r) return std::unexpected(r.error());
  }
  const WgUsers next = *wg.Users;
  return Rewrite(
      wg.Entity, wg.EntityId, row_id, [&next](db::Conn&, const WgUsers&) -> base::Result<WgUsers> { return next; },
      user, nullptr);
}

// The change function gets the lists read under the lock and the open connection, so its own
// queries can join the transaction. An error from it, from a check or from the update ends the
// transaction with that error, and nothing is announced. When expected is given, lists that differ
// from it give kConflict; null skips that test.
base::Result<> Store::Rewrite(std::string_view kind, std::uint64_t entity_id, std::uint64_t row_id,
                              const Change& change, const lib::auth::User& user, const WgUsers* expected) const {
  // Both are declared outside the transaction because Announce compares them once it is over.
  WgUsers old_users;
  WgUsers new_users;
  auto done = pool_.Transaction([&](db::Conn& conn) -> base::Result<> {
    // The row must be the document's: an ID of another document's group changes nothing.
    auto row = lib::sql::One(
        conn.Exec("SELECT W.users FROM workgroups.items W JOIN objects.object O ON O.object_id = W.object_id"
                  " WHERE W.id = $1 AND O.object_name = $2 AND O.object_value = $3 FOR UPDATE OF W",
                  db::Args(row_id, kind, entity_id)));
    if (!row) return std::unexpected(row.error());
    if (auto r = old_users.Scan((*row)["users"]); !r) return r;
    if (expected != nullptr && !(old_users == *expected))
      return base::Fail(base::Code::kConflict, "work group changed since it was read");
    auto next = change(conn, old_users);
    if (!next) return std::unexpected(next.error());
    // Change functions may return anything, so their result is checked here, before it reaches the
    // column.
    if (auto ok = Storable(*next); !ok) return ok;
    new_users = std::move(*next);
    auto updated =
        conn.Exec("UPDATE workgroups.items SET users = $2::jsonb WHERE id = $1", db::Args(row_id, new_users.Json()));
    if (!updated) return std::unexpected(updated.error());
    return {};
  });
  // Nothing is announced for a save that did not commit.
  if (!done) return done;
  Announce(kind, entity_id, old_users, new_users, user);
  return {};
}

// Called once the lists are stored, so a log entry or event that fails is printed and the save
// still counts as done. The log and the event sender are each optional and work independently.
void Store::Announce(std::string_view kind, std::uint64_t entity_id, const WgUsers& old_users, const WgUsers& new_users,
                     const lib::auth::User& user) const {
  if (log_) {
    const auto& objects = components::event_log::LogObjects();
    auto it = objects.find(kind);
    // A kind missing from the log's table is still logged, with an empty object name.
    const std::string object = it == objects.end() ? std::string() : it->second;
    auto logged = log_->LogAdd(user.OrganizationID, user.UserID, "update", object, entity_id,
                               "Изменение команды документа", {"КомандаДокумента"}, WGDiff(old_users, new_users));
    if (!logged) logger::Print("work group log entry not written: " + logged.error().Text());
  }
  if (firer_) {
    lib::business_events::Event e{.Object = std::string(kind),
                                  .ObjectId = entity_id,
                                  .BusinessEvent = "document_workgroup_saved",
                                  .EventData = std::map<std::string, nlohmann::json>{},
                                  .User = {}};
    e.SetUser(user);
    if (auto fired = firer_->Fire(e); !fired)
      logger::Print("document_workgroup_saved not fired: " + fired.error().Text());
  }
}

// True when any map of the group lists the user under the role. EXISTS yields a row in every case,
// so a document without a group gives false, not an error. The kind is matched as given; a lot is
// not swapped for its procedure as in DocumentWorkGroup.
base::Result<bool> Store::IsUserInRole(std::string_view kind, std::uint64_t id, std::uint64_t role,
                                       std::uint64_t user) const {
  auto row = lib::sql::One(
      pool_.Exec("SELECT EXISTS (SELECT 1 FROM workgroups.items W JOIN objects.object O ON O.object_id = W.object_id,"
                 " jsonb_array_elements(W.users) E"
                 " WHERE O.object_name = $1 AND O.object_value = $2"
                 " AND coalesce(E.value -> $3, '[]'::jsonb) @> to_jsonb($4::bigint)) AS found",
                 db::Args(kind, id, std::to_string(role), user)));
  // The role is passed as text because the maps are keyed by decimal strings. PostgreSQL writes a
  // true boolean as "t".
  if (!row) return std::unexpected(row.error());
  return row->Text("found") == "t";
}

std::vector<lib::jvezede::Options> Store::DocumentWGUsersOptions(std::string_view kind, std::uint64_t id) const {
  return OptionsOf(pool_.Exec("SELECT * FROM workgroups.get_doc_involved_users($1, $2)", db::Args(kind, id)),
                   "DocumentWGUsersOptions");
}

std::vector<lib::jvezede::Options> Store::DocumentWGUsersOptionsByRoles(std::string_view kind, std::uint64_t id,
                                                                        const std::vector<std::int64_t>& roles) const {
  // No roles means no choices, and the query is skipped.
  if (roles.empty()) return {};
  std::string list = "{";
  // Builds a PostgreSQL array literal: roles 3 and 7 become {3,7}. The values are integers, so no
  // quoting is needed.
  for (std::size_t i = 0; i < roles.size(); ++i) list += (i ? "," : "") + std::to_string(roles[i]);
  list += "}";
  return OptionsOf(pool_.Exec("SELECT * FROM workgroups.get_doc_involved_users_by_roles($1, $2, $3::bigint[])",
                              db::Args(kind, id, list)),
                   "DocumentWGUsersOptionsByRoles");
}

// A template without stored rules gives a default config and no error. AppendByRefs then finds no
// rule to import by.
base::Result<WgConfig> Store::WorkGroup(std::string_view kind, std::uint64_t template_id) const {
  WgConfig config;
  auto row =
      lib::sql::One(pool_.Exec("SELECT id, object, object_template_id, rules FROM configurator.workgroup_rules"
                               " WHERE object = $1 AND object_template_id = $2",
                               db::Args(kind, template_id)));
  if (!row) {
    if (Missing(row.error())) return config;
    return std::unexpected(row.error());
  }
  if (auto r = lib::sql::Column((*row)["id"], config.ID); !r) return std::unexpected(r.error());
  if (auto r = lib::sql::Column((*row)["object"], config.Object); !r) return std::unexpected(r.error());
  if (auto r = lib::sql::Column((*row)["object_template_id"], config.ObjectTemplateId); !r)
    return std::unexpected(r.error());
  if (auto r = config.Rules.Scan((*row)["rules"]); !r) return std::unexpected(r.error());
  return config;
}

// The row is addressed by the kind and template id passed in; the Object and ObjectTemplateId
// inside config are not used.
base::Result<> Store::SaveWorkGroupRules(std::string_view kind, std::uint64_t template_id,
                                         const WgConfig& config) const {
  auto saved = pool_.Exec("SELECT configurator.save_workgroup_rules($1, $2, $3, $4)",
                          db::Args(config.ID, kind, template_id, config.Rules.Json()));
  if (!saved) return std::unexpected(lib::sql::Error(saved.error()));
  return {};
}

// Adds the members of the source documents to the target's group, for roles whose rule is marked
// Imported. Any source that cannot be read stops the call before the target is changed; a source
// without a group is skipped.
base::Result<> Store::AppendByRefs(std::string_view source_kind, std::string_view target_kind,
                                   const std::vector<std::uint64_t>& source_ids, std::uint64_t target_id,
                                   std::uint64_t target_template_id, const lib::auth::User& user) const {
  if (source_ids.size() > kMaxSources) return base::Fail(base::Code::kInvalid, "too many source documents");
  std::vector<WgUsers> sources;
  for (auto id : source_ids) {
    auto wg = DocumentWorkGroup(source_kind, id);
    if (!wg) {
      logger::Print("AppendByRefs DocumentWorkGroup 1 error " + wg.error().Text());
      return std::unexpected(wg.error());
    }
    if (wg->Users) sources.push_back(std::move(*wg->Users));
  }
  auto target = DocumentWorkGroup(target_kind, target_id);
  if (!target) {
    logger::Print("AppendByRefs DocumentWorkGroup 2 error " + target.error().Text());
    return std::unexpected(target.error());
  }
  // A plan item follows the rules of its procedure type.
  auto config = WorkGroup(target_kind == "gpz_item" ? "procedure" : target_kind, target_template_id);
  if (!config) {
    logger::Print("AppendByRefs WorkGroup error " + config.error().Text());
    return std::unexpected(config.error());
  }
  if (!target->Users) return base::Fail(base::Code::kNotFound, "the target document has no work group");
  // Members are merged into the lists as they stand under the row's lock, not as first read.
  auto merge = [&](db::Conn&, const WgUsers& stored) -> base::Result<WgUsers> {
    // Suppose role 5 is imported, the target holds [{"5":[2]},{"7":[4]}] and a source lists 3 and
    // 2 under 5. The union is 2, 3, and both maps get "5":[2,3], the second gaining the role. Role
    // 7 stays as it was.
    WgUsers next = stored;
    for (const auto& [key, rule] : config->Rules.Map) {
      if (!rule.Imported) continue;
      std::set<std::uint64_t> ids = stored.Union(key);
      for (const auto& s : sources) {
        auto more = s.Union(key);
        ids.insert(more.begin(), more.end());
      }
      // The set leaves each list sorted and free of duplicates. A group with no maps has nowhere
      // to put members and stays empty.
      for (auto& m : next.Maps) m[key] = std::vector<std::uint64_t>(ids.begin(), ids.end());
    }
    return next;
  };
  // Entity and EntityId come from the group found, not from the arguments, because for a lot they
  // name its procedure, and Rewrite matches the row against them.
  return Rewrite(target->Entity, target->EntityId, target->ID, merge, user, nullptr);
}

// Returns groups in order of row id, up to the limit, with Users unset because the query leaves
// the lists out. One unreadable row fails the whole call.
base::Result<std::vector<Workgroup>> Store::GroupsOfUser(std::uint64_t user_id, std::uint64_t limit) const {
  auto rows = pool_.Exec(kGroupsOfUser, db::Args(user_id, limit));
  if (!rows) return std::unexpected(rows.error());
  std::vector<Workgroup> out;
  out.reserve(rows->Size());
  for (const auto& row : *rows) {
    auto wg = GroupOf(row, false);
    if (!wg) return std::unexpected(wg.error());
    out.push_back(std::move(*wg));
  }
  return out;
}

}  // namespace components::workgroup
