// The references service over loopback on the real link tables: which asking document a
// request names, the lists and numbers of the linked documents with their page addresses,
// and that a document of another organisation is not answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/crypto/url/url.h"
#include "services/references/client.h"
#include "services/references/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"

namespace references_test {
namespace {

namespace rf = services::references;
using testsupport::IsErrorCode;
using testsupport::IsOk;

constexpr std::uint64_t kOrg = 4400;
constexpr std::uint64_t kOtherOrg = 4401;

// The user id is derived from the organisation, 4410 for kOrg and 4411 for kOtherOrg, so the two
// persons differ in both ids.
lib::auth::User Person(std::uint64_t org) {
  lib::auth::User u;
  u.UserID = org + 10;
  u.OrganizationID = org;
  return u;
}

// Numbers of a list, in order.
std::vector<std::string> Numbers(const std::vector<rf::request::Entity>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.Number);
  return out;
}

class ReferencesTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A fatal failure or a skip in the base SetUp returns only from that function, so it has to be
    // asked for here before anything uses the pool.
    if (HasFatalFailure() || IsSkipped()) return;
    ids_ = *lib::crypto::url::Scrambler::New("references-test-key");
    rf::Handles h{.pool = Pool(), .ids = *ids_};
    // h is captured by value because the listener goes on using it after SetUp has returned.
    ASSERT_TRUE(services_.Serve("references", [h](lib::rpc::Listener& l) { rf::InitServer(h, l, {}); }));
    client_ = std::make_unique<rf::Client>(services_.Rpc("references"));

    // One plan position "12/7" made from demand "Д-1", put into procedure "П-1" and its lot; a
    // second demand of the position; a procedure of another organisation.
    position_ =
        Id("INSERT INTO gpz.gpz_items (gpz_id, organization_id, pos_number, meta_info)"
           " VALUES (1, $1, 0, '{\"gpz_number\": \"12\", \"gpz_pos_number\": 7}') RETURNING id",
           db::Args(kOrg));
    demand_ = Id("INSERT INTO demand.items (organization_id, meta_info) VALUES ($1, '{\"n\": \"Д-1\"}') RETURNING id",
                 db::Args(kOrg));
    second_ = Id("INSERT INTO demand.items (organization_id, meta_info) VALUES ($1, '{\"n\": \"Д-2\"}') RETURNING id",
                 db::Args(kOrg));
    procedure_ = Id("INSERT INTO procedure_1.procedures (organization_id, number) VALUES ($1, 'П-1') RETURNING id",
                    db::Args(kOrg));
    // The lot is stored with its procedure and no organisation, so whose it is has to be learnt
    // through the procedure.
    lot_ = Id("INSERT INTO procedure_1.lots (procedure_id) VALUES ($1) RETURNING id", db::Args(procedure_));
    foreign_ = Id("INSERT INTO procedure_1.procedures (organization_id, number) VALUES ($1, 'Ч-1') RETURNING id",
                  db::Args(kOtherOrg));
    // Links run from left to right: demand to position here, position to procedure and position to
    // lot below. No row ties a demand to a procedure directly, and a demand's answer accordingly
    // names the position and no procedure.
    Sql("INSERT INTO refs.\"demand_item/gpz_item\" (left_id, right_id) VALUES ($1, $3), ($2, $3)",
        db::Args(demand_, second_, position_));
    Sql("INSERT INTO refs.\"gpz_item/procedure\" (left_id, right_id) VALUES ($1, $2)", db::Args(position_, procedure_));
    Sql("INSERT INTO refs.\"gpz_item/procedure_lot\" (left_id, right_id) VALUES ($1, $2)", db::Args(position_, lot_));
  }
  void TearDown() override {
    client_.reset();
    services_.Stop();
  }

  static std::uint64_t Id(const std::string& sql, const db::Params& params) { return std::stoull(Value(sql, params)); }

  // Bypasses the Client and sends the request record as it stands, so a test can put several ids,
  // or none, into one request.
  base::Result<rf::request::GetRefsResponse> Get(rf::request::GetRefsRequest p) const {
    return lib::rpc::client::Stub<rf::api::Api>(services_.Rpc("references")).Call<rf::api::Get>(p);
  }

  // Optional because the scrambler is made in SetUp. The service gets the same one, so the tests
  // can compute the page addresses they expect.
  std::optional<lib::crypto::url::Scrambler> ids_;
  testsupport::Loopback services_;
  std::unique_ptr<rf::Client> client_;
  std::uint64_t position_ = 0, demand_ = 0, second_ = 0, procedure_ = 0, lot_ = 0, foreign_ = 0;
};

