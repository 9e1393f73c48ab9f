/*
 * Exercises the counteragent pages through a mounted app, with the auth and counteragent services
 * on a real database and a fake exchange that records its calls. The suite starts the service once
 * and adds a user called "agent"; each test then marks the organisation's older counteragents
 * deleted and mounts the pages over a new FakeExchange. Requests go out through Get and Post with
 * a session's cookies, and Post derives the input names from that session. A test judges the
 * outcome by the answer, by the stored rows and by the calls the exchange recorded. Deleted rows
 * stay in the tables, so counts have to leave them out.
 */
#include "controller/configurator/counteragents/counteragents.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <tuple>

#include "controller/configurator/counteragents/exchange.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "server/vezede/vezede.h"
#include "services/counteragent/server.h"

namespace {

namespace cap = controller::configurator::counteragents;
using controllertest::Contains;
using controllertest::Ids;
using controllertest::Json;
using controllertest::Req;
using controllertest::Serve;
namespace catypes = services::counteragent::types;

// Also the address that the redirects after adding, deleting and syncing are compared with, so its
// closing slash matters.
constexpr std::string_view kCaBase = "/configurator/counteragents/";

// Repeats a whole string and not a byte: a Cyrillic letter takes two bytes in UTF-8, so
// CaRepeat("ж", 250) holds 250 characters in 500 bytes. The length checks depend on that
// difference.
std::string CaRepeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The integration service as the pages see it: what each call was asked and what it answers.
class FakeExchange final : public cap::Exchange {
 public:
  // Records who asked and then gives the answer the test has set. The interface's methods are
  // const, which is why the records and the mutex are mutable.
  base::Result<> CreateImportCounteragentsTask(std::uint64_t org, std::uint64_t user) const override {
    std::lock_guard lock(mu_);
    imports.emplace_back(org, user);
    return import_answer;
  }
  // Succeeds whatever it is given, so a sync that ends in an error was turned away before it got
  // here or went to another exchange.
  base::Result<> CreateImportCounteragentTask(std::uint64_t org, std::uint64_t external,
                                              std::uint64_t user) const override {
    std::lock_guard lock(mu_);
    syncs.emplace_back(org, external, user);
    return {};
  }
  base::Result<cap::TasksPaginator> GetTasksPaginator(std::uint64_t org, std::uint64_t page, std::uint64_t rows,
                                                      const std::vector<std::string>& names) const override {
    std::lock_guard lock(mu_);
    // Joins the arguments into one string, such as "5/1/10/a,b", that a test can compare at once.
    // at() throws when fewer than two names are passed, so the pages have to ask for both kinds of
    // task.
    task_queries.push_back(std::to_string(org) + "/" + std::to_string(page) + "/" + std::to_string(rows) + "/" +
                           names.at(0) + "," + names.at(1));
    // Passes on the error a test has put in tasks. Otherwise the whole list is returned whatever
    // page and row count were asked for, and Total is its length.
    if (!tasks) return std::unexpected(tasks.error());
    return cap::TasksPaginator{.Total = tasks->size(), .Tasks = *tasks};
  }
  base::Result<std::vector<cap::Log>> GetTaskLogs(std::uint64_t org, std::uint64_t task) const override {
    std::lock_guard lock(mu_);
    // The key holds the organisation as well as the task, so the right task number under another
    // organisation is not found.
    auto it = logs.find({org, task});
    if (it == logs.end()) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
    return it->second;
  }

  // Tests read these members without taking the lock, so they should do so between requests, once
  // Serve has returned.
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> imports;
  mutable std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> syncs;
  mutable std::vector<std::string> task_queries;
  // A default-made result is a success, so an import is accepted until a test assigns an error.
  base::Result<> import_answer;
  base::Result<std::vector<cap::Task>> tasks = std::vector<cap::Task>{};
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<cap::Log>> logs;

