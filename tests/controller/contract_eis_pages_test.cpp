// The contract's portal pages over the real auth, contract and storage services, the back
// end's stand-in and the bridge's stand-in served in-process, with the real sender and polls:
// what a page shows and refuses, the row an accepted form writes and what the sender then
// sends, the closing documents, the refreshes, and a second organisation's own schema and token.
#include "controller/registry/contracts/integration/eis/eis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/event_log/event_log.h"
#include "components/integration/polls.h"
#include "components/integration/sender.h"
#include "components/procedure/documents/documents.h"
#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/files/link.h"
#include "lib/files/writer.h"
#include "platform/record/json_decode.h"
#include "services/contract/client.h"
#include "services/contract/server.h"
#include "services/counteragent/client.h"
#include "services/counteragent/server.h"
#include "services/integration/bridge/client.h"
#include "services/integration/bridge/component_bridge.h"
#include "services/procedure/client.h"
#include "services/specification/client.h"
#include "services/specification/server.h"
#include "services/storage/server.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/upload.h"
#include "tools/standins/backend/standin.h"
#include "tools/standins/bridge/standin.h"

namespace contract_eis_pages_test {
namespace {

namespace ci = components::integration;
namespace eis = controller::registry::contracts::integration::eis;
using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testsupport::IsOk;

// kLot and kSecondLot both belong to kProcedure of the first organisation, kOtherLot to
// kOtherProcedure of the second. SetUp inserts these rows afresh with the same ids before each
// test. kDocRole is the role that Container() names in its rights and that only eis_full is given.
constexpr std::uint64_t kProcedure = 9801, kLot = 9811, kSecondLot = 9813, kOtherLot = 9812, kOtherProcedure = 9802,
                        kDocRole = 56101;
const std::string kToken = "eis-pages-token", kOtherToken = "eis-pages-other-token";
const std::string kPage = "/registry/contracts/integration/eis/";
const std::string kClDocPage = "/registry/contracts/integration/eis_cl_doc/";

// Encrypts an id the way the pages' URLs carry it; messages and database rows hold the plain
// number.
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

// Finds the repository root by going three levels up from this source file, so moving the file to
// another depth breaks the path. A file that cannot be opened gives an empty string, which shows
// up only later, as a JSON decoding error.
std::string FixtureText(std::string_view file) {
  const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  std::ifstream in(root / "tools" / "standins" / "bridge" / "fixtures" / "schemas" / std::string(file));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Decodes a fixture as the formatter's schema. A decoding error is handed on as the result, so it
// reaches the page as a failed schema lookup.
base::Result<ci::formatter::Schema> FixtureSchema(std::string_view file) {
  ci::formatter::Schema s;
  if (auto read = record::Unmarshal(FixtureText(file), s); !read) return std::unexpected(read.error());
  return s;
}

class ContractEisPages : public controllertest::PageSuite {
 protected:
  // Suite-wide state, filled once by SetUpTestSuite. The clients are set only after all five
  // services have started, so a null storage tells SetUp that the suite did not come up.
  struct Shared {
    std::unique_ptr<testsupport::ScratchDir> dir;
    std::unique_ptr<testsupport::BackendPeer> files;
    std::shared_ptr<const services::storage::Client> storage;
    std::shared_ptr<const services::contract::Client> contracts;
    std::shared_ptr<const services::counteragent::Client> counteragents;
    std::shared_ptr<const services::subdivisions::Client> subdivisions;
    std::shared_ptr<const services::specification::Client> specification;
    std::map<std::string, std::uint64_t> logins;
    std::uint64_t other_org = 0;
  };
  // A function-local static is built on first use, so it does not depend on the initialisation
  // order of other globals.
  static Shared& S_() {
    static Shared s;
    return s;
  }

  // Each failure here is a plain return that leaves the shared clients null; SetUp turns that into
  // a failed assertion in every test it does not skip.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          return controllertest::LayoutTemplate(name) || name.starts_with("procedure/integration/");
        },
        {controllertest::RegisterEncryptURL});
    if (!testsupport::PgEnv::Read()) return;
    auto& sh = S_();
    sh.dir = std::make_unique<testsupport::ScratchDir>();
    // The same settings go to the storage server and to the client's writer, so both work on one
    // scratch directory. text/plain is the type that Files() uploads.
    const lib::files::Settings files{.storage_dir = sh.dir->Path(), .allowed_types = {"text/plain"}};
    auto links = lib::files::Links::New("eisPagesLinks000eisPagesLinks001");
    if (!links) return;
    sh.files = std::make_unique<testsupport::BackendPeer>();
    // Serves the stored files over HTTP. The query string is cut off before the path is looked up,
    // and a path that names no readable file answers 404.
    sh.files->Answer([dir = sh.dir->Path()](http::Response& w, const http::Request& r) {
      const std::string path = r.target.substr(0, r.target.find('?'));
      std::ifstream in(dir + path, std::ios::binary);
      if (path.find("..") != std::string::npos || !in) return w.WriteHeader(404);
      w.Write(std::string(std::istreambuf_iterator<char>(in), {}));
    });
    const std::string files_addr = sh.files->Url().substr(7, sh.files->Url().find('/', 7) - 7);
    auto storage = AddService("storage", [files, links = *links, files_addr](lib::rpc::Listener& l) {
      services::storage::InitServer({.pool = Pool(), .links = links, .settings = files, .server_addr = files_addr}, l,
                                    {});
    });
    auto contracts = AddService("contract", [](lib::rpc::Listener& l) {
      services::contract::InitServer({.pool = Pool(), .firer = std::nullopt}, l, {});
    });
    auto counteragents =
        AddService("counteragent", [](lib::rpc::Listener& l) { services::counteragent::InitServer(Pool(), l, {}); });
    auto subdivisions =
        AddService("subdivisions", [](lib::rpc::Listener& l) { services::subdivisions::InitServer(Pool(), l, {}); });
    auto specification =
        AddService("specification", [](lib::rpc::Listener& l) { services::specification::InitServer(Pool(), l, {}); });
    // All five services or none: a partly started set would let some tests run and fail far from
    // the cause.
    if (!storage || !contracts || !counteragents || !subdivisions || !specification) return;
    sh.counteragents = std::make_shared<const services::counteragent::Client>(counteragents);
    sh.subdivisions = std::make_shared<const services::subdivisions::Client>(subdivisions);
    sh.specification = std::make_shared<const services::specification::Client>(specification);
    sh.storage =
        std::make_shared<const services::storage::Client>(storage, std::make_shared<const lib::files::Writer>(files));
    sh.contracts = std::make_shared<const services::contract::Client>(contracts);
    // Both users share the role with the page right, so they differ only in kDocRole, which is
    // what opens the files of a document container to eis_full.
    const auto route = AddRouteRole("{5000}");
    sh.logins["eis_full"] = AddRoleUser("eis_full", route, kDocRole);
    sh.logins["eis_none"] = AddRoleUser("eis_none", route, 0);
    // The head unit is found by a subdivision id equal to the organisation's id. RETURNING 1 gives
    // One a value to read from a statement that otherwise has none.
    One("UPDATE subdivisions.subdivisions SET bridge_token = $2 WHERE subdivision_id = $1 RETURNING 1",
        db::Args(Organisation().org, kToken));
    // A second organisation with its own head unit, token and user.
    sh.other_org = std::stoull(One("SELECT nextval('subdivisions.organization_id_seq')"));
    // $1 serves as both subdivision and organisation id, which keeps the rule that the first
    // organisation's token update relies on. The unit's path is that single number.
    One("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,"
        " is_head, bridge_token) VALUES ($1, $1, 'Другая', $2::ltree, true, $3) RETURNING 1",
        db::Args(sh.other_org, std::to_string(sh.other_org), kOtherToken));
    // The same right as the first organisation's route role, but in a role owned by this
    // organisation.
    const auto other_role =
        One("INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES ($1, 'r', '{5000}')"
            " RETURNING role_id",
            db::Args(sh.other_org));
    const auto other_user =
        One("INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,"
            " user_lastname, is_admin, user_roles, user_groups, timezone_id) VALUES ($1, $1, 'eis_other',"
            " 'eis_other@example.org', 'Имя', 'Фамилия', false, ARRAY[$2::bigint], '{}', 3) RETURNING user_id",
            db::Args(sh.other_org, other_role));
    // Cookies() signs in eis_other through the same SignIn as the users made by AddRoleUser, so
    // this account gets the suite's common test password.
    One("SELECT auth.set_password($1, $2, 0)::text", db::Args(other_user, authtest::kPassword));
    sh.logins["eis_other"] = std::stoull(other_user);
  }

