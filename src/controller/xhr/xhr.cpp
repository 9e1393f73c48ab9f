#include "controller/xhr/xhr.h"

#include <cstddef>
#include <memory>
#include <utility>

#include "lib/vezede/form.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "services/approval_object/client.h"
#include "services/calendar/client.h"

namespace controller::xhr {

namespace {

// "calendar": the toggle of a day, allowed to holders of the calendar right.
class CalendarClient final : public middleware::xhr::XhrClients {
 public:
  CalendarClient(std::shared_ptr<const services::calendar::Client> client, lib::auth::AccessCheckerFunc checker)
      : client_(std::move(client)), checker_(checker) {}

  nlohmann::json Request(const middleware::xhr::XhrMiddlware& call, std::string_view method) const override {
    return client_->Browser(method, call.User.HasAccess(checker_, services::calendar::kToggleRight),
                            call.RequestData.RequestParams);
  }

 private:
  std::shared_ptr<const services::calendar::Client> client_;
  lib::auth::AccessCheckerFunc checker_;
};

// "approvalObject": the route-start form.
class ApprovalObjectClient final : public middleware::xhr::XhrClients {
 public:
  explicit ApprovalObjectClient(std::shared_ptr<const services::approval_object::Client> client)
      : client_(std::move(client)) {}

  nlohmann::json Request(const middleware::xhr::XhrMiddlware& call, std::string_view method) const override {
    return client_->Request(call.User, method, call.RequestData.RequestParams);
  }

 private:
  std::shared_ptr<const services::approval_object::Client> client_;
};

struct Dispatcher {
  std::shared_ptr<const middleware::xhr::ClientMap> clients;
  std::size_t body_limit;
};

void Answer(diverere::Context& c, Resp resp, int status = 200) {
  c.WriteHeader(status);
  middleware::render::JSON(c, resp);
}

void Call(diverere::Context& c, const lib::auth::User& user, const Dispatcher& d) {
  if (c.Request.HTTP.body.size() > d.body_limit) return Answer(c, {.Error = std::string(kTooLarge)}, 413);
  auto form = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!form) return Answer(c, {.Error = form.error().Text()});
  auto call = middleware::xhr::New(user, form->BodyFirst("d"));
  if (!call) return Answer(c, {.Error = call.error().Text()});
  call->Clients = d.clients;
  call->Context = &c;
  auto result = call->Run();
  if (!result) return Answer(c, {.Error = result.error().Text()});
  Answer(c, {.Result = std::move(*result)});
}

}  // namespace

middleware::xhr::ClientMap Clients(const middleware::deps::Deps& deps) {
  middleware::xhr::ClientMap clients;
  if (deps.clients.calendar)
    clients.emplace("calendar", std::make_shared<const CalendarClient>(deps.clients.calendar, deps.rights));
  if (deps.clients.approval_object)
    clients.emplace("approvalObject", std::make_shared<const ApprovalObjectClient>(deps.clients.approval_object));
  return clients;
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  auto d = std::make_shared<const Dispatcher>(
      Dispatcher{std::make_shared<const middleware::xhr::ClientMap>(Clients(deps)), deps.settings.body_limit});
  return {
      middleware::authentication::JSON(diverere::Methods::kPost, std::string(kPath), "",
                                       [d](diverere::Context& c, const lib::auth::User& user) { Call(c, user, *d); })};
}

}  // namespace controller::xhr
