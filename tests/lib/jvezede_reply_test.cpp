/*
 * Checks the exact JSON that form, error and redirect replies are written as. A fixture supplies a
 * binder with date mappers and five element descriptions; the form tests bind a Role to them, set
 * validators, call Map, and then serialize what Form returns. Order matters there: a post is
 * parsed before IsValid is asked, and Form is read after that, since its values then come from the
 * post.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/jvezede/jvezede.h"
#include "lib/sql/sqltypes.h"
#include "platform/record/json.h"

namespace {

using Micros = std::chrono::sys_time<std::chrono::microseconds>;

// The date mappers belong to start-up; these stand-ins read nothing.
base::Result<lib::vezede::Value> NoTime(std::string_view, const lib::vezede::Form&, bool) {
  return lib::vezede::Value();
}
// Differs from Role's own day, 5 March 2018, so a reply shows whether its date came from the
// record or from this mapper.
base::Result<lib::vezede::Value> NoDate(std::string_view, const lib::vezede::Form&, bool) {
  return lib::vezede::Value::Of(lib::sql::Date::Civil(2019, 1, 1));
}

struct Role {
  std::string Name = "a<b";
  // The zero time point is expected as an empty "v", not as a date in 1970.
  Micros At{};
  lib::sql::Date Day = lib::sql::Date::Civil(2018, 3, 5);
  std::vector<std::uint64_t> Ids{1, 2};

  template <class = void>
  static constexpr auto Fields() {
    using Self = Role;
    // The "form" names tie the parts together: the same text is an element's Name and a
    // validator's key.
    return record::Describe(TOLM_FIELD(Name).With("form", "name"), TOLM_FIELD(At).With("form", "at"),
                            TOLM_FIELD(Day).With("form", "day"), TOLM_FIELD(Ids).With("form", "ids"));
  }
};

class JVezedeReply : public ::testing::Test {
 protected:
  JVezedeReply() {
    binder_.Register<Micros>(&NoTime);
    binder_.Register<lib::sql::Date>(&NoDate);
  }

  lib::vezede::Binder binder_;

  static std::vector<lib::jvezede::Element> Elements() {
    std::vector<lib::jvezede::Element> e(5);
    e[0] = {.Label = "Имя", .Type = "text", .Name = "name"};
    e[1] = {.Label = "Время", .Type = "datetimepicker", .Name = "at"};
    e[2] = {.Label = "Дата", .Type = "datepicker", .Name = "day"};
    e[3] = {.Label = "Ids", .Type = "select[]", .Name = "ids", .Options = {{"один", 1}, {"два", 2}}};
    // No field of Role is called "note", so this element brings its own value.
    e[4] = {.Label = "Заметка",
            .Type = "message",
            .Value = lib::vezede::Value::Of(std::string("<i>")),
            .Name = "note",
            .Disabled = true};
    return e;
  }
};

TEST_F(JVezedeReply, FormBytes) {
  Role r;
  auto f = lib::jvezede::New(r, binder_, "x");
  f.SetValidators({{"name", {lib::vezede::NotEmpty("Поле не должно быть пустым")}}});
  f.Map("Роль", "Сохранить", Elements());
  // The suffix "x" goes to names bound to a field, so "note" keeps its name. "r" appears for the
  // one field with a NotEmpty validator. The note's "<i>" is escaped for JSON alone, unlike the
  // name.
  EXPECT_EQ(record::MarshalString(f.Form()),
            R"({"s":true,"t":"Роль","b":"Сохранить","e":[)"
            R"({"l":"Имя","t":"text","v":"a\u0026lt;b","n":"namex","r":true,"d":false},)"
            R"({"l":"Время","t":"datetimepicker","v":"","n":"atx","d":false},)"
            R"({"l":"Дата","t":"datepicker","v":"05.03.2018","n":"dayx","d":false},)"
            R"({"l":"Ids","t":"select[]","v":[1,2],"n":"idsx","o":[{"n":"один","v":1},{"n":"два","v":2}],"d":false},)"
            R"({"l":"Заметка","t":"message","v":"\u003ci\u003e","n":"note","d":true}]})");

  f.Large();
  f.SetData({{"k", 1}});
  std::string with_data = record::MarshalString(f.Form());
  EXPECT_NE(with_data.find(R"("b":"Сохранить","sz":"large","e":[)"), std::string::npos) << with_data;
  EXPECT_TRUE(with_data.ends_with(R"(],"d":{"k":1}})")) << with_data;
}

TEST_F(JVezedeReply, FailedValidationShowsErrorsAndPostedValues) {
  Role r;
  auto f = lib::jvezede::New(r, binder_, "x");
  f.SetValidators({{"name", {lib::vezede::NotEmpty("Поле не должно быть пустым")}}});
  f.Map("Роль", "Сохранить", Elements());
  http::Request post;
  post.method = "POST";
  post.header.Set("Content-Type", "application/x-www-form-urlencoded");
  // Posted names carry the suffix, and a list repeats its name with []. The empty name breaks
  // NotEmpty; "atx" and "dayx" are not sent.
  post.body = "namex=&idsx[]=7&idsx[]=8";
  ASSERT_TRUE(f.ParseForm(post));
  EXPECT_FALSE(f.IsValid());
  // A failed check leaves the record as it was; the posted values are seen through the form.
  EXPECT_EQ(r.Name, "a<b");
  auto form = f.Form();
  EXPECT_EQ(record::MarshalString(form.Elements[0]),
            R"({"l":"Имя","t":"text","v":"","n":"namex","r":true,"er":"Поле не должно быть пустым","d":false})");
  // Posted ids come back as numbers even though neither is among the options 1 and 2.
  EXPECT_EQ(record::MarshalString(form.Elements[3].Value), "[7,8]");
  EXPECT_EQ(record::MarshalString(form.Elements[2].Value), R"("01.01.2019")");
}

TEST_F(JVezedeReply, ErrorAndRedirectBytes) {
  Role r;
  auto f = lib::jvezede::New(r, binder_);
  EXPECT_EQ(record::MarshalString(f.Error("Ошибка обработки данных")),
            R"({"s":false,"e":"Ошибка обработки данных","d":""})");
  EXPECT_EQ(record::MarshalString(f.Error("Ошибка сохранения данных", base::Error("pq: <boom>"))),
            R"({"s":false,"e":"Ошибка сохранения данных","d":"pq: \u003cboom\u003e"})");
  // The protocol's refusals name a type or a method: the log has them, the page does not.
  for (const std::string text : {"Invalid params: approvalFSM.GetRouteParams", "NF: ApprovalFSM.GetRoute"}) {
    // Capture must start before Error writes its log line; reading the capture ends it, so each
    // turn starts its own.
    testing::internal::CaptureStderr();
    EXPECT_EQ(record::MarshalString(f.Error("Ошибка получения данных", base::Error(text))),
              R"({"s":false,"e":"Ошибка получения данных","d":""})");
    EXPECT_NE(testing::internal::GetCapturedStderr().find(text), std::string::npos) << text;
  }
  EXPECT_EQ(record::MarshalString(lib::jvezede::Redirect("/next/?a=1&b=2")), R"({"s":true,"r":"/next/?a=1\u0026b=2"})");
  // An empty target still writes "r", so the reply keeps its shape.
  EXPECT_EQ(record::MarshalString(lib::jvezede::Redirect("")), R"({"s":true,"r":""})");
}

TEST(JVezedeReplies, EscapeHTML) {
  // Each source character is replaced once: the & that begins &lt; is not escaped again.
  EXPECT_EQ(lib::jvezede::EscapeHTML(R"(<a href="x">'&'</a>)"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
