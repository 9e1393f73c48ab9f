// The outside back end's stand-in through the real clients: positions, plans, procedures,
// lots and proposals kept in the tables, scoped to the user's organisation, with rights from
// the procedure type, moves that fire "document_changed_state", and the field library's lot
// reader and lot list on top of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "lib/business_events/business_events.h"
#include "lib/procedure/meta/form/options_loaders/options_loaders.h"
#include "services/gpz/client/client.h"
#include "services/procedure/client.h"
#include "support/backend_peer.h"
#include "support/events.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "tools/standins/backend/standin.h"

namespace backend_standin_test {
namespace {

using nlohmann::json;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// Seeded subdivisions are numbered one above their organisation, 4101 for 4100 and 4201 for 4200;
// User() relies on this. The SQL repeats these ids as literals.
constexpr std::uint64_t kOrg = 4100;
constexpr std::uint64_t kHolder = 701;     // holds role 41
constexpr std::uint64_t kBystander = 702;  // same organisation, no role
constexpr std::uint64_t kStranger = 801;   // another organisation, role 41 there
constexpr std::uint64_t kType = 4150;
constexpr std::uint64_t kPlan = 4160;
constexpr std::uint64_t kForeignPlan = 4161;
constexpr std::uint64_t kProcedure = 4170;
constexpr std::uint64_t kForeignProcedure = 4175;
constexpr std::uint64_t kLot = 4171;
constexpr std::uint64_t kOtherLot = 4172;

lib::crypto::url::Scrambler Ids() { return *lib::crypto::url::Scrambler::New("backend-standin-test-key"); }

class BackendStandinTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A failure or skip in the base returns only from the base's SetUp, so it has to be checked
    // before the database is used.
    if (HasFatalFailure() || IsSkipped()) return;
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
        " VALUES (4101, 4100, 'Отдел', '4101'), (4201, 4200, 'Чужой', '4201') ON CONFLICT DO NOTHING");
    Sql("INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login, user_firstname,"
        " user_lastname) VALUES (701, 4100, 4101, 'bk701', 'Иван', 'Петров'), (702, 4100, 4101, 'bk702', 'Пётр', 'И'),"
        " (801, 4200, 4201, 'bk801', 'Чужой', 'Ч') ON CONFLICT DO NOTHING");
    // User 702 is left out on purpose of the cases: sharing organisation 4100 but holding no role,
    // its refusals come from missing rights and not from the organisation's scope.
    Sql("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (701, 4100, '{41}'),"
        " (801, 4200, '{41}') ON CONFLICT DO NOTHING");
    // Rights depend on the state as well as the role. Publishing adds procedure_publish to a
    // procedure and lot_bids to a lot, which is how the move tests see that rights were
    // recomputed.
    Sql(R"(INSERT INTO configurator.procedure_templates (id, template_name, organization_id, meta_info) VALUES
        (4150, 'Тип', 4100, '{"access_gpz": {"state_initial": ["41_gpz_view", "41_gpz_edit"],
                                             "state_planned": ["41_gpz_view"]},
                              "access": {"form": {"state_initial": ["41_procedure_view"],
                                                  "state_published": ["41_procedure_view", "41_procedure_publish"],
                                                  "state_lot_initial": ["41_lot_view"],
                                                  "state_lot_published": ["41_lot_view", "41_lot_bids"]}}}')
        ON CONFLICT DO NOTHING)");
    // The suite shares one database: every case starts from the same plans, procedures and lots.
    Sql("DELETE FROM procedure_1.proposals WHERE procedure_id IN (4170, 4175)");
    Sql("DELETE FROM procedure_1.lots WHERE procedure_id IN (4170, 4175)");
    // Children go before parents: proposals, then lots, then procedures, so no step leaves a row
    // pointing at a deleted one.
    Sql("DELETE FROM procedure_1.procedures WHERE id IN (4170, 4175)");
    // Removing the positions while keeping the plans lets numbering start from 1 again, which the
    // tests expecting "2" and "1,2,3,4,5,6,7,8" depend on.
    Sql("DELETE FROM gpz.gpz_items WHERE gpz_id IN (4160, 4161)");
    // Both plans carry the same number and year in different organisations, so a lookup by label
    // alone would mix them up.
    Sql("INSERT INTO gpz.gpz (id, organization_id, number, year) VALUES (4160, 4100, 'ПЗ-1', 2026),"
        " (4161, 4200, 'ПЗ-1', 2026) ON CONFLICT DO NOTHING");
    Sql(R"(INSERT INTO procedure_1.procedures (id, organization_id, template_id, number, meta_info) VALUES
        (4170, 4100, 4150, 'П-17', '{"state": "state_initial",
                                    "form_values": {"subject": {"v": "Бумага", "l": "Бумага"}}}'),
        (4175, 4200, 4150, 'П-чужая', '{"state": "state_initial"}') ON CONFLICT DO NOTHING)");
    // The first lot number is a JSON number and the second a string. They take different paths to
    // text: 1000000 is read back as "1e+06", while "2" stays "2".
    Sql(R"(INSERT INTO procedure_1.lots (id, procedure_id, meta_info) VALUES
        (4171, 4170, '{"state": "state_lot_initial", "lot_number": {"v": 1000000, "l": ""}}'),
        (4172, 4170, '{"state": "state_lot_initial", "lot_number": {"v": "2", "l": ""}}'),
        (4176, 4175, '{"state": "state_lot_initial"}') ON CONFLICT DO NOTHING)");
    // Procedure 4170 has three proposals, two on lot 4171 and one on 4172. Proposal 4186 hangs
    // under the other organisation's procedure and serves as the id that must not be found.
    Sql(R"(INSERT INTO procedure_1.proposals (id, lot_id, procedure_id, meta_info, rank) VALUES
        (4181, 4171, 4170, '{"state": "state_proposal_sent", "form": {"price": {"v": "10", "l": "10"}}}', 1),
        (4182, 4171, 4170, '{"state": "state_proposal_sent"}', 2),
        (4183, 4172, 4170, '{"state": "state_proposal_sent"}', 0),
        (4186, 4176, 4175, '{"state": "state_proposal_sent"}', 0) ON CONFLICT DO NOTHING)");
    // The rows were inserted directly, so their rights are refreshed here, procedures and lots
    // separately, after the roles and the template are in place.
    Sql("SELECT procedure_1.refresh_rights(id) FROM procedure_1.procedures");
    Sql("SELECT procedure_1.refresh_lot_rights(id) FROM procedure_1.lots");

    // A fatal failure inside these helpers would only leave the helper; the wrapper makes SetUp
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(events_.BindCatalogue(Pool()));
    ASSERT_NO_FATAL_FAILURE(events_.OpenQueue("backend"));
    // The firer and the catalogue are taken from events_, so this has to follow the two calls that
    // prepare it. No gogpz handle is given, and no case here moves a position.
    standins::backend::Handles h{.pool = Pool(), .ids = Ids(), .firer = events_.firer, .conditions = events_.catalogue};
    standin_ = std::make_shared<standins::backend::Standin>(std::move(h));
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    using lib::backend::Family;
    gpz_ = std::make_shared<services::gpz::client::Client>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), Family::kPlan, "gpz.backend"), Ids());
    backend_ = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), Family::kProcedure, "procedure.backend"),
        Ids());
    // The lot and proposal clients made inside the cases are built on this same backend_, so they
    // all see one set of tables and one key.
    procedures_ = std::make_shared<const services::procedure::Client>(backend_);
  }
  // The subdivision is derived from the organisation: 4100 gives 4101, the seeded row. Passing an
  // id with an organisation that is not its own, as with kStranger and kOrg, makes a deliberately
  // false claim.
  static lib::auth::User User(std::uint64_t id, std::uint64_t org) {
    lib::auth::User u;
    u.UserID = id;
    u.OrganizationID = org;
    u.SubdivisionID = org + 1;
    u.SubdivisionName = "Отдел";
    return u;
  }
  // For the client calls that take an encrypted id as a string, such as GetLot; calls with an
  // integer id are given the plain number.
  std::string S(std::uint64_t id) const { return Ids().EncryptURLUint(id); }

  // Creates a position of type kType from a demand with one form value, with the user's own
  // subdivision as organizer. The plan is a parameter so that a case can name one the user may not
  // use.
  base::Result<std::uint64_t> NewPosition(const lib::auth::User& user, std::uint64_t plan) const {
    lib::demands::DemandItem demand;
    demand.MetaInfo.FormValues["tender_object"] = {.Value = "Бумага", .Label = "Бумага"};
    services::subdivisions::response::Info organizer{.OrganizationID = user.OrganizationID,
                                                     .SubdivisionID = user.SubdivisionID};
    return gpz_->CreateByDemand(user, kType, plan, organizer, demand);
  }

  std::vector<json> Events() { return events_.Drain(); }

  static lib::business_events::Event Event(std::string object, std::uint64_t id, std::string action,
                                           const lib::auth::User& user) {
    lib::business_events::Event e{.Object = std::move(object), .ObjectId = id, .BusinessEvent = std::move(action)};
    e.SetUser(user);
    return e;
  }

  testsupport::BackendPeer peer_;
  testsupport::EventsPipe events_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::shared_ptr<services::gpz::client::Client> gpz_;
  std::shared_ptr<const services::procedure::Backend> backend_;
  std::shared_ptr<const services::procedure::Client> procedures_;
};

