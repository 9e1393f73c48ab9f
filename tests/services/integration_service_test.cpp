// The integration service on a free loopback port over a scratch database: its parameter
// rules, the schema store, the catalog cache and the 1C exchange tasks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/record/json_decode.h"
#include "services/integration/bridge/client.h"
#include "services/integration/client.h"
#include "services/integration/server.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/service.h"
#include "tools/standins/bridge/standin.h"

namespace {

namespace integ = services::integration;
namespace ibm = bridge_messages::response;
using testsupport::IsErrorCode;
using testsupport::IsErrorWith;
using testsupport::IsOk;

// Drives the service in three ways: the typed client, raw JSON through Call, and direct SQL to
// prepare or inspect rows. Each test works under its own organisation number, so rows left by one
// test do not enter the counts of another that filters by organisation.
class IntegrationServiceTest : public testsupport::ServiceSuite<integ::Client> {
 protected:
  IntegrationServiceTest() : ServiceSuite("integration", &integ::InitServer) {}

  void SetUp() override {
    ServiceSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // The counter is shared by the tests of the process, derived fixtures included. The first test
    // gets 7100, the next 7200; the gap of 100 leaves org_ + 1 and org_ + 50 free as neighbours.
    static std::atomic<std::uint64_t> next{1};
    org_ = 7000 + 100 * next++;
  }

  // Builds a schema with one record and one field. Tests vary the field name to tell which refresh
  // a returned schema came from.
  static ibm::SchemaResponse OneRecord(const std::string& record, const std::string& field) {
    ibm::SchemaResponse s;
    s[record].SchemaType = "request";
    s[record].Schema[field] = ibm::SchemaItem{.Label = field, .Required = true, .Type = "string", .Export = "user"};
    return s;
  }

  // schema_version of every row of the organisation by id.
  std::vector<std::pair<std::uint64_t, std::string>> Versions(std::uint64_t org) {
    // Ordering by id puts rows in the order they were inserted, which lets a test address older
    // and newer sets by position.
    auto rows = Pool().Exec(
        "SELECT schema_id, schema_version FROM integration.schemas WHERE organization_id = $1 ORDER BY schema_id",
        db::Args(org));
    EXPECT_TRUE(rows);
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (const auto& r : *rows) out.emplace_back(std::stoull(r.Text("schema_id")), r.Text("schema_version"));
    return out;
  }

  // A task row with a fixed creation moment, `minute` minutes after a base time.
  std::uint64_t Task(std::uint64_t org, const std::string& name, int minute, const std::string& status = "new",
                     std::optional<std::string> object = std::nullopt, std::uint64_t object_id = 0) {
    // Writes the row directly, so status and time can be chosen freely. Minute 5 gives 10:05 UTC
    // for both creation and update. Without an object the column is NULL, and an object id of 0 is
    // turned into NULL by nullif.
    return std::stoull(
        Value("INSERT INTO import.tasks (task_status, task_name, organization_id, changer_id, object, object_id,"
              " created_at, updated_at) VALUES ($1, $2, $3, 1, $4, nullif($5, 0),"
              " timestamptz '2024-03-01 10:00:00+00' + make_interval(mins => $6),"
              " timestamptz '2024-03-01 10:00:00+00' + make_interval(mins => $6)) RETURNING task_id",
              db::Args(status, name, org, object, object_id, minute)));
  }

