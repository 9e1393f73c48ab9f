// The classifier picker's answer: flat rows in path order (each knowing its level and the
// ids of its ancestors) turned into nested entries, with search words and chosen entries
// marked. Labels come out HTML-escaped: the only markup in them is the search marker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record/record.h"

namespace lib::form::tree {

struct Item {
  std::uint64_t ID = 0;
  std::string Label;
  bool IsNode = false;
  std::string Subpath;      // ancestor ids from the top-level section down to the parent, "1.23"
  std::uint64_t Level = 0;  // 1 for top-level sections
  bool Selected = false;
  std::vector<Item> Items;

  // The entry's own path: Subpath, a point and the id.
  std::string Path() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Item;
    return record::Describe(TOLM_FIELD(ID).Json("item_id").Db("item_id"), TOLM_FIELD(Label).Json("label").Db("label"),
                            TOLM_FIELD(IsNode).Json("is_node").OmitEmpty().Db("is_node"),
                            TOLM_FIELD(Subpath).NoJson().Db("subpath"), TOLM_FIELD(Level).NoJson().Db("level"),
                            TOLM_FIELD(Selected).Json("selected").OmitEmpty(),
                            TOLM_FIELD(Items).Json("items").OmitEmpty());
  }
};

struct Form {
  bool Success = true;
  std::string Title;
  std::string Button;
  std::vector<Item> Items;  // written as null when there are none

  template <class = void>
  static constexpr auto Fields() {
    using Self = Form;
    return record::Describe(TOLM_FIELD(Success).Json("success"), TOLM_FIELD(Title).Json("title"),
                            TOLM_FIELD(Button).Json("button"), TOLM_FIELD(Items).Json("items").NullEmpty());
  }
};

// The rows as they are.
Form Base(std::string title, std::string button, const std::vector<Item>& rows);
// The words of each label that contain the query (in any letter case) marked.
Form Search(std::string title, std::string button, std::string_view query, const std::vector<Item>& rows);
// The entries below the top level whose id is among ids marked Selected.
Form Selected(std::string title, std::string button, const std::vector<Item>& rows,
              const std::vector<std::uint64_t>& ids);

// The escaped label with each word that contains the query wrapped in the marker span; the
// escaped label unchanged when it does not contain the query.
std::string Highlight(std::string_view label, std::string_view query);

}  // namespace lib::form::tree