  // The shared clients and the file server go first, while the services started through the base
  // class's AddService still run; the base class is torn down last.
  static void TearDownTestSuite() {
    S_() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  // Leaves each test with empty tables, two lots of the first organisation, one lot of the second,
  // a contract type for each and a freshly built app.
  void SetUp() override {
    PageSuite::SetUp();
    // A skip or a fatal failure inside the base SetUp returns only from that function, so it has
    // to be checked here before the database is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(S_().storage) << "services";
    // Tests insert the same fixed ids again and count rows from zero, so earlier rows must go. The
    // order removes dependent rows first: documents before container types, lots before
    // procedures, closing documents before contracts.
    for (std::string_view t : {"document_containers.documents", "configurator.document_containers", "procedure_1.lots",
                               "procedure_1.procedures", "integration.results", "contracts.cl_docs",
                               "contracts.contracts", "files.files", "event_log.log_entries"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    One("INSERT INTO procedure_1.procedures (id, organization_id, number, meta_info, current_rights)"
        " VALUES ($1, $2, 'П-8', '{}', '{}') RETURNING 1",
        db::Args(kProcedure, Organisation().org));
    // The rights are keyed by the decimal user id, giving {"<id>": ["lot_documents_view"]}. Only
    // eis_full may view the documents of the two lots.
    const json lot_rights = {{Id("eis_full"), {"lot_documents_view"}}};
    One("INSERT INTO procedure_1.lots (id, procedure_id, meta_info, current_rights) VALUES"
        " ($1, $2, '{\"lot_number\": {\"v\": \"1\"}}', $3::jsonb),"
        " ($4, $2, '{\"lot_number\": {\"v\": \"2\"}}', $3::jsonb) RETURNING 1",
        db::Args(kLot, kProcedure, lot_rights.dump(), kSecondLot));
    One("INSERT INTO procedure_1.procedures (id, organization_id, number, meta_info, current_rights)"
        " VALUES ($1, $2, 'П-9', '{}', '{}') RETURNING 1",
        db::Args(kOtherProcedure, S_().other_org));
    One("INSERT INTO procedure_1.lots (id, procedure_id, meta_info, current_rights) VALUES"
        " ($1, $2, '{\"lot_number\": {\"v\": \"1\"}}', '{}') RETURNING 1",
        db::Args(kOtherLot, kOtherProcedure));
    // A contract type of each organisation, mapped by the fixed members alone.
    for (const std::uint64_t org : {Organisation().org, S_().other_org})
      types_[org] =
          std::stoull(One("INSERT INTO configurator.contract_templates (template_name, organization_id, meta_info)"
                          " VALUES ('Поставка', $1, '{\"im\": null}') RETURNING template_id",
                          db::Args(org)));
    BuildApp();
  }

  void BuildApp() {
    standins::bridge::Options options;
    options.tokens = {kToken, kOtherToken};
    options.schemas = bridge_schemas_;
    bridge_ = std::make_unique<standins::bridge::Standin>(std::move(options));
    bridge_peer_.Answer([this](http::Response& w, const http::Request& r) { bridge_->Serve(w, r); });
    const std::string url = bridge_peer_.Url();
    // The locator gets the peer's URL without its last four characters, so this line depends on
    // the length of the suffix that Url() appends.
    bridge_peer_.Locator().Set("bridge", url.substr(0, url.size() - 4));
    services::integration::bridge::Options bo;
    // The file server in this suite speaks plain HTTP, so the bridge client must fetch the stored
    // files with that scheme.
    bo.storage_scheme = "http";
    bridge_client_ = std::make_unique<services::integration::bridge::Client>(bridge_peer_.Locator(), nullptr, bo);
    bridge_api_ = services::integration::bridge::ForComponents(*bridge_client_);
    sender_ = std::make_shared<ci::Sender>(
        Pool(), bridge_api_,
        [](std::uint64_t o, std::uint64_t s) -> base::Result<std::string> {
          // The token is looked up by organisation and unit whenever the sender asks for it. A
          // null token and a missing row both become an empty string, while a database error is
          // passed on as an error.
          auto rows = Pool().Exec(
              "SELECT coalesce(bridge_token, '') AS t FROM subdivisions.subdivisions WHERE organization_id = $1"
              " AND subdivision_id = $2",
              db::Args(o, s));
          if (!rows) return std::unexpected(rows.error());
          return rows->Empty() ? std::string() : (*rows)[0].Text("t");
        },
        ci::SenderOptions{});
    polls_ = std::make_shared<const ci::Polls>(
        ci::Polls::Handles{.pool = Pool(),
                           .bridge = bridge_api_,
                           .log = std::make_shared<components::event_log::Store>(Pool()),
                           .events_committed = {}},
        ci::PollOptions{});
    backend_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = Ids()});
    backend_peer_.Answer([s = backend_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    auto backend = std::make_shared<const services::procedure::Backend>(
        std::make_shared<const lib::backend::Transport>(backend_peer_.Locator(), lib::backend::Family::kProcedure,
                                                        "procedure"),
        Ids());
    // Pages, sender and polls share one pool, so a row written by an accepted form is the one the
    // sender takes and the polls later update.
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.storage = S_().storage;
    deps.clients.contract = S_().contracts;
    deps.clients.counteragent = S_().counteragents;
    deps.clients.subdivisions = S_().subdivisions;
    deps.clients.specification = S_().specification;
    deps.clients.procedure = std::make_shared<const services::procedure::Client>(backend);
    deps.pool = Pool();
    // The page gets the very sender that SendAll drives, not a second one.
    deps.integration_sender = sender_;
    deps.integration_polls = polls_;
    eis::Handles handles{
        .GetSchema = [this](std::uint64_t org, std::string_view name) -> base::Result<ci::formatter::Schema> {
          // Records who asked before anything can fail, so tests can check both whose schema was
          // requested and that a refused request asked for none.
          schema_orgs_.push_back(org);
          // As the integration service answers for an organisation that stored none.
          if (no_schemas_) return base::Fail(base::Code::kNotFound, "sql: no rows in result set");
          // Any name other than ContractRequest gets the closing document's schema.
          return FixtureSchema(name == "ContractRequest" ? "contract.json" : "contract_performance.json");
        }};
    // The schema handle captures this fixture, so the app must not be used after the test object
    // is gone.
    app_ = std::make_unique<diverere::App>(controllertest::PageApp(deps, eis::Route(deps, std::move(handles))));
  }

  // The decimal form of the user id, as the current_rights objects use it for a key. A login that
  // the suite did not create throws from at().
  std::string Id(const std::string& login) { return std::to_string(S_().logins.at(login)); }
  // A user for calling services directly, past the pages. Only eis_other belongs to the second
  // organisation.
  lib::auth::User User(const std::string& login = "eis_full") {
    lib::auth::User u;
    u.UserID = S_().logins.at(login);
    u.OrganizationID = login == "eis_other" ? S_().other_org : Organisation().org;
    return u;
  }
  // Signs in once per login and keeps the cookies for the rest of the test. The form field names
  // are derived from the session, so a form and its request have to come from the same sign-in.
  std::string Cookies(const std::string& login) {
    auto& c = cookies_[login];
    if (c.empty()) c = SignIn(login);
    EXPECT_FALSE(c.empty()) << login;
    return c;
  }
  // The field name depends on both the key and the session, so a form for another user must be
  // built with that user's login. A list suffix such as "[]" is added after this call, not inside
  // the key.
  std::string Name(const std::string& key, const std::string& login = "eis_full") {
    return controllertest::InputName(key + SessionOf(Cookies(login)));
  }
  http::Response Get(const std::string& target, const std::string& login = "eis_full") {
    return Serve(*app_, Req("GET", target, {}, Cookies(login)));
  }
  using Values = std::vector<std::pair<std::string, std::string>>;
  // Encodes the pairs in the order given and keeps repeated names, which is how several files are
  // posted under one "files[]" field; a map would lose the doubles.
  http::Response Post(const std::string& target, const Values& values, const std::string& login = "eis_full") {
    std::string body;
    for (const auto& [k, v] : values)
      body += (body.empty() ? "" : "&") + controllertest::Escape(k) + "=" + controllertest::Escape(v);
    return Serve(*app_, Req("POST", target, body, Cookies(login)));
  }
  // A valid contract form with these extra values.
  Values Form(Values extra = {}, const std::string& login = "eis_full") {
    // The extra pairs are appended, not merged: a field named in both goes out twice, the default
    // value first.
    Values out = {{Name("update_reason", login), "уточнение"}, {Name("n_o_contract", login), "1"}};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  // A contract of the organisation on the lot (0: none) on which the user holds the rights.
  std::uint64_t Contract(std::uint64_t lot, const std::vector<std::string>& rights = {"contract_integration"},
                         const std::string& login = "eis_full") {
    // The owner follows from the login, and the contract type and the rights follow from it in
    // turn. Pass a lot of the same organisation, since the lot is not checked here.
    const std::uint64_t org = login == "eis_other" ? S_().other_org : Organisation().org;
    // The procedure is worked out from the lot: kOtherLot gives kOtherProcedure, 0 gives 0, and
    // every other lot gives kProcedure, so kSecondLot gives 9801. form_values must be present even
    // if a test adds to it later, because jsonb_set does not create a missing parent.
    const json meta = {{"tn", "Поставка"},
                       {"li", lot},
                       {"pi", lot == 0 ? 0 : (lot == kOtherLot ? kOtherProcedure : kProcedure)},
                       {"form_values", {{"contract_number", {{"v", "Д-1"}}}, {"contract_object", {{"v", "Бумага"}}}}}};
    return std::stoull(
        One("INSERT INTO contracts.contracts (organization_id, template_id, meta_info, current_rights,"
            " contract_number) VALUES ($1, $2, $3::jsonb, $4::jsonb, 'Д-1') RETURNING contracts_id",
            db::Args(org, types_.at(org), meta.dump(), json({{Id(login), rights}}).dump())));
  }
  // The document carries only its number; files for it are added separately through Files() with
  // the document's id.
  std::uint64_t ClDoc(std::uint64_t contract, const std::string& number) {
    return std::stoull(
        One("INSERT INTO contracts.cl_docs (contracts_id, ord, \"number\", meta_info) VALUES ($1, 1, $2, '{}')"
            " RETURNING id",
            db::Args(contract, number)));
  }

  // Stores n small text files on the object through the storage service, named f0.txt, f1.txt and
  // so on with the contents "data 0", "data 1". On failure the test is marked failed and the list
  // is empty, so a caller that indexes the result should check its size first.
  std::vector<std::uint64_t> Files(const std::string& kind, std::uint64_t object, std::size_t n) {
    std::vector<testsupport::UploadPart> parts;
    for (std::size_t i = 0; i < n; ++i)
      parts.push_back({.name = "file[" + std::to_string(i) + "]",
                       .filename = "f" + std::to_string(i) + ".txt",
                       .content_type = "text/plain",
                       .data = "data " + std::to_string(i)});
    const auto r = testsupport::UploadRequest(parts);
    auto user = User();
    auto ids = S_().storage->AddFilesToObject(kind, object, r, true, user.UserID, user);
    EXPECT_THAT(ids, IsOk());
    return ids ? *ids : std::vector<std::uint64_t>{};
  }

  // A container on the lot, dated 5 March 2024.
  std::uint64_t Container(std::uint64_t lot = kLot) {
    // The type grants the right over its files to role kDocRole, written as
    // "56101.right_doc_container_files". Each call creates a new type, so several containers in
    // one test do not share one.
    const json meta = {{"rights", {std::to_string(kDocRole) + ".right_doc_container_files"}}};
    const auto type = std::stoull(
        One("INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info)"
            " VALUES ('Протокол', $1, 'procedure_lot', 0, $2::jsonb) RETURNING id",
            db::Args(Organisation().org, meta.dump())));
    components::procedure::documents::Store store(Pool());
    // Extend creates the lot's container from the type, and the date is then set by a separate
    // Update. ASSERT macros cannot be used in a function that returns a value, so a failure is
    // recorded with EXPECT and the id returned is 0.
    auto id = store.Extend(User(), "procedure_lot", lot, type);
    EXPECT_THAT(id, IsOk());
    if (!id) return 0;
    auto saved = store.Update(User(), *id, [&](components::procedure::documents::DocContainer& d) -> base::Result<> {
      d.DocumentDate = lib::sql::Date::Civil(2024, 3, 5);
      return {};
    });
    EXPECT_THAT(saved, IsOk());
    return *id;
  }

  // The query has to yield a number in its first column; std::stoull throws on empty or other
  // text.
  std::uint64_t Count(const std::string& sql, const db::Params& p = {}) { return std::stoull(One(sql, p)); }
  // Counts the rows of all contracts for this entity, not those of one contract.
  std::uint64_t Rows(const std::string& entity) {
    return Count("SELECT count(*) FROM integration.results WHERE entity = $1", db::Args(entity));
  }
  // Reads the newest row by id. The column name is pasted into the SQL, so it must be a literal
  // from the test; parsing throws if there is no row or the column holds no JSON.
  json Last(const std::string& entity, const std::string& column = "request_message") {
    return json::parse(One("SELECT " + column +
                               "::text FROM integration.results WHERE entity = $1 ORDER BY id DESC"
                               " LIMIT 1",
                           db::Args(entity)));
  }
  // Joins state and message id: "1:" is a row waiting to be sent, "1:req-..." one the bridge has
  // taken, "999:" one that failed before it got an id. The waiting form relies on an empty string
  // in the id column, since joining with NULL would give NULL.
  std::string LastState(const std::string& entity) {
    return One(
        "SELECT obj_state::text || ':' || bridge_message_id FROM integration.results WHERE entity = $1"
        " ORDER BY id DESC LIMIT 1",
        db::Args(entity));
  }
  // Sends every due row as the sender's workers would.
  void SendAll() {
    // SendNext answers false once nothing is due, which ends the loop. The limit of 20 keeps a row
    // that is always due from hanging the test. The ASSERT leaves only this function, so the
    // caller continues after a failure.
    for (int i = 0; i < 20; ++i) {
      auto sent = sender_->SendNext();
      ASSERT_THAT(sent, IsOk());
      if (!*sent) return;
    }
  }
  // The contract's page entries as "type:comment:rows", oldest first.
  std::vector<std::string> LogRows(std::uint64_t contract) {
    // Only entries with the page's own tag count, so what other code logs on the contract does not
    // disturb the lists. The changed rows are compared as text, so spacing and key order matter.
    auto rows = Pool().Exec(
        "SELECT E.log_type || ':' || E.comment || ':' || coalesce(E.rows::text, '') FROM event_log.log_entries E"
        " JOIN event_log.log_objects O USING (object_id) WHERE O.object_name = 'contract' AND O.object_value = $1"
        " AND $2 = ANY (E.log_tags) ORDER BY E.log_id",
        db::Args(contract, std::string(eis::kLogTag)));
    std::vector<std::string> out;
    if (rows)
      for (const auto& row : *rows) out.emplace_back(row[0].value_or(""));
    // A failed query also ends here with an empty list, the same as a contract with no entries.
    return out;
  }

  // Loaded once for the suite, since the templates do not change between tests.
  static inline std::shared_ptr<const diverere::render::Site> site_;
  // Declared before the client, sender and app that call these peers, so the peers are destroyed
  // after them.
  testsupport::BackendPeer bridge_peer_, backend_peer_;
  std::unique_ptr<standins::bridge::Standin> bridge_;
  std::unique_ptr<services::integration::bridge::Client> bridge_client_;
  std::shared_ptr<const ci::Bridge> bridge_api_;
  std::shared_ptr<ci::Sender> sender_;
  std::shared_ptr<const ci::Polls> polls_;
  std::shared_ptr<standins::backend::Standin> backend_;
  std::unique_ptr<diverere::App> app_;
  std::map<std::string, std::string> cookies_;
  // The organisation of each schema lookup in order, starting empty in every test.
  std::vector<std::uint64_t> schema_orgs_;
  // Read at each lookup, so a test may set it after BuildApp has run.
  bool no_schemas_ = false;
  // Maps an organisation to the contract type made for it in this test's SetUp; Contract() looks
  // it up with at().
  std::map<std::uint64_t, std::uint64_t> types_;
  std::map<std::string, json> bridge_schemas_;  // what the bridge checks messages against
};

TEST_F(ContractEisPages, ThePageShowsTheMessageItsFindingsAndFiles) {
  const auto contract = Contract(kLot);
  // The file and the container exist only to give the page an entry in its file list and an option
  // in its document choice.
  Files("contract", contract, 1);
  const auto container = Container();
  auto w = Get(kPage + S(contract) + "/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"eis-contract-page\""));
  // The message is shown as JSON inside HTML, so its quotes arrive escaped.
  EXPECT_TRUE(Contains(w.Body(), "&quot;Prolongation&quot;: false"));
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"eis-file\""));
  EXPECT_TRUE(Contains(w.Body(), "<option value=\"" + std::to_string(container) + "\">"));
  EXPECT_TRUE(Contains(w.Body(), "data-test=\"eis-no-message\""));
  EXPECT_TRUE(Contains(w.Body(), "Д-1"));
  // Viewing logs one entry with no changed rows, hence the empty part after the last colon.
  EXPECT_EQ(LogRows(contract), std::vector<std::string>{"view:Просмотр страницы интеграции с ЕИС:"});
  // Without the right: refused before anything is logged; an id that does not decode is none the
  // contract service takes.
  const auto closed = Contract(kLot, {"contract_view"});
  EXPECT_EQ(Get(kPage + S(closed) + "/").Status(), 403);
  EXPECT_EQ(LogRows(closed).size(), 0u);
  EXPECT_EQ(Get(kPage + "not-an-id/").Status(), 400);
  // Three requests were made but only the first reached the schema lookup: the refused contract
  // and the undecodable id stopped before it.
  EXPECT_EQ(schema_orgs_, std::vector<std::uint64_t>{Organisation().org});
}

// An organisation that stored no schemas learns which one the page needs and where to load it.
TEST_F(ContractEisPages, AMissingSchemaSaysWhichAndWhereToLoadIt) {
  const auto contract = Contract(kLot);
  no_schemas_ = true;
  auto w = Get(kPage + S(contract) + "/");
  // The lookup fails with a not-found code, but the page answers 409, so the missing schema cannot
  // be taken for a missing contract.
  EXPECT_EQ(w.Status(), 409);
  EXPECT_TRUE(Contains(w.Body(), "Для организации не загружена схема сообщения «ContractRequest»")) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), "Схемы сообщений → «Загрузить схемы из шлюза»")) << w.Body();
}

