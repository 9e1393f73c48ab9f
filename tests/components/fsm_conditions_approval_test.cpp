// Approval guards over documents and their document containers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions_fixture.h"
#include "support/matchers.h"

namespace {

namespace fsm = components::fsm_conditions;
using ::testing::StartsWith;
using testsupport::IsError;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

// Inserts documents, lots and document containers in known approval states, then runs guards on
// contexts that point at them. Parent and WithData fill the parts of a context that the first
// tests vary: the parent document with its settings, and the event data. The later tests use local
// lambdas that name the document itself. Rows have to be inserted before the contexts are built,
// because the contexts carry their ids. The tables then go through Check, while reads that are
// meant to break are asserted one by one.
class GuardApprovalTest : public testsupport::GuardSuite {
 protected:
  // Ctx first puts task_object 1 into all four kind and id pairs, and then the parent pair alone
  // is replaced. A guard that read the object instead of its parent would therefore see
  // task_object and give another answer.
  fsm::Context Parent(const std::string& kind, std::uint64_t id, nlohmann::json settings = nlohmann::json::object()) {
    fsm::Context c = Ctx("task_object", 1);
    c.ParentObject = kind;
    c.ParentObjectId = id;
    c.ConditionContext = std::move(settings);
    return c;
  }
  // No gpz_item row is inserted for id 1, so the answers expected from these contexts rest on the
  // data passed in.
  fsm::Context WithData(nlohmann::json data) {
    fsm::Context c = Ctx("gpz_item", 1);
    c.Data = std::move(data);
    return c;
  }
};

TEST_F(GuardApprovalTest, ApprovalStatesOfTheDocumentAndItsParent) {
  // The empty third argument leaves the position without a workflow state; the approval state is a
  // separate column and comes last.
  const auto approved_pos = Position(Plan(true), 0, "", "approved");
  const auto new_contract = Contract("", 0, "approving");
  // The fixture has no row maker for demands, so the row is inserted directly, with the approval
  // state in its own column.
  const auto demand = Id("INSERT INTO demand.items (current_approval_state) VALUES ('approved') RETURNING id");
  const auto procedure = Procedure(0, "approved");
  const std::string must = "Документ должен быть согласован";
  const std::string must_not = "Документ не должен быть согласован";
  // The gpz row passes the id of the position, not of the plan, and expects the same answer as
  // gpz_item. A lot is refused by its kind, while contract 0 passes the kind check and brings back
  // the NOT_FOUND of the read instead of the approval reason. An empty or null task step accepts
  // any event step. Steps are compared as text, so the number 1000000 must equal "1000000"; a
  // rendering such as 1e+06 would not match. In the mismatch reason the event's step stands first:
  // g-2 != g-1.
  Check({
      {"item approved", &fsm::ItemApproved, WithData({{"approval_state", "approved"}}), ""},
      {"item approving", &fsm::ItemApproved, WithData({{"approval_state", "approving"}}), must},
      {"item state not a text", &fsm::ItemApproved, WithData({{"approval_state", 1}}), must},
      {"item no state", &fsm::ItemApproved, WithData(nlohmann::json::object()), must},
      {"parent position", &fsm::ParentApproved, Parent("gpz_item", approved_pos), ""},
      {"parent plan kind", &fsm::ParentApproved, Parent("gpz", approved_pos), ""},
      {"parent demand", &fsm::ParentApproved, Parent("demand", demand), ""},
      {"parent procedure", &fsm::ParentApproved, Parent("procedure", procedure), ""},
      {"parent contract approving", &fsm::ParentApproved, Parent("contract", new_contract), must},
      {"parent lot", &fsm::ParentApproved, Parent("procedure_lot", 1), "Не поддерживается"},
      {"parent missing contract", &fsm::ParentApproved, Parent("contract", 0), "NOT_FOUND"},
      {"parent not approved, approved", &fsm::ParentNotApproved, Parent("gpz_item", approved_pos), must_not},
      {"parent not approved, approving", &fsm::ParentNotApproved, Parent("contract", new_contract), ""},
      {"steps equal", &fsm::EventApprovalStepIsTaskApprovalStep,
       WithData({{"task_approval_step", "g-1"}, {"context", "g-1"}}), ""},
      {"task step empty", &fsm::EventApprovalStepIsTaskApprovalStep,
       WithData({{"task_approval_step", ""}, {"context", "g-2"}}), ""},
      {"task step null", &fsm::EventApprovalStepIsTaskApprovalStep,
       WithData({{"task_approval_step", nullptr}, {"context", "g-2"}}), ""},
      {"steps differ", &fsm::EventApprovalStepIsTaskApprovalStep,
       WithData({{"task_approval_step", "g-1"}, {"context", "g-2"}}), "Этапы согласования не совпадают (g-2 != g-1)"},
      {"numbers as steps", &fsm::EventApprovalStepIsTaskApprovalStep,
       WithData({{"task_approval_step", 1000000}, {"context", "1000000"}}), ""},
      {"no event step", &fsm::EventApprovalStepIsTaskApprovalStep, WithData({{"task_approval_step", "g-1"}}),
       "В событии нет guid этапа согласования"},
  });
}

TEST_F(GuardApprovalTest, ContainersOfAnOwnerAndOfAProceduresLots) {
  // Types 3 and 5 are approved on this procedure and type 7 is still approving, so the choice of
  // types in the settings decides the answer.
  const auto owner = Procedure();
  DocContainer("procedure", owner, 3, "approved");
  DocContainer("procedure", owner, 5, "approved");
  DocContainer("procedure", owner, 7, "approving");
  // Type 9 exists on this owner only as a deleted row that is not approved. If deleted rows
  // counted, the "only deleted" case would fail instead of holding.
  DocContainer("procedure", owner, 9, "approving", /*deleted=*/true);
  DocContainer("procedure_lot", owner, 7, "approved");  // another kind with the same id
  const auto bare = Procedure();
  const auto with_lots = Procedure();
  // Each call of Lot inserts a new lot, so these two containers of type 3 sit on different lots of
  // one procedure, one approved and one approving.
  DocContainer("procedure_lot", Lot(with_lots), 3, "approved");
  DocContainer("procedure_lot", Lot(with_lots), 3, "approving");
  const auto no_lots = Procedure();

  const std::string all = "Все контейнеры документов указанного типа должны быть согласованы";
  const std::string one = "Хотя бы один контейнер документов указанного типа НЕ должен быть согласован";
  const std::string settings = "Нет типов контенера в настройке условия. Проверьте настройки задачи.";
  // nlohmann reads a list of pairs that start with a string as an object, so this is an object
  // whose container_type is the array [3, 5].
  const nlohmann::json three_five = {{"container_type", {3, 5}}};
  const nlohmann::json seven = {{"container_type", {7}}};
  // With types "3" and "7" the texts must be read as numbers: 3 is approved and 7 is not, so the
  // approval reason comes back and not the settings one. An owner without matching containers
  // satisfies both the approved and the not approved guard. For lots, the mixed pair fails both
  // guards: one lot approving breaks "approved", and one lot approved is enough to break "not
  // approved". The empty list is spelled json::array() because an initializer list cannot express
  // an empty array.
  Check({
      {"approved, all approved", &fsm::DocContainerApproved, Parent("procedure", owner, three_five), ""},
      {"approved, one approving", &fsm::DocContainerApproved, Parent("procedure", owner, seven), all},
      {"approved, types as texts", &fsm::DocContainerApproved,
       Parent("procedure", owner, {{"container_type", {"3", "7"}}}), all},
      {"approved, only deleted", &fsm::DocContainerApproved, Parent("procedure", owner, {{"container_type", {9}}}), ""},
      {"approved, none", &fsm::DocContainerApproved, Parent("procedure", bare, three_five), ""},
      {"approved, empty list", &fsm::DocContainerApproved,
       Parent("procedure", owner, {{"container_type", nlohmann::json::array()}}), settings},
      {"not approved, all approved", &fsm::DocContainerNotApproved, Parent("procedure", owner, three_five), one},
      {"not approved, one approving", &fsm::DocContainerNotApproved, Parent("procedure", owner, seven), ""},
      {"not approved, none", &fsm::DocContainerNotApproved, Parent("procedure", bare, three_five), ""},
      {"lots approved, one approving", &fsm::ProcedureLotsDocContainerApproved,
       Parent("procedure", with_lots, {{"container_type", {3}}}), all},
      {"lots not approved, first lot approved", &fsm::ProcedureLotsDocContainerNotApproved,
       Parent("procedure", with_lots, {{"container_type", {3}}}), one},
      {"lots approved, no lots", &fsm::ProcedureLotsDocContainerApproved,
       Parent("procedure", no_lots, {{"container_type", {3}}}), ""},
      {"lots approved, parent a lot", &fsm::ProcedureLotsDocContainerApproved,
       Parent("procedure_lot", 1, {{"container_type", {3}}}),
       "ProcedureLotsDocContainerApproved: Родительский объект не процедура"},
      {"lots not approved, parent a lot", &fsm::ProcedureLotsDocContainerNotApproved,
       Parent("procedure_lot", 1, {{"container_type", {3}}}),
       "ProcedureLotsDocContainerNotApproved: Родительский объект не процедура"},
  });
}

TEST_F(GuardApprovalTest, ApprovalStageConditionsOverTheDocumentAndItsChain) {
  const auto approved = Procedure();
  DocContainer("procedure", approved, 3, "approved");
  DocContainer("procedure", approved, 5, "approved");
  const auto pending = Procedure();
  DocContainer("procedure", pending, 3, "approving");
  const auto bare = Procedure();
  const auto chain_approved = Contract();
  Link("contract", chain_approved, "procedure", approved);
  const auto chain_pending = Contract();
  Link("contract", chain_pending, "procedure", pending);
  // The pending member alone would let the guard hold, as chain_pending shows, so the reason
  // expected for this contract can come only from the member without containers.
  const auto chain_with_bare = Contract();
  Link("contract", chain_with_bare, "procedure", pending);
  Link("contract", chain_with_bare, "procedure", bare);  // a member without containers
  // Has no links at all, which makes its chain empty; the chain guard holds there, unlike for a
  // linked member that has no containers.
  const auto unlinked = Contract();

  // Uses Ctx with the real kind and id, so the document is the object of the context and not just
  // its parent.
  auto on = [&](const std::string& kind, std::uint64_t id, nlohmann::json types) {
    fsm::Context c = Ctx(kind, id);
    c.ConditionContext = {{"container_type", std::move(types)}};
    return c;
  };
  // The reason lists the configured types inside brackets with a space between them, so types 3
  // and 5 give [3 5].
  const std::string both = "Все контейнеры документов указанного типа [3 5] НЕ должны быть согласованы";
  const std::string three = "Все контейнеры документов указанного типа [3] НЕ должны быть согласованы";
  // These two guards hold while a container of the listed types is still approving. They give the
  // reason when all are approved, and also when a document has none, so a missing container counts
  // like an approved one. The type 1000000 checks that the number is written in full in the
  // reason.
  Check({
      {"document all approved", &fsm::DocContainerDocApproved, on("procedure", approved, {3, 5}), both},
      {"document without containers", &fsm::DocContainerDocApproved, on("procedure", bare, {3, 5}), both},
      {"document one approving", &fsm::DocContainerDocApproved, on("procedure", pending, {3}), ""},
      {"document million as type", &fsm::DocContainerDocApproved, on("procedure", bare, {1000000}),
       "Все контейнеры документов указанного типа [1000000] НЕ должны быть согласованы"},
      {"chain member approved", &fsm::DocContainerDocChainApproved, on("contract", chain_approved, {3}), three},
      {"chain member approving", &fsm::DocContainerDocChainApproved, on("contract", chain_pending, {3}), ""},
      {"chain member without containers", &fsm::DocContainerDocChainApproved, on("contract", chain_with_bare, {3}),
       three},
      {"chain empty", &fsm::DocContainerDocChainApproved, on("contract", unlinked, {3}), ""},
  });

  // A read that fails must not let a stage in.
  const std::string failed = "При проверке условия произошла ошибка: ";
  // The largest unsigned 64-bit id does not fit PostgreSQL's bigint, which ends at
  // 9223372036854775807, so the read fails. Just the start of the reason is compared, as the rest
  // is the text of the error itself.
  EXPECT_THAT(Run(&fsm::DocContainerDocApproved, on("procedure", std::numeric_limits<std::uint64_t>::max(), {3})),
              IsErrorMatching(StartsWith(failed)));
  // The length 2 keeps the zero byte in the string, and PostgreSQL text cannot hold one. The same
  // contract passes with type 3, so a swallowed error would show up here as a guard that holds.
  EXPECT_THAT(Run(&fsm::DocContainerDocChainApproved, on("contract", chain_pending, {std::string("3\0", 2)})),
              IsErrorMatching(StartsWith(failed)));
}

TEST_F(GuardApprovalTest, OpenLotsAndContainerTypes) {
  // Type 4 is pending on a lot in bidding. Type 6 is approved on another lot in bidding and
  // pending on a finished one, so it tells whether the state of the lot is taken into account.
  const auto procedure = Procedure();
  DocContainer("procedure_lot", LotIn(procedure, "state_lot_bidding"), 4, "approving");
  DocContainer("procedure_lot", LotIn(procedure, "state_lot_finished_success"), 6, "approving");
  DocContainer("procedure_lot", LotIn(procedure, "state_lot_bidding"), 6, "approved");
  // Its single lot is cancelled, so the pending container of type 4 must not block the procedure.
  const auto closed = Procedure();
  DocContainer("procedure_lot", LotIn(closed, "state_lot_canceled"), 4, "approving");
  // The settings are passed whole because this guard reads its types from type_ids, not from
  // container_type.
  auto event = [&](std::uint64_t id, nlohmann::json settings) {
    fsm::Context c = Ctx("procedure", id);
    c.ConditionContext = std::move(settings);
    return c;
  };
  containers_[801] = {.TypeID = 7, .Entity = "procedure", .EntityID = procedure};
  auto container_event = [&](std::uint64_t id, nlohmann::json types) {
    fsm::Context c = Ctx("doc_container", id);
    c.ConditionContext = {{"container_type", std::move(types)}};
    return c;
  };
  // Type 7 must match both the number 7 and the text "7", but not 70, which a comparison by prefix
  // would accept. Container 999 is not in the map, so the reader fails and the reason names the id
  // that was asked for.
  Check({
      {"open lot, pending container", &fsm::DocContainersApprovedOpenLots, event(procedure, {{"type_ids", {4}}}),
       "FAILED"},
      // Type 6 is pending only on a closed lot.
      {"open lots, other type approved", &fsm::DocContainersApprovedOpenLots, event(procedure, {{"type_ids", {6}}}),
       ""},
      {"closed lots only", &fsm::DocContainersApprovedOpenLots, event(closed, {{"type_ids", {4}}}), ""},
      {"type ids empty", &fsm::DocContainersApprovedOpenLots, event(procedure, {{"type_ids", nlohmann::json::array()}}),
       "Нет типов контейнеров документов в настройке условия. Проверьте настройки задачи."},
      {"type listed", &fsm::ContainerTypeIsAny, container_event(801, {7}), ""},
      {"type listed as text", &fsm::ContainerTypeIsAny, container_event(801, {"7"}), ""},
      {"type not listed", &fsm::ContainerTypeIsAny, container_event(801, {8, 70}), "FAILED"},
      {"container unreadable", &fsm::ContainerTypeIsAny, container_event(999, {7}), "Не могу получить контейнер 999"},
  });
}

// A container read that answers NOT_FOUND (a stored function may raise it): "not approved"
// holds, "approved" passes the answer on. Its own suite, so its own database.
class GuardContainerNotFoundTest : public testsupport::GuardSuite {};

TEST_F(GuardContainerNotFoundTest, ANotFoundReadCountsAsNotApproved) {
  const auto owner = Procedure();
  // The row is needed for the failure to happen: the raising function sits in a WHERE clause that
  // runs for the rows scanned, and an empty table would raise nothing.
  DocContainer("procedure", owner, 3, "approved");
  Sql("CREATE FUNCTION document_containers.fixture_not_found() RETURNS boolean LANGUAGE plpgsql AS "
      "$f$ BEGIN RAISE EXCEPTION 'NOT_FOUND'; END $f$");
  // Moving the table aside frees its name for the view, so the guards' own queries meet the error
  // without any change to them.
  Sql("ALTER TABLE document_containers.documents RENAME TO documents_kept");
  Sql("CREATE VIEW document_containers.documents AS SELECT * FROM document_containers.documents_kept "
      "WHERE document_containers.fixture_not_found()");
  // Parent belongs to the other test class, so the context is put together by hand here.
  fsm::Context c = Ctx("task_object", 1);
  c.ParentObject = "procedure";
  c.ParentObjectId = owner;
  c.ConditionContext = {{"container_type", {3}}};
  // Both guards meet the same failed read. The container is in fact approved, so a successful read
  // would have turned both answers round.
  EXPECT_THAT(Run(&fsm::DocContainerNotApproved, c), IsOk());
  EXPECT_THAT(Run(&fsm::DocContainerApproved, c), IsError("NOT_FOUND"));
  // The view has to go first, as it holds the name that the table takes back.
  Sql("DROP VIEW document_containers.documents");
  Sql("ALTER TABLE document_containers.documents_kept RENAME TO documents");
}

}  // namespace
