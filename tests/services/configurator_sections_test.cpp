// Form sections of document types, edited element by element.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "platform/record/json.h"
#include "services/configurator/client.h"
#include "services/configurator_fixture.h"
#include "support/matchers.h"

namespace {

namespace form = services::configurator::form;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// Builds an element whose ElementID and Order are both the given order and whose library field is
// named after alias. Placed("zzz", 9) has ElementID 9, Order 9, field name "zzz" and label "Поле
// zzz". Setting Field matters: an element without one is refused on save.
form::Element Placed(const std::string& alias, std::uint64_t order) {
  form::Element e;
  e.ElementID = order;
  e.Order = order;
  e.Visibility = {"state_initial"};
  e.Field = services::elements::types::Field{};
  e.Field->Name = alias;
  e.Field->Label = "Поле " + alias;
  return e;
}

class ConfiguratorSectionsTest : public configuratortest::Suite {
 protected:
  void SetUp() override {
    Suite::SetUp();
    // A fatal failure or a skip in the base SetUp leaves only that function, so this one has to
    // stop by itself before it runs SQL.
    if (HasFatalFailure() || IsSkipped()) return;
    template_ = 40 + org_;
    // The row is written past the service, with one element keyed "old" in f. The other sections
    // are left out here, and the tests read cdf back as an empty section.
    Sql("INSERT INTO configurator.template_forms (template_id, organization_id, f) VALUES ($1, $2, $3::jsonb)",
        db::Args(template_, org_, nlohmann::json{{"old", {{"ei", 1}, {"e", {{"n", "old"}, {"l", "Старое"}}}}}}.dump()));
  }

  // Reads a section as raw text, past the client. A SQL NULL comes back as the word NULL, which
  // keeps it apart from an emptied section, "{}". The column name is joined into the statement
  // because a bound parameter cannot stand for a name, so pass literals only.
  std::string Section(const std::string& column = "f") const {
    return Value(
        "SELECT coalesce(" + column + "::text, 'NULL') FROM configurator.template_forms WHERE template_id = $1",
        db::Args(template_));
  }