// Two cases show the order by their outcome. The tests store no contract 999, and a missing
// contract is answered as not found, so a good answer means the procedure was taken. With a
// position and a demand both given, the lists are the position's, П-1 and both demands, where the
// demand alone would give 12/7.
TEST_F(ReferencesTest, TheFirstIdInTheFixedOrderNamesTheAskingDocument) {
  const auto user = Person(kOrg);
  struct Case {
    const char* name;
    rf::request::GetRefsRequest request;
    std::vector<std::string> positions, procedures, demands;
  };
  // Each asking document lists the others, never itself; a lot is put into no list.
  const Case cases[] = {
      {"procedure before contract", {.ProcedureId = procedure_, .ContractId = 999, .User = user}, {"12/7"}, {}, {}},
      {"procedure_lot_id is a procedure", {.ProcId2 = procedure_, .User = user}, {"12/7"}, {}, {}},
      {"procedure_lot_id before lot_id", {.LotId = lot_, .ProcId2 = procedure_, .User = user}, {"12/7"}, {}, {}},
      {"a lot alone", {.LotId = lot_, .User = user}, {"12/7"}, {}, {}},
      {"position before demand",
       {.GpzItemId = position_, .DemandId = demand_, .User = user},
       {},
       {"П-1"},
       {"Д-1", "Д-2"}},
      {"a demand alone", {.DemandId = demand_, .User = user}, {"12/7"}, {}, {}},
  };
  for (const auto& c : cases) {
    auto got = Get(c.request);
    ASSERT_THAT(got, IsOk()) << c.name;
    EXPECT_EQ(Numbers(got->GpzItems), c.positions) << c.name;
    EXPECT_EQ(Numbers(got->Procedures), c.procedures) << c.name;
    EXPECT_EQ(Numbers(got->Demands), c.demands) << c.name;
    EXPECT_TRUE(got->Contracts.empty()) << c.name;
  }
}

TEST_F(ReferencesTest, EntriesCarryTheirIdAndPageWithoutClosingSlash) {
  auto got = client_->GetDemandRefs(Person(kOrg), demand_);
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->GpzItems.size(), 1u);
  EXPECT_EQ(got->GpzItems[0].ID, position_);
  EXPECT_EQ(got->GpzItems[0].Number, "12/7");
  EXPECT_EQ(got->GpzItems[0].Url, "/gpz/edit_item/" + ids_->EncryptURLUint(position_));

  auto back = client_->GetGpzRefs(Person(kOrg), position_);
  ASSERT_THAT(back, IsOk());
  ASSERT_EQ(back->Procedures.size(), 1u);
  EXPECT_EQ(back->Procedures[0].Url, "/procedure/view/" + ids_->EncryptURLUint(procedure_));
  ASSERT_EQ(back->Demands.size(), 2u);
  // Index 1 is the second demand, so the list is expected in the order in which the demands were
  // stored.
  EXPECT_EQ(back->Demands[1].Url, "/demand_item/view/" + ids_->EncryptURLUint(second_));
}

