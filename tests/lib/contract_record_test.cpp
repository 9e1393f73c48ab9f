// The contract record: its stored meta read and written, the changed fields of an edit, a new
// contract from its type, the card menu, the closing-document actions, the export maps of a
// type, the tree of contracts and the column readers of stages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "lib/contract/contract.h"
#include "lib/contract/menu.h"
#include "lib/contract/template.h"
#include "support/matchers.h"

namespace {

namespace contract = lib::contract;
namespace element = lib::procedure::meta::element;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

// Drives contract and contract-type records entirely in memory. JSON text is placed in RawMeta and
// Rights, Unmarshal turns it into MetaInfo and Actions, and Marshal writes MetaInfo back into
// RawMeta. Small builders supply form fields, a contract type, a fixed moment and contracts with
// chosen rights, so the tests share no mutable state. Where links are checked, the expected ids
// come from the same scrambler that is handed to the code under test, which works only while equal
// ids encrypt to equal text.
contract::FormElement RecordField(const char* name, element::Type type, std::vector<std::string> visible,
                                  std::vector<std::string> editable) {
  element::Element e;
  e.Name = name;
  e.Label = std::string("Поле ") + name;
  e.Type = type;
  return contract::FormElement{
      .Element = e, .Order = 1, .Visibility = std::move(visible), .Access = std::move(editable)};
}

// Access labels come from the contract's separate Rights text. The "r" list inside the stored meta
// is replaced on reading, even when it holds labels, so editing the stored meta cannot grant
// access.
TEST(ContractMeta, UnmarshalTakesTheReadersRightsNotTheStoredOnes) {
  struct Case {
    const char* name;
    std::string meta;
    std::string rights;
  };
  for (const Case& c : std::vector<Case>{
           {"no entry for the reader", R"({"r": ["x"], "cs": {"Alias": "state_initial"}})", "[]"},
           {"a contract never read", R"({"r": ["x"], "cs": {"Alias": "state_initial"}})", ""},
           {"null stored", R"({"r": null, "cs": {"Alias": "state_initial"}})", "[]"},
       }) {
    SCOPED_TRACE(c.name);
    contract::Contract k{.RawMeta = c.meta, .Rights = c.rights};
    ASSERT_THAT(k.Unmarshal(), IsOk());
    // Present but empty differs from absent: after a successful read the optional holds a list,
    // while a contract fresh from CreateContract may have no list at all. The check also guards
    // the dereference that follows.
    ASSERT_TRUE(k.MetaInfo.Rights.has_value());
    EXPECT_TRUE(k.MetaInfo.Rights->empty());
    EXPECT_FALSE(k.HasAccess("x"));
    EXPECT_FALSE(k.HasAccess(""));
  }
  // The positive counterpart: both sources name a label here, and only the one from the Rights
  // text grants access.
  contract::Contract k{.RawMeta = R"({"r": ["x"]})", .Rights = R"(["contract_view"])"};
  ASSERT_THAT(k.Unmarshal(), IsOk());
  EXPECT_TRUE(k.HasAccess("contract_view"));
  EXPECT_FALSE(k.HasAccess("x"));
}

// The meta has no "at" key, so the action set falls back to "default". That set, combined with the
// state state_initial, yields two moves, and their order is part of the check.
TEST(ContractMeta, AbsentSetReadsAsDefaultAndOffersItsButtons) {
  contract::Contract k{.RawMeta = R"({"cs": {"ID": 1, "Alias": "state_initial"}})", .Rights = "[]"};
  ASSERT_THAT(k.Unmarshal(), IsOk());
  EXPECT_EQ(k.MetaInfo.ActionsType, "default");
  std::vector<std::string> names;
  for (const auto& a : k.Actions) names.push_back(a.Event.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"contract-to-sign", "contract-not-actual"}));
  EXPECT_TRUE(k.MetaInfo.FormValues.empty());
  // A second read starts over: nothing of the first stays.
  k.RawMeta = R"({"at": "ds", "tn": "Второй"})";
  ASSERT_THAT(k.Unmarshal(), IsOk());
  // The same object is read twice, so the two moves and the state from the first text would still
  // be here if Unmarshal only added to or overwrote what the new text mentions.
  EXPECT_TRUE(k.Actions.empty());
  EXPECT_FALSE(k.MetaInfo.CurrentState.has_value());
  EXPECT_EQ(k.MetaInfo.ActionsType, "ds");
}

