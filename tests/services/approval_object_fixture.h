// A running approval built straight in the tables, served by the runtime over loopback
// with the calendar beside it.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/business_events/business_events.h"
#include "services/approval_object/client.h"
#include "services/approval_object/server.h"
#include "services/approval_object_model.h"
#include "services/calendar/calendar.h"
#include "services/calendar/client.h"
#include "services/calendar/server.h"
#include "lib/rpc/server.h"
#include "support/service.h"

namespace approvaltest {

namespace ao = services::approval_object;

constexpr std::uint64_t kDecider = 7;
constexpr std::uint64_t kDeciderSubdivision = 70;
constexpr std::uint64_t kOtherUser = 8;
constexpr std::uint64_t kUnitMember = 9;
constexpr std::uint64_t kUnit = 90;

// A link of a fixture route: stage, next stage, and who decides the stage.
struct FixtureLink {
  std::string guid;
  std::string target;
  std::uint64_t days = 1;
  std::string entity = "ev_user";
  std::uint64_t participant = kDecider;
  std::string decisions = R"(["approval-next","approval-fail"])";
};

inline lib::auth::User Person(std::uint64_t id, std::uint64_t subdivision = 0) {
  lib::auth::User u;
  u.UserID = id;
  u.UserFirstname = "Иван";
  u.UserLastname = "Петров";
  u.UserMiddlename = "Сергеевич";
  u.OrganizationID = 1;
  u.SubdivisionID = subdivision;
  u.Rights = {1, 2, 3};
  return u;
}

class ApprovalObjectTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ServeCalendar();
    Start({});
  }

  // The calendar service over a file with no holidays: weekends are the days off.
  void ServeCalendar() {
    // One file per suite process: suites run side by side.
    const auto file =
        std::filesystem::temp_directory_path() / ("approval-calendar-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file) << R"({"Holidays":[],"WorkDays":[]})";
    auto loaded = services::calendar::Calendar::Load(file);
    std::filesystem::remove(file);  // read once at load
    ASSERT_TRUE(loaded) << loaded.error().Text();
    calendar_service_ = std::make_unique<services::calendar::Server>(std::move(*loaded));
    calendar_server_ = std::make_unique<lib::rpc::server::Server>();
    calendar_server_->Register(calendar_service_->Methods());
    ASSERT_TRUE(services_.Serve(
        "calendar", [server = calendar_server_.get()](lib::rpc::Listener& l) { server->Serve(l); },
        [server = calendar_server_.get()] { server->Stop(); }));
    calendar_ = std::make_shared<services::calendar::Client>(services_.Rpc("calendar"));
  }

  // Serves the runtime with the fixture's handles, changed by `change`.
  void Start(const std::function<void(ao::Handles&)>& change) {
    ao::Handles h{.pool = Pool(), .calendar = calendar_, .firer = firer_};
    if (change) change(h);
    ASSERT_TRUE(services_.Serve("approval-object", [h](lib::rpc::Listener& l) { ao::InitServer(h, l, {}); }));
    client_ = std::make_unique<ao::Client>(services_.Rpc("approval-object"));
  }

  // A running approval of the document with these links; `current` wait for a decision and
  // the start row names kDecider as the starter.
  std::uint64_t NewApproval(const std::string& object, std::uint64_t doc, const std::vector<FixtureLink>& links,
                            const std::vector<std::string>& current) {
    const std::string id = Value(
        "INSERT INTO approval.approvals (object, object_id, route_id, current, current_states)"
        " VALUES ($1, $2, 1, 'started-block', $3::text[]) RETURNING id",
        db::Args(object, doc, lib::sql::ArrayLiteral(current)));
    EXPECT_NE(id, "<none>");
    for (const FixtureLink& l : links)
      Sql("INSERT INTO approval.approval_workflow (approval_id, guid, target, deadline, entity, routes_id, name,"
          " object_id, meta_info) VALUES ($1, $2 || '   ', $3 || '  ', $4, $5, 1, $6, $7, $8)",
          db::Args(id, l.guid, l.target, l.days, l.entity, "stage " + l.guid, l.participant,
                   R"({"decisions":)" + l.decisions + "}"));
    Sql("INSERT INTO approval.approval_history (approval_id, guid, routes_id, user_id, meta_info, state)"
        " VALUES ($1, 'started-block', 1, $2, $3, $4)",
        db::Args(id, kDecider, R"({"user":{"i":7}})", current == std::vector<std::string>{"started-block"} ? 0 : 1));
    for (const auto& s : current)
      if (s != "started-block")
        Sql("INSERT INTO approval.approval_history (approval_id, guid, routes_id, meta_info) VALUES ($1, $2, 1, '{}')",
            db::Args(id, s));
    return std::stoull(id);
  }

  base::Result<ao::ApprovalResponse> Decide(const std::string& object, std::uint64_t doc, const std::string& guid,
                                            const std::string& action, lib::auth::User user = Person(kDecider)) {
    ao::ApprovalObjectParams p;
    p.Object = object;
    p.Id = doc;
    p.Guid = guid;
    p.Action = action;
    p.User = std::move(user);
    return client_->Approve(p);
  }

  static std::string Current(std::uint64_t id) {
    return Value("SELECT array_to_string(current_states, ',') FROM approval.approvals WHERE id = $1", db::Args(id));
  }
  static std::string Finished(std::uint64_t id) {
    return Value("SELECT finished FROM approval.approvals WHERE id = $1", db::Args(id));
  }
  // Every history row as guid:state, sorted.
  static std::string History(std::uint64_t id) {
    return Value(
        "SELECT coalesce(string_agg(btrim(guid) || ':' || state, ' ' ORDER BY btrim(guid) COLLATE \"C\", state), '')"
        " FROM approval.approval_history WHERE approval_id = $1",
        db::Args(id));
  }

  std::unique_ptr<services::calendar::Server> calendar_service_;
  std::unique_ptr<lib::rpc::server::Server> calendar_server_;
  // Declared after the calendar's server: the loopback stops it first, and the clients go
  // before the services stop.
  testsupport::Loopback services_;
  std::shared_ptr<services::calendar::Client> calendar_;
  std::optional<lib::business_events::Firer> firer_;
  std::unique_ptr<ao::Client> client_;
};

const std::string S = "started-block";
const std::string E = "accepted-block";

}  // namespace approvaltest
