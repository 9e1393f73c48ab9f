/*
 * Renders pages, JSON and error answers from a real template folder in the temporary directory and
 * checks what reaches the client and the log. The fixture writes assets.json and the templates,
 * then loads the asset data. LoadTemplates, called at the start of tests that need pages, parses
 * the folder into a shared site. An Exchange joins that site to an in-memory response, the render
 * functions write into it through the context, and the tests read status, headers and body back.
 * Where failures are reported on standard output or standard error, the test captures the stream
 * before rendering.
 */
#include "middleware/render/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "diverere/context.h"
#include "diverere/render/render.h"
#include "middleware/authentication/authentication.h"
#include "middleware/version/version.h"
#include "support/matchers.h"

namespace {

namespace fs = std::filesystem;

// The parent folders are made first because an ofstream does not create them; without that, a name
// such as errors/500.html would leave no file and no error. Opening truncates, so writing
// assets.json a second time replaces it.
void WriteFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A template folder two levels below a root that holds assets.json, as the
// installation lays it out ("<root>/web/templates/" and "<root>/assets.json").
class Site : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's folder.
    root_ = fs::temp_directory_path() / ("render-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id and test name may have left.
    fs::remove_all(root_);
    // The slash is appended by hand because a path's string form ends without one.
    templates_ = (root_ / "web" / "templates").string() + "/";
    WriteFile(root_ / "assets.json", R"({"app_css": "abc123", "bootstrap_css": "5.3.3"})");
    // The page prints "now" when the year of CurrentTime equals now_year and the full time
    // otherwise, so a test can check the clock's part without knowing the exact moment.
    WriteFile(fs::path(templates_) / "page.html",
              "v={{ CurrentTolmVersion }} h={{ TemplateHashes.app_css }} u={{ CurrentUser.UserLastname }} "
              "t={% if CurrentTime|date:\"2006\" == now_year %}now{% else %}{{ CurrentTime }}{% endif %} "
              "own={{ own }}");
    WriteFile(fs::path(templates_) / "errors/500.html", "Ошибка: {{ error }}");
    WriteFile(fs::path(templates_) / "errors/404.html", "Не найдено");
    WriteFile(fs::path(templates_) / "errors/403.html", "Запрещено");
    WriteFile(fs::path(templates_) / "mail/note.txt", "note for {{ who }}");
    // A for tag with nothing to loop over does not parse. ABrokenTemplateStopsLoading needs this
    // file; LoadTemplates deletes it.
    WriteFile(fs::path(templates_) / "broken.html", "{% for %}");
    // Load finds assets.json two levels above the folder it is given, so the file has to be
    // written by now.
    auto assets = middleware::version::Load(templates_);
    ASSERT_THAT(assets, testsupport::IsOk());
    assets_ = *assets;
  }
  void TearDown() override { fs::remove_all(root_); }

  // The application's site over the folder's templates, as start-up builds it.
  void LoadTemplates(const std::vector<diverere::render::TemplateSet::Extension>& extensions = {}) {
    // One template that fails to parse fails the whole load, so the deliberately broken one has to
    // go first.
    fs::remove(fs::path(templates_) / "broken.html");
    auto set = diverere::render::TemplateSet::Load(templates_, extensions);
    ASSERT_THAT(set, testsupport::IsOk());
    // The globals come from the assets loaded in SetUp, which is why pages are expected to show
    // version 1.2.7 and hash abc123.
    site_ = std::make_shared<const diverere::render::Site>(
        diverere::render::Site{.templates = std::move(*set), .globals = assets_.PageValues()});
  }

  fs::path root_;
  std::string templates_;
  middleware::version::Assets assets_;
  std::shared_ptr<const diverere::render::Site> site_;
};

