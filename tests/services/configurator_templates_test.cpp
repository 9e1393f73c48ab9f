// Document types of the configurator service: lists by right, saving and reading back
// procedure, contract and demand templates, and the creation right.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "services/configurator/client.h"
#include "support/matchers.h"
#include "services/configurator_fixture.h"

namespace {

namespace cfg = services::configurator;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

class ConfiguratorTemplatesTest : public configuratortest::Suite {};

// A set drops order and repeats, so the comparisons made with it check which templates are listed,
// not their sequence or a row listed twice.
std::set<std::uint64_t> IdsOf(const std::vector<cfg::Template>& list) {
  std::set<std::uint64_t> out;
  for (const auto& t : list) out.insert(t.Id);
  return out;
}

// An access item is a role number, an underscore and a right. A template is listed when some item
// joins one of the user's roles in that organisation with the right asked for.
TEST_F(ConfiguratorTemplatesTest, ProcedureTemplatesListedByTheUsersRolesInTheOrganisation) {
  const std::uint64_t other = org_ + 500;
  const auto gpz =
      ProcedureTemplate(org_, "План", {{"is_gpz", true}, {"access_gpz", {{"state_initial", {"5_gpz_create"}}}}});
  // Role 5 and gpz_create both occur in this list but never in one item, so user 100 does not get
  // this template for gpz_create. User 102, with role 6, does.
  const auto proc = ProcedureTemplate(
      org_, "Процедура", {{"access", {{"form", {{"state_initial", {"5_create_procedure", "6_gpz_create"}}}}}}});
  const auto bare = ProcedureTemplate(org_, "Пустой", nlohmann::json::object());
  const auto foreign = ProcedureTemplate(other, "Чужой", {{"access_gpz", {{"state_initial", {"5_gpz_create"}}}}});
  // User 100 holds role 5 in both organisations and user 102 role 6 in one. User 101 is given no
  // row at all.
  UserRoles(100, org_, "{5}");
  UserRoles(102, org_, "{6}");
  UserRoles(100, other, "{5}");

  struct Case {
    std::uint64_t org, user;
    std::vector<std::string> rights;
    std::set<std::uint64_t> listed;
  };
  // With no rights asked for nothing is filtered, so even the template without access lists
  // appears. Two rights are joined into one suffix and do not widen the search, which is why the
  // last case is empty.
  for (const Case& c : std::vector<Case>{
           {org_, 100, {}, {gpz, proc, bare}},
           {org_, 100, {"gpz_create"}, {gpz}},
           {org_, 102, {"gpz_create"}, {proc}},
           {org_, 100, {"create_procedure"}, {proc}},
           {org_, 101, {"gpz_create"}, {}},  // no roles row in the organisation
           {other, 100, {"gpz_create"}, {foreign}},
           {org_, 100, {"gpz_create", "create_procedure"}, {}},  // one joined suffix matches no item
       }) {
    auto listed = client_->ListTemplates(c.org, c.user, c.rights);
    ASSERT_THAT(listed, IsOk());
    EXPECT_EQ(IdsOf(*listed), c.listed) << c.user << " " << testing::PrintToString(c.rights);
    for (const auto& t : *listed) EXPECT_EQ(t.IsGPZ, t.Id == gpz);
  }
  nlohmann::json answer;
  // The raw answer carries null where the list is empty. The client turns the same answer into a
  // successful empty list, as the case of user 101 above shows.
  ASSERT_THAT(Call("configurator.ListProcedureTemplates",
                   {{"organization_id", org_}, {"user_id", 101}, {"rights", {"gpz_create"}}}, &answer),
              IsOk());
  EXPECT_TRUE(answer["templates"].is_null()) << answer.dump();
}

TEST_F(ConfiguratorTemplatesTest, DemandAndContractTemplateLists) {
  const std::uint64_t other = org_ + 500;
  // Demand items put a dot between role and right, "5.demand_add", where the procedure items above
  // use an underscore.
  const auto mine = DemandTemplate(org_, "Мой", {{"r", {{"state_initial", {"5.demand_add"}}}}});
  const auto theirs = DemandTemplate(org_, "Не мой", {{"r", {{"state_initial", {"6.demand_add"}}}}});
  // The id is not kept because a deleted template must turn up in no expected set, although its
  // item would match role 5.
  DemandTemplate(org_, "Удалён", {{"r", {{"state_initial", {"5.demand_add"}}}}}, true);
  const auto foreign = DemandTemplate(other, "Чужой", {{"r", {{"state_initial", {"5.demand_add"}}}}});
  UserRoles(100, org_, "{5}");

  struct Case {
    std::uint64_t org, user;
    std::vector<std::string> rights;
    std::set<std::uint64_t> listed;
  };
  // User 100 has role 5 in org_ only. In the other organisation the item "5.demand_add" therefore
  // gives nothing, while the list without rights still shows that template.
  for (const Case& c : std::vector<Case>{{org_, 100, {}, {mine, theirs}},
                                         {org_, 100, {"demand_add"}, {mine}},
                                         {org_, 101, {"demand_add"}, {}},
                                         {other, 100, {"demand_add"}, {}},
                                         {other, 100, {}, {foreign}}}) {
    auto listed = client_->ListDemandTemplates(c.org, c.user, c.rights);
    ASSERT_THAT(listed, IsOk());
    EXPECT_EQ(IdsOf(*listed), c.listed) << c.org << "/" << c.user;
  }

  const auto kept = ContractTemplateRow(org_, "Договор", nlohmann::json::object());
  ContractTemplateRow(org_, "Старый", nlohmann::json::object(), true);
  auto contracts = client_->ListContractTemplates(org_);
  ASSERT_THAT(contracts, IsOk());
  EXPECT_EQ(IdsOf(*contracts), std::set<std::uint64_t>{kept});
  nlohmann::json answer;
  ASSERT_THAT(Call("configurator.ListContractTemplates", {{"organization_id", org_ + 1}}, &answer), IsOk());
  EXPECT_TRUE(answer["templates"].is_null());
}

TEST_F(ConfiguratorTemplatesTest, ProcedureTemplateMetaSentAsTextIsStoredAsAnObject) {
  const cfg::Client client(rpc_, configuratortest::Ids());
  lib::procedure::Ptemplate t;
  t.Name = "Запрос котировок";
  t.Meta_info = R"({"template_description": "кратко", "is_gpz": true})";
  auto id = client.SaveTemplate(user_, t);
  ASSERT_THAT(id, IsOk());
  // Text stored without being parsed would be a JSON string here, and the type would read
  // "string".
  EXPECT_EQ(Value("SELECT jsonb_typeof(meta_info) FROM configurator.procedure_templates WHERE id = $1", db::Args(*id)),
            "object");

  // The description is lifted out of the meta into its own member, while is_gpz stays in the meta
  // text and leaves IsGPZ false.
  auto read = client.ProcedureTemplate(user_, *id);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->Name, "Запрос котировок");
  EXPECT_EQ(read->MetaInfo.Description, "кратко");
  EXPECT_FALSE(read->IsGPZ) << "only the lists read is_gpz";
  EXPECT_EQ(nlohmann::json::parse(read->Meta_info)["is_gpz"], true);

