/*
 * Exercises the option loaders that loaders::Make builds for a numeric kind, through their
 * Options, Labels and Info calls. A loader draws its answer from a fixed list, from the context's
 * own keys, or from a callback in a shared Hooks object. The tests put recording callbacks into
 * Hooks, so they can check both what comes back and which ids were asked for. Absent hooks,
 * unusable ids and failed callbacks all end in empty answers, not errors. The context is handed
 * over twice, to Make and again to each call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/options_loaders/options_loaders.h"

namespace {

namespace element = lib::procedure::meta::element;
namespace loaders = lib::procedure::meta::form::options_loaders;
using testing::ElementsAre;
using testing::IsEmpty;

using Strings = std::vector<std::string>;

// Gives Make its defaults: no hooks and an empty context, which is enough for kinds whose lists
// are built in.
std::shared_ptr<const element::Loader> LoaderOf(element::OptionsLoader kind, element::OptionsLoaderContext context = {},
                                                std::shared_ptr<const loaders::Hooks> hooks = nullptr) {
  return loaders::Make(kind, context, std::move(hooks));
}

std::vector<std::string> LabelsOf(const std::vector<element::Options>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) out.push_back(o.Label);
  return out;
}

TEST(OptionLoaders, KindsWithoutALoader) {
  // Kinds 1 to 20 are the ones that yield a loader in these tests; 0 and 21 sit just outside that
  // range and give a null pointer.
  EXPECT_EQ(LoaderOf(0), nullptr);
  EXPECT_EQ(LoaderOf(21), nullptr);
  element::Element e;
  e.OptionsLoader = 21;
  // The element holds a null Loader here, so Options() has to check the pointer and return an
  // empty list.
  e.Loader = LoaderOf(21);
  EXPECT_THAT(e.Options(), IsEmpty());
}

TEST(OptionLoaders, FixedLists) {
  const element::OptionsLoaderContext none;
  auto smb = LoaderOf(5);
  // An unknown value is skipped and a repeated one is answered each time: of "2", "9", "2" only
  // the two "2"s produce labels, so the result can be shorter than the request.
  EXPECT_EQ(smb->Labels(none, {"2", "9", "2"}), (Strings{"Средний бизнес", "Средний бизнес"}));
  // Values are compared as exact text with no trimming, so " 1" matches nothing.
  EXPECT_THAT(smb->Labels(none, {" 1"}), IsEmpty());
  EXPECT_THAT(smb->Labels(none, {}), IsEmpty());

  auto zones = LoaderOf(2)->Options(none);
  ASSERT_EQ(zones.size(), 25u);
  // The list keeps its own order, which is not by value: the first entry has the value "15".
  EXPECT_EQ(zones.front().Value, "15");
  EXPECT_EQ(LoaderOf(2)->Labels(none, {"15"}),
            (Strings{"(UTC +03:00) Москва, Санкт-Петербург, Сочи, Волгоград, Багдад"}));
  EXPECT_THAT(LoaderOf(2)->Labels(none, {" 15"}), IsEmpty());

  auto forms = LoaderOf(3)->Options(none);
  ASSERT_EQ(forms.size(), 109u);
  EXPECT_EQ(forms.front().Value, "11000");
  EXPECT_EQ(LoaderOf(3)->Labels(none, {"12165"}), (Strings{"Общество с ограниченной ответственностью"}));
  auto ownership = LoaderOf(4)->Options(none);
  ASSERT_EQ(ownership.size(), 26u);
  EXPECT_EQ(ownership.back().Value, "26");

  auto okei = LoaderOf(9)->Options(none);
  ASSERT_EQ(okei.size(), 460u);
  // The label joins code, name and short name with spaces, while the value is a separate running
  // number up to 460. That is why value "231" below yields the label of code 383. With no short
  // name the label still ends in the joining space.
  EXPECT_EQ(okei.front(), (element::Options{"003 Миллиметр мм", "1", 0}));
  EXPECT_EQ(okei.back(), (element::Options{"853 Сто международных единиц ", "460", 0}));  // no short name
  EXPECT_EQ(LoaderOf(9)->Labels(none, {"231"}), (Strings{"383 Рубль руб"}));

  auto currencies = LoaderOf(13)->Options(none);
  ASSERT_EQ(currencies.size(), 9u);
  EXPECT_EQ(currencies[0], (element::Options{"[RUB] Российский рубль", "643", 0}));
  EXPECT_EQ(currencies[1].Value, "840");
  EXPECT_EQ(currencies[2].Value, "978");
  EXPECT_EQ(LoaderOf(15)->Options(none).size(), 3u);
  EXPECT_EQ(LoaderOf(15)->Labels(none, {"3"}), (Strings{"Отправлять всегда"}));
}

TEST(OptionLoaders, SimpleListFromTheContextKeys) {
  // For kind 1 the context is the list itself: each key becomes a label and its number, as text,
  // the value. The entries come out as blue, violet, yellow although yellow is written first.
  const element::OptionsLoaderContext colours = {{"yellow", 3}, {"blue", 1}, {"violet", 2}};
  auto flags = LoaderOf(1, colours);
  EXPECT_EQ(flags->Options(colours),
            (std::vector<element::Options>{{"blue", "1", 0}, {"violet", "2", 0}, {"yellow", "3", 0}}));
  // Here the labels follow the order of the request, "3" before "1", unlike the kinds further down
  // that answer in list order.
  EXPECT_EQ(flags->Labels(colours, {"3", "1"}), (Strings{"yellow", "blue"}));
  EXPECT_THAT(LoaderOf(1)->Options({}), IsEmpty());
}

TEST(OptionLoaders, UnsetHooksGiveNothing) {
  // The ids are filled in so that an empty answer comes from the absent hook and not from an
  // absent id.
  const element::OptionsLoaderContext context = {{"organization_id", 1}, {"subdivision_id", 2}, {"reference", 3},
                                                 {"direct_loader", 1},   {"procedure_id", 4},   {"id", 5}};
  auto empty_hooks = std::make_shared<const loaders::Hooks>();
  // Kinds left out of this list work without any hooks, from fixed lists or from the context.
  for (element::OptionsLoader kind : {6, 7, 8, 10, 11, 12, 14, 16, 17, 18, 19}) {
    // Two cases need separate guards in a loader: no Hooks object at all, and a Hooks object whose
    // callback was never set. Calling an empty std::function would throw.
    for (const auto& hooks : {std::shared_ptr<const loaders::Hooks>(), empty_hooks}) {
      auto l = LoaderOf(kind, context, hooks);
      ASSERT_NE(l, nullptr);
      EXPECT_THAT(l->Options(context), IsEmpty()) << int(kind);
      EXPECT_THAT(l->Labels(context, {"1"}), IsEmpty()) << int(kind);
      EXPECT_THAT(l->Info(context, {"1"}), IsEmpty()) << int(kind);
    }
  }
}

TEST(OptionLoaders, UserClassifierList) {
  auto hooks = std::make_shared<loaders::Hooks>();
  std::vector<std::string> asked;
  hooks->GetLabels = [&](std::uint64_t c, std::uint64_t v, const std::vector<std::string>& values) {
    asked.push_back(std::to_string(c) + "/" + std::to_string(v) + ":" + std::to_string(values.size()));
    return Strings{"label"};
  };
  hooks->UCLDirectLoader = [](std::uint64_t c, std::uint64_t v) {
    // Folds both ids into one value, so 12 and 4 give 12 * 100 + 4 = 1204; swapped arguments would
    // give 412.
    return std::vector<element::Options>{{"item", std::to_string(c * 100 + v), 0}};
  };
  element::OptionsLoaderContext context = {{"reference", 12}, {"version_id", 4}};
  auto l = LoaderOf(6, context, hooks);
  EXPECT_THAT(l->Options(context), IsEmpty());  // no direct loading asked
  // LoaderOf takes the context by value, so this change can reach the loader only through the
  // argument of the next call. Options must therefore read direct_loader from that argument, where
  // a missing key and 0 both mean no.
  context["direct_loader"] = 0;
  EXPECT_THAT(l->Options(context), IsEmpty());
  context["direct_loader"] = 1;
  EXPECT_THAT(l->Options(context), ElementsAre(element::Options{"item", "1204", 0}));
  EXPECT_EQ(l->Labels(context, {"7", "8"}), (Strings{"label"}));
  // Both values went out in a single call, with the reference and version ids first.
  EXPECT_EQ(asked, (Strings{"12/4:2"}));
}

TEST(OptionLoaders, SubdivisionsPassTheOrganisationAndDropTheToken) {
  auto hooks = std::make_shared<loaders::Hooks>();
  std::vector<std::string> asked;
  hooks->GetSubdivisionLabels = [&](std::uint64_t org, std::uint64_t unit) {
    asked.push_back("labels " + std::to_string(org) + "/" + std::to_string(unit));
    return Strings{"Unit " + std::to_string(unit)};
  };
  hooks->GetSubdivisionInfo = [&](std::uint64_t org, std::uint64_t unit) {
    asked.push_back("info " + std::to_string(org) + "/" + std::to_string(unit));
    return element::InfoMap{{"Name", "Unit"}, {"BridgeToken", "secret"}, {"INN", "7707083893"}};
  };
  const element::OptionsLoaderContext mine = {{"organization_id", 9}};
  auto l = LoaderOf(7, mine, hooks);
  // Only the first value is looked up: "13" gets no label and leaves no trace in the record
  // checked below.
  EXPECT_EQ(l->Labels(mine, {"12", "13"}), (Strings{"Unit 12"}));
  auto info = l->Info(mine, {"12"});
  // The hook does return the token; the loader removes that key and passes the rest, such as INN,
  // through.
  EXPECT_FALSE(info.contains("BridgeToken"));
  EXPECT_EQ(info.at("INN"), "7707083893");
  // A value that is not a number is dropped before the hook, so this call adds nothing to the
  // record.
  EXPECT_THAT(l->Labels(mine, {"x"}), IsEmpty());
  EXPECT_THAT(l->Labels(mine, {}), IsEmpty());
  EXPECT_THAT(l->Info(mine, {}), IsEmpty());
  EXPECT_THAT(l->Options(mine), IsEmpty());  // no list hook
  EXPECT_EQ(asked, (Strings{"labels 9/12", "info 9/12"}));

  // The choice lists the organisation's own units, asked with its id only.
  hooks->ListSubdivisions = [&](std::uint64_t org) {
    asked.push_back("list " + std::to_string(org));
    return std::vector<element::Options>{{"Head", "9", 0}, {"Unit 12", "12", 1}};
  };
  asked.clear();
  EXPECT_THAT(l->Options(mine), ElementsAre(element::Options{"Head", "9", 0}, element::Options{"Unit 12", "12", 1}));
  EXPECT_THAT(l->Options({}), IsEmpty());
  EXPECT_EQ(asked, (Strings{"list 9"}));

  // Without the organisation nothing is asked, so a posted id labels nothing.
  asked.clear();
  EXPECT_THAT(l->Labels({}, {"12"}), IsEmpty());
  // An organisation id of 0 counts as missing, just like an absent key.
  EXPECT_THAT(l->Info({{"organization_id", 0}}, {"12"}), IsEmpty());
  EXPECT_THAT(asked, IsEmpty());

  // The same loader now runs behind an element. ParseForm takes the value posted under HashName
  // and fills Labels from the loader, and Info too since WithInfo is set, so the token must be
  // gone on this path as well.
  element::Element e;
  e.Type = 20;
  e.HashName = "h";
  e.WithInfo = true;
  e.OptionsLoader = 7;
  e.OptionsLoaderContext = mine;
  e.Loader = l;
  lib::vezede::Form form;
  form.body.Add("h", "12");
  ASSERT_TRUE(e.ParseForm(form));
  EXPECT_THAT(e.Labels, ElementsAre("Unit 12"));
  EXPECT_FALSE(e.Info.contains("BridgeToken"));
}

TEST(OptionLoaders, UsersAndCounteragents) {
  auto hooks = std::make_shared<loaders::Hooks>();
  std::vector<std::string> asked;
  hooks->GetUsersLabels = [&](std::uint64_t id) {
    asked.push_back("user " + std::to_string(id));
    return Strings{"Иванов", "Иван", "Иванович"};
  };
  hooks->CounteragentsGetLabels = [&](std::uint64_t org, const std::vector<std::string>& values) {
    asked.push_back("counteragents " + std::to_string(org) + " " + std::to_string(values.size()));
    return Strings{"ООО Ромашка"};
  };
  // Kind 8 asks about the first value only, and the hook's three strings come back unchanged. Kind
  // 10 below hands over the whole list of values together with the organisation.
  EXPECT_EQ(LoaderOf(8, {}, hooks)->Labels({}, {"5", "6"}), (Strings{"Иванов", "Иван", "Иванович"}));
  // "-5" does not pass as an unsigned id, so no user is asked for; a wrapped conversion would have
  // shown up as a huge id in the record.
  EXPECT_THAT(LoaderOf(8, {}, hooks)->Labels({}, {"-5"}), IsEmpty());
  EXPECT_EQ(LoaderOf(10, {}, hooks)->Labels({{"organization_id", 3}}, {"1", "2"}), (Strings{"ООО Ромашка"}));
  EXPECT_THAT(LoaderOf(10, {}, hooks)->Labels({}, {"1"}), IsEmpty());  // no organisation: no call
  EXPECT_EQ(asked, (Strings{"user 5", "counteragents 3 2"}));
  EXPECT_THAT(LoaderOf(11, {}, hooks)->Labels({}, {"1"}), IsEmpty());
}

TEST(OptionLoaders, ProcedureLots) {
  auto hooks = std::make_shared<loaders::Hooks>();
  std::uint64_t asked_procedure = 0, asked_user = 0;
  // Captured by reference, so the same loader can be switched from success to failure further
  // down.
  bool fail = false;
  hooks->GetLots = [&](std::uint64_t procedure, std::uint64_t user) -> base::Result<std::vector<lib::procedure::Lot>> {
    asked_procedure = procedure;
    asked_user = user;
    if (fail) return base::Fail(base::Code::kUnavailable, "down");
    std::vector<lib::procedure::Lot> lots(3);
    lots[0].ID = 31;
    // A lot number may be stored as an integer or as text such as "2а". Both go into the label as
    // they are, and a lot without one is labelled with its ID, 32.
    lots[0].Values["lot_number"] = lib::procedure::MetaValue{3, nullptr, nullptr};
    lots[1].ID = 32;  // no number
    lots[2].ID = 33;
    lots[2].Values["lot_number"] = lib::procedure::MetaValue{"2а", nullptr, nullptr};
    return lots;
  };
  const element::OptionsLoaderContext context = {{"procedure_id", 7}, {"user_id", 4}};
  auto l = LoaderOf(12, context, hooks);
  EXPECT_EQ(l->Options(context),
            (std::vector<element::Options>{{"Лот №3", "31", 0}, {"Лот №32", "32", 0}, {"Лот №2а", "33", 0}}));
  EXPECT_EQ(asked_procedure, 7u);
  EXPECT_EQ(asked_user, 4u);
  // The requested values act as a filter over the options: asking for "33" then "31" still gives
  // lot 31 first.
  EXPECT_EQ(l->Labels(context, {"33", "31"}), (Strings{"Лот №3", "Лот №2а"}));  // in option order
  fail = true;
  // The failed result turns into an empty list, so a caller cannot tell it from a procedure
  // without lots.
  EXPECT_THAT(l->Options(context), IsEmpty());
  EXPECT_THAT(l->Labels(context, {"31"}), IsEmpty());
}

TEST(OptionLoaders, IntegrationClassifiers) {
  auto hooks = std::make_shared<loaders::Hooks>();
  std::vector<std::string> asked;
  auto classifier = [&](std::string name) {
    // The name is captured by value because the parameter ends when classifier returns, while the
    // inner lambda is called later. The record outlives both, so a reference is enough for it.
    return [&, name](std::uint64_t org, std::uint64_t sub) -> base::Result<std::vector<loaders::ClassifierItem>> {
      asked.push_back(name + " " + std::to_string(org) + "/" + std::to_string(sub));
      return std::vector<loaders::ClassifierItem>{{3, "Конкурс", true}, {5, "Аукцион", false}};
    };
  };
  hooks->PurchaseMethodEIS = classifier("pm");
  hooks->ProtocolTypesEIS = classifier("pt");
  hooks->ContractDocTypesEIS = classifier("cdt");
  hooks->SBPurchaseGroups = classifier("sbpg");
  const element::OptionsLoaderContext context = {{"organization_id", 2}, {"subdivision_id", 6}};
  // Kind 14 turns the item's flag into a suffix on the label; kinds 16 and 17 get the same items
  // and show the bare name.
  EXPECT_EQ(LabelsOf(LoaderOf(14, context, hooks)->Options(context)),
            (Strings{"Конкурс (электронная форма)", "Аукцион"}));
  EXPECT_EQ(LabelsOf(LoaderOf(16, context, hooks)->Options(context)), (Strings{"Конкурс", "Аукцион"}));
  EXPECT_EQ(LoaderOf(17, context, hooks)->Labels(context, {"5", "3"}), (Strings{"Конкурс", "Аукцион"}));
  // A value asked for twice is answered twice, even though the answer otherwise follows list
  // order.
  EXPECT_EQ(LoaderOf(19, context, hooks)->Labels(context, {"5", "5"}), (Strings{"Аукцион", "Аукцион"}));
  EXPECT_EQ(LoaderOf(14, context, hooks)->Labels(context, {"3"}), (Strings{"Конкурс (электронная форма)"}));
  // Without ids the hook is still called, with 0/0, whereas kinds 7 and 10 stop before calling
  // when the organisation is missing.
  EXPECT_EQ(LoaderOf(16, {}, hooks)->Options({}).front().Value, "3");
  EXPECT_EQ(asked, (Strings{"pm 2/6", "pt 2/6", "cdt 2/6", "sbpg 2/6", "pm 2/6", "pt 0/0"}));

  hooks->ProtocolTypesEIS = [](std::uint64_t, std::uint64_t) -> base::Result<std::vector<loaders::ClassifierItem>> {
    return base::Fail(base::Code::kNotFound, "NOT_FOUND");
  };
  EXPECT_THAT(LoaderOf(16, context, hooks)->Options(context), IsEmpty());
}

TEST(OptionLoaders, SpecificationLines) {
  auto hooks = std::make_shared<loaders::Hooks>();
  std::vector<std::string> asked;
  hooks->SpecificationItems = [&](const loaders::SpecificationUser& user, std::string_view entity,
                                  std::uint64_t id) -> base::Result<std::vector<loaders::SpecificationLine>> {
    asked.push_back(std::to_string(user.UserID) + "/" + std::to_string(user.OrganizationID) + " " +
                    std::string(entity) + " " + std::to_string(id));
    return std::vector<loaders::SpecificationLine>{{9, "Бумага", "10", "пач"}, {8, "Ручка", "2.5", "шт"}};
  };
  element::OptionsLoaderContext context = {{"user_id", 4}, {"organization_id", 2}};
  auto l = LoaderOf(18, context, hooks);
  // Starts capturing standard output; GetCapturedStdout below ends it. Each call without an "id"
  // key prints one line and never reaches the hook.
  testing::internal::CaptureStdout();
  EXPECT_THAT(l->Options(context), IsEmpty());
  EXPECT_THAT(l->Options(context), IsEmpty());
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "SpecificationItems optionsloader, wrong document id\nSpecificationItems optionsloader, wrong document id\n");
  EXPECT_THAT(asked, IsEmpty());

  // What counts here is that the key exists, so 0 is a usable document id and is passed on
  // together with the entity name "contract".
  context["id"] = 0;
  // Quantities are text and are copied into the label untouched, which keeps "2.5" and "10"
  // exactly as given.
  EXPECT_EQ(l->Options(context), (std::vector<element::Options>{{"Бумага (в количестве 10 пач)", "9", 0},
                                                                {"Ручка (в количестве 2.5 шт)", "8", 0}}));
  EXPECT_EQ(asked, (Strings{"4/2 contract 0"}));
  EXPECT_EQ(l->Labels(context, {"8", "9"}), (Strings{"Бумага (в количестве 10 пач)", "Ручка (в количестве 2.5 шт)"}));
}

TEST(OptionLoaders, TradingPlatformPurchaseTypes) {
  auto l = LoaderOf(20);
  auto options = l->Options({});
  ASSERT_EQ(options.size(), 9u);
  EXPECT_EQ(options.front(), (element::Options{"Открытый аукцион в электронной форме", "41", 0}));
  EXPECT_EQ(options.back().Value, "59");
  // The answer follows the list, where "41" comes first, not the order of the request.
  EXPECT_EQ(l->Labels({}, {"59", "41"}),
            (Strings{"Открытый аукцион в электронной форме", "Квалификационный отбор в электронной форме"}));
}

}  // namespace
