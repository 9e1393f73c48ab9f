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
    using Self = Counteragent;
    return record::Describe(TOLM_FIELD(CounteragentID).Json("c"), TOLM_FIELD(ExternalID).Json("e"),
                            TOLM_FIELD(Name).Json("n"), TOLM_FIELD(INN).Json("i"), TOLM_FIELD(KPP).Json("k"),
                            TOLM_FIELD(Description).Json("d"));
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
    using Self = CounteragentsPaginator;
    return record::Describe(TOLM_FIELD(Total).Json("t").Db("total"),
                            TOLM_FIELD(Counteragents).Json("c").Db("counteragents"));
  }
};

// A picker choice: the id and the name with the INN.
struct Option {
  std::uint64_t CounteragentID = 0;
  std::string Label;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Option;
    return record::Describe(TOLM_FIELD(CounteragentID).Json("value").Db("counteragent_id"),
                            TOLM_FIELD(Label).Json("label").Db("label"));
  }
};

}  // namespace services::counteragent::response
