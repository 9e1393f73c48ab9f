/*
 * Answers the nomenclature requests by reading or changing the store and replying with a page, a
 * JSON dialog or a redirect. Routes builds one shared Pages and wraps each handler, so a handler
 * runs only when the store exists. The handlers pass the signed-in user's OrganizationID to the
 * store along with ids taken from the path or body. The group dialog and the item page serve both
 * adding and editing: the first request shows the form, and a post parses it, validates it and
 * only then saves. Failures come back in the form the caller expects, through JsonFail for JSON
 * and render::Error for pages.
 */
#include "controller/configurator/classifiers/nomenclature/nomenclature.h"

#include <charconv>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "controller/classifiers/classifiers.h"
#include "diverere/tools/tools.h"
#include "lib/form/context.h"
#include "lib/form/form.h"
#include "lib/form/tree/tree.h"
#include "lib/jvezede/jvezede.h"
#include "lib/vezede/form.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"

namespace controller::configurator::classifiers::nomenclature {

namespace {

using components::nomenclature::Nomenclature;
using controller::classifiers::ReadId;
namespace el = lib::form::elements;

constexpr std::string_view kEmpty = "Поле не должно быть пустым";
constexpr std::string_view kSaveFailed = "Ошибка сохранения данных";
constexpr std::string_view kParseFailed = "Ошибка обработки данных";

// Shared by the route handlers and const once built. The store is null when there is no database;
// the handlers use it unchecked and rely on the wrappers in Routes to stop such requests first.
struct Pages {
  std::shared_ptr<const Nomenclature> store;
  lib::vezede::Binder binder;
  std::shared_ptr<const lib::form::Hooks> hooks;
};

// The group dialog's one field.
struct Group {
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Group;
    // The "db" name is what GroupDialog binds by and what its validator map uses as the key, so
    // the three must change together.
    return record::Describe(TOLM_FIELD(Name).Db("name"));
  }
};

// Fails a field whose text is already the reference of another item. It holds the organisation and
// the item being edited; ItemPage gives item 0 when adding, as there is no stored item yet.
class Reference final : public lib::form::validator::Validator {
 public:
  Reference(std::shared_ptr<const Nomenclature> store, std::uint64_t organization, std::uint64_t item)
      : store_(std::move(store)), organization_(organization), item_(item) {}
  lib::form::validator::Box GetBox() const override { return {}; }
  std::string Error() const override { return std::string(kTaken); }
  bool IsValid(const el::Value& value, const lib::form::validator::Values&) const override {
    const auto* text = std::get_if<std::string>(&value);
    // A value of another kind than text is not judged here and passes.
    if (text == nullptr) return true;
    // The view points into the posted value, so trimming copies nothing. Outer blanks and tabs do
    // not make a reference different: " A-1 " is looked up as "A-1", while blanks inside the text
    // stay.
    std::string_view trimmed = *text;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
    // A blank reference is no duplicate. Whether it may be blank is decided by the separate empty
    // check that ItemPage adds when editing.
    if (trimmed.empty()) return true;
    return !store_->ReferenceExists(organization_, item_, trimmed);
  }

