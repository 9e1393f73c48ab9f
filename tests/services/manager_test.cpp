#include "services/manager/client/client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/db.h"
#include "services/manager/manager.h"
#include "services/manager/resource/resource.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace {

// The stand-in executable, named by the build.
#ifdef TOLM_RESOURCE_MANAGER_STANDIN
constexpr const char* kMgrStandinPath = TOLM_RESOURCE_MANAGER_STANDIN;
#else
constexpr const char* kMgrStandinPath = "";
#endif

using services::manager::client::ManagerClient;
using services::manager::client::Notices;
using services::manager::resource::PostgreSQL;
using services::manager::resource::PostgreSQLShards;
using services::manager::resource::Redis;
using testsupport::IsErrorCode;
using testsupport::IsOk;
using namespace std::chrono_literals;

// How long a test waits for something that should happen within a few polls.
constexpr auto kMgrPatience = 20s;

// Waits until the condition holds, at most the limit; whether it held.
bool MgrWaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kMgrPatience) {
  // The steady clock keeps the limit right when the wall clock is set during a test.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // The condition is tested before the deadline, so even a limit of 0ms gives it one try, and a
    // condition that turns true during the last sleep still counts.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A folder of its own for a test's files, removed afterwards.
class MgrScratchDir {
 public:
  // The unique name keeps test processes that run side by side out of each other's files.
  MgrScratchDir() : path_(std::filesystem::temp_directory_path() / testsupport::UniqueName("manager")) {
    std::filesystem::create_directories(path_);
  }
  ~MgrScratchDir() { std::filesystem::remove_all(path_); }
  MgrScratchDir(const MgrScratchDir&) = delete;
  MgrScratchDir& operator=(const MgrScratchDir&) = delete;

  // Writes a file whole: a reader sees the old text or the new one, never a part.
  std::string Write(const std::string& name, const std::string& text) const {
    const auto target = path_ / name;
    const auto temporary = path_ / (name + ".new");
    // The stream is a temporary that ends with this statement, so the text is flushed and the file
    // closed before the rename. The temporary file lies in the same folder because a rename
    // replaces its target in one step only within one file system.
    std::ofstream(temporary) << text;
    std::filesystem::rename(temporary, target);
    // The path stays the same over rewrites, so a process that was given it once finds the newer
    // text there.
    return target.string();
  }

 private:
  std::filesystem::path path_;
};

// The resource manager stand-in, started on a free loopback port and ended with the object.
class MgrStandin {
 public:
  // Each failure on the way leaves port_ at 0; a constructor cannot report it, so the caller has
  // to ask Running() before using the address.
  explicit MgrStandin(const std::string& answers_file) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the child, which gets just the copies that
    // dup2 makes as 0 and 1. If the child inherited in[1], it would hold its own input open and
    // never read an end of file there.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // posix_spawn wants writable char pointers, so the arguments are copied into strings that live
    // until the call is over.
    std::string file = answers_file;
    std::string path = kMgrStandinPath;
    std::vector<char*> argv = {path.data(), const_cast<char*>("--file"), file.data(), nullptr};
    const int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Kept open for the life of the object, so the child sees no end of input before the
    // destructor runs.
    input_ = in[1];
    if (spawned != 0) {
      // After a failed spawn the value in pid_ is unspecified, and the destructor must not signal
      // a process that is not ours.
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    // The first line is the port; a stand-in that says nothing in time has failed.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // The port may arrive in pieces: "451" and then "23\n" make 45123. The ten seconds apply to
    // each piece, and a timeout, a poll error or an end of file leaves the line without its
    // newline.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) == 1) {
      char buffer[64];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // stoi stops at the newline. A line cut short is not used, since half a port number would
    // still parse.
    if (line.find('\n') != std::string::npos) port_ = std::stoi(line);
  }

  // Closes the input, asks the child to end and waits for it, so no zombie is left and the port is
  // free again. The test for a positive pid matters: kill with -1 would signal every process the
  // user may reach.
  ~MgrStandin() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would close the same descriptor and signal the same process a second time.
  MgrStandin(const MgrStandin&) = delete;
  MgrStandin& operator=(const MgrStandin&) = delete;

  bool Running() const { return port_ > 0; }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // How many POSTs the path has had.
  int Hits(const std::string& path) const {
    std::string body;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    const std::string url = Address() + "/hits/";
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which a program with several threads
    // needs.
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 5L);
    // The unary plus turns the lambda into a plain function pointer, which a variadic call like
    // this one requires. Returning the full size tells libcurl that all of it was taken; another
    // number would abort the transfer.
    curl_easy_setopt(
        easy.get(), CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* target) {
          static_cast<std::string*>(target)->append(data, size * n);
          return size * n;
        });
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy.get()) != CURLE_OK) return -1;
    // With exceptions turned off a broken text parses to a discarded value, which is no object and
    // so ends as -1.
    auto hits = nlohmann::json::parse(body, nullptr, false);
    return hits.is_object() ? hits.value(path, 0) : -1;
  }

  // Waits until the path has had two more POSTs than now: the watcher has then dealt with
  // at least one answer given after this call (it asks again only after that). A watcher
  // that offers a notice nobody takes stops asking, and this fails.
  testing::AssertionResult AwaitTwoPolls(const std::string& path) const {
    // With 7 requests seen, the seventh answer may still be on its way to the watcher. Request 8
    // is answered after this point, and request 9 shows that the watcher is done with answer 8.
    const int seen = Hits(path);
    if (MgrWaitUntil([&] { return Hits(path) >= seen + 2; })) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the watcher of " << path << " stopped asking after " << Hits(path)
                                       << " requests: it is holding an unexpected notice, or failed";
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

// A braced list of pairs that start with a string becomes a JSON object. The records differ in the
// password alone, so a test changes exactly one part of the fingerprint.
nlohmann::json MgrPg(const std::string& password) {
  return {{"address", "db.local:5432"}, {"username", "app"}, {"password", password}, {"database", "app"}};
}

nlohmann::json MgrShard(const std::string& password, int id) {
  nlohmann::json shard = MgrPg(password);
  shard["shard_id"] = id;
  return shard;
}

// An empty address together with sentinels describes a failover setup; an address without
// sentinels describes a single server.
nlohmann::json MgrRedis(std::vector<std::string> sentinels, int db, const std::string& address = "") {
  return {{"address", address}, {"master_name", "mymaster"}, {"sentinel_addrs", sentinels}, {"db", db}};
}

// A client of a stand-in whose answers a test rewrites; polls are quick.
class ManagerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    answers_ = {{"GetPostgres", {{"main", MgrPg("first")}}},
                {"GetRedis",
                 {{"cache", MgrRedis({"10.0.0.1:26379", "10.0.0.2:26379"}, 1)}, {"main", MgrRedis({}, 0, "r:6379")}}},
                {"GetPostgreSQLShards", {{"orders", nlohmann::json::array({MgrShard("one", 1), MgrShard("two", 2)})}}},
                {"FreeShards", {3, 4}},
                {"Resources", {{"Postgres", {{"main", MgrPg("first")}}}, {"Redis", {{"cache", MgrRedis({}, 2)}}}}}};
    file_ = dir_.Write("answers.json", answers_.dump());
    standin_ = std::make_unique<MgrStandin>(file_);
    ASSERT_TRUE(standin_->Running()) << "the stand-in at \"" << kMgrStandinPath << "\" did not start";
    auto client = ManagerClient::Remote(standin_->Address(), QuickOptions());
    ASSERT_THAT(client, IsOk());
    client_ = std::move(*client);
  }

  // Polls 10ms apart make waiting for two of them cheap. The cap of 4096 bytes is low enough for a
  // 5000-character field to exceed it.
  static services::manager::client::Options QuickOptions() {
    services::manager::client::Options options;
    options.poll_interval = 10ms;
    options.http.answer_limit = 4096;
    return options;
  }

  // Only replaces the file. The watchers find the new text at a later poll, so a test has to wait
  // for that before it checks.
  void Answer(const nlohmann::json& answers) { dir_.Write("answers.json", answers.dump()); }

  MgrScratchDir dir_;
  nlohmann::json answers_;
  std::string file_;
  std::unique_ptr<MgrStandin> standin_;
  std::unique_ptr<ManagerClient> client_;
};

