// The document-container store on the real tables and stored functions: the effective approval
// state and the rights a reader holds, listing, the owner of a container, the locked update,
// and containers made from a type of the user's organisation only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "components/procedure/documents/documents.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace documents_test {
namespace {

namespace dc = components::procedure::documents;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

constexpr std::uint64_t kOrg = 5100;
constexpr std::uint64_t kOtherOrg = 5101;

// Works on containers written directly by SQL, so that states the store itself might not produce
// can be set up and read back through it.
class DocumentsTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // Both a fatal failure and a skip only leave the base SetUp, so each has to be checked before
    // touching the database.
    if (HasFatalFailure() || IsSkipped()) return;
    // Each organisation gets one subdivision with the same id, which lets User pass a single
    // number for both columns. Rows of an earlier test may still be there, hence ON CONFLICT DO
    // NOTHING.
    for (auto org : {kOrg, kOtherOrg})
      Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
          " VALUES ($1, $1, 'Отдел', $2::ltree) ON CONFLICT DO NOTHING",
          db::Args(org, std::to_string(org)));
    // This is the user whose id Container writes into the rights, so it has to exist before any
    // container is made.
    reader_ = User(kOrg, "reader");
  }

  // A sequence number is appended to the login, so the same name can be used in many tests without
  // clashing.
  static lib::auth::User User(std::uint64_t org, const std::string& login) {
    lib::auth::User u;
    u.UserID = std::stoull(
        Value("INSERT INTO passport.users (organization_id, subdivision_id, user_login) VALUES ($1, $1, $2 || nextval("
              "'passport.users_user_id_seq')) RETURNING user_id",
              db::Args(org, login)));
    u.OrganizationID = org;
    return u;
  }

  static std::uint64_t Id(const std::string& sql, const db::Params& params = {}) {
    const std::string v = Value(sql, params);
    EXPECT_NE(v, "<none>") << sql;
    return v == "<none>" ? 0 : std::stoull(v);
  }

  // A container on (kind, id) with the reader's rights and the approval columns given.
  std::uint64_t Container(const std::string& kind, std::uint64_t owner, const std::string& title,
                          const std::string& rights = "[]", std::uint64_t type = 1) {
    // A container refers to a registered object and not to the kind and id directly, so the pair
    // is resolved to an object id first.
    const auto object = Id("SELECT objects.get_object_id($1, $2, true, 0)", db::Args(kind, owner));
    // The rights column maps a user id to a list of right strings, for example {"12":
    // ["right_doc_container_edit"]}; another user finds no entry of their own.
    return Id(
        "INSERT INTO document_containers.documents (object_id, type_id, title, rights)"
        " VALUES ($1, $2, $3, jsonb_build_object($4::text, $5::jsonb)) RETURNING id",
        db::Args(object, type, title, std::to_string(reader_.UserID), rights));
  }

  // The finish time is fixed because the test of the newest container compares it exactly; the
  // object id comes from the sequence merely to differ between rows.
  static std::uint64_t Approval(int finished, const std::string& meta = "{}") {
    return Id(
        "INSERT INTO approval.approvals (object, object_id, finished, meta_info, date_finished)"
        " VALUES ('doc_container', nextval('approval.approvals_id_seq'), $1, $2, '2024-03-05 14:07:00+00')"
        " RETURNING id",
        db::Args(finished, meta));
  }

  dc::Store Store() { return dc::Store(Pool(), std::nullopt); }

  lib::auth::User reader_;
};

