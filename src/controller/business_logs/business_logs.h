// The event-log pages of documents: one page per kind of document (contract, demand item,
// plan position, procedure) with its card's header, and the generic page of any document
// with everything registered below it in the log's object tree. Each successful visit is
// itself written to the log as a "view" entry.
#pragma once

#include <vector>

#include "controller/common/header.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::business_logs {

struct Sources {
  controller::common::DocumentGUIData header;
  controller::common::MenuFilter contract_menu;  // null: every entry the rights allow
  controller::common::MenuFilter demand_menu;    // null: every entry the rights allow
};

// The rows in their order: the per-kind pages, the old plan-position address and the
// generic page.
std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, Sources sources);

}  // namespace controller::business_logs
