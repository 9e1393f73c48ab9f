// The pure pieces of copying a route: relinking around dropped stages, the graph check, the
// expansion of participants and the stage settings chosen at start; and the route filters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "services/approval_object/copy.h"
#include "services/approval_object/filters.h"
#include "services/approval_object/types.h"
#include "support/matchers.h"

namespace {

namespace ao = services::approval_object;
using testsupport::IsError;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

// Workflow rows are built by hand with CopyLink, passed to the copy functions, and compared as the
// sorted strings CopyEdges makes of the result. RebuildSrc removes dropped stages and links their
// neighbours, CheckGraph decides whether the rows form a route that can finish, and Expand turns
// dynamic stages into rows for concrete users. ParseStageSettings yields the choices per stage
// that Expand looks up by guid. The filter tests need no database and pass a null first argument.
const std::string kCopyStart(ao::kStartBlock);
// Both blocks are copied into std::string so they can be compared with and joined to row fields;
// the expected strings below spell them started-block and accepted-block.
const std::string kCopyEnd(ao::kAcceptBlock);

// One row is one arrow for one participant, so a stage with two users and two ways out takes four
// rows. A row from the start block carries user 0 and no entity, whatever the caller passes.
ao::WorkflowItem CopyLink(std::string from, std::string to, std::uint64_t user = 7, std::string entity = "ev_user") {
  ao::WorkflowItem w;
  w.Guid = std::move(from);
  w.Target = std::move(to);
  // The test reads w.Guid because "from" has already been moved out of.
  w.Object_id = w.Guid == kCopyStart ? 0 : user;
  w.Entity = w.Guid == kCopyStart ? "" : std::move(entity);
  w.Name = "stage " + w.Guid;
  return w;
}

// "guid>target@user" of every row, sorted.
std::vector<std::string> CopyEdges(const std::vector<ao::WorkflowItem>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Guid + ">" + r.Target + "@" + std::to_string(r.Object_id));
  std::sort(out.begin(), out.end());
  return out;
}

