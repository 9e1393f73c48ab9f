/*
 * Reads and changes document containers, with the approval state and rights that one reading user
 * sees. Container reads share one select, whose first parameter is that user, and one row scanner
 * that fails on the first malformed column. Update edits a container through a callback while its
 * row is locked, then writes back a fixed set of columns. The remaining methods find a container's
 * owner, create containers through a database function, clear an approval state and load users.
 * Database errors are translated before they are returned, and an absent container is reported as
 * the no-rows error.
 */
#include "components/procedure/documents/documents.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "bridge_messages/response/readable_states.h"
#include "bridge_messages/sb_ast/tender/readable_states.h"
#include "components/procedure/documents/attached.h"
#include "lib/sql/pq.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace components::procedure::documents {

namespace {

// The container columns with the effective approval state and whether the reading user ($1)
// takes part in the running approval as a user. A stored state wins; an empty one reads
// "declined" only when the last approval finished with 3.
constexpr std::string_view kSelect =
    "SELECT d.id, d.type_id, d.title, d.state, d.meta_info::text AS meta_info, e.state AS current_approval_state,"
    "       coalesce(d.last_approval_id, 0) AS last_approval_id, d.eis_integration::text AS eis_integration,"
    "       d.etp_integration::text AS etp_integration, d.files::text AS files, d.is_deleted,"
    "       o.object_name AS entity, o.object_value AS entity_id, d.document_number, d.document_date,"
    "       coalesce(d.rights -> ($1::bigint)::text, '[]'::jsonb)::text AS rights, d.approval_user, d.approval_date,"
    "       e.state = 'approving' AND EXISTS ("
    "         SELECT 1 FROM approval.approval_workflow w"
    "          WHERE w.approval_id = d.last_approval_id AND btrim(w.entity) = 'ev_user' AND w.object_id = $1) AS member"
    "  FROM document_containers.documents d"
    "  LEFT JOIN objects.object o ON o.object_id = d.object_id"
    "  CROSS JOIN LATERAL (SELECT CASE"
    "    WHEN coalesce(d.current_approval_state::text, '') <> '' THEN d.current_approval_state::text"
    "    WHEN d.last_approval_id IS NOT NULL AND EXISTS ("
    "      SELECT 1 FROM approval.approvals a WHERE a.id = d.last_approval_id AND a.finished = 3) THEN 'declined'"
    "    ELSE '' END AS state) e ";

// Takes the whole text or fails, naming the value in the error. "42" gives 42, while "", "-1",
// "42x" and a number past 64 bits are refused.
base::Result<std::uint64_t> Unsigned(std::string_view text, std::string_view what) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return base::Fail(base::Code::kInternal, fmt::format("{}: \"{}\" is not an unsigned number", what, text));
  return v;
}

// Decodes a JSON column into a field of the container. SQL NULL is an error with the given text,
// so a column that may be NULL must be coalesced in the select, as the rights are.
template <class T>
base::Result<> Json(const db::Row& row, std::string_view column, T& out, std::string_view incompatible) {
  auto value = row[column];
  if (!value) return base::Fail(base::Code::kInternal, std::string(incompatible));
  return record::Unmarshal(*value, out);
}

// A status that the table doesn't know leaves the text as it was and is not an error.
void Label(EID& e, const std::map<std::int64_t, std::string>& labels) {
  if (auto it = labels.find(static_cast<std::int64_t>(e.Status)); it != labels.end()) e.StatusW = it->second;
}