TEST_F(ReferencesTest, AContractListsItsProcedureAndThePositionsOfIt) {
  // A contract's number sits deep in meta_info, under form_values.contract_number.v, unlike a
  // demand's, which is the plain key n.
  const auto contract =
      Id("INSERT INTO contracts.contracts (organization_id, meta_info)"
         " VALUES ($1, '{\"form_values\": {\"contract_number\": {\"v\": \"К-1\"}}}') RETURNING contracts_id",
         db::Args(kOrg));
  // The contract is tied to the procedure alone. Its answer still holds 12/7, since the position
  // is reached in two steps, from contract to procedure and from procedure to position.
  Sql("INSERT INTO refs.\"procedure/contract\" (left_id, right_id) VALUES ($1, $2)", db::Args(procedure_, contract));
  auto got = client_->GetContractRefs(Person(kOrg), contract);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(Numbers(got->Procedures), std::vector<std::string>{"П-1"});
  EXPECT_EQ(Numbers(got->GpzItems), std::vector<std::string>{"12/7"});
  auto back = client_->GetProcedureRefs(Person(kOrg), procedure_);
  ASSERT_THAT(back, IsOk());
  ASSERT_EQ(back->Contracts.size(), 1u);
  EXPECT_EQ(back->Contracts[0].Number, "К-1");
  EXPECT_EQ(back->Contracts[0].Url, "/contract/view/" + ids_->EncryptURLUint(contract));
  EXPECT_THAT(client_->GetContractRefs(Person(kOtherOrg), contract), IsErrorCode(base::Code::kNotFound));
  // Deletion is a mark on the row: the contract and its link stay in the tables, yet the service
  // answers as if the contract did not exist.
  Sql("UPDATE contracts.contracts SET is_deleted = true WHERE contracts_id = $1", db::Args(contract));
  EXPECT_THAT(client_->GetContractRefs(Person(kOrg), contract), IsErrorCode(base::Code::kNotFound));
}

TEST_F(ReferencesTest, OnlyTheUsersOrganisationsDocumentsAreAnswered) {
  const auto stranger = Person(kOtherOrg);
  // The refusal is kNotFound and not kForbidden, the same as for an id that does not exist, so the
  // reply does not tell a stranger that the document is there.
  EXPECT_THAT(client_->GetDemandRefs(stranger, demand_), IsErrorCode(base::Code::kNotFound));
  EXPECT_THAT(client_->GetGpzRefs(stranger, position_), IsErrorCode(base::Code::kNotFound));
  EXPECT_THAT(client_->GetLotRefs(stranger, lot_), IsErrorCode(base::Code::kNotFound));
  EXPECT_THAT(client_->GetProcedureRefs(stranger, procedure_), IsErrorCode(base::Code::kNotFound));
  // The stranger's own procedure is answered for him, and a user without an organisation gets nothing.
  EXPECT_THAT(client_->GetProcedureRefs(stranger, foreign_), IsOk());
  EXPECT_THAT(client_->GetProcedureRefs(lib::auth::User{.UserID = 5}, procedure_), IsErrorCode(base::Code::kNotFound));
  // A contract that does not exist is not found.
  EXPECT_THAT(client_->GetContractRefs(Person(kOrg), 1), IsErrorCode(base::Code::kNotFound));
  // A document that does not exist reads as one of another organisation.
  EXPECT_THAT(client_->GetDemandRefs(Person(kOrg), demand_ + 1000), IsErrorCode(base::Code::kNotFound));
}

TEST_F(ReferencesTest, ARequestNamingNoDocumentIsRefused) {
  EXPECT_THAT(Get({.User = Person(kOrg)}), IsErrorCode(base::Code::kInvalid));
  nlohmann::json answer;
  // An id of 0 counts as no id: the answer is kInvalid, where a contract id that is given but
  // unknown gets kNotFound.
  EXPECT_THAT(testsupport::CallJson(*services_.Rpc("references"), "Refs.Get", {{"contract_id", 0}}, &answer),
              IsErrorCode(base::Code::kInvalid));
}

