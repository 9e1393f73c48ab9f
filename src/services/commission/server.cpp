/*
 * Keeps commission sessions in commissions.sessions and takes them from creation to their end or
 * cancellation. A session is created with a checklist, gets its commission from SaveSession and
 * its present members from SaveMembers, and may start once the checklist is ready. Changes to an
 * existing session run in a transaction that locks the row and checks the user's rights against
 * that fresh row and the procedure. The event and the log entry of a move follow after its commit.
 * Methods ties the handlers to the api, and InitServer serves them.
 */
#include "services/commission/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "services/serve.h"

namespace services::commission {

namespace {

using lib::commission::Session;

// Dates that are NULL read as now(), so a session without a start date shows the moment of the
// read. The AS names are needed because PostgreSQL would otherwise call each of those columns
// "coalesce". The JSON columns are cast to text for the row reader.
constexpr std::string_view kSessionColumns =
    "session_id, organization_id, subdivision_id, procedure_id, active, session_place,"
    " coalesce(session_date_start, now()) AS session_date_start, coalesce(session_date_till, now()) AS "
    "session_date_till,"
    " coalesce(session_date_end, now()) AS session_date_end, session_form, commission::text AS commission,"
    " checklist::text AS checklist, state, lots_working::text AS lots_working";

constexpr std::size_t kInactiveLimit = 1000;  // closed sessions one list gives at most
constexpr std::string_view kLogTag = "ЗаседанияКомиссий";

// The where text is pasted into the SQL, so it has to be a fixed clause with its values in args as
// $1, $2 and so on. Being last in the statement, it may also carry ORDER BY and LIMIT.
base::Result<std::vector<Session>> ReadSessions(db::Conn& conn, std::string_view where, const db::Params& args) {
  return lib::sql::All<Session>(
      conn.Exec(fmt::format("SELECT {} FROM commissions.sessions WHERE {}", kSessionColumns, where), args));
}

// A failure of a change: the database's text, the no-row text kept.
base::Error Failed(const base::Error& e) {
  // Recognised by its text, not by a code, the same way AddSession tells a missing session from a
  // failed lookup.
  if (e.Text() == lib::sql::kNoRows) return e;
  return lib::sql::Error(e);
}

}  // namespace

// Reads one session; a missing row is an error with the text kNoRows. The where clause may end in
// FOR UPDATE, which holds the row until the caller's transaction ends.
base::Result<Session> ReadSession(db::Conn& conn, std::string_view where, const db::Params& args) {
  auto rows = conn.Exec(fmt::format("SELECT {} FROM commissions.sessions WHERE {}", kSessionColumns, where), args);
  // Has to come before *rows is used: a failed query is expected to come out of One as an error.
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(row.error());
  Session s;
  if (auto read = lib::sql::Row(*row, *rows, s); !read) return std::unexpected(read.error());
  return s;
}

// Works the checklist out again from the stored row, not from the caller's copy. It therefore has
// to run after the commission is written, and on the same connection, to see a change not yet
// committed.
base::Result<> UpdateCheckList(db::Conn& conn, std::uint64_t session_id) {
  auto s = ReadSession(conn, "session_id = $1", db::Args(session_id));
  if (!s) return std::unexpected(s.error());
  auto list = s->CheckList;
  // A shorter list, such as an empty one, is replaced by the standard items, as the lines below
  // write to indexes 0, 1 and 2.
  if (list.Items.size() < 3) list = lib::commission::CheckListItems();
  // An ID of 0 stands for no commission chosen. With commission 5 chosen but no quorum, the items
  // become complete, not complete, complete.
  const bool chosen = s->CommissionInstance.ID != 0;
  list.Items[0].Complete = chosen;
  list.Items[1].Complete = chosen && s->CommissionInstance.Quorum;
  // The agenda may stay empty: the item is complete without decisions too.
  list.Items[2].Complete = true;
  auto stored = conn.Exec("UPDATE commissions.sessions SET checklist = $2::jsonb WHERE session_id = $1",
                          db::Args(session_id, record::MarshalString(list)));
  if (!stored) return std::unexpected(lib::sql::Error(stored.error()));
  return {};
}

// A null back end gives kUnavailable. The object is fetched for this user, and HasAccess and
// CanActNow are then asked about it.
base::Result<lib::procedure::ApprovalEntity> Server::Procedure(const lib::auth::User& user, std::uint64_t id) const {
  if (!h_.procedures) return base::Fail(base::Code::kUnavailable, "the procedure back end is not available");
  return h_.procedures->GetObject(id, user.UserID);
}

// A procedure has at most one active session, which is guarded twice: by the lookup, and by the
// unique index for two requests that pass the lookup together. Both give the same conflict text.
base::Result<lib::rpc::NoResult> Server::AddSession(const request::SessionRequest& p) const {
  auto procedure = Procedure(p.User, p.ObjectId);
  if (!procedure) return std::unexpected(procedure.error());
  if (!procedure->HasAccess(lib::commission::kSessionStartRight))
    return base::Fail(base::Code::kForbidden, std::string(base::kForbidden));
  auto current = GetCurrentSession(p);
  // Creation goes on only if the lookup failed with exactly the no-row text. A session found, or a
  // lookup that failed in another way, gives the conflict.
  if (current || current.error().Text() != lib::sql::kNoRows)
    return base::Fail(base::Code::kConflict, std::string(kCannotCreate));
  // The index of active sessions refuses a second one made at the same time.
  auto added = Db().Exec(
      "INSERT INTO commissions.sessions (procedure_id, active, checklist, organization_id, subdivision_id)"
      " VALUES ($1, true, $2::jsonb, $3, $4)",
      db::Args(p.ObjectId, record::MarshalString(lib::commission::CheckListItems()), p.User.OrganizationID,
               p.User.SubdivisionID));
  if (!added && added.error().SqlState() == db::kUniqueViolation)
    return base::Fail(base::Code::kConflict, std::string(kCannotCreate));
  return lib::sql::Done(added);
}

// The organization is part of the condition, so a session of another organization looks missing
// rather than forbidden.
base::Result<Session> Server::GetSessionById(const request::SessionRequest& p) const {
  auto conn = Db().Acquire();
  if (!conn) return std::unexpected(conn.error());
  return ReadSession(*conn, "session_id = $1 AND organization_id = $2", db::Args(p.ObjectId, p.User.OrganizationID));
}

base::Result<Session> Server::GetCurrentSession(const request::SessionRequest& p) const {
  auto conn = Db().Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto s = ReadSession(*conn, "procedure_id = $1 AND active AND organization_id = $2",
                       db::Args(p.ObjectId, p.User.OrganizationID));
  // CommissionID is not among the columns read; it is taken from the stored commission.
  // GetSessionById does not fill it this way.
  if (s) s->CommissionID = s->CommissionInstance.ID;
  return s;
}

base::Result<std::vector<Session>> Server::GetInactiveSessions(const request::SessionRequest& p) const {
  auto conn = Db().Acquire();
  if (!conn) return std::unexpected(conn.error());
  // The order is applied before the limit, so the cap keeps the newest: of 1200 closed sessions
  // the 200 with the lowest ids are left out.
  return ReadSessions(*conn,
                      "procedure_id = $1 AND NOT active AND organization_id = $2 ORDER BY session_id DESC LIMIT $3",
                      db::Args(p.ObjectId, p.User.OrganizationID, kInactiveLimit));
}

// Stores the chosen commission as a snapshot with members freshly loaded from the configurator.
// Saving resets the per-session flags even when the commission stays the same, so SaveMembers has
// to follow it.
base::Result<lib::rpc::NoResult> Server::SaveSession(const request::SaveSessionRequest& p) const {
  const Session& in = p.Session;
  // PostgreSQL text cannot hold a zero byte. The limit counts bytes, not characters: Cyrillic
  // takes two bytes a letter in UTF-8, so 500 such letters still fit and 501 do not.
  if (in.SessionPlace.find('\0') != std::string::npos || in.SessionPlace.size() > 1000)
    return base::Fail(base::Code::kInvalid, "Invalid params: the session place");
  if (in.SessionForm > 2) return base::Fail(base::Code::kInvalid, "Invalid params: the session form");
  if (in.CommissionID == 0) return base::Fail(base::Code::kInvalid, "Invalid params: no commission chosen");
  if (!h_.configurator) return base::Fail(base::Code::kUnavailable, "the configurator is not available");
  auto done = Db().Transaction([&](db::Conn& tx) -> base::Result<lib::rpc::NoResult> {
    // The lock makes two saves of one session go one after the other, and the rights below are
    // checked on the very row that gets changed.
    auto s = ReadSession(tx, "session_id = $1 AND organization_id = $2 FOR UPDATE",
                         db::Args(in.SessionID, p.User.OrganizationID));
    if (!s) return std::unexpected(s.error());
    auto procedure = Procedure(p.User, s->ProcedureID);
    if (!procedure) return std::unexpected(procedure.error());
    // Both actions have to be allowed, and they are asked of the stored session, so nothing in the
    // session sent can influence the answer.
    if (!s->CanActNow(p.User, *procedure, lib::commission::kEditSession) ||
        !s->CanActNow(p.User, *procedure, lib::commission::kEditCommission))
      return base::Fail(base::Code::kForbidden, std::string(kCannotAct));
    auto members = h_.configurator->ListCommissionMembers(p.User, in.CommissionID);
    if (!members) return std::unexpected(members.error());
    auto commission = h_.configurator->GetCommission(p.User, in.CommissionID);
    if (!commission) return std::unexpected(commission.error());
    lib::commission::CommissionInstance instance{.ID = in.CommissionID, .Commission = *commission, .Members = *members};
    // Nobody is present, may veto or has the resolving vote until SaveMembers says so.
    for (auto& m : instance.Members) m.ActiveInSession = m.CanUseVeto = m.HasResolvingVote = false;
    // A zero date is stored as NULL, which later reads turn into now() through kSessionColumns.
    const auto date = [](const lib::sql::Date& d) {
      return d.IsZero() ? std::optional<std::string>() : std::optional<std::string>(d.Value());
    };
    auto stored = tx.Exec(
        "UPDATE commissions.sessions SET commission = $2::jsonb, session_date_start = $3::timestamptz,"
        " session_date_till = $4::timestamptz, session_place = $5, session_form = $6 WHERE session_id = $1",
        db::Args(s->SessionID, record::MarshalString(instance), date(in.DateStart), date(in.DateTill), in.SessionPlace,
                 in.SessionForm));
    if (!stored) return std::unexpected(lib::sql::Error(stored.error()));
    if (auto checked = UpdateCheckList(tx, s->SessionID); !checked) return std::unexpected(checked.error());
    return lib::rpc::NoResult{};
  });
  if (!done) return std::unexpected(Failed(done.error()));
  return *done;
}

base::Result<lib::rpc::NoResult> Server::SaveMembers(const request::SaveSessionRequest& p) const {
  auto done = Db().Transaction([&](db::Conn& tx) -> base::Result<lib::rpc::NoResult> {
    auto s = ReadSession(tx, "session_id = $1 AND organization_id = $2 FOR UPDATE",
                         db::Args(p.Session.SessionID, p.User.OrganizationID));
    if (!s) return std::unexpected(s.error());
    auto procedure = Procedure(p.User, s->ProcedureID);
    if (!procedure) return std::unexpected(procedure.error());
    if (!s->CanActNow(p.User, *procedure, lib::commission::kEditSession) ||
        !s->CanActNow(p.User, *procedure, lib::commission::kEditCommission))
      return base::Fail(base::Code::kForbidden, std::string(kCannotAct));
    // Only the per-session flags come from the request; the members as stored keep the rest.
    auto instance = s->CommissionInstance;
    // Matches by ID over the stored members, clearing the flags first. With 1, 2 and 3 stored and
    // active 2 and 9 sent, only 2 ends up present: 1 and 3 lose their flags and 9 is ignored. If
    // an ID is sent twice, the last entry wins.
    for (auto& m : instance.Members) {
      m.ActiveInSession = m.CanUseVeto = m.HasResolvingVote = false;
      for (const auto& sent : p.Session.CommissionInstance.Members) {
        if (sent.ID != m.ID) continue;
        m.ActiveInSession = sent.ActiveInSession;
        m.CanUseVeto = sent.CanUseVeto;
        m.HasResolvingVote = sent.HasResolvingVote;
      }
    }
    // Placed after the flags are merged and before the commission is stored, as UpdateCheckList
    // reads Quorum back from the stored row.
    if (auto quorum = lib::commission::ComputeQuorum(instance); !quorum) return std::unexpected(quorum.error());
    auto stored = tx.Exec("UPDATE commissions.sessions SET commission = $2::jsonb WHERE session_id = $1",
                          db::Args(s->SessionID, record::MarshalString(instance)));
    if (!stored) return std::unexpected(lib::sql::Error(stored.error()));
    if (auto checked = UpdateCheckList(tx, s->SessionID); !checked) return std::unexpected(checked.error());
    return lib::rpc::NoResult{};
  });
  if (!done) return std::unexpected(Failed(done.error()));
  return *done;
}

base::Result<std::vector<lib::commission::Member>> Server::GetSessionMembers(
    const request::GetDecisionParams& p) const {
  // The ID is a session here. Going through GetSessionById keeps the limit to the user's
  // organization.
  auto s = GetSessionById({.User = p.User, .ObjectId = p.ID});
  if (!s) return std::unexpected(s.error());
  return s->CommissionInstance.Members;
}

// Runs when the move is already committed, so failures here are logged and not returned: the
// caller must not take a finished move for a failed one.
void Server::Announce(const lib::auth::User& user, const Session& s, std::string_view event,
                      std::string_view comment) const {
  // Without a firer the event is skipped, but the log entry below is still written.
  if (h_.commission_firer) {
    lib::business_events::Event e{.Object = "session", .ObjectId = s.SessionID, .BusinessEvent = std::string(event)};
    // For session 42 the key is "tmp_ss_rights_42".
    e.EventData = std::map<std::string, nlohmann::json>{{"tmp_key", fmt::format("tmp_ss_rights_{}", s.SessionID)},
                                                        {"procedure_id", s.ProcedureID}};
    e.SetUser(user);
    if (auto fired = h_.commission_firer->Fire(e); !fired)
      logger::Print("commission event not fired: " + fired.error().Text());
  }
  // The comment is known only at run time, and fmt would otherwise want a constant format string.
  // Each comment in kMoves has one {} that takes the session id; a second one would make fmt
  // throw.
  if (auto logged = log_.LogAdd(user.OrganizationID, user.UserID, "action", "procedure", s.ProcedureID,
                                fmt::format(fmt::runtime(comment), s.SessionID), {std::string(kLogTag)}, {});
      !logged)
    logger::Print("commission log entry not written: " + logged.error().Text());
}

// Checks the rights twice: here, to refuse without opening a transaction, and again on the locked
// row, as the session may have changed in between.
base::Result<lib::rpc::NoResult> Server::CurrentSessionAction(const request::SessionChangeStateRequest& p) const {
  auto current = GetCurrentSession({.User = p.User, .ObjectId = p.ObjectId});
  if (!current) return std::unexpected(current.error());
  auto procedure = Procedure(p.User, p.ObjectId);
  if (!procedure) return std::unexpected(procedure.error());
  if (!current->CanActNow(p.User, *procedure, p.Action))
    return base::Fail(base::Code::kForbidden, std::string(kCannotAct));
  struct Move {
    std::string_view action;
    int state;
    std::string_view event;
    std::string_view comment;
  };
  // Starting leads to state 2, stopping to 3 and cancelling to 4. The last two fire the same event
  // and differ only in the stored state and the log text.
  static constexpr Move kMoves[] = {
      {lib::commission::kStartSession, 2, "session.started", "Начало заседания комиссии №{}"},
      {lib::commission::kStopSession, 3, "session.ended", "Завершение заседания комиссии №{}"},
      {lib::commission::kCancelSession, 4, "session.ended", "Отмена заседания комиссии №{}"},
  };
  const Move* move = nullptr;
  for (const Move& m : kMoves)
    if (m.action == p.Action) move = &m;
  // Reached by an action that CanActNow allows but that moves nothing, such as kEditSession.
  if (move == nullptr) return base::Fail(base::Code::kInvalid, std::string(kUnknownHandler));
  auto moved = Db().Transaction([&](db::Conn& tx) -> base::Result<Session> {
    // The row lock and a fresh read: a move made meanwhile is seen.
    auto s = ReadSession(tx, "session_id = $1 AND active FOR UPDATE", db::Args(current->SessionID));
    if (!s) return std::unexpected(s.error());
    if (!s->CanActNow(p.User, *procedure, p.Action)) return base::Fail(base::Code::kForbidden, std::string(kCannotAct));
    // Only a start needs a ready checklist and sets up the vote counters; a session can be stopped
    // or cancelled without either.
    if (move->state == 2) {
      if (!s->CheckList.Ready()) return base::Fail(base::Code::kConflict, std::string(kNotReady));
      std::int64_t present = 0;
      std::int64_t weight = 0;
      for (const auto& m : s->CommissionInstance.Members) {
        if (!m.ActiveInSession) continue;
        // Each weight is turned into millionths before it is added, so the sum is exact. Present
        // members with 1, 1 and 0.5 votes give present = 3 and weight = 2500000, that is 2.5.
        auto w = lib::commission::Weight::OfFloat(m.Votes);
        if (!w) return std::unexpected(w.error());
        ++present;
        weight += w->millionths;
      }
      auto started = tx.Exec("UPDATE commissions.sessions SET state = 2 WHERE session_id = $1", db::Args(s->SessionID));
      if (!started) return std::unexpected(lib::sql::Error(started.error()));
      // Nobody has voted at the start, so every counter row of the session awaits all present
      // members and their full weight.
      auto awaiting = tx.Exec(
          "UPDATE commissions.decision_votes_count SET votes_awaiting = $2, votes_weight_awaiting = $3::numeric"
          " WHERE session_id = $1",
          db::Args(s->SessionID, present, lib::commission::Weight{weight}.Text()));
      if (!awaiting) return std::unexpected(lib::sql::Error(awaiting.error()));
      // Runs after the state is set and in the same transaction, so a failure here undoes the
      // start too.
      auto lots = tx.Exec("SELECT commissions.check_lots_complete($1, $2)", db::Args(s->ProcedureID, s->SessionID));
      if (!lots) return std::unexpected(lib::sql::Error(lots.error()));
    } else {
      // Clearing active takes the session out of GetCurrentSession and into GetInactiveSessions,
      // and lets AddSession open a new one for the procedure.
      auto ended = tx.Exec(
          "UPDATE commissions.sessions SET state = $2, session_date_end = now(), active = false WHERE session_id = $1",
          db::Args(s->SessionID, move->state));
      if (!ended) return std::unexpected(lib::sql::Error(ended.error()));
    }
    // This is the row as read before the UPDATE, so its state is still the old one; Announce needs
    // only its ids.
    return *s;
  });
  if (!moved) return std::unexpected(Failed(moved.error()));
  // Announced only once the move is committed.
  Announce(p.User, *moved, move->event, move->comment);
  return lib::rpc::NoResult{};
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  // Binds each api entry to its handler with this Server as the target, so the object has to stay
  // alive while the bindings are in use. An api method missing from the list has no handler here.
  return {
      Bind<api::GetSessionDecision>(*this, &Server::GetSessionDecision),
      Bind<api::ExterminateSessionDecision>(*this, &Server::ExterminateSessionDecision),
      Bind<api::ChangeLotDecision>(*this, &Server::ChangeLotDecision),
      Bind<api::SaveDecisionParams>(*this, &Server::SaveDecisionParams),
      Bind<api::SaveLotDecisions>(*this, &Server::SaveLotDecisions),
      Bind<api::SessionData>(*this, &Server::SessionData),
      Bind<api::Votes>(*this, &Server::Votes),
      Bind<api::SaveVotes>(*this, &Server::SaveVotes),
      Bind<api::GetSessionContext>(*this, &Server::GetSessionContext),
      Bind<api::GetInvolvedEntities>(*this, &Server::GetInvolvedEntities),
      Bind<api::AddSession>(*this, &Server::AddSession),
      Bind<api::GetSessionById>(*this, &Server::GetSessionById),
      Bind<api::GetCurrentSession>(*this, &Server::GetCurrentSession),
      Bind<api::GetInactiveSessions>(*this, &Server::GetInactiveSessions),
      Bind<api::SaveSession>(*this, &Server::SaveSession),
      Bind<api::SaveMembers>(*this, &Server::SaveMembers),
      Bind<api::CurrentSessionAction>(*this, &Server::CurrentSessionAction),
      Bind<api::GetSessionMembers>(*this, &Server::GetSessionMembers),
  };
}

// Takes over the handles. The Server is a local that ends with this function, so Serve has to be
// finished with it by the time it returns.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Server service(std::move(handles));
  services::Serve(service, listener, options);
}

}  // namespace services::commission
