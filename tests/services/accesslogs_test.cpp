#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/rpc/client.h"
#include "platform/db/db.h"
#include "platform/record/json.h"
#include "services/accesslogs/client.h"
#include "services/accesslogs/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

namespace accesslogs = services::accesslogs;
using lib::sql::Date;

Date Today() {
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return Date(lib::sql::Micros(day));
}

Date DaysFrom(const Date& d, int days) { return Date(d.At() + std::chrono::days(days)); }

Date At(int y, unsigned m, unsigned d, int hour, int minute) {
  return Date(Date::Civil(y, m, d).At() + std::chrono::hours(hour) + std::chrono::minutes(minute));
}

std::vector<std::string> Urls(const accesslogs::response::UserLogs& page) {
  std::vector<std::string> out;
  for (const auto& l : page.Logs) out.push_back(l.URL);
  return out;
}

// The service on a free loopback port, reached through its typed client as the web layer does.
class AccessLogsTest : public testsupport::ServiceSuite<accesslogs::Client> {
 protected:
  AccessLogsTest() : ServiceSuite("access-logs", &accesslogs::InitServer) {}

  // A visit with a time of the test's choosing, sent as the middleware's client would.
  void AddAt(std::uint64_t org, std::uint64_t user, const std::string& url, const Date& created) {
    accesslogs::request::NewLog p{
        .OrganizationID = org, .UserID = user, .UserIP = "10.0.0.1", .UserAgent = "UA", .URL = url, .Created = created};
    ASSERT_THAT(Stub<accesslogs::api::Api>().Call<accesslogs::api::Add>(p), testsupport::IsOk()) << url;
  }

  accesslogs::request::UserLogs Query(const Date& from, const Date& to, std::uint64_t rows, std::uint64_t page) {
    return {.OrganizationID = 1, .UserID = 2, .From = from, .To = to, .Limiter = {.RowsLimit = rows, .Current = page}};
  }
};

TEST_F(AccessLogsTest, VisitsAreStoredAndReadBackPageByPageNewestFirst) {
  const std::uint64_t org = 71, user = 72;
  for (int i = 1; i <= 23; ++i)
    client_->Add(org, user, "10.1.2.3", "Mozilla/5.0", "/page/" + std::to_string(i) + "?q=%20x");
  client_->Add(org, user + 1, "10.1.2.3", "UA", "/someone-else");
  client_->Add(org + 1, user, "10.1.2.3", "UA", "/other-organisation");

  const Date from = DaysFrom(Today(), -15), to = Today();
  auto first = client_->UserLogs(org, user, from, to, 1);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Total, 23u);
  ASSERT_EQ(first->Logs.size(), 10u);
  const auto& newest = first->Logs.front();
  EXPECT_EQ(newest.URL, "/page/23?q=%20x");
  EXPECT_EQ(newest.OrganizationID, org);
  EXPECT_EQ(newest.UserID, user);
  EXPECT_EQ(newest.UserIP, "10.1.2.3");
  EXPECT_EQ(newest.UserAgent, "Mozilla/5.0");
  EXPECT_NE(newest.LogID, 0u);
  // The server stamps nothing itself: the time is the client's, written as the database formats it.
  EXPECT_EQ(newest.Created.size(), std::string("05.03.2024 10:00:00").size()) << newest.Created;

  auto zero = client_->UserLogs(org, user, from, to, 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(Urls(*zero), Urls(*first));  // page 0 is page 1

  auto third = client_->UserLogs(org, user, from, to, 3);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Total, 23u);
  EXPECT_EQ(Urls(*third), (std::vector<std::string>{"/page/3?q=%20x", "/page/2?q=%20x", "/page/1?q=%20x"}));

  auto past = client_->UserLogs(org, user, from, to, 4);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->Total, 23u);
  EXPECT_TRUE(past->Logs.empty());

  auto nobody = client_->UserLogs(org, 999, from, to, 1);
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->Total, 0u);
  EXPECT_TRUE(nobody->Logs.empty());
}

