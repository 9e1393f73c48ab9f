// The references service over loopback on the real link tables: which asking document a
// request names, the lists and numbers of the linked documents with their page addresses,
// and that a document of another organisation is not answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/crypto/url/url.h"
#include "services/references/client.h"
#include "services/references/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"

namespace references_test {
namespace {

namespace rf = services::references;
using testsupport::IsErrorCode;
using testsupport::IsOk;

constexpr std::uint64_t kOrg = 4400;
constexpr std::uint64_t kOtherOrg = 4401;

lib::auth::User Person(std::uint64_t org) {
  lib::auth::User u;
  u.UserID = org + 10;
  u.OrganizationID = org;
  return u;
}

// Numbers of a list, in order.
std::vector<std::string> Numbers(const std::vector<rf::request::Entity>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.Number);
  return out;
}

class ReferencesTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ids_ = *lib::crypto::url::Scrambler::New("references-test-key");
    rf::Handles h{.pool = Pool(), .ids = *ids_};
    ASSERT_TRUE(services_.Serve("references", [h](lib::rpc::Listener& l) { rf::InitServer(h, l, {}); }));
    client_ = std::make_unique<rf::Client>(services_.Rpc("references"));

    // One plan position "12/7" made from demand "Д-1", put into procedure "П-1" and its lot; a
    // second demand of the position; a procedure of another organisation.
    position_ =
        Id("INSERT INTO gpz.gpz_items (gpz_id, organization_id, pos_number, meta_info)"
           " VALUES (1, $1, 0, '{\"gpz_number\": \"12\", \"gpz_pos_number\": 7}') RETURNING id",
           db::Args(kOrg));
    demand_ = Id("INSERT INTO demand.items (organization_id, meta_info) VALUES ($1, '{\"n\": \"Д-1\"}') RETURNING id",
                 db::Args(kOrg));
    second_ = Id("INSERT INTO demand.items (organization_id, meta_info) VALUES ($1, '{\"n\": \"Д-2\"}') RETURNING id",
                 db::Args(kOrg));
    procedure_ = Id("INSERT INTO procedure_1.procedures (organization_id, number) VALUES ($1, 'П-1') RETURNING id",
                    db::Args(kOrg));
    lot_ = Id("INSERT INTO procedure_1.lots (procedure_id) VALUES ($1) RETURNING id", db::Args(procedure_));
    foreign_ = Id("INSERT INTO procedure_1.procedures (organization_id, number) VALUES ($1, 'Ч-1') RETURNING id",
                  db::Args(kOtherOrg));
    Sql("INSERT INTO refs.\"demand_item/gpz_item\" (left_id, right_id) VALUES ($1, $3), ($2, $3)",
        db::Args(demand_, second_, position_));
    Sql("INSERT INTO refs.\"gpz_item/procedure\" (left_id, right_id) VALUES ($1, $2)", db::Args(position_, procedure_));
    Sql("INSERT INTO refs.\"gpz_item/procedure_lot\" (left_id, right_id) VALUES ($1, $2)", db::Args(position_, lot_));
  }
  void TearDown() override {
    client_.reset();
    services_.Stop();
  }

  static std::uint64_t Id(const std::string& sql, const db::Params& params) { return std::stoull(Value(sql, params)); }

  base::Result<rf::request::GetRefsResponse> Get(rf::request::GetRefsRequest p) const {
    return lib::rpc::client::Stub<rf::api::Api>(services_.Rpc("references")).Call<rf::api::Get>(p);
  }

  std::optional<lib::crypto::url::Scrambler> ids_;
  testsupport::Loopback services_;
  std::unique_ptr<rf::Client> client_;
  std::uint64_t position_ = 0, demand_ = 0, second_ = 0, procedure_ = 0, lot_ = 0, foreign_ = 0;
};

TEST_F(ReferencesTest, TheFirstIdInTheFixedOrderNamesTheAskingDocument) {
  const auto user = Person(kOrg);
  struct Case {
    const char* name;
    rf::request::GetRefsRequest request;
    std::vector<std::string> positions, procedures, demands;
  };
  // Each asking document lists the others, never itself; a lot is put into no list.
  const Case cases[] = {
      {"procedure before contract", {.ProcedureId = procedure_, .ContractId = 999, .User = user}, {"12/7"}, {}, {}},
      {"procedure_lot_id is a procedure", {.ProcId2 = procedure_, .User = user}, {"12/7"}, {}, {}},
      {"procedure_lot_id before lot_id", {.LotId = lot_, .ProcId2 = procedure_, .User = user}, {"12/7"}, {}, {}},
      {"a lot alone", {.LotId = lot_, .User = user}, {"12/7"}, {}, {}},
      {"position before demand",
       {.GpzItemId = position_, .DemandId = demand_, .User = user},
       {},
       {"П-1"},
       {"Д-1", "Д-2"}},
      {"a demand alone", {.DemandId = demand_, .User = user}, {"12/7"}, {}, {}},
  };
  for (const auto& c : cases) {
    auto got = Get(c.request);
    ASSERT_THAT(got, IsOk()) << c.name;
    EXPECT_EQ(Numbers(got->GpzItems), c.positions) << c.name;
    EXPECT_EQ(Numbers(got->Procedures), c.procedures) << c.name;
    EXPECT_EQ(Numbers(got->Demands), c.demands) << c.name;
    EXPECT_TRUE(got->Contracts.empty()) << c.name;
  }
}