TEST_F(ContractEisPages, AContractWithoutALotShowsTheOneEntryAndSendsNothing) {
  const auto contract = Contract(0);
  auto w = Get(kPage + S(contract) + "/");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_TRUE(Contains(w.Body(), std::string(eis::kNoLotText)));
  EXPECT_FALSE(Contains(w.Body(), "data-test=\"eis-form\""));
  // The form is complete, so the missing lot alone keeps it from being recorded; the answer is the
  // page with 200 and not the redirect of an accepted form.
  auto post = Post(kPage + S(contract) + "/", Form());
  EXPECT_EQ(post.Status(), 200);
  EXPECT_EQ(Rows("contract"), 0u);
  EXPECT_EQ(LogRows(contract).size(), 2u);  // a view each time, no action
}

TEST_F(ContractEisPages, DebugAnswersTheMessageAlsoOnAPost) {
  const auto contract = Contract(kLot);
  for (const std::string method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    auto w = method == "GET" ? Get(kPage + S(contract) + "/?debug=1") : Post(kPage + S(contract) + "/?debug=1", Form());
    ASSERT_EQ(w.Status(), 200) << w.Body();
    // Parsing without exceptions gives a discarded value for a body that is no JSON, so the next
    // assertion fails and prints the body instead of the test ending in a throw.
    const json m = json::parse(w.Body(), nullptr, false);
    ASSERT_TRUE(m.is_object()) << w.Body();
    EXPECT_EQ(m.at("Prolongation"), false);
    // The message carries the plain contract id, not the encrypted one from the URL.
    EXPECT_EQ(m.at("Id"), contract);
  }
  // The POST held a valid form, so it is the debug parameter that prevents the row. Both requests
  // still log one entry each.
  EXPECT_EQ(Rows("contract"), 0u);
  EXPECT_EQ(LogRows(contract).size(), 2u);
}

