// The outside back end stand-in's pages, served in-process and signed in through the real auth
// service: signed-out visitors and cross-site forms are refused, another organisation's plans
// and procedures read as missing, a plan added is listed (also to the system's own plan
// choice) and is marked for the portal on add and on its page, a procedure made from an
// approved position gets one lot with the position's lines, a position's form saves what its state
// opens and marks what the portal needs, a hand-entered proposal keeps a
// counteragent of the register, and bad input gets its message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <regex>
#include <memory>
#include <string>
#include <vector>

#include "auth_fixture.h"
#include "lib/procedure/entity.h"
#include "lib/procedure/values.h"
#include "lib/vezede/form.h"
#include "platform/record/json.h"
#include "support/matchers.h"
#include "tools/standins/backend/pages.h"
#include "tools/standins/backend/standin.h"

namespace backend_pages_test {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using testsupport::IsOk;

constexpr std::string_view kHost = "tolm.test";
// The access tables below spell this number into their rights as the prefix "41_", so a new role
// id has to be put into those strings as well.
constexpr std::uint64_t kRole = 41;

lib::crypto::url::Scrambler Ids() { return *lib::crypto::url::Scrambler::New("backend-pages-test-key"); }

// Without TOLM_SOURCE_DIR the path starts at ".", so Source("web/templates") gives
// "./web/templates" and the test has to be started from the root of the source tree.
std::string Source(std::string_view rest) {
  const char* root = std::getenv("TOLM_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/" + std::string(rest);
}

// The role, the procedure type and the two counteragents are seeded once for the suite, while each
// test gets its own Pages and a new clerk session. Nothing in this class deletes what a test
// inserts, so a test has to look its rows up by id, or by a name that no other test uses.
class BackendPages : public authtest::AuthSuite {
 protected:
  // The base runs first because the seeding below already needs its Pool() and Organisation(). A
  // failure in here is recorded without stopping the suite; SetUp stops the tests when the type
  // was not made.
  static void SetUpTestSuite() {
    AuthSuite::SetUpTestSuite();
    // Without database settings there is nothing to seed, and Type() stays 0. That is no failure,
    // as SetUp looks for a skip before it asserts on Type().
    if (!testsupport::PgEnv::Read()) return;
    const auto& o = Organisation();
    // Another organisation is nothing more than a different id here: the rows made for it carry
    // the number, and no organisation is created for it.
    Foreign() = o.org + 7000;
    // A failed statement is reported with its SQL and the result is still returned, so callers
    // have to test it before they read rows from it.
    auto run = [](const std::string& sql, const db::Params& p = {}) {
      auto done = Pool().Exec(sql, p);
      if (!done) ADD_FAILURE() << sql << ": " << done.error().Text();
      return done;
    };
    // The clerk holds role 41 of the organisation; the plain user holds none.
    run("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $2, $3::bigint[])",
        db::Args(o.clerk, o.org, "{" + std::to_string(kRole) + "}"));
    // A right is the role id, an underscore and the right's name, listed under the state in which
    // it holds. "access_gpz" covers plan positions, "access" covers procedures and lots. A state
    // left out gives nothing: state_published is missing here, so the clerk loses sight of a
    // procedure once it is published, which RightsOnTheRecordAndTheMoveTableDecide relies on. In
    // state_planned a position can be viewed but not edited.
    const json access = {
        {"access_gpz",
         {{"state_initial", {"41_gpz_view", "41_gpz_create", "41_gpz_edit"}}, {"state_planned", {"41_gpz_view"}}}},
        {"access",
         {{"form",
           {{"state_initial", {"41_view_procedure"}},
            {"state_lot_initial", {"41_lot_view", "41_proposal_add"}},
            {"state_lot_finished_fail", {"41_lot_view", "41_proposal_add"}}}}}}};
    auto type =
        run("INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
            " VALUES ('Запрос котировок', $1, $2::jsonb) RETURNING id",
            db::Args(o.org, access.dump()));
    // When the insert failed or gave no row the id stays 0, which the ASSERT_NE in SetUp turns
    // into a failure of each test.
    if (type && !type->Empty()) Type() = std::stoull((*type)[0].Text("id"));
    auto agent =
        run("INSERT INTO counteragent.counteragents (organization_id, counteragent_name) VALUES ($1, 'ООО Ромашка'),"
            " ($2, 'ООО Чужая') RETURNING counteragent_id",
            db::Args(o.org, Foreign()));
    // The rows are read in the order of the VALUES list: the first is the organisation's own
    // counteragent, the second the foreign one. Swapping the values in the statement would swap
    // the meaning of both ids in the tests.
    if (agent && agent->Size() == 2) {
      Agent() = std::stoull((*agent)[0].Text("counteragent_id"));
      ForeignAgent() = std::stoull((*agent)[1].Text("counteragent_id"));
    }
  }

  // A skip or a fatal failure in the base's SetUp only returns from that function, so it has to be
  // looked for here. Otherwise this one would go on to build pages and sign in without a database.
  void SetUp() override {
    AuthSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(Type(), 0u);
    auto standin =
        std::make_shared<const standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    pages_ = std::make_unique<standins::backend::Pages>(standins::backend::PageHandles{
        .pool = Pool(),
        .ids = Ids(),
        .standin = standin,
        .session = [](const http::Request& r, http::Response& w) { return Client()->GetAuthUser(r, w); },
        .templates =
            standins::backend::PageTemplates(Source("tools/standins/backend/templates"), Source("web/templates")),
    });
    standin_ = standin;
    clerk_ = SignIn("clerk");
    ASSERT_FALSE(clerk_.empty());
  }

  // This accessor and the three after it hand out a reference to a local static, so SetUpTestSuite
  // can write the id and later tests read it, although each test runs on a new fixture object.
  // Zero means that the seeding has not filled it.
  static std::uint64_t& Type() {
    static std::uint64_t t = 0;
    return t;
  }
  static std::uint64_t& Foreign() {
    static std::uint64_t f = 0;
    return f;
  }
  static std::uint64_t& Agent() {
    static std::uint64_t a = 0;
    return a;
  }
  static std::uint64_t& ForeignAgent() {
    static std::uint64_t a = 0;
    return a;
  }

  // Ids in the addresses and in the "position" field travel scrambled. A plain number is not
  // accepted in their place: AProcedureFromAnApprovedPositionGetsALotWithItsLines posts "12" and
  // gets 400.
  static std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

  // The request goes straight into Serve with no socket between. A redirect is returned as it is
  // and not followed, so tests check Location and then fetch it themselves.
  http::Response Get(const std::string& cookies, const std::string& target) const {
    http::Request r = WithCookies(cookies, "GET", target);
    r.header.Set("Host", kHost);
    http::Response w;
    pages_->Serve(w, r);
    return w;
  }

  // The fields are a list of pairs and not a map, so that one name can be posted twice, as the
  // "posted twice" case does, and so that the order is kept. An empty origin leaves the Origin
  // header out altogether.
  http::Response Post(const std::string& cookies, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& fields,
                      std::string origin = "http://tolm.test") const {
    http::Request r = WithCookies(cookies, "POST", target);
    r.header.Set("Host", kHost);
    r.header.Set("Content-Type", "application/x-www-form-urlencoded");
    if (!origin.empty()) r.header.Set("Origin", origin);
    for (const auto& [name, value] : fields) {
      // The separator goes in only once the body holds something: {"a","1"} and {"b","2"} become
      // a=1&b=2, and no fields give an empty body, which is what a form with one unticked box
      // sends.
      if (!r.body.empty()) r.body += '&';
      r.body += lib::vezede::QueryEscape(name) + "=" + lib::vezede::QueryEscape(value);
    }
    http::Response w;
    pages_->Serve(w, r);
    return w;
  }

  // Reads the first column of the first row as a number. No row, NULL and a failed query all give
  // 0, the last also failing the test, so a lookup by id is followed by a check against 0. The
  // column has to be numeric, because std::stoull throws on other text.
  static std::uint64_t One(const std::string& sql, const db::Params& p = {}) {
    auto rows = Pool().Exec(sql, p);
    EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().Text());
    if (!rows || rows->Empty() || !(*rows)[0][std::size_t{0}]) return 0;
    return std::stoull(std::string((*rows)[0][0].value_or("0")));
  }
  // The text twin of One. No row, NULL and an empty string cannot be told apart in the result, so
  // comparing with "" states that nothing is stored, whichever of the three it is.
  static std::string Text(const std::string& sql, const db::Params& p = {}) {
    auto rows = Pool().Exec(sql, p);
    EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().Text());
    if (!rows || rows->Empty()) return "";
    return std::string((*rows)[0][0].value_or(""));
  }