TEST_F(BackendStandinTest, PositionsAreNumberedInTheirPlanAndReadWithTheUsersRights) {
  const auto holder = User(kHolder, kOrg);
  auto first = NewPosition(holder, kPlan);
  auto second = NewPosition(holder, kPlan);
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  auto e = gpz_->GetObject(*second, kHolder);
  ASSERT_THAT(e, IsOk());
  // The number counts within the plan: SetUp has emptied it, so the first position takes 1 and
  // this one 2.
  EXPECT_EQ(e->Entity_number, "2");
  EXPECT_EQ(e->GpzNumber, "ПЗ-1");
  EXPECT_EQ(e->GpzID, kPlan);
  EXPECT_EQ(e->TemplateId, kType);
  EXPECT_EQ(e->StateAlias, "state_initial");
  EXPECT_EQ(e->Gpz_item_id, *second);
  // The template lists "41_gpz_view" before "41_gpz_edit"; the rights come back without the role
  // prefix and in alphabetical order, and ElementsAre checks that order too.
  EXPECT_THAT(e->Rights, ::testing::ElementsAre("gpz_edit", "gpz_view"));
  EXPECT_EQ(e->Meta_info.ValueOf("tender_object"), "Бумага");

  // The form is written and flushed by alias.
  ASSERT_THAT(gpz_->UpdateGpzForm(holder, *second, {{"note", {.Value = "x", .Label = "x"}}}), IsOk());
  EXPECT_EQ(gpz_->GetObject(*second, kHolder)->Meta_info.ValueOf("note"), "x");
  ASSERT_THAT(gpz_->FlushGpzFormValues(holder, *second, {"note", "tender_object"}), IsOk());
  // The form held just these two values, so flushing both leaves it empty even though the position
  // itself still has its state and type.
  EXPECT_TRUE(gpz_->GetObject(*second, kHolder)->Meta_info.empty());
  // Unblocking clears an approval result.
  ASSERT_TRUE(
      Pool().Exec("UPDATE gpz.gpz_items SET current_approval_state = 'approved' WHERE id = $1", db::Args(*second)));
  EXPECT_THAT(gpz_->UnblockObject(*second, holder), IsOk());
  EXPECT_EQ(Value("SELECT current_approval_state FROM gpz.gpz_items WHERE id = $1", db::Args(*second)), "");

  auto plans = gpz_->GetAllowedGpz(holder);
  ASSERT_THAT(plans, IsOk());
  // The other organisation's plan has the same label, so a list not limited to the user's
  // organisation would hold two entries.
  ASSERT_EQ(plans->size(), 1u);
  EXPECT_EQ(plans->front().ID, kPlan);
}

