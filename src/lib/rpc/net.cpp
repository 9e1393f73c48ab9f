/*
 * Turns "host:port" texts into TCP sockets and moves bytes over them under an optional deadline.
 * Dial and TcpListener::Listen share Resolve for the address; Dial and Accept hand back a Conn
 * that owns its descriptor. Reads and writes try the socket first and fall back to WaitReady's
 * poll when it would block, so the deadline bounds a whole WriteAll or Read and not each system
 * call. Failures come back as error texts, with timed_out_ marking those the deadline caused.
 */
#include "lib/rpc/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/base/ascii.h"

namespace lib::rpc {

namespace {

std::string SockAddrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(in->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    // The brackets keep the port apart from the address's own colons, as in "[::1]:8080", the form
    // Resolve takes apart.
    return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  return "?";
}

// Splits "host:port"; an empty host means every interface.
base::Result<sockaddr_storage> Resolve(std::string_view address, socklen_t& len) {
  // The last colon is the separator, so "[::1]:8080" gives host "[::1]" and port "8080"; the
  // brackets come off below because inet_pton takes only "::1".
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return base::Fail(fmt::format("address {}: missing port in address", address));
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Numeric addresses (every loopback service) need no resolver.
  sockaddr_storage ss{};
  int port_number = 0;
  auto [pend, perr] = std::from_chars(port.data(), port.data() + port.size(), port_number);
  // The whole text must be a number: "80x" stops before the end and "-1" parses but is out of
  // range. Such ports skip the numeric path and are left for getaddrinfo to judge.
  if (perr == std::errc() && pend == port.data() + port.size() && port_number >= 0 && port_number <= 65535) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    if (!host.empty() && inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1) {
      in->sin_family = AF_INET;
      in->sin_port = htons(static_cast<uint16_t>(port_number));
      len = sizeof(sockaddr_in);
      return ss;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (!host.empty() && inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(static_cast<uint16_t>(port_number));
      len = sizeof(sockaddr_in6);
      return ss;
    }
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV keeps service names such as "http" from being looked up. With an empty host,
  // AI_PASSIVE and a null node give the wildcard address.
  hints.ai_flags = AI_NUMERICSERV | (host.empty() ? AI_PASSIVE : 0);
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0 || res == nullptr) return base::Fail(fmt::format("lookup {}: {}", address, gai_strerror(rc)));
  // Only the first address found is used; it is copied out before freeaddrinfo releases the list.
  std::memcpy(&ss, res->ai_addr, res->ai_addrlen);
  len = res->ai_addrlen;
  freeaddrinfo(res);
  return ss;
}

}  // namespace

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = base::AsciiLower(text[0]);
  return text;
}

Conn::Conn(int fd) : fd_(fd) {}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps one owner.
Conn::Conn(Conn&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), deadline_(other.deadline_), timed_out_(other.timed_out_) {}

Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were overwritten; the self-check above keeps a
    // self-move from closing the live one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    deadline_ = other.deadline_;
    timed_out_ = other.timed_out_;
  }
  return *this;
}

std::string Conn::LocalAddr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return SockAddrText(ss);
}

std::string Conn::RemoteAddr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return SockAddrText(ss);
}

// The error number comes in by value because the address lookups here may change errno. An
// ETIMEDOUT from the kernel also reads "i/o timeout" but leaves timed_out_ unset, so TimedOut()
// tells the two apart.
std::string Conn::OpError(std::string_view op, int err) const {
  std::string what = err == ETIMEDOUT ? "i/o timeout" : ErrnoText(err);
  return fmt::format("{} tcp {}->{}: {}", op, LocalAddr(), RemoteAddr(), what);
}

base::Result<> Conn::WaitReady(short events, std::string_view op) {
  // Without a deadline send and recv run in blocking mode and do the waiting themselves.
  if (!deadline_) return {};
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out_ = true;
      return base::Fail(OpError(op, ETIMEDOUT));
    }
    pollfd p{fd_, events, 0};
    // The cast above drops the fraction, so 5.7 ms left counts as 5 and polls for 6 rather than
    // waking early. The cap keeps the value within an int; a poll that ends with nothing ready
    // goes round and measures the time again.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return base::Fail(OpError(op, errno));
  }
}

bool Conn::Expired() {
  if (!deadline_ || std::chrono::steady_clock::now() < *deadline_) return false;
  timed_out_ = true;
  return true;
}

base::Result<> Conn::WriteAll(std::string_view data) {
  std::size_t written = 0;
  return WriteAll(data, written);
}

