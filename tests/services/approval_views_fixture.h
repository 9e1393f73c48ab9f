// Approvals built in the runtime's tables, read back through the client: users of two
// organisations, route 1 of organisation 1 and route 2 of organisation 2.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/approval_object_fixture.h"

namespace approvaltest {

constexpr std::uint64_t kOrg = 1;
constexpr std::uint64_t kForeignOrg = 2;
constexpr std::uint64_t kOutsideUser = 21;
// Users 11 to 13 of organisation 1, subdivision 70.
constexpr std::uint64_t kAnna = 11, kBoris = 12, kVera = 13;

class ApprovalViewsTest : public ApprovalObjectTest {
 protected:
  void SetUp() override {
    ApprovalObjectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
        " VALUES (70, 1, 'Отдел', '70'), (90, 1, 'Склад', '90'), (200, 2, 'Чужой', '200') ON CONFLICT DO NOTHING");
    Sql("INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login, user_firstname,"
        " user_lastname, user_middlename) VALUES"
        " (7, 1, 70, 'decider', 'Иван', 'Петров', 'Сергеевич'), (8, 1, 70, 'other', 'Олег', 'Орлов', ''),"
        " (9, 1, 90, 'unit', 'Юрий', 'Юдин', ''), (11, 1, 70, 'anna', 'Анна', 'Белова', ''),"
        " (12, 1, 70, 'boris', 'Борис', 'Волков', ''), (13, 1, 70, 'vera', 'Вера', 'Громова', ''),"
        " (21, 2, 200, 'foreign', 'Фёдор', 'Чужов', '') ON CONFLICT DO NOTHING");
    Sql("INSERT INTO approval.routes (id, organization_id, name, active) VALUES (1, 1, 'Маршрут закупки', 1),"
        " (2, 2, 'Чужой маршрут', 1) ON CONFLICT DO NOTHING");
  }

  // Marks the approval's stage decided with the code, as a decision writes it.
  static void Decided(std::uint64_t approval, const std::string& guid, int state, const std::string& comment = "") {
    Sql("UPDATE approval.approval_history SET state = $3, date_decision = now(),"
        " meta_info = json_build_object('user', json_build_object('i', 7), 'StageName', 'этап',"
        " 'Comment', $4::text)::text WHERE approval_id = $1 AND btrim(guid) = $2 AND state = 0",
        db::Args(approval, guid, state, comment));
  }

  // Opens a stage: a waiting history row with a deadline.
  static void Opened(std::uint64_t approval, const std::string& guid) {
    Sql("INSERT INTO approval.approval_history (approval_id, guid, routes_id, meta_info, deadline)"
        " VALUES ($1, $2, 1, '{}', '2030-01-10 00:00:00+03')",
        db::Args(approval, guid));
  }

  // The document's latest approval is closed, as a newer start closes it.
  static void Closed(std::uint64_t approval, int finished) {
    Sql("UPDATE approval.approvals SET current = '', finished = CASE WHEN finished = 0 THEN $2 ELSE finished END,"
        " current_states = '{}', date_finished = now() WHERE id = $1",
        db::Args(approval, finished));
  }

  static std::string RowsOf(std::uint64_t approval, const std::string& guid) {
    return Value(
        "SELECT coalesce(string_agg(btrim(target) || '/' || btrim(type) || '/' || btrim(entity) || ':' || object_id"
        " || '/' || name || '/' || deadline, ' ' ORDER BY btrim(target), object_id), '')"
        " FROM approval.approval_workflow WHERE approval_id = $1 AND btrim(guid) = $2",
        db::Args(approval, guid));
  }
};

}  // namespace approvaltest
