// The contract's portal message, the closing document's and the contract's 1C record, over a
// scratch database with the real counteragent, subdivisions, users and specification
// services: fixed and mapped members, the texts of their entries, and that only the
// contract's own organisation is read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <tuple>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/integration/eis/contract.h"
#include "components/integration/formatter/any.h"
#include "components/integration/mapping/mapping.h"
#include "components/integration/onec/contract.h"
#include "components/integration/validator/validator.h"
#include "services/counteragent/client.h"
#include "services/counteragent/server.h"
#include "platform/record/json_decode.h"
#include "services/integration/formatter/directory.h"
#include "services/specification/client.h"
#include "services/specification/server.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"
#include "services/users/client.h"
#include "services/users/server.h"
#include "support/matchers.h"
#include "support/service.h"
#include "tools/standins/bridge/standin.h"

namespace integration_contract_map_test {
namespace {

namespace cf = components::integration::formatter;
namespace cm = components::integration::mapping;
namespace eis = components::integration::eis;
namespace onec = components::integration::onec;
namespace bm = bridge_messages::response;
using cf::Any;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::IsErrorCode;

struct Field {
  const char* name;
  const char* type;
  bool required = false;
};
// Labels repeat the field names, so an entry that shows another text took it from the mapping.
cf::Schema SchemaOf(std::initializer_list<std::pair<const char*, std::vector<Field>>> records) {
  cf::Schema s;
  for (const auto& [record, fields] : records) {
    auto& sr = s[record];
    for (const auto& f : fields)
      sr.Schema[f.name] = bm::SchemaItem{.Label = f.name, .Required = f.required, .Type = f.type};
  }
  return s;
}

lib::procedure::MetaValue MV(const char* json_value) {
  // The argument is JSON text, so a string needs its own quotes: MV("0") is a number and
  // MV(R"("0")") a string.
  return lib::procedure::MetaValue{.Value = nlohmann::json::parse(json_value), .Label = {}, .Info = {}};
}

// Converts a copy, as Any::Of takes over the record it gets. Members come out sorted by name, so
// whole texts can be compared.
std::string Json(const cf::Record& r) { return cf::ToJson(Any::Of(cf::Record(r))); }

class ContractMapTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    static std::atomic<std::uint64_t> next{1};
    org_ = 840'000 + 100 * next++;
    // Organisations advance by 100, so an offset of 50 never meets the one of another test: 840100
    // pairs with 840150 and the next is 840200.
    other_org_ = org_ + 50;
    Unit(org_, "7701234567", "IKO-OWN");
    Unit(1, "1111111111", "IKO-ONE");  // organisation 1 must not stand in for the contract's
    Unit(other_org_, "5001234567", "IKO-OTHER");
    for (const auto& [name, serve] :
         std::vector<std::pair<std::string, void (*)(db::Pool, lib::rpc::Listener&, const lib::rpc::server::Options&)>>{
             {"counteragent", &services::counteragent::InitServer},
             {"subdivisions", &services::subdivisions::InitServer},
             {"users", &services::users::InitServer},
             {"specification", &services::specification::InitServer}}) {
      // Each service gets its own listener on the shared pool. The start is asserted, because the
      // clients below would otherwise fail later with a less telling error.
      auto started = services_.Serve(name, [serve](lib::rpc::Listener& l) { serve(Pool(), l, {}); });
      ASSERT_TRUE(started) << started.error().Text();
    }
    // The mappers reach the services through real clients, so the calls travel the same way as
    // between processes, and the expected codes come from the rows inserted above.
    ctx_.directory = services::integration::formatter::NewDirectory(
        {.counteragents = std::make_shared<services::counteragent::Client>(services_.Rpc("counteragent")),
         .subdivisions = std::make_shared<services::subdivisions::Client>(services_.Rpc("subdivisions")),
         .users = std::make_shared<services::users::Client>(services_.Rpc("users")),
         .specification = std::make_shared<services::specification::Client>(services_.Rpc("specification"))});
    ctx_.organization_id = 1;  // the mappers take the contract's organisation instead
    user_.UserID = 1;
    user_.OrganizationID = org_;

