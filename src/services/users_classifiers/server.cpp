/*
 * Answers the classifier service's calls by running parameterised PostgreSQL statements and
 * turning their rows into records. Items are kept as versioned rows: v_xmin is the version a row
 * appears in, v_xmax the one that closes it, 0 while it is open, and the item queries written out
 * here filter on that pair. Labels and options are built by ItemLabel from the item's own stored
 * form. ApplyFields combines the caller's elements with the attributes from ReadAttributes before
 * storing them. Methods pairs the api's calls with the members that answer them, and InitServer
 * builds the service and serves it.
 */
#include "services/users_classifiers/server.h"

#include <algorithm>
#include <string>
#include <utility>

#include "helper/text.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/serve.h"

namespace services::users_classifiers {

namespace element = lib::procedure::meta::element;
namespace form = lib::procedure::meta::form;

namespace {

// Rows of classifier $1 visible at version $2.
constexpr std::string_view kVisibleAt = "I.v_xmin <= $2 AND (I.v_xmax = 0 OR I.v_xmax > $2)";

// Takes the new id from the single row a creating function returns. The column name must match the
// one selected in the statement, because the value is looked up by it.
base::Result<std::uint64_t> NewId(const db::Result<db::Rows>& rows, std::string_view column) {
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  std::uint64_t id = 0;
  // A value that cannot be read as an unsigned number becomes an error, so a caller does not get
  // the initial 0 as an id.
  if (auto read = lib::sql::Column((*row)[column], id); !read) return std::unexpected(read.error());
  return id;
}

// Every row of (item_id, item_view_meta) as an option labelled from its own form.
base::Result<std::vector<element::Options>> ToOptions(const db::Result<db::Rows>& rows) {
  // The result may be a failed statement, so this test comes before rows is dereferenced. No rows
  // at all is a success with an empty list.
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<element::Options> out;
  out.reserve(rows->Size());
  for (const db::Row& row : *rows)
    out.push_back(element::Options{.Label = ItemLabel(row.Text("item_view_meta")), .Value = row.Text("item_id")});
  return out;
}

}  // namespace

// Joins the formatted values of the enabled elements with single spaces, in stored order. With
// "Anna" disabled, "Oslo" and "12" give "Oslo 12"; a form without enabled elements gives empty
// text.
std::string ItemLabel(std::string_view view_meta) {
  // A new form per row, so nothing of one item carries over to the next.
  form::Form item = form::New("", "");
  item.Unserialize(view_meta);
  std::string label;
  bool first = true;
  for (const auto& e : item.Elements) {
    // Elements are held through pointers that may be null; such entries are skipped along with the
    // disabled ones and add no space.
    if (!e || e->Disabled) continue;
    // The flag, not label.empty(), decides on the space, so an element that formats to nothing
    // still counts: "" followed by "x" gives " x".
    if (!first) label += ' ';
    label += e->Formatting();
    first = false;
  }
  return label;
}

base::Result<std::uint64_t> Server::AddClassifierList(const request::AddClassifierList& p) const {
  // The arguments bind by position, so their order here has to follow the parameters of the stored
  // function.
  return NewId(Db().Exec("SELECT classifier_id FROM user_classifiers.add_classifier_list($1, $2, $3, $4)",
                         db::Args(p.OrganizationID, p.Name, p.Description, p.ChangerID)),
               "classifier_id");
}

base::Result<lib::rpc::NoResult> Server::UpdateClassifier(const request::UpdateClassifier& p) const {
  return lib::sql::Done(Db().Exec("SELECT user_classifiers.update_classifier($1, $2, $3, $4, $5)",
                                  db::Args(p.OrganizationID, p.ID, p.Name, p.Description, p.ChangerID)));
}

base::Result<lib::rpc::NoResult> Server::DeleteClassifier(const request::DeleteClassifier& p) const {
  // This function takes the classifier before the organisation, unlike update_classifier and
  // get_classifier. Both are numbers, so a swap would not show up when compiling.
  return lib::sql::Done(Db().Exec("SELECT user_classifiers.delete_classifier($1, $2, $3)",
                                  db::Args(p.ClassifierID, p.OrganizationID, p.ChangerID)));
}

base::Result<types::Classifier> Server::GetClassifier(const request::GetClassifier& p) const {
  // The organisation is part of the look-up, so the classifier id is not enough to address a row.
  return lib::sql::One<types::Classifier>(
      Db().Exec("SELECT classifier_id, classifier_name, classifier_description, classifier_type, can_edit_fields"
                " FROM user_classifiers.get_classifier($1, $2)",
                db::Args(p.OrganizationID, p.ID)));
}

base::Result<std::vector<response::GetClassifiers>> Server::GetClassifiers(const request::GetClassifiers& p) const {
  // The name is lowered in SQL and the query in C++, so the match ignores case; lowering one side
  // alone would break it. The inner join means a classifier is listed only if it has a row in
  // counters. An empty query switches the name filter off.
  return lib::sql::All<response::GetClassifiers>(Db().Exec(
      "SELECT C.classifier_id, C.classifier_name, C.classifier_description, C.classifier_type, C.can_edit_fields,"
      " N.items_counter, C.created, C.updated"
      " FROM user_classifiers.classifiers C JOIN user_classifiers.counters N ON N.classifier_id = C.classifier_id"
      " WHERE C.organization_id = $1 AND C.is_deleted = $2"
      " AND ($3 = '' OR lower(C.classifier_name) LIKE user_classifiers.search_pattern($3))"
      " ORDER BY C.classifier_id",
      db::Args(p.OrganizationID, p.IsDeleted, helper::ToLower(p.Query))));
}

base::Result<std::uint64_t> Server::AddClassifierField(const request::AddClassifierField& p) const {
  // The stored function wants the order and changer before the display flag, which differs from
  // the order of the record's members.
  return NewId(Db().Exec("SELECT c_field_id FROM user_classifiers.add_classifier_field($1, $2, $3, $4, $5, $6)",
                         db::Args(p.OrganizationID, p.ClassifierID, p.FieldID, p.Order, p.ChangerID, p.DisplayLabel)),
               "c_field_id");
}

// Changes the order, the display flag and the changer of an attribute; the library field behind it
// stays the same.
base::Result<std::uint64_t> Server::EditClassifierField(const request::EditClassifierField& p) const {
  // The join to classifiers ties the update to the organisation: an attribute of another
  // organisation's classifier matches no row. FieldID is compared with c_field_id, the attribute's
  // id, not with the library's field_id.
  auto changed = lib::sql::Changed(
      Db().Exec("UPDATE user_classifiers.classifiers_fields CF SET field_order = $1, display_label = $2,"
                " changer_id = $3 FROM user_classifiers.classifiers C"
                " WHERE CF.c_field_id = $4 AND CF.classifier_id = $5 AND C.classifier_id = CF.classifier_id"
                " AND C.organization_id = $6",
                db::Args(p.Order, p.DisplayLabel, p.ChangerID, p.FieldID, p.ClassifierID, p.OrganizationID)));
  if (!changed) return std::unexpected(changed.error());
  // An edit creates no id, so 0 stands in the answer that the add fills with one.
  return std::uint64_t{0};
}

base::Result<lib::rpc::NoResult> Server::DeleteClassifierField(const request::DeleteClassifierField& p) const {
  return lib::sql::Done(Db().Exec("SELECT user_classifiers.delete_classifier_field($1, $2, $3, $4)",
                                  db::Args(p.OrganizationID, p.ClassifierID, p.ID, p.ChangerID)));
}

base::Result<types::Field> Server::GetClassifierField(const request::GetClassifierField& p) const {
  // Filters the same function that GetClassifierFields reads, so one field and the full list show
  // an attribute alike.
  auto field = lib::sql::One<types::Field>(
      Db().Exec("SELECT * FROM user_classifiers.get_classifier_fields($1, $2) WHERE field_id = $3",
                db::Args(p.OrganizationID, p.ClassifierID, p.ID)));
  // TypeName is filled from Type after the read, in both field readers. A failed result has no
  // field to fill and is returned as it is.
  if (field) field->TypeName = std::string(element::KindLabel(field->Type));
  return field;
}

base::Result<std::vector<types::Field>> Server::GetClassifierFields(const request::GetClassifierFields& p) const {
  auto fields = lib::sql::All<types::Field>(Db().Exec("SELECT * FROM user_classifiers.get_classifier_fields($1, $2)",
                                                      db::Args(p.OrganizationID, p.ClassifierID)));
  // Iterating by reference matters: the names are written into the records that are returned.
  if (fields)
    for (types::Field& f : *fields) f.TypeName = std::string(element::KindLabel(f.Type));
  return fields;
}

// In the attributes' order, so that the applied form follows it.
base::Result<std::vector<std::uint64_t>> Server::GetClassifierFieldsIDs(
    const request::GetClassifierFieldsIDs& p) const {
  // A classifier that is unknown or belongs to another organisation gives an empty list, not an
  // error. Equal field_order values fall back to c_field_id, which keeps the order the same from
  // call to call.
  auto rows = Db().Exec(
      "SELECT CF.field_id FROM user_classifiers.classifiers_fields CF"
      " JOIN user_classifiers.classifiers C ON C.classifier_id = CF.classifier_id"
      " WHERE CF.classifier_id = $1 AND C.organization_id = $2 ORDER BY CF.field_order, CF.c_field_id",
      db::Args(p.ClassifierID, p.OrganizationID));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<std::uint64_t> ids;
  ids.reserve(rows->Size());
  for (const db::Row& row : *rows) {
    std::uint64_t id = 0;
    // One unreadable id fails the whole call, so a shortened list is not passed off as complete.
    if (auto read = lib::sql::Column(row["field_id"], id); !read) return std::unexpected(read.error());
    ids.push_back(id);
  }
  return ids;
}

namespace {

// A classifier's attribute as the item form shows it: shown in lists or not, and its place.
struct Attribute {
  // True when the attribute is shown, the inverse of the Disabled flag on an element.
  bool shown = false;
  std::uint64_t position = 0;
};
using Attributes = std::map<std::string, Attribute, std::less<>>;

// The attributes of classifier $1 of organisation $2 by library field name, placed by their
// order and then their id, from 1.
base::Result<Attributes> ReadAttributes(db::Pool db, std::uint64_t classifier, std::uint64_t organization) {
  // row_number turns orders with gaps and ties into places without them: orders 5, 5, 9 with ids
  // 12, 10, 11 become places 2, 1, 3. It runs after the WHERE, so other classifiers' attributes do
  // not shift the count. The rows come in no set order; the place is carried in n.
  auto rows = db.Exec(
      "SELECT F.field_name, CF.display_label, row_number() OVER (ORDER BY CF.field_order, CF.c_field_id) AS n"
      " FROM user_classifiers.classifiers_fields CF"
      " JOIN user_classifiers.classifiers C ON C.classifier_id = CF.classifier_id"
      " JOIN elements.fields F ON F.field_id = CF.field_id"
      " WHERE CF.classifier_id = $1 AND C.organization_id = $2",
      db::Args(classifier, organization));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  Attributes attributes;
  for (const db::Row& row : *rows) {
    Attribute a;
    if (auto read = lib::sql::Column(row["display_label"], a.shown); !read) return std::unexpected(read.error());
    if (auto read = lib::sql::Column(row["n"], a.position); !read) return std::unexpected(read.error());
    // Elements refer to attributes by name, hence the key. Should a name occur twice, the row read
    // last replaces the earlier one.
    attributes.insert_or_assign(row.Text("field_name"), a);
  }
  return attributes;
}

}  // namespace

// Despite the method's name, true in the answer means shown. The client's FieldsIDs holds such a
// map as Shown.
base::Result<std::map<std::string, bool>> Server::GetClassifierFieldsDisabled(
    const request::GetClassifierFieldsIDs& p) const {
  auto attributes = ReadAttributes(Db(), p.ClassifierID, p.OrganizationID);
  if (!attributes) return std::unexpected(attributes.error());
  std::map<std::string, bool> shown;
  // Drops the position and keeps the flag; the order of the attributes comes from
  // GetClassifierFieldsIDs.
  for (const auto& [name, a] : *attributes) shown.emplace(name, a.shown);
  return shown;
}

// The stored form follows the attributes whatever the caller sent: elements in the
// attributes' order (then their id), numbered from 1, and disabled exactly where the
// attribute is not shown in lists. Elements that are no attribute keep their place after them.
base::Result<lib::rpc::NoResult> Server::ApplyFields(const request::ApplyFields& p) const {
  std::vector<element::Element> elements;
  // The text is parsed before the database is asked, so malformed JSON is answered as invalid
  // input with the parser's message and nothing is stored.
  if (auto read = record::Unmarshal(p.ElementsMeta, elements); !read)
    return base::Fail(base::Code::kInvalid, "elements: " + read.error().Text());
  auto read = ReadAttributes(Db(), p.ClassifierID, p.OrganizationID);
  if (!read) return std::unexpected(read.error());
  // Refers into read, which therefore has to outlive the sort and the loop below.
  const Attributes& attributes = *read;
  // An element that is no attribute gets the largest 64-bit value as its place, which puts it
  // behind the real ones, as those count up from 1.
  const auto position = [&](const element::Element& e) {
    const auto it = attributes.find(e.Name);
    return it == attributes.end() ? std::uint64_t(-1) : it->second.position;
  };
  // Stability keeps elements with equal places in the order sent. With a at 1 and b at 2, the list
  // x, b, y, a becomes a, b, x, y.
  std::stable_sort(elements.begin(), elements.end(),
                   [&](const element::Element& a, const element::Element& b) { return position(a) < position(b); });
  std::int16_t order = 0;
  for (element::Element& e : elements) {
    // Numbers the sorted list from 1 and overwrites whatever Order was sent. The item queries sort
    // the columns by this number, so it must be set after the sort.
    e.Order = ++order;
    // An element that is no attribute keeps the Disabled flag it was sent with.
    if (const auto it = attributes.find(e.Name); it != attributes.end()) e.Disabled = !it->second.shown;
  }
  // What is stored is the adjusted list, serialised anew, not p.ElementsMeta.
  return lib::sql::Done(
      Db().Exec("SELECT user_classifiers.apply_fields($1, $2, $3, $4)",
                db::Args(p.OrganizationID, p.ClassifierID, record::MarshalString(elements, false), p.ChangerID)));
}

base::Result<std::string> Server::GetFormElements(const request::GetFormElements& p) const {
  // The classifier goes first here and the organisation second, the other way round from
  // apply_fields, which writes the list.
  auto row = lib::sql::One(Db().Exec("SELECT elements_meta FROM user_classifiers.get_form_elements($1, $2)",
                                     db::Args(p.ClassifierID, p.OrganizationID)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  // Handed on as text without parsing; the caller decodes it.
  return row->Text("elements_meta");
}

base::Result<std::uint64_t> Server::AddListItem(const request::AddListItem& p) const {
  // Answers the id of the new row, which is what fields store as the chosen value and GetLabels
  // later looks up.
  return NewId(Db().Exec("SELECT item_id FROM user_classifiers.add_list_item($1, $2, $3, $4, $5)",
                         db::Args(p.OrganizationID, p.ClassifierID, p.ViewMeta, p.TsString, p.ChangerID)),
               "item_id");
}

base::Result<lib::rpc::NoResult> Server::UpdateListItem(const request::UpdateListItem& p) const {
  // p.ID is the third argument and names the row to replace; the form and search text are passed
  // whole.
  return lib::sql::Done(
      Db().Exec("SELECT user_classifiers.update_list_item($1, $2, $3, $4, $5, $6)",
                db::Args(p.OrganizationID, p.ClassifierID, p.ID, p.ViewMeta, p.TsString, p.ChangerID)));
}

base::Result<lib::rpc::NoResult> Server::DeleteListItem(const request::DeleteListItem& p) const {
  return lib::sql::Done(Db().Exec("SELECT user_classifiers.delete_list_item($1, $2, $3, $4)",
                                  db::Args(p.OrganizationID, p.ClassifierID, p.ID, p.ChangerID)));
}

base::Result<types::Item> Server::GetListItem(const request::GetListItem& p) const {
  // The cast fixes the type of the third parameter, so PostgreSQL can resolve the function call
  // without guessing it.
  return lib::sql::One<types::Item>(Db().Exec(
      "SELECT item_id, item_view_meta, item_ts_string FROM user_classifiers.get_list_item($1, $2, $3::bigint)",
      db::Args(p.OrganizationID, p.ClassifierID, p.ItemID)));
}

// One row: the total, the applied columns by their order, and the page of current items.
base::Result<response::ListItemsPaginator> Server::ListItemsPaginator(const request::ListItemsPaginator& p) const {
  // Without a query the total is the stored counter; with one it is counted under the same version
  // and pattern conditions as the page, so a change to one must be made to both. json_agg over no
  // rows yields NULL, which the Scan of Columns and Rows refuses, hence the '[]' fallbacks. The
  // inner ORDER BY decides which rows fall on the page, the outer one their order in the JSON. A
  // page past the end has no rows but keeps its total.
  return lib::sql::One<response::ListItemsPaginator>(Db().Exec(
      "SELECT CASE WHEN $2 = '' THEN N.items_counter ELSE"
      " (SELECT count(*) FROM user_classifiers.list_items I WHERE I.classifier_id = C.classifier_id"
      " AND I.v_xmin <= C.version_id AND (I.v_xmax = 0 OR I.v_xmax > C.version_id)"
      " AND lower(I.item_ts_string) LIKE user_classifiers.search_pattern($2)) END AS total,"
      " coalesce((SELECT json_agg(json_build_object('n', E.e->>'n', 'l', E.e->>'l')"
      " ORDER BY coalesce((E.e->>'o')::int, 0), E.n)"
      " FROM json_array_elements(C.elements_meta::json) WITH ORDINALITY AS E(e, n)), '[]') AS columns,"
      " coalesce((SELECT json_agg(json_build_object('i', P.item_id, 'm', P.item_view_meta) ORDER BY P.item_id)"
      " FROM (SELECT I.item_id, I.item_view_meta FROM user_classifiers.list_items I"
      " WHERE I.classifier_id = C.classifier_id"
      " AND I.v_xmin <= C.version_id AND (I.v_xmax = 0 OR I.v_xmax > C.version_id)"
      " AND ($2 = '' OR lower(I.item_ts_string) LIKE user_classifiers.search_pattern($2))"
      " ORDER BY I.item_id LIMIT $3 OFFSET $4) P), '[]') AS rows"
      " FROM user_classifiers.classifiers C JOIN user_classifiers.counters N ON N.classifier_id = C.classifier_id"
      " WHERE C.classifier_id = $1 AND C.organization_id = $5",
      db::Args(p.ClassifierID, helper::ToLower(p.Query), p.Limiter.Limit(), p.Limiter.Offset(), p.OrganizationID)));
}

base::Result<response::ListItemsPaginator> Server::GetAllItems(const request::GetAllItems& p) const {
  // Same columns and visibility rule as the page query, without search or limit. The rows also
  // carry the guid under g, and their json_agg has no ORDER BY, so callers cannot rely on an
  // order.
  return lib::sql::One<response::ListItemsPaginator>(Db().Exec(
      "SELECT N.items_counter AS total,"
      " coalesce((SELECT json_agg(json_build_object('n', E.e->>'n', 'l', E.e->>'l')"
      " ORDER BY coalesce((E.e->>'o')::int, 0), E.n)"
      " FROM json_array_elements(C.elements_meta::json) WITH ORDINALITY AS E(e, n)), '[]') AS columns,"
      " coalesce((SELECT json_agg(json_build_object('i', I.item_id, 'g', I.guid, 'm', I.item_view_meta))"
      " FROM user_classifiers.list_items I WHERE I.classifier_id = C.classifier_id"
      " AND I.v_xmin <= C.version_id AND (I.v_xmax = 0 OR I.v_xmax > C.version_id)), '[]') AS rows"
      " FROM user_classifiers.classifiers C JOIN user_classifiers.counters N ON N.classifier_id = C.classifier_id"
      " WHERE C.classifier_id = $1",
      db::Args(p.ClassifierID)));
}

// Row ids name one version of one item for ever, so the version does not narrow the look-up.
base::Result<std::vector<std::string>> Server::GetLabels(const request::GetLabels& p) const {
  // With nothing to look up the answer is known, so the database is not asked.
  if (p.Values.Empty()) return std::vector<std::string>{};
  // Labels follow the row ids, not the order asked for, and a repeated or unknown id adds none:
  // values 9, 4, 9 give the labels of 4 and 9. The answer can thus be shorter than the request and
  // cannot be matched to it by index.
  auto rows = Db().Exec(
      "SELECT item_id, item_view_meta FROM user_classifiers.list_items"
      " WHERE classifier_id = $1 AND item_id = ANY($2::bigint[]) ORDER BY item_id",
      db::Args(p.ClassifierID, p.Values.Value()));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<std::string> labels;
  labels.reserve(rows->Size());
  for (const db::Row& row : *rows) labels.push_back(ItemLabel(row.Text("item_view_meta")));
  return labels;
}

// Version 0 reads the open rows: the newest row of every item that is not deleted.
base::Result<std::vector<element::Options>> Server::GetXHROption(const request::GetXHROption& p) const {
  // Runs before the search, so options of a classifier outside the organisation are not read. 0
  // skips the check.
  if (p.OrganizationID != 0) {
    auto own = lib::sql::One(
        Db().Exec("SELECT 1 FROM user_classifiers.classifiers WHERE classifier_id = $1 AND organization_id = $2",
                  db::Args(p.ClassifierID, p.OrganizationID)));
    // No matching row is an error here, unlike an empty search below, which succeeds with no
    // options.
    if (!own) return std::unexpected(lib::sql::Error(own.error()));
  }
  // Lowered once for both branches, to match the lower() on the stored search text.
  const std::string q = helper::ToLower(p.Query);
  if (p.VersionID != 0)
    return ToOptions(Db().Exec(
        "SELECT item_id, item_view_meta FROM ((SELECT I.item_id, I.item_view_meta FROM user_classifiers.list_items I"
        " WHERE I.classifier_id = $1 AND " +
            std::string(kVisibleAt) +
            " AND ($3 = '' OR lower(I.item_ts_string) LIKE user_classifiers.search_pattern($3))"
            " ORDER BY I.item_id LIMIT " +
            std::to_string(kOptionsLimit) +
            ") UNION SELECT I.item_id, I.item_view_meta FROM user_classifiers.list_items I"
            " WHERE I.classifier_id = $1 AND I.item_id = $4) R ORDER BY item_id",
        db::Args(p.ClassifierID, p.VersionID, q, p.ItemID)));
  // Without a version parameter the numbers shift: the query is $2 and the chosen row $3. The test
  // v_xmax = 0 takes the place of the version range.
  return ToOptions(Db().Exec(
      "SELECT item_id, item_view_meta FROM ((SELECT I.item_id, I.item_view_meta FROM user_classifiers.list_items I"
      " WHERE I.classifier_id = $1 AND I.v_xmax = 0"
      " AND ($2 = '' OR lower(I.item_ts_string) LIKE user_classifiers.search_pattern($2))"
      " ORDER BY I.item_id LIMIT " +
          std::to_string(kOptionsLimit) +
          ") UNION SELECT I.item_id, I.item_view_meta FROM user_classifiers.list_items I"
          " WHERE I.classifier_id = $1 AND I.item_id = $3) R ORDER BY item_id",
      db::Args(p.ClassifierID, q, p.ItemID)));
}

base::Result<std::vector<element::Options>> Server::DirectLoader(const request::DirectLoader& p) const {
  // Uses the visibility rule of GetXHROption but has no search and no limit, so the list grows
  // with the classifier. Here too the version has to be $2.
  if (p.VersionID != 0)
    return ToOptions(
        Db().Exec("SELECT I.item_id, I.item_view_meta FROM user_classifiers.list_items I"
                  " WHERE I.classifier_id = $1 AND " +
                      std::string(kVisibleAt) + " ORDER BY I.item_id",
                  db::Args(p.ClassifierID, p.VersionID)));
  // Deleted items have no open row, so they drop out by v_xmax = 0 without a separate flag.
  return ToOptions(
      Db().Exec("SELECT I.item_id, I.item_view_meta FROM user_classifiers.list_items I"
                " WHERE I.classifier_id = $1 AND I.v_xmax = 0 ORDER BY I.item_id",
                db::Args(p.ClassifierID)));
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  // A new call needs its entry here as well as its member function; the api type on the left has
  // to be paired with the member of the same name.
  return {
      Bind<api::AddClassifierList>(*this, &Server::AddClassifierList),
      Bind<api::UpdateClassifier>(*this, &Server::UpdateClassifier),
      Bind<api::DeleteClassifier>(*this, &Server::DeleteClassifier),
      Bind<api::GetClassifier>(*this, &Server::GetClassifier),
      Bind<api::GetClassifiers>(*this, &Server::GetClassifiers),
      Bind<api::AddClassifierField>(*this, &Server::AddClassifierField),
      Bind<api::EditClassifierField>(*this, &Server::EditClassifierField),
      Bind<api::DeleteClassifierField>(*this, &Server::DeleteClassifierField),
      Bind<api::GetClassifierField>(*this, &Server::GetClassifierField),
      Bind<api::GetClassifierFields>(*this, &Server::GetClassifierFields),
      Bind<api::GetClassifierFieldsIDs>(*this, &Server::GetClassifierFieldsIDs),
      Bind<api::GetClassifierFieldsDisabled>(*this, &Server::GetClassifierFieldsDisabled),
      Bind<api::ApplyFields>(*this, &Server::ApplyFields),
      Bind<api::GetFormElements>(*this, &Server::GetFormElements),
      Bind<api::AddListItem>(*this, &Server::AddListItem),
      Bind<api::UpdateListItem>(*this, &Server::UpdateListItem),
      Bind<api::DeleteListItem>(*this, &Server::DeleteListItem),
      Bind<api::GetListItem>(*this, &Server::GetListItem),
      Bind<api::ListItemsPaginator>(*this, &Server::ListItemsPaginator),
      Bind<api::GetAllItems>(*this, &Server::GetAllItems),
      Bind<api::GetLabels>(*this, &Server::GetLabels),
      Bind<api::GetXHROption>(*this, &Server::GetXHROption),
      Bind<api::DirectLoader>(*this, &Server::DirectLoader),
  };
}

void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  // The pool is moved into the service, which is a local and ends when this function returns.
  Server service(std::move(pool));
  Serve(service, listener, options);
}

}  // namespace services::users_classifiers
