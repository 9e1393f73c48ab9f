// The registries' filter forms over a small field library, user list and classifier given as
// sources: which filters join, in which order and of which kind, the quick-search fields, the
// sort options and the failures that stop a form.
#include "controller/registry/form_render/form_render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/matchers.h"

namespace {

namespace fr = controller::registry::form_render;
namespace kvs = lib::registry::kvs;
using ::testing::ElementsAre;
using ::testing::Pair;
using testsupport::IsError;
using testsupport::IsOk;
using FieldList = std::vector<services::elements::types::Field>;

// Takes the tags as one space-separated string, as the library keeps them. The label is derived
// from the name, so a field "c1" gives "Метка c1", which the sort option texts later repeat.
services::elements::types::Field LibraryField(std::string name, std::string tags) {
  services::elements::types::Field f;
  f.Name = std::move(name);
  // The parameter has already been moved from, so the label has to be built from the stored
  // f.Name.
  f.Label = "Метка " + f.Name;
  f.Tags = services::elements::types::Tags(std::move(tags));
  return f;
}

// The defaults give a filter of base type 2 without options. A non-zero reference adds the
// reference and version_id options; the tests pass 9 for a classifier that answers and 7 for the
// one that fails.
fr::Filter FilterOf(std::string name, std::vector<std::string> tags, std::uint64_t base_type = 2,
                    std::uint64_t reference = 0) {
  fr::Filter f;
  f.Name = std::move(name);
  f.Label = "Фильтр " + f.Name;
  f.Tags = std::move(tags);
  f.BaseType = base_type;
  if (reference != 0) f.Options = {{"reference", reference}, {"version_id", 1}};
  return f;
}

// The source lambdas capture this and read the failure flags and field lists when they are called,
// so a test may change those after building. The view state pointer and the user limit are copied
// when Sources() runs, so a new limit must be set before Builder() is called.
class RegistryFormRenderTest : public ::testing::Test {
 protected:
  fr::Sources Sources() {
    fr::Sources s;
    // Only the first tag picks the list. The other tags are ignored here, so fields meant for
    // another registry come back too and the builder has to drop them. An empty tag list makes
    // at(0) throw.
    s.fields_by_tags = [this](std::uint64_t, const std::vector<std::string>& tags) -> base::Result<FieldList> {
      if (fail_library_) return base::Fail(base::Code::kUnavailable, "LIBRARY_DOWN");
      return tags.at(0) == "filter_top" ? top_ : sortable_;
    };
    s.users = [](std::uint64_t, std::size_t limit) {
      std::vector<services::users::response::Option> users(3);
      for (std::size_t i = 0; i < users.size(); ++i) {
        users[i].UserID = 10 + i;
        users[i].UserLastname = i == 2 ? "Иванов" : "Петров";  // 10 and 11 share a name: 11 wins
        users[i].UserFirstname = "Иван";
        users[i].UserMiddlename = "Иванович";
      }
      // The min keeps a limit above three from padding the list with blank users. With a limit of
      // 2 Иванов is cut off and the two users named Петров remain.
      users.resize(std::min(users.size(), limit));
      return base::Result<std::vector<services::users::response::Option>>(users);
    };
    s.classifier = [](std::uint64_t classifier,
                      std::uint64_t) -> base::Result<std::vector<lib::procedure::meta::element::Options>> {
      // Classifier 7 stands for one that cannot be read; the first test expects its filter to
      // vanish while the rest of the form survives.
      if (classifier == 7) return base::Fail(base::Code::kUnavailable, "CLASSIFIER_DOWN");
      // 4294967296 is 2^32, one more than an unsigned 32-bit number holds, which is why the first
      // test expects 0 for this label.
      return std::vector<lib::procedure::meta::element::Options>{{.Label = "Один", .Value = "1"},
                                                                 {.Label = "Большой", .Value = "4294967296"}};
    };
    s.demand_groups = [this](const lib::auth::User&) -> base::Result<std::vector<lib::demands::DemandGroup>> {
      if (fail_groups_) return base::Fail(base::Code::kUnavailable, "GROUPS_DOWN");
      lib::demands::DemandGroup g;
      g.DemandGroupID = 3;
      g.Name = "Группа";
      return std::vector<lib::demands::DemandGroup>{g};
    };
    s.allowed_gpz = [this](const lib::auth::User&) -> base::Result<fr::OptionsMap> {
      if (fail_plans_) return base::Fail(base::Code::kUnavailable, "PLANS_DOWN");
      return fr::OptionsMap{{"П-1 (2024)", 5}};
    };
    s.view_state = view_;
    s.user_options_limit = user_limit_;
    return s;
  }