TEST_F(BackendStandinTest, ConcurrentCreatesTakeEachNumberOfThePlanOnce) {
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized, so each thread can write its own element
  // without a lock.
  std::vector<base::Result<std::uint64_t>> made(8);
  for (std::size_t i = 0; i < made.size(); ++i)
    threads.emplace_back([this, &made, i] { made[i] = NewPosition(User(kHolder, kOrg), kPlan); });
  // All threads are joined before the first assertion. A fatal assertion returns from the test,
  // and destroying a thread that is still joinable would terminate the program.
  for (auto& t : threads) t.join();
  for (const auto& m : made) ASSERT_THAT(m, IsOk());
  // One ordered string catches both faults at once: a number taken twice would appear twice, and a
  // skipped one would leave a gap.
  EXPECT_EQ(Value("SELECT string_agg(pos_number::text, ',' ORDER BY pos_number) FROM gpz.gpz_items WHERE gpz_id = $1",
                  db::Args(kPlan)),
            "1,2,3,4,5,6,7,8");
}

TEST_F(BackendStandinTest, PositionsAreScopedToTheUsersOrganisation) {
  auto id = NewPosition(User(kHolder, kOrg), kPlan);
  ASSERT_THAT(id, IsOk());
  // An empty code means the read is expected to succeed.
  struct Case {
    const char* name;
    std::uint64_t user;
    bool skip_rights;
    std::optional<base::Code> code;
  };
  // Skipping the check lifts the rights test but not the organisation's scope: the bystander goes
  // from kForbidden to success, while the stranger gets kNotFound both times. An id with no user
  // row is refused even when skipping.
  const std::vector<Case> cases = {
      {"holder", kHolder, false, {}},
      {"bystander without rights", kBystander, false, base::Code::kForbidden},
      {"bystander skipping the check", kBystander, true, {}},
      {"stranger", kStranger, false, base::Code::kNotFound},
      {"stranger skipping the check", kStranger, true, base::Code::kNotFound},
      {"nobody", 999999, true, base::Code::kForbidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ordinary read omits the options argument, so the default, with the rights check on, is
    // covered as well.
    auto e = c.skip_rights ? gpz_->GetObject(*id, c.user, {true}) : gpz_->GetObject(*id, c.user);
    if (c.code) {
      EXPECT_THAT(e, IsErrorCode(*c.code));
    } else {
      EXPECT_THAT(e, IsOk());
    }
  }
  // A stranger can neither write nor add to the plan, even naming a plan of the same label.
  EXPECT_THAT(gpz_->UpdateGpzForm(User(kStranger, kOrg), *id, {{"note", {.Value = "x"}}}),
              IsErrorCode(base::Code::kNotFound));
  // The bystander belongs to the organisation, so the answer is kForbidden, where the stranger's
  // write gets kNotFound.
  EXPECT_THAT(gpz_->UpdateGpzForm(User(kBystander, kOrg), *id, {{"note", {.Value = "x"}}}),
              IsErrorCode(base::Code::kForbidden));
  EXPECT_THAT(NewPosition(User(kHolder, kOrg), kForeignPlan), IsErrorCode(base::Code::kNotFound));
  // The organisation the request names is not believed: the stand-in reads the user's own.
  EXPECT_THAT(NewPosition(User(kStranger, kOrg), kPlan), IsErrorCode(base::Code::kForbidden));
}

TEST_F(BackendStandinTest, ProcedureLotsAndProposalsReadThroughTheClients) {
  auto proc = procedures_->GetObject(kProcedure, kHolder);
  ASSERT_THAT(proc, IsOk());
  EXPECT_EQ(proc->ProcNumber, "П-17");
  EXPECT_EQ(proc->StateAlias, "state_initial");
  EXPECT_EQ(proc->Object, "procedure");
  EXPECT_THAT(proc->Rights, ::testing::ElementsAre("procedure_view"));
  EXPECT_EQ(proc->Meta_info.ValueOf("subject"), "Бумага");
  EXPECT_THAT(procedures_->GetObject(kForeignProcedure, kHolder), IsError("NOT_FOUND"));

  auto lots = procedures_->GetLotList(kProcedure, kHolder);
  ASSERT_THAT(lots, IsOk());
  ASSERT_EQ(lots->size(), 2u);
  EXPECT_EQ((*lots)[0].ID, kLot);
  EXPECT_THAT((*lots)[0].Rights, ::testing::ElementsAre("lot_view"));
  // The state is stored in the same meta_info as the lot's fields but must not show up among the
  // values.
  EXPECT_FALSE((*lots)[0].Values.contains("state"));

  auto lot = procedures_->GetLot(S(kLot), S(kProcedure), kHolder);
  ASSERT_THAT(lot, IsOk());
  EXPECT_EQ(lot->ProcId, kProcedure);
  EXPECT_EQ(lot->State, "state_lot_initial");
  EXPECT_EQ(lot->ProcNumber, "П-17");
  // A lot named with another procedure is missing.
  EXPECT_THAT(procedures_->GetLot(S(kLot), S(kForeignProcedure), kHolder), IsError("NOT_FOUND"));
  // Lot 4176 exists, but under a procedure of organisation 4200, so it is reported as missing and
  // not as forbidden.
  EXPECT_THAT(procedures_->GetLotByID(S(4176), kHolder), IsError("NOT_FOUND"));

  auto as_document = services::procedure::LotClient(backend_).GetObject(kLot, kHolder);
  ASSERT_THAT(as_document, IsOk());
  // The seeded number 1000000 passes through floating-point formatting with six significant
  // digits, which gives the exponent form.
  EXPECT_EQ(as_document->Entity_number, "1e+06");
  EXPECT_EQ(as_document->LotId, kLot);
  EXPECT_EQ(as_document->ProcId, kProcedure);

  auto of_lot = procedures_->GetLotProposals(S(kLot), S(kProcedure), kHolder);
  ASSERT_THAT(of_lot, IsOk());
  ASSERT_EQ(of_lot->size(), 2u);
  EXPECT_EQ((*of_lot)[0].Rank, 1u);
  EXPECT_EQ((*of_lot)[0].Values.State, "state_proposal_sent");
  auto all = procedures_->GetProcedureProposals(kProcedure, kHolder);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->size(), 3u);
  // Lists and single reads differ for another organisation's procedure: the list succeeds and is
  // empty, whereas GetObject above answers NOT_FOUND.
  EXPECT_THAT(procedures_->GetProcedureProposals(kForeignProcedure, kHolder), IsOk());
  EXPECT_TRUE(procedures_->GetProcedureProposals(kForeignProcedure, kHolder)->empty());

  auto one = procedures_->GetProcedureProposal(kProcedure, 4181, kHolder);
  ASSERT_THAT(one, IsOk());
  ASSERT_TRUE(one->has_value());
  EXPECT_EQ((*one)->LotId, kLot);
  auto none = procedures_->GetProcedureProposal(kProcedure, 4186, kHolder);
  // Here a missing proposal is a successful result holding an empty optional, so the result and
  // the optional are checked apart. ProposalClient reports the same proposal 4186 as NOT_FOUND
  // below.
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());

  services::procedure::ProposalClient proposals(backend_);
  auto doc = proposals.GetObject(4181, kHolder);
  ASSERT_THAT(doc, IsOk());
  EXPECT_EQ(doc->LotId, kLot);
  EXPECT_EQ(doc->Meta_info.ValueOf("price"), "10");
  EXPECT_THAT(proposals.GetObject(4186, kHolder), IsError("NOT_FOUND"));
  // An empty event is accepted for a proposal, unlike the procedure and lot moves, which are given
  // a filled one.
  EXPECT_THAT(proposals.MoveObjectState(std::any(), 4181), IsOk());
}

