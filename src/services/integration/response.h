// Result records of the integration service: stored schemas, cached catalogs and the 1C
// exchange tasks with their log lines. Times travel as RFC 3339 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bridge_messages/response/response.h"
#include "lib/sql/sqltypes.h"
#include "platform/record/record.h"

namespace services::integration::response {

// One stored schema row: "0" current, "manual" entered by hand, else a retired set's marker.
struct Schema {
  std::uint64_t ID = 0;
  std::string Name;
  std::string Version;
  bridge_messages::response::SchemaResponse Schema;
  lib::sql::Date Created_at;
  lib::sql::Date Updated_at;

  template <class = void>
  static constexpr auto Fields() {
    using Self = struct Schema;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(Version), TOLM_FIELD(Schema),
                            TOLM_FIELD(Created_at), TOLM_FIELD(Updated_at));
  }
};

struct PurchaseMethodItem {
  std::uint64_t Code = 0;
  std::string Name;
  bool IsElectronic = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PurchaseMethodItem;
    return record::Describe(TOLM_FIELD(Code), TOLM_FIELD(Name),
                            TOLM_FIELD(IsElectronic).Json("electronic").OmitEmpty());
  }
};

struct ProtocolTypeItem {
  std::uint64_t Code = 0;
  std::string Name;
  std::vector<std::uint64_t> PM;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ProtocolTypeItem;
    return record::Describe(TOLM_FIELD(Code), TOLM_FIELD(Name), TOLM_FIELD(PM).Json("purchaseMethods"));
  }
};

struct SimpleItem {
  std::uint64_t Code = 0;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SimpleItem;
    return record::Describe(TOLM_FIELD(Code), TOLM_FIELD(Name));
  }
};

// The current row of one catalog; Items empty when the answer held none.
template <class Item>
struct Classifier {
  std::uint64_t ID = 0;
  std::string Name;
  std::string Version;
  std::vector<Item> Items;
  lib::sql::Date Created_at;
  lib::sql::Date Updated_at;
  // Catalogs of thousands of items: read straight from the reply's text, without its tree.
  static constexpr bool kReadFromText = true;

  // Appends one item.
  void AddItem(Item item) { Items.push_back(std::move(item)); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Classifier;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(Version), TOLM_FIELD(Items),
                            TOLM_FIELD(Created_at), TOLM_FIELD(Updated_at));
  }
};

using PurchaseMethodsClassifier = Classifier<PurchaseMethodItem>;
using ProtocolTypesClassifier = Classifier<ProtocolTypeItem>;
using SimpleClassifier = Classifier<SimpleItem>;

// Task names and statuses the pages label.
inline constexpr std::string_view kImportCounteragents = "import_counteragents";
inline constexpr std::string_view kImportCounteragent = "import_counteragent";
inline constexpr std::string_view kReplyCounteragents = "reply_counteragents";
inline constexpr std::string_view kExportContract = "export_contract";

// The label of a task name or status; "" for one the tables do not hold.
std::string TaskNameLabel(std::string_view name);
std::string TaskStatusLabel(std::string_view status);

// One task; the times as "2006-01-02 15:04:05" text and as moments read in local time.
struct Task {
  std::uint64_t TaskID = 0;
  std::string Status;
  std::string Name;
  std::string CreatedAt;
  std::string UpdatedAt;
  lib::sql::Date CreatedDt;
  lib::sql::Date UpdatedDt;

  std::string GetName() const { return TaskNameLabel(Name); }
  std::string GetStatusName() const { return TaskStatusLabel(Status); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Task;
    return record::Describe(TOLM_FIELD(TaskID).Json("i"), TOLM_FIELD(Status).Json("s"), TOLM_FIELD(Name).Json("n"),
                            TOLM_FIELD(CreatedAt).Json("c"), TOLM_FIELD(UpdatedAt).Json("u"),
                            TOLM_FIELD(CreatedDt).Json("ct"), TOLM_FIELD(UpdatedDt).Json("ut"));
  }
  static constexpr auto Methods() {
    return std::tuple{std::pair{"GetName", &Task::GetName}, std::pair{"GetStatusName", &Task::GetStatusName}};
  }
};

struct TasksPaginator {
  std::vector<Task> Tasks;
  std::uint64_t Total = 0;
  static constexpr bool kReadFromText = true;

  template <class = void>
  static constexpr auto Fields() {
    using Self = TasksPaginator;
    return record::Describe(TOLM_FIELD(Tasks).Json("t"), TOLM_FIELD(Total).Json("c"));
  }
};

struct Log {
  std::string Message;
  bool IsRequest = false;
  std::string Direction;
  std::string Context;
  bool Success = false;
  std::string Created_at;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Log;
    return record::Describe(TOLM_FIELD(Message).Db("message"), TOLM_FIELD(IsRequest).Db("is_request"),
                            TOLM_FIELD(Direction).Db("direction"), TOLM_FIELD(Context).Db("context"),
                            TOLM_FIELD(Success).Db("success"), TOLM_FIELD(Created_at).Db("created_at"));
  }
};

// The contract's identity in 1C as the exchange recorded it.
struct ExportContractData {
  std::string GUID;
  lib::sql::Date UpdatedAt;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ExportContractData;
    return record::Describe(TOLM_FIELD(GUID).Db("master_guid"), TOLM_FIELD(UpdatedAt).Db("updated_at"));
  }
};

}  // namespace services::integration::response
