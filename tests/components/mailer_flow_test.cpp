// The mail stand-in: the messages it writes, its settings, and mail of the system going from
// the queue through it to a loopback SMTP server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/crypto/url/url.h"
#include "lib/mail_links/tag.h"
#include "lib/mail_links/token.h"
#include "platform/tmpl/template.h"
#include "services/password/server.h"
#include "support/matchers.h"
#include "support/smtp_sink.h"
#include "task_notices_fixture.h"
#include "tools/standins/mailer/mailer.h"

namespace mailer_flow_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace mailer = standins::mailer;
namespace tasks2 = components::personal_tasks::tasks2;

constexpr std::uint64_t kOrg = 6440;

// HTML with a one-letter body is the default here; tests that care about the content pass their
// own.
services::sendmail::Message Message(std::vector<std::string> to, std::string subject, std::string body = "b") {
  return {
      .To = std::move(to), .Subject = std::move(subject), .Body = std::move(body), .IsHTML = true, .Type = "common"};
}

// Sets no user, password or starttls, so those keep the defaults of Smtp. The port is a parameter
// because a sink reports its own through port().
mailer::Smtp Server(int port) {
  mailer::Smtp s;
  s.host = "127.0.0.1";
  s.port = port;
  s.from = "tolm@example.org";
  s.timeout_ms = 10'000;
  return s;
}

TEST(MailerCompose, SubjectsAndAddresses) {
  EXPECT_EQ(mailer::EncodeHeader("Plain subject"), "Plain subject");
  std::string long_subject;
  // The letter takes two bytes in UTF-8, so the subject is 400 bytes long and cannot fit in one
  // encoded word of 75 characters. This forces EncodeHeader to fold.
  for (int i = 0; i < 200; ++i) long_subject += "ы";
  for (const std::string& subject :
       std::vector<std::string>{"На вас задача: Проверить (Задача №12)", "two\r\nBcc: x@example.org", long_subject}) {
    const std::string encoded = mailer::EncodeHeader(subject);
    // Decoding must give back the exact subject, including the line break inside the second one,
    // which may travel in encoded form but not raw.
    EXPECT_EQ(testsupport::SmtpSink::DecodeWords(encoded), subject);
    // No raw line break but the folds, and no word longer than 75 characters.
    std::size_t start = 0;
    // Walks the words between folds. A fold is the three characters CR, LF and space, so the next
    // word starts at end + 3; the last word has no fold after it and ends the loop.
    while (start <= encoded.size()) {
      auto end = encoded.find("\r\n ", start);
      const std::string word = encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
      EXPECT_LE(word.size(), 75u);
      EXPECT_EQ(word.find_first_of("\r\n"), std::string::npos);
      if (end == std::string::npos) break;
      start = end + 3;
    }
  }
  // Covers an empty address, a missing at sign, an empty part on either side of it, a line break
  // that would start another header, angle brackets and a space.
  for (const std::string& bad : std::vector<std::string>{"", "no-at-sign", "@example.org", "x@",
                                                         "a@b.org\r\nBcc: c@d.org", "<a@b.org>", "a b@c.org"})
    EXPECT_THAT(mailer::Compose(Server(25), Message({bad}, "s")), IsErrorCode(base::Code::kInvalid)) << bad;
  // A message with no recipients is refused with the same code as one with a bad address.
  EXPECT_THAT(mailer::Compose(Server(25), Message({}, "s")), IsErrorCode(base::Code::kInvalid));
  auto text = mailer::Compose(Server(25), Message({"a@example.org", "b@example.org"}, "s", "<p>тело</p>"));
  ASSERT_THAT(text, IsOk());
  EXPECT_THAT(*text, HasSubstr("To: a@example.org, b@example.org\r\n"));
  EXPECT_THAT(*text, HasSubstr("Content-Type: text/html; charset=UTF-8\r\n"));
}

