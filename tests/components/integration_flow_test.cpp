// The sender and the status polls against the bridge's stand-in served in-process, with the
// real bridge client, PostgreSQL and Redis: sends with files, failures ending at 999, the
// adoption of a request an interrupted send left at the bridge, polls applying each answer
// version once, the bounded run that backs off a failing row, and the outbox relay that
// delivers each event once across Redis outages and restarts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "components/event_log/event_log.h"
#include "components/integration/log.h"
#include "components/integration/outbox.h"
#include "components/integration/polls.h"
#include "components/integration/sender.h"
#include "components/integration/settings.h"
#include "lib/redis2/redis2.h"
#include "platform/redis/redis.h"
#include "services/integration/bridge/client.h"
#include "services/integration/bridge/component_bridge.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/redis.h"
#include "tools/standins/bridge/standin.h"

namespace integration_flow_test {
namespace {

namespace ci = components::integration;
using nlohmann::json;
using services::integration::bridge::Client;
using services::integration::bridge::Token;
using ::testing::HasSubstr;
using testsupport::IsError;
using testsupport::IsOk;

constexpr const char* kToken = "org-token-7";

redis::DialOptions DialOf(const lib::redis2::Options& o) {
  redis::DialOptions d;
  d.host = o.Address.substr(0, o.Address.rfind(':'));
  d.port = std::stoi(o.Address.substr(o.Address.rfind(':') + 1));
  d.password = o.Password;
  return d;
}

// Fixture whose fields are rebuilt by SetUp for each case, while the pool belongs to the suite.
// The static helpers therefore reach the database through Pool() and need no state of the case.
class IntegrationFlowTest : public testsupport::PgSuite {
 protected:
  // A contract poll of its own, held in its bridge call for the row's contract until Finish.
  struct StalledPoll {
    // Returns once the bridge has been asked or after about five seconds (500 waits of 10 ms), so
    // a case must check asked before it relies on the poll being held.
    StalledPoll(IntegrationFlowTest& t, std::uint64_t contract, ci::PollOptions po)
        : path("/info/contract/" + std::to_string(contract)),
          polls({.pool = t.Pool(), .bridge = t.bridge_, .log = t.log_}, po) {
      // Replaces the fixture's handler. The exchange holds just the first request for the
      // contract's path, so another poll of the same contract gets its answer while this one
      // waits. The handler keeps the address of this object, so no request may arrive after the
      // object is gone.
      t.bridge_peer_.Answer([this, &t](http::Response& w, const http::Request& r) {
        if (r.path == path && !asked.exchange(true))
          while (!go_on) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        t.standin_->Serve(w, r);
      });
      // The thread starts in the constructor's body, when the members it uses are built. It writes
      // late without a lock, so late may be read only after Finish has joined it.
      run = std::thread([this, &t] { late = polls.ObjectStatusContracts(t.user_); });
      for (int i = 0; i < 500 && !asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~StalledPoll() { Finish(); }
    // Cases call this and the destructor calls it again; the joinable check makes the second call
    // do nothing. The flag must be set before the join, since the thread cannot end while its
    // request is held in the handler.
    void Finish() {
      go_on = true;
      if (run.joinable()) run.join();
    }

    std::string path;
    std::atomic<bool> asked{false};
    std::atomic<bool> go_on{false};
    // A separate object rather than the fixture's polls_, so that this run can have its own lease
    // and the two compete for the row as separate processes would.
    ci::Polls polls;
    base::Result<> late;
    std::thread run;
  };

  void SetUp() override {
    testsupport::PgSuite::SetUp();
    // A fatal failure or a skip in the base SetUp returns from that function alone, so without
    // this check the rest would go on without a usable database.
    if (HasFatalFailure() || IsSkipped()) return;
    // Rows of earlier cases belong to their own stand-in: none is pending any more.
    Sql("UPDATE integration.results SET obj_state = 2 WHERE obj_state IN (1, 3)");
    // One above the highest subdivision id, or 701 when the table is empty (700 + 1). The same
    // number serves as organization id and subdivision id of the inserted row.
    organization_ = Id("SELECT coalesce(max(subdivision_id), 700) + 1 AS id FROM subdivisions.subdivisions");
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
        " is_head, bridge_token) VALUES ($1, $1, 'Org', $2::ltree, true, $3)",
        db::Args(organization_, std::to_string(organization_), std::string(kToken) + std::to_string(organization_)));
    token_ = std::string(kToken) + std::to_string(organization_);
    standins::bridge::Options options;
    options.tokens = {token_};
    standin_ = std::make_unique<standins::bridge::Standin>(std::move(options));
    bridge_peer_.Answer([this](http::Response& w, const http::Request& r) { standin_->Serve(w, r); });
    const std::string url = bridge_peer_.Url();
    // The last four characters of the peer's URL are cut before it is registered under the name
    // the client looks up. FilesHost cuts the same ending.
    bridge_peer_.Locator().Set("bridge", url.substr(0, url.size() - 4));
    services::integration::bridge::Options o;
    // File addresses in the send plans carry host and path without a scheme, so the client has to
    // be told to fetch them over plain http from the local peer.
    o.storage_scheme = "http";
    client_ = std::make_unique<Client>(bridge_peer_.Locator(), nullptr, o);
    bridge_ = services::integration::bridge::ForComponents(*client_);
    // Two known files with different contents. Any other path gets 404, which the missing file
    // case of the failure test depends on.
    files_.Answer([](http::Response& w, const http::Request& r) {
      if (r.path == "/files/1") {
        w.Write("first scan");
      } else if (r.path == "/files/2") {
        w.Write("second scan");
      } else {
        w.WriteHeader(404);
      }
    });
    auto redis = testsupport::SharedRedis();
    ASSERT_TRUE(redis) << testsupport::kNoRedisMessage;
    redis_ = DialOf(*redis);
    // Deliveries of other cases go to other lists on the shared Redis, so Events and its counts
    // see this case's events alone.
    queue_ = testsupport::UniqueName("business-events");
    log_ = std::make_shared<components::event_log::Store>(Pool());
    ci::PollOptions po;
    po.events_queue = queue_;
    po.batch = 200;
    polls_ = std::make_unique<ci::Polls>(ci::Polls::Handles{.pool = Pool(), .bridge = bridge_, .log = log_}, po);
    // The user's organization is 1 while the rows belong to organization_. The polls take those
    // rows all the same, so what a run covers does not follow from the user passed to it.
    user_.OrganizationID = 1;
  }
  void TearDown() override {
    // Cleanup does its best: a failed connection or DEL is ignored, because the case's result is
    // already decided and the next case uses another queue name.
    if (auto c = redis::Conn::Dial(redis_); c) [[maybe_unused]]
      auto gone = (*c)->Command({"DEL", "redismq::" + queue_});
  }

