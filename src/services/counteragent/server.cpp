/*
 * Keeps an organisation's counteragents in PostgreSQL and answers the RPC calls that write, load,
 * search and list them. Add and update check the record first, then write the main row and its
 * dependent rows in one transaction, sharing MainRow and WriteParts so that both store the same
 * columns. The paged list and the option list turn the user's text into a LIKE pattern with
 * SearchPattern and sort by one shared order. Placeholders are numbered by hand or from the size
 * of the parameter list, so the order in which values are added is part of each statement.
 * InitServer builds the server and serves it with the table that Methods returns.
 */
#include "services/counteragent/server.h"

#include <locale.h>
#include <wctype.h>

#include <string>
#include <utility>

#include "helper/text.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/tmpl/text.h"
#include "services/serve.h"

namespace services::counteragent {

namespace {

// The C library's UTF-8 character tables, the ones PostgreSQL's lower() uses in a UTF-8
// locale; made once and never changed.
class Utf8Ctype {
 public:
  // Only the character-type category is loaded; with a null base the others stay those of the
  // plain C locale. A failed newlocale leaves null here, and Lower tests for it.
  Utf8Ctype() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}
  ~Utf8Ctype() {
    // freelocale must not be given a null handle, so a locale that failed to load is skipped.
    if (locale_ != static_cast<locale_t>(nullptr)) freelocale(locale_);
  }
  // A copy would hold the same handle, and the second destructor would free it again.
  Utf8Ctype(const Utf8Ctype&) = delete;
  Utf8Ctype& operator=(const Utf8Ctype&) = delete;

  // Null when the system has no C.UTF-8 locale.
  locale_t Get() const { return locale_; }

 private:
  locale_t locale_;
};

// Built at the first call and shared after that. The language makes the initialisation of a local
// static happen once, even when several threads arrive together.
const Utf8Ctype& Ctype() {
  static const Utf8Ctype ctype;
  return ctype;
}

}  // namespace

std::string Lower(std::string_view text) {
  const locale_t ctype = Ctype().Get();
  // Without the tables, Latin, Greek and Cyrillic letters still lower.
  if (ctype == static_cast<locale_t>(nullptr)) return helper::ToLower(text);
  std::string out;
  // Only a first estimate: a lower-case letter may take more or fewer bytes than its capital, and
  // the string grows if it must.
  out.reserve(text.size());
  // DecodeRune moves i past the character it reads, so the loop has no step of its own.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t r = tmpl::text::DecodeRune(text, i);
    // towlower_l maps one character to exactly one, so a letter whose full lower-case form is
    // several characters is not expanded.
    tmpl::text::AppendRune(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), ctype)));
  }
  return out;
}

// Works in one pass over the bytes. For " a_b  c " the leading space adds nothing after the
// opening "%", then come "a\_b", one "%" for the two spaces, "c", and a "%" for the trailing
// space, which gives "%a\_b%c%". Since the pattern then already ends in a wildcard, none is added
// at the end.
std::string SearchPattern(std::string_view query) {
  // LIKE is case-sensitive, so the text is lowered before the pattern is built from it.
  const std::string lower = Lower(query);
  std::string pattern = "%";
  bool gap = true;  // the pattern ends in a wildcard
  bool word = false;
  for (char c : lower) {
    if (c == ' ') {
      // Only the first space of a run adds a wildcard; leading spaces add none, because gap starts
      // as true.
      if (!gap) pattern += '%';
      gap = true;
      continue;
    }
    // Backslash is LIKE's default escape character, so it has to be escaped itself, or it would
    // change the meaning of what follows. Comparing single bytes is enough: in UTF-8 the bytes of
    // a longer character are all above the ASCII range.
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
    gap = false;
    word = true;
  }
  // The pattern would be a bare "%" here, which filters nothing useful. The empty string tells
  // callers to leave the condition out and bind no parameter.
  if (!word) return {};
  if (!gap) pattern += '%';
  return pattern;
}

