#include "helper/naming.h"

namespace helper {

base::Result<Nc> Naming(int code) {
  switch (code) {
    case 643:
      return Nc{{"Рубль", "Рубля", "Рублей"}, {"Копейка", "Копейки", "Копеек"}, {"одна", "две"}};
    case 840:
      return Nc{{"Доллар", "Доллара", "Долларов"}, {"Цент", "Цента", "Центов"}, {"один", "два"}};
    case kCountMasculine:
      return Nc{{}, {}, {"один", "два"}};
    case kCountFeminine:
      return Nc{{}, {}, {"одна", "две"}};
    case kCountNeuter:
      return Nc{{}, {}, {"одно", "два"}};
    case kCountMinutes:
      return Nc{{"Минута", "Минуты", "Минут"}, {}, {"одна", "две"}};
    default:
      return base::Fail("Не найдена валюта");
  }
}

}  // namespace helper
