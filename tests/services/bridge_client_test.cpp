// The integration bridge's client against a loopback peer: the URLs, headers and bodies of
// the three request shapes, how answers other than 200 are reported (error text, log line and
// a notice on a real Redis queue), the operations' fixed series (schemas, file uploads) and
// the vocabulary's records. The token must show up nowhere but in the header "Auth". The kept
// connections are watched from a peer on raw sockets, which can cut one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bridge_messages/onec/counteragent.h"
#include "bridge_messages/request/request.h"
#include "bridge_messages/response/datetime.h"
#include "bridge_messages/response/response.h"
#include "bridge_messages/sb_ast/tender/readable_states.h"
#include "bridge_messages/sb_ast/tender/tender.h"
#include "lib/criticalnotify/criticalnotify.h"
#include "lib/discovery/locator/local.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "platform/record/json.h"
#include "services/integration/bridge/client.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/redis.h"
#include "support/stderr_tap.h"

namespace bridge_client_test {
namespace {

using nlohmann::json;
using services::integration::bridge::Client;
using services::integration::bridge::Token;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// Distinctive enough that a substring search for it in targets, bodies, notices, error texts and
// log output can't match by chance.
constexpr std::string_view kSecret = "tok-7f3a-SECRET-91";

class BridgeClientTest : public ::testing::Test {
 protected:
  // A fatal assertion here ends SetUp early; gtest then skips the test body but still runs
  // TearDown, with redis_, queue_ and client_ possibly null.
  void SetUp() override {
    auto redis = testsupport::SharedRedis();
    ASSERT_TRUE(redis) << testsupport::kNoRedisMessage;
    auto client = lib::redis2::RedisClient::NewClient(*redis);
    ASSERT_THAT(client, IsOk());
    redis_ = *client;
    queue_ = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("critical-notify"), redis_);
    notifier_ = std::make_shared<const lib::criticalnotify::Notifier>(queue_);
    // The peer's locator resolves the name "bridge" to the peer itself, so a test can redirect
    // client_ later by setting the same name again.
    peer_.Locator().Set("bridge", Base());
    services::integration::bridge::Options options;
    // SendFiles is given storage addresses without a scheme, such as HostPort() + "/files/1". This
    // option supplies the scheme, and the loopback peer speaks plain HTTP.
    options.storage_scheme = "http";
    client_ = std::make_unique<Client>(peer_.Locator(), notifier_, options);
  }
  void TearDown() override {
    // Both pointers are null if SetUp stopped at its first assertion, hence the check. Deleting
    // the key removes notices a test left unread.
    if (redis_ && queue_) [[maybe_unused]]
      auto gone = redis_->Del({queue_->Key()});
  }

  std::string Base() const {
    std::string url = peer_.Url();
    return url.substr(0, url.size() - std::string_view("/rpc").size());
  }
  std::string HostPort() const { return Base().substr(std::string_view("http://").size()); }

  // Every notice queued so far, oldest first.
  std::vector<json> Notices() {
    std::vector<json> out;
    for (;;) {
      // Popping drains the queue, so a second call returns only what was queued in between. The
      // loop ends with a pop that finds nothing, which means every call waits out that last
      // timeout, even on an empty queue.
      auto got = redis_->BLPop({queue_->Key()}, 1);
      if (!got) break;
      auto envelope = json::parse(got->second);
      // The envelope carries the notice as a JSON string inside JSON, so it has to be parsed a
      // second time.
      out.push_back(json::parse(envelope["Payload"].get<std::string>()));
    }
    // BLPop takes from the left, where puts go: newest first.
    std::reverse(out.begin(), out.end());
    return out;
  }

