// Criteria with exact weights and derived ranks, score changes that withdraw a lot's ranking,
// and the ranking of a lot's approved proposals, on the real database and Redis.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/criteria/criteria.h"
#include "components/procedure/ranking/ranking.h"
#include "helper/decimal.h"
#include "lib/business_events/business_events.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/redis.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::IsError;
using testsupport::IsErrorMatching;
using testsupport::IsOk;
using namespace std::chrono_literals;
namespace cr = components::criteria;
namespace rk = components::procedure::ranking;

// Calling value() on a failed parse throws, so a mistyped literal stops the test instead of being
// compared as some other number.
helper::Decimal D(std::string_view text) { return helper::Decimal::Parse(text).value(); }

// The user id 7 comes back in the queued event, where the score-change test looks for it.
lib::auth::User Acting() {
  lib::auth::User u;
  u.UserID = 7;
  u.OrganizationID = 1;
  return u;
}

// Gives the criteria and ranking fixtures the same two procedures and three lots, plus helpers
// that write proposals straight to the tables and read the event log back.
class EvaluationSuite : public testsupport::PgSuite {
 protected:
  // The SQL in SetUp and in several tests repeats these ids as literals, so a change here has to
  // be made there too.
  static constexpr std::uint64_t kProc = 11;
  static constexpr std::uint64_t kOtherProc = 12;
  static constexpr std::uint64_t kLot = 21;

  void SetUp() override {
    PgSuite::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it is checked before
    // any SQL runs.
    if (HasFatalFailure()) return;
    // The order goes from dependent rows to the rows they point at, such as scores, then criteria
    // and proposals, then lots, then procedures.
    for (std::string_view t : {"event_log.pointers", "event_log.log_entries", "event_log.log_objects",
                               "procedure_1.proposal_criteria", "procedure_1.criteria", "procedure_1.proposals",
                               "procedure_1.lots", "procedure_1.procedures", "configurator.ranking_rules"})
      Sql("DELETE FROM " + std::string(t));
    // Ranking rules are inserted for template 31 only, so procedure 11 can be ranked while
    // procedure 12, on template 32, has no rules.
    Sql("INSERT INTO procedure_1.procedures (id, organization_id, template_id) VALUES (11, 1, 31), (12, 1, 32)");
    // Lots 21 and 22 belong to procedure 11 and lot 23 to procedure 12, which makes 23 the foreign
    // lot in the refusal tests.
    Sql("INSERT INTO procedure_1.lots (id, procedure_id) VALUES (21, 11), (22, 11), (23, 12)");
  }

  std::uint64_t Proposal(const nlohmann::json& form, std::uint64_t lot = kLot, std::uint64_t proc = kProc,
                         std::string_view state = rk::kApproved) {
    // Ids are handed out here rather than by the database, so they rise in the order of the calls
    // and can decide ties predictably.
    const std::uint64_t id = next_++;
    nlohmann::json full = form;
    // A form without this field gets the proposal's own id as text, so the first proposal carries
    // "1"; the ranking test compares the outcome's number with that id.
    if (!full.contains("q52TCw6yP1E5k5sZyVX7")) full["q52TCw6yP1E5k5sZyVX7"] = {{"v", std::to_string(id)}};
    Sql("INSERT INTO procedure_1.proposals (id, lot_id, procedure_id, meta_info) VALUES ($1, $2, $3,"
        " jsonb_build_object('state', $4::text, 'form', $5::jsonb))",
        db::Args(id, lot, proc, state, full.dump()));
    return id;
  }

