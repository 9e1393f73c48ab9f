/*
 * Registers one route that looks up rows of a user classifier for the signed-in user's
 * organisation. The handler unscrambles the ids of the path, passes them with the posted or
 * queried text to the classifier service, and answers the rows as label and value pairs. A failure
 * is answered as an object with an error text.
 */
#include "controller/classifiers/options/options.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "controller/classifiers/classifiers.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/record/record.h"

namespace controller::classifiers::options {

namespace {

using diverere::Methods;

struct Option {
  std::string Label;
  std::string Value;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Option;
    return record::Describe(TOLM_FIELD(Label).Json("label"), TOLM_FIELD(Value).Json("value"));
  }
};

struct Failure {
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Failure;
    return record::Describe(TOLM_FIELD(Error).Json("error"));
  }
};

}  // namespace

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  // The client and the unscrambler are copied into the closure, so the handler does not depend on
  // the deps reference after Routes returns.
  auto search = [client = deps.clients.users_classifiers, ids = deps.ids](diverere::Context& c,
                                                                          const lib::auth::User& user) {
    if (!client) return middleware::render::JSON(c, Failure{.Error = "no classifier service"});
    // Ids that do not unscramble are 0: the service refuses a missing classifier, and version
    // 0 searches the newest rows.
    const std::uint64_t classifier = ids.DecryptURLUint(c.Request.Param("ClassifierID")).value_or(0);
    const std::uint64_t version = ids.DecryptURLUint(c.Request.Param("VersionID")).value_or(0);
    // A "v" that is no number becomes 0 instead of failing the search. The organisation comes from
    // the signed-in user and not from the request.
    auto found =
        client->GetXHROption(classifier, version, ReadId(c.Request.Get("v")), c.Request.Get("q"), user.OrganizationID);
    if (!found)
      return middleware::render::JSON(c, Failure{.Error = middleware::render::Public(c, found.error()).Text()});
    // Nothing found answers null, as the field's script expects.
    std::optional<std::vector<Option>> out;
    // The list is created at the first row, so it is either absent or has at least one entry.
    for (auto& o : *found) {
      if (!out) out.emplace();
      out->push_back(Option{.Label = std::move(o.Label), .Value = std::move(o.Value)});
    }
    middleware::render::JSON(c, out);
  };
  return {middleware::authentication::JSON(Methods::kForm, "/classifiers/options/:ClassifierID/:VersionID/", "",
                                           std::move(search))};
}

}  // namespace controller::classifiers::options