 private:
  mutable std::mutex mu_;
};

std::shared_ptr<const diverere::render::Site> CounteragentPagesSite() {
  return controllertest::LoadSite(
      [](const std::string& name) {
        // The paging partial lies in the directory of the rights pages, outside the counteragents
        // prefix, and has to be named separately for the register to draw its page links.
        return controllertest::LayoutTemplate(name) || name.starts_with("configurator/counteragents/") ||
               name == "configurator/rights/_paginator.html";
      },
      {controllertest::RegisterEncryptURL});
}

// The auth and counteragents services over one organisation; the pages served with
// start-up's form binder and a fake exchange.
class CounteragentPages : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = CounteragentPagesSite();
    auto service =
        AddService("counteragent", [](lib::rpc::Listener& l) { services::counteragent::InitServer(Pool(), l, {}); });
    // CaClient() returns a reference to the stored pointer, so this assignment sets the client for
    // the whole suite. It stays null when the service did not start, and SetUp asserts on it.
    if (service) CaClient() = std::make_shared<const services::counteragent::Client>(service);
    if (!testsupport::PgEnv::Read()) return;
    // "agent" holds every right of the counteragent group and is no administrator.
    auto rows = Pool().Exec(
        "WITH r AS (INSERT INTO rights.roles (organization_id, role_name, role_rights)"
        " VALUES ($1, 'контрагенты', '{11000,11001,11002,11003,11004}') RETURNING role_id)"
        " INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
        " is_admin, user_roles, user_groups, timezone_id)"
        " SELECT $1, $2, 'agent', 'agent@example.org', 'Агент', false, ARRAY[r.role_id], '{}', 3 FROM r"
        " RETURNING user_id",
        db::Args(Organisation().org, Organisation().dept));
    if (rows && !rows->Empty()) {
      // The id stays 0 when the insert fails, which SetUp reports. The password is set in a second
      // statement because it needs the id returned by the first; without it the agent could not
      // sign in.
      agent_id_ = std::stoull(std::string((*rows)[0][0].value_or("0")));
      (void)Pool().Exec("SELECT auth.set_password($1, $2, 0)::text", db::Args(agent_id_, authtest::kPassword));
    }
  }

  // The client and the site are static and would otherwise outlive the services. They are released
  // before the base class takes those down.
  static void TearDownTestSuite() {
    CaClient().reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(CaClient());
    ASSERT_NE(agent_id_, 0u);
    // The cookies are static and are fetched once, by the first test that gets this far; later
    // tests reuse the same three sessions. Input names depend on the session, so they too stay the
    // same through the suite.
    if (admin_.empty()) admin_ = SignIn("admin");
    if (agent_.empty()) agent_ = SignIn("agent");
    if (plain_.empty()) plain_ = SignIn("plain");
    ASSERT_FALSE(admin_.empty() || agent_.empty() || plain_.empty());
    // A new exchange for each test means that the recorded calls start empty and the answers start
    // as successes.
    exchange_ = std::make_shared<FakeExchange>();
    Mount(exchange_);
    // Clears the register by marking rows as deleted, as the pages do, and removes nothing. Rows
    // of earlier tests are still in the table, so a query that must not see them needs "NOT
    // is_deleted" or an id.
    Sql("UPDATE counteragent.counteragents SET is_deleted = true WHERE organization_id = $1", db::Args(Org()));
  }

  // Builds the app around the given exchange. A test may call it again to change the exchange
  // halfway, as RegisterShowsRecentImports does; the sessions and the stored rows are not
  // affected.
  void Mount(std::shared_ptr<const cap::Exchange> exchange) {
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.counteragent = CaClient();
    deps.binder = server::NewBinder();
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::configurator::counteragents::Routes(deps, std::move(exchange))));
  }

  http::Response Get(const std::string& target, const std::string& cookies) const {
    // The cookies are sent as given, so an empty string is a signed-out visitor.
    return Serve(*app_, Req("GET", target, {}, cookies));
  }

  // The input name of a field for the session of these cookies, as start-up's binder makes it.
  static std::string Input(std::string_view field, const std::string& cookies = admin_) {
    // The hash covers the field name followed by the session, so a name made for the admin does
    // not fit a form posted by the agent. Callers that post as someone else have to pass the same
    // cookies here.
    return server::MD5Hex(std::string(field) + SessionOf(cookies));
  }

  // Posts the fields as the page does: names are field names, each followed by what the
  // page appends ("[BIK]", "[code][]").
  http::Response Post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& cookies = admin_) const {
    std::string body;
    for (const auto& [name, value] : fields) {
      // Only the part before the first bracket is hashed. "phones[code][]" becomes the hash of
      // "phones" with "[code][]" after it; a name without a bracket is hashed whole, as substr up
      // to npos takes it all.
      const auto cut = name.find('[');
      const std::string input =
          Input(name.substr(0, cut), cookies) + (cut == std::string::npos ? "" : name.substr(cut));
      if (!body.empty()) body += '&';
      // Names are escaped as well as values, because the brackets of the phone and bank inputs are
      // not plain characters in a form body.
      body += controllertest::Escape(input) + "=" + controllertest::Escape(value);
    }
    return Serve(*app_, Req("POST", target, body, cookies));
  }

  // A form that passes every check, with the changes applied (a value "-" drops the field).
  static std::vector<std::pair<std::string, std::string>> Valid(
      const std::vector<std::pair<std::string, std::string>>& changes = {}) {
    // The base form has one value for each of the four phone columns, which together make a single
    // phone, and an INN that passes its check.
    std::vector<std::pair<std::string, std::string>> fields{
        {"counteragent_name", "Ромашка"},
        {"counteragent_full_name", "ООО «Ромашка»"},
        {"code_inn", "7707083893"},
        {"code_kpp", "773601001"},
        {"juridical_address", "Москва, ул. Вавилова, 19"},
        {"physical_address", "Москва, ул. Вавилова, 19"},
        {"post_code", "117312"},
        {"resident", "1"},
        {"phones[contact_face][]", "Иванов"},
        {"phones[code][]", "495"},
        {"phones[number][]", "5005550"},
        {"phones[external_number][]", "12"},
    };
    for (const auto& [name, value] : changes) {
      // Finds the first field of that name, so a change replaces a value and does not add a second
      // one. Names the base form lacks, such as "email", are appended at the end.
      auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
      // Dropping a field is not the same as sending it empty: it is how an unticked box looks in a
      // post, as with "resident" in FormCycle. It also means "-" itself cannot be posted through
      // Valid.
      if (value == "-") {
        if (it != fields.end()) fields.erase(it);
      } else if (it != fields.end()) {
        it->second = value;
      } else {
        fields.emplace_back(name, value);
      }
    }
    return fields;
  }

  // Adds a counteragent through the service; its id.
  static std::uint64_t Add(std::string name, std::string full_name = "", std::string inn = "", std::uint8_t smb = 0) {
    // Goes straight to the service and so passes by the page's form checks: an empty full name is
    // fine here although the form refuses it. The addresses and the post code are filled with
    // short values that the tests do not look at.
    catypes::Counteragent c;
    c.OrganizationID = Org();
    c.ChangerID = Organisation().admin;
    c.Name = std::move(name);
    c.FullName = std::move(full_name);
    c.INN = std::move(inn);
    c.SmallMediumBusinessesID = smb;
    c.JuridicalAddress = c.PhysicalAddress = "адрес";
    c.PostCode = "1";
    auto id = CaClient()->AddCounteragent(c);
    EXPECT_THAT(id, testsupport::IsOk());
    // A failed add is reported by the line above and yields 0, so the test goes on with an id that
    // names nothing.
    return id ? *id : 0;
  }

  static std::string Live() {
    // The count comes back as text, which is why tests compare it with "0" or "1" and convert it
    // with stoi before adding to it.
    return Value("SELECT count(*) FROM counteragent.counteragents WHERE organization_id = $1 AND NOT is_deleted",
                 db::Args(Org()));
  }

  // The names in the register's rows, in order.
  static std::vector<std::string> Rows(const std::string& body) {
    // Ties the helper to the markup of the name cell. When the template changes that cell, the
    // result is an empty list, and tests that expect rows fail on it.
    static constexpr std::string_view kCell = "<td class=\"fw-semibold\"><a href=\"";
    std::vector<std::string> out;
    for (auto at = body.find(kCell); at != std::string::npos; at = body.find(kCell, at)) {
      // Skips the rest of the address up to the end of the opening tag, so that at points to the
      // first letter of the name. The next search starts from there, past the cell just read, and
      // the loop therefore moves forward on each pass.
      at = body.find("\">", at + kCell.size()) + 2;
      out.push_back(body.substr(at, body.find("</a>", at) - at));
    }
    return out;
  }

  // The error text of the field's invalid-feedback box, "" when it has none.
  static std::string FieldError(const std::string& body, std::string_view input) {
    const auto at = body.find("name=\"" + std::string(input) + "\"");
    // Three outcomes are kept apart: the marker text when the page has no such input, an empty
    // string when the input has no message, and the message itself.
    if (at == std::string::npos) return "<no input>";
    const auto box = body.find("<div class=\"invalid-feedback\">", at);
    // The box belongs to the field only if no other input starts before it. Without this test a
    // field with no error would be given the message of a later one.
    const auto next = body.find("<input", at + 1);
    if (box == std::string::npos || (next != std::string::npos && next < box)) return "";
    const auto start = box + std::string_view("<div class=\"invalid-feedback\">").size();
    return body.substr(start, body.find("</div>", start) - start);
  }

  static std::uint64_t Org() { return Organisation().org; }

  static std::shared_ptr<const services::counteragent::Client>& CaClient() {
    // Created on the first call, so it exists whenever the suite first asks for it.
    static std::shared_ptr<const services::counteragent::Client> c;
    return c;
  }

  static inline std::shared_ptr<const diverere::render::Site> site_;
  // Sessions and the agent's id are kept for the whole suite; the exchange and the app below are
  // replaced for each test.
  static inline std::string admin_, agent_, plain_;
  static inline std::uint64_t agent_id_ = 0;
  std::shared_ptr<FakeExchange> exchange_;
  std::unique_ptr<diverere::App> app_;
};

