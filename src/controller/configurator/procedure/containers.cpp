// The document-container type designer: the list, the three add pages, the edit page,
// deletion and the states of an object kind.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/configurator/procedure/pages.h"
#include "controller/configurator/procedure/procedure.h"
#include "diverere/tools/tools.h"
#include "lib/contract/states.h"
#include "lib/demands/item.h"
#include "lib/files/file.h"
#include "lib/gpz/gpz.h"
#include "lib/procedure/states/states.h"
#include "lib/vezede/validator/validator.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"

namespace controller::configurator::procedure {

namespace {

namespace render = middleware::render;
using lib::jvezede::Options;
using lib::procedure::DocContainer;

struct Kind {
  std::string_view kind;
  std::string_view label;
};

constexpr Kind kProcedureFamily[] = {
    {"procedure", "Процедура"}, {"procedure_lot", "Лот процедуры"}, {"gpz_item", "Позиция плана"}};
constexpr Kind kContract[] = {{"contract", "Договор"}};
constexpr Kind kDemand[] = {{"demand", "Потребность"}};

template <std::size_t N>
std::vector<Options> OptionsOf(const Kind (&kinds)[N]) {
  std::vector<Options> out;
  for (const auto& k : kinds) out.push_back({.Name = std::string(k.label), .Value = std::string(k.kind)});
  return out;
}

std::string ValueText(const Options& o) { return o.Value.is_string() ? o.Value.get<std::string>() : o.Value.dump(); }

bool Offers(const std::vector<Options>& options, std::string_view value) {
  return std::ranges::any_of(options, [&](const Options& o) { return ValueText(o) == value; });
}

// One choice of a select as the page draws it.
struct Choice {
  std::string Name;
  std::string Value;
  bool Selected = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Choice;
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(Value), TOLM_FIELD(Selected));
  }
};

// The owning document type as the add page names it.
struct Owner {
  std::uint64_t Id = 0;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Owner;
    return record::Describe(TOLM_FIELD(Id), TOLM_FIELD(Name));
  }
};

// An owning document type with its container types, for the list.
struct Group {
  std::string Kind;  // "procedure", "contract" or "demand"
  std::string AddPath;
  std::uint64_t Id = 0;
  std::string Name;
  std::vector<DocContainer> Containers;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Group;
    return record::Describe(TOLM_FIELD(Kind), TOLM_FIELD(AddPath), TOLM_FIELD(Id), TOLM_FIELD(Name),
                            TOLM_FIELD(Containers));
  }
};

// The owning types of one kind.
struct Section {
  std::string Kind;
  std::string Title;
  std::vector<Group> Owners;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Section;
    return record::Describe(TOLM_FIELD(Kind), TOLM_FIELD(Title), TOLM_FIELD(Owners));
  }
};

struct StatesAnswer {
  std::vector<Options> List;

  template <class = void>
  static constexpr auto Fields() {
    using Self = StatesAnswer;
    return record::Describe(TOLM_FIELD(List).Json("options"));
  }
};

bool InFamily(std::string_view kind) {
  return kind == "procedure" || kind == "procedure_lot" || kind == "gpz_item" || kind == "gpz" || kind == "lot";
}

lib::vezede::Vezede Bind(DocContainer& d, const Pages& p, const lib::auth::User& user) {
  auto f = lib::vezede::New(d, p.services->binder, user.SessionID, "form");
  f.SetValidators({{"name",
                    {lib::vezede::NotEmpty(std::string(kEmpty)),
                     std::make_shared<const lib::vezede::validator::LenMinMax>(std::string(kTooLong), 0,
                                                                               static_cast<std::int64_t>(kNameMax))}}});
  return f;
}

