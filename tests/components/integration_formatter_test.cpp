// The party, place, contact and specification formatters against the real counteragent,
// subdivisions, users and specification services on loopback over a scratch database: the
// records they build, their failure texts, and that every read stays in the document's
// organisation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/integration/formatter/any.h"
#include "components/integration/formatter/parties.h"
#include "components/integration/formatter/spec_items.h"
#include "components/integration/formatter/values.h"
#include "components/integration/settings.h"
#include "services/counteragent/client.h"
#include "services/counteragent/server.h"
#include "services/integration/formatter/directory.h"
#include "services/specification/client.h"
#include "services/specification/server.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"
#include "services/users/client.h"
#include "services/users/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace integration_formatter_test {
namespace {

namespace cf = components::integration::formatter;
namespace catypes = services::counteragent::types;
using cf::Any;
using cf::FormValue;
using nlohmann::json;
using ::testing::HasSubstr;
using testsupport::IsErrorCode;
using testsupport::IsErrorWith;
using testsupport::IsOk;

// Turns JSON source into an Any. Quotes inside the text matter: J("5") is a number, J("\"5\"") is
// a string. Malformed text makes json::parse throw, which ends the test that made the typo.
Any J(const std::string& text) { return Any::FromJson(json::parse(text)); }
// Both arguments are JSON source and the middle member stays an empty Any. With the default info
// the value carries JSON null as its Info, which the formatters below treat as having no extended
// data, so leaving the second argument out is itself a test case.
FormValue FV(const std::string& value, const std::string& info = "null") { return FormValue{J(value), Any(), J(info)}; }

// Builds one schema record from name and type pairs. Only Type is filled in, and a name given
// twice keeps the later type.
bridge_messages::response::SR Node(std::initializer_list<std::pair<const char*, const char*>> fields) {
  bridge_messages::response::SR sr;
  for (const auto& [name, type] : fields) sr.Schema[name] = bridge_messages::response::SchemaItem{.Type = type};
  return sr;
}

// The message JSON of a result, or "error: " and the failure's text.
template <class R>
std::string Out(const R& r) {
  // Success and failure end up in one string so that a case table can hold either in a single
  // expected column. The error code is lost on the way, so tests that care about the code match
  // the result itself instead.
  return r ? cf::ToJson(*r) : "error: " + r.error().Text();
}

// Fixture shared by all the suites here. Rows go in through SQL or a client, the formatters read
// them back through ctx_.directory and the loopback services, and every test works in organisation
// numbers of its own.
class FormatterTest : public testsupport::PgSuite {
 protected:
  // The order counts: the subdivision rows are written first, then the servers start, then the
  // clients are made from their channels, and only then can the directory that joins the clients
  // be put into the context.
  void SetUp() override {
    PgSuite::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so it has to be
    // checked here. Without this the inserts and servers below would run on a fixture that was not
    // set up.
    if (HasFatalFailure() || IsSkipped()) return;
    // The counter is static, so tests in one process get separate blocks of 100 numbers. The first
    // test has organisation 820100, unit 820101 and other organisation 820150, the second starts
    // at 820200. The offsets 1 and 50 must stay below 100 or the blocks would overlap.
    static std::atomic<std::uint64_t> next{1};
    org_ = 820'000 + 100 * next++;
    unit_ = org_ + 1;
    other_org_ = org_ + 50;
    // The organisation's head unit carries the organisation's own id, which is what makes Unit
    // mark it as head.
    Unit(org_, org_, "Головная", std::to_string(org_), {"7701234567", "770101001", "1027700132195", "IKO-HEAD"});
    Unit(org_, unit_, "Отдел закупок", std::to_string(org_) + "." + std::to_string(unit_),
         {"7702345678", "770201001", "1027700000001", "IKO-UNIT"});
    // The other organisation gets real codes too. A read that comes back empty for it therefore
    // shows that the organisation was checked, not that there was nothing to find.
    Unit(other_org_, other_org_, "Чужая", std::to_string(other_org_), {"5001234567", "500101001", "1", "IKO-OTHER"});

    // The four InitServer functions share one signature, so they fit in a table of function
    // pointers. The names are also the keys for services_.Rpc below and must be spelled the same
    // in both places.
    for (const auto& [name, serve] :
         std::vector<std::pair<std::string, void (*)(db::Pool, lib::rpc::Listener&, const lib::rpc::server::Options&)>>{
             {"counteragent", &services::counteragent::InitServer},
             {"subdivisions", &services::subdivisions::InitServer},
             {"users", &services::users::InitServer},
             {"specification", &services::specification::InitServer}}) {
      auto started = services_.Serve(name, [serve](lib::rpc::Listener& l) { serve(Pool(), l, {}); });
      // Fatal, since every later step needs all four services. It leaves only this SetUp, so
      // derived fixtures have to check for the failure themselves.
      ASSERT_TRUE(started) << started.error().Text();
    }
    // Kept in the fixture as well as in the directory, because Add writes through the same client
    // that the formatters read through.
    counteragents_ = std::make_shared<services::counteragent::Client>(services_.Rpc("counteragent"));
    ctx_.organization_id = org_;
    ctx_.placeholder_email = "nobody@supplier.test";
    ctx_.directory = services::integration::formatter::NewDirectory(
        {.counteragents = counteragents_,
         .subdivisions = std::make_shared<services::subdivisions::Client>(services_.Rpc("subdivisions")),
         .users = std::make_shared<services::users::Client>(services_.Rpc("users")),
         .specification = std::make_shared<services::specification::Client>(services_.Rpc("specification"))});
    // The specification builders take the acting user besides the context, and the two must agree
    // on the organisation: a user of another one is refused with kForbidden.
    user_.UserID = 1;
    user_.OrganizationID = org_;
  }

  // Filled by position in the calls to Unit, so the order of the members is part of the contract.
  // They are all strings, and swapping two of them would still compile.
  struct Codes {
    std::string inn, kpp, ogrn, iko;
  };
  // Stores a subdivision and its codes. The unit counts as head exactly when its id equals the
  // organisation's, so Unit(820100, 820100, ...) writes a head and Unit(820100, 820101, ...) an
  // ordinary department.
  static void Unit(std::uint64_t org, std::uint64_t id, const std::string& name, const std::string& path,
                   const Codes& c) {
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
        " is_head) VALUES ($1, $2, $3, $4::ltree, $5)",
        db::Args(id, org, name, path, id == org));
    // The upsert makes the codes given here win whether or not a row for this unit is there
    // already.
    Sql("INSERT INTO passport.codes (organization_id, subdivision_id, code_inn, code_kpp, code_ogrn, code_iko)"
        " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (organization_id, subdivision_id) DO UPDATE"
        " SET code_inn = $3, code_kpp = $4, code_ogrn = $5, code_iko = $6",
        db::Args(org, id, c.inn, c.kpp, c.ogrn, c.iko));
  }

  // A counteragent that passes all the checks of the supplier formatters; a test then spoils or
  // changes only the fields it is about. The expected records derive from it: the INN 7701234567
  // gives region "77", legal form 12165 gives Okopf "12165", and the phone is the bare number
  // without the code 495.
  catypes::Counteragent Sample(const std::string& name) const {
    catypes::Counteragent c;
    c.OrganizationID = org_;
    c.ChangerID = 7;
    c.Name = name;
    c.INN = "7701234567";
    c.KPP = "770101001";
    c.OGRN = "1027700132195";
    c.OKPO = "12345678";
    c.PostCode = "101000";
    c.LegalFormID = 12165;
    c.Email = "info@alpha.example";
    c.Phones.Items = {{.ContactFace = "Иванов", .Code = "495", .Number = "123-45-67"}};
    c.JuridicalAddress = "Москва, Тверская, 1";
    c.Resident = true;
    return c;
  }