namespace {

// The order of the register: the latest change first; the id keeps pages apart.
constexpr std::string_view kRegisterOrder = " ORDER BY C.updated_at DESC, C.created_at DESC, C.counteragent_id DESC";

// $1 organisation, $2 counteragent. Codes are required; the bank row and the addresses
// may be missing from an imported counteragent and then read as empty.
constexpr std::string_view kLoad = R"SQL(
SELECT C.counteragent_id, C.organization_id, C.counteragent_name, C.counteragent_full_name, C.description,
       C.legal_form_id, C.small_medium_businesses_id, C.configuration_property_id, C.timezone_id, C.gosreg, C.site,
       C.email, C.date_of_registration, C.physical, C.resident,
       K.code_inn, K.code_kpp, K.code_ogrn, K.code_okpo, K.code_okved, K.code_oktmo, K.post_code,
       json_build_object('n', coalesce(B.name_of_bank, ''), 'b', coalesce(B.bik, ''), 'k', coalesce(B.ks, ''),
                         'r', coalesce(B.rs, '')) AS banking_information,
       coalesce((SELECT json_agg(json_build_object('f', P.contact_face, 'c', P.code, 'n', P.number,
                                                   'e', P.external_number) ORDER BY P.phone_id)
                   FROM counteragent.phones P WHERE P.counteragent_id = C.counteragent_id), '[]') AS phones,
       coalesce((SELECT A.address FROM counteragent.addresses A
                  WHERE A.counteragent_id = C.counteragent_id AND A.type = 'juridical_address'), '') AS juridical_address,
       coalesce((SELECT A.address FROM counteragent.addresses A
                  WHERE A.counteragent_id = C.counteragent_id AND A.type = 'physical_address'), '') AS physical_address,
       coalesce((SELECT A.address FROM counteragent.addresses A
                  WHERE A.counteragent_id = C.counteragent_id AND A.type = 'postal_address'), '') AS postal_address
  FROM counteragent.counteragents C
  JOIN counteragent.codes K ON K.counteragent_id = C.counteragent_id
  LEFT JOIN counteragent.banking_information B ON B.counteragent_id = C.counteragent_id
 WHERE C.organization_id = $1 AND C.counteragent_id = $2 AND NOT C.is_deleted
)SQL";

// The main row's own columns from $2 on, as add and update write them.
constexpr std::string_view kMainColumns =
    "counteragent_name, counteragent_full_name, description, legal_form_id, small_medium_businesses_id,"
    " configuration_property_id, gosreg, timezone_id, site, email, date_of_registration, changer_id, physical,"
    " resident";

// The first value is $1: the organisation for the insert, the counteragent's id for the update.
// The rest must follow the order of kMainColumns, from the name as $2 to resident as $15; both
// statements cast $12, the date, so a column added before it shifts that cast too.
db::Params MainRow(std::uint64_t first, const types::Counteragent& p) {
  db::Params args;
  args.Add(first)
      .Add(p.Name)
      .Add(p.FullName)
      .Add(p.Description)
      .Add(p.LegalFormID)
      .Add(p.SmallMediumBusinessesID)
      .Add(p.ConfigurationPropertyID)
      .Add(p.Gosreg)
      .Add(p.TimezoneID)
      .Add(p.Site)
      .Add(p.Email)
      .Add(p.DateOfRegistration.Format("2006-01-02"))
      .Add(p.ChangerID)
      .Add(p.Physical)
      .Add(p.Resident);
  return args;
}

// For statements whose rows nobody reads: keeps only success or the translated error. A statement
// that touched no row still counts as success.
base::Result<> Written(const db::Result<db::Rows>& done) {
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  return {};
}

