// The document builder service "docx-builder": renders a DOCX template fetched from the
// storage server with the data of one document, or only checks that a template compiles.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/procedure/entity.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/tmpl/value.h"
#include "services/docx/api.h"
#include "services/docx/builder.h"
#include "services/docx/getters.h"
#include "services/docx/request.h"

namespace services::docx {

inline constexpr std::string_view kNoDocumentClient = "docx: no document client for ";

// Where templates come from: links to this server only, below "/protected/" or "/public/".
struct FetchSettings {
  std::string storage_server;  // host[:port] of the front web server
  std::string scheme = "https";
  std::string ca_file;  // empty: the system's certificates
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds timeout{8000};
  std::size_t max_template = std::size_t{16} << 20;
};

// What a render reads from other services. An unset reader: a missing commission or
// session fails the call, a missing work group renders with an empty one.
struct Sources {
  std::function<base::Result<lib::procedure::ApprovalEntity>(std::string_view entity, std::uint64_t id,
                                                             const lib::auth::User& user)>
      document;
  // Whether the document-client map knows the kind.
  std::function<bool(std::string_view entity)> knows;
  // {"Commission", "Members"}.
  std::function<base::Result<tmpl::Map>(std::uint64_t commission, const lib::auth::User& user)> commission;
  // "Session", "Decisions", "Totals", "ProtocolDecisions".
  std::function<base::Result<tmpl::Map>(std::uint64_t session, const lib::auth::User& user)> session;
  std::function<base::Result<tmpl::Value>(std::string_view entity, std::uint64_t id)> workgroup;
  // "Proposals" and "Criteria" of a lot.
  std::function<base::Result<tmpl::Map>(const lib::procedure::ApprovalEntity& lot, std::uint64_t lot_id,
                                        const lib::auth::User& user)>
      lot;
};

struct Handles {
  FetchSettings fetch;
  EngineSettings engine;
  Extension extend;  // the process's filters and tags
  std::shared_ptr<const GettersEnv> env;
  Sources sources;
  std::chrono::milliseconds call_limit{10000};
};

// The link as logged: without its query, which signs it.
std::string LinkForLog(std::string_view link);

// Fetches a template from the storage server named by link (no scheme).
base::Result<std::string> FetchTemplate(const FetchSettings& s, std::string_view link);

// Re-keys a document's form values as templates read them: "ph_" + alias, labels as text.
tmpl::Value RekeyedObject(const lib::procedure::ApprovalEntity& e);

class Server {
 public:
  explicit Server(Handles h);

  base::Result<request::RenderResult> RenderDocx(const request::RenderRequest& p) const;
  base::Result<request::TestResult> TestTemplate(const request::RenderRequest& p) const;
  lib::rpc::server::Bindings<api::Api> Methods() const;

  // The context a render sees, built in the documented order.
  base::Result<tmpl::Context> BuildContext(const request::RenderRequest& p,
                                           const std::shared_ptr<Collector>& collector) const;
  // Renders a fetched template (the steps after the fetch).
  base::Result<request::RenderResult> RenderFetched(const request::RenderRequest& p, std::string_view archive) const;

 private:
  Handles h_;
  std::unique_ptr<Engine> engine_;
};

// Registers a Server and serves the listener; returns only when serving ends.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::docx
