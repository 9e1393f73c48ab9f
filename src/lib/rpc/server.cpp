#include "lib/rpc/server.h"

#include <fmt/format.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "lib/criticalnotify/criticalnotify.h"
#include "lib/rpc/stream.h"
#include "platform/json/writer.h"
#include "platform/logger/log.h"

namespace lib::rpc::server {

namespace detail {

void PrintUnmarshalError(const base::Error& e) {
  logger::Stdout("=== rpc server json unmarshal error ===");
  logger::Stdout(e.Text());
  logger::Stdout(std::string(39, '='));
}

std::unexpected<base::Error> InvalidParams(std::string_view type_name) {
  return base::Fail(base::Code::kInvalid, fmt::format("Invalid params: {}", type_name));
}

}  // namespace detail

namespace {

// The method of a request that cannot be read whole (a number beyond a double in its
// params). The parser stops at that number, so only an "m" before it is seen; the client
// writes "m" first.
class MethodFinder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> Method() const { return exact_ ? exact_ : folded_; }

  bool null() override { return Scalar(); }
  bool boolean(bool) override { return Scalar(); }
  bool number_integer(number_integer_t) override { return Scalar(); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(); }
  bool binary(binary_t&) override { return Scalar(); }
  bool string(string_t& s) override {
    if (pending_ == Key::kExact) exact_ = s;
    if (pending_ == Key::kFolded && !folded_) folded_ = s;
    return Scalar();
  }
  bool key(string_t& k) override {
    pending_ = depth_ != 1 ? Key::kOther : k == "m" ? Key::kExact : k == "M" ? Key::kFolded : Key::kOther;
    return true;
  }
  bool start_object(std::size_t) override { return Open(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }

 private:
  enum class Key { kOther, kExact, kFolded };
  bool Scalar() {
    pending_ = Key::kOther;
    return true;
  }
  bool Open() {
    ++depth_;
    pending_ = Key::kOther;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  Key pending_ = Key::kOther;
  std::optional<std::string> exact_;
  std::optional<std::string> folded_;
};

}  // namespace

std::string ErrorReply(std::string_view message) {
  std::string out = R"({"e":{"m":)";
  json::AppendString(out, message);
  out += "}}\n";
  return out;
}

std::string ErrorReply(const base::Error& error) {
  if (error.code() == base::CodeOfText(error.Text())) return ErrorReply(error.Text());
  std::string out = R"({"e":{"m":)";
  json::AppendString(out, error.Text());
  out += R"(,"c":)";
  json::AppendString(out, WireCode(error.code()));
  out += "}}\n";
  return out;
}

std::string ResultReply(std::optional<std::string> result) {
  if (!result) return "{}\n";
  if (!HasLineBreak(*result)) {
    // Wrapped where it lies: a listing's result runs to megabytes, and a copy of it would be
    // written to fresh memory.
    result->insert(0, R"({"r":)");
    *result += "}\n";
    return std::move(*result);
  }
  std::string out;
  out.reserve(result->size() + 8);
  out += R"({"r":)";
  AppendOneLine(out, *result);
  out += "}\n";
  return out;
}

Server::Server(Options options) : options_(std::move(options)) {}

Server::~Server() { Stop(); }

base::Result<> Server::AddHandler(std::string full_name, Entry method) {
  if (handlers_.contains(full_name)) return base::Fail(fmt::format("Method {} is exists", full_name));
  logger::Printf("add handler: {}", full_name);
  handlers_.emplace(std::move(full_name), std::move(method));
  return {};
}

void Server::RegisterService(std::string_view service, std::vector<Entry> methods) {
  std::sort(methods.begin(), methods.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (auto& m : methods) {
    std::string full = fmt::format("{}.{}", service, m.name);
    if (auto added = AddHandler(std::move(full), std::move(m)); !added) logger::Fatal(added.error().Text());
  }
}

// A connection and what has been read of it, kept from request to request.
struct Server::Session {
  explicit Session(Conn c) : conn(std::move(c)), reader(conn) {}
  Conn conn;
  ValueReader reader;
  bool watched = false;  // in the poller's epoll set (disarmed while a worker has it)
};

namespace {

// The most requests of one method answered at once: a caller's batch, bounded.
constexpr std::size_t kMaxTogether = 256;

// The "m" of a parsed request, when it is a string.
const std::string* MethodOf(const nlohmann::json& req) {
  if (!req.is_object()) return nullptr;
  const auto* m = record::detail::FindKey(req, "m");
  return m != nullptr && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// The reply line of a method's outcome.
std::string OutcomeReply(std::string_view method, Outcome out) {
  if (!out) {
    logger::Printf("Handler error: {} {}", method, out.error().Text());
    return ErrorReply(out.error());
  }
  return ResultReply(std::move(*out));
}

}  // namespace

Server::Reply Server::Respond(std::string_view value, Session* session) {
  auto parsed = record::detail::Parse(value);
  if (!parsed && parsed.error().Is(base::Code::kInvalid)) return Refuse(value, parsed.error());
  // A value that is not JSON: the bytes after it cannot be trusted either.
  if (!parsed) return Reply{ErrorReply(parsed.error().Text()), true};
  const nlohmann::json& req = *parsed;
  if (!req.is_object())
    return Reply{ErrorReply(
        fmt::format("json: cannot unmarshal {} into Go value of type server.serverRequest", req.type_name()))};
  std::string method;
  if (const auto* m = record::detail::FindKey(req, "m"); m != nullptr && !m->is_null()) {
    if (!m->is_string())
      return Reply{ErrorReply(
          fmt::format("json: cannot unmarshal {} into Go struct field Request.m of type string", m->type_name()))};
    method = m->get<std::string>();
  }
  auto it = handlers_.find(method);
  if (it == handlers_.end()) {
    logger::Printf("NF: {}", method);
    return Reply{ErrorReply("NF: " + method)};
  }
  const nlohmann::json* params = record::detail::FindKey(req, "p");
  if (it->second.call_each && session != nullptr && session->reader.LineBuffered())
    return RespondEach(*session, it->second, method, params);
  return Reply{OutcomeReply(method, it->second.call(params))};
}

Server::Reply Server::RespondEach(Session& session, const Entry& entry, const std::string& method,
                                  const nlohmann::json* first) {
  std::vector<nlohmann::json> more;
  Reply last;  // the reply to the request that ended the run, if one did
  while (more.size() + 1 < kMaxTogether && session.reader.LineBuffered()) {
    auto value = session.reader.Next();
    if (!value) {
      // As a failed read alone: answered, then the connection closes.
      last = Reply{ErrorReply(value.error().Text()), true};
      break;
    }
    auto parsed = record::detail::Parse(*value);
    const std::string* m = parsed ? MethodOf(*parsed) : nullptr;
    if (m == nullptr || *m != method) {
      last = Respond(*value);
      break;
    }
    more.push_back(std::move(*parsed));
  }
  std::vector<const nlohmann::json*> params{first};
  for (const auto& req : more) params.push_back(record::detail::FindKey(req, "p"));
  std::vector<Outcome> outcomes = entry.call_each(params);
  Reply out;
  for (std::size_t i = 0; i < params.size(); ++i)
    out.text += OutcomeReply(
        method, i < outcomes.size() ? std::move(outcomes[i]) : Outcome(base::Fail("rpc: a call went unanswered")));
  out.text += last.text;
  out.close_after = last.close_after;
  return out;
}

Server::Reply Server::Refuse(std::string_view value, const base::Error& error) {
  // Well-formed JSON that does not fit our numbers: the stream is still in step.
  MethodFinder finder;
  [[maybe_unused]] bool whole = nlohmann::json::sax_parse(value, &finder);
  auto method = finder.Method();
  if (!method) return Reply{ErrorReply(error.Text())};
  auto it = handlers_.find(*method);
  if (it == handlers_.end()) {
    logger::Printf("NF: {}", *method);
    return Reply{ErrorReply("NF: " + *method)};
  }
  detail::PrintUnmarshalError(error);
  std::string text = detail::InvalidParams(it->second.params_type).error().Text();
  logger::Printf("Handler error: {} {}", *method, text);
  return Reply{ErrorReply(text)};
}

std::string Server::Answer(std::string_view request) { return Respond(request).text; }

// Watches the connections that wait for a request with one epoll set. A connection is parked
// by whoever had it last (the accept loop, a worker), which arms it in the set itself for one
// event. The idle workers wait in the set themselves: the worker an event wakes takes that
// connection and answers it, with no hand-over between threads. A connection leaves the set
// of waiting ones under the lock before anyone uses it, so one that is looked at is never
// closed meanwhile.
class Server::Poller {
 public:
  Poller(Server& server, int epoll_fd, int wake_fd) : server_(server), epoll_(epoll_fd), wake_(wake_fd) {}
  ~Poller() {
    ::close(epoll_);
    ::close(wake_);
  }
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  static base::Result<std::unique_ptr<Poller>> New(Server& server) {
    int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) return base::Fail(fmt::format("epoll_create1: {}", ErrnoText(errno)));
    int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
      int err = errno;
      ::close(epoll_fd);
      return base::Fail(fmt::format("eventfd: {}", ErrnoText(err)));
    }
    // Level-triggered: once stopping it stays readable, so every waiting worker wakes.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev) != 0) {
      int err = errno;
      ::close(epoll_fd);
      ::close(wake_fd);
      return base::Fail(fmt::format("epoll_ctl: {}", ErrnoText(err)));
    }
    return std::make_unique<Poller>(server, epoll_fd, wake_fd);
  }

