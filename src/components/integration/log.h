// The integration message log: one row of integration.results per message sent (or to be
// sent) through the bridge to the portal or the trading platform, what the bridge gave it and
// what the outside system last answered. The pages read an object's newest row; the sender
// and the status polls write the rows.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge_messages/response/readable_states.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/json.h"
#include "platform/record/record.h"

namespace components::integration {

using bridge_messages::response::ObjectStatus;

// Foreign systems.
inline constexpr std::uint64_t kEIS = 1;
inline constexpr std::uint64_t kSBAST = 2;

// Message states the log itself writes.
inline constexpr ObjectStatus kWaiting = 1;
inline constexpr ObjectStatus kPublished = 5;
inline constexpr ObjectStatus kSendError = 999;

// The stored answer: the bridge's answer version, stored and read back unchanged.
struct ErrRespMessage {
  std::uint64_t Number = 0;
  std::string Request;
  ObjectStatus Status = 0;
  std::string Url;
  std::vector<std::string> Violations;

  // An answer that carries a sending error: its text is the only violation.
  static ErrRespMessage SendError(std::string text) {
    ErrRespMessage out;
    out.Violations.push_back(std::move(text));
    return out;
  }

  // The response_message column: JSON text decodes into the record, the JSON null leaves it
  // unchanged, the database null fails.
  base::Result<> Scan(std::optional<std::string_view> value);

  template <class = void>
  static constexpr auto Fields() {
    using Self = ErrRespMessage;
    return record::Describe(TOLM_FIELD(Number).Json("number").OmitEmpty(), TOLM_FIELD(Request).Json("request"),
                            TOLM_FIELD(Status).Json("status"), TOLM_FIELD(Url).Json("url").OmitEmpty(),
                            TOLM_FIELD(Violations).Json("violations").OmitEmpty());
  }
};
TOLM_RECORD_JSON(ErrRespMessage);

inline constexpr std::string_view kIncompatibleAnswer = "Incompatible type for ErrRespMessage";

// One row as the pages read it.
struct PlanIntegrationMessage {
  std::uint64_t ID = 0;
  std::string Object;
  std::uint64_t ObjectID = 0;
  lib::sql::Date SentAt;
  std::optional<lib::sql::Date> ResponseAt;
  ObjectStatus MessageState = 0;
  ErrRespMessage ResponseMessage;
  std::string MessageId;
  std::uint64_t ForeignSystem = 0;
  std::uint64_t Version = 0;

  // The row's label on the integration pages.
  std::string ReadableType() const;
};

// The log on one database pool; safe for concurrent use.
class Log {
 public:
  explicit Log(db::Pool pool) : pool_(std::move(pool)) {}

  // The newest row of the object in that system; none: "sql: no rows in result set".
  base::Result<PlanIntegrationMessage> GetIntegrationMessage(std::uint64_t object_id, std::string_view entity,
                                                             std::uint64_t foreign_system) const;
  // The newest row of every non-zero version, ascending id.
  base::Result<std::vector<PlanIntegrationMessage>> GetVersionedIntegrationMessages(std::uint64_t object_id,
                                                                                    std::string_view entity,
                                                                                    std::uint64_t foreign_system) const;
  // The new row's id.
  base::Result<std::uint64_t> AddIntegrationMessage(std::string_view entity, std::uint64_t object_id,
                                                    const nlohmann::json& message, ObjectStatus state,
                                                    const ErrRespMessage& answer, std::string_view bridge_message_id,
                                                    std::uint64_t foreign_system) const;
  // Numbered by the version rule, under a transaction lock on the object and system.
  base::Result<> AddVersionedIntegrationMessage(std::string_view entity, std::uint64_t object_id,
                                                const nlohmann::json& message, ObjectStatus state,
                                                const ErrRespMessage& answer, std::string_view bridge_message_id,
                                                std::uint64_t foreign_system) const;
  base::Result<> UpdateIntegrationMessage(std::uint64_t id, const nlohmann::json& message, const ErrRespMessage& answer,
                                          std::string_view bridge_message_id, ObjectStatus state) const;

  const db::Pool& Pool() const { return pool_; }

 private:
  mutable db::Pool pool_;
};

// The JSON text of a message; a number that is not finite fails.
base::Result<std::string> MessageJson(const nlohmann::json& message);

// Takes the transaction lock of one object's versions in that system.
db::Result<db::Rows> LockVersions(db::Conn& conn, std::string_view entity, std::uint64_t object_id,
                                  std::uint64_t foreign_system);
// The version rule: the number the next versioned row of the object gets (inside LockVersions).
base::Result<std::uint64_t> NextVersion(db::Conn& conn, std::string_view entity, std::uint64_t object_id,
                                        std::uint64_t foreign_system);

}  // namespace components::integration
