// The bridge client against the bridge's stand-in served in-process: unknown tokens are
// refused, a message missing a required field is kept in state 2 naming it, an unknown file
// id is a finding, and a valid message moves to published through the control path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "services/integration/bridge/client.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "tools/standins/bridge/standin.h"

namespace bridge_standin_test {
namespace {

using nlohmann::json;
using services::integration::bridge::Client;
using services::integration::bridge::Token;
using ::testing::HasSubstr;
using testsupport::IsError;
using testsupport::IsOk;

// A contract schema of three fields, one a nested record.
json ContractSchema() {
  return json::parse(R"({
    "ContractRequest": {"SchemaType": "oos", "Version": "1", "Title": "Contract", "Schema": {
      "Id": {"Label": "Id", "Required": true, "Type": "uint", "Export": "system"},
      "Number": {"Label": "Number", "Required": true, "Type": "string", "Export": "user"},
      "Customer": {"Label": "Customer", "Required": true, "Type": "*request.Customer", "Export": "system"},
      "files": {"Label": "Files", "Required": false, "Type": "[]request.File", "Export": "system"}}},
    "Customer": {"Schema": {"Inn": {"Label": "INN", "Required": true, "Type": "string"}}},
    "File": {"Schema": {"id": {"Label": "id", "Required": true, "Type": "string"}}}
  })");
}

class BridgeStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standins::bridge::Options options;
    options.tokens = {"org-1-token"};
    for (const char* path : {"purchasePlan", "purchase", "protocol", "purchase_contract", "contract_cancellation",
                             "contract_performance", "sb_purchase", "SB.GenericProtocol", "SB.PurchaseSO"})
      options.schemas[path] = json::object();
    options.schemas["contract"] = ContractSchema();
    standin_ = std::make_unique<standins::bridge::Standin>(std::move(options));
    bridge_.Answer([this](http::Response& w, const http::Request& r) { standin_->Serve(w, r); });
    const std::string url = bridge_.Url();
    bridge_.Locator().Set("bridge", url.substr(0, url.size() - 4));
    services::integration::bridge::Options o;
    o.storage_scheme = "http";
    client_ = std::make_unique<Client>(bridge_.Locator(), nullptr, o);
    files_.Answer([](http::Response& w, const http::Request& r) {
      if (r.path == "/files/1") {
        w.Write("contract scan");
      } else {
        w.WriteHeader(404);
      }
    });
  }

  std::string Status(std::uint64_t id, const std::string& field) {
    auto v = client_->GetContractStatus(token_, id);
    if (!v || v->empty()) return "";
    const auto& last = v->back();
    if (field == "status") return std::to_string(last.Status);
    if (field == "url") return last.Url;
    std::string out;
    for (const auto& s : last.Violations) out += s + ";";
    return out;
  }

  Token token_{"org-1-token"};
  testsupport::BackendPeer bridge_;
  testsupport::BackendPeer files_;
  std::unique_ptr<standins::bridge::Standin> standin_;
  std::unique_ptr<Client> client_;
};

TEST_F(BridgeStandinTest, UnknownTokensAreRefused) {
  EXPECT_THAT(client_->GetContractStatus(Token("guess"), 1), IsError("unknown token"));
  EXPECT_THAT(client_->SendContract(Token(""), json::object()), IsError("unknown token"));
}

TEST_F(BridgeStandinTest, FindingsKeepTheMessageInState2) {
  const json missing = {{"Id", 10}, {"Customer", {{"Inn", "7701"}}}};
  ASSERT_THAT(client_->SendContract(token_, missing), IsOk());
  EXPECT_EQ(Status(10, "status"), "2");
  EXPECT_THAT(Status(10, "violations"), HasSubstr("Number: required field is missing"));

  const json nested = {{"Id", 11}, {"Number", "N-1"}, {"Customer", {{"Inn", 7701}}}};
  ASSERT_THAT(client_->SendContract(token_, nested), IsOk());
  EXPECT_THAT(Status(11, "violations"), HasSubstr("Customer.Inn: a value of type string expected"));

  json unknown_file = {{"Id", 12}, {"Number", "N-2"}, {"Customer", {{"Inn", "7701"}}}};
  unknown_file["files"] = json::array({{{"id", "file-999"}}});
  ASSERT_THAT(client_->SendContract(token_, unknown_file), IsOk());
  EXPECT_THAT(Status(12, "violations"), HasSubstr("unknown file id file-999"));
}

TEST_F(BridgeStandinTest, AValidMessageWithItsUploadedFileIsPublishedThroughTheControlPath) {
  const std::string host = files_.Url().substr(7, files_.Url().size() - 7 - 4);
  auto uploaded = client_->SendFiles(token_, {{1, host + "/files/1"}});
  ASSERT_THAT(uploaded, IsOk());
  json message = {{"Id", 20}, {"Number", "N-20"}, {"Customer", {{"Inn", "7701"}}}};
  message["files"] = json::array({{{"id", uploaded->at(1)}, {"name", "scan.pdf"}, {"meta", json::object()}}});
  auto id = client_->SendContract(token_, message);
  ASSERT_THAT(id, IsOk());
  EXPECT_EQ(Status(20, "status"), "1");
  EXPECT_EQ(Status(20, "violations"), "");

  ASSERT_THAT(client_->send(token_, "control/move", json{{"id", *id}, {"status", 5}, {"url", "https://eis/c/20"}}),
              IsOk());
  EXPECT_EQ(Status(20, "status"), "5");
  EXPECT_EQ(Status(20, "url"), "https://eis/c/20");
  auto kept = client_->send(token_, "control/upload", json{{"id", uploaded->at(1)}});
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(json::parse(*kept)["size"], std::string("contract scan").size());
}

TEST_F(BridgeStandinTest, AFailingPathFailsTheSchemaFetch) {
  ASSERT_THAT(client_->send(token_, "control/fail", json{{"path", "/schemas/contract_cancellation"}, {"times", 1}}),
              IsOk());
  EXPECT_THAT(client_->FetchSchemas(1, token_), IsError("failing on request: /schemas/contract_cancellation"));
  // Failing once only: the next fetch reads all ten.
  auto all = client_->FetchSchemas(1, token_);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->size(), 10u);
  EXPECT_TRUE(all->at("ContractRequest").at("ContractRequest").Schema.at("Number").Required);
}

}  // namespace
}  // namespace bridge_standin_test
