// The typed client of the document builder, and the client that asks the outside back end
// to render the deals report as a document.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/procedure/documents/documents.h"
#include "lib/auth/user.h"
#include "lib/discovery/discovery.h"
#include "lib/rpc/client.h"
#include "services/docx/api.h"

namespace services::docx {

inline constexpr std::string_view kReportMethod = "Docx\\Docx.generateI4DocxReport";
inline constexpr std::string_view kNoDocument = "docx: the back end answered no document";

// The outside back end's report rendering.
class PHPClient {
 public:
  struct Options {
    std::chrono::milliseconds connect_timeout{3000};
    std::chrono::milliseconds timeout{30000};
    std::size_t max_answer = std::size_t{64} << 20;
  };
  // host: the setting "docx-backend-host", sent as the request's Host.
  PHPClient(const lib::discovery::Locator& locator, std::string host, Options options);

  // The document the back end renders from the report ("h", "r", "g", "d", "e" of the deals
  // report). An "error" or "e" member fails with its message; so does a reply without either
  // that is no document, or a document cut short.
  base::Result<std::string> GenerateI4Report(const nlohmann::json& report) const;

 private:
  const lib::discovery::Locator* locator_;
  std::string host_;
  Options options_;
};

class Client {
 public:
  Client(std::shared_ptr<const lib::rpc::client::Client> rpc, std::shared_ptr<const PHPClient> php)
      : rpc_(std::move(rpc)), php_(std::move(php)) {}

  // The template's messages; none when it is usable.
  base::Result<std::vector<std::string>> TestTemplate(const std::string& fid, const lib::auth::User& user) const;
  base::Result<request::RenderResult> RenderDocx(const std::string& fid,
                                                 const components::procedure::documents::DocContainer& src,
                                                 std::uint64_t session_id, std::uint64_t commission_id,
                                                 const lib::auth::User& user) const;
  base::Result<std::string> PHPWordGenerateI4Report(const nlohmann::json& report) const;

 private:
  lib::rpc::client::Stub<api::Api> rpc_;
  std::shared_ptr<const PHPClient> php_;
};

}  // namespace services::docx
