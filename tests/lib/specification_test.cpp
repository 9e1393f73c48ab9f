// Specification line records, line forms and change rows: what goes on the wire and into the
// columns, which entries a form checks and refuses, and which changes the log shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/specification/form.h"
#include "lib/specification/log.h"
#include "lib/specification/specification.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "support/matchers.h"

namespace {

namespace sp = lib::specification;
namespace el = lib::form::elements;
using testsupport::IsErrorCode;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

// The result is unwrapped without a check, so the text must be a number that Parse accepts. Going
// through text rather than a double keeps values such as 0.3 exact, which the equality checks
// below depend on.
helper::Decimal D(std::string_view text) { return helper::Decimal::Parse(text).value(); }

// Every form builder here takes a user, and the fixed ids make each form come out the same from
// run to run.
lib::auth::User Person() {
  lib::auth::User u;
  u.UserID = 7;
  u.OrganizationID = 3;
  u.SessionID = "salt";
  return u;
}

// Builds the moment from UTC days, so the result does not depend on the machine's time zone. The
// hour lets the log test move a moment within its day: Day(2026, 4, 1, 8) and Day(2026, 4, 1, 17)
// share a date.
el::DateTime Day(int y, unsigned m, unsigned d, int hour = 0) {
  using namespace std::chrono;
  return el::DateTime{sys_days{year{y} / month{m} / day{d}} + hours{hour}};
}

// Hands back the element itself, not a copy, so a test can write Value before IsValid or a mapper
// runs and read Error afterwards. The name has to be one the form contains, and the form has to
// outlive the reference.
lib::form::Element& Named(lib::form::Form& f, std::string_view name) {
  auto* e = f.Element(name);
  EXPECT_NE(e, nullptr) << name;
  return *e;
}

// Keeps the order in which the form stores its elements, so one vector comparison catches a
// missing, an extra and a moved element alike.
std::vector<std::string> Names(const lib::form::Form& f) {
  std::vector<std::string> out;
  for (const auto& e : f.Elements) out.push_back(e->Name);
  return out;
}

TEST(SpecificationRecords, LeaveOutEmptyMembers) {
  // The unit writes its name even when that is empty, while the blank OkdpMeta below shrinks to an
  // empty object. A reader of the unit can therefore count on the name key.
  sp::OkeiMeta unit{.Value = 796, .CategoryID = 1, .Name = "", .Code = "796"};
  EXPECT_EQ(unit.ToJson(), R"({"unit_id":796,"category_id":1,"name":"","code":"796"})");
  EXPECT_EQ(sp::OkdpMeta{}.ToJson(), "{}");
  sp::OkvedMeta entries{{{.ID = 12, .Code = "01.1", .Name = "Растениеводство"}}};
  EXPECT_EQ(entries.ToJson(), R"({"i":[{"item_id":12,"code":"01.1","name":"Растениеводство"}]})");
  // Link is not set, so the first text has no "l" key at all; once it is set, the key appears
  // after the others. The quantity goes out as a bare number, 0.3, with no quotes and no padding
  // zeros.
  sp::FE position{.ItemID = 5, .Number = "12/3", .Quantity = D("0.3"), .GpzId = 9};
  EXPECT_EQ(record::MarshalString(position), R"({"i":5,"n":"12/3","q":0.3,"gi":9})");
  position.Link = "/gpz/x/";
  EXPECT_EQ(record::MarshalString(position), R"({"i":5,"n":"12/3","q":0.3,"gi":9,"l":"/gpz/x/"})");
}

// Both line types keep their source in ForeignSpecId, but the wire key depends on the type: the
// proposal line writes it as spec_lot_item and the contract line as spec_proposal_item. Swapping
// the types would send a valid number under the wrong key.
TEST(SpecificationRecords, SourcesAndKeysOfListedLines) {
  sp::ListProposalItem proposal;
  proposal.ForeignSpecId = 4;
  sp::ListContractItem contract;
  contract.ForeignSpecId = 4;
  const auto p = record::MarshalString(proposal);
  const auto c = record::MarshalString(contract);
  EXPECT_THAT(p, testing::HasSubstr(R"("spec_lot_item":4)"));
  EXPECT_THAT(c, testing::HasSubstr(R"("spec_proposal_item":4)"));
  // The empty id list travels as a string that contains brackets, "[]", not as a JSON array.
  EXPECT_THAT(p, testing::HasSubstr(R"("src_item_ids":"[]")"));
  // No receiving position: null, never a list with an empty position.
  EXPECT_THAT(record::MarshalString(sp::ListItemConsolidated{}), testing::HasSubstr(R"("foreign_extended":null)"));
}

TEST(SpecificationRecords, ALineTravelsWithItsFieldNamesAndExactNumbers) {
  sp::Specification line;
  line.SpecID = 11;
  // Fourteen significant digits must reach the text unrounded and unquoted, and must compare equal
  // after reading back.
  line.Quantity = D("123456789012.34");
  // The ids 1 and 23 would run together as 123, just as 12 and 3 would, so the list has to keep
  // its separators to read back the same.
  line.OKDPID.Items = {1, 23};
  line.DatePurchaseStart.at = Day(2026, 3, 1);
  const auto text = record::MarshalString(line);
  EXPECT_THAT(text, testing::HasSubstr(R"("SpecID":11)"));
  EXPECT_THAT(text, testing::HasSubstr(R"("Quantity":123456789012.34)"));
  EXPECT_THAT(text, testing::HasSubstr(R"("OKDPID":[1,23])"));
  EXPECT_THAT(text, testing::HasSubstr(R"("DatePurchaseStart":"2026-03-01T00:00:00Z")"));
  sp::Specification back;
  ASSERT_THAT(record::Unmarshal(text, back), IsOk());
  EXPECT_EQ(back.Quantity, line.Quantity);
  EXPECT_EQ(back.OKDPID, line.OKDPID);
  EXPECT_EQ(back.DatePurchaseStart, line.DatePurchaseStart);

  // One number is too large and the other too fine: 0.0000001 needs seven decimal places, while
  // 0.000001 with six is read without error in the next test. Both must fail with kInvalid instead
  // of being rounded or cut.
  for (const std::string bad : {R"({"Quantity":1e31})", R"({"Quantity":0.0000001})"}) {
    sp::Specification read;
    EXPECT_THAT(record::Unmarshal(bad, read), IsErrorCode(base::Code::kInvalid)) << bad;
  }
}

// Listed lines are read straight from their text, and through a tree when the text is not
// plain; either way the positions a line went to read the same.
TEST(SpecificationRecords, PositionsOfAListedLineReadTheSameFromTextAndTree) {
  // The foreign text serves twice: wrapped in an object as the value of foreign_extended, and on
  // its own as the column text given to SFE::Scan.
  struct Case {
    std::string foreign;
    std::vector<sp::FE> want;
  };
  // The number has a Cyrillic letter and quotation marks, so its JSON form needs escapes, and the
  // quantity is one unit in the sixth decimal place. Both are easy to damage if one reading path
  // handles them differently from another.
  const sp::FE position{.ItemID = 5, .Number = "П-1/\"2\"", .Quantity = D("0.000001"), .GpzId = 3};
  const std::vector<Case> cases = {
      {"null", {}},
      {"[]", {}},
      {R"([{"i":5,"n":"П-1/\"2\"","q":0.000001,"gi":3}])", {position}},
      {R"([{"i":5,"n":"\u041f-1/\"2\"","q":1e-6,"gi":3,"l":""}])", {position}},
      {R"([{"i":5,"n":"П-1/\"2\"","q":0.000001,"gi":3},null])", {position, {}}},
      {R"([{"I":5,"N":"П-1/\"2\"","Q":0.000001,"GI":3}])", {position}},  // keys but for letter case
      {R"([{"i":5,"n":"П-1/\"2\"","q":0.000001,"gi":3,"x":[1,{"y":2}]}])", {position}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.foreign);
    const std::string text = R"({"id":1,"foreign_extended":)" + c.foreign + "}";
    // Each path fills an object of its own, so nothing left by one reading can make another look
    // right.
    sp::ListItemConsolidated from_text;
    ASSERT_THAT(record::Unmarshal(text, from_text), IsOk());
    sp::ListItemConsolidated from_tree;
    // The tree path: the text is parsed into a JSON value first and the record is decoded from
    // that, instead of straight from the characters as above.
    ASSERT_THAT(record::Decode(nlohmann::json::parse(text), from_tree), IsOk());
    EXPECT_EQ(from_tree.ForeignExtended.Items, c.want);
    EXPECT_EQ(from_text.ForeignExtended.Items, c.want);
    // The third path reads the bare list, with no object around it, as it would come from a
    // column.
    sp::SFE scanned;
    ASSERT_THAT(scanned.Scan(c.foreign), IsOk());
    EXPECT_EQ(scanned.Items, c.want);
  }
  sp::ListItemConsolidated line;
  // A quantity with seven decimal places and a negative item id are refused as kInvalid even
  // though they sit inside a nested list, so the error has to travel up from the position to the
  // line.
  for (const std::string bad : {R"({"foreign_extended":[{"q":0.0000001}]})", R"({"foreign_extended":[{"i":-1}]})"})
    EXPECT_THAT(record::Unmarshal(bad, line), IsErrorCode(base::Code::kInvalid)) << bad;
  // A single position without its list is an error and is not taken as a list of one. The code of
  // the error is left open here; only the failure is required.
  EXPECT_THAT(record::Unmarshal(R"({"foreign_extended":{"i":5}})", line), testing::Not(IsOk()));
  sp::SFE scanned;
  // The column path applies the same limit on decimal places as the record path, and a list cut
  // off in the middle fails as well.
  EXPECT_THAT(scanned.Scan(R"([{"q":0.0000001}])"), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(scanned.Scan("[{"), testing::Not(IsOk()));
}

