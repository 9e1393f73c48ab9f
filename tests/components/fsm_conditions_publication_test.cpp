// Publication guards over plans, positions, contracts, procedures and containers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions_fixture.h"
#include "support/matchers.h"

namespace {

namespace fsm = components::fsm_conditions;
using testsupport::IsError;
using testsupport::IsOk;

// Fixture for guards that decide on publication from a plan's flag, a document's status, a
// container's flags or the positions linked to a procedure or lot. The tests build near-identical
// documents that differ in one of these, so that each expected text can be traced to a single
// cause.
class GuardPublicationTest : public testsupport::GuardSuite {
 protected:
  // The task sits on container 1 throughout; the kind and id passed in are what the parent guards
  // act on.
  fsm::Context Parent(const std::string& kind, std::uint64_t id) {
    fsm::Context c = Ctx("doc_container", 1);
    c.ParentObject = kind;
    c.ParentObjectId = id;
    return c;
  }
};

// Runs the plan guards and the status guards, directly and through a parent, then the combined
// ones, where the status matters only if the plan is publishable.
TEST_F(GuardPublicationTest, PlansAndPublishedStates) {
  const auto publishable = Plan(true);
  const auto internal = Plan(false);
  // The second argument is the status. In this table 3 counts as unpublished and 5 as published,
  // for positions, contracts and containers alike.
  const auto open_pos = Position(publishable, 3);
  const auto published_pos = Position(publishable, 5);
  // Status 0 in an internal plan: the combined guard must hold here although the position is not
  // published, since its plan asks for no publication.
  const auto internal_pos = Position(internal, 0);
  const auto orphan_pos = Position(0);  // its plan does not exist
  const auto draft = Contract("", 3);
  const auto signed_contract = Contract("", 5);
  const auto procedure = Procedure(5);
  const auto published_box = DocContainer("procedure", procedure, 1, "", false, 5);
  // Both containers belong to the same procedure, which has status 5. This one must still be
  // refused, so the guard reads the container's own status and not its owner's.
  const auto draft_box = DocContainer("procedure", procedure, 1, "", false, 3);
  // The parent variants of the plan guards return these two texts as well, whereas the parent
  // variants of the status guards have a text of their own about the document that holds the
  // container.
  const std::string must = "План, содержащий позицию должен подлежать публикации в ЕИС";
  const std::string must_not = "План, содержащий позицию не должен подлежать публикации в ЕИС";
  const std::string unpublished = "Документ должен быть опубликован в ЕИС";
  // A missing document is not treated alike everywhere. The plan guards and the combined guard
  // report an error ending in NOT_FOUND for position 0, while ItemPublishedOOS answers for
  // contract 0 as if it were merely unpublished. Kinds differ too: a container is supported as the
  // task's object but not as the parent.
  Check({
      {"requires, publishable", &fsm::GpzItemRequiresOOS, Ctx("gpz_item", open_pos), ""},
      {"requires, internal", &fsm::GpzItemRequiresOOS, Ctx("gpz_item", internal_pos), must},
      {"not requires, publishable", &fsm::GpzItemNotRequiresOOS, Ctx("gpz_item", open_pos), must_not},
      {"not requires, internal", &fsm::GpzItemNotRequiresOOS, Ctx("gpz_item", internal_pos), ""},
      {"requires, plan missing", &fsm::GpzItemRequiresOOS, Ctx("gpz_item", orphan_pos),
       "При проверке условия произошла ошибка: the position's plan is missing"},
      {"parent requires", &fsm::ParentGpzItemRequiresOOS, Parent("gpz_item", open_pos), ""},
      {"parent requires, internal", &fsm::ParentGpzItemRequiresOOS, Parent("gpz_item", internal_pos), must},
      {"parent not requires", &fsm::ParentGpzItemNotRequiresOOS, Parent("gpz_item", open_pos), must_not},
      {"parent requires, missing position", &fsm::ParentGpzItemRequiresOOS, Parent("gpz_item", 0),
       "При проверке условия произошла ошибка ParentGpzItemRequiresOOS: NOT_FOUND"},
      {"published, contract status 3", &fsm::ItemPublishedOOS, Ctx("contract", draft), unpublished},
      {"published, contract status 5", &fsm::ItemPublishedOOS, Ctx("contract", signed_contract), ""},
      {"published, procedure", &fsm::ItemPublishedOOS, Ctx("procedure", procedure), ""},
      {"published, position", &fsm::ItemPublishedOOS, Ctx("gpz", published_pos), ""},
      {"published, container", &fsm::ItemPublishedOOS, Ctx("doc_container", published_box), ""},
      {"published, draft container", &fsm::ItemPublishedOOS, Ctx("doc_container", draft_box), unpublished},
      {"published, missing contract", &fsm::ItemPublishedOOS, Ctx("contract", 0), unpublished},
      {"published, demand", &fsm::ItemPublishedOOS, Ctx("demand", 1), "Не поддерживается"},
      {"parent published, container", &fsm::ParentItemPublishedOOS, Parent("doc_container", published_box),
       "Не поддерживается"},
      {"parent published, contract 3", &fsm::ParentItemPublishedOOS, Parent("contract", draft),
       "Документ, содержащий контейнер, должен быть опубликован в ЕИС"},
      {"parent published, contract 5", &fsm::ParentItemPublishedOOS, Parent("contract", signed_contract), ""},
      {"if publishable, internal plan", &fsm::ItemPublishedOOSPublishablePlan, Ctx("gpz_item", internal_pos), ""},
      {"if publishable, unpublished", &fsm::ItemPublishedOOSPublishablePlan, Ctx("gpz_item", open_pos), unpublished},
      {"if publishable, published", &fsm::ItemPublishedOOSPublishablePlan, Ctx("gpz_item", published_pos), ""},
      {"if publishable, missing position", &fsm::ItemPublishedOOSPublishablePlan, Ctx("gpz_item", 0),
       "При проверке условия произошла ошибка gpzRequiresOOS: NOT_FOUND"},
      {"parent if publishable", &fsm::ParentItemPublishedOOSPublishablePlan, Parent("gpz_item", open_pos),
       "Документ, содержащий контейнер, должен быть опубликован в ЕИС"},
  });
}

// Covers container flags and guards that follow links from a procedure, a lot or a container's
// owner to positions. The publishable and not publishable variants each look for one matching
// position, so both hold for the mixed procedure.
TEST_F(GuardPublicationTest, ContainersAndLinkedPositions) {
  const auto publishable = Plan(true);
  const auto internal = Plan(false);
  const auto open_pos = Position(publishable, 3);
  const auto internal_pos = Position(internal, 0);
  const auto mixed = Procedure(0);  // linked to an internal position, then a publishable one
  const auto public_only = Procedure(0);
  // With no positions at all the publishable guard fails and the not publishable guard holds, so
  // an empty set of links counts as not publishable.
  const auto unlinked = Procedure(0);
  const auto lot = Lot(mixed);
  // The order of these two links matters: the guard on the first position must meet the internal
  // one. Swapped, it would meet the publishable position with status 3 instead.
  Link("procedure", mixed, "gpz_item", internal_pos);
  Link("procedure", mixed, "gpz_item", open_pos);
  // Stored ahead of the position so that the first link is of another kind. The first-position
  // guard has to pass over it; counting it as no position would give FAILED in place of the
  // expected text.
  Link("procedure", public_only, "contract", 5);
  Link("procedure", public_only, "gpz_item", open_pos);
  Link("procedure.lot", lot, "gpz_item", open_pos);  // lots are also linked under this name
  // The two containers have opposite flags, so a guard that read the wrong flag would fail in both
  // of its cases. Their owners differ as well: 901 leads to the mixed procedure and 902 to the one
  // without links. Id 999 gets no entry and serves as the unreadable container.
  containers_[901] = {.TypeID = 1, .Entity = "procedure", .EntityID = mixed, .IsIntegratedEis = true};
  containers_[902] = {.TypeID = 1, .Entity = "procedure", .EntityID = unlinked, .IsIntegratedEtp = true};
  auto event = [&](const std::string& kind, std::uint64_t id) {
    // The task is on the mixed procedure whatever the event. For container 902 the publishable
    // guard must still fail, which shows that it follows the owner of the event's container: the
    // task's own procedure does have a publishable position.
    fsm::Context c = Ctx("procedure", mixed);
    c.EventObject = kind;
    c.EventObjectId = id;
    return c;
  };
  const std::string eis = "Для контейнера документов должно быть установлено требование о публикации в ЕИС";
  const std::string etp = "Для контейнера документов должно быть установлено требование о публикации на ЭТП";
  // A container that can't be read has two outcomes. The flag guards return the read error, but
  // the guards on the owner's positions go on as if there were no owner: publishable gives FAILED
  // and not publishable holds. An event or task of another kind is refused by its kind, before any
  // flag or link decides the result.
  Check({
      {"eis flag", &fsm::DocContainerIsPublishableEIS, event("doc_container", 901), ""},
      {"eis flag unset", &fsm::DocContainerIsPublishableEIS, event("doc_container", 902), eis},
      {"etp flag", &fsm::DocContainerIsPublishableETP, event("doc_container", 902), ""},
      {"etp flag unset", &fsm::DocContainerIsPublishableETP, event("doc_container", 901), etp},
      {"eis flag, event on a lot", &fsm::DocContainerIsPublishableEIS, event("procedure_lot", lot),
       "Это не контейнер документов"},
      {"eis flag, unreadable", &fsm::DocContainerIsPublishableEIS, event("doc_container", 999),
       "documents.GetContainer error: NOT_FOUND"},
      {"linked publishable", &fsm::DocumentRefGPZItemPublishableEIS, Ctx("procedure", mixed), ""},
      {"linked not publishable", &fsm::DocumentRefGPZItemNotPublishableEIS, Ctx("procedure", mixed), ""},
      {"linked publishable, none", &fsm::DocumentRefGPZItemPublishableEIS, Ctx("procedure", unlinked), "FAILED"},
      {"linked not publishable, none", &fsm::DocumentRefGPZItemNotPublishableEIS, Ctx("procedure", unlinked), ""},
      {"only publishable linked", &fsm::DocumentRefGPZItemNotPublishableEIS, Ctx("procedure", public_only), "FAILED"},
      // Only the first linked position counts: an internal one holds whatever the status.
      {"first position internal", &fsm::DocumentRefGPZItemPublishableEISPublished, Ctx("procedure", mixed), ""},
      {"first position publishable", &fsm::DocumentRefGPZItemPublishableEISPublished, Ctx("procedure", public_only),
       "Документ должен быть опубликован в ЕИС"},
      {"no position", &fsm::DocumentRefGPZItemPublishableEISPublished, Ctx("procedure", unlinked), "FAILED"},
      {"lot under the second name", &fsm::DocumentLotRefGPZItemPublishableEIS, Ctx("procedure_lot", lot), ""},
      {"lot check on a procedure", &fsm::DocumentLotRefGPZItemPublishableEIS, Ctx("procedure", mixed), "Это не лот"},
      {"event container owner publishable", &fsm::DocContainerEvntRefGPZItemPublishableEIS, event("doc_container", 901),
       ""},
      {"event container owner unlinked", &fsm::DocContainerEvntRefGPZItemPublishableEIS, event("doc_container", 902),
       "FAILED"},
      {"event container owner unlinked, not", &fsm::DocContainerEvntRefGPZItemNotPublishableEIS,
       event("doc_container", 902), ""},
      {"unreadable container has no owner", &fsm::DocContainerEvntRefGPZItemPublishableEIS, event("doc_container", 999),
       "FAILED"},
      {"unreadable container, not", &fsm::DocContainerEvntRefGPZItemNotPublishableEIS, event("doc_container", 999), ""},
      {"event on a lot", &fsm::DocContainerEvntRefGPZItemPublishableEIS, event("procedure_lot", lot),
       "Это не контейнер документов"},
      {"task container owner", &fsm::DocContainerRefGPZItemPublishableEIS, Ctx("doc_container", 901), ""},
      {"task on a procedure", &fsm::DocContainerRefGPZItemPublishableEIS, Ctx("procedure", mixed),
       "Это не контейнер документов"},
  });
}

}  // namespace
