// The front registry on a loopback port, with the field library beside it, over the registry
// relations that the documents' triggers keep: pages and totals, rights, lots, sorts, limits,
// and random queries whose ids, order and totals must equal those of the registry's one
// statement over every row object (the reference below).
#include "services/front_registry/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/contract/states.h"
#include "lib/demands/item.h"
#include "lib/gpz/gpz.h"
#include "lib/procedure/states/states.h"
#include "services/elements/client.h"
#include "services/elements/server.h"
#include "services/front_registry/client.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"

namespace {

namespace fr = services::front_registry;
namespace f2 = services::front_registry::filters2;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;
using Ids = std::vector<std::uint64_t>;
using json = nlohmann::json;

// Library fields of every registry, one of each kind the filters treat apart.
const std::string kText = "fText000000000000001";
// Documents store this member as a list or as one bare value; Fill below writes both, for example
// ["1","3"] and "2".
const std::string kMulti = "fMulti00000000000002";
const std::string kFlags = "fFlags00000000000003";
const std::string kNum = "fNumber0000000000004";
const std::string kDate = "fDate000000000000005";
const std::string kTime = "fTime000000000000006";
const std::string kCheck = "fCheck00000000000007";
// The inserts below write organization 1 as a literal in their SQL, so a change here must reach
// those statements too.
constexpr std::uint64_t kOrg = 1;

// A user's rights are looked up under the decimal text of the id, so User(7) reads the key "7" of
// current_rights.
lib::auth::User User(std::uint64_t id) {
  lib::auth::User u;
  u.UserID = id;
  u.OrganizationID = kOrg;
  return u;
}

// A filter form element as the pages serialize it.
json El(const std::string& name, int kind, std::vector<std::string> values, std::vector<std::string> labels = {}) {
  // "b" is left out when there are no labels, so such an element has no "b" member at all rather
  // than an empty list.
  json e = {{"n", name}, {"t", kind}, {"v", values}};
  if (!labels.empty()) e["b"] = labels;
  return e;
}
// A braced list of one element would be taken for that element, not a list of it.
std::string Form(const std::vector<json>& elements) {
  // Starting from json::array() matters for Form({}): a default json is null and, with nothing
  // pushed, would serialize as null instead of [].
  json list = json::array();
  for (const auto& e : elements) list.push_back(e);
  return json{{"t", "Фильтры"}, {"e", list}}.dump();
}

// Keeps the order of the answer, so comparing the ids checks the sort as well as the rows.
Ids IdsOf(const lib::registry::RegistryResult& r) {
  Ids out;
  for (const auto& row : r.Values) out.push_back(row.ID);
  return out;
}

// Holds the database, the loopback services and one client. A test calls StartLibrary and Start
// itself, because one of them needs the registry to run without the library. Both helpers use
// ASSERT, which leaves the helper but not the test, so tests call them under
// ASSERT_NO_FATAL_FAILURE.
class FrontRegistryTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A fatal failure or a skip in the base SetUp does not leave this function, so without the
    // check the statements below would run with no database behind them.
    if (HasFatalFailure() || IsSkipped()) return;
    // Row triggers do not fire on TRUNCATE, so the registry relations and the totals are named
    // here beside the documents they are derived from; otherwise counts of an earlier test could
    // stay behind. The users and subdivisions are not in the list and outlive a test.
    Sql("TRUNCATE contracts.contracts, demand.items, gpz.gpz_items, gpz.gpz, procedure_1.procedures,"
        " procedure_1.lots, approval.approvals, personal_settings.flags, registry.viewers, registry.view_totals,"
        " registry.state_totals, registry.lot_state_totals,"
        " gpz.registry, procedure_1.registry, contracts.registry, demand.registry CASCADE");
    // Leaves organization 1 with exactly the seven fields inserted below. The tests that expect 7
    // filters, or a header of 9 or 62 columns, count on that.
    Sql("DELETE FROM elements.fields WHERE organization_id = 1");
    const std::string tags =
        "{use_in_procedure,use_in_contract,use_in_demands,use_in_registry_gpz,use_in_registry_procedure,"
        "use_in_registry_contract,use_in_registry_demand}";
    // These numbers are the library's field types, not the element kinds of a filter form. The
    // number field is type 15 here but is filtered with El(kNum, 18, ...); the check is 6 here and
    // 4 in a form.
    for (const auto& [alias, kind] : std::vector<std::pair<std::string, int>>{
             {kText, 2}, {kMulti, 2}, {kFlags, 2}, {kNum, 15}, {kDate, 8}, {kTime, 9}, {kCheck, 6}})
      Sql("INSERT INTO elements.fields (organization_id, field_type, field_reference, field_name, field_label,"
          " field_tags) VALUES (1, $1, 0, $2, $3, $4::varchar[])",
          db::Args(kind, alias, "Поле " + alias, tags));
  }

  // GoogleTest runs this after a failed ASSERT in the test body too, so the services are stopped
  // on every way out of a test.
  void TearDown() override { services_.Stop(); }

  void StartLibrary() {
    const char* source = std::getenv("TOLM_SOURCE_DIR");
    // Without the variable the templates are looked up from the current directory, so the test
    // must then run from the root of the source tree.
    services::elements::Handles h{
        .pool = Pool(), .salt = "test_salt", .templates = std::string(source ? source : ".") + "/web/templates/"};
    // The handler captures h by value, so it does not depend on this function's locals once
    // StartLibrary has returned.
    ASSERT_THAT(services_.Serve("elements", [h](lib::rpc::Listener& l) { services::elements::InitServer(h, l, {}); }),
                IsOk());
  }

  // The registry service; the library must be serving for its filter sets to have filters.
  void Start(fr::Limits limits = {}) {
    // The client for "elements" is made whether or not that service is running, which lets a test
    // start the registry with no library behind it.
    fr::Handles h{.pool = Pool(),
                  .library = std::make_shared<const services::elements::Client>(services_.Rpc("elements")),
                  .limits = limits};
    ASSERT_THAT(services_.Serve("front-registry", [h](lib::rpc::Listener& l) { fr::InitServer(h, l, {}); }), IsOk());
    // Reached only when Serve succeeded; after a failed Start client_ is still null, and a test
    // that went on would dereference it.
    client_ = std::make_unique<fr::Client>(services_.Rpc("front-registry"));
  }

  // n contracts the user may view, each a state and a number; ids from first.
  static void Contracts(std::uint64_t first, int n, std::uint64_t viewer) {
    // Even ids are in progress and odd ones are drafts; contract 12 has the text "K-12". The
    // series includes its end, hence the "- 1": Contracts(1, 45, 7) makes ids 1 to 45. The viewer
    // is passed as text because it becomes a key of the rights object.
    Sql("INSERT INTO contracts.contracts (contracts_id, organization_id, user_id, meta_info, current_rights)"
        " SELECT i, 1, 5, jsonb_build_object('cs', jsonb_build_object('Alias', CASE WHEN i % 2 = 0"
        "   THEN 'state_contract_progress' ELSE 'state_contract_draft' END, 'Title', 'x'),"
        "   'form_values', jsonb_build_object($4::text, jsonb_build_object('v', 'K-' || i))),"
        " jsonb_build_object($3::text, jsonb_build_array('contract_view'))"
        " FROM generate_series($1::bigint, $1::bigint + $2::bigint - 1) i",
        db::Args(first, n, std::to_string(viewer), kText));
  }

  // Declared before client_, so the client is destroyed first and the services after it.
  testsupport::Loopback services_;
  std::unique_ptr<fr::Client> client_;
};