TEST_F(CounteragentPages, Guards) {
  // One stored counteragent serves all the cases that need an id, and it has to survive until the
  // last of them.
  const std::string id = Ids().EncryptURLUint(Add("Охраняемый"));
  const std::string base(kCaBase);
  const nlohmann::json no_right = {{"s", false}, {"e", "Нет прав для этого действия"}, {"d", ""}};
  // Gives the expected outcome of one address for three visitors: signed out, "plain" without
  // counteragent rights, and "agent" with all of them. The case that deletes has to stay last,
  // since the view and edit cases before it need the counteragent alive.
  struct Case {
    std::string path;
    int signed_out, plain, agent;  // statuses; 0: a JSON answer follows
    nlohmann::json signed_out_json, plain_json, agent_json;
  } cases[] = {
      {base, 302, 403, 200},
      {base + "page/2/", 302, 403, 200},
      {base + "view/" + id + "/", 302, 403, 200},
      {base + "add/", 302, 403, 200},
      {base + "edit/" + id + "/", 302, 403, 200},
      {base + "options/", 302, 200, 200},
      {base + "sync/" + Ids().EncryptURLUint(77) + "/", 302, 403, 302},
      {base + "import_logs/" + Ids().EncryptURLUint(5) + "/", 0, 0, 0,
       nlohmann::json::parse(R"({"s":false,"e":"NOT_AUTHORISED"})"),
       nlohmann::json::parse(R"({"s":false,"e":"FORBIDDEN"})"), nlohmann::json::array()},
      // Every counteragent right is not enough to start an import; nor is nobody.
      {base + "import/", 0, 0, 0, no_right, no_right, no_right},
      {base + "delete/" + id + "/", 302, 403, 302},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The agent comes last for each address, so on the delete link the two refused visitors have
    // tried before the row goes away.
    for (const auto& [cookies, status, json] :
         {std::tuple{std::string(), c.signed_out, c.signed_out_json}, std::tuple{plain_, c.plain, c.plain_json},
          std::tuple{agent_, c.agent, c.agent_json}}) {
      auto w = Get(c.path, cookies);
      if (status == 0) {
        EXPECT_EQ(Json(w), json);
      } else {
        EXPECT_EQ(w.Status(), status) << w.Body().substr(0, 300);
        if (cookies.empty()) {
          // A signed-out visitor is sent to sign in, with the page asked for carried in the
          // address.
          EXPECT_TRUE(w.Header().Get("Location").starts_with("/login/?url=")) << w.Header().Get("Location");
        }
      }
    }
  }
  // The agent's rights do not cover the import, so not one of the three requests may have reached
  // the exchange.
  EXPECT_TRUE(exchange_->imports.empty());
  // Only the agent's sync and delete went through, as the agent in the organisation.
  ASSERT_EQ(exchange_->syncs.size(), 1u);
  EXPECT_EQ(exchange_->syncs[0], std::make_tuple(Org(), std::uint64_t{77}, agent_id_));
  // The delete took effect, and the changer read next is the agent, which shows that the refused
  // visitors did not do it.
  EXPECT_EQ(Live(), "0");
  EXPECT_EQ(Value("SELECT changer_id FROM counteragent.counteragents WHERE counteragent_id = $1",
                  db::Args(Ids().DecryptURLUint(id).value())),
            std::to_string(agent_id_));
}

TEST_F(CounteragentPages, OneClickLinksRefuseOtherSites) {
  const auto id = Add("Ссылочный", "", "", 0);
  // Add gives a counteragent no exchange id, so one is written directly; the sync link below
  // carries the same 31.
  Sql("UPDATE counteragent.counteragents SET external_id = 31 WHERE counteragent_id = $1", db::Args(id));
  const std::string base(kCaBase);
  const std::string links[] = {base + "delete/" + Ids().EncryptURLUint(id) + "/", base + "import/",
                               base + "sync/" + Ids().EncryptURLUint(31) + "/"};
  for (const auto& link : links) {
    // Each header is tried alone, nine requests in all, so any one of them has to be enough for a
    // refusal, whatever the admin's rights are.
    for (const auto& [header, value] :
         {std::pair{"Sec-Fetch-Site", "cross-site"}, std::pair{"Origin", "https://evil.example"},
          std::pair{"Referer", "https://evil.example/page"}}) {
      SCOPED_TRACE(link + " " + header);
      auto r = Req("GET", link, {}, admin_);
      // Referer is judged against the site's own host, so the requests name it. The accepted ones
      // below send a Referer with that very host.
      r.header.Set("Host", "tolm.test");
      r.header.Set(header, value);
      EXPECT_EQ(Serve(*app_, r).Status(), 403);
    }
  }
  // A 403 by itself would not prove that nothing happened, so the row and the records of the
  // exchange are checked too.
  EXPECT_EQ(Live(), "1");
  EXPECT_TRUE(exchange_->imports.empty());
  EXPECT_TRUE(exchange_->syncs.empty());

  // From a page of this site each one works.
  for (const auto& link : links) {
    auto r = Req("GET", link, {}, admin_);
    r.header.Set("Host", "tolm.test");
    r.header.Set("Sec-Fetch-Site", "same-origin");
    r.header.Set("Referer", "http://tolm.test/configurator/counteragents/");
    // The import answers with JSON and status 200, while the delete and the sync send the browser
    // back to the register.
    EXPECT_EQ(Serve(*app_, r).Status(), link.ends_with("import/") ? 200 : 302) << link;
  }
  EXPECT_EQ(Live(), "0");
  EXPECT_EQ(exchange_->imports.size(), 1u);
  EXPECT_EQ(exchange_->syncs.size(), 1u);
}