  // Reads the first column of the first row by position, so queries need no alias. Returns 0 both
  // for no row and for a failed query; the latter also records a test failure. EXPECT is used
  // because ASSERT cannot stand in a function that returns a value.
  static std::uint64_t Id(const std::string& sql, const db::Params& p = {}) {
    auto rows = Pool().Exec(sql, p);
    EXPECT_THAT(rows, IsOk());
    return rows && !rows->Empty() ? std::stoull((*rows)[0].Text((*rows).Columns()[0])) : 0;
  }
  // Like Id, but gives the text as it is. An empty string can mean no row as well as an empty
  // column, so a check against "" does not prove that the row exists.
  static std::string Text(const std::string& sql, const db::Params& p = {}) {
    auto rows = Pool().Exec(sql, p);
    EXPECT_THAT(rows, IsOk());
    return rows && !rows->Empty() ? (*rows)[0].Text((*rows).Columns()[0]) : "";
  }
  std::uint64_t Contract() {
    return Id("INSERT INTO contracts.contracts (organization_id) VALUES ($1) RETURNING contracts_id",
              db::Args(organization_));
  }
  // The status argument lets a case begin with a procedure that already has an EIS status, as
  // EdgeCasesOfThePolls does with 5.
  std::uint64_t Procedure(int eis_status = 0) {
    return Id(
        "INSERT INTO procedure_1.procedures (organization_id, eis_integration_status) VALUES ($1, $2)"
        " RETURNING id",
        db::Args(organization_, eis_status));
  }
  ci::Sender MakeSender() {
    ci::SenderOptions so;
    // Ten minutes is far longer than a case runs, so a claim expires only where a case moves
    // claimed_until into the past by SQL.
    so.lease = std::chrono::seconds(600);
    return ci::Sender(
        Pool(), bridge_,
        [](std::uint64_t o, std::uint64_t s) -> base::Result<std::string> {
          // Looks the token up in the row SetUp inserted. An unknown pair of ids gives an empty
          // token as a success, not an error, because Text returns "" for no row.
          return Text(
              "SELECT bridge_token FROM subdivisions.subdivisions WHERE organization_id = $1"
              " AND subdivision_id = $2",
              db::Args(o, s));
        },
        so);
  }
  // A message the stand-in holds for a contract, moved to a state.
  std::string Accepted(std::uint64_t contract, int status, const std::string& url = "") {
    // Goes to the bridge directly and writes nothing to integration.results. A case that wants the
    // message polled adds the row itself with Row and the id returned here.
    auto id = client_->SendContract(Token(token_), json{{"Id", contract}});
    EXPECT_THAT(id, IsOk());
    if (status != 1) Move(*id, status, url);
    return id.value_or("");
  }
  void Move(const std::string& id, int status, const std::string& url = "") {
    json m{{"id", id}, {"status", status}};
    if (!url.empty()) m["url"] = url;
    ASSERT_THAT(client_->send(Token(token_), "control/move", m), IsOk());
  }
  std::uint64_t Row(const std::string& entity, std::uint64_t object, const std::string& bridge_id,
                    std::uint64_t system = 1) {
    // Writes a row in state 1 that already carries its bridge id, which is how a sent message
    // looks to the polls, without running the sender. The system argument picks the columns the
    // answer lands in: the cases with 1 check eis_ columns, those with 2 check etp_ columns.
    auto id = ci::Log(Pool()).AddIntegrationMessage(entity, object, json::object(), 1, {}, bridge_id, system);
    EXPECT_THAT(id, IsOk());
    return id.value_or(0);
  }
  // Events on the queue (they stay there).
  std::vector<json> Events() {
    std::vector<json> out;
    auto c = redis::Conn::Dial(redis_);
    if (!c) return out;
    // LRANGE from 0 to -1 reads the whole list without removing anything. Elements come back
    // newest first, so index 0 is the latest event.
    auto all = (*c)->Command({"LRANGE", "redismq::" + queue_, "0", "-1"});
    if (!all) return out;
    // A queue element is a JSON envelope whose Payload is itself JSON text, hence the two parses.
    for (const auto& e : all->elements) out.push_back(json::parse(json::parse(e.str)["Payload"].get<std::string>()));
    return out;
  }
  std::uint64_t Entries(const std::string& object, std::uint64_t id) {
    // Counts log entries of one object, which the cases use to show that an answer applied once
    // was also logged once.
    return Id(
        "SELECT count(*) FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
        " WHERE O.object_name = $1 AND O.object_value = $2",
        db::Args(object, id));
  }
  // Drains the outbox into the shared Redis until a run delivers 0, and returns the sum. The relay
  // is not given a queue name, so leftovers of other cases are delivered and counted too; cases
  // that need a clean start call this first and ignore the result. An error ends the loop with the
  // sum reached so far.
  std::size_t Deliver() {
    ci::Relay relay(Pool(), redis_);
    std::size_t total = 0;
    for (;;) {
      auto n = relay.DeliverOnce();
      EXPECT_THAT(n, IsOk());
      if (!n || *n == 0) break;
      total += *n;
    }
    return total;
  }

  // Ends every session of the suite's pool from a connection of its own, waiting until they
  // are gone: what a PostgreSQL restart leaves the pool. Returns how many it ended.
  static std::uint64_t EndSessions() {
    // A separate pool of one connection, because the statement below has to survive ending the
    // suite's sessions. With max_idle 0 the connection is not kept once it has been used.
    auto outside = Database().OpenPool({.max_open = 1, .max_idle = 0});
    EXPECT_THAT(outside, IsOk());
    if (!outside) return 0;
    // pg_terminate_backend with a timeout waits up to 5000 ms for each session and returns true
    // once it is gone, so the filter counts sessions that really ended. The conditions spare the
    // asking session itself, other databases and the server's background processes.
    auto ended = outside->Exec(
        "SELECT count(*) FILTER (WHERE pg_terminate_backend(pid, 5000)) AS n FROM pg_stat_activity"
        " WHERE datname = current_database() AND pid <> pg_backend_pid() AND backend_type = 'client backend'");
    EXPECT_THAT(ended, IsOk());
    return ended && !ended->Empty() ? std::stoull((*ended)[0].Text("n")) : 0;
  }
  // The stand-in's answers, with the sessions ended the first time it is asked `path`, before
  // it answers: the database gone while the bridge works.
  void EndSessionsOnce(const std::string& path) {
    // Both values are reset before the handler is installed, so that a request arriving at once
    // cannot meet leftovers of an earlier use.
    ended_ = 0;
    cut_ = false;
    bridge_peer_.Answer([this, path](http::Response& w, const http::Request& r) {
      // The exchange lets one request end the sessions, even if the same path is asked again on a
      // retry. Serve comes after it, so the caller gets a good answer and finds its database
      // sessions gone when it tries to store it.
      if (r.path == path && !cut_.exchange(true)) ended_ = EndSessions();
      standin_->Serve(w, r);
    });
  }

