// The contracts service over loopback: creation with its link and events, rights that follow
// the type and the state, moves with their log rows and events, reads scoped to the
// organisation, the tree and the picker, stages and closing documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "lib/business_events/business_events.h"
#include "lib/crypto/url/url.h"
#include "lib/rpc/server.h"
#include "services/approval_object/client.h"
#include "services/approval_object/server.h"
#include "services/configurator/client.h"
#include "services/configurator/server.h"
#include "services/contract/client.h"
#include "services/contract/server.h"
#include "support/events.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"

namespace {

namespace ct = services::contract;
namespace lc = lib::contract;
using nlohmann::json;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsErrorWith;
using testsupport::IsOk;

constexpr std::uint64_t kOrg = 5100;
constexpr std::uint64_t kOtherOrg = 5200;
constexpr std::uint64_t kHolder = 511;    // holds role 7
constexpr std::uint64_t kOutsider = 512;  // holds no role
constexpr std::uint64_t kApprover = 513;  // holds no role; decides an approval stage
// One bound serves three separate counts: the payments of a contract, its shipments, and its live
// closing documents. It is small so that a test can reach it with a few calls.
constexpr std::size_t kStagesLimit = 3;

// Runs the contract and configurator services over one loopback and one database pool. Types are
// saved through the configurator, and contracts are then made from them through the contract
// client. The tests check the outcome three ways: by reading through the client, by SQL on the
// tables, and by draining the event queue. The order in SetUp matters, because the contract
// service needs the event catalogue and the first type needs the configurator client.
class ContractTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // The wrapper is needed because a fatal failure inside the helper would not stop this
    // function. The catalogue is bound before the guard lookup and the handles below read from
    // events_.
    ASSERT_NO_FATAL_FAILURE(events_.BindCatalogue(Pool()));
    ASSERT_NO_FATAL_FAILURE(events_.OpenQueue("contract"));
    // The catalogue's guards, unless a case puts its own in place of one.
    auto lookup = [this, catalogue = lc::FromCatalogue<components::event_lib::Conditions>(events_.catalogue)](
                      std::string_view alias) -> std::optional<components::event_lib::Guard> {
      // The map is read through this when a guard is looked up, so a guard that a test puts in
      // after SetUp still takes effect on the next move. The key is turned into a string because
      // the map's find does not take a string_view.
      if (auto it = replaced_.find(std::string(alias)); it != replaced_.end()) return it->second;
      return catalogue(alias);
    };
    ct::Handles h{.pool = Pool(), .firer = events_.firer, .guards = lookup, .stages_limit = kStagesLimit};
    ASSERT_TRUE(services_.Serve("contract", [h](lib::rpc::Listener& l) { ct::InitServer(h, l, {}); }));
    client_ = std::make_unique<ct::Client>(services_.Rpc("contract"));
    auto ids = lib::crypto::url::Scrambler::New("contract-test-key");
    ASSERT_THAT(ids, IsOk());
    // The server and the client below get the same *ids, so that both sides turn ids into text and
    // back in the same way.
    services::configurator::Handles conf{.pool = Pool(), .ids = *ids};
    ASSERT_TRUE(services_.Serve("configurator",
                                [conf](lib::rpc::Listener& l) { services::configurator::InitServer(conf, l, {}); }));
    configurator_ = std::make_unique<services::configurator::Client>(services_.Rpc("configurator"), *ids);
    user_ = User(kOrg, kHolder);
    for (std::uint64_t org : {kOrg, kOtherOrg})
      Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
          " VALUES ($1, $1, 'Отдел', $2) ON CONFLICT DO NOTHING",
          db::Args(org, std::to_string(org)));
    // These rows let the service find a user's organisation from the user id alone, which
    // GetObject depends on.
    Sql("INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login) VALUES"
        " ($1, $2, $2, 'holder'), ($3, $2, $2, 'outsider'), ($4, $2, $2, 'approver') ON CONFLICT DO NOTHING",
        db::Args(kHolder, kOrg, kOutsider, kApprover));
    // Role 7 goes to the holder and to nobody else, so an item such as "7.contract_view" in a type
    // reaches user 511 and neither the outsider nor the approver.
    Sql("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $2, '{7}')"
        " ON CONFLICT DO NOTHING",
        db::Args(kHolder, kOrg));
    // The holder views the contract in every state; it edits only when it is not to be made.
    lc::StateRights rights;
    // Each state needs an entry, because a move into a state where the type gives no user any
    // right is refused. Leaving one out would block the moves into it in the tests that use this
    // type.
    for (const auto& [alias, state] : lc::ContractStates()) rights[alias] = {"7.contract_view"};
    rights["state_contract_not_actual"] = {"7.contract_edit", "7.contract_view"};
    // Comes last because Type saves through configurator_.
    type_ = Type(kOrg, rights);
  }
  // Makes an identity for a call and no database row. Rights still depend on the roles stored for
  // this id and organisation.
  static lib::auth::User User(std::uint64_t org, std::uint64_t id) {
    lib::auth::User u;
    u.UserID = id;
    u.OrganizationID = org;
    u.SubdivisionID = org + 1;
    return u;
  }
  // Saves a new type for the organisation and returns it with the id the configurator gave, or 0
  // after a failed expectation. Each call makes another type, since TemplateID is not set before
  // the save. To change an existing type, save it again with its id, as the test of
  // UpdateContractForms does.
  lc::Template Type(std::uint64_t org, const lc::StateRights& rights) {
    lc::Template t;
    t.Name = "Поставка";
    t.MetaInfo.Rights = rights;
    t.MetaInfo.Form = lc::DFS{{"contract_number", {.Order = 1}}};
    auto id = configurator_->SaveContractTemplate(User(org, kHolder), t);
    EXPECT_THAT(id, IsOk());
    t.TemplateID = id ? *id : 0;
    return t;
  }
  // parents is the path of ancestors: "0" for a contract at the top, and "0." followed by an id
  // for one below that contract. A failed creation is reported and gives 0, so the test goes on.
  std::uint64_t Add(const std::string& number, const std::string& parents = "0") {
    auto id = client_->AddContract(user_, parents, number, "Бумага", type_, nullptr, nullptr, nullptr);
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }
  // Joins a contract's log entries, oldest first, as type:comment with the changed rows added
  // where there are any. A new contract gives "create:Создан новый договор". The inner coalesce is
  // needed because joining NULL to text in SQL gives NULL, which would drop an entry without rows.
  // With this order EndsWith checks the latest entry.
  static std::string Log(std::uint64_t id) {
    return Value(
        "SELECT coalesce(string_agg(E.log_type || ':' || E.comment || coalesce(':' || E.rows::text, ''), ' | '"
        " ORDER BY E.log_id), '') FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
        " WHERE O.object_name = 'contract' AND O.object_value = $1",
        db::Args(id));
  }
  // Puts a contract straight into a state by rewriting "cs" in its meta. No guard runs, nothing is
  // logged or announced, and the stored rights stay as they were. An alias that is not in
  // ContractStates throws from at().
  static void SetState(std::uint64_t id, std::string_view alias) {
    const auto& s = lc::ContractStates().at(std::string(alias));
    Sql("UPDATE contracts.contracts SET meta_info = jsonb_set(meta_info, '{cs}', $2::jsonb) WHERE contracts_id = $1",
        db::Args(id, json{{"ID", s.ID}, {"Title", s.Title}, {"Alias", s.Alias}}.dump()));
  }
  // Draining takes the events off the queue, so a call returns what has come since the one before.
  // Tests discard the result first when earlier steps have announced something.
  std::vector<json> Events() { return events_.Drain(); }
  std::vector<std::string> EventNames() {
    std::vector<std::string> out;
    for (const auto& e : Events()) out.push_back(e["BusinessEvent"].get<std::string>());
    return out;
  }
  // Sends the action as a business event in the user's name. The contract's id goes in twice, in
  // the event and as the argument, and the two agree here.
  base::Result<> Move(std::uint64_t id, const std::string& action, const lib::auth::User& user) {
    lib::business_events::Event e{.Object = "contract", .ObjectId = id, .BusinessEvent = action};
    e.SetUser(user);
    return client_->MoveState(e, id);
  }
  // Fills a payment or shipment stage without saving it. ID is left unset, which suits adding; an
  // edit has to set it. The step_number value, such as "Этап 1", later comes back as the stage's
  // title on a closing document.
  lc::Fulfilment Stage(std::uint64_t contract, std::uint64_t ord, const std::string& number) {
    lc::Fulfilment f;
    f.ContractID = contract;
    f.Ord = ord;
    f.Number = number;
    f.MetaInfo.FormValues["step_number"] = {.Value = "Этап " + number, .Label = ""};
    return f;
  }
  // Fills a closing document without saving it. entity names the schedule, "payments" or
  // "shipments", and stage is an id within that schedule, so the two have to be chosen together.
  lc::ClDocs Document(std::uint64_t contract, const std::string& entity, std::uint64_t stage,
                      const std::string& number) {
    lc::ClDocs d;
    d.ContractID = contract;
    d.Number = number;
    d.Entity = entity;
    d.EntityID = stage;
    return d;
  }

  testsupport::EventsPipe events_;
  // Declared before services_ and so destroyed after it, because the guard lookup held by the
  // contract service reads this map.
  std::map<std::string, components::event_lib::Guard> replaced_;
  testsupport::Loopback services_;
  // Declared after services_, so the clients go away before the loopback they talk through.
  std::unique_ptr<ct::Client> client_;
  std::unique_ptr<services::configurator::Client> configurator_;
  lib::auth::User user_;
  lc::Template type_;
};

