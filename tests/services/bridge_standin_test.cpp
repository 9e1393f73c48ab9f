// The bridge client against the bridge's stand-in served in-process: unknown tokens are
// refused, a message missing a required field is kept in state 2 naming it, an unknown file
// id is a finding, and a valid message moves to published through the control path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/hash/hash.h"
#include "services/integration/bridge/client.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "tools/standins/bridge/standin.h"

namespace bridge_standin_test {
namespace {

using nlohmann::json;
using services::integration::bridge::Client;
using services::integration::bridge::Token;
using ::testing::HasSubstr;
using testsupport::IsError;
using testsupport::IsOk;

// A contract schema of three fields, one a nested record.
json ContractSchema() {
  // A field type such as *request.Customer refers to the record beside it named after the last
  // dot, so a bad value inside is reported by its path, as in Customer.Inn. The files field is the
  // optional one: a message without it passes, while leaving out Id, Number or Customer is a
  // finding.
  return json::parse(R"({
    "ContractRequest": {"SchemaType": "oos", "Version": "1", "Title": "Contract", "Schema": {
      "Id": {"Label": "Id", "Required": true, "Type": "uint", "Export": "system"},
      "Number": {"Label": "Number", "Required": true, "Type": "string", "Export": "user"},
      "Customer": {"Label": "Customer", "Required": true, "Type": "*request.Customer", "Export": "system"},
      "files": {"Label": "Files", "Required": false, "Type": "[]request.File", "Export": "system"}}},
    "Customer": {"Schema": {"Inn": {"Label": "INN", "Required": true, "Type": "string"}}},
    "File": {"Schema": {"id": {"Label": "id", "Required": true, "Type": "string"}}}
  })");
}

class BridgeStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standins::bridge::Options options;
    options.tokens = {"org-1-token"};
    // Nine message types get an empty schema, and the contract schema below makes ten. The schema
    // fetch test expects exactly ten, so a path added here changes that count too.
    for (const char* path : {"purchasePlan", "purchase", "protocol", "purchase_contract", "contract_cancellation",
                             "contract_performance", "sb_purchase", "SB.GenericProtocol", "SB.PurchaseSO"})
      options.schemas[path] = json::object();
    options.schemas["contract"] = ContractSchema();
    standin_ = std::make_unique<standins::bridge::Standin>(std::move(options));
    bridge_.Answer([this](http::Response& w, const http::Request& r) { standin_->Serve(w, r); });
    const std::string url = bridge_.Url();
    // Url() ends in a four-character suffix that the locator entry must not have. The scheme stays
    // in this value, unlike the file addresses given to SendFiles.
    bridge_.Locator().Set("bridge", url.substr(0, url.size() - 4));
    services::integration::bridge::Options o;
    // File addresses are passed without a scheme, so the client takes it from this option; the
    // storage peer is reached over plain http.
    o.storage_scheme = "http";
    client_ = std::make_unique<Client>(bridge_.Locator(), nullptr, o);
    files_.Answer([](http::Response& w, const http::Request& r) {
      if (r.path == "/files/1") {
        w.Write("contract scan");
      } else {
        w.WriteHeader(404);
      }
    });
  }

  // Reads the versions kept for a message id and answers from the last, which is the newest send.
  // Violations are joined with a semicolon after each, so a and b give "a;b;". A failed call and
  // an empty list both give "", so an empty violations text says something only next to a check of
  // the status.
  std::string Status(std::uint64_t id, const std::string& field) {
    auto v = client_->GetContractStatus(token_, id);
    if (!v || v->empty()) return "";
    const auto& last = v->back();
    if (field == "status") return std::to_string(last.Status);
    if (field == "url") return last.Url;
    std::string out;
    for (const auto& s : last.Violations) out += s + ";";
    return out;
  }

  // Has to equal the token listed in SetUp, or every call of these tests is refused.
  Token token_{"org-1-token"};
  testsupport::BackendPeer bridge_;
  testsupport::BackendPeer files_;
  std::unique_ptr<standins::bridge::Standin> standin_;
  std::unique_ptr<Client> client_;
};

