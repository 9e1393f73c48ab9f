/*
 * Lists an organisation's library fields and adds, edits and deletes them through the elements
 * service. The handlers share one constant Pages with the client, the id scrambler and the form
 * binder. Both dialogs follow one path: load what the form needs, bind the form to a record, set
 * the validators, map the inputs, then hand Serve the function that calls the service with the
 * filled record. The list and the delete action answer with pages or a redirect instead. Every
 * call passes the user's organisation, which bounds what it can reach.
 */
#include "controller/configurator/elements/elements.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/configurator/checks/checks.h"
#include "controller/configurator/handlers/handlers.h"
#include "diverere/tools/tools.h"
#include "lib/crypto/url/url.h"
#include "lib/jvezede/jvezede.h"
#include "lib/procedure/meta/element/element.h"
#include "lib/paginator/paginator.h"
#include "lib/vezede/validator/validator.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/record/record.h"
#include "platform/tmpl/value.h"
#include "lib/auth/user.h"
#include "services/elements/client.h"
#include "services/elements/request.h"
#include "services/elements/response.h"
#include "services/elements/types/field.h"
#include "services/elements/types/tags.h"

namespace controller::configurator::elements {

namespace {

namespace types = services::elements::types;

// The dialogs count characters and the service counts bytes. A UTF-8 character takes up to 4
// bytes, so 100 characters may need 400; the build fails if a text accepted here could exceed the
// service's bound.
static_assert(kMaxTextChars * 4 <= services::elements::request::kMaxText);
static_assert(kMaxTagsChars * 4 <= services::elements::request::kMaxTags);

// A tag that another part of the system reads, and what it makes of the field.
struct KnownTag {
  std::string_view tag;
  std::string_view label;
};

constexpr KnownTag kKnownTags[] = {
    {"use_in_demands", "В формах потребностей"},
    {"use_in_contract", "В формах договоров"},
    {"use_in_procedure", "В формах процедур и позиций плана"},
    {"use_in_registry_demand", "Колонка реестра потребностей"},
    {"use_in_registry_contract", "Колонка реестра договоров"},
    {"use_in_registry_procedure", "Колонка реестра процедур"},
    {"use_in_registry_gpz", "Колонка реестра позиций плана"},
    {"filter_left", "Фильтр реестра"},
    {"filter_top", "Быстрый поиск в реестре"},
    {"registry_sortable", "Сортировка реестра"},
};

struct Pages {
  std::shared_ptr<const services::elements::Client> client;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;

  // The field of the path; 0 (which the service refuses) when it does not unscramble.
  std::uint64_t FieldID(const diverere::Context& c) const {
    // Scrambled ids are what the addresses carry; the plain number goes only to the service.
    return ids.DecryptURLUint(c.Request.Param("FieldID")).value_or(0);
  }
};

// The add dialog's inputs. "field_type" holds a system kind below 1000 or a list
// classifier's id from 1000 on.
struct AddFieldStruct {
  std::uint64_t Reference = 0;
  std::string Label;
  std::string Description;
  std::string Placeholder;
  std::string DefaultValue;
  std::string Tags;

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddFieldStruct;
    // The form names here must equal the names of the mapped inputs, "field_type" in AddField and
    // the rest in TextInputs, or a posted value would not reach its member.
    return record::Describe(
        TOLM_FIELD(Reference).With("form", "field_type,strict"), TOLM_FIELD(Label).With("form", "field_label,strict"),
        TOLM_FIELD(Description).With("form", "field_description"),
        TOLM_FIELD(Placeholder).With("form", "field_placeholder"),
        TOLM_FIELD(DefaultValue).With("form", "field_default_value"), TOLM_FIELD(Tags).With("form", "field_tags"));
  }
};

// A listed field with the name of its kind.
struct Row : services::elements::response::Field {
  std::string KindLabel;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Row;
    // Joins the service's own members with the label, so the page reads both from one row.
    return record::Join(services::elements::response::Field::Fields(), record::Describe(TOLM_FIELD(KindLabel)));
  }
};

std::vector<Row> Rows(std::vector<services::elements::response::Field> fields) {
  std::vector<Row> rows;
  rows.reserve(fields.size());
  for (auto& f : fields) {
    Row row;
    // Moves the service's part into the base of the row. From here the kind must be read from row,
    // as f has been moved from.
    static_cast<services::elements::response::Field&>(row) = std::move(f);
    row.KindLabel = std::string(lib::procedure::meta::element::KindLabel(row.Type));
    rows.push_back(std::move(row));
  }
  return rows;
}

