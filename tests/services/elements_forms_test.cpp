// Forms of library fields rendered and read back by the field-library service, over a
// scratch database, with the real counteragents service beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/procedure/meta/form/form.h"
#include "services/counteragent/client.h"
#include "services/counteragent/server.h"
#include "services/elements/client.h"
#include "services/elements/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"

namespace {

namespace el = services::elements;
namespace form = lib::procedure::meta::form;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// The service is started with this salt and Input() hashes with it too. With two different salts
// the posted values would carry names the service does not expect.
constexpr std::string_view kFormSalt = "form_salt";

// Without TOLM_SOURCE_DIR the templates are looked up under the working directory, so the test
// must then be started from the source root.
std::string SourceTemplates() {
  const char* source = std::getenv("TOLM_SOURCE_DIR");
  return std::string(source ? source : ".") + "/web/templates/";
}

// Starts two services for each test, counteragents first and elements on top, and gives the test
// an organisation of its own. Place() creates a field, Input() names its form input, and Save()
// packs both into a request.
class ElementsFormsTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so without this
    // check the set-up would go on without a usable database.
    if (HasFatalFailure() || IsSkipped()) return;
    // The counter is shared by the tests of one process: the first gets organisation 5010, the
    // next 5020. The gap leaves org_ + 1 free to stand for a foreign organisation.
    static std::atomic<std::uint64_t> next{1};
    org_ = 5000 + 10 * next++;
    // Must run before the elements service starts, because the client made from it goes into that
    // service's handles.
    ASSERT_THAT(services_.Serve("counteragent",
                                [](lib::rpc::Listener& l) { services::counteragent::InitServer(Pool(), l, {}); }),
                IsOk());
    counteragents_ = std::make_shared<services::counteragent::Client>(services_.Rpc("counteragent"));
    el::Handles handles{.pool = Pool(),
                        .salt = std::string(kFormSalt),
                        .templates = SourceTemplates(),
                        .counteragents = counteragents_};
    // The lambda holds its own copy of the handles, so it does not depend on a local that ends
    // with SetUp.
    ASSERT_THAT(services_.Serve("elements", [handles](lib::rpc::Listener& l) { el::InitServer(handles, l, {}); }),
                IsOk());
    rpc_ = services_.Rpc("elements");
    client_ = std::make_unique<el::Client>(rpc_);
  }

  lib::rpc::client::Stub<el::api::Api> Stub() const { return lib::rpc::client::Stub<el::api::Api>(rpc_); }

  // Adds the field and reads it back, because the service draws the Name itself and later steps
  // need that name. A failure is recorded without stopping the test, and the caller then gets a
  // ProcField with default values.
  el::types::ProcField Place(const std::string& label, std::uint64_t kind, std::uint64_t reference = 0) {
    el::types::Field f;
    f.Type = kind;
    f.Label = label;
    f.Reference = reference;
    auto id = client_->AddField(f, org_, 7);
    EXPECT_THAT(id, IsOk()) << label;
    // After a failed add, id holds an error and must not be dereferenced, so 0 is looked up
    // instead.
    auto got = client_->GetField(id ? *id : 0, org_);
    EXPECT_THAT(got, IsOk()) << label;
    el::types::ProcField placed;
    // Assigning through the base reference fills only the Field part and leaves Required, Disabled
    // and the other placing members at their defaults.
    if (got) static_cast<el::types::Field&>(placed) = *got;
    return placed;
  }

  // The organisation matches the one in the requests, since a user of another organisation is
  // refused.
  lib::auth::User User() const {
    lib::auth::User u;
    u.UserID = 77;
    u.OrganizationID = org_;
    u.SubdivisionID = org_;
    return u;
  }

  // The keys of data must be input names from Input(), not field names. A value may be one string
  // or an array of strings, and an empty data posts nothing.
  el::request::SaveFields Save(std::vector<el::types::ProcField> fields, nlohmann::json data) const {
    el::request::SaveFields p{.OrganizationID = org_, .SubdivisionID = org_, .Fields_ = std::move(fields)};
    for (const auto& [k, v] : data.items()) p.Data.emplace(k, v);
    p.User = User();
    return p;
  }

  static std::string Input(const el::types::ProcField& f) { return form::Hash(kFormSalt, f.Name); }

  // Members are destroyed in reverse order, so client_ goes before the connection and the loopback
  // services it relies on.
  std::uint64_t org_ = 0;
  testsupport::Loopback services_;
  std::shared_ptr<services::counteragent::Client> counteragents_;
  std::shared_ptr<lib::rpc::client::Client> rpc_;
  std::unique_ptr<el::Client> client_;
};

