// Task mail notices read back from the mail queue: subscriptions, recipients, the template
// context with the object's files, and the template names that are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/backend/envelope.h"
#include "lib/crypto/url/url.h"
#include "services/procedure/client.h"
#include "support/backend_peer.h"
#include "tools/standins/backend/standin.h"
#include "support/matchers.h"
#include "task_notices_fixture.h"

namespace task_mail_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::IsErrorCode;
using testsupport::IsErrorMatching;
using testsupport::IsOk;
namespace tasks2 = components::personal_tasks::tasks2;

// People, stored files and the procedure of the back-end test all belong to this organisation; the
// lots are read for a user of it, so the ids have to agree.
constexpr std::uint64_t kOrg = 6430;

// A test builds a task and its people in memory, sends a notice through an engine from Wired and
// reads the queue back with Mail. Nothing is delivered, so a mail counts as sent once it is in the
// queue.
class TaskMail : public task_notices_fixture::NoticesSuite {
 protected:
  void SetUp() override {
    NoticesSuite::SetUp();
    // Prints the title through the template engine, so the tests can tell the escaped body from
    // the unescaped subject line.
    Template("mail/plain.html", "{{ user.UserFirstname }}: {{ task.MetaInfo.DefaultTitle }}");
    Template("mail/feed.html", "{{ author.UserLastname }} {{ msg }}");
    // Prints the context with fixed separators, so a test can match one part of it. The variable
    // documents has two shapes: for a procedure a map from title to a group with its own uploader
    // and files, for other objects a flat list. Each file name is followed by a space, so a group
    // with one file ends in "own.pdf ]" and an empty one in "|]".
    Template("mail/context.html",
             "uploader={{ uploader.entity }}:{{ uploader.entityId }};container={{ doc_container.Title }};"
             "{% if task.Object == \"procedure\" %}{% for title, g in documents %}[{{ title }}|{{ g.uploader.entity }}:"
             "{{ g.uploader.entityId }}|{% for f in g.documents %}{{ f.Name }} {% endfor %}]{% endfor %}"
             "{% else %}{% for f in documents %}{{ f.Name }} {% endfor %}{% endif %};"
             "general={% for k, v in general %}{{ k }}={{ v }},{% endfor %}");
    Organisation(kOrg);
  }

  // Builds the task in memory without storing it. The parent is always demand 1 at first; a test
  // that needs another parent changes it afterwards.
  static tasks2::Task2 Task(std::uint64_t tmpl, const std::vector<tasks2::PassportUser>& assignees,
                            const std::string& object = "demand", std::uint64_t object_id = 1) {
    tasks2::Task2 t;
    // Gives an id that can be told from the template's: template 5 makes task 905, the number
    // expected in the subjects.
    t.ID = 900 + tmpl;
    t.TmplID = tmpl;
    t.Object = object;
    t.ObjectID = object_id;
    t.ParentObject = "demand";
    t.ParentObjectID = 1;
    t.AssigneesMeta = assignees;
    // The angle brackets are there to show escaping: they must stay as they are in the subject and
    // become &lt; and &gt; in the body.
    t.MetaInfo.DefaultTitle = "Согласовать <договор>";
    using Field = std::string tasks2::TaskMeta::*;
    // Walks over pointers to members so that the five notices sent to one person share a template.
    // The element type is spelled out because the list holds only addresses of members.
    for (Field name :
         std::initializer_list<Field>{&tasks2::TaskMeta::MailTemplateAssigned,
                                      &tasks2::TaskMeta::MailTemplateUnassigned, &tasks2::TaskMeta::MailTemplateClosed,
                                      &tasks2::TaskMeta::MailTemplateCanceled, &tasks2::TaskMeta::MailTemplateReopen})
      t.MetaInfo.*name = "mail/plain.html";
    // The comment notice needs another template, since its context carries the author and the
    // message.
    t.MetaInfo.MailTemplateFeedAdded = "mail/feed.html";
    return t;
  }

  // Stores the person and returns a matching PassportUser, so the id in the task and the id behind
  // the subscriptions are the same.
  static tasks2::PassportUser Someone(const std::string& first, const std::string& email, const std::string& tasks) {
    tasks2::PassportUser u;
    u.UserID = Person(kOrg, first, "Тестов", email);
    u.OrganizationID = kOrg;
    u.UserFirstname = first;
    u.Email = email;
    // An empty string means that no subscriptions are saved at all. That is not the same as saved
    // subscriptions with an empty list: the first gives kNotFound, the second passes quietly
    // without a mail.
    if (!tasks.empty()) Subscribe(u.UserID, tasks);
    return u;
  }

