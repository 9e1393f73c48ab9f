/*
 * Builds the party and place records of outgoing messages from form values that hold little more
 * than a reference. Unit formatters take the codes from Info when it is there and read the unit
 * from the directory otherwise, while counteragent formatters share one register read and then
 * shape its result. User classifier formatters look up entries of Info by alias and take the "v"
 * of each; the contact and organiser ones also read the user and walk the schema's fields.
 * Directory reads pass the organisation of the context, except the user read, whose result is
 * filtered by it afterwards. Many results are a Partial, so a failure can travel with the record
 * built so far.
 */
#include "components/integration/formatter/parties.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "lib/procedure/text.h"
#include "lib/static/regions.h"

namespace components::integration::formatter {

namespace {

// Gives the code kInvalid to whatever text it gets; a failure that needs another code calls
// base::Fail directly.
std::unexpected<base::Error> Fail(std::string_view text) { return base::Fail(base::Code::kInvalid, std::string(text)); }

template <class T>
Partial<T> Failed(T value, base::Error error) {
  return Partial<T>{std::move(value), std::move(error)};
}
// Wraps the text as a kInvalid error and hands it to the overload above; errors that come from
// other calls go straight to that one and keep their own code.
template <class T>
Partial<T> Failed(T value, std::string_view text) {
  return Failed(std::move(value), base::Error(base::Code::kInvalid, std::string(text)));
}

// Encodes as an empty JSON object, where a default Any encodes as null; the formatters below
// choose between the two on purpose of their result, so they aren't interchangeable.
Any EmptyRecord() { return Any::Of(Record{}); }

// ----- units

// The text of an entry of Info: "" when missing, the text itself, or a failure naming its type.
base::Result<std::string> InfoText(const Any& info, std::string_view key, std::string_view formatter) {
  const Any* e = info.Find(key);
  if (e == nullptr || e->Absent()) return std::string();
  // A code stored as a JSON number is refused, not converted: a numeric INN gives "InfoToCustomer:
  // INN must be string, have float64".
  if (!e->IsText()) return Fail(fmt::format("{}: {} must be string, have {}", formatter, key, TypeName(*e)));
  return e->AsText();
}

// The common shape of both sources, Info and the directory, so the record builders needn't know
// where the codes came from.
struct Codes {
  std::string Name, INN, KPP, OGRN, IKO;
};

// Needs all present codes to be texts and stops at the first that isn't, dropping those already
// read. A missing code isn't a failure here and stays empty.
base::Result<Codes> CodesOfInfo(const Any& info, std::string_view formatter) {
  if (!info.IsRecord()) return Fail(fmt::format("{}: Info must be a record, have {}", formatter, TypeName(info)));
  Codes c;
  // Each key is paired with the member it fills. The order decides which failure is reported when
  // several entries have a wrong type: Name comes first, IKO last.
  for (auto [key, out] : {std::pair{"Name", &c.Name}, std::pair{"INN", &c.INN}, std::pair{"KPP", &c.KPP},
                          std::pair{"OGRN", &c.OGRN}, std::pair{"IKO", &c.IKO}}) {
    auto text = InfoText(info, key, formatter);
    if (!text) return std::unexpected(std::move(text.error()));
    *out = std::move(*text);
  }
  return c;
}

// This read has no failure to report: a unit that can't be read yields empty texts, and the record
// is then built with empty codes and no error.
Codes CodesOfUnit(const Context& ctx, std::uint64_t id) {
  UnitCodes u = ctx.directory->GetSubdivisionInfo(ctx.organization_id, id);
  return Codes{std::move(u.Name), std::move(u.INN), std::move(u.KPP), std::move(u.OGRN), std::move(u.IKO)};
}

// Name is left out of this record, yet CodesOfInfo has still checked it, so a Name of the wrong
// type fails the customer too.
Any CustomerRecord(const Codes& c) {
  return Any::Of(Record{
      {"Inn", Any::Text(c.INN)}, {"Kpp", Any::Text(c.KPP)}, {"Ogrn", Any::Text(c.OGRN)}, {"Iko", Any::Text(c.IKO)}});
}

// The same codes under other keys: OGRN goes out as "StateRegNum", and Name is included.
Any SBCustomerRecord(const Codes& c) {
  return Any::Of(Record{{"Name", Any::Text(c.Name)},
                        {"Inn", Any::Text(c.INN)},
                        {"Kpp", Any::Text(c.KPP)},
                        {"StateRegNum", Any::Text(c.OGRN)},
                        {"Iko", Any::Text(c.IKO)}});
}

// ----- counteragents

// The counteragent a form value names: nullopt with no failure for an absent value; the
// failure's value is the empty record (a bad id) or nothing (a failed read).
struct Read {
  std::optional<Counteragent> counteragent;
  Partial<Any> stop;
};

Read ReadCounteragent(const FormValue& v, const Context& ctx) {
  // No counteragent picked counts as success with an empty record; only a bad id or a failed read
  // carries an error.
  if (v.Value.Absent()) return Read{std::nullopt, Partial<Any>{EmptyRecord(), std::nullopt}};
  // The id is converted before the directory is asked, so a value that is no valid id never causes
  // a register read.
  auto id = fmtValueUint.Format(v);
  if (!id) return Read{std::nullopt, Failed(EmptyRecord(), std::move(id.error()))};
  auto c = ctx.directory->GetCounteragent(ctx.organization_id, *id);
  if (!c) return Read{std::nullopt, Failed(Any(), std::move(c.error()))};
  return Read{std::move(*c), {}};
}

// 2 for a physical person, 1 for everyone else; residence plays no part.
std::uint64_t SupplierType(const Counteragent& c) { return c.Physical ? 2 : 1; }

// The first n characters of UTF-8 text.
std::string_view FirstRunes(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < n && at < s.size(); ++k) at += lib::procedure::RuneWidth(s, at);
  return s.substr(0, at);
}

// ----- user classifiers

// The entry of Info under alias: nullptr when Info has none; a failure when it is no record.
struct Entry {
  const Any* entry = nullptr;
  bool bad = false;  // present but not a record
  // Its "v"; nullptr when it has none.
  const Any* v() const {
    if (entry == nullptr) return nullptr;
    const Any* value = entry->Find("v");
    return value == nullptr || value->Absent() ? nullptr : value;
  }
};

// An alias stored as null is treated as missing, not as bad. When info itself is no record the
// result is the same empty entry, because Find then finds nothing.
Entry EntryOf(const Any& info, std::string_view alias) {
  const Any* e = info.Find(alias);
  if (e == nullptr || e->Absent()) return {};
  return Entry{e, !e->IsRecord()};
}

constexpr std::string_view kNoUserId = "Контактное лицо закупки: не удалось получить ID пользователя";
constexpr std::string_view kNoUser = "Контактное лицо закупки: не удалось получить пользователя";
constexpr std::string_view kBadUser = "Контактное лицо закупки: что-то не так с пользователем";
constexpr std::string_view kNoPhone = "Контактное лицо закупки: не удалось получить контактный телефон";
constexpr std::string_view kNoEmail = "Контактное лицо закупки: не удалось получить контактный e-mail";
constexpr std::string_view kNoOrganization = "Контактное лицо закупки: не удалось получить данные об организации";

// The one user of the contact-person entry, of the document's organisation.
base::Result<Person> ContactPerson(const Any& info, const Context& ctx, std::string_view no_data) {
  Entry person = EntryOf(info, kContactPersonAlias);
  if (person.bad) return Fail(no_data);
  // Stays empty when the entry or its "v" is missing; that case is then caught by the count check
  // below, not by a check of its own.
  std::vector<Person> users;
  if (const Any* v = person.v()) {
    auto id = ParseUint(DefaultText(*v));
    if (!id) return Fail(kNoUserId);
    auto found = ctx.directory->GetUsersById({*id});
    if (!found) return Fail(kNoUser);
    // The directory returns users of any organisation, so without this filter a contact from a
    // foreign organisation would get into the document.
    for (auto& u : *found)
      if (u.OrganizationID == ctx.organization_id) users.push_back(std::move(u));
  }
  // Covers a missing entry, an id no user has and a user of another organisation, all under one
  // text.
  if (users.size() != 1) return Fail(kBadUser);
  return std::move(users.front());
}

// Sets "Email" or "Phone" from their entries; false with the failure set when it cannot.
bool SetContactWay(Record& out, std::string_view field, const Any& info, std::string_view no_data,
                   std::optional<base::Error>& error) {
  const bool email = field == "Email";
  Entry e = EntryOf(info, email ? kContactEmailAlias : kContactPhoneAlias);
  if (e.bad) {
    error = base::Error(base::Code::kInvalid, std::string(no_data));
    return false;
  }
  // An e-mail entry that is missing altogether is allowed and the field is simply left out. A
  // missing phone entry falls through and fails, and so does an e-mail entry that is there without
  // a "v".
  if (e.entry == nullptr && email) return true;
  const Any* v = e.v();
  if (v == nullptr) {
    error = base::Error(base::Code::kInvalid, std::string(email ? kNoEmail : kNoPhone));
    return false;
  }
  // The stored value is copied with its own kind and isn't turned into text.
  out.insert_or_assign(std::string(field), *v);
  return true;
}

}  // namespace