// Unmarshal reads the meta first and the rights second. A failure in the first step leaves the
// second untried, and the two kinds of failure leave the record in different conditions.
TEST(ContractMeta, BrokenMetaOrRightsAnswerTheirJsonError) {
  struct Case {
    const char* name;
    std::string meta;
    std::string rights;
    base::Code code;
    std::string text;  // part of the JSON error
    bool meta_read;    // the meta's fields were read before the failure
  };
  // Valid meta shared by the last two cases, so that they can fail only at the rights.
  const std::string meta = R"({"tn": "Тип", "cs": {"Alias": "state_initial"}})";
  // The doubled backslash in the NUL case puts the six-character JSON escape into the text, not a
  // raw zero byte. The text is therefore well-formed JSON and is refused for its content, which is
  // why its code is kInvalid while the other cases answer kInternal.
  for (const Case& c : std::vector<Case>{
           {"meta not JSON", R"({"tn": "Тип", )", "[]", base::Code::kInternal, "unexpected end of JSON input", false},
           {"meta of a wrong kind", R"({"tn": 5})", "[]", base::Code::kInternal,
            "cannot unmarshal number into field tn", false},
           {"meta with a NUL", "{\"tn\": \"a\\u0000b\"}", "[]", base::Code::kInvalid, "U+0000", false},
           {"rights not JSON", meta, "[contract_view", base::Code::kInternal, "invalid character 'c'", true},
           {"rights not a list", meta, R"({"7": []})", base::Code::kInternal, "cannot unmarshal object", true},
       }) {
    SCOPED_TRACE(c.name);
    contract::Contract k{.RawMeta = c.meta, .Rights = c.rights};
    // Seeds one move, so the emptiness check below proves that a failed read clears the list and
    // does not merely leave it untouched.
    k.Actions.push_back({});
    auto read = k.Unmarshal();
    EXPECT_THAT(read, IsErrorCode(c.code));
    EXPECT_THAT(read, IsErrorMatching(testing::HasSubstr(c.text)));
    EXPECT_TRUE(k.Actions.empty());  // the moves are not offered after a failure
    EXPECT_FALSE(k.HasAccess("contract_view"));
    // With broken rights the type name and state are already filled in. A caller therefore has to
    // look at the returned result: filled meta fields do not show that the read succeeded.
    if (c.meta_read) {
      EXPECT_EQ(k.MetaInfo.TypeName, "Тип");
      EXPECT_EQ(k.StateAlias(), "state_initial");
    }
  }
}

TEST(ContractMeta, RoundTripKeepsEveryKey) {
  contract::Contract k;
  contract::ContractMeta& m = k.MetaInfo;
  // Each part of the meta gets a value, and the numeric ids differ (3, 4 and 6), so a dropped key
  // or two swapped ones would show up in the comparison.
  m.Form = {{"a", RecordField("a", 2, {"state_initial"}, {"state_initial"})}};
  m.Rights = std::vector<std::string>{"contract_view"};
  m.TypeName = "Поставка";
  m.Creator = lib::auth::User{.UserID = 7, .OrganizationID = 70};
  m.SubdivisionName = "Склад";
  m.FormValues["a"] = {.Value = "1", .Label = "один", .Info = {{"k", 1}}};
  m.FormValues["b"] = {.Value = "2", .Label = ""};
  m.CurrentState = contract::ContractStates().at("state_contract_progress");
  m.ProcedureId = 3;
  m.LotId = 4;
  m.ProcedureNumber = "П-5";
  m.ProposalId = 6;
  m.ActionsType = "ds";
  m.ShipmentsForm = {{"s", RecordField("s", 2, {}, {})}};
  m.PaymentsForm = {{"p", RecordField("p", 15, {}, {})}};
  m.ClDocsForm = {{"c", RecordField("c", 32, {}, {})}};
  ASSERT_THAT(k.Marshal(), IsOk());
  const auto stored = nlohmann::json::parse(k.RawMeta);
  std::vector<std::string> keys;
  for (const auto& [key, value] : stored.items()) keys.push_back(key);
  // The key set must match exactly. A renamed key would make already stored contracts read back
  // without that part, and a new key fails here until it is added to the list.
  EXPECT_THAT(keys, testing::UnorderedElementsAre("f", "r", "tn", "uc", "sn", "form_values", "cs", "pi", "li", "pn",
                                                  "proposal_id", "at", "sf", "pf", "cdf"));
  // The state is stored whole, with its id, title and group, and not as an alias to look up later.
  EXPECT_EQ(stored["cs"], (nlohmann::json{{"ID", 100},
                                          {"Title", "Исполнение"},
                                          {"Alias", "state_contract_progress"},
                                          {"Group", "state_group_progress"},
                                          {"Ideal", true}}));
  EXPECT_FALSE(stored["form_values"]["b"].contains("i"));  // empty information is left out

  // Rights must be given again because reading ignores the stored "r". The same single label is
  // used, so that the second Marshal can reproduce the first text's content.
  contract::Contract back{.RawMeta = k.RawMeta, .Rights = R"(["contract_view"])"};
  ASSERT_THAT(back.Unmarshal(), IsOk());
  ASSERT_THAT(back.Marshal(), IsOk());
  EXPECT_EQ(nlohmann::json::parse(back.RawMeta), stored);
  EXPECT_EQ(back.MetaInfo.FormValues, m.FormValues);
}

