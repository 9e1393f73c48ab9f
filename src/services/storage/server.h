// The service "storage": the register of stored files in schema files. It registers files
// the client wrote to disk, lists an object's files page by page, answers one file with its
// download link and deletes a file's registration; each of these writes an entry to the
// object's event log, and each registered file fires "file_uploaded".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "lib/auth/user.h"
#include "lib/business_events/business_events.h"
#include "lib/files/file.h"
#include "lib/files/link.h"
#include "lib/files/settings.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "platform/db/db.h"
#include "services/storage/api.h"
#include "services/storage/request.h"

namespace services::storage {

// The section tag of an object kind in the event log; every entry also carries "Файлы".
std::string_view SectionTag(std::string_view object_name);

struct Handles {
  db::Pool pool;
  std::optional<lib::business_events::Firer> firer;  // "business-events"; none: no events
  lib::files::Links links;
  lib::files::Settings settings;
  std::string server_addr;  // general.storage-server; empty: the bucket keeps its address
};

class Server {
 public:
  explicit Server(Handles h) : h_(std::move(h)), log_(h_.pool) {}

  base::Result<std::vector<std::uint64_t>> AddFilesToObject(const request::AddFilesToObject& p) const;
  base::Result<lib::files::FilesList> GetAllObjectFiles(const request::GetObjectFiles& p) const;
  // As GetAllObjectFiles, leaving out every file held by a document container of the object.
  base::Result<lib::files::FilesList> GetObjectFiles(const request::GetObjectFiles& p) const;
  // Another organisation's file is NOT_FOUND, like a missing one.
  base::Result<lib::files::FileUrl> GetFileById(const request::GetFileById& p) const;
  base::Result<lib::rpc::NoResult> DeleteFileById(const request::GetFileById& p) const;

  lib::rpc::server::Bindings<api::Api> Methods() const;

  // Writes the front server's address into the bucket, so that every link names it.
  base::Result<> WriteServerAddr() const;
  const lib::files::Settings& Settings() const { return h_.settings; }

 private:
  // The file of that id as the user may see it.
  base::Result<lib::files::File> Read(std::uint64_t id, const lib::auth::User& user) const;
  void Log(const lib::auth::User& user, std::string_view log_type, std::string_view object_name,
           std::uint64_t object_id, std::string_view comment) const;

  // A handle of the shared pool for one call.
  db::Pool Db() const { return h_.pool; }

  Handles h_;
  mutable components::event_log::Store log_;
};

// Writes the bucket's address, logs "Allowed upload file types" and serves the listener until
// it closes. The settings have been checked by start-up (STORAGE_DIR, allowed-file-types).
void InitServer(Handles h, lib::rpc::Listener& listener, const lib::rpc::server::Options& options);

}  // namespace services::storage
