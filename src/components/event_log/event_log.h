// The change history of documents: writers add entries (who, what kind of action, on which
// object, comment, tags, changed fields) through stored functions of the event_log schema;
// the business-log pages read pages of entries back with filters.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/event_log/row.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace components::event_log {

using Row = lib::event_log::Row;
using Rows = lib::event_log::Rows;

struct Counter {
  std::string Type;
  std::uint64_t Count = 0;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Counter;
    return record::Describe(TOLM_FIELD(Type).Json("log_type"), TOLM_FIELD(Count).Json("count"));
  }
};

// Entries by type of one log page.
struct Counters {
  std::vector<Counter> Items;

  // The sum of the counts of the given types (a type named twice counts twice); of all
  // types when none is given.
  std::uint64_t Total(const std::vector<std::string>& types) const;
  // The count of the first counter of the type, 0 when there is none.
  std::uint64_t Count(std::string_view type) const;
};
void JsonEncode(::json::Writer& w, const Counters& c);
base::Result<> JsonDecode(const nlohmann::json& j, Counters& c);

struct Pointer {
  std::uint64_t PointerID = 0;
  std::uint64_t ObjectID = 0;
  std::string Pointer_;  // the title
  std::string CreatedAt;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Pointer;
    return record::Describe(TOLM_FIELD(PointerID).Json("pointer_id"), TOLM_FIELD(ObjectID).Json("object_id"),
                            record::F("Pointer", &Self::Pointer_).Json("pointer"),
                            TOLM_FIELD(CreatedAt).Json("created_at"));
  }
};
using Pointers = std::vector<Pointer>;

struct Log {
  std::string Type;
  std::string Comment;
  components::event_log::Rows Rows;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;
  std::string SubdivisionName;
  bool IsSystem = false;
  std::string CreatedAt;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Log;
    return record::Describe(
        TOLM_FIELD(Type).Json("log_type"), TOLM_FIELD(Comment).Json("comment"), TOLM_FIELD(Rows).Json("rows"),
        TOLM_FIELD(UserFirstname).Json("user_firstname"), TOLM_FIELD(UserLastname).Json("user_lastname"),
        TOLM_FIELD(UserMiddlename).Json("user_middlename"), TOLM_FIELD(SubdivisionName).Json("subdivision_name"),
        TOLM_FIELD(IsSystem).Json("is_system"), TOLM_FIELD(CreatedAt).Json("created_at"));
  }
};
using Logs = std::vector<Log>;

struct User {
  std::uint64_t UserID = 0;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;
  std::string SubdivisionName;
  template <class = void>
  static constexpr auto Fields() {
    using Self = User;
    return record::Describe(TOLM_FIELD(UserID).Json("user_id"), TOLM_FIELD(UserFirstname).Json("user_firstname"),
                            TOLM_FIELD(UserLastname).Json("user_lastname"),
                            TOLM_FIELD(UserMiddlename).Json("user_middlename"),
                            TOLM_FIELD(SubdivisionName).Json("subdivision_name"));
  }
};
using Users = std::vector<User>;

using Tags = std::vector<std::string>;

// The answer of ListLogs.
struct List {
  components::event_log::Counters Counters;
  components::event_log::Pointers Pointers;
  components::event_log::Logs Logs;
  components::event_log::Users Users;
  template <class = void>
  static constexpr auto Fields() {
    using Self = List;
    return record::Describe(TOLM_FIELD(Counters).Db("counters"), TOLM_FIELD(Pointers).Db("pointers"),
                            TOLM_FIELD(Logs).Db("logs"), TOLM_FIELD(Users).Db("users"));
  }
};

struct LogObject {
  std::uint64_t ObjectID = 0;
  std::string ObjectName;  // the readable name
  std::string ObjectLogPath;
  std::uint64_t Level = 0;
  template <class = void>
  static constexpr auto Fields() {
    using Self = LogObject;
    return record::Describe(TOLM_FIELD(ObjectID).Db("object_id"), TOLM_FIELD(ObjectName).Db("readble_name"),
                            TOLM_FIELD(ObjectLogPath).Db("object_path"), TOLM_FIELD(Level).Db("lvl"));
  }
};
using ObjectList = std::vector<LogObject>;

struct LogEntry {
  std::uint64_t LogID = 0;
  std::string LogType;
  components::event_log::Tags LogTags;
  std::string Comment;
  components::event_log::Rows Rows;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;
  std::string SubdivisionName;
  bool IsSystem = false;
  std::string CreatedAt;
  std::string ReadablePath;
  template <class = void>
  static constexpr auto Fields() {
    using Self = LogEntry;
    return record::Describe(
        TOLM_FIELD(LogID).Db("log_id"), TOLM_FIELD(LogType).Db("log_type"), TOLM_FIELD(LogTags).Db("log_tags"),
        TOLM_FIELD(Comment).Db("comment"), TOLM_FIELD(Rows).Db("rows"), TOLM_FIELD(UserFirstname).Db("user_firstname"),
        TOLM_FIELD(UserLastname).Db("user_lastname"), TOLM_FIELD(UserMiddlename).Db("user_middlename"),
        TOLM_FIELD(SubdivisionName).Db("subdivision_name"), TOLM_FIELD(IsSystem).Db("is_system"),
        TOLM_FIELD(CreatedAt).Db("created_at"), TOLM_FIELD(ReadablePath).Db("readable_path"));
  }
};

