// The list classifier service on a loopback port over a scratch database: versions, searches,
// pages, option lists and labels, through its typed client and raw calls where the client
// would not send the params.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "platform/record/json_decode.h"
#include "services/users_classifiers/client.h"
#include "services/users_classifiers/response.h"
#include "services/users_classifiers/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

namespace ucl = services::users_classifiers;
namespace ucl_element = lib::procedure::meta::element;
using ::testing::ElementsAre;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// Data belongs to kOrg unless a test says otherwise; kOtherOrg stands for the organisation whose
// calls must be refused or find nothing, and kUser is the changer passed with writes.
constexpr std::uint64_t kOrg = 5;
constexpr std::uint64_t kOtherOrg = 6;
constexpr std::uint64_t kUser = 77;

// A stored item form of text elements, each (alias, value), optionally disabled.
struct UclValue {
  std::string alias;
  std::string value;
  // Written to the form as the "da" mark, and only when true, so an enabled element has no such
  // key.
  bool disabled = false;
};
// Builds the JSON text of a form. Elements keep the order of `values` and are numbered from 1 in
// "o", and each value is wrapped in an array of one: {{"name", "beta"}} gives a single element
// with "n" and "l" both "name", "o" 1 and "v" ["beta"]. nlohmann::json sorts object keys and
// dump() adds no spaces, so the same values give the same text; the tests that compare ViewMeta
// with a fresh UclMeta rely on that.
std::string UclMeta(const std::vector<UclValue>& values) {
  nlohmann::json elements = nlohmann::json::array();
  int order = 0;
  for (const UclValue& v : values) {
    nlohmann::json e = {{"n", v.alias}, {"l", v.alias}, {"t", 2}, {"v", {v.value}}, {"o", ++order}};
    if (v.disabled) e["da"] = true;
    elements.push_back(e);
  }
  return nlohmann::json{{"t", ""}, {"e", elements}}.dump();
}

// Reduces an option list to its values, which are row ids as text. A failed call gives an empty
// list, so where rows are expected an error shows up as a mismatch rather than as a message.
std::vector<std::string> UclValues(const base::Result<std::vector<ucl_element::Options>>& options) {
  std::vector<std::string> out;
  if (!options) return out;
  for (const auto& o : *options) out.push_back(o.Value);
  return out;
}

// Fixture that runs every test against the service started through InitServer, with the tables
// emptied first. That is why tests may insert rows under fixed item ids, count whole tables and
// read a single row without a WHERE clause.
class UserClassifiersTest : public testsupport::ServiceSuite<ucl::Client> {
 protected:
  UserClassifiersTest() : ServiceSuite("users-classifiers", &ucl::InitServer) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here; otherwise the TRUNCATE would run although the service or database may not have come
    // up.
    if (HasFatalFailure() || IsSkipped()) return;
    // RESTART IDENTITY makes generated ids start over for each test, and CASCADE also empties
    // tables that refer to these by foreign key.
    Sql("TRUNCATE user_classifiers.list_items, user_classifiers.classifiers_fields, user_classifiers.counters,"
        " user_classifiers.classifiers, elements.fields RESTART IDENTITY CASCADE");
  }

  // ASSERT macros work only in functions that return void, so a failure here is recorded with
  // EXPECT and 0 is returned; the test goes on with that id.
  std::uint64_t NewClassifier(std::uint64_t org = kOrg, const std::string& name = "Склады") {
    auto id = client_->AddClassifierList({.OrganizationID = org, .Name = name, .ChangerID = kUser});
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }

  // Adds an item with one text value, its search text the value lower-cased; answers its row id.
  std::uint64_t NewItem(std::uint64_t classifier, const std::string& value, const std::string& ts = "") {
    // The search text is `ts`, or the value exactly as given when `ts` is empty. The item is
    // always added for kOrg, so `classifier` has to be one of kOrg's.
    auto id = Stub<ucl::api::Api>().Call<ucl::api::AddListItem>(
        ucl::request::AddListItem{.ViewMeta = UclMeta({{"name", value}}),
                                  .TsString = ts.empty() ? value : ts,
                                  .OrganizationID = kOrg,
                                  .ClassifierID = classifier,
                                  .ChangerID = kUser});
    EXPECT_THAT(id, IsOk()) << value;
    return id ? *id : 0;
  }

  // An update closes row `item` and opens a new one under another id. Take the new id from OpenRow
  // before changing the item again. The ASSERT leaves only this helper, not the calling test.
  void Update(std::uint64_t classifier, std::uint64_t item, const std::string& value) {
    ASSERT_THAT(client_->UpdateListItem(classifier, item, kOrg, kUser, UclMeta({{"name", value}}), value), IsOk());
  }

  // The row id of the open row of the item that row `of` belongs to.
  std::uint64_t OpenRow(std::uint64_t of) {
    // All rows of one item share a guid, and the one with v_xmax 0 is current. `of` may therefore
    // be a row closed long ago, but the item must not be deleted, since then no open row is left
    // to find.
    return std::stoull(
        Value("SELECT item_id FROM user_classifiers.list_items WHERE v_xmax = 0 AND guid ="
              " (SELECT guid FROM user_classifiers.list_items WHERE item_id = $1)",
              db::Args(of)));
  }

  // Puts a field straight into the field library and returns its id. The type is 2, the same as in
  // UclMeta, and the alias is what later appears as the element's name in a form.
  std::uint64_t LibraryField(const std::string& alias, const std::string& label, std::uint64_t org = kOrg) {
    return std::stoull(
        Value("INSERT INTO elements.fields (organization_id, field_type, field_name, field_label)"
              " VALUES ($1, 2, $2, $3) RETURNING field_id",
              db::Args(org, alias, label)));
  }

  // Applies an empty element list, for tests that only need the classifier moved to its next
  // version.
  void Apply(std::uint64_t classifier) { ASSERT_THAT(client_->ApplyFields(classifier, {}, kOrg, kUser), IsOk()); }
};

