// The task records: their JSON coding, the column readers and the package's fixed tables.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/personal_tasks/tasks2/tasks2.h"
#include "platform/record/json_decode.h"

namespace components::personal_tasks::tasks2 {

// Reads the JSON columns of a task row into typed values and answers small questions about tasks,
// entity names and the list limit. The column readers all go through ScanJson, so they share one
// treatment of NULL and of broken JSON. The entity names are constant tables, used by the setters
// to build task titles; an unknown kind gives an empty text, not an error.
TOLM_RECORD_JSON_DEFINE(PassportUser)
TOLM_RECORD_JSON_DEFINE(AwfStep)
TOLM_RECORD_JSON_DEFINE(TaskMeta)

namespace {

// The label names the reader and not the C++ type: ScanRights fails with "Incompatible type for
// tr".
base::Error Incompatible(std::string_view type) {
  return base::Error(base::Code::kInternal, fmt::format("Incompatible type for {}", type));
}

// Decodes the column into out only when the whole value reads.
template <class T>
base::Result<> ScanJson(std::optional<std::string_view> source, std::string_view type, T& out) {
  if (!source) return std::unexpected(Incompatible(type));
  // Starting from a fresh value also keeps leftovers of out from mixing with the fields just read.
  T decoded{};
  if (auto read = record::Unmarshal(*source, decoded); !read) return read;
  out = std::move(decoded);
  return {};
}

}  // namespace

base::Result<> AwfStep::Scan(std::optional<std::string_view> source) { return ScanJson(source, "AwfStep", *this); }

base::Result<> TaskMeta::Scan(std::optional<std::string_view> source) { return ScanJson(source, "taskMeta", *this); }

// The name is copied because this map's find takes only a std::string. A switch stored as false
// and one not stored give the same answer.
bool TaskMeta::Component(std::string_view name) const {
  auto it = Components.find(std::string(name));
  return it != Components.end() && it->second;
}

std::string TaskMeta::ToString() const { return record::MarshalString(*this); }

base::Result<> ScanAssign(std::optional<std::string_view> source, std::vector<std::uint64_t>& out) {
  return ScanJson(source, "assign", out);
}

base::Result<> ScanUsers(std::optional<std::string_view> source, std::vector<PassportUser>& out) {
  return ScanJson(source, "users", out);
}

base::Result<> ScanRights(std::optional<std::string_view> source, std::vector<std::string>& out) {
  return ScanJson(source, "tr", out);
}

base::Result<> ScanMatrix(std::optional<std::string_view> source,
                          std::map<std::string, std::vector<std::string>>& out) {
  return ScanJson(source, "rm", out);
}

namespace {
// The zero test comes first, or an unset date would reach the templates as a real moment.
tmpl::Value TimeOf(const lib::sql::Date& d) {
  if (d.IsZero()) return tmpl::Value();
  return tmpl::Time{std::chrono::time_point_cast<std::chrono::nanoseconds>(d.At()), d.Offset(), {}};
}
}  // namespace

tmpl::Value Task2::DueTime() const { return TimeOf(DueDate); }
tmpl::Value Task2::CreatedTime() const { return TimeOf(DateCreated); }

// Compares whole labels, case included. A task loaded with an empty label list, as GetAnyTask
// does, has access to nothing here.
bool Task2::HasAccess(std::string_view right) const {
  return std::find(Rights.begin(), Rights.end(), right) != Rights.end();
}

namespace {

// The views point at string literals, so the lookups below can return them without lifetime
// concerns.
struct EntityName {
  std::string_view entity;
  std::string_view accusative;
  std::string_view genitive;
};

constexpr EntityName kEntityNames[] = {
    {"demand", "Потребность", "Потребности"},
    {"gpz_item", "Позицию плана", "Позиции плана"},
    {"gpz", "Позицию плана", "Позиции плана"},
    {"procedure", "Процедуру", "Процедуры"},
    {"procedure_lot", "Лот процедуры", "Лота процедуры"},
    {"contract", "Договор/ДС", "Договора/ДС"},
    {"doc_container", "контейнер документов", "контейнера документов"},
    {"contract_payments", "Этап графика платежей", "Этапа графика платежей"},
    {"contract_shipments", "Этап графика поставок", "Этапа графика поставок"},
};

// Points into the constant table; nullptr for a kind it lacks, which both callers must test.
const EntityName* FindEntity(std::string_view entity) {
  for (const auto& e : kEntityNames)
    if (e.entity == entity) return &e;
  return nullptr;
}

}  // namespace

std::string_view EntityNameAccusativ(std::string_view entity) {
  const auto* e = FindEntity(entity);
  return e ? e->accusative : std::string_view{};
}

std::string_view EntityNameGenitiv(std::string_view entity) {
  const auto* e = FindEntity(entity);
  return e ? e->genitive : std::string_view{};
}

// Built on the first call and shared afterwards. "gpz" and "doc_container" have names above but
// are not offered here.
const std::vector<Vv>& ObjectOptions() {
  static const std::vector<Vv> options = {
      {"Потребность", "demand"},
      {"Позиция плана закупок", "gpz_item"},
      {"Процедура", "procedure"},
      {"Лот процедуры", "procedure_lot"},
      {"Договор", "contract"},
      {"Позиция графика поставок", "contract_shipments"},
      {"Позиция графика платежей", "contract_payments"},
  };
  return options;
}

base::Result<std::size_t> ListLimit(const std::map<std::string, std::string>& general) {
  auto it = general.find("task-list-limit");
  // A missing or empty setting means the default of 1000; only a text that is present can be
  // refused.
  if (it == general.end() || it->second.empty()) return kDefaultListLimit;
  const std::string& v = it->second;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // from_chars stops at the first character that is no digit, so the end test refuses "500 " and
  // "1e3", which would otherwise read as 500 and 1. A number too big for size_t is refused through
  // ec.
  if (ec != std::errc() || end != v.data() + v.size() || n == 0 || n > 100'000)
    return base::Fail(base::Code::kInvalid,
                      fmt::format("general:task-list-limit: \"{}\" is not a whole number from 1 to 100000", v));
  return n;
}

}  // namespace components::personal_tasks::tasks2
