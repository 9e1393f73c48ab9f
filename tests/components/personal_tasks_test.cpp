// The task records, the two task reads, the template queries and their loading, the rights
// matrix and the row writes, on the real tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "personal_tasks_fixture.h"
#include "support/matchers.h"

namespace personal_tasks_test {
namespace {

using personal_tasks_fixture::TaskRow;
using personal_tasks_fixture::TasksSuite;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace tasks2 = components::personal_tasks::tasks2;

// The template tests add 10 or 20 to these two numbers, which gives each test its own pair of
// organisations and keeps the template counts apart.
constexpr std::uint64_t kOrg = 6300;
constexpr std::uint64_t kOtherOrg = 6301;

// --- records ---

TEST(TaskColumns, NullAndNonJsonFailWithTheReadersName) {
  // Gives free functions and member Scan calls one signature, so a single loop can check them. The
  // name is the word the reader puts in its error text.
  struct Case {
    std::string name;
    std::function<base::Result<>(std::optional<std::string_view>)> scan;
  };
  // The lambdas below capture these by reference, so they must be declared before the cases and
  // outlive them.
  std::vector<std::uint64_t> assign;
  std::vector<tasks2::PassportUser> users;
  std::vector<std::string> labels;
  std::map<std::string, std::vector<std::string>> matrix;
  tasks2::TaskMeta meta;
  tasks2::AwfStep step;
  const std::vector<Case> cases = {
      {"assign", [&](auto v) { return tasks2::ScanAssign(v, assign); }},
      {"users", [&](auto v) { return tasks2::ScanUsers(v, users); }},
      {"tr", [&](auto v) { return tasks2::ScanRights(v, labels); }},
      {"rm", [&](auto v) { return tasks2::ScanMatrix(v, matrix); }},
      {"taskMeta", [&](auto v) { return meta.Scan(v); }},
      {"AwfStep", [&](auto v) { return step.Scan(v); }},
  };
  for (const auto& c : cases) {
    // std::nullopt stands for SQL NULL. The error names the column reader, for example
    // "Incompatible type for assign".
    EXPECT_THAT(c.scan(std::nullopt), IsError("Incompatible type for " + c.name)) << c.name;
    EXPECT_FALSE(c.scan(std::string_view("not json")).has_value()) << c.name;
  }
  // A value that reads leaves the record filled; one that does not leaves it as it was.
  ASSERT_THAT(tasks2::ScanAssign(std::string_view("[3, 4]"), assign), IsOk());
  // Valid JSON with an element of the wrong type. The record still holds 3 and 4 afterwards, so a
  // reader must finish decoding before it replaces the old value.
  EXPECT_FALSE(tasks2::ScanAssign(std::string_view("[\"x\"]"), assign).has_value());
  EXPECT_THAT(assign, ElementsAre(3, 4));
}

// Stored settings may spell the key in different ways, but writing settles on "Context", so a text
// that is read and saved again changes its spelling and not its content.
TEST(TaskMetaJson, ContextKeyReadInAnyCaseAndWrittenCapitalised) {
  for (std::string key : {"Context", "context", "CONTEXT"}) {
    tasks2::TaskMeta meta;
    ASSERT_THAT(meta.Scan("{\"assignees\": {\"rule\": \"role\", \"" + key + "\": [7, 8]}}"), IsOk()) << key;
    EXPECT_EQ(meta.Assignees.Rule, "role");
    EXPECT_THAT(meta.Assignees.Context, ElementsAre(7, 8)) << key;
    const std::string text = meta.ToString();
    // The fragment is compared as exact text, so the order of the two keys and the lack of spaces
    // count too.
    EXPECT_NE(text.find("\"assignees\":{\"rule\":\"role\",\"Context\":[7,8]}"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"context\""), std::string::npos) << text;
  }
}

TEST(TaskMetaJson, FieldOrderAndOmittedKeys) {
  tasks2::TaskMeta empty;
  const std::string text = empty.ToString();
  // Unset optional keys must be missing altogether and not written as null or zero.
  for (const char* absent : {"\"setter\"", "\"organization_id\"", "\"object_meta\"", "\"ocntx\""})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in " << text;
  // Each key must be found beyond the one before it. Starting from 0 is enough for the first key,
  // since position 0 is the opening brace.
  std::size_t last = 0;
  for (const char* key :
       {"\"title\"", "\"components\"", "\"event\"", "\"conditions\"", "\"unique_in_document\"", "\"assignees\"",
        "\"visibility\"", "\"manual_close\"", "\"task_object\"", "\"doc_container_type_ids\"", "\"days_to_complete\"",
        "\"approval_step\"", "\"object_link\"", "\"mail_template_feed_added\""}) {
    const auto at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key << " out of order in " << text;
    last = at;
  }
  tasks2::TaskMeta set;
  set.Setter = "ByApproval";
  set.OrganizationID = 5;
  // Makes the optional present, even before its fields are filled; from then on "object_meta" is
  // written.
  set.ObjectMetaInfo.emplace();
  set.ObjectMetaInfo->Entity_number = "12";
  // ToString builds a text of its own before Scan starts to fill the record, so reading back into
  // the same object is well defined.
  ASSERT_THAT(set.Scan(set.ToString()), IsOk());
  EXPECT_EQ(set.Setter, "ByApproval");
  EXPECT_EQ(set.OrganizationID, 5u);
  ASSERT_TRUE(set.ObjectMetaInfo.has_value());
  EXPECT_EQ(set.ObjectMetaInfo->Entity_number, "12");
  // An approval step keeps its field names as keys.
  EXPECT_NE(set.ToString().find("\"approval_step\":{\"Guid\":\"\",\"Deadline\":0,\"Entity\":\"\",\"UserID\":0"),
            std::string::npos);
}

TEST(TaskFixedTables, NamesAndOptions) {
  EXPECT_EQ(tasks2::EntityNameAccusativ("gpz"), "Позицию плана");
  EXPECT_EQ(tasks2::EntityNameGenitiv("procedure_lot"), "Лота процедуры");
  EXPECT_EQ(tasks2::EntityNameGenitiv("unknown"), "");
  // The size is asserted first because front and back need a list that is not empty. An unknown
  // entity name, above, gives an empty text and not an error.
  ASSERT_EQ(tasks2::ObjectOptions().size(), 7u);
  EXPECT_EQ(tasks2::ObjectOptions().front().Value, "demand");
  EXPECT_EQ(tasks2::ObjectOptions().back().Value, "contract_payments");
}

// A missing setting means 1000. A bad one is an error and does not fall back to that default:
// zero, a negative number, exponent notation, a number that is too large and plain text are all
// refused.
TEST(TaskListLimit, Setting) {
  EXPECT_EQ(tasks2::ListLimit({}).value(), 1000u);
  EXPECT_EQ(tasks2::ListLimit({{"task-list-limit", "25"}}).value(), 25u);
  for (std::string bad : {"0", "-1", "1e3", "100001", "x"})
    EXPECT_THAT(tasks2::ListLimit({{"task-list-limit", bad}}), IsErrorCode(base::Code::kInvalid)) << bad;
}

// --- reads ---

class TaskReads : public TasksSuite {};

// GetTask answers for one reader and gives that reader's labels. GetAnyTask is given no reader and
// leaves the labels empty, so its HasAccess answers cannot be used to decide what a user may do.
TEST_F(TaskReads, GetTaskNeedsRightViewAndGetAnyTaskGivesNoLabels) {
  auto engine = NewEngine();
  Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
      " VALUES ($1, $1, 'Головная', $2::ltree) ON CONFLICT DO NOTHING",
      db::Args(kOrg, std::to_string(kOrg)));
  // The subdivision inserted above shares its id with the organisation, which is why $1 serves
  // both columns here.
  const auto setter = Id(
      "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_lastname,"
      " user_middlename, user_job_title, user_phone) VALUES ($1, $1, 'setter' || nextval('passport.users_user_id_seq'),"
      " 'Иван', 'Петров', 'Сергеевич', 'Инженер', '123') RETURNING user_id",
      db::Args(kOrg));
  // User 42 has the view label, 43 has an entry without it, and 44 is assigned without an entry,
  // so the matrix and the assignees can be told apart in what is read.
  const auto id = Insert({.org = kOrg,
                          .user_id = setter,
                          .rights = R"({"42": ["right_view", "right_edit"], "43": ["right_edit"]})",
                          .assignees = "{42,44}",
                          .meta = R"({"title": "T", "assignees": {"rule": "user", "context": [42]}})",
                          .due = "2 days"});
  auto task = engine->GetTask(id, User(42, kOrg));
  ASSERT_THAT(task, IsOk());
  EXPECT_THAT(task->Rights, ElementsAre("right_view", "right_edit"));
  EXPECT_TRUE(task->HasAccess("right_view"));
  EXPECT_FALSE(task->HasAccess("right_close"));
  EXPECT_THAT(task->Assignees, ElementsAre(42, 44));
  EXPECT_EQ(task->MetaInfo.Title, "T");
  EXPECT_THAT(task->MetaInfo.Assignees.Context, ElementsAre(42));
  // The reader gets the complete matrix, the entry of user 43 included, and not just his own part.
  EXPECT_EQ(task->RightsMatrix.size(), 2u);
  EXPECT_EQ(task->Author.UserID, setter);
  EXPECT_EQ(task->Author.UserFirstname, "Иван");
  EXPECT_EQ(task->Author.UserLastname, "Петров");
  EXPECT_EQ(task->Author.UserJobTitle, "Инженер");
  EXPECT_EQ(task->Author.UserPhone, "123");
  EXPECT_FALSE(task->DueDate.IsZero());
  EXPECT_EQ(task->State, "new");

