#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "diverere/app.h"

namespace {

using diverere::App;
using diverere::Context;
using diverere::Handler;

http::Response Serve(const App& app, std::string method, std::string target, std::string body = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.raw_query = target.substr(q + 1);
  r.body = std::move(body);
  http::Response w;
  app.Router().ServeHTTP(w, r);
  return w;
}

App NewApp() {
  router::Router r;
  return App(std::move(r));
}

Handler Mark(std::string* trace, std::string text) {
  return [trace, text](Context&) { *trace += text; };
}

TEST(Chain, UseReachesOnlyLaterRoutes) {
  std::string trace;
  App app = NewApp();
  app.Get("/before/", {Mark(&trace, "b")});
  app.Use(Mark(&trace, "m"));
  app.Get("/after/", {Mark(&trace, "a")});
  app.Prepare();
  Serve(app, "GET", "/before/");
  EXPECT_EQ(trace, "b");
  trace.clear();
  Serve(app, "GET", "/after/");
  EXPECT_EQ(trace, "ma");
}

// A middleware that calls Next gets control back after the rest; a Stop ends
// every loop, while the middleware still finishes its own code.
TEST(Chain, NextAndStop) {
  std::string trace;
  App app = NewApp();
  app.Use([&](Context& c) {
    trace += "<";
    c.Next();
    trace += ">";
  });
  app.Use(Mark(&trace, "1"));
  app.Get("/stop/", {[&](Context& c) {
                       trace += "s";
                       c.Stop();
                     },
                     Mark(&trace, "never")});
  app.Get("/plain/", {Mark(&trace, "2"), Mark(&trace, "3")});
  app.Prepare();
  Serve(app, "GET", "/stop/");
  EXPECT_EQ(trace, "<1s>");
  trace.clear();
  Serve(app, "GET", "/plain/");
  EXPECT_EQ(trace, "<123>");
}

TEST(Chain, MiddlewareWithoutNextRunsFirstAndStopInsideIt) {
  std::string trace;
  App app = NewApp();
  app.Use([&](Context& c) {
    trace += "g";
    if (c.Request.Get("deny") == "1") c.Stop();
  });
  app.Get("/x/", {Mark(&trace, "h")});
  app.Prepare();
  Serve(app, "GET", "/x/?deny=1");
  EXPECT_EQ(trace, "g");
  trace.clear();
  Serve(app, "GET", "/x/?deny=0");
  EXPECT_EQ(trace, "gh");
}

TEST(App, MethodsPerRegistration) {
  App app = NewApp();
  auto ok = [](Context& c) { c.Write(c.Request.HTTP.method); };
  app.Get("/g/", {ok});
  app.Post("/p/", {ok});
  app.Form("/f/", {ok});
  app.Prepare();
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  for (const Case& c : {Case{"GET", "/g/", 200}, Case{"HEAD", "/g/", 200}, Case{"POST", "/g/", 405},
                        Case{"POST", "/p/", 200}, Case{"GET", "/p/", 405}, Case{"GET", "/f/", 200},
                        Case{"POST", "/f/", 200}, Case{"PUT", "/f/", 405}, Case{"GET", "/none/", 404}}) {
    auto w = Serve(app, c.method, c.path);
    EXPECT_EQ(w.Status(), c.status) << c.method << " " << c.path;
  }
  EXPECT_EQ(Serve(app, "GET", "/p/").Body(), "Method Not Allowed\n");
  EXPECT_EQ(Serve(app, "GET", "/none/").Body(), "404 page not found\n");
}

TEST(Context, RequestValuesAndStore) {
  App app = NewApp();
  std::string seen;
  app.Form("/business_logs/contract/:ObjectID/page/:page/", {[&](Context& c) {
             c.Set("k", 5);
             seen = c.Request.Param("ObjectID") + "|" + c.Request.Param("page") + "|" + c.Request.Param("nope") +
                    "|" + c.Request.Get("a") + "|" + c.Request.Get("b") + "|" +
                    std::to_string(std::any_cast<int>(c.Get("k"))) + "|" +
                    (c.Get("absent").has_value() ? "set" : "empty");
           }});
  app.Prepare();
  Serve(app, "POST", "/business_logs/contract/abc/page/2/?a=1&a=2", "b=3");
  EXPECT_EQ(seen, "abc|2||1||5|empty");
}

TEST(Metrics, AnswersWithoutMiddlewareAndEmptyMapsWhenOff) {
  diverere::CollectRequestsStat = false;
  diverere::Stats().Reset();
  std::string trace;
  App app = NewApp();
  app.Use(Mark(&trace, "m"));
  app.Get("/x/", {Mark(&trace, "x")});
  app.Prepare();
  Serve(app, "GET", "/x/");
  auto w = Serve(app, "GET", "/metrics/");
  EXPECT_EQ(trace, "mx");
  ASSERT_EQ(w.Status(), 200);
  ASSERT_FALSE(w.Body().empty());
  EXPECT_EQ(w.Body().back(), '\n');
  auto j = nlohmann::json::parse(w.Body());
  EXPECT_EQ(j["RequestsTotalCount"], 0);
  EXPECT_EQ(j["RequestsTotalTime"], 0);
  EXPECT_TRUE(j["RequestCountByLocation"].empty());
  EXPECT_NE(w.Body().find("\"RequestCountByLocation\":{}"), std::string::npos);
  EXPECT_TRUE(j["MemStats"].contains("NumGC"));
  EXPECT_GT(j["NumTasks"].get<int>(), 0);
  EXPECT_EQ(Serve(app, "POST", "/metrics/").Status(), 405);
  auto redirect = Serve(app, "GET", "/metrics");
  EXPECT_EQ(redirect.Status(), 301);
  EXPECT_EQ(redirect.Header().Get("Location"), "/metrics/");
}

TEST(Metrics, CountsByPathWhenOn) {
  diverere::CollectRequestsStat = true;
  App app = NewApp();
  app.Get("/counted/:id/", {[](Context&) {}});
  app.Prepare();
  Serve(app, "GET", "/counted/1/");
  Serve(app, "GET", "/counted/1/");
  Serve(app, "GET", "/counted/2/");
  diverere::CollectRequestsStat = false;
  auto j = nlohmann::json::parse(Serve(app, "GET", "/metrics/").Body());
  EXPECT_EQ(j["RequestCountByLocation"]["/counted/1/"], 2);
  EXPECT_EQ(j["RequestCountByLocation"]["/counted/2/"], 1);
  EXPECT_GE(j["RequestsTotalCount"].get<int>(), 3);
}

}  // namespace