// The status summary of the asking document, by its kind.
TEST_F(ReferencesTest, ProcedureSummaryLabelsItsStatusesAndApproval) {
  const auto declined =
      Id("INSERT INTO approval.approvals (object, object_id, finished) VALUES ('procedure', $1, 3) RETURNING id",
         db::Args(procedure_));
  // current_approval_state is not set here, so the label has to come from the last approval, whose
  // finished is 3. The ETP status gets no date either, which the check for an empty Date below
  // relies on.
  Sql("UPDATE procedure_1.procedures SET last_approval_id = $2, eis_integration_status = 4,"
      " eis_integration_dt = '2019-03-05 14:07:00', etp_integration_status = 7, etp_procedure_state = 200,"
      " eis_url = 'https://eis/1', etp_url = 'https://etp/1' WHERE id = $1",
      db::Args(procedure_, declined));
  auto got = client_->GetProcedureRefs(Person(kOrg), procedure_);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->ApprovalState, "Отклонено");
  EXPECT_EQ(got->IntegrationStatus.Date, "05.03.2019 14:07:00");
  EXPECT_EQ(got->IntegrationStatus.State, "");  // 4 has no label
  EXPECT_EQ(got->IntegrationStatus.StateId, 4u);
  EXPECT_EQ(got->ETPIntegrationStatus.State, "Изменения переданы на площадку Сбербанк-АСТ и удалены пользователем");
  EXPECT_EQ(got->ETPIntegrationStatus.Date, "");  // never sent: no date, and no failure
  EXPECT_EQ(got->ProtocolIntegrationStatus.StateId, 0u);
  EXPECT_EQ(got->ETPState, "Процедура завершена (состоялась)");
  EXPECT_EQ(got->EISUrl, "https://eis/1");
  EXPECT_EQ(got->ETPUrl, "https://etp/1");
  // Only a finish of 3 reads as declined, and a stored state always wins.
  struct Case {
    int finished;
    std::string stored, label;
  };
  for (const auto& c : {Case{5, "", "Требует согласования"}, Case{1, "", "Требует согласования"},
                        Case{3, "approving", "На согласовании"}, Case{3, "approved", "Согласовано"}}) {
    // Both values are written before each read, so no case leans on the one before it. A finish of
    // 3 with approving stored gives На согласовании, although the same finish without a stored
    // state gave Отклонено above.
    Sql("UPDATE approval.approvals SET finished = $2 WHERE id = $1", db::Args(declined, c.finished));
    Sql("UPDATE procedure_1.procedures SET current_approval_state = $2 WHERE id = $1", db::Args(procedure_, c.stored));
    auto again = client_->GetProcedureRefs(Person(kOrg), procedure_);
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(again->ApprovalState, c.label) << c.finished << " " << c.stored;
  }
  // A lot has no summary at all.
  auto lot = client_->GetLotRefs(Person(kOrg), lot_);
  // The lot belongs to the procedure whose statuses were just set, 4 for EIS among them, and still
  // answers with an empty text and 0: nothing is taken over from the procedure.
  ASSERT_THAT(lot, IsOk());
  EXPECT_EQ(lot->ApprovalState, "");
  EXPECT_EQ(lot->IntegrationStatus.StateId, 0u);
}

TEST_F(ReferencesTest, ContractSummaryKeepsItsStoredStateAndReadsThe1CExport) {
  const auto contract =
      Id("INSERT INTO contracts.contracts (organization_id, eis_integration_status, eis_integration_dt)"
         " VALUES ($1, 5, '2020-01-02 03:04:05') RETURNING contracts_id",
         db::Args(kOrg));
  const auto declined =
      Id("INSERT INTO approval.approvals (object, object_id, finished) VALUES ('contract', $1, 3) RETURNING id",
         db::Args(contract));
  // The same finish of 3 that makes a procedure read Отклонено leaves a contract at Требует
  // согласования: the last approval does not turn a contract's label into declined.
  Sql("UPDATE contracts.contracts SET last_approval_id = $2 WHERE contracts_id = $1", db::Args(contract, declined));
  auto got = client_->GetContractRefs(Person(kOrg), contract);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->ApprovalState, "Требует согласования");
  EXPECT_EQ(got->IntegrationStatus.State, "Опубликовано на ЕИС");
  EXPECT_EQ(got->IntegrationStatus.Date, "02.01.2020 03:04:05");
  EXPECT_EQ(got->OnecIntegrationStatus.StateId, 0u);
  EXPECT_EQ(got->OnecIntegrationStatus.Date, "");
  // An export row without master_guid does not count as sent, however fresh its updated_at is: the
  // status stays 0 until the guid is filled in.
  Sql("INSERT INTO contracts.export (contract_id, master_guid, updated_at) VALUES ($1, NULL, now())",
      db::Args(contract));
  auto half = client_->GetContractRefs(Person(kOrg), contract);
  ASSERT_THAT(half, IsOk());
  EXPECT_EQ(half->OnecIntegrationStatus.StateId, 0u);
  // With a guid present the status becomes 5, and its date is the row's updated_at, 2021-06-07
  // written as 07.06.2021 with the time kept.
  Sql("UPDATE contracts.export SET master_guid = 'g', updated_at = '2021-06-07 08:09:10' WHERE contract_id = $1",
      db::Args(contract));
  auto sent = client_->GetContractRefs(Person(kOrg), contract);
  ASSERT_THAT(sent, IsOk());
  EXPECT_EQ(sent->OnecIntegrationStatus.State, "Отправлен в 1С");
  EXPECT_EQ(sent->OnecIntegrationStatus.StateId, 5u);
  EXPECT_EQ(sent->OnecIntegrationStatus.Date, "07.06.2021 08:09:10");
}

