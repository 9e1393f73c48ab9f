// The route designer's service on a loopback port over a scratch database, called the way the
// designer page calls it: raw maps under "conditions".
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "services/approval/init/init.h"
#include "support/matchers.h"
#include "support/service.h"

namespace approvaltest {

using nlohmann::json;

class ApprovalSuite : public testsupport::ServiceSuite<> {
 protected:
  ApprovalSuite() : ServiceSuite("approval", &services::approval::init::InitServer) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    static std::atomic<std::uint32_t> next{1};
    const std::uint32_t n = next++;
    org_ = 70000 + n;
    tag_ = "t" + std::to_string(n) + "-";
  }

  // "approval.<method>" with the params as given.
  base::Result<> Do(std::string_view method, const json& params, json* answer = nullptr) {
    return Call("approval." + std::string(method), params, answer);
  }

  // A call that must succeed; its answer.
  json Ok(std::string_view method, const json& params) {
    json answer;
    auto done = Do(method, params, &answer);
    EXPECT_THAT(done, testsupport::IsOk()) << method << " " << params.dump();
    return answer;
  }

  // A route of the test's organisation; its id.
  std::uint32_t NewRoute(const std::string& name = "Маршрут") {
    json answer = Ok("SaveRoute", {{"conditions", {{"id", 0}, {"organization_id", org_}, {"name", name}}}});
    return answer["result"]["Id"].get<std::uint32_t>();
  }

  // A stage guid unique to the test.
  std::string Guid(std::string_view name) const { return tag_ + std::string(name); }

  // Saves a stage of kind "ev_user" with the given users; the stage's guid.
  std::string NewStage(std::uint32_t route, std::string_view name, json users = json::array()) {
    const std::string guid = Guid(name);
    Ok("SaveRouteStep", {{"decisions", json::array({"approval-next"})},
                         {"conditions",
                          {{"data",
                            {{"id", guid},
                             {"routes_id", route},
                             {"name", std::string(name)},
                             {"deadline", 2},
                             {"approval_entity_type", "ev_user"},
                             {"approval_user", std::move(users)}}}}}});
    return guid;
  }

  json Step(const std::string& guid) { return Ok("GetRouteStep", {{"conditions", {{"id", guid}}}}); }

  // The stored participant ids of a stage, in their stored order.
  std::vector<std::uint32_t> Participants(const std::string& guid) {
    std::vector<std::uint32_t> out;
    const json step = Step(guid);
    for (const auto& row : step["entityValues"]) out.push_back(row["Object_id"].get<std::uint32_t>());
    return out;
  }

  json Steps(std::uint32_t route) { return Ok("GetRouteSteps", {{"conditions", {{"id", route}}}}); }

  // The stored arrows of a route as "out>in:type".
  std::vector<std::string> Arrows(std::uint32_t route) {
    std::vector<std::string> out;
    const json steps = Steps(route);
    for (const auto& c : steps["connections"])
      out.push_back(c["Out"].get<std::string>() + ">" + c["In"].get<std::string>() + ":" +
                    c["Type"].get<std::string>());
    return out;
  }

  std::int64_t Count(const std::string& sql, const db::Params& params = {}) { return std::stoll(Value(sql, params)); }

  // An alias the condition catalogue offers for approval stages.
  static std::string KnownAlias() { return components::event_lib::Conditions().ApprovalConditions().at(0).Alias; }

  std::uint32_t org_ = 0;
  std::string tag_;
};

}  // namespace approvaltest