  // From any thread: the connection waits here for its next request.
  void Park(std::unique_ptr<Session> session) {
    session->reader.Release();
    std::vector<std::unique_ptr<Session>> closing;  // closed after the lock
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;  // closed as it goes out of scope
      std::uint64_t key = ++next_key_;
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
      ev.data.u64 = key;
      const int op = session->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
      if (::epoll_ctl(epoll_, op, session->conn.Fd(), &ev) != 0) {
        logger::Printf("rpc: closing {}: epoll_ctl: {}", session->conn.RemoteAddr(), ErrnoText(errno));
        return;
      }
      session->watched = true;
      // Keys grow with time, so the map's first entry is the one idle longest.
      waiting_.emplace(key,
                       Waiting{std::move(session), std::chrono::steady_clock::now() + server_.options_.idle_timeout});
      // The one idle longest goes first: new callers are never turned away for old ones.
      while (waiting_.size() > server_.options_.idle_connections) {
        closing.push_back(std::move(waiting_.begin()->second.session));
        waiting_.erase(waiting_.begin());
      }
      // A worker that waits without a time-out must learn of this one's; one with a time-out
      // wakes no later than this one's ends (see Next).
      wake = unbounded_ > 0;
    }
    if (wake) Wake();
  }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    Wake();
  }

  // From a worker: the next connection with a request to read; none once stopping.
  std::unique_ptr<Session> Next() {
    while (true) {
      int wait_ms = -1;
      {
        std::lock_guard lock(mu_);
        if (stopping_) return nullptr;
        // With nothing waiting, a connection parked later ends its idle time after this wait
        // does: no parking needs to wake a worker.
        auto until = waiting_.empty() ? std::chrono::steady_clock::now() + server_.options_.idle_timeout
                                      : waiting_.begin()->second.until;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (!waiting_.empty() || left > 0) wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
        if (wait_ms < 0) ++unbounded_;
      }
      epoll_event ev{};
      int n = ::epoll_wait(epoll_, &ev, 1, wait_ms);
      const int err = errno;
      std::unique_ptr<Session> found;
      std::vector<std::unique_ptr<Session>> closing;  // closed after the lock
      {
        std::lock_guard lock(mu_);
        if (wait_ms < 0) --unbounded_;
        if (stopping_) return nullptr;
        if (n == 1 && ev.data.u64 == kWakeKey) {
          std::uint64_t count = 0;
          [[maybe_unused]] auto r = ::read(wake_, &count, sizeof count);
        } else if (n == 1) {
          // Gone already: closed past the bound or its idle time since the event came.
          if (auto it = waiting_.find(ev.data.u64); it != waiting_.end()) {
            found = std::move(it->second.session);
            waiting_.erase(it);
          }
        }
        auto now = std::chrono::steady_clock::now();
        while (!waiting_.empty() && waiting_.begin()->second.until <= now) {
          closing.push_back(std::move(waiting_.begin()->second.session));
          waiting_.erase(waiting_.begin());
        }
      }
      if (n < 0 && err != EINTR) {
        logger::Printf("rpc: epoll_wait: {}", ErrnoText(err));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (found) return found;
    }
  }

 private:
  static constexpr std::uint64_t kWakeKey = 0;

  struct Waiting {
    std::unique_ptr<Session> session;
    std::chrono::steady_clock::time_point until;
  };

  void Wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake_, &one, sizeof one);
  }

  Server& server_;
  const int epoll_;
  const int wake_;

  std::mutex mu_;
  bool stopping_ = false;
  int unbounded_ = 0;  // workers waiting without a time-out
  std::uint64_t next_key_ = kWakeKey;
  std::map<std::uint64_t, Waiting> waiting_;
};