    contract_.ContractId = org_ + 7;
    contract_.OrganizationId = org_;
    contract_.MetaInfo.ProcedureId = 555;
    contract_.MetaInfo.FormValues["contract_number"] = MV(R"("Д-17")");
    contract_.MetaInfo.FormValues["subject"] = MV(R"("Поставка бумаги")");
    contract_.MetaInfo.FormValues["price"] = MV(R"("1250.75")");
    lot_.ID = 77;
    lot_.ProcId = 555;
    lot_.Values["lot_subject"] = MV(R"("Лот бумаги")");
    // The same key is in the lot and in the procedure with different texts, which shows whose
    // value a "procedure." alias picks.
    lot_.Values["shared"] = MV(R"("из лота")");
    procedure_["shared"] = MV(R"("из процедуры")");
  }

  static void Unit(std::uint64_t org, const std::string& inn, const std::string& iko) {
    // Organisation 1 is inserted by each test of this fixture, so an existing unit must not be an
    // error.
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
        " is_head) VALUES ($1, $1, 'Головная', $2::ltree, true) ON CONFLICT DO NOTHING",
        db::Args(org, std::to_string(org)));
    // Existing codes are overwritten and not kept, so each test starts from the values it passes
    // in.
    Sql("INSERT INTO passport.codes (organization_id, subdivision_id, code_inn, code_kpp, code_ogrn, code_iko)"
        " VALUES ($1, $1, $2, '770101001', '1027700132195', $3) ON CONFLICT (organization_id, subdivision_id) DO UPDATE"
        " SET code_inn = $2, code_kpp = '770101001', code_ogrn = '1027700132195', code_iko = $3",
        db::Args(org, inn, iko));
  }

  // A contract type of the organisation whose settings are meta (JSON).
  std::uint64_t Type(std::uint64_t org, const std::string& meta) {
    return std::stoull(
        Value("INSERT INTO configurator.contract_templates (template_name, organization_id, meta_info)"
              " VALUES ('Тип', $1, $2::jsonb) RETURNING template_id",
              db::Args(org, meta)));
  }

  eis::Sources Sources(bool procedure_fails = false) {
    eis::Sources s{.pool = Pool(), .procedure = {}, .ctx = ctx_};
    // Stands in for the procedure read and notes the ids it was asked for. It captures the
    // fixture, so the Sources must not outlive the test. When asked to fail it still records the
    // ids first.
    s.procedure = [this, procedure_fails](std::uint64_t id,
                                          std::uint64_t user_id) -> base::Result<lib::procedure::EntityValues> {
      seen_procedure_ = id;
      seen_user_ = user_id;
      if (procedure_fails) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
      return procedure_;
    };
    return s;
  }

  eis::Mapped Map(const cf::Schema& s, const std::string& im, bool procedure_fails = false) {
    // Stores a new contract type on each call and leaves contract_ pointing at it, so a direct
    // call to eis::MapContract afterwards uses the same mapping.
    contract_.TemplateId = Type(org_, R"({"im": )" + im + "}");
    return eis::MapContract(s, contract_, lot_, user_, Sources(procedure_fails));
  }

  testsupport::Loopback services_;
  cf::Context ctx_;
  lib::auth::User user_;
  std::uint64_t org_ = 0, other_org_ = 0;
  lib::contract::Contract contract_;
  lib::procedure::Lot lot_;
  lib::procedure::EntityValues procedure_;
  // Zero until the procedure is read, so they also show whether a read took place.
  std::uint64_t seen_procedure_ = 0, seen_user_ = 0;
};

const cf::Schema kContract = SchemaOf({{"ContractRequest",
                                        {{"Id", "uint", true},
                                         {"TolmNumber", "string", true},
                                         {"ProcedureId", "uint"},
                                         {"LotId", "uint"},
                                         {"Customer", "request.Customer", true},
                                         {"Placer", "request.Customer", true},
                                         {"Subject", "string", true},
                                         {"Note", "string"},
                                         {"Price", "float64"},
                                         {"Count", "uint", true}}}});