// Codes, bank details, the three addresses and the phones of counteragent id, replacing what
// it had: one row each for codes and bank details, one address of each kind, the phones in
// the record's order.
base::Result<> WriteParts(db::Conn& conn, std::uint64_t id, const types::Counteragent& p) {
  // An upsert serves both callers: after an add there is no codes row yet, and an imported
  // counteragent may lack one on update. The conflict branch reuses the same placeholders, so a
  // new column has to be added in the column list, the values and the SET list.
  if (auto done = Written(conn.Exec(
          "INSERT INTO counteragent.codes (counteragent_id, code_inn, code_kpp, code_ogrn, code_okpo, code_okved,"
          " code_oktmo, post_code, changer_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)"
          " ON CONFLICT (counteragent_id) DO UPDATE SET code_inn = $2, code_kpp = $3, code_ogrn = $4, code_okpo = $5,"
          " code_okved = $6, code_oktmo = $7, post_code = $8, changer_id = $9, updated_at = now()",
          db::Args(id, p.INN, p.KPP, p.OGRN, p.OKPO, p.OKVED, p.OKTMO, p.PostCode, p.ChangerID)));
      !done)
    return done;
  // Bound in the order name, bik, rs, ks, which differs from the order of the struct's fields.
  const auto& bank = p.BankingInformation;
  if (auto done = Written(
          conn.Exec("INSERT INTO counteragent.banking_information (counteragent_id, name_of_bank, bik, rs, ks,"
                    " changer_id) VALUES ($1, $2, $3, $4, $5, $6)"
                    " ON CONFLICT (counteragent_id) DO UPDATE SET name_of_bank = $2, bik = $3, rs = $4, ks = $5,"
                    " changer_id = $6, updated_at = now()",
                    db::Args(id, bank.NameOfBank, bank.BIK, bank.RS, bank.KS, p.ChangerID)));
      !done)
    return done;
  // Three rows go in with one statement, so the conflict branch takes the address from excluded,
  // the row being inserted; a placeholder there would give all three kinds the same address.
  if (auto done = Written(conn.Exec(
          "INSERT INTO counteragent.addresses (counteragent_id, type, address, changer_id)"
          " VALUES ($1, 'juridical_address', $2, $5), ($1, 'physical_address', $3, $5), ($1, 'postal_address', $4, $5)"
          " ON CONFLICT (counteragent_id, type) DO UPDATE SET address = excluded.address,"
          " changer_id = excluded.changer_id, updated_at = now()",
          db::Args(id, p.JuridicalAddress, p.PhysicalAddress, p.PostalAddress, p.ChangerID)));
      !done)
    return done;
  // Phones carry no key that survives an update, so the old list is dropped and the new one
  // inserted, and each update gives them new ids. The delete comes before the test for an empty
  // list, so that saving no phones clears the stored ones.
  if (auto done = Written(conn.Exec("DELETE FROM counteragent.phones WHERE counteragent_id = $1", db::Args(id))); !done)
    return done;
  // With nothing to insert the work is done. Otherwise the list is bound as one JSON text, and the
  // keys f, c, n and e in the statement must stay those of Phone::Fields. kLoad sorts by phone_id,
  // which gives the list back in the order it was inserted.
  if (p.Phones.Items.empty()) return {};
  // One statement for the list; rows take their ids in the list's order.
  return Written(
      conn.Exec("INSERT INTO counteragent.phones (counteragent_id, contact_face, code, number, external_number,"
                " changer_id)"
                " SELECT $1, E.value ->> 'f', E.value ->> 'c', E.value ->> 'n', E.value ->> 'e', $3"
                " FROM json_array_elements($2::json) WITH ORDINALITY AS E(value, n) ORDER BY E.n",
                db::Args(id, record::MarshalString(p.Phones), p.ChangerID)));
}

}  // namespace

base::Result<std::uint64_t> Server::AddCounteragent(const types::Counteragent& p) const {
  // Checked before a transaction is opened, so a refused record costs no database work.
  if (auto ok = p.Check(); !ok) return std::unexpected(ok.error());
  // An error returned from the lambda makes the whole addition fail, including a main row that was
  // already inserted.
  auto added = Db().Transaction([&](db::Conn& conn) -> base::Result<std::uint64_t> {
    // external_id 0 marks a counteragent that has no 1C item; GetCounteragent1CUID leaves such
    // rows out.
    auto row = lib::sql::One(conn.Exec("INSERT INTO counteragent.counteragents (organization_id, external_id, " +
                                           std::string(kMainColumns) +
                                           ") VALUES ($1, 0, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12::date, $13,"
                                           " $14, $15) RETURNING counteragent_id",
                                       MainRow(p.OrganizationID, p)));
    if (!row) return std::unexpected(lib::sql::Error(row.error()));
    std::uint64_t id = 0;
    // The dependent rows refer to this id, so it must be read before WriteParts can run.
    if (auto read = lib::sql::Column((*row)["counteragent_id"], id); !read) return std::unexpected(read.error());
    if (auto parts = WriteParts(conn, id, p); !parts) return std::unexpected(parts.error());
    return id;
  });
  if (!added) return std::unexpected(lib::sql::Error(added.error()));
  return added;
}

