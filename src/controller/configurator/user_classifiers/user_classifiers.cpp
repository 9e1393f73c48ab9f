/*
 * Serves the pages and dialogs for an organisation's own classifiers, their attributes and their
 * items. Ids travel scrambled in the paths and Pages turns them back, while the organisation and
 * user ids given to the services come from the signed-in user. A dialog loads what it needs,
 * builds a form and hands it with a save callback to handlers::ServeTo or, for items, to
 * ServeItem. Attributes reach new items in a separate step: ApplyFields stores them as form
 * elements, which AddItem later loads, whereas EditItem works from the form saved with the item.
 */
#include "controller/configurator/user_classifiers/user_classifiers.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/configurator/checks/checks.h"
#include "controller/configurator/handlers/handlers.h"
#include "diverere/tools/tools.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/jvezede/jvezede.h"
#include "lib/paginator/paginator.h"
#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/frontend.h"
#include "lib/procedure/meta/view/view.h"
#include "lib/vezede/form.h"
#include "lib/vezede/validator/validator.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/record.h"
#include "services/elements/client.h"
#include "services/users_classifiers/client.h"
#include "services/users_classifiers/request.h"

namespace controller::configurator::user_classifiers {

namespace {

namespace uc = services::users_classifiers;

// A UTF-8 character takes at most four bytes, so a name that passes the dialog's character limit
// also fits the service's byte limit. Raising either constant alone is caught at build time.
static_assert(kMaxNameChars * 4 <= uc::request::kMaxNameBytes);

// What the handlers share. Routes fills it by position, so the order of the fields here must match
// the order of the values there.
struct Pages {
  std::shared_ptr<const uc::Client> client;
  std::shared_ptr<const services::elements::Client> elements;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
  lib::procedure::meta::form::LoaderHooks hooks;

  // An id of the path; 0 (which the service refuses) when it does not unscramble.
  std::uint64_t Id(const diverere::Context& c, std::string_view name) const {
    return ids.DecryptURLUint(c.Request.Param(name)).value_or(0);
  }
  std::uint64_t ClassifierID(const diverere::Context& c) const { return Id(c, "ClassifierID"); }
  // The item grid of the classifier of the path, under the scrambled id as it came.
  static std::string ItemsPath(const diverere::Context& c) {
    // The path parameter is reused as it stands, which saves a round of unscrambling and
    // scrambling; it therefore works only on routes that carry ClassifierID.
    return std::string(kBasePath) + "list/view/" + std::string(c.Request.Param("ClassifierID")) + "/";
  }
};

// The description's bytes in UTF-8, not its letters, are bounded.
class DescriptionBytes final : public lib::vezede::Validator {
 public:
  bool IsValid(const lib::vezede::Field& f) const override {
    // Cyrillic letters take two bytes each in UTF-8, so such a text reaches the limit at half as
    // many letters as a Latin one.
    return f.Value.Text().size() <= services::users_classifiers::request::kMaxDescriptionBytes;
  }
  std::string Error() const override { return std::string(kDescriptionTooLong); }
};

// The new attribute dialog's inputs; numbers that do not read are refused, never cut.
struct NewAttribute {
  std::uint64_t FieldID = 0;
  // The range is that of 16 bits: 40000 is above 32767 and is refused, where a plain cast would
  // store -25536.
  std::int16_t Order = 0;
  bool DisplayLabel = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = NewAttribute;
    return record::Describe(TOLM_FIELD(FieldID).With("form", "field_id,strict"),
                            TOLM_FIELD(Order).With("form", "field_order,strict"),
                            TOLM_FIELD(DisplayLabel).With("form", "label_display"));
  }
};

// The inputs for changing an attribute. There is no field id among them, so an edit cannot point
// the attribute at another library field.
struct Attribute {
  std::int16_t Order = 0;
  bool DisplayLabel = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Attribute;
    return record::Describe(TOLM_FIELD(Order).With("form", "field_order,strict"),
                            TOLM_FIELD(DisplayLabel).With("form", "label_display"));
  }
};

