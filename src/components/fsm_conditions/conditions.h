// The guard conditions of the document state machines, task templates and approval routes.
// Each answers nothing when it holds and otherwise a failure whose text is the reason shown
// to the user. A guard never changes stored data and never throws.
//
// Data["object"] holds the document either as the record written by ObjectOf or as a map
// carrying at least "template_id" and "state". EventFormValueIs evaluates against the
// event's form values put under "object" of a copy of the context it gets. Callers build one
// context per evaluation and must not share one Data between evaluations that run at once.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <span>
#include <string_view>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/deps.h"
#include "lib/procedure/entity.h"
#include "platform/base/error.h"

namespace components::fsm_conditions {

using Context = event_lib::Context;
using Condition = event_lib::Guard;

// A condition as a function of the handles and the context.
using ConditionFn = base::Result<> (*)(const Deps&, const Context&);

// The value to put under Data["object"] for a document record.
nlohmann::json ObjectOf(const lib::procedure::ApprovalEntity& entity);

// The condition bound to its handles.
Condition Make(std::shared_ptr<const Deps> deps, ConditionFn fn);

struct Named {
  std::string_view name;
  ConditionFn fn;
};
// The conditions the catalogue names, by the guard name its rows give.
std::span<const Named> CatalogueGuards();

// Binds every catalogue guard on the handles.
base::Result<> BindAll(event_lib::Conditions& catalogue, std::shared_ptr<const Deps> deps);
// Fails naming every catalogue guard that has no function yet.
base::Result<> CheckBound(const event_lib::Conditions& catalogue);

// Form values.
base::Result<> FormValueIs(const Deps& d, const Context& c);
base::Result<> EventFormValueIs(const Deps& d, const Context& c);
base::Result<> ProcedureLotsSumFormValueIs(const Deps& d, const Context& c);

// Publication.
base::Result<> GpzItemRequiresOOS(const Deps& d, const Context& c);
base::Result<> GpzItemNotRequiresOOS(const Deps& d, const Context& c);  // plan-position table only
base::Result<> ParentGpzItemRequiresOOS(const Deps& d, const Context& c);
base::Result<> ParentGpzItemNotRequiresOOS(const Deps& d, const Context& c);
base::Result<> ItemPublishedOOS(const Deps& d, const Context& c);
base::Result<> ParentItemPublishedOOS(const Deps& d, const Context& c);
base::Result<> ItemPublishedOOSPublishablePlan(const Deps& d, const Context& c);
base::Result<> ParentItemPublishedOOSPublishablePlan(const Deps& d, const Context& c);
base::Result<> DocContainerIsPublishableEIS(const Deps& d, const Context& c);
base::Result<> DocContainerIsPublishableETP(const Deps& d, const Context& c);
base::Result<> DocContainerEvntRefGPZItemPublishableEIS(const Deps& d, const Context& c);
base::Result<> DocContainerEvntRefGPZItemNotPublishableEIS(const Deps& d, const Context& c);
base::Result<> DocContainerRefGPZItemPublishableEIS(const Deps& d, const Context& c);
base::Result<> DocumentRefGPZItemPublishableEISPublished(const Deps& d, const Context& c);
base::Result<> DocumentRefGPZItemPublishableEIS(const Deps& d, const Context& c);
base::Result<> DocumentRefGPZItemNotPublishableEIS(const Deps& d, const Context& c);
base::Result<> DocumentLotRefGPZItemPublishableEIS(const Deps& d, const Context& c);

// Approval and document containers.
base::Result<> ItemApproved(const Deps& d, const Context& c);
base::Result<> ParentApproved(const Deps& d, const Context& c);
base::Result<> ParentNotApproved(const Deps& d, const Context& c);
base::Result<> EventApprovalStepIsTaskApprovalStep(const Deps& d, const Context& c);
base::Result<> DocContainerApproved(const Deps& d, const Context& c);
base::Result<> DocContainerNotApproved(const Deps& d, const Context& c);
base::Result<> ProcedureLotsDocContainerApproved(const Deps& d, const Context& c);
base::Result<> ProcedureLotsDocContainerNotApproved(const Deps& d, const Context& c);
base::Result<> DocContainerDocApproved(const Deps& d, const Context& c);
base::Result<> DocContainerDocChainApproved(const Deps& d, const Context& c);
base::Result<> DocContainersApprovedOpenLots(const Deps& d, const Context& c);
base::Result<> ContainerTypeIsAny(const Deps& d, const Context& c);

// Object, event, task and state.
base::Result<> EventObjectEqualsTaskObject(const Deps& d, const Context& c);
base::Result<> ObjectIsAny(const Deps& d, const Context& c);
base::Result<> TaskTypeIsAny(const Deps& d, const Context& c);
base::Result<> ObjectTypeIsAny(const Deps& d, const Context& c);
base::Result<> EventObjectTypeIsAny(const Deps& d, const Context& c);
base::Result<> ParentObjectTypeIsAny(const Deps& d, const Context& c);
base::Result<> CurrentStateIsAny(const Deps& d, const Context& c);
base::Result<> CurrentObjectStateIsAny(const Deps& d, const Context& c);

// Demand and specification.
base::Result<> ItemHasSpecification(const Deps& d, const Context& c);
base::Result<> DemandItemSpecificationFormValid(const Deps& d, const Context& c);
base::Result<> DemandItemDistributedFully(const Deps& d, const Context& c);
base::Result<> DemandItemDistributedPartially(const Deps& d, const Context& c);
base::Result<> DemandItemConsolidationIntact(const Deps& d, const Context& c);
base::Result<> DemandItemRefContractsStatesAny(const Deps& d, const Context& c);
base::Result<> DemandItemRefGpzStatesAny(const Deps& d, const Context& c);

// Linked lots and contracts.
base::Result<> ItemBoundedLotExists(const Deps& d, const Context& c);
base::Result<> ItemBoundedLotNotExists(const Deps& d, const Context& c);  // plan-position table only
base::Result<> ItemBoundedLotsNotFinished(const Deps& d, const Context& c);
base::Result<> ItemBoundedLotsFinished(const Deps& d, const Context& c);  // plan-position table only
base::Result<> ItemBoundedLotsHaveStates(const Deps& d, const Context& c);
base::Result<> ItemBoundedContractFinished(const Deps& d, const Context& c);  // plan-position table only
base::Result<> ContractLastFFDocExists(const Deps& d, const Context& c);
base::Result<> EventObjRefsContractPSIsObjTask(const Deps& d, const Context& c);

}  // namespace components::fsm_conditions
