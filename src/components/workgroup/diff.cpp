// The log rows of a change of member lists, and the sweep that removes repeated ids.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/workgroup/workgroup.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"

namespace components::workgroup {
namespace {

std::size_t Count(const std::vector<std::uint64_t>& list, std::uint64_t id) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), id));
}

// An id listed once on one side and not at all on the other; repeats alone are no change.
bool Changed(const std::vector<std::uint64_t>& old_list, const std::vector<std::uint64_t>& new_list) {
  // Both directions are needed: the first loop finds removed ids, the second added ones. From
  // {1,1,2} to {1,2} neither finds any, since 1 is still present on both sides.
  for (auto id : old_list)
    if (Count(old_list, id) == 1 && Count(new_list, id) == 0) return true;
  for (auto id : new_list)
    if (Count(new_list, id) == 1 && Count(old_list, id) == 0) return true;
  return false;
}

// Writes a PostgreSQL array literal, {7,9} for two ids and {} for none. Digits and commas need no
// quoting.
std::string IdsLiteral(const std::vector<std::uint64_t>& ids) {
  std::string out = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
  return out + "}";
}

// Does a list repeat an id?
bool Repeats(const std::vector<std::uint64_t>& list) {
  return std::set<std::uint64_t>(list.begin(), list.end()).size() != list.size();
}

// Repeated ids in a group's lists, as the sweep prints and mends them.
constexpr std::string_view kRepeating =
    "SELECT W.id, W.object_id, O.object_name, O.object_value, W.users"
    " FROM workgroups.items W JOIN objects.object O ON O.object_id = W.object_id"
    " WHERE W.id > $1 AND EXISTS (SELECT 1 FROM jsonb_array_elements(W.users) E, jsonb_each(E.value) R"
    "  WHERE jsonb_array_length(R.value) >"
    "        (SELECT count(DISTINCT M.value) FROM jsonb_array_elements(R.value) M))"
    " ORDER BY W.id LIMIT $2";

// Also the mark of the last page: a page with fewer rows ends the sweep, so the query's limit and
// that test must use the same number.
constexpr std::uint64_t kSweepPage = 500;

}  // namespace

// Pairs the old and new list of a role by its key, then makes a row of each pair that changed,
// with names in place of ids. There is no error to return: a failed lookup is logged and costs
// only its own row.
lib::event_log::Rows Store::WGDiff(const WgUsers& old_users, const WgUsers& new_users) const {
  // Keys seen once over both arrays: a role only the new group has.
  std::map<std::string, int> seen;
  for (const auto* side : {&old_users, &new_users})
    for (const auto& m : side->Maps)
      for (const auto& [key, ids] : m) ++seen[key];

  struct Pair {
    std::string key;
    const std::vector<std::uint64_t>* old_list;
    const std::vector<std::uint64_t>* new_list;
  };
  // The pairs hold pointers, so the empty list that serves as the old side of a new role has to
  // outlive the loop that adds it. The other pointers lead into the two arguments, which must stay
  // unchanged until the rows are built.
  static const std::vector<std::uint64_t> kNone;
  std::vector<Pair> pairs;
  // Every old map is matched with every new one, so a role found in two old maps and one new map
  // gives two pairs, compared separately.
  for (const auto& o : old_users.Maps)
    for (const auto& n : new_users.Maps)
      for (const auto& [key, old_list] : o)
        if (auto it = n.find(key); it != n.end()) pairs.push_back({key, &old_list, &it->second});
  for (const auto& n : new_users.Maps)
    for (const auto& [key, new_list] : n)
      if (seen[key] == 1) pairs.push_back({key, &kNone, &new_list});

  // The ordinality keeps the names in the order of the list, and an id without a user drops out in
  // the join. An empty list is answered without a query, because string_agg over no rows gives
  // null, not an empty text.
  auto names = [this](const std::vector<std::uint64_t>& ids) -> base::Result<std::string> {
    if (ids.empty()) return std::string();
    auto rows = pool_.Exec(
        "SELECT string_agg(U.user_firstname || ' ' || U.user_middlename || ' ' || U.user_lastname, ', '"
        " ORDER BY L.n) AS names"
        " FROM unnest($1::bigint[]) WITH ORDINALITY L(id, n) JOIN passport.users U ON U.user_id = L.id",
        db::Args(IdsLiteral(ids)));
    auto row = lib::sql::One(rows);
    if (!row) return std::unexpected(row.error());
    return row->Text("names");
  };

  lib::event_log::Rows out;
  for (const auto& p : pairs) {
    // Tested before the lookups, so an unchanged role costs no queries.
    if (!Changed(*p.old_list, *p.new_list)) continue;
    auto role = lib::sql::One(
        pool_.Exec("SELECT role_name FROM configurator.roles WHERE role_id = $1::bigint", db::Args(p.key)));
    if (!role) {
      logger::Print("Error getting role name " + role.error().Text());
      continue;
    }
    auto last = names(*p.old_list);
    if (!last) {
      logger::Print("Error usernames 1 " + last.error().Text());
      continue;
    }
    auto current = names(*p.new_list);
    if (!current) {
      logger::Print("Error usernames 2 " + current.error().Text());
      continue;
    }
    lib::event_log::Row row{.Label = role->Text("role_name"), .CurrentValue = *current, .LastValue = *last};
    // Several pairs of one role can end in the same label and values; only the first such row is
    // kept.
    const bool known = std::any_of(out.begin(), out.end(), [&](const lib::event_log::Row& r) {
      return r.Label == row.Label && r.CurrentValue == row.CurrentValue && r.LastValue == row.LastValue;
    });
    if (!known) out.push_back(std::move(row));
  }
  return out;
}

