// Tasks with people: an organisation's users with their mail addresses, work groups of
// documents, and an engine wired to the real feed, the bound condition catalogue, stored
// files, document containers and a mail queue of this run on the shared Redis.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/personal_tasks/feed/feed.h"
#include "components/procedure/documents/documents.h"
#include "components/workgroup/workgroup.h"
#include "lib/files/link.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "personal_tasks_fixture.h"
#include "services/sendmail/sendmail.h"
#include "services/storage/server.h"
#include "support/pg.h"
#include "support/redis.h"

namespace task_notices_fixture {

namespace tasks2 = components::personal_tasks::tasks2;

// Gives each test an empty mail queue and a way to build an engine on the suite's database, then
// read back what that engine mailed. The pool, the queue and the template folder belong to the
// whole suite: they sit in function-local statics that the suite hooks fill and clear, while SetUp
// empties the queue before each test. A test inserts its organisation, people and groups as rows,
// calls Wired for an engine whose callbacks reach them, and looks at the result through Mail. When
// Redis is not there, the tests are skipped.
class NoticesSuite : public personal_tasks_fixture::TasksSuite {
 protected:
  static void SetUpTestSuite() {
    TasksSuite::SetUpTestSuite();
    // Returning here leaves Raw and Queue null, which SetUp takes as the sign to skip, and Folder
    // an empty path.
    if (!testsupport::PgEnv::Read()) return;
    if (auto options = testsupport::SharedRedis()) {
      auto client = lib::redis2::RedisClient::NewClient(*options);
      if (client) {
        // Raw carries the suite's own DEL and LRANGE commands, while the queue works over the
        // client made above. Both are set together or not at all.
        Raw() = std::make_unique<lib::redis2::Pool>(*options);
        // The unique name keeps the messages of parallel runs on the same Redis apart.
        Queue() = std::make_shared<lib::redis2::mq::Queue>(testsupport::UniqueName("sendmail"), *client);
      }
    }
    Folder() = std::filesystem::temp_directory_path() / testsupport::UniqueName("mailtmpl");
    std::filesystem::create_directories(Folder() / "mail");
  }

  static void TearDownTestSuite() {
    // The key has to go first: its name comes from the queue and the command needs the pool, and
    // both are reset right after. The reply is dropped, so a failed delete does not fail the
    // suite.
    if (Raw() && Queue()) (void)Raw()->Do({"DEL", Queue()->Key()});
    Queue().reset();
    Raw().reset();
    std::error_code ec;
    // The overload with an error code does not throw on a filesystem error, so the base teardown
    // below still runs.
    std::filesystem::remove_all(Folder(), ec);
    TasksSuite::TearDownTestSuite();
  }

  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the dereferences below meet set pointers only.
    if (!Raw() || !Queue()) GTEST_SKIP() << testsupport::kNoRedisMessage;
    (void)Raw()->Do({"DEL", Queue()->Key()});
  }

  static std::unique_ptr<lib::redis2::Pool>& Raw() {
    static std::unique_ptr<lib::redis2::Pool> r;
    return r;
  }
  static std::shared_ptr<lib::redis2::mq::Queue>& Queue() {
    static std::shared_ptr<lib::redis2::mq::Queue> q;
    return q;
  }
  // A mail template folder of this suite.
  static std::filesystem::path& Folder() {
    static std::filesystem::path p;
    return p;
  }
  static void Template(const std::string& name, const std::string& source) {
    // The name may hold a subfolder, such as "mail/x.html", so its parent is created first. The
    // temporary stream closes at the end of its statement, so the text is on disk when this
    // returns; a second call with the same name replaces it.
    std::filesystem::create_directories((Folder() / name).parent_path());
    std::ofstream(Folder() / name) << source;
  }

