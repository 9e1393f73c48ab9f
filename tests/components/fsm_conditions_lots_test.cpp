// Guards on lots and contracts linked to a document and on closing documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions_fixture.h"
#include "support/matchers.h"

namespace {

namespace fsm = components::fsm_conditions;
using testsupport::IsError;
using testsupport::IsOk;

// Fixture for guards that go from a position or a contract to what is linked to it. GuardSuite
// supplies the helpers that store documents and links, the base context and Check. A test stores
// its documents first, because their ids go into the contexts, then gives Check a table of case
// name, guard, context and expected text, which is blank where the guard holds.
class GuardLotTest : public testsupport::GuardSuite {
 protected:
  // Leaving out states keeps the ConditionContext that Ctx made. A braced argument such as
  // {"state_lot_bidding"} becomes a one-element JSON array, and the double braces below wrap it as
  // {"states": ["state_lot_bidding"]}.
  fsm::Context On(const std::string& kind, std::uint64_t id, nlohmann::json states = nullptr) {
    fsm::Context c = Ctx(kind, id);
    if (!states.is_null()) c.ConditionContext = {{"states", std::move(states)}};
    return c;
  }
};

// Each position below has a different set of links, and the table runs the same guards over them.
// Finished and NotFinished are not plain opposites: for the position linked twice both hold, so a
// change to one guard can't be derived by negating the other.
TEST_F(GuardLotTest, LotsLinkedToAPlanPosition) {
  const auto plan = Plan(true);
  const auto procedure = Procedure();
  const auto bidding = LotIn(procedure, "state_lot_bidding");
  const auto won = LotIn(procedure, "state_lot_finished_success");
  // This lot counts as found but not finished: its Finished case expects FAILED, not the text for
  // a position without lots.
  const auto stateless = Lot(procedure);

  const auto bare = Position(plan);
  // One lot in bidding and one finished. A single finished lot is enough for Finished to hold and
  // for NotFinished to fail, and a single lot in a listed state satisfies HaveStates.
  const auto both = Position(plan);
  Link("gpz_item", both, "procedure_lot", bidding);
  Link("gpz_item", both, "procedure_lot", won);
  const auto twice = Position(plan);  // one lot under both names
  Link("gpz_item", twice, "procedure_lot", won);
  Link("gpz_item", twice, "procedure.lot", won);
  // Separates the guards by the link names they read. Finished holds through "procedure.lot",
  // while Exists and HaveStates act as if nothing were linked, even though the lot is in the very
  // state listed.
  const auto second_name = Position(plan);  // a lot only under the second name
  Link("gpz_item", second_name, "procedure.lot", won);
  const auto unset = Position(plan);
  Link("gpz_item", unset, "procedure_lot", stateless);
  const auto finished_contract = Contract("state_contract_finished");
  const auto with_contract = Position(plan);
  Link("gpz_item", with_contract, "contract", finished_contract);
  // Has a contract, but in another state than finished. The expected text is the same as for a
  // position with no contract at all.
  const auto with_open_contract = Position(plan);
  Link("gpz_item", with_open_contract, "contract", Contract("state_contract_signed"));

  // A task on a container of the position, and on a lot whose parent is the position.
  auto container_of = [&](std::uint64_t position) {
    // The container id 77 is the same for every position passed in, so the differing results for
    // both and bare can come only from the parent fields.
    fsm::Context c = Ctx("doc_container", 77);
    c.ParentObject = "gpz_item";
    c.ParentObjectId = position;
    return c;
  };
  auto lot_under = [&](std::uint64_t position) {
    // The task's own object is the bidding lot, which on its own would count as not finished. The
    // case still expects FAILED, which shows that the guard judges the lots of the parent
    // position, where the finished one is linked too.
    fsm::Context c = Ctx("procedure_lot", bidding);
    c.ParentObject = "gpz_item";
    c.ParentObjectId = position;
    return c;
  };
  // Shared by HaveStates and ContractFinished. The Finished guard on lots has other texts: one for
  // no lots and FAILED for lots that are not finished.
  const std::string all_finished = "Все связанные лоты должны быть завершены";
  Check({
      {"bare: exists", &fsm::ItemBoundedLotExists, On("gpz_item", bare), "Должен существовать связанный лот"},
      {"bare: not exists", &fsm::ItemBoundedLotNotExists, On("gpz_item", bare), ""},
      {"bare: not finished", &fsm::ItemBoundedLotsNotFinished, On("gpz_item", bare), ""},
      {"bare: finished", &fsm::ItemBoundedLotsFinished, On("gpz_item", bare), "Не найдено ни одного лота"},
      {"bare: have states", &fsm::ItemBoundedLotsHaveStates, On("gpz_item", bare, {"state_lot_bidding"}), all_finished},
      {"bare: contract finished", &fsm::ItemBoundedContractFinished, On("gpz_item", bare), all_finished},
      {"both: exists", &fsm::ItemBoundedLotExists, On("gpz_item", both), ""},
      {"both: not exists", &fsm::ItemBoundedLotNotExists, On("gpz_item", both),
       "Не должно существовать связанного лота"},
      {"both: not finished", &fsm::ItemBoundedLotsNotFinished, On("gpz_item", both), "FAILED"},
      {"both: finished", &fsm::ItemBoundedLotsFinished, On("gpz_item", both), ""},
      {"both: have states", &fsm::ItemBoundedLotsHaveStates, On("gpz_item", both, {"state_lot_bidding"}), ""},
      {"both: other states", &fsm::ItemBoundedLotsHaveStates, On("gpz_item", both, {"state_lot_canceled"}),
       all_finished},
      {"both: states not texts", &fsm::ItemBoundedLotsHaveStates, On("gpz_item", both, {1}),
       "Нет статусов в настройке условия. Проверть нестройки задачи."},
      {"twice: not finished", &fsm::ItemBoundedLotsNotFinished, On("gpz_item", twice), ""},
      {"twice: finished", &fsm::ItemBoundedLotsFinished, On("gpz_item", twice), ""},
      {"second name: exists", &fsm::ItemBoundedLotExists, On("gpz_item", second_name),
       "Должен существовать связанный лот"},
      {"second name: not exists", &fsm::ItemBoundedLotNotExists, On("gpz_item", second_name), ""},
      {"second name: finished", &fsm::ItemBoundedLotsFinished, On("gpz_item", second_name), ""},
      {"second name: have states", &fsm::ItemBoundedLotsHaveStates,
       On("gpz_item", second_name, {"state_lot_finished_success"}), all_finished},
      {"lot without state: not finished", &fsm::ItemBoundedLotsNotFinished, On("gpz_item", unset), ""},
      {"lot without state: finished", &fsm::ItemBoundedLotsFinished, On("gpz_item", unset), "FAILED"},
      {"through a container: not finished", &fsm::ItemBoundedLotsNotFinished, container_of(both), "FAILED"},
      {"through a container: finished", &fsm::ItemBoundedLotsFinished, container_of(bare), "Не найдено ни одного лота"},
      {"through a lot's parent", &fsm::ItemBoundedLotsNotFinished, lot_under(both), "FAILED"},
      {"contract finished", &fsm::ItemBoundedContractFinished, On("gpz_item", with_contract), ""},
      {"contract signed", &fsm::ItemBoundedContractFinished, On("gpz_item", with_open_contract), all_finished},
  });
}

// Covers two guards: one looks in the stored closing documents for a final one, the other asks
// fulfilment_refs_ which steps a fulfilment refers to. The second source is replaced by a lambda
// here, so no reference rows are stored.
TEST_F(GuardLotTest, ClosingDocumentsOfContracts) {
  const auto closed = Contract();
  // One insert gives the contract two documents, the first not final and the second final, so the
  // guard must hold when just one of them is marked.
  Sql("INSERT INTO contracts.cl_docs (contracts_id, is_final) VALUES ($1, false), ($1, true)", db::Args(closed));
  const auto open = Contract();
  // The contract does have a document, so the refusal comes from the flag and not from an empty
  // result.
  Sql("INSERT INTO contracts.cl_docs (contracts_id, is_final) VALUES ($1, false)", db::Args(open));
  // The lambda below captures this by reference, so it has to outlive the Check call.
  std::vector<std::uint64_t> asked;
  fulfilment_refs_ = [&asked](const lib::auth::User* user, std::string_view kind,
                              std::uint64_t id) -> base::Result<std::vector<fsm::Reference>> {
    // Recorded before the tests on kind and id, so calls that end in an error are counted as well.
    // A null user becomes 0 and would show up in the final comparison.
    asked.push_back(user == nullptr ? 0 : user->UserID);
    if (kind != "contract_fulfilment") return base::Fail(base::Code::kInvalid, "wrong kind");
    // Id 41 stands for a failing source; its message must reach the guard's result unchanged.
    if (id == 41) return base::Fail(base::Code::kUnavailable, "references down");
    // The sole reference is shipment step 50. A payment step with the same id 50 is therefore
    // refused, which proves that the type is compared and not just the id.
    return std::vector<fsm::Reference>{{.ObjectId = 50, .ObjectType = "contract_shipments"}};
  };
  auto step = [&](const std::string& kind, std::uint64_t id, const std::string& event_kind, std::uint64_t event) {
    fsm::Context c = Ctx(kind, id);
    c.EventObject = event_kind;
    c.EventObjectId = event;
    return c;
  };
  const std::string not_step = "Задача не на графике платежей или графике поставок";
  // The payment step case reuses the id of the contract that has a final document: without a check
  // of the kind, the guard would find that document and hold.
  Check({
      {"final document", &fsm::ContractLastFFDocExists, On("contract", closed), ""},
      {"no final document", &fsm::ContractLastFFDocExists, On("contract", open),
       "Хотя бы один из закрывающих документов должен быть отмечен как итоговый"},
      {"payment step", &fsm::ContractLastFFDocExists, On("contract_payments", closed), "Это не договор"},
      {"linked shipment step", &fsm::EventObjRefsContractPSIsObjTask,
       step("contract_shipments", 50, "contract_fulfilment", 40), ""},
      {"payment step not linked", &fsm::EventObjRefsContractPSIsObjTask,
       step("contract_payments", 50, "contract_fulfilment", 40), "FAILED"},
      {"task on the contract", &fsm::EventObjRefsContractPSIsObjTask, step("contract", 50, "contract_fulfilment", 40),
       not_step},
      {"event not a fulfilment", &fsm::EventObjRefsContractPSIsObjTask, step("contract_shipments", 50, "contract", 40),
       "Это не запись о закрывающих документах"},
      {"references fail", &fsm::EventObjRefsContractPSIsObjTask,
       step("contract_shipments", 50, "contract_fulfilment", 41), "references down"},
  });
  // Five cases use the reference guard but only three reach the source: two with event 40 and one
  // with 41. A task on the contract and an event of another kind must be refused before anything
  // is asked.
  EXPECT_THAT(asked, ::testing::ElementsAre(7u, 7u, 7u));
}

}  // namespace
