#include "platform/http/server.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/errc.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/blocking.h"
#include "platform/logger/log.h"

namespace http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;
using base::EqualFold;

constexpr std::size_t kReadChunk = 16 * 1024;
// An answer file goes out in pieces of this size.
constexpr std::size_t kFilePiece = 64 * 1024;
constexpr auto kSweepPeriod = std::chrono::milliseconds(200);
// After an answer that ends the connection, unread input is drained for a
// short while so that the close does not reset the answer away.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 256 * 1024;
// A body refused on its announced length is drained as it comes, up to that length and at most
// this much within the linger time: a front server that sends the whole body before it reads
// then gets the answer instead of a reset (nginx turned the reset into 502).
constexpr std::uint64_t kRefusedDrainBytes = 64 * 1024 * 1024;
// A body of unknown length (chunked) takes budget in steps of at least this, doubling.
constexpr std::uint64_t kRoomStep = 64 * 1024;
// How often a body waiting for room in a budget looks again.
constexpr auto kRoomRetry = std::chrono::milliseconds(10);

bool ContainsTokenFold(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualFold(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The "Date" header value, formatted once a second per thread.
std::string_view HttpDate() {
  struct Cache {
    std::time_t second = -1;
    std::array<char, 32> text{};
    std::size_t size = 0;
  };
  thread_local Cache cache;
  std::time_t now = std::time(nullptr);
  if (now != cache.second) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&now, &tm);
    int n =
        std::snprintf(cache.text.data(), cache.text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                      tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cache.size = n > 0 ? static_cast<std::size_t>(n) : 0;
    cache.second = now;
  }
  return {cache.text.data(), cache.size};
}

bool HasPrefixFold(std::string_view data, std::string_view upper_prefix) {
  if (data.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    char c = data[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper_prefix[i]) return false;
  }
  return true;
}

// The content type of an answer whose handler named none, after the common
// signatures of Go's sniffing algorithm.
std::string_view SniffContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  std::size_t first = data.find_first_not_of("\t\n\x0c\r ");
  std::string_view trimmed = first == std::string_view::npos ? std::string_view{} : data.substr(first);
  static constexpr std::string_view kHtml[] = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (std::string_view sig : kHtml) {
    if (trimmed.size() > sig.size() && HasPrefixFold(trimmed, sig) &&
        (trimmed[sig.size()] == ' ' || trimmed[sig.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";
  struct Sig {
    std::string_view prefix;
    std::string_view type;
  };
  static constexpr Sig kExact[] = {
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"\xFE\xFF", "text/plain; charset=utf-16be"},
      {"\xFF\xFE", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"BM", "image/bmp"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"PK\x03\x04", "application/zip"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
  };
  for (const Sig& sig : kExact) {
    if (data.starts_with(sig.prefix)) return sig.type;
  }
  if (data.size() >= 14 && data.starts_with("RIFF") && data.substr(8, 6) == "WEBPVP") return "image/webp";
  for (unsigned char c : data) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

void AppendNumber(std::string& out, std::uint64_t v) {
  char buf[24];
  char* end = buf + sizeof(buf);
  char* p = end;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  out.append(p, end);
}

std::string FormatAddress(const tcp::endpoint& ep) {
  error_code ec;
  std::string host = ep.address().to_string(ec);
  std::string out;
  if (ep.address().is_v6()) {
    out = "[" + host + "]";
  } else {
    out = host;
  }
  out.push_back(':');
  AppendNumber(out, ep.port());
  return out;
}

// Fills the handler's request straight from the parser, without Beast's field container.
// Body bytes go to the request's string, or to its file once StreamTo names one.
class RequestParser final : public beast::http::basic_parser<true> {
 public:
  explicit RequestParser(Request& req) : req_(req) {}
  bool expect_continue() const { return expect_continue_; }
  void StreamTo(std::shared_ptr<BodyFile> file) { file_ = std::move(file); }
  // The reason the body file could not be written; "" when it could.
  const std::string& FileError() const { return file_error_; }

 private:
  void on_request_impl(beast::http::verb, beast::string_view method, beast::string_view target, int version,
                       error_code&) override {
    req_.method.assign(method.data(), method.size());
    req_.target.assign(target.data(), target.size());
    req_.version = static_cast<unsigned>(version);
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(beast::http::field name, beast::string_view name_string, beast::string_view value,
                     error_code&) override {
    std::string_view v(value.data(), value.size());
    if (name == beast::http::field::expect && EqualFold(v, "100-continue")) expect_continue_ = true;
    req_.header.Add(std::string_view(name_string.data(), name_string.size()), v);
  }
  void on_header_impl(error_code&) override {}
  // The session has made room for the body before the parser sees its bytes.
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, error_code& ec) override { return Take(body, ec); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return Take(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t Take(beast::string_view body, error_code& ec) {
    if (!file_) {
      req_.body.append(body.data(), body.size());
      return body.size();
    }
    if (auto written = file_->Append({body.data(), body.size()}); !written) {
      file_error_ = written.error().Text();
      ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
      return 0;
    }
    return body.size();
  }

  Request& req_;
  std::shared_ptr<BodyFile> file_;
  std::string file_error_;
  bool expect_continue_ = false;
};

// Splits the request target into the decoded path and the raw query; false
// when the target is not a usable URI.
bool SplitTarget(Request& req) {
  std::string_view target = req.target;
  std::string_view raw_path;
  if (!target.empty() && target[0] == '/') {
    std::size_t q = target.find('?');
    raw_path = target.substr(0, q);
    req.raw_query.assign(q == std::string_view::npos ? std::string_view{} : target.substr(q + 1));
  } else if (target == "*") {
    req.path = "*";
    req.raw_query.clear();
    return true;
  } else {
    auto url = boost::urls::parse_absolute_uri(target);
    if (!url) return false;
    raw_path = url->encoded_path();
    req.raw_query.assign(url->encoded_query());
  }
  return UnescapePath(raw_path, req.path);
}

// Beast reads a request line and fields at once only on its first look at a request; once it
// has waited for more bytes it looks again only when the header's end is in, so a bad request
// line or field would be answered 400, 505 or 431 by how the bytes happened to arrive. A header
// that is not all in at the first look is therefore read again from its start by a new parser,
// once its end or the header limit is in the buffer: the second look is a first look too. The
// buffer is searched for the end once per byte, so a client sending a byte at a time costs no
// more than with Beast's own wait.
class HeaderWait {
 public:
  bool Waiting() const { return waiting_; }
  void Begin() {
    waiting_ = true;
    scanned_ = 0;
  }
  void End() { waiting_ = false; }
  // Whether the header's end or the limit has come since the wait began.
  bool Over(std::string_view buffered, std::size_t header_limit) {
    if (buffered.size() >= header_limit) return true;
    const std::size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
    if (from < buffered.size() && buffered.find("\r\n\r\n", from) != std::string_view::npos) return true;
    scanned_ = buffered.size();
    return false;
  }

 private:
  bool waiting_ = false;
  std::size_t scanned_ = 0;
};

// Beast (1.81) asserts, where assertions are on, that a last chunk it has begun to read is
// looked at again with at least five bytes; with three first and four next it stops the
// process. A chunked body cannot end in fewer than five ("0\r\n\r\n"), so fewer wait for
// the next read.
constexpr std::size_t kLastChunkLeast = 5;

// The answer to a request the parser refused.
int RefusalStatus(error_code ec) {
  if (ec == beast::http::error::header_limit) return 431;
  if (ec == beast::http::error::body_limit) return 413;
  // The parser knows HTTP/1.0 and 1.1 only.
  if (ec == beast::http::error::bad_version) return 505;
  return 400;
}

class Session;
class Standby;

// One event loop: its own io_context, normally run by one thread that also
// runs the handlers of its connections inline, so a request costs no thread
// wake-up. When that thread is held by a long handler, a standby thread runs
// the loop meanwhile (see Standby and Server::Impl::Supervise).
struct Worker {
  // Standby threads run it too, and handlers start operations on its sockets.
  asio::io_context ioc;
  asio::steady_timer sweep_timer{ioc};
  std::mutex sessions_mu;
  std::vector<std::weak_ptr<Session>> sessions;
  // Threads running ioc that are not inside a handler; the supervisor sends a
  // standby thread when it stays at zero with no handler started for a tick.
  std::atomic<int> free_runners{0};
  std::atomic<std::uint64_t> handlers_started{0};
  std::uint64_t seen_started = 0;  // the supervisor's own
  Standby* standby = nullptr;      // the server's, for a handler about to wait

  void StartSweep();
  void Sweep();
  void StandIn();
};

void HandOff(void* worker);

// Marks the running thread as held by handlers, for the supervisor; a handler that is about to
// wait on a peer hands the loop over at once (HandOff).
class BusyScope {
 public:
  explicit BusyScope(Worker& w) : w_(w), wait_(HandOff, &w) {
    w_.free_runners.fetch_sub(1, std::memory_order_relaxed);
    w_.handlers_started.fetch_add(1, std::memory_order_relaxed);
  }
  ~BusyScope() { w_.free_runners.fetch_add(1, std::memory_order_relaxed); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  Worker& w_;
  base::WaitHook wait_;
};

// At most `limit` handlers run at once; beyond that up to max_queued requests
// wait, and the thread that finishes a handler takes the next one.
class Admission {
 public:
  enum class Verdict { kRun, kQueued, kRefused };

  Admission(std::size_t limit, std::size_t max_queued) : limit_(limit), max_queued_(max_queued) {}

  Verdict Admit(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(mu_);
    if (stopped_) return Verdict::kRefused;
    if (running_ < limit_) {
      ++running_;
      return Verdict::kRun;
    }
    if (queue_.size() >= max_queued_) return Verdict::kRefused;
    queue_.push_back(s);
    return Verdict::kQueued;
  }

  // After a handler: the next waiting request for the same slot, or null
  // when the slot is given back.
  std::shared_ptr<Session> Next() {
    std::lock_guard lock(mu_);
    if (!queue_.empty() && !stopped_) {
      std::shared_ptr<Session> s = std::move(queue_.front());
      queue_.pop_front();
      return s;
    }
    --running_;
    return nullptr;
  }

  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }

  // Drops waiting work; done after the threads have ended.
  void Clear() {
    std::lock_guard lock(mu_);
    queue_.clear();
  }

 private:
  std::mutex mu_;
  std::deque<std::shared_ptr<Session>> queue_;
  std::size_t running_ = 0;
  std::size_t limit_;
  std::size_t max_queued_;
  bool stopped_ = false;
};

// Idle threads that stand in for event-loop threads held by long handlers.
class Standby {
 public:
  // The thread body: waits for a loop to run, runs it while needed.
  void Run() {
    std::unique_lock lock(mu_);
    while (true) {
      ++idle_;
      cv_.wait(lock, [&] { return stopped_ || !orders_.empty(); });
      --idle_;
      if (stopped_) return;
      Worker* w = orders_.back();
      orders_.pop_back();
      lock.unlock();
      w->StandIn();
      lock.lock();
    }
  }

  // False when every standby thread is taken.
  bool Send(Worker& w) {
    {
      std::lock_guard lock(mu_);
      if (stopped_ || idle_ <= orders_.size()) return false;
      orders_.push_back(&w);
    }
    cv_.notify_one();
    return true;
  }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Worker*> orders_;
  std::size_t idle_ = 0;
  bool stopped_ = false;
};

// A handler of the loop is about to wait on a service, the database or Redis: unless another
// thread runs the loop, a standby thread takes it over now rather than after the supervisor's
// tick, so that a wait of a fraction of a millisecond does not hold up the loop's other
// connections. The standby leaves once a thread of the loop is free again.
void HandOff(void* worker) {
  auto& w = *static_cast<Worker*>(worker);
  int none = 0;
  if (!w.free_runners.compare_exchange_strong(none, 1, std::memory_order_relaxed)) return;
  if (!w.standby->Send(w)) w.free_runners.fetch_sub(1, std::memory_order_relaxed);
}

struct Shared {
  Shared(ServerOptions o, HandlerFunc h)
      : options(std::move(o)), handler(std::move(h)), admission(options.handler_threads, options.max_queued) {
    if (!options.body_budget) options.body_budget = std::make_shared<BodyBudget>(kDefaultBodyBudget);
    if (!options.upload_budget) options.upload_budget = std::make_shared<BodyBudget>(kDefaultUploadBudget);
  }
  ServerOptions options;
  HandlerFunc handler;
  std::atomic<std::size_t> connections{0};
  Admission admission;
};

class Session : public std::enable_shared_from_this<Session>, public BodyStream {
 public:
  Session(Worker& worker, Shared& shared, tcp::socket socket, const tcp::endpoint& peer)
      : worker_(worker),
        shared_(shared),
        socket_(std::move(socket)),
        buffer_(shared.options.header_limit + kReadChunk + 1),
        remote_addr_(FormatAddress(peer)) {}

  ~Session() { shared_.connections.fetch_sub(1, std::memory_order_relaxed); }

  void Start() {
    error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    // Answers are first written in place, without a round trip through the I/O thread.
    socket_.non_blocking(true, ec);
    {
      std::lock_guard lock(worker_.sessions_mu);
      worker_.sessions.push_back(weak_from_this());
    }
    StartRequest();
  }

  // Called by the sweeper, possibly while a handler thread drives the
  // session: it only shuts the descriptor down, which ends the pending
  // operation with an error that the driving side turns into Close.
  void ExpireIfDue(Clock::rep now) {
    if (deadline_.load(std::memory_order_relaxed) > now) return;
    std::lock_guard lock(close_mu_);
    if (closed_) return;
    ::shutdown(socket_.native_handle(), SHUT_RDWR);
    deadline_.store(kNoDeadline, std::memory_order_relaxed);
  }

  // Runs the handler of an admitted request, then the waiting ones this slot
  // takes over; `worker` is the loop whose thread this is.
  static void Serve(std::shared_ptr<Session> s, Worker& worker) {
    BusyScope busy(worker);
    Admission& admission = s->shared_.admission;
    while (s) {
      s->CallHandler();
      // The body's memory and budget go back before the answer is written to a slow reader.
      s->DropBody();
      // The answer goes out from this thread; the session goes on with its next read.
      s->Respond();
      s = admission.Next();
    }
  }

 private:
  void CallHandler() {
    res_.AttachStream(this);
    try {
      shared_.handler(res_, req_);
    } catch (const std::exception& e) {
      logger::Printf("http: panic serving {}: {}", remote_addr_, e.what());
      res_ = Response();
      Error(res_, StatusText(500), 500);
    } catch (...) {
      logger::Printf("http: panic serving {}: unknown panic", remote_addr_);
      res_ = Response();
      Error(res_, StatusText(500), 500);
    }
  }

  void SetDeadline(Clock::duration d) {
    deadline_.store((Clock::now() + d).time_since_epoch().count(), std::memory_order_relaxed);
  }

  void StartRequest() {
    DropBody();
    req_.remote_addr = remote_addr_;
    res_ = Response();
    NewParser();
    request_started_ = false;
    header_seen_ = false;
    header_wait_.End();
    continue_due_ = false;
    head_sent_ = false;
    chunked_ = false;
    SetDeadline(shared_.options.idle_timeout);
    Parse();
  }

  // A parser for the request's header; the fields an earlier one read are dropped.
  void NewParser() {
    req_.header = Headers();
    parser_.emplace(req_);
    parser_->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(shared_.options.header_limit, std::numeric_limits<std::uint32_t>::max())));
    // The route's limit is set once the header names the route (OnHeader).
    parser_->body_limit(boost::none);
  }

  // Gives back the body's memory, its file and its share of the budgets.
  void DropBody() {
    std::string().swap(req_.body);
    memory_share_.Release();
    req_.body_file.reset();
    body_file_.reset();
    if (parser_) parser_->StreamTo(nullptr);
    body_open_ = false;
    waiting_ = false;
  }

  void Parse() {
    while (true) {
      if (body_open_) {
        // No byte of the body is taken in before the budget has room for it.
        if (!MakeRoom()) return WaitForRoom();
        waiting_ = false;
      }
      if (continue_due_) return SendContinue();
      if (buffer_.size() == 0) break;
      if (!request_started_) {
        request_started_ = true;
        SetDeadline(shared_.options.read_timeout);
      }
      if (header_seen_ && parser_->chunked() && buffer_.size() < kLastChunkLeast) break;
      if (header_wait_.Waiting()) {
        const auto held = buffer_.data();
        if (!header_wait_.Over({static_cast<const char*>(held.data()), held.size()}, shared_.options.header_limit))
          break;
        header_wait_.End();
        NewParser();
      }
      error_code ec;
      std::size_t used = parser_->put(buffer_.data(), ec);
      if (ec == beast::http::error::need_more && !parser_->is_header_done()) {
        // Nothing is taken from the buffer: the next look reads the header from its start.
        header_wait_.Begin();
        break;
      }
      buffer_.consume(used);
      if (ec == beast::http::error::need_more) break;
      if (ec) return Reject(ec);
      if (parser_->is_header_done() && !header_seen_) {
        header_seen_ = true;
        if (!OnHeader()) return;
      }
      if (parser_->is_done()) return OnRequest();
      if (used == 0) break;
    }
    Read();
  }

  // The header is read: the route decides where the body goes and how large it may be.
  // False when the request has been answered.
  bool OnHeader() {
    if (!SplitTarget(req_)) {
      SendErrorAndClose(400);
      return false;
    }
    const boost::optional<std::uint64_t> length = parser_->content_length();
    if (!parser_->chunked() && length.value_or(0) == 0) return true;
    const ServerOptions& o = shared_.options;
    const BodyRule rule = o.body_rule ? o.body_rule(req_) : BodyRule{};
    const bool to_file = rule.store == BodyRule::Store::kFile;
    body_limit_ = rule.limit != 0 ? rule.limit : to_file ? o.upload_limit : o.body_limit;
    body_length_ = length ? std::optional<std::uint64_t>(*length) : std::nullopt;
    // Refused on the announced length, before a byte of the body is read.
    if (body_length_ && *body_length_ > body_limit_) {
      Reject(beast::http::error::body_limit);
      return false;
    }
    // A chunked body is cut off by the parser once it passes the limit.
    parser_->body_limit(body_limit_);
    if (to_file) {
      auto file = BodyFile::Create(o.upload_dir, BudgetShare(o.upload_budget));
      if (!file) {
        logger::Printf("http: {}", file.error().Text());
        SendErrorAndClose(500);
        return false;
      }
      body_file_ = std::move(*file);
      parser_->StreamTo(body_file_);
      req_.body_file = body_file_;
    } else {
      memory_share_ = BudgetShare(o.body_budget);
    }
    body_open_ = true;
    continue_due_ = parser_->expect_continue() && req_.version >= 11;
    return true;
  }

  // Takes budget for the body bytes the parser may take in next: the whole announced
  // length at once, or for a chunked body what is buffered, in doubling steps up to the
  // limit. A body in memory gets its string's room with it, so the string never grows past
  // what the budget holds. False when the budget has no room.
  bool MakeRoom() {
    BudgetShare& share = body_file_ ? body_file_->Share() : memory_share_;
    std::uint64_t target = 0;
    if (body_length_) {
      target = *body_length_;
    } else {
      const std::uint64_t received = body_file_ ? body_file_->Size() : req_.body.size();
      const std::uint64_t need = std::min<std::uint64_t>(body_limit_, received + buffer_.size());
      if (need <= share.Bytes()) return true;
      target = std::min(body_limit_, std::max({need, 2 * share.Bytes(), kRoomStep}));
    }
    if (target <= share.Bytes()) return true;
    if (!share.GrowTo(target)) return false;
    if (!body_file_) req_.body.reserve(static_cast<std::size_t>(target));
    return true;
  }

  // Reading pauses while the budget is full; after a short wait the request is refused.
  void WaitForRoom() {
    const auto now = Clock::now();
    if (!waiting_) {
      waiting_ = true;
      wait_until_ = now + shared_.options.budget_wait;
    }
    if (now >= wait_until_) {
      waiting_ = false;
      return SendErrorAndClose(503);
    }
    if (!wait_timer_) wait_timer_.emplace(socket_.get_executor());
    wait_timer_->expires_after(kRoomRetry);
    wait_timer_->async_wait([self = shared_from_this()](error_code ec) {
      if (ec) return self->Close();
      self->Parse();
    });
  }

  void SendContinue() {
    continue_due_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (ec) return self->Close();
                        self->Parse();
                      });
  }

  void Read() {
    std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) return Reject(beast::http::error::header_limit);
    socket_.async_read_some(buffer_.prepare(std::min(room, kReadChunk)),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              if (ec) return self->Close();
                              self->buffer_.commit(n);
                              self->Parse();
                            });
  }

  // A request the parser refused: an answer, then the connection ends.
  void Reject(error_code ec) {
    if (const std::string& failed = parser_->FileError(); !failed.empty()) {
      logger::Printf("http: {}", failed);
      return SendErrorAndClose(500);
    }
    SendErrorAndClose(RefusalStatus(ec));
  }

  void SendErrorAndClose(int status) {
    keep_alive_ = false;
    client_closes_ = false;
    DropBody();
    res_ = Response();
    std::string text = std::to_string(status) + " " + std::string(StatusText(status));
    res_.Header().Set("Content-Type", "text/plain; charset=utf-8");
    res_.WriteHeader(status);
    res_.Write(text);
    is_head_ = false;
    Write();
  }

  void OnRequest() {
    keep_alive_ = parser_->keep_alive();
    client_closes_ = !keep_alive_;
    is_head_ = req_.method == "HEAD";
    deadline_.store(kNoDeadline, std::memory_order_relaxed);
    std::shared_ptr<Session> self = shared_from_this();
    switch (shared_.admission.Admit(self)) {
      case Admission::Verdict::kRun:
        return Serve(std::move(self), worker_);
      case Admission::Verdict::kQueued:
        return;
      case Admission::Verdict::kRefused:
        res_ = Response();
        Error(res_, StatusText(503), 503);
        return Respond();
    }
  }

  void Respond() {
    if (closed_) return;
    if (head_sent_) return FinishStream();
    if (res_.Aborted()) return Close();
    if (ContainsTokenFold(res_.Header().Get("Connection"), "close")) keep_alive_ = false;
    Write();
  }

  // How the body of an answer is delimited.
  enum class Framing {
    kNone,        // no body (1xx, 204, 304) or a HEAD answer of unknown length
    kLength,      // Content-Length
    kChunked,     // Transfer-Encoding: chunked
    kUntilClose,  // the connection's end (a streamed answer to HTTP/1.0)
  };

  // The status line and header fields of the answer into head_; `sample`, the body's first
  // bytes, names the content type when the handler named none (a file answer gives none).
  void BuildHead(Framing framing, std::uint64_t length, std::string_view sample) {
    const int status = res_.Status();
    head_.clear();
    head_ += "HTTP/1.1 ";
    AppendNumber(head_, static_cast<std::uint64_t>(status));
    head_.push_back(' ');
    std::string_view reason = StatusText(status);
    if (reason.empty()) {
      head_ += "status code ";
      AppendNumber(head_, static_cast<std::uint64_t>(status));
    } else {
      head_ += reason;
    }
    head_ += "\r\n";
    bool has_type = false;
    bool has_date = false;
    for (const auto& [name, value] : res_.Header().All()) {
      if (EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding") || EqualFold(name, "Connection")) {
        continue;
      }
      if (EqualFold(name, "Content-Type")) has_type = true;
      if (EqualFold(name, "Date")) has_date = true;
      head_ += name;
      head_ += ": ";
      head_ += value;
      head_ += "\r\n";
    }
    if (framing != Framing::kNone && !has_type && !sample.empty()) {
      head_ += "Content-Type: ";
      head_ += SniffContentType(sample);
      head_ += "\r\n";
    }
    if (framing == Framing::kLength) {
      head_ += "Content-Length: ";
      AppendNumber(head_, length);
      head_ += "\r\n";
    } else if (framing == Framing::kChunked) {
      head_ += "Transfer-Encoding: chunked\r\n";
    }
    if (!has_date) {
      head_ += "Date: ";
      head_ += HttpDate();
      head_ += "\r\n";
    }
    if (!keep_alive_) {
      head_ += "Connection: close\r\n";
    } else if (req_.version == 10) {
      head_ += "Connection: keep-alive\r\n";
    }
    head_ += "\r\n";
  }

  void Write() {
    const int status = res_.Status();
    const bool body_allowed = !(status < 200 || status == 204 || status == 304);
    const std::string& body = res_.Body();
    // A file answer is read in pieces after the head; its length is the file's.
    const ResponseFile* file = body_allowed && !is_head_ ? res_.File().get() : nullptr;
    if (!body_allowed) {
      BuildHead(Framing::kNone, 0, {});
    } else if (res_.File()) {
      BuildHead(Framing::kLength, res_.File()->Size(), {});
    } else if (is_head_ && res_.Streaming()) {
      // The handler's bytes were dropped as they came: the length is not known.
      BuildHead(req_.version >= 11 ? Framing::kChunked : Framing::kNone, 0, {});
    } else {
      BuildHead(Framing::kLength, body.size(), body);
    }

    SetDeadline(shared_.options.write_timeout);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::const_buffer()};
    if (body_allowed && !is_head_) buffers[1] = asio::buffer(body);
    // Most answers fit the socket buffer: write them now, and fall back to an
    // asynchronous write for the rest.
    std::size_t total = buffers[0].size() + buffers[1].size();
    std::size_t written = 0;
    while (written < total) {
      error_code ec;
      std::size_t n = socket_.write_some(SkipBytes(buffers, written), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec) return Close();
      written += n;
    }
    if (written == total) return file ? WriteFile(0) : AfterWrite();
    asio::async_write(socket_, SkipBytes(buffers, written),
                      [self = shared_from_this(), file](error_code ec, std::size_t) {
                        if (ec) return self->Close();
                        file ? self->WriteFile(0) : self->AfterWrite();
                      });
  }

  // A piece of a chunked answer, written from the handler's thread while it runs (no other
  // operation is pending on the socket then): the head before the first piece, then the piece
  // framed as a chunk. The handler waits while the client is slow; a client that takes nothing
  // for the write time-out, or that has gone, ends the answer.
  base::Result<> Send(const Response&, std::string_view bytes) override {
    const int status = res_.Status();
    // No body goes out: the bytes are dropped, the head is written when the handler returns.
    if (is_head_ || status < 200 || status == 204 || status == 304) return {};
    if (closed_) return base::Fail(base::Code::kUnavailable, "http: the connection is closed");
    if (!head_sent_) {
      chunked_ = req_.version >= 11;
      if (!chunked_ || ContainsTokenFold(res_.Header().Get("Connection"), "close")) keep_alive_ = false;
      BuildHead(chunked_ ? Framing::kChunked : Framing::kUntilClose, 0, bytes);
      head_sent_ = true;
    } else {
      head_.clear();
    }
    if (chunked_) {
      char size[24];
      const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
      head_.append(size, static_cast<std::size_t>(n));
    }
    static constexpr std::string_view kChunkEnd = "\r\n";
    return SendNow({asio::buffer(head_), asio::buffer(bytes.data(), bytes.size()),
                    chunked_ ? asio::buffer(kChunkEnd.data(), kChunkEnd.size()) : asio::const_buffer()});
  }

  // Writes every byte before returning, waiting on the socket up to the write time-out.
  base::Result<> SendNow(std::array<asio::const_buffer, 3> buffers) {
    const auto deadline = Clock::now() + shared_.options.write_timeout;
    const std::size_t total = buffers[0].size() + buffers[1].size() + buffers[2].size();
    std::size_t written = 0;
    while (written < total) {
      error_code ec;
      const std::size_t n = socket_.write_some(SkipBytes(buffers, written), ec);
      if (!ec) {
        written += n;
        continue;
      }
      if (ec != asio::error::would_block && ec != asio::error::try_again)
        return base::Fail(base::Code::kUnavailable, "http: writing to " + remote_addr_ + ": " + ec.message());
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return base::Fail(base::Code::kUnavailable, "http: " + remote_addr_ + " stopped reading");
      pollfd p{socket_.native_handle(), POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR)
        return base::Fail(base::Code::kUnavailable, std::string("http: poll: ") + std::strerror(errno));
    }
    return {};
  }

  // The end of a chunked answer: what the buffer still holds and the closing chunk. An answer
  // the handler gave up on, or that failed half-way, ends the connection instead, so the client
  // cannot take it for complete.
  void FinishStream() {
    // The rest goes out as chunks of the head already sent.
    const bool finished = res_.Streaming() && !res_.Aborted() && res_.Flush().has_value();
    head_sent_ = false;
    if (!finished) return Close();
    if (chunked_) {
      static constexpr std::string_view kLast = "0\r\n\r\n";
      if (auto sent = SendNow({asio::buffer(kLast.data(), kLast.size()), asio::const_buffer(), asio::const_buffer()});
          !sent)
        return Close();
    }
    AfterWrite();
  }

  // The answer's file from offset on, one piece at a time; a reader that stops reading ends
  // the connection at the write time-out, and the file goes with the answer.
  void WriteFile(std::uint64_t offset) {
    const ResponseFile& file = *res_.File();
    if (offset >= file.Size()) {
      std::vector<char>().swap(file_piece_);
      return AfterWrite();
    }
    file_piece_.resize(kFilePiece);
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kFilePiece, file.Size() - offset));
    const ssize_t n = ::pread(file.Fd(), file_piece_.data(), want, static_cast<off_t>(offset));
    if (n <= 0) {
      logger::Printf("http: answer file {} ends early", file.Path());
      return Close();
    }
    SetDeadline(shared_.options.write_timeout);
    asio::async_write(socket_, asio::buffer(file_piece_.data(), static_cast<std::size_t>(n)),
                      [self = shared_from_this(), offset](error_code ec, std::size_t written) {
                        if (ec) return self->Close();
                        self->WriteFile(offset + written);
                      });
  }

  template <std::size_t N>
  static std::array<asio::const_buffer, N> SkipBytes(std::array<asio::const_buffer, N> b, std::size_t n) {
    for (auto& piece : b) {
      const std::size_t skip = std::min(n, piece.size());
      piece += skip;
      n -= skip;
    }
    return b;
  }

  void AfterWrite() {
    // A client that asked for the close and sent nothing more has nothing to be drained: the
    // connection ends at once, as nginx ends it. Other closes linger.
    if (!keep_alive_) return client_closes_ && buffer_.size() == 0 ? Close() : Linger();
    // A pipelined request already read goes through the loop, so that
    // handlers do not nest and the other connections get their turn.
    if (buffer_.size() > 0) {
      return asio::post(socket_.get_executor(), [self = shared_from_this()] { self->StartRequest(); });
    }
    StartRequest();
  }

  // Half-closes and drains what the client still sends, so that it reads the answer.
  void Linger() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    SetDeadline(kLingerTime);
    linger_left_ = std::max<std::uint64_t>(kLingerBytes, std::min(body_length_.value_or(0), kRefusedDrainBytes));
    buffer_.clear();
    Drain();
  }

  void Drain() {
    socket_.async_read_some(buffer_.prepare(kReadChunk), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec || n >= self->linger_left_) return self->Close();
      self->linger_left_ -= n;
      self->Drain();
    });
  }

  void Close() {
    std::lock_guard lock(close_mu_);
    if (closed_) return;
    closed_ = true;
    error_code ec;
    socket_.close(ec);
  }

  Worker& worker_;
  Shared& shared_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Request req_;
  // The body of the request being read: its limit and announced length, where it goes,
  // and the budget it holds.
  std::uint64_t body_limit_ = 0;
  std::optional<std::uint64_t> body_length_;
  std::shared_ptr<BodyFile> body_file_;
  std::vector<char> file_piece_;  // the piece of an answer file being written
  BudgetShare memory_share_;
  std::optional<asio::steady_timer> wait_timer_;
  Clock::time_point wait_until_;
  Response res_;
  std::string head_;
  std::string remote_addr_;
  static constexpr Clock::rep kNoDeadline = std::numeric_limits<Clock::rep>::max();
  std::atomic<Clock::rep> deadline_{kNoDeadline};
  std::mutex close_mu_;
  std::uint64_t linger_left_ = 0;
  bool request_started_ = false;
  bool header_seen_ = false;
  // The header, not all in at the first look, waits for its end (HeaderWait).
  HeaderWait header_wait_;
  bool body_open_ = false;  // the header is read and the body is being taken in
  bool continue_due_ = false;
  bool waiting_ = false;
  bool keep_alive_ = true;
  bool client_closes_ = false;  // the request itself asked for the close
  bool is_head_ = false;
  bool head_sent_ = false;  // a chunked answer has begun
  bool chunked_ = false;    // ... framed in chunks, not by the connection's end
  bool closed_ = false;     // written under close_mu_
};