  // A user without the view label, one without an entry, and an id with no task.
  for (std::uint64_t user : {43u, 99u})
    EXPECT_THAT(engine->GetTask(id, User(user, kOrg, true)), IsErrorCode(base::Code::kNotFound)) << user;
  // A task that does not exist gives the same kind of answer as one the user may not view, so the
  // caller cannot tell from it whether the id exists.
  EXPECT_THAT(engine->GetTask(id + 1000, User(42, kOrg)), IsError("NOT_FOUND"));

  auto any = engine->GetAnyTask(id);
  ASSERT_THAT(any, IsOk());
  EXPECT_THAT(any->Rights, IsEmpty());
  // The matrix below does hold both labels, but without a reader none of them is taken as the
  // caller's own.
  for (auto label : {"right_view", "right_edit"}) EXPECT_FALSE(any->HasAccess(label));
  EXPECT_EQ(any->RightsMatrix.size(), 2u);
  EXPECT_THAT(engine->GetAnyTask(id + 1000), IsErrorCode(base::Code::kNotFound));

  // A task the system set has no author.
  const auto system = Insert({.org = kOrg, .user_id = 0});
  // An author id of 0 must not lose the row: the read succeeds with an empty author, and the
  // missing due date reads as a zero date.
  auto by_system = engine->GetAnyTask(system);
  ASSERT_THAT(by_system, IsOk());
  EXPECT_EQ(by_system->Author.UserID, 0u);
  EXPECT_EQ(by_system->Author.UserLastname, "");
  EXPECT_TRUE(by_system->DueDate.IsZero());
}

// --- templates ---

class TaskTemplates : public TasksSuite {
 protected:
  static std::string Template(const std::string& title, const std::string& events, const std::string& meta,
                              bool deleted = false) {
    return "{\"title\": \"" + title + "\", \"event\": " + events + ", \"is_deleted\": " + (deleted ? "true" : "false") +
           ", \"meta_info\": " + meta + "}";
  }
  static std::uint64_t Count(std::uint64_t org) {
    return Id("SELECT count(*) FROM configurator.task_templates WHERE organization_id = $1", db::Args(org));
  }
};

TEST_F(TaskTemplates, OfferedByEntityAndEventWithOptionNames) {
  const std::uint64_t org = kOrg + 10;
  // The templates' order matters: the import numbers them as they come, and the checks on
  // ListTemplates below rely on those positions, with the deleted one at index 3 and the
  // task_complete one at index 4.
  ASSERT_THAT(
      Import(org,
             "[" + Template("Любой", R"(["manual"])", R"({"default_title": "Проверить"})") + "," +
                 Template("Договор", R"(["manual"])", R"({"task_object": "contract", "task_object_id": [3, 5]})") +
                 "," + Template("Без типов", R"(["manual"])", R"({"task_object": "contract"})") + "," +
                 Template("Удалён", R"(["manual"])", R"({"task_object": "contract", "task_object_id": [5]})", true) +
                 "," +
                 Template("Событие", R"(["task_complete"])", R"({"task_object": "contract", "task_object_id": [5]})") +
                 "]"),
      IsOk());
  ASSERT_THAT(
      Import(kOtherOrg + 10,
             "[" + Template("Чужой", R"(["manual"])", R"({"task_object": "contract", "task_object_id": [5]})") + "]"),
      IsOk());
  auto engine = NewEngine();
  const auto user = User(1, org);

  auto names = [](const std::vector<lib::jvezede::Options>& options) {
    std::vector<std::string> out;
    for (const auto& o : options) out.push_back(o.Name);
    return out;
  };
  // An empty task_object is offered for every entity; "contract" only for contracts.
  EXPECT_THAT(names(engine->TemplateOptionsByEntity(user, "demand")), ElementsAre("[Любой] Проверить"));
  // An option's name is the title in brackets, a space and the default title. Without a default
  // title the trailing space stays, so the expected texts end with one.
  EXPECT_THAT(names(engine->TemplateOptionsByEntity(user, "contract")),
              ElementsAre("[Любой] Проверить", "[Договор] ", "[Без типов] ", "[Событие] "));
  // Without an entity the offer is the organisation's five templates less the deleted one.
  EXPECT_EQ(engine->TemplateOptions(user).size(), 4u);

  // By event and document type; not the template without types, the deleted one, the other event's or the other
  // organisation's.
  for (std::uint64_t type : {3u, 5u}) {
    auto found = engine->TemplatesByEventManual("contract", "manual", user, type);
    ASSERT_THAT(found, IsOk());
    ASSERT_EQ(found->size(), 1u) << type;
    EXPECT_EQ((*found)[0].Title, "Договор");
    EXPECT_EQ((*found)[0].Event, "manual");
  }
  // Type 7 is not in the template's list [3, 5]. No match is an empty list and not an error.
  auto none = engine->TemplatesByEventManual("contract", "manual", user, 7);
  ASSERT_THAT(none, IsOk());
  EXPECT_THAT(*none, IsEmpty());

  auto all = engine->ListTemplates(user);
  ASSERT_THAT(all, IsOk());
  ASSERT_EQ(all->size(), 5u);
  // Unlike the option lists, ListTemplates includes deleted templates, so a caller has to look at
  // IsDeleted.
  EXPECT_TRUE((*all)[3].IsDeleted);
  // Here Event is the whole array in the database's text form, while TemplateById and
  // TemplatesByEventManual give back the single event that was asked for.
  EXPECT_EQ((*all)[4].Event, "{task_complete}");
  EXPECT_LT((*all)[0].ID, (*all)[4].ID);

  const auto id = (*all)[4].ID;
  auto by_id = engine->TemplateById(id, user, "task_complete");
  ASSERT_THAT(by_id, IsOk());
  EXPECT_EQ(by_id->Event, "task_complete");
  EXPECT_EQ(by_id->MetaInfo.TaskObject, "contract");
  // The template exists, but it is not meant for the "manual" event. The event and the
  // organisation must both fit, and otherwise the answer is not found.
  EXPECT_THAT(engine->TemplateById(id, user, "manual"), IsErrorCode(base::Code::kNotFound));
  EXPECT_THAT(engine->TemplateById(id, User(1, kOtherOrg + 10), "task_complete"), IsErrorCode(base::Code::kNotFound));

  // Asked for the second id before the first, it answers in id order, so titles cannot be paired
  // with the request by position.
  EXPECT_THAT(engine->TemplateTitles({std::to_string((*all)[1].ID), std::to_string((*all)[0].ID)}),
              ElementsAre("Любой", "Договор"));
  // An entry that is not a number finds nothing and raises no error.
  EXPECT_THAT(engine->TemplateTitles({"1; DROP"}), IsEmpty());
}

TEST_F(TaskTemplates, ImportRefusalsLeaveNothing) {
  const std::uint64_t org = kOrg + 20;
  // Comes before the bad template in each refused import, so an import that wrote rows one by one
  // without undoing them would leave this one behind.
  const std::string good = Template("Хороший", R"(["manual"])", R"({"conditions": {"manual": []}})");
  // A lambda that returns a value cannot use ASSERT, hence the EXPECT. Only one template is
  // imported for that organisation, so the highest id is its id.
  const std::uint64_t foreign = [&] {
    EXPECT_THAT(Import(kOtherOrg + 20, "[" + Template("Чужой", R"(["manual"])", "{}") + "]"), IsOk());
    return Id("SELECT max(id) FROM configurator.task_templates WHERE organization_id = $1", db::Args(kOtherOrg + 20));
  }();
  // The faults lie at different depths: settings of the wrong shape, a condition alias outside the
  // catalogue, a bad title, and an id that is taken by another organisation.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"settings that do not decode", Template("Плохой", "[]", R"({"visibility": "all"})")},
      {"settings not an object", Template("Плохой", "[]", "[]")},
      {"unknown condition", Template("Плохой", "[]", R"({"conditions_close": {"manual": [{"alias": "no_such"}]}})")},
      {"no title", Template("", "[]", "{}")},
      {"title with U+0000", Template("a\\u0000b", "[]", "{}")},
      {"another organisation's id",
       "{\"id\": " + std::to_string(foreign) + ", \"title\": \"x\", \"event\": [], \"meta_info\": {}}"},
  };
  for (const auto& [name, bad] : cases) {
    EXPECT_THAT(Import(org, "[" + good + "," + bad + "]"), IsErrorCode(base::Code::kInvalid)) << name;
    EXPECT_EQ(Count(org), 0u) << name;
  }
  // The refused import carried this id with the title "x"; the other organisation's row must still
  // have its own title.
  EXPECT_EQ(Value("SELECT title FROM configurator.task_templates WHERE id = $1", db::Args(foreign)), "Чужой");
  EXPECT_THAT(Import(0, "[" + good + "]"), IsErrorCode(base::Code::kInvalid));
  // The top level must be an array; a single object is refused.
  EXPECT_THAT(Import(org, "{}"), IsErrorCode(base::Code::kInvalid));