base::Result<> Conn::WriteAll(std::string_view data, std::size_t& written) {
  written = 0;
  // Each piece is tried at once and waited for only when the socket cannot take it: most
  // writes need no wait, and a wait costs a system call of its own.
  while (!data.empty()) {
    // Checked before each piece, so a peer that keeps taking a few bytes cannot stretch the write
    // past the deadline.
    if (Expired()) return base::Fail(OpError("write", ETIMEDOUT));
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | (deadline_ ? MSG_DONTWAIT : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ready = WaitReady(POLLOUT, "write"); !ready) return ready;
        continue;
      }
      return base::Fail(OpError("write", errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    written += static_cast<std::size_t>(n);
  }
  return {};
}

bool Conn::PeerGone() const {
  if (fd_ < 0) return true;
  pollfd p{fd_, static_cast<short>(POLLIN | POLLRDHUP), 0};
  int rc;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  // Readable bytes, a hang-up and a failed poll all count as gone; only a quiet open connection
  // gives 0.
  return rc != 0;
}

base::Result<std::size_t> Conn::Read(char* buffer, std::size_t size) {
  // As WriteAll: bytes already there are taken without waiting.
  while (true) {
    if (Expired()) return base::Fail(OpError("read", ETIMEDOUT));
    ssize_t n = ::recv(fd_, buffer, size, deadline_ ? MSG_DONTWAIT : 0);
    if (n > 0) return static_cast<std::size_t>(n);
    // The bare text, without OpError's prefix, is what Server::Handle compares with kEOF. A zero
    // size would also end here, so the buffer must have room.
    if (n == 0) return base::Fail(std::string(kEOF));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = WaitReady(POLLIN, "read"); !ready) return std::unexpected(ready.error());
      continue;
    }
    return base::Fail(OpError("read", errno));
  }
}

base::Result<> Conn::AwaitInput() {
  if (Expired()) return base::Fail(OpError("read", ETIMEDOUT));
  return WaitReady(POLLIN, "read");
}

void Conn::Shutdown() {
  // The descriptor stays open, so its number cannot be reused while another thread is still
  // blocked on it; Server::Stop relies on this for connections in use.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Conn::CloseWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

base::Result<> Conn::Close() {
  if (fd_ < 0) return {};
  // Cleared before closing, so neither a second Close nor the destructor closes the same number
  // again, even when close reports an error.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return base::Fail(fmt::format("close tcp: {}", ErrnoText(errno)));
  return {};
}

base::Result<Conn> Dial(std::string_view address) {
  socklen_t len = 0;
  auto ss = Resolve(address, len);
  if (!ss) return base::Fail(fmt::format("dial tcp {}: {}", address, ss.error().Text()));
  int fd = ::socket(ss->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(fmt::format("dial tcp {}: socket: {}", address, ErrnoText(errno)));
  // From here the Conn owns the descriptor, and a failed connect closes it on return.
  Conn conn(fd);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&*ss), len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return base::Fail(fmt::format("dial tcp {}: connect: {}", address, ErrnoText(errno)));
  int one = 1;
  // Small requests go out at once instead of waiting for earlier data to be acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return conn;
}

base::Result<std::unique_ptr<TcpListener>> TcpListener::Listen(std::string_view address) {
  socklen_t len = 0;
  auto ss = Resolve(address, len);
  if (!ss) return base::Fail(fmt::format("listen tcp {}: {}", address, ss.error().Text()));
  int fd = ::socket(ss->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(fmt::format("listen tcp {}: socket: {}", address, ErrnoText(errno)));
  int one = 1;
  // Lets a restarted service bind its port while old connections linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&*ss), len) != 0) {
    // Saved first, since close may overwrite errno before the text is made.
    int err = errno;
    ::close(fd);
    return base::Fail(fmt::format("listen tcp {}: bind: {}", address, ErrnoText(err)));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(fmt::format("listen tcp {}: listen: {}", address, ErrnoText(err)));
  }
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<TcpListener>(new TcpListener(fd));
}

TcpListener::~TcpListener() { ::close(fd_); }

base::Result<Conn> TcpListener::Accept() {
  while (true) {
    if (closed_.load()) return base::Fail(fmt::format("accept tcp {}: use of closed network connection", Addr()));
    // No Nagle delay on accepted connections: they inherit TCP_NODELAY from the listener.
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Conn(fd);
    // A caller that gave up while queued is no fault of the listener, so the next one is taken.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // Close sets the flag before its shutdown, so an accept woken by it finds the flag set and
    // reports the closing. Other failures, such as running out of descriptors, leave the listener
    // open for Server::AcceptAll to retry.
    if (closed_.load()) return base::Fail(fmt::format("accept tcp {}: use of closed network connection", Addr()));
    return base::Fail(fmt::format("accept tcp {}: {}", Addr(), ErrnoText(errno)));
  }
}

std::string TcpListener::Addr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return SockAddrText(ss);
}

// Asks the socket rather than the address text, so after listening on port 0 it gives the port the
// kernel picked; 0 means it could not be read.
int TcpListener::Port() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

void TcpListener::Close() {
  // The exchange lets one caller do the shutdown, which wakes a blocked accept. The descriptor
  // itself is closed in the destructor, so the listener must outlive the thread in Accept.
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace lib::rpc
