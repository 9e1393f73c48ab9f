// The procedure-type wizard and the container-type designer over the real configurator,
// storage and document-builder services: the wizard's steps and what they keep, the
// container-type forms with what they accept, the template upload tested by the builder,
// removal, deletion of a type and the rights page read by the container store.
#include "controller/configurator/procedure/procedure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "lib/files/link.h"
#include "lib/files/writer.h"
#include "lib/form/form.h"
#include "platform/archive/zip.h"
#include "services/configurator/server.h"
#include "services/docx/api.h"
#include "services/docx/server.h"
#include "services/serve.h"
#include "services/storage/server.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "support/upload.h"

namespace procedure_types_pages_test {
namespace {

using controllertest::Body;
using controllertest::Contains;
using controllertest::Ids;
using controllertest::Req;
using controllertest::Serve;
using nlohmann::json;
using testsupport::IsOk;
namespace pt = controller::configurator::procedure;

// Page addresses carry ids in this encrypted form. The upload form takes plain decimal ids
// instead, so its tests pass std::to_string and use S only to show that the encrypted form is
// refused there.
std::string S(std::uint64_t id) { return Ids().EncryptURLUint(id); }

// The tag of the page that carries the marker, "" when there is none.
std::string Tag(const std::string& body, const std::string& marker) {
  // Searches back from the marker to the nearest '<' and forward to the next '>'. In <p><input
  // name="a"> the marker name="a" sits at 10, the tag starts at 3 and ends at 18, so 16 characters
  // are returned. A '>' inside an attribute value after the marker would cut the tag short.
  const auto at = body.find(marker);
  if (at == std::string::npos) return "";
  const auto from = body.rfind('<', at);
  return body.substr(from, body.find('>', at) - from + 1);
}

// A builder that finds three faults in every template: the real one reports at most two.
struct ThreeFaults {
  // The upload path only asks for a template test, so rendering just has to exist for the service
  // to be complete. It answers with an error, which would make an unexpected render visible.
  base::Result<services::docx::request::RenderResult> RenderDocx(const services::docx::request::RenderRequest&) const {
    return base::Fail(base::Code::kUnavailable, "not here");
  }
  // The call itself succeeds and the faults travel inside the result, so the page has to read the
  // list and cannot rely on the call's error. The request is ignored: even a correct template gets
  // these three.
  base::Result<services::docx::request::TestResult> TestTemplate(const services::docx::request::RenderRequest&) const {
    return services::docx::request::TestResult{{"тег не закрыт", "нет фильтра", "лишний endfor"}};
  }
  lib::rpc::server::Bindings<services::docx::api::Api> Methods() const {
    using lib::rpc::server::Bind;
    return {Bind<services::docx::api::RenderDocx>(*this, &ThreeFaults::RenderDocx),
            Bind<services::docx::api::TestTemplate>(*this, &ThreeFaults::TestTemplate)};
  }
};

// Packs the given XML as the main part of a two-entry archive, just enough for the builder to read
// it as a document. The EXPECT lines record a failure without stopping, and a failed Finish gives
// an empty string, so a caller always gets a value back.
std::string Docx(const std::string& document) {
  archive::Writer w;
  EXPECT_TRUE(w.Add("[Content_Types].xml", "<Types/>").has_value());
  EXPECT_TRUE(w.Add("word/document.xml", document).has_value());
  return w.Finish().value_or("");
}

// One placeholder, opened and closed within a single text run, so the builder's test finds nothing
// to report.
constexpr std::string_view kGoodDocument =
    R"(<w:document xmlns:w="w"><w:body><w:p><w:r><w:t>Акт {{ Object.Entity_number }}</w:t></w:r></w:p></w:body></w:document>)";
// The if block has no endif. The archive and the XML around it are well formed, so the fault the
// builder reports comes from the template syntax alone.
constexpr std::string_view kBrokenDocument =
    R"(<w:document xmlns:w="w"><w:body><w:p><w:r><w:t>{% if x %}без конца</w:t></w:r></w:p></w:body></w:document>)";

// Fixture for the whole suite. The services and clients are started once and kept in Sh(), while
// each test gets emptied tables, a fresh app_ and its own sign-in. A test may replace app_ midway
// to give the pages another storage or builder client; cookies_ stays valid, and the helpers that
// touch storage directly keep using the live client from Sh().
class ProcedureTypes : public controllertest::PageSuite {
 protected:
  struct Shared {
    std::unique_ptr<testsupport::ScratchDir> dir;
    std::unique_ptr<testsupport::BackendPeer> files;
    std::shared_ptr<const services::configurator::Client> configurator;
    std::shared_ptr<const services::storage::Client> storage;
    std::shared_ptr<const services::storage::Client> dead_storage;  // every call fails
    std::shared_ptr<const services::docx::Client> docx;
    std::shared_ptr<const services::docx::Client> three_faults;
  };
  // Built on first use and the same object from then on, so what SetUpTestSuite puts in is what
  // the tests read.
  static Shared& Sh() {
    static Shared s;
    return s;
  }

