// Answers sent in chunks as the handler writes them: whole and in order however large, the head
// before the first chunk, never more than the buffer held at once, and a client that leaves or
// stops reading ends the handler's writing instead of holding it.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http/http.h"
#include "platform/http/server.h"
#include "platform/http_client.h"
#include "support/matchers.h"

namespace {

using testsupport::IsErrorCode;
using testsupport::IsOk;

// n bytes of a pattern that does not repeat at the buffer's size, so that a piece out of place shows.
std::string Stripes(std::size_t n, std::size_t from = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + ((from + i) * 7 + (from + i) / 1000) % 26);
  return s;
}

bool HasField(const std::string& head, std::string_view field) {
  return head.find("\r\n" + std::string(field) + "\r\n") != std::string::npos;
}

TEST(HttpChunked, ALargeAnswerArrivesWholeInOrderAfterItsHead) {
  constexpr std::size_t kTotal = 3 * http::Response::kStreamBuffer + 12345;
  constexpr std::size_t kPiece = 1000;
  httptest::Running server({.io_threads = 1, .handler_threads = 1}, [&](http::Response& w, const http::Request&) {
    w.Header().Set("Content-Type", "text/csv");
    w.Header().Set("X-Before", "1");
    for (std::size_t at = 0; at < kTotal; at += kPiece)
      if (!w.Stream(Stripes(std::min(kPiece, kTotal - at), at))) return;
    // Set after the head went out: not sent.
    w.Header().Set("X-After", "1");
  });
  httptest::Client c(server.Port());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(c.Send("GET /f HTTP/1.1\r\nHost: t\r\n\r\n"));
    const httptest::ChunkedAnswer answer = httptest::ReadChunked(c.fd());
    EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 200 OK\r\n")) << answer.head;
    EXPECT_TRUE(HasField(answer.head, "Transfer-Encoding: chunked")) << answer.head;
    EXPECT_TRUE(HasField(answer.head, "Content-Type: text/csv"));
    EXPECT_TRUE(HasField(answer.head, "X-Before: 1"));
    EXPECT_EQ(answer.head.find("X-After"), std::string::npos);
    EXPECT_EQ(answer.head.find("Content-Length"), std::string::npos);
    EXPECT_TRUE(answer.ended);
    EXPECT_TRUE(answer.body == Stripes(kTotal)) << answer.body.size();
    EXPECT_GE(answer.chunks, 4u);
    EXPECT_LE(answer.largest, http::Response::kStreamBuffer + kPiece);
    // The connection goes on with the next request (the second round).
  }
}

