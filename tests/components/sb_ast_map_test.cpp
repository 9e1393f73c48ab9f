// The trading platform's purchase and protocol messages over a scratch database: the procedure
// type's mapping, the groups and lots of the purchase, the protocol's head and its lots by
// kind, with the proposals read from the back end's stand-in.
#include "components/procedure/sb_ast/sb_ast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/integration/formatter/any.h"
#include "services/procedure/client.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "tools/standins/backend/standin.h"

namespace sb_ast_map_test {
namespace {

namespace cf = components::integration::formatter;
namespace sb = components::procedure::sb_ast;
namespace bm = bridge_messages::response;
using cf::Any;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::IsError;
using testsupport::IsOk;

// Short form of a schema field for the tables below. Left-out members mean an optional field
// exported by the system.
struct Item {
  const char* name;
  const char* type;
  bool required = false;
  // Matters for required fields without a mapping: the purchase test expects an error for
  // Lot.Region, which is "user", and none for Lot.Hidden, which is "system".
  const char* exported = "system";
};
cf::Schema SchemaOf(std::initializer_list<std::pair<const char*, std::vector<Item>>> records) {
  cf::Schema s;
  for (const auto& [record, fields] : records) {
    // Indexing creates the record before its fields are read, so a record with no fields, such as
    // Calendar, is still in the schema.
    auto& sr = s[record];
    for (const auto& f : fields)
      sr.Schema[f.name] = bm::SchemaItem{.Label = f.name, .Required = f.required, .Type = f.type, .Export = f.exported};
  }
  return s;
}

// Takes JSON text, not a plain string, so a string value needs its own quotes inside the raw
// literal. Text that is not valid JSON throws.
lib::procedure::MetaValue MV(const char* json_value) {
  return lib::procedure::MetaValue{.Value = json::parse(json_value), .Label = {}, .Info = {}};
}

// Writes the record out and parses it again, so comparisons ignore member order and number
// spelling: 100.500000 equals 100.5. The record is copied first and the caller's stays as it was.
json J(const cf::Record& r) { return json::parse(cf::ToJson(Any::Of(cf::Record(r)))); }

// The rows are compared in order, so an expected list also fixes the order in which the errors
// were reported.
sb::PlanErrors E(std::initializer_list<std::pair<const char*, const char*>> rows) {
  sb::PlanErrors out;
  for (const auto& [f, e] : rows) out.Append(f, e);
  return out;
}

// Holds one example of each situation the tests need: a group with no fields, a group with a
// required user field, a group whose single field has a fixed value, and a lot with unmapped
// required fields of both export kinds.
const cf::Schema kPurchase = SchemaOf({
    {"Purchase",
     {{"TolmId", "uint", true},
      {"Name", "string", true, "user"},
      {"Lots", "[]tender.Lot", true},
      {"Calendar", "*tender.Calendar"},
      {"GeneralInfo", "*tender.GeneralInfo"},
      {"ProposalDocs", "*tender.OosDocumentation"},
      {"TypeId", "tender.TypeId", true, "user"}}},
    {"Calendar", {}},
    {"GeneralInfo", {{"Note", "string"}, {"Count", "uint"}, {"Must", "string", true, "user"}}},
    {"OosDocumentation", {{"PaymentRequirement", "PaymentRequirement"}}},
    {"Lot",
     {{"Id", "uint", true},
      {"ExtSrcCode", "uint", true},
      {"AssuranceAmount", "types.MoneyType"},
      {"ContractEnforcement", "bool"},
      {"Subject", "string"},
      {"Price", "types.MoneyType"},
      {"Region", "types.RegionCode", true, "user"},
      {"Hidden", "string", true, "system"}}},
});

// SetUp prepares a procedure and two lots in memory. Map stores a mapping as a procedure type in
// the database and runs MapProcedure over them, so the mapping itself is read through real SQL.
class PurchaseMap : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    static std::atomic<std::uint64_t> next{1};
    // Gives each test of the process its own organisation: 870100, then 870200 and so on. The gap
    // leaves org_ + 1 free to act as another organisation.
    org_ = 870'000 + 100 * next++;
    user_ = {.UserID = 1, .OrganizationID = org_};
    procedure_.ProcId = 5501;
    procedure_.Meta_info["name"] = MV(R"("Бумага")");
    procedure_.Meta_info["price"] = MV(R"("100.5")");
    // Present but empty, which is not the same as absent: the message test expects it to appear as
    // an empty text.
    procedure_.Meta_info["note"] = MV(R"("")");
    lots_.resize(2);
    lots_[0].ID = 71;
    lots_[0].Values["subject"] = MV(R"("")");
    // "count" exists only on the lots and differs between them, 3 and 4, so a group field mapped
    // to it shows which lot its value came from.
    lots_[0].Values["count"] = MV(R"("3")");
    lots_[1].ID = 72;
    lots_[1].Values["subject"] = MV(R"("Лот второй")");
    lots_[1].Values["count"] = MV(R"("4")");
  }

