#include "platform/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/blocking.h"
#include "platform/http_client.h"
#include "support/matchers.h"

namespace {

using ::testing::HasSubstr;
using testsupport::IsErrorMatching;

using namespace std::chrono_literals;

using httptest::Client;
using httptest::Running;

http::ServerOptions SmallOptions() {
  http::ServerOptions o;
  o.io_threads = 2;
  o.handler_threads = 4;
  return o;
}

// Echoes what the server filled in, so the tests can check the request side.
void Echo(http::Response& w, const http::Request& r) {
  if (r.path == "/throw") throw std::runtime_error("handler failed");
  if (r.path == "/html") return w.Write("<!DOCTYPE html><html></html>");
  if (r.path == "/binary") return w.Write(std::string_view("\x00\x01\x02", 3));
  if (r.path == "/typed") {
    w.Header().Set("Content-Type", "application/json");
    return w.Write("{}");
  }
  if (r.path == "/empty") return w.WriteHeader(204);
  w.Write(r.method + " " + r.path + " q=" + r.raw_query + " body=" + r.body + " v=" + std::to_string(r.version));
}

std::string Get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

TEST(HttpServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  std::string seen_addr;
  Running server(SmallOptions(), [&](http::Response& w, const http::Request& r) {
    seen_addr = r.remote_addr;
    Echo(w, r);
  });
  Client c(server.Port());
  c.Send(Get("/a%20b?x=1+2"));
  auto first = c.Read();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "GET /a b q=x=1+2 body= v=11");
  EXPECT_EQ(first.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(first.Header("Content-Length"), std::to_string(first.body.size()));
  EXPECT_FALSE(first.Header("Date").empty());
  EXPECT_EQ(first.Header("Connection"), "");
  EXPECT_TRUE(seen_addr.starts_with("127.0.0.1:")) << seen_addr;

  c.Send(Get("/second"));
  EXPECT_EQ(c.Read().body, "GET /second q= body= v=11");
}

TEST(HttpServerTest, PipelinedRequestsAnswerInOrder) {
  Running server(SmallOptions(), Echo);
  Client c(server.Port());
  std::string burst;
  for (int i = 0; i < 5; ++i) burst += Get("/p" + std::to_string(i));
  c.Send(burst);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c.Read().body, "GET /p" + std::to_string(i) + " q= body= v=11");
  }
}

