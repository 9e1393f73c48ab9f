// The dispatch record of "/xhr/": the envelope a page script posts as "d" ({"m": service and
// method joined by ".", "p": the method's parameters}), the signed-in user and the browser
// clients by service name. Run hands the call to the named client.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "diverere/context.h"
#include "lib/auth/user.h"
#include "platform/base/error.h"

namespace middleware::xhr {

// Every service name "m" may start with. A name here without a client in the map is not
// available yet; any other name is unknown.
inline constexpr std::array<std::string_view, 7> kServices = {
    "personal-tasks", "personal-settings", "front-registry", "commission", "references", "calendar", "approvalObject",
};

// The decoded envelope.
struct RequestService {
  std::string Method;         // "m"
  std::string Raw;            // the whole text of "d"
  std::string RequestParams;  // "p" exactly as posted; empty when absent
};

struct XhrMiddlware;

// A service's browser entry: the methods page scripts may call and their results. Failures
// of the service travel inside the result.
class XhrClients {
 public:
  virtual ~XhrClients() = default;
  // Whether page scripts may call the method. Run refuses any other name before anything is
  // called or logged, so a posted name never reaches a client's own "method not found" path.
  virtual bool Dispatches(std::string_view method) const = 0;
  // The result of a method the client dispatches.
  virtual nlohmann::json Request(const XhrMiddlware& call, std::string_view method) const = 0;
};

using ClientMap = std::map<std::string, std::shared_ptr<const XhrClients>, std::less<>>;

// One call.
struct XhrMiddlware {
  // Always the session's user: nothing the browser posts names the caller.
  const lib::auth::User& User;
  RequestService RequestData;
  std::shared_ptr<const ClientMap> Clients;
  // The request, for methods that need it; null outside a request.
  diverere::Context* Context = nullptr;

  // The method's result. "m" without a dot, naming an unknown service or a method its
  // client does not dispatch, is kNotFound; a service whose client is not built yet is
  // kUnavailable. The texts are for the log: they name no method a browser made up.
  base::Result<nlohmann::json> Run() const;
};

// The record of the user's call; the error is the decoder's text when "d" is not a JSON
// object of the envelope's shape (an empty "d" included).
base::Result<XhrMiddlware> New(const lib::auth::User& user, std::string d);

}  // namespace middleware::xhr
