// The outside back end's clients against a loopback peer: the envelope each family sends,
// how replies are read (keys in any case, "Result" twice, "error", empty and failed answers),
// the positional parameters, and the mapping of documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/backend/envelope.h"
#include "lib/business_events/event.h"
#include "lib/crypto/url/url.h"
#include "lib/discovery/locator/local.h"
#include "lib/procedure/text.h"
#include "services/gpz/client/client.h"
#include "services/procedure/client.h"
#include "support/backend_peer.h"
#include "support/matchers.h"

namespace backend_client_test {
namespace {

using nlohmann::json;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// Clients and expected values both take their scrambler from here. The key is fixed, so the text a
// test computes with EncryptURLUint(3) equals the text a client puts on the wire for id 3.
lib::crypto::url::Scrambler Ids() { return *lib::crypto::url::Scrambler::New("backend-client-test-key"); }

// The three ids differ, so a parameter filled from the wrong field shows up: the tests look for 77
// as the user and 5 as the organisation. The subdivision name reappears as a label in the
// CreateByDemand test.
lib::auth::User TestUser() {
  lib::auth::User u;
  u.UserID = 77;
  u.OrganizationID = 5;
  u.SubdivisionID = 6;
  u.SubdivisionName = "Отдел закупок";
  u.UserFirstname = "Иван";
  u.UserLastname = "Петров";
  return u;
}

// For tests that start a peer of their own for each case; the fixture's Gpz() is bound to peer_
// instead. The transport takes over the host text, and an empty one means no host is configured.
services::gpz::client::Client PlanClient(const lib::discovery::Locator& locator, std::string host) {
  return services::gpz::client::Client(
      std::make_shared<const lib::backend::Transport>(locator, lib::backend::Family::kPlan, std::move(host)), Ids());
}

// Returned as a shared pointer because the procedure, lot and proposal clients are all built on
// such a backend, and one backend can serve several of them.
std::shared_ptr<const services::procedure::Backend> ProcedureBackend(const lib::discovery::Locator& locator,
                                                                     std::string host) {
  return std::make_shared<const services::procedure::Backend>(
      std::make_shared<const lib::backend::Transport>(locator, lib::backend::Family::kProcedure, std::move(host)),
      Ids());
}

// GoogleTest builds a new fixture for each test, so peer_ starts without requests or answers from
// another test. Tests that count requests case by case use a local BackendPeer, since peer_ keeps
// collecting for the whole test.
class BackendClientTest : public ::testing::Test {
 protected:
  // The defaults give a transport to peer_ with no configured host and the standard HTTP options;
  // the answer-limit test is the one that passes its own options.
  std::shared_ptr<const lib::backend::Transport> Transport(lib::backend::Family family, std::string host = {},
                                                           lib::backend::HttpOptions http = {}) {
    return std::make_shared<const lib::backend::Transport>(peer_.Locator(), family, std::move(host), http);
  }
  services::gpz::client::Client Gpz() {
    return services::gpz::client::Client(Transport(lib::backend::Family::kPlan), Ids());
  }
  std::shared_ptr<const services::procedure::Backend> Procedures() {
    return std::make_shared<const services::procedure::Backend>(Transport(lib::backend::Family::kProcedure), Ids());
  }
  // The one request the peer got, decoded.
  json Sent() {
    auto seen = peer_.Seen();
    // ASSERT_EQ cannot be used here: it returns without a value, and this function returns json.
    // The check below therefore guards back() against an empty list; the null json then makes the
    // caller's comparison fail instead of crashing.
    EXPECT_EQ(seen.size(), 1u);
    if (seen.empty()) return {};
    return json::parse(seen.back().body);
  }