// The add and edit forms through their whole cycle; nothing is stored unless the last step
// is reached.
TEST_F(CounteragentPages, FormCycle) {
  const auto existing = Add("Существующий");
  // Despite its name this counteragent belongs to the same organisation; the delete on the next
  // line is what makes its edit page answer 404.
  const auto foreign = Add("Удалённый");
  // value() throws when the delete fails, which ends the test here and keeps the "load: deleted"
  // case from running on a live row.
  CaClient()->DeleteCounteragent(Org(), foreign, Organisation().admin).value();
  const std::string edit = std::string(kCaBase) + "edit/" + Ids().EncryptURLUint(existing) + "/";
  struct Case {
    std::string name, path;
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    // An empty text is found in any body, so cases that leave it empty check the status alone.
    std::string shows;  // a text the answer holds
  } cases[] = {
      {"load: deleted", std::string(kCaBase) + "edit/" + Ids().EncryptURLUint(foreign) + "/", Valid(), 404, ""},
      {"load: no id", std::string(kCaBase) + "edit/x/", Valid(), 400, "Неверные данные запроса"},
      {"parse: 31 February", std::string(kCaBase) + "add/", Valid({{"date_of_registration", "31.02.2024"}}), 400,
       "Неверные данные запроса"},
      {"parse: 31 February on edit", edit, Valid({{"date_of_registration", "31.02.2024"}}), 400,
       "Неверные данные запроса"},
      {"field messages", std::string(kCaBase) + "add/", Valid({{"counteragent_name", ""}, {"code_kpp", "12345"}}), 200,
       "Поле не должно быть пустым"},
      {"e-mail too long", std::string(kCaBase) + "add/", Valid({{"email", CaRepeat("a", 300)}}), 200, "Не более 255"},
      // The page does not check the reference ids; the service refuses what it cannot store.
      {"save fails", std::string(kCaBase) + "add/", Valid({{"legal_form_id", "999999"}}), 400,
       "Неверные данные запроса"},
      {"save fails on edit", edit, Valid({{"legal_form_id", "999999"}}), 400, "Неверные данные запроса"},
  };
  // Joins three columns of all the organisation's rows, deleted ones included, in the order of
  // their ids. A new row or an altered name would change the string, so one comparison after the
  // loop covers all the refused posts.
  const std::string before = Value(
      "SELECT string_agg(counteragent_name || counteragent_full_name || email, ',' ORDER BY counteragent_id)"
      " FROM counteragent.counteragents WHERE organization_id = $1",
      db::Args(Org()));
  for (const auto& c : cases) {
    for (const std::string method : {"GET", "POST"}) {
      // Just the "load" cases fail on opening the form; the others depend on posted values, and a
      // GET would simply show the form.
      if (method == "GET" && !c.name.starts_with("load")) continue;
      SCOPED_TRACE(c.name + " " + method);
      auto w = method == "GET" ? Get(c.path, admin_) : Post(c.path, c.fields);
      EXPECT_EQ(w.Status(), c.status);
      EXPECT_TRUE(Contains(w.Body(), c.shows)) << w.Body().substr(0, 2000);
    }
  }
  EXPECT_EQ(Value("SELECT string_agg(counteragent_name || counteragent_full_name || email, ',' ORDER BY "
                  "counteragent_id) FROM counteragent.counteragents WHERE organization_id = $1",
                  db::Args(Org())),
            before);

  // Success: the organisation and the changer come from the session, whatever is posted.
  auto w = Post(std::string(kCaBase) + "add/", Valid({{"organization_id", "1"},
                                                      {"changer_id", "1"},
                                                      {"counteragent_id", "999999"},
                                                      {"date_of_registration", "29.02.2024"}}));
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), kCaBase);
  const std::string added = Value(
      "SELECT counteragent_id FROM counteragent.counteragents WHERE organization_id = $1 AND counteragent_name = "
      "'Ромашка'",
      db::Args(Org()));
  ASSERT_NE(added, "<none>");
  // The id came from the database, although the form carried one of its own.
  EXPECT_NE(added, "999999");
  // Gathers the record in one string. concat_ws leaves out NULLs and booleans print as "t" or "f".
  // The phone's parts are joined without a separator: "Иванов", "495", "5005550" and "12" give
  // "Иванов495500555012".
  EXPECT_EQ(Value("SELECT concat_ws('|', C.changer_id, C.resident, C.physical, C.date_of_registration, K.code_inn, "
                  "(SELECT string_agg(contact_face || code || number || external_number, ',') FROM "
                  "counteragent.phones P WHERE P.counteragent_id = C.counteragent_id)) FROM "
                  "counteragent.counteragents C JOIN counteragent.codes K USING (counteragent_id) WHERE "
                  "C.counteragent_id = $1",
                  db::Args(std::stoull(added))),
            std::to_string(Organisation().admin) + "|t|f|2024-02-29|7707083893|Иванов495500555012");

  // Editing as the agent rewrites the whole record and records the agent as the changer.
  w = Post(edit, Valid({{"counteragent_name", "Существующий 2"}, {"resident", "-"}, {"organization_id", "1"}}), agent_);
  EXPECT_EQ(w.Status(), 302);
  // The form was sent without "resident", and the column turns false instead of keeping its old
  // value. The posted organisation 1 is ignored.
  EXPECT_EQ(Value("SELECT concat_ws('|', counteragent_name, changer_id, resident, organization_id) FROM "
                  "counteragent.counteragents WHERE counteragent_id = $1",
                  db::Args(existing)),
            "Существующий 2|" + std::to_string(agent_id_) + "|f|" + std::to_string(Org()));
}

