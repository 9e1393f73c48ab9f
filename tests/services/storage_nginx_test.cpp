// Files written through the storage client and fetched by their links from the real nginx of
// the test stack (scripts/services), which serves TOLM_STORAGE_DIR and checks links with
// TOLM_LINK_SECRET.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/auth/user.h"
#include "lib/files/link.h"
#include "lib/files/writer.h"
#include "platform/base/ascii.h"
#include "services/storage/client.h"
#include "services/storage/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"
#include "support/upload.h"

namespace {

using testsupport::IsOk;
namespace storage = services::storage;

// The outcome of one GET. Status stays 0 when the transfer itself fails, a value no HTTP answer
// has, so a failed expectation tells an unreachable server from a refusal.
struct Fetched {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// libcurl may hand over a body in several pieces, so each piece is appended. Returning a count
// other than size * n would make libcurl abort the transfer with a write error.
std::size_t CollectBody(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// libcurl calls this once for each header line, line ending included. "Content-Type:
// text/plain\r\n" is stored as "content-type" -> "text/plain"; the status line "HTTP/1.1 200 OK"
// and the closing blank line have no colon and are skipped. A header sent twice keeps its last
// value.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t n, void* out) {
  std::string line(data, size * n);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = base::AsciiLower(c);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  // The full count is returned for skipped lines too, since a smaller one would end the transfer.
  return size * n;
}

// Each call makes its own handle and so its own connection. The log test needs a shared connection
// and uses GetInTurn instead.
Fetched Get(const std::string& url) {
  Fetched out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which do not mix with several threads. The
  // L suffixes matter: curl_easy_setopt is variadic and reads a long here.
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 10L);
  // Sends the path exactly as written; libcurl would otherwise resolve "/./" and "/../" itself
  // before nginx saw them.
  curl_easy_setopt(easy.get(), CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &out.headers);
  if (curl_easy_perform(easy.get()) != CURLE_OK) return out;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

// The statuses of the addresses fetched one after another on one connection: nginx writes a
// request's log line before it reads the next request of the connection, so once the last
// answer is in, the lines of those before it are written.
std::vector<long> GetInTurn(const std::vector<std::string>& urls) {
  std::vector<long> out;
  // The handle keeps its connection open between transfers. A new handle for each address would
  // lose the order of log lines described above.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  // Collects the bodies of all answers and is never read; without a target libcurl would print
  // them to stdout.
  std::string body;
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
  for (const auto& url : urls) {
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    // Reset for each address, so a failed transfer adds a 0 and the results stay aligned with the
    // addresses.
    long status = 0;
    if (curl_easy_perform(easy.get()) == CURLE_OK) curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    out.push_back(status);
  }
  return out;
}

// Unset and empty variables both give "", so SetUp has one condition to test; building a
// std::string from a null pointer would be undefined.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The storage service runs on loopback for the test, while nginx is a separate process that shares
// with it the storage folder and the link secret. A file goes through client_ into dir_, the
// service signs its link, and Get fetches it from nginx on port_.
class StorageNginxTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A fatal failure or skip in the base SetUp returns from that function alone, so it has to be
    // checked before going on.
    if (HasFatalFailure() || IsSkipped()) return;
    port_ = Env("TOLM_WEB_PORT");
    dir_ = Env("TOLM_STORAGE_DIR");
    secret_ = Env("TOLM_LINK_SECRET");
    access_log_ = Env("TOLM_WEB_ACCESS_LOG");
    if (port_.empty() || dir_.empty() || secret_.empty() || access_log_.empty()) {
      if (testsupport::AllowNoDb()) GTEST_SKIP() << "no nginx of the test stack";
      FAIL() << "TOLM_WEB_PORT, TOLM_STORAGE_DIR, TOLM_LINK_SECRET and TOLM_WEB_ACCESS_LOG name the test stack's nginx";
    }
    static int next = 0;
    // The folder and the access log are given from outside, so object numbers must differ between
    // test processes as well as between tests. Process 4321 gets 432101, then 432102; the scheme
    // has room for 99 tests in a process.
    object_ = static_cast<std::uint64_t>(::getpid()) * 100 + static_cast<std::uint64_t>(++next);
    user_ = {.UserID = 5, .OrganizationID = 9};
    settings_ = {.storage_dir = dir_, .allowed_types = {"text/plain"}};
    auto links = lib::files::Links::New(secret_);
    ASSERT_THAT(links, IsOk());
    storage::Handles h{
        .pool = Pool(), .firer = {}, .links = *links, .settings = settings_, .server_addr = "127.0.0.1:" + port_};
    ASSERT_THAT(services_.Serve("storage", [h](lib::rpc::Listener& l) { storage::InitServer(h, l, {}); }), IsOk());
    client_ = std::make_unique<storage::Client>(services_.Rpc("storage"),
                                                std::make_shared<const lib::files::Writer>(settings_));
  }