  // The comments and rows of the entries of one logged object, oldest first.
  std::vector<std::pair<std::string, nlohmann::json>> Log(std::string_view object, std::uint64_t id) {
    std::vector<std::pair<std::string, nlohmann::json>> out;
    // A NULL in rows is turned into the text 'null' and parsed to a JSON null, for which empty()
    // is true just as it is for an empty array.
    auto rows = Pool().Exec(
        "SELECT e.comment, coalesce(e.rows::text, 'null') AS rows FROM event_log.log_entries e"
        " JOIN event_log.log_objects o USING (object_id) WHERE o.object_name = $1 AND o.object_value = $2"
        " ORDER BY e.log_id",
        db::Args(object, id));
    // ASSERT cannot be used in a function that returns a value, so a failed query is recorded here
    // and an empty list goes back.
    EXPECT_THAT(rows, IsOk());
    if (rows)
      for (const db::Row& r : *rows) out.emplace_back(r.Text("comment"), nlohmann::json::parse(r.Text("rows")));
    return out;
  }

  // Each test runs on a new fixture object, so numbering restarts at 1 once SetUp has emptied the
  // tables.
  std::uint64_t next_ = 1;
};

// Adds a real Redis queue and a firer to the shared data, so that a test can see both the rows a
// score change writes and the event it sends.
class CriteriaTest : public EvaluationSuite {
 protected:
  void SetUp() override {
    EvaluationSuite::SetUp();
    if (HasFatalFailure()) return;
    auto redis = testsupport::SharedRedis();
    // Without Redis the tests fail with this message; they are not skipped.
    ASSERT_TRUE(redis) << testsupport::kNoRedisMessage;
    auto client = lib::redis2::RedisClient::NewClient(*redis);
    ASSERT_THAT(client, IsOk());
    redis_ = *client;
    // The queue is meant to belong to one test, because NextEvent returns whatever comes first and
    // a leftover event would be taken for this test's own.
    queue_ = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("commission-session-events"), redis_);
    // Events go out through the executor and may arrive after the store call has returned, which
    // is why NextEvent waits instead of looking once.
    store_.emplace(Pool(), lib::business_events::Firer::New([q = queue_] { return q; }, executor_, 10ms));
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, so either pointer may still be null; the result
    // of the delete is dropped because cleanup decides nothing.
    if (redis_ && queue_) [[maybe_unused]]
      auto gone = redis_->Del({queue_->Key()});
  }

  // A failed add is recorded as a test failure and gives 0, which as a parent means the top level,
  // so later adds in that test may land there.
  std::uint64_t Add(std::uint64_t parent, std::string name, std::string_view weight, std::uint64_t proc = kProc) {
    auto id = store_->Add({.Label = std::move(name), .Weight = D(weight), .ProcedureID = proc, .Parent = parent});
    EXPECT_THAT(id, IsOk());
    return id.value_or(0);
  }

  // Reads the current row first and changes just the rank, so the other fields go back as they
  // were read; this works for a first score too, since GetRank answers for an unscored proposal.
  base::Result<> Score(std::uint64_t criterion, std::uint64_t proposal, std::string_view rank) {
    auto r = store_->GetRank(criterion, proposal);
    if (!r) return std::unexpected(r.error());
    r->Rank = D(rank);
    return store_->UpdateRanks(*r, Acting());
  }

  // The next event on the queue, or null after a wait.
  nlohmann::json NextEvent(long long seconds = 2) {
    auto got = redis_->BLPop({queue_->Key()}, seconds);
    if (!got) return nullptr;
    // The queue item is JSON whose Payload is a string holding JSON again, hence the two parses.
    return nlohmann::json::parse(nlohmann::json::parse(got->second)["Payload"].get<std::string>());
  }

  // Members are destroyed in reverse order, so the store and its firer go before the queue, the
  // client and the executor they use.
  std::shared_ptr<lib::business_events::DelayedExecutor> executor_ =
      std::make_shared<lib::business_events::DelayedExecutor>();
  std::shared_ptr<lib::redis2::Client> redis_;
  std::shared_ptr<lib::redis2::mq::Queue> queue_;
  std::optional<cr::Store> store_;
};