TEST_F(ManagerClientTest, ReadsTheRecordsTheManagerAnswers) {
  auto pg = client_->GetPostgres("main").resource;
  EXPECT_EQ(pg.Address, "db.local:5432");
  EXPECT_EQ(pg.Password, "first");
  auto redis = client_->GetRedis("cache").resource;
  EXPECT_EQ(redis.SentinelAddrs, (std::vector<std::string>{"10.0.0.1:26379", "10.0.0.2:26379"}));
  EXPECT_EQ(redis.DB, 1);
  EXPECT_TRUE(redis.IsFailover());
  auto shards = client_->GetPostgreSQLShards("orders").resource;
  ASSERT_EQ(shards.Shards.size(), 2u);
  EXPECT_EQ(shards.Shards[1].ShardID, 2);

  auto free = client_->FreeShards();
  ASSERT_THAT(free, IsOk());
  EXPECT_EQ(*free, (std::vector<std::int64_t>{3, 4}));
  auto all = client_->Resources();
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->Postgres.at("main").Password, "first");
  EXPECT_EQ(all->Redis.at("cache").DB, 2);
}

TEST_F(ManagerClientTest, SharesOneWatcherPerKindAndName) {
  auto first = client_->GetPostgres("main");
  auto second = client_->GetPostgres("main");
  auto channel = first.notice();
  EXPECT_EQ(second.notice(), channel);
  // The same name under another kind is another watcher.
  EXPECT_NE(client_->GetRedis("main").notice(), channel);
}

