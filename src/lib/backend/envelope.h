// The outside back end's envelope: one POST of {"v": "2.0", "id", "m", "p"} to the address of
// "php-balancer", with the virtual host of the family of methods, and a JSON reply. The plan
// family sends "application/json" with "Derived-From" and answers under "r"; the procedure
// family sends "application/x-www-form-urlencoded" (the body is JSON all the same) and answers
// under "Result"."Result". Either may answer "error": {"code", "message"}, which is an error
// here, as are a status other than 2xx, an empty or non-JSON body and an answer over the cap.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "lib/backend/http.h"
#include "lib/discovery/discovery.h"
#include "platform/base/error.h"

namespace lib::backend {

enum class Family { kPlan, kProcedure };

// The defaults of the settings "backend-connect-timeout", "backend-timeout" (milliseconds)
// and "backend-answer-limit" (bytes).
inline HttpOptions DefaultHttpOptions() {
  return {.connect_timeout = std::chrono::milliseconds(5000),
          .timeout = std::chrono::milliseconds(30000),
          .answer_limit = 16u << 20};
}

// The back end's error codes the clients act on; others are unavailable.
inline constexpr int kBackendNotFound = 404;
inline constexpr int kBackendForbidden = 403;
inline constexpr int kBackendInvalid = 400;
inline constexpr int kBackendConflict = 409;  // a move the record's state does not allow

class Transport {
 public:
  // host: the virtual host sent in "Host" (the settings "gpz-backend-host" and
  // "procedure-backend-host"); empty keeps the address's own.
  Transport(const discovery::Locator& locator, Family family, std::string host,
            HttpOptions http = DefaultHttpOptions());

  // Sends the method with the parameters (JSON text) and gives the whole decoded reply.
  base::Result<nlohmann::json> Send(std::string_view method, std::string_view params) const;
  // Send, then the data: "r" of the plan family, "Result"."Result" of the procedure family;
  // null when the reply has none.
  base::Result<nlohmann::json> Call(std::string_view method, std::string_view params) const;

  Family family() const { return family_; }

 private:
  const discovery::Locator& locator_;
  Family family_;
  std::string host_;
  std::shared_ptr<const HttpClient> http_;
};

// The member under the key, failing an exact match one equal but for letter case; null when
// absent or when the value is not an object.
const nlohmann::json* FindKey(const nlohmann::json& object, std::string_view key);
// The reply's "error" as an error: code 404 "NOT_FOUND", 403 "FORBIDDEN", 400 invalid and 409 a
// conflict with the message, other codes unavailable; none when the reply has no error or a
// null one.
base::Result<> ReplyError(const nlohmann::json& reply);
// The data of a reply of the family (see Transport::Call).
nlohmann::json ReplyData(const nlohmann::json& reply, Family family);

}  // namespace lib::backend
