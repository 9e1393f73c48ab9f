// The counteragents service on a free loopback port over a scratch database, reached through
// its typed client as the pages and the integration do, and through raw calls where the
// wire itself matters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "lib/rpc/client.h"
#include "lib/sql/sqltypes.h"
#include "services/counteragent/client.h"
#include "services/counteragent/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

namespace ca = services::counteragent;
namespace catypes = services::counteragent::types;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testsupport::IsErrorCode;
using testsupport::IsErrorMatching;
using testsupport::IsErrorWith;
using testsupport::IsOk;

// 2^63 is one more than the largest signed 64-bit integer, so it is a valid std::uint64_t that a
// PostgreSQL bigint cannot hold. The refusal tests use it as an id just past the top of the range.
constexpr std::uint64_t kCaTooLargeID = std::uint64_t{1} << 63;

// Fixture for the tests below. It supplies a pair of organisation ids, a valid sample record, and
// helpers that read the tables directly, so a test can compare what the client reports with what
// is stored.
class CounteragentTest : public testsupport::ServiceSuite<ca::Client> {
 protected:
  CounteragentTest() : ServiceSuite("counteragent", &ca::InitServer) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so it has to be
    // checked here before the setup goes on.
    if (HasFatalFailure() || IsSkipped()) return;
    // Every test works in organisations of its own.
    static std::atomic<std::uint64_t> next{1};
    // The counter is shared by all tests in the process, so the first one gets 1000 and 1001, the
    // second 2000 and 2001. Rows left by one test are therefore not counted in another test's
    // pages or totals.
    org_ = 1000 * next++;
    other_org_ = org_ + 1;
  }

  // A whole counteragent as the register pages post one.
  catypes::Counteragent Sample(const std::string& name = "Альфа") const {
    // Every value here passes the service's checks, so a test that spoils one field knows which
    // field caused the refusal. CounteragentID stays unset: AddCounteragent answers with the new
    // id, and tests that update must fill it in themselves.
    catypes::Counteragent c;
    c.OrganizationID = org_;
    c.ChangerID = 7;
    c.Name = name;
    c.FullName = "ООО «" + name + "»";
    // All samples share this INN and KPP. A test that searches by INN, or by the INN and KPP pair,
    // has to tell its rows apart by name or organisation.
    c.INN = "7701234567";
    c.KPP = "770101001";
    c.OGRN = "1027700132195";
    c.OKPO = "12345678";
    c.OKVED = "62.01";
    c.OKTMO = "45380000";
    c.PostCode = "101000";
    c.DateOfRegistration = lib::sql::Date::Civil(2015, 3, 17);
    c.LegalFormID = 12165;
    c.SmallMediumBusinessesID = 1;
    c.ConfigurationPropertyID = 4;
    c.TimezoneID = 15;
    c.Gosreg = "МИФНС № 46";
    c.Site = "https://alpha.example";
    c.Email = "info@alpha.example";
    c.Description = "поставщик <бумаги>";
    c.BankingInformation = {
        .NameOfBank = "ПАО Банк", .KS = "30101810400000000225", .RS = "40702810900000001234", .BIK = "044525225"};
    // The second contact holds quotes, a comma and braces, which have a meaning in JSON and in
    // PostgreSQL array and row literals. Loading it back unchanged shows that they are carried as
    // plain text. Its ExternalNumber is left empty on purpose of the round trip too.
    c.Phones.Items = {{.ContactFace = "Иванов", .Code = "495", .Number = "123-45-67", .ExternalNumber = "12"},
                      {.ContactFace = "Петров \"П\", {x}", .Code = "812", .Number = "765-43-21"}};
    c.JuridicalAddress = "Москва, Тверская, 1";
    c.PhysicalAddress = "Москва, Арбат, 2";
    c.PostalAddress = "а/я 3";
    c.Physical = false;
    c.Resident = true;
    return c;
  }

  // Answers 0 when the call fails. EXPECT_THAT marks the test as failed but lets it run on, so a
  // test that cannot continue without the id should assert that it is not 0.
  std::uint64_t Add(const catypes::Counteragent& c) {
    auto id = client_->AddCounteragent(c);
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }

  std::uint64_t Add(const std::string& name) { return Add(Sample(name)); }

  // Every stored row of one counteragent as text, to see that nothing changed.
  static std::string Stored(std::uint64_t id) {
    // concat_ws skips NULL parts, so a counteragent without, say, a bank row still yields text.
    // The aggregates are ordered because row order is otherwise undefined and two equal states
    // could compare as different. Whole rows are taken, updated_at and phone_id included, so even
    // a bare touch of the row shows up.
    return Value(
        "SELECT concat_ws(' | ', (SELECT row(C.*)::text FROM counteragent.counteragents C WHERE C.counteragent_id = "
        "$1),"
        " (SELECT row(K.*)::text FROM counteragent.codes K WHERE K.counteragent_id = $1),"
        " (SELECT row(B.*)::text FROM counteragent.banking_information B WHERE B.counteragent_id = $1),"
        " (SELECT string_agg(row(A.*)::text, ', ' ORDER BY A.type) FROM counteragent.addresses A"
        "   WHERE A.counteragent_id = $1),"
        " (SELECT string_agg(row(P.*)::text, ', ' ORDER BY P.phone_id) FROM counteragent.phones P"
        "   WHERE P.counteragent_id = $1))",
        db::Args(id));
  }

  // Categories whose kept total differs from the organisation's live rows: "0" when none.
  static std::string CountMismatches(std::uint64_t org) {
    // The FULL JOIN keeps categories found on one side only, and IS DISTINCT FROM counts a NULL as
    // a difference. Three live rows in category 2 with no kept total compare 3 with NULL and count
    // as one mismatch. Kept totals of 0 are left out because GROUP BY yields no group for a
    // category without live rows.
    return Value(
        "SELECT count(*) FROM (SELECT small_medium_businesses_id AS k, count(*) AS n FROM counteragent.counteragents"
        "   WHERE organization_id = $1 AND NOT is_deleted GROUP BY 1) A"
        " FULL JOIN (SELECT small_medium_businesses_id AS k, live AS n FROM counteragent.register_counts"
        "   WHERE organization_id = $1 AND live <> 0) R USING (k) WHERE A.n IS DISTINCT FROM R.n",
        db::Args(org));
  }

  // A table name cannot be a bound parameter, so it is joined into the text; pass literals only.
  // The result is text, which is why callers compare it with "3" and not 3.
  static std::string Count(std::string_view table, std::uint64_t id) {
    return Value("SELECT count(*) FROM counteragent." + std::string(table) + " WHERE counteragent_id = $1",
                 db::Args(id));
  }

  // Names on the first register page of a search, sorted.
  std::vector<std::string> Found(std::string_view query) const {
    // 999 is the largest page size the service accepts, and category 0 means no category filter.
    // All matches of a test fit on this one page, which is what lets Total be compared with the
    // number of names below.
    auto page = client_->GetCounteragentsPaginator(org_, 1, 999, 0, query);
    EXPECT_THAT(page, IsOk()) << query;
    std::vector<std::string> names;
    // A failed call gives an empty list, which would satisfy a caller that expects no match; the
    // expectation above has already failed the test by then.
    if (!page) return names;
    for (const auto& row : page->Counteragents.Items) names.push_back(row.Name);
    EXPECT_EQ(page->Total, names.size()) << query;
    // Sorting by bytes removes the register's own order, so expected lists must be written in that
    // order: digits, then Cyrillic letters alphabetically, with Ё being an exception that sorts
    // before А.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::uint64_t org_ = 0;
  std::uint64_t other_org_ = 0;
};

