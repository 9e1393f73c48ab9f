#include "platform/redis/redis.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace redis {

struct Conn::Impl {
  redisContext* ctx = nullptr;
  ~Impl() {
    if (ctx != nullptr) redisFree(ctx);
  }
};

namespace {

timeval ToTimeval(std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

Reply Convert(const redisReply* r) {
  Reply out;
  switch (r->type) {
    case REDIS_REPLY_STRING:
      out.kind = Reply::Kind::kString;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.kind = Reply::Kind::kStatus;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.kind = Reply::Kind::kInteger;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.kind = Reply::Kind::kArray;
      out.elements.reserve(r->elements);
      for (size_t i = 0; i < r->elements; ++i) out.elements.push_back(Convert(r->element[i]));
      break;
    default:
      out.kind = Reply::Kind::kNil;
  }
  return out;
}

}  // namespace

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Conn::~Conn() = default;

base::Result<std::unique_ptr<Conn>> Conn::Dial(const DialOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->ctx = redisConnectWithTimeout(options.host.c_str(), options.port, ToTimeval(options.connect_timeout));
  if (impl->ctx == nullptr) return base::Fail(base::Code::kUnavailable, "redis: cannot allocate a connection");
  if (impl->ctx->err != 0)
    return base::Fail(base::Code::kUnavailable,
                      fmt::format("dial tcp {}:{}: {}", options.host, options.port, impl->ctx->errstr));
  redisSetTimeout(impl->ctx, ToTimeval(options.io_timeout));
  std::unique_ptr<Conn> conn(new Conn(std::move(impl)));
  if (!options.password.empty()) {
    auto r = conn->Command({"AUTH", options.password});
    if (!r) return std::unexpected(r.error());
  }
  if (options.db != 0) {
    std::string db = std::to_string(options.db);
    auto r = conn->Command({"SELECT", db});
    if (!r) return std::unexpected(r.error());
  }
  return conn;
}

base::Result<Reply> Conn::Command(std::initializer_list<std::string_view> args) {
  return Command(std::vector<std::string_view>(args));
}

namespace {

struct Argv {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  explicit Argv(const std::vector<std::string_view>& args) {
    argv.reserve(args.size());
    lens.reserve(args.size());
    for (auto a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
  }
};

}  // namespace

base::Result<Reply> Conn::Failed() {
  broken_ = true;
  std::string text = impl_->ctx->err != 0 ? impl_->ctx->errstr : "redis: no reply";
  if (impl_->ctx->err == REDIS_ERR_EOF) text = "EOF";
  if (impl_->ctx->err == REDIS_ERR_IO && (errno == EAGAIN || errno == EWOULDBLOCK)) text = "redis: i/o timeout";
  return base::Fail(base::Code::kUnavailable, text);
}

base::Result<> Conn::Drain() {
  if (broken_) return base::Fail(base::Code::kUnavailable, "redis: connection is broken");
  for (; pending_ > 0; --pending_) {
    void* raw = nullptr;
    if (redisGetReply(impl_->ctx, &raw) != REDIS_OK || raw == nullptr) {
      pending_ = 0;
      return std::unexpected(Failed().error());
    }
    freeReplyObject(raw);
  }
  return {};
}

base::Result<> Conn::Send(const std::vector<std::string_view>& args) {
  if (broken_) return base::Fail(base::Code::kUnavailable, "redis: connection is broken");
  Argv a(args);
  if (redisAppendCommandArgv(impl_->ctx, static_cast<int>(a.argv.size()), a.argv.data(), a.lens.data()) != REDIS_OK)
    return std::unexpected(Failed().error());
  ++pending_;
  for (int done = 0; done == 0;) {
    if (redisBufferWrite(impl_->ctx, &done) != REDIS_OK) return std::unexpected(Failed().error());
  }
  return {};
}

base::Result<std::vector<Reply>> Conn::Pipeline(const std::vector<std::vector<std::string_view>>& commands) {
  if (auto drained = Drain(); !drained) return std::unexpected(drained.error());
  for (const auto& args : commands) {
    Argv a(args);
    if (redisAppendCommandArgv(impl_->ctx, static_cast<int>(a.argv.size()), a.argv.data(), a.lens.data()) != REDIS_OK)
      return std::unexpected(Failed().error());
  }
  std::vector<Reply> out;
  out.reserve(commands.size());
  std::optional<std::string> refused;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    void* raw = nullptr;
    // The first read writes out what was appended.
    if (redisGetReply(impl_->ctx, &raw) != REDIS_OK || raw == nullptr) return std::unexpected(Failed().error());
    std::unique_ptr<redisReply, decltype(&freeReplyObject)> reply(static_cast<redisReply*>(raw), &freeReplyObject);
    if (reply->type == REDIS_REPLY_ERROR && !refused) refused.emplace(reply->str, reply->len);
    out.push_back(Convert(reply.get()));
  }
  if (refused) return base::Fail(*refused);
  return out;
}

base::Result<Reply> Conn::Command(const std::vector<std::string_view>& args) {
  if (auto drained = Drain(); !drained) return std::unexpected(drained.error());
  Argv a(args);
  auto* raw = static_cast<redisReply*>(
      redisCommandArgv(impl_->ctx, static_cast<int>(a.argv.size()), a.argv.data(), a.lens.data()));
  if (raw == nullptr) return Failed();
  std::unique_ptr<redisReply, decltype(&freeReplyObject)> reply(raw, &freeReplyObject);
  if (raw->type == REDIS_REPLY_ERROR) return base::Fail(std::string(raw->str, raw->len));
  return Convert(raw);
}

}  // namespace redis