TEST_F(ManagerClientTest, NoticesAChangeOnceAndOnlyWhenTheFingerprintChanges) {
  auto redis = client_->GetRedis("cache").notice();
  auto pg = client_->GetPostgres("main").notice();
  auto shards = client_->GetPostgreSQLShards("orders").notice();

  // Sentinels in another order, another database number, shards in another order: the same.
  answers_["GetRedis"]["cache"] = MgrRedis({"10.0.0.2:26379", "10.0.0.1:26379"}, 7);
  // The new array is built in full from both old elements before it is assigned, so swapping them
  // in one statement loses neither.
  answers_["GetPostgreSQLShards"]["orders"] = nlohmann::json::array(
      {answers_["GetPostgreSQLShards"]["orders"][1], answers_["GetPostgreSQLShards"]["orders"][0]});
  Answer(answers_);
  // Without these waits the zero waits below would also pass when the watchers had simply not read
  // the new file yet.
  ASSERT_TRUE(standin_->AwaitTwoPolls("/GetRedis/"));
  ASSERT_TRUE(standin_->AwaitTwoPolls("/GetPostgreSQLShards/"));
  EXPECT_FALSE(redis->Wait(0ms));
  EXPECT_FALSE(shards->Wait(0ms));
  // Still 1 and not 7: an answer with an unchanged fingerprint does not replace the stored record
  // either.
  EXPECT_EQ(client_->GetRedis("cache").resource.DB, 1);

  // A new password: one notice, and the new record.
  answers_["GetPostgres"]["main"] = MgrPg("second");
  Answer(answers_);
  EXPECT_TRUE(pg->Wait(kMgrPatience));
  EXPECT_EQ(client_->GetPostgres("main").resource.Password, "second");
  // Two further polls of the same new record bring no second notice.
  ASSERT_TRUE(standin_->AwaitTwoPolls("/GetPostgres/"));
  EXPECT_FALSE(pg->Wait(0ms));

  // A changed shard and a moved Redis master are changes too.
  answers_["GetPostgreSQLShards"]["orders"][0]["password"] = "three";
  answers_["GetRedis"]["cache"]["master_name"] = "other";
  Answer(answers_);
  EXPECT_TRUE(shards->Wait(kMgrPatience));
  EXPECT_TRUE(redis->Wait(kMgrPatience));
}