// Checks one add from three sides: the row counts in each table, the record loaded back through
// the client, and the raw JSON of a record with empty parts.
TEST_F(CounteragentTest, AddStoresEveryPartAndLoadsItBack) {
  const auto sample = Sample();
  const auto id = Add(sample);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Count("codes", id), "1");
  EXPECT_EQ(Count("banking_information", id), "1");
  EXPECT_EQ(Count("addresses", id), "3");
  EXPECT_EQ(Count("phones", id), "2");
  // external_id and changer_id are read from the table because the loaded record does not show
  // them. A counteragent added through the service starts with external_id 0.
  EXPECT_EQ(Value("SELECT external_id || '/' || changer_id || '/' || date_of_registration"
                  " FROM counteragent.counteragents WHERE counteragent_id = $1",
                  db::Args(id)),
            "0/7/2015-03-17");

  auto loaded = client_->GetCounteragent(org_, id);
  ASSERT_THAT(loaded, IsOk());
  // The expectation is the sent record plus the assigned id. Comparing the marshalled text covers
  // every field that travels, so a field lost on the way in or out is noticed without listing it
  // here.
  auto expected = sample;
  expected.CounteragentID = id;
  expected.ChangerID = 0;  // not read back
  // Error texts never travel.
  EXPECT_EQ(record::MarshalString(*loaded), record::MarshalString(expected));
  EXPECT_EQ(loaded->Phones.Items.at(1).ContactFace, "Петров \"П\", {x}");
  EXPECT_EQ(loaded->DateOfRegistration, lib::sql::Date::Civil(2015, 3, 17));

  // Without phones and a registration date: an empty array and the zero date, stored as such.
  auto bare = Sample("Бета");
  bare.Phones.Items.clear();
  bare.DateOfRegistration = {};
  const auto bare_id = Add(bare);
  EXPECT_EQ(Count("phones", bare_id), "0");
  EXPECT_EQ(Value("SELECT date_of_registration FROM counteragent.counteragents WHERE counteragent_id = $1",
                  db::Args(bare_id)),
            "0001-01-01");
  // The raw reply is examined because a typed client could read null and an empty array alike. On
  // the wire an empty phone list must be [] and the zero date must be year 1 in full timestamp
  // form.
  nlohmann::json raw;
  ASSERT_THAT(Call("Counteragents.GetCounteragent", {{"o", org_}, {"c", bare_id}}, &raw), IsOk());
  EXPECT_EQ(raw["l"], nlohmann::json::array());
  EXPECT_EQ(raw["DateOfRegistration"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(raw["z"], 0);
  auto bare_loaded = client_->GetCounteragent(org_, bare_id);
  ASSERT_THAT(bare_loaded, IsOk());
  EXPECT_TRUE(bare_loaded->DateOfRegistration.IsZero());
  EXPECT_THAT(bare_loaded->Phones.Items, IsEmpty());
}

TEST_F(CounteragentTest, UpdateRewritesTheCounteragentAndKeepsItsExternalID) {
  const auto id = Add(Sample());
  // The service stores 0 in external_id on an add, so it is set to 77 by hand. An update that
  // wrote the column back to its default would then be visible.
  Sql("UPDATE counteragent.counteragents SET external_id = 77 WHERE counteragent_id = $1", db::Args(id));

  auto changed = Sample("Гамма");
  changed.CounteragentID = id;
  changed.ChangerID = 9;
  changed.INN = "500100732259";
  changed.KPP = "";
  changed.SmallMediumBusinessesID = 3;
  changed.Physical = true;
  changed.Resident = false;
  // KS and RS are left out, so the comparison after loading also shows that an update empties old
  // bank values instead of merging the new ones into them.
  changed.BankingInformation = {.NameOfBank = "АО Другой банк", .BIK = "044525999"};
  changed.Phones.Items = {{.ContactFace = "Сидоров", .Number = "1"}};
  changed.JuridicalAddress = "Тула";
  changed.PhysicalAddress = "Тула, 2";
  changed.PostalAddress = "";
  ASSERT_THAT(client_->UpdateCounteragent(changed), IsOk());

  auto loaded = client_->GetCounteragent(org_, id);
  ASSERT_THAT(loaded, IsOk());
  // GetCounteragent does not return the changer, so the field is zeroed for the comparison; the
  // query below reads the stored 9 from the table.
  changed.ChangerID = 0;
  EXPECT_EQ(record::MarshalString(*loaded), record::MarshalString(changed));
  EXPECT_EQ(Value("SELECT external_id || '/' || changer_id FROM counteragent.counteragents WHERE counteragent_id = $1",
                  db::Args(id)),
            "77/9");
  // PostalAddress was set to an empty string, yet its row remains: each of the three address kinds
  // keeps a row even when blank. Phones differ, as their number follows the list sent.
  EXPECT_EQ(Count("addresses", id), "3");
  EXPECT_EQ(Count("phones", id), "1");
  // The search follows the new name and INN.
  EXPECT_THAT(Found("гамма 5001007"), ElementsAre("Гамма"));
  // The old name must stop matching, which would fail if the searched text were left as it was at
  // the time of the add.
  EXPECT_THAT(Found("альфа"), IsEmpty());

  // An empty phone list removes every phone.
  changed.ChangerID = 9;
  changed.Phones.Items.clear();
  ASSERT_THAT(client_->UpdateCounteragent(changed), IsOk());
  EXPECT_EQ(Count("phones", id), "0");
}

// A missing, deleted or foreign counteragent is refused before anything is written: its
// codes, bank details, addresses and phones stay as they were.
TEST_F(CounteragentTest, UpdateOfAMissingDeletedOrForeignCounteragentWritesNothing) {
  const auto deleted = Add(Sample("Удалённый"));
  ASSERT_THAT(client_->DeleteCounteragent(org_, deleted, 7), IsOk());
  auto foreign_sample = Sample("Чужой");
  foreign_sample.OrganizationID = other_org_;
  const auto foreign = Add(foreign_sample);

  // The four ids fail for different reasons. foreign + 1000 lies well past the last id handed out
  // here, and id 0 is one that no caller received from an add.
  const struct {
    std::string name;
    std::uint64_t id;
  } cases[] = {{"deleted", deleted}, {"of another organisation", foreign}, {"missing", foreign + 1000}, {"id 0", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew in each round, so a change is reported under the case that caused it and not
    // under the ones after it.
    const std::string before_deleted = Stored(deleted);
    const std::string before_foreign = Stored(foreign);
    auto attempt = Sample("Перезапись");
    // Apart from the id the attempt is a valid record, so the refusal can only come from the
    // lookup of the counteragent and not from a check of the fields.
    attempt.CounteragentID = c.id;
    attempt.INN = "500100732259";
    attempt.Phones.Items = {{.ContactFace = "Новый"}};
    attempt.JuridicalAddress = "другой";
    // All four cases get the same answer, so a caller cannot tell a deleted counteragent from one
    // that belongs to another organisation. Id 0 is answered this way too, whereas an id of 2^63
    // is refused as invalid input in another test.
    EXPECT_THAT(client_->UpdateCounteragent(attempt), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
    EXPECT_EQ(Stored(deleted), before_deleted);
    EXPECT_EQ(Stored(foreign), before_foreign);
  }
  // The attempt's contact name is looked for in both organisations, so a phone written to some
  // other counteragent there would be found as well.
  EXPECT_EQ(Value("SELECT count(*) FROM counteragent.phones P JOIN counteragent.counteragents C"
                  " USING (counteragent_id) WHERE C.organization_id IN ($1, $2) AND P.contact_face = 'Новый'",
                  db::Args(org_, other_org_)),
            "0");
}

// Each update replaces the addresses and phones whole; updates that overlap run one after
// the other, so the counteragent ends as exactly one of them left it.
TEST_F(CounteragentTest, OverlappingUpdatesLeaveOneWholeVersion) {
  const auto id = Add(Sample());
  // Keep this at ten or below: the checks read the writer's number from a single digit of the
  // label.
  constexpr int kWriters = 4;
  constexpr int kRounds = 12;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it while the threads run. Everything else is
    // shared by reference, client_ included, so the updates go out through one client at the same
    // time.
    writers.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string label = "w" + std::to_string(w) + "r" + std::to_string(round);
        auto c = Sample(label);
        c.CounteragentID = id;
        // One label goes into the name, all three addresses and every phone. If parts of two
        // updates were mixed, the labels would disagree.
        c.JuridicalAddress = c.PhysicalAddress = c.PostalAddress = label;
        // Each writer sends its own number of phones: writer 0 sends one, writer 3 sends four.
        // Phones left over from another update would then show in the count even before the labels
        // are compared.
        c.Phones.Items.assign(static_cast<std::size_t>(w + 1), catypes::Phone{.ContactFace = label});
        // Failures are counted and checked after the join, so no assertion runs inside the
        // threads.
        if (!client_->UpdateCounteragent(c)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);

  auto loaded = client_->GetCounteragent(org_, id);
  ASSERT_THAT(loaded, IsOk());
  // Whichever update came last is accepted; its name tells which label and phone count the rest
  // must have.
  const std::string label = loaded->Name;
  EXPECT_EQ(loaded->JuridicalAddress, label);
  EXPECT_EQ(loaded->PhysicalAddress, label);
  EXPECT_EQ(loaded->PostalAddress, label);
  ASSERT_FALSE(loaded->Phones.Items.empty());
  // The character after "w" is the writer's number. For "w2r11" it is '2', and '2' - '0' + 1 gives
  // the three phones that writer 2 sends.
  EXPECT_EQ(loaded->Phones.Items.size(), static_cast<std::size_t>(label.at(1) - '0' + 1));
  for (const auto& p : loaded->Phones.Items) EXPECT_EQ(p.ContactFace, label);
  EXPECT_EQ(Count("addresses", id), "3");

  // Adds and deletes at once keep the register's totals.
  std::vector<std::thread> others;
  for (int w = 0; w < kWriters; ++w) {
    others.emplace_back([&, w] {
      for (int round = 0; round < 6; ++round) {
        auto c = Sample("n" + std::to_string(w));
        // The writers go through the same four categories from different starting points, so adds
        // and deletes from several threads fall on the same totals.
        c.SmallMediumBusinessesID = static_cast<std::uint8_t>((w + round) % 4);
        auto added = client_->AddCounteragent(c);
        if (!added) ++failures;
        // Rounds 0, 2 and 4 delete what they have just added; rounds 1, 3 and 5 leave it. The
        // check of added comes first because a failed add has no id to dereference.
        if (added && round % 2 == 0 && !client_->DeleteCounteragent(org_, *added, 7)) ++failures;
      }
    });
  }
  for (auto& t : others) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(CountMismatches(org_), "0");
  auto page = client_->GetCounteragentsPaginator(org_, 1, 10, 0, "");
  ASSERT_THAT(page, IsOk());
  // Each of the 4 writers leaves 3 of its 6 rows, and the counteragent from the first half is
  // still there: 4 * 3 + 1 = 13. The page size of 10 does not limit Total.
  EXPECT_EQ(page->Total, 1u + kWriters * 3);
}

// The 1C exchange worker writes its rows itself and may leave the bank row and addresses out.
TEST_F(CounteragentTest, ACounteragentWithoutABankRowLoadsWithEmptyBankDetails) {
  // RETURNING passes the generated id back as text, hence the conversion. The columns not named
  // take their defaults, and no bank, address or phone row is made.
  const auto id =
      std::stoull(Value("INSERT INTO counteragent.counteragents (organization_id, external_id, counteragent_name)"
                        " VALUES ($1, 555, 'Из 1С') RETURNING counteragent_id",
                        db::Args(org_)));
  Sql("INSERT INTO counteragent.codes (counteragent_id, code_inn) VALUES ($1, '7701234567')", db::Args(id));
  // The item's id equals the counteragent's external_id, 555, and master_id is the 1C id that the
  // lookup below must answer. ON CONFLICT allows for the item being there already, since it is not
  // tied to this test's organisation.
  Sql("INSERT INTO counteragent.items (item_id, master_id) VALUES (555, 'b6a1-1c') ON CONFLICT DO NOTHING");

  auto loaded = client_->GetCounteragent(org_, id);
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(loaded->Name, "Из 1С");
  // All four keys are present with empty strings, so the missing row does not turn into null or a
  // shorter object.
  EXPECT_EQ(record::MarshalString(loaded->BankingInformation), R"({"n":"","k":"","r":"","b":""})");
  EXPECT_EQ(loaded->JuridicalAddress, "");
  EXPECT_THAT(client_->GetCounteragent1CUID(org_, id), ::testing::Optional(std::string("b6a1-1c")));
  EXPECT_THAT(client_->GetCounteragent1CUID(other_org_, id), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));

  // Saving it from the edit page stores the bank details it lacked.
  auto edited = Sample("Из 1С");
  // The update must insert the bank row where none exists; a plain UPDATE of that table would
  // match no row and lose the details without an error. The count below shows that exactly one was
  // made.
  edited.CounteragentID = id;
  ASSERT_THAT(client_->UpdateCounteragent(edited), IsOk());
  auto reloaded = client_->GetCounteragent(org_, id);
  ASSERT_THAT(reloaded, IsOk());
  EXPECT_EQ(reloaded->BankingInformation.BIK, "044525225");
  EXPECT_EQ(Count("banking_information", id), "1");
  // A deleted one still has its 1C id; one made here has none.
  ASSERT_THAT(client_->DeleteCounteragent(org_, id, 7), IsOk());
  EXPECT_THAT(client_->GetCounteragent1CUID(org_, id), ::testing::Optional(std::string("b6a1-1c")));
  EXPECT_THAT(client_->GetCounteragent1CUID(org_, Add(Sample())), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
}

TEST_F(CounteragentTest, FindByINNKPPAnswersTheNoRowsTextWithoutAMatch) {
  const auto id = Add(Sample("Искомый"));
  auto found = client_->FindByINNKPP("7701234567", "770101001", org_);
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->CounteragentID, id);
  EXPECT_EQ(found->Name, "Искомый");

  // This method answers a text of its own, not the NOT_FOUND that GetCounteragent and
  // DeleteCounteragent give, and the raw call below must carry the same text.
  const auto no_rows = IsErrorWith(base::Code::kNotFound, "sql: no rows in result set");
  EXPECT_THAT(client_->FindByINNKPP("770101001", "7701234567", org_), no_rows);  // swapped
  EXPECT_THAT(client_->FindByINNKPP("7701234567", "770101001", other_org_), no_rows);
  // Only the last digit of the KPP differs, so a lookup that went by the INN alone would wrongly
  // answer here.
  EXPECT_THAT(client_->FindByINNKPP("7701234567", "770101002", org_), no_rows);
  nlohmann::json raw;
  EXPECT_THAT(Call("Counteragents.FindByINNKPP", {{"o", other_org_}, {"i", "7701234567"}, {"k", "770101001"}}, &raw),
              IsErrorMatching("sql: no rows in result set"));
  ASSERT_THAT(client_->DeleteCounteragent(org_, id, 7), IsOk());
  EXPECT_THAT(client_->FindByINNKPP("7701234567", "770101001", org_), no_rows);
}

TEST_F(CounteragentTest, DeleteMarksOnlyTheOrganisationsCounteragent) {
  const auto id = Add(Sample());
  const auto foreign = Add([&] {
    auto c = Sample("Чужой");
    c.OrganizationID = other_org_;
    return c;
  }());
  ASSERT_THAT(client_->DeleteCounteragent(org_, id, 8), IsOk());
  ASSERT_THAT(client_->DeleteCounteragent(org_, id, 9), IsOk());  // again
  // The second delete succeeded and replaced changer 8 with 9: deleting again is no error, and the
  // last caller is the one recorded.
  EXPECT_EQ(Value("SELECT is_deleted || '/' || changer_id FROM counteragent.counteragents WHERE counteragent_id = $1",
                  db::Args(id)),
            "true/9");
  EXPECT_THAT(client_->GetCounteragent(org_, id), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  EXPECT_EQ(Count("phones", id), "2");  // the parts stay

  // A counteragent of another organisation is reported as not found, and the read by its owner
  // below shows that it is still live.
  EXPECT_THAT(client_->DeleteCounteragent(org_, foreign, 8), IsErrorWith(base::Code::kNotFound, "NOT_FOUND"));
  EXPECT_THAT(client_->GetCounteragent(other_org_, foreign), IsOk());
}

// What the service refuses is refused whole: nothing of the record is stored, and a stored
// counteragent keeps every row.
TEST_F(CounteragentTest, BadInputIsRefusedAndChangesNothing) {
  const auto stored = Add(Sample());
  const std::string before = Stored(stored);
  // column: the one the refusal names; empty where the protocol may refuse first (NUL).
  const struct {
    std::string column;
    // Changes one field of a valid sample. The same spoiled record is then tried as an add and as
    // an update.
    std::function<void(catypes::Counteragent&)> spoil;
  } cases[] = {
      {"", [](auto& c) { c.Name = std::string("Аль\0фа", 9); }},
      {"counteragent_name", [](auto& c) { c.Name = std::string(501, 'a'); }},
      {"counteragent_name",
       [](auto& c) {
         // Each of these letters takes two bytes in UTF-8, so the size in bytes is far above the
         // character count, which stays below the 501 of the case before.
         c.Name.clear();
         for (int i = 0; i < 300; ++i) c.Name += "я";  // 600 bytes
       }},
      {"counteragent_full_name", [](auto& c) { c.FullName = std::string(1501, 'a'); }},
      {"email", [](auto& c) { c.Email = std::string(256, 'a'); }},
      {"email", [](auto& c) { c.Email = "a@b.ru\r\nBcc: c@d.ru"; }},
      {"email", [](auto& c) { c.Email = "a@b.ru\xC2\x85"; }},
      {"post_code", [](auto& c) { c.PostCode = "12345678901"; }},
      {"code_inn", [](auto& c) { c.INN = "77012345A7"; }},
      {"code_inn", [](auto& c) { c.INN = "77012345678"; }},
      {"code_kpp", [](auto& c) { c.KPP = "77010"; }},
      {"code_ogrn", [](auto& c) { c.OGRN = "10277001321951"; }},
      {"code_okpo", [](auto& c) { c.OKPO = "1234567"; }},
      {"code_oktmo", [](auto& c) { c.OKTMO = "453800001"; }},
      {"code_okved", [](auto& c) { c.OKVED = "62.01.123"; }},
      {"bik", [](auto& c) { c.BankingInformation.BIK = "04452522"; }},
      {"ks", [](auto& c) { c.BankingInformation.KS = "3010181040000000022"; }},
      {"", [](auto& c) { c.BankingInformation.NameOfBank = std::string("a\0b", 3); }},
      {"code", [](auto& c) { c.Phones.Items[0].Code = "123456789"; }},
      {"", [](auto& c) { c.Phones.Items[1].ContactFace = std::string("a\0", 2); }},
      {"phones", [](auto& c) { c.Phones.Items.resize(101); }},
      {"small_medium_businesses_id", [](auto& c) { c.SmallMediumBusinessesID = 4; }},
      {"legal_form_id", [](auto& c) { c.LegalFormID = 99999; }},
      {"configuration_property_id", [](auto& c) { c.ConfigurationPropertyID = kCaTooLargeID; }},
      {"timezone_id", [](auto& c) { c.TimezoneID = 1000; }},
      {"date_of_registration", [](auto& c) { c.DateOfRegistration = lib::sql::Date::Civil(0, 12, 31); }},
  };
  // Taken after the valid counteragent is added and compared once all cases are done, so a single
  // row stored by any refused add would show.
  const std::string organisation_rows =
      Value("SELECT count(*) FROM counteragent.counteragents WHERE organization_id = $1", db::Args(org_));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column.empty() ? std::string("a NUL character") : c.column);
    auto bad = Sample("Плохой");
    c.spoil(bad);
    EXPECT_THAT(client_->AddCounteragent(bad), IsErrorCode(base::Code::kInvalid));
    // With a real id the update has a live target, so the refusal is due to the spoiled field and
    // the target's rows must stay unchanged.
    bad.CounteragentID = stored;
    auto refused = client_->UpdateCounteragent(bad);
    EXPECT_THAT(refused, IsErrorCode(base::Code::kInvalid));
    // The space after the column name makes the match exact: "code " is found in a refusal about a
    // phone code but not in one about code_inn. For the NUL cases only the beginning is fixed, as
    // the text may or may not go on to name a column.
    const ::testing::Matcher<std::string> text =
        c.column.empty() ? ::testing::Matcher<std::string>(StartsWith("Invalid params: types.Counteragent"))
                         : HasSubstr("Invalid params: types.Counteragent: " + c.column + " ");
    EXPECT_THAT(refused, IsErrorMatching(text));
  }
  EXPECT_EQ(Value("SELECT count(*) FROM counteragent.counteragents WHERE organization_id = $1", db::Args(org_)),
            organisation_rows);
  EXPECT_EQ(Stored(stored), before);

  // The protocol's own check, before the method runs.
  auto no_org = Sample();
  // The answer stops at the type name, without a column, unlike the refusals above. IsErrorWith is
  // given that whole text, which tells the two kinds of check apart.
  no_org.OrganizationID = 0;
  EXPECT_THAT(client_->AddCounteragent(no_org),
              IsErrorWith(base::Code::kInvalid, "Invalid params: types.Counteragent"));
  auto huge_id = Sample();
  huge_id.CounteragentID = kCaTooLargeID;
  EXPECT_THAT(client_->UpdateCounteragent(huge_id),
              IsErrorWith(base::Code::kInvalid, "Invalid params: types.Counteragent"));
}

TEST_F(CounteragentTest, ParamsOutsideTheirBoundsAreRefused) {
  // The stub sends request objects as they are, which lets the test build keys and lists directly
  // instead of going through the client's methods.
  const auto stub = Stub<ca::api::Api>();
  const auto refused = [](std::string_view type) {
    return IsErrorWith(base::Code::kInvalid, "Invalid params: request." + std::string(type));
  };
  // Zero and 2^63 are each tried in both places of the key, next to a valid 1, so each half has to
  // be checked on its own.
  const ca::request::GetCounteragent bad_keys[] = {{0, 1}, {1, 0}, {1, kCaTooLargeID}, {kCaTooLargeID, 1}};
  for (const auto& key : bad_keys) {
    EXPECT_THAT(stub.Call<ca::api::GetCounteragent>(key), refused("GetCounteragent"));
    // Both methods take the same request type, and a refusal names the type and not the method, so
    // the text is GetCounteragent here too.
    EXPECT_THAT(stub.Call<ca::api::GetCounteragent1CUID>(key), refused("GetCounteragent"));
  }
  EXPECT_THAT(client_->DeleteCounteragent(org_, 1, 0), refused("DeleteCounteragent"));
  EXPECT_THAT(client_->FindByINNKPP("7701234567", "", org_), refused("FindByINNKPP"));
  EXPECT_THAT(client_->FindByINNKPP(std::string(65, '1'), "770101001", org_), refused("FindByINNKPP"));

  const std::string long_query(257, 'a');
  // The explicit length is needed: without it the string would end at the NUL and become a plain,
  // valid "a".
  const std::string nul_query("a\0b", 3);
  // The values just outside the range; Found uses 999, which is accepted.
  for (std::uint64_t rows : {0, 1000})
    EXPECT_THAT(client_->GetCounteragentsPaginator(org_, 1, rows, 0, ""), refused("GetCounteragentsPaginator"));
  EXPECT_THAT(client_->GetCounteragentsPaginator(org_, 1, 10, 4, ""), refused("GetCounteragentsPaginator"));
  EXPECT_THAT(client_->GetCounteragentsPaginator(org_, 1, 10, 0, long_query), refused("GetCounteragentsPaginator"));
  EXPECT_THAT(client_->GetCounteragentsPaginator(org_, 1, 10, 0, nul_query), refused("GetCounteragentsPaginator"));
  // 256 characters pass where 257 were refused above, which fixes the bound exactly.
  EXPECT_THAT(client_->GetCounteragentsPaginator(org_, 1, 10, 0, std::string(256, 'a')), IsOk());
  EXPECT_THAT(client_->GetElementOptions(org_, 0, long_query), refused("GetElementOptions"));
  EXPECT_THAT(client_->GetElementOptions(0, 0, ""), refused("GetElementOptions"));

  // Sent through the stub because the client's own CounteragentsGetLabels turns a refusal into an
  // empty list, so the error would not be visible there. 1001 ids are refused and 1000 accepted.
  ca::request::CounteragentsGetLabels labels{.OrganizationID = org_};
  labels.IDS.assign(1001, 1);
  EXPECT_THAT(stub.Call<ca::api::CounteragentsGetLabels>(labels), refused("CounteragentsGetLabels"));
  labels.IDS.resize(1000);
  EXPECT_THAT(stub.Call<ca::api::CounteragentsGetLabels>(labels), IsOk());
}

// The exchange worker's rows meet the same code lengths; its refusals name these constraints.
TEST_F(CounteragentTest, CodeConstraintsAdmitTheLengthsThePagesAccept) {
  // An empty code is admitted everywhere. The refused values include lengths that lie between two
  // admitted ones: an INN may have 10 or 12 digits but not 11, an OGRN 13 or 15 but not 14, an
  // OKTMO 8 or 11 but not 9. A KPP may hold letters, an INN may not.
  const struct {
    std::string column;
    std::vector<std::string> admitted;
    std::vector<std::string> refused;
  } cases[] = {
      {"code_inn", {"", "7701234567", "500100732259"}, {"770123456", "77012345678", "770123456A", "7701234567890"}},
      {"code_kpp", {"", "770101001", "7701AB001"}, {"7701", "7701010011"}},
      {"code_ogrn", {"", "1027700132195", "304500116000157"}, {"102770013219", "10277001321951"}},
      {"code_okpo", {"", "12345678", "123456789", "1234567890"}, {"1234567", "12345678901"}},
      {"code_oktmo", {"", "45380000", "45380000001"}, {"4538000", "453800001"}},
  };
  // The codes rows need a counteragent to belong to. It is inserted by SQL so that it comes
  // without a codes row of its own.
  const auto id = std::stoull(
      Value("INSERT INTO counteragent.counteragents (organization_id, counteragent_name) VALUES ($1, 'Коды')"
            " RETURNING counteragent_id",
            db::Args(org_)));
  for (const auto& c : cases) {
    const std::string insert = "INSERT INTO counteragent.codes (counteragent_id, " + c.column + ") VALUES ($1, $2)";
    for (const auto& value : c.admitted) {
      SCOPED_TRACE(c.column + " " + value);
      EXPECT_THAT(Pool().Exec(insert, db::Args(id, value)), IsOk());
      // Clears the admitted row, so each value is inserted on its own and the refused ones below
      // also start without a codes row.
      Sql("DELETE FROM counteragent.codes WHERE counteragent_id = $1", db::Args(id));
    }
    for (const auto& value : c.refused) {
      SCOPED_TRACE(c.column + " " + value);
      // The expected constraint name is built from the column: code_inn gives
      // codes_code_inn_check. Renaming a constraint changes this text.
      EXPECT_THAT(Pool().Exec(insert, db::Args(id, value)),
                  IsErrorMatching(std::string("new row for relation \"codes\" violates check constraint \"codes_") +
                                  c.column + "_check\""));
    }
  }
}

// The database lowers the names it searches and the service lowers the query: they must
// agree on every letter, Cyrillic first.
TEST_F(CounteragentTest, QueriesAreLoweredAsTheDatabaseLowersNames) {
  // The samples go beyond Russian: accented Latin, Greek with a final sigma, the dotted capital I,
  // a titlecase digraph, Roman numerals and circled letters, full-width Latin and rarer Cyrillic.
  // If the two sides lowered a letter differently, a name containing it could not be found by
  // typing it.
  for (std::string text : {"ДАТА ЁЖ Ъ", "ÀÉÎÕÜ Ÿ", "ΣΑΣ Ω", "İI", "ǅ Ⅻ Ⓐ", "ＡＢＣ", "Ѐ Ӂ Ԯ", "abc 123 %_\\"}) {
    EXPECT_EQ(ca::Lower(text), Value("SELECT lower($1)", db::Args(text))) << text;
  }
  // Outer spaces are dropped, runs of spaces act as one, and each gap becomes %, so any text may
  // stand between the words while their order is kept.
  EXPECT_EQ(ca::SearchPattern(" Ив  ПЕТ "), "%ив%пет%");
  EXPECT_EQ(ca::SearchPattern("100%_\\"), "%100\\%\\_\\\\%");
  // A blank query gives an empty pattern and not "%"; the searches below show that it lists
  // everything.
  EXPECT_EQ(ca::SearchPattern("   "), "");
}

TEST_F(CounteragentTest, SearchFindsWordsInOrderAcrossNameFullNameAndINN) {
  // org 0 stands for the test's own organisation, which Sample has already filled in.
  auto add = [&](const std::string& name, const std::string& full_name, const std::string& inn, std::uint64_t org = 0) {
    auto c = Sample(name);
    c.FullName = full_name;
    c.INN = inn;
    if (org != 0) c.OrganizationID = org;
    return Add(c);
  };
  // The searched text is name, full name and INN in that order. "альфа компания" finds this row
  // because the first word is in the name and the second in the full name after it; the reverse
  // order finds nothing.
  add("Альфа", "Строительная компания", "7701234567");
  add("Бета", "Ёлочный базар", "500100732259");
  add("100% Качество", "Качество_1", "");
  add("Путь C:\\Temp", "Back\\slash", "");
  ASSERT_THAT(client_->DeleteCounteragent(org_, add("Гамма", "Гамма сервис", ""), 7), IsOk());
  add("Альфа чужая", "Строительная компания", "7701234567", other_org_);

  // In the byte order that Found sorts by. The deleted row and the other organisation's row are
  // absent.
  const std::vector<std::string> all = {"100% Качество", "Альфа", "Бета", "Путь C:\\Temp"};
  const struct {
    std::string query;
    std::vector<std::string> names;
  } cases[] = {
      {"", all},
      {"   ", all},
      {"альфа компания", {"Альфа"}},
      {"компания альфа", {}},  // the words keep their order
      {"АЛЬФА  КОМПАНИЯ", {"Альфа"}},
      {"ЁЛОЧНЫЙ", {"Бета"}},
      {"ния7701", {"Альфа"}},  // the full name runs into the INN
      {"компания 7701", {"Альфа"}},
      {"100%", {"100% Качество"}},
      {"%", {"100% Качество"}},
      {"_1", {"100% Качество"}},
      {"\\", {"Путь C:\\Temp"}},
      {"c:\\temp", {"Путь C:\\Temp"}},
      {"гамма", {}},  // deleted
      {"чужая", {}},  // another organisation's
  };
  for (const auto& c : cases) EXPECT_EQ(Found(c.query), c.names) << "query \"" << c.query << "\"";

  // The picker follows the same search rules: the first word is found in the name and 77 in the
  // INN. Its label is the name, a space and the INN.
  auto options = client_->GetElementOptions(org_, 0, "АЛЬФА 77");
  ASSERT_THAT(options, IsOk());
  ASSERT_EQ(options->size(), 1u);
  EXPECT_EQ(options->front().Label, "Альфа 7701234567");
}

TEST_F(CounteragentTest, RegisterPagesFollowTheLatestChangeAndTheCategory) {
  std::vector<std::uint64_t> ids;
  // Gives К0 to К4 the categories 1, 2, 2, 0 and 3. The name is taken from the list's size before
  // the id is added, so К0 belongs to ids[0].
  for (std::uint8_t smb : {1, 2, 2, 0, 3}) {
    auto c = Sample("К" + std::to_string(ids.size()));
    c.SmallMediumBusinessesID = smb;
    ids.push_back(Add(c));
  }
  Sql("UPDATE counteragent.counteragents SET external_id = 42 WHERE counteragent_id = $1", db::Args(ids[4]));
  ASSERT_THAT(client_->DeleteCounteragent(org_, Add(Sample("Удалён")), 7), IsOk());
  auto first = Sample("К0");
  first.CounteragentID = ids[0];
  first.SmallMediumBusinessesID = 2;
  ASSERT_THAT(client_->UpdateCounteragent(first), IsOk());  // now the latest change, in category 2
  // A row the exchange worker writes counts too.
  Sql("INSERT INTO counteragent.counteragents (organization_id, counteragent_name, small_medium_businesses_id,"
      " created_at, updated_at) VALUES ($1, 'Из 1С', 3, now() - interval '1 day', now() - interval '1 day')",
      db::Args(org_));
  // By now К0 has moved from category 1 to 2, the deleted sample has left category 1, and a row
  // has come in by plain SQL. The live rows are one in category 0, three in 2 and two in 3, and
  // the kept totals must say the same.
  EXPECT_EQ(CountMismatches(org_), "0");

  auto names = [](const ca::response::CounteragentsPaginator& page) {
    std::vector<std::string> out;
    for (const auto& row : page.Counteragents.Items) out.push_back(row.Name);
    return out;
  };
  // Page 0 is treated as page 1. К0 leads because it was updated last, and К4 follows as the
  // newest of the others.
  for (std::uint64_t current : {0, 1}) {
    auto page = client_->GetCounteragentsPaginator(org_, current, 2, 0, "");
    ASSERT_THAT(page, IsOk());
    EXPECT_EQ(page->Total, 6u);
    EXPECT_EQ(names(*page), (std::vector<std::string>{"К0", "К4"}));
  }
  auto second = client_->GetCounteragentsPaginator(org_, 2, 2, 0, "");
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(names(*second), (std::vector<std::string>{"К3", "К2"}));
  // Three pages of two hold all six rows, so page 4 is empty; it is no error, and the total is
  // still reported.
  auto past_end = client_->GetCounteragentsPaginator(org_, 4, 2, 0, "");
  ASSERT_THAT(past_end, IsOk());
  EXPECT_EQ(past_end->Total, 6u);
  EXPECT_THAT(past_end->Counteragents.Items, IsEmpty());

  auto medium = client_->GetCounteragentsPaginator(org_, 1, 10, 2, "");
  ASSERT_THAT(medium, IsOk());
  // К0 counts here because of its update; К1 and К2 were added with this category.
  EXPECT_EQ(medium->Total, 3u);
  EXPECT_EQ(names(*medium), (std::vector<std::string>{"К0", "К2", "К1"}));
  // With search words the total counts the matches.
  auto searched = client_->GetCounteragentsPaginator(org_, 2, 1, 2, "к");
  ASSERT_THAT(searched, IsOk());
  EXPECT_EQ(searched->Total, 3u);
  // The second page of one row skips К0, while the total above still counts all three matches.
  EXPECT_EQ(names(*searched), (std::vector<std::string>{"К2"}));

  nlohmann::json raw;
  // Category 3 also holds the row named "Из 1С", which the query keeps out. The whole reply is
  // compared, so an extra or missing key in a register row fails the test; 42 is the external_id
  // set above.
  ASSERT_THAT(
      Call("Counteragents.GetCounteragentsPaginator", {{"o", org_}, {"s", 3}, {"q", "К4"}, {"l", {{"l", 5}}}}, &raw),
      IsOk());
  EXPECT_EQ(raw, nlohmann::json({{"t", 1},
                                 {"c",
                                  {{{"c", ids[4]},
                                    {"e", 42},
                                    {"n", "К4"},
                                    {"i", "7701234567"},
                                    {"k", "770101001"},
                                    {"d", "поставщик <бумаги>"}}}}}));
}

TEST_F(CounteragentTest, PickerOptionsKeepADeletedSelectionAndHoldAtMostTwentyOne) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 25; ++i) ids.push_back(Add("Поставщик " + std::to_string(i)));
  const auto selected = ids[3];
  ASSERT_THAT(client_->DeleteCounteragent(org_, selected, 7), IsOk());
  const auto foreign = Add([&] {
    auto c = Sample("Чужой");
    c.OrganizationID = other_org_;
    return c;
  }());

  auto options = client_->GetElementOptions(org_, selected, "");
  ASSERT_THAT(options, IsOk());
  // Of the 25 added, 24 are live. The list takes 20 of them and puts the selected one in front
  // although it is deleted, which makes 21.
  ASSERT_EQ(options->size(), 21u);
  EXPECT_EQ(options->front().CounteragentID, selected);
  EXPECT_EQ(options->front().Label, "Поставщик 3 7701234567");
  EXPECT_EQ(
      std::count_if(options->begin(), options->end(), [&](const auto& o) { return o.CounteragentID == selected; }), 1);

  auto none_selected = client_->GetElementOptions(org_, 0, "");
  ASSERT_THAT(none_selected, IsOk());
  EXPECT_EQ(none_selected->size(), 20u);
  auto foreign_selected = client_->GetElementOptions(org_, foreign, "");
  ASSERT_THAT(foreign_selected, IsOk());
  // A selection from another organisation is ignored without an error, leaving the same 20 options
  // as with no selection.
  EXPECT_EQ(foreign_selected->size(), 20u);
  for (const auto& o : *foreign_selected) EXPECT_NE(o.CounteragentID, foreign);

  // A live selection that also matches comes once.
  // Every INN holds "12": the word after it keeps the others out.
  auto matching = client_->GetElementOptions(org_, ids[12], "поставщик 12 ооо");
  ASSERT_THAT(matching, IsOk());
  // The name, full name and INN run together, and "ооо" begins the full name, after "12" in the
  // name. For the other suppliers "12" first appears inside the INN, with no "ооо" after it. The
  // selected row also matches, so a list that did not merge the two would hold it twice.
  ASSERT_EQ(matching->size(), 1u);
  EXPECT_EQ(matching->front().CounteragentID, ids[12]);
  nlohmann::json raw;
  ASSERT_THAT(Call("Counteragents.GetElementOptions", {{"o", org_}, {"i", ids[12]}, {"q", "поставщик 12 ооо"}}, &raw),
              IsOk());
  EXPECT_EQ(raw, nlohmann::json::parse(R"([{"value":)" + std::to_string(ids[12]) +
                                       R"(,"label":"Поставщик 12 7701234567"}])"));
}

