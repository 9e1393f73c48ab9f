// Answers whose body is a file: sent whole in pieces, and the file removed once the answer is
// done or dropped, also when the client goes away in the middle.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/http/http.h"
#include "platform/http/server.h"
#include "platform/http_client.h"
#include "support/matchers.h"
#include "support/upload.h"

namespace {

using testsupport::IsOk;

// A file of n bytes that repeat a short pattern, so that a piece out of place shows.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  // The i / 65536 term moves the letters on by one every 64 KiB, so blocks of that size differ:
  // byte 65536 is 'j' (458753 % 26 = 9), where i * 7 alone would give 'i'.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 65536) % 26);
  return s;
}

// Returns void because ASSERT_THAT leaves the function with a plain return; when Take fails, no
// file is attached and the handler carries on after the call.
void HandOut(http::Response& w, const std::string& path) {
  auto file = http::ResponseFile::Take(path);
  ASSERT_THAT(file, IsOk());
  w.Header().Set("Content-Type", "application/octet-stream");
  w.SendFile(std::move(*file));
}

// Polls because the server's thread removes the file, possibly after the client has read the last
// byte.
bool GoneWithin(const std::string& path, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(HttpFileAnswer, SentWholeAndRemoved) {
  // Declared before the server, as are body and path, so that the server's thread is joined before
  // anything its handler uses is destroyed.
  testsupport::ScratchDir dir;
  const std::string body = Pattern(1'000'000);
  const std::string path = dir.Path() + "/answer.bin";
  httptest::Running server({.io_threads = 1, .handler_threads = 1}, [&](http::Response& w, const http::Request&) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // HandOut opens it. Each request writes it anew, since the answer before removed it.
    std::ofstream(path, std::ios::binary) << body;
    HandOut(w, path);
  });
  httptest::Client c(server.Port());
  ASSERT_TRUE(c.Send("GET /f HTTP/1.1\r\nHost: t\r\n\r\n"));
  const auto answer = c.Read();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Length"), std::to_string(body.size()));
  EXPECT_TRUE(answer.body == body) << answer.body.size();
  EXPECT_TRUE(GoneWithin(path, std::chrono::seconds(5)));
  // The connection goes on with the next request.
  ASSERT_TRUE(c.Send("HEAD /f HTTP/1.1\r\nHost: t\r\n\r\n"));
  // Without the flag Read would wait for the 1,000,000 bytes announced.
  const auto head = c.Read(/*head_request=*/true);
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(body.size()));
  EXPECT_TRUE(GoneWithin(path, std::chrono::seconds(5)));
}

TEST(HttpFileAnswer, AClientThatLeavesMidwayLeavesNoFile) {
  testsupport::ScratchDir dir;
  const std::string path = dir.Path() + "/answer.bin";
  httptest::Running server({.io_threads = 1, .handler_threads = 1}, [&](http::Response& w, const http::Request&) {
    std::ofstream(path, std::ios::binary) << Pattern(32'000'000);
    HandOut(w, path);
  });
  {
    // Leaving this block closes the socket while the server still runs, so the removal cannot come
    // from its shutdown.
    httptest::Client c(server.Port());
    int small = 4096;
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(c.Send("GET /f HTTP/1.1\r\nHost: t\r\n\r\n"));
    char head[1024];
    // The first bytes prove that the handler has written the file, so the check below does not
    // race with it.
    ASSERT_GT(::recv(c.fd(), head, sizeof head, 0), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << "still being sent";
  }
  EXPECT_TRUE(GoneWithin(path, std::chrono::seconds(10)));
  EXPECT_EQ(dir.CountFiles(), 0u);
}

TEST(HttpFileAnswer, AFileThatCannotBeOpenedIsAnError) {
  testsupport::ScratchDir dir;
  EXPECT_THAT(http::ResponseFile::Take(dir.Path() + "/none"), testsupport::IsErrorCode(base::Code::kInternal));
}

}  // namespace