  testsupport::BackendPeer peer_;
};

// The replies are thrown away, as what counts is the request the peer recorded. Each case runs
// against a new peer, so exactly one request is expected and its Host value can be worked out from
// that peer's own URL.
TEST_F(BackendClientTest, EnvelopeOfEachFamily) {
  struct Case {
    const char* name;
    // Empty means no host is configured; the Host header is then expected to be the peer's own
    // address and port.
    std::string host;
    std::function<void(const lib::discovery::Locator&, const std::string& host)> call;
    const char* method;
    const char* content_type;
    // Empty for the three procedure-family cases, where the Derived-From header has to read as
    // empty text.
    const char* derived_from;
  };
  const std::vector<Case> cases = {
      {"plan with host", "gpz.backend",
       [](const lib::discovery::Locator& l, const std::string& host) { (void)PlanClient(l, host).GetObject(12, 77); },
       "Gpz\\Front.getGPZItemForApproval", "application/json", "Bnx\\Service\\Rpc\\Json"},
      {"plan without host", "",
       [](const lib::discovery::Locator& l, const std::string& host) {
         (void)PlanClient(l, host).GetAllowedGpz(TestUser());
       },
       "Gpz\\Front.listGPZBySubbranch", "application/json", "Bnx\\Service\\Rpc\\Json"},
      {"procedure with host", "procedure.backend",
       [](const lib::discovery::Locator& l, const std::string& host) {
         (void)services::procedure::Client(ProcedureBackend(l, host)).GetObject(12, 77);
       },
       "Procedure\\Front.getProcedure", "application/x-www-form-urlencoded", ""},
      {"lot", "procedure.backend",
       [](const lib::discovery::Locator& l, const std::string& host) {
         (void)services::procedure::LotClient(ProcedureBackend(l, host)).GetObject(12, 77);
       },
       "Procedure\\Lots.getLotById", "application/x-www-form-urlencoded", ""},
      {"proposal", "",
       [](const lib::discovery::Locator& l, const std::string& host) {
         (void)services::procedure::ProposalClient(ProcedureBackend(l, host)).GetObject(12, 77);
       },
       "Procedure\\Proposals.getProposalById", "application/x-www-form-urlencoded", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::BackendPeer peer;
    c.call(peer.Locator(), c.host);
    auto seen = peer.Seen();
    ASSERT_EQ(seen.size(), 1u);
    const http::Request& r = seen.front();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/rpc");
    EXPECT_EQ(r.header.Get("Content-Type"), c.content_type);
    EXPECT_EQ(r.header.Get("Derived-From"), c.derived_from);
    EXPECT_EQ(r.header.Get("Host"), c.host.empty() ? peer.Url().substr(7, peer.Url().size() - 11) : c.host);
    const json body = json::parse(r.body);
    ASSERT_TRUE(body.is_object());
    std::vector<std::string> keys;
    // The parsed object holds its keys sorted, not as they were sent, so this loop can prove which
    // keys exist but nothing about their order.
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, ::testing::UnorderedElementsAre("v", "id", "m", "p"));
    // Order is checked on the raw text. These 13 characters end in the first letter of the second
    // key, and with the four keys above that can only be "id", so "v" and "id" lead the envelope.
    EXPECT_EQ(r.body.substr(0, 13), R"({"v":"2.0","i)");
    EXPECT_EQ(body["m"], c.method);
    // The type alone is checked; the value of the id is left open.
    EXPECT_TRUE(body["id"].is_string());
  }
}

TEST_F(BackendClientTest, AddressComesFromPhpBalancer) {
  const char* old = std::getenv("PHP_BALANCER");
  // Copied before setenv, because changing the variable may invalidate the text getenv pointed to.
  // Afterwards the old pointer is used just to tell whether the variable was set.
  const std::string kept = old ? old : "";
  ::setenv("PHP_BALANCER", peer_.Url().c_str(), 1);
  // The variable holds the peer's URL during this call alone. The client is built and used after
  // the environment is put back, so the test passes only if the address is read here and kept in
  // the locator.
  auto locator = lib::discovery::InitLocator();
  // Restored before the first assertion, so a failure cannot leave the peer's address to later
  // tests. A variable that was unset is removed again, not left behind as an empty one.
  if (old)
    ::setenv("PHP_BALANCER", kept.c_str(), 1);
  else
    ::unsetenv("PHP_BALANCER");
  services::gpz::client::Client client(
      std::make_shared<const lib::backend::Transport>(*locator, lib::backend::Family::kPlan, ""), Ids());
  EXPECT_THAT(client.UnblockObject(3, TestUser()), IsOk());
  EXPECT_EQ(Sent()["m"], "Gpz\\Front.unblockItem");

  // A known name with an empty address is reported as unavailable when the call is made; building
  // the transport and the client still works.
  auto empty = lib::discovery::locator::Locator::New();
  empty->Set("php-balancer", "");
  services::gpz::client::Client nowhere(
      std::make_shared<const lib::backend::Transport>(*empty, lib::backend::Family::kPlan, ""), Ids());
  EXPECT_THAT(nowhere.UnblockObject(3, TestUser()), IsErrorCode(base::Code::kUnavailable));
}

TEST_F(BackendClientTest, ProcedureRepliesAreReadInAnyCaseAndFailuresAreErrors) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<base::Code> code;  // none: the procedure reads with id 9
  };
  // The rows separate two kinds of failure. A well-formed answer without the procedure at the
  // doubled "Result" level, or without its id, is kNotFound; an unreadable answer or a failed
  // status is kUnavailable. An error wins over data beside it, and status 500 wins over a complete
  // body.
  const std::vector<Case> cases = {
      {"exact keys", 200, R"({"Result":{"Result":{"Procedure":{"procedure_id":9,"Rights":["view"]}}}})", {}},
      {"mixed case", 200, R"({"result":{"RESULT":{"procedure":{"Procedure_ID":9,"rights":["view"]}}}})", {}},
      {"one level only", 200, R"({"Result":{"Procedure":{"procedure_id":9}}})", base::Code::kNotFound},
      {"no procedure id", 200, R"({"Result":{"Result":{"Procedure":{"Rights":["view"]}}}})", base::Code::kNotFound},
      {"error not found", 200, R"({"error":{"code":404,"message":"NOT_FOUND"}})", base::Code::kNotFound},
      {"error beside data", 200,
       R"({"Result":{"Result":{"Procedure":{"procedure_id":9}}},"error":{"code":500,"message":"boom"}})",
       base::Code::kUnavailable},
      {"empty body", 200, "", base::Code::kUnavailable},
      {"not json", 200, "<html>", base::Code::kUnavailable},
      {"status 500", 500, R"({"Result":{"Result":{"Procedure":{"procedure_id":9}}}})", base::Code::kUnavailable},
  };
  services::procedure::Client client(Procedures());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures a copy of the case, so the handler kept by the peer owns its text and does not
    // depend on the local table, which is destroyed before the fixture's peer.
    peer_.Answer([c](http::Response& w, const http::Request&) {
      w.WriteHeader(c.status);
      w.Write(c.body);
    });
    auto got = client.GetObject(9, 77);
    if (c.code) {
      EXPECT_THAT(got, IsErrorCode(*c.code));
    } else {
      // Must be fatal, since the lines below dereference the result. It ends the whole test, so
      // the remaining cases do not run after such a failure.
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->ProcId, 9u);
      EXPECT_THAT(got->Rights, ::testing::ElementsAre("view"));
    }
  }
}

