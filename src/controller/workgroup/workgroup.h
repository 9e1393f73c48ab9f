// The team page of one document: for every document role of the user's organisation, a
// multiple select of the users who play it on the document. Viewers see the selects
// disabled; holders of the kind's edit right change and save them.
#pragma once

#include <string_view>
#include <vector>

#include "controller/common/header.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::workgroup {

inline constexpr std::string_view kFormTitle = "multiform-template";
inline constexpr std::string_view kSelectPrefix = "user_role_";
inline constexpr std::string_view kViewComment = "Просмотр команды документа";
inline constexpr std::string_view kViewTag = "КомандаДокумента";

// What a kind of document is called on the page and which of its document rights let the
// user see and change its team; none for a kind without a row.
struct Kind {
  std::string_view name;
  std::string_view view_right;  // empty: nobody sees it
  std::string_view edit_right;  // empty: nobody changes it
};
const Kind* KindOf(std::string_view entity);

// "/workgroup/:Entity/:EntityID" for GET and POST, for any signed-in user.
std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, controller::common::DocumentGUIData header);

}  // namespace controller::workgroup