// These five types have no reading for a null column, so Scan must fail, and the message must name
// the type exactly because that name tells which column was null.
TEST(SpecificationScan, NullIsRefusedWithTheRecordsName) {
  // Wrapping Scan in a function lets unrelated types share one table. The lambdas hold references
  // to the records declared below, so those records must live until the loop ends.
  struct Case {
    std::string want;
    std::function<base::Result<>(std::optional<std::string_view>)> scan;
  };
  sp::OkeiMeta okei;
  sp::OkdpMeta okdp;
  sp::OkvedMeta okved;
  sp::OKDPID okdp_ids;
  sp::OKVEDID okved_ids;
  const std::vector<Case> cases = {
      {"Incompatible type for OkeiMeta", [&](auto v) { return okei.Scan(v); }},
      {"Incompatible type for OkdpMeta", [&](auto v) { return okdp.Scan(v); }},
      {"Incompatible type for OkvedMeta", [&](auto v) { return okved.Scan(v); }},
      {"Incompatible type for OKDPID", [&](auto v) { return okdp_ids.Scan(v); }},
      {"Incompatible type for OKVEDID", [&](auto v) { return okved_ids.Scan(v); }},
  };
  for (const auto& c : cases) EXPECT_THAT(c.scan(std::nullopt), IsErrorMatching(testing::Eq(c.want))) << c.want;

  // Reading and writing use different notations: Scan takes a JSON list, [1,23], while Literal
  // gives the PostgreSQL array form, {1,23}. An empty list still gives a pair of braces and not an
  // empty string.
  ASSERT_THAT(okdp_ids.Scan("[1,23]"), IsOk());
  EXPECT_EQ(okdp_ids.Items, (std::vector<std::uint16_t>{1, 23}));
  EXPECT_EQ(okdp_ids.Literal(), "{1,23}");
  EXPECT_EQ(sp::OKVEDID{}.Literal(), "{}");
  EXPECT_THAT(okdp_ids.Scan("[70000]"), testing::Not(IsOk()));  // no 16-bit id

  // SFE treats null differently from the types above: it succeeds and clears the list. The blank
  // position is added first so that a Scan which merely left the list alone would be noticed.
  sp::SFE positions;
  positions.Items.push_back({});
  ASSERT_THAT(positions.Scan(std::nullopt), IsOk());
  EXPECT_TRUE(positions.Items.empty());
  // An object in place of the list is refused, and the message names the element type, FE, rather
  // than the list type.
  EXPECT_THAT(positions.Scan(R"({"i":1})"), IsErrorMatching(testing::Eq("Incompatible type for FE")));
  ASSERT_THAT(positions.Scan(R"([{"i":5,"n":"1/2","q":2.5,"gi":3}])"), IsOk());
  ASSERT_EQ(positions.Items.size(), 1u);
  EXPECT_EQ(positions.Items[0].Quantity, D("2.5"));
}

