/*
 * Writes routes straight into the database and reads them back through the runtime's RPC methods,
 * comparing what is returned, what is left out and what is refused. The fixture's helpers insert
 * the rows, and the calls go through a typed stub over the inherited connection. The tests use
 * organisation numbers of their own, 31 to 36, so that rows written by one do not turn up in the
 * lists of another. One test covers a single route, one the settings of its stages, and one the
 * list offered for a kind of document.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "services/approval_start_fixture.h"
#include "support/matchers.h"

namespace {

using approvaltest::E;
using approvaltest::S;
using approvaltest::StageSpec;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsErrorMatching;
using testsupport::IsOk;
namespace ao = services::approval_object;
namespace rl = services::approval::approval::lib;

class ApprovalStartReaders : public approvaltest::ApprovalStartTest {
 protected:
  lib::rpc::client::Stub<ao::api::Api> Stub() const { return lib::rpc::client::Stub<ao::api::Api>(rpc_); }
  // The organisation travels inside the user, so it is set over the one Person gives. With od left
  // empty, the routes are listed without applying their document filters.
  base::Result<std::map<std::string, std::uint64_t>> List(const std::string& kind, std::uint64_t org,
                                                          std::optional<lib::procedure::ApprovalEntity> od = {}) {
    ao::ApprovalObjectParams p;
    p.Object = kind;
    p.User = approvaltest::Person(approvaltest::kDecider);
    p.User.OrganizationID = org;
    p.ObjectData = std::move(od);
    return Stub().Call<ao::api::ListRoutes>(p);
  }
};

TEST_F(ApprovalStartReaders, RouteByIdOnlyActiveOfTheOrganisation) {
  const std::uint32_t route = NewRoute({{.guid = "a", .targets = {E}}}, {"a"}, 31);
  // The conditions are written as raw JSON, so the checks below cover decoding into the typed
  // answer, including the nested Context value.
  Sql("UPDATE approval.routes SET route_conditions = $2 WHERE id = $1",
      db::Args(route, R"([{"ID":"c1","Name":"Условие","Context":{"k":1}}])"));
  auto got = Stub().Call<ao::api::GetRouteByID>(rl::GetRouteParams{.ID = route, .OrganizationID = 31});
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->ID, std::to_string(route));
  EXPECT_EQ(got->OrganizationID, 31u);
  ASSERT_EQ(got->Conditions.size(), 1u);
  EXPECT_EQ(got->Conditions[0].Name, "Условие");
  EXPECT_EQ(got->Conditions[0].Context["k"], 1);

  const std::uint32_t inactive = NewRoute({}, {}, 31, R"(["demand"])", "{}", 0);
  // The three cases are a real route asked for by another organisation, a switched-off route in
  // the right organisation, and an id that does not exist. All of them must give the same kind of
  // error.
  for (const auto& [id, org] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{{route, 32}, {inactive, 31}, {999'999, 31}}) {
    SCOPED_TRACE(id);
    EXPECT_THAT(Stub().Call<ao::api::GetRouteByID>(rl::GetRouteParams{.ID = id, .OrganizationID = org}),
                IsErrorMatching(testing::StartsWith("Db GetRouteByID error , ")));
  }
  // Zero or oversized ids never reach the tables.
  for (const auto& bad :
       {rl::GetRouteParams{.ID = 0, .OrganizationID = 31}, rl::GetRouteParams{.ID = route, .OrganizationID = 0},
        rl::GetRouteParams{.ID = std::uint64_t{1} << 40, .OrganizationID = 31}})
    EXPECT_THAT(Stub().Call<ao::api::GetRouteByID>(bad), IsErrorCode(base::Code::kInvalid));
}

TEST_F(ApprovalStartReaders, StepSettingsMarkCommissionsParallel) {
  // The stages are written in the order b, a, c, but a is expected first in the answer, so callers
  // get an order that differs from the order of writing. Of the three entity types, just
  // ev_commission is marked parallel.
  const std::uint32_t route = NewRoute({{.guid = "b", .entity = "ev_commission", .targets = {E}},
                                        {.guid = "a", .entity = "ev_not_defined", .targets = {"b"}},
                                        {.guid = "c", .entity = "ev_role", .targets = {E}}},
                                       {"a"}, 33);
  auto steps = Stub().Call<ao::api::GetRouteStepSettings>(rl::GetRouteParams{.ID = route, .OrganizationID = 33});
  ASSERT_THAT(steps, IsOk());
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].Guid, G("a"));
  EXPECT_EQ((*steps)[0].StepName, "stage a");
  EXPECT_EQ((*steps)[0].Type, "ev_not_defined");
  EXPECT_FALSE((*steps)[0].Parallel);
  EXPECT_TRUE((*steps)[1].Parallel);
  EXPECT_FALSE((*steps)[2].Parallel);
  EXPECT_TRUE((*steps)[1].UserIds.empty());
  // Another organisation gets an empty list here and not an error, unlike GetRouteByID, which
  // fails for the same mismatch.
  auto foreign = Stub().Call<ao::api::GetRouteStepSettings>(rl::GetRouteParams{.ID = route, .OrganizationID = 34});
  ASSERT_THAT(foreign, IsOk());
  EXPECT_TRUE(foreign->empty());
}

TEST_F(ApprovalStartReaders, ListRoutesOfTheKindAndOrganisation) {
  // The rows differ in one respect at a time: urgent, switched off, another kind, another
  // organisation, a template filter, and settings cut off in the middle of the JSON. The names
  // must differ too, since the result is a map keyed by label.
  NewRoute({}, {}, 35, R"(["demand"])", "{}", 1, false, "Обычный");
  NewRoute({}, {}, 35, R"(["demand"])", "{}", 1, true, "Срочный");
  NewRoute({}, {}, 35, R"(["demand"])", "{}", 0, false, "Выключенный");
  NewRoute({}, {}, 35, R"(["contract"])", "{}", 1, false, "Договорной");
  NewRoute({}, {}, 36, R"(["demand"])", "{}", 1, false, "Чужой");
  NewRoute({}, {}, 35, R"(["demand"])", R"({"demand_templates":[5]})", 1, false, "Шаблон 5");
  NewRoute({}, {}, 35, R"(["demand"])", R"({"demand_templates":)", 1, false, "Нечитаемый");
  auto all = List("demand", 35);
  ASSERT_THAT(all, IsOk());
  std::vector<std::string> labels;
  for (const auto& [label, id] : *all) labels.push_back(label);
  // The urgent route gets a suffix on its label. Without a document the template filter is not
  // applied, so the route for template 5 is listed as well.
  EXPECT_THAT(labels, testing::UnorderedElementsAre("Обычный", "Срочный (СРОЧНО)", "Шаблон 5", "Нечитаемый"));
  // With the document, its filter decides; settings that do not decode stay listed.
  lib::procedure::ApprovalEntity doc;
  // Template 6 matches nothing. Routes whose settings are an empty object drop out too, because
  // they name no template that could admit the document.
  doc.TemplateId = 6;
  auto filtered = List("demand", 35, doc);
  ASSERT_THAT(filtered, IsOk());
  labels.clear();
  for (const auto& [label, id] : *filtered) labels.push_back(label);
  EXPECT_THAT(labels, testing::UnorderedElementsAre("Нечитаемый"));
  doc.TemplateId = 5;
  auto matching = List("demand", 35, doc);
  ASSERT_THAT(matching, IsOk());
  EXPECT_TRUE(matching->contains("Шаблон 5"));
  // Organisation 0 is refused with an error, so a caller can tell it from an organisation that has
  // no routes.
  EXPECT_THAT(List("demand", 0), IsErrorMatching(testing::StartsWith("Db RouteList error , ")));
}

}  // namespace
