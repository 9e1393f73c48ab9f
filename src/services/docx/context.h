// The data functions of "Getters": approvals of the container and of its document, the
// procedures and requests linked to the document, document types and work-group members.
// None fails a render: a failed call is logged and the function answers what it has.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/procedure/documents/documents.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/jvezede/jvezede.h"
#include "lib/procedure/entity.h"
#include "platform/base/error.h"
#include "platform/tmpl/value.h"
#include "services/approval_object/types.h"
#include "services/docx/getters.h"
#include "services/passport/types.h"
#include "services/references/request.h"

namespace services::configurator {
class Client;
}
namespace services::approval_object {
class Client;
}
namespace services::procedure {
class Client;
}
namespace services::references {
class Client;
}
namespace services::passport {
class Client;
}

namespace services::docx {

// Stage names the derived decisions carry and the decision history is searched for.
inline constexpr std::string_view kManagerStage = "Согласование с Руководителем инициатора";
inline constexpr std::string_view kSpecialistStage = "Согласование со Специалистом по закупкам";
inline constexpr std::string_view kApprovedPrefix = "Согласовано \n";
inline constexpr std::string_view kPriorityLabel = "Низкий";

using Archive = services::approval_object::ApprovalsArchive;

// Which kind of document the references service is asked about.
enum class RefsOf { kGpz, kDemand, kContract, kProcedure };

// Where the functions read. An unset source answers as a failed call: logged, nothing found.
struct ContextSources {
  std::function<base::Result<Archive>(std::string_view object, std::uint64_t id, const lib::auth::User& user)> approval;
  // A lot by its scrambled id.
  std::function<base::Result<lib::procedure::Lot>(std::string_view lot, std::uint64_t user_id)> lot;
  std::function<base::Result<services::references::request::GetRefsResponse>(RefsOf kind, std::uint64_t id,
                                                                             const lib::auth::User& user)>
      refs;
  // The document through the client of its kind.
  std::function<base::Result<lib::procedure::ApprovalEntity>(std::string_view entity, std::uint64_t id,
                                                             const lib::auth::User& user)>
      document;
  // The newest live container of the object among the types.
  std::function<base::Result<components::procedure::documents::DocContainer>(
      std::uint64_t object_id, std::string_view kind, const lib::auth::User& user,
      const std::vector<std::string>& types)>
      newest_container;
  // Who decided one of the stages of the approval.
  std::function<base::Result<lib::auth::User>(std::uint64_t approval_id, const std::vector<std::string>& stages)>
      stage_user;
  std::function<base::Result<lib::auth::User>(std::uint64_t user_id)> user;
  // The document type as a template value: "procedure", "demand" or "contract".
  std::function<base::Result<tmpl::Value>(std::string_view family, std::uint64_t id, const lib::auth::User& user)>
      document_type;
  // The work group's members holding any of the roles, as options {"n", "v"}. Unset until
  // work groups are served: every call answers nobody.
  std::function<base::Result<std::vector<lib::jvezede::Options>>(std::string_view object, std::uint64_t id,
                                                                 const std::vector<std::int64_t>& roles)>
      workgroup_users;
  std::function<base::Result<std::vector<services::passport::types::User>>(std::uint64_t organization_id,
                                                                           const std::vector<std::uint64_t>& ids)>
      users;
  OwnersApprovalSettings owners;
  std::optional<lib::crypto::url::Scrambler> ids;  // scrambles lot ids for the back end
};

// The container's current approval, each decision with its user from its meta.
Archive LastApproval(const ContextSources& s, std::uint64_t container_id, const lib::auth::User& user);
// The document's current approval (a lot's procedure's); for a contract whose containers of
// the contract and of its procedure are approved, the two decisions taken on them first.
Archive LastOwnersApproval(const ContextSources& s, std::string object, std::uint64_t id, const lib::auth::User& user);
// Logs the contract references of the document; an empty archive.
Archive LastDocChainDCContractApproval(const ContextSources& s, std::uint64_t id, const lib::auth::User& user);
// The linked procedures, or requests, re-keyed; in the order the references answer.
std::vector<tmpl::Value> ReferencedProcedures(const ContextSources& s, std::string_view object, std::uint64_t id,
                                              const lib::auth::User& user);
std::vector<tmpl::Value> ReferencedDemands(const ContextSources& s, std::string_view object, std::uint64_t id,
                                           const lib::auth::User& user);
// The type of a document of obj ("gpz", "gpz_item", "procedure", "demand", "contract");
// nil for any other.
tmpl::Value DocumentType(const ContextSources& s, std::string_view obj, std::int64_t id, const lib::auth::User& user);
// Users of the acting user's organisation in the document's work group holding any role.
std::vector<services::passport::types::User> WgUsersByRole(const ContextSources& s, std::string object,
                                                           std::uint64_t id, const std::vector<std::int64_t>& roles,
                                                           const lib::auth::User& user);

// The sources over the services' clients. Unset arguments leave their sources unset.
struct ContextClients {
  std::shared_ptr<const services::approval_object::Client> approvals;
  std::shared_ptr<const services::procedure::Client> procedures;
  std::shared_ptr<const services::references::Client> refs;
  std::shared_ptr<const services::configurator::Client> configurator;
  std::shared_ptr<const services::passport::Client> passport;
  std::optional<components::procedure::documents::Store> containers;
};
ContextSources SourcesOver(const ContextClients& clients);

}  // namespace services::docx
