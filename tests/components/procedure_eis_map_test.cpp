// The portal's purchase and protocol messages of a procedure over a scratch database: the
// procedure type's mapping of the procedure's organisation, the fixed rules of the purchase and
// its lots, the lots' plan links, the blanking of sub-records, and the protocol's lots with the
// criteria tree and every offer's scores read from the criteria store.
#include "components/procedure/eis/eis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/criteria/criteria.h"
#include "components/integration/formatter/any.h"
#include "helper/decimal.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace procedure_eis_map_test {
namespace {

namespace cf = components::integration::formatter;
namespace eis = components::procedure::eis;
namespace bm = bridge_messages::response;
using cf::Any;
using nlohmann::json;
using ::testing::IsEmpty;
using testsupport::IsOk;

// One field of a schema record. The type is the portal's type name as text, with "[]" for a list
// and a leading "*" for a pointer.
struct Item {
  const char* name;
  const char* type;
};
// Records are keyed by their bare name, as in "Lot" for a field typed "[]request.Lot". Each field
// gets its own name as label, is optional and has the same export mark, so cases differ only in
// names and types. A record listed twice would be merged into one entry, because s[record] returns
// the existing one.
cf::Schema SchemaOf(std::initializer_list<std::pair<const char*, std::vector<Item>>> records) {
  cf::Schema s;
  for (const auto& [record, fields] : records) {
    auto& sr = s[record];
    for (const auto& f : fields)
      sr.Schema[f.name] = bm::SchemaItem{.Label = f.name, .Required = false, .Type = f.type, .Export = "system"};
  }
  return s;
}

// The argument is JSON text, not a plain string, so a string value needs its own quotes:
// MV(R"("0")") holds the string "0", while MV("null") holds a JSON null. Malformed text makes
// json::parse throw.
lib::procedure::MetaValue MV(const char* json_value) {
  return lib::procedure::MetaValue{.Value = json::parse(json_value), .Label = {}, .Info = {}};
}

// Serialises the message and parses it back, so the checks see the JSON that ToJson writes rather
// than the formatter's own types. The record is copied first, which leaves the caller's message
// usable for a second look.
json J(const cf::Record& r) { return json::parse(cf::ToJson(Any::Of(cf::Record(r)))); }

eis::PlanErrors E(std::initializer_list<std::pair<const char*, const char*>> rows) {
  eis::PlanErrors out;
  for (const auto& [f, e] : rows) out.Append(f, e);
  return out;
}

// The record set for the purchase tests. "Unknown" has neither a mapping nor a fixed rule, so it
// must stay out of the message. "Payment" is used by two parents, and since mappings are keyed by
// record name, one "Payment.Amount" entry serves both. No record describes the lot's
// "DeliveryPlace", yet its address is expected in the output.
const cf::Schema kPurchase = SchemaOf({
    {"PurchaseRequest",
     {{"Id", "uint"},
      {"TolmNumber", "string"},
      {"Name", "string"},
      {"Lots", "[]request.Lot"},
      {"PlacingProcedure", "*request.PlacingProcedure"},
      {"DocumentationDelivery", "*request.DocumentationDelivery"},
      {"DeliveryPlaceIndication", "request.DeliveryPlaceIndication"},
      {"ModificationDescription", "string"},
      {"Unknown", "string"}}},
    {"PlacingProcedure", {{"Place", "string"}, {"Payment", "*request.Payment"}}},
    {"DocumentationDelivery", {{"Place", "string"}, {"Payment", "*request.Payment"}}},
    {"Payment", {{"Amount", "string"}}},
    {"Lot",
     {{"Id", "uint"},
      {"PlanId", "uint"},
      {"PlanItemId", "uint"},
      {"Cancelled", "bool"},
      {"DeliveryPlace", "*request.DeliveryPlace"},
      {"DeliveryPlaceIndication", "request.LotDeliveryPlaceIndication"},
      {"Subject", "string"}}},
});

// Common ground of the purchase and protocol tests: an organisation, a user belonging to it, and
// an in-memory procedure whose Meta_info keys are what the mappings name as "Alias". Tests edit
// procedure_ directly, and each mapping call reads it as it stands at that moment.
class Fixture : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A fatal failure or skip in the base SetUp returns only from that function, so it has to be
    // checked here before going on.
    if (HasFatalFailure() || IsSkipped()) return;
    static std::atomic<std::uint64_t> next{1};
    // Each test gets a block of 100 ids: the first has org_ 860100, the next 860200. Rows use
    // offsets below 100, such as org_ + 1 or org_ + 90, so tests in one process do not collide. A
    // new row id has to keep its offset under 100 and distinct within its test.
    org_ = 860'000 + 100 * next++;
    user_ = {.UserID = 1, .OrganizationID = org_};
    procedure_.ProcId = org_ + 1;
    procedure_.Entity_number = "П-17";
    procedure_.Meta_info["name"] = MV(R"("Бумага")");
    procedure_.Meta_info["number"] = MV(R"("901")");
    procedure_.Meta_info["place"] = MV(R"("г. Москва")");
  }

  // A procedure type of the organisation with these settings (JSON).
  std::uint64_t Type(std::uint64_t org, const std::string& meta) {
    // The settings are cast to jsonb, so they must be valid JSON as a whole. A case with an
    // unreadable mapping therefore carries the broken text as a string inside valid settings. The
    // new row's id comes back as text and is converted for TemplateId.
    return std::stoull(
        Value("INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
              " VALUES ('Тип', $1, $2::jsonb) RETURNING id",
              db::Args(org, meta)));
  }

  // Sources over the scratch database, with the context set to the test's organisation. Each call
  // builds a fresh set, so a test may replace one of its readers without touching other calls.
  eis::Sources Src() {
    cf::Context ctx;
    ctx.organization_id = org_;
    return eis::Sources::On(Pool(), std::move(ctx));
  }

  // A null place leaves the "place" key out altogether, while the text "null" adds the key with a
  // JSON null in it. The delivery place test relies on telling these two apart.
  lib::procedure::Lot Lot(std::uint64_t id, const char* place = nullptr) {
    lib::procedure::Lot l;
    l.ID = id;
    l.Values["subject"] = MV(R"("Лот")");
    if (place) l.Values["place"] = MV(place);
    return l;
  }

  eis::Mapped Purchase(const std::string& mapping, const std::vector<lib::procedure::Lot>& lots,
                       const cf::Schema& s = kPurchase) {
    // The mapping is spliced in as raw text, so it must be a complete JSON value. Every call
    // inserts a new type row and points the procedure at it, which lets one test run several
    // mappings in turn.
    procedure_.TemplateId = Type(org_, R"({"integration": {"procedure": )" + mapping + "}}");
    return eis::MapProcedure(s, procedure_, lots, user_, Src());
  }

  std::uint64_t org_ = 0;
  lib::auth::User user_;
  lib::procedure::ApprovalEntity procedure_;
};