 private:
  std::shared_ptr<const Nomenclature> store_;
  std::uint64_t organization_;
  std::uint64_t item_;
};

// The user sees the message; the error's own text goes into Debug only after render::Public has
// processed it for this request.
void JsonFail(diverere::Context& c, std::string_view message, const base::Error& e) {
  middleware::render::JSON(
      c, lib::jvezede::ErrorReply{.Error = std::string(message), .Debug = middleware::render::Public(c, e).Text()});
}

void Index(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  // One address gives two answers: with a non-empty q it is the tree's search and replies in JSON,
  // errors included; otherwise it draws the whole page.
  if (const std::string q = c.Request.Get("q"); !q.empty()) {
    auto rows = pages.store->Search(user.OrganizationID, 0, q);
    if (!rows) return JsonFail(c, controller::classifiers::kLoadFailed, rows.error());
    return middleware::render::JSON(c, lib::form::tree::Search("Номенклатура", "Выбрать", q, *rows));
  }
  auto sections = pages.store->GetSections(user.OrganizationID);
  if (!sections) return middleware::render::Error(c, sections.error());
  middleware::render::HTML(c, "configurator/classifiers/nomenclature/index.html",
                           {{"sections", tmpl::Value::From(*sections)}});
}

void Children(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  // When ToHostPage returns true the request has been dealt with, and nothing more may be written
  // to the reply.
  if (diverere::tools::ToHostPage(c, kBasePath)) return;
  auto rows = pages.store->GetItemsList(user.OrganizationID, ReadId(c.Request.Param("ItemID")));
  if (!rows) return JsonFail(c, controller::classifiers::kLoadFailed, rows.error());
  middleware::render::JSON(c, *rows);
}

void GroupDialog(diverere::Context& c, const lib::auth::User& user, const Pages& pages, bool add) {
  if (diverere::tools::ToHostPage(c, kBasePath)) return;
  Group group;
  // Adding has no item in the path, so the id stays 0 and is not used: AddCategory takes only the
  // name.
  const std::uint64_t id = add ? 0 : ReadId(c.Request.Param("ItemID"));
  if (!add) {
    auto item = pages.store->GetItem(user.OrganizationID, id);
    if (!item) return JsonFail(c, kParseFailed, item.error());
    group.Name = item->Name;
  }
  // The form is bound to group after the stored name has been loaded, so an edit dialog opens with
  // that name. ParseForm later writes the posted name into the same object, which is why the save
  // reads group.Name.
  auto form = lib::jvezede::New(group, pages.binder, user.SessionID, "db");
  form.SetValidators({{"name", {lib::vezede::NotEmpty(std::string(kEmpty))}}});
  form.Map(add ? "Добавить номенклатурную группу" : "Сохранить номенклатурную группу", add ? "Добавить" : "Сохранить",
           {{.Label = "Название", .Type = "text", .Name = "name"}});
  if (!c.Request.IsPost()) return middleware::render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) return JsonFail(c, kParseFailed, parsed.error());
  // A failed check is not an error reply: the same form goes back with its messages, and nothing
  // is saved.
  if (!form.IsValid()) return middleware::render::JSON(c, form.Form());
  auto saved = add ? pages.store->AddCategory(user.OrganizationID, group.Name)
                   : pages.store->UpdateCategory(user.OrganizationID, id, group.Name);
  if (!saved) return JsonFail(c, kSaveFailed, saved.error());
  middleware::render::JSON(c, lib::jvezede::Redirect(""));
}

// A field the form does not have, or one that holds no text, gives an empty string, so the caller
// cannot tell these from a blank field.
std::string TextValue(const lib::form::Form& form, std::string_view name) {
  auto v = form.GetValue(name);
  if (!v) return {};
  const auto* text = std::get_if<std::string>(&*v);
  return text ? *text : std::string();
}

// T is the element type expected under the name, such as el::OKPD2. A missing field or a value of
// another type gives an empty list, which ItemPage then saves as no codes chosen.
template <class T>
std::vector<std::uint16_t> ClassifierIds(const lib::form::Form& form, std::string_view name) {
  std::vector<std::uint16_t> out;
  auto v = form.GetValue(name);
  if (!v) return out;
  if (const auto* chosen = std::get_if<T>(&*v)) {
    for (const auto& item : chosen->Items) out.push_back(item.ID);
  }
  return out;
}

void ItemPage(diverere::Context& c, const lib::auth::User& user, const Pages& pages, bool add) {
  // The parent matters only when adding. Update receives no parent, so saving an edited item here
  // does not ask the store to move it to another group.
  const std::uint64_t parent = add ? ReadId(c.Request.Param("ParentID")) : 0;
  const std::uint64_t id = add ? 0 : ReadId(c.Request.Param("ItemID"));
  components::nomenclature::Item item;
  if (!add) {
    auto loaded = pages.store->GetItem(user.OrganizationID, id);
    if (!loaded) return middleware::render::Error(c, loaded.error());
    item = std::move(*loaded);
  }
  lib::form::Form form("", std::string(kItemSalt), user.OrganizationID, pages.hooks);
  const auto empty = lib::form::validator::Empty(std::string(kEmpty));
  // Built with id 0 for a new item and the real id for an edited one, so that saving an item with
  // its own unchanged reference is not refused as taken.
  const auto reference = std::make_shared<const Reference>(pages.store, user.OrganizationID, id);
  form.Text(item.Name, {.Name = "name", .Label = "Наименование", .Order = 1}, {empty});
  // A new item may be saved without a reference, but an edited one must have it. The uniqueness
  // check applies in both cases.
  form.Text(item.Reference, {.Name = "reference", .Label = "Артикул", .Order = 2},
            add ? lib::form::validator::List{reference} : lib::form::validator::List{empty, reference});
  form.OKEI(item.OKEI, 0, 3);
  form.OKPD2(item.OKPD2.Items(), 0, 4);
  form.OKVED2(item.OKVED2.Items(), 0, 5);
  if (c.Request.IsPost()) {
    if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) return middleware::render::Error(c, parsed.error());
    if (form.IsValid()) {
      // The values come from the form, not from item, which still holds what was loaded before the
      // post.
      components::nomenclature::Values values{.name = TextValue(form, "name"),
                                              .reference = TextValue(form, "reference")};
      // Without a unit element in the form, values.unit keeps its default.
      if (auto unit = form.GetValue("OKEI")) {
        if (const auto* okei = std::get_if<el::OKEI>(&*unit)) values.unit = okei->Value;
      }
      values.okved2 = ClassifierIds<el::OKVED2>(form, "OKVED");
      values.okpd2 = ClassifierIds<el::OKPD2>(form, "OKDP2");
      auto saved = add ? pages.store->Add(user.OrganizationID, parent, values)
                       : pages.store->Update(user.OrganizationID, id, values);
      if (!saved) return middleware::render::Error(c, saved.error());
      // Redirecting after the save keeps a browser reload from posting the item again.
      return diverere::tools::Redirect(c, "/configurator/classifiers/nomenclature", 302);
    }
  }
  // Reached by the first request and by a post that failed validation; in the second case the
  // form's context carries the posted values and messages.
  middleware::render::HTML(c, "configurator/classifiers/nomenclature/add-item.html",
                           {{"context", tmpl::Value::From(form.Context())}});
}