TEST_F(BridgeStandinTest, UnknownTokensAreRefused) {
  EXPECT_THAT(client_->GetContractStatus(Token("guess"), 1), IsError("unknown token"));
  // An empty token gets the same refusal as a wrong one. The body lacks all the required fields,
  // yet the expected answer is the token error and not a list of findings.
  EXPECT_THAT(client_->SendContract(Token(""), json::object()), IsError("unknown token"));
}

TEST_F(BridgeStandinTest, FindingsKeepTheMessageInState2) {
  const json missing = {{"Id", 10}, {"Customer", {{"Inn", "7701"}}}};
  // Sending succeeds although Number is missing: a finding does not fail the call but is kept with
  // the message, so the test has to read the status to see it.
  ASSERT_THAT(client_->SendContract(token_, missing), IsOk());
  EXPECT_EQ(Status(10, "status"), "2");
  EXPECT_THAT(Status(10, "violations"), HasSubstr("Number: required field is missing"));

  // Inn is the number 7701 here and not the text "7701", so the field is present and the finding
  // is about its type. The path in the text shows that the check goes down into the nested record.
  const json nested = {{"Id", 11}, {"Number", "N-1"}, {"Customer", {{"Inn", 7701}}}};
  ASSERT_THAT(client_->SendContract(token_, nested), IsOk());
  EXPECT_THAT(Status(11, "violations"), HasSubstr("Customer.Inn: a value of type string expected"));

  json unknown_file = {{"Id", 12}, {"Number", "N-2"}, {"Customer", {{"Inn", "7701"}}}};
  // The entry satisfies the File schema, since id is present and is a string; the finding comes
  // from looking the id up among the uploads. json::array keeps the outer list an array, because
  // nlohmann turns a brace list of pairs that start with a string into an object.
  unknown_file["files"] = json::array({{{"id", "file-999"}}});
  ASSERT_THAT(client_->SendContract(token_, unknown_file), IsOk());
  EXPECT_THAT(Status(12, "violations"), HasSubstr("unknown file id file-999"));
}

TEST_F(BridgeStandinTest, AValidMessageWithItsUploadedFileIsPublishedThroughTheControlPath) {
  const std::string host = files_.Url().substr(7, files_.Url().size() - 7 - 4);
  // The key 1 is the caller's own number for the file; the answer maps the same key to the id the
  // bridge gave the upload. That id, not the key, goes into the message.
  auto uploaded = client_->SendFiles(token_, {{1, host + "/files/1"}});
  ASSERT_THAT(uploaded, IsOk());
  json message = {{"Id", 20}, {"Number", "N-20"}, {"Customer", {{"Inn", "7701"}}}};
  message["files"] = json::array({{{"id", uploaded->at(1)}, {"name", "scan.pdf"}, {"meta", json::object()}}});
  // The returned id names this send and differs from the message's own Id of 20. The control call
  // below takes the returned id, while the status calls take 20.
  auto id = client_->SendContract(token_, message);
  ASSERT_THAT(id, IsOk());
  // State 1 means taken in without findings. Checking it first also proves that the empty
  // violations text on the next line is not a failed status call.
  EXPECT_EQ(Status(20, "status"), "1");
  EXPECT_EQ(Status(20, "violations"), "");

  ASSERT_THAT(client_->send(token_, "control/move", json{{"id", *id}, {"status", 5}, {"url", "https://eis/c/20"}}),
              IsOk());
  EXPECT_EQ(Status(20, "status"), "5");
  EXPECT_EQ(Status(20, "url"), "https://eis/c/20");
  auto kept = client_->send(token_, "control/upload", json{{"id", uploaded->at(1)}});
  ASSERT_THAT(kept, IsOk());
  // The size is that of the bytes the storage peer served, 13 for "contract scan", so the file
  // itself went through the client and not just its address.
  EXPECT_EQ(json::parse(*kept)["size"], std::string("contract scan").size());
}