base::Result<lib::rpc::NoResult> Server::UpdateCounteragent(const types::Counteragent& p) const {
  if (auto ok = p.Check(); !ok) return std::unexpected(ok.error());
  auto updated = Db().Transaction([&](db::Conn& conn) -> base::Result<lib::rpc::NoResult> {
    // The lock serialises updates of one counteragent, so that no two of them interleave
    // their replacement of addresses and phones; a counteragent that is not live, or not
    // the organisation's, is left untouched.
    auto locked = conn.Exec(
        "SELECT counteragent_id FROM counteragent.counteragents"
        " WHERE counteragent_id = $1 AND organization_id = $2 AND NOT is_deleted FOR UPDATE",
        db::Args(p.CounteragentID, p.OrganizationID));
    if (!locked) return std::unexpected(lib::sql::Error(locked.error()));
    // Nothing has been written at this point, so leaving here changes no row. An id of another
    // organisation gives the same answer as one that does not exist.
    if (locked->Empty()) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
    // Filtering by id alone is enough, since the locking select has already matched the
    // organisation and the live state, and the lock holds until the transaction ends. Setting
    // updated_at also moves the counteragent to the front of the register order.
    if (auto done = Written(conn.Exec("UPDATE counteragent.counteragents SET (" + std::string(kMainColumns) +
                                          ", updated_at) = ($2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12::date, $13,"
                                          " $14, $15, now()) WHERE counteragent_id = $1",
                                      MainRow(p.CounteragentID, p)));
        !done)
      return std::unexpected(done.error());
    // Runs under the same lock, so the phones' delete and insert cannot mix with those of another
    // update.
    if (auto parts = WriteParts(conn, p.CounteragentID, p); !parts) return std::unexpected(parts.error());
    return lib::rpc::NoResult{};
  });
  if (!updated) return std::unexpected(lib::sql::Error(updated.error()));
  return updated;
}

// Only the flag, the time and the changer are written; codes, phones and addresses stay. The name
// therefore remains readable for CounteragentsGetLabels and for a selected option, while the
// register and GetCounteragent pass the row over.
base::Result<lib::rpc::NoResult> Server::DeleteCounteragent(const request::DeleteCounteragent& p) const {
  return lib::sql::Changed(
      Db().Exec("UPDATE counteragent.counteragents SET is_deleted = true, updated_at = now(), changer_id = $3"
                " WHERE organization_id = $1 AND counteragent_id = $2",
                db::Args(p.OrganizationID, p.CounteragentID, p.ChangerID)));
}

// The column names of kLoad are the Db names in Counteragent::Fields, and the keys of its JSON
// columns are those of BankingInformation and Phone. A rename on one side needs the same rename on
// the other.
base::Result<types::Counteragent> Server::GetCounteragent(const request::GetCounteragent& p) const {
  return lib::sql::One<types::Counteragent>(Db().Exec(kLoad, db::Args(p.OrganizationID, p.CounteragentID)));
}

// Finds the id first, then loads the record through GetCounteragent, so both calls return the same
// shape. Several counteragents may share the pair of codes; the lowest id wins. An empty KPP
// matches rows that store an empty text, not rows where it is NULL.
base::Result<types::Counteragent> Server::FindByINNKPP(const request::FindByINNKPP& p) const {
  auto found = Db().Exec(
      "SELECT C.counteragent_id FROM counteragent.counteragents C"
      " JOIN counteragent.codes K ON K.counteragent_id = C.counteragent_id"
      " WHERE C.organization_id = $1 AND NOT C.is_deleted AND K.code_inn = $2 AND K.code_kpp = $3"
      " ORDER BY C.counteragent_id LIMIT 1",
      db::Args(p.OrganizationID, p.INN, p.KPP));
  if (!found) return std::unexpected(lib::sql::Error(found.error()));
  // The proposals' intake tells a counteragent that does not exist yet by this very text.
  if (found->Empty()) return std::unexpected(lib::sql::NoRows());
  // The second statement tests organisation and deletion again, so a counteragent deleted in
  // between is not returned.
  request::GetCounteragent key{.OrganizationID = p.OrganizationID};
  if (auto read = lib::sql::Column((*found)[0]["counteragent_id"], key.CounteragentID); !read)
    return std::unexpected(read.error());
  return GetCounteragent(key);
}

