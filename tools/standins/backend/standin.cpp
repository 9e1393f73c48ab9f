/*
 * Answers JSON envelopes of a method name and its parameters by reading and changing plan
 * positions, procedures, lots and proposals in PostgreSQL. Serve parses the body and passes it to
 * Answer, which wraps in the family's reply shape what Call gets from Dispatch; Dispatch picks a
 * method of Calls, built anew for the request over the shared handles. Methods that act for a user
 * first load that user by id, and the organisation found there bounds their queries. A move
 * changes the state and rebuilds the rights, then re-reads the record and fires a business event.
 * The deals report bypasses Answer, because it is sent as DOCX bytes and not as JSON.
 */
#include "tools/standins/backend/standin.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "lib/auth/user.h"
#include "lib/backend/envelope.h"
#include "lib/business_events/event.h"
#include "lib/gpz/gpz.h"
#include "lib/procedure/entity.h"
#include "lib/procedure/states/states.h"
#include "lib/procedure/values.h"
#include "platform/archive/zip.h"
#include "platform/json/writer.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"

namespace standins::backend {

namespace {

using lib::backend::FindKey;
using nlohmann::json;

// The highest number CreateItem gives a position. The test there is "greater than", so 1000000000
// itself is still given and 1000000001 is refused.
constexpr std::uint64_t kMaxPositionNumber = 1'000'000'000;

base::Error Invalid(std::string text) { return base::Error(base::Code::kInvalid, std::move(text)); }
base::Error Missing() { return base::Error(base::Code::kNotFound, std::string(base::kNotFound)); }
// Answered for an unknown or deleted user, for a record on which the user holds no right, and when
// CreateItem is given an organisation other than the user's.
base::Error Forbidden() { return base::Error(base::Code::kForbidden, std::string(base::kForbidden)); }

// The code goes inside the JSON reply and leaves the HTTP status alone. Whatever is not one of the
// four named kinds becomes 500, for example the internal error Call makes of an exception or the
// unavailable one for a null client.
int CodeOf(const base::Error& e) {
  switch (e.code()) {
    case base::Code::kNotFound:
      return lib::backend::kBackendNotFound;
    case base::Code::kForbidden:
      return lib::backend::kBackendForbidden;
    case base::Code::kInvalid:
      return lib::backend::kBackendInvalid;
    case base::Code::kConflict:
      return lib::backend::kBackendConflict;
    default:
      return 500;
  }
}

// A record id: a scrambled text, a plain decimal text or a number.
base::Result<std::uint64_t> IdOf(const json* v, std::string_view what, const lib::crypto::url::Scrambler& ids) {
  // The JSON library marks a parsed integer as unsigned when it has no minus sign, so -5 and 5.0
  // both miss this test and end as "not an id".
  if (v != nullptr && v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v != nullptr && v->is_string()) {
    const auto& text = v->get_ref<const std::string&>();
    // Unscrambling is tried before the decimal reading, so a text that is valid both ways is taken
    // as a scrambled id.
    if (auto id = ids.DecryptURLUint(text)) return *id;
    if (auto id = lib::crypto::url::ParseUintBase0(text)) return *id;
  }
  // An absent value (null pointer) ends here as well, which lets callers pass a lookup's result on
  // without testing it first. The text in "what" tells the client which parameter was at fault.
  return std::unexpected(Invalid(fmt::format("{}: not an id", what)));
}

// The user id of a user as the clients send it: a number, {"user_id"} or a user record ("i").
base::Result<std::uint64_t> UserIdOf(const json* v) {
  // Zero is refused in every form, so an object falls through to its next key: {"user_id": 0, "i":
  // 7} gives 7. Unlike IdOf, no text is accepted here, neither scrambled nor decimal.
  if (v != nullptr && v->is_number_unsigned() && v->get<std::uint64_t>() != 0) return v->get<std::uint64_t>();
  if (v != nullptr && v->is_object()) {
    for (std::string_view key : {"user_id", "i"})
      if (auto it = v->find(key); it != v->end() && it->is_number_unsigned() && it->get<std::uint64_t>() != 0)
        return it->get<std::uint64_t>();
  }
  return std::unexpected(Invalid("no user"));
}

// Reads a positional parameter. A list that is too short, or parameters that are no list, give
// null, which IdOf and UserIdOf turn into an invalid-input error. The pointer refers into p and
// lives only as long as p does.
const json* At(const json& p, std::size_t i) { return p.is_array() && i < p.size() ? &p[i] : nullptr; }

// Absent and non-text values both read as empty, so callers need no null test; an action or
// section read this way is refused later when it matches no known name.
std::string Text(const json* v) { return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(); }

// Takes the single row's "j" column as parsed JSON and passes a database error through unchanged.
// No row and a NULL both count as missing, so list queries must coalesce their aggregate to '[]'
// or an empty list would become an error. A text that does not parse throws, and Call turns that
// into an internal error.
base::Result<json> OneJson(db::Result<db::Rows> rows) {
  if (!rows) return std::unexpected(rows.error());
  if (rows->Empty() || (*rows)[0].IsNull("j")) return std::unexpected(Missing());
  return json::parse((*rows)[0].Text("j"));
}

constexpr std::string_view kManual = "demand_item_event_manual";

// Tells only that the transition table has a row with this event, from whatever state. Whether the
// position may make the move now is decided by the FSM call in MoveItem.
bool IsPositionEvent(std::string_view name) {
  for (const lib::gpz::Action& row : lib::gpz::Actions())
    if (row.Event.Name == name) return true;
  return false;
}

// The event of the transition table's rows named for the business event alias. The manual
// alias names several, so a manual move says its event under EventData.action; an event name
// itself is taken as it is.
base::Result<std::string> PositionEvent(std::string_view action, const json* e) {
  if (action == kManual) {
    const json* data = e != nullptr ? FindKey(*e, "EventData") : nullptr;
    const std::string named = data != nullptr ? Text(FindKey(*data, "action")) : std::string();
    if (IsPositionEvent(named)) return named;
    return std::unexpected(Invalid("a manual move names no event under EventData.action"));
  }
  std::string found;
  for (const lib::gpz::Action& row : lib::gpz::Actions()) {
    if (row.OnEvent != action) continue;
    // Several rows may share an alias as long as they name one event, as when the same move starts
    // from two states. With rows A to E1 and A to E1 the result is E1; with A to E1 and A to E2
    // the choice is ambiguous and the call is refused.
    if (!found.empty() && found != row.Event.Name)
      return std::unexpected(Invalid(fmt::format("{} names several moves", action)));
    found = row.Event.Name;
  }
  // The alias is looked up before the text is tried as an event name, so a text that is both
  // resolves through the alias.
  if (!found.empty()) return found;
  if (IsPositionEvent(action)) return std::string(action);
  return std::unexpected(Invalid(fmt::format("no move of a plan position on {}", action)));
}

// Finds the move of this action that may start in the given state, or null when there is none.
// States are compared as whole texts, and "" stands for a record with no state yet:
// procedure_publish is found from "" but not from "state_bidding". The result points into the
// vector, so the vector must outlive it, as the static tables of ProcedureMoves and LotMoves do.
const Move* FindMove(const std::vector<Move>& moves, std::string_view action, std::string_view state) {
  for (const Move& m : moves)
    if (m.action == action && std::find(m.sources.begin(), m.sources.end(), state) != m.sources.end()) return &m;
  return nullptr;
}

// Joins the two tables on the alias. A state without a name is still listed, with an empty Name,
// so clients can resolve every id in the alias table.
std::vector<json> StateList(const lib::procedure::states::Aliases& aliases,
                            const lib::procedure::states::Names& names) {
  std::vector<json> out;
  for (const auto& [id, alias] : aliases) {
    auto name = names.find(alias);
    out.push_back({{"Id", id}, {"Alias", alias}, {"Name", name != names.end() ? name->second : ""}});
  }
  return out;
}

// The SQL of the records as the clients read them; $2 is the user id as text, $3 the
// organisation.
constexpr std::string_view kItemSql = R"(
SELECT jsonb_build_object(
  'Rights', coalesce(i.current_rights -> $2::text, '[]'::jsonb), 'Pos_number', i.pos_number,
  'LinksSlice', '[]'::jsonb,
  'proc_meta', jsonb_build_object('Procedure_number', coalesce(p.number, ''), 'Procedure_id', coalesce(p.id, 0)),
  'Meta_info', i.meta_info, 'last_approval_id', i.last_approval_id,
  'current_approval_state', coalesce(i.current_approval_state, ''),
  'template_id', gpz.item_template(coalesce(i.meta_info, '{}')), 'gpz_id', i.gpz_id)::text AS j,
  jsonb_array_length(coalesce(i.current_rights -> $2::text, '[]'::jsonb)) AS held
FROM gpz.gpz_items i
LEFT JOIN LATERAL (SELECT id, number FROM procedure_1.procedures
                    WHERE gpz_item_id = i.id AND NOT deleted ORDER BY id LIMIT 1) p ON true
WHERE i.id = $1 AND i.organization_id = $3 AND NOT i.deleted)";

// Takes its parameters in the same order as kItemSql. The left join keeps a procedure that has no
// plan position; its plan fields then read as '' and 0. The jsonb_typeof tests replace links or
// form values of the wrong kind with an empty list or object, so clients can rely on the type.
constexpr std::string_view kProcedureSql = R"(
SELECT jsonb_build_object(
  'Rights', coalesce(p.current_rights -> $2::text, '[]'::jsonb),
  'LinksSlice', CASE WHEN jsonb_typeof(p.meta_info -> 'links') = 'array' THEN p.meta_info -> 'links' ELSE '[]'::jsonb END,
  'Entity_number', p.number, 'Gpz_item_id', p.gpz_item_id, 'procedure_id', p.id, 'procedure_number', p.number,
  'gpz_number', coalesce(i.meta_info ->> 'gpz_number', ''), 'gpz_pos_number', coalesce(i.pos_number, 0),
  'gpz_id', coalesce(i.gpz_id, 0),
  'form_values', CASE WHEN jsonb_typeof(p.meta_info -> 'form_values') = 'object'
                      THEN p.meta_info -> 'form_values' ELSE '{}'::jsonb END,
  'last_approval_id', p.last_approval_id, 'current_approval_state', p.current_approval_state,
  'template_id', p.template_id, 'state', coalesce(p.meta_info ->> 'state', ''), 'object', 'procedure')::text AS j
FROM procedure_1.procedures p LEFT JOIN gpz.gpz_items i ON i.id = p.gpz_item_id
WHERE p.id = $1 AND p.organization_id = $3 AND NOT p.deleted)";