Partial<Any> InfoToCustomer::Format(const FormValue& v, const Context& ctx) const {
  if (v.Value.Absent()) return {EmptyRecord(), std::nullopt};
  // Info wins over Value: when it is present the directory isn't read at all, and Value only had
  // to be there.
  if (!v.Info.Absent()) {
    const Any* iko = v.Info.Find("IKO");
    // Tested before the other codes, since CodesOfInfo would accept a missing IKO as empty. Only a
    // missing or null IKO stops here, an empty text passes; an Info that is no record is left to
    // CodesOfInfo, which names its type.
    if (v.Info.IsRecord() && (iko == nullptr || iko->Absent()))
      return Failed(EmptyRecord(), "InfoToCustomer: UNKNOWN IKO (Возможно надо пересохранить позицию)");
    auto codes = CodesOfInfo(v.Info, "InfoToCustomer");
    if (!codes) return Failed(EmptyRecord(), std::move(codes.error()));
    return {CustomerRecord(*codes), std::nullopt};
  }
  // Only an integer built in code as kUint is accepted. The id 5 read from stored JSON is a
  // kNumber and fails with "have float64".
  if (v.Value.kind() != Any::Kind::kUint)
    return Failed(EmptyRecord(), fmt::format("InfoToCustomer: Value must be uint, have {}", TypeName(v.Value)));
  return {CustomerRecord(CodesOfUnit(ctx, v.Value.AsUint())), std::nullopt};
}