TEST_F(BackendStandinTest, ProposalDecisionsNeedARightOnTheProcedure) {
  const auto holder = User(kHolder, kOrg);
  // The procedure is still in state_initial, where the holder's one right on it is procedure_view;
  // that is enough to decide on a proposal.
  ASSERT_THAT(procedures_->ApproveProposal(kProcedure, 4181, holder), IsOk());
  ASSERT_THAT(procedures_->DeclineProposal(kProcedure, 4182, holder), IsOk());
  auto listed = procedures_->GetLotProposals(S(kLot), S(kProcedure), kHolder);
  ASSERT_THAT(listed, IsOk());
  EXPECT_EQ((*listed)[0].Values.State, "state_proposal_approved");
  EXPECT_EQ((*listed)[1].Values.State, "state_proposal_declined");
  EXPECT_THAT(procedures_->ApproveProposal(kProcedure, 4183, User(kBystander, kOrg)),
              IsErrorCode(base::Code::kForbidden));
  // Two ways to reach a foreign proposal: through its own procedure, which is out of scope, and
  // through the holder's procedure, to which it does not belong.
  EXPECT_THAT(procedures_->ApproveProposal(kForeignProcedure, 4186, holder), IsErrorCode(base::Code::kNotFound));
  EXPECT_THAT(procedures_->ApproveProposal(kProcedure, 4186, holder), IsErrorCode(base::Code::kNotFound));
  EXPECT_THAT(procedures_->UnblockObject(kProcedure, holder), IsOk());
  EXPECT_THAT(procedures_->UnblockObject(kForeignProcedure, holder), IsErrorCode(base::Code::kNotFound));
}

