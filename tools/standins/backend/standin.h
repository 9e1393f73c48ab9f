// The outside back end's stand-in: answers the envelope calls of the plan, procedure, lot and
// proposal clients over the gpz and procedure_1 tables. Every read and write is scoped to the
// acting user's organisation, read from passport.users by the user id (never from the
// request): a record of another organisation reads as missing. "Rights" is the user's entry
// of the record's current rights. Failures answer {"error": {"code", "message"}}, with 404 for
// a missing record, 403 for a missing right and 400 for bad parameters.
//
// Moves: a plan position is moved by "GoGpz.FSM" (the business event alias mapped to the
// transition table's event) and its rights rebuilt; procedures and lots follow kProcedureMoves
// and kLotMoves. Every move fires "document_changed_state" with the moved record as "object".
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "lib/business_events/business_events.h"
#include "lib/crypto/url/url.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/http/http.h"
#include "services/gogpz/client.h"

namespace standins::backend {

// One move of a procedure or a lot: the business event alias, the states it leaves from (an
// empty source is a record without a state) and the state it reaches.
struct Move {
  std::string_view action;
  std::vector<std::string_view> sources;
  std::string_view destination;
};

const std::vector<Move>& ProcedureMoves();
const std::vector<Move>& LotMoves();

struct Handles {
  db::Pool pool;
  lib::crypto::url::Scrambler ids;
  // "GoGpz"; null: positions cannot be moved.
  std::shared_ptr<const services::gogpz::Client> gogpz;
  // "business-events"; none: moves fire nothing.
  std::optional<lib::business_events::Firer> firer;
  // Judges the route conditions of "checkApprovalConditions"; null: none can be judged.
  std::shared_ptr<const components::event_lib::Conditions> conditions;
  std::size_t list_limit = 10'000;  // rows a list answers at most
};

class Standin {
 public:
  explicit Standin(Handles handles) : h_(std::move(handles)) {}

  // One HTTP exchange: the envelope in, the reply of the method's family out, status 200
  // (400 for a body that is no envelope).
  void Serve(http::Response& w, const http::Request& r) const;
  // The reply body for an envelope's method and parameters.
  std::string Answer(std::string_view method, const nlohmann::json& params) const;
  // The method's answer as a value, for the stand-in's own pages.
  base::Result<nlohmann::json> Call(std::string_view method, const nlohmann::json& params) const;

 private:
  base::Result<nlohmann::json> Dispatch(std::string_view method, const nlohmann::json& p) const;

  Handles h_;
};

}  // namespace standins::backend