// 45 rows in pages of 20 give 20, 20, 5 and 0. The fourth page lies past the end and must still
// report the total of 45.
TEST_F(FrontRegistryTest, PagesTakeTheirRowsInOneOrderWithTheWholeTotal) {
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Contracts(1, 45, 7));
  ASSERT_NO_FATAL_FAILURE(Start());
  // Without a condition from the viewer's total; with one from the count on its columns.
  const std::string forms[] = {Form({}), Form({El(kText, 2, {"K-"})})};
  // "K-" is part of every contract's text, so both forms select the same 45 rows and must give the
  // same pages, however the total is obtained.
  for (const auto& form : forms) {
    SCOPED_TRACE(form);
    Ids seen;
    for (std::uint64_t page : {1, 2, 3, 4}) {
      auto r = client_->Contracts(form, User(7), page, 20, {}, "");
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(r->Total, 45u);
      const Ids ids = IdsOf(*r);
      EXPECT_EQ(ids.size(), page < 3 ? 20u : page == 3 ? 5u : 0u);
      seen.insert(seen.end(), ids.begin(), ids.end());
      // Row objects carry the header's members and the user's flag.
      for (const auto& row : r->Values) {
        EXPECT_EQ(row.FieldValues.at(kText), "K-" + std::to_string(row.ID));
        // Nobody has marked these contracts, yet the "flags" member is there and null; at() would
        // throw if it were missing.
        EXPECT_EQ(row.FieldValues.at("flags"), nullptr);
      }
    }
    // Newest first, every row on exactly one page; page 1 skips nothing.
    Ids expected;
    // The counter is unsigned and ends when it reaches 0; with ">= 0" as the condition the loop
    // would never stop.
    for (std::uint64_t id = 45; id >= 1; --id) expected.push_back(id);
    // One comparison covers order, gaps and repeats: a row on two pages or on none would change
    // the joined list.
    EXPECT_THAT(seen, ElementsAreArray(expected));
  }
}

TEST_F(FrontRegistryTest, OnlyRowsUnderTheUsersViewRightAndTheTotalFollowsTheRights) {
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  // Contracts 1 to 3 are the ones user 7 may view at first; 10, 11 and 12, inserted next, are near
  // misses for that user.
  ASSERT_NO_FATAL_FAILURE(Contracts(1, 3, 7));
  // No entry for 7; an entry without the view right; the view right under "07", not "7".
  Sql("INSERT INTO contracts.contracts (contracts_id, organization_id, current_rights) VALUES"
      " (10, 1, '{\"8\": [\"contract_view\"]}'), (11, 1, '{\"7\": [\"contract_edit\"]}'),"
      " (12, 1, '{\"07\": [\"contract_view\"]}')");
  ASSERT_NO_FATAL_FAILURE(Start());
  // Asks again on each call, so the numbers below show the effect of the update just before them.
  auto total = [&](std::uint64_t user) -> std::uint64_t {
    auto r = client_->Contracts(Form({}), User(user), 1, 20, {}, "");
    EXPECT_THAT(r, IsOk());
    // No expectation below uses 999, so a failed call cannot pass for a correct total.
    return r ? r->Total : 999;
  };
  auto r = client_->Contracts(Form({}), User(7), 1, 20, {}, "");
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(IdsOf(*r), ElementsAre(3, 2, 1));
  // A user named in no document gets an empty answer and not an error.
  EXPECT_EQ(total(9), 0u);
  // Contract 10 is the only one that names user 8.
  EXPECT_EQ(total(8), 1u);
  Sql("UPDATE contracts.contracts SET current_rights = '{\"7\": [\"contract_view\"]}' WHERE contracts_id = 11");
  // The three first contracts and number 11, which has now gained the view right.
  EXPECT_EQ(total(7), 4u);
  Sql("UPDATE contracts.contracts SET current_rights = '{}' WHERE contracts_id IN (1, 11)");
  // Contracts 1 and 11 lose their rights together, which leaves 2 and 3.
  EXPECT_EQ(total(7), 2u);
  // Contract 2 keeps its right, so only the deleted mark can take it out of the rows and the
  // total.
  Sql("UPDATE contracts.contracts SET is_deleted = true WHERE contracts_id = 2");
  r = client_->Contracts(Form({}), User(7), 1, 20, {}, "");
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(IdsOf(*r), ElementsAre(3));
  EXPECT_EQ(r->Total, 1u);
}