TEST_F(CriteriaTest, TreeLevelsNodesAndSoftDeletion) {
  // A procedure without criteria has an empty tree, which is a success and not NOT_FOUND.
  EXPECT_THAT(store_->GetTree(kProc), ::testing::Optional(::testing::IsEmpty()));
  // Weights are shares within one parent: 60 and 40 fill the top level, while the 50 and the 100
  // below count inside their own branches.
  const auto price = Add(0, "Цена", "60");
  const auto quality = Add(0, "Качество", "40");
  const auto staff = Add(quality, "Кадры", "50");
  const auto seniors = Add(staff, "Опыт", "100");
  auto tree = store_->GetTree(kProc);
  ASSERT_THAT(tree, IsOk());
  std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> got;
  for (const auto& c : *tree) got.emplace_back(c.ID, c.Level, c.IsNode);
  // Each after its parent and before its parent's next sibling.
  EXPECT_THAT(got, ElementsAre(std::tuple{price, 1u, false}, std::tuple{quality, 1u, true}, std::tuple{staff, 2u, true},
                               std::tuple{seniors, 3u, false}));
  // LevelWeight sums the direct children only: the quality criterion has one child of 50, and the
  // grandchild's 100 is left out.
  EXPECT_EQ((*tree)[1].LevelWeight, D("50"));
  // The path starts at the top-level ancestor and ends with the criterion itself, for example
  // "2.3.4" for ids 2, 3 and 4.
  EXPECT_EQ((*tree)[3].Tree, std::to_string(quality) + "." + std::to_string(staff) + "." + std::to_string(seniors));

  ASSERT_THAT(store_->Delete({.ID = staff}), IsOk());
  tree = store_->GetTree(kProc);
  ASSERT_THAT(tree, IsOk());
  // Deleting one criterion takes its child out of the tree as well, so four entries become two;
  // the assert also protects the indexing below.
  ASSERT_EQ(tree->size(), 2u);
  EXPECT_FALSE((*tree)[1].IsNode) << "its only sub-criterion is gone";
  EXPECT_EQ((*tree)[1].LevelWeight, D("0"));
  // Leaving the tree does not remove the row: the child of the deleted criterion is still readable
  // by id, and so are the ranks of the deleted one.
  auto deleted = store_->Get(seniors);
  ASSERT_THAT(deleted, IsOk());
  EXPECT_EQ(deleted->Label, "Опыт");
  EXPECT_THAT(store_->GetRank(staff, 1), IsOk());
  EXPECT_THAT(store_->Get(999999), IsError("NOT_FOUND"));
  // A deleted criterion or one of another procedure is no parent.
  EXPECT_THAT(store_->Add({.Label = "x", .Weight = D("1"), .ProcedureID = kProc, .Parent = staff}),
              IsError("NOT_FOUND"));
  EXPECT_THAT(store_->Add({.Label = "x", .Weight = D("1"), .ProcedureID = kOtherProc, .Parent = price}),
              IsError("NOT_FOUND"));
}

TEST_F(CriteriaTest, WeightsCompareExactly) {
  const auto parent = Add(0, "Качество", "100");
  // As binary floats these add up to 100.00000000000001.
  for (std::string_view w : {"25.1", "25.1", "25.1", "24.7"}) Add(parent, "часть", w);
  struct Case {
    std::uint64_t parent;
    std::string_view weight;
    std::string_view constraint;
  };
  // The first case would bring the children to 100.000001. The others test a single weight, which
  // must be above 0 and at most 100; exactly 100 was accepted for the parent above.
  for (const Case& c : std::vector<Case>{{parent, "0.000001", cr::kChildrenWeightConstraint},
                                         {0, "0", cr::kWeightConstraint},
                                         {0, "100.000001", cr::kWeightConstraint},
                                         {0, "-5", cr::kWeightConstraint}}) {
    SCOPED_TRACE(c.weight);
    auto added = store_->Add({.Label = "лишний", .Weight = D(c.weight), .ProcedureID = kProc, .Parent = c.parent});
    ASSERT_FALSE(added);
    // Checks which constraint refused, so a refusal for some other reason does not pass.
    EXPECT_TRUE(cr::Violates(added.error(), c.constraint)) << added.error().Text();
  }
  auto tree = store_->GetTree(kProc);
  ASSERT_THAT(tree, IsOk());
  // The parent and its four children remain, so no refused criterion left a row behind.
  EXPECT_EQ(tree->size(), 5u);
  EXPECT_EQ((*tree)[0].LevelWeight, D("100"));
  // Raising one sibling by a millionth breaks the sum too.
  auto first = (*tree)[1];
  // The new sum is 25.100001 + 25.1 + 25.1 + 24.7 = 100.000001, just past the limit.
  first.Weight = D("25.100001");
  auto updated = store_->Update(first);
  ASSERT_FALSE(updated);
  EXPECT_TRUE(cr::Violates(updated.error(), cr::kChildrenWeightConstraint));
}

