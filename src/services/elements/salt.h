// The input-name salt of the forms the field library renders and reads back.
#pragma once

#include <string_view>

#include "platform/base/error.h"

namespace services::elements {

// Nine letters or "_": the same for every render and read of the service, so a form rendered
// before a restart still reads back after it.
base::Result<> CheckSalt(std::string_view salt);

}  // namespace services::elements