TEST_F(ContractTest, RightsFollowTheTypeAndTheStateNeverTheStoredList) {
  const auto id = Add("Д-1");
  auto read = client_->GetContract(id, user_);
  ASSERT_THAT(read, IsOk());
  // The type's item is "7.contract_view", but the reader gets the bare right, without the role.
  EXPECT_THAT(read->MetaInfo.Rights, testing::Optional(testing::ElementsAre("contract_view")));
  auto outsider = client_->GetContract(id, User(kOrg, kOutsider));
  ASSERT_THAT(outsider, IsOk());
  // A user without rights can still read the contract. The list of rights is empty and the call is
  // no error.
  EXPECT_EQ(outsider->Rights, "[]");

  ASSERT_THAT(Move(id, "contract-not-actual", user_), IsOk());
  read = client_->GetContract(id, user_);
  ASSERT_THAT(read, IsOk());
  EXPECT_THAT(read->MetaInfo.Rights, testing::Optional(testing::ElementsAre("contract_edit", "contract_view")));
  // A save carries the reader's own labels in "r"; the rights still come from the type.
  read->MetaInfo.Rights = std::vector<std::string>{"contract_delete"};
  // Two things could spoil the stored rights here: the list in the request, and the saving user,
  // who holds no role. The queries below show the holder's rights from the type under 511 and no
  // entry for the outsider.
  ASSERT_THAT(client_->SaveContract(User(kOrg, kOutsider), *read), IsOk());
  EXPECT_EQ(Value("SELECT current_rights::text FROM contracts.contracts WHERE contracts_id = $1", db::Args(id)),
            R"({"511": ["contract_edit", "contract_view"]})");
  EXPECT_EQ(
      Value("SELECT array_to_string(rights, ',') FROM contracts.contract_rights WHERE item_id = $1", db::Args(id)),
      "contract_edit,contract_view");

  // The approval runtime's hand-over.
  Sql("SELECT contracts.append_approval_rights(9, 'approved', $1)", db::Args(id));
  read = client_->GetContract(id, user_);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->ApprovalState, "approved");
  // Unblocking clears the approval state that the hand-over has just set.
  ASSERT_THAT(client_->UnblockObject(id, user_), IsOk());
  EXPECT_EQ(client_->GetContract(id, user_)->ApprovalState, "");
}

// A move into a state where the type grants nobody anything is refused with the reason, and the
// contract stays reachable where it was.
TEST_F(ContractTest, AMoveNeverLeavesTheContractToNobody) {
  // This type grants a right in state_initial alone, so a move to any other state would leave the
  // contract with no user who has rights on it.
  type_ = Type(kOrg, {{"state_initial", {"7.contract_view"}}});
  const auto id = Add("Д-9");
  EXPECT_THAT(Move(id, "contract-not-actual", user_),
              testsupport::IsErrorMatching(testing::HasSubstr("тип договора не даёт прав ни одному пользователю")));
  auto read = client_->GetContract(id, user_);
  ASSERT_THAT(read, IsOk());
  ASSERT_TRUE(read->MetaInfo.CurrentState.has_value());
  EXPECT_EQ(read->MetaInfo.CurrentState->Alias, "state_initial");
  EXPECT_THAT(read->MetaInfo.Rights, testing::Optional(testing::ElementsAre("contract_view")));
  // The refusal leaves an errors entry with the reason but no action entry, as the state did not
  // change.
  EXPECT_THAT(Log(id), testing::HasSubstr("errors:Неудачная попытка изменения статуса договора: в стадии «"));
  EXPECT_THAT(Log(id), testing::Not(testing::HasSubstr("action:Изменение статуса")));
}