TEST_F(ManagerClientTest, AFailedFetchKeepsTheLastGoodResult) {
  auto pg = client_->GetPostgres("main").notice();
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> spoil;
  };
  const Case cases[] = {
      {"a server error", [](nlohmann::json& a) { a["status"] = 500; }},
      {"a not-found status", [](nlohmann::json& a) { a["status"] = 404; }},
      {"an answer over the cap",
       [](nlohmann::json& a) { a["GetPostgres"]["main"]["database"] = std::string(5000, 'd'); }},
      {"an answer of the wrong form", [](nlohmann::json& a) { a["GetPostgres"]["main"] = "main"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so each case spoils the good answers afresh and answers_ still holds them for the
    // last step.
    nlohmann::json spoiled = answers_;
    // Any part of a refused answer that got through would show as this password. It is set before
    // spoiling because the last case replaces the record by a string, which cannot be indexed by
    // key.
    spoiled["GetPostgres"]["main"]["password"] = "leaked";
    c.spoil(spoiled);
    Answer(spoiled);
    // Also shows that the watcher goes on asking after a failed fetch.
    ASSERT_TRUE(standin_->AwaitTwoPolls("/GetPostgres/"));
    EXPECT_FALSE(pg->Wait(0ms));
    EXPECT_EQ(client_->GetPostgres("main").resource.Password, "first");
  }
  answers_["GetPostgres"]["main"] = MgrPg("second");
  Answer(answers_);
  EXPECT_TRUE(pg->Wait(kMgrPatience));
  EXPECT_EQ(client_->GetPostgres("main").resource.Password, "second");
}

TEST_F(ManagerClientTest, DestroyingTheClientStopsItsWatchers) {
  auto pg = client_->GetPostgres("main").notice();
  answers_["GetPostgres"]["main"] = MgrPg("second");
  Answer(answers_);
  ASSERT_TRUE(pg->Wait(kMgrPatience));
  // The next change leaves the watcher offering a notice nobody takes.
  answers_["GetPostgres"]["main"] = MgrPg("third");
  Answer(answers_);
  // The watcher may be in the middle of an offer here. Destruction has to end that offer, or this
  // line would hang.
  client_.reset();
  // The test's handle to the channel outlives the client; a closed channel answers a wait at once
  // with false.
  EXPECT_TRUE(pg->Closed());
  EXPECT_FALSE(pg->Wait(0ms));

  // Another client's polls mark the time passing; the stopped watcher asks no more.
  const int after = standin_->Hits("/GetPostgres/");
  auto other = ManagerClient::Remote(standin_->Address(), QuickOptions());
  ASSERT_THAT(other, IsOk());
  (*other)->GetRedis("cache");
  ASSERT_TRUE(standin_->AwaitTwoPolls("/GetRedis/"));
  ASSERT_TRUE(standin_->AwaitTwoPolls("/GetRedis/"));
  EXPECT_EQ(standin_->Hits("/GetPostgres/"), after);
}

TEST(ManagerClientFirstFetch, AFailingFirstFetchEndsTheProcess) {
  MgrScratchDir dir;
  // The tables are valid and hold main, so the exit comes from looking up the missing name and not
  // from loading the file.
  const std::string tables = dir.Write("tables.yml", "postgres:\n  main: {address: db, username: u}\n");
  // The statement runs in a child process, and the text is matched against its standard error. If
  // no client were made, the block would run to its end without exiting and the check would fail.
  EXPECT_EXIT(
      {
        auto client = ManagerClient::Local(tables);
        if (client) (*client)->GetPostgres("missing");
      },
      testing::ExitedWithCode(1), "missing nf");

  // A manager that does not answer is the same at the first fetch.
  EXPECT_EXIT(
      {
        auto client = ManagerClient::Remote("http://127.0.0.1:1");
        if (client) (*client)->GetRedis("cache");
      },
      testing::ExitedWithCode(1), "resource manager: cache: POST http://127.0.0.1:1/GetRedis/");
}

TEST(ManagerClientLocal, AnswersFromTheTables) {
  MgrScratchDir dir;
  const std::string tables = dir.Write("tables.yml", R"(
postgres:
  main: {address: "127.0.0.1:5432", username: app, password: 123, database: app}
postgres_shard:
  orders:
    - {address: "a:5432", username: u, password: p, database: o, shard_id: 1}
    - {address: "b:5432", username: u, password: p, database: o, shard_id: 2}
redis:
  cache: {master_name: mymaster, sentinel_addrs: ["s1:26379"], db: 2}
free_shards: [3, 4]
)");
  auto client = ManagerClient::Local(tables);
  ASSERT_THAT(client, IsOk());
  auto pg = (*client)->GetPostgres("main").resource;
  EXPECT_EQ(pg.Password, "123");  // a number-like password stays text
  EXPECT_EQ(pg.Database, "app");
  EXPECT_EQ((*client)->GetPostgreSQLShards("orders").resource.Shards.size(), 2u);
  EXPECT_TRUE((*client)->GetRedis("cache").resource.IsFailover());
  auto free = (*client)->FreeShards();
  ASSERT_THAT(free, IsOk());
  EXPECT_EQ(*free, (std::vector<std::int64_t>{3, 4}));
  // The full tables are the manager's, and there is none.
  EXPECT_THAT((*client)->Resources(), IsErrorCode(base::Code::kUnavailable));
}

TEST(ManagerClientLocal, RefusesTablesOfTheWrongForm) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  // Each message gives the path to the bad value, with list positions counted from zero: the
  // second free shard is free_shards[1]. Its number, near 10^20, is past what 64 bits hold. For
  // the unclosed list just the prefix is compared, as the rest is the parser's wording.
  const Case cases[] = {
      {"postgres: [1, 2]\n", "postgres: expected a map"},
      {"postgres:\n  main: {shard_id: many}\n", "postgres.main.shard_id: expected a whole number in range"},
      {"redis:\n  r: {sentinel_addrs: s1}\n", "redis.r.sentinel_addrs: expected a list"},
      {"free_shards: [1, 99999999999999999999]\n", "free_shards[1]: expected a whole number in range"},
      {"postgres: {main: {address: [\n", "yaml: "},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(services::manager::ParseResources(c.yaml), testsupport::IsErrorMatching(testing::HasSubstr(c.error)))
        << c.yaml;
  }
}