  std::uint64_t org_ = 0;
};

// ---- parameters -------------------------------------------------------------------------

TEST_F(IntegrationServiceTest, ParameterRulesRefuseBeforeTheMethodRuns) {
  struct Case {
    std::string method;
    nlohmann::json params;
    bool accepted;
  };
  // The page size "l" must lie from 1 to 999: both limits are accepted, 0 and 1000 are refused.
  // For an export "cn" must be present and not null, though an empty object is enough. The
  // remaining rows set one required id, name or object to zero or empty.
  const std::vector<Case> cases{
      {"GetTasksPaginator", {{"o", org_}, {"l", 0}}, false},
      {"GetTasksPaginator", {{"o", org_}, {"l", 1}}, true},
      {"GetTasksPaginator", {{"o", org_}, {"l", 999}}, true},
      {"GetTasksPaginator", {{"o", org_}, {"l", 1000}}, false},
      {"GetTasksPaginator", {{"o", 0}, {"l", 10}}, false},
      {"GetTasksPaginatorByObject", {{"o", org_}, {"l", 10}, {"Object", ""}, {"ObjectID", 5}}, false},
      {"GetTasksPaginatorByObject", {{"o", org_}, {"l", 10}, {"Object", "contract"}, {"ObjectID", 0}}, false},
      {"CreateExportContractTask", {{"o", org_}, {"c", 1}, {"ObjectID", 9}}, false},
      {"CreateExportContractTask", {{"o", org_}, {"c", 1}, {"ObjectID", 9}, {"cn", nullptr}}, false},
      {"CreateExportContractTask", {{"o", org_}, {"c", 1}, {"ObjectID", 9}, {"cn", nlohmann::json::object()}}, true},
      {"CreateExportContractTask", {{"o", org_}, {"c", 1}, {"ObjectID", 0}, {"cn", nlohmann::json::object()}}, false},
      {"GetSchema", {{"o", org_}, {"s", ""}}, false},
      {"GetContractDocumentTypesClassifier", {{"o", 0}, {"s", 1}}, false},
      {"GetPurchaseMethodsClassifier", {{"o", org_}, {"s", 0}}, false},
      {"UpdateContractDocumentTypesClassifier", {{"o", org_}, {"s", 0}, {"t", nlohmann::json::array()}}, false},
      {"StoreSchemas", {{"o", 0}, {"t", nlohmann::json::object()}}, false},
      {"Requeue", {{"o", org_}, {"t", 0}, {"c", 1}}, false},
      {"CreateImportCounteragentTask", {{"o", org_}, {"e", 0}, {"c", 1}}, false},
      {"CreateImportCounteragentsTask", {{"o", org_}, {"c", 0}}, false},
      {"GetTaskLogs", {{"o", org_}, {"t", 0}}, false},
      {"GetContractOnecData", {{"o", org_}, {"ContractID", 0}}, false},
  };
  for (const auto& c : cases) {
    // Raw JSON makes it possible to leave a member out or send null, which the export cases depend
    // on.
    auto done = Call("Integration." + c.method, c.params);
    if (c.accepted) {
      EXPECT_THAT(done, IsOk()) << c.method << " " << c.params.dump();
    } else {
      // Method and parameters are printed because several cases share a method and differ in one
      // value.
      EXPECT_THAT(done, IsErrorCode(base::Code::kInvalid)) << c.method << " " << c.params.dump();
    }
  }
}

// ---- schemas ------------------------------------------------------------------------------

TEST_F(IntegrationServiceTest, ARefreshRetiresTheCurrentSetBelowTheNewIdsAndLeavesTheRestAlone) {
  // The hand-entered row is stored first, so it has the lowest id of this organisation and is
  // element 0 in the lists below.
  ASSERT_THAT(integ::StoreManualSchema(Pool(), org_, "OnecContract", OneRecord("OnecContract", "Номер")), IsOk());
  ASSERT_THAT(client_->StoreSchemas({{"ContractRequest", OneRecord("ContractRequest", "a")}}, org_ + 1), IsOk());
  // Taken before the refreshes of org_, to show at the end that a neighbour's set was not touched
  // by them.
  const auto other_before = Versions(org_ + 1);

  // A first refresh of an organisation without a current set retires nothing.
  ASSERT_THAT(client_->StoreSchemas({{"ContractRequest", OneRecord("ContractRequest", "a")},
                                     {"PurchaseRequest", OneRecord("PurchaseRequest", "b")}},
                                    org_),
              IsOk());
  const auto first = Versions(org_);
  // One manual row and the two of the first refresh.
  ASSERT_EQ(first.size(), 3u);
  ASSERT_THAT(client_->StoreSchemas({{"ContractRequest", OneRecord("ContractRequest", "c")},
                                     {"PurchaseRequest", OneRecord("PurchaseRequest", "d")}},
                                    org_),
              IsOk());
  const auto second = Versions(org_);
  // Refreshing adds rows and keeps the old ones: three from before plus two new. Indexes 1 and 2
  // are the retired set, 3 and 4 the current one.
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[0].second, "manual");
  // Retiring a row replaces its version "0" with a marker. Both rows of the retired set must carry
  // the same one.
  const std::string marker = second[1].second;
  EXPECT_EQ(second[2].second, marker) << "one refresh, one marker";
  for (std::size_t i = 3; i < 5; ++i) {
    EXPECT_EQ(second[i].second, "0");
    // The marker is a number smaller than the id of any row the refresh inserted, so it separates
    // the old set from the new.
    EXPECT_LT(std::stoull(marker), second[i].first);
  }
  EXPECT_EQ(Versions(org_ + 1), other_before);

  auto read = client_->GetSchema(org_, "ContractRequest");
  ASSERT_THAT(read, IsOk());
  // Field "c" exists only in the second refresh, so the read found the current row and not the
  // retired one with field "a".
  EXPECT_TRUE(read->Schema.at("ContractRequest").Schema.contains("c"));
  EXPECT_EQ(read->Schema.at("ContractRequest").Schema.at("c").Export, "user");

  // An empty map retires the current set: only the hand-entered row is found.
  ASSERT_THAT(client_->StoreSchemas({}, org_), IsOk());
  EXPECT_THAT(client_->GetSchema(org_, "ContractRequest"),
              IsErrorWith(base::Code::kNotFound, "sql: no rows in result set"));
  // Retiring touches fetched rows only, so the manual schema still answers after the empty
  // refresh.
  EXPECT_THAT(client_->GetSchema(org_, "OnecContract"), IsOk());
}