// The approval runtime hands its state over through the contracts' rights function, at the start
// and at the end: while it runs the waiting stage's participant holds the stage's rights.
TEST_F(ContractTest, AnApprovalRunLendsItsStagesRightsAndEndsApproved) {
  namespace ao = services::approval_object;
  const auto id = Add("Д-30");
  const std::string stage = "contract-stage-" + std::to_string(id);
  const std::string route = Value(
      "INSERT INTO approval.routes (organization_id, name, active, object_list_json)"
      " VALUES ($1, 'Маршрут', 1, '[\"contract\"]') RETURNING id",
      db::Args(kOrg));
  // The stage lends "9.contract_edit", and SetUp gives role 9 to nobody. The approver still gets
  // contract_edit while the stage waits, so the right comes from taking part in the stage and not
  // from a role.
  Sql("INSERT INTO approval.route_stages (guid, routes_id, name, entity, temp_rights, meta_info) VALUES"
      " ($1, $2, 'Юрист', 'ev_user', '{9.contract_edit}', '{\"decisions\": [\"approval-next\", \"approval-fail\"]}')",
      db::Args(stage, route));
  Sql("INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES ($1, $2, 'ev_user')",
      db::Args(stage, kApprover));
  // Two connections make the whole route: from the start block to the stage, and from the stage to
  // the accepted block. One approval-next therefore ends the run as approved.
  Sql("INSERT INTO approval.connections (out, \"in\", route_id) VALUES ('started-block', $1, $2),"
      " ($1, 'accepted-block', $2)",
      db::Args(stage, route));
  ASSERT_THAT(services_.Serve("approval-object",
                              [pool = Pool()](lib::rpc::Listener& l) { ao::InitServer({.pool = pool}, l, {}); }),
              IsOk());
  ao::Client runtime(services_.Rpc("approval-object"));
  // guid names the stage being decided. It is empty for the start, when no stage is waiting yet.
  const auto act = [&](const lib::auth::User& user, const std::string& action, const std::string& guid) {
    ao::ApprovalObjectParams p;
    p.Object = "contract";
    p.Id = id;
    p.User = user;
    p.Action = action;
    p.Guid = guid;
    p.Route_id = route;
    return runtime.Approve(p);
  };
  const auto rights = [&] {
    return Value("SELECT current_rights::text FROM contracts.contracts WHERE contracts_id = $1", db::Args(id));
  };

  ASSERT_THAT(act(user_, "approval-start", ""), IsOk());
  auto running = client_->GetContract(id, User(kOrg, kApprover));
  ASSERT_THAT(running, IsOk());
  EXPECT_EQ(running->ApprovalState, "approving");
  EXPECT_THAT(running->MetaInfo.Rights, testing::Optional(testing::ElementsAre("contract_edit")));
  // The lent right is stored under the approver's own id, beside the holder's right from the type,
  // which the run does not change.
  EXPECT_EQ(rights(), R"({"511": ["contract_view"], "513": ["contract_edit"]})");
  // Not yet approved: the signing move is refused.
  EXPECT_THAT(Move(id, "contract-to-sign", user_), IsError("Документ должен быть согласован"));

  ASSERT_THAT(act(User(kOrg, kApprover), "approval-next", stage), IsOk());
  auto approved = client_->GetContract(id, User(kOrg, kApprover));
  ASSERT_THAT(approved, IsOk());
  EXPECT_EQ(approved->ApprovalState, "approved");
  // The loan ends with the run: the approver's entry is gone and the holder's is back to being the
  // only one.
  EXPECT_EQ(approved->Rights, "[]");
  EXPECT_EQ(rights(), R"({"511": ["contract_view"]})");
  EXPECT_NE(Value("SELECT last_approval_id FROM contracts.contracts WHERE contracts_id = $1", db::Args(id)), "0");
  // The same move that was refused during the run now passes, because the approval state is
  // "approved".
  ASSERT_THAT(Move(id, "contract-to-sign", user_), IsOk());
  EXPECT_EQ(client_->GetContract(id, user_)->StateAlias(), "state_contract_initial");
}

TEST_F(ContractTest, AddWithoutSourcesAnnouncesOnlyTheCreation) {
  const auto id = Add("Д-2");
  EXPECT_THAT(EventNames(), testing::ElementsAre("document_created"));
  EXPECT_EQ(Log(id), "create:Создан новый договор");
  lib::procedure::ApprovalEntity procedure;
  procedure.ProcId = 77;
  auto linked = client_->AddContract(user_, "0", "Д-3", "Бумага", type_, &procedure, nullptr, nullptr);
  ASSERT_THAT(linked, IsOk());
  // Ties item 12 to procedure 77. The contract is linked to the procedure alone, so finding
  // gpz_item:12 among its references shows that they are followed through the procedure.
  Sql("INSERT INTO refs.\"gpz_item/procedure\" (left_id, right_id) VALUES (12, 77)");
  EXPECT_EQ(Value("SELECT string_agg(object_type || ':' || object_id, ',' ORDER BY object_type)"
                  " FROM refs.get_references('contract', $1)",
                  db::Args(*linked)),
            "gpz_item:12,procedure:77");
  // Deleting it drops the link.
  ASSERT_THAT(client_->DelContract(user_, *linked), IsOk());
  EXPECT_EQ(Value("SELECT count(*) FROM refs.\"procedure/contract\" WHERE right_id = $1", db::Args(*linked)), "0");
  // The link row is removed, but the contract's own row stays and is only marked as deleted.
  EXPECT_EQ(Value("SELECT is_deleted FROM contracts.contracts WHERE contracts_id = $1", db::Args(*linked)), "t");
}