TEST_F(BackendStandinTest, ProcedureAndLotMovesFollowTheirTablesAndFireTheMovedRecord) {
  const auto holder = User(kHolder, kOrg);
  ASSERT_THAT(procedures_->MoveObjectState(Event("procedure", kProcedure, "procedure_publish", holder), kProcedure),
              IsOk());
  auto proc = procedures_->GetObject(kProcedure, kHolder);
  ASSERT_THAT(proc, IsOk());
  EXPECT_EQ(proc->StateAlias, "state_published");
  EXPECT_THAT(proc->Rights, ::testing::ElementsAre("procedure_publish", "procedure_view"));
  // Not a move of the current state, and a procedure of another organisation.
  EXPECT_THAT(procedures_->MoveObjectState(Event("procedure", kProcedure, "procedure_publish", holder), kProcedure),
              IsErrorCode(base::Code::kConflict));
  EXPECT_THAT(procedures_->MoveObjectState(Event("procedure", kForeignProcedure, "procedure_cancel", holder),
                                           kForeignProcedure),
              IsErrorCode(base::Code::kNotFound));

  services::procedure::LotClient lots(backend_);
  ASSERT_THAT(lots.MoveObjectState(Event("procedure_lot", kLot, "lot_publish", holder), kLot), IsOk());
  auto lot = lots.GetObject(kLot, kHolder);
  ASSERT_THAT(lot, IsOk());
  EXPECT_EQ(lot->StateAlias, "state_lot_published");
  EXPECT_THAT(lot->Rights, ::testing::ElementsAre("lot_bids", "lot_view"));
  // Its sibling under the same procedure keeps its state, so the move touched the named lot and
  // not the whole procedure.
  EXPECT_EQ(lots.GetObject(kOtherLot, kHolder)->StateAlias, "state_lot_initial");

  // The skip comes after the state and rights checks, so those still run where there is no queue.
  if (!events_.queue) GTEST_SKIP() << "no Redis: the fired events are not checked";
  auto events = Events();
  // Four moves were tried and two succeeded, so a count of two also shows that the refused ones
  // fired nothing.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["Object"], "procedure");
  EXPECT_EQ(events[0]["BusinessEvent"], "document_changed_state");
  // The record's id sits under a different key for each kind: "procedure_id" for a procedure, "id"
  // for a lot.
  EXPECT_EQ(events[0]["EventData"]["object"]["procedure_id"], kProcedure);
  EXPECT_EQ(events[0]["EventData"]["new_state"], "state_published");
  EXPECT_EQ(events[1]["Object"], "procedure_lot");
  EXPECT_EQ(events[1]["EventData"]["object"]["id"], kLot);
  EXPECT_EQ(events[1]["EventData"]["old_state"], "state_lot_initial");
}