TEST_F(UserClassifiersTest, ClassifierIdsStartAtAThousandSoTheyNeverReadAsASystemKind) {
  const std::uint64_t first = NewClassifier();
  EXPECT_GE(first, 1000u);
  // Ids are handed out one after another, so directly after a classifier is created, its id plus
  // one belongs to nobody; a later test uses that as a classifier that does not exist.
  EXPECT_EQ(NewClassifier(), first + 1);
  auto got = client_->GetClassifier(first, kOrg);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->Name, "Склады");
  EXPECT_EQ(got->Type, "list");
  EXPECT_THAT(client_->GetClassifier(first, kOtherOrg), IsError("NOT_FOUND"));
}

// A row is visible at V when v_xmin <= V and v_xmax is 0 or above V.
TEST_F(UserClassifiersTest, RowsAreVisibleFromTheirFirstVersionUntilTheyAreClosed) {
  const std::uint64_t c = NewClassifier();
  // Written by SQL because the version bounds must be chosen freely: row 101 is open from version
  // 3, row 102 runs from 3 and is closed at 5.
  Sql("INSERT INTO user_classifiers.list_items (item_id, classifier_id, item_view_meta, v_xmin, v_xmax) VALUES"
      " (101, $1, $2, 3, 0), (102, $1, $3, 3, 5)",
      db::Args(c, UclMeta({{"name", "open"}}), UclMeta({{"name", "closed"}})));
  struct Case {
    std::uint64_t version;
    std::vector<std::string> visible;
  };
  // The upper bound is exclusive. At 4 both rows show, as 3 <= 4 and 5 > 4; at 5 row 102 is gone,
  // as 5 > 5 is false. Version 2 lies before both rows.
  for (const Case& k :
       std::vector<Case>{{2, {}}, {3, {"101", "102"}}, {4, {"101", "102"}}, {5, {"101"}}, {9, {"101"}}}) {
    EXPECT_EQ(UclValues(client_->DirectLoader(c, k.version)), k.visible) << "version " << k.version;
    EXPECT_EQ(UclValues(client_->GetXHROption(c, k.version, 0, "")), k.visible) << "version " << k.version;
  }
}