TEST_F(CriteriaTest, ResultingRanksAndTotalsAreExact) {
  const auto proposal = Proposal({});
  const auto price = Add(0, "Цена", "60");
  const auto quality = Add(0, "Качество", "40");
  const auto a = Add(quality, "A", "25.1");
  const auto b = Add(quality, "B", "74.9");
  // Scores go to the three criteria without children; the rank of the quality node is derived from
  // its two children.
  ASSERT_THAT(Score(price, proposal, "10"), IsOk());
  ASSERT_THAT(Score(a, proposal, "3"), IsOk());
  ASSERT_THAT(Score(b, proposal, "5.5"), IsOk());
  auto tree = store_->GetTreeWithRanks(kProc, proposal);
  ASSERT_THAT(tree, IsOk());
  // Comparing the text form also catches stray zeros or rounding: 10 × 60 % must read "6" and not
  // "6.00".
  std::vector<std::pair<std::string, std::string>> ranks;
  for (const auto& r : *tree) ranks.emplace_back(r.Rank.Text(), r.ResultingRank.Text());
  // 3 × 25.1 % = 0.753; 5.5 × 74.9 % = 4.1195; the node: (0.753 + 4.1195) × 40 % = 1.949; total 6 + 1.949.
  EXPECT_THAT(ranks, ElementsAre(std::pair{"10", "6"}, std::pair{"4.8725", "1.949"}, std::pair{"3", "0.753"},
                                 std::pair{"5.5", "4.1195"}));
  EXPECT_THAT(store_->GetCriteriasSum(proposal), ::testing::Optional(D("7.949")));
  // A changed weight reaches the totals.
  ASSERT_THAT(store_->Update({.ID = price, .Label = "Цена", .Weight = D("50")}), IsOk());
  // The price now counts 10 × 50 % = 5, so the total is 5 + 1.949 = 6.949 without scoring again.
  EXPECT_THAT(store_->GetCriteriasSum(proposal), ::testing::Optional(D("6.949")));
  // An unscored proposal reads zeros, with its id.
  auto none = store_->GetRank(a, 999);
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->Rank.IsZero());
  EXPECT_TRUE(none->ResultingRank.IsZero());
  EXPECT_EQ(none->ProposalID, 999u);
  // A criterion with sub-criteria takes no score of its own; a score above the bound is refused.
  EXPECT_THAT(Score(quality, proposal, "4"), IsError(cr::kIsNode));
  EXPECT_THAT(Score(a, proposal, "100000.5"), IsErrorMatching(HasSubstr("proposal_criteria_rank_range")));
  // Neither refused score may have moved the total.
  EXPECT_THAT(store_->GetCriteriasSum(proposal), ::testing::Optional(D("6.949")));
}