  // Writes the plan past the page's checks, with the name as both number and title and 2026 as the
  // year. The mark for the portal is left to the column's default, and no row is written to
  // gpz.eis.
  static std::uint64_t NewPlan(std::uint64_t org, std::string name) {
    return One("INSERT INTO gpz.gpz (organization_id, number, title, year) VALUES ($1, $2, $2, 2026) RETURNING id",
               db::Args(org, name));
  }

  // A position of the plan in the state, with its lines and the rights its type gives.
  static std::uint64_t NewPosition(std::uint64_t org, std::uint64_t plan, std::string_view state,
                                   std::string_view approval, const std::vector<std::string>& lines,
                                   std::uint64_t type = Type()) {
    // template_id ties the position to the type whose access table gives its rights. The default
    // argument Type() is evaluated at each call, so it sees the id seeded for the suite. The
    // stored subject "Бумага" is what later checks expect to survive a save.
    const json meta = {{"state", state},
                       {"template_id", type},
                       {"form_values", {{"tender_object", {{"v", "Бумага"}, {"l", "Бумага"}}}}}};
    // The position number is the highest in the plan plus one: 1 in an empty plan, then 2. The
    // lines and the rights below hang on the returned id, so this insert has to come first.
    const std::uint64_t id = One(
        "INSERT INTO gpz.gpz_items (gpz_id, organization_id, pos_number, meta_info, current_approval_state)"
        " VALUES ($1, $2, (SELECT coalesce(max(pos_number), 0) + 1 FROM gpz.gpz_items WHERE gpz_id = $1), $3::jsonb,"
        " $4) RETURNING id",
        db::Args(plan, org, meta.dump(), approval));
    // The amounts agree with one another: 2.5 times 100.10 is 250.25. An empty list leaves the
    // position without lines, which the "no lines" case needs.
    for (const std::string& name : lines)
      One("INSERT INTO specification.items (object, stock_list_label, quantity, price_vat, cost_vat)"
          " VALUES (specification.get_working_object('gpz', $1, $2), $3, 2.5, 100.10, 250.25) RETURNING item_id",
          db::Args(id, org, name));
    // Inserting the row does not give the clerk his rights; they are rebuilt from the type and the
    // state here, and without this the pages would refuse him. The outer SELECT 1 gives One a
    // number to parse whatever the function returns.
    One("SELECT 1 FROM (SELECT gpz.rebuild_item_rights($1, NULL, '')) x", db::Args(id));
    return id;
  }

  // The input names are salted with the session: the page tells them.
  static std::string InputOf(const std::string& body, std::string_view alias) {
    // The lazy [\s\S]*? runs from the alias to the nearest name= after it, across line breaks,
    // which a plain dot would not match. The field's own input therefore has to carry the first
    // name= after its data-alias. The alias goes into the pattern unescaped, so it must hold no
    // regex signs. No match gives "".
    std::smatch m;
    const std::regex re("data-alias=\"" + std::string(alias) + "\"[\\s\\S]*?name=\"([^\"]+)\"");
    return std::regex_search(body, m, re) ? m[1].str() : std::string();
  }

  static std::string Location(const http::Response& w) { return w.Header().Get("Location"); }

  std::unique_ptr<standins::backend::Pages> pages_;
  std::shared_ptr<const standins::backend::Standin> standin_;
  // The Cookie header value of the clerk's session. The salted input names read from a page belong
  // to this session, so a form has to be posted with the same cookies that fetched it.
  std::string clerk_;
};

// Covers two ways of being signed out, no cookies at all and cookies that name no session, on
// pages that are read as well as on forms that would write.
TEST_F(BackendPages, SignedOutVisitorsAreSentToSignInAndTheirFormsRefused) {
  const std::uint64_t plan = NewPlan(Organisation().org, "ПЗ вход");
  struct Case {
    std::string cookies, method, target;
  };
  // A cookie pair that no sign-in has issued. It shows that the presence of uid and sid is not
  // enough and that the session itself is looked up.
  const std::string forged = "uid=" + std::string(64, 'a') + "; sid=" + std::string(32, 'b');
  for (const Case& c : std::vector<Case>{{"", "GET", "/gpz/plans/"},
                                         {forged, "GET", "/gpz/plans/" + S(plan) + "/"},
                                         {"", "GET", "/procedure/view/" + S(1) + "/"},
                                         {"", "POST", "/gpz/plans/"},
                                         {forged, "POST", "/gpz/plans/" + S(plan) + "/procedure/"}}) {
    SCOPED_TRACE(c.method + " " + c.target);
    const http::Response w = c.method == "GET" ? Get(c.cookies, c.target)
                                               : Post(c.cookies, c.target, {{"year", "2027"}, {"name", "Тайный"}});
    // A page that is asked for leads to sign-in with its address escaped in url, so the visitor
    // can be brought back. A form is answered with 403 and a message instead, since a redirect
    // would lose the posted fields.
    if (c.method == "GET") {
      EXPECT_EQ(w.Status(), 302);
      EXPECT_EQ(Location(w), "/login/?url=" + lib::vezede::QueryEscape(c.target));
    } else {
      EXPECT_EQ(w.Status(), 403);
      EXPECT_THAT(w.Body(), HasSubstr("Войдите в систему"));
    }
  }
  // The status alone would not show a form that was refused after it had been saved. The name
  // "Тайный" is posted only in this test, so the count needs no other condition.
  EXPECT_EQ(One("SELECT count(*) FROM gpz.gpz WHERE number = 'Тайный'"), 0u);
}