// Items change at the current version; applying moves the classifier on, and an old version
// still shows the items as they stood.
TEST_F(UserClassifiersTest, ChangesAndDeletesKeepOlderVersionsAsTheyStood) {
  const std::uint64_t c = NewClassifier();
  const std::uint64_t a = NewItem(c, "alpha");
  const std::uint64_t b = NewItem(c, "bravo");
  const std::uint64_t k = NewItem(c, "charlie");
  EXPECT_EQ(Value("SELECT version_id FROM user_classifiers.classifiers WHERE classifier_id = $1", db::Args(c)), "1");
  Apply(c);
  EXPECT_EQ(Value("SELECT version_id FROM user_classifiers.classifiers WHERE classifier_id = $1", db::Args(c)), "2");

  // The classifier now stands at version 2, so row a is closed at 2 and stays visible at 1. Row a2
  // is opened and closed within version 2, so no version shows it: 2 <= 2 holds but 2 > 2 does
  // not.
  Update(c, a, "alpha two");
  const std::uint64_t a2 = OpenRow(a);
  // The replaced row is no longer the item's: changing it again is refused.
  EXPECT_THAT(client_->UpdateListItem(c, a, kOrg, kUser, UclMeta({{"name", "x"}}), "x"), IsError("NOT_FOUND"));
  Update(c, a2, "alpha three");
  const std::uint64_t a3 = OpenRow(a);
  // The row is closed, not removed: version 1 still lists b below. A second delete finds no open
  // row and is refused.
  ASSERT_THAT(client_->DeleteListItem(c, b, kOrg, kUser), IsOk());
  EXPECT_THAT(client_->DeleteListItem(c, b, kOrg, kUser), IsError("NOT_FOUND"));
  EXPECT_GT(a3, a2);
  EXPECT_GT(a2, k);

  struct Case {
    std::uint64_t version;
    std::vector<std::uint64_t> rows;
  };
  // Version 0 asks for the current rows. Lists run by row id, so the changed item moves behind k:
  // its open row a3 is newer, though the item itself was added first.
  for (const Case& v : std::vector<Case>{{1, {a, b, k}}, {2, {k, a3}}, {0, {k, a3}}}) {
    std::vector<std::string> want;
    for (std::uint64_t id : v.rows) want.push_back(std::to_string(id));
    EXPECT_EQ(UclValues(client_->DirectLoader(c, v.version)), want) << "version " << v.version;
  }
  // The counter counts live items, not rows: three added, two updates that leave it alone and one
  // delete make 2, while the table holds five rows.
  EXPECT_EQ(Value("SELECT items_counter FROM user_classifiers.counters WHERE classifier_id = $1", db::Args(c)), "2");
  EXPECT_EQ(Value("SELECT count(DISTINCT guid) FROM user_classifiers.list_items WHERE item_id IN ($1, $2, $3)",
                  db::Args(a, a2, a3)),
            "1");

  auto page = client_->ListItemsPaginator(c, kOrg, "", 1);
  ASSERT_THAT(page, IsOk());
  EXPECT_EQ(page->Total, 2u);
  ASSERT_EQ(page->Rows.Items.size(), 2u);
  EXPECT_EQ(page->Rows.Items[0].ID, k);
  EXPECT_EQ(page->Rows.Items[1].ID, a3);

  // Newest rows: the deleted item is not offered, yet a value that chose it still comes back,
  // as does an old row of a changed item.
  EXPECT_EQ(UclValues(client_->GetXHROption(c, 0, 0, "")),
            (std::vector<std::string>{std::to_string(k), std::to_string(a3)}));
  // The chosen row takes its place by row id instead of being put in front or at the end by rule,
  // hence b, k, a3.
  EXPECT_EQ(UclValues(client_->GetXHROption(c, 0, b, "")),
            (std::vector<std::string>{std::to_string(b), std::to_string(k), std::to_string(a3)}));
  EXPECT_EQ(UclValues(client_->GetXHROption(c, 2, a, "")),
            (std::vector<std::string>{std::to_string(a), std::to_string(k), std::to_string(a3)}));
  // A row id names one version for ever.
  auto old = client_->GetListItem(c, a, kOrg);
  ASSERT_THAT(old, IsOk());
  EXPECT_EQ(old->ViewMeta, UclMeta({{"name", "alpha"}}));
}

