// The methods of the storage service, shared by its server and its client. Registering and
// deleting files are for code in this process only: the relay never passes them on.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/files/file.h"
#include "lib/rpc/method.h"
#include "services/storage/request.h"

namespace services::storage {

// The bucket every registration names.
inline constexpr std::string_view kBucket = "hisgqdrliab";

}  // namespace services::storage

namespace services::storage::api {

using lib::rpc::Method;
using lib::rpc::Reach;

struct AddFilesToObject
    : Method<"AddFilesToObject", request::AddFilesToObject, std::vector<std::uint64_t>, Reach::kInProcess> {};
struct GetAllObjectFiles : Method<"GetAllObjectFiles", request::GetObjectFiles, lib::files::FilesList> {};
struct GetObjectFiles : Method<"GetObjectFiles", request::GetObjectFiles, lib::files::FilesList> {};
struct GetFileById : Method<"GetFileById", request::GetFileById, lib::files::FileUrl> {};
struct DeleteFileById : Method<"DeleteFileById", request::GetFileById, lib::rpc::NoResult, Reach::kInProcess> {};

using Api =
    lib::rpc::Service<"storage", AddFilesToObject, GetAllObjectFiles, GetObjectFiles, GetFileById, DeleteFileById>;

}  // namespace services::storage::api
