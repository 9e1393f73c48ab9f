/*
 * Supplies the one tender-notice component and, through ComponentForm, a fresh form that belongs
 * to the caller.
 */
#include "lib/procedure/components/components.h"

#include <chrono>

#include "lib/form/elements/elements.h"
#include "lib/form/form.h"
#include "lib/procedure/states/states.h"

namespace lib::procedure::components {

std::unique_ptr<lib::form::Form> Component::ComponentForm(const nlohmann::json& /*values*/) const {
  auto form = std::make_unique<lib::form::Form>("default", Alias);
  form->ProcedureNumber("", 0, 1);
  form->ProcedureObject("", 0, 2);
  form->ContractPaymentDateAndConditions("", 0, 3);
  // A chrono time point does not narrow implicitly, and system_clock may tick finer than
  // microseconds, so the cast cuts off the remainder.
  form->ContractDateFinish(lib::form::elements::DateTime{.at = std::chrono::time_point_cast<std::chrono::microseconds>(
                                                             std::chrono::system_clock::now())},
                           0, 4);
  return form;
}

Component NewTenderNotice() {
  return Component{.States = {states::ProcedureAliases().at(0)},
                   .Alias = "tender_notice",
                   .Name = "Извещение",
                   .Actions = nullptr,
                   .Id = 100,
                   .Form = std::make_shared<const lib::form::Form>("", "")};
}

const std::vector<Component>& AvailableComponents() {
  // Initialised once, even with concurrent first callers. The state aliases must have an entry 0
  // by then, because at(0) throws otherwise and the next call tries to build the list again.
  static const std::vector<Component> components{NewTenderNotice()};
  return components;
}

}  // namespace lib::procedure::components
