// The currency service on a free loopback port over a scratch database, through its typed
// client and through raw calls where the JSON form of a rate matters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "services/currency/client.h"
#include "services/currency/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

namespace currency = services::currency;
namespace currency_types = services::currency::types;
using testsupport::IsErrorCode;
using testsupport::IsErrorWith;
using testsupport::IsOk;

// Runs the currency service and checks both what a caller gets back and what the tables then hold.
// Each test starts from emptied tables, switches on the currencies it needs, then adds rates built
// by Rate through the typed client or sends raw JSON through Call. Value and Sql go straight to
// the database, so a right reply and a right row are checked apart. A rate is refused for a
// currency that is not switched on, so SwitchOn has to come before AddCourse.
class CurrencyServiceTest : public testsupport::ServiceSuite<currency::Client> {
 protected:
  CurrencyServiceTest() : ServiceSuite("currency", &currency::InitServer) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the TRUNCATE would run after a failed or skipped start.
    if (HasFatalFailure() || IsSkipped()) return;
    Sql("TRUNCATE currency.courses, currency.currencies");
  }

  // Takes the letter code from the compiled table, so id and code agree. The assertions leave this
  // helper only, and the calling test goes on after a failure here.
  void SwitchOn(std::uint16_t id) {
    const currency_types::Currency* known = currency_types::FindCurrency(id);
    ASSERT_NE(known, nullptr) << id;
    ASSERT_THAT(client_->AddCurrency({.CurrencyID = id, .CurrencyCode = known->CharCode, .ChangerID = 7}), IsOk());
  }

  // The id must be in the compiled table, because the lookup result is dereferenced without a
  // check.
  static currency_types::Course Rate(std::uint16_t id, std::string date, float value, std::uint64_t changer = 7) {
    return {.CurrencyID = id,
            .CurrencyCode = currency_types::FindCurrency(id)->CharCode,
            .CourseDate = std::move(date),
            .CourseValue = {value},
            .ChangerID = changer};
  }
};

