#include "lib/rpc/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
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

Server::Reply Server::Respond(std::string_view value) {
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
  Outcome out = it->second.call(params);
  if (!out) {
    logger::Printf("Handler error: {} {}", method, out.error().Text());
    return Reply{ErrorReply(out.error())};
  }
  return Reply{ResultReply(std::move(*out))};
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

void Server::Serve(Listener& listener) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    listener_ = &listener;
  }
  // Each worker takes the next connection only when it is free, so at most
  // three connections are being handled and the rest wait in the listen queue.
  std::vector<std::jthread> workers;
  for (int i = 0; i < kWorkers; ++i) workers.emplace_back([this, &listener] { Work(listener); });
  for (auto& w : workers) w.join();
  std::lock_guard lock(mu_);
  stopping_ = true;
  listener_ = nullptr;
}

void Server::Stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  if (listener_ != nullptr) listener_->Close();
  for (Conn* c : active_) c->Shutdown();
  cv_.notify_all();
}

void Server::Work(Listener& listener) {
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
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      active_.insert(&*conn);
    }
    Handle(*conn);
  }
}

void Server::Handle(Conn& conn) {
  enum class End { kEof, kClose, kPanic };
  End end = End::kClose;
  std::string panic;
  const auto timeout = options_.request_timeout;
  try {
    ValueReader reader(conn);
    while (true) {
      // Each request must arrive whole within the time, however slowly its bytes come.
      conn.SetDeadline(std::chrono::steady_clock::now() + timeout);
      auto value = reader.Next();
      if (!value) {
        if (value.error().Text() == kEOF) {
          end = End::kEof;
        } else if (conn.TimedOut()) {
          logger::Printf("rpc: closing {}: no whole request within {} ms", conn.RemoteAddr(), timeout.count());
        } else {
          // A broken stream cannot be resynchronised: answer once, then close.
          [[maybe_unused]] auto w = conn.WriteAll(ErrorReply(value.error().Text()));
        }
        break;
      }
      Reply reply = Respond(*value);
      // The reply gets the same time: a peer that takes none holds a worker no longer.
      conn.SetDeadline(std::chrono::steady_clock::now() + timeout);
      if (auto w = conn.WriteAll(reply.text); !w || reply.close_after) break;
    }
  } catch (const std::exception& e) {
    end = End::kPanic;
    panic = e.what();
  } catch (...) {
    end = End::kPanic;
    panic = "unknown exception";
  }
  {
    std::lock_guard lock(mu_);
    active_.erase(&conn);
  }
  if (end == End::kPanic) {
    std::string stack = lib::criticalnotify::CallStack();
    if (options_.notifier) options_.notifier->Notify(2, "RPC server panic", nlohmann::json::array({panic, stack}));
    std::string remote = conn.RemoteAddr();
    std::string local = conn.LocalAddr();
    if (auto c = conn.Close(); !c) logger::Printf("Error closing tcp connection {}", c.error().Text());
    logger::Printf("Closed tcp conn after panic {} {}", remote, local);
    logger::Printf("{}\n{}", panic, stack);
    return;
  }
  auto closed = conn.Close();
  if (!closed && end == End::kEof) logger::Printf("Error closing tcp connection on eof {}", closed.error().Text());
}

}  // namespace lib::rpc::server