void Worker::StartSweep() {
  sweep_timer.expires_after(kSweepPeriod);
  sweep_timer.async_wait([this](error_code ec) {
    if (ec) return;
    Sweep();
    StartSweep();
  });
}

void Worker::Sweep() {
  const auto now = Clock::now().time_since_epoch().count();
  std::lock_guard lock(sessions_mu);
  for (std::size_t i = 0; i < sessions.size();) {
    std::shared_ptr<Session> s = sessions[i].lock();
    if (!s) {
      sessions[i] = std::move(sessions.back());
      sessions.pop_back();
      continue;
    }
    s->ExpireIfDue(now);
    ++i;
  }
}

// An exception out of an I/O handler (memory exhaustion) costs that
// connection only, never the thread.
void RunLoop(Worker& w) {
  w.free_runners.fetch_add(1, std::memory_order_relaxed);
  while (true) {
    try {
      w.ioc.run();
      break;
    } catch (const std::exception& e) {
      logger::Printf("http: I/O thread: {}", e.what());
    }
  }
  w.free_runners.fetch_sub(1, std::memory_order_relaxed);
}

// Runs the loop beside its held-up thread, and leaves once another thread of
// the loop is free again. The supervisor has counted this thread as free.
void Worker::StandIn() {
  constexpr auto kRecheck = std::chrono::milliseconds(20);
  while (!ioc.stopped()) {
    try {
      ioc.run_one_for(kRecheck);
    } catch (const std::exception& e) {
      logger::Printf("http: I/O thread: {}", e.what());
    }
    int free = free_runners.load(std::memory_order_relaxed);
    while (free > 1) {
      if (free_runners.compare_exchange_weak(free, free - 1, std::memory_order_relaxed)) return;
    }
  }
  free_runners.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

ServerOptions Normalized(ServerOptions o) {
  if (o.io_threads == 0) o.io_threads = 1;
  if (o.handler_threads == 0) o.handler_threads = 1;
  return o;
}

// One loop's accepting: every loop takes connections from the one listening socket itself, so a
// new connection is served by the thread that accepted it, with no hand-off between threads.
struct AcceptLoop {
  AcceptLoop(Worker& w, tcp::acceptor a) : worker(w), acceptor(std::move(a)), retry(w.ioc) {}
  Worker& worker;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  tcp::endpoint peer;
};

struct Server::Impl {
  Shared shared;
  std::vector<std::unique_ptr<Worker>> workers;
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::unique_ptr<AcceptLoop>> accepting;
  Standby standby;
  std::atomic<bool> stopped{false};
  std::mutex supervise_mu;
  std::condition_variable supervise_cv;
  std::uint16_t port = 0;
  std::size_t next_worker = 0;

  Impl(ServerOptions options, HandlerFunc handler) : shared(Normalized(std::move(options)), std::move(handler)) {
    for (unsigned i = 0; i < shared.options.io_threads; ++i) {
      workers.push_back(std::make_unique<Worker>());
      workers.back()->standby = &standby;
    }
  }

  ~Impl() {
    // Waiting work holds connections whose sockets need their io_context alive.
    shared.admission.Clear();
  }

  // Every tick, a loop whose threads are all inside handlers, none of them
  // started since the last tick, gets a standby thread: a handler that blocks
  // holds up the other connections of its loop for a tick or two at most.
  void Supervise() {
    constexpr auto kTick = std::chrono::milliseconds(1);
    std::unique_lock lock(supervise_mu);
    while (!supervise_cv.wait_for(lock, kTick, [&] { return stopped.load(); })) {
      for (auto& w : workers) {
        std::uint64_t started = w->handlers_started.load(std::memory_order_relaxed);
        if (w->free_runners.load(std::memory_order_relaxed) == 0 && started == w->seen_started) {
          w->free_runners.fetch_add(1, std::memory_order_relaxed);
          if (!standby.Send(*w)) w->free_runners.fetch_sub(1, std::memory_order_relaxed);
        }
        w->seen_started = started;
      }
    }
  }

  // An acceptor on every loop over the listening socket: the first loop's is the listening one,
  // the others' are duplicates of its descriptor. A loop whose duplicate cannot be made leaves
  // the accepting to the others.
  void OpenAcceptLoops() {
    error_code ec;
    const auto protocol = acceptor->local_endpoint(ec).protocol();
    const int fd = acceptor->native_handle();
    std::vector<std::unique_ptr<AcceptLoop>> more;
    for (std::size_t i = 1; i < workers.size(); ++i) {
      const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) {
        logger::Printf("http: loop {} does not accept: fcntl: {}", i, std::strerror(errno));
        break;
      }
      tcp::acceptor a(workers[i]->ioc);
      if (a.assign(protocol, copy, ec); ec) {
        ::close(copy);
        logger::Printf("http: loop {} does not accept: {}", i, ec.message());
        break;
      }
      more.push_back(std::make_unique<AcceptLoop>(*workers[i], std::move(a)));
    }
    accepting.push_back(std::make_unique<AcceptLoop>(*workers[0], std::move(*acceptor)));
    acceptor.reset();
    for (auto& l : more) accepting.push_back(std::move(l));
  }

  void CloseAcceptLoops() {
    for (auto& l : accepting) {
      error_code ec;
      l->acceptor.close(ec);
    }
  }

  void Accept(AcceptLoop& loop) {
    loop.acceptor.async_accept(loop.worker.ioc, loop.peer, [this, &loop](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !loop.acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors and the like: pause instead of spinning.
        loop.retry.expires_after(std::chrono::milliseconds(50));
        loop.retry.async_wait([this, &loop](error_code wec) {
          if (!wec) Accept(loop);
        });
        return;
      }
      if (shared.connections.fetch_add(1, std::memory_order_relaxed) >= shared.options.max_connections) {
        shared.connections.fetch_sub(1, std::memory_order_relaxed);
        error_code cec;
        socket.close(cec);
      } else {
        std::make_shared<Session>(loop.worker, shared, std::move(socket), loop.peer)->Start();
      }
      Accept(loop);
    });
  }
};