TEST_F(ContractTest, AddCopiesTheProposalsOrTheLotsLinesAndLinksTheProcedure) {
  // Adds one line to the working specification of the given owner. The amounts agree with each
  // other: 2.5 at 10.10 is 25.25.
  const auto line = [](const std::string& entity, std::uint64_t owner) {
    Sql("INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, quantity,"
        " price_vat, cost_vat, nds) VALUES (specification.get_working_object($1, $2, $3), 9, 'Бумага', 796,"
        " '{\"name\": \"шт\", \"code\": \"796\"}', 2.5, 10.10, 25.25, 20)",
        db::Args(entity, owner, kOrg));
  };
  lib::procedure::Lot lot;
  lot.ID = 6101;
  lot.ProcId = 6100;
  lib::procedure::Proposal proposal;
  proposal.ID = 6102;
  // The lot gets one line and the proposal two, so the number of lines in the new contract tells
  // which of them was copied.
  line("procedure_lot", lot.ID);
  line("proposal", proposal.ID);
  line("proposal", proposal.ID);
  struct Case {
    const char* name;
    bool with_proposal, with_lot;
    const char* lines;
    const char* copied;  // the log entry of the copy
    bool announced;      // "contract_created_by_proposal"
  };
  // With both sources the proposal's 2 lines are copied and not the lot's 1. The lot decides the
  // rest: only with a lot is contract_created_by_proposal announced and the procedure linked, so
  // the proposal alone gives lines without either.
  for (const Case& c : {Case{"both", true, true, "2", "Скопирована спецификация из заявки участника", true},
                        Case{"lot", false, true, "1", "Скопирована спецификация из лота", true},
                        Case{"proposal", true, false, "2", "Скопирована спецификация из заявки участника", false}}) {
    (void)Events();
    auto id = client_->AddContract(user_, "0", "Д-20", "Бумага", type_, nullptr, c.with_proposal ? &proposal : nullptr,
                                   c.with_lot ? &lot : nullptr);
    ASSERT_THAT(id, IsOk()) << c.name;
    EXPECT_EQ(Value("SELECT count(*) FROM specification.items i JOIN specification.objects o ON o.object_id = i.object"
                    " WHERE o.entity = 'contract' AND o.entity_id = $1 AND NOT i.deleted",
                    db::Args(*id)),
              c.lines)
        << c.name;
    EXPECT_THAT(Log(*id), testing::EndsWith(std::string("create:") + c.copied)) << c.name;
    auto events = Events();
    // document_created comes in all three cases and comes first. The second event is expected only
    // where a lot was given.
    ASSERT_EQ(events.size(), c.announced ? 2u : 1u) << c.name;
    EXPECT_EQ(events[0]["BusinessEvent"], "document_created") << c.name;
    if (c.announced) {
      EXPECT_EQ(events[1]["BusinessEvent"], "contract_created_by_proposal") << c.name;
      EXPECT_EQ(events[1]["EventData"]["lot_id"], lot.ID) << c.name;
      EXPECT_EQ(events[1]["EventData"]["proposal"].is_null(), !c.with_proposal) << c.name;
      EXPECT_EQ(events[1]["EventData"]["contract"]["ContractId"], 0) << c.name;
    }
    EXPECT_EQ(Value("SELECT count(*) FROM refs.\"procedure/contract\" WHERE left_type = 'procedure' AND right_id = $1",
                    db::Args(*id)),
              c.with_lot ? "1" : "0")
        << c.name;
    // A lot gives two links, one from its procedure and one from the lot itself, kept apart by
    // left_type.
    EXPECT_EQ(Value("SELECT count(*) FROM refs.\"procedure/contract\" WHERE left_type = 'procedure_lot'"
                    " AND left_id = $1 AND right_id = $2",
                    db::Args(lot.ID, *id)),
              c.with_lot ? "1" : "0")
        << c.name;
  }
}

TEST_F(ContractTest, AFailingCopyLeavesNothing) {
  (void)Events();
  lib::procedure::Lot lot;
  lot.ID = 4242;  // a lot without a specification
  lot.ProcId = 88;
  const std::string before = Value("SELECT count(*) FROM contracts.contracts");
  // The copy fails because lot 4242 has no lines to take. The contract, its link to procedure 88
  // and its events must all go with it, so a failure late in the creation undoes the earlier
  // steps.
  auto id = client_->AddContract(user_, "0", "Д-4", "Бумага", type_, nullptr, nullptr, &lot);
  EXPECT_FALSE(id.has_value());
  EXPECT_EQ(Value("SELECT count(*) FROM contracts.contracts"), before);
  EXPECT_EQ(Value("SELECT count(*) FROM refs.\"procedure/contract\" WHERE left_id = 88"), "0");
  EXPECT_THAT(EventNames(), testing::IsEmpty());
}

TEST_F(ContractTest, AddRefusesForeignTypesAndParents) {
  const auto foreign = Add("Д-5");
  const auto stranger = User(kOtherOrg, kHolder);
  EXPECT_THAT(client_->AddContract(stranger, "0", "Ч-1", "Бумага", type_, nullptr, nullptr, nullptr),
              IsError("NOT_FOUND"));
  // The stranger now brings a type of its own organisation, so the refusal that follows can only
  // be about the parent contract.
  const auto own_type = Type(kOtherOrg, {});
  EXPECT_THAT(client_->AddContract(stranger, "0." + std::to_string(foreign), "Ч-2", "Бумага", own_type, nullptr,
                                   nullptr, nullptr),
              IsError("NOT_FOUND"));
  // A path that cannot be read is an invalid argument, unlike a well-formed path to a contract of
  // another organisation, which is not found.
  EXPECT_THAT(client_->AddContract(user_, "0.x", "Д-6", "Бумага", type_, nullptr, nullptr, nullptr),
              IsErrorCode(base::Code::kInvalid));
}

TEST_F(ContractTest, MovesAreLoggedAndAnnouncedRefusalsAreNot) {
  const auto id = Add("Д-7");
  (void)Events();
  ASSERT_THAT(Move(id, "contract-not-actual", user_), IsOk());
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["BusinessEvent"], "document_changed_state");
  // The event carries the aliases of the two states, while the log row below carries their titles,
  // "Проект" and "Не заключен".
  EXPECT_EQ(events[0]["EventData"], (json{{"prevState", "state_initial"}, {"newState", "state_contract_not_actual"}}));
  EXPECT_THAT(Log(id), testing::EndsWith("action:Изменение статуса договора:[{\"label\":\"Статус договора\","
                                         "\"current_value\":\"Не заключен\",\"last_value\":\"Проект\"}]"));

  const std::string logged = Log(id);
  // An action that does not exist is answered with an error but leaves no log entry, unlike a move
  // that a guard refuses.
  EXPECT_THAT(Move(id, "no-such-move", user_), IsError("NOTHING_TO_DO"));
  EXPECT_EQ(Log(id), logged);

  // A refusal is logged without the machine's prefix and answered whole.
  ASSERT_THAT(Move(id, "contract-back", user_), IsOk());
  // Stands in for the catalogue's guard of this name, so the refusal text is known in full. The
  // caller gets it with the "transition canceled with error: " prefix, and the log keeps only what
  // follows the prefix.
  replaced_["cnd_obj_tsk__is_approved"] = [](const components::event_lib::Context&) -> base::Result<> {
    return base::Fail(base::Code::kConflict, "transition canceled with error: нет согласования");
  };
  EXPECT_THAT(Move(id, "contract-to-sign", user_), IsError("transition canceled with error: нет согласования"));
  EXPECT_THAT(Log(id), testing::EndsWith("errors:Неудачная попытка изменения статуса договора: нет согласования"));
  EXPECT_EQ(client_->GetContract(id, user_)->StateAlias(), "state_initial");
}