TEST(MailerSettings, SmtpSection) {
  struct Case {
    std::string name;
    std::string yaml;
    bool ok;
    std::string host;
  };
  // A missing smtp section is valid and gives an empty host, while a section that is present but
  // wrong is an error. Port 70000 is above 65535, the highest TCP port. The host column matters
  // for the cases that parse.
  const std::vector<Case> cases = {
      {"no section", "general: {}\n", true, ""},
      {"full",
       "smtp: {host: mail.example.org, port: 587, from: tolm@example.org, user: u, password: p, starttls: true}\n",
       true, "mail.example.org"},
      {"bad port", "smtp: {host: h, port: 70000, from: a@b.org}\n", false, ""},
      {"bad sender", "smtp: {host: h, from: nobody}\n", false, ""},
      {"host with a path", "smtp: {host: \"h/x\", from: a@b.org}\n", false, ""},
      {"not yaml", "smtp: [\n", false, ""},
  };
  for (const auto& c : cases) {
    auto s = mailer::SmtpFromYaml(c.yaml);
    ASSERT_EQ(s.has_value(), c.ok) << c.name;
    if (s) {
      EXPECT_EQ(s->host, c.host) << c.name;
    }
  }
  // Takes the "full" case by its index, so that case must stay second in the list.
  auto full = mailer::SmtpFromYaml(cases[1].yaml);
  ASSERT_THAT(full, IsOk());
  EXPECT_EQ(full->port, 587);
  EXPECT_TRUE(full->starttls);
  EXPECT_EQ(full->user, "u");
}

TEST(MailerDeliver, ThreeTriesThenTheLastFailure) {
  {
    // The sink turns away the first two attempts, so the message arrives on the third, the last
    // one Deliver makes.
    testsupport::SmtpSink sink(2);
    ASSERT_GT(sink.port(), 0);
    ASSERT_THAT(mailer::Deliver(Server(sink.port()), Message({"a@example.org"}, "Тема")), IsOk());
    EXPECT_EQ(sink.refused(), 2);
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_EQ(sink.Messages()[0].subject, "Тема");
  }
  // Three refusals use up the tries. This sink would accept a fourth attempt, so the empty message
  // list shows that none was made.
  testsupport::SmtpSink refusing(3);
  EXPECT_THAT(mailer::Deliver(Server(refusing.port()), Message({"a@example.org"}, "x")),
              IsErrorCode(base::Code::kUnavailable));
  EXPECT_EQ(refusing.refused(), 3);
  EXPECT_TRUE(refusing.Messages().empty());
}

class MailerFlow : public task_notices_fixture::NoticesSuite {
 protected:
  // Everything the queue holds, through the stand-in, to a fresh sink.
  static std::vector<testsupport::SmtpMessage> Through(mailer::Run* run = nullptr) {
    testsupport::SmtpSink sink;
    // The pool belongs to the fixture, so the shared pointer gets a deleter that does nothing; the
    // default one would delete a pool that is still in use. The key is that of the fixture's
    // queue, so Drain reads what the services under test have put there.
    mailer::Queue queue(std::shared_ptr<lib::redis2::Pool>(Raw().get(), [](lib::redis2::Pool*) {}), Queue()->Key());
    const auto done = mailer::Drain(queue, Server(sink.port()), std::chrono::seconds(1));
    // The counts go out through the pointer because the return value is taken by the messages.
    // Callers that don't need them pass nothing.
    if (run != nullptr) *run = done;
    return sink.Messages();
  }
};