// The download is handed to the upload through a buffer much smaller than the file: the
// bytes wrap round it many times, at every offset, and must arrive whole and in order.
TEST_F(BridgeStandinTest, AFileLargerThanTheUploadBufferArrivesWhole) {
  // The length is a multiple of none of the buffer sizes below except 1, so the last piece is a
  // short one: 7 bytes for a buffer of 1000.
  std::string file(300'007, '\0');
  // The term i / 251 shifts the pattern every 251 bytes so that it does not repeat every 256: byte
  // 0 is 0 and byte 256 is 1, where i * 131 alone would give 0 for both. A piece that is lost,
  // doubled or swapped therefore tends to change the content and the hash.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 131 + i / 251) % 256);
  testsupport::BackendPeer big;
  // The handler holds a reference to file, which is declared before the peer and so outlives it.
  big.Answer([&file](http::Response& w, const http::Request&) { w.Write(file); });
  const std::string host = big.Url().substr(7, big.Url().size() - 7 - 4);
  // One byte forces a handover per byte, 1000 and 65537 wrap at changing offsets, and 1 << 20 is
  // larger than the file, so there the whole of it fits at once.
  for (const std::size_t buffer : {std::size_t{1}, std::size_t{1000}, std::size_t{65'537}, std::size_t{1} << 20}) {
    SCOPED_TRACE(buffer);
    services::integration::bridge::Options o;
    o.storage_scheme = "http";
    o.upload_buffer = buffer;
    // The buffer size is given at construction, so each size needs a client of its own; client_
    // keeps the default.
    Client client(bridge_.Locator(), nullptr, o);
    auto uploaded = client.SendFiles(token_, {{1, host + "/big"}});
    ASSERT_THAT(uploaded, IsOk());
    auto kept = client.send(token_, "control/upload", json{{"id", uploaded->at(1)}});
    ASSERT_THAT(kept, IsOk());
    EXPECT_EQ(json::parse(*kept)["size"], file.size());
    // The size would still match if pieces arrived in the wrong order; the hash would not.
    EXPECT_EQ(json::parse(*kept)["sha256"], lib::hash::FromString(file));
  }
}

TEST_F(BridgeStandinTest, AFailingPathFailsTheSchemaFetch) {
  // Arms one failure for one schema path. The fetch below reads all ten, and a single failing path
  // has to make the whole call an error instead of a shorter result.
  ASSERT_THAT(client_->send(token_, "control/fail", json{{"path", "/schemas/contract_cancellation"}, {"times", 1}}),
              IsOk());
  EXPECT_THAT(client_->FetchSchemas(1, token_), IsError("failing on request: /schemas/contract_cancellation"));
  // Failing once only: the next fetch reads all ten.
  auto all = client_->FetchSchemas(1, token_);
  ASSERT_THAT(all, IsOk());
  // The nine empty schemas count too: a message type without records still has its entry.
  EXPECT_EQ(all->size(), 10u);
  EXPECT_TRUE(all->at("ContractRequest").at("ContractRequest").Schema.at("Number").Required);
}

// The shipped fixtures, as scripts/run and scripts/test hand them to the stand-in.
std::string FixturesDir() {
  // Without the variable the path is relative, so the tests then have to run from the source root.
  const char* root = std::getenv("TOLM_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/tools/standins/bridge/fixtures";
}

// A tokens file of one token, removed with the object.
class TokensFile {
 public:
  explicit TokensFile(const std::string& token)
      : path_(std::filesystem::temp_directory_path() / (testsupport::UniqueName("bridge_tokens") + ".txt")) {
    // The stream is a temporary, closed at the end of this statement, so the token is on disk
    // before the constructor returns and LoadOptions can read it.
    std::ofstream(path_) << token << "\n";
  }
  // The file goes with the object, so options have to be loaded while it is alive.
  ~TokensFile() { std::filesystem::remove(path_); }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Every field's type is a formatter's type name, a record of the same schema, or a name a Part
// gives the platform's records; every message type finds its root record.
TEST(BridgeFixtures, SchemasNameKnownTypesAndTheirRecords) {
  TokensFile tokens("t");
  auto options = standins::bridge::LoadOptions(tokens.Path(), FixturesDir());
  ASSERT_THAT(options, IsOk());
  EXPECT_EQ(options->schemas.size(), 10u);
  EXPECT_EQ(options->catalogs.size(), 4u);
  // A type is looked up both as written and without its prefixes, so "[]tender.Customer" matches
  // in full, while "*request.Customer" matches as "request.Customer".
  const std::set<std::string> formatter_types = {
      "uint", "tender.TypeId", "types.Currency", "uint64", "float64", "types.MoneyType", "float32", "types.Percent",
      "int64", "int", "bool", "types.BooleanInt", "types.RequiredType", "types.AdmitReject", "types.YesNoType",
      "request.JsonDate", "types.SbDate", "request.JsonDateTime", "types.SbDateTime", "types.SbDateTimeSec",
      "onec.DateTime", "onec.HasNDS", "request.ElectronicPlaceInfoType", "request.Customer", "[]tender.Customer",
      "request.SupplierInfo", "[]request.ContractSupplierInfo", "onec.uid", "request.NonResidentInfo",
      "request.Contact", "tender.Organizer", "string", "types.RegionCode",
      // The platform's fixed flags named by type, a list of texts, and its proposal records.
      "DenyUnfairSuppliers", "AssuranceRequirement", "PaymentRequirement", "[]string", "time.Time", "*time.Time",
      "mro.SbParticipantMRO", "[]mro.SbFileMRO"};
  for (const auto& [path, schema] : options->schemas) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(schema.is_object());
    for (const auto& [record, sr] : schema.items()) {
      SCOPED_TRACE(record);
      ASSERT_TRUE(sr.contains("Schema") && sr["Schema"].is_object());
      for (const auto& [field, item] : sr["Schema"].items()) {
        const std::string type = item.value("Type", std::string());
        std::string base = type;
        // Strips at most one of each prefix, in this order. "[]*request.Item" has no leading star
        // at first, then loses "[]", then "*", and leaves "request.Item", whose record name is
        // Item.
        for (const char* prefix : {"*", "[]", "*"})
          if (base.starts_with(prefix)) base.erase(0, std::string_view(prefix).size());
        const auto dot = base.rfind('.');
        // The npos test has to come first: npos + 1 wraps to 0, and a plain name such as "string"
        // would then be looked up whole as a record.
        const bool nested = dot != std::string::npos && schema.contains(base.substr(dot + 1));
        EXPECT_TRUE(nested || formatter_types.contains(type) || formatter_types.contains(base))
            << field << ": " << type;
        EXPECT_TRUE(item.contains("Label") && item.contains("Required") && item.contains("Export")) << field;
      }
    }
  }
  for (const char* type :
       {"oos.Create.PurchasePlan", "oos.Create.Purchase", "oos.Create.PurchaseProtocol", "oos.Create.Contract",
        "oos.Create.ContractPerformance", "oos.Create.PurchaseContract", "SB.PurchaseCreate", "SB.Protocol"}) {
    // FindType gives null for a type it does not know, so the assertion has to stand before the
    // pointer is used.
    const auto* t = standins::bridge::FindType(type);
    ASSERT_NE(t, nullptr) << type;
    // Ties the type table to the fixtures: at() throws if the schema path was not loaded, and
    // contains() fails if the root record was renamed in one place only.
    EXPECT_TRUE(options->schemas.at(std::string(t->schema)).contains(std::string(t->record))) << type;
  }
}

// The same wiring as the fixture above, but with the schemas and catalogs loaded from the shipped
// files, so these tests fail when a fixture file and the messages drift apart.
class BridgeFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TokensFile tokens("org-1-token");
    auto options = standins::bridge::LoadOptions(tokens.Path(), FixturesDir());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests do not run with a
    // null client_.
    ASSERT_THAT(options, IsOk());
    standin_ = std::make_unique<standins::bridge::Standin>(*std::move(options));
    bridge_.Answer([this](http::Response& w, const http::Request& r) { standin_->Serve(w, r); });
    const std::string url = bridge_.Url();
    base_ = url.substr(0, url.size() - 4);
    bridge_.Locator().Set("bridge", base_);
    services::integration::bridge::Options o;
    o.storage_scheme = "http";
    client_ = std::make_unique<Client>(bridge_.Locator(), nullptr, o);
    files_.Answer([](http::Response& w, const http::Request&) { w.Write("%PDF protocol"); });
  }

  // Gives "" when the upload fails, since a helper that returns a value cannot use ASSERT; callers
  // assert that the id is not empty.
  std::string Upload() {
    const std::string host = files_.Url().substr(7, files_.Url().size() - 7 - 4);
    auto up = client_->SendFiles(token_, {{1, host + "/files/1"}});
    return up && !up->empty() ? up->at(1) : "";
  }
  // A refused control call gives a null json, which callers test with is_null() or contains(), the
  // latter being false for null. An accepted answer has to be JSON, or parse throws.
  json Control(const std::string& path, const json& body) {
    auto answer = client_->send(token_, "control/" + path, body);
    return answer ? json::parse(*answer) : json();
  }

  static json Customer() {
    return {{"Inn", "7701000000"}, {"Kpp", "770101001"}, {"Ogrn", "1027700000000"}, {"Iko", "17701000000770101001"}};
  }
  // A contract message as the contract page completes it.
  static json Contract(std::uint64_t id) {
    // The unchanged message has to pass, including its null NonResidentInfo and empty
    // ModificationDescription. Each case below starts from it and spoils one thing, so a finding
    // can be traced to that change.
    return {{"Id", id},
            {"TolmNumber", "Д-" + std::to_string(id)},
            {"ProcedureId", 7},
            {"LotId", 8},
            {"Placer", Customer()},
            {"Customer", Customer()},
            {"Items", json::array({{{"Id", 1},
                                    {"Name", "Бумага"},
                                    {"Qty", 10.5},
                                    {"Okei", "796"},
                                    {"Okpd2", "17.12.14"},
                                    {"Okved2", "17.12"}}})},
            {"SupplierInfo", json::array({{{"Name", "ООО Поставщик"},
                                           {"Inn", "7702000000"},
                                           {"Okpo", "00000000"},
                                           {"PostCode", "101000"},
                                           {"Resident", true},
                                           {"Type", 1}}})},
            {"NonResidentInfo", nullptr},
            {"ModificationDescription", ""},
            {"Type", 1},
            {"Prolongation", false},
            {"ConfirmingDocuments", json::array({{{"Type", 2}, {"Date", "2019-03-01"}}})},
            {"files", json::array()}};
  }

  Token token_{"org-1-token"};
  testsupport::BackendPeer bridge_;
  testsupport::BackendPeer files_;
  std::string base_;
  std::unique_ptr<standins::bridge::Standin> standin_;
  std::unique_ptr<Client> client_;
};

TEST_F(BridgeFixtureTest, ContractMessagesAreCheckedAgainstTheShippedSchema) {
  // The change edits a fresh valid message in place. The finding is compared as a whole string, so
  // the path, the index and the wording all have to match.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string finding;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"as the page sends it", [](json&) {}, ""},
      {"no suppliers", [](json& m) { m.erase("SupplierInfo"); }, "SupplierInfo: required field is missing"},
      {"a supplier without a post code", [](json& m) { m["SupplierInfo"][0].erase("PostCode"); },
       "SupplierInfo[0].PostCode: required field is missing"},
      {"a supplier type the enumeration lacks", [](json& m) { m["SupplierInfo"][0]["Type"] = 3; },
       "SupplierInfo[0].Type: 3 is no SupplierType"},
      {"a date in the form of the pages", [](json& m) { m["ConfirmingDocuments"][0]["Date"] = "01.03.2019"; },
       "ConfirmingDocuments[0].Date: a value of type request.JsonDate expected"},
      {"a negative id", [](json& m) { m["Id"] = -1; }, "Id: a value of type uint expected"},
      {"a customer without an INN", [](json& m) { m["Customer"]["Inn"] = ""; },
       "Customer.Inn: required field is missing"},
  };
  // Incremented before use, so the seven cases get 101 to 107 and no case reads the versions of
  // another.
  std::uint64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json message = Contract(++id);
    // In the sixth case Id becomes -1, which json stores as a signed number, so the lookup below
    // goes to object 0 instead of 106. The other cases keep an unsigned id and are found under it.
    c.change(message);
    auto sent = client_->SendContract(token_, message);
    ASSERT_THAT(sent, IsOk());
    // The object is the message's own id; a refused id keeps no version under the case's id.
    auto versions = client_->GetContractStatus(token_, message["Id"].is_number_unsigned() ? id : 0);
    ASSERT_THAT(versions, IsOk());
    ASSERT_FALSE(versions->empty());
    const auto& last = versions->back();
    // Ties the version read to this send, so a version left from another message cannot pass for
    // it.
    EXPECT_EQ(last.Request, *sent);
    if (c.finding.empty()) {
      EXPECT_EQ(last.Status, 1);
      EXPECT_THAT(last.Violations, ::testing::IsEmpty());
    } else {
      EXPECT_EQ(last.Status, 2);
      EXPECT_THAT(last.Violations, ::testing::Contains(c.finding));
    }
  }
}

