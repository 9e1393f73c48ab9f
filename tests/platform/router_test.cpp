#include "platform/router/router.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

http::Request MakeRequest(std::string method, std::string target) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  std::size_t q = target.find('?');
  r.raw_query = q == std::string::npos ? "" : target.substr(q + 1);
  EXPECT_TRUE(http::UnescapePath(target.substr(0, q), r.path));
  return r;
}

router::Handle Writes(std::string text) {
  return [text](http::Response& w, const http::Request&, const router::Params&) { w.Write(text); };
}

// The route table the redirect and dispatch cases run against.
router::Router AppRouter() {
  router::Router r;
  r.Handle("GET", "/", Writes("root"));
  r.Handle("GET", "/users/", Writes("users"));
  r.Handle("POST", "/users/", Writes("users-post"));
  r.Handle("GET", "/users/:id/", Writes("user"));
  r.Handle("GET", "/about", Writes("about"));
  r.Handle("POST", "/about/form/", Writes("form"));
  r.Handle("GET", "/files/*path", Writes("files"));
  r.Handle("GET", "/metrics/", Writes("metrics"));
  r.Handle("PUT", "/both", Writes("put"));
  r.Handle("GET", "/both", Writes("get"));
  r.Handle("CONNECT", "/tunnel/", Writes("tunnel"));
  return r;
}

struct Answer {
  int status;
  std::string location;
  std::string body;
};

Answer Serve(const router::Router& r, const std::string& method, const std::string& target) {
  http::Response w;
  r.ServeHTTP(w, MakeRequest(method, target));
  return {w.Status(), w.Header().Get("Location"), w.Body()};
}

TEST(RouterTest, RedirectsTable) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string location;
  };
  const std::vector<Case> cases = {
      // Trailing slash added or removed.
      {"GET", "/users", 301, "/users/"},
      {"POST", "/users", 307, "/users/"},
      {"GET", "/about/", 301, "/about"},
      {"GET", "/users/42", 301, "/users/42/"},
      {"GET", "/files", 301, "/files/"},
      {"GET", "/metrics", 301, "/metrics/"},
      {"GET", "/users?a=1&b=x%20y", 301, "/users/?a=1&b=x%20y"},
      // Fixed path: letters, repeated slashes, dot segments; a closing slash fixed on the way.
      {"GET", "/USERS/", 301, "/users/"},
      {"GET", "/Users", 301, "/users/"},
      {"GET", "/USERS/AbC/", 301, "/users/AbC/"},
      {"POST", "/ABOUT/Form/", 307, "/about/form/"},
      {"GET", "//users/", 301, "/users/"},
      {"GET", "/x/../users/", 301, "/users/"},
      {"GET", "/./about", 301, "/about"},
      {"GET", "/Files/A/b", 301, "/files/A/b"},
      {"GET", "/ABOUT?q=1", 301, "/about?q=1"},
      // Never redirected.
      {"GET", "/", 200, ""},
      {"CONNECT", "/tunnel", 404, ""},
      {"CONNECT", "/TUNNEL/", 404, ""},
      {"GET", "/nowhere", 404, ""},
  };
  const router::Router r = AppRouter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Answer a = Serve(r, c.method, c.target);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.location, c.location);
  }
}

TEST(RouterTest, RedirectAnswerShape) {
  const router::Router r = AppRouter();
  http::Response get;
  r.ServeHTTP(get, MakeRequest("GET", "/users"));
  EXPECT_EQ(get.Header().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.Body(), "<a href=\"/users/\">Moved Permanently</a>.\n\n");

  http::Response post;
  r.ServeHTTP(post, MakeRequest("POST", "/users"));
  EXPECT_EQ(post.Status(), 307);
  EXPECT_FALSE(post.Header().Has("Content-Type"));
  EXPECT_EQ(post.Body(), "");
}

TEST(RouterTest, RedirectSwitches) {
  router::Router r = AppRouter();
  r.redirect_trailing_slash = false;
  EXPECT_EQ(Serve(r, "GET", "/users").status, 404);
  // The fixed path still works, but no longer fixes the closing slash.
  EXPECT_EQ(Serve(r, "GET", "/USERS/").location, "/users/");
  EXPECT_EQ(Serve(r, "GET", "/Users").status, 404);
  r.redirect_fixed_path = false;
  EXPECT_EQ(Serve(r, "GET", "/USERS/").status, 404);
}

TEST(RouterTest, MethodNotAllowedAndNotFound) {
  router::Router r = AppRouter();
  http::Response w;
  r.ServeHTTP(w, MakeRequest("POST", "/about"));
  EXPECT_EQ(w.Status(), 405);
  EXPECT_EQ(w.Body(), "Method Not Allowed\n");
  EXPECT_EQ(w.Header().Get("Allow"), "GET");
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");

  http::Response many;
  r.ServeHTTP(many, MakeRequest("DELETE", "/both"));
  EXPECT_EQ(many.Status(), 405);
  EXPECT_EQ(many.Header().Get("Allow"), "GET, PUT");

  http::Response missing;
  r.ServeHTTP(missing, MakeRequest("GET", "/missing/"));
  EXPECT_EQ(missing.Status(), 404);
  EXPECT_EQ(missing.Body(), "404 page not found\n");

  r.method_not_allowed = [](http::Response& rw, const http::Request&) { rw.WriteHeader(499); };
  r.not_found = [](http::Response& rw, const http::Request&) { rw.WriteHeader(498); };
  EXPECT_EQ(Serve(r, "POST", "/about").status, 499);
  EXPECT_EQ(Serve(r, "GET", "/missing/").status, 498);
  r.handle_method_not_allowed = false;
  EXPECT_EQ(Serve(r, "POST", "/about").status, 498);
}

