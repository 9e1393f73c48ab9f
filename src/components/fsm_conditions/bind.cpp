// The conditions bound to the catalogue rows that name them.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>
#include <string>
#include <utility>

#include "components/fsm_conditions/conditions.h"
#include "platform/logger/log.h"

namespace components::fsm_conditions {

Condition Make(std::shared_ptr<const Deps> deps, ConditionFn fn) {
  return [deps = std::move(deps), fn](const Context& c) -> base::Result<> {
    // A guard answers; it never takes its caller down.
    try {
      return fn(*deps, c);
    } catch (const std::exception& e) {
      logger::Print(fmt::format("condition failed unexpectedly: {}", e.what()));
      return base::Fail(base::Code::kInternal, "FAILED");
    }
  };
}

std::span<const Named> CatalogueGuards() {
  static constexpr Named kGuards[] = {
      {"FormValueIs", &FormValueIs},
      {"EventFormValueIs", &EventFormValueIs},
      {"ProcedureLotsSumFormValueIs", &ProcedureLotsSumFormValueIs},
      {"GpzItemRequiresOOS", &GpzItemRequiresOOS},
      {"ParentGpzItemRequiresOOS", &ParentGpzItemRequiresOOS},
      {"ParentGpzItemNotRequiresOOS", &ParentGpzItemNotRequiresOOS},
      {"ItemPublishedOOS", &ItemPublishedOOS},
      {"ParentItemPublishedOOS", &ParentItemPublishedOOS},
      {"ItemPublishedOOSPublishablePlan", &ItemPublishedOOSPublishablePlan},
      {"ParentItemPublishedOOSPublishablePlan", &ParentItemPublishedOOSPublishablePlan},
      {"DocContainerIsPublishableEIS", &DocContainerIsPublishableEIS},
      {"DocContainerIsPublishableETP", &DocContainerIsPublishableETP},
      {"DocContainerEvntRefGPZItemPublishableEIS", &DocContainerEvntRefGPZItemPublishableEIS},
      {"DocContainerEvntRefGPZItemNotPublishableEIS", &DocContainerEvntRefGPZItemNotPublishableEIS},
      {"DocContainerRefGPZItemPublishableEIS", &DocContainerRefGPZItemPublishableEIS},
      {"DocumentRefGPZItemPublishableEISPublished", &DocumentRefGPZItemPublishableEISPublished},
      {"DocumentRefGPZItemPublishableEIS", &DocumentRefGPZItemPublishableEIS},
      {"DocumentRefGPZItemNotPublishableEIS", &DocumentRefGPZItemNotPublishableEIS},
      {"DocumentLotRefGPZItemPublishableEIS", &DocumentLotRefGPZItemPublishableEIS},
      {"ItemApproved", &ItemApproved},
      {"ParentApproved", &ParentApproved},
      {"ParentNotApproved", &ParentNotApproved},
      {"EventApprovalStepIsTaskApprovalStep", &EventApprovalStepIsTaskApprovalStep},
      {"DocContainerApproved", &DocContainerApproved},
      {"DocContainerNotApproved", &DocContainerNotApproved},
      {"ProcedureLotsDocContainerApproved", &ProcedureLotsDocContainerApproved},
      {"ProcedureLotsDocContainerNotApproved", &ProcedureLotsDocContainerNotApproved},
      {"DocContainerDocApproved", &DocContainerDocApproved},
      {"DocContainerDocChainApproved", &DocContainerDocChainApproved},
      {"DocContainersApprovedOpenLots", &DocContainersApprovedOpenLots},
      {"ContainerTypeIsAny", &ContainerTypeIsAny},
      {"EventObjectEqualsTaskObject", &EventObjectEqualsTaskObject},
      {"ObjectIsAny", &ObjectIsAny},
      {"TaskTypeIsAny", &TaskTypeIsAny},
      {"ObjectTypeIsAny", &ObjectTypeIsAny},
      {"EventObjectTypeIsAny", &EventObjectTypeIsAny},
      {"ParentObjectTypeIsAny", &ParentObjectTypeIsAny},
      {"CurrentStateIsAny", &CurrentStateIsAny},
      {"CurrentObjectStateIsAny", &CurrentObjectStateIsAny},
      {"ItemHasSpecification", &ItemHasSpecification},
      {"DemandItemSpecificationFormValid", &DemandItemSpecificationFormValid},
      {"DemandItemDistributedFully", &DemandItemDistributedFully},
      {"DemandItemDistributedPartially", &DemandItemDistributedPartially},
      {"DemandItemConsolidationIntact", &DemandItemConsolidationIntact},
      {"DemandItemRefContractsStatesAny", &DemandItemRefContractsStatesAny},
      {"DemandItemRefGpzStatesAny", &DemandItemRefGpzStatesAny},
      {"ItemBoundedLotExists", &ItemBoundedLotExists},
      {"ItemBoundedLotsNotFinished", &ItemBoundedLotsNotFinished},
      {"ItemBoundedLotsHaveStates", &ItemBoundedLotsHaveStates},
      {"ContractLastFFDocExists", &ContractLastFFDocExists},
      {"EventObjRefsContractPSIsObjTask", &EventObjRefsContractPSIsObjTask},
  };
  return kGuards;
}

base::Result<> BindAll(event_lib::Conditions& catalogue, std::shared_ptr<const Deps> deps) {
  for (const auto& g : CatalogueGuards()) {
    auto bound = catalogue.BindGuard(g.name, Make(deps, g.fn));
    if (!bound) return bound;
  }
  return {};
}

base::Result<> CheckBound(const event_lib::Conditions& catalogue) {
  const auto unbound = catalogue.UnboundGuards();
  if (unbound.empty()) return {};
  return base::Fail(base::Code::kInternal,
                    fmt::format("workflow conditions without a guard: {}", fmt::join(unbound, ", ")));
}

}  // namespace components::fsm_conditions
