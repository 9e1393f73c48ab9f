// The comparison of one form value with a control value, shared with the condition lines of
// the configurable forms.
#pragma once

#include "lib/procedure/meta/form/validator/value_check.h"

namespace components::fsm_conditions::helper {

using lib::procedure::meta::form::validator::FieldRef;
using lib::procedure::meta::form::validator::ValueCheck;

}  // namespace components::fsm_conditions::helper
