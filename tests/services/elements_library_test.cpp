// The field-library service on a loopback port over a scratch database, reached through its
// typed client, and through raw calls where the params the client would never send matter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <vector>

#include "lib/random/random.h"
#include "services/elements/client.h"
#include "services/elements/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"

namespace {

namespace el = services::elements;
namespace eltypes = services::elements::types;
using Kind = lib::procedure::meta::element::Type;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// Each test gets its own organisation and a service on a loopback port. Add() goes through the
// service and its checks, while Insert() and Classifier() write rows straight into the database to
// set up states the service would refuse or does not create itself.
class ElementsLibraryTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // Organisations are 1000, 2000 and so on within one process. Tests use org_ + 1 and org_ + 2
    // as well, so the step must stay larger than that.
    static std::atomic<std::uint64_t> next{1};
    org_ = 1000 * next++;
    other_org_ = org_ + 1;
    Start(Handles());
  }

  // Builds fresh handles on each call, so a test can change one of them and pass the result to
  // Start().
  static el::Handles Handles() {
    const char* source = std::getenv("TOLM_SOURCE_DIR");
    return {.pool = Pool(), .salt = "test_salt", .templates = std::string(source ? source : ".") + "/web/templates/"};
  }

  // Can be called again in a test to restart the service with other handles. The old client and
  // connection are dropped before the service stops, and new ones are taken after the new one is
  // up.
  void Start(el::Handles handles) {
    client_.reset();
    rpc_.reset();
    services_.Stop();
    auto started = services_.Serve(
        "elements", [handles = std::move(handles)](lib::rpc::Listener& l) { el::InitServer(handles, l, {}); });
    // This returns from Start() only. A test that calls Start() itself goes on after a failure,
    // with rpc_ and client_ still null.
    ASSERT_TRUE(started) << started.error().Text();
    rpc_ = services_.Rpc("elements");
    client_ = std::make_unique<el::Client>(rpc_);
  }

  // An org of 0 means the fixture's own organisation. A failed add is recorded and gives 0, so the
  // test continues with an id of 0.
  std::uint64_t Add(const std::string& label, Kind kind = 2, std::string tags = "", std::uint64_t reference = 0,
                    std::uint64_t org = 0) {
    eltypes::Field f;
    f.Type = kind;
    f.Label = label;
    f.Tags = eltypes::Tags(std::move(tags));
    f.Reference = reference;
    auto id = client_->AddField(f, org == 0 ? org_ : org, 7);
    EXPECT_THAT(id, IsOk()) << label;
    return id ? *id : 0;
  }

  // A field row written past the service, as an older library or a broken import may hold.
  std::uint64_t Insert(Kind kind, const std::string& tags = "{}", std::uint64_t reference = 0) {
    // The tags go in as array text, hence the default {}, and the name is drawn at random so that
    // repeated inserts do not clash.
    return std::stoull(
        Value("INSERT INTO elements.fields (organization_id, field_type, field_reference, field_name, field_label,"
              " field_tags) VALUES ($1, $2, $3, $4, 'вставлено', $5::varchar[]) RETURNING field_id",
              db::Args(org_, kind, reference, lib::random::String(20), tags)));
  }

  // The defaults describe a classifier that fields of kind 1000 may refer to. Passing tree as the
  // type gives one that the service refuses.
  std::uint64_t Classifier(std::uint64_t org, const std::string& type = "list", std::uint64_t version = 4) {
    return std::stoull(
        Value("INSERT INTO user_classifiers.classifiers (organization_id, classifier_name, classifier_type,"
              " version_id) VALUES ($1, 'Склады', $2, $3) RETURNING classifier_id",
              db::Args(org, type, version)));
  }

  // Keeps the order of the page, so comparing the result also checks the sorting.
  std::vector<std::string> Labels(const el::response::FieldsPaginator& page) {
    std::vector<std::string> out;
    for (const auto& f : page.List.Items) out.push_back(f.Label);
    return out;
  }

  std::uint64_t org_ = 0;
  std::uint64_t other_org_ = 0;
  testsupport::Loopback services_;
  std::shared_ptr<lib::rpc::client::Client> rpc_;
  std::unique_ptr<el::Client> client_;
};