Server::Server(ServerOptions options, HandlerFunc handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() { Stop(); }

base::Result<> Server::Listen() {
  const ServerOptions& o = impl_->shared.options;
  asio::io_context& ioc = impl_->workers[0]->ioc;
  std::string where = o.address + ":" + std::to_string(o.port);
  error_code ec;
  asio::ip::address address;
  if (o.address.empty() || o.address == "0.0.0.0") {
    address = asio::ip::address_v4::any();
  } else {
    address = asio::ip::make_address(o.address, ec);
    if (ec) {
      tcp::resolver resolver(ioc);
      auto results = resolver.resolve(o.address, std::to_string(o.port), ec);
      if (ec || results.empty()) return base::Fail("listen tcp " + where + ": " + ec.message());
      address = results.begin()->endpoint().address();
    }
  }
  tcp::endpoint endpoint(address, o.port);
  tcp::acceptor acceptor(ioc);
  if (acceptor.open(endpoint.protocol(), ec); ec)
    return base::Fail("listen tcp " + where + ": socket: " + ec.message());
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) return base::Fail("listen tcp " + where + ": bind: " + ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return base::Fail("listen tcp " + where + ": listen: " + ec.message());
  }
  impl_->port = acceptor.local_endpoint(ec).port();
  impl_->acceptor.emplace(std::move(acceptor));
  return {};
}