  // Goes through the service, so the record passes the service's own handling before it is stored.
  // A failure is recorded but not fatal: the caller gets 0 and carries on, so later mismatches in
  // the same test may only be consequences.
  std::uint64_t Add(const catypes::Counteragent& c) {
    auto id = counteragents_->AddCounteragent(c);
    EXPECT_THAT(id, IsOk());
    return id ? *id : 0;
  }

  // The names and the job title are fixed because the contact tests compare them letter by letter.
  // Only the login is made unique, so several users can be created side by side.
  std::uint64_t NewUser(std::uint64_t org, std::uint64_t unit) {
    return std::stoull(
        Value("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_lastname,"
              " user_middlename, user_job_title) VALUES ($1, $2, $3, 'Иван', 'Иванов', 'Иванович', 'Инженер')"
              " RETURNING user_id",
              db::Args(org, unit, testsupport::UniqueName("login"))));
  }

  // All members are text and are cast by the INSERT. okdp and okved hold any number of codes
  // joined by a comma and one space, and an empty price is stored as 0.
  struct Line {
    std::string label, quantity, okei, okdp, okved, price;
  };
  // The lines of a document, stored in this order; their ids.
  std::vector<std::uint64_t> Lines(const std::string& entity, std::uint64_t owner, const std::vector<Line>& lines,
                                   std::uint64_t org = 0) const {
    std::vector<std::uint64_t> ids;
    for (const auto& l : lines) {
      // Turns joined codes into the stored form. "17.12, 17.23" is cut at position 5 into "17.12",
      // the search resumes at 7, and the rest "17.23" ends the loop, giving an "i" array of two
      // entries. The separator must be exactly ", ", otherwise the whole text becomes one code.
      const auto codes = [](const std::string& joined) {
        json items = json::array();
        std::size_t start = 0;
        // joined does not change inside the loop: the condition only keeps empty text out, which
        // leaves an empty array, and the break is what ends the loop.
        while (!joined.empty()) {
          auto at = joined.find(", ", start);
          // For the last code find gives npos, so the count passed to substr is far too large;
          // substr cuts it at the end of the text.
          items.push_back({{"code", joined.substr(start, at - start)}, {"name", "x"}});
          if (at == std::string::npos) break;
          start = at + 2;
        }
        return json{{"i", items}}.dump();
      };
      // Each line is attached to the working object of the entity, owner and organisation, so
      // lines with the same three values form one document. An org of 0 stands for the fixture's
      // organisation. RETURNING gives the id, and ids are collected in the order of the input
      // lines.
      ids.push_back(std::stoull(Value(
          "INSERT INTO specification.items (object, stock_list_label, okei_meta, okdp_meta, okved_meta, quantity,"
          " price_vat) VALUES (specification.get_working_object($1, $2, $3), $4, jsonb_build_object('code', $5::text,"
          " 'name', 'шт'), $6::jsonb, $7::jsonb, $8::numeric, $9::numeric) RETURNING item_id",
          db::Args(entity, owner, org == 0 ? org_ : org, l.label, l.okei, codes(l.okdp), codes(l.okved), l.quantity,
                   l.price.empty() ? "0" : l.price))));
    }
    return ids;
  }

