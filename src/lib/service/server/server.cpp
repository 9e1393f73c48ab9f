/*
 * Takes a POSTed body through decoding, a lookup by method name and the handler, and turns each
 * outcome into one JSON answer. App holds the handler table and Server ties it to an HTTP listener
 * whose callback is ServeHTTP. The table has no lock, so registration and Load must be finished
 * before serving starts, as Run does. Port, Serve and Stop act on the listener that Listen
 * creates.
 */
#include "lib/service/server/server.h"

#include <fmt/format.h>

#include <cstdlib>
#include <exception>

#include "lib/errors/errors.h"
#include "platform/http/address.h"
#include "platform/logger/log.h"

namespace lib::service::server {

namespace detail {

std::string InvalidParams(std::string_view method, std::string_view type) {
  return fmt::format("Invalid params ({}({}))", method, type);
}

}  // namespace detail

namespace {

constexpr std::string_view kContentType = "application/json; charset=utf-8";

void Answer(http::Response& w, const protocol::Response& response) {
  std::string text = record::MarshalString(response);
  text += '\n';
  w.Header().Set("Content-Type", kContentType);
  w.WriteHeader(response.Status);
  w.Write(text);
}

// An empty id or trace is left out of the JSON by OmitEmpty, so a 405 answer has only "s" and "e"
// with its "m".
void AnswerError(http::Response& w, int status, std::string id, std::string message, std::string trace = {}) {
  Answer(w, protocol::Response{.RequestID = std::move(id),
                               .Status = status,
                               .Error = protocol::Error{.Message = std::move(message), .Trace = std::move(trace)}});
}

void AnswerPanic(const App& app, http::Response& w, std::string id, std::string_view what) {
  std::string trace = fmt::format("message: {}\nstack:\n{}", what, lib::errors::Stack(1));
  if (SysLog* log = app.SystemLog()) log->Error(trace);
  // Starts from a fresh response, so headers or body set before the exception do not mix with the
  // 500 answer.
  w = http::Response();
  AnswerError(w, 500, std::move(id), "INTERNAL_SERVER_ERROR", std::move(trace));
}

}  // namespace

App::App(std::string name, protocol::Version version, std::shared_ptr<SysLog> system_log)
    : name_(std::move(name)), version_(std::move(version)), system_log_(std::move(system_log)) {}

void App::Add(std::string method, Handler handler) {
  // Checked first because emplace on a taken name would silently keep the old handler.
  if (handlers_.contains(method)) logger::Fatalf("Method {} is exists", method);
  logger::Printf("Add: {}", method);
  handlers_.emplace(std::move(method), std::move(handler));
}

Outcome App::Handle(std::string_view method, const nlohmann::json* params) const {
  // The map's transparent comparator lets a string_view be looked up without building a string.
  auto it = handlers_.find(method);
  if (it == handlers_.end()) return base::Fail(base::Code::kNotFound, fmt::format("Method {} not found", method));
  return it->second.call(method, params);
}

Outcome App::Handle(const protocol::ServerRequest& request) const {
  return Handle(request.Method, request.Params ? &*request.Params : nullptr);
}

void App::Load() {
  // A loader may add functions with RegisterFunc, but RegisterObj appends to loaders_ and would
  // invalidate this loop.
  for (const auto& load : loaders_) load(*this);
}

void App::Run(const Options& options) {
  Load();
  Server server(*this, options);
  if (auto listened = server.Listen(); !listened) {
    if (system_log_) system_log_->Error(listened.error().Text());
    logger::Fatal(listened.error().Text());
  }
  server.Serve();
}

std::vector<std::string> App::Methods() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

Options Options::FromEnvironment() {
  Options out;
  // A variable that is set but empty leaves the address empty, which HttpOptions replaces with the
  // default.
  if (const char* address = std::getenv("SERVER_ADDR"); address != nullptr) out.address = address;
  return out;
}

base::Result<http::ServerOptions> HttpOptions(const Options& options) {
  http::ServerOptions out;
  const std::string_view address = options.address.empty() ? Options::kDefaultAddress : options.address;
  if (auto parsed = http::ParseListenAddress(address, out); !parsed) return std::unexpected(parsed.error());
  out.io_threads = options.io_threads;
  out.handler_threads = options.handler_threads;
  out.body_limit = options.body_limit;
  out.read_timeout = options.read_timeout;
  out.write_timeout = options.write_timeout;
  // Without a time of its own, a kept-alive connection waits as long as a read may take.
  out.idle_timeout = options.read_timeout;
  return out;
}

void ServeHTTP(const App& app, http::Response& w, const http::Request& r) {
  if (r.method != "POST") return AnswerError(w, 405, {}, "METHOD_NOT_ALLOWED");
  // Declared outside the try block so that both catch clauses can answer with the request's id; it
  // is empty if the exception came before decoding.
  protocol::ServerRequest partial;
  try {
    auto request = protocol::ReadServerRequest(r.body, &partial);
    if (!request) return AnswerError(w, 400, partial.RequestID, request.error().Text());
    Outcome outcome = app.Handle(*request);
    if (!outcome) {
      if (SysLog* log = app.SystemLog()) log->Alert(outcome.error().Text());
      // An unknown method and a handler's own error both end here, told apart only by the message
      // text.
      return AnswerError(w, 444, request->RequestID, outcome.error().Text());
    }
    protocol::Response response{.RequestID = request->RequestID, .Status = 200};
    // A null result leaves Result unset, and the answer then has no "r".
    if (*outcome) response.Result = protocol::RawMessage{std::move(**outcome)};
    // A differing version does not refuse the request: the result still goes out with status 200,
    // plus the warning.
    if (request->Version.Compare(app.Version()) != 0) {
      response.Warning =
          fmt::format("App version: {}, Request version: {}", app.Version().Text(), request->Version.Text());
      if (SysLog* log = app.SystemLog()) log->Notice(response.Warning);
    }
    Answer(w, response);
  } catch (const std::exception& e) {
    AnswerPanic(app, w, partial.RequestID, e.what());
  } catch (...) {
    AnswerPanic(app, w, partial.RequestID, "unknown exception");
  }
}

Server::Server(const App& app, Options options) : app_(app), options_(std::move(options)) {}

Server::~Server() {
  // Also runs after an explicit Stop, so stopping the listener twice has to be harmless.
  if (http_) http_->Stop();
}

base::Result<> Server::Listen() {
  auto http_options = HttpOptions(options_);
  // Returns before http_ is created, so after a malformed address Port gives 0 and Serve returns
  // at once.
  if (!http_options) return std::unexpected(http_options.error());
  if (SysLog* log = app_.SystemLog()) log->Info("run");
  logger::Printf("listen {}", options_.address.empty() ? Options::kDefaultAddress : options_.address);
  // The callback captures this, so the Server must stay at its address while the listener lives;
  // its copy operations are deleted.
  http_ = std::make_unique<http::Server>(*http_options,
                                         [this](http::Response& w, const http::Request& r) { ServeHTTP(app_, w, r); });
  return http_->Listen();
}

std::uint16_t Server::Port() const { return http_ ? http_->Port() : 0; }

void Server::Serve() {
  if (http_) http_->Serve();
}

void Server::Stop() {
  if (http_) http_->Stop();
}

}  // namespace lib::service::server