TEST_F(UserClassifiersTest, WritesThatReachNoRowOfTheOrganisationAreNotFound) {
  const std::uint64_t c = NewClassifier();
  const std::uint64_t field = LibraryField("AAAAAAAAAAAAAAAAAAA1", "Название");
  // The id returned here names the field's place in this classifier. Edits and deletes take it,
  // not the library's field id.
  auto attribute = client_->AddClassifierField(c, kOrg, kUser, field, 1, true);
  ASSERT_THAT(attribute, IsOk());
  const std::uint64_t item = NewItem(c, "alpha");
  const std::string meta = UclMeta({{"name", "beta"}});

  struct Case {
    const char* what;
    base::Result<> result;
  };
  // EditClassifierField answers with a value, while the case table holds results without one, so
  // only the error is carried over. The order 2 and the flag false differ from the stored 1 and
  // true, so an edit that slipped through would show in the check of the stored row.
  const auto edited = [&](std::uint64_t org) -> base::Result<> {
    auto r = client_->EditClassifierField(c, org, kUser, *attribute, 2, false);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // Each call runs while its case is being added, so by the time the loop looks at the results all
  // the writes have been tried, and the table checks after it cover them together.
  std::vector<Case> cases;
  cases.push_back({"UpdateClassifier",
                   client_->UpdateClassifier({.OrganizationID = kOtherOrg, .ID = c, .Name = "x", .ChangerID = kUser})});
  cases.push_back({"DeleteClassifier", client_->DeleteClassifier(c, kOtherOrg, kUser)});
  cases.push_back({"EditClassifierField", edited(kOtherOrg)});
  cases.push_back({"EditClassifierField of another classifier", [&]() -> base::Result<> {
                     // The attribute and the organisation are right here and only the classifier
                     // is wrong, so the edit must also match the attribute against its classifier.
                     auto r = client_->EditClassifierField(c + 1, kOrg, kUser, *attribute, 2, false);
                     if (!r) return std::unexpected(r.error());
                     return {};
                   }()});
  cases.push_back({"DeleteClassifierField", client_->DeleteClassifierField(c, *attribute, kOtherOrg, kUser)});
  cases.push_back({"UpdateListItem", client_->UpdateListItem(c, item, kOtherOrg, kUser, meta, "beta")});
  cases.push_back({"DeleteListItem", client_->DeleteListItem(c, item, kOtherOrg, kUser)});
  cases.push_back({"DeleteListItem of no row", client_->DeleteListItem(c, item + 100, kOrg, kUser)});
  cases.push_back({"AddListItem", client_->AddListItem(c, kOtherOrg, kUser, meta, "beta")});
  cases.push_back({"AddClassifierField of another organisation's field", [&]() -> base::Result<> {
                     // The classifier is kOrg's own, but the field was created for kOtherOrg:
                     // owning the classifier is not enough to attach a field.
                     auto r = client_->AddClassifierField(
                         c, kOrg, kUser, LibraryField("BBBBBBBBBBBBBBBBBBB1", "Чужое", kOtherOrg), 1, true);
                     if (!r) return std::unexpected(r.error());
                     return {};
                   }()});
  for (const Case& k : cases) EXPECT_THAT(k.result, IsError("NOT_FOUND")) << k.what;

  // Nothing changed.
  EXPECT_EQ(Value("SELECT classifier_name || is_deleted FROM user_classifiers.classifiers WHERE classifier_id = $1",
                  db::Args(c)),
            "Складыfalse");
  EXPECT_EQ(Value("SELECT field_order || ' ' || display_label FROM user_classifiers.classifiers_fields"), "1 true");
  EXPECT_EQ(Value("SELECT count(*) FROM user_classifiers.list_items"), "1");

  // The same writes from the owner go through.
  EXPECT_THAT(edited(kOrg), IsOk());
  EXPECT_THAT(client_->UpdateClassifier({.OrganizationID = kOrg, .ID = c, .Name = "Новое", .ChangerID = kUser}),
              IsOk());
  EXPECT_THAT(client_->UpdateListItem(c, item, kOrg, kUser, meta, "beta"), IsOk());
  EXPECT_THAT(client_->DeleteClassifierField(c, *attribute, kOrg, kUser), IsOk());
  // Deleted last, because the writes before it need a classifier that is still there.
  EXPECT_THAT(client_->DeleteClassifier(c, kOrg, kUser), IsOk());
  // The flag true asks for the deleted classifiers. The entry still has its new name and a count
  // of 1, as updating the item did not add to the counter.
  auto deleted = client_->GetClassifiers(kOrg, true, "");
  ASSERT_THAT(deleted, IsOk());
  ASSERT_EQ(deleted->size(), 1u);
  EXPECT_EQ((*deleted)[0].Name, "Новое");
  EXPECT_EQ((*deleted)[0].ItemsCounter, 1u);
}

// Words match in order with anything between them; "%", "_" and "\" are themselves.
TEST_F(UserClassifiersTest, SearchesMatchWordsInOrderAndTakeWildcardsLiterally) {
  const std::uint64_t c = NewClassifier();
  struct Item {
    std::string ts;
    std::uint64_t id = 0;
  };
  // The items come in pairs that differ only where a wildcard would hide it: "50%" against "500",
  // "a_b" against "axb". In a LIKE pattern an unescaped "\s" means a plain "s", so "k\s" would
  // find "backslash" instead of "back\slash".
  std::vector<Item> items = {{"alpha gamma beta"}, {"beta alpha"}, {"скидка 50% итог"},
                             {"скидка 500 итог"},  {"a_b"},        {"axb"},
                             {"back\\slash"},      {"backslash"}};
  for (Item& i : items) i.id = NewItem(c, i.ts);
  struct Case {
    std::string q;
    std::vector<std::size_t> found;  // indexes into items
  };
  // "alpha beta" finds item 0 across "gamma" but not item 1, where the words are reversed.
  // Capitals in the query match lower-case search text, Cyrillic included, and an empty query
  // finds everything.
  for (const Case& k : std::vector<Case>{{"alpha beta", {0}},
                                         {"ALPHA", {0, 1}},
                                         {"50%", {2}},
                                         {"СКИДКА итог", {2, 3}},
                                         {"a_b", {4}},
                                         {"k\\s", {6}},
                                         {"%", {2}},
                                         {"", {0, 1, 2, 3, 4, 5, 6, 7}}}) {
    std::vector<std::string> want;
    for (std::size_t n : k.found) want.push_back(std::to_string(items[n].id));
    // The version is still 1, as nothing was applied, so the explicit version and the current rows
    // must agree. Eight items stay below the limit on options, so the lists are complete.
    EXPECT_EQ(UclValues(client_->GetXHROption(c, 1, 0, k.q)), want) << k.q;
    EXPECT_EQ(UclValues(client_->GetXHROption(c, 0, 0, k.q)), want) << k.q;
    auto page = client_->ListItemsPaginator(c, kOrg, k.q, 1);
    ASSERT_THAT(page, IsOk()) << k.q;
    EXPECT_EQ(page->Total, k.found.size()) << k.q;
  }
  // Classifier names follow the same rule.
  NewClassifier(kOrg, "Скидки 50% сезон");
  NewClassifier(kOrg, "Скидки 500");
  auto named = client_->GetClassifiers(kOrg, false, "скидки 50%");
  ASSERT_THAT(named, IsOk());
  ASSERT_EQ(named->size(), 1u);
  EXPECT_EQ((*named)[0].Name, "Скидки 50% сезон");
}

TEST_F(UserClassifiersTest, PagesOfItemsKeepTheirLimitsAndTotals) {
  const std::uint64_t c = NewClassifier();
  std::vector<std::uint64_t> ids;
  // ids[n] is the item numbered n + 1. Of 1 to 35, 18 are odd and 17 even.
  for (int i = 1; i <= 35; ++i) ids.push_back(NewItem(c, (i % 2 ? "odd " : "even ") + std::to_string(i)));
  auto stub = Stub<ucl::api::Api>();
  // Goes through the raw stub so that the row limit, and an organisation of 0, can be sent as they
  // are.
  const auto page = [&](std::uint64_t limit, std::uint64_t current, std::string q = "", std::uint64_t org = kOrg) {
    return stub.Call<ucl::api::ListItemsPaginator>(
        ucl::request::ListItemsPaginator{.OrganizationID = org,
                                         .ClassifierID = c,
                                         .Query = std::move(q),
                                         .Limiter = {.RowsLimit = limit, .Current = current}});
  };
  struct Limit {
    std::uint64_t limit;
    bool valid;
    std::size_t rows;
  };
  // Valid limits run from 1 to 999; both neighbours are refused rather than adjusted.
  for (const Limit& l : std::vector<Limit>{{0, false, 0}, {1, true, 1}, {999, true, 35}, {1000, false, 0}}) {
    auto got = page(l.limit, 1);
    if (!l.valid) {
      EXPECT_THAT(got, IsErrorCode(base::Code::kInvalid)) << l.limit;
      continue;
    }
    ASSERT_THAT(got, IsOk()) << l.limit;
    EXPECT_EQ(got->Rows.Items.size(), l.rows) << l.limit;
  }
  struct Page {
    std::uint64_t current;
    std::size_t first;  // index into ids of the page's first row
    std::size_t rows;
  };
  // Page 0 reads as page 1. Page 4 starts at index (4 - 1) * 10 = 30, which leaves 5 of the 35
  // rows.
  for (const Page& p : std::vector<Page>{{0, 0, 10}, {1, 0, 10}, {3, 20, 10}, {4, 30, 5}}) {
    auto got = page(10, p.current);
    ASSERT_THAT(got, IsOk()) << p.current;
    EXPECT_EQ(got->Total, 35u);
    ASSERT_EQ(got->Rows.Items.size(), p.rows) << p.current;
    EXPECT_EQ(got->Rows.Items[0].ID, ids[p.first]) << p.current;
    // No form has been applied to this classifier, so there are no columns to show.
    EXPECT_TRUE(got->Columns.Items.empty());
  }
  // Without a query the total is the counter, even where it disagrees; with one, the matches.
  Sql("UPDATE user_classifiers.counters SET items_counter = 99 WHERE classifier_id = $1", db::Args(c));
  auto all = page(10, 1);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->Total, 99u);
  // Page 2 of 18 matches holds the 11th to the 18th, eight rows. The 11th odd number is 21, stored
  // at ids[20]. The total is 18 although the counter now says 99.
  auto odd = page(10, 2, "odd");
  ASSERT_THAT(odd, IsOk());
  EXPECT_EQ(odd->Total, 18u);
  ASSERT_EQ(odd->Rows.Items.size(), 8u);
  EXPECT_EQ(odd->Rows.Items[0].ID, ids[20]);
  EXPECT_THAT(page(10, 1, "", kOtherOrg), IsError("NOT_FOUND"));
  EXPECT_THAT(page(10, 1, "", 0), IsErrorCode(base::Code::kInvalid));
}

