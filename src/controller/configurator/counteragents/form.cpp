#include "controller/configurator/counteragents/form.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/configurator/checks/checks.h"
#include "lib/vezede/validator/validator.h"

namespace controller::configurator::counteragents {

namespace types = services::counteragent::types;
using lib::vezede::validator::RuneCount;

bool BankingValidator::IsValid(const lib::vezede::Field& f) const {
  const auto* bank = f.Value.As<types::BankingInformation>();
  if (bank == nullptr) return true;
  auto empty_or = [](const std::string& text, std::size_t n) {
    const std::size_t count = RuneCount(text);
    return count == 0 || count == n;
  };
  if (RuneCount(bank->NameOfBank) > kMaxBankNameChars)
    message_ = "Название банка: не более " + std::to_string(kMaxBankNameChars) + " символов";
  else if (!empty_or(bank->BIK, 9))
    message_ = "БИК пустой или 9 символов";
  else if (!empty_or(bank->KS, 20))
    message_ = "К/С пустой или 20 символов";
  else if (!empty_or(bank->RS, 20))
    message_ = "Р/С пустой или 20 символов";
  else
    return true;
  return false;
}

bool PhonesValidator::IsValid(const lib::vezede::Field& f) const {
  const auto* phones = f.Value.As<types::Phones>();
  if (phones == nullptr) return true;
  for (const auto& p : phones->Items)
    if (!p.Error.empty()) return false;
  return true;
}

lib::vezede::Vezede BindCounteragent(types::Counteragent& record, const lib::vezede::Binder& binder,
                                     std::string session_id) {
  auto form = lib::vezede::New(record, binder, std::move(session_id), "db");
  form.ExcludeNames({"counteragent_id", "changer_id", "organization_id"});

  auto required = [] { return lib::vezede::NotEmpty(std::string(kEmptyField)); };
  auto most = [](std::size_t n) { return std::make_shared<const MaxBytes>("Не более " + std::to_string(n), n); };
  auto lengths = [](std::string message, std::vector<std::int64_t> allowed) {
    return lib::vezede::validator::LenIn(std::move(message), std::move(allowed));
  };
  form.SetValidators({
      {"counteragent_name", {required(), most(500)}},
      {"counteragent_full_name", {required(), most(1500)}},
      {"description", {most(1500)}},
      {"gosreg", {most(1000)}},
      {"site", {most(255)}},
      {"email", {most(255), checks::NoControl()}},
      {"code_inn", {std::make_shared<const lib::vezede::validator::CheckINN>("Это не ИНН")}},
      {"code_kpp", {lengths("КПП: 0, 9", {0, 9})}},
      {"code_ogrn", {lengths("ОГРН: 0, 13, 15", {0, 13, 15})}},
      {"code_okpo", {lengths("ОКПО: 0, 8, 9, 10", {0, 8, 9, 10})}},
      {"code_okved", {std::make_shared<const MaxBytes>("ОКВЕД: 0, 8", 8)}},
      {"code_oktmo", {lengths("ОКТМО: 0, 8, 11", {0, 8, 11})}},
      {"banking_information", {std::make_shared<const BankingValidator>()}},
      {"juridical_address", {required(), most(1000)}},
      {"physical_address", {required(), most(1000)}},
      {"postal_address", {most(1000)}},
      {"post_code", {required(), most(10)}},
      {"phones", {std::make_shared<const PhonesValidator>()}},
  });
  return form;
}

}  // namespace controller::configurator::counteragents