TEST_F(IntegrationServiceTest, ConcurrentRefreshesOfOneOrganisationLeaveOneCurrentSet) {
  constexpr int kRefreshes = 6;
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  // The threads store the same three names with a different field each, so the refreshes compete
  // to retire each other's set.
  for (int i = 0; i < kRefreshes; ++i)
    threads.emplace_back([&, i] {
      std::map<std::string, ibm::SchemaResponse> set;
      for (const char* name : {"ContractRequest", "PurchaseRequest", "ProtocolRequest"})
        set[name] = OneRecord(name, "f" + std::to_string(i));
      if (!client_->StoreSchemas(set, org_)) ++failed;
    });
  for (auto& t : threads) t.join();
  // Checked after the join: a refresh that lost the race must still succeed, not return an error.
  EXPECT_EQ(failed, 0);
  // Six refreshes insert 18 rows, and just the three of the last one may remain current. Two
  // refreshes retiring the same earlier set without waiting for each other would leave six.
  EXPECT_EQ(Value("SELECT count(*) FROM integration.schemas WHERE organization_id = $1 AND schema_version = '0'",
                  db::Args(org_)),
            "3");
}

TEST_F(IntegrationServiceTest, ImportSchemaStoresAHandEnteredSchemaThatAnswersBeforeAFetchedOne) {
  // The organisation number in the name keeps the file apart from those of other tests.
  const auto path = std::filesystem::temp_directory_path() / ("onec-" + std::to_string(org_) + ".json");
  {
    std::ofstream out(path);
    out << R"({"OnecContract":{"SchemaType":"onec","Version":"1","Title":"Договор",)"
           R"("Schema":{"Номер":{"Label":"Номер","Required":true,"Type":"string","Export":""}}}})";
  }
  const std::string org = std::to_string(org_);
  // The command takes argv as writable char pointers, so the arguments live in named strings that
  // must outlast the calls below.
  std::string a0 = "import-schema", a1 = org, a2 = "OnecContract", a3 = path.string();
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data()};
  ASSERT_EQ(integ::ImportSchemaCommand(Pool(), 4, argv), 0);
  ASSERT_EQ(integ::ImportSchemaCommand(Pool(), 4, argv), 0);  // again: replaces the earlier manual row
  // Stored after the manual schema under the same name. The read below must still return the
  // manual one, so the newest row does not win.
  ASSERT_THAT(client_->StoreSchemas({{"OnecContract", OneRecord("OnecContract", "fetched")}}, org_), IsOk());
  // Removed here and not at the end, because the last check needs the path to point at nothing.
  std::filesystem::remove(path);

  // The import ran twice, so a single manual row shows that the second run replaced the first.
  EXPECT_EQ(Value("SELECT count(*) FROM integration.schemas WHERE organization_id = $1 AND schema_version = 'manual'",
                  db::Args(org_)),
            "1");
  auto read = client_->GetSchema(org_, "OnecContract");
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->Version, "manual");
  EXPECT_EQ(read->Schema.at("OnecContract").Title, "Договор");
  EXPECT_TRUE(read->Schema.at("OnecContract").Schema.at("Номер").Required);

  // The list holds both rows of the name, sorted by name.
  ASSERT_THAT(client_->StoreSchemas({{"OnecContract", OneRecord("OnecContract", "fetched")},
                                     {"ContractRequest", OneRecord("ContractRequest", "x")}},
                                    org_),
              IsOk());
  auto list = client_->GetOrganizationSchemas(org_);
  ASSERT_THAT(list, IsOk());
  std::vector<std::string> names;
  for (const auto& s : *list) names.push_back(s.Name + "/" + s.Version);
  // The refresh above retired the first fetched OnecContract, and the list leaves retired rows
  // out: two current rows and the manual one remain.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "ContractRequest/0");
  // Sorting by name does not settle the order of two rows with the same name, so they are compared
  // as a set.
  EXPECT_EQ(std::set<std::string>(names.begin() + 1, names.end()),
            (std::set<std::string>{"OnecContract/0", "OnecContract/manual"}));

  // A bad organisation or file changes nothing.
  std::string bad = "0";
  char* bad_argv[] = {a0.data(), bad.data(), a2.data(), a3.data()};
  // The file no longer exists here either, yet the result is 2 and not 1: the organisation is
  // checked before the file is opened.
  EXPECT_EQ(integ::ImportSchemaCommand(Pool(), 4, bad_argv), 2);
  EXPECT_EQ(integ::ImportSchemaCommand(Pool(), 4, argv), 1) << "the file is gone";
}

// ---- catalogs -----------------------------------------------------------------------------