// At most 20 matches, and the chosen row besides them.
TEST_F(UserClassifiersTest, OptionSearchesAnswerTwentyMatchesAndTheChosenRow) {
  const std::uint64_t c = NewClassifier();
  std::vector<std::uint64_t> ids;
  for (int i = 1; i <= 25; ++i) ids.push_back(NewItem(c, "склад " + std::to_string(i)));
  NewItem(c, "офис");
  struct Case {
    const char* what;
    std::uint64_t chosen;
    std::size_t count;
  };
  // The first 20 matches are ids[0] to ids[19]. Choosing ids[21] adds a 21st option, which comes
  // last by row id; ids[19] is already among them and must not appear twice.
  for (const Case& k :
       std::vector<Case>{{"none chosen", 0, 20}, {"chosen outside", ids[21], 21}, {"chosen inside", ids[19], 20}}) {
    // Version 0 reads the current rows and 1 an explicit version; both must keep the same limit.
    for (std::uint64_t version : {std::uint64_t{0}, std::uint64_t{1}}) {
      auto got = client_->GetXHROption(c, version, k.chosen, "склад");
      ASSERT_THAT(got, IsOk()) << k.what;
      ASSERT_EQ(got->size(), k.count) << k.what << " at version " << version;
      EXPECT_EQ(got->front().Value, std::to_string(ids[0]));
      EXPECT_EQ(got->front().Label, "склад 1");
      if (k.chosen == ids[21]) {
        EXPECT_EQ(got->back().Value, std::to_string(ids[21]));
      }
    }
  }
  // The pages' search names the user's organisation: another one's classifier is not found.
  EXPECT_THAT(client_->GetXHROption(c, 1, 0, "", kOrg), IsOk());
  // The same call without an organisation, as in the loop above, is answered too; only an
  // organisation that is given and does not own the classifier is refused.
  EXPECT_THAT(client_->GetXHROption(c, 1, 0, "", kOtherOrg), IsError("NOT_FOUND"));
  EXPECT_THAT(client_->GetXHROption(0, 1, 0, ""), IsErrorCode(base::Code::kInvalid));
}