  // The clients are assigned last, after each service has been seen to start. An early return
  // therefore leaves Sh().storage null, and SetUp turns that into a failure of each test instead
  // of a null dereference inside a page.
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    // Loads only the layout, the templates of these pages and the form parts. A page that starts
    // to use a template from another directory needs its prefix added here.
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          return controllertest::LayoutTemplate(name) || name.starts_with("configurator/procedure/") ||
                 name.starts_with("form/");
        },
        {controllertest::RegisterEncryptURL});
    // Everything below needs the database, so without its settings nothing more is started and
    // Sh() stays empty.
    if (!testsupport::PgEnv::Read()) return;
    auto& s = Sh();
    s.dir = std::make_unique<testsupport::ScratchDir>();
    // The same settings go to the storage service and to the Writer of the clients, so both work
    // on one directory. The file server below reads from it too. The types cover what the tests
    // store: archives built by Docx and one PDF.
    const lib::files::Settings files{.storage_dir = s.dir->Path(),
                                     .allowed_types = {"text/plain", "application/zip", "application/pdf"}};
    auto links = lib::files::Links::New("procedureTypesPages0procedureTypesPages1");
    if (!links) {
      std::cerr << "links: " << links.error().Text() << "\n";
      return;
    }
    // The front server of stored files, as nginx serves them to the builder.
    s.files = std::make_unique<testsupport::BackendPeer>();
    // The request path is looked up under the scratch directory after the query string is cut off;
    // with no '?' find gives npos and substr keeps the whole target. A path with ".." in it or a
    // file that does not open gets 404. The directory name is copied into the handler, which
    // outlives this function.
    s.files->Answer([dir = s.dir->Path()](http::Response& w, const http::Request& r) {
      const std::string path = r.target.substr(0, r.target.find('?'));
      std::ifstream in(dir + path, std::ios::binary);
      if (path.find("..") != std::string::npos || !in) return w.WriteHeader(404);
      w.Write(std::string(std::istreambuf_iterator<char>(in), {}));
    });
    // Leaves host and port only. 7 is the length of the scheme prefix, so with host:80 the next
    // slash is at 14 and 14 - 7 = 7 characters are taken. With no slash after the host the count
    // becomes huge and substr stops at the end of the string.
    const std::string files_addr = s.files->Url().substr(7, s.files->Url().find('/', 7) - 7);
    auto storage = AddService("storage", [files, links = *links, files_addr](lib::rpc::Listener& l) {
      services::storage::InitServer({.pool = Pool(), .links = links, .settings = files, .server_addr = files_addr}, l,
                                    {});
    });
    services::docx::Handles docx;
    // The same address that storage is given as server_addr, so the builder fetches a template
    // from the peer above. Were the two to differ, uploads would fail in the fetch and not in the
    // template test.
    docx.fetch = {.storage_server = files_addr, .scheme = "http"};
    docx.env = std::make_shared<const services::docx::GettersEnv>();
    auto builder =
        AddService("docx-builder", [docx](lib::rpc::Listener& l) { services::docx::InitServer(docx, l, {}); });
    auto three = AddService("docx-three", [](lib::rpc::Listener& l) {
      ThreeFaults service;
      services::Serve(service, l, {});
    });
    auto configurator = AddConfigurator();
    // The double negation prints 1 or 0 for each service, so the log tells which one did not
    // start.
    if (!storage || !builder || !three || !configurator) {
      std::cerr << "services: storage " << !!storage << ", builder " << !!builder << ", stub " << !!three
                << ", configurator " << !!configurator << "\n";
      return;
    }
    auto writer = std::make_shared<const lib::files::Writer>(files);
    s.configurator = std::make_shared<const services::configurator::Client>(configurator, Ids());
    s.storage = std::make_shared<const services::storage::Client>(storage, writer);
    // The suite registers no service under this name, so a call finds nobody to answer. It shares
    // the writer with the live client, and the only difference the pages meet is the unreachable
    // service.
    s.dead_storage = std::make_shared<const services::storage::Client>(Services()->Rpc("storage-gone"), writer);
    s.docx = std::make_shared<const services::docx::Client>(builder, nullptr);
    s.three_faults = std::make_shared<const services::docx::Client>(three, nullptr);
  }

  // Clients, file peer and scratch directory are released while the base suite is still up, and
  // the base is taken down last. site_ is static, so without the reset it would live until the
  // program ends.
  static void TearDownTestSuite() {
    Sh() = {};
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  // A skip or a fatal failure in the base SetUp only returns from that function, so both are
  // checked here before going on. Otherwise the code below would run against a database that may
  // not be there.
  void SetUp() override {
    PageSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Stands for the whole suite setup: storage is only set once the links, the services and the
    // configurator are all in place.
    ASSERT_TRUE(Sh().storage) << "services";
    // The tables are emptied for all organisations, not just the test's own, which lets tests
    // count rows without a filter and reuse fixed titles and ids. RETURNING 1 gives One a column
    // to read from a DELETE.
    for (std::string_view t :
         {"document_containers.documents", "configurator.document_containers", "contracts.contracts",
          "configurator.contract_templates", "configurator.procedure_templates", "configurator.demand_templates",
          "configurator.user_roles", "configurator.roles"})
      One("DELETE FROM " + std::string(t) + " RETURNING 1");
    // Built anew for each test, so one that switched to dead_storage or three_faults leaves
    // nothing behind for the next. The sign-in comes after it because the form helpers below need
    // the session from cookies_.
    app_ = App(Sh().storage, Sh().docx);
    cookies_ = SignIn("admin");
    ASSERT_FALSE(cookies_.empty());
  }

  // Storage and builder are parameters because they are the two services the tests replace;
  // authentication and the configurator stay the live ones. The routes come from the procedure
  // package alone, which also serves the contract and demand addresses used below.
  std::unique_ptr<diverere::App> App(std::shared_ptr<const services::storage::Client> storage,
                                     std::shared_ptr<const services::docx::Client> docx) const {
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.configurator = Sh().configurator;
    deps.clients.storage = std::move(storage);
    deps.clients.docx = std::move(docx);
    return std::make_unique<diverere::App>(controllertest::PageApp(deps, pt::Routes(deps)));
  }

  http::Response Get(const std::string& target) { return Serve(*app_, Req("GET", target, {}, cookies_)); }
  http::Response Post(const std::string& target, const std::string& body) {
    return Serve(*app_, Req("POST", target, body, cookies_));
  }

  // The user the pages see, put together by hand for direct storage calls: id by login, the test's
  // organisation and the session from the same cookies. Files stored this way belong to the same
  // user and organisation as the requests sent through app_.
  lib::auth::User Admin() const {
    lib::auth::User u;
    u.UserID = std::stoull(One("SELECT user_id FROM passport.users WHERE user_login = 'admin'"));
    u.OrganizationID = Organisation().org;
    u.SessionID = SessionOf(cookies_);
    return u;
  }
  // Both name helpers below append this to the plain input name before hashing. Input names
  // therefore hold for one sign-in only and must be worked out after SetUp, not kept in constants.
  std::string Session() const { return SessionOf(cookies_); }
  // A typed-form input (the wizard) and a bound-form input (the container-type form).
  std::string Typed(const std::string& name) const { return lib::form::Hash(name + Session()); }
  std::string Bound(const std::string& name) const { return controllertest::InputName(name + Session()); }

  // Writes the row directly, past the checks of the wizard. An org of 0 means the test's own
  // organisation; tests for foreign records pass Organisation().org + 1000. stoull throws when no
  // id comes back, which ends the test there.
  std::uint64_t ProcedureType(const std::string& name, const json& meta = json::object(), std::uint64_t org = 0) {
    return std::stoull(
        One("INSERT INTO configurator.procedure_templates (template_name, organization_id, user_id, meta_info)"
            " VALUES ($1, $2, 1, $3::jsonb) RETURNING id",
            db::Args(name, org == 0 ? Organisation().org : org, meta.dump())));
  }
  // Unlike procedure types, these rows are keyed by template_id, and that is what is returned as
  // the owner id of a container type.
  std::uint64_t ContractType(const std::string& name) {
    return std::stoull(
        One("INSERT INTO configurator.contract_templates (template_name, organization_id) VALUES ($1, $2)"
            " RETURNING template_id",
            db::Args(name, Organisation().org)));
  }
  json ProcedureMeta(std::uint64_t id) {
    return json::parse(One("SELECT meta_info::text FROM configurator.procedure_templates WHERE id = $1", db::Args(id)));
  }
  // A container type stored as the designer stores it.
  std::uint64_t ContainerType(const std::string& name, const std::string& kind, std::uint64_t owner,
                              json meta = json::object(), std::uint64_t org = 0) {
    // Name, kind and owner are kept twice, in the row's columns and in the meta. These three lines
    // overwrite the same keys in the meta that was passed in, so a test cannot make the two
    // disagree here; stored_as below does so with an UPDATE.
    meta["name"] = name;
    meta["po"] = kind;
    meta["object_id"] = owner;
    return std::stoull(
        One("INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info)"
            " VALUES ($1, $2, $3, $4, $5::jsonb) RETURNING id",
            db::Args(name, org == 0 ? Organisation().org : org, kind, owner, meta.dump())));
  }
  json ContainerMeta(std::uint64_t id) {
    return json::parse(One("SELECT meta_info::text FROM configurator.document_containers WHERE id = $1", db::Args(id)));
  }
  // Gives the ids in stored order, duplicates included, since tests check both. A type with no
  // list, or with null in its place, gives an empty vector; an entry without FileId throws.
  std::vector<std::uint64_t> TemplateIds(std::uint64_t type) {
    std::vector<std::uint64_t> out;
    const json meta = ContainerMeta(type);
    if (meta.contains("docx_templates") && meta["docx_templates"].is_array())
      for (const auto& t : meta["docx_templates"]) out.push_back(t.at("FileId").get<std::uint64_t>());
    return out;
  }
  // Puts a file into storage for the given kind and object without going through app_, so it works
  // while the app is on dead_storage. The container type does not list the file yet: that takes a
  // later Upload call. This mirrors the two steps of the page, which sends the id of a file
  // already stored.
  std::uint64_t StoreFile(const std::string& kind, std::uint64_t object, const std::string& data,
                          const std::string& name = "Шаблон.docx") {
    auto r =
        testsupport::UploadRequest({{.name = "file[0]", .filename = name, .content_type = "text/plain", .data = data}});
    auto ids = Sh().storage->AddFilesToObject(kind, object, r, true, Admin().UserID, Admin());
    EXPECT_THAT(ids, IsOk());
    // 0 when the store failed or returned no ids. The EXPECT above has recorded the failure by
    // then, and the test goes on.
    return ids && !ids->empty() ? ids->front() : 0;
  }
  // Asks the live client even when app_ uses another one. An error of any kind reads as not
  // stored.
  bool Stored(std::uint64_t file) { return static_cast<bool>(Sh().storage->GetFile(file, Admin())); }
  // Sends the ids as text so that tests can pass malformed ones. A refusal also comes with status
  // 200 and is told only by result and err, so callers have to look at the answer. A body that is
  // not JSON gives a discarded value instead of an exception. Cases that expect another status use
  // Post directly.
  json Upload(std::string_view type, std::string_view file) {
    auto r = Post("/configurator/procedure/doc_containers/fileupload/",
                  Body({{"entity[documentId]", std::string(type)}, {"newId[]", std::string(file)}}));
    EXPECT_EQ(r.Status(), 200) << r.Body();
    return json::parse(r.Body(), nullptr, false);
  }

  // Shared by the tests of the suite: the templates are loaded once and app_ is built over them
  // each time.
  static inline std::shared_ptr<const diverere::render::Site> site_;
  std::unique_ptr<diverere::App> app_;
  std::string cookies_;
};