// Every route of up to four stages (links i->j for i<j, start into stages without links in,
// stages without links out into the end; two participants on even stages), with every set
// of dropped stages: the copy equals the route with those stages contracted, and leads from
// the start to the end on every path.
TEST(ApprovalStartCopy, DroppedStagesAreContractedExhaustively) {
  int routes = 0;
  for (int n = 1; n <= 4; ++n) {
    const int pairs = n * (n - 1) / 2;
    // Each bit of the mask switches one possible link on. Four stages have 6 pairs, hence 64
    // graphs, and as links only run from a lower to a higher number, none has a cycle.
    for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << pairs); ++mask) {
      std::vector<std::pair<int, int>> links;
      std::vector<bool> has_in(n + 1), has_out(n + 1);
      // Must advance once per pair, linked or not, to stay in step with the mask: for three
      // stages, bits 0, 1 and 2 stand for 1->2, 1->3 and 2->3.
      int bit = 0;
      for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j, ++bit)
          if (mask >> bit & 1) {
            links.emplace_back(i, j);
            has_in[j] = has_out[i] = true;
          }
      // Number 0 is the start and 99 the end, well clear of the stage numbers 1 to 4.
      auto name = [](int i) { return i == 0 ? kCopyStart : i == 99 ? kCopyEnd : "s" + std::to_string(i); };
      // A stage with no links at all gets both, so it becomes a branch of its own from start to
      // end.
      for (int i = 1; i <= n; ++i) {
        if (!has_in[i]) links.emplace_back(0, i);
        if (!has_out[i]) links.emplace_back(i, 99);
      }
      std::vector<ao::WorkflowItem> rows;
      for (auto [i, j] : links) {
        rows.push_back(CopyLink(name(i), name(j)));
        // Even stages have a second row for user 9 on the same arrow; the users lambda below must
        // follow the same rule or the expected edges will not match.
        if (i != 0 && i % 2 == 0) rows.push_back(CopyLink(name(i), name(j), 9));
      }
      // Bit i-1 drops stage i. The range runs from nothing dropped to every stage dropped.
      for (std::uint64_t drop = 0; drop < (std::uint64_t{1} << n); ++drop) {
        ++routes;
        std::set<std::string> dropped;
        for (int i = 1; i <= n; ++i)
          if (drop >> (i - 1) & 1) dropped.insert(name(i));
        // The contraction: u->v for kept u and kept v (or the end) when a path from u to v
        // passes through dropped stages only.
        std::set<std::string> want;
        auto users = [](int i) {
          return i == 0 ? std::vector<int>{0} : i % 2 == 0 ? std::vector<int>{7, 9} : std::vector<int>{7};
        };
        // The expected result is worked out by a separate walk from each kept stage and the start.
        // With 1->2->3 and 2 dropped, the walk from 1 enters 2, goes on to 3 and records s1>s3@7.
        for (int u = 0; u <= n; ++u) {
          // A dropped stage has no rows of its own in the copy, so no walk starts from it.
          if (u != 0 && (drop >> (u - 1) & 1)) continue;
          std::set<int> seen;
          std::vector<int> stack{u};
          while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            for (auto [i, j] : links) {
              if (i != at) continue;
              // The end can't be dropped, and testing for 99 first also keeps the shift below from
              // reaching 98, which is undefined for a 64-bit value.
              const bool through = j != 99 && (drop >> (j - 1) & 1);
              if (!through) {
                // The edge takes the users of the stage the walk began at, not those of the
                // dropped stages it passed.
                for (int user : users(u)) want.insert(name(u) + ">" + name(j) + "@" + std::to_string(user));
              } else if (seen.insert(j).second) {
                stack.push_back(j);
              }
            }
          }
        }
        const auto got = ao::RebuildSrc(rows, dropped);
        // The expected set holds no duplicates while CopyEdges keeps them, so a row produced
        // twice, say by two paths through dropped stages, fails here.
        ASSERT_EQ(CopyEdges(got), std::vector<std::string>(want.begin(), want.end()))
            << "n=" << n << " mask=" << mask << " drop=" << drop;
        EXPECT_THAT(ao::CheckGraph(got), IsOk()) << "n=" << n << " mask=" << mask << " drop=" << drop;
        // Applying the same drop again must change nothing, including the order of the rows.
        ASSERT_EQ(ao::RebuildSrc(ao::RebuildSrc(rows, dropped), dropped), got);
      }
    }
  }
  // Graphs times drop sets for each size, 2 + 8 + 64 + 1024 = 1098; it guards against a loop that
  // quietly skips cases.
  EXPECT_EQ(routes, 1 * 2 + 2 * 4 + 8 * 8 + 64 * 16);
}