  // A procedure type of the organisation with these settings (JSON).
  std::uint64_t Type(std::uint64_t org, const std::string& meta) {
    // Each call adds a new row, so several mappings can be tried in one test without touching the
    // earlier ones.
    return std::stoull(
        Value("INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
              " VALUES ('Тип', $1, $2::jsonb) RETURNING id",
              db::Args(org, meta)));
  }

  // Points procedure_ at the new type as a side effect. The mapping is pasted in as raw JSON, and
  // the proposal and decision sources stay empty because a purchase is built here without them.
  sb::Mapped Map(const std::string& mapping, const cf::Schema& s = kPurchase) {
    procedure_.TemplateId = Type(org_, R"({"integration": {"procedure_sb": )" + mapping + "}}");
    return sb::MapProcedure(s, procedure_, lots_, user_,
                            {.pool = Pool(), .ctx = {}, .proposals = {}, .proposal = {}, .decisions = {}});
  }

  std::uint64_t org_ = 0;
  lib::auth::User user_;
  lib::procedure::ApprovalEntity procedure_;
  std::vector<lib::procedure::Lot> lots_;
};

TEST_F(PurchaseMap, WithoutAReadableMappingNothingIsBuilt) {
  struct Case {
    const char* name;
    std::string meta;  // the type's settings; "" for a type of another organisation
    // Tells whether the refusal also leaves a row for the user. A missing mapping does, while one
    // that exists but cannot be read gives just the error.
    bool entry;
  };
  for (const Case& c : std::vector<Case>{
           {"no integration settings", "{}", true},
           {"no procedure_sb key", R"({"integration": {"procedure": {}}})", true},
           {"a null mapping", R"({"integration": {"procedure_sb": null}})", true},
           {"another organisation's type", "", true},
           {"a text that is no JSON", R"({"integration": {"procedure_sb": "{\"Purchase.Name\": "}})", false},
           {"a mapping that is a list", R"({"integration": {"procedure_sb": [1]}})", false},
       }) {
    SCOPED_TRACE(c.name);
    // The other organisation's type has a mapping that is present and readable, though empty, so
    // the owner is what makes it count as missing.
    procedure_.TemplateId =
        c.meta.empty() ? Type(org_ + 1, R"({"integration": {"procedure_sb": {}}})") : Type(org_, c.meta);
    auto m = sb::MapProcedure(kPurchase, procedure_, lots_, user_,
                              {.pool = Pool(), .ctx = {}, .proposals = {}, .proposal = {}, .decisions = {}});
    ASSERT_TRUE(m.error.has_value());
    EXPECT_THAT(m.message, IsEmpty());
    EXPECT_EQ(m.errors, c.entry ? E({{"Получение маппинга схемы", "Нет маппинга"}}) : sb::PlanErrors{});
  }
}