// Maps the address to the "place" key, which exists both in a lot's values and in the procedure's
// Meta_info. When no address is found, the expected error is filed under "Место поставки", not
// under either label given here.
constexpr const char* kPlace = R"({"DeliveryPlace.Address": {"Alias": "place", "Label": "Адрес"},
                                   "DeliveryPlace": {"Alias": "", "Label": "Место"}})";

using EisPurchaseMap = Fixture;

// All four cases end with an error and an empty message, but only the type of another organisation
// also leaves an entry for the user. The other three fail on the mapping itself and add none.
TEST_F(EisPurchaseMap, WithoutAReadableMappingNothingIsBuilt) {
  struct Case {
    const char* name;
    std::string meta;  // the type's settings; "" for a type of another organisation
    bool entry;        // {"Интеграция", "Не найден мапинг для документа"}
  };
  for (const Case& c : std::vector<Case>{
           {"another organisation's type", "", true},
           {"no mapping member", R"({"integration": {"protocol": {}}})", false},
           {"a text that is no JSON", R"({"integration": {"procedure": "{\"PurchaseRequest.Name\": "}})", false},
           {"a mapping that is a list", R"({"integration": {"procedure": [1]}})", false},
       }) {
    SCOPED_TRACE(c.name);
    // The foreign type has a well-formed, empty mapping, so its owner is the only thing wrong with
    // it. With broken settings the case would not show that the organisation is checked.
    procedure_.TemplateId =
        c.meta.empty() ? Type(org_ + 1, R"({"integration": {"procedure": {}}})") : Type(org_, c.meta);
    auto m = eis::MapProcedure(kPurchase, procedure_, {Lot(1, R"("x")")}, user_, Src());
    ASSERT_TRUE(m.error.has_value());
    EXPECT_THAT(m.message, IsEmpty());
    EXPECT_EQ(m.errors, c.entry ? E({{"Интеграция", "Не найден мапинг для документа"}}) : eis::PlanErrors{});
  }
}

