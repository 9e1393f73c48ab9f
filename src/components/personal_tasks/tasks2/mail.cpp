// The task mail notices: one message per subscribed recipient, rendered from the mail
// template the task's settings name, with the files of the task's object, on "sendmail".
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/hdates/hdates.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/db/db.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/tmpl/template.h"

namespace components::personal_tasks::tasks2 {

namespace {

// Shared by the recipient, passed as "user", and by each entry of the task's "AssigneesMeta", so a
// template reads both through the same key names. Renaming a key here changes both places.
tmpl::Value UserValue(const PassportUser& u) {
  return tmpl::Map{{"UserID", u.UserID},
                   {"OrganizationID", u.OrganizationID},
                   {"SubdivisionID", u.SubdivisionID},
                   {"Login", u.Login},
                   {"Email", u.Email},
                   {"UserFirstname", u.UserFirstname},
                   {"UserLastname", u.UserLastname},
                   {"UserMiddlename", u.UserMiddlename},
                   {"UserJobTitle", u.UserJobTitle},
                   {"UserPhone", u.UserPhone},
                   {"IsAdmin", u.IsAdmin},
                   {"TimezoneID", static_cast<std::uint64_t>(u.TimezoneID)},
                   {"ChangerID", u.ChangerID}};
}

// The author of a comment: who he is, not his rights or session.
tmpl::Value AuthorValue(const lib::auth::User& u) {
  return tmpl::Map{{"UserID", u.UserID},
                   {"Login", u.Login},
                   {"Email", u.Email},
                   {"UserFirstname", u.UserFirstname},
                   {"UserLastname", u.UserLastname},
                   {"UserMiddlename", u.UserMiddlename},
                   {"OrganizationID", u.OrganizationID},
                   {"SubdivisionID", u.SubdivisionID}};
}

// The task as its recipient reads it: times in his zone.
tmpl::Value TaskValue(const Task2& t, const lib::hdates::Zone& zone) {
  const TaskMeta& m = t.MetaInfo;
  tmpl::List assignees;
  for (const auto& u : t.AssigneesMeta) assignees.push_back(UserValue(u));
  tmpl::Map meta{
      {"Title", m.Title},
      {"DefaultTitle", m.DefaultTitle},
      {"DefaultDescription", m.DefaultDescription},
      {"DaysToComplete", m.DaysToComplete},
      {"ObjectLink", m.ObjectLink},
      {"ApprovalLink", m.ApprovalLink},
      {"ApprovalID", m.ApprovalID},
      {"ApprovalStep",
       tmpl::Map{{"Guid", m.ApprovalStep.Guid}, {"Name", m.ApprovalStep.Name}, {"Deadline", m.ApprovalStep.Deadline}}},
      {"TaskObject", m.TaskObject}};
  // The record goes out as JSON text and back in, so a template reaches its fields by their JSON
  // names. A task without the record gets no "ObjectMetaInfo" key, rather than an empty one.
  if (m.ObjectMetaInfo) meta.emplace("ObjectMetaInfo", nlohmann::json::parse(record::MarshalString(*m.ObjectMetaInfo)));
  // The author, the rights and their matrix, and the update time, which the task also carries, are
  // not handed over; a template that needs one of them needs a new key here.
  return tmpl::Map{{"ID", t.ID},
                   {"UserID", t.UserID},
                   {"Assignees", t.Assignees},
                   {"AssigneesMeta", std::move(assignees)},
                   {"DateCreated", lib::hdates::Format(t.DateCreated, zone)},
                   {"DueDate", lib::hdates::Format(t.DueDate, zone)},
                   {"Object", t.Object},
                   {"ObjectID", t.ObjectID},
                   {"ParentObject", t.ParentObject},
                   {"ParentObjectID", t.ParentObjectID},
                   {"TmplID", t.TmplID},
                   {"State", t.State},
                   {"MetaInfo", std::move(meta)}};
}

tmpl::Value FilesValue(const lib::files::Files& files) {
  tmpl::List out;
  for (const auto& f : files) {
    const lib::files::MetaMap users = f.UserMeta();
    // UsersMeta is parsed with exceptions turned off, so malformed text on one file does not throw
    // out of the whole notice. A file without that text gets a JSON null.
    out.push_back(tmpl::Map{
        {"ID", f.ID},
        {"ObjectName", f.ObjectName},
        {"ObjectValue", f.ObjectValue},
        {"Name", f.Name},
        {"ContentType", f.ContentType},
        {"Size", f.Size},
        {"Path", f.Path},
        {"IsProtected", f.IsProtected},
        {"Created", f.Created},
        {"UsersMeta", users.object ? nlohmann::json::parse(*users.object, nullptr, false) : nlohmann::json()}});
  }
  return out;
}

// Says which object the files belong to, under the keys "entity" and "entityId". The name is
// copied into a string, because the view may not outlive the call while the value stays in the
// context.
tmpl::Value Uploader(std::string_view entity, std::uint64_t id) {
  return tmpl::Map{{"entity", std::string(entity)}, {"entityId", id}};
}

tmpl::Value ContainerValue(const components::procedure::documents::DocContainer& c) {
  return tmpl::Map{{"ID", c.ID},
                   {"TypeID", c.TypeID},
                   {"Title", c.Title},
                   {"Entity", c.Entity},
                   {"EntityID", c.EntityID},
                   {"State", c.State},
                   {"ApprovalState", c.ApprovalState},
                   {"DocumentNumber", c.DocumentNumber},
                   {"LinkedFiles", FilesValue(c.LinkedFiles)}};
}

// A form value as "%v" prints it: a whole number without a fraction, a text as it is.
std::string LotNumber(const lib::procedure::Lot& lot) {
  // The order of the tests matters: nlohmann's is_number_integer is also true for unsigned values,
  // and reading one above the int64 maximum as signed would turn it negative, so unsigned is
  // tested first. A null gives "<nil>", and what is left, such as a boolean or an array, gives its
  // JSON text.
  const nlohmann::json& v = lot.Values.ValueOf("lot_number");
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) return fmt::format("{}", v.get<double>());
  if (v.is_null()) return "<nil>";
  return v.dump();
}

// "%v" of the passport record: its values in field order, blank-separated, within braces.
std::string UserText(const PassportUser& u) {
  // The doubled braces print as single ones around thirteen positional fields. A field added to
  // the arguments needs its own placeholder at the same position. An empty text shows as two
  // blanks in a row.
  return fmt::format("{{{} {} {} {} {} {} {} {} {} {} {} {} {}}}", u.UserID, u.OrganizationID, u.SubdivisionID, u.Login,
                     u.Email, u.UserFirstname, u.UserLastname, u.UserMiddlename, u.UserJobTitle, u.UserPhone, u.IsAdmin,
                     static_cast<unsigned>(u.TimezoneID), u.ChangerID);
}

// Matches anywhere in the key, not as a whole word: "smtp-password" and "tokens" are held back,
// and so is a harmless "keyboard". A setting that has to reach the templates must avoid these five
// fragments.
bool Secret(std::string_view key) {
  for (std::string_view part : {"key", "salt", "secret", "token", "password"})
    if (key.find(part) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// Drops the keys Secret matches and offers every other one under an underscore name as well:
// "mail-host" stays and is also found as "mail_host".
std::map<std::string, std::string> MailGeneral(const std::map<std::string, std::string>& general) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : general) {
    if (Secret(key)) continue;
    // Assignment here and emplace for the alias make a real key win over an alias in either order.
    // With "a-b"=1 and "a_b"=2 the alias first puts 1 under "a_b", then the real key overwrites it
    // with 2.
    out[key] = value;
    std::string alias = key;
    std::replace(alias.begin(), alias.end(), '-', '_');
    out.emplace(alias, value);
  }
  return out;
}

// The later initializers read h_, not the moved-from h, so h_ has to be declared ahead of
// mail_set_ and mail_general_ in the class: members are initialized in declaration order.
Engine::Engine(Handles h, std::size_t list_limit)
    : h_(std::move(h)),
      list_limit_(list_limit),
      mail_set_([this]() -> std::shared_ptr<const tmpl::Set> {
        // Without a template folder the set stays null, and MailTemplate answers each request with
        // kUnavailable instead of the constructor failing.
        if (h_.templates.empty()) return nullptr;
        auto set = std::make_shared<tmpl::Set>(std::make_shared<const tmpl::FileLoader>(h_.templates));
        // Tags are registered while the set is still mutable and before any template is parsed;
        // afterwards it is held as const.
        if (h_.mail_tags) h_.mail_tags(*set);
        return set;
      }()),
      mail_general_(MailGeneral(h_.general)) {}

// Returns one result per recipient, in the order given, so callers pair the two by index. True and
// false are answers; a missing settings row, a missing list under the key and a failed query are
// errors.
std::vector<base::Result<bool>> Engine::Subscribed(const Task2& task, std::span<const PassportUser> recipients,
                                                   std::string_view key) const {
  // Made text because the jsonb "?" operator in the query matches only strings: template 7 is
  // found in ["7","9"] but would not be in [7,9].
  const std::string tmpl_id = std::to_string(task.TmplID);
  std::vector<base::Result<bool>> out;
  out.reserve(recipients.size());
  auto fail = [&](const PassportUser& recipient, const base::Error& e) {
    logger::Print(fmt::format("Failed to get subscription {} {} {} {}", key, tmpl_id, recipient.UserID, e.Text()));
    out.emplace_back(std::unexpected(e));
  };
  if (recipients.empty()) return out;
  std::vector<std::uint64_t> ids;
  ids.reserve(recipients.size());
  for (const auto& r : recipients) ids.push_back(r.UserID);
  // One read for every recipient: a notice goes to all assignees of a task at once.
  auto rows = h_.pool.Exec(
      "SELECT user_id, (smtp_tasks -> $2) ? $3 AS subscribed FROM personal_settings.subscriptions"
      " WHERE user_id = ANY($1::bigint[])",
      db::Args(lib::sql::Ids(ids), key, tmpl_id));
  // A failed query is reported once for each recipient, which keeps the result as long as the
  // input.
  if (!rows) {
    const base::Error e = lib::sql::Error(rows.error());
    for (const auto& r : recipients) fail(r, e);
    return out;
  }
  // Keeps three cases apart. No entry means the user has no settings row; an empty optional means
  // the row has nothing under the key, so SQL gave NULL; a value says whether the template is
  // listed.
  std::map<std::uint64_t, std::optional<bool>> found;
  for (const db::Row& row : *rows) {
    std::uint64_t id = 0;
    const auto text = row["user_id"].value_or("");
    std::from_chars(text.data(), text.data() + text.size(), id);
    const auto value = row["subscribed"];
    found[id] = value ? std::optional<bool>(*value == "t") : std::nullopt;
  }
  // Walks the recipients, not the rows, since the query promises no row order and returns nothing
  // for unknown users. A recipient given twice gets the same answer twice.
  for (const auto& r : recipients) {
    const auto it = found.find(r.UserID);
    if (it == found.end())
      fail(r, base::Error(base::Code::kNotFound, std::string(base::kNotFound)));
    else if (!it->second)
      fail(r, base::Error(base::Code::kNotFound, fmt::format("no subscription list under {}", key)));
    else
      out.emplace_back(*it->second);
  }
  return out;
}

// The result shares ownership of the parsed template, so a caller must hold it for as long as it
// uses the reference taken from it.
base::Result<std::shared_ptr<const tmpl::Template>> Engine::MailTemplate(std::string_view name) const {
  auto fail = [](const base::Error& e) -> base::Result<std::shared_ptr<const tmpl::Template>> {
    logger::Print(fmt::format("Couldn't render mail template {}", e.Text()));
    return std::unexpected(e);
  };
  if (!mail_set_) return fail(base::Error(base::Code::kUnavailable, "no mail template folder"));
  // A plain name below the folder; the loader also refuses a link that leads out of it.
  if (name.empty()) return fail(base::Error(base::Code::kNotFound, "the task names no mail template"));
  if (auto ok = tmpl::CheckName(name); !ok) return fail(ok.error());
  // Parsed once through the set's own loader, then kept.
  auto parsed = mail_set_->FromFile(name);
  if (!parsed) return fail(parsed.error());
  return *parsed;
}

// Taking front() relies on MailEach adding exactly one result for each recipient on every path of
// its loop.
base::Result<> Engine::Mail(const Notice& notice, const Task2& task, const PassportUser& recipient) const {
  return MailEach(notice, task, std::span(&recipient, 1)).front();
}

std::vector<base::Result<>> Engine::MailEach(const Notice& notice, const Task2& task,
                                             std::span<const PassportUser> recipients) const {
  auto subscribed = Subscribed(task, recipients, notice.Key);
  std::vector<base::Result<>> out;
  out.reserve(recipients.size());
  // The subject pattern is known only at run time, so a malformed one throws fmt::format_error
  // here instead of failing the build. Its first placeholder takes the default title, the second
  // the task id.
  const std::string subject = fmt::format(fmt::runtime(notice.Subject), task.MetaInfo.DefaultTitle, task.ID);
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    const PassportUser& recipient = recipients[i];
    if (!subscribed[i]) {
      out.emplace_back(std::unexpected(subscribed[i].error()));
      continue;
    }
    // Not being subscribed counts as success: nothing is queued and the result holds no error.
    if (!*subscribed[i]) {
      logger::Print(fmt::format("User is not subscribed for email {} {}", recipient.UserID, notice.Key));
      out.emplace_back();
      continue;
    }
    // The notice carries a pointer to a member of the task's settings, which picks the template
    // name. It is resolved after the subscription check, so a task without a template is an error
    // only for subscribed recipients.
    auto tpl = MailTemplate(task.MetaInfo.*notice.Template);
    if (!tpl) {
      out.emplace_back(std::unexpected(tpl.error()));
      continue;
    }
    out.push_back(QueueMail(task, recipient, **tpl, subject, {}));
  }
  return out;
}