// Whether the record read from a valid form chose only what the page offered: a kind of
// `kinds` (the stored one, when the type exists: the store keeps a type's kind), states of
// that kind and container types of the organisation. A field that chose something else gets
// the message.
bool Offered(lib::vezede::Vezede& f, const DocContainer& d, const std::vector<Options>& kinds,
             const std::vector<DocContainer>& all, std::string_view stored_kind) {
  bool ok = true;
  auto refuse = [&](std::string_view name) {
    if (auto* field = f.GetField(name)) field->Error = std::string(kNotOffered);
    ok = false;
  };
  if (!Offers(kinds, d.ParentObject) || (!stored_kind.empty() && d.ParentObject != stored_kind)) refuse("po");
  const auto states = StatesByEnt(d.ParentObject);
  if (!std::ranges::all_of(d.States, [&](const std::string& s) { return Offers(states, s); })) refuse("states");
  if (!std::ranges::all_of(d.ExportedTo, [&](std::uint64_t id) {
        return std::ranges::any_of(all, [&](const DocContainer& t) { return t.ID == id; });
      }))
    refuse("exported_to");
  return ok;
}

// The choices of a select: the options, marked when the field holds their value.
std::vector<Choice> Choices(const std::vector<Options>& options, const lib::vezede::Field* field) {
  std::vector<Choice> out;
  for (const auto& o : options) {
    const std::string v = ValueText(o);
    const bool selected = field != nullptr && (field->Value.Text() == v || field->InText(v));
    out.push_back({o.Name, v, selected});
  }
  return out;
}

std::vector<Choice> Foreign(const std::vector<DocContainer>& all, const lib::vezede::Field* field) {
  std::vector<Options> options;
  for (const auto& t : all) options.push_back({.Name = t.Name, .Value = std::to_string(t.ID)});
  return Choices(options, field);
}

// The page data both the add and the edit page have.
tmpl::Context FormPage(lib::vezede::Vezede& f, const std::vector<Options>& kinds, const std::vector<Options>& states,
                       const std::vector<DocContainer>& all) {
  return {{"fields", tmpl::Value::From(f.Fields())},
          {"po", tmpl::Value::From(Choices(kinds, f.GetField("po")))},
          {"states", tmpl::Value::From(Choices(states, f.GetField("states")))},
          {"foreignContainers", tmpl::Value::From(Foreign(all, f.GetField("exported_to")))}};
}

enum class Family { kProcedure, kContract, kDemand };

base::Result<Owner> LoadOwner(Family family, const lib::auth::User& user, const Pages& p, std::uint64_t id) {
  const auto& cfg = *p.services->configurator;
  switch (family) {
    case Family::kProcedure: {
      auto t = cfg.ProcedureTemplate(user, id);
      if (!t) return std::unexpected(t.error());
      if (t->Organization_id != user.OrganizationID) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
      return Owner{t->Id, t->Name};
    }
    case Family::kContract: {
      auto t = cfg.ContractTemplate(user, id);
      if (!t) return std::unexpected(t.error());
      return Owner{t->TemplateID, t->Name};
    }
    case Family::kDemand: {
      auto t = cfg.DemandsTemplate(user, id);
      if (!t) return std::unexpected(t.error());
      return Owner{t->TemplateID, t->Name};
    }
  }
  return base::Fail(base::Code::kNotFound, "NOT_FOUND");
}

void AddFor(diverere::Context& c, const lib::auth::User& user, const Pages& p, Family family) {
  const std::uint64_t owner_id = p.Id(c, "tmplId");
  auto all = p.services->configurator->DocumentContainerTypes(user.OrganizationID);
  if (!all) return render::Error(c, all.error());
  auto owner = LoadOwner(family, user, p, owner_id);
  if (!owner) return render::Error(c, owner.error());
  std::vector<Options> kinds;
  std::vector<Options> states;
  switch (family) {
    case Family::kProcedure:
      kinds = OptionsOf(kProcedureFamily);
      break;
    case Family::kContract:
      kinds = OptionsOf(kContract);
      states = StatesByEnt("contract");
      break;
    case Family::kDemand:
      kinds = OptionsOf(kDemand);
      states = StatesByEnt("demand");
      break;
  }
  DocContainer d;
  d.ObjectID = owner->Id;
  auto f = Bind(d, p, user);
  if (c.Request.IsPost()) {
    if (auto parsed = f.ParseForm(c.Request.HTTP); !parsed) return render::Error(c, parsed.error());
    if (f.IsValid() && Offered(f, d, kinds, *all, "")) {
      d.ObjectID = owner->Id;
      if (auto saved = p.services->configurator->SaveDocContainer(user, d); !saved)
        return render::Error(c, saved.error());
      return diverere::tools::Redirect(c, "/configurator/procedure/doc_containers/", 302);
    }
    // The procedure page has no states until a kind is chosen; after a post the chosen
    // kind's states come back with the choices made.
    if (family == Family::kProcedure)
      if (const auto* po = f.GetField("po"); po != nullptr) states = StatesByEnt(po->Value.Text());
  }
  auto page = FormPage(f, kinds, states, *all);
  page.insert_or_assign("templateId", tmpl::Value(static_cast<std::int64_t>(owner->Id)));
  page.insert_or_assign("template", tmpl::Value::From(*owner));
  page.insert_or_assign("action",
                        tmpl::Value(std::string(c.Request.HTTP.target.substr(0, c.Request.HTTP.target.find('?')))));
  render::HTML(c, "configurator/procedure/doc_container_edit.html", std::move(page));
}

