// An HTTP/1.1 server: asynchronous I/O on a few threads, handlers run on a
// bounded pool (they block on the database and on services), and limits a bad
// client cannot get around.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/http/http.h"

namespace http {

struct ServerOptions {
  std::string address = "0.0.0.0";  // "" or "0.0.0.0" for every interface
  std::uint16_t port = 8080;          // 0 picks a free port
  unsigned io_threads = 2;
  unsigned handler_threads = 32;
  std::size_t max_queued = 4096;      // requests waiting for a handler thread; more get 503
  std::size_t max_connections = 10000;
  std::size_t header_limit = 64 * 1024;
  std::size_t body_limit = 32 * 1024 * 1024;
  std::chrono::seconds read_timeout{30};   // whole request, from its first byte
  std::chrono::seconds write_timeout{60};
  std::chrono::seconds idle_timeout{120};  // keep-alive wait for the next request
};

class Server {
 public:
  Server(ServerOptions options, HandlerFunc handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; the error text is the system's.
  base::Result<> Listen();
  // The bound port (after Listen).
  std::uint16_t Port() const;
  // Serves until Stop; returns when every thread has ended.
  void Serve();
  // Ends serving; safe from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
