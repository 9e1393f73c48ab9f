#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/body.h"
#include "platform/http/server.h"
#include "platform/http_client.h"

namespace {

using httptest::Chunked;
using httptest::Client;
using httptest::Post;
using httptest::Running;

TEST(BodyBudget, TakesUpToItsLimitAndSharesGiveBack) {
  auto budget = std::make_shared<http::BodyBudget>(100);
  EXPECT_TRUE(budget->TryTake(60));
  EXPECT_FALSE(budget->TryTake(41));
  EXPECT_TRUE(budget->TryTake(40));
  EXPECT_FALSE(budget->TryTake(1));
  budget->Give(100);
  // A request larger than the whole budget can never be taken, and must not wrap around.
  EXPECT_FALSE(budget->TryTake(~std::uint64_t{0}));
  EXPECT_EQ(budget->Held(), 0u);
  {
    http::BudgetShare share(budget);
    EXPECT_TRUE(share.GrowTo(30));
    EXPECT_TRUE(share.GrowTo(10));  // never shrinks
    EXPECT_FALSE(share.GrowTo(101));
    EXPECT_EQ(share.Bytes(), 30u);
    http::BudgetShare moved = std::move(share);
    EXPECT_EQ(budget->Held(), 30u);
  }
  EXPECT_EQ(budget->Held(), 0u);
}

// What a handler saw of one request.
struct Seen {
  std::string body;
  std::string file_path;
  std::string file_content;
  bool file_existed = false;
};

std::string ReadWhole(int fd) {
  std::string out;
  char chunk[4096];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(fd, chunk, sizeof(chunk), at)) > 0; at += n) out.append(chunk, n);
  return out;
}

// Rows by path: "/big/" keeps up to 5000 bytes in memory, "/file/" streams to a file, any
// other path has the server's default memory limit.
http::BodyRule RuleByPath(const http::Request& head) {
  if (head.path == "/big/") return {.store = http::BodyRule::Store::kMemory, .limit = 5000};
  if (head.path == "/file/") return {.store = http::BodyRule::Store::kFile};
  return {};
}

class BodyRules : public ::testing::Test {
 protected:
  http::ServerOptions Options() {
    http::ServerOptions o;
    o.io_threads = 1;
    o.handler_threads = 2;
    o.body_limit = 100;
    o.upload_limit = 2000;
    o.upload_dir = ::testing::TempDir();
    o.body_budget = bodies_;
    o.upload_budget = uploads_;
    o.body_rule = RuleByPath;
    return o;
  }
  void Record(const http::Request& r) {
    Seen s{.body = r.body};
    if (r.body_file) {
      s.file_path = r.body_file->Path();
      s.file_existed = ::access(s.file_path.c_str(), F_OK) == 0;
      s.file_content = ReadWhole(r.body_file->Fd());
    }
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(s));
  }
  std::vector<Seen> TakeSeen() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }

  std::shared_ptr<http::BodyBudget> bodies_ = std::make_shared<http::BodyBudget>(10000);
  std::shared_ptr<http::BodyBudget> uploads_ = std::make_shared<http::BodyBudget>(10000);
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// An oversized body is refused on its announced length, before any of it is sent: the
// client below never sends a byte of body, and still gets its answer.
TEST_F(BodyRules, LimitsComeFromTheRouteAndAreCheckedBeforeTheBody) {
  Running server(Options(), [&](http::Response& w, const http::Request& r) {
    Record(r);
    w.Write("ok");
  });
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"default limit, announced", Post("/form/", 101), 413},
      {"default limit, announced and waiting for 100-continue", Post("/form/", 101, "Expect: 100-continue\r\n"), 413},
      {"default limit, chunked", Chunked("/form/", std::string(101, 'c')), 413},
      {"row limit, announced", Post("/big/", 5001), 413},
      {"row limit, chunked", Chunked("/big/", std::string(5001, 'c')), 413},
      {"upload limit, announced", Post("/file/", 2001), 413},
      {"upload limit, chunked", Chunked("/file/", std::string(2001, 'c')), 413},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Client c(server.Port());
    c.Send(cs.request);
    auto a = c.Read();
    EXPECT_EQ(a.status, cs.status);
    EXPECT_EQ(a.Header("Connection"), "close");
  }
  EXPECT_TRUE(TakeSeen().empty());
  EXPECT_EQ(bodies_->Held(), 0u);
  EXPECT_EQ(uploads_->Held(), 0u);

  // Within their limits the same rows take their bodies, in memory.
  Client c(server.Port());
  c.Send(Post("/form/", 100) + std::string(100, 'a'));
  EXPECT_EQ(c.Read().status, 200);
  c.Send(Post("/big/", 5000) + std::string(5000, 'b'));
  EXPECT_EQ(c.Read().status, 200);
  c.Send(Chunked("/big/", std::string(4000, 'c')));
  EXPECT_EQ(c.Read().status, 200);
  auto seen = TakeSeen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, std::string(100, 'a'));
  EXPECT_EQ(seen[1].body, std::string(5000, 'b'));
  EXPECT_EQ(seen[2].body, std::string(4000, 'c'));
  for (const auto& s : seen) EXPECT_TRUE(s.file_path.empty());
}

