/*
 * Turns a constant currency table and three literal mode entries into lists of Item, built anew on
 * each call, so a caller can change its list without touching the table.
 */
#include "lib/static/codes.h"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace lib::static_ {

namespace {

struct Currency {
  std::int64_t code;
  std::string_view letters;
  std::string_view name;
};

// The preferred three first, then by ascending code.
constexpr Currency kCurrencies[] = {
    {643, "RUB", "Российский рубль"},
    {840, "USD", "Доллар США"},
    {978, "EUR", "Евро"},
    {156, "CNY", "Юань"},
    {392, "JPY", "Иена"},
    {398, "KZT", "Тенге"},
    {826, "GBP", "Фунт стерлингов"},
    {974, "BYR", "Белорусский рубль"},
    {980, "UAH", "Гривна"},
};

}  // namespace

std::vector<Item> CurrencyCodes() {
  std::vector<Item> out;
  // Table order becomes list order, so moving a row moves the option; the empty braces leave
  // Description blank.
  for (const auto& c : kCurrencies) out.push_back(Item{c.code, fmt::format("[{}] {}", c.letters, c.name), {}});
  return out;
}

std::vector<Item> EisIntegrated() {
  return {Item{1, "Автоматически", {}}, Item{2, "Не отправлять никогда", {}}, Item{3, "Отправлять всегда", {}}};
}

}  // namespace lib::static_
