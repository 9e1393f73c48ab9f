/*
 * Serves the field library over RPC: the library methods run PostgreSQL statements, partly through
 * functions of the elements schema, and turn the rows into typed answers. Methods() ties the API
 * calls to member functions, and InitServer builds the service and starts serving it. AddField
 * relies on GetOptionsGroup to decide which kinds it accepts, so what is offered and what can be
 * created stay the same list. The two mapping calls share Map(), which passes its rows to
 * MapFieldsToElements.
 */
#include "services/elements/server.h"

#include <string>
#include <utility>

#include "lib/random/random.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "lib/sql/sqltypes.h"
#include "platform/logger/log.h"
#include "services/counteragent/server.h"
#include "services/elements/mapping.h"
#include "services/serve.h"

namespace services::elements {

namespace element = lib::procedure::meta::element;

AliasSource RandomAliases() {
  // Answers a function instead of one text, because AddField may need a fresh alias for each
  // attempt.
  return [] { return lib::random::String(20); };
}

namespace {

// Draws of a new alias before a save gives up: with 62^20 aliases a second collision in a
// row means the source is broken, not unlucky.
constexpr int kAliasDraws = 5;

// The columns of a field row, with whether it is required in the context $ctx.
std::string WithRequired(std::string_view from, int context_param) {
  // The column list is tied to the name G, so every from text must give its field rows that name.
  // EXISTS yields false, not null, for a field without a mark and never repeats a field. The text
  // ends with from, which lets a caller append its own WHERE.
  return "SELECT G.field_id, G.field_type, G.field_reference, G.field_name, G.field_label, G.field_description,"
         " G.field_placeholder, G.field_default_value, G.field_tags, EXISTS (SELECT 1 FROM elements.required R"
         " WHERE R.field_id = G.field_id AND R.required_in = $" +
         std::to_string(context_param) + ") AS is_required FROM " + std::string(from);
}

bool AliasTaken(const db::Error& e) {
  // 23505 is PostgreSQL's code for a unique violation. The constraint name is tested as well,
  // because a duplicate under another constraint would not be cured by a new alias and must be
  // reported.
  return e.SqlState() == "23505" && e.Text().find("fields_alias_unique") != std::string::npos;
}

}  // namespace

base::Result<std::uint64_t> Server::AddField(const request::AddField& p) const {
  // Only a kind the configurator is offered: a system kind without a reference, or a live
  // list classifier of this organisation.
  auto offered = GetOptionsGroup(request::Organization{.OrganizationID = p.OrganizationID});
  if (!offered) return std::unexpected(offered.error());
  // A system kind is looked up by its own number, a classifier by its reference: type 6 looks up
  // 6, type 1000 with reference 1005 looks up 1005.
  const std::uint64_t reference = response::OptionsGroup::IsUserType(p.Type) ? p.Reference : p.Type;
  // The lookup answers 0 for anything not offered, which cannot equal a valid Type. Type 1001 with
  // reference 1005 fails because the lookup gives at most 1000, and type 1000 with reference 6
  // fails because it gives at most 6. A system kind's Reference is not part of the lookup, so it
  // needs the test of its own.
  if ((!response::OptionsGroup::IsUserType(p.Type) && p.Reference != 0) ||
      offered->GetTypeByReference(reference) != p.Type)
    return base::Fail(base::Code::kInvalid, "INVALID_TYPE");
  for (int draw = 0;; ++draw) {
    const std::string alias = h_.aliases();
    auto added = Db().Exec("SELECT elements.add_field($1, $2, $3, $4, $5, $6, $7, $8, $9::varchar[], $10) AS field_id",
                           db::Args(p.OrganizationID, p.Type, p.Reference, alias, p.Label, p.Description, p.Placeholder,
                                    p.DefaultValue, p.Tags.Value(), p.ChangerID));
    // Only a taken alias is tried again, and only while draws are left: draws 0 to 3 may continue,
    // while a collision on draw 4 falls through and is returned like any other error.
    if (!added && AliasTaken(added.error()) && draw + 1 < kAliasDraws) continue;
    auto row = lib::sql::One(added);
    if (!row) return std::unexpected(lib::sql::Error(row.error()));
    std::uint64_t id = 0;
    if (auto read = lib::sql::Column((*row)["field_id"], id); !read) return std::unexpected(read.error());
    return id;
  }
}

base::Result<lib::rpc::NoResult> Server::UpdateField(const request::UpdateField& p) const {
  // The arguments are named, so the numbers follow db::Args and not the order of the function's
  // own parameters. The answered row only shows success; its field_id is not read.
  auto row = lib::sql::One(Db().Exec(
      "SELECT elements.update_field(field_id => $1, field_label => $2, field_description => $3,"
      " field_placeholder => $4, field_default_value => $5, field_tags => $6::varchar[], organization_id => $7,"
      " changer_id => $8) AS field_id",
      db::Args(p.ID, p.Label, p.Description, p.Placeholder, p.DefaultValue, p.Tags.Value(), p.OrganizationID,
               p.ChangerID)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return lib::rpc::NoResult{};
}

base::Result<lib::rpc::NoResult> Server::DeleteField(const request::DeleteField& p) const {
  // The arguments are positional here: id, organisation and changer must keep this order.
  auto row = lib::sql::One(
      Db().Exec("SELECT elements.delete_field($1, $2, $3) AS field_id", db::Args(p.ID, p.OrganizationID, p.ChangerID)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return lib::rpc::NoResult{};
}

base::Result<types::Field> Server::GetField(const request::GetField& p) const {
  // $1 and $2 belong to get_field and $3 to the required context, hence the 3. The values must be
  // bound in that order.
  return lib::sql::One<types::Field>(
      Db().Exec(WithRequired("elements.get_field($1, $2) G", 3), db::Args(p.ID, p.OrganizationID, p.RequiredIn)));
}

base::Result<types::Field> Server::GetFieldByAlias(const request::GetFieldByAlias& p) const {
  // F finds the id behind the alias, and get_field then runs for that row, so the answer has the
  // same columns as GetField. F has to stand first, because a function in FROM can refer only to
  // items before it.
  return lib::sql::One<types::Field>(
      Db().Exec(WithRequired("elements.fields F, elements.get_field(F.field_id, F.organization_id) G", 3) +
                    " WHERE F.field_name = $1 AND F.organization_id = $2",
                db::Args(p.Alias, p.OrganizationID, p.RequiredIn)));
}

base::Result<std::vector<types::Field>> Server::GetFiledsByTags(const request::GetFiledsByTags& p) const {
  return lib::sql::All<types::Field>(
      Db().Exec(WithRequired("elements.get_fields_by_tags($1, $2::varchar[]) G", 3),
                db::Args(p.OrganizationID, lib::sql::ArrayLiteral(p.Tags), p.RequiredIn)));
}

base::Result<std::vector<response::FieldAsOption>> Server::GetFiledsByTagsAsOptions(
    const request::GetFiledsByTags& p) const {
  // && is array overlap, so one common tag is enough: a field tagged {a, b} is found by a search
  // for {b, c}.
  return lib::sql::All<response::FieldAsOption>(
      Db().Exec("SELECT field_id, field_name, field_label FROM elements.fields"
                " WHERE organization_id = $1 AND NOT is_deleted AND field_tags && $2::varchar[] ORDER BY field_id",
                db::Args(p.OrganizationID, lib::sql::ArrayLiteral(p.Tags))));
}

base::Result<std::vector<std::string>> Server::GetOrganizationFieldsTags(
    const request::GetOrganizationFieldsTags& p) const {
  // Fields tagged {a, b} and {b} give a and b once each. The order is not fixed, as there is no
  // ORDER BY, and a field without tags adds nothing.
  auto rows = Db().Exec(
      "SELECT DISTINCT T.tag FROM elements.fields F, unnest(F.field_tags) AS T(tag)"
      " WHERE F.organization_id = $1 AND NOT F.is_deleted",
      db::Args(p.OrganizationID));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<std::string> tags;
  tags.reserve(rows->Size());
  for (const db::Row& row : *rows) tags.push_back(row.Text("tag"));
  return tags;
}

base::Result<response::FieldsPaginator> Server::GetFieldsPaginator(const request::GetFieldsPaginator& p) const {
  // The statement is put together from fixed parts; the values are bound.
  db::Params args;
  // These must stay the first two values, because the text of where names them as $1 and $2. That
  // text goes into both the count and the page, so the two apply the same filter.
  args.Add(p.OrganizationID).Add(p.IsDeleted);
  std::string where = " WHERE F.organization_id = $1 AND F.is_deleted = $2";
  // Words that must occur in the caption in the order given; "%" and "_" are taken literally.
  const std::string pattern = services::counteragent::SearchPattern(p.Query);
  if (!pattern.empty()) {
    args.Add(pattern);
    where += " AND lower(F.field_label) LIKE $3";
  }
  args.Add(p.Limiter.Limit()).Add(p.Limiter.Offset());
  // Numbered from the end because the pattern is optional: limit and offset are $3 and $4 without
  // it, $4 and $5 with it. Nothing may be added to args between the line above and this one.
  const std::string limit = " LIMIT $" + std::to_string(args.Size() - 1) + " OFFSET $" + std::to_string(args.Size());
  // The kept counter serves the plain list; an organisation without one has no fields yet.
  const std::string total =
      pattern.empty() && !p.IsDeleted
          ? "coalesce((SELECT counter FROM elements.fields_counter WHERE organization_id = $1), 0)"
          : "(SELECT count(*) FROM elements.fields F" + where + ")";
  // The page is cut in the inner query, before the join. The LEFT JOIN keeps fields that have no
  // classifier, with an empty name. json_agg over no rows gives null, which Fields::Scan refuses,
  // so coalesce turns it into '[]'; a page past the end thus still answers the total with an empty
  // list.
  const std::string sql =
      "SELECT " + total +
      " AS total, coalesce((SELECT json_agg(json_build_object('i', P.field_id, 't', P.field_type,"
      " 'r', P.field_reference, 'n', P.field_name, 'l', P.field_label, 'd', P.field_description,"
      " 'p', P.field_placeholder, 'v', P.field_default_value, 'cn', coalesce(C.classifier_name, ''))"
      " ORDER BY P.field_id) FROM (SELECT F.* FROM elements.fields F" +
      where + " ORDER BY F.field_id" + limit +
      ") P LEFT JOIN user_classifiers.classifiers C ON C.classifier_id = P.field_reference"
      " AND C.organization_id = P.organization_id), '[]') AS fields";
  return lib::sql::One<response::FieldsPaginator>(Db().Exec(sql, args));
}

base::Result<std::vector<response::FieldAsOption>> Server::GetFieldsAsOptions(const request::Organization& p) const {
  return lib::sql::All<response::FieldAsOption>(
      Db().Exec("SELECT field_id, field_label FROM elements.fields WHERE organization_id = $1 AND NOT is_deleted"
                " ORDER BY field_id",
                db::Args(p.OrganizationID)));
}

base::Result<std::vector<element::Element>> Server::Map(const request::MapFields& p, bool by_names) const {
  auto rows = Db().Transaction([&](db::Conn& conn) -> base::Result<std::vector<types::MapField>> {
    auto read = by_names ? conn.Exec("SELECT * FROM elements.map_fields($1, $2::text[])",
                                     db::Args(p.OrganizationID, lib::sql::ArrayLiteral(p.Names)))
                         : conn.Exec("SELECT * FROM elements.map_fields($1, $2::bigint[])",
                                     db::Args(p.OrganizationID, lib::sql::Ids(p.IDs)));
    return lib::sql::All<types::MapField>(read);
  });
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  auto elements = MapFieldsToElements(*rows);
  // Only the counts are compared, and a field that was not found shortens the list just as one
  // whose kind has no element does. Three ids with one field of kind 4 give at most two elements,
  // so the whole call fails instead of answering a part.
  if (elements.size() != p.IDs.size()) return base::Fail(base::Code::kNotFound, std::string(kTooFew));
  return elements;
}

base::Result<std::vector<element::Element>> Server::MapFields(const request::MapFields& p) const {
  return Map(p, false);
}

base::Result<std::vector<element::Element>> Server::MapFieldsByNames(const request::MapFields& p) const {
  return Map(p, true);
}

base::Result<response::OptionsGroup> Server::GetOptionsGroup(const request::Organization& p) const {
  response::OptionsGroup group = response::NewOptionsGroup();
  auto rows = Db().Exec(
      "SELECT classifier_id, classifier_name FROM user_classifiers.classifiers"
      " WHERE organization_id = $1 AND NOT is_deleted AND classifier_type = 'list' ORDER BY classifier_id",
      db::Args(p.OrganizationID));
  // A failed read is logged, not returned: the system kinds remain on offer, and AddField refuses
  // classifier kinds as long as the list cannot be read.
  if (!rows) {
    logger::Print("elements: classifiers: " + lib::sql::Error(rows.error()).Text());
    return group;
  }
  for (const db::Row& row : *rows) {
    response::Option o{.Type = 1000};
    // Reference is what GetTypeByReference searches for, so a row whose id cannot be read is left
    // out instead of being offered with reference 0.
    if (auto read = lib::sql::Column(row["classifier_id"], o.Reference); !read) continue;
    o.Label = row.Text("classifier_name");
    group.Users.push_back(std::move(o));
  }
  return group;
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  // This list is what connects an API call to its member function, so a new method needs a line
  // here besides its declaration.
  return {
      Bind<api::AddField>(*this, &Server::AddField),
      Bind<api::DeleteField>(*this, &Server::DeleteField),
      Bind<api::GetField>(*this, &Server::GetField),
      Bind<api::GetFieldByAlias>(*this, &Server::GetFieldByAlias),
      Bind<api::GetFieldsAsOptions>(*this, &Server::GetFieldsAsOptions),
      Bind<api::GetFieldsPaginator>(*this, &Server::GetFieldsPaginator),
      Bind<api::GetFiledsByTags>(*this, &Server::GetFiledsByTags),
      Bind<api::GetFiledsByTagsAsOptions>(*this, &Server::GetFiledsByTagsAsOptions),
      Bind<api::GetOptionsGroup>(*this, &Server::GetOptionsGroup),
      Bind<api::GetOrganizationFieldsTags>(*this, &Server::GetOrganizationFieldsTags),
      Bind<api::MapFields>(*this, &Server::MapFields),
      Bind<api::MapFieldsByNames>(*this, &Server::MapFieldsByNames),
      Bind<api::UpdateField>(*this, &Server::UpdateField),
      Bind<api::RenderElement>(*this, &Server::RenderElement),
      Bind<api::RenderForm>(*this, &Server::RenderForm),
      Bind<api::RenderTable>(*this, &Server::RenderTable),
      Bind<api::RenderView>(*this, &Server::RenderView),
      Bind<api::SaveForm>(*this, &Server::SaveForm),
  };
}

void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  auto service = Server::New(std::move(handles));
  // Fatal must not return: on this path service holds no value, and the next line dereferences it.
  if (!service) logger::Fatal("elements: " + service.error().Text());
  Serve(*service, listener, options);
}

}  // namespace services::elements