TEST_F(IntegrationServiceTest, CatalogsAnswerAsStoredOrSortedByCode) {
  // The codes come as 5, 1, 3, an order that is neither ascending nor descending, so a sorted
  // answer can be told from one in stored order.
  ibm::SimpleCatalog docs{{5, "пять"}, {1, "один"}, {3, "три"}};
  ibm::PurchaseMethodsResponse methods{{"e5", 5, true}, {"e1", 1, false}, {"e3", 3, true}};
  ASSERT_THAT(client_->UpdateContractDocumentTypes(org_, org_, docs), IsOk());
  ASSERT_THAT(client_->UpdatesbPurchaseGroups(org_, org_, docs), IsOk());
  ASSERT_THAT(client_->UpdatePurchaseMethodsClassifier(org_, org_, methods), IsOk());
  ASSERT_THAT(client_->UpdateProtocolTypesClassifier(org_, org_, {{"p", 7, {5, 1}}}), IsOk());

  // Works for any catalog whose items have a Code, which lets one lambda serve the differing item
  // types.
  auto codes = [](const auto& c) {
    std::vector<std::uint64_t> out;
    for (const auto& i : c.Items) out.push_back(i.Code);
    return out;
  };
  auto d = client_->GetContractDocumentTypes(org_, org_);
  auto g = client_->GetsbPurchaseGroups(org_, org_);
  auto m = client_->GetPurchaseMethodsClassifier(org_, org_);
  auto p = client_->GetProtocolTypesClassifier(org_, org_);
  ASSERT_TRUE(d && g && m && p);
  EXPECT_EQ(codes(*d), (std::vector<std::uint64_t>{1, 3, 5}));
  EXPECT_EQ(codes(*g), (std::vector<std::uint64_t>{1, 3, 5}));
  // Purchase methods keep the order they were stored in, unlike the document types and purchase
  // groups above, which are sorted by code.
  EXPECT_EQ(codes(*m), (std::vector<std::uint64_t>{5, 1, 3}));
  EXPECT_EQ(d->Version, "0");
  // The codes nested in a protocol type are not sorted either.
  EXPECT_EQ(p->Items.at(0).PM, (std::vector<std::uint64_t>{5, 1}));

  // "electronic" is left out when false.
  nlohmann::json raw;
  // The raw reply is needed here, because a typed item would read false whether the member was
  // absent or sent as false.
  ASSERT_THAT(Call("Integration.GetPurchaseMethodsClassifier", {{"o", org_}, {"s", org_}}, &raw), IsOk());
  ASSERT_EQ(raw["Items"].size(), 3u);
  EXPECT_EQ(raw["Items"][0]["electronic"], true);
  EXPECT_FALSE(raw["Items"][1].contains("electronic"));

  // An empty list answers a record without items.
  ASSERT_THAT(client_->UpdateContractDocumentTypes(org_, org_, {}), IsOk());
  auto empty = client_->GetContractDocumentTypes(org_, org_);
  // A current row with an empty list is a valid answer, distinct from the not-found error given
  // when there is no current row.
  ASSERT_THAT(empty, IsOk());
  EXPECT_TRUE(empty->Items.empty());
}

// The typed client reads catalogs and task pages straight from the reply's text: what it
// answers is what the reply's tree decodes to, escaped names and times included.
TEST_F(IntegrationServiceTest, TypedReadsHoldWhatTheReplysTreeHolds) {
  // The names hold quotes, a backslash, a newline, a tab, HTML characters and the line separator
  // U+2028, which encoders may write as escapes. Reading straight from the text has to undo them
  // just as the tree parser does.
  const ibm::SimpleCatalog docs{{9, "кавычки \" и \\ черта"}, {2, "строка\nи\tтаб"}, {4, "<b>&amp;</b> \u2028"}};
  ASSERT_THAT(client_->UpdateContractDocumentTypes(org_, org_, docs), IsOk());
  auto typed = client_->GetContractDocumentTypes(org_, org_);
  ASSERT_THAT(typed, IsOk());
  nlohmann::json raw;
  ASSERT_THAT(Call("Integration.GetContractDocumentTypesClassifier", {{"o", org_}, {"s", org_}}, &raw), IsOk());
  integ::response::SimpleClassifier tree;
  // Decodes the same reply through a JSON tree into the same type, giving a second reading to
  // compare field by field.
  ASSERT_THAT(record::Decode(raw, tree, "r"), IsOk());
  EXPECT_EQ(typed->ID, tree.ID);
  EXPECT_EQ(typed->Name, tree.Name);
  EXPECT_EQ(typed->Version, tree.Version);
  EXPECT_EQ(typed->Created_at, tree.Created_at);
  EXPECT_EQ(typed->Updated_at, tree.Updated_at);
  // Two zero times would also be equal, so the comparison above needs this check to mean anything.
  EXPECT_FALSE(typed->Created_at.IsZero());
  ASSERT_EQ(typed->Items.size(), 3u);
  ASSERT_EQ(tree.Items.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(typed->Items[i].Code, tree.Items[i].Code) << i;
    EXPECT_EQ(typed->Items[i].Name, tree.Items[i].Name) << i;
  }
  // Sorted by code the items are 2, 4, 9, so the first name is that of code 2 and the last that of
  // code 9.
  EXPECT_EQ(typed->Items[0].Name, "строка\nи\tтаб");
  EXPECT_EQ(typed->Items[2].Name, "кавычки \" и \\ черта");

  // Three tasks with a page of two make the total differ from the number of rows returned.
  for (int minute : {0, 1, 2}) Task(org_, "import_counteragents", minute);
  auto page = client_->GetTasksPaginator(org_, 1, 2, {});
  ASSERT_THAT(page, IsOk());
  // Asks for the same page as the typed call: "c" is the page, 1, and "l" its size, 2.
  ASSERT_THAT(Call("Integration.GetTasksPaginator",
                   {{"o", org_}, {"l", 2}, {"c", 1}, {"Types", nlohmann::json::array()}}, &raw),
              IsOk());
  integ::response::TasksPaginator pages;
  ASSERT_THAT(record::Decode(raw, pages, "r"), IsOk());
  EXPECT_EQ(page->Total, 3u);
  EXPECT_EQ(page->Total, pages.Total);
  ASSERT_EQ(page->Tasks.size(), 2u);
  ASSERT_EQ(pages.Tasks.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& a = page->Tasks[i];
    const auto& b = pages.Tasks[i];
    // Tying the fields compares them in one step, the text and the decoded form of both times
    // included.
    EXPECT_EQ(std::tie(a.TaskID, a.Status, a.Name, a.CreatedAt, a.UpdatedAt, a.CreatedDt, a.UpdatedDt),
              std::tie(b.TaskID, b.Status, b.Name, b.CreatedAt, b.UpdatedAt, b.CreatedDt, b.UpdatedDt))
        << i;
    EXPECT_FALSE(a.UpdatedDt.IsZero());
  }
}