TEST_F(DocumentsTest, EffectiveStateDecidesWhichRightStringsGrant) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // nullopt: NULL
    std::optional<int> finished;        // nullopt: no last approval; -1: an id no approval has
    std::string state;
    bool edit, files;  // HasAccess of the plain and of the "alias:approving" entry
  };
  // The outcome 3 turns an empty or NULL stored state into "declined", while a stored "approving"
  // or "approved" wins. A plain right grants in the empty and declined states, an ":approving"
  // right only while approving, and "approved" grants neither.
  const Case cases[] = {
      {"empty, declined", "", 3, "declined", true, false},
      {"empty, withdrawn", "", 5, "", true, false},
      {"empty, approved", "", 1, "", true, false},
      {"empty, no approval", "", std::nullopt, "", true, false},
      {"empty, missing approval", "", -1, "", true, false},
      {"NULL, declined", std::nullopt, 3, "declined", true, false},
      {"NULL, no approval", std::nullopt, std::nullopt, "", true, false},
      {"approving wins over 3", "approving", 3, "approving", false, true},
      {"approving, running", "approving", 0, "approving", false, true},
      {"approved", "approved", 1, "approved", false, false},
  };
  auto store = Store();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = Container("procedure", 1, c.name,
                              R"(["right_doc_container_edit",)"
                              R"("right_doc_container_files:approving"])");
    // Left unset, this is stored as NULL; the marker -1 becomes 999999, an id that points at no
    // approval.
    std::optional<std::uint64_t> last;
    if (c.finished) last = *c.finished < 0 ? 999999 : Approval(*c.finished);
    Sql("UPDATE document_containers.documents SET current_approval_state = $2::approval.approval_state,"
        " last_approval_id = $3 WHERE id = $1",
        db::Args(id, c.stored, last));
    auto got = store.GetContainer(id, reader_);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->ApprovalState, c.state);
    EXPECT_EQ(got->HasAccess(dc::kRightEdit), c.edit);
    EXPECT_EQ(got->HasAccess(dc::kRightFiles), c.files);
    // The stored id is reported even when no such approval exists, and NULL reads as 0.
    EXPECT_EQ(got->ApprovalID, last.value_or(0));
  }
}

TEST_F(DocumentsTest, AWorkflowUserMayViewOnlyWhileApproving) {
  auto store = Store();
  const auto id = Container("procedure", 2, "t");
  const auto approval = Approval(0);
  // The reader is named as a user of the workflow, while the container's own list for that reader
  // is empty, so the right below can only come from here.
  Sql("INSERT INTO approval.approval_workflow (approval_id, guid, entity, object_id) VALUES ($1, 'g', 'ev_user', $2)",
      db::Args(approval, reader_.UserID));
  Sql("UPDATE document_containers.documents SET current_approval_state = 'approving', last_approval_id = $2"
      " WHERE id = $1",
      db::Args(id, approval));
  auto during = store.GetContainer(id, reader_);
  ASSERT_THAT(during, IsOk());
  EXPECT_TRUE(during->HasAccess(dc::kRightApprovalView));
  EXPECT_FALSE(during->HasAccess(dc::kRightEdit));
  // Another user of the organisation, without an entry and not in the workflow, holds nothing.
  auto stranger = store.GetContainer(id, User(kOrg, "stranger"));
  ASSERT_THAT(stranger, IsOk());
  EXPECT_TRUE(stranger->Rights.empty());
  for (const auto& r : dc::kRights) EXPECT_FALSE(stranger->HasAccess(r.Alias)) << r.Alias;
  // Once the approval has ended the right is not added.
  Sql("UPDATE document_containers.documents SET current_approval_state = 'approved' WHERE id = $1", db::Args(id));
  auto after = store.GetContainer(id, reader_);
  ASSERT_THAT(after, IsOk());
  EXPECT_TRUE(after->Rights.empty());
}

