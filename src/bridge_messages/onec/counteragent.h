// The counteragent record of the exchange with the accounting system, stored in a column as
// its JSON text and read back from one.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "platform/record/record.h"

namespace bridge_messages::onec {

struct CounteragentContact {
  std::string Type;
  std::string Address;

  template <class = void>
  static constexpr auto Fields() {
    using Self = CounteragentContact;
    return record::Describe(TOLM_FIELD(Type).Json("t"), TOLM_FIELD(Address).Json("a"));
  }
};

struct CounteragentBankingInformation {
  std::string MasterID;
  std::string NameOfBank;
  std::string KS;  // correspondent account
  std::string RS;  // settlement account
  std::string BIK;

  template <class = void>
  static constexpr auto Fields() {
    using Self = CounteragentBankingInformation;
    return record::Describe(TOLM_FIELD(MasterID).NoJson(), TOLM_FIELD(NameOfBank).Json("q"), TOLM_FIELD(KS).Json("w"),
                            TOLM_FIELD(RS).Json("e"), TOLM_FIELD(BIK).Json("r"));
  }
};

// A column's value as the database driver hands it over.
using ColumnValue = std::variant<std::monostate, std::int64_t, double, bool, std::string, std::vector<std::uint8_t>>;

struct Counteragent {
  std::string MasterID;
  std::string Name;
  std::string FullName;
  std::string KPP;
  std::string INN;
  std::string OKPO;
  std::string Description;
  std::vector<CounteragentContact> Contacts;
  CounteragentBankingInformation BankingInformation;
  std::string DataVersion;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Counteragent;
    return record::Describe(TOLM_FIELD(MasterID).NoJson(), TOLM_FIELD(Name).Json("e"),
                            TOLM_FIELD(FullName).Json("r").OmitEmpty(), TOLM_FIELD(KPP).Json("t"),
                            TOLM_FIELD(INN).Json("y"), TOLM_FIELD(OKPO).Json("u"),
                            TOLM_FIELD(Description).Json("o").OmitEmpty(), TOLM_FIELD(Contacts).Json("p").OmitEmpty(),
                            TOLM_FIELD(BankingInformation).Json("a"), TOLM_FIELD(DataVersion).NoJson());
  }

  // The JSON text a column stores.
  base::Result<std::string> Value() const { return record::Marshal(*this); }

  // Reads the record from a column holding its JSON as bytes or text.
  base::Result<> Scan(const ColumnValue& column) {
    std::string text;
    if (const auto* s = std::get_if<std::string>(&column)) {
      text = *s;
    } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&column)) {
      text.assign(b->begin(), b->end());
    } else {
      return base::Fail(base::Code::kInvalid, "Incompatible type for Counteragent");
    }
    return record::Unmarshal(text, *this);
  }
};

}  // namespace bridge_messages::onec