  // The engine on the suite's pool; the templates from `templates` (the suite's folder when empty).
  static std::shared_ptr<const tasks2::Engine> Wired(
      std::map<std::string, std::string> general = {}, std::string templates = {},
      std::function<base::Result<std::vector<lib::procedure::Lot>>(std::uint64_t, std::uint64_t)> lots = {},
      std::function<void(tmpl::Set&)> mail_tags = {}) {
    // The initialiser runs on the first call only, and later engines share the one catalogue it
    // bound.
    static auto catalogue = [] {
      auto c = std::make_shared<components::event_lib::Conditions>();
      auto deps =
          std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = Pool()});
      EXPECT_TRUE(components::fsm_conditions::BindAll(*c, deps).has_value());
      return std::shared_ptr<const components::event_lib::Conditions>(c);
    }();
    auto groups = std::make_shared<const components::workgroup::Store>(
        components::workgroup::Store::Handles{.pool = Pool(), .firer = std::nullopt, .log = std::nullopt});
    // The client gets a function instead of the queue itself, so Queue() is looked up when that
    // function is called.
    auto mail = std::make_shared<const services::sendmail::Client>([] { return Queue(); });
    auto links = lib::files::Links::New("linksecretlinksecretlinksecret0123");
    EXPECT_TRUE(links.has_value());
    auto storage = std::make_shared<const services::storage::Server>(
        services::storage::Handles{.pool = Pool(), .firer = std::nullopt, .links = *links});
    tasks2::Engine::Handles h{.pool = Pool(), .work_groups = groups, .general = std::move(general)};
    // Users come straight from the database through Passport below, so no passport service has to
    // run.
    h.passport_users = [](std::uint64_t org, const std::vector<std::uint64_t>& ids) { return Passport(org, ids); };
    // The lambda holds the client by shared pointer, which keeps it alive after Wired returns.
    h.send_mail = [mail](const std::vector<std::string>& to, std::string_view subject, std::string body, bool html,
                         std::string_view type) { return mail->Send(to, subject, std::move(body), html, type); };
    h.object_files = [storage](std::string_view kind, std::uint64_t id, std::uint64_t rows, std::uint64_t page) {
      services::storage::request::GetObjectFiles p;
      p.ObjectName = std::string(kind);
      p.ObjectValue = id;
      p.Limiter.RowsLimit = rows;
      p.Limiter.Current = page;
      return storage->GetAllObjectFiles(p);
    };
    h.procedure_lots = std::move(lots);
    h.feed.emplace(Pool());
    h.conditions = catalogue;
    h.templates = templates.empty() ? Folder().string() : templates;
    h.mail_tags = std::move(mail_tags);
    // The store is built inside the capture and lives as long as the handler. Containers are asked
    // for with a default-constructed user, so no test's user plays a part here.
    h.get_container = [containers = components::procedure::documents::Store(Pool())](std::uint64_t id) {
      return containers.GetContainer(id, lib::auth::User{});
    };
    auto engine = tasks2::Engine::New(std::move(h));
    EXPECT_TRUE(engine.has_value());
    // A failed build is recorded as a test failure and gives a null pointer. An ASSERT cannot be
    // used here, since it needs a function returning void.
    return engine ? *engine : nullptr;
  }

  // The passport's answer: the live users of the organisation among the ids, as its
  // GetUsers reads them.
  static base::Result<std::vector<tasks2::PassportUser>> Passport(std::uint64_t org,
                                                                  const std::vector<std::uint64_t>& ids) {
    // Builds a Postgres array literal: the ids 7 and 12 become "{7,12}". No ids give "{}", which
    // matches no user.
    std::string list = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
    list += "}";
    auto rows = Pool().Exec(
        "SELECT user_id, organization_id, subdivision_id, user_email, user_firstname, user_lastname, user_middlename"
        " FROM passport.users WHERE organization_id = $1 AND user_id = ANY ($2::bigint[]) AND NOT is_deleted"
        " ORDER BY user_id",
        db::Args(org, list));
    // A database error is handed to the engine as kUnavailable, like a failed call to a service.
    if (!rows) return base::Fail(base::Code::kUnavailable, rows.error().Text());
    std::vector<tasks2::PassportUser> out;
    for (const auto& row : *rows)
      out.push_back({.UserID = std::stoull(row.Text("user_id")),
                     .OrganizationID = std::stoull(row.Text("organization_id")),
                     .SubdivisionID = std::stoull(row.Text("subdivision_id")),
                     .Email = row.Text("user_email"),
                     .UserFirstname = row.Text("user_firstname"),
                     .UserLastname = row.Text("user_lastname"),
                     .UserMiddlename = row.Text("user_middlename")});
    return out;
  }

  static void Organisation(std::uint64_t org) {
    // The head subdivision takes the organisation's id as its own, and Person relies on that when
    // it writes $1 into both columns. A repeated call changes nothing.
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
        " VALUES ($1, $1, 'Головная', $2::ltree) ON CONFLICT DO NOTHING",
        db::Args(org, std::to_string(org)));
  }

  static std::uint64_t Person(std::uint64_t org, const std::string& first, const std::string& last,
                              const std::string& email) {
    // The login takes a fresh sequence value, so two people with the same name do not clash.
    return Id(
        "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_middlename,"
        " user_lastname, user_email) VALUES ($1, $1, 'p' || nextval('passport.users_user_id_seq'), $2, 'И.', $3, $4)"
        " RETURNING user_id",
        db::Args(org, first, last, email));
  }

  static void Group(const std::string& kind, std::uint64_t id, const std::string& users) {
    // The group is stored under an object id, so the kind and id are resolved to one first.
    const auto object = Id("SELECT objects.get_object_id($1, $2, true, 0)", db::Args(kind, id));
    Sql("INSERT INTO workgroups.items (object_id, users) VALUES ($1, $2::jsonb)", db::Args(object, users));
  }

  // The user's subscription lists, or no row when `tasks` is empty.
  static void Subscribe(std::uint64_t user, const std::string& tasks) {
    Sql("SELECT personal_settings.modify_subscriptions($1, '{}', '{}', $2::jsonb)", db::Args(user, tasks));
  }

  // The queued messages, oldest first.
  static std::vector<nlohmann::json> Mail() {
    std::vector<nlohmann::json> out;
    // Reading does not remove anything, so a second call returns the same messages again.
    auto r = Raw()->Do({"LRANGE", Queue()->Key(), "0", "-1"});
    EXPECT_TRUE(r.has_value());
    if (!r) return out;
    // New messages stand at the head of the list, so it is walked from its tail.
    for (auto it = r->elements.rbegin(); it != r->elements.rend(); ++it) {
      auto envelope = nlohmann::json::parse(it->str);
      // The payload is JSON text held as a string inside the JSON envelope, hence the second
      // parse.
      out.push_back(nlohmann::json::parse(envelope.at("Payload").get<std::string>()));
    }
    return out;
  }

  static std::uint64_t StoredFile(const std::string& kind, std::uint64_t id, const std::string& name,
                                  std::uint64_t org) {
    // Only the database row is made, no file content. The path follows from the name: "a.pdf" gets
    // "/protected/a/a.pdf".
    return Id(
        "INSERT INTO files.files (file_id, version_id, bucket, object_name, object_value, file_name, file_path,"
        " changer_id, organization_id) VALUES (nextval('files.file_id_seq'), 1, 'hisgqdrliab', $1, $2, $3,"
        " '/protected/a/' || $3, 0, $4) RETURNING file_id",
        db::Args(kind, id, name, org));
  }
};

}  // namespace task_notices_fixture
