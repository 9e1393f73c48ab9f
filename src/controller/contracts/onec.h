// What the 1C page of a contract needs of the integration service and of the 1C mapper. Until
// every handle is set the page answers the error page and the card menu leaves its item out.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/contract/contract.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace controller::contracts {

// A message schema of the integration service: node name to its items.
struct OnecSchema {
  std::uint64_t Id = 0;
  std::string Name;
  std::string Version;
  nlohmann::json Schema;
};

// One problem of the assembled record; an empty Field for a validator's message.
struct PlanError {
  std::string Field;
  std::string Err;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PlanError;
    return record::Describe(TOLM_FIELD(Field), TOLM_FIELD(Err));
  }
};

// The 1C counterparty-contract record as assembled: 1C field name to value.
using OnecPlan = std::map<std::string, nlohmann::json>;

// What the mapper answers: the record, its field errors, and a failure of the whole.
struct OnecMapped {
  OnecPlan Plan;
  std::vector<PlanError> Errors;
  std::optional<std::string> Failure;
};

// The export record the page shows.
struct OnecExport {
  std::uint64_t ID = 0;
  std::string Title;
  std::string IntegrationMessage;
  OnecPlan Plan;
  std::uint64_t OrganizationID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = OnecExport;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Title), TOLM_FIELD(IntegrationMessage), TOLM_FIELD(Plan),
                            TOLM_FIELD(OrganizationID));
  }
};

// An integration task.
struct OnecTask {
  std::uint64_t TaskID = 0;
  std::string Status;
  std::string Name;
  std::string CreatedAt;
  std::string UpdatedAt;

  template <class = void>
  static constexpr auto Fields() {
    using Self = OnecTask;
    return record::Describe(TOLM_FIELD(TaskID).Json("i"), TOLM_FIELD(Status).Json("s"), TOLM_FIELD(Name).Json("n"),
                            TOLM_FIELD(CreatedAt).Json("c"), TOLM_FIELD(UpdatedAt).Json("u"));
  }
};

// One log line of a task.
struct OnecLog {
  std::string Message;
  bool IsRequest = false;
  std::string Direction;
  std::string Context;
  bool Success = false;
  std::string Created_at;

  template <class = void>
  static constexpr auto Fields() {
    using Self = OnecLog;
    return record::Describe(TOLM_FIELD(Message), TOLM_FIELD(IsRequest), TOLM_FIELD(Direction), TOLM_FIELD(Context),
                            TOLM_FIELD(Success), TOLM_FIELD(Created_at));
  }
};

// The answer 1C gave, decoded from a "response" log line.
struct OnecAnswer {
  std::string UID;
  std::string Owner;
  std::string Date;
  std::string Number;
  bool Updated = false;
  std::string ErrorText;
  bool Created = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = OnecAnswer;
    return record::Describe(TOLM_FIELD(UID).Json("UID"), TOLM_FIELD(Owner).Json("Владелец"),
                            TOLM_FIELD(Date).Json("Дата"), TOLM_FIELD(Number).Json("Номер"),
                            TOLM_FIELD(Updated).Json("Обновлен"), TOLM_FIELD(ErrorText).Json("ОписаниеОшибки"),
                            TOLM_FIELD(Created).Json("Создан"));
  }
};

// The 1C identity of an exported contract.
struct OnecIdentity {
  std::string GUID;
  std::string UpdatedAt;

  template <class = void>
  static constexpr auto Fields() {
    using Self = OnecIdentity;
    return record::Describe(TOLM_FIELD(GUID), TOLM_FIELD(UpdatedAt));
  }
};

struct OnecTasks {
  std::vector<OnecTask> Tasks;
  std::uint64_t Total = 0;
};

struct OneC {
  std::function<base::Result<OnecSchema>(std::uint64_t organization_id, std::string_view name)> GetSchema;
  std::function<OnecMapped(const OnecSchema& schema, const lib::contract::Contract& contract,
                           const lib::auth::User& user)>
      MapContract;
  // The messages of the required items of the node that the record leaves empty.
  std::function<std::vector<std::string>(const OnecSchema& schema, std::string_view node, const OnecPlan& plan)>
      Validate;
  std::function<base::Result<>(std::uint64_t organization_id, std::uint64_t changer_id, std::uint64_t contract_id,
                               const OnecPlan& context)>
      CreateExportContractTask;
  // Newest first; page 0 and 1 are the first.
  std::function<base::Result<OnecTasks>(std::uint64_t organization_id, std::uint64_t page, std::uint64_t rows,
                                        std::uint64_t object_id, std::string_view object,
                                        const std::vector<std::string>& names)>
      GetTasksPaginatorByObject;
  // Oldest first.
  std::function<base::Result<std::vector<OnecLog>>(std::uint64_t organization_id, std::uint64_t task_id)> GetTaskLogs;
  std::function<base::Result<OnecIdentity>(std::uint64_t organization_id, std::uint64_t contract_id)>
      GetContractOnecData;

  bool Ready() const {
    return GetSchema && MapContract && Validate && CreateExportContractTask && GetTasksPaginatorByObject &&
           GetTaskLogs && GetContractOnecData;
  }
};

}  // namespace controller::contracts
