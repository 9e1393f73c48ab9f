/*
 * Checks how flat rows become a nested answer and how that answer's labels and marks are written.
 * Row builds the input by hand, the tree functions turn it into a form, and the result is compared
 * either as bare nested ids through Shape or as whole JSON through Json. The first suits tests of
 * nesting alone, the second tests of which members are written.
 */
#include "lib/form/tree/tree.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/record/json.h"

namespace {

namespace tree = lib::form::tree;

// The subpath lists the ancestor ids from a root of 0 and leaves out the row's own id: row 50
// below 23 below 1 has level 3 and "0.1.23".
tree::Item Row(std::uint64_t id, std::uint64_t level, std::string subpath, std::string label = "x") {
  return tree::Item{.ID = id, .Label = std::move(label), .Subpath = std::move(subpath), .Level = level};
}

nlohmann::json Json(const tree::Form& f) { return nlohmann::json::parse(record::MarshalString(f)); }

// The ids of the answer as nested lists: [id, [children...]].
nlohmann::json Shape(const std::vector<tree::Item>& items) {
  // An explicit array keeps an empty list as []; a default json value would be null.
  auto out = nlohmann::json::array();
  // A leaf becomes its bare id, a parent a pair. The braces give an array here, since nlohmann
  // makes an object only when each element is itself a pair that starts with a string.
  for (const auto& i : items)
    out.push_back(i.Items.empty() ? nlohmann::json(i.ID) : nlohmann::json{i.ID, Shape(i.Items)});
  return out;
}

TEST(ClassifierTree, RowsNestByPath) {
  struct Case {
    std::string name;
    // Row order counts: sections have level 1, and a row that comes before its section is dropped.
    std::vector<tree::Item> rows;
    // When row 50 names the absent parent 23, it hangs directly on section 1 if that section has
    // no other children, and is dropped if row 2 is already there.
    std::string shape;
  } cases[] = {
      {"three sections", {Row(1, 1, "0"), Row(2, 1, "0"), Row(3, 1, "0")}, "[1,2,3]"},
      {"a child of the second sibling",
       {Row(1, 1, "0"), Row(2, 2, "0.1"), Row(23, 2, "0.1"), Row(50, 3, "0.1.23")},
       "[[1,[2,[23,[50]]]]]"},
      {"missing parent, section without children", {Row(1, 1, "0"), Row(50, 3, "0.1.23")}, "[[1,[50]]]"},
      {"missing parent, section with other children",
       {Row(1, 1, "0"), Row(2, 2, "0.1"), Row(50, 3, "0.1.23")},
       "[[1,[2]]]"},
      {"a row before the first section", {Row(2, 2, "0.1"), Row(1, 1, "0")}, "[1]"},
      {"a section with id 0 takes its rows with it", {Row(0, 1, "0"), Row(2, 2, "0.0"), Row(1, 1, "0")}, "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shape(tree::Base("ОКПД2", "Выбрать", c.rows).Items), nlohmann::json::parse(c.shape));
  }
}

TEST(ClassifierTree, BaseAnswerLeavesOutEmptyMembers) {
  auto rows = std::vector<tree::Item>{Row(1, 1, "0", "Раздел"), Row(2, 1, "0")};
  rows[1].IsNode = true;
  // Parsed JSON ignores the order of members but not an extra one, so a false is_node or an empty
  // list of children would fail the comparison.
  EXPECT_EQ(Json(tree::Base("ОКПД2", "Выбрать", rows)),
            nlohmann::json::parse(R"({"success":true,"title":"ОКПД2","button":"Выбрать",
              "items":[{"item_id":1,"label":"Раздел"},{"item_id":2,"label":"x","is_node":true}]})"));
  // Without rows the items member is still written, as null and not as [].
  EXPECT_EQ(Json(tree::Search("ОКПД2", "Выбрать", "q", {})),
            nlohmann::json::parse(R"({"success":true,"title":"ОКПД2","button":"Выбрать","items":null})"));
}

TEST(ClassifierTree, SelectedMarksOnlyEntriesBelowTheTop) {
  const std::vector<tree::Item> rows{Row(1, 1, "0"), Row(2, 2, "0.1"), Row(50, 3, "0.1.2")};
  // Id 1 is chosen but sits at the top, so it stays unmarked; 2 is not chosen; 50 is both chosen
  // and below the top.
  auto form = tree::Selected("t", "b", rows, {1, 50});
  ASSERT_EQ(form.Items.size(), 1u);
  EXPECT_FALSE(form.Items[0].Selected);
  EXPECT_FALSE(form.Items[0].Items[0].Selected);
  EXPECT_TRUE(form.Items[0].Items[0].Items[0].Selected);
}

TEST(ClassifierTree, SearchMarksWordsAndEscapesLabels) {
  struct Case {
    // A hit marks the whole word around it, whatever its case: "гайк" wraps "гайки". Runs of
    // spaces shrink to one when the label contains the query, even if no single word does, as with
    // "ы и"; without a hit they stay.
    std::string label, query, want;
  } cases[] = {
      {"Услуги по РЕМОНТУ машин", "ремонт", R"(Услуги по <span class="classifier__marker">РЕМОНТУ</span> машин)"},
      {"Болты  и  гайки", "гайк", R"(Болты и <span class="classifier__marker">гайки</span>)"},
      {"Болты и  гайки", "ы и", "Болты и гайки"},
      {"Болты  и  гайки", "шпильки", "Болты  и  гайки"},
      {"<b>жирный</b> текст", "жир", R"(<span class="classifier__marker">&lt;b&gt;жирный&lt;/b&gt;</span> текст)"},
      {"<b>x</b> & y", "нет", "&lt;b&gt;x&lt;/b&gt; &amp; y"},
      {"a <b> tag", "<b>", R"(a <span class="classifier__marker">&lt;b&gt;</span> tag)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(tree::Highlight(c.label, c.query), c.want);
  }
  // Labels are escaped in every answer, also without a search.
  const std::vector<tree::Item> rows{Row(1, 1, "0", "<b>"), Row(2, 2, "0.1", "<img src=x>")};
  const auto base = tree::Base("t", "b", rows);
  EXPECT_EQ(base.Items[0].Label, "&lt;b&gt;");
  EXPECT_EQ(base.Items[0].Items[0].Label, "&lt;img src=x&gt;");
  // The query is matched against the raw label and the words are escaped afterwards, so "IMG"
  // wraps "&lt;img" and leaves "src=x&gt;" outside the span.
  const auto found = tree::Search("t", "b", "IMG", rows);
  EXPECT_EQ(found.Items[0].Items[0].Label, R"(<span class="classifier__marker">&lt;img</span> src=x&gt;)");
}

}  // namespace
