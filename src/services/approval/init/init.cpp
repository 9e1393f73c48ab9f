/*
 * Opens the route store's pool and proves it with a ping, then builds the service over that pool
 * and the condition catalogue and serves it on the listener.
 */
#include "services/approval/init/init.h"

#include <memory>
#include <utility>

#include "components/event_lib/event_lib.h"
#include "services/approval/approval/lib/store.h"
#include "services/approval/approval/server.h"
#include "services/serve.h"

namespace services::approval::init {

base::Result<db::Pool> OpenPool(std::string conninfo) {
  auto pool = db::Pool::Open(std::move(conninfo), kPoolOptions);
  if (!pool) return std::unexpected(pool.error());
  // A pool whose ping fails is not handed out, so a bad connection shows at start-up.
  if (auto ok = db::Ping(*pool); !ok) return std::unexpected(ok.error());
  return std::move(*pool);
}

void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  // The catalogue is read for its aliases only; no guard runs here.
  auto conditions = std::make_shared<const components::event_lib::Conditions>();
  // The service lives in this frame, which lasts as long as Serve blocks.
  approval::Server service(approval::lib::Approval::New(std::move(pool), std::move(conditions)));
  Serve(service, listener, options);
}

}  // namespace services::approval::init
