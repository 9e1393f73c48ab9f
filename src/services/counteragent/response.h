// Answers of the counteragents service.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace services::counteragent::response {

// One row of the register list.
struct Counteragent {
  std::uint64_t CounteragentID = 0;
  std::uint64_t ExternalID = 0;  // the 1C exchange's item id; 0 for counteragents made here
  std::string Name;
  std::string INN;
  std::string KPP;
  std::string Description;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("CounteragentID", &Counteragent::CounteragentID).Json("c"),
        record::F("ExternalID", &Counteragent::ExternalID).Json("e"), record::F("Name", &Counteragent::Name).Json("n"),
        record::F("INN", &Counteragent::INN).Json("i"), record::F("KPP", &Counteragent::KPP).Json("k"),
        record::F("Description", &Counteragent::Description).Json("d"));
  }
};

// Register rows; a JSON array, also read from a column holding one.
struct Counteragents {
  static constexpr std::string_view kTypeName = "response.Counteragents";
  std::vector<Counteragent> Items;

  // NULL fails with "Incompatible type for Counteragents".
  base::Result<> Scan(std::optional<std::string_view> source);
};

void JsonEncode(::json::Writer& w, const Counteragents& v);
base::Result<> JsonDecode(const nlohmann::json& j, Counteragents& v);

struct CounteragentsPaginator {
  std::uint64_t Total = 0;
  response::Counteragents Counteragents;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("Total", &CounteragentsPaginator::Total).Json("t").Db("total"),
        record::F("Counteragents", &CounteragentsPaginator::Counteragents).Json("c").Db("counteragents"));
  }
};

// A picker choice: the id and the name with the INN.
struct Option {
  std::uint64_t CounteragentID = 0;
  std::string Label;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("CounteragentID", &Option::CounteragentID).Json("value").Db("counteragent_id"),
                            record::F("Label", &Option::Label).Json("label").Db("label"));
  }
};

}  // namespace services::counteragent::response
