// The criteria, scoring and ranking pages over the back end's stand-in and the real database:
// what each page allows by the object rights the back end returns, that criteria of another
// procedure are refused, the weight messages, the logged score change and the ranking actions.
#include "controller/criteria/criteria.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/procedure/procedure.h"
#include "lib/backend/envelope.h"
#include "lib/business_events/business_events.h"
#include "lib/redis2/queue.h"
#include "services/procedure/client.h"
#include "support/backend_peer.h"
#include "tools/standins/backend/standin.h"

namespace {

using controllertest::Body;
using controllertest::Contains;
using controllertest::Ids;
using controllertest::Json;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;

// The SQL in SetUp() repeats these ids as literals, so a change here must be made there as well.
constexpr std::uint64_t kProc = 9101, kOtherProc = 9102;
// The closed lot grants the clerk "proposal_criteria_edit" alone. It has neither the view right
// the scoring page needs nor the right to rank.
constexpr std::uint64_t kLot = 9111, kClosedLot = 9112;

// Loads a selection of the templates instead of the whole site. A page that starts to use a
// template from another folder needs that folder added to the filter.
std::shared_ptr<const diverere::render::Site> CriteriaSite() {
  return controllertest::LoadSite(
      [](const std::string& name) {
        return controllertest::LayoutTemplate(name) || name.starts_with("procedure/criteria/") ||
               name.starts_with("procedure/ranking/") || name == "configurator/index.html";
      },
      {controllertest::RegisterEncryptURL});
}

// Only the templates are shared by the suite. The rows, the app and the event queue are made anew
// for each test, so the tests can use fixed ids and check exact counts.
class CriteriaPages : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = CriteriaSite();
  }
  static void TearDownTestSuite() {
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto org = Organisation().org;
    // The id is needed as text because the stored rights are a JSON object keyed by user id.
    const auto clerk = std::to_string(Organisation().clerk);
    // The tables are emptied with the dependent rows first: scores and criteria, then proposals,
    // lots and procedures. The event log is not among them, so entries of earlier tests may remain
    // under the same ids; the tests therefore look for a part of the log and don't compare all of
    // it.
    for (std::string_view t : {"procedure_1.proposal_criteria", "procedure_1.criteria", "procedure_1.proposals",
                               "procedure_1.lots", "procedure_1.procedures", "configurator.ranking_rules"})
      Sql("DELETE FROM " + std::string(t));
    // The clerk may view and edit the criteria of both procedures. When a criterion of the second
    // is refused under the first, the reason is thus the mismatch and not a missing right. The
    // template ids differ, and the ranking rule added later is for 9120, the type of the first.
    Sql("INSERT INTO procedure_1.procedures (id, organization_id, template_id, number, current_rights) VALUES"
        " (9101, $1, 9120, 'П-1', jsonb_build_object($2::text, '[\"procedure_criteria_view\","
        " \"procedure_criteria_edit\"]'::jsonb)),"
        " (9102, $1, 9121, 'П-2', jsonb_build_object($2::text, '[\"procedure_criteria_view\","
        " \"procedure_criteria_edit\"]'::jsonb))",
        db::Args(org, clerk));
    const std::string all = "[\"proposal_criteria_view\", \"proposal_criteria_edit\", \"proposal_ranking\"]";
    // Lots 9111 and 9113 grant all three rights, 9112 just the editing one. The first two lots
    // belong to procedure 9101, the third to 9102.
    Sql("INSERT INTO procedure_1.lots (id, procedure_id, meta_info, current_rights) VALUES"
        " (9111, 9101, '{\"lot_number\": {\"v\": \"1\"}}', jsonb_build_object($1::text, $2::jsonb)),"
        " (9112, 9101, '{\"lot_number\": {\"v\": \"2\"}}', jsonb_build_object($1::text, "
        "'[\"proposal_criteria_edit\"]'::jsonb)),"
        " (9113, 9102, '{}', jsonb_build_object($1::text, $2::jsonb))",
        db::Args(clerk, all));
    // The two proposals of the open lot hold the participant's name in different places, one under
    // "i" and "w", the other under "l", so both ways of naming are covered. Their prices, 100 and
    // 90, decide the ranking. Proposal 9133 is in the closed lot and 9134 in the other procedure.
    Sql("INSERT INTO procedure_1.proposals (id, lot_id, procedure_id, meta_info) VALUES"
        " (9131, 9111, 9101, '{\"state\": \"state_proposal_approved\", \"form\": {\"q52TCw6yP1E5k5sZyVX7\": {\"v\": "
        "\"7\"},"
        " \"price\": {\"v\": \"100\"}, \"counteragent\": {\"v\": \"1\", \"i\": {\"w\": \"ООО Ромашка\"}}}}'),"
        " (9132, 9111, 9101, '{\"state\": \"state_proposal_approved\", \"form\": {\"q52TCw6yP1E5k5sZyVX7\": {\"v\": "
        "\"8\"},"
        " \"price\": {\"v\": \"90\"}, \"counteragent\": {\"v\": \"2\", \"l\": \"ООО Лютик\"}}}'),"
        " (9133, 9112, 9101, '{\"state\": \"state_proposal_approved\", \"form\": {}}'),"
        " (9134, 9113, 9102, '{\"state\": \"state_proposal_approved\", \"form\": {}}')");

    standins::backend::Handles h{.pool = Pool(), .ids = Ids()};
    peer_.Answer([s = std::make_shared<standins::backend::Standin>(std::move(h))](
                     http::Response& w, const http::Request& r) { s->Serve(w, r); });
    auto backend = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kProcedure, "procedure"),
        Ids());
    // The unique name keeps events of tests that share one Redis apart. The key is deleted in
    // TearDown().
    queue_ = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("criteria-pages-events"), Redis());
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.procedure = std::make_shared<const services::procedure::Client>(backend);
    deps.pool = Pool();
    deps.commission_firer =
        lib::business_events::Firer::New([q = queue_] { return q; }, executor_, std::chrono::milliseconds(1));
    // Both route sets go into one app, because the last test also asks for "/procedure/".
    auto rows = controller::criteria::Routes(deps);
    for (auto& row : controller::procedure::Routes(deps)) rows.push_back(std::move(row));
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(deps, std::move(rows)));
  }

  void TearDown() override {
    // The queue is null when SetUp() stopped early. The result of the delete is dropped on
    // purpose: a failed cleanup should not fail the test.
    if (queue_ && RawRedis()) (void)RawRedis()->Do({"DEL", queue_->Key()});
  }

  std::string Cookies(const std::string& login = "clerk") {
    // Each login has its own session, kept for the whole test. An empty result is not treated as
    // cached, so a failed sign-in is tried again at the next call.
    auto& cached = cookies_[login];
    if (cached.empty()) cached = SignIn(login);
    return cached;
  }
  http::Response Get(const std::string& target, const std::string& login = "clerk") {
    return Serve(*app_, Req("GET", target, {}, Cookies(login)));
  }
  // A JSON form posted under the user's input names.
  json Post(const std::string& target, std::initializer_list<std::pair<std::string, std::string>> values) {
    std::string body;
    // The input names depend on the clerk's session, and the request is sent with the clerk's
    // cookies. Posting as another user would need both changed together.
    const std::string salt = SessionOf(Cookies());
    for (const auto& [name, value] : values) {
      if (!body.empty()) body += '&';
      // Name and salt are joined before they are turned into the input name. Both sides of the
      // pair are escaped, so values with a comma or Cyrillic letters arrive unchanged.
      body += controllertest::Escape(controllertest::InputName(name + salt)) + "=" + controllertest::Escape(value);
    }
    return Json(Serve(*app_, Req("POST", target, body, Cookies())));
  }

  static std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }
  static std::string Criteria(std::uint64_t proc) { return "/criteria/procedure/" + S(proc) + "/"; }

  // A criterion added through the form; its id.
  std::uint64_t Add(std::uint64_t proc, std::uint64_t parent, const std::string& name, const std::string& weight) {
    // A parent of 0 stands for the top level and has its own address; any other parent goes into
    // the path as an encrypted id.
    const std::string target = parent == 0 ? Criteria(proc) + "add/" : Criteria(proc) + "add-item/" + S(parent);
    EXPECT_EQ(Post(target, {{"name", name}, {"weight", weight}}), json::parse(R"({"s": true, "r": ""})")) << name;
    // The highest id is the criterion just added, as long as ids grow and nothing else inserts
    // meanwhile. If the post failed, this would return an older criterion, which is why the line
    // above checks the answer first.
    return std::stoull(Value("SELECT max(criteria_id) FROM procedure_1.criteria"));
  }

  // The message of the form element named by its field.
  static std::string FieldError(const json& form, std::string_view label) {
    // The first element with the label decides. An element without an error gives an empty string,
    // while a label not found gives "<no element>", so a renamed field isn't mistaken for an
    // accepted value.
    for (const auto& e : form.value("e", json::array()))
      if (e.value("l", "") == label) return e.value("er", "");
    return "<no element>";
  }

  // Joins the entries of one object, oldest first, with " | " between them. The changed rows are
  // appended only where an entry has them, since joining a null in SQL would turn the whole entry
  // into null. No entries at all give an empty string.
  static std::string Log(std::string_view object, std::uint64_t id) {
    return Value(
        "SELECT coalesce(string_agg(E.log_type || ':' || E.comment || coalesce(':' || E.rows::text, ''), ' | '"
        " ORDER BY E.log_id), '') FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
        " WHERE O.object_name = $1 AND O.object_value = $2",
        db::Args(object, id));
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  testsupport::BackendPeer peer_;
  std::map<std::string, std::string> cookies_;
  std::shared_ptr<lib::redis2::mq::Queue> queue_;
  std::shared_ptr<lib::business_events::DelayedExecutor> executor_ =
      std::make_shared<lib::business_events::DelayedExecutor>();
  std::unique_ptr<diverere::App> app_;
};