TEST_F(IntegrationServiceTest, ARefreshRetiresEveryOwnersRowAndAReadFindsOnlyTheOrganisationsOwn) {
  ASSERT_THAT(client_->UpdateContractDocumentTypes(org_ + 1, org_ + 1, {{1, "other"}}), IsOk());
  ASSERT_THAT(client_->UpdateContractDocumentTypes(org_, org_, {{2, "own"}}), IsOk());
  // The neighbour's row was current until org_ refreshed the same catalog: a refresh retires the
  // current row whoever owns it.
  EXPECT_THAT(client_->GetContractDocumentTypes(org_ + 1, org_ + 1), IsErrorCode(base::Code::kNotFound));
  EXPECT_THAT(client_->GetContractDocumentTypes(org_, 99), IsOk()) << "the unit does not select the row";

  // Refreshed for a unit whose id is not the organisation's: no reader finds it.
  ASSERT_THAT(client_->UpdateContractDocumentTypes(org_, org_ + 50, {{3, "unit"}}), IsOk());
  // The refresh for the other unit also retired the row stored for org_ earlier, so the
  // organisation is left without a current one.
  EXPECT_THAT(client_->GetContractDocumentTypes(org_, org_ + 50),
              IsErrorWith(base::Code::kNotFound, "sql: no rows in result set"));
  // Counted without an organisation filter, since the rule is one current row per catalog name in
  // the whole table.
  EXPECT_EQ(Value("SELECT count(*) FROM integration.classifiers WHERE classifier_name = 'contractDocumentTypes'"
                  " AND classifier_version = '0'"),
            "1");
}

TEST_F(IntegrationServiceTest, ConcurrentRefreshesOfOneCatalogLeaveOneCurrentRow) {
  // Every thread refreshes for a different organisation, because the competition for the current
  // row is across organisations and not within one.
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      EXPECT_TRUE(client_->UpdatesbPurchaseGroups(org_ + i, org_ + i, {{static_cast<std::int64_t>(i), "g"}}));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Value("SELECT count(*) FROM integration.classifiers WHERE classifier_name = 'sbPurchaseGroups'"
                  " AND classifier_version = '0'"),
            "1");
}

TEST_F(IntegrationServiceTest, PlatformPurchaseTypesComeFromTheCompiledTable) {
  // No catalog is stored first, so the answer cannot come from rows this test wrote.
  auto stub = Stub<integ::api::Api>();
  auto types = stub.Call<integ::api::GetsbPurchaseTypesClassifier>(
      integ::request::GetClassifier{.OrganizationID = org_, .SubdivisionID = 1});
  ASSERT_THAT(types, IsOk());
  std::vector<std::uint64_t> codes;
  for (const auto& i : types->Items) codes.push_back(i.Code);
  EXPECT_EQ(codes, (std::vector<std::uint64_t>{41, 42, 43, 44, 51, 52, 55, 56, 59}));
  // The compiled catalog fills version and name too, with the same "0" that marks a current stored
  // one.
  EXPECT_EQ(types->Version, "0");
  EXPECT_EQ(types->Name, "sbPurchaseTypes");
  EXPECT_FALSE(types->Items.front().Name.empty());
}

// ---- 1C exchange tasks --------------------------------------------------------------------

TEST_F(IntegrationServiceTest, AnImportOfAllCounteragentsWaitsForTheOneBefore) {
  // A task for a single counteragent has another task name, so it does not count as an import of
  // all in progress.
  ASSERT_THAT(client_->CreateImportCounteragentTask(org_, 42, 1), IsOk());  // does not block
  ASSERT_THAT(client_->CreateImportCounteragentsTask(org_, 1), IsOk());
  for (const char* status : {"new", "in_progress"}) {
    // Moves the one queued task through both unfinished statuses, and each of them must block a
    // new import.
    Sql("UPDATE import.tasks SET task_status = $2 WHERE organization_id = $1 AND task_name = 'import_counteragents'",
        db::Args(org_, status));
    EXPECT_THAT(client_->CreateImportCounteragentsTask(org_, 1), IsErrorWith(base::Code::kConflict, "TASK_EXISTS"))
        << status;
  }
  EXPECT_THAT(client_->CreateImportCounteragentsTask(org_ + 1, 1), IsOk()) << "another organisation";
  // Finishing the task lifts the block, so the next import is queued although the old row is still
  // in the table.
  Sql("UPDATE import.tasks SET task_status = 'done' WHERE organization_id = $1", db::Args(org_));
  EXPECT_THAT(client_->CreateImportCounteragentsTask(org_, 1), IsOk());
  // The single import keeps the counteragent's id, 42, as its context text, while the object id
  // column stays NULL.
  EXPECT_EQ(Value("SELECT task_context || '|' || object || '|' || coalesce(object_id::text, '-') FROM import.tasks"
                  " WHERE organization_id = $1 AND task_name = 'import_counteragent'",
                  db::Args(org_)),
            "42|counteragent|-");
}

