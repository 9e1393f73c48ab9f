// The option search of user-classifier fields over the real classifier service: what the
// "u_c_list" element's script sends, and what it gets back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controller/classifiers/options/options.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "services/users_classifiers/client.h"
#include "services/users_classifiers/server.h"
#include "support/matchers.h"

namespace {

using controllertest::Req;
using controllertest::Serve;
using testsupport::IsOk;

class ClassifierOptionsPages : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    auto service = AddService("users-classifiers",
                              [](lib::rpc::Listener& l) { services::users_classifiers::InitServer(Pool(), l, {}); });
    if (service) OptionsClient() = std::make_shared<const services::users_classifiers::Client>(service);
  }

  static void TearDownTestSuite() {
    OptionsClient().reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(OptionsClient());
    if (admin_.empty()) admin_ = SignIn("admin");
    ASSERT_FALSE(admin_.empty());
    Sql("TRUNCATE user_classifiers.list_items, user_classifiers.counters, user_classifiers.classifiers CASCADE");
    auto deps = controllertest::PageDeps(nullptr);
    deps.clients.auth = Client();
    deps.clients.users_classifiers = OptionsClient();
    app_ =
        std::make_unique<diverere::App>(controllertest::PageApp(deps, controller::classifiers::options::Routes(deps)));
  }

  std::uint64_t NewClassifier(std::uint64_t org) {
    auto id = OptionsClient()->AddClassifierList({.OrganizationID = org, .Name = "Склады", .ChangerID = 1});
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }

  // An item of one text value; answers its row id.
  std::uint64_t NewItem(std::uint64_t classifier, const std::string& value) {
    const std::string meta =
        nlohmann::json{{"t", ""}, {"e", {{{"n", "name"}, {"l", "Имя"}, {"t", 2}, {"v", {value}}, {"o", 1}}}}}.dump();
    return std::stoull(Value("SELECT item_id FROM user_classifiers.add_list_item($1, $2, $3, $4, 1)",
                             db::Args(Organisation().org, classifier, meta, value)));
  }

  nlohmann::json Search(std::uint64_t classifier, const std::string& version, const std::string& query,
                        const std::string& cookies) const {
    const std::string target = "/classifiers/options/" + controllertest::Ids().EncryptURL(std::to_string(classifier)) +
                               "/" + version + "/" + query;
    return nlohmann::json::parse(Serve(*app_, Req("GET", target, {}, cookies)).Body(), nullptr, false);
  }

  std::string Version(std::uint64_t v) const { return controllertest::Ids().EncryptURL(std::to_string(v)); }

  static std::shared_ptr<const services::users_classifiers::Client>& OptionsClient() {
    static std::shared_ptr<const services::users_classifiers::Client> c;
    return c;
  }

  static inline std::string admin_;
  std::unique_ptr<diverere::App> app_;
};

TEST_F(ClassifierOptionsPages, SearchAnswersLabelledRowsAndTheChosenOne) {
  const std::uint64_t c = NewClassifier(Organisation().org);
  const std::uint64_t north = NewItem(c, "Склад север");
  const std::uint64_t south = NewItem(c, "Склад юг");
  const std::uint64_t office = NewItem(c, "Офис");
  struct Case {
    const char* what;
    std::string version;
    std::string query;
    nlohmann::json want;
  };
  const auto option = [](const std::string& label, std::uint64_t id) {
    return nlohmann::json{{"label", label}, {"value", std::to_string(id)}};
  };
  for (const Case& k : std::vector<Case>{
           {"words", Version(1), "?q=%D1%81%D0%BA%D0%BB%D0%B0%D0%B4+%D1%8E%D0%B3",
            nlohmann::json::array({option("Склад юг", south)})},
           {"chosen row", Version(1), "?q=%D1%8E%D0%B3&v=" + std::to_string(north),
            nlohmann::json::array({option("Склад север", north), option("Склад юг", south)})},
           {"a v that is no number", Version(1), "?q=%D0%BE%D1%84%D0%B8%D1%81&v=x1",
            nlohmann::json::array({option("Офис", office)})},
           {"an undecodable version searches the newest rows", "zz", "?q=%D0%BE%D1%84%D0%B8%D1%81",
            nlohmann::json::array({option("Офис", office)})},
           {"nothing found is null", Version(1), "?q=none", nullptr},
       }) {
    EXPECT_EQ(Search(c, k.version, k.query, admin_), k.want) << k.what;
  }
}

TEST_F(ClassifierOptionsPages, OnlyTheUsersOrganisationsClassifiersAnswer) {
  const std::uint64_t foreign = NewClassifier(Organisation().org + 1000);
  EXPECT_EQ(Search(foreign, Version(1), "", admin_), (nlohmann::json{{"error", "NOT_FOUND"}}));
  EXPECT_EQ(Search(foreign, Version(1), "", ""), (nlohmann::json{{"s", false}, {"e", "NOT_AUTHORISED"}}));
}

}  // namespace
