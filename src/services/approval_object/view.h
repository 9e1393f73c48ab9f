// The pieces of the approval sheet's picture that need no database: the order of an
// approval's stages along its workflow, and the reading of approval rows shared by the
// history and the current view.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/db/db.h"
#include "services/approval_object/types.h"

namespace services::approval_object {

// One link of the workflow: stage guid and the stage that follows, both trimmed.
using Link = std::pair<std::string, std::string>;

// Every stage reachable from the start block, in first-visit order of a depth-first walk
// that follows each stage's links in their stored order; each stage once, in linear time.
// Targets that are no stage (the final block) are not listed. Without a start row the walk
// starts at the stages nothing leads to.
std::vector<std::string> StagePath(const std::vector<Link>& links);

// The first match of "([0-9a-z]+-[0-9a-z]+)(-[0-9]+)?" in the guid, group 1; the guid
// itself when it has none. The copies of a stage split per participant share it.
std::string GuidBase(std::string_view guid);

// The stage order of the view: each guid once, copies of one base kept together after the
// first of them, in the order first seen.
std::vector<std::string> SortWFGuids(const std::vector<std::string>& guids);

namespace detail {

// The columns every reader of approval rows selects, over approval.approvals A joined to
// its route R; the row is read with ReadApproval.
inline constexpr std::string_view kApprovalColumns =
    "SELECT A.id, btrim(A.object) AS object, A.object_id, A.route_id, A.meta_info, coalesce(R.name, '') AS route_name,"
    " A.date_create, A.finished, btrim(A.current) AS current, coalesce(A.date_finished, now()) AS date_finished,"
    " A.current_states, A.approval_comment, A.urgent"
    " FROM approval.approvals A LEFT JOIN approval.routes R ON R.id = A.route_id";

// The approval of a row selected with kApprovalColumns, its current states parsed, and its
// summary: the meta built from the starter ("u") and the route's name.
struct ReadApproval {
  Approvals approval;
  ApprovalContext context;
};
base::Result<ReadApproval> ReadApprovalRow(const db::Row& row, const db::Rows& rows);

// The history line's meta_info into its Meta: "Json approval history meta error , " on
// text that is not JSON.
base::Result<> ParseLineMeta(Approval_history& line);

// The documents' reads refuse what no stored row can match.
base::Result<> CheckDocument(const ApprovalObjectParams& p);

}  // namespace detail

}  // namespace services::approval_object
