// The procedure registry's filter form: 60 library filters of every kind the panel draws and an
// organisation of 10,000 users, built, adopted into the salted form and given as the page's
// context (target median under 30 ms). The library, user and classifier answers are held in
// memory, so the figure is the builder's and the form's own work.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controller/registry/form_render/form_render.h"
#include "lib/procedure/meta/form/form.h"

#include "support.h"

namespace bench::registry_form_bench {

namespace fr = controller::registry::form_render;

// Makes the in-memory answers. The lambdas share ownership of the lists, which therefore outlive
// this function. Each call ignores its arguments and returns a copy, so a request for users costs
// a copy of all 10,000 within the measured time.
fr::Sources Sources() {
  auto users = std::make_shared<std::vector<services::users::response::Option>>();
  for (std::uint64_t i = 0; i < 10'000; ++i) {
    services::users::response::Option u;
    u.UserID = i + 1;
    u.UserLastname = fmt::format("Фамилия{}", i);
    u.UserFirstname = "Имя";
    u.UserMiddlename = "Отчество";
    users->push_back(std::move(u));
  }
  auto top = std::make_shared<std::vector<services::elements::types::Field>>();
  for (int i = 0; i < 10; ++i) {
    services::elements::types::Field f;
    // Zero padding to 17 digits makes every name 20 characters long, as the 19 digits after "f" do
    // in Filters.
    f.Name = fmt::format("top{:0>17}", i);
    f.Label = "Поле";
    f.Tags = services::elements::types::Tags("filter_top use_in_procedure registry_sortable");
    top->push_back(std::move(f));
  }
  fr::Sources s;
  s.fields_by_tags = [top](std::uint64_t, const std::vector<std::string>&) {
    return base::Result<std::vector<services::elements::types::Field>>(*top);
  };
  s.users = [users](std::uint64_t, std::size_t) {
    return base::Result<std::vector<services::users::response::Option>>(*users);
  };
  // Unlike the two lists above, the 20 items are formatted afresh on every call, whatever ids are
  // asked for.
  s.classifier = [](std::uint64_t, std::uint64_t) {
    std::vector<lib::procedure::meta::element::Options> items;
    for (int i = 0; i < 20; ++i) items.push_back({.Label = fmt::format("Пункт {}", i), .Value = std::to_string(i)});
    return base::Result<std::vector<lib::procedure::meta::element::Options>>(items);
  };
  s.view_state = std::make_shared<lib::registry::kvs::KVS>();
  return s;
}

// Gives 60 filters, twelve for each of the five tag sets; the empty set leaves a filter with just
// the two common tags.
std::vector<fr::Filter> Filters() {
  const std::vector<std::vector<std::string>> kinds{{},
                                                    {"filter_render_multiple_select"},
                                                    {"filter_render_checkbox_group"},
                                                    {"filter_render_interval_date"},
                                                    {"filter_render_interval_text"}};
  std::vector<fr::Filter> out;
  for (int i = 0; i < 60; ++i) {
    fr::Filter f;
    f.Name = fmt::format("f{:0>19}", i);
    f.Label = fmt::format("Фильтр {}", i);
    f.Tags = {"filter_left", "use_in_registry_procedure"};
    for (const auto& t : kinds[i % kinds.size()]) f.Tags.push_back(t);
    f.Options = {{"reference", 1}, {"version_id", 1}};
    // Indexes 11, 23, 35, 47 and 59 get BaseType 6. As 5 and 12 share no factor, these five fall
    // on each tag set once.
    f.BaseType = i % 12 == 11 ? 6 : 2;
    out.push_back(std::move(f));
  }
  return out;
}

// Builder, filters, user and states are prepared before the loop. A pass covers building the
// elements, the sort control, and filling a new form and taking its context.
void BM_RegistryProcedureFilterForm(benchmark::State& state) {
  fr::Builder builder(Sources());
  builder.Init();
  const auto filters = Filters();
  lib::auth::User user;
  user.UserID = 1;
  user.OrganizationID = 1;
  user.SessionID = "bench-session";
  services::procedure::AllStates states;
  for (std::uint64_t i = 1; i <= 12; ++i)
    states.ProcedureStates.push_back({.Id = i, .Alias = "a", .Name = "Состояние"});
  for (auto _ : state) {
    auto elements = builder.ProcedureFilterElements(filters, user, states);
    if (!elements) {
      state.SkipWithError(elements.error().Text().c_str());
      return;
    }
    // The sort list does not enter the form; it is built for its cost and kept alive by
    // DoNotOptimize.
    auto sort = builder.SortControlList(1, "use_in_procedure");
    auto form = lib::procedure::meta::form::New("Фильтры", user.SessionID);
    form.Fields(*elements);
    auto context = form.Context();
    benchmark::DoNotOptimize(context);
    benchmark::DoNotOptimize(sort);
    // The floor lies above the 60 filters passed in, so a context holding one element per filter
    // and nothing more ends the run with an error.
    if (context.Elements.size() < 70) {
      state.SkipWithError("too few elements");
      return;
    }
  }
}
BENCHMARK(BM_RegistryProcedureFilterForm)->Apply(Repeated);

}  // namespace bench::registry_form_bench
