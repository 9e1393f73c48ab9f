/*
 * Sends messages to the bridge through a log table, so that a message is stored before the bridge
 * sees it. Submitting checks the plan and inserts a row; the row is then sent at once by the
 * caller or claimed later by a worker thread. Both ways end in the same processing step, which
 * uploads the files, completes the message, sends it and writes the outcome back. A claim is a
 * lease plus an attempt number, and an outcome is stored only while that number is unchanged. From
 * the second attempt on, the bridge is first asked whether it already holds the message.
 */
#include "components/integration/sender.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace components::integration {

// The stored form of a plan, read back by FromJson when a worker claims the row. An empty
// created_at is left out and comes back as an empty string. Lists are written only for a platform
// plan.
nlohmann::json SendPlan::ToJson() const {
  nlohmann::json files_json = nlohmann::json::array();
  for (const FileToSend& f : files) {
    nlohmann::json one = {{"id", f.id}, {"address", f.address}, {"name", f.name}, {"meta", f.meta}};
    if (!f.created_at.empty()) one["created_at"] = f.created_at;
    files_json.push_back(std::move(one));
  }
  nlohmann::json out = {
      {"operation", operation}, {"organization_id", organization_id}, {"files", files_json}, {"members", members}};
  if (platform) {
    nlohmann::json lists_json = nlohmann::json::array();
    for (const FileList& l : lists) lists_json.push_back({{"path", l.path}, {"ids", l.ids}});
    out["platform"] = true;
    out["lists"] = std::move(lists_json);
  }
  return out;
}

// Missing keys and wrong types make the json library throw, and the catch turns that into
// kInvalid, so callers see only a Result. The keys platform, lists and created_at may be absent;
// the rest are required.
base::Result<SendPlan> SendPlan::FromJson(const nlohmann::json& j) {
  try {
    SendPlan p;
    p.operation = j.at("operation").get<std::string>();
    p.organization_id = j.at("organization_id").get<std::uint64_t>();
    for (const auto& f : j.at("files"))
      p.files.push_back(FileToSend{.id = f.at("id").get<std::uint64_t>(),
                                   .address = f.at("address").get<std::string>(),
                                   .name = f.at("name").get<std::string>(),
                                   .meta = f.at("meta").get<std::string>(),
                                   .created_at = f.value("created_at", std::string())});
    p.members = j.at("members");
    p.platform = j.value("platform", false);
    if (auto lists = j.find("lists"); lists != j.end())
      for (const auto& l : *lists)
        p.lists.push_back(FileList{.path = l.at("path").get<std::vector<std::string>>(),
                                   .ids = l.at("ids").get<std::vector<std::uint64_t>>()});
    if (!p.members.is_object()) return base::Fail(base::Code::kInvalid, "send plan: members must be an object");
    return p;
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Code::kInvalid, fmt::format("send plan: {}", e.what()));
  }
}

// One row as a single claim sees it. The attempts value is the number this claim was given, and
// later updates compare it with the table.
struct Sender::Claimed {
  std::uint64_t id = 0;
  std::string entity;
  std::uint64_t entity_id = 0;
  std::uint64_t foreign_system = 0;
  nlohmann::json message;
  nlohmann::json plan;
  std::uint64_t attempts = 0;
};

Sender::Sender(db::Pool pool, std::shared_ptr<const Bridge> bridge, TokenReader tokens, SenderOptions options)
    : pool_(std::move(pool)), bridge_(std::move(bridge)), tokens_(std::move(tokens)), options_(options) {}

// Joins the workers before the pool, bridge and mutex they use are destroyed.
Sender::~Sender() { Stop(); }