  // Takes the first address of each mail, in the order in which Mail returns them.
  static std::vector<std::string> Recipients() {
    std::vector<std::string> out;
    for (const auto& m : Mail()) out.push_back(m.at("t").at(0).get<std::string>());
    return out;
  }
};

TEST_F(TaskMail, SingleNoticesGoToSubscribersOfTheTemplate) {
  auto engine = Wired();
  // Three situations in one record: a list with template 5, an empty list, and no key at all for
  // the assigned notice. Template ids are stored as strings.
  const auto u = Someone("Ольга", "olga@example.org", R"({"smtp_task_closed": ["5"], "smtp_task_reopened": []})");
  struct Case {
    std::string name;
    std::uint64_t tmpl;
    base::Result<> (tasks2::Engine::*notice)(const tasks2::Task2&, const tasks2::PassportUser&) const;
    std::size_t mails;
    bool error;
  };
  // A template that is not listed and an empty list both succeed without a mail. Only the missing
  // key is an error, so no mail alone does not tell the cases apart, and the result is checked as
  // well.
  const std::vector<Case> cases = {
      {"closed, template 5", 5, &tasks2::Engine::MailClosed, 1, false},
      {"closed, template 7", 7, &tasks2::Engine::MailClosed, 0, false},
      {"reopened, empty list", 5, &tasks2::Engine::MailReopen, 0, false},
      {"assigned, no key", 5, &tasks2::Engine::MailAssigned, 0, true},
  };
  // The queue is emptied before each case, so the number of mails belongs to that case alone.
  for (const auto& c : cases) {
    (void)Raw()->Do({"DEL", Queue()->Key()});
    // The raw pointer is needed because standard smart pointers do not overload the ->* operator.
    auto sent = (engine.get()->*c.notice)(Task(c.tmpl, {u}), u);
    EXPECT_EQ(sent.has_value(), !c.error) << c.name;
    EXPECT_EQ(Mail().size(), c.mails) << c.name;
  }
  (void)Raw()->Do({"DEL", Queue()->Key()});
  ASSERT_THAT(engine->MailClosed(Task(5, {u}), u), IsOk());
  const auto mail = Mail();
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].at("s"), "Задача закрыта: Согласовать <договор> (Задача №905)");
  EXPECT_EQ(mail[0].at("t"), nlohmann::json::array({"olga@example.org"}));
  EXPECT_EQ(mail[0].at("i"), true);
  EXPECT_EQ(mail[0].at("T"), "common");
  EXPECT_EQ(mail[0].at("b"), "Ольга: Согласовать &lt;договор&gt;");

  // Never saved subscriptions, and an empty address.
  const auto never = Someone("Пётр", "petr@example.org", "");
  EXPECT_THAT(engine->MailClosed(Task(5, {never}), never), IsErrorCode(base::Code::kNotFound));
  const auto silent = Someone("Нина", "", R"({"smtp_task_closed": ["5"]})");
  // Only the beginning is compared: the message goes on with more of the user's data after the id.
  EXPECT_THAT(engine->MailClosed(Task(5, {silent}), silent),
              IsErrorMatching(StartsWith("No email specified for user {" + std::to_string(silent.UserID) + " ")));
  // Still the one mail from before: neither of the two refused notices reached the queue.
  EXPECT_EQ(Mail().size(), 1u);
}

