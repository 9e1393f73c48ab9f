#include "lib/form/form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/form/context.h"
#include "lib/hash/hash.h"
#include "support/matchers.h"

namespace {

namespace el = lib::form::elements;
namespace v = lib::form::validator;
using lib::form::Form;
using testsupport::IsError;
using testsupport::IsOk;

lib::vezede::Form PostedForm(std::vector<std::pair<std::string, std::string>> values) {
  lib::vezede::Form f;
  for (auto& [name, value] : values) f.body.Add(std::move(name), std::move(value));
  return f;
}

std::string Input(std::string_view name, std::string_view salt) {
  return lib::hash::MD5(std::string(name) + std::string(salt));
}

TEST(TypedForm, InputNamesAreTheDigestOfNameAndSalt) {
  Form a("t", "s1"), b("t", "s2"), c("t", "s1");
  for (Form* f : {&a, &b, &c}) f->Text("", {.Name = "field"});
  EXPECT_EQ(a.Elements[0]->HashName, Input("field", "s1"));
  EXPECT_EQ(a.Elements[0]->HashName, c.Elements[0]->HashName);
  EXPECT_NE(a.Elements[0]->HashName, b.Elements[0]->HashName);
  EXPECT_THAT(a.Elements[0]->HashName, testing::MatchesRegex("[0-9a-f]{32}"));
}

TEST(TypedForm, ParsingStopsAtTheFirstParserError) {
  Form form("t", "salt");
  form.Text("old", {.Name = "a"});
  form.TRUQuantity(7, 0, 0);
  form.Text("kept", {.Name = "b"});
  const auto quantity = Input("TRUQuantity", "salt");

  // An input of no element changes nothing; a missing text input empties the text.
  EXPECT_THAT(form.ParseForm(PostedForm({{quantity, "2.5"}, {"stranger", "x"}})), IsOk());
  EXPECT_EQ(*form.GetValue("a"), el::Value(std::string()));
  EXPECT_EQ(*form.GetValue("TRUQuantity"), el::Value(2.5));
  EXPECT_EQ(*form.GetValue("b"), el::Value(std::string()));

  form.Element("b")->Value = std::string("kept");
  EXPECT_THAT(form.ParseForm(PostedForm({{Input("a", "salt"), "new"}, {quantity, ""}, {Input("b", "salt"), "lost"}})),
              IsError("parsing \"\": invalid syntax"));
  EXPECT_EQ(*form.GetValue("a"), el::Value(std::string("new")));
  EXPECT_EQ(*form.GetValue("TRUQuantity"), el::Value(0.0));
  EXPECT_EQ(*form.GetValue("b"), el::Value(std::string("kept")));
}

TEST(TypedForm, ValidationKeepsTheLastFailingMessage) {
  Form form("t", "salt");
  form.Text("", {.Name = "a"}, {v::Empty("first"), v::NonZero("second")});
  form.Text("", {.Name = "b"}, {v::Empty("third")});
  EXPECT_FALSE(form.IsValid());
  EXPECT_EQ(form.Errors(), (std::vector<std::string>{"second", "third"}));

  form.Element("a")->Value = std::string("5");
  form.Element("b")->Value = std::string("x");
  EXPECT_TRUE(form.IsValid());
  // A message once set stays.
  EXPECT_EQ(form.Element("a")->Error, "second");
}

TEST(TypedForm, ValidatorsSeeTheLaterOfTwoEqualNames) {
  Form form("t", "salt");
  el::DateTime early, late;
  late.at = early.at + std::chrono::hours(1);
  form.Datetime(early, {.Name = "Start"});
  form.Datetime(late, {.Name = "Start"});
  form.Datetime(early, {.Name = "End"}, {v::DatetimeNotLess("not before the start", "Start")});
  EXPECT_FALSE(form.IsValid());
  // GetValue answers the first of the name.
  EXPECT_EQ(*form.GetValue("Start"), el::Value(early));
  EXPECT_THAT(form.GetValue("missing"), IsError("Element not found"));
  EXPECT_EQ(form.Element("missing"), nullptr);
}

TEST(TypedForm, ContextSortsByOrder) {
  Form form("t", "salt");
  form.AddGroups({{.ID = 1, .Name = "one", .Order = 2}, {.ID = 2, .Name = "two", .Order = -1}});
  for (const std::int16_t order : {3, 1, 2, -5, 0})
    form.Text("", {.Name = "e" + std::to_string(order), .GroupID = 1, .Order = order});
  form.Text("", {.Name = "free", .Order = 9});
  const auto view = form.Context();
  std::vector<std::string> names;
  for (const auto& e : view.Elements) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"e-5", "e0", "e1", "e2", "e3", "free"}));
  ASSERT_EQ(view.Groups.size(), 2u);
  EXPECT_EQ(view.Groups[0].Name, "two");
  EXPECT_EQ(view.Groups[1].Elements.size(), 5u);
  ASSERT_EQ(view.Ungrouped.size(), 1u);
  EXPECT_EQ(view.Ungrouped[0].Name, "free");
  EXPECT_EQ(form.Elements[0]->Name, "e-5");
  EXPECT_EQ(form.GroupElements(1).size(), 5u);
}

