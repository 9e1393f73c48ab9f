// The message rules on assembled messages, and the mapping walk every mapper shares: the
// rules' texts and their order, the cached purchase-method catalog of the document's own
// organisation, and the walk's keys, conversions, errors and blanking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "components/integration/formatter/any.h"
#include "components/integration/formatter/values.h"
#include "components/integration/mapping/mapping.h"
#include "components/integration/validator/validator.h"
#include "lib/procedure/values.h"
#include "services/integration/client.h"
#include "services/integration/formatter/catalog.h"
#include "services/integration/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace integration_rules_test {
namespace {

namespace cf = components::integration::formatter;
namespace cv = components::integration::validator;
namespace cm = components::integration::mapping;
namespace bm = bridge_messages::response;
using cf::Any;
using cf::Record;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// The text must be a JSON object, as the result is taken as a record; malformed JSON throws and
// ends the test.
Record R(const std::string& json_text) { return Any::FromJson(nlohmann::json::parse(json_text)).AsRecord(); }

struct Field {
  const char* name;
  const char* label;
  bool required;
  // Most rules look only at the label and the required mark, so the type may be left out; the walk
  // tests set it because conversion depends on it.
  const char* type = "string";
};
// Builds a schema from nested lists, keyed by record name and then by field name. A name given
// twice keeps the last definition. Rules that don't read the schema get an empty list.
std::shared_ptr<const cf::Schema> SchemaOf(std::initializer_list<std::pair<const char*, std::vector<Field>>> records) {
  auto s = std::make_shared<cf::Schema>();
  for (const auto& [record, fields] : records) {
    auto& sr = (*s)[record];
    for (const auto& f : fields)
      sr.Schema[f.name] = bm::SchemaItem{.Label = f.label, .Required = f.required, .Type = f.type};
  }
  return s;
}

// Gives midnight at the start of the day, so a date compares as earlier than any later moment of
// the same day.
cv::Time Day(int y, unsigned m, unsigned d) {
  return std::chrono::time_point_cast<std::chrono::seconds>(
      std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}});
}

