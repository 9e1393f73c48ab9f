/*
 * Tests an App by handing requests straight to its router, without a server or a socket. A test
 * registers rows, calls Prepare in nearly every case, then serves requests and checks the
 * response. Where order matters, handlers append to a string the test owns, so the order of
 * middleware, guards and row handlers can be read from that string. The later tests cover which
 * rows may register, the guards built for them, and which methods and origins may reach a row that
 * changes data.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "diverere/app.h"

namespace {

using diverere::App;
using diverere::Context;
using diverere::Handler;

// Splits the target at the first '?': "/x/?deny=1" gives the path "/x/" and the raw query
// "deny=1". Without a '?', find returns npos, so substr takes the whole target and the query stays
// empty. No headers are set, not even Host, so tests that depend on headers build their own
// request.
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

// The App gets no guard factory, so it takes only rows whose access needs no guard. Tests with
// guarded rows construct their App themselves.
App NewApp() {
  router::Router r;
  return App(std::move(r));
}

// The handler keeps the pointer and not a copy of the string, so the trace must outlive the last
// request served. The tests declare it before the App for that reason.
Handler Mark(std::string* trace, std::string text) {
  return [trace, text](Context&) { *trace += text; };
}

// Several handlers as one row's handler, each after the other until one stops.
Handler Seq(std::vector<Handler> handlers) {
  // The list moves into the closure, so it lives as long as the row's handler. Stopped is checked
  // after each call, so the first handler runs whenever the row is reached, and a Stop in it skips
  // those that follow.
  return [handlers = std::move(handlers)](Context& c) {
    for (const auto& h : handlers) {
      h(c);
      if (c.Stopped()) return;
    }
  };
}

// The access is fixed to public because Add throws on a row that carries no access decision.
diverere::Route Row(diverere::Methods methods, std::string pattern, std::vector<Handler> handlers) {
  return diverere::Route{.methods = methods,
                         .pattern = std::move(pattern),
                         .access = {.kind = diverere::Access::Kind::kPublic},
                         .handler = Seq(std::move(handlers))};
}

void Get(App& app, std::string pattern, std::vector<Handler> handlers) {
  app.Add(Row(diverere::Methods::kGet, std::move(pattern), std::move(handlers)));
}

TEST(Chain, UseReachesOnlyLaterRoutes) {
  std::string trace;
  App app = NewApp();
  Get(app, "/before/", {Mark(&trace, "b")});
  // The position of this call is what is tested: the row added above it runs without "m", the one
  // below it with "m" first.
  app.Use(Mark(&trace, "m"));
  Get(app, "/after/", {Mark(&trace, "a")});
  app.Prepare();
  Serve(app, "GET", "/before/");
  EXPECT_EQ(trace, "b");
  // The trace gathers over requests, so it is emptied before the next one to compare that request
  // alone.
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
    // Next runs the rest of the chain before it returns, so ">" lands after the row's own marks.
    // For "/stop/" the order is "<", "1", "s", then the Stop skips "never", and ">" is still
    // added.
    c.Next();
    trace += ">";
  });
  app.Use(Mark(&trace, "1"));
  Get(app, "/stop/",
      {[&](Context& c) {
         trace += "s";
         c.Stop();
       },
       Mark(&trace, "never")});
  Get(app, "/plain/", {Mark(&trace, "2"), Mark(&trace, "3")});
  app.Prepare();
  Serve(app, "GET", "/stop/");
  EXPECT_EQ(trace, "<1s>");
  trace.clear();
  Serve(app, "GET", "/plain/");
  EXPECT_EQ(trace, "<123>");
}

// A middleware that returns without calling Next does not end the chain: the row's handler follows
// by itself, giving "gh". Only the Stop for deny=1 holds it back, leaving "g".
TEST(Chain, MiddlewareWithoutNextRunsFirstAndStopInsideIt) {
  std::string trace;
  App app = NewApp();
  app.Use([&](Context& c) {
    trace += "g";
    if (c.Request.Get("deny") == "1") c.Stop();
  });
  Get(app, "/x/", {Mark(&trace, "h")});
  app.Prepare();
  Serve(app, "GET", "/x/?deny=1");
  EXPECT_EQ(trace, "g");
  trace.clear();
  Serve(app, "GET", "/x/?deny=0");
  EXPECT_EQ(trace, "gh");
}

// A kGet row also answers HEAD, and kForm takes both GET and POST. A known path with a method its
// row does not take gives 405, while a path that no row matches gives 404.
TEST(App, MethodsPerRegistration) {
  App app = NewApp();
  auto ok = [](Context& c) { c.Write(c.Request.HTTP.method); };
  Get(app, "/g/", {ok});
  app.Add(Row(diverere::Methods::kPost, "/p/", {ok}));
  app.Add(Row(diverere::Methods::kForm, "/f/", {ok}));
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
  // Missing names read as empty strings, which is why two bars stand side by side in the expected
  // text. Get returns the first of repeated query values, so a=1&a=2 gives 1, and the b=3 sent in
  // the body is not found by it.
  app.Add(Row(diverere::Methods::kForm, "/business_logs/contract/:ObjectID/page/:page/", {[&](Context& c) {
                c.Set("k", 5);
                seen = c.Request.Param("ObjectID") + "|" + c.Request.Param("page") + "|" + c.Request.Param("nope") +
                       "|" + c.Request.Get("a") + "|" + c.Request.Get("b") + "|" +
                       std::to_string(std::any_cast<int>(c.Get("k"))) + "|" +
                       (c.Get("absent").has_value() ? "set" : "empty");
              }}));
  app.Prepare();
  Serve(app, "POST", "/business_logs/contract/abc/page/2/?a=1&a=2", "b=3");
  EXPECT_EQ(seen, "abc|2||1||5|empty");
}

// The metrics page is there after Prepare although the test adds no row for it. The trace is
// compared after both requests, so "mx" shows that fetching the page ran no middleware.
TEST(Metrics, AnswersWithoutMiddlewareAndEmptyMapsWhenOff) {
  std::string trace;
  App app = NewApp();
  app.CollectStats(false);
  app.Use(Mark(&trace, "m"));
  Get(app, "/x/", {Mark(&trace, "x")});
  app.Prepare();
  Serve(app, "GET", "/x/");
  auto w = Serve(app, "GET", "/metrics/");
  EXPECT_EQ(trace, "mx");
  ASSERT_EQ(w.Status(), 200);
  // Checked with ASSERT because back() on an empty string is undefined and parse would throw on
  // it.
  ASSERT_FALSE(w.Body().empty());
  EXPECT_EQ(w.Body().back(), '\n');
  auto j = nlohmann::json::parse(w.Body());
  EXPECT_EQ(j["RequestsTotalCount"], 0);
  EXPECT_EQ(j["RequestsTotalTime"], 0);
  EXPECT_TRUE(j["RequestCountByLocation"].empty());
  // The check above would also pass for null or for a missing key, since empty() is true for a
  // JSON null. Searching the raw text proves that the field is written as an empty object.
  EXPECT_NE(w.Body().find("\"RequestCountByLocation\":{}"), std::string::npos);
  EXPECT_TRUE(j["MemStats"].contains("NumGC"));
  EXPECT_GT(j["NumTasks"].get<int>(), 0);
  EXPECT_EQ(Serve(app, "POST", "/metrics/").Status(), 405);
  auto redirect = Serve(app, "GET", "/metrics");
  EXPECT_EQ(redirect.Status(), 301);
  EXPECT_EQ(redirect.Header().Get("Location"), "/metrics/");
}

// Counting is on unless switched off. The key is the requested path and not the pattern, so ids 1
// and 2 get separate counts of 2 and 1 under one row.
TEST(Metrics, CountsByPathWhenOn) {
  App app = NewApp();
  Get(app, "/counted/:id/", {[](Context&) {}});
  app.Prepare();
  Serve(app, "GET", "/counted/1/");
  Serve(app, "GET", "/counted/1/");
  Serve(app, "GET", "/counted/2/");
  // Switching off keeps the figures gathered so far and makes sure that fetching the metrics page
  // cannot add to the expected total of 3.
  app.CollectStats(false);
  auto j = nlohmann::json::parse(Serve(app, "GET", "/metrics/").Body());
  EXPECT_EQ(j["RequestCountByLocation"]["/counted/1/"], 2);
  EXPECT_EQ(j["RequestCountByLocation"]["/counted/2/"], 1);
  EXPECT_EQ(j["RequestsTotalCount"].get<int>(), 3);
  EXPECT_EQ(app.Stats()->Counts().at("/counted/1/"), 2u);
}

// Each App keeps its own figures, so two applications in one process do not mix them.
TEST(Metrics, StatisticsBelongToTheirApp) {
  App one = NewApp(), other = NewApp();
  Get(one, "/x/", {[](Context&) {}});
  Get(other, "/x/", {[](Context&) {}});
  // The request is counted although Prepare has not been called on this App.
  Serve(one, "GET", "/x/");
  EXPECT_EQ(one.Stats()->Counts().at("/x/"), 1u);
  EXPECT_TRUE(other.Stats()->Counts().empty());
}

// A row that does not say who may reach it does not register, nor does a guarded row
// on an application without guards.
TEST(Routes, RegistrationRefusesRowsWithoutAnAccessDecision) {
  App app = NewApp();
  auto ok = [](Context&) {};
  EXPECT_THROW(app.Add(diverere::Route{.pattern = "/undecided/", .handler = ok}), std::invalid_argument);
  EXPECT_THROW(app.Add(diverere::Route{
                   .pattern = "/guarded/", .access = {.kind = diverere::Access::Kind::kPage}, .handler = ok}),
               std::invalid_argument);
  // Here the access decision is present and the handler is missing, which is refused with the same
  // exception.
  EXPECT_THROW(app.Add(diverere::Route{.pattern = "/nothing/", .access = {.kind = diverere::Access::Kind::kPublic}}),
               std::invalid_argument);
  // A refused Add leaves nothing behind: the table stays empty, and the path answers 404 after
  // Prepare.
  EXPECT_TRUE(app.Routes().empty());
  app.Prepare();
  EXPECT_EQ(Serve(app, "GET", "/undecided/").Status(), 404);
}

// The guard factory turns each guarded row's decision into the handler before the row's own.
TEST(Routes, GuardsComeFromTheDecision) {
  std::vector<std::string> asked;
  App app(router::Router(), [&](const diverere::Access& a) -> Handler {
    // Records what the factory is asked. The list is compared before the first request, so the
    // guard must be built by the end of Prepare, and once for this single row.
    asked.push_back(a.right + "|" + a.subdivision_param);
    return [](Context& c) {
      if (c.Request.Get("pass") != "1") {
        c.Write("refused");
        // Without the Stop the row's handler would run as well and write its page after the
        // refusal.
        c.Stop();
      }
    };
  });
  app.Add(diverere::Route{.pattern = "/p/:S/",
                          .access = {.kind = diverere::Access::Kind::kPage, .right = "r", .subdivision_param = "S"},
                          .handler = [](Context& c) { c.Write("page"); }});
  app.Prepare();
  EXPECT_EQ(asked, (std::vector<std::string>{"r|S"}));
  EXPECT_EQ(Serve(app, "GET", "/p/1/").Body(), "refused");
  EXPECT_EQ(Serve(app, "GET", "/p/1/?pass=1").Body(), "page");
  ASSERT_EQ(app.Routes().size(), 1u);
  EXPECT_EQ(app.Routes()[0].pattern, "/p/:S/");
}

// Requests that change data are refused when the browser says they come from another
// site: every POST, and GET on a one-click row. Plain GETs may be linked from anywhere.
TEST(Routes, CrossSiteRequestsThatChangeData) {
  App app = NewApp();
  auto ok = [](Context& c) { c.Write("done"); };
  app.Add(Row(diverere::Methods::kGet, "/view/", {ok}));
  app.Add(Row(diverere::Methods::kForm, "/form/", {ok}));
  // OneClick marks a GET row as one that changes data, which puts it under the same origin check
  // as a POST.
  app.Add(Row(diverere::Methods::kGet, "/delete/", {ok}).OneClick());
  app.Prepare();
  // Each case sends at most one header, so its status comes from that header alone. Origin and
  // Referer are compared with the Host set below, ignoring letter case and a scheme's default
  // port: port 80 on http matches, port 8000 does not. For Sec-Fetch-Site only "same-origin" and
  // "none" pass among the values tried.
  struct Case {
    std::string method, path, header, value;
    int status;
  } cases[] = {
      {"GET", "/view/", "Sec-Fetch-Site", "cross-site", 200},
      {"GET", "/view/", "Origin", "https://evil.example", 200},
      {"GET", "/form/", "Origin", "https://evil.example", 200},
      {"POST", "/form/", "Sec-Fetch-Site", "cross-site", 403},
      {"POST", "/form/", "Origin", "https://evil.example", 403},
      {"POST", "/form/", "Origin", "null", 403},
      {"POST", "/form/", "Referer", "https://evil.example/page", 403},
      {"POST", "/form/", "Origin", "http://tolm.test:8000", 403},  // another port is another site
      {"POST", "/form/", "Origin", "http://tolm.test", 200},
      {"POST", "/form/", "Origin", "http://TOLM.test:80", 200},  // as the browser would write it
      {"POST", "/form/", "Origin", "https://tolm.test", 200},    // the front server speaks TLS
      {"POST", "/form/", "Origin", "http://sub.tolm.test", 403},
      {"POST", "/form/", "Origin", "http://tolm.test.evil.example", 403},
      {"POST", "/form/", "Origin", "http://tolm.test@evil.example", 403},
      {"POST", "/form/", "Origin", "tolm.test", 403},  // no scheme: not an origin a browser sends
      {"POST", "/form/", "Sec-Fetch-Site", "same-origin", 200},
      {"POST", "/form/", "Sec-Fetch-Site", "same-site", 403},  // a sibling host may be someone else's
      {"POST", "/form/", "Sec-Fetch-Site", "Cross-Site", 403},
      {"POST", "/form/", "Sec-Fetch-Site", "none", 200},
      {"POST", "/form/", "", "", 200},
      {"GET", "/delete/", "Sec-Fetch-Site", "cross-site", 403},
      {"GET", "/delete/", "Sec-Fetch-Site", "same-site", 403},
      {"GET", "/delete/", "Referer", "https://evil.example/", 403},
      {"GET", "/delete/", "Referer", "http://tolm.test/list/", 200},
      {"GET", "/delete/", "Sec-Fetch-Site", "none", 200},  // typed into the address bar
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.header + ": " + c.value);
    http::Request r;
    r.method = c.method;
    r.path = r.target = c.path;
    r.header.Set("Host", "tolm.test");
    // The case with an empty name sends none of these headers, and such a POST is let through.
    if (!c.header.empty()) r.header.Set(c.header, c.value);
    http::Response w;
    app.Router().ServeHTTP(w, r);
    EXPECT_EQ(w.Status(), c.status);
    // The body is compared too, because a handler that ran in spite of the 403 would have written
    // "done".
    EXPECT_EQ(w.Body(), c.status == 403 ? "403 Forbidden\n" : "done");
  }
}

// HEAD is sent by link checkers, previews and proxies without the user asking: it never
// reaches a row that changes data, whatever the row's access decision, while pages keep it.
// The router answers 405 with the methods the row takes.
TEST(Routes, HeadNeverRunsARowThatChangesData) {
  // The guards let everything pass, so guarded rows can register and a refusal in this test can
  // only come from the method.
  App app(router::Router(), [](const diverere::Access&) -> Handler { return [](Context&) {}; });
  int ran = 0;
  // Copies of this handler go into the rows, and through the reference they all add to the same
  // counter.
  auto count = [&ran](Context& c) {
    ++ran;
    c.Write("done");
  };
  auto row = [&](diverere::Methods methods, std::string pattern, diverere::Access::Kind kind) {
    return diverere::Route{
        .methods = methods, .pattern = std::move(pattern), .access = {.kind = kind}, .handler = count};
  };
  using Kind = diverere::Access::Kind;
  app.Add(row(diverere::Methods::kGet, "/page/", Kind::kPublic));
  app.Add(row(diverere::Methods::kGet, "/logout/", Kind::kPublic).OneClick());
  app.Add(row(diverere::Methods::kGet, "/delete/:ID/", Kind::kPage).OneClick());
  app.Add(row(diverere::Methods::kGet, "/block/:ID/", Kind::kSignedIn).OneClick());
  app.Add(row(diverere::Methods::kForm, "/types/delete/:ID/", Kind::kJSON).OneClick());
  app.Add(row(diverere::Methods::kPost, "/save/", Kind::kPublic));
  app.Prepare();
  struct Case {
    std::string path;
    int status;
    std::string allow;  // the Allow header of a refusal
  } cases[] = {
      {"/page/", 200, ""},
      {"/logout/", 405, "GET"},
      {"/delete/7/", 405, "GET"},
      {"/block/7/", 405, "GET"},
      {"/types/delete/7/", 405, "GET, POST"},
      {"/save/", 405, "POST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ran = 0;
    // The same HEAD is sent with no site header, a same-origin one and a cross-site one. The
    // answer stays 405 even for cross-site, so the method is refused before the origin check could
    // give 403.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Site", "cross-site"}}) {
      SCOPED_TRACE(name + ": " + value);
      http::Request r;
      r.method = "HEAD";
      r.path = r.target = c.path;
      r.header.Set("Host", "tolm.test");
      if (!name.empty()) r.header.Set(name, value);
      http::Response w;
      app.Router().ServeHTTP(w, r);
      EXPECT_EQ(w.Status(), c.status);
      EXPECT_EQ(w.Header().Get("Allow"), c.allow);
    }
    // The page's handler runs once for each of the three header variants, and a refused row's
    // handler not at all.
    EXPECT_EQ(ran, c.status == 200 ? 3 : 0);
    // Lookup must agree with what was served: it finds no row for a HEAD that gets 405.
    EXPECT_EQ(app.Router().Lookup("HEAD", c.path).has_value(), c.status == 200);
  }
  // GET still reaches the one-click rows.
  ran = 0;
  // Serve sends no site headers, so the origin check on this one-click row has nothing to refuse.
  EXPECT_EQ(Serve(app, "GET", "/logout/").Body(), "done");
  EXPECT_EQ(ran, 1);
}

}  // namespace