  // A known condition and the shipped example load; a kept id updates in place.
  const char* source = std::getenv("TOLM_SOURCE_DIR");
  // Must stop the test here, because building a std::string from a null pointer is undefined.
  ASSERT_NE(source, nullptr);
  std::ifstream in(std::string(source) + "/deploy/task-templates.example.json");
  std::stringstream example;
  example << in.rdbuf();
  ASSERT_THAT(Import(org, example.str()), IsOk());
  // Takes the alias from the catalogue itself, so the case holds whichever conditions are
  // registered, as long as there is one.
  const std::string known =
      R"({"id": 990001, "title": "С условием", "event": ["manual"], "meta_info": {"conditions": {"manual": [{"alias": ")" +
      components::event_lib::Conditions().All().front().Alias + R"(", "context": {}}]}}})";
  ASSERT_THAT(Import(org, "[" + known + "]"), IsOk());
  ASSERT_THAT(Import(org, "[" + known + "]"), IsOk());
  // One template from the example file and one with id 990001. The second import of that id
  // updated its row, as a new row would make the count 3.
  EXPECT_EQ(Count(org), 2u);
  // Templates without an id are numbered past the kept ones.
  ASSERT_THAT(Import(org, "[" + good + "]"), IsOk());
  // An explicit id does not advance a sequence by itself, so the import has to move the numbering
  // on, or later templates could run into ids that are already taken.
  EXPECT_GT(Id("SELECT max(id) FROM configurator.task_templates WHERE title = 'Хороший'"), 990001u);
}