TEST_F(CounteragentPages, EmptyAndEditFormsShowTheirValues) {
  auto w = Get(std::string(kCaBase) + "add/", admin_);
  ASSERT_EQ(w.Status(), 200);
  // One empty phone row, the resident box ticked, every field under its salted name.
  EXPECT_TRUE(Contains(w.Body(), "name=\"" + Input("phones") + "[contact_face][]\" value=\"\""));
  // A new counteragent starts as resident and not as a physical person, and the two lines check
  // both boxes.
  EXPECT_TRUE(Contains(w.Body(), "name=\"" + Input("resident") + "\" value=\"1\" checked"));
  EXPECT_FALSE(Contains(w.Body(), "name=\"" + Input("physical") + "\" value=\"1\" checked"));
  for (const char* field : {"counteragent_name", "code_okved", "site", "email", "date_of_registration", "post_code"})
    EXPECT_TRUE(Contains(w.Body(), "name=\"" + Input(field) + "\"")) << field;
  // Looks for the hashed names anywhere in the page. The form must not offer these three as
  // inputs, since they are taken from the address and the session.
  for (const char* field : {"counteragent_id", "changer_id", "organization_id"})
    EXPECT_FALSE(Contains(w.Body(), Input(field))) << field;

  catypes::Counteragent c;
  c.OrganizationID = Org();
  c.ChangerID = Organisation().admin;
  // The name holds an ampersand and angle brackets, so both the form and the card have to escape
  // it. The date is stored as 2019-03-07 and shown as 07.03.2019.
  c.Name = "Ландыш & <Ко>";
  c.JuridicalAddress = c.PhysicalAddress = "адрес";
  c.PostCode = "1";
  c.LegalFormID = 12100;
  c.DateOfRegistration = lib::sql::Date::Civil(2019, 3, 7);
  c.BankingInformation.BIK = "044525225";
  // Two phones, so that a page showing just the first would fail on "Сидоров".
  c.Phones.Items = {catypes::Phone{.ContactFace = "Петров"}, catypes::Phone{.ContactFace = "Сидоров", .Number = "7"}};
  const auto id = CaClient()->AddCounteragent(c).value();
  w = Get(std::string(kCaBase) + "edit/" + Ids().EncryptURLUint(id) + "/", admin_);
  ASSERT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "value=\"Ландыш &amp; &lt;Ко&gt;\""));
  EXPECT_TRUE(Contains(w.Body(), "value=\"07.03.2019\""));
  EXPECT_TRUE(Contains(w.Body(), "name=\"" + Input("banking_information") + "[BIK]\" value=\"044525225\""));
  EXPECT_TRUE(Contains(w.Body(), "value=\"Петров\""));
  EXPECT_TRUE(Contains(w.Body(), "value=\"Сидоров\""));
  // The stored legal form has to come back chosen in the list, or saving the form unchanged would
  // alter the record.
  EXPECT_TRUE(Contains(w.Body(), "<option value=\"12100\" selected>"));

  // The card shows the same counteragent.
  w = Get(std::string(kCaBase) + "view/" + Ids().EncryptURLUint(id) + "/", admin_);
  ASSERT_EQ(w.Status(), 200);
  for (const char* text : {"Ландыш &amp; &lt;Ко&gt;", "07.03.2019", "044525225", "Петров", "Сидоров"})
    EXPECT_TRUE(Contains(w.Body(), text)) << text;
}

// Each check with the values on both sides of its limit: greatest lengths count bytes, lists
// of lengths and the phone reader count characters.
TEST_F(CounteragentPages, FieldChecks) {
  // The Cyrillic letters take two bytes each: 250 of them fill the 500 bytes of the short name and
  // 251 make 502, 128 exceed the 255 of the site, and 6 exceed the 10 of the post code. A message
  // such as "КПП: 0, 9" lists the lengths allowed, 0 being an empty field. The INN 7707083894 has
  // the right length and differs from the valid one in its last digit, so it fails on the check
  // digit.
  struct Case {
    std::vector<std::pair<std::string, std::string>> changes;
    std::string field, message;  // field "" : the form is saved
  } cases[] = {
      {{{"counteragent_name", CaRepeat("ж", 250)}}, "", ""},
      {{{"counteragent_name", CaRepeat("ж", 251)}}, "counteragent_name", "Не более 500"},
      {{{"counteragent_name", CaRepeat("ж", 300)}}, "counteragent_name", "Не более 500"},
      {{{"counteragent_full_name", ""}}, "counteragent_full_name", "Поле не должно быть пустым"},
      {{{"site", CaRepeat("ё", 128)}}, "site", "Не более 255"},
      {{{"post_code", CaRepeat("ж", 6)}}, "post_code", "Не более 10"},
      {{{"code_okved", "62.01.1"}}, "", ""},
      {{{"code_okved", "62.01.111"}}, "code_okved", "ОКВЕД: 0, 8"},
      {{{"code_kpp", ""}}, "", ""},
      {{{"code_kpp", "12345"}}, "code_kpp", "КПП: 0, 9"},
      {{{"code_kpp", "7736010011"}}, "code_kpp", "КПП: 0, 9"},
      {{{"code_ogrn", "1027700132195"}}, "", ""},
      {{{"code_ogrn", "10277001321951"}}, "code_ogrn", "ОГРН: 0, 13, 15"},
      {{{"code_ogrn", "102770013219512"}}, "", ""},
      {{{"code_okpo", "1234567"}}, "code_okpo", "ОКПО: 0, 8, 9, 10"},
      {{{"code_okpo", "12345678"}}, "", ""},
      {{{"code_okpo", "1234567890"}}, "", ""},
      {{{"code_okpo", "12345678901"}}, "code_okpo", "ОКПО: 0, 8, 9, 10"},
      {{{"code_oktmo", "4538000"}}, "code_oktmo", "ОКТМО: 0, 8, 11"},
      {{{"code_oktmo", "45380000000"}}, "", ""},
      {{{"code_inn", ""}}, "", ""},
      {{{"code_inn", "7707083894"}}, "code_inn", "Это не ИНН"},
      {{{"physical_address", ""}}, "physical_address", "Поле не должно быть пустым"},
      {{{"postal_address", CaRepeat("ж", 501)}}, "postal_address", "Не более 1000"},
      // The contact face is counted in characters: 400 letters of 800 bytes pass.
      {{{"phones[contact_face][]", CaRepeat("ж", 400)}}, "", ""},
      {{{"legal_form_id", "abc"}}, "", ""},
      // An address takes no line break or other control character.
      {{{"email", "a@b.ru"}}, "", ""},
      {{{"email", "a@b.ru\r\nBcc: c@d.ru"}},
       "email",
       "Адрес не должен содержать переводов строки и управляющих символов"},
      {{{"email", "a@b.ru\x7f"}}, "email", "Адрес не должен содержать переводов строки и управляющих символов"},
      {{{"email", CaRepeat("e", 256)}}, "email", "Не более 255"},
      // U+0000 stops the form reader; the field still gets its message.
      {{{"counteragent_name", std::string("Аль\0фа", 11)}},
       "counteragent_name",
       "Поле содержит недопустимый символ U+0000"},
      {{{"description", std::string("\0", 1)}}, "description", "Поле содержит недопустимый символ U+0000"},
  };
  // Each case posts an otherwise valid form, so the message can be due to nothing but the change.
  // The strings with U+0000 are made with an explicit length, 11 bytes for five two-byte letters
  // and the zero, because a plain literal would end at the zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes[0].first + "=" + c.changes[0].second.substr(0, 40) + " (" +
                 std::to_string(c.changes[0].second.size()) + " bytes)");
    const std::string before = Live();
    auto w = Post(std::string(kCaBase) + "add/", Valid(c.changes));
    if (c.field.empty()) {
      EXPECT_EQ(w.Status(), 302) << w.Body().substr(0, 3000);
      // The count must rise by exactly one. It is taken again for each case, since the accepted
      // forms add up during the loop.
      EXPECT_EQ(Live(), std::to_string(std::stoi(before) + 1));
      continue;
    }
    // A refused form is shown again with status 200; the redirect is what tells a saved one apart.
    ASSERT_EQ(w.Status(), 200);
    // The whole text of the box is compared, so a second message for the same field would fail as
    // well.
    EXPECT_EQ(FieldError(w.Body(), Input(c.field)), c.message);
    EXPECT_EQ(Live(), before);
  }
  // Letters in a number read as 0.
  EXPECT_EQ(Value("SELECT count(*) FROM counteragent.counteragents WHERE organization_id = $1 AND NOT is_deleted "
                  "AND legal_form_id <> 0",
                  db::Args(Org())),
            "0");
}

