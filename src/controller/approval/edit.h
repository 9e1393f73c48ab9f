// Replacing the approvers of one stage of a running approval: a JSON form of the
// organisation's users on GET, the change on POST, and the open task of that stage handed to
// the new approvers.
#pragma once

#include <string_view>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::approval {

// Document kind to the right on the document that lets its running approval's approvers be
// replaced; a kind not listed has the empty label, which nobody holds.
std::string_view EditRights(std::string_view kind);

// "/approval_edit/:ApprovalID/:GUID/".
diverere::Route EditApprovalRoute(const middleware::deps::Deps& deps);

}  // namespace controller::approval
