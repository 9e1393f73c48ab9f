// Guards on approval states of documents and of their document containers.
#include <fmt/format.h>

#include <string>

#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions/shared.h"
#include "components/fsm_conditions/texts.h"

namespace components::fsm_conditions {

namespace {

using detail::Same;
using detail::Unmet;

// An unsupported kind is an unmet condition, while a missing document is a not-found error, so
// callers can tell the two from a state that merely differs.
base::Result<std::string> ApprovalState(const Deps& d, std::string_view kind, std::uint64_t id) {
  auto table = detail::ApprovalTable(kind);
  if (!table) return Unmet(std::string(texts::kNotSupported));
  // Table and column come from the fixed list only.
  const std::string sql =
      fmt::format("SELECT current_approval_state AS s FROM {} WHERE {} = $1", table->table, table->key);
  auto pool = d.pool;
  auto rows = pool.Exec(sql, db::Args(id));
  if (!rows) return Same(rows.error());
  if (rows->Empty()) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  return (*rows)[0].Text("s");
}

// The approval states of the parent's undeleted containers of the listed types.
base::Result<std::vector<std::string>> ContainerStates(const Deps& d, std::uint64_t owner_id, std::string_view owner,
                                                       const nlohmann::json& types) {
  auto pool = d.pool;
  // Types are compared as text on both sides. A container without a state comes back as an empty
  // string, so it counts as not approved instead of vanishing from the list.
  auto rows = pool.Exec(
      "SELECT COALESCE(d.current_approval_state, '') AS s FROM document_containers.documents d "
      "JOIN objects.object o ON o.object_id = d.object_id "
      "WHERE o.object_value = $1 AND o.object_name = $2 AND d.type_id::text = ANY($3::text[]) "
      "AND d.is_deleted = false",
      db::Args(owner_id, owner, detail::TextArray(detail::Texts(types))));
  if (!rows) return Same(rows.error());
  std::vector<std::string> out;
  for (const auto& r : *rows) out.push_back(r.Text("s"));
  return out;
}

// Whether every such container is approved (also when there is none).
base::Result<bool> AllApproved(const Deps& d, std::uint64_t owner_id, std::string_view owner,
                               const nlohmann::json& types) {
  // The states "approved" and "" give false; an empty list gives true. Callers that must treat "no
  // container" differently have to read ContainerStates themselves.
  auto states = ContainerStates(d, owner_id, owner, types);
  if (!states) return Same(states.error());
  for (const auto& s : *states)
    if (s != "approved") return false;
  return true;
}

// "container_type" must be a list with at least one type.
const nlohmann::json* ContainerTypes(const Context& c) {
  // An empty list is refused like a missing one: it would match no container, and AllApproved
  // would then be true without anything having been checked.
  const nlohmann::json* types = detail::SettingList(c, "container_type");
  if (types == nullptr || types->empty()) return nullptr;
  return types;
}

// Runs a parent guard once for each lot of the procedure and stops at the first that fails. A
// procedure without lots passes. The fixed lot order makes the reported failure the one of the
// lowest lot id.
base::Result<> LotsContainers(const Deps& d, const Context& c, ConditionFn per_lot, std::string_view not_procedure) {
  if (c.ParentObject != "procedure") return Unmet(std::string(not_procedure));
  auto pool = d.pool;
  auto rows =
      pool.Exec("SELECT id FROM procedure_1.lots WHERE procedure_id = $1 ORDER BY id", db::Args(c.ParentObjectId));
  if (!rows) return Same(rows.error());
  for (const auto& r : *rows) {
    // The copy keeps the settings, such as container_type, and changes only the parent, which is
    // where the per-lot guards look for the owner of the containers.
    Context lot = c;
    lot.ParentObject = "procedure_lot";
    lot.ParentObjectId = std::stoull(r.Text("id"));
    if (auto held = per_lot(d, lot); !held) return held;
  }
  return {};
}

}  // namespace

// Decides from the data carried in the context, without a query. A missing value, one that is not
// a string and any other state are all unmet.
base::Result<> ItemApproved(const Deps&, const Context& c) {
  const nlohmann::json* state = detail::DataValue(c, "approval_state");
  // The type test must come before get_ref, which throws when the value is not a string.
  if (state != nullptr && state->is_string() && state->get_ref<const std::string&>() == "approved") return {};
  return Unmet(std::string(texts::kMustBeApproved));
}

base::Result<> ParentApproved(const Deps& d, const Context& c) {
  auto state = ApprovalState(d, c.ParentObject, c.ParentObjectId);
  if (!state) return Same(state.error());
  if (*state == "approved") return {};
  return Unmet(std::string(texts::kMustBeApproved));
}

// Not the plain opposite of ParentApproved: an unsupported kind, a missing document or a failed
// query fails both guards.
base::Result<> ParentNotApproved(const Deps& d, const Context& c) {
  auto state = ApprovalState(d, c.ParentObject, c.ParentObjectId);
  if (!state) return Same(state.error());
  if (*state != "approved") return {};
  return Unmet(std::string(texts::kMustNotBeApproved));
}

// Both values must be present in the data, though the task's may be null or empty.
base::Result<> EventApprovalStepIsTaskApprovalStep(const Deps&, const Context& c) {
  const nlohmann::json* task = detail::DataValue(c, "task_approval_step");
  if (task == nullptr) return Unmet(std::string(texts::kNoTaskStep));
  const nlohmann::json* event = detail::DataValue(c, "context");
  if (event == nullptr) return Unmet(std::string(texts::kNoEventStep));
  const std::string task_text = detail::SettingText(*task);
  const std::string event_text = detail::SettingText(*event);
  // A task step that is null or empty sets no restriction, so any event step passes. Otherwise the
  // texts must be equal: task "2" with event "3" is unmet, and the message names the event step
  // first.
  if (task_text == event_text || task->is_null() || task_text.empty()) return {};
  return Unmet(fmt::format(fmt::runtime(texts::kStepsDiffer), event_text, task_text));
}

// Passes when the parent has no undeleted container of the listed types, because AllApproved is
// true for none.
base::Result<> DocContainerApproved(const Deps& d, const Context& c) {
  const nlohmann::json* types = ContainerTypes(c);
  if (types == nullptr) return Unmet(std::string(texts::kNoContainerTypes));
  auto all = AllApproved(d, c.ParentObjectId, c.ParentObject, *types);
  if (!all) return Same(all.error());
  if (!*all) return Unmet(std::string(texts::kAllContainersApproved));
  return {};
}

// Unmet only when there is at least one container and all are approved. "approved" with "draft"
// passes here and fails DocContainerApproved; no container at all passes both.
base::Result<> DocContainerNotApproved(const Deps& d, const Context& c) {
  const nlohmann::json* types = ContainerTypes(c);
  if (types == nullptr) return Unmet(std::string(texts::kNoContainerTypes));
  auto states = ContainerStates(d, c.ParentObjectId, c.ParentObject, *types);
  if (!states) {
    // Not found is taken as having no containers, which passes; any other error is returned so
    // that a failed read does not count as a pass.
    if (states.error().code() == base::Code::kNotFound) return {};
    return Same(states.error());
  }
  if (states->empty()) return {};
  for (const auto& s : *states)
    if (s != "approved") return {};
  return Unmet(std::string(texts::kOneContainerNotApproved));
}

base::Result<> ProcedureLotsDocContainerApproved(const Deps& d, const Context& c) {
  return LotsContainers(d, c, &DocContainerApproved, texts::kLotsParentApproved);
}

// Each lot is judged alone: one lot whose containers are all approved fails the whole procedure,
// even if other lots still have open ones.
base::Result<> ProcedureLotsDocContainerNotApproved(const Deps& d, const Context& c) {
  return LotsContainers(d, c, &DocContainerNotApproved, texts::kLotsParentNotApproved);
}

// Looks at the containers of the object itself, not of its parent. It passes when at least one
// listed container is not approved; when all are approved, or there are none, it is unmet.
base::Result<> DocContainerDocApproved(const Deps& d, const Context& c) {
  const nlohmann::json* types = ContainerTypes(c);
  if (types == nullptr) return Unmet(std::string(texts::kNoContainerTypes));
  // A read that failed must not decide an approval stage.
  auto all = AllApproved(d, c.ObjectId, c.Object, *types);
  if (!all) return detail::Wrap(texts::kCheckError, all.error());
  if (!*all) return {};
  return Unmet(fmt::format(fmt::runtime(texts::kContainersNotApproved), detail::ListText(*types)));
}

// Applies the test of DocContainerDocApproved to each document that GetRefs returns, and the first
// one with all containers approved, or with none, makes the guard unmet. No references means a
// pass.
base::Result<> DocContainerDocChainApproved(const Deps& d, const Context& c) {
  const nlohmann::json* types = ContainerTypes(c);
  if (types == nullptr) return Unmet(std::string(texts::kNoContainerTypes));
  auto refs = detail::GetRefs(d, c.ObjectId, c.Object);
  if (!refs) return Same(refs.error());
  for (const auto& r : *refs) {
    auto all = AllApproved(d, r.ObjectId, r.ObjectType, *types);
    if (!all) return detail::Wrap(texts::kCheckError, all.error());
    if (!*all) continue;
    return Unmet(fmt::format(fmt::runtime(texts::kContainersNotApproved), detail::ListText(*types)));
  }
  return {};
}

// Searches for one counterexample: an unapproved container on a lot that is not closed. Here $1 is
// the event's object id, used as the procedure id, $2 the closed lot states and $3 the types. Lots
// without such containers do not block.
base::Result<> DocContainersApprovedOpenLots(const Deps& d, const Context& c) {
  const nlohmann::json* types = detail::SettingList(c, "type_ids");
  if (types == nullptr || types->empty()) return Unmet(std::string(texts::kNoContainerTypeIds));
  // Only containers of the listed types count, as the row's title says.
  auto open = detail::Exists(d,
                             "SELECT EXISTS (SELECT 1 FROM document_containers.documents d "
                             "JOIN objects.object o ON o.object_id = d.object_id "
                             "WHERE d.is_deleted = false AND COALESCE(d.current_approval_state, '') <> 'approved' "
                             "AND d.type_id::text = ANY($3::text[]) AND o.object_name = 'procedure_lot' "
                             "AND o.object_value IN (SELECT l.id FROM procedure_1.lots l WHERE l.procedure_id = $1 "
                             "AND (l.meta_info ->> 'state') <> ALL($2::text[])))",
                             db::Args(c.EventObjectId, detail::TextArray(detail::ClosedLotStates()),
                                      detail::TextArray(detail::Texts(*types))));
  if (!open) return detail::Wrap(texts::kCheckError, open.error());
  if (*open) return Unmet(std::string(texts::kFailed));
  return {};
}

// The kind is checked first because EventObjectId is then used as a container id. The message for
// a failed read carries only that id, not the underlying error.
base::Result<> ContainerTypeIsAny(const Deps& d, const Context& c) {
  if (c.EventObject != "doc_container") return Unmet(std::string(texts::kNotContainer));
  const nlohmann::json* types = ContainerTypes(c);
  if (types == nullptr) return Unmet(std::string(texts::kNoContainerTypes));
  auto container = detail::ReadContainer(d, c.EventObjectId, c);
  if (!container) return Unmet(fmt::format(fmt::runtime(texts::kCannotGetContainer), c.EventObjectId));
  // The settings are compared as text, so the number is converted: type 12 matches "12" but not
  // "1". One match is enough.
  const std::string type = std::to_string(container->TypeID);
  for (const auto& t : detail::Texts(*types))
    if (t == type) return {};
  return Unmet(std::string(texts::kFailed));
}

}  // namespace components::fsm_conditions