TEST_F(BackendPages, AnotherOrganisationsPlansAndProceduresReadAsMissing) {
  const std::uint64_t plan = NewPlan(Foreign(), "ПЗ чужой");
  // The foreign position uses the clerk's own type, whose table names role 41 for viewing. What
  // has to keep him out is therefore the organisation, not a lack of rights in the type.
  const std::uint64_t position = NewPosition(Foreign(), plan, "state_planned", "approved", {"Чужая строка"});
  const std::uint64_t proc =
      One("INSERT INTO procedure_1.procedures (organization_id, template_id, number, meta_info)"
          " VALUES ($1, $2, 'Ч-1', '{\"state\": \"state_initial\"}') RETURNING id",
          db::Args(Foreign(), Type()));
  const std::uint64_t lot =
      One("INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES ($1, '{\"state\": \"state_lot_initial\"}')"
          " RETURNING id",
          db::Args(proc));
  struct Case {
    std::string method, target;
  };
  for (const Case& c : std::vector<Case>{
           {"GET", "/gpz/plans/" + S(plan) + "/"},
           {"GET", "/gpz/edit_item/" + S(position) + "/"},
           {"GET", "/procedure/view/" + S(proc) + "/"},
           {"GET", "/procedure/lots/" + S(proc) + "/view/" + S(lot) + "/"},
           {"POST", "/gpz/plans/" + S(plan) + "/procedure/"},
           {"POST", "/procedure/view/" + S(proc) + "/move/"},
           {"POST", "/procedure/view/" + S(proc) + "/form/"},
           {"POST", "/procedure/lots/" + S(proc) + "/view/" + S(lot) + "/proposal/"},
       }) {
    SCOPED_TRACE(c.method + " " + c.target);
    // One set of fields serves the four POST targets, and each takes the names it knows:
    // "position" for a new procedure, "action" for a move, and counteragent, price and date for a
    // proposal. The counteragent is the clerk's own, so that the organisation of the record is the
    // reason for the refusal.
    const http::Response w = c.method == "GET" ? Get(clerk_, c.target)
                                               : Post(clerk_, c.target,
                                                      {{"position", S(position)},
                                                       {"tender_object", "Захват"},
                                                       {"action", "procedure_publish"},
                                                       {"counteragent", std::to_string(Agent())},
                                                       {"price", "10"},
                                                       {"date", "2026-03-01"}});
    // The answer is 404 and not 403, so that a clerk cannot tell a foreign record from one that
    // does not exist.
    EXPECT_EQ(w.Status(), 404);
    EXPECT_THAT(w.Body(), HasSubstr("не найден"));
  }
  // The one procedure is the row inserted above; a second would mean that the POST to the foreign
  // plan made one. This holds only as long as no other test adds a procedure for Foreign().
  EXPECT_EQ(One("SELECT count(*) FROM procedure_1.procedures WHERE organization_id = $1", db::Args(Foreign())), 1u);
  EXPECT_EQ(Text("SELECT meta_info ->> 'state' FROM procedure_1.procedures WHERE id = $1", db::Args(proc)),
            "state_initial");
  EXPECT_EQ(One("SELECT count(*) FROM procedure_1.proposals WHERE lot_id = $1", db::Args(lot)), 0u);
}

// The procedure's fields come from its type's form "form": the state opens some of them, the
// right procedure_edit lets them be saved, and a save keeps every value it does not post.
TEST_F(BackendPages, TheProcedureFormSavesTheFieldsItsStateOpens) {
  const std::uint64_t org = Organisation().org;
  // Builds one field of the form: "open" fills "a", the states in which the value may be changed,
  // and "required" fills "fr". Both fields are shown in the two states listed in "v", so being
  // visible and being open are separate matters.
  auto field = [](std::string name, std::string label, std::vector<std::string> open, bool required) {
    return json{{"e", {{"n", name}, {"l", label}, {"t", 2}}},
                {"o", 1},
                {"v", {"state_initial", "state_published"}},
                {"a", open},
                {"fr", required}};
  };
  // The right and the field are set apart on purpose of the cases: only state_initial gives
  // procedure_edit, sb_type is open and required there, and sb_note is open in no state, although
  // the page shows it.
  const json meta = {
      {"access",
       {{"form",
         {{"state_initial", {"41_view_procedure", "41_procedure_edit"}}, {"state_published", {"41_view_procedure"}}}}}},
      {"forms",
       {{"form",
         {{"sb_type", field("sb_type", "Способ на площадке", {"state_initial"}, true)},
          {"sb_note", field("sb_note", "Примечание закрытое", {}, false)}}}}}};
  const std::uint64_t type =
      One("INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
          " VALUES ('ЭТП форма', $1, $2::jsonb) RETURNING id",
          db::Args(org, meta.dump()));
  // sb_type is left unset, so any value found for it later came from a save. sb_note and
  // tender_object are filled in beforehand, the latter although the form has no such field, to see
  // that a save leaves both alone.
  auto procedure = [&](std::string_view state) {
    const json m = {{"state", state},
                    {"form_values", {{"tender_object", {{"v", "Бумага"}}}, {"sb_note", {{"v", "было"}}}}}};
    const std::uint64_t id =
        One("INSERT INTO procedure_1.procedures (organization_id, template_id, number, meta_info)"
            " VALUES ($1, $2, 'Ф-1', $3::jsonb) RETURNING id",
            db::Args(org, type, m.dump()));
    // The procedure was inserted directly, so its rights have to be worked out from type and state
    // before a page will show it.
    One("SELECT 1 FROM (SELECT procedure_1.refresh_rights($1)) x", db::Args(id));
    return id;
  };
  const std::uint64_t open = procedure("state_initial");
  const std::uint64_t published = procedure("state_published");
  const std::string page = "/procedure/view/" + S(open) + "/";

  // The page is fetched before any form is posted because the input names can only be learned from
  // it. The names found here are used for the published procedure too, as the same session posts
  // them.
  const http::Response shown = Get(clerk_, page);
  ASSERT_EQ(shown.Status(), 200) << shown.Body();
  auto input = [&](std::string_view alias) { return InputOf(shown.Body(), alias); };
  const std::string type_input = input("sb_type");
  const std::string note_input = input("sb_note");
  ASSERT_FALSE(type_input.empty()) << shown.Body();
  ASSERT_FALSE(note_input.empty());
  EXPECT_THAT(shown.Body(), HasSubstr("data-test=\"procedure-form-save\""));

  // A field that was never saved has no key, so the path gives NULL and Text returns "". The
  // ::text cast makes -> look up a key; the operator also exists for an integer, which would index
  // an array.
  auto value = [&](std::uint64_t id, std::string_view alias) {
    return Text("SELECT meta_info -> 'form_values' -> $2::text ->> 'v' FROM procedure_1.procedures WHERE id = $1",
                db::Args(id, std::string(alias)));
  };
  struct Case {
    std::string name;
    std::uint64_t proc;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string origin;
    int status;
    std::string message;
  };
  // The first two cases aim at the procedure that can be edited, so the empty value and the
  // foreign origin are what gets them refused. The third sends a good value from the right site to
  // a state without the right.
  for (const Case& c : std::vector<Case>{
           {"a required field left empty",
            open,
            {{type_input, ""}},
            "http://tolm.test",
            400,
            "Поле не должно быть пустым"},
           {"a form from another site",
            open,
            {{type_input, "3"}},
            "http://evil.test",
            403,
            "Запрос с другого сайта отклонён"},
           {"a state that gives no procedure_edit",
            published,
            {{type_input, "3"}},
            "http://tolm.test",
            403,
            "Нет права на редактирование процедуры"},
       }) {
    SCOPED_TRACE(c.name);
    const http::Response w = Post(clerk_, "/procedure/view/" + S(c.proc) + "/form/", c.fields, c.origin);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_THAT(w.Body(), HasSubstr(c.message));
    // Checked after each case, so a refusal that still wrote the value shows up in its own trace,
    // and the successful save below starts from an unset field.
    EXPECT_EQ(value(c.proc, "sb_type"), "");
  }

  // A closed field posted all the same keeps its value; the values not posted stay.
  const http::Response saved = Post(clerk_, page + "form/", {{type_input, "3"}, {note_input, "подменено"}});
  ASSERT_EQ(saved.Status(), 303) << saved.Body();
  EXPECT_EQ(Location(saved), page);
  EXPECT_EQ(value(open, "sb_type"), "3");
  EXPECT_EQ(value(open, "sb_note"), "было");
  EXPECT_EQ(value(open, "tender_object"), "Бумага");
  EXPECT_THAT(Get(clerk_, page).Body(), HasSubstr("value=\"3\""));
  // Without procedure_edit nothing is offered for saving.
  EXPECT_THAT(Get(clerk_, "/procedure/view/" + S(published) + "/").Body(),
              Not(HasSubstr("data-test=\"procedure-form-save\"")));
}