// Shared by adding and editing, so both apply the same limits. The validators are keyed by input
// name, and those keys must stay equal to the names given to Map below.
void ClassifierDialog(lib::jvezede::JVezede& form, std::string title, std::string button) {
  form.SetValidators(
      {{"classifier_name", {lib::vezede::NotEmpty(std::string(kEmptyField)), checks::MaxChars(kMaxNameChars)}},
       {"classifier_description", {std::make_shared<const DescriptionBytes>()}}});
  form.Map(std::move(title), std::move(button),
           {{.Label = "Название", .Type = "text", .Name = "classifier_name"},
            {.Label = "Описание", .Type = "textarea", .Name = "classifier_description"}});
}

void Index(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::string query = c.Request.Get("q");
  // Any non-empty value of "d" turns the flag on, "0" included; leaving the parameter out or empty
  // turns it off.
  const bool deleted = !c.Request.Get("d").empty();
  auto classifiers = pages.client->GetClassifiers(user.OrganizationID, deleted, query);
  if (!classifiers) return middleware::render::Error(c, classifiers.error());
  middleware::render::HTML(c, "configurator/user_classifiers/index.html",
                           {{"classifiers", tmpl::Value(std::move(*classifiers))},
                            {"IsDeleted", tmpl::Value(deleted)},
                            {"query", tmpl::Value(query)}});
}

// One-click, as every deleting link here: the framework refuses it from another site.
void DeleteClassifier(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  // The organisation goes along with the id, so the service is told whose classifier is meant and
  // not just its number.
  if (auto done = pages.client->DeleteClassifier(pages.ClassifierID(c), user.OrganizationID, user.UserID); !done)
    return middleware::render::Error(c, done.error());
  diverere::tools::Redirect(c, std::string(kBasePath), 302);
}

void AddClassifier(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  // The form is built over this record and the save callback sends the same record. The
  // organisation and the changer are set here from the session user.
  uc::request::AddClassifierList record{.OrganizationID = user.OrganizationID, .ChangerID = user.UserID};
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID);
  ClassifierDialog(form, "Добавить классификатор", "Добавить");
  // The callback captures by reference the locals of this function, so it must run before the
  // function returns and must not be kept for later.
  handlers::ServeTo(c, form, [&]() -> base::Result<std::string> {
    auto id = pages.client->AddClassifierList(record);
    // The new id is scrambled because the view-fields handler unscrambles what it finds in its
    // path; a plain number there would not be read as this id.
    if (!id) return std::unexpected(id.error());
    // The new classifier's attributes come next.
    return std::string(kBasePath) + "view-fields/" + pages.ids.EncryptURLUint(*id) + "/";
  });
}

void EditClassifier(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  // Loaded on showing and on posting alike, so a classifier that cannot be read stops the request
  // before any form is built.
  auto stored = pages.client->GetClassifier(pages.ClassifierID(c), user.OrganizationID);
  if (!stored) return handlers::Fail(c, kLoadFailed, stored.error());
  // The stored name and description fill the dialog. The id is the one the service returned, not a
  // value of the posted form.
  uc::request::UpdateClassifier record{.OrganizationID = user.OrganizationID,
                                       .ID = stored->ID,
                                       .Name = stored->Name,
                                       .Description = stored->Description,
                                       .ChangerID = user.UserID};
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID);
  ClassifierDialog(form, "Данные справочника", "Сохранить");
  handlers::ServeTo(c, form, [&]() -> base::Result<std::string> {
    if (auto done = pages.client->UpdateClassifier(record); !done) return std::unexpected(done.error());
    // The empty string names no page to go on to, unlike adding a classifier, which leads to its
    // attributes.
    return std::string();
  });
}