void DeleteItem(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto posted = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!posted) return JsonFail(c, controller::classifiers::kLoadFailed, posted.error());
  std::int64_t id = 0;
  const std::string text = posted->BodyFirst("id");
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text must be a number of zero or more. "12x", "-5", an empty text and a number too
  // big for 64 signed bits all become 0, so the cast below never sees a negative value. Delete is
  // still called with that 0, and its result decides the reply.
  if (ec != std::errc() || end != text.data() + text.size() || id < 0) id = 0;
  auto done = pages.store->Delete(user.OrganizationID, static_cast<std::uint64_t>(id));
  if (!done) return JsonFail(c, kSaveFailed, done.error());
  middleware::render::JSON(c, lib::jvezede::Redirect(""));
}

}  // namespace

// Makes the file-local Reference available to other code without exposing the class; ItemPage
// builds the same validator directly.
std::shared_ptr<const lib::form::validator::Validator> ReferenceValidator(std::shared_ptr<const Nomenclature> store,
                                                                          std::uint64_t organization,
                                                                          std::uint64_t item) {
  return std::make_shared<const Reference>(std::move(store), organization, item);
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using middleware::authentication::JSON;
  using middleware::authentication::Page;
  // The pool is dereferenced only when present. The handlers' closures share ownership of this
  // object, so it lives as long as the routes do.
  auto pages = std::make_shared<const Pages>(
      Pages{.store = deps.pool ? std::make_shared<const Nomenclature>(*deps.pool, deps.settings.classifier_search_limit)
                               : nullptr,
            .binder = deps.binder,
            .hooks = deps.form_hooks});
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  // Without a database every page answers that the store is unavailable.
  auto bind = [pages](Fn fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) {
      if (!pages->store) return middleware::render::Error(c, base::Error(base::Code::kUnavailable, "no database"));
      fn(c, u, *pages);
    };
  };
  // Like bind, for the handlers that serve both adding and editing. The route fixes the flag, so
  // the handler does not have to work it out from the path.
  auto with = [pages](void (*fn)(diverere::Context&, const lib::auth::User&, const Pages&, bool), bool add) {
    return [pages, fn, add](diverere::Context& c, const lib::auth::User& u) {
      if (!pages->store) return middleware::render::Error(c, base::Error(base::Code::kUnavailable, "no database"));
      fn(c, u, *pages, add);
    };
  };
  // The same right guards reading and changing alike. The base path already ends with a slash, so
  // the patterns below add none in front.
  const std::string base(kBasePath), right(kRight);
  return {
      Page(Methods::kGet, base, right, bind(Index)),
      JSON(Methods::kGet, base + "item/:ItemID/", right, bind(Children)),
      Page(Methods::kForm, base + "add-category/", right, with(GroupDialog, true)),
      Page(Methods::kForm, base + "edit-category/:ItemID/", right, with(GroupDialog, false)),
      Page(Methods::kForm, base + "add-item/:ParentID/", right, with(ItemPage, true)),
      Page(Methods::kForm, base + "edit-item/:ItemID/", right, with(ItemPage, false)),
      Page(Methods::kPost, base + "item/delete/", right, bind(DeleteItem)),
  };
}

}  // namespace controller::configurator::classifiers::nomenclature
