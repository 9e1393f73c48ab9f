// Commission sessions over the real service, configurator, stand-in back end, PostgreSQL and
// Redis: the session's life, quorum, agenda, votes and their counting, and the refusals that
// keep each user to his own organisation, procedure, state and vote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/commission/decisions/decisions.h"
#include "lib/commission/session.h"
#include "services/approval_object/form.h"
#include "services/commission/client.h"
#include "services/commission/server.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"
#include "support/backend_peer.h"
#include "support/events.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"
#include "tools/standins/backend/standin.h"

namespace commission_test {
namespace {

namespace cm = services::commission;
namespace lc = lib::commission;
using nlohmann::json;
using testsupport::IsErrorCode;
using testsupport::IsErrorWith;
using testsupport::IsOk;

// An absent session and another organisation's session both answer with this text and kNotFound,
// so the reply does not tell a foreign user which it was.
const std::string kNoRows = "sql: no rows in result set";
const std::string kChair = std::string(lc::kChairman);

// ---- the library: actions by state and right, quorum, readers

TEST(CommissionRules, CanActNowByStateActionAndRight) {
  // Each action is tried in each state, so one left out of a list below is checked as refused, not
  // skipped.
  const std::vector<std::string> actions = {"start_session",  "edit_session", "edit_commission", "edit_process",
                                            "cancel_session", "stop_session", "view_votes",      "vote"};
  // Per state, the actions allowed to a holder of the right and to a user without it.
  struct Case {
    int state;
    std::vector<std::string> with_right;
    std::vector<std::string> without_right;
  };
  // Before the start, in state 1, nothing is possible without the session right. During voting, in
  // state 2, stopping and cancelling need it while voting and viewing do not; in state 3, after
  // the end, viewing is what remains. State 5 allows nothing and, as the last check shows, has an
  // empty name.
  const std::vector<Case> cases = {
      {1, {"start_session", "edit_session", "edit_commission", "edit_process", "cancel_session"}, {}},
      {2, {"cancel_session", "stop_session", "view_votes", "vote"}, {"view_votes", "vote"}},
      {3, {"view_votes"}, {"view_votes"}},
      {4, {"view_votes"}, {"view_votes"}},
      {5, {}, {}},
  };
  // The second user holds another right rather than none, so a refusal in the last column comes
  // from lacking this particular right.
  lib::procedure::ApprovalEntity holder, other;
  holder.Rights = {"commission_session_start"};
  other.Rights = {"commission_vote"};
  for (const Case& c : cases) {
    lc::Session s;
    s.State = lc::SessionState::Of(c.state);
    for (const std::string& a : actions) {
      SCOPED_TRACE("state " + std::to_string(c.state) + " " + a);
      EXPECT_EQ(s.CanActNow({}, holder, a), std::ranges::find(c.with_right, a) != c.with_right.end());
      EXPECT_EQ(s.CanActNow({}, other, a), std::ranges::find(c.without_right, a) != c.without_right.end());
    }
  }
  EXPECT_EQ(lc::SessionState::Of(5).StateName, "");
}

// The weight is narrowed to float, so 0.1 arrives slightly off its decimal value; the quorum rows
// with tenths depend on that.
lc::Member M(double weight, bool present, std::string role = "Член комиссии") {
  return {.Role = std::move(role), .CanVote = true, .Votes = static_cast<float>(weight), .ActiveInSession = present};
}

// Quorum is present weight against total weight, and meeting the percentage exactly is enough.
// Weights 2, 1 and 1 with the first two present give 3 of 4, which reaches 75. Five of ten members
// at 0.1 must count as exactly 50 percent, where a plain float sum could end a little to either
// side.
TEST(CommissionRules, QuorumIsExact) {
  struct Case {
    std::string name;
    std::vector<lc::Member> members;
    std::uint64_t percent;
    bool chairman;
    bool quorum;
  };
  std::vector<lc::Member> tenths(10, M(0.1, false));
  for (int i = 0; i < 5; ++i) tenths[i].ActiveInSession = true;
  // The chairman rule is separate from the weight: with two ordinary members present all the
  // weight is there, yet the row that needs a chairman has no quorum.
  const std::vector<Case> cases = {
      {"3 of 4 reaches 75", {M(2, true, kChair), M(1, true), M(1, false)}, 75, false, true},
      {"3 of 4 with the chairman present", {M(2, true, kChair), M(1, true), M(1, false)}, 75, true, true},
      {"2 of 4 is short of 75", {M(2, false, kChair), M(1, true), M(1, true)}, 75, false, false},
      {"both present, no chairman, chairman not needed", {M(1, true), M(1, true)}, 50, false, true},
      {"both present, no chairman, chairman needed", {M(1, true), M(1, true)}, 50, true, false},
      {"five tenths of ten reach 50", tenths, 50, false, true},
      {"five tenths of ten are short of 51", tenths, 51, false, false},
      {"a half of two reaches 25", {M(1, false), M(0.5, true), M(0.5, false)}, 25, false, true},
      {"a half of two is short of 26", {M(1, false), M(0.5, true), M(0.5, false)}, 26, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lc::CommissionInstance i{.ID = 1, .Members = c.members};
    i.Commission.QuorumPercent = c.percent;
    i.Commission.QuorumChairman = c.chairman;
    ASSERT_THAT(lc::ComputeQuorum(i), IsOk());
    EXPECT_EQ(i.Quorum, c.quorum);
  }
  // Both members are present but carry no weight, so there is no total to take a percentage of.
  // The call reports an error and the instance stays without a quorum.
  lc::CommissionInstance zero{.ID = 1, .Members = {M(0, true), M(0, true)}};
  EXPECT_THAT(lc::ComputeQuorum(zero), IsErrorWith(base::Code::kInvalid, std::string(lc::kZeroSum)));
  EXPECT_FALSE(zero.Quorum);
  EXPECT_EQ(zero.TotalVotes, 0);
}

TEST(CommissionRules, ColumnReaders) {
  struct Case {
    std::string column;
    std::vector<std::uint64_t> lots;
  };
  // An empty array does not give an empty list but a single 0, and an element that is not a number
  // becomes 0 as well. Elsewhere in these tests a lone 0 is how a session reports that no lot is
  // incomplete.
  for (const Case& c : std::vector<Case>{{"{3,7}", {3, 7}}, {"{}", {0}}, {"{3,x}", {3, 0}}}) {
    lc::LotStates l;
    ASSERT_THAT(l.Scan(c.column), IsOk());
    EXPECT_EQ(l.Items, c.lots) << c.column;
  }
  lc::LotStates none;
  EXPECT_THAT(none.Scan(std::nullopt), IsErrorWith(base::Code::kInternal, "Incompatible type for LotStates"));

  // Weights are held as whole millionths, so 0.5 is 500000 and comparisons stay exact. Text drops
  // trailing zeros, which is why 3.000000 comes back as 3.
  for (auto [text, millionths, back] : std::vector<std::tuple<std::string, std::int64_t, std::string>>{
           {"3.000000", 3'000'000, "3"}, {"0.5", 500'000, "0.5"}, {"-1.000001", -1'000'001, "-1.000001"}}) {
    auto w = lc::Weight::Parse(text);
    ASSERT_THAT(w, IsOk());
    EXPECT_EQ(w->millionths, millionths);
    EXPECT_EQ(w->Text(), back);
  }
  // A seventh decimal is refused, not rounded away. Parse accepts a minus sign, as the row above
  // shows, while OfFloat rejects a negative weight.
  EXPECT_THAT(lc::Weight::Parse("1.0000001"), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(lc::Weight::OfFloat(-1), IsErrorCode(base::Code::kInvalid));

  // A kind of decision maps to a bucket, the unit in which votes are shown and sent; an unknown
  // kind gives 0. The lot group has no decisions, which is why the lot's drop-down in the agenda
  // test is empty.
  EXPECT_EQ(lc::decisions::FindBucket(1011), 2u);
  EXPECT_EQ(lc::decisions::FindBucket(1014), 3u);
  EXPECT_EQ(lc::decisions::FindBucket(999), 0u);
  EXPECT_EQ(lc::decisions::GetGroupDecisions("participant").size(), 2u);
  EXPECT_TRUE(lc::decisions::GetGroupDecisions("lot").empty());
}

TEST(CommissionRules, VoteFormParsing) {
  auto ids = *lib::crypto::url::Scrambler::New("commission-form-test");
  // The session id travels encrypted and the entity id in plain digits, so a scrambler is needed
  // to read the form. The vote field is collected under its full name, and the unrelated one is
  // dropped without an error.
  cm::request::VoteListRequest r;
  ASSERT_THAT(r.ParseForm({{"bucket", {"2"}},
                           {"entity", {"proposal"}},
                           {"entity_id", {"31"}},
                           {"session_id", {ids.EncryptURLUint(9)}},
                           {"vote_5_7", {"pro"}},
                           {"other", {"x"}}},
                          ids),
              IsOk());
  EXPECT_EQ(r.Bucket, 2u);
  EXPECT_EQ(r.EntityId, 31u);
  EXPECT_EQ(r.SessionId, 9u);
  EXPECT_EQ(r.Votes, (std::map<std::string, std::string>{{"vote_5_7", "pro"}}));
  // A single-valued field given twice is refused, so neither value is picked silently.
  cm::request::VoteListRequest twice;
  EXPECT_THAT(twice.ParseForm({{"bucket", {"2", "3"}}}, ids), IsErrorWith(base::Code::kInvalid, "Wrong params sent"));
  cm::request::VoteListRequest bad;
  EXPECT_THAT(bad.ParseForm({{"bucket", {"x"}}}, ids), IsErrorCode(base::Code::kInvalid));
}

TEST(CommissionRules, UserClassifierElementsTakeTheirLibraryFieldsContext) {
  namespace el = lib::procedure::meta::element;
  lc::decisions::Elements form(4);
  // The first element has the right type and a field to look up, the second has the field but
  // another type, the third names a field the lookup does not know, and the fourth has the type
  // but no field. Just the first should change.
  form[0] = {.Name = "who", .Type = 1000, .OptionsLoaderContext = {{"field", 7}}};
  form[1] = {.Name = "text", .Type = 3, .OptionsLoaderContext = {{"field", 7}}};
  form[2] = {.Name = "unknown", .Type = 1000, .OptionsLoaderContext = {{"field", 8}}};
  form[3] = {.Name = "none", .Type = 1000, .OptionsLoaderContext = {{"classifier", 2}}};
  std::vector<std::uint64_t> asked;
  // The lookup answers field 7 with two elements, and the context taken is that of the second,
  // whose own field entry is 7. For another field it returns an empty list, and the element keeps
  // what it had.
  cm::TakeLibraryContexts(form, [&](std::uint64_t field) -> base::Result<lc::decisions::Elements> {
    asked.push_back(field);
    if (field != 7) return lc::decisions::Elements{};
    return lc::decisions::Elements{{.OptionsLoaderContext = {{"classifier", 1}}},
                                   {.OptionsLoaderContext = {{"classifier", 5}, {"field", 7}}}};
  });
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{7, 8}));
  EXPECT_EQ(form[0].OptionsLoaderContext, (el::OptionsLoaderContext{{"classifier", 5}, {"field", 7}}));
  EXPECT_EQ(form[1].OptionsLoaderContext, (el::OptionsLoaderContext{{"field", 7}}));
  EXPECT_EQ(form[2].OptionsLoaderContext, (el::OptionsLoaderContext{{"field", 8}}));
  EXPECT_EQ(form[3].OptionsLoaderContext, (el::OptionsLoaderContext{{"classifier", 2}}));
}

// ---- the service

struct Voter {
  // Tests fill this by position, so the order of the fields matters: {lead, 2, kChair, true,
  // false, true} is a chairman of weight 2 who can vote, has no veto and holds the resolving vote.
  std::uint64_t user;
  double weight;
  std::string role = "Член комиссии";
  bool can_vote = true;
  bool veto = false;
  bool resolving = false;
};

class CommissionTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A skip or fatal failure inside the base set-up returns just from that function, so it has to
    // be tested here before the pool is used.
    if (HasFatalFailure() || IsSkipped()) return;
    // Each test takes a block of 1000 ids, and the first block is random, so rows kept from
    // earlier runs are unlikely to clash. A remainder of 7 gives 45007000 for the first test and
    // 45008000 for the next. The organisation takes the block's first id, a foreign one the
    // second, and users start 100 above the first.
    static std::atomic<std::uint64_t> next{45'000'000 + std::random_device{}() % 1000 * 1000};
    base_ = next.fetch_add(1000);
    org_ = base_;
    ids_ = *lib::crypto::url::Scrambler::New("commission-test-key");
    services::configurator::Handles conf{.pool = Pool(), .ids = ids_};
    ASSERT_TRUE(services_.Serve("configurator",
                                [conf](lib::rpc::Listener& l) { services::configurator::InitServer(conf, l, {}); }));
    configurator_ = std::make_shared<const services::configurator::Client>(services_.Rpc("configurator"), ids_);
    standin_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = ids_});
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    procedures_ =
        std::make_shared<const services::procedure::Client>(std::make_shared<const services::procedure::Backend>(
            std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kProcedure, ""),
            ids_));
    ASSERT_NO_FATAL_FAILURE(events_.OpenQueue("commission"));
    cm::Handles h{.pool = Pool(),
                  .ids = ids_,
                  .procedures = procedures_,
                  .configurator = configurator_,
                  .commission_firer = events_.firer};
    server_ = std::make_unique<cm::Server>(h);
    ASSERT_TRUE(services_.Serve("commission", [h](lib::rpc::Listener& l) { cm::InitServer(h, l, {}); }));
    client_ = std::make_unique<cm::Client>(services_.Rpc("commission"), ids_, configurator_);
    // The organisation id doubles as the id of its subdivision. NewUser inserts the same row
    // again, hence the conflict clause.
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
        " VALUES ($1, $1, 'Отдел', $2) ON CONFLICT DO NOTHING",
        db::Args(org_, std::to_string(org_)));
    clerk_ = NewUser();
  }
  void TearDown() override {
    client_.reset();
    services_.Stop();
  }

  // Zero stands for the test's own organisation. Another id gives a user from outside, whom the
  // isolation checks expect to find nothing.
  lib::auth::User NewUser(std::uint64_t org = 0) {
    if (org == 0) org = org_;
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
        " VALUES ($1, $1, 'Отдел', $2) ON CONFLICT DO NOTHING",
        db::Args(org, std::to_string(org)));
    lib::auth::User u;
    u.UserID = base_ + 100 + users_++;
    u.OrganizationID = org;
    u.SubdivisionID = org;
    Sql("INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login) VALUES ($1, $2, $3, $4)",
        db::Args(u.UserID, org, u.SubdivisionID, "c" + std::to_string(u.UserID)));
    return u;
  }
  // A procedure of the organisation; the users hold the session right on it.
  std::uint64_t Procedure(const std::vector<lib::auth::User>& holders, std::uint64_t org = 0) {
    // Rights are stored per procedure, keyed by the user's id written as text, so a user who is
    // not listed has none there, even within the organisation.
    json rights = json::object();
    for (const auto& u : holders) rights[std::to_string(u.UserID)] = {"commission_session_start", "commission_vote"};
    return std::stoull(
        Value("INSERT INTO procedure_1.procedures (organization_id, current_rights) VALUES ($1, $2::jsonb)"
              " RETURNING id",
              db::Args(org == 0 ? org_ : org, rights.dump())));
  }
  std::uint64_t Lot(std::uint64_t procedure, const std::string& number) {
    return std::stoull(
        Value("INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES ($1, $2::jsonb) RETURNING id",
              db::Args(procedure, json{{"lot_number", {{"v", number}}}}.dump())));
  }
  std::uint64_t Proposal(std::uint64_t procedure, std::uint64_t lot, const std::string& number) {
    // The number and the counteragent's label both surface in the agenda title, as in "Заявке №11
    // участника ООО Ромашка", so the keys and their nesting have to match what the service reads.
    const json meta = {
        {"form", {{"q52TCw6yP1E5k5sZyVX7", {{"v", number}}}, {"counteragent", {{"v", "1"}, {"l", "ООО Ромашка"}}}}}};
    return std::stoull(Value(
        "INSERT INTO procedure_1.proposals (procedure_id, lot_id, meta_info) VALUES ($1, $2, $3::jsonb) RETURNING id",
        db::Args(procedure, lot, meta.dump())));
  }
  std::uint64_t Commission(const std::vector<Voter>& voters, std::uint64_t percent, bool chairman = false) {
    const auto id = std::stoull(Value(
        "INSERT INTO commissions.commissions (commission_name, organization_id, quorum_votes_percent, quorum_chairman)"
        " VALUES ('Закупочная', $1, $2, $3) RETURNING id",
        db::Args(org_, percent, chairman)));
    // Later checks index members in the order they are inserted here. The role is cast to the
    // database type, so a misspelt role fails the insert.
    for (const Voter& v : voters)
      Sql("INSERT INTO commissions.commission_members (commission_id, user_id, user_meta, role, can_vote, vote_count,"
          " veto, resolving_vote) VALUES ($1, $2, $3, $4::commissions.member_role, $5, $6::real, $7, $8)",
          db::Args(id, v.user, json{{"q", v.user}}.dump(), v.role, v.can_vote, v.weight, v.veto, v.resolving));
    return id;
  }

  // A new session of the procedure with the commission frozen into it; the members of the
  // given user ids present (none: not marked at all), the veto and resolving flags of the stored members kept.
  lc::Session Prepared(std::uint64_t procedure, std::uint64_t commission, const std::vector<std::uint64_t>& present) {
    // The procedure may already have an open session, as in the lifecycle test; that conflict is
    // accepted and the open session is used.
    if (auto added = client_->AddSession(clerk_, procedure); !added) {
      EXPECT_THAT(added, IsErrorCode(base::Code::kConflict));  // the procedure's open one
    }
    auto s = client_->GetCurrentSession(clerk_, procedure);
    EXPECT_THAT(s, IsOk());
    if (!s) return {};
    s->CommissionID = commission;
    s->SessionPlace = "Зал";
    // With twelve hours to spare on both sides, a zone shift of a few hours cannot move the date,
    // which the lifecycle test expects as 02.03.2026.
    s->DateStart = lib::sql::Date(lib::sql::Date::Civil(2026, 3, 2).At() + std::chrono::hours(12));  // midday
    EXPECT_THAT(client_->SaveSession(clerk_, *s), IsOk());
    // Saving the commission id gives the stored session its own copy of the members, so the
    // session is read again before their flags are set.
    s = client_->GetCurrentSession(clerk_, procedure);
    // Returning here means SaveMembers has not run, which the zero-weight test needs: its set-up
    // would otherwise already meet the refusal it is about.
    if (present.empty()) return *s;
    // Veto says that the member has the right, CanUseVeto that it holds in this session. It and
    // the resolving vote are switched on here to match the stored rights.
    for (auto& m : s->CommissionInstance.Members) {
      m.ActiveInSession = std::ranges::find(present, m.UserID) != present.end();
      m.CanUseVeto = m.Veto;
      m.HasResolvingVote = m.ResolvingVote;
    }
    EXPECT_THAT(client_->SaveMembers(clerk_, *s), IsOk());
    // The quorum and the checklist are worked out on saving, so callers get the stored result and
    // not the local copy.
    return *client_->GetCurrentSession(clerk_, procedure);
  }
  base::Result<cm::response::SaveDecisionResponse> AddDecision(const lc::Session& s, std::uint64_t kind,
                                                               const std::string& entity, std::uint64_t id) {
    // The session and procedure ids go in encrypted, while the entity id is plain digits.
    return server_->SaveLotDecisions({.Action = kind,
                                      .Params = {{"session_id", ids_.EncryptURLUint(s.SessionID)},
                                                 {"procedure_id", ids_.EncryptURLUint(s.ProcedureID)},
                                                 {"entity", entity},
                                                 {"entity_id", std::to_string(id)}},
                                      .User = clerk_});
  }
  std::uint64_t DecisionId(const lc::Session& s, std::uint64_t kind, std::uint64_t entity_id) {
    // The kind, such as 1010, is the decision_id column; the returned id is that of the agenda
    // row, which vote names and parameter calls use. A second decision of a kind for the same
    // object is refused, so the query has a single match.
    return std::stoull(
        Value("SELECT id FROM commissions.session_decisions WHERE session_id = $1 AND decision_id = $2"
              " AND entity_id = $3",
              db::Args(s.SessionID, kind, entity_id)));
  }
  // With all set, one user may enter the votes of the other present members, as the counting test
  // does for three voters; without it, an entry for somebody else is refused.
  base::Result<lib::rpc::NoResult> Vote(const lc::Session& s, const lib::auth::User& as, std::uint64_t bucket,
                                        const std::string& entity, std::uint64_t id,
                                        std::map<std::string, std::string> entries, bool all = true) {
    return server_->SaveVotes({.User = as,
                               .ObjectId = s.ProcedureID,
                               .SessionId = s.SessionID,
                               .Bucket = bucket,
                               .Entity = entity,
                               .EntityId = id,
                               .All = all,
                               .Votes = std::move(entries)});
  }
  std::vector<json> Events() { return events_.Drain(); }
  // string_agg over no rows gives NULL, so coalesce turns a procedure without entries into an
  // empty string. Ordering by log_id makes the joined text comparable.
  std::string Log(std::uint64_t procedure) {
    return Value(
        "SELECT coalesce(string_agg(E.comment, ' | ' ORDER BY E.log_id), '') FROM event_log.log_entries E"
        " JOIN event_log.log_objects O USING (object_id) WHERE O.object_name = 'procedure' AND O.object_value = $1",
        db::Args(procedure));
  }

  std::uint64_t base_ = 0;
  std::uint64_t org_ = 0;
  int users_ = 0;
  lib::crypto::url::Scrambler ids_ = *lib::crypto::url::Scrambler::New("x");
  lib::auth::User clerk_;
  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::shared_ptr<const services::procedure::Client> procedures_;
  std::shared_ptr<const services::configurator::Client> configurator_;
  testsupport::EventsPipe events_;
  std::unique_ptr<cm::Server> server_;
  // Declared after the server, the event pipe and the peer, so it is destroyed before them.
  testsupport::Loopback services_;
  std::unique_ptr<cm::Client> client_;
};