// A plan-position line with `consolidated` passed into it, and the quantity entered.
bool QuantityAccepted(const helper::Decimal& consolidated, double entered, std::string* message = nullptr) {
  // Quantity and DQuantity start equal, so the line is consistent before the entry; the entered
  // value then replaces only what the form element holds.
  sp::SpecificationWithConsolidation line;
  line.Quantity = consolidated;
  line.DQuantity = consolidated;
  auto f = sp::FormGPZ(line, Person());
  auto& quantity = Named(f, "TRUQuantity");
  quantity.Value = entered;
  // The overall verdict is ignored because the rest of the line is blank and is refused for its
  // own reasons. Only the error that validation leaves on the quantity element counts, and an
  // empty one means accepted.
  f.IsValid();
  if (message != nullptr) *message = quantity.Error;
  return quantity.Error.empty();
}

// DQuantity drives the form: at zero each element stays open, and above zero the fields that give
// the passed quantity its meaning are locked while the quantity itself may still be changed down
// to that bound.
TEST(SpecificationForms, APositionLineKeepsWhatDemandsPassedIntoIt) {
  {
    // With nothing passed in, no element is disabled, and the consolidated amount still shows as
    // zero with six decimal places instead of as an empty field.
    sp::SpecificationWithConsolidation line;
    auto f = sp::FormGPZ(line, Person());
    for (const auto& e : f.Elements) EXPECT_FALSE(e->Disabled) << e->Name;
    EXPECT_EQ(std::get<std::string>(Named(f, "dc_quantity").Value), "0.000000");
  }
  sp::SpecificationWithConsolidation line;
  // Five units passed in lock the nomenclature and the unit, since another item or unit would
  // change what those five mean. The consolidated amount is locked too, while TRUQuantity stays
  // open.
  line.DQuantity = D("5");
  auto f = sp::FormGPZ(line, Person());
  EXPECT_TRUE(Named(f, "Nomenclature").Disabled);
  EXPECT_TRUE(Named(f, "OKEI").Disabled);
  EXPECT_TRUE(Named(f, "dc_quantity").Disabled);
  EXPECT_FALSE(Named(f, "TRUQuantity").Disabled);
  EXPECT_EQ(std::get<std::string>(Named(f, "dc_quantity").Value), "5.000000");

  std::string message;
  // The bound itself is allowed: with 5 passed in, 4 is refused and 5 is accepted. The message
  // shows the bound with six decimal places.
  EXPECT_FALSE(QuantityAccepted(D("5"), 4, &message));
  EXPECT_EQ(message, "Значение не должно быть меньше 5.000000");
  EXPECT_TRUE(QuantityAccepted(D("5"), 5));
  // Demand lines of 0.1 and 0.2 make 0.3 exactly; in doubles 0.3 fell below the bound.
  auto sum = D("0.1").Plus(D("0.2"));
  ASSERT_THAT(sum, IsOk());
  EXPECT_TRUE(QuantityAccepted(*sum, 0.3));
  // One millionth below the bound of 0.3 is already refused, so the comparison has no tolerance
  // that would let a slightly smaller quantity through.
  EXPECT_FALSE(QuantityAccepted(*sum, 0.299999, &message));
  EXPECT_EQ(message, "Значение не должно быть меньше 0.300000");
}