TEST(ApprovalStartCopy, RelinkingTable) {
  struct Case {
    std::string label;
    std::vector<ao::WorkflowItem> rows;
    std::set<std::string> dropped;
    // Listed in the byte order CopyEdges sorts by, with capitals before lower case, so the start
    // block comes last.
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"A->B->C with B dropped",
       {CopyLink(kCopyStart, "A"), CopyLink("A", "B"), CopyLink("B", "C"), CopyLink("C", kCopyEnd)},
       {"B"},
       {"A>C@7", "C>accepted-block@7", "started-block>A@0"}},
      // Every branch of a dropped fork stays reachable.
      {"a dropped fork",
       {CopyLink(kCopyStart, "A"), CopyLink("A", "F"), CopyLink("F", "X"), CopyLink("F", "Y"), CopyLink("X", kCopyEnd),
        CopyLink("Y", kCopyEnd)},
       {"F"},
       {"A>X@7", "A>Y@7", "X>accepted-block@7", "Y>accepted-block@7", "started-block>A@0"}},
      {"a chain of dropped stages into a fork",
       {CopyLink(kCopyStart, "A"), CopyLink("A", "B"), CopyLink("B", "C"), CopyLink("C", "X"), CopyLink("C", "Y"),
        CopyLink("X", kCopyEnd), CopyLink("Y", kCopyEnd)},
       {"B", "C"},
       {"A>X@7", "A>Y@7", "X>accepted-block@7", "Y>accepted-block@7", "started-block>A@0"}},
      {"all stages dropped",
       {CopyLink(kCopyStart, "A"), CopyLink("A", "B"), CopyLink("B", kCopyEnd)},
       {"A", "B"},
       {"started-block>accepted-block@0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CopyEdges(ao::RebuildSrc(c.rows, c.dropped)), c.want);
  }
}

TEST(ApprovalStartCopy, GraphsThatCannotFinishAreRefused) {
  // The first two graphs do have an arrow to the end, so having a way out is not enough: a cycle
  // alone is refused. Z fails because no row starts from it.
  const std::vector<std::pair<std::string, std::vector<ao::WorkflowItem>>> bad = {
      {"a cycle", {CopyLink(kCopyStart, "A"), CopyLink("A", "B"), CopyLink("B", "A"), CopyLink("B", kCopyEnd)}},
      {"a loop onto itself", {CopyLink(kCopyStart, "A"), CopyLink("A", "A"), CopyLink("A", kCopyEnd)}},
      {"a stage without connection", {CopyLink(kCopyStart, "A"), CopyLink("A", "B"), CopyLink("B", "")}},
      {"a target that is no stage", {CopyLink(kCopyStart, "A"), CopyLink("A", "Z")}},
      {"no start", {CopyLink("A", kCopyEnd)}},
  };
  for (const auto& [label, rows] : bad) {
    SCOPED_TRACE(label);
    EXPECT_THAT(ao::CheckGraph(rows), IsError("WF_SETTINGS_GRAPH_INVALID"));
  }
  // B is entered both from the start and from A, and A also leads straight to the end. Meeting a
  // stage by two paths must not be taken for a cycle.
  EXPECT_THAT(ao::CheckGraph({CopyLink(kCopyStart, "A"), CopyLink(kCopyStart, "B"), CopyLink("A", "B"),
                              CopyLink("B", kCopyEnd), CopyLink("A", kCopyEnd)}),
              IsOk());
}

TEST(ApprovalStartCopy, StageSettingsChosenAtStart) {
  auto parsed = ao::ParseStageSettings({R"([{"K":[7,9]},{"S":[4],"K":[9]}])"});
  ASSERT_THAT(parsed, IsOk());
  // K occurs twice and the later entry wins outright: [7,9] is replaced by [9], not merged with
  // it.
  EXPECT_EQ(parsed->at("K"), (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(parsed->at("S"), (std::vector<std::uint64_t>{4}));
  // Sending no settings at all is valid; stages that need them are refused later, by Expand.
  ASSERT_THAT(ao::ParseStageSettings({}), IsOk());
  std::string many = R"([{"K":[)";
  // Writes the ids 1 to kMaxStageUsers + 1, one user over the limit.
  for (std::size_t i = 1; i <= ao::kMaxStageUsers + 1; ++i) many += (i > 1 ? "," : "") + std::to_string(i);
  many += "]}]";
  // The key alone is as long as the size limit, so the text around it takes the whole over.
  std::string huge = R"([{"K":[1]},{")" + std::string(ao::kMaxStageSettingsBytes, 'x') + R"(":[1]}])";
  // Ids must be positive whole JSON numbers that fit a signed 64-bit integer; 9223372036854775808
  // is one too large. An empty user list and a top level that is not a list are refused as well.
  for (const std::string& bad :
       {std::string(R"([{"K":[]}])"), std::string(R"({"K":[1]})"), std::string(R"([{"K":["7"]}])"),
        std::string(R"([{"K":[0]}])"), std::string(R"([{"K":[-3]}])"), std::string(R"([{"K":[1.5]}])"),
        std::string(R"([{"K":[9223372036854775808]}])"), many, huge}) {
    SCOPED_TRACE(bad.substr(0, 60));
    EXPECT_THAT(ao::ParseStageSettings({bad}), IsErrorMatching(testing::StartsWith("WF_SETTINGS_INVALID")));
  }
  EXPECT_FALSE(ao::ParseStageSettings({"[{"}));
}

TEST(ApprovalStartCopy, ParticipantsExpand) {
  ao::Expansion x;
  x.names = {{7, "Иван Сергеевич Петров"}, {9, "Анна Ильинична Смирнова"}, {4, "Олег Юрьевич Котов"}};
  const ao::StageChoices choices = {{"S", {7, 9, 4}}, {"K", {7, 9}}};
  {
    SCOPED_TRACE("ev_not_defined chains the chosen users");
    // The chosen users 7, 9 and 4 decide one after another. The first keeps the guid S, so the
    // arrow from the start still fits, then S-1 and S-2 follow, and the last one takes over the
    // arrow to T.
    auto got = ao::Expand({CopyLink(kCopyStart, "S"), CopyLink("S", "T", 0, "ev_not_defined"), CopyLink("T", kCopyEnd)},
                          choices, x);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(CopyEdges(*got),
              (std::vector<std::string>{"S-1>S-2@9", "S-2>T@4", "S>S-1@7", "T>accepted-block@7", "started-block>S@0"}));
    // Index 1 is the first row made from S, right after the start row, so this also relies on the
    // rows keeping their order.
    EXPECT_EQ((*got)[1].Name, "Согласование с пользователем Иван Сергеевич Петров");
    EXPECT_EQ((*got)[1].Entity, "ev_user");
  }
  {
    SCOPED_TRACE("ev_commission splits into members and the ways into it");
    // Commission members act side by side instead: K becomes K-0 and K-1, the arrow from A is
    // doubled, and both lead to the end. The row's own id 3 gives way to members 7 and 9.
    auto got = ao::Expand({CopyLink(kCopyStart, "A"), CopyLink("A", "K"), CopyLink("K", kCopyEnd, 3, "ev_commission")},
                          choices, x);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(CopyEdges(*got), (std::vector<std::string>{"A>K-0@7", "A>K-1@7", "K-0>accepted-block@7",
                                                         "K-1>accepted-block@9", "started-block>A@0"}));
    for (const auto& r : *got) {
      if (r.Guid == "K-1") {
        EXPECT_EQ(r.Name, "Согласование с пользователем - членом комиссии Анна Ильинична Смирнова");
      }
    }
  }
  struct Bad {
    std::string label;
    std::vector<ao::WorkflowItem> rows;
    ao::StageChoices choices;
    std::function<base::Result<std::vector<ao::WorkGroupOption>>(std::uint64_t)> roles;
    std::string error;
  };
  // Builds a lookup that answers the same ids for any role. The ids are JSON values so that a case
  // can supply text, and they are captured by copy because the returned function outlives this
  // call.
  auto options = [](std::vector<nlohmann::json> ids) {
    return [ids](std::uint64_t) -> base::Result<std::vector<ao::WorkGroupOption>> {
      std::vector<ao::WorkGroupOption> out;
      for (const auto& id : ids) out.push_back({id, "x"});
      return out;
    };
  };
  // The second case has choices for K but not for S, showing that the lookup goes by stage guid. A
  // role lookup that is unset and one that fails give the same message, so "down" does not reach
  // the caller.
  const std::vector<Bad> bad = {
      {"missing settings",
       {CopyLink(kCopyStart, "K"), CopyLink("K", kCopyEnd, 0, "ev_commission")},
       {},
       {},
       "Нет настроек для динамического этапа stage K"},
      {"ev_not_defined without settings",
       {CopyLink(kCopyStart, "S"), CopyLink("S", kCopyEnd, 0, "ev_not_defined")},
       {{"K", {7}}},
       {},
       "Нет настроек для динамического этапа stage S"},
      {"a chosen user without a stored user",
       {CopyLink(kCopyStart, "S"), CopyLink("S", kCopyEnd, 0, "ev_not_defined")},
       {{"S", {600}}},
       {},
       "user 600 not found"},
      {"ev_role unset",
       {CopyLink(kCopyStart, "R"), CopyLink("R", kCopyEnd, 5, "ev_role")},
       {},
       {},
       "Нет пользователей для этапа"},
      {"ev_role with user 0 alone",
       {CopyLink(kCopyStart, "R"), CopyLink("R", kCopyEnd, 5, "ev_role")},
       {},
       options({0}),
       "Не найден пользователь для этапа"},
      {"ev_role with a text id",
       {CopyLink(kCopyStart, "R"), CopyLink("R", kCopyEnd, 5, "ev_role")},
       {},
       options({"7"}),
       "ev_role user id not int64"},
      {"ev_role failing",
       {CopyLink(kCopyStart, "R"), CopyLink("R", kCopyEnd, 5, "ev_role")},
       {},
       [](std::uint64_t) -> base::Result<std::vector<ao::WorkGroupOption>> { return base::Fail("down"); },
       "Нет пользователей для этапа"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.label);
    // A fresh copy keeps the names and changes just the role lookup, so cases can't affect each
    // other.
    ao::Expansion y = x;
    y.role_users = b.roles;
    EXPECT_THAT(ao::Expand(b.rows, b.choices, y), IsError(b.error));
  }
  ao::Expansion roles = x;
  // User 0 is skipped as long as others remain; 9 and 4 become two rows of the same stage R, which
  // is not split as a commission is.
  roles.role_users = options({0, 9, 4});
  auto got = ao::Expand({CopyLink(kCopyStart, "R"), CopyLink("R", kCopyEnd, 5, "ev_role")}, {}, roles);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(CopyEdges(*got),
            (std::vector<std::string>{"R>accepted-block@4", "R>accepted-block@9", "started-block>R@0"}));
}

TEST(ApprovalStartCopy, RouteFiltersOfTheKinds) {
  struct Case {
    std::string kind;
    std::string settings;
    std::uint64_t template_id;
    bool usable;
  };
  // Template ids are compared as numbers, so "06", 6.0 and 1e6 match while 6.5 and "6x" do not.
  // The list must be named after the document's kind: contract_templates does nothing for a
  // demand.
  const std::vector<Case> cases = {
      {"demand", R"({"demand_templates":[5,6]})", 6, true},
      {"demand", R"({"demand_templates":["6"]})", 6, true},
      {"demand", R"({"demand_templates":["06"]})", 6, true},
      {"demand", R"({"demand_templates":[6.0]})", 6, true},
      {"demand", R"({"demand_templates":[6.5, "6x", null, true]})", 6, false},
      {"demand", R"({"demand_templates":[5]})", 6, false},
      {"demand", R"({"demand_templates":[]})", 6, false},
      {"demand", R"({"demand_templates":"6"})", 6, false},
      {"demand", R"({})", 6, false},
      {"demand", R"({"contract_templates":[6]})", 6, false},
      {"contract", R"({"contract_templates":[1000000]})", 1000000, true},
      {"contract", R"({"contract_templates":[1e6]})", 1000000, true},
      {"procedure", R"({"procedure_templates":[3]})", 3, true},
      {"doc_container", R"({"doc_container_templates":[3]})", 3, true},
      {"gpz", R"({"gpz_templates":[3]})", 3, true},
      {"gpz", R"({"gpz_templates":[4]})", 3, false},
      // The list must be a list first, whatever the publication flag says.
      {"gpz", R"({"publishable_plan":true})", 3, false},
      {"gpz", R"({"gpz_templates":[3],"publishable_plan":null})", 3, false},
      {"gpz", R"({"gpz_templates":[3],"publishable_plan":1})", 3, false},
      {"unknown", R"({"unknown_templates":[3]})", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.settings);
    lib::procedure::ApprovalEntity doc;
    doc.TemplateId = c.template_id;
    auto usable = ao::RouteUsable(nullptr, c.settings, doc, c.kind);
    // A route that does not fit is a successful answer of false; errors are left for settings that
    // can't be decoded.
    ASSERT_THAT(usable, IsOk());
    EXPECT_EQ(*usable, c.usable);
  }
  lib::procedure::ApprovalEntity doc;
  // RouteFilter reports the reason as an error, where RouteUsable above answers false for the same
  // settings.
  EXPECT_THAT(ao::RouteFilter(nullptr, "demand", doc, nlohmann::json::parse(R"({"demand_templates":[]})")),
              IsError("Wrong template"));
  EXPECT_THAT(ao::RouteFilter(nullptr, "demand", doc, nlohmann::json::object()), IsError("Cannot get Template list"));
  EXPECT_THAT(
      ao::RouteFilter(nullptr, "gpz", doc, nlohmann::json::parse(R"({"gpz_templates":[],"publishable_plan":[]})")),
      IsError("publishable_plan is of incorrect type"));
  for (const std::string& undecodable : {std::string("{"), std::string("[1]"), std::string("")})
    EXPECT_FALSE(ao::RouteUsable(nullptr, undecodable, doc, "demand"));
}

}  // namespace