TEST_F(CommissionTest, SessionLifecycle) {
  const auto a = NewUser(), b = NewUser();
  const auto procedure = Procedure({clerk_});
  const auto commission = Commission({{a.UserID, 2, kChair}, {b.UserID, 1}}, 50);

  EXPECT_THAT(client_->GetCurrentSession(clerk_, procedure), IsErrorWith(base::Code::kNotFound, kNoRows));
  // Two at once make one.
  std::vector<base::Result<>> added(2);
  // Each thread writes its own element of the vector, so no lock is needed, and both are joined
  // before the results are read. Exactly one call succeeds and one row exists, whichever thread
  // wins.
  std::thread t1([&] { added[0] = client_->AddSession(clerk_, procedure); });
  std::thread t2([&] { added[1] = client_->AddSession(clerk_, procedure); });
  t1.join();
  t2.join();
  EXPECT_EQ(Value("SELECT count(*) FROM commissions.sessions WHERE procedure_id = $1", db::Args(procedure)), "1");
  EXPECT_EQ(added[0].has_value() + added[1].has_value(), 1);
  EXPECT_THAT(client_->AddSession(clerk_, procedure),
              IsErrorWith(base::Code::kConflict, "Couldn't create new session"));

  auto s = client_->GetCurrentSession(clerk_, procedure);
  ASSERT_THAT(s, IsOk());
  // A new session starts in state 1 with an unfinished checklist of three items, and with a lone 0
  // for no incomplete lot.
  EXPECT_EQ(s->State.StateID, 1);
  ASSERT_EQ(s->CheckList.Items.size(), 3u);
  EXPECT_FALSE(s->CheckList.Ready());
  EXPECT_EQ(s->LotsIncomplete.Items, std::vector<std::uint64_t>{0});

  // Moves that the state or the handlers do not allow, and a start before the session is ready.
  EXPECT_THAT(client_->CurrentSessionAction(clerk_, procedure, "edit_session"),
              IsErrorWith(base::Code::kInvalid, "Unknown handler!"));
  // Editing is allowed in this state but has no action handler, so the call above fails as
  // invalid. Voting is not allowed in it and fails as forbidden: two separate checks with
  // different codes.
  EXPECT_THAT(client_->CurrentSessionAction(clerk_, procedure, "vote"),
              IsErrorWith(base::Code::kForbidden, "Cannot act like that during this state!"));
  // A member without the procedure's right.
  EXPECT_FALSE(client_->CurrentSessionAction(a, procedure, "start_session").has_value());
  // The clerk has the right and the state allows a start; what stops it is the unfinished
  // checklist.
  EXPECT_THAT(client_->CurrentSessionAction(clerk_, procedure, "start_session"),
              IsErrorWith(base::Code::kConflict, "Заседание не готово к началу"));

  const auto lot = Lot(procedure, "1");
  // Member a alone is present with weight 2 of 3, about 67 percent, which meets the required 50.
  auto prepared = Prepared(procedure, commission, {a.UserID});
  EXPECT_TRUE(prepared.CommissionInstance.Quorum);
  EXPECT_TRUE(prepared.CheckList.Ready());
  ASSERT_THAT(AddDecision(prepared, 1010, "lot", lot), IsErrorCode(base::Code::kInvalid));  // a proposal's kind
  const auto proposal = Proposal(procedure, lot, "7");
  ASSERT_THAT(AddDecision(prepared, 1010, "proposal", proposal), IsOk());

  ASSERT_THAT(client_->CurrentSessionAction(clerk_, procedure, "start_session"), IsOk());
  s = client_->GetCurrentSession(clerk_, procedure);
  EXPECT_EQ(s->State.StateID, 2);
  // Starting marks the lot incomplete, because its proposal has a decision nobody has voted on.
  EXPECT_EQ(s->LotsIncomplete.Items, std::vector<std::uint64_t>{lot});
  // The awaiting counts are the present members' number and weight.
  EXPECT_EQ(Value("SELECT votes_awaiting || '/' || votes_weight_awaiting FROM commissions.decision_votes_count"
                  " WHERE session_id = $1",
                  db::Args(s->SessionID)),
            "1/2.000000");
  // Stopping does not wait for votes: the decision is still open, yet the session closes and is no
  // longer the current one.
  ASSERT_THAT(client_->CurrentSessionAction(clerk_, procedure, "stop_session"), IsOk());
  EXPECT_THAT(client_->GetCurrentSession(clerk_, procedure), IsErrorWith(base::Code::kNotFound, kNoRows));
  auto closed = client_->GetInactiveSessions(clerk_, procedure);
  ASSERT_THAT(closed, IsOk());
  ASSERT_EQ(closed->size(), 1u);
  EXPECT_EQ((*closed)[0].State.StateID, 3);
  EXPECT_FALSE((*closed)[0].Active);
  // With the first session closed, the procedure can have a new open one. The form below must
  // still offer just the closed session, followed by the commission.
  EXPECT_THAT(client_->AddSession(clerk_, procedure), IsOk());

  // The route-start form offers the closed session of the procedure.
  services::approval_object::FormSources sources{.ids = ids_};
  sources.inactive_sessions =
      cm::InactiveSessions(std::make_shared<const cm::Client>(services_.Rpc("commission"), ids_, configurator_));
  sources.commissions = [&](const lib::auth::User& u) { return configurator_->ListCommissions(u, false); };
  const auto form = services::approval_object::BuildRouteInitForm(
      clerk_, {.ID = 1, .ObjectID = ids_.EncryptURLUint(procedure), .Object = "procedure"},
      std::vector<services::approval_object::RouteStep>{{.StepName = "Комиссия", .Guid = "k", .Type = "ev_commission"}},
      sources);
  EXPECT_EQ(form.Error, "");
  ASSERT_EQ(form.Result.size(), 1u);
  ASSERT_FALSE(form.Result[0].Form.empty());
  ASSERT_EQ(form.Result[0].Form[0].Options.size(), 2u);
  EXPECT_EQ(form.Result[0].Form[0].Options[0].Name, "Заседание №" + std::to_string(s->SessionID) + " от 02.03.2026");
  EXPECT_EQ(form.Result[0].Form[0].Options[1].Name, "Комиссия Закупочная");

  // Refused starts and the adding of sessions leave no entry, so the log has exactly the start and
  // the end.
  EXPECT_EQ(Log(procedure), "Начало заседания комиссии №" + std::to_string(s->SessionID) +
                                " | Завершение заседания комиссии №" + std::to_string(s->SessionID));
  // Events are checked when a queue is available. Two are expected in all, so the refused actions
  // earlier must not have sent one.
  if (events_.queue) {
    auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["BusinessEvent"], "session.started");
    EXPECT_EQ(events[1]["BusinessEvent"], "session.ended");
    EXPECT_EQ(events[0]["Object"], "session");
    EXPECT_EQ(events[0]["EventData"],
              (json{{"tmp_key", "tmp_ss_rights_" + std::to_string(s->SessionID)}, {"procedure_id", procedure}}));
  }
}

