/*
 * Tests a form library by a round trip and then the page that serves such a form. In the first
 * part one form holding many kinds of field is drawn through the real fragment templates, the HTML
 * is scraped into the post a browser would make of it, and a second form built the same way parses
 * that post and is compared field by field. In the second part an app over the testform routes is
 * asked for the page and posted to, with inputs addressed by the salted hash of their field names.
 * The loaders behind the classifiers are stubs, so the round trip needs no database.
 */
#include "controller/testform/testform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/form/context.h"
#include "lib/form/form.h"
#include "lib/hash/hash.h"
#include "platform/tmpl/template.h"

namespace {

namespace el = lib::form::elements;
using controllertest::Body;
using controllertest::Contains;
using controllertest::Req;
using controllertest::Serve;

// ---- the fragments of the catalogue, drawn and posted back ----

std::string Unescape(std::string s) {
  // The ampersand entity comes last so that text is decoded once: "&amp;lt;" must end as "&lt;",
  // and decoding "&amp;" first would turn it into "<".
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&#34;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  // The search resumes after the character just put in, so a decoded "&" cannot join the text
  // behind it into a new match: "&amp;amp;" gives "&amp;".
  for (const auto& [entity, ch] : kEntities)
    for (std::size_t at = s.find(entity); at != std::string::npos; at = s.find(entity, at + ch.size()))
      s.replace(at, entity.size(), ch);
  return s;
}

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The value of a quoted attribute of an opening tag; empty when it has none.
std::string Attribute(std::string_view tag, std::string_view name) {
  // The key includes the equals sign and the opening quote, so an attribute written without quotes
  // is not found and reads as empty.
  const std::string key = std::string(name) + "=\"";
  for (std::size_t at = tag.find(key); at != std::string_view::npos; at = tag.find(key, at + 1)) {
    // Whitespace must stand before the name, otherwise asking for "name" would also match the tail
    // of "data-name". The test for position 0 keeps the look at the previous character inside the
    // tag.
    if (at == 0 || !IsSpace(tag[at - 1])) continue;
    const std::size_t start = at + key.size();
    return Unescape(std::string(tag.substr(start, tag.find('"', start) - start)));
  }
  return {};
}

// Whether an opening tag carries a bare attribute such as "checked".
bool Flag(std::string_view tag, std::string_view name) {
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    // The name must be a whole word: whitespace before it, and whitespace, ">" or "=" after it.
    // Both a bare checked and checked="checked" count, while "data-checked" does not.
    if (at > 0 && IsSpace(tag[at - 1]) && end < tag.size() && (IsSpace(tag[end]) || tag[end] == '>' || tag[end] == '='))
      return true;
  }
  return false;
}

// The opening tags of an element kind, each with what lies up to its closing tag (when
// the element has one).
std::vector<std::pair<std::string, std::string>> Tags(std::string_view html, std::string_view kind, bool closed) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string open = "<" + std::string(kind);
  const std::string close = "</" + std::string(kind) + ">";
  for (std::size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at + 1)) {
    // Skips longer element names that merely begin with the kind asked for, since the next
    // character has to end the name.
    if (!IsSpace(html[at + open.size()]) && html[at + open.size()] != '>') continue;
    // The tag is taken to end at the first ">", which holds as long as attribute values are drawn
    // with that character escaped.
    const std::size_t end = html.find('>', at) + 1;
    std::string inner;
    // The inner text stops at the first closing tag, so elements of the same kind must not nest.
    // It is handed over still escaped; callers decode it themselves.
    if (closed) inner = std::string(html.substr(end, html.find(close, end) - end));
    out.emplace_back(std::string(html.substr(at, end - at)), std::move(inner));
  }
  return out;
}

