// The contract moves against the condition catalogue itself: every guard they name is in it,
// fakes bound under the real aliases decide the moves, and an unbound row refuses its move.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "components/event_lib/event_lib.h"
#include "lib/contract/contract.h"
#include "lib/contract/states.h"
#include "support/matchers.h"

namespace {

namespace contract = lib::contract;
using components::event_lib::Conditions;
using components::event_lib::Context;
using testsupport::IsError;
using testsupport::IsOk;

// The id 5 has to agree with the event's ObjectId and with the check inside the bound fake, or the
// fake refuses even when the document is there.
lib::contract::Contract ContractInProgress() {
  contract::Contract k;
  k.ContractId = 5;
  k.MetaInfo.CurrentState = contract::ContractStates().at("state_contract_progress");
  return k;
}

// Nothing is bound here, so the check passes on the catalogue's rows alone; a guard name missing
// from the catalogue fails it before any move is tried.
TEST(ContractCatalogueGuards, EveryGuardOfBothSetsIsInTheCatalogue) {
  auto catalogue = std::make_shared<const Conditions>();
  EXPECT_THAT(contract::CheckGuards(contract::FromCatalogue(catalogue)), IsOk());
}

TEST(ContractCatalogueGuards, BoundFakesDecideAndUnboundRowsRefuse) {
  const lib::auth::User user{.UserID = 7};
  lib::business_events::Event event;
  event.Object = "contract";
  event.ObjectId = 5;

  // Not bound yet: the row's guard refuses.
  auto unbound = std::make_shared<const Conditions>();
  // One contract object goes through all three moves, so a refused move must leave its state alone
  // for the next one to start from progress.
  contract::Contract k = ContractInProgress();
  EXPECT_THAT(k.MoveState("contract-closing", user, event, contract::FromCatalogue(unbound)),
              IsError("condition cnd_obj_tsk__last_ff_doc_exists is not available"));

  auto catalogue = std::make_shared<Conditions>();
  // The fake captures this by reference, so flipping it later changes the decision without binding
  // again or rebuilding the guards.
  bool final_doc = false;
  ASSERT_THAT(catalogue->BindAlias("cnd_obj_tsk__last_ff_doc_exists",
                                   [&](const Context& c) -> base::Result<> {
                                     if (c.Object == "contract" && c.ObjectId == 5 && final_doc) return {};
                                     return base::Fail(base::Code::kConflict, "нет итогового документа");
                                   }),
              IsOk());
  const auto guards = contract::FromCatalogue<Conditions>(catalogue);
  // Object and id already match, so the flag alone refuses, and the fake's own text must reach the
  // caller unchanged.
  EXPECT_THAT(k.MoveState("contract-closing", user, event, guards), IsError("нет итогового документа"));
  EXPECT_EQ(k.StateAlias(), "state_contract_progress");
  final_doc = true;
  EXPECT_THAT(k.MoveState("contract-closing", user, event, guards), IsOk());
  EXPECT_EQ(k.StateAlias(), "state_contract_closing");
}

}  // namespace
