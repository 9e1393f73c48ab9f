// Document-container types: saved per organisation and template, listed by document kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lib/procedure/template.h"
#include "services/configurator/client.h"
#include "services/configurator_fixture.h"
#include "support/matchers.h"

namespace {

using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

class ConfiguratorContainersTest : public configuratortest::Suite {
 protected:
  // Saves a new type through the service, with d.ID left unset. Only the name, kind and template
  // vary between tests. On failure it records the error and answers 0, so a caller that needs the
  // id has to check it.
  std::uint64_t Save(const std::string& name, const std::string& kind, std::uint64_t template_id) {
    lib::procedure::DocContainer d;
    d.Name = name;
    d.ParentObject = kind;
    d.ObjectID = template_id;
    d.States = {"state_initial"};
    d.IsApprovalble = true;
    auto id = client_->SaveDocContainer(user_, d);
    EXPECT_THAT(id, IsOk()) << name;
    return id ? *id : 0;
  }

  // Keeps the order of the list, so comparing names also checks how the service sorts.
  static std::vector<std::string> Names(const std::vector<lib::procedure::DocContainer>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.Name);
    return out;
  }
};

TEST_F(ConfiguratorContainersTest, ANewTypeIsReadBackWithItsRowId) {
  const auto proc = ProcedureTemplate(org_, "Аукцион", nlohmann::json::object());
  const auto id = Save("Протокол", "procedure", proc);
  ASSERT_NE(id, 0u);
  // The stored JSON is written before the row has its id and keeps 0 there. The id read back must
  // therefore come from the row and not from the JSON.
  EXPECT_EQ(Value("SELECT meta_info ->> 'id' FROM configurator.document_containers WHERE id = $1", db::Args(id)), "0");
  auto read = client_->DocContainer(user_, id);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->ID, id);
  EXPECT_EQ(read->Name, "Протокол");
  EXPECT_EQ(read->ParentObject, "procedure");
  EXPECT_TRUE(read->IsApprovalble);

  // Saving again renames it; the kind and template stay.
  read->Name = "Итоговый протокол";
  // The new kind is sent and the save succeeds, but the object column must still say procedure: a
  // change of kind is ignored, not refused.
  read->ParentObject = "contract";
  ASSERT_THAT(client_->SaveDocContainer(user_, *read), IsOk());
  EXPECT_EQ(Value("SELECT title || '/' || object FROM configurator.document_containers WHERE id = $1", db::Args(id)),
            "Итоговый протокол/procedure");
}