TEST(HttpServerTest, BodiesWithAndWithoutLength) {
  Running server(SmallOptions(), Echo);
  Client c(server.Port());
  c.Send("POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(c.Read().body, "POST /c q= body=abcde v=11");
  c.Send("POST /l HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nwxyz");
  EXPECT_EQ(c.Read().body, "POST /l q= body=wxyz v=11");
  // Without a length a request has no body: the next bytes are the next request.
  c.Send("POST /n HTTP/1.1\r\nHost: t\r\n\r\n" + Get("/after"));
  EXPECT_EQ(c.Read().body, "POST /n q= body= v=11");
  EXPECT_EQ(c.Read().body, "GET /after q= body= v=11");
}

TEST(HttpServerTest, ExpectContinueGetsInterimAnswer) {
  Running server(SmallOptions(), Echo);
  Client c(server.Port());
  c.Send("PUT /u HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(c.Read().status, 100);
  c.Send("ok");
  EXPECT_EQ(c.Read().body, "PUT /u q= body=ok v=11");
}

TEST(HttpServerTest, MalformedRequestsAreRefusedAlone) {
  http::ServerOptions o = SmallOptions();
  o.header_limit = 1024;
  o.body_limit = 100;
  Running server(o, Echo);
  Client healthy(server.Port());
  healthy.Send(Get("/before"));
  ASSERT_EQ(healthy.Read().status, 200);

  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"bad escape", Get("/a%zz"), 400},
      {"bad version", "GET / HTTP/2.0\r\nHost: t\r\n\r\n", 505},
      {"bad length", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
      {"bare CR in a field", Get("/", "Cookie: uid=a\rb\n"), 400},
      {"header too large", Get("/", "X-Big: " + std::string(4000, 'a') + "\r\n"), 431},
      {"body too large", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b'), 413},
      {"chunked too large",
       "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + std::string(512, 'c') +
           "\r\n0\r\n\r\n",
       413},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Client bad(server.Port());
    bad.Send(cs.request);
    auto a = bad.Read();
    EXPECT_EQ(a.status, cs.status);
    EXPECT_EQ(a.Header("Connection"), "close");
    EXPECT_TRUE(bad.Closed());
    // The reader the fuzz target drives answers as the server does; byte by byte it may also
    // still wait for a header end it cannot find, but it never takes the request.
    EXPECT_EQ(http::ReadRequest(cs.request, o.header_limit, o.body_limit, cs.request.size()).status, cs.status);
    const http::ReadResult pieces = http::ReadRequest(cs.request, o.header_limit, o.body_limit, 1);
    EXPECT_TRUE(pieces.status == cs.status || (pieces.status == 0 && !pieces.complete))
        << pieces.status << (pieces.complete ? " complete" : "");
  }
  healthy.Send(Get("/after"));
  EXPECT_EQ(healthy.Read().body, "GET /after q= body= v=11");
}

// A chunked body whose last chunk comes a few bytes at a time, with and without a trailer.
TEST(HttpServerTest, ChunkedBodyEndingInSmallPieces) {
  http::ServerOptions o = SmallOptions();
  Running server(o, Echo);
  const std::string head = "POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n";
  for (const std::string end : {"0\r\n\r\n", "0\r\nX-Trailer: 1\r\n\r\n"}) {
    SCOPED_TRACE(end);
    const std::string request = head + end;
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      const http::ReadResult r = http::ReadRequest(request, o.header_limit, o.body_limit, piece);
      EXPECT_TRUE(r.complete) << piece;
      EXPECT_EQ(r.request.body, "abc");
    }
    Client c(server.Port());
    c.Send(head + "0\r\n");
    std::this_thread::sleep_for(20ms);
    c.Send(end.substr(3, 1));
    std::this_thread::sleep_for(20ms);
    c.Send(end.substr(4));
    EXPECT_EQ(c.Read().body, "POST /c q= body=abc v=11");
  }
}

// A refusal does not depend on how the bytes arrive: the request line, a field and the header's
// size are judged on the same bytes whether they come at once or in pieces.
TEST(HttpServerTest, RefusalsAreTheSameHoweverTheBytesArrive) {
  http::ServerOptions o = SmallOptions();
  o.header_limit = 1024;
  Running server(o, Echo);
  const std::string big(2000, 'a');
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"bad version, header past its limit", "GET / HTTP/2.0\r\nX-Big: " + big + "\r\n\r\n", 505},
      {"bad request line, no header end", "MPOST / HTT?GET / HTTP/1.1\r\nX-Long: " + big, 505},
      {"bad field, header past its limit", "GET / HTTP/1.1\r\nBad Field\r\nX-Big: " + big + "\r\n\r\n", 400},
      {"fields past the limit", "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + big + "\r\n\r\n", 431},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    for (std::size_t piece : {cs.request.size(), std::size_t{1}, std::size_t{14}}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(http::ReadRequest(cs.request, o.header_limit, o.body_limit, piece).status, cs.status);
    }
    // The server reads the first bytes before the rest is sent.
    Client c(server.Port());
    c.Send(std::string_view(cs.request).substr(0, 10));
    std::this_thread::sleep_for(50ms);
    c.Send(std::string_view(cs.request).substr(10));
    EXPECT_EQ(c.Read().status, cs.status);
  }
}

TEST(HttpServerTest, SlowClientIsCutAfterReadTimeout) {
  http::ServerOptions o = SmallOptions();
  o.read_timeout = 1s;
  Running server(o, Echo);
  Client c(server.Port());
  // A byte every 200 ms keeps the connection busy but never finishes the headers.
  const std::string partial = "GET / HTTP/1.1\r\nHost: t\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (char ch : partial) {
    c.Send(std::string_view(&ch, 1));
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      closed = c.Closed();
      break;
    }
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_LT(elapsed, 3s);
  EXPECT_GE(elapsed, 900ms);
}

TEST(HttpServerTest, IdleConnectionIsClosed) {
  http::ServerOptions o = SmallOptions();
  o.idle_timeout = 1s;
  Running server(o, Echo);
  Client c(server.Port());
  c.Send(Get("/x"));
  ASSERT_EQ(c.Read().status, 200);
  EXPECT_TRUE(c.Closed());  // within the client's 5-second read limit
}