TEST_F(PurchaseMap, MessageOfTheProcedureAndItsLots) {
  // Some mappings are chosen to clash: Lot.Id points at "count", which would give 3 and 4, and
  // TolmId points at a price that is no whole number. Lot.Price uses an alias that the lots do not
  // have.
  auto m = Map(R"({
      "Purchase.Name": {"Alias": "name", "Label": "Наименование"},
      "Purchase.TolmId": {"Alias": "price", "Label": "Ид как цена"},
      "Lot.Id": {"Alias": "count", "Label": "Ид лота"},
      "Lot.Subject": {"Alias": "subject", "Label": "Предмет"},
      "Lot.Price": {"Alias": "price", "Label": "Цена"},
      "GeneralInfo.Note": {"Alias": "note", "Label": "Примечание"},
      "GeneralInfo.Count": {"Alias": "count", "Label": "Количество"}})");
  ASSERT_FALSE(m.error.has_value()) << m.error->Text();
  const json message = J(m.message);
  // Mapped wins over the fixed value: "100.5" is no unsigned number, so TolmId is left out.
  EXPECT_FALSE(message.contains("TolmId"));
  EXPECT_EQ(message["Name"], "Бумага");
  // Lots in the order given, the fixed members first whatever the mapping says.
  ASSERT_EQ(message["Lots"].size(), 2u);
  // Id stays 71 although the mapping offers 3. The price comes from the procedure, since the lot
  // has none, and the amount and the enforcement flag are filled without any mapping. The unmapped
  // Region and Hidden are left out.
  EXPECT_EQ(message["Lots"][0],
            json::parse(R"({"AssuranceAmount":0,"ContractEnforcement":false,"ExtSrcCode":71,"Id":71,)"
                        R"("Price":100.500000,"Subject":""})"));
  EXPECT_EQ(message["Lots"][1]["Id"], 72);
  EXPECT_EQ(message["Lots"][1]["Subject"], "Лот второй");
  // The lot's empty text gives way to the procedure's value; the procedure has no "subject".
  EXPECT_EQ(message["Lots"][0]["Subject"], "");
  // A group value only the lots hold: the last lot's; the procedure's empty note is its own.
  EXPECT_EQ(message["GeneralInfo"], json::parse(R"({"Count":4,"Note":""})"));
  // Calendar has no fields, so nothing can fill it. It is still written, as an explicit null.
  EXPECT_TRUE(message["Calendar"].is_null());
  // A false flag is a value: the group stays.
  EXPECT_EQ(message["ProposalDocs"], json::parse(R"({"PaymentRequirement":false})"));
  // A missing mapping is reported under the schema name and a failed conversion under the
  // mapping's label. Lot.Region appears twice because the check runs for each of the two lots.
  EXPECT_EQ(m.errors, E({{"GeneralInfo.Must", "Нет маппинга для обязательного поля"},
                         {"Lot.Region", "Нет маппинга для обязательного поля"},
                         {"Lot.Region", "Нет маппинга для обязательного поля"},
                         {"Ид как цена", "strconv.ParseUint: parsing \"100.5\": invalid syntax"}}));
}

TEST_F(PurchaseMap, GroupsWithoutValuesAreNull) {
  struct Case {
    const char* name;
    const char* note;
    const char* count;
    bool kept;
  };
  // Empty texts and a zero count as no value, so a group with nothing else becomes null. One real
  // text or one non-zero number is enough to keep it, even when the other field is empty.
  for (const Case& c : std::vector<Case>{{"all empty", R"("")", R"("")", false},
                                         {"a zero", R"("")", R"("0")", false},
                                         {"absent", nullptr, nullptr, false},
                                         {"one text", R"("есть")", R"("")", true},
                                         {"one number", nullptr, R"("2")", true}}) {
    SCOPED_TRACE(c.name);
    procedure_.Meta_info.erase("note");
    procedure_.Meta_info.erase("count");
    for (auto& lot : lots_) lot.Values.erase("count");
    // The procedure is shared by all cases, so a null pointer has to erase what an earlier case
    // stored. That keeps "absent" apart from "empty".
    if (c.note) procedure_.Meta_info["gnote"] = MV(c.note);
    if (!c.note) procedure_.Meta_info.erase("gnote");
    if (c.count) procedure_.Meta_info["gcount"] = MV(c.count);
    if (!c.count) procedure_.Meta_info.erase("gcount");
    // The aliases gnote and gcount are on no lot, so the procedure's values alone decide whether
    // the group stays.
    auto m = Map(R"({"GeneralInfo.Note": {"Alias": "gnote", "Label": "П"},
                     "GeneralInfo.Count": {"Alias": "gcount", "Label": "К"}})");
    ASSERT_FALSE(m.error.has_value());
    EXPECT_EQ(J(m.message)["GeneralInfo"].is_null(), !c.kept);
  }
}

