// Guards on specifications, the distribution of a demand and the documents linked to it.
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

// Makes demands whose specification lines, distributions or links are known, and checks what the
// guards say about them. Line writes a line together with its distributions, NewDemand gives it an
// owner, and OnDemand runs one guard on that demand. The tests are tables of cases, and the cases
// that change rows take a new demand, so that rows of one case do not reach the next.
class GuardDemandTest : public testsupport::GuardSuite {
 protected:
  static std::uint64_t NewDemand() { return Id("INSERT INTO demand.items DEFAULT VALUES RETURNING id"); }
  // A complete specification line of the document in the user's organisation; each of its
  // passings goes to a line of a plan position.
  static std::uint64_t Line(const std::string& kind, std::uint64_t id, double quantity,
                            const std::vector<double>& distributed = {}, bool deleted = false) {
    // The 70 has to stay equal to the organisation that SetUp gives user_, because a static
    // function cannot read that member.
    const auto object = Id("SELECT specification.get_working_object($1, $2, 70)", db::Args(kind, id));
    // Besides the quantity, four reference columns are filled, and these are the fields that the
    // specification test empties one at a time.
    const auto item =
        Id("INSERT INTO specification.items (object, quantity, deleted, stock_list_id, okei_id, okved_id, okdp_id) "
           "VALUES ($1, $2, $3, 1, 1, '{1}', '{1}') RETURNING item_id",
           db::Args(object, quantity, deleted));
    // The id of the new line doubles as the number of the plan position, so no plan row is needed
    // and the line gets a target object of its own.
    const auto position = Id("SELECT specification.get_working_object('gpz', $1, 70)", db::Args(item));
    // Parts {5, 5} give two target lines and two distribution rows for the same source line. A
    // part of 0 still writes a row, whereas an empty list writes none.
    for (double part : distributed) {
      const auto target = Id("INSERT INTO specification.items (object, quantity) VALUES ($1, $2) RETURNING item_id",
                             db::Args(position, part));
      Sql("INSERT INTO specification.distribution (left_object_id, left_id, right_object_id, right_id, quantity) "
          "VALUES ($1, $2, $3, $4, $5)",
          db::Args(object, item, position, target, part));
    }
    // The caller needs this id to alter the line afterwards.
    return item;
  }
  base::Result<> OnDemand(fsm::ConditionFn fn, std::uint64_t id, nlohmann::json settings = nlohmann::json::object()) {
    fsm::Context c = Ctx("demand", id);
    c.ConditionContext = std::move(settings);
    return Run(fn, c);
  }
};

TEST_F(GuardDemandTest, DistributionOfADemand) {
  // Each line is a quantity with the parts distributed from it. The three flags say which guards
  // must hold, and in every row of the table exactly one of them is true.
  struct Case {
    const char* name;
    std::vector<std::pair<double, std::vector<double>>> lines;
    bool fully, partially, intact;
  };
  // A demand without lines counts as fully distributed. With 10 split into 5 + 5, a plain join
  // would add the quantity twice and compare 20 with 10, which would look partial. In the last row
  // 10 of 13 units are distributed, so one complete line is not enough for "fully".
  const std::vector<Case> cases = {
      {"no lines", {}, true, false, false},
      {"10, nothing distributed", {{10, {}}}, false, false, true},
      {"10, 0 distributed", {{10, {0}}}, false, false, true},
      {"10, 4 distributed", {{10, {4}}}, false, true, false},
      {"10, 10 distributed", {{10, {10}}}, true, false, false},
      // Two distributions of one line count the line once.
      {"10, 5 + 5 distributed", {{10, {5, 5}}}, true, false, false},
      {"two lines of 10, both distributed", {{10, {10}}, {10, {6, 4}}}, true, false, false},
      {"10 and 3, only the 10 distributed", {{10, {10}}, {3, {}}}, false, true, false},
  };
  for (const auto& c : cases) {
    // A demand of its own per case keeps the sums apart, since the inserted lines stay in the
    // database.
    const auto demand = NewDemand();
    for (const auto& [quantity, parts] : c.lines) Line("demand", demand, quantity, parts);
    auto fully = OnDemand(&fsm::DemandItemDistributedFully, demand);
    auto partially = OnDemand(&fsm::DemandItemDistributedPartially, demand);
    auto intact = OnDemand(&fsm::DemandItemConsolidationIntact, demand);
    if (c.fully) {
      EXPECT_THAT(fully, IsOk()) << c.name;
    } else {
      EXPECT_THAT(fully, IsError("Потребность должна быть полностью распределена")) << c.name;
    }
    if (c.partially) {
      EXPECT_THAT(partially, IsOk()) << c.name;
    } else {
      EXPECT_THAT(partially, IsError("Потребность должна быть распределена частично")) << c.name;
    }
    if (c.intact) {
      EXPECT_THAT(intact, IsOk()) << c.name;
    } else {
      EXPECT_THAT(intact, IsError("Потребность должна быть не распределена")) << c.name;
    }
  }
}