TEST_F(CriteriaTest, AScoreChangeWithdrawsTheLotsRankingAndAnnouncesIt) {
  const auto proposal = Proposal({});
  // Stays unscored on purpose: its rank must be reset too, because the ranking is withdrawn for
  // the lot as a whole.
  const auto other = Proposal({});
  const auto price = Add(0, "Цена", "100");
  // The outcome and the ranks 1 and 2 are planted first, since clearing them could not be seen on
  // a lot that was not ranked.
  Sql("UPDATE procedure_1.lots SET ranking_result = '{\"dt\": \"x\", \"r\": []}' WHERE id = 21");
  Sql("UPDATE procedure_1.proposals SET rank = id");
  ASSERT_THAT(Score(price, proposal, "5"), IsOk());
  EXPECT_EQ(Value("SELECT coalesce(ranking_result, 'none') FROM procedure_1.lots WHERE id = 21"), "none");
  EXPECT_EQ(Value("SELECT string_agg(rank::text, ',' ORDER BY id) FROM procedure_1.proposals WHERE lot_id = 21"),
            "0,0");
  const auto event = NextEvent();
  ASSERT_FALSE(event.is_null());
  EXPECT_EQ(event["Object"], "criteria_proposal");
  // The event's object id is the criterion; the scored proposal, its procedure and its lot travel
  // in EventData.
  EXPECT_EQ(event["ObjectId"], price);
  EXPECT_EQ(event["BusinessEvent"], "event_criteria_updated");
  EXPECT_EQ(event["EventData"], (nlohmann::json{{"proposal_id", proposal}, {"procedure_id", kProc}, {"lot_id", kLot}}));
  EXPECT_EQ(event["User"]["i"], 7);
  const auto log = Log("procedure_lot", kLot);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].first, cr::kFlushComment);
  (void)other;

  // A proposal of another procedure cannot be scored on this one's criterion.
  const auto stranger = Proposal({}, 23, kOtherProc);
  EXPECT_THAT(Score(price, stranger, "1"), IsError("NOT_FOUND"));
}

TEST_F(CriteriaTest, AProposalWithoutALotKeepsItsScoreAndAnnouncesNothing) {
  const auto proposal = Proposal({});
  const auto price = Add(0, "Цена", "100");
  Sql("UPDATE procedure_1.lots SET deleted = true WHERE id = 21");
  // The error comes back although the score is kept, as the next line shows with 4 × 100 % = 4, so
  // NOT_FOUND here does not mean that nothing was written.
  EXPECT_THAT(Score(price, proposal, "4"), IsError("NOT_FOUND"));
  EXPECT_THAT(store_->GetCriteriasSum(proposal), ::testing::Optional(D("4")));
  // The wait is expected to run out, so it is kept to one second.
  EXPECT_TRUE(NextEvent(1).is_null());
  EXPECT_TRUE(Log("procedure_lot", kLot).empty());
}

class RankingTest : public EvaluationSuite {
 protected:
  // Rules hang on template 31, that is on procedure 11; ord sets the order in which the sort
  // fields apply.
  void Rule(std::string_view field, std::string_view direction, std::string_view type, int ord) {
    Sql("INSERT INTO configurator.ranking_rules (template_id, field_sort, direction, order_type, ord)"
        " VALUES (31, $1, $2, $3, $4)",
        db::Args(field, direction, type, ord));
  }

  // The value is passed as JSON, so a test can give a number or a text such as "2 000"; the
  // participant is added only when a name is given.
  static nlohmann::json Price(const nlohmann::json& v, std::string_view name = "") {
    nlohmann::json form = {{"price", {{"v", v}}}};
    if (!name.empty()) form["counteragent"] = {{"v", "1"}, {"i", {{"w", name}, {"q", 5}}}};
    return form;
  }

  std::string Stored() { return Value("SELECT coalesce(ranking_result, 'none') FROM procedure_1.lots WHERE id = 21"); }
  std::string Places() {
    // Gives pairs in id order, such as "1:2,2:1,3:0", where 0 stands for a proposal without a
    // place.
    return Value("SELECT string_agg(id || ':' || rank, ',' ORDER BY id) FROM procedure_1.proposals WHERE lot_id = 21");
  }

  static rk::Ranking Ranking() { return rk::Ranking(Pool()); }
};