TEST(TypedForm, CatalogueFields) {
  std::vector<std::vector<std::uint16_t>> lookups;
  auto hooks = std::make_shared<lib::form::Hooks>();
  hooks->parsers.OKPD2Loader = [&](const std::vector<std::uint16_t>& ids) -> base::Result<el::ClassifierItems> {
    lookups.push_back(ids);
    return base::Fail(base::Code::kUnavailable, "down");
  };
  hooks->UsersWithRoleOptionsLoader = [](std::uint64_t organization,
                                         std::uint64_t role) -> base::Result<std::vector<el::SimpleSelectOption>> {
    if (role == 8) return base::Fail(base::Code::kUnavailable, "down");
    return std::vector<el::SimpleSelectOption>{{organization, "Иванов"}};
  };
  Form form("t", "salt", 3, hooks);
  form.IsSMP(true, 0, 0);
  form.OKPD2({5}, 0, 0);
  form.VATRates(20, 0, 0);
  form.Text("", {.Name = "n", .Placeholder = "p", .GroupID = 42, .Order = 5});
  form.UsersWithRole({3}, 3, 7, "Закупщик", 1);
  form.UsersWithRole({}, 3, 8, "Никто", 1);
  form.SpecLotItems(4, 0, 0, 11, 12);

  EXPECT_EQ(form.Element("IsSMP")->Template, "");
  const auto* okpd2 = form.Element("OKDP2");
  ASSERT_NE(okpd2, nullptr);
  EXPECT_EQ(okpd2->Label, "ОКДП2");
  EXPECT_EQ(okpd2->Value, el::Value(el::OKPD2{}));
  EXPECT_EQ(lookups, (std::vector<std::vector<std::uint16_t>>{{5}}));
  EXPECT_EQ(form.Element("VatRate")->Value, el::Value(el::SimpleSelect{{{0, "0%"}, {10, "10%"}, {18, "18%"}}, 20}));
  const auto* text = form.Element("n");
  EXPECT_EQ(text->GroupID, 42);
  EXPECT_EQ(text->Order, 5);
  EXPECT_EQ(text->Placeholder, "p");
  EXPECT_EQ(text->Template, "text");
  ASSERT_NE(form.Element("user_role_7"), nullptr);
  EXPECT_EQ(form.Element("user_role_7")->Value, el::Value(el::MultipleSelect{{{3, "Иванов"}}, {3}}));
  EXPECT_EQ(form.Element("user_role_8"), nullptr);
  EXPECT_EQ(form.Element("SpecLotItem")->Extra,
            (std::map<std::string, std::uint64_t>{{"lotId", 11}, {"procedureId", 12}}));
}

