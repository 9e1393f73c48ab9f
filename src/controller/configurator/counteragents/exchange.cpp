#include "controller/configurator/counteragents/exchange.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <array>

namespace controller::configurator::counteragents {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kTaskNames{{
    {kImportCounteragents, "Импорт контрагентов"},
    {kReplyCounteragents, "Ответ об успешном импорте контрагентов"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kStatusNames{{
    {"new", "Новое"},
    {"in_progress", "Выполняется"},
    {"done", "Выполнено"},
    {"fail", "Не выполнено"},
    {"cancel", "Отменено"},
}};

template <std::size_t N>
std::string Label(const std::array<std::pair<std::string_view, std::string_view>, N>& table, std::string_view key) {
  for (const auto& [k, label] : table)
    if (k == key) return std::string(label);
  return {};
}

class Unavailable final : public Exchange {
 public:
  base::Result<> CreateImportCounteragentsTask(std::uint64_t, std::uint64_t) const override { return Fail(); }
  base::Result<> CreateImportCounteragentTask(std::uint64_t, std::uint64_t, std::uint64_t) const override {
    return Fail();
  }
  base::Result<TasksPaginator> GetTasksPaginator(std::uint64_t, std::uint64_t, std::uint64_t,
                                                 const std::vector<std::string>&) const override {
    return Fail();
  }
  base::Result<std::vector<Log>> GetTaskLogs(std::uint64_t, std::uint64_t) const override { return Fail(); }

 private:
  static std::unexpected<base::Error> Fail() {
    return base::Fail(base::Code::kUnavailable, "the integration service is not available");
  }
};

// What a refused line's context names of the counteragent the worker could not store.
struct Refused {
  std::string full_name, inn, kpp, okpo;
};

// The context as the worker writes it: {"ExternalID", "Counteragent": {"r", "y", "t", "u", ...},
// "MasterID"}; what does not read stays empty.
Refused ReadContext(std::string_view context) {
  Refused out;
  auto j = nlohmann::json::parse(context, nullptr, false);
  if (!j.is_object()) return out;
  auto counteragent = j.find("Counteragent");
  if (counteragent == j.end() || !counteragent->is_object()) return out;
  auto text = [&](const char* key) {
    auto v = counteragent->find(key);
    return v != counteragent->end() && v->is_string() ? v->get<std::string>() : std::string();
  };
  out.full_name = text("r");
  out.inn = text("y");
  out.kpp = text("t");
  out.okpo = text("u");
  return out;
}

// The message for a check-constraint refusal of the codes table, "" for any other line.
std::string RefusalMessage(std::string_view message, std::string_view context) {
  static constexpr std::string_view kPrefix = "pq: new row for relation \"codes\" violates check constraint \"";
  if (!message.starts_with(kPrefix) || !message.ends_with('"')) return {};
  const std::string_view constraint = message.substr(kPrefix.size(), message.size() - kPrefix.size() - 1);
  if (constraint.find('"') != std::string_view::npos) return {};
  auto read = [&] { return ReadContext(context); };
  if (constraint == "codes_code_inn_check") {
    auto r = read();
    return fmt::format("Неверный инн контрагента {} {}", r.full_name, r.inn);
  }
  if (constraint == "codes_code_kpp_check") {
    auto r = read();
    return fmt::format("Неверный КПП контрагента {} {}", r.full_name, r.kpp);
  }
  if (constraint == "codes_code_ogrn_check") return fmt::format("Неверный ОГРН контрагента {}", read().full_name);
  if (constraint == "codes_code_okpo_check") {
    auto r = read();
    return fmt::format("Неверный ОКПО контрагента {} {}", r.full_name, r.okpo);
  }
  if (constraint == "codes_code_oktmo_check") return fmt::format("Неверный ОКТМО контрагента {}", read().full_name);
  return {};
}

}  // namespace

std::string Task::GetName() const { return Label(kTaskNames, Name); }
std::string Task::GetStatusName() const { return Label(kStatusNames, Status); }

std::shared_ptr<const Exchange> NoExchange() { return std::make_shared<const Unavailable>(); }

std::vector<Log> ReadableLogs(std::vector<Log> lines) {
  std::vector<Log> out;
  for (auto& line : lines) {
    if (line.IsRequest) continue;
    if (line.Message == "load" || line.Message == "accept" || line.Message == "import") continue;
    if (std::string told = RefusalMessage(line.Message, line.Context); !told.empty()) line.Message = std::move(told);
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace controller::configurator::counteragents
