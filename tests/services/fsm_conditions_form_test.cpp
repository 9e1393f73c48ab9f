// The form-value guards against the real field library, which gives each alias its kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions_fixture.h"
#include "services/elements/client.h"
#include "services/elements/server.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

namespace fsm = components::fsm_conditions;
namespace el = services::elements;
using ::testing::StartsWith;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

// Runs the form guards against a live element service on loopback. SetUp serves it over the
// suite's pool, Field creates library fields through its client, and Guard hands that client to
// the guards, so an alias gets its kind by an actual lookup.
class GuardFormTest : public testsupport::GuardSuite {
 protected:
  void SetUp() override {
    GuardSuite::SetUp();
    // A fatal assertion or a skip inside the base SetUp ends only that function, so its outcome is
    // checked here before the pool is used.
    if (HasFatalFailure() || IsSkipped()) return;
    const char* source = std::getenv("TOLM_SOURCE_DIR");
    el::Handles handles{
        .pool = Pool(), .salt = "test_salt", .templates = std::string(source ? source : ".") + "/web/templates/"};
    // The callback holds its own copy of the handles and so does not depend on this function's
    // local.
    auto started = services_.Serve("elements", [handles](lib::rpc::Listener& l) { el::InitServer(handles, l, {}); });
    ASSERT_TRUE(started) << started.error().Text();
    client_ = std::make_shared<el::Client>(services_.Rpc("elements"));
  }
  void TearDown() override {
    client_.reset();
    services_.Stop();
  }

  // A library field of the kind in the user's organisation; its alias.
  std::string Field(int kind) {
    el::types::Field f;
    f.Type = static_cast<lib::procedure::meta::element::Type>(kind);
    f.Label = "поле";
    auto id = client_->AddField(f, user_.OrganizationID, user_.UserID);
    EXPECT_THAT(id, IsOk());
    // The alias is not set by the caller, so the field is read back to learn it. If the insert
    // failed, id 0 is looked up and the test goes on with failed expectations instead of
    // dereferencing an empty result.
    auto stored = client_->GetField(id ? *id : 0, user_.OrganizationID);
    EXPECT_THAT(stored, IsOk());
    return stored ? stored->Name : "";
  }

  base::Result<> Guard(fsm::ConditionFn fn, const fsm::Context& c) {
    // The suite's dependencies are copied, so replacing the alias lookup below affects this call
    // alone.
    auto deps = std::make_shared<fsm::Deps>(*Handles());
    // The lambda shares ownership of the client, and it returns the library's error unchanged.
    // That is why an unknown alias reaches the caller as kNotFound.
    deps->field_by_alias = [client = client_](std::string_view alias,
                                              std::uint64_t organization) -> base::Result<fsm::FieldRef> {
      auto f = client->GetFieldByAlias(alias, organization);
      if (!f) return std::unexpected(f.error());
      return fsm::FieldRef{.Type = f->Type, .Name = f->Name, .Label = f->Label};
    };
    return fn(*deps, c);
  }

  // Fills the three keys a guard compares by: the alias, the control value and the operator. No
  // document or event values are set, so a case that needs them adds them to Data.
  fsm::Context Compare(const std::string& alias, const std::string& substring, const std::string& eq) {
    fsm::Context c = Ctx("procedure", 1);
    c.ConditionContext = {{"placeholder", alias}, {"substring", substring}, {"equality", eq}};
    return c;
  }

  testsupport::Loopback services_;
  std::shared_ptr<el::Client> client_;
};