TEST_F(RankingTest, PlacesFollowTheRulesAndTheOutcomeIsLogged) {
  // Lower case is deliberate variety: the other tests write ASC, and both spellings have to work.
  Rule("price", "asc", "numeric", 1);
  // A text with a space inside has to be read as the number 2000; a plain numeric cast in
  // PostgreSQL would reject it.
  const auto dear = Proposal(Price("2 000", "ООО Дорогой"));
  const auto cheap = Proposal(Price(150, "ИП Дешёвый"));
  // It has the lowest price of the three, so it would come first if proposals that are not
  // approved were ranked.
  const auto declined = Proposal(Price(1), kLot, kProc, "state_proposal_declined");
  ASSERT_THAT(Ranking().RangeProposals(kLot, kProc, Acting()), IsOk());
  EXPECT_EQ(Places(), fmt::format("{}:2,{}:1,{}:0", dear, cheap, declined));
  rk::RankingResult outcome;
  ASSERT_THAT(outcome.Scan(Stored()), IsOk());
  ASSERT_EQ(outcome.Result.size(), 2u);
  EXPECT_EQ(outcome.Result[0].Id, cheap);
  EXPECT_EQ(outcome.Result[0].Counteragent["w"], "ИП Дешёвый");
  // The sort values are kept as the text of a JSON array, one value per rule.
  EXPECT_EQ(outcome.Result[0].Ord_fields, "[150]");
  EXPECT_EQ(outcome.Result[0].Number, std::to_string(cheap));
  EXPECT_TRUE(outcome.Result[0].Valid);
  // Fractions of a second are optional, but the zone must be a numeric offset; a trailing Z does
  // not match.
  EXPECT_THAT(outcome.Date,
              ::testing::MatchesRegex(
                  R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?[+-][0-9]{2}:[0-9]{2})"));
  const auto log = Log("procedure_lot", kLot);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].first, "Проведено ранжирование заявок");
  // Rows are in the order of places, not of ids. The doubled braces are fmt's escape for single
  // ones.
  EXPECT_EQ(log[0].second, nlohmann::json::parse(fmt::format(
                               R"([{{"label": "1 место", "current_value": "Заявка №{}, участник: ИП Дешёвый",
                                     "last_value": ""}},
                                   {{"label": "2 место", "current_value": "Заявка №{}, участник: ООО Дорогой",
                                     "last_value": ""}}])",
                               cheap, dear)));
}

TEST_F(RankingTest, EdgeLotsOneNoneAndTies) {
  Rule("kind", "ASC", "default", 1);
  // A single proposal is ranked even though its value fails the check.
  const auto lonely = Proposal({{"kind", {{"v", "0"}}}});
  ASSERT_THAT(Ranking().RangeProposals(kLot, kProc, Acting()), IsOk());
  EXPECT_EQ(Places(), fmt::format("{}:1", lonely));
  // Two equal proposals get places 1 and 2, by id.
  const auto twin = Proposal({{"kind", {{"v", "0"}}}});
  // Both get the same passing value "a", because "0" is tolerated for a lone proposal but would be
  // refused now that there are two.
  Sql("UPDATE procedure_1.proposals SET meta_info = jsonb_set(meta_info, '{form,kind,v}', '\"a\"')");
  ASSERT_THAT(Ranking().RangeProposals(kLot, kProc, Acting()), IsOk());
  EXPECT_EQ(Places(), fmt::format("{}:1,{}:2", lonely, twin));
  // A lot without approved proposals is ranked with an empty outcome and a log entry without rows.
  ASSERT_THAT(Ranking().RangeProposals(22, kProc, Acting()), IsOk());
  auto stored = Value("SELECT ranking_result FROM procedure_1.lots WHERE id = 22");
  EXPECT_EQ(nlohmann::json::parse(stored)["r"], nlohmann::json::array());
  const auto log = Log("procedure_lot", 22);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].second.empty());
}

