/*
 * Runs the form parser on hand-built requests, then the INN checksum and the field validators on
 * tables of values. Each parsing test builds a request with Post, hands it to ParseRequest and
 * reads the result through accessors that see the body alone or the body and the query together.
 * The validator tests wrap a value in a field with WithValue and compare IsValid, or read the
 * finished text from Error. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/vezede/form.h"
#include "lib/vezede/inn/inn.h"
#include "lib/vezede/validator/validator.h"
#include "lib/vezede/vezede.h"
#include "support/matchers.h"

namespace {

using testsupport::IsErrorWith;
using testsupport::IsOk;

// Body and query go in still encoded, so all decoding is left to ParseRequest. The method is POST
// until a test overwrites it.
http::Request Post(std::string content_type, std::string body, std::string query = "") {
  http::Request r;
  r.method = "POST";
  r.raw_query = std::move(query);
  r.header.Set("Content-Type", content_type);
  r.body = std::move(body);
  return r;
}

TEST(VezedeForm, UrlEncodedBodyAndQueryStayApart) {
  // One body packs several cases: + becomes a space, %D0%B4 is the two UTF-8 bytes of one letter,
  // and l[] comes once raw and once as l%5B%5D yet lands under one key. The empty piece between &&
  // must not fail the parse, and flag counts as present without an equals sign.
  auto f = lib::vezede::ParseRequest(
      Post("application/x-www-form-urlencoded; charset=UTF-8", "a=1+2&b=%D0%B4&l[]=x&l%5B%5D=y&&flag", "a=q&c=3"));
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(f->BodyFirst("a"), "1 2");
  EXPECT_EQ(f->BodyFirst("b"), "д");
  EXPECT_EQ(f->BodyAll("l[]"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(f->BodyHas("flag"));
  // c came in the query alone, so the body accessor misses it while First, which sees both, finds
  // it.
  EXPECT_FALSE(f->BodyHas("c"));
  EXPECT_EQ(f->First("c"), "3");
  EXPECT_EQ(f->All("a"), (std::vector<std::string>{"1 2", "q"}));  // body first
}

TEST(VezedeForm, BodyOnlyForFormPosts) {
  auto get = Post("application/x-www-form-urlencoded", "a=1");
  get.method = "GET";
  // A form body on a GET is no error: the parse succeeds and the body values are simply absent.
  ASSERT_TRUE(lib::vezede::ParseRequest(get));
  EXPECT_FALSE(lib::vezede::ParseRequest(get)->BodyHas("a"));
  auto json = lib::vezede::ParseRequest(Post("application/json", "{\"a\":1}"));
  ASSERT_TRUE(json);
  EXPECT_EQ(json->body.Size(), 0u);
}

TEST(VezedeForm, Errors) {
  // A wrong escape, a cut-off escape and a semicolon each fail the whole parse instead of dropping
  // one pair.
  const char* bad[] = {"a=%zz", "a=%4", "a=1;b=2"};
  for (const char* body : bad)
    EXPECT_FALSE(lib::vezede::ParseRequest(Post("application/x-www-form-urlencoded", body))) << body;
  // The query is decoded whatever the content type, so its lone % fails a request whose body is
  // not a form.
  EXPECT_FALSE(lib::vezede::ParseRequest(Post("text/plain", "", "x=%")));

  std::string many;
  for (int i = 0; i < 11; ++i) many += "a=1&";
  // Eleven pairs meet a limit of ten, so the parse fails rather than keeping the first ten.
  auto limited = lib::vezede::ParseRequest(Post("application/x-www-form-urlencoded", many), {.max_values = 10});
  ASSERT_FALSE(limited);
  EXPECT_THAT(limited, IsErrorWith(base::Code::kInvalid, "vezede: too many form values"));
}

TEST(VezedeForm, Multipart) {
  // The body tests the boundary search: text before the first delimiter, a line break inside a
  // value, and --XyZ in the middle of a file's line, which stays data because no line break
  // precedes it.
  std::string body =
      "preamble\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
      "Hello\r\nworld\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"doc\"; filename=\"a \\\"b\\\".txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "file--XyZ body\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"ids[]\"\r\n\r\n"
      "7\r\n"
      "--XyZ--\r\n";
  auto f = lib::vezede::ParseRequest(Post("multipart/form-data; boundary=XyZ", body));
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(f->BodyFirst("title"), "Hello\r\nworld");
  EXPECT_EQ(f->BodyAll("ids[]"), (std::vector<std::string>{"7"}));
  ASSERT_EQ(f->files.size(), 1u);
  EXPECT_EQ(f->files[0].field, "doc");
  EXPECT_EQ(f->files[0].filename, "a \"b\".txt");
  EXPECT_EQ(f->files[0].content_type, "text/plain");
  EXPECT_EQ(f->files[0].data, "file--XyZ body");
  // A part with a filename goes to files only and does not show up among the body values.
  EXPECT_FALSE(f->BodyHas("doc"));

  // The first 60 bytes end inside the first part's header, just before the quote that closes
  // title.
  auto truncated = lib::vezede::ParseRequest(Post("multipart/form-data; boundary=XyZ", body.substr(0, 60)));
  EXPECT_FALSE(truncated);
  auto no_boundary = lib::vezede::ParseRequest(Post("multipart/form-data", body));
  EXPECT_FALSE(no_boundary);
  auto too_many_files = lib::vezede::ParseRequest(Post("multipart/form-data; boundary=XyZ", body), {.max_files = 0});
  ASSERT_FALSE(too_many_files);
  EXPECT_THAT(too_many_files, IsErrorWith(base::Code::kInvalid, "vezede: too many files"));
}

TEST(Inn, CheckTable) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The last of ten digits is a checksum: weights 2, 4, 10, 3, 5, 9, 4, 6, 8 over 123456789 sum to
  // 279, and 279 mod 11 is 4, so a final 4 passes and a final 5 fails. Twelve digits end in two
  // such digits, here 4 and 7. Empty text passes, so this check does not make a field required.
  const Case cases[] = {
      {"", true},
      {"1234567894", true},
      {"123456789047", true},
      {"7707083893", true},    // a real ten-digit number
      {"500100732259", true},  // a real twelve-digit number
      {"1234567895", false},
      {"123456789048", false},  // second control digit wrong
      {"123456789037", false},  // first control digit wrong
      {"12345678901", false},   // 11 digits
      {"123456789", false},
      {"12345678 4", false},
      {"１234567894", false},  // a non-ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(lib::vezede::inn::Check(c.text), c.valid) << c.text;
}

lib::vezede::Field WithValue(lib::vezede::Value v) {
  lib::vezede::Field f;
  f.Value = std::move(v);
  return f;
}

TEST(VezedeValidators, Table) {
  using namespace lib::vezede::validator;
  using lib::vezede::Value;
  // 500 letters take 1000 bytes in UTF-8, so the 500 limit passes only when characters are
  // counted. One more letter makes 501.
  const std::string cyrillic500 = [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += "ж";
    return s;
  }();
  struct Case {
    const char* name;
    lib::vezede::ValidatorPtr v;
    Value value;
    bool pass;
  };
  // MinMax must compare across signedness: a minimum of -1 turned into an unsigned number would be
  // huge and refuse 0, and UINT64_MAX must survive as an upper bound. It takes integers only, so
  // the text 5 and the double 5 fail although they lie in range.
  const Case cases[] = {
      {"inn", std::make_shared<CheckINN>("Это не ИНН"), Value::Of<std::string>("1234567894"), true},
      {"inn number", std::make_shared<CheckINN>("Это не ИНН"), Value::Of<std::uint64_t>(1234567895), false},
      {"number", std::make_shared<IsNumber>("n"), Value::Of<std::string>("-1.5e3"), true},
      {"number comma", std::make_shared<IsNumber>("n"), Value::Of<std::string>("1,5"), false},
      {"number space", std::make_shared<IsNumber>("n"), Value::Of<std::string>("1 5"), false},
      {"number empty", std::make_shared<IsNumber>("n"), Value::Of<std::string>(""), false},
      {"number float", std::make_shared<IsNumber>("n"), Value::Of<double>(2.5), true},
      {"len 500 cyrillic", std::make_shared<LenMinMax>("Не более 500 знаков", 0, 500), Value::Of(cyrillic500), true},
      {"len 501", std::make_shared<LenMinMax>("m", 0, 500), Value::Of(cyrillic500 + "a"), false},
      {"len min", std::make_shared<LenMinMax>("m", 2, 5), Value::Of<std::string>("a"), false},
      {"lenIn 9", LenIn("Бик: %d или %d", {0, 9}), Value::Of<std::string>("044525225"), true},
      {"lenIn 0", LenIn("Бик: %d или %d", {0, 9}), Value::Of<std::string>(""), true},
      {"lenIn 3", LenIn("Бик: %d или %d", {0, 9}), Value::Of<std::string>("абв"), false},
      {"minMax int8", std::make_shared<MinMax>("m", -5, 5), Value::Of<std::int8_t>(-5), true},
      {"minMax below", std::make_shared<MinMax>("m", -5, 5), Value::Of<std::int64_t>(-6), false},
      {"minMax uint big", std::make_shared<MinMax>("m", 0, UINT64_MAX), Value::Of<std::uint64_t>(UINT64_MAX), true},
      {"minMax uint over", std::make_shared<MinMax>("m", 1, 10), Value::Of<std::uint16_t>(11), false},
      {"minMax uint under", std::make_shared<MinMax>("m", 1, 10), Value::Of<std::uint32_t>(0), false},
      {"minMax negative min unsigned", std::make_shared<MinMax>("m", -1, 10), Value::Of<std::uint8_t>(0), true},
      {"minMax text", std::make_shared<MinMax>("m", 0, 10), Value::Of<std::string>("5"), false},
      {"minMax float", std::make_shared<MinMax>("m", 0, 10), Value::Of<double>(5), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v->IsValid(WithValue(c.value)), c.pass) << c.name;
}

TEST(VezedeValidators, Messages) {
  using namespace lib::vezede::validator;
  EXPECT_EQ(LenIn("Бик: %d или %d", {0, 9})->Error(), "Бик: 0 или 9");
  EXPECT_EQ(LenIn("ОГРН: %d, %d или %d", {0, 13, 15})->Error(), "ОГРН: 0, 13 или 15");
  // With no placeholder the text stays as written and the length is left out.
  EXPECT_EQ(LenIn("Длина", {3})->Error(), "Длина");
  // As in printf, %% yields a single percent sign.
  EXPECT_EQ(LenIn("%d%%", {3})->Error(), "3%");
  EXPECT_EQ(LenMinMax("Не более 255", 0, 255).Error(), "Не более 255");
}

}  // namespace