using handlers::Fail;

// The tags: at most kMaxTagsChars characters in at most kMaxTagCount words.
class TagsFit final : public lib::vezede::Validator {
 public:
  bool IsValid(const lib::vezede::Field& f) const override {
    const std::string text = f.Value.Text();
    // The length is checked first, so the text is split into words only when it is within bounds.
    // Both limits are inclusive.
    return lib::vezede::validator::RuneCount(text) <= kMaxTagsChars &&
           types::Tags(text).Words().size() <= services::elements::request::kMaxTagCount;
  }
  std::string Error() const override {
    return "Не более " + std::to_string(services::elements::request::kMaxTagCount) + " настроек и " +
           std::to_string(kMaxTagsChars) + " символов";
  }
};

// Both dialogs' checks: a label, and every text within its bound.
lib::vezede::Validators TextChecks() {
  // The keys are input names. The kind has no entry, since only the add dialog posts it and these
  // checks serve both dialogs.
  return {{"field_label", {lib::vezede::NotEmpty(std::string(kEmptyField)), checks::MaxChars(kMaxTextChars)}},
          {"field_description", {checks::MaxChars(kMaxTextChars)}},
          {"field_placeholder", {checks::MaxChars(kMaxTextChars)}},
          {"field_default_value", {checks::MaxChars(kMaxTextChars)}},
          {"field_tags", {std::make_shared<const TagsFit>()}}};
}

using handlers::Serve;

// The tags other parts of the system read, offered by name so that nobody has to know them:
// "vd.known" of the tags input, [{"v": tag, "n": what it does}].
nlohmann::json KnownTags() {
  // Built from the same table as KnownTagList, so a tag added there appears in the dialogs and on
  // the list page.
  auto known = nlohmann::json::array();
  for (const auto& t : kKnownTags) known.push_back({{"v", t.tag}, {"n", t.label}});
  return {{"known", std::move(known)}};
}

// The same for the list page: "Tag" and "Label" each.
tmpl::Value KnownTagList() {
  std::vector<std::map<std::string, std::string>> out;
  for (const auto& t : kKnownTags) out.push_back({{"Tag", std::string(t.tag)}, {"Label", std::string(t.label)}});
  return tmpl::Value::From(std::move(out));
}

// The inputs both dialogs share after the kind.
std::vector<lib::jvezede::Element> TextInputs(std::string tags_type) {
  // The default value travels as a hidden input, so it is posted with the form although the user
  // does not see it. The caller chooses the kind of the tags input: "tags" when adding, "text"
  // when editing.
  return {{.Label = "Название", .Type = "text", .Name = "field_label"},
          {.Label = "Описание", .Type = "textarea", .Name = "field_description"},
          {.Label = "Плейсхолдер", .Type = "text", .Name = "field_placeholder"},
          {.Label = "default_value", .Type = "hidden", .Name = "field_default_value"},
          {.Label = "Настройки применения поля",
           .Type = std::move(tags_type),
           .Name = "field_tags",
           .VarData = KnownTags()}};
}

// Serves both list addresses, with and without a page number in the path.
void Index(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t page = lib::paginator::CurrentPage(c);
  const std::string query = c.Request.Get("q");
  // Any non-empty value selects the deleted fields, so "d=0" does as well as "d=1".
  const bool deleted = !c.Request.Get("d").empty();
  auto answer = pages.client->GetFieldsPaginator(user.OrganizationID, deleted, query, page);
  if (!answer) return middleware::render::Error(c, answer.error());
  // The links keep the search and drop "d": further pages list the live fields.
  lib::paginator::Values keep;
  if (!query.empty()) keep["q"] = {query};
  // The page size must be the one the service cuts its pages by, or the links would not match the
  // rows.
  auto links =
      lib::paginator::NewPaginator(page, answer->Total, services::elements::Client::kRowsLimit, kBasePath, keep);
  middleware::render::HTML(c, "configurator/elements/index.html",
                           {{"fields", tmpl::Value(Rows(std::move(answer->List.Items)))},
                            {"query", tmpl::Value(query)},
                            {"IsDeleted", tmpl::Value(deleted)},
                            {"knownTags", KnownTagList()},
                            {"paginator", tmpl::Value(std::move(links))}});
}

