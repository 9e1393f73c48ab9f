/*
 * Follows form input from a request body into a described struct. lib::vezede::New uses the
 * struct's Fields() and a Binder, which supplies mappers and input names, to build a form.
 * ParseForm then reads a body, and once IsValid has returned true the struct holds the new values;
 * if a check fails it stays as it was. Since the form writes to the struct, the struct must
 * outlive it. Further tests call mappers directly, keep two binders apart and render fields
 * through a template.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/vezede/form.h"
#include "lib/vezede/mappers/mappers.h"
#include "lib/vezede/vezede.h"
#include "platform/record/record.h"
#include "support/matchers.h"

namespace {

using testsupport::IsErrorWith;
using testsupport::IsOk;

using lib::vezede::Form;

// Fills the body part of the form alone, which is where the mappers look. A text that cannot be
// parsed fails the test here but still returns a form.
Form Body(std::string_view body) {
  Form f;
  EXPECT_TRUE(lib::vezede::ParseQuery(body, f.body, 1000));
  return f;
}

struct Profile {
  // The starting values differ from what the tests submit, so a field left alone can be told from
  // one that was overwritten.
  std::string Login = "old";
  std::int64_t Age = 7;
  std::vector<std::uint64_t> Ids;
  std::string Secret = "keep";
  bool Active = false;
  std::string Untagged = "u";

  template <class = void>
  static constexpr auto Fields() {
    using Self = Profile;
    // The form tag holds the input name and, after a comma, options: "login,strict" binds Login as
    // "login" and makes its absence an error. The Db name is a separate key that a form can be
    // built from instead.
    return record::Describe(TOLM_FIELD(Login).Db("user_login").With("form", "login,strict"),
                            TOLM_FIELD(Age).Db("user_age").With("form", "age"), TOLM_FIELD(Ids).With("form", "ids"),
                            TOLM_FIELD(Secret).With("form", "-"), TOLM_FIELD(Active).With("form", "active"),
                            TOLM_FIELD(Untagged));
  }
};

TEST(VezedeBinder, BindsTaggedFieldsWithSaltedNames) {
  Profile p;
  const lib::vezede::Binder binder;
  // The last argument is a salt, appended to the tag name before the binder's naming function
  // runs. GetField still takes the plain name.
  auto form = lib::vezede::New(p, binder, "x");
  EXPECT_EQ(form.Fields().size(), 4u);  // "-" and untagged fields stay unbound
  const auto* login = form.GetField("login");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->HashName, "loginx");  // a default binder keeps names unchanged
  EXPECT_TRUE(login->Strict());
  // The form starts with the struct's current values, so it can be shown before anything is
  // submitted.
  EXPECT_EQ(login->Value.Text(), "old");
  EXPECT_FALSE(form.GetField("age")->Strict());
  EXPECT_EQ(form.GetField("Secret"), nullptr);
}

TEST(VezedeBinder, DbKeyUsesColumns) {
  Profile p;
  // The fourth argument selects which key names the fields. Two fields have a column name, so just
  // those are bound.
  auto form = lib::vezede::New(p, lib::vezede::Binder(), "", "db");
  EXPECT_NE(form.GetField("user_login"), nullptr);
  EXPECT_NE(form.GetField("user_age"), nullptr);
  EXPECT_EQ(form.Fields().size(), 2u);
}

TEST(VezedeBinder, CopiesOnlyWhenEveryFieldIsValid) {
  Profile p;
  auto form = lib::vezede::New(p, lib::vezede::Binder());
  // Validators are keyed by plain tag name, not by the salted input name. The flag true makes
  // NotEmpty refuse zero as well.
  form.SetValidators({{"login", {lib::vezede::NotEmpty("Поле не должно быть пустым")}},
                      {"age", {lib::vezede::NotEmpty("age", true)}}});
  EXPECT_TRUE(form.GetField("login")->Required);
  // age reads 0, which the zero check refuses; login passed but must not be copied either.
  ASSERT_TRUE(form.ParseForm(Body("login=bob&age=abc&ids[]=3&active=1")));
  EXPECT_FALSE(form.IsValid());
  EXPECT_EQ(form.GetField("login")->Error, "");
  // The message given to the validator becomes the field's Error, while a field that passes keeps
  // it empty.
  EXPECT_EQ(form.GetField("age")->Error, "age");
  EXPECT_EQ(p.Login, "old");
  EXPECT_EQ(p.Age, 7);
  // ids and active have no validators, yet the failure of age holds them back too.
  EXPECT_TRUE(p.Ids.empty());
  EXPECT_FALSE(p.Active);

  // The same form is used again, so the old error on age must not persist and ids must be
  // replaced, not extended: the result is {3, 4}, not {3, 3, 4}. "1%20000" decodes to "1 000", and
  // the space is dropped to give 1000.
  ASSERT_TRUE(form.ParseForm(Body("login=bob&age=1%20000&ids[]=3&ids[]=4&active=1")));
  EXPECT_TRUE(form.IsValid());
  EXPECT_EQ(p.Login, "bob");
  EXPECT_EQ(p.Age, 1000);
  EXPECT_EQ(p.Ids, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_TRUE(p.Active);
  EXPECT_EQ(p.Secret, "keep");
}

TEST(VezedeBinder, ExcludedFieldsAreNeitherParsedValidatedNorCopied) {
  Profile p;
  auto form = lib::vezede::New(p, lib::vezede::Binder());
  form.SetValidators({{"age", {lib::vezede::NotEmpty("age", true)}}});
  // Age would fail its zero check with the submitted 0, so a valid form proves that the validator
  // did not run; the value still being 7 proves that the input was not read.
  form.ExcludeNames({"age", "login"});
  // login is strict and absent: excluded, so no error.
  ASSERT_TRUE(form.ParseForm(Body("age=0&active=true")));
  EXPECT_EQ(form.GetField("age")->Value.Text(), "7");
  EXPECT_TRUE(form.IsValid());
  EXPECT_EQ(p.Age, 7);
  EXPECT_EQ(p.Login, "old");
  EXPECT_TRUE(p.Active);
}

TEST(VezedeBinder, StrictMissingTextFailsWithItsInputName) {
  Profile p;
  auto form = lib::vezede::New(p, lib::vezede::Binder(), "s");
  auto e = form.ParseForm(Body("age=1"));
  ASSERT_FALSE(e);
  // The message names the input as the browser sees it, "login" plus the salt "s".
  EXPECT_THAT(e, IsErrorWith(base::Code::kInvalid, "key 'logins' not found"));
  EXPECT_EQ(form.GetField("login")->Value.Text(), "old");
}

TEST(VezedeBinder, NotEmptyAndIn) {
  struct Case {
    lib::vezede::Value value;
    bool zero_check;
    bool pass;
  };
  // The check works on the text form. Zero reads "0", which is not empty and fails only with the
  // zero check, whether it is a number or a string. An empty list reads "[]" and so passes even
  // then.
  const Case cases[] = {
      {lib::vezede::Value::Of<std::int64_t>(0), false, true},
      {lib::vezede::Value::Of<std::int64_t>(0), true, false},
      {lib::vezede::Value::Of<std::string>("0"), true, false},
      {lib::vezede::Value::Of<std::string>(""), false, false},
      {lib::vezede::Value::Of(std::vector<std::uint64_t>{}), true, true},  // "[]"
      {lib::vezede::Value::Of<bool>(false), false, true},                  // "false"
      {lib::vezede::Value(), false, false},                                // no value
  };
  for (const auto& c : cases) {
    lib::vezede::Field f;
    f.Value = c.value;
    EXPECT_EQ(lib::vezede::NotEmpty("m", c.zero_check)->IsValid(f), c.pass) << f.Value.Text();
  }

  lib::vezede::Field list;
  list.Value = lib::vezede::Value::Of(std::vector<std::int64_t>{1, 2});
  EXPECT_TRUE(list.In(2));
  // A string matches a numeric element with the same text, so callers need not know the element
  // type.
  EXPECT_TRUE(list.In(std::string("2")));
  EXPECT_FALSE(list.In(3));
  lib::vezede::Field scalar;
  scalar.Value = lib::vezede::Value::Of<std::int64_t>(2);
  // Membership is a question for lists; a scalar answers false even when its value is equal.
  EXPECT_FALSE(scalar.In(2));
}

TEST(VezedeBinder, TextForms) {
  EXPECT_EQ(lib::vezede::TextForm(std::vector<std::string>{"a", "b"}), "[a b]");
  EXPECT_EQ(lib::vezede::TextForm(std::vector<float>{1.5F, 2}), "[1.5 2]");
  // std::int8_t is a character type to streams, so this guards against printing it as a character.
  EXPECT_EQ(lib::vezede::TextForm(std::int8_t{-5}), "-5");
  EXPECT_EQ(lib::vezede::TextForm(true), "true");
  EXPECT_EQ(lib::vezede::TextForm(std::vector<int>{}), "[]");
}

// A nested vector has no registered mapper, which makes this struct impossible to bind.
struct Unmapped {
  std::vector<std::vector<int>> Grid;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Unmapped;
    return record::Describe(TOLM_FIELD(Grid).With("form", "grid"));
  }
};

TEST(VezedeBinder, FieldWithoutMapperIsAProgrammingError) {
  Unmapped u;
  // The error comes when the form is built, before any input arrives, so an unsupported type shows
  // up on first use of the struct.
  EXPECT_THROW(lib::vezede::New(u, lib::vezede::Binder()), std::logic_error);
}

// Mapper table: (mapper, body, strict) → text form of the value or the error.
TEST(VezedeMappers, Table) {
  struct Case {
    const char* name;
    lib::vezede::Mapper mapper;
    // Written as in a URL: "+" is a space, %2C a comma, and list inputs carry "[]" after the name
    // although the mapper is asked for plain "h".
    const char* body;
    // Without strict, a malformed number becomes 0 and one out of range the nearest bound: 300 as
    // int8 gives 127, -1 as unsigned gives 0. With strict, the same inputs are errors.
    bool strict;
    const char* want;  // text form, or "error: ..." for an error
  };
  using namespace lib::vezede::mappers;
  // Some rows differ in ways that are easy to miss. A decimal comma is accepted for a single float
  // but not in a float list. A bad element becomes 0 in a lenient integer list, which keeps
  // positions, but is dropped from a float list. For booleans "False" counts as true, while
  // "false", "0" and an empty value count as false.
  const Case cases[] = {
      {"int spaces", &Int, "h=1+000", false, "1000"},
      {"int negative", &Int64, "h=-42", true, "-42"},
      {"int bad", &Int, "h=abc", false, "0"},
      {"int bad strict", &Int, "h=abc", true, "error: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"int missing", &Int32, "", false, "0"},
      {"int8 clamps", &Int8, "h=300", false, "127"},
      {"int8 clamps low", &Int8, "h=-300", false, "-128"},
      {"int8 range strict", &Int8, "h=300", true, "error: strconv.ParseInt: parsing \"300\": value out of range"},
      {"int64 min", &Int64, "h=-9223372036854775808", true, "-9223372036854775808"},
      {"uint sign", &Uint, "h=-1", false, "0"},
      {"uint16 clamps", &Uint16, "h=70000", false, "65535"},
      {"uint64 max", &Uint64, "h=18446744073709551615", true, "18446744073709551615"},
      {"uint64 over", &Uint64, "h=18446744073709551616", false, "18446744073709551615"},
      {"float64 comma", &Float64, "h=1+234%2C5", false, "1234.5"},
      {"float32 comma", &Float32, "h=1+234%2C5", false, "1234.5"},
      {"float bad", &Float64, "h=x", false, "0"},
      {"float over", &Float64, "h=1e999", false, "+Inf"},
      {"float bad strict", &Float64, "h=x", true, "error: strconv.ParseFloat: parsing \"x\": invalid syntax"},
      {"bool False", &Bool, "h=False", false, "true"},
      {"bool 0", &Bool, "h=0", false, "false"},
      {"bool false", &Bool, "h=false", false, "false"},
      {"bool empty", &Bool, "h=", false, "false"},
      {"string", &String, "h=a+b&h=c", true, "a b"},
      {"string missing", &String, "", false, ""},
      {"string missing strict", &String, "", true, "error: key 'h' not found"},
      {"strings", &SliceString, "h[]=a&h[]=b", false, "[a b]"},
      {"strings missing", &SliceString, "", false, "[]"},
      {"strings missing strict", &SliceString, "", true, "error: key 'h' not found"},
      {"ints lenient", &SliceInt, "h[]=1&h[]=x", false, "[1 0]"},
      {"ints strict", &SliceInt, "h[]=1&h[]=x", true, "error: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"uints", &SliceUint, "h[]=1+0&h[]=2", false, "[10 2]"},
      {"uint16s", &SliceUint16, "h[]=70000", false, "[65535]"},
      {"floats lenient", &SliceFloat32, "h[]=1.5&h[]=x&h[]=2", false, "[1.5 2]"},
      {"floats no comma", &SliceFloat32, "h[]=1%2C5", false, "[]"},
      {"floats strict", &SliceFloat32, "h[]=1.5&h[]=x", true,
       "error: strconv.ParseFloat: parsing \"x\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto v = c.mapper("h", Body(c.body), c.strict);
    // Value and error are folded into one string, so a single column of the table covers both
    // outcomes.
    std::string got = v ? v->Text() : "error: " + v.error().Text();
    EXPECT_EQ(got, c.want) << c.name;
    // A number the user typed wrong is theirs to correct.
    if (!v) {
      EXPECT_EQ(v.error().code(), base::Code::kInvalid) << c.name;
    }
  }
}

TEST(VezedeMappers, ReadBodyValuesOnly) {
  Form f;
  ASSERT_TRUE(lib::vezede::ParseQuery("h=5", f.query, 10));
  // Strict matters here: a lenient call returns 0 for a missing key, which would not show as a
  // failure.
  auto v = lib::vezede::mappers::Int("h", f, true);
  EXPECT_FALSE(v);
  auto s = lib::vezede::mappers::String("h", f, true);
  EXPECT_FALSE(s);
}

TEST(VezedeMappers, BasicTypesAreRegistered) {
  const lib::vezede::Binder binder;
  EXPECT_EQ(binder.Map(std::int64_t{}), &lib::vezede::mappers::Int64);
  EXPECT_EQ(binder.Map(std::uint8_t{}), &lib::vezede::mappers::Uint8);
  EXPECT_EQ(binder.Map(std::vector<float>{}), &lib::vezede::mappers::SliceFloat32);
  // Map reports an unknown type with nullptr and does not throw; the exception seen above comes
  // from New.
  EXPECT_EQ(binder.Map(std::vector<std::vector<int>>{}), nullptr);
}

base::Result<lib::vezede::Value> Shouted(std::string_view h, const Form& form, bool strict) {
  auto v = lib::vezede::mappers::String(h, form, strict);
  // An error from String is passed on unchanged, so strict fields behave as with the standard
  // mapper.
  if (!v) return v;
  std::string text = *v->As<std::string>();
  // The cast to unsigned char is required, because std::toupper is undefined for negative values
  // and bytes beyond ASCII may be negative in a plain char.
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return lib::vezede::Value::Of(std::move(text));
}

// A naming function whose effect is easy to see: "loginx" becomes "xnigol".
std::string Reversed(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

// Two binders in one process: what one registers and how it names inputs never
// reaches the other, and a form keeps working after its binder is gone.
TEST(VezedeBinder, EachBinderKeepsItsOwnMappersAndNames) {
  const lib::vezede::Binder plain;
  Profile kept;
  // The form can be built only while custom exists but is used after it is gone, so it is declared
  // out here and filled inside the block.
  std::optional<lib::vezede::Vezede> custom_form;
  Profile shouted;
  {
    lib::vezede::Binder custom(&Reversed);
    custom.Register<std::string>(&Shouted);
    EXPECT_EQ(custom.Map(std::string{}), &Shouted);
    EXPECT_EQ(custom.Hash("loginx"), "xnigol");
    custom_form.emplace(lib::vezede::New(shouted, custom, "x"));
  }
  // The string mapper registered in custom must not have replaced the one in plain.
  EXPECT_EQ(plain.Map(std::string{}), &lib::vezede::mappers::String);
  // A null naming function acts like the default and leaves names unchanged.
  EXPECT_EQ(lib::vezede::Binder(nullptr).Hash("loginx"), "loginx");

  auto plain_form = lib::vezede::New(kept, plain, "x");
  EXPECT_EQ(plain_form.GetField("login")->HashName, "loginx");
  EXPECT_EQ(custom_form->GetField("login")->HashName, "xnigol");

  ASSERT_THAT(plain_form.ParseForm(Body("loginx=bob")), IsOk());
  ASSERT_TRUE(plain_form.IsValid());
  EXPECT_EQ(kept.Login, "bob");
  // The binder was destroyed at the end of the block above, so both the reversed name and the
  // upper-casing mapper must live on in the form.
  ASSERT_THAT(custom_form->ParseForm(Body("xnigol=bob")), IsOk());
  ASSERT_TRUE(custom_form->IsValid());
  EXPECT_EQ(shouted.Login, "BOB");
}

}  // namespace

#include "platform/tmpl/template.h"

namespace {

TEST(VezedeBinder, TemplatesReadFields) {
  Profile p;
  // Set before New, because the form takes the values it shows when it is built.
  p.Login = "<b>";
  p.Ids = {3};
  auto form = lib::vezede::New(p, lib::vezede::Binder(), "s");
  // NotEmpty marks the field as required, which is what makes the template print the attribute.
  form.SetValidators({{"login", {lib::vezede::NotEmpty("m")}}});
  tmpl::Set set(std::make_shared<tmpl::MemoryLoader>());
  // The template reaches a field by its plain tag name, prints the salted one, and reads the first
  // list element with ".0".
  auto t = set.FromString(
      R"({% with f=fields.login %}<input name="{{ f.HashName }}" value="{{ f.Value }}"{% if f.Required %} required{% endif %}>{% endwith %} {{ fields.ids.Value.0 }} {{ fields.age.Value }})");
  ASSERT_THAT(t, IsOk());
  auto out = (*t)->Execute(tmpl::Context{{"fields", tmpl::Value::Ref(form.Fields())}});
  ASSERT_THAT(out, IsOk());
  // The markup in the login value comes out escaped, while the template's own tags stay as
  // written.
  EXPECT_EQ(*out, R"(<input name="logins" value="&lt;b&gt;" required> 3 7)");
}

}  // namespace