TEST_F(DocumentsTest, ListsOrderByTitleThenIdAndSkipTheDeleted) {
  auto store = Store();
  // Made in the order Б, А, Б, so sorting by id alone would give b1, a, b2; the expected a, b1, b2
  // needs the title first and the id for the tie.
  const auto b1 = Container("demand", 3, "Б", "[]", 7);
  const auto a = Container("demand", 3, "А", "[]", 8);
  const auto b2 = Container("demand", 3, "Б", "[]", 7);
  const auto gone = Container("demand", 3, "В", "[]", 7);
  Container("demand", 4, "А");  // another object
  Sql("UPDATE document_containers.documents SET is_deleted = true WHERE id = $1", db::Args(gone));
  auto ids = [](const std::vector<dc::DocContainer>& list) {
    std::vector<std::uint64_t> out;
    for (const auto& c : list) out.push_back(c.ID);
    return out;
  };
  auto all = store.List("demand", 3, reader_);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(ids(*all), (std::vector<std::uint64_t>{a, b1, b2}));
  EXPECT_EQ(all->front().Entity, "demand");
  EXPECT_EQ(all->front().EntityID, 3u);
  auto typed = store.ListByType("demand", 3, 7, reader_);
  ASSERT_THAT(typed, IsOk());
  EXPECT_EQ(ids(*typed), (std::vector<std::uint64_t>{b1, b2}));
  // Deletion hides a container from the lists only: it can still be read by id and carries the
  // flag.
  auto deleted = store.GetContainer(gone, reader_);
  ASSERT_THAT(deleted, IsOk());
  EXPECT_TRUE(deleted->IsDeleted);
  EXPECT_THAT(store.GetContainer(gone + 1000, reader_), IsErrorCode(base::Code::kNotFound));
  // An object seen for the first time is registered and has no containers.
  auto fresh = store.List("contract", 77, reader_);
  ASSERT_THAT(fresh, IsOk());
  EXPECT_TRUE(fresh->empty());
  // Listing has a side effect, as the question alone leaves exactly one object row behind.
  EXPECT_EQ(Value("SELECT count(*) FROM objects.object WHERE object_name = 'contract' AND object_value = 77"), "1");
}

TEST_F(DocumentsTest, NewestContainerOfTheTypesGetsItsApprover) {
  auto store = Store();
  const auto older = Container("gpz_item", 5, "a", "[]", 11);
  const auto newer = Container("gpz_item", 5, "b", "[]", 12);
  // It is the newest of the three, but its type is not asked for, so picking by age alone would
  // return the wrong one.
  Container("gpz_item", 5, "c", "[]", 13);
  // The approver's id is read from u.i in the approval's meta data.
  const auto approval = Approval(1, R"({"u": {"i": 42}})");
  Sql("UPDATE document_containers.documents SET current_approval_state = 'approved', last_approval_id = $2"
      " WHERE id = $1",
      db::Args(newer, approval));
  auto got = store.GetObjContainerByType(5, "gpz_item", reader_, {"11", "12"});
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->ID, newer);
  EXPECT_EQ(got->ApprovalUser, 42u);
  // The same moment as the finish time written by Approval, 14:07 UTC on 5 March 2024.
  const auto finished =
      std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + std::chrono::hours(14) + std::chrono::minutes(7);
  EXPECT_EQ(got->ApprovalDate.At(), lib::sql::Micros(finished));
  // The older container has no approval, so its approver reads 0 and the lookup still succeeds.
  auto only_older = store.GetObjContainerByType(5, "gpz_item", reader_, {"11"});
  ASSERT_THAT(only_older, IsOk());
  EXPECT_EQ(only_older->ID, older);
  EXPECT_EQ(only_older->ApprovalUser, 0u);
  // The types are given as strings, and one that is not a number is refused as invalid; a
  // well-formed type without a container is a plain NOT_FOUND.
  EXPECT_THAT(store.GetObjContainerByType(5, "gpz_item", reader_, {"11); DROP TABLE x; --"}),
              IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(store.GetObjContainerByType(5, "gpz_item", reader_, {"99"}), IsErrorCode(base::Code::kNotFound));
}