// Follows the same choice between Info and unit as the customer formatter, but without the IKO
// check, so a missing IKO goes out as an empty text. The list tells the cases apart: empty for no
// value, one empty record beside a failure.
Partial<Any> InfoToSBCustomer::Format(const FormValue& v, const Context& ctx) const {
  if (v.Value.Absent()) return {Any::Of(List{}), std::nullopt};
  if (!v.Info.Absent()) {
    auto codes = CodesOfInfo(v.Info, "InfoToSBCustomer");
    if (!codes) return Failed(Any::Of(List{EmptyRecord()}), std::move(codes.error()));
    return {Any::Of(List{SBCustomerRecord(*codes)}), std::nullopt};
  }
  if (v.Value.kind() != Any::Kind::kUint)
    return Failed(Any::Of(List{EmptyRecord()}),
                  fmt::format("InfoToSBCustomer: Value must be uint, have {}", TypeName(v.Value)));
  return {Any::Of(List{SBCustomerRecord(CodesOfUnit(ctx, v.Value.AsUint()))}), std::nullopt};
}

Partial<Any> CounteragentToSupplier::Format(const FormValue& v, const Context& ctx) const {
  Read read = ReadCounteragent(v, ctx);
  if (!read.counteragent) return std::move(read.stop);
  const Counteragent& c = *read.counteragent;
  // A non-resident is no failure: the result is absent, with no error. CounteragentToNonResident
  // makes the opposite test, so of the two just one gives a record for a counteragent that was
  // read.
  if (!c.Resident) return {Any(), std::nullopt};
  return {Any::Of(Record{{"Name", Any::Text(c.Name)},
                         {"Inn", Any::Text(c.INN)},
                         {"Kpp", Any::Text(c.KPP)},
                         {"Ogrn", Any::Text(c.OGRN)},
                         {"Address", Any::Text(c.JuridicalAddress)},
                         {"Type", Any::Uint(SupplierType(c))}}),
          std::nullopt};
}