TEST_F(ContractTest, SigningNeedsTheApprovalNotAContainer) {
  const auto id = Add("Д-8");
  EXPECT_THAT(Move(id, "contract-to-sign", user_), IsError("Документ должен быть согласован"));
  // The approval id handed over is 0 and the move still passes, so the guard goes by the state
  // "approved" and does not ask for an id.
  Sql("SELECT contracts.append_approval_rights(0, 'approved', $1)", db::Args(id));
  ASSERT_THAT(Move(id, "contract-to-sign", user_), IsOk());
  EXPECT_EQ(client_->GetContract(id, user_)->StateAlias(), "state_contract_initial");
}

TEST_F(ContractTest, NoMoveIsLostOrUndone) {
  const auto id = Add("Д-9");
  // Read before the moves, so this copy still says state_initial when it is saved further down.
  auto stale = client_->GetContract(id, user_);
  ASSERT_THAT(stale, IsOk());
  // Of two moves at once from one state the second finds the state moved.
  auto first = std::async(std::launch::async, [&] { return Move(id, "contract-not-actual", user_); });
  auto second = std::async(std::launch::async, [&] { return Move(id, "contract-not-actual", user_); });
  const auto a = first.get(), b = second.get();
  // Exactly one of the two must succeed. If both checked the state before either wrote it, both
  // would pass and the move would be made twice.
  EXPECT_NE(a.has_value(), b.has_value());
  // A card opened before the move saves its fields, not its state.
  stale->MetaInfo.FormValues["contract_object"] = {.Value = "Картон", .Label = ""};
  // The save brings the new field value in and ignores the old state that the copy carries.
  ASSERT_THAT(client_->SaveContract(user_, *stale), IsOk());
  auto read = client_->GetContract(id, user_);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->StateAlias(), "state_contract_not_actual");
  EXPECT_EQ(read->MetaInfo.FormValues["contract_object"].Value, "Картон");
}

TEST_F(ContractTest, ReadsStayInTheOrganisation) {
  const auto main = Add("Д-10");
  // The path "0." and the main contract's id makes this one its child. That shows on reading as
  // IsDop and as the parent's number, "Д-10", both of which stay unset on the main contract.
  const auto agreement = Add("ДС-1", "0." + std::to_string(main));
  struct Case {
    std::uint64_t id;
    bool ds;
    const char* parent;
  };
  for (const Case& c : {Case{main, false, ""}, Case{agreement, true, "Д-10"}}) {
    auto read = client_->GetContract(c.id, user_);
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(read->IsDop, c.ds) << c.id;
    EXPECT_EQ(read->ParentNumber, c.parent) << c.id;
  }
  EXPECT_THAT(client_->GetContract(main, User(kOtherOrg, kHolder)), IsError("NOT_FOUND"));
  // Given a user id alone, the organisation is the user's own.
  auto object = client_->GetObject(agreement, kHolder);
  ASSERT_THAT(object, IsOk());
  EXPECT_EQ(object->Entity_number, "ДС-1");
  EXPECT_EQ(object->ProcNumber, "ДС-1");
  EXPECT_EQ(object->ProcId, agreement);
  // The one subject given at creation is served under both keys.
  EXPECT_EQ(object->Meta_info["tender_object"].Value, "Бумага");
  EXPECT_EQ(object->Meta_info["contract_object"].Value, "Бумага");
  // User 599 has to exist, so that its organisation can be found and the refusal comes from that
  // organisation not being the contract's.
  Sql("INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login) VALUES"
      " (599, $1, $1, 'stranger')",
      db::Args(kOtherOrg));
  EXPECT_THAT(client_->GetObject(agreement, 599), IsError("NOT_FOUND"));
}

TEST_F(ContractTest, TreeOpensAtTheContractsAncestors) {
  const auto main = Add("Д-11");
  const auto first = Add("ДС-1", "0." + std::to_string(main));
  const auto second = Add("ДС-2", "0." + std::to_string(main));
  // The last argument is the node to open, with "0" for the top. The contract is at the top
  // itself, so it comes alone, and HasChildren says that there is more to load.
  auto own = client_->Tree(kOrg, main, "0");
  ASSERT_THAT(own, IsOk());
  ASSERT_EQ(own->T.size(), 1u);
  EXPECT_EQ(own->T[0].Id, main);
  EXPECT_EQ(own->T[0].Parent, 0u);
  EXPECT_TRUE(own->T[0].HasChildren);

  auto opened = client_->Tree(kOrg, first, "0");
  ASSERT_THAT(opened, IsOk());
  std::map<std::uint64_t, std::pair<std::uint64_t, bool>> nodes;
  for (const auto& n : opened->T) nodes[n.Id] = {n.Parent, n.HasChildren};
  // Opening at a child brings its parent and both children in one answer. HasChildren is false for
  // the parent here because its children are already in the list.
  EXPECT_EQ(nodes, (std::map<std::uint64_t, std::pair<std::uint64_t, bool>>{
                       {main, {0, false}}, {first, {main, false}}, {second, {main, false}}}));
  EXPECT_THAT(client_->Tree(kOtherOrg, first, "0")->T, testing::IsEmpty());
  auto children = client_->Tree(kOrg, first, std::to_string(main));
  ASSERT_THAT(children, IsOk());
  EXPECT_EQ(children->T.size(), 2u);

  // The node has to be a plain number in 32-bit range: 4294967296 is 2 to the power 32, one more
  // than an unsigned 32-bit value can hold. The last text is refused for its trailing space.
  for (const char* node : {"", "x", "4294967296", "-1", "1 "})
    EXPECT_THAT(client_->Tree(kOrg, first, node), IsErrorCode(base::Code::kInvalid)) << node;
}