std::string DateText(cv::Time t) {
  // Rounding down to whole days drops the time of day. The padding then gives the year-month-day
  // form with leading zeros, such as 2026-01-05.
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  // The text takes ten characters and the terminator for a four-digit year, and snprintf doesn't
  // write past the size it is given.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// The two fields are independent: some rules answer valid and still report messages, so a test has
// to state both.
struct Expect {
  bool valid;
  std::vector<std::string> messages;
};
void Check(const cv::Validator& rule, std::string_view node, const std::string& message, const Expect& want) {
  SCOPED_TRACE(message);
  auto got = rule.IsValid(node, R(message));
  EXPECT_EQ(got.valid, want.valid);
  // The lists are compared whole, so the order of the messages and any repeated text are part of
  // the expectation.
  EXPECT_EQ(got.messages, want.messages);
}

// Among these rules only the plan dates and the currency check are marked as applying to each
// item; the others are asked about the message as a whole.
TEST(MessageRules, PerItemFlags) {
  auto s = SchemaOf({});
  EXPECT_TRUE(cv::PlanDates(s, Day(2026, 1, 1), Day(2026, 12, 31))->IsPerItem());
  EXPECT_TRUE(cv::CCS(s)->IsPerItem());
  for (const auto& rule : {cv::NotEmpty(s), cv::PlanNotEmpty(s), cv::ContractSupplier(s), cv::DocPaymentFull(s),
                           cv::PlacementProcedureFull(s), cv::ElectronicPlaceInfo(s, {}), cv::ProtocolSupplier(s)})
    EXPECT_FALSE(rule->IsPerItem());
}

// The node name selects the schema record whose required fields are checked. Findings come in
// field name order, so Date is reported before Number although the schema lists Number first. The
// optional Note is absent everywhere and never reported.
TEST(MessageRules, NotEmpty) {
  auto s = SchemaOf(
      {{"ContractRequest",
        {{"Number", "Номер", true}, {"Price", "Цена", true}, {"Date", "Дата", true}, {"Note", "Примечание", false}}}});
  auto rule = cv::NotEmpty(s);
  const std::string full = R"(, "Price": 0, "Date": "2026-01-01")";
  Check(*rule, "ContractRequest", R"({"Number": "12", "Price": 0, "Date": "2026-01-01"})", {true, {}});
  // A price of 0 counts as filled, but the date 0001-01-01 counts as empty, just like an empty
  // text.
  Check(*rule, "ContractRequest", R"({"Number": "", "Price": 0, "Date": "0001-01-01"})",
        {false, {"Поле Дата не должно быть пустым", "Поле Номер не должно быть пустым"}});
  Check(*rule, "ContractRequest", R"({"Number": null)" + full + "}", {false, {"Поле Номер не должно быть пустым"}});
  // A missing key has its own text, different from that of a key present with null or an empty
  // value.
  Check(*rule, "ContractRequest", R"({"Price": 0, "Date": "2026-01-01"})", {false, {"Не найден элемент Номер"}});
  Check(*rule, "PurchaseRequest", "{}", {true, {}});  // a node the schema lacks has no fields
}

// At least one element of Items has to be a record. A list holding just the number 1 fails with
// the same text as an empty list, a text in place of the list, or no Items at all.
TEST(MessageRules, PlanNotEmpty) {
  auto rule = cv::PlanNotEmpty(SchemaOf({}));
  const Expect none{false, {"Нет ни одной подходящей для отправки позиции плана"}};
  Check(*rule, "", R"({"Items": [{"Id": 1}]})", {true, {}});
  Check(*rule, "", R"({"Items": []})", none);
  Check(*rule, "", R"({"Items": [1]})", none);
  Check(*rule, "", R"({"Items": "x"})", none);
  Check(*rule, "", "{}", none);
}

// Both ends of the period are allowed: 2026-01-01 and 2026-12-31 pass, a day outside either end
// fails. The contract's end isn't held to the period, so 2027-03-01 is accepted; it only must not
// precede the planned date, and the same day is fine.
TEST(MessageRules, PlanDates) {
  auto rule = cv::PlanDates(SchemaOf({}), Day(2026, 1, 1), Day(2026, 12, 31));
  const std::string before =
      "Планируемая дата размещения извещения о закупке не может быть ранее даты начала периода планирования";
  const std::string after =
      "Планируемая дата размещения извещения о закупке не может быть позднее даты окончания периода планирования";
  const std::string unreadable = "Не могу разобрать планируемую дату размещения";
  const std::string end_unreadable = "Не могу разобрать планируемую дату исполнения договора";
  const std::string end_early =
      "Срок исполнения договора не может быть раньше планируемой даты размещения извещения о закупке";
  Check(*rule, "", R"({"PurchasePlannedDate": "2026-01-01", "ContractEndDate": "2026-01-01"})", {true, {}});
  Check(*rule, "", R"({"PurchasePlannedDate": "2026-12-31", "ContractEndDate": "2027-03-01"})", {true, {}});
  Check(*rule, "", R"({"PurchasePlannedDate": "2025-12-31", "ContractEndDate": "2026-03-01"})", {false, {before}});
  Check(*rule, "", R"({"PurchasePlannedDate": "2027-01-01", "ContractEndDate": "2027-03-01"})", {false, {after}});
  // An unreadable planned date gives two messages, because the check goes on and the date then
  // counts as earlier than the start of the period.
  Check(*rule, "", R"({"PurchasePlannedDate": "31.01.2026", "ContractEndDate": "2026-03-01"})",
        {false, {unreadable, before}});
  // The form is right but the day doesn't exist, so it is treated as unreadable too.
  Check(*rule, "", R"({"PurchasePlannedDate": "2026-02-30", "ContractEndDate": "2026-03-01"})",
        {false, {unreadable, before}});
  Check(*rule, "", R"({"PurchasePlannedDate": "2026-05-01", "ContractEndDate": "2026-04-30"})", {false, {end_early}});
  // Absent or not a text: unreadable, as the mappers never build them so.
  Check(*rule, "", R"({"ContractEndDate": "2026-03-01"})", {false, {unreadable, before}});
  Check(*rule, "", R"({"PurchasePlannedDate": 20260501, "ContractEndDate": "2026-06-01"})",
        {false, {unreadable, before}});
  // The contract's end behaves the same way: when it can't be read it is reported as such and also
  // as earlier than the planned date.
  Check(*rule, "", R"({"PurchasePlannedDate": "2026-05-01"})", {false, {end_unreadable, end_early}});
}

TEST(MessageRules, CCS) {
  // The clock is passed in and stands at noon on 15 June 2026. The rate date 2026-06-15 means that
  // day's midnight, which has passed, so it is accepted; 2026-06-16 is still ahead and is refused.
  const cv::Time now = Day(2026, 6, 15) + std::chrono::hours(12);
  auto rule = cv::CCS(SchemaOf({}), [now] { return now; });
  const std::string no_date = "Для иностранных валют необходимо указать дату курса";
  Check(*rule, "", R"({"Currency": 643})", {true, {}});
  // With currency 643, given as a number or a text, the rate and its date aren't examined, so even
  // unreadable ones pass.
  Check(*rule, "", R"({"Currency": "643", "ExchangeRate": "abc", "ExchangeRateDate": "x"})", {true, {}});
  // The rate is missing here as well, but a missing date is reported alone.
  Check(*rule, "", R"({"Currency": "840"})", {false, {no_date}});
  Check(*rule, "", R"({"Currency": "840", "ExchangeRateDate": 5, "ExchangeRate": 90})", {false, {no_date}});
  Check(*rule, "", R"({"Currency": "840", "ExchangeRateDate": "2026-06-01"})",
        {false, {"Для иностранных валют необходимо указать курс"}});
  Check(*rule, "", R"({"Currency": "840", "ExchangeRateDate": "2026-06-15", "ExchangeRate": 91.5})", {true, {}});
  Check(*rule, "", R"({"Currency": "840", "ExchangeRateDate": "2026-06-16", "ExchangeRate": 91.5})",
        {false, {"Нельзя указывать дату курса в будущем"}});
  // Here both fields are present but unreadable, and each gets its own message, the date first.
  Check(*rule, "", R"({"Currency": "840", "ExchangeRateDate": "16.06.2026", "ExchangeRate": "abc"})",
        {false,
         {"Для иностранных валют необходимо указать дату курса (указана не дата)",
          "Для иностранных валют необходимо указать курс (указано не число)"}});
  // The real clock: tomorrow is in the future.
  auto real = cv::CCS(SchemaOf({}));
  // DateText drops the time of day, so this is the coming midnight, which is still later than the
  // moment it was computed from.
  const std::string tomorrow = DateText(
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::hours(24));
  Check(*real, "", R"({"Currency": "978", "ExchangeRate": "101.25", "ExchangeRateDate": ")" + tomorrow + R"("})",
        {false, {"Нельзя указывать дату курса в будущем"}});
}

// Without a list of suppliers the message is invalid, and a single record in place of the list
// counts as no list. Missing details of a listed supplier are only reported, and the message stays
// valid.
TEST(MessageRules, ContractSupplier) {
  auto rule = cv::ContractSupplier(SchemaOf({}));
  Check(*rule, "", "{}", {false, {"Не указаны данные о поставщиках"}});
  Check(*rule, "", R"({"SupplierInfo": {"Inn": "1"}})", {false, {"Не указаны данные о поставщиках"}});
  Check(*rule, "", R"({"SupplierInfo": [{"PostCode": "101000", "Okpo": "1", "Inn": "7701"}]})", {true, {}});
  Check(*rule, "", R"({"SupplierInfo": [{"Okpo": ""}]})",
        {true, {"Требуется почтовый индекс поставщика", "Требуется ОКПО поставщика", "Требуется ИНН поставщика"}});
  // The second supplier shows what counts as missing: its null postcode and its Okpo of 0 are not
  // reported, only its empty Inn. In the check above, absent keys are reported as well.
  Check(*rule, "",
        R"({"SupplierInfo": [{"PostCode": "1", "Okpo": "2", "Inn": "3"}, {"PostCode": null, "Okpo": 0, "Inn": ""}]})",
        {true, {"Требуется ИНН поставщика"}});
}

// A missing or null section passes, since the section is optional. Once it is a record, a field in
// it that is empty or 0 makes the message invalid; a null Payment is ignored in the same way as a
// missing section.
TEST(MessageRules, DocPaymentFull) {
  auto rule = cv::DocPaymentFull(SchemaOf({}));
  const std::string pay =
      "Должны быть заполнены все поля, имеющие отношение к взиманию платы за предоставление документации (сумма, "
      "валюта, порядок взимания). Если плата не предусмотрена, поля необходимо оставить пустыми";
  Check(*rule, "", "{}", {true, {}});
  Check(*rule, "", R"({"DocumentationDelivery": null})", {true, {}});
  Check(*rule, "", R"({"DocumentationDelivery": {"Place": "Москва", "Procedure": "почтой"}})", {true, {}});
  Check(*rule, "", R"({"DocumentationDelivery": {"Place": "", "Procedure": 0, "Payment": null}})",
        {false,
         {"Не заполнено поле Place раздела Информация о предоставлении документации",
          "Не заполнено поле Procedure раздела Информация о предоставлении документации"}});
  // Each unfilled payment field adds the same text, so Amount and Currency give it twice; repeated
  // messages aren't merged. Procedure isn't a key of this section, and a key that is absent isn't
  // reported.
  Check(*rule, "",
        R"({"DocumentationDelivery": {"Place": "x", "Payment": {"Amount": "", "Currency": 0, "Order": "y"}}})",
        {false, {pay, pay}});
  // Present but not a record: the section's text with the section's name.
  Check(*rule, "", R"({"DocumentationDelivery": "x"})",
        {false, {"Не заполнено поле DocumentationDelivery раздела Информация о предоставлении документации"}});
  Check(*rule, "", R"({"DocumentationDelivery": {"Place": "x", "Payment": [1]}})",
        {false, {"Не заполнено поле Payment раздела Информация о предоставлении документации"}});
}

// SummingupPlace is exempt and may stay empty. Other fields that are empty or 0 are reported in
// name order, ExaminationDate before Place.
TEST(MessageRules, PlacementProcedureFull) {
  auto rule = cv::PlacementProcedureFull(SchemaOf({}));
  Check(*rule, "", R"({"PlacingProcedure": null})", {true, {}});
  Check(*rule, "", R"({"PlacingProcedure": {"SummingupPlace": "", "ExaminationDate": "2026-01-01"}})", {true, {}});
  Check(*rule, "", R"({"PlacingProcedure": {"SummingupPlace": "", "ExaminationDate": "", "Place": 0}})",
        {false,
         {"Не заполнено поле ExaminationDate раздела Порядок проведения процедуры",
          "Не заполнено поле Place раздела Порядок проведения процедуры"}});
  // A value that isn't a record is reported under the name of the section itself.
  Check(*rule, "", R"({"PlacingProcedure": 7})",
        {false, {"Не заполнено поле PlacingProcedure раздела Порядок проведения процедуры"}});
}

// The field labels in the messages come from the schema records of the supplier and of the
// non-resident, and the number comes from the offer. Only required fields are checked, so a
// missing Kpp isn't reported.
TEST(MessageRules, ProtocolSupplier) {
  auto s = SchemaOf({{"SupplierInfo", {{"Inn", "ИНН", true}, {"Name", "Наименование", true}, {"Kpp", "КПП", false}}},
                     {"NonResidentInfo", {{"Country", "Страна", true}}}});
  auto rule = cv::ProtocolSupplier(s);
  // Missing lots or offers add a message but leave the answer valid, while findings inside the
  // offers of a complete message make it invalid.
  Check(*rule, "", "{}", {true, {"Нет данных лота"}});
  Check(*rule, "", R"({"Lots": [{"Offers": "x"}]})", {true, {"Нет данных заявок лота"}});
  Check(*rule, "", R"({"Lots": [{"Offers": [{"Number": 1, "SupplierInfo": {"Inn": "1", "Name": "А"}}]}]})", {true, {}});
  // The rule goes on after a finding: the three gaps of offer 1 don't hide that offer 2 has no
  // supplier at all. An empty text, a null and a missing key are all reported as unfilled.
  Check(
      *rule, "",
      R"({"Lots": [{"Offers": [{"Number": 1, "SupplierInfo": {"Inn": "", "Name": null},
                                           "NonResidentInfo": {}},
                                          {"Number": 2},
                                          {"Number": 3, "SupplierInfo": {}}]}]})",
      {false,
       {"Не заполнено обязательное поле ИНН участника заявки №1",
        "Не заполнено обязательное поле Наименование участника заявки №1",
        "Не заполнено обязательное поле Страна участника (нерезидента) заявки №1", "Нет данных участников заявки №2"}});
  // A lot without offers ends the answer valid, earlier findings kept.
  Check(*rule, "", R"({"Lots": [{"Offers": [{"Number": "7", "SupplierInfo": {"Inn": "1"}}]}, {}]})",
        {true, {"Не заполнено обязательное поле Наименование участника заявки №7", "Нет данных заявок лота"}});
}

