// The passport data of a unit: codes, bank details, addresses and phones.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/configurator/checks/checks.h"
#include "controller/configurator/subdivisions/pages.h"
#include "lib/static/countries.h"
#include "lib/vezede/validator/validator.h"
#include "middleware/render/render.h"
#include "controller/vezede/mappers.h"
#include "services/passport/types.h"

namespace controller::configurator::subdivisions::detail::passport {

namespace {

namespace types = services::passport::types;
using lib::vezede::validator::LenIn;

// The posted phones with the ids as the page sent them (scrambled); the reader has no key,
// so the handler unscrambles them.
struct PhoneRows {
  std::vector<types::Phone> Items;
  std::vector<std::string> IDs;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PhoneRows;
    return record::Describe(TOLM_FIELD(Items), TOLM_FIELD(IDs));
  }
};

struct AddressesForm {
  std::vector<types::Address> Addresses;

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddressesForm;
    return record::Describe(TOLM_FIELD(Addresses).With("form", "addresses"));
  }
};

struct PhonesForm {
  PhoneRows Phones;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PhonesForm;
    return record::Describe(TOLM_FIELD(Phones).With("form", "phones"));
  }
};

// One phone as the phones dialog shows it; texts escaped, ids scrambled.
struct JSONPhones {
  std::string PhoneID;
  std::string SubdivisionID;
  std::string Title;
  std::string Description;
  std::string Code;
  std::string Number;
  std::string ExtensionNumber;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = JSONPhones;
    return record::Describe(
        TOLM_FIELD(PhoneID).Json("i"), TOLM_FIELD(SubdivisionID).Json("s"), TOLM_FIELD(Title).Json("t"),
        TOLM_FIELD(Description).Json("d").OmitEmpty(), TOLM_FIELD(Code).Json("c"), TOLM_FIELD(Number).Json("n"),
        TOLM_FIELD(ExtensionNumber).Json("e").OmitEmpty(), TOLM_FIELD(Error).Json("err").OmitEmpty());
  }
};

// The posted rows as the shared unit-phone reader reads them; the ids stay as posted.
base::Result<lib::vezede::Value> ReadPhones(std::string_view h, const lib::vezede::Form& form, bool) {
  const std::string p(h);
  PhoneRows out;
  for (auto& id : form.All(p + "[][id]")) {
    out.Items.push_back(controller::vezede::UnitPhoneRow<types::Phone>(form, p + "[" + id + "]"));
    out.IDs.push_back(std::move(id));
  }
  return lib::vezede::Value::Of(std::move(out));
}

// Holds when no entry of the list carries an error.
template <class List>
class NoEntryErrors final : public lib::vezede::Validator {
 public:
  explicit NoEntryErrors(std::string message) : message_(std::move(message)) {}
  bool IsValid(const lib::vezede::Field& f) const override {
    const List* list = f.Value.As<List>();
    if (list == nullptr) return true;
    const auto& items = [&]() -> const auto& {
      if constexpr (std::is_same_v<List, PhoneRows>)
        return list->Items;
      else
        return *list;
    }
    ();
    for (const auto& item : items)
      if (!item.Error.empty()) return false;
    return true;
  }
  std::string Error() const override { return message_; }

 private:
  std::string message_;
};

// Holds when no address carries an error. The message names the first failing address and
// what is wrong with it, so that the dialog says it where the eye starts. One per form: it
// remembers the message.
class AddressErrors final : public lib::vezede::Validator {
 public:
  bool IsValid(const lib::vezede::Field& f) const override {
    const auto* list = f.Value.As<std::vector<types::Address>>();
    if (list == nullptr) return true;
    for (const auto& a : *list) {
      if (a.Error.empty()) continue;
      message_ = AddressLabel(a.Type) + ": " + a.Error;
      return false;
    }
    return true;
  }
  std::string Error() const override { return message_; }

 private:
  static std::string AddressLabel(std::string_view kind) {
    if (kind == "juridical_address") return "Юридический адрес";
    if (kind == "physical_address") return "Фактический адрес";
    if (kind == "postal_address") return "Почтовый адрес";
    return "Адрес";
  }

  mutable std::string message_ = "Что-то не так с адресами";
};

