#include "middleware/render/render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "diverere/context.h"
#include "diverere/render/render.h"
#include "middleware/version/version.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A template folder two levels below a root that holds assets.json, as the
// installation lays it out ("<root>/web/templates/" and "<root>/assets.json").
class Site : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("render-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    templates_ = (root_ / "web" / "templates").string() + "/";
    WriteFile(root_ / "assets.json", R"({"app_css": "abc123", "bootstrap_css": "5.3.3"})");
    WriteFile(fs::path(templates_) / "page.html",
              "v={{ CurrentTolmVersion }} h={{ TemplateHashes.app_css }} u={{ CurrentUser.Name }} "
              "t={% if CurrentTime|date:\"2006\" == now_year %}now{% else %}{{ CurrentTime }}{% endif %} "
              "own={{ own }}");
    WriteFile(fs::path(templates_) / "errors/500.html", "Ошибка: {{ error }}");
    WriteFile(fs::path(templates_) / "mail/note.txt", "note for {{ who }}");
    WriteFile(fs::path(templates_) / "broken.html", "{% for %}");
    ASSERT_TRUE(version::Load(templates_));
  }
  void TearDown() override {
    diverere::render::Install(nullptr);
    fs::remove_all(root_);
  }

  void LoadTemplates() {
    fs::remove(fs::path(templates_) / "broken.html");
    ASSERT_TRUE(diverere::render::ParseHTMLTemplates(templates_));
  }

  fs::path root_;
  std::string templates_;
};

// A context over an in-memory response.
struct Exchange {
  Exchange() {
    request.method = "GET";
    request.path = request.target = "/page/";
    ctx = std::make_unique<diverere::Context>(response, request, router::Params{},
                                              std::make_shared<const diverere::Chain>());
  }
  http::Response response;
  http::Request request;
  std::unique_ptr<diverere::Context> ctx;
};

void ExpectNoCache(const http::Response& w) {
  EXPECT_EQ(w.Header().Get("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(w.Header().Get("Expires"), "0");
}

std::string ThisYear() {
  return std::to_string(static_cast<int>(
      std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())).year()));
}

TEST_F(Site, VersionAndAssetHashes) {
  EXPECT_EQ(version::Version(), "1.2.7");
  EXPECT_EQ(version::TemplateHashes().at("app_css"), "abc123");
}

TEST_F(Site, AssetFileProblemsAreErrors) {
  const std::string other = (root_ / "x" / "y" / "z").string() + "/";  // two above: root/x
  fs::create_directories(other);
  auto missing = version::Load(other);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("assets.json"), std::string::npos);
  WriteFile(root_ / "assets.json", "[1, 2]");
  EXPECT_FALSE(version::Load(templates_));
  WriteFile(root_ / "assets.json", "{\"a\": ");
  EXPECT_FALSE(version::Load(templates_));
}

TEST_F(Site, InitVersionEndsTheProcessWithoutTheAssetFile) {
  const std::string other = (root_ / "nowhere").string() + "/";
  EXPECT_EXIT(
      {
        ::setenv("TEMPLATE", other.c_str(), 1);
        version::InitVersion();
      },
      ::testing::ExitedWithCode(1), "assets.json");
}

TEST_F(Site, PageGetsTheFourCommonKeysAndNoCacheHeaders) {
  LoadTemplates();
  Exchange ex;
  ex.ctx->Set("CurrentUser", tmpl::Value(tmpl::Map{{"Name", "Иванов"}}));
  // The handler's own CurrentTime is replaced by the renderer's.
  render::HTML(*ex.ctx, "page.html", {{"own", "mine"}, {"CurrentTime", "stale"}, {"now_year", ThisYear()}});
  EXPECT_EQ(ex.response.Status(), 200);
  EXPECT_EQ(ex.response.Body(), "v=1.2.7 h=abc123 u=Иванов t=now own=mine");
  ExpectNoCache(ex.response);
}

TEST_F(Site, AbsentDataAndAbsentUser) {
  LoadTemplates();
  Exchange ex;
  render::HTML(*ex.ctx, "page.html");
  const std::string& body = ex.response.Body();
  // The time prints in its default form: "2024-03-05 14:07:09.123 +0300 MSK".
  EXPECT_TRUE(body.starts_with("v=1.2.7 h=abc123 u= t=" + ThisYear() + "-")) << body;
  EXPECT_TRUE(body.ends_with(" own=")) << body;
}

struct Person {
  std::string Name;
  int Age = 0;
  static constexpr auto Fields() {
    return record::Describe(record::F("Name", &Person::Name), record::F("Age", &Person::Age));
  }
};