TEST_F(ConfiguratorContainersTest, ListsByKindNamesAndDeletedTypes) {
  const auto proc = ProcedureTemplate(org_, "Аукцион", nlohmann::json::object());
  const auto demand = DemandTemplate(org_, "Заявка", nlohmann::json::object());
  const auto contract = ContractTemplateRow(org_, "Поставка", nlohmann::json::object());
  // Three kinds hang on one procedure template, so the lists below show whether the service
  // filters by template or by kind.
  const auto p1 = Save("Протокол", "procedure", proc);
  const auto p2 = Save("Лот", "procedure_lot", proc);
  const auto p3 = Save("Позиция", "gpz_item", proc);
  const auto d1 = Save("ТЗ", "demand", demand);
  const auto c1 = Save("Акт", "contract", contract);

  struct Case {
    std::string entity;
    std::uint64_t template_id;
    std::vector<std::string> names;
  };
  // Any of the four procedure kinds lists all three types of the template, in the order they were
  // saved. An unknown template or kind gives an empty list and no error.
  for (const Case& c : std::vector<Case>{{"gpz", proc, {"Протокол", "Лот", "Позиция"}},
                                         {"gpz_item", proc, {"Протокол", "Лот", "Позиция"}},
                                         {"procedure", proc, {"Протокол", "Лот", "Позиция"}},
                                         {"procedure_lot", proc, {"Протокол", "Лот", "Позиция"}},
                                         {"demand", demand, {"ТЗ"}},
                                         {"contract", contract, {"Акт"}},
                                         {"demand", demand + 1000, {}},
                                         {"lots", proc, {}},
                                         {"", proc, {}}}) {
    auto listed = client_->DocumentContainerTypesByTemplate(c.entity, c.template_id);
    ASSERT_THAT(listed, IsOk()) << c.entity;
    EXPECT_EQ(Names(*listed), c.names) << c.entity;
  }
  auto all = client_->DocumentContainerTypes(org_);
  ASSERT_THAT(all, IsOk());
  // The three procedure types, the demand type and the contract type, across all templates of the
  // organisation.
  EXPECT_EQ(all->size(), 5u);

  // A type whose template is gone is left out of the names; a deleted one is still named.
  ASSERT_THAT(client_->ExterminateDocContainer(user_, p2), IsOk());
  // Removes the template row itself, leaving type c1 pointing at nothing.
  Sql("DELETE FROM configurator.contract_templates WHERE template_id = $1", db::Args(contract));
  // Six ids go in and four names come out: c1 has lost its template and 999999 never existed. Both
  // are skipped without an error, so a caller cannot match names to ids by position.
  auto names = client_->DocContainerNames(user_, {p1, p2, p3, d1, c1, 999999});
  ASSERT_THAT(names, IsOk());
  // Each name is the type's title, a wording that depends on its kind, and the template's name in
  // quotes.
  EXPECT_EQ(*names,
            (std::vector<std::string>{"Протокол процедуры типа \"Аукцион\"", "Лот лота процедуры типа \"Аукцион\"",
                                      "Позиция позиции плана типа \"Аукцион\"", "ТЗ потребности типа \"Заявка\""}));
  auto listed = client_->DocumentContainerTypesByTemplate("procedure", proc);
  ASSERT_THAT(listed, IsOk());
  // Deletion hides the type from lists by kind, while reading it by id still works.
  EXPECT_EQ(Names(*listed), (std::vector<std::string>{"Протокол", "Позиция"}));
  auto deleted = client_->DocContainer(user_, p2);
  ASSERT_THAT(deleted, IsOk());
  EXPECT_EQ(deleted->Name, "Лот");
  // An unknown id also answers OK, so success does not mean that something was deleted.
  EXPECT_THAT(client_->ExterminateDocContainer(user_, 999999), IsOk());
  auto none = client_->DocumentContainerTypes(org_ + 1);
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
}

TEST_F(ConfiguratorContainersTest, AnotherOrganisationNeitherReadsNorWrites) {
  const auto proc = ProcedureTemplate(org_, "Аукцион", nlohmann::json::object());
  const auto id = Save("Протокол", "procedure", proc);
  const auto stranger = Acting(org_ + 500, 1);
  EXPECT_THAT(client_->DocContainer(stranger, id), IsError("NOT_FOUND"));
  // The stranger gets OK although nothing is deleted; the query on is_deleted below is the real
  // check.
  ASSERT_THAT(client_->ExterminateDocContainer(stranger, id), IsOk());
  auto names = client_->DocContainerNames(stranger, {id});
  ASSERT_THAT(names, IsOk());
  EXPECT_TRUE(names->empty());
  lib::procedure::DocContainer d;
  d.ID = id;
  d.Name = "Чужое";
  EXPECT_THAT(client_->SaveDocContainer(stranger, d), IsError("NOT_FOUND"));
  // Title and flag are joined into one text, so "Протоколfalse" shows that the type was neither
  // renamed nor deleted.
  EXPECT_EQ(Value("SELECT title || is_deleted FROM configurator.document_containers WHERE id = $1", db::Args(id)),
            "Протоколfalse");

  // A new type names a template of the acting organisation and a known kind.
  d.ID = 0;
  d.ParentObject = "procedure";
  d.ObjectID = proc;
  // Kind and template are both valid here. The save fails only because the template belongs to
  // another organisation.
  EXPECT_THAT(client_->SaveDocContainer(stranger, d), IsErrorCode(base::Code::kInvalid));
  d.ParentObject = "lots";
  // Now the template is the user's own and only the kind is unknown, so each refusal has a single
  // cause.
  EXPECT_THAT(client_->SaveDocContainer(user_, d), IsErrorCode(base::Code::kInvalid));
  // Leaves the container out of the call altogether, which the raw call allows.
  EXPECT_THAT(Call("configurator.SaveDocContainer", {{"u", {{"i", 1}, {"o", org_}}}}),
              IsErrorCode(base::Code::kInvalid));
  // Counts over both organisations: the one row is the type saved at the start, so no refused save
  // left anything behind.
  EXPECT_EQ(Value("SELECT count(*) FROM configurator.document_containers WHERE organization_id IN ($1, $2)",
                  db::Args(org_, stranger.OrganizationID)),
            "1");
}

}  // namespace
