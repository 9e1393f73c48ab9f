// Forms of library fields: rendering the editable form, the read-only card, a table and a
// single field from the four templates, and reading a posted form back.
#include <charconv>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/tmpl/template.h"
#include "services/elements/salt.h"
#include "services/elements/server.h"

namespace services::elements {

namespace element = lib::procedure::meta::element;
namespace form = lib::procedure::meta::form;
namespace render = lib::procedure::meta::render;

class Templates {
 public:
  explicit Templates(const std::string& folder) : set_(std::make_shared<tmpl::FileLoader>(folder)) {}

  // Parses the four; the first that is missing or broken is the error.
  base::Result<> Load() {
    for (auto [name, slot] :
         {std::pair{"procedure/form_view.html", &form_view_}, std::pair{"procedure/form_blank.html", &form_blank_},
          std::pair{"procedure/single_element.html", &element_}, std::pair{"procedure/grid.html", &grid_}}) {
      auto parsed = set_.FromFile(name);
      if (!parsed) return std::unexpected(parsed.error());
      *slot = std::move(*parsed);
    }
    return {};
  }

  const tmpl::Template& FormView() const { return *form_view_; }
  const tmpl::Template& FormBlank() const { return *form_blank_; }
  const tmpl::Template& Element() const { return *element_; }
  const tmpl::Template& Grid() const { return *grid_; }

 private:
  tmpl::Set set_;
  std::shared_ptr<const tmpl::Template> form_view_;
  std::shared_ptr<const tmpl::Template> form_blank_;
  std::shared_ptr<const tmpl::Template> element_;
  std::shared_ptr<const tmpl::Template> grid_;
};

base::Result<Server> Server::New(Handles handles) {
  if (auto ok = CheckSalt(handles.salt); !ok) return std::unexpected(ok.error());
  auto templates = std::make_shared<Templates>(handles.templates);
  if (auto loaded = templates->Load(); !loaded) return std::unexpected(loaded.error());
  return Server(std::move(handles), std::move(templates));
}

namespace {

// How one placed field is recorded by alias.
struct Placed {
  std::int16_t order = 0;
  std::uint64_t group = 0;
  bool disabled = false;
  bool required = false;
  std::vector<std::string> tags;
};

// A group text that is a decimal number within 32 bits names that group; anything else none.
std::uint64_t GroupOf(std::string_view text) {
  std::uint32_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return id;
}

std::map<std::string, Placed, std::less<>> Record(const std::vector<types::ProcField>& fields) {
  std::map<std::string, Placed, std::less<>> placed;
  for (const auto& f : fields) {
    std::vector<std::string> tags;
    std::size_t at = 0;
    const std::string& text = f.Tags.Text();
    while (at <= text.size() && !text.empty()) {
      const std::size_t space = text.find(' ', at);
      tags.push_back(text.substr(at, space == std::string::npos ? std::string::npos : space - at));
      if (space == std::string::npos) break;
      at = space + 1;
    }
    placed.insert_or_assign(f.Name, Placed{.order = f.Order,
                                           .group = GroupOf(f.Group),
                                           .disabled = f.Disabled,
                                           .required = f.Required,
                                           .tags = std::move(tags)});
  }
  return placed;
}

render::Orders OrdersOf(const std::map<std::string, Placed, std::less<>>& placed) {
  render::Orders orders;
  for (const auto& [alias, p] : placed) orders.emplace(alias, p.order);
  return orders;
}

// The request's loader context with the acting user, organisation and unit, which the
// request cannot override.
element::OptionsLoaderContext LoaderContext(element::OptionsLoaderContext context, std::uint64_t user,
                                            std::uint64_t organization, std::uint64_t subdivision) {
  context.insert_or_assign("user_id", user);
  context.insert_or_assign("organization_id", organization);
  context.insert_or_assign("subdivision_id", subdivision);
  return context;
}

base::Result<std::string> Execute(const tmpl::Template& t, tmpl::Context context, std::string_view what) {
  auto html = t.Execute(context);
  if (!html) logger::Print(std::string(what) + html.error().Text());
  return html;
}

std::unexpected<base::Error> NeedsUser(std::string_view type_name) {
  return lib::rpc::server::detail::InvalidParams(type_name);
}

// A posted or answered value: a text stays, anything else has its general form.
std::string FirstValue(const element::Element& e) { return e.Value.empty() ? std::string() : e.Value.front(); }

bool ReadsAsId(const std::string& text, std::uint64_t& id) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

nlohmann::json InfoJson(const element::InfoMap& info) {
  if (info.empty()) return nullptr;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, v] : info) out[k] = v;
  return out;
}

}  // namespace

base::Result<form::ElementList> Server::Place(std::uint64_t organization_id,
                                              const std::vector<types::ProcField>& fields) const {
  request::MapFields map{.OrganizationID = organization_id};
  for (const auto& f : fields) {
    map.IDs.push_back(f.ID);
    map.Names.push_back(f.Name);
  }
  auto mapped = MapFieldsByNames(map);
  if (!mapped) {
    logger::Print(mapped.error().Text());
    return std::unexpected(mapped.error());
  }
  form::ElementList elements;
  elements.reserve(mapped->size());
  for (auto& e : *mapped) elements.push_back(std::make_shared<element::Element>(std::move(e)));
  return elements;
}