TEST(HttpChunked, HowTheAnswerIsFramed) {
  struct Case {
    std::string name;
    std::string request;
    std::size_t size;
    std::string want_field;  // in the head
    bool closes;             // the connection ends after the answer
  };
  const Case cases[] = {
      {"fits the buffer: sent with its length", "GET /f HTTP/1.1\r\nHost: t\r\n\r\n", 5000, "Content-Length: 5000",
       false},
      {"HTTP/1.0: ended by the close", "GET /f HTTP/1.0\r\n\r\n", 200'000, "Connection: close", true},
      {"HEAD: the head alone", "HEAD /f HTTP/1.1\r\nHost: t\r\n\r\n", 200'000, "Transfer-Encoding: chunked", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    httptest::Running server({.io_threads = 1, .handler_threads = 1}, [&](http::Response& w, const http::Request&) {
      w.Header().Set("Content-Type", "text/plain");
      EXPECT_THAT(w.Stream(Stripes(tc.size)), IsOk());
    });
    httptest::Client c(server.Port());
    ASSERT_TRUE(c.Send(tc.request));
    std::string raw;
    char piece[16384];
    // Everything the server sends within a short while, or up to its close.
    timeval tv{0, 500'000};
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n;
    while ((n = ::recv(c.fd(), piece, sizeof piece, 0)) > 0) raw.append(piece, static_cast<std::size_t>(n));
    const bool closed = n == 0;
    const std::size_t end = raw.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << raw;
    const std::string head = raw.substr(0, end + 2);
    EXPECT_TRUE(HasField(head, tc.want_field)) << head;
    EXPECT_EQ(closed, tc.closes);
    const std::string body = raw.substr(end + 4);
    if (tc.request.starts_with("HEAD"))
      EXPECT_EQ(body, "");
    else
      EXPECT_TRUE(body == Stripes(tc.size)) << body.size();
  }
}

// A handler that writes until the connection refuses: how it ends and how much it wrote.
struct Endless {
  std::promise<std::pair<bool, std::uint64_t>> done;  // refused, bytes written
  void operator()(http::Response& w) {
    std::uint64_t written = 0;
    const std::string piece = Stripes(16 * 1024);
    while (written < (4ull << 30)) {
      auto sent = w.Stream(piece);
      if (!sent) {
        EXPECT_THAT(sent, IsErrorCode(base::Code::kUnavailable));
        done.set_value({true, written});
        return;
      }
      written += piece.size();
    }
    done.set_value({false, written});
  }
};

TEST(HttpChunked, AClientThatLeavesOrStopsReadingFreesTheHandler) {
  struct Case {
    std::string name;
    bool leaves;  // closes its socket; otherwise just stops reading
  };
  for (const Case& tc : {Case{"leaves", true}, Case{"stops reading", false}}) {
    SCOPED_TRACE(tc.name);
    Endless endless;
    auto outcome = endless.done.get_future();
    httptest::Running server({.io_threads = 1, .handler_threads = 1, .write_timeout = std::chrono::seconds(1)},
                             [&](http::Response& w, const http::Request&) { endless(w); });
    std::optional<httptest::Client> c(server.Port());
    int small = 4096;
    ::setsockopt(c->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(c->Send("GET /f HTTP/1.1\r\nHost: t\r\n\r\n"));
    char head[1024];
    ASSERT_GT(::recv(c->fd(), head, sizeof head, 0), 0);
    if (tc.leaves) c.reset();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [refused, written] = outcome.get();
    EXPECT_TRUE(refused);
    // What the socket buffers took, not the gigabytes the handler would have written.
    EXPECT_LT(written, 64ull << 20);
  }
}

TEST(HttpChunked, AnAnswerCutShortNeverLooksComplete) {
  struct Case {
    std::string name;
    void (*end)(http::Response&);
  };
  const Case cases[] = {
      {"aborted", [](http::Response& w) { w.Abort(); }},
      {"threw", [](http::Response&) { throw std::runtime_error("rows failed"); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    httptest::Running server({.io_threads = 1, .handler_threads = 1}, [&](http::Response& w, const http::Request&) {
      // The first buffer goes out; the rest is still held when the answer fails.
      ASSERT_THAT(w.Stream(Stripes(http::Response::kStreamBuffer)), IsOk());
      ASSERT_THAT(w.Stream("more"), IsOk());
      tc.end(w);
    });
    httptest::Client c(server.Port());
    ASSERT_TRUE(c.Send("GET /f HTTP/1.1\r\nHost: t\r\n\r\n"));
    const httptest::ChunkedAnswer answer = httptest::ReadChunked(c.fd());
    EXPECT_TRUE(HasField(answer.head, "Transfer-Encoding: chunked")) << answer.head;
    EXPECT_FALSE(answer.ended);
    EXPECT_TRUE(answer.body == Stripes(http::Response::kStreamBuffer)) << answer.body.size();
  }
}

TEST(HttpChunked, WithoutAConnectionTheBytesCollectInTheBody) {
  http::Response w;
  const std::string bytes = Stripes(3 * http::Response::kStreamBuffer);
  ASSERT_THAT(w.Stream(bytes), IsOk());
  ASSERT_THAT(w.Flush(), IsOk());
  EXPECT_TRUE(w.Body() == bytes);
  EXPECT_TRUE(w.Streaming());
}

}  // namespace