// A context over an in-memory response.
struct Exchange {
  // The context gets the site as a plain pointer, so the caller's shared pointer has to outlive
  // the Exchange; the tests pass the fixture's member. The JSON tests leave it null because they
  // render no template.
  explicit Exchange(const std::shared_ptr<const diverere::render::Site>& site = nullptr) {
    request.method = "GET";
    // The path turns up again in the log lines that ErrorAnswersShowNoInternals looks for, as "GET
    // /page/: ".
    request.path = request.target = "/page/";
    ctx = std::make_unique<diverere::Context>(response, request, router::Params{},
                                              std::make_shared<const diverere::Chain>(), site.get());
  }
  http::Response response;
  http::Request request;
  // Declared last so that it is destroyed first, before the response and request it was built
  // from.
  std::unique_ptr<diverere::Context> ctx;
};

void ExpectNoCache(const http::Response& w) {
  EXPECT_EQ(w.Header().Get("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(w.Header().Get("Expires"), "0");
}

// Cuts the current time down to whole days and turns the day count into a calendar date, in UTC.
// The cast is needed because a chrono year converts to a number only explicitly.
std::string ThisYear() {
  return std::to_string(static_cast<int>(
      std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())).year()));
}

TEST_F(Site, VersionAndAssetHashes) {
  // The assets.json that SetUp writes holds no version, so the number comes from elsewhere in the
  // program. Raising it means changing this line and the v=1.2.7 texts below.
  EXPECT_EQ(assets_.version, "1.2.7");
  EXPECT_EQ(assets_.hashes.at("app_css"), "abc123");
}

TEST_F(Site, AssetFileProblemsAreErrors) {
  // The root does hold an assets.json, one level further up than root/x. The failure below
  // therefore also shows that the search does not climb past the second level.
  const std::string other = (root_ / "x" / "y" / "z").string() + "/";  // two above: root/x
  fs::create_directories(other);
  auto missing = middleware::version::Load(other);
  ASSERT_THAT(missing, testsupport::IsErrorCode(base::Code::kInternal));
  EXPECT_NE(missing.error().Text().find("assets.json"), std::string::npos);
  // Valid JSON, but an array where an object of names and hashes is expected. The next text is cut
  // off in the middle of a value; both give the same code as a missing file.
  WriteFile(root_ / "assets.json", "[1, 2]");
  EXPECT_THAT(middleware::version::Load(templates_), testsupport::IsErrorCode(base::Code::kInternal));
  WriteFile(root_ / "assets.json", "{\"a\": ");
  EXPECT_THAT(middleware::version::Load(templates_), testsupport::IsErrorCode(base::Code::kInternal));
}

TEST_F(Site, InitVersionEndsTheProcessWithoutTheAssetFile) {
  // Two levels above this folder is the temporary directory itself, outside the fixture's root, so
  // the root's assets.json is not found.
  const std::string other = (root_ / "nowhere").string() + "/";
  // The block runs in a child process, so the changed TEMPLATE variable does not reach the other
  // tests. The child has to exit with code 1 and name assets.json on standard error; returning
  // from InitVersion would fail the test.
  EXPECT_EXIT(
      {
        ::setenv("TEMPLATE", other.c_str(), 1);
        (void)middleware::version::InitVersion();
      },
      ::testing::ExitedWithCode(1), "assets.json");
}

TEST_F(Site, PageGetsTheFourCommonKeysAndNoCacheHeaders) {
  LoadTemplates();
  Exchange ex(site_);
  lib::auth::User user;
  user.UserID = 3;
  user.UserLastname = "Иванов";
  middleware::authentication::SetCurrentUser(*ex.ctx, std::make_shared<const lib::auth::User>(user));
  // The handler's own CurrentTime is replaced by the renderer's.
  middleware::render::HTML(*ex.ctx, "page.html", {{"own", "mine"}, {"CurrentTime", "stale"}, {"now_year", ThisYear()}});
  EXPECT_EQ(ex.response.Status(), 200);
  // "t=now" shows that the handler's "stale" was replaced: the year could not equal now_year
  // otherwise. "own=mine" shows that the handler's other keys pass through unchanged.
  EXPECT_EQ(ex.response.Body(), "v=1.2.7 h=abc123 u=Иванов t=now own=mine");
  ExpectNoCache(ex.response);
}