  // Members are destroyed from the bottom up: client_ goes first, while the notifier, queue and
  // peer it was built from still exist. Keep client_ last.
  Token token_{std::string(kSecret)};
  testsupport::BackendPeer peer_;
  std::shared_ptr<lib::redis2::Client> redis_;
  std::shared_ptr<lib::redis2::mq::Queue> queue_;
  std::shared_ptr<const lib::criticalnotify::Notifier> notifier_;
  std::unique_ptr<Client> client_;
};

// Runs one call per case and compares the exact request target. The fields Inn, Kpp and Ogrn must
// arrive as inn, kpp and ogrn in alphabetical order, and a query without fields still ends in "?".
TEST_F(BridgeClientTest, QueriesGoToThePathWithTheSortedLowerCasedFields) {
  peer_.AnswerBody("[]");
  struct Case {
    const char* name;
    std::function<bool(const Client&, const Token&)> call;
    std::string target;
  };
  // The last case passes whatever the schema call returns, because "[]" stands in for a schema
  // there and only the request sent is of interest.
  const std::vector<Case> cases = {
      {"status without parameters ends in ?",
       [](const Client& c, const Token& t) { return c.GetPurchasePlanStatus(t, 17).has_value(); },
       "/info/purchasePlan/17?"},
      {"protocol status", [](const Client& c, const Token& t) { return c.GetProtocolStatus(t, 305).has_value(); },
       "/info/purchaseProtocol/305?"},
      {"empty values are still sent",
       [](const Client& c, const Token& t) { return c.PurchaseMethods(t, {}).has_value(); },
       "/catalog/orderClause?inn=&kpp=&ogrn="},
      {"a blank as +, others escaped",
       [](const Client& c, const Token& t) {
         // Each value holds characters that would change the query if sent raw: "a&b=c" would read
         // as kpp=a followed by a separate parameter b=c.
         return c.ProtocolTypes(t, {.Inn = "77 01", .Kpp = "a&b=c", .Ogrn = "1"}).has_value();
       },
       "/catalog/protocolTypes?inn=77+01&kpp=a%26b%3Dc&ogrn=1"},
      {"schemas", [](const Client& c, const Token& t) { return c.SBGenericProtocolSchema(t).has_value() || true; },
       "/schemas/SB.GenericProtocol?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer's record grows across the cases, so the check is for exactly one more request than
    // before this call.
    const std::size_t before = peer_.Seen().size();
    EXPECT_TRUE(c.call(*client_, token_));
    auto seen = peer_.Seen();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method, "GET");
    EXPECT_EQ(seen.back().target, c.target);
    EXPECT_EQ(seen.back().header.Get("Auth"), kSecret);
    // A query has no body, so it must not announce a content type; the posts do.
    EXPECT_FALSE(seen.back().header.Has("Content-Type"));
    EXPECT_THAT(seen.back().target, Not(HasSubstr(kSecret)));
  }
}

TEST_F(BridgeClientTest, ATrailingSlashInTheAddressIsKept) {
  // The address changes after client_ was built and the call below already uses it, so the client
  // has to look the bridge up per call and not once in its constructor.
  peer_.Locator().Set("bridge", Base() + "/");
  peer_.AnswerBody("[]");
  ASSERT_THAT(client_->GetContractStatus(token_, 5), IsOk());
  // The address's own slash and the path's leading one are joined as they are: "/" +
  // "/info/contract/5" gives two slashes, with no normalising.
  EXPECT_EQ(peer_.Seen().back().target, "//info/contract/5?");
}

TEST_F(BridgeClientTest, WithoutABridgeAddressNothingIsSent) {
  // A locator that is initialised but has no "bridge" entry. The lookup fails before any
  // connection is tried, and its error text reaches the caller unchanged.
  auto empty = lib::discovery::locator::Locator::New();
  empty->Init();
  Client lost(*empty, notifier_);
  EXPECT_THAT(lost.SendContract(token_, json::object()), IsError("service: 'bridge' not found"));
  EXPECT_TRUE(peer_.Seen().empty());
}

TEST_F(BridgeClientTest, MessagesTravelInTheEnvelopeWithTheirFilesBeside) {
  peer_.AnswerBody(R"({"id":"m-1"})");
  const json without = {{"ContractNumber", "12/3"}, {"Sum", 10.5}};
  ASSERT_THAT(client_->SendContract(token_, without), IsOk());
  const json files = json::array({{{"id", "f-1"}, {"name", "a.pdf"}, {"meta", json::object()}}});
  // The files are copied into the envelope and not moved: the assertion on the second request
  // expects them both beside the body and still inside it.
  json with = without;
  with["files"] = files;
  auto id = client_->SendSBProtocol(token_, with);
  ASSERT_THAT(id, IsOk());
  EXPECT_EQ(*id, "m-1");
  ASSERT_THAT(client_->ValidatePurchase(token_, without), IsOk());

  auto seen = peer_.Seen();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header.Get("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header.Get("Auth"), kSecret);
    EXPECT_THAT(r.body, Not(HasSubstr(kSecret)));
  }
  EXPECT_EQ(seen[0].target, "/request");
  // Parsed values are compared, so the order of members doesn't matter here; the pool test below
  // pins the exact text. A message without files still sends the member, as null.
  EXPECT_EQ(json::parse(seen[0].body), (json{{"type", "oos.Create.Contract"}, {"body", without}, {"files", nullptr}}));
  EXPECT_EQ(json::parse(seen[1].body), (json{{"type", "SB.Protocol"}, {"body", with}, {"files", files}}));
  EXPECT_EQ(seen[2].target, "/validate");
  // The validation envelope has type and body only, with no "files" member, not even a null one.
  EXPECT_EQ(json::parse(seen[2].body), (json{{"type", "oos.Validate.Purchase"}, {"body", without}}));
}

TEST_F(BridgeClientTest, AMessageWithoutAJsonFormIsNotSent) {
  // JSON can't express NaN or infinity, and nlohmann::json writes them as null. Without the
  // refusal a sum would reach the bridge as null. The second call hides the bad number inside an
  // array, so a check of top-level members alone would not be enough.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_THAT(client_->SendPurchase(token_, json{{"Sum", bad}}), IsErrorCode(base::Code::kInvalid));
    EXPECT_THAT(client_->ValidatePurchase(token_, json{{"Lots", json::array({json{{"Sum", bad}}})}}),
                IsErrorCode(base::Code::kInvalid));
  }
  EXPECT_TRUE(peer_.Seen().empty());
}

