// Routes written straight into the route tables, started through the runtime over loopback.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/rpc/client.h"
#include "services/approval_object/api.h"
#include "services/approval_object_fixture.h"

namespace approvaltest {

// Users of organisation 1 with stored names, and one of organisation 2.
constexpr std::uint64_t kMember1 = 7;
// These ids must match the users SetUp inserts, or the stages that refer to them would have no
// stored name to show.
constexpr std::uint64_t kMember2 = 9;
constexpr std::uint64_t kMember3 = 4;
// Its row in SetUp sits in subdivision 8 of organisation 2, so the user exists but lies outside
// organisation 1.
constexpr std::uint64_t kForeignUser = 600;

// A stage of a fixture route.
struct StageSpec {
  std::string guid;  // without the test's tag
  // Written to the stage and to each of its participant rows alike.
  std::string entity = "ev_user";
  std::vector<std::uint64_t> participants = {kDecider};
  std::vector<std::string> targets;  // without tags, except the two blocks
  // The inner braces become a JSON array, because their elements are plain strings and not key and
  // value pairs.
  nlohmann::json meta = {{"decisions", {"approval-next", "approval-fail"}}};
  // Stored as the stage's deadline.
  std::uint64_t days = 1;
};

class ApprovalStartTest : public ApprovalObjectTest {
 protected:
  void SetUp() override {
    ApprovalObjectTest::SetUp();
    // A fatal failure or skip in the base SetUp only leaves that function, so without this return
    // the inserts below would run on a setup that is not ready.
    if (HasFatalFailure() || IsSkipped()) return;
    static std::atomic<int> next{1};
    // The counter gives each test in the process its own prefix, such as r1- and then r2-, so
    // equal stage names in different tests don't collide.
    tag_ = "r" + std::to_string(next++) + "-";
    // Subdivisions go in before the users that refer to them. Rows left by an earlier test are
    // kept as they are.
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
        " VALUES (7, 1, 'Отдел', '7'), (8, 2, 'Чужой', '8') ON CONFLICT DO NOTHING");
    Sql("INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login, user_firstname,"
        " user_middlename, user_lastname) VALUES (7, 1, 7, 'u7', 'Иван', 'Сергеевич', 'Петров'),"
        " (9, 1, 7, 'u9', 'Анна', 'Ильинична', 'Смирнова'), (4, 1, 7, 'u4', 'Олег', 'Юрьевич', 'Котов'),"
        " (600, 2, 8, 'u600', 'Чужой', 'Пользователь', 'Иной') ON CONFLICT DO NOTHING");
    rpc_ = services_.Rpc("approval-object");
  }

  // The two blocks and an empty name pass through untagged, so "A" may become "r3-A" while an
  // empty target still means an arrow to nowhere.
  std::string G(const std::string& name) const { return name == S || name == E || name.empty() ? name : tag_ + name; }

  // A route of the organisation for the kinds; its id.
  std::uint32_t NewRoute(const std::vector<StageSpec>& stages, const std::vector<std::string>& first,
                         std::uint64_t org = 1, const std::string& kinds = R"(["demand","gpz","contract"])",
                         const std::string& settings = "{}", int active = 1, bool urgent = false,
                         const std::string& name = "Маршрут") {
    const std::string id = Value(
        "INSERT INTO approval.routes (organization_id, name, active, urgent, object_list_json, object_settings_json)"
        " VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
        db::Args(org, name, active, urgent, kinds, settings));
    EXPECT_NE(id, "<none>");
    // The route row has to exist first, since arrows and stages are stored under its id.
    for (const auto& f : first) Arrow(id, S, f);
    for (const StageSpec& s : stages) {
      // The trailing blank added to the guid here, and the two Arrow adds to a target, make the
      // service cope with padded values: guids that are compared without trimming would not match.
      Sql("INSERT INTO approval.route_stages (guid, routes_id, name, deadline, entity, meta_info)"
          " VALUES ($1 || ' ', $2, $3, $4, $5, $6)",
          db::Args(G(s.guid), id, "stage " + s.guid, s.days, s.entity, s.meta.dump()));
      for (std::uint64_t u : s.participants)
        Sql("INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES ($1, $2, $3)",
            db::Args(G(s.guid), u, s.entity));
      // Names are passed without the tag because Arrow adds it to both ends.
      for (const auto& t : s.targets) Arrow(id, s.guid, t);
    }
    return static_cast<std::uint32_t>(std::stoul(id));
  }
  // The column "in" is quoted because IN is a reserved word in SQL.
  void Arrow(const std::string& route, const std::string& out, const std::string& in) {
    Sql("INSERT INTO approval.connections (out, \"in\", route_id, type) VALUES ($1, $2 || '  ', $3, 'success')",
        db::Args(G(out), G(in), route));
  }

  ao::ApprovalObjectParams StartParams(const std::string& object, std::uint64_t doc, const std::string& route,
                                       const std::string& ss = "") {
    ao::ApprovalObjectParams p;
    p.Object = object;
    p.Id = doc;
    p.Action = "approval-start";
    p.Route_id = route;
    p.Comment = "на согласование";
    p.User = Person(kDecider, kDeciderSubdivision);
    // Without settings the field keeps its default, instead of holding one empty entry.
    if (!ss.empty()) p.StageSettings = {ss};
    return p;
  }
  base::Result<ao::ApprovalResponse> StartApproval(const std::string& object, std::uint64_t doc, std::uint32_t route,
                                                   const std::string& ss = "") {
    return client_->Approve(StartParams(object, doc, std::to_string(route), ss));
  }

  // The document's running approval; 0 for none.
  static std::uint64_t Running(const std::string& object, std::uint64_t doc) {
    const std::string id =
        Value("SELECT id FROM approval.approvals WHERE object = $1 AND object_id = $2 AND finished = 0",
              db::Args(object, doc));
    return id == "<none>" ? 0 : std::stoull(id);
  }
  static std::string Count(const std::string& sql, const db::Params& params = {}) { return Value(sql, params); }

  // The approval's workflow as sorted "guid>target@user" with the tag cut.
  std::string Workflow(std::uint64_t id) const {
    // The "C" collation sorts by bytes whatever the locale of the database, so expected strings
    // can be written out by hand.
    std::string s = Value(
        "SELECT coalesce(string_agg(btrim(guid) || '>' || btrim(target) || '@' || object_id, ' '"
        " ORDER BY btrim(guid) COLLATE \"C\", btrim(target) COLLATE \"C\", object_id), '')"
        " FROM approval.approval_workflow WHERE approval_id = $1",
        db::Args(id));
    // Both ends of an arrow carry the tag, so it is cut until none is left: "r3-A>r3-B@7" becomes
    // "A>B@7".
    for (auto at = s.find(tag_); at != std::string::npos; at = s.find(tag_)) s.erase(at, tag_.size());
    return s;
  }

  std::shared_ptr<lib::rpc::client::Client> rpc_;
  std::string tag_;
};

}  // namespace approvaltest