TEST_F(PurchaseMap, LotValuesOfTheLastConvertingLotAndFailures) {
  lots_[0].Values["count"] = MV(R"("5")");
  // The last lot normally wins, but this text does not convert, so the 5 of the first lot has to
  // survive and the failure is still reported.
  lots_[1].Values["count"] = MV(R"("пять")");
  auto m = Map(R"({"GeneralInfo.Count": {"Alias": "count", "Label": "Количество"}})");
  ASSERT_FALSE(m.error.has_value());
  EXPECT_EQ(J(m.message)["GeneralInfo"]["Count"], 5);
  // At least one and not exactly one, because required fields without a mapping add rows of their
  // own. Just the first row is checked by name.
  ASSERT_GE(m.errors.size(), 1u);
  EXPECT_EQ(m.errors[0].Field, "Количество");
  // Without lots the field stays unset.
  lots_.clear();
  auto bare = Map(R"({"GeneralInfo.Count": {"Alias": "count", "Label": "Количество"}})");
  EXPECT_FALSE(J(bare.message)["GeneralInfo"].contains("Count"));
  // No lots still gives an empty list, not null.
  EXPECT_EQ(J(bare.message)["Lots"], json::array());
}

TEST_F(PurchaseMap, FixedFlagsByType) {
  // The field names differ from their type names, which shows that the type selects the fixed
  // value.
  const cf::Schema s = SchemaOf(
      {{"Purchase", {{"GeneralInfo", "*tender.GeneralInfo"}}},
       {"GeneralInfo",
        {{"Deny", "DenyUnfairSuppliers"}, {"Assurance", "AssuranceRequirement"}, {"Payment", "PaymentRequirement"}}}});
  // Fixed by type before any mapping; "PaymentRequirement" is fixed only in OosDocumentation.
  auto m = Map(R"({"GeneralInfo.Deny": {"Alias": "name", "Label": "Д"}})", s);
  // Deny stays true although it is mapped to the text of "name": for this type the fixed value
  // wins, unlike TolmId in the purchase. Payment is missing because its type has no fixed value in
  // this group.
  EXPECT_EQ(J(m.message)["GeneralInfo"], json::parse(R"({"Assurance":false,"Deny":true})"));
}

// ----- protocols

const cf::Schema kProtocol = SchemaOf({{"GenericProtocol",
                                        {{"TolmOid", "uint", true},
                                         {"TolmPurchaseId", "uint", true},
                                         {"ProtocolInfo", "*tender.ProtocolInfo", true},
                                         {"Type", "string", true},
                                         {"Files", "[]tender.File"}}}});

