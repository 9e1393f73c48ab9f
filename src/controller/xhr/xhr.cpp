#include "controller/xhr/xhr.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/registry/massactions/massactions.h"
#include "lib/vezede/form.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/base/error.h"
#include "platform/logger/log.h"
#include "services/approval_object/client.h"
#include "services/calendar/client.h"
#include "services/commission/client.h"
#include "services/front_registry/browser.h"
#include "services/personal_settings/client.h"
#include "services/personal_tasks/client.h"
#include "services/references/client.h"

namespace controller::xhr {

namespace {

using middleware::xhr::XhrMiddlware;

// A browser method: its name and the message the browser gets when the service fails it.
struct BrowserMethod {
  std::string_view name;
  std::string_view failed;
};

// The browser methods of one service. A failure the service reports as the member "Error"
// of its result goes to the log, and the browser gets the method's message in its place;
// the rest of the result stays as the page scripts read it.
class BrowserClient : public middleware::xhr::XhrClients {
 public:
  BrowserClient(std::string_view service, std::vector<BrowserMethod> methods)
      : service_(service), methods_(std::move(methods)) {}

  bool Dispatches(std::string_view method) const final { return Find(method) != nullptr || answers_any_; }

  nlohmann::json Request(const XhrMiddlware& call, std::string_view method) const final {
    const BrowserMethod* known = Find(method);
    if (known == nullptr) return Unknown(call, method);
    auto result = Reach(call, known->name);
    if (!result) {
      // Refusals decided here (a right the user lacks) carry their message already.
      if (result.error().code() == base::Code::kForbidden) return {{"Error", kForbidden}};
      logger::Printf("xhr: {}.{} for user {}: {}", service_, known->name, call.User.UserID, result.error().Text());
      return {{"Error", known->failed}};
    }
    if (result->is_object()) {
      if (auto error = result->find("Error");
          error != result->end() && error->is_string() && !error->get_ref<const std::string&>().empty()) {
        logger::Printf("xhr: {}.{} for user {}: {}", service_, known->name, call.User.UserID,
                       error->get_ref<const std::string&>());
        *error = known->failed;
      }
    }
    return std::move(*result);
  }

 protected:
  // The service's answer to a method of the table.
  virtual base::Result<nlohmann::json> Reach(const XhrMiddlware& call, std::string_view method) const = 0;
  // The answer to a name outside the table, when the service answers every name.
  virtual nlohmann::json Unknown(const XhrMiddlware&, std::string_view) const { return nlohmann::json::object(); }
  // The service answers names outside the table itself (Unknown) rather than the envelope.
  void AnswerAny() { answers_any_ = true; }

 private:
  const BrowserMethod* Find(std::string_view method) const {
    for (const auto& m : methods_)
      if (m.name == method) return &m;
    return nullptr;
  }

  std::string_view service_;
  std::vector<BrowserMethod> methods_;
  bool answers_any_ = false;
};

// "calendar": the toggle of a day, allowed to holders of the calendar right.
class CalendarClient final : public BrowserClient {
 public:
  CalendarClient(std::shared_ptr<const services::calendar::Client> client, lib::auth::AccessCheckerFunc checker)
      : BrowserClient("calendar", {{"ToggleHoliday", kToggleHolidayFailed}}),
        client_(std::move(client)),
        checker_(checker) {}

 private:
  base::Result<nlohmann::json> Reach(const XhrMiddlware& call, std::string_view method) const override {
    if (!call.User.HasAccess(checker_, services::calendar::kToggleRight))
      return base::Fail(base::Code::kForbidden, "no calendar right");
    return client_->Browser(method, true, call.RequestData.RequestParams);
  }

  std::shared_ptr<const services::calendar::Client> client_;
  lib::auth::AccessCheckerFunc checker_;
};

// "approvalObject": the route-start form.
class ApprovalObjectClient final : public BrowserClient {
 public:
  explicit ApprovalObjectClient(std::shared_ptr<const services::approval_object::Client> client)
      : BrowserClient("approvalObject", {{"RouteInitForm", kRouteInitFormFailed}}), client_(std::move(client)) {}

 private:
  base::Result<nlohmann::json> Reach(const XhrMiddlware& call, std::string_view method) const override {
    return client_->Request(call.User, method, call.RequestData.RequestParams);
  }

