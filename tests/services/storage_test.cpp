// The storage service on a free loopback port over a scratch database, reached through its
// typed client, which writes the files into a scratch storage folder first.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/business_events/business_events.h"
#include "lib/files/layout.h"
#include "lib/files/link.h"
#include "lib/files/writer.h"
#include "lib/redis2/redis2.h"
#include "services/storage/client.h"
#include "services/storage/server.h"
#include "support/matchers.h"
#include "support/redis.h"
#include "support/service.h"
#include "support/upload.h"

namespace {

using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;
namespace storage = services::storage;

// Start signs links with this, and the link test computes its expected digest from the same value.
constexpr std::string_view kStorageSecret = "s3cretS3cretS3cretS3cretS3cretS3cret";

// Every test gets its own object number and a scratch folder. SetUp starts the service without
// events, and a test that needs them calls Start again with a firer; Upload and Entries then work
// on whichever service was started last.
class StorageTest : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    static std::atomic<std::uint64_t> next{1};
    // Gives 7100, 7200 and so on. The gap of 100 lets a test use the numbers just above its own,
    // as the tag test does up to object_ + 7, without touching the next test's objects.
    object_ = 7000 + 100 * next++;
    user_.UserID = 11;
    user_.OrganizationID = 3;
    Start(std::nullopt);
  }

  // (Re)starts the service, with a firer when given.
  void Start(std::optional<lib::business_events::Firer> firer) {
    // The old service and its client go first, so that the new client is bound to the service
    // started below.
    services_.Stop();
    client_.reset();
    // The refused upload test relies on application/pdf being allowed and application/x-msdownload
    // not.
    lib::files::Settings settings{.storage_dir = dir_.Path(), .allowed_types = {"application/pdf", "text/plain"}};
    // A fixed clock makes the expiry in a link predictable, so the whole address can be compared
    // as text.
    auto links = lib::files::Links::New(std::string(kStorageSecret),
                                        [] { return std::chrono::system_clock::from_time_t(1'700'000'000); });
    ASSERT_THAT(links, IsOk());
    storage::Handles h{.pool = Pool(),
                       .firer = std::move(firer),
                       .links = *links,
                       .settings = settings,
                       .server_addr = "files.test:8443"};
    // The handles are captured by value, so the initializer does not refer to locals of Start.
    auto started = services_.Serve("storage", [h](lib::rpc::Listener& l) { storage::InitServer(h, l, {}); });
    ASSERT_THAT(started, IsOk());
    client_ = std::make_unique<storage::Client>(services_.Rpc("storage"),
                                                std::make_shared<const lib::files::Writer>(settings));
  }

  // Uploads text files of the given names to the object; their ids.
  std::vector<std::uint64_t> Upload(std::string_view kind, std::uint64_t id, const std::vector<std::string>& names,
                                    bool is_protected = true) {
    // The parts are named file[0], file[1] and so on in the order of the names, and each file's
    // contents follow from its name, which gives the link test its expected size.
    std::vector<testsupport::UploadPart> parts;
    for (std::size_t i = 0; i < names.size(); ++i)
      parts.push_back({.name = "file[" + std::to_string(i) + "]",
                       .filename = names[i],
                       .content_type = "text/plain",
                       .data = "contents of " + names[i]});
    auto ids =
        client_->AddFilesToObject(kind, id, testsupport::UploadRequest(parts), is_protected, user_.UserID, user_);
    EXPECT_THAT(ids, IsOk());
    // A failed upload is recorded and gives an empty list, so callers check the size before they
    // index it.
    return ids ? *ids : std::vector<std::uint64_t>{};
  }

  // The defaulted comparison lets tests compare whole lists of entries, which also catches
  // missing, extra and misplaced ones.
  struct Entry {
    std::string type, object, comment, tags;
    bool operator==(const Entry&) const = default;
  };
  // The object's log entries in order.
  std::vector<Entry> Entries(std::uint64_t object) {
    // Selects by object number alone, not by object name, so two kinds that share a number would
    // show up in one list. Sorting by log_id gives the order in which the entries were written.
    auto rows = Pool().Exec(
        "SELECT e.log_type::text AS t, o.object_name AS o, e.comment AS c, e.log_tags::text AS g"
        "  FROM event_log.log_entries e JOIN event_log.log_objects o ON o.object_id = e.object_id"
        " WHERE o.object_value = $1 ORDER BY e.log_id",
        db::Args(object));
    EXPECT_THAT(rows, IsOk());
    std::vector<Entry> out;
    if (rows)
      for (const auto& r : *rows) out.push_back({r.Text("t"), r.Text("o"), r.Text("c"), r.Text("g")});
    return out;
  }

  testsupport::ScratchDir dir_;
  testsupport::Loopback services_;
  // Declared after dir_ and services_, so it is destroyed before the service it calls and the
  // folder it writes to.
  std::unique_ptr<storage::Client> client_;
  lib::auth::User user_;
  std::uint64_t object_ = 0;
};

TEST_F(StorageTest, ThreeFilesGiveThreeEntriesAndEventsInOrder) {
  auto options = testsupport::SharedRedis();
  if (!options) GTEST_SKIP() << testsupport::kNoRedisMessage;
  auto redis = lib::redis2::RedisClient::NewClient(*options);
  ASSERT_THAT(redis, IsOk());
  // The process id and a random number keep the queue apart from those of other runs on the same
  // Redis.
  auto queue = std::make_shared<lib::redis2::mq::Queue>(
      "storage-events-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()), *redis);
  auto executor = std::make_shared<lib::business_events::DelayedExecutor>();
  // SetUp started the service without a firer, so it is started again with one that puts its
  // events into this queue.
  Start(lib::business_events::Firer::New([queue] { return queue; }, executor, std::chrono::milliseconds(1)));

  auto ids = Upload("contract", object_, {"a.txt", "b.txt", "c.txt"});
  ASSERT_EQ(ids.size(), 3u);
  // Ids rise in upload order, which ties ids[i] to the i-th name.
  EXPECT_LT(ids[0], ids[1]);
  EXPECT_LT(ids[1], ids[2]);
  const std::string tags = "{Файлы,Карточка}";
  EXPECT_EQ(Entries(object_), (std::vector<Entry>{{"create", "contract", "Добавлен файл a.txt", tags},
                                                  {"create", "contract", "Добавлен файл b.txt", tags},
                                                  {"create", "contract", "Добавлен файл c.txt", tags}}));
  for (int i = 0; i < 3; ++i) {
    // Waits up to 3 seconds for an event, since events are fired apart from the upload call. The
    // fields checked below are the same for the three files, so the loop proves the number and
    // shape of the events, not which file each belongs to.
    auto got = (*redis)->BLPop({queue->Key()}, 3);
    ASSERT_THAT(got, IsOk());
    // Parsed twice: the queue item is a JSON object whose Payload is a string that itself holds
    // the event as JSON.
    const auto event = nlohmann::json::parse(nlohmann::json::parse(got->second)["Payload"].get<std::string>());
    EXPECT_EQ(event["BusinessEvent"], "file_uploaded");
    EXPECT_EQ(event["Object"], "contract");
    EXPECT_EQ(event["ObjectId"], object_);
    EXPECT_EQ(event["EventData"], nlohmann::json::object());
    EXPECT_EQ(event["User"]["i"], user_.UserID);
  }
  // Removes whatever is left under the key; the result does not matter to the test.
  [[maybe_unused]] auto d = (*redis)->Del({queue->Key()});
}

TEST_F(StorageTest, EntriesCarryTheSectionTagOfTheKind) {
  struct Case {
    std::string kind;
    std::string log_object;
    std::string tags;
  };
  std::uint64_t id = object_;
  // The first tag is common to all kinds and the second depends on the kind. The logged object
  // name can differ from the kind: proposal is logged as procedure_proposal and gpz as gpz_item.
  for (const Case& c : std::vector<Case>{{"task", "task", "{Файлы,Карточка}"},
                                         {"proposal", "procedure_proposal", "{Файлы,ЗаявкиУчастников}"},
                                         {"contract_payments", "contract_payments", "{Файлы,ГрафикПлатежей}"},
                                         {"contract_shipments", "contract_shipments", "{Файлы,ГрафикПоставок}"},
                                         {"contract_fulfilment", "contract_fulfilment", "{Файлы,ЗакрывающиеДокументы}"},
                                         {"doc_container", "doc_container", "{Файлы,КонтейнерыДокументов}"},
                                         {"gpz", "gpz_item", "{Файлы,Карточка}"}}) {
    // A fresh number for each kind, because Entries does not tell kinds apart.
    ++id;
    auto ids = Upload(c.kind, id, {"x.txt"});
    ASSERT_EQ(ids.size(), 1u) << c.kind;
    // Reading a file is logged too, hence the "view" entry expected after "create".
    auto file = client_->GetFile(ids[0], user_);
    ASSERT_THAT(file, IsOk());
    EXPECT_EQ(Entries(id), (std::vector<Entry>{{"create", c.log_object, "Добавлен файл x.txt", c.tags},
                                               {"view", c.log_object, "Просмотрен файл x.txt", c.tags}}))
        << c.kind;
  }
}

TEST_F(StorageTest, PagesStartAtTheRightOffset) {
  // 2001 rows straight into the register: the paging is the store's.
  Sql("SELECT files.add_files_to_object('hisgqdrliab', 'demand', $1, false,"
      " (SELECT json_agg(json_build_object('file_name', 'f' || n || '.txt', 'file_path', '/public/x/' || n))"
      "    FROM generate_series(1, 2001) n)::text, 1, 3)",
      db::Args(object_));
  struct Case {
    std::uint64_t page;
    std::size_t count;
    std::string first;
  };
  // With 999 rows a page, 2001 files fill pages 1 (f1 to f999) and 2 (f1000 to f1998) and leave 3
  // files, from f1999 on, for page 3. Page 0 is answered as page 1, and page 4 is empty but still
  // reports the full total.
  for (const Case& c : std::vector<Case>{{0, 999, "f1.txt"}, {1, 999, "f1.txt"}, {3, 3, "f1999.txt"}, {4, 0, ""}}) {
    auto list = client_->GetAllObjectFiles("demand", object_, 999, c.page);
    ASSERT_THAT(list, IsOk());
    EXPECT_EQ(list->Total, 2001u);
    ASSERT_EQ(list->Files.size(), c.count) << c.page;
    // Calling front() on an empty list is undefined, so the first name is checked for pages with
    // rows only.
    if (c.count > 0) {
      EXPECT_EQ(list->Files.front().Name, c.first) << c.page;
    }
  }
  auto empty = client_->GetAllObjectFiles("demand", object_ + 1, 999, 1);
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->Total, 0u);
  EXPECT_TRUE(empty->Files.empty());
}

TEST_F(StorageTest, FilesHeldByContainersAreLeftOutOfTheObjectsOwnList) {
  auto ids = Upload("procedure", object_, {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"});
  ASSERT_EQ(ids.size(), 5u);
  // Container rows refer to the object through its row in objects.object, so that row is made here
  // and its id read back.
  Sql("INSERT INTO objects.object (object_name, object_value) VALUES ('procedure', $1)", db::Args(object_));
  const std::string object_id = Value(
      "SELECT object_id FROM objects.object WHERE object_name = 'procedure' AND object_value = $1", db::Args(object_));
  // One live container and one deleted one; both hold a file of the object.
  Sql("INSERT INTO document_containers.documents (object_id, files, is_deleted)"
      " VALUES ($1, jsonb_build_array(jsonb_build_object('i', $2::bigint, 'fn', '2.txt')), false),"
      "        ($1, jsonb_build_array(jsonb_build_object('i', $3::bigint)), true)",
      db::Args(object_id, ids[1], ids[3]));
  // Files 2 and 4 are both missing, although the container of file 4 is deleted: deleting a
  // container does not bring its file back into this list. That leaves 5 - 2 = 3.
  auto own = client_->GetObjectFiles("procedure", object_, 999, 1);
  ASSERT_THAT(own, IsOk());
  EXPECT_EQ(own->Total, 3u);
  std::vector<std::uint64_t> kept;
  for (const auto& f : own->Files) kept.push_back(f.ID);
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{ids[0], ids[2], ids[4]}));
  // This list takes no notice of containers and returns all five.
  auto all = client_->GetAllObjectFiles("procedure", object_, 999, 1);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->Total, 5u);
  EXPECT_EQ(all->Files.size(), 5u);
}

TEST_F(StorageTest, AFileWithItsLinkThenDeleted) {
  auto ids = Upload("contract", object_, {"Договор №1.pdf.txt"});
  ASSERT_EQ(ids.size(), 1u);
  auto file = client_->GetFile(ids[0], user_);
  ASSERT_THAT(file, IsOk());
  const auto& f = file->FileData;
  EXPECT_EQ(f.ID, ids[0]);
  EXPECT_EQ(f.ObjectName, "contract");
  EXPECT_EQ(f.ObjectValue, object_);
  EXPECT_EQ(f.ServerAddr, "files.test:8443");
  EXPECT_EQ(f.ChangerID, user_.UserID);
  EXPECT_TRUE(f.IsProtected);
  EXPECT_EQ(f.ContentType, "text/plain");
  // The size counts the bytes of the UTF-8 text, not its characters, as std::string::size does.
  EXPECT_EQ(f.Size, std::string("contents of Договор №1.pdf.txt").size());
  EXPECT_TRUE(lib::files::InLayout(f.Path, true, "contract", object_));
  // A link lives 12600 seconds, or three and a half hours, so the fixed clock gives the expiry
  // 1700012600. The digest is taken over that expiry and the path; Digest gets the expiry as an
  // argument, so the second Links object needs no fixed clock.
  EXPECT_EQ(file->Url,
            "files.test:8443" + f.Path + "?name=Договор №1.pdf.txt&expires=" + std::to_string(1'700'000'000 + 12600) +
                "&md5=" + lib::files::Links::New(std::string(kStorageSecret))->Digest(1'700'000'000 + 12600, f.Path));

  ASSERT_THAT(client_->DeleteFileById(ids[0], user_), IsOk());
  EXPECT_THAT(client_->GetFile(ids[0], user_), IsError("NOT_FOUND"));
  // A second deletion is not silently accepted: the file counts as missing from the first one on.
  EXPECT_THAT(client_->DeleteFileById(ids[0], user_), IsError("NOT_FOUND"));
  auto list = client_->GetAllObjectFiles("contract", object_, 999, 1);
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(list->Total, 0u);
  const auto entries = Entries(object_);
  // The entries are create, the view from the GetFile above, and delete. The two refused calls
  // after the deletion added none.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].type, "delete");
  EXPECT_EQ(entries[2].comment, "Удален файл Договор №1.pdf.txt");
  // The contents stay on disk.
  EXPECT_EQ(dir_.CountFiles(), 1u);
}

TEST_F(StorageTest, MissingAndForeignFilesAreNotFound) {
  auto ids = Upload("contract", object_, {"mine.txt"});
  ASSERT_EQ(ids.size(), 1u);
  // The same user id in another organisation, so the refusal can come from the organisation alone.
  lib::auth::User stranger = user_;
  stranger.OrganizationID = user_.OrganizationID + 1;
  const std::uint64_t missing = ids[0] + 1'000'000;
  // A foreign file gets the same answer as a missing one, so the caller does not learn that it
  // exists.
  for (auto [id, who] : std::vector<std::pair<std::uint64_t, lib::auth::User>>{{missing, user_}, {ids[0], stranger}}) {
    EXPECT_THAT(client_->GetFile(id, who), IsError("NOT_FOUND"));
    EXPECT_THAT(client_->DeleteFileById(id, who), IsError("NOT_FOUND"));
  }
  // Nothing was logged for the refused calls, and the file is still there.
  EXPECT_EQ(Entries(object_).size(), 1u);
  // Comes after the count because a successful read adds a "view" entry of its own.
  EXPECT_THAT(client_->GetFile(ids[0], user_), IsOk());
}

TEST_F(StorageTest, OnlyPathsOfTheLayoutAreRegistered) {
  auto written =
      client_->AddDownloadedFileToObject("contract", object_, "a.txt", lib::files::SourceOf("hello"), user_, "");
  ASSERT_THAT(written, IsOk());
  auto good = client_->GetFile(written->front(), user_);
  ASSERT_THAT(good, IsOk());
  EXPECT_EQ(good->FileData.ContentType, "text/plain; charset=utf-8");
  const std::string path = good->FileData.Path;
  // The typed client writes the files and picks their paths itself, so a path of the test's
  // choosing needs the bare stub.
  auto stub = lib::rpc::client::Stub<storage::api::Api>(services_.Rpc("storage"));
  struct Case {
    std::string what;
    std::string path;
    bool is_protected;
    std::uint64_t object;
  };
  // The second and third cases use a path that is really registered and change one other field:
  // the layout ties a path to its object number and to its protection, not just to a pattern.
  for (const Case& c : std::vector<Case>{{"traversal", "/protected/../../etc/passwd", true, object_},
                                         {"another object's folder", path, true, object_ + 1},
                                         {"public for a protected file", path, false, object_},
                                         {"a dot-dot inside", path + "/../x", true, object_}}) {
    storage::request::AddFilesToObject p{.Bucket = std::string(storage::kBucket),
                                         .ObjectName = "contract",
                                         .ObjectValue = c.object,
                                         .IsProtected = c.is_protected,
                                         .Files = {{.Name = "x", .Path = c.path}},
                                         .ChangerID = 1,
                                         .User = user_};
    EXPECT_THAT(stub.Call<storage::api::AddFilesToObject>(p), IsError("file path is not of the storage layout"))
        << c.what;
  }
}

TEST_F(StorageTest, IncompleteRequestsAreRefusedBeforeTheMethod) {
  const storage::request::AddFilesToObject whole{.Bucket = "hisgqdrliab",
                                                 .ObjectName = "contract",
                                                 .ObjectValue = object_,
                                                 .IsProtected = true,
                                                 .Files = {{.Name = "x", .Path = "/protected/x"}},
                                                 .ChangerID = 1,
                                                 .User = user_};
  auto stub = lib::rpc::client::Stub<storage::api::Api>(services_.Rpc("storage"));
  // Four copies of one complete request, each with a different required field then emptied or set
  // to 0, so a refusal points to that field.
  std::vector<storage::request::AddFilesToObject> refused(4, whole);
  refused[0].Files.clear();
  refused[1].ObjectValue = 0;
  refused[2].ObjectName.clear();
  refused[3].ChangerID = 0;
  for (const auto& p : refused) {
    auto answer = stub.Call<storage::api::AddFilesToObject>(p);
    ASSERT_FALSE(answer);
    // The prefix shows that the parameter check refused the call. The path in these requests is
    // not of the storage layout either, but that refusal has a different text.
    EXPECT_TRUE(answer.error().Text().starts_with("Invalid params")) << answer.error().Text();
  }
  EXPECT_TRUE(Entries(object_).empty());
  // Methods that register or delete files are closed to the relay of outside requests.
  EXPECT_FALSE(storage::api::Api::Relayable("AddFilesToObject"));
  EXPECT_FALSE(storage::api::Api::Relayable("DeleteFileById"));
}

TEST_F(StorageTest, ARefusedUploadRegistersAndKeepsNothing) {
  // The first file is acceptable and the second is not. The upload stands or falls as a whole, so
  // the first must not stay behind either.
  auto request = testsupport::UploadRequest(
      {{.name = "file[0]", .filename = "a.pdf", .content_type = "application/pdf", .data = "%PDF-1.4"},
       {.name = "file[1]", .filename = "b.exe", .content_type = "application/x-msdownload", .data = "MZ"}});
  EXPECT_THAT(client_->AddFilesToObject("contract", object_, request, true, user_.UserID, user_),
              IsError("Uploading type application/x-msdownload is not allowed"));
  // A registration the service refuses removes what was written too.
  auto no_changer = testsupport::UploadRequest(
      {{.name = "file[0]", .filename = "a.pdf", .content_type = "application/pdf", .data = "%PDF-1.4"}});
  // A changer id of 0 gets past the client, which writes the file, and is refused by the service;
  // the client then has to remove what it wrote.
  EXPECT_FALSE(client_->AddFilesToObject("contract", object_, no_changer, true, 0, user_));
  // One count covers both refused uploads.
  EXPECT_EQ(dir_.CountFiles(), 0u);
  auto list = client_->GetAllObjectFiles("contract", object_, 999, 1);
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(list->Total, 0u);
}

}  // namespace