base::Result<> Engine::MailFeedAdded(const Task2& task, const lib::auth::User& author, std::string_view msg) const {
  const std::string subject = fmt::format(fmt::runtime(kMailFeedAdded.Subject), task.MetaInfo.DefaultTitle, task.ID);
  // Resolved before any subscription is read, so a missing template ends the call with nothing
  // queued.
  auto tpl = MailTemplate(task.MetaInfo.MailTemplateFeedAdded);
  if (!tpl) return std::unexpected(tpl.error());
  std::vector<PassportUser> others;
  for (const auto& assignee : task.AssigneesMeta)
    if (assignee.UserID != author.UserID) others.push_back(assignee);
  // The answers line up with others, from which the author has been removed, and not with
  // AssigneesMeta.
  const auto subscribed = Subscribed(task, others, kMailFeedAdded.Key);
  for (std::size_t i = 0; i < others.size(); ++i) {
    const PassportUser& assignee = others[i];
    // A subscription error ends the call here, with mails to earlier assignees already queued; a
    // queueing error further down is only logged and the loop goes on.
    if (!subscribed[i]) return std::unexpected(subscribed[i].error());
    if (!*subscribed[i]) {
      logger::Print(fmt::format("User is not subscribed for email {} {}", assignee.UserID, kMailFeedAdded.Key));
      continue;
    }
    // The comment goes in as written; the template escapes it.
    tmpl::Map context{{"msg", std::string(msg)}, {"author", AuthorValue(author)}};
    if (auto queued = QueueMail(task, assignee, **tpl, subject, std::move(context)); !queued)
      logger::Print(fmt::format("Couldn't queue mail by feed added {}", queued.error().Text()));
  }
  return {};
}