void Server::Serve(Listener& listener) {
  auto poller = Poller::New(*this);
  if (!poller) {
    logger::Printf("rpc: cannot serve {}: {}", listener.Addr(), poller.error().Text());
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    listener_ = &listener;
    poller_ = poller->get();
  }
  // At most three connections are being answered at once; the others wait in the poller
  // without holding a worker, whether they are idle or have a request ready.
  std::vector<std::jthread> threads;
  for (int i = 0; i < kWorkers; ++i) threads.emplace_back([this, p = poller->get()] { Work(*p); });
  AcceptAll(listener);
  // The listener is closed, by Stop or by its owner: everything else ends too.
  Stop();
  for (auto& t : threads) t.join();
  std::lock_guard lock(mu_);
  listener_ = nullptr;
  poller_ = nullptr;
}

void Server::Stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  if (listener_ != nullptr) listener_->Close();
  if (poller_ != nullptr) poller_->Stop();
  for (Conn* c : active_) c->Shutdown();
  cv_.notify_all();
}

void Server::AcceptAll(Listener& listener) {
  auto delay = std::chrono::milliseconds(0);
  while (true) {
    auto conn = listener.Accept();
    if (!conn) {
      if (listener.Closed()) break;
      // Out of descriptors and the like: back off instead of spinning, say so once.
      if (!accept_failing_.exchange(true))
        logger::Printf("rpc: accept on {} failed: {}; retrying", listener.Addr(), conn.error().Text());
      delay = delay.count() == 0 ? std::chrono::milliseconds(5) : std::min(delay * 2, std::chrono::milliseconds(1000));
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, delay, [&] { return stopping_; })) break;
      continue;
    }
    delay = std::chrono::milliseconds(0);
    accept_failing_ = false;
    Poller* poller = nullptr;
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      poller = poller_;
    }
    // A new caller writes its request at once: the poller hands it on as soon as it is there.
    poller->Park(std::make_unique<Session>(std::move(*conn)));
  }
}