TEST_F(FrontRegistryTest, QueriesOutsideTheLimitsAreRefused) {
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Contracts(1, 3, 7));
  // The limit is inclusive: 50 rows a page are accepted below and 51 refused.
  ASSERT_NO_FATAL_FAILURE(Start({.rows = 50}));
  const std::string none = Form({});
  // Pages count from 1, so page 0 is refused and not taken for the first page.
  EXPECT_THAT(client_->Contracts(none, User(7), 0, 20, {}, ""), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(client_->Contracts(none, User(7), 1, 0, {}, ""), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(client_->Contracts(none, User(7), 1, 51, {}, ""), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(client_->Contracts(none, User(7), 1, 50, {}, ""), IsOk());
  // An offset past any registry, and one that would wrap.
  EXPECT_THAT(client_->Contracts(none, User(7), std::uint64_t{1} << 62, 50, {}, ""), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(client_->Contracts(none, User(7), ~std::uint64_t{0}, 50, {}, ""), IsErrorCode(base::Code::kInvalid));
  // No user: refused before any statement.
  auto rpc = services_.Rpc("front-registry");
  // Calls the method with raw JSON because the client wants a User argument. The page and its size
  // are within the limits, so the missing user is the only ground for refusal.
  EXPECT_THAT(
      testsupport::CallJson(*rpc, "Contracts.SelectByFilter", json{{"filterSet", none}, {"pg", 1}, {"pgp", 20}}),
      IsErrorCode(base::Code::kInvalid));
}

TEST_F(FrontRegistryTest, AnEmptyFilterSetAnswersTheHeaderAlone) {
  // Three contracts the user may view exist, so the zero total below comes from the empty filter
  // set and not from an empty table.
  ASSERT_NO_FATAL_FAILURE(Contracts(1, 3, 7));
  ASSERT_NO_FATAL_FAILURE(Start());  // the library is not serving: every set starts empty
  auto r = client_->Contracts(Form({}), User(7), 1, 20, {}, "");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Total, 0u);
  EXPECT_THAT(r->Values, IsEmpty());
  // ASSERT, because the next line indexes the header. These two columns are there without the
  // library; its fields add one each, which makes 9 with the seven of SetUp.
  ASSERT_EQ(r->Header.size(), 2u);
  EXPECT_EQ(r->Header[0].Name, "state");
  // Even a query the service would refuse is answered so: nothing is looked at.
  EXPECT_THAT(client_->Contracts(Form({}), User(7), 0, 0, {}, ""), IsOk());
  auto set = client_->ContractsFilterSet();
  ASSERT_THAT(set, IsOk());
  EXPECT_THAT(set->Filters, IsEmpty());
}

TEST_F(FrontRegistryTest, SortsThatAreNotOneOfTheRegistrysFallBackToNewestFirst) {
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  // The update that follows sets the number to 5 - id, so contracts 1, 2, 3 and 4 hold "4", "3",
  // "2" and "1". Ascending by number is therefore 4, 3, 2, 1.
  ASSERT_NO_FATAL_FAILURE(Contracts(1, 4, 7));
  Sql("UPDATE contracts.contracts SET meta_info = jsonb_set(meta_info, ARRAY['form_values', $1::text],"
      " jsonb_build_object('v', (5 - contracts_id)::text))",
      db::Args(kNum));
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    std::string sort;
    Ids ids;
  };
  // The fallback order is also 4, 3, 2, 1, so the DESC case is the one that tells a real sort from
  // the fallback; the refused sorts must not come out as 1, 2, 3, 4.
  const std::vector<Case> cases = {
      {kNum + " ASC", {4, 3, 2, 1}},   // by the number, then id
      {kNum + " DESC", {1, 2, 3, 4}},  //
      {kNum, {4, 3, 2, 1}},            // one word
      {"nowhere ASC", {4, 3, 2, 1}},   // neither a filter nor a column
      {kNum + " asc", {4, 3, 2, 1}},   // not "ASC" or "DESC"
      {"", {4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sort);
    // The number element has no values and so sets no condition: all four rows come back in each
    // case.
    auto r = client_->Contracts(Form({El("sortby", 1, {c.sort}), El(kNum, 18, {})}), User(7), 1, 20, {}, "");
    ASSERT_THAT(r, IsOk());
    EXPECT_THAT(IdsOf(*r), ElementsAreArray(c.ids));
  }
  // Ties go by id: every row the same value.
  Sql("UPDATE contracts.contracts SET meta_info = jsonb_set(meta_info, ARRAY['form_values', $1::text],"
      " '{\"v\": \"1\"}')",
      db::Args(kNum));
  // With equal numbers the order is by ascending id even under DESC, unlike the newest-first
  // fallback. The page holds 3 of the 4 rows, so an unstable tie would also change which rows are
  // on it.
  auto r = client_->Contracts(Form({El("sortby", 1, {kNum + " DESC"}), El(kNum, 18, {})}), User(7), 1, 3, {}, "");
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(IdsOf(*r), ElementsAre(1, 2, 3));
}

TEST_F(FrontRegistryTest, AStateFilterAloneCountsTheRowsThatAreInTheStateNow) {
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Contracts(1, 6, 7));  // even ids in progress
  Sql("UPDATE contracts.contracts SET meta_info = jsonb_set(meta_info, '{cs,Alias}', '\"state_contract_initial\"')"
      " WHERE contracts_id % 2 = 1");
  ASSERT_NO_FATAL_FAILURE(Start());
  // A state filter carries numeric ids as text while documents store the alias, so the ids are
  // looked up by alias here.
  const std::string progress = std::to_string(lib::contract::ContractStates().at("state_contract_progress").ID);
  const std::string initial = std::to_string(lib::contract::ContractStates().at("state_contract_initial").ID);
  // Returns the ids with the total, so one comparison catches a total that has drifted away from
  // the rows.
  auto page = [&](std::vector<json> els) -> std::pair<Ids, std::uint64_t> {
    auto r = client_->Contracts(Form(els), User(7), 1, 20, {}, "");
    EXPECT_THAT(r, IsOk());
    return r ? std::pair(IdsOf(*r), r->Total) : std::pair(Ids{}, std::uint64_t{999});
  };
  // A form whose only element is the state filter, which is the case this test is about.
  auto in = [&](std::vector<std::string> states) { return page({El("state", 5, std::move(states))}); };
  EXPECT_EQ(in({progress}), std::pair(Ids{6, 4, 2}, std::uint64_t{3}));
  // Three contracts in each state: the total of two states is their sum.
  EXPECT_EQ(in({progress, initial}).second, 6u);
  // A state named twice must not be added twice, which would give 6.
  EXPECT_EQ(in({progress, progress}).second, 3u);

  // A new state, a lost and a regained right, a deleted document.
  Sql("UPDATE contracts.contracts SET meta_info = jsonb_set(meta_info, '{cs,Alias}', '\"state_contract_progress\"')"
      " WHERE contracts_id = 1");
  // Contract 1 moves from one state to the other; this line and the next check that it was added
  // to the new state and taken off the old one.
  EXPECT_EQ(in({progress}), std::pair(Ids{6, 4, 2, 1}, std::uint64_t{4}));
  EXPECT_EQ(in({initial}), std::pair(Ids{5, 3}, std::uint64_t{2}));
  // The state stays and the right moves from user 7 to user 8, so user 7's count of the state must
  // fall by one.
  Sql("UPDATE contracts.contracts SET current_rights = '{\"8\": [\"contract_view\"]}' WHERE contracts_id = 2");
  EXPECT_EQ(in({progress}), std::pair(Ids{6, 4, 1}, std::uint64_t{3}));
  // The right and the state change in one update. Contract 2 must enter user 7's count under the
  // new state only, although that user last saw it under the old one.
  Sql("UPDATE contracts.contracts SET current_rights = '{\"7\": [\"contract_view\"]}',"
      " meta_info = jsonb_set(meta_info, '{cs,Alias}', '\"state_contract_initial\"') WHERE contracts_id = 2");
  EXPECT_EQ(in({initial}), std::pair(Ids{5, 3, 2}, std::uint64_t{3}));
  Sql("UPDATE contracts.contracts SET is_deleted = true WHERE contracts_id = 3");
  // Contract 3 was in the initial state and viewable; its deletion leaves 5 and 2.
  EXPECT_EQ(in({initial}), std::pair(Ids{5, 2}, std::uint64_t{2}));
  // Progress holds 6, 4 and 1, initial holds 5 and 2: five of the six contracts, without the
  // deleted one.
  EXPECT_EQ(in({progress, initial}).second, 5u);
  // With another condition the rows are counted.
  EXPECT_EQ(page({El("state", 5, {progress}), El(kText, 2, {"K-6"})}), std::pair(Ids{6}, std::uint64_t{1}));
}

TEST_F(FrontRegistryTest, LibraryTextFiltersFindTheTypedTextInsideOneMemberInAnyCase) {
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  // The text member's "v" of each contract; 7 holds its text under another member only.
  Sql("INSERT INTO contracts.contracts (contracts_id, organization_id, meta_info, current_rights)"
      " SELECT (e->>'id')::bigint, 1, jsonb_build_object('form_values', e->'f'), '{\"7\": [\"contract_view\"]}'"
      " FROM jsonb_array_elements($1::jsonb) e",
      db::Args(json::array({
                               {{"id", 1}, {"f", {{kText, {{"v", "Beta (x)"}}}}}},
                               {{"id", 2}, {"f", {{kText, {{"v", "Альфа Омега"}}}}}},
                               {{"id", 3}, {"f", {{kText, {{"v", "a%b_c"}}}}}},
                               {{"id", 4}, {"f", {{kText, {{"v", "axb c"}}}}}},
                               {{"id", 5}, {"f", {{kText, {{"v", 12345}}}}}},
                               {{"id", 6}, {"f", {{kText, {{"v", json::array({"Abc", "Def"})}}}}}},
                               {{"id", 7}, {"f", {{kMulti, {{"v", "gamma ray"}}}, {kText, {{"v", "ray"}}}}}},
                               {{"id", 8}, {"f", {{kText, "gamma"}}}},
                           })
                   .dump()));
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    std::vector<std::string> typed;
    Ids ids;
  };
  // The list in contract 6 reads [Abc, Def] once its quotes are gone, so "c, d" matches across the
  // comma. "gamma" is also in contract 8, but there the text member is a bare string without "v".
  // "ta" is in "Beta" and "ЕГА" in "Омега", which gives both rows, newest first.
  const std::vector<Case> cases = {
      {{"BETA (X"}, {1}},      {{"оМЕГ"}, {2}}, {{"a%b"}, {3}},  // "%" is no wildcard
      {{"b_c"}, {3}},                                            // nor is "_"
      {{"234"}, {5}},                                            // a number's text
      {{"c, d"}, {6}},                                           // a list's text, without its quotes
      {{"gamma"}, {}},                                           // held by another member only
      {{"zzzz", "beta"}, {1}},                                   // any of the texts
      {{"ta", "ЕГА"}, {2, 1}},                                   // a short text: no keys of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed[0]);
    auto r = client_->Contracts(Form({El(kText, 2, c.typed)}), User(7), 1, 20, {}, "");
    ASSERT_THAT(r, IsOk());
    EXPECT_THAT(IdsOf(*r), ElementsAreArray(c.ids));
    // None of the cases fills the page of 20, so the total must equal the number of rows returned.
    EXPECT_EQ(r->Total, c.ids.size());
  }
  // A changed text is found by its new keys and no longer by its old ones.
  Sql("UPDATE contracts.contracts SET meta_info = jsonb_set(meta_info, ARRAY['form_values', $1::text],"
      " '{\"v\": \"Delta\"}') WHERE contracts_id = 1",
      db::Args(kText));
  // Contract 1 held "Beta (x)" and now holds "Delta": "beta" must find nothing, and "ELT" finds
  // the new text from its middle and in another case.
  for (const auto& [typed, total] : std::vector<std::pair<std::string, std::uint64_t>>{{"beta", 0}, {"ELT", 1}}) {
    auto r = client_->Contracts(Form({El(kText, 2, {typed})}), User(7), 1, 20, {}, "");
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->Total, total) << typed;
  }
}