TEST_F(ElementsFormsTest, SaveFormLabelsACounteragentOfTheOrganisation) {
  services::counteragent::types::Counteragent c;
  c.OrganizationID = org_;
  c.ChangerID = 7;
  c.Name = "Альфа";
  c.INN = "7701234567";
  c.KPP = "770101001";
  auto id = counteragents_->AddCounteragent(c);
  ASSERT_THAT(id, IsOk());
  const auto field = Place("Поставщик", 23);
  struct Case {
    std::string posted;
    std::vector<std::string> label;
    bool info;
  };
  // Only the id of a stored counteragent is labelled. Its name in lower case is not looked up, and
  // the id plus 1000 matches no row, yet both saves still succeed.
  for (const Case& t : std::vector<Case>{{std::to_string(*id), {"Альфа 7701234567"}, true},
                                         {"альфа", {}, false},
                                         {std::to_string(*id + 1000), {}, false}}) {
    auto saved = Stub().Call<el::api::SaveForm>(Save({field}, {{Input(field), t.posted}}));
    ASSERT_THAT(saved, IsOk()) << t.posted;
    const auto& entry = saved->at(field.Name);
    // The posted text comes back unchanged even when it names no counteragent.
    EXPECT_EQ(entry.Value, t.posted);
    EXPECT_EQ(entry.Label, t.label) << t.posted;
    // is_object() has to come first, because value() throws on JSON that is not an object.
    EXPECT_EQ(entry.Info.is_object() && entry.Info.value("w", "") == "Альфа", t.info) << entry.Info.dump();
  }
}

TEST_F(ElementsFormsTest, SaveFormLabelsListValuesFromTheFieldsVersion) {
  const std::uint64_t classifier =
      std::stoull(Value("INSERT INTO user_classifiers.classifiers (organization_id, classifier_name, version_id)"
                        " VALUES ($1, 'Склады', 2) RETURNING classifier_id",
                        db::Args(org_)));
  // An item's stored form: a shown caption and a hidden code.
  auto meta = [](const std::string& name) {
    form::Form f = form::New("", "x");
    form::E shown{.Name = "a", .Label = "Название", .Value = name};
    form::E hidden{.Name = "b", .Label = "Код", .Value = "код"};
    // The expected labels are bare names such as Склад 3, so the code from this disabled element
    // must not show up in them.
    auto code = form::Text(hidden);
    code->Disabled = true;
    f.Fields({form::Text(shown), code});
    return f.Serialize();
  };
  // Organisations are 10 apart and the offsets below stay under 10, so the item ids of two tests
  // in this process cannot collide.
  const std::uint64_t base = 100000 + org_;
  struct Row {
    std::uint64_t id;
    std::string name;
    int xmin;
    int xmax;
  };
  // The classifier is at version 2, and a row is seen from v_xmin until v_xmax, where 0 means no
  // end. So 3, 5 and 7 are visible and 9, ended at 2, is not. Row 5 is never posted, which shows
  // that only chosen items give labels.
  for (const Row& r : std::vector<Row>{{base + 3, "Склад 3", 1, 0},
                                       {base + 5, "Склад 5", 1, 0},
                                       {base + 7, "Склад 7", 2, 0},
                                       {base + 9, "Склад 9 старый", 1, 2}}) {
    Sql("INSERT INTO user_classifiers.list_items (item_id, classifier_id, item_view_meta, v_xmin, v_xmax)"
        " VALUES ($1, $2, $3, $4, $5)",
        db::Args(r.id, classifier, meta(r.name), r.xmin, r.xmax));
  }
  const auto field = Place("Склад", 1000, classifier);
  const auto other = Place("Склад ещё", 1000, classifier);
  // The first field posts an array of two ids and the second a single string, so both shapes go
  // through one save.
  auto saved = Stub().Call<el::api::SaveForm>(
      Save({field, other}, {{Input(field), {std::to_string(base + 3), std::to_string(base + 7)}},
                            {Input(other), std::to_string(base + 9)}}));
  ASSERT_THAT(saved, IsOk());
  const auto& two = saved->at(field.Name);
  // Several posted strings are stored as one JSON array of numbers, without quotes or blanks.
  EXPECT_EQ(two.Value, "[" + std::to_string(base + 3) + "," + std::to_string(base + 7) + "]");
  EXPECT_THAT(two.Label, ElementsAre("Склад 3", "Склад 7"));
  // A row the field's version no longer sees labels nothing.
  EXPECT_TRUE(saved->at(other.Name).Label.empty());
}