  // Init runs before the builder is handed out, so no test sees one that is not initialised.
  // Returning it by value is fine, since the lambdas point at the fixture and not at the builder.
  fr::Builder Builder() {
    fr::Builder b(Sources());
    b.Init();
    return b;
  }

  static lib::auth::User User() {
    lib::auth::User u;
    u.UserID = 1;
    u.OrganizationID = 1;
    // The view state is looked up under this session, so the sort test must store its values under
    // the same "session" text.
    u.SessionID = "session";
    return u;
  }

  // name:order of each element, in list order.
  static std::vector<std::string> Names(const fr::form::ElementList& list) {
    // Joining the name with Order lets one ElementsAre check both the position in the list and the
    // Order value, which do not run in parallel: flags:1 stands after sortby:1002.
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e->Name + ":" + std::to_string(e->Order));
    return out;
  }
  // Returns the first element of that name, or null when there is none. The pointer belongs to the
  // list, so the list must outlive its use; a name that occurs twice needs counting instead.
  static const lib::procedure::meta::element::Element* Find(const fr::form::ElementList& list, std::string_view n) {
    for (const auto& e : list)
      if (e->Name == n) return e.get();
    return nullptr;
  }

  FieldList top_;
  FieldList sortable_;
  bool fail_library_ = false;
  bool fail_groups_ = false;
  bool fail_plans_ = false;
  std::size_t user_limit_ = 10'000;
  std::shared_ptr<kvs::KVS> view_ = std::make_shared<kvs::KVS>();
};

// Order is the filter's index in the input, counted before anything is dropped. "check" is the
// fourth entry and gets 3, "broken" at 5 is left out, and "group" still gets 6.
TEST_F(RegistryFormRenderTest, EveryFilterCountsForTheOrderAndTheFirstKindRuleWins) {
  const std::string tag = "use_in_registry_contract";
  // "check" and "multi" have the same tags and reference and differ only in base type, 6 against
  // 2. They come out as types 4 and 5, so the base type is decided before the multiple-select tag.
  const std::vector<fr::Filter> filters{
      FilterOf("a", {"filter_left", tag}),
      FilterOf("no_left", {tag}),
      FilterOf("other_registry", {"filter_left", "use_in_registry_gpz"}),
      FilterOf("check", {"filter_left", tag, "filter_render_multiple_select"}, 6, 9),
      FilterOf("multi", {"filter_left", tag, "filter_render_multiple_select"}, 2, 9),
      FilterOf("broken", {"filter_left", tag, "filter_render_checkbox_group"}, 2, 7),
      FilterOf("group", {"filter_left", tag, "filter_render_checkbox_group"}, 2, 9),
      FilterOf("dates", {"filter_left", tag, "filter_render_interval_date"}),
      FilterOf("range", {"filter_left", tag, "filter_render_interval_text"}),
      FilterOf("tagged_loosely", {"filter_left", "use_in_registry_contract_x"}),
  };
  auto built = Builder().ContractsFilterElements(filters, User());
  ASSERT_THAT(built, IsOk());
  // The fixed elements bring their own numbers, so an Order may repeat: check and contract_number
  // both have 3. "tagged_loosely" is missing because its tag merely starts with the registry's
  // tag.
  EXPECT_THAT(Names(*built), ElementsAre("filterAction:1000", "filterName:1001", "sortby:1002", "flags:1",
                                         "state_approval:2", "state:2", "state_eis:4", "a:0", "check:3", "multi:4",
                                         "group:6", "dates:7", "range:8", "contract_number:3"));
  struct Kind {
    std::string name;
    std::uint64_t type;
  };
  for (const Kind& k :
       {Kind{"a", 2}, Kind{"check", 4}, Kind{"multi", 5}, Kind{"group", 7}, Kind{"dates", 17}, Kind{"range", 18}}) {
    const auto* e = Find(*built, k.name);
    ASSERT_NE(e, nullptr) << k.name;
    EXPECT_EQ(e->Type, k.type) << k.name;
    EXPECT_TRUE(e->Value.empty()) << k.name;
  }
  // These options are not the classifier's, although the filter has reference 9. They are listed
  // by label and not by value, hence 1, 0, 2.
  EXPECT_THAT(Find(*built, "check")->OptionsLoaderContext,
              ElementsAre(Pair("Да", 1), Pair("Не важно", 0), Pair("Нет", 2)));
  // A classifier value past 32 bits is no number: 0.
  EXPECT_THAT(Find(*built, "multi")->OptionsLoaderContext, ElementsAre(Pair("Большой", 0), Pair("Один", 1)));
  EXPECT_EQ(Find(*built, "range")->Description, "от");
}