TEST_F(IntegrationServiceTest, ConcurrentImportsQueueOneTask) {
  std::vector<std::thread> threads;
  std::atomic<int> queued{0}, refused{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto r = client_->CreateImportCounteragentsTask(org_, 1);
      // Only a conflict counts as refused. Any other error would raise neither counter, and the
      // two totals would no longer add up to 8.
      if (r)
        ++queued;
      else if (r.error().code() == base::Code::kConflict)
        ++refused;
    });
  for (auto& t : threads) t.join();
  // A check followed by an insert without a lock between them could let several threads in;
  // exactly one may get through.
  EXPECT_EQ(queued, 1);
  EXPECT_EQ(refused, 7);
}

TEST_F(IntegrationServiceTest, PagesListTheNewestFirstAndCountEveryName) {
  std::vector<std::uint64_t> by_minute;
  // Every third task is an export, which gives 10 exports and 20 imports. Element i holds the id
  // of the task created at minute i, so expected rows can be named by minute.
  for (int i = 0; i < 30; ++i)
    by_minute.push_back(Task(org_, i % 3 == 0 ? "export_contract" : "import_counteragents", i));
  // A neighbour's task that must appear neither in a page nor in the total.
  Task(org_ + 1, "import_counteragents", 0);
  // The second name has no tasks here and must not disturb the filter.
  const std::vector<std::string> imports{"import_counteragents", "reply_counteragents"};
  struct Case {
    std::uint64_t page;
    std::vector<std::string> names;
    std::size_t rows;
    int newest_minute;  // of the page's first row
  };
  // Page 0 answers like page 1. Unfiltered, page 3 skips 20 rows and starts at minute 29 - 20 = 9,
  // and page 4 is empty. Filtered to imports, the first ten are minutes 29, 28, 26, 25, 23, 22,
  // 20, 19, 17 and 16, so page 2 starts at 14.
  for (const Case& c : std::vector<Case>{{0, {}, 10, 29},
                                         {1, {}, 10, 29},
                                         {3, {}, 10, 9},
                                         {4, {}, 0, -1},
                                         {1, imports, 10, 29},
                                         {2, imports, 10, 14}}) {
    auto page = client_->GetTasksPaginator(org_, c.page, 10, c.names);
    ASSERT_THAT(page, IsOk());
    // Holds for the filtered pages too, where only 20 tasks match, and for the empty page.
    EXPECT_EQ(page->Total, 30u) << "the total counts every name";
    ASSERT_EQ(page->Tasks.size(), c.rows) << c.page;
    // An empty page has no first row, and its minute of -1 must not be used as an index.
    if (c.rows == 0) continue;
    EXPECT_EQ(page->Tasks.front().TaskID, by_minute[c.newest_minute]) << c.page;
    for (const auto& t : page->Tasks) {
      if (!c.names.empty()) {
        EXPECT_EQ(t.Name, "import_counteragents");
      }
      // A text such as "2024-03-01 10:00:00" has 19 characters: date and time to the second, with
      // no fraction or zone.
      EXPECT_EQ(t.CreatedAt.size(), 19u);
      EXPECT_FALSE(t.CreatedDt.IsZero());
    }
  }
}

