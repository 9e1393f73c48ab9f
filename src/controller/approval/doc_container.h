// The approval of a document container: its sheet, the reset of its results, and the owner
// tables that name, per owner kind, the owner's rights on its containers' approval and the
// owner's registry.
#pragma once

#include <memory>
#include <string_view>

#include "controller/common/header.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace components::event_lib {
class Conditions;
}

namespace controller::approval::doc_container {

// The owner tables, looked up by the owner kind; a kind without an entry gives the empty
// label, which no rights list holds.
std::string_view RightsView(std::string_view kind);
std::string_view RightsStart(std::string_view kind);
std::string_view RightsWithdraw(std::string_view kind);
std::string_view RightsUnblock(std::string_view kind);
std::string_view EditDCRights(std::string_view kind);
std::string_view RegTitles(std::string_view kind);

// The owner kind as the pages write it: "gpz_item" is "gpz".
std::string_view PageKind(std::string_view kind);

// "/object_approval/doc_container/:ObjectID/:ExtraID/".
diverere::Route SheetRoute(const middleware::deps::Deps& deps, common::DocumentGUIData header,
                           std::shared_ptr<const components::event_lib::Conditions> conditions);
// "/object_approval/unblock/doc_container/:ObjectID/:ExtraID/".
diverere::Route UnblockRoute(const middleware::deps::Deps& deps, common::DocumentGUIData header);

}  // namespace controller::approval::doc_container