TEST_F(CriteriaPages, TreeFormsWeightsAndCriteriaOfAnotherProcedure) {
  const auto quality = Add(kProc, 0, "Качество", "40");
  // Exact weights: as binary floats these add up past 100.
  for (const char* w : {"25.1", "25,1", "25.1", "24.7"}) Add(kProc, quality, "Часть", w);
  // The four parts add up to 25.1 + 25.1 + 25.1 + 24.7 = 100 exactly, one of them written with a
  // comma, so a further 0.1 must be refused. The parent's own 40 belongs to another level and
  // isn't counted.
  const auto over = Post(Criteria(kProc) + "add-item/" + S(quality), {{"name", "Лишняя"}, {"weight", "0.1"}});
  EXPECT_EQ(FieldError(over, "Вес критерия в процентах"),
            "Вес всех подкритериев одного уровня не должен превышать 100%");
  // Zero lies outside the allowed range, while 100 is still inside it.
  const auto zero = Post(Criteria(kProc) + "add/", {{"name", "Ноль"}, {"weight", "0"}});
  EXPECT_EQ(FieldError(zero, "Вес критерия в процентах"),
            "Вес критерия должен быть положительным и не должен превышать 100%");
  const auto word = Post(Criteria(kProc) + "add/", {{"name", "Слово"}, {"weight", "много"}});
  EXPECT_EQ(FieldError(word, "Вес критерия в процентах"), "Поле должно содержать число");
  // One criterion and its four parts; the three refused posts left no row.
  EXPECT_EQ(Value("SELECT count(*) FROM procedure_1.criteria"), "5");

  const auto page = Get(Criteria(kProc));
  ASSERT_EQ(page.Status(), 200);
  EXPECT_TRUE(Contains(page.Body(), "Качество"));
  EXPECT_TRUE(Contains(page.Body(), "24.7"));
  // Each proposal is named by its participant: the card's short name, else the chosen label.
  EXPECT_TRUE(Contains(page.Body(), "ООО Ромашка"));
  EXPECT_TRUE(Contains(page.Body(), "ООО Лютик"));

  // The edit form opens filled in; a save is logged with both values.
  const auto edit = Criteria(kProc) + "edit/" + S(quality);
  const auto form = Json(Get(edit));
  // The form has two elements in a fixed order, name and then weight, and the checks below read
  // them by index. The weight is shown as "40", without the six decimals the log uses.
  ASSERT_EQ(form["e"].size(), 2u);
  EXPECT_EQ(form["e"][0]["v"], "Качество");
  EXPECT_EQ(form["e"][1]["v"], "40");
  EXPECT_EQ(Post(edit, {{"name", "Качество работ"}, {"weight", "45"}})["s"], true);
  EXPECT_TRUE(Contains(Log("procedure", kProc),
                       R"(update:Изменен критерий:[{"label":"Название","current_value":"Качество работ",)"
                       R"("last_value":"Качество"},{"label":"Вес","current_value":"45.000000",)"
                       R"("last_value":"40.000000"}])"))
      << Log("procedure", kProc);

  // A criterion of another procedure is refused whatever the path's procedure allows.
  const auto foreign = Add(kOtherProc, 0, "Чужой", "10");
  EXPECT_EQ(Json(Get(Criteria(kProc) + "edit/" + S(foreign)))["e"], "Ошибка получения данных критерия");
  EXPECT_EQ(Json(Get(Criteria(kProc) + "delete-item/" + S(foreign)))["e"], "Ошибка удаления критерия");
  EXPECT_EQ(Post(Criteria(kProc) + "add-item/" + S(foreign), {{"name", "x"}, {"weight", "1"}})["e"],
            "Ошибка получения данных критерия");
  // An id that can't be decrypted is answered as a failed form in JSON, which Json() can still
  // parse.
  EXPECT_EQ(Post(Criteria(kProc) + "add-item/" + "not-an-id", {{"name", "x"}, {"weight", "1"}})["s"], false);
  // The scoring address takes a criterion id as well, so the same mismatch has to be caught there
  // separately.
  EXPECT_EQ(Json(Get("/criteria/proposal/" + S(kProc) + "/" + S(9131) + "/edit/" + S(foreign)))["e"],
            "Ошибка получения данных критерия");
  // Five criteria of the first procedure and the foreign one. The refused delete marked nothing as
  // deleted, and the refused posts added nothing.
  EXPECT_EQ(Value("SELECT count(*) FROM procedure_1.criteria WHERE NOT is_deleted"), "6");

  // Deleting takes the sub-criteria along; the deleted ones leave the page.
  EXPECT_EQ(Json(Get(Criteria(kProc) + "delete-item/" + S(quality)))["s"], true);
  // Deleted rows stay in the table with a mark, so the page is checked, not the row count.
  EXPECT_FALSE(Contains(Get(Criteria(kProc)).Body(), "Часть"));
  EXPECT_TRUE(Contains(Log("procedure", kProc), "delete:Удален критерий"));
}

