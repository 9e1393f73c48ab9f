/*
 * Builds form elements in memory, runs them through the render and view functions, and reads the
 * outcome back. The elements are shared pointers, so rendering writes values, labels, errors,
 * orders and hash names into the very objects a test still holds, and many assertions look there
 * instead of at the returned context. Setup comes before rendering: SetupElem attaches the checks,
 * Render then runs them and fills in the error text. In the other direction, ParseForm and
 * MapValuesToElement turn posted data back into stored values, finding each field by its hashed
 * name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "lib/procedure/meta/form/form.h"
#include "lib/procedure/meta/render/render.h"
#include "lib/procedure/meta/view/view.h"
#include "support/matchers.h"

namespace {

namespace element = lib::procedure::meta::element;
namespace form = lib::procedure::meta::form;
namespace render = lib::procedure::meta::render;
namespace view = lib::procedure::meta::view;
using lib::procedure::EntityValues;
using lib::procedure::MetaValue;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::IsErrorCode;
using testsupport::IsOk;

constexpr std::string_view kSalt = "Abc_defgh";
// Loaders is null for every render in these tests. The lot test still reaches its lot because the
// reader travels through SetupElem, not through this environment.
const render::Env kEnv{.OrganizationID = 77, .Loaders = nullptr};

// The label is derived from the name, so Made(2, "price") is headed "Поле price"; the table header
// expectations depend on that prefix. Group 0 is the default.
form::ElementRef Made(element::Type kind, std::string name, std::uint64_t group = 0) {
  auto e = std::make_shared<element::Element>();
  e->Type = kind;
  e->Name = std::move(name);
  // Must read e->Name, as the name parameter has already been moved from.
  e->Label = "Поле " + e->Name;
  e->GroupID = group;
  return e;
}

// An omitted label is JSON null, which is how a value without display text is told from one whose
// text is empty.
MetaValue Stored(nlohmann::json v, nlohmann::json l = nullptr) { return MetaValue{std::move(v), std::move(l), {}}; }

// Keeps the order of ctx.Groups, so comparing the result checks the sorting as well as the set of
// groups.
std::vector<std::string> GroupLabels(const form::GroupPageContext& ctx) {
  std::vector<std::string> out;
  for (const auto& g : ctx.Groups) out.push_back(g.Label);
  return out;
}

std::vector<std::string> Names(const form::ElementList& elements) {
  std::vector<std::string> out;
  for (const auto& e : elements) out.push_back(e->Name);
  return out;
}

// The body is sent as given, with no escaping here. Callers must pass text that is already
// form-encoded, which also lets them pass a deliberately malformed one.
http::Request RenderPost(std::string body) {
  http::Request r;
  r.method = "POST";
  r.header.Set("Content-Type", "application/x-www-form-urlencoded");
  r.body = std::move(body);
  return r;
}

TEST(ProcedureRender, GroupsOrdersAndHiddenElements) {
  // Elements refer to a group by the number inside the entry (5 or 6), not by the map key "a" or
  // "b". The last number is the order, so 6 comes before 5.
  const render::Groups groups = {{"a", {5, "Пятая", 2}}, {"b", {6, "Шестая", 1}}};
  const render::Orders orders = {{"first", 3}, {"second", 2}, {"fifth", 1}};
  struct Case {
    const char* what;
    form::ElementList elements;
    std::vector<std::string> want_groups;
  };
  // In the first case no element belongs to group 6, yet "Шестая" is expected: a known group is
  // listed even when empty. Group 0 differs, appearing only when some element is in it, as the
  // second case shows.
  std::vector<Case> cases = {
      {"group 0 present", {Made(2, "first"), Made(2, "fifth", 5)}, {"Общая информация", "Шестая", "Пятая"}},
      {"no group 0", {Made(2, "fifth", 5), Made(2, "sixth", 6)}, {"Шестая", "Пятая"}},
  };
  for (auto& c : cases) {
    auto view_ctx = render::RenderView(c.elements, {}, orders, kSalt, groups, kEnv);
    auto form_ctx = render::Render(c.elements, {}, orders, kSalt, groups, kEnv);
    // Group 0 has order 0; the others come by their own orders.
    EXPECT_EQ(GroupLabels(view_ctx), c.want_groups) << c.what;
    EXPECT_EQ(GroupLabels(view_ctx), GroupLabels(form_ctx)) << c.what;
  }

  // Unknown groups are hidden; a missing order is 1, before order 2.
  form::ElementList elements = {Made(2, "second"), Made(2, "unordered"), Made(2, "stray", 9)};
  // With no groups passed, "stray" in group 9 has nowhere to go. "unordered" takes order 1 and
  // overtakes "second" with order 2, although it comes later in the input.
  auto ctx = render::RenderView(elements, {}, orders, kSalt, {}, kEnv);
  ASSERT_EQ(ctx.Groups.size(), 1u);
  EXPECT_EQ(ctx.Groups[0].Label, "Общая информация");
  EXPECT_THAT(Names(ctx.Groups[0].Elements), ElementsAre("unordered", "second"));
  // Index 1 is still "unordered" after rendering, so sorting happens in the context and leaves the
  // caller's list in its own order, while the computed order is written to the element.
  EXPECT_EQ(elements[1]->Order, 1);
  EXPECT_EQ(elements[0]->HashName, form::Hash(kSalt, "second"));
  EXPECT_EQ(ctx.Title, "");
}

TEST(ProcedureRender, LabelKindsShowTheirLabelInViewsAndTables) {
  // Each entry holds a value and a different label, so every expected text below reveals which of
  // the two was used.
  const EntityValues values = {{"agent", Stored("15", nlohmann::json::array({"ООО Ромашка 7701"}))},
                               {"tree", Stored("44", "Ветка")},
                               {"text", Stored("слово", "не показывается")}};
  struct Case {
    element::Type kind;
    const char* alias;
    std::string view_value, form_value, table_cell;
  };
  // Kind 23 shows its label in views and tables, a list being printed in brackets, but the form
  // needs the raw "15". Kind 1001 swaps in the label only in tables. Kind 2 ignores its label
  // everywhere.
  const std::vector<Case> cases = {
      {23, "agent", "[ООО Ромашка 7701]", "15", "[ООО Ромашка 7701]"},
      {1001, "tree", "44", "44", "Ветка"},
      {2, "text", "слово", "слово", "слово"},
      {2, "absent", "", "", ""},
      {23, "absent", "", "", ""},
  };
  for (const auto& c : cases) {
    form::ElementList one = {Made(c.kind, c.alias)};
    // One element goes through view, form and table in turn. Each pass has to replace what the
    // previous one left: for the agent, the view writes the bracketed label and the form must put
    // "15" back.
    render::RenderView(one, values, {}, kSalt, {}, kEnv);
    // ElementsAre with one argument demands exactly one entry, so an absent value must become a
    // single empty string and not an empty list.
    EXPECT_THAT(one[0]->Value, ElementsAre(c.view_value)) << c.kind << " " << c.alias;
    render::Render(one, values, {}, kSalt, {}, kEnv);
    EXPECT_THAT(one[0]->Value, ElementsAre(c.form_value)) << c.kind << " " << c.alias;
    auto table = render::RenderTable(one, {values}, {}, kSalt, {}, "", kEnv);
    ASSERT_THAT(table, IsOk());
    ASSERT_EQ(table->Rows.size(), 1u);
    EXPECT_EQ(table->Rows[0][0], c.table_cell) << c.kind << " " << c.alias;
  }
  form::ElementList agent = {Made(23, "agent")};
  render::RenderView(agent, values, {}, kSalt, {}, kEnv);
  EXPECT_THAT(agent[0]->Labels, ElementsAre("[ООО Ромашка 7701]"));
}

TEST(ProcedureRender, TableColumnsActionsAndRows) {
  const render::Groups groups = {{"x", {4, "Четвёртая", 1}}};
  // Columns sort by group first and then by order. "other" has order 1 like "name", but sits in
  // group 4, so it follows all of group 0: name, price, files, other. "stray" is in an unknown
  // group and gets no column.
  const render::Orders orders = {{"price", 2}, {"name", 1}, {"files", 3}, {"other", 1}};
  form::ElementList elements = {Made(15, "price"), Made(2, "name"), Made(31, "files"), Made(2, "other", 4),
                                Made(2, "stray", 8)};
  // Format 1 makes the price cell group its thousands and show two decimals: 1234.5 becomes "1
  // 234,50".
  elements[0]->Format = 1;
  // The first row leaves out "other" and the second has nothing else, so between them they cover
  // both filled and missing cells.
  const std::vector<EntityValues> rows = {
      {{"price", Stored("1234.5")},
       {"name", Stored("Первый")},
       {"files", Stored(nullptr, nlohmann::json::array({"a.pdf"}))},
       {"note", Stored("заметка")},
       {"acts", Stored(nullptr, nlohmann::json::array({{{"n", "Открыть"}}}))}},
      {{"other", Stored(nlohmann::json::array({"a", "b"}))}},
  };
  // Text columns are not elements; they name a key in the row and a heading, and are placed after
  // the element columns and before the actions.
  const std::vector<render::TextColumn> text = {{"note", "Заметка"}};

  auto table = render::RenderTable(elements, rows, orders, kSalt, groups, "acts", kEnv, text);
  ASSERT_THAT(table, IsOk());
  EXPECT_THAT(table->Header, ElementsAre("Поле name", "Поле price", "Поле files", "Поле other", "Заметка", "Действия"));
  ASSERT_EQ(table->Rows.size(), 2u);
  const auto& first = table->Rows[0];
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[0], "Первый");
  EXPECT_EQ(first[1], "1 234,50");
  // The stored value is null here, so the file names can only have come from the label.
  EXPECT_EQ(first[2], (nlohmann::json{{"type", "file_list"}, {"values", {"a.pdf"}}}));
  EXPECT_EQ(first[4], "заметка");
  // The actions cell is the label's JSON passed on as it is, not turned into text.
  EXPECT_EQ(first[5], rows[0].at("acts").Label);
  const auto& second = table->Rows[1];
  EXPECT_EQ(second[0], "");  // an absent value is an empty cell, never "<nil>"
  EXPECT_EQ(second[1], "");
  EXPECT_EQ(second[3], "[a b]");
  // A missing actions cell stays null, unlike ordinary cells, which turn into an empty string.
  EXPECT_TRUE(second[5].is_null());

  auto ctx = render::TableContext(*table, "acts");
  // Counts from one: with six columns the actions are the sixth. Zero is left to mean that there
  // is no such column to point at, as the table without rows shows below.
  EXPECT_EQ(ctx.at("actionsIndex").Int(), 6);
  EXPECT_EQ(ctx.at("actions").Str(), "acts");
  EXPECT_EQ(ctx.at("cols").Len(), 6u);

  // Without an actions key neither the header nor the cell; without rows only the header.
  auto plain = render::RenderTable(elements, rows, orders, kSalt, groups, "", kEnv);
  ASSERT_THAT(plain, IsOk());
  // Four remain because this call drops the text columns along with the actions key.
  EXPECT_EQ(plain->Header.size(), 4u);
  EXPECT_EQ(plain->Rows[0].size(), 4u);
  auto empty = render::RenderTable(elements, {}, orders, kSalt, groups, "acts", kEnv);
  ASSERT_THAT(empty, IsOk());
  EXPECT_THAT(empty->Rows, IsEmpty());
  EXPECT_EQ(render::TableContext(*empty, "acts").at("actionsIndex").Int(), 0);

  // One row above the limit makes the whole call fail with kInvalid; the table is not cut short.
  // The rows may be empty, since their number alone decides.
  const std::vector<EntityValues> too_many(form::kMaxRows + 1);
  EXPECT_THAT(render::RenderTable(elements, too_many, orders, kSalt, groups, "", kEnv),
              IsErrorCode(base::Code::kInvalid));
}

TEST(ProcedureRender, SetupElemFlagsAndChecks) {
  struct Case {
    const char* what;
    element::Type kind;
    render::Placement placement;
    bool check;
    bool want_required;
    std::vector<element::Validator> want_boxes;
  };
  // Disabled clears Required and leaves no boxes. Format checks for numbers and dates (3, 5, 6)
  // are attached whatever the check flag says, whereas the required check (1) and the lot check
  // (7) need it. Required itself stays set even when its check is not attached.
  const std::vector<Case> cases = {
      {"required, checked", 2, {.Required = true}, true, true, {1}},
      {"required, not checked", 2, {.Required = true}, false, true, {}},
      {"disabled wins", 2, {.Disabled = true, .Required = true}, true, false, {}},
      {"number always", 15, {.Required = true}, false, true, {3}},
      {"six decimals", 37, {}, false, false, {3}},
      {"date", 8, {}, false, false, {5}},
      {"date and time", 9, {.Required = true}, true, true, {1, 6}},
      {"lot", 25, {}, true, false, {7}},
      {"lot unchecked", 25, {}, false, false, {}},
  };
  for (const auto& c : cases) {
    auto e = Made(c.kind, "f");
    // The context is merged, not replaced: organization_id goes from 1 to 77, while procedure_id,
    // which the incoming context lacks, keeps its 5.
    e->OptionsLoaderContext = {{"procedure_id", 5}, {"organization_id", 1}};
    render::SetupElem(*e, c.placement, {{"organization_id", 77}, {"user_id", 9}}, c.check, nullptr);
    std::vector<element::Validator> boxes;
    for (const auto& b : e->VBoxes) boxes.push_back(b.Type);
    // Compares whole vectors, so order counts: the required check comes before the check that
    // belongs to the kind, as in {1, 6}.
    EXPECT_EQ(boxes, c.want_boxes) << c.what;
    EXPECT_EQ(e->Required, c.want_required) << c.what;
    EXPECT_EQ(e->Disabled, c.placement.Disabled) << c.what;
    EXPECT_EQ(e->OptionsLoaderContext.at("organization_id"), 77u) << c.what;
    EXPECT_EQ(e->OptionsLoaderContext.at("procedure_id"), 5u) << c.what;
  }
}

TEST(ProcedureRender, RenderShowsValidatorErrors) {
  auto required = Made(2, "need");
  // "need" gets no stored value below, which is what trips its required check.
  render::SetupElem(*required, {.GroupID = 0, .Required = true}, {}, true, nullptr);
  auto number = Made(15, "sum");
  // Built with the check flag off, yet "abc" is still reported, because the number check does not
  // depend on that flag.
  render::SetupElem(*number, {}, {}, false, nullptr);
  auto disabled = Made(2, "off");
  // Also has no stored value, but being disabled it carries no checks and so ends with an empty
  // error.
  render::SetupElem(*disabled, {.Disabled = true, .Required = true}, {}, true, nullptr);
  form::ElementList elements = {required, number, disabled};
  const EntityValues values = {{"sum", Stored("abc")}};
  render::Render(elements, values, {}, kSalt, {}, kEnv);
  EXPECT_EQ(required->Error, "Поле не должно быть пустым");
  EXPECT_TRUE(required->Required);
  EXPECT_EQ(number->Error, "Значение должно быть числом");
  EXPECT_EQ(disabled->Error, "");
  EXPECT_TRUE(disabled->Disabled);
  EXPECT_FALSE(disabled->Required);
}

TEST(ProcedureRender, LotCheckReadsLotsThroughTheHandedInReader) {
  // Makes a new lot element for each reader, so an error from one call can't carry over into the
  // next.
  auto checked = [](element::LotLoader lots) {
    auto lot = Made(25, "lot");
    lot->OptionsLoader = 12;
    render::SetupElem(*lot, {}, {{"procedure_id", 3}, {"user_id", 9}}, true, std::move(lots));
    form::ElementList elements = {lot};
    render::Render(elements, {{"lot", Stored("21")}}, {}, kSalt, {}, kEnv);
    return lot->Error;
  };
  // Without a reader the check fails with the message for unreadable lot data; it does not let the
  // value through.
  EXPECT_EQ(checked(nullptr), "Не удалось получить данные лота");
  std::string asked;
  auto granted = [&](std::string_view lot, std::string_view procedure, std::uint64_t user) {
    // The reader is given the stored value "21", then the procedure and user from the setup
    // context. The procedure arrives as text and the user as a number, hence "21/3/9".
    asked = std::string(lot) + "/" + std::string(procedure) + "/" + std::to_string(user);
    lib::procedure::Lot out;
    out.Rights = {"proposal_add"};
    return base::Result<lib::procedure::Lot>(out);
  };
  EXPECT_EQ(checked(granted), "");
  EXPECT_EQ(asked, "21/3/9");
  // Reading succeeds here, but the lot grants no rights. That must give the message about missing
  // rights, distinct from the one for a failed read.
  auto refused = [](std::string_view, std::string_view, std::uint64_t) {
    return base::Result<lib::procedure::Lot>(lib::procedure::Lot{});
  };
  EXPECT_EQ(checked(refused), "Недостаточно прав для добавления заявки в указанный лот");
}

TEST(ProcedureRender, PortalRequiredFieldsByNode) {
  EXPECT_EQ(render::EisMappingKey("ProtocolRequest"), "protocol");
  EXPECT_EQ(render::EisMappingKey("PurchasePlanRequest"), "gpz");
  EXPECT_EQ(render::EisMappingKey("anything"), "procedure");

  // The keys inside an entry are matched without regard to case. "Lot.Name" is present but not
  // required, so it must never be among the results.
  const std::string mapping = R"({
    "Lot.Price": {"Alias": "price", "Label": "Цена", "Required": true},
    "Lot.Name": {"alias": "name", "required": false},
    "Proc.Number": {"ALIAS": "number", "REQUIRED": true},
    "Plain": {"Alias": "plain", "Required": true}
  })";
  struct Case {
    std::string node;
    std::vector<std::string> want;
  };
  // A node selects the entries whose key starts with that node and a dot. An empty node takes
  // every required entry, including "Plain", which has no node. Aliases come back sorted, not in
  // the order of the mapping; an unknown node gives an empty result, not an error.
  const std::vector<Case> cases = {
      {"Lot", {"price"}},
      {"Proc", {"number"}},
      {"", {"number", "plain", "price"}},
      {"Other", {}},
  };
  for (const auto& c : cases) {
    auto marked = render::EisRequiredAliases(mapping, c.node);
    ASSERT_THAT(marked, IsOk()) << c.node;
    EXPECT_EQ(std::vector<std::string>(marked->begin(), marked->end()), c.want) << c.node;
  }
  // Empty text counts as an empty mapping, although it would not parse as JSON. A top-level array
  // or a flag that is not a boolean is refused.
  auto none = render::EisRequiredAliases("", "");
  ASSERT_THAT(none, IsOk());
  EXPECT_THAT(*none, IsEmpty());
  EXPECT_THAT(render::EisRequiredAliases("[1]", ""), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(render::EisRequiredAliases(R"({"a": {"Required": "yes"}})", ""), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(render::EisRequiredAliases("{", ""), testing::Not(IsOk()));
}

TEST(ProcedureRender, ParseFormReadsValuesLabelsAndRecords) {
  const render::User user{.UserID = 9, .OrganizationID = 77, .SubdivisionID = 5, .SessionID = "session-1"};
  auto multi = Made(5, "multi");
  auto single = Made(4, "single");
  auto agent = Made(23, "agent");
  auto list = Made(1000, "list");
  list->OptionsLoaderContext = {{"reference", 12}};
  auto docs = Made(32, "docs");
  docs->OptionsLoader = 17;
  form::ElementList elements = {multi, single, agent, list, docs};
  // ParseForm looks fields up by a hash salted with the session id, so the body must be built with
  // the same id or nothing would match.
  auto name = [&](const char* alias) { return form::Hash(user.SessionID, alias); };
  // Both "multi" and "single" are posted twice. Kind 5 keeps both as an array of strings, while
  // kind 4 keeps the first, "7", as a plain string.
  const std::string body = name("multi") + "=3&" + name("multi") + "=5&" + name("single") + "=7&" + name("single") +
                           "=8&" + name("agent") + "=42&" + name("list") + "=6";

  std::vector<std::string> asked;
  render::CounteragentReader agents = [&](std::uint64_t org, std::uint64_t id) -> base::Result<render::Counteragent> {
    asked.push_back("agent " + std::to_string(org) + "/" + std::to_string(id));
    return render::Counteragent{"ООО Ромашка", "7701234567", {{"i", id}}};
  };
  // The list item is a serialized form of its own. Its fields come back as Info, with v for the
  // value, l for the labels joined by a comma and i for nested info.
  auto item = form::New("", "");
  auto kept = Made(2, "colour");
  kept->Value = {"red"};
  kept->Labels = {"Красный", "Алый"};
  item.Fields({kept});
  const std::string item_meta = item.Serialize();
  render::ListItemReader items = [&](std::uint64_t org, std::uint64_t classifier,
                                     std::uint64_t id) -> base::Result<std::string> {
    asked.push_back("item " + std::to_string(org) + "/" + std::to_string(classifier) + "/" + std::to_string(id));
    return item_meta;
  };

  auto parsed = render::ParseForm(elements, RenderPost(body), user, agents, items);
  EXPECT_TRUE(parsed.Valid);
  // Each reader runs once, in element order. The 12 is the "reference" from the list's own loader
  // context, and 77 is the user's organization.
  EXPECT_THAT(asked, ElementsAre("agent 77/42", "item 77/12/6"));
  const auto& v = parsed.Values;
  EXPECT_EQ(v.at("multi").Value, nlohmann::json::array({"3", "5"}));
  EXPECT_EQ(v.at("single").Value, "7");
  EXPECT_EQ(v.at("agent").Label, nlohmann::json::array({"ООО Ромашка 7701234567"}));
  EXPECT_EQ(v.at("agent").Info, (nlohmann::json{{"i", 42}}));
  EXPECT_EQ(v.at("list").Info, (nlohmann::json{{"colour", {{"v", "red"}, {"l", "Красный, Алый"}, {"i", nullptr}}}}));
  // An exact comparison: the loader context of "docs" holds these two entries and nothing more,
  // with no user id.
  EXPECT_EQ(docs->OptionsLoaderContext,
            (element::OptionsLoaderContext{{"organization_id", 77}, {"subdivision_id", 5}}));
  EXPECT_EQ(list->OptionsLoaderContext.at("organization_id"), 77u);

  // A failing read keeps what the post gave.
  render::CounteragentReader failing = [](std::uint64_t, std::uint64_t) -> base::Result<render::Counteragent> {
    return base::Fail(base::Code::kNotFound, "NOT_FOUND");
  };
  auto kept_value = render::ParseForm(elements, RenderPost(body), user, failing, nullptr);
  EXPECT_EQ(kept_value.Values.at("agent").Value, "42");
  EXPECT_TRUE(kept_value.Values.at("agent").Label.is_null());
}

TEST(ProcedureRender, ParseFormRefusesAnUnreadablePost) {
  const render::User user{.UserID = 9, .OrganizationID = 77, .SessionID = "session-1"};
  auto text = Made(2, "text");
  text->Value = {"kept"};
  form::ElementList elements = {text};
  const std::string name = form::Hash(user.SessionID, "text");
  // One body has a broken percent escape, the other a bare semicolon. Either one voids the whole
  // post, so even the readable pair "=1" yields no value.
  for (const std::string& body : {name + "=%zz", name + "=1;x=2"}) {
    auto parsed = render::ParseForm(elements, RenderPost(body), user, nullptr, nullptr);
    EXPECT_FALSE(parsed.Valid) << body;
    EXPECT_THAT(parsed.Values, IsEmpty()) << body;
  }
  std::string many;
  // The loop includes its upper bound and so writes kMaxRows + 1 pairs, one more than allowed.
  for (std::size_t i = 0; i <= form::kMaxRows; ++i) many += name + "=v&";
  EXPECT_FALSE(render::ParseForm(elements, RenderPost(many), user, nullptr, nullptr).Valid);
}

TEST(ProcedureRender, MapValuesToElementByFormatAndKind) {
  struct Case {
    element::Type kind;
    element::Format format;
    nlohmann::json posted;
    std::vector<std::string> want;
  };
  // Number kinds undo the display format: spaces go, non-breaking ones too, and the comma becomes
  // a dot, but the digits stay text, so "1 234,50" keeps its last zero as "1234.50". The literal
  // with the non-breaking space is split because the zeros after it would otherwise be read as
  // part of the hex escape.
  const std::vector<Case> cases = {
      {15, 1, "1 234,50", {"1234.50"}},
      {37,
       4,
       "-1\xC2\xA0"
       "000,123456",
       {"-1000.123456"}},
      {1000, 0, nlohmann::json::array({"3", "7"}), {"3", "7"}},
      {1000, 0, nlohmann::json::array({3, 7.5}), {"3", "7.5"}},
      {1000, 0, "3", {"3"}},
      {2, 0, "текст", {"текст"}},
      {2, 0, 12, {"12"}},
      {2, 0, nullptr, {}},
  };
  for (const auto& c : cases) {
    auto e = Made(c.kind, "f");
    e->Format = c.format;
    e->HashName = "h";
    // The old value has to vanish in every case, including null, which leaves an empty list.
    e->Value = {"old"};
    ASSERT_THAT(render::MapValuesToElement(*e, {{"h", c.posted}}), IsOk());
    EXPECT_EQ(e->Value, c.want) << c.posted.dump();
  }
  auto e = Made(2, "f");
  e->HashName = "h";
  e->Value = {"old"};
  // A field missing from the posted map is cleared just like a null one; the old value does not
  // survive.
  ASSERT_THAT(render::MapValuesToElement(*e, {{"other", "x"}}), IsOk());
  EXPECT_THAT(e->Value, IsEmpty());

  auto list = Made(1000, "f");
  list->HashName = "h";
  EXPECT_THAT(render::MapValuesToElement(*list, {{"h", std::vector<int>(form::kMaxRows + 1, 1)}}),
              IsErrorCode(base::Code::kInvalid));
  // The explicit length keeps the zero byte inside the string; without it the text would end at
  // "a" and be accepted as ordinary input.
  EXPECT_THAT(render::MapValuesToElement(*list, {{"h", std::string("a\0b", 3)}}), IsErrorCode(base::Code::kInvalid));
}

TEST(ProcedureRender, GridShowsDisplayTextsAndDashes) {
  auto item = form::New("", "");
  auto price = Made(15, "price");
  // The grid shows "10" despite this format, so it prints the field's own text and does not format
  // numbers the way RenderTable does.
  price->Format = 1;
  price->Value = {"10"};
  auto pick = Made(4, "pick");
  pick->Value = {"2"};
  pick->Labels = {"Второй"};
  item.Fields({price, pick});
  const std::vector<view::Column> columns = {{"price", "Цена"}, {"pick", "Выбор"}, {"gone", "Нет"}};
  // "pick" shows its label in place of "2", and "gone" has no field, so it gets a dash. Metadata
  // that can't be read keeps its row, with a dash in each column, so the row count still matches
  // the input.
  auto grid = view::Grid(columns, {{5, item.Serialize(), ""}, {6, "broken", ""}});
  EXPECT_THAT(grid.Columns, ElementsAre("Цена", "Выбор", "Нет"));
  ASSERT_EQ(grid.Rows.size(), 2u);
  EXPECT_EQ(grid.Rows[0].ID, 5u);
  EXPECT_THAT(grid.Rows[0].Columns, ElementsAre("10", "Второй", "-"));
  EXPECT_THAT(grid.Rows[1].Columns, ElementsAre("-", "-", "-"));
}

}  // namespace
