/*
 * Moves the handles into a Server on this function's stack, where it outlives the Serve call using
 * it.
 */
#include "services/personal_tasks/init/init.h"

#include <utility>

#include "services/serve.h"

namespace services::personal_tasks::init {

void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Server service(std::move(handles));
  Serve(service, listener, options);
}

}  // namespace services::personal_tasks::init