// The offered kinds are loaded for a POST as well as for showing the dialog, because the posted
// reference is turned into a kind by the same list.
void AddField(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto offered = pages.client->GetOptionsGroup(user.OrganizationID);
  if (!offered) return Fail(c, kLoadFailed, offered.error());
  // The form is bound to this record and the function given to Serve reads it by reference, so it
  // must outlive both; that is why it is a local of the handler.
  AddFieldStruct record;
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID);
  form.SetValidators(TextChecks());
  lib::jvezede::Element kind{.Label = "Тип", .Type = "optgroup", .Name = "field_type"};
  lib::jvezede::OptionsGroup system_kinds{.Name = "Системные"};
  // The two groups post different things through one input: a system kind sends its type, a
  // classifier sends its reference. The value alone later tells them apart.
  for (const auto& o : offered->System) system_kinds.Options.push_back({.Name = o.Label, .Value = o.Type});
  lib::jvezede::OptionsGroup lists{.Name = "Справочники"};
  for (const auto& o : offered->Users) lists.Options.push_back({.Name = o.Label, .Value = o.Reference});
  kind.OptionsGroup = {std::move(system_kinds), std::move(lists)};
  std::vector<lib::jvezede::Element> inputs{std::move(kind)};
  // The kind comes first and the shared inputs follow in their order.
  for (auto& input : TextInputs("tags")) inputs.push_back(std::move(input));
  form.Map("Добавить элемент", "Добавить", std::move(inputs));
  Serve(c, form, [&]() -> base::Result<> {
    // Below 1000 the reference is a system kind, from 1000 on a list classifier's id; one
    // the organisation is not offered gives kind 0, which the service refuses.
    const auto type = offered->GetTypeByReference(record.Reference);
    types::Field field{
        .Type = type,
        .Label = record.Label,
        .Description = record.Description,
        .Placeholder = record.Placeholder,
        .DefaultValue = record.DefaultValue,
        .Tags = types::Tags(record.Tags),
        .Reference = services::elements::response::OptionsGroup::IsUserType(type) ? record.Reference : 0};
    // The function reports only success or the error, so the service's answer to an add is
    // dropped.
    auto added = pages.client->AddField(field, user.OrganizationID, user.UserID);
    if (!added) return std::unexpected(added.error());
    return {};
  });
}

// The field is loaded on a POST too: posted texts are written over the stored field, and the whole
// of it is sent back.
void EditField(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto field = pages.client->GetField(pages.FieldID(c), user.OrganizationID);
  if (!field) return Fail(c, kLoadFailed, field.error());
  // Bound to the loaded field itself, so the dialog opens with the stored values and UpdateField
  // receives the edited ones.
  auto form = lib::jvezede::New(*field, pages.binder, user.SessionID);
  form.SetValidators(TextChecks());
  form.Map("Редактировать элемент", "Сохранить", TextInputs("text"));
  // The kind, alias and reference are not posted: they keep what the service gave.
  Serve(c, form, [&]() { return pages.client->UpdateField(*field, user.OrganizationID, user.UserID); });
}

// One-click: the framework has refused a cross-site request before this runs.
void DeleteField(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  // The address carries only the scrambled id; the organisation and the acting user come from the
  // session's user. A failed delete shows the error page, and only a successful one goes back to
  // the list.
  if (auto done = pages.client->DeleteField(pages.FieldID(c), user.OrganizationID, user.UserID); !done)
    return middleware::render::Error(c, done.error());
  diverere::tools::Redirect(c, std::string(kBasePath), 302);
}

}  // namespace

// The list uses Page and the dialogs use JSON, all under the same right. Delete is registered as
// JSON but answers with a redirect or an error page.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using middleware::authentication::JSON;
  using middleware::authentication::Page;
  // One constant object serves all requests, so a handler must keep its per-request state in
  // locals.
  auto pages = std::make_shared<const Pages>(Pages{deps.clients.elements, deps.ids, deps.binder});
  auto bind = handlers::Bind(pages);
  const std::string right(kRight);
  const std::string base(kBasePath);
  return {
      Page(Methods::kGet, base, right, bind(Index)),
      Page(Methods::kGet, base + "page/:page/", right, bind(Index)),
      JSON(Methods::kForm, base + "add-field/", right, bind(AddField)),
      JSON(Methods::kForm, base + "edit-field/:FieldID/", right, bind(EditField)),
      JSON(Methods::kForm, base + "delete-field/:FieldID/", right, bind(DeleteField)).OneClick(),
  };
}

}  // namespace controller::configurator::elements
