#include "lib/form/form_parser/form_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/matchers.h"

namespace {

namespace fp = lib::form::form_parser;
namespace el = lib::form::elements;
using testsupport::IsError;
using testsupport::IsOk;

constexpr std::string_view kInput = "0123456789abcdef0123456789abcdef";

lib::vezede::Form PostedValues(std::vector<std::pair<std::string, std::string>> values) {
  lib::vezede::Form f;
  for (auto& [name, value] : values) f.body.Add(std::move(name), std::move(value));
  return f;
}

// One post under the test input name (with a suffix) to one parser.
fp::Parsed ParseWith(fp::Parser parser, const lib::vezede::Form& posted, const el::Value& last = {},
                     const fp::Hooks& hooks = {}, std::uint64_t organization = 0) {
  return parser(fp::Input{kInput, last, posted, hooks, organization});
}

fp::Parsed ParseOne(fp::Parser parser, std::string value, const el::Value& last = {}) {
  return ParseWith(parser, PostedValues({{std::string(kInput), std::move(value)}}), last);
}

el::DateTime At(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
  el::DateTime t;
  t.at = std::chrono::sys_days(std::chrono::year{y} / m / d) + std::chrono::hours(h) + std::chrono::minutes(min);
  return t;
}

TEST(FormParsers, CheckboxIsTrueOnlyForTheThreeWords) {
  struct Case {
    std::string input;
    bool want;
  } cases[] = {{"on", true}, {"1", true}, {"true", true}, {"TRUE", false}, {"yes", false}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = ParseOne(fp::Checkbox, c.input);
    EXPECT_THAT(got.status, IsOk());
    EXPECT_EQ(got.value, el::Value(c.want));
  }
  EXPECT_EQ(ParseWith(fp::Checkbox, PostedValues({})).value, el::Value(false));
}

TEST(FormParsers, NumbersAreReadStrictly) {
  struct Case {
    fp::Parser parser;
    std::string input;
    el::Value want;  // what the element keeps
    bool ok;
  } cases[] = {
      {fp::Float64, "1 000.25", 1000.25, true},
      {fp::Float64, "-2.5e3", -2500.0, true},
      {fp::Float64, "1,5", 0.0, false},
      {fp::Float64, "", 0.0, false},
      {fp::Float64, "NaN", 0.0, false},
      {fp::Float64, "Inf", 0.0, false},
      {fp::Float64, "0x10", 0.0, false},
      {fp::Float64, "1e400", 0.0, false},
      {fp::Float64, "1e-400", 0.0, false},
      {fp::Float64, ".5", 0.5, true},
      {fp::Uint64, "12 345", std::uint64_t{12345}, true},
      {fp::Uint64, "18446744073709551615", std::uint64_t{18446744073709551615u}, true},
      {fp::Uint64, "18446744073709551616", std::uint64_t{0}, false},
      {fp::Uint64, "-1", std::uint64_t{0}, false},
      {fp::Uint64, "+1", std::uint64_t{0}, false},
      {fp::Uint64, "", std::uint64_t{0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = ParseOne(c.parser, c.input);
    EXPECT_EQ(got.status.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_THAT(got.status, testsupport::IsErrorCode(base::Code::kInvalid));
    }
    EXPECT_EQ(got.value, c.want);
  }
}

TEST(FormParsers, PricesFailFieldByField) {
  struct Case {
    std::string name, price, nds, currency;
    el::ContractPrice want;
    bool ok;
  } cases[] = {
      {"spaces are kept in the price", "1 000", "18", "643", {}, false},
      {"VAT above one byte", "1000.5", "256", "643", {1000.5, 0, 0}, false},
      {"currency above two bytes", "1000.5", "18", "65536", {1000.5, 18, 0}, false},
      {"all three", "1000.5", "18", "643", {1000.5, 18, 643}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n(kInput);
    auto got = ParseWith(fp::ContractPrice,
                         PostedValues({{n + "[price]", c.price}, {n + "[nds]", c.nds}, {n + "[currency]", c.currency}}),
                         el::ContractPrice{1, 2, 3});
    EXPECT_EQ(got.status.has_value(), c.ok);
    EXPECT_EQ(got.value, el::Value(c.want));
  }
}

TEST(FormParsers, DatesAreDayFirstInUtcAndOnTheCalendar) {
  struct Case {
    fp::Parser parser;
    std::string input;
    el::DateTime want;
    bool ok;
  } cases[] = {
      {fp::Date, "", {}, true},
      {fp::Date, "05.03.2018", At(2018, 3, 5), true},
      {fp::Date, "5.03.2018", {}, false},
      {fp::Date, "05.03.18", {}, false},
      {fp::Date, "31.02.2018", {}, false},
      {fp::Date, "29.02.2020", At(2020, 2, 29), true},
      {fp::Date, "05.03.2018 10:00", {}, false},
      {fp::Date, "05.13.2018", {}, false},
      {fp::Datetime, "", {}, true},
      {fp::Datetime, "05.03.2018 9:07", At(2018, 3, 5, 9, 7), true},
      {fp::Datetime, "05.03.2018 23:59", At(2018, 3, 5, 23, 59), true},
      {fp::Datetime, "05.03.2018 09:7", {}, false},
      {fp::Datetime, "05.03.2018 24:00", {}, false},
      {fp::Datetime, "05.03.2018", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = ParseOne(c.parser, c.input);
    EXPECT_EQ(got.status.has_value(), c.ok);
    EXPECT_EQ(got.value, el::Value(c.want));
  }
}

TEST(FormParsers, SigningPeriod) {
  const std::string n(kInput);
  auto got = ParseWith(fp::ContractDateSignPlan, PostedValues({{n + "[from]", "01.02.2018"}}));
  EXPECT_THAT(got.status, IsOk());
  EXPECT_EQ(got.value, el::Value(el::ContractDateSignPlan{At(2018, 2, 1), {}}));

  got = ParseWith(fp::ContractDateSignPlan, PostedValues({{n + "[from]", "01.02.2018"}, {n + "[to]", "31.02.2018"}}));
  EXPECT_FALSE(got.status.has_value());
  EXPECT_EQ(got.value, el::Value(el::ContractDateSignPlan{}));
}

TEST(FormParsers, Selects) {
  const el::SimpleSelect single{{{1, "a"}, {2, "b"}}, 1};
  auto got = ParseOne(fp::SimpleSelect, "", single);
  EXPECT_FALSE(got.status.has_value());
  EXPECT_EQ(got.value, el::Value(single));
  got = ParseOne(fp::SimpleSelect, "2", single);
  EXPECT_THAT(got.status, IsOk());
  EXPECT_EQ(got.value, el::Value(el::SimpleSelect{single.Options, 2}));
  EXPECT_THAT(ParseOne(fp::SimpleSelect, "2", std::string("x")).status, IsError("Это не SimpleSelect"));

  const el::MultipleSelect multiple{{{3, "c"}, {5, "e"}}, {5}};
  const std::string key = std::string(kInput) + "[]";
  got = ParseWith(fp::MultipleSelect, PostedValues({}), multiple);
  EXPECT_THAT(got.status, IsOk());
  EXPECT_EQ(got.value, el::Value(el::MultipleSelect{multiple.Options, {}}));
  got = ParseWith(fp::MultipleSelect, PostedValues({{key, "3"}, {key, "x"}, {key, "5"}}), multiple);
  EXPECT_FALSE(got.status.has_value());
  EXPECT_EQ(got.value, el::Value(el::MultipleSelect{multiple.Options, {3}}));
  EXPECT_THAT(ParseWith(fp::MultipleSelect, PostedValues({}), el::Value{}).status, IsError("Это не MultipleSelect"));
}

TEST(FormParsers, ClassifierChoicesCallTheLoaderOnce) {
  std::vector<std::vector<std::uint16_t>> calls;
  fp::Hooks hooks;
  hooks.OKPD2Loader = [&](const std::vector<std::uint16_t>& ids) {
    calls.push_back(ids);
    el::ClassifierItems items;
    for (const auto id : ids) items.push_back({id, "01." + std::to_string(id), "entry"});
    return base::Result<el::ClassifierItems>(items);
  };
  const el::OKPD2 previous{{{7, "07", "before"}}};
  const std::string key = std::string(kInput) + "[]";

  auto got = ParseWith(fp::OKPD2, PostedValues({{key, "12"}, {key, "abc"}, {key, "70000"}}), previous, hooks);
  EXPECT_THAT(got.status, IsOk());
  EXPECT_EQ(calls, (std::vector<std::vector<std::uint16_t>>{{12}}));
  EXPECT_EQ(got.value, el::Value(el::OKPD2{{{12, "01.12", "entry"}}}));

  calls.clear();
  got = ParseWith(fp::OKPD2, PostedValues({}), previous, hooks);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(got.value, el::Value(previous));

  hooks.OKPD2Loader = [](const std::vector<std::uint16_t>&) -> base::Result<el::ClassifierItems> {
    return base::Fail(base::Code::kUnavailable, "down");
  };
  got = ParseWith(fp::OKPD2, PostedValues({{key, "12"}}), previous, hooks);
  EXPECT_THAT(got.status, IsError("down"));
  EXPECT_EQ(got.value, el::Value(previous));
}

TEST(FormParsers, UnitsAndItemsAskTheirLoadersOnlyForNumbers) {
  std::vector<std::uint64_t> units;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> items;
  fp::Hooks hooks;
  hooks.OKEIFormParserLoader = [&](std::uint64_t id) -> base::Result<el::OKEI> {
    units.push_back(id);
    if (id == 0) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
    return el::OKEI{.Value = id, .Name = "штука"};
  };
  hooks.NomenclatureLoader = [&](std::uint64_t organization, std::uint64_t id) {
    items.emplace_back(organization, id);
    return base::Result<el::Nomenclature>(el::Nomenclature{.ID = id, .Name = "болт"});
  };
  struct Case {
    fp::Parser parser;
    std::string input;
    el::Value want;
    bool ok;
  } cases[] = {
      {fp::OKEI, "", el::OKEI{}, true},
      {fp::OKEI, "abc", el::OKEI{}, true},
      {fp::OKEI, "0", el::OKEI{}, false},
      {fp::OKEI, "796", el::OKEI{.Value = 796, .Name = "штука"}, true},
      {fp::Nomenclature, "0", el::Nomenclature{}, true},
      {fp::Nomenclature, "abc", el::Nomenclature{}, true},
      {fp::Nomenclature, "9", el::Nomenclature{.ID = 9, .Name = "болт"}, true},
      {fp::SpecLotItem, "x", el::SpecLotItems{}, true},
      {fp::SpecLotItem, "4", el::SpecLotItems{4}, true},
      {fp::SpecProposalItem, "6", el::SpecProposalItems{6}, true},
      {fp::RefProcedureMethod, "5", el::RefProcedureMethod{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = ParseWith(c.parser, PostedValues({{std::string(kInput), c.input}}), {}, hooks, 77);
    EXPECT_EQ(got.status.has_value(), c.ok);
    EXPECT_EQ(got.value, c.want);
  }
  EXPECT_EQ(units, (std::vector<std::uint64_t>{0, 796}));
  // The form's organisation goes with the item.
  EXPECT_EQ(items, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{77, 9}}));
}

TEST(FormParsers, TextIsKeptAsPostedAndTheQueryCounts) {
  lib::vezede::Form posted;
  posted.query.Add(std::string(kInput), " from the query ");
  EXPECT_EQ(ParseWith(fp::String, posted).value, el::Value(std::string(" from the query ")));
  posted.body.Add(std::string(kInput), "body");
  EXPECT_EQ(ParseWith(fp::String, posted).value, el::Value(std::string("body")));
  EXPECT_EQ(ParseWith(fp::String, PostedValues({})).value, el::Value(std::string()));
}

}  // namespace
