// A container's approval as the approval runtime hands it over: started, declined and
// withdrawn through "approval-object.Approve", read back through the container store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "components/procedure/documents/documents.h"
#include "services/approval_object_fixture.h"
#include "support/matchers.h"

namespace documents_approval_test {
namespace {

namespace dc = components::procedure::documents;
using approvaltest::E;
using approvaltest::FixtureLink;
using approvaltest::S;
using testsupport::IsOk;

class ContainerApprovalTest : public approvaltest::ApprovalObjectTest {
 protected:
  // A container on a procedure whose reader holds the view right while approving.
  static std::uint64_t Container(std::uint64_t procedure) {
    const auto object = Value("SELECT objects.get_object_id('procedure', $1, true, 0)", db::Args(procedure));
    return std::stoull(Value(
        "INSERT INTO document_containers.documents (object_id, title, rights) VALUES ($1, 'c',"
        " jsonb_build_object('8', jsonb_build_array('right_doc_container_approval_view:approving'))) RETURNING id",
        db::Args(object)));
  }

  // The container's effective state and whether users 7 (a workflow member) and 8 (holding
  // the "approving" entry) may view its approval sheet.
  std::string Read(std::uint64_t id) {
    dc::Store store(Pool(), std::nullopt);
    std::string out;
    for (std::uint64_t user : {approvaltest::kDecider, approvaltest::kOtherUser}) {
      auto c = store.GetContainer(id, approvaltest::Person(user));
      EXPECT_THAT(c, IsOk());
      if (!c) return "<error>";
      if (out.empty()) out = "[" + c->ApprovalState + "]";
      out += c->HasAccess(dc::kRightApprovalView) ? " view" : " -";
    }
    return out;
  }

  // The runtime's hand-over after a start.
  void Started(std::uint64_t approval) { approvaltest::ao::Server({.pool = Pool()}).UpdateObjects(approval); }
};

TEST_F(ContainerApprovalTest, DecisionsMoveTheStateTheContainerReads) {
  const std::vector<FixtureLink> links = {{S, "a"}, {S, "b"}, {"a", E}, {"b", E}};
  const auto declined = Container(61);
  EXPECT_EQ(Read(declined), "[] - -");
  Started(NewApproval("doc_container", declined, links, {"a", "b"}));
  EXPECT_EQ(Read(declined), "[approving] view view");
  ASSERT_THAT(Decide("doc_container", declined, "b", "approval-fail"), IsOk());
  EXPECT_EQ(Read(declined), "[declined] - -");

  const auto withdrawn = Container(62);
  Started(NewApproval("doc_container", withdrawn, links, {"a", "b"}));
  EXPECT_EQ(Read(withdrawn), "[approving] view view");
  ASSERT_THAT(Decide("doc_container", withdrawn, "", "approval-withdraw"), IsOk());
  EXPECT_EQ(Read(withdrawn), "[] - -");
}

}  // namespace
}  // namespace documents_approval_test