lib::vezede::ValidatorPtr Max(std::size_t n) { return std::make_shared<const MaxBytes>("max " + std::to_string(n), n); }

// The codes and the bank's name have no rule of their own length.
constexpr std::size_t kMaxCodeChars = 255;
constexpr std::size_t kMaxBankNameChars = 255;

const Cycle kSaveStays{.redirect = "", .form_on_parse_failure = false};
const Cycle kSaveCloses{.redirect = "close", .form_on_parse_failure = false};
const Cycle kListCloses{.redirect = "close", .form_on_parse_failure = true};

// The codes and bank-details forms: the loaded record, its validators, the update.
template <class Record>
void RecordForm(diverere::Context& c, const lib::auth::User& user, const Pages& pages, base::Result<Record> loaded,
                std::string title, const lib::vezede::Validators& validators,
                std::vector<lib::jvezede::Element> elements,
                base::Result<> (services::passport::Client::*update)(const Record&) const) {
  if (!loaded) return Fail(c, kLoadFailed, loaded.error());
  Record& record = *loaded;
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID, "db");
  form.ExcludeNames({"organization_id", "subdivision_id", "changer_id"});
  form.SetValidators(validators);
  form.Map(std::move(title), "Сохранить", std::move(elements));
  Serve(c, form, kSaveStays, [&]() -> base::Result<> {
    record.ChangerID = user.UserID;
    return ((*pages.passport).*update)(record);
  });
}

lib::jvezede::Element Text(std::string label, std::string name, std::string kind = "text") {
  return lib::jvezede::Element{.Label = std::move(label), .Type = std::move(kind), .Name = std::move(name)};
}

nlohmann::json CountriesData() {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : lib::static_::Countries()) list.push_back({{"ID", c.ID}, {"Name", c.Name}});
  return {{"countries", std::move(list)}};
}

// The posted ids as phone ids; an id that does not unscramble is 0, a new phone.
void ResolveIDs(PhoneRows& rows, const lib::crypto::url::Scrambler& ids) {
  for (std::size_t i = 0; i < rows.Items.size() && i < rows.IDs.size(); ++i)
    rows.Items[i].PhoneID = ids.DecryptURLUint(rows.IDs[i]).value_or(0);
}

}  // namespace

void RegisterMappers(lib::vezede::Binder& binder) {
  binder.Register<std::vector<types::Address>>(&controller::vezede::Addresses<std::vector<types::Address>>);
  binder.Register<PhoneRows>(&ReadPhones);
}

void Codes(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  RecordForm<types::Codes>(
      c, user, pages, pages.passport->GetCodes(user.OrganizationID, pages.ID(c, "SubdivisionID")), "Коды",
      {
          {"code_inn", {std::make_shared<const lib::vezede::validator::CheckINN>("Это не ИНН")}},
          {"code_kpp", {LenIn("КПП: %d или %d", {0, 9})}},
          {"code_ogrn", {LenIn("ОГРН: %d, %d или %d", {0, 13, 15})}},
          {"code_iko", {checks::MaxChars(kMaxCodeChars)}},
      },
      {Text("ИНН", "code_inn"), Text("КПП", "code_kpp"), Text("ОГРН", "code_ogrn"), Text("ИКО", "code_iko")},
      &services::passport::Client::UpdateCodes);
}

void BankingInfo(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  RecordForm<types::BankingInfo>(
      c, user, pages, pages.passport->GetBankingInfo(user.OrganizationID, pages.ID(c, "SubdivisionID")),
      "Банковские реквизиты",
      {
          {"name_of_bank", {NotEmpty(), checks::MaxChars(kMaxBankNameChars)}},
          {"bik", {LenIn("Бик: %d или %d", {0, 9})}},
          {"ks", {LenIn("КС: %d или %d", {0, 20})}},
          {"rs", {LenIn("РС: %d или %d", {0, 20})}},
      },
      {Text("Название банка", "name_of_bank"), Text("БИК", "bik"), Text("КС", "ks"), Text("РС", "rs")},
      &services::passport::Client::UpdateBankingInfo);
}

