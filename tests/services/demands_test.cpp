// The demands service over loopback: numbering and storing new demands with their rights,
// reads and writes scoped to the organisation, and state moves with their log rows and events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/procedure/demand_guards/demand_guards.h"
#include "lib/business_events/business_events.h"
#include "services/demands/client.h"
#include "services/demands/server.h"
#include "support/events.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/redis.h"
#include "support/service.h"

namespace {

namespace dm = services::demands;
using nlohmann::json;
using testsupport::IsError;
using testsupport::IsOk;

// Drives a demands client against a demands server over a loopback connection and checks the
// outcome both in the replies and in the database rows. The fixture binds the event catalogue
// first, because the server's guards are built from it, then opens the queue, starts the server
// and creates the client. Cases insert their own groups and demand types by SQL, since the
// database outlives a single case, and then act through the client. One case skips the wire and
// calls the server's move inside a transaction of its own, running the collected effects by hand.
constexpr std::uint64_t kDemandsOrg = 3100;
constexpr std::uint64_t kDemandsOtherOrg = 3200;
constexpr std::uint64_t kRole = 31;

class DemandsTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A fatal assertion or a skip in the base set-up only returns from that function, so without
    // this check the lines below would go on without a usable pool.
    if (HasFatalFailure() || IsSkipped()) return;
    // Has to come before the handles: the guards below are made from the catalogue bound here, and
    // the firer is taken from the same pipe.
    ASSERT_NO_FATAL_FAILURE(events_.BindCatalogue(Pool()));
    ASSERT_NO_FATAL_FAILURE(events_.OpenQueue("demands"));
    dm::Handles h{.pool = Pool(),
                  .firer = events_.firer,
                  .guards = components::procedure::demand_guards::FromCatalogue(events_.catalogue)};
    // The handles are captured by copy because h is a local of SetUp, while the lambda is handed
    // to the loopback.
    ASSERT_TRUE(services_.Serve("demands", [h](lib::rpc::Listener& l) { dm::InitServer(h, l, {}); }));
    client_ = std::make_unique<dm::Client>(services_.Rpc("demands"));
    user_ = User(kDemandsOrg, 501);
    // Gives user 501 role 31 in organisation 3100, passed as the array text "{31}". SetUp runs
    // before each case and the row stays in the shared database, so a repeated insert must be
    // ignored.
    Sql("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (501, $1, $2::bigint[])"
        " ON CONFLICT DO NOTHING",
        db::Args(kDemandsOrg, "{" + std::to_string(kRole) + "}"));
  }
  // The subdivision differs from the organisation (3100 gives 3101), so a mix-up of the two ids
  // would not go unnoticed as equal values.
  static lib::auth::User User(std::uint64_t org, std::uint64_t id) {
    lib::auth::User u;
    u.UserID = id;
    u.OrganizationID = org;
    u.SubdivisionID = org + 1;
    u.UserLastname = "Петров";
    return u;
  }
  // Inserts a new group on each call, so a case that makes its own group starts counting from one.
  // The period is what the default pattern prints before the slash.
  static std::uint64_t Group(std::uint64_t org, std::uint64_t period = 2018) {
    return std::stoull(
        Value("INSERT INTO demand.groups (name, period, organization_id) VALUES ('Канцелярия', $1, $2)"
              " RETURNING demand_group_id",
              db::Args(period, org)));
  }
  // A demand type; rights of the role in the initial state and a view in two later ones unless given.
  static lib::demands::Template Type(std::uint64_t org, json numbering, json rights = nullptr) {
    // Only a JSON null selects the default rights. An empty object is not null and is stored as it
    // is, which is how a case gets a type with nobody in its team.
    if (rights.is_null())
      rights = {{"state_initial",
                 {std::to_string(kRole) + ".demand_view", std::to_string(kRole) + ".demand_edit",
                  std::to_string(kRole) + ".demand_change_state"}},
                {"state_consolidation_required", {std::to_string(kRole) + ".demand_view"}},
                {"state_not_actual", {std::to_string(kRole) + ".demand_view"}}};
    // Rights entries join the role and the right with a dot, for example "31.demand_view", under
    // the alias of the state they hold in.
    const json meta = {{"f", json::object()}, {"r", rights}, {"n", numbering}};
    // The returned template carries the id alone. Numbering and rights reach the service only
    // through the stored row.
    lib::demands::Template t;
    t.TemplateID =
        std::stoull(Value("INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info)"
                          " VALUES ('Бумага', $1, $2::jsonb) RETURNING template_id",
                          db::Args(org, meta.dump())));
    return t;
  }
  // With the defaults, the first demand of a group for 2018 is numbered "2018/1".
  static json ByGroup(const std::string& pattern = "{{ period }}/{{ seq }}") {
    return {{"i", 1}, {"n", ""}, {"p", pattern}};
  }
  // Joins the demand's log rows in the order written, as "type:comment" with ":rows" added when
  // there are any. In SQL, joining text with a null gives null, so the inner coalesce keeps
  // entries without rows, and the outer one turns an empty log into an empty string.
  static std::string Log(std::uint64_t id) {
    return Value(
        "SELECT coalesce(string_agg(E.log_type || ':' || E.comment || coalesce(':' || E.rows::text, ''), ' | '"
        " ORDER BY E.log_id), '') FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
        " WHERE O.object_name = 'demand' AND O.object_value = $1",
        db::Args(id));
  }
  std::vector<json> Events() { return events_.Drain(); }
  // The id travels twice, in the event and as the call's own argument, and both name the same
  // demand here.
  base::Result<> Move(std::uint64_t id, const std::string& action, const lib::auth::User& user) {
    lib::business_events::Event e{.Object = "demand", .ObjectId = id, .BusinessEvent = action};
    e.SetUser(user);
    return client_->MoveState(e, id);
  }

  // Members are destroyed in reverse order: the client goes first, then the loopback, then the
  // pipe whose firer the server was given. Keep this order when adding fields.
  testsupport::EventsPipe events_;
  testsupport::Loopback services_;
  std::unique_ptr<dm::Client> client_;
  lib::auth::User user_;
};

