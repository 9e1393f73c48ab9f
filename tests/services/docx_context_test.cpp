// The data functions DOCX templates call on "Getters": approvals of the container and of its
// document with the decisions derived from the containers of a contract and its procedure,
// the linked procedures and requests, document types of the user's organisation and the
// members of a document's work group.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "configurator_fixture.h"
#include "services/docx/context.h"
#include "support/matchers.h"

namespace docx_context_test {
namespace {

namespace dx = services::docx;
using components::procedure::documents::DocContainer;
using services::approval_object::Approval_history;
using services::approval_object::ApprovalFormValues;
using services::references::request::Entity;
using services::references::request::GetRefsResponse;

// Checks the template data functions by handing them a set of sources whose members are lambdas.
// The lambdas note their calls in a shared list and answer from the fixture's fields, so a case
// can check both the result and which neighbours were asked, in what order. A helper fills in a
// complete chain from contract to procedure, their approved containers and the two deciders, and
// cases then break one link of it. The last suite uses a real configurator client instead and
// seeds its own templates. The acting user below belongs to organisation 40, which the lookups of
// users must pass on.
lib::auth::User Acting() {
  lib::auth::User u;
  u.UserID = 3;
  u.OrganizationID = 40;
  return u;
}

// The meta is kept as raw text so that a case can pass JSON that cannot be read. Two form values
// are set: the first sits in the field that the owner's approval treats as the comment by default,
// and the second must come through untouched.
Approval_history Decision(std::string stage, std::string meta, std::string comment) {
  Approval_history h;
  h.Meta.StageName = std::move(stage);
  h.Meta_info = std::move(meta);
  ApprovalFormValues v;
  v.FieldName = "Iiy5tOLJdTqnz5tpsC5I";
  v.Value = std::move(comment);
  ApprovalFormValues other;
  other.FieldName = "other";
  other.Value = "as is";
  h.Meta.FormValues = {v, other};
  return h;
}

lib::auth::User Person(std::uint64_t id, std::string name) {
  lib::auth::User u;
  u.UserID = id;
  u.UserFirstname = std::move(name);
  return u;
}

// Neighbours answering from the fixture's fields; every call is counted by its name.
class Functions : public ::testing::Test {
 protected:
  Functions() {
    // Needed by the lot source below, which recognises a lot only by its encrypted id.
    s_.ids = *lib::crypto::url::Scrambler::New("docx-context-test");
    // The sources capture the fixture and read its fields when called, so a case may change an
    // answer at any time before the call.
    s_.approval = [this](std::string_view object, std::uint64_t id,
                         const lib::auth::User&) -> base::Result<dx::Archive> {
      asked_.push_back("approval " + std::string(object) + " " + std::to_string(id));
      // The call is noted before this refusal, so failed requests appear in the list as well.
      if (!approval_ok_) return base::Fail(base::Code::kUnavailable, "approvals down");
      return archive_;
    };
    s_.lot = [this](std::string_view lot, std::uint64_t) -> base::Result<lib::procedure::Lot> {
      asked_.push_back("lot " + std::string(lot));
      // Only the encrypted form of 810 is known. It leads to procedure 800; an id passed in plain
      // form or any other lot is not found.
      if (lot != s_.ids->EncryptURLUint(kLot)) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
      lib::procedure::Lot l;
      l.ProcId = kProcedure;
      return l;
    };
    s_.refs = [this](dx::RefsOf kind, std::uint64_t id, const lib::auth::User&) -> base::Result<GetRefsResponse> {
      static const std::map<dx::RefsOf, std::string> names = {{dx::RefsOf::kGpz, "gpz"},
                                                              {dx::RefsOf::kDemand, "demand"},
                                                              {dx::RefsOf::kContract, "contract"},
                                                              {dx::RefsOf::kProcedure, "procedure"}};
      asked_.push_back("refs " + names.at(kind) + " " + std::to_string(id));
      // The same links are returned whatever the kind and id, so a wrong kind shows only in the
      // list of calls.
      return refs_;
    };
    s_.document = [this](std::string_view entity, std::uint64_t id,
                         const lib::auth::User&) -> base::Result<lib::procedure::ApprovalEntity> {
      asked_.push_back("document " + std::string(entity) + " " + std::to_string(id));
      // One id that cannot be read, used to show that an unreadable linked document is dropped
      // without losing its neighbours.
      if (id == kMissing) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
      lib::procedure::ApprovalEntity e;
      // Builds the number from what was asked, for example "procedure-800", so the result tells
      // which document was read. The label is a list in order to check how it is printed.
      e.Entity_number = std::string(entity) + "-" + std::to_string(id);
      e.Meta_info["subject"] = {.Value = "paper", .Label = nlohmann::json::array({"a", "b"})};
      return e;
    };
    s_.newest_container = [this](std::uint64_t object, std::string_view kind, const lib::auth::User&,
                                 const std::vector<std::string>& types) -> base::Result<DocContainer> {
      // Only the first of the types is noted, so the list passed must not be empty.
      asked_.push_back("container " + std::string(kind) + " " + std::to_string(object) + " " + types.front());
      // The container is chosen by kind alone; the object's id can be checked only through the
      // noted call.
      auto it = containers_.find(std::string(kind));
      if (it == containers_.end()) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
      return it->second;
    };
    s_.stage_user = [this](std::uint64_t approval, const std::vector<std::string>& stages) {
      // Notes how many stages were passed, not which ones.
      asked_.push_back("stage user " + std::to_string(approval) + " " + std::to_string(stages.size()));
      return manager_;
    };
    s_.user = [this](std::uint64_t id) {
      asked_.push_back("user " + std::to_string(id));
      // Answers the same person for any id, so a case has to check the id in the list of calls.
      return specialist_;
    };
    s_.users =
        [this](std::uint64_t org,
               const std::vector<std::uint64_t>& ids) -> base::Result<std::vector<services::passport::types::User>> {
      std::string list;
      for (auto id : ids) list += " " + std::to_string(id);
      asked_.push_back("users " + std::to_string(org) + list);
      std::vector<services::passport::types::User> out;
      // Echoes each id with the organisation asked about, which lets a case see in the result
      // which organisation was passed.
      for (auto id : ids) out.push_back({.UserID = id, .OrganizationID = org});
      return out;
    };
  }

