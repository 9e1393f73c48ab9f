// The guards of the container and reference families on real rows, through the readers that
// start-up hands them: the container store and the references service on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "components/fsm_conditions/conditions.h"
#include "lib/crypto/url/url.h"
#include "middleware/deps/readers.h"
#include "services/references/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"

namespace guard_readers_test {
namespace {

namespace fsm = components::fsm_conditions;
using testsupport::IsError;
using testsupport::IsOk;

constexpr std::uint64_t kOrg = 5300;

class GuardReadersTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A fatal assertion returns only from its own function, so a failed or skipped base SetUp has
    // to be noticed here before the pool is used.
    if (HasFatalFailure() || IsSkipped()) return;
    auto ids = lib::crypto::url::Scrambler::New("guard-readers-key");
    ASSERT_TRUE(ids);
    services::references::Handles h{.pool = Pool(), .ids = *ids};
    ASSERT_TRUE(
        services_.Serve("references", [h](lib::rpc::Listener& l) { services::references::InitServer(h, l, {}); }));
    auto store = std::make_shared<const components::procedure::documents::Store>(Pool());
    auto refs = std::make_shared<const services::references::Client>(services_.Rpc("references"));
    // The optional stays empty until the store and the client exist, then all readers are filled
    // in at once.
    deps_.emplace(fsm::Deps{.pool = Pool(),
                            .fulfilment_refs = middleware::deps::FulfilmentRefs(refs),
                            .get_container = middleware::deps::ContainerReader(store),
                            .get_top_parent_id = middleware::deps::TopParents(store)});
    user_.UserID = 1;
    user_.OrganizationID = kOrg;
  }
  void TearDown() override { services_.Stop(); }

  // Runs a statement that yields one number, such as an insert with RETURNING id. Text that is not
  // a number makes stoull throw, which fails the test.
  static std::uint64_t Id(const std::string& sql, const db::Params& params = {}) {
    return std::stoull(Value(sql, params));
  }

  // The context points at the fixture's user instead of copying it, so it must not outlive the
  // fixture.
  fsm::Context Event(const std::string& object, std::uint64_t id, const std::string& event, std::uint64_t event_id) {
    fsm::Context c;
    c.Object = object;
    c.ObjectId = id;
    c.EventObject = event;
    c.EventObjectId = event_id;
    c.User = &user_;
    return c;
  }

  // Declared before deps_ and so destroyed after it: the client held there goes before the service
  // it calls.
  testsupport::Loopback services_;
  std::optional<fsm::Deps> deps_;
  lib::auth::User user_;
};

TEST_F(GuardReadersTest, ContainerTypeGuardReadsTheStoredContainer) {
  // Containers refer to an object id, not to procedure number 5 itself, so the pair is translated
  // first.
  const auto object = Id("SELECT objects.get_object_id('procedure', 5, true, 0)");
  const auto container = Id(
      "INSERT INTO document_containers.documents (object_id, type_id) VALUES ($1, 7) RETURNING id", db::Args(object));
  // The condition takes a list of types: passing {7} stores the array [7].
  auto on = [&](std::uint64_t id, nlohmann::json types) {
    fsm::Context c = Event("procedure", 5, "doc_container", id);
    c.ConditionContext = {{"container_type", std::move(types)}};
    return c;
  };
  // The stored type is 7, so [7] passes and [8] is refused with FAILED. An id with no row gives a
  // different message, so a failed lookup cannot be taken for a refusal.
  EXPECT_THAT(fsm::ContainerTypeIsAny(*deps_, on(container, {7})), IsOk());
  EXPECT_THAT(fsm::ContainerTypeIsAny(*deps_, on(container, {8})), IsError("FAILED"));
  EXPECT_THAT(fsm::ContainerTypeIsAny(*deps_, on(container + 1000, {7})),
              IsError("Не могу получить контейнер " + std::to_string(container + 1000)));
  const auto lot = Id("INSERT INTO procedure_1.lots (procedure_id) VALUES (5) RETURNING id");
  const auto lot_object = Id("SELECT objects.get_object_id('procedure_lot', $1, true, 0)", db::Args(lot));
  const auto of_lot =
      Id("INSERT INTO document_containers.documents (object_id) VALUES ($1) RETURNING id", db::Args(lot_object));
  // The container hangs on a lot, and the lot on procedure 5. The reader has to climb past the
  // lot, so the answer is the procedure and its number, not the lot's.
  auto top = deps_->get_top_parent_id(of_lot);
  ASSERT_THAT(top, IsOk());
  EXPECT_EQ(top->ID, 5u);
  EXPECT_EQ(top->Object, "procedure");
}

TEST_F(GuardReadersTest, ScheduleStepGuardAsksTheReferencesService) {
  const auto contract =
      Id("INSERT INTO contracts.contracts (organization_id) VALUES ($1) RETURNING contracts_id", db::Args(kOrg));
  // The document and both shipments belong to one contract, and the document refers to that
  // contract. The last insert ties it to the first shipment only, so that single row decides
  // between the two outcomes below.
  const auto doc = Id("INSERT INTO contracts.cl_docs (contracts_id) VALUES ($1) RETURNING id", db::Args(contract));
  const auto linked = Id("INSERT INTO contracts.shipments (contracts_id) VALUES ($1) RETURNING id", db::Args(contract));
  const auto other = Id("INSERT INTO contracts.shipments (contracts_id) VALUES ($1) RETURNING id", db::Args(contract));
  Sql("INSERT INTO contracts.cl_docs_references (cl_docs_id, contracts_id) VALUES ($1, $2)", db::Args(doc, contract));
  Sql("INSERT INTO contracts.cl_docs_references_shipments (cl_docs_id, shipments_id) VALUES ($1, $2)",
      db::Args(doc, linked));
  EXPECT_THAT(
      fsm::EventObjRefsContractPSIsObjTask(*deps_, Event("contract_shipments", linked, "contract_fulfilment", doc)),
      IsOk());
  EXPECT_THAT(
      fsm::EventObjRefsContractPSIsObjTask(*deps_, Event("contract_shipments", other, "contract_fulfilment", doc)),
      IsError("FAILED"));
}

}  // namespace
}  // namespace guard_readers_test