TEST(HttpServerTest, HeadAnswersCarryNoBody) {
  Running server(SmallOptions(), Echo);
  Client c(server.Port());
  c.Send("HEAD /h HTTP/1.1\r\nHost: t\r\n\r\n");
  auto head = c.Read(/*head_request=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(std::string("HEAD /h q= body= v=11").size()));
  // Had a body been sent, it would be read as the next answer.
  c.Send(Get("/next"));
  EXPECT_EQ(c.Read().body, "GET /next q= body= v=11");
}

TEST(HttpServerTest, ContentTypeAndSpecialAnswers) {
  Running server(SmallOptions(), Echo);
  Client c(server.Port());
  struct Case {
    std::string path;
    int status;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"/html", 200, "text/html; charset=utf-8"},   {"/binary", 200, "application/octet-stream"},
      {"/typed", 200, "application/json"},          {"/empty", 204, ""},
      {"/throw", 500, "text/plain; charset=utf-8"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.path);
    c.Send(Get(cs.path));
    auto a = c.Read();
    EXPECT_EQ(a.status, cs.status);
    EXPECT_EQ(a.Header("Content-Type"), cs.type);
  }
  c.Send(Get("/alive"));
  EXPECT_EQ(c.Read().status, 200);
}

TEST(HttpServerTest, ConnectionHeaderDecidesKeepAlive) {
  Running server(SmallOptions(), Echo);
  {
    Client c(server.Port());
    c.Send(Get("/x", "Connection: close\r\n"));
    EXPECT_EQ(c.Read().Header("Connection"), "close");
    EXPECT_TRUE(c.Closed());
  }
  {
    Client c(server.Port());
    c.Send("GET /old HTTP/1.0\r\n\r\n");
    auto a = c.Read();
    EXPECT_EQ(a.body, "GET /old q= body= v=10");
    EXPECT_TRUE(c.Closed());
  }
  {
    Client c(server.Port());
    c.Send("GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(c.Read().Header("Connection"), "keep-alive");
    c.Send("GET /again HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(c.Read().body, "GET /again q= body= v=10");
  }
}

// Every loop accepts: many clients at once, each asking for the close, all get their answer and
// the end of the connection; one that sends more after asking still reads its answer whole.
TEST(HttpServerTest, ClosingClientsAreAnsweredOnEveryLoop) {
  http::ServerOptions o = SmallOptions();
  o.io_threads = 4;
  Running server(o, Echo);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 32; ++i) clients.push_back(std::make_unique<Client>(server.Port()));
  for (int i = 0; i < 32; ++i) clients[i]->Send(Get("/c" + std::to_string(i), "Connection: close\r\n"));
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    auto a = clients[i]->Read();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "GET /c" + std::to_string(i) + " q= body= v=11");
    EXPECT_TRUE(clients[i]->Closed());
  }
  Client extra(server.Port());
  extra.Send(Get("/first", "Connection: close\r\n") + Get("/second"));
  auto a = extra.Read();
  EXPECT_EQ(a.body, "GET /first q= body= v=11");
  EXPECT_TRUE(extra.Closed());
}

TEST(HttpServerTest, FullQueueAnswers503) {
  http::ServerOptions o = SmallOptions();
  o.handler_threads = 1;
  o.max_queued = 1;
  std::latch entered(1);
  std::latch release(1);
  Running server(o, [&](http::Response& w, const http::Request& r) {
    if (r.path == "/block") {
      entered.count_down();
      release.wait();
    }
    w.Write("done");
  });
  Client running(server.Port());
  running.Send(Get("/block"));
  entered.wait();

  // One of the two waits in the queue, the other finds it full.
  Client a(server.Port());
  Client b(server.Port());
  a.Send(Get("/x"));
  b.Send(Get("/x"));
  pollfd fds[2] = {{a.fd(), POLLIN, 0}, {b.fd(), POLLIN, 0}};
  ASSERT_EQ(::poll(fds, 2, 5000), 1);
  Client& refused = (fds[0].revents & POLLIN) ? a : b;
  Client& queued = (fds[0].revents & POLLIN) ? b : a;
  auto busy = refused.Read();
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "Service Unavailable\n");

  release.count_down();
  EXPECT_EQ(running.Read().body, "done");
  EXPECT_EQ(queued.Read().body, "done");
  refused.Send(Get("/x"));
  EXPECT_EQ(refused.Read().body, "done");
}

// Handlers run on the thread that read the request; ones that block must not
// hold up the other connections of that loop. One loop, so every connection shares it.
TEST(HttpServerTest, BlockedHandlersDoNotStallOtherConnections) {
  http::ServerOptions o = SmallOptions();
  o.io_threads = 1;
  o.handler_threads = 4;
  constexpr int kBlocked = 3;
  std::latch entered(kBlocked);
  std::latch release(1);
  Running server(o, [&](http::Response& w, const http::Request& r) {
    if (r.path == "/block") {
      entered.count_down();
      release.wait();
    }
    w.Write("done " + r.path);
  });
  std::vector<std::unique_ptr<Client>> blocked;
  for (int i = 0; i < kBlocked; ++i) {
    blocked.push_back(std::make_unique<Client>(server.Port()));
    blocked.back()->Send(Get("/block"));
  }
  entered.wait();

  Client other(server.Port());
  other.Send(Get("/fast"));
  auto fast = other.Read();
  release.count_down();
  EXPECT_EQ(fast.body, "done /fast");
  for (auto& c : blocked) EXPECT_EQ(c->Read().body, "done /block");
  // The loop keeps serving once the handlers are back.
  other.Send(Get("/again"));
  EXPECT_EQ(other.Read().body, "done /again");
}

// A handler that is about to wait on a peer (a service, the database) hands its loop to a
// standby thread: the loop's other connections are served meanwhile, and once the handler is
// back the loop runs on as before.
TEST(HttpServerTest, AHandlerAboutToWaitHandsItsLoopOver) {
  http::ServerOptions o = SmallOptions();
  o.io_threads = 1;
  o.handler_threads = 2;
  std::latch entered(1);
  std::latch release(1);
  Running server(o, [&](http::Response& w, const http::Request& r) {
    if (r.path == "/wait") {
      // Told twice, as a handler calling two peers would: one loop, one stand-in.
      base::WillWait();
      base::WillWait();
      entered.count_down();
      release.wait();
    }
    w.Write("done " + r.path);
  });
  Client waiting(server.Port());
  waiting.Send(Get("/wait"));
  entered.wait();
  Client other(server.Port());
  for (int i = 0; i < 20; ++i) {
    other.Send(Get("/fast"));
    EXPECT_EQ(other.Read().body, "done /fast") << i;
  }
  release.count_down();
  EXPECT_EQ(waiting.Read().body, "done /wait");
  base::WillWait();  // outside a handler: nothing to hand over
  for (auto* c : {&waiting, &other}) {
    c->Send(Get("/again"));
    EXPECT_EQ(c->Read().body, "done /again");
  }
}

// Many connections over two loops, with few handler slots and some handlers
// that block: every request is answered, in order, with its own answer or 503.
TEST(HttpServerTest, ConcurrentClientsWithBlockingHandlers) {
  http::ServerOptions o = SmallOptions();
  o.handler_threads = 2;
  o.max_queued = 4;
  Running server(o, [](http::Response& w, const http::Request& r) {
    if (r.raw_query == "slow") std::this_thread::sleep_for(3ms);  // stands for a database call
    w.Write(r.path);
  });
  constexpr int kClients = 8;
  constexpr int kRequests = 40;
  std::atomic<int> ok{0};
  std::atomic<int> busy{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      Client c(server.Port());
      for (int j = 0; j < kRequests; ++j) {
        std::string path = "/" + std::to_string(i) + "/" + std::to_string(j);
        c.Send(Get(path + (j % 5 == 0 ? "?slow" : "")));
        auto a = c.Read();
        if (a.status == 200 && a.body == path) {
          ++ok;
        } else if (a.status == 503) {
          ++busy;
        } else {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ok.load() + busy.load(), kClients * kRequests);
  EXPECT_GT(ok.load(), 0);
}

// A long pipelined burst is answered in order without the handlers nesting.
TEST(HttpServerTest, LongPipelinedBurst) {
  Running server(SmallOptions(), Echo);
  Client c(server.Port());
  constexpr int kRequests = 2000;
  std::string burst;
  for (int i = 0; i < kRequests; ++i) burst += "GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n";
  std::thread sender([&] { c.Send(burst); });
  int in_order = 0;
  for (int i = 0; i < kRequests; ++i) {
    if (c.Read().body == "GET /" + std::to_string(i) + " q= body= v=11") ++in_order;
  }
  sender.join();
  EXPECT_EQ(in_order, kRequests);
}

TEST(HttpServerTest, ExcessConnectionsAreClosed) {
  http::ServerOptions o = SmallOptions();
  o.max_connections = 1;
  Running server(o, Echo);
  Client first(server.Port());
  first.Send(Get("/1"));
  ASSERT_EQ(first.Read().status, 200);
  Client second(server.Port());
  EXPECT_TRUE(second.Closed());
  first.Send(Get("/2"));
  EXPECT_EQ(first.Read().status, 200);
}

TEST(HttpServerTest, StopEndsServe) {
  http::Server server({.address = "127.0.0.1", .port = 0, .io_threads = 2, .handler_threads = 2}, Echo);
  ASSERT_TRUE(server.Listen().has_value());
  EXPECT_NE(server.Port(), 0);
  std::thread serving([&] { server.Serve(); });
  {
    Client c(server.Port());
    c.Send(Get("/x"));
    EXPECT_EQ(c.Read().status, 200);
  }
  std::thread([&] { server.Stop(); }).join();
  serving.join();  // hangs the test if Stop does not end Serve

  http::Server early({.address = "127.0.0.1", .port = 0}, Echo);
  early.Stop();
  early.Serve();  // returns at once
}

TEST(HttpServerTest, ListenReportsBusyPort) {
  http::Server first({.address = "127.0.0.1", .port = 0}, Echo);
  ASSERT_TRUE(first.Listen().has_value());
  http::Server second({.address = "127.0.0.1", .port = first.Port()}, Echo);
  auto result = second.Listen();
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result, IsErrorMatching(HasSubstr("in use")));
}

}  // namespace
