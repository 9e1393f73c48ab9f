#include "services/docx/client.h"

#include <string>
#include <utility>

#include "platform/logger/log.h"
#include "services/docx/http.h"

namespace services::docx {

PHPClient::PHPClient(const lib::discovery::Locator& locator, std::string host, Options options)
    : locator_(&locator), host_(std::move(host)), options_(options) {}

base::Result<std::string> PHPClient::GenerateI4Report(const nlohmann::json& report) const {
  auto addrs = locator_->Lookup("php-balancer");
  if (!addrs) return std::unexpected(addrs.error());
  if (addrs->empty()) return base::Fail(base::Code::kUnavailable, "docx: no address for php-balancer");
  const nlohmann::json envelope = {{"v", "2.0"}, {"id", "\uFFFD"}, {"m", kReportMethod}, {"p", {{"Report", report}}}};
  HttpRequest req;
  req.url = addrs->front();
  req.post = true;
  req.body = envelope.dump();
  req.content_type = "application/x-www-form-urlencoded";
  req.host = host_;
  req.connect_timeout = options_.connect_timeout;
  req.timeout = options_.timeout;
  req.max_body = options_.max_answer;
  // A body cut short (time-out, dropped connection) is a transport failure here, never a document.
  auto got = Exchange(req);
  if (!got) return std::unexpected(got.error());
  for (const auto& t : got->content_types) {
    if (t == "application/octet-stream") return std::move(got->body);
  }
  const nlohmann::json reply = nlohmann::json::parse(got->body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    return base::Fail(base::Code::kUnavailable, "docx: the back end's reply is not JSON");
  }
  for (const char* key : {"error", "e"}) {
    auto it = reply.find(key);
    if (it == reply.end() || it->is_null()) continue;
    std::string message;
    if (it->is_object() && it->contains("message") && (*it)["message"].is_string())
      message = (*it)["message"].get<std::string>();
    return base::Fail(base::Code::kUnavailable, message.empty() ? std::string(kNoDocument) : message);
  }
  return base::Fail(base::Code::kUnavailable, std::string(kNoDocument));
}

base::Result<std::vector<std::string>> Client::TestTemplate(const std::string& fid, const lib::auth::User& user) const {
  request::RenderRequest p;
  p.FileId = fid;
  p.User = user;
  auto got = rpc_.Call<api::TestTemplate>(p);
  if (!got) return std::unexpected(got.error());
  return std::move(got->Errors);
}

base::Result<request::RenderResult> Client::RenderDocx(const std::string& fid,
                                                       const components::procedure::documents::DocContainer& src,
                                                       std::uint64_t session_id, std::uint64_t commission_id,
                                                       const lib::auth::User& user) const {
  request::RenderRequest p;
  p.Context = "{}";
  p.FileId = fid;
  p.User = user;
  p.SessionId = session_id;
  p.CommissionId = commission_id;
  p.Entity = src.Entity;
  p.EntityId = src.EntityID;
  p.SrcCont = src;
  return rpc_.Call<api::RenderDocx>(p);
}

base::Result<std::string> Client::PHPWordGenerateI4Report(const nlohmann::json& report) const {
  if (!php_) return base::Fail(base::Code::kUnavailable, "docx: no back-end client");
  return php_->GenerateI4Report(report);
}

}  // namespace services::docx