  // The same id saves over the row; another organisation's user finds no such template.
  t.Id = *id;
  t.Name = "Новое имя";
  auto again = client.SaveTemplate(user_, t);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(*again, *id);
  // t carries the id of an existing row, so this would be an overwrite. The name read back next
  // shows that the row was left alone.
  EXPECT_THAT(client.SaveTemplate(Acting(org_ + 500, 1), t), IsError("NOT_FOUND"));
  EXPECT_EQ(Value("SELECT template_name FROM configurator.procedure_templates WHERE id = $1", db::Args(*id)),
            "Новое имя");

  // Without "id" a template is made; a meta that is no object changes nothing.
  nlohmann::json answer;
  // Here "mi" travels as an object and not as text, and both forms are accepted.
  ASSERT_THAT(Call("configurator.SaveProcedureTemplate",
                   {{"tn", "Без id"},
                    {"mi", nlohmann::json{{"forms", nlohmann::json::object()}}},
                    {"u", {{"i", 1}, {"o", org_}}}},
                   &answer),
              IsOk());
  EXPECT_NE(answer["Result"], *id);
  EXPECT_EQ(answer["Error"], "");
  // Counted after the last good save, so it is the number that the refusals must leave unchanged.
  const std::string count = Value("SELECT count(*) FROM configurator.procedure_templates");
  // The three are text that parses but holds an array, a bare number, and text that does not
  // parse.
  for (const nlohmann::json& meta : {nlohmann::json("[1]"), nlohmann::json(7), nlohmann::json("{broken")}) {
    EXPECT_THAT(Call("configurator.SaveProcedureTemplate", {{"tn", "x"}, {"mi", meta}, {"u", {{"i", 1}, {"o", org_}}}}),
                IsErrorCode(base::Code::kInvalid))
        << meta.dump();
  }
  EXPECT_EQ(Value("SELECT count(*) FROM configurator.procedure_templates"), count);
}