TEST_F(MailerFlow, ReassignmentEndsAsOneMessage) {
  const char* source = std::getenv("TOLM_SOURCE_DIR");
  // Must come before the string is built from it below: constructing std::string from a null
  // pointer is undefined.
  ASSERT_NE(source, nullptr);
  Organisation(kOrg);
  const auto u = Person(kOrg, "Мария", "Смирнова", "maria@example.org");
  // The number in the subscription is the task type, the same 11 as in the inserted row and in
  // TmplID.
  Subscribe(u, R"({"smtp_task_user_assigned": ["11"]})");
  auto engine = Wired({{"public-url", "https://tolm.example.org"}}, std::string(source) + "/web/templates");
  tasks2::Task2 task;
  // The row is inserted first because its ID appears in both the subject and the link checked
  // below.
  task.ID = Insert({.org = kOrg, .task_type = 11});
  task.TmplID = 11;
  task.Object = task.ParentObject = "demand";
  task.ObjectID = task.ParentObjectID = 644001;
  task.MetaInfo.OrganizationID = kOrg;
  task.MetaInfo.DefaultTitle = "Проверить спецификацию";
  task.MetaInfo.MailTemplateAssigned = "mail/tasks/assigned.html";
  ASSERT_THAT(engine->Assign(task, {u}, tasks2::AutomaticUser()), IsOk());

  mailer::Run run;
  const auto messages = Through(&run);
  EXPECT_EQ(run.delivered, 1u);
  ASSERT_EQ(messages.size(), 1u);
  const auto& m = messages[0];
  // The subject is the default title with the task's number added, compared after the sink has
  // decoded it.
  EXPECT_EQ(m.subject, "На вас задача: Проверить спецификацию (Задача №" + std::to_string(task.ID) + ")");
  EXPECT_EQ(m.to, std::vector<std::string>{"maria@example.org"});
  EXPECT_EQ(m.from, "tolm@example.org");
  EXPECT_THAT(m.headers.at("content-type"), HasSubstr("text/html"));
  EXPECT_THAT(m.body, HasSubstr("Мария"));
  EXPECT_THAT(m.body, HasSubstr("https://tolm.example.org/tasks/task/" + std::to_string(task.ID) + "/"));
  // The queue is empty afterwards.
  EXPECT_TRUE(Through().empty());
}