TEST_F(ContractEisPages, AnAcceptedFormWritesTheRowAndTheSenderSendsIt) {
  const auto contract = Contract(kLot);
  const auto ids = Files("contract", contract, 2);
  ASSERT_EQ(ids.size(), 2u);
  const std::string a = std::to_string(ids[0]), b = std::to_string(ids[1]);
  struct Case {
    const char* name;
    std::vector<std::string> chosen;
    std::vector<std::string> names;  // of "files", in the list's order
  };
  // In the second case four ids are posted: b, 999999, a and b again. The message names f0.txt and
  // then f1.txt, because the result follows the contract's own file list: the unknown id matches
  // nothing there and the doubled one counts once.
  for (const Case& c : std::vector<Case>{
           {"none chosen", {}, {}},
           {"the list's order, unknown and doubled ids ignored", {b, "999999", a, b}, {"f0.txt", "f1.txt"}},
       }) {
    SCOPED_TRACE(c.name);
    Values extra;
    for (const auto& f : c.chosen) extra.emplace_back(Name("files") + "[]", f);
    // Rows pile up over the two cases, so the check is for one more than before.
    const auto before = Rows("contract");
    auto w = Post(kPage + S(contract) + "/", Form(extra));
    ASSERT_EQ(w.Status(), 302) << w.Body();
    EXPECT_EQ(w.Header().Get("Location"), kPage + S(contract));
    EXPECT_EQ(Rows("contract"), before + 1);
    // Waiting, without the bridge's id, until the sender takes it.
    EXPECT_EQ(LastState("contract"), "1:");
    EXPECT_EQ(One("SELECT foreign_system::text FROM integration.results ORDER BY id DESC LIMIT 1"), "1");
    // The page only records the row; the files and the message leave with this call.
    SendAll();
    const auto state = LastState("contract");
    // Sending does not change the state, which stays 1. The bridge's message id is what shows that
    // the row went out.
    EXPECT_TRUE(state.starts_with("1:req-")) << state;
    // Read after the send, since the file entries checked below, with a string id and a meta
    // object, are those of the message that was sent.
    const json m = Last("contract");
    std::vector<std::string> names;
    for (const auto& f : m.at("files")) {
      names.push_back(f.at("name"));
      EXPECT_TRUE(f.at("id").is_string());
      EXPECT_TRUE(f.at("meta").is_object());
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(m.at("ModificationDescription"), "уточнение");
    EXPECT_EQ(m.at("Type"), 1);
    EXPECT_EQ(m.at("Prolongation"), false);
    // With no container chosen, the form yields a single entry of Type 2 dated today; the next
    // test shows the entry for a chosen container.
    EXPECT_EQ(m.at("ConfirmingDocuments"), json::array({{{"Type", 2}, {"Date", eis::Today()}}}));
  }
  // Two submissions, two rows, two sends; the page shows the newer row.
  EXPECT_EQ(Count("SELECT count(DISTINCT bridge_message_id) FROM integration.results WHERE entity = 'contract'"), 2u);
  // Each accepted POST logs a view and then the action, so two submissions give 2 x 2 = 4 entries.
  const auto log = LogRows(contract);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "view:Просмотр страницы интеграции с ЕИС:");
  EXPECT_EQ(log[1], "action:Договор отправлен в ЕИС:");
}