// The position's fields are those of its type's position form, opened by the position's state;
// the fields the type maps into the portal's plan message are marked.
TEST_F(BackendPages, ThePositionFormSavesTheFieldsItsStateOpensAndMarksThePortals) {
  const std::uint64_t org = Organisation().org;
  // Here the open states are fixed: both fields are shown in state_initial and state_planned but
  // may be changed only in the first. "kind" and "order" differ per field.
  auto field = [](std::string name, std::string label, std::uint64_t kind, std::uint64_t order) {
    return json{{"e", {{"n", name}, {"l", label}, {"t", kind}}},
                {"o", order},
                {"v", {"state_initial", "state_planned"}},
                {"a", {"state_initial"}}};
  };
  // The entry under "integration" names plan_date as the Alias of a required part of the plan
  // message, and plan_note has no entry. That is the only reason why one field is marked on the
  // page and the other is not.
  const json meta = {
      {"access_gpz", {{"state_initial", {"41_gpz_view", "41_gpz_edit"}}, {"state_planned", {"41_gpz_view"}}}},
      {"forms",
       {{"gpz",
         {{"plan_date", field("plan_date", "Планируемая дата размещения", 8, 1)},
          {"plan_note", field("plan_note", "Примечание", 2, 2)}}}}},
      {"integration",
       {{"gpz", {{"PurchasePlannedDate", {{"Alias", "plan_date"}, {"Label", "Дата"}, {"Required", true}}}}}}}};
  const std::uint64_t type =
      One("INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
          " VALUES ('Позиции с формой', $1, $2::jsonb) RETURNING id",
          db::Args(org, meta.dump()));
  const std::uint64_t plan = NewPlan(org, "ПЗ форма позиции");
  // Both positions name the new type in the last argument. With the default they would belong to
  // the suite's type, which has no forms, and the fields would not be on the page.
  const std::uint64_t open = NewPosition(org, plan, "state_initial", "", {"Бумага"}, type);
  const std::uint64_t planned = NewPosition(org, plan, "state_planned", "approved", {"Бумага"}, type);
  const std::string page = "/gpz/edit_item/" + S(open) + "/";

  const http::Response shown = Get(clerk_, page);
  ASSERT_EQ(shown.Status(), 200) << shown.Body();
  auto input = [&](std::string_view alias) { return InputOf(shown.Body(), alias); };
  const std::string date_input = input("plan_date");
  const std::string note_input = input("plan_note");
  ASSERT_FALSE(date_input.empty()) << shown.Body();
  ASSERT_FALSE(note_input.empty());
  // Only the mapped field carries the portal's mark.
  EXPECT_THAT(shown.Body(), testing::ContainsRegex("data-alias=\"plan_date\"[^<]*>\\s*<label[^>]*>[^<]*"
                                                   "<span[^>]*data-test=\"eis-required\""));
  // The [^<]* parts cannot cross into another tag, so the mark has to sit in the label that
  // directly follows the field. A looser pattern could run on from plan_note to a mark that
  // belongs to some other field.
  EXPECT_THAT(shown.Body(), Not(testing::ContainsRegex("data-alias=\"plan_note\"[^<]*>\\s*<label[^>]*>[^<]*"
                                                       "<span[^>]*data-test=\"eis-required\"")));

  auto value = [&](std::uint64_t id, std::string_view alias) {
    return Text("SELECT meta_info -> 'form_values' -> $2::text ->> 'v' FROM gpz.gpz_items WHERE id = $1",
                db::Args(id, std::string(alias)));
  };
  // The input name comes from the open position's page and is good for this session, so the
  // refusal is about the right to edit in state_planned and not about an unknown field.
  const http::Response refused = Post(clerk_, "/gpz/edit_item/" + S(planned) + "/form/", {{date_input, "01.03.2026"}});
  EXPECT_EQ(refused.Status(), 403);
  EXPECT_THAT(refused.Body(), HasSubstr("Нет права на редактирование позиции плана"));
  EXPECT_EQ(value(planned, "plan_date"), "");
  EXPECT_THAT(Get(clerk_, "/gpz/edit_item/" + S(planned) + "/").Body(),
              Not(HasSubstr("data-test=\"position-form-save\"")));

  const http::Response saved = Post(clerk_, page + "form/", {{date_input, "01.03.2026"}, {note_input, "срочно"}});
  ASSERT_EQ(saved.Status(), 303) << saved.Body();
  EXPECT_EQ(Location(saved), page);
  // The date of this form is kept as it was typed. The date of a hand-entered proposal is handled
  // differently: it is stored as 2026-03-01 with 01.03.2026 as its label.
  EXPECT_EQ(value(open, "plan_date"), "01.03.2026");
  EXPECT_EQ(value(open, "plan_note"), "срочно");
  // The values the form does not hold stay.
  EXPECT_EQ(value(open, "tender_object"), "Бумага");
  EXPECT_THAT(Get(clerk_, page).Body(), HasSubstr("value=\"01.03.2026\""));
}

// A proposal taken from the trading platform names its participant in the field the type maps
// Participant to; the back end keeps a counteragent of the register chosen there as the
// proposal's counteragent, which the lot page, agendas, ranking and contracts read.
TEST_F(BackendPages, APlatformParticipantOfTheRegisterBecomesTheProposalsCounteragent) {
  const std::uint64_t org = Organisation().org;
  const json meta = {
      {"access",
       {{"form",
         {{"state_initial", {"41_view_procedure"}}, {"state_lot_initial", {"41_lot_view", "41_proposal_add"}}}}}},
      {"integration", {{"proposal_sb", {{"Participant", {{"Alias", "sb_participant"}, {"Label", "Участник"}}}}}}}};
  const std::uint64_t type =
      One("INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)"
          " VALUES ('ЭТП заявки', $1, $2::jsonb) RETURNING id",
          db::Args(org, meta.dump()));
  const std::uint64_t proc =
      One("INSERT INTO procedure_1.procedures (organization_id, template_id, number, meta_info)"
          " VALUES ($1, $2, 'Э-1', '{\"state\": \"state_initial\"}') RETURNING id",
          db::Args(org, type));
  const std::uint64_t lot =
      One("INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES ($1, '{\"state\": \"state_lot_initial\"}')"
          " RETURNING id",
          db::Args(proc));
  // Rights are kept for the procedure and for the lot separately, and the lot page at the end of
  // the test needs them, so both are refreshed after the direct inserts.
  One("SELECT 1 FROM (SELECT procedure_1.refresh_rights($1), procedure_1.refresh_lot_rights($2)) x",
      db::Args(proc, lot));

  struct Case {
    std::string name;
    std::uint64_t platform_id;
    lib::procedure::EntityValues form;
    std::string counteragent;  // the stored counteragent's value and label; empty: none
  };
  const std::string own = std::to_string(Agent());
  // The first label sent, "ООО Ромашка 7701", differs from the name in the register, so the
  // expected "ООО Ромашка" can only come from there. A foreign counteragent and a participant
  // given as plain text leave the field unset. A counteragent the proposal already names is kept,
  // even though its participant is in the register too.
  for (const Case& c : std::vector<Case>{
           {"a counteragent of the register",
            9101,
            {{"sb_participant", {.Value = Agent(), .Label = json::array({"ООО Ромашка 7701"})}}},
            own + " ООО Ромашка"},
           {"another organisation's counteragent",
            9102,
            {{"sb_participant", {.Value = ForeignAgent(), .Label = json::array({"ООО Чужая"})}}},
            ""},
           {"a participant shown as text", 9103, {{"sb_participant", {.Value = "ООО Лютик, ИНН: 78"}}}, ""},
           {"a proposal naming its counteragent itself",
            9104,
            {{"sb_participant", {.Value = Agent()}}, {"counteragent", {.Value = "свой", .Label = "Свой"}}},
            "свой Свой"},
       }) {
    SCOPED_TRACE(c.name);
    lib::procedure::Proposal sent;
    sent.LotId = lot;
    // Each case has its own platform id, so each makes a separate proposal in the same lot and the
    // query below can pick out exactly that one.
    sent.SbAstID = c.platform_id;
    sent.Values.State = "state_proposal_sent";
    sent.Values.Form = c.form;
    // The proposals are serialised the way the system writes its records and parsed back, so the
    // call receives the wire form and not a hand-written JSON that might differ from it. The
    // arguments are the acting user, then the list.
    const json list = json::parse(record::MarshalString(std::vector<lib::procedure::Proposal>{sent}));
    auto saved = standin_->Call("Procedure\\Proposals.UpsertProposalsSBAST", json::array({Organisation().clerk, list}));
    ASSERT_THAT(saved, IsOk());
    // Value and label are joined with a space, so a counteragent with id 5 reads "5 ООО Ромашка".
    // In SQL, joining with NULL gives NULL, so when either part is missing coalesce turns the
    // whole into the empty string that stands for no counteragent.
    EXPECT_EQ(Text("SELECT coalesce((meta_info -> 'form' -> 'counteragent' ->> 'v') || ' ' ||"
                   " (meta_info -> 'form' -> 'counteragent' ->> 'l'), '') FROM procedure_1.proposals"
                   " WHERE lot_id = $1 AND sbast_id = $2",
                   db::Args(lot, std::to_string(c.platform_id))),
              c.counteragent);
  }
  // The lot page has to show the name from the register and not the longer label that came with
  // the participant.
  EXPECT_THAT(Get(clerk_, "/procedure/lots/" + S(proc) + "/view/" + S(lot) + "/").Body(),
              HasSubstr("data-test=\"proposal-counteragent\">ООО Ромашка<"));
}