TEST_F(DocumentsTest, TheOwnerOfALotsContainerIsItsProcedure) {
  auto store = Store();
  const auto procedure =
      Id("INSERT INTO procedure_1.procedures (organization_id) VALUES ($1) RETURNING id", db::Args(kOrg));
  const auto lot = Id("INSERT INTO procedure_1.lots (procedure_id) VALUES ($1) RETURNING id", db::Args(procedure));
  // The lookup climbs from the lot to the procedure that holds it; a demand has nothing above it
  // here and is its own owner.
  auto of_lot = store.GetTopParentId(Container("procedure_lot", lot, "l"));
  ASSERT_THAT(of_lot, IsOk());
  EXPECT_EQ(of_lot->ID, procedure);
  EXPECT_EQ(of_lot->Object, "procedure");
  auto of_demand = store.GetTopParentId(Container("demand", 9, "d"));
  ASSERT_THAT(of_demand, IsOk());
  EXPECT_EQ(of_demand->ID, 9u);
  EXPECT_EQ(of_demand->Object, "demand");
}

TEST_F(DocumentsTest, ConcurrentUpdatesOfOneContainerAreAllKept) {
  auto store = Store();
  const auto id = Container("contract", 6, "до");
  const auto file = [](std::uint64_t n) {
    lib::files::File f;
    f.ID = n;
    f.Name = "f" + std::to_string(n);
    return f;
  };
  // Four attaches and an edit of the title at once: every change is there afterwards.
  std::vector<std::thread> workers;
  // Sized before the threads start, so each one writes its own slot and no lock is needed around
  // the results.
  std::vector<base::Result<dc::DocContainer>> results(5);
  // The loop counter is captured by value because it moves on while the thread runs; the
  // references stay valid because the threads are joined in this scope.
  for (std::uint64_t n = 0; n < 4; ++n)
    workers.emplace_back([&, n] {
      // The callback edits the container it is handed. If two updates began from the same old
      // copy, the later write would drop the other's file, so they have to run one after another.
      results[n] = store.Update(reader_, id, [&](dc::DocContainer& c) -> base::Result<> {
        c.LinkedFiles.push_back(file(n + 1));
        return {};
      });
    });
  workers.emplace_back([&] {
    results[4] = store.Update(reader_, id, [](dc::DocContainer& c) -> base::Result<> {
      c.Title = "после";
      return {};
    });
  });
  for (auto& w : workers) w.join();
  // Results are checked after the join, on the main thread, so a failed update is seen even if the
  // final row looks right.
  for (const auto& r : results) EXPECT_THAT(r, IsOk());
  auto got = store.GetContainer(id, reader_);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->Title, "после");
  // Four files and the new title together account for all five updates.
  EXPECT_EQ(got->LinkedFiles.size(), 4u);
  // A failing change writes nothing; a deleted container's files still count as attached.
  EXPECT_THAT(store.Update(reader_, id,
                           [](dc::DocContainer& c) -> base::Result<> {
                             c.Title = "never";
                             return base::Fail(base::Code::kInvalid, "no");
                           }),
              IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(store.Update(reader_, id,
                           [](dc::DocContainer& c) -> base::Result<> {
                             // The explicit length keeps the zero byte inside the string;
                             // PostgreSQL text cannot hold one, so the update has to be refused.
                             c.Title = std::string("a\0b", 3);
                             return {};
                           }),
              IsErrorCode(base::Code::kInvalid));
  // The store has no separate delete in this test: a container is deleted by setting its flag
  // through the same Update.
  ASSERT_THAT(store.Update(reader_, id,
                           [](dc::DocContainer& c) -> base::Result<> {
                             c.IsDeleted = true;
                             return {};
                           }),
              IsOk());
  auto attached = store.ListFileIdsAttached("contract", 6);
  ASSERT_THAT(attached, IsOk());
  EXPECT_THAT(*attached, testing::UnorderedElementsAre(1u, 2u, 3u, 4u));
  // An unknown id is an error for Update, even when the change would do nothing.
  EXPECT_THAT(store.Update(reader_, id + 1000, [](dc::DocContainer&) -> base::Result<> { return {}; }),
              IsErrorCode(base::Code::kNotFound));
}

