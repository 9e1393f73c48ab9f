// Work groups of documents: for each role of the organisation, the users who play it on one
// document, and the rules that fill a new document's group. Group rows are made by the
// database when a document is inserted; here they are read, rewritten whole, logged and
// announced.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/event_log/event_log.h"
#include "lib/auth/user.h"
#include "lib/business_events/business_events.h"
#include "lib/event_log/row.h"
#include "lib/jvezede/jvezede.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"
#include "platform/tmpl/value.h"

namespace components::workgroup {

// One map of a group: role id (decimal text) to user ids.
using WgUser = std::map<std::string, std::vector<std::uint64_t>>;

// The member lists of a group, in whatever arrangement they were written.
struct WgUsers {
  std::vector<WgUser> Maps;

  // Reads the column: JSON text; NULL fails with "Incompatible type for wgUsers".
  base::Result<> Scan(std::optional<std::string_view> source);
  std::string Json() const;

  void Append(WgUser m) { Maps.push_back(std::move(m)); }
  void Flush() { Maps.clear(); }

  // The users under the key in any map, each once, ascending.
  std::set<std::uint64_t> Union(std::string_view key) const;
  // Whether any map lists the user under the key.
  bool AnyOf(std::string_view key, std::uint64_t user) const;
  // The list of the last map holding the key; none when no map does.
  std::optional<std::vector<std::uint64_t>> Last(std::string_view key) const;
  bool operator==(const WgUsers&) const = default;
};

struct Workgroup {
  std::uint64_t ID = 0;
  std::uint64_t ObjectId = 0;
  std::string Entity;
  std::uint64_t EntityId = 0;
  std::optional<WgUsers> Users;  // none: the document has no group row

  Workgroup CopyWithEmptyUsers() const { return {ID, ObjectId, Entity, EntityId, WgUsers{}}; }
  // As templates see it: "ID", "ObjectId", "Entity", "EntityId", "Users" (maps of id lists).
  tmpl::Value ToValue() const;
};

struct Rule {
  std::string RuleAlias;
  bool Changable = false;
  bool Imported = false;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Rule;
    return record::Describe(TOLM_FIELD(RuleAlias), TOLM_FIELD(Changable), TOLM_FIELD(Imported));
  }
  bool operator==(const Rule&) const = default;
};

// Role id (decimal text) to its rule.
struct Rules {
  std::map<std::string, Rule> Map;

  // Reads the column: JSON text; NULL fails with "Incompatible type for rules".
  base::Result<> Scan(std::optional<std::string_view> source);
  std::string Json() const;
};

struct WgConfig {
  std::uint64_t ID = 0;  // 0: the kind and template have no row yet
  std::string Object;
  std::uint64_t ObjectTemplateId = 0;
  workgroup::Rules Rules;
};

struct RuleMeta {
  std::uint64_t RuleID = 0;
  std::string_view RuleName;
  std::string_view RuleAlias;
};

// The four choices of a role's rule, in their order.
std::span<const RuleMeta> RuleList();
// Whether the alias is one of RuleList's.
bool KnownAlias(std::string_view alias);

// What a sweep did.
struct SweepReport {
  std::uint64_t corrected = 0;  // groups with a repeated id (saved, or to be saved when simulating)
  std::uint64_t skipped = 0;    // corrected groups changed by someone else since their read
  bool complete = true;         // false: a read or save failed and the sweep stopped
};

// Operators' notices of the background jobs: level (1 a failure, -1 a final report), info, data.
using Notify = std::function<void(int level, std::string_view info, const nlohmann::json& data)>;

// The rows, documents and templates the background jobs read at a time.
inline constexpr std::uint64_t kJobBatch = 500;
// The most report lines an addition keeps; more are counted in a last line.
inline constexpr std::size_t kMaxReportLines = 10'000;

// The lists with the user replaced: one map per role occurrence, in order, every occurrence
// of the old id replaced in place and every other id kept.
WgUsers ReplaceUser(const WgUsers& users, std::uint64_t old_user, std::uint64_t new_user);

// The most source documents one import reads.
inline constexpr std::size_t kMaxSources = 1000;
// The kinds whose group rows may be made on a save.
bool GroupKind(std::string_view kind);

// The work groups on the shared pool. Start-up builds the process's one; safe for concurrent
// use. The log entry and the business event of a save are side effects: their failures are
// printed and the save stands.
class Store {
 public:
  struct Handles {
    db::Pool pool;
    std::optional<lib::business_events::Firer> firer;  // "business-events"; none: not announced
    std::optional<components::event_log::Store> log;   // none: saves are not logged
  };
  explicit Store(Handles h) : pool_(std::move(h.pool)), firer_(std::move(h.firer)), log_(std::move(h.log)) {}