TEST_F(IntegrationServiceTest, ExportTasksCarryAListOfOneObjectAndRequeuedOnesHaveNoObject) {
  // Each organisation gets one contract whose id equals the organisation's, so org_ serves below
  // both as the owner and as the object id.
  Sql("INSERT INTO contracts.contracts (contracts_id, organization_id) VALUES ($1, $2), ($3, $4)",
      db::Args(org_, org_, org_ + 1, org_ + 1));
  ASSERT_THAT(client_->CreateExportContractTask(org_, 1, org_, nlohmann::json::object()), IsOk());
  ASSERT_THAT(client_->CreateExportContractTask(org_, 1, org_, {{"Номер", "Д-1"}}), IsOk());
  // The context given for one contract is stored wrapped in an array of one element, an empty
  // object included.
  EXPECT_EQ(Value("SELECT string_agg(task_context, ';' ORDER BY task_id) FROM import.tasks WHERE organization_id = $1",
                  db::Args(org_)),
            R"([{}];[{"Номер":"Д-1"}])");

  auto first = client_->GetTasksPaginatorByObject(org_, 1, 10, org_, "contract", {"export_contract"});
  ASSERT_THAT(first, IsOk());
  ASSERT_EQ(first->Tasks.size(), 2u);
  const std::uint64_t task = first->Tasks.front().TaskID;
  // The labels are derived from the stored name and status, export_contract and new.
  EXPECT_EQ(first->Tasks.front().GetName(), "Экспорт договора");
  EXPECT_EQ(first->Tasks.front().GetStatusName(), "Новое");

  ASSERT_THAT(client_->Requeue(org_, task, 2), IsOk());
  // A task of someone else is not reported as an error: the call succeeds and the two counts below
  // show that it queued nothing.
  ASSERT_THAT(client_->Requeue(org_ + 1, task, 2), IsOk()) << "another organisation's task: nothing queued";
  // Two exports and the one requeued copy.
  EXPECT_EQ(Value("SELECT count(*) FROM import.tasks WHERE organization_id = $1", db::Args(org_)), "3");
  EXPECT_EQ(Value("SELECT count(*) FROM import.tasks WHERE organization_id = $1", db::Args(org_ + 1)), "0");
  auto again = client_->GetTasksPaginatorByObject(org_, 1, 10, org_, "contract", {"export_contract"});
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->Tasks.size(), 2u) << "the requeued task has no object";
  // The object filter applies to this total, whereas the name filter of the plain list does not
  // change its total.
  EXPECT_EQ(again->Total, 2u);

  // The 1C identity only of the organisation's own contract.
  Sql("INSERT INTO contracts.export (contract_id, master_guid, updated_at) VALUES ($1, 'g-1', now()), ($2, 'g-2', "
      "now())",
      db::Args(org_, org_ + 1));
  auto own = client_->GetContractOnecData(org_, org_);
  ASSERT_THAT(own, IsOk());
  EXPECT_EQ(own->GUID, "g-1");
  // The contract exists and has an export row, but it belongs to another organisation, so the
  // answer is the same as for no row.
  EXPECT_THAT(client_->GetContractOnecData(org_, org_ + 1),
              IsErrorWith(base::Code::kNotFound, "sql: no rows in result set"));
}

TEST_F(IntegrationServiceTest, LabelsAndLogsOfTheOrganisationsTaskOnly) {
  // Status "strange" has no label, and neither does this task name; the end of the test relies on
  // both.
  const std::uint64_t mine = Task(org_, "import_counteragent", 1, "strange");
  const std::uint64_t theirs = Task(org_ + 1, "import_counteragents", 1);
  // The later message is inserted first, so the order of the answer has to come from the creation
  // time and not from insertion.
  Sql("INSERT INTO import.task_logs (task_id, message, is_request, context, success, created_at) VALUES"
      " ($1, 'second', false, '{}', true, '2024-03-01 10:00:02+00'), ($1, 'first', true, '', false,"
      " '2024-03-01 10:00:01+00'), ($2, 'theirs', false, '', true, now())",
      db::Args(mine, theirs));
  auto logs = client_->GetTaskLogs(org_, mine);
  ASSERT_THAT(logs, IsOk());
  ASSERT_EQ(logs->size(), 2u);
  EXPECT_EQ((*logs)[0].Message, "first");
  EXPECT_TRUE((*logs)[0].IsRequest);
  EXPECT_EQ((*logs)[1].Message, "second");
  EXPECT_EQ((*logs)[1].Created_at.size(), 19u);
  auto foreign = client_->GetTaskLogs(org_, theirs);
  ASSERT_THAT(foreign, IsOk());
  // Another organisation's task gives an empty list and no error.
  EXPECT_TRUE(foreign->empty());

  auto page = client_->GetTasksPaginator(org_, 1, 10, {});
  ASSERT_THAT(page, IsOk());
  ASSERT_EQ(page->Tasks.size(), 1u);
  // An unknown name or status gives an empty label, not the raw value.
  EXPECT_EQ(page->Tasks[0].GetName(), "");
  EXPECT_EQ(page->Tasks[0].GetStatusName(), "");
}

// A pure function, tested without the fixture or a database.
TEST(IntegrationLocalTime, ReadsTheTextAsALocalMomentOrGivesTheZeroTime) {
  EXPECT_FALSE(integ::LocalTime("2024-03-01 10:00:00").IsZero());
  // Refused are the empty text, a "T" between date and time, a day the calendar lacks, a month of
  // one digit, and plain words. The zero time is the only sign of failure.
  for (const char* bad : {"", "2024-03-01T10:00:00", "2024-02-31 10:00:00", "2024-3-01 10:00:00", "garbage"})
    EXPECT_TRUE(integ::LocalTime(bad).IsZero()) << bad;
  // Formatting gives back the same clock reading, so the text was not shifted from another zone on
  // the way in.
  EXPECT_EQ(integ::LocalTime("2024-03-01 10:20:30").Format("2006-01-02 15:04:05"), "2024-03-01 10:20:30");
}

// ---- from the bridge's stand-in, as the unit page and the schema page move them --------------