// 2024 is a leap year and 2023 isn't, so 29 February passes once and fails once. Shortened parts,
// other separators and a time after the date are refused, not repaired.
TEST(MessageRules, DatesParseStrictly) {
  EXPECT_THAT(cv::ParseDate("2024-02-29"), IsOk());
  for (const char* bad : {"2023-02-29", "2024-2-01", "24-02-01", "2024-02-01T00:00:00", "", "2024/02/01"})
    EXPECT_THAT(cv::ParseDate(bad), IsErrorCode(base::Code::kInvalid)) << bad;
}

// The catalog comes from the integration service's cache of the document's organisation.
class ElectronicPlaceTest : public testsupport::ServiceSuite<services::integration::Client> {
 protected:
  // The suite brings up the integration service through its InitServer, so the rule reads a
  // catalog that was stored by a real call.
  ElectronicPlaceTest() : ServiceSuite("integration", &services::integration::InitServer) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so it has to be
    // checked here before going on.
    if (HasFatalFailure() || IsSkipped()) return;
    // The counter is static because each test gets a new fixture object; a plain member would give
    // every test the same organisations.
    static std::atomic<std::uint64_t> next{1};
    // The step of 100 leaves room for the second organisation halfway: the first test gets 830100
    // and 830150, the next one 830200 and 830250, so the two kinds never meet.
    org_ = 830'000 + 100 * next++;
    other_ = org_ + 50;
  }
  std::shared_ptr<const services::integration::Client> Client() const {
    return std::make_shared<const services::integration::Client>(rpc_);
  }
  std::uint64_t org_ = 0, other_ = 0;
};

