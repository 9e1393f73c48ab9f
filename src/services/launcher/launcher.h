// Starts the loopback services: one thread per row, in row order, each
// listening on its port from the locator's table and calling the row's
// InitServer. After a waited row, start-up waits until that service's serve
// loop has begun (its first Accept) before it starts the next row.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/rpc/net.h"
#include "lib/rpc/server.h"

namespace services::launcher {

struct Row {
  int number = 0;
  std::string_view locator_name;  // the port comes from the locator's table
  bool waited = false;
  // The service's InitServer with its handles bound: registers and serves the
  // listener with the protocol server's options; returns only when serving ends.
  std::function<void(lib::rpc::Listener&, const lib::rpc::server::Options&)> init_server;
};

// A rendezvous: the sender waits until start-up has taken its signal.
class StartSignal {
 public:
  void Send() {
    sent_.release();
    taken_.acquire();
  }
  void Take() {
    sent_.acquire();
    taken_.release();
  }

 private:
  std::binary_semaphore sent_{0};
  std::binary_semaphore taken_{0};
};

// A listener whose first Accept tells start-up that the service is serving;
// the service's workers may call Accept concurrently.
class Accepter final : public lib::rpc::Listener {
 public:
  Accepter(lib::rpc::Listener& inner, StartSignal& done) : inner_(inner), done_(done) {}

  base::Result<lib::rpc::Conn> Accept() override;
  std::string Addr() const override { return inner_.Addr(); }
  void Close() override { inner_.Close(); }
  bool Closed() const override { return inner_.Closed(); }
  bool Accepted() const { return accepted_.load(); }
  // Sends the signal if Accept never did (the service ended before serving).
  void Release();

 private:
  lib::rpc::Listener& inner_;
  StartSignal& done_;
  std::atomic<bool> accepted_{false};
};

struct Options {
  std::string host = "127.0.0.1";
  // The port of a locator name: the locator's table unless a test maps names elsewhere (0: any free port).
  std::function<std::optional<int>(std::string_view)> port_of;
  // Every service's protocol server runs with these (the notifier of handler panics).
  lib::rpc::server::Options server;
};

// The running services. In the process it lives until the end; destroying it
// closes every listener and waits for the service threads.
class Launched {
 public:
  ~Launched();
  void Stop();
  // The address a row's listener is bound to; empty for a name not started.
  std::string Address(std::string_view locator_name) const;

 private:
  friend std::unique_ptr<Launched> Start(std::vector<Row> rows, Options options);
  struct Service {
    std::string name;
    std::unique_ptr<lib::rpc::TcpListener> listener;
    std::binary_semaphore bound{0};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Service>> services_;
  StartSignal signal_;
};

// Starts the rows in row-number order. A port that cannot be bound ends the
// process with a fatal log line carrying the listen error.
std::unique_ptr<Launched> Start(std::vector<Row> rows, Options options = {});

}  // namespace services::launcher