// Builds a container from a row of the shared select and depends on that select's column aliases,
// so the two must change together. Any column that fails to parse fails the row, and the
// half-filled container is dropped.
base::Result<DocContainer> Scan(const db::Row& row) {
  DocContainer c;
  auto id = Unsigned(row.Text("id"), "id");
  if (!id) return std::unexpected(id.error());
  c.ID = *id;
  auto type = Unsigned(row.Text("type_id"), "type_id");
  if (!type) return std::unexpected(type.error());
  c.TypeID = *type;
  c.Title = row.Text("title");
  c.State = row.Text("state");
  c.ApprovalState = row.Text("current_approval_state");
  auto approval = Unsigned(row.Text("last_approval_id"), "last_approval_id");
  if (!approval) return std::unexpected(approval.error());
  c.ApprovalID = *approval;
  if (auto read = Json(row, "meta_info", c.MetaInfo, "Incompatible type for DocContainer"); !read)
    return std::unexpected(read.error());
  if (auto read = Json(row, "eis_integration", c.EISIntegration, "Incompatible type for EID"); !read)
    return std::unexpected(read.error());
  if (auto read = Json(row, "etp_integration", c.ETPIntegration, "Incompatible type for EID"); !read)
    return std::unexpected(read.error());
  if (auto read = lib::files::ScanFiles(row["files"], c.LinkedFiles); !read) return std::unexpected(read.error());
  if (auto read = Json(row, "rights", c.Rights, "Incompatible type for DocContainer Rights"); !read)
    return std::unexpected(read.error());
  // The database sends booleans as the text "t" or "f".
  c.IsDeleted = row.Text("is_deleted") == "t";
  c.Entity = row.Text("entity");
  // The select joins the owner with a left join, so a container without an object row has NULL
  // here and keeps the default id.
  if (!row.IsNull("entity_id")) {
    auto entity = Unsigned(row.Text("entity_id"), "entity_id");
    if (!entity) return std::unexpected(entity.error());
    c.EntityID = *entity;
  }
  c.DocumentNumber = row.Text("document_number");
  if (auto read = c.DocumentDate.ScanTime(row["document_date"]); !read) return std::unexpected(read.error());
  auto user = Unsigned(row.Text("approval_user"), "approval_user");
  if (!user) return std::unexpected(user.error());
  c.ApprovalUser = *user;
  if (auto read = c.ApprovalDate.ScanTime(row["approval_date"]); !read) return std::unexpected(read.error());
  // The readable statuses, then the right of a user taking part in the running approval.
  Label(c.ETPIntegration, bridge_messages::sb_ast::tender::ReadableStates());
  Label(c.EISIntegration, bridge_messages::response::ReadableStates());
  // Must follow the decoding of the stored rights, since it adds to that list. The suffix matches
  // the state because the select sets the member flag only while the state is "approving", so
  // HasAccess finds this entry when asked for the view right.
  if (row.Text("member") == "t") c.Rights.push_back(std::string(kRightApprovalView) + ":approving");
  return c;
}

// PostgreSQL text cannot hold this character, so Update looks for it before writing.
bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

// The kinds that Extend accepts as owners. The match is exact and case-sensitive.
bool IsContainerOwner(std::string_view kind) {
  return kind == "procedure" || kind == "procedure_lot" || kind == "gpz_item" || kind == "demand" || kind == "contract";
}

// With no approval state, or a declined one, an entry must equal the alias. In any other state it
// must be the alias, a colon and that state: for "edit" in "approving" only "edit:approving"
// counts, and a plain "edit" gives nothing. The length is compared first, which keeps the index of
// the colon in range and rules out longer aliases with the same beginning.
bool DocContainer::HasAccess(std::string_view alias) const {
  const bool plain = ApprovalState.empty() || ApprovalState == "declined";
  for (const auto& entry : Rights) {
    if (plain) {
      if (entry == alias) return true;
    } else if (entry.size() == alias.size() + 1 + ApprovalState.size() && entry.starts_with(alias) &&
               entry[alias.size()] == ':' && entry.ends_with(ApprovalState)) {
      return true;
    }
  }
  return false;
}

// Appends the condition to the shared select, so it must begin with its own WHERE and number its
// values from $2, as $1 is the reading user. A row that cannot be scanned fails the whole read. An
// empty failure text means that the error is returned without being logged.
base::Result<std::vector<DocContainer>> Store::Read(std::string_view where, const db::Params& params,
                                                    std::string_view failure) const {
  auto rows = pool_.Exec(std::string(kSelect) + std::string(where), params);
  if (!rows) {
    if (!failure.empty()) logger::Print(std::string(failure) + " " + rows.error().Text());
    return std::unexpected(lib::sql::Error(rows.error()));
  }
  std::vector<DocContainer> out;
  out.reserve(rows->Size());
  for (const db::Row& row : *rows) {
    auto c = Scan(row);
    if (!c) {
      if (!failure.empty()) logger::Print(std::string(failure) + " " + c.error().Text());
      return std::unexpected(c.error());
    }
    out.push_back(std::move(*c));
  }
  return out;
}