// One element of every kind of the type table, with a value of its kind.
Form EveryKind(std::string title, std::string salt) {
  Form form(std::move(title), std::move(salt));
  el::DateTime t;
  t.at = std::chrono::sys_days(std::chrono::year{2018} / 3 / 5) + std::chrono::hours(9) + std::chrono::minutes(7);
  form.AddGroups({{.ID = 1, .Name = "g", .Order = -3}});
  form.Text("строка <b>",
            {.Name = "text",
             .Label = "L",
             .Description = "d",
             .Placeholder = "p",
             .GroupID = 1,
             .Order = -2,
             .ReferenceID = 9},
            {v::Empty("e"), v::MinValue("m", 5)});
  form.Checkbox(true, {.Name = "flag"});
  form.SimpleSelect({{{1, "a"}, {2, "b"}}, 2}, {.Name = "select"});
  form.Date(t, {.Name = "date"});
  form.Datetime(t, {.Name = "datetime"});
  form.TRUQuantity(1000, 0, 0);
  form.SumNoVat(0.25, 0, 0);
  form.ProposalPosition(18446744073709551615u, 0, 0);
  form.ProcedureInitialPrice(1000.5, 18, 643, 0, 0);
  form.ContractDateSignPlan(t, {}, 0, 0);
  form.ContractPrice(1, 0, 643, 0, 0);
  form.ContractAdvanceAbsolute(2, 10, 978, 0, 0);
  form.RefProcedureMethod(0, 0, 0);
  form.ParticipantOfferPrice(3, 0, 840, 0, 0);
  form.Elements.push_back(std::make_unique<lib::form::Element>());
  form.Elements.back()->Type = 803;
  form.Elements.back()->Name = "OKEI";
  form.Elements.back()->Value = el::OKEI{.Value = 796, .CategoryID = 1, .Name = "Штука", .Code = "796"};
  form.Elements.push_back(std::make_unique<lib::form::Element>());
  form.Elements.back()->Type = 805;
  form.Elements.back()->Value = el::OKPD2{{{12, "01.12", "Услуги"}}};
  form.Elements.push_back(std::make_unique<lib::form::Element>());
  form.Elements.back()->Type = 804;
  form.Elements.back()->Value = el::OKVED2{};
  form.Elements.push_back(std::make_unique<lib::form::Element>());
  form.Elements.back()->Type = 806;
  form.Elements.back()->Value = el::Nomenclature{.ID = 4, .Name = "Болт", .Reference = "Б-1", .OKPD2 = {{1, "1", "x"}}};
  form.Element("flag")->Disabled = true;
  return form;
}

TEST(TypedForm, JsonRoundTripOverTheTypeTable) {
  const Form written = EveryKind("Заголовок", "a");
  auto text = written.MarshalJSON();
  ASSERT_THAT(text, IsOk());
  const auto j = nlohmann::json::parse(*text);
  EXPECT_EQ(j["e"][0], nlohmann::json::parse(
                           R"({"q":1,"w":"text","e":"L","r":"d","t":"p","y":1,"u":-2,"i":"строка <b>",
                               "o":[{"t":1,"m":"e"},{"t":4,"m":"m"}],"p":9})"));
  EXPECT_EQ(j["e"][1]["a"], true);
  EXPECT_EQ(j["e"][4]["i"], "2018-03-05T09:07:00Z");
  // Whole floats go without a fraction; the empty end of the period is the zero time.
  EXPECT_EQ(j["e"][5]["i"].dump(), "1000");
  EXPECT_EQ(j["e"][9]["i"], nlohmann::json::parse(R"({"f":"2018-03-05T09:07:00Z","t":"0001-01-01T00:00:00Z"})"));
  EXPECT_EQ(j["e"][16]["i"], nlohmann::json::parse(R"({})"));

  Form kept("Свой", "b");
  ASSERT_THAT(kept.UnmarshalJSON(*text), IsOk());
  EXPECT_EQ(kept.Title, "Свой");
  ASSERT_EQ(kept.Elements.size(), written.Elements.size());
  for (std::size_t i = 0; i < kept.Elements.size(); ++i) {
    SCOPED_TRACE(written.Elements[i]->Name);
    EXPECT_EQ(kept.Elements[i]->Value, written.Elements[i]->Value);
    EXPECT_EQ(kept.Elements[i]->Type, written.Elements[i]->Type);
    EXPECT_EQ(kept.Elements[i]->HashName, Input(written.Elements[i]->Name, "b"));
    EXPECT_NE(kept.Elements[i]->parser, nullptr);
  }
  EXPECT_EQ(kept.Groups, written.Groups);
  EXPECT_EQ(kept.Elements[0]->validators.size(), 2u);
  EXPECT_EQ(kept.Elements[0]->ReferenceID, 9u);
  EXPECT_TRUE(kept.Elements[1]->Disabled);
  auto again = kept.MarshalJSON();
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(nlohmann::json::parse(*again)["e"], j["e"]);

  Form untitled("", "b");
  ASSERT_THAT(untitled.UnmarshalJSON(*text), IsOk());
  EXPECT_EQ(untitled.Title, "Заголовок");
}

