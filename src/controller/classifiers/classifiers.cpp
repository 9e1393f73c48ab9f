/*
 * Answers the classifier and nomenclature pickers with JSON: a search result, the selected
 * entries, the top sections, the children of an entry or the details of one item. Handlers first
 * let a navigated request go to the host page, then test for a database, and only then read their
 * input. Routes builds the stores once and shares them with the handlers through shared pointers.
 * Without a pool the routes still exist and answer with an error. Nomenclature queries carry the
 * user's organization; the two public classifiers ignore the user.
 */
#include "controller/classifiers/classifiers.h"

#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "components/nomenclature/nomenclature.h"
#include "components/okpd2/okpd2.h"
#include "components/okved2/okved2.h"
#include "diverere/tools/tools.h"
#include "lib/form/tree/tree.h"
#include "lib/jvezede/jvezede.h"
#include "lib/vezede/form.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"

namespace controller::classifiers {

namespace {

namespace tree = lib::form::tree;
using diverere::Methods;

// The pickers open from the typed form fields; the demonstration page has all three.
constexpr std::string_view kHostPage = "/testform/";

// A true result ends the handler, so each one calls this before it looks at the store or the
// input.
bool Navigated(diverere::Context& c) { return diverere::tools::ToHostPage(c, kHostPage); }

// One instance serves both routes of a classifier. Routes fills it, and the handlers see it only
// as const.
struct Picker {
  std::optional<components::okpd2::Classifier> classifier;  // none without a database
  std::string title;
  // Passed to Search alone: 0 for okpd2 and 1 for okved2.
  std::uint64_t category = 0;
};

// The reader gets one fixed message; the text of the error goes to Debug only after passing
// through Public.
void Fail(diverere::Context& c, const base::Error& e) {
  middleware::render::JSON(
      c, lib::jvezede::ErrorReply{.Error = std::string(kLoadFailed), .Debug = middleware::render::Public(c, e).Text()});
}

void Answer(diverere::Context& c, const base::Result<tree::Form>& form) {
  if (!form) return Fail(c, form.error());
  middleware::render::JSON(c, *form);
}

// Passes a failed read on without calling make. Make runs before Build returns, so the callers'
// lambdas may capture locals by reference and the rows may be a temporary.
template <class Rows, class Make>
base::Result<tree::Form> Build(const Rows& rows, Make make) {
  if (!rows) return std::unexpected(rows.error());
  return make(*rows);
}

const base::Error& NoDatabase() {
  static const base::Error kNoDatabase(base::Code::kUnavailable, "no database");
  return kNoDatabase;
}

// A query text wins over everything, even on a POST, whose body is then not parsed. Otherwise a
// POST with readable ids shows those entries, and one without shows the sections.
void ClassifierTree(diverere::Context& c, const Picker& p) {
  if (Navigated(c)) return;
  if (!p.classifier) return Fail(c, NoDatabase());
  const std::string q = c.Request.Get("q");
  if (!q.empty()) {
    return Answer(c, Build(p.classifier->Search(p.category, q),
                           [&](const auto& rows) { return tree::Search(p.title, "Выбрать", q, rows); }));
  }
  if (c.Request.HTTP.method != "POST") return;  // a GET without a query gets an empty answer
  auto form = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!form) return Fail(c, form.error());
  std::vector<std::uint64_t> ids;
  for (const auto& v : form->All("v[]")) {
    // Unreadable ids are skipped one by one: "12", "x" and "70000" leave just 12, as 70000 does
    // not fit 16 bits.
    if (auto id = ReadId16(v)) ids.push_back(*id);
  }
  // Also reached when values were sent but none of them could be read.
  if (ids.empty()) {
    return Answer(
        c, Build(p.classifier->GetSections(), [&](const auto& rows) { return tree::Base(p.title, "Выбрать", rows); }));
  }
  Answer(c, Build(p.classifier->GetSelected(ids),
                  [&](const auto& rows) { return tree::Selected(p.title, "Выбрать", rows, ids); }));
}

void ClassifierChildren(diverere::Context& c, const Picker& p) {
  if (Navigated(c)) return;
  if (!p.classifier) return Fail(c, NoDatabase());
  // An unreadable id asks for the items of 0 instead of failing.
  auto rows = p.classifier->GetItemsList(ReadId16(c.Request.Param("ItemID")).value_or(0));
  if (!rows) return Fail(c, rows.error());
  middleware::render::JSON(c, *rows);
}

// Takes the same steps as ClassifierTree, but within the user's organization and with one selected
// value "v" in place of a list. The store is null when there is no database.
void NomenclatureTree(diverere::Context& c, const lib::auth::User& user,
                      const components::nomenclature::Nomenclature* store) {
  if (Navigated(c)) return;
  if (store == nullptr) return Fail(c, NoDatabase());
  const auto& n = *store;
  const std::string q = c.Request.Get("q");
  const std::string title = "Номенклатура";
  if (!q.empty()) {
    return Answer(c, Build(n.Search(user.OrganizationID, 0, q),
                           [&](const auto& rows) { return tree::Search(title, "Выбрать", q, rows); }));
  }
  if (c.Request.HTTP.method != "POST") return;
  auto form = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!form) return Fail(c, form.error());
  // Only an absent or empty value falls through to the sections; text that cannot be read is
  // looked up as id 0.
  if (const std::string v = form->First("v"); !v.empty()) {
    const std::uint64_t id = ReadId(v);
    return Answer(c, Build(n.GetSelected(user.OrganizationID, id),
                           [&](const auto& rows) { return tree::Selected(title, "Выбрать", rows, {id}); }));
  }
  Answer(c, Build(n.GetSections(user.OrganizationID),
                  [&](const auto& rows) { return tree::Base(title, "Выбрать", rows); }));
}

}  // namespace