// A position's figures are shown by their own digits, past what a double carries, and a
// quantity left as shown still meets the bound of what was passed into it.
TEST(SpecificationForms, FiguresShowTheirOwnDigits) {
  sp::SpecificationWithConsolidation line;
  // Fourteen digits before the point and six after make twenty, more than a double can hold. The
  // quantity passed in is the same number, so any rounding on the way through the form could push
  // the entry below its own bound.
  line.Quantity = helper::Decimal::ParseHeld("12345678901234.123456").value();
  line.DQuantity = line.Quantity;
  line.PriceVat = helper::Decimal::ParseHeld("1234567890123.456789").value();
  line.CostVat = helper::Decimal::ParseHeld("99999999999999.99").value();
  auto f = sp::FormGPZ(line, Person());
  struct Case {
    std::string element, shown;
  };
  for (const Case& c : {Case{"TRUQuantity", "12345678901234.123456"}, Case{"PriceWithVat", "1234567890123.456789"},
                        Case{"SumWithVat", "99999999999999.99"}}) {
    // The element must hold text here, not a double, for the digits to survive. The null check has
    // to stop the test, because the next line dereferences the pointer.
    const auto* shown = std::get_if<std::string>(&Named(f, c.element).Value);
    ASSERT_NE(shown, nullptr) << c.element;
    EXPECT_EQ(*shown, c.shown) << c.element;
  }
  (void)f.IsValid();  // the empty line's other elements are refused; the quantity is not
  EXPECT_EQ(Named(f, "TRUQuantity").Error, "");
}