TEST_F(ReferencesTest, APositionUnderConsolidationSaysSo) {
  auto idle = client_->GetGpzRefs(Person(kOrg), position_);
  ASSERT_THAT(idle, IsOk());
  EXPECT_FALSE(idle->GpzIsConsolidating);
  EXPECT_EQ(idle->ApprovalState, "Требует согласования");
  Sql("SELECT consolidation.init($1, 1)", db::Args(position_));
  auto busy = client_->GetGpzRefs(Person(kOrg), position_);
  ASSERT_THAT(busy, IsOk());
  EXPECT_TRUE(busy->GpzIsConsolidating);
  // The session row stays and is merely switched off, so the flag has to follow the active column
  // and not the existence of a session.
  Sql("UPDATE consolidation.sessions SET active = false WHERE gpz_item_id = $1", db::Args(position_));
  auto stopped = client_->GetGpzRefs(Person(kOrg), position_);
  ASSERT_THAT(stopped, IsOk());
  EXPECT_FALSE(stopped->GpzIsConsolidating);
}

TEST_F(ReferencesTest, FulfilmentLinksOfAPaymentStageAreOneSet) {
  const auto contract =
      Id("INSERT INTO contracts.contracts (organization_id) VALUES ($1) RETURNING contracts_id", db::Args(kOrg));
  const auto doc = Id("INSERT INTO contracts.cl_docs (contracts_id) VALUES ($1) RETURNING id", db::Args(contract));
  const auto pay1 = Id("INSERT INTO contracts.payments (contracts_id) VALUES ($1) RETURNING id", db::Args(contract));
  const auto pay2 = Id("INSERT INTO contracts.payments (contracts_id) VALUES ($1) RETURNING id", db::Args(contract));
  const auto ship = Id("INSERT INTO contracts.shipments (contracts_id) VALUES ($1) RETURNING id", db::Args(contract));
  // The closing document is linked to the contract, to both payments and to the shipment. No row
  // links two stages to each other, so a stage finds the others through the document.
  Sql("INSERT INTO contracts.cl_docs_references (cl_docs_id, contracts_id) VALUES ($1, $2)", db::Args(doc, contract));
  Sql("INSERT INTO contracts.cl_docs_references_payments (cl_docs_id, payments_id) VALUES ($1, $2), ($1, $3)",
      db::Args(doc, pay1, pay2));
  Sql("INSERT INTO contracts.cl_docs_references_shipments (cl_docs_id, shipments_id) VALUES ($1, $2)",
      db::Args(doc, ship));
  using R = rf::request::Reference;
  const std::vector<R> all = {{contract, "contract"},
                              {doc, "contract_fulfilment"},
                              {pay1, "contract_payments"},
                              {pay2, "contract_payments"},
                              {ship, "contract_shipments"}};
  struct Case {
    std::string object;
    std::uint64_t id;
    lib::auth::User user;
    std::vector<R> expected;
  };
  // A stage's set holds its closing documents' other stages of the other kind, not of its own.
  const std::vector<R> of_pay1 = {
      {contract, "contract"}, {doc, "contract_fulfilment"}, {pay1, "contract_payments"}, {ship, "contract_shipments"}};
  // The last three cases, an unknown id, a kind that has no fulfilment links and a stranger, give
  // an empty list and no error, unlike Get, which answers kNotFound for an unknown or foreign
  // document.
  const Case cases[] = {
      {"contract_payments", pay1, Person(kOrg), of_pay1},
      {"contract_shipments", ship, Person(kOrg), all},
      {"contract", contract, Person(kOrg), all},
      {"contract_fulfilment", doc, Person(kOrg), all},
      {"contract_payments", pay2 + 1000, Person(kOrg), {}},
      {"gpz_item", pay1, Person(kOrg), {}},
      {"contract_payments", pay1, Person(kOtherOrg), {}},
  };
  for (const auto& c : cases) {
    auto got = client_->GetContractFulfilmentRefs(c.user, c.object, c.id);
    ASSERT_THAT(got, IsOk()) << c.object;
    // The order is free but the match is one to one, so a member reached by two ways and listed
    // twice would fail.
    EXPECT_THAT(*got, testing::UnorderedElementsAreArray(c.expected)) << c.object << " " << c.id;
  }
  nlohmann::json answer;
  // An empty object name is refused as invalid, whereas an unfitting one such as gpz_item above
  // gives an empty list.
  EXPECT_THAT(testsupport::CallJson(*services_.Rpc("references"), "Refs.GetFulfilmentRefs",
                                    {{"Object", ""}, {"ObjectId", pay1}}, &answer),
              IsErrorCode(base::Code::kInvalid));
}