TEST_F(ContractTest, PickerMatchesWordsInOrderAndLiterally) {
  for (const char* number : {"Поставка Д-12/2024", "Д-12 поставка", "50% аванс", "500 аванс", "5_0 аванс"})
    (void)Add(number);
  const auto deleted = Add("Поставка удалённая");
  ASSERT_THAT(client_->DelContract(user_, deleted), IsOk());
  struct Case {
    const char* query;
    std::vector<std::string> labels;
  };
  // The words must come in the order typed, so "поставка д-12" does not find "Д-12 поставка", and
  // case is ignored. "%" and "_" stand for themselves: as SQL wildcards, "5_" would also match
  // "50% аванс" and "500 аванс". The deleted contract is missing from the last case although its
  // number holds the word.
  for (const Case& c : {Case{"поставка д-12", {"Поставка Д-12/2024"}}, Case{"50%", {"50% аванс"}},
                        Case{"5_", {"5_0 аванс"}}, Case{"ПОСТАВКА", {"Д-12 поставка", "Поставка Д-12/2024"}}}) {
    auto options = client_->ListOptions(kOrg, c.query);
    ASSERT_THAT(options, IsOk());
    std::vector<std::string> labels;
    for (const auto& o : *options) labels.push_back(o.Label);
    EXPECT_THAT(labels, testing::UnorderedElementsAreArray(c.labels)) << c.query;
  }
  auto options = client_->ListOptions(kOrg, "д-12 поставка");
  ASSERT_THAT(options, IsOk());
  ASSERT_EQ(options->size(), 1u);
  // An option's ContractID is a path starting at the top and not a bare id, in the form that
  // AddContract takes for parents.
  EXPECT_THAT(options->front().ContractID, testing::StartsWith("0."));

  // Written in one statement because 120 calls would be slow. Only the number is filled in, which
  // is enough for the picker, and 120 rows are more than the 100 it returns.
  Sql("INSERT INTO contracts.contracts (organization_id, meta_info)"
      " SELECT $1, jsonb_build_object('form_values', jsonb_build_object('contract_number',"
      " jsonb_build_object('v', 'М-' || n))) FROM generate_series(1, 120) n",
      db::Args(kOrg));
  EXPECT_EQ(client_->ListOptions(kOrg, "")->size(), 100u);
}

// The no-rights-check flag goes out true only as the one flag given; the service never reads
// it, so a recorder stands in for the service.
TEST_F(ContractTest, GetContractSendsTheFlagOnlyForOneTrueFlag) {
  // Shared with the handler's lambda, which appends each request's parameters. The test clears the
  // list before a case and then expects exactly one entry.
  auto sent = std::make_shared<std::vector<json>>();
  auto recorder = std::make_shared<lib::rpc::server::Server>();
  ASSERT_THAT(recorder->AddHandler(std::string(ct::api::Api::kName) + ".GetContract",
                                   {.name = "GetContract",
                                    .params_type = "contract.GetContract",
                                    .call = [sent](const json* params) -> lib::rpc::server::Outcome {
                                      sent->push_back(params != nullptr ? *params : json());
                                      // An error needs no made-up contract to go with it. Its text
                                      // also tells get below that the call really reached the
                                      // recorder.
                                      return base::Fail(base::Code::kNotFound, "NOT_FOUND");
                                    }}),
              IsOk());
  ASSERT_THAT(services_.Serve(
                  "contract-recorder", [recorder](lib::rpc::Listener& l) { recorder->Serve(l); },
                  [recorder] { recorder->Stop(); }),
              IsOk());
  const ct::Client recording(services_.Rpc("contract-recorder"));
  // The flags as the caller gives them: none, one or two.
  const auto get = [&](const std::vector<bool>& f, bool as_object) -> bool {
    const auto refused = [](const auto& r) { return !r.has_value() && r.error().Text() == "NOT_FOUND"; };
    if (as_object)
      return f.empty() ? refused(recording.GetObject(41, kHolder)) : refused(recording.GetObject(41, kHolder, {f[0]}));
    // The flags go in as a braced list, whose length is fixed in the source, so each count of
    // flags needs a call of its own.
    if (f.empty()) return refused(recording.GetContract(41, user_));
    if (f.size() == 1) return refused(recording.GetContract(41, user_, {f[0]}));
    return refused(recording.GetContract(41, user_, {f[0], f[1]}));
  };
  struct Case {
    std::vector<bool> flags;
    bool as_object;  // through GetObject, which reads for the user id alone
    bool n;
  };
  // A single true gives n true. Two flags give false even when both are true, as do no flags and a
  // single false.
  for (const Case& c : {Case{{}, false, false}, Case{{false}, false, false}, Case{{true}, false, true},
                        Case{{true, true}, false, false}, Case{{false, true}, false, false}, Case{{}, true, false},
                        Case{{true}, true, true}}) {
    const std::string name = testing::PrintToString(c.flags) + (c.as_object ? " object" : "");
    sent->clear();
    EXPECT_TRUE(get(c.flags, c.as_object)) << name;
    ASSERT_EQ(sent->size(), 1u) << name;
    json p = sent->front();
    // Removed so that the comparison covers just the four parameters listed below.
    p.erase("au");
    // GetObject knows the user id but no organisation, so it sends 0 for "o".
    const json want = {{"i", 41}, {"u", kHolder}, {"o", c.as_object ? 0 : kOrg}, {"n", c.n}};
    // The JSON library keeps object keys sorted, so equal contents give equal text whatever order
    // they were set in.
    EXPECT_EQ(p.dump(), want.dump()) << name;
  }
}

TEST_F(ContractTest, MoveObjectStateTakesContractEventsOnly) {
  // The first argument takes values of different types, so two things are checked: that it is an
  // event at all, and that the event is about a contract.
  lib::business_events::Event e{.Object = "contract_payments", .ObjectId = 1, .BusinessEvent = "contract-back"};
  e.SetUser(user_);
  EXPECT_THAT(client_->MoveObjectState(e, 1), IsError("MoveObjectState: e.Object is not \"contract\""));
  EXPECT_THAT(client_->MoveObjectState(std::string("x"), 1), IsError("MoveObjectState: e is not *event.Event"));
}