// PostgreSQL passes at most 100 arguments to a function by default, so one jsonb_build_object call
// can hold 50 members at most. The 65 members expected here cannot come from a single call.
TEST_F(FrontRegistryTest, SixtyColumnsFitTheRowObject) {
  // 53 fields on top of the seven of SetUp make 60. The names run from wide0000000000000000 to
  // wide0000000000000052, as long as the other aliases.
  for (int i = 0; i < 53; ++i)
    Sql("INSERT INTO elements.fields (organization_id, field_type, field_reference, field_name, field_label,"
        " field_tags) VALUES (1, 2, 0, $1, 'x', '{use_in_contract,use_in_registry_contract}'::varchar[])",
        db::Args(fmt::format("wide{:016d}", i)));
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Contracts(1, 2, 7));
  // There is no WHERE, so both contracts get a value in the last of the added fields.
  Sql("UPDATE contracts.contracts SET meta_info = jsonb_set(meta_info, '{form_values,wide0000000000000052}',"
      " '{\"v\": \"last\"}')");
  ASSERT_NO_FATAL_FAILURE(Start());
  auto r = client_->Contracts(Form({}), User(7), 1, 20, {}, "");
  ASSERT_THAT(r, IsOk());
  // The 60 library fields and the two columns that are there without the library.
  EXPECT_EQ(r->Header.size(), 62u);
  ASSERT_EQ(r->Values.size(), 2u);
  EXPECT_EQ(r->Values[0].FieldValues.size(), 65u);  // the flag, 62 columns, the approval, the initiators
  EXPECT_EQ(r->Values[0].FieldValues.at("wide0000000000000052"), "last");
}

TEST_F(FrontRegistryTest, AStatementPastItsTimeoutFails) {
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Contracts(1, 3, 7));
  ASSERT_NO_FATAL_FAILURE(Start({.statement_timeout = std::chrono::milliseconds(300)}));
  // A connection of its own keeps the transaction, and with it the lock, open while the service
  // queries on another one.
  auto holder = Pool().Acquire();
  ASSERT_THAT(holder, IsOk());
  ASSERT_THAT(holder->Exec("BEGIN"), IsOk());
  // ACCESS EXCLUSIVE is the one lock mode that blocks a plain SELECT; a weaker lock would let the
  // registry's query through and nothing would time out.
  ASSERT_THAT(holder->Exec("LOCK TABLE contracts.registry IN ACCESS EXCLUSIVE MODE"), IsOk());
  const auto started = std::chrono::steady_clock::now();
  auto r = client_->Contracts(Form({El(kText, 2, {"K"})}), User(7), 1, 20, {}, "");
  // The text is PostgreSQL's own, so the statement was cancelled in the server. EXPECT rather than
  // ASSERT lets the test go on to the ROLLBACK even when this fails.
  EXPECT_THAT(r, IsError("canceling statement due to statement timeout"));
  // A loose bound: far above the 300 ms timeout, for slow machines, yet it shows that the call did
  // not wait for the lock to be released.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_THAT(holder->Exec("ROLLBACK"), IsOk());
  // The same query passes once the lock is gone, so a cancelled statement does not leave the
  // service unable to answer.
  EXPECT_THAT(client_->Contracts(Form({El(kText, 2, {"K"})}), User(7), 1, 20, {}, ""), IsOk());
}