TEST_F(DemandsTest, NumbersCountWithinTheGroupDeletedOnesIncluded) {
  const auto type = Type(kDemandsOrg, ByGroup());
  const auto group = Group(kDemandsOrg);
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 4; ++i) {
    auto id = client_->AddDemand(user_, "Бумага", group, type);
    ASSERT_THAT(id, IsOk());
    ids.push_back(*id);
  }
  auto first = client_->GetItem(ids[0], user_);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->MetaInfo.Number, "2018/1");
  EXPECT_EQ(first->PosNumber, 1u);
  EXPECT_EQ(first->StateAlias(), "state_initial");
  // ElementsAre checks the order too: the type lists view, edit, change_state, while the reader
  // gets them sorted by name and without the role prefix.
  EXPECT_THAT(first->MetaInfo.Rights, testing::ElementsAre("demand_change_state", "demand_edit", "demand_view"));
  // Deletes the newest of four. Numbering by the highest remaining number would give 4 again, but
  // the next demand must be 5.
  ASSERT_THAT(client_->DeleteItem(ids[3], user_), IsOk());
  auto fifth = client_->AddDemand(user_, "Бумага", group, type);
  ASSERT_THAT(fifth, IsOk());
  EXPECT_EQ(client_->GetItem(*fifth, user_)->MetaInfo.Number, "2018/5");
  // The first of another group starts again; an unnamed pattern numbers nothing but counts.
  const auto plain = Type(kDemandsOrg, {{"i", 1}});
  auto other = client_->AddDemand(user_, "Бумага", Group(kDemandsOrg, 2019), plain);
  ASSERT_THAT(other, IsOk());
  auto read = client_->GetItem(*other, user_);
  EXPECT_EQ(read->MetaInfo.Number, "");
  EXPECT_EQ(read->PosNumber, 1u);
  // The log is kept per demand: adding the others and deleting the fourth leave only the creation
  // entry on the first.
  EXPECT_EQ(Log(ids[0]), "create:Создана новая потребность");
}