TEST_F(BridgeFixtureTest, PlatformPurchaseWithLotsProposalsAndServedFiles) {
  const std::string uploaded = Upload();
  ASSERT_FALSE(uploaded.empty());
  json purchase = {
      {"TolmId", 17},
      {"TypeId", 41},
      {"Customers", json::array({{{"Name", "Заказчик"}, {"Inn", "7701000000"}}})},
      {"Lots", json::array({{{"Id", 8},
                             {"ExtSrcCode", 8},
                             {"AssuranceAmount", 0},
                             {"ContractEnforcement", false},
                             {"Positions", json::array({{{"ExtSrcCode", 1}, {"OrdNum", 1}, {"Name", "Бумага"}}})}}})},
      {"Calendar", nullptr},
      {"GeneralInfo", {{"DenyUnfairSuppliers", true}, {"AssuranceRequirement", false}}},
      {"ProposalDocs", {{"PaymentRequirement", false}}},
      {"Files", json::array({{{"LocalId", uploaded}, {"Name", "doc.pdf"}, {"CreatedAt", "2024-03-05"}}})}};
  // Leaves a second of room: a request made at 10:00:00.7 and recorded as 10:00:00 is still later
  // than 09:59:59.7.
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  auto sent = client_->SendSBPurchase(token_, purchase);
  ASSERT_THAT(sent, IsOk());

  // The platform's side: the purchase at the platform, one lot, one proposal with its files.
  json file = Control("file", {{"name", "offer.pdf"}, {"content", "offer bytes"}});
  ASSERT_TRUE(file.contains("Url"));
  // Object 17 is the TolmId of the purchase sent above, and 9001 the id the platform gives it. The
  // order matters: the lot is attached to the purchase, and the proposal then names lot 51.
  ASSERT_FALSE(Control("purchase", {{"object", 17}, {"Id", 9001}, {"TypeId", 41}, {"State", 2}}).is_null());
  ASSERT_FALSE(Control("lot", {{"object", 17}, {"lot", {{"Id", 51}, {"OrdNum", 1}, {"State", 2}}}}).is_null());
  json proposal = {{"Id", 77},
                   {"OrdNum", 1},
                   {"SubmittedAt", "2024-03-05T10:00:00+03:00"},
                   {"ProposedPrice", 1250.5},
                   {"Participant", {{"Name", "ООО Участник"}, {"INN", "7703000000"}, {"Phone", 74950000000}}},
                   {"ProposalFiles", json::array({file})}};
  ASSERT_FALSE(Control("proposal", {{"object", 17}, {"lot", 51}, {"proposal", proposal}}).is_null());

  auto status = client_->GetSBPurchaseStatus(token_, 17);
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(status->Id, 9001);
  // SyncState describes the exchange with the bridge and is still 1; the State of 2 set through
  // the control path is a separate value.
  EXPECT_EQ(status->SyncState, 1);
  EXPECT_EQ(status->LastRequest, *sent);
  EXPECT_GE(status->RequestedAt.Utc(), before);
  ASSERT_EQ(status->Lots.size(), 1u);
  EXPECT_EQ(status->Lots[0].ProposalsCount, 1u);
  const auto& got = status->Lots[0].Proposals.at(0);
  EXPECT_EQ(got.Participant.INN, "7703000000");
  // The number does not fit in 32 bits, whose largest value is 4294967295, so this also checks
  // that the field is wide enough.
  EXPECT_EQ(got.Participant.Phone, 74950000000u);
  ASSERT_TRUE(got.SubmittedAt.has_value());
  // The text comes back with its +03:00 offset, not converted to UTC.
  EXPECT_EQ(got.SubmittedAt->Text(), "2024-03-05T10:00:00+03:00");
  const auto& f = got.ProposalFiles.at(0);
  EXPECT_EQ(f.Name, "offer.pdf");
  // Ten characters is a date alone, as in 2024-03-05, with no time part.
  EXPECT_EQ(f.CreatedAt.Text().size(), 10u);

  // The platform's links are open: the file is read without a token.
  const std::string prefix = "http://";
  ASSERT_TRUE(f.Url.starts_with(prefix));
  // The reader takes an address without its scheme, as SendFiles does.
  auto reader = client_->getFileReader(f.Url.substr(prefix.size()));
  ASSERT_THAT(reader, IsOk());
  std::string content(64, '\0');
  auto n = reader->Read(content.data(), content.size());
  ASSERT_THAT(n, IsOk());
  // The buffer holds 64 bytes and the content has 11, so the text is cut to the count returned
  // before it is compared.
  EXPECT_EQ(content.substr(0, *n), "offer bytes");

  // Published by the stand-in's own clock: 1 → 3 → 5, with an address and the sync time.
  standin_->Advance();
  standin_->Advance();
  auto published = client_->GetSBPurchaseStatus(token_, 17);
  ASSERT_THAT(published, IsOk());
  EXPECT_EQ(published->SyncState, 5);
  EXPECT_FALSE(published->Url.empty());
  EXPECT_TRUE(published->SyncedAt.has_value());
}