TEST_F(GuardDemandTest, SpecificationOfADocument) {
  const std::string none = "Должна быть хотя бы одна позиция спецификации";
  const std::string incomplete =
      "Во всех позициях спецификации должны быть заполнены поля Номенклатура, ОКВЭД2, ОКПД2, ОКЕИ, Количество "
      "единиц ТРУ";
  // Holds one expected reason for each of the two guards, because they disagree on purpose when
  // there is no line.
  struct Case {
    const char* name;
    const char* broken_column;  // made empty on the one line; "" for a complete line, nullptr for no line
    bool deleted;
    std::string has, valid;
  };
  // A demand without lines fails the presence guard but passes the form guard, which has nothing
  // to object to. A deleted line counts as no line in both. An incomplete line is still a line, so
  // there the answers are the other way round.
  const std::vector<Case> cases = {
      {"no line", nullptr, false, none, ""},
      {"complete line", "", false, "", ""},
      {"deleted line only", "", true, none, ""},
      {"no okved", "okved_id = '{}'", false, "", incomplete},
      {"no okpd", "okdp_id = '{}'", false, "", incomplete},
      {"no unit", "okei_id = 0", false, "", incomplete},
      {"no nomenclature", "stock_list_id = 0", false, "", incomplete},
      {"no quantity", "quantity = 0", false, "", incomplete},
  };
  for (const auto& c : cases) {
    const auto demand = NewDemand();
    // The null pointer has to be ruled out before the text is looked at: null inserts no line,
    // while "" inserts a complete one.
    if (c.broken_column != nullptr) {
      const auto item = Line("demand", demand, 1, {}, c.deleted);
      // The text is a whole SQL assignment, so it is joined into the statement; the id goes in as
      // a parameter. Altering a complete line leaves exactly one field empty, and a failure then
      // points at that field.
      if (*c.broken_column != '\0')
        Sql(std::string("UPDATE specification.items SET ") + c.broken_column + " WHERE item_id = $1", db::Args(item));
    }
    auto has = OnDemand(&fsm::ItemHasSpecification, demand);
    auto valid = OnDemand(&fsm::DemandItemSpecificationFormValid, demand);
    if (c.has.empty()) {
      EXPECT_THAT(has, IsOk()) << c.name;
    } else {
      EXPECT_THAT(has, IsError(c.has)) << c.name;
    }
    if (c.valid.empty()) {
      EXPECT_THAT(valid, IsOk()) << c.name;
    } else {
      EXPECT_THAT(valid, IsError(c.valid)) << c.name;
    }
  }
}

TEST_F(GuardDemandTest, StatesOfLinkedContractsAndPlanPositions) {
  const auto finished = Contract("state_contract_finished");
  const auto finished_too = Contract("state_contract_finished");
  const auto signed_contract = Contract("state_contract_signed");
  // An empty alias leaves meta_info as {}, so this contract has no state to compare.
  const auto stateless = Contract();
  // One linked contract is in the list and the other is not, so the guard must fail even though a
  // match exists.
  const auto mixed = NewDemand();
  Link("demand_item", mixed, "contract", finished);
  Link("demand_item", mixed, "contract", signed_contract);
  const auto done = NewDemand();
  Link("demand_item", done, "contract", finished);
  Link("demand_item", done, "contract", finished_too);
  Link("demand_item", done, "contract", stateless);   // no state: not outside the list
  Link("demand", done, "contract", signed_contract);  // links of the kind "demand" are not read
  // The plan is linked next to its position but is given no state. The expected answers follow the
  // state of the position.
  const auto plan = Plan(true);
  const auto position = Position(plan, 0, "state_gpz_item_approved");
  const auto planned = NewDemand();
  Link("demand_item", planned, "gpz", plan);
  Link("demand_item", planned, "gpz_item", position);
  const auto alone = NewDemand();

  const nlohmann::json finished_states = {{"states", {"state_contract_finished"}}};
  struct Case {
    const char* name;
    fsm::ConditionFn fn;
    std::uint64_t demand;
    nlohmann::json settings;
    std::string reason;
  };
  // The demand without links is asked with a filled list of states, so the reason is about the
  // missing link and not about the settings.
  const std::vector<Case> cases = {
      {"one contract elsewhere", &fsm::DemandItemRefContractsStatesAny, mixed, finished_states, "FAILED"},
      {"all contracts finished", &fsm::DemandItemRefContractsStatesAny, done, finished_states, ""},
      {"no contract", &fsm::DemandItemRefContractsStatesAny, alone, finished_states, "Нет ни одной связи с договором."},
      {"position in state", &fsm::DemandItemRefGpzStatesAny, planned, {{"states", {"state_gpz_item_approved"}}}, ""},
      {"position elsewhere", &fsm::DemandItemRefGpzStatesAny, planned, {{"states", {"state_gpz_item_new"}}}, "FAILED"},
      {"no position",
       &fsm::DemandItemRefGpzStatesAny,
       alone,
       {{"states", {"x"}}},
       "Нет ни одной связи с позицией плана."},
  };
  for (const auto& c : cases) {
    auto held = OnDemand(c.fn, c.demand, c.settings);
    if (c.reason.empty()) {
      EXPECT_THAT(held, IsOk()) << c.name;
    } else {
      EXPECT_THAT(held, IsError(c.reason)) << c.name;
    }
  }
}

}  // namespace