TEST_F(CounteragentPages, BankDetailsAndPhones) {
  // The bank details share one error box, while a phone's error is shown at its contact face. Each
  // case sets one of the two texts and expects the other to be absent.
  struct Case {
    std::vector<std::pair<std::string, std::string>> changes;
    std::string bank_error;   // "" : none
    std::string phone_error;  // the first phone's message
  } cases[] = {
      {{{"banking_information[BIK]", "04452522"}, {"banking_information[KS]", "1"}}, "БИК пустой или 9 символов", ""},
      {{{"banking_information[BIK]", "044525225"}, {"banking_information[KS]", CaRepeat("1", 19)}},
       "К/С пустой или 20 символов",
       ""},
      {{{"banking_information[RS]", CaRepeat("1", 21)}}, "Р/С пустой или 20 символов", ""},
      {{{"banking_information[NameOfBank]", CaRepeat("ж", 251)}}, "Название банка: не более 250 символов", ""},
      {{{"phones[code][]", "123456789"}}, "", "Код более 8 символов"},
      {{{"phones[contact_face][]", CaRepeat("ж", 501)}}, "", "Контактное лицо не более 500 символов"},
      {{{"phones[number][]", CaRepeat("1", 256)}}, "", "Номер не более 255 символов"},
      {{{"phones[external_number][]", CaRepeat("1", 26)}}, "", "Добавочный номер не более 25 символов"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes[0].first);
    const std::string before = Live();
    auto w = Post(std::string(kCaBase) + "add/", Valid(c.changes));
    ASSERT_EQ(w.Status(), 200);
    // With no bank error expected, the text searched for is an empty error box, and that must not
    // be in the page either. In the first case the BIK and the К/С are both wrong, and the message
    // shown is the one about the BIK.
    EXPECT_EQ(Contains(w.Body(), "data-test=\"bank-error\">" + c.bank_error + "</div>"), !c.bank_error.empty());
    // The code, number and extension have their messages here too and not at their own inputs, so
    // the contact face is the one to look at.
    EXPECT_EQ(FieldError(w.Body(), Input("phones") + "[contact_face][]"), c.phone_error);
    EXPECT_EQ(Live(), before);
  }

  // All four bank inputs empty pass; two phones keep their order; a column with fewer values
  // than the contact faces is left empty.
  auto w = Post(std::string(kCaBase) + "add/", {{"counteragent_name", "Двое"},
                                                {"counteragent_full_name", "Двое"},
                                                {"juridical_address", "а"},
                                                {"physical_address", "а"},
                                                {"post_code", "1"},
                                                {"phones[contact_face][]", "Первый"},
                                                {"phones[contact_face][]", "Второй"},
                                                {"phones[number][]", "111"},
                                                {"phones[code][]", "1"},
                                                {"phones[code][]", "2"}});
  ASSERT_EQ(w.Status(), 302);
  // ctid is the row's place in the table, which for rows just inserted gives the order of
  // insertion. The number column has one value for two contact faces, so it is left empty for
  // both; "111" is not given to the first. An empty number still shows its colon, whereas a NULL
  // would drop the phone from the string.
  EXPECT_EQ(Value("SELECT string_agg(contact_face || ':' || code || ':' || number, ',' ORDER BY P.ctid) FROM "
                  "counteragent.phones P JOIN counteragent.counteragents C USING (counteragent_id) WHERE "
                  "C.organization_id = $1 AND C.counteragent_name = 'Двое'",
                  db::Args(Org())),
            "Первый:1:,Второй:2:");
}