  void TearDown() override {
    for (const auto& path : written_) ::unlink((dir_ + path).c_str());
  }

  // One text file of the object through the client; its record and link.
  lib::files::FileUrl Store(const std::string& name, const std::string& data, bool is_protected) {
    auto ids = client_->AddFilesToObject(
        "contract", object_,
        testsupport::UploadRequest({{.name = "file[0]", .filename = name, .content_type = "text/plain", .data = data}}),
        is_protected, user_.UserID, user_);
    // The ASSERT macros cannot be used in a function that returns a value. A failure is recorded
    // here and an empty record returned, which is why callers check that Url is not empty.
    EXPECT_THAT(ids, IsOk());
    if (!ids || ids->empty()) return {};
    auto file = client_->GetFile(ids->front(), user_);
    EXPECT_THAT(file, IsOk());
    if (!file) return {};
    // Remembered for TearDown, which removes the contents from the shared folder.
    written_.push_back(file->FileData.Path);
    return *file;
  }

  // The lines of nginx's access log that hold the text.
  std::vector<std::string> LogLines(const std::string& text) const {
    std::vector<std::string> out;
    std::ifstream in(access_log_);
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }

  std::string port_, dir_, secret_, access_log_;
  std::uint64_t object_ = 0;
  lib::auth::User user_;
  lib::files::Settings settings_;
  testsupport::Loopback services_;
  // Declared after services_, so it is destroyed before the service it calls.
  std::unique_ptr<storage::Client> client_;
  std::vector<std::string> written_;
};

TEST_F(StorageNginxTest, AProtectedFileDownloadsByItsLinkAsBytesOnly) {
  // A page whose script would run if a browser rendered it, uploaded as text/plain.
  const std::string page = "<!DOCTYPE html><script>alert(1)</script>";
  auto file = Store("page.html", page, true);
  ASSERT_FALSE(file.Url.empty());
  EXPECT_TRUE(file.Url.starts_with("127.0.0.1:" + port_ + "/protected/")) << file.Url;
  auto got = Get("http://" + file.Url);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, page);
  // Whatever the upload said and the bytes look like, the browser gets a download.
  EXPECT_EQ(got.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(got.headers["content-disposition"], "attachment; filename*=UTF-8''page.html");
  EXPECT_EQ(got.headers["x-content-type-options"], "nosniff");
}

