// Votes of one bucket of one lot or proposal, and the session's context for protocols.
#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <string>
#include <utility>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "services/commission/server.h"

namespace services::commission {

namespace {

namespace decisions = lib::commission::decisions;

// The limit is inclusive: SaveVotes refuses only a larger count, and it does so before it opens
// the transaction, so an oversized form costs no database work.
constexpr std::size_t kMaxEntries = 2000;  // vote entries one save takes at most
// Counted in bytes, not letters: Cyrillic text in UTF-8 takes two bytes a letter, so about 5000
// letters fit. SaveVotes applies it to the value of each entry, not just to comments.
constexpr std::size_t kMaxComment = 10000;

// Shared by Votes and GetSessionContext, so both see decisions with the same columns. The columns
// cast to text reach the scanner as strings.
base::Result<std::vector<decisions::SessionDecision>> Decisions(db::Conn& conn, std::uint64_t procedure,
                                                                std::uint64_t session, std::uint64_t bucket) {
  return lib::sql::All<decisions::SessionDecision>(
      conn.Exec("SELECT id, entity, entity_id, session_id, active, procedure_id, decision_id, state, meta_info::text "
                "AS meta_info,"
                " bucket, votes::text AS votes, win, complete, classifier_data::text AS classifier_data"
                " FROM commissions.list_decisions($1, $2, $3)",
                db::Args(procedure, session, bucket)));
}

// Accepts plain decimal digits only, over the whole text. Empty text, a sign, a space or a number
// beyond 64 bits fails, and each gives the same "invalid syntax" message.
base::Result<std::uint64_t> Uint(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end pointer has to reach the end of the text: for "12a" the parser stops at "a" with v =
  // 12 and no error code, and only this comparison refuses it.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return base::Fail(base::Code::kInvalid, "strconv.ParseUint: parsing \"" + std::string(text) + "\": invalid syntax");
  return v;
}

// Eighteen digits give at most 999999999999999999, which fits a signed 64-bit database integer as
// well as std::uint64_t, so an id that passes here cannot overflow later.
bool Digits(std::string_view t) {
  return !t.empty() && t.size() <= 18 && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// The member an entry is cast for: "vote_<decision>_<user>", "vote_veto_<decision>_<user>" or
// "vote_comment_<user>"; none for another name.
std::optional<std::string_view> EntryUser(std::string_view name) {
  // Tested before the general prefix, because "vote_comment_7" also starts with "vote_". A comment
  // belongs to a user and not to a decision, so a single id follows the 13 characters of the
  // prefix.
  if (name.starts_with("vote_comment_")) {
    name.remove_prefix(13);
    return Digits(name) ? std::optional(name) : std::nullopt;
  }
  // The longer prefix has to come first. "vote_veto_12_7" becomes "12_7" here; cut by "vote_"
  // alone it would become "veto_12_7" and be refused, since "veto" is not a number.
  if (name.starts_with("vote_veto_"))
    name.remove_prefix(10);
  else if (name.starts_with("vote_"))
    name.remove_prefix(5);
  else
    return std::nullopt;
  // "12_7" splits into decision 12 and user 7. A further underscore stays in the second part and
  // fails Digits, so "12_7_1" yields no user. The returned view points into the caller's name,
  // which has to outlive it.
  const auto underscore = name.find('_');
  if (underscore == std::string_view::npos || !Digits(name.substr(0, underscore)) ||
      !Digits(name.substr(underscore + 1)))
    return std::nullopt;
  return name.substr(underscore + 1);
}

// Null covers three cases alike: the user is not in the session's commission, is not present, or
// has no right to vote. The pointer refers into the session and is valid only while that session
// is kept unchanged.
const lib::commission::Member* Voter(const lib::commission::Session& s, std::uint64_t user) {
  for (const auto& m : s.CommissionInstance.Members)
    if (m.UserID == user && m.ActiveInSession && m.CanVote) return &m;
  return nullptr;
}

// Used by both totals queries, which therefore have to give decision_votes_count the alias C.
constexpr std::string_view kVoteTotalsColumns =
    "C.entity, C.entity_id, C.decision_id, C.votes_pro, C.votes_contra, C.votes_abstained, C.votes_pro_weight,"
    " C.votes_contra_weight, C.votes_abstained_weight, C.votes_awaiting, C.votes_weight_awaiting";

}  // namespace

// Fields are written as they are met, in the name order of the map, while the vote entries are
// collected aside and replace Votes only when the whole form has parsed. Names not handled here
// are ignored, and a field the form leaves out keeps its value.
base::Result<> request::VoteListRequest::ParseForm(const std::map<std::string, std::vector<std::string>>& form,
                                                   const lib::crypto::url::Scrambler& ids) {
  std::map<std::string, std::string> entries;
  for (const auto& [name, values] : form) {
    // A repeated field is refused rather than resolved to one of its values; this holds even for
    // names that are otherwise ignored.
    if (values.size() != 1) return base::Fail(base::Code::kInvalid, std::string(kWrongParams));
    const std::string& v = values.front();
    if (name == "bucket" || name == "entity_id") {
      auto n = Uint(v);
      if (!n) return std::unexpected(n.error());
      (name == "bucket" ? Bucket : EntityId) = *n;
    } else if (name == "entity") {
      Entity = v;
    } else if (name == "session_id") {
      // Unlike bucket and entity_id, which are plain numbers, the session id arrives in its
      // scrambled URL form and has to go through the scrambler.
      auto id = ids.DecryptURLUint(v);
      if (!id) return std::unexpected(id.error());
      SessionId = *id;
    } else if (name.starts_with("vote_")) {
      // Only the prefix is checked here. A name such as "vote_x" is kept and refused later by
      // EntryUser in SaveVotes.
      entries[name] = v;
    }
  }
  Votes = std::move(entries);
  return {};
}

base::Result<response::Votes> Server::Votes(const request::VoteListRequest& p) const {
  auto conn = Db().Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto s = ReadSession(*conn, "session_id = $1 AND organization_id = $2 AND procedure_id = $3",
                       db::Args(p.SessionId, p.User.OrganizationID, p.ObjectId));
  if (!s) return std::unexpected(s.error());
  response::Votes out;
  // Without All the list holds at most the caller, and it is empty when he is not present. The
  // votes returned below are limited by this list too.
  for (const auto& m : s->CommissionInstance.Members)
    if (m.ActiveInSession && (p.All || m.UserID == p.User.UserID)) out.CommissionInstance.push_back(m);
  auto listed = Decisions(*conn, p.ObjectId, p.SessionId, p.Bucket);
  if (!listed) return std::unexpected(listed.error());
  for (auto& d : *listed)
    if (d.Entity == p.Entity && d.EntityId == p.EntityId) out.Decisions.push_back(std::move(d));
  // A vote row is tied to its bucket only through its decision, hence the join. The order by id
  // matters: the loop below lets later rows overwrite earlier ones.
  auto votes = lib::sql::All<lib::commission::MemberVote>(conn->Exec(
      "SELECT V.id, V.vote, V.decision_id, V.user_id, V.session_id, V.entity_id, V.entity, V.vote_count, V.vote_veto,"
      " V.vote_resolving, V.user_comment, V.role FROM commissions.decision_votes V"
      " JOIN commissions.session_decisions D ON D.id = V.decision_id"
      " WHERE V.session_id = $1 AND V.entity = $2 AND V.entity_id = $3 AND D.bucket = $4 ORDER BY V.id",
      db::Args(p.SessionId, p.Entity, p.EntityId, p.Bucket)));
  if (!votes) {
    logger::Print("err here in getting member vote data... " + votes.error().Text());
    return std::unexpected(votes.error());
  }
  for (auto& m : out.CommissionInstance) {
    for (const auto& v : *votes) {
      if (v.UserId != m.UserID) continue;
      // The key repeats the tail of the form's entry name: the vote of user 7 on decision 12 is
      // stored under "12_7" and is sent as "vote_12_7".
      out.VotesMap[fmt::format("{}_{}", v.DecisionId, v.UserId)] = {
          .VoteAlias = v.VoteType, .VoteComment = v.UserComment, .VoteVeto = v.VoteVeto};
      m.UsedVeto = m.UsedVeto || v.VoteVeto;
      // The newest non-empty comment wins, so a later vote without a comment does not clear an
      // earlier one.
      if (!v.UserComment.empty()) m.BucketComment = v.UserComment;
    }
  }
  // The totals are narrowed neither by bucket nor by All: they cover the decisions of this lot or
  // proposal in the whole session.
  auto totals = lib::sql::All<response::VoteTotals>(conn->Exec(
      fmt::format("SELECT {} FROM commissions.decision_votes_count C WHERE C.session_id = $1 AND C.entity = $2"
                  " AND C.entity_id = $3 ORDER BY C.decision_id",
                  kVoteTotalsColumns),
      db::Args(p.SessionId, p.Entity, p.EntityId)));
  if (!totals) return std::unexpected(totals.error());
  out.Totals = std::move(*totals);
  return out;
}

base::Result<lib::rpc::NoResult> Server::SaveVotes(const request::VoteListRequest& p) const {
  if (p.Votes.size() > kMaxEntries) return base::Fail(base::Code::kInvalid, std::string(kWrongParams));
  auto done = Db().Transaction([&](db::Conn& tx) -> base::Result<lib::rpc::NoResult> {
    // FOR UPDATE locks the session row until the transaction ends, so the state and the members
    // checked below cannot be changed by another transaction before the votes are written.
    auto s = ReadSession(tx, "session_id = $1 AND organization_id = $2 AND procedure_id = $3 FOR UPDATE",
                         db::Args(p.SessionId, p.User.OrganizationID, p.ObjectId));
    if (!s) return std::unexpected(s.error());
    if (!s->State.Allows(lib::commission::kVote)) return base::Fail(base::Code::kForbidden, std::string(kCannotAct));
    // Every entry names its member; he must be present and allowed to vote, and without the
    // right to vote for all he must be the caller.
    for (const auto& [name, value] : p.Votes) {
      const auto user_text = EntryUser(name);
      if (!user_text) return base::Fail(base::Code::kInvalid, std::string(kWrongParams));
      // PostgreSQL's jsonb cannot hold a zero character, so such a value would make the cast in
      // the save fail.
      if (value.find('\0') != std::string::npos || value.size() > kMaxComment)
        return base::Fail(base::Code::kInvalid, std::string(kWrongParams));
      auto user = Uint(*user_text);
      if (!user) return std::unexpected(user.error());
      if (!p.All && *user != p.User.UserID) return base::Fail(base::Code::kForbidden, std::string(base::kForbidden));
      const lib::commission::Member* voter = Voter(*s, *user);
      if (voter == nullptr) return base::Fail(base::Code::kInvalid, std::string(kWrongParams));
      // Only the value "1" needs the right of veto; a member without it can still send the entry
      // with another value.
      if (name.starts_with("vote_veto_") && value == "1" && !voter->CanUseVeto)
        return base::Fail(base::Code::kForbidden, std::string(base::kForbidden));
    }
    // Started as an object on purpose: a default JSON value is null, so with no entries it would
    // be sent as "null" instead of "{}".
    nlohmann::json entries = nlohmann::json::object();
    for (const auto& [name, value] : p.Votes) entries[name] = value;
    auto saved = tx.Exec("SELECT commissions.save_votes($1, $2, $3, $4, $5, $6::jsonb)",
                         db::Args(p.ObjectId, p.SessionId, p.Bucket, p.Entity, p.EntityId, entries.dump()));
    if (!saved) return std::unexpected(lib::sql::Error(saved.error()));
    // Runs after the save and in the same transaction, so it works on the votes just written.
    return lib::sql::Done(tx.Exec("SELECT commissions.check_lots_complete($1, $2)", db::Args(p.ObjectId, p.SessionId)));
  });
  if (!done)
    return std::unexpected(done.error().Text() == lib::sql::kNoRows ? done.error() : lib::sql::Error(done.error()));
  return *done;
}

// Needs Decisions and Totals filled beforehand. It clears its output first, so a repeated call
// does not double the list. A winning decision without a totals row keeps a default VoteTotal.
void response::SessionContext::PrepareDecisions() {
  ProtocolDecisions.clear();
  for (const auto& d : Decisions) {
    if (!d.Win) continue;
    ProtoDecision pd{.DecisionParams = d};
    for (const auto& t : Totals)
      if (t.DecisionId == d.ID) pd.VoteTotal = t;
    ProtocolDecisions.push_back(std::move(pd));
  }
}

// ObjectId is the session's id here, whereas in Votes and SaveVotes it is the procedure's. The
// procedure is taken from the session row instead.
base::Result<response::SessionContext> Server::GetSessionContext(const request::SessionRequest& p) const {
  auto conn = Db().Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto s = ReadSession(*conn, "session_id = $1 AND organization_id = $2", db::Args(p.ObjectId, p.User.OrganizationID));
  if (!s) return std::unexpected(s.error());
  response::SessionContext out;
  auto listed = Decisions(*conn, s->ProcedureID, s->SessionID, 0);
  if (!listed) return std::unexpected(listed.error());
  out.Decisions = std::move(*listed);
  auto totals = lib::sql::All<response::VoteTotals>(conn->Exec(
      fmt::format("SELECT {}, EXISTS (SELECT 1 FROM commissions.decision_votes V WHERE V.decision_id = C.decision_id"
                  " AND V.vote_veto) AS vote_veto_exists FROM commissions.decision_votes_count C"
                  " WHERE C.session_id = $1 ORDER BY C.decision_id",
                  kVoteTotalsColumns),
      db::Args(s->SessionID)));
  if (!totals) return std::unexpected(totals.error());
  out.Totals = std::move(*totals);
  out.PrepareDecisions();
  for (auto& pd : out.ProtocolDecisions) {
    // The raw rows are kept beside the scanned votes because user_meta is unpacked by hand: vote i
    // takes its metadata from row i.
    auto rows = conn->Exec(
        "SELECT id, vote, decision_id, user_id, user_meta::text AS user_meta, session_id, entity_id, entity, "
        "vote_count,"
        " vote_veto, vote_resolving FROM commissions.decision_votes WHERE session_id = $1 AND decision_id = $2"
        " ORDER BY id",
        db::Args(s->SessionID, pd.DecisionParams.ID));
    auto votes = lib::sql::All<lib::commission::MemberVote>(rows);
    if (!votes) return std::unexpected(votes.error());
    for (std::size_t i = 0; i < votes->size(); ++i) {
      auto& v = (*votes)[i];
      // Metadata that cannot be parsed is reset to empty, so one bad row neither fails the
      // protocol context nor leaves half-read fields.
      if (!record::Unmarshal((*rows)[i].Text("user_meta"), v.UserMeta)) v.UserMeta = {};
      // The query does not select the role; it comes from the commission held in the session. A
      // voter not found there keeps the scanned default.
      for (const auto& m : s->CommissionInstance.Members)
        if (m.UserID == v.UserId) v.Role = m.Role;
    }
    pd.Votes = std::move(*votes);
  }
  s->CommissionID = s->CommissionInstance.ID;
  out.Session = std::move(*s);
  return out;
}

base::Result<std::vector<response::InvolvedEntity>> Server::GetInvolvedEntities(
    const request::SessionRequest& p) const {
  // A voted proposal also brings in its lot, and UNION drops repeats: votes on proposals 31 and 32
  // of lot 5 give lot 5 once, then both proposals. A session of another organisation gives an
  // empty list, not an error.
  return lib::sql::All<response::InvolvedEntity>(
      Db().Exec("WITH v AS (SELECT DISTINCT V.entity, V.entity_id FROM commissions.decision_votes V"
                " JOIN commissions.sessions S ON S.session_id = V.session_id"
                " WHERE V.session_id = $1 AND S.organization_id = $2)"
                " SELECT id, entity FROM (SELECT entity_id AS id, entity FROM v"
                " UNION SELECT P.lot_id, 'lot' FROM v JOIN procedure_1.proposals P ON P.id = v.entity_id"
                " WHERE v.entity = 'proposal') x ORDER BY entity, id",
                db::Args(p.ObjectId, p.User.OrganizationID)));
}

}  // namespace services::commission
