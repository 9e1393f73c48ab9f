// Params records of the storage service's methods.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/auth/user.h"
#include "lib/files/file.h"
#include "lib/files/layout.h"
#include "lib/paginator/paginator.h"
#include "platform/record/record.h"

namespace services::storage::request {

// The most files one registration carries, as the upload reader admits.
inline constexpr std::size_t kMaxFiles = 64;

struct AddFilesToObject {
  static constexpr std::string_view kTypeName = "request.AddFilesToObject";

  std::string Bucket;
  std::string ObjectName;
  std::uint64_t ObjectValue = 0;
  bool IsProtected = false;
  lib::files::UploadedFiles Files;
  std::uint64_t ChangerID = 0;
  lib::auth::User User;

  bool IsValid() const {
    return ChangerID != 0 && lib::files::IsKind(ObjectName) && ObjectValue != 0 && !Files.empty() &&
           Files.size() <= kMaxFiles;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddFilesToObject;
    return record::Describe(TOLM_FIELD(Bucket).Json("b"), TOLM_FIELD(ObjectName).Json("n"),
                            TOLM_FIELD(ObjectValue).Json("i"), TOLM_FIELD(IsProtected).Json("p"),
                            TOLM_FIELD(Files).Json("f"), TOLM_FIELD(ChangerID).Json("c"), TOLM_FIELD(User).Json("u"));
  }
};

// One file by id; also the delete request.
struct GetFileById {
  static constexpr std::string_view kTypeName = "request.GetFileById";

  std::uint64_t Id = 0;
  lib::auth::User User;

  bool IsValid() const { return Id != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetFileById;
    return record::Describe(TOLM_FIELD(Id).Json("i"), TOLM_FIELD(User).Json("u"));
  }
};

struct GetObjectFiles {
  static constexpr std::string_view kTypeName = "request.GetObjectFiles";

  std::string ObjectName;
  std::uint64_t ObjectValue = 0;
  lib::paginator::Limiter Limiter;

  bool IsValid() const { return !ObjectName.empty() && ObjectValue != 0 && Limiter.IsValid(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetObjectFiles;
    return record::Describe(TOLM_FIELD(ObjectName).Json("n"), TOLM_FIELD(ObjectValue).Json("i"),
                            TOLM_FIELD(Limiter).Json("l"));
  }
};

}  // namespace services::storage::request