TEST_F(BridgeFixtureTest, PlatformProtocolNamesItsFilesAndAnotherTokensUploadIsUnknown) {
  const std::string uploaded = Upload();
  ASSERT_FALSE(uploaded.empty());
  // Builds the same protocol around a given file id, so the two sends below differ in that id and
  // nothing else.
  auto protocol = [](const std::string& file) {
    return json{{"TolmOid", 31},
                {"TolmPurchaseId", 17},
                {"ProtocolInfo",
                 {{"SignedAt", "2024-03-05T10:00:00"},
                  {"RelatedStageDate", "2024-03-05T10:00:00"},
                  {"PurchaseResult", "false"},
                  {"PurchaseVoidReason", ""}}},
                {"Type", "ResultProtocol"},
                {"Options", {{"AdditionalStagesRequired", false}}},
                {"Lots", json::array({{{"ExtSrcCode", 51},
                                       {"OrdNum", 1},
                                       {"Name", nullptr},
                                       {"Proposals", json::array({{{"OrdNum", 1},
                                                                   {"Id", 77},
                                                                   {"Result",
                                                                    {{"LastBidAt", "2024-03-05T09:59:58"},
                                                                     {"LastBidPrice", 1200.000000},
                                                                     {"Winner", true}}}}})}}})},
                {"Files", json::array({{{"LocalId", file}, {"Name", "protocol.pdf"}, {"CreatedAt", "2024-03-05"}}})}};
  };
  ASSERT_THAT(client_->SendSBProtocol(token_, protocol(uploaded)), IsOk());
  auto good = client_->GetSBProtocolStatus(token_, 31);
  ASSERT_THAT(good, IsOk());
  EXPECT_EQ(good->SyncState, 1);
  EXPECT_EQ(good->Type, "ResultProtocol");
  EXPECT_EQ(good->LastError, "");

  // Sent under the same TolmOid of 31, so the status afterwards describes this later send and no
  // longer the accepted one.
  ASSERT_THAT(client_->SendSBProtocol(token_, protocol("file-999")), IsOk());
  auto bad = client_->GetSBProtocolStatus(token_, 31);
  ASSERT_THAT(bad, IsOk());
  // As with contracts, the send itself succeeds and the refusal shows in the state; here the
  // finding is read from the single text LastError instead of a list.
  EXPECT_EQ(bad->SyncState, 2);
  EXPECT_THAT(bad->LastError, HasSubstr("unknown file id file-999"));
}

}  // namespace
}  // namespace bridge_standin_test