Partial<Any> CounteragentToNonResident::Format(const FormValue& v, const Context& ctx) const {
  Read read = ReadCounteragent(v, ctx);
  if (!read.counteragent) return std::move(read.stop);
  const Counteragent& c = *read.counteragent;
  if (c.Resident) return {Any(), std::nullopt};
  // The empty texts aren't read from the register; they keep these keys in the record with an
  // empty value.
  return {Any::Of(Record{{"Name", Any::Text(c.Name)},
                         {"Info", Any::Text("")},
                         {"Code", Any::Text("")},
                         {"AdditionalCode", Any::Text("")},
                         {"Country", Any::Text("")},
                         {"Address", Any::Text(c.JuridicalAddress)},
                         {"Type", Any::Uint(SupplierType(c))}}),
          std::nullopt};
}

Partial<Any> CounteragentToSupplierInfo::Format(const FormValue& v, const Context& ctx) const {
  Read read = ReadCounteragent(v, ctx);
  if (!read.counteragent) return std::move(read.stop);
  const Counteragent& c = *read.counteragent;
  // Stays in the record when the counteragent has no non-empty number; otherwise the first
  // non-empty one in the register's order replaces it.
  std::string phone = "123456";
  for (const auto& number : c.Phones) {
    if (!number.empty()) {
      phone = number;
      break;
    }
  }
  // Must come before the record is built, because RegionCode is cut from the INN: "7701234567"
  // gives "77". When the legal form is missing as well, this failure is the one reported.
  if (lib::procedure::RuneCount(c.INN) <= 2) return Failed(EmptyRecord(), "Не верный ИНН контрагента");
  // Gaps in the register are filled here: an empty OKPO becomes eight zeros and an empty e-mail
  // the context's placeholder address. House, Area and City are fixed texts for every
  // counteragent.
  Any out = Any::Of(Record{{"Name", Any::Text(c.Name)},
                           {"Inn", Any::Text(c.INN)},
                           {"Kpp", Any::Text(c.KPP)},
                           {"Ogrn", Any::Text(c.OGRN)},
                           {"Okpo", Any::Text(c.OKPO.empty() ? "00000000" : c.OKPO)},
                           {"Okopf", Any::Text(std::to_string(c.LegalFormID))},
                           {"Resident", Any::Flag(c.Resident)},
                           {"PostCode", Any::Text(c.PostCode)},
                           {"RegionCode", Any::Text(std::string(FirstRunes(c.INN, 2)))},
                           {"Email", Any::Text(c.Email.empty() ? ctx.placeholder_email : c.Email)},
                           {"Phone", Any::Text(std::move(phone))},
                           {"Country", Any::Text(c.Resident ? "643" : "000")},
                           {"House", Any::Text("0")},
                           {"Area", Any::Text("-")},
                           {"City", Any::Text("-")},
                           {"Type", Any::Uint(SupplierType(c))}});
  // Checked last so that the complete record, with "Okopf" as "0", still goes back beside the
  // failure.
  if (c.LegalFormID == 0)
    return Failed(std::move(out), "Не заполнен код по ОКОПФ (организационно-правовая форма) контрагента");
  return {std::move(out), std::nullopt};
}