TEST_F(ConfiguratorTemplatesTest, ContractAndDemandTemplatesSavedReadBackAndCompleted) {
  lib::contract::Template contract;
  contract.Name = "Поставка";
  contract.Description = "товары";
  // Form is the one section set, so the others show what a reader gets for a section that was
  // never saved.
  contract.MetaInfo.Form = lib::contract::DFS{{"sum", {.Order = 2, .Required = true}}};
  auto saved = client_->SaveContractTemplate(user_, contract);
  ASSERT_THAT(saved, IsOk());
  ASSERT_NE(*saved, 0u);

  // The stored meta lacks the other sections; the client gives them as empty maps.
  nlohmann::json raw;
  // Called without the client, whose completion of missing sections would hide the null.
  ASSERT_THAT(
      Call("configurator.ContractTemplate", {{"u", {{"i", 1}, {"o", org_}}}, {"t", {{"TemplateID", *saved}}}}, &raw),
      IsOk());
  EXPECT_TRUE(raw["MetaInfo"]["pf"].is_null()) << raw.dump();
  auto read = client_->ContractTemplate(user_, *saved);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->Description, "товары");
  // Checked with ASSERT because the lines below look inside these optionals.
  ASSERT_TRUE(read->MetaInfo.Form && read->MetaInfo.PaymentsForm && read->MetaInfo.ShipmentsForm &&
              read->MetaInfo.ClDocsForm);
  EXPECT_TRUE(read->MetaInfo.Form->at("sum").Required);
  EXPECT_TRUE(read->MetaInfo.PaymentsForm->empty());

  // Another organisation reads and saves nothing; a deleted template still reads.
  const auto stranger = Acting(org_ + 500, 1);
  EXPECT_THAT(client_->ContractTemplate(stranger, *saved), IsError("NOT_FOUND"));
  // read holds the stored TemplateID, so this save aims at the existing row. The name read back
  // after the deletion is still the first one.
  read->Name = "Чужая правка";
  EXPECT_THAT(client_->SaveContractTemplate(stranger, *read), IsError("NOT_FOUND"));
  // ListContractTemplates leaves deleted templates out, but a read by id still finds them and sets
  // IsDeleted.
  Sql("UPDATE configurator.contract_templates SET is_deleted = true WHERE template_id = $1", db::Args(*saved));
  auto deleted = client_->ContractTemplate(user_, *saved);
  ASSERT_THAT(deleted, IsOk());
  EXPECT_EQ(deleted->Name, "Поставка");
  EXPECT_TRUE(deleted->IsDeleted);

  lib::demands::Template demand;
  demand.Name = "Заявка";
  demand.MetaInfo.Form = lib::demands::DFS{{"qty", {.Order = 1}}};
  auto demand_id = client_->SaveDemandTemplate(user_, demand);
  ASSERT_THAT(demand_id, IsOk());
  auto demand_read = client_->DemandsTemplate(user_, *demand_id);
  ASSERT_THAT(demand_read, IsOk());
  ASSERT_TRUE(demand_read->MetaInfo.Form && demand_read->MetaInfo.Rights);
  EXPECT_EQ(demand_read->MetaInfo.Form->at("qty").Order, 1u);
  EXPECT_TRUE(demand_read->MetaInfo.Rights->empty()) << "absent rights complete to an empty map";
  // The request never set the restrictions, so "none" is the value that completion gives.
  EXPECT_EQ(demand_read->MetaInfo.RightsRestrictions->Model, "none");
  EXPECT_THAT(client_->DemandsTemplate(stranger, *demand_id), IsError("NOT_FOUND"));
}

TEST_F(ConfiguratorTemplatesTest, CreationRightNeedsARoleOfTheTemplatesOrganisation) {
  // Of the four items only "5_create_procedure" can give the right: "x" is no role number,
  // "6_view" is another right, and "7create_procedure" lacks the underscore.
  const auto t = ProcedureTemplate(
      org_, "Процедура",
      {{"access",
        {{"form", {{"state_initial", {"x_create_procedure", "5_create_procedure", "6_view", "7create_procedure"}}}}}}});
  UserRoles(100, org_, "{5}");
  UserRoles(101, org_, "{6,7}");
  UserRoles(102, org_ + 500, "{5}");
  struct Case {
    std::uint64_t template_id, user;
    bool allowed;
  };
  // User 101 holds roles 6 and 7, and neither item with those numbers counts. User 102 holds role
  // 5, but in another organisation. An unknown template is a plain false, not an error.
  for (const Case& c : std::vector<Case>{{t, 100, true}, {t, 101, false}, {t, 102, false}, {t + 1000, 100, false}}) {
    auto allowed = client_->HasTemplateAccess(c.template_id, c.user);
    ASSERT_THAT(allowed, IsOk()) << c.user;
    EXPECT_EQ(*allowed, c.allowed) << c.template_id << "/" << c.user;
  }
}

}  // namespace