TEST_F(ContractTest, StagesListInOrderWithTheirCounts) {
  const auto id = Add("Д-13");
  const auto other = Add("Д-14");
  (void)Events();
  std::vector<std::uint64_t> payments;
  // Added out of order on purpose. The list goes by Ord and then by number, so b, z, a comes back
  // as z, a, b. payments keeps the order of adding: index 0 is "b" and index 1 is "z".
  for (const auto& [ord, number] : std::vector<std::pair<std::uint64_t, std::string>>{{2, "b"}, {1, "z"}, {2, "a"}}) {
    auto added = client_->AddPayment(user_, Stage(id, ord, number));
    ASSERT_THAT(added, IsOk());
    payments.push_back(*added);
  }
  EXPECT_THAT(EventNames(), testing::IsEmpty());
  // The three stages above have filled the limit, so this fourth one is refused and the count
  // stays at 3.
  EXPECT_THAT(client_->AddPayment(user_, Stage(id, 9, "over")), IsErrorWith(base::Code::kConflict, "LIMIT_REACHED"));
  EXPECT_EQ(Value("SELECT count(*) FROM contracts.payments WHERE contracts_id = $1", db::Args(id)), "3");
  EXPECT_THAT(client_->AddShipment(user_, Stage(id, 1, "s")), IsOk());  // each schedule has its own limit
  EXPECT_THAT(client_->AddPayment(User(kOtherOrg, kHolder), Stage(other, 1, "x")), IsError("NOT_FOUND"));

  // The document closes payments[0], so "b" alone is listed with a count of 1.
  ASSERT_THAT(client_->AddClDoc(user_, Document(id, "payments", payments[0], "А-1")), IsOk());
  auto listed = client_->ListPayments(user_, id);
  ASSERT_THAT(listed, IsOk());
  std::vector<std::string> order;
  for (const auto& f : *listed) order.push_back(f.Number + ":" + std::to_string(f.ClDocsCount));
  EXPECT_THAT(order, testing::ElementsAre("z:0", "a:0", "b:1"));

  // The edit event names the stored contract, whatever the request says.
  (void)Events();
  // The request names another contract, but its ID is a stage of the first one. The event has to
  // carry the first contract's id, since the stage belongs there.
  auto edited = Stage(other, 5, "b2");
  edited.ID = payments[0];
  ASSERT_THAT(client_->EditPayment(user_, edited), IsOk());
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["BusinessEvent"], "contract_payments_data_changed");
  EXPECT_EQ(events[0]["EventData"]["contract_id"], id);
  EXPECT_EQ(events[0]["EventData"]["values"]["step_number"]["v"], "Этап b2");

  ASSERT_THAT(client_->DelPayment(user_, payments[1]), IsOk());
  EXPECT_THAT(EventNames(), testing::ElementsAre("contract_payments_deleted"));
  // A deleted stage can still be read by its id, with IsDeleted set, but it leaves the list, which
  // goes from 3 to 2.
  auto deleted = client_->GetPayment(payments[1], user_);
  ASSERT_THAT(deleted, IsOk());
  EXPECT_TRUE(deleted->IsDeleted);
  EXPECT_EQ(client_->ListPayments(user_, id)->size(), 2u);
  EXPECT_THAT(client_->DelPayment(user_, 987654), IsError("NOT_FOUND"));
  EXPECT_THAT(client_->GetPayment(payments[0], User(kOtherOrg, kHolder)), IsError("NOT_FOUND"));
}

TEST_F(ContractTest, ClosingDocumentsBindToALiveStageOfTheirContract) {
  const auto id = Add("Д-15");
  const auto other = Add("Д-16");
  const auto payment = *client_->AddPayment(user_, Stage(id, 1, "1"));
  const auto shipment = *client_->AddShipment(user_, Stage(id, 1, "1"));
  const auto foreign = *client_->AddPayment(user_, Stage(other, 1, "1"));
  const auto gone = *client_->AddPayment(user_, Stage(id, 2, "2"));
  ASSERT_THAT(client_->DelPayment(user_, gone), IsOk());
  struct Case {
    const char* name;
    std::string entity;
    std::uint64_t stage;
  };
  // Every case is refused in the same way. The shipment id is made larger than both ids above,
  // because a payment's own id could happen to be a shipment's id too.
  for (const Case& c : {Case{"another contract's stage", "payments", foreign},
                        Case{"a stage of the other kind's id", "shipments", payment + shipment + 100},
                        Case{"no kind", "", payment}, Case{"another kind", "contracts", payment},
                        Case{"no stage", "payments", 0}, Case{"a deleted stage", "payments", gone}}) {
    EXPECT_THAT(client_->AddClDoc(user_, Document(id, c.entity, c.stage, "X")), IsError("NOT_FOUND")) << c.name;
  }
  EXPECT_EQ(Value("SELECT count(*) FROM contracts.cl_docs WHERE contracts_id = $1", db::Args(id)), "0");

  (void)Events();
  const auto paid = client_->AddClDoc(user_, Document(id, "payments", payment, "А-2"));
  ASSERT_THAT(paid, IsOk());
  const auto shipped = client_->AddClDoc(user_, Document(id, "shipments", shipment, "А-1"));
  ASSERT_THAT(shipped, IsOk());
  EXPECT_THAT(EventNames(), testing::ElementsAre("contract_fulfilment_step_added", "contract_fulfilment_step_added"));
  // Publication is written by SQL, as no client call here sets it. Reading turns the status into
  // words and the time into day-first order, and a document without a status gets an empty text.
  Sql("UPDATE contracts.cl_docs SET eis_integration_status = 5, eis_integration_dt = '2024-03-07 09:05:01'"
      " WHERE id = $1",
      db::Args(*paid));

  auto all = client_->ListClDocs(user_, id);
  ASSERT_THAT(all, IsOk());
  ASSERT_EQ(all->size(), 2u);
  // "А-1" was added second but is listed first.
  EXPECT_EQ((*all)[0].Number, "А-1");
  const auto& first = (*all)[1];
  ASSERT_EQ(first.Fulfilments.size(), 1u);
  EXPECT_EQ(first.Fulfilments[0].ID, payment);
  EXPECT_EQ(first.Fulfilments[0].Entity, "payments");
  EXPECT_EQ(first.Fulfilments[0].Title, "Этап 1");
  EXPECT_EQ(first.EisReadable.State, "Опубликовано на ЕИС");
  EXPECT_EQ(first.EisReadable.Date, "07.03.2024 09:05:01");
  EXPECT_EQ((*all)[0].EisReadable.State, "");
  auto by_shipment = client_->ListClDocsByEntity(user_, id, "shipments", shipment);
  ASSERT_THAT(by_shipment, IsOk());
  ASSERT_EQ(by_shipment->size(), 1u);
  EXPECT_EQ(by_shipment->front().ID, *shipped);
  // A list for another organisation is an empty success, while deleting by id from there is
  // refused as not found.
  EXPECT_THAT(client_->ListClDocs(User(kOtherOrg, kHolder), id), testing::Optional(testing::IsEmpty()));

  // A second delete changes nothing: the counter stays at 0.
  ASSERT_THAT(client_->DelClDoc(user_, *paid), IsOk());
  ASSERT_THAT(client_->DelClDoc(user_, *paid), IsOk());
  // The first delete takes the counter from 1 to 0, and the second must not take it below. One
  // event for the two calls shows the same.
  EXPECT_EQ(Value("SELECT counter_value FROM contracts.cl_docs_counts WHERE object = 'payments' AND object_id = $1",
                  db::Args(payment)),
            "0");
  EXPECT_EQ(client_->ListPayments(user_, id)->front().ClDocsCount, 0u);
  EXPECT_THAT(EventNames(), testing::ElementsAre("contract_fulfilment_deleted"));
  EXPECT_THAT(client_->DelClDoc(User(kOtherOrg, kHolder), *shipped), IsError("NOT_FOUND"));
}