// Deleted containers are found too, unlike in the lists below.
base::Result<DocContainer> Store::GetContainer(std::uint64_t id, const lib::auth::User& user) const {
  auto read = Read("WHERE d.id = $2", db::Args(user.UserID, id), "");
  if (!read) return std::unexpected(read.error());
  if (read->empty()) return std::unexpected(lib::sql::NoRows());
  return std::move(read->front());
}

// The subquery resolves the kind and number to the object's id once for the statement. Sorting by
// id after the title gives containers with equal titles a steady order.
base::Result<std::vector<DocContainer>> Store::List(std::string_view kind, std::uint64_t object_id,
                                                    const lib::auth::User& user) const {
  return Read(
      "WHERE d.object_id = (SELECT objects.get_object_id($2, $3, true, $1)) AND NOT d.is_deleted ORDER BY d.title, "
      "d.id",
      db::Args(user.UserID, kind, object_id), "Doccontainer list error");
}

base::Result<std::vector<DocContainer>> Store::ListByType(std::string_view kind, std::uint64_t object_id,
                                                          std::uint64_t type_id, const lib::auth::User& user) const {
  return Read(
      "WHERE d.object_id = (SELECT objects.get_object_id($2, $3, true, $1)) AND NOT d.is_deleted AND d.type_id = $4"
      " ORDER BY d.id",
      db::Args(user.UserID, kind, object_id, type_id), "Doccontainer ListByType error");
}

// Of several live containers of the given types the one with the highest id wins, so ids 4 and 9
// give 9. For an approved container without a stored approver, the approver and the date are taken
// from the approval itself.
base::Result<DocContainer> Store::GetObjContainerByType(std::uint64_t object_id, std::string_view kind,
                                                        const lib::auth::User& user,
                                                        const std::vector<std::string>& type_ids) const {
  // The ids travel as text inside an array literal that the database casts to bigint, so each is
  // checked here first. The upper bound is that of the signed type: 9223372036854775807 passes and
  // 9223372036854775808 is refused as invalid input.
  for (const auto& t : type_ids) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v > INT64_MAX)
      return base::Fail(base::Code::kInvalid, "container type id \"" + t + "\" is not a number");
  }
  auto read = Read(
      "WHERE o.object_value = $2 AND o.object_name = $3 AND NOT d.is_deleted AND d.type_id = ANY ($4::bigint[])"
      " ORDER BY d.id DESC LIMIT 1",
      db::Args(user.UserID, object_id, kind, lib::sql::ArrayLiteral(type_ids)), "");
  if (!read) return std::unexpected(read.error());
  if (read->empty()) return std::unexpected(lib::sql::NoRows());
  DocContainer c = std::move(read->front());
  // Runs only for an approval that is known and passed. The missing user id is coalesced to an
  // empty text, which the number check then refuses, so the call fails and doesn't return an
  // approver of 0. The container's own approval date is replaced as well.
  if (c.ApprovalUser == 0 && c.ApprovalState == "approved" && c.ApprovalID != 0) {
    auto row =
        lib::sql::One(pool_.Exec("SELECT coalesce(meta_info::jsonb -> 'u' ->> 'i', '') AS user_id, date_finished"
                                 "  FROM approval.approvals WHERE id = $1",
                                 db::Args(c.ApprovalID)));
    if (!row) return std::unexpected(lib::sql::Error(row.error()));
    auto approver = Unsigned(row->Text("user_id"), "approval user");
    if (!approver) return std::unexpected(approver.error());
    c.ApprovalUser = *approver;
    if (auto read_date = c.ApprovalDate.ScanTime((*row)["date_finished"]); !read_date)
      return std::unexpected(read_date.error());
  }
  return c;
}

