/*
 * Answers one RPC method with a fixed record and hosts the job scheduler on a thread beside the
 * blocking serve loop.
 */
#include "services/counters/server.h"

#include <thread>

#include "platform/logger/log.h"
#include "services/serve.h"

namespace services::counters {

base::Result<response::CounterResponse> Server::Counter(const request::RequestParams&) const {
  return response::CounterResponse{.Title = "", .Value = 10};
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  return {lib::rpc::server::Bind<api::Counter>(*this, &Server::Counter)};
}

void InitServer(SchedulerHandles handles, Scheduler scheduler, lib::rpc::Listener& listener,
                const lib::rpc::server::Options& options) {
  // Declared before the service, so it is destroyed after it: leaving the function asks the
  // scheduler to stop and then waits for its thread to end.
  std::jthread running;
  if (scheduler) {
    running = std::jthread(
        [run = std::move(scheduler), handles = std::move(handles)](std::stop_token stop) { run(handles, stop); });
  } else {
    logger::Print("counters: no job scheduler installed, no job runs");
  }
  Server service;
  Serve(service, listener, options);
}

}  // namespace services::counters