TEST_F(CounteragentTest, LabelsNameOnlyTheOrganisationsCounteragentsAndNeverFail) {
  const auto a = Add("Первый");
  const auto b = Add("Второй");
  ASSERT_THAT(client_->DeleteCounteragent(org_, b, 7), IsOk());
  const auto foreign = Add([&] {
    auto c = Sample("Чужой");
    c.OrganizationID = other_org_;
    return c;
  }());

  // Ids come as text and may be malformed: a word, a leading space, a sign, and a number of twenty
  // nines that exceeds 64 bits. One bad entry must not cost the caller the labels of the others.
  const std::vector<std::string> ids = {
      std::to_string(b), "x", " " + std::to_string(a), std::to_string(foreign), "-1", "+5", "99999999999999999999",
      std::to_string(a)};
  // Each name comes once, although the id of the first counteragent is listed twice, and the
  // deleted second one still has its label. The other organisation's id is passed over.
  EXPECT_THAT(client_->CounteragentsGetLabels(org_, ids), ElementsAre("Второй", "Первый"));
  EXPECT_THAT(client_->CounteragentsGetLabels(other_org_, ids), ElementsAre("Чужой"));
  EXPECT_THAT(client_->CounteragentsGetLabels(org_, {}), IsEmpty());
  // An organisation id of 0 gives an empty list and not an error, as does a list of 1001 ids, one
  // more than the service accepts.
  EXPECT_THAT(client_->CounteragentsGetLabels(0, ids), IsEmpty());
  EXPECT_THAT(client_->CounteragentsGetLabels(org_, std::vector<std::string>(1001, std::to_string(a))), IsEmpty());
  // Nothing answers: still a list.
  const ca::Client unreachable(services_.Rpc("counteragent-nowhere"));
  EXPECT_THAT(unreachable.CounteragentsGetLabels(org_, ids), IsEmpty());
}

}  // namespace
