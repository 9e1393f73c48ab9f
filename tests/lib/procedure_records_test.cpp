/*
 * Pins down how procedure records move between stored JSON, C++ objects, outgoing JSON and
 * templates. Scan and Unmarshal read text into objects, while Marshal and MarshalString write it
 * with exact keys, key order and omitted fields, so most checks compare whole strings. Several
 * records are asymmetric: a field may be read but not written, or shown to templates but kept out
 * of JSON. The remaining tests cover rights lookup, filling of links and state lists.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "lib/crypto/url/url.h"
#include "lib/procedure/entity.h"
#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/state.h"
#include "lib/procedure/template.h"
#include "lib/procedure/values.h"
#include "lib/procedure/xlinks/xlinks.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "platform/tmpl/value.h"
#include "support/matchers.h"

namespace {

namespace procedure = lib::procedure;
using testsupport::IsError;
using testsupport::IsOk;

TEST(EntityValuesScan, NullTextAndBrokenJson) {
  procedure::EntityValues values;
  // A missing text is an error, unlike "{}", which is a valid empty map.
  EXPECT_THAT(values.Scan(std::nullopt), IsError("Incompatible type for user"));

  // Scan replaces the contents instead of merging, so this entry has to disappear.
  values.emplace("kept", procedure::MetaValue{});
  ASSERT_THAT(values.Scan("{}"), IsOk());
  EXPECT_TRUE(values.empty());

  // The short keys v, l and i feed Value, Label and Info. A null entry still creates its key, with
  // all parts null.
  ASSERT_THAT(values.Scan(R"({"a":{"v":"1","l":["one"],"i":{"k":2}},"b":null})"), IsOk());
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values.at("a").Value, "1");
  EXPECT_EQ(values.at("a").Label, nlohmann::json({"one"}));
  EXPECT_EQ(values.at("a").Info, nlohmann::json({{"k", 2}}));
  EXPECT_TRUE(values.at("b").Value.is_null());
  EXPECT_EQ(values.ValueOf("a"), "1");
  // ValueOf answers null for an unknown key, where at() would throw.
  EXPECT_TRUE(values.ValueOf("missing").is_null());

  // Two ways to fail: text that is not JSON, and valid JSON that is not an object.
  EXPECT_FALSE(values.Scan("{").has_value());
  EXPECT_FALSE(values.Scan("[]").has_value());
  EXPECT_EQ(values.size(), 2u);  // a failed read leaves the map as it was
}

TEST(EntityValuesJson, InfoLeftOutWhenAbsent) {
  procedure::EntityValues values;
  values["x"] = procedure::MetaValue{"v", nlohmann::json::array({"l"}), nullptr};
  values["y"] = procedure::MetaValue{nullptr, nullptr, nlohmann::json{{"a", 1}}};
  // A null label is still written as "l":null, but a null Info drops its "i" key altogether.
  EXPECT_EQ(record::MarshalString(values), R"({"x":{"v":"v","l":["l"]},"y":{"v":null,"l":null,"i":{"a":1}}})");

  procedure::MetaValue read;
  // Keys absent from the text leave their parts null, and a value may itself be a list.
  ASSERT_THAT(record::Unmarshal(R"({"v":["a","b"]})", read), IsOk());
  EXPECT_TRUE(read.Info.is_null());
  EXPECT_EQ(read.Value, nlohmann::json({"a", "b"}));
}

TEST(HasAccess, ExactAndCaseSensitive) {
  procedure::ApprovalEntity entity;
  procedure::Lot lot;
  EXPECT_FALSE(entity.HasAccess("proposal_add"));
  EXPECT_FALSE(lot.HasAccess(""));
  entity.Rights = {"contracts/edit", "proposal_add"};
  // The two types each have their own HasAccess, so they get the same rights and must agree on
  // every label.
  lot.Rights = entity.Rights;
  for (const auto& [label, want] : std::vector<std::pair<std::string, bool>>{
           {"proposal_add", true}, {"Proposal_add", false}, {"contracts/edit", true}, {"contracts", false}}) {
    EXPECT_EQ(entity.HasAccess(label), want) << label;
    EXPECT_EQ(lot.HasAccess(label), want) << label;
  }
}

TEST(PrepareLinks, FillsMarksAndSharesSubEntries) {
  auto sub = std::make_shared<procedure::Action>();
  sub->Href = "/procedure/view/:procedureId:/";
  procedure::Actions actions(4);
  actions[0].Href = "/procedure/:procedureId:/lots/";
  // The null sub-entry checks that the walk over Sub skips empty pointers.
  actions[0].Sub = {sub, nullptr};
  actions[1].Href = "/procedure/view/:procedureId:";
  actions[2].Href = "/procedure/:itemId:/:procedureId:/";
  actions[3].Href = "/elsewhere/";
  actions[3].Active = true;

  const std::map<std::string, std::string> params = {{"procedureId", "x7"}};
  // Each ":key:" found in the parameters is replaced first, and the finished link is then compared
  // with the address given last. An entry becomes active when its link equals the address or the
  // address with "/" added.
  auto out = procedure::PrepareLinks(actions, params, "/procedure/view/x7");
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].Href, "/procedure/x7/lots/");
  EXPECT_FALSE(out[0].Active);
  EXPECT_EQ(out[1].Href, "/procedure/view/x7");
  EXPECT_TRUE(out[1].Active);
  EXPECT_EQ(out[2].Href, "/procedure/:itemId:/x7/");  // an unknown key stays
  EXPECT_TRUE(out[3].Active);                         // never cleared

  // The input's own entries keep their links; its sub-entries were filled in place.
  EXPECT_EQ(actions[0].Href, "/procedure/:procedureId:/lots/");
  EXPECT_FALSE(actions[1].Active);
  // This link ends in "/" and the address does not, so it is the added "/" that makes it match.
  EXPECT_EQ(sub->Href, "/procedure/view/x7/");
  EXPECT_TRUE(sub->Active);
  // Entries are copied but sub-entries are shared pointers, so input and output hold the same
  // object. Its placeholder is now gone, and a later call with other parameters would find nothing
  // left to replace in it.
  EXPECT_EQ(out[0].Sub[0], sub);

  auto deeper = procedure::PrepareLinks(actions, params, "/procedure/view/x7/lots/");
  // A page below the link's address does not activate it, since there is no prefix matching.
  EXPECT_FALSE(deeper[1].Active);
  auto slash = procedure::PrepareLinks(actions, params, "/procedure/view/x7/");
  EXPECT_FALSE(slash[1].Active);  // "/procedure/view/x7" is not the address with a "/" added
}

TEST(ActionJson, SubEntriesAndTheActionKey) {
  procedure::Action a;
  a.ActionText = "open";
  a.Sub = {std::make_shared<procedure::Action>()};
  a.Sub[0]->Href = "/x/";
  const std::string text = record::MarshalString(a);
  // ActionText travels under the key "Action". Empty rights are written as null, while an empty
  // Sub is left out, as the inner entry shows.
  EXPECT_EQ(text, R"({"Type":"","Href":"","Action":"open","Value":"","Rights":null,"sub":[{"Type":"","Href":"/x/",)"
                  R"("Action":"","Value":"","Rights":null,"Active":false}],"Active":false})");
  procedure::Action back;
  ASSERT_THAT(record::Unmarshal(text, back), IsOk());
  EXPECT_EQ(back.ActionText, "open");
  ASSERT_EQ(back.Sub.size(), 1u);
  ASSERT_NE(back.Sub[0], nullptr);
  EXPECT_EQ(back.Sub[0]->Href, "/x/");
}

TEST(XProcLinks, FillLinksAndSubject) {
  auto ids = lib::crypto::url::Scrambler::New("a key of the test");
  ASSERT_THAT(ids, IsOk());
  procedure::xlinks::XProcLinks links;
  links.GpzId = 5;
  links.ProcId = 9;
  procedure::EntityValues values;
  links.Fill(values, *ids);
  // Encrypting the same id again must give the same text for one key, otherwise these expected
  // links could not be rebuilt here.
  EXPECT_EQ(links.GpzLink, "/gpz/edit_item/" + ids->EncryptURL("5") + "/");
  EXPECT_EQ(links.ProcLink, "/procedure/view/" + ids->EncryptURL("9") + "/");
  EXPECT_EQ(links.TenderObject, "");

  // Numbers become text in a short general form: the integer 12 stays "12", but the double 1e6
  // turns into "1e+06".
  for (const auto& [stored, want] : std::vector<std::pair<nlohmann::json, std::string>>{
           {12, "12"}, {"Поставка бумаги", "Поставка бумаги"}, {nullptr, ""}, {2.5, "2.5"}, {1e6, "1e+06"}}) {
    values["tender_object"] = procedure::MetaValue{stored, nullptr, nullptr};
    // The same links object is filled on every pass, so Fill must overwrite the subject. In the
    // null case the previous text would otherwise remain.
    links.Fill(values, *ids);
    EXPECT_EQ(links.TenderObject, want) << stored.dump();
  }
}

TEST(States, LotStatesAndProcedureContext) {
  auto lots = procedure::LotStates();
  EXPECT_EQ(lots.size(), 13u);
  EXPECT_EQ(lots.at("Проект лота"), 1001u);
  EXPECT_EQ(lots.at("Лот завершен (отменен)"), 1990u);

  procedure::AllStates all;
  all.ProcedureStates = {{5, "state_published", "Проводится процедура"}, {0, "state_initial", "Проект процедуры"}};
  all.LotStates = {{1001, "state_lot_initial", "Проект лота"}};
  // Only the procedure states go into the context, as name to id; the lot state is left out. Id 0
  // is a real state and is kept.
  auto context = all.Context();
  EXPECT_EQ(context, (lib::procedure::meta::element::OptionsLoaderContext{{"Проводится процедура", 5},
                                                                          {"Проект процедуры", 0}}));
}

TEST(Templates, MetaTravelsAsOneString) {
  procedure::Ptemplate p;
  p.Meta_info = R"({"forms":{"a":1},"x":"<b>"})";
  EXPECT_EQ(p.Marshal(), R"("{\"forms\":{\"a\":1},\"x\":\"\u003cb\u003e\"}")");
  procedure::Template t;
  // An empty meta still gives a valid JSON string.
  t.Meta_info = "";
  EXPECT_EQ(t.Marshal(), R"("")");
  std::vector<procedure::Template> list(1);
  list[0].Meta_info = "{}";
  // Inside a list each template is reduced to its meta string in the same way, so id and name are
  // not written.
  EXPECT_EQ(record::MarshalString(list), R"(["{}"])");

  // Reading stays field by field.
  procedure::Template read;
  ASSERT_THAT(record::Unmarshal(R"({"id":3,"template_name":"T","meta_info":"{}","is_gpz":true})", read), IsOk());
  EXPECT_EQ(read.Id, 3u);
  EXPECT_TRUE(read.IsGPZ);
  EXPECT_EQ(read.Meta_info, "{}");
}

TEST(Templates, MetaScanAndContainers) {
  procedure::MetaInfo meta;
  EXPECT_THAT(meta.Scan(std::nullopt), IsError("Incompatible type for template meta"));
  // The description is read from the key "template_description", and the containers are held by
  // pointer.
  ASSERT_THAT(meta.Scan(R"({"template_description":"d","components":["c"],)"
                        R"("doc_containers":[{"id":4,"name":"N","states":["s"]}]})"),
              IsOk());
  EXPECT_EQ(meta.Description, "d");
  ASSERT_EQ(meta.DocContainers.size(), 1u);
  EXPECT_EQ(meta.DocContainers[0]->Name, "N");

  procedure::DocContainer c;
  // Set before reading and different from the 9 in the text, so an overwrite would be noticed.
  c.OrganizationID = 8;
  c.MetaInfo = R"({"id":2,"name":"Пакет","po":"procedure","object_id":5,"is_approvalble":true,"exported_to":[1,2],)"
               R"("docx_templates":[{"FileId":7,"FileName":"a.docx"}],"OrganizationID":9})";
  // Unmarshal parses the container's own MetaInfo text into the fields of the same object. The
  // keys differ from the field names, for instance "po" for ParentObject.
  ASSERT_THAT(c.Unmarshal(), IsOk());
  EXPECT_EQ(c.ID, 2u);
  EXPECT_EQ(c.ParentObject, "procedure");
  EXPECT_TRUE(c.IsApprovalble);
  EXPECT_EQ(c.ExportedTo, (std::vector<std::uint64_t>{1, 2}));
  ASSERT_EQ(c.DocxTemplateList.size(), 1u);
  EXPECT_EQ(c.DocxTemplateList[0].FileName, "a.docx");
  EXPECT_EQ(c.OrganizationID, 8u);  // never read from JSON
  c.MetaInfo = "{";
  EXPECT_FALSE(c.Unmarshal().has_value());
}

TEST(ProposalJson, KeysAndTheStateThatNeverTravels) {
  procedure::Proposal p;
  p.ID = 1;
  p.State = "internal";
  p.Values.State = "sent";
  // The proposal's own State is dropped and the one inside Values is written. A zero rank and a
  // zero SbAstID are left out, so in the output zero looks the same as unset.
  EXPECT_EQ(record::MarshalString(p), R"({"id":1,"meta_info":{"form":{},"state":"sent"}})");
  p.CriterialRank = 2.5;
  p.SbAstID = 77;
  EXPECT_EQ(record::MarshalString(p),
            R"({"id":1,"criterial_rank":2.5,"meta_info":{"form":{},"state":"sent"},"SbAstID":77})");
  procedure::Proposal read;
  // The top-level State is ignored on reading too, and a missing "state" in meta_info does not
  // stop the form from being read.
  ASSERT_THAT(record::Unmarshal(R"({"State":"x","meta_info":{"form":{"a":{"v":"1"}}}})", read), IsOk());
  EXPECT_EQ(read.State, "");
  EXPECT_EQ(read.Values.Form.ValueOf("a"), "1");
}

}  // namespace

namespace {

TEST(TemplateAccess, FormValuesLinksAndElementMethods) {
  procedure::ApprovalEntity entity;
  entity.Meta_info["tender_object"] = procedure::MetaValue{"Бумага", nullptr, nullptr};
  tmpl::Value v = tmpl::Value::From(entity);
  // Templates reach struct fields by their C++ names and map entries by key through the same
  // Member call. Every step returns a result, so it is asserted before the next one uses it.
  auto values = v.Member("Meta_info");
  ASSERT_THAT(values, IsOk());
  auto subject = values->Member("tender_object");
  ASSERT_THAT(subject, IsOk());
  auto text = subject->Member("Value");
  ASSERT_THAT(text, IsOk());
  EXPECT_EQ(text->String(), "Бумага");

  procedure::xlinks::XProcLinks links;
  links.ProcLink = "/procedure/view/x/";
  auto link = tmpl::Value::From(links).Member("ProcLink");
  ASSERT_THAT(link, IsOk());
  EXPECT_EQ(link->String(), "/procedure/view/x/");
  // The link is set and readable from a template, yet the JSON form stays an empty object.
  EXPECT_EQ(record::MarshalString(links), "{}");

  lib::procedure::meta::element::Element e;
  e.Type = 16;
  e.Value = {"7707083893"};
  // Neither name is assigned above, so both answers are worked out from the element: Type 16 gives
  // "text", and GetValue gives the single entry of Value as plain text.
  auto tpl = tmpl::Value::From(e).Member("TplType");
  ASSERT_THAT(tpl, IsOk());
  EXPECT_EQ(tpl->String(), "text");
  auto first = tmpl::Value::From(e).Member("GetValue");
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->String(), "7707083893");
}

}  // namespace
