// A plan for the national procurement portal over a scratch database: which positions the
// portal rule selects and which are taken, the position maps with their problems, the totals
// in exact decimals, the display rows, the plan message and its validation, and the change
// comparison against the last published message.
#include "components/gpz/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/integration/formatter/any.h"
#include "helper/decimal.h"
#include "lib/sql/pq.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace gpz_plan_test {
namespace {

namespace cg = components::gpz;
namespace cf = components::integration::formatter;
namespace bm = bridge_messages::response;
using cf::Any;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::IsError;
using testsupport::IsOk;

struct Item {
  const char* name;
  const char* type;
  bool required = false;
};
// Records and fields are created through operator[], so naming a record twice merges its fields.
// The field name doubles as its label, and each field is marked as exported to "system".
cf::Schema SchemaOf(std::initializer_list<std::pair<const char*, std::vector<Item>>> records) {
  cf::Schema s;
  for (const auto& [record, fields] : records) {
    auto& sr = s[record];
    for (const auto& f : fields)
      sr.Schema[f.name] = bm::SchemaItem{.Label = f.name, .Required = f.required, .Type = f.type, .Export = "system"};
  }
  return s;
}

// Price is the only required field, so it alone can give the "must not be empty" entry in the
// tests below. The type strings steer how a form value is converted, and the message carries just
// the members listed here.
const cf::Schema kPlan = SchemaOf({
    {"PurchasePlanRequest",
     {{"Id", "uint"},
      {"Name", "string"},
      {"Items", "[]request.Item"},
      {"Customer", "*request.Customer"},
      {"StartDate", "request.JsonDate"},
      {"EndDate", "request.JsonDate"},
      {"ApproveDate", "request.JsonDate"},
      {"PlanType", "int"},
      {"AnnualVolume", "float64"},
      {"VolumeSMB", "float64"},
      {"PercentSMB", "float64"},
      {"ModificationDescription", "string"}}},
    {"Item",
     {{"Id", "uint"},
      {"Rows", "[]request.Row"},
      {"Status", "string"},
      {"PurchaseId", "uint"},
      {"Okato", "string"},
      {"OrdinalNumber", "uint"},
      {"Name", "string"},
      {"Price", "float64", true}}},
    {"Row", {{"Id", "uint"}, {"Qty", "float64"}, {"Okei", "string"}, {"Okpd2", "string"}, {"Okved2", "string"}}},
});

// Lines and unit codes as the services would give them.
class Directory : public cf::Directory {
 public:
  // Keyed by the id of the position that owns the lines. Tests fill it after inserting the
  // position, because the database assigns that id.
  std::map<std::uint64_t, lib::specification::List> lines;
  base::Result<cf::Counteragent> GetCounteragent(std::uint64_t, std::uint64_t) const override {
    return base::Fail(base::Code::kNotFound, "NOT_FOUND");
  }
  base::Result<std::string> GetCounteragent1CUID(std::uint64_t, std::uint64_t) const override {
    return base::Fail(base::Code::kNotFound, "NOT_FOUND");
  }
  cf::UnitCodes GetSubdivisionInfo(std::uint64_t, std::uint64_t) const override {
    // The same codes for any organisation and unit; the INN comes back as the customer's "Inn" in
    // the plan message.
    return {.Name = "Головная", .INN = "7701", .KPP = "7702", .OGRN = "1027", .IKO = "IKO"};
  }
  base::Result<std::vector<cf::Person>> GetUsersById(const std::vector<std::uint64_t>&) const override {
    return std::vector<cf::Person>{};
  }
  base::Result<lib::specification::List> SpecList(const lib::auth::User&, std::string_view,
                                                  std::uint64_t owner) const override {
    // An unknown owner gives an empty list and no error, so positions without lines are read like
    // the others.
    auto it = lines.find(owner);
    return it == lines.end() ? lib::specification::List{} : it->second;
  }
};

// A form value {"v": value}.
json V(json value) { return json{{"v", std::move(value)}}; }

// An ordinary position's form values: automatic mode, a method of no threshold, a price.
json Vals(const char* price = "100") {
  // The second label of the method decides whether a price limit applies: "нет" here means none,
  // and the threshold cases replace it with "да". The price is stored as text, and a JSON number
  // in its place is a problem of its own.
  return json{{cg::kModeAlias, V("1")},
              {cg::kMethodAlias, {{"v", "1"}, {"l", {"Запрос", "нет"}}}},
              {cg::kPriceAlias, V(price)},
              {"name", V("Бумага")}};
}

// The Price alias must be the key under which Vals stores the price, otherwise the mapped Price
// would be empty in every position built from it.
constexpr const char* kMapping =
    R"({"Name": {"Alias": "name", "Label": "Наименование"}, "Price": {"Alias": "eiEet0eTphjYvZ1v1cW9", "Label": "Цена"}})";

class Fixture : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A fatal failure or a skip in the base set-up does not end this function by itself, so it
    // must return before it touches the database.
    if (HasFatalFailure() || IsSkipped()) return;
    static std::atomic<std::uint64_t> next{1};
    // Each test gets its own organisation, 870100, then 870200 and so on, so rows left by one test
    // in this run are not seen by the next.
    org_ = 870'000 + 100 * next++;
    user_ = {.UserID = 1, .OrganizationID = org_};
    directory_ = std::make_shared<Directory>();
    // Must follow the assignment of org_, because the template is inserted for that organisation.
    type_ = Type(kMapping);
  }

  cg::Plans Plans(const cf::Schema& s = kPlan) {
    // The schema is captured by value, since the lambda can outlive the reference passed in. It
    // answers any organisation and message name with the same schema. The directory is shared, so
    // lines a test adds later are still seen.
    return cg::Plans(
        Pool(), [s](std::uint64_t, std::string_view) -> base::Result<cf::Schema> { return s; }, directory_);
  }

  std::uint64_t Type(const std::string& mapping) {
    // The mapping is stored under integration.gpz of the template's meta_info. Passing the text
    // "null" stores a JSON null there, which makes a template without a mapping.
    return std::stoull(
        Value("INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
              " VALUES ('Позиция', $1, jsonb_build_object('integration', jsonb_build_object('gpz', $2::jsonb)))"
              " RETURNING id",
              db::Args(org_, mapping)));
  }

  // A plan of the organisation; settings {100k, 500k} when given.
  std::uint64_t Plan(bool use_in_eis = true, std::optional<std::pair<bool, bool>> flags = std::pair(false, false)) {
    const auto id = std::stoull(
        Value("INSERT INTO gpz.gpz (organization_id, number, year, use_in_eis) VALUES ($1, 'ГПЗ-1', 2026, $2)"
              " RETURNING id",
              db::Args(org_, use_in_eis)));
    // Without flags no settings row is written at all. The selection treats that differently from
    // a row with both flags off: a missing row applies the 500k limit, two false flags apply none.
    if (flags)
      Sql("INSERT INTO gpz.eis (gpz_id, title, dont_send_position_over_100k, dont_send_position_over_500k)"
          " VALUES ($1, 'План', $2, $3)",
          db::Args(id, flags->first, flags->second));
    return id;
  }

  std::uint64_t Position(std::uint64_t plan, std::uint64_t number, const json& vals,
                         const char* state = "state_approved", const char* approval = "approved",
                         std::optional<std::uint64_t> type = std::nullopt) {
    // The position's own state goes into meta_info, while the approval state goes into a column.
    // Selection looks at both, so a test can vary them separately.
    json meta{{"gpz_number", "ГПЗ-1"}, {"state", state}, {"template_id", type.value_or(type_)}};
    if (!vals.is_null()) meta["form_values"] = vals;
    return std::stoull(
        Value("INSERT INTO gpz.gpz_items (gpz_id, organization_id, pos_number, meta_info, current_approval_state)"
              " VALUES ($1, $2, $3, $4::jsonb, $5) RETURNING id",
              db::Args(plan, org_, number, meta.dump(), std::string(approval))));
  }

  // A message of the plan in state, listing these positions.
  void Message(std::uint64_t plan, const json& items, int state = 5) {
    // The default state 5 is the one that counts as published; the tests pass 999 and 3 for
    // messages that must be ignored.
    Sql("INSERT INTO integration.results (entity, entity_id, obj_state, request_message, foreign_system)"
        " VALUES ('gpz_eis', $1, $2, $3::jsonb, 1)",
        db::Args(plan, state, json{{"Items", items}}.dump()));
  }

  std::vector<std::uint64_t> Ids(const cg::Gpz& g) {
    std::vector<std::uint64_t> out;
    // Reads "Id" from the finished position map and not from the database, so it shows a mapped
    // value when the template maps "Id". A map without an "Id" would dereference null here.
    for (const Any& p : g.Plan) out.push_back(p.Find("Id")->AsUint());
    return out;
  }

  std::uint64_t org_ = 0;
  std::uint64_t type_ = 0;
  lib::auth::User user_;
  // Held by the fixture and handed to each Plans, so a test can add lines between two reads.
  std::shared_ptr<Directory> directory_;
};

