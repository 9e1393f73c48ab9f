// What the configurator client sends, and how it behaves when the service does not answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "lib/rpc/client.h"
#include "services/configurator/client.h"
#include "services/configurator_fixture.h"
#include "support/matchers.h"

namespace {

namespace cfg = services::configurator;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// A transport that keeps each call and answers none.
class Recorder final : public lib::rpc::client::Client {
 public:
  struct Sent {
    std::string method;
    nlohmann::json params;
  };

  // The client under test sees every call fail with kUnavailable, the code a stopped service gives
  // as well, so the tests judge it by what was kept in sent. The result sink is never written to.
  base::Result<> Call(std::string_view method, std::string_view params_json,
                      const lib::rpc::client::ResultSink*) const override {
    // The views are copied into owned values because the caller's buffers need not outlive the
    // call. Parsing throws on malformed text, so a client that sends broken JSON fails the test
    // here.
    sent.push_back({std::string(method), nlohmann::json::parse(params_json)});
    return base::Fail(base::Code::kUnavailable, "recorded");
  }

  // Mutable because Call is const in the interface, yet has to append here.
  mutable std::vector<Sent> sent;
};

// An unknown kind must give an empty list without a call, while a known kind must give exactly one
// call.
TEST(ConfiguratorClientCalls, ContainerListIsChosenByDocumentKind) {
  // The test keeps its own share of the recorder so that it can read and clear sent after the
  // client has taken it.
  auto recorder = std::make_shared<Recorder>();
  const cfg::Client client(recorder);
  struct Case {
    std::string entity;
    std::string method;  // empty: nothing is sent
  };
  // Four kinds share the procedure method. "Procedure" with a capital counts as unknown, so the
  // match is case-sensitive.
  for (const Case& c : std::vector<Case>{{"gpz", "configurator.DocumentProcContainerTypesByTemplate"},
                                         {"gpz_item", "configurator.DocumentProcContainerTypesByTemplate"},
                                         {"procedure", "configurator.DocumentProcContainerTypesByTemplate"},
                                         {"procedure_lot", "configurator.DocumentProcContainerTypesByTemplate"},
                                         {"demand", "configurator.DocumentDemandContainerTypesByTemplate"},
                                         {"contract", "configurator.DocumentContractContainerTypesByTemplate"},
                                         {"lots", ""},
                                         {"", ""},
                                         {"Procedure", ""}}) {
    recorder->sent.clear();
    auto listed = client.DocumentContainerTypesByTemplate(c.entity, 7);
    if (c.method.empty()) {
      // An ASSERT leaves the whole test, so the first kind that fails here hides the ones after
      // it; the streamed entity tells which one it was.
      ASSERT_THAT(listed, IsOk()) << c.entity;
      EXPECT_TRUE(listed->empty());
      EXPECT_TRUE(recorder->sent.empty()) << c.entity;
      continue;
    }
    // The recorder's error must come through unchanged. An empty list here would look the same as
    // an unknown kind.
    EXPECT_THAT(listed, IsErrorCode(base::Code::kUnavailable));
    ASSERT_EQ(recorder->sent.size(), 1u) << c.entity;
    EXPECT_EQ(recorder->sent[0].method, c.method);
    // The whole object is compared, so an extra key, such as the entity itself, would fail. The
    // parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(recorder->sent[0].params, (nlohmann::json{{"tid", 7}}));
  }
}

TEST(ConfiguratorClientCalls, ANewTemplateIsSentWithTheScrambledZeroAndItsMetaAsText) {
  auto recorder = std::make_shared<Recorder>();
  lib::procedure::Ptemplate t;
  t.Name = "Новый";
  t.Meta_info = R"({"forms": {}})";
  // A client built without a scrambler fails with the same code the recorder gives, so only the
  // empty sent list shows that it stopped before the call.
  EXPECT_THAT(cfg::Client(recorder).SaveTemplate({}, t), IsErrorCode(base::Code::kUnavailable));
  EXPECT_TRUE(recorder->sent.empty()) << "no key, no call";

  const cfg::Client client(recorder, configuratortest::Ids());
  EXPECT_THAT(client.SaveTemplate({}, t), IsErrorCode(base::Code::kUnavailable));
  ASSERT_EQ(recorder->sent.size(), 1u);
  // This reference points into sent and ends with the clear() below, so the checks on p have to
  // come before it.
  const auto& p = recorder->sent[0].params;
  EXPECT_EQ(recorder->sent[0].method, "configurator.SaveProcedureTemplate");
  // The id of a new template is 0, and it goes out scrambled like any other id. The next check
  // turns it back into the text "0".
  EXPECT_EQ(p["id"], configuratortest::Ids().EncryptURLUint(0));
  EXPECT_EQ(configuratortest::Ids().DecryptURL(p["id"].get<std::string>()), "0");
  // Compared as text, including the space after the colon. A client that parsed and dumped the
  // meta again would send {"forms":{}} and fail.
  EXPECT_EQ(p["mi"], R"({"forms": {}})") << "one JSON string";
  EXPECT_EQ(p["tn"], "Новый");

  recorder->sent.clear();
  // Both calls fail at the recorder, but their paging differs: RolesAll sends limit 0 and no page,
  // Roles(3, 2) sends kRowsLimit and page 2.
  EXPECT_THAT(client.RolesAll(3), IsErrorCode(base::Code::kUnavailable));
  EXPECT_THAT(client.Roles(3, 2), IsErrorCode(base::Code::kUnavailable));
  ASSERT_EQ(recorder->sent.size(), 2u);
  EXPECT_EQ(recorder->sent[0].params["pl"], (nlohmann::json{{"l", 0}}));
  EXPECT_EQ(recorder->sent[1].params["pl"], (nlohmann::json{{"l", cfg::Client::kRowsLimit}, {"c", 2}}));
}

class ConfiguratorClientTest : public configuratortest::Suite {};

TEST_F(ConfiguratorClientTest, ANewTemplateGetsTheIdTheServiceAnswers) {
  // Built with the key that StartConfigurator hands to the service, so the scrambled 0 can be read
  // at the other end.
  const cfg::Client client(rpc_, configuratortest::Ids());
  lib::procedure::Ptemplate t;
  t.Name = "Первый";
  t.Meta_info = "{}";
  auto id = client.SaveTemplate(user_, t);
  ASSERT_THAT(id, IsOk());
  // The newest row has the highest id, so the answer must equal max(id). Value gives text, hence
  // the conversion.
  EXPECT_EQ(std::to_string(*id), Value("SELECT max(id) FROM configurator.procedure_templates"));
}

TEST_F(ConfiguratorClientTest, WithTheServiceStoppedFormGroupOptionsAreEmpty) {
  ASSERT_THAT(client_->AddFormGroup("Общие", 1), IsOk());
  // One option before the stop shows that the empty list afterwards comes from the lost service
  // and not from an empty table.
  ASSERT_EQ(client_->FormGroupsOptions().size(), 1u);
  services_.Stop();
  // FormGroupsOptions returns a bare list and has no way to report an error, so a stopped service
  // reads as no options. UserRoles returns a result and reports kUnavailable.
  EXPECT_TRUE(client_->FormGroupsOptions().empty());
  EXPECT_THAT(client_->UserRoles(1), IsErrorCode(base::Code::kUnavailable));
}

}  // namespace
