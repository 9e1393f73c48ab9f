/*
 * Wraps a payload in a timed JSON envelope and pushes it onto a Redis list through the client.
 */
#include "lib/redis2/queue.h"

#include "lib/redis2/timefmt.h"
#include "platform/json/writer.h"

namespace lib::redis2::mq {

// Open's connection error is not asked for here, so an unreachable server shows only when Put
// fails.
std::shared_ptr<Queue> Queue::New(const Options& options) {
  lib::redis2::Options ro;
  ro.Address = options.Host + ":" + std::to_string(options.Port);
  ro.Database = options.DB;
  ro.Password = options.Password;
  return std::make_shared<Queue>(options.Name, lib::redis2::RedisClient::Open(std::move(ro)));
}

Queue::Queue(std::string name, std::shared_ptr<lib::redis2::Client> client)
    : name_(std::move(name)), client_(std::move(client)) {}

std::string Envelope(std::string_view payload) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("Payload");
  w.String(payload);
  w.Key("CreatedAt");
  w.String(lib::redis2::NowRFC3339Nano());
  w.EndObject();
  return out;
}

// The time is stamped before the push, so waiting for a connection does not alter it.
base::Result<> Queue::Put(std::string_view payload) {
  auto r = client_->LPush(Key(), Envelope(payload));
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace lib::redis2::mq