// A lot's meta holds its state beside its form values; the clients read the values alone.
constexpr std::string_view kLotColumns = R"(jsonb_build_object(
  'id', l.id,
  'meta_info', (SELECT coalesce(jsonb_object_agg(key, value), '{}'::jsonb) FROM jsonb_each(l.meta_info)
                 WHERE jsonb_typeof(value) = 'object'),
  'rights', coalesce(l.current_rights -> $2::text, '[]'::jsonb), 'procedure_id', l.procedure_id,
  'template_id', p.template_id, 'state', coalesce(l.meta_info ->> 'state', ''), 'proc_number', p.number))";

// Needs the proposal's row under the alias r and uses no parameters, while kLotColumns needs l and
// p and the user id in $2. The platform id is stored as text, and the pattern is tested before the
// cast because one value that is no number would fail the whole query: '0042' gives 42, while ''
// and 'x1' give 0.
constexpr std::string_view kProposalColumns = R"(jsonb_build_object(
  'id', r.id, 'lot_id', r.lot_id, 'procedure_id', r.procedure_id, 'rank', r.rank,
  'criterial_rank', r.criterial_rank,
  'meta_info', jsonb_build_object('form', CASE WHEN jsonb_typeof(r.meta_info -> 'form') = 'object'
                                               THEN r.meta_info -> 'form' ELSE '{}'::jsonb END,
                                  'state', coalesce(r.meta_info ->> 'state', '')),
  'SbAstID', CASE WHEN r.sbast_id ~ '^[0-9]{1,19}$' THEN r.sbast_id::numeric ELSE 0 END))";

// The work behind the envelope's methods, returning bare results that Answer wraps. Parameters are
// read by key for the plan family and for moves, and by position for most of the procedure family,
// where the user's place in the list differs from call to call. Methods check the input first,
// then the user's scope, and write last.
class Calls {
 public:
  explicit Calls(const Handles& h) : h_(h), pool_(h.pool) {}

  // The client's value supplies only the user id; organisation, subdivision, names and login come
  // from the database, so anything else sent about the user has no effect. The organisation id set
  // here is the one the queries filter by. A column text that is no number makes stoull throw, and
  // Call reports that as an internal error.
  base::Result<lib::auth::User> UserOf(const json* v) const {
    auto id = UserIdOf(v);
    if (!id) return std::unexpected(id.error());
    auto rows = pool_.Exec(
        "SELECT user_id, organization_id, subdivision_id, user_firstname, user_lastname, user_middlename,"
        " user_login FROM passport.users WHERE user_id = $1 AND NOT is_deleted",
        db::Args(*id));
    if (!rows) return std::unexpected(rows.error());
    if (rows->Empty()) return std::unexpected(Forbidden());
    const db::Row row = (*rows)[0];
    lib::auth::User u;
    u.UserID = *id;
    u.OrganizationID = std::stoull(row.Text("organization_id"));
    u.SubdivisionID = std::stoull(row.Text("subdivision_id"));
    u.UserFirstname = row.Text("user_firstname");
    u.UserLastname = row.Text("user_lastname");
    u.UserMiddlename = row.Text("user_middlename");
    u.Login = row.Text("user_login");
    return u;
  }

  base::Result<std::uint64_t> Id(const json* v, std::string_view what) const { return IdOf(v, what, h_.ids); }

  // A leading procedure id where a literal 0 means "of any procedure".
  base::Result<std::uint64_t> ProcedureOrNone(const json* v) const {
    // Tests is_number_integer because MoveLot passes a C++ int 0 to Lot, which the JSON library
    // stores as signed; the unsigned test in IdOf would refuse it. Callers hand the resulting 0 to
    // SQL of the form ($n = 0 OR ...), which then leaves the procedure filter out.
    if (v != nullptr && v->is_number_integer() && v->get<std::int64_t>() == 0) return 0;
    return Id(v, "procedure id");
  }

  // ---- plan family ----

  base::Result<json> GetItem(const json& p) const {
    auto user = UserOf(FindKey(p, "user_id"));
    if (!user) return std::unexpected(user.error());
    auto id = Id(FindKey(p, "id"), "id");
    if (!id) return std::unexpected(id.error());
    const json* n = FindKey(p, "n");
    // OneJson does not fit here because "held" is needed beside "j". It counts the entries under
    // the user's id in current_rights, and is 0 when the user has no key there. The user id is
    // bound as text since JSON object keys are texts.
    auto rows = pool_.Exec(kItemSql, db::Args(*id, std::to_string(user->UserID), user->OrganizationID));
    if (!rows) return std::unexpected(rows.error());
    if (rows->Empty()) return std::unexpected(Missing());
    // "n" skips the rights check, only ever inside the user's organisation.
    if (!(n != nullptr && n->is_boolean() && n->get<bool>()) && (*rows)[0].Text("held") == "0")
      return std::unexpected(Forbidden());
    return json{{"Item", json::parse((*rows)[0].Text("j"))}};
  }