// Each case makes the peer answer once with a status other than 200 and follows that answer into
// the returned error, the queued notice and the log. The error text is the body's "error" member,
// or the decoder's message when the body isn't JSON.
TEST_F(BridgeClientTest, AnswersOtherThan200AreReportedOnceAsErrorAndOnceAsNotice) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;
    json detail;  // the fourth entry of the notice's data; the fifth for undecodable bodies
    // The raw body between a separator line and a newline, expected as the fifth entry of the
    // notice's data. Empty means the body was decodable and the fifth entry isn't checked.
    std::string framed;
  };
  // For the plain text body the decoder stops at 'B', the first character, and reports it as
  // offset 1, so offsets count from 1. The returned error adds ", status 502" to that message; the
  // notice carries it without the status, which has an entry of its own.
  const std::vector<Case> cases = {
      {"error member in any case", 500, R"({"error":"x"})", "x", json{{"Error", "x"}}, ""},
      {"no member: empty text", 400, "{}", "", json{{"Error", ""}}, ""},
      {"refused token", 401, R"({"Error":"unknown token"})", "unknown token", json{{"Error", "unknown token"}}, ""},
      {"plain text", 502, "Bad gateway", "invalid character 'B' in JSON input at offset 1, status 502",
       "invalid character 'B' in JSON input at offset 1", "\n=======\nBad gateway\n"},
  };
  // Opened before the first call and read after the last, so it holds the log lines of all the
  // cases together.
  testsupport::StderrTap tap;
  std::vector<std::string> errors;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Answer([&](http::Response& w, const http::Request&) {
      w.Header().Set("X-Bridge", "yes");
      w.WriteHeader(c.status);
      w.Write(c.body);
    });
    auto sent = client_->SendPurchasePlan(token_, json{{"Plan", 1}});
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().Text(), c.error);
    errors.push_back(sent.error().Text());
    auto notices = Notices();
    // Notices() emptied the queue in the previous round, so a size of one means this answer alone
    // produced exactly one notice.
    ASSERT_EQ(notices.size(), 1u);
    const json& n = notices[0];
    EXPECT_EQ(n["MessageType"], 1);
    EXPECT_EQ(n["Info"], "Bridge returned " + std::to_string(c.status));
    ASSERT_TRUE(n["Data"].is_array());
    EXPECT_EQ(n["Data"][0], Base() + "/request");
    // Response headers are listed as arrays of values, since a header may occur more than once.
    EXPECT_EQ(n["Data"][1]["X-Bridge"], json::array({"yes"}));
    EXPECT_EQ(n["Data"][2], c.status);
    EXPECT_EQ(n["Data"][3], c.detail);
    if (!c.framed.empty()) {
      EXPECT_EQ(n["Data"][4], c.framed);
    }
    // Searches the complete notice, so the token would be found in whichever entry it had slipped
    // into.
    EXPECT_THAT(n.dump(), Not(HasSubstr(kSecret)));
  }
  const std::string log = tap.Text();
  EXPECT_THAT(log, HasSubstr("Bridge returned not 200, 500"));
  EXPECT_THAT(log, HasSubstr("Bridge returned not 200, 502"));
  EXPECT_THAT(log, HasSubstr("Send purchase plan error: x"));
  EXPECT_THAT(log, Not(HasSubstr(kSecret)));
  for (const auto& e : errors) EXPECT_THAT(e, Not(HasSubstr(kSecret)));
}

TEST_F(BridgeClientTest, A200AnswerDecodesItsFirstValueOnly) {
  peer_.AnswerBody("");
  // An empty body with status 200 is an error, not an empty id. It still queues no notice, as the
  // check at the end of the test shows: notices are tied to the status, not to decoding.
  EXPECT_FALSE(client_->SendContract(token_, json::object()).has_value());
  // Decoding stops after the first complete JSON value, so the text behind it does no harm. The
  // key is "ID" here and "id" in other tests; both fill the same field.
  peer_.AnswerBody(R"({"ID":"m-7"} and then some text)");
  auto id = client_->SendContract(token_, json::object());
  ASSERT_THAT(id, IsOk());
  EXPECT_EQ(*id, "m-7");
  peer_.AnswerBody(R"([{"number":2,"request":"r-1","status":5,"url":"https://eis/x","violations":["a"]}])");
  auto versions = client_->GetContractStatus(token_, 9);
  ASSERT_THAT(versions, IsOk());
  ASSERT_EQ(versions->size(), 1u);
  EXPECT_EQ((*versions)[0].Status, 5);
  EXPECT_EQ((*versions)[0].Violations, std::vector<std::string>{"a"});
  EXPECT_TRUE(Notices().empty());
}

TEST_F(BridgeClientTest, TransportFailuresComeBackWithoutNoticeOrToken) {
  // Nothing is expected to listen on port 1, so the connection is refused and there is no answer
  // at all. That is reported as kUnavailable, without a notice, since notices describe answers.
  peer_.Locator().Set("bridge", "http://127.0.0.1:1");
  auto got = client_->GetSBProtocolStatus(token_, 3);
  ASSERT_THAT(got, IsErrorCode(base::Code::kUnavailable));
  EXPECT_THAT(got.error().Text(), Not(HasSubstr(kSecret)));
  EXPECT_TRUE(Notices().empty());
  // A token that would start a header of its own is refused before anything goes out.
  EXPECT_THAT(client_->GetContractStatus(Token("a\r\nX-Evil: 1"), 1), IsErrorCode(base::Code::kInvalid));
}

TEST_F(BridgeClientTest, FetchSchemasStopsAtTheFirstFailure) {
  int count = 0;
  peer_.Answer([&](http::Response& w, const http::Request& r) {
    ++count;
    // One schema in the middle of the series fails while the others decode, which shows whether
    // the client goes on after an error.
    if (r.path == "/schemas/contract_cancellation") {
      w.WriteHeader(500);
      w.Write(R"({"error":"schema down"})");
      return;
    }
    w.Write(
        R"({"Rec":{"SchemaType":"t","Version":"1","Title":"T","Schema":{"Num":{"Label":"N","Required":true,"Type":"uint","Export":"user"}}}})");
  });
  EXPECT_THAT(client_->FetchSchemas(1, token_), IsError("schema down"));
  // Five schemas were fetched and the sixth request failed; a seventh would mean the series went
  // on. The caller gets the error alone, not the five schemas already read.
  EXPECT_EQ(count, 6);
  (void)Notices();

  peer_.Answer([&](http::Response& w, const http::Request&) {
    // The keys are lower-cased this time, and SchemaType, Version, Title and Export are absent.
    // The record must decode all the same.
    w.Write(R"({"Rec":{"schema":{"Num":{"label":"N","required":true,"type":"uint"}}}})");
  });
  auto all = client_->FetchSchemas(1, token_);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->size(), 10u);
  const std::vector<std::string> keys = {"ContractCancellationRequest",
                                         "ContractPerformanceRequest",
                                         "ContractRequest",
                                         "ProtocolRequest",
                                         "PurchaseContractRequest",
                                         "PurchasePlanRequest",
                                         "PurchaseRequest",
                                         "SBGenericProtocol",
                                         "SBPurchase",
                                         "SBPurchaseSO"};
  std::vector<std::string> got;
  for (const auto& [k, v] : *all) got.push_back(k);
  // The result is walked in its own order, so this checks the names and also that they come out
  // sorted.
  EXPECT_EQ(got, keys);
  // Three levels: the schema's name, then the record's name inside it, then the field within that
  // record's Schema.
  const auto& item = all->at("SBPurchaseSO").at("Rec").Schema.at("Num");
  EXPECT_TRUE(item.Required);
  EXPECT_EQ(item.Type, "uint");
}