TEST_F(DemandsTest, AddRefusals) {
  const auto group = Group(kDemandsOrg);
  struct Case {
    const char* name;
    lib::demands::Template type;
    std::uint64_t group;
    std::string error;
  };
  // Types and groups are inserted while the table is built, before the first add. In the file
  // pattern, "1:4" is line and column: "{% " takes three columns, so "include" starts at the
  // fourth. The long pattern has 257 characters, one over the limit of 256.
  const std::vector<Case> cases = {
      {"unknown group", Type(kDemandsOrg, ByGroup()), 999999, "NOT_FOUND"},
      {"group of another organisation", Type(kDemandsOrg, ByGroup()), Group(kDemandsOtherOrg), "NOT_FOUND"},
      {"type of another organisation", Type(kDemandsOtherOrg, ByGroup()), group, "NOT_FOUND"},
      {"unknown scheme", Type(kDemandsOrg, {{"i", 2}}), group, "Numbering not found"},
      {"pattern reading a file", Type(kDemandsOrg, ByGroup("{% include \"x.html\" %}")), group,
       "numbering:1:4: template 'x.html' not found"},
      {"pattern too long", Type(kDemandsOrg, ByGroup(std::string(257, 'x'))), group,
       "Шаблон номера длиннее 256 символов"},
      {"nobody in the team", Type(kDemandsOrg, ByGroup(), json::object()), group, "pq: WORKGROUP_EMPTY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(client_->AddDemand(user_, "Бумага", c.group, c.type), IsError(c.error));
  }
  // A refusal must leave no row behind, including the one for an empty team that the database
  // raises.
  EXPECT_EQ(Value("SELECT count(*) FROM demand.items WHERE group_id = $1", db::Args(group)), "0");
}

TEST_F(DemandsTest, ConcurrentAddsInOneGroupTakeEachNumberOnce) {
  const auto type = Type(kDemandsOrg, ByGroup("{{ seq }}"));
  const auto group = Group(kDemandsOrg);
  // Futures from std::async wait in their destructors. This vector is declared after type and
  // group, so an early return from a failed assertion still joins the threads before the locals
  // they use by reference are gone.
  std::vector<std::future<base::Result<std::uint64_t>>> adds;
  // The async policy forces separate threads. With the default policy the calls might be deferred
  // and run one after another at get(), proving nothing about concurrency.
  for (int i = 0; i < 20; ++i)
    adds.push_back(std::async(std::launch::async, [&] { return client_->AddDemand(user_, "Бумага", group, type); }));
  for (auto& a : adds) ASSERT_THAT(a.get(), IsOk());
  // Ordering by position while printing the number checks two things at once: no number is
  // repeated or left out, and the printed number agrees with the stored position.
  EXPECT_EQ(Value("SELECT string_agg(meta_info ->> 'n', ',' ORDER BY pos_number) FROM demand.items"
                  " WHERE group_id = $1",
                  db::Args(group)),
            "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20");
}

TEST_F(DemandsTest, ReadsAndWritesStayInTheOrganisation) {
  auto id = client_->AddDemand(user_, "Бумага", Group(kDemandsOrg), Type(kDemandsOrg, ByGroup()));
  ASSERT_THAT(id, IsOk());
  // The same user id in another organisation, so the organisation alone explains the refusals.
  const auto stranger = User(kDemandsOtherOrg, 501);
  EXPECT_THAT(client_->GetItem(*id, stranger), IsError("NOT_FOUND"));
  auto item = client_->GetItem(*id, user_);
  ASSERT_THAT(item, IsOk());
  EXPECT_THAT(client_->SaveDemand(stranger, *item), IsError("NOT_FOUND"));
  EXPECT_THAT(Move(*id, "item-to-excluded", stranger), IsError("NOT_FOUND"));
  EXPECT_THAT(client_->DeleteItem(*id, stranger), IsError("NOT_FOUND"));
  EXPECT_THAT(client_->UnblockObject(*id, stranger), IsError("NOT_FOUND"));
  // A reader without an entry in the rights map reads the demand with no rights.
  auto unseen = client_->GetItem(*id, User(kDemandsOrg, 777));
  ASSERT_THAT(unseen, IsOk());
  EXPECT_EQ(unseen->Rights, "[]");
  EXPECT_TRUE(unseen->MetaInfo.Rights.empty());
  // A save changes the meta alone.
  item->TemplateId = 1;
  item->GroupID = 1;
  item->OrganizationId = kDemandsOtherOrg;
  item->UserId = 9;
  item->MetaInfo.FormValues["tender_object"] = {.Value = "Картон", .Label = ""};
  ASSERT_THAT(client_->SaveDemand(user_, *item), IsOk());
  // The first two columns print "t" when the stored ids are not the 1 sent by the client.
  // concat_ws skips nulls, so a form value that was not saved would shorten the string and fail
  // the comparison.
  EXPECT_EQ(Value("SELECT concat_ws(',', template_id <> 1, group_id <> 1, organization_id, user_id,"
                  " meta_info #>> '{form_values,tender_object,v}') FROM demand.items WHERE id = $1",
                  db::Args(*id)),
            "t,t," + std::to_string(kDemandsOrg) + ",501,Картон");
}

TEST_F(DemandsTest, MovesAreLoggedAndAnnouncedRefusalsLoggedExceptNothingToDo) {
  auto id = client_->AddDemand(user_, "Бумага", Group(kDemandsOrg), Type(kDemandsOrg, ByGroup()));
  ASSERT_THAT(id, IsOk());
  // An action that is unknown is refused without a log row, while the refusal after it is logged
  // as an error. The exact log below shows both.
  EXPECT_THAT(Move(*id, "item-unknown", user_), IsError("NOTHING_TO_DO"));
  EXPECT_THAT(Move(*id, "item-approved", user_), IsError("Документ должен быть согласован"));
  EXPECT_EQ(Log(*id),
            "create:Создана новая потребность | errors:Неудачная попытка изменения статуса потребности: "
            "Документ должен быть согласован");
  // The approval runtime's hand-over makes it approved; the card's stale copy cannot undo the move.
  auto card = client_->GetItem(*id, user_);
  ASSERT_THAT(card, IsOk());
  Sql("SELECT demand.append_approval_rights(0, 'approved', $1)", db::Args(*id));
  Events();  // drop the creation event
  ASSERT_THAT(Move(*id, "item-approved", user_), IsOk());
  EXPECT_THAT(Log(*id),
              testing::EndsWith("action:Изменение статуса потребности:[{\"label\":\"Статус потребности\","
                                "\"current_value\":\"Требуется включить в план закупок\",\"last_value\":\"Проект\"}]"));
  ASSERT_THAT(client_->SaveDemand(user_, *card), IsOk());
  auto after = client_->GetItem(*id, user_);
  ASSERT_THAT(after, IsOk());
  EXPECT_EQ(after->StateAlias(), "state_consolidation_required");
  // Rights follow the new state: the role only views there.
  EXPECT_THAT(after->MetaInfo.Rights, testing::ElementsAre("demand_view"));
  // Stands after the database checks so that they run without Redis too; the skip leaves the test
  // at this point.
  if (!events_.queue) GTEST_SKIP() << testsupport::kNoRedisMessage;
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["BusinessEvent"], "document_changed_state");
  EXPECT_EQ(events[0]["ObjectId"], *id);
  EXPECT_EQ(events[0]["EventData"],
            json({{"prevState", "state_initial"}, {"newState", "state_consolidation_required"}}));
}