  base::Result<json> UnblockItem(const json& p) const {
    auto user = UserOf(FindKey(p, "user_id"));
    if (!user) return std::unexpected(user.error());
    auto id = Id(FindKey(p, "id"), "id");
    if (!id) return std::unexpected(id.error());
    return Unblock("gpz.gpz_items", *id, *user);
  }

  base::Result<json> ListPlans(const json& p) const {
    const json* orgs = FindKey(p, "visible_orgs");
    if (orgs == nullptr || !orgs->is_array() || orgs->empty() || orgs->size() > 1000)
      return std::unexpected(Invalid("visible_orgs: one to 1000 organisation ids"));
    // Builds a PostgreSQL array literal to bind as one parameter: [3, 7] becomes {3,7}. A size of
    // 1 means only the brace is there, so the first id gets no comma. As each element has passed
    // the unsigned test, the text can hold nothing but digits and commas.
    std::string list = "{";
    for (const json& o : *orgs) {
      if (!o.is_number_unsigned()) return std::unexpected(Invalid("visible_orgs: not an id"));
      if (list.size() > 1) list += ',';
      list += std::to_string(o.get<std::uint64_t>());
    }
    list += '}';
    // The limit sits in the inner query because the aggregate yields a single row, on which an
    // outer limit would do nothing. The coalesce gives [] when no plan matches.
    auto rows = pool_.Exec(
        "SELECT coalesce(jsonb_agg(jsonb_build_object('id', id, 'year', year, 'number', number) ORDER BY id),"
        " '[]'::jsonb)::text AS j FROM (SELECT id, year, number FROM gpz.gpz"
        " WHERE organization_id = ANY ($1::bigint[]) AND NOT deleted ORDER BY id LIMIT $2) g",
        db::Args(list, h_.list_limit));
    auto plans = OneJson(std::move(rows));
    if (!plans) return std::unexpected(plans.error());
    return json{{"Gpz", nullptr}, {"Fl", std::move(*plans)}};
  }

  base::Result<json> CreateItem(const json& p) const {
    auto user = UserOf(FindKey(p, "user"));
    if (!user) return std::unexpected(user.error());
    const json* data = FindKey(p, "data");
    if (data == nullptr || !data->is_object()) return std::unexpected(Invalid("data: not an object"));
    auto plan = Id(FindKey(*data, "gpz_id"), "gpz_id");
    if (!plan) return std::unexpected(plan.error());
    const json* org = FindKey(*data, "organization_id");
    // An organisation in the data is optional: absent, 0 or the user's own id passes, and any
    // other value, a number sent as text included, is refused. The insert below uses the user's
    // organisation in every case.
    if (org != nullptr && !(org->is_number_unsigned() &&
                            (org->get<std::uint64_t>() == user->OrganizationID || org->get<std::uint64_t>() == 0)))
      return std::unexpected(Forbidden());
    std::uint64_t template_id = 0;
    if (const json* t = FindKey(*data, "template_id"); t != nullptr && t->is_number_unsigned())
      template_id = t->get<std::uint64_t>();
    const json* values = FindKey(p, "values");
    if (values != nullptr && !values->is_null() && !values->is_object())
      return std::unexpected(Invalid("values: not an object"));
    // PostgreSQL stores no NUL character in text or jsonb, so the whole input is checked before a
    // transaction is opened.
    auto nul = record::RefuseNul(p, "p");
    if (!nul) return std::unexpected(nul.error());
    // Both values are stored as sent. An absent one becomes a JSON null, whose dump is the text
    // "null", so the cast to jsonb still succeeds. The subdivision from the data goes to
    // organizer_info in the meta, while the row's own subdivision_id column takes the user's.
    const json customer = FindKey(*data, "subdivision_id") ? *FindKey(*data, "subdivision_id") : json();
    const json organizer =
        FindKey(*data, "organizer_organization_info") ? *FindKey(*data, "organizer_organization_info") : json();
    const std::string form_values = values != nullptr && values->is_object() ? values->dump() : "{}";
    return pool_.Transaction([&](db::Conn& tx) -> base::Result<json> {
      // The plan row's lock numbers its positions one at a time.
      auto found =
          tx.Exec("SELECT number FROM gpz.gpz WHERE id = $1 AND organization_id = $2 AND NOT deleted FOR UPDATE",
                  db::Args(*plan, user->OrganizationID));
      if (!found) return std::unexpected(found.error());
      if (found->Empty()) return std::unexpected(Missing());
      // Deleted rows are not filtered out, so the number of a position marked deleted is not given
      // again: with 1, 2 and a deleted 3 the next is 4. A plan without positions starts at 1.
      auto next =
          tx.Exec("SELECT coalesce(max(pos_number), 0) + 1 AS n FROM gpz.gpz_items WHERE gpz_id = $1", db::Args(*plan));
      if (!next) return std::unexpected(next.error());
      const std::uint64_t number = std::stoull((*next)[0].Text("n"));
      if (number > kMaxPositionNumber) return std::unexpected(Invalid("the plan holds too many positions"));
      // $5 fills both the pos_number column and gpz_pos_number in the meta, so the two agree from
      // the start. The position begins in state_initial without going through the state machine.
      auto inserted = tx.Exec(
          "INSERT INTO gpz.gpz_items (gpz_id, organization_id, subdivision_id, user_id, pos_number, meta_info)"
          " VALUES ($1, $2, $3, $4, $5, jsonb_build_object("
          " 'form', NULL, 'lots_form', NULL, 'gpz_number', $6::text, 'form_groups', NULL,"
          " 'form_values', $7::jsonb, 'template_id', $8::bigint, 'gpz_pos_number', $5::bigint,"
          " 'organizer_info', $9::jsonb, 'lots_form_groups', NULL, 'organizer_organization_info', $10::jsonb,"
          " 'state', 'state_initial')) RETURNING id",
          db::Args(*plan, user->OrganizationID, user->SubdivisionID, user->UserID, number, (*found)[0].Text("number"),
                   form_values, template_id, customer.dump(), organizer.dump()));
      if (!inserted) return std::unexpected(inserted.error());
      const std::string id = (*inserted)[0].Text("id");
      // Rights are built in the inserting transaction, so other connections never see the position
      // without them; until they exist, GetItem would answer its own creator with forbidden.
      auto rights = tx.Exec("SELECT gpz.rebuild_item_rights($1, NULL, '')", db::Args(id));
      if (!rights) return std::unexpected(rights.error());
      return json{{"insertId", std::stoull(id)}};
    });
  }

