// The typed client of the storage service: how every other part of the system stores, lists,
// reads and deletes files. It writes new files itself (the service runs in the same process
// and shares the storage folder), then registers them; a call that fails leaves no file.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/files/file.h"
#include "lib/files/writer.h"
#include "lib/rpc/client.h"
#include "platform/http/http.h"
#include "services/storage/api.h"

namespace services::storage {

class Client {
 public:
  // Without a writer the calls that store files answer an error; the others work.
  explicit Client(std::shared_ptr<const lib::rpc::client::Client> rpc,
                  std::shared_ptr<const lib::files::Writer> writer = nullptr)
      : rpc_(std::move(rpc)), writer_(std::move(writer)) {}

  // Every file part of the request's multipart body, as files of the object; the new ids.
  base::Result<std::vector<std::uint64_t>> AddFilesToObject(std::string_view object_name, std::uint64_t object_id,
                                                            const http::Request& request, bool is_protected,
                                                            std::uint64_t changer_id,
                                                            const lib::auth::User& user) const;
  // The stream as one protected file, its type sniffed; changed by the user.
  base::Result<std::vector<std::uint64_t>> AddDownloadedFileToObject(std::string_view object_name,
                                                                     std::uint64_t object_id, std::string_view name,
                                                                     const lib::files::Source& source,
                                                                     const lib::auth::User& user,
                                                                     std::string_view meta) const;
  // One page (from 1) of the object's files.
  base::Result<lib::files::FilesList> GetAllObjectFiles(std::string_view object_name, std::uint64_t object_id,
                                                        std::uint64_t rows, std::uint64_t page) const;
  // The same, leaving out the files held by the object's document containers.
  base::Result<lib::files::FilesList> GetObjectFiles(std::string_view object_name, std::uint64_t object_id,
                                                     std::uint64_t rows, std::uint64_t page) const;
  // The file and its download link.
  base::Result<lib::files::FileUrl> GetFile(std::uint64_t file_id, const lib::auth::User& user) const;
  base::Result<> DeleteFileById(std::uint64_t file_id, const lib::auth::User& user) const;

 private:
  base::Result<std::vector<std::uint64_t>> Register(std::string_view object_name, std::uint64_t object_id,
                                                    bool is_protected, lib::files::UploadedFiles files,
                                                    std::uint64_t changer_id, const lib::auth::User& user) const;

  lib::rpc::client::Stub<api::Api> rpc_;
  std::shared_ptr<const lib::files::Writer> writer_;
};

}  // namespace services::storage
