// The OKVED2 classifier: the same reads and import as OKPD2 over the schema "okved2".
#pragma once

#include <cstddef>

#include "components/okpd2/okpd2.h"

namespace components::okved2 {

using Classifier = components::okpd2::Classifier;
using Item = components::okpd2::Item;

inline Classifier New(db::Pool pool, std::size_t search_limit = components::okpd2::kDefaultSearchLimit) {
  return Classifier(std::move(pool), components::okpd2::Schema::kOKVED2, search_limit);
}

}  // namespace components::okved2