// A move inside a caller's transaction announces only after the caller commits, and nothing
// when the caller rolls back.
TEST_F(DemandsTest, MoveInACallersTransactionAnnouncesAfterItsCommit) {
  auto id = client_->AddDemand(user_, "Бумага", Group(kDemandsOrg), Type(kDemandsOrg, ByGroup()));
  ASSERT_THAT(id, IsOk());
  const dm::Server server(
      {.pool = Pool(), .guards = components::procedure::demand_guards::FromCatalogue(events_.catalogue)});
  lib::business_events::Event e{.Object = "demand", .ObjectId = *id, .BusinessEvent = "item-to-excluded"};
  e.SetUser(user_);
  const dm::request::ItemFSMRequest p{.User = user_, .Id = *id, .Action = "item-to-excluded", .E = e};
  // Collects what has to wait for the commit. One object serves both transactions, so it must be
  // emptied after the rollback, or the abandoned move would be announced along with the second.
  dm::Effects fx;
  auto rolled = Pool().Transaction([&](db::Conn& tx) -> base::Result<> {
    if (auto moved = server.Move(tx, p, fx); !moved) return std::unexpected(moved.error());
    // The move itself has succeeded by now; the error returned here is what makes the transaction
    // roll back.
    return base::Fail(base::Code::kConflict, "caller gives up");
  });
  EXPECT_THAT(rolled, IsError("caller gives up"));
  fx.after.clear();  // what a caller does after a rollback
  EXPECT_EQ(client_->GetItem(*id, user_)->StateAlias(), "state_initial");
  EXPECT_THAT(Log(*id), testing::Not(testing::HasSubstr("Изменение статуса")));
  auto committed = Pool().Transaction([&](db::Conn& tx) -> base::Result<> {
    if (auto moved = server.Move(tx, p, fx); !moved) return std::unexpected(moved.error());
    EXPECT_THAT(Log(*id), testing::Not(testing::HasSubstr("Изменение статуса")));  // not before the commit
    return {};
  });
  ASSERT_THAT(committed, IsOk());
  // Called only once the commit is known to have succeeded. It comes before the log check, as the
  // entry is not expected until the effects have run.
  fx.Run();
  EXPECT_THAT(Log(*id), testing::HasSubstr("Изменение статуса потребности"));
  EXPECT_EQ(client_->GetItem(*id, user_)->StateAlias(), "state_not_actual");
}

TEST_F(DemandsTest, GroupsOfTheOrganisation) {
  // An organisation of its own: the suite's database keeps the other cases' groups.
  constexpr std::uint64_t kOrgWithGroups = 3300;
  const auto active = Group(kOrgWithGroups);
  const auto idle = Group(kOrgWithGroups);
  // A group of another organisation, which must not show up in the counts below.
  Group(kDemandsOtherOrg);
  Sql("UPDATE demand.groups SET is_active = false WHERE demand_group_id = $1", db::Args(idle));
  const auto reader = User(kOrgWithGroups, 501);
  // The flag narrows the answer to active groups: false gives both, true leaves out the one
  // switched off above.
  auto all = client_->AvailableGroups(reader, false);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->size(), 2u);
  auto only = client_->AvailableGroups(reader, true);
  ASSERT_THAT(only, IsOk());
  ASSERT_EQ(only->size(), 1u);
  EXPECT_EQ(only->front().DemandGroupID, active);
}

}  // namespace