void ViewFields(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t id = pages.ClassifierID(c);
  auto fields = pages.client->GetClassifierFields(id, user.OrganizationID);
  // Not found is taken as "no attributes" and gives an empty list; any other error ends the page.
  if (!fields && fields.error().code() != base::Code::kNotFound) return middleware::render::Error(c, fields.error());
  tmpl::Context data{{"classifierID", tmpl::Value(id)},
                     {"fields", tmpl::Value(fields ? std::move(*fields) : std::vector<uc::types::Field>())}};
  // The heading names the classifier when it can be read.
  if (auto classifier = pages.client->GetClassifier(id, user.OrganizationID))
    data.emplace("classifier", tmpl::Value(std::move(*classifier)));
  middleware::render::HTML(c, "configurator/user_classifiers/list/view-fields.html", std::move(data));
}

void AddAttribute(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  // This list serves twice: it fills the select below, and the save callback checks the posted
  // field id against it.
  auto offered = pages.elements->GetFieldsAsOptions(user.OrganizationID);
  if (!offered) return handlers::Fail(c, kLoadFailed, offered.error());
  NewAttribute record;
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID);
  lib::jvezede::Element field{.Label = "Поле формы", .Type = "select", .Name = "field_id"};
  for (const auto& o : *offered) field.Options.push_back({.Name = o.Label, .Value = o.ID});
  form.Map("Добавить атрибут", "Добавить",
           {std::move(field),
            {.Label = "Порядок", .Type = "text", .Name = "field_order"},
            {.Label = "Показывать значение в списках", .Type = "checkbox", .Name = "label_display"}});
  // Read outside the callbacks because both the duplicate check and the save need it.
  const std::uint64_t classifier = pages.ClassifierID(c);
  // A library field is an attribute of a classifier once.
  auto once = [&]() -> checks::Messages {
    auto present = pages.client->GetClassifierFieldsIDs(classifier, user.OrganizationID);
    // Compares the posted field with those the classifier already has: with 4 and 9 present,
    // posting 9 puts a message on the select. If the ids cannot be read there is no message, and
    // the answer is left to the add call.
    if (present && std::find(present->IDs.begin(), present->IDs.end(), record.FieldID) != present->IDs.end())
      return {{"field_id", std::string(kAttributeTwice)}};
    return {};
  };
  handlers::ServeTo(
      c, form,
      [&]() -> base::Result<std::string> {
        // Only a live field of the organisation's library.
        if (std::none_of(offered->begin(), offered->end(), [&](const auto& o) { return o.ID == record.FieldID; }))
          return base::Fail(base::Code::kNotFound, "NOT_FOUND");
        auto added = pages.client->AddClassifierField(classifier, user.OrganizationID, user.UserID, record.FieldID,
                                                      record.Order, record.DisplayLabel);
        if (!added) return std::unexpected(added.error());
        return std::string();
      },
      once);
}

void EditAttribute(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t classifier = pages.ClassifierID(c);
  // The lookup takes classifier, attribute and organisation together, so an attribute is asked for
  // as part of the classifier in the path.
  auto stored = pages.client->GetClassifierField(classifier, pages.Id(c, "FieldID"), user.OrganizationID);
  if (!stored) return handlers::Fail(c, kLoadFailed, stored.error());
  // Starts from the stored values, so the dialog opens with the present order and checkbox state.
  Attribute record{.Order = stored->Order, .DisplayLabel = stored->DisplayLabel};
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID);
  form.Map("Изменить атрибут \"" + stored->Label + "\"", "Сохранить",
           {{.Label = "Порядок", .Type = "text", .Name = "field_order"},
            {.Label = "Показывать значение в списках", .Type = "checkbox", .Name = "label_display"}});
  handlers::ServeTo(c, form, [&]() -> base::Result<std::string> {
    // Uses the id of the attribute loaded above, so what is saved is what the dialog's title
    // named.
    auto done = pages.client->EditClassifierField(classifier, user.OrganizationID, user.UserID, stored->ID,
                                                  record.Order, record.DisplayLabel);
    if (!done) return std::unexpected(done.error());
    return std::string();
  });
}

