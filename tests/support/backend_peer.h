// A loopback HTTP peer in place of the outside back end: it keeps every request it gets and
// answers with whatever the test's handler writes (by default an empty JSON object).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/discovery/locator/local.h"
#include "platform/http/server.h"

namespace testsupport {

class BackendPeer {
 public:
  using Handler = std::function<void(http::Response&, const http::Request&)>;

  BackendPeer() : locator_(lib::discovery::locator::Locator::New()) {
    http::ServerOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    options.io_threads = 1;
    options.handler_threads = 4;
    server_ = std::make_unique<http::Server>(options, [this](http::Response& w, const http::Request& r) {
      Handler handler;
      {
        std::lock_guard lock(mu_);
        seen_.push_back(r);
        handler = handler_;
      }
      if (handler) {
        handler(w, r);
      } else {
        w.Write("{}");
      }
    });
    if (server_->Listen()) {
      thread_ = std::thread([s = server_.get()] { s->Serve(); });
      locator_->Init();
      locator_->Set("php-balancer", Url());
    }
  }
  ~BackendPeer() {
    server_->Stop();
    if (thread_.joinable()) thread_.join();
  }
  BackendPeer(const BackendPeer&) = delete;
  BackendPeer& operator=(const BackendPeer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_->Port()) + "/rpc"; }
  lib::discovery::locator::Locator& Locator() { return *locator_; }

  void Answer(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  // Every call answers this body with status 200.
  void AnswerBody(std::string body) {
    Answer([body = std::move(body)](http::Response& w, const http::Request&) { w.Write(body); });
  }
  std::vector<http::Request> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::unique_ptr<lib::discovery::locator::Locator> locator_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<http::Request> seen_;
  Handler handler_;
};

}  // namespace testsupport