// A row appears only when the value changed and the field is both visible and editable in the
// contract's current state. Of the eleven fields, read_only, hidden and same fail one of these
// conditions, which leaves eight rows.
TEST(ContractMetaDiff, ChangedFieldsEditableNowWithLabelsAndPlainNumbers) {
  contract::Contract k;
  k.MetaInfo.CurrentState = contract::ContractStates().at("state_contract_progress");
  const std::vector<std::string> now = {"state_contract_progress"};
  // This field has an options loader, so its row shows the labels, [Работы] -> [Товар Услуга], and
  // not the underlying values 1 and 2.
  auto kind = RecordField("kind", 4, now, now);
  kind.Element->OptionsLoader = 1;
  // The number fields carry a format that shapes their text: price turns 1000000 into "1 000 000",
  // and quantity turns 0.000001 into "0,000001". The plain field named fraction holds the same
  // number as price but prints it with a dot and no grouping.
  auto price = RecordField("price", 15, now, now);
  price.Element->Format = 1;
  auto quantity = RecordField("quantity", 37, now, now);
  quantity.Element->Format = 4;
  const contract::DFS form = {
      {"text", RecordField("text", 2, now, now)},
      {"big", RecordField("big", 2, now, now)},
      {"fraction", RecordField("fraction", 2, now, now)},
      {"list", RecordField("list", 2, now, now)},
      {"kind", kind},
      {"price", price},
      {"quantity", quantity},
      {"gained", RecordField("gained", 2, now, now)},
      {"read_only", RecordField("read_only", 2, now, {})},
      {"hidden", RecordField("hidden", 2, {}, now)},
      {"same", RecordField("same", 2, now, now)},
  };
  // Here fraction, list, gained and quantity have no earlier entry. A missing entry counts as a
  // change from nothing, so their rows have an empty left side.
  const lib::procedure::EntityValues before = {
      {"text", {.Value = "старое", .Label = ""}},
      {"big", {.Value = 5, .Label = nullptr}},
      {"price", {.Value = 1000000, .Label = nullptr}},
      {"kind", {.Value = "1", .Label = nlohmann::json::array({"Работы"})}},
      {"read_only", {.Value = "a", .Label = nullptr}},
      {"hidden", {.Value = "a", .Label = nullptr}},
      {"same", {.Value = "x", .Label = nullptr}},
  };
  const lib::procedure::EntityValues after = {
      {"text", {.Value = "новое", .Label = nullptr}},
      {"big", {.Value = 1000000, .Label = nullptr}},
      {"fraction", {.Value = 123456789012.34, .Label = nullptr}},
      {"list", {.Value = nlohmann::json::array({"a", 2, true}), .Label = nullptr}},
      {"kind", {.Value = "2", .Label = nlohmann::json::array({"Товар", "Услуга"})}},
      {"gained", {.Value = "есть", .Label = nullptr}},
      {"price", {.Value = 123456789012.34, .Label = nullptr}},
      {"quantity", {.Value = 0.000001, .Label = nullptr}},
      {"read_only", {.Value = "b", .Label = nullptr}},
      {"hidden", {.Value = "b", .Label = nullptr}},
      {"same", {.Value = "x", .Label = nullptr}},
  };
  std::vector<std::string> rows;
  for (const auto& r : k.MetaDiffAny(before, after, form))
    rows.push_back(r.Label + ": " + r.LastValue + " -> " + r.CurrentValue);
  // Rows are compared without regard to order. The values 5 and 1000000 in big are JSON numbers in
  // a text field, and the larger one must print in full digits, not as 1e+06.
  EXPECT_THAT(rows, testing::UnorderedElementsAre(
                        "Поле text: старое -> новое", "Поле big: 5 -> 1000000", "Поле fraction:  -> 123456789012.34",
                        "Поле list:  -> [a 2 true]", "Поле kind: [Работы] -> [Товар Услуга]", "Поле gained:  -> есть",
                        "Поле price: 1 000 000 -> 123 456 789 012,34", "Поле quantity:  -> 0,000001"));
  // The card's own form and values.
  k.MetaInfo.Form = form;
  // MetaDiff takes only the earlier values and uses the contract's own form and current values for
  // the rest, so it has to find the same eight rows as the call above.
  k.MetaInfo.FormValues = after;
  EXPECT_EQ(k.MetaDiff(before).size(), 8u);
  // In another state the same fields are neither visible nor editable.
  k.MetaInfo.CurrentState = contract::ContractStates().at("state_contract_closing");
  // The values still differ, but the fields list only state_contract_progress, so the state alone
  // removes all the rows.
  EXPECT_TRUE(k.MetaDiff(before).empty());
}