TEST_F(ElectronicPlaceTest, ElectronicMethodsNeedAPlace) {
  const std::string need =
      "Для электронного сопособа закупки, указанного по справочнику способов закупки ЕИС, необходимо указать ЭТП, на "
      "которой размещается закупка";
  // Another organisation's catalog calls code 2 electronic: it is not this organisation's.
  ASSERT_THAT(
      client_->UpdatePurchaseMethodsClassifier(other_, other_, {{.Name = "Иное", .Code = 2, .IsElectronic = true}}),
      IsOk());
  // The rule is built before its own organisation has a catalog and is used again after one is
  // stored. Code 2 passes first and then needs a place, so the catalog must be looked up when the
  // rule runs, not when it is made.
  auto rule = cv::ElectronicPlaceInfo({}, services::integration::formatter::PurchaseMethodsOf(Client(), org_));
  Check(*rule, "", R"({"PurchaseMethodCode": 2})", {true, {}});
  Check(*cv::ElectronicPlaceInfo({}, services::integration::formatter::PurchaseMethodsOf(Client(), other_)), "",
        R"({"PurchaseMethodCode": 2})", {false, {need}});

  // Code 1 appears twice with opposite marks, so that the check below can tell which item is used.
  ASSERT_THAT(
      client_->UpdatePurchaseMethodsClassifier(org_, org_,
                                               {{.Name = "Аукцион", .Code = 1, .IsElectronic = false},
                                                {.Name = "Электронный аукцион", .Code = 2, .IsElectronic = true},
                                                {.Name = "Запрос", .Code = 1, .IsElectronic = true}}),
      IsOk());
  Check(*rule, "", "{}", {false, {"Не указан способ закупки по справочнику ЕИС"}});
  Check(*rule, "", R"({"PurchaseMethodCode": 2})", {false, {need}});
  // The code may also be a text, and a null place counts as no place.
  Check(*rule, "", R"({"PurchaseMethodCode": "2", "ElectronicPlaceInfo": null})", {false, {need}});
  Check(*rule, "", R"({"PurchaseMethodCode": 2, "ElectronicPlaceInfo": {"Name": "ЭТП"}})", {true, {}});
  Check(*rule, "", R"({"PurchaseMethodCode": 1})", {false, {need}});  // the last item of a code decides
  // A code the catalog doesn't know isn't treated as electronic, so no place is asked for.
  Check(*rule, "", R"({"PurchaseMethodCode": 99})", {true, {}});
}