namespace {

// Runs before anything is stored, so a bad plan fails in the caller's hands instead of in a
// worker. Empty file metadata is allowed, but an address and a name are required.
base::Result<> CheckPlan(const SendPlan& plan) {
  if (plan.operation.empty()) return base::Fail(base::Code::kInvalid, "send plan: no bridge operation");
  if (plan.organization_id == 0) return base::Fail(base::Code::kInvalid, "send plan: no organisation");
  if (!plan.members.is_object()) return base::Fail(base::Code::kInvalid, "send plan: members must be an object");
  for (const FileToSend& f : plan.files)
    if (f.address.empty() || f.name.empty())
      return base::Fail(base::Code::kInvalid, "send plan: a file without address or name");
  // Each id in a list must match a file of the plan, because Process builds the list entries from
  // the uploads. With files 4 and 7, a list of 7, 7 passes and a list of 5 fails.
  for (const FileList& l : plan.lists) {
    if (l.path.empty()) return base::Fail(base::Code::kInvalid, "send plan: a file list without a path");
    for (std::uint64_t id : l.ids)
      if (std::none_of(plan.files.begin(), plan.files.end(), [&](const FileToSend& f) { return f.id == id; }))
        return base::Fail(base::Code::kInvalid, fmt::format("send plan: file {} of a list is not sent", id));
  }
  return {};
}

}  // namespace

base::Result<std::uint64_t> Sender::Insert(std::string_view entity, std::uint64_t object_id,
                                           const nlohmann::json& message, std::uint64_t foreign_system,
                                           const SendPlan& plan, bool claimed) {
  if (auto ok = CheckPlan(plan); !ok) return std::unexpected(ok.error());
  if (!message.is_object()) return base::Fail(base::Code::kInvalid, "a message must be an object");
  auto text = MessageJson(message);
  if (!text) return std::unexpected(text.error());
  auto plan_text = MessageJson(plan.ToJson());
  if (!plan_text) return std::unexpected(plan_text.error());
  return pool_.Transaction([&](db::Conn& conn) -> base::Result<std::uint64_t> {
    std::uint64_t version = 0;
    // The lock comes before the version is read and lies in the same transaction as the insert, so
    // that two inserts for one object don't take the same number. Rows for other systems store
    // version 0.
    if (foreign_system == kSBAST) {
      if (auto locked = LockVersions(conn, entity, object_id, foreign_system); !locked)
        return std::unexpected(locked.error());
      auto next = NextVersion(conn, entity, object_id, foreign_system);
      if (!next) return std::unexpected(next.error());
      version = *next;
    }
    // With claimed set, the row is born with attempts 1 and a running lease, so workers skip it
    // while the caller sends. Otherwise attempts is 0 and claimed_until is NULL, and the next free
    // worker may take it.
    auto row = lib::sql::One(conn.Exec(
        "INSERT INTO integration.results (entity, entity_id, sent_at, obj_state, request_message, response_message,"
        " bridge_message_id, object_contents, foreign_system, message_version, send_plan, attempts, claimed_until)"
        " VALUES ($1, $2, now(), 1, $3::jsonb, '{\"request\":\"\",\"status\":0}', '', '{}', $4, $5, $6::jsonb, $7,"
        " CASE WHEN $7 > 0 THEN now() + make_interval(secs => $8) END) RETURNING id",
        db::Args(entity, object_id, *text, foreign_system, version, *plan_text, claimed ? 1 : 0,
                 options_.lease.count())));
    if (!row) return std::unexpected(row.error());
    std::uint64_t id = 0;
    if (auto read = lib::sql::Column((*row)["id"], id); !read) return std::unexpected(read.error());
    return id;
  });
}

base::Result<std::uint64_t> Sender::Submit(std::string_view entity, std::uint64_t object_id,
                                           const nlohmann::json& message, std::uint64_t foreign_system,
                                           const SendPlan& plan) {
  auto id = Insert(entity, object_id, message, foreign_system, plan, false);
  if (id) {
    {
      // The row is committed by now, so a woken worker can find it. Raising the counter under the
      // mutex keeps a worker from missing it between testing the counter and falling asleep.
      std::lock_guard lock(mu_);
      ++submitted_;
    }
    cv_.notify_one();
  }
  return id;
}

