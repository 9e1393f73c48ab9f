/*
 * Checks procedure forms as a whole. Constructors turn a filled descriptor into an element; Fields
 * adds elements to a form, numbers them and derives their input names from the form's salt; after
 * that the form can be parsed, validated, grouped, stored and read back. Elements are shared, so a
 * test may change one through the form or through its own handle and reach the same object. The
 * last tests cover the record handed to the front end, where kinds become input types and ids are
 * scrambled.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "lib/crypto/url/url.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/procedure/meta/form/frontend.h"
#include "lib/procedure/meta/form/validator/validator.h"
#include "platform/record/json.h"
#include "support/matchers.h"

namespace {

namespace element = lib::procedure::meta::element;
namespace form = lib::procedure::meta::form;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

form::E Descriptor(std::string name, nlohmann::json preset = nullptr) {
  form::E e;
  e.Name = std::move(name);
  e.Label = "Метка " + e.Name;
  e.Value = std::move(preset);
  return e;
}

form::ElementRef TextField(std::string name, std::int16_t order = 0, nlohmann::json preset = nullptr) {
  // The constructor takes the descriptor by reference and may change it, so it needs a named
  // variable. An order of 0 leaves the numbering to Fields.
  auto e = Descriptor(std::move(name), std::move(preset));
  e.Order = order;
  return form::Text(e);
}

http::Request FormPost(std::string body) {
  http::Request r;
  r.method = "POST";
  r.header.Set("Content-Type", "application/x-www-form-urlencoded");
  r.body = std::move(body);
  return r;
}

TEST(ProcedureForm, FieldsNumbersUnorderedElementsAfterTheLastOrder) {
  auto f = form::New("Заявка", "salt_one");
  // An order given by hand is kept and numbering goes on behind it: c keeps 5 and d gets 7,
  // leaving 6 unused.
  f.Fields({TextField("a"), TextField("b"), TextField("c", 5), TextField("d")});
  std::vector<std::int16_t> orders;
  for (const auto& e : f.Elements) orders.push_back(e->Order);
  EXPECT_THAT(orders, ElementsAre(1, 2, 5, 7));

  // A second call counts from the start again.
  f.Fields({TextField("e")});
  EXPECT_EQ(f.Elements.back()->Order, 1);

  // A later element of the same name takes the index; both stay listed.
  auto again = TextField("a", 9, "второй");
  f.Fields({again});
  EXPECT_EQ(f.Elements.size(), 6u);
  ASSERT_THAT(f.Element("a"), IsOk());
  EXPECT_EQ(*f.Element("a"), again);
  EXPECT_EQ(f.GetValue("a"), "второй");
  EXPECT_EQ(f.GetValue("missing"), "");
  EXPECT_THAT(f.Element("missing"), IsError("element: missing not found"));
}

TEST(ProcedureForm, InputNamesDependOnTheSalt) {
  // Pinned values: a change to the hash would alter the input names, and pages already served
  // would post under names that no longer match.
  EXPECT_EQ(form::Hash("salt_one", "field"), "0e00da6a5cb5aac4a2bac480a80d7c7dcd53afec");
  EXPECT_EQ(form::Hash("Abc_defgh", "field"), "6b64b7e3ea9be5fc0eb968de9efa9c2cd7777afb");

  auto one = form::New("", "salt_one");
  auto two = form::New("", "Abc_defgh");
  one.Fields({TextField("field")});
  two.Fields({TextField("field")});
  EXPECT_EQ(one.Elements[0]->HashName, form::Hash("salt_one", "field"));
  EXPECT_NE(one.Elements[0]->HashName, two.Elements[0]->HashName);
}

TEST(ProcedureForm, ConstructorsSetKindLoaderAndFirstValues) {
  struct Case {
    const char* what;
    form::ElementRef made;
    element::Type kind;
    element::OptionsLoader loader;
    std::vector<std::string> values;
  };
  // Each constructor gets its own named descriptor because it writes kind, format and loader back
  // into it, as the checks after the table show.
  auto field = [](nlohmann::json preset) { return Descriptor("f", std::move(preset)); };
  auto e1 = field("on");
  auto e2 = field("true");
  auto e3 = field("yes");
  auto e4 = field("NOW");
  auto e5 = field("01.02.2024");
  auto e6 = field(nullptr);
  auto e7 = field(nlohmann::json::array({1, "b", 2.5}));
  auto e8 = field(nlohmann::json::array());
  auto e9 = field(1234567);
  auto e10 = field(nullptr);
  auto e11 = field(nullptr);
  // A checkbox takes on and true as 1 and drops the preset yes. The date preset NOW becomes today,
  // while the fixed date is dropped. A list gives one text for each entry, and numbers are written
  // in general form, so 2.5 stays 2.5 but 1234567 becomes 1.234567e+06.
  const std::vector<Case> cases = {
      {"checkbox on", form::Checkbox(e1), 6, 0, {"1"}},
      {"checkbox true", form::Checkbox(e2), 6, 0, {"1"}},
      {"checkbox other", form::Checkbox(e3), 6, 0, {}},
      {"date now", form::Date(e4), 8, 0, {form::Today()}},
      {"date fixed", form::Date(e5), 8, 0, {}},
      {"absent default", form::Text(e6), 2, 0, {}},
      {"list default", form::MultipleSelect(e7), 5, 0, {"1", "b", "2.5"}},
      {"empty list", form::Select(e8), 4, 0, {}},
      {"number default", form::Text(e9), 2, 0, {"1.234567e+06"}},
      {"timezone", form::Timezone(e10), 4, 2, {}},
      {"lots", form::ProcedureLots(e11), 25, 12, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.made->Type, c.kind) << c.what;
    EXPECT_EQ(c.made->OptionsLoader, c.loader) << c.what;
    EXPECT_EQ(c.made->Value, c.values) << c.what;
  }
  // The descriptor is changed in place.
  EXPECT_EQ(e4.Format, 3);
  EXPECT_EQ(e10.Type, 4u);
  EXPECT_EQ(e11.OptionsLoader, 12);

  auto flags = Descriptor("flags");
  auto made = form::Flags(flags);
  EXPECT_EQ(made->OptionsLoader, 1);
  EXPECT_EQ(made->OptionsLoaderContext,
            (element::OptionsLoaderContext{{"blue", 1}, {"violet", 2}, {"yellow", 3}, {"red", 4}, {"green", 5}}));

  auto inn = Descriptor("inn");
  // The caller's check comes first and the constructor's own INN check second. An element stops at
  // its first failure, so an empty field reports Пусто rather than a wrong INN.
  auto inn_made = form::INN(inn, {lib::procedure::meta::form::validator::NewEmpty("Пусто")});
  ASSERT_EQ(inn_made->VBoxes.size(), 2u);
  EXPECT_EQ(inn_made->VBoxes[0].Type, 1);
  EXPECT_EQ(inn_made->VBoxes[1].Type, 2);
  EXPECT_EQ(inn_made->VBoxes[1].Context.Get("message"), "Это не ИНН");

  auto precise = Descriptor("p");
  auto six = form::Numeric6(precise);
  EXPECT_EQ(six->Type, 37u);
  EXPECT_EQ(six->Format, 4);

  auto list = Descriptor("ucl");
  // The flag becomes a third context key, direct_loader with the value 1, beside the two ids.
  list.DirectLoader = true;
  auto ucl = form::UserClassifierList(list, 12, 4);
  EXPECT_EQ(ucl->OptionsLoaderContext,
            (element::OptionsLoaderContext{{"reference", 12}, {"version_id", 4}, {"direct_loader", 1}}));
}

TEST(ProcedureForm, IsValidValidatesEveryElement) {
  namespace validator = lib::procedure::meta::form::validator;
  auto f = form::New("", "salt_one");
  auto a = Descriptor("a");
  auto b = Descriptor("b");
  auto c = Descriptor("c", "filled");
  f.Fields({form::Text(a, {validator::NewEmpty("a пусто")}), form::Text(b, {validator::NewEmpty("b пусто")}),
            form::Text(c, {validator::NewEmpty("c пусто")})});
  // Nothing here sets Required directly; it follows from the empty check handed to the
  // constructor.
  EXPECT_TRUE(f.Elements[0]->Required);
  EXPECT_FALSE(f.IsValid());
  EXPECT_EQ(f.Elements[0]->Error, "a пусто");
  EXPECT_EQ(f.Elements[1]->Error, "b пусто");  // checked after the first failure too
  EXPECT_EQ(f.Elements[2]->Error, "");
}

TEST(ProcedureForm, ConditionLinesMakeFieldsRequired) {
  auto f = form::New("", "salt_one");
  f.Fields({TextField("a", 0, "1"), TextField("b"), TextField("c")});
  // One string may hold several lines, split at the newline. With a at 1 the first condition holds
  // and the second does not, so b gets a check and c is left alone.
  f.AddCustomValidators({"if a == \"1\" then b:ValidateNotEmpty() end\nif a == \"2\" then c:ValidateNotEmpty() end"});
  EXPECT_FALSE(f.IsValid());
  EXPECT_FALSE(f.Elements[1]->Error.empty());
  EXPECT_THAT(f.Elements[2]->VBoxes, IsEmpty());
  EXPECT_EQ(f.Elements[2]->Error, "");
  // The lines were applied once; the added check stays.
  EXPECT_FALSE(f.IsValid());
  EXPECT_EQ(f.Elements[1]->VBoxes.size(), 1u);
}

TEST(ProcedureForm, ParseFormReadsPostedValuesAndRefusesABrokenPost) {
  auto f = form::New("", "salt_one");
  f.Fields({TextField("a", 0, "before")});
  const std::string name = f.Elements[0]->HashName;
  // A malformed escape makes the post unreadable, and the old value must then stay, or a broken
  // request would wipe the field.
  EXPECT_FALSE(f.ParseForm(FormPost(name + "=%zz")));
  EXPECT_EQ(f.GetValue("a"), "before");
  EXPECT_TRUE(f.ParseForm(FormPost(name + "=%D0%B4%D0%B0")));
  EXPECT_EQ(f.GetValue("a"), "да");
}

TEST(ProcedureForm, ContextsSortAndGroup) {
  auto f = form::New("Заголовок", "salt_one");
  auto grouped = TextField("g7", 2);
  grouped->GroupID = 7;
  auto stray = TextField("g9", 1);
  stray->GroupID = 9;
  f.Fields({TextField("late", 3), TextField("early", 1), grouped, stray});
  auto plain = f.Context();
  ASSERT_EQ(plain.Elements.size(), 4u);
  EXPECT_EQ(plain.Elements[0]->Order, 1);
  EXPECT_EQ(plain.Title, "Заголовок");

  // With no groups defined, one group with id 0 and no label is added. It takes the elements whose
  // own group is 0, so late and early are shown while those of groups 7 and 9 are not.
  auto ctx = f.GroupContext();
  ASSERT_EQ(ctx.Groups.size(), 1u);
  EXPECT_EQ(ctx.Groups[0].Label, "");
  ASSERT_EQ(ctx.Groups[0].Elements.size(), 2u);
  EXPECT_EQ(ctx.Groups[0].Elements[0]->Name, "early");
  // The group added for the page is stored too.
  EXPECT_NE(f.Serialize().find("\"g\":[{\"i\":0,\"n\":\"\"}]"), std::string::npos);

  // Groups are shown by their last number and not by position, so Общая with 1 comes before
  // Седьмая with 2.
  f.Groups = {{7, "Седьмая", 2}, {0, "Общая", 1}};
  ctx = f.GroupContext();
  ASSERT_EQ(ctx.Groups.size(), 2u);
  EXPECT_EQ(ctx.Groups[0].Label, "Общая");
  EXPECT_EQ(ctx.Groups[1].Label, "Седьмая");
  EXPECT_EQ(ctx.Groups[1].Elements.size(), 1u);  // "g9" names no group and is not shown
}

TEST(ProcedureForm, JoinValuesLowerCasesAndKeepsLongWordsOnce) {
  auto f = form::New("", "salt_one");
  auto e = TextField("a");
  // Words are split at white space, the no-break space included, and lower-cased beyond ASCII too.
  // ИП with two letters is dropped while ООО with three is kept, and ИВАНОВ in the second element
  // repeats a word already taken.
  e->Value = {"Иванов", "ИП"};
  e->Labels = {"ООО  Ромашка"};
  auto again = TextField("b");
  again->Value = {"ИВАНОВ\xC2\xA0Über"};
  f.Fields({e, again});
  EXPECT_EQ(f.JoinValues(), "иванов ооо ромашка über");
}

TEST(ProcedureForm, StoredFormReadsBackUnderAnotherSalt) {
  namespace validator = lib::procedure::meta::form::validator;
  auto f = form::New("Первый", "salt_one");
  auto on = Descriptor("on");
  auto off = Descriptor("off");
  auto when = Descriptor("when");
  auto name = Descriptor("name", "Иван");
  name.Order = 4;
  auto checked = form::Checkbox(on);
  auto unchecked = form::Checkbox(off);
  auto date = form::Date(when);
  f.Fields({checked, unchecked, date, form::Text(name, {validator::NewEmpty("Пусто")})});
  // Set after the constructors have run, so the raw texts reach the stored form unchanged. Reading
  // back normalises them: on becomes 1, 0 stays 0, and NOW becomes the current day.
  checked->Value = {"on"};
  unchecked->Value = {"0"};
  date->Value = {"NOW"};
  f.Elements[3]->Labels = {"метка"};
  f.Groups = {{3, "Группа", 2}};
  const std::string stored = f.Serialize();
  ASSERT_FALSE(stored.empty());

  // Input names are made anew from the reader's salt. The stored title wins, and the title given
  // here moves to OverrideTitle.
  auto read = form::New("Свой", "Abc_defgh");
  read.Unserialize(stored);
  EXPECT_EQ(read.Title, "Первый");
  EXPECT_EQ(read.OverrideTitle, "Свой");
  ASSERT_EQ(read.Elements.size(), 4u);
  EXPECT_THAT(read.Elements[0]->Value, ElementsAre("1"));
  EXPECT_THAT(read.Elements[1]->Value, ElementsAre("0"));
  EXPECT_THAT(read.Elements[2]->Value, ElementsAre(form::Today()));
  const auto& text = *read.Elements[3];
  EXPECT_EQ(text.HashName, form::Hash("Abc_defgh", "name"));
  EXPECT_NE(text.HashName, f.Elements[3]->HashName);
  EXPECT_THAT(text.Value, ElementsAre("Иван"));
  EXPECT_THAT(text.Labels, ElementsAre("метка"));
  EXPECT_EQ(text.Order, 4);
  // Neither this flag nor the validator is part of an element's JSON; both are restored from the
  // stored descriptor.
  EXPECT_TRUE(text.Required);
  EXPECT_EQ(text.Validators.size(), 1u);
  EXPECT_EQ(read.Groups, f.Groups);
  ASSERT_THAT(read.Element("name"), IsOk());
  EXPECT_EQ(*read.Element("name"), read.Elements[3]);

  // Text that is not a form changes nothing.
  read.Unserialize("{\"t\": 5}");
  read.Unserialize("not json");
  EXPECT_EQ(read.Title, "Первый");
  EXPECT_EQ(read.Elements.size(), 4u);
}

TEST(ProcedureForm, SerializeWritesItsKeysInOrder) {
  auto f = form::New("T", "salt_one");
  f.Fields({TextField("a", 0, "x")});
  // ordered_json keeps the written order; plain json would sort the keys and hide a change.
  const auto j = nlohmann::ordered_json::parse(f.Serialize());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("t", "e", "EMap"));
  // An element is written twice, in the list and again under its name in EMap.
  EXPECT_EQ(j["e"][0], j["EMap"]["a"]);
  EXPECT_EQ(j["e"][0]["v"], nlohmann::ordered_json::array({"x"}));
  // A form without elements writes its list as [] but the name index as null.
  EXPECT_EQ(form::New("", "").Serialize(), "{\"t\":\"\",\"e\":[],\"EMap\":null}");
}

TEST(ProcedureForm, UnserializeElementsAdoptsAfterThePresentOnesOrNothing) {
  auto f = form::New("", "salt_one");
  f.Fields({TextField("a")});
  EXPECT_THAT(f.UnserializeElements("{\"n\":\"b\"}"), IsErrorCode(base::Code::kInvalid));
  // The first entry is sound, the second has text where the order number belongs. Adopting is all
  // or nothing, so even the first is not taken.
  EXPECT_THAT(f.UnserializeElements("[{\"n\":\"b\",\"t\":2},{\"n\":\"c\",\"t\":2,\"o\":\"x\"}]"), testing::Not(IsOk()));
  EXPECT_EQ(f.Elements.size(), 1u);
  EXPECT_THAT(f.UnserializeElements("[{\"n\":\"b\\u0000\",\"t\":2}]"), IsErrorCode(base::Code::kInvalid));

  std::string many = "[";
  // The loop includes kMaxRows itself, which makes one entry more than the limit.
  for (std::size_t i = 0; i <= form::kMaxRows; ++i) many += std::string(i ? "," : "") + "{\"n\":\"x\",\"t\":2}";
  EXPECT_THAT(f.UnserializeElements(many + "]"), IsErrorCode(base::Code::kInvalid));

  ASSERT_THAT(f.UnserializeElements("[{\"n\":\"b\",\"t\":2},{\"n\":\"c\",\"t\":2}]"), IsOk());
  ASSERT_EQ(f.Elements.size(), 3u);
  // New elements are numbered from 1 among themselves, so c gets 2 although a is already in the
  // form.
  EXPECT_EQ(f.Elements[2]->Order, 2);
  EXPECT_EQ(f.Elements[2]->HashName, form::Hash("salt_one", "c"));
}

class FrontEndForm : public ::testing::Test {
 protected:
  // The same scrambler is given to the form and used for the expected ids, so the tests need not
  // pin the scrambled text.
  const lib::crypto::url::Scrambler ids_ = lib::crypto::url::Scrambler::New("Kq7#mZ2pX9vR4tY8wB1nE6uJ3hF5sD0").value();

  static std::vector<std::string> TypesOf(const lib::jvezede::Form& f) {
    std::vector<std::string> out;
    for (const auto& e : f.Elements) out.push_back(e.Type);
    return out;
  }
};

TEST_F(FrontEndForm, KindsBecomeInputs) {
  auto f = form::NewJSON("Позиция", "salt_one", "Сохранить", ids_);
  // Sets name and order in one place for each constructor. The lambdas passed in take the
  // descriptor by reference, as the constructors need.
  auto make = [](auto ctor, std::string name, std::int16_t order) {
    auto e = Descriptor(std::move(name));
    e.Order = order;
    return ctor(e);
  };
  auto multiple = make([](form::E& e) { return form::MultipleSelect(e); }, "ms", 1);
  multiple->Value = {"3", "5"};
  auto single = make([](form::E& e) { return form::Select(e); }, "s", 2);
  single->Value = {"3", "5"};
  f.Fields({
      multiple,
      single,
      make([](form::E& e) { return form::Hidden(e); }, "hidden", 3),
      make([](form::E& e) { return form::INN(e); }, "inn", 4),
      make([](form::E& e) { return form::LegalForms(e); }, "legal", 5),
      make([](form::E& e) { return form::OKEI(e); }, "okei", 6),
      make([](form::E& e) { return form::Numeric6(e); }, "six", 7),
      make([](form::E& e) { return form::UserClassifierList(e, 12, 4); }, "ucl", 8),
  });
  f.Elements[0]->Required = true;
  f.Elements[0]->Error = "Ошибка";
  f.Title = "Прочитанный";

  const auto rec = f.Form();
  EXPECT_EQ(rec.Title, "Позиция");  // the title the form was made with
  EXPECT_EQ(rec.ButtonText, "Сохранить");
  EXPECT_EQ(rec.Size, "large");  // eight elements, hidden ones counted
  // Eight elements give six inputs: the hidden and the INN element are left out, and the one text
  // input comes from Numeric6.
  EXPECT_THAT(TypesOf(rec), ElementsAre("multiple_select", "select", "optgroup", "optgroup", "text", "u_c_list"));

  const auto& ms = rec.Elements[0];
  EXPECT_EQ(record::MarshalString(ms.Value), "[\"3\",\"5\"]");  // every choice, not the first alone
  EXPECT_EQ(ms.Name, form::Hash("salt_one", "ms"));
  EXPECT_TRUE(ms.Required);
  EXPECT_EQ(ms.Error, "Ошибка");
  EXPECT_FALSE(ms.Disabled);
  EXPECT_FALSE(ms.Multiple);
  // The single select also holds 3 and 5 but hands on the first alone, as a text and not as a
  // list.
  EXPECT_EQ(record::MarshalString(rec.Elements[1].Value), "\"3\"");

  const auto& legal = rec.Elements[2];
  ASSERT_EQ(legal.OptionsGroup.size(), 5u);
  ASSERT_FALSE(legal.OptionsGroup[0].Options.empty());
  // Option values go out as JSON integers, not as texts.
  EXPECT_TRUE(legal.OptionsGroup[0].Options[0].Value.is_number_integer());
  const auto& okei = rec.Elements[3];
  ASSERT_FALSE(okei.OptionsGroup.empty());
  EXPECT_THAT(okei.OptionsGroup[0].Name, testing::MatchesRegex(".+ \\(.+\\)"));

  const auto& ucl = rec.Elements[5];
  ASSERT_EQ(ucl.OptionsLoaderContext.size(), 3u);
  // Ids are written as decimal text and then scrambled, so the front end does not see the plain 12
  // and 4.
  EXPECT_EQ(ucl.OptionsLoaderContext.at("reference"), ids_.EncryptURL("12"));
  EXPECT_EQ(ucl.OptionsLoaderContext.at("version_id"), ids_.EncryptURL("4"));
  EXPECT_EQ(record::MarshalString(ucl.Value), "[]");
}

TEST_F(FrontEndForm, SmallFormsHaveNoSizeAndEmptyContextsNoLc) {
  auto f = form::NewJSON("T", "salt_one", "OK", ids_);
  form::ElementList six;
  for (int i = 0; i < 5; ++i) six.push_back(TextField("t" + std::to_string(i)));
  auto e = Descriptor("ucl");
  // Made as a text field and then switched to kind 1000 by hand, so it has the kind but no loader
  // context.
  auto ucl = form::Text(e);
  ucl->Type = 1000;
  six.push_back(ucl);
  f.Fields(six);
  const auto rec = f.Form();
  EXPECT_EQ(rec.Size, "");
  ASSERT_EQ(rec.Elements.size(), 6u);
  EXPECT_THAT(rec.Elements[5].OptionsLoaderContext, IsEmpty());
  EXPECT_EQ(record::MarshalString(rec.Elements[0].Value), "\"\"");

  // The seventh element makes the form large, a hidden one too.
  auto hidden = Descriptor("h");
  f.Fields({form::Hidden(hidden)});
  const auto seven = f.Form();
  EXPECT_EQ(seven.Size, "large");
  EXPECT_EQ(seven.Elements.size(), 6u);
}

}  // namespace