// The same name is put into the library and into the panel filters, and each form is asked how
// many times it appears. The plan form counts 2 although the field has no tag naming plans, while
// use_in_gpz_only brings "elsewhere" into none of the forms.
TEST_F(RegistryFormRenderTest, AFieldOfThePanelAndTheQuickSearchIsTwiceButInTheContractForm) {
  top_ = {LibraryField("both", "filter_top use_in_procedure use_in_contract use_in_demands"),
          LibraryField("elsewhere", "filter_top use_in_gpz_only")};
  const auto b = Builder();
  auto count = [](const base::Result<fr::form::ElementList>& r, std::string_view name) {
    return std::count_if(r->begin(), r->end(), [&](const auto& e) { return e->Name == name; });
  };
  struct Case {
    std::string tag;
    long both;
  };
  for (const Case& c : {Case{"use_in_registry_procedure", 2}, Case{"use_in_registry_demand", 2},
                        Case{"use_in_registry_gpz", 2}, Case{"use_in_registry_contract", 1}}) {
    SCOPED_TRACE(c.tag);
    const std::vector<fr::Filter> filters{FilterOf("both", {"filter_left", c.tag})};
    // Starting from an error means that a tag matching no branch would fail the IsOk check below
    // instead of passing unnoticed. That check also has to come before count, which dereferences
    // the result.
    base::Result<fr::form::ElementList> r = base::Fail(base::Code::kInternal, "");
    if (c.tag == "use_in_registry_procedure")
      r = b.ProcedureFilterElements(filters, User(), {});
    else if (c.tag == "use_in_registry_demand")
      r = b.DemandsFilterElements(filters, User());
    else if (c.tag == "use_in_registry_gpz")
      r = b.GpzFilterElements(filters, User());
    else
      r = b.ContractsFilterElements(filters, User());
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(count(r, "both"), c.both);
    EXPECT_EQ(count(r, "elsewhere"), 0);
    // The second one is the quick-search field, last.
    if (c.both == 2) {
      EXPECT_EQ(r->back()->Order, 9999);
    }
  }
  // With no panel filters "both" can only come from the quick search, at 9999 right after number
  // at 9998. IsSupersetOf ignores the list order.
  auto demands = b.DemandsFilterElements({}, User());
  ASSERT_THAT(demands, IsOk());
  EXPECT_THAT(Names(*demands), ::testing::IsSupersetOf({"number:9998", "both:9999", "group_id:2", "organizer:10"}));
}

TEST_F(RegistryFormRenderTest, SortbyTakesTheViewStateOfItsOwnRegistry) {
  const auto b = Builder();
  auto sortby = [&](std::string_view letter) -> std::vector<std::string> {
    base::Result<fr::form::ElementList> r = base::Fail(base::Code::kInternal, "");
    if (letter == kvs::kProcedure) r = b.ProcedureFilterElements({}, User(), {});
    if (letter == kvs::kDemands) r = b.DemandsFilterElements({}, User());
    if (letter == kvs::kGpz) r = b.GpzFilterElements({}, User());
    if (letter == kvs::kContracts) r = b.ContractsFilterElements({}, User());
    EXPECT_THAT(r, IsOk());
    // EXPECT does not stop the lambda, so a failed form has to yield an empty list here rather
    // than be dereferenced. The caller's comparison then fails as well.
    return r ? Find(*r, "sortby")->Value : std::vector<std::string>{};
  };
  for (auto letter : {kvs::kProcedure, kvs::kDemands, kvs::kGpz, kvs::kContracts})
    EXPECT_THAT(sortby(letter), ElementsAre("date_procedure_create DESC")) << letter;
  kvs::Values v;
  v.OrderBy = "fText DESC";
  // The builder already exists, yet it sees this value because it shares the store with the
  // fixture. The entry is keyed by session and registry letter, so contracts keep the default
  // order.
  view_->Put("session", kvs::kDemands, v);
  EXPECT_THAT(sortby(kvs::kDemands), ElementsAre("fText DESC"));
  EXPECT_THAT(sortby(kvs::kContracts), ElementsAre("date_procedure_create DESC"));
}

