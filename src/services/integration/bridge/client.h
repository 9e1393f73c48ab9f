// The client of the integration bridge: every exchange with the portal and the trading
// platform is one HTTP request made here (a query, a JSON post or a streamed upload), with
// the bridge token in the header "Auth". One client is built at start-up and shared; what
// changes in it is its pool of idle keep-alive connections, which is safe to share between
// threads. libcurl stays in the .cpp files.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge_messages/response/response.h"
#include "bridge_messages/sb_ast/tender/tender.h"
#include "helper/decimal.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace json {
class Writer;
}
namespace lib::discovery {
class Locator;
}
namespace lib::criticalnotify {
class Notifier;
}
namespace services::subdivisions {
class Client;
}

namespace services::integration::bridge {

// The organisation's credential at the bridge. It is only ever put into the header "Auth";
// printed anywhere else it reads "***".
class Token {
 public:
  Token() = default;
  explicit Token(std::string value) : value_(std::move(value)) {}
  bool Empty() const { return value_.empty(); }
  static constexpr std::string_view kPrinted = "***";
  std::string_view Printed() const { return kPrinted; }

 private:
  friend class Client;
  std::string value_;
};

// A message number written with six decimals and never an exponent: 2.5 is 2.500000. It holds
// an exact decimal, so there is no value without a JSON form; a double that is not a number
// or does not fit is refused where it is made.
class PrettyFloat {
 public:
  PrettyFloat() = default;
  explicit PrettyFloat(helper::Decimal value) : value_(value) {}
  static base::Result<PrettyFloat> FromDouble(double v);
  std::string Text() const { return value_.Fixed(); }
  const helper::Decimal& Value() const { return value_; }

 private:
  helper::Decimal value_;
};
void JsonEncode(::json::Writer& w, const PrettyFloat& v);

struct Options {
  // general.bridge-timeout: one whole exchange, an upload with its file's download included.
  std::chrono::milliseconds timeout{10000};
  // general.bridge-answer-limit: the largest answer body read; a larger one fails the call.
  std::size_t answer_limit = std::size_t{16} << 20;
  // general.storage-scheme: what goes before a stored file's address.
  std::string storage_scheme = "https";
  // The stored file download's own limit.
  std::chrono::milliseconds file_timeout{60000};
  // Bytes of a stored file held between its download and its upload.
  std::size_t upload_buffer = std::size_t{1} << 20;
  // Certificates to verify stored-file downloads against in place of the system's; empty: the system's.
  std::string ca_file;
  // general.bridge-idle-connections: keep-alive connections to the bridge kept between calls;
  // 0: a connection per call.
  std::size_t idle_connections = 8;
  // general.bridge-idle-timeout: a connection idle longer than this is closed, never reused.
  std::chrono::milliseconds idle_timeout{30000};
};

// A stored file's download, read while it arrives (see Client::getFileReader).
class FileStream {
 public:
  class State;
  explicit FileStream(std::shared_ptr<State> state);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  FileStream(FileStream&&) noexcept;
  FileStream& operator=(FileStream&&) noexcept;

  // Up to `size` bytes into `out`; 0 at the end; an error when the download failed.
  base::Result<std::size_t> Read(char* out, std::size_t size);

 private:
  std::shared_ptr<State> state_;
};

// The query of a catalog: inn, kpp and ogrn.
struct CatalogQuery {
  std::string Inn;
  std::string Kpp;
  std::string Ogrn;

  template <class = void>
  static constexpr auto Fields() {
    using Self = CatalogQuery;
    return record::Describe(TOLM_FIELD(Inn), TOLM_FIELD(Kpp), TOLM_FIELD(Ogrn));
  }
};

class Client {
 public:
  Client(const lib::discovery::Locator& locator, std::shared_ptr<const lib::criticalnotify::Notifier> notifier,
         Options options = {});

  // Catalogs.
  base::Result<bridge_messages::response::PurchaseMethodsResponse> PurchaseMethods(const Token& token,
                                                                                   const CatalogQuery& q) const;
  base::Result<bridge_messages::response::ProtocolTypesResponse> ProtocolTypes(const Token& token,
                                                                               const CatalogQuery& q) const;
  base::Result<bridge_messages::response::SimpleCatalog> ContractDocumentTypes(const Token& token,
                                                                               const CatalogQuery& q) const;
  base::Result<bridge_messages::response::SimpleCatalog> SBPurchaseGroups(const Token& token,
                                                                          const CatalogQuery& q) const;