base::Result<std::set<std::string>> Server::EisRequired(const request::RenderFields& p) const {
  if (p.CheckEisSchema.empty()) return std::set<std::string>{};
  // Only a template of the request's organisation; none, or none of its mapping, marks nothing.
  auto row = Db().Exec(
      "SELECT coalesce(meta_info -> 'integration' -> $3, '{}')::text AS mapping"
      " FROM configurator.procedure_templates WHERE id = $1 AND organization_id = $2",
      db::Args(p.TemplateId, p.OrganizationID, std::string(render::EisMappingKey(p.CheckEisSchema))));
  std::string mapping = "{}";
  if (row && !row->Empty()) mapping = (*row)[0].Text("mapping");
  return render::EisRequiredAliases(mapping, p.EisSchemaNode);
}

base::Result<std::string> Server::RenderForm(const request::RenderFields& p) const {
  if (!p.User) return NeedsUser(request::RenderFields::kTypeName);
  auto elements = Place(p.OrganizationID, p.Fields_);
  if (!elements) return std::unexpected(elements.error());
  const auto placed = Record(p.Fields_);
  const auto context = LoaderContext(p.Context, p.User->UserID, p.OrganizationID, p.SubdivisionID);
  auto eis = EisRequired(p);
  if (!eis) return std::unexpected(eis.error());
  for (auto& e : *elements) {
    const auto it = placed.find(e->Name);
    const Placed none;
    const Placed& at = it == placed.end() ? none : it->second;
    render::SetupElem(*e,
                      {.GroupID = at.group,
                       .Disabled = at.disabled,
                       .Required = at.required,
                       .EisRequired = eis->contains(e->Name),
                       .Tags = at.tags},
                      context, p.CheckIfValid, h_.lots);
  }
  auto page = render::Render(*elements, p.Values, OrdersOf(placed), h_.salt, p.Groups, Env(p.OrganizationID));
  return Execute(templates_->FormBlank(), {{"form", tmpl::Value::From(std::move(page))}}, "");
}

base::Result<std::string> Server::RenderView(const request::RenderFields& p) const {
  auto elements = Place(p.OrganizationID, p.Fields_);
  if (!elements) return std::unexpected(elements.error());
  const auto placed = Record(p.Fields_);
  for (auto& e : *elements) {
    const auto it = placed.find(e->Name);
    e->GroupID = it == placed.end() ? 0 : it->second.group;
  }
  auto page = render::RenderView(*elements, p.Values, OrdersOf(placed), h_.salt, p.Groups, Env(p.OrganizationID));
  return Execute(templates_->FormView(), {{"form", tmpl::Value::From(std::move(page))}}, "Render error ");
}

base::Result<std::string> Server::RenderTable(const request::RenderTable& p) const {
  auto elements = Place(p.OrganizationID, p.Fields_);
  if (!elements) return std::unexpected(elements.error());
  if (p.Values.empty()) return std::string();
  const auto placed = Record(p.Fields_);
  for (auto& e : *elements) {
    const auto it = placed.find(e->Name);
    e->GroupID = it == placed.end() ? 0 : it->second.group;
  }
  std::vector<render::TextColumn> text_columns;
  for (const auto& c : p.WithTextColumns) text_columns.push_back({.N = c.N, .L = c.L});
  auto table = render::RenderTable(*elements, p.Values, OrdersOf(placed), h_.salt, p.Groups, p.WithActions,
                                   Env(p.OrganizationID),
                                   render::TableExtras{.TextColumns = text_columns, .LibraryKinds = true});
  if (!table) return std::unexpected(table.error());
  return Execute(templates_->Grid(), render::TableContext(*table, p.WithActions), "");
}

base::Result<std::string> Server::RenderElement(const request::RenderElement& p) const {
  if (!p.User) return NeedsUser(request::RenderElement::kTypeName);
  const std::string& alias = p.Element->Name;
  auto mapped = MapFieldsByNames(request::MapFields{.OrganizationID = p.OrganizationID, .IDs = {0}, .Names = {alias}});
  if (!mapped) return std::unexpected(mapped.error());
  form::ElementList elements{std::make_shared<element::Element>(std::move(mapped->front()))};
  render::SetupElem(*elements.front(), {}, LoaderContext({}, p.User->UserID, p.OrganizationID, p.SubdivisionID), false,
                    h_.lots);
  lib::procedure::EntityValues values;
  values.emplace(alias, p.Values);
  auto page = render::Render(elements, values, {{alias, 1}}, h_.salt, {}, Env(p.OrganizationID));
  return templates_->Element().Execute({{"form", tmpl::Value::From(std::move(page))}});
}