TEST(ContractPlainText, NumbersWithoutExponentListsInBracketsAbsentEmpty) {
  struct Case {
    nlohmann::json value;
    std::string text;
  };
  // Integer and floating JSON numbers of equal value give the same text, and 1e21, which is beyond
  // 64-bit integers, still prints all its digits. Strings lose their quotes, and nested lists keep
  // their own brackets, as in [a [1 2]].
  for (const Case& c : std::vector<Case>{{1000000, "1000000"},
                                         {1000000.0, "1000000"},
                                         {123456789012.34, "123456789012.34"},
                                         {1e21, "1000000000000000000000"},
                                         {-0.5, "-0.5"},
                                         {nullptr, ""},
                                         {"текст", "текст"},
                                         {false, "false"},
                                         {nlohmann::json::array({"a", nlohmann::json::array({1, 2})}), "[a [1 2]]"},
                                         {nlohmann::json::array(), "[]"}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(contract::PlainText(c.value), c.text);
  }
}

// The local moment 05.03.2024 14:07:09 in the process's zone.
std::chrono::system_clock::time_point FixedClock() {
  std::tm tm{};
  // The tm fields count years from 1900 and months from zero, so month 2 is March.
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 7;
  tm.tm_sec = 9;
  // A negative value lets mktime work out whether summer time applies. Since mktime reads the
  // fields as local time, formatting the result locally gives 14:07:09 in whatever zone the tests
  // run.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Builds the type from JSON so its defaults pass through the real reader. Fields a and b have
// default values, c and d have none, and no_value has a label alone. Rights are keyed by state
// here, while a contract holds one flat list.
contract::Template CreationType() {
  contract::Template type;
  type.TemplateID = 3;
  type.Name = "Поставка";
  type.RawMeta = R"({
    "f": {
      "a": {"e": {"n": "a", "t": 2}, "dv": {"v": "из типа", "l": ""}},
      "b": {"e": {"n": "b", "t": 2}, "dv": {"v": "из типа", "l": ""}},
      "c": {"e": {"n": "c", "t": 2}},
      "d": {"e": {"n": "d", "t": 2}},
      "no_value": {"e": {"n": "no_value", "t": 2}, "dv": {"l": "только подпись"}},
      "contract_number": {"e": {"n": "contract_number", "t": 2}, "dv": {"v": "из типа", "l": ""}},
      "contract_object": {"e": {"n": "contract_object", "t": 2}, "dv": {"v": "предмет из типа", "l": ""}},
      "date_procedure_create": {"e": {"n": "date_procedure_create", "t": 2}, "dv": {"v": "01.01.2000 00:00:00"}}
    },
    "cf": {"s": {"e": {"n": "s", "t": 2}}},
    "pf": {"p": {"e": {"n": "p", "t": 15}}},
    "cdf": {"k": {"e": {"n": "k", "t": 32}}},
    "r": {"state_initial": ["contract_view", "contract_edit"], "state_contract_progress": ["contract_view"]},
    "at": "ds"
  })";
  // EXPECT is used because ASSERT macros return without a value and so compile only in functions
  // returning void. After a failure here the caller still receives the type.
  EXPECT_THAT(type.Unmarshal(), IsOk());
  return type;
}