TEST_F(CounteragentPages, RegisterSearchFilterAndPages) {
  Add("Альфа Снаб", "ООО Альфа снабжение", "7707083893", 1);
  Add("Бета Строй", "АО Бета", "500100732259", 2);
  // With these the register holds 14 counteragents, 13 of them in the second business class: "Бета
  // Строй" and the twelve here. That makes enough rows for three pages of five.
  for (int i = 0; i < 12; ++i) Add("Гамма " + std::to_string(i), "", "", 2);
  // The searches expect words to be found whatever their case and across the name, full name and
  // INN, but in the order typed: "снабжение альфа" finds nothing. A text in "l" falls back to 10
  // rows and one in "s" to no filter, while the numbers 0 and 1000 in "l" are refused with 400.
  struct Case {
    std::string query;
    int status;
    std::vector<std::string> rows;  // when the register shows; empty: compare the count only
    std::size_t count;
  } cases[] = {
      {"?q=альфа+снаб", 200, {"Альфа Снаб"}, 1},
      {"?q=снабжение+альфа", 200, {}, 0},
      {"?q=ООО+7707", 200, {"Альфа Снаб"}, 1},
      {"?q=снабжение7707", 200, {"Альфа Снаб"}, 1},
      {"?s=1", 200, {"Альфа Снаб"}, 1},
      {"?s=2&l=20", 200, {}, 13},
      {"?l=abc", 200, {}, 10},
      {"?l=5&s=x", 200, {}, 5},
      {"?l=0", 400, {}, 0},
      {"?l=1000", 400, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto w = Get(std::string(kCaBase) + c.query, admin_);
    ASSERT_EQ(w.Status(), c.status);
    if (c.status != 200) continue;
    auto rows = Rows(w.Body());
    // The count is compared in each accepted case; the names are compared where the case gives
    // them.
    EXPECT_EQ(rows.size(), c.count);
    if (!c.rows.empty()) {
      EXPECT_EQ(rows, c.rows);
    }
  }

  // Every page link keeps q, l and s as given.
  auto w = Get(std::string(kCaBase) + "page/2/?q=гамма&l=5&s=2", admin_);
  ASSERT_EQ(w.Status(), 200);
  // Twelve names match, so pages of five hold 5, 5 and 2 rows, and page 2 has a neighbour on each
  // side.
  EXPECT_EQ(Rows(w.Body()).size(), 5u);
  // The link to the first page has no "page/1/" in it. The parameters come out as l, q, s whatever
  // order they were asked in, with the Cyrillic percent-encoded and the ampersand escaped for
  // HTML.
  EXPECT_TRUE(
      Contains(w.Body(), "href=\"/configurator/counteragents/?l=5&amp;q=%D0%B3%D0%B0%D0%BC%D0%BC%D0%B0&amp;s=2\""))
      << w.Body();
  EXPECT_TRUE(Contains(
      w.Body(), "href=\"/configurator/counteragents/page/3/?l=5&amp;q=%D0%B3%D0%B0%D0%BC%D0%BC%D0%B0&amp;s=2\""));
  EXPECT_TRUE(Contains(w.Body(), "value=\"гамма\""));
  EXPECT_TRUE(Contains(w.Body(), "<option value=\"2\" selected>"));
}

TEST_F(CounteragentPages, PickerOptions) {
  const auto kept = Add("Выбранный", "", "7707083893");
  Add("Другой", "", "500100732259");
  // The chosen counteragent is deleted before the request. It also does not match "друг", so "v"
  // alone can bring it into the list; a form that already refers to it can then still show its
  // label.
  CaClient()->DeleteCounteragent(Org(), kept, Organisation().admin).value();
  auto options = Json(Get(std::string(kCaBase) + "options/?q=друг&v=" + std::to_string(kept), plain_));
  ASSERT_TRUE(options.is_array()) << options.dump();
  // Keyed by label, so the test does not depend on the order of the options. The label is the name
  // and the INN with a space between them.
  std::map<std::string, std::uint64_t> labels;
  for (const auto& o : options) labels[o["label"].get<std::string>()] = o["value"].get<std::uint64_t>();
  EXPECT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels["Выбранный 7707083893"], kept);
  EXPECT_TRUE(labels.contains("Другой 500100732259"));
  // A scrambled or signed id in "v" is no id.
  options = Json(Get(std::string(kCaBase) + "options/?q=друг&v=" + Ids().EncryptURLUint(kept), plain_));
  // Just "Другой" is left, found by the search; the value in "v" is skipped without an error.
  EXPECT_EQ(options.size(), 1u) << options.dump();
}

TEST_F(CounteragentPages, DeletedCounteragents) {
  const auto id = Add("Удаляемый");
  const std::string sid = Ids().EncryptURLUint(id);
  auto w = Get(std::string(kCaBase) + "delete/" + sid + "/", admin_);
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), kCaBase);
  // The deleted row is still there and names the admin as its changer, which a real removal would
  // not allow.
  EXPECT_EQ(Value("SELECT changer_id FROM counteragent.counteragents WHERE counteragent_id = $1", db::Args(id)),
            std::to_string(Organisation().admin));
  for (const std::string page : {"view/", "edit/"})
    EXPECT_EQ(Get(std::string(kCaBase) + page + sid + "/", admin_).Status(), 404) << page;
  // Deleting again succeeds; an id that does not unscramble is refused.
  EXPECT_EQ(Get(std::string(kCaBase) + "delete/" + sid + "/", admin_).Status(), 302);
  // The percent signs do not form a valid escape, and the answer is 400, unlike the 302 for an id
  // that is already deleted.
  EXPECT_EQ(Get(std::string(kCaBase) + "delete/%%%/", admin_).Status(), 400);
}

TEST_F(CounteragentPages, ImportAnswers) {
  const std::string import = std::string(kCaBase) + "import/";
  // The answer is JSON that tells the page where to go, not a redirect status.
  EXPECT_EQ(Json(Get(import, admin_)), nlohmann::json::parse(R"({"redirect":"/configurator/counteragents/"})"));
  ASSERT_EQ(exchange_->imports.size(), 1u);
  EXPECT_EQ(exchange_->imports[0], std::make_pair(Org(), Organisation().admin));

  // A conflict has a message of its own in "e" and leaves "d" empty. Other failures put a general
  // word in "e" and the explanation in "d".
  exchange_->import_answer = base::Fail(base::Code::kConflict, "TASK_EXISTS");
  EXPECT_EQ(Json(Get(import, admin_)),
            (nlohmann::json{
                {"s", false}, {"e", "Задание на импорт контрагентов уже существует и ждет обработки"}, {"d", ""}}));
  // The error holds an address and a port, and the exact comparison below shows that this text
  // does not reach the user.
  exchange_->import_answer = base::Fail(base::Code::kUnavailable, "dial tcp 127.0.0.1:30023: connection refused");
  EXPECT_EQ(Json(Get(import, admin_)),
            (nlohmann::json{{"s", false}, {"e", "Ошибка"}, {"d", "Сервис временно недоступен"}}));
}

TEST_F(CounteragentPages, SyncQueuesOneCounteragent) {
  // The id in the link is the exchange's and not the register's, so 4242 works without any
  // counteragent being stored.
  auto w = Get(std::string(kCaBase) + "sync/" + Ids().EncryptURLUint(4242) + "/", admin_);
  EXPECT_EQ(w.Status(), 302);
  EXPECT_EQ(w.Header().Get("Location"), kCaBase);
  ASSERT_EQ(exchange_->syncs.size(), 1u);
  EXPECT_EQ(exchange_->syncs[0], std::make_tuple(Org(), std::uint64_t{4242}, Organisation().admin));
  // A counteragent made here has exchange id 0; an id that does not unscramble is the same.
  for (const std::string& id : {Ids().EncryptURLUint(0), std::string("nope")})
    EXPECT_EQ(Get(std::string(kCaBase) + "sync/" + id + "/", admin_).Status(), 400) << id;
  // The count is still one, so both refused ids were stopped before the exchange was asked.
  EXPECT_EQ(exchange_->syncs.size(), 1u);
}