// ---- procedure types

TEST_F(ProcedureTypes, AddPageCreatesTheTypeAndGoesToItsFirstStep) {
  auto page = Get("/configurator/procedure/add/");
  ASSERT_EQ(page.Status(), 200) << page.Body();
  EXPECT_TRUE(Contains(page.Body(), "Новый тип процедуры"));
  EXPECT_TRUE(Contains(page.Body(), R"(data-current-step="1")"));
  // The input name depends on the session, so finding it shows that the form was drawn for this
  // sign-in.
  EXPECT_TRUE(Contains(page.Body(), Typed("name")));

  auto created = Post("/configurator/procedure/add/",
                      Body({{Typed("name"), "Запрос котировок"}, {Typed("description"), "Для малых закупок"}}));
  ASSERT_EQ(created.Status(), 302) << created.Body();
  // The id is read from the database, since the redirect only has it encrypted; the expected
  // address is then built from it.
  const std::uint64_t id =
      std::stoull(One("SELECT id FROM configurator.procedure_templates WHERE organization_id = $1"
                      " AND template_name = 'Запрос котировок'",
                      db::Args(Organisation().org)));
  EXPECT_EQ(created.Header().Get("Location"), "/configurator/procedure/edit/" + S(id) + "/1/");
  // A redirect is the whole answer.
  EXPECT_FALSE(Contains(created.Body(), "step-form"));
  // The name has a column of its own, while the description lives in the meta under
  // template_description. value gives "" when the key is absent, so the check fails cleanly
  // instead of throwing.
  EXPECT_EQ(ProcedureMeta(id).value("template_description", ""), "Для малых закупок");

  auto shown = Get("/configurator/procedure/edit/" + S(id) + "/1/");
  EXPECT_TRUE(Contains(shown.Body(), "Для малых закупок"));
}

TEST_F(ProcedureTypes, AnEmptyNameSavesNothingAndShowsTheMessage) {
  const std::uint64_t id = ProcedureType("Конкурс");
  auto r = Post("/configurator/procedure/edit/" + S(id) + "/1/", Body({{Typed("name"), ""}}));
  ASSERT_EQ(r.Status(), 200) << r.Body();
  EXPECT_TRUE(Contains(r.Body(), "Поле не должно быть пустым"));
  EXPECT_EQ(One("SELECT template_name FROM configurator.procedure_templates WHERE id = $1", db::Args(id)), "Конкурс");
  // Counts the whole table, which works because SetUp empties it. The one row is the type made
  // above, so the refused save neither changed it nor added a second.
  EXPECT_EQ(One("SELECT count(*) FROM configurator.procedure_templates"), "1");
}

TEST_F(ProcedureTypes, AnUnknownStepShowsTheFirstWithThePageAsItCame) {
  // The type already has a component ticked. If the second step were drawn, its input would be on
  // the page, so the last check really tells the two steps apart. The step number itself is passed
  // through as 9.
  const std::uint64_t id = ProcedureType("Аукцион", {{"components", {"tender_notice"}}});
  auto r = Get("/configurator/procedure/edit/" + S(id) + "/9/");
  ASSERT_EQ(r.Status(), 200) << r.Body();
  EXPECT_TRUE(Contains(r.Body(), R"(data-current-step="9")"));
  EXPECT_TRUE(Contains(r.Body(), Typed("name")));
  EXPECT_FALSE(Contains(r.Body(), Typed("tender_notice")));
}