TEST_F(FrontRegistryTest, ProceduresCarryTheirLotsAndTheLotFilterKeepsMatchingOnes) {
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  // Procedure 1 gets two lots and procedure 2 one, while procedure 3 starts with none.
  Sql("INSERT INTO procedure_1.procedures (id, organization_id, number, meta_info, current_rights) VALUES"
      " (1, 1, 'P-1', '{\"state\": \"state_published\"}', '{\"7\": [\"view_procedure\"]}'),"
      " (2, 1, 'P-2', '{\"state\": \"state_published\"}', '{\"7\": [\"view_procedure\"]}'),"
      " (3, 1, 'P-3', '{\"state\": \"state_initial\"}', '{\"7\": [\"view_procedure\"]}')");
  Sql("INSERT INTO procedure_1.lots (id, procedure_id, meta_info) VALUES"
      " (11, 1, '{\"state\": \"state_lot_initial\", \"lot_number\": {\"v\": \"1\"}}'),"
      " (12, 1, '{\"state\": \"state_lot_published\", \"lot_number\": {\"v\": \"2\"}}'),"
      " (21, 2, '{\"state\": \"state_lot_published\", \"lot_number\": {\"v\": \"1\"}}')");
  ASSERT_NO_FATAL_FAILURE(Start());
  auto all = client_->Procedure(Form({}), User(7), 1, 20, {}, "", 0);
  ASSERT_THAT(all, IsOk());
  ASSERT_THAT(IdsOf(*all), ElementsAre(3, 2, 1));
  // Without lots: the one empty record.
  ASSERT_EQ(all->Values[0].Lots.Lots.size(), 1u);
  // A procedure without lots still carries a list of one record, with id 0, so a reader of the
  // list cannot take its length for the number of lots.
  EXPECT_EQ(all->Values[0].Lots.Lots[0].ID, 0u);
  // Newest first, Values[2] is procedure 1 with lots 11 and 12.
  EXPECT_EQ(all->Values[2].Lots.Lots.size(), 2u);
  EXPECT_EQ(all->Values[0].FieldValues.at("number"), "P-3");

  // The map goes from id to alias, so the id of a given alias has to be searched for.
  std::string published;
  for (const auto& [id, alias] : lib::procedure::states::LotStatesAliases())
    if (alias == "state_lot_published") published = std::to_string(id);
  // An empty id would go into the filter as a value and make the results below meaningless, so the
  // test stops here.
  ASSERT_FALSE(published.empty());
  auto kept = client_->Procedure(Form({El("lot_state", 5, {published})}), User(7), 1, 20, {}, "", 0);
  ASSERT_THAT(kept, IsOk());
  // Procedure 3 has no lot and drops out; procedure 1 stays because one of its two lots matches.
  EXPECT_THAT(IdsOf(*kept), ElementsAre(2, 1));
  EXPECT_EQ(kept->Total, 2u);
  // The filter narrows the lots inside the row too: procedure 1 keeps lot 12 and loses lot 11,
  // which is in another state.
  ASSERT_EQ(kept->Values[1].Lots.Lots.size(), 1u);
  EXPECT_EQ(kept->Values[1].Lots.Lots[0].ID, 12u);

  // The total of one lot state follows the lots, the rights and the procedures.
  auto published_total = [&] {
    // The state is named twice on purpose: the total must be the same as for one mention.
    auto r = client_->Procedure(Form({El("lot_state", 5, {published, published})}), User(7), 1, 20, {}, "", 0);
    EXPECT_THAT(r, IsOk());
    return r ? r->Total : 999;
  };
  // Four lots are now in the state, 12, 21, 22 and 31, but they belong to three procedures.
  Sql("INSERT INTO procedure_1.lots (id, procedure_id, meta_info) VALUES"
      " (31, 3, '{\"state\": \"state_lot_published\"}'), (22, 2, '{\"state\": \"state_lot_published\"}')");
  EXPECT_EQ(published_total(), 3u);  // a procedure counts once, whatever its lots in the state
  Sql("UPDATE procedure_1.lots SET meta_info = '{\"state\": \"state_lot_initial\"}' WHERE id = 12");
  // Lot 12 was procedure 1's last one in the state; procedures 2 and 3 remain.
  EXPECT_EQ(published_total(), 2u);
  Sql("UPDATE procedure_1.procedures SET current_rights = '{}' WHERE id = 2");
  // Procedure 2 has two lots in the state, yet losing the right to it lowers the total by one, not
  // by two.
  EXPECT_EQ(published_total(), 1u);
  Sql("UPDATE procedure_1.procedures SET current_rights = '{\"7\": [\"view_procedure\"]}' WHERE id = 2");
  EXPECT_EQ(published_total(), 2u);
  Sql("UPDATE procedure_1.procedures SET deleted = true WHERE id = 3");
  // Procedure 3 goes with its lot 31, which leaves procedure 2 alone.
  EXPECT_EQ(published_total(), 1u);
}

TEST_F(FrontRegistryTest, TheRowsFollowTheirDocumentsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
      " VALUES (7501, 1, 'Отдел', '7501') ON CONFLICT DO NOTHING");
  // SetUp does not empty the users, so this row may remain from an earlier run with the surname
  // this test gives it later. DO UPDATE puts the first surname back; DO NOTHING would make a
  // second run fail.
  Sql("INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login, user_lastname)"
      " VALUES (7540, 1, 7501, 'author7540', 'Иванов')"
      " ON CONFLICT (user_id) DO UPDATE SET user_lastname = 'Иванов'");
  Sql("INSERT INTO demand.items (id, organization_id, user_id, meta_info, current_rights) VALUES"
      " (1, 1, 7540, '{\"n\": \"Д-1\"}', '{\"7\": [\"demand_view\"]}'),"
      " (2, 1, 7540, '{\"n\": \"Д-2\"}', '{\"7\": [\"demand_view\"]}')");
  ASSERT_NO_FATAL_FAILURE(Start());
  auto page = [&] {
    auto r = client_->Demands(Form({}), User(7), 1, 20, {});
    EXPECT_THAT(r, IsOk());
    // After a failed call an empty result is returned, so the size check that follows stops the
    // test before any row is indexed.
    return r ? *r : lib::registry::RegistryResult{};
  };
  auto r = page();
  ASSERT_EQ(r.Values.size(), 2u);
  EXPECT_EQ(r.Values[0].FieldValues.at("organizer")["l"], "Иванов");
  // Without an approval the member is present and null.
  EXPECT_EQ(r.Values[0].FieldValues.at("approval_data"), nullptr);

  // Three changes on three tables: the author, an approval and the document itself. The next page
  // is asked for without a pause and must show them together.
  Sql("UPDATE passport.users SET user_lastname = 'Петров' WHERE user_id = 7540");
  Sql("INSERT INTO approval.approvals (object, object_id, finished, current) VALUES ('demand', 2, 1, 'started-block')");
  Sql("UPDATE demand.items SET deleted = true WHERE id = 1");
  r = page();
  ASSERT_EQ(r.Values.size(), 1u);
  EXPECT_EQ(r.Total, 1u);
  // The demand itself was not touched; its row follows the name of its author.
  EXPECT_EQ(r.Values[0].FieldValues.at("organizer")["l"], "Петров");
  EXPECT_EQ(r.Values[0].FieldValues.at("approval_data")["v"], 1);
  // The filter must find the approval that was inserted after the service had started.
  auto approved = client_->Demands(Form({El("state_approval", 5, {"1"})}), User(7), 1, 20, {});
  ASSERT_THAT(approved, IsOk());
  EXPECT_THAT(IdsOf(*approved), ElementsAre(2));
}

TEST_F(FrontRegistryTest, ARefreshSwapsTheSetUnderReaders) {
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Contracts(1, 2, 7));
  // Built in the test process and not behind a listener, so the reader threads below reach the
  // registry object directly while the set is being renewed every 5 ms.
  fr::Server server({.pool = Pool(),
                     .library = std::make_shared<const services::elements::Client>(services_.Rpc("elements")),
                     .refresh = std::chrono::milliseconds(5)});
  server.StartRefresh();
  const auto& contracts = *server.Registries()[2];
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i)
    readers.emplace_back([&] {
      for (int j = 0; j < 30; ++j) {
        const auto set = contracts.CurrentSet();
        // Seven is the number of fields from SetUp. A set seen half filled or empty would have
        // another count.
        if (set.Filters.size() != 7) ++wrong;
        auto r = contracts.SelectByFilter({.Params = Form({}), .User = User(7), .Page = 1, .Per = 5});
        // The header is the seven library fields and the two fixed columns. An empty set would
        // answer with 2 columns and a total of 0, so this also catches a reader that met one.
        if (!r || r->Header.size() != 9 || r->Total != 2) ++wrong;
      }
    });
  // The threads use locals of this test by reference, so they must have ended before wrong is read
  // and before the server is destroyed.
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong, 0);
}

