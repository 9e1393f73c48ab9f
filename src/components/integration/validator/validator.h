// Rules run over an assembled message before it leaves: each answers whether the message may
// be sent and gives the user's messages in Russian. The rules never fail; every finding is a
// message. Records are walked in key order, so the messages come out the same every time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/integration/formatter/any.h"
#include "components/integration/formatter/values.h"
#include "platform/base/error.h"

namespace components::integration::validator {

using formatter::Record;
using formatter::Schema;
using Time = std::chrono::sys_seconds;

struct Answer {
  bool valid = true;
  std::vector<std::string> messages;
};

class Validator {
 public:
  virtual ~Validator() = default;
  // True when the rule judges one plan position rather than the whole message.
  virtual bool IsPerItem() const = 0;
  // node names the record type of items in the schema; a per-position rule gets an empty one.
  virtual Answer IsValid(std::string_view node, const Record& items) const = 0;
};

using Validators = std::vector<std::shared_ptr<const Validator>>;

// One entry of the portal's purchase-method catalog.
struct PurchaseMethod {
  std::uint64_t Code = 0;
  bool IsElectronic = false;
};
// The cached catalog of the document's organisation; a failure counts as an empty catalog.
using PurchaseMethods = std::function<base::Result<std::vector<PurchaseMethod>>()>;

std::shared_ptr<const Validator> NotEmpty(std::shared_ptr<const Schema> s);
std::shared_ptr<const Validator> PlanNotEmpty(std::shared_ptr<const Schema> s);
std::shared_ptr<const Validator> PlanDates(std::shared_ptr<const Schema> s, Time begin, Time end);
// now gives the current instant; the system clock when left empty.
std::shared_ptr<const Validator> CCS(std::shared_ptr<const Schema> s, std::function<Time()> now = {});
std::shared_ptr<const Validator> ContractSupplier(std::shared_ptr<const Schema> s);
std::shared_ptr<const Validator> DocPaymentFull(std::shared_ptr<const Schema> s);
std::shared_ptr<const Validator> PlacementProcedureFull(std::shared_ptr<const Schema> s);
std::shared_ptr<const Validator> ElectronicPlaceInfo(std::shared_ptr<const Schema> s, PurchaseMethods methods);
std::shared_ptr<const Validator> ProtocolSupplier(std::shared_ptr<const Schema> s);

// "YYYY-MM-DD" of a real calendar day, as midnight UTC.
base::Result<Time> ParseDate(std::string_view text);

}  // namespace components::integration::validator