TEST_F(StorageNginxTest, TamperedOrExpiredLinksAreRefused) {
  auto file = Store("a.txt", "secret text", true);
  ASSERT_FALSE(file.Url.empty());
  const std::string url = "http://" + file.Url;
  // "&md5=" has 5 characters, so this is the first character of the digest.
  const std::size_t md5_at = url.find("&md5=") + 5;
  const std::size_t expires_end = url.find("&md5=") - 1;  // the last digit of the expiry
  // Link position of the path's last segment. With port 8080 the site part has 21 characters; in
  // "/protected/a/b/tok" the last slash is at 14, so the position is 21 + 14 + 1 = 36, the "t".
  const std::size_t token_at = ("http://127.0.0.1:" + port_).size() + file.FileData.Path.rfind('/') + 1;
  // Changes one character and keeps the length. An expiry ending in 0 ends in 8 afterwards, still
  // hours ahead, so its refusal comes from the signature and not from the time.
  auto with = [&](std::size_t at) {
    std::string changed = url;
    changed[at] = changed[at] == '8' ? '9' : '8';
    if (at == md5_at) changed[at] = url[at] == 'A' ? 'B' : 'A';
    return changed;
  };
  const std::string other_digest = with(md5_at), later = with(expires_end), other_path = with(token_at);
  const std::string unsigned_url = url.substr(0, url.find("&expires="));

  // A link made 5 hours ago expired 90 minutes ago.
  auto old_links =
      lib::files::Links::New(secret_, [] { return std::chrono::system_clock::now() - std::chrono::hours(5); });
  ASSERT_THAT(old_links, IsOk());
  // Signed with the right secret over its own expiry, so the signature matches and the time alone
  // refuses it: 410 instead of 403.
  const std::string expired = "http://" + old_links->URL(file.FileData);

  struct Case {
    std::string what;
    std::string url;
    long status;
  };
  for (const Case& c : std::vector<Case>{{"the link as given", url, 200},
                                         {"another digest", other_digest, 403},
                                         {"another expiry", later, 403},
                                         {"another path", other_path, 403},
                                         {"no signature", unsigned_url, 403},
                                         {"expired", expired, 410}}) {
    auto got = Get(c.url);
    EXPECT_EQ(got.status, c.status) << c.what << ": " << c.url;
    if (c.status != 200) {
      EXPECT_EQ(got.body.find("secret text"), std::string::npos) << c.what;
    }
  }
}

TEST_F(StorageNginxTest, TheAccessLogKeepsNoLinkSecretAndBoundsLongAddresses) {
  auto file = Store("log.txt", "logged text", true);
  ASSERT_FALSE(file.Url.empty());
  ASSERT_NE(file.Url.find("md5="), std::string::npos);
  const std::string site = "http://127.0.0.1:" + port_;
  // A mail's decision link with a decision far longer than any logged field.
  const std::string decision = std::to_string(object_) + std::string(5000, 'd');
  const std::string approval = "/simple_approval/contract/1/guid/" + decision + "/";
  // The third request is there to get the first two logged before the log is read.
  const auto statuses = GetInTurn({"http://" + file.Url, site + approval + "?t=one-time-token", site + "/protected/"});
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], 200);

  const auto downloads = LogLines(file.FileData.Path);
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].find("md5"), std::string::npos) << downloads[0];
  EXPECT_EQ(downloads[0].find("expires"), std::string::npos) << downloads[0];

  const auto approvals = LogLines("/simple_approval/contract/1/guid/" + std::to_string(object_));
  ASSERT_EQ(approvals.size(), 1u);
  // The decision alone has more than 5000 characters, so a line under 4608 proves the cut.
  EXPECT_LT(approvals[0].size(), 4096u + 512u);
  EXPECT_NE(approvals[0].find("...[cut]"), std::string::npos) << approvals[0].substr(0, 200);
  EXPECT_EQ(approvals[0].find("one-time-token"), std::string::npos);
}

TEST_F(StorageNginxTest, APublicFileNeedsNoSignatureAndNoFolderIsListed) {
  auto file = Store("notice.txt", "for everyone", false);
  ASSERT_FALSE(file.Url.empty());
  EXPECT_EQ(file.Url.find("md5="), std::string::npos);
  auto got = Get("http://" + file.Url);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "for everyone");
  EXPECT_EQ(got.headers["content-disposition"], "attachment; filename*=UTF-8''notice.txt");
  // The path up to and including its last slash: "/public/a/tok" gives "/public/a/".
  const std::string folder = file.FileData.Path.substr(0, file.FileData.Path.rfind('/') + 1);
  for (const std::string& path : {folder, std::string("/public/"), std::string("/protected/")}) {
    auto listing = Get("http://127.0.0.1:" + port_ + path);
    EXPECT_NE(listing.status, 200) << path;
    EXPECT_EQ(listing.body.find("notice"), std::string::npos) << path;
  }
}

}  // namespace