// Later sources override earlier ones: type default, then procedure, then lot, then proposal.
// Field b ends as "лот" because the proposal does not mention it, while c, held by both lot and
// proposal, ends as "заявка".
TEST(ContractCreate, FormValuesByPrecedence) {
  const contract::Template type = CreationType();
  const lib::auth::User user{
      .UserID = 7, .OrganizationID = 70, .SubdivisionID = 700, .SubdivisionName = "Склад", .SessionID = "s"};
  lib::procedure::ApprovalEntity procedure;
  procedure.ProcId = 11;
  procedure.ProcNumber = "П-11";
  // The form has no field x, so this value must not reach the contract.
  procedure.Meta_info = {{"a", {.Value = "процедура"}}, {"b", {.Value = "процедура"}}, {"x", {.Value = "нет в форме"}}};
  lib::procedure::Lot lot;
  lot.ID = 12;
  // The value under the last key reappears on the contract as counteragent, although the type's
  // form has no field of that name.
  lot.Values = {
      {"b", {.Value = "лот"}}, {"c", {.Value = "лот"}}, {"CvkQ05owlvAP8aXa5Eeb", {.Value = "5", .Label = "ООО"}}};
  lib::procedure::Proposal proposal;
  proposal.ID = 13;
  // The contract number has its own order: the number passed to CreateContract beats the type's
  // default, and the proposal's number beats the passed one. The result is thus "Н-1" without a
  // usable proposal and "З-1" with one.
  proposal.Values.Form = {
      {"c", {.Value = "заявка"}}, {"d", {.Value = "заявка"}}, {"contract_number", {.Value = "З-1"}}};

  struct Case {
    const char* name;
    bool with_procedure, with_lot, with_proposal;
    std::map<std::string, std::string> values;  // alias to "v"; "-" absent
    std::uint64_t procedure_id, lot_id, proposal_id;
  };
  // In the last case a lot and a proposal are supplied without a procedure. Both are ignored:
  // their values do not appear and their ids stay 0.
  const std::vector<Case> cases = {
      {"type only",
       false,
       false,
       false,
       {{"a", "из типа"}, {"b", "из типа"}, {"c", "-"}, {"d", "-"}, {"counteragent", "-"}, {"contract_number", "Н-1"}},
       0,
       0,
       0},
      {"procedure",
       true,
       false,
       false,
       {{"a", "процедура"}, {"b", "процедура"}, {"c", "-"}, {"x", "-"}, {"counteragent", "-"}},
       11,
       0,
       0},
      {"procedure and lot",
       true,
       true,
       false,
       {{"a", "процедура"}, {"b", "лот"}, {"c", "лот"}, {"d", "-"}, {"counteragent", "5"}},
       11,
       12,
       0},
      {"procedure, lot and proposal",
       true,
       true,
       true,
       {{"a", "процедура"}, {"b", "лот"}, {"c", "заявка"}, {"d", "заявка"}, {"contract_number", "З-1"}},
       11,
       12,
       13},
      {"lot and proposal without procedure",
       false,
       true,
       true,
       {{"a", "из типа"}, {"b", "из типа"}, {"c", "-"}, {"counteragent", "-"}, {"contract_number", "Н-1"}},
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The proposal pointer comes before the lot pointer. The compiler would catch two swapped
    // objects, but not a nullptr put in the wrong position.
    const contract::Contract k =
        contract::CreateContract(type, user, "0.12", "Н-1", "предмет", c.with_procedure ? &procedure : nullptr,
                                 c.with_proposal ? &proposal : nullptr, c.with_lot ? &lot : nullptr, FixedClock());
    const auto& values = k.MetaInfo.FormValues;
    for (const auto& [alias, v] : c.values) {
      SCOPED_TRACE(alias);
      if (v == "-")
        EXPECT_FALSE(values.contains(alias));
      else
        EXPECT_EQ(values.ValueOf(alias), v);
    }
    EXPECT_EQ(k.MetaInfo.ProcedureId, c.procedure_id);
    EXPECT_EQ(k.MetaInfo.ProcedureNumber, c.with_procedure ? "П-11" : "");
    EXPECT_EQ(k.MetaInfo.LotId, c.lot_id);
    EXPECT_EQ(k.MetaInfo.ProposalId, c.proposal_id);
    // The subject's own field takes the type's default; a default without a value never applies;
    // the clock always wins the creation time.
    EXPECT_EQ(values.ValueOf("contract_object"), "предмет из типа");
    EXPECT_FALSE(values.contains("no_value"));
    EXPECT_EQ(values.at("date_procedure_create"),
              (lib::procedure::MetaValue{.Value = "05.03.2024 14:07:09", .Label = ""}));
  }
  const contract::Contract with_lot =
      contract::CreateContract(type, user, "0", "Н-1", "п", &procedure, nullptr, &lot, FixedClock());
  // Stops the test before at() below could throw on a missing key.
  ASSERT_TRUE(with_lot.MetaInfo.FormValues.contains("counteragent"));
  EXPECT_EQ(with_lot.MetaInfo.FormValues.at("counteragent").Label, "ООО");  // the lot's value whole, label included
}

TEST(ContractCreate, RecordFromTypeAndUser) {
  const lib::auth::User user{
      .UserID = 7, .OrganizationID = 70, .SubdivisionID = 700, .SubdivisionName = "Склад", .SessionID = "s"};
  contract::Template type = CreationType();
  contract::Contract k =
      contract::CreateContract(type, user, "0.12", "Н-1", "предмет", nullptr, nullptr, nullptr, FixedClock());
  EXPECT_EQ(k.ContractId, 0u);
  EXPECT_EQ(k.TemplateId, 3u);
  EXPECT_EQ(k.OrganizationId, 70u);
  EXPECT_EQ(k.UserId, 7u);
  EXPECT_EQ(k.SubdivisionId, 700u);
  EXPECT_EQ(k.Parents, "0.12");
  EXPECT_EQ(k.StateAlias(), "state_initial");
  EXPECT_EQ(k.MetaInfo.TypeName, "Поставка");
  EXPECT_EQ(k.MetaInfo.SubdivisionName, "Склад");
  ASSERT_TRUE(k.MetaInfo.Creator.has_value());
  EXPECT_EQ(k.MetaInfo.Creator->UserID, 7u);
  EXPECT_EQ(k.MetaInfo.ActionsType, "ds");
  // These are the type's rights for state_initial, the state in which a new contract starts. The
  // shorter list for state_contract_progress is not used.
  EXPECT_EQ(k.MetaInfo.Rights, (std::vector<std::string>{"contract_view", "contract_edit"}));
  // The type keeps this form under the key "cf", but on the contract it becomes ShipmentsForm,
  // which is stored as "sf".
  EXPECT_TRUE(k.MetaInfo.ShipmentsForm.contains("s"));
  EXPECT_TRUE(k.MetaInfo.PaymentsForm.contains("p"));
  EXPECT_TRUE(k.MetaInfo.ClDocsForm.contains("k"));
  // Creation sets a state and an action set but offers no moves. Actions is filled when a contract
  // is read through Unmarshal.
  EXPECT_TRUE(k.Actions.empty());

  // A type without rights for the first state gives absent rights, stored as null.
  type.MetaInfo.Rights->erase("state_initial");
  k = contract::CreateContract(type, user, "0", "Н-1", "п", nullptr, nullptr, nullptr, FixedClock());
  EXPECT_FALSE(k.MetaInfo.Rights.has_value());
  ASSERT_THAT(k.Marshal(), IsOk());
  EXPECT_TRUE(nlohmann::json::parse(k.RawMeta).at("r").is_null());
  // Now the whole rights map is absent, not just the entry for one state. Creation has to cope
  // with both and gives the same absent list.
  type.MetaInfo.Rights.reset();
  k = contract::CreateContract(type, user, "0", "Н-1", "п", nullptr, nullptr, nullptr, FixedClock());
  EXPECT_FALSE(k.MetaInfo.Rights.has_value());
}

// Builds a contract with id 15 and the given labels. Its rights are present even when the list is
// empty, unlike those of a default Contract. An empty state leaves CurrentState unset, and an
// unknown alias makes at() throw.
contract::Contract WithRights(std::vector<std::string> rights, std::string_view state = "state_contract_progress") {
  contract::Contract k;
  k.ContractId = 15;
  k.MetaInfo.Rights = std::move(rights);
  if (!state.empty()) k.MetaInfo.CurrentState = contract::ContractStates().at(std::string(state));
  return k;
}

TEST(ContractMenu, ItemsFollowTheLabelsOnTheContract) {
  auto ids = lib::crypto::url::Scrambler::New("menu-key");
  ASSERT_THAT(ids, IsOk());
  const std::string id = ids->EncryptURLUint(15);
  // The edit label alone yields two items, since it also opens the view page.
  const auto edit_only = WithRights({"contract_edit"}).Menu(*ids);
  ASSERT_EQ(edit_only.size(), 2u);
  EXPECT_EQ(edit_only[0],
            (std::map<std::string, std::string>{
                {"Href", "/contract/view/" + id + "/"}, {"Value", "Просмотр данных"}, {"submenu", "view"}}));
  EXPECT_EQ(edit_only[1].at("Value"), "Редактировать");
  EXPECT_TRUE(WithRights({}).Menu(*ids).empty());
  EXPECT_TRUE(contract::Contract{}.Menu(*ids).empty());  // no labels read at all

  std::vector<std::string> all;
  for (const auto& r : contract::Rights()) all.emplace_back(r.Alias);
  EXPECT_EQ(all.size(), 32u);
  EXPECT_EQ(all.front(), "contract_view");
  EXPECT_EQ(all.back(), "contract_fulfilment_docs_edit");
  const auto full = WithRights(all).Menu(*ids);
  // The menu is not one item per label: all 32 labels together give 14 items. The positions
  // checked below are fixed, so inserting an item earlier in the menu shifts them.
  ASSERT_EQ(full.size(), 14u);
  EXPECT_EQ(full[8].at("Href"), "/object_approval/contract/" + id + "/Qw/");
  EXPECT_EQ(full[13].at("submenu"), "logs");
}

// Runs the same four sets of labels against each known state, showing that the actions depend on
// the labels and not on which state it is. The edit label does not bring the view action with it,
// unlike in the card menu.
TEST(ContractMenu, ClosingDocumentActionsInEveryStateByRight) {
  auto ids = lib::crypto::url::Scrambler::New("menu-key");
  ASSERT_THAT(ids, IsOk());
  const std::string id = ids->EncryptURLUint(15);
  const std::string doc = ids->EncryptURLUint(9);
  struct Case {
    std::vector<std::string> rights;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {{"contract_fulfilment_docs_view"}, {"Просмотр"}},
      {{"contract_fulfilment_docs_edit"}, {"Редактировать", "Удалить", "Последний закрывающий документ"}},
      {{"contract_integration", "contract_view"}, {"Интеграция с ЕИС"}},
      {{"contract_view", "contract_edit"}, {}},
  };
  for (const auto& [alias, state] : contract::ContractStates()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(alias + " " + testing::PrintToString(c.rights));
      std::vector<std::string> values;
      for (const auto& a : WithRights(c.rights, alias).ClDocsActions(*ids, 9)) values.push_back(a.at("value"));
      EXPECT_EQ(values, c.values);
    }
  }
  const auto first = WithRights({"contract_fulfilment_docs_view"}).ClDocsActions(*ids, 9);
  ASSERT_EQ(first.size(), 1u);
  // The link carries two encrypted ids, the contract's first and the closing document's after the
  // word view.
  EXPECT_EQ(first[0], (std::map<std::string, std::string>{{"href", "/contract/cl_docs/" + id + "/view/" + doc},
                                                          {"value", "Просмотр"}}));
  EXPECT_TRUE(WithRights({"contract_fulfilment_docs_view"}, "").ClDocsActions(*ids, 9).empty());
}