void DeleteAttribute(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto done = pages.client->DeleteClassifierField(pages.ClassifierID(c), pages.Id(c, "FieldID"), user.OrganizationID,
                                                  user.UserID);
  if (!done) return middleware::render::Error(c, done.error());
  // Goes back to the attribute list of the same classifier, with its id still scrambled as it
  // came.
  diverere::tools::Redirect(
      c, std::string(kBasePath) + "view-fields/" + std::string(c.Request.Param("ClassifierID")) + "/", 302);
}

// Stores the form of new items: the attributes' library fields as elements.
void ApplyFields(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t classifier = pages.ClassifierID(c);
  // Three steps, each needing the one before: the ids of the classifier's fields, the library's
  // elements for those ids, then storing these elements on the classifier. A failure in the first
  // two leaves the stored form untouched.
  auto attributes = pages.client->GetClassifierFieldsIDs(classifier, user.OrganizationID);
  if (!attributes) return middleware::render::Error(c, attributes.error());
  auto elements = pages.elements->MapFields(user.OrganizationID, attributes->IDs);
  if (!elements) return middleware::render::Error(c, elements.error());
  // The service orders the elements and marks the hidden attributes disabled itself.
  if (auto done = pages.client->ApplyFields(classifier, *elements, user.OrganizationID, user.UserID); !done)
    return middleware::render::Error(c, done.error());
  diverere::tools::Redirect(c, std::string(kBasePath), 302);
}

// Serves both grid routes, with and without a page number in the path.
void Items(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t id = pages.ClassifierID(c);
  const std::uint64_t page = lib::paginator::CurrentPage(c);
  const std::string query = c.Request.Get("q");
  // The search text goes back to the page, and further down into the paginator's links, so that
  // moving to another page keeps the filter.
  tmpl::Context data{{"classifierID", tmpl::Value(id)}, {"query", tmpl::Value(query)}};
  // The classifier only adds to the page; if it cannot be read, the page is still shown without
  // that entry.
  if (auto classifier = pages.client->GetClassifier(id, user.OrganizationID))
    data.emplace("classifier", tmpl::Value(std::move(*classifier)));
  // Another organisation's classifier shows an empty grid.
  if (auto answer = pages.client->ListItemsPaginator(id, user.OrganizationID, query, page)) {
    // Grid and paginator are added together, so on not found the template gets neither and has to
    // cope with both missing.
    data.emplace("grid", tmpl::Value(lib::procedure::meta::view::Grid(answer->Columns.Items, answer->Rows.Items)));
    data.emplace("paginator", tmpl::Value(lib::paginator::NewPaginator(page, answer->Total,
                                                                       services::users_classifiers::Client::kRowsLimit,
                                                                       Pages::ItemsPath(c), {{"q", {query}}})));
  } else if (answer.error().code() != base::Code::kNotFound) {
    return middleware::render::Error(c, answer.error());
  }
  middleware::render::HTML(c, "configurator/user_classifiers/list/view.html", std::move(data));
}

// Number kinds: digits with at most one decimal point or comma, a leading minus, spaces
// (also no-break ones) between groups. The element's own reader drops every other character,
// so "abc" would be stored as empty.
bool IsNumberInput(std::string_view posted) {
  // Holds the input without its spaces and with commas turned into points. "-1 234,5" becomes
  // "-1234.5": the minus is skipped, five digits and one point are seen, and it passes.
  std::string s;
  for (std::size_t i = 0; i < posted.size(); ++i) {
    if (posted[i] == ' ' || posted[i] == '\t') continue;
    if (posted.substr(i).starts_with("\xC2\xA0")) {
      // The no-break space is two bytes in UTF-8: this step passes the first and the loop's own
      // step the second. Without it the second byte would be kept and the number refused.
      ++i;
      continue;
    }
    // Since both marks become a point, one check limits them together: "1.234,5" turns into
    // "1.234.5" and is refused at the second point.
    s.push_back(posted[i] == ',' ? '.' : posted[i]);
  }
  // Blank input, or nothing but spaces, passes; whether a value is required is not decided here.
  if (s.empty()) return true;
  // A minus counts only in front; in "5-3" it reaches the last branch and is refused. Spaces are
  // gone by now, so "- 5" passes.
  std::size_t i = s.front() == '-' ? 1 : 0;
  std::size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // Refuses input with a sign or point but no digit, such as "-" or ".", which the loop alone lets
  // through.
  return digits > 0;
}

