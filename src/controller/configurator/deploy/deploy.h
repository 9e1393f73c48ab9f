// The deploy page, from which an administrator downloads the configuration export.
#pragma once

#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::configurator::deploy {

inline constexpr std::string_view kRight = "configurator";
inline constexpr std::string_view kArchiveName = "configuration.zip";

// Both rows admit administrators only; the export is answered as a download.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::configurator::deploy
