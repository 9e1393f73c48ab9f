// The bridge operations the message log's sender and the status polls use. The bridge client
// lives with the services, above this library, so start-up hands it in behind this interface
// (services/integration/bridge/component_bridge.h).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_messages/response/response.h"
#include "bridge_messages/sb_ast/tender/tender.h"
#include "platform/base/error.h"

namespace components::integration {

// The bridge token of an organisation: passed to the bridge calls only, never printed.
using Token = std::string;

// The versions of one object's messages at the portal.
using Versions = bridge_messages::response::ObjectInfoResponse;

// A stored file chosen for a message: its storage address without scheme, its name and meta.
struct FileToSend {
  std::uint64_t id = 0;
  std::string address;
  std::string name;
  std::string meta;        // JSON text; "{}" when empty
  std::string created_at;  // the platform's "CreatedAt" ("2006-01-02"); empty for the portal
};

class Bridge {
 public:
  virtual ~Bridge() = default;

  // The bridge's message id of a sent message. operation is the client's sending operation
  // ("SendContract", "SendSBPurchase", ...); an unknown one is kInvalid.
  virtual base::Result<std::string> Send(std::string_view operation, const Token& token,
                                         const nlohmann::json& message) const = 0;
  // Uploads one stored file; the bridge's file id.
  virtual base::Result<std::string> Upload(const Token& token, const FileToSend& file) const = 0;

  virtual base::Result<Versions> GetPurchasePlanStatus(const Token& token, std::uint64_t id) const = 0;
  virtual base::Result<Versions> GetPurchaseStatus(const Token& token, std::uint64_t id) const = 0;
  virtual base::Result<Versions> GetProtocolStatus(const Token& token, std::uint64_t id) const = 0;
  virtual base::Result<Versions> GetContractStatus(const Token& token, std::uint64_t id) const = 0;
  virtual base::Result<Versions> GetContractClDocsStatus(const Token& token, std::uint64_t id) const = 0;
  virtual base::Result<bridge_messages::sb_ast::tender::SbPurchaseMRO> GetSBPurchaseStatus(const Token& token,
                                                                                           std::uint64_t id) const = 0;
  virtual base::Result<bridge_messages::sb_ast::tender::SbProtocolMRO> GetSBProtocolStatus(const Token& token,
                                                                                           std::uint64_t id) const = 0;
};

}  // namespace components::integration