TEST_F(ContractEisPages, TheConfirmingContainerIsOneOfTheLots) {
  const auto contract = Contract(kLot);
  const auto container = Container();
  auto w = Post(
      kPage + S(contract) + "/",
      Form({{Name("doc_id"), std::to_string(container)}, {Name("prolongation"), "1"}, {Name("n_o_contract"), "2"}}));
  ASSERT_EQ(w.Status(), 302) << w.Body();
  SendAll();
  const json m = Last("contract");
  // A chosen container gives Type 1 with its id, and the date is the container's own, 5 March
  // 2024, not today's.
  EXPECT_EQ(m.at("ConfirmingDocuments"),
            json::array({{{"Type", 1}, {"ProtocolId", container}, {"Date", "2024-03-05"}}}));
  EXPECT_EQ(m.at("Prolongation"), true);
  // A container of another lot is refused on the form and nothing is recorded.
  const auto foreign = Container(kSecondLot);
  // The accepted form above has already written a row, so the refusal is checked against this
  // count and not against zero.
  const auto rows = Rows("contract");
  auto refused = Post(kPage + S(contract) + "/", Form({{Name("doc_id"), std::to_string(foreign)}}));
  EXPECT_EQ(refused.Status(), 200);
  EXPECT_TRUE(Contains(refused.Body(), std::string(eis::kUnknownDocument)));
  EXPECT_EQ(Rows("contract"), rows);
}