TEST_F(GuardFormTest, ValuesOfTheDocumentAndOfTheEvent) {
  const auto text = Field(2);
  const auto number = Field(15);
  lib::procedure::ApprovalEntity card;
  // The spaces and the capital letter are deliberate: the first case expects this value to equal
  // "да".
  card.Meta_info[text].Value = " Да ";
  // With a decimal comma the value does not count as a float, so the guard refuses with a reason
  // quoting it, even though the control value is 12.5.
  card.Meta_info[number].Value = "12,5";

  auto on_card = [&](fsm::Context c) {
    c.Data["object"] = fsm::ObjectOf(card);
    return c;
  };
  auto with_values = [&](fsm::Context c, nlohmann::json values) {
    c.Data["values"] = std::move(values);
    return c;
  };
  struct Case {
    const char* name;
    fsm::ConditionFn fn;
    fsm::Context ctx;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"card text", &fsm::FormValueIs, on_card(Compare(text, "да", "==")), ""},
      {"card number with a comma", &fsm::FormValueIs, on_card(Compare(number, "12.5", "==")), "Значение не float 12,5"},
      {"no card", &fsm::FormValueIs, Compare(text, "да", "=="), "No procedure data"},
      {"card as a plain map", &fsm::FormValueIs,
       [&] {
         // A JSON object in the place of what ObjectOf gives is treated like an absent card, with
         // the same reason.
         fsm::Context c = Compare(text, "да", "==");
         c.Data["object"] = {{"template_id", 1}, {"state", "s"}};
         return c;
       }(),
       "No procedure data"},
      {"no substring", &fsm::FormValueIs,
       [&] {
         // Compare sets all three keys, so a context lacking one of them is built by hand.
         fsm::Context c = Ctx("procedure", 1);
         c.ConditionContext = {{"placeholder", text}, {"equality", "=="}};
         return c;
       }(),
       "Нет подстроки"},
      {"no operator", &fsm::FormValueIs,
       [&] {
         fsm::Context c = Ctx("procedure", 1);
         c.ConditionContext = {{"placeholder", text}, {"substring", "x"}};
         return c;
       }(),
       "Нет оператора сравнения"},
      {"event values", &fsm::EventFormValueIs,
       with_values(Compare(number, "10", ">="), {{number, {{"v", "12.5"}, {"l", nullptr}}}}), ""},
      {"event values below", &fsm::EventFormValueIs,
       with_values(Compare(number, "13", ">="), {{number, {{"v", "12.5"}}}}), "FAILED"},
      {"no event values", &fsm::EventFormValueIs, Compare(number, "0", "=="),
       "Что-то не так с проверкой элемента " + number},
  };
  // An empty reason marks a case that must pass; otherwise the error text must match in full.
  for (const auto& c : cases) {
    auto held = Guard(c.fn, c.ctx);
    if (c.reason.empty()) {
      EXPECT_THAT(held, IsOk()) << c.name;
    } else {
      EXPECT_THAT(held, IsError(c.reason)) << c.name;
    }
  }
  // The values here are the number 5, not an object keyed by alias. Only the start of the reason
  // is compared, as the rest is the detail of the decoding error.
  EXPECT_THAT(Guard(&fsm::EventFormValueIs, with_values(Compare(number, "0", "=="), 5)),
              IsErrorMatching(StartsWith("Ошибка unmarshal данных формы: ")));
  // An alias the library does not know: its answer is the reason.
  EXPECT_THAT(Guard(&fsm::FormValueIs, on_card(Compare("unknown_alias", "x", "=="))),
              IsErrorCode(base::Code::kNotFound));
}

TEST_F(GuardFormTest, SumOverTheLotsOfTheEventsProcedure) {
  const auto amount = Field(15);
  const auto as_text = Field(2);  // the same values read by a text field
  const auto procedure = Procedure();
  // The value may be stored as a string or as a number: "10" and 5.5 add up to 15.5, and "x" below
  // contributes nothing.
  Lot(procedure, {{amount, {{"v", "10"}, {"l", nullptr}}}});
  Lot(procedure, {{amount, {{"v", 5.5}}}});
  Lot(procedure, {{amount, {{"v", "x"}}}});  // not a number: left out
  const auto million = Procedure();
  Lot(million, {{amount, {{"v", "400000"}}}, {as_text, {{"v", "400000"}}}});
  Lot(million, {{amount, {{"v", "600000"}}}, {as_text, {{"v", "600000"}}}});
  const auto incomplete = Procedure();
  Lot(incomplete, {{amount, {{"v", "1"}}}});
  Lot(incomplete, {{"other", {{"v", "1"}}}});

  // An empty field name stands for the amount field. The event object, not the context's own
  // object, names the procedure whose lots are summed.
  auto sum = [&](std::uint64_t id, const std::string& control, const std::string& eq,
                 const std::string& kind = "procedure", const std::string& field = "") {
    fsm::Context c = Compare(field.empty() ? amount : field, control, eq);
    c.EventObject = kind;
    c.EventObjectId = id;
    return Guard(&fsm::ProcedureLotsSumFormValueIs, c);
  };
  EXPECT_THAT(sum(procedure, "15.5", "=="), IsOk());
  // 15.5 is not less than itself, so the comparison runs and fails, which gives the plain FAILED
  // reason.
  EXPECT_THAT(sum(procedure, "15.5", "<"), IsError("FAILED"));
  EXPECT_THAT(sum(million, "1000000", "=="), IsOk());
  // The sum is written in its short form, which a text field compares as it is.
  EXPECT_THAT(sum(million, "1e+06", "==", "procedure", as_text), IsOk());
  // The same total of 1000000 is the string "1e+06" to a text field, so the digits written out do
  // not match it.
  EXPECT_THAT(sum(million, "1000000", "==", "procedure", as_text), IsError("FAILED"));
  EXPECT_THAT(sum(Procedure(), "0", "=="), IsOk());  // no lots: the sum is 0
  // The id belongs to a procedure that passed above; only the object kind differs, so the refusal
  // comes from the kind.
  EXPECT_THAT(sum(procedure, "1", "==", "procedure_lot"),
              IsError("Объект контекста должен быть процедурой, have procedure_lot"));
  // A lot without the field makes the read fail rather than count as 0.
  EXPECT_THAT(sum(incomplete, "1", "=="), IsErrorMatching(StartsWith("sql: Scan error")));
}

}  // namespace
