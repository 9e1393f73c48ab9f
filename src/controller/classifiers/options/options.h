// The option search of user-classifier fields ("u_c_list"): page scripts send the text typed
// so far ("q") and the row already chosen ("v") to the field's scrambled classifier and version.
#pragma once

#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::classifiers::options {

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::classifiers::options