TEST_F(EisPurchaseMap, FixedRulesAndTheLotCount) {
  struct Case {
    const char* name;
    std::size_t lots;
    int indication;
  };
  // The purchase's own indication depends on the number of lots: none or one gives 2, three give
  // 1.
  for (const Case& c : std::vector<Case>{{"no lots", 0, 2}, {"one lot", 1, 2}, {"three lots", 3, 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<lib::procedure::Lot> lots;
    for (std::size_t i = 0; i < c.lots; ++i) lots.push_back(Lot(org_ + 10 + i, R"("склад")"));
    auto m = Purchase(kPlace, lots);
    ASSERT_FALSE(m.error.has_value()) << m.error->Text();
    const json message = J(m.message);
    EXPECT_EQ(message["Id"], procedure_.ProcId);
    EXPECT_EQ(message["TolmNumber"], "П-17");
    EXPECT_EQ(message["DeliveryPlaceIndication"], c.indication);
    EXPECT_EQ(message["ModificationDescription"], "");
    EXPECT_FALSE(message.contains("Unknown"));
    EXPECT_FALSE(message.contains("Name"));  // unmapped, and no fixed rule
    ASSERT_EQ(message["Lots"].size(), c.lots);
    for (std::size_t i = 0; i < c.lots; ++i) {
      // The whole object is compared, so an extra member would fail too: the unmapped "Subject"
      // must be absent. The plan ids are 0 because no link rows exist for these lots. The lot's
      // own DeliveryPlaceIndication stays 1 for any lot count tried, unlike the purchase's.
      EXPECT_EQ(message["Lots"][i], json({{"Id", org_ + 10 + i},
                                          {"PlanId", 0},
                                          {"PlanItemId", 0},
                                          {"Cancelled", false},
                                          {"DeliveryPlace", {{"Address", "склад"}}},
                                          {"DeliveryPlaceIndication", 1}}));
    }
    EXPECT_THAT(m.errors, IsEmpty());
  }
}

TEST_F(EisPurchaseMap, MappedIdWinsOnTopAndIsIgnoredInALot) {
  // Both Id mappings name "number", which holds the text "901". On the purchase it replaces ProcId
  // and is converted to the number 901; on the lot the mapping has no effect and the lot keeps its
  // ID, 71.
  auto m = Purchase(R"({"PurchaseRequest.Id": {"Alias": "number", "Label": "Номер"},
                        "PurchaseRequest.Name": {"Alias": "name", "Label": "Наименование"},
                        "Lot.Id": {"Alias": "number", "Label": "Ид лота"},
                        "Lot.Subject": {"Alias": "subject", "Label": "Предмет"},
                        "DeliveryPlace.Address": {"Alias": "place", "Label": "Адрес"}})",
                    {Lot(71)});
  ASSERT_FALSE(m.error.has_value());
  const json message = J(m.message);
  EXPECT_EQ(message["Id"], 901);
  EXPECT_EQ(message["Name"], "Бумага");
  EXPECT_EQ(message["Lots"][0]["Id"], 71);
  EXPECT_EQ(message["Lots"][0]["Subject"], "Лот");
  // A mapped value that does not convert is left out with its label; the fixed rule does not step in.
  procedure_.Meta_info["number"] = MV(R"("девять")");
  // The lot list is empty, so no delivery place error can join in and the single entry belongs to
  // the Id.
  auto failed = Purchase(R"({"PurchaseRequest.Id": {"Alias": "number", "Label": "Номер"}})", {});
  EXPECT_FALSE(J(failed.message).contains("Id"));
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(failed.errors[0].Field, "Номер");
}