TEST(ProtocolHead, DatesAndResultByLots) {
  lib::procedure::ApprovalEntity procedure;
  procedure.ProcId = 9;
  components::procedure::documents::DocContainer container;
  container.ID = 31;
  using std::chrono::microseconds;
  // Ten o'clock plus 120000 microseconds, which is written as 10:00:00.12 with the trailing zeros
  // dropped.
  const lib::sql::Micros at{std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours(10) +
                            microseconds(120'000)};
  struct Case {
    const char* name;
    lib::sql::Date date;
    std::size_t lots;
    const char* result;
    const char* written;
  };
  // None or one lot gives "false", two or more give "many". The second case removes the fraction
  // and adds an offset of 3 * 3600 seconds, so 10:00 is written as 13:00 local time with no offset
  // shown.
  for (const Case& c : std::vector<Case>{
           {"one lot, a fraction", lib::sql::Date(at), 1, "false", "2024-03-05T10:00:00.12"},
           {"three lots, own zone", lib::sql::Date(at - microseconds(120'000), 3 * 3600), 3, "many",
            "2024-03-05T13:00:00"},
           {"no lot", lib::sql::Date(at), 0, "false", "2024-03-05T10:00:00.12"},
           {"two lots", lib::sql::Date(at), 2, "many", "2024-03-05T10:00:00.12"},
       }) {
    SCOPED_TRACE(c.name);
    container.DocumentDate = c.date;
    // Default-made lots are enough, because the head is expected to depend on how many there are
    // and not on what they hold.
    auto m = sb::MapProtocol(kProtocol, procedure, std::vector<lib::procedure::Lot>(c.lots), container);
    EXPECT_FALSE(m.error.has_value());
    EXPECT_THAT(m.errors, IsEmpty());
    // The comparison is exact, so it also shows that Type and Files are left out and that the
    // required Type raises no error. Both dates come from the one document date.
    EXPECT_EQ(J(m.message), json({{"TolmOid", 31},
                                  {"TolmPurchaseId", 9},
                                  {"ProtocolInfo",
                                   {{"SignedAt", c.written},
                                    {"RelatedStageDate", c.written},
                                    {"PurchaseResult", c.result},
                                    {"PurchaseVoidReason", ""}}}}));
  }
  // An unset date is reported, yet the message is still built with the year 1 in its place. The
  // caller has to look at the errors as well as at the message.
  container.DocumentDate = {};
  auto m = sb::MapProtocol(kProtocol, procedure, {}, container);
  EXPECT_EQ(m.errors, E({{"Дата протокола", "Необходимо указать дату протокола"}}));
  EXPECT_EQ(J(m.message)["ProtocolInfo"]["SignedAt"], "0001-01-01T00:00:00");
}

// Proposals are rows in the database, read back through a client talking to a local back end.
// Commission decisions do not take that path: they come from a member that the test sets.
class ProtocolKinds : public testsupport::PgSuite {
 protected:
  // Lots A and B belong to the protocol under test. Lot C is in the same procedure but is left out
  // of lots_, so its proposals must not appear in the result.
  static constexpr std::uint64_t kProcedure = 6601, kLotA = 6611, kLotB = 6612, kLotC = 6613;

  void SetUp() override {
    PgSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    static std::atomic<std::uint64_t> next{1};
    // Starts from 880000, apart from the organisations the purchase tests use.
    org_ = 880'000 + 100 * next++;
    user_.OrganizationID = org_;
    // The subdivision shares the organisation's id and has to exist before the user below, who is
    // placed in it.
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
        " is_head) VALUES ($1, $1, 'Головная', $2::ltree, true)",
        db::Args(org_, std::to_string(org_)));
    // The login takes a number from the sequence, so repeated set-ups do not produce the same
    // login twice.
    user_.UserID =
        Id("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_lastname)"
           " VALUES ($1, $1, 'sb' || nextval('passport.users_user_id_seq'), 'Имя', 'Фамилия') RETURNING user_id",
           db::Args(org_));
    // The procedure and lot ids are fixed, so rows from the previous test would collide with the
    // inserts below. Children are deleted before their parents.
    for (std::string_view t : {"procedure_1.proposals", "procedure_1.lots", "procedure_1.procedures"})
      Sql("DELETE FROM " + std::string(t));
    Sql("INSERT INTO procedure_1.procedures (id, organization_id, number) VALUES ($1, $2, 'П-1')",
        db::Args(kProcedure, org_));
    // Only lot A has a tender_object. The name of lot B is therefore expected as null in the
    // results.
    Sql("INSERT INTO procedure_1.lots (id, procedure_id, meta_info) VALUES"
        " ($1, $4, '{\"lot_number\": {\"v\": \"1\"}, \"tender_object\": {\"v\": \"Бумага\"}}'),"
        " ($2, $4, '{\"lot_number\": {\"v\": \"2\"}}'),"
        " ($3, $4, '{\"lot_number\": {\"v\": \"3\"}}')",
        db::Args(kLotA, kLotB, kLotC, kProcedure));
    // The back end, the client and the lot reads below share this one scrambler. With different
    // keys the ids encrypted on one side could not be decoded on the other.
    auto ids = lib::crypto::url::Scrambler::New("sb-ast-map-backend");
    ASSERT_TRUE(ids.has_value());
    standin_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = *ids});
    // The handler holds its own shared pointer, so the back end object lives as long as the
    // handler may be called.
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    procedures_ =
        std::make_shared<const services::procedure::Client>(std::make_shared<const services::procedure::Backend>(
            std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kProcedure, ""),
            *ids));
    procedure_.ProcId = kProcedure;
    // The lots are read through the client and not built by hand, so their values have the shape
    // the production read gives. Lot C is skipped on purpose.
    for (std::uint64_t id : {kLotA, kLotB}) {
      auto lot = procedures_->GetLotByID(ids->EncryptURLUint(id), user_.UserID);
      ASSERT_THAT(lot, IsOk());
      lots_.push_back(*lot);
    }
  }

  // A proposal of the lot: its number, platform id ("" for none), rank, state and form.
  std::uint64_t Proposal(std::uint64_t lot, const std::string& number, const std::string& platform, int rank = 0,
                         const std::string& state = "", json form = json::object()) {
    // The form is taken by value, so adding the number here does not change an object the caller
    // uses for several proposals.
    form["q52TCw6yP1E5k5sZyVX7"] = {{"v", number}};
    return Id(
        "INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info, sbast_id, rank)"
        " VALUES ($1, $2, $3::jsonb, $4, $5) RETURNING id",
        db::Args(lot, kProcedure, json({{"form", form}, {"state", state}}).dump(), platform, rank));
  }

  // The id a statement answers; a failed statement fails the test.
  static std::uint64_t Id(const std::string& sql, const db::Params& params) {
    // The value is read by the name of the first returned column, so the helper works for "id" as
    // well as "user_id". On failure it marks the test as failed and returns 0 rather than reading
    // a row that is not there.
    auto rows = Pool().Exec(sql, params);
    EXPECT_TRUE(rows && !rows->Empty()) << sql << ": " << (rows ? "no row" : rows.error().Text());
    if (!rows || rows->Empty()) return 0;
    return std::stoull((*rows)[0].Text((*rows).Columns()[0]));
  }

  sb::Sources Sources() {
    sb::Sources s{.pool = Pool(), .ctx = {}, .proposals = {}, .proposal = {}, .decisions = {}};
    s.proposals = [p = procedures_](std::uint64_t id, const lib::auth::User& u) {
      return p->GetProcedureProposals(id, u.UserID);
    };
    s.proposal = [p = procedures_](std::uint64_t id, std::uint64_t proposal, const lib::auth::User& u) {
      return p->GetProcedureProposal(id, proposal, u.UserID);
    };
    // Captures the fixture, so decisions_ is read at the time of the call and a test may replace
    // it between runs. The session is recorded first, even when the answer is a failure.
    s.decisions = [this](const lib::auth::User&, std::uint64_t session) {
      sessions_read_.push_back(session);
      return decisions_;
    };
    return s;
  }

  base::Result<> Remap(sb::Protocol& p, sb::PlanErrors& errors) {
    // Resets the plan on every call, so a later check for "Lots" speaks of this run alone. The
    // errors are not reset: a test that runs it again has to clear them.
    p.Plan = {{"TolmOid", Any::Uint(1)}};
    return p.RemapProtocol(procedure_, lots_, user_, errors, Sources());
  }

  static lib::commission::decisions::SessionDecision Decision(std::uint64_t proposal,
                                                              std::vector<std::string> description = {},
                                                              const char* entity = "proposal") {
    lib::commission::decisions::SessionDecision d;
    d.Entity = entity;
    d.EntityId = proposal;
    // The description is added only when there is one. Without it the review comment is expected
    // to come from the proposal's form.
    if (!description.empty())
      d.MetaInfo.Items.push_back({.Label = {},
                                  .Value = std::move(description),
                                  .Title = {},
                                  .Name = "description",
                                  .OptionsLoaderContext = {}});
    return d;
  }

  std::uint64_t org_ = 0;
  lib::auth::User user_;
  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::shared_ptr<const services::procedure::Client> procedures_;
  lib::procedure::ApprovalEntity procedure_;
  std::vector<lib::procedure::Lot> lots_;
  base::Result<std::vector<lib::commission::decisions::SessionDecision>> decisions_ =
      std::vector<lib::commission::decisions::SessionDecision>{};
  std::vector<std::uint64_t> sessions_read_;
};