// What a browser posts for the page's inputs, selects and text areas, as they are drawn.
lib::vezede::Form Submit(const std::string& html) {
  // Values are added by element kind, not in page order: inputs, then text areas, then selects.
  // Nothing here may therefore depend on the order of differently drawn fields.
  lib::vezede::Form posted;
  for (const auto& [tag, inner] : Tags(html, "input", false)) {
    const std::string name = Attribute(tag, "name");
    if (name.empty() || Flag(tag, "disabled")) continue;
    // A browser sends nothing for an unticked checkbox, so the field called "off" is absent from
    // the post and has to be read back as false.
    if (Attribute(tag, "type") == "checkbox" && !Flag(tag, "checked")) continue;
    posted.body.Add(name, Attribute(tag, "value"));
  }
  for (const auto& [tag, inner] : Tags(html, "textarea", true)) {
    std::string text = inner;
    // HTML drops one newline right after the opening textarea tag. The sample value "\nстрока
    // 1\nстрока <2>" begins with a newline of its own, so it survives only when the fragment draws
    // an extra one before it.
    if (text.starts_with("\n")) text.erase(0, 1);
    posted.body.Add(Attribute(tag, "name"), Unescape(text));
  }
  for (const auto& [tag, inner] : Tags(html, "select", true)) {
    const std::string name = Attribute(tag, "name");
    std::string first;
    bool any = false;
    for (const auto& [option, label] : Tags(inner, "option", false)) {
      if (first.empty()) first = Attribute(option, "value");
      if (!Flag(option, "selected")) continue;
      // A multiple select adds one value per selected option under the same name, as for the users
      // 3 and 8 of the sample form.
      posted.body.Add(name, Attribute(option, "value"));
      any = true;
    }
    // A single select with nothing marked still posts a default option, while a multiple one posts
    // nothing at all.
    if (!any && !Flag(tag, "multiple") && !first.empty()) posted.body.Add(name, first);
  }
  return posted;
}

// Stub loaders that answer from the ids they are given, so the parsing side can rebuild a whole
// value from a posted id. The quotes and angle brackets in the names are there to make the
// fragments escape them.
std::shared_ptr<const lib::form::Hooks> ClassifierHooks() {
  auto hooks = std::make_shared<lib::form::Hooks>();
  const auto items = [](const std::vector<std::uint16_t>& ids) {
    el::ClassifierItems out;
    for (const auto id : ids) out.push_back({id, "01." + std::to_string(id), "Раздел \"" + std::to_string(id) + "\""});
    return base::Result<el::ClassifierItems>(out);
  };
  hooks->parsers.OKPD2Loader = items;
  hooks->parsers.OKVED2Loader = items;
  // Answers "Метр" and "006" for whatever id is asked, unlike the option list below where 2 is
  // "Штука". The expected unit in EveryFragment is set to match this answer, not the list.
  hooks->parsers.OKEIFormParserLoader = [](std::uint64_t id) {
    return base::Result<el::OKEI>(el::OKEI{.Value = id, .Name = "Метр", .Code = "006"});
  };
  hooks->elements.OKEILoader = [] {
    return std::vector<el::OKEI>{{.Value = 1, .Name = "Метр", .Code = "006"},
                                 {.Value = 2, .Name = "Штука", .Code = "796"}};
  };
  hooks->parsers.NomenclatureLoader = [](std::uint64_t, std::uint64_t id) {
    return base::Result<el::Nomenclature>(el::Nomenclature{.ID = id, .Name = "Болт <М8>"});
  };
  // Three users are on offer and the sample form picks 3 and 8, so 5 must stay unselected after
  // the round trip.
  hooks->UsersWithRoleOptionsLoader = [](std::uint64_t, std::uint64_t) {
    return base::Result<std::vector<el::SimpleSelectOption>>(
        std::vector<el::SimpleSelectOption>{{3, "Иванов"}, {5, "Петров"}, {8, "Сидоров"}});
  };
  return hooks;
}