  std::uint64_t organization_ = 0;
  std::string token_;
  testsupport::BackendPeer bridge_peer_;
  testsupport::BackendPeer files_;
  std::unique_ptr<standins::bridge::Standin> standin_;
  std::unique_ptr<Client> client_;
  // Built from *client_ and declared after it. Members are destroyed in reverse order, so polls_
  // and this handle go before the client does.
  std::shared_ptr<const ci::Bridge> bridge_;
  redis::DialOptions redis_;
  std::string queue_;
  std::shared_ptr<components::event_log::Store> log_;
  std::unique_ptr<ci::Polls> polls_;
  lib::auth::User user_;
  // Written on the thread that serves the bridge peer and read by the test thread, hence atomic;
  // the same holds for cut_.
  std::atomic<std::uint64_t> ended_{0};
  std::atomic<bool> cut_{false};
};

std::string FilesHost(testsupport::BackendPeer& p) { return p.Url().substr(7, p.Url().size() - 7 - 4); }

// A Redis of the test's own, which it stops, pauses and starts again.
class PrivateRedis {
 public:
  explicit PrivateRedis(int port) : port_(port) { Start(); }
  ~PrivateRedis() { Stop(); }
  // A copy would hold the same process id, and both destructors would kill and wait for it.
  PrivateRedis(const PrivateRedis&) = delete;
  PrivateRedis& operator=(const PrivateRedis&) = delete;

