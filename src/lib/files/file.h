// Stored files as every part of the system describes them: the record of one file, a page of
// an object's files, a file with its link and a file just written and not yet registered.
// The JSON keys are the wire form between services, the form the store's functions answer
// and the form other records keep lists of files in.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace lib::files {

// The uploader's meta decoded: the JSON text of an object, or none (written as null).
struct MetaMap {
  std::optional<std::string> object;

  friend bool operator==(const MetaMap&, const MetaMap&) = default;
};

void JsonEncode(::json::Writer& w, const MetaMap& m);
base::Result<> JsonDecode(const nlohmann::json& j, MetaMap& m);

struct File {
  static constexpr std::string_view kTypeName = "messages.File";

  std::uint64_t ID = 0;
  std::string ObjectName;
  std::uint64_t ObjectValue = 0;
  std::string ServerAddr;  // host[:port] of the front server, no scheme
  std::uint64_t VersionID = 0;
  std::string Name;
  std::string Meta;
  std::string ContentType;
  std::string MD5;
  std::uint64_t Size = 0;
  std::string Path;  // below the storage folder, "/protected/..." or "/public/..."
  bool IsProtected = false;
  std::string AntivirusCheck;
  std::string AntivirusMessage;
  std::string Created;
  std::uint64_t ChangerID = 0;
  MetaMap UsersMeta;  // never stored; filled by the list operations

  // Meta as a JSON object; empty for anything that is not one, none for the literal null.
  MetaMap UserMeta() const;
  // A column holding the JSON object of a file; NULL or another kind: "Incompatible type for File".
  base::Result<> Scan(std::optional<std::string_view> value);

  template <class = void>
  static constexpr auto Fields() {
    using Self = File;
    return record::Describe(
        TOLM_FIELD(ID).Json("i").OmitEmpty().Db("file_id"),
        TOLM_FIELD(ObjectName).Json("on").OmitEmpty().Db("object_name"),
        TOLM_FIELD(ObjectValue).Json("ov").OmitEmpty().Db("object_value"),
        TOLM_FIELD(ServerAddr).Json("sa").OmitEmpty().Db("server_addr"),
        TOLM_FIELD(VersionID).Json("v").OmitEmpty().Db("version_id"), TOLM_FIELD(Name).Json("fn").Db("file_name"),
        TOLM_FIELD(Meta).Json("fm").Db("file_meta"), TOLM_FIELD(ContentType).Json("fc").Db("file_content_type"),
        TOLM_FIELD(MD5).Json("m5").Db("file_md5_summ"), TOLM_FIELD(Size).Json("fs").Db("file_size"),
        TOLM_FIELD(Path).Json("fp").Db("file_path"), TOLM_FIELD(IsProtected).Json("ip").OmitEmpty().Db("is_protected"),
        TOLM_FIELD(AntivirusCheck).Json("ac").Db("antivirus_check"),
        TOLM_FIELD(AntivirusMessage).Json("am").OmitEmpty().Db("antivirus_message"),
        TOLM_FIELD(Created).Json("t").OmitEmpty().Db("created"), TOLM_FIELD(ChangerID).Json("c").Db("changer_id"),
        TOLM_FIELD(UsersMeta).Json("user_meta"));
  }
};

using Files = std::vector<File>;

// A column holding a JSON array of files; NULL or another kind: "Incompatible type for Files".
base::Result<> ScanFiles(std::optional<std::string_view> value, Files& out);
// Lets row readers fill File and Files fields from their columns.
base::Result<> Column(std::optional<std::string_view> value, Files& out);

// One page of an object's files.
struct FilesList {
  static constexpr std::string_view kTypeName = "messages.FilesList";

  std::uint64_t Total = 0;
  lib::files::Files Files;
  static constexpr bool kReadFromText = true;  // a document's list may hold a thousand files

  template <class = void>
  static constexpr auto Fields() {
    using Self = FilesList;
    return record::Describe(TOLM_FIELD(Total).Json("t").Db("total"), TOLM_FIELD(Files).Json("f").Db("files"));
  }
};

// A file and its download link (without scheme).
struct FileUrl {
  static constexpr std::string_view kTypeName = "messages.FileUrl";

  File FileData;
  std::string Url;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FileUrl;
    return record::Describe(TOLM_FIELD(FileData).Json("f"), TOLM_FIELD(Url).Json("u"));
  }
};

// A file written to disk and not yet registered.
struct UploadedFile {
  static constexpr std::string_view kTypeName = "messages.UploadedFile";

  std::uint64_t ID = 0;
  std::string Name;
  std::string Meta;
  std::string ContentType;
  std::string MD5;
  std::uint64_t Size = 0;
  std::string Path;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UploadedFile;
    return record::Describe(
        TOLM_FIELD(ID).Json("file_id").OmitEmpty().Db("file_id"), TOLM_FIELD(Name).Json("file_name").Db("file_name"),
        TOLM_FIELD(Meta).Json("file_meta").Db("file_meta"),
        TOLM_FIELD(ContentType).Json("file_content_type").Db("file_content_type"),
        TOLM_FIELD(MD5).Json("file_md5_summ").Db("file_md5_summ"), TOLM_FIELD(Size).Json("file_size").Db("file_size"),
        TOLM_FIELD(Path).Json("file_path").Db("file_path"));
  }
};

using UploadedFiles = std::vector<UploadedFile>;

// The list as the store's parameter: its JSON text.
std::string Value(const UploadedFiles& files);

}  // namespace lib::files