  // Document ids that no other test in the process uses: 500003, then 500006, and so on. The
  // counter is static and atomic, and += returns the value after the addition.
  std::uint64_t NextOwner() {
    static std::atomic<std::uint64_t> next{500'000};
    return next += 3;
  }

  // Declared before the clients and the context, so it is destroyed after them: members go in
  // reverse order, and the clients talk over its channels.
  testsupport::Loopback services_;
  std::shared_ptr<services::counteragent::Client> counteragents_;
  cf::Context ctx_;
  lib::auth::User user_;
  std::uint64_t org_ = 0, unit_ = 0, other_org_ = 0;
};

// ----- counteragents

TEST_F(FormatterTest, SuppliersByResidenceAndKind) {
  // The three records cover the branches: a resident legal entity gives Type 1, a resident person
  // Type 2, and a counteragent with Resident false is the only one to produce a non-resident
  // record.
  auto legal = Sample("Альфа");
  auto person = Sample("Петров П. П.");
  person.Physical = true;
  person.INN = "770123456789";
  auto foreign = Sample("Foreign Ltd");
  foreign.Resident = false;
  foreign.INN = "9909123456";
  foreign.JuridicalAddress = "Berlin";
  const auto legal_id = std::to_string(Add(legal)), person_id = std::to_string(Add(person)),
             foreign_id = std::to_string(Add(foreign));
  // Empty on purpose: the supplier records have a fixed set of keys and do not consult the schema.
  const cf::Schema schema;
  // Ids come both as JSON numbers and as quoted text, and both must be accepted. A record asked
  // for the wrong residence is "null", whereas a null value gives the empty record "{}".
  struct Case {
    std::string value;
    const char* type;
    std::string expected;
  } cases[] = {
      {"\"" + legal_id + "\"", "request.SupplierInfo",
       R"({"Address":"Москва, Тверская, 1","Inn":"7701234567","Kpp":"770101001","Name":"Альфа","Ogrn":"1027700132195","Type":1})"},
      {person_id, "request.SupplierInfo",
       R"({"Address":"Москва, Тверская, 1","Inn":"770123456789","Kpp":"770101001","Name":"Петров П. П.","Ogrn":"1027700132195","Type":2})"},
      {"\"" + foreign_id + "\"", "request.SupplierInfo", "null"},
      {legal_id, "request.NonResidentInfo", "null"},
      {foreign_id, "*request.NonResidentInfo",
       R"({"AdditionalCode":"","Address":"Berlin","Code":"","Country":"","Info":"","Name":"Foreign Ltd","Type":1})"},
      {"null", "request.SupplierInfo", "{}"},
      {"null", "request.NonResidentInfo", "{}"},
      {legal_id, "[]request.ContractSupplierInfo",
       R"([{"Area":"-","City":"-","Country":"643","Email":"info@alpha.example","House":"0","Inn":"7701234567","Kpp":"770101001","Name":"Альфа","Ogrn":"1027700132195","Okopf":"12165","Okpo":"12345678","Phone":"123-45-67","PostCode":"101000","RegionCode":"77","Resident":true,"Type":1}])"},
      {foreign_id, "[]request.ContractSupplierInfo",
       R"([{"Area":"-","City":"-","Country":"000","Email":"info@alpha.example","House":"0","Inn":"9909123456","Kpp":"770101001","Name":"Foreign Ltd","Ogrn":"1027700132195","Okopf":"12165","Okpo":"12345678","Phone":"123-45-67","PostCode":"101000","RegionCode":"99","Resident":false,"Type":1}])"},
      {"\"x1\"", "request.SupplierInfo", "error: strconv.ParseUint: parsing \"x1\": invalid syntax"},
  };
  // Value picks the formatter by the type name, with or without a leading "*". The contract form
  // wraps its single record in an array and takes residents and foreigners alike: Country is "643"
  // or "000" by Resident, and RegionCode is the start of the INN, "99" for 9909123456.
  for (const auto& c : cases)
    EXPECT_EQ(Out(cf::Value(FV(c.value), c.type, schema, ctx_)), c.expected) << c.value << " " << c.type;

  // A bad id gives the empty record beside the failure; a failed read gives nothing.
  auto bad = cf::fmtCounteragentToNonResident.Format(FV("\"x1\""), ctx_);
  EXPECT_THAT(bad.status(), IsErrorCode(base::Code::kInvalid));
  EXPECT_EQ(cf::ToJson(bad.value), "{}");
  auto missing = cf::fmtCounteragentToNonResident.Format(FV("\"999999999\""), ctx_);
  // 999999999 parses as an id, so unlike "x1" it gets as far as the read and fails there.
  EXPECT_THAT(missing.status(), IsErrorCode(base::Code::kNotFound));
  EXPECT_EQ(cf::ToJson(missing.value), "null");
}

// The same id is read under both organisations. The successful read at the end is what gives the
// failures their meaning, since it shows that the counteragent exists and can be formatted.
TEST_F(FormatterTest, CounteragentsAreReadInTheDocumentsOrganisationOnly) {
  auto theirs = Sample("Чужой");
  theirs.OrganizationID = other_org_;
  const auto id = std::to_string(Add(theirs));
  const cf::Schema schema;
  for (const char* type : {"request.SupplierInfo", "request.NonResidentInfo", "[]request.ContractSupplierInfo"})
    EXPECT_THAT(cf::Value(FV(id), type, schema, ctx_), IsErrorCode(base::Code::kNotFound)) << type;
  EXPECT_THAT(cf::fmtCounteragentToOnecUID.Format(FV(id), ctx_), IsErrorCode(base::Code::kNotFound));
  // A copy that differs from ctx_ only in the organisation, so the change of outcome can have no
  // other cause.
  cf::Context theirs_ctx = ctx_;
  theirs_ctx.organization_id = other_org_;
  EXPECT_THAT(cf::Value(FV(id), "request.SupplierInfo", schema, theirs_ctx), IsOk());
}

// Checks which gaps in a counteragent are filled with placeholders (phone, OKPO, e-mail) and which
// are failures (legal form, INN). Format is called directly in most places, because it returns the
// record next to the status and both are of interest.
TEST_F(FormatterTest, ContractSupplierPlaceholdersAndChecks) {
  auto bare = Sample("Без реквизитов");
  // Two phones without a number must count as no phone at all, which leads to the placeholder
  // "123456".
  bare.Phones.Items = {{.ContactFace = "a", .Number = ""}, {.ContactFace = "b", .Number = ""}};
  bare.OKPO = "";
  bare.Email = "";
  auto second_phone = Sample("Второй телефон");
  // The first number that is not empty wins: of "", "222" and "333" the record takes "222".
  second_phone.Phones.Items = {
      {.ContactFace = "a", .Number = ""}, {.ContactFace = "b", .Number = "222"}, {.ContactFace = "c", .Number = "333"}};
  auto no_okopf = Sample("Без ОКОПФ");
  // The form 0 is still written out as Okopf "0"; the check on it is what turns the result into a
  // failure.
  no_okopf.LegalFormID = 0;
  auto no_inn = Sample("Без ИНН");
  no_inn.INN = "";
  const auto bare_id = Add(bare), second_id = Add(second_phone), no_okopf_id = Add(no_okopf), no_inn_id = Add(no_inn);

  auto placeholders = cf::fmtCounteragentToSupplierInfo.Format(FV(std::to_string(bare_id)), ctx_);
  // Asserted, not merely expected, because the results of Find are dereferenced right after
  // without a check.
  ASSERT_THAT(placeholders.status(), IsOk());
  EXPECT_EQ(*placeholders.value.Find("Phone"), Any::Text("123456"));
  EXPECT_EQ(*placeholders.value.Find("Okpo"), Any::Text("00000000"));
  EXPECT_EQ(*placeholders.value.Find("Email"), Any::Text("nobody@supplier.test"));
  auto second = cf::fmtCounteragentToSupplierInfo.Format(FV(std::to_string(second_id)), ctx_);
  ASSERT_THAT(second.status(), IsOk());
  EXPECT_EQ(*second.value.Find("Phone"), Any::Text("222"));

  // Without a legal form the filled record comes with the failure; through Value only the failure.
  auto okopf = cf::fmtCounteragentToSupplierInfo.Format(FV(std::to_string(no_okopf_id)), ctx_);
  EXPECT_THAT(okopf.status(), IsErrorWith(base::Code::kInvalid,
                                          "Не заполнен код по ОКОПФ (организационно-правовая форма) контрагента"));
  EXPECT_EQ(*okopf.value.Find("Okopf"), Any::Text("0"));
  EXPECT_EQ(*okopf.value.Find("Name"), Any::Text("Без ОКОПФ"));
  EXPECT_THAT(
      cf::Value(FV(std::to_string(no_okopf_id)), "[]request.ContractSupplierInfo", {}, ctx_),
      IsErrorWith(base::Code::kInvalid, "Не заполнен код по ОКОПФ (организационно-правовая форма) контрагента"));

  // The region code is cut from the INN, and an INN too short for it is refused before any field
  // is filled, hence the empty record. This contrasts with the missing legal form, where the
  // record is complete.
  auto inn = cf::fmtCounteragentToSupplierInfo.Format(FV(std::to_string(no_inn_id)), ctx_);
  EXPECT_THAT(inn.status(), IsErrorWith(base::Code::kInvalid, "Не верный ИНН контрагента"));
  EXPECT_EQ(cf::ToJson(inn.value), "{}");
  // A two-character INN, as rows written before the register checked lengths hold.
  Sql("ALTER TABLE counteragent.codes DROP CONSTRAINT IF EXISTS codes_code_inn_check");
  // The same counteragent is read three times to pin the limit: an empty INN and "77" are refused,
  // while "770" is accepted and gives region "77". Three characters are enough here, as the
  // formatter does not check for a full INN.
  Sql("UPDATE counteragent.codes SET code_inn = '77' WHERE counteragent_id = $1", db::Args(no_inn_id));
  EXPECT_THAT(cf::fmtCounteragentToSupplierInfo.Format(FV(std::to_string(no_inn_id)), ctx_).status(),
              IsErrorWith(base::Code::kInvalid, "Не верный ИНН контрагента"));
  Sql("UPDATE counteragent.codes SET code_inn = '770' WHERE counteragent_id = $1", db::Args(no_inn_id));
  auto three = cf::fmtCounteragentToSupplierInfo.Format(FV(std::to_string(no_inn_id)), ctx_);
  ASSERT_THAT(three.status(), IsOk());
  EXPECT_EQ(*three.value.Find("RegionCode"), Any::Text("77"));
}

// The 1C id is found in two steps: external_id of the counteragent points to an item, and that
// item's master_id is the text returned. A counteragent without external_id exists for us but has
// no 1C id.
TEST_F(FormatterTest, OnecIdOfACounteragent) {
  const auto with = Add(Sample("С 1С")), without = Add(Sample("Без 1С"));
  // org_ serves as the item id merely because it is a number unique to this test. The item has to
  // be stored under the same number that external_id is set to below.
  Sql("INSERT INTO counteragent.items (item_id, master_id) VALUES ($1, 'b1c2-master') ON CONFLICT DO NOTHING",
      db::Args(org_));
  Sql("UPDATE counteragent.counteragents SET external_id = $2 WHERE counteragent_id = $1", db::Args(with, org_));
  const cf::Schema schema;
  EXPECT_EQ(Out(cf::Value(FV(std::to_string(with)), "onec.uid", schema, ctx_)), R"("b1c2-master")");
  EXPECT_THAT(cf::Value(FV("\"" + std::to_string(without) + "\""), "onec.uid", schema, ctx_),
              IsErrorWith(base::Code::kNotFound, "Похоже, что выбранный контрагент не существует в 1С"));
  // Null is a failure for this type, unlike the supplier records, which turn it into an empty
  // record.
  EXPECT_THAT(cf::Value(FV("null"), "onec.uid", schema, ctx_), IsErrorWith(base::Code::kInvalid, "Нет контрагента"));
  // A negative number is not a valid id. Only the quoted input is looked for in the message, the
  // rest of the wording is left open.
  EXPECT_THAT(cf::Value(FV("\"-1\""), "onec.uid", schema, ctx_), testsupport::IsErrorMatching(HasSubstr("\"-1\"")));
}

// ----- customers

TEST_F(FormatterTest, CustomersFromInfoOrFromTheUnit) {
  const cf::Schema schema;
  // The keys are those of the stored Info; the records rename them, so "OGRN" becomes "Ogrn" in
  // one and "StateRegNum" in the other.
  const std::string info = R"({"INN": "1", "KPP": "2", "OGRN": "3", "IKO": "4", "Name": "Имя"})";
  // The source is chosen in this order: a null value gives an empty result even when Info is
  // filled, then Info is used if present, and without Info the value itself must be an unsigned
  // unit id put in by code. Numbers parsed from JSON count as float64, so FV("1") fails just as
  // the text "1" does.
  struct Case {
    FormValue value;
    const char* type;
    std::string expected;
  } cases[] = {
      {FV("\"5\"", info), "request.Customer", R"({"Iko":"4","Inn":"1","Kpp":"2","Ogrn":"3"})"},
      {FV("\"5\"", R"({"INN": "1", "IKO": ""})"), "request.Customer", R"({"Iko":"","Inn":"1","Kpp":"","Ogrn":""})"},
      {FV("\"5\"", R"({"INN": "1"})"), "request.Customer",
       "error: InfoToCustomer: UNKNOWN IKO (Возможно надо пересохранить позицию)"},
      {FV("\"5\"", R"({"INN": "1", "IKO": null})"), "request.Customer",
       "error: InfoToCustomer: UNKNOWN IKO (Возможно надо пересохранить позицию)"},
      {FV("\"5\"", R"({"INN": 7701, "IKO": "4"})"), "request.Customer",
       "error: InfoToCustomer: INN must be string, have float64"},
      {FV("1"), "request.Customer", "error: InfoToCustomer: Value must be uint, have float64"},
      {FV("\"1\""), "request.Customer", "error: InfoToCustomer: Value must be uint, have string"},
      {FV("null", info), "request.Customer", "{}"},
      {FV("\"5\"", info), "[]tender.Customer", R"([{"Iko":"4","Inn":"1","Kpp":"2","Name":"Имя","StateRegNum":"3"}])"},
      {FV("\"5\"", R"({"INN": "1"})"), "[]tender.Customer",
       R"([{"Iko":"","Inn":"1","Kpp":"","Name":"","StateRegNum":""}])"},
      {FV("null"), "[]tender.Customer", "[]"},
      {FV("1"), "[]tender.Customer", "error: InfoToSBCustomer: Value must be uint, have float64"},
  };
  // "request.Customer" insists on an IKO: missing and null fail, while an empty string passes.
  // "tender.Customer" does not ask for it and writes "" for each key that Info lacks.
  for (const auto& c : cases) EXPECT_EQ(Out(cf::Value(c.value, c.type, schema, ctx_)), c.expected) << c.type;

  // A unit id put in by code reads the unit's codes, of the document's organisation only.
  EXPECT_EQ(Out(cf::Value(FormValue::Of(Any::Uint(unit_)), "request.Customer", schema, ctx_)),
            R"({"Iko":"IKO-UNIT","Inn":"7702345678","Kpp":"770201001","Ogrn":"1027700000001"})");
  // The tender form also reads the unit's name, which the other record has no key for.
  EXPECT_EQ(
      Out(cf::Value(FormValue::Of(Any::Uint(unit_)), "[]tender.Customer", schema, ctx_)),
      R"([{"Iko":"IKO-UNIT","Inn":"7702345678","Kpp":"770201001","Name":"Отдел закупок","StateRegNum":"1027700000001"}])");
  // The unit exists and has codes, yet under this document's organisation the record has empty
  // strings and the call succeeds, so a caller can't tell a foreign unit from one without codes by
  // the status.
  EXPECT_EQ(Out(cf::Value(FormValue::Of(Any::Uint(other_org_)), "request.Customer", schema, ctx_)),
            R"({"Iko":"","Inn":"","Kpp":"","Ogrn":""})");
  // On failure the list form still holds one empty record, not an empty list.
  auto sb = cf::fmtInfoToSBCustomer.Format(FV("1"), ctx_);
  EXPECT_THAT(sb.status(), IsErrorCode(base::Code::kInvalid));
  EXPECT_EQ(cf::ToJson(sb.value), "[{}]");
}

// ----- contacts

class ContactTest : public FormatterTest {
 protected:
  // Adds a user and the two schema nodes that the contact formatters look up by the part of the
  // type name after the dot: "request.Contact" uses "Contact", "tender.Organizer" uses
  // "Organizer".
  void SetUp() override {
    FormatterTest::SetUp();
    // The base SetUp may have stopped at a failed ASSERT and still returned here, so the state is
    // checked again before the user is inserted.
    if (HasFatalFailure() || IsSkipped()) return;
    // The user sits in unit_, not in the head unit, so the unit name in the organiser's text has
    // to come from the user's own subdivision.
    user_id_ = NewUser(org_, unit_);
    // "Fax" is a field the formatter has no data for. It does not appear in the expected records,
    // which shows that such a field is skipped without a failure.
    schema_["Contact"] = Node({{"LastName", "string"},
                               {"FirstName", "string"},
                               {"MiddleName", "string"},
                               {"Email", "string"},
                               {"Phone", "string"},
                               {"Organization", "request.Customer"},
                               {"Fax", "string"}});
    schema_["Organizer"] = Node({{"Email", "string"}, {"Phone", "string"}, {"ContactPerson", "string"}});
  }