// The reference: the registry's one statement over every row object, with its view right
// read from the rights and every condition and the order on the objects.
base::Result<Ids> ReferenceIds(db::Pool& pool, const fr::Kind& kind, const f2::FilterSet& set, f2::FilterParams p) {
  // p is this function's own copy: what is changed in it here does not reach the query that the
  // registry is given.
  if (auto prepared = f2::PrepareParams(p); !prepared) return std::unexpected(prepared.error());
  if (!kind.object.empty()) p.Object = std::string(kind.object);
  const auto header = (set.*kind.header)(p.Columns);
  // The conditions read the rows of tt: a bare id would be the counters' own inside their subqueries.
  const auto objects = f2::RowObject("data", "tt.id", "ld.ld");
  f2::Fragment conditions;
  // A widget filter takes the place of the form's conditions and is not added to them. It applies
  // only when the kind has a widget and the query names one.
  if (!kind.widget.empty() && !p.WidgetFilter.empty()) {
    // For "wfp" the entity depends on the query's parameter; for the other kinds it is the widget
    // name itself.
    const std::string entity = kind.widget == "wfp" ? f2::WidgetEntity(p.WidgetFilterParam) : std::string(kind.widget);
    auto made = f2::SqlMakeByWidgetFilter(p, set, entity, p.WidgetFilter, objects);
    if (!made) return std::unexpected(made.error());
    conditions = *made;
  } else {
    auto made = f2::SqlMake(p, set, objects);
    if (!made) return std::unexpected(made.error());
    conditions = *made;
  }
  // The order stands outside the subqueries, where tt is not visible in the statement with lots,
  // so it uses the bare id. There data has been cast to text for the grouping, hence "data::json".
  auto order =
      fr::OrderBy(kind, set, p, header, f2::RowObject(kind.lots ? "data::json" : "data", "id", "ld.ld"), nullptr);
  if (!order) return std::unexpected(order.error());
  // The right is spelled out here because the reference reads current_rights itself and does not
  // rely on anything the registry precomputes.
  const std::string right = kind.code == 1   ? "gpz_view"
                            : kind.code == 2 ? "view_procedure"
                            : kind.code == 3 ? "contract_view"
                                             : "demand_view";
  f2::Fragment sql;
  // The literal text uses $1 to $3, so these values must be in place before any fragment is
  // appended. The user id is there twice because it is used with two types: as bigint in the flags
  // join and as text for the key of the rights.
  sql.Values = {std::to_string(p.User->UserID), std::to_string(p.User->UserID), std::string(kind.flag_object)};
  const std::string object = fr::RowObject(kind, header) + "::json";
  // A LEFT JOIN, so that a document the user has not marked stays in the result; an inner join
  // would drop it.
  const std::string flags =
      " LEFT JOIN personal_settings.flags AS flags ON flags.object = $3 AND flags.object_id = reg.id"
      " AND flags.user_id = $1::bigint";
  if (!kind.lots) {
    sql.Text = fmt::format(
        "SELECT id FROM (SELECT reg.id, {} AS data FROM {} AS reg{} WHERE reg.current_rights -> "
        "$2::text ? '{}') AS tt WHERE true",
        object, kind.relation, flags, right);
    sql.Append(conditions);
  } else {
    // ld turns the lots into one row each, and the LEFT JOIN repeats a procedure for each of its
    // lots. The outer query folds them back with json_agg. It groups by the text of data because
    // PostgreSQL has no equality for json. The doubled braces are fmt's escape for {}, the record
    // of a procedure without lots.
    sql.Text = fmt::format(
        "WITH ld AS MATERIALIZED (SELECT json_array_elements(reg.lot_data) AS ld FROM procedure_1.registry AS reg)"
        " SELECT id FROM (SELECT id, data::text AS data, json_agg(coalesce(ld, '{{}}')) AS lot_data FROM ("
        " SELECT * FROM (SELECT reg.id, {} AS data, ld.ld FROM procedure_1.registry AS reg{}"
        " LEFT JOIN ld ON ld.ld->>'procedure_id' = reg.id::text WHERE reg.current_rights -> $2::text ? '{}'",
        object, flags, right);
    // The lot conditions go inside the inner query, next to the joined lots; the conditions on the
    // row go outside it, where data is a column of tt.
    sql.Append(f2::LSqlMake(p, objects));
    sql.Text += ") AS tt WHERE true";
    sql.Append(conditions);
    sql.Text += ") AS ts GROUP BY id, (ts.data)::text) AS dts";
  }
  sql.Append(*order);
  db::Params params;
  sql.BindTo(params);
  auto rows = pool.Exec(sql.Text, params);
  if (!rows) return std::unexpected(rows.error());
  Ids out;
  // No LIMIT is set, so this is the whole answer: the caller cuts the page from it and takes its
  // size as the total.
  for (const db::Row& row : *rows) out.push_back(std::stoull(row.Text("id")));
  return out;
}