TEST_F(ReferencesTest, EntriesCarryTheirIdAndPageWithoutClosingSlash) {
  auto got = client_->GetDemandRefs(Person(kOrg), demand_);
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->GpzItems.size(), 1u);
  EXPECT_EQ(got->GpzItems[0].ID, position_);
  EXPECT_EQ(got->GpzItems[0].Number, "12/7");
  EXPECT_EQ(got->GpzItems[0].Url, "/gpz/edit_item/" + ids_->EncryptURLUint(position_));

  auto back = client_->GetGpzRefs(Person(kOrg), position_);
  ASSERT_THAT(back, IsOk());
  ASSERT_EQ(back->Procedures.size(), 1u);
  EXPECT_EQ(back->Procedures[0].Url, "/procedure/view/" + ids_->EncryptURLUint(procedure_));
  ASSERT_EQ(back->Demands.size(), 2u);
  EXPECT_EQ(back->Demands[1].Url, "/demand_item/view/" + ids_->EncryptURLUint(second_));
}

TEST_F(ReferencesTest, AContractListsItsProcedureAndThePositionsOfIt) {
  const auto contract =
      Id("INSERT INTO contracts.contracts (organization_id, meta_info)"
         " VALUES ($1, '{\"form_values\": {\"contract_number\": {\"v\": \"К-1\"}}}') RETURNING contracts_id",
         db::Args(kOrg));
  Sql("INSERT INTO refs.\"procedure/contract\" (left_id, right_id) VALUES ($1, $2)", db::Args(procedure_, contract));
  auto got = client_->GetContractRefs(Person(kOrg), contract);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(Numbers(got->Procedures), std::vector<std::string>{"П-1"});
  EXPECT_EQ(Numbers(got->GpzItems), std::vector<std::string>{"12/7"});
  auto back = client_->GetProcedureRefs(Person(kOrg), procedure_);
  ASSERT_THAT(back, IsOk());
  ASSERT_EQ(back->Contracts.size(), 1u);
  EXPECT_EQ(back->Contracts[0].Number, "К-1");
  EXPECT_EQ(back->Contracts[0].Url, "/contract/view/" + ids_->EncryptURLUint(contract));
  EXPECT_THAT(client_->GetContractRefs(Person(kOtherOrg), contract), IsErrorCode(base::Code::kNotFound));
  Sql("UPDATE contracts.contracts SET is_deleted = true WHERE contracts_id = $1", db::Args(contract));
  EXPECT_THAT(client_->GetContractRefs(Person(kOrg), contract), IsErrorCode(base::Code::kNotFound));
}

TEST_F(ReferencesTest, OnlyTheUsersOrganisationsDocumentsAreAnswered) {
  const auto stranger = Person(kOtherOrg);
  EXPECT_THAT(client_->GetDemandRefs(stranger, demand_), IsErrorCode(base::Code::kNotFound));
  EXPECT_THAT(client_->GetGpzRefs(stranger, position_), IsErrorCode(base::Code::kNotFound));
  EXPECT_THAT(client_->GetLotRefs(stranger, lot_), IsErrorCode(base::Code::kNotFound));
  EXPECT_THAT(client_->GetProcedureRefs(stranger, procedure_), IsErrorCode(base::Code::kNotFound));
  // The stranger's own procedure is answered for him, and a user without an organisation gets nothing.
  EXPECT_THAT(client_->GetProcedureRefs(stranger, foreign_), IsOk());
  EXPECT_THAT(client_->GetProcedureRefs(lib::auth::User{.UserID = 5}, procedure_), IsErrorCode(base::Code::kNotFound));
  // A contract that does not exist is not found.
  EXPECT_THAT(client_->GetContractRefs(Person(kOrg), 1), IsErrorCode(base::Code::kNotFound));
  // A document that does not exist reads as one of another organisation.
  EXPECT_THAT(client_->GetDemandRefs(Person(kOrg), demand_ + 1000), IsErrorCode(base::Code::kNotFound));
}

TEST_F(ReferencesTest, ARequestNamingNoDocumentIsRefused) {
  EXPECT_THAT(Get({.User = Person(kOrg)}), IsErrorCode(base::Code::kInvalid));
  nlohmann::json answer;
  EXPECT_THAT(testsupport::CallJson(*services_.Rpc("references"), "Refs.Get", {{"contract_id", 0}}, &answer),
              IsErrorCode(base::Code::kInvalid));
}

}  // namespace
}  // namespace references_test
