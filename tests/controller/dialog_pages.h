// Configurator pages whose dialogs post their fields under salted names, seen by the
// administrator ("admin") and a user without the configurator right ("plain").
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "diverere/app.h"
#include "diverere/render/render.h"
#include "platform/http/http.h"
#include "server/vezede/vezede.h"

namespace controllertest {

// `Suite` is the deriving fixture: each suite keeps its own site and sessions, which belong to its
// own auth service.
template <class Suite>
class DialogPages : public PageSuite {
 protected:
  static void TearDownTestSuite() {
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  // Both sessions, signed in once per suite; false when either sign-in failed.
  static bool SignedInBoth() {
    if (admin_.empty()) admin_ = SignIn("admin");
    if (plain_.empty()) plain_ = SignIn("plain");
    return !admin_.empty() && !plain_.empty();
  }

  http::Response Get(const std::string& target, const std::string& cookies = admin_) const {
    return Serve(*app_, Req("GET", target, {}, cookies));
  }

  // Posts the fields under their salted input names, as the dialog script does.
  http::Response PostSalted(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields,
                            const std::string& cookies = admin_) const {
    std::string body;
    for (const auto& [name, value] : fields) {
      if (!body.empty()) body += '&';
      body += Escape(server::MD5Hex(name + SessionOf(cookies))) + "=" + Escape(value);
    }
    return Serve(*app_, Req("POST", target, body, cookies));
  }

  // The same, answered as JSON.
  nlohmann::json Post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& cookies = admin_) const {
    return Json(PostSalted(target, fields, cookies));
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  static inline std::string admin_, plain_;
  std::unique_ptr<diverere::App> app_;
};

}  // namespace controllertest