// external_id leads to the item that holds the 1C id. One created here has external_id 0 and so
// yields no row, which comes back as an error and not as an empty text.
base::Result<std::string> Server::GetCounteragent1CUID(const request::GetCounteragent& p) const {
  auto row =
      lib::sql::One(Db().Exec("SELECT I.master_id FROM counteragent.counteragents C"
                              " JOIN counteragent.items I ON I.item_id = C.external_id"
                              " WHERE C.organization_id = $1 AND C.counteragent_id = $2 AND C.external_id <> 0",
                              db::Args(p.OrganizationID, p.CounteragentID)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return row->Text("master_id");
}

base::Result<response::CounteragentsPaginator> Server::GetCounteragentsPaginator(
    const request::GetCounteragentsPaginator& p) const {
  // The statement is put together from fixed parts; the values are bound.
  db::Params args;
  // Must stay first: the fixed text of the conditions names the organisation as $1.
  args.Add(p.OrganizationID);
  std::string where = " WHERE C.organization_id = $1 AND NOT C.is_deleted";
  std::string category;
  // 0 means no filter, so the category numbered 0 cannot be asked for by itself.
  if (p.SmbID != 0) {
    args.Add(p.SmbID);
    // The number is read after the value is added, so it is the value's own position: $2 here.
    // Without a category the search pattern takes $2 instead.
    const std::string smb = "$" + std::to_string(args.Size());
    where += " AND C.small_medium_businesses_id = " + smb;
    // The same condition for register_counts, without the C alias, so that the kept total covers
    // the same category as the page.
    category = " AND small_medium_businesses_id = " + smb;
  }
  const std::string pattern = SearchPattern(p.Query);
  if (!pattern.empty()) {
    args.Add(pattern);
    where += " AND C.search_text LIKE $" + std::to_string(args.Size());
  }
  // Added last, after the optional values. With a category and a search the list is organisation,
  // category, pattern, limit, offset, so the limit is $4 and the offset $5; with neither they are
  // $2 and $3.
  args.Add(p.Limiter.Limit()).Add(p.Limiter.Offset());
  const std::string limit = " LIMIT $" + std::to_string(args.Size() - 1) + " OFFSET $" + std::to_string(args.Size());

  std::string found, total, page;
  if (pattern.empty()) {
    // Without words the total is the kept count and the page a walk of the register index.
    total =
        "(SELECT coalesce(sum(live), 0) FROM counteragent.register_counts WHERE organization_id = $1" + category + ")";
    // The total above reads register_counts and not the register itself; its coalesce turns the
    // NULL that sum gives over no rows into 0.
    page = "SELECT C.counteragent_id FROM counteragent.counteragents C" + where + std::string(kRegisterOrder) + limit;
  } else {
    // The matches are found once, for the total and the page.
    found =
        "WITH found AS MATERIALIZED (SELECT C.counteragent_id, C.updated_at, C.created_at"
        " FROM counteragent.counteragents C" +
        where + ") ";
    total = "(SELECT count(*) FROM found)";
    // The found rows take the alias C and carry updated_at and created_at because kRegisterOrder
    // names them that way.
    page = "SELECT C.counteragent_id FROM found C" + std::string(kRegisterOrder) + limit;
  }
  // The order is applied twice: inside the page to choose its rows, and inside json_agg because
  // the joins do not keep it. The outer select has no FROM, so one row comes back even for a page
  // past the end, with the total and "[]". Codes are joined with LEFT JOIN, so a counteragent
  // without them is still listed.
  const std::string sql = found + "SELECT " + total +
                          " AS total, coalesce((SELECT json_agg(json_build_object('c', C.counteragent_id,"
                          " 'e', C.external_id, 'n', C.counteragent_name, 'i', coalesce(K.code_inn, ''),"
                          " 'k', coalesce(K.code_kpp, ''), 'd', C.description)" +
                          std::string(kRegisterOrder) + ") FROM (" + page +
                          ") P JOIN counteragent.counteragents C ON C.counteragent_id = P.counteragent_id"
                          " LEFT JOIN counteragent.codes K ON K.counteragent_id = C.counteragent_id), '[]')"
                          " AS counteragents";
  return lib::sql::One<response::CounteragentsPaginator>(Db().Exec(sql, args));
}

base::Result<std::vector<response::Option>> Server::GetElementOptions(const request::GetElementOptions& p) const {
  db::Params args;
  // These two are bound in every case, which is why the pattern, when there is one, can be written
  // as a fixed $3.
  args.Add(p.OrganizationID).Add(p.ItemID);
  std::string match;
  if (const std::string pattern = SearchPattern(p.Query); !pattern.empty()) {
    args.Add(pattern);
    match = " AND C.search_text LIKE $3";
  }
  // The selected one first, whatever its state; then the searched ones in register order.
  const std::string sql =
      "SELECT O.counteragent_id, O.label FROM ("
      "SELECT 0 AS part, C.counteragent_id, C.counteragent_name || ' ' || coalesce(K.code_inn, '') AS label,"
      " C.updated_at, C.created_at FROM counteragent.counteragents C"
      " LEFT JOIN counteragent.codes K ON K.counteragent_id = C.counteragent_id"
      " WHERE C.organization_id = $1 AND C.counteragent_id = $2"
      " UNION ALL "
      "SELECT 1, C.counteragent_id, C.counteragent_name || ' ' || coalesce(K.code_inn, ''), C.updated_at,"
      " C.created_at FROM (SELECT C.counteragent_id, C.counteragent_name, C.updated_at, C.created_at"
      " FROM counteragent.counteragents C"
      " WHERE C.organization_id = $1 AND NOT C.is_deleted AND C.counteragent_id <> $2" +
      match + std::string(kRegisterOrder) +
      " LIMIT 20) C"
      " LEFT JOIN counteragent.codes K ON K.counteragent_id = C.counteragent_id"
      ") O ORDER BY O.part, O.updated_at DESC, O.created_at DESC, O.counteragent_id DESC";
  // UNION ALL promises no order, so the outer sort puts part 0, the selected one, ahead and
  // repeats the register order for the rest. Part 1 leaves $2 out, so the selected one is not
  // listed twice. Its limit is applied before the join, so codes are looked up for 20 rows at
  // most.
  return lib::sql::All<response::Option>(Db().Exec(sql, args));
}

base::Result<std::vector<std::string>> Server::CounteragentsGetLabels(const request::CounteragentsGetLabels& p) const {
  // No ids, no names: the database is not asked.
  if (p.IDS.empty()) return std::vector<std::string>{};
  // Deleted counteragents keep their names here. Unknown ids are skipped and a repeated id gives
  // one name at its first place: 7, 3, 7 gives the names of 7 and 3. The result can thus be
  // shorter than the ids and must not be paired with them by position.
  auto rows = Db().Exec(
      "SELECT counteragent_name FROM counteragent.counteragents"
      " WHERE organization_id = $1 AND counteragent_id = ANY ($2::bigint[])"
      " ORDER BY array_position($2::bigint[], counteragent_id)",
      db::Args(p.OrganizationID, lib::sql::Ids(p.IDS)));
  std::vector<std::string> labels;
  // Labels are treated as optional: the failure goes to the log and the caller gets an empty list
  // as a success.
  if (!rows) {
    logger::Print("counteragent: labels: " + lib::sql::Error(rows.error()).Text());
    return labels;
  }
  labels.reserve(rows->Size());
  for (const db::Row& row : *rows) labels.push_back(row.Text("counteragent_name"));
  return labels;
}

// Pairs each call of the API with the member that answers it; a new call needs its entry here as
// well as its method.
lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::AddCounteragent>(*this, &Server::AddCounteragent),
      Bind<api::CounteragentsGetLabels>(*this, &Server::CounteragentsGetLabels),
      Bind<api::DeleteCounteragent>(*this, &Server::DeleteCounteragent),
      Bind<api::FindByINNKPP>(*this, &Server::FindByINNKPP),
      Bind<api::GetCounteragent>(*this, &Server::GetCounteragent),
      Bind<api::GetCounteragent1CUID>(*this, &Server::GetCounteragent1CUID),
      Bind<api::GetCounteragentsPaginator>(*this, &Server::GetCounteragentsPaginator),
      Bind<api::GetElementOptions>(*this, &Server::GetElementOptions),
      Bind<api::UpdateCounteragent>(*this, &Server::UpdateCounteragent),
  };
}

void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  // The server is a local that lives until Serve returns, so the methods bound to it have a live
  // object for as long as calls are served.
  Server service(std::move(pool));
  Serve(service, listener, options);
}

}  // namespace services::counteragent