TEST_F(Site, AbsentDataAndAbsentUser) {
  LoadTemplates();
  Exchange ex(site_);
  // With no data there is no now_year, so the comparison in the template fails and the else branch
  // prints the time itself. A missing user and a missing key both print as nothing.
  middleware::render::HTML(*ex.ctx, "page.html");
  const std::string& body = ex.response.Body();
  // The time prints in its default form: "2024-03-05 14:07:09.123 +0300 MSK".
  EXPECT_TRUE(body.starts_with("v=1.2.7 h=abc123 u= t=" + ThisYear() + "-")) << body;
  EXPECT_TRUE(body.ends_with(" own=")) << body;
}

// Without the session middleware there is no user; an anonymous session is an empty one.
TEST_F(Site, CurrentUserIsTheSessionsUser) {
  LoadTemplates();
  Exchange anonymous(site_);
  middleware::authentication::SetCurrentUser(*anonymous.ctx, std::make_shared<const lib::auth::User>());
  auto text = middleware::render::HTMLString(*anonymous.ctx, "page.html");
  ASSERT_THAT(text, testsupport::IsOk());
  // An empty surname leaves "u=" directly followed by the space before "t=".
  EXPECT_NE(text->find(" u= "), std::string::npos) << *text;

  Exchange none(site_);
  tmpl::Context data;
  // Prepare fills the map in place. The test reads the map and not a page, because a nil user and
  // an empty one print alike and only the value tells them apart.
  middleware::render::Prepare(*none.ctx, data);
  EXPECT_TRUE(data.at("CurrentUser").IsNil());
  EXPECT_EQ(data.at("CurrentTolmVersion").String(), "1.2.7");
}

TEST_F(Site, MissingTemplateAnswersEmpty) {
  LoadTemplates();
  Exchange ex(site_);
  middleware::render::HTML(*ex.ctx, "nope.html", {{"a", 1}});
  // HTML has no way to return the failure, so the client gets an empty 200 that still carries the
  // no-cache headers. HTMLString reports the same failure to its caller.
  EXPECT_EQ(ex.response.Status(), 200);
  EXPECT_EQ(ex.response.Body(), "");
  ExpectNoCache(ex.response);
  EXPECT_THAT(middleware::render::HTMLString(*ex.ctx, "nope.html"),
              testsupport::IsError("template 'nope.html' not found"));
}

TEST_F(Site, ServerErrorPageIsReportedOnStandardOutput) {
  LoadTemplates();
  Exchange ex(site_);
  testing::internal::CaptureStdout();
  middleware::render::HTML(*ex.ctx, "errors/500.html", {{"error", "нет связи"}});
  const std::string out = testing::internal::GetCapturedStdout();
  // The details list the handler's own data without the common keys that Prepare adds. The
  // comparison is exact, so no other output may appear on the stream.
  EXPECT_EQ(out, "Server returned a 500 error, details: map[error:нет связи]\n");
  EXPECT_EQ(ex.response.Body(), "Ошибка: нет связи");
}

TEST_F(Site, AnyFileBelowTheFolderIsATemplate) {
  LoadTemplates();
  Exchange ex(site_);
  auto text = middleware::render::HTMLString(*ex.ctx, "mail/note.txt", {{"who", "<b>"}});
  ASSERT_THAT(text, testsupport::IsOk());
  // Escaping does not depend on the file's extension: a .txt template turns "<b>" into "&lt;b&gt;"
  // just as a page would.
  EXPECT_EQ(*text, "note for &lt;b&gt;");
  EXPECT_FALSE(ex.response.Header().Has("Cache-Control"));  // HTMLString sets no headers
}

TEST_F(Site, ABrokenTemplateStopsLoading) {
  // LoadTemplates is deliberately not called, so broken.html is still in the folder and the good
  // templates beside it do not save the load.
  EXPECT_THAT(diverere::render::TemplateSet::Load(templates_), testsupport::IsErrorCode(base::Code::kInternal));
}