  // A picked item's Info with the given entries replaced (null drops one).
  std::string Info(const json& changes = json::object()) const {
    // Entries are keyed by alias: "v" is the value, "l" a label, and "i" the nested Info from
    // which the organisation's customer record is built. The first and middle names are not here,
    // so they can only come from the users service.
    json info = {
        {std::string(cf::kContactPersonAlias), {{"v", std::to_string(user_id_)}, {"l", "Иванов"}}},
        {std::string(cf::kContactEmailAlias), {{"v", "buyer@org.test"}}},
        {std::string(cf::kContactPhoneAlias), {{"v", "+7 495 000"}}},
        {std::string(cf::kOrganizationAlias),
         {{"v", "1"}, {"i", {{"INN", "7701"}, {"KPP", "7702"}, {"OGRN", "7703"}, {"IKO", "7704"}}}}},
    };
    // An entry is replaced whole and not merged: passing {"l": "без id"} for the person also
    // removes its "v". That is how the failure cases make entries without a value.
    for (const auto& [k, v] : changes.items()) {
      if (v.is_null()) {
        info.erase(k);
      } else {
        info[k] = v;
      }
    }
    return info.dump();
  }

  cf::Schema schema_;
  std::uint64_t user_id_ = 0;
};

// The picked value "3" only has to be there. The content comes from Info, from the user it names
// and from the schema node that decides which fields are built.
TEST_F(ContactTest, ContactAndOrganizerRecords) {
  EXPECT_EQ(Out(cf::Value(FV("\"3\"", Info()), "request.Contact", schema_, ctx_)),
            R"({"Email":"buyer@org.test","FirstName":"Иван","LastName":"Иванов","MiddleName":"Иванович",)"
            R"("Organization":{"Iko":"7704","Inn":"7701","Kpp":"7702","Ogrn":"7703"},"Phone":"+7 495 000"})");
  // ContactPerson is put together from first, middle and last name, job title and unit name, in
  // that order.
  EXPECT_EQ(Out(cf::Value(FV("\"3\"", Info()), "tender.Organizer", schema_, ctx_)),
            R"({"ContactPerson":"Иван Иванович Иванов, Инженер, Отдел закупок","Email":"buyer@org.test",)"
            R"("Phone":"+7 495 000"})");
  // The user's id stored as a JSON number reads the same.
  const std::string numeric = Info({{std::string(cf::kContactPersonAlias), {{"v", user_id_}}}});
  EXPECT_THAT(cf::Value(FV("\"3\"", numeric), "request.Contact", schema_, ctx_), IsOk());
  // A schema without the record builds an empty one; without "Phone" no phone is needed.
  const std::string no_phone = Info({{std::string(cf::kContactPhoneAlias), nullptr}});
  EXPECT_EQ(Out(cf::Value(FV("\"3\"", no_phone), "request.Contact", cf::Schema{}, ctx_)), "{}");
  // Contains the last name only, so the missing phone entry goes unnoticed: an entry is required
  // when the schema asks for its field.
  cf::Schema names_only;
  names_only["Contact"] = Node({{"LastName", "string"}});
  EXPECT_EQ(Out(cf::Value(FV("\"3\"", no_phone), "request.Contact", names_only, ctx_)), R"({"LastName":"Иванов"})");
  // Without an e-mail entry the key stays unset.
  EXPECT_EQ(Out(cf::Value(FV("\"3\"", Info({{std::string(cf::kContactEmailAlias), nullptr}})), "tender.Organizer",
                          schema_, ctx_)),
            R"({"ContactPerson":"Иван Иванович Иванов, Инженер, Отдел закупок","Phone":"+7 495 000"})");
}

// The two records share most failure texts and the same checks. The e-mail is the lenient one: a
// missing entry leaves the key out, but an entry without "v" fails, while the phone fails in both
// cases.
TEST_F(ContactTest, ContactFailures) {
  // This user really exists, so the failure comes from the organisation and not from an unknown
  // id.
  const auto other_user = NewUser(other_org_, other_org_);
  // An id that can't be parsed ("abc") has a text of its own. An entry without "v", an unknown id
  // and a user of another organisation all share one text.
  struct Case {
    FormValue value;
    std::string contact;    // the failure under "request.Contact"
    std::string organizer;  // and under "tender.Organizer"; empty: the same
  } cases[] = {
      {FV("null", Info()), "Не установлено контактное лицо закупки",
       "Не установлено контактное (ответсвенное) лицо закупки"},
      {FV("\"3\""), "Невозможно получить расширенные данные о контактном лице",
       "Невозможно получить расширенные данные о контактном (ответсвенном) лице"},
      {FV("\"3\"", "[1]"), "Невозможно получить расширенные данные о контактном лице",
       "Невозможно получить расширенные данные о контактном (ответсвенном) лице"},
      {FV("\"3\"", Info({{std::string(cf::kContactPersonAlias), {{"v", "abc"}}}})),
       "Контактное лицо закупки: не удалось получить ID пользователя", ""},
      {FV("\"3\"", Info({{std::string(cf::kContactPersonAlias), {{"l", "без id"}}}})),
       "Контактное лицо закупки: что-то не так с пользователем", ""},
      {FV("\"3\"", Info({{std::string(cf::kContactPersonAlias), {{"v", "999999999"}}}})),
       "Контактное лицо закупки: что-то не так с пользователем", ""},
      // A user of another organisation is no contact of this document.
      {FV("\"3\"", Info({{std::string(cf::kContactPersonAlias), {{"v", std::to_string(other_user)}}}})),
       "Контактное лицо закупки: что-то не так с пользователем", ""},
      {FV("\"3\"", Info({{std::string(cf::kContactPhoneAlias), nullptr}})),
       "Контактное лицо закупки: не удалось получить контактный телефон", ""},
      {FV("\"3\"", Info({{std::string(cf::kContactPhoneAlias), {{"l", "no value"}}}})),
       "Контактное лицо закупки: не удалось получить контактный телефон", ""},
      {FV("\"3\"", Info({{std::string(cf::kContactEmailAlias), {{"l", "no value"}}}})),
       "Контактное лицо закупки: не удалось получить контактный e-mail", ""},
  };
  // All of these are kInvalid, the unknown user included; the read's own kNotFound does not come
  // through.
  for (const auto& c : cases) {
    EXPECT_THAT(cf::Value(c.value, "request.Contact", schema_, ctx_), IsErrorWith(base::Code::kInvalid, c.contact))
        << cf::ToJson(c.value.Info);
    EXPECT_THAT(cf::Value(c.value, "tender.Organizer", schema_, ctx_),
                IsErrorWith(base::Code::kInvalid, c.organizer.empty() ? c.contact : c.organizer))
        << cf::ToJson(c.value.Info);
  }
  // The organisation entry: missing, or a customer that fails on its own.
  EXPECT_THAT(
      cf::Value(FV("\"3\"", Info({{std::string(cf::kOrganizationAlias), nullptr}})), "request.Contact", schema_, ctx_),
      IsErrorWith(base::Code::kInvalid, "Контактное лицо закупки: не удалось получить данные об организации"));
  // The nested Info has an INN but no IKO, so the customer formatter fails inside the contact and
  // its text is passed on unchanged. Phone sorts after Organization, so it is missing from the
  // partial record although its entry is fine.
  auto no_iko = cf::fmtUserClassifierContact.Format(
      FV("\"3\"", Info({{std::string(cf::kOrganizationAlias), {{"v", "1"}, {"i", {{"INN", "1"}}}}}})), schema_, ctx_);
  EXPECT_THAT(no_iko.status(),
              IsErrorWith(base::Code::kInvalid, "InfoToCustomer: UNKNOWN IKO (Возможно надо пересохранить позицию)"));
  // What came before the failure comes with it (fields in name order: Email, FirstName, LastName, MiddleName).
  EXPECT_EQ(cf::ToJson(no_iko.value),
            R"({"Email":"buyer@org.test","FirstName":"Иван","LastName":"Иванов","MiddleName":"Иванович"})");
}

// ----- places and regions

TEST_F(FormatterTest, TradingPlaces) {
  // The place is described by Info alone. The value "7" only says that something was picked, as
  // the case with "v" -7 shows: the record gets -7. A null or empty value gives "null" before Info
  // is looked at.
  const cf::Schema schema;
  // id is the complete entry, not just the number, so a case can pass an entry without "v", a bare
  // "7" instead of an object, or null to leave the entry out.
  const auto info = [](const json& id) {
    json i = {{std::string(cf::kPlaceNameAlias), {{"v", "ЭТП Сбербанк-АСТ"}}},
              {std::string(cf::kPlaceUrlAlias), {{"v", "https://www.sberbank-ast.ru"}}}};
    if (!id.is_null()) i[std::string(cf::kPlaceIdAlias)] = id;
    return i.dump();
  };
  // Shared by an id that does not parse, an entry without "v" and a missing entry. An entry that
  // is no object at all counts as broken extended data and has the other text.
  constexpr const char* kBadId =
      "error: Не получилось разобрать ID электроной площадки. Проверьте состав справочника ЭТП";
  // The id may be text or a number and may be negative. Name and Url are optional, and when absent
  // they are written as null instead of being dropped.
  struct Case {
    FormValue value;
    std::string expected;
  } cases[] = {
      {FV("\"\"", info({{"v", "7"}})), "null"},
      {FV("null", info({{"v", "7"}})), "null"},
      {FV("\"7\"", info({{"v", "7"}})),
       R"({"ElectronicPlaceId":7,"Name":"ЭТП Сбербанк-АСТ","Url":"https://www.sberbank-ast.ru"})"},
      {FV("\"7\"", info({{"v", -7}})),
       R"({"ElectronicPlaceId":-7,"Name":"ЭТП Сбербанк-АСТ","Url":"https://www.sberbank-ast.ru"})"},
      {FV("\"7\"", R"({")" + std::string(cf::kPlaceIdAlias) + R"(": {"v": "7"}})"),
       R"({"ElectronicPlaceId":7,"Name":null,"Url":null})"},
      {FV("\"7\"", info({{"v", "7a"}})), kBadId},
      {FV("\"7\"", info({{"l", "no value"}})), kBadId},
      {FV("\"7\"", info(nullptr)), kBadId},
      {FV("\"7\""), "error: Невозможно получить расширенные данные справочника ЭТП"},
      {FV("\"7\"", info("7")), "error: Невозможно получить расширенные данные справочника ЭТП"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Out(cf::Value(c.value, "request.ElectronicPlaceInfoType", schema, ctx_)), c.expected)
        << cf::ToJson(c.value.Info);
}

// The region is looked up by the start of the OKATO code held in Info: 45286560000 gives 77. The
// result is a number, so region one prints as 1 without a leading zero.
TEST_F(FormatterTest, RegionCodes) {
  const cf::Schema schema;
  // Wraps one entry under the region alias. The value "r" in the cases carries no data and only
  // needs to be non-empty.
  const auto region = [](const json& entry) { return json{{std::string(cf::kRegionAlias), entry}}.dump(); };
  constexpr const char* kNoData = "error: Невозможно получить данные поля Регион поставки";
  // An empty code, an entry without "v", a missing entry and no Info at all are reported alike. A
  // code that is present but unknown is a different failure, "NOT FOUND".
  struct Case {
    FormValue value;
    std::string expected;
  } cases[] = {
      {FV("\"r\"", region({{"v", "45286560000"}})), "77"},
      {FV("\"r\"", region({{"v", "77000000000"}})), "87"},  // Chukotka's prefix, not Moscow's code
      {FV("\"r\"", region({{"v", "79401000000"}})), "1"},
      {FV("\"r\"", region({{"v", "00000000000"}})), "error: NOT FOUND"},
      {FV("\"r\"", region({{"v", ""}})), kNoData},
      {FV("\"r\"", region({{"l", "no value"}})), kNoData},
      {FV("\"r\"", "{}"), kNoData},
      {FV("\"r\""), kNoData},
      {FV("\"\"", region({{"v", "45286560000"}})), "error: Похоже, что поле Регион поставки не заполнено"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Out(cf::Value(c.value, "types.RegionCode", schema, ctx_)), c.expected) << cf::ToJson(c.value.Info);
  // Repeated with a matcher because Out drops the error code.
  EXPECT_THAT(cf::Value(FV("\"r\"", region({{"v", "00000000000"}})), "types.RegionCode", schema, ctx_),
              IsErrorCode(base::Code::kNotFound));
  // This formatter returns the stored code as it is, as text and without the region lookup.
  const cf::UserClassifierOkato okato{};
  EXPECT_EQ(Out(okato.Format(FV("\"r\"", region({{"v", "45286560000"}})))), R"("45286560000")");
  // Info is complete here, so the failure shows that an empty value is refused first, whatever
  // Info holds.
  EXPECT_THAT(okato.Format(FV("null", region({{"v", "45"}}))),
              IsErrorWith(base::Code::kInvalid, "Похоже, что поле Регион поставки не заполнено"));
  EXPECT_THAT(okato.Format(FV("\"r\"", region({{"l", "x"}}))),
              IsErrorWith(base::Code::kInvalid, "Невозможно получить данные поля Регион поставки"));
}

// The address that replaces a supplier's missing e-mail is read from the settings. With no setting
// given there is a default, and a given one is checked when the settings are read, not when a
// document is built.
TEST_F(FormatterTest, PlaceholderAddressIsASetting) {
  auto defaults = components::integration::ReadSettings({});
  ASSERT_THAT(defaults, IsOk());
  EXPECT_EQ(defaults->placeholder_email, "noemail@example.com");
  auto set = components::integration::ReadSettings({{"integration-placeholder-email", "eis@org.example"}});
  ASSERT_THAT(set, IsOk());
  EXPECT_EQ(set->placeholder_email, "eis@org.example");
  // One entry for each rule: no "@", nothing before it, nothing after it, two of them, a space, a
  // control character. In the last one the escape ends at "@", since that is no hex digit.
  for (const char* bad : {"no-at-sign", "@org", "a@", "a@b@c", "a b@c", "a\x01@c"})
    EXPECT_THAT(components::integration::ReadSettings({{"integration-placeholder-email", bad}}),
                IsErrorCode(base::Code::kInvalid))
        << bad;
}

// ----- specification lines

class SpecItemsTest : public FormatterTest {
 protected:
  // Stores one contract with three lines chosen for their edges: a quantity of a million and two
  // OKDP codes, fractions and no codes at all, and two OKVED codes. The tests refer to them by
  // index through ids_.
  void SetUp() override {
    FormatterTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    contract_ = NextOwner();
    ids_ = Lines("contract", contract_,
                 {{"Бумага", "1000000", "796", "17.12, 17.23", "46.49", "12.5"},
                  {"Ручка", "2.5", "796", "", "", "0.1"},
                  {"Клей", "3", "796", "20.52", "46.49, 46.90", "7"}});
  }

  // Shows the rows that were built, whatever the status, so callers check the status separately.
  static std::string Rows(const cf::Partial<cf::List>& p) { return cf::ToJson(Any::Of(p.value)); }
  std::string Id(std::size_t i) const { return std::to_string(ids_[i]); }

  std::uint64_t contract_ = 0;
  std::vector<std::uint64_t> ids_;
};

// Each row has only the keys that are both in the "ContractItem" node and known to the builder.
// "AdditionalInfo" is in the node as well but is not filled for contracts.
TEST_F(SpecItemsTest, ContractItemsFollowTheSchemaNode) {
  cf::Schema s;
  s["ContractItem"] = Node({{"Id", "uint64"},
                            {"Name", "*string"},
                            {"Qty", "float64"},
                            {"Okei", "uint"},
                            {"Okpd2", "uint"},
                            {"Okved2", "string"},
                            {"Price", "float64"},
                            {"AdditionalInfo", "string"}});
  auto rows = cf::SpecContractItems(contract_, "contract", s, user_, ctx_);
  ASSERT_THAT(rows.status(), IsOk());
  // "Okpd2" and "Okved2" take the first code whatever their type; the price has no key for contracts.
  EXPECT_EQ(Rows(rows), R"([{"Id":)" + Id(0) +
                            R"(,"Name":"Бумага","Okei":796,"Okpd2":"17.12","Okved2":"46.49","Qty":1000000},)"
                            R"({"Id":)" +
                            Id(1) +
                            R"(,"Name":"Ручка","Okei":796,"Okpd2":"","Okved2":"","Qty":2.5},)"
                            R"({"Id":)" +
                            Id(2) + R"(,"Name":"Клей","Okei":796,"Okpd2":"20.52","Okved2":"46.49","Qty":3}])");
  // Without the node every row is empty.
  auto bare = cf::SpecContractItems(contract_, "contract", cf::Schema{}, user_, ctx_);
  ASSERT_THAT(bare.status(), IsOk());
  // The number of rows follows the stored lines and not the schema, hence three empty records.
  EXPECT_EQ(Rows(bare), "[{},{},{}]");
}

// The type names a builder accepts differ by builder, though the three look alike. Each is run
// with a node of one field and one type, over ten type names.
TEST_F(SpecItemsTest, AcceptedTypeNamesPerBuilder) {
  const auto gpz = NextOwner();
  Lines("gpz", gpz, {{"Бумага", "5", "796", "17.12", "", ""}});
  const auto lot = NextOwner();
  Lines("procedure_lot", lot, {{"Бумага", "5", "796", "17.12", "", ""}});
  using Builder = cf::Partial<cf::List> (*)(std::uint64_t, std::string_view, const cf::Schema&, const lib::auth::User&,
                                            const cf::Context&);
  // The node name and the entity belong to the builder. With a wrong node name the rows would be
  // empty and no type would be checked at all.
  struct Case {
    const char* name;
    Builder build;
    const char* node;
    std::uint64_t owner;
    std::string entity;
  };
  const Case builders[] = {{"SpecItems", &cf::SpecItems, "Row", gpz, "gpz"},
                           {"SpecLotItems", &cf::SpecLotItems, "LotItem", lot, "procedure_lot"},
                           {"SpecContractItems", &cf::SpecContractItems, "ContractItem", contract_, "contract"}};
  // One column per builder. The plan builder takes no pointer types, "uint64" is for contracts
  // only, and "int64" and a double pointer are refused by all three.
  struct Type {
    const char* type;
    bool plan, lot, contract;
  } types[] = {{"string", true, true, true},     {"*string", false, true, true},  {"float64", true, true, true},
               {"*float64", false, true, true},  {"uint", true, true, true},      {"*uint", false, true, true},
               {"uint64", false, false, true},   {"*uint64", false, false, true}, {"int64", false, false, false},
               {"**string", false, false, false}};
  for (const auto& b : builders) {
    for (const auto& t : types) {
      cf::Schema s;
      s[b.node] = Node({{"Id", t.type}});
      auto rows = b.build(b.owner, b.entity, s, user_, ctx_);
      // The column is picked by comparing function pointers, so a builder added to the table needs
      // a branch here too; otherwise it is judged by the contract column.
      const bool accepted = b.build == &cf::SpecItems ? t.plan : b.build == &cf::SpecLotItems ? t.lot : t.contract;
      if (accepted) {
        EXPECT_THAT(rows.status(), IsOk()) << b.name << " " << t.type;
        // The contract from SetUp has three lines, the other two documents have one each.
        EXPECT_EQ(rows.value.size(), b.build == &cf::SpecContractItems ? 3u : 1u) << b.name << " " << t.type;
      } else {
        // The text repeats the type name as the schema has it, "*" included. The first row already
        // fails, so no row is left.
        EXPECT_THAT(rows.status(), IsErrorWith(base::Code::kInvalid, std::string("Incompatible format type ") + t.type))
            << b.name << " " << t.type;
        EXPECT_TRUE(rows.value.empty()) << b.name << " " << t.type;
      }
    }
  }
  // The loop above only counts rows; here the ids themselves are compared.
  cf::Schema s;
  s["ContractItem"] = Node({{"Id", "uint64"}});
  auto ids = cf::SpecContractItems(contract_, "contract", s, user_, ctx_);
  EXPECT_EQ(Rows(ids), R"([{"Id":)" + Id(0) + R"(},{"Id":)" + Id(1) + R"(},{"Id":)" + Id(2) + "}]");
  // In the plan's rows the label goes to "AdditionalInfo", and "Name" is ignored even though the
  // node lists it: the reverse of the contract rows.
  cf::Schema plan;
  plan["Row"] = Node({{"AdditionalInfo", "string"}, {"Qty", "float64"}, {"Okpd2", "string"}, {"Name", "string"}});
  EXPECT_EQ(Rows(cf::SpecItems(gpz, "gpz", plan, user_, ctx_)),
            R"([{"AdditionalInfo":"Бумага","Okpd2":"17.12","Qty":5}])");
}

// The second of three lines has "шт" where a numeric OKEI code is needed. The result keeps the
// first row, drops the half-built second one although its name was readable, and does not go on to
// the third.
TEST_F(SpecItemsTest, AFailedLineEndsTheListWithTheRowsBeforeIt) {
  const auto owner = NextOwner();
  Lines("contract", owner,
        {{"Бумага", "1", "796", "", "", ""}, {"Гвозди", "1", "шт", "", "", ""}, {"Клей", "1", "796", "", "", ""}});
  cf::Schema s;
  // The "uint" type is what forces the code to be parsed; the failure depends on it.
  s["ContractItem"] = Node({{"Name", "string"}, {"Okei", "uint"}});
  auto rows = cf::SpecContractItems(owner, "contract", s, user_, ctx_);
  EXPECT_THAT(rows.status(), IsErrorWith(base::Code::kInvalid, R"(strconv.ParseUint: parsing "шт": invalid syntax)"));
  EXPECT_EQ(Rows(rows), R"([{"Name":"Бумага","Okei":796}])");
}

// OrdNum, counted from 1, and ExtSrcCode, the line's id, are added to every position without being
// asked for. OKEI_Code stays text although the node says "uint", and the price is available here,
// unlike in the contract rows.
TEST_F(SpecItemsTest, TradingPlatformPositions) {
  cf::Schema s;
  s["Position"] = Node({{"Name", "string"},
                        {"Quantity", "float64"},
                        {"Price", "types.MoneyType"},
                        {"OKEI_Code", "uint"},
                        {"OKPD2_Code", "string"},
                        {"OKVED2_Code", "string"}});
  auto rows = cf::SpecItemsPositions(contract_, "contract", s, user_, ctx_);
  // The decimals are written with six digits after the point, so 12.5 appears as 12.500000 in the
  // text compared below.
  ASSERT_THAT(rows.status(), IsOk());
  EXPECT_EQ(Rows(rows),
            R"([{"ExtSrcCode":)" + Id(0) +
                R"(,"Name":"Бумага","OKEI_Code":"796","OKPD2_Code":"17.12","OKVED2_Code":"46.49","OrdNum":1,)"
                R"("Price":12.500000,"Quantity":1000000.000000},)"
                R"({"ExtSrcCode":)" +
                Id(1) +
                R"(,"Name":"Ручка","OKEI_Code":"796","OKPD2_Code":"","OKVED2_Code":"","OrdNum":2,)"
                R"("Price":0.100000,"Quantity":2.500000},)"
                R"({"ExtSrcCode":)" +
                Id(2) +
                R"(,"Name":"Клей","OKEI_Code":"796","OKPD2_Code":"20.52","OKVED2_Code":"46.49","OrdNum":3,)"
                R"("Price":7.000000,"Quantity":3.000000}])");
  // The quantity goes through its text form: one million as "uint" is "1e+06" and fails.
  cf::Schema as_uint;
  as_uint["Position"] = Node({{"Quantity", "uint"}});
  auto failed = cf::SpecItemsPositions(contract_, "contract", as_uint, user_, ctx_);
  EXPECT_THAT(failed.status(),
              IsErrorWith(base::Code::kInvalid, R"(strconv.ParseUint: parsing "1e+06": invalid syntax)"));
  // The million is on the first line, so nothing was built before the failure.
  EXPECT_TRUE(failed.value.empty());
  // Without a node the positions are still numbered and tied to their lines, where the contract
  // rows would be empty.
  auto numbered = cf::SpecItemsPositions(contract_, "contract", cf::Schema{}, user_, ctx_);
  EXPECT_EQ(Rows(numbered), R"([{"ExtSrcCode":)" + Id(0) + R"(,"OrdNum":1},{"ExtSrcCode":)" + Id(1) +
                                R"(,"OrdNum":2},{"ExtSrcCode":)" + Id(2) + R"(,"OrdNum":3}])");
}

// Turns a JSON object of alias to value into a document's values. Only Value is set, so the tests
// vary what was stored and nothing else about a field.
lib::procedure::EntityValues ClDoc(const json& values) {
  lib::procedure::EntityValues out;
  for (const auto& [alias, v] : values.items()) out[alias] = lib::procedure::MetaValue{.Value = v};
  return out;
}

// A closing document names the contract lines it closes. One row is built for each match, and the
// document's type, name, number and date are repeated in it.
TEST_F(SpecItemsTest, ClosingDocumentItems) {
  const std::string lines(cf::kClosedLinesAlias), type(cf::kClDocTypeAlias), name(cf::kClDocNameAlias),
      number(cf::kClDocNumberAlias), date(cf::kClDocDateAlias);
  // rest holds the optional keys. It is placed between ContractItemId and Okei because keys are
  // written in name order, and Date, Name and Number sort there.
  const auto row = [&](std::size_t i, const char* qty, const std::string& rest) {
    return R"({"Code":5,"ContractItemId":)" + Id(i) + rest + R"(,"Okei":"796","Qty":)" + qty + "}";
  };
  // The date is rewritten from 25.12.2019 to 2019-12-25, and a time after it is ignored.
  const std::string named = R"(,"Date":"2019-12-25","Name":"Акт","Number":"12")";
  // Braces matter in the line list: {ids_[0]} is an array of one id, while a bare ids_[0] is a
  // number and counts as no list. Rows follow the order of the contract's lines, so ids 2 and 0
  // come out as 0 and 2. An id that matches no line is passed over, and one named twice gives two
  // rows.
  struct Case {
    const char* what;
    json values;
    std::string rows;
    std::string error;
  } cases[] = {
      {"ids as numbers, in line order",
       {{lines, {ids_[2], ids_[0]}}, {type, "5"}, {name, "Акт"}, {number, "12"}, {date, "25.12.2019 10:30"}},
       "[" + row(0, "1000000", named) + "," + row(2, "3", named) + "]",
       ""},
      {"ids as texts",
       {{lines, {Id(0), Id(2), "999"}}, {type, "5"}, {name, "Акт"}, {number, "12"}, {date, "25.12.2019"}},
       "[" + row(0, "1000000", named) + "," + row(2, "3", named) + "]",
       ""},
      {"a line named twice",
       {{lines, {Id(1), ids_[1]}}, {type, "5"}},
       "[" + row(1, "2.5", "") + "," + row(1, "2.5", "") + "]",
       ""},
      {"without name, number and date", {{lines, {ids_[1]}}, {type, "5"}}, "[" + row(1, "2.5", "") + "]", ""},
      {"a single id",
       {{lines, ids_[0]}, {type, "5"}},
       "[]",
       "Не указаны позиции спецификации, которые закрываются данным документом"},
      {"no line list", {{type, "5"}}, "[]", "Нет поля позиций спецификаций"},
      {"no type", {{lines, {ids_[0]}}}, "[]", "Нет поля тип закрывающего документа"},
      {"a bad type", {{lines, {ids_[1]}}, {type, "акт"}}, "[]", "Не указан тип закрывающего документа"},
      {"a bad type of no named line", {{lines, json::array()}, {type, "акт"}}, "[]", ""},
      {"a bad date after a good row",
       {{lines, {ids_[0], ids_[2]}}, {type, "5"}, {date, "31.02.2019"}},
       "[]",
       "parsing time \"31.02.2019\" as \"02.01.2006\": cannot parse"},
  };
  // Rows are compared for failures as well, so every case states what is left beside the error. A
  // type that can't be read fails only when some line is named: with an empty list it goes
  // unnoticed.
  for (const auto& c : cases) {
    auto rows = cf::SpecClDocItems(contract_, "contract", user_, ClDoc(c.values), ctx_);
    if (c.error.empty()) {
      EXPECT_THAT(rows.status(), IsOk()) << c.what;
    } else {
      EXPECT_THAT(rows.status(), IsErrorWith(base::Code::kInvalid, c.error)) << c.what;
    }
    EXPECT_EQ(Rows(rows), c.rows) << c.what;
  }
}

// Both situations give an empty list with success, so a caller can't tell a document without lines
// from one that belongs to another organisation.
TEST_F(SpecItemsTest, ADocumentWithoutLinesAndAnotherOrganisation) {
  const auto empty = NextOwner();
  cf::Schema s;
  s["ContractItem"] = Node({{"Id", "uint64"}});
  s["Row"] = Node({{"Id", "uint"}});
  s["LotItem"] = Node({{"Id", "uint"}});
  s["Position"] = Node({{"Name", "string"}});
  // The four builders have the same signature, which is what lets the braced list deduce a single
  // pointer type.
  for (auto* build : {&cf::SpecItems, &cf::SpecLotItems, &cf::SpecContractItems, &cf::SpecItemsPositions}) {
    auto rows = build(empty, "contract", s, user_, ctx_);
    EXPECT_THAT(rows.status(), IsOk());
    EXPECT_TRUE(rows.value.empty());
  }
  // With no lines the closing document's values are not looked into, once both aliases are there.
  auto cl = cf::SpecClDocItems(
      empty, "contract", user_,
      ClDoc({{std::string(cf::kClosedLinesAlias), "x"}, {std::string(cf::kClDocTypeAlias), "y"}}), ctx_);
  EXPECT_THAT(cl.status(), IsOk());
  EXPECT_TRUE(cl.value.empty());

  // Lines are read in the document's organisation only, for a user of it.
  lib::auth::User stranger = user_;
  // The context still names the document's organisation, so user and document disagree and the
  // call is refused.
  stranger.OrganizationID = other_org_;
  EXPECT_THAT(cf::SpecContractItems(contract_, "contract", s, stranger, ctx_).status(),
              IsErrorCode(base::Code::kForbidden));
  // Now user and context agree on the other organisation, so access is granted. The contract's
  // lines are stored under org_, so the same entity and owner lead to no lines.
  cf::Context theirs = ctx_;
  theirs.organization_id = other_org_;
  auto foreign = cf::SpecContractItems(contract_, "contract", s, stranger, theirs);
  ASSERT_THAT(foreign.status(), IsOk());
  EXPECT_TRUE(foreign.value.empty());
}

}  // namespace
}  // namespace integration_formatter_test
