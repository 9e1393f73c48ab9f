// One page of a registry as the front-registry service answers it: the column header, the
// rows and the number of matching rows; and the two steps that turn what the database hands
// over into values to show.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace lib::registry {

// One column of a registry header.
struct Field {
  std::string Label;
  std::string Name;  // the member of the row object that holds the column's value
  std::string Value;
  std::uint64_t Type = 0;  // the library field id of an element column; 0 for a fixed column
  std::string OptionsInjector;
  std::string RegField;  // SQL over the registry relation "reg"; never taken from outside
  bool Hidden = false;
  lib::procedure::meta::element::Type BaseType = 0;

  friend bool operator==(const Field&, const Field&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Field;
    return record::Describe(TOLM_FIELD(Label), TOLM_FIELD(Name), TOLM_FIELD(Value), TOLM_FIELD(Type),
                            TOLM_FIELD(OptionsInjector), TOLM_FIELD(RegField), TOLM_FIELD(Hidden),
                            TOLM_FIELD(BaseType));
  }
};

// One procedure of a plan position: its id and name as the row object lists them.
struct ProcRef {
  std::string Id;
  nlohmann::json Name;

  friend bool operator==(const ProcRef&, const ProcRef&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ProcRef;
    return record::Describe(TOLM_FIELD(Id), TOLM_FIELD(Name));
  }
};

struct Lot {
  std::uint64_t ID = 0;
  std::string Number;
  std::string State;  // the lot state's alias
  std::map<std::string, nlohmann::json> Vals;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Lot;
    return record::Describe(TOLM_FIELD(ID).Json("lot_id"), TOLM_FIELD(Number).Json("lot_number"),
                            TOLM_FIELD(State).Json("lot_state"), TOLM_FIELD(Vals).Json("form_values"));
  }
};

// One field of a lot form. The field itself is kept as the procedure's lot form holds it.
struct El {
  nlohmann::json Element;
  std::vector<std::string> Use;  // where the field is shown; "list" makes it a lot column
  std::uint64_t Ord = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = El;
    return record::Describe(TOLM_FIELD(Element).Json("e"), TOLM_FIELD(Use).Json("ur"), TOLM_FIELD(Ord).Json("ord"));
  }
};

struct LotValues {
  // The lot columns to show, filled by the procedure page; never carried.
  std::vector<nlohmann::json> RegistryHeader;
  std::map<std::string, El> Header;
  std::vector<Lot> Lots;

  template <class = void>
  static constexpr auto Fields() {
    using Self = LotValues;
    return record::Describe(TOLM_FIELD(RegistryHeader).NoJson(), TOLM_FIELD(Header), TOLM_FIELD(Lots));
  }
};

struct Row {
  std::uint64_t ID = 0;
  std::map<std::string, nlohmann::json> FieldValues;  // display value by column name, JSON "Fields"
  std::optional<std::string> Data;                    // the row object's JSON text, until mapped
  std::vector<ProcRef> Procedures;
  LotValues Lots;
  std::string LotsTable;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Row;
    return record::Describe(TOLM_FIELD(ID).Db("id"), record::F("Fields", &Self::FieldValues),
                            TOLM_FIELD(Data).Db("data"), TOLM_FIELD(Procedures), TOLM_FIELD(Lots),
                            TOLM_FIELD(LotsTable));
  }
};

struct RegistryResult {
  std::vector<Field> Header;
  std::vector<Row> Values;
  std::uint64_t Total = 0;

  // Fills every row's display values and procedures from its row object and empties the
  // object. A row that is no JSON object stops the mapping with the decoding error; the
  // rows before it stay mapped.
  base::Result<> MapFields();

  template <class = void>
  static constexpr auto Fields() {
    using Self = RegistryResult;
    return record::Describe(TOLM_FIELD(Header), TOLM_FIELD(Values), TOLM_FIELD(Total));
  }
};

// The lots of a procedure row (a JSON list of lot records) and its lot form (a JSON object of
// field name to El).
base::Result<LotValues> MakeLots(std::string_view lots, std::string_view form);

// The text a value shows as: a text unchanged, a number in plain decimals ("1000000", never an
// exponent), null as "<nil>", a list as its items' texts in brackets ("[A B]").
std::string ValueText(const nlohmann::json& v);

}  // namespace lib::registry