// True for exactly 20 characters, all from the alphabet of lib::random; one character outside it
// is enough to fail.
bool IsAlias(const std::string& text) {
  return text.size() == 20 && text.find_first_not_of(lib::random::kAlphabet) == std::string::npos;
}

TEST_F(ElementsLibraryTest, NewFieldsGetAFreshAliasAndKeepTheirTags) {
  struct Case {
    std::string tags;
    std::string read_back;
  };
  for (const Case& c : std::vector<Case>{
           {"a  b\tc", "a b c"},
           {"", ""},
           {"a,b", "a,b"},                      // one tag, not two
           {"say\"hi\" {x}", "say\"hi\" {x}"},  // quotes and braces stay inside their tags
       }) {
    eltypes::Field f;
    f.Type = 2;
    // This name is itself 20 characters long, so its length alone does not tell it from a drawn
    // alias.
    f.Name = "chosen_by_the_caller";
    f.Label = "Поле";
    f.Tags = eltypes::Tags(c.tags);
    auto id = client_->AddField(f, org_, 7);
    ASSERT_THAT(id, IsOk());
    auto got = client_->GetField(*id, org_);
    ASSERT_THAT(got, IsOk());
    EXPECT_TRUE(IsAlias(got->Name)) << got->Name;
    EXPECT_EQ(got->Tags.Text(), c.read_back) << c.tags;
    // Comparing the number of tags shows that storing neither splits nor joins them: a,b stays one
    // tag and say"hi" {x} stays two.
    EXPECT_EQ(got->Tags.Words().size(), eltypes::Tags(c.tags).Words().size()) << c.tags;
    auto by_alias = client_->GetFieldByAlias(got->Name, org_);
    ASSERT_THAT(by_alias, IsOk());
    EXPECT_EQ(by_alias->ID, *id);
  }
}

TEST_F(ElementsLibraryTest, ATakenAliasIsDrawnAgain) {
  // The first field takes the A alias. The second draws A again, finds it taken and draws once
  // more, which gives B.
  auto draws = std::make_shared<std::vector<std::string>>(
      std::vector<std::string>{"AAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBBBBBB"});
  // Held by a shared pointer so that copies of the handles advance one common position; with a
  // copy each, a draw could start again from the beginning.
  auto at = std::make_shared<std::size_t>(0);
  el::Handles handles = Handles();
  // The index stops at the last entry, so any further draws repeat B instead of reading past the
  // end of the list.
  handles.aliases = [draws, at] { return (*draws)[std::min((*at)++, draws->size() - 1)]; };
  Start(handles);
  const std::uint64_t first = Add("Первое");
  const std::uint64_t second = Add("Второе");
  auto got = client_->GetField(second, org_);
  ASSERT_THAT(got, IsOk());
  EXPECT_NE(first, second);
  EXPECT_EQ(got->Name, "BBBBBBBBBBBBBBBBBBBB");
}

TEST_F(ElementsLibraryTest, ReadsAreScopedToTheOrganisation) {
  const std::uint64_t id = Add("Своё", 2, "filter_top");
  auto mine = client_->GetField(id, org_);
  ASSERT_THAT(mine, IsOk());
  EXPECT_THAT(client_->GetField(id, other_org_), IsError("NOT_FOUND"));
  EXPECT_THAT(client_->GetFieldByAlias(mine->Name, other_org_), IsError("NOT_FOUND"));
  // A search by tags in the wrong organisation succeeds with an empty list, whereas a lookup by id
  // or alias is an error.
  auto tagged = client_->GetFiledsByTags(other_org_, {"filter_top"});
  ASSERT_THAT(tagged, IsOk());
  EXPECT_THAT(*tagged, IsEmpty());
  // Mapping needs a row for each id asked for, so a field of another organisation counts as
  // missing and the call fails.
  EXPECT_THAT(client_->MapFields(other_org_, {id}), IsError(std::string(el::kTooFew)));
  eltypes::Field change = *mine;
  change.Label = "Чужое";
  EXPECT_THAT(client_->UpdateField(change, other_org_, 7), IsError("NOT_FOUND"));
  EXPECT_THAT(client_->DeleteField(id, other_org_, 7), IsError("NOT_FOUND"));
  // Read again to prove that the refused update and delete left the row as it was.
  auto after = client_->GetField(id, org_);
  ASSERT_THAT(after, IsOk());
  EXPECT_EQ(after->Label, "Своё");
}