// The whole text must be digits within 0 to 65535. from_chars skips no spaces and takes no sign
// for unsigned types, so " 5", "+5" and "-1" fail, and "12a" fails because reading stops before
// the end.
std::optional<std::uint16_t> ReadId16(std::string_view text) {
  std::uint16_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Reads by the same rules in 64 bits, but reports failure as 0, so a caller cannot tell "0" from
// unreadable text.
std::uint64_t ReadId(std::string_view text) {
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return out;
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using middleware::authentication::JSON;
  using middleware::authentication::Page;
  const std::size_t limit = deps.settings.classifier_search_limit;
  // Filled in below through these non-const pointers, before on() hands them to the handlers as
  // const.
  auto okpd2 = std::make_shared<Picker>(Picker{std::nullopt, "ОКПД2", 0});
  auto okved2 = std::make_shared<Picker>(Picker{std::nullopt, "ОКВЭД", 1});
  std::shared_ptr<const components::nomenclature::Nomenclature> nomenclature;
  // One search limit applies to all three stores.
  if (deps.pool) {
    okpd2->classifier = components::okpd2::New(*deps.pool, limit);
    okved2->classifier = components::okved2::New(*deps.pool, limit);
    nomenclature = std::make_shared<const components::nomenclature::Nomenclature>(*deps.pool, limit);
  }
  // Adapts a picker function to the signed-in handler form and drops the user. The shared pointer
  // is captured by value, which keeps the picker alive after Routes returns.
  auto on = [](std::shared_ptr<const Picker> p, void (*fn)(diverere::Context&, const Picker&)) {
    return [p, fn](diverere::Context& c, const lib::auth::User&) { fn(c, *p); };
  };
  std::vector<diverere::Route> routes = {
      JSON(Methods::kForm, "/classifiers/okpd2/", "", on(okpd2, ClassifierTree)),
      JSON(Methods::kGet, "/classifiers/okpd2/item/:ItemID/", "", on(okpd2, ClassifierChildren)),
      Page(Methods::kForm, "/classifiers/okved2/", "", on(okved2, ClassifierTree)),
      Page(Methods::kGet, "/classifiers/okved2/item/:ItemID/", "", on(okved2, ClassifierChildren)),
      JSON(Methods::kForm, "/classifiers/nomenclature/", "",
           [nomenclature](diverere::Context& c, const lib::auth::User& u) {
             NomenclatureTree(c, u, nomenclature.get());
           }),
      JSON(Methods::kGet, "/classifiers/nomenclature/item/:ItemID/", "",
           [nomenclature](diverere::Context& c, const lib::auth::User& u) {
             if (Navigated(c)) return;
             if (!nomenclature) return Fail(c, NoDatabase());
             // The organization goes with the id, and an unreadable id becomes 0.
             auto rows = nomenclature->GetItemsList(u.OrganizationID, ReadId(c.Request.Param("ItemID")));
             if (!rows) return Fail(c, rows.error());
             middleware::render::JSON(c, *rows);
           }),
      JSON(Methods::kGet, "/classifiers/nomenclature/item_details/:ItemID/", "",
           [nomenclature](diverere::Context& c, const lib::auth::User& u) {
             if (Navigated(c)) return;
             if (!nomenclature) return Fail(c, NoDatabase());
             auto item = nomenclature->GetItem(u.OrganizationID, ReadId(c.Request.Param("ItemID")));
             if (!item) return Fail(c, item.error());
             middleware::render::JSON(c, *item);
           }),
  };
  return routes;
}

}  // namespace controller::classifiers