TEST_F(ContractEisPages, AnInvalidFormIsShownAgainAndRecordsNothing) {
  const auto contract = Contract(kLot);
  struct Case {
    const char* name;
    Values post;
    const char* shown;
  };
  // 18446744073709551616 is 2^64, one more than the largest unsigned 64-bit value, and "1x" starts
  // like a number but is none. Neither may be cut down to a usable value; both have to bring the
  // form back.
  for (const Case& c : std::vector<Case>{
           {"no reason", {{Name("update_reason"), ""}, {Name("n_o_contract"), "1"}}, "Поле не должно быть пустым"},
           {"no kind", {{Name("update_reason"), "x"}, {Name("n_o_contract"), ""}}, "Поле не должно быть пустым"},
           {"a kind past 64 bits",
            {{Name("update_reason"), "x"}, {Name("n_o_contract"), "18446744073709551616"}},
            "data-test=\"eis-form\""},
           {"a file id that is no number", Form({{Name("files") + "[]", "1x"}}), "data-test=\"eis-form\""},
       }) {
    SCOPED_TRACE(c.name);
    auto w = Post(kPage + S(contract) + "/", c.post);
    // A refused form is a normal page with 200; only an accepted one redirects.
    EXPECT_EQ(w.Status(), 200);
    EXPECT_TRUE(Contains(w.Body(), c.shown)) << w.Body();
    EXPECT_EQ(Rows("contract"), 0u);
  }
}

TEST_F(ContractEisPages, AFailedUploadLeavesTheRowAt999WithItsText) {
  const auto contract = Contract(kLot);
  const auto ids = Files("contract", contract, 1);
  // Points the stored file's record at a path where there is nothing, so the file is still on the
  // contract's list and can be chosen, but its contents cannot be read.
  One("UPDATE files.files SET file_path = '/protected/nowhere' WHERE file_id = $1 RETURNING 1", db::Args(ids[0]));
  // The form is accepted all the same, because files are uploaded by the sender and not while the
  // page handles the request.
  ASSERT_EQ(Post(kPage + S(contract) + "/", Form({{Name("files") + "[]", std::to_string(ids[0])}})).Status(), 302);
  SendAll();
  // No message id follows the colon, since the failure came before the bridge had taken a message.
  EXPECT_EQ(LastState("contract"), "999:");
  // The error text is kept in the same "violations" list that holds the bridge's findings, so the
  // page shows both in the same way.
  const json answer = Last("contract", "response_message");
  ASSERT_EQ(answer.at("violations").size(), 1u) << answer;
  EXPECT_FALSE(answer["violations"][0].get<std::string>().empty());
  auto page = Get(kPage + S(contract) + "/");
  EXPECT_TRUE(Contains(page.Body(), "data-test=\"eis-violation\""));
}