void Addresses(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t unit = pages.ID(c, "SubdivisionID");
  auto loaded = pages.passport->GetAddresses(user.OrganizationID, unit);
  if (!loaded) return Fail(c, kLoadFailed, loaded.error());
  AddressesForm record{.Addresses = std::move(*loaded)};
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID);
  form.SetValidators({{"addresses", {std::make_shared<const AddressErrors>()}}});
  form.Large();
  form.SetData(CountriesData());
  form.Map("Адреса подразделения", "Сохранить", {Text("", "addresses", "addresses")});
  Serve(c, form, kListCloses, [&]() -> base::Result<> {
    return pages.passport->UpdateAddresses(user.OrganizationID, unit, user.UserID, record.Addresses);
  });
}

void Phones(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::uint64_t unit = pages.ID(c, "SubdivisionID");
  auto loaded = pages.passport->GetPhones(user.OrganizationID, unit);
  if (!loaded) return Fail(c, kLoadFailed, loaded.error());
  PhonesForm record{.Phones = {.Items = std::move(*loaded), .IDs = {}}};
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID);
  form.SetValidators({{"phones", {std::make_shared<const NoEntryErrors<PhoneRows>>("Что-то не так с телефонами")}}});
  form.Large();
  form.Map("Редактировать телефоны", "Сохранить", {Text("", "phones", "phones")});
  const std::string scrambled_unit = pages.ids.EncryptURLUint(unit);
  auto shape = [&](lib::jvezede::Form& reply) {
    const lib::vezede::Field* field = form.GetField("phones");
    const PhoneRows* bound = field != nullptr ? field->Value.As<PhoneRows>() : nullptr;
    if (bound == nullptr || reply.Elements.empty()) return;
    PhoneRows rows = *bound;
    if (!rows.IDs.empty()) ResolveIDs(rows, pages.ids);
    using lib::jvezede::EscapeHTML;
    std::vector<JSONPhones> out;
    out.reserve(rows.Items.size());
    for (const auto& p : rows.Items)
      out.push_back(JSONPhones{.PhoneID = pages.ids.EncryptURLUint(p.PhoneID),
                               .SubdivisionID = scrambled_unit,
                               .Title = EscapeHTML(p.Title),
                               .Description = EscapeHTML(p.Description),
                               .Code = EscapeHTML(p.Code),
                               .Number = EscapeHTML(p.Number),
                               .ExtensionNumber = EscapeHTML(p.ExtensionNumber),
                               .Error = EscapeHTML(p.Error)});
    reply.Elements[0].Value = lib::vezede::Value::Of(std::move(out));
  };
  Serve(
      c, form, kListCloses,
      [&]() -> base::Result<> {
        ResolveIDs(record.Phones, pages.ids);
        return pages.passport->UpdatePhones(user.OrganizationID, unit, user.UserID, record.Phones.Items);
      },
      shape);
}

void AddPhone(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  types::Phone phone;
  phone.OrganizationID = user.OrganizationID;
  phone.SubdivisionID = pages.ID(c, "SubdivisionID");
  phone.ChangerID = user.UserID;
  auto form = lib::jvezede::New(phone, pages.binder, user.SessionID, "db");
  form.ExcludeNames({"organization_id", "subdivision_id", "changer_id", "phone_id", "is_primary"});
  form.SetValidators({
      {"title", {Max(255)}},
      {"description", {Max(512)}},
      {"code", {Max(8)}},
      {"number", {Max(255)}},
      {"extension_number", {Max(25)}},
  });
  form.Map("Добавить Телефон", "Добавить",
           {Text("Название", "title"), Text("Описание", "description", "textarea"), Text("Код", "code"),
            Text("number", "number"), Text("extension_number", "extension_number")});
  Serve(c, form, kSaveCloses, [&]() -> base::Result<> { return pages.passport->AddPhone(phone); });
}

void DeletePhone(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto done = pages.passport->DeletePhone(user.OrganizationID, pages.ID(c, "SubdivisionID"), pages.ID(c, "PhoneID"),
                                          user.UserID);
  if (!done) return Fail(c, kSaveFailed, done.error());
  middleware::render::JSON(c, lib::jvezede::Redirect("close"));
}

}  // namespace controller::configurator::subdivisions::detail::passport