// The schema name selects which of the type's two maps is rewritten. The selected map is rebuilt
// from the posted fields, so an entry that was not posted, such as "Старое", disappears.
TEST(ContractIntegrationMap, PostedFieldsReplaceTheSchemasMapWhole) {
  contract::Template type;
  type.MetaInfo.OnecMap = {{"Номер", {.Alias = "contract.contract_number", .Label = "Номер"}}};
  type.MetaInfo.IntegrationMap = {{"Старое", {.Alias = "contract.a", .Label = "А"}}};
  // Aliases on offer with their labels. The stored label is taken from here: "number" ends up with
  // "Номер договора".
  const std::map<std::string, std::string> offered = {{"contract.contract_number", "Номер договора"},
                                                      {"procedure.tender_object", "Предмет"}};
  // Two aliases are posted for "number" and only the first is kept. A field with an empty list
  // gives no entry, and neither does schema_name, which is posted along with the fields.
  type.SetIntegrationMap("ContractRequest",
                         {{"number", {"contract.contract_number", "procedure.tender_object"}},
                          {"subject", {""}},
                          {"schema_name", {"ContractRequest"}},
                          {"nothing", {}}},
                         offered);
  EXPECT_EQ(type.MetaInfo.IntegrationMap,
            (contract::IMEIS{{"number", {.Alias = "contract.contract_number", .Label = "Номер договора"}}}));
  EXPECT_EQ(type.MetaInfo.OnecMap.size(), 1u);  // the other schema's map stays
  EXPECT_TRUE(contract::In(type.MetaInfo.IntegrationMap, "contract.contract_number", "number"));
  EXPECT_FALSE(contract::In(type.MetaInfo.IntegrationMap, "procedure.tender_object", "number"));
  EXPECT_FALSE(contract::In(type.MetaInfo.IntegrationMap, "contract.contract_number", "subject"));

  type.SetIntegrationMap("ContractRequest", {{"number", {""}}}, offered);
  EXPECT_TRUE(type.MetaInfo.IntegrationMap.empty());

  type.SetIntegrationMap("OnecContract", {{"Предмет", {"procedure.tender_object"}}}, offered);
  // The returned pointer leads into the type's own meta, so it is usable only while that type
  // lives. An unknown schema gives nullptr, which a caller must check before dereferencing.
  EXPECT_EQ(type.NewIntegrationMap("OnecContract"), &type.MetaInfo.OnecMap);
  EXPECT_EQ(type.NewIntegrationMap("ContractRequest"), &type.MetaInfo.IntegrationMap);
  EXPECT_EQ(type.NewIntegrationMap("Other"), nullptr);
  EXPECT_TRUE(contract::In(*type.NewIntegrationMap("OnecContract"), "procedure.tender_object", "Предмет"));
  EXPECT_FALSE(type.NewIntegrationMap("OnecContract")->contains("Номер"));

  // Copies the type first, so that both maps can be compared after a call with an unknown schema,
  // which must change neither.
  const contract::Template before = type;
  type.SetIntegrationMap("Other", {{"x", {"contract.contract_number"}}}, offered);
  EXPECT_EQ(type.MetaInfo.OnecMap, before.MetaInfo.OnecMap);
  EXPECT_EQ(type.MetaInfo.IntegrationMap, before.MetaInfo.IntegrationMap);
}