  // Changes only form_values within the position's meta: the section "Form" merges values in and
  // "FlushFormValues" removes them by alias. Any other section is refused before the rights check
  // or the database write.
  base::Result<json> UpdateItem(const json& p) const {
    auto user = UserOf(FindKey(p, "user"));
    if (!user) return std::unexpected(user.error());
    auto id = Id(FindKey(p, "id"), "id");
    if (!id) return std::unexpected(id.error());
    auto nul = record::RefuseNul(p, "p");
    if (!nul) return std::unexpected(nul.error());
    const std::string section = Text(FindKey(p, "section"));
    // Holds one of two fixed SQL expressions, while the client's data travels apart from it in
    // "value" as $3. Keep it that way: "change" is joined into the statement's text, so client
    // input must not reach it.
    std::string change;
    std::string value;
    if (section == "FlushFormValues") {
      const json* aliases = FindKey(p, "aliases");
      if (aliases == nullptr || !aliases->is_array() || aliases->empty())
        return std::unexpected(Invalid("aliases: at least one"));
      for (const json& a : *aliases)
        if (!a.is_string()) return std::unexpected(Invalid("aliases: not texts"));
      // Subtracting a text array from jsonb drops those top-level keys and ignores unknown ones:
      // {"a": 1, "b": 2} with aliases ["a", "z"] leaves {"b": 2}.
      change = "coalesce(meta_info -> 'form_values', '{}'::jsonb) - ARRAY(SELECT jsonb_array_elements_text($3::jsonb))";
      value = aliases->dump();
    } else if (section == "Form") {
      const json* data = FindKey(p, "data");
      if (data == nullptr || !data->is_object()) return std::unexpected(Invalid("data: not an object"));
      // The || operator merges only the top level, so a value sent replaces the stored one whole:
      // {"a": 1, "b": {"x": 1}} with {"b": {"y": 2}} becomes {"a": 1, "b": {"y": 2}}. Aliases not
      // sent keep their values.
      change = "coalesce(meta_info -> 'form_values', '{}'::jsonb) || $3::jsonb";
      value = data->dump();
    } else {
      return std::unexpected(Invalid(fmt::format("section {}: unknown", section)));
    }
    auto held = Held("gpz.gpz_items", *id, *user);
    if (!held) return std::unexpected(held.error());
    auto updated = pool_.Exec(
        "UPDATE gpz.gpz_items SET meta_info = jsonb_set(coalesce(meta_info, '{}'::jsonb), '{form_values}', " + change +
            ") WHERE id = $1 AND organization_id = $2",
        db::Args(*id, user->OrganizationID, value));
    if (!updated) return std::unexpected(updated.error());
    return json(true);
  }

  // Unlike MoveProcedure and MoveLot, this does not write the state itself: the GoGpz client makes
  // the move, and the method reads the state on both sides of it to describe the change in the
  // event.
  base::Result<json> MoveItem(const json& p) const {
    auto user = UserOf(FindKey(p, "user"));
    if (!user) return std::unexpected(user.error());
    auto id = Id(FindKey(p, "id"), "id");
    if (!id) return std::unexpected(id.error());
    auto event = PositionEvent(Text(FindKey(p, "action")), FindKey(p, "e"));
    if (!event) return std::unexpected(event.error());
    // Has to run before the FSM call, since it is the only source of the event's old state. It
    // also confirms that the position belongs to the user's organisation before the client is
    // asked to move it.
    auto before = pool_.Exec(
        "SELECT coalesce(meta_info ->> 'state', '') AS state FROM gpz.gpz_items"
        " WHERE id = $1 AND organization_id = $2 AND NOT deleted",
        db::Args(*id, user->OrganizationID));
    if (!before) return std::unexpected(before.error());
    if (before->Empty()) return std::unexpected(Missing());
    if (!h_.gogpz) return std::unexpected(base::Error(base::Code::kUnavailable, "GoGpz: no client"));
    // Whatever the client's failure was, it is answered as a conflict; only its text is kept.
    if (auto moved = h_.gogpz->FSM(*user, *id, *event); !moved)
      return std::unexpected(base::Error(base::Code::kConflict, moved.error().Text()));
    // The record read next carries the user's Rights and goes into the event, so the rebuild has
    // to come before that read or the event would show the rights from before the move.
    auto rebuilt = pool_.Exec(
        "SELECT gpz.rebuild_item_rights(id, NULL, coalesce(current_approval_state, '')) FROM gpz.gpz_items"
        " WHERE id = $1",
        db::Args(*id));
    if (!rebuilt) return std::unexpected(rebuilt.error());
    auto item = OneJson(pool_.Exec(kItemSql, db::Args(*id, std::to_string(user->UserID), user->OrganizationID)));
    if (!item) return std::unexpected(item.error());
    const std::string after =
        FindKey((*item)["Meta_info"], "state") ? Text(FindKey((*item)["Meta_info"], "state")) : "";
    // The event's record names its state at the top, as the guards of the documents that
    // follow the position read it.
    json record = *item;
    record["state"] = after;
    Changed("gpz_item", *id, *user, (*before)[0].Text("state"), after, record);
    return json(true);
  }

  // ---- procedure family ----

  base::Result<json> GetProcedure(const json& p) const {
    auto user = UserOf(FindKey(p, "u"));
    if (!user) return std::unexpected(user.error());
    auto id = Id(FindKey(p, "id"), "id");
    if (!id) return std::unexpected(id.error());
    auto proc = OneJson(pool_.Exec(kProcedureSql, db::Args(*id, std::to_string(user->UserID), user->OrganizationID)));
    if (!proc) return std::unexpected(proc.error());
    return json{{"Procedure", std::move(*proc)}};
  }

  // Needs no parameters and no user: the lists come from the state tables of the procedure
  // library, not from the database.
  base::Result<json> AllStates() const {
    namespace st = lib::procedure::states;
    return json{{"ProcedureStates", StateList(st::ProcedureAliases(), st::ProcedureStatesNames())},
                {"ProposalStates", StateList(st::ProposalStateAliases(), st::ProposalStateNames())},
                {"LotStates", StateList(st::LotStatesAliases(), st::LotStatesNames())}};
  }

  base::Result<json> ProcedureLots(const json& p) const {
    auto user = UserOf(At(p, 1));
    if (!user) return std::unexpected(user.error());
    auto proc = Id(At(p, 0), "procedure id");
    if (!proc) return std::unexpected(proc.error());
    // The aggregate returns a row even when nothing matches, so an unknown procedure, or one of
    // another organisation, gives an empty list and not a missing error. The user id is bound for
    // the rights inside kLotColumns.
    auto lots = OneJson(pool_.Exec(
        fmt::format("SELECT coalesce(jsonb_agg(j ORDER BY id), '[]'::jsonb)::text AS j FROM (SELECT l.id, {} AS j"
                    " FROM procedure_1.lots l JOIN procedure_1.procedures p ON p.id = l.procedure_id"
                    " WHERE l.procedure_id = $1 AND p.organization_id = $3 AND NOT l.deleted AND NOT p.deleted"
                    " ORDER BY l.id LIMIT $4) x",
                    kLotColumns),
        db::Args(*proc, std::to_string(user->UserID), user->OrganizationID, h_.list_limit)));
    if (!lots) return std::unexpected(lots.error());
    return json{{"lots", std::move(*lots)}};
  }

  // A lot of the user's organisation; of the procedure when one is given (not 0).
  base::Result<json> Lot(const json& p) const {
    auto user = UserOf(At(p, 2));
    if (!user) return std::unexpected(user.error());
    auto proc = ProcedureOrNone(At(p, 0));
    if (!proc) return std::unexpected(proc.error());
    auto lot = Id(At(p, 1), "lot id");
    if (!lot) return std::unexpected(lot.error());
    // $4 is the procedure, where 0 switches its condition off. The organisation is tested on the
    // joined procedure, so a lot of another organisation reads as missing either way.
    auto row = OneJson(pool_.Exec(
        fmt::format(
            "SELECT {}::text AS j FROM procedure_1.lots l JOIN procedure_1.procedures p ON p.id = l.procedure_id"
            " WHERE l.id = $1 AND p.organization_id = $3 AND ($4 = 0 OR l.procedure_id = $4)"
            " AND NOT l.deleted AND NOT p.deleted",
            kLotColumns),
        db::Args(*lot, std::to_string(user->UserID), user->OrganizationID, *proc)));
    if (!row) return std::unexpected(row.error());
    // These copies must be taken before the reply is built: its first entry moves the row away,
    // and reading procedure_id or meta_info from it afterwards would give nulls.
    const json procedure_id = (*row)["procedure_id"];
    const json meta = (*row)["meta_info"];
    return json{{"lot", std::move(*row)},
                {"actions", json::array()},
                {"meta_info", meta},
                {"groups", json::array()},
                {"procedure_id", procedure_id}};
  }