TEST_F(BackendPages, APlanAddedIsListedOnItsPageAndToThePositionChoice) {
  // The year is posted with spaces around it and is still stored as 2027, so the field is trimmed
  // before it is read as a number.
  const http::Response added =
      Post(clerk_, "/gpz/plans/", {{"year", " 2027 "}, {"name", "План закупок 2027"}, {"type", "innovative"}});
  ASSERT_EQ(added.Status(), 303) << added.Body();
  // The form's "name" ends up in the column number, which is also what the plan choice returns
  // below.
  const std::uint64_t id = One("SELECT id FROM gpz.gpz WHERE organization_id = $1 AND number = 'План закупок 2027'",
                               db::Args(Organisation().org));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Location(added), "/gpz/plans/" + S(id) + "/");
  EXPECT_EQ(One("SELECT year FROM gpz.gpz WHERE id = $1", db::Args(id)), 2027u);
  // The type is not kept with the plan but in gpz.eis, in a row tied to it by gpz_id, so adding a
  // plan has to write both.
  EXPECT_EQ(Text("SELECT plan_type FROM gpz.eis WHERE gpz_id = $1", db::Args(id)), "innovative");

  const http::Response list = Get(clerk_, "/gpz/plans/");
  ASSERT_EQ(list.Status(), 200);
  EXPECT_THAT(list.Body(), HasSubstr("/gpz/plans/" + S(id) + "/"));
  EXPECT_THAT(list.Body(), HasSubstr("План закупки инновационной продукции"));
  const http::Response page = Get(clerk_, Location(added));
  ASSERT_EQ(page.Status(), 200);
  EXPECT_THAT(page.Body(), HasSubstr("План закупок 2027"));
  // The system's "Создать позицию плана" offers the plans this call answers.
  auto plans = standin_->Call("Gpz\\Front.listGPZBySubbranch", {{"visible_orgs", {Organisation().org}}});
  ASSERT_THAT(plans, IsOk());
  // dump() leaves UTF-8 text unescaped by default, so the Cyrillic name can be looked for as it
  // stands.
  EXPECT_THAT((*plans)["Fl"].dump(), HasSubstr("\"number\":\"План закупок 2027\""));
  // The same name again for the year is refused.
  const http::Response again =
      Post(clerk_, "/gpz/plans/", {{"year", "2027"}, {"name", "План закупок 2027"}, {"type", "commodity"}});
  // The second plan asks for "commodity" while the first was "innovative": a different type does
  // not make the name free again within the year.
  EXPECT_EQ(again.Status(), 409);
  EXPECT_THAT(again.Body(), HasSubstr("уже есть"));
}

TEST_F(BackendPages, APlanIsMarkedForThePortalOnAddAndOnItsPage) {
  const std::uint64_t org = Organisation().org;
  // The cast gives the words "true" and "false". Without it PostgreSQL would send a boolean as "t"
  // or "f" in text form.
  auto marked = [](std::uint64_t plan) {
    return Text("SELECT use_in_eis::text FROM gpz.gpz WHERE id = $1", db::Args(plan));
  };
  const http::Response added = Post(
      clerk_, "/gpz/plans/", {{"year", "2028"}, {"name", "ПЗ портал"}, {"type", "commodity"}, {"use_in_eis", "on"}});
  ASSERT_EQ(added.Status(), 303) << added.Body();
  const std::uint64_t plan =
      One("SELECT id FROM gpz.gpz WHERE organization_id = $1 AND number = 'ПЗ портал'", db::Args(org));
  ASSERT_NE(plan, 0u);
  EXPECT_EQ(marked(plan), "true");
  const http::Response page = Get(clerk_, Location(added));
  ASSERT_EQ(page.Status(), 200);
  // The text pins the attributes in this order, with "checked" between the value and the test
  // mark, so a change to the template's input has to be carried over here.
  EXPECT_THAT(page.Body(), HasSubstr("value=\"on\" checked data-test=\"plan-eis\""));

  // Unticked, the box posts nothing: the mark is taken off, and ticked again put back.
  const std::string target = "/gpz/plans/" + S(plan) + "/eis/";
  // The order matters: the mark is taken off first and put back second, so the plan ends up
  // marked, and the check after the refusals relies on that.
  for (const auto& [fields, expected] :
       std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::string>>{
           {{}, "false"}, {{{"use_in_eis", "on"}}, "true"}}) {
    const http::Response w = Post(clerk_, target, fields);
    EXPECT_EQ(w.Status(), 303) << w.Body();
    EXPECT_EQ(Location(w), "/gpz/plans/" + S(plan) + "/");
    EXPECT_EQ(marked(plan), expected);
  }

  const std::string plain = SignIn("plain");
  ASSERT_FALSE(plain.empty());
  const std::uint64_t foreign = NewPlan(Foreign(), "ПЗ чужой портал");
  struct Case {
    std::string name, who, target;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string origin;
    int status;
    std::string message;
  };
  // The refused forms would change something if they were let through: the first two post no box,
  // which would clear the plan's mark, and the last would set the mark on the foreign plan. The
  // two checks after the loop would catch either.
  for (const Case& c : std::vector<Case>{
           {"no right to add plans", plain, target, {}, "http://tolm.test", 403, "может создавать позиции плана"},
           {"another site's form", clerk_, target, {}, "https://evil.example", 403, "Запрос с другого сайта"},
           {"not a checkbox's value",
            clerk_,
            target,
            {{"use_in_eis", "false"}},
            "http://tolm.test",
            400,
            "Публикация в ЕИС: отметка передана неверно"},
           {"posted twice",
            clerk_,
            target,
            {{"use_in_eis", "on"}, {"use_in_eis", "on"}},
            "http://tolm.test",
            400,
            "отметка передана неверно"},
           {"another organisation's plan",
            clerk_,
            "/gpz/plans/" + S(foreign) + "/eis/",
            {{"use_in_eis", "on"}},
            "http://tolm.test",
            404,
            "План не найден"},
       }) {
    SCOPED_TRACE(c.name);
    const http::Response w = Post(c.who, c.target, c.fields, c.origin);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_THAT(w.Body(), HasSubstr(c.message));
  }
  EXPECT_EQ(marked(plan), "true");
  // NewPlan did not set the mark, so "false" is the column's default, unchanged by the refused
  // form.
  EXPECT_EQ(marked(foreign), "false");
  // A bad mark on add adds no plan.
  const http::Response bad = Post(
      clerk_, "/gpz/plans/", {{"year", "2028"}, {"name", "ПЗ без плана"}, {"type", "commodity"}, {"use_in_eis", "1"}});
  EXPECT_EQ(bad.Status(), 400);
  EXPECT_THAT(bad.Body(), HasSubstr("отметка передана неверно"));
  // The other fields were good, so the mark has to be checked before the plan is inserted.
  EXPECT_EQ(One("SELECT count(*) FROM gpz.gpz WHERE number = 'ПЗ без плана'"), 0u);
  // Who may not mark it reads whether it is marked.
  const http::Response read = Get(plain, "/gpz/plans/" + S(plan) + "/");
  // The plain user holds no role but may still open the plan. Viewing a plan and changing its mark
  // are decided separately.
  ASSERT_EQ(read.Status(), 200);
  EXPECT_THAT(read.Body(), HasSubstr("План публикуется в ЕИС"));
  EXPECT_THAT(read.Body(), Not(HasSubstr("plan-eis-form")));
}