TEST_F(Site, MissingFolderGivesAnEmptySet) {
  auto set = diverere::render::TemplateSet::Load((root_ / "none").string() + "/");
  ASSERT_THAT(set, testsupport::IsOk());
  // An absent folder counts as an empty one. The first star opens the result, the second the
  // pointer to the set.
  EXPECT_EQ((*set)->Size(), 0u);
  // Built by hand because LoadTemplates would read the fixture's folder. Rendering on it then
  // behaves as for a missing template: an empty body.
  site_ = std::make_shared<const diverere::render::Site>(diverere::render::Site{.templates = std::move(*set)});
  Exchange ex(site_);
  middleware::render::HTML(*ex.ctx, "page.html");
  EXPECT_EQ(ex.response.Body(), "");
}

TEST_F(Site, ExtensionsApplyToTheLoadedSet) {
  // The file has to exist before LoadTemplates reads the folder.
  WriteFile(fs::path(templates_) / "shout.html", "{{ word|Shout }}");
  LoadTemplates({[](tmpl::Set& set) {
    // The filter gets the piped value and an argument it ignores, so "эй" comes out as "эй!".
    set.RegisterFilter("Shout", [](const tmpl::Value& in, const tmpl::Value&) -> base::Result<tmpl::Value> {
      return tmpl::Value(in.String() + "!");
    });
  }});
  Exchange ex(site_);
  EXPECT_EQ(middleware::render::HTMLString(*ex.ctx, "shout.html", {{"word", "эй"}}).value(), "эй!");
}