TEST_F(ElementsFormsTest, SaveFormAnswersALotFieldAsJson) {
  const auto lot = Place("Лот", 25);
  auto required = lot;
  required.Required = true;
  nlohmann::json answer;
  // Sent and read as raw JSON so that the test can see the exact keys of the answer, including one
  // that is present but null.
  nlohmann::json params = nlohmann::json::parse(record::MarshalString(Save({required}, {{Input(lot), ""}})));
  ASSERT_THAT(testsupport::CallJson(*rpc_, "Elements.SaveForm", params, &answer), IsOk());
  const auto& entry = answer[lot.Name];
  EXPECT_FALSE(entry["Valid"].get<bool>());
  // Without this flag the test would pass even if the loop met no element with t equal to 7.
  bool checked = false;
  for (const auto& box : entry["Element"]["x"]) {
    if (box["t"] != 7) continue;
    checked = true;
    EXPECT_TRUE(box["c"].contains("func") && box["c"]["func"].is_null()) << box.dump();
  }
  EXPECT_TRUE(checked) << entry.dump();
}

// A disabled field is absent from the answer, neither valid nor invalid, even when it is required
// and has a posted value. The second field, invalid because of its text abc, shows that the rest
// of the form is still checked.
TEST_F(ElementsFormsTest, DisabledFieldsAreNotRead) {
  auto text = Place("Текст", 2);
  auto shown = Place("Число", 15);
  text.Disabled = true;
  text.Required = true;
  auto saved = Stub().Call<el::api::SaveForm>(Save({text, shown}, {{Input(text), "x"}, {Input(shown), "abc"}}));
  ASSERT_THAT(saved, IsOk());
  EXPECT_FALSE(saved->contains(text.Name));
  EXPECT_FALSE(saved->at(shown.Name).Valid);
}

TEST_F(ElementsFormsTest, StoredTextIsEscapedInEveryTemplate) {
  const auto text = Place("Поле <b>", 2);
  const auto number = Place("Сумма", 15);
  lib::procedure::EntityValues values;
  values.emplace(text.Name, lib::procedure::MetaValue{.Value = "<script>alert(1)</script>"});
  values.emplace(number.Name, lib::procedure::MetaValue{.Value = "<script>"});
  // Markup comes in through a label as well as through the values, so both routes into the page
  // are covered.
  el::request::RenderFields fields{.OrganizationID = org_, .Fields_ = {text, number}, .Values = values};
  fields.User = User();
  el::request::RenderTable table{.OrganizationID = org_, .Fields_ = {text, number}, .Values = {values}};
  table.WithTextColumns = {{.N = text.Name, .L = "<i>"}};
  el::request::RenderElement one{.OrganizationID = org_, .Element = lib::procedure::meta::element::Element{}};
  one.Element->Name = text.Name;
  one.Values.Value = "<script>";
  one.User = User();
  const auto stub = Stub();
  struct Case {
    const char* name;
    base::Result<std::string> html;
  };
  for (auto& c : std::vector<Case>{{"form", stub.Call<el::api::RenderForm>(fields)},
                                   {"view", stub.Call<el::api::RenderView>(fields)},
                                   {"table", stub.Call<el::api::RenderTable>(table)},
                                   {"element", stub.Call<el::api::RenderElement>(one)}}) {
    ASSERT_THAT(c.html, IsOk()) << c.name;
    EXPECT_THAT(*c.html, Not(HasSubstr("<script>"))) << c.name;
    EXPECT_THAT(*c.html, Not(HasSubstr("<b>"))) << c.name;
    // The escaped form must be there too; otherwise a template that dropped the value altogether
    // would pass.
    EXPECT_THAT(*c.html, HasSubstr("&lt;script&gt;")) << c.name;
  }
  auto form_html = stub.Call<el::api::RenderForm>(fields);
  ASSERT_THAT(form_html, IsOk());
  EXPECT_THAT(*form_html, HasSubstr(Input(text)));  // inputs are named with the service's salt
}

