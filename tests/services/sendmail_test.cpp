// The mail queue client: which image markers leave the body for the image list, and the
// message as the outside sender reads it from the "sendmail" list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "services/sendmail/sendmail.h"
#include "support/matchers.h"
#include "support/redis.h"
#include "support/pg.h"
#include "platform/record/json.h"

namespace sendmail_test {
namespace {

namespace sm = services::sendmail;
using testsupport::IsOk;

// EmbededImg edits the string it is given and returns the paths it cut out, so each case checks
// both halves: `images` for what was taken, `left` for what stays. A refused marker is no error;
// it stays in the body unchanged. Repeats are kept and order is that of the body: two markers for
// a.png around "-" leave "-" and give a.png twice.
TEST(SendmailMarkers, OnlyConfinedMarkersOfTheExactFormLeaveTheBody) {
  struct Case {
    const char* name;
    std::string body, left;
    std::vector<std::string> images;
  };
  const Case cases[] = {
      {"no marker", "<p>hi</p>", "<p>hi</p>", {}},
      {"one marker", R"(a<meta embed="img/logo.png">b)", "ab", {"img/logo.png"}},
      {"blank and slash before >", R"(a<meta embed="x.png" />b)", "ab", {"x.png"}},
      {"tab before >", "a<meta embed=\"x.png\"\t>b", "ab", {"x.png"}},
      {"hyphen in the path", R"(<meta embed="my-logo.png">)", R"(<meta embed="my-logo.png">)", {}},
      {"underscore in the path", R"(<meta embed="my_logo.png">)", R"(<meta embed="my_logo.png">)", {}},
      {"single quotes", "<meta embed='x.png'>", "<meta embed='x.png'>", {}},
      {"two identical", R"(<meta embed="a.png">-<meta embed="a.png">)", "-", {"a.png", "a.png"}},
      {"in order", R"(<meta embed="b.png"><meta embed="a.png">)", "", {"b.png", "a.png"}},
      {"climbing out", R"(<meta embed="../x">)", R"(<meta embed="../x">)", {}},
      {"climbing inside", R"(<meta embed="img/../../etc/passwd">)", R"(<meta embed="img/../../etc/passwd">)", {}},
      {"from the root", R"(<meta embed="/etc/x.png">)", R"(<meta embed="/etc/x.png">)", {}},
      {"a taken one beside a refused one",
       R"(<meta embed="../x"><meta embed="y.png">)",
       R"(<meta embed="../x">)",
       {"y.png"}},
  };
  for (const auto& c : cases) {
    // The table is const and the call rewrites its argument, so each case works on its own copy.
    std::string body = c.body;
    auto images = sm::EmbededImg(body);
    // Fatal, because the next line dereferences the result.
    ASSERT_THAT(images, IsOk()) << c.name;
    EXPECT_EQ(*images, c.images) << c.name;
    EXPECT_EQ(body, c.left) << c.name;
  }
}

TEST(SendmailMessage, FreeEmptiesEveryFieldAndImagesStayAnArray) {
  sm::Message m{.To = {"a@b"}, .Subject = "s", .Body = "b", .IsHTML = true, .Type = "common", .Embeded = {"x"}};
  m.Free();
  // "i" is missing from the expected text because a false IsHTML is not written at all, while the
  // emptied image list still appears as [].
  EXPECT_EQ(record::MarshalString(m), R"({"t":[],"s":"","b":"","T":"","e":[]})");
}

class SendmailQueue : public testing::Test {
 protected:
  void SetUp() override {
    auto options = testsupport::SharedRedis();
    if (!options) GTEST_SKIP() << testsupport::kNoRedisMessage;
    auto client = lib::redis2::RedisClient::NewClient(*options);
    ASSERT_TRUE(client);
    raw_ = std::make_unique<lib::redis2::Pool>(*options);
    queue_ = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("sendmail"), *client);
  }
  // Runs after a skipped or failed SetUp too, when either pointer may still be null.
  void TearDown() override {
    if (raw_ && queue_) (void)raw_->Do({"DEL", queue_->Key()});
  }

  // The payloads queued, oldest first.
  std::vector<nlohmann::json> Queued() {
    std::vector<nlohmann::json> out;
    // LRANGE from 0 to -1 reads the whole list and removes nothing.
    auto r = raw_->Do({"LRANGE", queue_->Key(), "0", "-1"});
    // ASSERT_TRUE needs a function returning void, so a failed read is recorded here and an empty
    // vector returned.
    EXPECT_TRUE(r);
    if (!r) return out;
    // New entries go in at the head of the list, so walking it backwards gives the order of
    // sending.
    for (auto it = r->elements.rbegin(); it != r->elements.rend(); ++it) {
      auto envelope = nlohmann::json::parse(it->str);
      EXPECT_TRUE(envelope.contains("CreatedAt"));
      // Payload is a string that itself holds JSON, hence the second parse.
      out.push_back(nlohmann::json::parse(envelope.at("Payload").get<std::string>()));
    }
    return out;
  }

  std::unique_ptr<lib::redis2::Pool> raw_;
  std::shared_ptr<lib::redis2::mq::Queue> queue_;
};

TEST_F(SendmailQueue, MessagesGoOnTheListInTheSendersForm) {
  // The client takes a function that yields the queue, not the queue itself; the null case below
  // relies on this.
  sm::Client client([q = queue_] { return q; });
  ASSERT_THAT(
      client.Send({"a@example.org", "b@example.org"}, "Задача", R"(<p>x</p><meta embed="i/l.png">)", true, "common"),
      IsOk());
  ASSERT_THAT(client.Send({"c@example.org"}, "plain", "text", false, "common"), IsOk());
  auto queued = Queued();
  // Fatal, since the lines below index both entries.
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0], nlohmann::json::parse(R"({"t":["a@example.org","b@example.org"],"s":"Задача",)"
                                             R"("b":"<p>x</p>","i":true,"T":"common","e":["i/l.png"]})"));
  // The plain message carries no "i" key rather than a false one.
  EXPECT_FALSE(queued[1].contains("i"));
  EXPECT_EQ(queued[1]["e"], nlohmann::json::array());
  // Without a queue nothing is sent and the caller hears of it.
  sm::Client none([]() -> std::shared_ptr<lib::redis2::mq::Queue> { return nullptr; });
  EXPECT_THAT(none.Send({"c@example.org"}, "s", "b", false, "common"),
              testsupport::IsErrorCode(base::Code::kUnavailable));
}

}  // namespace
}  // namespace sendmail_test