TEST(ContractTree, NodesLinkedOpenedAndSortedByNumberText) {
  auto ids = lib::crypto::url::Scrambler::New("tree-key");
  ASSERT_THAT(ids, IsOk());
  contract::TreeSorter tree;
  // The input is out of order on purpose. Node 1 has two children but is not marked open, while
  // node 3 has none and is marked open.
  tree.T = {{.Id = 1, .Parent = 0, .Text = "9"},
            {.Id = 3, .Parent = 0, .Text = "A", .Open = true},
            {.Id = 2, .Parent = 1, .Text = "10"},
            {.Id = 4, .Parent = 1, .Text = "Б"}};
  tree.SortAndPopulate(*ids);
  std::vector<std::string> order;
  for (const auto& n : tree.T) order.push_back(n.Text + (n.Open ? "+" : ""));
  // Sorting compares text, not numbers, so "10" comes before "9", and the Cyrillic letter follows
  // the Latin one. Open is recomputed from the links: the parent gains its plus, and A loses the
  // mark it came with.
  EXPECT_EQ(order, (std::vector<std::string>{"10", "9+", "A", "Б"}));
  // After sorting, index 1 holds the node with id 1, which is the parent, and its link is built
  // from that id.
  EXPECT_EQ(tree.T[1].CryptId, ids->EncryptURLUint(1));
  EXPECT_EQ(tree.T[1].A, (std::map<std::string, nlohmann::json>{{"href", "/contract/view/" + ids->EncryptURLUint(1)},
                                                                {"redirect", true}}));
}