TEST_F(DocumentsTest, UnblockingClearsTheStateAndAMissingIdIsNoError) {
  auto store = Store();
  const auto id = Container("procedure", 8, "u");
  Sql("UPDATE document_containers.documents SET current_approval_state = 'approved', last_approval_id = $2"
      " WHERE id = $1",
      db::Args(id, Approval(3)));
  // This clears the stored "approved" but keeps the link to the last approval, whose outcome 3
  // then reads as "declined".
  ASSERT_THAT(store.UnblockObject(id, reader_), IsOk());
  auto got = store.GetContainer(id, reader_);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->ApprovalState, "declined");  // the last approval still decides
  // Differs from Update, which reports NOT_FOUND for the same kind of id.
  EXPECT_THAT(store.UnblockObject(id + 1000, reader_), IsOk());
}

// Container types of the organisations, and the objects they may be made on.
class ExtendTest : public DocumentsTest {
 protected:
  // Both roles and their holders must exist before a type is made, because Type builds its rights
  // from the role ids.
  void SetUp() override {
    DocumentsTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    role_a_ = Id("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, 'a') RETURNING role_id",
                 db::Args(kOrg));
    role_b_ = Id("INSERT INTO configurator.roles (organization_id, role_name) VALUES ($1, 'b') RETURNING role_id",
                 db::Args(kOrg));
    holder_a_ = User(kOrg, "a");
    holder_b_ = User(kOrg, "b");
    // The first holder has role a, the second has both; the reader gets none, which shows that
    // rights come from roles.
    Sql("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $3, ARRAY[$4::bigint]),"
        " ($2, $3, ARRAY[$4::bigint, $5::bigint])",
        db::Args(holder_a_.UserID, holder_b_.UserID, kOrg, role_a_, role_b_));
    // The template 31 is what a container type has to name to be usable on this procedure.
    procedure_ = Id("INSERT INTO procedure_1.procedures (organization_id, template_id) VALUES ($1, 31) RETURNING id",
                    db::Args(kOrg));
  }

  // Rights of a type are written per role as "role id.right", for example
  // "4.right_doc_container_edit". Role a gets editing, role b gets files while approving.
  std::uint64_t Type(std::uint64_t org, const std::string& po, std::uint64_t template_id, bool deleted = false) {
    const std::string rights = "[\"" + std::to_string(role_a_) + ".right_doc_container_edit\", \"" +
                               std::to_string(role_b_) + ".right_doc_container_files:approving\"]";
    return Id(
        "INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info,"
        " is_deleted) VALUES ('Пакет', $1, $2, $3, jsonb_build_object('is_approvalble', true, 'rights', $4::jsonb),"
        " $5) RETURNING id",
        db::Args(org, po, template_id, rights, deleted));
  }

  // Counts the whole table, not one object's containers, so a row written under a wrong owner is
  // noticed too.
  std::uint64_t Count() { return std::stoull(Value("SELECT count(*) FROM document_containers.documents")); }

  std::uint64_t role_a_ = 0, role_b_ = 0, procedure_ = 0;
  lib::auth::User holder_a_, holder_b_;
};

TEST_F(ExtendTest, AContainerTakesItsTypesNameMetaAndTheRoleHoldersRights) {
  auto store = Store();
  const auto type = Type(kOrg, "procedure", 31);
  auto id = store.Extend(reader_, "procedure", procedure_, type);
  ASSERT_THAT(id, IsOk());
  // The type's role rights have been turned into rights per user: the holder of both roles gets
  // two strings, the holder of role a gets one.
  auto got = store.GetContainer(*id, holder_b_);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->Title, "Пакет");
  EXPECT_EQ(got->TypeID, type);
  EXPECT_EQ(got->MetaInfo.ID, type);
  EXPECT_EQ(got->MetaInfo.ParentObject, "procedure");
  EXPECT_TRUE(got->MetaInfo.IsApprovalble);
  EXPECT_EQ(got->Entity, "procedure");
  EXPECT_EQ(got->EntityID, procedure_);
  EXPECT_THAT(got->Rights,
              testing::UnorderedElementsAre("right_doc_container_edit", "right_doc_container_files:approving"));
  auto of_a = store.GetContainer(*id, holder_a_);
  ASSERT_THAT(of_a, IsOk());
  EXPECT_THAT(of_a->Rights, testing::ElementsAre("right_doc_container_edit"));
  // Making the container gives its maker no rights by itself.
  auto of_reader = store.GetContainer(*id, reader_);
  ASSERT_THAT(of_reader, IsOk());
  EXPECT_TRUE(of_reader->Rights.empty());
}