TEST_F(UserClassifiersTest, LabelsComeFromTheShownValuesOfTheRowsAskedFor) {
  const std::uint64_t c = NewClassifier();
  const std::uint64_t other = NewClassifier();
  // Row 7 has two shown values and a hidden one, 13 only a hidden one, 14 a form that is not JSON,
  // and 15 belongs to the other classifier.
  Sql("INSERT INTO user_classifiers.list_items (item_id, classifier_id, item_view_meta, v_xmin) VALUES"
      " (7, $1, $3, 1), (12, $1, $4, 1), (13, $1, $5, 1), (14, $1, 'not json', 1), (15, $2, $3, 1)",
      db::Args(c, other, UclMeta({{"code", "A7"}, {"name", "Семь"}, {"note", "скрыто", true}}),
               UclMeta({{"code", "B12"}}), UclMeta({{"code", "hidden", true}})));
  // Shown values are joined by a space. Labels do not follow the order asked for: 12 was named
  // first, yet row 7 comes first. "abc" is passed over without an error.
  EXPECT_THAT(client_->GetLabels(c, 1, {"12", "abc", "7"}), ElementsAre("A7 Семь", "B12"));
  // All values hidden, an unreadable form, another classifier's row, an id that is no number.
  EXPECT_THAT(client_->GetLabels(c, 1, {"13", "14", "15", "-1", " 7"}), ElementsAre("", ""));
  EXPECT_TRUE(client_->GetLabels(c, 1, {}).empty());
  EXPECT_TRUE(client_->GetLabels(0, 1, {"7"}).empty());  // refused: no labels, no error
}