TEST_F(ProcedureTypes, TheComponentsStepShowsAndStoresTheTickedComponents) {
  // The forms entry is there only to show whether saving the components rewrites the whole meta or
  // just its own key.
  const std::uint64_t id = ProcedureType("Аукцион", {{"forms", {{"main", json::object()}}}});
  const std::string step = "/configurator/procedure/edit/" + S(id) + "/2/";
  auto shown = Get(step);
  ASSERT_EQ(shown.Status(), 200) << shown.Body();
  EXPECT_TRUE(Contains(shown.Body(), "Извещение"));
  const std::string box = "name=\"" + Typed("tender_notice") + "\"";
  // Tag gives "" when the box is absent, and an empty string contains no "checked" either. Without
  // this check the next line would pass on a page that has no box at all.
  ASSERT_NE(Tag(shown.Body(), box), "");
  EXPECT_FALSE(Contains(Tag(shown.Body(), box), "checked"));

  auto ticked = Post(step, Body({{Typed("tender_notice"), "on"}}));
  ASSERT_EQ(ticked.Status(), 302) << ticked.Body();
  EXPECT_EQ(ticked.Header().Get("Location"), step);
  EXPECT_EQ(ProcedureMeta(id)["components"], json({"tender_notice"}));
  // The rest of the meta stays as it was.
  EXPECT_EQ(ProcedureMeta(id)["forms"], json({{"main", json::object()}}));
  EXPECT_TRUE(Contains(Tag(Get(step).Body(), box), "checked"));

  // A browser does not send unticked boxes, so a post with none of the known names means that all
  // were cleared. The stored list must become an empty array and not keep tender_notice from the
  // save before.
  ASSERT_EQ(Post(step, Body({{"unrelated", "1"}})).Status(), 302);
  EXPECT_EQ(ProcedureMeta(id)["components"], json::array());
}

TEST_F(ProcedureTypes, AnotherOrganisationsTypeIsNotFound) {
  // The organisation id is moved by 1000 so that the row belongs to someone other than the
  // signed-in user. The address is encrypted correctly, so the refusal has to come from the owner
  // check and not from a bad id.
  const std::uint64_t foreign = ProcedureType("Чужой", json::object(), Organisation().org + 1000);
  for (const char* step : {"1", "2"}) {
    auto r = Get("/configurator/procedure/edit/" + S(foreign) + "/" + step + "/");
    EXPECT_NE(r.Status(), 200) << step;
    EXPECT_FALSE(Contains(r.Body(), "Чужой")) << step;
  }
  // A successful save answers 302, so any other status counts as refused here. The stored name is
  // then read back to show that nothing was written.
  EXPECT_NE(Post("/configurator/procedure/edit/" + S(foreign) + "/1/", Body({{Typed("name"), "Свой"}})).Status(), 302);
  EXPECT_EQ(One("SELECT template_name FROM configurator.procedure_templates WHERE id = $1", db::Args(foreign)),
            "Чужой");
  // Nor is it listed, nor can a container type hang on it.
  EXPECT_FALSE(Contains(Get("/configurator/procedure/").Body(), "Чужой"));
  EXPECT_NE(Get("/configurator/procedure/doc_containers/add/" + S(foreign) + "/").Status(), 200);
}

// ---- container types: forms

TEST_F(ProcedureTypes, TheNameIsCheckedInCharacters) {
  const std::uint64_t owner = ContractType("Поставка");
  const std::string add = "/configurator/contracts/doc_containers/add/" + S(owner) + "/";
  // The limit is 500 characters, not bytes. The first name has 250 Latin and 250 Cyrillic letters:
  // 500 characters but 250 + 500 = 750 bytes in UTF-8, and it must pass. The second has 501
  // characters and is refused for the one too many.
  struct Case {
    std::string name;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {std::string(250, 'a') +
           [] {
             std::string s;
             for (int i = 0; i < 250; ++i) s += "ж";
             return s;
           }(),
       nullptr},
      {[] {
         std::string s;
         for (int i = 0; i < 501; ++i) s += "ж";
         return s;
       }(),
       "Не более 500 знаков"},
      {"", "Поле не должно быть пустым"},
  };
  for (const auto& c : cases) {
    auto r = Post(add, Body({{Bound("name"), c.name}, {Bound("po"), "contract"}}));
    // Looked up by exact title, so each case counts only its own rows: one after an accepted save,
    // none after a refusal, which shows the form again with status 200.
    const std::string count =
        One("SELECT count(*) FROM configurator.document_containers WHERE title = $1", db::Args(c.name));
    if (c.message == nullptr) {
      EXPECT_EQ(r.Status(), 302) << r.Body();
      EXPECT_EQ(count, "1");
    } else {
      EXPECT_EQ(r.Status(), 200);
      EXPECT_TRUE(Contains(r.Body(), c.message)) << c.message;
      EXPECT_EQ(count, "0") << c.message;
    }
  }
}

TEST_F(ProcedureTypes, WhatThePageDidNotOfferIsRefused) {
  const std::uint64_t owner = ProcedureType("Конкурс");
  const std::uint64_t contract_owner = ContractType("Поставка");
  // Of the contract kind like own_type below, so the organisation is what sets the two apart when
  // exported_to names them.
  const std::uint64_t foreign_type = ContainerType("Чужой", "contract", 1, json::object(), Organisation().org + 1000);
  const std::uint64_t own_type = ContainerType("Свой", "contract", contract_owner);
  const std::string add = "/configurator/procedure/doc_containers/add/" + S(owner) + "/";
  // Each body breaks one rule and keeps the rest valid, so the message can only belong to the
  // field named. The kinds offered for a procedure type are procedure, procedure_lot and gpz_item;
  // contract belongs to another page and gpz is not on offer when adding.
  struct Case {
    const char* what;
    std::string body;
    const char* field;
  } cases[] = {
      {"a kind of another page", Body({{Bound("name"), "Т"}, {Bound("po"), "contract"}}), "error-po"},
      {"a kind never offered", Body({{Bound("name"), "Т"}, {Bound("po"), "gpz"}}), "error-po"},
      {"a state of another kind",
       Body({{Bound("name"), "Т"}, {Bound("po"), "procedure_lot"}, {Bound("states") + "[]", "initial"}}),
       "error-states"},
      {"another organisation's container type",
       Body({{Bound("name"), "Т"},
             {Bound("po"), "procedure"},
             {Bound("exported_to") + "[]", std::to_string(foreign_type)}}),
       "error-exported"},
  };
  for (const auto& c : cases) {
    auto r = Post(add, c.body);
    EXPECT_EQ(r.Status(), 200) << c.what;
    // The message is matched together with the data-test mark in front of it, so the right text
    // beside the wrong field does not pass.
    EXPECT_TRUE(Contains(r.Body(), std::string("data-test=\"") + c.field + "\">Недопустимое значение")) << c.what;
  }
  // Also a precondition for the part below: the accepted save uses the same title, and the query
  // for its meta expects that single row.
  EXPECT_EQ(One("SELECT count(*) FROM configurator.document_containers WHERE title = 'Т'"), "0");

  // Taken from the list the pages use, so the test does not depend on the name of a particular
  // state.
  const std::string lot_state = pt::StatesByEnt("procedure_lot").front().Value.get<std::string>();
  // The accepted counterpart of the four cases. own_type is of the contract kind while this type
  // belongs to a procedure, so exported_to is limited by organisation and not by kind.
  auto saved = Post(add, Body({{Bound("name"), "Т"},
                               {Bound("po"), "procedure_lot"},
                               {Bound("states") + "[]", lot_state},
                               {Bound("exported_to") + "[]", std::to_string(own_type)},
                               {Bound("is_approvalble"), "true"}}));
  ASSERT_EQ(saved.Status(), 302) << saved.Body();
  const json meta = json::parse(One("SELECT meta_info::text FROM configurator.document_containers WHERE title = 'Т'"));
  EXPECT_EQ(meta["po"], "procedure_lot");
  // The owner comes from the id in the address; the form does not send it. The exported ids arrive
  // as text and are stored as numbers, and a box that was not sent is stored as false, not left
  // out.
  EXPECT_EQ(meta["object_id"], owner);
  EXPECT_EQ(meta["states"], json({lot_state}));
  EXPECT_EQ(meta["exported_to"], json({own_type}));
  EXPECT_EQ(meta["is_approvalble"], true);
  EXPECT_EQ(meta["is_integrated_eis"], false);
}

