// The four task lists against the real table: their filters, paging, counts and caps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "personal_tasks_fixture.h"
#include "support/matchers.h"

namespace personal_tasks_lists_test {
namespace {

using personal_tasks_fixture::TaskRow;
using personal_tasks_fixture::TasksSuite;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace tasks2 = components::personal_tasks::tasks2;

// The assignee literals "{4200}" below repeat this number as text, so the two must change
// together.
constexpr std::uint64_t kUser = 4200;

// Keeps the order of the list, so matchers such as ElementsAreArray check the sorting as well as
// which tasks came back.
std::vector<std::uint64_t> Ids(const std::vector<tasks2::Task2>& tasks) {
  std::vector<std::uint64_t> out;
  for (const auto& t : tasks) out.push_back(t.ID);
  return out;
}

// Each test works in an organisation of its own.
class TaskLists : public TasksSuite {
 protected:
  // The counter lasts for the whole process: the first call gives 64001 and no number is handed
  // out twice, even when one test asks for several.
  static std::uint64_t NextOrg() {
    static std::uint64_t org = 64000;
    return ++org;
  }
};

// ListByEntity goes by the parent document and not by the task's own object, which is why rows
// with three different objects appear under contract 50.
TEST_F(TaskLists, ByEntityStateFilterAndDocumentsBelowTheParent) {
  const auto org = NextOrg();
  const auto viewers = Viewers({kUser});
  // The five listed rows are inserted in the reverse of the expected order. Moving one of these
  // inserts changes the newest-first lists in the cases below.
  const auto open = Insert({.org = org,
                            .object = "contract",
                            .object_id = 50,
                            .parent_object = "contract",
                            .parent_object_id = 50,
                            .rights = viewers});
  const auto closed = Insert({.org = org,
                              .object = "contract",
                              .object_id = 50,
                              .parent_object = "contract",
                              .parent_object_id = 50,
                              .state = "complete",
                              .rights = viewers});
  const auto canceled = Insert({.org = org,
                                .object = "contract",
                                .object_id = 50,
                                .parent_object = "contract",
                                .parent_object_id = 50,
                                .state = "canceled",
                                .rights = viewers});
  // A payment step and a container of the contract are listed for the contract.
  const auto payment = Insert({.org = org,
                               .object = "contract_payments",
                               .object_id = 7,
                               .parent_object = "contract",
                               .parent_object_id = 50,
                               .rights = viewers});
  const auto container = Insert({.org = org,
                                 .object = "doc_container",
                                 .object_id = 8,
                                 .parent_object = "contract",
                                 .parent_object_id = 50,
                                 .rights = viewers});
  // Not listed: another contract's task, and one without the user's entry.
  Insert({.org = org,
          .object = "contract",
          .object_id = 51,
          .parent_object = "contract",
          .parent_object_id = 51,
          .rights = viewers});
  // Same contract as the listed rows, so the missing matrix entry alone keeps it out.
  Insert({.org = org,
          .object = "contract",
          .object_id = 50,
          .parent_object = "contract",
          .parent_object_id = 50,
          .rights = Viewers({kUser + 1})});
  auto engine = NewEngine();
  // An administrator on purpose: the row that only kUser + 1 may view must stay out of the list,
  // so the flag does not stand in for a matrix entry.
  const auto user = User(kUser, org, true);

  struct Case {
    std::string name;
    tasks2::Filters filters;
    std::vector<std::uint64_t> want;  // newest first
  };
  // A missing "st" and an empty one differ: without the key all five rows come back, while an
  // empty value keeps the three open ones. A value that is not known, such as "close", filters
  // nothing, unlike "closed", which keeps the complete task.
  const std::vector<Case> cases = {
      {"no st: every state", {}, {container, payment, canceled, closed, open}},
      {"st empty: open", {{"st", ""}}, {container, payment, open}},
      {"st closed", {{"st", "closed"}}, {closed}},
      {"st canceled", {{"st", "canceled"}}, {canceled}},
      {"st close: every state", {{"st", "close"}}, {container, payment, canceled, closed, open}},
  };
  for (const auto& c : cases) {
    auto tasks = engine->ListByEntity("contract", 50, user, c.filters);
    ASSERT_THAT(tasks, IsOk()) << c.name;
    EXPECT_THAT(Ids(*tasks), ElementsAreArray(c.want)) << c.name;
  }
  // The step itself lists nothing of its own.
  auto step = engine->ListByEntity("contract_payments", 7, user, {});
  ASSERT_THAT(step, IsOk());
  EXPECT_THAT(*step, IsEmpty());
}

// Puts the same filters through ListByEntity and ListAllAvailable and expects the same tasks from
// both, so the two lists must read a filter value alike.
TEST_F(TaskLists, TypeSelfAndOverdueFilters) {
  const auto org = NextOrg();
  const auto viewers = Viewers({kUser});
  // The document is the organisation's own number, so that no other test's task is on it.
  auto on = [org](TaskRow r) {
    r.object_id = r.parent_object_id = org;
    return Insert(r);
  };
  // These three differ only in type and assignees, so "type" and "self" can be told apart. They
  // have no due date and therefore stay out of the overdue case.
  const auto mine = on({.org = org, .task_type = 5, .rights = viewers, .assignees = "{4200}"});
  const auto other_type = on({.org = org, .task_type = 6, .rights = viewers, .assignees = "{4200}"});
  const auto not_mine = on({.org = org, .task_type = 5, .rights = viewers, .assignees = "{4300}"});
  // Overdue as kept: a closed task due before it was closed, and an open task changed after its
  // deadline; an open task past due and unchanged since is not.
  const auto closed_late = on({.org = org,
                               .task_type = 7,
                               .state = "complete",
                               .rights = viewers,
                               .created = "-5 days",
                               .updated = "-1 day",
                               .due = "-2 days"});
  // The same dates as closed_late but still open: the last change, one day ago, lies after the
  // deadline of two days ago, and that comparison decides.
  const auto changed_late =
      on({.org = org, .task_type = 7, .rights = viewers, .created = "-5 days", .updated = "-1 day", .due = "-2 days"});
  // Last changed four days ago, before the deadline two days ago, so it is left out although the
  // deadline has passed.
  on({.org = org, .task_type = 7, .rights = viewers, .created = "-5 days", .updated = "-4 days", .due = "-2 days"});
  // Closed three days ago against a deadline still one day ahead: finished in time, so not
  // overdue.
  on({.org = org, .task_type = 7, .state = "complete", .rights = viewers, .updated = "-3 days", .due = "1 day"});
  auto engine = NewEngine();
  const auto user = User(kUser, org);
  struct Case {
    std::string name;
    tasks2::Filters filters;
    std::set<std::uint64_t> want;
  };
  // Values may be text or numbers. Text that is not wholly a number gives an empty list and not an
  // error. The presence of "self" is what counts, so "0" filters too. The empty type is paired
  // with "self" to show that types 5 and 6 both pass.
  const std::vector<Case> cases = {
      {"type", {{"type", "5"}}, {mine, not_mine}},
      {"type as a number", {{"type", std::uint64_t{6}}}, {other_type}},
      {"type not a number lists nothing", {{"type", "5 OR 1=1"}}, {}},
      {"type empty is unset", {{"type", ""}, {"self", "1"}}, {mine, other_type}},
      {"self with the text 0 still applies", {{"self", "0"}}, {mine, other_type}},
      {"overdue", {{"overdue", "1"}}, {closed_late, changed_late}},
  };
  for (const auto& c : cases) {
    // Results are gathered in sets because the two lists sort differently here: the rows have
    // different change times, and one list goes by last change.
    for (bool all : {false, true}) {
      std::set<std::uint64_t> got;
      if (all) {
        // A page of 50 holds all the rows of this test, so Total must equal the size of the
        // expected set. The last two arguments are day bounds for the "w" filter, which no case
        // here sets.
        auto page = engine->ListAllAvailable(user, c.filters, {.RowsLimit = 50, .Current = 1}, 1, -1);
        ASSERT_THAT(page, IsOk()) << c.name;
        for (auto id : Ids(page->Tasks)) got.insert(id);
        EXPECT_EQ(page->Total, c.want.size()) << c.name;
      } else {
        auto tasks = engine->ListByEntity("demand", org, user, c.filters);
        ASSERT_THAT(tasks, IsOk()) << c.name;
        for (auto id : Ids(*tasks)) got.insert(id);
      }
      EXPECT_EQ(got, c.want) << c.name << (all ? " (all available)" : " (by entity)");
    }
  }
}

// Checks three answers for one filter: the rows in order of last change, Total for the matches the
// user may view, and All for the matches in the organisation whoever may view them.
TEST_F(TaskLists, AllAvailableFiltersPagesAndCounts) {
  const auto org = NextOrg();
  const auto viewers = Viewers({kUser});
  // The number goes into the JSON as it stands, without escaping, so a caller must pass text that
  // is already valid inside a JSON string.
  auto meta = [](const std::string& number) {
    return R"({"object_meta": {"Entity_number": ")" + number + R"(", "template_id": 1}})";
  };
  // Numbers holding 12 first, last, inside, and the characters LIKE would take as wildcards.
  const auto first = Insert({.org = org, .rights = viewers, .meta = meta("12-7"), .updated = "-1 hour"});
  // From here each row was last changed an hour before the one above it, which fixes the expected
  // order: the variables are declared in the order the list returns them.
  const auto last = Insert({.org = org, .rights = viewers, .meta = meta("7-12"), .updated = "-2 hours"});
  const auto inside = Insert({.org = org, .rights = viewers, .meta = meta("7124"), .updated = "-3 hours"});
  const auto percent = Insert({.org = org, .rights = viewers, .meta = meta("50%"), .updated = "-4 hours"});
  const auto under = Insert({.org = org, .rights = viewers, .meta = meta("a_b"), .updated = "-5 hours"});
  // Four backslashes in the source are two in the JSON and one in the stored number, a\b. The
  // search for a single backslash must find it, and not read it as an escape.
  const auto slash = Insert({.org = org, .rights = viewers, .meta = meta("a\\\\b"), .updated = "-6 hours"});
  // The one row with parent gpz_item and with user 77 assigned, for the "doc" and "wfp" cases. Its
  // number 1-2 does not hold 12 as a run, so the search for 12 passes it by.
  const auto plan = Insert({.org = org,
                            .parent_object = "gpz_item",
                            .rights = viewers,
                            .assignees = "{77}",
                            .meta = meta("1-2"),
                            .updated = "-7 hours"});
  // Not visible to the user, an administrator too: counted in all only.
  Insert({.org = org, .rights = Viewers({kUser + 1}), .meta = meta("12")});
  // Another organisation's task the user may view: never.
  Insert({.org = NextOrg(), .rights = viewers, .meta = meta("12")});
  auto engine = NewEngine();
  const auto user = User(kUser, org, true);
  const lib::paginator::Limiter page{.RowsLimit = 25, .Current = 1};
  struct Case {
    std::string name;
    tasks2::Filters filters;
    std::vector<std::uint64_t> want;  // by last change
    std::uint64_t all;
  };
  // The last figure is All. Nine rows were inserted and one belongs to another organisation, hence
  // 9 - 1 = 8, against a Total of 7. For "12" the three visible matches and the hidden task
  // numbered 12 make 4. The hidden row has neither the gpz_item parent nor user 77, so those cases
  // give 1.
  const std::vector<Case> cases = {
      {"none", {}, {first, last, inside, percent, under, slash, plan}, 9 - 1},
      {"q 12 anywhere", {{"q", "12"}}, {first, last, inside}, 4},
      {"q % literally", {{"q", "%"}}, {percent}, 1},
      {"q _ literally", {{"q", "_"}}, {under}, 1},
      {"q \\ literally", {{"q", "\\"}}, {slash}, 1},
      {"doc", {{"doc", "gpz_item"}}, {plan}, 1},
      {"wfp 0 adds nothing", {{"wfp", std::uint64_t{0}}}, {first, last, inside, percent, under, slash, plan}, 8},
      {"wfp user", {{"wfp", std::uint64_t{77}}}, {plan}, 1},
      {"wfp not a number lists nothing", {{"wfp", "x"}}, {}, 0},
  };
  for (const auto& c : cases) {
    auto got = engine->ListAllAvailable(user, c.filters, page, 1, -1);
    ASSERT_THAT(got, IsOk()) << c.name;
    EXPECT_THAT(Ids(got->Tasks), ElementsAreArray(c.want)) << c.name;
    EXPECT_EQ(got->Total, c.want.size()) << c.name;
    EXPECT_EQ(got->All, c.all) << c.name;
  }

  // Pages 0 and 1 start at the first row; page 3 of 2 rows skips 4.
  for (std::uint64_t current : {0u, 1u}) {
    auto p = engine->ListAllAvailable(user, {}, {.RowsLimit = 2, .Current = current}, 1, -1);
    ASSERT_THAT(p, IsOk());
    EXPECT_THAT(Ids(p->Tasks), ElementsAre(first, last)) << current;
  }
  auto third = engine->ListAllAvailable(user, {}, {.RowsLimit = 2, .Current = 3}, 1, -1);
  ASSERT_THAT(third, IsOk());
  // The four rows skipped are first, last, inside and percent. Total stays at 7 because it counts
  // the matches and not the rows on the page.
  EXPECT_THAT(Ids(third->Tasks), ElementsAre(under, slash));
  EXPECT_EQ(third->Total, 7u);

  // A page of no rows is refused and not answered with an empty list.
  EXPECT_THAT(engine->ListAllAvailable(user, {}, {.RowsLimit = 0, .Current = 1}, 1, -1),
              IsErrorCode(base::Code::kInvalid));
  // The explicit length 2 keeps the zero byte in the string; built from the literal alone it would
  // end after the 1. PostgreSQL text cannot hold that byte, so the search is refused as invalid
  // input.
  EXPECT_THAT(engine->ListAllAvailable(user, {{"q", std::string("1\0", 2)}}, page, 1, -1),
              IsErrorCode(base::Code::kInvalid));
  // 201 characters are too many for a search: the call fails and does not cut the text short.
  EXPECT_THAT(engine->ListAllAvailable(user, {{"q", std::string(201, '1')}}, page, 1, -1),
              IsErrorCode(base::Code::kInvalid));
}

// A search alone is counted on rows kept beside the tasks; after inserts, number, matrix and
// organisation changes and deletes both counts still equal a count over the task rows.
TEST_F(TaskLists, SearchCountsFollowTheTaskRows) {
  const auto org = NextOrg();
  const auto other = NextOrg();
  auto meta = [](const std::string& number) { return R"({"object_meta": {"Entity_number": ")" + number + R"("}})"; };
  const auto seen = Viewers({kUser});
  // The numbers overlap on purpose. "12" lies in Д-12, Д-121, 12-Д and ДД-12, so one search
  // crosses several rows, and the Cyrillic letter takes two bytes in UTF-8, so characters and
  // bytes differ.
  const auto renamed = Insert({.org = org, .rights = seen, .meta = meta("Д-12")});
  const auto hidden = Insert({.org = org, .rights = seen, .meta = meta("Д-121")});
  const auto removed = Insert({.org = org, .rights = seen, .meta = meta("12-Д")});
  const auto moved = Insert({.org = org, .rights = seen, .meta = meta("Д-3")});
  // Last changed three hours ago, so it starts at the end of the order; the later update moves it
  // to the front.
  const auto reopened = Insert({.org = org, .rights = seen, .meta = meta("Д-5"), .updated = "-3 hours"});
  // Without kUser's entry it adds to All but not to Total. Its doubled letter must still count as
  // one row in a search for a single Д.
  Insert({.org = org, .rights = Viewers({kUser + 1}), .meta = meta("ДД-12")});
  Insert({.org = org, .rights = seen});  // no number
  // Carries the same number as the first row, so a count that forgot the organisation would be one
  // too high.
  Insert({.org = other, .rights = seen, .meta = meta("Д-12")});
  auto engine = NewEngine();
  const auto user = User(kUser, org);
  const lib::paginator::Limiter page{.RowsLimit = 25, .Current = 1};

  // Compares the engine with plain queries over the task table. An ASSERT that fails in here
  // leaves only this lambda, and the test goes on with the next step; the text in when tells the
  // rounds apart.
  auto check = [&](const std::string& when) {
    // Searches of one, two and three characters, with "zz" matching nothing. None holds a LIKE
    // wildcard or a backslash, so the patterns for the plain queries need no escaping.
    for (const std::string q : {"Д", "Д-", "-", "12", "Д-1", "121", "ДД", "zz"}) {
      const std::string like = "%" + q + "%";
      const auto all =
          Id("SELECT count(*) FROM personal_tasks.tasks"
             " WHERE organization_id = $1 AND meta_info -> 'object_meta' ->> 'Entity_number' LIKE $2",
             db::Args(org, like));
      // The @> test holds when the user's array contains right_view, whatever other labels or
      // users the matrix has. The user id is cast to text because the matrix keys are text.
      const auto visible =
          Id("SELECT count(*) FROM personal_tasks.tasks WHERE organization_id = $1"
             " AND meta_info -> 'object_meta' ->> 'Entity_number' LIKE $2 AND rights @> jsonb_build_object($3::text,"
             " '[\"right_view\"]'::jsonb)",
             db::Args(org, like, kUser));
      auto got = engine->ListAllAvailable(user, {{"q", q}}, page, 1, -1);
      ASSERT_THAT(got, IsOk()) << when << " " << q;
      EXPECT_EQ(got->All, all) << when << " " << q;
      EXPECT_EQ(got->Total, visible) << when << " " << q;
      // The page in order of last change, and its second row alone.
      const std::string order = Value(
          "SELECT coalesce(string_agg(id::text, ',' ORDER BY date_updated DESC, id DESC), '')"
          " FROM personal_tasks.tasks WHERE organization_id = $1"
          " AND meta_info -> 'object_meta' ->> 'Entity_number' LIKE $2 AND rights @> jsonb_build_object($3::text,"
          " '[\"right_view\"]'::jsonb)",
          db::Args(org, like, kUser));
      // Joined in the form string_agg gives, such as "5,3", and left empty when nothing matches,
      // which is what coalesce gives on the other side. Fewer than 25 rows can match, so the page
      // is the whole list.
      std::string ids;
      for (const auto& t : got->Tasks) ids += (ids.empty() ? "" : ",") + std::to_string(t.ID);
      EXPECT_EQ(ids, order) << when << " " << q;
      auto second = engine->ListAllAvailable(user, {{"q", q}}, {.RowsLimit = 1, .Current = 2}, 1, -1);
      ASSERT_THAT(second, IsOk()) << when << " " << q;
      // With fewer than two matches the second page of one row lies past the end, and the answer
      // is an empty list and not an error.
      if (got->Tasks.size() >= 2) {
        EXPECT_THAT(Ids(second->Tasks), ElementsAre(got->Tasks[1].ID)) << when << " " << q;
      } else {
        EXPECT_THAT(second->Tasks, IsEmpty()) << when << " " << q;
      }
    }
  };
  check("inserted");
  // Makes sure that the first round compared real matches and not zero with zero. The six are
  // Д-12, Д-121, 12-Д, Д-3, Д-5 and ДД-12; the row without a number and the other organisation's
  // do not count.
  EXPECT_EQ(Id("SELECT count(*) FROM personal_tasks.tasks WHERE organization_id = $1"
               " AND meta_info -> 'object_meta' ->> 'Entity_number' LIKE '%Д%'",
               db::Args(org)),
            6u);

  // The new number drops the row from the searches for Д and 12, but "-" must still find it.
  Sql("UPDATE personal_tasks.tasks SET meta_info = jsonb_set(meta_info, '{object_meta,Entity_number}', '\"Ж-9\"')"
      " WHERE id = $1",
      db::Args(renamed));
  // Only the matrix changes: the task leaves Total and stays in All.
  Sql("UPDATE personal_tasks.tasks SET rights = $2::jsonb WHERE id = $1", db::Args(hidden, Viewers({kUser + 1})));
  // The task must leave the counts of org along with its row, though its number and matrix are
  // unchanged.
  Sql("UPDATE personal_tasks.tasks SET organization_id = $2 WHERE id = $1", db::Args(moved, other));
  Sql("DELETE FROM personal_tasks.tasks WHERE id = $1", db::Args(removed));
  // An hour ahead of now puts this row before all the others, so the order has to follow
  // date_updated and not the id.
  Sql("UPDATE personal_tasks.tasks SET date_updated = now() + interval '1 hour' WHERE id = $1", db::Args(reopened));
  check("changed");

  // With another filter the counts read the task rows.
  auto typed = engine->ListAllAvailable(user, {{"q", "Д"}, {"type", std::uint64_t{1}}}, page, 1, -1);
  ASSERT_THAT(typed, IsOk());
  // The rows holding Д are now hidden, reopened and ДД-12, and kUser may view only reopened. All
  // rows have the default type 1, so the extra filter removes none of them.
  EXPECT_EQ(typed->All, 3u);
  EXPECT_EQ(typed->Total, 1u);
}

TEST_F(TaskLists, NewAndUpcomingAtDayEdges) {
  const auto org = NextOrg();
  const auto viewers = Viewers({kUser});
  // Made 23 hours ago: 0 whole days; 25 hours ago: 1 whole day.
  const auto fresh = Insert({.org = org, .rights = viewers, .created = "-23 hours"});
  // The offsets keep an hour away from the day edges, so the time the test itself takes cannot
  // push a row over one.
  const auto day_old = Insert({.org = org, .rights = viewers, .created = "-25 hours"});
  const auto older = Insert({.org = org, .rights = viewers, .created = "-49 hours"});
  // Due in 23 hours: 0 whole days ahead; in 25 hours: -1; in 49 hours: -2; past due: not upcoming.
  const auto due_today = Insert({.org = org, .rights = viewers, .created = "-100 hours", .due = "23 hours"});
  // The rows with a due date were made 100 hours ago, four whole days, which is beyond the largest
  // bound of 3 used for "n". The rows above have no due date, so "u" cannot return them.
  const auto due_tomorrow = Insert({.org = org, .rights = viewers, .created = "-100 hours", .due = "25 hours"});
  const auto due_later = Insert({.org = org, .rights = viewers, .created = "-100 hours", .due = "49 hours"});
  Insert({.org = org, .rights = viewers, .created = "-100 hours", .due = "-1 hour"});
  auto engine = NewEngine();
  const auto user = User(kUser, org);
  const lib::paginator::Limiter page{.RowsLimit = 25, .Current = 1};
  struct Case {
    std::string w;
    std::int64_t pwd;
    std::int64_t nwd;
    std::set<std::uint64_t> want;
  };
  // The two bounds work differently. For "n" the age must be below pwd: 1 admits 0 whole days but
  // not 1. For "u" the nwd bound is included: -1 admits both 0 and -1. The bound that a case does
  // not use is 0.
  const std::vector<Case> cases = {
      {"n", 1, 0, {fresh}},
      {"n", 2, 0, {fresh, day_old}},
      {"n", 3, 0, {fresh, day_old, older}},
      {"u", 0, 0, {due_today}},
      {"u", 0, -1, {due_today, due_tomorrow}},
      {"u", 0, -2, {due_today, due_tomorrow, due_later}},
  };
  for (const auto& c : cases) {
    auto got = engine->ListAllAvailable(user, {{"w", c.w}}, page, c.pwd, c.nwd);
    ASSERT_THAT(got, IsOk()) << c.w << c.pwd << c.nwd;
    std::set<std::uint64_t> ids;
    for (auto id : Ids(got->Tasks)) ids.insert(id);
    EXPECT_EQ(ids, c.want) << c.w << " pwd " << c.pwd << " nwd " << c.nwd;
  }
  auto other = engine->ListAllAvailable(user, {{"w", "x"}}, page, 1, -1);
  ASSERT_THAT(other, IsOk());
  // A value other than "n" or "u" filters nothing, so the three rows without a due date and the
  // four with one all come back, the one past due included.
  EXPECT_EQ(other->Tasks.size(), 7u);
}

TEST_F(TaskLists, UsersAndParentListsWithTheirCaps) {
  // A user of this test alone, so that no other test's task is his.
  constexpr std::uint64_t kOwnUser = 4500;
  const auto org = NextOrg();
  const auto viewers = Viewers({kOwnUser});
  // Filled oldest first, so a list that answers newest first returns index 2, then 1, then 0.
  std::vector<std::uint64_t> assigned;
  for (int i = 0; i < 3; ++i)
    assigned.push_back(Insert({.org = org,
                               .parent_object = "procedure",
                               .parent_object_id = 90,
                               .rights = viewers,
                               .assignees = "{4500, 4501}"}));
  // Closed, not visible, not assigned: not in the user's list.
  Insert({.org = org, .state = "complete", .rights = viewers, .assignees = "{4500}"});
  // Assigned to the user but without his view entry: ListUsers must leave it out, while the list
  // below the parent, which is given no reader, includes it. As the last row under procedure 90 it
  // comes first there.
  const auto hidden = Insert({.org = org,
                              .parent_object = "procedure",
                              .parent_object_id = 90,
                              .rights = Viewers({kOwnUser + 1}),
                              .assignees = "{4500}"});
  Insert({.org = org, .rights = viewers});

  auto engine = NewEngine();
  // ListUsers is given no organisation, so it is the user's number that keeps this list apart from
  // other tests.
  auto users = engine->ListUsers(kOwnUser);
  ASSERT_THAT(users, IsOk());
  EXPECT_THAT(Ids(*users), ElementsAre(assigned[2], assigned[1], assigned[0]));
  EXPECT_THAT((*users)[0].Rights, ElementsAre("right_view"));

  // Below the parent, whoever asks: every open task, each with the one label.
  auto below = engine->GetListByParentObject("procedure", 90);
  ASSERT_THAT(below, IsOk());
  EXPECT_THAT(Ids(*below), ElementsAre(hidden, assigned[2], assigned[1], assigned[0]));
  for (const auto& t : *below) EXPECT_THAT(t.Rights, ElementsAre("right_view"));

  // The cap keeps the newest rows.
  auto capped = NewEngine({{"task-list-limit", "2"}});
  auto few = capped->ListUsers(kOwnUser);
  ASSERT_THAT(few, IsOk());
  // The three matching rows are cut to two, and the oldest, assigned[0], is the one dropped.
  EXPECT_THAT(Ids(*few), ElementsAre(assigned[2], assigned[1]));
  auto few_below = capped->GetListByParentObject("procedure", 90);
  ASSERT_THAT(few_below, IsOk());
  // The cap applies to the list below a parent as well: two of the four open tasks remain,
  // starting with hidden.
  EXPECT_THAT(Ids(*few_below), ElementsAre(hidden, assigned[2]));
  auto few_entity = capped->ListByEntity("demand", 1, User(kOwnUser, org), {});
  ASSERT_THAT(few_entity, IsOk());
  EXPECT_EQ(few_entity->size(), 2u);
}

// Reads the same four rows through four lists and holds them to one expectation, so the author and
// the labels must be matched to their own row in each list.
TEST_F(TaskLists, EveryListCarriesEachTasksAuthorAndTheReadersOwnLabels) {
  constexpr std::uint64_t kReader = 4600;
  const auto org = NextOrg();
  // The subdivision takes the organisation's number as its id, and the users inserted below name
  // it through the same $1. ON CONFLICT lets the insert pass when the row is already there.
  Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
      " VALUES ($1, $1, 'Головная', $2::ltree) ON CONFLICT DO NOTHING",
      db::Args(org, std::to_string(org)));
  // The sequence value in the login keeps the logins of the two users apart. The generated id is
  // returned, since the task rows need it as their author.
  auto setter = [&](const char* lastname) {
    return Id(
        "INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_firstname, user_lastname,"
        " user_job_title) VALUES ($1, $1, 'setter' || nextval('passport.users_user_id_seq'), 'Имя', $2, 'Инженер')"
        " RETURNING user_id",
        db::Args(org, lastname));
  };
  const std::uint64_t first = setter("Первый"), second = setter("Второй");
  struct Case {
    std::uint64_t setter;
    std::string lastname;  // of the author; "" for the system
    std::string rights;
    std::vector<std::string> labels;  // the reader's
  };
  const std::string reader = std::to_string(kReader);
  // The reader's entry stands first in one matrix and second in another, next to other users'
  // entries whose labels must not reach him. Label order counts too: right_feed comes before
  // right_view in the third case. The first setter occurs twice with another in between, so
  // authors cannot be handed out by position.
  const std::vector<Case> cases = {
      {first,
       "Первый",
       R"({")" + reader + R"(": ["right_view", "right_edit"], "7": ["right_close"]})",
       {"right_view", "right_edit"}},
      {0, "", R"({"8": ["right_edit"], ")" + reader + R"(": ["right_view"]})", {"right_view"}},
      {second, "Второй", R"({")" + reader + R"(": ["right_feed", "right_view"]})", {"right_feed", "right_view"}},
      {first, "Первый", R"({")" + reader + R"(": ["right_view", "right_close"]})", {"right_view", "right_close"}},
  };
  std::vector<std::uint64_t> ids;
  for (const auto& c : cases)
    ids.push_back(Insert({.org = org,
                          .user_id = c.setter,
                          .object = "contract",
                          .object_id = 70,
                          .parent_object = "contract",
                          .parent_object_id = 70,
                          .rights = c.rights,
                          .assignees = "{4600}"}));
  auto engine = NewEngine();
  // Each list answers newest first: the last case first.
  auto check = [&](const char* list, const std::vector<tasks2::Task2>& tasks, bool own_labels) {
    SCOPED_TRACE(list);
    // Must stop here on a mismatch, because the loop below indexes tasks by the number of cases.
    ASSERT_EQ(tasks.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // Turns the list position back into the insert position: with four cases, i = 0 is case 3
      // and i = 3 is case 0.
      const auto& c = cases[cases.size() - 1 - i];
      const auto& t = tasks[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(t.ID, ids[cases.size() - 1 - i]);
      EXPECT_EQ(t.Author.UserID, c.setter);
      EXPECT_EQ(t.Author.UserLastname, c.lastname);
      EXPECT_EQ(t.Author.UserJobTitle, c.setter ? "Инженер" : "");
      // The list below a parent is not asked for a reader, so its Rights are checked apart; the
      // matrix must be complete in each list.
      if (own_labels) {
        EXPECT_EQ(t.Rights, c.labels);
      }
      EXPECT_EQ(t.RightsMatrix.at(reader), c.labels);
    }
  };
  auto by_entity = engine->ListByEntity("contract", 70, User(kReader, org), {});
  ASSERT_THAT(by_entity, IsOk());
  check("by entity", *by_entity, true);
  auto users = engine->ListUsers(kReader);
  ASSERT_THAT(users, IsOk());
  check("assigned", *users, true);
  auto page = engine->ListAllAvailable(User(kReader, org), {}, {.RowsLimit = 10, .Current = 1}, 1, -1);
  ASSERT_THAT(page, IsOk());
  check("all available", page->Tasks, true);
  auto below = engine->GetListByParentObject("contract", 70);
  ASSERT_THAT(below, IsOk());
  check("below the parent", *below, false);
  for (const auto& t : *below) EXPECT_THAT(t.Rights, ElementsAre("right_view"));

  // A reader without an entry reads none of them, and an assignee's list leaves them out.
  auto stranger = engine->ListByEntity("contract", 70, User(kReader + 1, org), {});
  ASSERT_THAT(stranger, IsOk());
  EXPECT_THAT(*stranger, IsEmpty());
  // User 4601 is now an assignee but still has no matrix entry. Being assigned is not enough for
  // ListUsers to return the task.
  Sql("UPDATE personal_tasks.tasks SET assignees = '{4601}' WHERE id = $1", db::Args(ids[0]));
  auto unseen = engine->ListUsers(kReader + 1);
  ASSERT_THAT(unseen, IsOk());
  EXPECT_THAT(*unseen, IsEmpty());
}

// One matrix value that is a plain string and not an array makes the whole call fail; the row is
// neither skipped nor returned with fewer labels.
TEST_F(TaskLists, AnUnreadableMatrixFailsTheListWhoseverEntryItIs) {
  constexpr std::uint64_t kReader = 4700;
  const auto org = NextOrg();
  const std::string reader = std::to_string(kReader);
  // In the first matrix the reader's own entry is well formed and user 9's is not; in the second
  // the reader's own is the malformed one.
  for (const std::string& rights :
       {R"({")" + reader + R"(": ["right_view"], "9": "right_edit"})", R"({")" + reader + R"(": "right_view"})"}) {
    SCOPED_TRACE(rights);
    // Removes the row of the round before, so that a failure comes from the matrix under test.
    Sql("DELETE FROM personal_tasks.tasks WHERE organization_id = $1", db::Args(org));
    Insert({.org = org, .object_id = 71, .parent_object_id = 71, .rights = rights, .assignees = "{4700}"});
    auto engine = NewEngine();
    EXPECT_FALSE(engine->ListUsers(kReader).has_value());
    // This list gives a fixed label and takes no reader, yet it has to read the matrix as well and
    // so fails too.
    EXPECT_FALSE(engine->GetListByParentObject("demand", 71).has_value());
  }
}

}  // namespace
}  // namespace personal_tasks_lists_test