  // The child becomes redis-server, found through PATH; if that fails, _exit leaves without
  // running the parent's exit handlers. Persistence is turned off, so a server started again after
  // Stop is empty. Start overwrites pid_, so a running server has to be stopped first.
  void Start() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("redis-server", "redis-server", "--port", std::to_string(port_).c_str(), "--bind", "127.0.0.1", "--save",
               "", "--appendonly", "no", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Waits until the server accepts a connection, up to 100 tries with 50 ms between them, about
    // five seconds. It gives up silently; a server that did not come up shows later as a Length of
    // -1.
    for (int i = 0; i < 100; ++i) {
      if (redis::Conn::Dial(Dial())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void Stop() {
    // Besides making a second Stop harmless, this guards against a failed fork: pid -1 given to
    // kill would signal every process the user may signal. SIGKILL also ends a paused server, and
    // waitpid reaps it so that no zombie stays and the port is free for the next Start.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // A paused server holds its clients' requests unanswered until it goes on.
  void Pause() { ::kill(pid_, SIGSTOP); }
  // Bytes that clients sent during the pause wait in the kernel's socket buffers, so the server
  // carries those commands out once it runs again.
  void GoOn() { ::kill(pid_, SIGCONT); }
  redis::DialOptions Dial() const { return {.host = "127.0.0.1", .port = port_}; }
  // Opens a connection for each call, so it works across restarts. Returns -1 when the server
  // cannot be reached or the command fails, and 0 when the list does not exist; a loop waiting for
  // "at least 1" treats both as not yet.
  long long Length(const std::string& list) const {
    auto c = redis::Conn::Dial(Dial());
    if (!c) return -1;
    auto n = (*c)->Command({"LLEN", list});
    return n ? n->integer : -1;
  }

 private:
  int port_;
  pid_t pid_ = 0;
};

// The plan names file 2 before file 1, so the check on stored["files"][0] tells plan order from id
// order. The message starts with files set to null and without ModificationDescription; both are
// filled in from the plan.
TEST_F(IntegrationFlowTest, TheSenderUploadsTheFilesInOrderSetsTheMembersAndKeepsTheBridgeId) {
  auto sender = MakeSender();
  const std::uint64_t contract = Contract();
  ci::SendPlan plan{
      .operation = "SendContract",
      .organization_id = organization_,
      .files = {{.id = 2, .address = FilesHost(files_) + "/files/2", .name = "b.pdf", .meta = "{}"},
                {.id = 1, .address = FilesHost(files_) + "/files/1", .name = "a.pdf", .meta = R"({"k":"v"})"}},
      .members = {{"ModificationDescription", "first"}}};
  // Submit only writes the row. Nothing reaches the bridge until SendNext picks the row up.
  auto row = sender.Submit("contract", contract, json{{"Id", contract}, {"files", nullptr}}, 1, plan);
  ASSERT_THAT(row, IsOk());
  auto sent = sender.SendNext();
  ASSERT_THAT(sent, IsOk());
  ASSERT_TRUE(sent->has_value());
  EXPECT_EQ((*sent)->state, 1);
  EXPECT_FALSE((*sent)->bridge_message_id.empty());
  // The stored request is compared rather than the one submitted, because the row keeps the
  // message as it was sent, with the uploaded files listed.
  const json stored =
      json::parse(Text("SELECT request_message::text FROM integration.results WHERE id = $1", db::Args(*row)));
  ASSERT_EQ(stored["files"].size(), 2u);
  EXPECT_EQ(stored["files"][0]["name"], "b.pdf");
  // The plan carries meta as text, and the sent message holds it as a JSON object.
  EXPECT_EQ(stored["files"][1]["meta"], json({{"k", "v"}}));
  EXPECT_EQ(stored["ModificationDescription"], "first");
  EXPECT_EQ(Text("SELECT bridge_message_id FROM integration.results WHERE id = $1", db::Args(*row)),
            (*sent)->bridge_message_id);
  // The stand-in found both uploads under this token: no finding.
  auto versions = client_->GetContractStatus(Token(token_), contract);
  ASSERT_THAT(versions, IsOk());
  ASSERT_EQ(versions->size(), 1u);
  EXPECT_TRUE(versions->back().Violations.empty());
  // An empty optional is the normal answer when nothing is waiting. The row in state 1 with a
  // bridge id is not taken again.
  auto none = sender.SendNext();
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());
}

// The lists refer to files by plan id and may repeat them: {1, 1, 2} yields three entries from two
// uploads, and file 2 appears again in the nested list. Platform messages get no top-level "files"
// member.
TEST_F(IntegrationFlowTest, PlatformFilesAreUploadedOnceAndListedWhereChosen) {
  auto sender = MakeSender();
  const std::uint64_t procedure = Procedure();
  ci::SendPlan plan{.operation = "SendSBPurchase",
                    .organization_id = organization_,
                    .files = {{.id = 1,
                               .address = FilesHost(files_) + "/files/1",
                               .name = "a.pdf",
                               .meta = "{}",
                               .created_at = "2024-01-02"},
                              {.id = 2,
                               .address = FilesHost(files_) + "/files/2",
                               .name = "b.pdf",
                               .meta = "{}",
                               .created_at = "2024-02-03"}},
                    .members = json::object(),
                    .platform = true,
                    .lists = {{.path = {"Files"}, .ids = {1, 1, 2}}, {.path = {"ChangeInfo", "Files"}, .ids = {2}}}};
  const json message = {{"TolmId", procedure},
                        {"Files", json::array()},
                        {"ChangeInfo", {{"Reason", "новая редакция"}, {"Files", json::array()}}}};
  auto sent = sender.SubmitAndSend("procedure", procedure, message, 2, plan);
  ASSERT_THAT(sent, IsOk());
  EXPECT_EQ(sent->state, 1) << sent->error;
  const json stored =
      json::parse(Text("SELECT request_message::text FROM integration.results WHERE id = $1", db::Args(sent->row)));
  EXPECT_FALSE(stored.contains("files"));
  ASSERT_EQ(stored["Files"].size(), 3u);
  EXPECT_EQ(stored["Files"][0], stored["Files"][1]);
  EXPECT_EQ(stored["Files"][0]["Name"], "a.pdf");
  EXPECT_EQ(stored["Files"][0]["CreatedAt"], "2024-01-02");
  // Entries 0 and 1 are the same upload, while entry 2 is another file and must have another
  // bridge id.
  EXPECT_NE(stored["Files"][0]["LocalId"], stored["Files"][2]["LocalId"]);
  EXPECT_EQ(stored["ChangeInfo"]["Reason"], "новая редакция");
  ASSERT_EQ(stored["ChangeInfo"]["Files"].size(), 1u);
  EXPECT_EQ(stored["ChangeInfo"]["Files"][0], stored["Files"][2]);
  // Each file went up once: the bridge's ids follow each other with the request's after them.
  auto id_of = [](const json& v) {
    // Takes the number after the first dash, so an id such as "x-12" gives 12.
    return std::stoull(v.get<std::string>().substr(v.get<std::string>().find('-') + 1));
  };
  // With the first upload numbered n, the second is n + 1 and the request n + 2. Uploading file 1
  // twice because it is listed twice would leave a gap and fail one of these two checks.
  EXPECT_EQ(id_of(stored["Files"][2]["LocalId"]), id_of(stored["Files"][0]["LocalId"]) + 1);
  EXPECT_EQ(id_of(json(sent->bridge_message_id)), id_of(stored["Files"][2]["LocalId"]) + 1);
  // The stand-in knows every listed id under the token: the message has no finding.
  auto status = client_->GetSBPurchaseStatus(Token(token_), procedure);
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(status->LastError, "");
  // A list naming a file the plan does not send is refused before any row is written.
  plan.lists.push_back({.path = {"Files"}, .ids = {3}});
  EXPECT_THAT(sender.SubmitAndSend("procedure", procedure, message, 2, plan),
              IsError("send plan: file 3 of a list is not sent"));
}

// A failed send is an outcome stored in the row, not an error of SendNext: the call succeeds and
// the row carries state 999 and the reason.
TEST_F(IntegrationFlowTest, FailuresEndAt999WithTheirTextAndTwoPostsGiveTwoRows) {
  auto sender = MakeSender();
  struct Case {
    const char* name;
    std::string file;
    bool fail_request;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"missing file", "/files/404", false, "http status 404"},
      {"bridge 500", "/files/1", true, "failing on request: /request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t contract = Contract();
    if (c.fail_request) {
      ASSERT_THAT(client_->send(Token(token_), "control/fail", json{{"path", "/request"}, {"times", 1}}), IsOk());
    }
    ci::SendPlan plan{.operation = "SendContract",
                      .organization_id = organization_,
                      .files = {{.id = 1, .address = FilesHost(files_) + c.file, .name = "a.pdf", .meta = "{}"}}};
    auto row = sender.Submit("contract", contract, json{{"Id", contract}}, 1, plan);
    ASSERT_THAT(row, IsOk());
    auto sent = sender.SendNext();
    ASSERT_THAT(sent, IsOk());
    EXPECT_EQ(Text("SELECT obj_state FROM integration.results WHERE id = $1", db::Args(*row)), "999");
    EXPECT_EQ(Text("SELECT bridge_message_id FROM integration.results WHERE id = $1", db::Args(*row)), "");
    // The reason is read from the first element of the violations list, the place where the row
    // keeps the error text.
    EXPECT_THAT(
        Text("SELECT response_message -> 'violations' ->> 0 FROM integration.results WHERE id = $1", db::Args(*row)),
        HasSubstr(c.text));
  }
  // Sending the same contract twice on purpose is allowed: nothing merges the two posts, and each
  // gets its own bridge id. DISTINCT would give 1 if the second had adopted the first one's
  // request.
  const std::uint64_t contract = Contract();
  ci::SendPlan plan{.operation = "SendContract", .organization_id = organization_};
  for (int i = 0; i < 2; ++i) {
    auto sent = sender.SubmitAndSend("contract", contract, json{{"Id", contract}}, 1, plan);
    ASSERT_THAT(sent, IsOk());
    EXPECT_EQ(sent->state, 1);
  }
  EXPECT_EQ(Id("SELECT count(DISTINCT bridge_message_id) FROM integration.results WHERE entity = 'contract'"
               " AND entity_id = $1",
               db::Args(contract)),
            2u);
}

// Covers both ways of asking the bridge what it holds, the contract's version list and the
// platform purchase's last request, since adoption has to work with either.
TEST_F(IntegrationFlowTest, ARestartedSenderAdoptsTheRequestTheBridgeAcceptedInsteadOfSendingAgain) {
  auto sender = MakeSender();
  for (const bool platform : {false, true}) {
    SCOPED_TRACE(platform ? "platform" : "portal");
    const std::uint64_t object = platform ? Procedure() : Contract();
    ci::SendPlan plan{.operation = platform ? "SendSBPurchase" : "SendContract", .organization_id = organization_};
    auto row = sender.Submit(platform ? "procedure" : "contract", object, json{{"Id", object}}, platform ? 2 : 1, plan);
    ASSERT_THAT(row, IsOk());
    // What a process killed after the bridge's answer leaves: the request at the bridge, the
    // row claimed once and its lease run out.
    auto accepted = platform ? client_->SendSBPurchase(Token(token_), json{{"Id", object}})
                             : client_->SendContract(Token(token_), json{{"Id", object}});
    ASSERT_THAT(accepted, IsOk());
    // The attempt count shows that an earlier sender had the row, and the past claimed_until makes
    // it free to claim again. Compare the test with two posts, where fresh rows for one contract
    // are sent and not adopted.
    Sql("UPDATE integration.results SET attempts = 1, claimed_until = now() - interval '1 second' WHERE id = $1",
        db::Args(*row));
    auto sent = sender.SendNext();
    ASSERT_THAT(sent, IsOk());
    ASSERT_TRUE(sent->has_value());
    EXPECT_TRUE((*sent)->adopted);
    EXPECT_EQ((*sent)->bridge_message_id, *accepted);
    if (platform) {
      auto p = client_->GetSBPurchaseStatus(Token(token_), object);
      ASSERT_THAT(p, IsOk());
      // A second send would have put its own id here, so equality shows that the bridge received
      // nothing new.
      EXPECT_EQ(p->LastRequest, *accepted);
    } else {
      auto versions = client_->GetContractStatus(Token(token_), object);
      ASSERT_THAT(versions, IsOk());
      EXPECT_EQ(versions->size(), 1u);  // one version at the stand-in
    }
  }
  // A row whose lease ran out too often ends at 999.
  const std::uint64_t contract = Contract();
  auto row = sender.Submit("contract", contract, json{{"Id", contract}}, 1,
                           ci::SendPlan{.operation = "SendContract", .organization_id = organization_});
  ASSERT_THAT(row, IsOk());
  // Three attempts are already used up. SendNext then gives the row up as 999 instead of claiming
  // it a fourth time, and still returns without an error.
  Sql("UPDATE integration.results SET attempts = 3, claimed_until = now() - interval '1 second' WHERE id = $1",
      db::Args(*row));
  ASSERT_THAT(sender.SendNext(), IsOk());
  EXPECT_EQ(Text("SELECT obj_state FROM integration.results WHERE id = $1", db::Args(*row)), "999");
}

// PostgreSQL going away in the middle of a send: every session of the pool ends while the
// bridge takes the message. The sender writes the bridge's id on a new session: one request
// at the bridge, held by the row, nothing left to send.
TEST_F(IntegrationFlowTest, ASendOutlivesTheDatabaseSessionsEndingAndIsSentOnce) {
  auto sender = MakeSender();
  const std::uint64_t contract = Contract();
  auto row = sender.Submit("contract", contract, json{{"Id", contract}}, 1,
                           ci::SendPlan{.operation = "SendContract", .organization_id = organization_});
  ASSERT_THAT(row, IsOk());
  // Installed after Submit, so the row is safely written and the sessions end during the send
  // itself.
  EndSessionsOnce("/request");
  auto sent = sender.SendNext();
  EXPECT_GE(ended_.load(), 1u);  // the pool had sessions to lose
  ASSERT_THAT(sent, IsOk());
  ASSERT_TRUE(sent->has_value());
  auto versions = client_->GetContractStatus(Token(token_), contract);
  ASSERT_THAT(versions, IsOk());
  ASSERT_EQ(versions->size(), 1u);
  EXPECT_EQ(Text("SELECT obj_state || ' ' || bridge_message_id FROM integration.results WHERE id = $1", db::Args(*row)),
            "1 " + versions->back().Request);
  auto none = sender.SendNext();
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());
}

// PostgreSQL going away in the middle of a poll: every session of the pool ends while the
// bridge answers. The answer is applied once: one state change, one event, one entry.
TEST_F(IntegrationFlowTest, APollOutlivesTheDatabaseSessionsEndingAndAppliesTheAnswerOnce) {
  const std::uint64_t contract = Contract();
  const std::uint64_t row = Row("contract", contract, Accepted(contract, 5, "https://eis/c/cut"));
  // Set after Accepted and Row, which need the bridge and the database intact. The cut comes at
  // the poll's own status request.
  EndSessionsOnce("/info/contract/" + std::to_string(contract));
  auto run = polls_->ObjectStatusContracts(user_);
  EXPECT_GE(ended_.load(), 1u);
  ASSERT_THAT(run, IsOk());
  // Reads three results at once: the contract's status, the row's state, and whether the claim was
  // released. "5 5 true" means the answer was stored and the row is not left waiting for a lease
  // to expire.
  EXPECT_EQ(Text("SELECT C.eis_integration_status || ' ' || R.obj_state || ' ' || (R.claimed_until IS NULL)"
                 " FROM contracts.contracts C, integration.results R WHERE C.contracts_id = $1 AND R.id = $2",
                 db::Args(contract, row)),
            "5 5 true");
  EXPECT_EQ(Deliver(), 1u);
  EXPECT_EQ(Entries("contract", contract), 1u);
}

// PostgreSQL going away while the relay is between its push and the mark: the sessions end
// while Redis holds the batch's commands, Redis takes them, the mark fails. The next try finds
// the pushed event's key and only marks it: one event on the queue.
TEST_F(IntegrationFlowTest, TheRelayCutBetweenPushAndMarkPushesOnce) {
  // The port follows from the process id, so test processes running side by side are unlikely to
  // meet: pid 45678 gives 20000 + 5678 + 1 = 25679. The other relay test leaves out the + 1 and
  // would use 25678.
  PrivateRedis server(20000 + static_cast<int>(::getpid() % 20000) + 1);
  const std::string list = "redismq::" + queue_;
  // Inserts an event as a poll would leave it. The queue name in front of the key keeps it unique
  // across cases and runs.
  auto add = [&](const std::string& key) {
    Sql("INSERT INTO integration.outbox (event_key, queue, payload) VALUES ($1, $2, $3)",
        db::Args(queue_ + "|" + key, queue_, json{{"key", key}}.dump()));
  };
  auto undelivered = [&] {
    return Text("SELECT count(*) FROM integration.outbox WHERE queue = $1 AND delivered_at IS NULL", db::Args(queue_));
  };
  // The relay below delivers to the private server, so leftovers have to go to the shared one
  // first or they would be taken along.
  Deliver();  // whatever earlier cases left
  // Short waits keep the case quick: an idle relay looks again after 50 ms, and retries after
  // errors start at 50 ms and stay within 200 ms.
  ci::Relay relay(Pool(), server.Dial(),
                  ci::RelayOptions{.retry_first = std::chrono::milliseconds(50),
                                   .retry_most = std::chrono::milliseconds(200),
                                   .idle = std::chrono::milliseconds(50)});
  add("first");  // delivered first, so that the relay holds its Redis connection
  relay.Start();
  for (int i = 0; i < 100 && undelivered() != "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(server.Length(list), 1);
  // The pause has to come before the insert, or the running relay could push and mark the event
  // before it is cut.
  server.Pause();
  add("cut");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the relay waits on Redis in its transaction
  // Ends the relay's session while its transaction is open, so the delivery mark cannot be
  // committed. The server is let go on only after this; the other order could let the mark
  // succeed.
  EXPECT_GE(EndSessions(), 1u);
  server.GoOn();
  // Allows about five seconds for the relay to reconnect, find the event unmarked and try again.
  for (int i = 0; i < 100 && undelivered() != "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  relay.Stop();
  EXPECT_EQ(undelivered(), "0");
  // One for "first" and one for "cut". A repeated push after the lost mark would give 3.
  EXPECT_EQ(server.Length(list), 2);
}

// A poll that stops while the bridge answers (its process killed or stalled) leaves its row
// claimed: other runs skip the row until the lease runs out, then poll it; the stopped run's
// late answer changes nothing more.
TEST_F(IntegrationFlowTest, ARowOfAStoppedPollWaitsForItsLeaseAndIsAppliedOnce) {
  const std::uint64_t contract = Contract();
  const std::uint64_t row = Row("contract", contract, Accepted(contract, 5, "https://eis/c/stopped"));
  ci::PollOptions po;
  po.events_queue = queue_;
  // One second makes the stopped poll's claim run out within the case. The lease counts from that
  // poll's own options; polls_ takes the row once it has passed.
  po.lease = std::chrono::seconds(1);
  StalledPoll stopped(*this, contract, po);
  ASSERT_TRUE(stopped.asked.load());
  auto states = [&] {
    return Text(
        "SELECT C.eis_integration_status || ' ' || R.obj_state FROM contracts.contracts C, integration.results R"
        " WHERE C.contracts_id = $1 AND R.id = $2",
        db::Args(contract, row));
  };
  // Succeeds although its one candidate row is claimed: a claimed row is passed over and is not an
  // error.
  EXPECT_THAT(polls_->ObjectStatusContracts(user_), IsOk());
  EXPECT_EQ(states(), "0 1");  // claimed: skipped
  // Half a second more than the one second lease, so the claim is certainly over.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_THAT(polls_->ObjectStatusContracts(user_), IsOk());
  EXPECT_EQ(states(), "5 5");  // the lease ran out: polled
  stopped.Finish();
  EXPECT_THAT(stopped.late, IsOk());
  EXPECT_EQ(states(), "5 5");
  // Both runs received the same answer from the bridge, but the later one found it applied, so one
  // event and one log entry exist.
  EXPECT_EQ(Deliver(), 1u);
  EXPECT_EQ(Entries("contract", contract), 1u);
}

TEST_F(IntegrationFlowTest, ARunPastItsLeaseLeavesTheClaimOfTheRunThatTookItsRow) {
  const std::uint64_t contract = Contract();
  // The answer keeps status 1, so state and contract do not change and what remains to watch is
  // whether the late run touches the claim.
  const std::uint64_t row = Row("contract", contract, Accepted(contract, 1));
  ci::PollOptions po;
  po.events_queue = queue_;
  po.lease = std::chrono::seconds(1);
  StalledPoll stopped(*this, contract, po);
  ASSERT_TRUE(stopped.asked.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Another run takes the row once the lease has run out, and holds it while the first one ends.
  Sql("UPDATE integration.results SET claimed_until = now() + interval '1 hour' WHERE id = $1", db::Args(row));
  // Both times are compared because a run that finishes normally releases its claim and sets the
  // next poll. Doing either here would overwrite what now belongs to another run.
  auto held = [&] {
    return Text("SELECT claimed_until::text || ' ' || next_poll_at::text FROM integration.results WHERE id = $1",
                db::Args(row));
  };
  // Must be read before Finish, as the stopped run completes inside that call.
  const std::string taken = held();
  stopped.Finish();
  EXPECT_THAT(stopped.late, IsOk());
  EXPECT_EQ(held(), taken);
  EXPECT_EQ(Text("SELECT obj_state FROM integration.results WHERE id = $1", db::Args(row)), "1");
}

// Two versions of one contract: the older is at 5 with a URL, the newer at 1 without one. The
// contract shows the newest version, hence "1 " with nothing after the space, while each row keeps
// the state of its own version.
TEST_F(IntegrationFlowTest, AContractAnswerIsAppliedOnceHoweverOftenItIsPolled) {
  const std::uint64_t contract = Contract();
  const std::string first = Accepted(contract, 5, "https://eis/c/1");
  const std::string second = Accepted(contract, 1);
  Row("contract", contract, first);
  Row("contract", contract, second);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Due again at once.
    Sql("UPDATE integration.results SET next_poll_at = now() - interval '1 second' WHERE entity_id = $1",
        db::Args(contract));
    ASSERT_THAT(polls_->ObjectStatusContracts(user_), IsOk());
    EXPECT_EQ(Text("SELECT eis_integration_status || ' ' || eis_url FROM contracts.contracts WHERE contracts_id = $1",
                   db::Args(contract)),
              "1 ");
    EXPECT_EQ(Text("SELECT string_agg(obj_state::text, ',' ORDER BY id) FROM integration.results WHERE entity_id = $1"
                   " AND entity = 'contract'",
                   db::Args(contract)),
              "5,1");
    // One entry per version after the first run, and still two after the second.
    EXPECT_EQ(Entries("contract", contract), 2u);
    // The version at 5 is the one that raises an event, so the first run delivers 1 and the repeat
    // 0.
    EXPECT_EQ(Deliver(), run == 0 ? 1u : 0u);
    auto events = Events();
    // Reading the queue does not empty it, so the count stays at 1 in the second round as well.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["BusinessEvent"], "document_published_oos");
    EXPECT_EQ(events[0]["Object"], "contract");
    EXPECT_EQ(events[0]["EventData"]["requestId"], first);
    EXPECT_EQ(events[0]["User"]["l"], "TOLM");
  }
}

TEST_F(IntegrationFlowTest, AVersionWithoutRequestIdUpdatesNothing) {
  testsupport::BackendPeer odd;
  odd.Answer([](http::Response& w, const http::Request&) { w.Write(R"([{"number":1,"request":"","status":5}])"); });
  const std::string url = odd.Url();
  odd.Locator().Set("bridge", url.substr(0, url.size() - 4));
  Client client(odd.Locator(), nullptr);
  ci::PollOptions po;
  po.events_queue = queue_;
  ci::Polls polls({.pool = Pool(), .bridge = services::integration::bridge::ForComponents(client), .log = log_}, po);
  const std::uint64_t contract = Contract();
  // This row has an empty bridge id. Comparing ids without excluding empty ones would match ""
  // with "" and give it status 5. The next row, with "req-x", matches nothing in the answer.
  const std::uint64_t unsent = Row("contract", Contract(), "");
  const std::uint64_t row = Row("contract", contract, "req-x");
  ASSERT_THAT(polls.ObjectStatusContracts(user_), IsOk());
  for (auto id : {unsent, row})
    EXPECT_EQ(
        Text("SELECT obj_state || ' ' || (response_at IS NULL) FROM integration.results WHERE id = $1", db::Args(id)),
        "1 true");
  EXPECT_EQ(Text("SELECT eis_integration_status FROM contracts.contracts WHERE contracts_id = $1", db::Args(contract)),
            "0");
  EXPECT_EQ(Deliver(), 0u);
}

TEST_F(IntegrationFlowTest, AFailingRowEndsTheRunAndWaitsWhileTheOthersArePolledFirst) {
  std::vector<std::uint64_t> procedures;
  std::vector<std::uint64_t> rows;
  for (int i = 0; i < 3; ++i) {
    procedures.push_back(Procedure());
    auto id = client_->SendPurchase(Token(token_), json{{"Id", procedures.back()}});
    ASSERT_THAT(id, IsOk());
    Move(*id, 3);
    rows.push_back(Row("procedure", procedures.back(), *id));
  }
  // Fails the second of three procedures once, so the case can tell what ran before the error from
  // what came after it.
  ASSERT_THAT(client_->send(Token(token_), "control/fail",
                            json{{"path", "/info/purchaseNotice/" + std::to_string(procedures[1])}, {"times", 1}}),
              IsOk());
  // The run returns the bridge's error and stops there. The first procedure's answer was stored
  // before that and stays; the third is not reached.
  EXPECT_THAT(polls_->ObjectStatusProcedures(user_),
              IsError("failing on request: /info/purchaseNotice/" + std::to_string(procedures[1])));
  auto state = [&](std::uint64_t p) {
    return Text("SELECT eis_integration_status FROM procedure_1.procedures WHERE id = $1", db::Args(p));
  };
  EXPECT_EQ(state(procedures[0]), "3");
  EXPECT_EQ(state(procedures[2]), "0");
  // The failed row is counted, released and put off by more than 50 seconds. Releasing it matters:
  // the delay, not a left-over claim, is what keeps it out of the next run.
  EXPECT_EQ(Text("SELECT (next_poll_at > now() + interval '50 seconds') || ' ' || poll_failures || ' '"
                 " || (claimed_until IS NULL) FROM integration.results WHERE id = $1",
                 db::Args(rows[1])),
            "true 1 true");
  // The put-off row is not due, so this run gets past it to the third procedure. The second stays
  // at 0 although its bridge path would answer by now.
  ASSERT_THAT(polls_->ObjectStatusProcedures(user_), IsOk());
  EXPECT_EQ(state(procedures[2]), "3");
  EXPECT_EQ(state(procedures[1]), "0");
}

TEST_F(IntegrationFlowTest, PlatformAnswersAndPlanItems) {
  // A platform purchase reported with SyncState 0 writes nothing and stays pending.
  const std::uint64_t quiet = Procedure();
  auto sb = client_->SendSBPurchase(Token(token_), json{{"Id", quiet}});
  ASSERT_THAT(sb, IsOk());
  // An answer of 0 must not be taken for a change: below, the row is still in state 1 with no
  // response time.
  Move(*sb, 0);
  const std::uint64_t quiet_row = Row("procedure", quiet, *sb, 2);
  // A published first version.
  const std::uint64_t published = Procedure();
  auto first = client_->SendSBPurchase(Token(token_), json{{"Id", published}});
  ASSERT_THAT(first, IsOk());
  Move(*first, 5, "https://etp/1");
  Row("procedure", published, *first, 2);
  ASSERT_THAT(polls_->ObjectStatusProcedures(user_), IsOk());
  EXPECT_EQ(Text("SELECT obj_state || ' ' || (response_at IS NULL) FROM integration.results WHERE id = $1",
                 db::Args(quiet_row)),
            "1 true");
  EXPECT_EQ(Text("SELECT etp_integration_status || ' ' || etp_url FROM procedure_1.procedures WHERE id = $1",
                 db::Args(published)),
            "5 https://etp/1");
  // Two platform rows were polled in that run, and only the published one raised an event.
  EXPECT_EQ(Deliver(), 1u);
  EXPECT_EQ(Events().at(0)["BusinessEvent"], "document_published_sb_ast");

  // Plan items: numbers of the plan are updated, anything else is skipped.
  const std::uint64_t plan =
      Id("INSERT INTO gpz.gpz (organization_id) VALUES ($1) RETURNING id", db::Args(organization_));
  const std::uint64_t item = Id("INSERT INTO gpz.gpz_items (gpz_id, organization_id) VALUES ($1, $2) RETURNING id",
                                db::Args(plan, organization_));
  // An item that exists but hangs on plan 0, so it shows that an item is looked up within the
  // polled plan and not by its number alone.
  const std::uint64_t other_plan_item =
      Id("INSERT INTO gpz.gpz_items (gpz_id, organization_id) VALUES (0, $1) RETURNING id", db::Args(organization_));
  auto sent = client_->SendPurchasePlan(Token(token_), json{{"Id", plan}});
  ASSERT_THAT(sent, IsOk());
  Move(*sent, 5, "https://eis/plan");
  // The item numbers come from the stored request, not from the bridge. The list mixes an item of
  // the plan, a text that is no number, and an item of another plan.
  const json items = json::array({{{"Id", item}}, {{"Id", "drop table"}}, {{"Id", other_plan_item}}});
  ASSERT_THAT(ci::Log(Pool()).AddIntegrationMessage("gpz_eis", plan, json{{"Items", items}}, 1, {}, *sent, 1), IsOk());
  ASSERT_THAT(polls_->ObjectStatusGpz(user_), IsOk());
  EXPECT_EQ(Text("SELECT eis_integration_status FROM gpz.gpz_items WHERE id = $1", db::Args(item)), "5");
  EXPECT_EQ(Text("SELECT eis_integration_status FROM gpz.gpz_items WHERE id = $1", db::Args(other_plan_item)), "0");
  // One event for the whole plan, while the log entry is written for the item.
  EXPECT_EQ(Deliver(), 1u);
  EXPECT_EQ(Entries("gpz_item", item), 1u);
}

TEST_F(IntegrationFlowTest, TheRelayDeliversEachEventOnceAcrossRedisOutagesAndRestarts) {
  PrivateRedis server(20000 + static_cast<int>(::getpid() % 20000));
  const std::string list = "redismq::" + queue_;
  const std::uint64_t contract = Contract();
  Row("contract", contract, Accepted(contract, 5, "https://eis/c"));
  server.Stop();  // Redis is down while the poll runs
  // Succeeds with Redis down because a poll writes its event to the outbox table and leaves the
  // delivery to the relay.
  ASSERT_THAT(polls_->ObjectStatusContracts(user_), IsOk());
  ci::Relay relay(
      Pool(), server.Dial(),
      ci::RelayOptions{.retry_first = std::chrono::milliseconds(50), .retry_most = std::chrono::milliseconds(200)});
  // One try in the foreground shows that an unreachable Redis is reported as an error and the
  // event stays in the outbox.
  EXPECT_FALSE(relay.DeliverOnce().has_value());
  relay.Start();
  // Leaves the running relay time for several failed tries, with waits between 50 and 200 ms,
  // before the server comes back.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.Start();
  for (int i = 0; i < 100 && server.Length(list) < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Stopping waits out the relay's work before the counts are read, so the list and the delivery
  // mark are not compared halfway through a batch.
  relay.Stop();
  EXPECT_EQ(server.Length(list), 1);
  EXPECT_EQ(
      Text("SELECT count(*) FROM integration.outbox WHERE queue = $1 AND delivered_at IS NOT NULL", db::Args(queue_)),
      "1");
  // A relay that died after the push, before marking it delivered: the next one skips the push.
  Sql("UPDATE integration.outbox SET delivered_at = NULL WHERE queue = $1", db::Args(queue_));
  // Needs the same server still running: it keeps nothing across a restart, so the trace of the
  // first push would be gone and the event pushed again.
  ci::Relay again(Pool(), server.Dial());
  auto n = again.DeliverOnce();
  ASSERT_THAT(n, IsOk());
  // DeliverOnce counts events it marks as delivered, pushed or not: it returns 1 here while the
  // list stays at length 1.
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(server.Length(list), 1);
}

// A batch goes to Redis in one transaction; events an earlier relay pushed without living to
// mark them are marked, never pushed again, wherever they fall in the batch.
TEST_F(IntegrationFlowTest, TheRelayPushesEachEventOfABatchOnce) {
  Deliver();  // whatever earlier cases left
  auto add = [&](int n) {
    Sql("INSERT INTO integration.outbox (event_key, queue, payload) VALUES ($1, $2, $3)",
        db::Args(queue_ + "|" + std::to_string(n), queue_, json{{"n", n}}.dump()));
  };
  add(2);
  add(4);
  ASSERT_EQ(Deliver(), 2u);
  // Takes back the marks of 2 and 4 while they remain on the queue, the state left by a relay that
  // ended between push and mark.
  Sql("UPDATE integration.outbox SET delivered_at = NULL WHERE queue = $1", db::Args(queue_));
  add(1);
  add(3);
  add(5);
  // Five events are open, written in the order 2, 4, 1, 3, 5. Batches of three put the pushed 2
  // and 4 together with the new 1, and leave 3 and 5 for the next.
  ci::Relay relay(Pool(), redis_, ci::RelayOptions{.batch = 3});
  std::vector<std::size_t> batches;
  for (;;) {
    auto n = relay.DeliverOnce();
    ASSERT_THAT(n, IsOk());
    if (*n == 0) break;
    batches.push_back(*n);
  }
  // The batch sizes include events that were only marked, so the first is 3 although one event of
  // it was pushed.
  EXPECT_EQ(batches, (std::vector<std::size_t>{3, 2}));
  std::vector<int> pushed;
  for (const json& e : Events()) pushed.push_back(e.value("n", 0));
  // Newest first: 2 and 4 from the first relay, then 1, 3 and 5 in the order written.
  EXPECT_EQ(pushed, (std::vector<int>{5, 3, 1, 4, 2}));
  EXPECT_EQ(Text("SELECT count(*) FROM integration.outbox WHERE queue = $1 AND delivered_at IS NULL", db::Args(queue_)),
            "0");
}

TEST_F(IntegrationFlowTest, SettingsAreReadAndBounded) {
  // With no settings given the reader falls back to its defaults.
  auto defaults = ci::ReadSettings({});
  ASSERT_THAT(defaults, IsOk());
  EXPECT_EQ(defaults->senders, 2u);
  EXPECT_EQ(defaults->send_attempts, 3u);
  EXPECT_EQ(defaults->poll_batch, 200u);
  // Zero, a negative number, trailing text, and a 20-digit number above the largest 64-bit value
  // (about 1.8e19). Each must be refused as invalid rather than wrapped, cut short or replaced by
  // the default.
  for (const char* bad : {"0", "-1", "2x", "99999999999999999999"})
    EXPECT_THAT(ci::ReadSettings({{"integration-poll-batch", bad}}), testsupport::IsErrorCode(base::Code::kInvalid))
        << bad;
}

TEST_F(IntegrationFlowTest, EdgeCasesOfThePolls) {
  // A procedure published at selection keeps its columns while its message row takes the answer.
  const std::uint64_t done = Procedure(5);
  auto eis = client_->SendPurchase(Token(token_), json{{"Id", done}});
  ASSERT_THAT(eis, IsOk());
  Move(*eis, 3);
  const std::uint64_t done_row = Row("procedure", done, *eis);
  // A platform change of a procedure whose first version is published: only the change columns.
  const std::uint64_t changed = Procedure();
  auto v1 = client_->SendSBPurchase(Token(token_), json{{"Id", changed}});
  ASSERT_THAT(v1, IsOk());
  ci::Log log(Pool());
  // Writes the first version's row directly in state 5, so it counts as published without a poll.
  // The second version is then added in state 1 and is the one polled.
  ASSERT_THAT(log.AddVersionedIntegrationMessage("procedure", changed, json::object(), 5, {}, *v1, 2), IsOk());
  auto v2 = client_->SendSBPurchase(Token(token_), json{{"Id", changed}});
  ASSERT_THAT(v2, IsOk());
  Move(*v2, 3);
  ASSERT_THAT(log.AddVersionedIntegrationMessage("procedure", changed, json::object(), 1, {}, *v2, 2), IsOk());
  ASSERT_THAT(polls_->ObjectStatusProcedures(user_), IsOk());
  EXPECT_EQ(Text("SELECT eis_integration_status FROM procedure_1.procedures WHERE id = $1", db::Args(done)), "5");
  EXPECT_EQ(Text("SELECT obj_state FROM integration.results WHERE id = $1", db::Args(done_row)), "3");
  // "0 3": the procedure's main platform status is untouched, and the second version's status went
  // to etp_changes_status.
  EXPECT_EQ(Text("SELECT etp_integration_status || ' ' || etp_changes_status FROM procedure_1.procedures"
                 " WHERE id = $1",
                 db::Args(changed)),
            "0 3");
  // None of these answers raises an event. The queue is therefore still empty for the checks on
  // the protocols below.
  EXPECT_EQ(Deliver(), 0u);

  // Protocols: a document of a lot is polled, one of another object is not.
  const std::uint64_t procedure = Procedure();
  const std::uint64_t lot =
      Id("INSERT INTO procedure_1.lots (procedure_id) VALUES ($1) RETURNING id", db::Args(procedure));
  // A document reaches its owner through a row of objects.object holding a name and a value, so
  // the helper makes that row first and links the document to it.
  auto document = [&](const std::string& object, std::uint64_t value) {
    const std::uint64_t object_id =
        Id("INSERT INTO objects.object (object_name, object_value) VALUES ($1, $2) RETURNING object_id",
           db::Args(object, value));
    return Id("INSERT INTO document_containers.documents (object_id) VALUES ($1) RETURNING id", db::Args(object_id));
  };
  const std::uint64_t of_lot = document("procedure_lot", lot);
  const std::uint64_t of_demand = document("demand_item", procedure + 1000000);
  std::vector<std::uint64_t> rows;
  for (std::uint64_t doc : {of_lot, of_demand}) {
    auto sent = client_->SendProtocol(Token(token_), json{{"Id", doc}});
    ASSERT_THAT(sent, IsOk());
    Move(*sent, 5, "https://eis/p");
    rows.push_back(Row("protocol", doc, *sent));
  }
  ASSERT_THAT(polls_->ObjectStatusProtocols(user_), IsOk());
  EXPECT_EQ(
      Text("SELECT eis_integration ->> 'Status' FROM document_containers.documents WHERE id = $1", db::Args(of_lot)),
      "5");
  // The bridge has an answer at 5 for this document too; the row stays at 1 because its object is
  // not a lot.
  EXPECT_EQ(Text("SELECT obj_state FROM integration.results WHERE id = $1", db::Args(rows[1])), "1");
  auto delivered = Deliver();
  EXPECT_EQ(delivered, 1u);
  EXPECT_EQ(Events().at(0)["Object"], "doc_container");

  // Closing documents: one failing does not stop the next.
  std::vector<std::uint64_t> docs;
  for (int i = 0; i < 2; ++i) {
    const std::uint64_t contract = Contract();
    docs.push_back(Id("INSERT INTO contracts.cl_docs (contracts_id) VALUES ($1) RETURNING id", db::Args(contract)));
    auto sent = client_->SendContractClDocs(Token(token_), json{{"Id", docs.back()}});
    ASSERT_THAT(sent, IsOk());
    Move(*sent, 3);
    Row("contract_cl_doc", docs.back(), *sent);
  }
  // The failure is set on the first document, so the second one's status shows whether the run
  // went on after it.
  ASSERT_THAT(client_->send(Token(token_), "control/fail",
                            json{{"path", "/info/contractPerformance/" + std::to_string(docs[0])}, {"times", 1}}),
              IsOk());
  // Unlike ObjectStatusProcedures, which returns the first bridge error and ends, this run reports
  // success and goes on to the next document. The failed one keeps status 0.
  ASSERT_THAT(polls_->ObjectStatusContractsClDocsAll(user_), IsOk());
  EXPECT_EQ(Text("SELECT eis_integration_status FROM contracts.cl_docs WHERE id = $1", db::Args(docs[0])), "0");
  EXPECT_EQ(Text("SELECT eis_integration_status FROM contracts.cl_docs WHERE id = $1", db::Args(docs[1])), "3");
}

}  // namespace
}  // namespace integration_flow_test