// The lot's value comes first, then the procedure's. An empty text, a JSON null and an absent key
// in the lot all fall through to the procedure. If neither yields an address the member is left
// out, and the message tells an existing but empty field from one found nowhere.
TEST_F(EisPurchaseMap, DeliveryPlaceOfTheLotElseOfTheProcedure) {
  struct Case {
    const char* name;
    const char* lot;        // the lot's value; nullptr: none
    const char* procedure;  // the procedure's value; nullptr: no such field
    json address;           // null: no member
    eis::PlanErrors errors;
  };
  for (const Case& c : std::vector<Case>{
           {"the lot's own", R"("склад 1")", R"("г. Москва")", "склад 1", {}},
           {"an empty lot value", R"("")", R"("г. Москва")", "г. Москва", {}},
           {"a lot without the field", nullptr, R"("г. Москва")", "г. Москва", {}},
           {"a lot value without value part", "null", R"("г. Москва")", "г. Москва", {}},
           {"neither, the procedure has the field", R"("")", R"("")", nullptr,
            E({{"Место поставки", "Нет данных в процедуре или лоте"}})},
           {"neither, no such field", nullptr, nullptr, nullptr,
            E({{"Место поставки", "Нет поля в процедуре или лоте (проверьте маппинг)"}})},
       }) {
    SCOPED_TRACE(c.name);
    // SetUp and the previous case both leave a "place" behind. Without the erase, the last case
    // would still find the earlier value and never reach the "no such field" error.
    procedure_.Meta_info.erase("place");
    if (c.procedure) procedure_.Meta_info["place"] = MV(c.procedure);
    auto m = Purchase(kPlace, {Lot(5, c.lot)});
    // Copied by value, since the parsed message is a temporary that ends with this statement.
    const json lot = J(m.message)["Lots"][0];
    if (c.address.is_null()) {
      EXPECT_FALSE(lot.contains("DeliveryPlace"));
    } else {
      EXPECT_EQ(lot["DeliveryPlace"], json({{"Address", c.address}}));
    }
    EXPECT_EQ(m.errors, c.errors);
  }
}

TEST_F(EisPurchaseMap, EmptySubRecordsAreBlankedTheirOwnWay) {
  // Both records have a null payment and an empty place: the documentation delivery looks past
  // the null and becomes null; the placing procedure counts it and stays.
  procedure_.Meta_info["empty"] = MV(R"("")");
  // The amount is the text "0", not a missing value, and the payment is still expected to become
  // null.
  procedure_.Meta_info["zero"] = MV(R"("0")");
  const std::string mapping = R"({"PlacingProcedure.Place": {"Alias": "empty", "Label": "П"},
                                   "DocumentationDelivery.Place": {"Alias": "empty", "Label": "Д"},
                                   "Payment.Amount": {"Alias": "zero", "Label": "С"}})";
  auto m = Purchase(mapping, {});
  const json message = J(m.message);
  EXPECT_TRUE(message["DocumentationDelivery"].is_null());
  EXPECT_EQ(message["PlacingProcedure"], json::parse(R"({"Payment": null, "Place": ""})"));
  // A payment with a value keeps both.
  procedure_.Meta_info["zero"] = MV(R"("150")");
  // The "zero" key now holds "150", so the same mapping yields a real payment. That is enough to
  // keep the documentation delivery even though its place is still empty.
  const json paid = J(Purchase(mapping, {}).message);
  EXPECT_EQ(paid["DocumentationDelivery"], json::parse(R"({"Payment": {"Amount": "150"}, "Place": ""})"));
  EXPECT_EQ(paid["PlacingProcedure"], json::parse(R"({"Payment": {"Amount": "150"}, "Place": ""})"));
}

TEST_F(EisPurchaseMap, LotsCarryTheirPlanLinks) {
  // In the rows below, plan is the gpz_id shared by both items, while position and other are item
  // ids. A lot's PlanItemId is the linked item's id and its PlanId is that item's gpz_id.
  const std::uint64_t plan = org_ + 40, position = org_ + 41, other = org_ + 42;
  // The item other belongs to the same plan on purpose: if the link kind 'procedure_lot' were
  // accepted, the third lot would show this plan instead of the zeros of an unlinked lot.
  Sql("INSERT INTO gpz.gpz_items (id, gpz_id) VALUES ($1, $2), ($3, $2)", db::Args(position, plan, other));
  // Two lots on one position; a third linked under the other kind name only.
  Sql("INSERT INTO refs.\"gpz_item/procedure_lot\" (left_id, right_type, right_id) VALUES"
      " ($1, 'procedure.lot', $2), ($1, 'procedure.lot', $3), ($4, 'procedure_lot', $5)",
      db::Args(position, org_ + 51, org_ + 52, other, org_ + 53));
  auto m = Purchase(kPlace, {Lot(org_ + 51, R"("а")"), Lot(org_ + 52, R"("б")"), Lot(org_ + 53, R"("в")")});
  const json lots = J(m.message)["Lots"];
  for (int i : {0, 1}) {
    EXPECT_EQ(lots[i]["PlanId"], plan);
    EXPECT_EQ(lots[i]["PlanItemId"], position);
  }
  EXPECT_EQ(lots[2]["PlanId"], 0);
  EXPECT_EQ(lots[2]["PlanItemId"], 0);
}

