// Params records of the integration service's methods. Ids are never zero; a page is 1 to 999
// rows; a context is a JSON object (an empty one is accepted).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_messages/response/response.h"
#include "platform/record/record.h"

namespace services::integration::request {

// Defines the parameter records that the integration client fills and sends, one type per shape of
// call. Each record pairs a type name and a Fields description, which maps members to short JSON
// keys, with an IsValid that states what the record accepts. IsValid only reports; the records
// neither correct nor reject anything by themselves. A key has meaning only within its record: "s"
// is a unit here but a schema name in GetSchema, and "c" is a changer in the task records but a
// page in the paginators. PageOffset serves both paginators.
struct GetClassifier {
  static constexpr std::string_view kTypeName = "request.GetClassifier";
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;

  bool IsValid() const { return OrganizationID != 0 && SubdivisionID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetClassifier;
    // The keys are set apart from the member names, so a member can be renamed without changing
    // the message, whereas a changed key breaks the other side.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(SubdivisionID).Json("s"));
  }
};

// The rows of one catalog as the bridge answered them, for the organisation and the unit
// whose identity fetched them.
struct UpdatePurchaseMethodsClassifier {
  static constexpr std::string_view kTypeName = "request.UpdatePurchaseMethodsClassifier";
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  bridge_messages::response::PurchaseMethodsResponse ClassifierData;

  // Only the ids are tested. A catalog without rows passes, so an empty answer can be stored as
  // well.
  bool IsValid() const { return OrganizationID != 0 && SubdivisionID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UpdatePurchaseMethodsClassifier;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(SubdivisionID).Json("s"),
                            TOLM_FIELD(ClassifierData).Json("t"));
  }
};

// Has the layout and keys of the purchase methods record; only the type of the rows differs.
struct UpdateProtocolTypesClassifier {
  static constexpr std::string_view kTypeName = "request.UpdateProtocolTypesClassifier";
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  bridge_messages::response::ProtocolTypesResponse ClassifierData;

  bool IsValid() const { return OrganizationID != 0 && SubdivisionID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UpdateProtocolTypesClassifier;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(SubdivisionID).Json("s"),
                            TOLM_FIELD(ClassifierData).Json("t"));
  }
};

// Serves both catalogs whose rows are a SimpleCatalog. Nothing in the record says which one it is
// for; that is settled by the method it is sent to.
struct UpdateSimpleClassifier {
  static constexpr std::string_view kTypeName = "request.UpdateSimpleClassifier";
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  bridge_messages::response::SimpleCatalog ClassifierData;

  bool IsValid() const { return OrganizationID != 0 && SubdivisionID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UpdateSimpleClassifier;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(SubdivisionID).Json("s"),
                            TOLM_FIELD(ClassifierData).Json("t"));
  }
};

struct StoreSchemas {
  static constexpr std::string_view kTypeName = "request.StoreSchemas";
  std::uint64_t OrganizationID = 0;
  // A map holds each name once, so one request can't carry two schemas under the same name.
  std::map<std::string, bridge_messages::response::SchemaResponse> Schemas;

  // The map isn't looked at, so a request with no schemas is valid.
  bool IsValid() const { return OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = StoreSchemas;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(Schemas).Json("t"));
  }
};

struct GetSchema {
  static constexpr std::string_view kTypeName = "request.GetSchema";
  std::uint64_t OrganizationID = 0;
  std::string SchemaName;

  // A name is required here; to read schemas without naming one there is GetOrganizationSchemas.
  bool IsValid() const { return OrganizationID != 0 && !SchemaName.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetSchema;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(SchemaName).Json("s"));
  }
};

struct GetOrganizationSchemas {
  static constexpr std::string_view kTypeName = "request.GetOrganizationSchemas";
  std::uint64_t OrganizationID = 0;

  bool IsValid() const { return OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetOrganizationSchemas;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"));
  }
};

// Needs no counteragent id, in contrast to CreateImportCounteragentTask, but still has to say who
// asked for it.
struct CreateImportCounteragentsTask {
  static constexpr std::string_view kTypeName = "request.CreateImportCounteragentsTask";
  std::uint64_t OrganizationID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return OrganizationID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = CreateImportCounteragentsTask;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(ChangerID).Json("c"));
  }
};

struct CreateImportCounteragentTask {
  static constexpr std::string_view kTypeName = "request.CreateImportCounteragentTask";
  std::uint64_t OrganizationID = 0;
  std::uint64_t ExternalID = 0;
  std::uint64_t ChangerID = 0;

  // A zero ExternalID is refused and doesn't fall back to importing all counteragents.
  bool IsValid() const { return OrganizationID != 0 && ExternalID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = CreateImportCounteragentTask;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(ExternalID).Json("e"),
                            TOLM_FIELD(ChangerID).Json("c"));
  }
};

struct CreateExportContractTask {
  static constexpr std::string_view kTypeName = "request.CreateExportContractTask";
  std::uint64_t OrganizationID = 0;
  std::uint64_t ChangerID = 0;
  nlohmann::json Context;  // null when missing: refused
  std::uint64_t ObjectID = 0;