// Sends on the calling thread. If the process dies or the outcome can't be stored, the row stays
// open, and once the lease ends a worker claims it as attempt 2 and starts with Reconcile.
base::Result<Sent> Sender::SubmitAndSend(std::string_view entity, std::uint64_t object_id,
                                         const nlohmann::json& message, std::uint64_t foreign_system,
                                         const SendPlan& plan) {
  auto id = Insert(entity, object_id, message, foreign_system, plan, true);
  if (!id) return std::unexpected(id.error());
  Claimed row{.id = *id,
              .entity = std::string(entity),
              .entity_id = object_id,
              .foreign_system = foreign_system,
              .message = message,
              .plan = plan.ToJson(),
              .attempts = 1};
  return Process(row);
}

// Claims and processes the oldest open row; an empty optional means there was none. SKIP LOCKED
// lets several workers claim at once without waiting for each other, and an expired lease makes an
// abandoned row available again. Raising attempts in the same statement gives each claim its own
// number.
base::Result<std::optional<Sent>> Sender::SendNext() {
  auto rows = pool_.Exec(
      "WITH next AS (SELECT id FROM integration.results WHERE obj_state = 1 AND bridge_message_id = ''"
      " AND send_plan IS NOT NULL AND (claimed_until IS NULL OR claimed_until < now()) ORDER BY id LIMIT 1"
      " FOR UPDATE SKIP LOCKED)"
      " UPDATE integration.results R SET claimed_until = now() + make_interval(secs => $1), attempts = attempts + 1"
      " FROM next WHERE R.id = next.id"
      " RETURNING R.id, R.entity, R.entity_id, R.foreign_system, R.request_message, R.send_plan, R.attempts",
      db::Args(options_.lease.count()));
  if (!rows) return std::unexpected(rows.error());
  if (rows->Empty()) return std::optional<Sent>();
  const db::Row r = (*rows)[0];
  Claimed row;
  row.entity = r.Text("entity");
  base::Result<> ok = lib::sql::Column(r["id"], row.id);
  if (ok) ok = lib::sql::Column(r["entity_id"], row.entity_id);
  if (ok) ok = lib::sql::Column(r["foreign_system"], row.foreign_system);
  if (ok) ok = lib::sql::Column(r["attempts"], row.attempts);
  if (!ok) return std::unexpected(ok.error());
  // Parsing here doesn't throw. An unreadable plan becomes a discarded value, which FromJson
  // rejects, so the row is closed with an error rather than claimed again.
  row.message = nlohmann::json::parse(r.Text("request_message"), nullptr, false);
  row.plan = nlohmann::json::parse(r.Text("send_plan"), nullptr, false);
  auto sent = Process(row);
  if (!sent) return std::unexpected(sent.error());
  return std::optional<Sent>(*std::move(sent));
}

// Looks for a message the bridge took although its id never reached the log. The result is the
// first request id that no row of this object holds, or empty when there is none and the message
// must be sent. If the bridge lists A, B, C and the log holds A and B, C is returned.
base::Result<std::optional<std::string>> Sender::Reconcile(const Claimed& row, const SendPlan& plan,
                                                           const Token& token) {
  std::vector<std::string> candidates;
  // These two operations report a single last request, so there is at most one candidate; the
  // others report a list of versions.
  if (plan.operation == "SendSBPurchase" || plan.operation == "SendSBProtocol") {
    std::string last;
    if (plan.operation == "SendSBPurchase") {
      auto p = bridge_->GetSBPurchaseStatus(token, row.entity_id);
      if (!p) return std::unexpected(p.error());
      last = p->LastRequest;
    } else {
      auto p = bridge_->GetSBProtocolStatus(token, row.entity_id);
      if (!p) return std::unexpected(p.error());
      last = p->LastRequest;
    }
    if (!last.empty()) candidates.push_back(last);
  } else {
    using Status = base::Result<Versions> (Bridge::*)(const Token&, std::uint64_t) const;
    static const std::map<std::string_view, Status> kStatus = {
        {"SendPurchasePlan", &Bridge::GetPurchasePlanStatus},
        {"SendPurchase", &Bridge::GetPurchaseStatus},
        {"SendProtocol", &Bridge::GetProtocolStatus},
        {"SendContract", &Bridge::GetContractStatus},
        {"SendContractClDocs", &Bridge::GetContractClDocsStatus},
    };
    auto status = kStatus.find(plan.operation);
    if (status == kStatus.end()) return base::Fail(base::Code::kInvalid, "unknown bridge operation " + plan.operation);
    auto versions = ((*bridge_).*(status->second))(token, row.entity_id);
    if (!versions) return std::unexpected(versions.error());
    // Newest first: the bridge lists an object's versions in the order it took them.
    for (auto it = versions->rbegin(); it != versions->rend(); ++it)
      if (!it->Request.empty()) candidates.push_back(it->Request);
  }
  for (const std::string& request : candidates) {
    // The bridge's ids are its own; the object's rows are the ones to compare with.
    auto held = pool_.Exec(
        "SELECT 1 FROM integration.results WHERE bridge_message_id = $1 AND entity = $2 AND entity_id = $3 LIMIT 1",
        db::Args(request, row.entity, row.entity_id));
    if (!held) return std::unexpected(held.error());
    if (held->Empty()) return std::optional<std::string>(request);
  }
  return std::optional<std::string>();
}