// The posted values of the item's elements: each within its bound, numbers readable. A
// failing element gets its message; false when one failed.
bool CheckItemValues(lib::procedure::meta::form::JForm& form, const lib::vezede::Form& posted) {
  bool passed = true;
  for (const auto& e : form.Elements) {
    // The element list may hold null pointers; they are skipped before anything is read from them.
    if (!e) continue;
    // One name can be posted several times, so each value is looked at until one fails.
    for (const std::string& value : posted.BodyAll(e->HashName)) {
      // Counts characters, not bytes, so the limit is the same for Cyrillic and Latin text.
      if (lib::vezede::validator::RuneCount(value) > kMaxItemValueChars) {
        e->Error = checks::TooLong(kMaxItemValueChars);
        passed = false;
        // Leaves only this element's values. The outer loop goes on, so one answer can carry
        // messages for several elements.
        break;
      }
      // Only elements of these two types are held to the number format; the others are checked for
      // length alone.
      if ((e->Type == 15 || e->Type == 37) && !IsNumberInput(value)) {
        e->Error = std::string(kNotNumber);
        passed = false;
        break;
      }
    }
  }
  return passed;
}

// The item form's answer on GET or when it does not validate; else the outcome of save.
void ServeItem(diverere::Context& c, lib::procedure::meta::form::JForm& form,
               const std::function<base::Result<>()>& save, const std::string& next) {
  // Anything but a POST gets the form as the caller prepared it: empty for a new item, filled for
  // a stored one.
  if (!c.Request.IsPost()) return middleware::render::JSON(c, form.Form());
  auto posted = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!posted) {
    auto reply = form.Form();
    // A request that cannot be parsed because of NUL characters is answered with the form and a
    // message at the inputs concerned. When no input gets marked, the parse error itself is
    // reported.
    if (checks::MarkInputs(reply, checks::NulInputs(c.Request.HTTP), checks::kNulMessage))
      return middleware::render::JSON(c, reply);
    return handlers::Fail(c, kParseFailed, posted.error());
  }
  // The posted values must be in the form before it is validated, and before save runs, since the
  // callbacks serialize this same form.
  form.ParseForm(*posted);
  // Kept in a variable so that both checks run whatever the other finds. Written as IsValid() &&
  // CheckItemValues(...), a form failing the first would never get the length and number messages.
  const bool valid = form.IsValid();
  if (CheckItemValues(form, *posted) && valid) {
    if (auto saved = save(); !saved) return handlers::Fail(c, kSaveFailed, saved.error());
    return middleware::render::JSON(c, lib::jvezede::Redirect(next));
  }
  middleware::render::JSON(c, form.Form());
}

void AddItem(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t classifier = pages.ClassifierID(c);
  // These are the elements stored by ApplyFields, so attributes changed since then do not show in
  // new items until it runs again.
  auto elements = pages.client->GetFormElements(classifier, user.OrganizationID);
  if (!elements) return handlers::Fail(c, kLoadFailed, elements.error());
  auto form = lib::procedure::meta::form::NewJSON("Добавить", user.SessionID, "Добавить", pages.ids, pages.hooks);
  // Stored elements that cannot be read stop the request here, before a form with missing inputs
  // could be shown or saved.
  if (auto adopted = form.UnserializeElements(*elements); !adopted)
    return handlers::Fail(c, kParseFailed, adopted.error());
  ServeItem(
      c, form,
      [&]() {
        // Runs inside ServeItem after the posted values are in the form, so both the serialized
        // form and the joined values hold the new input.
        return pages.client->AddListItem(classifier, user.OrganizationID, user.UserID, form.Serialize(),
                                         form.JoinValues());
      },
      Pages::ItemsPath(c));
}