// An update takes over the label and tags. A changed kind or name is not an error: the call
// succeeds and the stored values stay.
TEST_F(ElementsLibraryTest, UpdateKeepsKindAliasAndReference) {
  const std::uint64_t id = Add("Было", 15);
  auto before = client_->GetField(id, org_);
  ASSERT_THAT(before, IsOk());
  eltypes::Field change = *before;
  change.Type = 3;
  change.Name = "BBBBBBBBBBBBBBBBBBBB";
  change.Label = "Стало";
  change.Tags = eltypes::Tags("x y");
  ASSERT_THAT(client_->UpdateField(change, org_, 8), IsOk());
  auto after = client_->GetField(id, org_);
  ASSERT_THAT(after, IsOk());
  EXPECT_EQ(after->Type, 15u);
  EXPECT_EQ(after->Name, before->Name);
  EXPECT_EQ(after->Label, "Стало");
  EXPECT_EQ(after->Tags.Text(), "x y");
}

TEST_F(ElementsLibraryTest, RefusesWhatItCannotStoreAndChangesNothing) {
  const std::uint64_t foreign = Classifier(other_org_);
  const std::uint64_t tree = Classifier(org_, "tree");
  // One character over the limit, in a single-byte letter, so the length is the same counted in
  // bytes or in characters.
  const std::string too_long(el::request::kMaxText + 1, 'x');
  struct Case {
    const char* name;
    Kind kind;
    std::uint64_t reference;
    std::string label;
  };
  // Each case is meant to break one rule. Both classifiers exist, so those refusals are about the
  // owner and the type, not about a missing row.
  for (const Case& c : std::vector<Case>{
           {"kind 24 is not offered", 24, 0, "Поиск"},
           {"inactive kind", 14, 0, "ОКДП"},
           {"no such kind", 31, 0, "Нет"},
           {"a system kind with a reference", 2, 5, "Текст"},
           {"another organisation's classifier", 1000, foreign, "Чужой"},
           {"a tree classifier", 1000, tree, "Дерево"},
           {"kind 1000 without a classifier", 1000, 0, "Пусто"},
           {"an empty caption", 2, 0, ""},
           {"a caption beyond the limit", 2, 0, too_long},
       }) {
    eltypes::Field f;
    f.Type = c.kind;
    f.Reference = c.reference;
    f.Label = c.label;
    EXPECT_THAT(client_->AddField(f, org_, 7), IsErrorCode(base::Code::kInvalid)) << c.name;
  }
  // The count is taken in the database itself, so a row that was stored in spite of an error would
  // show.
  EXPECT_EQ(Value("SELECT count(*) FROM elements.fields WHERE organization_id = $1", db::Args(org_)), "0");

  // The row limit is set through the stub, because the client's paging call is used here without
  // one. Both 0 and 1000 are refused rather than adjusted.
  const auto stub = lib::rpc::client::Stub<el::api::Api>(rpc_);
  for (std::uint64_t rows : {0u, 1000u}) {
    EXPECT_THAT(stub.Call<el::api::GetFieldsPaginator>(
                    el::request::GetFieldsPaginator{.OrganizationID = org_, .Limiter = {.RowsLimit = rows}}),
                IsErrorCode(base::Code::kInvalid))
        << rows;
  }
  // The error must be kInvalid and not kTooFew: an oversized batch is refused for its size,
  // whether or not the ids exist.
  EXPECT_THAT(client_->MapFields(org_, std::vector<std::uint64_t>(el::request::kMaxBatch + 1, 1)),
              IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(client_->MapFields(org_, {}), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(client_->GetFiledsByTags(org_, {}), IsErrorCode(base::Code::kInvalid));
  // 2 to the power 63 is one more than a signed 64-bit column can hold. It is refused as invalid,
  // not reported as not found.
  EXPECT_THAT(client_->GetField(std::uint64_t{1} << 63, org_), IsErrorCode(base::Code::kInvalid));
}

TEST_F(ElementsLibraryTest, PagesAndCounter) {
  // An organisation that never had a field counts none.
  auto empty = client_->GetFieldsPaginator(org_, false, "", 1);
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->Total, 0u);
  EXPECT_THAT(empty->List.Items, IsEmpty());

  std::vector<std::uint64_t> ids;
  // The labels run from 101 to 125, all with three digits, so sorting them as text or by number
  // gives the same order.
  for (int i = 1; i <= 25; ++i) ids.push_back(Add("Поле " + std::to_string(100 + i)));
  // Page 0 is treated as page 1, so both give the first ten fields.
  for (std::uint64_t page : {0u, 1u}) {
    auto first = client_->GetFieldsPaginator(org_, false, "", page);
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ(first->Total, 25u);
    ASSERT_EQ(first->List.Items.size(), 10u) << page;
    EXPECT_EQ(first->List.Items.front().ID, ids[0]);
    EXPECT_EQ(first->List.Items.back().ID, ids[9]);
  }
  // Page 3 skips 20 rows, so it starts at ids[20], labelled 121, and holds the 5 that remain of
  // 25.
  auto third = client_->GetFieldsPaginator(org_, false, "", 3);
  ASSERT_THAT(third, IsOk());
  ASSERT_EQ(third->List.Items.size(), 5u);
  EXPECT_EQ(third->List.Items.front().ID, ids[20]);
  EXPECT_EQ(third->List.Items.front().Label, "Поле 121");

  // Deleting twice counts once; the deleted list counts its own rows.
  ASSERT_THAT(client_->DeleteField(ids[0], org_, 7), IsOk());
  ASSERT_THAT(client_->DeleteField(ids[0], org_, 7), IsOk());
  auto live = client_->GetFieldsPaginator(org_, false, "", 1);
  ASSERT_THAT(live, IsOk());
  EXPECT_EQ(live->Total, 24u);
  auto deleted = client_->GetFieldsPaginator(org_, true, "", 1);
  ASSERT_THAT(deleted, IsOk());
  EXPECT_EQ(deleted->Total, 1u);
  ASSERT_EQ(deleted->List.Items.size(), 1u);
  EXPECT_EQ(deleted->List.Items[0].ID, ids[0]);

  // Rows written past the service count as well: inserted, deleted or restored by hand, and
  // in an organisation that never had a field through the service.
  struct Case {
    std::string what;
    std::string sql;
    std::uint64_t org;
    std::uint64_t total;
  };
  // An organisation this test has not used; the step of 1000 between tests keeps it free.
  const std::string third_org = std::to_string(org_ + 2);
  // The cases build on each other and must stay in this order. From 24 live fields, three inserts
  // give 27, the restored one 28, the deletion 27 and the marking 26. Marking the same row again
  // changes nothing, and the new organisation has a count of its own.
  for (const Case& c : std::vector<Case>{
           {"three inserted",
            "INSERT INTO elements.fields (organization_id, field_type, field_name, field_label)"
            " SELECT $1, 2, substr(md5(random()::text), 1, 20), 'вставлено' FROM generate_series(1, 3)",
            org_, 27},
           {"one restored", "UPDATE elements.fields SET is_deleted = false WHERE field_id = " + std::to_string(ids[0]),
            org_, 28},
           {"one deleted outright", "DELETE FROM elements.fields WHERE field_id = " + std::to_string(ids[1]), org_, 27},
           {"one marked deleted",
            "UPDATE elements.fields SET is_deleted = true WHERE field_id = " + std::to_string(ids[2]), org_, 26},
           {"marked deleted again",
            "UPDATE elements.fields SET is_deleted = true WHERE field_id = " + std::to_string(ids[2]), org_, 26},
           {"a new organisation",
            "INSERT INTO elements.fields (organization_id, field_type, field_name, field_label)"
            " VALUES (" +
                third_org + ", 2, substr(md5(random()::text), 1, 20), 'первое')",
            org_ + 2, 1},
       }) {
    SCOPED_TRACE(c.what);
    // Only the statement with a placeholder may be given an argument; PostgreSQL rejects a bound
    // value that the statement has no parameter for.
    if (c.sql.find("$1") != std::string::npos)
      Sql(c.sql, db::Args(org_));
    else
      Sql(c.sql);
    auto page = client_->GetFieldsPaginator(c.org, false, "", 1);
    ASSERT_THAT(page, IsOk());
    EXPECT_EQ(page->Total, c.total);
  }
}

TEST_F(ElementsLibraryTest, SearchFindsWordsInOrder) {
  const std::uint64_t classifier = Classifier(org_);
  Add("Дата окончания срока");
  Add("Срок, дата");
  Add("дата поставки");
  Add("Склад", 1000, "", classifier);
  Add("100% предоплата");
  Add("100 рублей");
  struct Case {
    std::string query;
    std::vector<std::string> labels;
  };
  // All words must occur in the order typed, so Дата срок skips the label that has them reversed.
  // Part of a word is enough, as срок matches срока, and case is ignored. If the percent sign
  // worked as a wildcard, 100% would find 100 рублей as well.
  for (const Case& c : std::vector<Case>{
           {"Дата срок", {"Дата окончания срока"}},
           {"ДАТА", {"Дата окончания срока", "Срок, дата", "дата поставки"}},
           {"100%", {"100% предоплата"}},  // a literal percent sign
           {"склад", {"Склад"}},
       }) {
    auto page = client_->GetFieldsPaginator(org_, false, c.query, 1);
    ASSERT_THAT(page, IsOk());
    EXPECT_EQ(Labels(*page), c.labels) << c.query;
    // The total counts the matches of the query, not all fields of the organisation.
    EXPECT_EQ(page->Total, c.labels.size()) << c.query;
  }
  // A field that refers to a classifier is listed together with that classifier's name, which is
  // stored in another table.
  auto store = client_->GetFieldsPaginator(org_, false, "склад", 1);
  ASSERT_THAT(store, IsOk());
  ASSERT_EQ(store->List.Items.size(), 1u);
  EXPECT_EQ(store->List.Items[0].ClassifierName, "Склады");
}

TEST_F(ElementsLibraryTest, TagsAndOptions) {
  const std::uint64_t a = Add("А", 2, "use_in_contract filter_top");
  const std::uint64_t b = Add("Б", 2, "filter_top");
  Add("В", 2, "registry_sortable");
  // This row is what makes the first field come back with IsSystem set when contract is asked for.
  // The second has the same tag but no such row, so it stays false.
  Sql("INSERT INTO elements.required (field_id, required_in) VALUES ($1, 'contract')", db::Args(a));
  auto tagged = client_->GetFiledsByTags(org_, {"filter_top"}, {"contract"});
  ASSERT_THAT(tagged, IsOk());
  ASSERT_EQ(tagged->size(), 2u);
  EXPECT_EQ((*tagged)[0].ID, a);
  EXPECT_TRUE((*tagged)[0].IsSystem);
  EXPECT_EQ((*tagged)[1].ID, b);
  EXPECT_FALSE((*tagged)[1].IsSystem);
  auto tags = client_->GetOrganizationFieldsTags(org_);
  ASSERT_THAT(tags, IsOk());
  // filter_top is on two fields but may be listed only once; this matcher fails on a repeated
  // entry.
  EXPECT_THAT(*tags, UnorderedElementsAre("use_in_contract", "filter_top", "registry_sortable"));
  auto options = client_->GetFieldsAsOptions(org_);
  ASSERT_THAT(options, IsOk());
  ASSERT_EQ(options->size(), 3u);
  EXPECT_EQ((*options)[0].Label, "А");
  // The plain options leave the name empty, while the options found by tags below carry the alias
  // under n.
  EXPECT_EQ((*options)[0].Name, "");
  nlohmann::json answer;
  ASSERT_THAT(testsupport::CallJson(*rpc_, "Elements.GetFiledsByTagsAsOptions",
                                    {{"o", org_}, {"t", {"use_in_contract"}}}, &answer),
              IsOk());
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0]["i"], a);
  EXPECT_TRUE(IsAlias(answer[0]["n"].get<std::string>()));
}

