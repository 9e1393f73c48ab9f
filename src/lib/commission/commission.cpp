/*
 * Fills a member's User from the JSON text in UserMeta.
 */
#include "lib/commission/commission.h"

#include "platform/record/json_decode.h"

namespace lib::commission {

base::Result<> Member::Unmarshal() { return record::Unmarshal(UserMeta, User); }

}  // namespace lib::commission