TEST_F(BackendPages, BadPlanInputAndForeignFormsAreRefusedWithTheirMessage) {
  struct Case {
    std::string name;
    std::string who;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string origin;
    int status;
    std::string message;
  };
  const std::string plain = SignIn("plain");
  ASSERT_FALSE(plain.empty());
  // Each case spoils one thing in an otherwise good form. The long year has 20 digits and does not
  // fit in 64 bits, where the maximum is about 1.8 times 10^19, and it must get the range message
  // instead of wrapping round. Three spaces count as an empty name, and 201 characters are one
  // more than allowed.
  const std::vector<Case> cases = {
      {"year not a number",
       clerk_,
       {{"year", "20x7"}, {"name", "Неверный"}, {"type", "commodity"}},
       "http://tolm.test",
       400,
       "Год: число от 2000 до 2100"},
      {"year out of range",
       clerk_,
       {{"year", "99999999999999999999"}, {"name", "Неверный"}, {"type", "commodity"}},
       "http://tolm.test",
       400,
       "Год: число от 2000 до 2100"},
      {"empty name",
       clerk_,
       {{"year", "2027"}, {"name", "   "}, {"type", "commodity"}},
       "http://tolm.test",
       400,
       "Наименование: поле не должно быть пустым"},
      {"long name",
       clerk_,
       {{"year", "2027"}, {"name", std::string(201, 'x')}, {"type", "commodity"}},
       "http://tolm.test",
       400,
       "не длиннее 200 знаков"},
      {"unknown type",
       clerk_,
       {{"year", "2027"}, {"name", "Неверный"}, {"type", "other"}},
       "http://tolm.test",
       400,
       "Тип плана: выберите тип из списка"},
      {"no right to create positions",
       plain,
       {{"year", "2027"}, {"name", "Неверный"}, {"type", "commodity"}},
       "http://tolm.test",
       403,
       "План добавляет тот, кто может создавать позиции плана"},
      {"another site's form",
       clerk_,
       {{"year", "2027"}, {"name", "Неверный"}, {"type", "commodity"}},
       "https://evil.example",
       403,
       "Запрос с другого сайта отклонён"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const http::Response w = Post(c.who, "/gpz/plans/", c.fields, c.origin);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_THAT(w.Body(), HasSubstr(c.message));
  }
  // Looks for the shared name and for any name over the limit, so a plan that was saved before its
  // refusal would be found.
  EXPECT_EQ(One("SELECT count(*) FROM gpz.gpz WHERE number = 'Неверный' OR length(number) > 200"), 0u);
}

TEST_F(BackendPages, AProcedureFromAnApprovedPositionGetsALotWithItsLines) {
  const std::uint64_t org = Organisation().org;
  const std::uint64_t plan = NewPlan(org, "ПЗ процедура");
  // The three positions differ in what a procedure needs: this one is approved and has lines, the
  // draft has lines but no approval, and the bare one is approved but empty.
  const std::uint64_t approved = NewPosition(org, plan, "state_planned", "approved", {"Бумага А4", "Скрепки"});
  const std::uint64_t draft = NewPosition(org, plan, "state_initial", "", {"Картон"});
  const std::uint64_t bare = NewPosition(org, plan, "state_planned", "approved", {});
  const std::string target = "/gpz/plans/" + S(plan) + "/procedure/";

  struct Refusal {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    std::string message;
  };
  // A position in the wrong state is answered with 409, a fault in the form itself with 400. "12"
  // is a plain number and not a scrambled id, so it is refused before it could be taken for a
  // position.
  for (const Refusal& c : std::vector<Refusal>{
           {"not approved", {{"position", S(draft)}, {"tender_object", "Бумага"}}, 409, "не утверждена"},
           {"no lines", {{"position", S(bare)}, {"tender_object", "Бумага"}}, 400, "нет строк спецификации"},
           {"nothing chosen", {{"tender_object", "Бумага"}}, 400, "Отметьте хотя бы одну"},
           {"no subject", {{"position", S(approved)}, {"tender_object", ""}}, 400, "Предмет процедуры"},
           {"not an id", {{"position", "12"}, {"tender_object", "Бумага"}}, 400, "Позиция плана указана неверно"},
       }) {
    SCOPED_TRACE(c.name);
    const http::Response w = Post(clerk_, target, c.fields);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_THAT(w.Body(), HasSubstr(c.message));
  }
  // Asserted and not just expected, because the lookup below takes the first procedure of the
  // approved position and must not find one left by a refused form.
  ASSERT_EQ(One("SELECT count(*) FROM procedure_1.procedures WHERE gpz_item_id IN ($1, $2, $3)",
                db::Args(approved, draft, bare)),
            0u);

  // The subject differs from the position's own "Бумага", so the check below shows that the posted
  // text goes into the procedure and not the one stored with the position.
  const http::Response made = Post(clerk_, target, {{"position", S(approved)}, {"tender_object", "Канцтовары"}});
  ASSERT_EQ(made.Status(), 303) << made.Body();
  const std::uint64_t proc = One("SELECT id FROM procedure_1.procedures WHERE gpz_item_id = $1", db::Args(approved));
  ASSERT_NE(proc, 0u);
  EXPECT_EQ(Location(made), "/procedure/view/" + S(proc) + "/");
  EXPECT_EQ(Text("SELECT meta_info #>> '{form_values,tender_object,v}' FROM procedure_1.procedures WHERE id = $1",
                 db::Args(proc)),
            "Канцтовары");
  const std::uint64_t lot = One("SELECT id FROM procedure_1.lots WHERE procedure_id = $1", db::Args(proc));
  ASSERT_NE(lot, 0u);
  EXPECT_EQ(One("SELECT count(*) FROM procedure_1.lots WHERE procedure_id = $1", db::Args(proc)), 1u);
  // The lines are compared as one string in item order. The amounts come back with six decimals,
  // so the 2.5 and 100.10 given to NewPosition read 2.500000 and 100.100000.
  EXPECT_EQ(Text("SELECT string_agg(stock_list_label || ' ' || quantity::text || ' ' || price_vat::text, '; '"
                 " ORDER BY item_id) FROM specification.items WHERE NOT deleted"
                 " AND object = specification.working_object('procedure_lot', $1, $2)",
                 db::Args(lot, org)),
            "Бумага А4 2.500000 100.100000; Скрепки 2.500000 100.100000");
  // The link between position and lot is a row of its own, besides gpz_item_id on the procedure.
  // The table's name holds a slash, hence the quotes.
  EXPECT_EQ(One("SELECT count(*) FROM refs.\"gpz_item/procedure_lot\" WHERE left_id = $1 AND right_id = $2",
                db::Args(approved, lot)),
            1u);
  // Once in a procedure, the position is not offered for another.
  const http::Response twice = Post(clerk_, target, {{"position", S(approved)}, {"tender_object", "Ещё раз"}});
  EXPECT_EQ(twice.Status(), 409);
  EXPECT_THAT(twice.Body(), HasSubstr("уже в процедуре"));

  const http::Response page = Get(clerk_, Location(made));
  ASSERT_EQ(page.Status(), 200) << page.Body();
  EXPECT_THAT(page.Body(), HasSubstr("/procedure/lots/" + S(proc) + "/view/" + S(lot) + "/"));
  EXPECT_THAT(page.Body(), HasSubstr("/sessions/" + S(proc) + "/"));
  EXPECT_THAT(page.Body(), HasSubstr("Проект процедуры"));
  const http::Response position = Get(clerk_, "/gpz/edit_item/" + S(approved) + "/");
  ASSERT_EQ(position.Status(), 200) << position.Body();
  EXPECT_THAT(position.Body(), HasSubstr("Бумага А4"));
  EXPECT_THAT(position.Body(), HasSubstr("/object_approval/gpz/" + S(plan) + "/" + S(approved) + "/"));
}

TEST_F(BackendPages, AHandEnteredProposalKeepsACounteragentOfTheRegister) {
  const std::uint64_t org = Organisation().org;
  const std::uint64_t plan = NewPlan(org, "ПЗ заявки");
  const std::uint64_t position = NewPosition(org, plan, "state_planned", "approved", {"Тонер"});
  // The procedure is made through the page and not by direct inserts, so that the lot already has
  // the position's line and the clerk already has the rights that adding a proposal asks for.
  const http::Response made =
      Post(clerk_, "/gpz/plans/" + S(plan) + "/procedure/", {{"position", S(position)}, {"tender_object", "Тонер"}});
  ASSERT_EQ(made.Status(), 303) << made.Body();
  const std::uint64_t proc = One("SELECT id FROM procedure_1.procedures WHERE gpz_item_id = $1", db::Args(position));
  const std::uint64_t lot = One("SELECT id FROM procedure_1.lots WHERE procedure_id = $1", db::Args(proc));
  const std::string target = "/procedure/lots/" + S(proc) + "/view/" + S(lot) + "/proposal/";

  struct Refusal {
    std::string name, counteragent, price, date;
    std::string message;
  };
  // Each case breaks one field. "0,00" is well formed, as a comma is taken for the decimal point,
  // and fails on its value; "10.123" and the 16-digit price fail on their form. Likewise
  // 2026-02-30 is written correctly but does not exist, while 01.03.2026 is a real day in the
  // wrong notation.
  for (const Refusal& c : std::vector<Refusal>{
           {"foreign counteragent", std::to_string(ForeignAgent()), "10", "2026-03-01",
            "Контрагент не найден в реестре организации"},
           {"no counteragent", "", "10", "2026-03-01", "Контрагент: выберите из реестра"},
           {"zero price", std::to_string(Agent()), "0,00", "2026-03-01", "Цена: должна быть больше нуля"},
           {"three decimals", std::to_string(Agent()), "10.123", "2026-03-01", "Цена: число"},
           {"price too long", std::to_string(Agent()), "1234567890123456", "2026-03-01", "Цена: число"},
           {"no such day", std::to_string(Agent()), "10", "2026-02-30", "Дата: такого дня нет"},
           {"not a date", std::to_string(Agent()), "10", "01.03.2026", "Дата: укажите день"},
       }) {
    SCOPED_TRACE(c.name);
    const http::Response w =
        Post(clerk_, target, {{"counteragent", c.counteragent}, {"price", c.price}, {"date", c.date}});
    EXPECT_EQ(w.Status(), 400);
    EXPECT_THAT(w.Body(), HasSubstr(c.message));
  }
  ASSERT_EQ(One("SELECT count(*) FROM procedure_1.proposals WHERE lot_id = $1", db::Args(lot)), 0u);

  const http::Response added =
      Post(clerk_, target, {{"counteragent", std::to_string(Agent())}, {"price", "1500,5"}, {"date", "2026-03-01"}});
  ASSERT_EQ(added.Status(), 303) << added.Body();
  EXPECT_EQ(Location(added), "/procedure/lots/" + S(proc) + "/view/" + S(lot) + "/");
  const json form =
      json::parse(Text("SELECT meta_info -> 'form' FROM procedure_1.proposals WHERE lot_id = $1", db::Args(lot)));
  // Only the id was posted; the label was added from the register. The id is stored as a number,
  // while the price next to it is stored as text.
  EXPECT_EQ(form["counteragent"], (json{{"v", Agent()}, {"l", "ООО Ромашка"}}));
  // The comma of "1500,5" becomes a point, and no zero is added to reach two decimals.
  EXPECT_EQ(form["price"]["v"], "1500.5");
  EXPECT_EQ(form["proposal_date"], (json{{"v", "2026-03-01"}, {"l", "01.03.2026"}}));
  EXPECT_EQ(form["q52TCw6yP1E5k5sZyVX7"]["v"], "1");
  const std::uint64_t proposal = One("SELECT id FROM procedure_1.proposals WHERE lot_id = $1", db::Args(lot));
  // The proposal gets its own copy of the lot's line, under a working object made from the
  // proposal's id and the organisation.
  EXPECT_EQ(Text("SELECT string_agg(stock_list_label, ',') FROM specification.items WHERE NOT deleted"
                 " AND object = specification.working_object('proposal', $1, $2)",
                 db::Args(proposal, org)),
            "Тонер");

  const http::Response page = Get(clerk_, Location(added));
  ASSERT_EQ(page.Status(), 200) << page.Body();
  EXPECT_THAT(page.Body(), HasSubstr("ООО Ромашка"));
  EXPECT_THAT(page.Body(), HasSubstr("/contract/add/" + S(proc) + "/" + S(lot)));
  const http::Response view = Get(clerk_, "/procedure/proposal/" + S(proc) + "/view/" + S(proposal) + "/");
  ASSERT_EQ(view.Status(), 200) << view.Body();
  EXPECT_THAT(view.Body(), HasSubstr("/criteria/proposal/" + S(proc) + "/" + S(proposal) + "/"));
  EXPECT_THAT(view.Body(), Not(HasSubstr("ООО Чужая")));

  // Whoever keeps the lot's proposals admits them, through the stand-in's proposal moves.
  const std::string decide = "/procedure/proposal/" + S(proc) + "/view/" + S(proposal) + "/decide/";
  const http::Response odd = Post(clerk_, decide, {{"decision", "maybe"}});
  EXPECT_EQ(odd.Status(), 400);
  EXPECT_THAT(odd.Body(), HasSubstr("Решение: допустить или отклонить"));
  const http::Response admitted = Post(clerk_, decide, {{"decision", "approve"}});
  ASSERT_EQ(admitted.Status(), 303) << admitted.Body();
  // The move has to reach the stored state, since the redirect alone would look the same if
  // nothing had been decided.
  EXPECT_EQ(Text("SELECT meta_info ->> 'state' FROM procedure_1.proposals WHERE id = $1", db::Args(proposal)),
            "state_proposal_approved");
  const std::string plain = SignIn("plain");
  // The plain user tries the opposite decision, so if it were let through the state would change
  // and the next check would fail. Repeating "approve" would not show that.
  EXPECT_EQ(Post(plain, decide, {{"decision", "decline"}}).Status(), 403);
  EXPECT_EQ(Text("SELECT meta_info ->> 'state' FROM procedure_1.proposals WHERE id = $1", db::Args(proposal)),
            "state_proposal_approved");
}

}  // namespace
}  // namespace backend_pages_test