TEST(ManagerResource, FingerprintsAndFailover) {
  PostgreSQL pg{"h:1", "u", "p", "d", 3};
  // The fields joined by underscores in a fixed order, the shard number last.
  EXPECT_EQ(pg.GetHash(), "h:1_u_p_d_3");
  PostgreSQLShards shards{{PostgreSQL{"b", "u", "p", "d", 2}, PostgreSQL{"a", "u", "p", "d", 1}}};
  // Given b first, the shards come out a first, joined by a colon. That is why a reordered list
  // causes no notice.
  EXPECT_EQ(shards.GetHash(), "a_u_p_d_1:b_u_p_d_2");

  struct Case {
    Redis redis;
    std::string hash;
    bool failover;
  };
  // The hash is address, master name and sorted sentinels; the db of 4 does not appear in it. An
  // empty part keeps its underscore, hence "r:6379__s1" without a master name. Failover needs both
  // a master name and at least one sentinel.
  const Case cases[] = {
      {{"", "m", {"s2", "s1"}, 4}, "_m_s1,s2", true},
      {{"", "m", {}, 0}, "_m_", false},  // a master name and no sentinels
      {{"r:6379", "", {"s1"}, 0}, "r:6379__s1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.redis.GetHash(), c.hash);
    EXPECT_EQ(c.redis.IsFailover(), c.failover) << c.hash;
  }
}

// The connection text of a record opens the database whatever its password holds.
class ManagerConnectTest : public testsupport::PgSuite {};

TEST_F(ManagerConnectTest, AnyPasswordConnects) {
  // The password holds the characters that separate the parts of a URL, along with a blank and
  // quotes, so text that was not escaped would be split in the wrong place.
  auto role = testsupport::ScratchRole::Create(Database().Admin(), "manager", "p@ss:w/o%rd 'q'");
  ASSERT_THAT(role, IsOk());

  PostgreSQL record{Database().Env().Address(), role->Name(), role->Password(), Database().Name()};
  {
    auto pool = db::Pool::Open(record.ConnectString(), {.max_open = 1, .max_idle = 1});
    ASSERT_THAT(pool, IsOk());
    auto who = pool->Exec("SELECT current_user AS u");
    ASSERT_TRUE(who.has_value());
    EXPECT_EQ((*who)[0]["u"], role->Name());
  }
  // One more character must be refused. This shows that the server really checks the password, so
  // the success above depended on it.
  record.Password += "!";
  // The error comes out of Open itself: it connects at once and does not wait for the first query.
  EXPECT_THAT(db::Pool::Open(record.ConnectString(), {.max_open = 1, .max_idle = 1}),
              testsupport::IsErrorMatching(testing::HasSubstr("password authentication failed")));
}

}  // namespace