class IntegrationFromBridgeTest : public IntegrationServiceTest {
 protected:
  void SetUp() override {
    IntegrationServiceTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    standins::bridge::Options options;
    options.tokens = {"unit-token"};
    options.catalogs["orderClause"] = nlohmann::json::parse(
        R"([{"name":"Аукцион","code":5,"electronic":true},{"name":"Запрос","code":1,"electronic":false}])");
    options.catalogs["protocolTypes"] = nlohmann::json::parse(R"([{"name":"Итоги","code":2,"purchaseMethods":[5]}])");
    options.catalogs["contractDocumentTypes"] =
        nlohmann::json::parse(R"([{"code":5,"name":"пять"},{"code":1,"name":"один"},{"code":3,"name":"три"}])");
    options.catalogs["sbPurchaseGroups"] = nlohmann::json::parse(R"([{"code":9,"name":"Группа"}])");
    // Each of the ten paths answers a schema whose SchemaType is the path itself, so a stored
    // schema reveals where it was fetched from.
    for (const char* path :
         {"purchasePlan", "purchase", "protocol", "contract", "purchase_contract", "contract_cancellation",
          "contract_performance", "sb_purchase", "SB.GenericProtocol", "SB.PurchaseSO"})
      options.schemas[path] =
          nlohmann::json{{"Root", {{"SchemaType", path}, {"Schema", {{"Id", {{"Label", "Id"}, {"Type", "uint"}}}}}}}};
    standin_ = std::make_unique<standins::bridge::Standin>(std::move(options));
    peer_.Answer([this](http::Response& w, const http::Request& r) { standin_->Serve(w, r); });
    const std::string url = peer_.Url();
    peer_.Locator().Set("bridge", url.substr(0, url.size() - 4));
    bridge_ = std::make_unique<integ::bridge::Client>(peer_.Locator(), nullptr);
  }

  std::unique_ptr<standins::bridge::Standin> standin_;
  testsupport::BackendPeer peer_;
  std::unique_ptr<integ::bridge::Client> bridge_;
  integ::bridge::Token token_{"unit-token"};
};

TEST_F(IntegrationFromBridgeTest, CatalogsFetchedForTheHeadUnitAreReadBack) {
  const integ::bridge::CatalogQuery q{.Inn = "7707083893", .Kpp = "773601001", .Ogrn = "1027700132195"};
  auto methods = bridge_->PurchaseMethods(token_, q);
  auto protocols = bridge_->ProtocolTypes(token_, q);
  auto docs = bridge_->ContractDocumentTypes(token_, q);
  auto groups = bridge_->SBPurchaseGroups(token_, q);
  ASSERT_TRUE(methods && protocols && docs && groups);
  ASSERT_THAT(client_->UpdatePurchaseMethodsClassifier(org_, org_, *methods), IsOk());
  ASSERT_THAT(client_->UpdateProtocolTypesClassifier(org_, org_, *protocols), IsOk());
  ASSERT_THAT(client_->UpdateContractDocumentTypes(org_, org_, *docs), IsOk());
  ASSERT_THAT(client_->UpdatesbPurchaseGroups(org_, org_, *groups), IsOk());

  auto m = client_->GetPurchaseMethodsClassifier(org_, org_);
  ASSERT_THAT(m, IsOk());
  ASSERT_EQ(m->Items.size(), 2u);
  // Code 5 precedes code 1 in the bridge's answer, and purchase methods are read back in that
  // order.
  EXPECT_EQ(m->Items[0].Name, "Аукцион");
  EXPECT_TRUE(m->Items[0].IsElectronic);
  auto d = client_->GetContractDocumentTypes(org_, org_);
  ASSERT_THAT(d, IsOk());
  ASSERT_EQ(d->Items.size(), 3u);
  // Document types come sorted, so code 1 is first here although the bridge listed code 5 first.
  EXPECT_EQ(d->Items[0].Name, "один");
  // The rows are kept as the bridge answered them.
  EXPECT_EQ(Value("SELECT elements_meta->0->>'code' FROM integration.classifiers WHERE organization_id = $1"
                  " AND classifier_name = 'contractDocumentTypes' AND classifier_version = '0'",
                  db::Args(org_)),
            "5");

  // Another token is refused by the bridge, and nothing is stored.
  EXPECT_FALSE(bridge_->PurchaseMethods(integ::bridge::Token("other"), q));
}

TEST_F(IntegrationFromBridgeTest, TheTenFetchedSchemasBecomeTheCurrentSet) {
  auto fetched = bridge_->FetchSchemas(org_, token_);
  ASSERT_THAT(fetched, IsOk());
  ASSERT_EQ(fetched->size(), 10u);
  // The map from the bridge client goes to the store unchanged, keyed by the schema names that
  // GetSchema later asks for.
  ASSERT_THAT(client_->StoreSchemas(*fetched, org_), IsOk());
  auto list = client_->GetOrganizationSchemas(org_);
  ASSERT_THAT(list, IsOk());
  ASSERT_EQ(list->size(), 10u);
  EXPECT_EQ(list->front().Name, "ContractCancellationRequest");
  auto contract = client_->GetSchema(org_, "ContractRequest");
  ASSERT_THAT(contract, IsOk());
  // The type shows that the ContractRequest entry was filled from the "contract" path and not from
  // "purchase_contract" or another contract path.
  EXPECT_EQ(contract->Schema.at("Root").SchemaType, "contract");
  EXPECT_EQ(contract->Schema.at("Root").Schema.at("Id").Type, "uint");
}

}  // namespace