  // Serves both list methods. With of_lot the second parameter must be a lot id; without it that
  // place is not read, and lot stays 0, which lifts the lot condition in the query. The user is
  // third in both cases.
  base::Result<json> Proposals(const json& p, bool of_lot) const {
    auto user = UserOf(At(p, 2));
    if (!user) return std::unexpected(user.error());
    auto proc = Id(At(p, 0), "procedure id");
    if (!proc) return std::unexpected(proc.error());
    std::uint64_t lot = 0;
    if (of_lot) {
      auto given = Id(At(p, 1), "lot id");
      if (!given) return std::unexpected(given.error());
      lot = *given;
    }
    // The numbering differs from the lot queries: the proposal columns hold no rights, so no user
    // id is bound and $2 is the organisation.
    auto list = OneJson(pool_.Exec(
        fmt::format("SELECT coalesce(jsonb_agg(j ORDER BY id), '[]'::jsonb)::text AS j FROM (SELECT r.id, {} AS j"
                    " FROM procedure_1.proposals r JOIN procedure_1.procedures p ON p.id = r.procedure_id"
                    " WHERE r.procedure_id = $1 AND p.organization_id = $2 AND ($3 = 0 OR r.lot_id = $3)"
                    " AND NOT r.deleted AND NOT p.deleted ORDER BY r.id LIMIT $4) x",
                    kProposalColumns),
        db::Args(*proc, user->OrganizationID, lot, h_.list_limit)));
    if (!list) return std::unexpected(list.error());
    return json{{"proposals", std::move(*list)}};
  }

  // One proposal of the user's organisation (of the procedure when one is given); none when absent.
  base::Result<json> Proposal(const json& p) const {
    auto user = UserOf(At(p, 2));
    if (!user) return std::unexpected(user.error());
    auto proc = ProcedureOrNone(At(p, 0));
    if (!proc) return std::unexpected(proc.error());
    auto id = Id(At(p, 1), "proposal id");
    if (!id) return std::unexpected(id.error());
    auto row =
        OneJson(pool_.Exec(fmt::format("SELECT {}::text AS j FROM procedure_1.proposals r JOIN procedure_1.procedures p"
                                       " ON p.id = r.procedure_id WHERE r.id = $1 AND p.organization_id = $2"
                                       " AND ($3 = 0 OR r.procedure_id = $3) AND NOT r.deleted AND NOT p.deleted",
                                       kProposalColumns),
                           db::Args(*id, user->OrganizationID, *proc)));
    // Absence is a normal answer here, unlike in Lot: the client gets a null proposal and no
    // error. This test must stay ahead of the general one, which would pass the missing error on.
    if (!row && row.error().code() == base::Code::kNotFound) return json{{"proposal", nullptr}};
    if (!row) return std::unexpected(row.error());
    return json{{"proposal", std::move(*row)}};
  }

  base::Result<json> UpdateProposal(const json& p) const {
    auto user = UserOf(At(p, 0));
    if (!user) return std::unexpected(user.error());
    auto proc = Id(At(p, 1), "procedure id");
    if (!proc) return std::unexpected(proc.error());
    auto id = Id(At(p, 2), "proposal id");
    if (!id) return std::unexpected(id.error());
    const std::string action = Text(At(p, 3));
    std::string_view state;
    if (action == "proposalApprove") {
      state = "state_proposal_approved";
    } else if (action == "proposalDecline") {
      state = "state_proposal_declined";
    } else {
      return std::unexpected(Invalid(fmt::format("action {}: unknown", action)));
    }
    // Rights are kept on the procedure, so they are checked there, together with its organisation.
    // The update has no organisation condition of its own and relies on procedure_id = $2 to tie
    // the proposal to the procedure just checked; without that, an id from another procedure could
    // be changed.
    auto held = Held("procedure_1.procedures", *proc, *user);
    if (!held) return std::unexpected(held.error());
    auto updated = pool_.Exec(
        "UPDATE procedure_1.proposals SET meta_info = jsonb_set(meta_info, '{state}', to_jsonb($3::text))"
        " WHERE id = $1 AND procedure_id = $2 AND NOT deleted",
        db::Args(*id, *proc, state));
    if (!updated) return std::unexpected(updated.error());
    // An update that matches no row is no database error, so the count is what shows that the
    // proposal is deleted or not in this procedure.
    if (updated->Affected() == 0) return std::unexpected(Missing());
    return json(true);
  }

  base::Result<json> UnblockProcedure(const json& p) const {
    auto user = UserOf(At(p, 0));
    if (!user) return std::unexpected(user.error());
    auto id = Id(At(p, 1), "procedure id");
    if (!id) return std::unexpected(id.error());
    return Unblock("procedure_1.procedures", *id, *user);
  }

  // Answers the condition names as keys with their catalogue aliases as values. It starts from an
  // explicit empty object so that an empty table gives {} and not null.
  base::Result<json> ListConditions() const {
    json out = json::object();
    for (const auto& [name, alias] : components::event_lib::PHPNames()) out[name] = alias;
    return json{{"Conditions", std::move(out)}};
  }

  // Checks a route's conditions against one procedure and answers with the list of failures. A
  // condition that does not hold is part of a successful reply; an error is returned only when the
  // check itself cannot be made.
  base::Result<json> CheckConditions(const json& p) const {
    auto user = UserOf(At(p, 2));
    if (!user) return std::unexpected(user.error());
    const json* route = At(p, 0);
    const json* object = At(p, 1);
    if (route == nullptr || !route->is_number_unsigned() || object == nullptr || !object->is_number_unsigned())
      return std::unexpected(Invalid("route and object ids: numbers"));
    if (!h_.conditions) return std::unexpected(base::Error(base::Code::kUnavailable, "no condition catalogue"));
    // Both records are fixed by id, so the join of the two tables gives at most one row. It is
    // empty when either the route or the procedure is not of the user's organisation.
    auto found = pool_.Exec(
        "SELECT r.route_conditions, p.current_approval_state FROM approval.routes r, procedure_1.procedures p"
        " WHERE r.id = $1 AND r.organization_id = $3 AND p.id = $2 AND p.organization_id = $3 AND NOT p.deleted",
        db::Args(route->get<std::uint64_t>(), object->get<std::uint64_t>(), user->OrganizationID));
    if (!found) return std::unexpected(found.error());
    if (found->Empty()) return std::unexpected(Missing());
    auto listed = record::detail::Parse((*found)[0].Text("route_conditions"));
    if (!listed || !listed->is_array()) return std::unexpected(Invalid("the route's conditions are no list"));
    lib::procedure::ApprovalEntity entity;
    entity.Object = "procedure";
    entity.ProcId = object->get<std::uint64_t>();
    entity.ApprovalState = (*found)[0].Text("current_approval_state");
    // A route names a condition by the back end's name, or as {"alias", "context"} of the catalogue.
    std::vector<std::string> names;
    std::vector<std::string> failures;
    // The two spellings take different paths: plain names are gathered for a single
    // CheckApprovalConditions call after the loop, while catalogue entries are run here one by one
    // with their own context.
    for (const json& c : *listed) {
      if (c.is_string()) {
        names.push_back(c.get<std::string>());
        continue;
      }
      const std::string alias = Text(FindKey(c, "alias"));
      auto condition = h_.conditions->GetByAlias(alias);
      if (!condition) continue;
      components::event_lib::Context ctx;
      // The procedure stands in all four roles, as the object, its parent and the event's two,
      // because no event has happened here that could supply others.
      ctx.Object = ctx.ParentObject = ctx.EventObject = ctx.EventParentObject = entity.Object;
      ctx.ObjectId = ctx.ParentObjectId = ctx.EventObjectId = ctx.EventParentObjectId = entity.ProcId;
      ctx.User = &*user;
      ctx.Data = json{{"approval_state", entity.ApprovalState}};
      if (const json* settings = FindKey(c, "context"); settings != nullptr && settings->is_object())
        ctx.ConditionContext = *settings;
      if (auto held = condition->Func(ctx); !held) failures.push_back(held.error().Text());
    }
    auto check = h_.conditions->CheckApprovalConditions(entity, names, &*user);
    if (!check) return std::unexpected(check.error());
    // Failures of the catalogue entries come first, then those of the plain names, whatever their
    // order in the route.
    failures.insert(failures.end(), check->failures.begin(), check->failures.end());
    const bool passed = failures.empty();
    return json{{"Errors", failures}, {"Passed", passed}};
  }