TEST_F(CriteriaPages, ScoresAreLoggedWithSixDecimalsAndNodesTakeNone) {
  const auto price = Add(kProc, 0, "Цена", "60");
  const auto quality = Add(kProc, 0, "Качество", "40");
  // This sub-criterion is what makes its parent a node, whose score is no longer entered by hand.
  Add(kProc, quality, "Опыт", "100");
  const std::string base = "/criteria/proposal/" + S(kProc) + "/" + S(9131) + "/";
  // Two scores are posted in a row because the log check below needs an earlier value, 3, beside
  // the new one, 5.
  EXPECT_EQ(Post(base + "edit/" + S(price), {{"rank", "3"}})["s"], true);
  EXPECT_EQ(Post(base + "edit/" + S(price), {{"rank", "5"}})["s"], true);
  EXPECT_TRUE(Contains(Log("procedure_proposal", 9131),
                       R"([{"label":"Цена","current_value":"5.000000","last_value":"3.000000"}])"))
      << Log("procedure_proposal", 9131);
  // The node's field is shown disabled, and a score posted all the same is refused.
  const auto node = Json(Get(base + "edit/" + S(quality)));
  EXPECT_EQ(node["t"], "Оценка по критерию Качество");
  EXPECT_EQ(node["e"][0]["d"], true);
  const auto refused = Post(base + "edit/" + S(quality), {{"rank", "4"}});
  EXPECT_EQ(FieldError(refused, "Оценка в баллах"), "Оценка критерия складывается из оценок его подкритериев");
  // A negative score must be refused without replacing the 5 saved before; the sum checked below
  // depends on it.
  EXPECT_EQ(FieldError(Post(base + "edit/" + S(price), {{"rank", "-1"}}), "Оценка в баллах"),
            "Оценка должна быть от 0 до 100000");
  const auto page = Get(base);
  ASSERT_EQ(page.Status(), 200);
  // Also proves that the refused 4 was not saved: counted at 40 % it would add 1.6 and make the
  // sum 4.6.
  EXPECT_TRUE(Contains(page.Body(), R"(data-test="sum">3</strong>)")) << "5 × 60 %";

  // A lot without the view right: the scoring page is refused; a proposal the back end does
  // not return is not found.
  EXPECT_EQ(Get("/criteria/proposal/" + S(kProc) + "/" + S(9133) + "/").Status(), 403);
  EXPECT_EQ(Get("/criteria/proposal/" + S(kProc) + "/" + S(9134) + "/").Status(), 404);
}

