#include "services/launcher/launcher.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/discovery/discovery.h"
#include "platform/logger/log.h"

namespace services::launcher {

base::Result<lib::rpc::Conn> Accepter::Accept() {
  if (!accepted_.exchange(true)) done_.Send();
  return inner_.Accept();
}

void Accepter::Release() {
  if (!accepted_.exchange(true)) done_.Send();
}

Launched::~Launched() { Stop(); }

void Launched::Stop() {
  for (auto& s : services_) {
    // A thread that has not bound yet is waited for, so its listener is closed too.
    if (s->thread.joinable()) {
      s->bound.acquire();
      s->bound.release();
    }
    if (s->listener) s->listener->Close();
  }
  for (auto& s : services_)
    if (s->thread.joinable()) s->thread.join();
}

std::string Launched::Address(std::string_view locator_name) const {
  for (const auto& s : services_) {
    if (s->name != locator_name) continue;
    // A row that is not waited for may still be binding on its own thread.
    s->bound.acquire();
    s->bound.release();
    if (s->listener) return s->listener->Addr();
  }
  return {};
}

std::unique_ptr<Launched> Start(std::vector<Row> rows, Options options) {
  if (!options.port_of)
    options.port_of = [](std::string_view name) -> std::optional<int> {
      auto e = lib::discovery::FindService(name);
      if (!e) return std::nullopt;
      return e->port;
    };
  // Row numbers decide, whatever order the table was written in.
  std::ranges::stable_sort(rows, {}, &Row::number);
  auto launched = std::make_unique<Launched>();
  for (auto& row : rows) {
    auto port = options.port_of(row.locator_name);
    if (!port) logger::Fatalf("launcher: row {}: no port for service '{}'", row.number, row.locator_name);
    auto service = std::make_unique<Launched::Service>();
    service->name = std::string(row.locator_name);
    Launched::Service* s = service.get();
    launched->services_.push_back(std::move(service));
    std::string address = fmt::format("{}:{}", options.host, *port);
    StartSignal* signal = &launched->signal_;
    s->thread = std::thread(
        [s, address, waited = row.waited, serve = std::move(row.init_server), signal, server = options.server] {
          auto listener = lib::rpc::TcpListener::Listen(address);
          if (!listener) logger::Fatal(listener.error().Text());
          s->listener = std::move(*listener);
          s->bound.release();
          if (waited) {
            Accepter accepter(*s->listener, *signal);
            serve(accepter, server);
            accepter.Release();
          } else {
            serve(*s->listener, server);
          }
        });
    if (row.waited) launched->signal_.Take();
  }
  return launched;
}

}  // namespace services::launcher