TEST_F(ContractEisPages, ClosingDocumentsOfTheContractAlone) {
  const auto contract = Contract(kLot);
  const auto doc = ClDoc(contract, "ЗД-7");
  // The second contract is on the same lot and the same user holds the same right on it, so the
  // refusals below can only come from the document belonging to another contract.
  const auto other = Contract(kLot);
  const auto foreign = ClDoc(other, "ЗД-9");
  // A closing document's files are stored under their own kind with the document's id, apart from
  // the files of the contract.
  Files("contract_fulfilment", doc, 1);
  auto page = Get(kClDocPage + S(contract) + "/" + S(doc) + "/");
  ASSERT_EQ(page.Status(), 200) << page.Body();
  EXPECT_TRUE(Contains(page.Body(), "data-test=\"eis-cl-doc-page\""));
  EXPECT_TRUE(Contains(page.Body(), "data-test=\"eis-file\""));
  // The right on one contract opens no closing document of another.
  EXPECT_EQ(Get(kClDocPage + S(contract) + "/" + S(foreign) + "/").Status(), 403);
  EXPECT_EQ(Post(kClDocPage + S(contract) + "/" + S(foreign) + "/", {{Name("update_reason"), "x"}}).Status(), 403);
  EXPECT_EQ(Rows("contract_cl_doc"), 0u);
  auto w = Post(kClDocPage + S(contract) + "/" + S(doc) + "/",
                {{Name("update_reason"), "акт"}, {Name("HasPenalty"), "1"}, {Name("PenaltyInfo"), "пеня 1%"}});
  ASSERT_EQ(w.Status(), 302) << w.Body();
  EXPECT_EQ(w.Header().Get("Location"), kClDocPage + S(contract) + "/" + S(doc));
  SendAll();
  EXPECT_TRUE(LastState("contract_cl_doc").starts_with("1:req-"));
  const json m = Last("contract_cl_doc");
  EXPECT_EQ(m.at("ModificationDescription"), "акт");
  EXPECT_EQ(m.at("HasPenalty"), true);
  EXPECT_EQ(m.at("PenaltyInfo"), "пеня 1%");
  // A closing document goes without the confirming documents that a contract message always has in
  // these tests.
  EXPECT_FALSE(m.contains("ConfirmingDocuments"));
  // Each log entry names the document in its changed rows, as the entries are kept on the
  // contract, which may have several closing documents.
  const std::string row = R"([{"label":"Номер документа","current_value":"ЗД-7","last_value":""}])";
  // Two entries in all: one for the GET and one for the accepted POST, which unlike the contract
  // page logs no view of its own. The two refused requests left nothing on this contract.
  EXPECT_EQ(LogRows(contract),
            (std::vector<std::string>{"action:Просмотр страницы интеграции закрывающего документа с ЕИС:" + row,
                                      "action:Закрывающий документ отправлен в ЕИС:" + row}));
}