// --- rights ---

class TaskRights : public TasksSuite {
 protected:
  // The parent document's group maps.
  static void Group(std::uint64_t id, const std::string& users) {
    // Group rows hang on the id of the object record and not on the document's own number, so that
    // id is looked up first.
    const auto object = Id("SELECT objects.get_object_id('demand', $1, true, 0)", db::Args(id));
    Sql("INSERT INTO workgroups.items (object_id, users) VALUES ($1, $2::jsonb)", db::Args(object, users));
  }
};

TEST_F(TaskRights, MatrixFromVisibilityAndAccessRoles) {
  // Role 7 sees, role 8 works, role 9 may close and cancel; 42 is in both 7 and 8.
  const std::string group = R"([{"7": [41, 42], "8": [42, 43]}, {"8": [44], "9": [44]}])";
  using Matrix = std::map<std::string, std::vector<std::string>>;
  // The labels a member of an access role starts with. The matrix compares vectors, so their order
  // counts as well as their content.
  const std::vector<std::string> worker = {"right_view", "right_edit", "right_reopen"};
  // The base is taken by value, so the shared worker list stays unchanged from case to case.
  auto with = [](std::vector<std::string> base, std::initializer_list<const char*> more) {
    for (auto m : more) base.emplace_back(m);
    return base;
  };
  struct Case {
    std::string name;
    std::string meta;
    Matrix want;
  };
  // Members come from both maps of the group: role 8 is 42 and 43 from the first and 44 from the
  // second. User 42, in roles 7 and 8, gets the worker labels once. With closing restricted to
  // role 9 only 44 keeps right_close, and a restriction to role 5, which nobody holds, gives
  // right_cancel to no one. User 41 only sees.
  const std::vector<Case> cases = {
      {"no roles", R"({})", {}},
      {"chat off, close and cancel open to every worker",
       R"({"visibility": [7], "access": [8], "manual_close": true, "manual_cancel": true})",
       {{"41", {"right_view"}},
        {"42", with(worker, {"right_assign", "right_close", "right_cancel"})},
        {"43", with(worker, {"right_assign", "right_close", "right_cancel"})},
        {"44", with(worker, {"right_assign", "right_close", "right_cancel"})}}},
      {"chat on, close restricted to role 9, assigning restricted",
       R"({"visibility": [7], "access": [8], "components": {"use_chat": true}, "manual_close": true,
           "manual_close_restrict": [9], "manual_assign_restrict": true})",
       {{"41", {"right_view", "right_feed"}},
        {"42", with(worker, {"right_feed"})},
        {"43", with(worker, {"right_feed"})},
        {"44", with(worker, {"right_feed", "right_close"})}}},
      {"cancel restricted to a role nobody holds, visibility users never close",
       R"({"visibility": [7, 9], "manual_close": true, "manual_cancel": true, "manual_cancel_restrict": [5],
           "access": [8]})",
       {{"41", {"right_view"}},
        {"42", with(worker, {"right_assign", "right_close"})},
        {"43", with(worker, {"right_assign", "right_close"})},
        {"44", with(worker, {"right_assign", "right_close"})}}},
  };
  auto engine = NewEngine();
  std::uint64_t doc = 7100;
  for (const auto& c : cases) {
    // A new parent document for each case, starting at 7101, so the group rows of one case cannot
    // add members to the next.
    Group(++doc, group);
    tasks2::Task2 task;
    task.ParentObject = "demand";
    task.ParentObjectID = doc;
    ASSERT_THAT(task.MetaInfo.Scan(c.meta), IsOk()) << c.name;
    // Matrix keys are user ids, so this is user 7 and has nothing to do with role 7.
    task.RightsMatrix["7"] = {"right_view"};  // an assignee's entry stays
    ASSERT_THAT(engine->MakeTaskRights(task), IsOk()) << c.name;
    Matrix want = c.want;
    want["7"] = {"right_view"};
    EXPECT_EQ(task.RightsMatrix, want) << c.name;
  }

  // A parent without a group adds nobody.
  tasks2::Task2 orphan;
  orphan.ParentObject = "demand";
  orphan.ParentObjectID = 7999;
  ASSERT_THAT(orphan.MetaInfo.Scan(R"({"visibility": [7], "access": [8]})"), IsOk());
  ASSERT_THAT(engine->MakeTaskRights(orphan), IsOk());
  // The roles are set, but there are no members to look up. The call succeeds and leaves the
  // matrix empty.
  EXPECT_THAT(orphan.RightsMatrix, IsEmpty());
}

