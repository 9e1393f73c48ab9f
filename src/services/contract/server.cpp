/*
 * Carries contracts from creation through state moves to their payment and shipment stages and
 * closing documents, with PostgreSQL holding the data and stored functions doing part of the work.
 * Queries are held to one organisation, taken from the request or from the user's row. Where a
 * successful write is logged or announced, that happens after it, and a failure there is printed,
 * not returned. Payments and shipments share the stage methods, told apart by a Schedule of table
 * and object name. The IsValid conditions of the requests are preconditions, since several methods
 * dereference optionals untested. InitServer builds the server and serves the bindings that
 * Methods lists.
 */
#include "services/contract/server.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "bridge_messages/response/readable_states.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "services/serve.h"

namespace services::contract {

namespace {

namespace lc = lib::contract;
using lib::rpc::NoResult;

constexpr std::string_view kObject = "contract";
// Closing documents are announced under this name with their contract sent along as contract_id;
// payment and shipment stages use the object of their Schedule.
constexpr std::string_view kFulfilment = "contract_fulfilment";
// The trailing space is part of the prefix, so the text left after cutting it does not start with
// a blank.
constexpr std::string_view kCanceledPrefix = "transition canceled with error: ";

// The contract columns; the reader's rights are his entry of the rights map, "[]" without one.
// $1 the id, $2 the organisation (0: the reader's own, from his row), $3 the reader.
constexpr std::string_view kRead =
    "SELECT C.contracts_id, (C2.contracts_id IS NOT NULL) AS ds, coalesce(C2.contract_number, '') AS parent_number,"
    " C.template_id, C.user_id, C.organization_id, C.subdivision_id, C.parents, C.meta_info::text AS meta_info,"
    " C.is_deleted, coalesce(C.current_rights -> $3::text, '[]'::jsonb)::text AS current_rights,"
    " C.current_approval_state"
    " FROM contracts.contracts C LEFT JOIN contracts.contracts C2 ON C.pid <> 0 AND C2.contracts_id = C.pid"
    " WHERE C.contracts_id = $1 AND C.organization_id = coalesce(nullif($2::bigint, 0),"
    " (SELECT organization_id FROM passport.users WHERE user_id = $3::bigint))";

// Reads one contract within an organisation. With organisation 0, nullif gives null and coalesce
// falls through to the user's row; an unknown user leaves null, which matches nothing. A root (pid
// 0) joins no parent, so ds is false and parent_number empty. Deleted contracts are returned too,
// with their flag set.
base::Result<lc::Contract> Read(db::Conn& conn, std::uint64_t id, std::uint64_t organization_id, std::uint64_t user_id,
                                bool lock) {
  // The lock names C alone because PostgreSQL refuses FOR UPDATE on the nullable side of an outer
  // join, here C2. A row lock lasts until the transaction ends, so lock is of use only on a
  // connection inside one.
  return lib::sql::One<lc::Contract>(
      conn.Exec(fmt::format("{}{}", kRead, lock ? " FOR UPDATE OF C" : ""), db::Args(id, organization_id, user_id)));
}

// Creates or updates through save_contract and returns the id the function answers with. Marshal
// works on the caller's record and must run before the query, which sends RawMeta and not
// MetaInfo.
base::Result<std::uint64_t> Store(db::Conn& conn, lc::Contract& c) {
  if (auto ok = c.Marshal(); !ok) return std::unexpected(ok.error());
  auto saved = lib::sql::One(conn.Exec(
      "SELECT contracts.save_contract($1, $2, $3, $4, $5, $6, $7) AS id",
      db::Args(c.ContractId, c.TemplateId, c.UserId, c.OrganizationId, c.SubdivisionId, c.RawMeta, c.Parents)));
  // FSM compares the text of this error with WORKGROUP_EMPTY, so whatever the stored function
  // raises has to arrive here with its text unchanged.
  if (!saved) return std::unexpected(lib::sql::Error(saved.error()));
  return std::stoull(saved->Text("id"));
}

// Strips the prefix wherever it stands and however often: "transition canceled with error:
// transition canceled with error: no date" becomes "no date". Each search starts from the
// beginning again, so a prefix formed by an erase is caught too, and the loop ends because the
// text shrinks each time.
std::string WithoutCanceled(std::string text) {
  for (auto at = text.find(kCanceledPrefix); at != std::string::npos; at = text.find(kCanceledPrefix))
    text.erase(at, kCanceledPrefix.size());
  return text;
}

// The picker's words in order anywhere in the number: "%", "_" and "\" of the query are
// literal, each space stands for anything.
std::string NumberPattern(std::string_view query) {
  // The query "12 a_b" gives "%12%a\_b%": 12, then anything, then a_b with a literal underscore.
  // An empty query gives "%%", which matches any number.
  std::string out = "%";
  for (char ch : query) {
    // Backslash is the default escape of LIKE in PostgreSQL, so it has to be escaped itself;
    // otherwise a typed one would swallow the meaning of the character after it.
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch == ' ' ? '%' : ch;
  }
  return out + '%';
}

base::Result<std::string> MetaJson(const lc::FFMeta& meta) { return record::MarshalString(meta); }

// Spelling out the list type makes each inner brace a key with its json value, so calls can be
// written as plain braces; Data({}) is an empty map.
std::map<std::string, nlohmann::json> Data(std::initializer_list<std::pair<const std::string, nlohmann::json>> v) {
  return std::map<std::string, nlohmann::json>(v);
}

}  // namespace

// log_ is built from h_.pool, not from h, which has been moved from by then. This relies on h_
// being declared before log_, since members are initialised in declaration order.
Server::Server(Handles h) : h_(std::move(h)), log_(h_.pool) {}

// Takes the event by value because it stamps the user on it. Without a firer nothing is sent. A
// failure is only printed: the database change it reports already stands and the caller's result
// must not turn into an error.
void Server::Fire(lib::business_events::Event e, const lib::auth::User& user) const {
  if (!h_.firer) return;
  e.SetUser(user);
  if (auto fired = h_.firer->Fire(e); !fired) logger::Print("contract event not fired: " + fired.error().Text());
}

// Writes through log_ and not through a caller's transaction, so the entry FSM makes about a
// refused move is not part of what that transaction undoes. As in Fire, a failure is only printed.
void Server::Log(const lib::auth::User& user, std::string_view type, std::uint64_t id, std::string_view comment,
                 const std::vector<std::string>& tags, const components::event_log::Rows& rows) const {
  if (auto logged = log_.LogAdd(user.OrganizationID, user.UserID, type, kObject, id, comment, tags, rows); !logged)
    logger::Print("contract log entry failed: " + logged.error().Text());
}

// In one transaction reads the type, stores the contract, copies a specification and adds the
// links, so a contract is not left with half of them. The store comes first because the copy and
// the links need the new id. Log entries and events wait until the transaction has succeeded.
base::Result<std::uint64_t> Server::AddContract(const request::AddContractRequestParams& p) const {
  const auto at = h_.now ? h_.now() : std::chrono::system_clock::now();
  // Null stands for an absent part from here on. The pointers look into p, which outlives the
  // call, so nothing is copied or owned.
  const lib::procedure::ApprovalEntity* procedure = p.Procedure ? &*p.Procedure : nullptr;
  const lib::procedure::Proposal* proposal = p.Proposal ? &*p.Proposal : nullptr;
  const lib::procedure::Lot* lot = p.Lot ? &*p.Lot : nullptr;
  // Filled inside the transaction and used after it, by the event and by the second log entry;
  // hence both are declared outside the lambda.
  lc::Contract built;
  std::string copied;
  auto added = Db().Transaction([&](db::Conn& tx) -> base::Result<std::uint64_t> {
    // The type is read afresh in the user's organisation; the sent one only names it.
    auto type = lib::sql::One<lc::Template>(
        tx.Exec("SELECT template_id, template_name, description, is_deleted, meta_info::text AS meta_info"
                " FROM configurator.contract_templates WHERE template_id = $1 AND organization_id = $2"
                " AND NOT is_deleted",
                db::Args(p.Template->TemplateID, p.User.OrganizationID)));
    // A type that is unknown, deleted or of another organisation stops the creation before
    // anything is written.
    if (!type) return std::unexpected(type.error());
    if (auto read = type->Unmarshal(); !read) return std::unexpected(read.error());
    built = lc::CreateContract(*type, p.User, p.Parent, p.Number, p.ContractObject, procedure, proposal, lot, at);
    // Store may change the record it is given, so it gets a copy and built goes to the event as
    // CreateContract made it. Store hands the new id back as its result, and the event carries it
    // in ObjectId.
    lc::Contract stored = built;
    auto id = Store(tx, stored);
    if (!id) return id;
    if (proposal != nullptr || lot != nullptr) {
      // With both a proposal and a lot given, the proposal wins and only its specification is
      // copied; the lot still serves for the links and the event below.
      const bool from_proposal = proposal != nullptr;
      auto copy = tx.Exec(from_proposal ? "SELECT specification.proposal_to_contract_copy($1, $2, $3, $4)"
                                        : "SELECT specification.lot_to_contract_copy($1, $2, $3, $4)",
                          db::Args(from_proposal ? proposal->ID : lot->ID, *id, p.User.OrganizationID, p.User.UserID));
      if (!copy) return std::unexpected(lib::sql::Error(copy.error()));
      // Remembered, not logged, at this point: a later step can still fail the transaction, and
      // then nothing was copied.
      copied = from_proposal ? "Скопирована спецификация из заявки участника" : "Скопирована спецификация из лота";
    }
    // The procedure's own id comes first, then the lot's. Procedure 9 with a lot of procedure 12
    // gives 9; a procedure with id 0 and the same lot gives 12; a proposal alone gives 0 and no
    // link.
    const std::uint64_t procedure_id = procedure != nullptr && procedure->ProcId != 0 ? procedure->ProcId
                                       : lot != nullptr                               ? lot->ProcId
                                                                                      : 0;
    if (procedure_id != 0) {
      // A link that is already there is fine; without ON CONFLICT the duplicate would fail the
      // whole transaction. left_type is not named, so the column's default applies, unlike in the
      // lot's link below.
      auto linked =
          tx.Exec("INSERT INTO refs.\"procedure/contract\" (left_id, right_id) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                  db::Args(procedure_id, *id));
      if (!linked) return std::unexpected(lib::sql::Error(linked.error()));
    }
    // The reporting copy finds a contract's lot by this link.
    if (lot != nullptr && lot->ID != 0) {
      auto linked = tx.Exec(
          "INSERT INTO refs.\"procedure/contract\" (left_type, left_id, right_id) VALUES ('procedure_lot', $1, $2)"
          " ON CONFLICT DO NOTHING",
          db::Args(lot->ID, *id));
      if (!linked) return std::unexpected(lib::sql::Error(linked.error()));
    }
    return id;
  });
  if (!added) {
    logger::Print("contract add error " + added.error().Text());
    return added;
  }
  // Only now is the contract committed, so neither the log nor a listener hears of one that was
  // rolled back.
  Log(p.User, "create", *added, "Создан новый договор", {"Карточка"});
  Fire({.Object = std::string(kObject), .ObjectId = *added, .BusinessEvent = "document_created", .EventData = Data({})},
       p.User);
  if (!copied.empty()) Log(p.User, "create", *added, copied, {"Спецификация"});
  // Depends on the lot, not on the proposal: a lot alone fires the event with a null proposal, and
  // a proposal alone does not fire it.
  if (lot != nullptr) {
    // The records are marshalled to text and parsed again so that they sit in the event data as
    // json objects and not as quoted strings.
    Fire({.Object = std::string(kObject),
          .ObjectId = *added,
          .BusinessEvent = "contract_created_by_proposal",
          .EventData = Data({{"proposal", proposal != nullptr ? nlohmann::json::parse(record::MarshalString(*proposal))
                                                              : nlohmann::json(nullptr)},
                             {"contract", nlohmann::json::parse(record::MarshalString(built))},
                             {"lot_id", lot->ID}})},
         p.User);
  }
  return *added;
}

// Puts the caller's meta on the stored row and writes it back. Ids, owner and parents come from
// the row just read, so values sent for them have no effect.
base::Result<NoResult> Server::SaveContract(const request::SaveContractRequest& p) const {
  auto saved = Db().Transaction([&](db::Conn& tx) -> base::Result<NoResult> {
    // The lock spans the read and the write. Without it a move committed between the two would be
    // overwritten with the state read before it.
    auto stored = Read(tx, p.Contract->ContractId, p.User.OrganizationID, p.User.UserID, true);
    if (!stored) return std::unexpected(stored.error());
    lc::Contract kept = *stored;
    // The decoded copy is needed just for its current state. A stored meta that cannot be decoded
    // stops the save, because the state to keep would be unknown.
    if (auto read = kept.Unmarshal(); !read) return std::unexpected(read.error());
    // Only the meta comes from the caller; the state is the stored one, so a card opened
    // before a move cannot undo it.
    lc::Contract c = *stored;
    c.MetaInfo = p.Contract->MetaInfo;
    // If the row has moved to "signed" while the caller's card still says "draft", "signed" is
    // saved. If the stored meta has no state, a state sent by the caller is dropped as well.
    c.MetaInfo.CurrentState = kept.MetaInfo.CurrentState;
    if (auto s = Store(tx, c); !s) return std::unexpected(s.error());
    return NoResult{};
  });
  if (!saved) logger::Print("contract save error " + saved.error().Text());
  return saved;
}

// A plain read without a lock. The contract goes back as Read gives it, and Unmarshal is not
// called on it here.
base::Result<lc::Contract> Server::GetContract(const request::GetContract& p) const {
  auto conn = Db().Acquire();
  if (!conn) return std::unexpected(lib::sql::Error(conn.error()));
  auto c = Read(*conn, p.ContractID, p.OrganizationID, p.UserID, false);
  if (!c) logger::Print(fmt::format("Contracts.GetContract error {} {} {}", c.error().Text(), p.ContractID, p.UserID));
  return c;
}

// Keeps the contract's row and marks it deleted, but really removes its rights and its procedure
// links, all in one transaction.
base::Result<NoResult> Server::DelContract(const request::GetContract& p) const {
  auto deleted = Db().Transaction([&](db::Conn& tx) -> base::Result<NoResult> {
    // This read is what holds the deletion to the organisation: the statements below go by the
    // contract's id alone, so they must not run when it fails.
    auto c = Read(tx, p.ContractID, p.OrganizationID, p.UserID, true);
    if (!c) return std::unexpected(c.error());
    for (std::string_view sql :
         {"UPDATE contracts.contracts SET is_deleted = true WHERE contracts_id = $1",
          "DELETE FROM contracts.contract_rights WHERE item_id = $1",
          "DELETE FROM refs.\"procedure/contract\" WHERE right_type = 'contract' AND right_id = $1"}) {
      // Each statement takes the id as its single parameter. The first failure leaves the loop and
      // the transaction with an error, so the later statements do not run.
      if (auto done = tx.Exec(sql, db::Args(p.ContractID)); !done) {
        logger::Print("contract delete error " + done.error().Text());
        return std::unexpected(lib::sql::Error(done.error()));
      }
    }
    return NoResult{};
  });
  return deleted;
}

// Moves a contract to another state: locks and reads the row, lets MoveState decide, stores the
// result, then logs and announces the change. Refusals by MoveState and by the stored function are
// logged for the user as well as returned.
base::Result<request::FSMResponse> Server::FSM(const request::ContractFSMRequest& p) const {
  // Kept outside the lambda because the log entry and the event compare the two states after the
  // commit.
  lc::ContractState before, now;
  auto moved = Db().Transaction([&](db::Conn& tx) -> base::Result<NoResult> {
    // The row stays locked to the commit: of two moves at once the second sees the first's state.
    auto c = Read(tx, p.ContractId, p.User.OrganizationID, p.User.UserID, true);
    if (!c) return std::unexpected(c.error());
    (void)c->Unmarshal();  // a broken meta moves from no state and is refused below
    // Must be copied before MoveState, which changes the contract in place. A contract without a
    // state counts as having an empty one, so its title and alias are empty in the log and the
    // event.
    before = c->MetaInfo.CurrentState.value_or(lc::ContractState{});
    if (auto m = c->MoveState(p.Action, p.User, *p.E, h_.guards); !m) {
      // Having nothing to do is returned to the caller like other refusals, but leaves no entry in
      // the contract's log.
      if (m.error().Text() != lc::kNothingToDo)
        Log(p.User, "errors", p.ContractId,
            fmt::format("Неудачная попытка изменения статуса договора: {}", WithoutCanceled(m.error().Text())),
            {"СменаСтадий", "Карточка"});
      return std::unexpected(m.error());
    }
    // Taken before the store because the refusal below names this state, the one the contract
    // would have entered.
    now = c->MetaInfo.CurrentState.value_or(lc::ContractState{});
    if (auto s = Store(tx, *c); !s) {
      // The stored function refuses a move that would leave the contract to nobody.
      if (s.error().Text() != "WORKGROUP_EMPTY") return std::unexpected(s.error());
      // Other store errors have already gone back unchanged. This one is turned into a sentence
      // with the state's title, and the same words go to the log and to the caller as a conflict.
      const std::string reason = fmt::format(
          "в стадии «{}» тип договора не даёт прав ни одному пользователю; настройте права типа для этой стадии",
          now.Title);
      Log(p.User, "errors", p.ContractId, fmt::format("Неудачная попытка изменения статуса договора: {}", reason),
          {"СменаСтадий", "Карточка"});
      return base::Fail(base::Code::kConflict, reason);
    }
    return NoResult{};
  });
  // Refusals were logged inside the transaction, so the error is only passed on here; logging it
  // again would double the entry.
  if (!moved) return std::unexpected(moved.error());
  // The log shows the titles of the states, for people to read, while the event below carries
  // their aliases.
  Log(p.User, "action", p.ContractId, "Изменение статуса договора", {"СменаСтадий", "Карточка"},
      {{.Label = "Статус договора", .CurrentValue = now.Title, .LastValue = before.Title}});
  Fire({.Object = std::string(kObject),
        .ObjectId = p.ContractId,
        .BusinessEvent = "document_changed_state",
        .EventData = Data({{"prevState", before.Alias}, {"newState", now.Alias}})},
       p.User);
  return request::FSMResponse{};
}

base::Result<std::vector<lc::ContractsTree>> Server::GetContractTree(const request::GetContractTree& p) const {
  // Expanding a node: its direct children only, with has_children telling whether each can be
  // expanded in turn. ContractID plays no part in this query.
  if (p.NodeID != 0)
    return lib::sql::All<lc::ContractsTree>(
        Db().Exec("SELECT C.contracts_id AS id, C.pid, C.contract_number,"
                  " EXISTS (SELECT 1 FROM contracts.contracts K WHERE K.pid = C.contracts_id AND K.pid <> 0)"
                  " AS has_children FROM contracts.contracts C WHERE C.pid = $1 AND C.pid <> 0"
                  " AND C.organization_id = $2",
                  db::Args(p.NodeID, p.OrganizationID)));
  // The opening view joins three sets. For contract 12 with parents "0.3.8", up is 0, 3 and 8: the
  // first set gives root 3, the second the children of 3 and of 8, so 8 and 12 with their
  // siblings. A root contract has no ancestor to be found through, so the third set adds it. Roots
  // from the first set say has_children false, though their children are in the same answer.
  return lib::sql::All<lc::ContractsTree>(Db().Exec(
      "WITH me AS (SELECT * FROM contracts.contracts WHERE contracts_id = $1 AND organization_id = $2),"
      " up AS (SELECT a::bigint AS id FROM me, unnest(string_to_array(me.parents, '.')) a)"
      " SELECT C.contracts_id AS id, 0::bigint AS pid, C.contract_number, false AS has_children"
      "   FROM contracts.contracts C WHERE C.pid = 0 AND C.organization_id = $2 AND C.contracts_id IN"
      "   (SELECT id FROM up)"
      " UNION"
      " SELECT C.contracts_id, C.pid, C.contract_number,"
      "   EXISTS (SELECT 1 FROM contracts.contracts K WHERE K.pid = C.contracts_id AND K.pid <> 0)"
      "   FROM (SELECT DISTINCT id FROM up WHERE id <> 0) U JOIN contracts.contracts C ON C.pid = U.id AND C.pid <> 0"
      "   WHERE C.organization_id = $2"
      " UNION"
      " SELECT me.contracts_id, 0::bigint, me.contract_number,"
      "   EXISTS (SELECT 1 FROM contracts.contracts K WHERE K.pid = me.contracts_id AND K.pid <> 0)"
      "   FROM me WHERE me.pid = 0",
      db::Args(p.ContractID, p.OrganizationID)));
}

base::Result<std::vector<lc::Option>> Server::ListContractsOptions(const request::GetElementOptions& p) const {
  // The value is the path a child of the contract would have: 12 with parents "0.3" gives
  // "0.3.12", the form AddContract takes as Parent. Matching ignores case, an empty query skips
  // the filter, and at most 100 rows come back.
  return lib::sql::All<lc::Option>(
      Db().Exec("SELECT parents || '.' || contracts_id AS contracts_id, contract_number AS label"
                " FROM contracts.contracts WHERE organization_id = $1 AND NOT is_deleted"
                " AND ($2 = '' OR lower(contract_number) LIKE lower($3)) LIMIT 100",
                db::Args(p.OrganizationID, p.Query, NumberPattern(p.Query))));
}

// Clears the contract's approval state and announces it. The organisation is found as in Read: the
// given one, or the user's own when it is 0.
base::Result<NoResult> Server::Unblock(const request::GetContract& p) const {
  auto done = lib::sql::Changed(
      Db().Exec("UPDATE contracts.contracts SET current_approval_state = '' WHERE contracts_id = $1 AND"
                " organization_id = coalesce(nullif($2::bigint, 0),"
                " (SELECT organization_id FROM passport.users WHERE user_id = $3::bigint))",
                db::Args(p.ContractID, p.OrganizationID, p.UserID)));
  // A failed update returns before the event, so listeners are not told of a removal that did not
  // happen.
  if (!done) {
    logger::Print("Contracts.Unblock " + done.error().Text());
    return done;
  }
  // The user sent with the request is preferred; otherwise one with just the two ids signs the
  // event.
  Fire({.Object = std::string(kObject),
        .ObjectId = p.ContractID,
        .BusinessEvent = "approval_removed_contract",
        .EventData = Data({})},
       p.User.value_or(lib::auth::User{.UserID = p.UserID, .OrganizationID = p.OrganizationID}));
  return done;
}

// Copies a type's current forms into its contracts, batch by batch, and returns the contracts
// touched. Earlier batches stay committed when a later one fails, and the caller then gets only
// the error. Running it again is harmless to those, as the same forms are written over themselves.
base::Result<std::vector<lc::Contract>> Server::UpdateForms(const request::UpdateContractForms& p) const {
  const lib::auth::User& user = *p.User;
  // Unlike in AddContract a deleted type is accepted, so contracts that already have it can still
  // get its forms.
  auto type = lib::sql::One<lc::Template>(
      Db().Exec("SELECT template_id, template_name, description, is_deleted, meta_info::text AS meta_info"
                " FROM configurator.contract_templates WHERE template_id = $1 AND organization_id = $2",
                db::Args(p.TemplateID, user.OrganizationID)));
  if (!type) return std::unexpected(type.error());
  if (auto read = type->Unmarshal(); !read) return std::unexpected(read.error());
  // The four form maps replace the stored ones in place: the rest of each meta (values, state)
  // is never decoded, and a contract's own "r" is never read anyway.
  const nlohmann::json forms = {
      {"f", nlohmann::json::parse(record::MarshalString(type->MetaInfo.Form.value_or(lc::DFS{})))},
      {"sf", nlohmann::json::parse(record::MarshalString(type->MetaInfo.ShipmentsForm.value_or(lc::DFS{})))},
      {"pf", nlohmann::json::parse(record::MarshalString(type->MetaInfo.PaymentsForm.value_or(lc::DFS{})))},
      {"cdf", nlohmann::json::parse(record::MarshalString(type->MetaInfo.ClDocsForm.value_or(lc::DFS{})))},
      {"r", nlohmann::json::array()}};
  // The jsonb || operator replaces whole top-level keys and keeps the rest: {"f": old, "x": 1}
  // with {"f": new} gives {"f": new, "x": 1}. A form the type lacks is sent as an empty one, so
  // the contract's old form does not survive. The text is built once and sent with each batch.
  const std::string patch = forms.dump();
  // Batches in id order, each in a transaction of its own; the answer carries no metas.
  std::vector<lc::Contract> out;
  // The highest id handled so far. Each batch asks for ids above it, so a contract is not taken
  // twice and no offset has to be counted.
  std::uint64_t after = 0;
  while (true) {
    // Filled only by a batch that got through, and read after its commit for the log and the
    // answer.
    std::vector<lc::Contract> saved;
    auto batch = Db().Transaction([&](db::Conn& tx) -> base::Result<NoResult> {
      // The inner select picks and locks the next ids, and the update touches just those rows. The
      // empty meta and rights in RETURNING fill the record's columns without sending the real
      // ones.
      auto rows = lib::sql::All<lc::Contract>(tx.Exec(
          "WITH B AS (SELECT contracts_id FROM contracts.contracts WHERE template_id = $1 AND organization_id = $2"
          "   AND contracts_id > $3 ORDER BY contracts_id LIMIT $4 FOR UPDATE)"
          " UPDATE contracts.contracts C SET meta_info = C.meta_info || $5::jsonb FROM B"
          " WHERE C.contracts_id = B.contracts_id"
          " RETURNING C.contracts_id, C.template_id, C.user_id, C.organization_id, C.subdivision_id, C.parents,"
          " '' AS meta_info, C.is_deleted, '[]' AS current_rights, C.current_approval_state",
          db::Args(p.TemplateID, user.OrganizationID, after, static_cast<std::uint64_t>(kFormsBatch), patch)));
      if (!rows) return std::unexpected(rows.error());
      // Nothing left: saved stays empty, and the size test at the end of the loop then stops it.
      if (rows->empty()) return NoResult{};
      // Builds a PostgreSQL array literal such as "{3,5,9}". The length is 1 only while the text
      // is the bare brace, so the first id gets no comma before it.
      std::string ids = "{";
      for (const lc::Contract& c : *rows) ids += (ids.size() > 1 ? "," : "") + std::to_string(c.ContractId);
      ids += "}";
      // The type's rights may have changed with its forms.
      auto rights = tx.Exec("SELECT count(contracts.refresh_rights(id)) FROM unnest($1::bigint[]) id", db::Args(ids));
      // The refresh ran in the batch's transaction, so forms and rights change together or not at
      // all. The count makes the function run for each id while a single row comes back.
      if (!rights) return std::unexpected(lib::sql::Error(rights.error()));
      saved = std::move(*rows);
      return NoResult{};
    });
    if (!batch) {
      logger::Print("contract forms update error " + batch.error().Text());
      return std::unexpected(batch.error());
    }
    // RETURNING promises no order, but after must end as the highest id. With rows coming as 9, 5
    // it would end at 5 and the next batch would take 9 again.
    std::sort(saved.begin(), saved.end(),
              [](const lc::Contract& a, const lc::Contract& b) { return a.ContractId < b.ContractId; });
    for (lc::Contract& c : saved) {
      Log(user, "update", c.ContractId, "Обновлены формы договора", {"Форма"});
      after = c.ContractId;
      out.push_back(std::move(c));
    }
    // A short batch was the last one. When the total is an exact multiple of the batch size, one
    // more round finds nothing and ends here. Moving the contracts out above does not change the
    // size of saved.
    if (saved.size() < kFormsBatch) break;
  }
  return out;
}

// Stages.

base::Result<std::uint64_t> Server::AddStage(const Schedule& s, const request::SaveShipmentRequest& p) const {
  // Encoded before the database is touched, so a meta that fails to encode leaves no trace there.
  auto meta = MetaJson(p.FF->MetaInfo);
  if (!meta) return std::unexpected(meta.error());
  // The table's name goes in as an ordinary value because the stored function does the insert. It
  // also receives the organisation and the stage limit; neither is tested on this side.
  auto added = lib::sql::One(Db().Exec("SELECT contracts.add_stage($1, $2, $3, $4, $5, $6, $7) AS id",
                                       db::Args(s.table, p.FF->ContractID, p.User.OrganizationID, p.FF->Ord, *meta,
                                                p.FF->Number, static_cast<std::uint64_t>(h_.stages_limit))));
  if (!added) {
    logger::Print("contract stage add error " + added.error().Text());
    return std::unexpected(lib::sql::Error(added.error()));
  }
  return std::stoull(added->Text("id"));
}

// Writes a stage's order, number and meta in place, then announces the new values. The join to the
// contract limits it to stages of the user's organisation.
base::Result<NoResult> Server::EditStage(const Schedule& s, const request::SaveShipmentRequest& p) const {
  auto meta = MetaJson(p.FF->MetaInfo);
  if (!meta) return std::unexpected(meta.error());
  // A table name cannot be a query parameter, so it is formatted into the text. It comes from the
  // constants of this source, and must never be taken from a request.
  auto row = lib::sql::One(
      Db().Exec(fmt::format("UPDATE contracts.{0} S SET ord = $1, \"number\" = $2, meta_info = $3::jsonb"
                            " FROM contracts.contracts C WHERE S.id = $4 AND C.contracts_id = S.contracts_id"
                            " AND C.organization_id = $5 RETURNING S.contracts_id",
                            s.table),
                db::Args(p.FF->Ord, p.FF->Number, *meta, p.FF->ID, p.User.OrganizationID)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  // The event's name is made from the object, such as contract_payments_data_changed. The
  // contract's id is the one the row returned, not the one the caller sent.
  Fire({.Object = std::string(s.object),
        .ObjectId = p.FF->ID,
        .BusinessEvent = fmt::format("{}_data_changed", s.object),
        .EventData = Data({{"values", nlohmann::json::parse(record::MarshalString(p.FF->MetaInfo.FormValues))},
                           {"contract_id", std::stoull(row->Text("contracts_id"))}})},
       p.User);
  return NoResult{};
}

// Marks the stage deleted and keeps its row, so documents linked to it can still show its title
// and flag.
base::Result<NoResult> Server::DelStage(const Schedule& s, const request::GetFulfilmentRequest& p) const {
  auto row = lib::sql::One(
      Db().Exec(fmt::format("UPDATE contracts.{0} S SET is_deleted = true FROM contracts.contracts C"
                            " WHERE S.id = $1 AND C.contracts_id = S.contracts_id AND C.organization_id = $2"
                            " RETURNING S.contracts_id",
                            s.table),
                db::Args(p.ID, p.User.OrganizationID)));
  if (!row) {
    logger::Print("contract stage delete error " + row.error().Text());
    return std::unexpected(lib::sql::Error(row.error()));
  }
  Fire({.Object = std::string(s.object),
        .ObjectId = p.ID,
        .BusinessEvent = fmt::format("{}_deleted", s.object),
        .EventData = Data({{"contract_id", std::stoull(row->Text("contracts_id"))}})},
       p.User);
  return NoResult{};
}

// Lists a contract's stages that are not deleted, in their set order, with number and id breaking
// ties so the order stays the same between calls.
base::Result<std::vector<lc::Fulfilment>> Server::ListStages(const Schedule& s,
                                                             const request::ListFulfilmentsRequest& p) const {
  // The Schedule's table name serves twice: as the table and as the object key of the document
  // counters. A stage without a counter row gets 0 through the outer join.
  return lib::sql::All<lc::Fulfilment>(
      Db().Exec(fmt::format("SELECT S.id, S.contracts_id, S.ord, S.\"number\", S.meta_info::text AS meta_info,"
                            " coalesce(K.counter_value, 0) AS cl_docs_count, S.is_deleted"
                            " FROM contracts.{0} S JOIN contracts.contracts C ON C.contracts_id = S.contracts_id"
                            " LEFT JOIN contracts.cl_docs_counts K ON K.object = '{0}' AND K.object_id = S.id"
                            " AND K.contracts_id = S.contracts_id"
                            " WHERE S.contracts_id = $1 AND C.organization_id = $2 AND NOT S.is_deleted"
                            " ORDER BY S.ord, S.\"number\", S.id",
                            s.table),
                db::Args(p.ContactID, p.User.OrganizationID)));
}

// Reads one stage, deleted or not. The document count here is a constant 0 that fills the record's
// column; the real count comes with ListStages.
base::Result<lc::Fulfilment> Server::GetStage(const Schedule& s, const request::GetFulfilmentRequest& p) const {
  return lib::sql::One<lc::Fulfilment>(
      Db().Exec(fmt::format("SELECT S.id, S.contracts_id, S.ord, S.\"number\", S.meta_info::text AS meta_info,"
                            " 0 AS cl_docs_count, S.is_deleted FROM contracts.{0} S"
                            " JOIN contracts.contracts C ON C.contracts_id = S.contracts_id"
                            " WHERE S.id = $1 AND C.organization_id = $2",
                            s.table),
                db::Args(p.ID, p.User.OrganizationID)));
}

namespace {
// These are table names, but also the object names that the counters and the document references
// use. Documents compares with the same words in its query, so they have to change together.
constexpr std::string_view kPayments = "payments";
constexpr std::string_view kShipments = "shipments";
}  // namespace

// This method and the payment and shipment methods after it only choose the Schedule, the table
// with the object name for events. A change to the shared stage methods therefore affects both
// kinds.
base::Result<std::uint64_t> Server::AddPayment(const request::SaveShipmentRequest& p) const {
  return AddStage({kPayments, "contract_payments"}, p);
}
base::Result<NoResult> Server::EditPayment(const request::SaveShipmentRequest& p) const {
  return EditStage({kPayments, "contract_payments"}, p);
}
base::Result<NoResult> Server::DelPayment(const request::GetFulfilmentRequest& p) const {
  return DelStage({kPayments, "contract_payments"}, p);
}
base::Result<std::vector<lc::Fulfilment>> Server::ListPayments(const request::ListFulfilmentsRequest& p) const {
  return ListStages({kPayments, "contract_payments"}, p);
}
base::Result<lc::Fulfilment> Server::GetPayment(const request::GetFulfilmentRequest& p) const {
  return GetStage({kPayments, "contract_payments"}, p);
}
base::Result<std::uint64_t> Server::AddShipment(const request::SaveShipmentRequest& p) const {
  return AddStage({kShipments, "contract_shipments"}, p);
}
base::Result<NoResult> Server::EditShipment(const request::SaveShipmentRequest& p) const {
  return EditStage({kShipments, "contract_shipments"}, p);
}
base::Result<NoResult> Server::DelShipment(const request::GetFulfilmentRequest& p) const {
  return DelStage({kShipments, "contract_shipments"}, p);
}
base::Result<std::vector<lc::Fulfilment>> Server::ListShipments(const request::ListFulfilmentsRequest& p) const {
  return ListStages({kShipments, "contract_shipments"}, p);
}
base::Result<lc::Fulfilment> Server::GetShipment(const request::GetFulfilmentRequest& p) const {
  return GetStage({kShipments, "contract_shipments"}, p);
}

// Closing documents.

base::Result<std::uint64_t> Server::AddClDoc(const request::SaveClDocRequest& p) const {
  auto meta = MetaJson(p.FF->MetaInfo);
  if (!meta) return std::unexpected(meta.error());
  // The document is stored together with the stage it belongs to, named by Entity and EntityID.
  // The organisation and the limit go to the stored function, as for stages.
  auto added =
      lib::sql::One(Db().Exec("SELECT contracts.add_cl_docs($1, $2, $3, $4, $5, $6, $7, $8) AS id",
                              db::Args(p.FF->ContractID, p.FF->Ord, *meta, p.FF->Number, p.FF->Entity, p.FF->EntityID,
                                       p.User.OrganizationID, static_cast<std::uint64_t>(h_.stages_limit))));
  if (!added) {
    logger::Print("contract closing document add error " + added.error().Text());
    return std::unexpected(lib::sql::Error(added.error()));
  }
  const std::uint64_t id = std::stoull(added->Text("id"));
  // Fired once the id is known. The contract's id is the caller's here, as the function answers
  // only with the new document's id.
  Fire({.Object = std::string(kFulfilment),
        .ObjectId = id,
        .BusinessEvent = "contract_fulfilment_step_added",
        .EventData = Data({{"contract_id", p.FF->ContractID}})},
       p.User);
  return id;
}

// Changes order, number and meta only; the link to a stage and the final flag stay as they are. No
// event is fired.
base::Result<NoResult> Server::EditClDoc(const request::SaveClDocRequest& p) const {
  auto meta = MetaJson(p.FF->MetaInfo);
  if (!meta) return std::unexpected(meta.error());
  return lib::sql::Changed(
      Db().Exec("UPDATE contracts.cl_docs D SET ord = $1, \"number\" = $2, meta_info = $3::jsonb"
                " FROM contracts.contracts C WHERE D.id = $4 AND C.contracts_id = D.contracts_id"
                " AND C.organization_id = $5",
                db::Args(p.FF->Ord, p.FF->Number, *meta, p.FF->ID, p.User.OrganizationID)));
}

// Has three outcomes: deleted now, which is announced; deleted before, which succeeds quietly; and
// unknown to the organisation, which is an error. Repeating a deletion is therefore harmless and
// does not announce it twice.
base::Result<NoResult> Server::DelClDoc(const request::GetFulfilmentRequest& p) const {
  // One statement both deletes and asks whether the document exists in the organisation. The
  // second question ignores is_deleted, which is what tells an earlier deletion from an unknown
  // id.
  auto row =
      lib::sql::One(Db().Exec("SELECT contracts.delete_cl_doc($1, $2) AS contracts_id, EXISTS (SELECT 1 FROM"
                              " contracts.cl_docs D JOIN contracts.contracts C ON C.contracts_id = D.contracts_id"
                              " WHERE D.id = $1 AND C.organization_id = $2) AS known",
                              db::Args(p.ID, p.User.OrganizationID)));
  if (!row) {
    logger::Print("contract closing document delete error " + row.error().Text());
    return std::unexpected(lib::sql::Error(row.error()));
  }
  // Null means the function deleted nothing, and the text "t" is how PostgreSQL writes true.
  if (row->IsNull("contracts_id")) {
    // Deleted before: nothing changes, nothing is announced.
    if (row->Text("known") == "t") return NoResult{};
    // A document of another organisation ends here too, so the answer does not reveal that it
    // exists.
    return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  }
  Fire({.Object = std::string(kFulfilment),
        .ObjectId = p.ID,
        .BusinessEvent = "contract_fulfilment_deleted",
        .EventData = Data({{"contract_id", std::stoull(row->Text("contracts_id"))}})},
       p.User);
  return NoResult{};
}

// Serves both document lists; an empty entity switches the stage filter off. The query makes one
// row for each link of a document to a stage and gathers them back into one row per document, with
// the links as a json array.
base::Result<std::vector<lc::ClDocs>> Server::Documents(const lib::auth::User& user, std::uint64_t contract_id,
                                                        std::string_view entity, std::uint64_t entity_id) const {
  // The stage filter works before the gathering: a document linked to payment 4 and shipment 7,
  // asked for by payment 4, lists only payment 4 among its links. A link whose stage row is not
  // found stays, with an empty title.
  auto rows = Db().Exec(
      "SELECT D.id, D.contracts_id, D.ord, D.\"number\", D.meta_info::text AS meta_info, D.is_final,"
      " D.eis_integration_status, D.eis_integration_dt, D.eis_url, D.is_deleted,"
      " to_char(D.eis_integration_dt, 'DD.MM.YYYY HH24:MI:SS') AS eis_date,"
      " jsonb_agg(jsonb_build_object('id', R.object_id,"
      "   'title', coalesce(S.meta_info #>> '{form_values,step_number,v}', ''),"
      "   'is_deleted', coalesce(S.is_deleted, false), 'sm', R.object) ORDER BY R.object, R.object_id)::text"
      "   AS linked_fulfilments"
      " FROM contracts.cl_docs D JOIN contracts.contracts C ON C.contracts_id = D.contracts_id"
      " CROSS JOIN LATERAL contracts.get_cl_docs_refs(D.id) R"
      " LEFT JOIN LATERAL (SELECT P.meta_info, P.is_deleted FROM contracts.payments P"
      "   WHERE R.object = 'payments' AND P.id = R.object_id"
      "   UNION ALL SELECT H.meta_info, H.is_deleted FROM contracts.shipments H"
      "   WHERE R.object = 'shipments' AND H.id = R.object_id) S ON true"
      " WHERE D.contracts_id = $1 AND C.organization_id = $2 AND NOT D.is_deleted"
      " AND ($3 = '' OR (R.object = $3 AND R.object_id = $4))"
      " GROUP BY D.id ORDER BY D.ord, D.\"number\", D.id",
      db::Args(contract_id, user.OrganizationID, entity, entity_id));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  auto docs = lib::sql::All<lc::ClDocs>(*rows);
  if (!docs) return docs;
  const auto& labels = bridge_messages::response::ReadableStates();
  // The documents were scanned from these same rows in order, so one index keeps each row beside
  // its document.
  std::size_t i = 0;
  for (const db::Row& row : *rows) {
    lc::ClDocs& d = (*docs)[i++];
    // A status without a label is not an error: the state text stays empty and the number is still
    // returned, so the caller can tell which status it was.
    const auto label = labels.find(static_cast<std::int64_t>(d.Eis_integration_status));
    d.EisReadable = {.Date = row.Text("eis_date"),
                     .State = label == labels.end() ? std::string() : label->second,
                     .StateId = d.Eis_integration_status};
  }
  return docs;
}

// The empty entity makes the first half of the filter true, and the entity id of 0 is then not
// looked at.
base::Result<std::vector<lc::ClDocs>> Server::ListClDocs(const request::ListFulfilmentsRequest& p) const {
  return Documents(p.User, p.ContactID, "", 0);
}

base::Result<std::vector<lc::ClDocs>> Server::ListClDocsByEntity(
    const request::ListFulfilmentsByEntityRequest& p) const {
  return Documents(p.User, p.ContactID, p.Entity, p.EntityId);
}

// Reads one document by id, deleted or not, with its readable status but without its linked
// stages, which only the lists gather.
base::Result<lc::ClDocs> Server::GetClDoc(const request::GetFulfilmentRequest& p) const {
  auto rows = Db().Exec(
      "SELECT D.id, D.contracts_id, D.ord, D.\"number\", D.meta_info::text AS meta_info, D.is_final,"
      " D.eis_integration_status, D.eis_integration_dt, D.eis_url, D.is_deleted,"
      " to_char(D.eis_integration_dt, 'DD.MM.YYYY HH24:MI:SS') AS eis_date"
      " FROM contracts.cl_docs D JOIN contracts.contracts C ON C.contracts_id = D.contracts_id"
      " WHERE D.id = $1 AND C.organization_id = $2",
      db::Args(p.ID, p.User.OrganizationID));
  // Takes the query's result with its possible error, so rows needs no test of its own. The test
  // of doc has to come before rows is opened further down.
  auto doc = lib::sql::One<lc::ClDocs>(rows);
  if (!doc) return doc;
  const auto& labels = bridge_messages::response::ReadableStates();
  const auto label = labels.find(static_cast<std::int64_t>(doc->Eis_integration_status));
  // The formatted date is a column of the query and not part of the scanned record, so it is read
  // from the row by name.
  doc->EisReadable = {.Date = (*rows)[0].Text("eis_date"),
                      .State = label == labels.end() ? std::string() : label->second,
                      .StateId = doc->Eis_integration_status};
  return doc;
}

// Marks a document as the final one and announces the step as complete. A document that is deleted
// or of another organisation matches no row, so nothing is announced for it.
base::Result<NoResult> Server::LastClDoc(const request::GetFulfilmentRequest& p) const {
  // A deleted document cannot close the contract.
  auto row = lib::sql::One(
      Db().Exec("UPDATE contracts.cl_docs D SET is_final = true FROM contracts.contracts C"
                " WHERE D.id = $1 AND NOT D.is_deleted AND C.contracts_id = D.contracts_id AND C.organization_id = $2"
                " RETURNING D.contracts_id",
                db::Args(p.ID, p.User.OrganizationID)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  // The contract's id comes from the updated row, since the request carries only the document's.
  Fire({.Object = std::string(kFulfilment),
        .ObjectId = p.ID,
        .BusinessEvent = "contract_fulfilment_step_complete",
        .EventData = Data({{"contract_id", std::stoull(row->Text("contracts_id"))}})},
       p.User);
  return NoResult{};
}

// Ties each api method to the member that answers it. A method added to the api is not served by
// this class until it has its line here.
lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::AddContract>(*this, &Server::AddContract),
      Bind<api::SaveContract>(*this, &Server::SaveContract),
      Bind<api::GetContract>(*this, &Server::GetContract),
      Bind<api::DelContract>(*this, &Server::DelContract),
      Bind<api::FSM>(*this, &Server::FSM),
      Bind<api::GetContractTree>(*this, &Server::GetContractTree),
      Bind<api::ListContractsOptions>(*this, &Server::ListContractsOptions),
      Bind<api::Unblock>(*this, &Server::Unblock),
      Bind<api::UpdateForms>(*this, &Server::UpdateForms),
      Bind<api::AddPayment>(*this, &Server::AddPayment),
      Bind<api::EditPayment>(*this, &Server::EditPayment),
      Bind<api::DelPayment>(*this, &Server::DelPayment),
      Bind<api::ListPayments>(*this, &Server::ListPayments),
      Bind<api::GetPayment>(*this, &Server::GetPayment),
      Bind<api::AddShipment>(*this, &Server::AddShipment),
      Bind<api::EditShipment>(*this, &Server::EditShipment),
      Bind<api::DelShipment>(*this, &Server::DelShipment),
      Bind<api::ListShipments>(*this, &Server::ListShipments),
      Bind<api::GetShipment>(*this, &Server::GetShipment),
      Bind<api::AddClDoc>(*this, &Server::AddClDoc),
      Bind<api::EditClDoc>(*this, &Server::EditClDoc),
      Bind<api::DelClDoc>(*this, &Server::DelClDoc),
      Bind<api::ListClDocs>(*this, &Server::ListClDocs),
      Bind<api::ListClDocsByEntity>(*this, &Server::ListClDocsByEntity),
      Bind<api::GetClDoc>(*this, &Server::GetClDoc),
      Bind<api::LastClDoc>(*this, &Server::LastClDoc),
  };
}

void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  // The server lives on this function's stack, so it and its handles last only until Serve
  // returns.
  Server service(std::move(handles));
  services::Serve(service, listener, options);
}

}  // namespace services::contract