// ----- protocols

const cf::Schema kProtocol = SchemaOf({
    {"ProtocolRequest",
     {{"Id", "uint"},
      {"ProcedureId", "uint"},
      {"SignDate", "request.JsonDate"},
      {"ModificationDescription", "string"},
      {"Lots", "[]request.LotProtocol"},
      {"Note", "string"}}},
    {"LotProtocol",
     {{"Id", "uint"}, {"Offers", "[]request.Offer"}, {"Criteria", "[]request.Criterion"}, {"Sum", "uint"}}},
    {"Offer",
     {{"Accepted", "request.AcceptStatus"},
      {"WinnerIndication", "request.WinnerIndication"},
      {"Provider", "bool"},
      {"Criteria", "[]request.OfferCriterion"},
      {"Price", "uint"}}},
    {"Criterion", {{"Id", "uint"}, {"Name", "string"}, {"Weight", "float64"}}},
    {"OfferCriterion", {{"Value", "float64"}}},
});

// Adds stored rows to the in-memory objects: the procedure, its lots and its offers are inserted
// in procedure_1 under the same ids that the mapping receives.
class EisProtocolMap : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // The stored row has template_id 0; the type that supplies the mapping is set on the in-memory
    // procedure_ by each call.
    Sql("INSERT INTO procedure_1.procedures (id, organization_id, template_id) VALUES ($1, $2, 0)",
        db::Args(procedure_.ProcId, org_));
    // The document container gives the protocol its Id and sign date, while the procedure's id
    // goes to "ProcedureId". Here the date must come out as "2024-03-05".
    container_.ID = org_ + 90;
    container_.DocumentDate = lib::sql::Date::Civil(2024, 3, 5);
  }

  // The "sum" value is text that cannot become a uint, so every lot built here yields one error
  // once "LotProtocol.Sum" is mapped. A null number leaves "lot_number" out, and that lot's errors
  // are filed under the plain "Лоты".
  lib::procedure::Lot ProtocolLot(std::uint64_t id, const char* number) {
    Sql("INSERT INTO procedure_1.lots (id, procedure_id) VALUES ($1, $2)", db::Args(id, procedure_.ProcId));
    lib::procedure::Lot l;
    l.ID = id;
    if (number) l.Values["lot_number"] = MV(number);
    l.Values["sum"] = MV(R"("много")");
    return l;
  }

  // The rank decides the winner indication and the state decides acceptance. The "price" text
  // cannot become a uint, so each offer gives one error when "Offer.Price" is mapped.
  lib::procedure::Proposal Offer(std::uint64_t id, std::uint64_t lot, std::uint64_t rank, const char* state) {
    Sql("INSERT INTO procedure_1.proposals (id, lot_id, procedure_id, meta_info) VALUES ($1, $2, $3, '{}')",
        db::Args(id, lot, procedure_.ProcId));
    lib::procedure::Proposal p;
    p.ID = id;
    p.LotId = lot;
    p.Rank = rank;
    p.Values.State = state;
    p.Values.Form["price"] = MV(R"("дорого")");
    return p;
  }

  // Takes the type's complete settings, whereas Purchase wraps a bare mapping itself. The sources
  // are a parameter so that a test can pass one with a failing reader.
  eis::Mapped Protocol(const std::string& meta, const std::vector<lib::procedure::Lot>& lots,
                       const std::vector<lib::procedure::Proposal>& proposals, eis::Sources src,
                       const cf::Schema& s = kProtocol) {
    procedure_.TemplateId = Type(org_, meta);
    return eis::MapProtocol(s, procedure_, lots, proposals, user_, container_, src);
  }

  components::procedure::documents::DocContainer container_;
};