// A form with one field of every fragment, each drawn with a value of its kind.
lib::form::Form EveryFragment(std::shared_ptr<const lib::form::Hooks> hooks) {
  // Two calls give forms with the same field names and the same salt, which is what lets a post
  // drawn from one be read by the other.
  lib::form::Form form("Все поля", "salt", 1, std::move(hooks));
  el::DateTime day, moment;
  day.at = std::chrono::sys_days(std::chrono::year{2018} / 3 / 5);
  moment.at = day.at + std::chrono::hours(9) + std::chrono::minutes(7);
  // Mixes both kinds of quote, a tag and an entity that is already escaped, so that missing as
  // well as doubled escaping changes the value read back.
  const std::string tricky = "a \"quoted\" <b>&amp;</b> 'текст'";
  form.Text(tricky, {.Name = "text"});
  form.Textarea("\nстрока 1\nстрока <2>", {.Name = "textarea"});
  form.Checkbox(true, {.Name = "on"});
  form.Checkbox(false, {.Name = "off"});
  form.SimpleSelect({{{1, "a"}, {2, "b & c"}}, 2}, {.Name = "select"});
  form.Date(day, {.Name = "date"});
  form.Date({}, {.Name = "no date"});
  form.Datetime(moment, {.Name = "datetime"});
  form.Hidden(tricky, {.Name = "hidden"});
  form.TRUQuantity(1234.5, 0, 0);
  // This is the largest unsigned 64-bit number; a detour through a double would round it. The
  // prices below add a fraction with no exact binary form, a very large number, a negative one and
  // a zero.
  form.ProposalPosition(18446744073709551615u, 0, 0);
  form.PriceWithVat(0.1, 0, 0);
  form.PriceNoVat(1e21, 0, 0);
  form.SumWithVat(-3, 0, 0);
  form.SumNoVat(0, 0, 0);
  form.ProcedureInitialPrice(1000.5, 18, 643, 0, 0);
  form.ContractPrice(1, 0, 978, 0, 0);
  form.ContractAdvanceAbsolute(2.25, 10, 840, 0, 0);
  form.ParticipantOfferPrice(3, 255, 65535, 0, 0);
  form.ContractDateSignPlan(day, {}, 0, 0);
  form.RefProcedureMethod(0, 0, 0);
  form.OKEI(2, 0, 0);
  form.OKVED2({2, 4}, 0, 0);
  form.OKPD2({}, 0, 0);
  form.Nomenclature(9, 0, 0);
  form.SpecLotItems(4, 0, 0, 1, 2);
  form.SpecProposalItems(6, 0, 0, 1, 2);
  form.VATRates(10, 0, 0);
  form.UsersWithRole({3, 8}, 1, 7, "Закупщик", 0);
  form.IsProcedureClose(true, 0, 0);
  form.Textarea("", {.Name = "empty"});
  // These two types are assembled by hand, so what a form element needs is filled in here: the
  // input name is the hash of the name and the same "salt" the form was built with, and the
  // template is looked up by type.
  for (const lib::form::ElementType type : {801, 802}) {
    form.Elements.push_back(std::make_unique<lib::form::Element>());
    auto& e = *form.Elements.back();
    e.Type = type;
    e.Name = "ref" + std::to_string(type);
    e.HashName = lib::hash::MD5(e.Name + "salt");
    e.Template = std::string(lib::form::TemplateName(type));
  }
  // The nomenclature draws what its loader answers.
  form.Element("Nomenclature")->Value = el::Nomenclature{.ID = 9, .Name = "Болт <М8>"};
  // The parser's loader names any unit "Метр", so the drawn value carries that name with id 2;
  // with "Штука" here the comparison after parsing would fail.
  form.Element("OKEI")->Value = el::OKEI{.Value = 2, .Name = "Метр", .Code = "006"};
  return form;
}

// Renders all elements of a form into one HTML string. The fragments are copied from disk under
// "form/" names, and "all.html" includes the one each element asks for. Templates have to be added
// before the set is loaded. A set that does not load fails the test and yields an empty string.
std::string Draw(lib::form::Form& form) {
  auto loader = std::make_shared<tmpl::MemoryLoader>();
  for (const auto& entry : std::filesystem::directory_iterator(controllertest::kTemplates / "form")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    loader->Add("form/" + entry.path().filename().string(), s.str());
  }
  loader->Add("all.html", "{% for e in context.Elements %}{% include e.Fragment %}{% endfor %}");
  auto set = diverere::render::TemplateSet::Load(loader);
  EXPECT_THAT(set, testsupport::IsOk());
  if (!set) return {};
  std::string out;
  EXPECT_THAT((*set)->Execute("all.html", {{"context", tmpl::Value::From(form.Context())}}, out), testsupport::IsOk());
  return out;
}

// The drawn form supplies the expected values and the second form does the parsing.
TEST(TypedFormFragments, EveryFragmentPostsBackTheValueItDraws) {
  const auto hooks = ClassifierHooks();
  auto drawn = EveryFragment(hooks);
  std::set<std::string> templates;
  for (const auto& e : drawn.Elements) templates.insert(e->Template);
  // Elements without a template would add an empty name, which must not count among the 29
  // distinct fragments.
  templates.erase("");
  EXPECT_EQ(templates.size(), 29u);

  const std::string html = Draw(drawn);
  // Pickers name their addresses; the chosen entries are shown.
  EXPECT_TRUE(Contains(html, R"(data-picker="/classifiers/okved2/")"));
  EXPECT_TRUE(Contains(html, R"(data-picker="/classifiers/okpd2/")"));
  EXPECT_TRUE(Contains(html, R"(data-picker="/classifiers/nomenclature/")"));
  EXPECT_TRUE(Contains(html, "Болт &lt;М8&gt;"));
  EXPECT_TRUE(Contains(html, "01.4 Раздел &quot;4&quot;")) << html;
  // The sample text contains a literal tag, so a raw one in the output would mean that some
  // fragment skipped escaping.
  EXPECT_FALSE(Contains(html, "<b>"));

  auto read = EveryFragment(hooks);
  ASSERT_THAT(read.ParseForm(Submit(html)), testsupport::IsOk()) << html;
  for (const auto& e : drawn.Elements) {
    SCOPED_TRACE(e->Name);
    const auto* back = read.Element(e->Name);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Value, e->Value);
  }
}

