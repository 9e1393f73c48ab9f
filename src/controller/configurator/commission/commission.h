// The configurator's commission pages: the organisation's commissions, one commission's
// properties and its members with the dialogs that add, change and remove them.
#pragma once

#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "lib/vezede/vezede.h"
#include "middleware/deps/deps.h"

namespace controller::configurator::commission {

inline constexpr std::string_view kRight = "configurator/commission";

// The rows in their order.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

// A quorum share from 1 to 100 percent.
class PercentValidator final : public lib::vezede::Validator {
 public:
  bool IsValid(const lib::vezede::Field& f) const override;
  std::string Error() const override { return "Значение от 1 до 100"; }
};

// A vote weight greater than 0; a value that is not a number does not pass.
class VoteCountValidator final : public lib::vezede::Validator {
 public:
  bool IsValid(const lib::vezede::Field& f) const override;
  std::string Error() const override { return "Значение должно быть числом, большим 0"; }
};

}  // namespace controller::configurator::commission