// Differs from the procedure test above in one rule: a creation answer without an id is
// kUnavailable, not kNotFound, because here the id is the whole result.
TEST_F(BackendClientTest, PlanRepliesFailOnErrorStatusAndMissingId) {
  services::gpz::client::Client client = Gpz();
  lib::demands::DemandItem demand;
  services::subdivisions::response::Info organizer{.OrganizationID = 5, .SubdivisionID = 6};
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<base::Code> code;
  };
  // The code inside "error" picks the result: 403 becomes kForbidden and 500 becomes kUnavailable,
  // even where an insertId stands beside it. Both the outer key and the id key may come in another
  // case, as "R" and "InsertID" show.
  const std::vector<Case> cases = {
      {"id", 200, R"({"r":{"insertId":41}})", {}},
      {"id in other case", 200, R"({"R":{"InsertID":41}})", {}},
      {"no id", 200, R"({"r":{}})", base::Code::kUnavailable},
      {"no r", 200, R"({"x":1})", base::Code::kUnavailable},
      {"error", 200, R"({"r":{"insertId":41},"error":{"code":500,"message":"db down"}})", base::Code::kUnavailable},
      {"forbidden", 200, R"({"error":{"code":403,"message":"no"}})", base::Code::kForbidden},
      {"status 502", 502, R"({"r":{"insertId":41}})", base::Code::kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Answer([c](http::Response& w, const http::Request&) {
      w.WriteHeader(c.status);
      w.Write(c.body);
    });
    auto id = client.CreateByDemand(TestUser(), 3, 8, organizer, demand);
    if (c.code) {
      EXPECT_THAT(id, IsErrorCode(*c.code));
    } else {
      ASSERT_THAT(id, IsOk());
      EXPECT_EQ(*id, 41u);
    }
  }
}