base::Result<std::map<std::string, response::SavedField>> Server::SaveForm(const request::SaveFields& p) const {
  if (!p.User) return NeedsUser(request::SaveFields::kTypeName);
  auto elements = Place(p.OrganizationID, p.Fields_);
  if (!elements) return std::unexpected(elements.error());
  const auto placed = Record(p.Fields_);
  const auto context = LoaderContext(p.Context, p.User->UserID, p.OrganizationID, p.SubdivisionID);
  form::Form posted = form::New("", h_.salt, h_.loaders);

  nlohmann::json data = nlohmann::json::object();
  for (const auto& [name, value] : p.Data) data[name] = value;
  // Every enabled element is adopted and read first, so each check sees the others' values.
  form::ElementList enabled;
  for (auto& e : *elements) {
    const auto it = placed.find(e->Name);
    if (it != placed.end() && it->second.disabled) continue;
    render::SetupElem(*e, {.GroupID = e->GroupID, .Required = it != placed.end() && it->second.required}, context, true,
                      h_.lots);
    posted.Fields({e});
    if (auto read = render::MapValuesToElement(*e, data); !read) return std::unexpected(read.error());
    enabled.push_back(e);
  }
  std::vector<element::Element*> all;
  for (auto& e : enabled) all.push_back(e.get());

  std::map<std::string, response::SavedField> answer;
  for (auto& e : enabled) {
    response::SavedField entry;
    entry.Value = FirstValue(*e);
    entry.Valid = e->IsValid(all);
    const std::string first = entry.Value;
    if (e->Type == 25) {
      // The lot reader has no JSON form.
      for (auto& box : e->VBoxes) {
        if (box.Type != 7) continue;
        box.Context.SetFunc({});
        box.Context.Set("func", nullptr);
      }
    }
    if (e->Loader) entry.Info = InfoJson(e->Loader->Info(e->OptionsLoaderContext, e->Value));
    if (e->Type == 20 && e->Loader) entry.Label = e->Loader->Labels(e->OptionsLoaderContext, e->Value);
    if ((e->Type == 27 || e->Type == 29 || e->Type == 32 || e->Type == 35) && e->Loader) {
      for (const auto& o : e->Loader->Options(e->OptionsLoaderContext))
        if (o.Value == first) entry.Label = {o.Label};
    }
    if (e->Type == 25 || e->Type == 26 || e->Type == 28) {
      for (const auto& o : e->Options())
        if (o.Value == first) entry.Label = {o.Label};
    }
    std::uint64_t id = 0;
    if (e->Type == 23 && h_.counteragents && ReadsAsId(first, id)) {
      if (auto c = h_.counteragents->GetCounteragent(p.OrganizationID, id)) {
        entry.Label = {c->Name + " " + c->INN};
        entry.Info = nlohmann::json::parse(record::MarshalString(*c), nullptr, false);
      }
    }
    if (e->Type == 1000) {
      const auto at = [&](const char* key) {
        const auto it = e->OptionsLoaderContext.find(key);
        return it == e->OptionsLoaderContext.end() ? std::uint64_t{0} : it->second;
      };
      if (h_.list_items && ReadsAsId(first, id)) {
        if (auto meta = h_.list_items(at("organization_id"), at("reference"), id)) {
          form::Form item = form::New("", h_.salt, h_.loaders);
          item.Unserialize(*meta);
          nlohmann::json info = nlohmann::json::object();
          for (const auto& ie : item.Elements) {
            std::string labels;
            for (const auto& l : ie->Labels) labels += (labels.empty() ? "" : ", ") + l;
            info[ie->Name] = {{"v", FirstValue(*ie)}, {"l", labels}, {"i", InfoJson(ie->Info)}};
          }
          entry.Info = std::move(info);
        }
      }
      if (e->Loader) {
        // Only the items of this field's own classifier version, and only the organisation's.
        auto rows = Db().Exec(
            "SELECT I.item_id, I.item_view_meta FROM user_classifiers.list_items I"
            " JOIN user_classifiers.classifiers C ON C.classifier_id = I.classifier_id AND C.organization_id = $3"
            " WHERE I.classifier_id = $1 AND I.v_xmin <= $2 AND (I.v_xmax = 0 OR I.v_xmax > $2) ORDER BY I.item_id",
            db::Args(at("reference"), at("version_id"), p.OrganizationID));
        if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
        const bool several = e->Value.size() >= 2;
        if (several) {
          std::string list(1, '[');
          for (std::size_t i = 0; i < e->Value.size(); ++i) list += (i ? "," : "") + e->Value[i];
          list += ']';
          entry.Value = std::move(list);
        }
        for (const db::Row& row : *rows) {
          const std::string item_id = row.Text("item_id");
          const auto hits = several ? std::count(e->Value.begin(), e->Value.end(), item_id)
                                    : static_cast<std::ptrdiff_t>(first == item_id);
          if (hits == 0) continue;
          form::Form item = form::New("", h_.salt, h_.loaders);
          item.Unserialize(row.Text("item_view_meta"));
          for (std::ptrdiff_t n = 0; n < hits; ++n)
            for (const auto& ie : item.Elements)
              if (!ie->Disabled) entry.Label.push_back(ie->Formatting());
        }
      }
    }
    entry.Element = *e;
    answer.insert_or_assign(e->Name, std::move(entry));
  }
  return answer;
}

}  // namespace services::elements