// The type's template files in the order of its list; files it does not list are left out.
lib::files::FilesList Documents(const DocContainer& type, const Pages& p) {
  lib::files::FilesList out;
  auto stored = p.services->storage->GetObjectFiles(kTemplateKind, type.ID, kFilesPage, 1);
  if (!stored) {
    // The page still serves to change the type; it shows no templates then.
    logger::Print("doc container templates " + std::to_string(type.ID) + ": " + stored.error().Text());
    return out;
  }
  for (const auto& t : type.DocxTemplateList) {
    auto file = std::ranges::find(stored->Files, t.FileId, &lib::files::File::ID);
    if (file != stored->Files.end() &&
        std::ranges::none_of(out.Files, [&](const lib::files::File& f) { return f.ID == t.FileId; }))
      out.Files.push_back(*file);
  }
  out.Total = out.Files.size();
  return out;
}

}  // namespace

std::vector<Options> StatesByEnt(std::string_view kind) {
  if (kind == "procedure") return lib::procedure::states::ProcedureStatesVezedeOptions();
  if (kind == "procedure_lot" || kind == "lot") return lib::procedure::states::LotStatesVezedeOptions();
  if (kind == "gpz_item" || kind == "gpz") return lib::gpz::StatesVezedeOptions();
  if (kind == "contract") return lib::contract::ContractStatesVezedeOptions();
  if (kind == "demand") {
    std::vector<Options> out;
    for (const auto& s : lib::demands::StatesSorted()) out.push_back({.Name = s.Title, .Value = s.Alias});
    return out;
  }
  return {};
}

std::vector<Options> KindsFor(std::string_view stored) {
  if (InFamily(stored)) return OptionsOf(kProcedureFamily);
  if (stored == "contract") return OptionsOf(kContract);
  if (stored == "demand") return OptionsOf(kDemand);
  return {};
}

void ListContainers(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const auto& cfg = *p.services->configurator;
  auto procedures = cfg.ListTemplates(user.OrganizationID, user.UserID, {});
  if (!procedures) return render::Error(c, procedures.error());
  auto demands = cfg.ListDemandTemplates(user.OrganizationID, user.UserID, {});
  if (!demands) return render::Error(c, demands.error());
  auto contracts = cfg.ListContractTemplates(user.OrganizationID);
  if (!contracts) return render::Error(c, contracts.error());
  auto containers = cfg.DocumentContainerTypes(user.OrganizationID);
  if (!containers) return render::Error(c, containers.error());
  // Grouped here, once: a page of a thousand types under hundreds of owners stays quick.
  std::vector<Section> sections{
      {"procedure", "Типы процедур", {}}, {"contract", "Типы договоров", {}}, {"demand", "Типы потребностей", {}}};
  std::map<std::pair<std::string, std::uint64_t>, std::pair<std::size_t, std::size_t>> at;
  auto add = [&](std::size_t section, const std::vector<services::configurator::Template>& types, std::string path) {
    auto& owners = sections[section].Owners;
    for (const auto& t : types) {
      at[{sections[section].Kind, t.Id}] = {section, owners.size()};
      owners.push_back({sections[section].Kind, path + p.services->ids.EncryptURLUint(t.Id) + "/", t.Id, t.Name, {}});
    }
  };
  add(0, *procedures, "/configurator/procedure/doc_containers/add/");
  add(1, *contracts, "/configurator/contracts/doc_containers/add/");
  add(2, *demands, "/configurator/demands/doc_containers/add/");
  for (const auto& d : *containers) {
    const std::string kind = InFamily(d.ParentObject) ? "procedure" : d.ParentObject;
    if (auto found = at.find({kind, d.ObjectID}); found != at.end())
      sections[found->second.first].Owners[found->second.second].Containers.push_back(d);
  }
  auto listed = [](const std::vector<services::configurator::Template>& types) {
    std::vector<Owner> out;
    for (const auto& t : types) out.push_back({t.Id, t.Name});
    return out;
  };
  render::HTML(c, "configurator/procedure/doc_containers.html",
               {{"items", tmpl::Value::From(listed(*procedures))},
                {"demands", tmpl::Value::From(listed(*demands))},
                {"contracts", tmpl::Value::From(listed(*contracts))},
                {"containers", tmpl::Value::From(std::move(*containers))},
                {"sections", tmpl::Value::From(std::move(sections))}});
}