TEST_F(ReferencesTest, TheBrowserEntryReadsTheAskingDocumentFirst) {
  std::vector<std::string> asked;
  const rf::Client::DocumentReader reader = [&](std::string_view kind, std::uint64_t id,
                                                const lib::auth::User& user) -> base::Result<> {
    // Noted before the refusal below, so asked also holds the documents that the reader turned
    // down.
    asked.push_back(std::string(kind) + ":" + std::to_string(id) + ":" + std::to_string(user.UserID));
    if (id == demand_) return base::Fail(base::Code::kForbidden, "FORBIDDEN");
    return {};
  };
  const auto user = Person(kOrg);
  struct Case {
    const char* name;
    std::string method, params;
    bool error;  // answered {"Error": ...}
  };
  // In the last case the params bring their own user, of organisation 4401. If he were believed,
  // the position of organisation 4400 would not be found, so an answer with П-1 shows that the
  // session's user is the one that counts.
  const Case cases[] = {
      {"a position", "Get", R"({"gpz_item_id": )" + std::to_string(position_) + "}", false},
      {"a demand the user may not read", "Get", R"({"demand_id": )" + std::to_string(demand_) + "}", true},
      {"no document", "Get", R"({"contract_id": 0})", true},
      {"not JSON", "Get", "{", true},
      {"the user is the session's", "Get",
       R"({"gpz_item_id": )" + std::to_string(position_) + R"(, "User": {"i": 1, "o": 4401}})", false},
  };
  for (const auto& c : cases) {
    // Request answers with JSON in every case: a refusal by the reader, a missing id and broken
    // params come back as an object with an Error key.
    auto answer = client_->Request(user, c.method, c.params, reader);
    EXPECT_EQ(answer.contains("Error"), c.error) << c.name << ": " << answer.dump();
    if (!c.error) {
      EXPECT_EQ(answer["procedures"][0]["number"], "П-1") << c.name;
    }
  }
  EXPECT_EQ(asked.front(), "gpz_item:" + std::to_string(position_) + ":" + std::to_string(user.UserID));
  // Request takes its own method names, such as Get. GetProcedureRefs is a method of Client but
  // not a name to ask for here, and it gives an empty object without an Error key.
  EXPECT_EQ(client_->Request(user, "GetProcedureRefs", "{}", reader), nlohmann::json::object());
}

}  // namespace
}  // namespace references_test