TEST_F(CommissionTest, AFailedCommitAnnouncesNothing) {
  const auto a = NewUser();
  const auto procedure = Procedure({clerk_});
  const auto s = Prepared(procedure, Commission({{a.UserID, 1}}, 50), {a.UserID});
  // A check deferred to the commit refuses the start of this session.
  Sql("CREATE FUNCTION pg_temp_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " IF NEW.state = 2 AND NEW.procedure_id = " +
      std::to_string(procedure) + " THEN RAISE EXCEPTION 'refused at commit'; END IF; RETURN NEW; END $$");
  // A deferred constraint trigger runs at COMMIT, so the service's own update goes through and the
  // commit is what fails. The function tests the procedure id, which leaves sessions of other
  // procedures unaffected.
  Sql("CREATE CONSTRAINT TRIGGER refuse_start_" + std::to_string(procedure) +
      " AFTER UPDATE ON commissions.sessions DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION "
      "pg_temp_refuse()");
  EXPECT_THAT(client_->CurrentSessionAction(clerk_, procedure, "start_session"), IsErrorCode(base::Code::kInternal));
  // The trigger goes first, since PostgreSQL will not drop a function that a trigger still uses.
  Sql("DROP TRIGGER refuse_start_" + std::to_string(procedure) + " ON commissions.sessions");
  Sql("DROP FUNCTION pg_temp_refuse()");
  EXPECT_EQ(client_->GetCurrentSession(clerk_, procedure)->State.StateID, 1);
  // Neither the log entry nor the event may appear for a start that was rolled back, so the event
  // has to wait for the commit.
  EXPECT_EQ(Log(procedure), "");
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(s.State.StateID, 1);
}

