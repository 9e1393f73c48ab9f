#include "services/storage/server.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "components/procedure/documents/attached.h"
#include "lib/files/layout.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "services/serve.h"

namespace services::storage {

namespace {

constexpr std::string_view kFilesTag = "Файлы";
// The longest name and meta the register keeps.
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxMeta = 64 * 1024;

bool HasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// "{1,2,3}" for a bigint[] parameter.
std::string IdArray(const std::vector<std::uint64_t>& ids) {
  std::string out = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "}";
}

base::Result<std::uint64_t> ReadId(const db::Row& row, std::string_view column) {
  std::uint64_t id = 0;
  if (auto read = lib::sql::Column(row[column], id); !read) return std::unexpected(read.error());
  return id;
}

}  // namespace

std::string_view SectionTag(std::string_view object_name) {
  static const std::map<std::string_view, std::string_view> kTags = {
      {"proposal", "ЗаявкиУчастников"},          {"procedure_proposal", "ЗаявкиУчастников"},
      {"doc_container", "КонтейнерыДокументов"}, {"contract_payments", "ГрафикПлатежей"},
      {"contract_shipments", "ГрафикПоставок"},  {"contract_fulfilment", "ЗакрывающиеДокументы"},
  };
  auto it = kTags.find(object_name);
  return it != kTags.end() ? it->second : std::string_view("Карточка");
}

void Server::Log(const lib::auth::User& user, std::string_view log_type, std::string_view object_name,
                 std::uint64_t object_id, std::string_view comment) const {
  const auto& objects = components::event_log::LogObjects();
  auto it = objects.find(object_name);
  // A kind the table does not name is logged under its own name: the log keeps no nameless objects.
  const std::string log_object = it != objects.end() ? it->second : std::string(object_name);
  // A lost entry does not fail the call.
  auto written = log_.LogAdd(user.OrganizationID, user.UserID, log_type, log_object, object_id, comment,
                             {std::string(kFilesTag), std::string(SectionTag(object_name))}, {});
  if (!written) logger::Print("storage: event log entry lost, " + written.error().Text());
}

base::Result<std::vector<std::uint64_t>> Server::AddFilesToObject(const request::AddFilesToObject& p) const {
  for (const auto& f : p.Files) {
    // Only files the client wrote into the object's own folders are registered.
    if (!lib::files::InLayout(f.Path, p.IsProtected, p.ObjectName, p.ObjectValue))
      return base::Fail(base::Code::kInvalid, "file path is not of the storage layout");
    if (f.Name.size() > kMaxName || HasControl(f.Name) || f.Meta.size() > kMaxMeta || HasControl(f.ContentType))
      return base::Fail(base::Code::kInvalid, "file name, type or meta refused");
  }
  auto rows = Db().Exec("SELECT file_id FROM files.add_files_to_object($1, $2, $3, $4, $5, $6, $7)",
                        db::Args(p.Bucket, p.ObjectName, p.ObjectValue, p.IsProtected, lib::files::Value(p.Files),
                                 p.ChangerID, p.User.OrganizationID));
  if (!rows) {
    logger::Print("files.add_files_to_object db error " + rows.error().Text());
    return std::unexpected(lib::sql::Error(rows.error()));
  }
  std::vector<std::uint64_t> ids;
  ids.reserve(rows->Size());
  for (const db::Row& row : *rows) {
    auto id = ReadId(row, "file_id");
    if (!id) return std::unexpected(id.error());
    ids.push_back(*id);
  }
  auto names =
      Db().Exec("SELECT file_id, file_name FROM files.current WHERE file_id = ANY($1::bigint[]) ORDER BY file_id",
                db::Args(IdArray(ids)));
  if (!names) {
    logger::Print("Storage db select error " + names.error().Text());
    return ids;
  }
  for (const db::Row& row : *names) {
    Log(p.User, "create", p.ObjectName, p.ObjectValue, fmt::format("Добавлен файл {}", row.Text("file_name")));
    if (!h_.firer) continue;
    lib::business_events::Event e;
    e.Object = p.ObjectName;
    e.ObjectId = p.ObjectValue;
    e.BusinessEvent = "file_uploaded";
    e.EventData = std::map<std::string, nlohmann::json>{};
    e.SetUser(p.User);
    if (auto fired = h_.firer->Fire(e); !fired) logger::Print("storage: event lost, " + fired.error().Text());
  }
  return ids;
}

base::Result<lib::files::FilesList> Server::GetAllObjectFiles(const request::GetObjectFiles& p) const {
  auto rows = Db().Exec("SELECT total, files FROM files.get_object_files($1, $2, $3, $4)",
                        db::Args(p.ObjectName, p.ObjectValue, p.Limiter.Limit(), p.Limiter.Offset()));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  lib::files::FilesList list;
  if (auto total = ReadId(*row, "total"); total)
    list.Total = *total;
  else
    return std::unexpected(total.error());
  if (auto read = lib::files::ScanFiles((*row)["files"], list.Files); !read) return std::unexpected(read.error());
  for (auto& f : list.Files) f.UsersMeta = f.UserMeta();
  return list;
}

base::Result<lib::files::FilesList> Server::GetObjectFiles(const request::GetObjectFiles& p) const {
  auto all = GetAllObjectFiles(p);
  if (!all) return all;
  db::Pool pool = Db();
  auto attached = components::procedure::documents::ListFileIdsAttached(pool, p.ObjectName, p.ObjectValue);
  lib::files::FilesList kept;
  for (auto& f : all->Files) {
    // A failed read counts no file as attached.
    if (attached && std::find(attached->begin(), attached->end(), f.ID) != attached->end()) continue;
    kept.Files.push_back(std::move(f));
  }
  kept.Total = kept.Files.size();
  return kept;
}

base::Result<lib::files::File> Server::Read(std::uint64_t id, const lib::auth::User& user) const {
  auto rows = Db().Exec("SELECT file, organization_id FROM files.get_file_by_id($1)", db::Args(id));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  auto organization = ReadId(*row, "organization_id");
  if (!organization) return std::unexpected(organization.error());
  if (*organization != user.OrganizationID) return std::unexpected(lib::sql::Error(lib::sql::NoRows()));
  lib::files::File f;
  if (auto read = f.Scan((*row)["file"]); !read) return std::unexpected(read.error());
  return f;
}

base::Result<lib::files::FileUrl> Server::GetFileById(const request::GetFileById& p) const {
  auto f = Read(p.Id, p.User);
  if (!f) return std::unexpected(f.error());
  lib::files::FileUrl out{.FileData = std::move(*f), .Url = {}};
  out.Url = h_.links.URL(out.FileData);
  Log(p.User, "view", out.FileData.ObjectName, out.FileData.ObjectValue,
      fmt::format("Просмотрен файл {}", out.FileData.Name));
  return out;
}

base::Result<lib::rpc::NoResult> Server::DeleteFileById(const request::GetFileById& p) const {
  auto f = Read(p.Id, p.User);
  if (!f) return std::unexpected(f.error());
  auto deleted = Db().Exec("SELECT 1 FROM files.delete_file_by_id($1, $2, $3)",
                           db::Args(p.Id, p.User.UserID, p.User.OrganizationID));
  if (!deleted) return std::unexpected(lib::sql::Error(deleted.error()));
  Log(p.User, "delete", f->ObjectName, f->ObjectValue, fmt::format("Удален файл {}", f->Name));
  return lib::rpc::NoResult{};
}

base::Result<> Server::WriteServerAddr() const {
  if (h_.server_addr.empty()) return {};
  auto written = Db().Exec(
      "INSERT INTO files.buckets (bucket, server_addr) VALUES ($1, $2)"
      " ON CONFLICT (bucket) DO UPDATE SET server_addr = EXCLUDED.server_addr",
      db::Args(kBucket, h_.server_addr));
  if (!written) return std::unexpected(lib::sql::Error(written.error()));
  return {};
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::AddFilesToObject>(*this, &Server::AddFilesToObject),
      Bind<api::DeleteFileById>(*this, &Server::DeleteFileById),
      Bind<api::GetAllObjectFiles>(*this, &Server::GetAllObjectFiles),
      Bind<api::GetFileById>(*this, &Server::GetFileById),
      Bind<api::GetObjectFiles>(*this, &Server::GetObjectFiles),
  };
}

void InitServer(Handles h, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Server service(std::move(h));
  if (auto written = service.WriteServerAddr(); !written)
    logger::Fatal("storage: cannot write the front server's address: " + written.error().Text());
  std::string types;
  for (const auto& t : service.Settings().allowed_types) types += fmt::format(" \"{}\"", t);
  logger::Print("Allowed upload file types" + types);
  Serve(service, listener, options);
}

}  // namespace services::storage
