// The service "Password": the organisation's policy, changes, confirmations by token and
// resets. The checks live in the stored functions of the schema password; a reset also puts
// the mail with the confirmation link on the "sendmail" queue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/redis2/queue.h"
#include "lib/rpc/net.h"
#include "lib/rpc/protocol.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/password/api.h"
#include "services/password/mail.h"
#include "services/password/request.h"
#include "services/password/response.h"
#include "services/password/types.h"

namespace services::password {

using QueueGetter = std::function<std::shared_ptr<lib::redis2::mq::Queue>()>;

// Where reset mails go and the address their links start with.
struct ResetMailOptions {
  QueueGetter queue;
  std::string public_url = std::string(kDefaultPublicUrl);
};

class Server {
 public:
  Server(db::Pool pool, ResetMailOptions mail) : pool_(std::move(pool)), mail_(std::move(mail)) {}

  base::Result<response::Change> Change(const request::Change& r) const;
  base::Result<response::Confirm> Confirm(const request::Confirm& r) const;
  base::Result<types::Policy> GetPolicy(const request::GetPolicy& r) const;
  base::Result<lib::rpc::NoResult> UpdatePolicy(const types::Policy& p) const;
  // Makes a token and queues the mail in one transaction: no mail, no token. Answers the
  // address the mail goes to.
  base::Result<response::ResetPassword> ResetPassword(const request::ResetPassword& r) const;
  // Not callable over the protocol.
  void Check() const {}

  lib::rpc::server::Bindings<api::Api> Methods() const;

 private:
  // A handle of the shared pool for one call.
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
  ResetMailOptions mail_;
};

// Registers the service and serves the listener; returns only when serving ends.
void InitServer(db::Pool pool, ResetMailOptions mail, lib::rpc::Listener& listener,
                const lib::rpc::server::Options& options);

}  // namespace services::password
