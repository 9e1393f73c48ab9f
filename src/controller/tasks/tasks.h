// The task pages: the user's active tasks, the task list of one document, the view of one
// task with its comment feed, the JSON route that closes, cancels or reopens a task, and the
// dialogs that add a task to a document, edit a task and choose its assignees. The document's
// view right decides over every page besides the task's own rights.
#pragma once

#include <string_view>
#include <vector>

#include "controller/common/header.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::tasks {

// The catalogue right that acts on every task; it widens only what the task page offers.
inline constexpr std::string_view kFullAccess = "task_full_access";
inline constexpr std::string_view kLogTag = "Задачи";
inline constexpr std::string_view kNotAllowed = "NOT_ALLOWED";
inline constexpr std::string_view kNotFound = "NOT_FOUND";
inline constexpr std::string_view kReadFailed = "Ошибка получения данных";
inline constexpr std::string_view kActFailed = "Ошибка";
inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";

// A kind of document as page titles name it (genitive plural), and the document right that
// lets a user see its tasks; "" for a kind without a row, which no document grants.
std::string_view ObjName(std::string_view entity);
std::string_view ViewRight(std::string_view entity);

// The comment of the list's view entry by its "st" filter.
std::string_view ListComment(std::string_view state);

// The seven rows in their order.
std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, common::DocumentGUIData header);

}  // namespace controller::tasks