void EditItem(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t classifier = pages.ClassifierID(c);
  // The item is asked for within its classifier and organisation; an id that does not unscramble
  // arrives as 0.
  auto item = pages.client->GetListItem(classifier, pages.Id(c, "ItemID"), user.OrganizationID);
  if (!item) {
    logger::Print("classifier item: " + item.error().Text());
    return handlers::Fail(c, kLoadFailed, item.error());
  }
  // The item keeps the attributes it was saved with, not the classifier's current ones.
  auto form = lib::procedure::meta::form::NewJSON("Редактировать", user.SessionID, "Сохранить", pages.ids, pages.hooks);
  form.Unserialize(item->ViewMeta);
  ServeItem(
      c, form,
      [&]() {
        // Sends the whole form back, not just the changed values, because an item is stored
        // together with its elements.
        return pages.client->UpdateListItem(classifier, item->ID, user.OrganizationID, user.UserID, form.Serialize(),
                                            form.JoinValues());
      },
      "");
}

void DeleteItem(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto done =
      pages.client->DeleteListItem(pages.ClassifierID(c), pages.Id(c, "ItemID"), user.OrganizationID, user.UserID);
  if (!done) return middleware::render::Error(c, done.error());
  // Returns to the grid without page number or search text, as the path is built from the
  // classifier alone.
  diverere::tools::Redirect(c, Pages::ItemsPath(c), 302);
}

}  // namespace

// The names after the colons must match what the handlers pass to Param, such as ClassifierID,
// FieldID and ItemID. A name that differs gives no usable id, and the handler goes on with 0.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using middleware::authentication::JSON;
  using middleware::authentication::Page;
  // Shared and const: the handlers bound below use this one bundle across requests and do not
  // change it.
  auto pages = std::make_shared<const Pages>(
      Pages{deps.clients.users_classifiers, deps.clients.elements, deps.ids, deps.binder, deps.loader_hooks});
  auto bind = handlers::Bind(pages);
  const std::string right(kRight);
  const std::string base(kBasePath);
  return {
      Page(Methods::kGet, base, right, bind(Index)),
      Page(Methods::kGet, base + "delete/:ClassifierID/", right, bind(DeleteClassifier)).OneClick(),
      Page(Methods::kGet, base + "list/view/:ClassifierID/", right, bind(Items)),
      Page(Methods::kGet, base + "list/view/:ClassifierID/page/:page/", right, bind(Items)),
      JSON(Methods::kForm, base + "add/list/", right, bind(AddClassifier)),
      JSON(Methods::kForm, base + "list/edit/:ClassifierID/", right, bind(EditClassifier)),
      JSON(Methods::kForm, base + "list/add-item/:ClassifierID/", right, bind(AddItem)),
      JSON(Methods::kForm, base + "list/edit-item/:ClassifierID/:ItemID/", right, bind(EditItem)),
      Page(Methods::kGet, base + "list/delete-item/:ClassifierID/:ItemID/", right, bind(DeleteItem)).OneClick(),
      JSON(Methods::kForm, base + "view-fields/:ClassifierID/", right, bind(ViewFields)),
      JSON(Methods::kForm, base + "add-field/:ClassifierID/", right, bind(AddAttribute)),
      JSON(Methods::kForm, base + "edit-field/:ClassifierID/:FieldID/", right, bind(EditAttribute)),
      JSON(Methods::kForm, base + "delete-field/:ClassifierID/:FieldID/", right, bind(DeleteAttribute)).OneClick(),
      JSON(Methods::kForm, base + "apply-fields/:ClassifierID/", right, bind(ApplyFields)).OneClick(),
  };
}

}  // namespace controller::configurator::user_classifiers