// Both readers refuse an absent column value with an error and do not treat it as empty data. The
// same meta object is then reused, so a failed Scan must not prevent a later successful one.
TEST(ContractColumns, StageMetaAndLinkedStagesReadTheirJson) {
  contract::FFMeta meta;
  EXPECT_THAT(meta.Scan(std::nullopt), IsError("Incompatible type for FFMeta"));
  EXPECT_THAT(meta.Scan("{"), IsErrorMatching(testing::HasSubstr("unexpected end of JSON input")));
  ASSERT_THAT(meta.Scan(R"({"form_values": {"a": {"v": "1", "l": ""}}, "uploaded_files": [{"fn": "акт.pdf"}]})"),
              IsOk());
  EXPECT_EQ(meta.FormValues.ValueOf("a"), "1");
  ASSERT_EQ(meta.UploadedFiles.size(), 1u);

  contract::LinkedFulfilments linked;
  EXPECT_THAT(linked.Scan(std::nullopt), IsError("Incompatible type for LinkedFulfilment"));
  ASSERT_THAT(linked.Scan(R"([{"title": "Этап 1", "id": 4, "is_deleted": false, "sm": "payments"}])"), IsOk());
  ASSERT_EQ(linked.size(), 1u);
  // The stage's Entity is read from the key "sm".
  EXPECT_EQ(linked[0].Entity, "payments");
  EXPECT_EQ(linked[0].ID, 4u);
}

}  // namespace