// The context arrives with the caller's extras, such as "msg" and "author", and gains the common
// keys here, which replace any of the same name. Failed file, lot or container reads are logged
// and the mail still goes out; a missing address, a failed rendering or a failed send is returned.
base::Result<> Engine::QueueMail(const Task2& task, const PassportUser& recipient, const tmpl::Template& tpl,
                                 std::string_view subject, tmpl::Map context) const {
  if (recipient.Email.empty())
    return base::Fail(base::Code::kInvalid, fmt::format("No email specified for user {}", UserText(recipient)));
  // Built anew for each recipient, because the dates are formatted in that recipient's time zone.
  context["task"] = TaskValue(task, lib::hdates::UserZone(recipient.TimezoneID));
  context["user"] = UserValue(recipient);
  context["general"] = mail_general_;

  auto files = [&](std::string_view kind, std::uint64_t id) -> base::Result<lib::files::FilesList> {
    // An unset handler becomes an ordinary error, so the branches below treat it like a failed
    // read.
    if (!h_.object_files) return base::Fail(base::Code::kUnavailable, "stored files are not served");
    return h_.object_files(kind, id, kMailFilesRows, 1);
  };
  if (task.Object == "doc_container") {
    // Stays default-constructed when the read fails, so the template still finds all three keys,
    // with an empty file list. The uploader is the task's parent object, not the container.
    components::procedure::documents::DocContainer container;
    auto read = h_.get_container ? h_.get_container(task.ObjectID)
                                 : base::Result<components::procedure::documents::DocContainer>(std::unexpected(
                                       base::Error(base::Code::kUnavailable, "containers are not served")));
    if (!read)
      logger::Print(fmt::format("Couldn't get container {}", read.error().Text()));
    else
      container = std::move(*read);
    context["doc_container"] = ContainerValue(container);
    context["documents"] = FilesValue(container.LinkedFiles);
    context["uploader"] = Uploader(task.ParentObject, task.ParentObjectID);
  } else if (task.Object == "procedure") {
    tmpl::Map groups;
    // Cleared only when reading the procedure's own files fails for a reason other than kNotFound.
    // A procedure with no files of its own still goes on to its lots.
    bool lots = true;
    auto own = files(task.Object, task.ObjectID);
    if (own) {
      const std::string number = task.MetaInfo.ObjectMetaInfo ? task.MetaInfo.ObjectMetaInfo->Entity_number : "";
      groups[fmt::format("Файлы процедуры №{}", number)] =
          tmpl::Map{{"documents", FilesValue(own->Files)}, {"uploader", Uploader(task.Object, task.ObjectID)}};
    } else if (own.error().code() != base::Code::kNotFound) {
      logger::Print(fmt::format("Couldn't get object's files {}", own.error().Text()));
      lots = false;
    }
    if (lots) {
      // Asked with the recipient's id, so the lots are read separately for each mail.
      auto list = h_.procedure_lots ? h_.procedure_lots(task.ObjectID, recipient.UserID)
                                    : base::Result<std::vector<lib::procedure::Lot>>(std::unexpected(
                                          base::Error(base::Code::kUnavailable, "procedures are not served")));
      if (!list) {
        logger::Print(fmt::format("Couldn't get procedure's lot list {}", list.error().Text()));
      } else {
        for (const auto& lot : *list) {
          auto of_lot = files("procedure_lot", lot.ID);
          if (!of_lot) {
            logger::Print(fmt::format("Couldn't get lot's files {}", of_lot.error().Text()));
            continue;
          }
          groups[fmt::format("Файлы лота №{}", LotNumber(lot))] =
              tmpl::Map{{"documents", FilesValue(of_lot->Files)}, {"uploader", Uploader("procedure_lot", lot.ID)}};
        }
      }
    }
    // Here "documents" maps a heading to a group with its own files and uploader, while the other
    // branches set a plain list and one top-level uploader. It is set even when no group was
    // found.
    context["documents"] = std::move(groups);
  } else {
    auto own = files(task.Object, task.ObjectID);
    // On failure neither "documents" nor "uploader" is set, so a template has to cope with both
    // missing.
    if (!own) {
      logger::Print(fmt::format("Couldn't get object's files {}", own.error().Text()));
    } else {
      context["documents"] = FilesValue(own->Files);
      context["uploader"] = Uploader(task.Object, task.ObjectID);
    }
  }

  auto body = tpl.Execute(context);
  if (!body) {
    logger::Print(fmt::format("Couldn't execute mail template {}", body.error().Text()));
    return std::unexpected(body.error());
  }
  // Checked after rendering, so a template error is reported even where no mail queue is set.
  if (!h_.send_mail) return base::Fail(base::Code::kUnavailable, "the mail queue is not served");
  const std::vector<std::string> to{recipient.Email};
  if (auto sent = h_.send_mail(to, subject, std::move(*body), true, "common"); !sent) {
    logger::Print(fmt::format("Couldn't send mail: {}", sent.error().Text()));
    return sent;
  }
  logger::Print(fmt::format("Queued mail message [{}] {}", recipient.Email, subject));
  return {};
}

}  // namespace components::personal_tasks::tasks2