TEST_F(ContractMapTest, NullMappingGivesTheFixedMembers) {
  auto m = Map(kContract, "null");
  ASSERT_FALSE(m.error.has_value()) << m.error->Text();
  EXPECT_THAT(m.errors, IsEmpty());
  const std::string customer = R"({"Iko":"IKO-OWN","Inn":"7701234567","Kpp":"770101001","Ogrn":"1027700132195"})";
  // Only the fixed members are present. Subject and Count are required, but without a mapping
  // entry they are left out and give no entry. The customer and the placer are both the contract's
  // organisation.
  EXPECT_EQ(Json(m.message), fmt::format(R"({{"Customer":{},"Id":{},"LotId":77,"Placer":{},"ProcedureId":555,)"
                                         R"("TolmNumber":"Д-17"}})",
                                         customer, contract_.ContractId, customer));
  // The linked procedure is read even when no mapping uses it.
  EXPECT_EQ(seen_procedure_, 555u);
  EXPECT_EQ(seen_user_, 1u);
}

TEST_F(ContractMapTest, MappedFields) {
  // The entry keys are accepted as "Alias" or "alias". An alias must be "contract." or
  // "procedure." followed by one name; the last three show three parts, an unknown first word and
  // no dot.
  auto m = Map(kContract, R"({
      "Id": {"Alias": "contract.price", "Label": "Цена как ид"},
      "Subject": {"alias": "procedure.lot_subject", "label": "Предмет"},
      "Note": {"Alias": "procedure.shared", "Label": "Примечание"},
      "Price": {"Alias": "contract.price", "Label": "Цена"},
      "Count": {"Alias": "contract.a.b", "Label": "Три части"},
      "ProcedureId": {"Alias": "lot.x", "Label": "Чужое слово"},
      "LotId": {"Alias": "contractx", "Label": "Без точки"}})");
  ASSERT_FALSE(m.error.has_value()) << m.error->Text();
  // "1250.75" is no unsigned number: "Id" is left out with the entry under its label.
  ASSERT_EQ(m.errors.size(), 1u);
  // The entry carries the label from the mapping and not the schema's name for the field.
  EXPECT_EQ(m.errors[0].Field, "Цена как ид");
  EXPECT_FALSE(m.message.contains("Id"));
  EXPECT_EQ(m.message.at("Subject"), Any::Text("Лот бумаги"));  // the lot's value when the procedure lacks it
  EXPECT_EQ(m.message.at("Note"), Any::Text("из процедуры"));
  // Floats are written with six decimals, so the text "1250.75" becomes 1250.750000.
  EXPECT_EQ(cf::ToJson(m.message.at("Price")), "1250.750000");
  // Bad aliases leave their fields out, fixed members included, without entries.
  EXPECT_FALSE(m.message.contains("Count"));
  EXPECT_FALSE(m.message.contains("ProcedureId"));
  EXPECT_FALSE(m.message.contains("LotId"));
}

TEST_F(ContractMapTest, MappedIdOverridesTheFixedOne) {
  contract_.MetaInfo.FormValues["ext_id"] = MV(R"("9001")");
  auto m = Map(kContract, R"({"Id": {"Alias": "contract.ext_id", "Label": "Ид"}})");
  ASSERT_FALSE(m.error.has_value());
  // The form holds the text "9001", and the uint type of the field turns it into an unsigned
  // number.
  EXPECT_EQ(m.message.at("Id"), Any::Uint(9001));
}

TEST_F(ContractMapTest, EmptinessOfMappedFields) {
  contract_.MetaInfo.FormValues["blank"] = MV(R"("")");
  contract_.MetaInfo.FormValues["zero"] = MV("0");
  auto m = Map(kContract, R"({
      "Subject": {"Alias": "contract.blank", "Label": "Предмет"},
      "Note": {"Alias": "contract.blank", "Label": "Примечание"},
      "Count": {"Alias": "contract.zero", "Label": "Количество"},
      "TolmNumber": {"Alias": "procedure.absent", "Label": "Номер"}})");
  ASSERT_FALSE(m.error.has_value());
  // A required field with an empty value is still sent as "" and gets an entry, while the optional
  // Note with the same value is dropped silently.
  EXPECT_EQ(m.message.at("Subject"), Any::Text(""));
  EXPECT_FALSE(m.message.contains("Note"));
  // Zero is a value here: a required count of 0 is sent and gives no entry.
  EXPECT_EQ(m.message.at("Count"), Any::Uint(0));
  EXPECT_EQ(m.message.at("TolmNumber"), Any::Text(""));
  // The text depends on the source, one for contract fields and another for procedure or lot
  // fields. Entries come in the order of the schema names, Subject before TolmNumber, and not of
  // their labels.
  EXPECT_THAT(m.errors, ElementsAre(cm::errs{"Предмет", "Поле не должно быть пустым"},
                                    cm::errs{"Номер", "Поле процедуры/лота не должно быть пустым"}));
}