TEST_F(ElementsLibraryTest, KindsOffered) {
  const std::uint64_t list = Classifier(org_);
  const std::uint64_t tree = Classifier(org_, "tree");
  const std::uint64_t foreign = Classifier(other_org_);
  const std::uint64_t gone = Classifier(org_);
  // Marked as deleted after it is created, so it differs from the offered list only in that flag.
  Sql("UPDATE user_classifiers.classifiers SET is_deleted = true WHERE classifier_id = $1", db::Args(gone));
  EXPECT_GE(list, 1000u);  // never mistaken for a system kind
  auto group = client_->GetOptionsGroup(org_);
  ASSERT_THAT(group, IsOk());
  // Of the four classifiers only one is offered: the tree, the one of another organisation and the
  // deleted one are left out.
  ASSERT_EQ(group->Users.size(), 1u);
  EXPECT_EQ(group->Users[0].Reference, list);
  struct Case {
    std::uint64_t reference;
    Kind kind;
  };
  // The lookup gives a system kind back as itself and a listed classifier as 1000. Whatever is not
  // offered gives 0, so 0 must be read as a refusal and not as a kind.
  for (const Case& c : std::vector<Case>{{15, 15},
                                         {2, 2},
                                         {37, 37},
                                         {14, 0},  // inactive
                                         {31, 0},  // no such kind
                                         {24, 0},  // never placed on a form, so never offered
                                         {list, 1000},
                                         {tree, 0},
                                         {foreign, 0},
                                         {gone, 0}}) {
    EXPECT_EQ(group->GetTypeByReference(c.reference), c.kind) << c.reference;
  }
}