  std::shared_ptr<const services::approval_object::Client> client_;
};

// "personal-settings": the user's colour flags on registry rows.
class PersonalSettingsClient final : public BrowserClient {
 public:
  explicit PersonalSettingsClient(std::shared_ptr<const services::personal_settings::Client> client)
      : BrowserClient("personal-settings", {{"SetFlag", kSetFlagFailed}, {"GetFlag", kGetFlagFailed}}),
        client_(std::move(client)) {
    AnswerAny();
  }

 private:
  base::Result<nlohmann::json> Reach(const XhrMiddlware& call, std::string_view method) const override {
    return client_->Request(call.User, method, call.RequestData.RequestParams);
  }
  // Another name, "GetFlags" of the client's own calls too, is logged and answered with {}.
  nlohmann::json Unknown(const XhrMiddlware& call, std::string_view method) const override {
    return client_->Request(call.User, method, call.RequestData.RequestParams);
  }

  std::shared_ptr<const services::personal_settings::Client> client_;
};

// "commission": the agenda of the session page and the member lists. The client answers
// every name itself: an unknown one with its "Method not found" record.
class CommissionClient final : public middleware::xhr::XhrClients {
 public:
  explicit CommissionClient(std::shared_ptr<const services::commission::Client> client) : client_(std::move(client)) {}
  bool Dispatches(std::string_view) const override { return true; }
  nlohmann::json Request(const XhrMiddlware& call, std::string_view method) const override {
    return client_->Request(call.User, method, call.RequestData.RequestParams);
  }

 private:
  std::shared_ptr<const services::commission::Client> client_;
};

// "references": the documents linked to one the user may read. The asking document is read
// first through its own document client as the signed-in user; the client answers every name
// itself (an unknown one with an empty object).
class ReferencesClient final : public middleware::xhr::XhrClients {
 public:
  ReferencesClient(std::shared_ptr<const services::references::Client> client,
                   std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> documents)
      : client_(std::move(client)), documents_(std::move(documents)) {}
  bool Dispatches(std::string_view) const override { return true; }
  nlohmann::json Request(const XhrMiddlware& call, std::string_view method) const override {
    return client_->Request(
        call.User, method, call.RequestData.RequestParams,
        [this](std::string_view kind, std::uint64_t id, const lib::auth::User& user) -> base::Result<> {
          // The service's kinds by the names of the document clients.
          const std::string entity = kind == "procedure.lot" ? "procedure_lot" : std::string(kind);
          auto it = documents_.find(entity);
          if (it == documents_.end() || !it->second)
            return base::Fail(base::Code::kUnavailable, "no document client for " + entity);
          auto read = it->second->GetObject(id, user.UserID);
          if (!read) return std::unexpected(read.error());
          return {};
        });
  }

 private:
  std::shared_ptr<const services::references::Client> client_;
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> documents_;
};

// "personal-tasks": the user's desk, alerts and task feeds. The client answers every name
// itself: an unknown one with an empty object.
class PersonalTasksClient final : public middleware::xhr::XhrClients {
 public:
  PersonalTasksClient(std::shared_ptr<const services::personal_tasks::Client> client,
                      std::shared_ptr<const components::personal_tasks::tasks2::Engine> tasks)
      : client_(std::move(client)), tasks_(std::move(tasks)) {}
  bool Dispatches(std::string_view) const override { return true; }
  nlohmann::json Request(const XhrMiddlware& call, std::string_view method) const override {
    return client_->Request(call.User, method, call.RequestData.RequestParams, tasks_.get());
  }

 private:
  std::shared_ptr<const services::personal_tasks::Client> client_;
  std::shared_ptr<const components::personal_tasks::tasks2::Engine> tasks_;
};

// "front-registry": the registries' mass actions. The entry answers every name itself (an
// unknown one with an empty object). Of the failures an action reports, the browser reads the
// unknown action and the refused count as they are; anything else goes to the log.
class FrontRegistryClient final : public middleware::xhr::XhrClients {
 public:
  FrontRegistryClient(std::shared_ptr<const services::approval_object::Client> approval,
                      lib::crypto::url::Scrambler ids, lib::vezede::Binder binder, std::size_t limit)
      : routes_(approval ? std::make_shared<const services::front_registry::ApprovalRoutes>(std::move(approval))
                         : nullptr),
        ids_(std::move(ids)),
        binder_(std::move(binder)),
        limit_(limit) {}
  bool Dispatches(std::string_view) const override { return true; }
  nlohmann::json Request(const XhrMiddlware& call, std::string_view method) const override {
    namespace ma = lib::registry::massactions;
    const ma::Env env{.user = call.User, .routes = routes_.get(), .ids = ids_, .binder = binder_, .limit = limit_};
    auto result = services::front_registry::Request(env, method, call.RequestData.RequestParams);
    if (auto error = result.find("Error"); error != result.end() && error->is_string()) {
      const auto& text = error->get_ref<const std::string&>();
      if (!text.empty() && text != ma::kActionNotFound && text != ma::TooMany(limit_)) {
        logger::Printf("xhr: front-registry.{} for user {}: {}", method, call.User.UserID, text);
        *error = kMassActionFailed;
      }
    }
    return result;
  }