// ---- the walk ----

Any Uint(std::uint64_t v) { return Any::Uint(v); }

// Holds all that a walk needs: tests fill mapping and values, call Make, and read logged
// afterwards. The functions given to the walk point back to this object, so it must outlive the
// walk and must not be copied or moved meanwhile.
struct WalkFixture {
  // Payment in the first record has a record type, and the second record of that name describes
  // its fields, which gives the walk something to descend into.
  std::shared_ptr<const cf::Schema> schema =
      SchemaOf({{"Top",
                 {{"Name", "Имя", true},
                  {"Price", "Цена", false, "float64"},
                  {"Count", "Количество", false, "uint"},
                  {"Id", "Ид", false, "uint"},
                  {"Payment", "Оплата", false, "*request.Payment"}}},
                {"Payment", {{"Amount", "Сумма", false, "float64"}, {"Order", "Порядок", false}}}});
  lib::procedure::EntityValues values;
  cf::Context ctx;
  cm::Mapping mapping;
  std::vector<std::string> logged;

  cm::Walk Make(cm::Keys keys = cm::Keys::kBare) {
    cm::Walk w{.schema = *schema, .mapping = mapping, .ctx = ctx, .keys = keys};
    // The lookup happens at the time of the walk, so a value set after Make is still seen. An
    // unknown alias gives an empty form value and not a failure.
    w.values = [this](std::string_view alias) {
      auto it = values.find(alias);
      return it == values.end() ? cf::FormValue{} : cf::FormValue::From(it->second);
    };
    // Returning nullopt means that there is no fixed rule for the field, which differs from a rule
    // that gives an absent value. Only Id has one here.
    w.fixed = [](std::string_view field, const cm::SchemaItem&, cm::PlanErrors&) -> std::optional<Any> {
      if (field == "Id") return Uint(42);
      return std::nullopt;
    };
    w.log = [this](std::string_view t) { logged.emplace_back(t); };
    return w;
  }
  // The value is JSON text, so a string needs its own quotes inside the literal. Setting an alias
  // again replaces its value.
  void Value(const char* alias, const char* json_value) {
    values[alias] = lib::procedure::MetaValue{.Value = nlohmann::json::parse(json_value), .Label = {}, .Info = {}};
  }
};

