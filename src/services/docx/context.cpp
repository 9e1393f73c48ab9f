#include "services/docx/context.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/contract/template.h"
#include "lib/demands/demands.h"
#include "lib/procedure/template.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"
#include "services/approval_object/client.h"
#include "services/configurator/client.h"
#include "services/docx/server.h"
#include "services/passport/client.h"
#include "services/procedure/client.h"
#include "services/references/client.h"

namespace services::docx {

namespace {

using services::approval_object::Approval_history;
using services::approval_object::ApprovalFormValues;
using services::references::request::GetRefsResponse;

base::Error Unset(std::string_view what) {
  return base::Error(base::Code::kUnavailable, std::string(what) + " unavailable");
}

void LogFailure(std::string_view where, const base::Error& e) { logger::Printf("{} {}", where, e.Text()); }

// The decider recorded in the row's meta text under "user"; the user stays empty when the
// text does not read.
void UserFromMeta(Approval_history& row) {
  const nlohmann::json meta = nlohmann::json::parse(row.Meta_info, nullptr, false);
  lib::auth::User user;
  if (meta.is_discarded() || !meta.is_object()) {
    logger::Printf("approval history {}: meta is not a JSON object", row.Id);
    row.Meta.User = user;
    return;
  }
  const auto it = meta.find("user");
  if (it != meta.end() && !it->is_null()) {
    if (auto read = record::Decode(*it, user, "user"); !read) {
      logger::Printf("approval history {}: {}", row.Id, read.error().Text());
      user = {};
    }
  }
  row.Meta.User = user;
}

base::Result<lib::procedure::Lot> ReadLot(const ContextSources& s, std::uint64_t id, const lib::auth::User& user) {
  if (!s.lot || !s.ids) return std::unexpected(Unset("lots"));
  return s.lot(s.ids->EncryptURLUint(id), user.UserID);
}

base::Result<GetRefsResponse> Refs(const ContextSources& s, RefsOf kind, std::uint64_t id,
                                   const lib::auth::User& user) {
  if (!s.refs) return std::unexpected(Unset("references"));
  return s.refs(kind, id, user);
}

ApprovalFormValues FormValue(std::string field, std::string label) {
  ApprovalFormValues v;
  v.FieldName = std::move(field);
  v.Label = std::move(label);
  return v;
}

Approval_history Derived(const OwnersApprovalSettings& o, lib::auth::User user, std::string_view stage,
                         const lib::sql::Date& at) {
  Approval_history h;
  h.Meta.User = std::move(user);
  h.Meta.StageName = std::string(stage);
  h.Date_decision = at;
  h.Meta.FormValues = {FormValue(o.priority_field, std::string(kPriorityLabel)), FormValue(o.comment_field, "")};
  return h;
}

// The documents of the ids through the client of the kind, re-keyed; a failed read skips one.
std::vector<tmpl::Value> Read(const ContextSources& s, std::string_view kind,
                              const std::vector<services::references::request::Entity>& found,
                              const lib::auth::User& user) {
  std::vector<tmpl::Value> out;
  for (const auto& e : found) {
    if (!s.document) {
      LogFailure(kind, Unset("documents"));
      break;
    }
    auto doc = s.document(kind, e.ID, user);
    if (!doc) {
      LogFailure(kind, doc.error());
      continue;
    }
    out.push_back(RekeyedObject(*doc));
  }
  return out;
}

}  // namespace

Archive LastApproval(const ContextSources& s, std::uint64_t container_id, const lib::auth::User& user) {
  if (!s.approval) {
    LogFailure("LastApproval", Unset("approvals"));
    return {};
  }
  auto got = s.approval("doc_container", container_id, user);
  if (!got) {
    LogFailure("LastApproval", got.error());
    return {};
  }
  for (auto& row : got->History) UserFromMeta(row);
  return std::move(*got);
}

Archive LastOwnersApproval(const ContextSources& s, std::string object, std::uint64_t id, const lib::auth::User& user) {
  const OwnersApprovalSettings& o = s.owners;
  if (object == "procedure_lot") {
    auto lot = ReadLot(s, id, user);
    if (!lot) {
      LogFailure("LastOwnersApproval GetLotByID", lot.error());
      return {};
    }
    object = "procedure";
    id = lot->ProcId;
  }
  if (!s.approval) {
    LogFailure("LastOwnersApproval CurrentApproval", Unset("approvals"));
    return {};
  }
  auto got = s.approval(object, id, user);
  if (!got) {
    LogFailure("LastOwnersApproval CurrentApproval", got.error());
    return {};
  }
  Archive archive = std::move(*got);
  bool decided_at_stage = false;
  for (auto& row : archive.History) {
    UserFromMeta(row);
    if (row.Meta.StageName == kManagerStage || row.Meta.StageName == kSpecialistStage) decided_at_stage = true;
    for (auto& v : row.Meta.FormValues)
      if (v.FieldName == o.comment_field) v.Value = std::string(kApprovedPrefix) + v.Value;
  }
  if (object != "contract") return archive;

  auto refs = Refs(s, RefsOf::kContract, id, user);
  if (!refs) {
    LogFailure("LastDocChainDCContractApproval GetContractRefs", refs.error());
    return archive;
  }
  if (refs->Procedures.empty()) return archive;
  if (!s.newest_container) {
    LogFailure("GetObjContainerByType (contract)", Unset("containers"));
    return archive;
  }
  auto contract = s.newest_container(id, "contract", user, o.contract_types);
  if (!contract) {
    LogFailure("GetObjContainerByType (contract)", contract.error());
    return archive;
  }
  auto procedure = s.newest_container(refs->Procedures.front().ID, "procedure", user, o.procedure_types);
  if (!procedure) {
    LogFailure("GetObjContainerByType (procedure)", procedure.error());
    return archive;
  }
  if (decided_at_stage || contract->ApprovalState != "approved" || procedure->ApprovalState != "approved")
    return archive;

  std::vector<Approval_history> derived;
  auto manager = s.stage_user ? s.stage_user(procedure->ApprovalID, o.manager_stages)
                              : base::Result<lib::auth::User>(std::unexpected(Unset("approval users")));
  if (manager)
    derived.push_back(Derived(o, std::move(*manager), kManagerStage, procedure->ApprovalDate));
  else
    LogFailure("GetApprovalUser (procedure)", manager.error());
  auto specialist =
      s.user ? s.user(contract->ApprovalUser) : base::Result<lib::auth::User>(std::unexpected(Unset("users")));
  if (!specialist) {
    LogFailure("GetUser (contract)", specialist.error());
    return archive;
  }
  derived.push_back(Derived(o, std::move(*specialist), kSpecialistStage, contract->ApprovalDate));
  archive.History.insert(archive.History.begin(), std::make_move_iterator(derived.begin()),
                         std::make_move_iterator(derived.end()));
  return archive;
}

Archive LastDocChainDCContractApproval(const ContextSources& s, std::uint64_t id, const lib::auth::User& user) {
  auto refs = Refs(s, RefsOf::kContract, id, user);
  if (!refs) {
    LogFailure("LastDocChainDCContractApproval GetContractRefs", refs.error());
    return {};
  }
  std::string procedures;
  for (const auto& p : refs->Procedures) procedures += (procedures.empty() ? "" : ",") + std::to_string(p.ID);
  logger::Printf("LastDocChainDCContractApproval {}: procedures [{}], {} demands", id, procedures,
                 refs->Demands.size());
  return {};
}

std::vector<tmpl::Value> ReferencedProcedures(const ContextSources& s, std::string_view object, std::uint64_t id,
                                              const lib::auth::User& user) {
  std::vector<services::references::request::Entity> found;
  std::optional<RefsOf> ask;
  if (object == "gpz" || object == "gpz_item")
    ask = RefsOf::kGpz;
  else if (object == "demand" || object == "demand_item")
    ask = RefsOf::kDemand;
  else if (object == "contract")
    ask = RefsOf::kContract;
  if (ask) {
    auto refs = Refs(s, *ask, id, user);
    if (!refs) {
      LogFailure("ReferencedProcedures", refs.error());
      return {};
    }
    found = std::move(refs->Procedures);
  } else if (object == "procedure_lot") {
    auto lot = ReadLot(s, id, user);
    if (!lot) {
      LogFailure("ReferencedProcedures GetLotByID", lot.error());
      return {};
    }
    found.push_back({.Number = {}, .Url = {}, .ID = lot->ProcId});
  } else {
    return {};
  }
  return Read(s, "procedure", found, user);
}

std::vector<tmpl::Value> ReferencedDemands(const ContextSources& s, std::string_view object, std::uint64_t id,
                                           const lib::auth::User& user) {
  std::optional<RefsOf> ask;
  if (object == "gpz" || object == "gpz_item") {
    ask = RefsOf::kGpz;
  } else if (object == "contract") {
    ask = RefsOf::kContract;
  } else if (object == "procedure") {
    ask = RefsOf::kProcedure;
  } else if (object == "procedure_lot") {
    auto lot = ReadLot(s, id, user);
    if (!lot) {
      LogFailure("ReferencedDemands GetLotByID", lot.error());
      return {};
    }
    ask = RefsOf::kProcedure;
    id = lot->ProcId;
  }
  if (!ask) return {};
  auto refs = Refs(s, *ask, id, user);
  if (!refs) {
    LogFailure("ReferencedDemands", refs.error());
    return {};
  }
  return Read(s, "demand_item", refs->Demands, user);
}

tmpl::Value DocumentType(const ContextSources& s, std::string_view obj, std::int64_t id, const lib::auth::User& user) {
  std::string_view family;
  tmpl::Value empty;
  if (obj == "gpz" || obj == "gpz_item" || obj == "procedure") {
    family = "procedure";
    empty = tmpl::Value::From(lib::procedure::Ptemplate{});
  } else if (obj == "demand") {
    family = "demand";
    empty = tmpl::Value::From(lib::demands::Template{});
  } else if (obj == "contract") {
    family = "contract";
    empty = tmpl::Value::From(lib::contract::Template{});
  } else {
    return {};
  }
  if (id <= 0) return empty;
  if (!s.document_type) {
    LogFailure("Template", Unset("document types"));
    return empty;
  }
  auto got = s.document_type(family, static_cast<std::uint64_t>(id), user);
  if (!got) {
    LogFailure("Template", got.error());
    return empty;
  }
  return std::move(*got);
}

std::vector<services::passport::types::User> WgUsersByRole(const ContextSources& s, std::string object,
                                                           std::uint64_t id, const std::vector<std::int64_t>& roles,
                                                           const lib::auth::User& user) {
  // No roles: nobody holds one, and nobody is asked.
  if (roles.empty()) return {};
  if (object == "procedure_lot") {
    auto lot = ReadLot(s, id, user);
    if (lot) {
      object = "procedure";
      id = lot->ProcId;
    } else {
      LogFailure("WgUsersByRole GetLotByID", lot.error());
    }
  }
  if (!s.workgroup_users) {
    LogFailure("WgUsersByRole", Unset("work groups"));
    return {};
  }
  auto options = s.workgroup_users(object, id, roles);
  if (!options) {
    LogFailure("WgUsersByRole", options.error());
    return {};
  }
  std::vector<std::uint64_t> ids;
  for (const auto& o : *options) {
    if (o.Value.is_number_integer() && o.Value.get<std::int64_t>() > 0) {
      ids.push_back(static_cast<std::uint64_t>(o.Value.get<std::int64_t>()));
    } else {
      logger::Printf("User id is not uint, {}", o.Value.dump());
    }
  }
  if (ids.empty()) return {};
  if (!s.users) {
    LogFailure("WgUsersByRole GetUsers", Unset("users"));
    return {};
  }
  // The acting user's organisation: the people of the document's own organisation.
  auto users = s.users(user.OrganizationID, ids);
  if (!users) {
    LogFailure("WgUsersByRole GetUsers", users.error());
    return {};
  }
  return std::move(*users);
}

ContextSources SourcesOver(const ContextClients& c) {
  ContextSources s;
  if (c.approvals)
    s.approval = [a = c.approvals](std::string_view object, std::uint64_t id, const lib::auth::User& user) {
      return a->CurrentApproval(object, id, user);
    };
  if (c.procedures)
    s.lot = [p = c.procedures](std::string_view lot, std::uint64_t user_id) { return p->GetLotByID(lot, user_id); };
  if (c.refs)
    s.refs = [r = c.refs](RefsOf kind, std::uint64_t id, const lib::auth::User& user) -> base::Result<GetRefsResponse> {
      switch (kind) {
        case RefsOf::kGpz:
          return r->GetGpzRefs(user, id);
        case RefsOf::kDemand:
          return r->GetDemandRefs(user, id);
        case RefsOf::kContract:
          return r->GetContractRefs(user, id);
        case RefsOf::kProcedure:
          return r->GetProcedureRefs(user, id);
      }
      return base::Fail(base::Code::kInvalid, "references: unknown kind");
    };
  if (c.containers) {
    s.newest_container = [store = *c.containers](std::uint64_t object_id, std::string_view kind,
                                                 const lib::auth::User& user, const std::vector<std::string>& types) {
      return store.GetObjContainerByType(object_id, kind, user, types);
    };
    s.stage_user = [store = *c.containers](std::uint64_t approval_id, const std::vector<std::string>& stages) {
      return store.GetApprovalUserByStageGUID(approval_id, stages);
    };
    s.user = [store = *c.containers](std::uint64_t id) { return store.GetUser(id); };
  }
  if (c.configurator)
    s.document_type = [conf = c.configurator](std::string_view family, std::uint64_t id,
                                              const lib::auth::User& user) -> base::Result<tmpl::Value> {
      if (family == "demand") {
        auto t = conf->DemandsTemplate(user, id);
        if (!t) return std::unexpected(t.error());
        return tmpl::Value::From(std::move(*t));
      }
      if (family == "contract") {
        auto t = conf->ContractTemplate(user, id);
        if (!t) return std::unexpected(t.error());
        return tmpl::Value::From(std::move(*t));
      }
      auto t = conf->ProcedureTemplate(user, id);
      if (!t) return std::unexpected(t.error());
      // The procedure type is read by id alone: another organisation's is not found.
      if (t->Organization_id != user.OrganizationID) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
      return tmpl::Value::From(std::move(*t));
    };
  if (c.passport)
    s.users = [p = c.passport](std::uint64_t organization_id, const std::vector<std::uint64_t>& ids) {
      return p->GetUsers(organization_id, ids);
    };
  return s;
}

// --- the template calls

namespace {

Archive NoSources(std::string_view what) {
  LogFailure(what, Unset("context sources"));
  return {};
}

}  // namespace

tmpl::Value C::LastApproval(const tmpl::List&) const {
  if (!env || !env->sources) return tmpl::Value::From(NoSources("LastApproval"));
  return tmpl::Value::From(docx::LastApproval(*env->sources, SrcCont.ID, User));
}

tmpl::Value C::LastOwnersApproval(const tmpl::List&) const {
  if (!env || !env->sources) return tmpl::Value::From(NoSources("LastOwnersApproval"));
  return tmpl::Value::From(docx::LastOwnersApproval(*env->sources, Object, ObjectID, User));
}

tmpl::Value C::LastDocChainDCContractApproval(const tmpl::List&) const {
  if (!env || !env->sources) return tmpl::Value::From(NoSources("LastDocChainDCContractApproval"));
  return tmpl::Value::From(docx::LastDocChainDCContractApproval(*env->sources, ObjectID, User));
}

tmpl::Value C::ReferencedProcedures(const tmpl::List&) const {
  if (!env || !env->sources) return tmpl::List{};
  return tmpl::Value(docx::ReferencedProcedures(*env->sources, Object, ObjectID, User));
}

tmpl::Value C::ReferencedDemands(const tmpl::List&) const {
  if (!env || !env->sources) return tmpl::List{};
  return tmpl::Value(docx::ReferencedDemands(*env->sources, Object, ObjectID, User));
}

tmpl::Value C::Template(const tmpl::List& args) const {
  if (!env || !env->sources || args.size() < 2) return {};
  return DocumentType(*env->sources, args[0].String(), args[1].Int(), User);
}

tmpl::Value C::WgUsersByRole(const tmpl::List& args) const {
  std::vector<std::int64_t> roles;
  roles.reserve(args.size());
  for (const auto& a : args) roles.push_back(a.Int());
  if (!env || !env->sources) return tmpl::Value::From(std::vector<services::passport::types::User>{});
  return tmpl::Value::From(docx::WgUsersByRole(*env->sources, Object, ObjectID, roles, User));
}

}  // namespace services::docx