  // is_object is false for null, arrays and plain values, so the check covers a context that was
  // never set as well as one of the wrong kind. An empty object passes.
  bool IsValid() const { return OrganizationID != 0 && ChangerID != 0 && ObjectID != 0 && Context.is_object(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = CreateExportContractTask;
    // Context uses "cn" because "c" is already taken by the changer in this record.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(ChangerID).Json("c"),
                            TOLM_FIELD(Context).Json("cn"), TOLM_FIELD(ObjectID));
  }
};

// Names an existing task by its id together with its organisation and the person who requeues it.
struct Requeue {
  static constexpr std::string_view kTypeName = "request.Requeue";
  std::uint64_t OrganizationID = 0;
  std::uint64_t TaskID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return OrganizationID != 0 && TaskID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Requeue;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(TaskID).Json("t"),
                            TOLM_FIELD(ChangerID).Json("c"));
  }
};

// Rows before page `current` (pages 0 and 1 both start at the first row), capped so that it
// always fits a signed 64-bit SQL offset.
inline std::uint64_t PageOffset(std::uint64_t current, std::uint64_t rows) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Returning early keeps current - 1 from wrapping round at page 0, and keeps the division below
  // from dividing by zero.
  if (current <= 1 || rows == 0) return 0;
  // The test divides instead of multiplying, since the product itself could wrap. If current - 1
  // is at most kMax / rows, rounded down, the product can't exceed kMax. Page 3 with 999 rows
  // gives 2 * 999 = 1998; with 2 rows and a page of 2^63, current - 1 is above kMax / 2, so the
  // answer is kMax.
  return current - 1 > kMax / rows ? kMax : (current - 1) * rows;
}

// The paging members travel beside the others: "l" rows per page, "c" the page.
struct GetTasksPaginator {
  static constexpr std::string_view kTypeName = "request.GetTasksPaginator";
  // Bounds the list of task types in both paginators; the one by object refers to this constant,
  // so a change here applies to both.
  static constexpr std::size_t kMaxTypes = 100;
  std::uint64_t OrganizationID = 0;
  std::uint64_t RowsLimit = 0;
  std::uint64_t Current = 0;
  std::vector<std::string> Types;

  // Current isn't tested, because each value has a defined offset: 0 counts as the first page and
  // huge ones are capped. An empty Types passes too.
  bool IsValid() const {
    return OrganizationID != 0 && RowsLimit >= 1 && RowsLimit <= 999 && Types.size() <= kMaxTypes;
  }
  // Rows before the page; pages 0 and 1 both start at the first row.
  std::uint64_t Offset() const { return PageOffset(Current, RowsLimit); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetTasksPaginator;
    // Current may be left out when it is zero; a record without it keeps the default 0, which
    // starts at the first row.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(RowsLimit).Json("l"),
                            TOLM_FIELD(Current).Json("c").OmitEmpty(), TOLM_FIELD(Types));
  }
};

struct GetTasksPaginatorByObject {
  static constexpr std::string_view kTypeName = "request.GetTasksPaginatorByObject";
  std::uint64_t OrganizationID = 0;
  std::uint64_t RowsLimit = 0;
  std::uint64_t Current = 0;
  std::vector<std::string> Types;
  std::string Object;
  std::uint64_t ObjectID = 0;

  // Beyond the paging limits, both halves of the object reference are required: an id without its
  // Object text, or the text without an id, is refused.
  bool IsValid() const {
    return OrganizationID != 0 && RowsLimit >= 1 && RowsLimit <= 999 && Types.size() <= GetTasksPaginator::kMaxTypes &&
           !Object.empty() && ObjectID != 0;
  }
  // Shares PageOffset with GetTasksPaginator, so equal pages and limits give equal offsets in both
  // lists.
  std::uint64_t Offset() const { return PageOffset(Current, RowsLimit); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetTasksPaginatorByObject;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(RowsLimit).Json("l"),
                            TOLM_FIELD(Current).Json("c").OmitEmpty(), TOLM_FIELD(Types), TOLM_FIELD(Object),
                            TOLM_FIELD(ObjectID));
  }
};

// The task is given with its organisation, and both ids must be set. There is no paging here, so
// the request can't limit the number of log lines.
struct GetTaskLogs {
  static constexpr std::string_view kTypeName = "request.GetTaskLogs";
  std::uint64_t OrganizationID = 0;
  std::uint64_t TaskID = 0;

  bool IsValid() const { return OrganizationID != 0 && TaskID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetTaskLogs;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(TaskID).Json("t"));
  }
};

struct GetContractOnecData {
  static constexpr std::string_view kTypeName = "request.GetContractOnecData";
  std::uint64_t OrganizationID = 0;
  std::uint64_t ContractID = 0;

  bool IsValid() const { return OrganizationID != 0 && ContractID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetContractOnecData;
    // ContractID has no short key set here, unlike the organisation's "o".
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(ContractID));
  }
};

}  // namespace services::integration::request