 private:
  std::shared_ptr<const services::front_registry::ApprovalRoutes> routes_;
  lib::crypto::url::Scrambler ids_;
  lib::vezede::Binder binder_;
  std::size_t limit_;
};

struct Dispatcher {
  std::shared_ptr<const middleware::xhr::ClientMap> clients;
  std::size_t body_limit;
};

void Answer(diverere::Context& c, Resp resp, int status = 200) {
  c.WriteHeader(status);
  middleware::render::JSON(c, resp);
}

// A refused call: a plain message to the browser, the detail to the log. A name the
// browser made up is neither answered back nor logged.
void Refuse(diverere::Context& c, const lib::auth::User& user, const base::Error& e) {
  switch (e.code()) {
    case base::Code::kNotFound:
      return Answer(c, {.Error = std::string(kUnknownMethod)});
    case base::Code::kInvalid:
      logger::Printf("xhr: user {}: {}", user.UserID, e.Text());
      return Answer(c, {.Error = std::string(kBadRequest)});
    case base::Code::kUnavailable:
      logger::Printf("xhr: user {}: {}", user.UserID, e.Text());
      return Answer(c, {.Error = std::string(kUnavailable)});
    default:
      logger::Printf("xhr: user {}: {}", user.UserID, e.Text());
      return Answer(c, {.Error = std::string(kFailed)});
  }
}

void Call(diverere::Context& c, const lib::auth::User& user, const Dispatcher& d) {
  if (c.Request.HTTP.body.size() > d.body_limit) return Answer(c, {.Error = std::string(kTooLarge)}, 413);
  auto form = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!form) return Refuse(c, user, base::Error(base::Code::kInvalid, "form: " + form.error().Text()));
  auto call = middleware::xhr::New(user, form->BodyFirst("d"));
  if (!call) return Refuse(c, user, base::Error(base::Code::kInvalid, "envelope: " + call.error().Text()));
  call->Clients = d.clients;
  call->Context = &c;
  auto result = call->Run();
  if (!result) return Refuse(c, user, result.error());
  Answer(c, {.Result = std::move(*result)});
}

}  // namespace

middleware::xhr::ClientMap Clients(const middleware::deps::Deps& deps, std::size_t mass_action_limit) {
  middleware::xhr::ClientMap clients;
  if (deps.clients.calendar)
    clients.emplace("calendar", std::make_shared<const CalendarClient>(deps.clients.calendar, deps.rights));
  if (deps.clients.approval_object)
    clients.emplace("approvalObject", std::make_shared<const ApprovalObjectClient>(deps.clients.approval_object));
  if (deps.clients.commission)
    clients.emplace("commission", std::make_shared<const CommissionClient>(deps.clients.commission));
  if (deps.clients.personal_settings)
    clients.emplace("personal-settings",
                    std::make_shared<const PersonalSettingsClient>(deps.clients.personal_settings));
  if (deps.clients.personal_tasks)
    clients.emplace("personal-tasks",
                    std::make_shared<const PersonalTasksClient>(deps.clients.personal_tasks, deps.tasks));
  if (deps.clients.front_registry)
    clients.emplace("front-registry", std::make_shared<const FrontRegistryClient>(
                                          deps.clients.approval_object, deps.ids, deps.binder, mass_action_limit));
  if (deps.clients.refs)
    clients.emplace("references",
                    std::make_shared<const ReferencesClient>(deps.clients.refs, deps.clients.document_entity_clients));
  return clients;
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, std::size_t mass_action_limit) {
  auto d = std::make_shared<const Dispatcher>(Dispatcher{
      std::make_shared<const middleware::xhr::ClientMap>(Clients(deps, mass_action_limit)), deps.settings.body_limit});
  return {
      middleware::authentication::JSON(diverere::Methods::kPost, std::string(kPath), "",
                                       [d](diverere::Context& c, const lib::auth::User& user) { Call(c, user, *d); })};
}

}  // namespace controller::xhr