TEST_F(CommissionTest, MembersTakeOnlyTheirFlagsAndAZeroSumStoresNothing) {
  const auto a = NewUser(), b = NewUser();
  const auto procedure = Procedure({clerk_});
  auto s = Prepared(procedure, Commission({{a.UserID, 2, kChair}, {b.UserID, 1}}, 75), {a.UserID});
  EXPECT_FALSE(s.CommissionInstance.Quorum);  // 2 of 3
  // Weights and roles sent back are not taken: the stored ones decide the quorum.
  for (auto& m : s.CommissionInstance.Members) {
    // If these weights were taken, the total would be 200; the checks below find 3, with 1
    // present, which is 33 percent against the required 75.
    m.Votes = 100;
    m.Role = kChair;
    m.ActiveInSession = m.UserID == b.UserID;
  }
  ASSERT_THAT(client_->SaveMembers(clerk_, s), IsOk());
  auto stored = client_->GetCurrentSession(clerk_, procedure);
  EXPECT_FALSE(stored->CommissionInstance.Quorum);
  EXPECT_EQ(stored->CommissionInstance.TotalVotes, 3);
  EXPECT_EQ(stored->CommissionInstance.ActiveVotes, 1);
  EXPECT_EQ(stored->CommissionInstance.Members[0].Votes, 2);
  EXPECT_EQ(stored->CommissionInstance.Members[1].Role, "Член комиссии");
  EXPECT_FALSE(stored->CheckList.Items[1].Complete);

  const auto zero_procedure = Procedure({clerk_});
  auto zero = Prepared(zero_procedure, Commission({{a.UserID, 0}, {b.UserID, 0}}, 50), {});
  // Both columns are captured as text to show that the refused save changes neither the members
  // nor the checklist.
  const auto before =
      Value("SELECT commission::text || checklist::text FROM commissions.sessions WHERE session_id = $1",
            db::Args(zero.SessionID));
  for (auto& m : zero.CommissionInstance.Members) m.ActiveInSession = true;
  // The refusal crosses the service with its code.
  EXPECT_THAT(client_->SaveMembers(clerk_, zero), IsErrorWith(base::Code::kInvalid, std::string(lc::kZeroSum)));
  EXPECT_THAT(server_->SaveMembers({.User = clerk_, .Session = zero}),
              IsErrorWith(base::Code::kInvalid, std::string(lc::kZeroSum)));
  EXPECT_EQ(Value("SELECT commission::text || checklist::text FROM commissions.sessions WHERE session_id = $1",
                  db::Args(zero.SessionID)),
            before);
}

