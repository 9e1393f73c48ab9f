// The read-only overview of the organisation's task templates, with the lookups its page uses
// to show the ids in a template's settings by name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "diverere/context.h"
#include "diverere/route.h"
#include "lib/auth/user.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"
#include "platform/record/record.h"
#include "platform/tmpl/value.h"
#include "services/configurator/client.h"

namespace controller::configurator::tasks {

inline constexpr std::string_view kRight = "configurator";

// The settings of a task template that the overview resolves.
struct TaskMeta {
  std::vector<std::uint64_t> DocContainerTypeIDs;
  std::string TaskObject;  // the document kind
  std::vector<std::uint64_t> TaskObjectID;
  std::vector<std::uint64_t> Visibility;
  std::vector<std::uint64_t> Access;
  std::vector<std::uint64_t> ManualCloseRestrict;
  std::vector<std::uint64_t> ManualCancelRestrict;

  template <class = void>
  static constexpr auto Fields() {
    using Self = TaskMeta;
    return record::Describe(TOLM_FIELD(DocContainerTypeIDs).Json("doc_container_type_ids"),
                            TOLM_FIELD(TaskObject).Json("task_object"), TOLM_FIELD(TaskObjectID).Json("task_object_id"),
                            TOLM_FIELD(Visibility).Json("visibility"), TOLM_FIELD(Access).Json("access"),
                            TOLM_FIELD(ManualCloseRestrict).Json("manual_close_restrict"),
                            TOLM_FIELD(ManualCancelRestrict).Json("manual_cancel_restrict"));
  }
};

struct TaskTemplate {
  std::uint64_t ID = 0;
  std::string Title;
  std::string Event;  // the business-event alias that raises its tasks
  TaskMeta MetaInfo;
  bool IsDeleted = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = TaskTemplate;
    return record::Describe(TOLM_FIELD(ID).Json("id"), TOLM_FIELD(Title).Json("title"), TOLM_FIELD(Event).Json("event"),
                            TOLM_FIELD(MetaInfo).Json("meta_info"), TOLM_FIELD(IsDeleted).Json("is_deleted"));
  }
};

// The sample task made from a template: its id, a copy of its settings, no rights.
struct Task2 {
  std::uint64_t TmplID = 0;
  TaskMeta MetaInfo;
  std::map<std::string, std::vector<std::string>> RightsMatrix;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Task2;
    return record::Describe(TOLM_FIELD(TmplID), TOLM_FIELD(MetaInfo), TOLM_FIELD(RightsMatrix));
  }
};

// Names for ids, for one signed-in user. On a failing call each answers the ids in decimal,
// in the order given, and logs the failure.
class Lookups {
 public:
  Lookups(std::shared_ptr<const services::configurator::Client> configurator, lib::auth::User user)
      : configurator_(std::move(configurator)), user_(std::move(user)) {}

  // Container-type names in the service's order.
  std::vector<std::string> GetContainers(const std::vector<std::uint64_t>& ids) const;
  // Names of document types of the kind, in the order of the ids; an unknown kind has none.
  std::vector<std::string> GetTemplates(std::string_view kind, const std::vector<std::uint64_t>& ids) const;
  // Role names in the order the service lists the roles, once per occurrence of each id.
  std::vector<std::string> GetRoleNames(const std::vector<std::uint64_t>& ids) const;

 private:
  std::shared_ptr<const services::configurator::Client> configurator_;
  lib::auth::User user_;
};

// One row of the page.
struct Row {
  TaskTemplate Template;
  Task2 Task;
  std::shared_ptr<const Lookups> lookups;

  tmpl::Value CallContainers(const tmpl::List& args) const;
  tmpl::Value CallTemplates(const tmpl::List& args) const;
  tmpl::Value CallRoleNames(const tmpl::List& args) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Row;
    return record::Describe(TOLM_FIELD(Template), TOLM_FIELD(Task));
  }
  static constexpr auto ArgMethods() {
    return std::make_tuple(std::pair{"GetContainers", &Row::CallContainers},
                           std::pair{"GetTemplates", &Row::CallTemplates},
                           std::pair{"GetRoleNames", &Row::CallRoleNames});
  }
};

// The task engine's template list for the user's organisation, deleted ones included, by id.
using ListTemplates = std::function<base::Result<std::vector<TaskTemplate>>(const lib::auth::User&)>;

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, ListTemplates list);

}  // namespace controller::configurator::tasks