TEST_F(CounteragentPages, RegisterShowsRecentImports) {
  Add("Любой");
  // The two tasks have the two names the register asks for, and each name has its own Russian
  // text. The status "odd" is one for which no text is expected; the page has to be shown all the
  // same.
  exchange_->tasks = std::vector<cap::Task>{
      {.ID = 9, .Status = "in_progress", .Name = "import_counteragents", .Created = "2026-12-01 10:00:00"},
      {.ID = 8, .Status = "odd", .Name = "reply_counteragents", .Created = "2026-11-30 09:00:00"},
  };
  auto w = Get(std::string(kCaBase), admin_);
  ASSERT_EQ(w.Status(), 200);
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"tasks\""));
  for (const char* text : {"Импорт контрагентов", "Выполняется", "Ответ об успешном импорте контрагентов",
                           "2026-12-01 10:00:00", "/configurator/counteragents/import_logs/"})
    EXPECT_TRUE(Contains(w.Body(), text)) << text;
  // One visit makes one query: the first page of ten tasks, with both names in this order. The
  // comparison would also fail on a second query.
  EXPECT_EQ(exchange_->task_queries,
            std::vector<std::string>{std::to_string(Org()) + "/1/10/import_counteragents,reply_counteragents"});

  // A task list that cannot be loaded leaves the register without it.
  exchange_->tasks = base::Fail(base::Code::kUnavailable, "down");
  // The failure concerns an extra block of the page, so the register still answers 200 with its
  // rows.
  w = Get(std::string(kCaBase), admin_);
  ASSERT_EQ(w.Status(), 200);
  EXPECT_FALSE(Contains(w.Body(), "data-test=\"tasks\""));
  EXPECT_EQ(Rows(w.Body()), std::vector<std::string>{"Любой"});
  // So does an exchange whose integration service does not answer.
  Mount(controller::configurator::counteragents::NoExchange());
  w = Get(std::string(kCaBase), admin_);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(Rows(w.Body()), std::vector<std::string>{"Любой"});
  // After the second Mount the requests reach NoExchange. The import reports its general error,
  // the sync answers 503 and the logs come back as an empty list, so each of the three keeps its
  // own way of failing.
  EXPECT_EQ(Json(Get(std::string(kCaBase) + "import/", admin_))["e"], "Ошибка");
  EXPECT_EQ(Get(std::string(kCaBase) + "sync/" + Ids().EncryptURLUint(3) + "/", admin_).Status(), 503);
  EXPECT_EQ(Json(Get(std::string(kCaBase) + "import_logs/" + Ids().EncryptURLUint(3) + "/", admin_)),
            nlohmann::json::array());
}

TEST_F(CounteragentPages, TaskLogsForPeople) {
  // The refusals below take the details of the counteragent from this text: the name from "r", the
  // INN from "y", the КПП from "t" and the ОКПО from "u".
  const std::string context = R"({"ExternalID":5,"Counteragent":{"r":"ООО Ромашка","y":"123","t":"77","u":"99"},)"
                              R"("MasterID":"m-1"})";
  // Builds the message PostgreSQL gives for a broken check constraint, so that the cases differ
  // just in the constraint's name and in what is put around the message.
  auto refusal = [](std::string_view constraint) {
    return "pq: new row for relation \"codes\" violates check constraint \"" + std::string(constraint) + "\"";
  };
  // Fourteen lines go in and ten come out, as the first four yield none. The five known
  // constraints become sentences, the last two of the group being told by name alone where no
  // number is shown. A context that is not JSON leaves name and number empty, hence the two spaces
  // at the end of "Неверный КПП контрагента  ". A prefix or a closing dot stops the match, and
  // such a message passes unchanged, as does an unknown constraint.
  exchange_->logs[{Org(), 7}] = {
      {.Message = "load", .Success = true, .Created_at = "2026-12-01 10:00:00"},
      {.Message = "запрос", .IsRequest = true},
      {.Message = "accept"},
      {.Message = "import"},
      {.Message = refusal("codes_code_inn_check"), .Context = context},
      {.Message = refusal("codes_code_kpp_check"), .Context = context},
      {.Message = refusal("codes_code_ogrn_check"), .Context = context},
      {.Message = refusal("codes_code_okpo_check"), .Context = context},
      {.Message = refusal("codes_code_oktmo_check"), .Context = context},
      {.Message = refusal("codes_code_kpp_check"), .Context = "not json"},
      {.Message = "ERROR: " + refusal("codes_code_kpp_check"), .Context = context},
      {.Message = refusal("codes_code_kpp_check") + ".", .Context = context},
      {.Message = refusal("other_check"), .Context = context},
      {.Message = "Загружено 3", .Direction = "in", .Success = true, .Created_at = "2026-12-01 10:01:00"},
  };
  // Stored under another organisation's id, so asking for task 8 from this one finds nothing.
  exchange_->logs[{Org() + 1, 8}] = {{.Message = "чужое"}};
  auto lines = Json(Get(std::string(kCaBase) + "import_logs/" + Ids().EncryptURLUint(7) + "/", agent_));
  std::vector<std::string> messages;
  for (const auto& l : lines) messages.push_back(l["Message"].get<std::string>());
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Неверный инн контрагента ООО Ромашка 123",
                          "Неверный КПП контрагента ООО Ромашка 77",
                          "Неверный ОГРН контрагента ООО Ромашка",
                          "Неверный ОКПО контрагента ООО Ромашка 99",
                          "Неверный ОКТМО контрагента ООО Ромашка",
                          "Неверный КПП контрагента  ",
                          "ERROR: " + refusal("codes_code_kpp_check"),
                          refusal("codes_code_kpp_check") + ".",
                          refusal("other_check"),
                          "Загружено 3",
                      }));
  // back() on an empty list is not allowed, so the test stops here if no lines came.
  ASSERT_FALSE(lines.empty());
  // Compares a whole line, so the names of the fields are fixed as well as their values, including
  // the empty "Context".
  EXPECT_EQ(lines.back(), nlohmann::json::parse(R"({"Message":"Загружено 3","IsRequest":false,"Direction":"in",)"
                                                R"("Context":"","Success":true,"Created_at":"2026-12-01 10:01:00"})"));
  // Another organisation's task, an unknown one and an id that does not unscramble: no lines.
  for (const std::string& id : {Ids().EncryptURLUint(8), Ids().EncryptURLUint(9), std::string("zz")})
    EXPECT_EQ(Json(Get(std::string(kCaBase) + "import_logs/" + id + "/", admin_)), nlohmann::json::array()) << id;
}

}  // namespace