// The activity page passes calendar days; the "to" day is part of the period.
TEST_F(AccessLogsTest, PeriodRunsFromTheFirstDayToTheEndOfTheLast) {
  AddAt(1, 2, "/before", At(2024, 3, 4, 23, 59));
  AddAt(1, 2, "/first-day", At(2024, 3, 5, 0, 0));
  AddAt(1, 2, "/last-day", At(2024, 3, 6, 23, 59));
  AddAt(1, 2, "/after", At(2024, 3, 7, 0, 0));

  nlohmann::json answer;
  ASSERT_TRUE(
      Call("AccessLogs.UserLogs",
           nlohmann::json::parse(record::MarshalString(Query(Date::Civil(2024, 3, 5), Date::Civil(2024, 3, 6), 10, 1))),
           &answer));
  EXPECT_EQ(answer["t"], 2);
  ASSERT_EQ(answer["l"].size(), 2u);
  EXPECT_EQ(answer["l"][0]["r"], "/last-day");
  EXPECT_EQ(answer["l"][1]["r"], "/first-day");
  for (const char* key : {"i", "o", "u", "p", "a", "r", "d"}) EXPECT_TRUE(answer["l"][0].contains(key)) << key;

  // One day: from equal to to is a valid period.
  auto one_day = Query(Date::Civil(2024, 3, 7), Date::Civil(2024, 3, 7), 10, 1);
  ASSERT_TRUE(Call("AccessLogs.UserLogs", nlohmann::json::parse(record::MarshalString(one_day)), &answer));
  EXPECT_EQ(answer["t"], 1);
  EXPECT_EQ(answer["l"][0]["r"], "/after");

  // An empty period answers an empty list, not null.
  auto empty = Query(Date::Civil(2020, 1, 1), Date::Civil(2020, 1, 2), 10, 1);
  ASSERT_TRUE(Call("AccessLogs.UserLogs", nlohmann::json::parse(record::MarshalString(empty)), &answer));
  EXPECT_EQ(answer["t"], 0);
  EXPECT_TRUE(answer["l"].is_array() && answer["l"].empty()) << answer.dump();
}

TEST_F(AccessLogsTest, InvalidRecordsAndQueriesAreRefusedBeforeTheDatabase) {
  const Date day = Date::Civil(2024, 3, 5);
  const struct {
    const char* what;
    accesslogs::request::NewLog log;
  } logs[] = {
      {"no organisation", {.OrganizationID = 0, .UserID = 2, .Created = day}},
      {"no user", {.OrganizationID = 1, .UserID = 0, .Created = day}},
      {"no time", {.OrganizationID = 1, .UserID = 2}},
  };
  for (const auto& c : logs) {
    auto refused = Stub<accesslogs::api::Api>().Call<accesslogs::api::Add>(c.log);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().Text(), "Invalid params: params.NewLog") << c.what;
  }

  const struct {
    const char* what;
    accesslogs::request::UserLogs query;
    bool valid;
  } queries[] = {
      {"zero from", Query(Date(), day, 10, 1), false},
      {"zero to", Query(day, Date(), 10, 1), false},
      {"inverted period", Query(DaysFrom(day, 1), day, 10, 1), false},
      {"no rows", Query(day, day, 0, 1), false},
      {"1000 rows", Query(day, day, 1000, 1), false},
      {"999 rows", Query(day, day, 999, 1), true},
      {"from equal to", Query(day, day, 1, 0), true},
      {"no organisation", {.OrganizationID = 0, .UserID = 2, .From = day, .To = day, .Limiter = {10, 1}}, false},
      {"no user", {.OrganizationID = 1, .UserID = 0, .From = day, .To = day, .Limiter = {10, 1}}, false},
  };
  for (const auto& c : queries) {
    auto sent = Stub<accesslogs::api::Api>().Call<accesslogs::api::UserLogs>(c.query);
    EXPECT_EQ(sent.has_value(), c.valid) << c.what;
    if (!c.valid && !sent) {
      EXPECT_EQ(sent.error().Text(), "Invalid params: params.UserLogs") << c.what;
    }
  }

  auto rows = Pool().Exec("SELECT count(*) AS n FROM accesslogs.logs WHERE url = ''");
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0].Text("n"), "0");
}

// A lost record stays lost: the client's Add reports nothing, even with the service gone.
TEST_F(AccessLogsTest, AddDropsFailures) {
  services_.Stop();
  client_->Add(1, 2, "10.0.0.1", "UA", "/lost");
  auto page = client_->UserLogs(1, 2, DaysFrom(Today(), -1), Today(), 1);
  ASSERT_FALSE(page);
  EXPECT_NE(page.error().Text().find("connection refused"), std::string::npos) << page.error().Text();
}