TEST_F(ProcedureTypes, EditingClearsUncheckedBoxesAndKeepsTemplatesAndRights) {
  const std::uint64_t owner = ContractType("Поставка");
  // Starts with everything set, so each field shows whether a save clears it or keeps it. File 77
  // was never put into storage by this test: a plain save must carry the list over as it is,
  // without checking the files.
  const json stored = {{"is_approvalble", true},
                       {"is_integrated_eis", true},
                       {"states", {"contract_draft"}},
                       {"docx_templates", {{{"FileId", 77}, {"FileName", "a.docx"}}}},
                       {"rights", {"1.right_doc_container_edit"}}};
  const std::uint64_t type = ContainerType("Акт", "contract", owner, stored);
  // Only the name and the kind are sent. Flags and states are part of this form, so their absence
  // means cleared; templates and rights are edited elsewhere, so their absence must mean
  // unchanged.
  auto r = Post("/configurator/procedure/doc_containers/edit/" + S(type) + "/",
                Body({{Bound("name"), "Акт приёмки"}, {Bound("po"), "contract"}}));
  ASSERT_EQ(r.Status(), 302) << r.Body();
  EXPECT_EQ(r.Header().Get("Location"), "/configurator/procedure/doc_containers/edit/" + S(type) + "/");
  const json meta = ContainerMeta(type);
  EXPECT_EQ(meta["name"], "Акт приёмки");
  EXPECT_EQ(meta["is_approvalble"], false);
  EXPECT_EQ(meta["is_integrated_eis"], false);
  EXPECT_TRUE(meta["states"].is_null() || meta["states"].empty()) << meta.dump();
  EXPECT_EQ(meta["docx_templates"], stored["docx_templates"]);
  EXPECT_EQ(meta["rights"], stored["rights"]);
  // The kind stays the one the type was made with.
  auto moved = Post("/configurator/procedure/doc_containers/edit/" + S(type) + "/",
                    Body({{Bound("name"), "Акт"}, {Bound("po"), "demand"}}));
  // A posted kind that differs from the stored one brings the form back with 200 instead of a
  // redirect, and the meta keeps contract.
  EXPECT_EQ(moved.Status(), 200);
  EXPECT_EQ(ContainerMeta(type)["po"], "contract");
}

// The boxes show the stored flags, and what a save ticked is ticked on the page it returns to.
TEST_F(ProcedureTypes, TheEditPageTicksTheStoredFlags) {
  // Looks for " checked" between the id and the end of its tag, so the id has to stand before it
  // in the markup. When the word is not found, npos is larger than any end and the answer is
  // "clear". An absent box gets its own answer, so it cannot pass for a clear one.
  auto ticked = [](const std::string& page, const std::string& id) {
    const auto at = page.find("id=\"" + id + "\"");
    if (at == std::string::npos) return std::string("no box");
    const auto end = page.find('>', at);
    return std::string(page.find(" checked", at) < end ? "ticked" : "clear");
  };
  // The third flag, is_integrated_etp, is left out of the meta altogether; the page must show its
  // box as clear, the same as for a stored false.
  const std::uint64_t type = ContainerType("Акт", "contract", ContractType("Поставка"),
                                           {{"is_approvalble", true}, {"is_integrated_eis", true}});
  const std::string edit = "/configurator/procedure/doc_containers/edit/" + S(type) + "/";
  auto stored = Get(edit);
  ASSERT_EQ(stored.Status(), 200) << stored.Body();
  EXPECT_EQ(ticked(stored.Body(), "dc-approval"), "ticked");
  EXPECT_EQ(ticked(stored.Body(), "dc-eis"), "ticked");
  EXPECT_EQ(ticked(stored.Body(), "dc-etp"), "clear");

  // Ticks only the flag that was clear and leaves out the two that were set, so all three must
  // change. The check then follows the redirect, as a browser would.
  auto saved =
      Post(edit, Body({{Bound("name"), "Акт"}, {Bound("po"), "contract"}, {Bound("is_integrated_etp"), "true"}}));
  ASSERT_EQ(saved.Status(), 302) << saved.Body();
  auto page = Get(saved.Header().Get("Location")).Body();
  EXPECT_EQ(ticked(page, "dc-approval"), "clear");
  EXPECT_EQ(ticked(page, "dc-eis"), "clear");
  EXPECT_EQ(ticked(page, "dc-etp"), "ticked");
}

TEST_F(ProcedureTypes, KindsAndStatesOfferedPerPage) {
  const std::uint64_t procedure = ProcedureType("Конкурс");
  const std::uint64_t contract = ContractType("Поставка");
  const std::string demand =
      One("INSERT INTO configurator.demand_templates (template_name, organization_id, user_id, meta_info) VALUES"
          " ('Заявка', $1, 1, '{}') RETURNING template_id",
          db::Args(Organisation().org));
  const std::string contract_state = pt::StatesByEnt("contract").front().Value.get<std::string>();
  const std::string demand_state = pt::StatesByEnt("demand").front().Value.get<std::string>();
  const std::string plan_state = pt::StatesByEnt("gpz").front().Value.get<std::string>();
  // A type whose stored record names a kind the row itself may not hold.
  auto stored_as = [&](const std::string& name, const std::string& kind) {
    // Made with a valid kind first, then only the po key in the meta is changed, so the row's
    // object column still says gpz_item. The edit cases below then show that the page goes by the
    // meta.
    const std::uint64_t id = ContainerType(name, "gpz_item", procedure);
    One("UPDATE configurator.document_containers SET meta_info = jsonb_set(meta_info, '{po}', to_jsonb($2::text))"
        " WHERE id = $1 RETURNING 1",
        db::Args(id, kind));
    return id;
  };
  // Kinds and states are matched alike, as value="..." in the page. The add page of a procedure
  // must not show the plan states; a type stored as gpz keeps the procedure kinds and does show
  // them; an unknown stored kind still opens with 200 but offers neither kinds nor plan states.
  struct Case {
    std::string page;
    std::vector<std::string> offered, not_offered;
  } cases[] = {
      {"/configurator/procedure/doc_containers/add/" + S(procedure) + "/",
       {R"(value="procedure")", R"(value="procedure_lot")", R"(value="gpz_item")"},
       {R"(value="contract")", R"(value=")" + plan_state + "\""}},
      {"/configurator/contracts/doc_containers/add/" + S(contract) + "/",
       {R"(value="contract")", R"(value=")" + contract_state + "\""},
       {R"(value="procedure")", R"(value="demand")"}},
      {"/configurator/demands/doc_containers/add/" + S(std::stoull(demand)) + "/",
       {R"(value="demand")", R"(value=")" + demand_state + "\""},
       {R"(value="contract")", R"(value="procedure")"}},
      {"/configurator/procedure/doc_containers/edit/" + S(stored_as("План", "gpz")) + "/",
       {R"(value="procedure")", R"(value="gpz_item")", R"(value=")" + plan_state + "\""},
       {R"(value="contract")"}},
      {"/configurator/procedure/doc_containers/edit/" + S(stored_as("Странный", "weird")) + "/",
       {},
       {R"(value="procedure")", R"(value="contract")", R"(value=")" + plan_state + "\""}},
  };
  for (const auto& c : cases) {
    auto r = Get(c.page);
    ASSERT_EQ(r.Status(), 200) << c.page << r.Body();
    for (const auto& o : c.offered) EXPECT_TRUE(Contains(r.Body(), o)) << c.page << " " << o;
    for (const auto& o : c.not_offered) EXPECT_FALSE(Contains(r.Body(), o)) << c.page << " " << o;
  }
}

