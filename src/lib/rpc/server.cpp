#include "lib/rpc/server.h"

#include <fmt/format.h>

#include <algorithm>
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

}  // namespace detail

std::string ErrorReply(std::string_view message) {
  std::string out = R"({"e":{"m":)";
  json::AppendString(out, message);
  out += "}}\n";
  return out;
}

std::string ResultReply(const std::optional<std::string>& result) {
  if (!result) return "{}\n";
  std::string out;
  out.reserve(result->size() + 8);
  out += R"({"r":)";
  out += *result;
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
    return Reply{ErrorReply(out.error().Text())};
  }
  return Reply{ResultReply(*out)};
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
  try {
    ValueReader reader(conn);
    while (true) {
      auto value = reader.Next();
      if (!value) {
        if (value.error().Text() == kEOF) {
          end = End::kEof;
        } else {
          // A broken stream cannot be resynchronised: answer once, then close.
          [[maybe_unused]] auto w = conn.WriteAll(ErrorReply(value.error().Text()));
        }
        break;
      }
      Reply reply = Respond(*value);
      [[maybe_unused]] auto w = conn.WriteAll(reply.text);
      if (reply.close_after) break;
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