// The reading form starts with OKVED entries 2 and 4 chosen. Ending empty shows that the parse
// replaced the earlier choice instead of keeping it when nothing was picked.
TEST(TypedFormFragments, AnEmptyClassifierPostClearsTheChoice) {
  const auto hooks = ClassifierHooks();
  auto drawn = EveryFragment(hooks);
  drawn.Element("OKVED")->Value = el::OKVED2{};
  auto read = EveryFragment(hooks);
  ASSERT_THAT(read.ParseForm(Submit(Draw(drawn))), testsupport::IsOk());
  EXPECT_EQ(read.Element("OKVED")->Value, el::Value(el::OKVED2{}));
}

// ---- the page ----

class TestformPage : public controllertest::PageSuite {
 protected:
  // This hides the base function of the same name, so the base set-up is called explicitly. The
  // templates are loaded once and shared by the tests of the suite.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::LoadSite([](const std::string& name) {
      return controllertest::LayoutTemplate(name) || name.starts_with("testform/") || name.starts_with("form/");
    });
  }
  static void TearDownTestSuite() {
    // The site is released before the base suite is torn down, in the reverse of the set-up order.
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  static diverere::App App() {
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    return controllertest::PageApp(deps, controller::testform::Routes(deps));
  }

  // Gives the input name the page uses for a field. Tests need it both to find inputs in the HTML
  // and to build posts.
  static std::string Name(std::string_view field) {
    return lib::hash::MD5(std::string(field) + std::string(controller::testform::kSalt));
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
};

TEST_F(TestformPage, ShowsTheFormToSignedInUsers) {
  auto app = App();
  auto w = Serve(app, Req("GET", "/testform/"));
  // Without cookies the request is redirected instead of being shown the form.
  EXPECT_EQ(w.Status(), 302);

  const std::string cookies = SignIn("outsider");
  ASSERT_FALSE(cookies.empty());
  w = Serve(app, Req("GET", "/testform/", {}, cookies));
  ASSERT_EQ(w.Status(), 200);
  const std::string& body = w.Body();
  EXPECT_TRUE(Contains(body, "Группа 1"));
  EXPECT_TRUE(Contains(body, "Группа 2"));
  EXPECT_TRUE(Contains(body, "name=\"" + Name("text") + "\" value=\"text\""));
  EXPECT_TRUE(Contains(body, "name=\"" + Name("Nomenclature") + "\" value=\"1\""));
  // Order 2 before 3 before 5: the unit, OKVED and nomenclature share order 2.
  const auto okpd2 = body.find(Name("OKDP2"));
  const auto text = body.find(Name("text") + "\"");
  ASSERT_NE(okpd2, std::string::npos);
  ASSERT_NE(text, std::string::npos);
  // The three fields are compared with the OKDP2 field but not with one another, because fields of
  // equal order have no promised sequence.
  for (const std::string_view field : {"OKEI", "OKVED", "Nomenclature"}) {
    SCOPED_TRACE(field);
    const auto at = body.find(Name(field));
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(at, okpd2);
  }
  EXPECT_LT(okpd2, text);
}

TEST_F(TestformPage, PostsAreCheckedAndOnlyAcceptedOnesPrinted) {
  auto app = App();
  const std::string cookies = SignIn("outsider");
  ASSERT_FALSE(cookies.empty());

  // Only one stdout capture can be open at a time in googletest, so each one is closed by reading
  // it before the next begins.
  testing::internal::CaptureStdout();
  auto w = Serve(app, Req("POST", "/testform/", Body({{Name("text"), ""}, {Name("OKEI"), "1"}}), cookies));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "Поле не должно быть пустым"));

  testing::internal::CaptureStdout();
  w = Serve(app, Req("POST", "/testform/", Body({{Name("text"), "привет"}, {Name("Nomenclature"), "1"}}), cookies));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(w.Status(), 200);
  EXPECT_FALSE(Contains(w.Body(), "Поле не должно быть пустым"));
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.find("\n{"), std::string::npos);  // one JSON text
  // Checked on the raw text because parsing would lose the indentation and the order of the keys.
  EXPECT_TRUE(printed.starts_with("{\n   \"t\": \"Hello\",\n")) << printed;
  const auto form = nlohmann::json::parse(printed);
  EXPECT_EQ(form["t"], "Hello");
  // Stays false when the printed form has no element named "text", so a missing field fails the
  // test just as a wrong value does.
  bool seen = false;
  for (const auto& e : form["e"])
    if (e["w"] == "text") seen = e["i"] == "привет";
  EXPECT_TRUE(seen) << printed;
}

}  // namespace