namespace backend_pages_test {
namespace {

TEST_F(BackendPages, RightsOnTheRecordAndTheMoveTableDecide) {
  const std::uint64_t org = Organisation().org;
  const std::uint64_t plan = NewPlan(org, "ПЗ права");
  const std::uint64_t position = NewPosition(org, plan, "state_planned", "approved", {"Ватман"});
  const http::Response made =
      Post(clerk_, "/gpz/plans/" + S(plan) + "/procedure/", {{"position", S(position)}, {"tender_object", "Ватман"}});
  ASSERT_EQ(made.Status(), 303) << made.Body();
  const std::uint64_t proc = One("SELECT id FROM procedure_1.procedures WHERE gpz_item_id = $1", db::Args(position));
  const std::uint64_t lot = One("SELECT id FROM procedure_1.lots WHERE procedure_id = $1", db::Args(proc));
  const std::string plain = SignIn("plain");
  ASSERT_FALSE(plain.empty());

  struct Case {
    std::string name;
    bool clerk;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;  // none: GET
    int status;
    std::string message;
  };
  const std::string lot_page = "/procedure/lots/" + S(proc) + "/view/" + S(lot) + "/";
  // Two kinds of refusal are told apart here. The plain user is stopped by a missing view right
  // with 403, and for a proposal the procedure's right is named and not the lot's. The clerk has
  // the rights but asks for a wrong move: one the table knows but the current state does not offer
  // gives 409 with that state's title, an unknown one gives 400. Positions name their move in
  // "event", procedures and lots in "action".
  for (const Case& c : std::vector<Case>{
           {"position without its view right",
            false,
            "/gpz/edit_item/" + S(position) + "/",
            {},
            403,
            "Нет права на просмотр позиции плана"},
           {"procedure without its view right",
            false,
            "/procedure/view/" + S(proc) + "/",
            {},
            403,
            "Нет права на просмотр процедуры"},
           {"proposal without the procedure's view right",
            false,
            lot_page + "proposal/",
            {{"counteragent", std::to_string(Agent())}, {"price", "5"}, {"date", "2026-03-01"}},
            403,
            "Нет права на просмотр процедуры"},
           {"a procedure move its state does not offer",
            true,
            "/procedure/view/" + S(proc) + "/move/",
            {{"action", "procedure_bidding"}},
            409,
            "Из состояния «Проект процедуры» так перейти нельзя"},
           {"an unknown procedure move",
            true,
            "/procedure/view/" + S(proc) + "/move/",
            {{"action", "drop"}},
            400,
            "Действие не найдено"},
           {"a lot move its state does not offer",
            true,
            lot_page + "move/",
            {{"action", "lot_summingup"}},
            409,
            "Из состояния «Проект лота» так перейти нельзя"},
           {"an unknown position move",
            true,
            "/gpz/edit_item/" + S(position) + "/move/",
            {{"event", "item-away"}},
            400,
            "Действие не найдено"},
       }) {
    SCOPED_TRACE(c.name);
    const std::string& who = c.clerk ? clerk_ : plain;
    // An empty field list means a GET, so a case that is meant to post has to name at least one
    // field.
    const http::Response w = c.fields.empty() ? Get(who, c.target) : Post(who, c.target, c.fields);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_THAT(w.Body(), HasSubstr(c.message));
  }
  // The published state is reached only further down, so at this point neither the procedure nor
  // the lot may have left the state it was made in.
  EXPECT_EQ(Text("SELECT meta_info ->> 'state' FROM procedure_1.procedures WHERE id = $1", db::Args(proc)),
            "state_initial");
  EXPECT_EQ(Text("SELECT meta_info ->> 'state' FROM procedure_1.lots WHERE id = $1", db::Args(lot)),
            "state_lot_initial");
  EXPECT_EQ(One("SELECT count(*) FROM procedure_1.proposals WHERE lot_id = $1", db::Args(lot)), 0u);

  // An offered move goes through the stand-in's table and rebuilds the rights of the new state.
  const http::Response published =
      Post(clerk_, "/procedure/view/" + S(proc) + "/move/", {{"action", "procedure_publish"}});
  ASSERT_EQ(published.Status(), 303) << published.Body();
  EXPECT_EQ(Text("SELECT meta_info ->> 'state' FROM procedure_1.procedures WHERE id = $1", db::Args(proc)),
            "state_published");
  // The type gives the clerk no view in that state, so the page now refuses him.
  EXPECT_EQ(Get(clerk_, "/procedure/view/" + S(proc) + "/").Status(), 403);
}

}  // namespace
}  // namespace backend_pages_test

