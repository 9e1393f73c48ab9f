// The filter forms of the four registries: the common hidden fields, flags and approval state,
// each registry's fixed filters, the library filters its filter set marks for the left panel
// and the quick-search fields; and the sort control's options. The elements start empty (but
// "sortby", from the view state); callers put the request's values in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/demands/demands.h"
#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/registry/kvs/kvs.h"
#include "platform/base/error.h"
#include "platform/record/record.h"
#include "services/elements/types/field.h"
#include "services/front_registry/filters2/filters2.h"
#include "services/procedure/client.h"
#include "services/users/response.h"

namespace middleware::deps {
struct Deps;
}

namespace controller::registry::form_render {

namespace form = lib::procedure::meta::form;
using Filter = services::front_registry::filters2::Filter;
using OptionsMap = std::map<std::string, std::uint64_t>;

// The contract filter element of the contract's number; quick search fills it.
inline constexpr std::string_view kContractNumber = "contract_number";

struct SortControlOptions {
  std::string Label;
  std::string Name;
  std::string Direction;

  friend bool operator==(const SortControlOptions&, const SortControlOptions&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SortControlOptions;
    return record::Describe(TOLM_FIELD(Label), TOLM_FIELD(Name), TOLM_FIELD(Direction));
  }
};

struct TextSearchOptions {
  std::string Label;
  std::string Name;
};

// What the builders read besides the filter set and the user.
struct Sources {
  std::function<base::Result<std::vector<services::elements::types::Field>>(std::uint64_t organization,
                                                                            const std::vector<std::string>& tags)>
      fields_by_tags;
  // At most limit users of the organisation.
  std::function<base::Result<std::vector<services::users::response::Option>>(std::uint64_t organization,
                                                                             std::size_t limit)>
      users;
  // At most 20 items of the classifier version.
  std::function<base::Result<std::vector<lib::procedure::meta::element::Options>>(std::uint64_t classifier,
                                                                                  std::uint64_t version)>
      classifier;
  std::function<base::Result<std::vector<lib::demands::DemandGroup>>(const lib::auth::User& user)> demand_groups;
  // The plans the user may use: "<number> (<year>)" to plan id.
  std::function<base::Result<OptionsMap>(const lib::auth::User& user)> allowed_gpz;
  std::shared_ptr<lib::registry::kvs::KVS> view_state;
  std::size_t user_options_limit = 10'000;
};

// The sources of the started application.
Sources SourcesOf(const middleware::deps::Deps& deps, std::shared_ptr<lib::registry::kvs::KVS> view_state);

// The labels of the approval states, positions 0 to 5.
const std::vector<std::string>& ApprovalDecisions();

class Builder {
 public:
  explicit Builder(Sources s);

  // Adds the portal's status labels to the integration status options.
  void Init();
  const OptionsMap& EisStates() const { return eis_states_; }

  base::Result<form::ElementList> ProcedureFilterElements(const std::vector<Filter>& filters,
                                                          const lib::auth::User& user,
                                                          const services::procedure::AllStates& states) const;
  base::Result<form::ElementList> ContractsFilterElements(const std::vector<Filter>& filters,
                                                          const lib::auth::User& user) const;
  base::Result<form::ElementList> DemandsFilterElements(const std::vector<Filter>& filters,
                                                        const lib::auth::User& user) const;
  base::Result<form::ElementList> GpzFilterElements(const std::vector<Filter>& filters,
                                                    const lib::auth::User& user) const;
  // Two options, ascending then descending, per sortable field of the mask.
  base::Result<std::vector<SortControlOptions>> SortControlList(std::uint64_t organization,
                                                                std::string_view mask) const;

 private:
  form::ElementList Common(const lib::auth::User& user, std::string_view letter) const;
  void Configurable(form::ElementList& out, const std::vector<Filter>& filters, std::string_view tag) const;
  base::Result<> QuickSearch(form::ElementList& out, std::uint64_t organization, std::string_view mask,
                             bool skip_present) const;
  OptionsMap Users(const lib::auth::User& user) const;

  Sources s_;
  OptionsMap eis_states_;
};

}  // namespace controller::registry::form_render