TEST_F(ElementsFormsTest, CallsWithoutAUserOrWithAnUnplaceableFieldAreRefused) {
  const auto text = Place("Текст", 2);
  el::request::RenderFields fields{.OrganizationID = org_, .Fields_ = {text}};
  el::request::RenderElement one{.OrganizationID = org_, .Element = lib::procedure::meta::element::Element{}};
  one.Element->Name = text.Name;
  auto save = Save({text}, {});
  // Save() always sets a user, so it has to be taken out again here.
  save.User.reset();
  const auto stub = Stub();
  EXPECT_THAT(stub.Call<el::api::RenderForm>(fields), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(stub.Call<el::api::RenderElement>(one), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(stub.Call<el::api::SaveForm>(save), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(stub.Call<el::api::RenderView>(fields), IsOk());  // the card needs no user

  // A user of another organisation is refused too.
  fields.User = User();
  fields.User->OrganizationID = org_ + 1;
  EXPECT_THAT(stub.Call<el::api::RenderForm>(fields), IsErrorCode(base::Code::kInvalid));

  // Written with SQL because AddField refuses kind 24, so such a row cannot be made through the
  // service.
  const std::uint64_t search =
      std::stoull(Value("INSERT INTO elements.fields (organization_id, field_type, field_name, field_label)"
                        " VALUES ($1, 24, 'SEARCHxxxxxxxxxxxxxx', 'Поиск') RETURNING field_id",
                        db::Args(org_)));
  el::types::ProcField placed;
  placed.ID = search;
  placed.Name = "SEARCHxxxxxxxxxxxxxx";
  // Puts back a user of the right organisation, so that the refusals below come from the field and
  // not from the user.
  fields.User = User();
  // The good text field does not help: one field that cannot be placed refuses the whole form
  // instead of being left out.
  fields.Fields_ = {text, placed};
  EXPECT_THAT(stub.Call<el::api::RenderForm>(fields), IsError(std::string(el::kTooFew)));
  EXPECT_THAT(stub.Call<el::api::RenderView>(fields), IsError(std::string(el::kTooFew)));
}

TEST_F(ElementsFormsTest, StartUpRefusesAMalformedSaltOrAMissingTemplate) {
  struct Case {
    const char* name;
    std::string salt;
    std::string templates;
  };
  // Each case spoils one value and keeps the other good, so a refusal can be traced to that value.
  for (const Case& c : std::vector<Case>{{"a short salt", "abc", SourceTemplates()},
                                         {"digits in the salt", "abc123def", SourceTemplates()},
                                         {"no templates", "form_salt", "/nonexistent/"}}) {
    EXPECT_THAT(el::Server::New({.pool = Pool(), .salt = c.salt, .templates = c.templates}), Not(IsOk())) << c.name;
  }
  // The same call with both values good succeeds, which shows that leaving out the counteragents
  // client is not what failed above.
  EXPECT_THAT(el::Server::New({.pool = Pool(), .salt = "form_salt", .templates = SourceTemplates()}), IsOk());
}

}  // namespace