namespace backend_pages_test {
namespace {

// Redirects name the raw target or ids written anew: a line break decoded from the path never
// reaches the Location header.
TEST_F(BackendPages, RedirectsNeverCarryTheDecodedPath) {
  const std::uint64_t plan = NewPlan(Organisation().org, "ПЗ адреса");
  struct Case {
    std::string target, path;  // as received and as decoded
    int status;
    std::string location;
  };
  // An address without its last slash is sent on with the slash put before the query: "?x=1"
  // becomes "/?x=1". The raw %0D%0A stays encoded in the new address. The old item_edit address is
  // rebuilt from the id it holds, so an id that cannot be read gives 404 and no Location. The
  // plan's id will do there, because the redirect does not look up a position.
  for (const Case& c : std::vector<Case>{
           {"/gpz/plans", "/gpz/plans", 301, "/gpz/plans/"},
           {"/gpz/plans/" + S(plan) + "?x=1", "/gpz/plans/" + S(plan), 301, "/gpz/plans/" + S(plan) + "/?x=1"},
           {"/gpz/edit_item/a%0D%0ASet-Cookie:%20x=1", "/gpz/edit_item/a\r\nSet-Cookie: x=1", 301,
            "/gpz/edit_item/a%0D%0ASet-Cookie:%20x=1/"},
           {"/gpz/item_edit/" + S(plan) + "/", "/gpz/item_edit/" + S(plan) + "/", 301,
            "/gpz/edit_item/" + S(plan) + "/"},
           {"/gpz/item_edit/a%0D%0AX:%201/", "/gpz/item_edit/a\r\nX: 1/", 404, ""},
           {"/procedure/proposal/a%0D%0AX:%201/", "/procedure/proposal/a\r\nX: 1/", 404, ""},
       }) {
    SCOPED_TRACE(c.target);
    http::Request r = WithCookies(clerk_, "GET", c.target);
    // The decoded path is set by hand, so each case decides what the handler sees next to the raw
    // target. Get() offers no way to do that, which is why the request is built here.
    r.path = c.path;
    r.header.Set("Host", kHost);
    http::Response w;
    pages_->Serve(w, r);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(Location(w), c.location);
  }
}

}  // namespace
}  // namespace backend_pages_test
