/*
 * Adapts the shared bridge client to the interface that the components call, so that they need not
 * know the client itself. Each call wraps the caller's token in the client's own Token for that
 * one request and passes on the client's result or error. Sends are chosen by operation name at
 * run time, while uploads and status queries each have a fixed method. The adapter keeps no state
 * beyond a reference to the client.
 */
#include "services/integration/bridge/component_bridge.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace services::integration::bridge {

namespace {

namespace ci = components::integration;
namespace tender = bridge_messages::sb_ast::tender;

class Adapter final : public ci::Bridge {
 public:
  explicit Adapter(const Client& client) : client_(client) {}

  base::Result<std::string> Send(std::string_view operation, const ci::Token& token,
                                 const nlohmann::json& message) const override {
    using Op = base::Result<std::string> (Client::*)(const Token&, const nlohmann::json&) const;
    // Built once, on the first call, and only read afterwards, so concurrent sends can share it. A
    // new operation must be added here to be reachable by name; any other name fails below before
    // a request is made.
    static const std::map<std::string_view, Op> kOps = {
        {"SendPurchasePlan", &Client::SendPurchasePlan},
        {"SendPurchase", &Client::SendPurchase},
        {"SendProtocol", &Client::SendProtocol},
        {"SendContract", &Client::SendContract},
        {"SendContractClDocs", &Client::SendContractClDocs},
        {"SendSBPurchase", &Client::SendSBPurchase},
        {"SendSBProtocol", &Client::SendSBProtocol},
    };
    auto op = kOps.find(operation);
    if (op == kOps.end()) return base::Fail(base::Code::kInvalid, "unknown bridge operation " + std::string(operation));
    return (client_.*(op->second))(Token(token), message);
  }

  base::Result<std::string> Upload(const ci::Token& token, const ci::FileToSend& file) const override {
    // A single file goes as a map of one: id 7 is sent as {7: address} and its bridge id is read
    // back under key 7.
    auto ids = client_.SendFiles(Token(token), {{file.id, file.address}});
    if (!ids) return std::unexpected(ids.error());
    return ids->at(file.id);
  }

  // The id here and in the queries below is the object's own, not the message id that Send
  // returns.
  base::Result<ci::Versions> GetPurchasePlanStatus(const ci::Token& t, std::uint64_t id) const override {
    return client_.GetPurchasePlanStatus(Token(t), id);
  }
  base::Result<ci::Versions> GetPurchaseStatus(const ci::Token& t, std::uint64_t id) const override {
    return client_.GetPurchaseStatus(Token(t), id);
  }
  base::Result<ci::Versions> GetProtocolStatus(const ci::Token& t, std::uint64_t id) const override {
    return client_.GetProtocolStatus(Token(t), id);
  }
  base::Result<ci::Versions> GetContractStatus(const ci::Token& t, std::uint64_t id) const override {
    return client_.GetContractStatus(Token(t), id);
  }
  base::Result<ci::Versions> GetContractClDocsStatus(const ci::Token& t, std::uint64_t id) const override {
    return client_.GetContractClDocsStatus(Token(t), id);
  }
  base::Result<tender::SbPurchaseMRO> GetSBPurchaseStatus(const ci::Token& t, std::uint64_t id) const override {
    return client_.GetSBPurchaseStatus(Token(t), id);
  }
  base::Result<tender::SbProtocolMRO> GetSBProtocolStatus(const ci::Token& t, std::uint64_t id) const override {
    return client_.GetSBProtocolStatus(Token(t), id);
  }

 private:
  // Not owned: the client must outlive every adapter made from it.
  const Client& client_;
};

}  // namespace

// The shared pointer keeps only the adapter alive, not the client behind it.
std::shared_ptr<const components::integration::Bridge> ForComponents(const Client& client) {
  return std::make_shared<Adapter>(client);
}

}  // namespace services::integration::bridge