TEST_F(RankingTest, RefusalsAndWhatTheyLeave) {
  Rule("price", "ASC", "numeric", 1);
  Rule("kind", "DESC", "default", 2);
  Proposal({{"price", {{"v", 1}}}, {"kind", {{"v", "a"}}}});
  const auto second = Proposal({{"price", {{"v", 2}}}, {"kind", {{"v", "b"}}}});
  Proposal({{"price", {{"v", 3}}}, {"kind", {{"v", "c"}}}});
  ASSERT_THAT(Ranking().RangeProposals(kLot, kProc, Acting()), IsOk());
  // This snapshot is what the failing calls below are measured against.
  const std::string ranked = Stored();
  const std::string places = Places();

  // A JSON null under a number fails with the database's text; the earlier ranking stands.
  Sql("UPDATE procedure_1.proposals SET meta_info = jsonb_set(meta_info, '{form,price,v}', 'null') WHERE id = $1",
      db::Args(second));
  EXPECT_THAT(Ranking().RangeProposals(kLot, kProc, Acting()),
              IsErrorMatching(HasSubstr("invalid input syntax for type numeric")));
  EXPECT_EQ(Stored(), ranked);
  EXPECT_EQ(Places(), places);

  // The lot of another procedure, or none, is not found; nothing changes.
  EXPECT_THAT(Ranking().RangeProposals(23, kProc, Acting()), IsError("NOT_FOUND"));
  EXPECT_THAT(Ranking().RangeProposals(999, kProc, Acting()), IsError("NOT_FOUND"));
  EXPECT_EQ(Stored(), ranked);

  // One of three fails a check: "NOT_VALID", and the earlier ranking is gone.
  Sql("UPDATE procedure_1.proposals SET meta_info = jsonb_set(meta_info, '{form,price,v}', '2') WHERE id = $1",
      db::Args(second));
  // The price was put back to 2 first, so the "0" here is the one value that fails.
  Sql("UPDATE procedure_1.proposals SET meta_info = jsonb_set(meta_info, '{form,kind,v}', '\"0\"') WHERE id = $1",
      db::Args(second));
  // Unlike the failures above, this one leaves a change: the stored outcome becomes NULL and the
  // places go back to 0.
  EXPECT_THAT(Ranking().RangeProposals(kLot, kProc, Acting()), IsError(rk::kNotValid));
  EXPECT_EQ(Stored(), "none");
  EXPECT_EQ(Value("SELECT max(rank) FROM procedure_1.proposals"), "0");

  // A rule kind the builder does not know is refused before any query.
  Rule("kind", "ASC", "money", 3);
  EXPECT_THAT(Ranking().RangeProposals(kLot, kProc, Acting()), IsError("Неизвестный тип правила ранжирования"));
  // No rules for the type, or no such procedure.
  EXPECT_THAT(Ranking().RangeProposals(23, kOtherProc, Acting()), IsError(rk::kNoRules));
  // The lot is real and the procedure is not, yet the answer is about rules, so the rules are
  // looked up before the lot.
  EXPECT_THAT(Ranking().RangeProposals(kLot, 999, Acting()), IsError(rk::kNoRules));
}

TEST_F(RankingTest, OverviewCountsProposalsOfLotsWithAnApprovedOne) {
  Rule("price", "ASC", "numeric", 1);
  // Lot 21 gets one approved and one declined proposal, lot 22 only a declined one, and lot 23 an
  // approved one in another procedure.
  Proposal(Price(1));
  Proposal(Price(2), kLot, kProc, "state_proposal_declined");
  Proposal(Price(3), 22, kProc, "state_proposal_declined");
  Proposal(Price(4), 23, kOtherProc);
  ASSERT_THAT(Ranking().RangeProposals(kLot, kProc, Acting()), IsOk());
  auto lots = Ranking().GetDataForLots(kProc);
  ASSERT_THAT(lots, IsOk());
  ASSERT_EQ(lots->size(), 1u) << "lot 22 has no approved proposal";
  EXPECT_EQ((*lots)[0].LotID, kLot);
  // The declined proposal counts towards the total, but not towards the accepted ones or the
  // ranked result.
  EXPECT_EQ((*lots)[0].ProposalsCount, 2u);
  EXPECT_EQ((*lots)[0].ProposalsAccepted, 1u);
  ASSERT_TRUE((*lots)[0].RankResult);
  EXPECT_EQ((*lots)[0].RankResult->Result.size(), 1u);
}

}  // namespace