// Climbs one level for lots and returns other owners as they are. A container on lot 7 of
// procedure 3 gives procedure 3, and one on contract 7 gives contract 7. The inner join means that
// a container without an object row is not found.
base::Result<TopParent> Store::GetTopParentId(std::uint64_t id) const {
  auto row =
      lib::sql::One(pool_.Exec("SELECT o.object_name, o.object_value FROM document_containers.documents d"
                               "  JOIN objects.object o ON o.object_id = d.object_id WHERE d.id = $1",
                               db::Args(id)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  auto value = Unsigned(row->Text("object_value"), "object_value");
  if (!value) return std::unexpected(value.error());
  TopParent top{.ID = *value, .Object = row->Text("object_name")};
  if (top.Object != "procedure_lot") return top;
  auto lot = lib::sql::One(pool_.Exec("SELECT procedure_id FROM procedure_1.lots WHERE id = $1", db::Args(top.ID)));
  if (!lot) return std::unexpected(lib::sql::Error(lot.error()));
  auto procedure = Unsigned(lot->Text("procedure_id"), "procedure_id");
  if (!procedure) return std::unexpected(procedure.error());
  return TopParent{.ID = *procedure, .Object = "procedure"};
}

// The kind is checked before the database function is called, so an unknown one is refused as
// invalid input with nothing changed.
base::Result<std::uint64_t> Store::Extend(const lib::auth::User& user, std::string_view kind, std::uint64_t object_id,
                                          std::uint64_t type_id) const {
  if (!IsContainerOwner(kind)) return base::Fail(base::Code::kInvalid, "INVALID_TYPE");
  auto row = lib::sql::One(pool_.Exec("SELECT document_containers.extend_document($1, $2, $3, $4) AS id",
                                      db::Args(kind, object_id, type_id, user.UserID)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return Unsigned(row->Text("id"), "container id");
}

// The read, the callback and the write share one transaction, so a failure at any step leaves the
// row as it was. The callback may refuse by returning an error. Only the files, deletion mark,
// title, date and number are stored: a change to another field shows in the returned container but
// is not kept.
base::Result<DocContainer> Store::Update(const lib::auth::User& user, std::uint64_t id, const Change& change) const {
  return pool_.Transaction([&](db::Conn& conn) -> base::Result<DocContainer> {
    // The lock makes a second update of the same container wait and then read the first one's
    // result, so neither overwrites the other unseen. It names only the container's table because
    // PostgreSQL refuses to lock the nullable side of an outer join.
    auto rows = conn.Exec(std::string(kSelect) + "WHERE d.id = $2 FOR UPDATE OF d", db::Args(user.UserID, id));
    if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
    if (rows->Empty()) return std::unexpected(lib::sql::NoRows());
    auto c = Scan((*rows)[0]);
    if (!c) return std::unexpected(c.error());
    if (auto changed = change(*c); !changed) return std::unexpected(changed.error());
    if (HasNul(c->Title) || HasNul(c->DocumentNumber))
      return base::Fail(base::Code::kInvalid, "a container's title and number may not hold U+0000");
    auto files = record::Marshal(c->LinkedFiles);
    if (!files) return std::unexpected(files.error());
    // An unset date is stored as NULL.
    const std::optional<std::string> date =
        c->DocumentDate.IsZero() ? std::nullopt : std::optional<std::string>(c->DocumentDate.Value());
    auto written = conn.Exec(
        "UPDATE document_containers.documents SET files = $1::jsonb, is_deleted = $2, title = $3,"
        " document_date = $4::timestamptz, document_number = $5 WHERE id = $6",
        db::Args(*files, c->IsDeleted, c->Title, date, c->DocumentNumber, c->ID));
    if (!written) return std::unexpected(lib::sql::Error(written.error()));
    return std::move(*c);
  });
}

// Clears only the stored state. A later read then derives it again, so a container whose last
// approval finished with 3 reads "declined" and others read as having no state.
base::Result<> Store::UnblockObject(std::uint64_t id, const lib::auth::User& user) const {
  auto cleared =
      pool_.Exec("UPDATE document_containers.documents SET current_approval_state = '' WHERE id = $1", db::Args(id));
  if (!cleared) return std::unexpected(lib::sql::Error(cleared.error()));
  if (firer_) {
    lib::business_events::Event e{.Object = "doc_container",
                                  .ObjectId = id,
                                  .BusinessEvent = "approval_removed_doc_container",
                                  .EventData = std::map<std::string, nlohmann::json>{}};
    e.SetUser(user);
    // The state is already cleared by now, so a failed event is logged and the call still
    // succeeds.
    if (auto fired = firer_->Fire(e); !fired) logger::Print("UnblockObject: event not fired: " + fired.error().Text());
  }
  return {};
}

base::Result<std::vector<std::uint64_t>> Store::ListFileIdsAttached(std::string_view kind,
                                                                    std::uint64_t object_id) const {
  // The namespace is needed because the method's own name hides the free function.
  return documents::ListFileIdsAttached(pool_, kind, object_id);
}

// Users marked as deleted are not returned.
base::Result<lib::auth::User> Store::GetUser(std::uint64_t id) const {
  auto row = lib::sql::One(pool_.Exec(
      "SELECT user_id, organization_id, subdivision_id, user_lastname, user_firstname, user_middlename, user_phone,"
      "       timezone_id FROM passport.users WHERE user_id = $1 AND NOT is_deleted",
      db::Args(id)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  lib::auth::User u;
  // Pairs each column with the field it fills, so the three ids share one check and the error
  // names the column at fault.
  for (auto [column, field] : {std::pair{"user_id", &u.UserID}, std::pair{"organization_id", &u.OrganizationID},
                               std::pair{"subdivision_id", &u.SubdivisionID}}) {
    auto v = Unsigned(row->Text(column), column);
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  u.UserLastname = row->Text("user_lastname");
  u.UserFirstname = row->Text("user_firstname");
  u.UserMiddlename = row->Text("user_middlename");
  u.Phone = row->Text("user_phone");
  auto zone = Unsigned(row->Text("timezone_id"), "timezone_id");
  if (!zone) return std::unexpected(zone.error());
  u.TimezoneID = static_cast<std::uint8_t>(*zone);
  return u;
}

// Takes the user from the matching history entry with the lowest id, whichever of the stages it
// belongs to. The user is read from the JSON stored with that entry and not from the users table,
// so it shows the names recorded there. Phone and time zone are not filled.
base::Result<lib::auth::User> Store::GetApprovalUserByStageGUID(std::uint64_t approval_id,
                                                                const std::vector<std::string>& guids) const {
  auto row = lib::sql::One(
      pool_.Exec("SELECT coalesce(u ->> 'i', '') AS i, coalesce(u ->> 'f', '') AS f, coalesce(u ->> 'l', '') AS l,"
                 "       coalesce(u ->> 'm', '') AS m, coalesce(u ->> 'o', '') AS o, coalesce(u ->> 's', '') AS s"
                 "  FROM approval.approval_history h CROSS JOIN LATERAL (SELECT h.meta_info::jsonb -> 'user' AS u) x"
                 " WHERE h.approval_id = $1 AND h.guid = ANY ($2::text[]) ORDER BY h.id LIMIT 1",
                 db::Args(approval_id, lib::sql::ArrayLiteral(guids))));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  lib::auth::User u;
  // Absent keys were coalesced to empty text, so a missing id fails here, while a missing name
  // below just stays empty.
  for (auto [column, field] :
       {std::pair{"i", &u.UserID}, std::pair{"o", &u.OrganizationID}, std::pair{"s", &u.SubdivisionID}}) {
    auto v = Unsigned(row->Text(column), "approval history user");
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  u.UserFirstname = row->Text("f");
  u.UserLastname = row->Text("l");
  u.UserMiddlename = row->Text("m");
  return u;
}

}  // namespace components::procedure::documents