// One mapping from failure codes to statuses and pages.
TEST(ErrorFor, EveryCode) {
  // Not found and forbidden have pages of their own. The other codes share errors/500.html but
  // keep their status, so kConflict answers 409 on that page.
  struct Case {
    base::Code code;
    int status;
    std::string_view page;
  } cases[] = {
      {base::Code::kNotFound, 404, "errors/404.html"},    {base::Code::kInvalid, 400, "errors/500.html"},
      {base::Code::kForbidden, 403, "errors/403.html"},   {base::Code::kConflict, 409, "errors/500.html"},
      {base::Code::kUnavailable, 503, "errors/500.html"}, {base::Code::kInternal, 500, "errors/500.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(base::CodeName(c.code)));
    EXPECT_EQ(middleware::render::ErrorFor(c.code), (middleware::render::ErrorAnswer{c.status, c.page}));
  }
}

// The error answer carries the code's status and page. The page shows the system's own
// wire texts, which pages translate; outages, faults, database and protocol texts stay in
// the log and the page says plainly what kind of failure it was.
TEST_F(Site, ErrorAnswersShowNoInternals) {
  LoadTemplates();
  struct Case {
    // An error built from a text alone takes its code from the text: "USED_PASSWORD" is a
    // conflict, "NF: " at the start means not found, "Invalid params: " means invalid, and an
    // unknown text is internal. The cases that name a code show that it decides: "SOME_FAULT"
    // looks like a wire text, yet under kInternal it is withheld.
    base::Error error;
    int status;
    // The 404 and 403 templates print no error text, so their bodies are the same whatever the
    // error says.
    std::string body;
    // True where the text is withheld from the person, even for "NF: Rights.GetRole", whose page
    // prints no text anyway.
    bool logged;  // the full text is in the log
  } cases[] = {
      {base::Error("NOT_FOUND"), 404, "Не найдено", false},
      {base::Error(base::Code::kForbidden, "FORBIDDEN"), 403, "Запрещено", false},
      {base::Error("USED_PASSWORD"), 409, "Ошибка: USED_PASSWORD", false},
      {base::Error("INVALID_TOKEN"), 400, "Ошибка: INVALID_TOKEN", false},
      {base::Error("нет связи"), 500, "Ошибка: Внутренняя ошибка", true},
      {base::Error(base::Code::kUnavailable, "dial tcp 127.0.0.1:30000: connect: connection refused"), 503,
       "Ошибка: Сервис временно недоступен", true},
      {base::Error(base::Code::kUnavailable, "i/o timeout"), 503, "Ошибка: Сервис временно недоступен", true},
      {base::Error(base::Code::kUnavailable, "NO_SUBSCRIBERS"), 503, "Ошибка: Сервис временно недоступен", true},
      {base::Error("duplicate key value violates unique constraint \"roles_pkey\""), 500, "Ошибка: Внутренняя ошибка",
       true},
      {base::Error(base::Code::kConflict, "duplicate key value violates unique constraint \"roles_name_key\""), 409,
       "Ошибка: Действие невозможно при текущем состоянии данных", true},
      {base::Error("invalid input syntax for type interval: \"soon\""), 500, "Ошибка: Внутренняя ошибка", true},
      {base::Error("Invalid params: request.GetRole"), 400, "Ошибка: Неверные данные запроса", true},
      {base::Error("NF: Rights.GetRole"), 404, "Не найдено", true},
      {base::Error(base::Code::kInternal, "SOME_FAULT"), 500, "Ошибка: Внутренняя ошибка", true},
      {base::Error(base::Code::kInvalid, "<b>USED_PASSWORD</b>"), 400, "Ошибка: Неверные данные запроса", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.Text());
    Exchange ex(site_);
    // Standard output receives the report of the 500 page and is thrown away; the log that matters
    // here goes to standard error.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    middleware::render::Error(*ex.ctx, c.error);
    testing::internal::GetCapturedStdout();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ex.response.Status(), c.status);
    EXPECT_EQ(ex.response.Body(), c.body);
    ExpectNoCache(ex.response);
    // Compares presence with expectation in both directions: a withheld text missing from the log
    // fails, and so does a shown text logged in this form.
    EXPECT_EQ(log.find("GET /page/: " + std::string(base::CodeName(c.error.code())) + ": " + c.error.Text()) !=
                  std::string::npos,
              c.logged)
        << log;

    // A form answer carries the same text under the same code.
    Exchange form(site_);
    testing::internal::CaptureStderr();
    const base::Error shown = middleware::render::Public(*form.ctx, c.error);
    testing::internal::GetCapturedStderr();
    // The code survives even when the text is replaced, so a caller can still choose a status by
    // it.
    EXPECT_EQ(shown.code(), c.error.code());
    EXPECT_EQ(shown.Text(), middleware::render::PublicText(c.error));
    // The text comes back unchanged exactly where nothing had to be logged.
    EXPECT_EQ(shown.Text() == c.error.Text(), !c.logged);
  }
}

// A refusal reaches the person in its own words, whatever its text; faults, outages and the
// protocol's refusals, which name types and methods, only plainly, their text in the log.
TEST_F(Site, ReasonShowsRefusalsAndHidesTypeNames) {
  // The same sentence appears under kConflict, where it is shown, and under kInternal, where it is
  // replaced: the code decides and not the wording. Texts starting with "Invalid params: " or "NF:
  // " are replaced even under a refusal's code.
  struct Case {
    base::Error error;
    std::string shown;
  } cases[] = {
      {base::Error(base::Code::kConflict, "Документ должен быть согласован"), "Документ должен быть согласован"},
      {base::Error(base::Code::kInvalid, "Поле не должно быть пустым"), "Поле не должно быть пустым"},
      {base::Error(base::Code::kForbidden, "FORBIDDEN"), "FORBIDDEN"},
      {base::Error("Invalid params: commission.VoteListRequest"), "Неверные данные запроса"},
      {base::Error(base::Code::kInvalid, "Invalid params: approvalFSM.GetRouteParams"), "Неверные данные запроса"},
      {base::Error("NF: Commission.Votes"), "Не найдено"},
      {base::Error(base::Code::kInternal, "Документ должен быть согласован"), "Внутренняя ошибка"},
      {base::Error(base::Code::kUnavailable, "dial tcp 127.0.0.1:1: refused"), "Сервис временно недоступен"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.Text());
    // LoadTemplates was not called, so the site is null; Reason returns a text and renders no
    // page.
    Exchange ex(site_);
    testing::internal::CaptureStderr();
    EXPECT_EQ(middleware::render::Reason(*ex.ctx, c.error), c.shown);
    const std::string log = testing::internal::GetCapturedStderr();
    // The log has to hold the original text exactly when the person was shown another.
    EXPECT_EQ(log.find(c.error.Text()) != std::string::npos, c.shown != c.error.Text()) << log;
  }
}