TEST_F(EisProtocolMap, HeadLotsOffersAndTheCriteriaTree) {
  components::criteria::Store store(Pool(), std::nullopt);
  auto D = [](const char* t) { return helper::Decimal::Parse(t).value(); };
  auto price = store.Add({.Label = "Цена", .Weight = D("60"), .ProcedureID = procedure_.ProcId});
  auto quality = store.Add({.Label = "Качество", .Weight = D("40"), .ProcedureID = procedure_.ProcId});
  ASSERT_THAT(price, IsOk());
  ASSERT_THAT(quality, IsOk());
  const auto lot1 = ProtocolLot(org_ + 61, R"("1")");
  const auto lot2 = ProtocolLot(org_ + 62, R"("2")");
  const auto lonely = ProtocolLot(org_ + 63, nullptr);
  std::vector<lib::procedure::Proposal> offers = {
      Offer(org_ + 71, lot1.ID, 0, "state_proposal_approved"), Offer(org_ + 72, lot1.ID, 1, "state_proposal_declined"),
      Offer(org_ + 73, lot1.ID, 3, "state_proposal_new"), Offer(org_ + 74, lot2.ID, 4, "")};
  // Only offers[1] is scored, and only on price. Both criteria must still appear in its list, and
  // an offer without a score must show 0 rather than lose the criterion.
  ASSERT_THAT(
      store.UpdateRanks(
          {.Criteria = {.ID = *price, .ProcedureID = procedure_.ProcId}, .Rank = D("80"), .ProposalID = offers[1].ID},
          user_),
      IsOk());

  auto m = Protocol(R"({"integration": {"protocol": {"LotProtocol.Sum": {"Alias": "sum", "Label": "Сумма"},
                                                     "Offer.Price": {"Alias": "price", "Label": "Цена"}}}})",
                    {lot1, lot2, lonely}, offers, Src());
  ASSERT_FALSE(m.error.has_value()) << m.error->Text();
  const json message = J(m.message);
  EXPECT_EQ(message["Id"], container_.ID);
  EXPECT_EQ(message["ProcedureId"], procedure_.ProcId);
  EXPECT_EQ(message["SignDate"], "2024-03-05");
  EXPECT_EQ(message["ModificationDescription"], "");
  EXPECT_FALSE(message.contains("Note"));
  ASSERT_EQ(message["Lots"].size(), 3u);

  // Every lot repeats the whole tree, each with MaxValue 100.
  const json tree = json::parse(R"([{"Id": 0, "Name": "Цена", "Weight": 60, "MaxValue": 100},
                                    {"Id": 0, "Name": "Качество", "Weight": 40, "MaxValue": 100}])");
  for (const json& lot : message["Lots"]) {
    ASSERT_EQ(lot["Criteria"].size(), 2u);
    // Members are compared one at a time because the ids in tree are zeros: the real ones exist
    // only after the store has added the rows, and the first is checked against *price below.
    // MaxValue is not a field of the "Criterion" schema record, yet it must be in the output.
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(lot["Criteria"][i]["Name"], tree[i]["Name"]);
      EXPECT_EQ(lot["Criteria"][i]["Weight"], tree[i]["Weight"]);
      EXPECT_EQ(lot["Criteria"][i]["MaxValue"], 100);
    }
    EXPECT_FALSE(lot.contains("Sum"));
  }
  EXPECT_EQ(message["Lots"][0]["Criteria"][0]["Id"], *price);

  // Offers by lot; winner indication by rank, acceptance by state.
  const json& first = message["Lots"][0]["Offers"];
  ASSERT_EQ(first.size(), 3u);
  // Rank 0, meaning no place, becomes 5, while ranks 1, 3 and 4 pass through unchanged.
  EXPECT_EQ(first[0]["WinnerIndication"], 5);
  EXPECT_EQ(first[1]["WinnerIndication"], 1);
  EXPECT_EQ(first[2]["WinnerIndication"], 3);
  EXPECT_EQ(message["Lots"][1]["Offers"][0]["WinnerIndication"], 4);
  // An approved offer gives 1 and a declined one 2; an offer still in the new state gives 3.
  EXPECT_EQ(first[0]["Accepted"], 1);
  EXPECT_EQ(first[1]["Accepted"], 2);
  EXPECT_EQ(first[2]["Accepted"], 3);
  EXPECT_EQ(message["Lots"][1]["Offers"][0]["Accepted"], 3);
  // Provider is a fixed value, as no mapping names it. Price is mapped but fails to convert, so
  // the member is dropped and the failure shows only in the errors.
  EXPECT_EQ(first[0]["Provider"], true);
  EXPECT_FALSE(first[0].contains("Price"));
  // A lot without offers still carries an empty list, not a missing member.
  EXPECT_EQ(message["Lots"][2]["Offers"], json::array());
  // Scored criteria: the proposal's resulting rank, each with an empty description.
  ASSERT_EQ(first[1]["Criteria"].size(), 2u);
  EXPECT_EQ(first[1]["Criteria"][0]["Description"], "");
  EXPECT_EQ(first[0]["Criteria"][1], json::parse(R"({"Value": 0, "Description": ""})"));

  // Every failed conversion under its label: the lot's by its number or as "Лоты", the offer's.
  std::vector<std::string> fields;
  for (const auto& e : m.errors) fields.push_back(e.Field);
  // Seven entries: three lots with a bad sum and four offers with a bad price. Order is ignored
  // but repeats count, so the offer label must occur exactly four times.
  EXPECT_THAT(fields, ::testing::UnorderedElementsAre("Лот №1: Сумма", "Лот №2: Сумма", "Лоты: Сумма",
                                                      "Заявка участника: Цена", "Заявка участника: Цена",
                                                      "Заявка участника: Цена", "Заявка участника: Цена"));
}