void Server::Work(Poller& poller) {
  while (true) {
    auto session = poller.Next();
    if (!session) return;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;  // closed as it goes out of scope
      active_.insert(&session->conn);
    }
    Turn end = Handle(*session);
    {
      std::lock_guard lock(mu_);
      active_.erase(&session->conn);
      if (stopping_ && end.end == End::kKeep) end.end = End::kClose;
    }
    if (end.end == End::kKeep)
      poller.Park(std::move(session));
    else
      Finish(session->conn, end);
  }
}

Server::Turn Server::Handle(Session& session) {
  Turn out;
  const auto timeout = options_.request_timeout;
  Conn& conn = session.conn;
  try {
    while (true) {
      // Each request must arrive whole within the time, however slowly its bytes come.
      conn.SetDeadline(std::chrono::steady_clock::now() + timeout);
      auto value = session.reader.Next();
      if (!value) {
        if (value.error().Text() == kEOF) {
          out.end = End::kEof;
        } else if (conn.TimedOut()) {
          logger::Printf("rpc: closing {}: no whole request within {} ms", conn.RemoteAddr(), timeout.count());
        } else {
          // A broken stream cannot be resynchronised: answer once, then close.
          [[maybe_unused]] auto w = conn.WriteAll(ErrorReply(value.error().Text()));
        }
        return out;
      }
      Reply reply = Respond(*value, &session);
      // The reply gets the same time: a peer that takes none holds a worker no longer.
      conn.SetDeadline(std::chrono::steady_clock::now() + timeout);
      if (auto w = conn.WriteAll(reply.text); !w || reply.close_after) return out;
      // Requests sent together are answered in turn; then the connection waits without a worker.
      if (!session.reader.Pending()) {
        out.end = End::kKeep;
        return out;
      }
    }
  } catch (const std::exception& e) {
    out.end = End::kPanic;
    out.panic = e.what();
  } catch (...) {
    out.end = End::kPanic;
    out.panic = "unknown exception";
  }
  return out;
}

void Server::Finish(Conn& conn, const Turn& out) {
  if (out.end == End::kPanic) {
    std::string stack = lib::criticalnotify::CallStack();
    if (options_.notifier) options_.notifier->Notify(2, "RPC server panic", nlohmann::json::array({out.panic, stack}));
    std::string remote = conn.RemoteAddr();
    std::string local = conn.LocalAddr();
    if (auto c = conn.Close(); !c) logger::Printf("Error closing tcp connection {}", c.error().Text());
    logger::Printf("Closed tcp conn after panic {} {}", remote, local);
    logger::Printf("{}\n{}", out.panic, stack);
    return;
  }
  auto closed = conn.Close();
  if (!closed && out.end == End::kEof) logger::Printf("Error closing tcp connection on eof {}", closed.error().Text());
}

}  // namespace lib::rpc::server