// --- writes ---

class TaskWrites : public TasksSuite {};

TEST_F(TaskWrites, SetInsertsAndEditRewritesWithoutMovingDateUpdated) {
  auto engine = NewEngine();
  tasks2::Task2 task;
  task.Object = "contract_payments";
  task.ObjectID = 12;
  task.ParentObject = "contract";
  task.ParentObjectID = 11;
  task.TmplID = 3;
  task.Assignees = {42, 43};
  task.AssigneesMeta = {{.UserID = 42, .OrganizationID = kOrg, .UserLastname = "Иванов"}};
  // User 42 is the only one with a view entry, so the task is read back as 42 and not as user 5,
  // who sets it.
  task.RightsMatrix = {{"42", {"right_view", "right_assign"}}};
  task.MetaInfo.Title = "Оплата <сегодня>";
  task.MetaInfo.DaysToComplete = 2;
  task.DueDate = lib::sql::Date::Civil(2030, 1, 2);
  // The author and the organisation come from the user passed in; the task itself carries neither
  // here.
  auto id = engine->Set(task, User(5, kOrg));
  ASSERT_THAT(id, IsOk());
  EXPECT_EQ(Value("SELECT organization_id FROM personal_tasks.tasks WHERE id = $1", db::Args(*id)),
            std::to_string(kOrg));

  auto read = engine->GetTask(*id, User(42, kOrg));
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->UserID, 5u);
  EXPECT_EQ(read->Object, "contract_payments");
  EXPECT_EQ(read->ParentObjectID, 11u);
  EXPECT_EQ(read->TmplID, 3u);
  EXPECT_THAT(read->Assignees, ElementsAre(42, 43));
  ASSERT_EQ(read->AssigneesMeta.size(), 1u);
  EXPECT_EQ(read->AssigneesMeta[0].UserLastname, "Иванов");
  EXPECT_EQ(read->MetaInfo.Title, "Оплата <сегодня>");
  EXPECT_EQ(read->DueDate.At(), task.DueDate.At());
  EXPECT_THAT(read->Rights, ElementsAre("right_view", "right_assign"));

  // Puts the time far in the past, so that an Edit which touched the column would show in the
  // comparison below.
  Sql("UPDATE personal_tasks.tasks SET date_updated = '2020-01-01T00:00:00Z' WHERE id = $1", db::Args(*id));
  read->Assignees = {44};
  // Needed for the read as user 44 that follows: the change of assignee alone would leave him
  // without access.
  read->RightsMatrix["44"] = {"right_view"};
  read->MetaInfo.DefaultTitle = "Новое";
  ASSERT_THAT(engine->Edit(*read), IsOk());
  auto edited = engine->GetTask(*id, User(44, kOrg));
  ASSERT_THAT(edited, IsOk());
  EXPECT_THAT(edited->Assignees, ElementsAre(44));
  EXPECT_EQ(edited->MetaInfo.DefaultTitle, "Новое");
  // The comparison is made in the database and comes back as "t", so the way a session prints
  // times plays no part.
  EXPECT_EQ(
      Value("SELECT date_updated = '2020-01-01T00:00:00Z' FROM personal_tasks.tasks WHERE id = $1", db::Args(*id)),
      "t");

  // The followed-tasks counts follow the matrix as it is saved.
  using Counts = std::pair<std::uint64_t, std::uint64_t>;  // total, all
  auto counts = [&](std::uint64_t user) {
    auto page = engine->ListAllAvailable(User(user, kOrg), {}, {.RowsLimit = 25, .Current = 1}, 1, -1);
    EXPECT_THAT(page, IsOk());
    // A failed call gives 0 and 0, which matches none of the expected pairs.
    return page ? Counts{page->Total, page->All} : Counts{};
  };
  // All counts the organisation's tasks whoever asks, so the 1 also relies on kOrg holding no
  // other task at this point.
  EXPECT_EQ(counts(44), Counts(1, 1));
  EXPECT_EQ(counts(42), Counts(1, 1));
  edited->RightsMatrix.erase("42");
  ASSERT_THAT(engine->Edit(*edited), IsOk());
  // Without his entry user 42 loses the task from Total, while All still counts it.
  EXPECT_EQ(counts(42), Counts(0, 1));
  EXPECT_EQ(counts(44), Counts(1, 1));

  // A row that is not there is not reported as saved; a task without an organisation and
  // ids beyond the database's range are refused.
  read->ID = *id + 1000;
  EXPECT_THAT(engine->Edit(*read), IsErrorCode(base::Code::kNotFound));
  // The organisation is taken from the user, so a user without one cannot set a task.
  EXPECT_THAT(engine->Set(task, User(0, 0)), IsErrorCode(base::Code::kInvalid));
  tasks2::Task2 huge = task;
  // All bits set is 2^64 - 1, above the bigint maximum of 2^63 - 1. It must be refused and not
  // wrapped into a negative id.
  huge.ObjectID = ~std::uint64_t{0};
  EXPECT_THAT(engine->Set(huge, User(5, kOrg)), IsErrorCode(base::Code::kInvalid));
}

}  // namespace
}  // namespace personal_tasks_test