TEST(RouterTest, ParamsAndCatchAll) {
  router::Router r;
  r.Handle("GET", "/business_logs/contract/:ObjectID/page/:page/", Writes("logs"));
  r.Handle("GET", "/static/*filepath", Writes("static"));
  r.Handle("GET", "/user/", Writes("user list"));
  r.Handle("GET", "/user/:id", Writes("user"));

  auto logs = r.Lookup("GET", "/business_logs/contract/A1/page/3/");
  ASSERT_TRUE(logs.has_value());
  const auto& list = logs->second.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].key, "ObjectID");
  EXPECT_EQ(list[0].value, "A1");
  EXPECT_EQ(list[1].key, "page");
  EXPECT_EQ(logs->second.ByName("page"), "3");
  EXPECT_EQ(logs->second.ByName("absent"), "");

  auto deep = r.Lookup("GET", "/static/css/site.css");
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(deep->second.ByName("filepath"), "/css/site.css");
  auto dir = r.Lookup("GET", "/static/");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->second.ByName("filepath"), "/");

  // A named segment never matches an empty one.
  auto list_page = r.Lookup("GET", "/user/");
  ASSERT_TRUE(list_page.has_value());
  EXPECT_TRUE(list_page->second.List().empty());
  EXPECT_FALSE(r.Lookup("GET", "/business_logs/contract//page/3/").has_value());
  EXPECT_FALSE(r.Lookup("GET", "/user/7/more").has_value());
  EXPECT_FALSE(r.Lookup("POST", "/user/7").has_value());

  http::Response w;
  r.Handle("GET", "/echo/:a/:b", [](http::Response& rw, const http::Request&, const router::Params& p) {
    rw.Write(std::string(p.ByName("a")) + "," + std::string(p.ByName("b")));
  });
  r.ServeHTTP(w, MakeRequest("GET", "/echo/x%20y/z"));
  EXPECT_EQ(w.Body(), "x y,z");
}

TEST(RouterTest, ConflictingRoutesThrow) {
  const std::vector<std::pair<std::string, std::string>> conflicts = {
      {"/user/:id", "/user/new"},   {"/user/new", "/user/:id"},
      {"/user/:id", "/user/:name"}, {"/user/:id/a", "/user/:name/b"},
      {"/src/*path", "/src/x"},     {"/src/x", "/src/*path"},
      {"/src/:x", "/src/*path"},    {"/src/", "/src/*path"},
      {"/src/*a", "/src/*b"},       {"/same", "/same"},
  };
  for (const auto& [first, second] : conflicts) {
    SCOPED_TRACE(first + " then " + second);
    router::Router r;
    r.Handle("GET", first, Writes(""));
    EXPECT_THROW(r.Handle("GET", second, Writes("")), std::logic_error);
    // Another method has its own tree.
    EXPECT_NO_THROW(r.Handle("POST", second, Writes("")));
  }
  for (std::string bad : {"no-slash", "/a/*p/b", "/a/:", "/a/*", "/a/x:y", "/a/:b:c"}) {
    SCOPED_TRACE(bad);
    router::Router r;
    EXPECT_THROW(r.Handle("GET", bad, Writes("")), std::logic_error);
  }
  router::Router ok;
  EXPECT_NO_THROW(ok.Handle("GET", "/user/", Writes("")));
  EXPECT_NO_THROW(ok.Handle("GET", "/user/:id", Writes("")));
  EXPECT_NO_THROW(ok.Handle("GET", "/user/:id/", Writes("")));
  EXPECT_NO_THROW(ok.Handle("GET", "/user/:id/edit/", Writes("")));
  EXPECT_NO_THROW(ok.Handle("GET", "/src", Writes("")));
  EXPECT_NO_THROW(ok.Handle("GET", "/src/*path", Writes("")));
}

TEST(RouterTest, PanicsGoToThePanicHandler) {
  router::Router r;
  r.Handle("GET", "/std/", [](http::Response& w, const http::Request&, const router::Params&) {
    w.Write("partial");
    throw std::runtime_error("boom");
  });
  r.Handle("GET", "/other/", [](http::Response&, const http::Request&, const router::Params&) { throw 42; });
  r.not_found = [](http::Response&, const http::Request&) { throw std::runtime_error("in not found"); };

  EXPECT_THROW(Serve(r, "GET", "/std/"), std::runtime_error);

  std::vector<std::string> seen;
  r.panic_handler = [&](http::Response& w, const http::Request& req, std::string_view panic) {
    seen.push_back(req.path + ":" + std::string(panic));
    w.WriteHeader(500);
  };
  EXPECT_EQ(Serve(r, "GET", "/std/").body, "partial");
  Serve(r, "GET", "/other/");
  Serve(r, "GET", "/missing/");
  EXPECT_EQ(seen, (std::vector<std::string>{"/std/:boom", "/other/:unknown panic", "/missing/:in not found"}));
}

TEST(RouterTest, CleanPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},
      {"/", "/"},
      {"abc", "/abc"},
      {"a/", "/a/"},
      {"/abc/", "/abc/"},
      {"//", "/"},
      {"/abc//", "/abc/"},
      {"//abc//def//", "/abc/def/"},
      {"/abc/.", "/abc/"},
      {"/abc/./def", "/abc/def"},
      {"/./abc/def", "/abc/def"},
      {".", "/"},
      {"./", "/"},
      {"/abc/def/..", "/abc"},
      {"/abc/def/../", "/abc/"},
      {"/abc/def/../ghi", "/abc/ghi"},
      {"/abc/def/../..", "/"},
      {"/abc/def/../../..", "/"},
      {"/abc/def/../../..xyz", "/..xyz"},
      {"/../abc", "/abc"},
      {"abc/../../def", "/def"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(router::CleanPath(in), want) << "in: " << in;
  }
}

}  // namespace