// Adds random documents and random queries to the fixture. Both draw from the generator they are
// given, so the order of the draws is part of the test: one more draw changes everything after it.
class FrontRegistryDifferential : public FrontRegistryTest {
 protected:
  // Random documents of every registry: rights of users 1 to 4, flags, states, library values
  // with malformed numbers and dates, approvals, lots.
  void Fill(std::mt19937& rnd, int n) {
    // The raw output of mt19937 is fixed by the C++ standard for a given seed, unlike the results
    // of the library's distributions.
    auto pick = [&](const std::vector<std::string>& from) { return from[rnd() % from.size()]; };
    // The texts overlap once case is ignored: "K-12" is contained in "k-120", so the search "k-12"
    // must find both.
    const std::vector<std::string> texts = {"альфа", "Beta (x)", "gamma", "", "a%b_c", "K-12", "k-120"};
    // Decimal points, commas, grouping spaces, empty and non-numeric text: conditions and sorts on
    // the number have to get through them without failing the statement.
    const std::vector<std::string> numbers = {"1000.5", "1 000,50", "abc", "", "12", "-3", "2000"};
    // "31.02.2020" has the form of a date but names no day of the calendar.
    const std::vector<std::string> dates = {"31.12.2020", "01.01.2021", "31.02.2020", "", "%!s(<nil>)", "15.06.2021"};
    const std::vector<std::string> times = {"01.02.2020 10:30", "01.02.2020 00:00", "x", "31.12.9999 23:59"};
    const std::vector<std::string> flags = {"red", "blue", "green"};
    auto rights = [&](std::string_view view) {
      json r = json::object();
      for (int u = 1; u <= 4; ++u) {
        // Rolls 0 and 1 give the view right, alone or after another one; 2 gives only another
        // right and 3 no entry. A user thus sees about half of the documents, some 1500 of 3000.
        const int roll = static_cast<int>(rnd() % 4);
        if (roll == 0) r[std::to_string(u)] = json::array({view});
        if (roll == 1) r[std::to_string(u)] = json::array({"other", view});
        if (roll == 2) r[std::to_string(u)] = json::array({"other"});
      }
      return r;
    };
    auto form = [&] {
      json f = json::object();
      // Four forms in five have the member, so the queries also meet documents where it is
      // missing.
      if (rnd() % 5) f[kText] = {{"v", pick(texts)}};
      if (rnd() % 5) {
        json v = json::array();
        // The bound is drawn again on each pass. The list ends up with 0 to 2 values: a third pass
        // would need a draw above 2.
        for (int i = 0; i < static_cast<int>(rnd() % 3); ++i) v.push_back(std::to_string(rnd() % 4));
        // About one value in four is a bare string in place of the list.
        f[kMulti] = {{"v", rnd() % 4 ? v : json(std::to_string(rnd() % 4))}};
      }
      if (rnd() % 3) f[kFlags] = {{"v", pick(flags)}};
      // Numbers come as text, some of it malformed, and in about one case in three as a real JSON
      // number.
      if (rnd() % 5) f[kNum] = {{"v", rnd() % 3 ? json(pick(numbers)) : json(static_cast<int>(rnd() % 3000))}};
      if (rnd() % 5) f[kDate] = {{"v", pick(dates)}};
      if (rnd() % 5) f[kTime] = {{"v", pick(times)}};
      if (rnd() % 3) f[kCheck] = {{"v", pick({"1", "0", ""})}};
      if (rnd() % 7 == 0) f["sQdCckuzbW8Lgy2uV9qv"] = {{"v", pick({"01.01.2020", "x", ""})}};
      return f;
    };
    // The aliases are taken from the libraries' own maps, so the documents carry states the code
    // knows. The procedure and lot maps below run the other way, from id to alias.
    std::vector<std::string> contract_states, demand_states, gpz_states;
    for (const auto& [alias, s] : lib::contract::ContractStates()) contract_states.push_back(alias);
    for (const auto& [alias, s] : lib::demands::States()) demand_states.push_back(alias);
    for (const auto& [alias, s] : lib::gpz::States()) gpz_states.push_back(alias);
    std::vector<std::string> procedure_states, lot_states;
    for (const auto& [id, alias] : lib::procedure::states::ProcedureAliases()) procedure_states.push_back(alias);
    for (const auto& [id, alias] : lib::procedure::states::LotStatesAliases()) lot_states.push_back(alias);

    json contracts = json::array(), demands = json::array(), items = json::array(), procedures = json::array(),
         lots = json::array(), approvals = json::array(), marks = json::array();
    // The same id is used in the four registries, so approvals and flags of different documents
    // differ only in their object name. A join that ignored it would mix them up.
    for (int i = 1; i <= n; ++i) {
      const auto state = pick(contract_states);
      contracts.push_back({{"id", i},
                           {"u", 1 + rnd() % 4},
                           {"m", {{"cs", {{"Alias", state}, {"Title", state}}}, {"form_values", form()}}},
                           {"r", rights("contract_view")},
                           {"e", rnd() % 3}});
      const auto dstate = pick(demand_states);
      demands.push_back({{"id", i},
                         {"u", 1 + rnd() % 4},
                         {"g", rnd() % 4},
                         {"m",
                          {{"cs", {{"Alias", dstate}, {"Title", dstate}}},
                           {"n", pick({"Д-1", "Д-12", "X-120", ""})},
                           {"form_values", form()}}},
                         {"r", rights("demand_view")}});
      json gmeta = {{"state", pick(gpz_states)}, {"form_values", form()}};
      // Position numbers are below 500, so among 3000 items many repeat and a sort on them has
      // ties to settle.
      items.push_back({{"id", i}, {"u", 1 + rnd() % 4}, {"p", rnd() % 500}, {"m", gmeta}, {"r", rights("gpz_view")}});
      procedures.push_back({{"id", i},
                            {"u", 1 + rnd() % 4},
                            {"n", pick({"П-1", "П-12", "Z-120"})},
                            {"m", {{"state", pick(procedure_states)}, {"form_values", form()}}},
                            {"r", rights("view_procedure")},
                            {"e", rnd() % 3}});
      // The bound is redrawn here as well: a procedure gets 0 to 3 lots, numbered from 0.
      for (int l = 0; l < static_cast<int>(rnd() % 4); ++l)
        lots.push_back({{"p", i}, {"m", {{"state", pick(lot_states)}, {"lot_number", {{"v", std::to_string(l)}}}}}});
      for (const char* object : {"contract", "demand", "gpz_item", "procedure"})
        if (rnd() % 3 == 0) approvals.push_back({{"o", object}, {"i", i}, {"f", pick({"0", "1", "2", "3", "5"})}});
      // A document has at most one mark, and it belongs to one of the four users; the other three
      // must see no flag on it.
      for (const char* object : {"contract", "demand", "gpz_item", "procedure"})
        if (rnd() % 4 == 0) marks.push_back({{"o", object}, {"i", i}, {"u", 1 + rnd() % 4}, {"c", pick(flags)}});
    }
    // The documents travel as one JSON parameter and are unpacked in SQL, so thousands of rows
    // take one statement and no value is pasted into its text.
    Sql("INSERT INTO contracts.contracts (contracts_id, organization_id, user_id, meta_info, current_rights,"
        " eis_integration_status) SELECT (e->>'id')::bigint, 1, (e->>'u')::bigint, e->'m', e->'r', (e->>'e')::int"
        " FROM jsonb_array_elements($1::jsonb) e",
        db::Args(contracts.dump()));
    Sql("INSERT INTO demand.items (id, organization_id, user_id, group_id, pos_number, meta_info, current_rights)"
        " SELECT (e->>'id')::bigint, 1, (e->>'u')::bigint, (e->>'g')::bigint, (e->>'id')::bigint, e->'m', e->'r'"
        " FROM jsonb_array_elements($1::jsonb) e",
        db::Args(demands.dump()));
    Sql("INSERT INTO gpz.gpz_items (id, organization_id, user_id, pos_number, meta_info, current_rights)"
        " SELECT (e->>'id')::bigint, 1, (e->>'u')::bigint, (e->>'p')::bigint, e->'m', e->'r'"
        " FROM jsonb_array_elements($1::jsonb) e",
        db::Args(items.dump()));
    Sql("INSERT INTO procedure_1.procedures (id, organization_id, user_id, number, meta_info, current_rights,"
        " eis_integration_status) SELECT (e->>'id')::bigint, 1, (e->>'u')::bigint, e->>'n', e->'m', e->'r',"
        " (e->>'e')::int FROM jsonb_array_elements($1::jsonb) e",
        db::Args(procedures.dump()));
    Sql("INSERT INTO procedure_1.lots (procedure_id, meta_info) SELECT (e->>'p')::bigint, e->'m'"
        " FROM jsonb_array_elements($1::jsonb) e",
        db::Args(lots.dump()));
    Sql("INSERT INTO approval.approvals (object, object_id, finished, current) SELECT e->>'o', (e->>'i')::bigint,"
        " (e->>'f')::smallint, 'started-block' FROM jsonb_array_elements($1::jsonb) e",
        db::Args(approvals.dump()));
    Sql("INSERT INTO personal_settings.flags (object, object_id, user_id, color) SELECT DISTINCT ON (e->>'o',"
        " e->>'i', e->>'u') e->>'o', (e->>'i')::bigint, (e->>'u')::bigint, e->>'c'"
        " FROM jsonb_array_elements($1::jsonb) e",
        db::Args(marks.dump()));
    // Freshly loaded tables have no statistics yet; the planner gets them here before the queries
    // start.
    Sql("ANALYZE");
  }