// The assigned notice of an approval task: the recipient's two decision links, each signed for
// the recipient, the stage and its decision, reach the mail server.
TEST_F(MailerFlow, AnApprovalTaskMailCarriesTheRecipientsDecisionLinks) {
  const char* source = std::getenv("TOLM_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  Organisation(kOrg);
  const auto u = Person(kOrg, "Борис", "Петров", "boris@example.org");
  Subscribe(u, R"({"smtp_task_user_assigned": ["12"]})");
  // New can fail, or succeed without a signer, so the result is checked twice and then
  // dereferenced twice.
  auto made = lib::mail_links::Signer::New(std::string(32, 'q'));
  ASSERT_THAT(made, IsOk());
  ASSERT_TRUE(made->has_value());
  // The template tag and the checks at the end share this signer, so the tokens in the mail can be
  // verified with the same key.
  auto signer = std::make_shared<const lib::mail_links::Signer>(**made);
  const auto ids = lib::crypto::url::Scrambler::New("mailer-flow-key").value();
  // The callback adds the link tag to the template set the engine uses. It captures signer and ids
  // by value, so it does not depend on this function's locals.
  auto engine = Wired({{"public-url", "https://tolm.example.org"}}, std::string(source) + "/web/templates", {},
                      [signer, ids](tmpl::Set& set) {
                        lib::mail_links::RegisterTag(
                            set, {.signer = signer, .public_url = "https://tolm.example.org", .ids = ids});
                      });
  tasks2::Task2 task;
  task.ID = Insert({.org = kOrg, .task_type = 12});
  task.TmplID = 12;
  task.Object = task.ParentObject = "contract";
  task.ObjectID = task.ParentObjectID = 644002;
  task.MetaInfo.OrganizationID = kOrg;
  task.MetaInfo.DefaultTitle = "Согласовать договор";
  task.MetaInfo.ApprovalID = 77;
  // The Guid becomes part of the link's address and must match the one in the loop below; the Name
  // is what the reader sees in the body.
  task.MetaInfo.ApprovalStep.Guid = "stage-law";
  task.MetaInfo.ApprovalStep.Name = "Юристы";
  task.MetaInfo.MailTemplateAssigned = "mail/tasks/approval_assigned.html";
  ASSERT_THAT(engine->Assign(task, {u}, tasks2::AutomaticUser()), IsOk());

  const auto messages = Through();
  ASSERT_EQ(messages.size(), 1u);
  const std::string& body = messages[0].body;
  EXPECT_THAT(body, HasSubstr("Юристы"));
  for (const std::string decision : {"approve", "decline"}) {
    SCOPED_TRACE(decision);
    // Rebuilds the address the tag should have produced, with the object's ID scrambled by the
    // same ids. The decision is part of it, so the two passes look for two different links.
    const lib::mail_links::Address at{
        .Object = "contract", .ObjectID = ids.EncryptURLUint(644002), .Guid = "stage-law", .Decision = decision};
    const std::string prefix = "https://tolm.example.org" + at.Path() + "?t=";
    const auto start = body.find(prefix);
    ASSERT_NE(start, std::string::npos) << body;
    // The token runs from the end of the prefix to the quote that closes the attribute.
    const auto end = body.find('"', start);
    ASSERT_NE(end, std::string::npos);
    // Verify gets the address as well as the token, so the token is checked against this object,
    // stage and decision.
    auto claims = signer->Verify(body.substr(start + prefix.size(), end - start - prefix.size()), at);
    ASSERT_THAT(claims, IsOk());
    EXPECT_EQ(claims->UserID, u);
    EXPECT_EQ(claims->ApprovalID, 77u);
  }
}

TEST_F(MailerFlow, PasswordResetEndsAsOneMessage) {
  Organisation(kOrg);
  const auto user = Person(kOrg, "Лев", "Орлов", "lev@example.org");
  const auto admin = Person(kOrg, "Админ", "Главный", "admin@example.org");
  // The server takes a function that returns the queue, here the fixture's, which is the one
  // Through empties.
  services::password::Server passwords(Pool(), {[] { return Queue(); }, "https://tolm.example.org"});
  auto reset =
      passwords.ResetPassword({.OrganizationID = kOrg, .SubdivisionID = kOrg, .UserID = user, .ChangerID = admin});
  ASSERT_THAT(reset, IsOk());
  const auto messages = Through();
  ASSERT_EQ(messages.size(), 1u);
  // The mail goes to the user whose password is reset, not to the admin named as ChangerID.
  EXPECT_EQ(messages[0].to, std::vector<std::string>{"lev@example.org"});
  EXPECT_THAT(messages[0].body, HasSubstr("https://tolm.example.org"));
  // An encoded word starts with "=?", so finding none shows that the subject was decoded
  // completely.
  EXPECT_THAT(messages[0].subject, Not(HasSubstr("=?")));
  EXPECT_FALSE(messages[0].subject.empty());
}

TEST_F(MailerFlow, UnreadableEnvelopesAreDroppedAndTheRestDelivered) {
  // Pushed straight into the list, since the client would write a well-formed envelope.
  ASSERT_TRUE(Raw()->Do({"LPUSH", Queue()->Key(), "not json"}).has_value());
  // The client accepts this address without complaint; it is refused later, when the queue is
  // drained.
  ASSERT_THAT(services::sendmail::Client([] { return Queue(); }).Send({"bad address"}, "s", "b", true, "common"),
              IsOk());
  ASSERT_THAT(
      services::sendmail::Client([] { return Queue(); }).Send({"ok@example.org"}, "Последнее", "b", false, "common"),
      IsOk());
  mailer::Run run;
  const auto messages = Through(&run);
  // The two dropped are the text that is not JSON and the message with the bad address. Neither
  // stops the run, so the third message still arrives.
  EXPECT_EQ(run.dropped, 2u);
  EXPECT_EQ(run.delivered, 1u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].subject, "Последнее");
  // The last message was sent with the HTML flag false, which gives it the plain text type.
  EXPECT_THAT(messages[0].headers.at("content-type"), HasSubstr("text/plain"));
}

}  // namespace
}  // namespace mailer_flow_test