base::Result<std::string> CounteragentToOnecUid::Format(const FormValue& v, const Context& ctx) const {
  // Unlike in the record formatters above, an absent counteragent is a failure here.
  if (v.Value.Absent()) return Fail("Нет контрагента");
  auto id = fmtValueUint.Format(v);
  if (!id) return std::unexpected(std::move(id.error()));
  auto uid = ctx.directory->GetCounteragent1CUID(ctx.organization_id, *id);
  // Only "not found" gets a wording of its own, and it keeps its code so callers can still tell it
  // apart; other errors pass through unchanged.
  if (!uid && uid.error().code() == base::Code::kNotFound)
    return base::Fail(base::Code::kNotFound, "Похоже, что выбранный контрагент не существует в 1С");
  return uid;
}

// The checks run from the value over Info to the user, each failing with an empty record. Only
// then are the schema's fields filled, so from there on a failure comes with the fields set so
// far.
Partial<Any> UserClassifierContact::Format(const FormValue& v, const Schema& s, const Context& ctx) const {
  constexpr std::string_view kNoData = "Невозможно получить расширенные данные о контактном лице";
  if (v.Value.Absent()) return Failed(EmptyRecord(), "Не установлено контактное лицо закупки");
  if (!v.Info.IsRecord()) return Failed(EmptyRecord(), kNoData);
  auto user = ContactPerson(v.Info, ctx, kNoData);
  if (!user) return Failed(EmptyRecord(), std::move(user.error()));
  Record out;
  std::optional<base::Error> error;
  const auto* fields = SchemaFields(s, "Contact");
  // A schema without this record gives an empty record as success, though the user must already
  // have been found by then.
  if (fields == nullptr) return {Any::Of(std::move(out)), std::nullopt};
  // The schema decides which fields appear, and names not handled below are skipped. A break
  // leaves the loop with error set, so which fields are already in the record depends on the order
  // of the schema's fields.
  for (const auto& [name, item] : *fields) {
    if (name == "LastName") {
      out.insert_or_assign(name, Any::Text(user->UserLastname));
    } else if (name == "FirstName") {
      out.insert_or_assign(name, Any::Text(user->UserFirstname));
    } else if (name == "MiddleName") {
      out.insert_or_assign(name, Any::Text(user->UserMiddlename));
    } else if (name == "Email" || name == "Phone") {
      if (!SetContactWay(out, name, v.Info, kNoData, error)) break;
    } else if (name == "Organization") {
      Entry e = EntryOf(v.Info, kOrganizationAlias);
      std::optional<FormValue> organization;
      // The organisation is stored as a nested form value; a missing entry or one that is no
      // record leaves this empty and ends in the failure below.
      if (e.entry != nullptr) organization = FormValue::FromRecord(*e.entry);
      if (!organization) {
        error = base::Error(base::Code::kInvalid, std::string(kNoOrganization));
        break;
      }
      // The nested value goes through the customer formatter with its rules, the IKO check
      // included. Its error becomes this formatter's error and its value is then dropped.
      auto customer = fmtInfoToCustomer.Format(*organization, ctx);
      if (customer.error) {
        error = std::move(customer.error);
        break;
      }
      out.insert_or_assign(name, std::move(customer.value));
    }
  }
  return {Any::Of(std::move(out)), std::move(error)};
}

