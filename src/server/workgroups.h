// The work groups' one store and what other parts of the process are handed of it.
#pragma once

#include <memory>

#include "components/workgroup/workgroup.h"
#include "controller/contracts/contracts.h"
#include "services/approval_object/copy.h"
#include "services/configurator/server.h"
#include "services/demands/server.h"
#include "services/docx/context.h"
#include "services/docx/server.h"

namespace server {

using WorkGroups = std::shared_ptr<const components::workgroup::Store>;

// The users of a role on a document, for the approval runtime's role stages.
services::approval_object::WorkGroupUsers ApprovalWorkGroup(WorkGroups store);
// The configurator's UpdateProcedureWorkGroupByGpz, the consolidation stop and contract creation.
services::configurator::AppendByRefs ConfiguratorAppendByRefs(WorkGroups store);
services::demands::AppendByRefs DemandsAppendByRefs(WorkGroups store);
controller::contracts::WorkGroups ContractWorkGroups(WorkGroups store);
// The DOCX context's "Workgroup" and the members of roles.
decltype(services::docx::Sources::workgroup) DocxWorkGroup(WorkGroups store);
decltype(services::docx::ContextSources::workgroup_users) DocxWorkGroupUsers(WorkGroups store);

// tolm workgroups sweep [--simulate]: removes repeated ids from every group.
int WorkGroupsCommand(int argc, char** argv);

}  // namespace server
