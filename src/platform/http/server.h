// An HTTP/1.1 server: a few event loops whose threads run each handler inline
// (no thread hand-off per request), standby threads that take over a loop while
// its thread is held by a handler blocking on the database or a service, a
// bound on the handlers running at once, and limits a bad client cannot get around.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/body.h"
#include "platform/http/http.h"

namespace http {

inline constexpr std::uint64_t kDefaultBodyBudget = 256ull << 20;
inline constexpr std::uint64_t kDefaultUploadBudget = 2ull << 30;

struct ServerOptions {
  std::string address = "0.0.0.0";  // "" or "0.0.0.0" for every interface
  std::uint16_t port = 8080;        // 0 picks a free port
  // Event loops, each with its own thread; about the number of cores.
  unsigned io_threads = 2;
  // Handlers running at once, and as many standby threads: a loop whose
  // threads are all inside handlers gets one within a millisecond or two.
  unsigned handler_threads = 32;
  std::size_t max_queued = 4096;  // requests waiting for a free handler slot; more get 503
  std::size_t max_connections = 10000;
  std::size_t header_limit = 64 * 1024;
  // Bodies kept in memory, for routes that name no limit of their own.
  std::uint64_t body_limit = 1024 * 1024;
  // Bodies streamed to a temporary file in upload_dir, for routes that name no limit.
  std::uint64_t upload_limit = 32 * 1024 * 1024;
  std::string upload_dir = "/tmp";
  // Everything held at once: bodies in memory, and bodies in temporary files. Null: a budget
  // of the default size of its own. Start-up shares the memory budget with the watchdog.
  std::shared_ptr<BodyBudget> body_budget;
  std::shared_ptr<BodyBudget> upload_budget;
  // How long a body waits for room in a budget before it is refused with 503.
  std::chrono::milliseconds budget_wait{1000};
  // The rule of a request's route, asked once its header is read; unset: every body in memory.
  std::function<BodyRule(const Request& head)> body_rule;
  std::chrono::seconds read_timeout{30};  // whole request, from its first byte
  std::chrono::seconds write_timeout{60};
  std::chrono::seconds idle_timeout{120};  // keep-alive wait for the next request
};

// One request read from bytes as a connection reads it: the same parser, header limit, body
// limit and target check, the bytes arriving in pieces of at most `piece` bytes. For tests and
// fuzzing; the server itself reads from its sockets.
struct ReadResult {
  int status = 0;         // the answer to a refused request (400, 413, 431, 505); 0 when read
  bool complete = false;  // false: the bytes end inside the request
  bool keep_alive = false;
  std::size_t used = 0;  // bytes taken, up to the request's end
  Request request;
};
ReadResult ReadRequest(std::string_view bytes, std::size_t header_limit, std::uint64_t body_limit, std::size_t piece);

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
