// The one-click decision of an approval mail's link: "/simple_approval/:Object/:ObjectID/
// :Guid/:Decision/?t=TOKEN". The token decides; without a valid one the user is sent to the
// sheet to decide there.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::approval {

// The fixed comment of a decision taken from a mail, also put into the stage's comment field.
inline constexpr std::string_view kMailComment = "Решение принято из почты";
// The comment field of stage forms in the field library.
inline constexpr std::string_view kCommentAlias = "Iiy5tOLJdTqnz5tpsC5I";

// Document kind to the right on the document that lets its approval be seen and decided from
// a mail; a kind not listed has the empty label, which nobody holds.
const std::map<std::string, std::string, std::less<>>& RightsByEntity();

// The address of the sheet a mail's link sends the user to, with the decision to finish there
// (empty: none).
std::string MailRedirect(std::string_view sheet_kind, std::string_view object_id, std::string_view decision);

// The row of the mail decision links.
diverere::Route SimpleApprovalRoute(const middleware::deps::Deps& deps);

}  // namespace controller::approval
