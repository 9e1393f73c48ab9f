// What the workflow conditions reach outside themselves: the pool, the field library, the
// document services, the references service and the document-container readers. Start-up
// fills the record once; a handle left unset makes the conditions that need it fail.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procedure/entity.h"
#include "lib/procedure/meta/form/validator/value_check.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace lib::auth {
struct User;
}

namespace components::fsm_conditions {

// A document container as the guards read it: its type and the document that owns it, and
// the publication flags of its type.
struct Container {
  std::uint64_t TypeID = 0;
  std::string Entity;  // the owner's kind
  std::uint64_t EntityID = 0;
  bool IsIntegratedEis = false;
  bool IsIntegratedEtp = false;
};

// The document that owns a container.
struct TopParent {
  std::uint64_t ID = 0;
  std::string Object;
};

// A document linked to another one, as the references service answers.
struct Reference {
  std::uint64_t ObjectId = 0;
  std::string ObjectType;
  nlohmann::json Meta;
};

using FieldRef = lib::procedure::meta::form::validator::FieldRef;

// The library field of an alias in an organisation.
using FieldByAlias = std::function<base::Result<FieldRef>(std::string_view alias, std::uint64_t organization_id)>;
// A document of one kind by its id, as its own service returns it to the user.
using ObjectClient =
    std::function<base::Result<lib::procedure::ApprovalEntity>(std::uint64_t id, std::uint64_t user_id)>;
// The container with the id, read for the user.
using ContainerReader = std::function<base::Result<Container>(std::uint64_t id, const lib::auth::User* user)>;
// The document that owns the container with the id.
using TopParentReader = std::function<base::Result<TopParent>(std::uint64_t container_id)>;
// The documents linked to a closing-documents record.
using FulfilmentRefs = std::function<base::Result<std::vector<Reference>>(const lib::auth::User* user,
                                                                          std::string_view kind, std::uint64_t id)>;

struct Deps {
  db::Pool pool;
  FieldByAlias field_by_alias;
  // Entity name to its document client; a kind without one cannot be read.
  std::map<std::string, ObjectClient, std::less<>> document_clients;
  FulfilmentRefs fulfilment_refs;
  ContainerReader get_container;
  TopParentReader get_top_parent_id;
};

}  // namespace components::fsm_conditions