// The data that fills the filters of an entries page.
struct FilterMeta {
  std::uint64_t Total = 0;
  components::event_log::Users Users;
  components::event_log::Pointers Pointers;
  components::event_log::Tags Tags;
  template <class = void>
  static constexpr auto Fields() {
    using Self = FilterMeta;
    return record::Describe(TOLM_FIELD(Total).Db("total"), TOLM_FIELD(Users).Db("users"),
                            TOLM_FIELD(Pointers).Db("pointers"), TOLM_FIELD(Tags).Db("tags"));
  }
};

// Readers of result columns. A JSON list column (bytes or text holding a JSON array) that is
// NULL or another value fails with "Incompatible type for <Name>".
base::Result<> ScanRows(std::optional<std::string_view> source, Rows& out);
base::Result<> ScanCounters(std::optional<std::string_view> source, Counters& out);
base::Result<> ScanPointers(std::optional<std::string_view> source, Pointers& out);
base::Result<> ScanLogs(std::optional<std::string_view> source, Logs& out);
base::Result<> ScanUsers(std::optional<std::string_view> source, Users& out);
// A text array in PostgreSQL's text form; "{}" is the empty list. NULL fails with
// "Incompatible type for Tags".
base::Result<> ScanTags(std::optional<std::string_view> source, Tags& out);

// From the entity names of document clients and pages to the object names of the log.
const std::map<std::string, std::string, std::less<>>& LogObjects();

// The tags as one array literal: "{a,b}", "{}" for none.
std::string TagsLiteral(const std::vector<std::string>& tags);

// The filters of one entries page. A zero time is no bound.
struct EntryFilter {
  std::vector<std::uint64_t> object_ids;
  std::int64_t user_id = -1;       // -1: every writer; 0: the system
  std::vector<std::string> types;  // empty: every type
  std::uint64_t pointer_id = 0;    // 0: none; else entries strictly after that pointer
  std::string tag;                 // empty: none
  lib::sql::Date from;
  lib::sql::Date to;
  std::uint64_t limit = 20;
  std::uint64_t offset = 0;
};

struct Entries {
  std::vector<LogEntry> entries;
  FilterMeta meta;
};

// The log on one database pool; safe for concurrent use. Start-up builds the process's one
// on the shared pool and hands it to the code that writes or reads the log.
class Store {
 public:
  // The most entries one page may ask for.
  static constexpr std::uint64_t kMaxLimit = 1000;

  explicit Store(db::Pool pool) : pool_(std::move(pool)) {}

  base::Result<> LogAdd(std::uint64_t organization_id, std::uint64_t user_id, std::string_view log_type,
                        std::string_view object_name, std::uint64_t object_id, std::string_view comment,
                        const std::vector<std::string>& tags, const Rows& rows);
  // An entry that opens or closes a stage of the document's life.
  base::Result<> LogAddPointer(std::uint64_t organization_id, std::uint64_t user_id, std::string_view log_type,
                               std::string_view object_name, std::uint64_t object_id, std::string_view comment,
                               const std::vector<std::string>& tags, const Rows& rows);
  // Registers a document under its parent in the object tree.
  base::Result<> LogAddObject(std::string_view object_name, std::string_view parent_name, std::string_view title,
                              std::uint64_t object_id, std::uint64_t parent_id, std::uint64_t organization_id);
  // A named bookmark in the history of every log object of that name and id; none: nothing.
  base::Result<> AddPointer(std::string_view object_name, std::uint64_t object_id, std::string_view title,
                            const lib::sql::Date& at);

  // One page of a document's log. group_id: 1 procedure, 2 plan position, 3 contract, 4 demand.
  // Whatever was read comes back with the error (no row: "NOT_FOUND").
  std::tuple<List, base::Result<>> ListLogs(std::uint64_t organization_id, std::uint64_t user_id,
                                            std::uint64_t group_id, std::uint64_t object_id,
                                            const std::vector<std::string>& types, std::string_view pointer,
                                            const lib::sql::Date& from, const lib::sql::Date& to, std::uint64_t limit,
                                            std::uint64_t offset);
  // The object and every object below it in the organisation's tree; unknown: empty.
  base::Result<ObjectList> ObjectTree(std::uint64_t organization_id, std::uint64_t object_id,
                                      std::string_view object_name);
  // One page of the entries of several objects, newest first, with the filter data. On a
  // failure the entries are empty and the filter data is what was read.
  std::tuple<Entries, base::Result<>> LogEntries(const EntryFilter& filter);

 private:
  base::Result<> AddEvent(std::string_view function, std::uint64_t organization_id, std::uint64_t user_id,
                          std::string_view log_type, std::string_view object_name, std::uint64_t object_id,
                          std::string_view comment, const std::vector<std::string>& tags, const Rows& rows);
  db::Pool pool_;
};

}  // namespace components::event_log