// Runs the same checks and the same user lookup as the contact formatter, with its own texts, and
// fills the fields of "Organizer".
Partial<Any> UserClassifierSBOrganizer::Format(const FormValue& v, const Schema& s, const Context& ctx) const {
  constexpr std::string_view kNoData = "Невозможно получить расширенные данные о контактном (ответсвенном) лице";
  if (v.Value.Absent()) return Failed(EmptyRecord(), "Не установлено контактное (ответсвенное) лицо закупки");
  if (!v.Info.IsRecord()) return Failed(EmptyRecord(), kNoData);
  auto user = ContactPerson(v.Info, ctx, kNoData);
  if (!user) return Failed(EmptyRecord(), std::move(user.error()));
  Record out;
  std::optional<base::Error> error;
  const auto* fields = SchemaFields(s, "Organizer");
  if (fields == nullptr) return {Any::Of(std::move(out)), std::nullopt};
  for (const auto& [name, item] : *fields) {
    if (name == "Email" || name == "Phone") {
      if (!SetContactWay(out, name, v.Info, kNoData, error)) break;
    } else if (name == "ContactPerson") {
      // Joined as "first middle last, job title, subdivision". Separators are written even around
      // empty parts, so a missing middle name leaves two spaces.
      out.insert_or_assign(name, Any::Text(fmt::format("{} {} {}, {}, {}", user->UserFirstname, user->UserMiddlename,
                                                       user->UserLastname, user->UserJobTitle, user->SubdivisionName)));
    }
  }
  return {Any::Of(std::move(out)), std::move(error)};
}

base::Result<Any> UserClassifierElPlaceInfo::Format(const FormValue& v) const {
  constexpr std::string_view kNoData = "Невозможно получить расширенные данные справочника ЭТП";
  // An empty field is a success with an absent result here, where the contact and region
  // formatters fail.
  if (v.Value.AbsentOrEmptyText()) return Any();
  if (!v.Info.IsRecord()) return Fail(kNoData);
  Entry id_entry = EntryOf(v.Info, kPlaceIdAlias);
  Entry name = EntryOf(v.Info, kPlaceNameAlias);
  Entry url = EntryOf(v.Info, kPlaceUrlAlias);
  if (id_entry.bad || name.bad || url.bad) return Fail(kNoData);
  const Any* raw = id_entry.v();
  // A missing id becomes an empty text so that the parse can run; the check of raw below fails
  // that case whatever the parse says.
  const std::string id_text = raw == nullptr ? std::string() : DefaultText(*raw);
  auto id = ParseInt(id_text);
  if (raw == nullptr || !id)
    return Fail("Не получилось разобрать ID электроной площадки. Проверьте состав справочника ЭТП");
  // The id goes out as an integer, while name and address keep their stored kind. When one of
  // these is missing its key remains, with an absent value that encodes as null.
  return Any::Of(Record{{"ElectronicPlaceId", Any::Int(*id)},
                        {"Name", name.v() == nullptr ? Any() : *name.v()},
                        {"Url", url.v() == nullptr ? Any() : *url.v()}});
}

namespace {

// Shared by both region formatters: the first text is for an empty field, the second for a filled
// field whose Info lacks the region.
constexpr std::string_view kNoRegion = "Похоже, что поле Регион поставки не заполнено";
constexpr std::string_view kNoRegionData = "Невозможно получить данные поля Регион поставки";

}  // namespace

base::Result<std::int64_t> UserClassifierSBRegionCode::Format(const FormValue& v) const {
  // Value only shows that the field is filled; the region itself is taken from Info. Info isn't
  // tested for being a record, since EntryOf finds nothing in other kinds and the next check
  // fails.
  if (v.Value.AbsentOrEmptyText()) return Fail(kNoRegion);
  Entry region = EntryOf(v.Info, kRegionAlias);
  if (region.bad || region.v() == nullptr) return Fail(kNoRegionData);
  const std::string okato = DefaultText(*region.v());
  if (okato.empty()) return Fail(kNoRegionData);
  // The stored text is looked up in the region table, and a failed lookup is returned with the
  // table's own error.
  auto code = lib::static_::GetByOkato(okato);
  if (!code) return std::unexpected(std::move(code.error()));
  return ParseInt(*code, 32);
}

base::Result<Any> UserClassifierOkato::Format(const FormValue& v) const {
  if (v.Value.AbsentOrEmptyText()) return Fail(kNoRegion);
  Entry region = EntryOf(v.Info, kRegionAlias);
  if (region.bad || region.v() == nullptr) return Fail(kNoRegionData);
  // Returned as stored, in its own kind, with no lookup in the region table.
  return *region.v();
}

}  // namespace components::integration::formatter