TEST_F(CommissionTest, AgendaView) {
  const auto a = NewUser(), reader = NewUser();
  const auto procedure = Procedure({clerk_});
  // The jsonb merge adds the reader's key and leaves the clerk's rights in place.
  Sql("UPDATE procedure_1.procedures SET current_rights = current_rights || jsonb_build_object($2::text,"
      " '[\"commission_vote\"]'::jsonb) WHERE id = $1",
      db::Args(procedure, std::to_string(reader.UserID)));
  const auto lot = Lot(procedure, "4");
  const auto p1 = Proposal(procedure, lot, "11"), p2 = Proposal(procedure, lot, "12");
  auto s = Prepared(procedure, Commission({{a.UserID, 1}}, 50), {a.UserID});
  // Kind 1010 is answered with a reload. Kind 1011 takes parameters, so its answer is the address
  // of a settings form, built from the encrypted procedure id, the kind and the encrypted id of
  // the agenda row.
  auto admit = AddDecision(s, 1010, "proposal", p1);
  ASSERT_THAT(admit, IsOk());
  EXPECT_TRUE(admit->Reload);
  auto refuse = AddDecision(s, 1011, "proposal", p1);
  ASSERT_THAT(refuse, IsOk());
  const auto refuse_id = DecisionId(s, 1011, p1);
  EXPECT_EQ(refuse->Form, "/sessions/" + ids_.EncryptURLUint(procedure) + "/decision_settings/1011/" +
                              ids_.EncryptURLUint(refuse_id) + "/");
  // A second decision of the kind for the object.
  EXPECT_THAT(AddDecision(s, 1010, "proposal", p1), IsErrorCode(base::Code::kConflict));
  // The parameters name another user, id 1, but the signed-in clerk acts, so the answer is the
  // duplicate error and not a refusal of access.
  const json dup = client_->Request(clerk_, "SaveLotDecisions",
                                    json{{"action", 1010},
                                         {"User", {{"i", 1}}},
                                         {"params",
                                          {{"session_id", ids_.EncryptURLUint(s.SessionID)},
                                           {"procedure_id", ids_.EncryptURLUint(procedure)},
                                           {"entity", "proposal"},
                                           {"entity_id", std::to_string(p1)}}}}
                                        .dump());
  EXPECT_EQ(dup["e"], "Такое решение уже есть в повестке этого объекта!");

  const cm::request::LotDataParams view{.LotId = ids_.EncryptURLUint(lot),
                                        .SessionId = ids_.EncryptURLUint(s.SessionID),
                                        .ProcedureId = ids_.EncryptURLUint(procedure)};
  auto as = [&](const lib::auth::User& u) {
    auto v = view;
    v.User = u;
    return server_->SessionData(v);
  };
  auto agenda = as(clerk_);
  ASSERT_THAT(agenda, IsOk());
  ASSERT_EQ(agenda->size(), 3u);
  EXPECT_EQ((*agenda)[0].Title.Link, "Лоту №4");
  EXPECT_TRUE((*agenda)[0].Content.empty());
  ASSERT_TRUE((*agenda)[0].AddDropDown.has_value());
  EXPECT_TRUE((*agenda)[0].AddDropDown->Options.empty());
  EXPECT_EQ((*agenda)[1].Title.Link, "Заявке №11 участника ООО Ромашка");
  // Kinds 1010 and 1011 share a bucket, so they form one content block with two decisions.
  ASSERT_EQ((*agenda)[1].Content.size(), 1u);
  EXPECT_EQ((*agenda)[1].Content[0].Votes.size(), 2u);
  EXPECT_EQ((*agenda)[1].Content[0].Votes[0].State, "");
  EXPECT_FALSE((*agenda)[1].Content[0].ButtonIcon);
  EXPECT_EQ((*agenda)[1].ChangeDropDown->Options.size(), 2u);
  EXPECT_TRUE((*agenda)[2].Content.empty());
  // Without the session right: no drop-downs.
  auto read = as(reader);
  ASSERT_THAT(read, IsOk());
  EXPECT_FALSE((*read)[1].AddDropDown.has_value());
  EXPECT_FALSE((*read)[1].ChangeDropDown.has_value());

  // Voting: incomplete decisions wait, then show the verdict.
  ASSERT_THAT(client_->CurrentSessionAction(clerk_, procedure, "start_session"), IsOk());
  agenda = as(clerk_);
  EXPECT_EQ((*agenda)[1].Content[0].Votes[0].State, "expect");
  EXPECT_TRUE((*agenda)[1].Content[0].ButtonIcon);
  // Member a is the sole voter, so one call completes both decisions. The one voted for shows ok,
  // the one voted against an empty state, and the icon goes off. The session value from before the
  // start still serves, as just its ids are used.
  ASSERT_THAT(Vote(s, a, 2, "proposal", p1,
                   {{"vote_" + std::to_string(DecisionId(s, 1010, p1)) + "_" + std::to_string(a.UserID), "pro"},
                    {"vote_" + std::to_string(refuse_id) + "_" + std::to_string(a.UserID), "contra"}}),
              IsOk());
  agenda = as(clerk_);
  EXPECT_EQ((*agenda)[1].Content[0].Votes[0].State, "ok");
  EXPECT_EQ((*agenda)[1].Content[0].Votes[1].State, "");
  EXPECT_FALSE((*agenda)[1].Content[0].ButtonIcon);
  // In voting the agenda is closed.
  EXPECT_THAT(AddDecision(s, 1010, "proposal", p2),
              IsErrorWith(base::Code::kForbidden, "Cannot act like that during this state!"));
  // The row id is valid and the clerk holds the right, so it is the voting state that refuses the
  // removal, as it refused the addition.
  EXPECT_THAT(server_->ExterminateSessionDecision({.ID = refuse_id, .User = clerk_}),
              IsErrorCode(base::Code::kForbidden));
}