std::uint16_t Server::Port() const { return impl_->port; }

ReadResult ReadRequest(std::string_view bytes, std::size_t header_limit, std::uint64_t body_limit, std::size_t piece) {
  ReadResult out;
  std::optional<RequestParser> parsing;
  auto new_parser = [&] {
    out.request.header = Headers();
    parsing.emplace(out.request);
    parsing->header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(header_limit, std::numeric_limits<std::uint32_t>::max())));
    parsing->body_limit(boost::none);
  };
  new_parser();
  HeaderWait wait;
  auto refuse = [&](error_code ec) {
    out.status = RefusalStatus(ec);
    return out;
  };
  // The unread bytes, as the connection's buffer holds them.
  std::string buffer;
  std::size_t next = 0;
  bool header_seen = false;
  while (true) {
    if (next < bytes.size()) {
      const std::size_t n = std::min(std::max<std::size_t>(piece, 1), bytes.size() - next);
      buffer.append(bytes.substr(next, n));
      next += n;
    } else if (buffer.empty()) {
      return out;
    }
    while (!buffer.empty()) {
      if (header_seen && parsing->chunked() && buffer.size() < kLastChunkLeast) break;
      if (wait.Waiting()) {
        if (!wait.Over(buffer, header_limit)) break;
        wait.End();
        new_parser();
      }
      error_code ec;
      RequestParser& parser = *parsing;
      const std::size_t used = parser.put(asio::buffer(buffer), ec);
      if (ec == beast::http::error::need_more && !parser.is_header_done()) {
        wait.Begin();
        break;
      }
      buffer.erase(0, used);
      out.used += used;
      if (ec == beast::http::error::need_more) break;
      if (ec) return refuse(ec);
      if (parser.is_header_done() && !header_seen) {
        header_seen = true;
        if (!SplitTarget(out.request)) {
          out.status = 400;
          return out;
        }
        const boost::optional<std::uint64_t> length = parser.content_length();
        if (length && *length > body_limit) return refuse(beast::http::error::body_limit);
        parser.body_limit(body_limit);
      }
      if (parser.is_done()) {
        out.complete = true;
        out.keep_alive = parser.keep_alive();
        return out;
      }
      if (used == 0) break;
    }
    if (next >= bytes.size()) return out;
  }
}

