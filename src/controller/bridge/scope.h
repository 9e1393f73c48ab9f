// What the administrators' relay passes on. Services trust the organisation fields of their
// params, so the relay decodes each call with its method's own params type and passes it on
// only when every organisation it names is the caller's, and every object it names by id
// (user, subdivision, route, stage, commission, role, approval, document) belongs to the
// caller's organisation. A method without a rule is refused.
#pragma once

#include <string>
#include <string_view>

#include "lib/auth/user.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace controller::bridge {

// The line to write to the service: the call re-encoded from the values the check read, so
// that the service reads exactly those. A body that is not one call {"m": ..., "p": ...}, a
// method of another service or without a rule, params that do not decode, or a name outside
// the caller's organisation: base::Code::kForbidden (the text says why, for the log). A failed
// look-up keeps its own code. pool null: only calls that name nothing pass.
base::Result<std::string> Scoped(std::string_view service, std::string_view body, const lib::auth::User& user,
                                 db::Pool* pool);

}  // namespace controller::bridge