TEST_F(BackendStandinTest, StatesConditionsAndTradingPlatformProposals) {
  auto states = procedures_->GetAllStates();
  ASSERT_THAT(states, IsOk());
  // Decides on the first entry with the given id, so an id listed under another alias counts as
  // absent.
  auto has = [](const std::vector<services::procedure::StateItem>& list, std::uint64_t id, const char* alias) {
    for (const auto& s : list)
      if (s.Id == id) return s.Alias == alias;
    return false;
  };
  // Ids are distinct only within their list: 1001 names one state for lots and another for
  // proposals.
  EXPECT_TRUE(has(states->LotStates, 1001, "state_lot_initial"));
  EXPECT_TRUE(has(states->ProposalStates, 1001, "state_proposal_check"));
  EXPECT_TRUE(has(states->ProcedureStates, 902, "state_finished_success"));

  auto names = procedures_->ListWfConditions();
  ASSERT_THAT(names, IsOk());
  // The loop below walks the expected names, so it could not notice extra ones; comparing the
  // sizes first does.
  EXPECT_EQ(names->size(), components::event_lib::PHPNames().size());
  for (const auto& [name, alias] : components::event_lib::PHPNames()) EXPECT_EQ((*names)[name], alias);

  // A route of the organisation with an unknown name judges nothing and passes.
  Sql("INSERT INTO approval.routes (id, organization_id, name, route_conditions) VALUES"
      " (4190, 4100, 'Маршрут', '[\"NO_SUCH_CONDITION\"]'), (4191, 4200, 'Чужой', '[]') ON CONFLICT DO NOTHING");
  auto check = procedures_->CheckApprovalConditions(4190, kProcedure, User(kHolder, kOrg));
  ASSERT_THAT(check, IsOk());
  EXPECT_TRUE(check->Passed);
  // Route 4191 belongs to organisation 4200, so it is missing for this user although the procedure
  // is the user's own.
  EXPECT_THAT(procedures_->CheckApprovalConditions(4191, kProcedure, User(kHolder, kOrg)),
              IsErrorCode(base::Code::kNotFound));

  services::procedure::ProposalClient proposals(backend_);
  lib::procedure::Proposal sent;
  sent.LotId = kOtherLot;
  sent.SbAstID = 9001;
  sent.Values.State = "state_proposal_sent";
  auto first = proposals.UpsertProposalBySbAST({sent}, User(kHolder, kOrg));
  ASSERT_THAT(first, IsOk());
  ASSERT_EQ(first->size(), 1u);
  // The second call repeats SbAstID 9001 with another state. Getting the same Id back shows that
  // the stored proposal was matched and not inserted again.
  sent.Values.State = "state_proposal_check";
  auto again = proposals.UpsertProposalBySbAST({sent}, User(kHolder, kOrg));
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ((*again)[0].Id, (*first)[0].Id);
  EXPECT_EQ((*again)[0].SbAstId, 9001u);
  // Lot 4176 lies in the other organisation, so a known SbAstID does not help the write through.
  sent.LotId = 4176;
  EXPECT_THAT(proposals.UpsertProposalBySbAST({sent}, User(kHolder, kOrg)), IsErrorCode(base::Code::kNotFound));
}

