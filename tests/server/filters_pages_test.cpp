// The repository's own page templates, loaded the way start-up loads them:
// filters, tag, asset hashes from TEMPLATE + "../../assets.json".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "diverere/context.h"
#include "diverere/render/render.h"
#include "lib/auth/user.h"
#include "lib/hash/hash.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "middleware/version/version.h"
#include "server/filters/filters.h"
#include "support/matchers.h"

namespace {

using testsupport::IsOk;

namespace fs = std::filesystem;

// Three parent steps lead from tests/server/filters_pages_test.cpp to tests/server, then tests,
// then the root. The tests read real files under this path, so the source tree has to be present
// when they run.
const fs::path kRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();

// Opens in binary mode so that the bytes reach the hash unchanged. A file that can't be opened
// gives an empty string, not an error, so the comparison in the caller is what fails.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The templates and asset values are loaded once and shared by the whole suite, while each call to
// Page builds its own request, response and context. Tests should treat the shared objects as
// read-only, since a change would carry over into the next test.
class Pages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The closing slash matters because the asset path is made by appending "../../assets.json" to
    // this text, which then climbs from web/templates to the root.
    const std::string templates = (kRoot / "web" / "templates").string() + "/";
    auto assets = middleware::version::Load(templates);
    ASSERT_THAT(assets, IsOk());
    auto ids = lib::crypto::url::Scrambler::New("pages-test-key");
    ASSERT_THAT(ids, IsOk());
    auto set =
        diverere::render::TemplateSet::Load(templates, {server::filters::Filters(*ids), server::filters::RegisterTags});
    ASSERT_THAT(set, IsOk());
    // This copies the assets, so the local result is still usable for PageValues in the next
    // statement; the template set is moved and must not be used afterwards.
    assets_ = std::make_unique<middleware::version::Assets>(*assets);
    site_ = std::make_unique<diverere::render::Site>(
        diverere::render::Site{.templates = std::move(*set), .globals = assets->PageValues()});
  }
  static void TearDownTestSuite() {
    site_.reset();
    assets_.reset();
  }

  static const nlohmann::json& Hashes() { return assets_->hashes; }

  static inline std::unique_ptr<middleware::version::Assets> assets_;
  static inline std::unique_ptr<diverere::render::Site> site_;

  // Renders one template through the same HTML function that handlers use and returns the body.
  // The context holds a raw pointer to the shared site, so it can't be used after
  // TearDownTestSuite.
  std::string Page(std::string_view name, tmpl::Context data = {}, const lib::auth::User* user = nullptr) {
    http::Response response;
    http::Request request;
    request.method = "GET";
    request.path = request.target = "/x/";
    diverere::Context c(response, request, router::Params{}, std::make_shared<const diverere::Chain>(), site_.get());
    // The user is copied into a shared object, so a test may change its own user and render again.
    // A null pointer becomes a default User, which is how an anonymous visitor is represented.
    middleware::authentication::SetCurrentUser(
        c, std::make_shared<const lib::auth::User>(user != nullptr ? *user : lib::auth::User{}));
    testing::internal::CaptureStdout();  // the 500 page reports itself there
    middleware::render::HTML(c, name, std::move(data));
    testing::internal::GetCapturedStdout();
    // The error templates are rendered here as ordinary pages, so 200 is expected even for
    // errors/500.html. EXPECT is needed because ASSERT can't be used in a function that returns a
    // value.
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Header().Get("Cache-Control"), "no-cache, no-store, must-revalidate");
    return response.Body();
  }
};

TEST_F(Pages, AssetHashesMatchTheFiles) {
  // With TEMPLATE "web/templates/" the asset file is the one at the repository root.
  EXPECT_TRUE(fs::exists(kRoot / "web" / "templates" / "../../assets.json"));
  const auto& hashes = Hashes();
  // The stored value is the first 12 characters of the hash text, so the full hash is cut before
  // comparing.
  EXPECT_EQ(hashes.value("app_css", ""),
            lib::hash::FromString(ReadFile(kRoot / "web/static/css/app.css")).substr(0, 12))
      << "update assets.json after changing app.css";
  // This is a plain text search: the spacing must match, and the version must be exact, so
  // "^5.0.0" would not match "5.0.0". A missing key searches for "?" and fails.
  EXPECT_NE(ReadFile(kRoot / "web/package.json").find("\"bootstrap\": \"" + hashes.value("bootstrap", "?") + "\""),
            std::string::npos)
      << "assets.json and web/package.json disagree on the Bootstrap version";
}

TEST_F(Pages, ErrorPagesForAnonymousVisitors) {
  struct Case {
    std::string name, heading;
  };
  for (const auto& c : std::vector<Case>{{"errors/403.html", "Доступ запрещён"},
                                         {"errors/404.html", "Страница не найдена"},
                                         {"errors/500.html", "Ошибка сервера"}}) {
    const std::string body = Page(c.name);
    EXPECT_TRUE(body.starts_with("<!DOCTYPE html>")) << c.name;
    EXPECT_NE(body.find(c.heading), std::string::npos) << c.name;
    EXPECT_NE(body.find("Версия 1.2.7"), std::string::npos) << c.name;
    // The stylesheet link carries the hash as its query, so a changed file gets a new address.
    EXPECT_NE(body.find("/static/css/app.css?v=" + Hashes().value("app_css", "")), std::string::npos);
    EXPECT_EQ(body.find("/logout/"), std::string::npos) << "no user menu without a user";
  }
}

TEST_F(Pages, HeaderShowsTheSignedInUser) {
  lib::auth::User u;
  u.UserID = 7;
  u.Login = "ivanov";
  u.UserLastname = "Иванов";
  u.UserFirstname = "Пётр";
  u.SubdivisionName = "Отдел закупок";
  std::string body = Page("errors/404.html", {}, &u);
  EXPECT_NE(body.find("Иванов Пётр"), std::string::npos);
  EXPECT_NE(body.find("Отдел закупок"), std::string::npos);
  EXPECT_NE(body.find("/logout/"), std::string::npos);
  EXPECT_EQ(body.find("/configurator/rights/"), std::string::npos);
  u.IsAdmin = true;
  // The same user is rendered again with only the admin flag changed, so the rights link can
  // depend on nothing else.
  body = Page("errors/404.html", {}, &u);
  EXPECT_NE(body.find("/configurator/rights/"), std::string::npos);
}

TEST_F(Pages, ServerErrorShowsTheEscapedReason) {
  const std::string body = Page("errors/500.html", {{"error", "<script>нет связи</script>"}});
  EXPECT_NE(body.find("&lt;script&gt;нет связи&lt;/script&gt;"), std::string::npos);
  // The search includes the first word of the message because a bare "<script>" could also belong
  // to the page's own markup.
  EXPECT_EQ(body.find("<script>нет"), std::string::npos);
}

}  // namespace
