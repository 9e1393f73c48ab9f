/*
 * Answers the passport calls by turning params records into parameterised PostgreSQL statements
 * and mapping the rows or the outcome back to results. Methods() ties the calls to the Server's
 * methods, and InitServer serves them on a listener. Statements about one live user share the
 * condition built by LiveUser(), which fixes $1 to $3 as organisation, subdivision and user, so
 * their own values start at $4. Updates report through Changed, while calls of database functions
 * and the insert report through Done. The longer validity checks and the JSON form of the lists
 * are defined here too; the Server's methods do not call IsValid themselves.
 */
#include "services/passport/server.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <string_view>

#include "helper/text.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "lib/vezede/inn/inn.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"
#include "platform/tmpl/text.h"
#include "services/serve.h"

namespace services::passport {

namespace types {

// The comparison is exact, so an empty text or another letter case is refused.
bool IsAddressType(std::string_view type) {
  return type == kJuridicalAddress || type == kPhysicalAddress || type == kPostalAddress;
}

// The length is counted in runes, not bytes: 64 Cyrillic letters take 128 bytes in UTF-8 and still
// fit a limit of 64. A line break is a control character, which is what keeps the text to one
// line.
bool IsLine(std::string_view text, std::size_t max) {
  return !helper::HasControl(text) && tmpl::text::RuneCount(text) <= max;
}

// UserID is not asked for, because AddUser shares this record and a new user has no id yet. Empty
// texts pass, as IsLine sets no lower bound.
bool User::IsValid() const {
  return OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0 && IsLine(Login, kMaxNameChars) &&
         IsLine(Email, kMaxEmailChars) && IsLine(UserFirstname, kMaxNameChars) && IsLine(UserLastname, kMaxNameChars) &&
         IsLine(UserMiddlename, kMaxNameChars) && IsLine(UserJobTitle, kMaxJobTitleChars) &&
         IsLine(UserPhone, kMaxPhoneChars);
}

// Only the INN is checked for form; KPP, OGRN and IKO are accepted as they come.
bool Codes::IsValid() const {
  return OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0 && lib::vezede::inn::Check(INN);
}

// Reads the object by User's own keys, for example "q" for the user id and "w" for the
// organisation.
base::Result<> SUser::Scan(std::optional<std::string_view> source) {
  if (!source) return base::Fail("Incompatible type for users");
  // Decoding goes into a fresh record, so a failure half way leaves *this untouched, and a field
  // missing from the JSON gets its default rather than the value held before.
  SUser read;
  // The cast makes the decoder treat the target as a plain User, whose Fields describe the stored
  // object.
  if (auto decoded = record::Unmarshal(*source, static_cast<User&>(read)); !decoded) return decoded;
  *this = std::move(read);
  return {};
}

namespace {

// Gives Addresses and Phones one rule for the empty list: null instead of []. A list with items is
// written as a plain array, with no object around it.
template <class T>
void EncodeList(json::Writer& w, const std::vector<T>& items) {
  if (items.empty()) {
    w.Null();
    return;
  }
  record::Encode(w, items);
}

}  // namespace

// The wrapper's own Fields describe nothing, so the items have to be written and read through
// these overloads.
void JsonEncode(json::Writer& w, const Addresses& v) { EncodeList(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, Addresses& v) { return record::Decode(j, v.Items, "Addresses"); }
void JsonEncode(json::Writer& w, const Phones& v) { EncodeList(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, Phones& v) { return record::Decode(j, v.Items, "Phones"); }

}  // namespace types

namespace request {

// One bad entry refuses the whole list. An empty list passes, and so do exactly 64 entries; 65 do
// not.
bool UpdateUserTrustedIP::IsValid() const {
  if (UserID == 0 || OrganizationID == 0 || SubdivisionID == 0 || ChangerID == 0) return false;
  if (TrustedIP.size() > kMaxTrustedIP) return false;
  for (const auto& ip : TrustedIP) {
    // Receives the parsed address, which is then discarded; only the success of the parse counts.
    // 16 bytes is the size of an IPv6 address, and the 4 bytes of an IPv4 address fit as well.
    std::array<unsigned char, 16> buffer{};
    // 45 characters is the longest text form of an IPv6 address, the one ending in a dotted IPv4
    // part.
    if (ip.size() > 45) return false;
    const std::string text(ip);
    if (inet_pton(AF_INET, text.c_str(), buffer.data()) != 1 && inet_pton(AF_INET6, text.c_str(), buffer.data()) != 1)
      return false;
  }
  return true;
}

}  // namespace request

namespace response {

// Follows the same null rule as EncodeList, which is local to the types namespace.
void JsonEncode(json::Writer& w, const TrustedIP& v) {
  if (v.Items.empty()) {
    w.Null();
    return;
  }
  record::Encode(w, v.Items);
}

base::Result<> JsonDecode(const nlohmann::json& j, TrustedIP& v) { return record::Decode(j, v.Items, "TrustedIP"); }

}  // namespace response

// Checks the shape only, not the calendar: "31.12.2015" gives "2015-12-31", and "99.99.2015" gives
// "2015-99-99", which is left for the database to refuse. "1.2.2015" has 8 characters and comes
// back as it is, as does an empty text.
std::string IssueDateForDatabase(std::string_view text) {
  // Does no bounds check of its own; it relies on the length test that runs before it.
  auto digits = [&](std::size_t from, std::size_t n) {
    // The cast matters for bytes above 127: isdigit is undefined for the negative values a signed
    // char would give.
    for (std::size_t i = from; i < from + n; ++i)
      if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
    return true;
  };
  // The length has to be tested first, since || stops there and the indexing after it needs all 10
  // characters. The dots sit at 2 and 5, the day at 0, the month at 3 and the year at 6.
  if (text.size() != 10 || text[2] != '.' || text[5] != '.' || !digits(0, 2) || !digits(3, 2) || !digits(6, 4))
    return std::string(text);
  return std::string(text.substr(6, 4)) + "-" + std::string(text.substr(3, 2)) + "-" + std::string(text.substr(0, 2));
}

namespace {

// Live user rows; blocked users are live.
constexpr std::string_view kLiveUser =
    " organization_id = $1 AND subdivision_id = $2 AND user_id = $3 AND NOT is_deleted";

// Builds the condition with or without a table alias: "U" gives " U.organization_id = $1 AND ...",
// which joins need where both tables have a user_id. The leading space lets it follow WHERE
// directly. The prefix becomes part of the SQL text, so it must be a fixed alias, never a value
// from a request.
std::string LiveUser(std::string_view prefix = {}) {
  if (prefix.empty()) return std::string(kLiveUser);
  return " " + std::string(prefix) + ".organization_id = $1 AND " + std::string(prefix) + ".subdivision_id = $2 AND " +
         std::string(prefix) + ".user_id = $3 AND NOT " + std::string(prefix) + ".is_deleted";
}

}  // namespace

base::Result<lib::rpc::NoResult> Server::AddUser(const types::User& p) const {
  // Positional: organisation, subdivision, first, last and middle name, job title, phone,
  // login, e-mail, administrator flag, time zone, changer.
  return lib::sql::Done(
      Db().Exec("SELECT passport.add_user($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)",
                db::Args(p.OrganizationID, p.SubdivisionID, p.UserFirstname, p.UserLastname, p.UserMiddlename,
                         p.UserJobTitle, p.UserPhone, p.Login, p.Email, p.IsAdmin, p.TimezoneID, p.ChangerID)));
}

// Login, e-mail and the administrator flag in the record are ignored; the e-mail has its own call,
// UpdateUserEmail.
base::Result<lib::rpc::NoResult> Server::UpdateUser(const types::User& p) const {
  // Changed turns an update that matched no row into a failure, so an unknown or deleted user is
  // not reported as updated. Here the last name is $4 and the first name $5, the reverse of
  // AddUser's order.
  return lib::sql::Changed(Db().Exec(
      "UPDATE passport.users SET user_lastname = $4, user_firstname = $5, user_middlename = $6, user_job_title = $7,"
      " user_phone = $8, timezone_id = $9, changer_id = $10, updated_at = now() WHERE" +
          LiveUser(),
      db::Args(p.OrganizationID, p.SubdivisionID, p.UserID, p.UserLastname, p.UserFirstname, p.UserMiddlename,
               p.UserJobTitle, p.UserPhone, p.TimezoneID, p.ChangerID)));
}

// A deleted user counts as not found, while a blocked one is still returned. Login, e-mail and the
// administrator flag are not selected.
base::Result<types::User> Server::GetUser(const request::GetUser& p) const {
  return lib::sql::One<types::User>(
      Db().Exec("SELECT user_id, organization_id, subdivision_id, user_lastname, user_firstname, user_middlename,"
                " user_job_title, user_phone, timezone_id FROM passport.users WHERE" +
                    LiveUser(),
                db::Args(p.OrganizationID, p.SubdivisionID, p.UserID)));
}

// Ids that are unknown, deleted or of another organisation are simply absent from the answer, with
// no error. An id listed twice still matches its row once. The query sets no order, so callers
// must match users by UserID and not by position.
base::Result<std::vector<types::User>> Server::GetUsers(const request::GetUsers& p) const {
  // No ids can match no rows, so the trip to the database is spared.
  if (p.UserID.empty()) return std::vector<types::User>{};
  auto users = lib::sql::All<types::User>(
      Db().Exec("SELECT user_id, organization_id, subdivision_id, user_lastname, user_firstname, user_middlename,"
                " user_job_title, user_phone, timezone_id, user_email FROM passport.users"
                " WHERE organization_id = $1 AND user_id = ANY ($2::bigint[]) AND NOT is_deleted",
                db::Args(p.OrganizationID, lib::sql::Ids(p.UserID))));
  // The failure is only logged here; the same error still goes back to the caller.
  if (!users) logger::Stdout("Error in passport.GetUsers " + users.error().Text());
  return users;
}

// Argument order is organisation, subdivision, user, changer. The delete and restore functions
// take the user first, and since all four are plain 64-bit numbers, the compiler would not notice
// a swap.
base::Result<lib::rpc::NoResult> Server::BlockUser(const request::BlockUser& p) const {
  return lib::sql::Done(Db().Exec("SELECT passport.block_user($1, $2, $3, $4)",
                                  db::Args(p.OrganizationID, p.SubdivisionID, p.UserID, p.ChangerID)));
}

base::Result<lib::rpc::NoResult> Server::UnblockUser(const request::UnblockUser& p) const {
  return lib::sql::Done(Db().Exec("SELECT passport.unblock_user($1, $2, $3, $4)",
                                  db::Args(p.OrganizationID, p.SubdivisionID, p.UserID, p.ChangerID)));
}

// Here the user goes first, before organisation and subdivision, unlike in BlockUser.
base::Result<lib::rpc::NoResult> Server::DeleteUser(const request::DeleteUser& p) const {
  return lib::sql::Done(Db().Exec("SELECT passport.delete_user($1, $2, $3, $4)",
                                  db::Args(p.UserID, p.OrganizationID, p.SubdivisionID, p.ChangerID)));
}

// Calls the function without a LiveUser() condition, which a deleted user could not meet.
base::Result<lib::rpc::NoResult> Server::RestoreUser(const request::RestoreUser& p) const {
  return lib::sql::Done(Db().Exec("SELECT passport.restore_user($1, $2, $3, $4)",
                                  db::Args(p.UserID, p.OrganizationID, p.SubdivisionID, p.ChangerID)));
}

base::Result<types::UserEmail> Server::GetUserEmail(const request::GetUserEmail& p) const {
  return lib::sql::One<types::UserEmail>(
      Db().Exec("SELECT user_id, organization_id, subdivision_id, user_email FROM passport.users WHERE" + LiveUser(),
                db::Args(p.OrganizationID, p.SubdivisionID, p.UserID)));
}

// A new address has to be confirmed again, so the flag is cleared in the same statement. This
// happens even when the address sent equals the stored one; ConfirmEmail sets the flag back.
base::Result<lib::rpc::NoResult> Server::UpdateUserEmail(const types::UserEmail& p) const {
  return lib::sql::Changed(Db().Exec(
      "UPDATE passport.users SET user_email = $4, email_is_confirmed = false, changer_id = $5, updated_at = now()"
      " WHERE" +
          LiveUser(),
      db::Args(p.OrganizationID, p.SubdivisionID, p.UserID, p.Email, p.ChangerID)));
}

// Confirms whatever address is stored at that moment; the params carry no e-mail to compare with.
base::Result<lib::rpc::NoResult> Server::ConfirmEmail(const request::ConfirmEmail& p) const {
  return lib::sql::Changed(Db().Exec(
      "UPDATE passport.users SET email_is_confirmed = true, changer_id = $4, updated_at = now() WHERE" + LiveUser(),
      db::Args(p.OrganizationID, p.SubdivisionID, p.UserID, p.ChangerID)));
}

// The inner join means that a live user without a passport row is answered as no row found.
base::Result<types::UserPassport> Server::GetUserPassport(const request::GetUserPassport& p) const {
  // The date is formatted as text for the wire, and a NULL date becomes an empty string. The alias
  // is needed because the expression would otherwise lose the column name that UserPassport's
  // field is bound to.
  return lib::sql::One<types::UserPassport>(Db().Exec(
      "SELECT U.user_id, U.organization_id, U.subdivision_id, P.passport_series, P.passport_number,"
      " coalesce(to_char(P.passport_issue_date, 'DD.MM.YYYY'), '') AS passport_issue_date, P.passport_issued_by"
      " FROM passport.users U JOIN passport.user_passport P ON P.user_id = U.user_id WHERE" +
          LiveUser("U"),
      db::Args(p.OrganizationID, p.SubdivisionID, p.UserID)));
}

// The passport row has no organisation or subdivision in its condition, so the subquery finds the
// live user by all three ids first. If there is none, it yields NULL, the comparison matches
// nothing and Changed reports a failure. LIMIT 1 keeps the subquery to the single value that "="
// needs.
base::Result<lib::rpc::NoResult> Server::UpdateUserPassport(const types::UserPassport& p) const {
  // An empty date clears it rather than failing as a date of no text.
  return lib::sql::Changed(Db().Exec(
      "UPDATE passport.user_passport P SET passport_series = $4, passport_number = $5,"
      " passport_issue_date = NULLIF($6, '')::date, passport_issued_by = $7, changer_id = $8, updated_at = now()"
      " WHERE P.user_id = (SELECT user_id FROM passport.users WHERE" +
          LiveUser() + " LIMIT 1)",
      db::Args(p.OrganizationID, p.SubdivisionID, p.UserID, p.PassportSeries, p.PassportNumber,
               IssueDateForDatabase(p.PassportIssueDate), p.PassportIssuedBy, p.ChangerID)));
}

// The addresses are kept in auth.users; passport.users is joined to check that the user is live
// and belongs to the given subdivision.
base::Result<response::TrustedIP> Server::GetUserTrustedIP(const request::GetUserTrustedIP& p) const {
  // A NULL array is read as '{}', so a user who never had a list gets an empty one, which goes out
  // as null.
  auto rows = Db().Exec(
      "SELECT coalesce(A.ip_addresses, '{}') AS ip_addresses FROM passport.users U"
      " JOIN auth.users A ON A.user_id = U.user_id WHERE" +
          LiveUser("U"),
      db::Args(p.OrganizationID, p.SubdivisionID, p.UserID));
  // Taken as a raw row rather than a record, because TrustedIP describes no columns; the array is
  // read by Column below.
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  response::TrustedIP out;
  if (auto read = lib::sql::Column((*row)["ip_addresses"], out.Items); !read) return std::unexpected(read.error());
  return out;
}

base::Result<lib::rpc::NoResult> Server::UpdateUserTrustedIP(const request::UpdateUserTrustedIP& p) const {
  // The joined passport.users row guards the update: auth.users changes only if the user is live
  // in that subdivision. The list is passed as one array value and cast to text[].
  return lib::sql::Changed(Db().Exec(
      "UPDATE auth.users A SET ip_addresses = $4::text[], changer_id = $5, updated_at = now() FROM passport.users U"
      " WHERE A.user_id = U.user_id AND" +
          LiveUser("U"),
      db::Args(p.OrganizationID, p.SubdivisionID, p.UserID, lib::sql::SliceString(p.TrustedIP).Value(), p.ChangerID)));
}

// The order is fixed by the position in the array: juridical, then physical, then postal.
// Organisation and subdivision are not selected, so they stay 0 in the items and are left out of
// the JSON.
base::Result<types::Addresses> Server::GetAddresses(const request::GetAddresses& p) const {
  auto list = lib::sql::All<types::Address>(
      Db().Exec("SELECT type, country_id, city, street, house, postal_code, okato FROM passport.addresses"
                " WHERE organization_id = $1 AND subdivision_id = $2"
                " ORDER BY array_position(ARRAY['juridical_address', 'physical_address', 'postal_address'], type)",
                db::Args(p.OrganizationID, p.SubdivisionID)));
  if (!list) return std::unexpected(list.error());
  return types::Addresses{std::move(*list)};
}

base::Result<lib::rpc::NoResult> Server::UpdateAddresses(const types::Addresses& p) const {
  // All or nothing: an address that fails, or finds no row, undoes the ones before it.
  return Db().Transaction([&](db::Conn& conn) -> base::Result<lib::rpc::NoResult> {
    // Statements must go through conn, since one sent through Db() would run outside this
    // transaction. Each address is located by its own organisation, subdivision and type. An empty
    // list runs no statement and succeeds.
    for (const auto& a : p.Items) {
      auto done = lib::sql::Changed(conn.Exec(
          "UPDATE passport.addresses SET country_id = $4, city = $5, street = $6, house = $7, postal_code = $8,"
          " okato = $9, changer_id = $10, updated_at = now()"
          " WHERE organization_id = $1 AND subdivision_id = $2 AND type = $3",
          db::Args(a.OrganizationID, a.SubdivisionID, a.Type, a.CountryID, a.City, a.Street, a.House, a.PostalCode,
                   a.OKATO, a.ChangerID)));
      // Leaving with the error is what makes the transaction roll back.
      if (!done) return done;
    }
    return lib::rpc::NoResult{};
  });
}

base::Result<types::BankingInfo> Server::GetBankingInfo(const request::GetBankingInfo& p) const {
  return lib::sql::One<types::BankingInfo>(
      Db().Exec("SELECT organization_id, subdivision_id, name_of_bank, bik, ks, rs FROM passport.banking_information"
                " WHERE organization_id = $1 AND subdivision_id = $2",
                db::Args(p.OrganizationID, p.SubdivisionID)));
}

// Updates an existing row only; a subdivision without one gets a failure from Changed, not a new
// row.
base::Result<lib::rpc::NoResult> Server::UpdateBankingInfo(const types::BankingInfo& p) const {
  return lib::sql::Changed(Db().Exec(
      "UPDATE passport.banking_information SET name_of_bank = $3, bik = $4, ks = $5, rs = $6, changer_id = $7,"
      " updated_at = now() WHERE organization_id = $1 AND subdivision_id = $2",
      db::Args(p.OrganizationID, p.SubdivisionID, p.NameOfBank, p.BIK, p.KS, p.RS, p.ChangerID)));
}

base::Result<types::Codes> Server::GetCodes(const request::GetCodes& p) const {
  return lib::sql::One<types::Codes>(
      Db().Exec("SELECT organization_id, subdivision_id, code_inn, code_kpp, code_ogrn, code_iko FROM passport.codes"
                " WHERE organization_id = $1 AND subdivision_id = $2",
                db::Args(p.OrganizationID, p.SubdivisionID)));
}

base::Result<lib::rpc::NoResult> Server::UpdateCodes(const types::Codes& p) const {
  return lib::sql::Changed(Db().Exec(
      "UPDATE passport.codes SET code_inn = $3, code_kpp = $4, code_ogrn = $5, code_iko = $6, changer_id = $7,"
      " updated_at = now() WHERE organization_id = $1 AND subdivision_id = $2",
      db::Args(p.OrganizationID, p.SubdivisionID, p.INN, p.KPP, p.OGRN, p.IKO, p.ChangerID)));
}

// Reads the subdivisions schema instead of passport, so this call and UpdateCommonInfo work on the
// subdivision's own row.
base::Result<types::CommonInfo> Server::GetCommonInfo(const request::GetCommonInfo& p) const {
  return lib::sql::One<types::CommonInfo>(Db().Exec(
      "SELECT organization_id, subdivision_id, subdivision_name, subdivision_full_name, timezone_id, legal_form_id,"
      " small_medium_businesses_id, configuration_property_id FROM subdivisions.subdivisions"
      " WHERE organization_id = $1 AND subdivision_id = $2",
      db::Args(p.OrganizationID, p.SubdivisionID)));
}

base::Result<lib::rpc::NoResult> Server::UpdateCommonInfo(const types::CommonInfo& p) const {
  return lib::sql::Changed(Db().Exec(
      "UPDATE subdivisions.subdivisions SET subdivision_name = $3, subdivision_full_name = $4, timezone_id = $5,"
      " legal_form_id = $6, small_medium_businesses_id = $7, configuration_property_id = $8, changer_id = $9,"
      " updated_at = now() WHERE organization_id = $1 AND subdivision_id = $2",
      db::Args(p.OrganizationID, p.SubdivisionID, p.Name, p.FullName, p.TimeZoneID, p.LegalFormID,
               p.SmallMediumBusinessesID, p.ConfigurationPropertyID, p.ChangerID)));
}

// Ordering by id keeps the list stable between calls; deleted phones are left out.
base::Result<types::Phones> Server::GetPhones(const request::GetPhones& p) const {
  auto list = lib::sql::All<types::Phone>(
      Db().Exec("SELECT phone_id, organization_id, subdivision_id, title, description, code, number, extension_number,"
                " is_primary FROM passport.phones WHERE organization_id = $1 AND subdivision_id = $2 AND NOT is_deleted"
                " ORDER BY phone_id",
                db::Args(p.OrganizationID, p.SubdivisionID)));
  if (!list) return std::unexpected(list.error());
  return types::Phones{std::move(*list)};
}

base::Result<lib::rpc::NoResult> Server::AddPhone(const types::Phone& p) const {
  // A new phone is never primary, whatever the record says.
  return lib::sql::Done(
      Db().Exec("INSERT INTO passport.phones (organization_id, subdivision_id, title, description, code, number,"
                " extension_number, is_primary, changer_id) VALUES ($1, $2, $3, $4, $5, $6, $7, false, $8)",
                db::Args(p.OrganizationID, p.SubdivisionID, p.Title, p.Description, p.Code, p.Number, p.ExtensionNumber,
                         p.ChangerID)));
}

// Like UpdateAddresses, either all phones are changed or none. If the second of three fails, the
// first is undone and the third is never tried. is_primary is not written here, so the flag in the
// record has no effect.
base::Result<lib::rpc::NoResult> Server::UpdatePhones(const types::Phones& p) const {
  return Db().Transaction([&](db::Conn& conn) -> base::Result<lib::rpc::NoResult> {
    for (const auto& ph : p.Items) {
      // Organisation and subdivision are part of the condition, so a phone id belonging to another
      // subdivision matches no row.
      auto done = lib::sql::Changed(conn.Exec(
          "UPDATE passport.phones SET title = $4, description = $5, code = $6, number = $7, extension_number = $8,"
          " changer_id = $9, updated_at = now() WHERE organization_id = $1 AND subdivision_id = $2 AND phone_id = $3",
          db::Args(ph.OrganizationID, ph.SubdivisionID, ph.PhoneID, ph.Title, ph.Description, ph.Code, ph.Number,
                   ph.ExtensionNumber, ph.ChangerID)));
      if (!done) return done;
    }
    return lib::rpc::NoResult{};
  });
}

// Marks the row instead of removing it; GetPhones filters on the flag.
base::Result<lib::rpc::NoResult> Server::DeletePhone(const request::DeletePhone& p) const {
  return lib::sql::Changed(
      Db().Exec("UPDATE passport.phones SET is_deleted = true, changer_id = $4, updated_at = now()"
                " WHERE organization_id = $1 AND subdivision_id = $2 AND phone_id = $3",
                db::Args(p.OrganizationID, p.SubdivisionID, p.PhoneID, p.ChangerID)));
}

// A call is answered only through its entry here, so a new Server method also needs an api type
// and a line in this list.
lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::AddPhone>(*this, &Server::AddPhone),
      Bind<api::AddUser>(*this, &Server::AddUser),
      Bind<api::BlockUser>(*this, &Server::BlockUser),
      Bind<api::ConfirmEmail>(*this, &Server::ConfirmEmail),
      Bind<api::DeletePhone>(*this, &Server::DeletePhone),
      Bind<api::DeleteUser>(*this, &Server::DeleteUser),
      Bind<api::GetAddresses>(*this, &Server::GetAddresses),
      Bind<api::GetBankingInfo>(*this, &Server::GetBankingInfo),
      Bind<api::GetCodes>(*this, &Server::GetCodes),
      Bind<api::GetCommonInfo>(*this, &Server::GetCommonInfo),
      Bind<api::GetPhones>(*this, &Server::GetPhones),
      Bind<api::GetUser>(*this, &Server::GetUser),
      Bind<api::GetUserEmail>(*this, &Server::GetUserEmail),
      Bind<api::GetUserPassport>(*this, &Server::GetUserPassport),
      Bind<api::GetUserTrustedIP>(*this, &Server::GetUserTrustedIP),
      Bind<api::GetUsers>(*this, &Server::GetUsers),
      Bind<api::RestoreUser>(*this, &Server::RestoreUser),
      Bind<api::UnblockUser>(*this, &Server::UnblockUser),
      Bind<api::UpdateAddresses>(*this, &Server::UpdateAddresses),
      Bind<api::UpdateBankingInfo>(*this, &Server::UpdateBankingInfo),
      Bind<api::UpdateCodes>(*this, &Server::UpdateCodes),
      Bind<api::UpdateCommonInfo>(*this, &Server::UpdateCommonInfo),
      Bind<api::UpdatePhones>(*this, &Server::UpdatePhones),
      Bind<api::UpdateUser>(*this, &Server::UpdateUser),
      Bind<api::UpdateUserEmail>(*this, &Server::UpdateUserEmail),
      Bind<api::UpdateUserPassport>(*this, &Server::UpdateUserPassport),
      Bind<api::UpdateUserTrustedIP>(*this, &Server::UpdateUserTrustedIP),
  };
}

// The Server lives in this frame, so it stays alive for as long as Serve runs.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Server service(std::move(pool));
  Serve(service, listener, options);
}

}  // namespace services::passport