TEST_F(BackendStandinTest, TheFieldLibraryReadsLotsFromTheBackEnd) {
  // A checked lot field: the loader takes plain ids and reads the lot with the user's rights.
  auto read = services::procedure::LotReader(procedures_, Ids());
  auto lot = read(std::to_string(kLot), std::to_string(kProcedure), kHolder);
  ASSERT_THAT(lot, IsOk());
  EXPECT_TRUE(lot->HasAccess("lot_view"));
  // The lot is in state_lot_initial, and the template grants lot_bids only once it is published.
  EXPECT_FALSE(lot->HasAccess("lot_bids"));
  EXPECT_THAT(read(std::to_string(kLot), std::to_string(kForeignProcedure), kHolder), IsError("NOT_FOUND"));
  // The whole string has to be a number; a valid id followed by other characters is refused as
  // invalid and not read as 4171.
  EXPECT_THAT(read("4171x", std::to_string(kProcedure), kHolder), IsErrorCode(base::Code::kInvalid));

  // A kind-12 field lists the procedure's lots.
  auto hooks = std::make_shared<lib::procedure::meta::form::options_loaders::Hooks>();
  // The hook keeps its own reference to the client, so it does not depend on the fixture's member.
  hooks->GetLots = [p = procedures_](std::uint64_t procedure, std::uint64_t user) {
    return p->GetLotList(procedure, user);
  };
  lib::procedure::meta::element::OptionsLoaderContext context;
  context["procedure_id"] = kProcedure;
  context["user_id"] = kHolder;
  auto loader = lib::procedure::meta::form::options_loaders::Make(lib::procedure::meta::element::OptionsLoader{12},
                                                                  context, hooks);
  // Checked fatally because the loader is dereferenced just below.
  ASSERT_NE(loader, nullptr);
  std::vector<std::string> labels;
  for (const auto& option : loader->Options(context)) labels.push_back(option.Label);
  // Labels are built from the lot numbers and not the ids, and follow the order of the list:
  // 1000000 for lot 4171, then "2" for lot 4172.
  EXPECT_THAT(labels, ::testing::ElementsAre("Лот №1e+06", "Лот №2"));
}

}  // namespace
}  // namespace backend_standin_test