TEST_F(BackendClientTest, AnswerOverTheCapFails) {
  // The body is valid JSON with a complete item, so its size is what makes the call fail: the
  // filler alone is 4096 bytes against a limit of 1024. The timeouts are generous to keep them out
  // of the result.
  peer_.AnswerBody(R"({"r":{"Item":{"Pos_number":1,"Meta_info":{"x":")" + std::string(4096, 'a') + R"("}}}})");
  services::gpz::client::Client client(Transport(lib::backend::Family::kPlan, "",
                                                 {.connect_timeout = std::chrono::milliseconds(5000),
                                                  .timeout = std::chrono::milliseconds(30000),
                                                  .answer_limit = 1024}),
                                       Ids());
  EXPECT_THAT(client.GetObject(1, 77), IsErrorCode(base::Code::kUnavailable));
}

TEST_F(BackendClientTest, PositionalParameters) {
  // Numeric ids are expected scrambled and text ids such as "L7" unchanged, so the expected arrays
  // need a scrambler with the clients' key.
  const auto ids = Ids();
  struct Case {
    const char* name;
    std::function<void(const services::procedure::Client&, const services::procedure::ProposalClient&)> call;
    const char* method;
    // Compared as a whole, so position, type and explicit nulls all count. Most rows use
    // json::array to force an array: nlohmann turns a braced list of string-led pairs into an
    // object, which is what the user part of updateProposal and the getAllStates row rely on.
    json p;
  };
  // The argument order of a method is not the order on the wire: GetLot("L7", "P3", 77) sends
  // ["P3","L7",77]. The lookups by a lone lot or proposal id put 0 where the procedure would
  // stand, and the list of a procedure's proposals sends null in second place.
  const std::vector<Case> cases = {
      {"getLot: procedure first", [&](const auto& procedures, const auto&) { (void)procedures.GetLot("L7", "P3", 77); },
       "Procedure\\Lots.getLot", json::array({"P3", "L7", 77})},
      {"getLotProposals: procedure first",
       [&](const auto& procedures, const auto&) { (void)procedures.GetLotProposals("L7", "P3", 77); },
       "Procedure\\Proposals.getLotProposals", json::array({"P3", "L7", 77})},
      {"getLotById leads with 0", [&](const auto& procedures, const auto&) { (void)procedures.GetLotByID("L7", 77); },
       "Procedure\\Lots.getLotById", json::array({0, "L7", 77})},
      {"getProcedureProposals sends null second",
       [&](const auto& procedures, const auto&) { (void)procedures.GetProcedureProposals(3, 77); },
       "Procedure\\Proposals.getProcedureProposals", json::array({ids.EncryptURLUint(3), nullptr, 77})},
      {"getProcedureLots", [&](const auto& procedures, const auto&) { (void)procedures.GetLotList(3, 77); },
       "Procedure\\Lots.getProcedureLots", json::array({ids.EncryptURLUint(3), 77})},
      {"getProposal", [&](const auto& procedures, const auto&) { (void)procedures.GetProcedureProposal(3, 4, 77); },
       "Procedure\\Proposals.getProposal", json::array({ids.EncryptURLUint(3), ids.EncryptURLUint(4), 77})},
      {"updateProposal",
       [&](const auto& procedures, const auto&) { (void)procedures.DeclineProposal(3, 4, TestUser()); },
       "Procedure\\Proposals.updateProposal",
       json::array({{{"i", 77}, {"o", 5}}, ids.EncryptURLUint(3), ids.EncryptURLUint(4), "proposalDecline"})},
      {"getListConditions", [&](const auto& procedures, const auto&) { (void)procedures.ListWfConditions(); },
       "Procedure\\Front.getListConditions", json::array({0})},
      {"getProposalById leads with 0",
       [&](const auto&, const auto& proposals) { (void)proposals.GetProcedureProposal("Q4", 77); },
       "Procedure\\Proposals.getProposalById", json::array({0, "Q4", 77})},
      {"getAllStates", [&](const auto& procedures, const auto&) { (void)procedures.GetAllStates(); },
       "Procedure\\Front.getAllStates", json{{"id", ""}, {"c", ""}, {"u", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::BackendPeer peer;
    // Both clients share this backend and peer, so whichever one a row calls, its request lands in
    // the same list.
    auto backend = ProcedureBackend(peer.Locator(), "");
    c.call(services::procedure::Client(backend), services::procedure::ProposalClient(backend));
    auto seen = peer.Seen();
    ASSERT_EQ(seen.size(), 1u);
    const json body = json::parse(seen.front().body);
    EXPECT_EQ(body["m"], c.method);
    EXPECT_EQ(body["p"], c.p);
  }
}

TEST_F(BackendClientTest, PlanPositionMapping) {
  peer_.AnswerBody(R"({"r":{"Item":{
    "Rights":["gpz_view","gpz_edit"],"Pos_number":14,
    "LinksSlice":[{"Type":"link","Href":"/x/","Action":"go","Value":"Go","Rights":null}],
    "proc_meta":{"Procedure_number":"П-1","Procedure_id":31},
    "Meta_info":{"gpz_number":1000000,"state":"state_planned",
                 "form_values":{"tender_object":{"v":"Бумага","l":"Бумага"}}},
    "last_approval_id":9,"current_approval_state":"approved","template_id":4,"gpz_id":2}}})");
  // The answer carries no id for the position itself, so the 12 expected in Gpz_item_id comes from
  // this argument. The other values are gathered from several levels: the item, "proc_meta" and
  // "Meta_info".
  auto e = Gpz().GetObject(12, 77);
  ASSERT_THAT(e, IsOk());
  EXPECT_THAT(e->Rights, ::testing::ElementsAre("gpz_view", "gpz_edit"));
  // A JSON number on the wire, text in the entity: 14 becomes "14".
  EXPECT_EQ(e->Entity_number, "14");
  EXPECT_EQ(e->Gpz_item_id, 12u);
  EXPECT_EQ(e->ProcId, 31u);
  EXPECT_EQ(e->ProcNumber, "П-1");
  // The number 1000000 turns into text in exponent form, following the rule tested in
  // BackendDisplayText at the end.
  EXPECT_EQ(e->GpzNumber, "1e+06");
  EXPECT_EQ(e->GpzID, 2u);
  EXPECT_EQ(e->StateAlias, "state_planned");
  EXPECT_EQ(e->ApprovalId, 9u);
  EXPECT_EQ(e->ApprovalState, "approved");
  EXPECT_EQ(e->TemplateId, 4u);
  // Fatal, so that index 0 below is never read from an empty list. The link's null "Rights" does
  // not stop it from being read.
  ASSERT_EQ(e->LinksSlice.size(), 1u);
  EXPECT_EQ(e->LinksSlice[0].Href, "/x/");
  EXPECT_EQ(e->Meta_info.ValueOf("tender_object"), "Бумага");
  // The answer names no lot, and the field stays zero.
  EXPECT_EQ(e->LotId, 0u);

  // Replaces the first answer. A reply that has "r" but no "Item" counts as not found, not as a
  // failure of the back end.
  peer_.AnswerBody(R"({"r":{}})");
  EXPECT_THAT(Gpz().GetObject(12, 77), IsError("NOT_FOUND"));
}

