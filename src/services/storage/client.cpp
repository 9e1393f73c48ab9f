/*
 * Calls the storage service over RPC and, for new files, first writes their content through a
 * local writer. Both ways of adding a file end in Register, which records the written files with
 * the service and removes them again if that fails. Reading and deleting are plain calls that need
 * no writer.
 */
#include "services/storage/client.h"

#include <string>

#include "services/storage/request.h"

namespace services::storage {

namespace {

// The answer of both adding methods when the client was built without a writer.
base::Error NoWriter() { return base::Error(base::Code::kUnavailable, "file storage is not configured"); }

}  // namespace

// Expects writer_ to be set, since a failed call uses it to clean up; both callers test it before
// they write anything.
base::Result<std::vector<std::uint64_t>> Client::Register(std::string_view object_name, std::uint64_t object_id,
                                                          bool is_protected, lib::files::UploadedFiles files,
                                                          std::uint64_t changer_id, const lib::auth::User& user) const {
  request::AddFilesToObject p{.Bucket = std::string(kBucket),
                              .ObjectName = std::string(object_name),
                              .ObjectValue = object_id,
                              .IsProtected = is_protected,
                              .Files = std::move(files),
                              .ChangerID = changer_id,
                              .User = user};
  // The request is passed as a named value and not moved, because its file list is needed again
  // below if the call fails.
  auto ids = rpc_.Call<api::AddFilesToObject>(p);
  // Files nobody registered are not kept.
  if (!ids) writer_->Remove(p.Files);
  return ids;
}

base::Result<std::vector<std::uint64_t>> Client::AddFilesToObject(std::string_view object_name, std::uint64_t object_id,
                                                                  const http::Request& request, bool is_protected,
                                                                  std::uint64_t changer_id,
                                                                  const lib::auth::User& user) const {
  // Tested before the upload is read, so nothing has been written when this error goes back.
  if (!writer_) return std::unexpected(NoWriter());
  // Content is written first and registered second, so an id is handed out only for a file that is
  // already stored. If writing fails, nothing is registered.
  auto files = writer_->WriteUpload(request, object_name, object_id, is_protected);
  if (!files) return std::unexpected(files.error());
  return Register(object_name, object_id, is_protected, std::move(*files), changer_id, user);
}

base::Result<std::vector<std::uint64_t>> Client::AddDownloadedFileToObject(
    std::string_view object_name, std::uint64_t object_id, std::string_view name, const lib::files::Source& source,
    const lib::auth::User& user, std::string_view meta) const {
  if (!writer_) return std::unexpected(NoWriter());
  auto file = writer_->WriteStream(object_name, object_id, name, source, meta);
  if (!file) return std::unexpected(file.error());
  // A downloaded file is registered as protected in every case, as a list of one, with the user
  // also given as the changer; an upload leaves both to its caller.
  return Register(object_name, object_id, true, {std::move(*file)}, user.UserID, user);
}

base::Result<lib::files::FilesList> Client::GetAllObjectFiles(std::string_view object_name, std::uint64_t object_id,
                                                              std::uint64_t rows, std::uint64_t page) const {
  // The row limit and the page go to the service as given, with no default or range check here.
  return rpc_.Call<api::GetAllObjectFiles>(request::GetObjectFiles{.ObjectName = std::string(object_name),
                                                                   .ObjectValue = object_id,
                                                                   .Limiter = {.RowsLimit = rows, .Current = page}});
}

base::Result<lib::files::FilesList> Client::GetObjectFiles(std::string_view object_name, std::uint64_t object_id,
                                                           std::uint64_t rows, std::uint64_t page) const {
  // Takes the same request as GetAllObjectFiles; only the method called differs.
  return rpc_.Call<api::GetObjectFiles>(request::GetObjectFiles{.ObjectName = std::string(object_name),
                                                                .ObjectValue = object_id,
                                                                .Limiter = {.RowsLimit = rows, .Current = page}});
}

base::Result<lib::files::FileUrl> Client::GetFile(std::uint64_t file_id, const lib::auth::User& user) const {
  // The answer is a FileUrl, not the file's content. The user goes along in the request.
  return rpc_.Call<api::GetFileById>(request::GetFileById{.Id = file_id, .User = user});
}

base::Result<> Client::DeleteFileById(std::uint64_t file_id, const lib::auth::User& user) const {
  // Uses the same request type as GetFileById, the file's id and the user. The method is declared
  // for calls within this process only, as is the registration, so neither is passed on by the
  // relay.
  return rpc_.Call<api::DeleteFileById>(request::GetFileById{.Id = file_id, .User = user});
}

}  // namespace services::storage