  // A random query of one registry.
  static f2::FilterParams Query(std::mt19937& rnd, const fr::Kind& kind) {
    auto pick = [&](const std::vector<std::string>& from) { return from[rnd() % from.size()]; };
    std::vector<json> els;
    // The ids are drawn from plain number ranges and not from the state maps, so a filter need not
    // match anything. A repeated id is possible and must not count rows twice.
    auto state_ids = [&] {
      std::vector<std::string> ids;
      for (int i = 0; i < 1 + static_cast<int>(rnd() % 3); ++i) {
        if (kind.code == 1) ids.push_back(std::to_string(100 * (1 + rnd() % 5)));
        if (kind.code == 2) ids.push_back(std::to_string(rnd() % 14));
        if (kind.code == 3) ids.push_back(std::to_string(rnd() % 120));
        if (kind.code == 4) ids.push_back(std::to_string(rnd() % 12));
      }
      return ids;
    };
    // From no filter to three, and the same one may come up again in a query.
    const int filters = static_cast<int>(rnd() % 4);
    for (int i = 0; i < filters; ++i) {
      // The cases are not fitted to the registry: lot_state or group_id may be asked of any kind,
      // and the reference decides what the answer is.
      switch (rnd() % 14) {
        case 0:
          els.push_back(El(kText, 2, {pick({"a", "ALFA", "альф", "(x", "12", "%", "k-12"})}));
          break;
        case 1:
          els.push_back(El(kMulti, 5, {std::to_string(rnd() % 4), pick({"1", "2", ""})}));
          break;
        case 2:
          // For the flags the colour goes in the labels and not in the values.
          els.push_back(El(kFlags, 19, {"1"}, {pick({"red", "blue"})}));
          break;
        case 3:
          els.push_back(El(kNum, 18, {pick({"", "1 000,5", "12", "x"}), pick({"", "2000", "0"})}));
          break;
        case 4:
          els.push_back(El(kTime, 17, {pick({"", "01.02.2020"}), pick({"", "01.02.2020 10:30"})}));
          break;
        case 5:
          els.push_back(El(kCheck, 4, {pick({"0", "1", "2"})}));
          break;
        case 6:
          els.push_back(El("number", 2, {pick({"12", "1", "x-1", "п-"})}));
          break;
        case 7:
          els.push_back(El("state", 5, state_ids()));
          break;
        case 8:
          els.push_back(El("organizer", 5, {std::to_string(rnd() % 5)}));
          break;
        case 9:
          els.push_back(El("state_approval", 5, {pick({"1", "3", "4"}), pick({"0", "5"})}));
          break;
        case 10:
          els.push_back(El("state_eis", 5, {std::to_string(rnd() % 3)}));
          break;
        case 11:
          els.push_back(El("group_id", 5, {std::to_string(rnd() % 4)}));
          break;
        case 12:
          // Ids from 1000 to 1011, unlike the procedure states above, which are drawn from 0 to
          // 13.
          els.push_back(El("lot_state", 5, {std::to_string(1000 + rnd() % 12)}));
          break;
        case 13:
          els.push_back(El("days_until_purchase_start", 18, {pick({"", "-1000000"}), pick({"", "10"})}));
          break;
      }
    }
    // Half of the queries ask for a sort, and among the fields are ones the registry at hand may
    // not know; the fallback order is compared in the same way.
    if (rnd() % 2) {
      const std::string field = pick({kText, kNum, kDate, kTime, "state", "number", "organizer", "flags"});
      els.push_back(El("sortby", 1, {field + " " + pick({"ASC", "DESC"})}));
      // In one sorted query out of four the field gets no element of its own here, so sorts on
      // fields absent from the form are tried too.
      if (rnd() % 4) els.push_back(El(field, 1, {}));
    }
    // Pages of 1 to 30 rows and at most the third page keep to the front of the result, where a
    // wrong order shows at once.
    f2::FilterParams p{.Params = Form(els), .User = User(1 + rnd() % 4), .Page = 1 + rnd() % 3, .Per = 1 + rnd() % 30};
    // The widget names are drawn for every kind alike, so one that does not suit the registry may
    // come up; its outcome is compared like any other.
    if (rnd() % 6 == 0)
      p.WidgetFilter = pick({"upcomingPurchase", "upcomingCloses", "upcomingPayments", "activeProcs", "finishedProcs"});
    p.WidgetFilterParam = static_cast<int>(rnd() % 5);
    return p;
  }
};

TEST_F(FrontRegistryDifferential, RandomQueriesAnswerTheReferencesRowsOrderAndTotals) {
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  // A fixed seed repeats the same draws on each run, so a failing query can be reproduced.
  std::mt19937 rnd(75);
  ASSERT_NO_FATAL_FAILURE(Fill(rnd, 3000));
  auto library = std::make_shared<const services::elements::Client>(services_.Rpc("elements"));
  const fr::Kind* kinds[] = {&fr::kGpz, &fr::kProcedure, &fr::kContracts, &fr::kDemands};
  int compared = 0, nonempty = 0;
  for (const fr::Kind* kind : kinds) {
    // The reference and the registry work from the same filters object, so a difference in their
    // answers does not come from different fields.
    auto filters = f2::Filters::New(kind->entity, library);
    fr::Registry registry(*kind, Pool(), filters, {}, nullptr);
    const auto set = filters->Current();
    // With an empty set the registry would answer the header alone, and the comparisons would say
    // nothing about the rows.
    ASSERT_EQ(set->Filters.size(), 7u);
    for (int q = 0; q < 100; ++q) {
      const auto p = Query(rnd, *kind);
      // Prints the whole query with a failure, enough to repeat it by hand.
      SCOPED_TRACE(fmt::format("{} {} user {} page {} per {} wf {}", kind->name, p.Params, p.User->UserID, p.Page,
                               p.Per, p.WidgetFilter));
      auto expected = ReferenceIds(Pool(), *kind, *set, p);
      auto got = registry.SelectByFilter(p);
      // Where the reference refuses a query, the registry must refuse it with the same code. Such
      // queries are left out of the counts below.
      if (!expected) {
        EXPECT_THAT(got, IsErrorCode(expected.error().code()));
        continue;
      }
      ASSERT_THAT(got, IsOk());
      // Both ends are cut to the size of the result. With 25 ids, page 3 of 10 gives 20 to 25;
      // page 3 of 20 gives 25 to 25, an empty page and not a range past the end.
      const std::size_t from = std::min<std::size_t>(expected->size(), (p.Page - 1) * p.Per);
      const std::size_t to = std::min<std::size_t>(expected->size(), from + p.Per);
      EXPECT_THAT(IdsOf(*got), ElementsAreArray(expected->begin() + from, expected->begin() + to));
      // The total is that of the whole result, whichever page was asked for.
      EXPECT_EQ(got->Total, expected->size());
      ++compared;
      if (!expected->empty()) ++nonempty;
    }
  }
  // There are 400 queries, 100 for each registry. These floors keep the test from passing on
  // errors or empty answers alone.
  EXPECT_GT(compared, 350);
  EXPECT_GT(nonempty, 200);
}

}  // namespace