TEST_F(CurrencyServiceTest, RatesComeNewestFirstPageByPage) {
  SwitchOn(840);
  auto none = client_->GetCurrencyCourses(840, 10, 1);
  ASSERT_THAT(none, IsOk());
  // A currency that is on but has no rates gives an empty page, whereas GetCurrentCurrencyCourse
  // answers NOT_FOUND in that state.
  EXPECT_EQ(none->Total, 0u);
  EXPECT_TRUE(none->Courses.Items.empty());

  // 25 rates, 2020-01-01 to 2020-01-25, each worth its day.
  for (int day = 1; day <= 25; ++day) {
    // The day is padded to two digits: 3 gives 2020-01-03 and 12 gives 2020-01-12.
    const std::string date = (day < 10 ? "2020-01-0" : "2020-01-") + std::to_string(day);
    ASSERT_THAT(client_->AddCourse(Rate(840, date, static_cast<float>(day))), IsOk());
  }
  struct Case {
    std::uint64_t page;
    int newest_day;  // the day of the page's first rate
    std::size_t count;
  };
  // Pages count from 1, and 0 is read as the first page. Page 3 skips 2 * 10 rates, so it starts
  // at day 25 - 20 = 5 and holds the last 5. Page 4 lies past the end and is empty, yet Total
  // stays 25.
  for (const Case& c : std::vector<Case>{{0, 25, 10}, {1, 25, 10}, {2, 15, 10}, {3, 5, 5}, {4, 0, 0}}) {
    auto got = client_->GetCurrencyCourses(840, 10, c.page);
    ASSERT_THAT(got, IsOk()) << c.page;
    EXPECT_EQ(got->Total, 25u);
    // Fatal on purpose: the loop below indexes up to c.count and would run past a shorter page.
    ASSERT_EQ(got->Courses.Items.size(), c.count) << c.page;
    for (std::size_t i = 0; i < c.count; ++i) {
      const auto& r = got->Courses.Items[i];
      EXPECT_EQ(r.CurrencyID, 840);
      EXPECT_EQ(r.CourseValue.value, static_cast<float>(c.newest_day - static_cast<int>(i))) << c.page << " " << i;
    }
  }
  // A page number of 0 is accepted, but a page size of 0 is an error, and so is one of 1000.
  EXPECT_THAT(client_->GetCurrencyCourses(840, 1000, 1), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(client_->GetCurrencyCourses(840, 0, 1), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(client_->GetCurrencyCourses(0, 10, 1), IsErrorCode(base::Code::kInvalid));
}

TEST_F(CurrencyServiceTest, ASecondRateOfADateReplacesTheFirstInOneRow) {
  SwitchOn(978);
  ASSERT_THAT(client_->AddCourse(Rate(978, "2017-10-05", 68.1f, 7)), IsOk());
  ASSERT_THAT(client_->AddCourse(Rate(978, "2017-10-05", 69.25f, 9)), IsOk());
  EXPECT_EQ(Value("SELECT count(*) FROM currency.courses"), "1");
  // The second call's changer is stored along with its rate. 69.25 has an exact binary form, so
  // both the text here and the float comparison below can be strict.
  EXPECT_EQ(Value("SELECT course_value::text || ' ' || changer_id FROM currency.courses"), "69.25 9");
  auto got = client_->GetCurrencyCourseOnDate(978, "2017-10-05");
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->CurrencyID, 978);
  EXPECT_EQ(got->CourseValue.value, 69.25f);
}

// A 32-bit rate travels in its own shortest form, not as its widened double 45.36579895019531.
TEST_F(CurrencyServiceTest, RatesAreWrittenInTheirShortestFloatForm) {
  SwitchOn(840);
  ASSERT_THAT(Call("Currency.AddCourse", {{"i", 840}, {"cc", "USD"}, {"d", "2017-10-05"}, {"v", 45.3658}, {"c", 1}}),
              IsOk());
  EXPECT_EQ(Value("SELECT course_value::text FROM currency.courses"), "45.3658");
  nlohmann::json current, page;
  ASSERT_THAT(Call("Currency.GetCurrentCurrencyCourse", {{"i", 840}}, &current), IsOk());
  ASSERT_THAT(Call("Currency.GetCurrencyCourses", {{"i", 840}, {"l", {{"l", 10}, {"c", 1}}}}, &page), IsOk());
  // dump() writes the shortest text that reads back as the same double, so a reply carrying the
  // widened value would show its extra digits.
  EXPECT_EQ(current["v"].dump(), "45.3658");
  // nlohmann::json sorts object keys, so the expected text is alphabetical whatever order was
  // sent. Comparing the whole text also fixes which keys a listed rate has.
  EXPECT_EQ(page.dump(), R"({"c":[{"d":"2017-10-05","i":840,"v":45.3658}],"t":1})");
}

TEST_F(CurrencyServiceTest, OnlyKnownCurrenciesAreListedButEverySwitchedOnIdIsExcluded) {
  SwitchOn(840);
  // Written by SQL because AddCurrency refuses an id outside the compiled table. 999 is active but
  // unknown, so it is excluded and not listed; 978 is known but made inactive, so it appears in
  // neither answer.
  Sql("INSERT INTO currency.currencies (currency_id, currency_code) VALUES (999, 'XXX'), (978, 'EUR')");
  Sql("UPDATE currency.currencies SET is_active = false WHERE currency_id = 978");
  auto listed = client_->GetCurrencies();
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].CharCode, "USD");
  EXPECT_EQ((*listed)[0].Nominal, 1);
  EXPECT_EQ(client_->ExcludeCurrency(), (std::vector<std::uint16_t>{840, 999}));
}

