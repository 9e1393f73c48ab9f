// Loopback TCP for the service protocol: connections with a deadline, a
// listener interface, and error texts in the forms the callers match on
// ("i/o timeout", "socket: too many open files", "EOF").
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace lib::rpc {

inline constexpr std::string_view kEOF = "EOF";

class Conn {
 public:
  Conn() = default;
  explicit Conn(int fd);
  ~Conn();
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool Valid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Reads and writes fail with "... i/o timeout" once the deadline has passed.
  void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
  // No deadline from now on, as a new connection has none.
  void ClearDeadline() {
    deadline_.reset();
    timed_out_ = false;
  }
  // Whether a read or write has failed on the deadline.
  bool TimedOut() const { return timed_out_; }
  base::Result<> WriteAll(std::string_view data);
  // As WriteAll, counting in `written` the bytes the socket took before any failure.
  base::Result<> WriteAll(std::string_view data, std::size_t& written);
  // Some bytes, or the error "EOF" at the end of the stream.
  base::Result<std::size_t> Read(char* buffer, std::size_t size);
  // Waits until bytes (or the end of the stream) can be read, failing as Read does on the
  // deadline; for a reader that knows nothing can have arrived yet.
  base::Result<> AwaitInput();
  // Whether the peer has closed or reset its end, or sent bytes nobody asked for: looked at
  // without waiting, for a kept connection before it carries a request.
  bool PeerGone() const;
  // Wakes a reader blocked on this connection (it then sees EOF).
  void Shutdown();
  // Ends this side's writing; the peer reads EOF after what was written, and replies still come.
  void CloseWrite();
  base::Result<> Close();

  std::string LocalAddr() const;
  std::string RemoteAddr() const;

 private:
  std::string OpError(std::string_view op, int err) const;
  // Waits until the socket is ready for the events; false with errno ETIMEDOUT on the deadline.
  base::Result<> WaitReady(short events, std::string_view op);
  // Whether the deadline has passed (and so marks the connection timed out).
  bool Expired();

  int fd_ = -1;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool timed_out_ = false;
};

// Connects to "host:port"; errors read like "dial tcp 127.0.0.1:30006: connect: connection refused".
base::Result<Conn> Dial(std::string_view address);

class Listener {
 public:
  virtual ~Listener() = default;
  virtual base::Result<Conn> Accept() = 0;
  virtual std::string Addr() const = 0;
  // Makes a blocked and every later Accept fail.
  virtual void Close() = 0;
  virtual bool Closed() const = 0;
};

class TcpListener final : public Listener {
 public:
  // Listens on "host:port" (port 0 picks a free port); errors read like
  // "listen tcp 127.0.0.1:30005: bind: address already in use".
  static base::Result<std::unique_ptr<TcpListener>> Listen(std::string_view address);
  ~TcpListener() override;

  base::Result<Conn> Accept() override;
  std::string Addr() const override;
  void Close() override;
  bool Closed() const override { return closed_.load(); }
  int Port() const;

 private:
  explicit TcpListener(int fd) : fd_(fd) {}
  int fd_;
  std::atomic<bool> closed_{false};
};

// The text of errno as the callers expect it: lower-case first letter.
std::string ErrnoText(int err);

}  // namespace lib::rpc
