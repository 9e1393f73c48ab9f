/*
 * Drives the Redis client, its queue, the resource provider and the critical notifier, for the
 * most part against a real redis-server. Tests that open with TOLM_REQUIRE_REDIS share one server,
 * so they take their names from UniqueName and leave no keys behind when they pass. Tests that
 * restart the server or give it a password use a fixture that owns a PrivateRedis, where fixed
 * names such as k are free to use. After a restart a test polls Swaps() until the client has a new
 * pool, and only then sends commands again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/criticalnotify/criticalnotify.h"
#include "lib/discovery/resource/resource.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "lib/redis2/timefmt.h"
#include "platform/redis/redis.h"
#include "redis_support.h"
#include "support/matchers.h"

namespace {

using ::testing::HasSubstr;
using testsupport::IsErrorCode;
using testsupport::IsErrorMatching;
using testsupport::IsErrorWith;
using testsupport::IsOk;

using namespace std::chrono_literals;

TEST(Redis, OperationsAndTheirFailureWords) {
  TOLM_REQUIRE_REDIS(opts);
  auto c = lib::redis2::RedisClient::NewClient(opts);
  ASSERT_THAT(c, IsOk());
  auto& r = **c;
  std::string k = redistest::UniqueName("k");
  std::string h = redistest::UniqueName("h");
  std::string l = redistest::UniqueName("l");

  // Missing and empty values both read as NOT_FOUND.
  EXPECT_THAT(r.Get(k), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  ASSERT_TRUE(r.Set(k, ""));
  EXPECT_THAT(r.Get(k), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  ASSERT_TRUE(r.SetEx(k, "{\"u\":5}", 100));
  EXPECT_EQ(r.Get(k).value(), "{\"u\":5}");
  // Del counts the keys it removed: two names go in, one exists, so the answer is 1.
  EXPECT_EQ(r.Del({k, k + "-absent"}).value(), 1);

  // The returned flag tells whether the field is new: true for the first write, false for the
  // second, which still changes the value to 2.
  EXPECT_TRUE(r.HSet(h, "f", "1").value());
  EXPECT_FALSE(r.HSet(h, "f", "2").value());
  ASSERT_TRUE(r.HSet(h, "e", ""));
  EXPECT_EQ(r.HGet(h, "f").value(), "2");
  EXPECT_THAT(r.HGet(h, "e"), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  EXPECT_THAT(r.HGet(h, "x"), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  // HGetAll hands back the empty field e as it is, while HGet above reports the same field as
  // NOT_FOUND.
  EXPECT_EQ(r.HGetAll(h).value(), (std::map<std::string, std::string>{{"e", ""}, {"f", "2"}}));
  ASSERT_TRUE(r.HDel(h, {"f", "e"}));
  // Redis drops a hash with its last field, and a missing hash reads as an empty map, not as a
  // failure.
  EXPECT_TRUE(r.HGetAll(h).value().empty());

  // RPush answers the length of the list after the push. BLPop takes from the left, so a comes out
  // first, paired with the name of the list it came from because the call accepts several lists.
  EXPECT_EQ(r.RPush(l, {"a", "b"}).value(), 2);
  auto popped = r.BLPop({l}, 1);
  ASSERT_TRUE(popped);
  EXPECT_EQ(*popped, (std::pair<std::string, std::string>{l, "a"}));
  // The item b is still in the list and has to go, as the server is shared.
  ASSERT_TRUE(r.Del({l}));

  // A publish that reaches nobody counts as a failure here, although the Redis command itself just
  // answers 0 receivers.
  EXPECT_THAT(r.Publish(redistest::UniqueName("chan"), "x"), IsErrorWith(base::Code::kUnavailable, "NO_SUBSCRIBERS"));
  // A server error reaches the caller with the server's text.
  ASSERT_TRUE(r.Set(k, "text"));
  // The key now holds a string, so the server refuses a hash command on it.
  auto wrong = r.HGet(k, "f");
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong, IsErrorMatching(HasSubstr("WRONGTYPE")));
  ASSERT_TRUE(r.Del({k}));
}

// Commands written without waiting are answered before the connection's next command, in
// order; one the server refuses changes nothing and leaves the connection usable.
TEST(Redis, CommandsSentWithoutWaitingAreReadBeforeTheNext) {
  TOLM_REQUIRE_REDIS(opts);
  opts.pool_size = 1;  // every call on the one connection
  auto c = lib::redis2::RedisClient::NewClient(opts);
  ASSERT_THAT(c, IsOk());
  auto& r = **c;
  const std::string k = redistest::UniqueName("k");
  struct Step {
    std::string value;
    long long seconds;
    std::string read;  // what GET answers afterwards
  };
  // Each value is new, so an answer read one step late would show up as a wrong value. Step c
  // carries an expiry of -1, which the server refuses, so GET must still find the b of the step
  // before.
  const std::vector<Step> steps = {
      {"a", 100, "a"},
      {"b", 100, "b"},
      {"c", -1, "b"},  // refused: invalid expire time
      {"d", 50, "d"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.value);
    // This holds for the refused step too: the send returns before the server has answered, so the
    // refusal cannot be reported here.
    ASSERT_THAT(r.SetExNoWait(k, step.value, step.seconds), IsOk());
    // A failed Get becomes the text <failed>, so it is reported as a mismatch under the traced
    // step and the loop goes on.
    EXPECT_EQ(r.Get(k).value_or("<failed>"), step.read);
  }
  // Two sends in a row, then a command: both answers are read first.
  ASSERT_THAT(r.SetExNoWait(k, "e", 100), IsOk());
  // With a pool of one, both SETEX answers are queued on the connection that Get uses. Skipping
  // only one of them would make Get take the second OK for its own answer.
  ASSERT_THAT(r.SetExNoWait(k, "f", 100), IsOk());
  EXPECT_EQ(r.Get(k).value_or("<failed>"), "f");
  redis::DialOptions dial;
  dial.password = opts.Password;
  dial.host = opts.Address.substr(0, opts.Address.rfind(':'));
  dial.port = std::stoi(opts.Address.substr(opts.Address.rfind(':') + 1));
  auto raw = redis::Conn::Dial(dial);
  ASSERT_THAT(raw, IsOk());
  auto ttl = (*raw)->Command({"TTL", k});
  ASSERT_THAT(ttl, IsOk());
  // Step d left an expiry of 50 seconds and the later sends set 100, so more than 50 shows that
  // the expiry was replaced along with the value. TTL answers a negative number for a key without
  // expiry or a missing key, which fails here as well.
  EXPECT_GT(ttl->integer, 50);
  EXPECT_LE(ttl->integer, 100);
  ASSERT_TRUE(r.Del({k}));
}

// A pipeline answers every command in order; a refused one fails the call with the server's
// text, yet the others ran and the connection stays in step for the next command.
TEST(Redis, PipelinedCommandsAnswerInOrder) {
  TOLM_REQUIRE_REDIS(opts);
  redis::DialOptions dial;
  dial.password = opts.Password;
  dial.host = opts.Address.substr(0, opts.Address.rfind(':'));
  dial.port = std::stoi(opts.Address.substr(opts.Address.rfind(':') + 1));
  auto raw = redis::Conn::Dial(dial);
  ASSERT_THAT(raw, IsOk());
  redis::Conn& c = **raw;
  const std::string k = redistest::UniqueName("k");
  const std::string l = redistest::UniqueName("l");

  // The commands mix text and number answers, so an answer in the wrong place would be seen by its
  // field as well as by its value.
  auto all = c.Pipeline({{"SET", k, "1"}, {"RPUSH", l, "a", "b"}, {"GET", k}, {"EXISTS", k + "-absent"}});
  ASSERT_THAT(all, IsOk());
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0].str, "OK");
  EXPECT_EQ((*all)[1].integer, 2);
  EXPECT_EQ((*all)[2].str, "1");
  EXPECT_EQ((*all)[3].integer, 0);

  // INCR on the list l is refused, but the server still runs what follows: SET makes k 2 and INCR
  // makes it 3, which the GET below reads. The connection is not broken, because an error answer
  // is still a complete answer.
  EXPECT_THAT(c.Pipeline({{"INCR", l}, {"SET", k, "2"}, {"INCR", k}}), IsErrorMatching(HasSubstr("WRONGTYPE")));
  EXPECT_FALSE(c.Broken());
  auto after = c.Command({"GET", k});
  ASSERT_THAT(after, IsOk());
  EXPECT_EQ(after->str, "3");

  // A refused command inside MULTI aborts the whole transaction.
  EXPECT_THAT(c.Pipeline({{"MULTI"}, {"SET", k, "4"}, {"SET", k}, {"EXEC"}}), IsErrorCode(base::Code::kInternal));
  // SET without a value is refused while the transaction is being queued, so EXEC discards the
  // valid SET of 4 as well and k stays 3.
  after = c.Command({"GET", k});
  ASSERT_THAT(after, IsOk());
  EXPECT_EQ(after->str, "3");
  ASSERT_THAT(c.Command({"DEL", k, l}), IsOk());
}

// Nothing listens on the port: the caller may retry later, so the failure is unavailable.
TEST(Redis, UnreachableServerIsUnavailable) {
  // The 500 ms limit keeps the test short on a host where the connect gets no reply at all instead
  // of a refusal.
  redis::DialOptions options{.host = "127.0.0.1", .port = 1, .connect_timeout = std::chrono::milliseconds(500)};
  EXPECT_THAT(redis::Conn::Dial(options), IsErrorCode(base::Code::kUnavailable));
}

TEST(Redis, PoolIsBoundedAndSharedByManyThreads) {
  TOLM_REQUIRE_REDIS(opts);
  // Two connections for eight threads, so most callers find the pool in use. A pool that turned
  // them away instead of letting them wait would raise the failure count.
  opts.pool_size = 2;
  auto c = lib::redis2::RedisClient::NewClient(opts);
  ASSERT_THAT(c, IsOk());
  std::string key = redistest::UniqueName("counter");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (!(*c)->RPush(key, {"x"})) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Eight threads with 50 pushes each make 400 items, and this push is number 401. A lost or
  // repeated push would change the number.
  EXPECT_EQ((*c)->RPush(key, {"x"}).value(), 401);
  ASSERT_TRUE((*c)->Del({key}));
}

// Gives each test a server of its own, started with whatever password_ holds when SetUp runs. A
// derived fixture therefore sets password_ in its constructor, which gtest runs before SetUp.
// Skipping or failing in SetUp keeps the test body from running without a server, and the
// destructor of server_ stops the process and removes its folder, so no TearDown is needed.
class PrivateRedisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Start(password_)) {
      if (redistest::AllowNoDb()) GTEST_SKIP() << "redis-server cannot be started";
      FAIL() << "redis-server cannot be started";
    }
  }
  std::string password_;
  redistest::PrivateRedis server_;
};

TEST_F(PrivateRedisTest, PingerSwapsInAFreshPoolAfterARestart) {
  lib::redis2::Options o;
  o.Address = server_.Address();
  // A short interval lets the pinger notice the restart well within the 5 seconds waited below,
  // which leave room for about 25 pings.
  o.ping_interval = 200ms;
  auto c = lib::redis2::RedisClient::NewClient(o);
  ASSERT_THAT(c, IsOk());
  // Several idle connections, all of which die with the server.
  std::vector<std::thread> warm;
  // The writes run at the same time to make the client open several connections; one after another
  // they could all reuse a single one.
  for (int i = 0; i < 4; ++i) warm.emplace_back([&] { EXPECT_TRUE((*c)->Set("k", "v")); });
  for (auto& t : warm) t.join();
  // Read before the stop, so that a swap made at any moment after it is counted.
  auto swaps = (*c)->Swaps();

  server_.Stop();
  // The new process listens on the same port, which PrivateRedis keeps for its whole life, so the
  // client's address stays valid.
  ASSERT_TRUE(server_.Start());
  auto until = std::chrono::steady_clock::now() + 5s;
  while ((*c)->Swaps() == swaps && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_GT((*c)->Swaps(), swaps) << "no new pool after the restart";
  // Every user's first command after the swap works.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE((*c)->Set("k", "v")) << i;
  // This server was started without persistence, so the value can only come from the writes made
  // after the restart.
  EXPECT_EQ((*c)->Get("k").value(), "v");
}

// Redis as scripts/services runs it: what was queued before a crash is there after the
// restart, and the client already made serves again once the server is back.
class DurableRedisTest : public ::testing::Test {
 protected:
  // The configuration comes from the source tree. An unset TOLM_SOURCE_DIR ends the set-up here,
  // before a null pointer could reach std::string.
  void SetUp() override {
    const char* root = std::getenv("TOLM_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "TOLM_SOURCE_DIR";
    // Must come before Start, which picks its command line by whether a configuration is set. The
    // setting stays in server_, so the restart in the test uses it too.
    server_.UseConfig(std::string(root) + "/deploy/redis/durable.conf");
    if (!server_.Start()) {
      if (redistest::AllowNoDb()) GTEST_SKIP() << "redis-server cannot be started";
      FAIL() << "redis-server cannot be started";
    }
  }
  redistest::PrivateRedis server_;
};

TEST_F(DurableRedisTest, QueuedWorkSurvivesAKillAndTheClientServesAgain) {
  lib::redis2::Options o;
  o.Address = server_.Address();
  o.ping_interval = 200ms;
  auto c = lib::redis2::RedisClient::NewClient(o);
  ASSERT_THAT(c, IsOk());
  const std::vector<std::string> queues = {"sendmail", "business-events", "commission-session-events"};
  for (const auto& name : queues) {
    lib::redis2::mq::Queue q(name, *c);
    ASSERT_TRUE(q.Put(name + " first"));
    ASSERT_TRUE(q.Put(name + " second"));
  }
  ASSERT_TRUE((*c)->SetEx("session:abc", "user 7", 3600));
  auto swaps = (*c)->Swaps();
  // The append-only file takes what was written within the second, and while its last sync is
  // slow the server holds the next writes for up to two more: the kill comes once they are in
  // the file, which is what the setting promises.
  lib::redis2::Pool info(o);
  // True only when the server reports an empty append-only buffer and no sync waiting. The closing
  // \r is the line end of INFO, so the whole value has to be 0. A failed INFO counts as not yet
  // written.
  auto written = [&] {
    auto r = info.Do({"INFO", "persistence"});
    return r && r->str.find("aof_buffer_length:0\r") != std::string::npos &&
           r->str.find("aof_pending_bio_fsync:0\r") != std::string::npos;
  };
  for (auto until = std::chrono::steady_clock::now() + 5s; !written() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  // The loop above also ends when its 5 seconds are over, so the condition is asked once more
  // before the kill.
  ASSERT_TRUE(written()) << "the writes never reached the append-only file";
  info.Close();

  // SIGKILL leaves the server no chance to save on exit, so whatever is read back below was
  // already on disk. The data folder survives, since only the PrivateRedis destructor removes it.
  server_.Kill();
  ASSERT_TRUE(server_.Start());
  auto until = std::chrono::steady_clock::now() + 5s;
  while ((*c)->Swaps() == swaps && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_GT((*c)->Swaps(), swaps) << "no new pool after the restart";
  for (const auto& name : queues) {
    SCOPED_TRACE(name);
    lib::redis2::mq::Queue q(name, *c);
    // A set, because the order is not the point here: Put adds on the left and BLPop takes from
    // the left, so second comes out before first.
    std::set<std::string> payloads;
    for (int i = 0; i < 2; ++i) {
      // The one-second limit turns a lost item into a failed assertion instead of an endless wait.
      auto taken = (*c)->BLPop({q.Key()}, 1);
      ASSERT_THAT(taken, IsOk());
      payloads.insert(nlohmann::json::parse(taken->second)["Payload"].get<std::string>());
    }
    EXPECT_EQ(payloads, (std::set<std::string>{name + " first", name + " second"}));
  }
  EXPECT_EQ((*c)->Get("session:abc").value_or(""), "user 7");
}

// Sets the password in the constructor, before the inherited SetUp starts the server with it. It
// contains characters that have a meaning in URLs, so a client that pasted it unescaped into one
// would not get in.
class PasswordRedisTest : public PrivateRedisTest {
 protected:
  PasswordRedisTest() { password_ = "s3cret:@/pw"; }
};

TEST_F(PasswordRedisTest, ConnectsWithThePasswordOnlyWhenGiven) {
  lib::redis2::Options o;
  o.Address = server_.Address();
  o.Password = password_;
  o.Database = 3;
  auto with = lib::redis2::RedisClient::NewClient(o);
  ASSERT_THAT(with, IsOk());
  ASSERT_TRUE((*with)->Set("k", "in-db-3"));
  // Only the password differs between the two clients, so the failure below can be put down to it.
  // It already appears in NewClient, not at the first command.
  o.Password.clear();
  auto without = lib::redis2::RedisClient::NewClient(o);
  ASSERT_FALSE(without);
  EXPECT_THAT(without, IsErrorMatching(HasSubstr("NOAUTH")));
}

TEST(RedisQueue, PutPushesTheEnvelopeOnTheNamedList) {
  TOLM_REQUIRE_REDIS(opts);
  auto c = lib::redis2::RedisClient::NewClient(opts);
  ASSERT_TRUE(c);
  lib::redis2::mq::Queue q(redistest::UniqueName("mq"), *c);
  EXPECT_EQ(q.Key(), "redismq::" + q.Name());
  ASSERT_TRUE(q.Put("first"));
  ASSERT_TRUE(q.Put("<second>"));
  // Newest on the left: readers take from the right in put order.
  auto oldest = (*c)->BLPop({q.Key()}, 1);  // left = newest
  ASSERT_TRUE(oldest);
  auto env = nlohmann::json::parse(oldest->second);
  // Exactly two members, Payload and CreatedAt: an extra one would change the format that readers
  // of the list get.
  EXPECT_EQ(env.size(), 2u);
  EXPECT_EQ(env["Payload"], "<second>");
  // Searches the raw text, because parsing turns the escapes back into < and > and would hide
  // whether they were written.
  EXPECT_NE(oldest->second.find("\\u003csecond\\u003e"), std::string::npos);
  std::string created = env["CreatedAt"];
  // The shortest form, such as 2023-11-14T22:13:20Z, has 20 characters; a fraction or a numeric
  // zone only adds to it. The dash at index 4 and the T at index 10 are in place in both.
  EXPECT_EQ(created.size() >= 20, true) << created;
  EXPECT_EQ(created[4], '-');
  EXPECT_EQ(created[10], 'T');
  ASSERT_TRUE((*c)->Del({q.Key()}));
}

TEST(TimeFormat, RFC3339WithFractionAndZone) {
  struct Case {
    std::int64_t sec;
    std::int64_t nanos;
    int offset;
    std::string want;
  };
  // Trailing zeros of the fraction are dropped, so 120000000 ns shows as .12, and a zero fraction
  // leaves out the point. The offset is in seconds and shifts the clock: 22:13:20 plus 3 hours is
  // 01:13:20 on the next day, and minus 5:30 it is 16:43:20.
  for (const auto& c : std::vector<Case>{
           {0, 0, 0, "1970-01-01T00:00:00Z"},
           {1700000000, 120000000, 0, "2023-11-14T22:13:20.12Z"},
           {1700000000, 1, 3 * 3600, "2023-11-15T01:13:20.000000001+03:00"},
           {1700000000, 500000000, -(5 * 3600 + 30 * 60), "2023-11-14T16:43:20.5-05:30"},
       })
    EXPECT_EQ(lib::redis2::RFC3339Nano(c.sec, c.nanos, c.offset), c.want);
}

TEST(ResourceProvider, ReadsSectionsAndCachesByName) {
  TOLM_REQUIRE_REDIS(opts);
  auto colon = opts.Address.rfind(':');
  std::string host = opts.Address.substr(0, colon);
  std::string port = opts.Address.substr(colon + 1);
  std::string qname = redistest::UniqueName("shared-queue");
  std::string password = "\n    password: \"" + opts.Password + "\"";
  std::string yaml = "redis:\n  passport:\n    host: " + host + "\n    port: " + port + password + "\n    db: 0\n" +
                     "redismq:\n  business-events:\n    host: " + host + "\n    port: " + port + password +
                     "\n    name: " + qname + "\n  other-name:\n    host: " + host + "\n    port: " + port + password +
                     "\n    name: " + qname +
                     "\npostgres:\n  main:\n    address: db.local:5433\n    username: u\n    password: \"p@ss:w'd\"\n"
                     "    database: d\n    shard_id: 2\ngeneral:\n  url-id-key: abc\n";
  auto path = std::filesystem::temp_directory_path() / (redistest::UniqueName("config") + ".yml");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << yaml;
  auto p = lib::discovery::resource::Provider::FromConfigFile(path.string());
  // Removed before the result is checked, so a failed parse leaves no file behind.
  std::filesystem::remove(path);
  ASSERT_THAT(p, IsOk());
  auto& provider = **p;
  EXPECT_EQ(provider.Config().Postgres.at("main").ShardID, 2);
  EXPECT_EQ(provider.Config().General.at("url-id-key"), "abc");
  // The address is split into host and port, and the quote inside the password gets a backslash so
  // that it does not end the quoted value.
  EXPECT_EQ(provider.Config().Postgres.at("main").ConnectString(),
            "host='db.local' user='u' password='p@ss:w\\'d' dbname='d' sslmode=disable connect_timeout=1 port='5433'");

  auto g1 = provider.RedisMQ("business-events");
  auto g2 = provider.RedisMQ("business-events");
  EXPECT_EQ(g1().get(), g2().get());
  auto other = provider.RedisMQ("other-name");
  // The cache goes by the name of the entry, not of the queue: both entries point at the same
  // queue, yet each has its own object.
  EXPECT_NE(other().get(), g1().get());
  ASSERT_TRUE(g1()->Put("a"));
  ASSERT_TRUE(other()->Put("b"));
  auto redis = provider.Redis("passport")();
  // Both pushes went to the one list named by qname. Del counts keys and not items, so it answers
  // 1.
  EXPECT_EQ(redis->Del({"redismq::" + qname}).value(), 1);
  EXPECT_EQ(provider.Redis("passport")().get(), redis.get());

  // A name absent from its section fails on first use, not on creation.
  auto absent = provider.Redis("absent")();
  EXPECT_FALSE(absent->Get("k"));

  EXPECT_FALSE(lib::discovery::resource::Provider::FromConfigFile("/nonexistent/config.yml"));
  EXPECT_FALSE(lib::discovery::resource::ParseConfig("redis: [unclosed"));
}

TEST(CriticalNotify, MessageFormatAndLevels) {
  TOLM_REQUIRE_REDIS(opts);
  auto c = lib::redis2::RedisClient::NewClient(opts);
  ASSERT_TRUE(c);
  auto q = std::make_shared<lib::redis2::mq::Queue>(redistest::UniqueName("critical"), *c);
  lib::criticalnotify::Notifier notifier(q);
  notifier.Notify(2, "RPC server panic", nlohmann::json::array({"a", "b"}));
  notifier.Notify(-1, "Added user to workgroups", nlohmann::json::array({3}));
  notifier.NotifyPanic("value", "stack");
  lib::criticalnotify::Notifier().Notify(1, "dropped", nlohmann::json::array());

  // Each BLPop yields the newest message left, so inserting at the front restores the order of
  // sending. The loop ends when a pop finds nothing for one second. The message given to the
  // notifier without a queue must not appear, which leaves 3.
  std::vector<nlohmann::json> got;
  while (auto m = (*c)->BLPop({q->Key()}, 1)) got.insert(got.begin(), nlohmann::ordered_json::parse(m->second));
  ASSERT_EQ(got.size(), 3u);
  // The payload is JSON text inside the JSON envelope, so it is parsed a second time. ordered_json
  // keeps the members as written; plain json would sort them and make the check of their order
  // below pointless.
  auto first = nlohmann::ordered_json::parse(got[0]["Payload"].get<std::string>());
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"MessageType", "Owner", "Info", "Time", "Data"}));
  EXPECT_EQ(first["MessageType"], 2);
  EXPECT_EQ(first["Owner"], lib::criticalnotify::Owner());
  EXPECT_EQ(first["Data"], nlohmann::json::array({"a", "b"}));
  auto second = nlohmann::json::parse(got[1]["Payload"].get<std::string>());
  EXPECT_EQ(second["MessageType"], -1);
  auto third = nlohmann::json::parse(got[2]["Payload"].get<std::string>());
  // NotifyPanic takes no level or title: it sends level 1 with a fixed Info and puts its two
  // arguments into Data.
  EXPECT_EQ(third["MessageType"], 1);
  EXPECT_EQ(third["Info"], "Internal server error");
  EXPECT_EQ(third["Data"], nlohmann::json::array({"value", "stack"}));
}

TEST(CriticalNotify, WithoutTheEntryNothingIsSent) {
  auto p = lib::discovery::resource::Provider::FromConfig(lib::discovery::resource::Config{});
  // Capturing has to start before FromProvider, which writes the message while it builds the
  // notifier.
  testing::internal::CaptureStderr();
  auto notifier = lib::criticalnotify::Notifier::FromProvider(*p);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("critical-notify redismq not set, will not send data to monitor"), std::string::npos);
  notifier->Notify(2, "x", nlohmann::json::array());  // returns at once
}

}  // namespace