// The applied form follows the attributes' order and hides exactly the attributes not shown;
// items saved before keep the form they were saved with.
TEST_F(UserClassifiersTest, ApplyingOrdersTheFormAndDisablesHiddenAttributes) {
  const std::uint64_t c = NewClassifier();
  const std::uint64_t old_item = NewItem(c, "старый");
  struct Attr {
    std::string alias;
    std::string label;
    std::int16_t order;
    bool shown;
    std::uint64_t field = 0;
  };
  // Listed out of order on purpose of the check: by `order` the sequence is attrs[1], attrs[2],
  // attrs[0], which the expectations below use.
  std::vector<Attr> attrs = {{"CCCCCCCCCCCCCCCCCCC1", "Код", 3, true},
                             {"AAAAAAAAAAAAAAAAAAA1", "Имя", 1, false},
                             {"BBBBBBBBBBBBBBBBBBB1", "Адрес", 2, true}};
  for (Attr& a : attrs) {
    a.field = LibraryField(a.alias, a.label);
    ASSERT_THAT(client_->AddClassifierField(c, kOrg, kUser, a.field, a.order, a.shown), IsOk());
  }
  auto fields = client_->GetClassifierFields(c, kOrg);
  ASSERT_THAT(fields, IsOk());
  ASSERT_EQ(fields->size(), 3u);
  EXPECT_EQ((*fields)[0].Label, "Имя");
  EXPECT_EQ((*fields)[0].TypeName, std::string(ucl_element::Info().at(2).Label));

  auto ids = client_->GetClassifierFieldsIDs(c, kOrg);
  ASSERT_THAT(ids, IsOk());
  // IDs keeps the attributes' order, while Shown is a map keyed by the field's alias, so the two
  // cannot be matched by position.
  EXPECT_EQ(ids->IDs, (std::vector<std::uint64_t>{attrs[1].field, attrs[2].field, attrs[0].field}));
  EXPECT_EQ(ids->Shown,
            (std::map<std::string, bool>{{attrs[0].alias, true}, {attrs[1].alias, false}, {attrs[2].alias, true}}));

  // Elements as the field library might build them: in its own order, one stale mark.
  std::vector<ucl_element::Element> elements;
  for (const Attr& a : attrs) elements.push_back({.Name = a.alias, .Label = a.label, .Type = 2});
  // This marks "Код" as disabled although its attribute is shown. Applying has to take both order
  // and mark from the attributes and ignore what the elements bring along.
  elements[0].Disabled = true;
  ASSERT_THAT(client_->ApplyFields(c, elements, kOrg, kUser), IsOk());

  auto stored = client_->GetFormElements(c, kOrg);
  ASSERT_THAT(stored, IsOk());
  std::vector<ucl_element::Element> applied;
  ASSERT_THAT(record::Unmarshal(*stored, applied), IsOk());
  ASSERT_EQ(applied.size(), 3u);
  // Position i maps through {1, 2, 0}: the first element must be "Имя" with Order 1 and Disabled
  // true, since it is not shown. Orders in the form count from 1.
  for (std::size_t i = 0; i < applied.size(); ++i) {
    const Attr& want = attrs[std::vector<std::size_t>{1, 2, 0}[i]];
    EXPECT_EQ(applied[i].Name, want.alias);
    EXPECT_EQ(applied[i].Order, static_cast<std::int16_t>(i + 1));
    EXPECT_EQ(applied[i].Disabled, !want.shown) << want.alias;
  }
  auto page = client_->ListItemsPaginator(c, kOrg, "", 1);
  ASSERT_THAT(page, IsOk());
  // The hidden attribute "Имя" still has its column; hiding disables the element but does not drop
  // it.
  ASSERT_EQ(page->Columns.Items.size(), 3u);
  EXPECT_EQ(page->Columns.Items[0].Label, "Имя");
  EXPECT_EQ(page->Columns.Items[2].Label, "Код");

  auto old = client_->GetListItem(c, old_item, kOrg);
  ASSERT_THAT(old, IsOk());
  EXPECT_EQ(old->ViewMeta, UclMeta({{"name", "старый"}}));
  EXPECT_THAT(client_->GetListItem(c, old_item, kOtherOrg), IsError("NOT_FOUND"));
  EXPECT_EQ(Value("SELECT version_id FROM user_classifiers.classifiers WHERE classifier_id = $1", db::Args(c)), "2");
  EXPECT_THAT(client_->ApplyFields(c, elements, kOtherOrg, kUser), IsError("NOT_FOUND"));
}