// Closes the claim: stores the message, the answer, the bridge id and the state in one update, and
// clears the lease. Both texts are built first, so a failure there leaves the row as it was.
base::Result<Sent> Sender::Finish(const Claimed& row, Sent sent, const nlohmann::json& message) {
  const ErrRespMessage answer = sent.state == kSendError ? ErrRespMessage::SendError(sent.error) : ErrRespMessage{};
  auto text = MessageJson(message);
  if (!text) return std::unexpected(text.error());
  auto answer_text = record::Marshal(answer);
  if (!answer_text) return std::unexpected(answer_text.error());
  // The row is written only while this claim holds it: attempts is the claim's fence.
  auto done = pool_.Exec(
      "UPDATE integration.results SET request_message = $2::jsonb, response_message = $3::jsonb,"
      " bridge_message_id = $4, obj_state = $5, claimed_until = NULL WHERE id = $1 AND attempts = $6",
      db::Args(row.id, *text, *answer_text, sent.bridge_message_id, sent.state, row.attempts));
  if (!done) return std::unexpected(done.error());
  // If the lease ran out during claim 2 and another worker took the row, attempts is now 3. This
  // update then matches nothing, and the outcome of the later claim stands.
  if (done->Affected() == 0)
    return base::Fail(base::Code::kConflict, fmt::format("integration message {}: claimed by another sender", row.id));
  if (sent.state == kSendError) logger::Printf("integration message {}: {}", row.id, sent.error);
  return sent;
}