// The order of the elements is part of what each builder promises, so complete name lists are
// compared. All the forms are built from one blank line, which leaves the builder and its ids as
// the only differences.
TEST(SpecificationForms, ElementOrder) {
  struct Case {
    std::string form;
    lib::form::Form built;
    std::vector<std::string> names;
  };
  sp::SpecificationWithDistribution line;
  std::vector<Case> cases;
  cases.push_back({"plain",
                   sp::Form(line, Person()),
                   {"Nomenclature", "TRUQuantity", "OKEI", "OKDP2", "OKVED", "PriceWithVat", "SumWithVat",
                    "DateStartDelivery", "DateEndDelivery", "comment"}});
  // The demand form has the same ten elements as the plain one, with the comment moved from last
  // place to first.
  cases.push_back({"demand",
                   sp::FormDemand(line, Person()),
                   {"comment", "Nomenclature", "TRUQuantity", "OKEI", "OKDP2", "OKVED", "PriceWithVat", "SumWithVat",
                    "DateStartDelivery", "DateEndDelivery"}});
  // As added: the amount before the price although their orders say otherwise.
  cases.push_back({"proposal",
                   sp::FormProposal(line, Person(), 40, 50),
                   {"stock_list_fname", "SpecLotItem", "TRUQuantity", "OKEI", "SumWithVat", "PriceWithVat",
                    "DateStartDelivery", "DateEndDelivery", "comment"}});
  // The two zero ids mean there is no proposal to choose from, so SpecProposalItem is absent; with
  // 70 and 80 in the next case it appears after stock_list_fname and the rest keeps its order.
  cases.push_back({"contract without proposal",
                   sp::FormContract(line, Person(), 0, 0, 60),
                   {"Nomenclature", "stock_list_fname", "TRUQuantity", "OKEI", "OKDP2", "OKVED", "comment"}});
  cases.push_back(
      {"contract",
       sp::FormContract(line, Person(), 70, 80, 60),
       {"Nomenclature", "stock_list_fname", "SpecProposalItem", "TRUQuantity", "OKEI", "OKDP2", "OKVED", "comment"}});
  for (const auto& c : cases) EXPECT_EQ(Names(c.built), c.names) << c.form;

  // The two ids given to the builder must land under their own keys, 40 as lotId and 50 as
  // procedureId. Different numbers are used so that a swap would show.
  auto proposal = sp::FormProposal(line, Person(), 40, 50);
  const auto& choice = Named(proposal, "SpecLotItem");
  EXPECT_EQ(choice.Extra.at("lotId"), 40u);
  EXPECT_EQ(choice.Extra.at("procedureId"), 50u);
}

