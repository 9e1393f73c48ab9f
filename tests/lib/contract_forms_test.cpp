// A contract's form sections by its state: the editable and read-only forms with their groups,
// the list grid and the posted form read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "lib/contract/contract.h"
#include "lib/procedure/meta/form/form.h"
#include "platform/http/http.h"
#include "support/matchers.h"

namespace {

namespace contract = lib::contract;
namespace element = lib::procedure::meta::element;
namespace form = lib::procedure::meta::form;
using testsupport::IsError;
using testsupport::IsOk;

const std::vector<std::string> kProgress = {"state_contract_progress"};
const lib::auth::User kEditor{.UserID = 7, .OrganizationID = 70, .SubdivisionID = 700, .SessionID = "s-1"};

contract::FormElement FormsField(const char* name, element::Type type, std::vector<std::string> visible,
                                 std::vector<std::string> editable, std::uint64_t group = 0, bool required = false,
                                 bool listed = false, std::uint64_t order = 1) {
  element::Element e;
  e.Name = name;
  e.Label = std::string("Поле ") + name;
  e.Type = type;
  return contract::FormElement{.Element = e,
                               .Order = order,
                               .Visibility = std::move(visible),
                               .Access = std::move(editable),
                               .Required = required,
                               .UseLists = listed,
                               .Group = group};
}

// A contract in execution whose card holds: a required money field, a six-decimal number, a
// text shown but not editable, a text editable but never shown, a field of group 7 and one of
// group 3, and a closing-document kind field.
contract::Contract FormsContract() {
  contract::Contract k;
  k.ContractId = 42;
  k.MetaInfo.CurrentState = contract::ContractStates().at("state_contract_progress");
  k.MetaInfo.Form = {
      {"sum", FormsField("sum", 15, kProgress, kProgress, 0, true, true, 1)},
      {"rate", FormsField("rate", 37, kProgress, kProgress, 0, false, true, 2)},
      {"fixed", FormsField("fixed", 2, kProgress, {}, 0, false, false, 3)},
      {"secret", FormsField("secret", 2, {}, kProgress)},
      {"seventh", FormsField("seventh", 2, kProgress, kProgress, 7)},
      {"third", FormsField("third", 2, kProgress, kProgress, 3)},
      {"doc_kind", FormsField("doc_kind", 32, kProgress, kProgress, 3)},
  };
  k.MetaInfo.FormValues = {{"fixed", {.Value = "как было", .Label = ""}},
                           {"secret", {.Value = "тайна", .Label = ""}},
                           {"sum", {.Value = "10", .Label = ""}}};
  return k;
}

// Group label to the names of its elements.
std::map<std::string, std::vector<std::string>> Shown(const form::GroupPageContext& ctx) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& g : ctx.Groups) {
    auto& names = out[g.Label];
    for (const auto& e : g.Elements) names.push_back(e->Name);
  }
  return out;
}

const form::ElementRef* Find(const form::GroupPageContext& ctx, std::string_view name) {
  for (const auto& g : ctx.Groups)
    for (const auto& e : g.Elements)
      if (e->Name == name) return &e;
  return nullptr;
}

TEST(ContractForms, EditableFormKeepsShownFieldsUnderConfiguredGroups) {
  const contract::Contract k = FormsContract();
  const auto ctx = k.FormGroups(kEditor, k.MetaInfo.Form, k.MetaInfo.FormValues, {{.GroupID = 3, .Name = "Сроки"}});
  // Group 7 is not configured: its field is in no shown group; the never-shown field is absent.
  EXPECT_EQ(Shown(ctx), (std::map<std::string, std::vector<std::string>>{
                            {"Сроки", {"doc_kind", "third"}}, {"Общая информация", {"sum", "rate", "fixed"}}}));
  const auto* fixed = Find(ctx, "fixed");
  ASSERT_NE(fixed, nullptr);
  EXPECT_TRUE((*fixed)->Disabled);
  EXPECT_EQ((*fixed)->GetValue(), "как было");
  const auto* sum = Find(ctx, "sum");
  ASSERT_NE(sum, nullptr);
  EXPECT_FALSE((*sum)->Disabled);
  EXPECT_TRUE((*sum)->Required);
  const auto* kind = Find(ctx, "doc_kind");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(
      (*kind)->OptionsLoaderContext,
      (element::OptionsLoaderContext{{"organization_id", 70}, {"subdivision_id", 700}, {"id", 42}, {"user_id", 7}}));
  // The section itself is left as it was.
  EXPECT_FALSE(k.MetaInfo.Form.at("fixed").Element->Disabled);

  // The read-only view groups the same way and marks nothing disabled.
  const auto view = k.ViewGroups(kEditor, k.MetaInfo.Form, k.MetaInfo.FormValues, {{.GroupID = 3, .Name = "Сроки"}});
  EXPECT_EQ(Shown(view), Shown(ctx));
  EXPECT_FALSE((*Find(view, "fixed"))->Disabled);

  // Without configured groups every group record is unnamed; only group 0 is titled.
  const auto plain = k.Form(kEditor, k.MetaInfo.Form, k.MetaInfo.FormValues);
  EXPECT_EQ(Shown(plain)["Общая информация"], (std::vector<std::string>{"sum", "rate", "fixed"}));
  EXPECT_TRUE((*Find(plain, "fixed"))->Disabled);
}