TEST_F(ProtocolKinds, KindsWithoutLotData) {
  sb::Protocol p;
  sb::PlanErrors errors;
  p.ProtocolType = "TenderProtocol";
  // This kind is accepted but adds nothing: the plan keeps just the member that Remap put there.
  ASSERT_THAT(Remap(p, errors), IsOk());
  EXPECT_EQ(J(p.Plan), json({{"TolmOid", 1}}));
  p.ProtocolType = "OtherProtocol";
  // An unknown kind is returned as an error and leaves no row in the list for the user.
  EXPECT_THAT(Remap(p, errors), IsError(std::string(sb::kUnknownKind)));
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_FALSE(p.Plan.contains("Lots"));
}

TEST_F(ProtocolKinds, OpenEnvelopeListsPlatformProposalsByLot) {
  const auto a1 = Proposal(kLotA, "1", "501");
  // A proposal without a platform id is left out of the list and reported by its number. The run
  // as a whole still succeeds, so success does not mean an empty error list.
  Proposal(kLotA, "2", "");
  Proposal(kLotC, "3", "503");  // a lot outside the protocol
  sb::Protocol p{.ProtocolType = "OpenEnvelopeProtocol"};
  sb::PlanErrors errors;
  ASSERT_THAT(Remap(p, errors), IsOk());
  // The order number is taken from the lot_number value and ExtSrcCode is the lot's own id. A lot
  // without proposals stays, with an empty list.
  EXPECT_EQ(J(p.Plan)["Lots"], json::parse(R"([
      {"ExtSrcCode": 6611, "OrdNum": 1, "Name": "Бумага", "Proposals": [{"OrdNum": 1, "Id": 501}]},
      {"ExtSrcCode": 6612, "OrdNum": 2, "Name": null, "Proposals": []}])"));
  EXPECT_EQ(errors, E({{"Заявка №2", "Заявка не существует на площадке"}}));
  (void)a1;
}

