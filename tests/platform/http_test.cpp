/*
 * Checks the http types against literal expected values, with no server involved: a test fills a
 * Request or Response by hand, calls the function under test and reads the outcome back from the
 * same objects. The table-driven tests build fresh objects for each row, so state cannot leak
 * between rows and rows can be added or reordered freely.
 */
#include "platform/http/http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The query goes in still encoded; decoding happens later, inside Query and QueryValues.
http::Request WithQuery(std::string raw_query) {
  http::Request r;
  r.raw_query = std::move(raw_query);
  return r;
}

TEST(HttpHeadersTest, NamesIgnoreCase) {
  http::Headers h;
  h.Add("X-Tag", "a");
  h.Add("x-tag", "b");
  h.Add("Other", "c");
  EXPECT_EQ(h.Get("X-TAG"), "a");
  // Set replaces both entries made by the two Adds and keeps the first one's place ahead of Other,
  // hence size 2. The spelling kept for the name is not checked.
  h.Set("x-Tag", "z");
  ASSERT_EQ(h.All().size(), 2u);
  EXPECT_EQ(h.All()[0].second, "z");
  EXPECT_EQ(h.All()[1].first, "Other");
  h.Del("OTHER");
  EXPECT_FALSE(h.Has("other"));
  // A missing name gives the same "" as an empty value would, so Has is what tells them apart.
  EXPECT_EQ(h.Get("missing"), "");
}

TEST(HttpRequestTest, QueryDecodesLikeGo) {
  struct Case {
    std::string query;
    std::string name;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a=1&a=2", "a", "1"},  // first value wins
      {"q=hello+world%21", "q", "hello world!"},
      {"k%20ey=v", "k ey", "v"},
      {"flag", "flag", ""},
      {"bad=%zz&bad=ok", "bad", "ok"},  // an undecodable pair is skipped
      {"x=1;y=2&x=3", "x", "3"},        // so is one with a semicolon
      {"a=%D0%BF", "a", "\xD0\xBF"},
      {"", "a", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithQuery(c.query).Query(c.name), c.want) << c.query;
  }
  // Pairs keep the order of the text, with repeated names not grouped, and the empty piece between
  // the two ampersands gives no pair.
  auto all = WithQuery("b=2&&a=1&b=%20").QueryValues();
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(all, (Pairs{{"b", "2"}, {"a", "1"}, {"b", " "}}));
}

TEST(HttpResponseTest, FirstStatusWins) {
  http::Response w;
  EXPECT_EQ(w.Status(), 200);
  EXPECT_FALSE(w.HeaderWritten());
  // Writing body text settles the status at 200, so the later 500 has no effect. Status already
  // reads 200 before that, which is why HeaderWritten is checked separately.
  w.Write("x");
  w.WriteHeader(500);
  EXPECT_EQ(w.Status(), 200);
}

TEST(HttpRedirectTest, MatchesGoServer) {
  struct Case {
    std::string method;
    std::string path;
    std::string url;
    std::string location;
    std::string body;
  };
  // Relative targets resolve against the request path's directory: "c" from /a/b gives /a/c, and
  // "../d/" from /a/b/ gives /a/d/. A URL with a scheme keeps its "..". Location percent-encodes
  // non-ASCII bytes, while the body keeps them raw and escapes HTML characters instead.
  const std::vector<Case> cases = {
      {"GET", "/a/b", "/c/?x=1", "/c/?x=1", "<a href=\"/c/?x=1\">Found</a>.\n\n"},
      {"GET", "/a/b", "c", "/a/c", "<a href=\"/a/c\">Found</a>.\n\n"},
      {"GET", "/a/b/", "../d/", "/a/d/", "<a href=\"/a/d/\">Found</a>.\n\n"},
      {"GET", "/", "/x?a=<b>&c='d'", "/x?a=<b>&c='d'", "<a href=\"/x?a=&lt;b&gt;&amp;c=&#39;d&#39;\">Found</a>.\n\n"},
      {"GET", "/", "http://other/p/../q", "http://other/p/../q", "<a href=\"http://other/p/../q\">Found</a>.\n\n"},
      {"GET", "/", "/\xD0\xBF", "/%d0%bf", "<a href=\"/\xD0\xBF\">Found</a>.\n\n"},
      {"HEAD", "/", "/x", "/x", ""},
      {"POST", "/", "/x", "/x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    http::Request r;
    r.method = c.method;
    r.path = c.path;
    http::Response w;
    http::Redirect(w, r, c.url, 302);
    EXPECT_EQ(w.Status(), 302);
    EXPECT_EQ(w.Header().Get("Location"), c.location);
    EXPECT_EQ(w.Body(), c.body);
    // HEAD gets the content type without a body; POST gets neither.
    EXPECT_EQ(w.Header().Get("Content-Type"), c.method == "POST" ? "" : "text/html; charset=utf-8");
  }
  // A content type set before keeps the redirect bodiless.
  http::Request r;
  r.method = "GET";
  r.path = "/";
  http::Response w;
  w.Header().Set("Content-Type", "application/json");
  http::Redirect(w, r, "/x", 301);
  EXPECT_EQ(w.Body(), "");
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/json");
}

TEST(HttpErrorTest, PlainTextAnswer) {
  http::Response w;
  // The old length of 99 would contradict the five bytes of "nope\n", so Error has to remove it.
  w.Header().Set("Content-Length", "99");
  http::Error(w, "nope", 418);
  EXPECT_EQ(w.Status(), 418);
  EXPECT_EQ(w.Body(), "nope\n");
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Header().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(w.Header().Has("Content-Length"));
  EXPECT_EQ(http::StatusText(404), "Not Found");
  EXPECT_EQ(http::StatusText(799), "");
}

TEST(HttpUnescapePathTest, Table) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  // A plus stays a plus in a path, though a query turns it into a space. Encoded slashes are
  // decoded too, so "/%2F%2f" becomes three slashes.
  const std::vector<Case> cases = {
      {"/a%20b", true, "/a b"}, {"/a+b", true, "/a+b"}, {"/%2F%2f", true, "///"}, {"/%D0%BF", true, "/\xD0\xBF"},
      {"/a%", false, ""},       {"/a%2", false, ""},    {"/a%zz", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(http::UnescapePath(c.in, out), c.ok) << c.in;
    // What out holds after a failure is left open.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

}  // namespace