TEST_F(RegistryFormRenderTest, OptionsOfStatusesAuthorsAndPlans) {
  // Set before Builder(), which copies the limit into the sources.
  user_limit_ = 2;
  auto b = Builder();
  EXPECT_EQ(b.EisStates().at("Отправка не производилась"), 0u);
  EXPECT_EQ(b.EisStates().size(), 6u);
  EXPECT_EQ(b.EisStates().at("Ошибка при отправке в bridge"), 999u);
  auto gpz = b.GpzFilterElements({}, User());
  ASSERT_THAT(gpz, IsOk());
  EXPECT_THAT(Find(*gpz, "gpz_number")->OptionsLoaderContext, ElementsAre(Pair("П-1 (2024)", 5)));
  // Two users offered at most; of one full name the later user.
  EXPECT_THAT(Find(*gpz, "organizer")->OptionsLoaderContext, ElementsAre(Pair("Петров Иван Иванович", 11)));
  EXPECT_EQ(Find(*gpz, "days_until_purchase_start")->Type, 18u);
  // The option takes its label from Name and its value from Id; the alias "x" must not show up.
  auto procedure = b.ProcedureFilterElements(
      {}, User(), services::procedure::AllStates{.ProcedureStates = {{.Id = 4, .Alias = "x", .Name = "Черновик"}}});
  ASSERT_THAT(procedure, IsOk());
  EXPECT_THAT(Find(*procedure, "state")->OptionsLoaderContext, ElementsAre(Pair("Черновик", 4)));
  EXPECT_EQ(Find(*procedure, "state_approval")->OptionsLoaderContext.at("Отозвано инициатором"), 5u);
}

// Each field that fits the mask gives an ascending option followed by a descending one. The source
// returns p1 as well, so its absence shows that the builder applies the mask. A mask that fits
// nothing gives an empty list and no error.
TEST_F(RegistryFormRenderTest, SortOptionsComeInPairsForTheMask) {
  sortable_ = {LibraryField("c1", "registry_sortable use_in_contract"),
               LibraryField("p1", "registry_sortable use_in_procedure")};
  const auto b = Builder();
  auto contract = b.SortControlList(1, "use_in_contract");
  ASSERT_THAT(contract, IsOk());
  EXPECT_THAT(*contract, ElementsAre(fr::SortControlOptions{"По возрастанию Метка c1", "c1", "ASC"},
                                     fr::SortControlOptions{"По убыванию Метка c1", "c1", "DESC"}));
  auto demands = b.SortControlList(1, "use_in_demands");
  ASSERT_THAT(demands, IsOk());
  EXPECT_TRUE(demands->empty());
}

// Unlike an unreadable classifier, which costs one filter, each of these failures makes the whole
// form an error. The flags are cleared between the blocks so that one source fails at a time.
TEST_F(RegistryFormRenderTest, TheFailuresThatStopAForm) {
  {
    fail_groups_ = true;
    EXPECT_THAT(Builder().DemandsFilterElements({}, User()), IsError("GROUPS_DOWN"));
    fail_groups_ = false;
  }
  {
    fail_plans_ = true;
    EXPECT_THAT(Builder().GpzFilterElements({}, User()), IsError("PLANS_DOWN"));
    fail_plans_ = false;
  }
  fail_library_ = true;
  const auto b = Builder();
  EXPECT_THAT(b.ContractsFilterElements({}, User()), IsError("LIBRARY_DOWN"));
  EXPECT_THAT(b.ProcedureFilterElements({}, User(), {}), IsError("LIBRARY_DOWN"));
  EXPECT_THAT(b.SortControlList(1, "use_in_contract"), IsError("LIBRARY_DOWN"));
}

}  // namespace