TEST_F(CommissionTest, DecisionParameters) {
  const auto a = NewUser();
  const auto procedure = Procedure({clerk_});
  const auto lot = Lot(procedure, "1");
  const auto proposal = Proposal(procedure, lot, "3");
  auto s = Prepared(procedure, Commission({{a.UserID, 1}}, 50), {a.UserID});
  ASSERT_THAT(AddDecision(s, 1011, "proposal", proposal), IsOk());
  const auto id = DecisionId(s, 1011, proposal);
  // Changing goes by the id of the agenda row, and the answer is the address of that row's
  // settings form.
  auto changed = client_->Request(clerk_, "ChangeLotDecisions",
                                  json{{"action", 1011},
                                       {"params",
                                        {{"session_id", ids_.EncryptURLUint(s.SessionID)},
                                         {"procedure_id", ids_.EncryptURLUint(procedure)},
                                         {"id", id}}}}
                                      .dump());
  EXPECT_EQ(changed["f"],
            "/sessions/" + ids_.EncryptURLUint(procedure) + "/decision_settings/1011/" + ids_.EncryptURLUint(id) + "/");
  lc::decisions::DecisionMetaValues values{{{.Value = {"Не то"}, .Title = "Причина", .Name = "description"}}};
  auto saved = client_->SaveSessionDecisionParams(clerk_, id, values);
  ASSERT_THAT(saved, IsOk());
  EXPECT_TRUE(saved->Reload);
  auto form = client_->GetSessionDecision(clerk_, id);
  ASSERT_THAT(form, IsOk());
  ASSERT_EQ(form->Form.size(), 1u);
  EXPECT_EQ(form->Form[0].Value, std::vector<std::string>{"Не то"});
  // Another organisation's user reaches neither the decision nor the session.
  const auto stranger = NewUser(org_ + 1);
  EXPECT_THAT(client_->GetSessionDecision(stranger, id), IsErrorWith(base::Code::kNotFound, kNoRows));
  // The refusal comes as not found, not forbidden, for writing as well as for reading.
  EXPECT_THAT(client_->SaveSessionDecisionParams(stranger, id, values), IsErrorCode(base::Code::kNotFound));
  EXPECT_THAT(client_->GetSessionById(stranger, s.SessionID), IsErrorWith(base::Code::kNotFound, kNoRows));
  ASSERT_THAT(client_->ExterminateSessionDecision(clerk_, id), IsOk());
  EXPECT_THAT(client_->GetSessionDecision(clerk_, id), IsErrorWith(base::Code::kNotFound, kNoRows));
}