TEST_F(TaskMail, NewCommentGoesToTheSubscribedAssigneesButTheAuthor) {
  auto engine = Wired();
  const std::string feed = R"({"smtp_task_feed_added": ["5"]})";
  const auto author = Someone("Автор", "author@example.org", feed);
  // Subscribed to comments, but for template 6, so a task of template 5 passes this person by
  // without an error.
  const auto passed_over = Someone("Мимо", "skip@example.org", R"({"smtp_task_feed_added": ["6"]})");
  const auto reader = Someone("Читатель", "reader@example.org", feed);
  const auto no_row = Someone("Безстрочный", "norow@example.org", "");
  const auto last = Someone("Последний", "last@example.org", feed);
  // The last name is set on the acting user and differs from the stored one, "Тестов". The body
  // shows "Авторов", so the name comes from the user passed in and is not looked up again.
  lib::auth::User by = User(author.UserID, kOrg);
  by.UserLastname = "Авторов";

  // The author is subscribed like the reader, so the missing mail can only be due to having
  // written the comment.
  ASSERT_THAT(engine->MailFeedAdded(Task(5, {author, passed_over, reader}), by, "Смотри <сюда>"), IsOk());
  EXPECT_EQ(Recipients(), std::vector<std::string>{"reader@example.org"});
  EXPECT_EQ(Mail()[0].at("s"), "Новый комментарий в задаче Согласовать <договор> (Задача №905)");
  EXPECT_EQ(Mail()[0].at("b"), "Авторов Смотри &lt;сюда&gt;");

  // A user without a subscriptions row ends the notice: those after him get nothing.
  (void)Raw()->Do({"DEL", Queue()->Key()});
  // Mails are queued one by one and not taken back: the reader stands before the failing user and
  // keeps the mail although the call as a whole returns an error.
  EXPECT_THAT(engine->MailFeedAdded(Task(5, {reader, no_row, last}), by, "x"), IsErrorCode(base::Code::kNotFound));
  EXPECT_EQ(Recipients(), std::vector<std::string>{"reader@example.org"});

  // An assignee without an address is logged and the next one follows.
  (void)Raw()->Do({"DEL", Queue()->Key()});
  const auto silent = Someone("Немой", "", feed);
  // Unlike MailClosed, which returns an error for an empty address, this notice succeeds as a
  // whole, since one assignee must not cost the others their mail.
  ASSERT_THAT(engine->MailFeedAdded(Task(5, {silent, last}), by, "x"), IsOk());
  EXPECT_EQ(Recipients(), std::vector<std::string>{"last@example.org"});
}