TEST(TypedForm, JsonReadingFailures) {
  Form form("t", "s");
  form.Text("x", {.Name = "before"});
  EXPECT_FALSE(form.UnmarshalJSON("{").has_value());
  EXPECT_EQ(form.Elements.size(), 1u);

  // A date given as a number stops the reading; what came before stays.
  EXPECT_FALSE(
      form.UnmarshalJSON(R"({"t":"x","e":[{"q":1,"w":"a","e":"","i":"v"},{"q":5,"w":"d","e":"","i":5}]})").has_value());
  ASSERT_EQ(form.Elements.size(), 1u);
  EXPECT_EQ(form.Elements[0]->Name, "a");
  EXPECT_FALSE(form.UnmarshalJSON(R"({"e":[{"q":1,"w":"a","e":""}]})").has_value());
  EXPECT_FALSE(form.UnmarshalJSON(R"({"e":[{"q":1,"w":"a","e":"","y":256,"i":""}]})").has_value());

  // Kinds without a value kind come back bare, and parsing passes over them.
  ASSERT_THAT(form.UnmarshalJSON(R"({"e":[{"q":1008,"w":"m","e":"","i":{"o":[{"i":1,"l":"a"}]}},
                                          {"q":1,"w":"after","e":"","i":""}]})"),
              IsOk());
  EXPECT_EQ(form.Elements[0]->Value, el::Value{});
  EXPECT_EQ(form.Elements[0]->parser, nullptr);
  EXPECT_THAT(form.ParseForm(PostedForm({{Input("after", "s"), "read"}})), IsOk());
  EXPECT_EQ(*form.GetValue("after"), el::Value(std::string("read")));

  // A bare element writes none of the members left out when empty.
  auto text = form.MarshalJSON();
  ASSERT_THAT(text, IsOk());
  EXPECT_EQ(nlohmann::json::parse(*text)["e"][0], nlohmann::json::parse(R"({"q":1008,"w":"m","e":""})"));
}

TEST(TypedForm, AppendedValidatorsAreNotWritten) {
  Form form("t", "s");
  form.TRUQuantity(0, 0, 0, {v::NonZero("n")});
  form.Element("TRUQuantity")->AppendValidators({v::MinValue("m", 1)});
  EXPECT_EQ(form.Element("TRUQuantity")->validators.size(), 2u);
  auto text = form.MarshalJSON();
  ASSERT_THAT(text, IsOk());
  EXPECT_EQ(nlohmann::json::parse(*text)["e"][0]["o"], nlohmann::json::parse(R"([{"t":1,"m":"n"}])"));
}

TEST(TypedForm, ValueKindMethodsAndScan) {
  const el::MultipleSelect multiple{{{1, "a"}, {2, "b"}}, {2, 1, 2}};
  EXPECT_EQ(multiple.Label(), (std::vector<std::string>{"a", "b", "b"}));
  EXPECT_EQ((el::SimpleSelect{{{1, "a"}}, 9}.Label()), "");
  const el::OKPD2 chosen{{{30, "3", "c"}, {10, "1", "a"}}};
  EXPECT_EQ(chosen.SelectedItems().front().ID, 10);

  el::OKEI unit;
  EXPECT_THAT(unit.Scan(std::nullopt), IsError("Incompatible type for OKEI"));
  ASSERT_THAT(unit.Scan(R"({"unit_id":5,"name":"метр"})"), IsOk());
  EXPECT_EQ(unit, (el::OKEI{.Value = 5, .Name = "метр"}));
  el::OKPD2Items items;
  EXPECT_THAT(items.Scan(std::nullopt), IsError("Incompatible type for OKDP2Items"));
  ASSERT_THAT(items.Scan(R"([{"item_id":3,"code":"01","name":"x"}])"), IsOk());
  EXPECT_EQ(items.items.size(), 1u);
  el::OKVED2Items okved;
  EXPECT_THAT(okved.Scan(std::nullopt), IsError("Incompatible type for OKVEDItems"));
  el::SpecLotItems spec;
  EXPECT_THAT(spec.Scan(std::nullopt), IsError("Incompatible type for SpecItems"));
  EXPECT_FALSE(spec.Scan("{").has_value());
}

}  // namespace