TEST_F(ContractMapTest, ProcedureReadFailing) {
  auto m = Map(kContract, R"({"Note": {"Alias": "procedure.shared", "Label": "Примечание"}})", true);
  ASSERT_FALSE(m.error.has_value());
  // The mapping goes on with the lot alone. With a working read the same alias gives "из
  // процедуры".
  EXPECT_EQ(m.message.at("Note"), Any::Text("из лота"));
  EXPECT_THAT(m.errors, ElementsAre(cm::errs{"Ошибка при получении данных связанной процедуры", "NOT_FOUND"}));
}

TEST_F(ContractMapTest, UnreadableMappingsStop) {
  struct Case {
    const char* name;
    std::uint64_t org;
    std::string meta;
    base::Code code;
    std::size_t entries;
  } cases[] = {
      {"no im", org_, R"({"ic": {}})", base::Code::kNotFound, 0},
      {"another organisation's type", other_org_, R"({"im": {}})", base::Code::kNotFound, 0},
      {"not an object", org_, R"({"im": [1]})", base::Code::kInvalid, 0},
      {"not an entry", org_, R"({"im": {"Id": {"Alias": 3}}})", base::Code::kInvalid, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    contract_.TemplateId = Type(c.org, c.meta);
    auto m = eis::MapContract(kContract, contract_, lot_, user_, Sources());
    ASSERT_TRUE(m.error.has_value());
    EXPECT_EQ(m.error->code(), c.code);
    EXPECT_THAT(m.message, IsEmpty());
    EXPECT_EQ(m.errors.size(), c.entries);
  }
  // A contract without a type has no mapping to read, so this is an error too and not an empty
  // mapping.
  contract_.TemplateId = 0;
  EXPECT_TRUE(eis::MapContract(kContract, contract_, lot_, user_, Sources()).error.has_value());
  // A parse failure after a failed procedure read keeps that read's entry.
  contract_.TemplateId = Type(org_, R"({"im": "{"})");
  // The mapping is the string "{", which is no mapping object. The single entry comes from the
  // failing procedure source, so the caller learns of both problems.
  auto m = eis::MapContract(kContract, contract_, lot_, user_, Sources(true));
  ASSERT_TRUE(m.error.has_value());
  EXPECT_EQ(m.errors.size(), 1u);
}

TEST_F(ContractMapTest, MissingNodeAndNumber) {
  // A schema without the contract node gives an empty message and neither an error nor entries.
  auto m = Map(SchemaOf({{"Other", {{"Id", "uint"}}}}), "{}");
  ASSERT_FALSE(m.error.has_value());
  EXPECT_THAT(m.message, IsEmpty());
  EXPECT_THAT(m.errors, IsEmpty());
  // A number that is no text goes as "".
  for (const char* number : {"12", "null"}) {
    contract_.MetaInfo.FormValues["contract_number"] = MV(number);
    auto n = Map(SchemaOf({{"ContractRequest", {{"TolmNumber", "string", true}}}}), "{}");
    EXPECT_EQ(n.message.at("TolmNumber"), Any::Text("")) << number;
  }
  contract_.MetaInfo.FormValues.erase("contract_number");
  auto n = Map(SchemaOf({{"ContractRequest", {{"TolmNumber", "string", true}}}}), "{}");
  EXPECT_EQ(n.message.at("TolmNumber"), Any::Text(""));
}

TEST_F(ContractMapTest, TwoMappingsOfOneContractAreEqual) {
  auto a = Map(
      kContract,
      R"({"Id": {"Alias": "contract.subject", "Label": "A"}, "Count": {"Alias": "contract.subject", "Label": "B"}})");
  // Uses the type that Map has just stored, so the two runs differ in nothing but the call.
  auto b = eis::MapContract(kContract, contract_, lot_, user_, Sources());
  EXPECT_EQ(a.message, b.message);
  EXPECT_EQ(a.errors, b.errors);
  // The subject is no number, so both fields fail. "B" belongs to Count and "A" to Id, so the
  // entries follow the field names and not the order of the mapping text.
  EXPECT_THAT(a.errors, ElementsAre(::testing::Field(&cm::errs::Field, "B"), ::testing::Field(&cm::errs::Field, "A")));
}

const cf::Schema kClDoc = SchemaOf({{"ContractPerformanceRequest",
                                     {{"Id", "uint"},
                                      {"ContractId", "uint"},
                                      {"Completed", "bool"},
                                      {"Customer", "request.Customer"},
                                      {"Positions", "[]request.Position"},
                                      {"Other", "string"}}}});

TEST_F(ContractMapTest, ClosingDocument) {
  lib::contract::ClDocs doc;
  doc.ID = 31;
  doc.Final = true;
  // The payment fields are found by fixed aliases, not by a mapping in the contract type; no type
  // is stored in this test.
  doc.MetaInfo.FormValues[std::string(eis::kPaymentDateAlias)] = MV(R"("25.12.2026")");
  doc.MetaInfo.FormValues[std::string(eis::kPaymentPriceAlias)] = MV(R"("100.5")");
  doc.MetaInfo.FormValues[std::string(eis::kPaymentCurrencyAlias)] = MV(R"("643")");
  doc.MetaInfo.FormValues[std::string(eis::kPaymentPrepaidAlias)] = MV("true");
  auto m = eis::MapContractClDoc(kClDoc, contract_, doc, user_, Sources());
  EXPECT_FALSE(m.error.has_value());
  EXPECT_EQ(m.message.at("Id"), Any::Uint(31));
  EXPECT_EQ(m.message.at("ContractId"), Any::Uint(contract_.ContractId));
  EXPECT_EQ(m.message.at("Completed"), Any::Flag(true));
  // No source is known for "Other", so it is left out and not sent empty.
  EXPECT_FALSE(m.message.contains("Other"));
  // Shows that the customer comes from the contract's organisation, although the context names
  // organisation 1.
  EXPECT_EQ(cf::ToJson(*m.message.at("Customer").Find("Iko")), R"("IKO-OWN")");
  ASSERT_TRUE(m.message.at("Positions").IsList());
  ASSERT_EQ(m.message.at("Positions").AsList().size(), 1u);
  const Any& payment = m.message.at("Positions").AsList()[0];
  // The form's day-first date "25.12.2026" is sent as year, month and day.
  EXPECT_EQ(cf::ToJson(*payment.Find("PaymentDate")), R"("2026-12-25")");
  EXPECT_EQ(cf::ToJson(*payment.Find("Price")), "100.500000");
  EXPECT_EQ(cf::ToJson(*payment.Find("Currency")), R"("643")");
  EXPECT_EQ(cf::ToJson(*payment.Find("Prepaid")), "true");
  // The member is there although the document has no files attached in this test.
  EXPECT_NE(payment.Find("Docs"), nullptr);

  // An unreadable date still gives the one record, with its entry under "Positions".
  doc.Final = false;
  doc.MetaInfo.FormValues[std::string(eis::kPaymentDateAlias)] = MV(R"("завтра")");
  auto bad = eis::MapContractClDoc(kClDoc, contract_, doc, user_, Sources());
  EXPECT_EQ(bad.message.at("Completed"), Any::Flag(false));
  ASSERT_EQ(bad.message.at("Positions").AsList().size(), 1u);
  // The payment keeps the member, but without a value, so the faulty date does not remove the
  // whole payment.
  EXPECT_TRUE(bad.message.at("Positions").AsList()[0].Find("PaymentDate")->Absent());
  ASSERT_FALSE(bad.errors.empty());
  EXPECT_EQ(bad.errors[0].Field, "Positions");
}

TEST_F(ContractMapTest, ContractValidate) {
  eis::Contract record;
  cm::PlanErrors errors{{"Цена", "bad"}};
  auto [ok, added] = record.Validate("ContractRequest", {}, errors);
  // Without rules the record is valid and the entry already in errors is left alone, neither
  // counted nor removed.
  EXPECT_TRUE(ok);
  EXPECT_THAT(added, IsEmpty());
  EXPECT_EQ(errors.size(), 1u);
  auto s = std::make_shared<const cf::Schema>(SchemaOf({{"ContractRequest", {{"TolmNumber", "string", true}}}}));
  record.Validators = {components::integration::validator::NotEmpty(s),
                       components::integration::validator::ContractSupplier(s)};
  // New entries are returned and also appended to errors, which grows from 1 to 3. They follow the
  // order of the rules and have an empty Field.
  auto [ok2, added2] = record.Validate("ContractRequest", {{"TolmNumber", Any::Text("")}}, errors);
  EXPECT_FALSE(ok2);
  EXPECT_THAT(added2, ElementsAre(cm::errs{"", "Поле TolmNumber не должно быть пустым"},
                                  cm::errs{"", "Не указаны данные о поставщиках"}));
  EXPECT_EQ(errors.size(), 3u);
}

// The shipped schema of the portal's contract message, as the stand-in bridge checks it.
std::string ContractSchemaText() {
  const char* root = std::getenv("TOLM_SOURCE_DIR");
  // Falls back to the working directory when the variable is not set. A file that cannot be opened
  // gives an empty text, which the caller asserts against.
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/tools/standins/bridge/fixtures/schemas/contract.json");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ContractMapTest, MappedContractsPassTheBridgeCheck) {
  const std::string text = ContractSchemaText();
  ASSERT_FALSE(text.empty()) << "set TOLM_SOURCE_DIR to the source tree";
  auto schema = std::make_shared<cf::Schema>();
  // The same text is read twice, as the mapper's schema and as the bridge's, so that both sides
  // judge the message by one definition.
  ASSERT_TRUE(record::Unmarshal(text, *schema));
  standins::bridge::Options options;
  options.schemas["contract"] = nlohmann::json::parse(text);
  const standins::bridge::Standin bridge(std::move(options));

  services::counteragent::Client counteragents(services_.Rpc("counteragent"));
  services::counteragent::types::Counteragent c;
  c.OrganizationID = org_;
  c.ChangerID = 1;
  c.Name = "Альфа";
  c.INN = "7701234567";
  c.KPP = "770101001";
  c.OGRN = "1027700132195";
  c.OKPO = "12345678";
  c.PostCode = "101000";
  c.LegalFormID = 12165;
  c.Email = "info@alpha.example";
  c.JuridicalAddress = "Москва, Тверская, 1";
  c.Resident = true;
  // The supplier is added through the service, because the mapping resolves it by id; a made-up id
  // would have no data behind it.
  auto supplier = counteragents.AddCounteragent(c);
  ASSERT_TRUE(supplier) << supplier.error().Text();
  // The id is plain digits, so it is stored as a JSON number.
  contract_.MetaInfo.FormValues["counteragent"] = MV(std::to_string(*supplier).c_str());
  // Three lines, each with a unit, a quantity and a price. They hang on the working object of this
  // contract and organisation and become "Items" without being named in a mapping.
  Sql("INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, quantity,"
      " price_vat) SELECT specification.get_working_object('contract', $1, $2), n, 'Бумага ' || n, 796,"
      " '{\"name\": \"шт\", \"code\": \"796\"}', 10, 12.5 FROM generate_series(1, 3) n",
      db::Args(contract_.ContractId, org_));

  // The members the page adds at sending time, then the rules the page attaches.
  auto send = [&](const std::string& im) {
    // Runs the steps in their real order: map, add the late members, check by the local rules,
    // then check by the bridge. Checking before the additions would report members that are merely
    // not there yet.
    auto m = Map(*schema, im);
    EXPECT_FALSE(m.error.has_value());
    m.message.insert_or_assign("Type", Any::Uint(1));
    m.message.insert_or_assign(
        "ConfirmingDocuments",
        Any::Of(cf::List{Any::Of(cf::Record{{"Date", Any::Text("2026-12-01")}, {"Type", Any::Int(1)}})}));
    eis::Contract record{.Validators = {components::integration::validator::NotEmpty(schema),
                                        components::integration::validator::ContractSupplier(schema)}};
    // Appends to m.errors, so the errors returned below hold the mapping's entries as well as
    // those of the rules.
    auto [ok, added] = record.Validate(eis::kContractNode, m.message, m.errors);
    // The message is turned into text and parsed again, so the bridge sees what would be sent and
    // not the internal values.
    auto findings = bridge.Check("oos.Create.Contract", nlohmann::json::parse(cf::ToJson(Any::Of(m.message))));
    return std::tuple{ok, m.errors, findings, m.message};
  };
  auto [ok, errors, findings, message] =
      send(R"({"SupplierInfo": {"Alias": "contract.counteragent", "Label": "Поставщик"}})");
  EXPECT_TRUE(ok);
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_THAT(findings, IsEmpty());
  EXPECT_EQ(message.at("Items").AsList().size(), 3u);

  // Without the supplier mapping the same contract fails on both sides: the two local rules each
  // add an entry, and the bridge misses the required field. So the clean result above is not due
  // to checks that pass everything.
  auto [dropped_ok, dropped_errors, dropped_findings, dropped_message] = send("{}");
  EXPECT_FALSE(dropped_ok);
  EXPECT_THAT(dropped_errors, ElementsAre(cm::errs{"", "Не найден элемент Поставщики"},
                                          cm::errs{"", "Не указаны данные о поставщиках"}));
  EXPECT_THAT(dropped_findings, ElementsAre("SupplierInfo: required field is missing"));
}

// ---- 1C ----

class OnecMapTest : public ContractMapTest {
 protected:
  onec::Mapped Map1C(const cf::Schema& s, const std::string& ic) {
    // The 1C mapping lives under "ic" of the contract type, next to the portal's "im". Lot and
    // procedure are not passed, so the values come from the contract.
    contract_.TemplateId = Type(org_, R"({"ic": )" + ic + "}");
    return onec::MapContract(s, contract_, user_, Pool(), ctx_);
  }
};

TEST_F(OnecMapTest, FixedValues) {
  auto m = Map1C(SchemaOf({{"OnecContract", {{"UID", "string"}, {"TYPE", "string"}}}}), "{}");
  ASSERT_FALSE(m.error.has_value()) << m.error->Text();
  // "Валютный" and "Комментарий" are set although the schema does not list them. Without a
  // currency the flag is true.
  EXPECT_EQ(Json(m.record),
            R"({"TYPE":"СправочникСсылка.ДоговорыКонтрагентов","UID":"","Валютный":true,"Комментарий":""})");
  EXPECT_THAT(m.errors, IsEmpty());
  auto all = Map1C(
      SchemaOf({{"OnecContract", {{"ВидДоговора", "string"}, {"ПометкаУдаления", "bool"}, {"Другое", "string"}}}}),
      "{}");
  // "Другое" has neither a mapping nor a fixed value and is left out without an entry.
  EXPECT_EQ(Json(all.record),
            R"({"Валютный":true,"ВидДоговора":"СПоставщиком","Комментарий":"","ПометкаУдаления":false})");
}

TEST_F(OnecMapTest, CurrencyDecidesWhateverTheOrder) {
  contract_.MetaInfo.FormValues["cur"] = MV(R"("643")");
  contract_.MetaInfo.FormValues["note"] = MV(R"("из договора")");
  // "Я" sorts after the currency, "А" before it: the currency decides both ways.
  for (const char* other : {"Арт", "Яшик"}) {
    auto m = Map1C(SchemaOf({{"OnecContract",
                              {{"ВалютаВзаиморасчетов", "string"}, {other, "string"}, {"Комментарий", "string"}}}}),
                   R"({"ВалютаВзаиморасчетов": {"Alias": "contract.cur", "Label": "Валюта"},
                       "Комментарий": {"Alias": "contract.note", "Label": "Комментарий"}})");
    // Currency "643" gives false, while "840" below gives true, as does a contract without a
    // currency.
    EXPECT_EQ(m.record.at("Валютный"), Any::Flag(false)) << other;
    // The mapped text must survive the fixed empty comment that is otherwise filled in.
    EXPECT_EQ(m.record.at("Комментарий"), Any::Text("из договора"));
  }
  contract_.MetaInfo.FormValues["cur"] = MV(R"("840")");
  auto usd = Map1C(SchemaOf({{"OnecContract", {{"ВалютаВзаиморасчетов", "string"}}}}),
                   R"({"ВалютаВзаиморасчетов": {"Alias": "contract.cur", "Label": "Валюта"}})");
  EXPECT_EQ(usd.record.at("Валютный"), Any::Flag(true));
}

TEST_F(OnecMapTest, MappedFields) {
  contract_.MetaInfo.FormValues["uid"] = MV(R"("guid-1")");
  contract_.MetaInfo.FormValues["blank"] = MV(R"("")");
  auto m = Map1C(SchemaOf({{"OnecContract",
                            {{"UID", "string"},
                             {"Номер", "string", true},
                             {"Описание", "string"},
                             {"Сумма", "float64"},
                             {"Дата", "onec.DateTime"}}}}),
                 R"({"UID": {"Alias": "contract.uid", "Label": "Ид 1С"},
                     "Номер": {"Alias": "contract.blank", "Label": "Номер договора"},
                     "Описание": {"Alias": "contract.blank", "Label": "Описание"},
                     "Сумма": {"Alias": "contract.price", "Label": "Сумма"},
                     "Дата": {"Alias": "contract.subject", "Label": "Дата договора"}})");
  ASSERT_FALSE(m.error.has_value());
  EXPECT_EQ(m.record.at("UID"), Any::Text("guid-1"));  // the mapping wins over the fixed value
  EXPECT_EQ(m.record.at("Номер"), Any::Text(""));
  // Optional and empty, so it is dropped without an entry, while the required number with the same
  // blank value is kept as "" and reported.
  EXPECT_FALSE(m.record.contains("Описание"));
  EXPECT_EQ(cf::ToJson(m.record.at("Сумма")), "1250.750000");
  EXPECT_FALSE(m.record.contains("Дата"));
  ASSERT_EQ(m.errors.size(), 2u);
  // The subject is no date, so the field is dropped and reported under its label. It comes first
  // because "Дата" sorts before "Номер".
  EXPECT_EQ(m.errors[0].Field, "Дата договора");
  EXPECT_EQ(m.errors[1], (cm::errs{"Номер договора", "Поле не должно быть пустым"}));
}