TEST_F(ProcedureTypes, TheStatesRouteAnswersAListForEveryText) {
  auto states = [&](const std::string& kind) {
    auto r = Get("/configurator/procedure/states/" + kind);
    EXPECT_EQ(r.Status(), 200) << kind;
    return json::parse(r.Body(), nullptr, false);
  };
  // gpz and gpz_item share one list, as do lot and procedure_lot. Equality alone would also hold
  // for two empty lists, which is why each pair is followed by a check that there are options.
  EXPECT_EQ(states("gpz"), states("gpz_item"));
  EXPECT_FALSE(states("gpz")["options"].empty());
  EXPECT_EQ(states("lot"), states("procedure_lot"));
  EXPECT_FALSE(states("lot")["options"].empty());
  EXPECT_NE(states("lot"), states("procedure"));
  // A prefix, a longer word and a kind with an encoded space in front: the kind has to match
  // exactly. The answer is still 200 with an empty options array, so the caller gets the same
  // shape as for a known kind.
  for (const char* kind : {"pro", "contracts", "%20gpz"})
    EXPECT_EQ(states(kind), json({{"options", json::array()}})) << kind;
  EXPECT_TRUE(pt::StatesByEnt("").empty());
}

// ---- templates

TEST_F(ProcedureTypes, ATestedTemplateJoinsTheTypeAndShowsInListOrder) {
  const std::uint64_t type = ContainerType("Акт", "contract", ContractType("Поставка"));
  const std::uint64_t first = StoreFile("protocol_template", type, Docx(std::string(kGoodDocument)), "Первый.docx");
  const std::uint64_t second = StoreFile("protocol_template", type, Docx(std::string(kGoodDocument)), "Второй.docx");
  // Stored for the type but never passed to Upload, so the type does not list it.
  const std::uint64_t stray = StoreFile("protocol_template", type, Docx(std::string(kGoodDocument)), "Лишний.docx");
  // The later file is uploaded first on purpose. The list then runs against the order of storing,
  // so a page sorted by storage order instead of by the list would fail the position check below.
  EXPECT_EQ(Upload(std::to_string(type), std::to_string(second)), json({{"result", "success"}, {"err", nullptr}}));
  EXPECT_EQ(Upload(std::to_string(type), std::to_string(first)), json({{"result", "success"}, {"err", nullptr}}));
  EXPECT_EQ(TemplateIds(type), (std::vector<std::uint64_t>{second, first}));
  // The request carries only the id, so the name kept in the list comes from the stored file.
  EXPECT_EQ(ContainerMeta(type)["docx_templates"][0]["FileName"], "Второй.docx");
  // A listed file gone from storage is left out, as is a file of the type that is not listed.
  One("UPDATE configurator.document_containers SET meta_info = jsonb_set(meta_info, '{docx_templates}',"
      " meta_info -> 'docx_templates' || '[{\"FileId\": 999999, \"FileName\": \"Пропал.docx\"}]') WHERE id = $1"
      " RETURNING 1",
      db::Args(type));
  auto page = Get("/configurator/procedure/doc_containers/edit/" + S(type) + "/");
  ASSERT_EQ(page.Status(), 200) << page.Body();
  const auto at_second = page.Body().find("Второй.docx");
  const auto at_first = page.Body().find("Первый.docx");
  ASSERT_NE(at_second, std::string::npos);
  ASSERT_NE(at_first, std::string::npos);
  EXPECT_LT(at_second, at_first);
  EXPECT_FALSE(Contains(page.Body(), "Пропал.docx"));
  EXPECT_FALSE(Contains(page.Body(), "Лишний.docx"));
  // Leaving a file out of the page does not remove it from storage.
  EXPECT_TRUE(Stored(stray));
}

TEST_F(ProcedureTypes, AFailedTestDeletesTheUpload) {
  const std::uint64_t type = ContainerType("Акт", "contract", ContractType("Поставка"));
  const std::uint64_t broken = StoreFile("protocol_template", type, Docx(std::string(kBrokenDocument)));
  // The fault text after the prefix is the builder's own wording, so only the prefix is compared.
  // The refused file must also be gone, or each failed attempt would leave one behind.
  const json broken_answer = Upload(std::to_string(type), std::to_string(broken));
  EXPECT_TRUE(broken_answer["result"].is_null());
  EXPECT_THAT(broken_answer.value("err", ""), testing::StartsWith("Шаблон некорректно сформирован: "));
  EXPECT_FALSE(Stored(broken));

  // Storage accepts a PDF, so the upload gets as far as the builder and fails there. The message
  // has another prefix than the one for template faults, and the file is deleted in this case as
  // well.
  const std::uint64_t pdf = StoreFile("protocol_template", type, "%PDF-1.4\n%%EOF\n", "Скан.pdf");
  const json pdf_answer = Upload(std::to_string(type), std::to_string(pdf));
  EXPECT_THAT(pdf_answer.value("err", ""), testing::StartsWith("Не удалось сформировать документ по шаблону: "));
  EXPECT_FALSE(Stored(pdf));
  EXPECT_TRUE(TemplateIds(type).empty());

  // Every fault the builder finds is named, joined by ", ".
  app_ = App(Sh().storage, Sh().three_faults);
  // The document is correct, so all three faults in the answer come from the stub and none from
  // the template.
  const std::uint64_t faulty = StoreFile("protocol_template", type, Docx(std::string(kGoodDocument)));
  EXPECT_EQ(Upload(std::to_string(type), std::to_string(faulty)),
            json({{"result", nullptr},
                  {"err", "Шаблон некорректно сформирован: тег не закрыт, нет фильтра, лишний endfor"}}));
  EXPECT_FALSE(Stored(faulty));
}

