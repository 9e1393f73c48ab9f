// A blocking loopback HTTP client and a server serving on its own thread, for the tests of
// the web server and of the framework over it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http/server.h"

namespace httptest {

// Reads whole answers; every read gives up after a few seconds so a fault fails the test
// instead of hanging it.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int fd() const { return fd_; }

  // False when the peer stopped taking the data (closed or reset) before all of it was sent.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  struct Answer {
    int status = 0;
    std::string head;
    std::string body;
    std::string Header(std::string_view name) const {
      std::string needle = "\r\n" + std::string(name) + ": ";
      std::size_t at = head.find(needle);
      if (at == std::string::npos) return "";
      at += needle.size();
      return head.substr(at, head.find("\r\n", at) - at);
    }
  };

  // One answer; status 0 when the connection ended first.
  Answer Read(bool head_request = false) {
    Answer a;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return a;
    }
    a.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    a.status = std::stoi(a.head.substr(9, 3));
    std::string length = a.Header("Content-Length");
    std::size_t want = head_request || length.empty() ? 0 : std::stoul(length);
    while (buffer_.size() < want) {
      if (!Fill()) return a;
    }
    a.body = buffer_.substr(0, want);
    buffer_.erase(0, want);
    return a;
  }

  // Whether the server closed the connection (EOF or reset) with nothing more to read.
  bool Closed() {
    if (!buffer_.empty()) return false;
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  bool Fill() {
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
};

// A listening server serving on its own thread for the test's life.
class Running {
 public:
  explicit Running(std::unique_ptr<http::Server> server) : server_(std::move(server)) {
    auto listened = server_->Listen();
    if (!listened) throw std::runtime_error(listened.error().Text());
    thread_ = std::thread([this] { server_->Serve(); });
  }
  // A server on a free loopback port.
  Running(http::ServerOptions options, http::HandlerFunc handler)
      : Running(std::make_unique<http::Server>(OnLoopback(std::move(options)), std::move(handler))) {}
  ~Running() {
    server_->Stop();
    thread_.join();
  }
  std::uint16_t Port() const { return server_->Port(); }

  static http::ServerOptions OnLoopback(http::ServerOptions options) {
    options.address = "127.0.0.1";
    options.port = 0;
    return options;
  }

 private:
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

// A request head with a body announced by its length.
inline std::string Post(std::string_view target, std::size_t length, std::string_view extra = "") {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(length) + "\r\n" +
         std::string(extra) + "\r\n";
}

// A chunked body of one chunk.
inline std::string Chunked(std::string_view target, std::string_view body) {
  char size[32];
  const int n = std::snprintf(size, sizeof(size), "%zx", body.size());
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
         std::string(size, static_cast<std::size_t>(n)) + "\r\n" + std::string(body) + "\r\n0\r\n\r\n";
}

// A chunked body read off a connection.
struct ChunkedAnswer {
  std::string head;
  std::string body;
  std::size_t chunks = 0;
  std::size_t largest = 0;
  bool ended = false;  // the closing chunk came
};

// Reads one answer's head and its chunks up to the closing chunk or the connection's end.
inline ChunkedAnswer ReadChunked(int fd) {
  ChunkedAnswer out;
  std::string buf;
  auto fill = [&] {
    char piece[16384];
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n <= 0) return false;
    buf.append(piece, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return out;
  out.head = buf.substr(0, end + 2);
  buf.erase(0, end + 4);
  while (true) {
    std::size_t line;
    while ((line = buf.find("\r\n")) == std::string::npos)
      if (!fill()) return out;
    std::size_t size = 0;
    try {
      size = std::stoul(buf.substr(0, line), nullptr, 16);
    } catch (const std::exception&) {
      throw std::runtime_error("bad chunk size line after " + std::to_string(out.body.size()) + " bytes: [" +
                               buf.substr(0, 40) + "]");
    }
    while (buf.size() < line + 2 + size + 2)
      if (!fill()) return out;
    if (buf.compare(line + 2 + size, 2, "\r\n") != 0) throw std::runtime_error("chunk without its CRLF");
    if (size == 0) {
      out.ended = true;
      return out;
    }
    out.body.append(buf, line + 2, size);
    ++out.chunks;
    out.largest = std::max(out.largest, size);
    buf.erase(0, line + 2 + size + 2);
  }
}

}  // namespace httptest