// At most the limit of live closing documents per contract, whichever stages they close; a
// refusal writes and announces nothing, and a deleted document frees its place.
TEST_F(ContractTest, ClosingDocumentsStopAtTheLimit) {
  const auto id = Add("Д-31");
  const auto payment = client_->AddPayment(user_, Stage(id, 1, "1"));
  const auto shipment = client_->AddShipment(user_, Stage(id, 1, "1"));
  ASSERT_THAT(payment, IsOk());
  ASSERT_THAT(shipment, IsOk());
  std::vector<std::uint64_t> docs;
  // The kinds alternate: i of 0 and 2 goes to the payment, i of 1 to the shipment. The counters
  // end at 2 and 1, so neither stage reaches the limit of 3 by itself, but the contract does.
  for (std::size_t i = 0; i < kStagesLimit; ++i) {
    auto doc = i % 2 == 0 ? client_->AddClDoc(user_, Document(id, "payments", *payment, "А-" + std::to_string(i)))
                          : client_->AddClDoc(user_, Document(id, "shipments", *shipment, "А-" + std::to_string(i)));
    ASSERT_THAT(doc, IsOk());
    docs.push_back(*doc);
  }
  (void)Events();
  EXPECT_THAT(client_->AddClDoc(user_, Document(id, "shipments", *shipment, "А-x")),
              IsErrorWith(base::Code::kConflict, "LIMIT_REACHED"));
  EXPECT_EQ(Value("SELECT count(*) FROM contracts.cl_docs WHERE contracts_id = $1", db::Args(id)), "3");
  // Still 1 from the loop, so the refused document did not touch the counter.
  EXPECT_EQ(Value("SELECT counter_value FROM contracts.cl_docs_counts WHERE object = 'shipments' AND object_id = $1",
                  db::Args(*shipment)),
            "1");
  EXPECT_THAT(EventNames(), testing::IsEmpty());

  // docs[0] closed the payment, yet its place goes to a document for the shipment, because the
  // limit is per contract. The shipment's counter then goes from 1 to 2.
  ASSERT_THAT(client_->DelClDoc(user_, docs[0]), IsOk());
  EXPECT_THAT(client_->AddClDoc(user_, Document(id, "shipments", *shipment, "А-y")), IsOk());
  EXPECT_EQ(Value("SELECT counter_value FROM contracts.cl_docs_counts WHERE object = 'shipments' AND object_id = $1",
                  db::Args(*shipment)),
            "2");
}

TEST_F(ContractTest, TheClosingMoveNeedsALiveFinalDocument) {
  const auto id = Add("Д-17");
  // Takes the contract to the state the closing move starts from without the moves and guards on
  // the way.
  SetState(id, "state_contract_progress");
  const auto payment = *client_->AddPayment(user_, Stage(id, 1, "1"));
  const auto doc = client_->AddClDoc(user_, Document(id, "payments", payment, "А-1"));
  ASSERT_THAT(doc, IsOk());
  const std::string refused = "Хотя бы один из закрывающих документов должен быть отмечен как итоговый";
  EXPECT_THAT(Move(id, "contract-closing", user_), IsError(refused));
  // The mark is put on a live document, which is then deleted. The next refusal shows that a final
  // mark on a deleted document does not count.
  ASSERT_THAT(client_->LastClDoc(*doc, user_), IsOk());
  ASSERT_THAT(client_->DelClDoc(user_, *doc), IsOk());
  EXPECT_THAT(Move(id, "contract-closing", user_), IsError(refused));
  // A deleted document cannot be marked final.
  EXPECT_THAT(client_->LastClDoc(*doc, user_), IsError("NOT_FOUND"));
  // A new document that is both live and marked final is what lets the move through.
  const auto live = client_->AddClDoc(user_, Document(id, "payments", payment, "А-2"));
  ASSERT_THAT(client_->LastClDoc(*live, user_), IsOk());
  ASSERT_THAT(Move(id, "contract-closing", user_), IsOk());
}

// The type's forms replace the contract's whole, its values and state stay, and its rights
// follow the type's rights as they are now.
TEST_F(ContractTest, UpdateFormsAppliesTheTypesFormsAndKeepsTheState) {
  const auto id = Add("Д-18");
  ASSERT_THAT(Move(id, "contract-not-actual", user_), IsOk());
  type_.MetaInfo.Form = lc::DFS{{"sum", {.Order = 2}}};
  type_.MetaInfo.PaymentsForm = lc::DFS{{"paid", {.Order = 1}}};
  // Rights are given only for the state the contract is already in, and they differ from the old
  // ones, so the change shows at once on reading.
  type_.MetaInfo.Rights = lc::StateRights{{"state_contract_not_actual", {"7.contract_delete"}}};
  // type_ still has its TemplateID, so this saves over the type the contract was made from. The
  // contract itself changes with the next call.
  ASSERT_THAT(configurator_->SaveContractTemplate(user_, type_), IsOk());
  ASSERT_THAT(client_->UpdateContractForms(type_.TemplateID, user_), IsOk());
  auto read = client_->GetContract(id, user_);
  ASSERT_THAT(read, IsOk());
  EXPECT_TRUE(read->MetaInfo.Form.contains("sum"));
  EXPECT_FALSE(read->MetaInfo.Form.contains("contract_number"));
  EXPECT_TRUE(read->MetaInfo.PaymentsForm.contains("paid"));
  // The new form has no such field, yet the value stays, because forms and values are kept apart
  // and only the forms are replaced.
  EXPECT_EQ(read->MetaInfo.FormValues["contract_object"].Value, "Бумага");
  EXPECT_EQ(read->StateAlias(), "state_contract_not_actual");
  EXPECT_THAT(read->MetaInfo.Rights, testing::Optional(testing::ElementsAre("contract_delete")));
  EXPECT_THAT(Log(id), testing::EndsWith("update:Обновлены формы договора"));
  EXPECT_THAT(client_->UpdateContractForms(type_.TemplateID, User(kOtherOrg, kHolder)), IsError("NOT_FOUND"));
}

}  // namespace