TEST_F(ElementsLibraryTest, MapFieldsGivesOneElementPerIdInOrder) {
  const std::uint64_t classifier = Classifier(org_, "list", 9);
  const std::uint64_t text = Add("Текст");
  const std::uint64_t six = Add("Шесть знаков", 37);
  const std::uint64_t zone = Add("Пояс", 13);
  // This field and the next differ in their tags: only the whole word static_select sets
  // direct_loader to 1, and static_selects leaves it 0.
  const std::uint64_t direct = Add("Склад", 1000, "x static_select", classifier);
  const std::uint64_t loaded = Add("Склад 2", 1000, "static_selects", classifier);
  ASSERT_THAT(client_->DeleteField(text, org_, 7), IsOk());  // forms that place it still show it

  // The ids are not in the order of creation, so the checks below prove that the answer follows
  // the request.
  auto mapped = client_->MapFields(org_, {loaded, six, zone, direct, text});
  ASSERT_THAT(mapped, IsOk());
  ASSERT_EQ(mapped->size(), 5u);
  const auto& m = *mapped;
  EXPECT_EQ(m[0].Type, 1000u);
  EXPECT_EQ(m[0].OptionsLoader, 6);
  EXPECT_EQ(m[0].OptionsLoaderContext.at("reference"), classifier);
  // The version is the one stored with the classifier, here 9, so the loader reads the items of
  // that version.
  EXPECT_EQ(m[0].OptionsLoaderContext.at("version_id"), 9u);
  EXPECT_EQ(m[0].OptionsLoaderContext.at("direct_loader"), 0u);
  // Order is the position in the request counted from 1, which makes the fifth element 5.
  EXPECT_EQ(m[0].Order, 1);
  EXPECT_EQ(m[1].Type, 37u);  // six decimals, not rounded to a price
  EXPECT_EQ(m[1].Format, 4);
  // A field's kind need not be the element's type: kind 13 becomes an element of type 4 with its
  // own options loader.
  EXPECT_EQ(m[2].Type, 4u);
  EXPECT_EQ(m[2].OptionsLoader, 2);
  EXPECT_EQ(m[3].OptionsLoaderContext.at("direct_loader"), 1u);
  EXPECT_EQ(m[4].Type, 2u);
  EXPECT_EQ(m[4].Label, "Текст");
  EXPECT_EQ(m[4].Order, 5);

  struct Case {
    const char* name;
    std::vector<std::uint64_t> ids;
  };
  // One bad id fails the whole call, even beside a good one. A missing row and a stored kind that
  // cannot be placed give the same error, and the last two rows need Insert() because AddField
  // checks the kind.
  for (const Case& c : std::vector<Case>{
           {"a missing id", {text, 987654321}},
           {"kind 24", {Insert(24), text}},
           {"kind 1001", {Insert(1001)}},
       }) {
    EXPECT_THAT(client_->MapFields(org_, c.ids), IsError(std::string(el::kTooFew))) << c.name;
  }
}

}  // namespace