// The shipped templates: whichever mail a recipient gets, and however the task's moment came to
// be (just computed with +03:00, or read back from the database in UTC), it shows his clock.
TEST_F(TaskMail, BothMailsShowTheDeadlineInTheRecipientsZone) {
  const char* source = std::getenv("TOLM_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "set TOLM_SOURCE_DIR to the source tree";
  // The third argument is left out, but the second points the engine at the templates in the
  // source tree instead of the fixture's own folder.
  auto engine = Wired({{"public_url", "https://tolm.example"}}, std::string(source) + "/web/templates");
  const std::string both = R"({"smtp_task_user_assigned": ["5"], "smtp_task_feed_added": ["5"]})";
  auto msk = Someone("Москва", "msk@example.org", both);
  // The expected texts put zone 15 at UTC+3, 17 at UTC+5 and 14 at UTC+2. They are set by hand
  // because Someone leaves the zone at its default.
  msk.TimezoneID = 15;
  auto ekb = Someone("Екатеринбург", "ekb@example.org", both);
  ekb.TimezoneID = 17;
  auto kgd = Someone("Калининград", "kgd@example.org", both);
  kgd.TimezoneID = 14;
  const auto author = Someone("Автор", "author@example.org", both);

  using namespace std::chrono;
  // 21:46 UTC on the last day of the year makes an error in the zone show in the date too: two
  // hours more is still 31.12.2026 23:46, three hours more is already 01.01.2027 00:46.
  const lib::sql::Micros due(sys_days(2026y / December / 31) + 21h + 46min);
  auto fresh = Task(5, {msk, ekb, kgd, author});
  fresh.MetaInfo.MailTemplateAssigned = "mail/tasks/assigned.html";
  fresh.MetaInfo.MailTemplateFeedAdded = "mail/tasks/feed_added.html";
  // The offset is in seconds, so this is +03:00. The copy below keeps the same moment with offset
  // 0, and both have to come out as the same text for a given recipient.
  fresh.DueDate = lib::sql::Date(due, 3 * 3600);
  auto stored = fresh;
  stored.DueDate = lib::sql::Date(due, 0);

  for (const auto& u : {msk, ekb, kgd}) ASSERT_THAT(engine->MailAssigned(fresh, u), IsOk());
  // The author is among the assignees but gets nothing for a comment of their own, so the address
  // is missing from the expected map and a mail to it would fail the test.
  ASSERT_THAT(engine->MailFeedAdded(stored, User(author.UserID, kOrg), "Срок уточнён"), IsOk());
  const std::map<std::string, std::string> want = {{"msk@example.org", "Срок: 01.01.2027 00:46"},
                                                   {"ekb@example.org", "Срок: 01.01.2027 02:46"},
                                                   {"kgd@example.org", "Срок: 31.12.2026 23:46"}};
  std::map<std::string, int> mails;
  for (const auto& m : Mail()) {
    const std::string to = m.at("t").at(0).get<std::string>();
    // Has to stop the test here, since want.at would throw for an unexpected address.
    ASSERT_TRUE(want.contains(to)) << to;
    ++mails[to];
    EXPECT_THAT(m.at("b").get<std::string>(), HasSubstr(want.at(to))) << m.at("s");
  }
  // Two each: one assigned notice from the fresh task and one comment notice from the stored one.
  // The loop above checks contents only and would not notice a missing mail.
  EXPECT_EQ(mails,
            (std::map<std::string, int>{{"msk@example.org", 2}, {"ekb@example.org", 2}, {"kgd@example.org", 2}}));
}

TEST_F(TaskMail, ContextCarriesTheFilesOfTheObject) {
  const std::uint64_t procedure = 643001, lot_a = 643011, lot_b = 643012, demand = 643021;
  StoredFile("procedure_lot", lot_a, "lot-a.pdf", kOrg);
  StoredFile("procedure_lot", lot_b, "lot-b.pdf", kOrg);
  StoredFile("demand", demand, "demand.pdf", kOrg);
  // Takes the place of the lot service and checks that it is asked for the right procedure. The
  // second argument, the user, is not looked at.
  auto lots = [&](std::uint64_t id, std::uint64_t) -> base::Result<std::vector<lib::procedure::Lot>> {
    EXPECT_EQ(id, procedure);
    lib::procedure::Lot a, b;
    a.ID = lot_a;
    // A lot number may be a JSON number or a string. The titles below expect "3" without quotes or
    // decimals and "4А" as written.
    a.Values["lot_number"].Value = 3;
    b.ID = lot_b;
    b.Values["lot_number"].Value = "4А";
    return std::vector<lib::procedure::Lot>{a, b};
  };
  auto engine = Wired({}, {}, lots);
  const auto u = Someone("Ксения", "ks@example.org", R"({"smtp_task_closed": ["8"]})");

  // A procedure without files of its own lists its lots'.
  auto task = Task(8, {u}, "procedure", procedure);
  task.MetaInfo.MailTemplateClosed = "mail/context.html";
  // The number in the procedure's group title comes from this snapshot, so it has to exist before
  // the notice is rendered.
  task.MetaInfo.ObjectMetaInfo.emplace();
  task.MetaInfo.ObjectMetaInfo->Entity_number = "П-1";
  ASSERT_THAT(engine->MailClosed(task, u), IsOk());
  // The queue is not emptied in this test, so the last entry is the mail just sent.
  std::string body = Mail().back().at("b").get<std::string>();
  EXPECT_THAT(body, HasSubstr("[Файлы лота №3|procedure_lot:643011|lot-a.pdf ]"));
  EXPECT_THAT(body, HasSubstr("[Файлы лота №4А|procedure_lot:643012|lot-b.pdf ]"));
  // The store answers an empty list for the procedure: its group stands empty.
  EXPECT_THAT(body, HasSubstr("[Файлы процедуры №П-1|procedure:643001|]"));
  // With files of its own, they come first under the procedure's number.
  StoredFile("procedure", procedure, "own.pdf", kOrg);
  ASSERT_THAT(engine->MailClosed(task, u), IsOk());
  EXPECT_THAT(Mail().back().at("b").get<std::string>(), HasSubstr("[Файлы процедуры №П-1|procedure:643001|own.pdf ]"));

  // Any other object: its files, itself as the uploader.
  task = Task(8, {u}, "demand", demand);
  task.MetaInfo.MailTemplateClosed = "mail/context.html";
  ASSERT_THAT(engine->MailClosed(task, u), IsOk());
  // Compares the beginning of the body, so the flat shape is fixed as well: uploader, no
  // container, then the file names without a group in brackets.
  EXPECT_THAT(Mail().back().at("b").get<std::string>(), StartsWith("uploader=demand:643021;container=;demand.pdf ;"));

  // A container: its record and files, its owner as the uploader.
  const std::uint64_t owner = 643031;
  // The file is written straight into the container's own row and not through StoredFile, so the
  // mail can show pack.pdf only if that record is read.
  const auto container =
      Id("INSERT INTO document_containers.documents (object_id, title, files)"
         " VALUES (objects.get_object_id('demand', $1, true, 0), 'Пакет',"
         " '[{\"i\": 1, \"fn\": \"pack.pdf\", \"fm\": \"\", \"fc\": \"\", \"m5\": \"\", \"fs\": 1,"
         " \"fp\": \"/protected/p\", \"ac\": \"\", \"c\": 0}]') RETURNING id",
         db::Args(owner));
  task = Task(8, {u}, "doc_container", container);
  // The parent object is already "demand" from Task, so setting the id is enough to give the
  // expected uploader demand:643031 in place of the container itself.
  task.ParentObjectID = owner;
  task.MetaInfo.MailTemplateClosed = "mail/context.html";
  ASSERT_THAT(engine->MailClosed(task, u), IsOk());
  EXPECT_THAT(Mail().back().at("b").get<std::string>(),
              StartsWith("uploader=demand:643031;container=Пакет;pack.pdf ;"));
}

// The lots come from the back end as the running system reads them: its own organisation's
// live lots only, numbered by their "lot_number" values.
TEST_F(TaskMail, LotFilesComeThroughTheBackEnd) {
  const std::uint64_t procedure = 643101, lot_a = 643111, lot_b = 643112, gone = 643113, type = 643150;
  // The ids are fixed, so rows left by an earlier run have to go first, the lots before the
  // procedure they point to.
  Sql("DELETE FROM procedure_1.lots WHERE procedure_id = $1", db::Args(procedure));
  Sql("DELETE FROM procedure_1.procedures WHERE id = $1", db::Args(procedure));
  // The procedure type is not deleted above, so on a later run the row may already exist and the
  // insert has to tolerate that.
  Sql("INSERT INTO configurator.procedure_templates (id, template_name, organization_id, meta_info)"
      " VALUES ($1, 'Тип', $2, '{}') ON CONFLICT DO NOTHING",
      db::Args(type, kOrg));
  Sql("INSERT INTO procedure_1.procedures (id, organization_id, template_id, number, meta_info)"
      " VALUES ($1, $2, $3, 'П-9', '{\"state\": \"state_initial\"}')",
      db::Args(procedure, kOrg, type));
  // The third lot differs from the first in its number and in being marked deleted. Together with
  // its stored file this makes sure that the mark, and not a lack of files, keeps it out of the
  // mail.
  Sql("INSERT INTO procedure_1.lots (id, procedure_id, meta_info, deleted) VALUES"
      " ($2, $1, '{\"state\": \"state_lot_initial\", \"lot_number\": {\"v\": 5, \"l\": \"\"}}', false),"
      " ($3, $1, '{\"state\": \"state_lot_initial\", \"lot_number\": {\"v\": \"6Б\", \"l\": \"\"}}', false),"
      " ($4, $1, '{\"state\": \"state_lot_initial\", \"lot_number\": {\"v\": 7, \"l\": \"\"}}', true)",
      db::Args(procedure, lot_a, lot_b, gone));
  StoredFile("procedure_lot", lot_a, "five.pdf", kOrg);
  StoredFile("procedure_lot", lot_b, "six.pdf", kOrg);
  StoredFile("procedure_lot", gone, "gone.pdf", kOrg);

  // One scrambler serves both the answering side and the client below. With different keys, ids
  // written by one could not be read by the other.
  auto ids = lib::crypto::url::Scrambler::New("task-mail-backend-key");
  ASSERT_TRUE(ids.has_value());
  testsupport::BackendPeer peer;
  auto standin = std::make_shared<standins::backend::Standin>(standins::backend::Handles{.pool = Pool(), .ids = *ids});
  // The handler holds its own shared pointer, so the object answering the requests lives as long
  // as the peer keeps the handler.
  peer.Answer([standin](http::Response& w, const http::Request& r) { standin->Serve(w, r); });
  // The client sits on a back end, which sits on a transport aimed at the peer, so a request for
  // the lots is encoded, sent and decoded again instead of being a direct call.
  auto procedures =
      std::make_shared<const services::procedure::Client>(std::make_shared<const services::procedure::Backend>(
          std::make_shared<const lib::backend::Transport>(peer.Locator(), lib::backend::Family::kProcedure, ""), *ids));
  // Only this small function connects the engine with the client. The lambda captures the shared
  // pointer by value and so keeps the client alive for the engine.
  auto engine =
      Wired({}, {}, [procedures](std::uint64_t id, std::uint64_t user) { return procedures->GetLotList(id, user); });

  const auto u = Someone("Лев", "lev@example.org", R"({"smtp_task_closed": ["8"]})");
  auto task = Task(8, {u}, "procedure", procedure);
  task.MetaInfo.MailTemplateClosed = "mail/context.html";
  task.MetaInfo.ObjectMetaInfo.emplace();
  task.MetaInfo.ObjectMetaInfo->Entity_number = "П-9";
  ASSERT_THAT(engine->MailClosed(task, u), IsOk());
  const std::string body = Mail().back().at("b").get<std::string>();
  EXPECT_THAT(body, HasSubstr("[Файлы лота №5|procedure_lot:643111|five.pdf ]"));
  EXPECT_THAT(body, HasSubstr("[Файлы лота №6Б|procedure_lot:643112|six.pdf ]"));
  // The file does exist in the store, so its absence shows that the deleted lot was never listed.
  EXPECT_THAT(body, Not(HasSubstr("gone.pdf")));
}

TEST_F(TaskMail, GeneralCarriesNoSecret) {
  // One setting is meant for the templates and six are not. The six values share the prefix
  // SECRET, so a single search of the body covers them.
  auto engine = Wired({{"public-url", "https://tolm.example.org"},
                       {"url-id-key", "SECRET-1"},
                       {"app-key", "SECRET-2"},
                       {"cookie-hash-key", "SECRET-3"},
                       {"elements-salt", "SECRET-4"},
                       {"link-secret", "SECRET-5"},
                       {"smtp-password", "SECRET-6"}});
  const auto u = Someone("Ирина", "ira@example.org", R"({"smtp_task_closed": ["8"]})");
  auto task = Task(8, {u}, "demand", 643041);
  task.MetaInfo.MailTemplateClosed = "mail/context.html";
  ASSERT_THAT(engine->MailClosed(task, u), IsOk());
  const std::string body = Mail().back().at("b").get<std::string>();
  EXPECT_THAT(body, HasSubstr("public-url=https://tolm.example.org,"));
  // The setting is given with a hyphen only, yet the template sees it under both spellings.
  EXPECT_THAT(body, HasSubstr("public_url=https://tolm.example.org,"));
  // This check has force because mail/context.html prints each pair in general, so a value that
  // got into the context would appear in the body.
  EXPECT_THAT(body, Not(HasSubstr("SECRET")));
}

TEST_F(TaskMail, TemplateNamesOutsideTheFolderAreRefused) {
  auto engine = Wired();
  // The person is subscribed to template 8 and has an address, so a failure below is down to the
  // template name and not to the recipient.
  const auto u = Someone("Олег", "oleg@example.org", R"({"smtp_task_closed": ["8"]})");
  // A file beside the folder and a link from inside it to that file.
  const auto outside = Folder().parent_path() / (Folder().filename().string() + "-outside.html");
  // The temporary stream is closed at the end of this statement, so the text is on disk before a
  // template name can lead to it.
  std::ofstream(outside) << "outside";
  std::error_code ec;
  std::filesystem::create_symlink(outside, Folder() / "mail" / "link.html", ec);
  // Without the link the name mail/link.html would fail merely as a missing file, and the case
  // would prove nothing about links.
  ASSERT_FALSE(ec) << ec.message();
  // Absolute, climbing, climbing from a subfolder, through a link, empty and missing: each takes
  // its own way to a refusal, and the notice must return an error for it instead of sending a mail
  // with an empty body.
  for (const std::string& name :
       std::vector<std::string>{"/etc/passwd", "../" + outside.filename().string(), "mail/../../x.html",
                                "mail/link.html", "", "mail/none.html"}) {
    auto task = Task(8, {u});
    task.MetaInfo.MailTemplateClosed = name;
    EXPECT_FALSE(engine->MailClosed(task, u).has_value()) << name;
  }
  EXPECT_THAT(Mail(), IsEmpty());
  // This file lies beside the folder and not in it, so the test removes it itself. The error code
  // keeps a failed removal from throwing.
  std::filesystem::remove(outside, ec);
}

}  // namespace
}  // namespace task_mail_test
