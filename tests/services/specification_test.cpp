// The specification service's listing over loopback: a document's undeleted lines in order
// with exact quantities and prices, where a position's lines came from, and nothing of
// another organisation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "services/specification/client.h"
#include "services/specification/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"

namespace specification_test {
namespace {

namespace sp = services::specification;
using testsupport::IsErrorCode;
using testsupport::IsOk;

constexpr std::uint64_t kOrg = 4500;
constexpr std::uint64_t kDemand = 4510;
constexpr std::uint64_t kPosition = 4520;

lib::auth::User Person(std::uint64_t org) {
  lib::auth::User u;
  u.UserID = 45;
  u.OrganizationID = org;
  return u;
}

class SpecificationTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    sp::Handles h{.pool = Pool(), .list_limit = 3};
    ASSERT_TRUE(services_.Serve("specification", [h](lib::rpc::Listener& l) { sp::InitServer(h, l, {}); }));
    client_ = std::make_unique<sp::Client>(services_.Rpc("specification"));
  }
  void TearDown() override {
    client_.reset();
    services_.Stop();
  }

  static std::uint64_t Line(const std::string& entity, std::uint64_t owner, const std::string& label,
                            const std::string& quantity, bool deleted = false) {
    return std::stoull(Value(
        "INSERT INTO specification.items (object, stock_list_label, okei_id, okei_meta, okdp_id, okdp_meta, quantity,"
        " price_vat, cost_vat, nds, date_purchase_start, deleted)"
        " VALUES (specification.get_working_object($1, $2, $3), $4, 796, '{\"name\": \"шт\", \"code\": \"796\"}',"
        " '{17}', '{\"i\": [{\"code\": \"17.12\", \"name\": \"Бумага\"}]}', $5::numeric, 10.10, 0.01, 20,"
        " '2026-03-01', $6) RETURNING item_id",
        db::Args(entity, owner, kOrg, label, quantity, deleted)));
  }

  testsupport::Loopback services_;
  std::unique_ptr<sp::Client> client_;
};

TEST_F(SpecificationTest, ListsTheUndeletedLinesInOrderWithExactFigures) {
  const auto first = Line("demand", kDemand, "Бумага А4", "12.5");
  Line("demand", kDemand, "Удалённая", "1", true);
  const auto second = Line("demand", kDemand, "Скрепки", "0.000001");
  auto lines = client_->SpecList(Person(kOrg), "demand", kDemand);
  ASSERT_THAT(lines, IsOk());
  ASSERT_EQ(lines->size(), 2u);
  const auto& a = (*lines)[0];
  EXPECT_EQ(a.ID, first);
  EXPECT_EQ(a.StockListLabel, "Бумага А4");
  EXPECT_EQ(a.Quantity.Text(), "12.5");
  EXPECT_EQ(a.OKEI, "шт");
  EXPECT_EQ(a.OKEICode, "796");
  EXPECT_EQ(a.OKDP, "Бумага");
  EXPECT_EQ(a.OKDPCode, "17.12");
  EXPECT_EQ(a.PriceVat.Text(), "10.1");
  EXPECT_EQ(a.CostVat.Text(), "0.01");
  EXPECT_EQ(a.VAT, "20");
  EXPECT_EQ(a.DatePurchaseStart, "01.03.2026");
  EXPECT_EQ(a.SrcItems, "[]");
  EXPECT_EQ(a.SrcObjects, "[]");
  EXPECT_EQ((*lines)[1].ID, second);
  EXPECT_EQ((*lines)[1].Quantity.Text(), "0.000001");
}

TEST_F(SpecificationTest, APositionLineNamesTheLinesAndDemandsItCameFrom) {
  const auto source = Line("demand", kDemand, "Бумага А4", "12.5");
  const auto target = Line("gpz", kPosition, "Бумага А4", "5");
  Sql("INSERT INTO specification.distribution (left_object_id, left_id, right_object_id, right_id, quantity)"
      " VALUES (specification.get_working_object('demand', $1, $3), $2,"
      " specification.get_working_object('gpz', $4, $3), $5, 5)",
      db::Args(kDemand, source, kOrg, kPosition, target));
  auto lines = client_->SpecList(Person(kOrg), "gpz", kPosition);
  ASSERT_THAT(lines, IsOk());
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0].SrcItems, "[" + std::to_string(source) + "]");
  EXPECT_EQ((*lines)[0].SrcObjects, "[" + std::to_string(kDemand) + "]");
}

TEST_F(SpecificationTest, AnotherOrganisationSeesNoLinesAndTooManyAreRefused) {
  Line("demand", kDemand, "Бумага А4", "1");
  auto foreign = client_->SpecList(Person(kOrg + 1), "demand", kDemand);
  ASSERT_THAT(foreign, IsOk());
  EXPECT_TRUE(foreign->empty());
  EXPECT_THAT(client_->SpecList(Person(kOrg), "demand", 0), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(client_->SpecList(Person(0), "demand", kDemand), IsErrorCode(base::Code::kInvalid));
  // The suite's limit is three lines: a fourth makes the answer a refusal, never a cut list.
  for (int i = 0; i < 3; ++i) Line("demand", kDemand, "Ещё", "1");
  EXPECT_THAT(client_->SpecList(Person(kOrg), "demand", kDemand),
              testsupport::IsErrorMatching(::testing::HasSubstr("more than 3 specification lines")));
}

}  // namespace
}  // namespace specification_test
