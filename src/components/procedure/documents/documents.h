// Document containers: typed bundles of stored files that hang on a procedure, a lot, a plan
// position, a demand or a contract, read together with the rights one user holds on them.
// Plain functions on the shared pool; the approval columns and the rights are kept by the
// database's stored functions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/business_events/business_events.h"
#include "lib/files/file.h"
#include "lib/procedure/template.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"

namespace components::procedure::documents {

// One of the six container rights.
struct Right {
  std::string_view Label;
  std::string_view Alias;
};

inline constexpr std::string_view kRightEdit = "right_doc_container_edit";
inline constexpr std::string_view kRightFiles = "right_doc_container_files";
inline constexpr std::string_view kRightApprovalView = "right_doc_container_approval_view";
inline constexpr std::string_view kRightApprovalStart = "right_doc_container_approval_start";
inline constexpr std::string_view kRightApprovalWithdraw = "right_doc_container_approval_withdraw";
inline constexpr std::string_view kRightApprovalUnblock = "right_doc_container_approval_unblock";

inline constexpr std::array<Right, 6> kRights{{
    {"Редактирование контейнера", kRightEdit},
    {"Работа с файлами контейнера", kRightFiles},
    {"Просмотр листа согласования контейнера", kRightApprovalView},
    {"Старт согласования контейнера", kRightApprovalStart},
    {"Отзыв согласования контейнера", kRightApprovalWithdraw},
    {"Сброс результатов согласования контейнера", kRightApprovalUnblock},
}};

// The object kinds that carry containers.
bool IsContainerOwner(std::string_view kind);

// The copy of the container's type.
using DC = lib::procedure::DocContainer;

// A publication status; StatusW is the readable label, filled on every read.
struct EID {
  std::uint64_t Status = 0;
  std::string Url;
  lib::sql::Date Dt;
  std::string StatusW;

  template <class = void>
  static constexpr auto Fields() {
    using Self = EID;
    return record::Describe(TOLM_FIELD(Status), TOLM_FIELD(Url), TOLM_FIELD(Dt), TOLM_FIELD(StatusW));
  }
};

using DCR = std::vector<std::string>;

// A container as read for one user. Its JSON keys are the field names.
struct DocContainer {
  static constexpr std::string_view kTypeName = "documents.DocContainer";

  std::uint64_t ID = 0;
  std::uint64_t TypeID = 0;
  std::string Title;
  std::string Entity;  // the owner's kind
  std::uint64_t EntityID = 0;
  std::string State;
  std::string ApprovalState;  // effective: "", "approving", "approved", "declined"
  std::uint64_t ApprovalID = 0;
  DC MetaInfo;
  EID EISIntegration;
  EID ETPIntegration;
  lib::files::Files LinkedFiles;
  bool IsDeleted = false;
  lib::sql::Date DocumentDate;
  std::string DocumentNumber;
  std::string CryptID;      // filled by pages
  std::string CryptTypeID;  // filled by pages
  DCR Rights;
  std::uint64_t ApprovalUser = 0;
  lib::sql::Date ApprovalDate;

  // A plain alias grants while the container has no approval state or is declined; in any
  // other state only "<alias>:<state>" grants. No administrator exception.
  bool HasAccess(std::string_view alias) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = DocContainer;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(TypeID), TOLM_FIELD(Title), TOLM_FIELD(Entity),
                            TOLM_FIELD(EntityID), TOLM_FIELD(State), TOLM_FIELD(ApprovalState), TOLM_FIELD(ApprovalID),
                            TOLM_FIELD(MetaInfo), TOLM_FIELD(EISIntegration), TOLM_FIELD(ETPIntegration),
                            TOLM_FIELD(LinkedFiles), TOLM_FIELD(IsDeleted), TOLM_FIELD(DocumentDate),
                            TOLM_FIELD(DocumentNumber), TOLM_FIELD(CryptID), TOLM_FIELD(CryptTypeID),
                            TOLM_FIELD(Rights), TOLM_FIELD(ApprovalUser), TOLM_FIELD(ApprovalDate));
  }
};

// The document that owns a container.
struct TopParent {
  std::uint64_t ID = 0;
  std::string Object;
};

// Changes a container read under its row lock; an error leaves the row as it was.
using Change = std::function<base::Result<>(DocContainer&)>;

class Store {
 public:
  // Without a firer UnblockObject announces nothing.
  explicit Store(db::Pool pool) : pool_(std::move(pool)) {}
  Store(db::Pool pool, std::optional<lib::business_events::Firer> firer)
      : pool_(std::move(pool)), firer_(std::move(firer)) {}

  // The container, deleted or not; an id no row has is "NOT_FOUND".
  base::Result<DocContainer> GetContainer(std::uint64_t id, const lib::auth::User& user) const;
  // The object's live containers by title, then id; the object is registered when missing.
  base::Result<std::vector<DocContainer>> List(std::string_view kind, std::uint64_t object_id,
                                               const lib::auth::User& user) const;
  // The object's live containers of one type, by id.
  base::Result<std::vector<DocContainer>> ListByType(std::string_view kind, std::uint64_t object_id,
                                                     std::uint64_t type_id, const lib::auth::User& user) const;
  // The newest live container of the object among the types (decimal ids), with the approver
  // filled from the last approval when the container is approved and none is recorded.
  base::Result<DocContainer> GetObjContainerByType(std::uint64_t object_id, std::string_view kind,
                                                   const lib::auth::User& user,
                                                   const std::vector<std::string>& type_ids) const;
  // A lot's container answers the lot's procedure; any other its own object.
  base::Result<TopParent> GetTopParentId(std::uint64_t id) const;
  // A new container of the type on the object; the database refuses a type that is not a
  // live one of the user's organisation made for the object's kind and document type.
  base::Result<std::uint64_t> Extend(const lib::auth::User& user, std::string_view kind, std::uint64_t object_id,
                                     std::uint64_t type_id) const;
  // Reads the container for the user under its row lock, applies the change and writes its
  // files, deletion mark, title, date and number back in the same transaction, so changes of
  // one container made at the same time follow each other. Answers the container written.
  base::Result<DocContainer> Update(const lib::auth::User& user, std::uint64_t id, const Change& change) const;
  // Clears the approval state and announces "approval_removed_doc_container"; the event is
  // fired whether or not a row had the id.
  base::Result<> UnblockObject(std::uint64_t id, const lib::auth::User& user) const;
  base::Result<std::vector<std::uint64_t>> ListFileIdsAttached(std::string_view kind, std::uint64_t object_id) const;
  // A live user's card: ids, names, phone and time zone.
  base::Result<lib::auth::User> GetUser(std::uint64_t id) const;
  // The user recorded on the approval's first history row of one of the stages.
  base::Result<lib::auth::User> GetApprovalUserByStageGUID(std::uint64_t approval_id,
                                                           const std::vector<std::string>& guids) const;

 private:
  base::Result<std::vector<DocContainer>> Read(std::string_view where, const db::Params& params,
                                               std::string_view failure) const;

  mutable db::Pool pool_;
  std::optional<lib::business_events::Firer> firer_;
};

}  // namespace components::procedure::documents