// A decision is carried when pro outweighs contra, once the present members who can vote have all
// done so. Weights are 2, 1 and 1: pro, pro, contra is 3 to 1 and carried, while pro, contra,
// contra is 2 to 2 and goes by the lead's resolving vote. A veto defeats even 4 to 0. With the
// third vote missing, 3 to 0 is neither complete nor carried.
TEST_F(CommissionTest, Counting) {
  const auto lead = NewUser(), second = NewUser(), third = NewUser(), guest = NewUser();
  struct Case {
    std::string name;
    std::vector<std::string> alternative;  // votes of lead, second, third on 1010
    // The two decisions on one proposal compete. In the last two rows pro weights of 4 and 3 let
    // the first win alone, while 3 and 3 let neither win, though each has a majority of its own.
    std::vector<std::string> refusal;      // and on 1011; empty: not on the agenda
    bool veto = false;                     // the third's veto on 1010
    bool admit_carried;
    bool refusal_carried = false;
    bool complete = true;
  };
  // Weights: lead 2 (resolving vote), second 1, third 1 (veto); the guest cannot vote.
  const std::vector<Case> cases = {
      {"majority", {"pro", "pro", "contra"}, {}, false, true},
      {"majority against", {"contra", "contra", "pro"}, {}, false, false},
      {"abstentions count for neither side", {"abstained", "pro", "abstained"}, {}, false, true},
      {"a tie goes by the resolving vote", {"pro", "contra", "contra"}, {}, false, true},
      {"a tie without the resolving vote's pro", {"contra", "pro", "pro"}, {}, false, false},
      {"a veto", {"pro", "pro", "pro"}, {}, true, false},
      {"a voter awaited", {"pro", "pro"}, {}, false, false, false, false},
      {"two alternatives: the most pro weight", {"pro", "pro", "pro"}, {"pro", "pro", "contra"}, false, true, false},
      {"two alternatives equal: none", {"pro", "contra", "pro"}, {"pro", "pro", "contra"}, false, false, false},
  };
  const std::vector<lib::auth::User> voters = {lead, second, third};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto procedure = Procedure({clerk_});
    const auto lot = Lot(procedure, "1");
    const auto proposal = Proposal(procedure, lot, "1");
    // The guest is present with the largest weight but cannot vote, so his 5 must neither be
    // awaited nor shift a result.
    auto s = Prepared(procedure,
                      Commission({{lead.UserID, 2, kChair, true, false, true},
                                  {second.UserID, 1},
                                  {third.UserID, 1, "Член комиссии", true, true},
                                  {guest.UserID, 5, "Член комиссии", false}},
                                 50),
                      {lead.UserID, second.UserID, third.UserID, guest.UserID});
    ASSERT_THAT(AddDecision(s, 1010, "proposal", proposal), IsOk());
    if (!c.refusal.empty()) {
      ASSERT_THAT(AddDecision(s, 1011, "proposal", proposal), IsOk());
    }
    ASSERT_THAT(client_->CurrentSessionAction(clerk_, procedure, "start_session"), IsOk());
    std::map<std::string, std::string> entries;
    const auto admit = DecisionId(s, 1010, proposal);
    // A shorter list leaves the last voter without an entry, which makes the row with a voter
    // awaited. With decision 12 and user 45007101 the name is vote_12_45007101.
    for (std::size_t i = 0; i < c.alternative.size(); ++i)
      entries["vote_" + std::to_string(admit) + "_" + std::to_string(voters[i].UserID)] = c.alternative[i];
    for (std::size_t i = 0; i < c.refusal.size(); ++i)
      entries["vote_" + std::to_string(DecisionId(s, 1011, proposal)) + "_" + std::to_string(voters[i].UserID)] =
          c.refusal[i];
    if (c.veto) entries["vote_veto_" + std::to_string(admit) + "_" + std::to_string(third.UserID)] = "1";
    ASSERT_THAT(Vote(s, lead, 2, "proposal", proposal, entries), IsOk());
    auto context = client_->GetSessionContext(clerk_, s.SessionID);
    ASSERT_THAT(context, IsOk());
    for (const auto& d : context->Decisions) {
      EXPECT_EQ(d.Complete, c.complete) << d.DecisionMeta.ID;
      EXPECT_EQ(d.Win, d.DecisionMeta.ID == 1010 ? c.admit_carried : c.refusal_carried) << d.DecisionMeta.ID;
    }
    // The protocol takes in carried decisions and leaves out the lost and the open ones.
    EXPECT_EQ(context->ProtocolDecisions.size(), std::size_t{c.admit_carried} + std::size_t{c.refusal_carried});
    const auto lots = client_->GetCurrentSession(clerk_, procedure)->LotsIncomplete.Items;
    // Once the decisions are complete the lot leaves the list, even when nothing was carried.
    EXPECT_EQ(lots, c.complete ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{lot});
  }
}