// A visit is one statement of its own: its row is whole at once, a row the table refuses leaves
// nothing behind, and the asynchronous commit it asks for stays with that statement, not with
// the pooled connection (here the only one, set to wait for its flushes).
TEST_F(AccessLogsTest, EachVisitIsItsOwnTransactionOnThePooledConnection) {
  auto pool = Database().OpenPool({.max_open = 1, .max_idle = 1});
  ASSERT_THAT(pool, testsupport::IsOk());
  ASSERT_THAT(pool->Exec("SET synchronous_commit TO on"), testsupport::IsOk());
  const accesslogs::Server server(*pool);
  const Date at = At(2024, 3, 5, 10, 30);
  const struct {
    const char* what;
    accesslogs::request::NewLog log;
    bool stored;
  } cases[] = {
      {"a visit",
       {.OrganizationID = 5, .UserID = 6, .UserIP = "10.0.0.9", .UserAgent = "UA 1", .URL = "/stored", .Created = at},
       true},
      {"a row the table refuses", {.OrganizationID = 0, .UserID = 6, .URL = "/refused", .Created = at}, false},
  };
  for (const auto& c : cases) {
    auto added = server.Add(c.log);
    if (c.stored) {
      EXPECT_THAT(added, testsupport::IsOk()) << c.what;
    } else {
      EXPECT_THAT(added, testsupport::IsErrorMatching(testing::HasSubstr("logs_organization_id_check"))) << c.what;
    }
    auto shown = pool->Exec("SHOW synchronous_commit");
    ASSERT_THAT(shown, testsupport::IsOk()) << c.what;
    EXPECT_EQ((*shown)[0].Text("synchronous_commit"), "on") << c.what;
    auto rows = pool->Exec(
        "SELECT organization_id, user_id, user_ip, user_agent, created = $2::timestamptz AS same_time"
        " FROM accesslogs.logs WHERE url = $1",
        db::Args(c.log.URL, at.Value()));
    ASSERT_THAT(rows, testsupport::IsOk()) << c.what;
    ASSERT_EQ(rows->Size(), c.stored ? 1u : 0u) << c.what;
    if (!c.stored) continue;
    const auto row = (*rows)[0];
    EXPECT_EQ(row.Text("organization_id"), "5");
    EXPECT_EQ(row.Text("user_id"), "6");
    EXPECT_EQ(row.Text("user_ip"), "10.0.0.9");
    EXPECT_EQ(row.Text("user_agent"), "UA 1");
    EXPECT_EQ(row.Text("same_time"), "t");
  }
}

// Visits sent together are stored by one statement, each as it was sent; should the table refuse
// one of them, only that one fails and the others of its batch are stored.
TEST_F(AccessLogsTest, VisitsSentTogetherAreStoredWhateverOneOfThemHolds) {
  const accesslogs::Server server(Pool());
  const Date at = At(2024, 3, 6, 9, 15);
  auto visit = [&](std::uint64_t org, std::string url) {
    return accesslogs::request::NewLog{.OrganizationID = org,
                                       .UserID = 6,
                                       .UserIP = "10.0.0.9",
                                       .UserAgent = "UA \"quoted\" \\ ünï",
                                       .URL = std::move(url),
                                       .Created = at};
  };
  auto stored = [&](const std::string& like) {
    auto rows = Pool().Exec(
        "SELECT url FROM accesslogs.logs WHERE url LIKE $1 AND user_agent = $2 AND created = $3::timestamptz"
        " AND organization_id = 5 ORDER BY url",
        db::Args(like, visit(5, "").UserAgent, at.Value()));
    std::vector<std::string> out;
    if (rows)
      for (std::size_t i = 0; i < rows->Size(); ++i) out.push_back((*rows)[i].Text("url"));
    return out;
  };
  const std::vector<accesslogs::request::NewLog> all = {visit(5, "/together/1"), visit(5, "/together/2"),
                                                        visit(5, "/together/3")};
  auto added = server.AddEach(all);
  ASSERT_EQ(added.size(), 3u);
  for (const auto& a : added) EXPECT_THAT(a, testsupport::IsOk());
  EXPECT_EQ(stored("/together/%"), (std::vector<std::string>{"/together/1", "/together/2", "/together/3"}));

  const std::vector<accesslogs::request::NewLog> mixed = {visit(5, "/mixed/1"), visit(0, "/mixed/2"),
                                                          visit(5, "/mixed/3")};
  auto some = server.AddEach(mixed);
  ASSERT_EQ(some.size(), 3u);
  EXPECT_THAT(some[0], testsupport::IsOk());
  EXPECT_THAT(some[1], testsupport::IsErrorMatching(testing::HasSubstr("logs_organization_id_check")));
  EXPECT_THAT(some[2], testsupport::IsOk());
  EXPECT_EQ(stored("/mixed/%"), (std::vector<std::string>{"/mixed/1", "/mixed/3"}));
}

TEST(AccessLogsScan, LogsColumn) {
  accesslogs::response::Logs logs{{.LogID = 9}};
  auto null = accesslogs::response::ScanLogs(std::nullopt, logs);
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().Text(), "Incompatible type for Logs");
  EXPECT_FALSE(accesslogs::response::ScanLogs("[{\"i\": ", logs));
  EXPECT_EQ(logs.size(), 1u);  // untouched on failure

  ASSERT_TRUE(accesslogs::response::ScanLogs(
      R"([{"i": 3, "o": 1, "u": 2, "p": "::1", "a": "UA", "r": "/x", "d": "05.03.2024 10:00:00"}])", logs));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].LogID, 3u);
  EXPECT_EQ(logs[0].UserIP, "::1");
  EXPECT_EQ(logs[0].Created, "05.03.2024 10:00:00");
}

}  // namespace