TEST(SpecificationForms, WhatEachFormRefuses) {
  // A case builds a form, changes some entries, validates it and then looks at one element. The
  // other elements may have errors of their own without affecting the case.
  struct Case {
    std::string what;
    std::function<lib::form::Form()> build;
    std::function<void(lib::form::Form&)> fill;
    std::string element;
    std::string error;  // empty: accepted
  };
  // Gives a demand entries that agree with each other: a quantity above zero and a delivery that
  // ends four days after it starts. The date cases call this first and then alter one date, so the
  // error they see comes from that date.
  const auto filled_demand = [](lib::form::Form& f) {
    Named(f, "comment").Value = std::string("Бумага");
    Named(f, "TRUQuantity").Value = 2.0;
    Named(f, "DateStartDelivery").Value = Day(2026, 3, 1);
    Named(f, "DateEndDelivery").Value = Day(2026, 3, 5);
  };
  sp::Specification line;
  line.Quantity = D("1");
  const std::vector<Case> cases = {
      {"plain without unit", [&] { return sp::Form(line, Person()); }, [](auto&) {}, "OKEI",
       "Поле не должно быть пустым"},
      {"plain without nomenclature", [&] { return sp::Form(line, Person()); }, [](auto&) {}, "Nomenclature",
       "Необходимо указать позицию по справочнику номенклатуры"},
      {"zero quantity", [&] { return sp::Form(line, Person()); }, [](auto& f) { Named(f, "TRUQuantity").Value = 0.0; },
       "TRUQuantity", "Поле не должно быть равным 0"},
      {"demand without classifiers", [&] { return sp::FormDemand(line, Person()); }, filled_demand, "OKEI", ""},
      {"demand without start", [&] { return sp::FormDemand(line, Person()); },
       [&](auto& f) {
         filled_demand(f);
         // A default DateTime is how an unfilled date is expressed, and the check must treat it as
         // empty rather than as a very early day.
         Named(f, "DateStartDelivery").Value = el::DateTime{};
       },
       "DateStartDelivery", "Поле не должно быть пустым"},
      {"demand ending before it starts", [&] { return sp::FormDemand(line, Person()); },
       [&](auto& f) {
         filled_demand(f);
         // 28 February lies before the start on 1 March, so the error is put on the end date and
         // not on the start.
         Named(f, "DateEndDelivery").Value = Day(2026, 2, 28);
       },
       "DateEndDelivery", "Дата окончания поставки не может быть раньше даты начала поставки"},
      {"demand ending the day it starts", [&] { return sp::FormDemand(line, Person()); },
       [&](auto& f) {
         filled_demand(f);
         // Start and end on the same day are accepted: only an end earlier than the start is
         // refused.
         Named(f, "DateEndDelivery").Value = Day(2026, 3, 1);
       },
       "DateEndDelivery", ""},
      {"proposal without dates", [&] { return sp::FormProposal({}, Person(), 1, 2); }, [](auto&) {},
       "DateStartDelivery", ""},
  };
  for (const auto& c : cases) {
    auto f = c.build();
    c.fill(f);
    // Validation has to run before any Error is read, since it is what fills them in. Its result
    // is dropped because a case concerns a single element.
    f.IsValid();
    EXPECT_EQ(Named(f, c.element).Error, c.error) << c.what;
  }
}

// The mappers copy form entries back into a line. The same line goes through the proposal and then
// the contract mapping, so the later checks also show what the second mapping leaves alone.
TEST(SpecificationForms, MappingReadsTheEntriesExactly) {
  sp::SpecificationWithDistribution line;
  line.ForeignSpecId = 99;
  auto proposal = sp::FormProposal(line, Person(), 1, 2);
  Named(proposal, "TRUQuantity").Value = 3.0;
  // The chosen lot line replaces the source that the line came with, 99 becoming 44. The quantity
  // entered, 3.0, lands in both Quantity and DQuantity.
  Named(proposal, "SpecLotItem").Value = el::SpecLotItems{44};
  Named(proposal, "stock_list_fname").Value = std::string("Бумага офисная");
  ASSERT_THAT(sp::MapProposalForm(proposal, line), IsOk());
  EXPECT_EQ(line.Quantity, D("3"));
  EXPECT_EQ(line.DQuantity, D("3"));
  EXPECT_EQ(line.ForeignSpecId, 44u);
  EXPECT_EQ(line.StockListFName, "Бумага офисная");

  // Without the proposal-line choice the source stays.
  auto contract = sp::FormContract(line, Person(), 0, 0, 5);
  // The entries are put in as 12 and then 3, and the line must keep that order; sorting them would
  // give 3, 12.
  Named(contract, "OKDP2").Value =
      el::OKPD2{{{.ID = 12, .Code = "1.2", .Name = "a"}, {.ID = 3, .Code = "3", .Name = "b"}}};
  ASSERT_THAT(sp::MapContractForm(contract, line), IsOk());
  EXPECT_EQ(line.ForeignSpecId, 44u);
  EXPECT_EQ(line.OKDPID.Items, (std::vector<std::uint16_t>{12, 3}));

  // A number the line cannot hold exactly is refused, and the line is left as it was.
  auto plain = sp::Form(line, Person());
  // Seven decimal places are one more than the line can hold, so mapping must fail rather than
  // store 0.123457 or 0.123456.
  Named(plain, "TRUQuantity").Value = 0.1234567;
  sp::Specification before = line;
  sp::Specification target = line;
  EXPECT_THAT(sp::MapForm(plain, target), IsErrorCode(base::Code::kInvalid));
  EXPECT_EQ(target.Quantity, before.Quantity);
}