TEST_F(ContractEisPages, TheRefreshesPollAndReturnWithTheIdsEscaped) {
  const auto contract = Contract(kLot);
  ASSERT_EQ(Post(kPage + S(contract) + "/", Form()).Status(), 302);
  SendAll();
  bridge_->Advance();
  bridge_->Advance();
  // A poll takes only rows whose time has come, so the time is moved into the past instead of
  // waiting for it.
  One("UPDATE integration.results SET next_poll_at = now() - interval '1 second' RETURNING 1");
  auto w = Get("/registry/contracts/integration/eis_update_states/" + S(contract) + "/");
  ASSERT_EQ(w.Status(), 302) << w.Body();
  EXPECT_EQ(w.Header().Get("Location"), kPage + S(contract) + "/");
  // The poll writes the new state to the result row and to the contract itself, and the two must
  // agree.
  const auto state = One("SELECT obj_state::text FROM integration.results WHERE entity = 'contract'");
  EXPECT_EQ(
      One("SELECT eis_integration_status::text FROM contracts.contracts WHERE contracts_id = $1", db::Args(contract)),
      state);
  EXPECT_NE(state, "1");
  // The id does not decode, yet the page redirects with it. The path part is taken as written and
  // escaped again: "%0D" becomes "%250D" and ":" becomes "%3A", so no line break can reach the
  // Location header.
  auto odd = Get("/registry/contracts/integration/eis_update_states/a%0D%0ASet-Cookie:x/");
  ASSERT_EQ(odd.Status(), 302);
  EXPECT_EQ(odd.Header().Get("Location"), kPage + "a%250D%250ASet-Cookie%3Ax/");
  // This test creates no closing document, so the redirect does not depend on the document being
  // found.
  auto doc = Get("/registry/contracts/integration/eis_update_states_cl_docs/" + S(contract) + "/" + S(5) + "/");
  ASSERT_EQ(doc.Status(), 302);
  EXPECT_EQ(doc.Header().Get("Location"), kClDocPage + S(contract) + "/" + S(5) + "/");
  // Another site cannot make a browser refresh.
  auto r =
      Req("GET", "/registry/contracts/integration/eis_update_states/" + S(contract) + "/", {}, Cookies("eis_full"));
  // The same address and cookies gave a redirect above, so this header alone causes the refusal.
  r.header.Set("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(Serve(*app_, r).Status(), 403);
}

TEST_F(ContractEisPages, ASecondOrganisationsContractGoesWithItsOwnToken) {
  const auto contract = Contract(kOtherLot, {"contract_integration"}, "eis_other");
  // The form has to be built for eis_other as well, because its field names come from that user's
  // session.
  auto w = Post(kPage + S(contract) + "/", Form({}, "eis_other"), "eis_other");
  ASSERT_EQ(w.Status(), 302) << w.Body();
  // The schema is asked for on behalf of the contract's organisation, not the first one.
  EXPECT_EQ(schema_orgs_.back(), S_().other_org);
  SendAll();
  EXPECT_TRUE(LastState("contract").starts_with("1:req-"));
  // The bridge keeps what it receives apart by token. Asking with both tokens shows that the
  // contract arrived under the second and is unknown under the first.
  auto own = bridge_api_->GetContractStatus(kOtherToken, contract);
  ASSERT_THAT(own, IsOk());
  EXPECT_EQ(own->size(), 1u);
  auto first = bridge_api_->GetContractStatus(kToken, contract);
  ASSERT_THAT(first, IsOk());
  EXPECT_TRUE(first->empty());
  // The poll finds it with the same token.
  bridge_->Advance();
  bridge_->Advance();
  One("UPDATE integration.results SET next_poll_at = now() - interval '1 second' RETURNING 1");
  ASSERT_EQ(Get("/registry/contracts/integration/eis_update_states/" + S(contract) + "/", "eis_other").Status(), 302);
  // A state other than 1 means the poll got an answer; with the first organisation's token the
  // bridge would have had no such contract.
  EXPECT_NE(One("SELECT obj_state::text FROM integration.results WHERE entity = 'contract'"), "1");
}

TEST_F(ContractEisPages, AFullyMappedContractIsPublishedWithoutFindings) {
  bridge_schemas_["contract"] = json::parse(FixtureText("contract.json"));
  BuildApp();
  const std::uint64_t org = Organisation().org;
  // The customer's codes, a supplier of the register and the contract number kept on the procedure.
  One("INSERT INTO passport.codes (organization_id, subdivision_id, code_inn, code_kpp, code_ogrn, code_iko)"
      " SELECT organization_id, subdivision_id, '7701234567', '770101001', '1027700132195', '37701234567770101001'"
      " FROM subdivisions.subdivisions WHERE organization_id = $1 AND is_head ON CONFLICT (organization_id,"
      " subdivision_id) DO UPDATE SET code_inn = excluded.code_inn, code_kpp = excluded.code_kpp, code_ogrn ="
      " excluded.code_ogrn, code_iko = excluded.code_iko RETURNING 1",
      db::Args(org));
  services::counteragent::types::Counteragent c;
  c.OrganizationID = org;
  c.ChangerID = 1;
  c.Name = "Альфа";
  c.INN = "7702345678";
  c.KPP = "770201001";
  c.OGRN = "1027700000017";
  c.OKPO = "12345678";
  c.PostCode = "101000";
  c.LegalFormID = 12165;
  c.Email = "info@alpha.example";
  c.JuridicalAddress = "Москва, Тверская, 1";
  c.Resident = true;
  auto supplier = S_().counteragents->AddCounteragent(c);
  ASSERT_THAT(supplier, IsOk());
  // The registration number is stored on the procedure, which SetUp leaves without rights, so the
  // user is given view_procedure along with it.
  One("UPDATE procedure_1.procedures SET meta_info = '{\"form_values\": {\"reg_number\": {\"v\": \"ЕИС-8\"}}}',"
      " current_rights = $2::jsonb WHERE id = $1 RETURNING 1",
      db::Args(kProcedure, json({{Id("eis_full"), {"view_procedure"}}}).dump()));
  struct Case {
    const char* name;
    const char* mapping;  // the type's "im"
    std::string state;
    std::vector<std::string> violations;
  };
  // Both cases use the same data and differ only in the mapping. The first names the supplier and
  // the number and ends in state 5; the second has a null mapping, as SetUp makes it, and ends in
  // state 2 with one finding.
  for (const Case& k : std::vector<Case>{
           {"every required member mapped",
            R"({"SupplierInfo": {"Alias": "contract.counteragent", "Label": "Поставщик"},)"
            R"( "TolmNumber": {"Alias": "procedure.reg_number", "Label": "Номер"}})",
            "5",
            {}},
           {"the supplier left out", "null", "2", {"SupplierInfo: required field is missing"}},
       }) {
    SCOPED_TRACE(k.name);
    // Both cases use the one contract type of the organisation, so its mapping is replaced each
    // time, before the page reads it.
    One("UPDATE configurator.contract_templates SET meta_info = jsonb_build_object('im', $2::jsonb)"
        " WHERE template_id = $1 RETURNING 1",
        db::Args(types_.at(org), std::string(k.mapping)));
    // A new contract for each case lets the queries by entity_id below find exactly that case's
    // row.
    const auto contract = Contract(kLot);
    // The supplier is set on the contract in both cases, so in the second it is missing from the
    // message only because nothing maps it.
    One("UPDATE contracts.contracts SET meta_info = jsonb_set(meta_info, '{form_values,counteragent}',"
        " jsonb_build_object('v', $2::bigint)) WHERE contracts_id = $1 RETURNING 1",
        db::Args(contract, *supplier));
    // Three items of 10 units at 12.5 each, put on the specification that belongs to this
    // contract.
    One("INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, quantity,"
        " price_vat) SELECT specification.get_working_object('contract', $1, $2), n, 'Бумага ' || n, 796,"
        " '{\"name\": \"шт\", \"code\": \"796\"}', 10, 12.5 FROM generate_series(1, 3) n RETURNING 1",
        db::Args(contract, org));
    // The page's own rules find the dropped member before anything is sent.
    const auto shown = Get(kPage + S(contract) + "/");
    ASSERT_EQ(shown.Status(), 200) << shown.Body();
    // Compares presence with expectation, so the texts have to appear in the second case and be
    // absent in the first.
    for (const char* text : {"Не найден элемент Поставщики", "Не указаны данные о поставщиках"})
      EXPECT_EQ(Contains(shown.Body(), text), !k.violations.empty()) << text;
    // The page's findings are shown but do not block: the form is accepted in both cases, and the
    // bridge gives its own verdict.
    ASSERT_EQ(Post(kPage + S(contract) + "/", Form()).Status(), 302);
    SendAll();
    bridge_->Advance();
    bridge_->Advance();
    One("UPDATE integration.results SET next_poll_at = now() - interval '1 second' RETURNING 1");
    ASSERT_EQ(Get("/registry/contracts/integration/eis_update_states/" + S(contract) + "/").Status(), 302);
    EXPECT_EQ(One("SELECT obj_state::text FROM integration.results WHERE entity_id = $1", db::Args(contract)), k.state);
    const json answer = json::parse(
        One("SELECT response_message::text FROM integration.results WHERE entity_id = $1", db::Args(contract)));
    // An answer without a "violations" member counts as an empty list, which is what the published
    // case expects.
    EXPECT_EQ(answer.value("violations", std::vector<std::string>{}), k.violations) << answer.dump();
    // And the page shows the stand-in's findings with the message.
    const auto polled = Get(kPage + S(contract) + "/");
    // The closing "<" right after the text makes this match the whole finding and not just its
    // beginning.
    for (const std::string& v : k.violations)
      EXPECT_TRUE(Contains(polled.Body(), "data-test=\"eis-violation\">" + v + "<")) << polled.Body();
    const json sent = Last("contract");
    // The items do not depend on the mapping, so the refused message has all three as well.
    EXPECT_EQ(sent.at("Items").size(), 3u);
    // The number is mapped only in the first case, so only that message can be asked for it.
    if (k.violations.empty()) {
      EXPECT_EQ(sent.at("TolmNumber"), "ЕИС-8");  // read through the back end
    }
  }
}

}  // namespace
}  // namespace contract_eis_pages_test
