// The log of any document together with everything below it in the log's object tree. It
// has no route guard: the role right of the document kind is checked here as the guard
// would, then the view right on the loaded document.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "controller/business_logs/pages.h"
#include "lib/form/form_parser/form_parser.h"
#include "lib/paginator/paginator.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/tmpl/value.h"

namespace controller::business_logs::detail {

namespace {

namespace render = middleware::render;

// The role right each document kind calls for; other names have no page.
const std::map<std::string, std::string, std::less<>>& CheckByEntity() {
  // Doubles as the list of names the page accepts, matched exactly as they stand in the address.
  // Singular and plural names share a role right.
  static const std::map<std::string, std::string, std::less<>> rights{
      {"gpz", "GPZ"},
      {"gpz_item", "GPZ"},
      {"procedure", "procedure"},
      {"procedure_lot", "procedure"},
      {"contract", "contracts"},
      {"contracts", "contracts"},
      {"demand", "demands"},
      {"demands", "demands"},
      {"demand_item", "demands"},
  };
  return rights;
}

// The view right on the document; a kind without a row is tested with the empty label.
const std::map<std::string, std::string, std::less<>>& RightsViewByEntity() {
  // The names "gpz", "procedure_lot", "contracts" and "demands" have a role right above but no row
  // here.
  static const std::map<std::string, std::string, std::less<>> rights{
      {"contract", "contract_view"},   {"demand", "demand_view"}, {"demand_item", "demand_view"},
      {"procedure", "view_procedure"}, {"gpz_item", "gpz_view"},
  };
  return rights;
}

// Used both for an unknown name and for a kind without a client, so the two get the same answer.
void NotFound(diverere::Context& c) { render::Error(c, base::Error(base::Code::kNotFound, "NOT_FOUND")); }

}  // namespace

// The order matters: the name picks the role right, the guard tests it, and only then is the
// document loaded and its own view right tested. The filters and the log come last, so a refused
// visitor causes no log query.
void GenericIndex(diverere::Context& c, const Pages& p) {
  // A default User stands in when nobody is signed in, which spares the code below a null test;
  // the guard still runs before anything is loaded.
  const auto signed_in = middleware::authentication::CurrentUser(c);
  const lib::auth::User user = signed_in ? *signed_in : lib::auth::User();
  const std::uint64_t id = p.ID(c, "ObjectID");
  const std::string entity = c.Request.Param("ObjectName");
  const auto role = CheckByEntity().find(entity);
  if (role == CheckByEntity().end()) return NotFound(c);
  // Both a missing factory and a factory that returns no guard end in the else branch, so the page
  // is refused rather than shown unguarded.
  if (auto guard = p.guards ? p.guards({.kind = diverere::Access::Kind::kPage, .right = role->second}) : nullptr) {
    guard(c);
    // A guard that refuses has dealt with the request itself; going on would answer it twice.
    if (c.Stopped()) return;
  } else {
    return Fail(c, base::Error(base::Code::kUnavailable, "business logs: no route guards"));
  }
  // A kind with a role right but no document client ("contracts") has no page either.
  const auto client = p.documents.find(entity);
  if (client == p.documents.end() || !client->second) return NotFound(c);
  auto document = client->second->GetObject(id, user.UserID);
  // This failure is put under "err"; the other failures here keep the default key "error".
  if (!document) return Fail(c, document.error(), "err");
  const auto view = RightsViewByEntity().find(entity);
  if (!document->HasAccess(view == RightsViewByEntity().end() ? std::string_view() : std::string_view(view->second)))
    return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));
  // The header maker gets the context and may stop the request too, hence the test after it. It
  // runs only once the view right is confirmed.
  auto header = p.header(c, entity, id, *document, user);
  if (c.Stopped()) return;

  const std::uint64_t page = lib::paginator::CurrentPage(c);
  auto offset = Offset(page);
  if (!offset) return Fail(c, offset.error());
  const std::string tag = c.Request.Get("tag");
  if (auto checked = CheckText("tag", tag); !checked) return Fail(c, checked.error());
  std::vector<std::string> types = Types(c, {"create", "view", "update", "delete", "action", "errors"});
  // Remembered before the defaults are filled in, because the template is told whether the reader
  // chose any types. The defaults leave out "view" and "errors".
  const bool types_default = types.empty();
  if (types_default) types = {"action", "delete", "update", "create"};
  // Unreadable filters are no filters: every user, no pointer.
  std::int64_t user_filter = -1;
  if (const std::string text = c.Request.Get("user"); !text.empty()) {
    // The sign is cut off and the digits are read within 63 bits, so both the cast and the
    // negation fit: "-5" is read as 5 and becomes -5.
    const bool negative = text.front() == '-';
    if (auto n = lib::form::form_parser::ReadUnsigned(std::string_view(text).substr(negative ? 1 : 0), 63))
      user_filter = negative ? -static_cast<std::int64_t>(*n) : static_cast<std::int64_t>(*n);
  }
  const std::uint64_t pointer = lib::form::form_parser::ReadUnsigned(c.Request.Get("pointer"), 64).value_or(0);
  const auto from = ReadTime(c.Request.Get("from"));
  const auto to = ReadTime(c.Request.Get("to"));

  // The tree is both the list shown on the page and the set of objects a reader may choose from.
  auto tree = p.log->ObjectTree(user.OrganizationID, id, entity);
  if (!tree) return Fail(c, tree.error());
  const std::vector<std::string> chosen = All(c, "log_object[]");
  // Counts the raw values, repeats included, before any is parsed: 1000 pass and 1001 are refused.
  if (chosen.size() > kMaxObjects) return Fail(c, base::Error(base::Code::kInvalid, "TOO_MANY_LOG_OBJECTS"));
  std::vector<std::uint64_t> objects;
  // No choice means the whole tree.
  if (chosen.empty()) {
    for (const auto& o : *tree) objects.push_back(o.ObjectID);
  } else {
    std::unordered_set<std::uint64_t> known;
    for (const auto& o : *tree) known.insert(o.ObjectID);
    for (const auto& text : chosen) {
      auto n = lib::form::form_parser::ReadUnsigned(text, 64);
      // Unlike the user and pointer filters, a single unreadable object id refuses the page.
      if (!n) return Fail(c, base::Error(base::Code::kInvalid, fmt::format("INVALID_LOG_OBJECT {}", n.error().Text())));
      // Objects of other documents are not this page's to show.
      if (known.contains(*n)) objects.push_back(*n);
    }
  }
  components::event_log::EntryFilter filter{.object_ids = std::move(objects),
                                            .user_id = user_filter,
                                            .types = types,
                                            .pointer_id = pointer,
                                            .tag = tag,
                                            .from = from.value_or(lib::sql::Date()),
                                            .to = to.value_or(lib::sql::Date()),
                                            .limit = kRowsPerPage,
                                            .offset = *offset};
  auto [entries, read] = p.log->LogEntries(filter);
  if (!read) return Fail(c, read.error());
  // Comes after the read for the same reason as on the per-kind pages, and uses the kind's name as
  // the address gave it.
  p.LogView(user, entity, id);

  // Built from the request and not from types, so default types do not turn into explicit choices
  // in the page links.
  auto query = Query(c, {"user", "from", "to", "create", "view", "update", "delete", "action", "errors", "tag"});
  // Query keeps just the first value of a key, so the full list of chosen objects is put in
  // separately.
  if (!chosen.empty()) query["log_object[]"] = chosen;
  auto paginator = lib::paginator::NewPaginator(
      page, entries.meta.Total, kRowsPerPage,
      fmt::format("/bl/{}/{}/", PathEscape(entity), PathEscape(p.ids.EncryptURLUint(id))), query);
  // The tree is moved away here, which is possible only after the object filter has been built
  // from it. The page gets all its objects, not just the chosen ones.
  tmpl::Context data{
      {"objects", tmpl::Value::From(std::move(*tree))},
      {"logs", tmpl::Value::From(std::move(entries.entries))},
      {"entity", tmpl::Value(entity)},
      {"entityId", tmpl::Value(id)},
      {"Number", tmpl::Value(document->Entity_number)},
      {"links", tmpl::Value::From(std::move(header.links))},
      {"xrefs", tmpl::Value::From(std::move(header.xrefs))},
      {"xlinks", tmpl::Value::From(std::move(header.xlinks))},
      {"pointerFilter", tmpl::Value(pointer)},
      {"userIDFilter", tmpl::Value(user_filter)},
      {"tagFilter", tmpl::Value(tag)},
      {"users", tmpl::Value::From(std::move(entries.meta.Users))},
      {"pointers", tmpl::Value::From(std::move(entries.meta.Pointers))},
      {"allTags", tmpl::Value::From(std::move(entries.meta.Tags))},
      {"from", tmpl::Value(c.Request.Get("from"))},
      {"to", tmpl::Value(c.Request.Get("to"))},
      {"typesFilterDefault", tmpl::Value(types_default)},
      {"objectFilter", tmpl::Value::From(chosen)},
      {"paginator", tmpl::Value::From(std::move(paginator))},
  };
  for (std::string_view t : {"create", "view", "update", "delete", "action", "errors"})
    data.emplace(std::string(t), tmpl::Value(!c.Request.Get(t).empty()));
  render::HTML(c, "business_logs/index.html", std::move(data));
}

}  // namespace controller::business_logs::detail