struct Unknown {};

TEST_F(Site, CurrentUserThroughItsConverter) {
  LoadTemplates();
  render::AddUserType<Person>();
  EXPECT_EQ(render::UserValue(std::any(Person{"Петров", 40})).Member("Age").value().Int(), 40);
  EXPECT_EQ(render::UserValue(std::any(std::make_shared<const Person>(Person{"Сидоров", 1})))
                .Member("Name")
                .value()
                .String(),
            "Сидоров");
  EXPECT_TRUE(render::UserValue(std::any(Unknown{})).IsNil());
  EXPECT_TRUE(render::UserValue(std::any()).IsNil());

  Exchange ex;
  ex.ctx->Set("CurrentUser", Person{"Петров", 40});
  render::HTML(*ex.ctx, "page.html");
  EXPECT_NE(ex.response.Body().find("u=Петров "), std::string::npos) << ex.response.Body();
}

TEST_F(Site, MissingTemplateAnswersEmpty) {
  LoadTemplates();
  Exchange ex;
  render::HTML(*ex.ctx, "nope.html", {{"a", 1}});
  EXPECT_EQ(ex.response.Status(), 200);
  EXPECT_EQ(ex.response.Body(), "");
  ExpectNoCache(ex.response);
  auto text = render::HTMLString(*ex.ctx, "nope.html");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Text(), "template 'nope.html' not found");
}

TEST_F(Site, ServerErrorPageIsReportedOnStandardOutput) {
  LoadTemplates();
  Exchange ex;
  testing::internal::CaptureStdout();
  render::HTML(*ex.ctx, "errors/500.html", {{"error", "нет связи"}});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Server returned a 500 error, details: map[error:нет связи]\n");
  EXPECT_EQ(ex.response.Body(), "Ошибка: нет связи");
}

TEST_F(Site, AnyFileBelowTheFolderIsATemplate) {
  LoadTemplates();
  Exchange ex;
  auto text = render::HTMLString(*ex.ctx, "mail/note.txt", {{"who", "<b>"}});
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, "note for &lt;b&gt;");
  EXPECT_FALSE(ex.response.Header().Has("Cache-Control"));  // HTMLString sets no headers
}

TEST_F(Site, ABrokenTemplateStopsLoading) {
  EXPECT_FALSE(diverere::render::ParseHTMLTemplates(templates_));
}

TEST_F(Site, MissingFolderGivesAnEmptySet) {
  ASSERT_TRUE(diverere::render::ParseHTMLTemplates((root_ / "none").string() + "/"));
  Exchange ex;
  render::HTML(*ex.ctx, "page.html");
  EXPECT_EQ(ex.response.Body(), "");
}

TEST_F(Site, ExtensionsApplyToTheLoadedSet) {
  WriteFile(fs::path(templates_) / "shout.html", "{{ word|Shout }}");
  diverere::render::Extend([](tmpl::Set& set) {
    set.RegisterFilter("Shout", [](const tmpl::Value& in, const tmpl::Value&) -> base::Result<tmpl::Value> {
      return tmpl::Value(in.String() + "!");
    });
  });
  LoadTemplates();
  Exchange ex;
  EXPECT_EQ(render::HTMLString(*ex.ctx, "shout.html", {{"word", "эй"}}).value(), "эй!");
}

TEST(Json, BytesAndHeaders) {
  {
    Exchange ex;
    render::JSONString(*ex.ctx, std::string("a<b>&c"));
    EXPECT_EQ(ex.response.Body(), "\"a\\u003cb\\u003e\\u0026c\"\n");
    EXPECT_FALSE(ex.response.Header().Has("Content-Type"));
    ExpectNoCache(ex.response);
  }
  {
    Exchange ex;
    render::JSON(*ex.ctx, std::string("a<b>&c"));
    EXPECT_EQ(ex.response.Body(), "\"a\\u003cb\\u003e\\u0026c\"\n");
    EXPECT_EQ(ex.response.Header().Get("Content-Type"), "application/json; charset=utf-8");
    ExpectNoCache(ex.response);
  }
  {
    Exchange ex;
    render::JSON(*ex.ctx, std::map<std::string, int>{{"b", 2}, {"a", 1}});
    EXPECT_EQ(ex.response.Body(), "{\"a\":1,\"b\":2}\n");
  }
  {
    // An encoding failure writes nothing and is dropped.
    Exchange ex;
    render::JSON(*ex.ctx, std::vector<double>{1.0, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(ex.response.Body(), "");
    EXPECT_EQ(ex.response.Status(), 200);
  }
}

}  // namespace