// The record is copied, so the caller's one can still be used after it is printed.
std::string Json(const Record& r) { return cf::ToJson(Any::Of(Record(r))); }

// The keys inside an entry are matched in any letter case, and a missing label is read as an empty
// text. A null entry doesn't fail the parse, and neither does null in place of the whole mapping.
TEST(MappingWalk, MappingsParseWithoutCase) {
  auto m = cm::ParseMapping(R"({"Name": {"alias": "contract.n", "LABEL": "Имя"}, "Price": {"Alias": "contract.p"},
                                 "Skip": null})");
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(m->at("Name"), (cm::Entry{"contract.n", "Имя"}));
  EXPECT_EQ(m->at("Price"), (cm::Entry{"contract.p", ""}));
  EXPECT_THAT(cm::ParseMapping("null"), IsOk());
  // The refused forms are a list, a bare text, broken JSON, an alias that isn't a text and an
  // entry that isn't an object.
  for (const char* bad : {"[]", "\"x\"", "{", R"({"Name": {"Alias": 5}})", R"({"Name": 1})"})
    EXPECT_THAT(cm::ParseMapping(bad), IsErrorCode(base::Code::kInvalid)) << bad;
}

// Payment is in the schema but has no mapping entry and no fixed value, so it doesn't appear in
// the result at all, not even as null.
TEST(MappingWalk, FieldsFromMappingAndFixedRules) {
  WalkFixture f;
  f.mapping = {{"Name", {"n", "Имя"}},
               {"Price", {"p", "Цена"}},
               {"Count", {"absent", "Количество"}},
               {"Unknown", {"n", "Лишнее"}}};
  f.Value("n", R"("Бумага")");
  f.Value("p", R"("12.5")");
  cm::PlanErrors errors;
  auto out = cm::WalkRecord(f.Make(), "Top", errors);
  // A missing alias converts the empty form value; an entry the schema lacks is ignored.
  EXPECT_EQ(Json(out), R"({"Count":0,"Id":42,"Name":"Бумага","Price":12.500000})");
  EXPECT_THAT(errors, IsEmpty());

  // A mapped field wins over the fixed rule unless the kind says otherwise.
  f.mapping["Id"] = {"n", "Ид"};
  errors.clear();
  // Id now points at the text "Бумага", which isn't a uint. The field is left out and the error
  // carries its label; the fixed 42 doesn't step in after a failed conversion.
  auto mapped = cm::WalkRecord(f.Make(), "Top", errors);
  EXPECT_FALSE(mapped.contains("Id"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Field, "Ид");
  auto w = f.Make();
  // With this set the fixed value is taken first, and the mapping entry that failed above no
  // longer causes an error.
  w.fixed_wins = true;
  errors.clear();
  EXPECT_EQ(cm::WalkRecord(w, "Top", errors).at("Id"), Uint(42));
  EXPECT_THAT(errors, IsEmpty());
}

// One bad field doesn't stop the walk: Count is left out, while Name is still converted.
TEST(MappingWalk, FailedConversionIsLoggedAndNamed) {
  WalkFixture f;
  f.mapping = {{"Count", {"c", "Количество"}}, {"Name", {"n", "Имя"}}};
  f.Value("c", R"("много")");
  f.Value("n", R"("x")");
  cm::PlanErrors errors;
  auto out = cm::WalkRecord(f.Make(), "Top", errors);
  EXPECT_FALSE(out.contains("Count"));
  EXPECT_EQ(out.at("Name"), Any::Text("x"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Field, "Количество");
  // The failure is logged exactly once, with the same text that goes into the error list.
  EXPECT_EQ(f.logged, std::vector<std::string>{errors[0].Err});
}

// With qualified keys an entry is named by record and field, such as "Payment.Amount", so fields
// of the main record and of a sub-record share one mapping without clashing.
TEST(MappingWalk, QualifiedKeysAndSubRecords) {
  WalkFixture f;
  f.mapping = {{"Top.Name", {"n", "Имя"}}, {"Payment.Amount", {"a", "Сумма"}}, {"Payment.Order", {"o", "Порядок"}}};
  f.Value("n", R"("x")");
  // Both payment values are empty texts. They convert to 0 for Amount and "" for Order, and a
  // record with nothing but such values is replaced by null.
  f.Value("a", R"("")");
  f.Value("o", R"("")");
  auto w = f.Make(cm::Keys::kQualified);
  w.descend = cm::Unset::kIgnored;
  cm::PlanErrors errors;
  auto out = cm::WalkRecord(w, "Top", errors);
  ASSERT_TRUE(out.contains("Payment"));
  EXPECT_TRUE(out.at("Payment").Absent()) << "an all-empty sub-record is null";
  EXPECT_EQ(out.at("Name"), Any::Text("x"));

  f.Value("o", R"("почтой")");
  // The same walk object is used again and picks up the new value. One filled field is enough to
  // keep the whole sub-record, including its Amount of 0.
  auto filled = cm::WalkRecord(w, "Top", errors);
  EXPECT_EQ(cf::ToJson(filled.at("Payment")), R"({"Amount":0,"Order":"почтой"})");
}

// Without a schema record of that name nothing is produced, neither the mapped Name nor the fixed
// Id, and it isn't reported as an error.
TEST(MappingWalk, NoTopRecordGivesNothing) {
  WalkFixture f;
  f.mapping = {{"Name", {"n", "Имя"}}};
  cm::PlanErrors errors;
  EXPECT_THAT(cm::WalkRecord(f.Make(), "Missing", errors), IsEmpty());
  EXPECT_THAT(errors, IsEmpty());
}

// Errors follow the field names, not the order of the schema, so Count comes before Price although
// the schema lists Price first. Equal input thus gives equal results and equal error lists.
TEST(MappingWalk, TwoWalksAreEqual) {
  WalkFixture f;
  f.mapping = {{"Name", {"n", "Имя"}}, {"Count", {"bad", "Количество"}}, {"Price", {"bad", "Цена"}}};
  f.Value("n", R"("x")");
  f.Value("bad", R"("?")");
  cm::PlanErrors first, second;
  auto a = cm::WalkRecord(f.Make(), "Top", first);
  auto b = cm::WalkRecord(f.Make(), "Top", second);
  EXPECT_EQ(a, b);
  EXPECT_EQ(first, second);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].Field, "Количество");  // name order
  EXPECT_EQ(first[1].Field, "Цена");
}

