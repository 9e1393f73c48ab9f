/*
 * Gives the Russian word forms for a code through one switch, building a new set on each call.
 * Currencies fill all the lists, while count modes leave a list empty where no noun is to be
 * written. NumInWords picks a form with FormIndex and skips empty words, so a plain count yields
 * numerals alone.
 */
#include "helper/naming.h"

namespace helper {

base::Result<Nc> Naming(int code) {
  switch (code) {
    case 156:
      return Nc{{"Юань", "Юаня", "Юаней"}, {"Фэнь", "Фэня", "Фэней"}, {"один", "два"}};
    case 392:
      return Nc{{"Иена", "Иены", "Иен"}, {"Сен", "Сена", "Сенов"}, {"один", "два"}};
    case 398:
      return Nc{{"Тенге", "Тенге", "Тенге"}, {"Тиын", "Тиына", "Тиынов"}, {"один", "два"}};
    case 643:
      // The last pair agrees with the kopeck; NumInWords has its own "один" for rubles: 1.01 gives
      // "один рубль одна копейка".
      return Nc{{"Рубль", "Рубля", "Рублей"}, {"Копейка", "Копейки", "Копеек"}, {"одна", "две"}};
    case 826:
      return Nc{{"Фунт", "Фунта", "Фунтов"}, {"Пенни", "Пенса", "Пенсов"}, {"один", "два"}};
    case 840:
      return Nc{{"Доллар", "Доллара", "Долларов"}, {"Цент", "Цента", "Центов"}, {"один", "два"}};
    // The Belarusian ruble kept its words when its code changed from 974 to 933, and the
    // currency list offers 933.
    case 933:
    case 974:
      return Nc{{"Рубль", "Рубля", "Рублей"}, {"Копейка", "Копейки", "Копеек"}, {"одна", "две"}};
    case 978:
      return Nc{{"Евро", "Евро", "Евро"}, {"Цент", "Цента", "Центов"}, {"один", "два"}};
    case 980:
      return Nc{{"Гривна", "Гривны", "Гривен"}, {"Копейка", "Копейки", "Копеек"}, {"одна", "две"}};
    case kCountMasculine:
      return Nc{{}, {}, {"один", "два"}};
    case kCountFeminine:
      return Nc{{}, {}, {"одна", "две"}};
    case kCountNeuter:
      return Nc{{}, {}, {"одно", "два"}};
    case kCountMinutes:
      // Here the pair serves the whole part: 21 gives "двадцать одна минута".
      return Nc{{"Минута", "Минуты", "Минут"}, {}, {"одна", "две"}};
    default:
      return base::Fail("Не найдена валюта");
  }
}

}  // namespace helper