  std::uint64_t template_ = 0;
};

TEST_F(ConfiguratorSectionsTest, OnlyTheFixedSectionsReachAStatement) {
  const std::string before = Section();
  // "F" shows that case counts. template_id is a real column of the table, so its refusal has to
  // come from the list of section names and not from the database.
  for (const std::string name : {"x", "f; DROP TABLE configurator.roles", "F", "", "meta_info", "template_id"}) {
    EXPECT_THAT(client_->GetFormElements(template_, name), IsErrorCode(base::Code::kInvalid)) << name;
    EXPECT_THAT(client_->GetElement(user_, template_, name, "old"), IsErrorCode(base::Code::kInvalid)) << name;
    EXPECT_THAT(client_->SaveElement(user_, template_, name, Placed("a", 1)), IsErrorCode(base::Code::kInvalid));
    EXPECT_THAT(client_->UpdateElement(user_, template_, name, "old", Placed("a", 1)),
                IsErrorCode(base::Code::kInvalid));
    EXPECT_THAT(client_->DeleteElement(user_, template_, name, "old"), IsErrorCode(base::Code::kInvalid));
  }
  EXPECT_EQ(Section(), before);
  for (const std::string name : {"f", "pf", "cf", "cdf"})
    EXPECT_THAT(client_->GetFormElements(template_, name), IsOk());
}

TEST_F(ConfiguratorSectionsTest, SaveKeysByTheFieldsNameAndUpdateKeepsTheStoredField) {
  // "n" says otherwise; the library field's name decides.
  auto request = Placed("alias1", 3);
  nlohmann::json answer;
  // Sent as a raw call because the client's SaveElement has no argument for a separate "n".
  ASSERT_THAT(Call("configurator.SaveElement",
                   {{"t", template_},
                    {"s", "pf"},
                    {"n", "other"},
                    {"u", {{"i", 1}, {"o", org_}}},
                    {"e", nlohmann::json::parse(record::MarshalString(request))}},
                   &answer),
              IsOk());
  EXPECT_EQ(answer["e"]["n"], "alias1");
  auto section = client_->GetFormElements(template_, "pf");
  ASSERT_THAT(section, IsOk());
  ASSERT_EQ(section->Elements.size(), 1u);
  EXPECT_EQ(section->Elements.count("alias1"), 1u);

  // The update carries another field name and label along with new placement values. Order goes
  // from 3 to 9 and Required becomes true, while the stored field stays "alias1" with its label.
  auto changed = Placed("zzz", 9);
  changed.Required = true;
  auto updated = client_->UpdateElement(user_, template_, "pf", "alias1", changed);
  ASSERT_THAT(updated, IsOk());
  ASSERT_TRUE(updated->Field);
  EXPECT_EQ(updated->Field->Name, "alias1");
  EXPECT_EQ(updated->Field->Label, "Поле alias1");
  // Read again, since the answer to the update does not by itself show what was stored.
  auto stored = client_->GetElement(user_, template_, "pf", "alias1");
  ASSERT_THAT(stored, IsOk());
  EXPECT_EQ(stored->Order, 9u);
  EXPECT_TRUE(stored->Required);
  EXPECT_EQ(stored->Field->Name, "alias1");

  // Refusals write nothing.
  const std::string before = Section("pf");
  // The same unknown name that GetElement answers with an empty element is an error for an update.
  EXPECT_THAT(client_->UpdateElement(user_, template_, "pf", "missing", changed), IsErrorCode(base::Code::kNotFound));
  form::Element bare;
  // Without a field there is no name to key the element by.
  EXPECT_THAT(client_->SaveElement(user_, template_, "pf", bare), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(Call("configurator.SaveElement", {{"t", template_}, {"s", "pf"}, {"u", {{"i", 1}, {"o", org_}}}}),
              IsErrorCode(base::Code::kInvalid));
  EXPECT_EQ(Section("pf"), before);
}

TEST_F(ConfiguratorSectionsTest, UnknownNamesAnswerEmptyAndChangeNothing) {
  // An unknown name is a success with a default element, so a caller has to look at Field or
  // ElementID, not at the status.
  auto missing = client_->GetElement(user_, template_, "f", "missing");
  ASSERT_THAT(missing, IsOk());
  EXPECT_EQ(missing->ElementID, 0u);
  EXPECT_FALSE(missing->Field);
  auto empty = client_->GetFormElements(template_, "cdf");
  ASSERT_THAT(empty, IsOk());
  EXPECT_TRUE(empty->Elements.empty()) << "a NULL section is empty";

  auto before = client_->GetFormElements(template_, "f");
  ASSERT_THAT(before, IsOk());
  ASSERT_THAT(client_->DeleteElement(user_, template_, "f", "missing"), IsOk());
  auto after = client_->GetFormElements(template_, "f");
  ASSERT_THAT(after, IsOk());
  EXPECT_EQ(record::MarshalString(*after), record::MarshalString(*before));
  ASSERT_THAT(client_->DeleteElement(user_, template_, "f", "old"), IsOk());
  // Removing the last element leaves an empty object in the column, not NULL.
  EXPECT_EQ(Section(), "{}");
}

TEST_F(ConfiguratorSectionsTest, NoRowOrAnotherOrganisationsRowIsNotFound) {
  const std::uint64_t none = template_ + 1;
  EXPECT_THAT(client_->GetFormElements(none, "f"), IsError("NOT_FOUND"));
  const auto stranger = Acting(org_ + 500, 1);
  // The first pair is the row's own user with an id that has no row, the second a user of another
  // organisation with the row that exists. Both must get the same answer.
  for (const auto& [user, id] :
       std::vector<std::pair<lib::auth::User, std::uint64_t>>{{user_, none}, {stranger, template_}}) {
    EXPECT_THAT(client_->GetElement(user, id, "f", "old"), IsError("NOT_FOUND"));
    EXPECT_THAT(client_->SaveElement(user, id, "f", Placed("b", 1)), IsError("NOT_FOUND"));
    EXPECT_THAT(client_->UpdateElement(user, id, "f", "old", Placed("b", 1)), IsError("NOT_FOUND"));
    EXPECT_THAT(client_->DeleteElement(user, id, "f", "old"), IsError("NOT_FOUND"));
  }
  EXPECT_EQ(Value("SELECT count(*) FROM configurator.template_forms WHERE template_id = $1", db::Args(none)), "0")
      << "a write never makes a row";
  EXPECT_EQ(nlohmann::json::parse(Section()).size(), 1u);
}

// A section is one JSON value, so two saves that each read it, add a key and write it back could
// drop one another's key. The 15 rounds of 3 writers use distinct aliases, "r0w0" to "r14w2", so a
// lost save shows as fewer than 45 elements.
TEST_F(ConfiguratorSectionsTest, ConcurrentSavesToOneSectionKeepEveryElement) {
  constexpr int kRounds = 15;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
      // w is copied because the loop changes it while the threads run. round can be taken by
      // reference because the threads are joined before it moves on.
      writers.emplace_back([&, w] {
        const std::string alias = "r" + std::to_string(round) + "w" + std::to_string(w);
        EXPECT_THAT(client_->SaveElement(user_, template_, "cf", Placed(alias, 1)), IsOk()) << alias;
      });
    }
    for (auto& t : writers) t.join();
  }
  auto section = client_->GetFormElements(template_, "cf");
  ASSERT_THAT(section, IsOk());
  EXPECT_EQ(section->Elements.size(), static_cast<std::size_t>(kRounds * 3));
}

}  // namespace
