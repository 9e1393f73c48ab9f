/*
 * Checks how large a body each row accepts and whether it is held in memory or in a file. The
 * first test asks the App for its rules directly, while the others send raw requests to a real
 * server on loopback. Handlers run on the server's threads and leave what they saw in the fixture,
 * which the test reads after the response has arrived.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "diverere/app.h"
#include "platform/http/body.h"
#include "platform/http_client.h"

namespace {

using diverere::Access;
using diverere::Context;
using diverere::Methods;
using diverere::Route;
using http::BodyRule;

Route PublicRow(Methods methods, std::string pattern, diverere::Handler handler) {
  return Route{.methods = methods,
               .pattern = std::move(pattern),
               .access = {.kind = Access::Kind::kPublic},
               .handler = std::move(handler)};
}

// What the upload row's handler found.
struct Upload {
  std::string path;
  std::string content;
  // Noted while the handler runs, because the file is gone by the time the test can look.
  bool existed = false;
};

// A page form with the default limit, a row that names a larger one, and a test-only upload
// row, behind the real server.
class RouteBodies : public ::testing::Test {
 protected:
  RouteBodies() {
    // The handlers capture the fixture, so it must outlive any server started from it. The echoed
    // number is the size of the body held in memory.
    auto echo = [this](Context& c) {
      ++handled_;
      c.Write(std::to_string(c.Request.HTTP.body.size()));
    };
    app_.Add(PublicRow(Methods::kForm, "/form/", echo));
    app_.Add(PublicRow(Methods::kPost, "/import/:kind/", echo).BodyLimit(4096));
    app_.Add(PublicRow(Methods::kPost, "/upload/", [this](Context& c) {
               ++handled_;
               const auto& file = c.Request.HTTP.body_file;
               // A body that did not arrive as a file shows up as status 500 instead of a null
               // dereference.
               if (!file) return c.WriteHeader(500);
               upload_.path = file->Path();
               upload_.existed = ::access(upload_.path.c_str(), F_OK) == 0;
               std::string content(file->Size(), '\0');
               // Reads from offset 0 whatever the descriptor's position is. The content is kept
               // only if the whole file was read, so a short read or -1 leaves it empty and the
               // comparison in the test fails.
               if (::pread(file->Fd(), content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()))
                 upload_.content = std::move(content);
               c.Write(std::to_string(c.Request.HTTP.body.size()));
             }).Uploads());
    app_.Prepare();
  }

  std::unique_ptr<httptest::Running> Serve() {
    http::ServerOptions o;
    o.io_threads = 1;
    o.handler_threads = 2;
    // Applies to rows that name no limit and to paths without a row. The import row's own 4096
    // overrides it, and uploads are held to 65536 bytes.
    o.body_limit = 1024;
    o.upload_limit = 64 * 1024;
    o.upload_dir = ::testing::TempDir();
    o.upload_budget = uploads_;
    return std::make_unique<httptest::Running>(app_.NewServer(httptest::Running::OnLoopback(o)));
  }

  diverere::App app_{router::Router()};
  // Shared with the server, so the test can still ask how much is held after an upload.
  std::shared_ptr<http::BodyBudget> uploads_ = std::make_shared<http::BodyBudget>(1 << 20);
  // Atomic because two handler threads may add to it while the test's thread reads it.
  std::atomic<int> handled_{0};
  Upload upload_;
};

TEST_F(RouteBodies, RowsCarryTheirRule) {
  const BodyRule memory{};
  const BodyRule larger{.store = BodyRule::Store::kMemory, .limit = 4096};
  const BodyRule file{.store = BodyRule::Store::kFile};
  EXPECT_EQ(app_.BodyRuleOf("POST", "/form/"), memory);
  EXPECT_EQ(app_.BodyRuleOf("GET", "/form/"), memory);
  EXPECT_EQ(app_.BodyRuleOf("POST", "/import/xlsx/"), larger);
  EXPECT_EQ(app_.BodyRuleOf("POST", "/upload/"), file);
  // No row, or another method's: the small default; a redirect reads no body.
  EXPECT_EQ(app_.BodyRuleOf("GET", "/upload/"), memory);
  EXPECT_EQ(app_.BodyRuleOf("POST", "/upload"), memory);
  EXPECT_EQ(app_.BodyRuleOf("POST", "/nowhere/"), memory);
  ASSERT_EQ(app_.Routes().size(), 3u);
  // Rows keep the order in which they were added, so index 2 is the upload row.
  EXPECT_EQ(app_.Routes()[2].body, file);
}

// The announced length is refused before the body is sent, so a client posting a huge form
// costs the server nothing; the rows that allow more take it.
TEST_F(RouteBodies, OversizedBodiesAre413BeforeTheyAreRead) {
  auto server = Serve();
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  // Limits are inclusive: 1024 bytes pass on the page form and 1025 do not. Post builds only the
  // head with the announced length, so the refused cases send no body after it. The chunked
  // request announces no length and has to carry its 1025 bytes to be refused.
  const std::vector<Case> cases = {
      {"page form past the default", httptest::Post("/form/", 30 << 20), 413},
      {"page form, chunked past the default", httptest::Chunked("/form/", std::string(1025, 'f')), 413},
      {"larger row past its own limit", httptest::Post("/import/xlsx/", 4097), 413},
      {"no row: the default", httptest::Post("/nowhere/", 1025), 413},
      {"upload row past the upload limit", httptest::Post("/upload/", (64 << 10) + 1), 413},
      {"page form within the default", httptest::Post("/form/", 1024) + std::string(1024, 'a'), 200},
      {"larger row within its limit", httptest::Post("/import/xlsx/", 4096) + std::string(4096, 'b'), 200},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    httptest::Client c(server->Port());
    c.Send(cs.request);
    EXPECT_EQ(c.Read().status, cs.status);
  }
  // Only the two accepted cases reach a handler.
  EXPECT_EQ(handled_.load(), 2);
}

TEST_F(RouteBodies, UploadRowStreamsToATemporaryFileRemovedAfterwards) {
  auto server = Serve();
  std::string sent;
  // Counting upwards gives text in which a lost, repeated or swapped piece would show. Its size,
  // just over 40000 bytes, is past the default limit of 1024 and below the upload limit.
  for (int i = 0; sent.size() < 40000; ++i) sent += std::to_string(i) + ",";
  httptest::Client c(server->Port());
  c.Send(httptest::Post("/upload/", sent.size()) + sent);
  auto a = c.Read();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "0");  // nothing of it in memory
  EXPECT_TRUE(upload_.existed);
  EXPECT_EQ(upload_.content, sent);
  EXPECT_NE(::access(upload_.path.c_str(), F_OK), 0);
  // The upload's share of the budget has been given back, so later uploads find it whole.
  EXPECT_EQ(uploads_->Held(), 0u);
}

}  // namespace