  base::Result<json> MoveProcedure(const json& p) const {
    auto user = UserOf(FindKey(p, "user"));
    if (!user) return std::unexpected(user.error());
    auto id = Id(FindKey(p, "id"), "id");
    if (!id) return std::unexpected(id.error());
    const std::string action = Text(FindKey(p, "action"));
    std::string before;
    std::string after;
    // The state is read, judged and written under one row lock. Of two moves sent at once the
    // second waits and is judged by the state the first has left: after procedure_bidding takes
    // state_published to state_bidding, a repeated procedure_bidding finds no move and is answered
    // as a conflict.
    auto moved = pool_.Transaction([&](db::Conn& tx) -> base::Result<> {
      auto row = tx.Exec(
          "SELECT coalesce(meta_info ->> 'state', '') AS state FROM procedure_1.procedures"
          " WHERE id = $1 AND organization_id = $2 AND NOT deleted FOR UPDATE",
          db::Args(*id, user->OrganizationID));
      if (!row) return std::unexpected(row.error());
      if (row->Empty()) return std::unexpected(Missing());
      before = (*row)[0].Text("state");
      const Move* move = FindMove(ProcedureMoves(), action, before);
      if (move == nullptr)
        return std::unexpected(base::Error(base::Code::kConflict,
                                           fmt::format("event {} inappropriate in current state {}", action, before)));
      after = std::string(move->destination);
      auto set = tx.Exec(
          "UPDATE procedure_1.procedures SET meta_info = jsonb_set(meta_info, '{state}', to_jsonb($2::text))"
          " WHERE id = $1",
          db::Args(*id, after));
      if (!set) return std::unexpected(set.error());
      // The rights are refreshed in the same transaction as the state, so no reader sees the new
      // state with the rights of the old one.
      auto rights = tx.Exec("SELECT procedure_1.refresh_rights($1)", db::Args(*id));
      if (!rights) return std::unexpected(rights.error());
      return {};
    });
    if (!moved) return std::unexpected(moved.error());
    // Read after the transaction, so the event describes what has been stored. The states before
    // and after were carried out of the lambda for it.
    auto record = OneJson(pool_.Exec(kProcedureSql, db::Args(*id, std::to_string(user->UserID), user->OrganizationID)));
    if (!record) return std::unexpected(record.error());
    Changed("procedure", *id, *user, before, after, *record);
    return json(true);
  }

  base::Result<json> MoveLot(const json& p) const {
    auto user = UserOf(FindKey(p, "user"));
    if (!user) return std::unexpected(user.error());
    auto id = Id(FindKey(p, "id"), "id");
    if (!id) return std::unexpected(id.error());
    auto proc = Id(FindKey(p, "procedure_id"), "procedure_id");
    if (!proc) return std::unexpected(proc.error());
    const std::string action = Text(FindKey(p, "action"));
    std::string before;
    std::string after;
    auto moved = pool_.Transaction([&](db::Conn& tx) -> base::Result<> {
      // The lock is taken on the lot alone (OF l). A plain FOR UPDATE would lock the joined
      // procedure's row too and make moves of its other lots wait for each other.
      auto row = tx.Exec(
          "SELECT coalesce(l.meta_info ->> 'state', '') AS state FROM procedure_1.lots l"
          " JOIN procedure_1.procedures p ON p.id = l.procedure_id"
          " WHERE l.id = $1 AND l.procedure_id = $2 AND p.organization_id = $3 AND NOT l.deleted AND NOT p.deleted"
          " FOR UPDATE OF l",
          db::Args(*id, *proc, user->OrganizationID));
      if (!row) return std::unexpected(row.error());
      if (row->Empty()) return std::unexpected(Missing());
      before = (*row)[0].Text("state");
      const Move* move = FindMove(LotMoves(), action, before);
      if (move == nullptr)
        return std::unexpected(base::Error(base::Code::kConflict,
                                           fmt::format("event {} inappropriate in current state {}", action, before)));
      after = std::string(move->destination);
      auto set = tx.Exec(
          "UPDATE procedure_1.lots SET meta_info = jsonb_set(meta_info, '{state}', to_jsonb($2::text)) WHERE id = $1",
          db::Args(*id, after));
      if (!set) return std::unexpected(set.error());
      auto rights = tx.Exec("SELECT procedure_1.refresh_lot_rights($1)", db::Args(*id));
      if (!rights) return std::unexpected(rights.error());
      return {};
    });
    if (!moved) return std::unexpected(moved.error());
    // Reuses Lot through its positional parameters: 0 for any procedure, the lot, the user. The
    // procedure was already matched inside the transaction. Only the "lot" part goes into the
    // event, and it has the new state at its top.
    auto lot = Lot(json::array({0, *id, user->UserID}));
    if (!lot) return std::unexpected(lot.error());
    Changed("procedure_lot", *id, *user, before, after, (*lot)["lot"]);
    return json(true);
  }

  // Saves a batch of platform proposals and answers with pairs of stored id and platform id, in
  // the order sent. The list is decoded whole before the transaction begins, and the first
  // proposal that fails ends the batch with an error and no partial answer. An empty list gives an
  // empty answer.
  base::Result<json> UpsertProposals(const json& p) const {
    auto user = UserOf(At(p, 0));
    if (!user) return std::unexpected(user.error());
    const json* list = At(p, 1);
    if (list == nullptr || !list->is_array() || list->size() > h_.list_limit)
      return std::unexpected(Invalid("proposals: a list"));
    auto nul = record::RefuseNul(*list, "proposals");
    if (!nul) return std::unexpected(nul.error());
    std::vector<lib::procedure::Proposal> proposals;
    if (auto decoded = record::Decode(*list, proposals, "proposals"); !decoded) return std::unexpected(decoded.error());
    return pool_.Transaction([&](db::Conn& tx) -> base::Result<json> {
      json out = json::array();
      for (const lib::procedure::Proposal& r : proposals) {
        // The platform id is half of the key the upsert matches on, so without one a repeated
        // upload could not find its earlier row.
        if (r.SbAstID == 0) return std::unexpected(Invalid("a proposal without its trading-platform id"));
        auto lot = tx.Exec(
            "SELECT l.procedure_id FROM procedure_1.lots l JOIN procedure_1.procedures p ON p.id = l.procedure_id"
            " WHERE l.id = $1 AND p.organization_id = $2 AND NOT l.deleted AND NOT p.deleted",
            db::Args(r.LotId, user->OrganizationID));
        if (!lot) return std::unexpected(lot.error());
        if (lot->Empty()) return std::unexpected(Missing());
        // A copy, because the decoded proposal is const and the counteragent may be added to its
        // form before it is encoded.
        lib::procedure::ProposalValues values = r.Values;
        auto agent = PlatformCounteragent(tx, (*lot)[0].Text("procedure_id"), values.Form, user->OrganizationID);
        if (!agent) return std::unexpected(agent.error());
        if (*agent) values.Form.insert_or_assign("counteragent", std::move(**agent));
        // The leading :: on the next line reaches the platform's json namespace; a bare json in
        // this file means the nlohmann type.
        std::string meta;
        ::json::Writer w(meta);
        record::Encode(w, values);
        // Sending the same platform id for the same lot again updates the row and returns its
        // existing id; the same platform id under another lot makes a new row. The condition
        // sbast_id <> '' has to match the table's partial unique index, or PostgreSQL refuses the
        // ON CONFLICT clause. On a repeat meta_info is replaced whole, not merged.
        auto saved = tx.Exec(
            "INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info, sbast_id)"
            " VALUES ($1, $2, $3::jsonb, $4)"
            " ON CONFLICT (lot_id, sbast_id) WHERE sbast_id <> '' DO UPDATE SET meta_info = EXCLUDED.meta_info"
            " RETURNING id",
            db::Args(r.LotId, (*lot)[0].Text("procedure_id"), meta, std::to_string(r.SbAstID)));
        if (!saved) return std::unexpected(saved.error());
        out.push_back(json{{"Id", std::stoull((*saved)[0].Text("id"))}, {"SbAstId", r.SbAstID}});
      }
      return out;
    });
  }

