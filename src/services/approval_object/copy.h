// Copying a route into an approval's own workflow: stages whose conditions fail for the
// document are dropped and relinked around, and participants become concrete users. The
// pieces here are pure; the server reads the route and judges the conditions.
#pragma once

#include <nlohmann/json.hpp>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace services::approval_object {

// One row of an approval's workflow: a stage, one participant and one outgoing link.
struct WorkflowItem {
  std::string Guid;
  std::uint64_t Deadline = 0;  // work days
  std::string Entity;
  std::uint64_t Routes_id = 0;
  std::string Name;
  std::uint64_t Object_id = 0;
  std::string Target;
  std::string Type;
  std::string MetaInfo;
  bool operator==(const WorkflowItem&) const = default;
};

// A user of a document's work group as the work group answers: the id should be a whole number.
struct WorkGroupOption {
  nlohmann::json Value;
  std::string Name;
};
// The users of the document's work group who hold the role.
using WorkGroupUsers = std::function<base::Result<std::vector<WorkGroupOption>>(std::string_view kind, std::uint64_t id,
                                                                                std::uint64_t role)>;

// Bounds on what a start may choose.
inline constexpr std::size_t kMaxStageSettingsBytes = 64 * 1024;
inline constexpr std::size_t kMaxStageUsers = 200;

// The users chosen at start, by stage guid.
using StageChoices = std::map<std::string, std::vector<std::uint64_t>, std::less<>>;

// The first text of "ss": a JSON list of objects from stage guid to user ids; none: "[]". A
// later object's list wins. Empty lists fail with "WF_SETTINGS_INVALID".
base::Result<StageChoices> ParseStageSettings(const std::vector<std::string>& ss);

// The rows without the dropped stages: a row that led into a dropped stage leads instead to
// every stage the dropped chain reaches, one row each. Order and duplicates: rows in their
// order, each once.
std::vector<WorkflowItem> RebuildSrc(const std::vector<WorkflowItem>& rows, const std::set<std::string>& dropped);

// A copy must lead from the start block to "accepted-block" along every path: no cycle, and
// every stage reaches the end. Else "WF_SETTINGS_GRAPH_INVALID".
base::Result<> CheckGraph(const std::vector<WorkflowItem>& rows);

// What expanding participants asks of the outside.
struct Expansion {
  // The full names of the users chosen at start.
  std::map<std::uint64_t, std::string> names;
  // The users of the document's work group holding the role.
  std::function<base::Result<std::vector<WorkGroupOption>>(std::uint64_t role)> role_users;
};

// Participants into rows of single users: role stages by their work-group users, commission
// stages into one parallel stage per member ("K-0", "K-1"), stages chosen at start into a
// chain of one stage per user ("S", "S-1"); ways into a commission stage split per member.
base::Result<std::vector<WorkflowItem>> Expand(const std::vector<WorkflowItem>& rows, const StageChoices& choices,
                                               const Expansion& x);

}  // namespace services::approval_object