TEST_F(BackendClientTest, GetObjectSkipsRightsOnlyForOneTrueFlag) {
  // Flags: none, one false, one true, two true.
  struct Case {
    int flags;
    // The "n" parameter expected on the wire.
    bool n;
  };
  // Two flags give false even when both are true, so the client looks at the number of flags as
  // well as the value: {true} sends n = true, {true, true} sends n = false.
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, false}}) {
    testsupport::BackendPeer peer;
    services::gpz::client::Client client = PlanClient(peer.Locator(), "");
    switch (c.flags) {
      case 0:
        (void)client.GetObject(12, 77);
        break;
      case 1:
        (void)client.GetObject(12, 77, {false});
        break;
      case 2:
        (void)client.GetObject(12, 77, {true});
        break;
      default:
        (void)client.GetObject(12, 77, {true, true});
    }
    auto seen = peer.Seen();
    ASSERT_EQ(seen.size(), 1u);
    const json p = json::parse(seen.front().body)["p"];
    // The organisation is 0 because GetObject is given none. The extra parentheses keep the macro
    // from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(p, (json{{"id", Ids().EncryptURLUint(12)}, {"user_id", 77}, {"organization_id", 0}, {"n", c.n}}));
  }
}

TEST_F(BackendClientTest, CreateByDemandSendsTheInternalCustomerOrTheUsersUnit) {
  services::subdivisions::response::Info organizer{.OrganizationID = 5, .SubdivisionID = 6, .Name = "Орг"};
  lib::demands::DemandItem with;
  with.MetaInfo.FormValues["tender_object"] = {.Value = "Бумага", .Label = "Бумага"};
  with.MetaInfo.FormValues[std::string(services::gpz::client::kInternalCustomerAlias)] = {
      .Value = "21", .Label = "Склад", .Info = json{{"x", 1}}};
  // Has no form values at all, which drives three expectations below: the fallback subdivision, a
  // null tender_object and no "values" key.
  lib::demands::DemandItem without;
  struct Case {
    const char* name;
    const lib::demands::DemandItem* demand;
    json subdivision;
    json tender_object;
  };
  // With the internal customer filled in, its value, label and info go out as "v", "l" and "i",
  // the value staying the string "21". Without it, the label is the user's SubdivisionName, not
  // the organizer's "Орг", and there is no "i".
  const std::vector<Case> cases = {
      {"with", &with, json{{"v", "21"}, {"l", "Склад"}, {"i", {{"x", 1}}}}, "Бумага"},
      {"without", &without, json{{"v", 5}, {"l", "Отдел закупок"}}, nullptr},
  };
  peer_.AnswerBody(R"({"r":{"insertId":3}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::BackendPeer peer;
    peer.AnswerBody(R"({"r":{"insertId":3}})");
    services::gpz::client::Client client = PlanClient(peer.Locator(), "");
    ASSERT_THAT(client.CreateByDemand(TestUser(), 4, 8, organizer, *c.demand), IsOk());
    auto seen = peer.Seen();
    ASSERT_EQ(seen.size(), 1u);
    const json p = json::parse(seen.front().body)["p"];
    EXPECT_EQ(p["data"]["subdivision_id"], c.subdivision);
    // The key is sent in both cases; a demand without the field gives {"value": null}.
    EXPECT_EQ(p["data"]["tender_object"], (json{{"value", c.tender_object}}));
    EXPECT_EQ(p["data"]["gpz_id"], 8);
    EXPECT_EQ(p["data"]["template_id"], 4);
    EXPECT_EQ(p["data"]["organization_id"], 5);
    EXPECT_EQ(p["user"]["user_id"], 77);
    EXPECT_TRUE(p["user"]["shard_id"].is_null());
    // Asks contains() because p is const, and operator[] on a const json requires the key to
    // exist. The key is present exactly when the demand has form values.
    EXPECT_EQ(p.contains("values"), !c.demand->MetaInfo.FormValues.empty());
  }
}

