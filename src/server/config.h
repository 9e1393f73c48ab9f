// The YAML configuration named by CONFIG: the sections start-up reads itself.
// "redis", "redismq" and "postgres" belong to the resource provider.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <string_view>

#include "lib/backend/http.h"
#include "platform/base/error.h"
#include "platform/http/server.h"
#include "services/docx/builder.h"
#include "services/docx/getters.h"

namespace services::currency {
struct CbrOptions;
}
namespace services::integration::bridge {
struct Options;
}

namespace server {

struct Postgres {
  std::string address;  // host, optionally ":port"
  std::string username;
  std::string password;
  std::string database;
};

struct Config {
  Postgres database;
  std::map<std::string, std::string> general;

  // The "general" value of the key, or the fallback when it is absent.
  std::string General(std::string_view key, std::string_view fallback = {}) const;
  // The web server's limits and threads from "general"; a value that does not read is an error.
  base::Result<http::ServerOptions> HttpOptions() const;
  // "listen-address", default ":8080"; "diagnostics-address", default "127.0.0.1:8081".
  std::string ListenAddress() const { return General("listen-address", ":8080"); }
  std::string DiagnosticsAddress() const { return General("diagnostics-address", "127.0.0.1:8081"); }
  // "elements-salt": the field library's input-name salt, nine letters or "_"; required.
  base::Result<std::string> ElementsSalt() const;
  // The rate import's feed: "cbr-url", "cbr-connect-timeout" and "cbr-timeout" (milliseconds),
  // "cbr-body-limit" (bytes).
  base::Result<services::currency::CbrOptions> CbrImport() const;
  // The outside back end's time limits and answer cap: "backend-connect-timeout" and
  // "backend-timeout" (milliseconds, default 5000 and 30000), "backend-answer-limit" (bytes).
  base::Result<lib::backend::HttpOptions> BackendHttp() const;
  // The integration bridge's client: "bridge-timeout" (milliseconds of one whole exchange, default
  // 10000), "bridge-answer-limit" (bytes of an answer, default 16 MiB), "bridge-idle-connections"
  // (kept keep-alive connections, default 8), "bridge-idle-timeout" (milliseconds a kept connection
  // may idle, default 30000) and "storage-scheme".
  base::Result<services::integration::bridge::Options> Bridge() const;
  // "user-options-limit": users a select of users offers at most, default 10000.
  base::Result<std::size_t> UserOptionsLimit() const;
  // "mass-action-limit": documents one registry mass action takes at most, default 500, at least 1.
  base::Result<std::size_t> MassActionLimit() const;
  // "registry-view-states": registry view states kept at most, default 200000, at least 1.
  base::Result<std::size_t> RegistryViewStates() const;
  // "registry-export-chunk": rows a registry export reads at a time, default 2000, from 1 to
  // 100000; "registry-export-slots": registry exports running at once, default 2, from 1 to 64.
  base::Result<std::pair<std::size_t, std::size_t>> RegistryExports() const;
  // "export-max-size": the JSON a configuration export may hold, bytes, default 64 MiB.
  base::Result<std::size_t> ExportMaxSize() const;
  // "consolidation-pick-limit": demands the consolidation pick list offers at most, default 500.
  base::Result<std::size_t> ConsolidationPickLimit() const;
  // "contract-stages-limit": stages per schedule and closing documents per contract, default 1000.
  base::Result<std::size_t> ContractStagesLimit() const;
  // "registry-rows-limit": rows one registry page may ask for, default 1000.
  base::Result<std::size_t> RegistryRowsLimit() const;
  // "registry-statement-timeout": seconds one registry statement may run, default 20.
  base::Result<std::chrono::seconds> RegistryStatementTimeout() const;
  // "specification-lines-limit": live lines one document's specification holds at most,
  // default 20000.
  base::Result<std::size_t> SpecificationLinesLimit() const;
  // The document builder: "docx-renders" (renders executing at once, default 2) and
  // "docx-max-size" (bytes of a produced document, default 16 MiB, at most 24 MiB so that the
  // reply, which carries it twice in Base64, stays within the transport's 64 MiB).
  base::Result<services::docx::EngineSettings> DocxSettings() const;
  // The records the DOCX function LastOwnersApproval names, one installation's:
  // "docx-contract-container-types" (default "15") and "docx-procedure-container-types"
  // (default "64,21,50,34,27,5,42"), comma-separated container type ids;
  // "docx-manager-stages", the route stage identifiers of the initiator's manager;
  // "approval-comment-field" and "docx-priority-field", the form fields of a decision.
  base::Result<services::docx::OwnersApprovalSettings> DocxOwnersApproval() const;
};

// Reads and parses the file; the error is the read error's or the parser's text.
base::Result<Config> LoadConfig(const std::string& path);
base::Result<Config> ParseConfig(std::string_view yaml);

// The connection text of the shared pool: libpq keywords with quoted values,
// so any character of a password reaches the server unchanged.
base::Result<std::string> ConnectString(const Postgres& p);

}  // namespace server