  // A contract with its procedure; both containers approved, the deciders known.
  void ApprovedChain() {
    // Assigns the fields instead of adding to them, so a repeated call undoes what a previous case
    // changed in the links' procedures, the containers, the deciders and the history. The noted
    // calls are not cleared.
    refs_.Procedures = {Entity{.Number = "П-1", .Url = {}, .ID = kProcedure}};
    DocContainer contract;
    contract.ApprovalState = "approved";
    // The two deciders are found by different routes: the contract's container names user 77
    // directly, while the procedure's container gives approval 501, whose stages are searched. The
    // dates are a day apart to show which container a decision takes its date from.
    contract.ApprovalUser = 77;
    contract.ApprovalDate = lib::sql::Date::Civil(2024, 3, 2);
    DocContainer procedure;
    procedure.ApprovalState = "approved";
    procedure.ApprovalID = 501;
    procedure.ApprovalDate = lib::sql::Date::Civil(2024, 3, 1);
    containers_ = {{"contract", contract}, {"procedure", procedure}};
    manager_ = Person(66, "Руководитель");
    specialist_ = Person(77, "Специалист");
    archive_.History = {Decision("Согласование юристом", R"({"user": {"i": 5, "f": "Юрист"}})", "ок")};
  }

  // Reduces an archive to its stage names in order, so comparisons cover both which decisions are
  // present and their sequence.
  static std::vector<std::string> Stages(const dx::Archive& a) {
    std::vector<std::string> out;
    for (const auto& h : a.History) out.push_back(h.Meta.StageName);
    return out;
  }

  // Lot 810 belongs to procedure 800, so a call that carries 800 after asking about the lot shows
  // that the lot was resolved.
  static constexpr std::uint64_t kContract = 900, kProcedure = 800, kLot = 810, kMissing = 404;