TEST(ContractForms, FinishedContractWithFieldsOfEarlierStatesShowsNothing) {
  contract::Contract k = FormsContract();
  k.MetaInfo.CurrentState = contract::ContractStates().at("state_contract_finished");
  for (const auto& ctx : {k.View(kEditor), k.FormGroups(kEditor, k.MetaInfo.Form, k.MetaInfo.FormValues, {}),
                          k.Form(kEditor, k.MetaInfo.Form, k.MetaInfo.FormValues)})
    for (const auto& g : ctx.Groups) EXPECT_TRUE(g.Elements.empty());
  // The card view of the state it is in shows the fields with their own values.
  k.MetaInfo.CurrentState = contract::ContractStates().at("state_contract_progress");
  EXPECT_NE(Find(k.View(kEditor), "fixed"), nullptr);
  EXPECT_EQ(Find(k.View(kEditor), "secret"), nullptr);
}

TEST(ContractForms, GridHasListedColumnsAndActionsOnlyWithACaption) {
  const contract::Contract k = FormsContract();
  const std::vector<lib::procedure::EntityValues> rows = {{{"sum", {.Value = "1", .Label = ""}},
                                                           {"rate", {.Value = "2", .Label = ""}},
                                                           {"act", {.Value = "", .Label = "x"}}},
                                                          {{"sum", {.Value = "3", .Label = ""}}}};
  auto plain = k.Grid(kEditor, k.MetaInfo.Form, rows, "");
  ASSERT_THAT(plain, IsOk());
  EXPECT_EQ(plain->Header, (std::vector<std::string>{"Поле sum", "Поле rate"}));
  EXPECT_EQ(plain->Rows.size(), 2u);
  auto with_actions = k.Grid(kEditor, k.MetaInfo.Form, rows, "act");
  ASSERT_THAT(with_actions, IsOk());
  EXPECT_EQ(with_actions->Header, (std::vector<std::string>{"Поле sum", "Поле rate", "Действия"}));
}

http::Request FormsPost(std::string body) {
  http::Request r;
  r.method = "POST";
  r.header.Set("Content-Type", "application/x-www-form-urlencoded");
  r.body = std::move(body);
  return r;
}

TEST(ContractForms, PostedFormReadsEditableFieldsAndChecksMoneyAndRequired) {
  auto name = [](const char* alias) { return form::Hash(kEditor.SessionID, alias); };
  struct Case {
    std::string sum;   // posted, "+" for a blank
    std::string rate;  // a six-decimal number gets no check from here
    std::string error;
  };
  const std::vector<Case> cases = {
      {"12.50", "xyz", ""},
      {"1+250,50", "1.123456", ""},
      {"abc", "1", "contract: form not valid"},
      {"12abc", "1", "contract: form not valid"},
      {"1.2.3", "1", "contract: form not valid"},
      {"", "1", "contract: form not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sum);
    const contract::Contract k = FormsContract();
    lib::procedure::EntityValues values = k.MetaInfo.FormValues;
    values["untouched"] = {.Value = "остаётся", .Label = ""};
    const std::string body = name("sum") + "=" + c.sum + "&" + name("rate") + "=" + c.rate + "&" + name("fixed") +
                             "=changed&" + name("secret") + "=changed";
    auto parsed = k.ParseForm(FormsPost(body), kEditor, k.MetaInfo.Form, values);
    if (c.error.empty())
      EXPECT_THAT(parsed, IsOk());
    else
      EXPECT_THAT(parsed, IsError(c.error));
    // Read whether or not the post is valid; fields not editable or not shown keep their values.
    EXPECT_EQ(values.ValueOf("rate"), c.rate);
    EXPECT_EQ(values.ValueOf("fixed"), "как было");
    EXPECT_EQ(values.ValueOf("secret"), "тайна");
    EXPECT_EQ(values.ValueOf("untouched"), "остаётся");
    EXPECT_TRUE(values.contains("seventh"));  // posted nothing, read as empty
  }
}

}  // namespace