TEST_F(CriteriaPages, RankingOverviewAndTheRankAction) {
  // Written without a closing slash, because the redirect is compared with this text exactly.
  const std::string overview = "/ranking/" + S(kProc);
  // No rules for the procedure's type.
  const auto rank = overview + "/rank/" + S(kLot);
  // SetUp() has emptied the rules table, so this holds only until the insert below.
  EXPECT_EQ(Json(Get(rank)),
            json::parse(R"({"error": "Для данного типа закупки не определены правила ранжирования"})"));
  // The order type matters for these prices: as numbers 90 comes before 100, but as text "100"
  // would come first and the ranks would be swapped.
  Sql("INSERT INTO configurator.ranking_rules (template_id, field_sort, direction, order_type) VALUES"
      " (9120, 'price', 'ASC', 'numeric')");
  EXPECT_EQ(Json(Get(rank)), (json{{"redirect", overview}}));
  // The redirect carries the procedure's text as it came, not the id scrambled anew.
  const std::string hex = Ids().EncryptURL("0x238d");
  // If both texts came out equal, the next check would pass even for a redirect built anew from
  // the number.
  ASSERT_NE(hex, S(kProc));
  EXPECT_EQ(Json(Get("/ranking/" + hex + "/rank/" + S(kLot))), (json{{"redirect", "/ranking/" + hex}}));
  // Ascending price puts 9132 with its 90 first and 9131 with 100 second.
  EXPECT_EQ(
      Value("SELECT string_agg(id || ':' || rank, ',' ORDER BY id) FROM procedure_1.proposals WHERE lot_id = 9111"),
      "9131:2,9132:1");
  // A lot without "proposal_ranking" is refused, and the overview drops it but keeps its row.
  EXPECT_EQ(Json(Get(overview + "/rank/" + S(kClosedLot))), json::parse(R"({"error": "Not allowed!"})"));
  const auto page = Get(overview);
  ASSERT_EQ(page.Status(), 200);
  const std::string& html = page.Body();
  // Counts how often a marker occurs in the page. The quotes in the markers matter: they keep
  // "lot" from matching inside "ranked-lot".
  auto count = [&](std::string_view part) {
    std::size_t n = 0;
    for (auto at = html.find(part); at != std::string::npos; at = html.find(part, at + 1)) ++n;
    return n;
  };
  // Both lots of the procedure have a row, but only the open one has its block.
  EXPECT_EQ(count(R"(data-test="lot")"), 1u);
  EXPECT_EQ(count(R"(data-test="ranked-lot")"), 2u);
  EXPECT_TRUE(Contains(html, R"(data-test="pt">1</span>)"));
  EXPECT_TRUE(Contains(html, "№ 8"));
  EXPECT_TRUE(Contains(Log("procedure_lot", kLot), "action:Проведено ранжирование заявок"));
  // The placeholder is open to any signed-in user.
  EXPECT_EQ(Get("/procedure/", "plain").Status(), 200);
  // The rights stored with the procedure name the clerk's id alone, so another signed-in user is
  // turned away.
  EXPECT_EQ(Get(overview, "plain").Status(), 403);
}

}  // namespace