TEST_F(EisProtocolMap, EdgesOfTheHead) {
  const auto lot = ProtocolLot(org_ + 64, R"("1")");
  // No protocol mapping: the fixed members alone.
  auto bare = Protocol(R"({"integration": {}})", {lot}, {}, Src());
  // A missing protocol mapping is no error, unlike a missing procedure mapping, which stops the
  // purchase.
  ASSERT_FALSE(bare.error.has_value());
  EXPECT_EQ(J(bare.message)["Lots"][0]["Id"], lot.ID);
  EXPECT_EQ(J(bare.message)["Lots"][0]["Offers"], json::array());

  // Without a document date the zero date goes to the date's formatter, and the field is set.
  container_.DocumentDate = {};
  auto undated = Protocol("{}", {lot}, {}, Src());
  EXPECT_TRUE(J(undated.message).contains("SignDate"));

  // A schema without the node: nothing at all.
  auto none = Protocol("{}", {lot}, {}, Src(), SchemaOf({{"LotProtocol", {{"Id", "uint"}}}}));
  // The schema here has "LotProtocol" but no "ProtocolRequest", the record the message starts
  // from. The result is empty without any error entry.
  EXPECT_THAT(none.message, IsEmpty());
  EXPECT_THAT(none.errors, IsEmpty());

  // Unreadable criteria: one entry, and no lots at all.
  eis::Sources failing = Src();
  // Replaces just the reader of the criteria tree; the other sources keep working on the database.
  failing.tree = [](std::uint64_t) -> base::Result<std::vector<components::criteria::Criteria>> {
    return base::Fail(base::Code::kUnavailable, "down");
  };
  auto blind = Protocol("{}", {lot}, {}, failing);
  // A lot was passed in, yet the list must come out empty: without criteria no lot is sent at all,
  // while the head of the message is still built.
  EXPECT_EQ(J(blind.message)["Lots"], json::array());
  EXPECT_EQ(blind.errors, E({{"Критерии процедуры (лота)", "Не удалось получить критерии"}}));
}

TEST_F(EisProtocolMap, AnUnreadableMappingStops) {
  struct Case {
    const char* name;
    std::string meta;  // "" for a type of another organisation
  };
  for (const Case& c : std::vector<Case>{{"no type row", ""},
                                         {"no JSON", R"({"integration": {"protocol": "{"}})"},
                                         {"a list", R"({"integration": {"protocol": []}})"}}) {
    SCOPED_TRACE(c.name);
    // The same "{}" settings are accepted for the organisation's own type in the test above, so
    // here ownership alone makes the mapping fail.
    procedure_.TemplateId = c.meta.empty() ? Type(org_ + 1, "{}") : Type(org_, c.meta);
    auto m = eis::MapProtocol(kProtocol, procedure_, {}, {}, user_, container_, Src());
    EXPECT_TRUE(m.error.has_value());
    EXPECT_THAT(m.message, IsEmpty());
    // Unlike the purchase, a type of another organisation adds no entry here; the caller learns of
    // it only through m.error.
    EXPECT_THAT(m.errors, IsEmpty());
  }
}

}  // namespace
}  // namespace procedure_eis_map_test