TEST_F(ProcedureTypes, AnUploadNotForThisTypeIsRefusedAndKept) {
  const std::uint64_t owner = ContractType("Поставка");
  const std::uint64_t type = ContainerType("Акт", "contract", owner);
  const std::uint64_t other = ContainerType("Счёт", "contract", owner);
  // Two ways to be the wrong file: this one has the right kind but belongs to another type, the
  // next belongs to this type but has another kind. A template must match on both.
  const std::uint64_t theirs = StoreFile("protocol_template", other, Docx(std::string(kGoodDocument)));
  const std::uint64_t contract_file = StoreFile("contract", type, Docx(std::string(kGoodDocument)));
  for (std::uint64_t file : {theirs, contract_file}) {
    EXPECT_EQ(Upload(std::to_string(type), std::to_string(file)),
              json({{"result", nullptr}, {"err", "Файл не является шаблоном этого типа"}}))
        << file;
    // Unlike a file that failed its test, a refused one is not deleted: it belongs to something
    // else, and removing it would let one type destroy the files of another.
    EXPECT_TRUE(Stored(file)) << file;
  }
  // Ids are plain decimal numbers.
  const std::uint64_t mine = StoreFile("protocol_template", type, Docx(std::string(kGoodDocument)));
  // Encrypted, signed and padded forms are refused, as is 18446744073709551616, which is 2 to the
  // power of 64 and one more than a 64-bit id can hold. The file sent along is a valid template of
  // this type, so the id alone causes the refusal.
  for (const std::string& id : {S(type), "+" + std::to_string(type), " " + std::to_string(type),
                                std::to_string(type) + " ", std::string("18446744073709551616")}) {
    const json answer = Upload(id, std::to_string(mine));
    EXPECT_TRUE(answer["result"].is_null()) << id;
    EXPECT_TRUE(answer["err"].is_string()) << id;
  }
  EXPECT_TRUE(Stored(mine));
  EXPECT_TRUE(TemplateIds(type).empty());
  // A type of another organisation is not found before any file is looked at.
  const std::uint64_t foreign = ContainerType("Чужой", "contract", owner, json::object(), Organisation().org + 1000);
  const std::uint64_t for_foreign = StoreFile("protocol_template", foreign, Docx(std::string(kGoodDocument)));
  // Sent with Post because Upload expects status 200, while here the whole request is refused. The
  // file does belong to the foreign type, so the organisation is the only thing wrong.
  auto r = Post("/configurator/procedure/doc_containers/fileupload/",
                Body({{"entity[documentId]", std::to_string(foreign)}, {"newId[]", std::to_string(for_foreign)}}));
  EXPECT_NE(r.Status(), 200);
  EXPECT_TRUE(Stored(for_foreign));
  EXPECT_TRUE(TemplateIds(foreign).empty());
}

TEST_F(ProcedureTypes, TheSameTemplateTwiceIsRemovedAtOnce) {
  const std::uint64_t type = ContainerType("Акт", "contract", ContractType("Поставка"));
  const std::uint64_t file = StoreFile("protocol_template", type, Docx(std::string(kGoodDocument)));
  const std::uint64_t kept = StoreFile("protocol_template", type, Docx(std::string(kGoodDocument)));
  // A repeated upload is accepted and listed again, so the list becomes file, kept, file. Removal
  // has to drop both entries together: the file itself is deleted, and a second entry left in the
  // list would point to nothing.
  for (std::uint64_t f : {file, kept, file})
    EXPECT_EQ(Upload(std::to_string(type), std::to_string(f))["result"], "success");
  EXPECT_EQ(TemplateIds(type), (std::vector<std::uint64_t>{file, kept, file}));

  auto removed = Get("/configurator/procedure/doc_containers/exterminate_file/" + S(type) + "/" + S(file) + "/");
  ASSERT_EQ(removed.Status(), 302) << removed.Body();
  EXPECT_EQ(removed.Header().Get("Location"), "/configurator/procedure/doc_containers/edit/" + S(type) + "/");
  EXPECT_EQ(TemplateIds(type), (std::vector<std::uint64_t>{kept}));
  EXPECT_FALSE(Stored(file));
  // An id the type does not list changes nothing and deletes nothing.
  const std::uint64_t unlisted = StoreFile("protocol_template", type, Docx(std::string(kGoodDocument)));
  // The answer is the same redirect as for a real removal, so the status proves nothing; the two
  // checks after it look at the file and at the list.
  EXPECT_EQ(
      Get("/configurator/procedure/doc_containers/exterminate_file/" + S(type) + "/" + S(unlisted) + "/").Status(),
      302);
  EXPECT_TRUE(Stored(unlisted));
  EXPECT_EQ(TemplateIds(type), (std::vector<std::uint64_t>{kept}));
}

// ---- deleting a type

TEST_F(ProcedureTypes, DeletingFlagsTheTypeFirstThenItsFiles) {
  const std::uint64_t owner = ContractType("Поставка");
  const std::uint64_t bare = ContainerType("Пустой", "contract", owner);
  // With storage down, a type without templates is still deleted: it asks storage nothing.
  app_ = App(Sh().dead_storage, Sh().docx);
  // Deletion is tried here by POST and further down by GET; both take the same address and answer
  // with a redirect.
  auto r = Post("/configurator/procedure/doc_containers/exterminate/" + S(bare) + "/", "");
  ASSERT_EQ(r.Status(), 302) << r.Body();
  EXPECT_EQ(r.Header().Get("Location"), "/configurator/procedure/doc_containers/");
  // The row stays in the table with is_deleted set, and "t" is how Postgres writes true as text.
  EXPECT_EQ(One("SELECT is_deleted FROM configurator.document_containers WHERE id = $1", db::Args(bare)), "t");

  // A failed file deletion comes after the flag: the type is gone, the file stays behind.
  const std::uint64_t with_file = ContainerType("С шаблоном", "contract", owner);
  const std::uint64_t file = StoreFile("protocol_template", with_file, Docx(std::string(kGoodDocument)));
  // The upload needs working storage, so the app goes back to the live client for it and then to
  // the dead one for the deletion alone.
  app_ = App(Sh().storage, Sh().docx);
  ASSERT_EQ(Upload(std::to_string(with_file), std::to_string(file))["result"], "success");
  app_ = App(Sh().dead_storage, Sh().docx);
  EXPECT_EQ(Get("/configurator/procedure/doc_containers/exterminate/" + S(with_file) + "/").Status(), 302);
  EXPECT_EQ(One("SELECT is_deleted FROM configurator.document_containers WHERE id = $1", db::Args(with_file)), "t");
  // Read through the live client, so this tells whether the file really stayed and not whether the
  // app could reach it.
  EXPECT_TRUE(Stored(file));

  // With storage up the one-click GET deletes the type and its templates.
  const std::uint64_t third = ContainerType("Третий", "contract", owner);
  const std::uint64_t third_file = StoreFile("protocol_template", third, Docx(std::string(kGoodDocument)));
  app_ = App(Sh().storage, Sh().docx);
  ASSERT_EQ(Upload(std::to_string(third), std::to_string(third_file))["result"], "success");
  EXPECT_EQ(Get("/configurator/procedure/doc_containers/exterminate/" + S(third) + "/").Status(), 302);
  // Checked only after the template was joined to the type by Upload, since deletion goes by the
  // files of the type; the list page must then no longer show the flagged row.
  EXPECT_FALSE(Stored(third_file));
  EXPECT_FALSE(Contains(Get("/configurator/procedure/doc_containers/").Body(), "Третий"));
}