 private:
  // A platform proposal names its participant in the field its type's "proposal_sb" maps
  // Participant to; the back end keeps a counteragent of the register chosen there as the
  // proposal's own counteragent too, as a hand-entered proposal has it, since agendas, ranking
  // and contracts read that one. None when the proposal names its counteragent itself.
  static base::Result<std::optional<lib::procedure::MetaValue>> PlatformCounteragent(
      db::Conn& tx, const std::string& procedure, const lib::procedure::EntityValues& form,
      std::uint64_t organization) {
    // A counteragent the proposal names itself wins, and the database is not asked at all.
    if (form.contains("counteragent")) return std::nullopt;
    auto alias = tx.Exec(
        "SELECT coalesce(t.meta_info -> 'integration' -> 'proposal_sb' -> 'Participant' ->> 'Alias', '') AS a"
        " FROM procedure_1.procedures p JOIN configurator.procedure_templates t ON t.id = p.template_id"
        " WHERE p.id = $1::bigint",
        db::Args(procedure));
    if (!alias) return std::unexpected(alias.error());
    if (alias->Empty()) return std::nullopt;
    const auto chosen = form.find((*alias)[0].Text("a"));
    // Only an unsigned number counts as a choice from the register. A participant typed in as text
    // yields none, and the proposal is saved as it came.
    if (chosen == form.end() || !chosen->second.Value.is_number_unsigned()) return std::nullopt;
    const std::uint64_t id = chosen->second.Value.get<std::uint64_t>();
    // The id comes from the client's form, so it is looked up within the user's organisation. A
    // deleted counteragent or one of another organisation yields none and does not stop the batch;
    // otherwise the register's name becomes the label.
    auto named = tx.Exec(
        "SELECT counteragent_name FROM counteragent.counteragents WHERE counteragent_id = $1"
        " AND organization_id = $2 AND NOT is_deleted",
        db::Args(id, organization));
    if (!named) return std::unexpected(named.error());
    if (named->Empty()) return std::nullopt;
    return lib::procedure::MetaValue{.Value = id, .Label = (*named)[0].Text("counteragent_name"), .Info = {}};
  }

  // Passes when the user holds any right on the record of the organisation; a record of
  // another organisation is missing.
  base::Result<> Held(std::string_view table, std::uint64_t id, const lib::auth::User& user) const {
    // A table name cannot be a bound parameter, so it is formatted into the SQL. Pass only fixed
    // names, as the callers here do, of tables that have the current_rights, organization_id and
    // deleted columns.
    auto rows = pool_.Exec(
        fmt::format("SELECT jsonb_array_length(coalesce(current_rights -> $2::text, '[]'::jsonb)) AS held FROM {}"
                    " WHERE id = $1 AND organization_id = $3 AND NOT deleted",
                    table),
        db::Args(id, std::to_string(user.UserID), user.OrganizationID));
    if (!rows) return std::unexpected(rows.error());
    if (rows->Empty()) return std::unexpected(Missing());
    if ((*rows)[0].Text("held") == "0") return std::unexpected(Forbidden());
    return {};
  }

  // Unblocking clears the approval result and the edit lock, whoever holds it: the pages that
  // ask for it have checked the caller's override right.
  base::Result<json> Unblock(std::string_view table, std::uint64_t id, const lib::auth::User& user) const {
    // RETURNING makes the matched row visible: an empty result means the record is deleted,
    // unknown or of another organisation. Unblocking a record that is not blocked succeeds as
    // well.
    auto rows = pool_.Exec(fmt::format("UPDATE {} SET current_approval_state = '', blocked_by = 0, blocked_at = NULL"
                                       " WHERE id = $1 AND organization_id = $2 AND NOT deleted RETURNING id",
                                       table),
                           db::Args(id, user.OrganizationID));
    if (!rows) return std::unexpected(rows.error());
    if (rows->Empty()) return std::unexpected(Missing());
    return json(true);
  }

  // Tells the listeners of a state change that is already stored. A failure to fire is therefore
  // only logged and the caller still answers success; without a firer nothing happens. One
  // business event serves positions, procedures and lots, and the object name tells them apart.
  void Changed(std::string_view object, std::uint64_t id, const lib::auth::User& user, const std::string& before,
               const std::string& after, const json& record) const {
    if (!h_.firer) return;
    lib::business_events::Event e{
        .Object = std::string(object), .ObjectId = id, .BusinessEvent = "document_changed_state"};
    e.EventData = std::map<std::string, json>{{"object", record}, {"old_state", before}, {"new_state", after}};
    e.SetUser(user);
    if (auto fired = h_.firer->Fire(e); !fired) logger::Print("backend: event not fired: " + fired.error().Text());
  }

  // Borrowed from the Standin whose Dispatch builds this object, so it must not be kept beyond the
  // call.
  const Handles& h_;
  mutable db::Pool pool_;  // a handle: copies share the pool
};

}  // namespace

// The usual path runs from published through bidding, review, comparison and summing up to
// finished; comparison may be skipped, since summing up also starts from review. "" among the
// sources admits a procedure that has no state yet. The finished and canceled states are nobody's
// source, so no move leaves them. The table is built once and stays in place, which keeps the
// pointers from FindMove valid.
const std::vector<Move>& ProcedureMoves() {
  static const std::vector<Move> moves = {
      {"approval_finished_success_procedure", {"", "state_initial"}, "state_draft"},
      {"procedure_publish", {"", "state_initial", "state_draft"}, "state_published"},
      {"procedure_bidding", {"state_published"}, "state_bidding"},
      {"procedure_review", {"state_bidding"}, "state_review"},
      {"procedure_comparison", {"state_review"}, "state_comparison"},
      {"procedure_summingup", {"state_review", "state_comparison"}, "state_summingup"},
      {"procedure_finish_success", {"state_summingup"}, "state_finished_success"},
      {"procedure_finish_fail",
       {"state_bidding", "state_review", "state_comparison", "state_summingup"},
       "state_finished_fail"},
      {"procedure_cancel",
       {"", "state_initial", "state_draft", "state_published", "state_bidding", "state_review", "state_comparison",
        "state_summingup"},
       "state_canceled"},
  };
  return moves;
}