// A refusal's page names its reason; wire words keep their own pages, faults stay plain.
TEST_F(Site, RefusalPagesNameTheReason) {
  LoadTemplates();
  // Unlike Error, Refusal puts a free text on the page: "Неверный квартал: 0" is shown under
  // kInvalid. Under kInternal the same text gives way to the plain wording.
  struct Case {
    base::Error error;
    int status;
    std::string body;
  } cases[] = {
      {base::Error(base::Code::kInvalid, "Неверный квартал: 0"), 400, "Ошибка: Неверный квартал: 0"},
      {base::Error(base::Code::kConflict, "Схема не загружена"), 409, "Ошибка: Схема не загружена"},
      {base::Error("NOT_FOUND"), 404, "Не найдено"},
      {base::Error("Invalid params: report.BankRequest"), 400, "Ошибка: Неверные данные запроса"},
      {base::Error(base::Code::kInternal, "Неверный квартал: 0"), 500, "Ошибка: Внутренняя ошибка"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.Text());
    Exchange ex(site_);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    middleware::render::Refusal(*ex.ctx, c.error);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ex.response.Status(), c.status);
    EXPECT_EQ(ex.response.Body(), c.body);
  }
}

// A handler that began its answer before it failed still sends the error page, with its
// status and none of what it had written; its cookies stay.
TEST_F(Site, ErrorReplacesABegunAnswer) {
  LoadTemplates();
  Exchange ex(site_);
  ex.response.Header().Set("Set-Cookie", "a=b");
  // Puts content into the response before the failure. The exact body comparison below fails if
  // any of it stays in front of the error page.
  ex.ctx->Write("half a page");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  middleware::render::Error(*ex.ctx, base::Error(base::Code::kUnavailable, "connection refused 127.0.0.1:30000"));
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ex.response.Status(), 503);
  EXPECT_EQ(ex.response.Body(), "Ошибка: Сервис временно недоступен");
  EXPECT_EQ(ex.response.Header().Get("Set-Cookie"), "a=b");
  ExpectNoCache(ex.response);
}

TEST(Json, BytesAndHeaders) {
  {
    Exchange ex;
    middleware::render::JSONString(*ex.ctx, std::string("a<b>&c"));
    EXPECT_EQ(ex.response.Body(), "\"a\\u003cb\\u003e\\u0026c\"\n");
    EXPECT_FALSE(ex.response.Header().Has("Content-Type"));
    ExpectNoCache(ex.response);
  }
  {
    Exchange ex;
    middleware::render::JSON(*ex.ctx, std::string("a<b>&c"));
    EXPECT_EQ(ex.response.Body(), "\"a\\u003cb\\u003e\\u0026c\"\n");
    EXPECT_EQ(ex.response.Header().Get("Content-Type"), "application/json; charset=utf-8");
    ExpectNoCache(ex.response);
  }
  {
    Exchange ex;
    middleware::render::JSON(*ex.ctx, std::map<std::string, int>{{"b", 2}, {"a", 1}});
    EXPECT_EQ(ex.response.Body(), "{\"a\":1,\"b\":2}\n");
  }
  {
    // An encoding failure writes nothing and is dropped.
    Exchange ex;
    // NaN has no JSON form. The valid 1.0 in front of it shows that not even the start of the
    // array is written.
    middleware::render::JSON(*ex.ctx, std::vector<double>{1.0, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(ex.response.Body(), "");
    EXPECT_EQ(ex.response.Status(), 200);
  }
}

}  // namespace
