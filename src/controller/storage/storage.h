// The file pages: uploading files of a document, sending the browser to a stored file's signed
// link, deleting a file, and the public link that leads on to the download. Every decision is
// taken on the document the file belongs to, never on what the address names.
#pragma once

#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::storage {

// The route rights: reading stored files, and storing or deleting them.
inline constexpr std::string_view kViewRight = "storage";
inline constexpr std::string_view kEditRight = "storage/edit";

inline constexpr std::string_view kNoUploadRight = "Недостаточно прав для загрузки файлов!";
inline constexpr std::string_view kWrongMethod = "Wrong http method";

// The document right a user needs for an action ("view", "upload", "delete") on files of the
// kind; empty for a kind without one.
std::string_view EntityRight(std::string_view kind, std::string_view action);

// The referring page to go back to after a delete: its path and query when it is a page of
// this host, else "/".
std::string BackTo(std::string_view referer, std::string_view host);

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::storage