// Both calls must answer: the second failing fails the whole, though the first succeeded.
TEST_F(UserClassifiersTest, FieldIdsFailAsAWholeWhenTheShownFlagsCannotBeRead) {
  const std::uint64_t c = NewClassifier();
  const std::uint64_t field = LibraryField("AAAAAAAAAAAAAAAAAAA1", "Имя");
  ASSERT_THAT(client_->AddClassifierField(c, kOrg, kUser, field, 1, true), IsOk());
  auto stub = Stub<ucl::api::Api>();
  ucl::request::GetClassifierFieldsIDs p;
  p.OrganizationID = kOrg;
  p.ClassifierID = c;
  // With the table renamed, whatever reads the field library fails. The raw call still succeeds
  // because it needs only the ids, so the client's failure must come from its second call, for the
  // shown flags.
  Sql("ALTER TABLE elements.fields RENAME TO fields_away");
  EXPECT_THAT(stub.Call<ucl::api::GetClassifierFieldsIDs>(p), IsOk());
  EXPECT_THAT(client_->GetClassifierFieldsIDs(c, kOrg), IsErrorCode(base::Code::kInternal));
  // The checks between the two renames use EXPECT, so a failing one still gets here. SetUp
  // truncates elements.fields by name, so the table must have its name back before another test
  // uses the database.
  Sql("ALTER TABLE elements.fields_away RENAME TO fields");
  EXPECT_THAT(client_->GetClassifierFieldsIDs(c, kOrg), IsOk());
  // For another organisation this read gives an empty answer, not NOT_FOUND as the writes do.
  auto none = client_->GetClassifierFieldsIDs(c, kOtherOrg);
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->IDs.empty());
  EXPECT_TRUE(none->Shown.empty());
}

// The dialog's limit: 255 bytes, so 127 Cyrillic letters fit and 128 do not.
TEST_F(UserClassifiersTest, OutsideTextIsBoundedAndNeverCut) {
  std::string letters127;
  // Each "я" takes two bytes in UTF-8: 127 of them make 254, and one more makes 256, past the
  // limit of 255.
  for (int i = 0; i < 127; ++i) letters127 += "я";
  struct Case {
    const char* what;
    std::string name;
    std::string description;
    bool valid;
  };
  for (const Case& k : std::vector<Case>{{"127 letters", "Имя", letters127, true},
                                         {"128 letters", "Имя", letters127 + "я", false},
                                         {"NUL in the name", std::string("a\0b", 3), "", false},
                                         {"a long name", std::string(1001, 'n'), "", false}}) {
    auto id = client_->AddClassifierList(
        {.OrganizationID = kOrg, .Name = k.name, .Description = k.description, .ChangerID = kUser});
    if (k.valid) {
      ASSERT_THAT(id, IsOk()) << k.what;
      auto got = client_->GetClassifier(*id, kOrg);
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->Description, k.description);
    } else {
      EXPECT_THAT(id, IsErrorCode(base::Code::kInvalid)) << k.what;
    }
  }
  // The classifier is a fresh one of kOrg's, so the empty form is what gets the item refused, and
  // the count confirms no row was left behind.
  EXPECT_THAT(client_->AddListItem(NewClassifier(), kOrg, kUser, "", "x"), IsErrorCode(base::Code::kInvalid));
  EXPECT_EQ(Value("SELECT count(*) FROM user_classifiers.list_items"), "0");
}

// Needs neither service nor database: Scan is called directly with column text, and std::nullopt
// takes the place of SQL NULL, which is an error here and not an empty list.
TEST(UserClassifiersColumns, JsonColumnsDecodeArraysAndRefuseNull) {
  ucl::response::Columns columns;
  EXPECT_THAT(columns.Scan(std::nullopt), IsError("Incompatible type for Columns"));
  ASSERT_THAT(columns.Scan(R"([{"n":"a","l":"A"}])"), IsOk());
  ASSERT_EQ(columns.Items.size(), 1u);
  EXPECT_EQ(columns.Items[0].Label, "A");
  // Scanning into an object already in use replaces its items; the "A" column from the scan before
  // must be gone.
  ASSERT_THAT(columns.Scan("[]"), IsOk());
  EXPECT_TRUE(columns.Items.empty());
  ucl::response::Rows rows;
  EXPECT_THAT(rows.Scan(std::nullopt), IsError("Incompatible type for Rows"));
  EXPECT_FALSE(rows.Scan("{").has_value());
  // "m" holds the form as a JSON string, not as a nested object.
  ASSERT_THAT(rows.Scan(R"([{"i":3,"m":"{}","g":"x"}])"), IsOk());
  EXPECT_EQ(rows.Items.at(0).ID, 3u);
}

}  // namespace