// Follows the pattern of the procedure's moves with the lots' own state names. state_lot_initial,
// state_lot_draft and state_lot_review_and_comparison are sources only: no move in this table
// leads to them.
const std::vector<Move>& LotMoves() {
  static const std::vector<Move> moves = {
      {"lot_publish", {"", "state_lot_initial", "state_lot_draft"}, "state_lot_published"},
      {"lot_bidding", {"state_lot_published"}, "state_lot_bidding"},
      {"lot_review", {"state_lot_bidding"}, "state_lot_review"},
      {"lot_comparison", {"state_lot_review"}, "state_lot_comparison"},
      {"lot_summingup",
       {"state_lot_review", "state_lot_comparison", "state_lot_review_and_comparison"},
       "state_lot_summingup"},
      {"lot_finish_success", {"state_lot_summingup"}, "state_lot_finished_success"},
      {"lot_finish_fail",
       {"state_lot_bidding", "state_lot_review", "state_lot_comparison", "state_lot_summingup"},
       "state_lot_finished_fail"},
      {"lot_cancel",
       {"", "state_lot_initial", "state_lot_draft", "state_lot_published", "state_lot_bidding", "state_lot_review",
        "state_lot_comparison", "state_lot_summingup"},
       "state_lot_canceled"},
  };
  return moves;
}

// Names are matched whole and with case; the doubled backslash is one character in the name. The
// family prefix matters, as unblockItem exists in both and clears a different table. The ById
// names share a handler with the plain ones, since a leading 0 already means any procedure. An
// unknown method gets the same error code as a missing record and differs only in its text.
base::Result<json> Standin::Dispatch(std::string_view method, const json& p) const {
  Calls c(h_);
  if (method == "Gpz\\Front.unblockItem") return c.UnblockItem(p);
  if (method == "Gpz\\Front.getGPZItemForApproval") return c.GetItem(p);
  if (method == "Gpz\\Front.listGPZBySubbranch") return c.ListPlans(p);
  if (method == "Gpz\\Front.createGPZItem") return c.CreateItem(p);
  if (method == "Gpz\\Front.updateGPZItem") return c.UpdateItem(p);
  if (method == "Gpz\\Front.GpzMoveState") return c.MoveItem(p);
  if (method == "Procedure\\Front.getProcedure") return c.GetProcedure(p);
  if (method == "Procedure\\Front.getAllStates") return c.AllStates();
  if (method == "Procedure\\Lots.getProcedureLots") return c.ProcedureLots(p);
  if (method == "Procedure\\Lots.getLot" || method == "Procedure\\Lots.getLotById") return c.Lot(p);
  if (method == "Procedure\\Proposals.getLotProposals") return c.Proposals(p, true);
  if (method == "Procedure\\Proposals.getProcedureProposals") return c.Proposals(p, false);
  if (method == "Procedure\\Proposals.getProposal" || method == "Procedure\\Proposals.getProposalById")
    return c.Proposal(p);
  if (method == "Procedure\\Proposals.updateProposal") return c.UpdateProposal(p);
  if (method == "Procedure\\Front.unblockItem") return c.UnblockProcedure(p);
  if (method == "Procedure\\Front.getListConditions") return c.ListConditions();
  if (method == "Procedure\\Front.checkApprovalConditions") return c.CheckConditions(p);
  if (method == "Procedure\\Front.moveProcedureState") return c.MoveProcedure(p);
  if (method == "Procedure\\Lots.moveLotState") return c.MoveLot(p);
  if (method == "Procedure\\Proposals.UpsertProposalsSBAST") return c.UpsertProposals(p);
  return std::unexpected(base::Error(base::Code::kNotFound, fmt::format("method {} not found", method)));
}

// Turns exceptions into error results, so callers have one way to fail. The handlers count on it:
// stoull and json::parse throw on malformed text and are not guarded where they are used.
base::Result<json> Standin::Call(std::string_view method, const json& params) const {
  try {
    return Dispatch(method, params);
  } catch (const std::exception& e) {
    return std::unexpected(base::Error(base::Code::kInternal, e.what()));
  }
}

// Clients of the two families expect different wrappers around a result: a successful unblock is
// {"r":true} for a plan position and {"Result":{"Result":true}} for a procedure. Errors have one
// shape for both.
std::string Standin::Answer(std::string_view method, const json& params) const {
  const bool plan = method.starts_with("Gpz\\");
  base::Result<json> data = Call(method, params);
  json reply;
  if (data) {
    reply = plan ? json{{"r", std::move(*data)}} : json{{"Result", {{"Result", std::move(*data)}}}};
  } else {
    // Only failures of the service itself are logged. Invalid input, missing records, refusals and
    // conflicts are ordinary answers to the client and leave no log line here.
    if (data.error().code() == base::Code::kInternal || data.error().code() == base::Code::kUnavailable)
      logger::Print(fmt::format("backend: {}: {}", method, data.error().Text()));
    reply = json{{"error", {{"code", CodeOf(data.error())}, {"message", data.error().Text()}}}};
  }
  return reply.dump();
}

namespace {

// Escapes what element text needs. Quotes are left as they are, so the result does not suit an
// attribute value. Building a new string one character at a time keeps the & of an inserted entity
// from being escaped again.
std::string XmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// The deals report as a small DOCX: one paragraph per row of "r", "g" and "d".
base::Result<std::string> ReportDocument(const json& report) {
  std::string body;
  // The lists come out in this fixed order, and one that is absent or no array is passed over.
  // Each row is printed as its JSON text, so a row {"a": 1} becomes a paragraph reading {"a":1}.
  // With no rows at all the document has an empty body.
  for (const char* list : {"r", "g", "d"}) {
    const json* rows = report.is_object() ? FindKey(report, list) : nullptr;
    if (rows == nullptr || !rows->is_array()) continue;
    for (const auto& row : *rows) body += "<w:p><w:r><w:t>" + XmlText(row.dump()) + "</w:t></w:r></w:p>";
  }
  // A DOCX is a zip archive: the content types say what the parts are, the root relationship
  // points to word/document.xml, and that part holds the text. The part names must match across
  // the three, or a reader cannot find the document.
  archive::Writer w;
  const std::pair<const char*, std::string> entries[] = {
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
      {"word/document.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
           body + "</w:body></w:document>"},
  };
  for (const auto& [name, text] : entries)
    if (auto ok = w.Add(name, text); !ok) return std::unexpected(ok.error());
  return w.Finish();
}

}  // namespace

// Only a request that is no envelope gets HTTP status 400. Every later failure keeps the default
// status and is told by the "error" object in the body, so clients have to look there.
void Standin::Serve(http::Response& w, const http::Request& r) const {
  w.Header().Set("Content-Type", "application/json");
  auto envelope = record::detail::Parse(r.body);
  const json* method = envelope ? FindKey(*envelope, "m") : nullptr;
  if (r.method != "POST" || !envelope || method == nullptr || !method->is_string()) {
    w.WriteHeader(400);
    w.Write(R"({"error":{"code":400,"message":"not an envelope"}})");
    return;
  }
  const json* params = FindKey(*envelope, "p");
  // Handled before Answer because the reply is a file. Its errors are written by hand in the same
  // JSON shape.
  if (method->get<std::string>() == "Docx\\Docx.generateI4DocxReport") {
    const json* report = params != nullptr && params->is_object() ? FindKey(*params, "Report") : nullptr;
    const json* header = report != nullptr && report->is_object() ? FindKey(*report, "h") : nullptr;
    // The header only decides whether a report is accepted; its contents are not printed. A report
    // with rows but no "h" is refused.
    if (header == nullptr || header->is_null()) {
      w.Write(R"({"error":{"code":400,"message":"error"}})");
      return;
    }
    auto doc = ReportDocument(*report);
    if (!doc) {
      w.Write(json{{"error", {{"code", 500}, {"message", doc.error().Text()}}}}.dump());
      return;
    }
    // Replaces the JSON type set at the top, and only once the document exists, so that the error
    // reply above still goes out as JSON.
    w.Header().Set("Content-Type", "application/octet-stream");
    w.Write(*doc);
    return;
  }
  // Absent parameters are passed on as a JSON null, so methods that need none, such as
  // getAllStates, work without "p".
  w.Write(Answer(method->get<std::string>(), params != nullptr ? *params : json()));
}

}  // namespace standins::backend