// A sender that writes the whole refused body before it reads, as a front server does, may
// send all of it and then read the answer: nginx answers 502 when its sending fails.
TEST_F(BodyRules, ARefusedBodySentWholeStillGetsItsAnswer) {
  Running server(Options(), [&](http::Response& w, const http::Request& r) {
    Record(r);
    w.Write("ok");
  });
  const std::size_t size = 8u << 20;
  Client c(server.Port());
  c.Send("POST /file/ HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
  EXPECT_TRUE(c.Send(std::string(size, 'b')));
  EXPECT_EQ(c.Read().status, 413);
  EXPECT_TRUE(TakeSeen().empty());
  EXPECT_EQ(uploads_->Held(), 0u);
}

TEST_F(BodyRules, UploadRowsStreamToAFileRemovedAfterTheRequest) {
  Running server(Options(), [&](http::Response& w, const http::Request& r) {
    Record(r);
    w.Write("ok");
  });
  Client c(server.Port());
  const std::string sent(1500, 'u');
  c.Send(Post("/file/", sent.size()) + sent);
  ASSERT_EQ(c.Read().status, 200);
  c.Send(Chunked("/file/", "chunked upload"));
  ASSERT_EQ(c.Read().status, 200);
  auto seen = TakeSeen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].file_content, sent);
  EXPECT_EQ(seen[1].file_content, "chunked upload");
  for (const auto& s : seen) {
    SCOPED_TRACE(s.file_path);
    EXPECT_TRUE(s.body.empty());
    EXPECT_TRUE(s.file_existed);
    EXPECT_EQ(s.file_path.rfind(::testing::TempDir(), 0), 0u);
    EXPECT_NE(::access(s.file_path.c_str(), F_OK), 0);
  }
  EXPECT_NE(seen[0].file_path, seen[1].file_path);
  EXPECT_EQ(uploads_->Held(), 0u);
}

// A handler that hands the file to later work keeps it until that work lets go.
TEST_F(BodyRules, AKeptUploadOutlivesItsRequest) {
  std::shared_ptr<const http::BodyFile> kept;
  Running server(Options(), [&](http::Response& w, const http::Request& r) {
    kept = r.body_file;
    w.Write("ok");
  });
  Client c(server.Port());
  c.Send(Post("/file/", 3) + "abc");
  ASSERT_EQ(c.Read().status, 200);
  ASSERT_NE(kept, nullptr);
  const std::string path = kept->Path();
  EXPECT_EQ(ReadWhole(kept->Fd()), "abc");
  EXPECT_EQ(uploads_->Held(), 3u);
  kept.reset();
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_EQ(uploads_->Held(), 0u);
}

TEST_F(BodyRules, AnUploadFolderThatCannotTakeFilesAnswers500) {
  http::ServerOptions o = Options();
  o.upload_dir = ::testing::TempDir() + "/missing-folder";
  std::atomic<int> handled{0};
  Running server(o, [&](http::Response& w, const http::Request&) {
    ++handled;
    w.Write("ok");
  });
  Client c(server.Port());
  c.Send(Post("/file/", 3) + "abc");
  EXPECT_EQ(c.Read().status, 500);
  EXPECT_EQ(handled.load(), 0);
}

// Waits until the budget holds the bytes: the server takes them once it has read the
// header, which the test cannot otherwise see.
void AwaitHeld(const http::BodyBudget& budget, std::uint64_t bytes) {
  for (int i = 0; i < 5000 && budget.Held() != bytes; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(budget.Held(), bytes);
}

class BodyBudgetServer : public BodyRules {
 protected:
  BodyBudgetServer() { bodies_ = std::make_shared<http::BodyBudget>(1000); }
  http::ServerOptions Options() {
    http::ServerOptions o = BodyRules::Options();
    o.body_limit = 800;
    o.handler_threads = 4;
    return o;
  }
};

// Bodies that would pass the budget together are refused with 503 once the wait is over,
// while requests that fit are still served; the budget is whole again afterwards.
TEST_F(BodyBudgetServer, BodiesBeyondTheBudgetAre503WhileOthersAnswer) {
  http::ServerOptions o = Options();
  o.budget_wait = std::chrono::milliseconds(0);
  Running server(o, [&](http::Response& w, const http::Request& r) { w.Write(std::to_string(r.body.size())); });
  Client holder(server.Port());
  holder.Send(Post("/form/", 800) + std::string(10, 'h'));  // most of its body still to come
  AwaitHeld(*bodies_, 800);

  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"announced body beyond the budget", Post("/form/", 300) + std::string(300, 'x'), 503},
      {"chunked body beyond the budget", Chunked("/form/", std::string(700, 'y')), 503},
      {"request without a body", "GET /page/ HTTP/1.1\r\nHost: t\r\n\r\n", 200},
      {"body that fits", Post("/form/", 150) + std::string(150, 'z'), 200},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Client c(server.Port());
    c.Send(cs.request);
    EXPECT_EQ(c.Read().status, cs.status);
  }
  holder.Send(std::string(790, 'h'));
  auto a = holder.Read();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "800");
  AwaitHeld(*bodies_, 0);
}

// A body that finds the budget full waits for room instead of being refused at once.
TEST_F(BodyBudgetServer, ABodyWaitsForRoomWhileTheWaitLasts) {
  http::ServerOptions o = Options();
  o.budget_wait = std::chrono::seconds(30);
  Running server(o, [&](http::Response& w, const http::Request& r) { w.Write(std::to_string(r.body.size())); });
  Client holder(server.Port());
  holder.Send(Post("/form/", 800));
  AwaitHeld(*bodies_, 800);
  Client waiting(server.Port());
  waiting.Send(Post("/form/", 600) + std::string(600, 'w'));
  holder.Send(std::string(800, 'h'));
  EXPECT_EQ(holder.Read().body, "800");
  auto a = waiting.Read();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "600");
  AwaitHeld(*bodies_, 0);
}

}  // namespace