using GpzSelection = Fixture;

TEST_F(GpzSelection, PortalRuleModesFlagsAndThresholds) {
  using Flags = std::optional<std::pair<bool, bool>>;
  // "да" as the second label subjects the position to the plan's price limit.
  const json yes = {{"v", "2"}, {"l", {"Закупка у СМП", "да"}}};
  // The form values are taken by value, so the calls can be nested and each row changes its own
  // copy. A null removes the key altogether, which is not the same as storing an empty value.
  const auto with = [](json vals, std::string_view alias, json value) {
    if (value.is_null())
      vals.erase(std::string(alias));
    else
      vals[std::string(alias)] = std::move(value);
    return vals;
  };
  struct Case {
    const char* what;
    json vals;
    Flags flags;
    bool selected;
  };
  // Mode 3 selects whatever the flag and method say. With "да" the price must reach the limit:
  // 100000 passes 100k and 99999.99 does not. "150000,00" is no decimal, counts as 0 and misses.
  // When both flags are set the 500k limit is used, so 499999 is refused although it is above
  // 100k, and 400000 is refused when there is no settings row.
  const Case cases[] = {
      {"mode 3 despite the flag and without a method",
       with(with(with(Vals(), cg::kModeAlias, V("3")), cg::kNotPublishedAlias, V("1")), cg::kMethodAlias, nullptr),
       std::pair(false, false), true},
      {"not-published flag", with(Vals(), cg::kNotPublishedAlias, V("1")), std::pair(false, false), false},
      {"empty not-published flag", with(Vals(), cg::kNotPublishedAlias, V("")), std::pair(false, false), true},
      {"no method", with(Vals(), cg::kMethodAlias, nullptr), std::pair(false, false), false},
      {"да, no limit", with(Vals("0"), cg::kMethodAlias, yes), std::pair(false, false), true},
      {"да, 100k reached", with(Vals("100000"), cg::kMethodAlias, yes), std::pair(true, false), true},
      {"да, 100k missed", with(Vals("99999.99"), cg::kMethodAlias, yes), std::pair(true, false), false},
      {"да, decimal comma counts 0", with(Vals("150000,00"), cg::kMethodAlias, yes), std::pair(true, false), false},
      {"да, 500k wins over 100k", with(Vals("499999"), cg::kMethodAlias, yes), std::pair(true, true), false},
      {"да, 500k reached", with(Vals("500000"), cg::kMethodAlias, yes), std::pair(false, true), true},
      {"да, no settings row is 500k", with(Vals("400000"), cg::kMethodAlias, yes), Flags(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new plan for each case keeps its flags and its single position apart from the other rows,
    // so the expected list is either that one id or empty.
    const auto plan = Plan(true, c.flags);
    const auto id = Position(plan, 1, c.vals);
    cg::Gpz g;
    ASSERT_THAT(Plans().GetPlanById(plan, org_, user_, g), IsOk());
    EXPECT_EQ(Ids(g), c.selected ? std::vector<std::uint64_t>{id} : std::vector<std::uint64_t>{});
  }
}

TEST_F(GpzSelection, OnlyApprovedLivePositionsOfAPortalPlan) {
  // The position would be selected in a portal plan, so the empty result comes from use_in_eis
  // alone.
  const auto off = Plan(false);
  Position(off, 1, Vals());
  cg::Gpz none;
  ASSERT_THAT(Plans().GetPlanById(off, org_, user_, none), IsOk());
  EXPECT_THAT(none.Plan, IsEmpty());
  EXPECT_EQ(none.TotalPurchaseValue, helper::Decimal{});
  // With a zero total the share is 0 and no division takes place.
  EXPECT_EQ(none.SMBPercent, helper::Decimal{});

  const auto plan = Plan();
  const auto kept = Position(plan, 1, Vals());
  // Approved by its state in meta_info but "draft" in the approval column, which is enough to keep
  // it out.
  Position(plan, 2, Vals(), "state_approved", "draft");
  const auto gone = Position(plan, 3, Vals());
  // Removal is a flag on the row, so the query has to filter it out; the row itself is still
  // there.
  Sql("UPDATE gpz.gpz_items SET deleted = true WHERE id = $1", db::Args(gone));
  cg::Gpz g;
  ASSERT_THAT(Plans().GetPlanById(plan, org_, user_, g), IsOk());
  EXPECT_EQ(Ids(g), std::vector<std::uint64_t>{kept});
  // Another organisation's user reads nothing of the plan.
  cg::Gpz foreign;
  // The organisation argument decides what is read, even though user_ still belongs to the owner.
  // The answer is a successful empty plan and not an error.
  ASSERT_THAT(Plans().GetPlanById(plan, org_ + 1, user_, foreign), IsOk());
  EXPECT_THAT(foreign.Plan, IsEmpty());
}

TEST_F(GpzSelection, WithdrawnPositionsStayOutUntilPublished) {
  const auto plan = Plan();
  const auto current = Position(plan, 1, Vals());
  const auto withdrawn = Position(plan, 2, Vals(), "state_irrelevant");
  json never = Vals();
  // Mode "2" keeps a position out of the message until a published message has listed it.
  never[cg::kModeAlias] = V("2");
  const auto never_send = Position(plan, 3, never);

  cg::Gpz before;
  ASSERT_THAT(Plans().GetPlanById(plan, org_, user_, before), IsOk());
  EXPECT_EQ(Ids(before), std::vector<std::uint64_t>{current});
  ASSERT_THAT(Plans().GetPlanItemsById(plan, org_, user_, before), IsOk());
  // The document holds just the selected position, while PlanItems holds all three, selected or
  // not.
  ASSERT_EQ(before.DocItems.size(), 1u);
  EXPECT_EQ(before.PlanItems.size(), 3u);

  // Once a published message lists them, both positions must go on being sent, so that the portal
  // learns of the withdrawal.
  Message(plan, json::array({{{"Id", withdrawn}}, {{"Id", never_send}}}));
  // This newer message in state 999 lists neither of the two. If it counted as published it would
  // hide the one before it, and both positions would drop out again.
  Message(plan, json::array({{{"Id", current}}}), 999);
  cg::Gpz after;
  ASSERT_THAT(Plans().GetPlanById(plan, org_, user_, after), IsOk());
  EXPECT_EQ(Ids(after), (std::vector<std::uint64_t>{current, withdrawn, never_send}));
  // Only the withdrawn position carries Status "A". The "never send" one returns as an ordinary
  // position without a status.
  EXPECT_EQ(after.Plan[0].Find("Status"), nullptr);
  ASSERT_NE(after.Plan[1].Find("Status"), nullptr);
  EXPECT_EQ(after.Plan[1].Find("Status")->AsText(), "A");
  EXPECT_EQ(after.Plan[2].Find("Status"), nullptr);

  ASSERT_THAT(Plans().GetPlanItemsById(plan, org_, user_, after), IsOk());
  std::vector<std::uint64_t> doc, view;
  for (const auto& i : after.DocItems) doc.push_back(i.ItemID);
  for (const auto& i : after.ViewItems) view.push_back(i.ItemID);
  // The document keeps the withdrawn position, while the view and the spreadsheet rows leave it
  // out: three entries against two.
  EXPECT_EQ(doc, (std::vector<std::uint64_t>{current, withdrawn, never_send}));
  EXPECT_EQ(view, (std::vector<std::uint64_t>{current, never_send}));
  EXPECT_EQ(after.XlsxRows.size(), 2u);
  // Index 1 is the withdrawn position, as the order above shows.
  EXPECT_TRUE(after.DocItems[1].WasRelevant);
}

TEST_F(GpzSelection, TotalsAreExactAndTheShareRoundsHalfAway) {
  struct Case {
    std::vector<std::pair<const char*, bool>> prices;  // price, small business
    const char* total;
    const char* smb;
    const char* percent;
  };
  // 0.1 + 0.2 must read "0.3", which binary doubles would miss. The share is the small business
  // sum over the total with at most two decimals: 0.1 of 0.3 gives 33.33, 2 of 3 gives 66.67, and
  // 1 of 8 stays 12.5 without trailing zeros. A total of 0 gives a share of 0.
  const Case cases[] = {
      {{{"100", false}, {"300", true}}, "400", "300", "75"}, {{{"0.1", true}, {"0.2", false}}, "0.3", "0.1", "33.33"},
      {{{"1", true}, {"7", false}}, "8", "1", "12.5"},       {{{"2", true}, {"1", false}}, "3", "2", "66.67"},
      {{{"1", true}, {"199", false}}, "200", "1", "0.5"},    {{{"0", true}}, "0", "0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    const auto plan = Plan();
    std::uint64_t n = 0;
    for (const auto& [price, small] : c.prices) {
      json vals = Vals(price);
      // Other positions lack the key entirely, which counts as not small business.
      if (small) vals[cg::kSMBAlias] = V("1");
      Position(plan, ++n, vals);
    }
    cg::Gpz g;
    ASSERT_THAT(Plans().GetPlanById(plan, org_, user_, g), IsOk());
    EXPECT_EQ(g.TotalPurchaseValue.Text(), c.total);
    EXPECT_EQ(g.SMBPurchaseValue.Text(), c.smb);
    EXPECT_EQ(g.SMBPercent.Text(), c.percent);
  }
}

// One read covers five positions with different faults. Faults in a value leave the position in
// the plan with an entry; a missing mapping or mode leaves it out, but its entry is still returned
// under its id.
TEST_F(GpzSelection, PositionProblemsAreItsOwnAndTheOthersGoOn) {
  const auto plan = Plan();
  const auto good = Position(plan, 1, Vals());
  json bad_price = Vals();
  // A JSON number where the form stores text: the price cannot be read for the totals, yet the
  // position is kept.
  bad_price[cg::kPriceAlias] = V(12);
  const auto no_price = Position(plan, 2, bad_price);
  // "0" is a readable price, but a required number equal to 0 counts as empty.
  json zero = Vals("0");
  const auto required = Position(plan, 3, zero);
  const auto untyped = Position(plan, 4, Vals(), "state_approved", "approved", Type("null"));
  json modeless = Vals();
  modeless.erase(std::string(cg::kModeAlias));
  const auto no_mode = Position(plan, 5, modeless);
  cg::Gpz g;
  // The call succeeds in spite of the faults; they are found only in the returned map, keyed by
  // position id.
  auto errors = Plans().GetPlanById(plan, org_, user_, g);
  ASSERT_THAT(errors, IsOk());
  EXPECT_EQ(Ids(g), (std::vector<std::uint64_t>{good, no_price, required}));
  EXPECT_THAT(errors->at(good).Errs, IsEmpty());
  EXPECT_EQ(errors->at(good).PosNumber, "ГПЗ-1/1");
  // Contains leaves room for further entries, such as one for the mapped Price itself.
  EXPECT_THAT(errors->at(no_price).Errs, ::testing::Contains("Проблемы с получением НМЦ позиции 2"));
  EXPECT_THAT(errors->at(required).Errs, ElementsAre("Поле Цена (ЕИС Price) не должно быть пустым"));
  EXPECT_EQ(errors->at(required).ErrCount, 1u);
  // The empty required value is still sent, as 0.
  EXPECT_EQ(cf::DefaultText(*g.Plan[2].Find("Price")), "0");
  EXPECT_THAT(errors->at(untyped).Errs, ElementsAre(std::string(cg::kNoMapping)));
  EXPECT_EQ(errors->at(no_mode).ErrCount, 1u);
  // Only the first position counts. The unreadable price and the "0" add nothing, and the two
  // left-out positions, each also priced 100, are not summed.
  EXPECT_EQ(g.TotalPurchaseValue.Text(), "100");
}

TEST_F(GpzSelection, RegionTextsAndAMappedId) {
  const std::string alias(cg::kRegionAlias);
  // Okato is taken from the region field and "Id" from the price field, so one template covers
  // both the region texts and an overridden id.
  const auto okato = Type(R"({"Okato": {"Alias": ")" + alias + R"(", "Label": "Регион"},
                               "Id": {"Alias": "eiEet0eTphjYvZ1v1cW9", "Label": "Номер"}})");
  const auto plan = Plan();
  struct Case {
    json region;
    const char* text;  // none: the member holds the code
  };
  // The code is read from "v" of the info entry under the region alias, so the field's own "v" of
  // "45" is not enough. A missing field and an empty one give the "not filled" text; a filled one
  // without a usable info entry gives the "cannot get" text.
  const Case cases[] = {
      {nullptr, "Похоже, что поле Регион поставки не заполнено"},
      {V(""), "Похоже, что поле Регион поставки не заполнено"},
      {V("45"), "Невозможно получить данные поля Регион поставки"},
      {{{"v", "45"}, {"i", {{alias, {{"x", 1}}}}}}, "Невозможно получить данные поля Регион поставки"},
      {{{"v", "45"}, {"i", {{alias, {{"v", "45000000"}}}}}}, nullptr},
  };
  std::uint64_t n = 0;
  for (const auto& c : cases) {
    // The price "77" serves as the value of the mapped "Id".
    json vals = Vals("77");
    // A null region stands for a form without the field, so the key is not stored.
    if (!c.region.is_null()) vals[alias] = c.region;
    Position(plan, ++n, vals, "state_approved", "approved", okato);
  }
  cg::Gpz g;
  auto errors = Plans().GetPlanById(plan, org_, user_, g);
  ASSERT_THAT(errors, IsOk());
  ASSERT_EQ(g.Plan.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // The entries are matched to the cases by position: the map runs in order of position ids, and
    // the ids grow in the order of insertion. The plan list is relied on in the same way.
    const auto& entry = std::next(errors->begin(), static_cast<std::ptrdiff_t>(i))->second;
    if (cases[i].text == nullptr) {
      EXPECT_THAT(entry.Errs, IsEmpty());
      EXPECT_EQ(g.Plan[i].Find("Okato")->AsText(), "45000000");
    } else {
      // The entry names the field by its alias and not by the mapping's label "Регион".
      EXPECT_THAT(entry.Errs, ElementsAre("Поле " + alias + ": " + cases[i].text));
      EXPECT_EQ(g.Plan[i].Find("Okato"), nullptr);
    }
    // The mapping's "Id" wins over the position id.
    EXPECT_EQ(cf::DefaultText(*g.Plan[i].Find("Id")), "77");
  }
}

TEST_F(GpzSelection, RowsAndDisplayColumns) {
  // The units table is shared by the tests and keeps its rows, so the insert tolerates an existing
  // one. The lines below refer to the unit by its code.
  Sql("INSERT INTO okei.units (unit_id, category_id, name, code) VALUES (9796, 1, 'Штука', '9796')"
      " ON CONFLICT DO NOTHING");
  const auto plan = Plan();
  json vals = Vals("1500.50");
  vals[cg::kCurrencyAlias] = {{"v", "1"}, {"l", {"[RUB] Российский рубль"}}};
  vals[cg::kElectronicAlias] = V("1");
  vals[cg::kSubjectAlias] = V("Бумага офисная");
  vals[cg::kRegionAlias] = {{"v", "45"},
                            {"i", {{cg::kRegionAlias, {{"v", "45000000"}}}, {cg::kNameAlias, {{"v", "Москва"}}}}}};
  // Adds the info part to the method that Vals already stored; its labels stay, so the position is
  // still selected.
  vals[cg::kMethodAlias]["i"] = {{cg::kNameAlias, {{"v", "Запрос котировок"}}}};
  const auto id = Position(plan, 7, vals);
  lib::specification::ListItem a, b;
  a.ID = 1;
  a.Quantity = *helper::Decimal::Parse("3");
  a.OKEICode = "9796";
  b.ID = 2;
  // A quantity the system summed: more digits than a double carries.
  b.Quantity = *helper::Decimal::ParseHeld("12345678901234.123456");
  b.OKEICode = "9796";
  b.OKPD2EIS = "17.12";
  b.OKVEDEIS = "17.1";
  // The lines can be attached only now that the position id is known, and must be there before
  // either read below.
  directory_->lines[id] = {a, b};

  cg::Gpz g;
  ASSERT_THAT(Plans().GetPlanItemsById(plan, org_, user_, g), IsOk());
  ASSERT_EQ(g.ViewItems.size(), 1u);
  const auto& item = g.ViewItems[0];
  EXPECT_EQ(item.Quantity.Text(), "12345678901234.123456");  // the last line's values remain
  EXPECT_EQ(item.OkeiLabel, "Штука");
  // The price loses its trailing zero, so "1500.50" shows as 1500.5, and the currency label "[RUB]
  // ..." is shown as "руб.".
  EXPECT_EQ(item.PriceCurrency, "1500.5 руб.");
  EXPECT_EQ(item.InElectronicForm, "Да");
  EXPECT_EQ(item.PurchaseType, "Запрос котировок");
  EXPECT_EQ(g.Year, "2026");
  ASSERT_EQ(g.XlsxRows.size(), 1u);
  const auto& cells = g.XlsxRows[0].Items;
  // The cells are checked by index, so inserting a column shifts the expectations that follow it.
  ASSERT_EQ(cells.size(), 15u);
  EXPECT_EQ(std::get<std::string>(cells[0]), "7");
  EXPECT_EQ(std::get<std::string>(cells[1]), "17.1");
  EXPECT_EQ(std::get<std::string>(cells[2]), "17.12");
  // The quantity cell holds the digits as text, so the spreadsheet keeps all 20 of them.
  EXPECT_EQ(std::get<components::xls::Digits>(cells[7]).text, "12345678901234.123456");
  EXPECT_EQ(std::get<std::string>(cells[8]), "45000000");
  EXPECT_EQ(std::get<std::string>(cells[9]), "Москва");
  EXPECT_EQ(std::get<std::string>(cells[14]), "Да");

  // The message carries the lines as rows.
  cg::Gpz sent;
  ASSERT_THAT(Plans().GetPlanById(plan, org_, user_, sent), IsOk());
  ASSERT_EQ(sent.Plan.size(), 1u);
  // Both lines go into the message, unlike the display item, which has room for one line's values.
  EXPECT_EQ(sent.Plan[0].Find("Rows")->AsList().size(), 2u);

  // Missing texts read as empty; a plan without positions has no year.
  const auto bare = Plan();
  json few = Vals();
  Position(bare, 1, few);
  cg::Gpz thin;
  ASSERT_THAT(Plans().GetPlanItemsById(bare, org_, user_, thin), IsOk());
  ASSERT_EQ(thin.ViewItems.size(), 1u);
  EXPECT_EQ(thin.ViewItems[0].Requirements, "");
  // Vals stores no electronic form flag, and an absent flag reads as "Нет".
  EXPECT_EQ(thin.ViewItems[0].InElectronicForm, "Нет");
  cg::Gpz empty;
  ASSERT_THAT(Plans().GetPlanItemsById(Plan(), org_, user_, empty), IsOk());
  EXPECT_EQ(empty.Year, "");
}

TEST_F(GpzSelection, LastPublishedItemsAreTheNewestPublished) {
  const auto plan = Plan();
  cg::Gpz g;
  // A plan that was never sent gives the database's "no rows" error, which a caller must tell
  // apart from an empty list.
  EXPECT_THAT(Plans().GetLastIntegratedPlanItems(plan, g), IsError(std::string(lib::sql::kNoRows)));
  Message(plan, json::array({{{"OrdinalNumber", 1}}}));
  Message(plan, json::array({{{"OrdinalNumber", 2}}, {{"OrdinalNumber", 3}}}));
  // The newest message of all, but its state 3 keeps it out. The second message, with two items,
  // is the one returned.
  Message(plan, json::array({{{"OrdinalNumber", 9}}}), 3);
  ASSERT_THAT(Plans().GetLastIntegratedPlanItems(plan, g), IsOk());
  ASSERT_EQ(g.LastPubPlan.size(), 2u);
  // Numbers read back from a stored message are of the general number kind, whereas the current
  // version holds unsigned ones. The change comparison must therefore treat 1 and 1.0 as equal.
  EXPECT_EQ(g.LastPubPlan[1].at("OrdinalNumber").kind(), Any::Kind::kNumber);
}

// A per-position rule that refuses every position.
class Refuse : public components::integration::validator::Validator {
 public:
  Refuse(bool per_item, std::string text) : per_item_(per_item), text_(std::move(text)) {}
  // Tells Validate whether to run the rule once on the plan or once for each position, so one
  // class serves both cases.
  bool IsPerItem() const override { return per_item_; }
  components::integration::validator::Answer IsValid(std::string_view, const cf::Record&) const override {
    return {.valid = false, .messages = {text_}};
  }

 private:
  bool per_item_;
  std::string text_;
};

TEST_F(GpzSelection, MessageAndValidation) {
  const auto plan = Plan();
  const auto first = Position(plan, 1, Vals("100"));
  const auto second = Position(plan, 2, Vals("0"));
  // Its Price of 0 already leaves an entry in errors before validation, which lets the test see
  // how old and new entries combine.
  cg::Gpz g{.ID = plan};
  auto errors = Plans().GetPlanById(plan, org_, user_, g);
  ASSERT_THAT(errors, IsOk());
  g.Conf.Title = "План";
  g.Conf.PlanType = "innovative";
  g.Conf.OrganizationID = org_;
  g.Conf.BeginAt = lib::sql::Date::Civil(2026, 1, 1);
  g.UpdateReason = "Причина";
  // The message is built from the positions and totals already in g, so GetPlanById must have run
  // first. The context supplies the organisation's codes for the customer.
  cf::Record m = g.MapToPurchasePlanEis(kPlan, Plans().ContextOf(org_));
  EXPECT_EQ(m.at("PlanType").AsInt(), 2);
  EXPECT_EQ(m.at("StartDate").AsText(), "2026-01-01");
  // ApproveDate was not set, and an unset date is sent as year 1 and not left out.
  EXPECT_EQ(m.at("ApproveDate").AsText(), "0001-01-01");
  EXPECT_EQ(cf::DefaultText(m.at("AnnualVolume")), "100");
  EXPECT_EQ(m.at("ModificationDescription").AsText(), "Причина");
  EXPECT_EQ(m.at("Customer").Find("Inn")->AsText(), "7701");
  EXPECT_EQ(m.at("Items").AsList().size(), 2u);
  for (const char* type : {"Innovative", "commodity"}) {
    // Only the exact lower-case "innovative" gives 2; another spelling or another type gives 1.
    g.Conf.PlanType = type;
    EXPECT_EQ(g.MapToPurchasePlanEis(kPlan, Plans().ContextOf(org_)).at("PlanType").AsInt(), 1);
  }
  cf::Schema narrow = kPlan;
  // A member that the schema does not list is not sent, even though g has a value for it.
  narrow["PurchasePlanRequest"].Schema.erase("PercentSMB");
  EXPECT_FALSE(g.MapToPurchasePlanEis(narrow, Plans().ContextOf(org_)).contains("PercentSMB"));

  g.Validators = {std::make_shared<Refuse>(false, "план"), std::make_shared<Refuse>(true, "позиция")};
  // The returned entry holds the plan's own problems, while those of the positions are written
  // into errors in place.
  auto [ok, entry] = g.Validate(cg::kPlanNode, m, *errors);
  EXPECT_FALSE(ok);
  EXPECT_EQ(entry.PosNumber, "Данные плана");
  EXPECT_THAT(entry.Errs, ElementsAre("план"));
  EXPECT_EQ(entry.ErrCount, 1u);
  EXPECT_THAT(errors->at(first).Errs, ElementsAre("позиция"));
  // The rule's text is put before the entry left by the mapping, and the count grows from 1 to 2.
  EXPECT_THAT(errors->at(second).Errs, ElementsAre("позиция", "Поле Цена (ЕИС Price) не должно быть пустым"));
  EXPECT_EQ(errors->at(second).ErrCount, 2u);
  // The plan's own entry is also stored in the map, under key 0.
  EXPECT_EQ(errors->at(0), entry);

  g.Validators = {};
  auto [valid, none] = g.Validate(cg::kPlanNode, m, *errors);
  // Without rules the plan is valid, although errors still holds entries from earlier; only the
  // rules of this call decide.
  EXPECT_TRUE(valid);
  EXPECT_EQ(none.ErrCount, 0u);
}

// --- the change document ---

cf::Record Pos(json j) { return Any::FromJson(j).AsRecord(); }

// The current version keeps integers as integers.
Any Current(std::uint64_t ordinal, json extra = json::object()) {
  cf::Record r = Pos(json{{"Name", "Бумага"},
                          {"PurchaseId", 5},
                          {"Rows", json::array({{{"Id", 1}, {"Qty", 3}, {"Okei", "796"}, {"AdditionalInfo", "a"}}})},
                          {"Customer", {{"Inn", "1"}, {"Kpp", "2"}, {"Ogrn", "3"}, {"Iko", "4"}}}});
  // Set after the JSON conversion, because a number passing through JSON would lose its unsigned
  // kind.
  r.insert_or_assign("OrdinalNumber", Any::Uint(ordinal));
  // A null removes the member and other values replace it, so a case can express "field gone" as
  // well as "field changed". Published follows the same convention.
  for (auto& [k, v] : extra.items()) {
    if (v.is_null())
      r.erase(k);
    else
      r.insert_or_assign(k, Any::FromJson(v));
  }
  return Any::Of(std::move(r));
}

cf::Record Published(double ordinal, json extra = json::object()) {
  // The ordinal goes through JSON as a double, the shape in which a stored message returns it. The
  // other members equal those of Current, so without extra changes the two versions match.
  json j{{"OrdinalNumber", ordinal},
         {"Name", "Бумага"},
         {"PurchaseId", 5},
         {"Rows", json::array({{{"Id", 1}, {"Qty", 3}, {"Okei", "796"}, {"AdditionalInfo", "a"}}})},
         {"Customer", {{"Inn", "1"}, {"Kpp", "2"}, {"Ogrn", "3"}, {"Iko", "4"}}}};
  for (auto& [k, v] : extra.items()) {
    if (v.is_null())
      j.erase(k);
    else
      j[k] = v;
  }
  return Pos(j);
}

TEST(GpzChanges, EachDifferenceFindsItsList) {
  const json row = {{"Id", 1}, {"Qty", 3}, {"Okei", "796"}, {"AdditionalInfo", "a"}};
  // Starts from the shared row and overrides only the given keys, so a case differs from the
  // published version in just those.
  const auto rows = [&](json change) {
    json r = row;
    for (auto& [k, v] : change.items()) r[k] = v;
    return json{{"Rows", json::array({r})}};
  };
  struct Case {
    const char* what;
    json current;  // changes to the current version of position 1
    const char* list;
  };
  // Additional info and the linked procedure are not compared, and neither is a row list that has
  // become empty; one row more than published is a change. Status "A" puts the position into the
  // deleted list instead of the changed one.
  const Case cases[] = {
      {"unchanged", json::object(), ""},
      {"quantity", rows({{"Qty", 4}}), "changed"},
      {"OKEI", rows({{"Okei", "166"}}), "changed"},
      {"OKPD2 only now", rows({{"Okpd2", "17"}}), "changed"},
      {"additional info", rows({{"AdditionalInfo", "b"}}), ""},
      {"linked procedure", {{"PurchaseId", 6}}, ""},
      {"customer INN", json{{"Customer", json{{"Inn", "9"}, {"Kpp", "2"}, {"Ogrn", "3"}, {"Iko", "4"}}}}, "changed"},
      {"customer IKO", json{{"Customer", json{{"Inn", "1"}, {"Kpp", "2"}, {"Ogrn", "3"}, {"Iko", "5"}}}}, "changed"},
      {"lost its rows at the end", {{"Rows", json::array()}}, ""},
      {"more rows than published", {{"Rows", json::array({row, row})}}, "changed"},
      {"field gone", {{"Name", nullptr}}, "changed"},
      {"field new", {{"Okato", "45"}}, "changed"},
      {"withdrawn", {{"Status", "A"}}, "deleted"},
      {"name", {{"Name", "Картон"}}, "changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Position 2 is the same on both sides and must appear in no list, so a comparison that
    // reported everything would fail.
    const auto changes = cg::Compare({Current(1, c.current), Current(2)}, {Published(1), Published(2)});
    const std::string list = c.list;
    EXPECT_EQ(changes.changed, list == "changed" ? std::vector<std::uint64_t>{1} : std::vector<std::uint64_t>{});
    EXPECT_EQ(changes.deleted, list == "deleted" ? std::vector<std::uint64_t>{1} : std::vector<std::uint64_t>{});
    EXPECT_THAT(changes.added, IsEmpty());
  }
}

TEST(GpzChanges, NewPositionsAndTheRows) {
  // Position 3 is above the last published one; 2 was deleted from the plan.
  const auto changes =
      cg::Compare({Current(1), Current(3), Current(4, {{"Status", "A"}})}, {Published(1), Published(2)});
  // The last published ordinal is 2, so 3 and 4 are new. Position 4 counts as added despite its
  // Status "A", since the portal never received it.
  EXPECT_EQ(changes.added, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_THAT(changes.changed, IsEmpty());
  // Position 2 is missing from the current plan, yet that alone does not report it as deleted;
  // that takes a Status of "A".
  EXPECT_THAT(changes.deleted, IsEmpty());
  EXPECT_EQ(cg::Compare({Current(1), Current(2)}, {}).added, (std::vector<std::uint64_t>{1, 2}));

  cg::Gpz g;
  // The ids are ten times the numbers, so a mix-up of the two would show in the results.
  for (std::uint64_t n : {1, 2, 3, 4}) g.DocItems.push_back({.ItemID = n * 10, .PositionNumber = n});
  // The lists hold position numbers, not item ids. {4, 3} is given backwards on purpose: the
  // result must still start with number 3, whose id is 30.
  cg::FillChanges(g, {.added = {4, 3}, .changed = {2}, .deleted = {1}});
  ASSERT_EQ(g.NewItems.size(), 2u);
  EXPECT_EQ(g.NewItems[0].ItemID, 30u);  // in the order of DocItems
  ASSERT_EQ(g.ChangedItems.size(), 1u);
  EXPECT_EQ(g.ChangedItems[0].ItemID, 20u);
  ASSERT_EQ(g.DeletedItems.size(), 1u);
  EXPECT_EQ(g.DeletedItems[0].ItemID, 10u);
}

}  // namespace
}  // namespace gpz_plan_test