void Server::Serve() {
  Impl& impl = *impl_;
  if (impl.stopped.load()) return;
  if (impl.acceptor) {
    impl.OpenAcceptLoops();
    for (auto& l : impl.accepting) impl.Accept(*l);
  }
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& w : impl.workers) {
    guards.push_back(asio::make_work_guard(w->ioc));
    w->StartSweep();
  }
  // As many standby threads as handlers may run at once: every loop whose
  // threads are all held can get one.
  std::vector<std::thread> standby_threads;
  standby_threads.reserve(impl.shared.options.handler_threads);
  for (unsigned i = 0; i < impl.shared.options.handler_threads; ++i) {
    standby_threads.emplace_back([&impl] { impl.standby.Run(); });
  }
  std::thread supervisor([&impl] { impl.Supervise(); });
  std::vector<std::thread> io_threads;
  for (std::size_t i = 1; i < impl.workers.size(); ++i) {
    io_threads.emplace_back([w = impl.workers[i].get()] { RunLoop(*w); });
  }
  RunLoop(*impl.workers[0]);
  for (auto& t : io_threads) t.join();
  supervisor.join();
  impl.standby.Stop();
  for (auto& t : standby_threads) t.join();
  impl.CloseAcceptLoops();
  error_code ec;
  if (impl.acceptor) impl.acceptor->close(ec);
}

void Server::Stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.supervise_mu);
    if (impl.stopped.exchange(true)) return;
  }
  impl.supervise_cv.notify_all();
  impl.shared.admission.Stop();
  for (auto& w : impl.workers) w->ioc.stop();
}

}  // namespace http