TEST_F(CurrencyServiceTest, TheEuroTravelsUnchangedThroughEveryMethod) {
  SwitchOn(978);
  EXPECT_THAT(client_->GetCurrentCurrencyCourse(978), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  ASSERT_THAT(client_->AddCourse(Rate(978, "2017-10-04", 68.5f)), IsOk());
  ASSERT_THAT(client_->AddCourse(Rate(978, "2017-10-05", 69.0f)), IsOk());
  auto current = client_->GetCurrentCurrencyCourse(978);
  ASSERT_THAT(current, IsOk());
  EXPECT_EQ(current->CurrencyID, 978);
  EXPECT_EQ(current->CourseDate, "2017-10-05");
  ASSERT_THAT(client_->DeleteCourse(978, "2017-10-05", 7), IsOk());
  EXPECT_THAT(client_->GetCurrencyCourseOnDate(978, "2017-10-05"), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  // With the newest rate deleted, the current one falls back to the day before.
  current = client_->GetCurrentCurrencyCourse(978);
  ASSERT_THAT(current, IsOk());
  EXPECT_EQ(current->CourseDate, "2017-10-04");
  EXPECT_EQ(client_->ExcludeCurrency(), (std::vector<std::uint16_t>{978}));
}

// A currency of the compiled table is switched on with the letter code it is sent with,
// whatever its letter case, or none; the rate import then finds no rate for it.
TEST_F(CurrencyServiceTest, SwitchesOnAKnownCurrencyUnderTheCodeItIsSent) {
  struct Case {
    nlohmann::json params;
    const char* stored;
  } cases[] = {
      {{{"i", 978}, {"cc", "eur"}, {"c", 1}}, "978:eur:1"},
      {{{"i", 840}, {"c", 2}}, "840::2"},
      {{{"i", 826}, {"cc", "GBP"}, {"c", 3}}, "826:GBP:3"},
      {{{"i", 392}, {"cc", "jPy"}, {"c", 4}}, "392:jPy:4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    ASSERT_THAT(Call("Currency.AddCurrency", c.params), IsOk());
    // Reading a missing key of a const json is undefined, so each case must carry "i".
    const std::uint16_t id = c.params["i"];
    // In SQL a NULL operand makes the whole concatenation NULL, so "840::2" also shows that an
    // absent code is stored as an empty string.
    EXPECT_EQ(Value("SELECT currency_id || ':' || currency_code || ':' || changer_id FROM currency.currencies"
                    " WHERE currency_id = $1 AND is_active",
                    db::Args(id)),
              c.stored);
  }
  auto listed = client_->GetCurrencies();
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 4u);
  // The euro was switched on first but is listed last: by id the order is 392, 826, 840, 978.
  EXPECT_EQ((*listed)[3].CurrencyID, 978);
  EXPECT_EQ((*listed)[3].CharCode, "EUR") << "names and codes come from the compiled table";
}

// What the service refuses never reaches the table: each change is tried on an empty table.
TEST_F(CurrencyServiceTest, RefusesWhatCannotBeStored) {
  // This is the single currency row the loop expects to find after each refusal.
  SwitchOn(840);
  struct Case {
    const char* what;
    const char* method;
    nlohmann::json params;
  };
  // A valid rate. The AddCourse cases below each change one field of a copy of it, and the last
  // line of the test shows that the unchanged one is accepted.
  const nlohmann::json good = {{"i", 840}, {"cc", "USD"}, {"d", "2017-10-05"}, {"v", 45.5}, {"c", 1}};
  auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json p = good;
    p[key] = std::move(value);
    return p;
  };
  // Some values sit just where a careless conversion would let them in. 66376 is 65536 + 840, so
  // cut to 16 bits it would become the switched-on 840. 1e39 fits a double but exceeds the largest
  // float, about 3.4e38. The explicit length 3 keeps the zero byte in the code, which a plain
  // literal would end at.
  const std::vector<Case> cases = {
      {"rate zero", "Currency.AddCourse", with("v", 0)},
      {"rate negative", "Currency.AddCourse", with("v", -1.5)},
      {"rate past a float", "Currency.AddCourse", with("v", 1e39)},
      {"rate as text", "Currency.AddCourse", with("v", "45,5")},
      {"day first date", "Currency.AddCourse", with("d", "05.10.2017")},
      {"no such day", "Currency.AddCourse", with("d", "2017-02-30")},
      {"empty date", "Currency.AddCourse", with("d", "")},
      {"no changer", "Currency.AddCourse", with("c", 0)},
      {"id past 16 bits", "Currency.AddCourse", with("i", 66376)},
      {"not a letter code", "Currency.AddCourse", with("cc", std::string("US\0", 3))},
      {"currency not switched on", "Currency.AddCourse", with("i", 978)},
      {"unknown currency", "Currency.AddCurrency", {{"i", 4}, {"cc", ""}, {"c", 1}}},
      {"currency 0", "Currency.AddCurrency", {{"i", 0}, {"cc", ""}, {"c", 1}}},
      {"someone else's letter code", "Currency.AddCurrency", {{"i", 978}, {"cc", "USD"}, {"c", 1}}},
      {"someone else's code in small letters", "Currency.AddCurrency", {{"i", 978}, {"cc", "usd"}, {"c", 1}}},
      {"a code past three letters", "Currency.AddCurrency", {{"i", 978}, {"cc", "EURO"}, {"c", 1}}},
      {"no changer", "Currency.AddCurrency", {{"i", 978}, {"cc", "EUR"}, {"c", 0}}},
      {"currency switched on twice", "Currency.AddCurrency", {{"i", 840}, {"cc", "USD"}, {"c", 1}}},
      {"delete without a date", "Currency.DeleteCourse", {{"i", 840}, {"d", ""}, {"c", 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Call(c.method, c.params)) << c.what;
    EXPECT_EQ(Value("SELECT count(*) FROM currency.courses"), "0") << c.what;
    EXPECT_EQ(Value("SELECT count(*) FROM currency.currencies"), "1") << c.what;
  }
  EXPECT_THAT(Call("Currency.AddCourse", good), IsOk());
}

}  // namespace