TEST_F(ProtocolKinds, ResultMarksTheFirstRankedWinner) {
  const json bid = {{"CZSrvFDewX7RM1wXjI7Z", {{"v", "05.03.2024 10:15"}}}, {"L4Le35zZWEWMyP3FqT5Y", {{"v", "990.5"}}}};
  // The ranks run against the insertion order: 501 has rank 2 and 502 has rank 1, so picking the
  // first proposal in the list would fail. In lot B the single proposal has rank 0 and being alone
  // does not make it the winner.
  Proposal(kLotA, "1", "501", 2, "", bid);
  Proposal(kLotA, "2", "502", 1, "", bid);
  Proposal(kLotB, "3", "503", 0, "", bid);
  sb::Protocol p{.ProtocolType = "ResultProtocol"};
  sb::PlanErrors errors;
  ASSERT_THAT(Remap(p, errors), IsOk());
  const json lots = J(p.Plan)["Lots"];
  auto winner = [&](std::size_t lot, std::size_t i) { return lots[lot]["Proposals"][i]["Result"]["Winner"]; };
  EXPECT_EQ(winner(0, 0), false);
  EXPECT_EQ(winner(0, 1), true);
  EXPECT_EQ(winner(1, 0), false);  // not ranked
  // The bid time 05.03.2024 10:15 is read day first and written with seconds, and the price text
  // becomes a number.
  EXPECT_EQ(lots[0]["Proposals"][1],
            json::parse(R"({"OrdNum": 2, "Id": 502, "Result": {"LastBidAt": "2024-03-05T10:15:00",
                            "LastBidPrice": 990.500000, "Winner": true}})"));
  EXPECT_THAT(errors, IsEmpty());
}

TEST_F(ProtocolKinds, AFailingConversionStopsTheKind) {
  struct Case {
    const char* name;
    const char* kind;
    std::string number;
    json form;
    const char* field;
  };
  // Each case has one bad value and leaves the others valid or absent. The price case has no bid
  // time and still reports just the price, so an absent time is not an error.
  for (const Case& c : std::vector<Case>{
           {"proposal number", "OpenEnvelopeProtocol", "№1", json::object(), "Порядковый номер заявки"},
           {"last bid time",
            "ResultProtocol",
            "1",
            {{"CZSrvFDewX7RM1wXjI7Z", {{"v", "вчера"}}}},
            "Дата и время последней ставки"},
           {"last bid price",
            "ResultProtocol",
            "1",
            {{"L4Le35zZWEWMyP3FqT5Y", {{"v", "1 000"}}}},
            "Предложение о цене договора"},
       }) {
    SCOPED_TRACE(c.name);
    // The proposals are read from the database on each run, so the bad row of the previous case
    // has to go first.
    Sql("DELETE FROM procedure_1.proposals");
    Proposal(kLotA, c.number, "501", 1, "", c.form);
    sb::Protocol p{.ProtocolType = c.kind};
    sb::PlanErrors errors;
    EXPECT_FALSE(Remap(p, errors).has_value());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Field, c.field);
    // The lots are not stored half built: when one value fails, the plan has no "Lots" member at
    // all.
    EXPECT_FALSE(p.Plan.contains("Lots"));
  }
  // A lot number that is no number stops it too.
  Sql("DELETE FROM procedure_1.proposals");
  // Changes the copy in memory, which is the one Remap passes on. With no proposals left, the lot
  // number is the single value that can fail.
  lots_[1].Values["lot_number"] = MV(R"("2а")");
  sb::Protocol p{.ProtocolType = "OpenEnvelopeProtocol"};
  sb::PlanErrors errors;
  EXPECT_FALSE(Remap(p, errors).has_value());
  EXPECT_EQ(errors.at(0).Field, "Порядковый номер лота");
}