// Simulating takes the same path up to the save: it prints and counts the groups but writes
// nothing. A failed page read, or a save that fails for a reason other than a conflict or a
// missing group, stops the sweep with complete set to false; groups saved before that stay saved.
SweepReport Store::CleanDoubleUsersInWGs(bool simulate, const lib::auth::User& user) const {
  SweepReport report;
  // Pages by id, so that the sweep holds one page at a time whatever the number of groups.
  std::uint64_t after = 0;
  for (;;) {
    auto rows = pool_.Exec(kRepeating, db::Args(after, kSweepPage));
    if (!rows) {
      logger::Print("Get all wgs error: " + rows.error().Text());
      report.complete = false;
      return report;
    }
    if (rows->Empty()) break;
    for (const auto& row : *rows) {
      Workgroup wg;
      if (auto r = lib::sql::Column(row["id"], wg.ID); !r) continue;
      // Moved on before the lists are read, so a group that can't be parsed or saved is not
      // fetched again. A simulation depends on this too, as its groups still match the query
      // afterwards.
      after = wg.ID;
      (void)lib::sql::Column(row["object_name"], wg.Entity);
      (void)lib::sql::Column(row["object_value"], wg.EntityId);
      (void)lib::sql::Column(row["object_id"], wg.ObjectId);
      WgUsers read;
      if (auto r = read.Scan(row["users"]); !r) {
        logger::Print(fmt::format("Get all wgs error: group {}: {}", wg.ID, r.error().Text()));
        continue;
      }
      // A copy is mended because the lists as read are still needed: Rewrite gets them to compare
      // with the stored group.
      WgUsers fixed = read;
      for (auto& m : fixed.Maps)
        for (auto& [key, ids] : m) {
          if (!Repeats(ids)) continue;
          // The set also sorts: {9,4,9} becomes {4,9}. Lists without repeats were passed over
          // above and keep their order.
          std::set<std::uint64_t> distinct(ids.begin(), ids.end());
          logger::Print(fmt::format("Duplicate entry in {} {} {} | data: {} {} {}", wg.ID, wg.EntityId, wg.Entity, key,
                                    fmt::join(ids, ","), fmt::join(distinct, ",")));
          ids.assign(distinct.begin(), distinct.end());
        }
      // Counted before the save so that a simulation counts as well; a group that turns out to be
      // changed or gone is taken off again below.
      ++report.corrected;
      if (simulate) {
        logger::Print("New wg will be " + fixed.Json());
        continue;
      }
      // Saved only when nobody changed the group since the page was read.
      auto saved = Rewrite(
          wg.Entity, wg.EntityId, wg.ID, [&fixed](db::Conn&, const WgUsers&) -> base::Result<WgUsers> { return fixed; },
          user, &read);
      if (!saved) {
        // Somebody else's change or removal concerns this group alone, so the sweep goes on with
        // the next one.
        if (saved.error().code() == base::Code::kConflict || saved.error().code() == base::Code::kNotFound) {
          ++report.skipped;
          --report.corrected;
          logger::Print(fmt::format("group {} changed since its read: left as it is", wg.ID));
          continue;
        }
        logger::Print(saved.error().Text());
        report.complete = false;
        return report;
      }
    }
    // Saves a query after a short page. When the last page is exactly full, one more read comes
    // back empty and ends the loop above.
    if (rows->Size() < kSweepPage) break;
  }
  // After a simulation this is the number of groups that would have been rewritten.
  logger::Print(fmt::format("Updated {} items", report.corrected));
  return report;
}

}  // namespace components::workgroup
