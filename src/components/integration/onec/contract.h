// The 1C record of a contract: one entry of 1C's catalog of counterparty contracts, keyed by
// the fields of the schema record "OnecContract", filled through the contract type's 1C
// mapping ("ic") and completed by fixed 1C values. Reads only the contract's organisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "components/integration/formatter/any.h"
#include "components/integration/formatter/context.h"
#include "components/integration/formatter/values.h"
#include "components/integration/log.h"
#include "components/integration/mapping/mapping.h"
#include "components/integration/validator/validator.h"
#include "lib/auth/user.h"
#include "lib/contract/contract.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace components::integration::onec {

using formatter::Record;
using formatter::Schema;
using mapping::PlanErrors;

inline constexpr std::string_view kNode = "OnecContract";

struct Mapped {
  Record record;
  PlanErrors errors;
  std::optional<base::Error> error;
};

// connect is the database the type's mapping is read from; ctx's organisation is the
// contract's.
Mapped MapContract(const Schema& s, const lib::contract::Contract& contract, const lib::auth::User& user,
                   db::Pool connect, const formatter::Context& ctx);

// The page's record of one 1C export.
struct Contract {
  std::uint64_t ID = 0;
  std::string Title;
  PlanIntegrationMessage IntegrationMessage;
  Record Plan;
  std::uint64_t OrganizationID = 0;
  validator::Validators Validators;

  std::pair<bool, PlanErrors> Validate(std::string_view node, const Record& items, PlanErrors& errors) const {
    return mapping::Validate(Validators, node, items, errors);
  }
};

}  // namespace components::integration::onec
