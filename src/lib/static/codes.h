// Small compiled lists offered by select fields: the currencies and the modes of
// sending documents to the national procurement portal. Ids are stored in
// documents, so they never change.
#pragma once

#include <vector>

#include "lib/static/static.h"

namespace lib::static_ {

// The nine currencies, ID the numeric ISO 4217 code and Name "[RUB] Российский
// рубль": 643, 840 and 978 first, then the others by ascending code.
std::vector<Item> CurrencyCodes();
// The modes of sending to the portal: 1 "Автоматически", 2 "Не отправлять
// никогда", 3 "Отправлять всегда".
std::vector<Item> EisIntegrated();

}  // namespace lib::static_