TEST_F(BackendClientTest, TwoPlansWithOneLabelKeepTheLaterId) {
  peer_.AnswerBody(R"({"r":{"Gpz":[1],"Fl":[{"id":4,"year":2026,"number":"ПЗ"},{"id":9,"year":2026,"number":"ПЗ"},)"
                   R"({"id":5,"year":2025,"number":"ПЗ"}]}})");
  auto plans = Gpz().GetAllowedGpz(TestUser());
  ASSERT_THAT(plans, IsOk());
  // Labels are built as "number (year)" and serve as map keys. Ids 4 and 9 both give "ПЗ (2026)",
  // so the one later in the list replaces the earlier; id 5 has another year and keeps its own
  // entry.
  EXPECT_EQ(plans->Context(), (std::map<std::string, std::uint64_t>{{"ПЗ (2026)", 9}, {"ПЗ (2025)", 5}}));
  EXPECT_EQ(json::parse(peer_.Seen().back().body)["p"], (json{{"visible_orgs", {5}}}));
}

// Covers a wrong type, an empty std::any, a string, and an event of the right type that lacks its
// user. Each has to be refused before anything is sent.
TEST_F(BackendClientTest, MovesRefuseWhatIsNotAnEventUnsent) {
  auto backend = Procedures();
  EXPECT_THAT(Gpz().MoveObjectState(std::any(42), 1), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(services::procedure::Client(backend).MoveObjectState(std::any(), 1), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(services::procedure::LotClient(backend).MoveObjectState(std::any(std::string("e")), 1),
              IsErrorCode(base::Code::kInvalid));
  lib::business_events::Event no_user{.Object = "procedure_lot", .ObjectId = 1, .BusinessEvent = "x"};
  EXPECT_THAT(services::procedure::LotClient(backend).MoveObjectState(std::any(no_user), 1),
              IsErrorCode(base::Code::kInvalid));
  // The plan, procedure and lot clients above all talk to peer_, so one check at the end covers
  // the four calls.
  EXPECT_TRUE(peer_.Seen().empty());
}

TEST(BackendDisplayText, NumbersAsTheClientsShowThem) {
  struct Case {
    json v;
    const char* text;
  };
  // Numbers switch to exponent form at a million: 999999 stays plain and 1000000 becomes "1e+06".
  // Digits are not rounded to six, as 1234567 gives "1.234567e+06". Strings come without quotes
  // and null becomes empty text.
  for (const Case& c : {Case{"12/А", "12/А"}, Case{1000000, "1e+06"}, Case{999999, "999999"}, Case{12.5, "12.5"},
                        Case{1234567, "1.234567e+06"}, Case{nullptr, ""}, Case{true, "true"}}) {
    // The message prints the JSON value, since the cases have no names to tell them apart.
    EXPECT_EQ(lib::procedure::GeneralText(c.v), c.text) << c.v.dump();
  }
}

}  // namespace
}  // namespace backend_client_test
