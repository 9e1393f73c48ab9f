// The document-container pages of one document (a procedure, a lot, a plan position, a demand
// or a contract): the list page, the grid and card its script reads, the add, edit and copy
// forms, attaching stored files and deleting files and containers. The rights of the document
// decide, read through its document client; a container's own rights decide on top of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "controller/common/header.h"
#include "diverere/route.h"
#include "lib/commission/session.h"
#include "middleware/deps/deps.h"

namespace controller::doc_containers {

inline constexpr std::string_view kLogTag = "КонтейнерыДокументов";
inline constexpr std::string_view kFilesTag = "Файлы";
inline constexpr std::string_view kNotAllowed = "NOT_ALLOWED";

// The per-kind tables; a kind without a row gives the empty text, which no document grants.
std::string_view ObjName(std::string_view kind);
std::string_view ViewRight(std::string_view kind);
std::string_view EditRight(std::string_view kind);
std::string_view PublishRight(std::string_view kind);

// The download header of a generated document: the name quoted with its quotes, backslashes,
// control characters and every character outside ASCII replaced, then percent-encoded UTF-8.
std::string ContentDisposition(std::string_view name);
// A closed session as the commission form offers it: "Заседание #12 от 2019-03-05 10:00:00
// +0300 MSK. Name", the start in the process's local zone.
std::string SessionLabel(const lib::commission::Session& s);

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, common::DocumentGUIData header);

}  // namespace controller::doc_containers
