// Stored-file records, links, the folder layout, content sniffing and the writing of uploads
// read from a temporary body file.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/files/file.h"
#include "lib/files/layout.h"
#include "lib/files/link.h"
#include "lib/files/settings.h"
#include "lib/files/sniff.h"
#include "lib/files/writer.h"
#include "platform/record/json.h"
#include "support/matchers.h"
#include "support/upload.h"

namespace {

using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;
using testsupport::UploadPart;

// 40 characters long, above the minimum of 32 that the secret test below pins down.
constexpr std::string_view kSecret = "0123456789abcdefghijABCDEFGHIJ0123456789";

// 14:05 on 5 March 2018 in the process's zone.
std::chrono::system_clock::time_point March5At1405() {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 118 and 2 mean March 2018.
  t.tm_year = 118;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 5;
  // Lets mktime work out whether daylight saving applies. A fixed value could shift the hour, and
  // the folder tests expect 14.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST(FilesRecord, EmptyFieldsAreLeftOutButTheDataKeysAndUserMetaStay) {
  lib::files::File f;
  const auto j = nlohmann::json::parse(record::MarshalString(f));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // These nine keys are written even for a default record. Others, such as "i" for the ID, are
  // left out while empty.
  EXPECT_THAT(keys, testing::UnorderedElementsAre("fn", "fm", "fc", "m5", "fs", "fp", "ac", "c", "user_meta"));
  EXPECT_TRUE(j["user_meta"].is_null());
}

TEST(FilesRecord, UserMetaNeverFails) {
  struct Case {
    std::string meta;
    std::string encoded;  // "user_meta" as written
  };
  // Meta that is empty, broken or not an object becomes {} instead of an error. The text null is
  // the exception and stays null.
  for (const Case& c : std::vector<Case>{{"", "{}"},
                                         {"[1,2]", "{}"},
                                         {"{broken", "{}"},
                                         {"\"text\"", "{}"},
                                         {"{\"a\": 1}", "{\"a\":1}"},
                                         {"null", "null"}}) {
    lib::files::File f;
    f.Meta = c.meta;
    // The "user_meta" key is written from UsersMeta, so the result has to be stored there before
    // encoding.
    f.UsersMeta = f.UserMeta();
    const auto j = nlohmann::json::parse(record::MarshalString(f));
    EXPECT_EQ(j["user_meta"].dump(), c.encoded) << c.meta;
  }
}

TEST(FilesRecord, ScanRefusesWhatIsNotJsonText) {
  lib::files::File f;
  EXPECT_THAT(f.Scan(std::nullopt), IsError("Incompatible type for File"));
  // Starts with one element, so that the empty() check after scanning "[]" has something to clear.
  lib::files::Files list{lib::files::File{}};
  EXPECT_THAT(lib::files::ScanFiles(std::nullopt, list), IsError("Incompatible type for Files"));
  ASSERT_THAT(lib::files::ScanFiles("[]", list), IsOk());
  EXPECT_TRUE(list.empty());
  // The short keys map to fields: "i" to ID, "fn" to Name, "ip" to IsProtected and "fs" to Size.
  ASSERT_THAT(f.Scan(R"({"i":7,"fn":"a.pdf","ip":true,"fs":12})"), IsOk());
  EXPECT_EQ(f.ID, 7u);
  EXPECT_EQ(f.Name, "a.pdf");
  EXPECT_TRUE(f.IsProtected);
  EXPECT_EQ(f.Size, 12u);
  // Valid JSON isn't enough: an object where a list is expected must fail.
  EXPECT_FALSE(lib::files::ScanFiles("{\"not\": \"a list\"}", list));
}

TEST(FilesRecord, UploadedFilesTravelUnderTheirColumnNames) {
  // These records use long key names, unlike the short ones of File. The zero ID doesn't show up
  // in the expected text.
  lib::files::UploadedFiles files{
      {.ID = 0, .Name = "a", .Meta = "m", .ContentType = "t", .MD5 = "d", .Size = 3, .Path = "/p"}};
  EXPECT_EQ(lib::files::Value(files),
            R"([{"file_name":"a","file_meta":"m","file_content_type":"t","file_md5_summ":"d","file_size":3,)"
            R"("file_path":"/p"}])");
}

TEST(FilesLinks, PublicAndProtectedLinks) {
  // A fixed clock makes the signed links repeatable. The expiry expected below is 1520260500,
  // which is 12600 seconds, or three and a half hours, after this moment.
  const auto at = std::chrono::system_clock::from_time_t(1520247900);
  auto links = lib::files::Links::New(std::string(kSecret), [at] { return at; });
  ASSERT_THAT(links, IsOk());
  struct Case {
    std::string server;
    std::string name;
    bool is_protected;
    std::string want;
  };
  const std::string path = "/protected/2018/03/05/14/contract/abc/f.pdf";
  // The digest from openssl: MD5 of secret, 1520260500 and the path, URL-safe Base64.
  const std::string signed_tail = "&expires=1520260500&md5=dA98bccaZJKIH3clLgMczQ==";
  // The server and the file name aren't part of the digest, so one signed tail fits all the
  // protected rows. An empty server gives a link that starts with the path, and an unprotected
  // file gets neither expiry nor digest.
  for (const Case& c : std::vector<Case>{
           {"files.example:8443", "f.pdf", true, "files.example:8443" + path + "?name=f.pdf" + signed_tail},
           {"", "f.pdf", true, path + "?name=f.pdf" + signed_tail},
           {"files.example", "a&b c.pdf", true, "files.example" + path + "?name=a&b c.pdf" + signed_tail},
           {"files.example", "a&b c.pdf", false, "files.example" + path + "?name=a&b c.pdf"},
           {"", "x", false, path + "?name=x"},
       }) {
    lib::files::File f;
    f.ServerAddr = c.server;
    f.Path = path;
    f.Name = c.name;
    f.IsProtected = c.is_protected;
    EXPECT_EQ(links->URL(f), c.want) << c.name;
  }
}

TEST(FilesLinks, ShortOrOddSecretsAreRefused) {
  // Length alone isn't enough: the last two secrets are over 40 characters and are still refused,
  // one for a double quote and one for a dollar sign.
  for (const std::string& secret : std::vector<std::string>{"", "abcdefghi", std::string(31, 'a'),
                                                            std::string(40, 'a') + "\"", std::string(40, 'a') + "$x"})
    EXPECT_THAT(lib::files::Links::New(secret), IsErrorCode(base::Code::kInvalid)) << secret;
  // 31 characters were refused above and 32 pass, so 32 is the minimum.
  EXPECT_THAT(lib::files::Links::New(std::string(32, 'a')), IsOk());
}

TEST(FilesLayout, HourFolderOfTheObject) {
  // The path is built from the access root, year, month, day, hour, object kind and the SHA-256 of
  // the ID in decimal text. It ends with a slash, so a file name can be appended directly.
  auto folder = lib::files::Folder(true, "contract", 1207, March5At1405());
  ASSERT_THAT(folder, IsOk());
  // sha256sum of the text 1207.
  EXPECT_EQ(*folder,
            "/protected/2018/03/05/14/contract/eaf2067e34d6876930d2b304db688ab6b9d5064b7e682f7831297d39fbe01c92/");
  // The first argument picks the root, /public instead of /protected. An underscore in the kind is
  // allowed.
  auto pub = lib::files::Folder(false, "contract_payments", 1207, March5At1405());
  ASSERT_THAT(pub, IsOk());
  EXPECT_TRUE(pub->starts_with("/public/2018/03/05/14/contract_payments/"));
  // The kind becomes a folder name, so an empty one, capitals, dots, slashes and 65 characters are
  // all refused.
  for (const std::string& kind : std::vector<std::string>{"", "../x", "Contract", "a/b", std::string(65, 'a')})
    EXPECT_THAT(lib::files::Folder(true, kind, 1207, March5At1405()), IsErrorCode(base::Code::kInvalid)) << kind;
  // An ID of 0 is refused as well.
  EXPECT_THAT(lib::files::Folder(true, "contract", 0, March5At1405()), IsErrorCode(base::Code::kInvalid));
}

TEST(FilesLayout, ExtensionsKeptOnlyInASafeForm) {
  struct Case {
    std::string name;
    std::string ext;
  };
  // Extensions come out in lower case, and .tar.gz is kept whole. Ten letters after the dot are
  // kept, while eleven give no extension at all rather than a shortened one. Only the extension
  // has to be plain ASCII: "отчёт.docx" keeps .docx, but "x.док" loses its ending.
  for (const Case& c : std::vector<Case>{{"backup.TAR.GZ", ".tar.gz"},
                                         {"Scan.PDF", ".pdf"},
                                         {"README", ""},
                                         {"a.b/c", ""},
                                         {"x.p hp", ""},
                                         {"x.php", ".php"},
                                         {"x.", ""},
                                         {"x.abcdefghijk", ""},
                                         {"x.abcdefghij", ".abcdefghij"},
                                         {"x.d%2e", ""},
                                         {"отчёт.docx", ".docx"},
                                         {"x.док", ""}}) {
    EXPECT_EQ(lib::files::SafeExt(c.name), c.ext) << c.name;
    const std::string file = lib::files::FileName(c.name);
    // The stored name is a 64-character token plus the extension, so "backup.TAR.GZ" gives 64 + 7
    // = 71 characters.
    EXPECT_EQ(file.size(), 64 + c.ext.size()) << c.name;
    EXPECT_TRUE(file.ends_with(c.ext));
  }
  // The same input must give different names, so two uploads called a.pdf don't land on one path.
  EXPECT_NE(lib::files::FileName("a.pdf"), lib::files::FileName("a.pdf"));
}

TEST(FilesLayout, OnlyPathsOfTheObjectsFoldersAreInTheLayout) {
  auto folder = lib::files::Folder(true, "contract", 1207, March5At1405());
  ASSERT_THAT(folder, IsOk());
  // As long as the token FileName produces, which InLayout expects in the last part of the path.
  const std::string token(64, 'a');
  EXPECT_TRUE(lib::files::InLayout(*folder + token + ".pdf", true, "contract", 1207));
  EXPECT_TRUE(lib::files::InLayout(*folder + token, true, "contract", 1207));
  // Each path breaks the layout in its own way: extra segments after the file name, a step up out
  // of the folder, a space in the extension, a step up in place of the hashed ID, a token that is
  // too short, a foreign root, and no path at all.
  for (const std::string& path :
       std::vector<std::string>{*folder + token + ".pdf/../../x", *folder + "../" + token, *folder + token + ".p hp",
                                "/protected/2018/03/05/14/contract/../../../etc/" + token, *folder + "short.pdf",
                                "/etc/passwd", std::string()}) {
    EXPECT_FALSE(lib::files::InLayout(path, true, "contract", 1207)) << path;
  }
  // The path itself is well formed here; access, ID and kind each have to match the object it is
  // checked for.
  EXPECT_FALSE(lib::files::InLayout(*folder + token, false, "contract", 1207));
  EXPECT_FALSE(lib::files::InLayout(*folder + token, true, "contract", 1208));
  EXPECT_FALSE(lib::files::InLayout(*folder + token, true, "demand", 1207));
}

TEST(FilesSettings, AllowedTypesAndTheStartUpRefusals) {
  // Items are trimmed, not dropped when blank: the one between the two commas becomes an empty
  // string in the set.
  EXPECT_EQ(lib::files::ParseAllowedTypes("application/pdf, ,x/y,"),
            (std::set<std::string>{"application/pdf", "", "x/y"}));
  // Line breaks count as surrounding space too, so a list spread over several lines reads the
  // same.
  EXPECT_EQ(lib::files::ParseAllowedTypes("application/pdf,\n image/png \n"),
            (std::set<std::string>{"application/pdf", "image/png"}));
  const std::map<std::string, std::string> general{{"allowed-file-types", "application/pdf"}};
  // An unset variable (nullptr) and an empty one give the same error.
  EXPECT_THAT(lib::files::Settings::Load(nullptr, general), IsError("STORAGE_DIR env not set!"));
  EXPECT_THAT(lib::files::Settings::Load("", general), IsError("STORAGE_DIR env not set!"));
  EXPECT_THAT(lib::files::Settings::Load("/srv/files", {}),
              IsError("Alloed file types not configured, check config.yml general.allowed-file-types"));
  auto s = lib::files::Settings::Load("/srv/files/", general);
  ASSERT_THAT(s, IsOk());
  // The trailing slash is removed because stored paths begin with one: "/srv/files" +
  // "/protected/..." joins cleanly.
  EXPECT_EQ(s->storage_dir, "/srv/files");
}

TEST(FilesSniff, TheTable) {
  struct Case {
    std::string data;
    std::string type;
  };
  const std::string text100(100, 'x');
  // Rows with NUL bytes that matter give std::string an explicit length, since building from a
  // plain literal stops at the first NUL. The PNG row does stop there, and its eight signature
  // bytes are enough. A tag counts as HTML only when something ends it: "<html>" matches,
  // "<htmlx>" and "<p" don't. The MP4 literal is split because \x18 followed by f would be read as
  // one longer hex escape; its first four bytes give the size 0x18, which is the 24 bytes of the
  // row.
  for (const Case& c : std::vector<Case>{
           {text100, "text/plain; charset=utf-8"},
           {"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", "application/pdf"},
           {"\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", "image/png"},
           {"\xFF\xD8\xFF\xE0", "image/jpeg"},
           {"GIF89a....", "image/gif"},
           {std::string("PK\x03\x04\x14\x00", 6), "application/zip"},
           {std::string("\x1F\x8B\x08\x00", 4), "application/x-gzip"},
           {" \n\t<!DOCTYPE html><p>", "text/html; charset=utf-8"},
           {"<html>", "text/html; charset=utf-8"},
           {"<htmlx>", "text/plain; charset=utf-8"},
           {"<p", "text/plain; charset=utf-8"},
           {"  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
           {"%!PS-Adobe-3.0", "application/postscript"},
           {"\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
           {std::string("\xFE\xFF\x00h", 4), "text/plain; charset=utf-16be"},
           {std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), "audio/wave"},
           {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
           {std::string("\x00\x00\x00\x18"
                        "ftypmp42\x00\x00\x00\x00mp42isom",
                        24),
            "video/mp4"},
           {std::string("\x1A\x45\xDF\xA3", 4), "video/webm"},
           {std::string("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
           {std::string("\x00\x01\x02\x03", 4), "application/octet-stream"},
           {"", "text/plain; charset=utf-8"},
           // Only the first 512 bytes count: binary after them is not seen.
           {std::string(512, 'a') + std::string("\x00", 1), "text/plain; charset=utf-8"},
       }) {
    // PrintToString escapes the binary bytes, so a failure message stays readable.
    EXPECT_EQ(lib::files::DetectContentType(c.data), c.type) << testing::PrintToString(c.data);
  }
}

// The writer over a scratch storage folder, its clock at 14:05 on 5 March 2018.
class FilesWriterTest : public testing::Test {
 protected:
  // Each call makes a new writer over the same folder, so files from earlier calls in a test stay
  // and are counted. text/html is left out of the allowed types, and the failure cases rely on
  // that.
  lib::files::Writer NewWriter(lib::files::UploadLimits limits = {}) const {
    lib::files::Settings s{.storage_dir = dir_.Path(),
                           .allowed_types = {"application/pdf", "text/plain", "application/octet-stream"}};
    return lib::files::Writer(
        s, [] { return March5At1405(); }, limits);
  }
  std::string Read(const std::string& path) const {
    // Stored paths are relative to the storage folder and begin with a slash, so plain
    // concatenation gives the real location.
    std::ifstream in(dir_.Path() + path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // New for each test, so CountFiles starts at 0.
  testsupport::ScratchDir dir_;
};

TEST_F(FilesWriterTest, FilesTakeTheirMetasWhereverTheyCome) {
  // The parts are out of order on purpose: file[1] comes before file[0], and both metas come after
  // the files. A writer that looked for the meta while storing each file would find none.
  auto request = testsupport::UploadRequest({
      {.name = "file[1]", .filename = "b.PDF", .content_type = "application/pdf", .data = "world!"},
      {.name = "file[0]", .filename = "a.txt", .content_type = "text/plain", .data = "hello"},
      {.name = "upload", .filename = "c", .content_type = "text/plain", .data = ""},
      {.name = "meta[0]", .data = R"({"kind":"zero"})"},
      {.name = "meta[1]", .data = R"({"kind":"one"})"},
  });
  auto files = NewWriter().WriteUpload(request, "contract", 1207, true);
  ASSERT_THAT(files, IsOk());
  ASSERT_EQ(files->size(), 3u);
  struct Want {
    std::string name, meta, md5, ext, data;
  };
  // Results follow the order of the file parts, and the number in brackets pairs a file with its
  // meta. "upload" has no number and takes meta[0]. Its empty content is still stored, with size 0
  // and the MD5 of no data.
  const std::vector<Want> want{
      {"b.PDF", R"({"kind":"one"})", "08cf82251c975a5e9734699fadf5e9c0", ".pdf", "world!"},
      {"a.txt", R"({"kind":"zero"})", "5d41402abc4b2a76b9719d911017c592", ".txt", "hello"},
      {"c", R"({"kind":"zero"})", "d41d8cd98f00b204e9800998ecf8427e", "", ""},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& f = (*files)[i];
    EXPECT_EQ(f.Name, want[i].name);
    EXPECT_EQ(f.Meta, want[i].meta);
    EXPECT_EQ(f.MD5, want[i].md5);
    EXPECT_EQ(f.Size, want[i].data.size());
    EXPECT_TRUE(lib::files::InLayout(f.Path, true, "contract", 1207)) << f.Path;
    EXPECT_TRUE(f.Path.ends_with(want[i].ext));
    EXPECT_EQ(Read(f.Path), want[i].data);
  }
  // Exactly one file on disk per uploaded file, so no temporary ones are left behind.
  EXPECT_EQ(dir_.CountFiles(), 3u);
}

TEST_F(FilesWriterTest, AFailedUploadLeavesNothingOnDisk) {
  // A valid part, placed first in several cases so that the upload fails after an admitted file
  // has already been seen.
  const UploadPart pdf{.name = "file[0]", .filename = "a.pdf", .content_type = "application/pdf", .data = "%PDF-1.4"};
  // One more than the 64 files that the next test shows to be accepted.
  std::vector<UploadPart> many(65, pdf);
  struct Case {
    std::string what;
    std::vector<UploadPart> parts;
    bool truncate;
    std::string error;  // "" when only the code is checked
  };
  // Types are compared exactly, including case, and a missing Content-Type counts as an empty
  // type, hence the two spaces in that message. The size cases sit one past their limits: 252 + 4
  // = 256 bytes for the name and 65537 bytes for the meta.
  std::vector<Case> cases{
      {"a type not admitted after an admitted one",
       {pdf, {.name = "file[1]", .filename = "x.html", .content_type = "text/html", .data = "<p>"}},
       false,
       "Uploading type text/html is not allowed"},
      {"no Content-Type",
       {pdf, {.name = "file[1]", .filename = "x", .data = "?"}},
       false,
       "Uploading type  is not allowed"},
      {"a type differing in case",
       {{.name = "f", .filename = "a", .content_type = "Application/PDF", .data = "x"}},
       false,
       "Uploading type Application/PDF is not allowed"},
      {"a truncated body", {pdf, pdf}, true, ""},
      {"65 files", many, false, ""},
      {"a name with a control character",
       {pdf, {.name = "file[1]", .filename = "a\x01.pdf", .content_type = "application/pdf", .data = "x"}},
       false,
       ""},
      {"a name over 255 bytes",
       {{.name = "file[0]",
         .filename = std::string(252, 'n') + ".pdf",
         .content_type = "application/pdf",
         .data = "x"}},
       false,
       ""},
      {"a meta over 64 KiB", {pdf, {.name = "meta[0]", .data = std::string(64 * 1024 + 1, 'm')}}, false, ""},
  };
  for (const Case& c : cases) {
    auto files = NewWriter().WriteUpload(testsupport::UploadRequest(c.parts, c.truncate), "contract", 1207, true);
    if (c.error.empty())
      EXPECT_THAT(files, IsErrorCode(base::Code::kInvalid)) << c.what;
    else
      EXPECT_THAT(files, IsError(c.error)) << c.what;
    // All the cases share one folder, so a file left by one would make the later ones fail as
    // well; the first failure reported is the one to look at.
    EXPECT_EQ(dir_.CountFiles(), 0u) << c.what;
  }
}

TEST_F(FilesWriterTest, SixtyFourFilesAndA64KiBMetaAreAdmitted) {
  const UploadPart pdf{.name = "file[0]", .filename = "a.pdf", .content_type = "application/pdf", .data = "%PDF"};
  // The other side of the limits: exactly 64 files and a meta of 65536 bytes. The meta is a 65th
  // part but doesn't count as a file. All the files share one field name, and each must still be
  // stored and returned.
  std::vector<UploadPart> parts(64, pdf);
  parts.push_back({.name = "meta[0]", .data = std::string(64 * 1024, 'm')});
  auto files = NewWriter().WriteUpload(testsupport::UploadRequest(parts), "contract", 1207, false);
  ASSERT_THAT(files, IsOk());
  EXPECT_EQ(files->size(), 64u);
  EXPECT_EQ(files->front().Meta.size(), 64u * 1024);
  EXPECT_TRUE(files->front().Path.starts_with("/public/"));
}

TEST_F(FilesWriterTest, ALargePartStreamsThrough) {
  // 200 MiB in one part: written through in chunks; the digest is computed here separately.
  std::string block(1 << 20, '\0');
  // The byte values repeat every 251 positions, which doesn't line up with chunk sizes that are
  // powers of two, so data lost or moved between chunks changes the digest.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) % 251);
  const std::string near = "\r\n--" + std::string(testsupport::kUploadBoundary).substr(0, 20);  // almost a delimiter
  // The replacement has the same length as what it overwrites, so the block stays 1 MiB. The
  // reader must recognise this false start of a delimiter and pass it on as data.
  block.replace(1000, near.size(), near);
  constexpr std::uint64_t kMiB = 200;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  // Hashes the block 200 times, matching the repeat count of the part below. This has to come
  // after the replacement, or the digests would differ.
  for (std::uint64_t i = 0; i < kMiB; ++i) EVP_DigestUpdate(ctx, block.data(), block.size());
  unsigned char digest[16];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);

  auto request = testsupport::UploadRequest({{.name = "file[0]",
                                              .filename = "big.bin",
                                              .content_type = "application/octet-stream",
                                              .data = block,
                                              .repeat = kMiB}});
  auto files = NewWriter().WriteUpload(request, "contract", 1207, true);
  ASSERT_THAT(files, IsOk());
  ASSERT_EQ(files->size(), 1u);
  // 200 << 20 is 209715200 bytes.
  EXPECT_EQ(files->front().Size, kMiB << 20);
  EXPECT_EQ(files->front().MD5, hex);
}

TEST_F(FilesWriterTest, NotAMultipartBodyIsRefused) {
  auto request = testsupport::UploadRequest({});
  // Replaces the multipart type, so the request is refused for its header.
  request.header.Set("Content-Type", "application/x-www-form-urlencoded");
  EXPECT_THAT(NewWriter().WriteUpload(request, "contract", 1207, true), IsErrorCode(base::Code::kInvalid));
  // A default request, with neither the header nor a body set.
  http::Request no_body;
  EXPECT_THAT(NewWriter().WriteUpload(no_body, "contract", 1207, true), IsErrorCode(base::Code::kInvalid));
}

TEST_F(FilesWriterTest, AStreamIsSniffedAndAnEmptyOneFails) {
  struct Case {
    std::string data;
    std::string type;
  };
  // The type comes from the content, not the name: 100 letters called report.pdf are stored as
  // plain text. The second row is 2009 bytes, more than the 512 used for detection, so comparing
  // the stored bytes shows that both the inspected start and the rest are written.
  for (const Case& c : std::vector<Case>{{std::string(100, 't'), "text/plain; charset=utf-8"},
                                         {"%PDF-1.7\n" + std::string(2000, '\x01'), "application/pdf"}}) {
    auto f = NewWriter().WriteStream("task", 5, "report.pdf", lib::files::SourceOf(c.data), "{\"m\":1}");
    ASSERT_THAT(f, IsOk());
    EXPECT_EQ(f->ContentType, c.type);
    EXPECT_EQ(f->Size, c.data.size());
    EXPECT_EQ(f->Meta, "{\"m\":1}");
    // WriteStream takes no access flag, and its files land under the protected root.
    EXPECT_TRUE(lib::files::InLayout(f->Path, true, "task", 5));
    EXPECT_EQ(Read(f->Path), c.data);
  }
  // The two files stored above are still there, so the check is that the count doesn't change, not
  // that it is 0.
  const std::size_t before = dir_.CountFiles();
  EXPECT_FALSE(NewWriter().WriteStream("task", 5, "empty.txt", lib::files::SourceOf(""), ""));
  EXPECT_EQ(dir_.CountFiles(), before);
}

}  // namespace