void AddContainersProcedure(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  AddFor(c, user, p, Family::kProcedure);
}
void AddContainersContract(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  AddFor(c, user, p, Family::kContract);
}
void AddContainersDemand(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  AddFor(c, user, p, Family::kDemand);
}

void EditContainer(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto all = p.services->configurator->DocumentContainerTypes(user.OrganizationID);
  if (!all) return render::Error(c, all.error());
  auto loaded = p.services->configurator->DocContainer(user, p.Id(c, "tmplId"));
  if (!loaded) return render::Error(c, loaded.error());
  DocContainer d = *loaded;
  auto f = Bind(d, p, user);
  const auto kinds = KindsFor(loaded->ParentObject);
  if (c.Request.IsPost()) {
    if (auto parsed = f.ParseForm(c.Request.HTTP); !parsed) return render::Error(c, parsed.error());
    if (f.IsValid() && Offered(f, d, kinds, *all, loaded->ParentObject)) {
      if (auto saved = p.services->configurator->SaveDocContainer(user, d); !saved)
        return render::Error(c, saved.error());
      return diverere::tools::Redirect(
          c, "/configurator/procedure/doc_containers/edit/" + c.Request.Param("tmplId") + "/", 302);
    }
  }
  auto page = FormPage(f, kinds, StatesByEnt(loaded->ParentObject), *all);
  page.insert_or_assign("templateId", tmpl::Value(static_cast<std::int64_t>(loaded->ObjectID)));
  page.insert_or_assign("template", tmpl::Value::From(*loaded));
  page.insert_or_assign("docContainer", tmpl::Value::From(*loaded));
  page.insert_or_assign("documents", tmpl::Value::From(Documents(*loaded, p)));
  page.insert_or_assign("typeKey", tmpl::Value(c.Request.Param("tmplId")));
  page.insert_or_assign("action",
                        tmpl::Value("/configurator/procedure/doc_containers/edit/" + c.Request.Param("tmplId") + "/"));
  render::HTML(c, "configurator/procedure/doc_container_edit.html", std::move(page));
}

// Flags the type deleted first, then removes its templates: a failed file deletion leaves a
// stray file, never a live type without its templates.
void ExterminateContainer(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto type = p.services->configurator->DocContainer(user, p.Id(c, "tmplId"));
  if (!type) return render::Error(c, type.error());
  if (auto flagged = p.services->configurator->ExterminateDocContainer(user, type->ID); !flagged)
    return render::Error(c, flagged.error());
  std::set<std::uint64_t> done;
  for (const auto& t : type->DocxTemplateList) {
    if (!done.insert(t.FileId).second) continue;
    if (auto deleted = p.services->storage->DeleteFileById(t.FileId, user); !deleted)
      logger::Print(std::string(kDeleteFailed) + deleted.error().Text() + " (type " + std::to_string(type->ID) +
                    ", file " + std::to_string(t.FileId) + ")");
  }
  diverere::tools::Redirect(c, "/configurator/procedure/doc_containers/", 302);
}

void GetStates(diverere::Context& c, const lib::auth::User&, const Pages&) {
  render::JSON(c, StatesAnswer{StatesByEnt(c.Request.Param("entity"))});
}

}  // namespace controller::configurator::procedure