  // The group of the document; a lot's is its procedure's (a lot without a row fails). No
  // group row: an empty group and no error.
  base::Result<Workgroup> DocumentWorkGroup(std::string_view kind, std::uint64_t id) const;
  // Stores the lists in the row ID of (Entity, EntityId), or in the row made for that document
  // when ID is 0; then logs the difference and fires "document_workgroup_saved".
  base::Result<> SaveDocumentWorkGroup(const Workgroup& wg, const lib::auth::User& user) const;
  // Whether any map of the group lists the user under the role (the kind as given).
  base::Result<bool> IsUserInRole(std::string_view kind, std::uint64_t id, std::uint64_t role,
                                  std::uint64_t user) const;
  // The live users of the group, by name; empty (and a log line) when the read fails.
  std::vector<lib::jvezede::Options> DocumentWGUsersOptions(std::string_view kind, std::uint64_t id) const;
  std::vector<lib::jvezede::Options> DocumentWGUsersOptionsByRoles(std::string_view kind, std::uint64_t id,
                                                                   const std::vector<std::int64_t>& roles) const;
  // The rules of a kind and template; none stored: ID 0 and no rules.
  base::Result<WgConfig> WorkGroup(std::string_view kind, std::uint64_t template_id) const;
  base::Result<> SaveWorkGroupRules(std::string_view kind, std::uint64_t template_id, const WgConfig& config) const;
  // Copies the members of every imported role of the target's rules from the sources' groups
  // into every map of the target's group, under the target row's lock, and saves it.
  base::Result<> AppendByRefs(std::string_view source_kind, std::string_view target_kind,
                              const std::vector<std::uint64_t>& source_ids, std::uint64_t target_id,
                              std::uint64_t target_template_id, const lib::auth::User& user) const;
  // The log rows of a change of member lists.
  lib::event_log::Rows WGDiff(const WgUsers& old_users, const WgUsers& new_users) const;
  // Removes repeated ids from every group; a group changed since its read is left as it is.
  SweepReport CleanDoubleUsersInWGs(bool simulate, const lib::auth::User& user) const;
  // --- handing a user's places over ---

  // How many groups list the user: one count.
  base::Result<std::uint64_t> CountGroupsOfUser(std::uint64_t user_id) const;
  // The row ids of the groups that list the user above `after`, ascending, at most limit.
  base::Result<std::vector<std::uint64_t>> GroupIdsOfUser(std::uint64_t user_id, std::uint64_t after,
                                                          std::uint64_t limit) const;
  // Replaces the user in the row's lists under its lock and saves them in the acting user's
  // name; false (nothing saved) when the row no longer lists him.
  base::Result<bool> ReplaceUserInGroup(std::uint64_t row_id, std::uint64_t old_user, std::uint64_t new_user,
                                        const lib::auth::User& acting) const;
  // Replaces the user in every group listing him, a batch of rows at a time, one row saved at
  // a time; failures are reported and passed over, and a final report is sent. request: the
  // job's request as the operators see it. A stop leaves the rest unchanged and unreported.
  void ReplaceUserInGroups(std::uint64_t old_user, std::uint64_t new_user, const lib::auth::User& acting,
                           const nlohmann::json& request, const Notify& notify, const std::stop_token& stop = {}) const;
  // Adds the user to the groups of every document of the acting administrator's
  // organisation where its template's rules place him, and reports the lines.
  void UserWGsAdd(std::uint64_t user_id, const lib::auth::User& acting, const Notify& notify) const;

  // The groups that list the user, at most limit, by id, without their lists: a caller that
  // changes one reads and saves it under its lock.
  base::Result<std::vector<Workgroup>> GroupsOfUser(std::uint64_t user_id, std::uint64_t limit) const;

 private:
  using Change = std::function<base::Result<WgUsers>(db::Conn& conn, const WgUsers& old_users)>;
  // Rewrites the row under its lock with what change makes of the stored lists; then logs and
  // fires. expected: the stored lists must still be these, else "CONFLICT".
  base::Result<> Rewrite(std::string_view kind, std::uint64_t entity_id, std::uint64_t row_id, const Change& change,
                         const lib::auth::User& user, const WgUsers* expected) const;
  void Announce(std::string_view kind, std::uint64_t entity_id, const WgUsers& old_users, const WgUsers& new_users,
                const lib::auth::User& user) const;

  mutable db::Pool pool_;
  std::optional<lib::business_events::Firer> firer_;
  mutable std::optional<components::event_log::Store> log_;
};

}  // namespace components::workgroup