  // Sending: the bridge's message id.
  base::Result<std::string> SendPurchasePlan(const Token& token, const nlohmann::json& message) const;
  base::Result<std::string> SendPurchase(const Token& token, const nlohmann::json& message) const;
  base::Result<std::string> SendProtocol(const Token& token, const nlohmann::json& message) const;
  base::Result<std::string> SendContract(const Token& token, const nlohmann::json& message) const;
  base::Result<std::string> SendContractClDocs(const Token& token, const nlohmann::json& message) const;
  base::Result<std::string> SendPurchaseContract(const Token& token, const nlohmann::json& message) const;
  base::Result<std::string> SendSBPurchase(const Token& token, const nlohmann::json& message) const;
  base::Result<std::string> SendSBProtocol(const Token& token, const nlohmann::json& message) const;

  base::Result<bridge_messages::response::ValidationResponse> ValidatePurchase(const Token& token,
                                                                               const nlohmann::json& message) const;

  // Status queries by the object's own id.
  using Versions = bridge_messages::response::ObjectInfoResponse;
  base::Result<Versions> GetPurchasePlanStatus(const Token& token, std::uint64_t id) const;
  base::Result<Versions> GetPurchaseStatus(const Token& token, std::uint64_t id) const;
  base::Result<Versions> GetProtocolStatus(const Token& token, std::uint64_t id) const;
  base::Result<Versions> GetContractStatus(const Token& token, std::uint64_t id) const;
  base::Result<Versions> GetContractClDocsStatus(const Token& token, std::uint64_t id) const;
  base::Result<Versions> GetPurchaseContractStatus(const Token& token, std::uint64_t id) const;
  base::Result<bridge_messages::sb_ast::tender::SbPurchaseMRO> GetSBPurchaseStatus(const Token& token,
                                                                                   std::uint64_t id) const;
  base::Result<bridge_messages::sb_ast::tender::SbProtocolMRO> GetSBProtocolStatus(const Token& token,
                                                                                   std::uint64_t id) const;

  // Schemas.
  using Schema = bridge_messages::response::SchemaResponse;
  base::Result<Schema> EISPurchasePlanSchema(const Token& token) const;
  base::Result<Schema> EISPurchaseSchema(const Token& token) const;
  base::Result<Schema> EISProtocolSchema(const Token& token) const;
  base::Result<Schema> EISContractSchema(const Token& token) const;
  base::Result<Schema> EISPurchaseContractSchema(const Token& token) const;
  base::Result<Schema> EISContractCancellationSchema(const Token& token) const;
  base::Result<Schema> EISContractPerformanceSchema(const Token& token) const;
  base::Result<Schema> SBPurchaseSchema(const Token& token) const;
  base::Result<Schema> SBGenericProtocolSchema(const Token& token) const;
  base::Result<Schema> SBPurchaseSOSchema(const Token& token) const;
  // All ten in table order under their keys; the first failure gives its error and no map.
  base::Result<std::map<std::string, Schema>> FetchSchemas(std::uint64_t organization_id, const Token& token) const;

  // Uploads the stored files (id → storage address without scheme) by ascending id, one after
  // another; the bridge's file id of each.
  base::Result<std::map<std::uint64_t, std::string>> SendFiles(const Token& token,
                                                               const std::map<std::uint64_t, std::string>& files) const;

  // The bridge's address: the locator's first for "bridge".
  base::Result<std::string> address() const;
  // Opens a stored file's download; its status is known when this returns.
  base::Result<FileStream> getFileReader(std::string_view storage_address) const;

  // The raw shapes: the answer's body on status 200 (not yet decoded).
  base::Result<std::string> get(const Token& token, std::string_view path,
                                const std::vector<std::pair<std::string, std::string>>& query) const;
  base::Result<std::string> send(const Token& token, std::string_view path, const nlohmann::json& params) const;
  base::Result<std::string> sendStream(const Token& token, std::string_view path, FileStream stream) const;

  const Options& options() const { return options_; }

  // One request and its answer, as the transport's callbacks fill it.
  struct Exchange;
  // The idle connections, each held by the transfer handle that made it.
  class Connections;

 private:
  base::Result<std::string> run(const Token& token, Exchange& exchange) const;
  base::Result<std::string> sendMessage(const Token& token, std::string_view type, const nlohmann::json& message) const;

  const lib::discovery::Locator& locator_;
  std::shared_ptr<const lib::criticalnotify::Notifier> notifier_;
  Options options_;
  std::shared_ptr<Connections> connections_;
};

// The unit's bridge token, read in-process from the subdivisions service.
base::Result<Token> SubdivisionToken(const services::subdivisions::Client& units, std::uint64_t organization_id,
                                     std::uint64_t subdivision_id);

// The query text of the parameters: keys ascending, URL-encoded with a blank as "+".
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> params);
// Where the first JSON value of a text ends; the whole text when it holds none.
std::size_t FirstValueEnd(std::string_view text);

}  // namespace services::integration::bridge
