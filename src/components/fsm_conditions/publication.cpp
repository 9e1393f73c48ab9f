// Guards on whether a document is to be published on the procurement portal and whether it is.
#include <fmt/format.h>

#include <string>

#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions/shared.h"
#include "components/fsm_conditions/texts.h"
#include "platform/logger/log.h"

namespace components::fsm_conditions {

namespace {

using detail::Unmet;
using detail::Wrap;

// Both directions share one read, and a failed read meets neither. The caller supplies the error
// pattern so that the reason tells whether the document or its parent was being checked.
base::Result<> PlanPublishable(const Deps& d, std::uint64_t id, bool want, std::string_view error_text) {
  auto publishable = detail::GpzRequiresOOS(d, id);
  if (!publishable) return Wrap(error_text, publishable.error());
  if (*publishable == want) return {};
  return Unmet(std::string(want ? texts::kPlanMustPublish : texts::kPlanMustNotPublish));
}

// Ties a kind to its status query. A query added here must take the id as $1 and return a single
// boolean, since Published passes just the id and Exists reads just the first column. For
// doc_container the status lies inside a JSON value and ->> yields text, hence the quoted '5'
// there.
struct StatusTable {
  std::string_view kind;
  std::string_view sql;
};

// A row of the kind's table with the id whose portal status is "published" (5).
constexpr StatusTable kStatusTables[] = {
    {"gpz", "SELECT EXISTS (SELECT 1 FROM gpz.gpz_items WHERE id = $1 AND eis_integration_status = 5)"},
    {"gpz_item", "SELECT EXISTS (SELECT 1 FROM gpz.gpz_items WHERE id = $1 AND eis_integration_status = 5)"},
    {"contract",
     "SELECT EXISTS (SELECT 1 FROM contracts.contracts WHERE contracts_id = $1 AND eis_integration_status = 5)"},
    {"procedure", "SELECT EXISTS (SELECT 1 FROM procedure_1.procedures WHERE id = $1 AND eis_integration_status = 5)"},
    {"doc_container",
     "SELECT EXISTS (SELECT 1 FROM document_containers.documents WHERE id = $1 "
     "AND (eis_integration ->> 'state') = '5')"},
};

base::Result<> Published(const Deps& d, std::string_view kind, std::uint64_t id, bool parent) {
  const StatusTable* table = nullptr;
  // A parent of kind doc_container is left out on purpose of the condition, so it ends in
  // kNotSupported just like a kind without a row, for instance "demand".
  for (const auto& t : kStatusTables)
    if (t.kind == kind && !(parent && t.kind == "doc_container")) table = &t;
  if (table == nullptr) return Unmet(std::string(texts::kNotSupported));
  auto published = detail::Exists(d, table->sql, db::Args(id));
  // A failed query and an unpublished document give different reasons, each with a variant for the
  // parent.
  if (!published)
    return Wrap(parent ? texts::kCheckErrorParentPublished : texts::kCheckErrorPublished, published.error());
  if (*published) return {};
  return Unmet(std::string(parent ? texts::kParentMustBePublished : texts::kMustBePublished));
}

base::Result<> ContainerFlag(const Deps& d, const Context& c, bool eis) {
  // EventObjectId is read as a container id below, so another kind is refused before the read.
  if (c.EventObject != "doc_container") return Unmet(std::string(texts::kNotContainer));
  auto container = detail::ReadContainer(d, c.EventObjectId, c);
  // A failed read becomes kInvalid with the error's text inside. The other guards' use of Wrap
  // would keep the read's code.
  if (!container) return Unmet(fmt::format(fmt::runtime(texts::kGetContainerError), container.error().Text()));
  // The two flags are independent, so a container can meet both publication guards, one of them or
  // neither.
  if (eis ? container->IsIntegratedEis : container->IsIntegratedEtp) return {};
  return Unmet(std::string(eis ? texts::kContainerMustPublishEis : texts::kContainerMustPublishEtp));
}

// Whether a plan position linked to the document is publishable (want true) or not (want
// false); with want false, no linked position counts too. A failed plan read is "not publishable".
base::Result<> LinkedPlan(const Deps& d, std::uint64_t id, std::string_view kind, bool want, bool log_links) {
  // The links are those of `kind` and `id`, which may be the document itself or, through
  // OwnerPlan, the owner of a container.
  auto refs = detail::GetRefs(d, id, kind);
  if (!refs) return Wrap(texts::kCheckError, refs.error());
  bool any_position = false;
  for (const auto& r : *refs) {
    if (log_links) logger::Print(fmt::format("ref {} {}", r.ObjectId, r.ObjectType));
    if (r.ObjectType != "gpz_item") continue;
    any_position = true;
    auto publishable = detail::GpzRequiresOOS(d, r.ObjectId);
    // A failed read gives false here, so it can satisfy want false but not want true.
    // GpzRequiresOOS has already logged the error by then.
    const bool is = publishable && *publishable;
    // One position is enough, so the two directions do not exclude each other: with one
    // publishable and one unpublishable position linked, want true and want false are both met.
    if (is == want) return {};
  }
  // Reached only when no position matched. Want true needs a position to exist, so it fails
  // without links, while want false holds.
  if (!want && !any_position) return {};
  return Unmet(std::string(texts::kFailed));
}

// Goes from the container to the document that owns it and checks that owner's links, not the
// container's own.
base::Result<> OwnerPlan(const Deps& d, const Context& c, std::string_view kind, std::uint64_t container_id,
                         bool want) {
  if (kind != "doc_container") return Unmet(std::string(texts::kNotContainer));
  // An unreadable container leaves no owner, whose links are looked up all the same.
  Container owner;
  if (auto container = detail::ReadContainer(d, container_id, c)) owner = *container;
  return LinkedPlan(d, owner.EntityID, owner.Entity, want, false);
}

}  // namespace

// ObjectId is taken as a plan position id without a look at c.Object, so this guard and its
// negation belong on positions. An id that is not in gpz.gpz_items makes both fail with a read
// error.
base::Result<> GpzItemRequiresOOS(const Deps& d, const Context& c) {
  return PlanPublishable(d, c.ObjectId, true, texts::kCheckError);
}
base::Result<> GpzItemNotRequiresOOS(const Deps& d, const Context& c) {
  return PlanPublishable(d, c.ObjectId, false, texts::kCheckError);
}
base::Result<> ParentGpzItemRequiresOOS(const Deps& d, const Context& c) {
  return PlanPublishable(d, c.ParentObjectId, true, texts::kCheckErrorParentGpz);
}
base::Result<> ParentGpzItemNotRequiresOOS(const Deps& d, const Context& c) {
  return PlanPublishable(d, c.ParentObjectId, false, texts::kCheckErrorParentGpz);
}

base::Result<> ItemPublishedOOS(const Deps& d, const Context& c) { return Published(d, c.Object, c.ObjectId, false); }
// The parent flag changes the reason texts and also removes doc_container from the supported
// kinds.
base::Result<> ParentItemPublishedOOS(const Deps& d, const Context& c) {
  return Published(d, c.ParentObject, c.ParentObjectId, true);
}

// Publication is demanded only where the plan calls for it: for a plan that is not publishable the
// guard is met without looking at the status. A failed plan read is unmet here, whereas LinkedPlan
// counts it as not publishable.
base::Result<> ItemPublishedOOSPublishablePlan(const Deps& d, const Context& c) {
  auto publishable = detail::GpzRequiresOOS(d, c.ObjectId);
  if (!publishable) return Wrap(texts::kCheckErrorGpz, publishable.error());
  if (!*publishable) return {};
  return ItemPublishedOOS(d, c);
}
base::Result<> ParentItemPublishedOOSPublishablePlan(const Deps& d, const Context& c) {
  auto publishable = detail::GpzRequiresOOS(d, c.ParentObjectId);
  if (!publishable) return Wrap(texts::kCheckErrorGpz, publishable.error());
  if (!*publishable) return {};
  return ParentItemPublishedOOS(d, c);
}

base::Result<> DocContainerIsPublishableEIS(const Deps& d, const Context& c) { return ContainerFlag(d, c, true); }
base::Result<> DocContainerIsPublishableETP(const Deps& d, const Context& c) { return ContainerFlag(d, c, false); }

// This guard and the next start from the container in the event,
// DocContainerRefGPZItemPublishableEIS from the one in the task.
base::Result<> DocContainerEvntRefGPZItemPublishableEIS(const Deps& d, const Context& c) {
  return OwnerPlan(d, c, c.EventObject, c.EventObjectId, true);
}
base::Result<> DocContainerEvntRefGPZItemNotPublishableEIS(const Deps& d, const Context& c) {
  return OwnerPlan(d, c, c.EventObject, c.EventObjectId, false);
}
base::Result<> DocContainerRefGPZItemPublishableEIS(const Deps& d, const Context& c) {
  return OwnerPlan(d, c, c.Object, c.ObjectId, true);
}

// Combines a linked position's plan with the status of the document itself. A position whose plan
// is not publishable, or cannot be read, meets the guard at once. A document with no linked
// position fails it.
base::Result<> DocumentRefGPZItemPublishableEISPublished(const Deps& d, const Context& c) {
  auto refs = detail::GetRefs(d, c.ObjectId, c.Object);
  if (!refs) return Wrap(texts::kCheckError, refs.error());
  for (const auto& r : *refs) {
    if (r.ObjectType != "gpz_item") continue;
    // Only the first linked position counts.
    auto publishable = detail::GpzRequiresOOS(d, r.ObjectId);
    if (!publishable || !*publishable) return {};
    // The status checked is that of the document in c.Object, not of the position, so its kind
    // needs a row in kStatusTables.
    return ItemPublishedOOS(d, c);
  }
  return Unmet(std::string(texts::kFailed));
}
base::Result<> DocumentRefGPZItemPublishableEIS(const Deps& d, const Context& c) {
  return LinkedPlan(d, c.ObjectId, c.Object, true, true);
}
base::Result<> DocumentRefGPZItemNotPublishableEIS(const Deps& d, const Context& c) {
  return LinkedPlan(d, c.ObjectId, c.Object, false, false);
}
base::Result<> DocumentLotRefGPZItemPublishableEIS(const Deps& d, const Context& c) {
  // With the kind fixed to procedure_lot, GetRefs collects the links stored under both lot names
  // before the positions are looked for.
  if (c.Object != "procedure_lot") return Unmet(std::string(texts::kNotLot));
  return LinkedPlan(d, c.ObjectId, c.Object, true, false);
}

}  // namespace components::fsm_conditions