// LogDiff takes the earlier line, the later line and a form. A null on either side stands for a
// line that does not exist there, and a row appears only for a change that the given form has a
// place for.
TEST(SpecificationLog, RowsOfWhatChanged) {
  const auto labels = [](const lib::event_log::Rows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.Label);
    return out;
  };
  const auto form = sp::Form(sp::Specification{}, Person());

  // A new line has no earlier state, so its values are compared with blank ones. Only the quantity
  // differs from blank, which gives one row going from 0.000000 to 10.000000.
  sp::Specification fresh;
  fresh.Quantity = D("10");
  auto rows = sp::LogDiff(nullptr, &fresh, form);
  ASSERT_EQ(labels(rows), (std::vector<std::string>{"Количество единиц ТРУ"}));
  EXPECT_EQ(rows[0].CurrentValue, "10.000000");
  EXPECT_EQ(rows[0].LastValue, "0.000000");

  // A removed line is the reverse: each value it had becomes the last value and the current side
  // is blank. A blank date shows as 01.01.0001 and a blank quantity as 0.000000, while a blank
  // nomenclature is an empty text.
  sp::Specification stored;
  stored.StockListId = 5;
  stored.StockListData = "Бумага";
  stored.Quantity = D("123456789012.34");
  stored.DatePurchaseStart.at = Day(2026, 3, 1, 9);
  stored.Comment = "к сроку";
  rows = sp::LogDiff(&stored, nullptr, form);
  ASSERT_EQ(labels(rows),
            (std::vector<std::string>{"Номенклатура", "Количество единиц ТРУ", "Дата начала поставки", "Комментарий"}));
  EXPECT_EQ(rows[0].CurrentValue, "");
  EXPECT_EQ(rows[1].CurrentValue, "0.000000");
  EXPECT_EQ(rows[1].LastValue, "123456789012.340000");
  EXPECT_EQ(rows[2].CurrentValue, "01.01.0001");
  EXPECT_EQ(rows[2].LastValue, "01.03.2026");

  struct Change {
    std::string what;
    std::function<void(sp::Specification&)> change;
    std::vector<std::string> labels;
  };
  // The table changes one thing at a time on a copy of this line. The unit has both an id and a
  // name, so a renamed unit (796 still 796, no row) can be told from another unit (778, one row).
  sp::Specification base;
  base.OKEIID = 796;
  base.OKEIData.Name = "шт";
  base.OKDPID.Items = {1, 23};
  // The log compares delivery dates by day: moving from 8:00 to 17:00 on 1 April gives no row.
  base.DatePurchaseEnd.at = Day(2026, 4, 1, 8);
  const std::vector<Change> changes = {
      {"time of day only", [](auto& s) { s.DatePurchaseEnd.at = Day(2026, 4, 1, 17); }, {}},
      {"other OKPD2 ids",
       [](auto& s) {
         // Written without separators, 1 and 23 and also 12 and 3 read as 123. A row must still
         // appear, so the ids have to be compared as separate numbers.
         s.OKDPID.Items = {12, 3};
       },
       {"ОКДП2"}},
      {"unit renamed", [](auto& s) { s.OKEIData.Name = "штука"; }, {}},
      {"another unit", [](auto& s) { s.OKEIID = 778; }, {"ОКЕИ"}},
      {"VAT rate", [](auto& s) { s.NDS = 20; }, {}},
      {"nothing", [](auto&) {}, {}},
  };
  for (const auto& c : changes) {
    sp::Specification now = base;
    c.change(now);
    EXPECT_EQ(labels(sp::LogDiff(&base, &now, form)), c.labels) << c.what;
  }

  // The contract form has no prices: a changed price gives no row there.
  sp::Specification priced = base;
  // The same pair of lines goes through two forms: the contract form gives no row and the plain
  // form gives one, so the form passed in decides what the log can show.
  priced.PriceVat = D("2.675");
  EXPECT_TRUE(sp::LogDiff(&base, &priced, sp::FormContract({}, Person(), 0, 0, 1)).empty());
  EXPECT_EQ(labels(sp::LogDiff(&base, &priced, form)), (std::vector<std::string>{"Цена за ед. с учетом налогов"}));
}

}  // namespace
