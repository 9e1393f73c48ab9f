// The sender: a page writes its message into the log in state 1 with a send plan, and the
// sender's workers claim such rows under a lease, upload the chosen files, complete and send
// the message and write the bridge's id (state 1) or the error (state 999) into the row. A row
// claimed before (a restart, a lost lease) is first reconciled with the bridge: a request id
// of its object that no row of the log holds is adopted instead of sending again.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>
#include <vector>

#include "components/integration/bridge.h"
#include "components/integration/log.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace components::integration {

// A list of the trading platform's file entries {"LocalId", "Name", "CreatedAt"}: one entry per
// id, in this order, under the member path of the message ({"ChangeInfo", "Files"}).
struct FileList {
  std::vector<std::string> path;
  std::vector<std::uint64_t> ids;
};

// What the sender does with a row.
struct SendPlan {
  std::string operation;                              // the bridge's sending operation ("SendContract", ...)
  std::uint64_t organization_id = 0;                  // whose bridge token signs
  std::vector<FileToSend> files;                      // uploaded in this order, listed under "files"
  nlohmann::json members = nlohmann::json::object();  // set on the message before it is sent
  // Set for the platform: each file is uploaded once and listed in these lists instead of
  // "files"; an id of a list that is no file of the plan fails the send.
  bool platform = false;
  std::vector<FileList> lists;

  nlohmann::json ToJson() const;
  static base::Result<SendPlan> FromJson(const nlohmann::json& j);
};

// The bridge token of (organisation, subdivision): GetSubdivisionToken of the subdivisions.
using TokenReader = std::function<base::Result<std::string>(std::uint64_t, std::uint64_t)>;

struct SenderOptions {
  std::size_t workers = 2;               // general.integration-senders
  std::uint64_t attempts = 3;            // general.integration-send-attempts: claims of one row
  std::chrono::seconds lease{600};       // a claimed row is its worker's until then
  std::chrono::milliseconds idle{1000};  // a worker's wait when nothing is due, unless woken
};

// The outcome of one row.
struct Sent {
  std::uint64_t row = 0;
  ObjectStatus state = 0;
  std::string bridge_message_id;  // state 1
  std::string error;              // state 999
  bool adopted = false;           // a request of an earlier attempt was taken over
};

class Sender {
 public:
  Sender(db::Pool pool, std::shared_ptr<const Bridge> bridge, TokenReader tokens, SenderOptions options);
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // The page's row, in state 1 with the plan; a platform row is numbered by the version rule.
  // The workers take it.
  base::Result<std::uint64_t> Submit(std::string_view entity, std::uint64_t object_id, const nlohmann::json& message,
                                     std::uint64_t foreign_system, const SendPlan& plan);
  // Writes the row claimed by the caller and sends it at once: what a platform page waits for.
  base::Result<Sent> SubmitAndSend(std::string_view entity, std::uint64_t object_id, const nlohmann::json& message,
                                   std::uint64_t foreign_system, const SendPlan& plan);
  // Claims and sends one due row; nullopt when none is due.
  base::Result<std::optional<Sent>> SendNext();

  void Start();
  void Stop();

 private:
  struct Claimed;
  base::Result<std::uint64_t> Insert(std::string_view entity, std::uint64_t object_id, const nlohmann::json& message,
                                     std::uint64_t foreign_system, const SendPlan& plan, bool claimed);
  base::Result<Sent> Process(const Claimed& row);
  base::Result<std::optional<std::string>> Reconcile(const Claimed& row, const SendPlan& plan, const Token& token);
  base::Result<Sent> Finish(const Claimed& row, Sent sent, const nlohmann::json& message);
  void Run(std::stop_token stop);

  db::Pool pool_;
  std::shared_ptr<const Bridge> bridge_;
  TokenReader tokens_;
  SenderOptions options_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t submitted_ = 0;
  std::vector<std::jthread> workers_;
};

}  // namespace components::integration