TEST_F(ProtocolKinds, ReviewRequestTakesTheSessionsDecisions) {
  const auto approved =
      Proposal(kLotA, "1", "501", 0, "state_proposal_approved", {{"review_comment", {{"v", "из формы"}}}});
  const auto off_platform = Proposal(kLotB, "2", "", 0, "state_proposal_declined");
  const auto other_lot = Proposal(kLotC, "3", "503");
  // Five decisions, three used. The repeated one gives a second entry, the one for lot C is passed
  // over without an error, and the one about a "lot" is skipped although its id matches a
  // proposal.
  decisions_ = std::vector{Decision(approved), Decision(off_platform, {"Нет лицензии", "Нет опыта"}),
                           Decision(other_lot), Decision(approved, {}, "lot"), Decision(approved)};
  sb::Protocol p{.ProtocolType = "ReviewRequestProtocol", .CommissionID = 44};
  sb::PlanErrors errors;
  ASSERT_THAT(Remap(p, errors), IsOk());
  // The session is read once, whatever the number of lots and decisions.
  EXPECT_THAT(sessions_read_, ElementsAre(44u));
  const json review_a = {{"Fair", true}, {"Admitted", true}, {"ReviewComment", "из формы"}};
  // A proposal missing from the platform is kept here with Id 0, while an open envelope protocol
  // leaves it out. Admitted follows the proposal's state. The comment is a list when it comes from
  // the decision and a plain text when it comes from the form.
  EXPECT_EQ(J(p.Plan)["Lots"], json::parse(R"([
      {"ExtSrcCode": 6611, "OrdNum": 1, "Name": "Бумага", "Proposals": [
         {"OrdNum": 1, "Id": 501, "Review": {"Fair": true, "Admitted": true, "ReviewComment": "из формы"}},
         {"OrdNum": 1, "Id": 501, "Review": {"Fair": true, "Admitted": true, "ReviewComment": "из формы"}}]},
      {"ExtSrcCode": 6612, "OrdNum": 2, "Name": null, "Proposals": [
         {"OrdNum": 2, "Id": 0, "Review": {"Fair": true, "Admitted": false,
                                           "ReviewComment": ["Нет лицензии", "Нет опыта"]}}]}])"));
  EXPECT_EQ(errors, E({{"Заявка №2", "Заявка не существует на площадке"}}));
  (void)review_a;
}

TEST_F(ProtocolKinds, ReviewRequestStops) {
  // Without a session: before any read.
  sb::Protocol none{.ProtocolType = "ReviewRequestProtocol"};
  sb::PlanErrors errors;
  // No CommissionID is set, and that alone stops the kind. The empty list of sessions read proves
  // that it stopped before asking for decisions.
  EXPECT_FALSE(Remap(none, errors).has_value());
  EXPECT_THAT(sessions_read_, IsEmpty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Field, "Заседание комиссии");
  // The session cannot be read.
  decisions_ = base::Fail(base::Code::kUnavailable, "commission down");
  sb::Protocol p{.ProtocolType = "ReviewRequestProtocol", .CommissionID = 7};
  // Remap appends to the same list, so the row of the previous attempt would spoil the exact
  // comparison.
  errors.clear();
  EXPECT_FALSE(Remap(p, errors).has_value());
  EXPECT_EQ(errors, E({{"Получение данных заседания комиссии", "commission down"}}));
  // A decided proposal the back end does not have.
  decisions_ = std::vector{Decision(999'999)};
  errors.clear();
  EXPECT_FALSE(Remap(p, errors).has_value());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Field, "Получение данных заявки участника");
  EXPECT_FALSE(p.Plan.contains("Lots"));
}

}  // namespace
}  // namespace sb_ast_map_test