// Takes a claimed row to its outcome. A bad plan, a missing token or a refused call is stored as a
// send error and returned as a Sent; a failed Result means that the outcome was not recorded.
base::Result<Sent> Sender::Process(const Claimed& row) {
  Sent sent{.row = row.id, .state = kSendError};
  auto plan = SendPlan::FromJson(row.plan);
  if (!plan) {
    sent.error = plan.error().Text();
    return Finish(row, sent, row.message);
  }
  // With a limit of 3, claims 1 to 3 may send, and claim 4 closes the row without calling the
  // bridge. This ends the retries of a row whose claims never reach Finish.
  if (row.attempts > options_.attempts) {
    sent.error = fmt::format("sending stopped after {} attempts", options_.attempts);
    return Finish(row, sent, row.message);
  }
  // The row keeps only the organisation's id, so the token is read afresh for each attempt.
  auto token = tokens_(plan->organization_id, plan->organization_id);
  if (!token || token->empty()) {
    sent.error = token ? std::string("the organisation has no bridge token") : token.error().Text();
    return Finish(row, sent, row.message);
  }
  // A first attempt has nothing to look for. A later one means that an earlier claim ended without
  // a stored outcome, possibly after the bridge had accepted the message, and sending blindly
  // could deliver it twice.
  if (row.attempts > 1) {
    auto adopted = Reconcile(row, *plan, *token);
    if (!adopted) {
      // Whether the bridge took the message is unknown: the row waits for the next claim.
      auto released = pool_.Exec("UPDATE integration.results SET claimed_until = NULL WHERE id = $1 AND attempts = $2",
                                 db::Args(row.id, row.attempts));
      if (!released) logger::Printf("integration message {}: {}", row.id, released.error().Text());
      return std::unexpected(adopted.error());
    }
    // The message is already with the bridge, so its id is recorded and neither the files nor the
    // message go out again.
    if (*adopted) {
      sent.state = kWaiting;
      sent.bridge_message_id = **adopted;
      sent.adopted = true;
      return Finish(row, sent, row.message);
    }
  }
  // Works on a copy, because the bridge's file ids exist only after the uploads. Without platform,
  // files starts as an empty array, replacing whatever the message held there.
  nlohmann::json message = row.message;
  if (!plan->platform) message["files"] = nlohmann::json::array();
  std::map<std::uint64_t, nlohmann::json> entries;  // the platform's, by stored file
  for (const FileToSend& f : plan->files) {
    // A file listed twice on the platform is uploaded once.
    if (plan->platform && entries.contains(f.id)) continue;
    auto id = bridge_->Upload(*token, f);
    if (!id) {
      sent.error = id.error().Text();
      return Finish(row, sent, message);
    }
    if (plan->platform) {
      entries.emplace(f.id, nlohmann::json{{"LocalId", *id}, {"Name", f.name}, {"CreatedAt", f.created_at}});
      continue;
    }
    nlohmann::json meta = nlohmann::json::parse(f.meta.empty() ? "{}" : f.meta, nullptr, false);
    // Unreadable metadata becomes an empty object, so it doesn't stop the message.
    if (meta.is_discarded()) meta = nlohmann::json::object();
    message["files"].push_back({{"id", *id}, {"name", f.name}, {"meta", meta}});
  }
  // Members go in after the files and before the lists: a member replaces a message key of the
  // same name, and a list path may lead into a member.
  for (const auto& [key, value] : plan->members.items()) message[key] = value;
  for (const FileList& l : plan->lists) {
    nlohmann::json* at = &message;
    // Walks down the path, creating missing levels and replacing a value that isn't an object. For
    // the path a, b and ids 7, 7, the message gets a.b with the entry of file 7 twice, from one
    // upload.
    for (const std::string& member : l.path) {
      if (!at->is_object()) *at = nlohmann::json::object();
      at = &(*at)[member];
    }
    *at = nlohmann::json::array();
    for (std::uint64_t id : l.ids) {
      auto entry = entries.find(id);
      if (entry == entries.end()) {
        sent.error = fmt::format("send plan: file {} of a list is not sent", id);
        return Finish(row, sent, message);
      }
      at->push_back(entry->second);
    }
  }
  auto id = bridge_->Send(plan->operation, *token, message);
  if (!id) {
    sent.error = id.error().Text();
    return Finish(row, sent, message);
  }
  sent.state = kWaiting;
  sent.bridge_message_id = *id;
  return Finish(row, sent, message);
}

// Does nothing while workers exist; after Stop it can start a new set.
void Sender::Start() {
  if (!workers_.empty()) return;
  for (std::size_t i = 0; i < options_.workers; ++i) workers_.emplace_back([this](std::stop_token stop) { Run(stop); });
}

// All workers are asked to stop before the first is joined, so they wind down together. Clearing
// the vector joins them, and a worker in the middle of a row finishes it first.
void Sender::Stop() {
  for (auto& w : workers_) w.request_stop();
  cv_.notify_all();
  workers_.clear();
}

void Sender::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mu_);
      // Read before the table is searched. A Submit that lands during the search changes the
      // counter, so the wait below ends at once instead of leaving the row for a full idle period.
      seen = submitted_;
    }
    auto sent = SendNext();
    // After a row, looks for the next without waiting, so a backlog is drained in one go.
    if (sent && *sent) continue;
    if (!sent) logger::Printf("integration sender: {}", sent.error().Text());
    std::unique_lock lock(mu_);
    // Ends on a new submission, a stop request or the idle timeout. The timeout is what finds rows
    // whose lease has expired, since nothing signals those, and it also spaces out retries after
    // an error.
    cv_.wait_for(lock, stop, options_.idle, [&] { return submitted_ != seen; });
  }
}

}  // namespace components::integration