TEST_F(CommissionTest, VotesShownAndRefused) {
  const auto a = NewUser(), b = NewUser(), absent = NewUser();
  const auto procedure = Procedure({clerk_});
  const auto lot = Lot(procedure, "1");
  const auto proposal = Proposal(procedure, lot, "1");
  auto s = Prepared(procedure,
                    Commission({{a.UserID, 1}, {b.UserID, 1, "Член комиссии", true, true}, {absent.UserID, 1}}, 50),
                    {a.UserID, b.UserID});
  ASSERT_THAT(AddDecision(s, 1010, "proposal", proposal), IsOk());
  ASSERT_THAT(AddDecision(s, 1011, "proposal", proposal), IsOk());
  const auto admit = std::to_string(DecisionId(s, 1010, proposal));
  const auto refuse = std::to_string(DecisionId(s, 1011, proposal));
  const auto ua = std::to_string(a.UserID), ub = std::to_string(b.UserID);
  // Not yet voting.
  EXPECT_THAT(Vote(s, a, 2, "proposal", proposal, {{"vote_" + admit + "_" + ua, "pro"}}, false),
              IsErrorWith(base::Code::kForbidden, "Cannot act like that during this state!"));
  ASSERT_THAT(client_->CurrentSessionAction(clerk_, procedure, "start_session"), IsOk());
  struct Refusal {
    std::string name;
    lib::auth::User as;
    std::map<std::string, std::string> entries;
    bool all;
    base::Code code;
  };
  // Setting all lets a user enter votes for others, but not for a member who is absent, which is
  // why that row is invalid rather than forbidden. In the veto row the vote beside the veto is
  // valid by itself, and the count of zero after the loop shows that it is not stored either.
  const std::vector<Refusal> refusals = {
      {"another member's entry", a, {{"vote_" + admit + "_" + ub, "pro"}}, false, base::Code::kForbidden},
      {"an absent member",
       a,
       {{"vote_" + admit + "_" + std::to_string(absent.UserID), "pro"}},
       true,
       base::Code::kInvalid},
      {"a veto without the right",
       a,
       {{"vote_" + admit + "_" + ua, "pro"}, {"vote_veto_" + admit + "_" + ua, "1"}},
       false,
       base::Code::kForbidden},
      {"an unknown vote", a, {{"vote_" + admit + "_" + ua, "maybe"}}, false, base::Code::kInvalid},
      {"a malformed name", a, {{"vote_" + admit, "pro"}}, false, base::Code::kInvalid},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_THAT(Vote(s, r.as, 2, "proposal", proposal, r.entries, r.all), IsErrorCode(r.code));
  }
  EXPECT_EQ(Value("SELECT count(*) FROM commissions.decision_votes WHERE session_id = $1", db::Args(s.SessionID)), "0");
  // A foreign session of another organisation.
  const auto stranger = NewUser(org_ + 1);
  EXPECT_THAT(Vote(s, stranger, 2, "proposal", proposal, {}, true), IsErrorWith(base::Code::kNotFound, kNoRows));

  // Member a votes on both decisions and adds a comment. The comment's name has no decision id,
  // since it belongs to the bucket. Member b votes on one decision and leaves the other open.
  ASSERT_THAT(
      Vote(s, a, 2, "proposal", proposal,
           {{"vote_" + admit + "_" + ua, "pro"}, {"vote_" + refuse + "_" + ua, "contra"}, {"vote_comment_" + ua, "a"}},
           false),
      IsOk());
  ASSERT_THAT(Vote(s, b, 2, "proposal", proposal,
                   {{"vote_" + admit + "_" + ub, "contra"}, {"vote_veto_" + admit + "_" + ub, "1"}}, false),
              IsOk());
  const auto shown = [&](const lib::auth::User& u, bool all) {
    return server_->Votes({.User = u,
                           .ObjectId = procedure,
                           .SessionId = s.SessionID,
                           .Bucket = 2,
                           .Entity = "proposal",
                           .EntityId = proposal,
                           .All = all});
  };
  // Without all, the caller sees his own row and votes, but the decisions and totals of the whole
  // bucket.
  auto own = shown(a, false);
  ASSERT_THAT(own, IsOk());
  ASSERT_EQ(own->CommissionInstance.size(), 1u);
  EXPECT_EQ(own->CommissionInstance[0].UserID, a.UserID);
  EXPECT_EQ(own->CommissionInstance[0].BucketComment, "a");
  EXPECT_FALSE(own->CommissionInstance[0].UsedVeto);
  EXPECT_EQ(own->VotesMap.size(), 2u);
  EXPECT_EQ(own->Decisions.size(), 2u);
  EXPECT_EQ(own->Totals.size(), 2u);
  // The present members are listed and the absent one is not. Votes are keyed by decision and then
  // user, as in the entry names.
  auto everyone = shown(a, true);
  ASSERT_EQ(everyone->CommissionInstance.size(), 2u);
  EXPECT_TRUE(everyone->CommissionInstance[1].UsedVeto);
  EXPECT_EQ(everyone->VotesMap.at(admit + "_" + ub).VoteAlias, "contra");
  EXPECT_TRUE(everyone->VotesMap.at(admit + "_" + ub).VoteVeto);
  auto outsider = shown(absent, false);
  EXPECT_TRUE(outsider->CommissionInstance.empty());
  EXPECT_TRUE(outsider->VotesMap.empty());
  EXPECT_EQ(outsider->Decisions.size(), 2u);

  // The totals of the form's JSON keep exact weights.
  const json totals = json::parse(record::MarshalString(everyone->Totals));
  // Compared as JSON numbers: a weight written as a string would not equal 1.
  EXPECT_EQ(totals[0]["pw"], 1);
  EXPECT_EQ(totals[0]["cw"], 1);
  EXPECT_EQ(totals[0]["va"], 0);

  // The proposal voted on and its lot.
  auto involved = client_->GetInvolvedEntities(clerk_, s.SessionID);
  ASSERT_THAT(involved, IsOk());
  EXPECT_EQ(involved->size(), 2u);
}

TEST_F(CommissionTest, ProtocolWithoutTotals) {
  const auto a = NewUser();
  const auto procedure = Procedure({clerk_});
  const auto lot = Lot(procedure, "1");
  const auto proposal = Proposal(procedure, lot, "1");
  auto s = Prepared(procedure, Commission({{a.UserID, 1, kChair}}, 50), {a.UserID});
  ASSERT_THAT(AddDecision(s, 1010, "proposal", proposal), IsOk());
  ASSERT_THAT(client_->CurrentSessionAction(clerk_, procedure, "start_session"), IsOk());
  const auto admit = DecisionId(s, 1010, proposal);
  ASSERT_THAT(Vote(s, a, 2, "proposal", proposal,
                   {{"vote_" + std::to_string(admit) + "_" + std::to_string(a.UserID), "pro"}}, false),
              IsOk());
  // The totals row is removed by hand to get a carried decision without its count. The protocol
  // must still list it, with the vote and the voter's role.
  Sql("DELETE FROM commissions.decision_votes_count WHERE decision_id = $1", db::Args(admit));
  auto context = client_->GetSessionContext(clerk_, s.SessionID);
  ASSERT_THAT(context, IsOk());
  ASSERT_EQ(context->ProtocolDecisions.size(), 1u);
  EXPECT_FALSE(context->ProtocolDecisions[0].VoteTotal.has_value());
  ASSERT_EQ(context->ProtocolDecisions[0].Votes.size(), 1u);
  EXPECT_EQ(context->ProtocolDecisions[0].Votes[0].Role, kChair);
  // The absent total is written as null. The key itself must be there, because reading a missing
  // key of a const json object is undefined.
  const json j = json::parse(record::MarshalString(*context));
  EXPECT_TRUE(j["ProtocolDecisions"][0]["VoteTotal"].is_null());
}

TEST_F(CommissionTest, BrowserEntry) {
  const auto a = NewUser();
  const auto procedure = Procedure({clerk_});
  const auto commission = Commission({{a.UserID, 1}}, 50);
  auto s = Prepared(procedure, commission, {a.UserID});
  // The signed-in user acts, whatever "User" the parameters carry.
  const auto stranger = NewUser(org_ + 1);
  // The parameters claim the clerk's ids, yet the call runs as the stranger and finds nothing. The
  // browser gets a general message in place of the database text.
  json members = client_->Request(stranger, "GetSessionMembers",
                                  json{{"i", s.SessionID}, {"u", {{"i", clerk_.UserID}, {"o", org_}}}}.dump());
  EXPECT_EQ(members["Result"], nullptr);
  EXPECT_EQ(members["Error"], "Не удалось выполнить запрос");
  members = client_->Request(clerk_, "GetSessionMembers", json{{"i", s.SessionID}}.dump());
  EXPECT_EQ(members["Error"], "");
  ASSERT_EQ(members["Result"].size(), 1u);
  EXPECT_EQ(members["Result"][0]["UserID"], a.UserID);
  const json listed = client_->Request(clerk_, "GetCommissionMembers", json{{"c", commission}}.dump());
  EXPECT_EQ(listed["Error"], "");
  EXPECT_EQ(listed["Result"].size(), 1u);
  // AddSession is a client method but is not offered to the browser by name, so the answer is
  // about the method and not its empty parameters.
  EXPECT_EQ(client_->Request(clerk_, "AddSession", "{}"), (json{{"Error", "Method not found AddSession"}}));
}

}  // namespace
}  // namespace commission_test