 public:  // the cases of a table change the neighbours' answers
  // Access matters for the table of changes: a test class derived from the fixture may not reach
  // protected members through a plain Functions reference, which is what the lambdas receive.
  dx::ContextSources s_;
  dx::Archive archive_;
  bool approval_ok_ = true;
  GetRefsResponse refs_;
  std::map<std::string, DocContainer> containers_;
  // Neither decider is found until the approved chain is set up.
  base::Result<lib::auth::User> manager_ = base::Fail(base::Code::kNotFound, "NOT_FOUND");
  base::Result<lib::auth::User> specialist_ = base::Fail(base::Code::kNotFound, "NOT_FOUND");
  std::vector<std::string> asked_;
};

TEST_F(Functions, LastApprovalTakesEachDecidersUserFromItsMeta) {
  // Three kinds of meta: a readable one, text that is not JSON, and valid JSON whose id has the
  // wrong type.
  archive_.History = {Decision("A", R"({"user": {"i": 5, "f": "Анна", "o": 40}})", "x"), Decision("B", "{not json", ""),
                      Decision("C", R"({"user": {"i": "five"}})", "")};
  const auto got = dx::LastApproval(s_, 31, Acting());
  EXPECT_THAT(asked_, testing::ElementsAre("approval doc_container 31"));
  ASSERT_EQ(got.History.size(), 3u);
  ASSERT_TRUE(got.History[0].Meta.User.has_value());
  EXPECT_EQ(got.History[0].Meta.User->UserID, 5u);
  EXPECT_EQ(got.History[0].Meta.User->UserFirstname, "Анна");
  // An unreadable meta leaves that decision's user empty and the others as read.
  for (std::size_t i : {1u, 2u}) {
    // The user is present with id 0, not absent.
    ASSERT_TRUE(got.History[i].Meta.User.has_value()) << i;
    EXPECT_EQ(got.History[i].Meta.User->UserID, 0u) << i;
  }
  // The container's own approval carries comments as decided.
  EXPECT_EQ(got.History[0].Meta.FormValues[0].Value, "x");

  // A failing approval source gives an empty archive, not an error.
  approval_ok_ = false;
  EXPECT_TRUE(dx::LastApproval(s_, 31, Acting()).History.empty());
}

TEST_F(Functions, LastOwnersApprovalOfALotIsItsProcedures) {
  archive_.History = {Decision("Этап", R"({"user": {"i": 5}})", "замечаний нет")};
  const auto got = dx::LastOwnersApproval(s_, "procedure_lot", kLot, Acting());
  // The order matters: the lot is read first, and the approval is then asked for with the
  // procedure's id 800 instead of the lot's 810.
  EXPECT_THAT(asked_, testing::ElementsAre("lot " + s_.ids->EncryptURLUint(kLot), "approval procedure 800"));
  ASSERT_EQ(got.History.size(), 1u);
  // The owner's approval puts a fixed word and a line break before the comment. The other field
  // shows that only the comment is changed.
  EXPECT_EQ(got.History[0].Meta.FormValues[0].Value, "Согласовано \nзамечаний нет");
  EXPECT_EQ(got.History[0].Meta.FormValues[1].Value, "as is");
  ASSERT_TRUE(got.History[0].Meta.User.has_value());
  EXPECT_EQ(got.History[0].Meta.User->UserID, 5u);

  // A lot that cannot be read answers an empty archive and asks for no approval.
  asked_.clear();
  // Lot 811 encrypts to a different text than 810, so the lot source answers not found.
  EXPECT_TRUE(dx::LastOwnersApproval(s_, "procedure_lot", kLot + 1, Acting()).History.empty());
  // The single call is the failed lookup of the lot itself.
  EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(Functions, LastOwnersApprovalDerivesTheContainersDecisions) {
  ApprovedChain();
  const auto got = dx::LastOwnersApproval(s_, "contract", kContract, Acting());
  // Derived decisions come first, the manager's before the specialist's, and the archive's own
  // follow.
  EXPECT_THAT(Stages(got), testing::ElementsAre("Согласование с Руководителем инициатора",
                                                "Согласование со Специалистом по закупкам", "Согласование юристом"));
  // The trailing number is the first of the types passed. Contains leaves the order of these calls
  // open, so reordering the lookups does not break the test.
  EXPECT_THAT(asked_, testing::Contains("container contract 900 15"));
  EXPECT_THAT(asked_, testing::Contains("container procedure 800 64"));
  // 501 is the approval id from the procedure's container, and 3 is the number of stages searched
  // by default.
  EXPECT_THAT(asked_, testing::Contains("stage user 501 3"));
  EXPECT_THAT(asked_, testing::Contains("user 77"));
  ASSERT_EQ(got.History.size(), 3u);
  const auto& manager = got.History[0];
  ASSERT_TRUE(manager.Meta.User.has_value());
  EXPECT_EQ(manager.Meta.User->UserID, 66u);
  // The manager's decision is dated by the procedure's container, 1 March; the specialist's
  // further down by the contract's, 2 March.
  EXPECT_EQ(manager.Date_decision, lib::sql::Date::Civil(2024, 3, 1));
  ASSERT_EQ(manager.Meta.FormValues.size(), 2u);
  EXPECT_EQ(manager.Meta.FormValues[0].FieldName, "NmwJWwhK8rx4qiy3mgqo");
  EXPECT_EQ(manager.Meta.FormValues[0].Label, "Низкий");
  EXPECT_EQ(manager.Meta.FormValues[1].FieldName, "Iiy5tOLJdTqnz5tpsC5I");
  // The comment of a derived decision stays empty: the word put before real comments is not added
  // here.
  EXPECT_EQ(manager.Meta.FormValues[1].Value, "");
  EXPECT_EQ(got.History[1].Meta.User->UserID, 77u);
  EXPECT_EQ(got.History[1].Date_decision, lib::sql::Date::Civil(2024, 3, 2));
  EXPECT_EQ(got.History[2].Meta.FormValues[0].Value, "Согласовано \nок");
}

// What keeps the derived decisions out, each against the approved chain.
TEST_F(Functions, LastOwnersApprovalDerivesNothing) {
  // The change is applied to a fresh approved chain, and stages lists what must remain, in order.
  struct Case {
    std::string name;
    std::function<void(Functions&)> change;
    std::vector<std::string> stages;
  };
  const std::string own = "Согласование юристом";
  const std::string manager = "Согласование с Руководителем инициатора";
  const std::string specialist = "Согласование со Специалистом по закупкам";
  // The two deciders are not treated alike. Without the manager the specialist's decision is still
  // derived, but without the specialist neither is. A decision already taken at either stage also
  // keeps both derived ones out; it is appended after the archive's own, hence the expected order.
  const std::vector<Case> cases = {
      {"decided at the manager's stage",
       [&](Functions& f) { f.archive_.History.push_back(Decision(manager, "{}", "")); },
       {own, manager}},
      {"decided at the specialist's stage",
       [&](Functions& f) { f.archive_.History.push_back(Decision(specialist, "{}", "")); },
       {own, specialist}},
      {"the contract's container is approving",
       [](Functions& f) { f.containers_["contract"].ApprovalState = "approving"; },
       {own}},
      {"the procedure's container is not approved",
       [](Functions& f) { f.containers_["procedure"].ApprovalState = ""; },
       {own}},
      {"no procedure's container", [](Functions& f) { f.containers_.erase("procedure"); }, {own}},
      {"no linked procedure", [](Functions& f) { f.refs_.Procedures.clear(); }, {own}},
      {"the manager is not found: the specialist's alone",
       [](Functions& f) { f.manager_ = base::Fail(base::Code::kNotFound, "NOT_FOUND"); },
       {specialist, own}},
      {"the specialist is not found: none",
       [](Functions& f) { f.specialist_ = base::Fail(base::Code::kNotFound, "NOT_FOUND"); },
       {own}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the chain before the next change, as the cases run on one fixture and would
    // otherwise add up.
    ApprovedChain();
    c.change(*this);
    EXPECT_EQ(Stages(dx::LastOwnersApproval(s_, "contract", kContract, Acting())), c.stages);
  }
  // A procedure's own approval is answered as it is: nothing about contracts is read.
  ApprovedChain();
  // Drops the calls noted by the loop, so the exact list below covers this one request.
  asked_.clear();
  EXPECT_THAT(Stages(dx::LastOwnersApproval(s_, "procedure", kProcedure, Acting())), testing::ElementsAre(own));
  EXPECT_THAT(asked_, testing::ElementsAre("approval procedure 800"));
}

TEST_F(Functions, TheInstallationsRecordsAreSettings) {
  ApprovedChain();
  // Replaces the default records. The calls below then carry the first configured type, 3 for the
  // contract and 9 of the two for the procedure, and a stage count of 1.
  s_.owners.contract_types = {"3"};
  s_.owners.procedure_types = {"9", "10"};
  s_.owners.manager_stages = {"g-1"};
  s_.owners.comment_field = "comment";
  s_.owners.priority_field = "priority";
  // The comment is recognised by the configured field name, so the decision's own field has to be
  // renamed as well for the word to be put before it.
  archive_.History.front().Meta.FormValues.front().FieldName = "comment";
  const auto got = dx::LastOwnersApproval(s_, "contract", kContract, Acting());
  EXPECT_THAT(asked_, testing::Contains("container contract 900 3"));
  EXPECT_THAT(asked_, testing::Contains("container procedure 800 9"));
  EXPECT_THAT(asked_, testing::Contains("stage user 501 1"));
  ASSERT_EQ(got.History.size(), 3u);
  EXPECT_EQ(got.History[0].Meta.FormValues[0].FieldName, "priority");
  EXPECT_EQ(got.History[0].Meta.FormValues[1].FieldName, "comment");
  EXPECT_EQ(got.History[2].Meta.FormValues[0].Value, "Согласовано \nок");
}

TEST_F(Functions, ReferencedDocumentsByKind) {
  // Three linked procedures, the middle one unreadable, so two are expected wherever the links are
  // followed.
  refs_.Procedures = {Entity{.Number = "", .Url = {}, .ID = 801}, Entity{.Number = "", .Url = {}, .ID = kMissing},
                      Entity{.Number = "", .Url = {}, .ID = 802}};
  refs_.Demands = {Entity{.Number = "", .Url = {}, .ID = 301}};
  // For procedures only the first call is compared. For demands the listed calls must be the first
  // ones made, and an empty list compares nothing.
  struct Case {
    std::string object;
    std::vector<std::string> procedures_asked;  // the first call of ReferencedProcedures
    std::size_t procedures;
    std::vector<std::string> demands_asked;
    std::size_t demands;
  };
  const std::string lot = "lot " + s_.ids->EncryptURLUint(kLot);
  // The id is 810 in each case, whatever the object. A lot counts its own procedure, hence one
  // instead of two, and its demands are looked up through procedure 800. The last object, "lot",
  // is a kind that answers nothing and, for procedures, asks nothing.
  const std::vector<Case> cases = {
      {"gpz", {"refs gpz 810"}, 2, {"refs gpz 810"}, 1},
      {"gpz_item", {"refs gpz 810"}, 2, {"refs gpz 810"}, 1},
      {"demand", {"refs demand 810"}, 2, {}, 0},
      {"demand_item", {"refs demand 810"}, 2, {}, 0},
      {"contract", {"refs contract 810"}, 2, {"refs contract 810"}, 1},
      {"procedure", {}, 0, {"refs procedure 810"}, 1},
      {"procedure_lot", {lot}, 1, {lot, "refs procedure 800"}, 1},
      {"lot", {}, 0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    asked_.clear();
    const auto procedures = dx::ReferencedProcedures(s_, c.object, kLot, Acting());
    EXPECT_EQ(procedures.size(), c.procedures);
    if (c.procedures_asked.empty()) {
      EXPECT_TRUE(asked_.empty());
    } else {
      EXPECT_EQ(asked_.front(), c.procedures_asked.front());
    }
    asked_.clear();
    const auto demands = dx::ReferencedDemands(s_, c.object, kLot, Acting());
    EXPECT_EQ(demands.size(), c.demands);
    // The shorter of the two lengths keeps the range inside the list. If fewer calls were made
    // than expected, the comparison fails instead of reading past the end.
    std::vector<std::string> refs_asked(asked_.begin(),
                                        asked_.begin() + std::min(asked_.size(), c.demands_asked.size()));
    EXPECT_EQ(refs_asked, c.demands_asked);
    if (c.demands == 1) {
      // The demand found through the links is read as a demand item, and that is the last call
      // made.
      EXPECT_EQ(asked_.back(), "document demand_item 301");
    }
  }
  // The procedures are read through the procedure's client and re-keyed; the lot's own
  // procedure when asked about a lot.
  asked_.clear();
  const auto read = dx::ReferencedProcedures(s_, "procedure_lot", kLot, Acting());
  EXPECT_THAT(asked_, testing::ElementsAre(lot, "document procedure 800"));
  ASSERT_EQ(read.size(), 1u);
  auto number = read[0].Member("Entity_number");
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(number->String(), "procedure-800");
  auto meta = read[0].Member("Meta_info");
  ASSERT_TRUE(meta.has_value());
  // Re-keying puts "ph_" before the field's name: "subject" is read as "ph_subject".
  auto subject = meta->Member("ph_subject");
  ASSERT_TRUE(subject.has_value());
  // The list ["a", "b"] prints as "a b". A missing label falls back to an empty value, so it fails
  // the comparison and does not stop the test.
  EXPECT_EQ(subject->Member("Label").value_or(tmpl::Value()).String(), "a b");
}

TEST_F(Functions, WorkGroupMembersOfTheUsersOrganisation) {
  // Without work groups nobody is found, and the passport is not asked.
  EXPECT_TRUE(dx::WgUsersByRole(s_, "contract", kContract, {5}, Acting()).empty());
  EXPECT_TRUE(asked_.empty());

  std::vector<std::string> group_asked;
  // Captures a local by reference, so this source may be called only within this test's body. It
  // notes its calls in a list of its own, apart from the fixture's.
  s_.workgroup_users = [&](std::string_view object, std::uint64_t id,
                           const std::vector<std::int64_t>& roles) -> base::Result<std::vector<lib::jvezede::Options>> {
    group_asked.push_back(std::string(object) + " " + std::to_string(id) + " " + std::to_string(roles.size()));
    // Stands for a role that nobody holds; front() needs at least one role in the list.
    if (roles.front() == 9) return std::vector<lib::jvezede::Options>{};
    // The middle option holds its value as text, not a number, and is left out: only 11 and 13 are
    // passed on to the users source.
    return std::vector<lib::jvezede::Options>{
        {.Name = "Анна", .Value = 11}, {.Name = "text", .Value = "12"}, {.Name = "Борис", .Value = 13}};
  };
  struct Case {
    std::string name;
    std::vector<std::int64_t> roles;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"no roles", {}, {}},
      {"roles nobody holds", {9}, {}},
      {"holders, of the acting user's organisation", {5, 6}, {"users 40 11 13"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked_.clear();
    const auto users = dx::WgUsersByRole(s_, "contract", kContract, c.roles, Acting());
    // Without a holder to look up, the users source is not asked at all.
    EXPECT_EQ(asked_, c.asked);
    EXPECT_EQ(users.size(), c.asked.empty() ? 0u : 2u);
    // The source echoes the organisation it was given, so 40 shows that the acting user's
    // organisation was used.
    for (const auto& u : users) EXPECT_EQ(u.OrganizationID, 40u);
  }
  // A lot asks its procedure's work group.
  group_asked.clear();
  (void)dx::WgUsersByRole(s_, "procedure_lot", kLot, {5}, Acting());
  // Lot 810 is replaced by its procedure 800 before the work group is asked; the final 1 is the
  // number of roles.
  EXPECT_THAT(group_asked, testing::ElementsAre("procedure 800 1"));
}

// The configurator service over the real database: the types a template asks for.
class DocumentTypes : public configuratortest::Suite {};

TEST_F(DocumentTypes, OnlyTheUsersOrganisationsTypes) {
  const std::uint64_t own = ProcedureTemplate(org_, "Запрос котировок", nlohmann::json::object());
  // The same kind of template in the neighbouring organisation, which must not be shown to this
  // user.
  const std::uint64_t foreign = ProcedureTemplate(org_ + 1, "Чужой конкурс", nlohmann::json::object());
  const std::uint64_t demand = DemandTemplate(org_, "Заявка на закупку", nlohmann::json::object());
  const std::uint64_t contract = ContractTemplateRow(org_, "Поставка", nlohmann::json::object());
  // Only the configurator is supplied, as the document type lookup needs no other source here.
  auto s = dx::SourcesOver({.configurator = std::make_shared<const services::configurator::Client>(rpc_)});
  struct Case {
    std::string obj;
    std::uint64_t id;
    std::string field;  // empty: nothing answered
    std::string name;
  };
  // Two kinds of empty answer are told apart. Another organisation's type gives a value whose name
  // is empty, while objects without a type of their own, such as a lot, give nil. Both gpz kinds
  // are answered from the procedure templates.
  const std::vector<Case> cases = {
      {"gpz_item", own, "Name", "Запрос котировок"},
      {"gpz", own, "Name", "Запрос котировок"},
      {"procedure", own, "Name", "Запрос котировок"},
      {"procedure", foreign, "Name", ""},
      {"demand", demand, "Name", "Заявка на закупку"},
      {"contract", contract, "Name", "Поставка"},
      {"lot", own, "", ""},
      {"procedure_lot", own, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.obj + " " + std::to_string(c.id));
    const tmpl::Value got = dx::DocumentType(s, c.obj, static_cast<std::int64_t>(c.id), user_);
    if (c.field.empty()) {
      EXPECT_TRUE(got.IsNil());
      continue;
    }
    auto name = got.Member(c.field);
    // A missing member ends the whole test here, because reading the name below needs a value.
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->String(), c.name);
  }
}

}  // namespace
}  // namespace docx_context_test