TEST_F(BridgeClientTest, SendFilesStreamsEachStoredFileByAscendingId) {
  // The first file is 300,000 bytes long, so that an upload cut off after one buffer would show
  // when the bodies are compared.
  const std::map<std::string, std::string> stored = {
      {"/files/1", std::string(300'000, 'a')}, {"/files/3", "third"}, {"/files/5", "fifth"}};
  int uploads = 0;
  peer_.Answer([&](http::Response& w, const http::Request& r) {
    if (r.path == "/upload") {
      // Ids are handed out in order of arrival, which makes the order of the uploads visible in
      // the result.
      w.Write(R"({"ID":"up-)" + std::to_string(++uploads) + R"("})");
      return;
    }
    auto it = stored.find(r.path);
    if (it == stored.end()) {
      w.WriteHeader(404);
      return;
    }
    w.Write(it->second);
  });
  const std::string host = HostPort();
  // Listed with 5 before 1, yet file 1 must be uploaded first: it gets "up-1" and file 5 gets
  // "up-2".
  auto sent = client_->SendFiles(token_, {{5, host + "/files/5"}, {1, host + "/files/1"}});
  ASSERT_THAT(sent, IsOk());
  EXPECT_EQ(*sent, (std::map<std::uint64_t, std::string>{{1, "up-1"}, {5, "up-2"}}));
  auto seen = peer_.Seen();
  // Each file costs two requests, a download and then its upload, and the pairs follow one
  // another: /files/1, /upload, /files/5, /upload.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].path, "/files/1");
  // The download goes to the file storage, not to the bridge, so the token must not travel with
  // it.
  EXPECT_FALSE(seen[0].header.Has("Auth"));
  EXPECT_EQ(seen[1].path, "/upload");
  EXPECT_EQ(seen[1].body, stored.at("/files/1"));
  EXPECT_EQ(seen[1].header.Get("Auth"), kSecret);
  EXPECT_EQ(seen[1].header.Get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[3].body, "fifth");

  // The second file (by id) is missing: the first stays uploaded, the third is never asked for.
  testsupport::StderrTap tap;
  const std::size_t before = peer_.Seen().size();
  auto broken = client_->SendFiles(token_, {{1, host + "/files/1"}, {2, host + "/files/2"}, {3, host + "/files/3"}});
  EXPECT_THAT(broken, IsError("Error while getting file from " + host + "/files/2, http status 404 Not Found"));
  seen = peer_.Seen();
  // Three requests: file 1 fetched, file 1 uploaded, file 2 refused with 404. The call returns
  // only the error, so the caller doesn't learn the id of the upload that succeeded.
  ASSERT_EQ(seen.size(), before + 3);
  EXPECT_EQ(seen[before + 1].path, "/upload");
  EXPECT_EQ(seen[before + 2].path, "/files/2");
  EXPECT_THAT(tap.Text(), Not(HasSubstr(kSecret)));

  // With no files the call succeeds with an empty map and sends nothing.
  const std::size_t quiet = peer_.Seen().size();
  auto none = client_->SendFiles(token_, {});
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(peer_.Seen().size(), quiet);
}

TEST_F(BridgeClientTest, PlatformStatusFailsWholeOnAFileDateThatIsNotAPlainDate) {
  // Builds a purchase status whose only varying part is the date of a file four levels down: lot,
  // proposal, file, CreatedAt. SyncedAt and SubmittedAt are left out on purpose and must decode as
  // empty.
  auto answer = [](const json& created) {
    json file = {{"Name", "a.pdf"}, {"CreatedAt", created}, {"Url", "https://sb/a"}};
    json proposal = {{"Id", 1}, {"ProposedPrice", 1250.5}, {"ProposalFiles", json::array({file})}};
    return json{
        {"TolmOid", 42}, {"SyncState", 5}, {"Lots", json::array({json{{"Proposals", json::array({proposal})}}})}}
        .dump();
  };
  peer_.AnswerBody(answer("2024-03-05"));
  auto good = client_->GetSBPurchaseStatus(token_, 42);
  ASSERT_THAT(good, IsOk());
  EXPECT_FALSE(good->SyncedAt.has_value());
  const auto& p = good->Lots.at(0).Proposals.at(0);
  EXPECT_FALSE(p.SubmittedAt.has_value());
  EXPECT_EQ(p.ProposalFiles.at(0).CreatedAt.Text(), "2024-03-05");
  EXPECT_EQ(p.ProposedPrice.Fixed(), "1250.500000");
  // A date-time, a null, a number, and a day that doesn't exist because 2023 is no leap year. Any
  // one of them fails the whole status; the file isn't skipped and its date isn't left blank.
  for (const json& bad : {json("2024-03-05T10:00:00Z"), json(nullptr), json(20240305), json("2023-02-29")}) {
    SCOPED_TRACE(bad.dump());
    peer_.AnswerBody(answer(bad));
    EXPECT_FALSE(client_->GetSBPurchaseStatus(token_, 42).has_value());
  }
}

// An HTTP/1.1 peer on raw sockets that answers every request 200 with `body` on a kept
// connection, except that it closes, unanswered, the connection of each request whose number
// (from 1) is in `drop`. It counts connections opened and closed by the client.
class RawPeer {
 public:
  RawPeer(std::string body, std::set<int> drop) : body_(std::move(body)), drop_(std::move(drop)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays 0, so the kernel picks a free one, and getsockname reads it back below. The
    // socket is already listening when the constructor returns, so a client may connect before the
    // acceptor thread has run.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // If a step fails, port_ stays 0 and no thread is started; the destructor checks joinable()
    // for this case.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return;
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~RawPeer() {
    {
      // The lock covers the flag and the shutdowns but is released before the joins, because the
      // connection threads need mu_ to finish. Shutting a socket down wakes a thread blocked in
      // read; the notify below wakes those held at the gate.
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (int c : open_fds_) ::shutdown(c, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    // The acceptor is joined first because it is the only thread that adds to conns_. After that
    // the vector can be walked without the lock.
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : conns_) t.join();
    ::close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Holds every answer until `n` requests have arrived from this call on.
  void Gate(int n) {
    std::lock_guard lock(mu_);
    // The gate is an absolute count: with 4 requests already seen, Gate(2) sets it to 6. Call it
    // before the requests start, or those that already arrived are counted into the base. Once
    // reached it stays open, as the count only grows.
    gate_ = requests_.size() + static_cast<std::size_t>(n);
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int Opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  // Waits (bounded) until the client has closed all but `open` connections; the number open.
  int WaitOpen(int open) {
    std::unique_lock lock(mu_);
    // Returns the real number, also after the timeout, so a connection that was not closed shows
    // up as a wrong count and not as a hang.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return opened_ - closed_ <= open; });
    return opened_ - closed_;
  }

 private:
  void Accept() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard lock(mu_);
      // A connection accepted after the destructor went through open_fds_ would not be shut down
      // by anyone, and joining its thread could block forever. It is closed here instead.
      if (stopping_) {
        ::close(c);
        return;
      }
      ++opened_;
      open_fds_.insert(c);
      conns_.emplace_back([this, c] { Serve(c); });
    }
  }

  void Serve(int c) {
    // Kept across requests: a read may bring in the start of the next request, and only the bytes
    // of the finished one are erased.
    std::string in;
    char buf[4096];
    bool open = true;
    while (open) {
      // One request: its head, then a body of Content-Length bytes.
      std::size_t head_end = std::string::npos;
      std::size_t length = 0;
      for (;;) {
        // The head is searched for until it is found, then parsed once. From there on the loop
        // only reads until length more bytes are in.
        if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
          head_end += 4;
          std::string head = in.substr(0, head_end);
          // Header names are case-insensitive, so the search runs on a lower-cased copy. Without
          // Content-Length, as for a query, length stays 0 and the request ends with its head.
          std::transform(head.begin(), head.end(), head.begin(), [](unsigned char ch) { return std::tolower(ch); });
          if (auto at = head.find("content-length:"); at != std::string::npos)
            length = std::stoul(head.substr(at + 15));
        }
        if (head_end != std::string::npos && in.size() >= head_end + length) break;
        const ssize_t n = ::read(c, buf, sizeof buf);
        // Zero means the client closed the connection; a negative result is an error. Either way
        // there is no request left to answer.
        if (n <= 0) {
          open = false;
          break;
        }
        in.append(buf, static_cast<std::size_t>(n));
      }
      if (!open) break;
      // Recorded as the request line, a blank and the body, without the headers. A query therefore
      // ends in a blank.
      const std::string request = in.substr(0, in.find("\r\n")) + " " + in.substr(head_end, length);
      in.erase(0, head_end + length);
      std::unique_lock lock(mu_);
      requests_.push_back(request);
      // Read under the same lock as the push, so every request gets a number of its own, in order
      // of arrival over all connections. drop_ refers to these numbers.
      const int number = static_cast<int>(requests_.size());
      cv_.notify_all();
      cv_.wait(lock, [&] { return stopping_ || requests_.size() >= gate_; });
      // The request is already recorded when its connection is cut, so Requests() counts it.
      // Leaving the loop also destroys the lock, which has to happen before mu_ is taken again
      // below.
      if (drop_.contains(number)) break;
      // Released before writing, so that one slow reader doesn't hold up the other connections.
      lock.unlock();
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
          "\r\n\r\n" + body_;
      if (::write(c, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
    }
    // Forgetting the descriptor and closing it happen under one lock. Otherwise the destructor
    // could shut down a number the system had already given to something else.
    std::lock_guard lock(mu_);
    open_fds_.erase(c);
    ::close(c);
    // Counts every connection that ended, those cut because of drop_ included.
    ++closed_;
    cv_.notify_all();
  }

  const std::string body_;
  const std::set<int> drop_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  // Guards all the members below it; the destructor touches conns_ without it only after the
  // acceptor has ended.
  mutable std::mutex mu_;
  // Shared by the threads held at the gate and by WaitOpen, which wait for different conditions,
  // so each change is announced with notify_all.
  std::condition_variable cv_;
  std::vector<std::thread> conns_;
  std::set<int> open_fds_;
  std::vector<std::string> requests_;
  // Zero holds nothing back: every request count reaches it.
  std::size_t gate_ = 0;
  int opened_ = 0;
  int closed_ = 0;
  bool stopping_ = false;
};

// A client wired to a RawPeer, without a notifier since that peer sends no status but 200. The
// locator is declared before the client and so outlives it on destruction.
struct PooledClient {
  explicit PooledClient(const RawPeer& peer, services::integration::bridge::Options options = {})
      : locator(lib::discovery::locator::Locator::New()) {
    locator->Init();
    locator->Set("bridge", peer.Base());
    client = std::make_unique<Client>(*locator, nullptr, options);
  }
  std::unique_ptr<lib::discovery::locator::Locator> locator;
  std::unique_ptr<Client> client;
};

const Token kPoolToken{"pool-token"};

TEST(BridgeConnections, CallsInARowShareOneKeptConnection) {
  struct Case {
    const char* name;
    std::size_t idle_connections;
    std::chrono::milliseconds idle_timeout;
    int connections;  // opened for the six calls
  };
  // With no idle connections allowed, or with an idle time of zero, nothing can be reused and each
  // of the six calls has to connect anew.
  const std::vector<Case> cases = {
      {"kept", 8, std::chrono::seconds(30), 1},
      {"none kept", 0, std::chrono::seconds(30), 6},
      {"idle too long at once", 8, std::chrono::milliseconds(0), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(R"({"id":"m-1"})", {});
    services::integration::bridge::Options options;
    options.idle_connections = c.idle_connections;
    options.idle_timeout = c.idle_timeout;
    // Declared after the peer, so the client and its kept connections go first and the peer's
    // threads find their sockets closed.
    PooledClient pooled(peer, options);
    for (int i = 0; i < 3; ++i) {
      // Queries and posts alike.
      EXPECT_THAT(pooled.client->get(kPoolToken, "info/contract/1", {}), IsOk());
      auto id = pooled.client->SendContract(kPoolToken, json{{"Id", i}});
      ASSERT_THAT(id, IsOk());
      EXPECT_EQ(*id, "m-1");
    }
    EXPECT_EQ(peer.Requests().size(), 6u);
    EXPECT_EQ(peer.Opened(), c.connections);
    // The second request is the first post. Its exact text fixes the order of the members: type,
    // body, files.
    EXPECT_EQ(peer.Requests()[1],
              R"(POST /request HTTP/1.1 {"type":"oos.Create.Contract","body":{"Id":0},"files":null})");
  }
}

TEST(BridgeConnections, AKeptConnectionCutUnderARequestRetriesAQueryOnceAndNeverAPost) {
  struct Case {
    const char* name;
    bool post;
    std::set<int> drop;  // requests whose connection is cut unanswered
    bool ok;
    std::size_t requests;            // the peer saw, the first call included
    std::optional<int> connections;  // none: libcurl may connect anew before it is refused the rewind
  };
  // Request 1 is the first call and leaves its connection kept; request 2 reuses it and is cut. A
  // query is then asked again as request 3 on a second connection, and if that is cut too, the
  // call fails without a fourth. A post stops at 2: the peer had received it, so the client can't
  // know whether it was acted on, and sending it again could create a duplicate.
  const std::vector<Case> cases = {
      {"query asked again on a new connection", false, {2}, true, 3, 2},
      {"query cut twice: asked once more only", false, {2, 3}, false, 3, 2},
      {"post never sent twice", true, {2}, false, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(R"({"id":"m-1"})", c.drop);
    PooledClient pooled(peer);
    auto call = [&] {
      return c.post ? pooled.client->SendContract(kPoolToken, json{{"Id", 7}})
                    : pooled.client->get(kPoolToken, "info/contract/7", {});
    };
    ASSERT_THAT(call(), IsOk());  // leaves its connection kept
    auto cut = call();
    if (c.ok) {
      EXPECT_THAT(cut, IsOk());
    } else {
      EXPECT_THAT(cut, IsErrorCode(base::Code::kUnavailable));
    }
    EXPECT_EQ(peer.Requests().size(), c.requests);
    if (c.connections) {
      EXPECT_EQ(peer.Opened(), *c.connections);
    }
    // The pool is sound again for the next call.
    EXPECT_THAT(call(), IsOk());
    // Exactly one request more: the failure before left no retry pending and no dead connection
    // that this call would try first.
    EXPECT_EQ(peer.Requests().size(), c.requests + 1);
  }
}

TEST(BridgeConnections, NoMoreConnectionsAreKeptThanTheBound) {
  RawPeer peer("[]", {});
  services::integration::bridge::Options options;
  options.idle_connections = 2;
  PooledClient pooled(peer, options);
  auto burst = [&](int calls) {
    // Without the gate a quick call could finish and pass its connection to the next, and fewer
    // than `calls` would be opened.
    peer.Gate(calls);  // all of them in flight at once
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < calls; ++i)
      threads.emplace_back([&] { ok += pooled.client->GetContractStatus(kPoolToken, 1).has_value() ? 1 : 0; });
    for (auto& t : threads) t.join();
    return ok.load();
  };
  ASSERT_EQ(burst(4), 4);
  EXPECT_EQ(peer.Opened(), 4);
  // The client closes its surplus connections at its own pace, and the peer notices only when a
  // read returns, so the count has to be waited for.
  EXPECT_EQ(peer.WaitOpen(2), 2);  // two closed at once, two kept
  ASSERT_EQ(burst(2), 2);
  // The gate held both calls at the same time, so each needed a connection of its own. A count
  // still at 4 means both kept ones were usable.
  EXPECT_EQ(peer.Opened(), 4);  // the kept two served them
}

TEST(BridgeVocabulary, PrettyFloatWritesSixDecimalsOfAnExactValue) {
  using services::integration::bridge::PrettyFloat;
  struct Case {
    double in;
    std::string out;  // empty: refused
  };
  // The measure is the number's short decimal text, not its binary value. 0.1 is accepted although
  // binary can't hold it exactly, while 0.1 + 0.2, which is 0.30000000000000004, is refused
  // instead of being rounded to 0.300000.
  const std::vector<Case> cases = {
      {2.5, "2.500000"},
      {-0.125, "-0.125000"},
      {100, "100.000000"},
      {0.1, "0.100000"},
      {123456789.5, "123456789.500000"},
      // Beyond an exact decimal, and not a number at all: no JSON form, so nothing is sent.
      {1e20, ""},
      {0.1 + 0.2, ""},
      {std::nan(""), ""},
      {-std::numeric_limits<double>::infinity(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = PrettyFloat::FromDouble(c.in);
    if (c.out.empty()) {
      EXPECT_THAT(v, IsErrorCode(base::Code::kInvalid));
      continue;
    }
    ASSERT_THAT(v, IsOk());
    // Written as a bare JSON number that keeps its trailing zeros, so 2.5 inside a list gives
    // [2.500000].
    EXPECT_EQ(*record::Marshal(std::vector<PrettyFloat>{*v}), "[" + c.out + "]");
  }
}

TEST(BridgeVocabulary, RecordsWriteTheirKeysAndLeaveOutEmptyOnes) {
  bridge_messages::response::Version v{.Request = "r-1", .Status = 3};
  // The members that were not set must be missing from the text, not written as null or as empty
  // values.
  EXPECT_EQ(record::MarshalString(v), R"({"request":"r-1","status":3})");
  bridge_messages::response::UploadResponse up;
  ASSERT_THAT(record::Unmarshal(R"({"ID":"f-9"})", up), IsOk());
  EXPECT_EQ(up.Id, "f-9");
  Token t("abc");
  // The printable form replaces the whole value, so it doesn't even give away the token's length.
  EXPECT_EQ(t.Printed(), "***");
}

// The platform's date-times are read into moments; written again they keep their zone.
TEST(BridgeVocabulary, DateTimesReadAsRfc3339Moments) {
  using bridge_messages::response::DateTime;
  using std::chrono::sys_days;
  using namespace std::chrono_literals;
  struct Case {
    const char* text;
    bool ok;
    DateTime::Time utc{};
    const char* written = nullptr;  // none: the text itself
  };
  const sys_days day = std::chrono::year(2024) / 3 / 5;
  // The moment is the local time minus the offset: 10:00 at +03:00 is 07:00 UTC, and 01:30 at
  // -02:30 is 04:00. The fraction may have one to nine digits, and its trailing zeros are dropped
  // on writing, so .500 becomes .5. Hour 24, a missing zone and text behind the zone are all
  // refused.
  const std::vector<Case> cases = {
      {"2024-03-05T10:00:00Z", true, day + 10h},
      {"2024-03-05T10:00:00+03:00", true, day + 7h},
      {"2024-03-05T01:30:00-02:30", true, day + 4h},
      {"2024-03-05T10:00:00.500Z", true, day + 10h + 500ms, "2024-03-05T10:00:00.5Z"},
      {"2024-03-05T10:00:00.123456789+01:00", true, day + 9h + 123456789ns},
      {"2024-02-29T00:00:00Z", true, sys_days(std::chrono::year(2024) / 2 / 29)},
      {"2023-02-29T00:00:00Z", false},
      {"2024-03-05", false},
      {"2024-03-05 10:00:00Z", false},
      {"2024-03-05T10:00:00", false},
      {"2024-03-05T24:00:00Z", false},
      {"2024-03-05T10:00:00.Z", false},
      {"2024-03-05T10:00:00.1234567891Z", false},
      {"2024-03-05T10:00:00Z trailing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = DateTime::Parse(c.text);
    if (!c.ok) {
      EXPECT_THAT(parsed, IsErrorCode(base::Code::kInvalid));
      continue;
    }
    ASSERT_THAT(parsed, IsOk());
    EXPECT_EQ(parsed->Utc(), c.utc);
    EXPECT_EQ(parsed->Text(), c.written != nullptr ? c.written : c.text);
  }
  namespace tender = bridge_messages::sb_ast::tender;
  tender::SbProtocolMRO p;
  // An explicit null reads as no date, whereas text that isn't a date-time fails the record
  // instead of leaving the field empty.
  ASSERT_THAT(record::Unmarshal(R"({"TolmOid":3,"SyncedAt":null})", p), IsOk());
  EXPECT_FALSE(p.SyncedAt.has_value());
  EXPECT_FALSE(record::Unmarshal(R"({"SyncedAt":"yesterday"})", p).has_value());
}

TEST(BridgeVocabulary, RequestEnumerationsHoldTheirNumbers) {
  namespace rq = bridge_messages::request;
  EXPECT_EQ(rq::Number(rq::AcceptStatus::kNeither), 3);
  EXPECT_EQ(rq::Number(rq::WinnerIndication::kNoPlace), 5);
  EXPECT_EQ(rq::Number(rq::SupplierType::kNaturalPerson), 2);
  EXPECT_EQ(rq::Number(rq::DeliveryPlaceIndication::kSinglePlace), 2);
  EXPECT_EQ(rq::Number(rq::LotDeliveryPlaceIndication::kGL), 1);
  // Holds tells whether a number belongs to the enumeration: 0 and 4 lie outside the two checked
  // below.
  EXPECT_TRUE(rq::kLotDeliveryPlaceIndication.Holds(5));
  EXPECT_FALSE(rq::kWinnerIndication.Holds(0));
  EXPECT_FALSE(rq::kAcceptStatus.Holds(4));
}

TEST(BridgeVocabulary, LabelTables) {
  namespace tender = bridge_messages::sb_ast::tender;
  const auto& portal = bridge_messages::response::ReadableStates();
  const auto& platform = tender::ReadableStates();
  // The two tables are not interchangeable: state 7 exists only in the platform's, while 999 has
  // the same label in both.
  EXPECT_FALSE(portal.contains(7));
  EXPECT_EQ(platform.at(7), "Изменения переданы на площадку Сбербанк-АСТ и удалены пользователем");
  EXPECT_EQ(portal.at(999), platform.at(999));
  EXPECT_EQ(std::vector<std::int64_t>(tender::typeIds.begin(), tender::typeIds.end()),
            (std::vector<std::int64_t>{41, 42, 43, 44, 51, 52, 55, 56, 59}));
  // The ids have gaps, so a new one is easily added without its name; this loop catches that.
  for (std::int64_t id : tender::typeIds) EXPECT_TRUE(tender::typeNames().contains(id)) << id;
  EXPECT_EQ(tender::ProtocolNames[3].Value, "TenderProtocol");
}

TEST(BridgeVocabulary, CounteragentGoesToAColumnAsJsonAndBack) {
  bridge_messages::onec::Counteragent c;
  c.MasterID = "m";
  c.Name = "ООО Ромашка";
  c.INN = "7701000000";
  c.BankingInformation.BIK = "044525225";
  auto text = c.Value();
  ASSERT_THAT(text, IsOk());
  // The keys are single letters, and the same letter may mean something else in the nested object:
  // "e" is the name outside and another field inside. Empty fields are written too. MasterID was
  // set to "m" but doesn't appear, so reading the column back can't restore it.
  EXPECT_EQ(*text, R"({"e":"ООО Ромашка","t":"","y":"7701000000","u":"","a":{"q":"","w":"","e":"","r":"044525225"}})");

  bridge_messages::onec::Counteragent from_text;
  ASSERT_THAT(from_text.Scan(*text), IsOk());
  EXPECT_EQ(from_text.INN, "7701000000");
  bridge_messages::onec::Counteragent from_bytes;
  // A column's value may come as text or as bytes; both must lead to the same record.
  ASSERT_THAT(from_bytes.Scan(std::vector<std::uint8_t>(text->begin(), text->end())), IsOk());
  EXPECT_EQ(from_bytes.BankingInformation.BIK, "044525225");

  bridge_messages::onec::Counteragent other;
  EXPECT_THAT(other.Scan(std::int64_t{5}), IsError("Incompatible type for Counteragent"));
  // An empty column arrives as monostate and is refused like a number; it isn't read as an empty
  // record.
  EXPECT_THAT(other.Scan(std::monostate{}), IsError("Incompatible type for Counteragent"));
  // Text is an accepted type, but a number where a string belongs still fails the decoding.
  EXPECT_FALSE(other.Scan(std::string(R"({"y":5})")).has_value());
}

}  // namespace
}  // namespace bridge_client_test
