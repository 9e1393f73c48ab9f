// What the approval benchmarks share: the database they fill, running approvals in line, and the
// approval and calendar services on loopback ports.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "platform/db/db.h"
#include "services/approval_object/client.h"
#include "services/approval_object/server.h"
#include "services/calendar/client.h"
#include "services/calendar/server.h"
#include "services/serve.h"
#include "support.h"

namespace bench {

// The database TOLM_BENCH_PG names.
// The pool of the benchmark's own database (see BenchDatabase).
inline db::Pool OpenBenchPool(const std::string& name) {
  auto pool = db::Pool::Open(BenchDatabase(name));
  if (!pool) Die(pool.error().Text());
  return std::move(*pool);
}

// `count` running approvals of `object`, documents `first_doc` on: 10 stages in line, two
// participants each (users 7 and 8), started and waiting on "s1".
inline void FillLine(db::Pool& p, const std::string& object, std::uint64_t first_doc, int count) {
  Exec(p,
       "INSERT INTO approval.approvals (object, object_id, route_id, current, current_states)"
       " SELECT $3, $1::bigint + g, 1, 'started-block', '{s1}' FROM generate_series(0, $2 - 1) g",
       db::Args(first_doc, count, object));
  Exec(p,
       "INSERT INTO approval.approval_workflow (approval_id, guid, target, deadline, entity, routes_id, name,"
       " object_id, meta_info)"
       " SELECT A.id, CASE WHEN k = 0 THEN 'started-block' ELSE 's' || k END,"
       " CASE WHEN k = 9 THEN 'accepted-block' ELSE 's' || (k + 1) END, 2, 'ev_user', 1, 'Этап ' || k,"
       " 7 + u, '{\"decisions\":[\"approval-next\",\"approval-fail\"]}'"
       " FROM approval.approvals A, generate_series(0, 9) k, generate_series(0, 1) u"
       " WHERE A.object = $2 AND A.object_id >= $1",
       db::Args(first_doc, object));
  Exec(p,
       "INSERT INTO approval.approval_history (approval_id, guid, routes_id, user_id, meta_info, state)"
       " SELECT A.id, CASE k WHEN 0 THEN 'started-block' WHEN 9 THEN 's1' ELSE 'old' || k END, 1, 7,"
       " '{\"user\":{\"i\":7}}', CASE WHEN k = 9 THEN 0 ELSE 1 END"
       " FROM approval.approvals A, generate_series(0, 9) k WHERE A.object = $2 AND A.object_id >= $1",
       db::Args(first_doc, object));
}

// A service on a loopback port, named in the locator; its thread serves until the process ends.
struct Served {
  std::unique_ptr<lib::rpc::TcpListener> listener;
  std::thread serving;
};

template <class Init>
void ServeOn(lib::discovery::locator::Locator& locator, std::string_view name, Served& into, Init init) {
  auto listened = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  if (!listened) Die(listened.error().Text());
  into.listener = std::move(*listened);
  locator.Set(name, into.listener->Addr());
  into.serving = std::thread([init = std::move(init), l = into.listener.get()] { init(*l); });
}

// The calendar service, weekends the only days off; `file` names its calendar in the temporary folder.
inline std::shared_ptr<const services::calendar::Client> ServeCalendar(lib::discovery::locator::Locator& locator,
                                                                       Served& into, const std::string& file) {
  const auto path = std::filesystem::temp_directory_path() / file;
  std::ofstream(path) << R"({"Holidays":[],"WorkDays":[]})";
  auto loaded = services::calendar::Calendar::Load(path);
  if (!loaded) Die(loaded.error().Text());
  ServeOn(locator, "calendar", into,
          [cal = std::make_shared<services::calendar::Server>(std::move(*loaded))](lib::rpc::Listener& l) {
            services::Serve(*cal, l, {});
          });
  return std::make_shared<const services::calendar::Client>(lib::rpc::client::New("calendar", locator));
}

// The approval runtime with these handles, and its client.
inline std::shared_ptr<const services::approval_object::Client> ServeApprovalObject(
    lib::discovery::locator::Locator& locator, Served& into, const services::approval_object::Handles& handles) {
  ServeOn(locator, "approval-object", into,
          [handles](lib::rpc::Listener& l) { services::approval_object::InitServer(handles, l, {}); });
  return std::make_shared<const services::approval_object::Client>(lib::rpc::client::New("approval-object", locator));
}

}  // namespace bench