TEST_F(ProcedureTypes, TheEditPageShowsWhenTemplatesCannotBeListed) {
  // The type does list a template, so the page has to ask storage and meets the failure. It must
  // still open, showing the same mark as a type with no templates to display.
  const std::uint64_t type = ContainerType("Акт", "contract", ContractType("Поставка"),
                                           {{"docx_templates", {{{"FileId", 5}, {"FileName", "a.docx"}}}}});
  app_ = App(Sh().dead_storage, Sh().docx);
  auto r = Get("/configurator/procedure/doc_containers/edit/" + S(type) + "/");
  ASSERT_EQ(r.Status(), 200) << r.Body();
  EXPECT_TRUE(Contains(r.Body(), R"(data-test="no-templates")"));
}

TEST_F(ProcedureTypes, TheListGroupsContainerTypesUnderTheirDocumentTypes) {
  const std::uint64_t procedure = ProcedureType("Конкурс");
  const std::uint64_t contract = ContractType("Поставка");
  // A lot protocol hangs on the procedure type, so it is expected under the procedure- heading
  // although its own kind is procedure_lot.
  ContainerType("Протокол", "procedure_lot", procedure);
  ContainerType("Акт", "contract", contract);
  // Shares the owner id with the type above and differs only in organisation, so grouping by owner
  // alone would show it.
  ContainerType("Чужой", "contract", contract, json::object(), Organisation().org + 1000);
  auto r = Get("/configurator/procedure/doc_containers/");
  ASSERT_EQ(r.Status(), 200) << r.Body();
  const std::string& body = r.Body();
  const auto procedure_at = body.find("data-owner=\"procedure-" + std::to_string(procedure) + "\"");
  const auto contract_at = body.find("data-owner=\"contract-" + std::to_string(contract) + "\"");
  ASSERT_NE(procedure_at, std::string::npos);
  ASSERT_NE(contract_at, std::string::npos);
  // The angle brackets tie the match to an element's text, so the same word inside an attribute or
  // a longer phrase is not taken for the entry.
  const auto protocol_at = body.find(">Протокол<");
  const auto act_at = body.find(">Акт<");
  // Position stands for grouping: the protocol must come after its own heading and before the next
  // one. If it were not on the page, npos would not be less than contract_at and the check would
  // fail.
  EXPECT_TRUE(procedure_at < protocol_at && protocol_at < contract_at) << body;
  EXPECT_GT(act_at, contract_at);
  EXPECT_FALSE(Contains(body, "Чужой"));
}

// ---- rights

TEST_F(ProcedureTypes, TheRightsPageStoresWhatItOfferedAndTheStoreGrantsIt) {
  const std::uint64_t owner = ContractType("Поставка");
  // Starts with a right already stored, so the empty post that follows has something to clear.
  const std::uint64_t type = ContainerType("Акт", "contract", owner, {{"rights", {"1.right_doc_container_edit"}}});
  const std::uint64_t role = std::stoull(
      One("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, 'Юрист') RETURNING role_id",
          db::Args(Organisation().org)));
  const std::uint64_t foreign_role = std::stoull(
      One("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, 'Чужая') RETURNING role_id",
          db::Args(Organisation().org + 1000)));
  const std::string page = "/configurator/procedure/doc_containers/edit_rights/" + S(type) + "/";

  // Nothing ticked means that no rights are left; the stored list is replaced, not merged.
  auto nothing = Post(page, "");
  ASSERT_EQ(nothing.Status(), 302) << nothing.Body();
  EXPECT_EQ(nothing.Header().Get("Location"), page);
  EXPECT_TRUE(ContainerMeta(type)["rights"].is_null() || ContainerMeta(type)["rights"].empty());

  // A right is named by the role id, a dot and the right itself, with an optional state after a
  // colon. For role 5 that gives 5.right_doc_container_edit and
  // 5.right_doc_container_files:approving.
  const std::string r = std::to_string(role);
  const std::string edit = r + ".right_doc_container_edit";
  const std::string files_approving = r + ".right_doc_container_files:approving";
  // One right comes in the query string and the rest in the body, so both are read. Only what the
  // page offered is kept: the other organisation's role, the edit right with a draft state and the
  // csrf field are dropped, which leaves two of the five.
  ASSERT_EQ(Post(page + "?" + edit + "=on", Body({{files_approving, "on"},
                                                  {std::to_string(foreign_role) + ".right_doc_container_edit", "on"},
                                                  {r + ".right_doc_container_edit:draft", "on"},
                                                  {"csrf", "x"}}))
                .Status(),
            302);
  EXPECT_EQ(ContainerMeta(type)["rights"], json({edit, files_approving}));
  auto shown = Get(page);
  ASSERT_EQ(shown.Status(), 200) << shown.Body();
  // The closing quote is part of the marker, so the plain edit box is not confused with the one
  // for the approved state, whose name begins the same way. That second box must stay clear: the
  // plain right does not tick it.
  EXPECT_TRUE(Contains(Tag(shown.Body(), "name=\"" + edit + "\""), "checked"));
  EXPECT_FALSE(Contains(Tag(shown.Body(), "name=\"" + edit + ":approved\""), "checked"));
  EXPECT_TRUE(Contains(shown.Body(), "name=\"" + r + ".right_doc_container_approval_unblock:approved\""));

  // A user holding the role gets those rights on a new container of the type.
  const std::uint64_t user = Admin().UserID;
  One("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $2, ARRAY[$3::bigint])"
      " RETURNING 1",
      db::Args(user, Organisation().org, role));
  // The contract is made from the template that owns the container type. Its fixed id can be used
  // again because SetUp empties the contracts table.
  One("INSERT INTO contracts.contracts (contracts_id, template_id, organization_id, meta_info) VALUES"
      " (9701, $1, $2, '{}') RETURNING 1",
      db::Args(owner, Organisation().org));
  // The database function creates the container and reads the rights from the type's meta, so this
  // checks that the page stores them in the form the function understands.
  const std::string container =
      One("SELECT document_containers.extend_document('contract', 9701, $1, $2)", db::Args(type, user));
  ASSERT_FALSE(container.empty());
  const json granted = json::parse(
      One("SELECT rights::text FROM document_containers.documents WHERE id = $1", db::Args(std::stoull(container))));
  // Granted rights are keyed by user id and no longer carry the role: the two stored entries lose
  // their role prefix, and the state after the colon stays.
  EXPECT_EQ(granted[std::to_string(user)], json({"right_doc_container_edit", "right_doc_container_files:approving"}));
}

}  // namespace
}  // namespace procedure_types_pages_test
