// The one planner of a move of an approval: from the workflow, the stages that wait and the
// decision taken, what to record, what to open, what stays current and whether it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/approval_object/types.h"

namespace services::approval_object {

struct MoveInput {
  const std::vector<ApprovalMap>* workflow = nullptr;
  std::vector<std::string> waiting;  // stages with a waiting history row
  std::vector<std::string> current;  // the approval's current stages, in order
  std::string decided;               // the stage decided on; empty: every current stage
  std::string action;
};

// A stage to open, through the workflow link that leads into it.
struct Opening {
  std::size_t link = 0;  // index into the workflow
  std::string target;
  std::string name;            // the opened stage's name; empty for the final block
  std::uint64_t deadline = 0;  // work days; the final block has none
  bool final_block = false;
};

struct MovePlan {
  std::vector<std::string> decide;  // stages whose waiting rows get the code
  std::uint64_t code = 0;
  std::vector<Opening> open;
  std::vector<std::string> current;  // the current stages afterwards
  std::optional<std::uint64_t> finish;
  // The decided stage's name: its first workflow row's, else the code's label.
  std::string stage_name;
};

// Approvals open each target of the decided stage that neither another current stage nor
// another of its targets can still reach; the final block opens only when nothing else is
// current, and ends the approval. A decline or a withdrawal closes the decided stage (every
// current stage when none is named) and ends it.
MovePlan PlanMove(const MoveInput& in);

// Whether some stage reaches `to` along one or more workflow links from `from`.
bool Reaches(const std::vector<ApprovalMap>& workflow, std::string_view from, std::string_view to);

}  // namespace services::approval_object
