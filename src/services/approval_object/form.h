// The route-start form: for one route and one document, the choices the route's stages need
// before an approval starts (a commission stage's session or commission and users, the users
// of a stage whose participants are chosen at start).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/fsm_conditions/deps.h"
#include "lib/auth/user.h"
#include "lib/commission/commission.h"
#include "lib/crypto/url/url.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/record/record.h"
#include "services/approval/approval/lib/readers.h"

namespace services::approval_object {

using RouteStep = services::approval::approval::lib::RouteStepSetting;

// "p" of the browser call.
struct RouteInitRequest {
  std::uint64_t ID = 0;  // the route
  std::string ObjectID;  // the document's id, scrambled as in addresses
  std::string Object;    // the document kind
  template <class = void>
  static constexpr auto Fields() {
    using Self = RouteInitRequest;
    return record::Describe(TOLM_FIELD(ID).Json("id"), TOLM_FIELD(ObjectID).Json("oi"), TOLM_FIELD(Object).Json("o"));
  }
};

struct RouteInitAnswer {
  std::vector<RouteStep> Result;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = RouteInitAnswer;
    return record::Describe(TOLM_FIELD(Result), TOLM_FIELD(Error));
  }
};

// An inactive commission session of a document.
struct CommissionSession {
  std::uint64_t ID = 0;
  lib::sql::Date DateStart;
};

using InactiveSessionsFn =
    std::function<base::Result<std::vector<CommissionSession>>(const lib::auth::User&, std::uint64_t document)>;

// Where the form's options come from; an unset source fails the stages that need it.
struct FormSources {
  // Unscrambles "oi"; none: every document id reads 0.
  std::optional<lib::crypto::url::Scrambler> ids;
  // The document's inactive commission sessions, newest first.
  InactiveSessionsFn inactive_sessions;
  // The active commissions of the user's organisation.
  std::function<base::Result<std::vector<lib::commission::Commission>>(const lib::auth::User&)> commissions;
  // The document that owns a document container; unset until containers exist.
  components::fsm_conditions::TopParentReader top_parent;
};

// The form from the route's stages as the service listed them (or its failure).
RouteInitAnswer BuildRouteInitForm(const lib::auth::User& user, const RouteInitRequest& request,
                                   const base::Result<std::vector<RouteStep>>& steps, const FormSources& sources);

// The document id of "oi": 0 when it does not unscramble.
std::uint64_t DocumentId(const FormSources& sources, std::string_view scrambled);

}  // namespace services::approval_object