TEST_F(OnecMapTest, NothingReachedLeavesTheRecordEmpty) {
  for (const char* alias : {"contractuid", "contract.a.b"}) {
    auto m = Map1C(SchemaOf({{"OnecContract", {{"UID", "string"}}}}),
                   fmt::format(R"({{"UID": {{"Alias": "{}", "Label": "Ид"}}}})", alias));
    // A bad alias also suppresses the fixed UID, and with no field reached the two extra members
    // are not added either, so the record is empty and not half filled.
    EXPECT_THAT(m.record, IsEmpty()) << alias;
    EXPECT_THAT(m.errors, IsEmpty());
  }
  auto none = Map1C(SchemaOf({{"Other", {{"UID", "string"}}}}), "{}");
  EXPECT_THAT(none.record, IsEmpty());
}

TEST_F(OnecMapTest, MappingMustBeThere) {
  // The type exists and has a portal mapping, but that does not replace the missing "ic".
  contract_.TemplateId = Type(org_, R"({"im": {}})");
  auto m = onec::MapContract(SchemaOf({{"OnecContract", {{"UID", "string"}}}}), contract_, user_, Pool(), ctx_);
  ASSERT_TRUE(m.error.has_value());
  EXPECT_EQ(m.error->code(), base::Code::kNotFound);
  EXPECT_THAT(m.record, IsEmpty());
  // Here "ic" is present, but the type belongs to another organisation and must not be read.
  contract_.TemplateId = Type(other_org_, R"({"ic": {}})");
  EXPECT_TRUE(onec::MapContract(SchemaOf({}), contract_, user_, Pool(), ctx_).error.has_value());

  onec::Contract record;
  cm::PlanErrors errors;
  // With no rules attached, an empty record is valid and errors stays empty.
  auto [ok, added] = record.Validate("OnecContract", {}, errors);
  EXPECT_TRUE(ok);
  EXPECT_THAT(added, IsEmpty());
  EXPECT_THAT(errors, IsEmpty());
}

}  // namespace
}  // namespace integration_contract_map_test