TEST_F(ExtendTest, ATypeThatIsNotTheUsersToUseHereCreatesNothing) {
  auto store = Store();
  // Each of the first four types departs from the usable one in a single property: organisation,
  // deletion, kind or template.
  const auto foreign = Type(kOtherOrg, "procedure", 31);
  const auto deleted = Type(kOrg, "procedure", 31, true);
  const auto wrong_kind = Type(kOrg, "contract", 31);
  const auto wrong_template = Type(kOrg, "procedure", 32);
  const auto own = Type(kOrg, "procedure", 31);
  const auto stranger = User(kOtherOrg, "stranger");
  struct Case {
    const char* name;
    lib::auth::User user;
    std::string kind;
    std::uint64_t object, type;
    std::string error;
  };
  // A type or object outside the user's reach gives NOT_FOUND, and a reachable type that does not
  // fit gives INVALID_TYPE. The stranger's type is of their own organisation, so that case shows
  // the object's organisation being checked as well.
  const Case cases[] = {
      {"another organisation's type", reader_, "procedure", procedure_, foreign, "NOT_FOUND"},
      {"a deleted type", reader_, "procedure", procedure_, deleted, "NOT_FOUND"},
      {"a type of another kind", reader_, "procedure", procedure_, wrong_kind, "INVALID_TYPE"},
      {"a type of another procedure type", reader_, "procedure", procedure_, wrong_template, "INVALID_TYPE"},
      {"an object of another organisation", stranger, "procedure", procedure_, foreign, "NOT_FOUND"},
      {"an object that is not there", reader_, "procedure", procedure_ + 1000, own, "NOT_FOUND"},
      {"a kind without containers", reader_, "proposal", procedure_, own, "INVALID_TYPE"},
  };
  const auto before = Count();
  for (const auto& c : cases) EXPECT_THAT(store.Extend(c.user, c.kind, c.object, c.type), IsError(c.error)) << c.name;
  // The refusals must also leave no half-made container behind.
  EXPECT_EQ(Count(), before);
}

TEST_F(ExtendTest, ApprovalHandOverKeepsStateAndRefreshesRights) {
  auto store = Store();
  auto id = store.Extend(reader_, "procedure", procedure_, Type(kOrg, "procedure", 31));
  ASSERT_THAT(id, IsOk());
  // A new holder of role a after the container was made gets the right at the next hand-over.
  const auto late = User(kOrg, "late");
  Sql("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES ($1, $2, ARRAY[$3::bigint])",
      db::Args(late.UserID, kOrg, role_a_));
  const auto approval = Approval(0);
  // One call stores the state and the approval and works the rights out again from the roles,
  // which is how the late holder gets an entry.
  Sql("SELECT document_containers.append_approval_rights($1, 'approving', $2)", db::Args(approval, *id));
  auto got = store.GetContainer(*id, late);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->ApprovalState, "approving");
  EXPECT_EQ(got->ApprovalID, approval);
  EXPECT_THAT(got->Rights, testing::ElementsAre("right_doc_container_edit"));
  // The entry is in the list but grants nothing yet: a plain right does not apply while the state
  // is "approving".
  EXPECT_FALSE(got->HasAccess(dc::kRightEdit));
  // An unknown container gives 0 and no database error.
  EXPECT_EQ(Value("SELECT document_containers.append_approval_rights(1, '', $1)", db::Args(*id + 1000)), "0");
}

}  // namespace
}  // namespace documents_test