// A record is blanked when the default text of each of its fields is empty or "0", so a number 0
// and the text "0" are alike, and a record without fields is blank. The value false prints as
// "false" and keeps the record.
TEST(MappingWalk, BlankingForms) {
  struct Case {
    const char* record;
    // Decides what a null field does: with kKeeps it preserves the record, with kIgnored it is
    // passed over.
    cm::Unset unset;
    bool blanked;
  } cases[] = {
      {R"({})", cm::Unset::kKeeps, true},
      {R"({"a": "", "b": 0, "c": "0"})", cm::Unset::kKeeps, true},
      {R"({"a": "", "b": null})", cm::Unset::kKeeps, false},  // "<nil>" keeps it
      {R"({"a": "", "b": null})", cm::Unset::kIgnored, true},
      {R"({"a": "", "b": 0.5})", cm::Unset::kIgnored, false},
      {R"({"a": false})", cm::Unset::kIgnored, false},
      {R"({"a": {}})", cm::Unset::kIgnored, false},  // "map[]"
  };
  for (const auto& c : cases) {
    auto out = cm::Blank(R(c.record), c.unset);
    EXPECT_EQ(out.Absent(), c.blanked) << c.record;
  }
}

TEST(MappingWalk, ValidateRunsEveryRule) {
  auto s = SchemaOf({{"Top", {{"Name", "Имя", true}}}});
  cm::PlanErrors errors;
  // An error that is already in the list must stay in front; Validate only appends.
  errors.Append("Цена", "bad");
  auto message = R(R"({"SupplierInfo": [{}]})");
  // The first rule finds one missing field and the second three missing supplier details, so four
  // are added. A failing rule doesn't stop those after it.
  auto [ok, added] = cm::Validate({cv::NotEmpty(s), cv::ContractSupplier(s)}, "Top", message, errors);
  EXPECT_FALSE(ok);
  ASSERT_EQ(added.size(), 4u);
  // Messages from rules carry an empty field name, unlike conversion errors, which carry the
  // field's label.
  EXPECT_EQ(added[0], (cm::errs{"", "Не найден элемент Имя"}));
  EXPECT_EQ(added[3], (cm::errs{"", "Требуется ИНН поставщика"}));
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[0].Err, "bad");

  cm::PlanErrors none;
  auto [empty_ok, empty_added] = cm::Validate({}, "Top", message, none);
  // With no rules there is nothing to fail, so the result is true.
  EXPECT_TRUE(empty_ok);
  EXPECT_THAT(empty_added, IsEmpty());
  EXPECT_THAT(none, IsEmpty());
  // A valid rule with messages leaves the result true.
  auto [supplier_ok, supplier_added] = cm::Validate({cv::ContractSupplier(s)}, "Top", message, none);
  EXPECT_TRUE(supplier_ok);
  EXPECT_EQ(supplier_added.size(), 3u);
}

}  // namespace
}  // namespace integration_rules_test
